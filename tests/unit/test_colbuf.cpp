// Row buffers: the width rule, column and set allocation, column descriptions.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/colbuf.h"

namespace {

// ---- Width rule --------------------------------------------------------------

struct WidthCase {
    // name becomes the generated test name, so it must be a valid identifier.
    const char* name;
    uint32_t kind;
    int64_t size;
    int32_t width;
};

class ColBufWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ColBufWidth, FollowsTheRuleOfItsKind)
{
    const WidthCase& c = GetParam();
    // ValueKindWidth answers the bytes that one cell of this kind needs for the given size, or
    // VK_WIDTH_REFUSED.
    EXPECT_EQ(ValueKindWidth(c.kind, c.size), c.width);
}

// Worked widths: Varchar2 of 11 is 13, rounded to 14; Varchar4 of 10 is 14, rounded to 16;
// Varbinary4 of 13 is 17, rounded to 20; WcharNts of 10 is (10 + 1) * 2 = 22; Wvarchar4 of 11 is
// 22 + 4 = 26, rounded to 28. Refusals: CharNts of INT32_MAX needs one byte more than int32 holds,
// Varchar4 of INT32_MAX - 3 needs INT32_MAX + 1, and Wchar of 2^30 needs 2^31.
INSTANTIATE_TEST_SUITE_P(
    ColBufCases, ColBufWidth,
    ::testing::Values(
        WidthCase{"NoValueIsOneByte", VK_NONE, 30, 1},
        WidthCase{"CharIsTheSize", VK_CHAR, 7, 7},
        WidthCase{"BitIsOneByte", VK_BIT, 99, 1},
        WidthCase{"ShortIsTwoBytes", VK_SHORT, 99, 2},
        WidthCase{"DoubleIsEightBytes", VK_DOUBLE, 0, 8},
        WidthCase{"DateIsSixBytes", VK_DATE, 50, 6},
        WidthCase{"TimeIsSixBytes", VK_TIME, 50, 6},
        WidthCase{"TimestampIsSixteenWhateverTheSize", VK_TIMESTAMP, 3, 16},
        WidthCase{"TimestampIgnoresANegativeSize", VK_TIMESTAMP, -5, 16},
        WidthCase{"BinaryIsTheSize", VK_BINARY, 9, 9},
        WidthCase{"VarcharPtrHoldsLengthAndPointer", VK_VARCHAR_PTR, 100000, 16},
        WidthCase{"VarbinaryPtrHoldsLengthAndPointer", VK_VARBINARY_PTR, 0, 16},
        WidthCase{"WvarcharPtrHoldsCountAndPointer", VK_WVARCHAR_PTR, 7, 16},
        WidthCase{"CharNtsAddsTheNul", VK_CHAR_NTS, 10, 11},
        WidthCase{"Varchar1AddsItsLengthByte", VK_VARCHAR1, 10, 11},
        WidthCase{"Varchar2Of10Is12", VK_VARCHAR2, 10, 12},
        WidthCase{"Varchar2Of11RoundsUpTo14", VK_VARCHAR2, 11, 14},
        WidthCase{"Varchar4Of10Is16", VK_VARCHAR4, 10, 16},
        WidthCase{"Varchar4Of0IsItsPrefix", VK_VARCHAR4, 0, 4},
        WidthCase{"Varbinary1AddsItsLengthByte", VK_VARBINARY1, 3, 4},
        WidthCase{"Varbinary2Of5Is8", VK_VARBINARY2, 5, 8},
        WidthCase{"Varbinary4Of13Is20", VK_VARBINARY4, 13, 20},
        WidthCase{"WcharIsTwoBytesPerUnit", VK_WCHAR, 5, 10},
        WidthCase{"WcharNtsOf10Is22", VK_WCHAR_NTS, 10, 22},
        WidthCase{"Wvarchar4Of10Is24", VK_WVARCHAR4, 10, 24},
        WidthCase{"Wvarchar4Of11Is28", VK_WVARCHAR4, 11, 28},
        WidthCase{"UnknownCodeTakesTheSize", 40, 9, 9},
        WidthCase{"LargestCharFits", VK_CHAR, INT32_MAX, INT32_MAX},
        WidthCase{"NegativeSizeRefused", VK_VARCHAR4, -1, VK_WIDTH_REFUSED},
        WidthCase{"NegativeSizeOfUnknownCodeRefused", 40, -1, VK_WIDTH_REFUSED},
        WidthCase{"CharNtsPastTheWidthRangeRefused", VK_CHAR_NTS, INT32_MAX, VK_WIDTH_REFUSED},
        WidthCase{"Varchar4PastTheWidthRangeRefused", VK_VARCHAR4, INT32_MAX - 3, VK_WIDTH_REFUSED},
        WidthCase{"WcharOfTwoToThe30Refused", VK_WCHAR, int64_t{1} << 30, VK_WIDTH_REFUSED},
        WidthCase{"Wvarchar4OfHugeSizeRefused", VK_WVARCHAR4, INT64_MAX, VK_WIDTH_REFUSED},
        WidthCase{"UnknownCodePastInt32Refused", 40, int64_t{INT32_MAX} + 1, VK_WIDTH_REFUSED}),
    [](const ::testing::TestParamInfo<WidthCase>& i) { return std::string(i.param.name); });

