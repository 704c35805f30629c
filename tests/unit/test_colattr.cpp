// extended column attributes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/colattr.h"

namespace {

ColAttrValue int_attr(uint16_t column, int16_t field, int32_t v)
{
    // Value-initialisation zeroes every field, so only the column, the field, the type tag and the
    // one union member set here carry data; the type tag decides which member counts.
    ColAttrValue a{};
    a.column = column;
    a.field = field;
    a.type = COLATTR_INT;
    a.value.i = v;
    return a;
}

ColAttrValue text_attr(uint16_t column, int16_t field, const char* t)
{
    ColAttrValue a{};
    a.column = column;
    a.field = field;
    a.type = COLATTR_TEXT;
    a.value.text = t;
    return a;
}

ColAttrValue double_attr(uint16_t column, int16_t field, double d)
{
    ColAttrValue a{};
    a.column = column;
    a.field = field;
    a.type = COLATTR_DOUBLE;
    a.value.d = d;
    return a;
}

TEST(ColAttr, RecordLayoutIs24BytesWithAPointerSizedValue)
{
    // Each record is 24 bytes, with an 8-byte union that can hold a double or a pointer.
    EXPECT_EQ(sizeof(ColAttrValue), 24u);
    EXPECT_EQ(sizeof(ColAttrValue{}.value), 8u);
    // ColAttrKey puts its first argument in the high 16 bits and its second in the low ones: (2 <<
    // 16) | 1 = 0x00020001.
    EXPECT_EQ(ColAttrKey(2, 1), 0x00020001u);
    EXPECT_EQ(ColAttrKey(1053, 0), (1053u << 16));
    // The key is the record's first 32-bit word (little-endian), as the driver
    // core keys its table.
    ColAttrValue a = int_attr(7, 14, 0);
    uint32_t firstWord;
    // The record's first four bytes are column then field, so on a little-endian machine column 7
    // and field 14 read back as ColAttrKey(14, 7).
    memcpy(&firstWord, &a, 4);
    EXPECT_EQ(firstWord, ColAttrKey(14, 7));
}

TEST(ColAttrCompact, ColumnEqualToItsDefaultIsDropped)
{
    // Column 0 gives field 2 its default value of 5; column 1 equals that default and is dropped,
    // while column 2 holds 7 and is kept, so 2 entries remain.
    ColAttrValue in[] = {int_attr(0, 2, 5), int_attr(1, 2, 5), int_attr(2, 2, 7)};
    // count starts at -1 to prove that ColAttrCompact overwrites it.
    int16_t count = -1;
    ColAttrValue* out = nullptr;
    ASSERT_EQ(ColAttrCompact(3, in, &count, &out, 0), ST_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(out[0].column, 0);
    EXPECT_EQ(out[0].value.i, 5);
    EXPECT_EQ(out[1].column, 2);
    EXPECT_EQ(out[1].value.i, 7);
    free(out);
}

TEST(ColAttrCompact, NegativeFieldsAreDroppedAndAFieldChangeForgetsTheDefault)
{
    // Field 11 keeps column 0 and column 2, which holds 1; every row of field -13 is dropped;
    // field 12 has no column 0 row, so its column 1 value of 0 is kept instead of being compared
    // with field 11's default; field 10 keeps column 0 with 2 and column 2 with 0.
    ColAttrValue in[] = {
        int_attr(0, 11, 0),  int_attr(1, 11, 0),  int_attr(2, 11, 1),   // field 11: keep 0 and col 2
        int_attr(0, -13, 0), int_attr(1, -13, 4),                        // not provided: dropped
        int_attr(1, 12, 0),                                              // field 12 without default: kept
        int_attr(0, 10, 2),  int_attr(1, 10, 2),  int_attr(2, 10, 0),
    };
    int16_t count = 0;
    ColAttrValue* out = nullptr;
    ASSERT_EQ(ColAttrCompact(9, in, &count, &out, 0), ST_OK);
    struct Want {
        uint16_t column;
        int16_t field;
    } want[] = {{0, 11}, {2, 11}, {1, 12}, {0, 10}, {2, 10}};
    ASSERT_EQ(count, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i].column, want[i].column) << i;
        EXPECT_EQ(out[i].field, want[i].field) << i;
    }
    free(out);
}

