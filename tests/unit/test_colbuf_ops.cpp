// Row-buffer operations: rows, comparisons, whole sets, columns, values,
// narrow conversion and cuts. Leaks and double frees of long values are
// caught by the sanitizers these tests run under.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "util/colbuf.h"
#include "util/colbuf_ops.h"

namespace {

// ---- Helpers -----------------------------------------------------------------

struct SetDeleter {
    // Releases a set in two steps: ColBufSetFree for whatever the record holds, then std::free for
    // the record itself, which MakeSet got from calloc. The tests wrap sets returned by
    // ColBufSetClone, ColBufSetMakeLike and ColBufSetReverse in this same pointer, so those
    // records are released the same way.
    void operator()(ColBufSet* s) const
    {
        // Runs before std::free because it still reads the record's columns; swapping the two
        // calls would read freed memory.
        ColBufSetFree(s);
        std::free(s);
    }
};
using SetPtr = std::unique_ptr<ColBufSet, SetDeleter>;

// One column request for MakeSet: a kind plus the size handed to ValueKindWidth. The tests pass
// size 0 for kinds such as VK_LONG, VK_DOUBLE and the pointer kinds.
struct Col {
    uint32_t kind;
    int64_t size;
};

// A heap set (as the operations that replace records expect) with the given
// columns, allocated for rows rows.
SetPtr MakeSet(std::initializer_list<Col> cols, int32_t rows)
{
    // calloc zeroes the record, so colCount starts at 0 and the loop below can fill the columns in
    // order by counting it up.
    auto* s = static_cast<ColBufSet*>(std::calloc(1, sizeof(ColBufSet)));
    // EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
    // returns a value; a failure is reported and the setup carries on.
    EXPECT_EQ(ColBufSetInit(s, static_cast<uint32_t>(cols.size())), ST_OK);
    for (const Col& c : cols) {
        // Columns are filled in list order, so the first entry in cols becomes column 0; colCount
        // ends at cols.size(), the count given to ColBufSetInit.
        ColBuf& col = s->cols[s->colCount++];
        col.kind = c.kind;
        // The cell width comes from the kind and size together; for example VK_VARCHAR2 with size
        // 10 gives 12, as the column-kind test expects.
        col.width = ValueKindWidth(c.kind, c.size);
    }
    // Allocation comes after every column has its kind and width, and rows is the row capacity,
    // not the row count; the count stays 0 until Put or PutNull claims rows.
    EXPECT_EQ(ColBufSetAlloc(s, rows), ST_OK);
    return SetPtr(s);
}

// UTF-16 text as the raw bytes a cell holds.
std::string W(const std::u16string& w) { return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2); }

// Writes the value (raw bytes; units for wide kinds are byte pairs) into a
// cell by its kind's layout and marks it present; extends the row count.
void Put(ColBufSet* s, int32_t r, uint32_t c, const std::string& v)
{
    ColBuf& col = s->cols[c];
    // Address of row r's cell within column c, found from the column's own width.
    uint8_t* cell = ColBufCell(&col, r);
    const ValueKindInfo* k = ValueKindInfoOf(col.kind);
    const size_t w = static_cast<size_t>(col.width);
    // Three layouts: a long cell owning a heap buffer, a length prefix followed by the data, or
    // any other fixed cell that is filled directly.
    switch (k->shape) {
    case VS_LONG: {
        // Frees a buffer an earlier Put left in this cell, so writing a cell twice does not leak.
        // A fresh cell must hold a null pointer here, which std::free accepts.
        std::free(ColBufGetLong(cell).ptr);
        // One byte more than the value, so even an empty value asks malloc for a nonzero size.
        void* p = std::malloc(v.size() + 1);
        std::memcpy(p, v.data(), v.size());
        // The stored length counts units, not bytes: W(u"moved") is 10 bytes with 2-byte units,
        // giving 5, the length the move test later reads back.
        ColBufPutLong(cell, static_cast<uint32_t>(v.size() / k->unitBytes), p);
        break;
    }
    case VS_PREFIX: {
        // Zeroing the whole cell first leaves every byte past the value at zero.
        std::memset(cell, 0, w);
        // The prefix holds a unit count; W(u"abc") is 6 bytes in a wide kind, giving a prefix of
        // 3.
        const uint32_t units = static_cast<uint32_t>(v.size() / k->unitBytes);
        // Only prefixBytes bytes of the count are written, so with a 1-byte prefix a count above
        // 255 would keep only its low byte.
        std::memcpy(cell, &units, k->prefixBytes);   // little-endian: the low bytes
        // The data starts right after the prefix; the prefix is not part of what ColBufSetGetValue
        // hands back.
        std::memcpy(cell + k->prefixBytes, v.data(), v.size());
        break;
    }
    default:
        // Fixed cells are zero-filled and the value is cut at the width: "ab" into a 4-byte
        // VK_CHAR cell becomes "ab\0\0", which the whole-cell cases rely on.
        std::memset(cell, 0, w);
        std::memcpy(cell, v.data(), v.size() < w ? v.size() : w);
        break;
    }
    // Indicator 0 marks the value present; COLBUF_IND_NULL marks it NULL.
    col.indicators[r] = 0;
    // Writing row r claims rows 0 to r. A row skipped over keeps the NULL indicator it got at
    // allocation, which the copy-row test relies on for row 7.
    if (r >= s->rowCount) s->rowCount = r + 1;
}

void PutNull(ColBufSet* s, int32_t r, uint32_t c)
{
    // Only the indicator changes; the cell's bytes, including any buffer a long cell already owns,
    // stay as they were.
    s->cols[c].indicators[r] = COLBUF_IND_NULL;
    if (r >= s->rowCount) s->rowCount = r + 1;
}

// Marker Get returns for a NULL cell; no value stored in these tests equals it, so it cannot be
// mistaken for data.
constexpr const char* kNull = "<NULL>";

// The value's bytes as ColBufSetGetValue gives them.
std::string Get(const ColBufSet* s, int32_t r, uint32_t c)
{
    // The indicator is checked here because ColBufSetGetValue reports a NULL value as length 0,
    // the same as an empty value; without this check the two would look alike.
    if (s->cols[c].indicators[r] == COLBUF_IND_NULL) return kNull;
    // 512 bytes is more than any value these tests store, so Get never sees a value cut by the
    // buffer.
    char buf[512];
    // On input len is the room in buf; on return it is the number of bytes copied.
    size_t len = sizeof buf;
    EXPECT_EQ(ColBufSetGetValue(s, r, c, buf, &len), ST_OK);
    return std::string(buf, len);
}

// The pointer and unit count a long cell holds, read straight from the cell without going through
// the set's value logic.
ColBufLongCell LongAt(const ColBufSet* s, int32_t r, uint32_t c) { return ColBufGetLong(ColBufCell(&s->cols[c], r)); }

// Reads a 4-byte length prefix in host order, the count written by Put or left by a conversion.
uint32_t Prefix4(const ColBufSet* s, int32_t r, uint32_t c)
{
    uint32_t v;
    std::memcpy(&v, ColBufCell(&s->cols[c], r), 4);
    return v;
}

// A double's raw bytes, the form in which fixed VK_DOUBLE cells are stored and read back.
std::string Dbl(double d) { return std::string(reinterpret_cast<const char*>(&d), sizeof d); }

// ---- Insert a NULL row -------------------------------------------------------

TEST(ColBufInsertNullRow, AtZeroMovesBothRowsDownAndNullsRowZero)
{
    // Three shapes, a fixed cell, a long cell and a NUL-terminated cell, with capacity 3 and two
    // rows used, so exactly one spare row is left for the insert.
    SetPtr s = MakeSet({{VK_LONG, 0}, {VK_VARCHAR_PTR, 0}, {VK_CHAR_NTS, 5}}, 3);
    Put(s.get(), 0, 0, "\1\0\0\0");
    Put(s.get(), 0, 1, "first");
    Put(s.get(), 0, 2, "one");
    Put(s.get(), 1, 0, "\2\0\0\0");
    Put(s.get(), 1, 1, "second");
    Put(s.get(), 1, 2, "two");
    // Inserting at 0 moves rows 0 and 1 to rows 1 and 2, so the count goes from 2 to 3.
    ASSERT_EQ(ColBufSetInsertNullRow(s.get(), 0), ST_OK);
    EXPECT_EQ(s->rowCount, 3);
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(s->cols[c].indicators[0], COLBUF_IND_NULL);
    // If the new row kept the long pointer of the row that moved away, two cells would own one
    // buffer and the sanitizer would report a double free when the set is released.
    EXPECT_EQ(LongAt(s.get(), 0, 1).ptr, nullptr);   // the NULL cell owns nothing
    EXPECT_EQ(Get(s.get(), 1, 0), std::string("\1\0\0\0", 4));
    EXPECT_EQ(Get(s.get(), 1, 1), "first");
    EXPECT_EQ(Get(s.get(), 2, 1), "second");
    EXPECT_EQ(Get(s.get(), 2, 2), "two");
}

TEST(ColBufInsertNullRow, AtTheRowCountAppendsANullRow)
{
    // Capacity 2 with one row, so position 1 equals the row count and the insert appends.
    SetPtr s = MakeSet({{VK_CHAR_NTS, 4}}, 2);
    Put(s.get(), 0, 0, "ab");
    ASSERT_EQ(ColBufSetInsertNullRow(s.get(), 1), ST_OK);
    // The count is 2: one row kept, one NULL row added.
    EXPECT_EQ(s->rowCount, 2);
    EXPECT_EQ(Get(s.get(), 0, 0), "ab");
    EXPECT_EQ(Get(s.get(), 1, 0), kNull);
}

TEST(ColBufInsertNullRow, RefusesAFullSetABadPositionAndASetWithoutColumns)
{
    // Capacity 1 and count 0: position 1 lies past the count, and once row 0 is written there is
    // no room left for a shifted row.
    SetPtr s = MakeSet({{VK_LONG, 0}}, 1);
    EXPECT_EQ(ColBufSetInsertNullRow(s.get(), 1), ST_GENERAL_ERROR);    // past the row count
    EXPECT_EQ(ColBufSetInsertNullRow(s.get(), -1), ST_GENERAL_ERROR);
    Put(s.get(), 0, 0, "\7\0\0\0");
    EXPECT_EQ(ColBufSetInsertNullRow(s.get(), 0), ST_GENERAL_ERROR);    // full
    // A record with no columns is refused even though it has room for 4 rows.
    SetPtr none = MakeSet({}, 4);
    EXPECT_EQ(ColBufSetInsertNullRow(none.get(), 0), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetInsertNullRow(nullptr, 0), ST_GENERAL_ERROR);
}

