// A test fixture per data source: an ODBC 3 connection, one statement and a
// table name of the test's own (tests run in parallel processes against one
// PostgreSQL database), dropped again at the end; and on demand a second
// connection to the same database, which changes rows underneath cursors.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "odbc_harness.h"

class KvtStmtTest : public ::testing::TestWithParam<KvtSource> {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
    // h2Db names the in-memory H2 database, pgOptions is appended to the
    // PostgreSQL URL; prefix starts the table name.
    void Open(const std::string& h2Db, const std::string& prefix, const std::string& pgOptions = "")
    {
        if (!KvtSourceAvailable(GetParam())) GTEST_SKIP() << "no PostgreSQL instance";
        connString = KvtConnString(GetParam(), h2Db, pgOptions);
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString, &env, &dbc)))
            << KvtDiagState(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        table = prefix + test.substr(0, test.find('/')).substr(0, 24) + "_" + GetParam().name;
    }
    void TearDown() override
    {
        if (other) {
            SQLDisconnect(other);
            SQLFreeHandle(SQL_HANDLE_DBC, other);
            SQLFreeHandle(SQL_HANDLE_ENV, otherEnv);
        }
        if (stmt) {
            SQLFreeStmt(stmt, SQL_CLOSE);
            Exec("DROP TABLE IF EXISTS " + table, true);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Runs sql on the statement (closing its cursor first); a failure fails the test unless quiet.
    SQLRETURN Exec(const std::string& sql, bool quiet = false)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!quiet && !SQL_SUCCEEDED(rc)) {
            std::string msg;
            ADD_FAILURE() << sql << ": " << KvtDiagState(SQL_HANDLE_STMT, stmt, &msg) << " " << msg;
        }
        return rc;
    }
    // Runs sql on the second connection, opened at the first call; a failure fails the test.
    void OtherExec(const std::string& sql)
    {
        if (!other) {
            ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString, &otherEnv, &other)));
        }
        SQLHSTMT s = nullptr;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, other, &s));
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        std::string msg;
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << KvtDiagState(SQL_HANDLE_STMT, s, &msg) << " " << msg;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    // One rowset row of an (id, name) result bound row-wise.
    struct IdNameRec {
        SQLINTEGER id;
        SQLLEN idInd;
        char name[21];
        SQLLEN nameInd;
    };
    // Runs sql on the statement (closed and unbound first) with columns 1 and 2 bound row-wise to recs.
    void ExecRowWise(const std::string& sql, IdNameRec* recs)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(IdNameRec), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &recs[0].id, 0, &recs[0].idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, recs[0].name, sizeof recs[0].name, &recs[0].nameInd));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))
            << KvtDiagState(SQL_HANDLE_STMT, stmt);
    }
    // New names for n records: "rec<id>", the last one NULL.
    static void NameRecords(IdNameRec* recs, int n)
    {
        for (int i = 0; i < n; ++i) {
            snprintf(recs[i].name, sizeof recs[i].name, "rec%d", (int)recs[i].id);
            recs[i].nameInd = i == n - 1 ? SQL_NULL_DATA : SQL_NTS;
        }
    }
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    std::string table;
    std::string connString;
    SQLHENV otherEnv = nullptr;
    SQLHDBC other = nullptr;
};
