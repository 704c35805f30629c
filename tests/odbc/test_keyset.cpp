// Keyset-driven cursors through unixODBC on H2 and PostgreSQL, narrow and
// wide: scrolling in every orientation with rowsets and bookmarks, rows a
// second connection deletes or changes underneath the cursor, tables keyed by
// a primary key, a unique index or two columns, and the fallback to a static
// cursor for SELECTs that cannot be keyed.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

constexpr SQLULEN kRowset = 5;

std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

class KeysetCursor : public KvtStmtTest {
protected:
    void SetUp() override { Open("keyset", "kvt_ks_"); }
    void TearDown() override
    {
        for (const std::string& t : extraTables) Exec("DROP TABLE IF EXISTS " + t, true);
        KvtStmtTest::TearDown();
    }
    bool Pg() const { return GetParam().engine == ENGINE_PG; }
    // A table of n rows: id 1..n, name "row <id>" (NULL for every seventh), and
    // the key the test asks for.
    void MakeTable(const std::string& name, long n, const std::string& key = "PRIMARY KEY")
    {
        Exec("DROP TABLE IF EXISTS " + name, true);
        Exec("CREATE TABLE " + name + " (id INTEGER NOT NULL " + key + ", name VARCHAR(40))");
        if (n == 0) return;
        Exec("INSERT INTO " + name + " SELECT i, CASE WHEN MOD(i, 7) = 0 THEN NULL ELSE CONCAT('row ', i) END FROM " +
             KvtSeries(GetParam().engine, 1, (int)n));
    }
    // Sets the cursor attributes and binds bookmark, id and name for kRowset rows.
    void Prepare(SQLULEN type = SQL_CURSOR_KEYSET_DRIVEN)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bmInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
    }
    // Executes sql on a keyset-driven cursor that must stay keyset-driven.
    void OpenKeyset(const std::string& sql)
    {
        Prepare();
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_EQ(SQL_SUCCESS, rc) << sql << ": " << State(stmt);
        SQLULEN type = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
        ASSERT_EQ((SQLULEN)SQL_CURSOR_KEYSET_DRIVEN, type);
    }
    std::string NameOf(long id) const { return id % 7 == 0 ? std::string() : "row " + std::to_string(id); }
    // Fetches and checks that the rowset holds the rows want (ids in order).
    void Expect(SQLSMALLINT orientation, SQLLEN offset, std::vector<long> want, const char* what)
    {
        SCOPED_TRACE(what);
        SQLRETURN rc = SQLFetchScroll(stmt, orientation, offset);
        if (want.empty()) {
            EXPECT_EQ(SQL_NO_DATA, rc) << State(stmt);
            return;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(stmt);
        ASSERT_EQ(want.size(), fetched);
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(SQL_ROW_SUCCESS, statuses[i]) << i;
            EXPECT_EQ(want[i], ids[i]) << i;
            const std::string name = NameOf(want[i]);
            if (name.empty()) EXPECT_EQ(SQL_NULL_DATA, nameInd[i]) << i;
            else EXPECT_EQ(name, names[i]) << i;
        }
        for (size_t i = want.size(); i < kRowset; ++i) EXPECT_EQ(SQL_ROW_NOROW, statuses[i]);
    }
    static std::vector<long> Range(long first, long count)
    {
        std::vector<long> v;
        for (long i = 0; i < count; ++i) v.push_back(first + i);
        return v;
    }
    // One table name in two schemas: s1.twin keyed by id (ids 1 to 3), s2.twin
    // keyed by code (codes 30, 20, 10, 40 for ids 1 to 4).
    void MakeTwins(const std::string& s1, const std::string& s2)
    {
        for (const std::string& s : {s1, s2}) Exec(DropContainer(s), true);
        Exec(CreateContainer(s1));
        Exec(CreateContainer(s2));
        Exec("CREATE TABLE " + s1 + ".twin (id INTEGER PRIMARY KEY, name VARCHAR(40))");
        Exec("CREATE TABLE " + s2 + ".twin (code INTEGER NOT NULL, id INTEGER, name VARCHAR(40), PRIMARY KEY (code))");
        Exec("INSERT INTO " + s1 + ".twin VALUES (1, 'row 1'), (2, 'row 2'), (3, 'row 3')");
        Exec("INSERT INTO " + s2 + ".twin VALUES (30, 1, 'row 1'), (20, 2, 'row 2'), (10, 3, 'row 3'), (40, 4, 'row 4')");
    }
    // sql reads s2.twin keyed by code: after the second connection deleted
    // code 20, the first rowset holds ids 3, (deleted), 1, 4.
    void ExpectCodeOrder(const std::string& sql, const std::string& s2)
    {
        OpenKeyset(sql);
        OtherExec("DELETE FROM " + s2 + ".twin WHERE code = 20");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << State(stmt);
        ASSERT_EQ(4u, fetched);
        EXPECT_EQ(3, ids[0]);
        EXPECT_EQ(SQL_ROW_DELETED, statuses[1]);
        EXPECT_EQ(1, ids[2]);
        EXPECT_EQ(4, ids[3]);
    }
    std::vector<std::string> extraTables;
    SQLUSMALLINT statuses[kRowset] = {};
    SQLULEN fetched = 0;
    SQLINTEGER bookmarks[kRowset] = {};
    SQLINTEGER ids[kRowset] = {};
    char names[kRowset][41] = {};
    SQLLEN bmInd[kRowset] = {}, idInd[kRowset] = {}, nameInd[kRowset] = {};
};

