// Changing rows through cursors, through unixODBC on H2, PostgreSQL and
// MariaDB, narrow and wide, each change checked from a second connection:
// value comparison checks every column of the table (or, with the cursor
// option 1050 set to 2, the select list only); a column the select list
// names twice is set once; SQL_REFRESH reads a dynamic or mixed rowset again
// by its keys; update, delete and add through every cursor type on an
// engine with catalogs and no schemas.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "dm_fixture.h"

namespace {

constexpr SQLUSMALLINT kComparedColumns = 1050;   // the cursor library's option: 1 table, 2 select list
constexpr SQLULEN kRowset = 3;

std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

struct Kind {
    const char* name;
    SQLULEN type;
    SQLULEN keyset;
};
const Kind kKinds[] = {
    {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, 0},
    {"static", SQL_CURSOR_STATIC, 0},
    {"dynamic", SQL_CURSOR_DYNAMIC, 0},
    {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 10},
};

class ChangeRules : public KvtStmtTest {
protected:
    void SetUp() override
    {
        if (!KvtSourceAvailable(GetParam())) GTEST_SKIP() << "no server for " << GetParam().name;
        Open("changerules", "kvt_cr_");
    }
    // Table of n rows: id 1..n, name "n<id>", price id * 10.
    void MakeTable(int n)
    {
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), price INTEGER)");
        for (int i = 1; i <= n; ++i)
            Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "', " +
                 std::to_string(i * 10) + ")");
    }
    // Opens sql on a cursor of the kind with value comparison, kRowset rows a
    // fetch, id and name bound column-wise; compared: the option 1050 (0: left
    // as it is). Another concurrency where asked.
    void OpenCursor(const Kind& k, const std::string& sql, SQLULEN compared = 0,
                    SQLULEN concurrency = SQL_CONCUR_VALUES)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)k.keyset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        if (compared) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtOption(stmt, kComparedColumns, compared)) << State(stmt);
        }
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << sql << ": " << State(stmt);
        SQLULEN type = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
        ASSERT_EQ(k.type, type) << "the cursor type was kept";
    }
    SQLULEN Compared()
    {
        SQLULEN v = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, kComparedColumns, &v, 0, nullptr)) << State(stmt);
        return v;
    }
    // The table as the second connection reads it: "id:name:price" per row, by id.
    std::vector<std::string> Contents() { return OtherRows("SELECT id, name, price FROM " + table + " ORDER BY 1"); }

    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {};
    char names[kRowset][21] = {};
    SQLLEN nameInd[kRowset] = {};
    SQLUSMALLINT statuses[kRowset] = {};
};

// Another connection changes a column the SELECT does not name: the
// cursor's update of that row is a conflict (01001, row error) and changes
// nothing. With the cursor option set to compare the select list only, the
// same update goes through. SQLGetStmtAttr reads the option back.
TEST_P(ChangeRules, ValueComparisonChecksTheColumnsTheSelectDoesNotName)
{
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        MakeTable(4);
        ASSERT_NO_FATAL_FAILURE(OpenCursor(k, sql));
        EXPECT_EQ(1u, Compared()) << "the table's columns by default";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        OtherExec("UPDATE " + table + " SET price = 999 WHERE id = 2");
        KvtPutText(names, nameInd, 2, "mine");
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ("01001", State(stmt));
        EXPECT_EQ(SQL_ROW_ERROR, statuses[1]);
        EXPECT_EQ((std::vector<std::string>{"1:n1:10", "2:n2:999", "3:n3:30", "4:n4:40"}), Contents())
            << "nothing changed";

        ASSERT_NO_FATAL_FAILURE(OpenCursor(k, sql, 2));
        EXPECT_EQ(2u, Compared());
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        OtherExec("UPDATE " + table + " SET price = 998 WHERE id = 2");
        KvtPutText(names, nameInd, 2, "mine");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
        EXPECT_EQ("2:mine:998", Contents()[1]);
        // A name the SELECT shows, changed underneath, is a conflict either way.
        OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 1");
        KvtPutText(names, nameInd, 1, "mine");
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ("1:theirs:10", Contents()[0]);
        // Values outside 1 and 2 are refused and leave the option as it was.
        EXPECT_EQ(SQL_ERROR, SQLSetStmtOption(stmt, kComparedColumns, 3));
        EXPECT_EQ(2u, Compared());
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtOption(stmt, kComparedColumns, 1));
    }
}