// ---- Compare rows ------------------------------------------------------------

struct CompareCase {
    // Names the generated test case.
    const char* name;
    uint32_t kind;
    int64_t size;
    // The value's raw bytes for row 3 of A, with aLen counting them so embedded NULs are kept.
    const char* a;   // nullptr: NULL
    size_t aLen;
    const char* b;
    size_t bLen;
    // 1 when the two cells are expected to compare equal, 0 when not.
    int equal;
};

class ColBufCompare : public ::testing::TestWithParam<CompareCase> {};

// Row 3 of A against row 1 of B, the rows around them holding other values.
TEST_P(ColBufCompare, ComparesNullnessThenTheLogicalExtent)
{
    const CompareCase& c = GetParam();
    // Two single-column sets of the same layout, each with capacity 5.
    SetPtr A = MakeSet({{c.kind, c.size}}, 5);
    SetPtr B = MakeSet({{c.kind, c.size}}, 5);
    // A filler of 'Z's: its length is the size when that lies between 1 and 7, and 8 otherwise.
    // Put then cuts it to each cell, so a comparison that read a neighbouring row would see 'Z's
    // and fail.
    const std::string other(static_cast<size_t>(c.size > 0 && c.size < 8 ? c.size : 8), 'Z');
    for (int r = 0; r < 5; ++r) {
        Put(A.get(), r, 0, other);
        Put(B.get(), r, 0, other);
    }
    // Different row indices in A and B check that each side reads its own row.
    if (c.a) Put(A.get(), 3, 0, std::string(c.a, c.aLen)); else PutNull(A.get(), 3, 0);
    if (c.b) Put(B.get(), 1, 0, std::string(c.b, c.bLen)); else PutNull(B.get(), 1, 0);
    // eq starts at -1, neither 0 nor 1, so a call that never writes it fails the check.
    int eq = -1;
    ASSERT_EQ(ColBufSetCompareRows(A.get(), 3, B.get(), 1, &eq), ST_OK);
    EXPECT_EQ(eq, c.equal);
    // The single-cell comparison follows the same rule.
    EXPECT_EQ(ColBufSetSameValue(A.get(), 3, 0, B.get(), 1, 0), c.equal == 1);
}

// Expands a literal into its pointer and its length without the closing NUL, so embedded NULs
// count: TXT("a\0b\0") gives length 4.
#define TXT(s) s, sizeof(s) - 1
// Each case's name field becomes the generated test name through the lambda below.
INSTANTIATE_TEST_SUITE_P(
    ColBufCases, ColBufCompare,
    ::testing::Values(
        CompareCase{"VarcharPtrEqualTexts", VK_VARCHAR_PTR, 0, TXT("same text"), TXT("same text"), 1},
        CompareCase{"VarcharPtrDifferentTexts", VK_VARCHAR_PTR, 0, TXT("same text"), TXT("sane text"), 0},
        CompareCase{"VarcharPtrLongerTextDiffers", VK_VARCHAR_PTR, 0, TXT("abc"), TXT("abcd"), 0},
        CompareCase{"VarbinaryPtrEmptyEqualsEmpty", VK_VARBINARY_PTR, 0, TXT(""), TXT(""), 1},
        CompareCase{"WvarcharPtrComparesBothBytesOfEachUnit", VK_WVARCHAR_PTR, 0, TXT("a\0b\0"), TXT("a\0b\1"), 0},
        CompareCase{"TwoNullsAreEqual", VK_LONG, 0, nullptr, 0, nullptr, 0, 1},
        CompareCase{"NullNeverEqualsZero", VK_LONG, 0, nullptr, 0, TXT("\0\0\0\0"), 0},
        CompareCase{"ZeroNeverEqualsNull", VK_LONG, 0, TXT("\0\0\0\0"), nullptr, 0, 0},
        CompareCase{"NullNeverEqualsEmptyText", VK_CHAR_NTS, 6, nullptr, 0, TXT(""), 0},
        CompareCase{"NullNeverEqualsEmptyLongValue", VK_VARCHAR_PTR, 0, nullptr, 0, TXT(""), 0},
        CompareCase{"CharNtsIgnoresBytesAfterItsNul", VK_CHAR_NTS, 6, TXT("ab\0xyz"), TXT("ab\0qrs"), 1},
        CompareCase{"WcharNtsIgnoresUnitsAfterItsNul", VK_WCHAR_NTS, 3, TXT("a\0\0\0x\0"), TXT("a\0\0\0y\0"), 1},
        CompareCase{"Varchar1EqualTexts", VK_VARCHAR1, 10, TXT("hello"), TXT("hello"), 1},
        CompareCase{"Varchar2DifferentLengths", VK_VARCHAR2, 10, TXT("hello"), TXT("hell"), 0},
        CompareCase{"Wvarchar4EqualUnits", VK_WVARCHAR4, 4, TXT("h\0i\0"), TXT("h\0i\0"), 1},
        CompareCase{"CharComparesTheWholeCell", VK_CHAR, 4, TXT("ab  "), TXT("ab\0\0"), 0},
        CompareCase{"DoubleEqual", VK_DOUBLE, 0, TXT("\0\0\0\0\0\0\xf0\x3f"), TXT("\0\0\0\0\0\0\xf0\x3f"), 1},
        CompareCase{"DoubleDifferent", VK_DOUBLE, 0, TXT("\0\0\0\0\0\0\xf0\x3f"), TXT("\0\0\0\0\0\0\0\x40"), 0}),
    [](const ::testing::TestParamInfo<CompareCase>& i) { return std::string(i.param.name); });
#undef TXT

TEST(ColBufCompareRows, IgnoresBytesPastTheLengthPrefix)
{
    // VK_VARCHAR4 cells of size 8; Put stores both 8-byte values with prefix 8.
    SetPtr A = MakeSet({{VK_VARCHAR4, 8}}, 1);
    SetPtr B = MakeSet({{VK_VARCHAR4, 8}}, 1);
    Put(A.get(), 0, 0, "abcdefgh");
    Put(B.get(), 0, 0, "abcxyzzy");
    // Both prefixes are set to 3, so only "abc" counts as the value; the five differing bytes that
    // follow must be ignored.
    const uint32_t three = 3;
    std::memcpy(ColBufCell(&A->cols[0], 0), &three, 4);
    std::memcpy(ColBufCell(&B->cols[0], 0), &three, 4);
    int eq = -1;
    ASSERT_EQ(ColBufSetCompareRows(A.get(), 0, B.get(), 0, &eq), ST_OK);
    EXPECT_EQ(eq, 1);
}

TEST(ColBufCompareRows, ALaterColumnDifferenceMakesTheRowsDiffer)
{
    // Two columns; column 0 matches and column 1 differs, so a comparison that stopped after the
    // first column would call the rows equal.
    SetPtr A = MakeSet({{VK_LONG, 0}, {VK_CHAR_NTS, 4}}, 1);
    SetPtr B = MakeSet({{VK_LONG, 0}, {VK_CHAR_NTS, 4}}, 1);
    Put(A.get(), 0, 0, "\5\0\0\0");
    Put(B.get(), 0, 0, "\5\0\0\0");
    Put(A.get(), 0, 1, "x");
    Put(B.get(), 0, 1, "y");
    int eq = -1;
    ASSERT_EQ(ColBufSetCompareRows(A.get(), 0, B.get(), 0, &eq), ST_OK);
    EXPECT_EQ(eq, 0);
}

// Key values read by one statement are matched against the same columns read
// by another, whose cells may be laid out apart (other kinds, other widths).
TEST(ColBufSameValue, ComparesCellsOfColumnsLaidOutApart)
{
    // The same logical values in differing layouts: A has a VK_VARCHAR2 with size 10, while B
    // holds the text in a VK_VARCHAR4 with size 40 and in a VK_CHAR_NTS with size 12, and the long
    // values sit at other column positions.
    SetPtr A = MakeSet({{VK_LONG, 0}, {VK_VARCHAR2, 10}}, 2);
    SetPtr B = MakeSet({{VK_VARCHAR4, 40}, {VK_LONG, 0}, {VK_CHAR_NTS, 12}}, 2);
    Put(A.get(), 0, 0, "\7\0\0\0");
    Put(A.get(), 0, 1, "key");
    PutNull(A.get(), 1, 1);
    Put(B.get(), 1, 0, "key");
    Put(B.get(), 1, 1, "\7\0\0\0");
    Put(B.get(), 1, 2, "key");
    PutNull(B.get(), 0, 0);
    // Text "key" in a 2-byte-prefix cell against the same text in a 4-byte-prefix cell, and in the
    // next line against a NUL-terminated cell.
    EXPECT_TRUE(ColBufSetSameValue(A.get(), 0, 1, B.get(), 1, 0));
    EXPECT_TRUE(ColBufSetSameValue(A.get(), 0, 1, B.get(), 1, 2));
    EXPECT_TRUE(ColBufSetSameValue(A.get(), 0, 0, B.get(), 1, 1));
    // Two NULL cells of different kinds compare equal.
    EXPECT_TRUE(ColBufSetSameValue(A.get(), 1, 1, B.get(), 0, 0));
    // A present value against a NULL cell.
    EXPECT_FALSE(ColBufSetSameValue(A.get(), 0, 1, B.get(), 0, 0));
    // A VK_LONG against text in a VK_VARCHAR4 cell.
    EXPECT_FALSE(ColBufSetSameValue(A.get(), 0, 0, B.get(), 1, 0));
    // Cells outside either set are never equal.
    EXPECT_FALSE(ColBufSetSameValue(A.get(), 2, 0, B.get(), 1, 1));
    // Column 3 is past B's three columns; in the line above, row 2 is past A's two rows.
    EXPECT_FALSE(ColBufSetSameValue(A.get(), 0, 0, B.get(), 1, 3));
    EXPECT_FALSE(ColBufSetSameValue(nullptr, 0, 0, B.get(), 1, 1));
}

