// Value parsing and formatting: text to integers, doubles, exact numerics,
// GUIDs and date/time structures, and the reverse. Used in both directions in
// which values cross the driver core: a row value converted into an
// application's C type, and an application's value placed into a row block.
//
// Every parser answers 0 (success), 1 (success with a warning) or -1 (failure)
// and writes the StatusCode of a warning or failure to *code (never touched on
// plain success). Codes: SC_22003_OUT_OF_RANGE for a value outside the target's
// range, SC_22005_ASSIGNMENT for text that is not a value of the kind asked for
// (22018 under ODBC 3), SC_22026_LENGTH_MISMATCH for a GUID text of the wrong
// length, SC_01S07_FRACTIONAL_TRUNCATION when non-zero digits were dropped.
//
// Nothing here depends on the C locale: numbers are read and written with
// std::from_chars / std::to_chars and ASCII rules only ('.' is the decimal
// point, white space is ' ', \t, \n, \v, \f, \r). Wide text is UTF-16 and is
// read through its UTF-8 form.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/colbuf.h"
#include "util/ut_status.h"

// ---- Integers ----------------------------------------------------------------

// Integer text of len bytes (no terminator needed): blanks, one optional sign,
// decimal digits, blanks. The bounds must include 0. A negative value is
// checked against -lo, so [-2^31, 2^31 - 1] accepts -2147483648. Texts such as
// "12.5", "1e3", "12 3", "" and "-" are refused with 22005.
int CharToNumber(const char* text, size_t len, int64_t lo, int64_t hi, int64_t* out, StatusCode* code);
// As CharToNumber with an upper bound up to 2^64 - 1; *out gets the value's
// 64-bit two's-complement pattern, which is both the SQLBIGINT and the
// SQLUBIGINT representation of an accepted value.
int CharToNumber64(const char* text, size_t len, int64_t lo, uint64_t hi, uint64_t* out, StatusCode* code);
// UTF-16 forms; units is the count of UTF-16 units.
int WCharToNumber(const SQLWCHAR* text, size_t units, int64_t lo, int64_t hi, int64_t* out, StatusCode* code);
int WCharToNumber64(const SQLWCHAR* text, size_t units, int64_t lo, uint64_t hi, uint64_t* out,
                    StatusCode* code);

// ---- Doubles -------------------------------------------------------------------

// Decimal text: blanks, one optional '$', the number with every ',' removed
// ("$1,234.50" is 1234.5). Anything after the number (trailing blanks too)
// gives 22005; more than 512 bytes, or a magnitude beyond the double range,
// 22003 (a magnitude below it reads as 0).
int CharToDecimal(const char* text, size_t len, double* out, StatusCode* code);
int WCharToDecimal(const SQLWCHAR* text, size_t units, double* out, StatusCode* code);

// A money amount as data sources print it, with a currency before or after
// the number, group separators, and a negative sign before or after either
// or parentheses around the whole ("-$1,234.56", "$-1,234.56",
// "($1,234.56)", "-1.234,56 EUR"), as plain decimal text into *out
// ("-1234.56"). False for any other text.
bool MoneyTextToPlain(const char* text, size_t len, std::string* out);

// ---- Exact numerics ------------------------------------------------------------

// Exact numeric text (blanks, sign, digits with an optional '.', an optional
// exponent, blanks) into an SQL_NUMERIC_STRUCT of the given scale: val is the
// whole 128-bit magnitude of value x 10^scale. More integer digits than the
// precision (1..39; other values count as 39), a scale outside [-38, 38] or a
// magnitude beyond 128 bits give 22003; dropped non-zero digits give 1 with
// 01S07. Text that is not a number gives 22005.
int CharToNumeric(const char* text, size_t len, SQL_NUMERIC_STRUCT* out, int scale, int precision,
                  StatusCode* code);
int WCharToNumeric(const SQLWCHAR* text, size_t units, SQL_NUMERIC_STRUCT* out, int scale, int precision,
                   StatusCode* code);
