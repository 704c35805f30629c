// Dynamic and mixed cursors through unixODBC on H2 (NULLs sort low) and
// PostgreSQL (NULLs sort high), narrow and wide: every rowset read across
// several windows in both directions gives the rows of the plain ordered
// SELECT exactly once, with NULLs in a non-unique ORDER BY column; rows a
// second connection adds or deletes show at once; a mixed cursor moves its
// keyset window in every orientation; relative steps and PRIOR land where the
// positioning rules put them on static, keyset-driven, dynamic and mixed
// cursors alike.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"

namespace {

constexpr SQLULEN kRowset = 3;

std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

class DynamicCursor : public KvtStmtTest {
protected:
    void SetUp() override { Open("dynamic", "kvt_dy_"); }
    // Rows id 1..n; grp = id % 4, NULL for every fifth row (so a group holds
    // several rows and NULLs lie among them).
    void MakeTable(long n)
    {
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, grp INTEGER, name VARCHAR(40))");
        for (long id = 1; id <= n; ++id) Insert(id, id % 5 == 0 ? -1 : id % 4, false);
    }
    // grp -1 stands for NULL.
    void Insert(long id, long grp, bool byOther)
    {
        const std::string g = grp < 0 ? "NULL" : std::to_string(grp);
        const std::string sql = "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", " + g + ", 'row " +
                                std::to_string(id) + "')";
        if (byOther) OtherExec(sql);
        else Exec(sql);
    }
    // The ids of the plain ordered SELECT, read forward-only on a statement of its own.
    std::vector<long> Plain(const std::string& order)
    {
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        const std::string sql = "SELECT id FROM " + table + " ORDER BY " + order;
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
        std::vector<long> out;
        SQLINTEGER id = 0;
        SQLLEN ind = 0;
        SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &ind);
        while (SQL_SUCCEEDED(SQLFetch(s))) out.push_back(id);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }
    // Opens sql on a cursor of the type (and keyset size) asked, which must be kept.
    void OpenCursor(const std::string& sql, SQLULEN type, SQLULEN keyset = 0, SQLULEN rowset = kRowset)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)keyset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_EQ(SQL_SUCCESS, rc) << sql << ": " << State(stmt);
        SQLULEN held = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &held, 0, nullptr));
        ASSERT_EQ(type, held);
    }
    // One fetch: the ids it gave (none for SQL_NO_DATA), each row checked against its name.
    std::vector<long> Fetch(SQLSMALLINT orientation, SQLLEN offset = 0)
    {
        std::vector<long> got;
        SQLRETURN rc = SQLFetchScroll(stmt, orientation, offset);
        if (rc == SQL_NO_DATA) return got;
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << State(stmt);
        if (!SQL_SUCCEEDED(rc)) return got;
        for (SQLULEN i = 0; i < fetched; ++i) {
            if (statuses[i] == SQL_ROW_DELETED) {
                got.push_back(-1);
                continue;
            }
            EXPECT_EQ(SQL_ROW_SUCCESS, statuses[i]) << i;
            EXPECT_EQ("row " + std::to_string(ids[i]), names[i]) << "a row's own values";
            got.push_back(ids[i]);
        }
        return got;
    }
    static std::vector<long> Slice(const std::vector<long>& v, long first, long count)
    {
        std::vector<long> out;
        for (long i = std::max(first, 0L); i < first + count && i < (long)v.size(); ++i) out.push_back(v[(size_t)i]);
        return out;
    }
    SQLUSMALLINT statuses[10] = {};
    SQLULEN fetched = 0;
    SQLINTEGER ids[10] = {};
    char names[10][41] = {};
    SQLLEN idInd[10] = {}, nameInd[10] = {};
};

