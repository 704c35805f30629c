// Derby through its network client, against the Derby network server the
// test script starts on loopback, narrow and wide, through unixODBC:
// connect as a user, execute and describe, catalog calls, static scrolling,
// changes through keyset-driven, dynamic and keyed static cursors, and a
// server that stops in the middle of a read. Skipped when no Derby server
// was started (KVT_DERBY_PORT unset).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

struct DerbyLib {
    const char* name;
    const char* lib;
};
const DerbyLib kDerbyLibs[] = {{"Narrow", "tarvexbs"}, {"Wide", "tarvexhw"}};

constexpr SQLULEN kRowset = 3;

class DerbySource : public ::testing::TestWithParam<DerbyLib> {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
    void SetUp() override
    {
        connString = KvtDerbyConnString(GetParam().lib, "kvt");
        if (connString.empty()) GTEST_SKIP() << "no Derby server";
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString, &env, &dbc))) << KvtDiagState(SQL_HANDLE_DBC, dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString, &env2, &dbc2))) << KvtDiagState(SQL_HANDLE_DBC, dbc2);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        table = "KVT_DY_" + test.substr(0, test.find('/')).substr(0, 20) + "_" + GetParam().name;
        for (char& ch : table) ch = (char)toupper((unsigned char)ch);
    }
    void TearDown() override
    {
        if (stmt) {
            SQLFreeStmt(stmt, SQL_CLOSE);
            Exec("DROP TABLE " + table, true);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
        for (auto [e, d] : {std::pair{env, dbc}, std::pair{env2, dbc2}}) {
            if (d) {
                SQLDisconnect(d);
                SQLFreeHandle(SQL_HANDLE_DBC, d);
            }
            if (e) SQLFreeHandle(SQL_HANDLE_ENV, e);
        }
    }
    SQLRETURN Exec(const std::string& sql, bool quiet = false)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!quiet && !SQL_SUCCEEDED(rc)) {
            std::string msg;
            ADD_FAILURE() << sql << ": " << State(stmt, &msg) << " " << msg;
        }
        return rc;
    }
    // The test's table afresh: id 1..n (the primary key), name "n<id>".
    void MakeTable(int n)
    {
        Exec("DROP TABLE " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
        for (int i = 1; i <= n; ++i)
            Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // The table as the second connection reads it: "id:name" per row, by id.
    std::vector<std::string> Contents()
    {
        std::vector<std::string> out;
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &s));
        const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
        SQLINTEGER id = 0;
        char name[32] = {};
        SQLLEN ind = 0, nameInd = 0;
        SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &ind);
        SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &nameInd);
        while (SQLFetch(s) == SQL_SUCCESS)
            out.push_back(std::to_string(id) + ":" + (nameInd == SQL_NULL_DATA ? "NULL" : name));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }
    // Opens sql on a cursor of the type and concurrency, kRowset rows a fetch,
    // id and name bound column-wise.
    void OpenCursor(SQLULEN type, SQLULEN concurrency, const std::string& sql)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << sql << ": " << State(stmt);
        SQLULEN got = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &got, 0, nullptr));
        ASSERT_EQ(type, got) << "the cursor type was kept";
    }

    std::string connString, table;
    SQLHENV env = nullptr, env2 = nullptr;
    SQLHDBC dbc = nullptr, dbc2 = nullptr;
    SQLHSTMT stmt = nullptr;
    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {};
    char names[kRowset][21] = {};
    SQLLEN nameInd[kRowset] = {};
    SQLUSMALLINT statuses[kRowset] = {};
};