// A character column without a declared length (described as long so that
// clients do not size buffers by it) whose values the data source compares
// with "=" is compared like any other: another connection's change to it,
// in the select list or outside it, makes the cursor's update a conflict
// (01001, row error) that keeps their value. A large object (H2's CLOB)
// stays out of the comparison.
TEST_P(ChangeRules, ValueComparisonComparesUnboundedTextColumns)
{
    const KvtEngine e = GetParam().engine;
    const std::string text = e == ENGINE_H2 ? "VARCHAR" : "TEXT";
    const auto rows = [&] { return OtherRows("SELECT id, note, tag FROM " + table + " ORDER BY id"); };
    struct Shown {
        const char* what;
        const char* select;   // the column bound second
        const char* mine;     // the value the cursor writes there
    };
    for (const Kind& k : {kKinds[0], kKinds[1]})
        for (const Shown& shown : {Shown{"in the select list", "note", "mine"}, Shown{"outside it", "tag", "77"}}) {
            SCOPED_TRACE(std::string(k.name) + ", the column " + shown.what);
            Exec("DROP TABLE IF EXISTS " + table, true);
            Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, note " + text + ", tag INTEGER)");
            Exec("INSERT INTO " + table + " VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 3)");
            ASSERT_NO_FATAL_FAILURE(
                OpenCursor(k, "SELECT id, " + std::string(shown.select) + " FROM " + table + " ORDER BY id"));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
            OtherExec("UPDATE " + table + " SET note = 'theirs' WHERE id = 2");
            KvtPutText(names, nameInd, 2, shown.mine);
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            EXPECT_EQ("01001", State(stmt));
            EXPECT_EQ(SQL_ROW_ERROR, statuses[1]);
            EXPECT_EQ("2:theirs:2", rows()[1]) << "their change kept";
            // A row nobody else changed is updated.
            KvtPutText(names, nameInd, 3, shown.mine);
            EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            EXPECT_EQ(shown.select == std::string("note") ? "3:mine:3" : "3:c:77", rows()[2]);
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
    // A large object stays out of the comparison: another connection's
    // change to one is no conflict.
    if (e != ENGINE_H2) return;
    Exec("DROP TABLE IF EXISTS " + table, true);
    Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, note VARCHAR(20), doc CLOB)");
    Exec("INSERT INTO " + table + " VALUES (1, 'a', 'x'), (2, 'b', 'y')");
    for (const Kind& k : {kKinds[0], kKinds[1]}) {
        SCOPED_TRACE(std::string(k.name) + ", a large object");
        ASSERT_NO_FATAL_FAILURE(OpenCursor(k, "SELECT id, note FROM " + table + " ORDER BY id"));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        OtherExec("UPDATE " + table + " SET doc = 'theirs' WHERE id = 2");
        KvtPutText(names, nameInd, 2, k.name);
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        const std::string sql = "SELECT id, note, doc FROM " + table + " ORDER BY id";
        EXPECT_EQ("2:" + std::string(k.name) + ":theirs", OtherRows(sql)[1]);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// A SELECT that names one column twice: the update sets it once, with the
// value of its first place.
TEST_P(ChangeRules, AColumnNamedTwiceIsSetOnce)
{
    MakeTable(4);
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(OpenCursor(k, "SELECT id, name, name AS again FROM " + table + " ORDER BY id"));
        char again[kRowset][21] = {};
        SQLLEN againInd[kRowset] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_CHAR, again, sizeof again[0], againInd));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        const std::string value = std::string("twice ") + k.name;
        KvtPutText(names, nameInd, 1, value.c_str());
        KvtPutText(again, againInd, 1, "second");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ("1:" + value + ":10", Contents()[0]);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
}

// SQL_REFRESH on a dynamic or mixed cursor reads the rowset's rows again by
// their keys: a value another connection changed arrives, a row it deleted
// reads deleted.
TEST_P(ChangeRules, RefreshReadsDynamicAndMixedRowsetsAgain)
{
    for (const Kind& k : {kKinds[2], kKinds[3]}) {
        SCOPED_TRACE(k.name);
        MakeTable(5);
        ASSERT_NO_FATAL_FAILURE(OpenCursor(k, "SELECT id, name FROM " + table + " ORDER BY id"));
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
        OtherExec("UPDATE " + table + " SET name = 'theirs' WHERE id = 2");
        OtherExec("DELETE FROM " + table + " WHERE id = 3");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE))) << State(stmt);
        EXPECT_STREQ("theirs", names[1]);
        EXPECT_EQ(SQL_ROW_SUCCESS, statuses[0]);
        EXPECT_EQ(SQL_ROW_DELETED, statuses[2]);
        // The cursor stays where it was: the next rowset follows.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        EXPECT_EQ(4, ids[0]);
    }
}