TEST_P(KeysetCursor, ScrollsEveryOrientationWithRowsetsAndBookmarks)
{
    for (long n : {0L, 3L, 23L, 5003L}) {
        SCOPED_TRACE("rows " + std::to_string(n));
        MakeTable(table, n);
        OpenKeyset("SELECT id, name FROM " + table + " ORDER BY id");
        SQLLEN count = -2;
        ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
        EXPECT_EQ(n, count) << "a keyset-driven cursor knows its rows once executed";
        if (n == 0) {
            Expect(SQL_FETCH_NEXT, 0, {}, "empty");
            Expect(SQL_FETCH_LAST, 0, {}, "empty last");
            continue;
        }
        const long r = (long)kRowset;
        const long lastFirst = n > r ? n - r + 1 : 1;
        Expect(SQL_FETCH_NEXT, 0, Range(1, std::min(r, n)), "first NEXT");
        Expect(SQL_FETCH_NEXT, 0, n > r ? Range(1 + r, std::min(r, n - r)) : std::vector<long>{}, "second NEXT");
        Expect(SQL_FETCH_LAST, 0, Range(lastFirst, std::min(r, n)), "LAST");
        Expect(SQL_FETCH_PRIOR, 0, n > r ? Range(std::max(lastFirst - r, 1L), std::min(r, lastFirst - 1)) : std::vector<long>{},
               "PRIOR after LAST");
        Expect(SQL_FETCH_FIRST, 0, Range(1, std::min(r, n)), "FIRST");
        Expect(SQL_FETCH_ABSOLUTE, n, {n}, "ABSOLUTE last row");
        Expect(SQL_FETCH_ABSOLUTE, -1, {n}, "ABSOLUTE -1");
        Expect(SQL_FETCH_ABSOLUTE, n + 1, {}, "ABSOLUTE past the end");
        if (n >= 23) {
            Expect(SQL_FETCH_ABSOLUTE, 11, Range(11, r), "ABSOLUTE 11");
            Expect(SQL_FETCH_RELATIVE, 4, Range(15, r), "RELATIVE +4");
            Expect(SQL_FETCH_RELATIVE, -7, Range(8, r), "RELATIVE -7");
            // The bookmark of row 9 brings it back wherever the cursor stands.
            const SQLINTEGER mark = bookmarks[1];
            EXPECT_EQ(9, mark);
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, (SQLPOINTER)&mark, 0));
            Expect(SQL_FETCH_LAST, 0, Range(lastFirst, r), "LAST again");
            Expect(SQL_FETCH_BOOKMARK, 0, Range(9, r), "BOOKMARK");
            Expect(SQL_FETCH_BOOKMARK, 2, Range(11, r), "BOOKMARK + 2");
        }
        if (n > 5000) Expect(SQL_FETCH_ABSOLUTE, 4997, Range(4997, r), "across the spill boundary");
    }
}

TEST_P(KeysetCursor, SeesChangesAndDeletionsOfAnotherConnection)
{
    MakeTable(table, 12);
    OpenKeyset("SELECT id, name FROM " + table + " ORDER BY id");
    Expect(SQL_FETCH_NEXT, 0, Range(1, 5), "before the changes");
    OtherExec("DELETE FROM " + table + " WHERE id IN (2, 5)");
    OtherExec("UPDATE " + table + " SET name = 'changed' WHERE id = 3");
    OtherExec("INSERT INTO " + table + " VALUES (100, 'new')");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << State(stmt);
    ASSERT_EQ(5u, fetched);
    const SQLUSMALLINT want[] = {SQL_ROW_SUCCESS, SQL_ROW_DELETED, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_DELETED};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], statuses[i]) << i;
    EXPECT_EQ(1, ids[0]);
    EXPECT_EQ(3, ids[2]);
    EXPECT_STREQ("changed", names[2]) << "a refetched row shows its new values";
    EXPECT_EQ(4, ids[3]);
    // Rows keep their places; the row another connection added is not a member.
    Expect(SQL_FETCH_LAST, 0, Range(8, 5), "LAST");
    SQLLEN count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
    EXPECT_EQ(12, count);
    // A deleted row stays deleted, also through a refresh of its rowset.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2)));
    EXPECT_EQ(SQL_ROW_DELETED, statuses[0]);
    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[1]);
    EXPECT_EQ(3, ids[1]);
}