// A floating-point value and its text are the same number, bit for bit:
// -0 is not 0, and texts of one number in other forms are alike.
TEST(ColBufSameNumber, ComparesNumbersBitForBitWhateverTheirForm)
{
    // Same bytes as Dbl gives, stored into the VK_DOUBLE cells.
    auto bytes = [](double d) { return std::string(reinterpret_cast<const char*>(&d), sizeof d); };
    SetPtr A = MakeSet({{VK_DOUBLE, 0}, {VK_CHAR_NTS, 24}}, 4);
    SetPtr B = MakeSet({{VK_CHAR_NTS, 24}, {VK_DOUBLE, 0}}, 4);
    // Each pair sits in matching rows but in swapped columns, so the comparison has to follow the
    // row and column given for each side.
    Put(A.get(), 0, 0, bytes(-0.0));
    Put(B.get(), 0, 1, bytes(0.0));
    Put(A.get(), 1, 0, bytes(1e100));
    Put(B.get(), 1, 0, "1.0E100");
    Put(A.get(), 2, 1, "1e+100");
    Put(A.get(), 3, 1, "abc");
    Put(B.get(), 3, 0, "abc");
    PutNull(B.get(), 2, 1);
    EXPECT_FALSE(ColBufSetSameNumber(A.get(), 0, 0, B.get(), 0, 1)) << "-0 against 0";
    EXPECT_TRUE(ColBufSetSameNumber(A.get(), 1, 0, B.get(), 1, 0)) << "a double against its text";
    EXPECT_TRUE(ColBufSetSameNumber(A.get(), 2, 1, B.get(), 1, 0)) << "two texts of one number";
    EXPECT_FALSE(ColBufSetSameNumber(A.get(), 2, 1, B.get(), 2, 1)) << "a number against NULL";
    EXPECT_TRUE(ColBufSetSameNumber(A.get(), 3, 1, B.get(), 3, 0)) << "texts that are no numbers, alike";
}

TEST(ColBufCompareRows, RefusesBadRowsFlagsAndLayouts)
{
    // A and B differ only in width (size 4 against 5), C has an extra column, and E has capacity
    // but no rows.
    SetPtr A = MakeSet({{VK_CHAR_NTS, 4}}, 2);
    SetPtr B = MakeSet({{VK_CHAR_NTS, 5}}, 2);
    SetPtr C = MakeSet({{VK_CHAR_NTS, 4}, {VK_LONG, 0}}, 2);
    SetPtr E = MakeSet({{VK_CHAR_NTS, 4}}, 2);
    Put(A.get(), 0, 0, "a");
    Put(B.get(), 0, 0, "a");
    Put(C.get(), 0, 0, "a");
    // eq starts at 0 only so the call has somewhere to write; none of these calls is expected to
    // succeed.
    int eq = 0;
    EXPECT_EQ(ColBufSetCompareRows(A.get(), 0, B.get(), 0, &eq), ST_GENERAL_ERROR);   // widths differ
    EXPECT_EQ(ColBufSetCompareRows(A.get(), 0, C.get(), 0, &eq), ST_GENERAL_ERROR);   // column counts differ
    EXPECT_EQ(ColBufSetCompareRows(A.get(), 0, E.get(), 0, &eq), ST_GENERAL_ERROR);   // no rows
    // Row 1 lies past A's count of 1.
    EXPECT_EQ(ColBufSetCompareRows(A.get(), 1, A.get(), 0, &eq), ST_GENERAL_ERROR);   // past the row count
    EXPECT_EQ(ColBufSetCompareRows(A.get(), 0, A.get(), 0, nullptr), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetCompareRows(nullptr, 0, A.get(), 0, &eq), ST_GENERAL_ERROR);
}

// ---- Clone, make like, reverse -----------------------------------------------

TEST(ColBufClone, CopiesRowsAndDuplicatesLongValues)
{
    // A fixed column and a long column, capacity 4, with row 1 holding a NULL long cell next to a
    // present fixed value.
    SetPtr s = MakeSet({{VK_LONG, 0}, {VK_VARCHAR_PTR, 0}}, 4);
    Put(s.get(), 0, 0, "\1\0\0\0");
    Put(s.get(), 0, 1, "alpha");
    PutNull(s.get(), 1, 1);
    Put(s.get(), 1, 0, "\2\0\0\0");
    // Receives the new record; wrapping it in SetPtr right away means SetDeleter frees it whatever
    // happens next.
    ColBufSet* raw = nullptr;
    ASSERT_EQ(ColBufSetClone(&raw, s.get()), ST_OK);
    SetPtr c(raw);
    EXPECT_EQ(c->colCount, 2);
    // The clone keeps the source's capacity of 4, not just its 2 rows.
    EXPECT_EQ(c->rowCapacity, 4);
    EXPECT_EQ(c->rowCount, 2);
    EXPECT_EQ(Get(c.get(), 0, 1), "alpha");
    EXPECT_EQ(Get(c.get(), 1, 1), kNull);
    EXPECT_EQ(Get(c.get(), 1, 0), std::string("\2\0\0\0", 4));
    // Distinct buffers: the clone duplicates the long value instead of sharing the pointer.
    EXPECT_NE(LongAt(c.get(), 0, 1).ptr, LongAt(s.get(), 0, 1).ptr);
    // Overwrites the first byte of the source's buffer; if the clone still shared it, the next
    // check would read "Xlpha".
    static_cast<char*>(LongAt(s.get(), 0, 1).ptr)[0] = 'X';
    EXPECT_EQ(Get(c.get(), 0, 1), "alpha");
}

TEST(ColBufClone, OfASetWithoutRowsKeepsItsColumns)
{
    // A set with columns but no rows still clones, keeping its column count and kinds.
    SetPtr s = MakeSet({{VK_CHAR_NTS, 3}, {VK_DOUBLE, 0}}, 2);
    ColBufSet* raw = nullptr;
    ASSERT_EQ(ColBufSetClone(&raw, s.get()), ST_OK);
    SetPtr c(raw);
    EXPECT_EQ(c->colCount, 2);
    EXPECT_EQ(c->rowCount, 0);
    EXPECT_EQ(c->cols[1].kind, VK_DOUBLE);
    // A null out-pointer is refused, and in the next line so is a null source.
    EXPECT_EQ(ColBufSetClone(nullptr, s.get()), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetClone(&raw, nullptr), ST_GENERAL_ERROR);
}

TEST(ColBufMakeLike, MakesAnEmptySetWithTheModelsColumns)
{
    // The model holds a long value in row 0; the new set must take only its columns, not its rows
    // or buffers.
    SetPtr model = MakeSet({{VK_CHAR_NTS, 3}, {VK_WVARCHAR_PTR, 0}}, 2);
    Put(model.get(), 0, 1, W(u"x"));
    ColBufSet* raw = nullptr;
    // The third argument, 6, becomes the new set's row capacity.
    ASSERT_EQ(ColBufSetMakeLike(&raw, model.get(), 6), ST_OK);
    SetPtr s(raw);
    EXPECT_EQ(s->colCount, 2);
    EXPECT_EQ(s->rowCapacity, 6);
    EXPECT_EQ(s->rowCount, 0);
    EXPECT_EQ(s->cols[0].width, model->cols[0].width);
    EXPECT_EQ(s->cols[1].kind, VK_WVARCHAR_PTR);
    // The last row index (5 of capacity 6) is NULL, so every row of the new capacity starts NULL.
    EXPECT_EQ(s->cols[1].indicators[5], COLBUF_IND_NULL);
}

TEST(ColBufMakeLike, ReusesTheRecordGivenAndFreesItsValues)
{
    SetPtr model = MakeSet({{VK_LONG, 0}}, 1);
    // Its long cell owns a buffer; when the record is reused, that buffer has to be freed, and the
    // sanitizer reports a leak if it is not.
    SetPtr old = MakeSet({{VK_VARCHAR_PTR, 0}}, 2);
    Put(old.get(), 0, 0, "owned");
    // Passing a non-null record asks MakeLike to reuse it in place; the next check expects the
    // very same address back.
    ColBufSet* raw = old.get();
    ASSERT_EQ(ColBufSetMakeLike(&raw, model.get(), 3), ST_OK);
    EXPECT_EQ(raw, old.get());
    EXPECT_EQ(old->cols[0].kind, VK_LONG);
    EXPECT_EQ(old->rowCapacity, 3);
}

TEST(ColBufMakeLike, RefusesNullArgumentsAndTheModelItself)
{
    SetPtr model = MakeSet({{VK_LONG, 0}}, 1);
    // Passing the model itself as the record to reuse is refused, and the model keeps its capacity
    // of 1.
    ColBufSet* raw = model.get();
    EXPECT_EQ(ColBufSetMakeLike(&raw, model.get(), 3), ST_GENERAL_ERROR);
    EXPECT_EQ(model->rowCapacity, 1);
    EXPECT_EQ(ColBufSetMakeLike(nullptr, model.get(), 3), ST_GENERAL_ERROR);
    raw = nullptr;
    EXPECT_EQ(ColBufSetMakeLike(&raw, nullptr, 3), ST_GENERAL_ERROR);
    // A negative capacity is refused and raw stays null, so nothing was created.
    EXPECT_EQ(ColBufSetMakeLike(&raw, model.get(), -1), ST_GENERAL_ERROR);
    EXPECT_EQ(raw, nullptr);
}