TEST(ColAttrCompact, NothingKeptGivesNullAndZero)
{
    ColAttrValue in[] = {int_attr(0, -1, 0), int_attr(3, -2, 0)};
    int16_t count = 9;
    // count and out start with values that cannot be right, so the test proves that both are reset
    // even when nothing is kept.
    ColAttrValue* out = reinterpret_cast<ColAttrValue*>(&count);
    EXPECT_EQ(ColAttrCompact(2, in, &count, &out, 0), ST_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, nullptr);
    // An empty input with a null array is accepted as well.
    EXPECT_EQ(ColAttrCompact(0, nullptr, &count, &out, 0), ST_OK);
    EXPECT_EQ(out, nullptr);
}

TEST(ColAttrCompact, TextsAreDuplicatedWithFlag2AndSharedOtherwise)
{
    const char* shared = "VARCHAR";
    // Column 0 holds the empty default text; columns 1 and 2 hold the same pointer, which differs
    // from the default pointer, so both are kept.
    ColAttrValue in[] = {text_attr(0, 14, ""), text_attr(1, 14, shared), text_attr(2, 14, shared)};
    int16_t count = 0;
    ColAttrValue* out = nullptr;
    // With COLATTR_DUP_TEXTS each kept text is a new copy; ColAttrClear releases the copy and
    // nulls the pointer, and the array itself is released with free.
    ASSERT_EQ(ColAttrCompact(3, in, &count, &out, COLATTR_DUP_TEXTS), ST_OK);
    ASSERT_EQ(count, 3) << "texts are equal only when they are the same pointer";
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(out[i].value.text, in[i].value.text) << "own copy";
        EXPECT_STREQ(out[i].value.text, in[i].value.text);
        ColAttrClear(&out[i]);
        EXPECT_EQ(out[i].value.text, nullptr);
    }
    free(out);

    // Without the flag the output points at the caller's strings, so the input texts must outlive
    // the array and only the array is freed.
    ASSERT_EQ(ColAttrCompact(3, in, &count, &out, 0), ST_OK);
    EXPECT_EQ(out[1].value.text, shared) << "shared without the flag";
    free(out);
}

TEST(ColAttrCompactCopy, CopiesAtMostRoomEntries)
{
    ColAttrValue in[] = {int_attr(0, 2, 1), int_attr(1, 2, 2), int_attr(2, 2, 3), int_attr(3, 2, 1)};
    ColAttrValue target[2] = {};
    // The arguments are the input, its length, the room in the target and the flags; with room 2
    // the copy stops after columns 0 and 1. With room 4, columns 0, 1 and 2 are kept and column 3
    // (value 1) equals the default, so 3 are written.
    EXPECT_EQ(ColAttrCompactCopy(in, 4, 2, target, 0), 2);
    EXPECT_EQ(target[0].value.i, 1);
    EXPECT_EQ(target[1].value.i, 2);
    ColAttrValue all[4] = {};
    EXPECT_EQ(ColAttrCompactCopy(in, 4, 4, all, 0), 3) << "column 3 equals the default";
}

struct EqualCase {
    const char* proves;
    ColAttrValue a, b;
    int equal;
};

