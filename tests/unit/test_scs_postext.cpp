// The generated text of positioned changes: from a SELECT as the cursor
// library's analysis reads it to the UPDATE, DELETE, INSERT and row lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrs/scr_analyse.h"
#include "scrs/scs_cursor.h"
#include "scrs/scs_postext.h"
#include "util/colbuf.h"
#include "util/containers.h"
#include "util/sqlstate.h"

namespace {

// The select list and first table of a SELECT, and the base columns of its
// result (described as the data source names the result columns).
struct Cursor {
    SCS_POSTARGET target;
    std::vector<std::string> base;

    Cursor(const char* select, std::vector<std::string> described, char quote, std::vector<std::string> keys)
    {
        SCR_ANALYSIS a;
        SCR_InitAnalysis(&a);
        EXPECT_EQ(ST_OK, SCR_AnalyseSQL(&a, select, 1, 1)) << select;
        DYNARR* tables = arr_Create(sizeof(SCR_TABLEITEM));
        EXPECT_EQ(ST_OK, SCR_TablesGet(&a, tables, 1));
        const auto* t = (const SCR_TABLEITEM*)arr_Get(tables, 0);
        target = SCS_POSTARGET{t->qualifier, t->owner, t->name, quote, std::move(keys)};
        arr_Free(&tables, SCR_FreeTableItem);
        DYNARR* cols = arr_Create(sizeof(SCS_COLDESC));
        EXPECT_EQ(ST_OK, SCR_SelectColsGet(&a, cols));
        std::vector<SCS_COLDESC> items;
        for (uint32_t i = 0; i < cols->count; ++i) items.push_back(*(const SCS_COLDESC*)arr_Get(cols, i));
        arr_Free(&cols, nullptr);
        SCR_FreeAnalysis(&a);
        std::vector<ColDesc> descs(described.size());
        for (size_t i = 0; i < described.size(); ++i) snprintf(descs[i].name, sizeof descs[i].name, "%s", described[i].c_str());
        EXPECT_EQ(ST_OK, SCS_BaseColumns(items.data(), items.size(), descs.data(), (uint16_t)descs.size(), quote, &base));
    }
    std::string Update(std::vector<int16_t> numbers, StatusCode expect = ST_OK)
    {
        std::string text;
        EXPECT_EQ(expect, SCS_PosUpdateText(target, base, numbers.data(), (uint16_t)numbers.size(), &text));
        return text;
    }
    std::string Insert(std::vector<int16_t> numbers, StatusCode expect = ST_OK)
    {
        std::string text;
        EXPECT_EQ(expect, SCS_PosInsertText(target, base, numbers.data(), (uint16_t)numbers.size(), &text));
        return text;
    }
};

TEST(PositionedText, ChangesNameTheBaseColumnsNeverTheLabels)
{
    // Labels that swap two columns' names must not swap the columns changed.
    Cursor c("SELECT price AS cost, cost AS price FROM items", {"COST", "PRICE"}, '"', {"id"});
    EXPECT_EQ("UPDATE items SET price = ? WHERE \"id\" = ?", c.Update({1}));
    EXPECT_EQ("UPDATE items SET price = ?, cost = ? WHERE \"id\" = ?", c.Update({1, 2}));
    EXPECT_EQ("INSERT INTO items ( cost ) VALUES ( ? )", c.Insert({2}));

    // An expression is no column to change.
    Cursor e("SELECT id, price * 2 AS doubled, UPPER(name) FROM items", {"ID", "DOUBLED", "UPPER(NAME)"}, '"', {"id"});
    EXPECT_EQ("", e.Update({2}, SC_S1009_INVALID_ARG));
    EXPECT_EQ("", e.Insert({1, 3}, SC_S1009_INVALID_ARG));
    EXPECT_EQ("UPDATE items SET id = ? WHERE \"id\" = ?", e.Update({1}));
    EXPECT_EQ("", e.Update({4}, SC_S1002_INVALID_COLUMN));
    EXPECT_EQ("", e.Update({0}, SC_S1002_INVALID_COLUMN));

    // With "*" the described names are the base columns, quoted.
    Cursor star("SELECT * FROM items", {"id", "we\"ird"}, '"', {"id"});
    EXPECT_EQ("UPDATE items SET \"we\"\"ird\" = ? WHERE \"id\" = ?", star.Update({2}));
    // A table's columns with ".*" cannot be matched by position: nothing is updatable.
    Cursor mixed("SELECT items.*, price FROM items", {"id", "price", "price"}, '"', {"id"});
    EXPECT_EQ("", mixed.Update({1}, SC_S1009_INVALID_ARG));
}

TEST(PositionedText, TheTableKeepsItsCatalogAndOwner)
{
    Cursor full("SELECT name FROM shop.sales.items", {"name"}, '"', {"id", "line no"});
    EXPECT_EQ("DELETE FROM shop.sales.items WHERE \"id\" = ? AND \"line no\" = ?", SCS_PosDeleteText(full.target));
    EXPECT_EQ("UPDATE shop.sales.items SET name = ? WHERE \"id\" = ? AND \"line no\" = ?", full.Update({1}));
    EXPECT_EQ("UPDATE shop.sales.items SET \"id\" = ?, \"line no\" = ? WHERE \"id\" = ? AND \"line no\" = ?",
              SCS_RowLockText(full.target));
    // An update that writes no value sets its column to itself.
    std::string self;
    const int16_t first = 1;
    ASSERT_EQ(ST_OK, SCS_PosUpdateText(full.target, full.base, &first, 1, &self, true));
    EXPECT_EQ("UPDATE shop.sales.items SET name = name WHERE \"id\" = ? AND \"line no\" = ?", self);
    // A catalog without an owner leaves no empty place between them.
    Cursor noOwner("SELECT name FROM shop..items", {"name"}, '"', {"id"});
    EXPECT_EQ("DELETE FROM shop.items WHERE \"id\" = ?", SCS_PosDeleteText(noOwner.target));
    Cursor quoted("SELECT name FROM \"my schema\".\"my table\"", {"name"}, '\0', {"id"});
    EXPECT_EQ("INSERT INTO \"my schema\".\"my table\" ( name ) VALUES ( ? )", quoted.Insert({1}));
    EXPECT_EQ("DELETE FROM \"my schema\".\"my table\" WHERE id = ?", SCS_PosDeleteText(quoted.target))
        << "no quote character: key names as they are";
}

TEST(PositionedText, ComparedValuesUseIsNullForKeptNulls)
{
    std::string text = "DELETE FROM t WHERE id = ?";
    SCS_AppendCompared(&text, {"a", "b", "c"}, {false, true, false});
    EXPECT_EQ("DELETE FROM t WHERE id = ? AND a = ? AND b IS NULL AND c = ?", text);
    EXPECT_EQ("\"a\"\"b\"", SCS_QuoteName("a\"b", '"'));
    EXPECT_EQ("`x`", SCS_QuoteName("x", '`'));
}

}  // namespace