// A mixed cursor whose keyset is smaller than its rowset: rowsets come whole
// and SQLSetPos changes the row it names on each of them.
TEST_P(ChangeRules, AMixedCursorWithAKeysetSmallerThanItsRowsetChangesRows)
{
    const Kind k{"mixed, keyset of 2", SQL_CURSOR_KEYSET_DRIVEN, 2};
    MakeTable(7);
    ASSERT_NO_FATAL_FAILURE(OpenCursor(k, "SELECT id, name FROM " + table + " ORDER BY id"));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), std::vector<int>(ids, ids + kRowset));
    KvtPutText(names, nameInd, 3, "third");
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
    EXPECT_EQ((std::vector<int>{4, 5, 6}), std::vector<int>(ids, ids + kRowset));
    KvtPutText(names, nameInd, 2, "fifth");
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ((std::vector<std::string>{"2:n2:20", "3:third:30", "4:n4:40", "5:fifth:50", "6:n6:60", "7:n7:70"}),
              Contents());
}

// The table dropped by another connection while a cursor over it is open:
// an update, a delete and (on dynamic and mixed cursors) a refresh fail with
// the data source's own error naming the table; nothing else changes.
TEST_P(ChangeRules, ATableDroppedUnderneathFailsChangesWithTheServersError)
{
    OtherExec(ShortLockWait());
    std::string lowerTable = table;
    for (char& ch : lowerTable) ch = (char)tolower((unsigned char)ch);
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        MakeTable(4);
        ASSERT_NO_FATAL_FAILURE(OpenCursor(k, "SELECT id, name FROM " + table + " ORDER BY id"));
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
        OtherExec("DROP TABLE " + table);
        KvtPutText(names, nameInd, 1, "mine");
        // Each step on a row of its own: a row whose change failed reads as
        // a row in error.
        struct Step {
            const char* what;
            SQLUSMALLINT op;
            SQLSETPOSIROW row;
        };
        for (const Step& step :
             {Step{"update", SQL_UPDATE, 1}, Step{"delete", SQL_DELETE, 2}, Step{"refresh", SQL_REFRESH, 3}}) {
            if (step.op == SQL_REFRESH && k.type != SQL_CURSOR_DYNAMIC && k.keyset == 0) continue;
            SCOPED_TRACE(step.what);
            EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, step.row, step.op, SQL_LOCK_NO_CHANGE));
            std::string msg;
            const std::string state = State(stmt, &msg);
            EXPECT_EQ("42", state.substr(0, 2)) << state << " " << msg;
            for (char& ch : msg) ch = (char)tolower((unsigned char)ch);
            EXPECT_NE(std::string::npos, msg.find(lowerTable)) << msg;
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// The query that reads a keyset names the key in its ORDER BY once, however
// the ORDER BY writes it (some data sources refuse a column ordered twice).
// Read from the statements H2 keeps statistics of.
TEST_P(ChangeRules, TheKeysetQueryOrdersByTheKeyOnce)
{
    if (GetParam().engine != ENGINE_H2) GTEST_SKIP() << "reads H2's statement statistics";
    MakeTable(4);
    std::string upperTable = table;
    for (char& ch : upperTable) ch = (char)toupper((unsigned char)ch);
    for (const Kind& k : {kKinds[0], kKinds[3]})
        for (const std::string& order : std::vector<std::string>{"id", "name DESC, id", table + ".id DESC"}) {
            SCOPED_TRACE(std::string(k.name) + ": ORDER BY " + order);
            OtherExec("SET QUERY_STATISTICS FALSE");   // forgets what was kept
            OtherExec("SET QUERY_STATISTICS TRUE");
            ASSERT_NO_FATAL_FAILURE(OpenCursor(k, "SELECT id, name FROM " + table + " ORDER BY " + order));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
            SQLFreeStmt(stmt, SQL_CLOSE);
            int ordered = 0;
            for (std::string q : OtherRows("SELECT SQL_STATEMENT FROM INFORMATION_SCHEMA.QUERY_STATISTICS")) {
                for (char& ch : q) ch = (char)toupper((unsigned char)ch);
                const size_t by = q.rfind("ORDER BY");
                if (by == std::string::npos || q.find(upperTable) == std::string::npos) continue;
                ++ordered;
                // Each mention of the key column after ORDER BY, quoted or not.
                int named = 0;
                for (size_t at = q.find("ID", by); at != std::string::npos; at = q.find("ID", at + 2)) {
                    const auto word = [&](size_t i) { return isalnum((unsigned char)q[i]) || q[i] == '_'; };
                    named += (at == 0 || !word(at - 1)) && (at + 2 >= q.size() || !word(at + 2));
                }
                EXPECT_EQ(1, named) << q;
            }
            EXPECT_LT(0, ordered) << "no ordered query over the table seen";
        }
    OtherExec("SET QUERY_STATISTICS FALSE");
}