// A statement runs and its result is described and read; the user the
// connection named is the one the data source reports.
TEST_P(DerbySource, ConnectsAsTheUserExecutesAndDescribes)
{
    char user[64] = {};
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_USER_NAME, user, sizeof user, &len));
    EXPECT_STRCASEEQ("app", user);
    MakeTable(3);
    ASSERT_EQ(SQL_SUCCESS, Exec("SELECT id, name FROM " + table + " WHERE id > 1 ORDER BY id"));
    SQLSMALLINT cols = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
    ASSERT_EQ(2, cols);
    char colName[64] = {};
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 2, (SQLCHAR*)colName, sizeof colName, &nameLen, &type, &size, &digits,
                                          &nullable));
    EXPECT_STRCASEEQ("name", colName);
    EXPECT_TRUE(type == SQL_VARCHAR || type == SQL_WVARCHAR) << type;
    EXPECT_EQ(20u, size);
    EXPECT_EQ(SQL_NULLABLE, nullable);
    std::vector<std::string> rows;
    SQLINTEGER id = 0;
    char name[21] = {};
    SQLLEN ind = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &ind));
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind));
        rows.push_back(std::to_string(id) + ":" + name);
    }
    EXPECT_EQ((std::vector<std::string>{"2:n2", "3:n3"}), rows);
}

// SQLTables, SQLColumns and SQLPrimaryKeys find the table, its columns and
// its key in the user's schema.
TEST_P(DerbySource, CatalogCallsFindTheTable)
{
    MakeTable(1);
    const auto firstCells = [&](SQLUSMALLINT col) {
        std::vector<std::string> out;
        char cell[256] = {};
        SQLLEN ind = 0;
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            SQLGetData(stmt, col, SQL_C_CHAR, cell, sizeof cell, &ind);
            out.push_back(ind == SQL_NULL_DATA ? "NULL" : cell);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    };
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, nullptr, 0, (SQLCHAR*)"APP", SQL_NTS, (SQLCHAR*)table.c_str(), SQL_NTS,
                                     nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{table}, firstCells(3));
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(stmt, nullptr, 0, (SQLCHAR*)"APP", SQL_NTS, (SQLCHAR*)table.c_str(), SQL_NTS,
                                      nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{"ID", "NAME"}), firstCells(4));
    ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(stmt, nullptr, 0, (SQLCHAR*)"APP", SQL_NTS, (SQLCHAR*)table.c_str(),
                                          SQL_NTS));
    EXPECT_EQ(std::vector<std::string>{"ID"}, firstCells(4));
}

// A read-only static cursor scrolls to the end, back and to a given row.
TEST_P(DerbySource, StaticCursorScrolls)
{
    MakeTable(7);
    ASSERT_NO_FATAL_FAILURE(
        OpenCursor(SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, "SELECT id, name FROM " + table + " ORDER BY id"));
    const auto first = [&] { return ids[0]; };
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_LAST, 0)) << State(stmt);
    EXPECT_EQ(5, first());
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0)) << State(stmt);
    EXPECT_EQ(2, first());
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 4)) << State(stmt);
    EXPECT_EQ(4, first());
    EXPECT_STREQ("n6", names[2]);
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)) << State(stmt);
    EXPECT_EQ(1, first());
    SQLLEN count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
    EXPECT_EQ(7, count);
}