// NEXT to the end and PRIOR back to the start, across many windows, give the
// plain ordered SELECT's rows once each, whichever way the ORDER BY runs and
// wherever the data source sorts NULLs.
TEST_P(DynamicCursor, NextAndPriorGiveEveryRowOnceInTheOrderOfThePlainSelect)
{
    MakeTable(26);
    for (const char* order : {"grp, id", "grp DESC, id", "grp, id DESC", "name", "grp DESC, name DESC"}) {
        SCOPED_TRACE(order);
        const std::vector<long> want = Plain(order);
        ASSERT_EQ(26u, want.size());
        // ORDER BY "grp" alone leaves ties to the key: written as "grp, id" for the plain SELECT.
        OpenCursor("SELECT id, name FROM " + table + " ORDER BY " + order, SQL_CURSOR_DYNAMIC);
        std::vector<long> forward, backward, got;
        while (!(got = Fetch(SQL_FETCH_NEXT)).empty()) forward.insert(forward.end(), got.begin(), got.end());
        EXPECT_EQ(want, forward);
        while (!(got = Fetch(SQL_FETCH_PRIOR)).empty()) backward.insert(backward.begin(), got.begin(), got.end());
        // PRIOR from after the end starts with the last rowset; the first PRIOR
        // that reaches the start gives the first rowset whole.
        std::vector<long> dedup;
        for (long id : backward)
            if (std::find(dedup.begin(), dedup.end(), id) == dedup.end()) dedup.push_back(id);
        EXPECT_EQ(want, dedup);
        EXPECT_EQ(Slice(want, 0, kRowset), Fetch(SQL_FETCH_FIRST));
        EXPECT_EQ(Slice(want, 23, 3), Fetch(SQL_FETCH_LAST));
        EXPECT_EQ(Slice(want, 20, 3), Fetch(SQL_FETCH_PRIOR));
        EXPECT_EQ(Slice(want, 15, 3), Fetch(SQL_FETCH_RELATIVE, -5));
        EXPECT_EQ(Slice(want, 16, 3), Fetch(SQL_FETCH_RELATIVE, 1));
        EXPECT_EQ(Slice(want, 16, 3), Fetch(SQL_FETCH_RELATIVE, 0));
        EXPECT_EQ(Slice(want, 23, 3), Fetch(SQL_FETCH_RELATIVE, 7));
        EXPECT_EQ(Slice(want, 1, 3), Fetch(SQL_FETCH_RELATIVE, -22));
        EXPECT_EQ(Slice(want, 0, 3), Fetch(SQL_FETCH_RELATIVE, -2)) << "overlapping the start: the first rowset";
        EXPECT_EQ(std::vector<long>{}, Fetch(SQL_FETCH_PRIOR)) << "before the start";
        EXPECT_EQ(Slice(want, 0, 3), Fetch(SQL_FETCH_NEXT));
        EXPECT_EQ(std::vector<long>{}, Fetch(SQL_FETCH_RELATIVE, -30)) << "more than a rowset before the start";
    }
}

// Rows another connection adds show in both directions where the order puts
// them, rows it deletes are gone, and NULLs keep their place in the order.
TEST_P(DynamicCursor, SeesRowsAnotherConnectionAddsAndDeletes)
{
    MakeTable(12);
    const std::string order = "grp, id";
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY grp", SQL_CURSOR_DYNAMIC);
    std::vector<long> want = Plain(order);
    EXPECT_EQ(Slice(want, 0, 3), Fetch(SQL_FETCH_NEXT));
    EXPECT_EQ(Slice(want, 3, 3), Fetch(SQL_FETCH_NEXT));
    // Rows before, among and after the current rowset, some with a NULL order value.
    Insert(100, -1, true);
    Insert(101, 0, true);
    Insert(102, 2, true);
    Insert(103, 9, true);
    Insert(104, -1, true);
    OtherExec("DELETE FROM " + table + " WHERE id = " + std::to_string(want[7]));
    const std::vector<long> before = want;
    want = Plain(order);
    ASSERT_EQ(16u, want.size());
    // The cursor stands on the rows it showed last: everything after them follows.
    const long at = (long)(std::find(want.begin(), want.end(), before[5]) - want.begin());
    std::vector<long> forward, got;
    while (!(got = Fetch(SQL_FETCH_NEXT)).empty()) forward.insert(forward.end(), got.begin(), got.end());
    EXPECT_EQ(Slice(want, at + 1, 100), forward) << "the rows after the current rowset, new ones included";
    std::vector<long> backward;
    while (!(got = Fetch(SQL_FETCH_PRIOR)).empty()) backward.insert(backward.begin(), got.begin(), got.end());
    std::vector<long> dedup;
    for (long id : backward)
        if (std::find(dedup.begin(), dedup.end(), id) == dedup.end()) dedup.push_back(id);
    EXPECT_EQ(want, dedup) << "PRIOR finds every row, new ones included";
}