// Update, delete and add through every cursor type, and bulk operations
// where the cursor serves them, each seen from the second connection. On
// MariaDB (catalogs, no schemas) the generated statements name the table
// with its catalog alone.
TEST_P(ChangeRules, ChangesGoThroughEveryCursorType)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        MakeTable(4);
        ASSERT_NO_FATAL_FAILURE(OpenCursor(k, "SELECT id, name FROM " + table + " ORDER BY id"));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        KvtPutText(names, nameInd, 1, "upd");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        ids[0] = 50;
        idInd[0] = 0;
        KvtPutText(names, nameInd, 1, "added");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ((std::vector<std::string>{"1:upd:10", "3:n3:30", "4:n4:40", "50:added:NULL"}), Contents());
        if (k.type == SQL_CURSOR_DYNAMIC || k.keyset) continue;
        for (int r = 0; r < (int)kRowset; ++r) {
            ids[r] = 60 + r;
            idInd[r] = 0;
            KvtPutText(names, nameInd, r + 1, "bulk");
        }
        EXPECT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_ADD)) << State(stmt);
        EXPECT_EQ("62:bulk:NULL", Contents().back());
    }
}

// A number of open precision (PostgreSQL's plain numeric) is described as
// its text, yet a changed value, updated or added, goes as the number it is:
// PostgreSQL refuses text for a number under pgjdbc's default stringtype.
TEST_P(ChangeRules, ANumberDescribedAsTextIsWrittenAsANumber)
{
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "the other servers give every number a precision";
    for (const Kind& k : {kKinds[0], kKinds[1]}) {
        SCOPED_TRACE(k.name);
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), v NUMERIC)");
        Exec("INSERT INTO " + table + " VALUES (1, 'n1', 1.5)");
        ASSERT_NO_FATAL_FAILURE(OpenCursor(k, "SELECT id, name, v FROM " + table + " ORDER BY id"));
        char v[kRowset][40] = {};
        SQLLEN vInd[kRowset] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_CHAR, v, sizeof v[0], vInd));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
        KvtPutText(v, vInd, 1, "0.000000001");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        ids[0] = 2;
        idInd[0] = 0;
        KvtPutText(v, vInd, 1, "-2.25");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ((std::vector<std::string>{"1:0.000000001", "2:-2.25"}),
                  OtherRows("SELECT id, v FROM " + table + " ORDER BY id"));
    }
}

// A locking read the data source refuses (PostgreSQL refuses FOR UPDATE
// beside a set-returning function) falls back to locking by updating keys to
// themselves: the cursor fetches and changes its rows as usual.
TEST_P(ChangeRules, ALockingReadTheDataSourceRefusesLocksByUpdates)
{
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "the refusal is PostgreSQL's";
    MakeTable(4);
    const std::string sql = "SELECT id, name, GENERATE_SERIES(1, 1) AS one FROM " + table + " ORDER BY id";
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)k.keyset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << State(stmt);
        SQLULEN concurrency = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
        ASSERT_EQ((SQLULEN)SQL_CONCUR_LOCK, concurrency);
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
        EXPECT_EQ(2, ids[1]);
        const std::string value = std::string("locked ") + k.name;
        KvtPutText(names, nameInd, 2, value.c_str());
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ("2:" + value + ":20", Contents()[1]);
    }
}

