// Small rules shared by binding and conversion: the C type that SQL_C_DEFAULT
// stands for, fixed sizes of C types, copies of text into application buffers
// with the ODBC truncation rules, and hex text to bytes.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <cstddef>
#include <cstdint>
#include "util/ut_status.h"

// The C type SQL_C_DEFAULT means for an SQL type, for ODBC version 2 or 3
// (odbcVersion 3 or above counts as 3). A type without a rule maps to itself.
SQLSMALLINT SqlToDefaultCType(SQLSMALLINT sqlType, int32_t odbcVersion);

// Bytes of a fixed-size C type; 0 for variable-length (and unknown) types.
SQLLEN CTypeOctetSize(SQLSMALLINT cType);

// The most bytes a value of a character or binary SQL type of `size`
// (characters or bytes) takes as the library hands it out: UTF-8 text up to
// four bytes a character, UTF-16 text two a unit, binary data its bytes;
// capped at INT32_MAX. -1 for any other type or a negative size.
int64_t SqlTypeOctetLength(SQLSMALLINT sqlType, int64_t size);

// Whether ODBC defines cType as a C data type (SQL_C_DEFAULT included), whether
// or not the driver converts it.
bool CTypeIsDefined(SQLSMALLINT cType);

// Whether ODBC defines sqlType as an SQL data type (the ODBC 2 date and time
// codes and the intervals included).
bool SqlTypeIsDefined(SQLSMALLINT sqlType);

// The truncating copies. Units of the source: bytes for CopyCharTrunc,
// CopyCharToWide (UTF-8) and CopyWideTrunc, UTF-16 units for CopyWideToChar.
//   src, srcLen    the source piece (srcLen >= 0; src may be NULL only when
//                  srcLen is 0)
//   delivered      source units handed out once this piece is copied
//   total          whole length of the value in source units when the caller
//                  knows it (0: not known; SQL_NO_TOTAL: known to be unknown)
//   terminate      add a NUL of the target's width
//   allowCut       a buffer too small is cut with 01004; when false it is an
//                  error (22003) and nothing is written
//   target, targetSize   the application buffer; size in bytes
//   lengthOut      (may be NULL) the length in the target's encoding, in
//                  bytes: total when known, else the source's whole length;
//                  SQL_NO_TOTAL when the value continues beyond this piece
//                  and its length in another encoding cannot be known
//   pending        (may be NULL) receives SC_01004_TRUNCATED / SC_22003 /
//                  SC_S1009 as the case may be; left alone otherwise
//   consumed       (may be NULL) source units actually copied, so that a
//                  piecewise read continues exactly where this one stopped
// Result: 1 when cut (SQL_SUCCESS_WITH_INFO), 0 when whole, SQL_ERROR when
// cutting was not allowed or the arguments are unusable.
int CopyCharTrunc(const char* src, SQLLEN srcLen, SQLLEN delivered, SQLLEN total, bool terminate,
                  bool allowCut, char* target, SQLLEN targetSize, SQLLEN* lengthOut, StatusCode* pending,
                  SQLLEN* consumed = nullptr);
int CopyWideToChar(const SQLWCHAR* src, SQLLEN srcLen, SQLLEN delivered, SQLLEN total, bool terminate,
                   bool allowCut, char* target, SQLLEN targetSize, SQLLEN* lengthOut, StatusCode* pending,
                   SQLLEN* consumed = nullptr);
int CopyCharToWide(const char* src, SQLLEN srcLen, SQLLEN delivered, SQLLEN total, bool terminate,
                   bool allowCut, SQLWCHAR* target, SQLLEN targetSize, SQLLEN* lengthOut, StatusCode* pending,
                   SQLLEN* consumed = nullptr);
int CopyWideTrunc(const SQLWCHAR* src, SQLLEN srcLen, SQLLEN delivered, SQLLEN total, bool terminate,
                  bool allowCut, SQLWCHAR* target, SQLLEN targetSize, SQLLEN* lengthOut, StatusCode* pending,
                  SQLLEN* consumed = nullptr);

// An integer attribute's answer. A caller that declares its buffer with
// SQL_IS_UINTEGER or SQL_IS_INTEGER gets 4 bytes, with SQL_IS_USMALLINT or
// SQL_IS_SMALLINT 2; any other buffer length gets the attribute's own width
// (ownWidth, 8 or 4). A value the declared width cannot hold is written as the
// width's largest value and answers false (01004); out may be NULL.
bool AttrWidthDeclared(SQLINTEGER bufLen);
bool PutIntegerAttr(void* out, SQLINTEGER bufLen, SQLULEN value, int ownWidth);

// '0'-'9', 'a'-'f', 'A'-'F' give 0 to 15; any other character 0.
int HexDigitValue(char c);

// One byte per pair of hex characters (an odd last character is ignored);
// target must hold textLen / 2 bytes. Answers the bytes written: fewer than
// textLen / 2 when a pair holds a character that is not a hex digit (the
// conversion stops there).
std::size_t HexToBinary(unsigned char* target, const char* hex, std::size_t textLen);
