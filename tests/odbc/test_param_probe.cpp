// Parameter descriptions through unixODBC: SQLDescribeParam finds the
// column each marker stands for on every engine, whatever its JDBC driver's
// own parameter metadata can tell; markers no column describes, and
// statements whose probes cannot run, keep the default description and
// never fail the application's statement.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

const KvtSource kSources[] = {
    {"H2", "tarvexbs", ENGINE_H2},
    {"H2_wide", "tarvexhw", ENGINE_H2},
    {"PG", "tarvexhs", ENGINE_PG},
    {"HSQLDB", "tarvexbs", ENGINE_HSQLDB},
    {"MY", "tarvexbs", ENGINE_MARIADB},
    {"MY_wide", "tarvexbw", ENGINE_MARIADB},
};

struct Described {
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = -1;
    SQLSMALLINT nullable = -1;
};

// What a parameter should be described as: like a column of the table
// (as SQLDescribeCol describes it), or the default description.
enum Expect { kId, kName, kAmount, kBorn, kDefault };

struct ProbeCase {
    const char* name;
    const char* sql;   // %s is the table
    std::vector<Expect> params;
};

const ProbeCase kCases[] = {
    {"InsertWithColumns", "INSERT INTO %s (id, name, amount, born) VALUES (?, ?, ?, ?)", {kId, kName, kAmount, kBorn}},
    {"InsertWithoutColumns", "INSERT INTO %s VALUES (?, 'x', ?, ?)", {kId, kAmount, kBorn}},
    {"UpdateSetWhere", "UPDATE %s SET name = ?, amount = ? WHERE id = ?", {kName, kAmount, kId}},
    {"SelectWhereEquals", "SELECT name FROM %s WHERE id = ?", {kId}},
    {"InList", "SELECT name FROM %s WHERE id IN (?, 3, ?)", {kId, kId}},
    {"Like", "SELECT id FROM %s WHERE name LIKE ?", {kName}},
    {"DeleteBetween", "DELETE FROM %s WHERE amount BETWEEN ? AND ? AND born < ?", {kAmount, kAmount, kBorn}},
    {"MarkersInLiteralsAreNoMarkers", "SELECT id FROM %s WHERE name <> '?' AND born = ?", {kBorn}},
    {"BeyondTheGrammarGetsTheDefault", "SELECT id FROM %s WHERE id = ? ORDER BY 1 + id", {kDefault}},
    {"CommentGetsTheDefault", "SELECT id FROM %s WHERE id = ? -- which id?\n", {kDefault}},
};

class ParamProbe : public KvtStmtTest {
protected:
    void SetUp() override
    {
        Open("probe", "kvq_");
        if (!stmt) return;
        Exec("DROP TABLE " + table, true);
        Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(30), amount DECIMAL(10,2), "
                                       "born DATE)");
    }
    std::string Sql(const char* pattern)
    {
        std::string out = pattern;
        size_t at = out.find("%s");
        if (at != std::string::npos) out.replace(at, 2, table);
        return out;
    }
    Described Describe(SQLUSMALLINT n)
    {
        Described d;
        EXPECT_EQ(SQL_SUCCESS, SQLDescribeParam(stmt, n, &d.type, &d.size, &d.digits, &d.nullable))
            << KvtDiagState(SQL_HANDLE_STMT, stmt);
        return d;
    }
    // The table's columns as a result describes them, once per test.
    Described Column(Expect e)
    {
        if (e == kDefault) return {SQL_VARCHAR, 255, 0, SQL_NULLABLE_UNKNOWN};
        if (columns.empty()) {
            SQLHSTMT h = nullptr;
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h);
            const std::string sql = "SELECT id, name, amount, born FROM " + table;
            EXPECT_EQ(SQL_SUCCESS, SQLPrepare(h, (SQLCHAR*)sql.c_str(), SQL_NTS));
            for (SQLUSMALLINT c = 1; c <= 4; ++c) {
                Described d;
                SQLCHAR name[64];
                SQLSMALLINT nameLen = 0;
                SQLDescribeCol(h, c, name, sizeof name, &nameLen, &d.type, &d.size, &d.digits, &d.nullable);
                columns.push_back(d);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
        return columns[e];
    }
    void Check(const std::string& what, SQLUSMALLINT n, Expect e)
    {
        const Described d = Describe(n);
        const Described want = Column(e);
        SCOPED_TRACE(what + " parameter " + std::to_string(n));
        EXPECT_EQ(want.type, d.type);
        EXPECT_EQ(want.size, d.size);
        EXPECT_EQ(want.digits, d.digits);
        EXPECT_EQ(want.nullable, d.nullable);
    }
    std::vector<Described> columns;
};