TEST(ColBufKinds, TableCoversEveryCodeAndNothingElse)
{
    // Every code below VK_COUNT has an entry, and any code from VK_COUNT up answers null.
    for (uint32_t k = 0; k < VK_COUNT; ++k) EXPECT_NE(ValueKindInfoOf(k), nullptr) << k;
    EXPECT_EQ(ValueKindInfoOf(VK_COUNT), nullptr);
    EXPECT_EQ(ValueKindInfoOf(UINT32_MAX), nullptr);
    EXPECT_EQ(ValueKindInfoOf(VK_WVARCHAR_PTR)->unitBytes, 2);
    EXPECT_EQ(ValueKindInfoOf(VK_CHAR)->widenTo, VK_VARCHAR4);
}

// ---- Columns -----------------------------------------------------------------

TEST(ColBufAlloc, ThreeRowsOfWidthEightAreZeroedWithNullIndicators)
{
    // The fields are kind, width, data and indicators. Three rows of width 8 take 24 bytes, and
    // the check covers one byte beyond them; every indicator starts as COLBUF_IND_NULL.
    ColBuf col{VK_DOUBLE, 8, nullptr, nullptr};
    ASSERT_EQ(ColBufAlloc(&col, 3), ST_OK);
    ASSERT_NE(col.data, nullptr);
    ASSERT_NE(col.indicators, nullptr);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(col.data[i], 0) << i;   // 3 x 8 + 1 bytes
    for (int r = 0; r < 3; ++r) EXPECT_EQ(col.indicators[r], COLBUF_IND_NULL);
    // Freeing nulls both buffers but keeps the kind and the width, so the column can be allocated
    // again.
    ColBufFree(&col, 3);
    EXPECT_EQ(col.data, nullptr);
    EXPECT_EQ(col.indicators, nullptr);
    EXPECT_EQ(col.kind, VK_DOUBLE);
    EXPECT_EQ(col.width, 8);
}

TEST(ColBufAlloc, ZeroRowsLeaveNoBuffers)
{
    ColBuf col{VK_LONG, 4, nullptr, nullptr};
    EXPECT_EQ(ColBufAlloc(&col, 0), ST_OK);
    EXPECT_EQ(col.data, nullptr);
    EXPECT_EQ(col.indicators, nullptr);
}

struct BadAlloc {
    const char* name;
    uint32_t kind;
    int32_t width;
    int32_t rows;
};

class ColBufAllocRefused : public ::testing::TestWithParam<BadAlloc> {};

TEST_P(ColBufAllocRefused, AnswersGeneralErrorAndKeepsTheColumn)
{
    const BadAlloc& c = GetParam();
    // Each refused case answers ST_GENERAL_ERROR and leaves both buffers null.
    ColBuf col{c.kind, c.width, nullptr, nullptr};
    EXPECT_EQ(ColBufAlloc(&col, c.rows), ST_GENERAL_ERROR);
    EXPECT_EQ(col.data, nullptr);
    EXPECT_EQ(col.indicators, nullptr);
}

// Cases: negative rows or width; a Varchar4 cell narrower than its 4-byte prefix; a pointer cell
// narrower than 16 bytes; a double narrower than 8.
INSTANTIATE_TEST_SUITE_P(
    ColBufCases, ColBufAllocRefused,
    ::testing::Values(BadAlloc{"NegativeRows", VK_LONG, 4, -1},
                      BadAlloc{"NegativeWidth", VK_CHAR, -3, 2},
                      BadAlloc{"PrefixWiderThanTheCell", VK_VARCHAR4, 2, 2},
                      BadAlloc{"LongCellNarrowerThanSixteen", VK_VARCHAR_PTR, 8, 2},
                      BadAlloc{"DoubleNarrowerThanEight", VK_DOUBLE, 4, 1}),
    [](const ::testing::TestParamInfo<BadAlloc>& i) { return std::string(i.param.name); });