TEST_P(KeysetCursor, RowsAreMatchedToTheirKeysWhenTheOrderColumnChanges)
{
    MakeTable(table, 6);
    // Ordered by name: row 1, row 2, ... ; then the second connection turns the
    // order around, so the refetch brings the rows in another order.
    OpenKeyset("SELECT id, name FROM " + table + " WHERE id <> 7 ORDER BY name, id");
    OtherExec("UPDATE " + table + " SET name = CONCAT('z', CAST(10 - id AS VARCHAR(10)))");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    ASSERT_EQ(5u, fetched);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(SQL_ROW_SUCCESS, statuses[i]) << i;
        EXPECT_EQ(i + 1, ids[i]) << "each key keeps its place";
        EXPECT_EQ("z" + std::to_string(10 - (i + 1)), names[i]) << "and shows its own row's values";
    }
}

TEST_P(KeysetCursor, UniqueIndexAndTwoColumnKeys)
{
    const std::string uniq = table + "_u", two = table + "_k2";
    extraTables = {uniq, two};
    MakeTable(uniq, 9, "UNIQUE");
    OpenKeyset("SELECT id, name FROM " + uniq + " ORDER BY id DESC");
    Expect(SQL_FETCH_LAST, 0, {5, 4, 3, 2, 1}, "unique index, descending");
    OtherExec("DELETE FROM " + uniq + " WHERE id = 3");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_RELATIVE, 0)));
    EXPECT_EQ(SQL_ROW_DELETED, statuses[2]) << ids[0] << ids[1] << ids[2] << ids[3] << ids[4] << " " << fetched;

    Exec("DROP TABLE IF EXISTS " + two, true);
    Exec("CREATE TABLE " + two + " (id INTEGER NOT NULL, part INTEGER NOT NULL, name VARCHAR(40), "
         "PRIMARY KEY (id, part))");
    for (int id = 1; id <= 4; ++id)
        for (int part = 1; part <= 3; ++part)
            Exec("INSERT INTO " + two + " VALUES (" + std::to_string(id) + ", " + std::to_string(part) + ", 'row " +
                 std::to_string(id) + "')");
    OpenKeyset("SELECT id, name FROM " + two + " WHERE part = 2 OR id = 4");
    SQLLEN count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
    EXPECT_EQ(6, count);
    OtherExec("DELETE FROM " + two + " WHERE id = 4 AND part = 1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0)));
    ASSERT_EQ(5u, fetched);
    // Keys in key order: (2,2) (3,2) (4,1) (4,2) (4,3).
    const SQLUSMALLINT want[] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_DELETED, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], statuses[i]) << i;
    EXPECT_EQ(2, ids[0]);
    EXPECT_EQ(4, ids[4]);
}

TEST_P(KeysetCursor, ParametersOfTheUserStatementFollowTheKeys)
{
    MakeTable(table, 30);
    Prepare();
    SQLINTEGER low = 20;
    std::string sql = "SELECT id, name FROM " + table + " WHERE id > ? ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(stmt);
    Expect(SQL_FETCH_LAST, 0, Range(26, 5), "LAST");
    Expect(SQL_FETCH_FIRST, 0, Range(21, 5), "FIRST");
    SQLFreeStmt(stmt, SQL_CLOSE);
    low = 27;
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(stmt);
    Expect(SQL_FETCH_NEXT, 0, Range(28, 3), "executed again with another value");
}

// SELECTs the cursor cannot key are served by a static read-only cursor and say so.
TEST_P(KeysetCursor, FallsBackToStaticForWhatCannotBeKeyed)
{
    const std::string nokey = table + "_n", other2 = table + "_o";
    extraTables = {nokey, other2};
    MakeTable(table, 8);
    Exec("DROP TABLE IF EXISTS " + nokey, true);
    Exec("CREATE TABLE " + nokey + " (id INTEGER, name VARCHAR(40))");
    Exec("INSERT INTO " + nokey + " VALUES (1, 'a')");
    struct Case {
        std::string sql;
        long rows;
    };
    const std::vector<Case> cases = {
        {"SELECT id, name FROM " + nokey, 1},
        {"SELECT COUNT(*), MAX(name) FROM " + table, 1},
        {"SELECT DISTINCT id, name FROM " + table, 8},
        {"SELECT id, name FROM " + table + " UNION SELECT id, name FROM " + nokey, 9},
        {"SELECT id, MAX(name) FROM " + table + " GROUP BY id", 8},
        {"SELECT a.id, b.name FROM " + table + " a, " + nokey + " b WHERE a.id = b.id", 1},
        // Beyond the cursor library's grammar, but a SELECT the data source describes.
        {"SELECT id, name FROM " + table + " WHERE id IN (SELECT id FROM " + table + " ORDER BY id OFFSET 0 ROWS)", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Prepare();
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)c.sql.c_str(), SQL_NTS);
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << State(stmt);
        EXPECT_EQ("01S02", State(stmt));
        SQLULEN type = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
        EXPECT_EQ((SQLULEN)SQL_CURSOR_STATIC, type);
        SQLLEN count = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
        EXPECT_EQ(c.rows, count);
        long seen = 0;
        SQLRETURN f;
        while (SQL_SUCCEEDED(f = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) seen += (long)fetched;
        EXPECT_EQ(SQL_NO_DATA, f) << State(stmt);
        EXPECT_EQ(c.rows, seen);
    }
    // The next prepare asks for the keyset-driven cursor again.
    OpenKeyset("SELECT id, name FROM " + table + " ORDER BY id");
    Expect(SQL_FETCH_LAST, 0, Range(4, 5), "keyset-driven again");
}