TEST(ColAttrEqual, Cases)
{
    static const char* t1 = "x";
    // t1 and t2 hold the same characters at different addresses, so the texts compare by pointer,
    // not by content.
    static const char t2[] = "x";
    ColAttrValue badType = int_attr(0, 1, 5);
    // Type 4 is not one of the known tags, so the record is not equal even to itself.
    badType.type = 4;
    ColAttrValue int2 = int_attr(0, 1, 5);
    // COLATTR_INT2 carries the same number under a different tag, and the tags must match for
    // records to be equal.
    int2.type = COLATTR_INT2;
    const EqualCase cases[] = {
        {"equal integers", int_attr(0, 1, 5), int_attr(1, 1, 5), 1},
        {"different integers", int_attr(0, 1, 5), int_attr(1, 1, 6), 0},
        {"types 1 and 2 differ", int_attr(0, 1, 5), int2, 0},
        {"equal doubles", double_attr(0, 1, 2.5), double_attr(1, 1, 2.5), 1},
        {"different doubles", double_attr(0, 1, 2.5), double_attr(1, 1, 2.25), 0},
        {"the same text pointer", text_attr(0, 1, t1), text_attr(1, 1, t1), 1},
        {"equal texts at different addresses", text_attr(0, 1, t1), text_attr(1, 1, t2), 0},
        {"a type above 3 is never equal", badType, badType, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColAttrEqual(&c.a, &c.b), c.equal) << c.proves;
    // A null record is never equal.
    EXPECT_EQ(ColAttrEqual(nullptr, &cases[0].a), 0);
}

TEST(ColAttrCopy, Modes)
{
    ColAttrValue src = text_attr(3, 14, "INTEGER");
    ColAttrValue dst{};
    // With flags 0 the text pointer is copied as it is, and the destination is answered.
    EXPECT_EQ(ColAttrCopy(&src, &dst, 0), &dst);
    EXPECT_EQ(dst.value.text, src.value.text);
    // With the flag the text is duplicated, and the column and field are copied along with it; the
    // copy must then be released with ColAttrClear.
    EXPECT_EQ(ColAttrCopy(&src, &dst, COLATTR_DUP_TEXTS), &dst);
    EXPECT_NE(dst.value.text, src.value.text);
    EXPECT_STREQ(dst.value.text, "INTEGER");
    EXPECT_EQ(dst.column, 3);
    EXPECT_EQ(dst.field, 14);
    ColAttrClear(&dst);
    // A null source or destination answers null.
    EXPECT_EQ(ColAttrCopy(nullptr, &dst, 0), nullptr);
    EXPECT_EQ(ColAttrCopy(&src, nullptr, 0), nullptr);
}

class ColAttrTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table has 101 buckets and a 4-byte key, the width of ColAttrKey's word.
        table = ColAttrTableCreate();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->bucketCount, 101);
        EXPECT_EQ(table->keyLen, 4);
    }
    void TearDown() override
    {
        // ColAttrTableFree takes the handle's address and nulls it.
        ColAttrTableFree(&table);
        EXPECT_EQ(table, nullptr);
    }
    HTAB* table = nullptr;
};

TEST_F(ColAttrTableTest, LookupFallsBackToTheColumnZeroDefault)
{
    // Field 2 has only a column 0 row, so a lookup for column 1 falls back to it, answers 1 and
    // stores 9.
    ColAttrValue def = int_attr(0, 2, 9);
    ASSERT_EQ(ColAttrTableInsert(table, &def), ST_OK);
    int32_t i = 0;
    EXPECT_EQ(ColAttrLookup(table, 2, 1, &i, nullptr, nullptr), 1);
    EXPECT_EQ(i, 9);
    EXPECT_EQ(ColAttrLookup(table, 3, 1, &i, nullptr, nullptr), 0) << "no entry for field 3";
}

TEST_F(ColAttrTableTest, ExactColumnWinsAndEachTypeHasItsOutArgument)
{
    // Column 4 has its own field 10 value, while column 5 has none and takes the default; the text
    // row is copied into the table when it is inserted.
    ColAttrValue rows[] = {int_attr(0, 10, 2), int_attr(4, 10, 1), text_attr(4, 14, "NUMERIC"),
                           double_attr(4, 35, 1.5)};
    for (const auto& r : rows)
        ASSERT_EQ(ColAttrTableInsert(table, &r), ST_OK);
    int32_t i = 0;
    const char* t = nullptr;
    double d = 0;
    EXPECT_EQ(ColAttrLookup(table, 10, 4, &i, &t, &d), 1);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(ColAttrLookup(table, 10, 5, &i, &t, &d), 1);
    EXPECT_EQ(i, 2) << "column 5 takes the default";
    EXPECT_EQ(ColAttrLookup(table, 14, 4, &i, &t, &d), 1);
    EXPECT_STREQ(t, "NUMERIC");
    EXPECT_NE(t, rows[2].value.text) << "the table owns its own copy";
    EXPECT_EQ(ColAttrLookup(table, 35, 4, &i, &t, &d), 1);
    EXPECT_EQ(d, 1.5);
    // The double row exists, but with no double out argument the lookup stores nothing and answers
    // 0.
    EXPECT_EQ(ColAttrLookup(table, 35, 4, &i, &t, nullptr), 0) << "no out argument for a double: nothing stored";
    EXPECT_EQ(ColAttrLookup(table, -10, 4, &i, &t, &d), 0) << "negative field";
    EXPECT_EQ(ColAttrLookup(nullptr, 10, 4, &i, &t, &d), 0);
}