TEST(ColBufAlloc, FreeReleasesEveryOwnedLongValue)
{
    ColBuf col{VK_VARCHAR_PTR, 16, nullptr, nullptr};
    ASSERT_EQ(ColBufAlloc(&col, 3), ST_OK);
    // Rows 0 and 2 get malloc'd values and a non-null indicator; row 1 stays null with no value.
    for (int r = 0; r < 3; r += 2) {
        void* p = std::malloc(5);
        std::memcpy(p, "hello", 5);
        // ColBufPutLong stores the length and the pointer in the cell, and the column takes
        // ownership of the pointer.
        ColBufPutLong(ColBufCell(&col, r), 5, p);
        col.indicators[r] = 0;
    }
    ColBufFree(&col, 3);   // the leak checker proves each buffer was freed, once
    EXPECT_EQ(col.data, nullptr);
    EXPECT_EQ(col.indicators, nullptr);
    ColBufFree(&col, 3);   // a freed column, and no column, free nothing again
    ColBufFree(nullptr, 5);
}

TEST(ColBufAlloc, ColBufsAllocGivesAtLeastOneZeroedEntry)
{
    // Even a count of zero answers one zeroed entry, which is released with free.
    ColBuf* cols = ColBufsAlloc(0);
    ASSERT_NE(cols, nullptr);
    EXPECT_EQ(cols[0].data, nullptr);
    EXPECT_EQ(cols[0].width, 0);
    std::free(cols);
}

// ---- Sets --------------------------------------------------------------------

TEST(ColBufSetBasics, InitGivesZeroedColumnsAndCounts)
{
    ColBufSet set{};
    // The column array is sized to the capacity, while the column and row counts start at zero.
    ASSERT_EQ(ColBufSetInit(&set, 3), ST_OK);
    EXPECT_EQ(set.colCapacity, 3);
    EXPECT_EQ(set.colCount, 0);
    EXPECT_EQ(set.rowCapacity, 0);
    EXPECT_EQ(set.rowCount, 0);
    ASSERT_NE(set.cols, nullptr);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(set.cols[c].data, nullptr);
    ColBufSetFree(&set);
    EXPECT_EQ(set.cols, nullptr);
    EXPECT_EQ(set.colCapacity, 0);
}

TEST(ColBufSetBasics, InitOfZeroColumnsHasNoArray)
{
    ColBufSet set{};
    ASSERT_EQ(ColBufSetInit(&set, 0), ST_OK);
    EXPECT_EQ(set.cols, nullptr);
    ColBufSetFree(&set);
}

TEST(ColBufSetBasics, InitRefusesMoreColumnsThanSixteenBitsCount)
{
    ColBufSet set{};
    // 65536 is one more than a 16-bit count can hold; a null set is refused as well.
    EXPECT_EQ(ColBufSetInit(&set, 65536), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetInit(nullptr, 1), ST_GENERAL_ERROR);
}

TEST(ColBufSetBasics, AllocSizesEveryUsedColumnAndSetsTheCapacity)
{
    ColBufSet set{};
    ASSERT_EQ(ColBufSetInit(&set, 3), ST_OK);
    // Only the first colCount entries are used, so the third entry gets no buffers.
    set.colCount = 2;
    set.cols[0] = ColBuf{VK_LONG, 4, nullptr, nullptr};
    set.cols[1] = ColBuf{VK_VARCHAR_PTR, 16, nullptr, nullptr};
    ASSERT_EQ(ColBufSetAlloc(&set, 4), ST_OK);
    EXPECT_EQ(set.rowCapacity, 4);
    EXPECT_EQ(set.rowCount, 0);
    EXPECT_NE(set.cols[0].data, nullptr);
    EXPECT_NE(set.cols[1].indicators, nullptr);
    EXPECT_EQ(set.cols[2].data, nullptr);   // unused entry
    ColBufSetFree(&set);
}

TEST(ColBufSetBasics, AllocWithMoreColumnsThanCapacityAllocatesNothing)
{
    ColBufSet set{};
    ASSERT_EQ(ColBufSetInit(&set, 1), ST_OK);
    set.cols[0] = ColBuf{VK_LONG, 4, nullptr, nullptr};
    // A column count above the capacity is refused before any column is allocated.
    set.colCount = 2;
    EXPECT_EQ(ColBufSetAlloc(&set, 3), ST_GENERAL_ERROR);
    EXPECT_EQ(set.cols[0].data, nullptr);
    EXPECT_EQ(set.rowCapacity, 0);
    // colCount is brought back within the array before the set is freed.
    set.colCount = 1;
    ColBufSetFree(&set);
}

