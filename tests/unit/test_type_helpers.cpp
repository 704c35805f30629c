/*
 * Tests the ODBC type helpers with table-driven, parameterized cases. The cases cover default C
 * types per SQL type and ODBC version, fixed octet sizes, which type numbers count as defined,
 * integer attributes written at a declared width, and hex decoding. Most of the file covers four
 * copy routines: narrow to narrow, UTF-16 to UTF-8, UTF-8 to UTF-16, and UTF-16 to UTF-16. Each
 * fills a caller's buffer, cuts only at whole characters, and reports a length, a consumed count
 * and a pending SQLSTATE. Every copy test first fills the target with a marker byte, then proves
 * that no byte at or past the stated size changed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/sqlstate.h"
#include "util/type_helpers.h"

namespace {

// ---------------------------------------------------------------------------
// SQL_C_DEFAULT

struct DefaultCase {
    const char* name;
    SQLSMALLINT sqlType;
    // odbc3 is expected for any ODBC 3 version number, and both 3 and 380 are tried; odbc2 is
    // expected under version 2.
    SQLSMALLINT odbc3;
    SQLSMALLINT odbc2;
};

// Only four rows differ between versions. SQL_DATE, SQL_TIME and SQL_TIMESTAMP get the old C date
// and time types under ODBC 2, and BIGINT becomes character data. The SQL_TYPE_ forms keep the new
// C types either way.
const DefaultCase kDefaults[] = {
    {"Char", SQL_CHAR, SQL_C_CHAR, SQL_C_CHAR},
    {"Numeric", SQL_NUMERIC, SQL_C_CHAR, SQL_C_CHAR},
    {"Decimal", SQL_DECIMAL, SQL_C_CHAR, SQL_C_CHAR},
    {"Varchar", SQL_VARCHAR, SQL_C_CHAR, SQL_C_CHAR},
    {"LongVarchar", SQL_LONGVARCHAR, SQL_C_CHAR, SQL_C_CHAR},
    {"Guid", SQL_GUID, SQL_C_CHAR, SQL_C_CHAR},
    {"Integer", SQL_INTEGER, SQL_C_LONG, SQL_C_LONG},
    {"Smallint", SQL_SMALLINT, SQL_C_SHORT, SQL_C_SHORT},
    {"Float", SQL_FLOAT, SQL_C_DOUBLE, SQL_C_DOUBLE},
    {"Double", SQL_DOUBLE, SQL_C_DOUBLE, SQL_C_DOUBLE},
    {"Real", SQL_REAL, SQL_C_FLOAT, SQL_C_FLOAT},
    {"Odbc2Date", SQL_DATE, SQL_C_TYPE_DATE, SQL_C_DATE},
    {"Odbc2Time", SQL_TIME, SQL_C_TYPE_TIME, SQL_C_TIME},
    {"Odbc2Timestamp", SQL_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, SQL_C_TIMESTAMP},
    {"TypeDate", SQL_TYPE_DATE, SQL_C_TYPE_DATE, SQL_C_TYPE_DATE},
    {"TypeTime", SQL_TYPE_TIME, SQL_C_TYPE_TIME, SQL_C_TYPE_TIME},
    {"TypeTimestamp", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
    {"WChar", SQL_WCHAR, SQL_C_WCHAR, SQL_C_WCHAR},
    {"WVarchar", SQL_WVARCHAR, SQL_C_WCHAR, SQL_C_WCHAR},
    {"WLongVarchar", SQL_WLONGVARCHAR, SQL_C_WCHAR, SQL_C_WCHAR},
    {"Bit", SQL_BIT, SQL_C_BIT, SQL_C_BIT},
    {"Tinyint", SQL_TINYINT, SQL_C_TINYINT, SQL_C_TINYINT},
    {"BigintIsTextUnderOdbc2", SQL_BIGINT, SQL_C_SBIGINT, SQL_C_CHAR},
    {"Binary", SQL_BINARY, SQL_C_BINARY, SQL_C_BINARY},
    {"Varbinary", SQL_VARBINARY, SQL_C_BINARY, SQL_C_BINARY},
    {"LongVarbinary", SQL_LONGVARBINARY, SQL_C_BINARY, SQL_C_BINARY},
    {"IntervalMapsToItself", SQL_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR_TO_MONTH},
    {"UnknownMapsToItself", 1234, 1234, 1234},
};

class TypeHelpersDefaultCType : public testing::TestWithParam<DefaultCase> {};

TEST_P(TypeHelpersDefaultCType, ByOdbcVersion) {
    const DefaultCase& c = GetParam();
    EXPECT_EQ(SqlToDefaultCType(c.sqlType, 3), c.odbc3);
    EXPECT_EQ(SqlToDefaultCType(c.sqlType, 380), c.odbc3);
    EXPECT_EQ(SqlToDefaultCType(c.sqlType, 2), c.odbc2);
}

// The lambda makes each row's name the test name, so a failure reads like
// SqlTypes/TypeHelpersDefaultCType.ByOdbcVersion/BigintIsTextUnderOdbc2.
INSTANTIATE_TEST_SUITE_P(SqlTypes, TypeHelpersDefaultCType, testing::ValuesIn(kDefaults),
                         [](const testing::TestParamInfo<DefaultCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Octet sizes

struct SizeCase {
    const char* name;
    SQLSMALLINT cType;
    SQLLEN size;
};

// Fixed-width types have the size of their C value or ODBC struct, for example 19 for
// SQL_C_NUMERIC. A size of 0 means none is fixed: character and binary data vary with the value,
// and SQL_C_DEFAULT and intervals get none.
const SizeCase kSizes[] = {
    {"Numeric", SQL_C_NUMERIC, 19},
    {"Long", SQL_C_LONG, 4},
    {"SLong", SQL_C_SLONG, 4},
    {"ULong", SQL_C_ULONG, 4},
    {"Float", SQL_C_FLOAT, 4},
    {"Short", SQL_C_SHORT, 2},
    {"SShort", SQL_C_SSHORT, 2},
    {"UShort", SQL_C_USHORT, 2},
    {"Double", SQL_C_DOUBLE, 8},
    {"SBigint", SQL_C_SBIGINT, 8},
    {"UBigint", SQL_C_UBIGINT, 8},
    {"BookmarkIsEightBytes", SQL_C_BOOKMARK, 8},
    {"Date", SQL_C_DATE, 6},
    {"Time", SQL_C_TIME, 6},
    {"TypeDate", SQL_C_TYPE_DATE, 6},
    {"TypeTime", SQL_C_TYPE_TIME, 6},
    {"Timestamp", SQL_C_TIMESTAMP, 16},
    {"TypeTimestamp", SQL_C_TYPE_TIMESTAMP, 16},
    {"Guid", SQL_C_GUID, 16},
    {"Bit", SQL_C_BIT, 1},
    {"Tinyint", SQL_C_TINYINT, 1},
    {"STinyint", SQL_C_STINYINT, 1},
    {"UTinyint", SQL_C_UTINYINT, 1},
    {"CharIsVariable", SQL_C_CHAR, 0},
    {"WCharIsVariable", SQL_C_WCHAR, 0},
    {"BinaryIsVariable", SQL_C_BINARY, 0},
    {"DefaultHasNoSize", SQL_C_DEFAULT, 0},
    {"IntervalHasNoSize", SQL_C_INTERVAL_DAY, 0},
};

class TypeHelpersOctetSize : public testing::TestWithParam<SizeCase> {};

TEST_P(TypeHelpersOctetSize, OfCType) {
    EXPECT_EQ(CTypeOctetSize(GetParam().cType), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(CTypes, TypeHelpersOctetSize, testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// Every C type with a size rule is one ODBC defines; a number that names no
// C type (an SQL type only, or nothing) is not.
TEST_P(TypeHelpersOctetSize, IsADefinedCType) {
    // This second test on the fixture reuses the kSizes instantiation above, so every row, the
    // 0-size ones included, must be a defined C type.
    EXPECT_TRUE(CTypeIsDefined(GetParam().cType));
}

TEST(TypeHelpersCTypes, NumbersThatNameNoCTypeAreUndefined) {
    for (SQLSMALLINT t : {0, 3, 6, 12, 100, 114, 1234, -1}) EXPECT_FALSE(CTypeIsDefined(t)) << t;
    // An interval C type must still count as defined.
    EXPECT_TRUE(CTypeIsDefined(SQL_C_INTERVAL_MINUTE_TO_SECOND));
}

TEST(TypeHelpersSqlTypes, OdbcsSqlTypesAreDefinedAndNoOthers) {
    for (SQLSMALLINT t : {SQL_CHAR, SQL_WLONGVARCHAR, SQL_GUID, SQL_DATE, SQL_TYPE_TIMESTAMP, SQL_BIT,
                          SQL_INTERVAL_YEAR, SQL_INTERVAL_MINUTE_TO_SECOND})
        EXPECT_TRUE(SqlTypeIsDefined(t)) << t;
    // Numbers outside ODBC's SQL type list, negatives included, must be rejected.
    for (SQLSMALLINT t : {0, 13, 90, 94, 100, 114, 1234, -12, 99}) EXPECT_FALSE(SqlTypeIsDefined(t)) << t;
}

// ---------------------------------------------------------------------------
// Integer attributes at the caller's declared width

struct AttrWidthCase {
    const char* name;
    // The caller's declared length: an SQL_IS_ width code, SQL_IS_POINTER, or a plain 0 or
    // positive length that declares nothing, in which case ownWidth is used.
    SQLINTEGER bufLen;
    SQLULEN value;
    int ownWidth;
    int written;      // bytes the answer takes
    SQLULEN stored;   // what those bytes hold
    bool fits;
};

// A value too large for the declared width is clamped to that width's maximum and reported as not
// fitting. For example, 70000 stores 32767 as SQL_IS_SMALLINT and 65535 as SQL_IS_USMALLINT.
// Without a declared width the attribute's own 4 or 8 bytes are written.
const AttrWidthCase kAttrWidths[] = {
    {"UIntegerIsFourBytes", SQL_IS_UINTEGER, 3, 8, 4, 3, true},
    {"IntegerIsFourBytes", SQL_IS_INTEGER, 70000, 8, 4, 70000, true},
    {"USmallintIsTwoBytes", SQL_IS_USMALLINT, 2, 8, 2, 2, true},
    {"SmallintIsTwoBytes", SQL_IS_SMALLINT, 1, 4, 2, 1, true},
    {"SmallintTooSmallHoldsItsLargest", SQL_IS_SMALLINT, 70000, 8, 2, 32767, false},
    {"USmallintTooSmallHoldsItsLargest", SQL_IS_USMALLINT, 70000, 4, 2, 65535, false},
    {"IntegerTooSmallHoldsItsLargest", SQL_IS_INTEGER, 0x80000000u, 8, 4, 0x7FFFFFFF, false},
    {"UIntegerTooSmallHoldsItsLargest", SQL_IS_UINTEGER, 0x100000000ull, 8, 4, 0xFFFFFFFF, false},
    {"UndeclaredTakesTheOwnWidth", 0, 0x100000000ull, 8, 8, 0x100000000ull, true},
    {"UndeclaredFourByteAttribute", 64, 5, 4, 4, 5, true},
    {"PointerLengthIsNoIntegerWidth", SQL_IS_POINTER, 7, 8, 8, 7, true},
};

class TypeHelpersAttrWidth : public testing::TestWithParam<AttrWidthCase> {};

TEST_P(TypeHelpersAttrWidth, WritesOnlyTheDeclaredBytes) {
    const AttrWidthCase& c = GetParam();
    unsigned char out[16];
    // The 0xAB fill marks every byte the call must not touch; the loop below checks all bytes
    // after the written ones.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(c.fits, PutIntegerAttr(out, c.bufLen, c.value, c.ownWidth));
    SQLULEN got = 0;
    // The written bytes are copied into a zeroed SQLULEN, which reads them back as the stored
    // number only where the low-order byte comes first, as on little-endian hosts.
    std::memcpy(&got, out, static_cast<size_t>(c.written));
    EXPECT_EQ(c.stored, got);
    for (size_t i = static_cast<size_t>(c.written); i < sizeof out; ++i) EXPECT_EQ(0xAB, out[i]) << i;
    // True exactly for negative lengths other than SQL_IS_POINTER, which here are the SQL_IS_
    // width codes.
    EXPECT_EQ(c.bufLen < 0 && c.bufLen != SQL_IS_POINTER, AttrWidthDeclared(c.bufLen));
    // A NULL target still gives the same fits answer, so clamping can be detected before anything
    // is written.
    EXPECT_EQ(c.fits, PutIntegerAttr(nullptr, c.bufLen, c.value, c.ownWidth)) << "no buffer, the same answer";
}

INSTANTIATE_TEST_SUITE_P(Widths, TypeHelpersAttrWidth, testing::ValuesIn(kAttrWidths),
                         [](const testing::TestParamInfo<AttrWidthCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Narrow to narrow

constexpr SQLLEN kUnset = -12345;
// lengthOut and pending start at these sentinels, so a row can prove an output was left unwritten,
// as NegativeSourceLengthRefused does for the length.
constexpr StatusCode kNoCode = -77;

struct CharCase {
    const char* name;
    const char* src;
    SQLLEN srcLen;
    SQLLEN delivered;
    // For piecewise reads, a total of 0 reports the source length, and a total above this piece
    // forces a truncation result even when it fits. SQL_NO_TOTAL is passed through as the length.
    SQLLEN total;
    bool terminate;
    // terminate adds a NUL that takes one byte of the buffer. With allowCut false any cut becomes
    // SQL_ERROR with 22003 and no write.
    bool allowCut;
    SQLLEN size;       // -100: NULL target
    int rc;
    StatusCode pending;
    const char* written;  // nullptr: nothing written
    SQLLEN lengthOut;
};

// With a NUL, a size-n buffer holds n-1 bytes: "hello" in 5 gives "hell", rc 1 and 01004, yet the
// full length 5 (or 10 for ten letters) is reported. Without a NUL, 5 bytes hold all of it. Size
// 0, size -1 or a NULL target write nothing but still report the length.
const CharCase kCharCases[] = {
    {"Fits", "hello", 5, 5, 0, true, true, 10, 0, kNoCode, "hello", 5},
    {"ExactWithNul", "hello", 5, 5, 0, true, true, 6, 0, kNoCode, "hello", 5},
    {"CutByOne", "hello", 5, 5, 0, true, true, 5, 1, SC_01004_TRUNCATED, "hell", 5},
    {"TenIntoFive", "abcdefghij", 10, 10, 0, true, true, 5, 1, SC_01004_TRUNCATED, "abcd", 10},
    {"ZeroLengthBuffer", "hello", 5, 5, 0, true, true, 0, 1, SC_01004_TRUNCATED, nullptr, 5},
    {"NullBuffer", "hello", 5, 5, 0, true, true, -100, 1, SC_01004_TRUNCATED, nullptr, 5},
    {"NegativeSizeIsEmptyNotLarge", "hello", 5, 5, 0, true, true, -1, 1, SC_01004_TRUNCATED, nullptr, 5},
    {"OneByteGetsNul", "hello", 5, 5, 0, true, true, 1, 1, SC_01004_TRUNCATED, "", 5},
    {"BytesExactWithoutNul", "hello", 5, 5, 0, false, true, 5, 0, kNoCode, "hello", 5},
    {"BytesCutWithoutNul", "hello", 5, 5, 0, false, true, 3, 1, SC_01004_TRUNCATED, "hel", 5},
    {"WholeCopyTooSmallFails", "hello", 5, 5, 0, true, false, 5, SQL_ERROR, SC_22003_OUT_OF_RANGE, nullptr, 5},
    {"WholeCopyIntoEmptyFails", "hello", 5, 5, 0, true, false, 0, SQL_ERROR, SC_22003_OUT_OF_RANGE, nullptr, 5},
    {"WholeCopyFits", "hello", 5, 5, 0, true, false, 6, 0, kNoCode, "hello", 5},
    {"TotalReportedAndMoreToCome", "hello", 5, 5, 12, true, true, 10, 1, SC_01004_TRUNCATED, "hello", 12},
    {"LastPieceOfKnownTotal", "lo", 2, 12, 12, true, true, 10, 0, kNoCode, "lo", 12},
    {"NoTotalReported", "hello", 5, 5, SQL_NO_TOTAL, true, true, 10, 0, kNoCode, "hello", SQL_NO_TOTAL},
    {"EmptySource", "", 0, 0, 0, true, true, 4, 0, kNoCode, "", 0},
    {"NegativeSourceLengthRefused", "hello", -3, 0, 0, true, true, 10, SQL_ERROR, SC_S1009_INVALID_ARG, nullptr,
     kUnset},
};

class TypeHelpersCopyChar : public testing::TestWithParam<CharCase> {};

TEST_P(TypeHelpersCopyChar, CopiesAndReports) {
    const CharCase& c = GetParam();
    std::vector<char> buf(64, '#');
    // -100 means a NULL target; the size then becomes 10, so only the NULL pointer prevents
    // writing.
    char* target = c.size == -100 ? nullptr : buf.data();
    const SQLLEN size = c.size == -100 ? 10 : c.size;
    SQLLEN lengthOut = kUnset;
    StatusCode pending = kNoCode;
    EXPECT_EQ(CopyCharTrunc(c.src, c.srcLen, c.delivered, c.total, c.terminate, c.allowCut, target, size,
                            &lengthOut, &pending),
              c.rc);
    EXPECT_EQ(pending, c.pending);
    EXPECT_EQ(lengthOut, c.lengthOut);
    if (c.written == nullptr) {
        EXPECT_EQ(buf[0], '#');
    } else {
        const size_t n = strlen(c.written);
        EXPECT_EQ(std::string(buf.data(), n), c.written);
        // After the text, the next byte must be the NUL when terminate is set and still '#'
        // otherwise.
        EXPECT_EQ(buf[n], c.terminate ? '\0' : '#');
    }
    // Nothing at or beyond the given size may change; a negative size counts as 0, so then the
    // whole buffer is checked.
    const size_t limit = size > 0 ? static_cast<size_t>(size) : 0;
    for (size_t i = limit; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "wrote past the buffer at " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, TypeHelpersCopyChar, testing::ValuesIn(kCharCases),
                         [](const testing::TestParamInfo<CharCase>& i) { return std::string(i.param.name); });

// Reads "abcdefghij" through a 4-byte buffer piece by piece. Each call sees the rest of the value
// and copies 3 letters plus a NUL, and the optional used output (3 each time) advances offset. The
// pieces are abc, def, ghi, then j with rc 0.
TEST(TypeHelpersCopyCharPieces, ConsumedLetsTheNextPieceContinue) {
    const char* value = "abcdefghij";
    std::string got;
    SQLLEN offset = 0;
    // Starting at 1 enters the loop, which ends on the first call that returns 0, the last piece.
    int rc = 1;
    while (rc == 1) {
        char buf[4];
        SQLLEN len = 0, used = 0;
        StatusCode pending = 0;
        rc = CopyCharTrunc(value + offset, 10 - offset, 10 - offset, 10 - offset, true, true, buf, sizeof(buf),
                           &len, &pending, &used);
        // The reported length is always what remains, 10 minus the offset.
        EXPECT_EQ(len, 10 - offset);
        got += buf;
        offset += used;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, value);
}

// ---------------------------------------------------------------------------
// UTF-16 to UTF-8 (the narrow side is UTF-8)

const SQLWCHAR kWide[] = {u'A', 0x00E9, 0x20AC, 0};            // 1 + 2 + 3 UTF-8 bytes
// The second and third units form one surrogate pair and must be copied or dropped together.
const SQLWCHAR kWideEmoji[] = {u'A', 0xD83D, 0xDE00, 0};       // 1 + 4 UTF-8 bytes

struct WideToCharCase {
    const char* name;
    const SQLWCHAR* src;
    SQLLEN srcLen;
    SQLLEN total;
    bool allowCut;
    SQLLEN size;
    int rc;
    const char* written;  // nullptr: nothing written
    SQLLEN lengthOut;
    // Counts source UTF-16 units, not bytes, so a caller can resume after the last whole
    // character.
    SQLLEN consumed;
};

// Sizes include the NUL. Fits needs 6 bytes plus 1. Size 6 leaves 5 bytes, room for A and the
// 2-byte character but not the 3-byte one, so 2 units are consumed. Size 3 leaves 2 bytes, so only
// A fits. The emoji needs 1 + 4 bytes, so size 5 stops after A. When total exceeds the piece, the
// whole value's byte length is unknown and SQL_NO_TOTAL is reported.
const WideToCharCase kWideToChar[] = {
    {"Fits", kWide, 3, 0, true, 7, 0, "A\xC3\xA9\xE2\x82\xAC", 6, 3},
    {"CutByOneDropsWholeCharacter", kWide, 3, 0, true, 6, 1, "A\xC3\xA9", 6, 2},
    {"CutInsideTwoByteCharacter", kWide, 3, 0, true, 3, 1, "A", 6, 1},
    {"ZeroLengthBuffer", kWide, 3, 0, true, 0, 1, nullptr, 6, 0},
    {"SurrogatePairNotSplit", kWideEmoji, 3, 0, true, 5, 1, "A", 5, 1},
    {"SurrogatePairWhole", kWideEmoji, 3, 0, true, 6, 0, "A\xF0\x9F\x98\x80", 5, 3},
    {"WholeCopyTooSmallFails", kWide, 3, 0, false, 6, SQL_ERROR, nullptr, 6, 0},
    {"PieceOfLongerValueHasNoTotal", kWide, 3, 10, true, 20, 1, "A\xC3\xA9\xE2\x82\xAC", SQL_NO_TOTAL, 3},
    {"TotalEqualToPieceIsExact", kWide, 3, 3, true, 20, 0, "A\xC3\xA9\xE2\x82\xAC", 6, 3},
};

class TypeHelpersWideToChar : public testing::TestWithParam<WideToCharCase> {};

TEST_P(TypeHelpersWideToChar, ConvertsWholeCharacters) {
    const WideToCharCase& c = GetParam();
    std::vector<char> buf(32, '#');
    SQLLEN lengthOut = kUnset, consumed = kUnset;
    StatusCode pending = kNoCode;
    // The same srcLen is passed as source length and as delivered, so each row is one complete
    // piece unless total says otherwise.
    EXPECT_EQ(CopyWideToChar(c.src, c.srcLen, c.srcLen, c.total, true, c.allowCut, buf.data(), c.size, &lengthOut,
                             &pending, &consumed),
              c.rc);
    EXPECT_EQ(lengthOut, c.lengthOut);
    EXPECT_EQ(consumed, c.consumed);
    // The expected pending state follows rc: 01004 for a cut, none for success, and 22003 for the
    // refused whole copy.
    EXPECT_EQ(pending, c.rc == 1 ? SC_01004_TRUNCATED : c.rc == 0 ? kNoCode : SC_22003_OUT_OF_RANGE);
    if (c.written == nullptr)
        EXPECT_EQ(buf[0], '#');
    else
        EXPECT_STREQ(buf.data(), c.written);
    for (size_t i = static_cast<size_t>(c.size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, TypeHelpersWideToChar, testing::ValuesIn(kWideToChar),
                         [](const testing::TestParamInfo<WideToCharCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16

struct CharToWideCase {
    const char* name;
    const char* src;
    SQLLEN size;  // bytes
    int rc;
    std::u16string written;  // "#" : nothing written
    // lengthOut is the UTF-16 result in bytes; consumed counts source UTF-8 bytes.
    SQLLEN lengthOut;
    SQLLEN consumed;
};

const char kNarrow[] = "A\xC3\xA9\xE2\x82\xAC";      // A, U+00E9, U+20AC: 3 units
const char kNarrowEmoji[] = "\xF0\x9F\x98\x80";       // U+1F600: 2 units

// Byte sizes are used in whole 2-byte units, one kept for the NUL. 7 or 6 bytes give 3 units, so A
// and U+00E9 fit and 3 source bytes are consumed. 2 bytes hold only the NUL, and 1 or 0 bytes hold
// nothing. 4 bytes leave one unit, too few for the 2-unit pair.
const CharToWideCase kCharToWide[] = {
    {"Fits", kNarrow, 8, 0, u"A\u00E9\u20AC", 6, 6},
    {"CutByOneUnit", kNarrow, 7, 1, u"A\u00E9", 6, 3},
    {"CutToWholeUnits", kNarrow, 6, 1, u"A\u00E9", 6, 3},
    {"OneByteCannotHoldNul", kNarrow, 1, 1, u"#", 6, 0},
    {"OnlyNulFits", kNarrow, 2, 1, u"", 6, 0},
    {"ZeroLengthBuffer", kNarrow, 0, 1, u"#", 6, 0},
    {"SurrogatePairNotSplit", kNarrowEmoji, 4, 1, u"", 4, 0},
    {"SurrogatePairWhole", kNarrowEmoji, 6, 0, u"\U0001F600", 4, 4},
};

class TypeHelpersCharToWide : public testing::TestWithParam<CharToWideCase> {};

TEST_P(TypeHelpersCharToWide, ConvertsWholeCharacters) {
    const CharToWideCase& c = GetParam();
    // 0x2323 puts 0x23 in every byte, so the byte check below can start at an odd size such as 7.
    std::vector<SQLWCHAR> buf(16, 0x2323);
    SQLLEN lengthOut = kUnset, consumed = kUnset;
    StatusCode pending = kNoCode;
    const SQLLEN len = static_cast<SQLLEN>(strlen(c.src));
    EXPECT_EQ(CopyCharToWide(c.src, len, len, 0, true, true, buf.data(), c.size, &lengthOut, &pending, &consumed),
              c.rc);
    EXPECT_EQ(lengthOut, c.lengthOut);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(pending, c.rc == 1 ? SC_01004_TRUNCATED : kNoCode);
    // u"#" marks rows that write nothing; otherwise the units and the NUL after them are compared.
    if (c.written == u"#") {
        EXPECT_EQ(buf[0], 0x2323);
    } else {
        for (size_t i = 0; i < c.written.size(); ++i) EXPECT_EQ(buf[i], c.written[i]) << i;
        EXPECT_EQ(buf[c.written.size()], 0);
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buf.data());
    for (size_t i = static_cast<size_t>(c.size); i < buf.size() * 2; ++i) ASSERT_EQ(bytes[i], 0x23) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, TypeHelpersCharToWide, testing::ValuesIn(kCharToWide),
                         [](const testing::TestParamInfo<CharToWideCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// UTF-16 to UTF-16 (lengths in bytes)

struct WideCase {
    const char* name;
    const SQLWCHAR* src;
    // In bytes; an odd count leaves a trailing half unit that is ignored.
    SQLLEN srcBytes;
    SQLLEN size;
    int rc;
    size_t units;   // units written before the NUL; SIZE_MAX: nothing written
    SQLLEN consumed;
};

// Sizes are in bytes. 8 holds 3 units plus the NUL; 7 or 6 hold 2 units plus the NUL and consume 4
// bytes; 1 or 0 hold nothing. With 6 bytes the emoji row keeps only A rather than split the pair.
// With room for just one unit and a pair at the start, the high surrogate is copied alone and 2
// bytes are consumed, so piecewise reading still advances.
const WideCase kWideCases[] = {
    {"Fits", kWide, 6, 8, 0, 3, 6},
    {"ExactWithNul", kWide, 6, 8, 0, 3, 6},
    {"CutByOneByte", kWide, 6, 7, 1, 2, 4},
    {"CutByOneUnit", kWide, 6, 6, 1, 2, 4},
    {"OneByteCannotHoldNul", kWide, 6, 1, 1, SIZE_MAX, 0},
    {"ZeroLengthBuffer", kWide, 6, 0, 1, SIZE_MAX, 0},
    {"SurrogatePairNotSplit", kWideEmoji, 6, 6, 1, 1, 2},
    {"OneUnitBufferSplitsThePairSoEachPieceMovesOn", kWideEmoji + 1, 4, 4, 1, 1, 2},
    {"OddByteIgnored", kWide, 5, 8, 0, 2, 4},
};

class TypeHelpersCopyWide : public testing::TestWithParam<WideCase> {};

TEST_P(TypeHelpersCopyWide, CopiesWholeUnits) {
    const WideCase& c = GetParam();
    std::vector<SQLWCHAR> buf(16, 0x2323);
    SQLLEN lengthOut = kUnset, consumed = kUnset;
    StatusCode pending = kNoCode;
    EXPECT_EQ(CopyWideTrunc(c.src, c.srcBytes, c.srcBytes, 0, true, true, buf.data(), c.size, &lengthOut, &pending,
                            &consumed),
              c.rc);
    // Always the full source byte count, even when it is odd.
    EXPECT_EQ(lengthOut, c.srcBytes);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(pending, c.rc == 1 ? SC_01004_TRUNCATED : kNoCode);
    if (c.units == SIZE_MAX) {
        EXPECT_EQ(buf[0], 0x2323);
    } else {
        for (size_t i = 0; i < c.units; ++i) EXPECT_EQ(buf[i], c.src[i]) << i;
        EXPECT_EQ(buf[c.units], 0);
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buf.data());
    for (size_t i = static_cast<size_t>(c.size); i < buf.size() * 2; ++i) ASSERT_EQ(bytes[i], 0x23) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, TypeHelpersCopyWide, testing::ValuesIn(kWideCases),
                         [](const testing::TestParamInfo<WideCase>& i) { return std::string(i.param.name); });

TEST(TypeHelpersCopyWideErrors, WholeCopyTooSmallFailsWithoutWriting) {
    SQLWCHAR buf[4] = {0x2323, 0x2323, 0x2323, 0x2323};
    StatusCode pending = kNoCode;
    // Without allowCut, 6 bytes cannot take 3 units plus the NUL, so the call fails with 22003 and
    // leaves the target as it was; a NULL length pointer is accepted.
    EXPECT_EQ(CopyWideTrunc(kWide, 6, 6, 0, true, false, buf, 6, nullptr, &pending), SQL_ERROR);
    EXPECT_EQ(pending, SC_22003_OUT_OF_RANGE);
    EXPECT_EQ(buf[0], 0x2323);
}

TEST(TypeHelpersCopyWideErrors, NullSourceWithLengthRefused) {
    SQLWCHAR buf[4];
    StatusCode pending = kNoCode;
    // A NULL source with a nonzero length is refused with S1009 here, and the other two converting
    // copies also return SQL_ERROR.
    EXPECT_EQ(CopyWideTrunc(nullptr, 4, 4, 0, true, true, buf, 8, nullptr, &pending), SQL_ERROR);
    EXPECT_EQ(pending, SC_S1009_INVALID_ARG);
    EXPECT_EQ(CopyCharToWide(nullptr, 4, 4, 0, true, true, buf, 8, nullptr, &pending), SQL_ERROR);
    EXPECT_EQ(CopyWideToChar(nullptr, 4, 4, 0, true, true, reinterpret_cast<char*>(buf), 8, nullptr, &pending),
              SQL_ERROR);
}

// ---------------------------------------------------------------------------
// TypeHelpersHex

TEST(TypeHelpersHex, DigitValues) {
    const struct {
        char c;
        int v;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', 0}, {'x', 0}, {' ', 0}};
    for (const auto& c : cases) EXPECT_EQ(HexDigitValue(c.c), c.v) << c.c;
}

TEST(TypeHelpersHex, PairsToBytes) {
    unsigned char out[4] = {0x55, 0x55, 0x55, 0x55};
    // Two hex characters of either case make one byte, and bytes past the returned count are left
    // alone, so out[2] keeps 0x55.
    EXPECT_EQ(HexToBinary(out, "0aFF", 4), 2u);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x55);
    // A pair that is not hex stops the conversion: "zz" never becomes 0x00.
    EXPECT_EQ(HexToBinary(out, "xy", 2), 0u);
    EXPECT_EQ(out[0], 0x0A);
    // "01" is converted into out[0], then "z2" stops the conversion, so out[1] keeps 0xFF.
    EXPECT_EQ(HexToBinary(out, "01z2", 4), 1u);
    // The blank makes the pair invalid even though HexDigitValue gives it 0, so validity is
    // checked apart from the digit value.
    EXPECT_EQ(HexToBinary(out, "0 ", 2), 0u);
    EXPECT_EQ(HexToBinary(out, "abc", 3), 1u);  // odd last character ignored
    EXPECT_EQ(out[0], 0xAB);
    // out[1] still holds 0xFF from the first call, because no later call got past one byte.
    EXPECT_EQ(out[1], 0xFF);
}

}  // namespace