TEST_F(ColAttrTableTest, InsertingTheSameKeyReplacesAndFreesTheOldEntry)
{
    // Both rows have field 27 and column 1, so they share a key and the second replaces the first.
    ColAttrValue a = text_attr(1, 27, "'");
    ColAttrValue b = text_attr(1, 27, "N'");
    ASSERT_EQ(ColAttrTableInsert(table, &a), ST_OK);
    ASSERT_EQ(ColAttrTableInsert(table, &b), ST_OK);
    EXPECT_EQ(table->entries, 1);
    const char* t = nullptr;
    // Out arguments that are not needed may be null.
    EXPECT_EQ(ColAttrLookup(table, 27, 1, nullptr, &t, nullptr), 1);
    EXPECT_STREQ(t, "N'");
}

TEST_F(ColAttrTableTest, CompactedAgentTemplateRoundTrip)
{
    // The agent's ten template rows for column 0 and two result columns.
    std::vector<ColAttrValue> rows;
    // -13 stands for a field that is not provided. Fields 14, 27 and 28 are texts, empty in column
    // 0 and "VARCHAR" or "'" elsewhere; every other field is an integer, 0 except field 10, which
    // is 2 in column 0 and 1 in the other columns.
    const int16_t fields[] = {11, 12, -13, 10, 14, 27, 28, 1053, 35, 1055};
    for (int16_t f : fields) {
        for (uint16_t col = 0; col <= 2; ++col) {
            if (f == 14 || f == 27 || f == 28)
                rows.push_back(text_attr(col, f, col == 0 ? "" : (f == 14 ? "VARCHAR" : "'")));
            else
                rows.push_back(int_attr(col, f, f == 10 ? (col == 0 ? 2 : 1) : 0));
        }
    }
    int16_t count = 0;
    ColAttrValue* out = nullptr;
    // Compacting keeps field 10 column 2 because 1 differs from the default 2, and drops field 11
    // column 2 because it equals the default 0, so that lookup is answered by the fallback.
    ASSERT_EQ(ColAttrCompact(static_cast<int32_t>(rows.size()), rows.data(), &count, &out, COLATTR_DUP_TEXTS),
              ST_OK);
    for (int16_t k = 0; k < count; ++k)
        ASSERT_EQ(ColAttrTableInsert(table, &out[k]), ST_OK);
    int32_t i = -1;
    EXPECT_EQ(ColAttrLookup(table, 10, 2, &i, nullptr, nullptr), 1);
    EXPECT_EQ(i, 1) << "updatable column value kept";
    EXPECT_EQ(ColAttrLookup(table, 11, 2, &i, nullptr, nullptr), 1);
    EXPECT_EQ(i, 0) << "answered by the default";
    EXPECT_EQ(ColAttrLookup(table, -13, 2, &i, nullptr, nullptr), 0) << "not provided";
    const char* t = nullptr;
    EXPECT_EQ(ColAttrLookup(table, 14, 1, nullptr, &t, nullptr), 1);
    EXPECT_STREQ(t, "VARCHAR");
    // The table holds its own copies of the texts, so the duplicated texts in out can be released
    // once every row is inserted.
    for (int16_t k = 0; k < count; ++k)
        ColAttrClear(&out[k]);
    free(out);
}