// An ORDER BY that names a column by its alias or its place in the select
// list holds in the application's SELECT but not in the key-only SELECTs of
// a keyed cursor, and the data source may refuse them only when they run:
// every keyed cursor, opened directly or prepared, then serves the rows as a
// static read-only cursor and says so where it opens, and the rows come in
// the SELECT's order from the first fetch on; under manual commit the
// refusal leaves the transaction usable.
TEST_P(KeysetCursor, AnOrderByTheKeyedSelectsCannotRunFallsBackWhereTheCursorOpens)
{
    MakeTable(table, 8);
    using Attrs = std::vector<std::pair<SQLINTEGER, SQLULEN>>;
    const std::vector<std::pair<const char*, Attrs>> cursors = {
        {"keyset-driven", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}}},
        {"mixed", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}, {SQL_ATTR_KEYSET_SIZE, 4}}},
        {"dynamic", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC}}},
        {"dynamic, value comparison", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC}, {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES}}},
    };
    // Both give the ids from 8 down to 1.
    const std::vector<std::string> selects = {
        "SELECT id, 100 - id AS down FROM " + table + " ORDER BY down",
        "SELECT id, 100 - id FROM " + table + " ORDER BY 2",
    };
    for (const bool manual : {false, true}) {
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                                 (SQLPOINTER)(manual ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON), 0));
        for (const auto& [what, attrs] : cursors) {
            for (const std::string& sql : selects) {
                for (const bool prepared : {false, true}) {
                    SCOPED_TRACE(std::string(what) + (prepared ? ", prepared: " : ", direct: ") + sql +
                                 (manual ? ", manual commit" : ""));
                    SQLHSTMT s = nullptr;
                    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
                    for (const auto& [attr, v] : attrs)
                        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, attr, (SQLPOINTER)v, 0))) << State(s);
                    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
                    SQLINTEGER got[3] = {};
                    SQLLEN ind[3] = {};
                    SQLULEN n = 0;
                    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &n, 0));
                    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 1, SQL_C_SLONG, got, 0, ind));
                    SQLCHAR* text = (SQLCHAR*)sql.c_str();
                    SQLRETURN rc = prepared ? SQLPrepare(s, text, SQL_NTS) : SQLExecDirect(s, text, SQL_NTS);
                    std::string states = rc == SQL_SUCCESS_WITH_INFO ? State(s) : "";
                    if (prepared && SQL_SUCCEEDED(rc)) {
                        rc = SQLExecute(s);
                        if (rc == SQL_SUCCESS_WITH_INFO) states += State(s);
                    }
                    // Said once: at the prepare where the data source checks it there, else at the execution.
                    std::string msg;
                    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << State(s, &msg) << msg;
                    EXPECT_EQ("01S02", states);
                    if (!SQL_SUCCEEDED(rc)) {
                        SQLFreeHandle(SQL_HANDLE_STMT, s);
                        continue;
                    }
                    SQLULEN type = 0, concurrency = 0;
                    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
                    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
                    EXPECT_EQ((SQLULEN)SQL_CURSOR_STATIC, type);
                    EXPECT_EQ((SQLULEN)SQL_CONCUR_READ_ONLY, concurrency);
                    std::vector<long> seen;
                    while (SQL_SUCCEEDED(rc = SQLFetchScroll(s, SQL_FETCH_NEXT, 0)))
                        for (SQLULEN i = 0; i < n; ++i) seen.push_back(got[i]);
                    EXPECT_EQ(SQL_NO_DATA, rc) << State(s);
                    EXPECT_EQ((std::vector<long>{8, 7, 6, 5, 4, 3, 2, 1}), seen);
                    EXPECT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_LAST, 0)) << State(s);
                    EXPECT_EQ(3u, n);
                    EXPECT_EQ(3, got[0]);
                    EXPECT_EQ(1, got[2]);
                    if (prepared) {
                        // Executed again, the statement substitutes again.
                        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(s));
                        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecute(s)) << State(s);
                        EXPECT_EQ("01S02", State(s));
                        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
                        EXPECT_EQ((SQLULEN)SQL_CURSOR_STATIC, type);
                        EXPECT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_FIRST, 0)) << State(s);
                        EXPECT_EQ(8, got[0]);
                    }
                    SQLFreeHandle(SQL_HANDLE_STMT, s);
                }
            }
        }
        EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    }
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0));
}

