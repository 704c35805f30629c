// A test fixture per data source: an ODBC 3 connection, one statement and a
// table name of the test's own (tests run in parallel processes against one
// database of each server), dropped again at the end; and on demand a second
// connection to the same database, which changes rows underneath cursors.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "odbc_harness.h"

// Writes text into 1-based row `row` of a text column bound column-wise
// (cells and indicators); NULL text sets the NULL indicator.
template <size_t N, size_t W>
void KvtPutText(char (&cells)[N][W], SQLLEN (&ind)[N], int row, const char* text)
{
    if (!text) {
        ind[row - 1] = SQL_NULL_DATA;
        return;
    }
    snprintf(cells[row - 1], W, "%s", text);
    ind[row - 1] = SQL_NTS;
}

// SQLSetPos(row, SQL_UPDATE) with one bound value marked for data at
// execution, which arrives in two pieces: "put" and " in pieces". Answers
// the final SQLParamData, which is the update's own answer.
inline SQLRETURN KvtUpdateInPieces(SQLHSTMT s, SQLSETPOSIROW row)
{
    const SQLRETURN rc = SQLSetPos(s, row, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    EXPECT_EQ(SQL_NEED_DATA, rc) << KvtDiagState(SQL_HANDLE_STMT, s);
    if (rc != SQL_NEED_DATA) return rc;
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQL_NEED_DATA, SQLParamData(s, &token));
    EXPECT_EQ(SQL_SUCCESS, SQLPutData(s, (SQLPOINTER) "put", 3));
    EXPECT_EQ(SQL_SUCCESS, SQLPutData(s, (SQLPOINTER) " in pieces", SQL_NTS));
    return SQLParamData(s, &token);
}

// An ODBC 3 connection and one statement of a test parameterised by Param,
// opened on a full connection string, and the test's table, dropped again
// at the end.
template <typename Param>
class KvtConnTest : public ::testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
    void OpenString(const std::string& cs)
    {
        connString = cs;
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString, &env, &dbc)))
            << KvtDiagState(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }
    void TearDown() override
    {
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
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    std::string table;
    std::string connString;
};

class KvtStmtTest : public KvtConnTest<KvtSource> {
protected:
    // h2Db names the in-memory H2 database, pgOptions is appended to the
    // PostgreSQL URL; prefix starts the table name.
    void Open(const std::string& h2Db, const std::string& prefix, const std::string& pgOptions = "")
    {
        if (const std::string why = KvtSkipReason(GetParam()); !why.empty()) GTEST_SKIP() << why;
        OpenString(KvtConnString(GetParam(), h2Db, pgOptions));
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
        KvtConnTest::TearDown();
    }
    // The test's table afresh with n rows: id 1..n (the primary key), name
    // "n<id>" (NULL for id 3), price id * 10.
    void MakePriceTable(int n)
    {
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), price INTEGER)");
        Exec("INSERT INTO " + table + " SELECT i, CASE WHEN i = 3 THEN NULL ELSE CONCAT('n', i) END, i * 10 FROM " +
             KvtSeries(GetParam().engine, 1, n));
    }
    // Statements that create and drop a container of tables of the test's
    // own: a schema, or a database (a catalog) where the engine has no schemas.
    std::string CreateContainer(const std::string& name) const
    {
        return (GetParam().engine == ENGINE_MARIADB ? "CREATE DATABASE " : "CREATE SCHEMA ") + name;
    }
    std::string DropContainer(const std::string& name) const
    {
        return GetParam().engine == ENGINE_MARIADB ? "DROP DATABASE IF EXISTS " + name
                                                   : "DROP SCHEMA IF EXISTS " + name + " CASCADE";
    }
    // The statement that makes a connection wait for a row lock a short while only.
    std::string ShortLockWait() const
    {
        const KvtEngine e = GetParam().engine;
        return e == ENGINE_PG ? "SET lock_timeout = 300"
             : e == ENGINE_MARIADB ? "SET innodb_lock_wait_timeout = 1" : "SET LOCK_TIMEOUT 300";
    }
    // Runs sql on the second connection, opened at the first call; a failure fails the test.
    void OtherExec(const std::string& sql)
    {
        std::string msg;
        SQLRETURN rc = OtherTry(sql, &msg);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << msg;
    }
    // Runs sql on the second connection and answers how it went; msg (when
    // given) gets the first diagnostic's state and text.
    SQLRETURN OtherTry(const std::string& sql, std::string* msg = nullptr)
    {
        SQLHSTMT s = OtherStmt();
        if (!s) return SQL_ERROR;
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (msg && !SQL_SUCCEEDED(rc)) {
            std::string text;
            const std::string state = KvtDiagState(SQL_HANDLE_STMT, s, &text);
            *msg = state + " " + text;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return rc;
    }
    // The rows of sql as the second connection reads them: "v1:v2:..." per
    // row, NULL as "NULL".
    std::vector<std::string> OtherRows(const std::string& sql)
    {
        std::vector<std::string> out;
        SQLHSTMT s = OtherStmt();
        if (!s) return out;
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))
            << sql << ": " << KvtDiagState(SQL_HANDLE_STMT, s);
        SQLSMALLINT cols = 0;
        SQLNumResultCols(s, &cols);
        while (SQLFetch(s) == SQL_SUCCESS) {
            std::string row;
            for (SQLSMALLINT c = 1; c <= cols; ++c) {
                char buf[1024] = {};
                SQLLEN ind = 0;
                SQLGetData(s, c, SQL_C_CHAR, buf, sizeof buf, &ind);
                row += (c > 1 ? ":" : "") + (ind == SQL_NULL_DATA ? std::string("NULL") : std::string(buf));
            }
            out.push_back(row);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }
    // A new statement on the second connection (opened at the first call), or NULL.
    SQLHSTMT OtherStmt()
    {
        if (!other && !SQL_SUCCEEDED(KvtOpenConnection(connString, &otherEnv, &other))) {
            ADD_FAILURE() << "no second connection";
            return nullptr;
        }
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, other, &s));
        return s;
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
    SQLHENV otherEnv = nullptr;
    SQLHDBC other = nullptr;
};