// The driver core keeps a result's compacted attributes as an array: a lookup
// there answers every (field, column) as the table built from it does.
TEST_F(ColAttrTableTest, CompactedArrayAnswersAsTheTable)
{
    std::vector<ColAttrValue> rows;
    // Column 3 holds 1 for every integer field and "NAME" for the texts, as does text column 1;
    // columns 0 and 2 hold the defaults, so compacting drops most of their rows.
    const int16_t fields[] = {11, 12, -13, 10, 14, 22, 1053, 35};
    for (int16_t f : fields)
        for (uint16_t col = 0; col <= 3; ++col) {
            if (f == 14 || f == 22)
                rows.push_back(text_attr(col, f, col == 0 ? "" : col == 2 ? "" : "NAME"));
            else
                rows.push_back(int_attr(col, f, col == 3 ? 1 : f == 10 ? 2 : 0));
        }
    int16_t count = 0;
    ColAttrValue* out = nullptr;
    ASSERT_EQ(ColAttrCompact(static_cast<int32_t>(rows.size()), rows.data(), &count, &out, COLATTR_DUP_TEXTS),
              ST_OK);
    for (int16_t k = 0; k < count; ++k)
        ASSERT_EQ(ColAttrTableInsert(table, &out[k]), ST_OK);
    // The probes include fields that were never stored (13, 99) and columns past the stored ones
    // (4, 5), which fall back to column 0.
    for (int16_t f : {11, 12, -13, 13, 10, 14, 22, 1053, 35, 99})
        for (uint16_t col = 0; col <= 5; ++col) {
            // Both start at -7, so when neither lookup stores a value the two still compare equal.
            int32_t ti = -7, ai = -7;
            const char* tt = nullptr;
            const char* at = nullptr;
            const int inTable = ColAttrLookup(table, f, col, &ti, &tt, nullptr);
            EXPECT_EQ(ColAttrFind(out, count, f, col, &ai, &at, nullptr), inTable) << f << "/" << col;
            EXPECT_EQ(ai, ti) << f << "/" << col;
            EXPECT_STREQ(at ? at : "(none)", tt ? tt : "(none)") << f << "/" << col;
        }
    int32_t i = 0;
    EXPECT_EQ(ColAttrFind(nullptr, 0, 10, 1, &i, nullptr, nullptr), 0);
    // A text entry with no text out argument answers 0, as the table does for a double.
    EXPECT_EQ(ColAttrFind(out, count, 14, 1, &i, nullptr, nullptr), 0) << "a text with no text out argument";
    // ColAttrArrayFree releases the array's duplicated texts and the array itself.
    ColAttrArrayFree(out, count);
}

TEST(ColAttrFree, FreesTextAndRecord)
{
    // The record and its text both come from the C heap; ColAttrFree releases both and answers 0,
    // and it answers 0 for null too.
    auto* v = static_cast<ColAttrValue*>(calloc(1, sizeof(ColAttrValue)));
    v->type = COLATTR_TEXT;
    v->value.text = strdup("owned");
    EXPECT_EQ(ColAttrFree(v), 0);   // the leak checker verifies both frees
    EXPECT_EQ(ColAttrFree(nullptr), 0);
    ColAttrValue n = int_attr(1, 1, 1);
    ColAttrClear(&n);   // not a text: nothing
    EXPECT_EQ(n.value.i, 1);
}

TEST(ColAttrArrayFree, FreesEveryOwnedTextAndTheArray)
{
    // The agent's compacted answer: duplicated texts inside one array.
    const ColAttrValue rows[] = {text_attr(0, 14, "INTEGER"), int_attr(0, 10, 2), text_attr(0, 27, "'"),
                                 text_attr(0, 28, "'")};
    int16_t count = 0;
    ColAttrValue* out = nullptr;
    ASSERT_EQ(ColAttrCompact(4, rows, &count, &out, COLATTR_DUP_TEXTS), ST_OK);
    ASSERT_EQ(count, 4);
    ColAttrArrayFree(out, count);   // the leak checker verifies the three texts
    ColAttrArrayFree(nullptr, 0);
}

} // namespace