// A SELECT of no table (literals, functions, a VALUES list) has no rows to
// key: every scrollable cursor the attributes make serves it as a static
// read-only cursor and says so at the prepare, as an application that
// prepares every statement scrollable (PHP's PDO) meets it; a static
// read-only cursor stays as it is. The rows then scroll as usual.
TEST_P(KeysetCursor, SelectsOfNoTableFallBackToStaticOnEveryScrollableCursor)
{
    const KvtEngine e = GetParam().engine;
    struct Select {
        std::string sql;
        std::vector<std::string> rows;  // column 1 of each row; "" for any value that is not NULL
    };
    std::vector<Select> selects = {
        {"SELECT 1", {"1"}},
        {"SELECT 2 + 3 AS x, 'y'", {"5"}},
        {"SELECT CURRENT_TIMESTAMP", {""}},
        {"SELECT now()", {""}},
        {"SELECT UPPER('a') UNION ALL SELECT LOWER('B')", {"A", "b"}},
        {"VALUES (7), (8), (9)", {"7", "8", "9"}},
    };
    // A derived VALUES table with named columns, where the engine has them.
    if (e != ENGINE_MARIADB) selects.push_back({"SELECT x FROM (VALUES (4), (5), (6)) AS v(x) ORDER BY x", {"4", "5", "6"}});
    using Attrs = std::vector<std::pair<SQLINTEGER, SQLULEN>>;
    struct Cursor {
        const char* what;
        Attrs attrs;
    };
    const std::vector<Cursor> cursors = {
        {"keyset-driven", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}}},
        {"keyset-driven, value comparison",
         {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}, {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES}}},
        {"dynamic", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC}}},
        {"dynamic, locking", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC}, {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK}}},
        {"mixed", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}, {SQL_ATTR_KEYSET_SIZE, 4}}},
        {"scrollable", {{SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE}}},
        {"scrollable, sensitive", {{SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE}, {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE}}},
        {"scrollable, insensitive",
         {{SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE}, {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE}}},
        {"static", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC}}},
        {"static, row versions", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC}, {SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER}}},
    };
    const auto value = [](SQLHSTMT s) {
        char buf[64] = {};
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind))) return "<error " + State(s) + ">";
        return ind == SQL_NULL_DATA ? std::string("<null>") : std::string(buf);
    };
    const auto matches = [](const std::string& want, const std::string& got) {
        return want.empty() ? !got.empty() && got[0] != '<' : want == got;
    };
    for (const Cursor& cur : cursors) {
        for (const Select& sel : selects) {
            SCOPED_TRACE(std::string(cur.what) + ": " + sel.sql);
            SQLHSTMT s = nullptr;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
            for (const auto& [attr, v] : cur.attrs)
                ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, attr, (SQLPOINTER)v, 0))) << State(s);
            SQLULEN type = 0, concurrency = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
            ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
            const bool staysAsItIs = type == SQL_CURSOR_STATIC && concurrency == SQL_CONCUR_READ_ONLY;
            const SQLRETURN rc = SQLPrepare(s, (SQLCHAR*)sel.sql.c_str(), SQL_NTS);
            if (staysAsItIs) {
                EXPECT_EQ(SQL_SUCCESS, rc) << State(s);
            } else {
                EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << State(s);
                EXPECT_EQ("01S02", State(s));
            }
            ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
            EXPECT_EQ((SQLULEN)SQL_CURSOR_STATIC, type);
            ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
            EXPECT_EQ((SQLULEN)SQL_CONCUR_READ_ONLY, concurrency);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << State(s);
            const std::vector<std::string>& rows = sel.rows;
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_LAST, 0)) << State(s);
            EXPECT_PRED2(matches, rows.back(), value(s)) << "last";
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_FIRST, 0)) << State(s);
            EXPECT_PRED2(matches, rows.front(), value(s)) << "first";
            if (rows.size() > 1) {
                ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 2)) << State(s);
                EXPECT_PRED2(matches, rows[1], value(s)) << "absolute 2";
            }
            EXPECT_EQ(SQL_NO_DATA, SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, (SQLLEN)rows.size() + 1));
            EXPECT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_PRIOR, 0)) << State(s);
            EXPECT_PRED2(matches, rows.back(), value(s)) << "prior from past the end";
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        }
    }
}