namespace {

TEST(PositionedText, RowsOfReadOnlyCursorsAndOfDerivedResultsCannotChange)
{
    struct Case {
        int32_t concurrency;
        uint16_t flags;
        StatusCode expect;
    };
    const Case cases[] = {
        {SCS_CONCUR_READ_ONLY, 0, SC_S1009_INVALID_ARG},
        {SCS_CONCUR_READ_ONLY, SCSA_JOIN, SC_S1009_INVALID_ARG},
        {SCS_CONCUR_LOCK, SCSA_JOIN, SC_IM912_JOIN_RESULT},
        {SCS_CONCUR_LOCK, SCSA_GROUP_BY, SC_IM913_GROUP_BY},
        {SCS_CONCUR_LOCK, SCSA_UNION, SC_IM914_UNION},
        {SCS_CONCUR_LOCK, SCSA_SCALAR_AGGREGATE, SC_IM923_SCALAR_AGGREGATE},
        {SCS_CONCUR_LOCK, SCSA_NOT_SELECT, SC_IM915_NOT_SELECT},
        {SCS_CONCUR_LOCK, 0x04, ST_OK},   // an ORDER BY changes nothing
        {4, 0, ST_OK},                    // value comparison
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expect, SCS_ChangeRefusal(c.concurrency, c.flags)) << c.concurrency << "/" << c.flags;
}

// The table is named with the parts the data source uses, each quoted (a
// quote inside doubled, dots and blanks kept inside the quotes): a missing
// part leaves no empty place, and a catalog goes where the data source puts it.
TEST(PositionedText, TheTableCarriesOnlyThePartsGiven)
{
    const struct {
        const char* name;
        SCS_POSTARGET target;
        const char* update;
    } cases[] = {
        {"catalog, no schema", {"`kvt`", "", "`t`", '\0', {"`id`"}}, "UPDATE `kvt`.`t` SET c = ? WHERE `id` = ?"},
        {"schema, no catalog", {"", "\"s\"", "\"t\"", '\0', {"\"id\""}}, "UPDATE \"s\".\"t\" SET c = ? WHERE \"id\" = ?"},
        {"all three", {"\"a.b c\"", "\"s\"\"q\"", "\"t.x\"", '\0', {"id"}},
         "UPDATE \"a.b c\".\"s\"\"q\".\"t.x\" SET c = ? WHERE id = ?"},
        {"catalog at the end", {"db", "s", "t", '\0', {"id"}, "@", true}, "UPDATE s.t@db SET c = ? WHERE id = ?"},
        {"table alone", {"", "", "t", '\0', {"id"}}, "UPDATE t SET c = ? WHERE id = ?"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string text;
        const int16_t col = 1;
        ASSERT_EQ(ST_OK, SCS_PosUpdateText(k.target, {"c"}, &col, 1, &text));
        EXPECT_EQ(k.update, text);
        EXPECT_EQ(std::string(k.update).substr(7, std::string(k.update).find(" SET") - 7),
                  SCS_PosDeleteText(k.target).substr(12, SCS_PosDeleteText(k.target).find(" WHERE") - 12));
    }
}

}  // namespace