TEST(ColBufReverse, RowsOneTwoThreeBecomeThreeTwoOneWithDeepCopies)
{
    // Capacity 4 with three rows, so the reversed set can be checked for keeping the capacity
    // rather than the count.
    SetPtr s = MakeSet({{VK_LONG, 0}, {VK_VARCHAR_PTR, 0}}, 4);
    const char* texts[] = {"one", "two", "three"};
    for (int r = 0; r < 3; ++r) {
        const int32_t v = r + 1;
        // The int32 value's four bytes in host order, the raw form a VK_LONG cell holds.
        Put(s.get(), r, 0, std::string(reinterpret_cast<const char*>(&v), 4));
        Put(s.get(), r, 1, texts[r]);
    }
    // Ownership moves to raw, because ColBufSetReverse takes the record by pointer-to-pointer and
    // can put another record there; keeping it in s as well could free one record twice.
    ColBufSet* raw = s.release();
    ASSERT_EQ(ColBufSetReverse(&raw), ST_OK);
    SetPtr rev(raw);
    EXPECT_EQ(rev->rowCount, 3);
    EXPECT_EQ(rev->rowCapacity, 4);
    for (int r = 0; r < 3; ++r) {
        // Row r now holds value 3 - r: row 0 holds 3 and row 2 holds 1, and the texts follow in
        // the same reversed order.
        const int32_t v = 3 - r;
        EXPECT_EQ(Get(rev.get(), r, 0), std::string(reinterpret_cast<const char*>(&v), 4));
        EXPECT_EQ(Get(rev.get(), r, 1), texts[2 - r]);
    }
    // A null pointer-to-pointer is refused, and in the next lines so is a pointer to a null
    // record.
    EXPECT_EQ(ColBufSetReverse(nullptr), ST_GENERAL_ERROR);
    ColBufSet* none = nullptr;
    EXPECT_EQ(ColBufSetReverse(&none), ST_GENERAL_ERROR);
}

// ---- Copy row and append -----------------------------------------------------

TEST(ColBufCopyRow, IntoARowPastTheCountAppendsIt)
{
    // Target capacity 10 with two rows.
    SetPtr t = MakeSet({{VK_CHAR_NTS, 5}}, 10);
    SetPtr src = MakeSet({{VK_CHAR_NTS, 5}}, 1);
    Put(t.get(), 0, 0, "a");
    Put(t.get(), 1, 0, "b");
    Put(src.get(), 0, 0, "new");
    // The arguments are target, source, target row, source row and a flag; 0 copies and 1 moves.
    // Row 7 lies past the target's count of 2, so the row is appended at row 2 instead.
    ASSERT_EQ(ColBufSetCopyRow(t.get(), src.get(), 7, 0, 0), ST_OK);
    EXPECT_EQ(t->rowCount, 3);
    EXPECT_EQ(Get(t.get(), 2, 0), "new");
    // Row 7 itself is untouched and keeps its NULL from allocation.
    EXPECT_EQ(t->cols[0].indicators[7], COLBUF_IND_NULL);
}

TEST(ColBufCopyRow, CopyDuplicatesLongValuesAndReplacesTheOldOne)
{
    SetPtr t = MakeSet({{VK_VARCHAR_PTR, 0}}, 2);
    // Source row 1 is copied into target row 0.
    SetPtr src = MakeSet({{VK_VARCHAR_PTR, 0}}, 2);
    Put(t.get(), 0, 0, "old value");   // freed by the copy
    Put(src.get(), 1, 0, "copied");
    ASSERT_EQ(ColBufSetCopyRow(t.get(), src.get(), 0, 1, 0), ST_OK);
    EXPECT_EQ(Get(t.get(), 0, 0), "copied");
    // The target gets its own buffer, and the source keeps its value as the next line checks.
    EXPECT_NE(LongAt(t.get(), 0, 0).ptr, LongAt(src.get(), 1, 0).ptr);
    EXPECT_EQ(Get(src.get(), 1, 0), "copied");
}

TEST(ColBufCopyRow, MoveHandsTheBufferOverAndLeavesTheLength)
{
    // Flag 1 moves the row: the long buffer is handed over instead of duplicated.
    SetPtr t = MakeSet({{VK_WVARCHAR_PTR, 0}, {VK_LONG, 0}}, 2);
    SetPtr src = MakeSet({{VK_WVARCHAR_PTR, 0}, {VK_LONG, 0}}, 2);
    Put(src.get(), 0, 0, W(u"moved"));
    Put(src.get(), 0, 1, "\4\0\0\0");
    // Kept so the next checks can see that the target now holds this exact buffer.
    void* buffer = LongAt(src.get(), 0, 0).ptr;
    ASSERT_EQ(ColBufSetCopyRow(t.get(), src.get(), 0, 0, 1), ST_OK);
    EXPECT_EQ(LongAt(t.get(), 0, 0).ptr, buffer);
    EXPECT_EQ(Get(t.get(), 0, 0), W(u"moved"));
    // The source no longer owns the buffer, so releasing both sets frees it once. Its length of 5
    // units and its present indicator stay as they were.
    EXPECT_EQ(LongAt(src.get(), 0, 0).ptr, nullptr);
    EXPECT_EQ(LongAt(src.get(), 0, 0).length, 5u);
    EXPECT_EQ(src->cols[0].indicators[0], 0);
}

TEST(ColBufCopyRow, ANullLongValueGivesANullTargetWithoutABuffer)
{
    SetPtr t = MakeSet({{VK_VARBINARY_PTR, 0}}, 1);
    SetPtr src = MakeSet({{VK_VARBINARY_PTR, 0}}, 1);
    // The target's earlier buffer has to be freed when a NULL comes in; the sanitizer reports a
    // leak if it is not.
    Put(t.get(), 0, 0, "was here");
    PutNull(src.get(), 0, 0);
    ASSERT_EQ(ColBufSetCopyRow(t.get(), src.get(), 0, 0, 0), ST_OK);
    EXPECT_EQ(t->cols[0].indicators[0], COLBUF_IND_NULL);
    EXPECT_EQ(LongAt(t.get(), 0, 0).ptr, nullptr);
}

TEST(ColBufCopyRow, WithinOneSetOntoItselfChangesNothing)
{
    SetPtr s = MakeSet({{VK_VARCHAR_PTR, 0}}, 2);
    Put(s.get(), 0, 0, "stay");
    // A copy and a move of row 0 onto itself; if the move emptied the source first, the value
    // would be lost.
    ASSERT_EQ(ColBufSetCopyRow(s.get(), s.get(), 0, 0, 0), ST_OK);
    ASSERT_EQ(ColBufSetCopyRow(s.get(), s.get(), 0, 0, 1), ST_OK);
    EXPECT_EQ(Get(s.get(), 0, 0), "stay");
    // Row 0 copied to row 1 in the same set: row 1 gets its own duplicate buffer.
    ASSERT_EQ(ColBufSetCopyRow(s.get(), s.get(), 1, 0, 0), ST_OK);
    EXPECT_EQ(Get(s.get(), 1, 0), "stay");
    EXPECT_NE(LongAt(s.get(), 1, 0).ptr, LongAt(s.get(), 0, 0).ptr);
}

TEST(ColBufCopyRow, RefusesBeforeChangingAnything)
{
    SetPtr t = MakeSet({{VK_CHAR_NTS, 4}, {VK_LONG, 0}}, 2);
    SetPtr src = MakeSet({{VK_CHAR_NTS, 4}, {VK_LONG, 0}}, 2);
    // other differs from t only in column 1's kind (VK_SHORT against VK_LONG); full has capacity
    // 0; empty has capacity 2 but no rows.
    SetPtr other = MakeSet({{VK_CHAR_NTS, 4}, {VK_SHORT, 0}}, 2);
    SetPtr full = MakeSet({{VK_CHAR_NTS, 4}, {VK_LONG, 0}}, 0);
    SetPtr empty = MakeSet({{VK_CHAR_NTS, 4}, {VK_LONG, 0}}, 2);
    Put(t.get(), 0, 0, "keep");
    Put(src.get(), 0, 0, "src");
    Put(other.get(), 0, 0, "oth");
    EXPECT_EQ(ColBufSetCopyRow(t.get(), other.get(), 0, 0, 0), ST_GENERAL_ERROR);   // kinds differ
    // Source row 1 lies past src's count of 1.
    EXPECT_EQ(ColBufSetCopyRow(t.get(), src.get(), 0, 1, 0), ST_GENERAL_ERROR);     // past the source rows
    // Target row 2 equals t's capacity of 2.
    EXPECT_EQ(ColBufSetCopyRow(t.get(), src.get(), 2, 0, 0), ST_GENERAL_ERROR);     // past the capacity
    EXPECT_EQ(ColBufSetCopyRow(full.get(), src.get(), 0, 0, 0), ST_GENERAL_ERROR);  // no room
    EXPECT_EQ(ColBufSetCopyRow(t.get(), empty.get(), 0, 0, 0), ST_GENERAL_ERROR);   // no rows
    EXPECT_EQ(ColBufSetCopyRow(t.get(), nullptr, 0, 0, 0), ST_GENERAL_ERROR);
    // None of the refused calls changed the target's value or count.
    EXPECT_EQ(Get(t.get(), 0, 0), "keep");
    EXPECT_EQ(t->rowCount, 1);
}

TEST(ColBufAppend, GrowsTheTargetAndMovesTheLongValues)
{
    // The target is full at capacity 2 and the source brings three rows, so it has to grow; the
    // test expects exactly 5.
    SetPtr t = MakeSet({{VK_LONG, 0}, {VK_VARCHAR_PTR, 0}}, 2);
    SetPtr src = MakeSet({{VK_LONG, 0}, {VK_VARCHAR_PTR, 0}}, 3);
    Put(t.get(), 0, 1, "t0");
    Put(t.get(), 1, 1, "t1");
    Put(t.get(), 0, 0, "\0\0\0\0");
    Put(t.get(), 1, 0, "\1\0\0\0");
    for (int r = 0; r < 3; ++r) {
        // A first byte of 10 + r followed by three zero bytes, so row 2 holds 12, written "\14" in
        // octal in the check below.
        Put(src.get(), r, 0, std::string(1, static_cast<char>(10 + r)) + std::string(3, '\0'));
        Put(src.get(), r, 1, "s" + std::to_string(r));
    }
    // Row 1's long cell keeps its "s1" buffer behind a NULL indicator; the appended row must still
    // read as NULL.
    PutNull(src.get(), 1, 1);
    // Row 2's buffer, to check below that it is moved into the target rather than copied.
    void* moved = LongAt(src.get(), 2, 1).ptr;
    ASSERT_EQ(ColBufSetAppend(t.get(), src.get()), ST_OK);
    // Two target rows plus three source rows give 5, and the capacity is grown to exactly that.
    EXPECT_EQ(t->rowCount, 5);
    EXPECT_EQ(t->rowCapacity, 5);
    EXPECT_EQ(Get(t.get(), 1, 1), "t1");
    EXPECT_EQ(Get(t.get(), 2, 1), "s0");
    EXPECT_EQ(Get(t.get(), 3, 1), kNull);
    EXPECT_EQ(Get(t.get(), 4, 1), "s2");
    EXPECT_EQ(Get(t.get(), 4, 0), std::string("\14\0\0\0", 4));
    EXPECT_EQ(LongAt(t.get(), 4, 1).ptr, moved);
    // The source keeps its count of 3; a moved cell has a null pointer but keeps its length of 2.
    EXPECT_EQ(src->rowCount, 3);
    EXPECT_EQ(LongAt(src.get(), 2, 1).ptr, nullptr);
    EXPECT_EQ(LongAt(src.get(), 2, 1).length, 2u);
}