TEST(ColBufSetBasics, AllocOfZeroRowsLeavesColumnsWithoutBuffers)
{
    ColBufSet set{};
    ASSERT_EQ(ColBufSetInit(&set, 2), ST_OK);
    set.colCount = 2;
    set.cols[0] = ColBuf{VK_LONG, 4, nullptr, nullptr};
    set.cols[1] = ColBuf{VK_CHAR, 3, nullptr, nullptr};
    ASSERT_EQ(ColBufSetAlloc(&set, 0), ST_OK);
    EXPECT_EQ(set.rowCapacity, 0);
    EXPECT_EQ(set.cols[0].data, nullptr);
    EXPECT_EQ(set.cols[1].indicators, nullptr);
    ColBufSetFree(&set);
}

TEST(ColBufSetBasics, AllocRefusesColumnsThatAlreadyHoldBuffers)
{
    ColBufSet set{};
    ASSERT_EQ(ColBufSetInit(&set, 1), ST_OK);
    set.colCount = 1;
    set.cols[0] = ColBuf{VK_LONG, 4, nullptr, nullptr};
    ASSERT_EQ(ColBufSetAlloc(&set, 2), ST_OK);
    uint8_t* before = set.cols[0].data;
    // The column already holds buffers, so a second allocation is refused and leaves the data
    // pointer and the row capacity as they were.
    EXPECT_EQ(ColBufSetAlloc(&set, 5), ST_GENERAL_ERROR);   // would lose the first buffers
    EXPECT_EQ(set.cols[0].data, before);
    EXPECT_EQ(set.rowCapacity, 2);
    ColBufSetFree(&set);
}

TEST(ColBufSetBasics, AllocFailingOnALaterColumnFreesTheEarlierOnes)
{
    ColBufSet set{};
    ASSERT_EQ(ColBufSetInit(&set, 2), ST_OK);
    set.colCount = 2;
    set.cols[0] = ColBuf{VK_LONG, 4, nullptr, nullptr};
    // A width of 1 cannot hold the 4-byte prefix, so the second column fails, and the buffers
    // already made for the first column are released.
    set.cols[1] = ColBuf{VK_VARCHAR4, 1, nullptr, nullptr};   // narrower than its prefix
    EXPECT_EQ(ColBufSetAlloc(&set, 3), ST_GENERAL_ERROR);
    EXPECT_EQ(set.cols[0].data, nullptr);
    EXPECT_EQ(set.rowCapacity, 0);
    ColBufSetFree(&set);
}

TEST(ColBufSetBasics, FreeReleasesLongValuesOverTheRowCapacityOnce)
{
    ColBufSet set{};
    ASSERT_EQ(ColBufSetInit(&set, 1), ST_OK);
    set.colCount = 1;
    set.cols[0] = ColBuf{VK_VARCHAR_PTR, 16, nullptr, nullptr};
    ASSERT_EQ(ColBufSetAlloc(&set, 4), ST_OK);
    // Three of the four rows get owned values, and rowCount is set to match.
    for (int r = 0; r < 3; ++r) {
        ColBufPutLong(ColBufCell(&set.cols[0], r), 2, std::malloc(2));
        set.cols[0].indicators[r] = 0;
    }
    set.rowCount = 3;
    // Freeing releases the owned values, the buffers and the column array and zeroes every count;
    // a second free, or a null set, does nothing.
    ColBufSetFree(&set);
    EXPECT_EQ(set.rowCapacity, 0);
    EXPECT_EQ(set.rowCount, 0);
    EXPECT_EQ(set.colCount, 0);
    ColBufSetFree(&set);   // a freed set frees nothing again
    ColBufSetFree(nullptr);
}

// ---- Column descriptions -----------------------------------------------------

TEST(ColBufDescs, AllocOfZeroGivesOneZeroedDescription)
{
    // Even a count of zero answers one zeroed description, with an empty inline name and a null
    // label.
    ColDesc* d = ColDescsAlloc(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[0].name[0], '\0');
    EXPECT_EQ(d[0].label, nullptr);
    EXPECT_EQ(d[0].valueKind, 0);
    ColDescsFree(d, 0);
}

TEST(ColBufDescs, FreeReleasesTheFourOwnedTexts)
{
    ColDesc* d = ColDescsAlloc(2);
    ASSERT_NE(d, nullptr);
    // The catalog, schema, base table and label texts belong to the description, and ColDescsFree
    // releases them; name is an inline array.
    d[0].catalogName = strdup("cat");
    d[0].schemaName = strdup("sch");
    d[0].baseTableName = strdup("tab");
    d[0].label = strdup("lbl");
    d[1].label = strdup("only the label");
    // The copied text is 40 characters, which together with its NUL fills the 41-byte name.
    std::strcpy(d[1].name, "a name of forty bytes at most...........");
    ColDescsFree(d, 2);   // the leak checker sees every text go
    ColDescsFree(nullptr, 3);
}

