// Changing data through cursors, through unixODBC on H2 and PostgreSQL,
// narrow and wide: a row-version table that went missing is reported when the
// cursor's statement is freed, and the statement stays valid to read why.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

constexpr SQLULEN kRowset = 3;

std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

// Every diagnostic record of a handle: "STATE message".
std::vector<std::string> Diags(SQLSMALLINT type, SQLHANDLE h)
{
    std::vector<std::string> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {}, msg[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
        out.push_back(std::string((char*)state) + " " + (char*)msg);
    }
    return out;
}

class CursorLeftovers : public KvtStmtTest {
protected:
    void SetUp() override { Open("leftovers", "kvt_lo_"); }
    bool Pg() const { return GetParam().engine == ENGINE_PG; }
    // Table of n rows: id 1..n, name "n<id>", price id * 10 (qualified names are the caller's).
    void MakeTable(int n, const std::string& name = "")
    {
        const std::string t = name.empty() ? table : name;
        Exec("DROP TABLE IF EXISTS " + t, true);
        Exec("CREATE TABLE " + t + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), price INTEGER)");
        for (int i = 1; i <= n; ++i)
            Exec("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "', " +
                 std::to_string(i * 10) + ")");
    }
};

// A highly sensitive dynamic cursor keeps row versions in KVTRVC. When the
// table is gone by the time the statement is freed, the free answers
// SQL_ERROR with the data source's own error first and IM926 last; the
// statement stays valid (its diagnostics are readable, it still runs
// statements), and freeing it again frees it.
TEST_P(CursorLeftovers, AMissingRowVersionTableIsReportedWhenTheStatementIsFreed)
{
    // On PostgreSQL the version table lives in a schema of the test's own, so
    // that dropping it leaves other tests' KVTRVC alone.
    const std::string schema = table + "_s";
    std::string pgOptions;
    if (Pg()) {
        Exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE", true);
        Exec("CREATE SCHEMA " + schema);
        pgOptions = "?currentSchema=" + schema;
    }
    SQLHENV env3 = nullptr;
    SQLHDBC dbc3 = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(KvtConnString(GetParam(), "leftovers", pgOptions) +
                                                    ";DYN_CURS_SENSITIVITY=HIGH",
                                                &env3, &dbc3)));
    const auto run = [&](SQLHSTMT s, const std::string& sql) {
        SQLFreeStmt(s, SQL_CLOSE);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << State(s);
    };
    SQLHSTMT work = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc3, &work));
    run(work, "DROP TABLE IF EXISTS KVTRVC");
    run(work, "CREATE TABLE KVTRVC (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))");
    run(work, "DROP TABLE IF EXISTS " + table);
    run(work, "CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
    for (int i = 1; i <= 4; ++i)
        run(work, "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");

    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc3, &s));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) << State(s);
    run(work, "DROP TABLE KVTRVC");

    // Closing the cursor keeps its versions: nothing to report yet.
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_CLOSE)) << State(s);
    // unixODBC hands the diagnostics of a failed SQLFreeHandle on with the
    // connection's, those of SQLFreeStmt SQL_DROP with the statement's.
    ASSERT_EQ(SQL_ERROR, SQLFreeHandle(SQL_HANDLE_STMT, s));
    std::vector<std::string> diags = Diags(SQL_HANDLE_DBC, dbc3);
    ASSERT_GE(diags.size(), 2u);
    std::string first = diags.front();
    for (char& ch : first) ch = (char)toupper((unsigned char)ch);
    EXPECT_NE(std::string::npos, first.find("KVTRVC")) << "the data source's own error comes first: " << diags.front();
    EXPECT_EQ("IM926", diags.back().substr(0, 5)) << diags.back();
    // Still a statement: it runs a query (as another cursor type: 01S02).
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    const std::string count = "SELECT COUNT(*) FROM " + table;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)count.c_str(), SQL_NTS))) << State(s);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_SLONG, &n, 0, &ind));
    EXPECT_EQ(4, n);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, s)) << State(s);

    // SQLFreeStmt SQL_DROP answers the same; a statement left to the
    // disconnect goes with it.
    for (bool dropTwice : {true, false}) {
        SCOPED_TRACE(dropTwice);
        run(work, "CREATE TABLE KVTRVC (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))");
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc3, &s));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) << State(s);
        run(work, "DROP TABLE KVTRVC");
        ASSERT_EQ(SQL_ERROR, SQLFreeStmt(s, SQL_DROP));
        EXPECT_EQ("IM926", Diags(SQL_HANDLE_STMT, s).back().substr(0, 5));
        if (dropTwice) {
            EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_DROP));
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, work);
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc3));
    SQLFreeHandle(SQL_HANDLE_DBC, dbc3);
    SQLFreeHandle(SQL_HANDLE_ENV, env3);
    if (Pg()) Exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE", true);
}

INSTANTIATE_TEST_SUITE_P(Sources, CursorLeftovers, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