TEST(ColBufAppend, UsesSpareCapacityWithoutGrowing)
{
    // Capacity 8 with one row: the two appended rows fit without growing.
    SetPtr t = MakeSet({{VK_CHAR_NTS, 3}}, 8);
    SetPtr src = MakeSet({{VK_CHAR_NTS, 3}}, 2);
    Put(t.get(), 0, 0, "a");
    Put(src.get(), 0, 0, "b");
    Put(src.get(), 1, 0, "c");
    // If the column were reallocated, this data pointer would change.
    uint8_t* data = t->cols[0].data;
    ASSERT_EQ(ColBufSetAppend(t.get(), src.get()), ST_OK);
    EXPECT_EQ(t->cols[0].data, data);
    EXPECT_EQ(t->rowCapacity, 8);
    EXPECT_EQ(t->rowCount, 3);
    EXPECT_EQ(Get(t.get(), 2, 0), "c");
}

TEST(ColBufAppend, EmptySourceChangesNothingAndMismatchesAreRefused)
{
    SetPtr t = MakeSet({{VK_CHAR_NTS, 3}}, 1);
    // empty has no rows, so appending it succeeds and changes nothing; other has width 4 against
    // the target's 3.
    SetPtr empty = MakeSet({{VK_CHAR_NTS, 3}}, 1);
    SetPtr other = MakeSet({{VK_CHAR_NTS, 4}}, 1);
    Put(t.get(), 0, 0, "a");
    Put(other.get(), 0, 0, "x");
    EXPECT_EQ(ColBufSetAppend(t.get(), empty.get()), ST_OK);
    EXPECT_EQ(t->rowCount, 1);
    EXPECT_EQ(ColBufSetAppend(t.get(), other.get()), ST_GENERAL_ERROR);
    // Appending a set to itself is refused and the count stays 1.
    EXPECT_EQ(ColBufSetAppend(t.get(), t.get()), ST_GENERAL_ERROR);
    EXPECT_EQ(t->rowCount, 1);
}

// ---- Columns -----------------------------------------------------------------

TEST(ColBufJoinColumns, AGetsBsColumnsFirstThenItsOwn)
{
    // A has two columns and B three, each with two rows.
    SetPtr A = MakeSet({{VK_LONG, 0}, {VK_CHAR_NTS, 3}}, 2);
    SetPtr B = MakeSet({{VK_VARCHAR_PTR, 0}, {VK_SHORT, 0}, {VK_DOUBLE, 0}}, 2);
    for (int r = 0; r < 2; ++r) {
        Put(A.get(), r, 0, "\1\0\0\0");
        Put(A.get(), r, 1, "a" + std::to_string(r));
        Put(B.get(), r, 0, "b" + std::to_string(r));
        Put(B.get(), r, 1, "\2\0");
        Put(B.get(), r, 2, Dbl(2.5));
    }
    // After the join, A holds B's three columns first and then its own two, 5 in all.
    ASSERT_EQ(ColBufSetJoinColumns(A.get(), B.get()), ST_OK);
    EXPECT_EQ(A->colCount, 5);
    EXPECT_EQ(A->colCapacity, 5);
    const uint32_t kinds[] = {VK_VARCHAR_PTR, VK_SHORT, VK_DOUBLE, VK_LONG, VK_CHAR_NTS};
    for (uint32_t c = 0; c < 5; ++c) EXPECT_EQ(A->cols[c].kind, kinds[c]);
    EXPECT_EQ(Get(A.get(), 1, 0), "b1");
    EXPECT_EQ(Get(A.get(), 1, 4), "a1");
    // B gives its column buffers up and ends with no rows, so releasing B does not free buffers A
    // now owns.
    EXPECT_EQ(B->cols[0].data, nullptr);
    EXPECT_EQ(B->rowCount, 0);   // B holds no rows any more
}

TEST(ColBufJoinColumns, TheSetClaimsOnlyTheRowsEveryColumnHolds)
{
    // Both sets hold two rows, but A has capacity 10 and B only 2.
    SetPtr A = MakeSet({{VK_LONG, 0}}, 10);
    SetPtr B = MakeSet({{VK_VARCHAR_PTR, 0}}, 2);
    for (int r = 0; r < 2; ++r) {
        Put(A.get(), r, 0, "\1\0\0\0");
        Put(B.get(), r, 0, "b");
    }
    ASSERT_EQ(ColBufSetJoinColumns(A.get(), B.get()), ST_OK);
    // The joined set claims the smaller capacity, 2, because B's columns have room for no more
    // than that.
    EXPECT_EQ(A->rowCapacity, 2);
    // Refused as full: an insert using A's former capacity of 10 would write past the 2-row
    // buffers that came from B.
    EXPECT_EQ(ColBufSetInsertNullRow(A.get(), 0), ST_GENERAL_ERROR);   // full, not past B's buffers
}

TEST(ColBufJoinColumns, RefusesDifferentRowCounts)
{
    // A has one row and B none, so the row counts differ.
    SetPtr A = MakeSet({{VK_LONG, 0}}, 2);
    SetPtr B = MakeSet({{VK_LONG, 0}}, 2);
    Put(A.get(), 0, 0, "\1\0\0\0");
    EXPECT_EQ(ColBufSetJoinColumns(A.get(), B.get()), ST_GENERAL_ERROR);
    // Joining a set with itself is refused, as is a null B; A keeps its one column.
    EXPECT_EQ(ColBufSetJoinColumns(A.get(), A.get()), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetJoinColumns(A.get(), nullptr), ST_GENERAL_ERROR);
    EXPECT_EQ(A->colCount, 1);
}

TEST(ColBufDeleteColumn, ZeroOfThreeLeavesTheOthersAsZeroAndOne)
{
    // Column 0 owns a long buffer "gone" that the delete has to free.
    SetPtr s = MakeSet({{VK_VARCHAR_PTR, 0}, {VK_LONG, 0}, {VK_CHAR_NTS, 4}}, 2);
    Put(s.get(), 0, 0, "gone");
    Put(s.get(), 0, 1, "\3\0\0\0");
    Put(s.get(), 0, 2, "kept");
    // Columns 1 and 2 slide down to 0 and 1; the capacity stays 3, and the emptied slot 2 is
    // cleared.
    ASSERT_EQ(ColBufSetDeleteColumn(s.get(), 0), ST_OK);
    EXPECT_EQ(s->colCount, 2);
    EXPECT_EQ(s->colCapacity, 3);
    EXPECT_EQ(s->cols[0].kind, VK_LONG);
    EXPECT_EQ(Get(s.get(), 0, 1), "kept");
    EXPECT_EQ(s->cols[2].data, nullptr);
    // Column 2 now lies past the count of 2.
    EXPECT_EQ(ColBufSetDeleteColumn(s.get(), 2), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetDeleteColumn(nullptr, 0), ST_GENERAL_ERROR);
}

TEST(ColBufColumnKind, AnswersKindAndWidth)
{
    // VK_VARCHAR2 with size 10 gives width 12: a 2-byte prefix plus 10 bytes.
    SetPtr s = MakeSet({{VK_VARCHAR2, 10}}, 1);
    uint32_t kind = 0;
    int32_t width = 0;
    ASSERT_EQ(ColBufSetColumnKind(s.get(), 0, &kind, &width), ST_OK);
    EXPECT_EQ(kind, VK_VARCHAR2);
    EXPECT_EQ(width, 12);
    // Column 1 lies past the single column, and in the next line a null kind pointer is refused.
    EXPECT_EQ(ColBufSetColumnKind(s.get(), 1, &kind, &width), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetColumnKind(s.get(), 0, nullptr, &width), ST_GENERAL_ERROR);
}

TEST(ColBufInsertColumn, AddsAnAllNullColumnAtThePosition)
{
    // Two columns with one row; inserting at position 1 moves the old column 1 to 2.
    SetPtr s = MakeSet({{VK_LONG, 0}, {VK_CHAR_NTS, 3}}, 3);
    Put(s.get(), 0, 0, "\1\0\0\0");
    Put(s.get(), 0, 1, "abc");
    // The fourth argument is the new column's cell width; 16 is the width a VK_VARCHAR_PTR column
    // has in the widen cases.
    ASSERT_EQ(ColBufSetInsertColumn(s.get(), 1, VK_VARCHAR_PTR, 16), ST_OK);
    EXPECT_EQ(s->colCount, 3);
    EXPECT_EQ(s->colCapacity, 3);
    EXPECT_EQ(s->cols[1].kind, VK_VARCHAR_PTR);
    // The new column is NULL in the existing row, while the moved column keeps its value.
    EXPECT_EQ(Get(s.get(), 0, 1), kNull);
    EXPECT_EQ(Get(s.get(), 0, 2), "abc");
}

TEST(ColBufInsertColumn, TheNewColumnHoldsTheWholeRowCapacity)
{
    // Capacity 5 with one row: the new column needs cells for all five rows, not just the one in
    // use.
    SetPtr s = MakeSet({{VK_LONG, 0}}, 5);
    SetPtr row = MakeSet({{VK_LONG, 0}, {VK_CHAR_NTS, 7}}, 1);
    Put(s.get(), 0, 0, "\1\0\0\0");
    Put(row.get(), 0, 0, "\2\0\0\0");
    Put(row.get(), 0, 1, "filled");
    ASSERT_EQ(ColBufSetInsertColumn(s.get(), 1, VK_CHAR_NTS, 8), ST_OK);
    // Rows 1 to 4 are copied in later; if the new column had room for only one row, the sanitizer
    // would report these writes.
    for (int32_t r = 1; r < 5; ++r) ASSERT_EQ(ColBufSetCopyRow(s.get(), row.get(), r, 0, 0), ST_OK);
    EXPECT_EQ(s->rowCount, 5);
    EXPECT_EQ(Get(s.get(), 4, 1), "filled");
}