TEST(ColBufDescs, NameHoldsFortyBytesAndItsNul)
{
    EXPECT_EQ(sizeof(ColDesc::name), COLDESC_NAME_MAX + 1);
    EXPECT_EQ(COLDESC_NAME_MAX, 40u);
}

ColDesc Desc(int32_t kind, int32_t octets)
{
    ColDesc d{};
    d.valueKind = kind;
    d.octetLength = octets;
    return d;
}

TEST(ColBufDescs, FromDescsSizesEachColumnByItsKindAndOctetLength)
{
    const ColDesc descs[] = {Desc(VK_CHAR_NTS, 255), Desc(VK_LONG, 4), Desc(VK_VARCHAR_PTR, 0),
                             Desc(VK_WCHAR_NTS, 11), Desc(VK_VARBINARY4, 14)};
    ColBufSet set{};
    // The arguments are the descriptions, their count, the row count and the set. The widths are
    // 255 + 1 = 256; 4; 16 for a pointer cell even with size 0; (11 + 1) * 2 = 24; and 14 + 4 =
    // 18, rounded to 20.
    ASSERT_EQ(ColBufSetFromDescs(descs, 5, 7, &set), ST_OK);
    EXPECT_EQ(set.colCapacity, 5);
    EXPECT_EQ(set.colCount, 5);
    EXPECT_EQ(set.rowCapacity, 7);
    EXPECT_EQ(set.rowCount, 0);
    const int32_t widths[] = {256, 4, 16, 24, 20};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(set.cols[c].kind, static_cast<uint32_t>(descs[c].valueKind));
        EXPECT_EQ(set.cols[c].width, widths[c]) << c;
        ASSERT_NE(set.cols[c].data, nullptr);
        // Every column is allocated for all 7 rows, so the last row's indicator also starts as
        // null.
        EXPECT_EQ(set.cols[c].indicators[6], COLBUF_IND_NULL);
    }
    ColBufSetFree(&set);
}

struct BadDescs {
    const char* name;
    int32_t kind;
    int32_t octets;
    int32_t rows;
    StatusCode expected;
};

class ColBufDescsRefused : public ::testing::TestWithParam<BadDescs> {};

TEST_P(ColBufDescsRefused, BeforeAnythingIsAllocated)
{
    const BadDescs& c = GetParam();
    // The first description is valid and the second is bad, which shows that nothing is allocated
    // for the first column when the second is refused.
    const ColDesc descs[] = {Desc(VK_LONG, 4), Desc(c.kind, c.octets)};
    ColBufSet set{};
    EXPECT_EQ(ColBufSetFromDescs(descs, 2, c.rows, &set), c.expected);
    EXPECT_EQ(set.cols, nullptr);
    EXPECT_EQ(set.colCount, 0);
    EXPECT_EQ(set.rowCapacity, 0);
}

// A width that would not fit in int32 answers ST_NO_MEMORY, while a negative octet length or row
// count answers ST_GENERAL_ERROR.
INSTANTIATE_TEST_SUITE_P(
    ColBufCases, ColBufDescsRefused,
    ::testing::Values(
        BadDescs{"HugeWideTextWouldWrapItsWidth", VK_WCHAR_NTS, 1 << 30, 1, ST_NO_MEMORY},
        BadDescs{"LargestCharNtsWouldWrapItsWidth", VK_CHAR_NTS, INT32_MAX, 1, ST_NO_MEMORY},
        BadDescs{"NegativeOctetLength", VK_CHAR_NTS, -2, 1, ST_GENERAL_ERROR},
        BadDescs{"NegativeRowCount", VK_CHAR_NTS, 10, -1, ST_GENERAL_ERROR}),
    [](const ::testing::TestParamInfo<BadDescs>& i) { return std::string(i.param.name); });

TEST(ColBufDescs, FromNoDescsGivesAnEmptySet)
{
    ColBufSet set{};
    // No descriptions with a null array gives an empty set that still records the row capacity of
    // 10; a count of 1 with a null array is refused.
    EXPECT_EQ(ColBufSetFromDescs(nullptr, 0, 10, &set), ST_OK);
    EXPECT_EQ(set.colCount, 0);
    EXPECT_EQ(set.rowCapacity, 10);
    ColBufSetFree(&set);
    EXPECT_EQ(ColBufSetFromDescs(nullptr, 1, 10, &set), ST_GENERAL_ERROR);
}

}  // namespace