// The double's shortest round-trip decimal form given the rules of
// CharToNumeric (so 1.15 with scale 2 is 115, never 114). NaN and infinities
// give 22003.
int DoubleToNumeric(double value, int scale, int precision, SQL_NUMERIC_STRUCT* out, StatusCode* code);
// The base-256 digits of a value in [0, 2^128), least significant first, into
// out[16]; false (out zeroed) for any other value.
bool DoubleToBytes(double value, uint8_t out[16]);
// The nearest double of the structure's value (sign, val / 10^scale); its
// bytes are copied to out, at most outLen of them (8 for a double).
void NumericToDouble(void* out, size_t outLen, const SQL_NUMERIC_STRUCT* num);
// The digits an exact numeric from this text needs when the application gave
// no precision: with an exponent the digits of the mantissa (at least the
// value's integer digits), else every digit of the text; 1..39.
int NumericTextPrecision(const char* text, size_t len);
// A decimal number written with an exponent ("7.70E-48", "1E+3") in plain
// notation with the same digits and scale ("0.000...0770", "1000"); false,
// leaving *out alone, for text without an exponent, text that is not a
// number, or a plain form longer than maxLen.
bool DecimalPlainText(const char* text, size_t len, size_t maxLen, std::string* out);

// ---- GUIDs ---------------------------------------------------------------------

constexpr size_t GUID_TEXT_LEN = 36;
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in either letter case. Another length
// gives 22026; a missing dash or a character that is not a hex digit 22005.
int CharToGuid(const char* text, size_t len, SQLGUID* out, StatusCode* code);
// The 36 upper-case characters of the GUID, no terminator; answers 36.
size_t GuidToChar(char out[GUID_TEXT_LEN], const SQLGUID* guid);

// ---- Date and time escapes -----------------------------------------------------

// A character parameter value starting with '{': {d '...'}, {t '...'} or
// {ts '...'} becomes the structure the target SQL type asks for (0 takes the
// escape's own kind; 9/91 date, 10/92 time, 11/93 timestamp), written to out,
// which must hold 6 bytes (16 for a timestamp); col (may be NULL) then gets the
// kind VK_DATE, VK_TIME or VK_TIMESTAMP and its width. Fraction digits are
// seconds: ".5" is 500000000 billionths. Any other value, type or too small
// out is copied unchanged (at most outSize bytes; out may equal text).
// Answers the bytes written.
size_t EscapeToDateTime(void* out, size_t outSize, const char* text, size_t len, ColBuf* col, int sqlType);
// The same for UTF-16 text of lenBytes bytes; a value left as it is stays
// UTF-16.
size_t WEscapeToDateTime(void* out, size_t outSize, const SQLWCHAR* text, size_t lenBytes, ColBuf* col,
                         int sqlType);

// Finds the quoted text of a {d '...'}, {t '...'} or {ts '...'} escape in
// text of n characters (char or UTF-16 units; blanks allowed around the parts,
// keywords in any case); answers false for anything else. The quoted text is
// left for the date/time parser, so a bad value inside an escape gets the same
// 22007/22008 as a bad plain value.
template <class C>
bool DateTimeEscapeBody(const C* text, size_t n, size_t* start, size_t* len)
{
    auto blank = [](C c) { return c == ' ' || c == '\t'; };
    auto lower = [](C c) { return (c >= 'A' && c <= 'Z') ? static_cast<C>(c | 0x20) : c; };
    size_t i = 0;
    while (i < n && blank(text[i])) ++i;
    if (i >= n || text[i] != '{') return false;
    ++i;
    while (i < n && blank(text[i])) ++i;
    if (i < n && lower(text[i]) == 'd') ++i;
    else if (i + 1 < n && lower(text[i]) == 't' && lower(text[i + 1]) == 's') i += 2;
    else if (i < n && lower(text[i]) == 't') ++i;
    else return false;
    if (i >= n || !blank(text[i])) return false;
    while (i < n && blank(text[i])) ++i;
    if (i >= n || text[i] != '\'') return false;
    const size_t b = ++i;
    while (i < n && text[i] != '\'') ++i;
    if (i >= n) return false;
    const size_t e = i++;
    while (i < n && blank(text[i])) ++i;
    if (i >= n || text[i] != '}') return false;
    ++i;
    while (i < n && blank(text[i])) ++i;
    if (i != n) return false;
    *start = b;
    *len = e - b;
    return true;
}

// ---- Date and time literals ---------------------------------------------------

// The forms of a date/time literal.
enum DateTimeForm : uint8_t { DTF_DATE, DTF_TIME, DTF_TIMESTAMP };

// A date, time or timestamp literal read from text.
struct DateTimeText {
    DateTimeForm form;
    SQL_TIMESTAMP_STRUCT ts;     // the fields the form has; the others 0
    bool fractionCut;            // non-zero digits beyond the ninth fraction digit were dropped
};