TEST(ColBufInsertColumn, KeepsSpareEntriesAfterADelete)
{
    // Deleting column 2 leaves count 2 with capacity 3; the insert at 0 brings the count back to
    // 3, and the test expects capacity 4.
    SetPtr s = MakeSet({{VK_LONG, 0}, {VK_SHORT, 0}, {VK_DOUBLE, 0}}, 1);
    ASSERT_EQ(ColBufSetDeleteColumn(s.get(), 2), ST_OK);
    ASSERT_EQ(ColBufSetInsertColumn(s.get(), 0, VK_BIT, 1), ST_OK);
    EXPECT_EQ(s->colCount, 3);
    EXPECT_EQ(s->colCapacity, 4);
    EXPECT_EQ(s->cols[0].kind, VK_BIT);
    // VK_SHORT was column 1 and moves to column 2.
    EXPECT_EQ(s->cols[2].kind, VK_SHORT);
}

TEST(ColBufInsertColumn, RefusesABadPositionOrACellTooSmallForItsKind)
{
    SetPtr s = MakeSet({{VK_LONG, 0}}, 2);
    // Position 2 lies past the count of 1.
    EXPECT_EQ(ColBufSetInsertColumn(s.get(), 2, VK_LONG, 4), ST_GENERAL_ERROR);
    // Width 8 is below the 16 a VK_VARCHAR_PTR cell takes, and in the next line a negative width
    // is refused; the count stays 1.
    EXPECT_EQ(ColBufSetInsertColumn(s.get(), 0, VK_VARCHAR_PTR, 8), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetInsertColumn(s.get(), 0, VK_CHAR, -1), ST_GENERAL_ERROR);
    EXPECT_EQ(s->colCount, 1);
}

TEST(ColBufCopyColumn, CopiesEveryValueAndDuplicatesLongOnes)
{
    // Both target rows hold "old" buffers in column 1, which the copy has to free.
    SetPtr t = MakeSet({{VK_LONG, 0}, {VK_VARCHAR_PTR, 0}}, 2);
    SetPtr src = MakeSet({{VK_VARCHAR_PTR, 0}}, 2);
    for (int r = 0; r < 2; ++r) Put(t.get(), r, 1, "old");
    Put(src.get(), 0, 0, "new0");
    PutNull(src.get(), 1, 0);
    // The arguments are target, source, target column and source column; NULL rows come across as
    // NULL.
    ASSERT_EQ(ColBufSetCopyColumn(t.get(), src.get(), 1, 0), ST_OK);
    EXPECT_EQ(Get(t.get(), 0, 1), "new0");
    EXPECT_EQ(Get(t.get(), 1, 1), kNull);
    EXPECT_NE(LongAt(t.get(), 0, 1).ptr, LongAt(src.get(), 0, 0).ptr);
}

TEST(ColBufCopyColumn, AnEmptyTargetTakesTheRowsAndRoomForThemInEveryColumn)
{
    // The target has no rows and capacity 1, and the source has four rows.
    SetPtr t = MakeSet({{VK_LONG, 0}, {VK_CHAR_NTS, 3}}, 1);
    SetPtr src = MakeSet({{VK_CHAR_NTS, 3}}, 4);
    for (int r = 0; r < 4; ++r) Put(src.get(), r, 0, "r" + std::to_string(r));
    ASSERT_EQ(ColBufSetCopyColumn(t.get(), src.get(), 1, 0), ST_OK);
    // An empty target takes the source's 4 rows and grows to capacity 4; the other column becomes
    // NULL in every row.
    EXPECT_EQ(t->rowCount, 4);
    EXPECT_EQ(t->rowCapacity, 4);
    EXPECT_EQ(Get(t.get(), 3, 1), "r3");
    EXPECT_EQ(Get(t.get(), 3, 0), kNull);
    t->cols[0].indicators[3] = 0;   // the other column reaches the new capacity
    std::memcpy(ColBufCell(&t->cols[0], 3), "\5\0\0\0", 4);
    EXPECT_EQ(Get(t.get(), 3, 0), std::string("\5\0\0\0", 4));
}

TEST(ColBufCopyColumn, AnEmptyTargetKeepsALargerCapacity)
{
    // Capacity 9 is already more than the source's one row, so it is kept rather than cut to the
    // source's size.
    SetPtr t = MakeSet({{VK_CHAR_NTS, 3}}, 9);
    SetPtr src = MakeSet({{VK_CHAR_NTS, 3}}, 2);
    Put(src.get(), 0, 0, "x");
    ASSERT_EQ(ColBufSetCopyColumn(t.get(), src.get(), 0, 0), ST_OK);
    EXPECT_EQ(t->rowCapacity, 9);
    EXPECT_EQ(t->rowCount, 1);
    // With capacity 9 and one row, there is room to insert a NULL row.
    EXPECT_EQ(ColBufSetInsertNullRow(t.get(), 0), ST_OK);
}

TEST(ColBufCopyColumn, RefusesMismatchesAndChangesNothingForAnEmptySource)
{
    // t has one row and src two, so their row counts do not match.
    SetPtr t = MakeSet({{VK_CHAR_NTS, 3}, {VK_LONG, 0}}, 2);
    SetPtr src = MakeSet({{VK_CHAR_NTS, 3}}, 2);
    SetPtr empty = MakeSet({{VK_CHAR_NTS, 3}}, 2);
    Put(t.get(), 0, 0, "t");
    Put(src.get(), 0, 0, "s");
    Put(src.get(), 1, 0, "s");
    EXPECT_EQ(ColBufSetCopyColumn(t.get(), src.get(), 0, 0), ST_GENERAL_ERROR);   // 1 row against 2
    // A column copied onto itself is refused, and so is column 0 into column 1 of one set, whose
    // kinds differ.
    EXPECT_EQ(ColBufSetCopyColumn(t.get(), t.get(), 0, 0), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetCopyColumn(t.get(), t.get(), 1, 0), ST_GENERAL_ERROR);     // kinds differ
    // Target column 2 lies past t's two columns.
    EXPECT_EQ(ColBufSetCopyColumn(t.get(), src.get(), 2, 0), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetCopyColumn(t.get(), empty.get(), 0, 0), ST_GENERAL_ERROR);   // 1 row against 0
    EXPECT_EQ(Get(t.get(), 0, 0), "t");
    SetPtr fresh = MakeSet({{VK_CHAR_NTS, 3}}, 2);
    // Both sets empty: the copy succeeds and the target keeps count 0 and capacity 2.
    EXPECT_EQ(ColBufSetCopyColumn(fresh.get(), empty.get(), 0, 0), ST_OK);
    EXPECT_EQ(fresh->rowCount, 0);
    EXPECT_EQ(fresh->rowCapacity, 2);
}

// ---- Widen -------------------------------------------------------------------

struct WidenCase {
    const char* name;
    uint32_t kind;
    int64_t size;
    std::string value;
    // The size asked for, in the same units as the make size.
    int64_t to;
    // Nonzero asks a fixed cell's text to end at its first NUL when the kind changes.
    int trim;
    // The expected kind after widening, followed by the expected width and value.
    uint32_t kindAfter;
    int32_t widthAfter;
    std::string valueAfter;
};

class ColBufWiden : public ::testing::TestWithParam<WidenCase> {};

TEST_P(ColBufWiden, ChangesLayoutAndKeepsEveryValue)
{
    const WidenCase& c = GetParam();
    // Three rows with a NULL in the middle, so widening has to keep NULLs and convert every
    // present row.
    SetPtr s = MakeSet({{c.kind, c.size}}, 3);
    Put(s.get(), 0, 0, c.value);
    PutNull(s.get(), 1, 0);
    Put(s.get(), 2, 0, c.value);
    // The arguments are the set, the column, the new size and the trim flag.
    ASSERT_EQ(ColBufSetWidenColumn(s.get(), 0, c.to, c.trim), ST_OK);
    EXPECT_EQ(s->cols[0].kind, c.kindAfter);
    EXPECT_EQ(s->cols[0].width, c.widthAfter);
    EXPECT_EQ(Get(s.get(), 0, 0), c.valueAfter);
    EXPECT_EQ(Get(s.get(), 1, 0), kNull);
    EXPECT_EQ(Get(s.get(), 2, 0), c.valueAfter);
}

INSTANTIATE_TEST_SUITE_P(
    ColBufCases, ColBufWiden,
    ::testing::Values(
        WidenCase{"CharBecomesVarchar4WithTheWholeCell", VK_CHAR, 5, "ab", 10, 0, VK_VARCHAR4, 16,
                  std::string("ab\0\0\0", 5)},
        WidenCase{"CharWithTrimKeepsTextUpToItsNul", VK_CHAR, 5, "ab", 10, 1, VK_VARCHAR4, 16, "ab"},
        WidenCase{"CharWideEnoughStays", VK_CHAR, 5, "abcde", 5, 0, VK_CHAR, 5, "abcde"},
        WidenCase{"BinaryBecomesVarbinary4", VK_BINARY, 3, "\x01\x02", 8, 1, VK_VARBINARY4, 12,
                  std::string("\x01\x02\0", 3)},
        WidenCase{"WcharBecomesWvarchar4", VK_WCHAR, 2, W(u"h"), 6, 0, VK_WVARCHAR4, 16, W(std::u16string(u"h\0", 2))},
        WidenCase{"WcharWithTrimCountsUnitsUpToItsNul", VK_WCHAR, 2, W(u"h"), 6, 1, VK_WVARCHAR4, 16, W(u"h")},
        WidenCase{"WcharWideEnoughStays", VK_WCHAR, 4, W(u"abcd"), 3, 0, VK_WCHAR, 8, W(u"abcd")},
        WidenCase{"Varchar1GrowsItsCell", VK_VARCHAR1, 3, "abc", 20, 0, VK_VARCHAR1, 21, "abc"},
        WidenCase{"CharNtsGrowsItsCell", VK_CHAR_NTS, 3, "abc", 9, 0, VK_CHAR_NTS, 10, "abc"},
        WidenCase{"Wvarchar4GrowsItsCell", VK_WVARCHAR4, 2, W(u"xy"), 5, 0, VK_WVARCHAR4, 16, W(u"xy")},
        WidenCase{"NarrowerSizeChangesNothing", VK_VARCHAR2, 10, "abc", 4, 0, VK_VARCHAR2, 12, "abc"},
        WidenCase{"DoubleNeverChanges", VK_DOUBLE, 0, Dbl(1.5), 100, 0, VK_DOUBLE, 8, Dbl(1.5)},
        WidenCase{"VarcharPtrKeepsItsLength", VK_VARCHAR_PTR, 0, "abc", 64, 0, VK_VARCHAR_PTR, 16, "abc"}),
    [](const ::testing::TestParamInfo<WidenCase>& i) { return std::string(i.param.name); });