// A locking read that waits out its lock timeout (another transaction holds
// a row) fails the fetch with the timeout (HYT00), not with a switch to
// locking by updates: once the row is free the cursor's next fetch locks by
// its read again (SELECT ... FOR UPDATE, read from the statements H2 keeps
// statistics of), and no key is updated to itself.
TEST_P(ChangeRules, ALockingReadThatTimesOutKeepsItsForm)
{
    if (GetParam().engine != ENGINE_H2) GTEST_SKIP() << "reads H2's statement statistics";
    MakeTable(4);
    Exec(ShortLockWait());
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    SQLFreeHandle(SQL_HANDLE_STMT, OtherStmt());
    ASSERT_TRUE(other);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(other, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    std::string upperTable = table;
    for (char& ch : upperTable) ch = (char)toupper((unsigned char)ch);
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    for (const Kind& k : {kKinds[0], kKinds[2]}) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(OpenCursor(k, sql, 0, SQL_CONCUR_LOCK));
        OtherExec("UPDATE " + table + " SET price = 21 WHERE id = 2");   // holds row 2
        std::string msg;
        EXPECT_EQ(SQL_ERROR, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0));
        EXPECT_EQ("HYT00", State(stmt, &msg)) << msg;
        ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, other, SQL_ROLLBACK));
        OtherExec("SET QUERY_STATISTICS FALSE");   // forgets what was kept
        OtherExec("SET QUERY_STATISTICS TRUE");
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)) << State(stmt);
        EXPECT_EQ(2, ids[1]);
        int locking = 0, updates = 0;
        for (std::string q : OtherRows("SELECT SQL_STATEMENT FROM INFORMATION_SCHEMA.QUERY_STATISTICS")) {
            for (char& ch : q) ch = (char)toupper((unsigned char)ch);
            if (q.find(upperTable) == std::string::npos) continue;
            locking += q.find("FOR UPDATE") != std::string::npos;
            updates += q.rfind("UPDATE", 0) == 0;
        }
        EXPECT_LT(0, locking) << "the rows are read with FOR UPDATE";
        EXPECT_EQ(0, updates) << "no key is updated to itself";
        OtherExec("SET QUERY_STATISTICS FALSE");
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
    }
}

// A user who may read the table but neither lock nor change it: PostgreSQL
// refuses every locking form (a locking read and an update of a key to
// itself). Under manual commit a locking cursor's execution or first fetch
// fails with that refusal (the refused locking read does not hide it behind
// an aborted transaction, and no fetch reports rows as locked that are
// not), and the table stays as it was.
TEST_P(ChangeRules, ADataSourceRefusingEveryLockingFormIsReported)
{
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "a reader may lock rows on the other engines";
    MakeTable(4);
    std::string user = "kvq_ro_" + std::string(GetParam().name);
    for (char& ch : user) ch = (char)tolower((unsigned char)ch);
    Exec("DROP OWNED BY " + user, true);
    Exec("DROP ROLE IF EXISTS " + user, true);
    Exec("CREATE ROLE " + user + " LOGIN PASSWORD 'pw'");
    Exec("GRANT SELECT ON " + table + " TO " + user);
    const std::string cs = KvtConnStringAs(GetParam(), "changerules", user, "pw");
    SQLHENV env2 = nullptr;
    SQLHDBC dbc2 = nullptr;
    SQLHSTMT s = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(cs, &env2, &dbc2))) << KvtDiagState(SQL_HANDLE_DBC, dbc2);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &s));
    // Locks are held by a transaction.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc2, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    const std::vector<std::string> before = Contents();
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        SQLFreeStmt(s, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)k.keyset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (SQL_SUCCEEDED(rc)) rc = SQLFetchScroll(s, SQL_FETCH_NEXT, 0);
        EXPECT_EQ(SQL_ERROR, rc);
        std::string msg;
        EXPECT_EQ("42501", KvtDiagState(SQL_HANDLE_STMT, s, &msg)) << msg;
        EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc2, SQL_ROLLBACK)) << KvtDiagState(SQL_HANDLE_DBC, dbc2);
        EXPECT_EQ(before, Contents());
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(dbc2);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
    SQLFreeHandle(SQL_HANDLE_ENV, env2);
    Exec("DROP OWNED BY " + user, true);
    Exec("DROP ROLE " + user, true);
}