// A cursor type and concurrency substituted (01S02) hold until the cursor is
// closed, then the attributes answer what the application asked again: the
// next query is keyset-driven and changes rows, whether the statement was
// executed directly or prepared, and a prepared statement that substitutes
// again when executed again says so again.
TEST_P(KeysetCursor, ASubstitutedCursorRevertsWhenClosed)
{
    MakeTable(table, 3);
    const auto attrs = [&](SQLULEN type, SQLULEN concurrency) {
        SQLULEN t = 0, c = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &t, 0, nullptr));
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &c, 0, nullptr));
        EXPECT_EQ(type, t);
        EXPECT_EQ(concurrency, c);
    };
    const std::string keyed = "SELECT id, name FROM " + table + " ORDER BY id";
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "executed directly");
        Prepare();
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
        SQLCHAR* one = (SQLCHAR*)"SELECT 1";
        SQLRETURN rc = prepared ? SQLPrepare(stmt, one, SQL_NTS) : SQLExecDirect(stmt, one, SQL_NTS);
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << State(stmt);
        EXPECT_EQ("01S02", State(stmt));
        attrs(SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY);
        if (prepared) ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
        attrs(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES);
        if (prepared) {
            // Executed again, the statement substitutes again.
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecute(stmt)) << State(stmt);
            EXPECT_EQ("01S02", State(stmt));
            attrs(SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY);
            ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
            attrs(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES);
        }
        rc = SQLExecDirect(stmt, (SQLCHAR*)keyed.c_str(), SQL_NTS);
        EXPECT_EQ(SQL_SUCCESS, rc) << State(stmt);
        attrs(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES);
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
        snprintf(names[0], sizeof names[0], "changed %d", prepared ? 2 : 1);
        nameInd[0] = SQL_NTS;
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    }
}

// Names reach the catalog matched exactly and generated SQL quoted: a '_' in
// a table name never picks the table it also matches as a pattern, and a quote
// character inside a name is doubled.
TEST_P(KeysetCursor, NamesAreMatchedExactlyAndQuotedInGeneratedSql)
{
    const std::string under = table + "_a_b", look = table + "_axb";
    extraTables = {under, look};
    // The table the pattern also matches has no key: picking it would fall back.
    Exec("DROP TABLE IF EXISTS " + look, true);
    Exec("CREATE TABLE " + look + " (id INTEGER, name VARCHAR(40))");
    MakeTable(under, 6);
    OpenKeyset("SELECT id, name FROM " + under + " ORDER BY id");
    Expect(SQL_FETCH_LAST, 0, Range(2, 5), "the table named, not its look-alike");

    // The stored name of an unquoted table is folded as the data source
    // says: quote it as stored, with the data source's own quote.
    char q[4] = "";
    SQLUSMALLINT icase = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, q, sizeof q, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_IDENTIFIER_CASE, &icase, sizeof icase, nullptr));
    const std::string quote = q;
    std::string stored = table + "_q" + quote + quote + "x";
    if (icase == SQL_IC_UPPER)
        for (char& ch : stored) ch = (char)toupper((unsigned char)ch);
    const std::string name = quote + stored + quote;
    Exec("DROP TABLE IF EXISTS " + name, true);
    Exec("CREATE TABLE " + name + " (" + quote + "ID" + quote + " INTEGER PRIMARY KEY, " + quote + "NAME" + quote +
         " VARCHAR(40))");
    Exec("INSERT INTO " + name + " VALUES (1, 'row 1'), (2, 'row 2')");
    extraTables = {under, look, name};
    OpenKeyset("SELECT * FROM " + name);
    Expect(SQL_FETCH_NEXT, 0, {1, 2}, "a quote inside the table name");
}

// One table name in two schemas, with other columns and other keys: each
// cursor takes its own table's key and columns.
TEST_P(KeysetCursor, SameTableNameInTwoSchemas)
{
    if (GetParam().engine == ENGINE_H2) GTEST_SKIP() << "H2's in-memory databases of these tests share one schema";
    const std::string s1 = table + "_s1", s2 = table + "_s2";
    MakeTwins(s1, s2);
    ExpectCodeOrder("SELECT id, name FROM " + s2 + ".twin", s2);
    OpenKeyset("SELECT * FROM " + s1 + ".twin");
    Expect(SQL_FETCH_NEXT, 0, {1, 2, 3}, "the other schema's table, keyed by id");
    SQLFreeStmt(stmt, SQL_CLOSE);
    for (const std::string& s : {s1, s2}) Exec(DropContainer(s), true);
}

// A table named without its schema (or database) is the one the data source
// resolves the name to: the connection's current schema's, though another
// schema holds a table of that name with another key. Moving to the other
// schema moves the same SELECT to the other table.
TEST_P(KeysetCursor, AnUnqualifiedNameIsTheCurrentSchemasTable)
{
    const KvtEngine engine = GetParam().engine;
    const std::string s1 = table + "_c1", s2 = table + "_c2";
    const auto moveTo = [&](const std::string& schema) {
        if (engine == ENGINE_MARIADB) {
            const std::string db = schema.empty() ? KvtEnv("KVT_MY_DB") : schema;
            ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)db.c_str(), SQL_NTS))
                << KvtDiagState(SQL_HANDLE_DBC, dbc);
        } else if (engine == ENGINE_PG) {
            Exec(schema.empty() ? "RESET search_path" : "SET search_path TO " + schema);
        } else {
            Exec("SET SCHEMA " + (schema.empty() ? std::string("PUBLIC") : schema));
        }
    };
    MakeTwins(s1, s2);
    moveTo(s2);
    ExpectCodeOrder("SELECT id, name FROM twin", s2);
    SQLFreeStmt(stmt, SQL_CLOSE);
    moveTo(s1);
    OpenKeyset("SELECT id, name FROM twin");
    Expect(SQL_FETCH_NEXT, 0, {1, 2, 3}, "the other schema's table, keyed by id");
    SQLFreeStmt(stmt, SQL_CLOSE);
    moveTo("");
    for (const std::string& s : {s1, s2}) Exec(DropContainer(s), true);
}