// A mixed cursor moves within its keyset window, reads a new window when a
// rowset leaves it, and marks rows deleted inside the window as a keyset
// cursor does.
TEST_P(DynamicCursor, MixedCursorMovesItsKeysetWindowInEveryOrientation)
{
    MakeTable(23);
    const std::vector<long> want = Plain("id");
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CURSOR_KEYSET_DRIVEN, 7);
    std::vector<long> forward, got;
    while (!(got = Fetch(SQL_FETCH_NEXT)).empty()) forward.insert(forward.end(), got.begin(), got.end());
    EXPECT_EQ(want, forward);
    EXPECT_EQ(Slice(want, 20, 3), Fetch(SQL_FETCH_LAST));
    EXPECT_EQ(Slice(want, 17, 3), Fetch(SQL_FETCH_PRIOR));
    EXPECT_EQ(Slice(want, 14, 3), Fetch(SQL_FETCH_PRIOR));
    EXPECT_EQ(Slice(want, 11, 3), Fetch(SQL_FETCH_PRIOR));
    EXPECT_EQ(Slice(want, 13, 3), Fetch(SQL_FETCH_RELATIVE, 2));
    EXPECT_EQ(Slice(want, 4, 3), Fetch(SQL_FETCH_RELATIVE, -9));
    EXPECT_EQ(Slice(want, 0, 3), Fetch(SQL_FETCH_FIRST));
    EXPECT_EQ(Slice(want, 10, 3), Fetch(SQL_FETCH_RELATIVE, 10));
    EXPECT_EQ(Slice(want, 11, 3), Fetch(SQL_FETCH_RELATIVE, 1));
    // Inside the window a deleted row shows as deleted; the window's rows keep their places.
    OtherExec("DELETE FROM " + table + " WHERE id = 13");
    EXPECT_EQ((std::vector<long>{12, -1, 14}), Fetch(SQL_FETCH_RELATIVE, 0));
    EXPECT_EQ(Slice(want, 0, 3), Fetch(SQL_FETCH_FIRST));
    EXPECT_EQ(std::vector<long>{}, Fetch(SQL_FETCH_PRIOR));
    // A keyset larger than the result holds it all, and knows the row count.
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CURSOR_KEYSET_DRIVEN, 100);
    EXPECT_EQ(Slice(Plain("id"), 19, 3), Fetch(SQL_FETCH_LAST));
    SQLLEN count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
    EXPECT_EQ(22, count);
    // A keyset smaller than the rowset still serves it: each window holds a whole rowset.
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CURSOR_KEYSET_DRIVEN, 2);
    EXPECT_EQ(Slice(want, 0, 3), Fetch(SQL_FETCH_NEXT));
    EXPECT_EQ(Slice(want, 3, 3), Fetch(SQL_FETCH_NEXT));
    EXPECT_EQ(Slice(want, 1, 3), Fetch(SQL_FETCH_RELATIVE, -2));
    EXPECT_EQ(Slice(Plain("id"), 19, 3), Fetch(SQL_FETCH_LAST));
}

// A rowset that reached the last row leaves the cursor on that row: rows
// another connection adds after it come with the next NEXT, all of them and
// in key order, however short the rowset was.
TEST_P(DynamicCursor, NextFromARowsetThatReachedTheEndSeesRowsAddedAfterIt)
{
    struct Case {
        const char* what;
        long rows;                             // ids 1..rows at the open
        SQLULEN rowset;
        std::vector<SQLSMALLINT> fetches;      // the last reaches the last row
        std::vector<long> last;                // the rowset it gives
        std::vector<long> added;               // by the other connection
        std::vector<long> next;                // what NEXT gives then
    };
    const std::vector<Case> cases = {
        {"a short first rowset", 4, 5, {SQL_FETCH_FIRST}, {1, 2, 3, 4}, {6, 5}, {5, 6}},
        {"a short rowset after a full one", 6, 5, {SQL_FETCH_NEXT, SQL_FETCH_NEXT}, {6}, {7, 8}, {7, 8}},
        {"a full rowset ending on the last row", 5, 5, {SQL_FETCH_NEXT}, {1, 2, 3, 4, 5}, {6}, {6}},
        {"LAST of a result shorter than a rowset", 3, 5, {SQL_FETCH_LAST}, {1, 2, 3}, {9, 4, 5, 6, 7, 8},
         {4, 5, 6, 7, 8}},
        {"one row at a time", 2, 1, {SQL_FETCH_NEXT, SQL_FETCH_NEXT}, {2}, {3, 4}, {3}},
    };
    const struct {
        const char* name;
        SQLULEN keyset;
    } cursors[] = {{"dynamic", 0}, {"mixed", 7}};
    for (const auto& cursor : cursors) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(cursor.name) + ": " + c.what);
            MakeTable(c.rows);
            OpenCursor("SELECT id, name FROM " + table + " ORDER BY id",
                       cursor.keyset ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_DYNAMIC, cursor.keyset, c.rowset);
            std::vector<long> got;
            for (SQLSMALLINT o : c.fetches) got = Fetch(o);
            ASSERT_EQ(c.last, got);
            for (long id : c.added) Insert(id, 1, true);
            EXPECT_EQ(c.next, Fetch(SQL_FETCH_NEXT)) << "the rows added after the last one";
        }
    }
}