// Long columns widened to size 32: each buffer must grow to hold 32 units, while the stored length
// stays 2.
TEST(ColBufWidenColumn, LongValuesGetBuffersOfTheFullSize)
{
    SetPtr s = MakeSet({{VK_VARCHAR_PTR, 0}, {VK_WVARCHAR_PTR, 0}}, 1);
    Put(s.get(), 0, 0, "ab");
    Put(s.get(), 0, 1, W(u"ab"));
    ASSERT_EQ(ColBufSetWidenColumn(s.get(), 0, 32, 0), ST_OK);
    ASSERT_EQ(ColBufSetWidenColumn(s.get(), 1, 32, 0), ST_OK);
    auto* narrow = static_cast<char*>(LongAt(s.get(), 0, 0).ptr);
    auto* wide = static_cast<char*>(LongAt(s.get(), 0, 1).ptr);
    std::memset(narrow + 2, 'x', 30);   // the sanitizer proves the room is there
    // Wide units take 2 bytes, so 32 units need 64 bytes; the 4 bytes of "ab" plus 60 more reach
    // the end.
    std::memset(wide + 4, 'x', 60);
    EXPECT_EQ(LongAt(s.get(), 0, 0).length, 2u);
    EXPECT_EQ(LongAt(s.get(), 0, 1).length, 2u);
    EXPECT_EQ(Get(s.get(), 0, 1), W(u"ab"));
}

TEST(ColBufWidenColumn, RefusesAHugeSizeWithoutTouchingTheColumn)
{
    // A VK_VARCHAR4 with width 8 (a 4-byte prefix plus 4) and a wide NUL-terminated column.
    SetPtr s = MakeSet({{VK_VARCHAR4, 4}, {VK_WCHAR_NTS, 2}}, 1);
    Put(s.get(), 0, 0, "abcd");
    // Sizes this large return ST_NO_MEMORY rather than ST_GENERAL_ERROR, and column 0 keeps width
    // 8 and its value.
    EXPECT_EQ(ColBufSetWidenColumn(s.get(), 0, INT32_MAX, 0), ST_NO_MEMORY);
    EXPECT_EQ(ColBufSetWidenColumn(s.get(), 1, int64_t{1} << 40, 0), ST_NO_MEMORY);
    EXPECT_EQ(s->cols[0].width, 8);
    EXPECT_EQ(Get(s.get(), 0, 0), "abcd");
    // A negative size is refused, as is column 2, past the set's two columns.
    EXPECT_EQ(ColBufSetWidenColumn(s.get(), 0, -1, 0), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetWidenColumn(s.get(), 2, 10, 0), ST_GENERAL_ERROR);
}

// ---- Get value ---------------------------------------------------------------

struct GetCase {
    const char* name;
    uint32_t kind;
    int64_t size;
    // Raw bytes passed to Put.
    std::string stored;
    // The room in the buffer handed to ColBufSetGetValue.
    size_t inLength;
    std::string expected;
};

class ColBufGetValue : public ::testing::TestWithParam<GetCase> {};

TEST_P(ColBufGetValue, CopiesTheValuesBytesUpToTheBuffer)
{
    const GetCase& c = GetParam();
    SetPtr s = MakeSet({{c.kind, c.size}}, 1);
    Put(s.get(), 0, 0, c.stored);
    char buf[64];
    // The '#' fill shows whether any byte past the copied value was written.
    std::memset(buf, '#', sizeof buf);
    // A case with inLength 4 gets only "abcd" of the six stored bytes.
    size_t len = c.inLength;
    ASSERT_EQ(ColBufSetGetValue(s.get(), 0, 0, buf, &len), ST_OK);
    EXPECT_EQ(std::string(buf, len), c.expected);
    EXPECT_EQ(buf[len], '#');   // no terminator added
}

INSTANTIATE_TEST_SUITE_P(
    ColBufCases, ColBufGetValue,
    ::testing::Values(GetCase{"CharNtsUpToItsNul", VK_CHAR_NTS, 8, "abc", 64, "abc"},
                      GetCase{"Varchar1AfterItsPrefix", VK_VARCHAR1, 8, "abcd", 64, "abcd"},
                      GetCase{"Varbinary2AfterItsPrefix", VK_VARBINARY2, 8, std::string("\0\1", 2), 64,
                              std::string("\0\1", 2)},
                      GetCase{"Varchar4CutToTheBuffer", VK_VARCHAR4, 8, "abcdef", 4, "abcd"},
                      GetCase{"Wvarchar4TwoBytesPerUnit", VK_WVARCHAR4, 4, W(u"hi"), 64, W(u"hi")},
                      GetCase{"WcharNtsTwoBytesPerUnit", VK_WCHAR_NTS, 4, W(u"abc"), 64, W(u"abc")},
                      GetCase{"WvarcharPtrTwoBytesPerUnit", VK_WVARCHAR_PTR, 0, W(u"long"), 64, W(u"long")},
                      GetCase{"VarbinaryPtrItsBuffer", VK_VARBINARY_PTR, 0, "bytes", 64, "bytes"},
                      GetCase{"DoubleTheWholeCell", VK_DOUBLE, 0, Dbl(2.0), 64, Dbl(2.0)},
                      GetCase{"CharTheWholeCell", VK_CHAR, 4, "ab", 64, std::string("ab\0\0", 4)},
                      GetCase{"InLengthZeroCopiesNothing", VK_CHAR_NTS, 8, "abc", 0, ""}),
    [](const ::testing::TestParamInfo<GetCase>& i) { return std::string(i.param.name); });

TEST(ColBufGetValueOf, ANullValueGivesLengthZero)
{
    SetPtr s = MakeSet({{VK_CHAR_NTS, 4}}, 1);
    // A NULL cell reports length 0 without writing into buf.
    PutNull(s.get(), 0, 0);
    char buf[8];
    size_t len = sizeof buf;
    ASSERT_EQ(ColBufSetGetValue(s.get(), 0, 0, buf, &len), ST_OK);
    EXPECT_EQ(len, 0u);
}

TEST(ColBufGetValueOf, APrefixLargerThanItsCellReadsOnlyTheCell)
{
    SetPtr s = MakeSet({{VK_VARCHAR2, 4}}, 1);   // width 6: room for 4 bytes
    Put(s.get(), 0, 0, "abcd");
    const uint16_t bogus = 60000;
    // A 60000 prefix claims far more than the cell holds; the read must stop at the 4 bytes the
    // cell has room for.
    std::memcpy(ColBufCell(&s->cols[0], 0), &bogus, 2);
    char buf[64];
    size_t len = sizeof buf;
    ASSERT_EQ(ColBufSetGetValue(s.get(), 0, 0, buf, &len), ST_OK);
    EXPECT_EQ(std::string(buf, len), "abcd");
}

TEST(ColBufGetValueOf, RefusesBadArguments)
{
    SetPtr s = MakeSet({{VK_CHAR_NTS, 4}}, 2);
    Put(s.get(), 0, 0, "a");
    char buf[8];
    size_t len = sizeof buf;
    // Row 1 lies past the count of 1, column 1 past the single column, and the null buffer, null
    // length and null set are each refused.
    EXPECT_EQ(ColBufSetGetValue(s.get(), 1, 0, buf, &len), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetGetValue(s.get(), 0, 1, buf, &len), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetGetValue(s.get(), 0, 0, nullptr, &len), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetGetValue(s.get(), 0, 0, buf, nullptr), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetGetValue(nullptr, 0, 0, buf, &len), ST_GENERAL_ERROR);
}

// ---- To ANSI -----------------------------------------------------------------

struct AnsiCase {
    const char* name;
    uint32_t kind;
    int64_t size;
    // UTF-16 text that Put stores through W.
    std::u16string text;
    uint32_t kindAfter;
    // Bytes of the value after conversion, read back through ColBufSetGetValue.
    std::string expected;   // the value's bytes afterwards
};