// What others do to the table while the cursor is open never crashes it or
// shows a wrong row: a key that became NULL is a deleted row, a dropped table
// an error of the fetch.
TEST_P(KeysetCursor, KeyBecomingNullAndTableDroppedUnderneath)
{
    const std::string uniq = table + "_n";
    extraTables = {uniq};
    Exec("DROP TABLE IF EXISTS " + uniq, true);
    Exec("CREATE TABLE " + uniq + " (id INTEGER UNIQUE, name VARCHAR(40))");
    Exec("INSERT INTO " + uniq + " VALUES (1, 'row 1'), (2, 'row 2'), (3, 'row 3')");
    OpenKeyset("SELECT id, name FROM " + uniq + " ORDER BY id");
    OtherExec("UPDATE " + uniq + " SET id = NULL WHERE id = 2");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    ASSERT_EQ(3u, fetched);
    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[0]);
    EXPECT_EQ(SQL_ROW_DELETED, statuses[1]);
    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[2]);
    EXPECT_EQ(3, ids[2]);
    // The keyset-driven cursor reads nothing of the table until it fetches.
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLHSTMT keep = stmt;
    OpenKeyset("SELECT id, name FROM " + uniq + " ORDER BY id");
    OtherExec("DROP TABLE " + uniq);
    EXPECT_EQ(SQL_ERROR, SQLFetchScroll(keep, SQL_FETCH_FIRST, 0));
    EXPECT_NE("", State(keep));
}

// An ODBC 2 application's SQLFetch reads a keyset-driven cursor row by row
// from its first key to its last.
TEST_P(KeysetCursor, PlainFetchOfAnOdbc2Application)
{
    MakeTable(table, 130);
    SQLHENV env2 = nullptr;
    SQLHDBC dbc2 = nullptr;
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env2));
    ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env2, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env2, &dbc2));
    const std::string cs = KvtConnString(GetParam(), "keyset");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc2, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &s));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN));
    const std::string sql = "SELECT id, name FROM " + table + " WHERE id > 5 ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
    OtherExec("DELETE FROM " + table + " WHERE id = 100");
    long expect = 6, nulls = 0;
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &ind));
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
        if (ind == SQL_NULL_DATA) {
            ++nulls;
            EXPECT_EQ(100, expect) << "only the deleted row reads as nothing";
        } else {
            EXPECT_EQ(expect, id);
        }
        ++expect;
    }
    EXPECT_EQ(SQL_NO_DATA, rc) << State(s);
    EXPECT_EQ(131, expect);
    EXPECT_EQ(1, nulls);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(dbc2);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
    SQLFreeHandle(SQL_HANDLE_ENV, env2);
}