// A dynamic cursor's ABSOLUTE and BOOKMARK fetches are refused; a SELECT it
// cannot order by keys falls back to a static cursor and says so.
TEST_P(DynamicCursor, RefusedOrientationsAndFallbacks)
{
    MakeTable(5);
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CURSOR_DYNAMIC);
    EXPECT_EQ(SQL_ERROR, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2));
    EXPECT_EQ("HY106", State(stmt));
    SQLFreeStmt(stmt, SQL_CLOSE);
    for (const std::string& sql : {"SELECT id, name FROM " + table + " ORDER BY id + 1",
                                   "SELECT COUNT(*), MAX(name) FROM " + table}) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0));
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(stmt);
        EXPECT_EQ("01S02", State(stmt));
        SQLULEN type = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
        EXPECT_EQ((SQLULEN)SQL_CURSOR_STATIC, type);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// Rows of a join are not changed through a dynamic cursor: a request for
// locking is answered read-only (01S02) with the cursor type kept, and an
// update is refused before the data source is asked.
TEST_P(DynamicCursor, LockingRequestOverAJoinStaysReadOnly)
{
    MakeTable(4);
    const std::string notes = table + "_j";
    Exec("DROP TABLE IF EXISTS " + notes, true);
    Exec("CREATE TABLE " + notes + " (id INTEGER NOT NULL PRIMARY KEY, note VARCHAR(20))");
    Exec("INSERT INTO " + notes + " VALUES (1, 'one')");
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0))
        << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
    const std::string sql =
        "SELECT a.id, a.name, b.note FROM " + table + " a, " + notes + " b WHERE a.id = b.id ORDER BY a.id";
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    EXPECT_EQ("01S02", State(stmt));
    SQLULEN type = 0, concurrency = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
    EXPECT_EQ((SQLULEN)SQL_CURSOR_DYNAMIC, type);
    EXPECT_EQ((SQLULEN)SQL_CONCUR_READ_ONLY, concurrency);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
    snprintf(names[0], sizeof names[0], "changed");
    nameInd[0] = SQL_NTS;
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ((std::vector<long>{1, 2, 3, 4}), Plain("id"));
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
    const std::string names1 = "SELECT name FROM " + table + " WHERE id = 1";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)names1.c_str(), SQL_NTS)) << State(s);
    char name[41] = {};
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_CHAR, name, sizeof name, &ind));
    EXPECT_STREQ("row 1", name) << "the table is unchanged";
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    Exec("DROP TABLE IF EXISTS " + notes, true);
}

// On a connection that keeps row versions (DYN_CURS_SENSITIVITY=HIGH and the
// table KVTRVC), a dynamic cursor reports a row another connection changed
// as updated at the next fetch of its rowset, and only once.
TEST_P(DynamicCursor, RowVersionsReportOthersChangesOnce)
{
    MakeTable(4);
    Exec("CREATE TABLE IF NOT EXISTS KVTRVC (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))", true);
    SQLHENV env3 = nullptr;
    SQLHDBC dbc3 = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(
        KvtOpenConnection(connString + ";DYN_CURS_SENSITIVITY=HIGH", &env3, &dbc3)));
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc3, &s));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
    const auto first = [&] {
        std::vector<int> got;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0))) << State(s);
        for (SQLULEN i = 0; i < fetched; ++i) got.push_back(statuses[i]);
        return got;
    };
    EXPECT_EQ((std::vector<int>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS}), first());
    OtherExec("UPDATE " + table + " SET name = 'changed' WHERE id = 2");
    EXPECT_EQ((std::vector<int>{SQL_ROW_SUCCESS, SQL_ROW_UPDATED, SQL_ROW_SUCCESS}), first());
    EXPECT_STREQ("changed", names[1]);
    EXPECT_EQ((std::vector<int>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS}), first()) << "reported once";
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, s));
    SQLDisconnect(dbc3);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc3);
    SQLFreeHandle(SQL_HANDLE_ENV, env3);
}