class ColBufToAnsi : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(ColBufToAnsi, ConvertsWholeCharactersInsideTheCell)
{
    const AnsiCase& c = GetParam();
    SetPtr s = MakeSet({{c.kind, c.size}}, 3);
    Put(s.get(), 0, 0, W(c.text));
    PutNull(s.get(), 1, 0);
    Put(s.get(), 2, 0, W(c.text));
    // The width is kept so the check below can confirm the conversion happens inside the existing
    // cells.
    const int32_t width = s->cols[0].width;
    // One call converts each wide column of the set in place and narrows its kind.
    ASSERT_EQ(ColBufSetToAnsi(s.get()), ST_OK);
    EXPECT_EQ(s->cols[0].kind, c.kindAfter);
    EXPECT_EQ(s->cols[0].width, width);
    EXPECT_EQ(Get(s.get(), 0, 0), c.expected);
    EXPECT_EQ(Get(s.get(), 1, 0), kNull);
    EXPECT_EQ(Get(s.get(), 2, 0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ColBufCases, ColBufToAnsi,
    ::testing::Values(
        AnsiCase{"Wvarchar4OfAbcKeepsPrefixThree", VK_WVARCHAR4, 3, u"abc", VK_VARCHAR4, "abc"},
        AnsiCase{"WcharNtsWithAccentFits", VK_WCHAR_NTS, 5, u"h\u00e9llo", VK_CHAR_NTS, "h\xc3\xa9llo"},
        AnsiCase{"WcharNtsCutBeforeTheCharacterThatDoesNotFit", VK_WCHAR_NTS, 3, u"\u65e5\u672c\u8a9e",
                 VK_CHAR_NTS, "\xe6\x97\xa5\xe6\x9c\xac"},
        AnsiCase{"WcharCutInsideItsCellWithRoomForTheNul", VK_WCHAR, 2, u"\u20ac\u20ac", VK_CHAR_NTS,
                 "\xe2\x82\xac"},
        AnsiCase{"WcharShortTextEndsAtItsNul", VK_WCHAR, 4, u"ab", VK_CHAR_NTS, "ab"},
        AnsiCase{"Wvarchar4PrefixBecomesTheByteCount", VK_WVARCHAR4, 3, u"\u20ac\u20ac\u20ac", VK_VARCHAR4,
                 "\xe2\x82\xac\xe2\x82\xac"},
        AnsiCase{"Wvarchar4SurrogatePairIsOneFourByteCharacter", VK_WVARCHAR4, 2, u"\U0001F600", VK_VARCHAR4,
                 "\xf0\x9f\x98\x80"},
        AnsiCase{"LoneSurrogateBecomesTheReplacementCharacter", VK_WVARCHAR4, 2, u"\xd800", VK_VARCHAR4,
                 "\xef\xbf\xbd"},
        AnsiCase{"WvarcharPtrGetsABufferOfTheNeededSize", VK_WVARCHAR_PTR, 0, u"\u65e5\u672c\u8a9e!",
                 VK_VARCHAR_PTR, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e!"},
        AnsiCase{"WvarcharPtrOfAbc", VK_WVARCHAR_PTR, 0, u"abc", VK_VARCHAR_PTR, "abc"}),
    [](const ::testing::TestParamInfo<AnsiCase>& i) { return std::string(i.param.name); });

TEST(ColBufToAnsiOf, Wvarchar4OfAbcLeavesPrefixThreeAndTheLetters)
{
    // Three units of "abc" in a 4-byte-prefix wide cell.
    SetPtr s = MakeSet({{VK_WVARCHAR4, 3}}, 1);
    Put(s.get(), 0, 0, W(u"abc"));
    ASSERT_EQ(ColBufSetToAnsi(s.get()), ST_OK);
    const uint8_t* cell = ColBufCell(&s->cols[0], 0);
    // After conversion the prefix counts 3 narrow bytes, and the letters follow the 4-byte prefix.
    EXPECT_EQ(Prefix4(s.get(), 0, 0), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell + 4), 3), "abc");
    EXPECT_EQ(s->cols[0].kind, VK_VARCHAR4);
}

TEST(ColBufToAnsiOf, LeavesNarrowColumnsAlone)
{
    // Two narrow columns and one wide long column, each with one row.
    SetPtr s = MakeSet({{VK_CHAR_NTS, 4}, {VK_VARCHAR_PTR, 0}, {VK_WVARCHAR_PTR, 0}}, 1);
    Put(s.get(), 0, 0, "abc");
    Put(s.get(), 0, 1, "long");
    Put(s.get(), 0, 2, W(u"wide"));
    // The narrow columns keep their kinds; the wide long value becomes the 4 narrow bytes "wide"
    // with length 4.
    ASSERT_EQ(ColBufSetToAnsi(s.get()), ST_OK);
    EXPECT_EQ(s->cols[0].kind, VK_CHAR_NTS);
    EXPECT_EQ(s->cols[1].kind, VK_VARCHAR_PTR);
    EXPECT_EQ(Get(s.get(), 0, 1), "long");
    EXPECT_EQ(Get(s.get(), 0, 2), "wide");
    EXPECT_EQ(LongAt(s.get(), 0, 2).length, 4u);
    // A null set is refused.
    EXPECT_EQ(ColBufSetToAnsi(nullptr), ST_GENERAL_ERROR);
}

// ---- Cut values --------------------------------------------------------------

TEST(ColBufCutValues, Varchar1OfTwelveCutToFiveAroundANullRow)
{
    // A 1-byte-prefix column of size 20; rows 0 and 2 hold 12-character texts, and row 1 is NULL.
    SetPtr s = MakeSet({{VK_VARCHAR1, 20}}, 3);
    Put(s.get(), 0, 0, "twelve chars");
    PutNull(s.get(), 1, 0);
    Put(s.get(), 2, 0, "another text");
    ASSERT_EQ(ColBufSetCutValues(s.get(), 5), ST_OK);
    // The 1-byte prefix drops from 12 to 5, and both present rows keep their first five bytes.
    EXPECT_EQ(ColBufCell(&s->cols[0], 0)[0], 5);
    EXPECT_EQ(Get(s.get(), 0, 0), "twelv");
    EXPECT_EQ(Get(s.get(), 1, 0), kNull);
    EXPECT_EQ(Get(s.get(), 2, 0), "anoth");
}

struct CutCase {
    const char* name;
    uint32_t kind;
    int64_t size;
    std::string value;
    // The most each value may keep, in units; fixed kinds wider than this change to a prefixed
    // kind.
    int64_t n;
    uint32_t kindAfter;
    std::string expected;
};

class ColBufCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(ColBufCut, CutsToAtMostNWithoutSplittingACharacter)
{
    const CutCase& c = GetParam();
    // Two rows, the second NULL, so a cut must leave NULLs alone.
    SetPtr s = MakeSet({{c.kind, c.size}}, 2);
    Put(s.get(), 0, 0, c.value);
    PutNull(s.get(), 1, 0);
    ASSERT_EQ(ColBufSetCutValues(s.get(), c.n), ST_OK);
    EXPECT_EQ(s->cols[0].kind, c.kindAfter);
    EXPECT_EQ(Get(s.get(), 0, 0), c.expected);
    EXPECT_EQ(Get(s.get(), 1, 0), kNull);
}

INSTANTIATE_TEST_SUITE_P(
    ColBufCases, ColBufCut,
    ::testing::Values(
        CutCase{"CharWiderThanNBecomesVarchar4", VK_CHAR, 8, "abcdefgh", 3, VK_VARCHAR4, "abc"},
        CutCase{"CharWithinNIsLeftAlone", VK_CHAR, 3, "abc", 5, VK_CHAR, "abc"},
        CutCase{"BinaryWiderThanNBecomesVarbinary4", VK_BINARY, 4, "\x80\x81\x82\x83", 2, VK_VARBINARY4,
                "\x80\x81"},
        CutCase{"WcharWiderThanNBecomesWvarchar4", VK_WCHAR, 4, W(u"abcd"), 2, VK_WVARCHAR4, W(u"ab")},
        CutCase{"CharNtsGetsANulAtN", VK_CHAR_NTS, 10, "abcdefgh", 4, VK_CHAR_NTS, "abcd"},
        CutCase{"CharNtsAtItsFullWidthIsLeftAlone", VK_CHAR_NTS, 4, "abcd", 4, VK_CHAR_NTS, "abcd"},
        CutCase{"WcharNtsGetsANulUnitAtN", VK_WCHAR_NTS, 6, W(u"abcdef"), 3, VK_WCHAR_NTS, W(u"abc")},
        CutCase{"Varchar2LengthBecomesN", VK_VARCHAR2, 10, "abcdefghij", 7, VK_VARCHAR2, "abcdefg"},
        CutCase{"Varbinary4LengthBecomesN", VK_VARBINARY4, 10, "abcdefghij", 1, VK_VARBINARY4, "a"},
        CutCase{"ShorterValueIsLeftAlone", VK_VARCHAR4, 10, "abc", 5, VK_VARCHAR4, "abc"},
        CutCase{"Wvarchar4UnitCountBecomesN", VK_WVARCHAR4, 5, W(u"abcde"), 2, VK_WVARCHAR4, W(u"ab")},
        CutCase{"VarcharPtrLengthBecomesN", VK_VARCHAR_PTR, 0, "long value", 4, VK_VARCHAR_PTR, "long"},
        CutCase{"WvarcharPtrUnitCountBecomesN", VK_WVARCHAR_PTR, 0, W(u"wide value"), 4, VK_WVARCHAR_PTR,
                W(u"wide")},
        CutCase{"Utf8SequenceIsNotSplit", VK_VARCHAR4, 10, "a\xe2\x82\xac" "b", 2, VK_VARCHAR4, "a"},
        CutCase{"Utf8SequenceInNtsIsNotSplit", VK_CHAR_NTS, 10, "ab\xc3\xa9z", 3, VK_CHAR_NTS, "ab"},
        CutCase{"Utf8SequenceInLongValueIsNotSplit", VK_VARCHAR_PTR, 0, "\xe6\x97\xa5\xe6\x9c\xac", 4,
                VK_VARCHAR_PTR, "\xe6\x97\xa5"},
        CutCase{"SurrogatePairIsNotSplit", VK_WVARCHAR4, 4, W(u"a\U0001F600"), 2, VK_WVARCHAR4, W(u"a")},
        CutCase{"BinaryBytesAreCutExactly", VK_VARBINARY4, 8, "a\x82\x82\x82", 2, VK_VARBINARY4, "a\x82"},
        CutCase{"DoubleIsLeftAlone", VK_DOUBLE, 0, Dbl(3.25), 1, VK_DOUBLE, Dbl(3.25)}),
    [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

TEST(ColBufCutValuesOf, LongBuffersAreNotShrunkAndBadArgumentsRefused)
{
    // A long value of ten bytes.
    SetPtr s = MakeSet({{VK_VARCHAR_PTR, 0}}, 1);
    Put(s.get(), 0, 0, "0123456789");
    void* before = LongAt(s.get(), 0, 0).ptr;
    // Cutting to 3 keeps the same buffer and only lowers the length from 10 to 3.
    ASSERT_EQ(ColBufSetCutValues(s.get(), 3), ST_OK);
    EXPECT_EQ(LongAt(s.get(), 0, 0).ptr, before);
    EXPECT_EQ(LongAt(s.get(), 0, 0).length, 3u);
    // A negative n is refused, as is a null set.
    EXPECT_EQ(ColBufSetCutValues(s.get(), -1), ST_GENERAL_ERROR);
    EXPECT_EQ(ColBufSetCutValues(nullptr, 3), ST_GENERAL_ERROR);
}

}  // namespace