// Keys of other types than INTEGER: each rowset is read again by its keys and
// rows are changed by them, so the key values must go back to the data source
// as values it matches against its own column (a rowset of several keys reads
// them in one statement).
TEST_P(KeysetCursor, KeysOfEveryTypeFindTheirRowsAndTakeTheirChanges)
{
    struct KeyType {
        const char* type;
        std::string (*literal)(int i);
    };
    const KeyType kinds[] = {
        {"BIGINT", [](int i) { return std::to_string(5000000000LL + i); }},
        {"NUMERIC(12,0)", [](int i) { return std::to_string(100000 + i); }},
        {"DECIMAL(9,2)", [](int i) { return std::to_string(i) + ".25"; }},
        {"VARCHAR(10)", [](int i) { return "'v" + std::to_string(i) + "'"; }},
        {"CHAR(6)", [](int i) { return "'c" + std::to_string(i) + "'"; }},
        {"DATE", [](int i) { return "DATE '2020-01-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "'"; }},
    };
    for (const KeyType& k : kinds) {
        SCOPED_TRACE(k.type);
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (k " + k.type + " NOT NULL PRIMARY KEY, id INTEGER, name VARCHAR(40))");
        for (int i = 1; i <= 12; ++i)
            Exec("INSERT INTO " + table + " VALUES (" + k.literal(i) + ", " + std::to_string(i) + ", '" + NameOf(i) +
                 "')");
        Prepare();
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0));
        const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(stmt);
        OtherExec("DELETE FROM " + table + " WHERE id = 3");
        OtherExec("UPDATE " + table + " SET name = 'changed' WHERE id = 4");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        ASSERT_EQ(kRowset, fetched);
        const SQLUSMALLINT want[] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_DELETED, SQL_ROW_SUCCESS,
                                     SQL_ROW_SUCCESS};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], statuses[i]) << i;
        EXPECT_EQ(2, ids[1]);
        EXPECT_STREQ("changed", names[3]) << "the row is read again by its key";
        EXPECT_EQ(5, ids[4]);
        // The key column is left out of the change; the row is found by its key.
        idInd[1] = SQL_COLUMN_IGNORE;
        snprintf(names[1], sizeof names[1], "through the cursor");
        nameInd[1] = SQL_NTS;
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        SQLLEN count = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
        EXPECT_EQ(1, count);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLHSTMT s = nullptr;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        const std::string check = "SELECT id FROM " + table + " WHERE name = 'through the cursor'";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)check.c_str(), SQL_NTS)) << State(s);
        SQLINTEGER id = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
        SQLGetData(s, 1, SQL_C_SLONG, &id, 0, nullptr);
        EXPECT_EQ(2, id);
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(s)) << "exactly one row changed";
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// A fetch writes the bound columns of the rows it fetched and of no other: a
// row deleted underneath keeps what the application holds in its elements,
// as does a row a refresh is told to ignore, fixed-size columns included.
TEST_P(KeysetCursor, RowsNotReadAgainKeepTheApplicationsValues)
{
    MakeTable(table, 12);
    OpenKeyset("SELECT id, name FROM " + table + " ORDER BY id");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    OtherExec("DELETE FROM " + table + " WHERE id = 2");
    auto mark = [&] {
        for (SQLULEN i = 0; i < kRowset; ++i) {
            ids[i] = -1;
            idInd[i] = 99;
            strcpy(names[i], "mine");
        }
    };
    mark();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_RELATIVE, 0))) << State(stmt);
    ASSERT_EQ(SQL_ROW_DELETED, statuses[1]);
    EXPECT_EQ(-1, ids[1]);
    EXPECT_EQ(99, idInd[1]);
    EXPECT_STREQ("mine", names[1]);
    for (SQLULEN i : {0, 2, 3, 4}) {
        EXPECT_EQ((SQLINTEGER)i + 1, ids[i]) << i;
        EXPECT_EQ(4, idInd[i]) << i;
        EXPECT_EQ(NameOf((long)i + 1), names[i]) << i;
    }

    // The next rowset (ids 6 to 10) refreshed with its third row ignored.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    SQLUSMALLINT ops[kRowset] = {SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, ops, 0));
    mark();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE))) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0));
    EXPECT_EQ(-1, ids[2]);
    EXPECT_EQ(99, idInd[2]);
    EXPECT_STREQ("mine", names[2]);
    for (SQLULEN i : {0, 1, 3, 4}) {
        EXPECT_EQ((SQLINTEGER)i + 6, ids[i]) << i;
        EXPECT_EQ(NameOf((long)i + 6), names[i]) << i;
    }
}

// A row the cursor knows deleted has no values to read: SQLGetData on it is
// an invalid cursor position (HY109), as an application that reads no row
// statuses (one row per fetch, columns read by SQLGetData) must be told,
// whether the fetch or SQLSetPos put the cursor there; so is a row in error.
// The rows beside it read.
TEST_P(KeysetCursor, GetDataOnARowKnownDeletedOrInErrorIsAnInvalidCursorPosition)
{
    MakeTable(table, 6);
    for (const SQLULEN rowset : {(SQLULEN)1, kRowset}) {
        SCOPED_TRACE("rowset " + std::to_string(rowset));
        OpenKeyset("SELECT id, name FROM " + table + " ORDER BY id");
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        OtherExec("DELETE FROM " + table + " WHERE id = 2");
        char name[41] = "";
        SQLLEN ind = 0;
        if (rowset == 1) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        } else {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_RELATIVE, 0))) << State(stmt);
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << State(stmt);
        }
        ASSERT_EQ(SQL_ROW_DELETED, statuses[rowset == 1 ? 0 : 1]);
        EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind));
        EXPECT_EQ("HY109", State(stmt));
        if (rowset == 1) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        } else {
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << State(stmt);
        }
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind)) << State(stmt);
        EXPECT_STREQ("row 3", name);
        OtherExec("INSERT INTO " + table + " VALUES (2, 'row 2')");
    }
    // A row whose update was a conflict (another connection changed it) is
    // no row in error: it is still the row fetched and reads; a refresh of it
    // alone shows it as the other connection left it, and an update made
    // from there is no conflict.
    Prepare();
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 1");
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    ASSERT_EQ(SQL_ROW_ERROR, statuses[0]);
    char name[41] = "";
    SQLLEN ind = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[0]);
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind)) << State(stmt);
    EXPECT_STREQ("theirs", name);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
    KvtPutText(names, nameInd, 1, "mine");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_ROW_UPDATED, statuses[0]);
    EXPECT_EQ((std::vector<std::string>{"1:mine"}), OtherRows("SELECT id, name FROM " + table + " WHERE id = 1"));
}

INSTANTIATE_TEST_SUITE_P(Sources, KeysetCursor, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
