/*
 * Tests ConvToC, which turns a row value of some VK_* kind into an ODBC C type, and the shortcut
 * copies that must agree with it. Small builders (Txt, Wtxt, Bin, I32, Date, Clock and the rest)
 * make a Src of raw bytes. SourceOf then hands those bytes over either as data with a length or as
 * a row-buffer cell with a width, chosen by the kind's shape. Table-driven suites check the return
 * code, status code, leading output bytes and reported length, and scan guard bytes past the
 * target. Piecewise tests keep one ConvPiece across calls so each call continues the same value;
 * the last tests compare ConvSameLayout, ConvTextWhole and ConvTextDouble byte for byte with the
 * general conversion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "util/colbuf.h"
#include "util/conv_to_c.h"
#include "util/sqlstate.h"
#include "util/type_helpers.h"
#include "util/utf.h"
#include "util/value_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Source values

struct Src {
    // A VK_* value kind; SourceOf looks it up with ValueKindInfoOf to choose between data and
    // cell, and an unknown kind such as 99 simply has no entry.
    uint32_t kind;
    Bytes bytes;          // text / UTF-16 / bytes of a long value, or the cell of a fixed kind
    int16_t digits = 0;   // timestamp decimal digits
    SQLSMALLINT sqlType = SQL_UNKNOWN_TYPE;   // the column's
};

// Byte image of a value in host layout, used both to build source cells and to spell expected
// output, so both sides share one layout.
template <typename T>
Bytes Raw(const T& v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// No terminator is included: the length is strlen, so the conversion is told the exact size of the
// text.
Src Txt(const char* s) {
    return {VK_VARCHAR_PTR, Bytes(s, s + std::strlen(s))};
}
// Two bytes per UTF-16 unit, without the terminating unit; a surrogate pair counts as two units,
// four bytes.
Src Wtxt(const char16_t* s) {
    const size_t n = std::char_traits<char16_t>::length(s);
    Bytes b(2 * n);
    std::memcpy(b.data(), s, 2 * n);
    return {VK_WVARCHAR_PTR, b};
}
Src Bin(Bytes b) {
    return {VK_VARBINARY_PTR, std::move(b)};
}
// Fixed kinds carry a cell exactly the size of their C value, which SourceOf passes on as the cell
// width.
Src I8(int8_t v) { return {VK_TINYINT, Raw(v)}; }
Src U8(uint8_t v) { return {VK_UTINYINT, Raw(v)}; }
Src I16(int16_t v) { return {VK_SHORT, Raw(v)}; }
Src U16(uint16_t v) { return {VK_USHORT, Raw(v)}; }
Src I32(int32_t v) { return {VK_LONG, Raw(v)}; }
Src U32(uint32_t v) { return {VK_ULONG, Raw(v)}; }
Src F32(float v) { return {VK_FLOAT, Raw(v)}; }
Src F64(double v) { return {VK_DOUBLE, Raw(v)}; }
Src Date(int16_t y, uint16_t m, uint16_t d) { return {VK_DATE, Raw(SQL_DATE_STRUCT{y, m, d})}; }
Src Time(uint16_t h, uint16_t m, uint16_t s) { return {VK_TIME, Raw(SQL_TIME_STRUCT{h, m, s})}; }
// digits is the column's count of fraction digits, which decides how many appear when the
// timestamp is printed as text (3 gives .120 for kTs).
Src Ts(SQL_TIMESTAMP_STRUCT ts, int16_t digits) { return {VK_TIMESTAMP, Raw(ts), digits}; }
// A TIME(3) column's time and fraction in its timestamp cell (date fields 0).
Src Clock(uint16_t h, uint16_t m, uint16_t s, uint32_t f)
{
    // Year, month and day are zero; SQL_TYPE_TIME marks the cell as a time of day, so text output
    // prints only the time and the fraction to up to 3 digits.
    return {VK_TIMESTAMP, Raw(SQL_TIMESTAMP_STRUCT{0, 0, 0, h, m, s, f}), 3, SQL_TYPE_TIME};
}

// Long kinds and unknown kinds travel as explicit data, fixed kinds as a cell.
ConvSource SourceOf(const Src& s) {
    // A kind with no entry gets null info and goes the long way as data, so the conversion itself
    // can refuse the kind (the KindBeyondTable case).
    const ValueKindInfo* info = ValueKindInfoOf(s.kind);
    const bool isLong = info != nullptr && info->shape == VS_LONG;
    ConvSource c{};
    c.kind = s.kind;
    c.sqlType = s.sqlType;
    c.decimalDigits = s.digits;
    // Long and unknown kinds fill data and length and leave cell null; fixed kinds fill cell and
    // width and leave data null, matching how the conversion expects each shape.
    if (isLong || info == nullptr) {
        c.data = s.bytes.data();
        c.length = static_cast<int64_t>(s.bytes.size());
    } else {
        c.cell = s.bytes.data();
        c.width = static_cast<int32_t>(s.bytes.size());
    }
    return c;
}

// ---------------------------------------------------------------------------
// Expected results

Bytes S(const char* s) {
    // The expected text includes its NUL, so every comparison also checks that the terminator was
    // written.
    return Bytes(s, s + std::strlen(s) + 1);
}
// Includes the terminating unit, so WS(u"ab") is 6 bytes and expected wide output checks the
// terminator too.
Bytes WS(const char16_t* s) {
    const size_t n = std::char_traits<char16_t>::length(s) + 1;
    Bytes b(2 * n);
    std::memcpy(b.data(), s, 2 * n);
    return b;
}
// sign 1 is positive and 0 negative, and val is the unscaled magnitude: Num(10, 2, 1, 12345)
// stands for +123.45. Only the first 8 of val's 16 bytes are copied; n{} leaves the rest zero.
Bytes Num(uint8_t precision, int8_t scale, uint8_t sign, uint64_t val) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = precision;
    n.scale = scale;
    n.sign = sign;
    std::memcpy(n.val, &val, sizeof val);
    return Raw(n);
}
SQL_TIMESTAMP_STRUCT TsOf(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint32_t f) {
    return SQL_TIMESTAMP_STRUCT{y, mo, d, h, mi, s, f};
}

// Sentinel preset into the length before each call and used in a case to mean its length is not
// checked.
constexpr SQLLEN ANY = -12345;  // length not checked
// The matrix test's buffer is BUF + 8 bytes, so at least 8 guard bytes lie past any buffer length
// a case passes.
constexpr SQLLEN BUF = 64;      // default buffer length

// precision and scale matter only for SQL_C_NUMERIC targets; out lists only the bytes the case
// expects at the start of the buffer, and an empty out checks none.
struct MatrixCase {
    const char* name;
    Src src;
    SQLSMALLINT cType;
    SQLLEN bufLen;
    SQLSMALLINT precision;
    SQLSMALLINT scale;
    int rc;
    StatusCode code;
    Bytes out;        // expected leading bytes of the target
    SQLLEN length;    // expected length/indicator
};

const SQL_TIMESTAMP_STRUCT kTs = TsOf(2001, 2, 3, 4, 5, 6, 120000000);
// Mixes lower- and upper-case hex digits, so TextToGuid covers both; kGuid holds the bytes
// expected from converting this text to SQL_C_GUID.
const char* const kGuidText = "01234567-89ab-CDEF-0123-456789ABCDEF";
const Bytes kGuid = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Each row converts src to cType with bufLen bytes, which fixed C types ignore (TextBlanksToLong
// passes 0). Lengths are bytes: TextNonBmpToWchar reports 6 for a plus a surrogate pair, three
// units. Truncating rows report the full length: buffer 4 holds hel and a NUL, length 5. In
// TextNonBmpToWcharKeepsPair, 6 bytes leave two units after the NUL, too few for a and the pair,
// so only a is written. Numeric rows report 19, the size of SQL_NUMERIC_STRUCT; precision 0 lets
// the conversion count digits, so -7 gets precision 1.
const MatrixCase kMatrix[] = {
    // Narrow text
    {"TextToChar", Txt("hello"), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("hello"), 5},
    {"TextToCharCut", Txt("hello"), SQL_C_CHAR, 4, 0, 0, CONV_INFO, SC_01004_TRUNCATED, S("hel"), 5},
    {"TextNonBmpToWchar", Txt("a\xF0\x9F\x98\x80"), SQL_C_WCHAR, BUF, 0, 0, CONV_OK, 0, WS(u"a\U0001F600"), 6},
    {"TextNonBmpToWcharKeepsPair", Txt("a\xF0\x9F\x98\x80"), SQL_C_WCHAR, 6, 0, 0, CONV_INFO, SC_01004_TRUNCATED,
     WS(u"a"), 6},
    {"TextBlanksToLong", Txt(" 42 "), SQL_C_LONG, 0, 0, 0, CONV_OK, 0, Raw(int32_t{42}), 4},
    {"TextFractionToLong", Txt("12.5"), SQL_C_LONG, BUF, 0, 0, CONV_ERROR, SC_22005_ASSIGNMENT, {}, ANY},
    {"TextToTinyintOverflow", Txt("300"), SQL_C_TINYINT, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"TextTwoToBit", Txt("2"), SQL_C_BIT, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"TextWordToBit", Txt("yes"), SQL_C_BIT, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"TextOneToBit", Txt("1"), SQL_C_BIT, BUF, 0, 0, CONV_OK, 0, Bytes{1}, 1},
    {"TextCommaToDouble", Txt("1,5"), SQL_C_DOUBLE, BUF, 0, 0, CONV_OK, 0, Raw(15.0), 8},
    {"TextToFloat", Txt("0.25"), SQL_C_FLOAT, BUF, 0, 0, CONV_OK, 0, Raw(0.25f), 4},
    {"TextBeyondFloat", Txt("1e300"), SQL_C_FLOAT, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"TextToUBigintMax", Txt("18446744073709551615"), SQL_C_UBIGINT, BUF, 0, 0, CONV_OK, 0, Raw(UINT64_MAX), 8},
    {"TextToSBigintMin", Txt("-9223372036854775808"), SQL_C_SBIGINT, BUF, 0, 0, CONV_OK, 0, Raw(INT64_MIN), 8},
    {"TextMinusOneToUlong", Txt("-1"), SQL_C_ULONG, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"TextToUtinyint", Txt("255"), SQL_C_UTINYINT, BUF, 0, 0, CONV_OK, 0, Bytes{255}, 1},
    {"TextToUshort", Txt("65535"), SQL_C_USHORT, BUF, 0, 0, CONV_OK, 0, Raw(uint16_t{65535}), 2},
    {"TextToNumericFraction", Txt("123.456"), SQL_C_NUMERIC, BUF, 10, 2, CONV_INFO, SC_01S07_FRACTIONAL_TRUNCATION,
     Num(10, 2, 1, 12345), 19},
    {"TextToNumericCountedPrecision", Txt("-7"), SQL_C_NUMERIC, BUF, 0, 0, CONV_OK, 0, Num(1, 0, 0, 7), 19},
    {"TextToNumericTooManyDigits", Txt("12345.6"), SQL_C_NUMERIC, BUF, 4, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {},
     ANY},
    {"TextToGuid", Txt(kGuidText), SQL_C_GUID, BUF, 0, 0, CONV_OK, 0, kGuid, 16},
    {"TextShortToGuid", Txt("01234567-89ab-CDEF-0123-456789ABCDE"), SQL_C_GUID, BUF, 0, 0, CONV_ERROR,
     SC_22026_LENGTH_MISMATCH, {}, ANY},
    // Narrow text in the date/time literal forms
    {"TextToDate", Txt("2003-04-05"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_OK, 0, Raw(SQL_DATE_STRUCT{2003, 4, 5}), 6},
    {"TextDateToTimestamp", Txt("2003-04-05"), SQL_C_TIMESTAMP, BUF, 0, 0, CONV_OK, 0,
     Raw(TsOf(2003, 4, 5, 0, 0, 0, 0)), 16},
    {"TextTimestampToTimestamp", Txt("2003-04-05 10:11:12.125"), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0, CONV_OK, 0,
     Raw(TsOf(2003, 4, 5, 10, 11, 12, 125000000)), 16},
    {"TextTimestampTenFractionDigits", Txt("2003-04-05 10:11:12.1234567891"), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0,
     CONV_INFO, SC_01S07_FRACTIONAL_TRUNCATION, Raw(TsOf(2003, 4, 5, 10, 11, 12, 123456789)), 16},
    {"TextTimestampToDateDropsTime", Txt("2003-04-05 10:11:12"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_INFO,
     SC_01S07_FRACTIONAL_TRUNCATION, Raw(SQL_DATE_STRUCT{2003, 4, 5}), 6},
    {"TextMidnightWithBlanksToDate", Txt(" 2003-04-05 00:00:00.000 "), SQL_C_DATE, BUF, 0, 0, CONV_OK, 0,
     Raw(SQL_DATE_STRUCT{2003, 4, 5}), 6},
    {"TextTimestampToTimeDropsFraction", Txt("2003-04-05 10:11:12.5"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_INFO,
     SC_01S07_FRACTIONAL_TRUNCATION, Raw(SQL_TIME_STRUCT{10, 11, 12}), 6},
    {"TextTimeToTime", Txt("10:11:12"), SQL_C_TIME, BUF, 0, 0, CONV_OK, 0, Raw(SQL_TIME_STRUCT{10, 11, 12}), 6},
    {"TextDateEscapeToDate", Txt("{d '2003-04-05'}"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_OK, 0,
     Raw(SQL_DATE_STRUCT{2003, 4, 5}), 6},
    {"TextTimestampEscapeToTimestamp", Txt("{ts '2003-04-05 10:11:12'}"), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0, CONV_OK,
     0, Raw(TsOf(2003, 4, 5, 10, 11, 12, 0)), 16},
    {"TextTimeEscapeToTime", Txt("{t '10:11:12'}"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_OK, 0,
     Raw(SQL_TIME_STRUCT{10, 11, 12}), 6},
    {"TextEscapeOfAnotherForm", Txt("{d '10:11:12'}"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_ERROR, SC_22005_ASSIGNMENT,
     {}, ANY},
    {"TextWordToDate", Txt("abc"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR, SC_22005_ASSIGNMENT, {}, ANY},
    {"TextTimeToDate", Txt("10:11:12"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR, SC_22005_ASSIGNMENT, {}, ANY},
    {"TextDateToTime", Txt("2003-04-05"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_ERROR, SC_22005_ASSIGNMENT, {}, ANY},
    {"TextDateWithWordAfter", Txt("2003-04-05 x"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR, SC_22005_ASSIGNMENT, {},
     ANY},
    {"TextTwoDigitYear", Txt("03-04-05"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR, SC_22005_ASSIGNMENT, {}, ANY},
    {"TextTimeWithoutSeconds", Txt("10:11"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_ERROR, SC_22005_ASSIGNMENT, {}, ANY},
    {"TextThirtiethOfFebruary", Txt("2003-02-30"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR, SC_22007_DATETIME_FORMAT,
     {}, ANY},
    {"TextLeapDay", Txt("2004-02-29"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_OK, 0, Raw(SQL_DATE_STRUCT{2004, 2, 29}), 6},
    {"TextMonthThirteen", Txt("2003-13-01 00:00:00"), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0, CONV_ERROR,
     SC_22007_DATETIME_FORMAT, {}, ANY},
    {"TextHourTwentyFour", Txt("24:00:00"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_ERROR, SC_22007_DATETIME_FORMAT, {},
     ANY},
    // Times of a TIME column keep their fraction: as text as data sources
    // print it, into a time structure with 01S07 when it is dropped; the end
    // of a day (24:00:00) reads as text and is no time of a structure.
    {"TimeOfDayToChar", Clock(10, 11, 12, 345000000), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("10:11:12.345"), 12},
    {"TimeOfDayWholeSecondToChar", Clock(23, 59, 59, 0), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("23:59:59"), 8},
    {"TimeOfDayToWchar", Clock(0, 0, 1, 500000000), SQL_C_WCHAR, BUF, 0, 0, CONV_OK, 0, WS(u"00:00:01.5"), 20},
    {"TimeOfDayCutInFraction", Clock(10, 11, 12, 345000000), SQL_C_CHAR, 11, 0, 0, CONV_INFO, SC_01004_TRUNCATED,
     S("10:11:12.3"), 12},
    {"TimeOfDayTooShort", Clock(10, 11, 12, 345000000), SQL_C_CHAR, 8, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {},
     ANY},
    {"TimeOfDayToTimeDropsFraction", Clock(10, 11, 12, 345000000), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_INFO,
     SC_01S07_FRACTIONAL_TRUNCATION, Raw(SQL_TIME_STRUCT{10, 11, 12}), 6},
    {"TimeOfDayWholeToTime", Clock(23, 59, 59, 0), SQL_C_TIME, BUF, 0, 0, CONV_OK, 0, Raw(SQL_TIME_STRUCT{23, 59, 59}),
     6},
    {"TimeOfDayToBinary", Clock(10, 11, 12, 345000000), SQL_C_BINARY, 6, 0, 0, CONV_OK, 0,
     Raw(SQL_TIME_STRUCT{10, 11, 12}), 6},
    {"TimeOfDayToDate", Clock(10, 11, 12, 0), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {},
     ANY},
    {"EndOfDayToChar", Clock(24, 0, 0, 0), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("24:00:00"), 8},
    {"EndOfDayToTime", Clock(24, 0, 0, 0), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_ERROR, SC_22008_DATE_OVERFLOW, {}, ANY},
    {"EndOfDayToTimestamp", Clock(24, 0, 0, 0), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0, CONV_ERROR, SC_22008_DATE_OVERFLOW,
     {}, ANY},
    // A date or timestamp beyond the years of a cell (PostgreSQL's infinity)
    // reads as its text and is no value of a structure.
    {"DateLaterThanAnyToChar", Date(DATE_BEYOND_YEAR, 0, 1), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("infinity"), 8},
    {"DateEarlierThanAnyToWchar", Date(DATE_BEYOND_YEAR, 0, 0), SQL_C_WCHAR, BUF, 0, 0, CONV_OK, 0, WS(u"-infinity"),
     18},
    {"DateLaterThanAnyToDate", Date(DATE_BEYOND_YEAR, 0, 1), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR,
     SC_22008_DATE_OVERFLOW, {}, ANY},
    {"TimestampEarlierThanAnyToChar", Ts(TsOf(DATE_BEYOND_YEAR, 0, 0, 0, 0, 0, 0), 6), SQL_C_CHAR, BUF, 0, 0, CONV_OK,
     0, S("-infinity"), 9},
    {"TimestampLaterThanAnyToTimestamp", Ts(TsOf(DATE_BEYOND_YEAR, 0, 1, 0, 0, 0, 0), 6), SQL_C_TYPE_TIMESTAMP, BUF, 0,
     0, CONV_ERROR, SC_22008_DATE_OVERFLOW, {}, ANY},
    // A year of its own, not the mark: printed in full.
    {"EarliestYearToChar", Date(DATE_BEYOND_YEAR, 1, 1), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("32769-01-01 BC"), 14},
    // Zoned timestamps with the offset's hours in one digit, as HSQLDB prints them.
    {"ZonedOneDigitOffsetHour", Txt("2020-01-02 03:04:05.678+5:30"), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0, CONV_INFO,
     SC_01S07_FRACTIONAL_TRUNCATION, Raw(TsOf(2020, 1, 2, 3, 4, 5, 678000000)), 16},
    {"ZonedOneDigitNegativeOffset", Txt("2020-01-02 03:04:05-8:00"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_INFO,
     SC_01S07_FRACTIONAL_TRUNCATION, Raw(SQL_DATE_STRUCT{2020, 1, 2}), 6},
    {"ZonedOneDigitZeroOffset", Txt("2020-01-02 03:04:05+0:00"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_INFO,
     SC_01S07_FRACTIONAL_TRUNCATION, Raw(SQL_TIME_STRUCT{3, 4, 5}), 6},
    // Zoned date/time text (a zoned column's values): the wall-clock time as
    // written, the offset dropped with 01S07, never moved to another zone.
    {"ZonedTimeToTime", Txt("13:45:12.345-08"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_INFO, SC_01S07_FRACTIONAL_TRUNCATION,
     Raw(SQL_TIME_STRUCT{13, 45, 12}), 6},
    {"ZonedTimeToDate", Txt("13:45:12+05:30"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {},
     ANY},
    {"ZonedTimestampToTimestamp", Txt("2011-02-15 21:19:18.25+05:30"), SQL_C_TIMESTAMP, BUF, 0, 0, CONV_INFO,
     SC_01S07_FRACTIONAL_TRUNCATION, Raw(TsOf(2011, 2, 15, 21, 19, 18, 250000000)), 16},
    {"ZonedTimestampToDate", Txt("2011-02-15T21:19:18Z"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_INFO,
     SC_01S07_FRACTIONAL_TRUNCATION, Raw(SQL_DATE_STRUCT{2011, 2, 15}), 6},
    {"ZonedTimestampOffsetSeconds", Txt("1900-01-01 00:00:00-00:19:32"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_INFO,
     SC_01S07_FRACTIONAL_TRUNCATION, Raw(SQL_TIME_STRUCT{0, 0, 0}), 6},
    {"ZonedTimestampBeforeYearOne", Txt("2011-02-15 15:49:18+00 BC"), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0, CONV_ERROR,
     SC_22008_DATE_OVERFLOW, {}, ANY},
    {"ZonedNegativeYear", Txt("-0043-03-15 00:00:00+01"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR,
     SC_22008_DATE_OVERFLOW, {}, ANY},
    {"ZonedYearTenThousand", Txt("10000-01-01 00:00:00+00"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_INFO,
     SC_01S07_FRACTIONAL_TRUNCATION, Raw(SQL_DATE_STRUCT{10000, 1, 1}), 6},
    {"WideZonedTimeToTime", Wtxt(u"00:00:00+05:30"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_INFO,
     SC_01S07_FRACTIONAL_TRUNCATION, Raw(SQL_TIME_STRUCT{0, 0, 0}), 6},
    {"ZonedTextWithTrailingWordRefused", Txt("13:45:12+01 x"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_ERROR,
     SC_22005_ASSIGNMENT, {}, ANY},
    {"TextToBinaryCut", Txt("abc"), SQL_C_BINARY, 2, 0, 0, CONV_INFO, SC_01004_TRUNCATED, Bytes{'a', 'b'}, 3},
    {"TextToInterval", Txt("1"), SQL_C_INTERVAL_YEAR, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
    // UTF-16 text
    {"WideNonBmpToChar", Wtxt(u"a\U0001F600"), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("a\xF0\x9F\x98\x80"), 5},
    // Cut as narrow text is: the buffer less its NUL, the character split there.
    {"WideNonBmpToCharCutWhereTheBufferEnds", Wtxt(u"a\U0001F600"), SQL_C_CHAR, 4, 0, 0, CONV_INFO,
     SC_01004_TRUNCATED, S("a\xF0\x9F"), 5},
    {"WideToWide", Wtxt(u"h\u00e9llo"), SQL_C_WCHAR, BUF, 0, 0, CONV_OK, 0, WS(u"h\u00e9llo"), 10},
    {"WideNonBmpToWideKeepsPair", Wtxt(u"ab\U0001F600"), SQL_C_WCHAR, 8, 0, 0, CONV_INFO, SC_01004_TRUNCATED,
     WS(u"ab"), 8},
    {"WideToLong", Wtxt(u" -17 "), SQL_C_LONG, BUF, 0, 0, CONV_OK, 0, Raw(int32_t{-17}), 4},
    {"WideToDouble", Wtxt(u"$1,234.50"), SQL_C_DOUBLE, BUF, 0, 0, CONV_OK, 0, Raw(1234.5), 8},
    {"WideExponentToNumeric", Wtxt(u"1.5E2"), SQL_C_NUMERIC, BUF, 0, 0, CONV_OK, 0, Num(3, 0, 1, 150), 19},
    {"WideToBinary", Wtxt(u"A"), SQL_C_BINARY, BUF, 0, 0, CONV_OK, 0, Bytes{'A', 0}, 2},
    {"WideToGuid", Wtxt(u"01234567-89ab-CDEF-0123-456789ABCDEF"), SQL_C_GUID, BUF, 0, 0, CONV_ERROR,
     SC_07006_RESTRICTED_TYPE, {}, ANY},
    {"WideToTime", Wtxt(u"10:11:12"), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_OK, 0, Raw(SQL_TIME_STRUCT{10, 11, 12}), 6},
    {"WideToTimestamp", Wtxt(u"2003-04-05 10:11:12.5"), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0, CONV_OK, 0,
     Raw(TsOf(2003, 4, 5, 10, 11, 12, 500000000)), 16},
    {"WideWordToDate", Wtxt(u"x2003-04-05"), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR, SC_22005_ASSIGNMENT, {}, ANY},
    // Binary
    {"BinaryToHex", Bin({0x0A, 0xFF}), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("0AFF"), 4},
    {"BinaryToHexCut", Bin({0x0A, 0xFF}), SQL_C_CHAR, 4, 0, 0, CONV_INFO, SC_01004_TRUNCATED, S("0A"), 4},
    {"BinaryToWideHex", Bin({0x0A, 0xFF}), SQL_C_WCHAR, BUF, 0, 0, CONV_OK, 0, WS(u"0AFF"), 8},
    {"BinaryToWideHexCut", Bin({0x0A, 0xFF}), SQL_C_WCHAR, 8, 0, 0, CONV_INFO, SC_01004_TRUNCATED, WS(u"0A"), 8},
    {"BinaryToBinary", Bin({1, 2, 3}), SQL_C_BINARY, BUF, 0, 0, CONV_OK, 0, Bytes{1, 2, 3}, 3},
    {"BinaryToLong", Bin({1, 2, 3, 4}), SQL_C_LONG, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
    {"BinaryToNumeric", Bin({1}), SQL_C_NUMERIC, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
    {"BinaryToGuid", Bin(Bytes(16, 1)), SQL_C_GUID, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
    // Integers
    {"LongToChar", I32(-123), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("-123"), 4},
    {"LongToWchar", I32(-123), SQL_C_WCHAR, BUF, 0, 0, CONV_OK, 0, WS(u"-123"), 8},
    {"LongToCharTooShort", I32(-123), SQL_C_CHAR, 4, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"LongMinusOneToUlong", I32(-1), SQL_C_ULONG, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"LongMinusOneToUshort", I32(-1), SQL_C_USHORT, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"LongMinusOneToSBigint", I32(-1), SQL_C_SBIGINT, BUF, 0, 0, CONV_OK, 0, Raw(int64_t{-1}), 8},
    {"UlongMaxToUlong", U32(4294967295u), SQL_C_ULONG, BUF, 0, 0, CONV_OK, 0, Raw(uint32_t{4294967295u}), 4},
    {"UlongToChar", U32(4294967295u), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("4294967295"), 10},
    {"UlongAboveLong", U32(2147483648u), SQL_C_LONG, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"UshortMaxToTinyint", U16(65535), SQL_C_TINYINT, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"ShortToUtinyint", I16(200), SQL_C_UTINYINT, BUF, 0, 0, CONV_OK, 0, Bytes{200}, 1},
    {"TinyintMinusOneToUtinyint", I8(-1), SQL_C_UTINYINT, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"TinyintOneToBit", I8(1), SQL_C_BIT, BUF, 0, 0, CONV_OK, 0, Bytes{1}, 1},
    {"UtinyintMaxToBit", U8(255), SQL_C_BIT, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"UtinyintToStinyint", U8(128), SQL_C_STINYINT, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"LongToDouble", I32(7), SQL_C_DOUBLE, BUF, 0, 0, CONV_OK, 0, Raw(7.0), 8},
    {"LongToFloat", I32(-3), SQL_C_FLOAT, BUF, 0, 0, CONV_OK, 0, Raw(-3.0f), 4},
    {"LongToNumericDefaultPrecision", I32(-42), SQL_C_NUMERIC, BUF, 0, 0, CONV_OK, 0, Num(10, 0, 0, 42), 19},
    {"UtinyintMaxToNumeric", U8(255), SQL_C_NUMERIC, BUF, 0, 0, CONV_OK, 0, Num(3, 0, 1, 255), 19},
    {"LongToNumericScaled", I32(12), SQL_C_NUMERIC, BUF, 6, 2, CONV_OK, 0, Num(6, 2, 1, 1200), 19},
    {"ShortToBinary", I16(0x1234), SQL_C_BINARY, BUF, 0, 0, CONV_OK, 0, Bytes{0x34, 0x12}, 2},
    {"LongToBinaryTooSmall", I32(1), SQL_C_BINARY, 2, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"LongToDate", I32(1), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
    {"LongToGuid", I32(1), SQL_C_GUID, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
    // Floating point
    {"DoubleBeyondLong", F64(1e10), SQL_C_LONG, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"DoubleFractionToLong", F64(2.9), SQL_C_LONG, BUF, 0, 0, CONV_INFO, SC_01S07_FRACTIONAL_TRUNCATION,
     Raw(int32_t{2}), 4},
    {"NegativeDoubleFractionToLong", F64(-2.9), SQL_C_LONG, BUF, 0, 0, CONV_INFO, SC_01S07_FRACTIONAL_TRUNCATION,
     Raw(int32_t{-2}), 4},
    {"DoubleWholeToShort", F64(-32768.0), SQL_C_SHORT, BUF, 0, 0, CONV_OK, 0, Raw(int16_t{-32768}), 2},
    {"DoubleTwoTo63ToSBigint", F64(9223372036854775808.0), SQL_C_SBIGINT, BUF, 0, 0, CONV_ERROR,
     SC_22003_OUT_OF_RANGE, {}, ANY},
    {"DoubleBelowTwoTo64ToUBigint", F64(18446744073709549568.0), SQL_C_UBIGINT, BUF, 0, 0, CONV_OK, 0,
     Raw(uint64_t{18446744073709549568ull}), 8},
    {"DoubleTwoTo64ToUBigint", F64(18446744073709551616.0), SQL_C_UBIGINT, BUF, 0, 0, CONV_ERROR,
     SC_22003_OUT_OF_RANGE, {}, ANY},
    {"FloatTwoTo31ToLong", F32(2147483648.0f), SQL_C_LONG, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"FloatTwoTo32ToUlong", F32(4294967296.0f), SQL_C_ULONG, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"NanToLong", F64(NAN), SQL_C_LONG, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"DoubleHalfToBit", F64(0.5), SQL_C_BIT, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"DoubleOneToBit", F64(1.0), SQL_C_BIT, BUF, 0, 0, CONV_OK, 0, Bytes{1}, 1},
    {"DoubleToCharShortestExactText", F64(0.1), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("0.1"), 3},
    {"FloatToChar", F32(0.1f), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("0.1"), 3},
    {"DoubleToCharCutInFraction", F64(1234.5), SQL_C_CHAR, 6, 0, 0, CONV_INFO, SC_01004_TRUNCATED, S("1234."), 6},
    {"DoubleToCharWholeDigitsCut", F64(1234.5), SQL_C_CHAR, 4, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"DoubleExponentToCharCut", F64(1e300), SQL_C_CHAR, 6, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"DoubleToWchar", F64(-2.5), SQL_C_WCHAR, BUF, 0, 0, CONV_OK, 0, WS(u"-2.5"), 8},
    {"DoubleBeyondFloat", F64(1e300), SQL_C_FLOAT, BUF, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"DoubleInfinityToFloat", F64(INFINITY), SQL_C_FLOAT, BUF, 0, 0, CONV_OK, 0, Raw(INFINITY), 4},
    {"FloatToDouble", F32(0.5f), SQL_C_DOUBLE, BUF, 0, 0, CONV_OK, 0, Raw(0.5), 8},
    {"DoubleToNumeric", F64(1234.567), SQL_C_NUMERIC, BUF, 10, 2, CONV_INFO, SC_01S07_FRACTIONAL_TRUNCATION,
     Num(10, 2, 1, 123456), 19},
    {"DoubleToNumericDecimalDigits", F64(1.15), SQL_C_NUMERIC, BUF, 10, 2, CONV_OK, 0, Num(10, 2, 1, 115), 19},
    {"FloatToNumericOwnDigits", F32(0.1f), SQL_C_NUMERIC, BUF, 0, 1, CONV_OK, 0, Num(7, 1, 1, 1), 19},
    {"DoubleTooLargeForPrecision", F64(1e20), SQL_C_NUMERIC, BUF, 18, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {},
     ANY},
    {"DoubleToBinary", F64(1.0), SQL_C_BINARY, 8, 0, 0, CONV_OK, 0, Raw(1.0), 8},
    {"DoubleToTimestamp", F64(1.0), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
    // Dates and times
    {"DateToChar", Date(2003, 4, 5), SQL_C_CHAR, 11, 0, 0, CONV_OK, 0, S("2003-04-05"), 10},
    {"DateToCharTooShort", Date(2003, 4, 5), SQL_C_CHAR, 10, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"DateToWchar", Date(2003, 4, 5), SQL_C_WCHAR, 22, 0, 0, CONV_OK, 0, WS(u"2003-04-05"), 20},
    {"DateToWcharTooShort", Date(2003, 4, 5), SQL_C_WCHAR, 21, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"DateToDate", Date(2003, 4, 5), SQL_C_DATE, BUF, 0, 0, CONV_OK, 0, Raw(SQL_DATE_STRUCT{2003, 4, 5}), 6},
    {"DateToTimestamp", Date(2003, 4, 5), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0, CONV_OK, 0,
     Raw(TsOf(2003, 4, 5, 0, 0, 0, 0)), 16},
    {"DateToTime", Date(2003, 4, 5), SQL_C_TYPE_TIME, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
    {"DateToBinaryTooSmall", Date(2003, 4, 5), SQL_C_BINARY, 4, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"TimeToChar", Time(4, 5, 6), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("04:05:06"), 8},
    {"TimeToDate", Time(4, 5, 6), SQL_C_DATE, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
    {"TimestampToCharThreeDigits", Ts(kTs, 3), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("2001-02-03 04:05:06.120"), 23},
    {"TimestampToCharNoDigits", Ts(kTs, 0), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("2001-02-03 04:05:06"), 19},
    {"TimestampToCharNineDigits", Ts(kTs, 9), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0,
     S("2001-02-03 04:05:06.120000000"), 29},
    {"TimestampToCharCutInFraction", Ts(kTs, 3), SQL_C_CHAR, 21, 0, 0, CONV_INFO, SC_01004_TRUNCATED,
     S("2001-02-03 04:05:06."), 23},
    {"TimestampToCharTooShort", Ts(kTs, 3), SQL_C_CHAR, 19, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"TimestampToWchar", Ts(kTs, 0), SQL_C_WCHAR, BUF, 0, 0, CONV_OK, 0, WS(u"2001-02-03 04:05:06"), 38},
    {"TimestampToBinary", Ts(kTs, 3), SQL_C_BINARY, 16, 0, 0, CONV_OK, 0, Raw(kTs), 16},
    // Years before the first (0 is 1 BC) keep their era as text and have no
    // place in the structures; years beyond 9999 print in full.
    {"DateBeforeYearOneToChar", Date(-43, 3, 15), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("0044-03-15 BC"), 13},
    {"YearZeroToChar", Date(0, 12, 31), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("0001-12-31 BC"), 13},
    {"YearOneToChar", Date(1, 1, 1), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("0001-01-01"), 10},
    {"YearTenThousandToChar", Date(10000, 1, 1), SQL_C_CHAR, BUF, 0, 0, CONV_OK, 0, S("10000-01-01"), 11},
    {"DateBeforeYearOneTooShort", Date(-43, 3, 15), SQL_C_CHAR, 13, 0, 0, CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"TimestampBeforeYearOneToChar", Ts(TsOf(-2010, 2, 15, 15, 49, 18, 500000000), 6), SQL_C_CHAR, BUF, 0, 0,
     CONV_OK, 0, S("2011-02-15 15:49:18.500000 BC"), 29},
    {"TimestampBeforeYearOneNotCut", Ts(TsOf(-2010, 2, 15, 15, 49, 18, 500000000), 6), SQL_C_CHAR, 25, 0, 0,
     CONV_ERROR, SC_22003_OUT_OF_RANGE, {}, ANY},
    {"TimestampOfYearTenThousandCutInFraction", Ts(TsOf(10000, 1, 2, 3, 4, 5, 600000000), 3), SQL_C_CHAR, 22, 0, 0,
     CONV_INFO, SC_01004_TRUNCATED, S("10000-01-02 03:04:05."), 24},
    {"DateBeforeYearOneToDate", Date(-43, 3, 15), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_ERROR, SC_22008_DATE_OVERFLOW,
     {}, ANY},
    {"YearZeroToTimestamp", Date(0, 1, 1), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0, CONV_ERROR, SC_22008_DATE_OVERFLOW, {},
     ANY},
    {"TimestampBeforeYearOneToTimestamp", Ts(TsOf(-2010, 2, 15, 15, 49, 18, 0), 0), SQL_C_TIMESTAMP, BUF, 0, 0,
     CONV_ERROR, SC_22008_DATE_OVERFLOW, {}, ANY},
    {"TimestampBeforeYearOneToTime", Ts(TsOf(-2010, 2, 15, 15, 49, 18, 0), 0), SQL_C_TYPE_TIME, BUF, 0, 0,
     CONV_ERROR, SC_22008_DATE_OVERFLOW, {}, ANY},
    {"YearOneToDate", Date(1, 1, 1), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_OK, 0, Raw(SQL_DATE_STRUCT{1, 1, 1}), 6},
    {"TimestampToTimestamp", Ts(kTs, 3), SQL_C_TYPE_TIMESTAMP, BUF, 0, 0, CONV_OK, 0, Raw(kTs), 16},
    {"TimestampToDateDropsTime", Ts(kTs, 3), SQL_C_TYPE_DATE, BUF, 0, 0, CONV_INFO, SC_01S07_FRACTIONAL_TRUNCATION,
     Raw(SQL_DATE_STRUCT{2001, 2, 3}), 6},
    {"MidnightToDate", Ts(TsOf(2001, 2, 3, 0, 0, 0, 0), 0), SQL_C_DATE, BUF, 0, 0, CONV_OK, 0,
     Raw(SQL_DATE_STRUCT{2001, 2, 3}), 6},
    {"TimestampToTimeDropsFraction", Ts(kTs, 3), SQL_C_TIME, BUF, 0, 0, CONV_INFO, SC_01S07_FRACTIONAL_TRUNCATION,
     Raw(SQL_TIME_STRUCT{4, 5, 6}), 6},
    {"TimestampToDouble", Ts(kTs, 3), SQL_C_DOUBLE, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
    // Kinds no conversion serves
    {"KindNone", {VK_NONE, Bytes{0}}, SQL_C_CHAR, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
    {"KindBeyondTable", {99, Bytes{0}}, SQL_C_CHAR, BUF, 0, 0, CONV_ERROR, SC_07006_RESTRICTED_TYPE, {}, ANY},
};

class ConvMatrix : public testing::TestWithParam<MatrixCase> {};

TEST_P(ConvMatrix, Converts) {
    const MatrixCase& c = GetParam();
    uint8_t buf[BUF + 8];
    // 0xEE fills the whole buffer, guard bytes included, so the scan at the end can see any byte
    // the conversion touched past its limit.
    std::memset(buf, 0xEE, sizeof buf);
    // Preset to ANY so that a case which expects a length also proves the conversion wrote one.
    SQLLEN len = ANY;
    // Fields in order: C type, buffer, buffer length, length pointer, numeric precision, numeric
    // scale.
    const ConvTarget t{c.cType, buf, c.bufLen, &len, c.precision, c.scale};
    StatusCode code = 0;
    // No ConvPiece is passed, so each case is a single read with no piecewise state.
    EXPECT_EQ(ConvToC(SourceOf(c.src), t, nullptr, &code), c.rc);
    // On a mismatch the status code is printed as its SQLSTATE text.
    EXPECT_EQ(code, c.code) << SqlStateText(code);
    if (c.length != ANY) {
        EXPECT_EQ(len, c.length);
    }
    // Error rows expect no output bytes, so for them only the guard scan below limits what may
    // have been written.
    if (!c.out.empty()) {
        EXPECT_EQ(Bytes(buf, buf + c.out.size()), c.out);
    }
    // Nothing is ever written beyond the buffer length of a variable target,
    // nor beyond the C type's size of a fixed one.
    const SQLLEN fixed = CTypeOctetSize(c.cType);
    // A fixed C type is bounded by its own size (SQL_C_LONG: bytes 4 and on must stay 0xEE), a
    // text or binary type by bufLen (TextToCharCut: bytes 4 and on), whatever the case's result.
    const SQLLEN limit = fixed > 0 ? fixed : c.bufLen;
    for (SQLLEN k = limit; k < static_cast<SQLLEN>(sizeof buf); ++k) ASSERT_EQ(buf[k], 0xEE) << "byte " << k;
}

// Each case is named by its name field, so those names must be unique and usable as gtest test
// names.
INSTANTIATE_TEST_SUITE_P(ConvToC, ConvMatrix, testing::ValuesIn(kMatrix),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Cell layouts: every text and binary kind read from its row-buffer cell.

struct CellCase {
    const char* name;
    uint32_t kind;
    Bytes cell;
    SQLSMALLINT cType;
    // Expected leading bytes of the result, terminator included for text targets.
    Bytes out;
    SQLLEN length;
};

// Joins byte pieces in order, used to put a length prefix in front of a cell's content.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// Copies exactly n units, embedded zero units included, unlike WS, which stops at the first zero
// unit.
Bytes U16s(const char16_t* s, size_t n) {
    Bytes b(2 * n);
    std::memcpy(b.data(), s, 2 * n);
    return b;
}

// Each cell is read with its whole size as width. Fixed text stops at the first zero byte but
// keeps blanks; terminated cells stop at a NUL or at the width. Prefixes of 1, 2 and 4 bytes give
// the length, and a prefix of 200 in a 3-byte cell is bounded to the 2 bytes after it. Fixed
// binary keeps all its bytes, zeros too, and a binary cell read as text gives hex. Wide lengths
// count target bytes: one unit of é gives 2, and a 2-unit pair gives 4 UTF-8 bytes.
const CellCase kCells[] = {
    {"FixedCharStopsAtZeroFill", VK_CHAR, Bytes{'a', 'b', 0, 0}, SQL_C_CHAR, S("ab"), 2},
    {"FixedCharBlankPadded", VK_CHAR, Bytes{'a', ' ', ' '}, SQL_C_CHAR, S("a  "), 3},
    {"NulTerminated", VK_CHAR_NTS, Bytes{'x', 'y', 0, 'z'}, SQL_C_CHAR, S("xy"), 2},
    {"NulTerminatedFullWidth", VK_CHAR_NTS, Bytes{'x', 'y'}, SQL_C_CHAR, S("xy"), 2},
    {"Prefix1", VK_VARCHAR1, Bytes{2, 'h', 'i', 'x'}, SQL_C_CHAR, S("hi"), 2},
    {"Prefix2", VK_VARCHAR2, Cat({Raw(uint16_t{3}), Bytes{'a', 'b', 'c', 0}}), SQL_C_CHAR, S("abc"), 3},
    {"Prefix4", VK_VARCHAR4, Cat({Raw(uint32_t{1}), Bytes{'q', 0, 0, 0}}), SQL_C_CHAR, S("q"), 1},
    {"PrefixBeyondCellIsBounded", VK_VARCHAR1, Bytes{200, 'o', 'k'}, SQL_C_CHAR, S("ok"), 2},
    {"VarBinaryPrefix", VK_VARBINARY2, Cat({Raw(uint16_t{2}), Bytes{0xBE, 0xEF}}), SQL_C_CHAR, S("BEEF"), 4},
    {"FixedBinaryWholeWidth", VK_BINARY, Bytes{0, 1, 0}, SQL_C_BINARY, Bytes{0, 1, 0}, 3},
    {"FixedWide", VK_WCHAR, U16s(u"ab\0\0", 4), SQL_C_CHAR, S("ab"), 2},
    {"WideNulTerminated", VK_WCHAR_NTS, U16s(u"\u00e9\0z", 3), SQL_C_WCHAR, WS(u"\u00e9"), 2},
    {"WidePrefix4", VK_WVARCHAR4, Cat({Raw(uint32_t{2}), U16s(u"\U0001F600", 2)}), SQL_C_CHAR,
     S("\xF0\x9F\x98\x80"), 4},
};

class ConvCells : public testing::TestWithParam<CellCase> {};

TEST_P(ConvCells, ReadsTheCell) {
    const CellCase& c = GetParam();
    ConvSource s{};
    s.kind = c.kind;
    s.cell = c.cell.data();
    s.width = static_cast<int32_t>(c.cell.size());
    uint8_t buf[BUF];
    SQLLEN len = ANY;
    StatusCode code = 0;
    // Every cell case must succeed outright with a buffer of BUF bytes, so no case relies on
    // truncation.
    EXPECT_EQ(ConvToC(s, ConvTarget{c.cType, buf, BUF, &len, 0, 0}, nullptr, &code), CONV_OK);
    EXPECT_EQ(len, c.length);
    EXPECT_EQ(Bytes(buf, buf + c.out.size()), c.out);
}

INSTANTIATE_TEST_SUITE_P(ConvToC, ConvCells, testing::ValuesIn(kCells),
                         [](const auto& i) { return std::string(i.param.name); });

// ColBufPutLong stores a count and a pointer in the cell; the conversion reads that many units
// from the pointer and ignores the text's own NUL, so 4 of long text gives long.
TEST(ConvToC, LongCells) {
    char text[] = "long text";
    uint8_t cell[16];
    ColBufPutLong(cell, 4, text);
    // Fields in order: kind, cell, width, data, data length, whole length (0 throughout this
    // test), SQL type, decimal digits.
    ConvSource s{VK_VARCHAR_PTR, cell, 16, nullptr, 0, 0, SQL_LONGVARCHAR, 0};
    char buf[16];
    SQLLEN len = 0;
    EXPECT_EQ(ConvToC(s, ConvTarget{SQL_C_CHAR, buf, 16, &len, 0, 0}, nullptr, nullptr), CONV_OK);
    EXPECT_STREQ(buf, "long");
    char16_t wide[] = u"wide";
    ColBufPutLong(cell, 3, wide);  // units
    s.kind = VK_WVARCHAR_PTR;
    // The count 3 is in UTF-16 units; as narrow text they become wid, 3 bytes.
    EXPECT_EQ(ConvToC(s, ConvTarget{SQL_C_CHAR, buf, 16, &len, 0, 0}, nullptr, nullptr), CONV_OK);
    EXPECT_STREQ(buf, "wid");
    EXPECT_EQ(len, 3);
    ColBufPutLong(cell, 0, nullptr);  // an empty value holds no pointer
    // A count of 0 with a null pointer converts to an empty string of length 0 without following
    // the pointer.
    EXPECT_EQ(ConvToC(s, ConvTarget{SQL_C_CHAR, buf, 16, &len, 0, 0}, nullptr, nullptr), CONV_OK);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(len, 0);
}

// A fixed C target with a null buffer is refused with S1009, unlike a text target, where a null
// buffer only asks for the length.
TEST(ConvToC, NullBufferOfFixedTargetRefused) {
    const Src v = I32(5);
    StatusCode code = 0;
    EXPECT_EQ(ConvToC(SourceOf(v), ConvTarget{SQL_C_LONG, nullptr, 4, nullptr, 0, 0}, nullptr, &code), CONV_ERROR);
    EXPECT_EQ(code, SC_S1009_INVALID_ARG);
}

// Unusable arguments never lead to a write outside the target.
TEST(ConvToC, UnusableArguments) {
    char buf[8];
    std::memset(buf, 0x55, sizeof buf);
    SQLLEN len = 0;
    StatusCode code = 0;
    const Src t = Txt("abc");
    // A negative buffer length counts as no room at all.
    EXPECT_EQ(ConvToC(SourceOf(t), ConvTarget{SQL_C_CHAR, buf, -5, &len, 0, 0}, nullptr, &code), CONV_INFO);
    EXPECT_EQ(code, SC_01004_TRUNCATED);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(buf[0], 0x55);
    // A fixed value given as data too short for its kind.
    const int16_t half = 1;
    // VK_LONG needs a 4-byte value but the data holds 2, so the conversion refuses with S1009
    // instead of reading past the short value.
    ConvSource s{VK_LONG, nullptr, 0, &half, sizeof half, 0, SQL_INTEGER, 0};
    EXPECT_EQ(ConvToC(s, ConvTarget{SQL_C_LONG, buf, 4, &len, 0, 0}, nullptr, &code), CONV_ERROR);
    EXPECT_EQ(code, SC_S1009_INVALID_ARG);
    // UTF-16 data of an odd byte count: the odd byte is no character.
    const char16_t w[] = u"xy";
    // 3 bytes hold one whole unit, x, and a stray byte, so the result is x alone with CONV_OK.
    ConvSource ws{VK_WVARCHAR_PTR, nullptr, 0, w, 3, 0, SQL_WVARCHAR, 0};
    EXPECT_EQ(ConvToC(ws, ConvTarget{SQL_C_CHAR, buf, 8, &len, 0, 0}, nullptr, &code), CONV_OK);
    EXPECT_STREQ(buf, "x");
}

// ---------------------------------------------------------------------------
// Piecewise reads (SQLGetData called again on the same value)

struct Read {
    // One read of a piecewise sequence: the C type and buffer length to use, and the expected
    // code, leading bytes and reported length.
    SQLSMALLINT cType;
    SQLLEN bufLen;
    int rc;
    Bytes out;
    SQLLEN length;
};

// One ConvPiece is reset once and shared by all reads, so each call continues where the last one
// stopped. An INFO result must carry 01004, and a NO_DATA read checks neither length nor bytes.
void ReadPieces(const ConvSource& s, const std::vector<Read>& reads) {
    ConvPiece piece;
    // The piece must be reset before the first read of a value; a fresh piece makes the next call
    // start at the value's beginning.
    ConvPieceReset(&piece);
    int n = 0;
    for (const Read& r : reads) {
        SCOPED_TRACE("read " + std::to_string(++n));
        uint8_t buf[BUF];
        std::memset(buf, 0xEE, sizeof buf);
        SQLLEN len = ANY;
        StatusCode code = 0;
        EXPECT_EQ(ConvToC(s, ConvTarget{r.cType, buf, r.bufLen, &len, 0, 0}, &piece, &code), r.rc);
        if (r.rc == CONV_INFO) {
            EXPECT_EQ(code, SC_01004_TRUNCATED);
        }
        if (r.rc == CONV_NO_DATA) continue;
        EXPECT_EQ(len, r.length);
        EXPECT_EQ(Bytes(buf, buf + r.out.size()), r.out);
    }
}

// Each 10-byte buffer takes 9 characters and a NUL, and the length reports what remains: 25, then
// 16, then 7. The third piece fits, so it is CONV_OK, and a fourth read finds no data.
TEST(ConvPieces, NarrowTextInThreePieces) {
    const Src v = Txt("abcdefghijklmnopqrstuvwxy");  // 25 characters
    ReadPieces(SourceOf(v), {
                                {SQL_C_CHAR, 10, CONV_INFO, S("abcdefghi"), 25},
                                {SQL_C_CHAR, 10, CONV_INFO, S("jklmnopqr"), 16},
                                {SQL_C_CHAR, 10, CONV_OK, S("stuvwxy"), 7},
                                {SQL_C_CHAR, 10, CONV_NO_DATA, {}, 0},
                            });
}

// A buffer length of 0 writes nothing and reports length 3 with INFO; nothing is consumed, so the
// next read still gets the whole abc.
TEST(ConvPieces, LengthOnlyReadLeavesTheValue) {
    const Src v = Txt("abc");
    ReadPieces(SourceOf(v), {
                                {SQL_C_CHAR, 0, CONV_INFO, {}, 3},
                                {SQL_C_CHAR, 10, CONV_OK, S("abc"), 3},
                                {SQL_C_CHAR, 10, CONV_NO_DATA, {}, 0},
                            });
}

// 12 bytes in UTF-16. An 8-byte buffer holds 3 units after its NUL: a and b fit, but the pair
// would need units 3 and 4, so the first piece stops at ab. The remaining 8 bytes take the pair
// and c, then d ends the value.
TEST(ConvPieces, NarrowToWideNeverSplitsAPair) {
    const Src v = Txt("ab\xF0\x9F\x98\x80" "cd");  // 6 UTF-16 units
    ReadPieces(SourceOf(v), {
                                {SQL_C_WCHAR, 8, CONV_INFO, WS(u"ab"), 12},
                                {SQL_C_WCHAR, 8, CONV_INFO, WS(u"\U0001F600c"), 8},
                                {SQL_C_WCHAR, 8, CONV_OK, WS(u"d"), 2},
                                {SQL_C_WCHAR, 8, CONV_NO_DATA, {}, 0},
                            });
}

// UTF-16 text read as UTF-8 in pieces is cut as narrow text is: each piece
// fills the buffer less its NUL, the character it ends in split there, and
// the next piece goes on from that character's next byte.
TEST(ConvPieces, WideToNarrowFillsEveryPieceSplittingASequence) {
    // The UTF-8 form is 8 bytes. A 5-byte buffer takes ab and the first two bytes of the emoji;
    // the remaining 4 bytes fit exactly with the NUL, so the second piece is CONV_OK.
    const Src v = Wtxt(u"ab\U0001F600cd");
    ReadPieces(SourceOf(v), {
                                {SQL_C_CHAR, 5, CONV_INFO, S("ab\xF0\x9F"), 8},
                                {SQL_C_CHAR, 5, CONV_OK, S("\x98\x80" "cd"), 4},
                                {SQL_C_CHAR, 5, CONV_NO_DATA, {}, 0},
                            });
    // Buffers smaller than the character: a byte a piece, every piece moves on.
    const Src pair = Wtxt(u"\U0001F600b");
    // The emoji and b are 5 UTF-8 bytes; a 2-byte buffer holds one byte and its NUL, so five
    // pieces report 5, 4, 3, 2, 1.
    ReadPieces(SourceOf(pair), {
                                   {SQL_C_CHAR, 2, CONV_INFO, S("\xF0"), 5},
                                   {SQL_C_CHAR, 2, CONV_INFO, S("\x9F"), 4},
                                   {SQL_C_CHAR, 2, CONV_INFO, S("\x98"), 3},
                                   {SQL_C_CHAR, 2, CONV_INFO, S("\x80"), 2},
                                   {SQL_C_CHAR, 2, CONV_OK, S("b"), 1},
                                   {SQL_C_CHAR, 2, CONV_NO_DATA, {}, 0},
                               });
    // The rest of a split character, then more of the text in the same piece.
    const Src mixed = Wtxt(u"\u00E4\u20AC\U0001F600");
    // ä, € and the emoji are 2, 3 and 4 UTF-8 bytes, 9 in all; each 4-byte buffer takes 3 of them,
    // splitting € and the emoji.
    ReadPieces(SourceOf(mixed), {
                                    {SQL_C_CHAR, 4, CONV_INFO, S("\xC3\xA4\xE2"), 9},
                                    {SQL_C_CHAR, 4, CONV_INFO, S("\x82\xAC\xF0"), 6},
                                    {SQL_C_CHAR, 4, CONV_OK, S("\x9F\x98\x80"), 3},
                                    {SQL_C_CHAR, 4, CONV_NO_DATA, {}, 0},
                                });
}

// Without a buffer only the length is told, whatever the buffer length says.
TEST(ConvPieces, WideToNarrowWithoutABufferTellsTheLength) {
    // Three ä of 2 bytes and a 4-byte emoji make 10 UTF-8 bytes. With a null buffer that length is
    // reported with INFO, and the piece stays unread, so the next read starts at the beginning.
    const Src v = Wtxt(u"\u00E4\u00E4\u00E4\U0001F600");
    ConvPiece piece;
    ConvPieceReset(&piece);
    SQLLEN len = ANY;
    StatusCode code = 0;
    EXPECT_EQ(ConvToC(SourceOf(v), ConvTarget{SQL_C_CHAR, nullptr, 10, &len, 0, 0}, &piece, &code), CONV_INFO);
    EXPECT_EQ(len, 10);
    EXPECT_TRUE(ConvPieceUnread(piece));
}

// Every buffer size joins to the value, each piece but the last its buffer less the NUL.
TEST(ConvPieces, WideToNarrowPiecesJoinToTheValue) {
    // Each repeat is 5 UTF-16 units and 1 + 2 + 3 + 4 = 10 UTF-8 bytes, so the value is 3000 bytes
    // with characters of every UTF-8 length.
    std::u16string w;
    for (int i = 0; i < 300; ++i) w += u"a\u00E4\u20AC\U0001F600";
    const std::string utf8 = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
        return s;
    }();
    const Src v = Wtxt(w.c_str());
    // Buffer sizes 2 to 12 place the cut at every byte position inside characters of 1 to 4 bytes.
    for (SQLLEN size = 2; size <= 12; ++size) {
        SCOPED_TRACE("buffer " + std::to_string(size));
        ConvPiece piece;
        ConvPieceReset(&piece);
        std::string joined;
        // Every piece yields at least one byte, so utf8.size() + 1 calls suffice; the bound also
        // ends the loop if a read stopped moving on.
        for (int n = 0; n <= (int)utf8.size(); ++n) {
            char buf[16];
            SQLLEN len = ANY;
            StatusCode code = 0;
            const int rc = ConvToC(SourceOf(v), ConvTarget{SQL_C_CHAR, buf, size, &len, 0, 0}, &piece, &code);
            ASSERT_NE(rc, CONV_ERROR);
            if (rc == CONV_NO_DATA) break;
            // Each piece reports the bytes still unread, counted before this piece is taken.
            EXPECT_EQ(len, (SQLLEN)(utf8.size() - joined.size()));
            // A final piece holds len bytes; a truncated piece fills the buffer less its NUL.
            const size_t got = rc == CONV_OK ? (size_t)len : (size_t)size - 1;
            EXPECT_EQ(buf[got], '\0');
            joined.append(buf, got);
        }
        EXPECT_EQ(joined, utf8);
    }
}

// A buffer of one unit (and its terminator) cannot hold a surrogate pair: the
// pair is split over two pieces, or a piecewise read would never end.
TEST(ConvPieces, OneUnitBuffersSplitAPairSoEveryPieceMovesOn) {
    // 4 units; a 4-byte buffer holds one unit and a NUL, so the pair goes out as a lone high
    // surrogate, then a lone low one, with lengths 8, 6, 4, 2.
    const Src narrow = Txt("a\xF0\x9F\x98\x80" "b");  // 4 UTF-16 units
    ReadPieces(SourceOf(narrow), {
                                     {SQL_C_WCHAR, 4, CONV_INFO, WS(u"a"), 8},
                                     {SQL_C_WCHAR, 4, CONV_INFO, WS(u"\xD83D"), 6},
                                     {SQL_C_WCHAR, 4, CONV_INFO, WS(u"\xDE00"), 4},
                                     {SQL_C_WCHAR, 4, CONV_OK, WS(u"b"), 2},
                                     {SQL_C_WCHAR, 4, CONV_NO_DATA, {}, 0},
                                 });
    // The pair as the whole value: the high surrogate comes first with INFO and length 4, then the
    // low one ends the value with CONV_OK.
    const Src lastIsPair = Txt("\xF0\x9F\x98\x80");
    ReadPieces(SourceOf(lastIsPair), {
                                         {SQL_C_WCHAR, 4, CONV_INFO, WS(u"\xD83D"), 4},
                                         {SQL_C_WCHAR, 4, CONV_OK, WS(u"\xDE00"), 2},
                                         {SQL_C_WCHAR, 4, CONV_NO_DATA, {}, 0},
                                     });
    // A UTF-16 source is split the same way as the narrow one, piece for piece.
    const Src wide = Wtxt(u"a\U0001F600b");
    ReadPieces(SourceOf(wide), {
                                   {SQL_C_WCHAR, 4, CONV_INFO, WS(u"a"), 8},
                                   {SQL_C_WCHAR, 4, CONV_INFO, WS(u"\xD83D"), 6},
                                   {SQL_C_WCHAR, 4, CONV_INFO, WS(u"\xDE00"), 4},
                                   {SQL_C_WCHAR, 4, CONV_OK, WS(u"b"), 2},
                                   {SQL_C_WCHAR, 4, CONV_NO_DATA, {}, 0},
                               });
}

// 5 units, 10 bytes; a 6-byte buffer holds two units and a NUL, so lengths go 10, 6, 2.
TEST(ConvPieces, WideToWide) {
    const Src v = Wtxt(u"abcde");
    ReadPieces(SourceOf(v), {
                                {SQL_C_WCHAR, 6, CONV_INFO, WS(u"ab"), 10},
                                {SQL_C_WCHAR, 6, CONV_INFO, WS(u"cd"), 6},
                                {SQL_C_WCHAR, 6, CONV_OK, WS(u"e"), 2},
                                {SQL_C_WCHAR, 6, CONV_NO_DATA, {}, 0},
                            });
}

// Binary output has no terminator, so a 2-byte buffer takes 2 bytes each time; the lengths go 5,
// 3, 1.
TEST(ConvPieces, BinaryBytes) {
    const Src v = Bin({1, 2, 3, 4, 5});
    ReadPieces(SourceOf(v), {
                                {SQL_C_BINARY, 2, CONV_INFO, Bytes{1, 2}, 5},
                                {SQL_C_BINARY, 2, CONV_INFO, Bytes{3, 4}, 3},
                                {SQL_C_BINARY, 2, CONV_OK, Bytes{5}, 1},
                                {SQL_C_BINARY, 2, CONV_NO_DATA, {}, 0},
                            });
}

// Hex doubles the length: 3 bytes give 6 digits. A 5-byte buffer holds 4 digits and a NUL, two
// source bytes; the remaining byte gives 0C with length 2. In wide form a 6-byte buffer holds 2
// units and a NUL, one source byte a piece, with lengths 12, 8, 4.
TEST(ConvPieces, BinaryAsHex) {
    const Src v = Bin({0x0A, 0x0B, 0x0C});
    ReadPieces(SourceOf(v), {
                                {SQL_C_CHAR, 5, CONV_INFO, S("0A0B"), 6},
                                {SQL_C_CHAR, 5, CONV_OK, S("0C"), 2},
                                {SQL_C_CHAR, 5, CONV_NO_DATA, {}, 0},
                            });
    ReadPieces(SourceOf(v), {
                                {SQL_C_WCHAR, 6, CONV_INFO, WS(u"0A"), 12},
                                {SQL_C_WCHAR, 6, CONV_INFO, WS(u"0B"), 8},
                                {SQL_C_WCHAR, 6, CONV_OK, WS(u"0C"), 4},
                            });
}

// After a piece read as SQL_C_CHAR, a read as SQL_C_LONG returns no data and ends the value, and
// so does a later SQL_C_CHAR read.
TEST(ConvPieces, AnotherCTypeEndsTheValue) {
    const Src v = Txt("123456");
    ReadPieces(SourceOf(v), {
                                {SQL_C_CHAR, 4, CONV_INFO, S("123"), 6},
                                {SQL_C_LONG, 4, CONV_NO_DATA, {}, 0},
                                {SQL_C_CHAR, 4, CONV_NO_DATA, {}, 0},
                            });
}

// A fixed C result is delivered whole on the first read; the next read of the same value finds no
// data.
TEST(ConvPieces, FixedResultsAreReadOnce) {
    const Src n = I32(7);
    ReadPieces(SourceOf(n), {
                                {SQL_C_LONG, 4, CONV_OK, Raw(int32_t{7}), 4},
                                {SQL_C_LONG, 4, CONV_NO_DATA, {}, 0},
                            });
    // Truncation into another C type than text or binary leaves nothing.
    const Src d = F64(1234.5);
    // The 1234. piece is truncated with INFO, yet the rest of the number is not delivered by a
    // second read.
    ReadPieces(SourceOf(d), {
                                {SQL_C_CHAR, 6, CONV_INFO, S("1234."), 6},
                                {SQL_C_CHAR, 6, CONV_NO_DATA, {}, 0},
                            });
}

// A time read as a timestamp falls on today's date, whatever it comes from:
// a time, a time literal's text, a zoned time's text (its offset dropped
// with 01S07), narrow or wide.
TEST(ConvToC, TimesIntoATimestampTakeTodaysDate) {
    const struct {
        const char* name;
        Src src;
        SQLSMALLINT cType;
        int rc;
        StatusCode code;
        SQLUSMALLINT hour, second;
        SQLUINTEGER fraction;
    } cases[] = {
        {"time", Time(4, 5, 6), SQL_C_TIMESTAMP, CONV_OK, 0, 4, 6, 0},
        {"time literal", Txt("10:11:12.5"), SQL_C_TYPE_TIMESTAMP, CONV_OK, 0, 10, 12, 500000000},
        {"zoned time", Txt("13:45:12.345-08"), SQL_C_TYPE_TIMESTAMP, CONV_INFO, SC_01S07_FRACTIONAL_TRUNCATION, 13,
         12, 345000000},
        {"wide zoned time", Wtxt(u"00:00:07+05:30"), SQL_C_TIMESTAMP, CONV_INFO, SC_01S07_FRACTIONAL_TRUNCATION, 0, 7,
         0},
    };
    // Local calendar date as yyyymmdd, the same form the loop builds from the converted timestamp;
    // localtime_r fills a caller-owned struct.
    auto dayOf = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SQL_TIMESTAMP_STRUCT ts{};
        SQLLEN len = 0;
        StatusCode code = 0;
        // Reading the clock before and after the call lets a date change during the conversion
        // still pass.
        const std::time_t before = std::time(nullptr);
        // The buffer length 0 is ignored for this fixed target; the reported length 16 is sizeof
        // SQL_TIMESTAMP_STRUCT.
        ASSERT_EQ(c.rc, ConvToC(SourceOf(c.src), ConvTarget{c.cType, &ts, 0, &len, 0, 0}, nullptr, &code));
        const std::time_t after = std::time(nullptr);
        const int day = ts.year * 10000 + ts.month * 100 + ts.day;
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(16, len);
        // The date must be today's at one of the two instants, whatever the source.
        EXPECT_TRUE(day == dayOf(before) || day == dayOf(after)) << day;
        EXPECT_EQ(c.hour, ts.hour);
        EXPECT_EQ(c.second, ts.second);
        EXPECT_EQ(c.fraction, ts.fraction);
    }
}

// A failed conversion returns nothing, so the value reads again from its start.
TEST(ConvPieces, AFailedConversionLeavesTheValue) {
    // A failed conversion consumes nothing: after abc is refused as a number and as a date,
    // SQL_C_CHAR still reads it from the start.
    const Src t = Txt("abc");
    ReadPieces(SourceOf(t), {
                                {SQL_C_LONG, 4, CONV_ERROR, {}, ANY},
                                {SQL_C_TYPE_DATE, 8, CONV_ERROR, {}, ANY},
                                {SQL_C_CHAR, 8, CONV_OK, S("abc"), 3},
                                {SQL_C_CHAR, 8, CONV_NO_DATA, {}, 0},
                            });
    // A 10-byte buffer cannot hold 2003-04-05 and its NUL, so the conversion fails yet reports
    // length 10; the retry with 11 bytes reads the date from its start.
    const Src d = Date(2003, 4, 5);
    ReadPieces(SourceOf(d), {
                                {SQL_C_CHAR, 10, CONV_ERROR, {}, 10},
                                {SQL_C_CHAR, 11, CONV_OK, S("2003-04-05"), 10},
                                {SQL_C_CHAR, 11, CONV_NO_DATA, {}, 0},
                            });
}

// A piece of a longer value (the rest still with the server): the length is
// the whole rest, or SQL_NO_TOTAL where it cannot be known in the target's
// encoding, and a piece that fits still reports that more follows.
TEST(ConvPieces, PieceOfALongerValue) {
    const char text[] = "abc";
    // 3 bytes are at hand out of a whole value of 10. As narrow text the full 10 is reported with
    // 01004 although abc fits; as UTF-16 the unread bytes' unit count cannot be known, so
    // SQL_NO_TOTAL is reported.
    ConvSource s{VK_VARCHAR_PTR, nullptr, 0, text, 3, 10, SQL_LONGVARCHAR, 0};
    char buf[16];
    SQLLEN len = 0;
    StatusCode code = 0;
    EXPECT_EQ(ConvToC(s, ConvTarget{SQL_C_CHAR, buf, 16, &len, 0, 0}, nullptr, &code), CONV_INFO);
    EXPECT_EQ(code, SC_01004_TRUNCATED);
    EXPECT_EQ(len, 10);
    EXPECT_STREQ(buf, "abc");
    SQLWCHAR wbuf[16];
    EXPECT_EQ(ConvToC(s, ConvTarget{SQL_C_WCHAR, wbuf, sizeof wbuf, &len, 0, 0}, nullptr, &code), CONV_INFO);
    EXPECT_EQ(len, SQL_NO_TOTAL);
    const uint8_t bytes[] = {0xAB};
    // A whole length of SQL_NO_TOTAL passes straight through; the byte present still prints as
    // hex.
    ConvSource b{VK_VARBINARY_PTR, nullptr, 0, bytes, 1, SQL_NO_TOTAL, SQL_LONGVARBINARY, 0};
    EXPECT_EQ(ConvToC(b, ConvTarget{SQL_C_CHAR, buf, 16, &len, 0, 0}, nullptr, &code), CONV_INFO);
    EXPECT_EQ(len, SQL_NO_TOTAL);
    EXPECT_STREQ(buf, "AB");
}

}  // namespace

// The pairs the fetch paths copy straight from the cell give exactly the
// bytes, length and result of the conversion, for any cell content; every
// other pair of a fixed kind and a fixed C type is left to the conversion.
TEST(ConvToC, SameLayoutCopiesAreTheConversion) {
    // Fixed C types only; text, wide and binary targets belong to the text copy tests below.
    const SQLSMALLINT cTypes[] = {SQL_C_BIT, SQL_C_TINYINT, SQL_C_STINYINT, SQL_C_UTINYINT, SQL_C_SHORT,
                                  SQL_C_SSHORT, SQL_C_USHORT, SQL_C_LONG, SQL_C_SLONG, SQL_C_ULONG, SQL_C_SBIGINT,
                                  SQL_C_UBIGINT, SQL_C_FLOAT, SQL_C_DOUBLE, SQL_C_DATE, SQL_C_TYPE_DATE, SQL_C_TIME,
                                  SQL_C_TYPE_TIME, SQL_C_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, SQL_C_NUMERIC};
    // A fixed-seed linear congruential generator, so every run tests the same cells.
    uint32_t seed = 12345;
    int copies = 0;
    for (uint32_t kind = 0; kind < VK_COUNT; ++kind) {
        for (SQLSMALLINT cType : cTypes) {
            // The byte count a direct copy from the cell would write, or 0 when the pair must go
            // through the conversion.
            const size_t n = ConvSameLayout(kind, cType);
            if (n == 0) continue;
            ++copies;
            for (int round = 0; round < 2000; ++round) {
                uint8_t cell[16];
                for (uint8_t& b : cell) {
                    seed = seed * 1103515245u + 12345u;
                    // Takes bits 16 to 23 of the generator's state as the cell byte.
                    b = (uint8_t)(seed >> 16);
                }
                // The first 16 rounds use the extremes: round 0 an all-zero cell, rounds 1 to 15
                // all 0xFF.
                if (round < 16) std::memset(cell, round == 0 ? 0 : 0xFF, sizeof cell);
                ConvSource src{};
                src.kind = kind;
                src.cell = cell;
                src.width = (int32_t)n;
                // The SQL type and decimal digits 0 to 9 vary or stay odd on purpose: a pair that
                // qualifies must give the same bytes whatever they are.
                src.sqlType = SQL_TIMESTAMP;
                src.decimalDigits = (SQLSMALLINT)(round % 10);
                uint8_t out[32];
                std::memset(out, 0xAB, sizeof out);
                SQLLEN len = -7;
                // A 32-byte target with the length preset to -7, so a missing length write or an
                // overlong copy shows.
                ConvTarget tgt{cType, out, (SQLLEN)sizeof out, &len, 0, 0};
                // piece.done must be set afterward: the copied result counts as read once, as with
                // fixed results of the conversion.
                ConvPiece piece{};
                StatusCode code = 0;
                ASSERT_EQ(CONV_OK, ConvToC(src, tgt, &piece, &code)) << kind << " as " << cType;
                EXPECT_EQ(0, code);
                EXPECT_EQ((SQLLEN)n, len);
                EXPECT_TRUE(piece.done);
                // The result must equal the cell byte for byte.
                EXPECT_EQ(0, std::memcmp(out, cell, n)) << kind << " as " << cType << " round " << round;
                // The byte after the n copied ones keeps 0xAB, so exactly n bytes were written.
                EXPECT_EQ(0xAB, out[n]);
            }
        }
    }
    // Exactly 13 kind and C type pairs qualify; adding or dropping one changes this count.
    EXPECT_EQ(13, copies);
    EXPECT_EQ(0u, ConvSameLayout(VK_BIT, SQL_C_BIT));          // a cell of 2 is out of range
    EXPECT_EQ(0u, ConvSameLayout(VK_DATE, SQL_C_TYPE_DATE));   // a year before the first is refused
    EXPECT_EQ(0u, ConvSameLayout(VK_TIMESTAMP, SQL_C_TIMESTAMP));
    EXPECT_EQ(0u, ConvSameLayout(VK_LONG, SQL_C_ULONG));       // negative values are refused
    EXPECT_EQ(0u, ConvSameLayout(VK_TIMESTAMP, SQL_C_TYPE_DATE));
    EXPECT_EQ(0u, ConvSameLayout(VK_CHAR, SQL_C_CHAR));
}

// Lays a text cell of kind holding bytes (units of them: UTF-16 units for
// wide kinds) into cell; answers its width.
static int32_t PutTextCell(uint32_t kind, const std::string& bytes, uint32_t units, uint8_t* cell) {
    // Long kinds store the unit count and a pointer to bytes, not a copy, so bytes must outlive
    // every read of the cell.
    if (kind == VK_VARCHAR_PTR || kind == VK_WVARCHAR_PTR) {
        ColBufPutLong(cell, units, (void*)bytes.data());
        // The width of a long cell is the size of its count-and-pointer record.
        return (int32_t)sizeof(ColBufLongCell);
    }
    // Length prefixes are 1, 2 or 4 bytes by kind; fixed and terminated kinds get none and hold
    // the bytes from the cell's start.
    const size_t prefix = kind == VK_VARCHAR1 ? 1 : kind == VK_VARCHAR2 ? 2 : kind == VK_VARCHAR4 || kind == VK_WVARCHAR4 ? 4 : 0;
    std::memcpy(cell, &units, prefix);
    std::memcpy(cell + prefix, bytes.data(), bytes.size());
    // Every short cell is given a width of 40, and the zeroed 64-byte cell supplies zeros after
    // the content.
    return 40;
}

// The general conversion of the cell into a fresh target.
static int ConvertCell(uint32_t kind, const uint8_t* cell, int32_t width, SQLSMALLINT sqlType, SQLSMALLINT cType, void* out,
                       SQLLEN size, SQLLEN* len) {
    ConvSource src{};
    src.kind = kind;
    src.cell = cell;
    src.width = width;
    src.sqlType = sqlType;
    ConvTarget tgt{cType, out, size, len, 0, 0};
    ConvPiece piece{};
    StatusCode code = 0;
    return ConvToC(src, tgt, &piece, &code);
}

// Text the fetch paths copy as it is gives exactly what the conversion gives
// whenever it fits with its terminator (UTF-16 text: whenever it is ASCII as
// well), in every cell shape (fixed, terminated, length prefix, long), and
// is left to the conversion otherwise; exact numerics and other targets
// always are.
TEST(ConvToC, WholeTextCopiesAreTheConversion) {
    // Every text cell shape: fixed, terminated, 1-, 2- and 4-byte prefixes and long, narrow and
    // wide.
    const uint32_t kinds[] = {VK_CHAR,  VK_CHAR_NTS,  VK_VARCHAR1,     VK_VARCHAR2,    VK_VARCHAR4,
                              VK_VARCHAR_PTR, VK_WCHAR, VK_WCHAR_NTS, VK_WVARCHAR4, VK_WVARCHAR_PTR};
    // The texts cover empty, one byte, an embedded NUL, a 2-byte é and a 4-byte emoji.
    const std::string texts[] = {"", "a", "row number 17", std::string("nul\0inside", 10), "caf\xc3\xa9 au lait",
                                 "\xf0\x9f\x98\x80!"};
    for (uint32_t kind : kinds) {
        const bool wide = kind == VK_WCHAR || kind == VK_WCHAR_NTS || kind == VK_WVARCHAR4 || kind == VK_WVARCHAR_PTR;
        for (const std::string& t : texts) {
            // UTF-16 of the text, NUL units too (the decoder stops at a NUL).
            std::u16string w;
            // Each NUL-free run is converted and a zero unit put between runs; at = end and the
            // loop's ++at step over the NUL. nul\0inside becomes 10 units.
            for (size_t at = 0; at <= t.size(); ++at) {
                const size_t end = std::min(t.find('\0', at), t.size());
                char16_t w16[64];
                w.append(w16, utf8_ToWideN(t.data() + at, end - at, w16, 64, nullptr));
                if (end < t.size()) w.push_back(u'\0');
                at = end;
            }
            // Wide cells hold 2 bytes per UTF-16 unit.
            const std::string bytes = wide ? std::string((const char*)w.data(), 2 * w.size()) : t;
            // Sizes from 0 to the text length plus 2 cover no room, full but without room for the
            // NUL, and fitting.
            for (int64_t size = 0; size <= (int64_t)t.size() + 2; ++size) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " text '" << t << "' size " << size);
                uint8_t cell[64] = {};
                // The count is in UTF-16 units for wide kinds and in bytes for narrow ones.
                const int32_t width = PutTextCell(kind, bytes, (uint32_t)(wide ? w.size() : t.size()), cell);
                // Fixed and terminated cells end at their first NUL, as the conversion reads them.
                const bool ntsCut = (kind == VK_CHAR || kind == VK_CHAR_NTS || kind == VK_WCHAR || kind == VK_WCHAR_NTS) &&
                                    t.find('\0') != std::string::npos;
                const std::string stored = ntsCut ? t.substr(0, t.find('\0')) : t;
                // ASCII is judged on the stored text, so text after an embedded NUL does not
                // count.
                const bool ascii = std::all_of(stored.begin(), stored.end(), [](char c) { return (unsigned char)c < 0x80; });
                // Text copies must be allowed for every kind here when read as SQL_C_CHAR from a
                // varchar column.
                ASSERT_TRUE(ConvTextCopies(kind, SQL_C_CHAR, SQL_VARCHAR));
                char fast[64], slow[64];
                std::memset(fast, 0x5A, sizeof fast);
                std::memset(slow, 0x5A, sizeof slow);
                // Answers the length written, or -1 when it leaves the value to the conversion.
                const int64_t got = ConvTextWhole(kind, cell, width, fast, size);
                // It must decline when the text leaves no room for the NUL (a needs a size of 2)
                // and for wide text that is not ASCII.
                if ((int64_t)stored.size() >= size || (wide && !ascii)) {
                    EXPECT_EQ(-1, got);
                    continue;
                }
                SQLLEN len = -7;
                // Where the copy was taken, the conversion must succeed on the same cell and size.
                ASSERT_EQ(CONV_OK, ConvertCell(kind, cell, width, SQL_VARCHAR, SQL_C_CHAR, slow, (SQLLEN)size, &len));
                EXPECT_EQ((int64_t)len, got);
                // All 64 bytes are compared, so the copy also writes nothing beyond what the
                // conversion writes.
                EXPECT_EQ(0, std::memcmp(fast, slow, sizeof fast));
            }
        }
    }
    // Copies are refused for exact numeric columns, wide and binary targets, wide-to-wide reads
    // and binary cells.
    EXPECT_FALSE(ConvTextCopies(VK_CHAR_NTS, SQL_C_CHAR, SQL_NUMERIC));
    EXPECT_FALSE(ConvTextCopies(VK_CHAR_NTS, SQL_C_CHAR, SQL_DECIMAL));
    EXPECT_FALSE(ConvTextCopies(VK_CHAR_NTS, SQL_C_WCHAR, SQL_VARCHAR));
    EXPECT_FALSE(ConvTextCopies(VK_CHAR_NTS, SQL_C_BINARY, SQL_VARCHAR));
    EXPECT_FALSE(ConvTextCopies(VK_WCHAR_NTS, SQL_C_WCHAR, SQL_WVARCHAR));
    EXPECT_FALSE(ConvTextCopies(VK_WCHAR_NTS, SQL_C_CHAR, SQL_DECIMAL));
    EXPECT_FALSE(ConvTextCopies(VK_BINARY, SQL_C_CHAR, SQL_BINARY));
}

// Narrow text read straight into SQL_C_DOUBLE gives the conversion's number
// wherever the conversion succeeds, and leaves every failure to it.
TEST(ConvToC, TextReadAsDoubleIsTheConversion) {
    // Blanks, a currency sign, a group separator, a plus, underflow, overflow, empty, a word, two
    // signs, a trailing blank and an embedded NUL.
    const std::string texts[] = {"1234.56", "-0.01", " 12", "$5", "1,000.5", "+7", "1e-400", "", "abc",
                                 "1e400", "+-1", "12 ", std::string("4\0" "2", 3)};
    for (uint32_t kind : {VK_CHAR, VK_CHAR_NTS, VK_VARCHAR4, VK_VARCHAR_PTR, VK_WCHAR_NTS}) {
        for (const std::string& t : texts) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " text '" << t << "'");
            std::string bytes = t;
            // Each ASCII byte followed by a zero byte is that character's UTF-16 unit in
            // little-endian order.
            if (kind == VK_WCHAR_NTS) {
                bytes.clear();
                for (char c : t) bytes += std::string{c, '\0'};
            }
            uint8_t cell[64] = {};
            // t.size() serves as the count for wide cells too, since each character is one unit.
            const int32_t width = PutTextCell(kind, bytes, (uint32_t)t.size(), cell);
            // 8 bytes for the double plus one guard byte, compared as well.
            unsigned char fast[9], slow[9];
            std::memset(fast, 0x5A, sizeof fast);
            std::memset(slow, 0x5A, sizeof slow);
            // True when the text was read and the double written, false when the conversion must
            // do it.
            const bool got = ConvTextDouble(kind, cell, width, fast);
            SQLLEN len = -7;
            // The column is SQL_NUMERIC, so the conversion parses the text as a number rather than
            // copying it.
            const int rc = ConvertCell(kind, cell, width, SQL_NUMERIC, SQL_C_DOUBLE, slow, 8, &len);
            if (kind == VK_WCHAR_NTS) {
                EXPECT_FALSE(got) << "UTF-16 text is left to the conversion";
                continue;
            }
            // The shortcut must succeed exactly where the conversion returns CONV_OK, never on a
            // failure or a warning.
            EXPECT_EQ(rc == CONV_OK, got);
            if (got) {
                EXPECT_EQ(8, len);
                // All 9 bytes must match, so the guard byte stays 0x5A in both buffers.
                EXPECT_EQ(0, std::memcmp(fast, slow, sizeof fast));
            }
        }
    }
}