// Update, delete and add through keyset-driven, dynamic and keyed static
// cursors, and a bulk add where the cursor serves it, each seen from the
// second connection. The columns the changes write are the table's, whatever
// the JDBC driver says of its own read-only result.
TEST_P(DerbySource, ChangesGoThroughKeyedCursors)
{
    struct Kind {
        const char* name;
        SQLULEN type;
        SQLULEN concurrency;
        bool bulk;
    };
    const Kind kinds[] = {
        {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, true},
        {"dynamic", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, false},
        {"keyed static", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, true},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        MakeTable(4);
        ASSERT_NO_FATAL_FAILURE(OpenCursor(k.type, k.concurrency, "SELECT id, name FROM " + table + " ORDER BY id"));
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
        KvtPutText(names, nameInd, 1, "upd");
        std::string msg;
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt, &msg) << " " << msg;
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        ids[0] = 50;
        idInd[0] = 0;
        KvtPutText(names, nameInd, 1, "added");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE)) << State(stmt, &msg) << " " << msg;
        EXPECT_EQ((std::vector<std::string>{"1:upd", "3:n3", "4:n4", "50:added"}), Contents());
        if (!k.bulk) continue;
        for (int r = 0; r < (int)kRowset; ++r) {
            ids[r] = 60 + r;
            idInd[r] = 0;
            KvtPutText(names, nameInd, r + 1, "bulk");
        }
        EXPECT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_ADD)) << State(stmt, &msg) << " " << msg;
        EXPECT_EQ("62:bulk", Contents().back());
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// A column the table does not let be written (an identity column generated
// always) fails the change with the data source's error naming it; the row
// stays as it was.
TEST_P(DerbySource, AColumnThatCannotBeWrittenFailsTheChangeNamingIt)
{
    Exec("DROP TABLE " + table, true);
    Exec("CREATE TABLE " + table + " (id INTEGER GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name VARCHAR(20))");
    Exec("INSERT INTO " + table + " (name) VALUES ('a'), ('b')");
    ASSERT_NO_FATAL_FAILURE(
        OpenCursor(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "SELECT id, name FROM " + table + " ORDER BY id"));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
    ids[0] = 7;
    KvtPutText(names, nameInd, 1, "mine");
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    std::string msg;
    State(stmt, &msg);
    EXPECT_NE(std::string::npos, msg.find("'ID'")) << msg;
    EXPECT_EQ((std::vector<std::string>{"1:a", "2:b"}), Contents());
}

// The Derby server of its own stops in the middle of a read: the fetch fails
// with a communication failure, and the calls after it fail cleanly (no
// hang, no crash), freeing the statement and the connection included.
TEST_P(DerbySource, AServerStoppedDuringAFetchFailsTheFetch)
{
    const std::string script = std::string(KVT_SOURCE_DIR) + "/scripts/derby.sh";
    FILE* p = popen(("bash '" + script + "' start").c_str(), "r");
    ASSERT_TRUE(p);
    char line[512] = {};
    const bool read = fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(read) << "no Derby server started";
    const std::string out = line;
    const size_t dirAt = out.find("KVT_DERBY_DIR='"), portAt = out.find("KVT_DERBY_PORT=");
    ASSERT_NE(std::string::npos, dirAt);
    ASSERT_NE(std::string::npos, portAt);
    const std::string dir = out.substr(dirAt + 15, out.find('\'', dirAt + 15) - dirAt - 15);
    const int port = atoi(out.c_str() + portAt + 15);
    const auto stop = [&] { std::system(("bash '" + script + "' stop '" + dir + "'").c_str()); };

    SQLHENV e = nullptr;
    SQLHDBC d = nullptr;
    SQLHSTMT s = nullptr;
    const std::string cs = KvtDerbyConnString(GetParam().lib, "gone", port);
    if (!SQL_SUCCEEDED(KvtOpenConnection(cs, &e, &d))) {
        stop();
        FAIL() << KvtDiagState(SQL_HANDLE_DBC, d);
    }
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, d, &s));
    // Rows enough that the client holds only some of them when the server goes.
    const char* sql = "SELECT a.tablename, b.tablename FROM sys.systables a, sys.systables b, sys.systables c";
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS);
    EXPECT_EQ(SQL_SUCCESS, rc) << State(s);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(s);
    EXPECT_EQ(SQL_SUCCESS, rc) << State(s);
    stop();
    for (int i = 0; i < 1000000 && rc == SQL_SUCCESS; ++i) rc = SQLFetch(s);
    EXPECT_EQ(SQL_ERROR, rc) << "the read cannot go on";
    std::string msg;
    const std::string state = State(s, &msg);
    EXPECT_EQ("08", state.substr(0, 2)) << state << " " << msg;
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_CLOSE));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(s, (SQLCHAR*)"VALUES 1", SQL_NTS)) << "the connection is gone";
    EXPECT_EQ("08", State(s).substr(0, 2)) << State(s);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, s));
    SQLDisconnect(d);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, d));
    SQLFreeHandle(SQL_HANDLE_ENV, e);
}

INSTANTIATE_TEST_SUITE_P(Derby, DerbySource, ::testing::ValuesIn(kDerbyLibs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