// What others do to the table never crashes a dynamic cursor or shows a
// wrong row: a row whose key became NULL is no longer reached, a dropped table
// fails the fetch. A statement whose own markers use up the data source's
// limit still reads its windows.
TEST_P(DynamicCursor, KeyBecomingNullTableDroppedAndAFullMarkerList)
{
    const std::string uniq = table + "_n";
    Exec("DROP TABLE IF EXISTS " + uniq, true);
    Exec("CREATE TABLE " + uniq + " (id INTEGER UNIQUE, name VARCHAR(40))");
    for (int id = 1; id <= 7; ++id)
        Exec("INSERT INTO " + uniq + " VALUES (" + std::to_string(id) + ", 'row " + std::to_string(id) + "')");
    OpenCursor("SELECT id, name FROM " + uniq + " ORDER BY id", SQL_CURSOR_DYNAMIC);
    EXPECT_EQ((std::vector<long>{1, 2, 3}), Fetch(SQL_FETCH_NEXT));
    OtherExec("UPDATE " + uniq + " SET id = NULL WHERE id = 5");
    EXPECT_EQ((std::vector<long>{4, 6, 7}), Fetch(SQL_FETCH_NEXT));
    EXPECT_EQ((std::vector<long>{}), Fetch(SQL_FETCH_NEXT));
    EXPECT_EQ((std::vector<long>{4, 6, 7}), Fetch(SQL_FETCH_LAST));
    OtherExec("DROP TABLE " + uniq);
    EXPECT_EQ(SQL_ERROR, SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0));
    EXPECT_NE("", State(stmt));
    SQLFreeStmt(stmt, SQL_CLOSE);

    MakeTable(8);
    std::string sql = "SELECT id, name FROM " + table + " WHERE id NOT IN (?";
    for (int i = 1; i < 255; ++i) sql += ", ?";
    sql += ") ORDER BY grp";
    SQLINTEGER none = 1000;
    for (SQLUSMALLINT i = 1; i <= 255; ++i)
        ASSERT_EQ(SQL_SUCCESS,
                  SQLBindParameter(stmt, i, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &none, 0, nullptr));
    for (SQLULEN type : {(SQLULEN)SQL_CURSOR_DYNAMIC, (SQLULEN)SQL_CURSOR_KEYSET_DRIVEN}) {
        SCOPED_TRACE(type);
        OpenCursor(sql, type);
        std::vector<long> all, got;
        while (!(got = Fetch(SQL_FETCH_NEXT)).empty()) all.insert(all.end(), got.begin(), got.end());
        EXPECT_EQ(Plain("grp, id"), all);
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

// Relative steps and PRIOR land where the ODBC positioning rules put them on
// every cursor type: back from the first rowset or by more than a rowset
// past row 1 goes before the start (SQL_NO_DATA); a shorter step past row 1
// gives the first rowset with 01S06; from before the start or after the end
// a step into the result counts rows from that end, as ABSOLUTE does.
TEST_P(DynamicCursor, RelativeAndPriorFollowThePositioningRulesOnEveryCursorType)
{
    MakeTable(26);
    constexpr long kNoData = 0;
    constexpr bool kWarn = true;
    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
        long first;          // the rowset's first id; kNoData for SQL_NO_DATA
        bool warns = false;  // SQL_SUCCESS_WITH_INFO with 01S06
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        long rows = 26;                // of the result: ids 1..rows
        bool needsRowNumbers = false;  // ABSOLUTE and BOOKMARK: static and keyset-driven only
        SQLINTEGER mark = 0;           // the bookmark SQL_FETCH_BOOKMARK starts from (its row's number)
    };
    const std::vector<Case> cases = {
        {"back from the first rowset", {{SQL_FETCH_FIRST, 0, 1}, {SQL_FETCH_RELATIVE, -3, kNoData},
                                        {SQL_FETCH_PRIOR, 0, kNoData}, {SQL_FETCH_NEXT, 0, 1},
                                        {SQL_FETCH_RELATIVE, -1, kNoData}}},
        {"past row 1 by no more than a rowset", {{SQL_FETCH_FIRST, 0, 1}, {SQL_FETCH_RELATIVE, 2, 3},
                                                 {SQL_FETCH_RELATIVE, -5, 1, kWarn}, {SQL_FETCH_NEXT, 0, 11}}},
        {"past row 1 by a whole rowset", {{SQL_FETCH_FIRST, 0, 1}, {SQL_FETCH_RELATIVE, 2, 3},
                                          {SQL_FETCH_RELATIVE, -10, 1, kWarn}}},
        {"past row 1 by more than a rowset", {{SQL_FETCH_FIRST, 0, 1}, {SQL_FETCH_RELATIVE, 2, 3},
                                              {SQL_FETCH_RELATIVE, -11, kNoData}, {SQL_FETCH_PRIOR, 0, kNoData},
                                              {SQL_FETCH_RELATIVE, 4, 4}}},
        {"ABSOLUTE then back past row 1", {{SQL_FETCH_ABSOLUTE, 3, 3}, {SQL_FETCH_RELATIVE, -5, 1, kWarn}}, 26, true},
        {"first fetch", {{SQL_FETCH_RELATIVE, 4, 4}, {SQL_FETCH_RELATIVE, -3, 1}}},
        {"first fetch past the end", {{SQL_FETCH_RELATIVE, 27, kNoData}, {SQL_FETCH_RELATIVE, -26, 1}}},
        {"first fetch standing still or back", {{SQL_FETCH_RELATIVE, 0, kNoData}, {SQL_FETCH_RELATIVE, -2, kNoData},
                                                {SQL_FETCH_PRIOR, 0, kNoData}, {SQL_FETCH_RELATIVE, 1, 1}}},
        {"from after the end", {{SQL_FETCH_LAST, 0, 17}, {SQL_FETCH_NEXT, 0, kNoData},
                                {SQL_FETCH_RELATIVE, 0, kNoData}, {SQL_FETCH_RELATIVE, 3, kNoData},
                                {SQL_FETCH_RELATIVE, -5, 22}, {SQL_FETCH_RELATIVE, 5, kNoData},
                                {SQL_FETCH_RELATIVE, -26, 1}, {SQL_FETCH_RELATIVE, 30, kNoData},
                                {SQL_FETCH_RELATIVE, -30, kNoData}, {SQL_FETCH_NEXT, 0, 1}}},
        {"PRIOR", {{SQL_FETCH_FIRST, 0, 1}, {SQL_FETCH_PRIOR, 0, kNoData}, {SQL_FETCH_PRIOR, 0, kNoData},
                   {SQL_FETCH_NEXT, 0, 1}, {SQL_FETCH_RELATIVE, 4, 5}, {SQL_FETCH_PRIOR, 0, 1, kWarn},
                   {SQL_FETCH_NEXT, 0, 11}, {SQL_FETCH_PRIOR, 0, 1}, {SQL_FETCH_RELATIVE, 15, 16},
                   {SQL_FETCH_PRIOR, 0, 6}, {SQL_FETCH_NEXT, 0, 16}, {SQL_FETCH_NEXT, 0, 26},
                   {SQL_FETCH_NEXT, 0, kNoData}, {SQL_FETCH_PRIOR, 0, 17}}},
        {"PRIOR from after the end of a result shorter than a rowset",
         {{SQL_FETCH_LAST, 0, 1}, {SQL_FETCH_NEXT, 0, kNoData}, {SQL_FETCH_PRIOR, 0, 1, kWarn},
          {SQL_FETCH_PRIOR, 0, kNoData}},
         6},
        // A step from before the start past the last row leaves the cursor
        // after the end, as the first fetch and later ones alike.
        {"from before the start past the end", {{SQL_FETCH_RELATIVE, 30, kNoData}, {SQL_FETCH_NEXT, 0, kNoData},
                                                {SQL_FETCH_PRIOR, 0, 17}, {SQL_FETCH_FIRST, 0, 1},
                                                {SQL_FETCH_PRIOR, 0, kNoData}, {SQL_FETCH_RELATIVE, 27, kNoData},
                                                {SQL_FETCH_NEXT, 0, kNoData}, {SQL_FETCH_RELATIVE, -1, 26}}},
        {"ABSOLUTE past the end from before the start", {{SQL_FETCH_ABSOLUTE, 27, kNoData},
                                                         {SQL_FETCH_NEXT, 0, kNoData}, {SQL_FETCH_PRIOR, 0, 17},
                                                         {SQL_FETCH_ABSOLUTE, 0, kNoData},
                                                         {SQL_FETCH_ABSOLUTE, 40, kNoData},
                                                         {SQL_FETCH_NEXT, 0, kNoData}},
         26, true},
        // Back from the end past row 1 of a result shorter than a rowset: the
        // first rowset with 01S06 by no more than a rowset, else before the start.
        {"ABSOLUTE back past row 1 of a short result", {{SQL_FETCH_ABSOLUTE, -8, 1, kWarn},
                                                        {SQL_FETCH_ABSOLUTE, -10, 1, kWarn},
                                                        {SQL_FETCH_ABSOLUTE, -11, kNoData},
                                                        {SQL_FETCH_NEXT, 0, 1},
                                                        {SQL_FETCH_ABSOLUTE, -7, 1, kWarn},
                                                        {SQL_FETCH_ABSOLUTE, -6, 1}},
         6, true},
        {"RELATIVE back from after the end of a short result", {{SQL_FETCH_FIRST, 0, 1}, {SQL_FETCH_NEXT, 0, kNoData},
                                                                {SQL_FETCH_RELATIVE, -9, 1, kWarn},
                                                                {SQL_FETCH_NEXT, 0, kNoData},
                                                                {SQL_FETCH_RELATIVE, -10, 1, kWarn},
                                                                {SQL_FETCH_NEXT, 0, kNoData},
                                                                {SQL_FETCH_RELATIVE, -11, kNoData},
                                                                {SQL_FETCH_NEXT, 0, 1}},
         6},
        // A bookmark and an offset that reach before row 1 put the cursor
        // before the start, past the last row after the end, as ABSOLUTE does.
        {"BOOKMARK back before row 1", {{SQL_FETCH_FIRST, 0, 1}, {SQL_FETCH_BOOKMARK, -5, kNoData},
                                        {SQL_FETCH_NEXT, 0, 1}, {SQL_FETCH_BOOKMARK, -4, 1},
                                        {SQL_FETCH_RELATIVE, 5, 6}, {SQL_FETCH_BOOKMARK, -10, kNoData},
                                        {SQL_FETCH_PRIOR, 0, kNoData}, {SQL_FETCH_RELATIVE, 3, 3},
                                        {SQL_FETCH_BOOKMARK, -6, kNoData}, {SQL_FETCH_RELATIVE, 1, 1}},
         26, true, 5},
        {"BOOKMARK past the last row", {{SQL_FETCH_FIRST, 0, 1}, {SQL_FETCH_BOOKMARK, 7, kNoData},
                                        {SQL_FETCH_PRIOR, 0, 17}, {SQL_FETCH_BOOKMARK, 6, 26},
                                        {SQL_FETCH_BOOKMARK, 0, 20}, {SQL_FETCH_BOOKMARK, 10, kNoData},
                                        {SQL_FETCH_NEXT, 0, kNoData}, {SQL_FETCH_RELATIVE, -1, 26},
                                        {SQL_FETCH_BOOKMARK, 30, kNoData}, {SQL_FETCH_RELATIVE, -26, 1}},
         26, true, 20},
    };
    constexpr SQLULEN r = 10;
    const struct {
        const char* name;
        SQLULEN type, keyset;
    } cursors[] = {{"static", SQL_CURSOR_STATIC, 0},
                   {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, 0},
                   {"dynamic", SQL_CURSOR_DYNAMIC, 0},
                   {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 15}};
    for (const auto& cursor : cursors) {
        for (const Case& c : cases) {
            if (c.needsRowNumbers && (cursor.type == SQL_CURSOR_DYNAMIC || cursor.keyset != 0)) continue;
            SCOPED_TRACE(std::string(cursor.name) + ": " + c.what);
            SQLFreeStmt(stmt, SQL_CLOSE);
            const SQLULEN bookmarks = c.mark ? SQL_UB_VARIABLE : SQL_UB_OFF;
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)bookmarks, 0))
                << State(stmt);
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, (SQLPOINTER)&c.mark, 0));
            OpenCursor("SELECT id, name FROM " + table + " WHERE id <= " + std::to_string(c.rows) + " ORDER BY id",
                       cursor.type, cursor.keyset, r);
            int n = 0;
            for (const Step& step : c.steps) {
                SCOPED_TRACE("step " + std::to_string(++n));
                SQLRETURN rc = SQLFetchScroll(stmt, step.orientation, step.offset);
                if (step.first == kNoData) {
                    EXPECT_EQ(SQL_NO_DATA, rc) << State(stmt) << " rows from " << ids[0];
                    continue;
                }
                std::string msg;
                const std::string state = rc == SQL_SUCCESS ? std::string() : State(stmt, &msg);
                EXPECT_EQ(step.warns ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, rc) << state << " " << msg;
                if (step.warns) {
                    EXPECT_EQ("01S06", state) << msg;
                }
                if (!SQL_SUCCEEDED(rc)) continue;
                const long count = std::min<long>((long)r, c.rows - step.first + 1);
                EXPECT_EQ((SQLULEN)count, fetched);
                for (long i = 0; i < count && i < (long)fetched; ++i) {
                    EXPECT_EQ(step.first + i, ids[i]) << i;
                    EXPECT_EQ(SQL_ROW_SUCCESS, statuses[i]) << i;
                }
            }
        }
    }
}

