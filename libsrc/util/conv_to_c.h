// Conversion of one row value into an ODBC C type: the conversion matrix
// (source family x C type -> converter or refusal) and its small converters.
//
// The caller (the fetch paths, SQLGetData, output parameters) has already
// located the value, handled NULL, and resolved SQL_C_DEFAULT / SQL_ARD_TYPE
// to a concrete C type with the descriptor's precision and scale. Nothing here
// knows statements, handles or the VM.
//
// Results: CONV_OK, CONV_INFO (the warning in *code: SC_01004_TRUNCATED, or
// SC_01S07_FRACTIONAL_TRUNCATION when non-zero fraction digits were dropped),
// CONV_ERROR (the failure in *code: SC_07006_RESTRICTED_TYPE for a C type the
// source does not serve, SC_22003_OUT_OF_RANGE, SC_22005_ASSIGNMENT (22018
// under ODBC 3; also text that is no date/time literal),
// SC_22007_DATETIME_FORMAT (a date/time literal with a field out of range),
// SC_22026_LENGTH_MISMATCH, SC_S1009_INVALID_ARG), and CONV_NO_DATA when a
// piecewise read has nothing left.
//
// Lengths: *lengthOut (may be NULL) gets the C type's size for fixed-size
// results (19 for SQL_C_NUMERIC; the application's buffer length does not
// matter for them), and for text and binary results the length, in bytes of
// the target's encoding, of what was still to be returned before this call
// (SQL_NO_TOTAL when that cannot be known for a piece of a longer value).
//
// Piecewise reads (SQLGetData called again on the same value): only text and
// binary sources read as SQL_C_CHAR, SQL_C_WCHAR or SQL_C_BINARY leave a rest;
// the ConvPiece remembers the source bytes already returned. A failed
// conversion returns nothing and leaves the ConvPiece as it was, so the value
// can be read again. Every other outcome (whole value, fixed-size result)
// marks the value done, so the next read of it answers CONV_NO_DATA, as does
// a read with another C type than the one that left the rest.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <cstddef>
#include <cstdint>

#include "util/colbuf.h"
#include "util/ut_status.h"

constexpr int CONV_OK = 0;
constexpr int CONV_INFO = 1;
constexpr int CONV_ERROR = -1;
constexpr int CONV_NO_DATA = 100;

// One value. Either cell (a row-buffer cell of width bytes) or data/length.
struct ConvSource {
    uint32_t kind;               // ValueKind of the value
    const uint8_t* cell;         // the cell in a row buffer; NULL: data below
    int32_t width;               // bytes of the cell (bounds every read of it)
    const void* data;            // without a cell: text (UTF-8), UTF-16 or bytes of a long
                                 // value or of a piece of one; the value itself for fixed kinds
    int64_t length;              // bytes at data
    int64_t total;               // 0: data holds the whole value; else bytes of the value from
                                 // data on (more than length for a piece), or SQL_NO_TOTAL
    SQLSMALLINT sqlType;         // SQL type of the column, kept with the value for the caller
    SQLSMALLINT decimalDigits;   // fraction digits of a timestamp column
};

// The application's target, its C type resolved.
struct ConvTarget {
    SQLSMALLINT cType;
    void* buffer;
    SQLLEN bufferLength;         // bytes; ignored for fixed-size C types
    SQLLEN* lengthOut;           // may be NULL
    SQLSMALLINT precision;       // SQL_C_NUMERIC: from the descriptor, 0 = none given
    SQLSMALLINT scale;           // SQL_C_NUMERIC: from the descriptor
};

// State of one value read in pieces; zero it (ConvPieceReset) for a new value.
struct ConvPiece {
    int64_t offset;              // source bytes already returned
    SQLSMALLINT cType;           // C type of the read that left a rest; 0 = none
    bool done;                   // nothing left: the next read answers CONV_NO_DATA
    // UTF-8 text read as UTF-16 into a one-unit buffer: the high surrogate of
    // the character at offset was returned, its low surrogate comes next.
    bool lowNext = false;
    // UTF-16 text read as UTF-8 ended inside a character: bytes of its UTF-8
    // form (the character at offset) already returned.
    int charBytes = 0;
};

void ConvPieceReset(ConvPiece* piece);
// Whether nothing of the value has been returned yet: the next read starts
// at its beginning, as a first read would.
bool ConvPieceUnread(const ConvPiece& piece);

// Bytes that a value of kind gives cType unchanged (the cell's layout is the C
// type's and the conversion can neither fail nor warn), else 0. The fetch
// paths copy such values straight from the cell: ConvToC gives the same bytes.
size_t ConvSameLayout(uint32_t kind, SQLSMALLINT cType);

// Whether a cell of kind, in a column of sqlType, may reach cType as its own
// characters: text into SQL_C_CHAR, save exact numerics, which ConvToC
// rewrites into plain notation.
bool ConvTextCopies(uint32_t kind, SQLSMALLINT cType, SQLSMALLINT sqlType);

// The text of such a cell, copied into out with its terminator when both fit
// in size bytes and, for UTF-16 text, every character is ASCII: its length
// in bytes, which ConvToC gives too; -1 when ConvToC must convert or cut it.
int64_t ConvTextWhole(uint32_t kind, const uint8_t* cell, int64_t width, char* out, int64_t size);

// Narrow text of a cell read into SQL_C_DOUBLE as ConvToC reads it: true
// with the number in *out (8 bytes, unaligned allowed); false when it is no
// number or out of range, which ConvToC then reports, or no narrow text.
bool ConvTextDouble(uint32_t kind, const uint8_t* cell, int64_t width, void* out);

// How the fetch paths may move a cell of kind, in a column of sqlType, into
// cType without ConvToC: size bytes copied unchanged (ConvSameLayout), text as
// it is (ConvTextWhole), or narrow text read as a double (ConvTextDouble).
// None of them: the cell is converted.
struct ConvDirect {
    uint32_t size = 0;
    bool text = false;
    bool number = false;
};
ConvDirect ConvDirectOf(uint32_t kind, SQLSMALLINT cType, SQLSMALLINT sqlType);

// Converts the value into the target. piece may be NULL (a bound column: one
// conversion per fetch). *code (may be NULL) gets the warning or failure.
int ConvToC(const ConvSource& src, const ConvTarget& tgt, ConvPiece* piece, StatusCode* code);

// Source families of the matrix, and the family of a value kind.
enum ConvFamily : uint8_t {
    CF_CHAR, CF_WCHAR, CF_BINARY, CF_INTEGER, CF_FLOAT, CF_DOUBLE, CF_DATE, CF_TIME, CF_TIMESTAMP,
    CF_COUNT,
    CF_NONE = CF_COUNT,          // kind 0 or unknown: refused with 07006
};
ConvFamily ConvFamilyOf(uint32_t kind);