// Names with quotes, dots and blanks in the schema (the database on MariaDB),
// the table and the column: the generated statements quote them, and the
// changes land in that table only.
TEST_P(ChangeRules, NamesWithQuotesDotsAndBlanks)
{
    char q[4] = {};
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, q, sizeof q, &len));
    const auto quoted = [&](const std::string& name) {
        std::string out(1, q[0]);
        for (char ch : name) out += ch == q[0] ? std::string(2, ch) : std::string(1, ch);
        return out + q[0];
    };
    const std::string container = quoted(table + ".s t\"" + q[0] + "u");
    const std::string col = quoted("na.me \"" + std::string(1, q[0]) + "x");
    Exec(DropContainer(container), true);
    Exec(CreateContainer(container));
    for (const std::string& place : {std::string(), container + "."}) {
        SCOPED_TRACE(place);
        const std::string odd = place + quoted(table + ".x y\"" + q[0] + "z");
        Exec("DROP TABLE IF EXISTS " + odd, true);
        Exec("CREATE TABLE " + odd + " (id INTEGER NOT NULL PRIMARY KEY, " + col + " VARCHAR(20), price INTEGER)");
        Exec("INSERT INTO " + odd + " VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)");
        const auto contents = [&] { return OtherRows("SELECT id, " + col + ", price FROM " + odd + " ORDER BY id"); };
        for (const Kind& k : kKinds) {
            SCOPED_TRACE(k.name);
            ASSERT_NO_FATAL_FAILURE(OpenCursor(k, "SELECT id, " + col + " FROM " + odd + " ORDER BY id"));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << State(stmt);
            KvtPutText(names, nameInd, 1, k.name);
            EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            EXPECT_EQ("1:" + std::string(k.name) + ":10", contents()[0]);
            // Another connection changes the column the SELECT leaves out: a conflict.
            OtherExec("UPDATE " + odd + " SET price = price + 1 WHERE id = 2");
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
            EXPECT_EQ("01001", State(stmt));
            EXPECT_EQ(3u, contents().size());
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        Exec("DROP TABLE IF EXISTS " + odd, true);
    }
    Exec(DropContainer(container), true);
}

// Highly sensitive dynamic cursors of one connection share one auxiliary
// server connection for their row versions, closed with the last of them.
TEST_P(ChangeRules, DynamicCursorsOfAConnectionShareOneVersionConnection)
{
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "counted in PostgreSQL's pg_stat_activity";
    const std::string schema = table + "_s";
    Exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE", true);
    Exec("CREATE SCHEMA " + schema);
    SQLHENV env3 = nullptr;
    SQLHDBC dbc3 = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(KvtConnString(GetParam(), "", "?currentSchema=" + schema +
                                                                                  "&ApplicationName=" + schema) +
                                                    ";DYN_CURS_SENSITIVITY=HIGH",
                                                &env3, &dbc3)));
    const auto count = [&] {
        const auto rows =
            OtherRows("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + schema + "'");
        return rows.empty() ? std::string() : rows[0];
    };
    std::vector<SQLHSTMT> cursors(4, nullptr);
    for (SQLHSTMT& s : cursors) ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc3, &s));
    const auto run = [&](const std::string& sql) {
        SQLFreeStmt(cursors[0], SQL_CLOSE);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(cursors[0], (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql;
    };
    run("CREATE TABLE KVTRVC (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))");
    // A name of its own: the PostgreSQL runs of this test go side by side.
    const std::string t = table + "_t";
    run("CREATE TABLE " + t + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
    run("INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b')");
    SQLFreeStmt(cursors[0], SQL_CLOSE);
    EXPECT_EQ("1", count());
    for (size_t i = 1; i < cursors.size(); ++i) {
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursors[i], SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0));
        const std::string sql = "SELECT id, name FROM " + t + " ORDER BY id";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(cursors[i], (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(cursors[i]);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(cursors[i], SQL_FETCH_NEXT, 0))) << State(cursors[i]);
    }
    EXPECT_EQ("2", count()) << "the connection and one version connection for three cursors";
    for (SQLHSTMT s : cursors) SQLFreeHandle(SQL_HANDLE_STMT, s);
    // A server process leaves pg_stat_activity a moment after its client
    // closed the connection.
    std::string left = count();
    for (int i = 0; i < 50 && left != "1"; ++i) {
        usleep(100 * 1000);
        left = count();
    }
    EXPECT_EQ("1", left) << "closed with the last cursor";
    SQLDisconnect(dbc3);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc3);
    SQLFreeHandle(SQL_HANDLE_ENV, env3);
    Exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE", true);
}