TEST_P(ParamProbe, StatementsOfEveryKindAreDescribed)
{
    for (const ProbeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)Sql(c.sql).c_str(), SQL_NTS))
            << KvtDiagState(SQL_HANDLE_STMT, stmt);
        SQLSMALLINT n = -1;
        ASSERT_EQ(SQL_SUCCESS, SQLNumParams(stmt, &n));
        ASSERT_EQ((SQLSMALLINT)c.params.size(), n);
        for (size_t i = 0; i < c.params.size(); ++i) Check(c.name, (SQLUSMALLINT)(i + 1), c.params[i]);
        Described none;
        EXPECT_EQ(SQL_ERROR, SQLDescribeParam(stmt, (SQLUSMALLINT)(n + 1), &none.type, &none.size, &none.digits,
                                              &none.nullable));
        EXPECT_EQ("07009", KvtDiagState(SQL_HANDLE_STMT, stmt));
    }
}

// The statement runs with values bound by the described types, after the
// probes (which prepared statements of their own on the connection).
TEST_P(ParamProbe, DescribedStatementRunsAfterwards)
{
    Exec("INSERT INTO " + table + " (id, name) VALUES (1, 'one')");
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)Sql("UPDATE %s SET name = ? WHERE id = ?").c_str(), SQL_NTS));
    Check("update", 1, kName);
    Check("update", 2, kId);
    char name[] = "uno";
    SQLINTEGER id = 1;
    SQLLEN nts = SQL_NTS, zero = 0;
    Described d = Describe(1);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, d.type, d.size, d.digits, name, 0, &nts);
    d = Describe(2);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, d.type, d.size, d.digits, &id, 0, &zero);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    SQLLEN rows = 0;
    SQLRowCount(stmt, &rows);
    EXPECT_EQ(1, rows);
    // After the execution the description stays what it was.
    Check("after execute", 2, kId);
}