// A cursor belongs to no thread: opened and read on this one, its first
// call on a new thread that steps before the start finds no rows, and a pool
// that hands it from thread to thread scrolls, positions and reads it in turn.
TEST_P(DynamicCursor, ACursorServesEveryThreadThatCallsIt)
{
    MakeTable(40);
    const std::vector<long> want = Plain("id");
    for (const SQLLEN back : {SQLLEN(0), SQLLEN(-20)}) {
        SCOPED_TRACE(back ? "RELATIVE -20" : "PRIOR");
        OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CURSOR_KEYSET_DRIVEN, 20, 5);
        EXPECT_EQ(Slice(want, 0, 5), Fetch(SQL_FETCH_NEXT));
        SQLRETURN rc = SQL_ERROR;
        std::thread([&] { rc = SQLFetchScroll(stmt, back ? SQL_FETCH_RELATIVE : SQL_FETCH_PRIOR, back); }).join();
        EXPECT_EQ(SQL_NO_DATA, rc) << State(stmt);
    }
    OpenCursor("SELECT id, name FROM " + table + " ORDER BY id", SQL_CURSOR_KEYSET_DRIVEN, 20, 5);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr));  // read by SQLGetData
    // Each step on a thread of its own, as a pool hands the cursor out.
    const struct {
        SQLSMALLINT orientation;
        SQLLEN offset;
        long first;  // index of the rowset's first row; -1 none
    } steps[] = {{SQL_FETCH_NEXT, 0, 0},   {SQL_FETCH_RELATIVE, -20, -1}, {SQL_FETCH_NEXT, 0, 0},
                 {SQL_FETCH_RELATIVE, 22, 22}, {SQL_FETCH_PRIOR, 0, 17},     {SQL_FETCH_LAST, 0, 35},
                 {SQL_FETCH_RELATIVE, -30, 5}, {SQL_FETCH_FIRST, 0, 0},      {SQL_FETCH_PRIOR, 0, -1}};
    for (const auto& step : steps) {
        SCOPED_TRACE("fetch " + std::to_string(step.orientation) + " " + std::to_string(step.offset));
        SQLRETURN rc = SQL_ERROR;
        std::thread([&] { rc = SQLFetchScroll(stmt, step.orientation, step.offset); }).join();
        if (step.first < 0) {
            EXPECT_EQ(SQL_NO_DATA, rc) << State(stmt);
            continue;
        }
        ASSERT_EQ(SQL_SUCCESS, rc) << State(stmt);
        ASSERT_EQ(5u, fetched);
        for (long i = 0; i < 5; ++i) EXPECT_EQ(want[(size_t)(step.first + i)], ids[i]) << i;
        std::thread([&] { rc = SQLSetPos(stmt, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE); }).join();
        EXPECT_EQ(SQL_SUCCESS, rc) << State(stmt);
        char name[41] = {};
        SQLLEN ind = 0;
        std::thread([&] { rc = SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind); }).join();
        EXPECT_EQ(SQL_SUCCESS, rc) << State(stmt);
        EXPECT_EQ("row " + std::to_string(want[(size_t)step.first + 2]), name);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, DynamicCursor, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
