// The SQL a keyset-driven cursor generates around its keys, the key-cache
// digest, and the parameter rows of a rowset's keys split over statements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scrs/ks_keyset.h"
#include "scrs/scr_analyse.h"
#include "scrs/scs_batches.h"
#include "scrs/scs_cols.h"
#include "scrs/scs_cursor.h"
#include "util/colbuf.h"
#include "util/colbuf_ops.h"
#include "util/containers.h"

namespace {

// Names of one key column; an empty alias or owner means there is none.
struct Key {
    const char* column;
    const char* table;
    const char* alias;
    const char* owner;
};

// Key columns keep the given order; the table count alone decides qualification: with 2 tables
// references read a.id or o.t2.id, with 1 the owner s of the third case is left out.
KSD* MakeKsd(std::vector<Key> keys, uint8_t tables)
{
    KSD* ks = nullptr;
    EXPECT_EQ(ST_OK, KS_CreateKSD(&ks));
    ks->tableCount = tables;
    for (const Key& k : keys) {
        SCS_COLDESC d{};
        strcpy(d.column, k.column);
        strcpy(d.table, k.table);
        strcpy(d.alias, k.alias);
        strcpy(d.owner, k.owner);
        d.kind = SCS_COL_COLUMN;
        arr_Add(ks->keyCols, &d);
    }
    return ks;
}

struct SqlCase {
    const char* proves;
    const char* user;
    std::vector<Key> keys;
    uint8_t tables;
    int32_t rows;            // keys per refetch
    // Replaces a bare * in the user's select list, as in the third case, where SELECT * becomes
    // s.t.*; the other cases name their columns and leave it unused.
    const char* starAs;
    const char* keyset;      // expected keyset SELECT
    const char* refetch;     // expected refetch SELECT
};

// The keyset select names only the keys and orders by the user's ORDER BY, then the keys; the
// refetch keeps the user's list, adds the keys and puts the key predicate before the user's WHERE.
const std::vector<SqlCase> kSql = {
    {"one key, no WHERE, no ORDER BY", "SELECT id, name FROM t", {{"id", "t", "", ""}}, 1, 2, "t.*",
     "SELECT id FROM t ORDER BY id",
     "SELECT id, name, id FROM t WHERE ( id IN ( ?, ? ) )"},
    {"the user's ORDER BY comes first, its WHERE follows the key predicate in parentheses",
     "select name from t where name like 'a%' or id > 3 order by name desc", {{"\"ID\"", "t", "", ""}}, 1, 1, "t.*",
     "SELECT \"ID\" FROM t WHERE name LIKE 'a%' OR id > 3 ORDER BY name DESC, \"ID\"",
     "SELECT name, \"ID\" FROM t WHERE ( \"ID\" = ? ) AND (name LIKE 'a%' OR id > 3) ORDER BY name DESC"},
    {"two key columns", "SELECT * FROM s.t", {{"k1", "t", "", "s"}, {"k2", "t", "", "s"}}, 1, 2, "s.t.*",
     "SELECT k1, k2 FROM s.t ORDER BY k1, k2",
     "SELECT s.t.*, k1, k2 FROM s.t WHERE ( k1 = ? AND k2 = ? OR k1 = ? AND k2 = ? )"},
    {"two tables: references qualified by alias, or owner and table",
     "SELECT a.x, b.y FROM t1 a, o.t2 WHERE a.id = t2.id",
     {{"id", "t1", "a", ""}, {"id", "t2", "", "o"}}, 2, 1, "*",
     "SELECT a.id, o.t2.id FROM t1 a, o.t2 WHERE a.id = t2.id ORDER BY a.id, o.t2.id",
     "SELECT a.x, b.y, a.id, o.t2.id FROM t1 a, o.t2 WHERE ( a.id = ? AND o.t2.id = ? ) AND (a.id = t2.id)"},
    {"a parameter of the user's WHERE stays behind the keys", "SELECT id FROM t WHERE id > ?",
     {{"id", "t", "", ""}}, 1, 1, "t.*", "SELECT id FROM t WHERE id > ? ORDER BY id",
     "SELECT id, id FROM t WHERE ( id = ? ) AND (id > ?)"},
};

// The regenerated text's spacing is the grammar's business: compared with
// runs of blanks as one and no blank before a comma.
std::string Squeezed(const std::string& text)
{
    // For "a  , b " the second blank is dropped, the comma pops the blank before it, and the
    // trailing blank is trimmed, giving "a, b"; blanks inside quoted literals are squeezed too, so
    // expected texts are written already squeezed.
    std::string out;
    for (char ch : text) {
        if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
        if (ch == ',' && !out.empty() && out.back() == ' ') out.pop_back();
        out += ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

TEST(KsKeyset, GeneratedSelects)
{
    for (const SqlCase& c : kSql) {
        SCOPED_TRACE(c.proves);
        KSD* ks = MakeKsd(c.keys, c.tables);
        std::string keyset, refetch;
        ASSERT_EQ(ST_OK, KS_BuildKeysetSelect(ks, c.user, &keyset));
        EXPECT_EQ(c.keyset, Squeezed(keyset));
        ASSERT_EQ(ST_OK, KS_BuildRefetchSelect(ks, c.user, c.rows, c.starAs, &refetch));
        EXPECT_EQ(c.refetch, Squeezed(refetch));
        KS_FreeKSD(&ks);
    }
}

TEST(KsKeyset, KeyPredicatesAndQuoting)
{
    KSD* ks = MakeKsd({{"k1", "t", "", ""}, {"k2", "t", "", ""}}, 1);
    // Several key columns take one AND group per row joined by OR, so 2 rows bind 4 markers.
    EXPECT_EQ("( k1 = ? AND k2 = ? OR k1 = ? AND k2 = ? )", KS_KeyWhere(ks, 2));
    EXPECT_EQ("k1, k2", KS_KeyList(ks));
    KS_FreeKSD(&ks);
    // One key column takes an IN list of the rows' markers.
    ks = MakeKsd({{"k", "t", "", ""}}, 1);
    EXPECT_EQ("( k = ? )", KS_KeyWhere(ks, 1));
    EXPECT_EQ("( k IN ( ?, ?, ? ) )", KS_KeyWhere(ks, 3));
    KS_FreeKSD(&ks);
    // Each embedded quote character is doubled and the name wrapped in it; '\0' leaves the name as
    // it is.
    EXPECT_EQ("\"a\"\"b\"", KS_Quote("a\"b", '"'));
    EXPECT_EQ("`x``y`", KS_Quote("x`y", '`'));
    EXPECT_EQ("plain", KS_Quote("plain", '\0'));
    // Keys the user's ORDER BY names already are not named again; columns
    // asked for behind the keys follow them in the refetch.
    ks = MakeKsd({{"k1", "t", "", ""}, {"k2", "t", "", ""}}, 1);
    std::string text;
    // The flags follow the key columns and mark those the user's ORDER BY names already; k2 is
    // marked, so only k1 is appended.
    ASSERT_EQ(ST_OK, KS_BuildKeysetSelect(ks, "SELECT a FROM t ORDER BY k2", &text, {false, true}));
    EXPECT_EQ("SELECT k1, k2 FROM t ORDER BY k2, k1", Squeezed(text));
    ASSERT_EQ(ST_OK, KS_BuildKeysetSelect(ks, "SELECT a FROM t ORDER BY k2, k1", &text, {true, true}));
    EXPECT_EQ("SELECT k1, k2 FROM t ORDER BY k2, k1", Squeezed(text));
    // The last argument's text is appended after the key columns, comma included.
    ASSERT_EQ(ST_OK, KS_BuildRefetchSelect(ks, "SELECT a FROM t", 1, "*", &text, ", a, b"));
    EXPECT_EQ("SELECT a, k1, k2, a, b FROM t WHERE ( k1 = ? AND k2 = ? )", Squeezed(text));
    KS_FreeKSD(&ks);
    // A statement the grammar cannot read answers its failure, not a text.
    ks = MakeKsd({{"id", "t", "", ""}}, 1);
    std::string out;
    // The unreadable statement answers 68 instead of ST_OK.
    EXPECT_EQ(68, KS_BuildKeysetSelect(ks, "SELECT FROM WHERE", &out));
    KS_FreeKSD(&ks);
}

// The digest keeps the parts of every name apart.
TEST(KsKeyset, CacheKeySeparatesNamesAndTables)
{
    // Each item takes three name parts and two empty ones; the digest fills 16 bytes.
    auto digest = [](std::vector<std::vector<const char*>> tables) {
        DYNARR* arr = arr_Create(sizeof(SCR_TABLEITEM));
        for (auto& t : tables) {
            SCR_TABLEITEM item{strdup(t[0]), strdup(t[1]), strdup(t[2]), strdup(""), strdup("")};
            arr_Add(arr, &item);
        }
        std::string d(16, '\0');
        KS_CacheKey(arr, (uint8_t*)d.data());
        arr_Free(&arr, SCR_FreeTableItem);
        return d;
    };
    // Each pair joins to the same characters (ab+c against a+bc), so the digest has to mark where
    // each part and each table ends.
    EXPECT_NE(digest({{"", "ab", "c"}}), digest({{"", "a", "bc"}}));
    EXPECT_NE(digest({{"a", "", "b"}}), digest({{"", "a", "b"}}));
    EXPECT_NE(digest({{"", "", "ab"}, {"", "", "c"}}), digest({{"", "", "a"}, {"", "", "bc"}}));
    EXPECT_NE(digest({{"", "", "ab"}}), digest({{"", "", "a"}, {"", "", "b"}}));
    EXPECT_EQ(digest({{"c", "o", "t"}}), digest({{"c", "o", "t"}}));

    // The key length of 16 matches the digest size.
    HTAB* cache = htab_Create(101, 16);
    KSD* ks = MakeKsd({{"id", "t", "", ""}}, 1);
    const std::string key = digest({{"", "o", "t"}});
    EXPECT_EQ(nullptr, KS_CacheFind(cache, (const uint8_t*)key.data()));
    ASSERT_EQ(ST_OK, KS_CacheStore(cache, (const uint8_t*)key.data(), ks->keyCols));
    DYNARR* found = KS_CacheFind(cache, (const uint8_t*)key.data());
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(1u, found->count);
    EXPECT_STREQ("id", ((SCS_COLDESC*)arr_Get(found, 0))->column);
    // The test frees the found array and then every value the cache holds, each on its own.
    arr_Free(&found, nullptr);
    htab_ForEach(cache, [](intptr_t v, const void*, void*) {
        auto* a = (DYNARR*)v;
        arr_Free(&a, nullptr);
    }, nullptr);
    htab_Free(cache);
    KS_FreeKSD(&ks);
}

// Key rows of two integer columns 0..n-1 and 1000..: (i, 1000 + i).
ColBufSet KeyRows(int32_t n)
{
    // Row r holds (r, 1000 + r), e.g. row 254 is (254, 1254), so a parameter's value tells which
    // row and column it came from.
    ColBufSet set{};
    EXPECT_EQ(ST_OK, ColBufSetInit(&set, 2));
    set.colCount = 2;
    for (auto& c : {0, 1}) {
        set.cols[c].kind = VK_LONG;
        set.cols[c].width = 4;
    }
    EXPECT_EQ(ST_OK, ColBufSetAlloc(&set, n));
    for (int32_t r = 0; r < n; ++r) {
        for (int c = 0; c < 2; ++c) {
            const int32_t v = r + 1000 * c;
            memcpy(ColBufCell(&set.cols[c], (size_t)r), &v, 4);
            set.cols[c].indicators[r] = 0;
        }
    }
    set.rowCount = n;
    return set;
}

int32_t IntAt(const ColBufSet* s, uint32_t col)
{
    // Reads row 0 of the column: in the parameter set below each parameter is one column of a
    // single row.
    int32_t v;
    memcpy(&v, ColBufCell(&s->cols[col], 0), 4);
    return v;
}

// 25 rows of a two-column key fit one statement; 300 rows take blocks of
// 127, 127 and a last block of 46 distinct keys padded to 127 sets.
TEST(KsKeyset, RefetchBatchesAndPaddedParameterRows)
{
    // At 255 markers a statement and 2 per key row, a statement takes 255 / 2 = 127 rows; 25 rows
    // need 50 markers and fit one, 300 rows take 127 + 127 + 46.
    SCS_CURSOR c{};
    c.paramLimit = 255;
    c.rowsetSize = 25;
    SCS_Batches b = scs_p_RowsPerStmt(&c, 2);
    EXPECT_EQ(1, b.statements);
    EXPECT_EQ(25, b.rowsPerStmt);
    c.rowsetSize = 300;
    b = scs_p_RowsPerStmt(&c, 2);
    EXPECT_EQ(3, b.statements);
    EXPECT_EQ(127, b.rowsPerStmt);
    EXPECT_EQ(46, b.rowsInLast);

    ColBufSet keys = KeyRows(300);
    ColBufSet* p = nullptr;
    // From row 254, after two blocks of 127, one row of 127 × 2 = 254 parameters is built;
    // parameters 2j and 2j + 1 hold row 254 + j, so index 90 is row 299.
    ASSERT_EQ(ST_OK, KS_RowToParams(&keys, 254, 127, 46, &p));
    ASSERT_EQ(254, p->colCount);
    ASSERT_EQ(1, p->rowCount);
    EXPECT_EQ(254, IntAt(p, 0));
    EXPECT_EQ(1254, IntAt(p, 1));
    EXPECT_EQ(299, IntAt(p, 2 * 45));
    EXPECT_EQ(1299, IntAt(p, 2 * 45 + 1));
    EXPECT_EQ(299, IntAt(p, 2 * 126)) << "the padding repeats the last key";
    ColBufSetFree(p);
    free(p);
    // Arguments out of order are refused.
    EXPECT_EQ(15, KS_RowToParams(&keys, 0, 2, 3, &p));
    EXPECT_EQ(15, KS_RowToParams(&keys, 300, 1, 1, &p));
    ColBufSetFree(&keys);
}

}  // namespace

namespace {

// The seek order of a window: ORDER BY items (grp nullable), then the key.
std::vector<KS_SEEKCOL> Seek(bool grpDesc)
{
    // The third field marks the key column; each marker is recorded by its position in this list,
    // grp 0 and id 1.
    return {{"grp", grpDesc, false, 1}, {"id", false, true, 0}};
}

struct SeekCase {
    const char* proves;
    bool grpDesc;
    bool grpNull;
    int dir;
    bool inclusive;
    int32_t collation;
    const char* want;
    std::vector<uint32_t> params;   // seek column of each marker
};

// A predicate reaches rows past the boundary in the chosen direction: grp beyond it, or equal grp
// and id beyond; where NULLs lie beyond the values, grp IS NULL joins the first branch, and a NULL
// boundary binds no marker for grp.
const std::vector<SeekCase> kSeek = {
    {"NULLs high, ascending, forward: NULLs lie beyond every value", false, false, KS_DIR_NEXT, false, 0,
     "( (grp > ? OR grp IS NULL) OR grp = ? AND id > ? )", {0, 0, 1}},
    {"NULLs low, ascending, forward: NULLs lie before the values", false, false, KS_DIR_NEXT, false, 1,
     "( grp > ? OR grp = ? AND id > ? )", {0, 0, 1}},
    {"NULLs high, backward: the NULLs lie behind", false, false, KS_DIR_PRIOR, false, 0,
     "( grp < ? OR grp = ? AND id < ? )", {0, 0, 1}},
    {"NULLs low, descending, forward", true, false, KS_DIR_NEXT, false, 1,
     "( (grp < ? OR grp IS NULL) OR grp = ? AND id > ? )", {0, 0, 1}},
    {"a NULL boundary with NULLs high, forward: only NULLs follow", false, true, KS_DIR_NEXT, false, 0,
     "( grp IS NULL AND id > ? )", {1}},
    {"a NULL boundary with NULLs low, forward: every value follows", false, true, KS_DIR_NEXT, false, 1,
     "( grp IS NOT NULL OR grp IS NULL AND id > ? )", {1}},
    {"a NULL boundary with NULLs low, backward", false, true, KS_DIR_PRIOR, false, 1,
     "( grp IS NULL AND id < ? )", {1}},
    {"NULLs at the end stay there backward too", false, true, KS_DIR_PRIOR, false, 4,
     "( grp IS NULL AND id < ? )", {1}},
    {"NULLs at the start: a NULL boundary has values after it", false, true, KS_DIR_NEXT, false, 2,
     "( grp IS NOT NULL OR grp IS NULL AND id > ? )", {1}},
    {"inclusive: only the whole boundary row is taken again", false, false, KS_DIR_NEXT, true, 1,
     "( grp > ? OR grp = ? AND id >= ? )", {0, 0, 1}},
};

}  // namespace

TEST(KsKeyset, SeekPredicatesFollowTheNullCollation)
{
    for (const SeekCase& c : kSeek) {
        SCOPED_TRACE(c.proves);
        std::vector<uint32_t> params;
        // The second argument flags, per seek column, a NULL boundary value; params lists the seek
        // column of each marker in text order.
        EXPECT_EQ(c.want, KS_SeekWhere(Seek(c.grpDesc), {c.grpNull, false}, c.dir, c.inclusive, c.collation, &params));
        EXPECT_EQ(c.params, params);
    }
    // Keys alone: ( k1 > ? OR k1 = ? AND k2 > ? ).
    std::vector<uint32_t> params;
    EXPECT_EQ("( k1 > ? OR k1 = ? AND k2 > ? )",
              KS_SeekWhere({{"k1", false, true, 0}, {"k2", false, true, 1}}, {false, false}, KS_DIR_NEXT, false, 0,
                           &params));
    // Nothing sorts beyond a NULL in the last place when NULLs come last.
    EXPECT_EQ("", KS_SeekWhere({{"c", false, false, 0}}, {true}, KS_DIR_NEXT, false, 0, &params));
    EXPECT_TRUE(params.empty());
}

TEST(KsKeyset, WindowSelects)
{
    KSD* ks = MakeKsd({{"id", "t", "", ""}}, 1);
    std::string out;
    // The select list becomes the key, then the listed order columns; the predicate goes before
    // the user's WHERE in parentheses, and the key follows the user's ORDER BY.
    ASSERT_EQ(ST_OK, KS_BuildWindowSelect(ks, "SELECT id, name FROM t WHERE name <> 'x' ORDER BY grp DESC",
                                          {"grp"}, {false}, "( grp < ? OR grp = ? AND id > ? )", false, &out));
    EXPECT_EQ("SELECT id, grp FROM t WHERE ( grp < ? OR grp = ? AND id > ? ) AND (name <> 'x') ORDER BY grp DESC, id",
              Squeezed(out));
    // Backward: the whole order turned around; the first and last windows take no predicate.
    ASSERT_EQ(ST_OK, KS_BuildWindowSelect(ks, "SELECT id, name FROM t ORDER BY grp DESC", {"grp"}, {false}, "", true,
                                          &out));
    // Going backward turns every direction round: grp DESC becomes grp, and id becomes id DESC.
    EXPECT_EQ("SELECT id, grp FROM t ORDER BY grp, id DESC", Squeezed(out));
    // A key the ORDER BY names is not added again; without a WHERE the predicate makes one.
    ASSERT_EQ(ST_OK, KS_BuildWindowSelect(ks, "SELECT * FROM t ORDER BY id DESC", {}, {true}, "( id < ? )", false,
                                          &out));
    // The flag is set because ORDER BY id DESC names the key, so it is not added again and no
    // order column is listed.
    EXPECT_EQ("SELECT id FROM t WHERE ( id < ? ) ORDER BY id DESC", Squeezed(out));
    ASSERT_EQ(ST_OK, KS_BuildWindowSelect(ks, "SELECT name FROM t", {}, {false}, "", true, &out));
    EXPECT_EQ("SELECT id FROM t ORDER BY id DESC", Squeezed(out));
    KS_FreeKSD(&ks);
}