// Markers in the select list have no column: they keep the default, the
// markers after them are still described.
TEST_P(ParamProbe, SelectListMarkersKeepTheDefault)
{
    const std::string sql = Sql("SELECT id, ? FROM %s WHERE born = ? AND id = ?");
    if (!SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
        GTEST_SKIP() << "the database refuses an untyped select-list marker";
    Check("select list", 1, kDefault);
    Check("select list", 2, kBorn);
    Check("select list", 3, kId);
}

TEST_P(ParamProbe, ManyMarkersAreEachDescribed)
{
    for (int n : {255, 256}) {
        std::string sql = "SELECT name FROM " + table + " WHERE id IN (";
        for (int i = 0; i < n; ++i) sql += i ? ", ?" : "?";
        sql += ")";
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        SQLSMALLINT count = 0;
        SQLNumParams(stmt, &count);
        ASSERT_EQ(n, count);
        Check("first", 1, kId);
        Check("last", (SQLUSMALLINT)n, kId);
    }
}

// A procedure call's markers have no column to compare with: they are
// described as the data source declares the routine's parameters, and a
// text of no declared length (PostgreSQL keeps none for a routine's
// varchar; H2 tells no type for a Java function's) keeps the default.
TEST_P(ParamProbe, CallIsDescribedAsDeclared)
{
    std::string proc = "kvq_proc_" + std::string(GetParam().name);
    if (GetParam().engine == ENGINE_PG)
        Exec("CREATE OR REPLACE FUNCTION " + proc + "(a INTEGER, b VARCHAR) RETURNS INTEGER LANGUAGE sql AS "
             "'SELECT a + length(b)'");
    else if (GetParam().engine == ENGINE_HSQLDB)
        Exec("CREATE FUNCTION " + proc + "(a INTEGER, b VARCHAR(20)) RETURNS INTEGER RETURN a + CHAR_LENGTH(b)");
    else if (GetParam().engine == ENGINE_MARIADB)
        // MariaDB's CALL runs procedures only.
        Exec("CREATE OR REPLACE PROCEDURE " + proc + "(a INTEGER, b VARCHAR(20)) SELECT a + CHAR_LENGTH(b)");
    else
        Exec("CREATE ALIAS " + proc + " FOR 'java.lang.Math.max(int, int)'");
    const std::string sql = "{call " + proc + "(?, ?)}";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    SQLSMALLINT n = 0;
    SQLNumParams(stmt, &n);
    EXPECT_EQ(2, n);
    const KvtEngine engine = GetParam().engine;
    const bool declared = engine != ENGINE_H2;
    const Described a = Describe(1), b = Describe(2);
    EXPECT_EQ(declared ? SQL_INTEGER : SQL_VARCHAR, a.type);
    EXPECT_EQ(declared ? 10u : 255u, a.size);
    EXPECT_TRUE(b.type == SQL_VARCHAR || b.type == SQL_WVARCHAR) << b.type;
    EXPECT_EQ(engine == ENGINE_HSQLDB || engine == ENGINE_MARIADB ? 20u : 255u, b.size);
    SQLFreeStmt(stmt, SQL_CLOSE);
    const KvtEngine e = engine;
    Exec((e == ENGINE_H2 ? "DROP ALIAS " : e == ENGINE_MARIADB ? "DROP PROCEDURE " : "DROP FUNCTION ") + proc, true);
}

// A probe the database refuses (a user who may insert into a table but not
// read it) describes nothing: the default stays, SQLDescribeParam succeeds,
// and the statement and its open transaction go on unharmed.
TEST_P(ParamProbe, RefusedProbeKeepsTheDefaultAndTheTransaction)
{
    const bool pg = GetParam().engine == ENGINE_PG, my = GetParam().engine == ENGINE_MARIADB;
    std::string user = "kvq_ins_" + std::string(GetParam().name);
    for (char& ch : user) ch = (char)(pg || my ? tolower(ch) : toupper(ch));
    // A MariaDB account is a user at the host it connects from.
    const std::string account = my ? "'" + user + "'@'127.0.0.1'" : user;
    Exec(pg ? "DROP ROLE IF EXISTS " + user : "DROP USER " + account, true);
    Exec(pg ? "CREATE ROLE " + user + " LOGIN PASSWORD 'pw'"
         : my ? "CREATE USER " + account + " IDENTIFIED BY 'pw'" : "CREATE USER " + user + " PASSWORD 'pw'");
    Exec("GRANT INSERT ON " + table + " TO " + account);
    const std::string cs = KvtConnStringAs(GetParam(), "probe", user, "pw");
    SQLHENV env2 = nullptr;
    SQLHDBC dbc2 = nullptr;
    SQLHSTMT st2 = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(cs, &env2, &dbc2))) << KvtDiagState(SQL_HANDLE_DBC, dbc2);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &st2);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc2, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    const std::string sql = "INSERT INTO " + table + " (id, name) VALUES (?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(st2, (SQLCHAR*)sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, st2);
    Described d;
    EXPECT_EQ(SQL_SUCCESS, SQLDescribeParam(st2, 1, &d.type, &d.size, &d.digits, &d.nullable))
        << KvtDiagState(SQL_HANDLE_STMT, st2);
    // The default, unless the JDBC driver described the probe without running it.
    const Described want = d.type == SQL_VARCHAR ? Column(kDefault) : Column(kId);
    EXPECT_EQ(want.type, d.type);
    EXPECT_EQ(want.size, d.size);
    EXPECT_EQ(want.nullable, d.nullable);
    SQLINTEGER id = 7;
    char name[] = "seven";
    SQLLEN zero = 0, nts = SQL_NTS;
    SQLBindParameter(st2, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &zero);
    SQLBindParameter(st2, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, name, 0, &nts);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(st2))) << KvtDiagState(SQL_HANDLE_STMT, st2);
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc2, SQL_COMMIT)) << KvtDiagState(SQL_HANDLE_DBC, dbc2);
    SQLFreeHandle(SQL_HANDLE_STMT, st2);
    SQLDisconnect(dbc2);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
    SQLFreeHandle(SQL_HANDLE_ENV, env2);
    Exec("SELECT COUNT(*) FROM " + table + " WHERE name = 'seven'");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    SQLINTEGER count = 0;
    SQLGetData(stmt, 1, SQL_C_SLONG, &count, 0, nullptr);
    EXPECT_EQ(1, count) << "the row inserted in the probed transaction was committed";
    SQLFreeStmt(stmt, SQL_CLOSE);
    Exec("DROP TABLE " + table, true);
    Exec(pg ? "DROP ROLE " + user : "DROP USER " + account, true);
}

INSTANTIATE_TEST_SUITE_P(Sources, ParamProbe, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