// A version connection the server refuses (here: the user may hold one
// connection only) fails the highly sensitive cursor's statement with the
// server's own error, not a bare connection failure.
TEST_P(ChangeRules, ARefusedVersionConnectionReportsTheServersError)
{
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "a per-user connection limit of PostgreSQL's";
    const std::string schema = table + "_s";
    std::string user = "kvq_one_" + std::string(GetParam().name);
    for (char& ch : user) ch = (char)tolower((unsigned char)ch);
    Exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE", true);
    Exec("DROP OWNED BY " + user, true);
    Exec("DROP ROLE IF EXISTS " + user, true);
    Exec("CREATE ROLE " + user + " LOGIN PASSWORD 'pw' CONNECTION LIMIT 1");
    Exec("CREATE SCHEMA " + schema + " AUTHORIZATION " + user);
    const std::string cs = KvtConnString(GetParam(), "", "?currentSchema=" + schema);
    SQLHENV env3 = nullptr;
    SQLHDBC dbc3 = nullptr;
    SQLHSTMT s = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(cs.substr(0, cs.find(";UID=")) + ";UID=" + user +
                                                    ";PWD=pw;DYN_CURS_SENSITIVITY=HIGH",
                                                &env3, &dbc3)))
        << KvtDiagState(SQL_HANDLE_DBC, dbc3);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc3, &s));
    const std::string t = schema + ".t";
    for (const std::string& sql :
         {std::string("CREATE TABLE KVTRVC (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))"),
          "CREATE TABLE " + t + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))",
          "INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b')"}) {
        SQLFreeStmt(s, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << State(s);
    }
    SQLFreeStmt(s, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0));
    const std::string sql = "SELECT id, name FROM " + t + " ORDER BY id";
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetchScroll(s, SQL_FETCH_NEXT, 0);
    EXPECT_EQ(SQL_ERROR, rc);
    std::string msg;
    EXPECT_EQ("53300", State(s, &msg)) << msg;
    EXPECT_NE(std::string::npos, msg.find("too many connections")) << msg;
    // The connection itself goes on.
    SQLFreeStmt(s, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) << State(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(dbc3);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc3);
    SQLFreeHandle(SQL_HANDLE_ENV, env3);
    Exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE", true);
    Exec("DROP OWNED BY " + user, true);
    Exec("DROP ROLE " + user, true);
}