// Text of len bytes as a literal: "yyyy-mm-dd", "hh:mm:ss[.f...]" or
// "yyyy-mm-dd hh:mm:ss[.f...]" (month, day and the time fields one or two
// digits), bare or inside its escape {d '...'}, {t '...'} or {ts '...'};
// blanks around it are ignored. The fraction is read as billionths of a
// second. Answers 0, or -1 with 22005 (22018 under ODBC 3) for text that is
// no such literal and 22007 for a field out of its range (month 13, the
// 30th of February, hour 24).
int CharToDateTime(const char* text, size_t len, DateTimeText* out, StatusCode* code);

// ---- Date and time text with a zone ---------------------------------------------

// A date, time or timestamp with a zone offset as data sources print it:
// "[-]YYYY-MM-DD hh:mm:ss[.f]" (or 'T' between date and time) or
// "hh:mm:ss[.f]", then the offset ("+hh", "-hh:mm", "+hh:mm:ss" or "Z"),
// then " BC" for a year before the first. *out gets the fields as written, the
// wall-clock time of the offset's zone (the offset itself is dropped; a year
// before the first, or beyond what the structure holds, becomes 0), *hasDate
// whether a date was written. False, *out untouched, for any other text,
// text without an offset included.
bool ZonedDateTimeText(const char* text, size_t len, SQL_TIMESTAMP_STRUCT* out, bool* hasDate);

// ---- Formatting ----------------------------------------------------------------

// x multiplied n times (for a negative n, by 1/x |n| times).
double DoublePow(double x, int n);
// Removes one '.' at the end of the NUL-terminated text.
void StripTrailingDot(char* text);
// The ODBC name of a C type for traces; "(unknown type)" for any other.
const char* CTypeName(SQLSMALLINT cType);

// Room for every text the formatters below produce, NUL included.
constexpr size_t VALUE_TEXT_MAX = 40;
// Decimal text of the value; answers its length (NUL-terminated).
size_t FormatIntegerText(int64_t value, char* buf);
// As printf "%.*g" with the given significant digits in the C locale, then
// StripTrailingDot; "inf", "-inf", "nan" for those values.
size_t FormatDoubleText(double value, int digits, char* buf);
// "YYYY-MM-DD": the year in at least four digits, month and day capped at 99.
// A year before the first (0 is 1 BC, -1 is 2 BC) is counted back from it
// and the text ends in " BC" ("0044-03-15 BC").
size_t FormatDateText(const SQL_DATE_STRUCT& d, char* buf);
// "HH:MM:SS", each field capped at 99.
size_t FormatTimeText(const SQL_TIME_STRUCT& t, char* buf);
// "YYYY-MM-DD HH:MM:SS" and, for decimalDigits above 0, '.' and the fraction
// (billionths, capped at 999999999) as nine digits stripped of trailing zeros
// but never shorter than decimalDigits (at most 9); for decimalDigits below 0
// (digits unknown) the fraction's digits when it is not 0. The year as for
// dates, " BC" after the whole value ("2011-02-15 15:49:18.5 BC").
size_t FormatTimestampText(const SQL_TIMESTAMP_STRUCT& ts, int decimalDigits, char* buf);
// The time of ts with its fraction as FormatTimestampText writes them
// ("10:11:12.345"); the hours whole, two digits at least (24:00:00 and
// MariaDB's 838:59:59 stay as they are).
size_t FormatTimeFractionText(const SQL_TIMESTAMP_STRUCT& ts, int decimalDigits, char* buf);
// A TIME column's time is kept in a timestamp cell whose date fields are 0;
// a time before zero (MariaDB's TIME runs from -838:59:59) has this year and
// its magnitude in the time fields.
constexpr SQLSMALLINT TIME_BEFORE_ZERO_YEAR = -1;

// A date or timestamp cell read from a data source that holds a value beyond
// the years a cell has (PostgreSQL's infinity): year DATE_BEYOND_YEAR, month 0,
// day 1 for a value later than every date ("infinity"), 0 for one earlier
// ("-infinity"). No read gives that year otherwise.
constexpr SQLSMALLINT DATE_BEYOND_YEAR = -32768;
// Whether ts is such a value; *later (may be NULL) which one.
bool DateBeyondCell(const SQL_TIMESTAMP_STRUCT& ts, bool* later);
// The data source's text of such a value: 1 for "infinity", 0 for
// "-infinity", -1 for any other text.
int DateBeyondText(const char* text, size_t n);