// After SQLExtendedFetch, SQLSetPos reports each row's status into the
// array that call was given, not into SQL_ATTR_ROW_STATUS_PTR's: for the
// whole rowset (row 0) and for one row, through every cursor type.
TEST_P(ChangeRules, SetPosAfterExtendedFetchWritesItsStatusArray)
{
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    constexpr SQLUSMALLINT kUntouched = 77;
    const auto all = [](const SQLUSMALLINT* a) { return std::vector<SQLUSMALLINT>(a, a + kRowset); };
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        MakeTable(4);
        ASSERT_NO_FATAL_FAILURE(OpenCursor(k, sql));
        SQLULEN got = 0;
        SQLUSMALLINT rowStatus[kRowset] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &got, rowStatus)) << State(stmt);
        ASSERT_EQ(kRowset, got);
        for (SQLUSMALLINT& s : statuses) s = kUntouched;
        for (SQLUSMALLINT& s : rowStatus) s = kUntouched;
        for (int r = 1; r <= (int)kRowset; ++r) KvtPutText(names, nameInd, r, ("m" + std::to_string(r)).c_str());
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ(std::vector<SQLUSMALLINT>(kRowset, SQL_ROW_UPDATED), all(rowStatus));
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ(SQL_ROW_DELETED, rowStatus[1]);
        EXPECT_EQ(std::vector<SQLUSMALLINT>(kRowset, kUntouched), all(statuses));
        EXPECT_EQ((std::vector<std::string>{"1:m1:10", "3:m3:30", "4:n4:40"}), Contents());
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// Row versions are kept in the KVTRVC of the database the cursor's
// connection stood in when the cursor's statement ran, though the cursors of
// the connection share one version connection and the connection moved on:
// a cursor still tells another's change of its rows, its rows leave with it,
// and its next statement keeps its rows where the connection stands then.
// (Each cursor reads a table of its own database.)
TEST_P(ChangeRules, RowVersionsStayInTheDatabaseTheCursorRanIn)
{
    if (GetParam().engine != ENGINE_MARIADB) GTEST_SKIP() << "a connection moves between MariaDB's databases";
    const std::string d1 = table + "_d1", d2 = table + "_d2";
    for (const std::string& d : {d1, d2}) {
        Exec(DropContainer(d), true);
        Exec(CreateContainer(d));
        Exec("CREATE TABLE " + d + ".KVTRVC (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))");
        Exec("CREATE TABLE " + d + ".t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
        Exec("INSERT INTO " + d + ".t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    }
    SQLHENV env3 = nullptr;
    SQLHDBC dbc3 = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(
        KvtOpenConnection(KvtConnString(GetParam(), "", "") + ";DYN_CURS_SENSITIVITY=HIGH", &env3, &dbc3)));
    const auto moveTo = [&](const std::string& d) {
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc3, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)d.c_str(), SQL_NTS))
            << KvtDiagState(SQL_HANDLE_DBC, dbc3);
    };
    // The version rows; the process's marker row (one per table) is not one.
    const auto versions = [&](const std::string& d) {
        return OtherRows("SELECT COUNT(*) FROM " + d + ".KVTRVC WHERE HCURS <> 'PROCESS_'")[0];
    };
    const auto markers = [&](const std::string& d) {
        return OtherRows("SELECT COUNT(*) FROM " + d + ".KVTRVC WHERE HCURS = 'PROCESS_'")[0];
    };
    SQLUSMALLINT st[2][kRowset] = {};
    SQLINTEGER id[2][kRowset] = {};
    char name[2][kRowset][21] = {};
    SQLLEN ind[2][2][kRowset] = {};
    SQLHSTMT cursors[2] = {};
    // Cursor i reads its own database's table, wherever the connection stands.
    const auto run = [&](int i) {
        SQLFreeStmt(cursors[i], SQL_CLOSE);
        const std::string sql = "SELECT id, name FROM " + (i == 0 ? d1 : d2) + ".t ORDER BY id";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(cursors[i], (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(cursors[i]);
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(cursors[i], SQL_FETCH_NEXT, 0)) << State(cursors[i]);
    };
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc3, &cursors[i]));
        ASSERT_EQ(SQL_SUCCESS,
                  SQLSetStmtAttr(cursors[i], SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursors[i], SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursors[i], SQL_ATTR_ROW_STATUS_PTR, st[i], 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursors[i], 1, SQL_C_SLONG, id[i], 0, ind[i][0]));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursors[i], 2, SQL_C_CHAR, name[i], sizeof name[i][0], ind[i][1]));
        moveTo(i == 0 ? d1 : d2);
        run(i);
    }
    EXPECT_EQ("3", versions(d1));
    EXPECT_EQ("3", versions(d2));
    OtherExec("UPDATE " + d1 + ".t SET name = 'x' WHERE id = 2");
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(cursors[0], SQL_FETCH_FIRST, 0)) << State(cursors[0]);
    EXPECT_EQ((std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_UPDATED, SQL_ROW_SUCCESS}),
              std::vector<SQLUSMALLINT>(st[0], st[0] + kRowset));
    EXPECT_STREQ("x", name[0][1]);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, cursors[0])) << KvtDiagState(SQL_HANDLE_DBC, dbc3);
    EXPECT_EQ("0", versions(d1));
    EXPECT_EQ("3", versions(d2));
    // The second cursor's next statement, run from the first database.
    moveTo(d1);
    run(1);
    EXPECT_EQ("3", versions(d1));
    EXPECT_EQ("0", versions(d2));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, cursors[1])) << KvtDiagState(SQL_HANDLE_DBC, dbc3);
    EXPECT_EQ("0", versions(d1));
    EXPECT_EQ("1", markers(d1));
    EXPECT_EQ("1", markers(d2));
    SQLDisconnect(dbc3);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc3);
    SQLFreeHandle(SQL_HANDLE_ENV, env3);
    for (const std::string& d : {d1, d2}) Exec(DropContainer(d), true);
}

INSTANTIATE_TEST_SUITE_P(Sources, ChangeRules, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
