// Catalog functions and SQLGetTypeInfo through unixODBC on H2, PostgreSQL and
// HSQLDB, narrow and wide: the result shapes, one table of expected rows per
// function over a fixture schema (primary keys, a two-column foreign key, a
// unique index, a view, a procedure, a grant), the type-information answers
// of column attributes, the catalog connection options and bad arguments.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "odbc_harness.h"

namespace {

// One data source that the tests are parameterised by. It holds the gtest display name, a library
// string passed with the engine to the harness's skip check and connection string, and the engine
// kind that chooses engine-specific SQL and expectations. It also says whether the source is a
// wide build, whose text columns describe as SQL_WVARCHAR.
struct Source {
    const char* name;
    const char* lib;
    KvtEngine engine;
    bool wide;
    const char* tag;   // ends the fixture's object names
};
// Each of these seven sources is instantiated over every TEST_P below. The H2 and HSQLDB entries
// carry the same library string, but every tag differs, so objects of different sources never
// share a name.
const Source kSources[] = {
    {"H2", "tarvexbs", ENGINE_H2, false, "h2"},     {"H2_wide", "tarvexhw", ENGINE_H2, true, "h2w"},
    {"PG", "tarvexhs", ENGINE_PG, false, "pg"},     {"PG_wide", "tarvexbw", ENGINE_PG, true, "pgw"},
    {"HSQLDB", "tarvexbs", ENGINE_HSQLDB, false, "hs"},
    {"MY", "tarvexbs", ENGINE_MARIADB, false, "my"},  {"MY_wide", "tarvexbw", ENGINE_MARIADB, true, "myw"},
};

using Row = std::vector<std::string>;
// Rows() puts this marker in place of an SQL NULL, so a NULL differs from an empty string in
// comparisons. A real value spelled "<null>" would compare equal to it.
constexpr const char* kNull = "<null>";

// Returns the SQLSTATE of the statement's last diagnostic, a blank and then its message text.
// Callers take the first five characters when they compare a state such as HY009.
std::string State(SQLHSTMT h)
{
    std::string msg;
    std::string st = KvtDiagState(SQL_HANDLE_STMT, h, &msg);
    return st + " " + msg;
}

// Each test gets a fresh environment, connection and statement (SetUp, then Connect, then Fixture)
// and releases them in TearDown. The helpers below all work on the one stmt member, so a helper
// that reads a result also closes it before the next call.
class Catalog : public ::testing::TestWithParam<Source> {
protected:
    // Runs once before the first test of the suite, so the ODBC configuration is written before
    // any connection string names a source.
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
    void SetUp() override
    {
        const Source& s = GetParam();
        // A non-empty reason skips the test before anything is allocated. That leaves stmt null,
        // so TearDown drops nothing.
        if (const std::string why = KvtSkipReason({s.name, s.lib, s.engine}); !why.empty()) GTEST_SKIP() << why;
        Connect(SQL_OV_ODBC3, "");
        Fixture();
    }
    void TearDown() override
    {
        // stmt is null when the test was skipped or setup stopped before allocating it, and then
        // there is no statement to drop objects with.
        if (stmt) TearDownObjects();
        Disconnect();
    }
    // Frees the statement, then the connection, then the environment, since each handle belongs to
    // the next. Nulling all three makes a second call a no-op and lets Connect allocate afresh, as
    // the ODBC 2 and options tests do.
    void Disconnect()
    {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
        stmt = dbc = env = nullptr;
    }
    // The version is set on the environment before the connection handle is allocated, because
    // ODBC needs the version first. options are appended to the harness's connection string as
    // written, so callers start them with ';'. The last step records SQL_IDENTIFIER_CASE in icase,
    // which every later Id() call folds by.
    void Connect(SQLINTEGER version, const std::string& options)
    {
        const Source& s = GetParam();
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        // The version travels in the pointer argument itself, hence the integer-to-pointer cast.
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)version, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        std::string cs = KvtConnString({s.name, s.lib, s.engine}, "catalog") + options;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << KvtDiagState(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        // Read once per connection, so a reconnect refreshes what Id() uses.
        ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_IDENTIFIER_CASE, &icase, sizeof icase, nullptr));
    }
    // Names of the fixture's objects in the case the engine stores them in:
    // %p parent, %c child, %v view, %a A_B, %x AXB, %y a child of AXB, %r and %q procedures, %u unique index.
    // Tests of one source run side by side on one database: each test's
    // objects carry the source's tag and a short mark of the test's name.
    std::string Tag() const
    {
        const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Hashes the test's name byte by byte: xor with the byte, then multiply, wrapping at 32
        // bits. The same test always yields the same mark, and different tests almost always yield
        // different ones.
        unsigned h = 2166136261u;
        for (const char* c = test; *c; ++c) h = (h ^ (unsigned char)*c) * 16777619u;
        char mark[8];
        // Only the low 16 bits are kept and printed as exactly four lowercase hex digits. %04x
        // pads, and the value is below 0x10000, so with the terminator it fits mark[8]. The tag
        // then reads like "pg_" followed by those four digits.
        snprintf(mark, sizeof mark, "%04x", h & 0xFFFFu);
        return std::string(GetParam().tag) + "_" + mark;
    }
    // Expands each two-character code from the comment above Tag into a name ending in Tag(). Any
    // other character after '%' is kept with its '%', and a '%' as the last character is copied
    // unchanged. For example, with a tag of pg_0f3c, "DROP TABLE %p" becomes "DROP TABLE
    // kc_par_pg_0f3c", while "%zz" stays "%zz".
    std::string Names(const std::string& text) const
    {
        const std::string t = Tag();
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%' || i + 1 == text.size()) {
                out += text[i];
                continue;
            }
            // i advances past the code letter here, so the loop's ++i moves to the character after
            // it.
            const char k = text[++i];
            out += k == 'p' ? "kc_par_" + t : k == 'c' ? "kc_chi_" + t : k == 'v' ? "kc_vw_" + t
                 : k == 'a' ? "kc_a_b_" + t : k == 'x' ? "kc_axb_" + t : k == 'y' ? "kc_xch_" + t : k == 'r' ? "kc_pr_" + t : k == 'q' ? "kc_pq_" + t
                 : k == 'u' ? "kc_ux_" + t : std::string("%") + k;
        }
        return out;
    }
    // A name as the catalog stores it: folded as the data source says it folds.
    std::string Id(const std::string& text) const
    {
        // Folding applies to the whole expanded text, literal parts included. With SQL_IC_MIXED or
        // SQL_IC_SENSITIVE the text comes back as written. On an engine that stores upper case,
        // "%a" with tag h2_0f3c becomes "KC_A_B_H2_0F3C".
        std::string s = Names(text);
        if (icase == SQL_IC_UPPER) std::transform(s.begin(), s.end(), s.begin(), ::toupper);
        if (icase == SQL_IC_LOWER) std::transform(s.begin(), s.end(), s.begin(), ::tolower);
        return s;
    }
    // Runs one statement directly on stmt and returns the driver's code. quiet suppresses the test
    // failure, which the drops of objects that may not exist rely on.
    SQLRETURN Exec(const std::string& sql, bool quiet = false)
    {
        // Closes any result left open on stmt first, since executing on a statement with an open
        // cursor fails with an invalid cursor state.
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!quiet && !SQL_SUCCEEDED(rc)) ADD_FAILURE() << sql << ": " << State(stmt);
        return rc;
    }
    // Builds the test's objects on the single statement. A failed step is reported by Exec but
    // does not stop the steps after it.
    void Fixture()
    {
        // Drops anything left under these names by an earlier run of the same test, so the CREATEs
        // start from nothing.
        TearDownObjects();
        Exec(Names("CREATE TABLE %p (a INT NOT NULL, b INT NOT NULL, name VARCHAR(30), amount NUMERIC(10,2), "
                   "ts TIMESTAMP, flag BOOLEAN, PRIMARY KEY (a, b))"));
        // SQLStatistics later expects this index with NON_UNIQUE 0 on column name.
        Exec(Names("CREATE UNIQUE INDEX %u ON %p (name)"));
        // The child's two-column foreign key needs the parent's composite key (a, b) to exist,
        // which fixes the order of the first two CREATEs. pa and pb pair with a and b as KEY_SEQ 1
        // and 2.
        Exec(Names("CREATE TABLE %c (id INT PRIMARY KEY, pa INT, pb INT, FOREIGN KEY (pa, pb) REFERENCES %p (a, b))"));
        Exec(Names("CREATE VIEW %v AS SELECT a, name FROM %p"));
        // A_B and AXB differ only where A_B has '_'. A search pattern built from A_B therefore
        // also matches AXB, while an exact name does not, and several tests rely on that pair.
        Exec(Names("CREATE TABLE %a (k INT PRIMARY KEY)"));
        Exec(Names("CREATE TABLE %x (k2 INT PRIMARY KEY)"));
        // The grant gives SQLTablePrivileges a SELECT row to find for the parent.
        Exec(Names("GRANT SELECT ON %p TO PUBLIC"));
        CreateProcedure("%r");
        // Leaves no open result on stmt for the test body.
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // The procedure name (%r or %q) with parameters IN i, OUT o, INOUT io.
    void CreateProcedure(const char* name)
    {
        // n is compared with Names("%r") in the H2 branch, which is how that branch tells the two
        // procedure names apart.
        const std::string n = Names(name);
        // HSQLDB and MariaDB share this list; the PostgreSQL text repeats it with VARCHAR unsized.
        const std::string params = " (IN i INTEGER, OUT o INTEGER, INOUT io VARCHAR(20)) ";
        switch (GetParam().engine) {
        case ENGINE_PG:
            Exec("CREATE PROCEDURE " + n + " (IN i INTEGER, OUT o INTEGER, INOUT io VARCHAR) LANGUAGE plpgsql AS "
                 "$$ BEGIN o := i; io := io || 'x'; END $$");
            break;
        case ENGINE_HSQLDB: Exec("CREATE PROCEDURE " + n + params + "BEGIN ATOMIC SET o = i; SET io = io || 'x'; END"); break;
        case ENGINE_MARIADB: Exec("CREATE PROCEDURE " + n + params + "BEGIN SET o = i; SET io = CONCAT(io, 'x'); END"); break;
        default:
            // H2 routines have IN parameters and a return value only.
            Exec("CREATE ALIAS " + n + " FOR 'java.lang.Math." + (n == Names("%r") ? "max" : "min") + "(int,int)'");
        }
    }
    // Drops every fixture object, including the %y and %q ones that only some tests create. Each
    // drop is quiet, so absent objects raise no failure. The view goes before its table, and each
    // child table goes before the table its foreign key references (%c before %p, %y before %x).
    void TearDownObjects()
    {
        for (const char* drop :
             {"DROP VIEW %v", "DROP TABLE %c", "DROP TABLE %p", "DROP TABLE %y", "DROP TABLE %a", "DROP TABLE %x"})
            Exec(Names(drop), true);
        // H2 routines are aliases, so they need DROP ALIAS rather than DROP PROCEDURE.
        Exec(Names(GetParam().engine == ENGINE_H2 ? "DROP ALIAS %r" : "DROP PROCEDURE %r"), true);
        Exec(Names(GetParam().engine == ENGINE_H2 ? "DROP ALIAS %q" : "DROP PROCEDURE %q"), true);
    }
    // Column names and SQL types of the open result.
    std::vector<std::pair<std::string, SQLSMALLINT>> Shape()
    {
        // Leaves the result open; callers read or close it afterwards.
        SQLSMALLINT n = 0;
        SQLNumResultCols(stmt, &n);
        std::vector<std::pair<std::string, SQLSMALLINT>> out;
        for (SQLUSMALLINT i = 1; i <= n; ++i) {
            SQLCHAR name[64] = {};
            SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeCol(stmt, i, name, sizeof name, &len, &type, &size, &digits, &nullable);
            out.emplace_back((char*)name, type);
        }
        return out;
    }
    // Drains the open result into strings. Every column of every row is read with SQLGetData as
    // SQL_C_CHAR into a 1024-byte buffer, and NULL becomes kNull. The loop stops on the first code
    // that is neither success form, and anything but SQL_NO_DATA there fails the test. The cursor
    // is closed before returning, so the statement is ready for the next catalog call.
    std::vector<Row> Rows()
    {
        SQLSMALLINT n = 0;
        SQLNumResultCols(stmt, &n);
        std::vector<Row> rows;
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            Row r;
            for (SQLUSMALLINT i = 1; i <= n; ++i) {
                char buf[1024] = {};
                SQLLEN ind = 0;
                SQLGetData(stmt, i, SQL_C_CHAR, buf, sizeof buf, &ind);
                // ind is checked rather than buf, since buf holds nothing for a NULL.
                r.push_back(ind == SQL_NULL_DATA ? kNull : buf);
            }
            rows.push_back(r);
        }
        EXPECT_EQ(SQL_NO_DATA, rc) << State(stmt);
        SQLFreeStmt(stmt, SQL_CLOSE);
        return rows;
    }
    // The given columns (1-based) of every row.
    static std::vector<Row> Pick(const std::vector<Row>& rows, std::vector<int> cols)
    {
        // For example, Pick(rows, {3, 4}) of an SQLTables result yields pairs of TABLE_NAME and
        // TABLE_TYPE. Callers pick only columns that the function's result has.
        std::vector<Row> out;
        for (const Row& r : rows) {
            Row p;
            for (int c : cols) p.push_back(r[c - 1]);
            out.push_back(p);
        }
        return out;
    }
    // Keeps a copy of the text in keep and returns a pointer into it. A deque never moves existing
    // elements on emplace_back, so every pointer handed out stays valid for the fixture's
    // lifetime, even when one call takes several S() arguments.
    SQLCHAR* S(const std::string& t) { return (SQLCHAR*)(keep.emplace_back(t), keep.back().c_str()); }

    // These handles are owned by the fixture; Disconnect frees them and resets them to null.
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    // Holds the SQL_IDENTIFIER_CASE of the current connection, set by Connect and read by Id().
    SQLUSMALLINT icase = 0;
    // Backing store for the strings that S() hands to the driver.
    std::deque<std::string> keep;
};

// ---- shapes --------------------------------------------------------------------------

// V text, S small integer, I integer.
struct ShapeCase {
    // The catalog function's name, as CallByName dispatches on it.
    const char* function;
    const char* names;   // blank-separated
    // One letter per entry of names, in the same order. Lowercase 'v' marks text that stays
    // SQL_VARCHAR even in the wide libraries, and any letter other than V, v and S is read as
    // SQL_INTEGER.
    const char* types;
};
// The expected column names and SQL types of each catalog result in ODBC 3 form. For example,
// SQLTables has five names and "VVVVV", meaning five text columns.
const ShapeCase kShapes[] = {
    {"SQLGetTypeInfo",
     "TYPE_NAME DATA_TYPE COLUMN_SIZE LITERAL_PREFIX LITERAL_SUFFIX CREATE_PARAMS NULLABLE CASE_SENSITIVE SEARCHABLE "
     "UNSIGNED_ATTRIBUTE FIXED_PREC_SCALE AUTO_UNIQUE_VALUE LOCAL_TYPE_NAME MINIMUM_SCALE MAXIMUM_SCALE SQL_DATA_TYPE "
     "SQL_DATETIME_SUB NUM_PREC_RADIX INTERVAL_PRECISION",
     "VSIVVVSSSSSSVSSSSSS"},
    {"SQLProcedureColumns",
     "PROCEDURE_CAT PROCEDURE_SCHEM PROCEDURE_NAME COLUMN_NAME COLUMN_TYPE DATA_TYPE TYPE_NAME COLUMN_SIZE "
     "BUFFER_LENGTH DECIMAL_DIGITS NUM_PREC_RADIX NULLABLE REMARKS COLUMN_DEF SQL_DATA_TYPE SQL_DATETIME_SUB "
     "CHAR_OCTET_LENGTH ORDINAL_POSITION IS_NULLABLE",
     "VVVVSSVIISSSVVSSIIV"},
    {"SQLTables", "TABLE_CAT TABLE_SCHEM TABLE_NAME TABLE_TYPE REMARKS", "VVVVV"},
    {"SQLStatistics",
     "TABLE_CAT TABLE_SCHEM TABLE_NAME NON_UNIQUE INDEX_QUALIFIER INDEX_NAME TYPE ORDINAL_POSITION COLUMN_NAME "
     "ASC_OR_DESC CARDINALITY PAGES FILTER_CONDITION",
     "VVVSVVSSVvIIV"},
    {"SQLProcedures",
     "PROCEDURE_CAT PROCEDURE_SCHEM PROCEDURE_NAME NUM_INPUT_PARAMS NUM_OUTPUT_PARAMS NUM_RESULT_SETS REMARKS "
     "PROCEDURE_TYPE",
     "VVVSSSVS"},
    {"SQLColumns",
     "TABLE_CAT TABLE_SCHEM TABLE_NAME COLUMN_NAME DATA_TYPE TYPE_NAME COLUMN_SIZE BUFFER_LENGTH DECIMAL_DIGITS "
     "NUM_PREC_RADIX NULLABLE REMARKS COLUMN_DEF SQL_DATA_TYPE SQL_DATETIME_SUB CHAR_OCTET_LENGTH ORDINAL_POSITION "
     "IS_NULLABLE",
     "VVVVSVIISSSVVSSIIV"},
    {"SQLSpecialColumns", "SCOPE COLUMN_NAME DATA_TYPE TYPE_NAME COLUMN_SIZE BUFFER_LENGTH DECIMAL_DIGITS PSEUDO_COLUMN",
     "SVSVIISS"},
    {"SQLPrimaryKeys", "TABLE_CAT TABLE_SCHEM TABLE_NAME COLUMN_NAME KEY_SEQ PK_NAME", "VVVVSV"},
    {"SQLForeignKeys",
     "PKTABLE_CAT PKTABLE_SCHEM PKTABLE_NAME PKCOLUMN_NAME FKTABLE_CAT FKTABLE_SCHEM FKTABLE_NAME FKCOLUMN_NAME "
     "KEY_SEQ UPDATE_RULE DELETE_RULE FK_NAME PK_NAME DEFERRABILITY",
     "VVVVVVVVSSSVVS"},
    {"SQLTablePrivileges", "TABLE_CAT TABLE_SCHEM TABLE_NAME GRANTOR GRANTEE PRIVILEGE IS_GRANTABLE", "VVVVVVV"},
    {"SQLColumnPrivileges", "TABLE_CAT TABLE_SCHEM TABLE_NAME COLUMN_NAME GRANTOR GRANTEE PRIVILEGE IS_GRANTABLE",
     "VVVVVVVV"},
};

// Splits on blanks. Consecutive blanks yield no empty words, and the terminating NUL ends the last
// word.
std::vector<std::string> Words(const char* text)
{
    std::vector<std::string> out;
    std::string w;
    for (const char* p = text;; ++p) {
        if (*p == ' ' || !*p) {
            if (!w.empty()) out.push_back(w);
            w.clear();
            if (!*p) break;
        } else {
            w += *p;
        }
    }
    return out;
}

// Calls one catalog function on the fixture by its name.
SQLRETURN CallByName(Catalog* t, SQLHSTMT st, const std::string& f, const std::function<SQLCHAR*(const char*)>& id)
{
    // Procedure functions get %r and the other functions get the parent table %p, each by its
    // folded name; SQLGetTypeInfo takes no name.
    if (f == "SQLGetTypeInfo") return SQLGetTypeInfo(st, SQL_ALL_TYPES);
    if (f == "SQLProcedureColumns") return SQLProcedureColumns(st, nullptr, 0, nullptr, 0, id("%r"), SQL_NTS, nullptr, 0);
    if (f == "SQLTables") return SQLTables(st, nullptr, 0, nullptr, 0, id("%p"), SQL_NTS, nullptr, 0);
    if (f == "SQLStatistics") return SQLStatistics(st, nullptr, 0, nullptr, 0, id("%p"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
    if (f == "SQLProcedures") return SQLProcedures(st, nullptr, 0, nullptr, 0, id("%r"), SQL_NTS);
    if (f == "SQLColumns") return SQLColumns(st, nullptr, 0, nullptr, 0, id("%p"), SQL_NTS, nullptr, 0);
    if (f == "SQLSpecialColumns")
        return SQLSpecialColumns(st, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, id("%p"), SQL_NTS, SQL_SCOPE_SESSION,
                                 SQL_NULLABLE);
    if (f == "SQLPrimaryKeys") return SQLPrimaryKeys(st, nullptr, 0, nullptr, 0, id("%p"), SQL_NTS);
    if (f == "SQLForeignKeys")
        return SQLForeignKeys(st, nullptr, 0, nullptr, 0, id("%p"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
    if (f == "SQLTablePrivileges") return SQLTablePrivileges(st, nullptr, 0, nullptr, 0, id("%p"), SQL_NTS);
    (void)t;
    // Any name not matched above lands here, so an unknown function name calls
    // SQLColumnPrivileges.
    return SQLColumnPrivileges(st, nullptr, 0, nullptr, 0, id("%p"), SQL_NTS, nullptr, 0);
}

TEST_P(Catalog, ResultShapes)
{
    // Text columns are expected as SQL_WVARCHAR from a wide source and as SQL_VARCHAR otherwise.
    const SQLSMALLINT text = GetParam().wide ? SQL_WVARCHAR : SQL_VARCHAR;
    auto id = [&](const char* n) { return S(Id(n)); };
    for (const ShapeCase& c : kShapes) {
        SCOPED_TRACE(c.function);
        ASSERT_EQ(SQL_SUCCESS, CallByName(this, stmt, c.function, id)) << State(stmt);
        auto shape = Shape();
        std::vector<std::string> names = Words(c.names);
        // A count mismatch stops this test, since the per-column checks below index shape by
        // names.
        ASSERT_EQ(names.size(), shape.size());
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(names[i], shape[i].first);
            // 'v': text that stays narrow in the wide libraries.
            const SQLSMALLINT want = c.types[i] == 'V' ? text : c.types[i] == 'v' ? SQL_VARCHAR
                                   : c.types[i] == 'S' ? SQL_SMALLINT : SQL_INTEGER;
            EXPECT_EQ(want, shape[i].second) << names[i];
        }
        // Drains and closes the result, which also checks that fetching ends with SQL_NO_DATA.
        Rows();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_P(Catalog, Odbc2ApplicationSeesOdbc2NamesAndTypes)
{
    // Rebuilds the connection with the environment declared ODBC 2, then recreates the fixture on
    // it; Connect also refreshes icase.
    Disconnect();
    Connect(SQL_OV_ODBC2, "");
    Fixture();
    // Restricted to the ts column, so exactly one row comes back.
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(stmt, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS, S(Id("ts")), SQL_NTS))
        << State(stmt);
    auto shape = Shape();
    ASSERT_EQ(18u, shape.size());
    EXPECT_EQ("TABLE_QUALIFIER", shape[0].first);
    EXPECT_EQ("TABLE_OWNER", shape[1].first);
    EXPECT_EQ("PRECISION", shape[6].first);
    EXPECT_EQ("LENGTH", shape[7].first);
    EXPECT_EQ("SCALE", shape[8].first);
    EXPECT_EQ("RADIX", shape[9].first);
    auto rows = Rows();
    ASSERT_EQ(1u, rows.size());
    // Index 4 is DATA_TYPE. An ODBC 2 application gets SQL_TIMESTAMP (11) instead of
    // SQL_TYPE_TIMESTAMP (93).
    EXPECT_EQ("11", rows[0][4]) << "an ODBC 2 timestamp";
    // Indexes 13 and 14 are SQL_DATA_TYPE and SQL_DATETIME_SUB, which read 9 (SQL_DATETIME) with
    // subcode 3 (SQL_CODE_TIMESTAMP).
    EXPECT_EQ("9", rows[0][13]);
    EXPECT_EQ("3", rows[0][14]);
    // The type-information result likewise carries the ODBC 2 names where ODBC 3 uses COLUMN_SIZE,
    // FIXED_PREC_SCALE and AUTO_UNIQUE_VALUE.
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(stmt, SQL_ALL_TYPES));
    shape = Shape();
    EXPECT_EQ("PRECISION", shape[2].first);
    EXPECT_EQ("MONEY", shape[10].first);
    EXPECT_EQ("AUTO_INCREMENT", shape[11].first);
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// Catalog rows travel from JDBC a block per call; the value-by-value reads
// (KVT_FAST_PATHS=0) give every function the same rows.
TEST_P(Catalog, BlockReadsGiveTheRowsOfValueByValueReads)
{
    auto id = [&](const char* n) { return S(Id(n)); };
    for (const ShapeCase& c : kShapes) {
        SCOPED_TRACE(c.function);
        ASSERT_EQ(SQL_SUCCESS, CallByName(this, stmt, c.function, id)) << State(stmt);
        const auto block = Rows();
        // The variable is set only around the second call and its reading. It is removed before
        // the ASSERT below, so a failing call cannot leave it set for later cases or tests.
        setenv("KVT_FAST_PATHS", "0", 1);
        const SQLRETURN rc = CallByName(this, stmt, c.function, id);
        const auto byValue = Rows();
        unsetenv("KVT_FAST_PATHS");
        ASSERT_EQ(SQL_SUCCESS, rc);
        // Rows are compared whole, so any difference in a single value or in row order fails.
        EXPECT_EQ(byValue, block);
    }
}

// ---- expected rows -------------------------------------------------------------------------

TEST_P(Catalog, TablesAndEnumerations)
{
    // PostgreSQL is exempt from the catalog enumeration check below.
    const bool pg = GetParam().engine == ENGINE_PG;
    // An ordinary search by pattern with a type list of blanks, quotes and empty items.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, nullptr, 0, nullptr, 0, S(Id("kc\\_") + "%" + Id(Tag())), SQL_NTS,
                                     S(" 'table' , ,\"VIEW\","), SQL_NTS))
        << State(stmt);
    // The pattern is "kc\_", then '%', then the tag. It matches every fixture object of this test
    // and no other test's, since the escaped '_' matches only itself and the tag ends every name.
    // The type list is expected to be read with blanks, quotes and empty items dropped and case
    // ignored, leaving TABLE and VIEW. Columns 3 and 4 are TABLE_NAME and TABLE_TYPE.
    auto rows = Pick(Rows(), {3, 4});
    std::vector<Row> want = {{Id("%a"), "TABLE"}, {Id("%x"), "TABLE"}, {Id("%c"), "TABLE"}, {Id("%p"), "TABLE"},
                             {Id("%v"), "VIEW"}};
    // A data source that reports "BASE TABLE" is counted as TABLE, so one expectation serves every
    // engine.
    for (Row& r : rows)
        if (r[1] == "BASE TABLE") r[1] = "TABLE";
    // Both sides are sorted because the catalog's row order is not what this checks.
    std::sort(rows.begin(), rows.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, rows);
    // VIEW alone.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, nullptr, 0, nullptr, 0, S(Id("%v")), SQL_NTS, S("VIEW"), SQL_NTS));
    EXPECT_EQ(1u, Rows().size());
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, nullptr, 0, nullptr, 0, S(Id("%v")), SQL_NTS, S("TABLE"), SQL_NTS));
    EXPECT_EQ(0u, Rows().size()) << "a view is no table";
    // Catalogs: TABLE_CAT only.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, S("%"), SQL_NTS, S(""), 0, S(""), 0, nullptr, 0));
    // Catalog "%" with empty schema and table names requests the list of catalogs. Each row must
    // carry only TABLE_CAT, with the other four columns NULL.
    rows = Rows();
    if (!pg) {
        ASSERT_FALSE(rows.empty());
        for (const Row& r : rows) EXPECT_EQ((Row{r[0], kNull, kNull, kNull, kNull}), r);
    }
    // Schemas: TABLE_SCHEM only.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, S(""), 0, S("%"), SQL_NTS, S(""), 0, nullptr, 0));
    // The mirrored request, schema "%" with empty catalog and table, lists schemas with only
    // TABLE_SCHEM set.
    rows = Rows();
    SQLUINTEGER schemaUsage = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_SCHEMA_USAGE, &schemaUsage, sizeof schemaUsage, nullptr));
    // Schema use is read from SQL_SCHEMA_USAGE. Without schemas in data statements the list must
    // be empty. Otherwise the public schema must appear, spelled lower case on PostgreSQL and
    // upper case elsewhere.
    if (!(schemaUsage & SQL_SU_DML_STATEMENTS)) {
        EXPECT_EQ(0u, rows.size()) << "a data source without schemas lists none";
    } else {
        const std::string publicSchema = pg ? "public" : "PUBLIC";
        EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), Row{kNull, publicSchema, kNull, kNull, kNull}));
    }
    // Table types: TABLE_TYPE only.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, S(""), 0, S(""), 0, S(""), 0, S("%"), SQL_NTS));
    // Table type "%" with every other name empty lists the table types. VIEW must be among them,
    // with all other columns NULL.
    rows = Rows();
    EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), Row{kNull, kNull, kNull, "VIEW", kNull}));
    // A missing schema is any schema; "%" stays a pattern.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, nullptr, 0, S("%"), SQL_NTS, S(Id("%p")), SQL_NTS, nullptr, 0));
    // With a null catalog and schema "%", one row means the parent table is found in whatever
    // schema holds it.
    EXPECT_EQ(1u, Rows().size());
}

TEST_P(Catalog, ColumnsReportOdbcTypes)
{
    // Returns one row per column of the parent, in ordinal order, which want below follows.
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(stmt, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS, nullptr, 0)) << State(stmt);
    auto rows = Rows();
    // COLUMN_NAME, DATA_TYPE, COLUMN_SIZE, DECIMAL_DIGITS, NULLABLE, SQL_DATA_TYPE, SQL_DATETIME_SUB,
    // ORDINAL_POSITION, IS_NULLABLE
    auto got = Pick(rows, {4, 5, 9, 11, 14, 15, 17, 18});
    // MariaDB stores NUMERIC as DECIMAL: the type the catalog names.
    const std::string numeric = rows.size() > 3 && rows[3][5] == "DECIMAL" ? "3" : "2";
    // Values that differ between engines and are not under test are copied from got itself, so
    // only the rest is compared. rows[3][5] is the TYPE_NAME of amount: DECIMAL gives DATA_TYPE 3
    // (SQL_DECIMAL), anything else 2 (SQL_NUMERIC). The NOT NULL key columns read NULLABLE 0 and
    // IS_NULLABLE NO. ts reads 93 with SQL_DATA_TYPE 9 and subcode 3, and flag reads SQL_BIT, -7.
    const std::vector<Row> want = {
        {Id("a"), "4", "0", "0", "4", kNull, "1", "NO"},
        {Id("b"), "4", "0", "0", "4", kNull, "2", "NO"},
        {Id("name"), "12", got[2][2], "1", "12", kNull, "3", "YES"},
        {Id("amount"), numeric, "2", "1", numeric, kNull, "4", "YES"},
        {Id("ts"), "93", got[4][2], "1", "9", "3", "5", "YES"},
        {Id("flag"), "-7", got[5][2], "1", "-7", kNull, "6", "YES"},
    };
    EXPECT_EQ(want, got);
    EXPECT_EQ("30", rows[2][6]) << "VARCHAR(30) size";
    EXPECT_NE(kNull, rows[2][15]) << "CHAR_OCTET_LENGTH of a character column";
    EXPECT_EQ(kNull, rows[0][15]) << "no CHAR_OCTET_LENGTH for an integer";
    EXPECT_EQ("10", rows[3][6]);
    // BUFFER_LENGTH of an exact numeric is its precision plus two, for a sign and a decimal point:
    // 10 + 2 = 12.
    EXPECT_EQ("12", rows[3][7]) << "NUMERIC(10,2) buffer length";
    // Indexes 7 and 15 are BUFFER_LENGTH and CHAR_OCTET_LENGTH, and neither may read -1 in any
    // row.
    for (const Row& r : rows) {
        EXPECT_NE("-1", r[7]) << "an unknown length reads NULL";
        EXPECT_NE("-1", r[15]);
    }
}

TEST_P(Catalog, KeysIndexesAndSpecialColumns)
{
    // Primary keys; a table A_B never matches AXB.
    ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS)) << State(stmt);
    // KEY_SEQ follows the key's column order, a then b. SQLPrimaryKeys takes a plain name, not a
    // pattern, so the second call's A_B must not also bring in AXB's key.
    EXPECT_EQ((std::vector<Row>{{Id("%p"), Id("a"), "1"}, {Id("%p"), Id("b"), "2"}}), Pick(Rows(), {3, 4, 5}));
    ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, S(Id("%a")), SQL_NTS)) << State(stmt);
    EXPECT_EQ((std::vector<Row>{{Id("%a"), Id("k")}}), Pick(Rows(), {3, 4}));
    // Foreign keys in both directions and across.
    const std::vector<Row> fk = {{Id("%p"), Id("a"), Id("%c"), Id("pa"), "1"},
                                 {Id("%p"), Id("b"), Id("%c"), Id("pb"), "2"}};
    // Columns 3, 4, 7, 8 and 9 are PKTABLE_NAME, PKCOLUMN_NAME, FKTABLE_NAME, FKCOLUMN_NAME and
    // KEY_SEQ. The same two pairs are expected whether asked by the referenced table, by the
    // referencing table or by both.
    ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS, nullptr, 0, nullptr, 0,
                                          nullptr, 0));
    EXPECT_EQ(fk, Pick(Rows(), {3, 4, 7, 8, 9})) << "exported";
    ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                          S(Id("%c")), SQL_NTS));
    EXPECT_EQ(fk, Pick(Rows(), {3, 4, 7, 8, 9})) << "imported";
    ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS, nullptr, 0, nullptr, 0,
                                          S(Id("%c")), SQL_NTS));
    EXPECT_EQ(fk, Pick(Rows(), {3, 4, 7, 8, 9})) << "cross reference";
    // This table's foreign key references AXB. If A_B were read as a pattern, this key would show
    // up among A_B's exported keys.
    Exec(Names("CREATE TABLE %y (r INT, FOREIGN KEY (r) REFERENCES %x (k2))"));
    // Exec leaves its statement open; closing it frees stmt for the catalog call.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, S(Id("%a")), SQL_NTS, nullptr, 0, nullptr, 0,
                                          nullptr, 0));
    EXPECT_EQ(0u, Rows().size()) << "the keys referencing AXB are not A_B's";
    // Statistics: the unique index is there, non-unique 0.
    ASSERT_EQ(SQL_SUCCESS,
              SQLStatistics(stmt, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK));
    // Columns 3, 4, 6 and 9 are TABLE_NAME, NON_UNIQUE, INDEX_NAME and COLUMN_NAME. The unique
    // index must appear with NON_UNIQUE 0, and every row, statistic rows included, must name the
    // parent.
    auto rows = Pick(Rows(), {3, 4, 6, 9});
    EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), Row{Id("%p"), "0", Id("%u"), Id("name")}));
    for (const Row& r : rows) EXPECT_EQ(Id("%p"), r[0]);
    ASSERT_EQ(SQL_SUCCESS,
              SQLStatistics(stmt, nullptr, 0, nullptr, 0, S(Id("%a")), SQL_NTS, SQL_INDEX_ALL, SQL_ENSURE));
    // SQLStatistics takes a plain name too, so no row may belong to AXB.
    for (const Row& r : Rows()) EXPECT_EQ(Id("%a"), r[2]);
    // Best row identifier: the primary key columns.
    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS,
                                             SQL_SCOPE_SESSION, SQL_NULLABLE));
    // Columns 2 and 3 are COLUMN_NAME and DATA_TYPE, and both key columns must read SQL_INTEGER
    // (4). Sorting makes the order of the identifier columns irrelevant.
    rows = Pick(Rows(), {2, 3});
    std::sort(rows.begin(), rows.end());
    // HSQLDB names no best row identifier for a session.
    if (GetParam().engine != ENGINE_HSQLDB) {
        EXPECT_EQ((std::vector<Row>{{Id("a"), "4"}, {Id("b"), "4"}}), rows);
    }
    // Only success is checked for SQL_ROWVER; the rows are drained to close the cursor.
    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS, 0, 0));
    Rows();
}

TEST_P(Catalog, ProceduresAndTheirColumns)
{
    const KvtEngine e = GetParam().engine;
    // Every row must name %r exactly, and at least one row is required.
    ASSERT_EQ(SQL_SUCCESS, SQLProcedures(stmt, nullptr, 0, nullptr, 0, S(Id("%r")), SQL_NTS)) << State(stmt);
    auto rows = Rows();
    ASSERT_FALSE(rows.empty());
    for (const Row& r : rows) EXPECT_EQ(Id("%r"), r[2]);
    // A second routine of the same parameters: the numbering restarts for it.
    CreateProcedure("%q");
    SQLFreeStmt(stmt, SQL_CLOSE);
    // The pattern is "kc\_p_\_" followed by the tag, so it matches this test's kc_pr_ and kc_pq_
    // names. The escaped underscores match themselves, and the bare '_' takes the r or the q. Both
    // routines share the same parameters, so the expected rows are one routine's list twice,
    // whichever routine comes first.
    ASSERT_EQ(SQL_SUCCESS, SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, S(Id("kc\\_p_\\_") + Id(Tag())),
                                               SQL_NTS, nullptr, 0))
        << State(stmt);
    // COLUMN_TYPE, ORDINAL_POSITION, COLUMN_DEF
    auto got = Pick(Rows(), {5, 18, 14});
    std::vector<Row> want;
    // The COLUMN_TYPE codes are 1 SQL_PARAM_INPUT, 2 SQL_PARAM_INPUT_OUTPUT, 4 SQL_PARAM_OUTPUT
    // and 5 SQL_RETURN_VALUE. An H2 alias lists its return value at ORDINAL_POSITION 0 before its
    // two IN parameters. The other engines list IN i, OUT o and INOUT io at positions 1, 2 and 3.
    // No parameter has a default.
    if (e == ENGINE_H2) want = {{"5", "0", kNull}, {"1", "1", kNull}, {"1", "2", kNull}};
    else want = {{"1", "1", kNull}, {"4", "2", kNull}, {"2", "3", kNull}};
    const std::vector<Row> one = want;
    want.insert(want.end(), one.begin(), one.end());
    // On PostgreSQL both output codes become one value on both sides, so OUT and INOUT compare
    // equal there.
    if (e == ENGINE_PG) {
        // pgjdbc lists OUT parameters of procedures as INOUT or OUT.
        for (Row& r : got) r[0] = r[0] == "2" || r[0] == "4" ? "out" : r[0];
        for (Row& r : want) r[0] = r[0] == "2" || r[0] == "4" ? "out" : r[0];
    }
    EXPECT_EQ(want, got);
}

TEST_P(Catalog, PrivilegesOfTablesAndColumns)
{
    ASSERT_EQ(SQL_SUCCESS, SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS)) << State(stmt);
    auto rows = Rows();
    // The grant is checked by the PRIVILEGE column only; any grantor or grantee passes.
    bool select = false;
    for (const Row& r : rows) {
        EXPECT_EQ(Id("%p"), r[2]);
        select = select || r[5] == "SELECT";
    }
    EXPECT_TRUE(select) << "the grant";
    ASSERT_EQ(SQL_SUCCESS, SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS, S("%"), SQL_NTS))
        << State(stmt);
    // Column privileges may be empty, so only the table name of each row is checked.
    for (const Row& r : Rows()) EXPECT_EQ(Id("%p"), r[2]);
}

// A zero-length pattern matches only an empty name: no table, column or
// procedure has one, so those calls answer no rows on every engine; an empty
// schema pattern keeps the objects without a schema. A NULL pointer does not
// restrict (the reference call of each case).
TEST_P(Catalog, ZeroLengthPatternsMatchOnlyEmptyNames)
{
    // The catalog functions tried; the default branch of call handles TABLE_PRIVILEGES.
    enum Fn { TABLES, COLUMNS, COLUMN_PRIVILEGES, PROCEDURES, PROCEDURE_COLUMNS, TABLE_PRIVILEGES };
    struct Case {
        const char* name;
        Fn fn;
        int empty;   // which argument (0 schema, 1 object, 2 column) is ""
    };
    const Case cases[] = {
        {"SQLTables schema", TABLES, 0},           {"SQLTables table", TABLES, 1},
        {"SQLColumns schema", COLUMNS, 0},         {"SQLColumns table", COLUMNS, 1},
        {"SQLColumns column", COLUMNS, 2},         {"SQLColumnPrivileges column", COLUMN_PRIVILEGES, 2},
        {"SQLProcedures schema", PROCEDURES, 0},   {"SQLProcedures procedure", PROCEDURES, 1},
        {"SQLProcedureColumns schema", PROCEDURE_COLUMNS, 0},
        {"SQLProcedureColumns procedure", PROCEDURE_COLUMNS, 1},
        {"SQLProcedureColumns column", PROCEDURE_COLUMNS, 2},
        {"SQLTablePrivileges schema", TABLE_PRIVILEGES, 0}, {"SQLTablePrivileges table", TABLE_PRIVILEGES, 1},
    };
    // args: schema, object, column; NULL passes a null pointer.
    auto call = [&](Fn fn, const char* const* a) -> SQLRETURN {
        // t passes the text through S(), or passes a null pointer. n passes SQL_NTS for text and 0
        // for a null pointer, so "" goes as an empty NUL-terminated string rather than as length
        // 0.
        auto t = [&](int i) { return a[i] ? S(a[i]) : nullptr; };
        auto n = [&](int i) { return (SQLSMALLINT)(a[i] ? SQL_NTS : 0); };
        switch (fn) {
        case TABLES: return SQLTables(stmt, nullptr, 0, t(0), n(0), t(1), n(1), nullptr, 0);
        case COLUMNS: return SQLColumns(stmt, nullptr, 0, t(0), n(0), t(1), n(1), t(2), n(2));
        case COLUMN_PRIVILEGES: return SQLColumnPrivileges(stmt, nullptr, 0, t(0), n(0), t(1), n(1), t(2), n(2));
        case PROCEDURES: return SQLProcedures(stmt, nullptr, 0, t(0), n(0), t(1), n(1));
        case PROCEDURE_COLUMNS: return SQLProcedureColumns(stmt, nullptr, 0, t(0), n(0), t(1), n(1), t(2), n(2));
        default: return SQLTablePrivileges(stmt, nullptr, 0, t(0), n(0), t(1), n(1));
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Procedure functions look up %r; the others look up the parent table.
        const bool procs = c.fn == PROCEDURES || c.fn == PROCEDURE_COLUMNS;
        const std::string object = Id(procs ? "%r" : "%p");
        const char* all[3] = {nullptr, object.c_str(), nullptr};
        // The reference call names only the object, with schema and column left null.
        ASSERT_EQ(SQL_SUCCESS, call(c.fn, all)) << State(stmt);
        const std::vector<Row> every = Rows();
        // Privilege functions may return no rows, so only the other functions need a non-empty
        // reference.
        if (c.fn != COLUMN_PRIVILEGES && c.fn != TABLE_PRIVILEGES) {
            ASSERT_FALSE(every.empty()) << "the reference call";
        }
        const char* some[3] = {nullptr, object.c_str(), nullptr};
        // Exactly one argument, chosen by c.empty, becomes "", while the rest stay as in the
        // reference call.
        some[c.empty] = "";
        ASSERT_EQ(SQL_SUCCESS, call(c.fn, some)) << State(stmt);
        std::vector<Row> want;
        // An empty schema keeps the reference rows whose schema column (index 1) is NULL or empty.
        // An empty object or column name expects no rows.
        if (c.empty == 0)
            for (const Row& r : every)
                if (r[1] == kNull || r[1].empty()) want.push_back(r);
        EXPECT_EQ(want, Rows());
    }
}

// ---- type information --------------------------------------------------------------------

TEST_P(Catalog, TypeInfoFiltersOnOdbcTypes)
{
    const KvtEngine e = GetParam().engine;
    struct Case {
        SQLSMALLINT type;
        const char* wantName;   // a TYPE_NAME that must be among the rows (case-insensitive); "" any
        const char* dataType;
    };
    // Each requested type must come back with DATA_TYPE equal to the code shown: -7 SQL_BIT, 93
    // SQL_TYPE_TIMESTAMP, 4, 12, -1 and -4. The named TYPE_NAME must also be among the rows, and
    // "" leaves the name free.
    const Case cases[] = {
        {SQL_BIT, e == ENGINE_PG ? "bool" : e == ENGINE_MARIADB ? "BOOL" : "BOOLEAN", "-7"},
        {SQL_TYPE_TIMESTAMP, "TIMESTAMP", "93"},
        {SQL_INTEGER, e == ENGINE_PG ? "int4" : "INTEGER", "4"},
        {SQL_VARCHAR, "VARCHAR", "12"},
        {SQL_LONGVARCHAR,
         e == ENGINE_PG ? "" : e == ENGINE_H2 ? "CHARACTER LARGE OBJECT" : e == ENGINE_MARIADB ? "LONGTEXT" : "CLOB", "-1"},
        {SQL_LONGVARBINARY,
         e == ENGINE_PG ? "" : e == ENGINE_H2 ? "BINARY LARGE OBJECT" : e == ENGINE_MARIADB ? "LONGBLOB" : "BLOB", "-4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(stmt, c.type)) << State(stmt);
        auto rows = Rows();
        // With a required name the answer must be non-empty; with "" an empty answer passes.
        if (*c.wantName) {
            ASSERT_FALSE(rows.empty());
        }
        // found starts true when no name is required.
        bool found = !*c.wantName;
        for (const Row& r : rows) {
            // A wide library reports the W character types.
            const std::string wideForm = std::string(c.dataType) == "-1" ? "-10" : std::string(c.dataType) == "12" ? "-9" : c.dataType;
            EXPECT_TRUE(r[1] == c.dataType || (GetParam().wide && r[1] == wideForm)) << r[0] << " " << r[1];
            std::string n = r[0];
            std::transform(n.begin(), n.end(), n.begin(), ::toupper);
            std::string w = c.wantName;
            std::transform(w.begin(), w.end(), w.begin(), ::toupper);
            // Names are compared upper-cased, and CHARACTER VARYING is accepted as the VARCHAR
            // name.
            found = found || n == w || (w == "VARCHAR" && n == "CHARACTER VARYING");
            // Index 15 is SQL_DATA_TYPE.
            EXPECT_NE(kNull, r[15]) << "SQL_DATA_TYPE";
        }
        EXPECT_TRUE(found) << c.wantName;
    }
    // A statement with an open result gets the catalog after closing it.
    Exec(Names("SELECT a FROM %p"));
    // Exec leaves the SELECT's result open on stmt, and SQLGetTypeInfo must still succeed on it.
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(stmt, SQL_TYPE_DATE)) << State(stmt);
    for (const Row& r : Rows()) {
        // Expects 91 SQL_TYPE_DATE, with SQL_DATA_TYPE 9 and subcode 1 (SQL_CODE_DATE).
        EXPECT_EQ("91", r[1]);
        EXPECT_EQ("9", r[15]);
        EXPECT_EQ("1", r[16]);
    }
}

TEST_P(Catalog, TypeInfoIsReadOnceAndServedWhole)
{
    // A row limit shortens this answer only, not what later requests see.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)2, 0));
    // With SQL_ATTR_MAX_ROWS at 2, the answer holds exactly two rows.
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(stmt, SQL_ALL_TYPES)) << State(stmt);
    EXPECT_EQ(2u, Rows().size());
    // 0 lifts the limit. The full list must then exceed five rows and come back unchanged when
    // asked again.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)0, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(stmt, SQL_ALL_TYPES));
    const auto all = Rows();
    ASSERT_GT(all.size(), 5u);
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(stmt, SQL_ALL_TYPES));
    EXPECT_EQ(all, Rows()) << "the same rows again";
    // A second statement of the connection, filtered, and as a static cursor.
    SQLHSTMT other = nullptr;
    // A second statement handle on the same connection. The test frees it itself, since Disconnect
    // only knows stmt.
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other));
    // SQL_SUCCEEDED also admits SQL_SUCCESS_WITH_INFO, which a driver returns when it substitutes
    // another cursor type.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(other, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0)));
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(other, SQL_INTEGER)) << State(other);
    // Moving to the last row and back to the first needs a scrollable cursor. The first row's
    // DATA_TYPE (column 2, read as a signed short) must be SQL_INTEGER, the type the filter asked
    // for.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(other, SQL_FETCH_LAST, 0))) << State(other);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(other, SQL_FETCH_FIRST, 0)));
    SQLSMALLINT type = 0;
    SQLLEN ind = 0;
    SQLGetData(other, 2, SQL_C_SSHORT, &type, 0, &ind);
    EXPECT_EQ(SQL_INTEGER, type);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

TEST_P(Catalog, ColumnAttributesComeFromTypeInformation)
{
    // Column 1 is a (INT) and column 2 is name (VARCHAR(30)). The result stays open so
    // SQLColAttribute can describe it.
    Exec(Names("SELECT a, name FROM %p"));
    char buf[64] = {};
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 2, SQL_DESC_LITERAL_PREFIX, buf, sizeof buf, &len, nullptr));
    // A character column's literals are quoted with ' on both sides.
    EXPECT_STREQ("'", buf);
    ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 2, SQL_DESC_LITERAL_SUFFIX, buf, sizeof buf, &len, nullptr));
    EXPECT_STREQ("'", buf);
    ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 1, SQL_DESC_LITERAL_PREFIX, buf, sizeof buf, &len, nullptr));
    EXPECT_STREQ("", buf) << "no prefix for an integer";
    ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 1, SQL_DESC_TYPE_NAME, buf, sizeof buf, &len, nullptr));
    std::string name = buf;
    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    // INT4 is accepted as the integer type's name alongside INTEGER.
    EXPECT_TRUE(name == "INTEGER" || name == "INT4") << name;
    // Asked again: the same answer from the connection's cache.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 2, SQL_DESC_LITERAL_PREFIX, buf, sizeof buf, &len, nullptr));
        ASSERT_STREQ("'", buf);
    }
}

// ---- identifiers ---------------------------------------------------------------------------

// With SQL_ATTR_METADATA_ID on, each name is an identifier naming one object:
// unquoted it is folded to the stored case where the data source folds names
// (else taken as written, so another case names another object), quoted it
// is taken as written, and '_' or '%' in it match only themselves. The
// information answers that tell an application how to write such names agree
// with it.
TEST_P(Catalog, MetadataIdTakesNamesAsIdentifiers)
{
    // folds is true for upper- or lower-case storage. Mixed-case sources are skipped, since
    // neither folding nor case distinction can be shown there.
    const bool folds = icase == SQL_IC_UPPER || icase == SQL_IC_LOWER;
    if (!folds && icase != SQL_IC_SENSITIVE)
        GTEST_SKIP() << "names are neither folded nor told apart by case here";
    const KvtEngine e = GetParam().engine;
    char text[16] = {};
    SQLSMALLINT len = 0;
    // The reported escape must be a backslash, the character that the patterns in this file use.
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_SEARCH_PATTERN_ESCAPE, text, sizeof text, &len));
    EXPECT_STREQ("\\", text);
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &len));
    const std::string q = text;
    // MariaDB quotes identifiers with a backquote and the others with a double quote; q builds the
    // quoted cases.
    EXPECT_EQ(e == ENGINE_MARIADB ? "`" : "\"", q);
    // Shadows the member of the same name with a fresh read, which is checked against the engine's
    // expected storage case.
    SQLUSMALLINT icase = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_IDENTIFIER_CASE, &icase, sizeof icase, nullptr));
    EXPECT_EQ(e == ENGINE_PG ? SQL_IC_LOWER : e == ENGINE_MARIADB ? SQL_IC_SENSITIVE : SQL_IC_UPPER, icase);

    // Runs SQLTables on the given statement with name as the table argument. It returns the sorted
    // TABLE_NAME (column 3) of each row and closes the cursor afterwards.
    auto tables = [&](SQLHSTMT h, const std::string& name) {
        EXPECT_EQ(SQL_SUCCESS, SQLTables(h, nullptr, 0, nullptr, 0, S(name), SQL_NTS, nullptr, 0)) << State(h);
        std::vector<Row> rows;
        char buf[256];
        SQLLEN ind = 0;
        while (SQL_SUCCEEDED(SQLFetch(h)))
            if (SQL_SUCCEEDED(SQLGetData(h, 3, SQL_C_CHAR, buf, sizeof buf, &ind))) rows.push_back({buf});
        SQLFreeStmt(h, SQL_CLOSE);
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // both is what a pattern search for A_B finds (A_B and AXB); one is what an identifier lookup
    // finds.
    std::vector<Row> both = {{Id("%a")}, {Id("%x")}};
    std::sort(both.begin(), both.end());
    const std::vector<Row> one = {{Id("%a")}};
    // Off (the default): the name is a pattern, so A_B also matches AXB.
    SQLULEN v = 9;
    // v starts at 9, so a read that wrote nothing cannot pass as SQL_FALSE.
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_METADATA_ID, &v, 0, nullptr));
    EXPECT_EQ((SQLULEN)SQL_FALSE, v);
    EXPECT_EQ(both, tables(stmt, Id("%a")));
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(stmt, nullptr, 0, nullptr, 0, S(Id("%a")), SQL_NTS, nullptr, 0));
    // A_B and AXB have one column each, k and k2, which gives two rows.
    EXPECT_EQ(2u, Rows().size()) << "the columns of both tables";

    // 7 is neither SQL_TRUE nor SQL_FALSE, so the driver refuses it with HY024, an invalid
    // attribute value.
    ASSERT_EQ(SQL_ERROR, SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID, (SQLPOINTER)7, 0));
    EXPECT_EQ("HY024", State(stmt).substr(0, 5));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_TRUE, 0)) << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_METADATA_ID, &v, 0, nullptr));
    EXPECT_EQ((SQLULEN)SQL_TRUE, v);
    // The stored name with its letters flipped. On an upper-case engine "KC_A_B_..." becomes
    // "kc_a_b_..."; elsewhere the letters are upper-cased.
    std::string otherCase = Id("%a");
    for (char& ch : otherCase) ch = icase == SQL_IC_UPPER ? (char)tolower((unsigned char)ch) : (char)toupper((unsigned char)ch);
    struct Case {
        std::string name;
        std::vector<Row> want;
        const char* proves;
    };
    // Names("%a") is the name as written, in lower case, and on a folding engine it must still
    // find the stored A_B. Quoted forms must match the stored spelling exactly, so the flipped
    // quoted form finds nothing. The last case would match both tables as a pattern but names no
    // table as an identifier.
    const Case cases[] = {
        {Names("%a"), one, folds ? "unquoted: folded to the stored case, '_' matches only itself"
                                 : "unquoted: taken as written, '_' matches only itself"},
        {otherCase, folds ? one : std::vector<Row>{},
         folds ? "unquoted in the other case: folded all the same" : "unquoted in the other case: no such table"},
        {"  " + Names("%a") + " ", one, "blanks around an unquoted name"},
        {q + Id("%a") + q, one, "quoted: taken as written"},
        {q + otherCase + q, {}, "quoted in the other case: no such table"},
        {Id("kc%") + Id(Tag()), {}, "'%' is no pattern"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proves);
        EXPECT_EQ(c.want, tables(stmt, c.name)) << c.name;
    }
    // Columns: only the columns of A_B; a column name is an identifier too.
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(stmt, nullptr, 0, nullptr, 0, S(Names("%a")), SQL_NTS, nullptr, 0));
    EXPECT_EQ((std::vector<Row>{{Id("%a"), Id("k")}}), Pick(Rows(), {3, 4}));
    // On a folding engine, K tests folding of an unquoted column name; on the case-sensitive
    // engine, k is the stored spelling.
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(stmt, nullptr, 0, nullptr, 0, S(Names("%a")), SQL_NTS, S(folds ? "K" : "k"), SQL_NTS));
    EXPECT_EQ(1u, Rows().size());
    // A quoted '%' names a column literally called %, which A_B lacks.
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(stmt, nullptr, 0, nullptr, 0, S(Names("%a")), SQL_NTS, S(q + "%" + q), SQL_NTS));
    EXPECT_EQ(0u, Rows().size()) << "a quoted '%' names a column called %";
    // Procedures by identifier.
    ASSERT_EQ(SQL_SUCCESS, SQLProcedures(stmt, nullptr, 0, nullptr, 0, S(Names("%r")), SQL_NTS));
    // As an identifier, %r finds exactly its own routine.
    EXPECT_EQ(1u, Pick(Rows(), {3}).size());
    // Quoted names holding the escape character and a doubled quote: the
    // escape itself is escaped, the doubled quote reads as one.
    const std::string slash = "kc_e\\s_" + Tag(), quote = "kc_q" + q + "t_" + Tag();
    // slash holds the escape character and quote holds the quote character once. Both are created
    // quoted, so their spelling is kept.
    Exec("CREATE TABLE " + q + slash + q + " (k INT)");
    // Inside quotes the quote character is doubled. Looking this up must return the spelling with
    // a single quote.
    const std::string quoted = q + "kc_q" + q + q + "t_" + Tag() + q;
    Exec("CREATE TABLE " + quoted + " (k INT)");
    // Each quoted name must find only its own table, so the backslash in slash is matched as a
    // plain character.
    EXPECT_EQ((std::vector<Row>{{slash}}), tables(stmt, q + slash + q));
    EXPECT_EQ((std::vector<Row>{{quote}}), tables(stmt, quoted));
    // Dropped here because TearDownObjects does not know these names.
    Exec("DROP TABLE " + q + slash + q);
    Exec("DROP TABLE " + quoted);

    // The connection attribute is the default of statements allocated after it.
    SQLUINTEGER cv = 9;
    // The connection attribute still reads off, even though the statement attribute was switched
    // on above.
    ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_METADATA_ID, &cv, 0, nullptr));
    EXPECT_EQ((SQLUINTEGER)SQL_FALSE, cv);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_TRUE, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_METADATA_ID, &cv, 0, nullptr));
    EXPECT_EQ((SQLUINTEGER)SQL_TRUE, cv);
    SQLHSTMT later = nullptr;
    // A statement allocated after the change inherits SQL_TRUE, so the unquoted name finds A_B
    // alone. Switching that statement off brings back pattern matching and both tables.
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &later));
    EXPECT_EQ(one, tables(later, Names("%a")));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(later, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_FALSE, 0));
    EXPECT_EQ(both, tables(later, Id("%a")));
    SQLFreeHandle(SQL_HANDLE_STMT, later);
}

// ---- options ---------------------------------------------------------------------------------

TEST_P(Catalog, ConnectionOptionsShapeResults)
{
    // Reconnects with options appended to the connection string, then rebuilds the fixture on the
    // new connection.
    Disconnect();
    Connect(SQL_OV_ODBC3, ";J_DCAT=1;J_DSCH=1;J_SSTOFF=1;IV=1");
    Fixture();
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(stmt, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS, nullptr, 0));
    auto rows = Rows();
    ASSERT_FALSE(rows.empty());
    // Under these options, every SQLColumns row reads NULL for TABLE_CAT and TABLE_SCHEM.
    for (const Row& r : rows) {
        EXPECT_EQ(kNull, r[0]);
        EXPECT_EQ(kNull, r[1]);
    }
    ASSERT_EQ(SQL_SUCCESS, SQLStatistics(stmt, nullptr, 0, nullptr, 0, S(Id("%p")), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK))
        << State(stmt);
    EXPECT_EQ(0u, Rows().size()) << "statistics are off";
    // IncludeViews: TABLE alone also lists views.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, nullptr, 0, nullptr, 0, S(Id("%v")), SQL_NTS, S("TABLE"), SQL_NTS));
    // Under the first options, the view is listed even when only TABLE is asked for.
    EXPECT_EQ(1u, Rows().size());
    Disconnect();
    // The second connection carries only IA=1, and under it a request for SYNONYM still lists the
    // view.
    Connect(SQL_OV_ODBC3, ";IA=1");
    Fixture();
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, nullptr, 0, nullptr, 0, S(Id("%v")), SQL_NTS, S("SYNONYM"), SQL_NTS));
    EXPECT_EQ(1u, Rows().size()) << "IncludeAll: every type";
}

// ---- bad input -----------------------------------------------------------------------------

TEST_P(Catalog, BadArgumentsGetClearDiagnostics)
{
    struct Case {
        const char* what;
        std::function<SQLRETURN()> call;
        const char* state;
    };
    // A 100 KB name made of one letter.
    const std::string big(100 * 1024, 'q');
    // A case with a state expects SQL_ERROR and that SQLSTATE: HY009 for a required table name
    // passed as a null pointer, and HY090 for a negative length that is not SQL_NTS. A case with
    // "" may succeed or fail, and is checked below.
    const Case cases[] = {
        {"primary keys without a table", [&] { return SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0); },
         "HY009"},
        {"statistics without a table",
         [&] { return SQLStatistics(stmt, nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, SQL_QUICK); }, "HY009"},
        {"special columns without a table",
         [&] { return SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }, "HY009"},
        {"column privileges without a table",
         [&] { return SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }, "HY009"},
        {"foreign keys without a table",
         [&] { return SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
         "HY009"},
        {"negative length", [&] { return SQLColumns(stmt, nullptr, 0, nullptr, 0, S("x"), -5, nullptr, 0); }, "HY090"},
        {"negative type-list length",
         [&] { return SQLTables(stmt, nullptr, 0, nullptr, 0, S("x"), SQL_NTS, S("TABLE"), -7); }, "HY090"},
        {"100 KB name", [&] { return SQLColumns(stmt, nullptr, 0, nullptr, 0, S(big), SQL_NTS, nullptr, 0); }, ""},
        {"quotes and wildcards",
         [&] { return SQLTables(stmt, nullptr, 0, nullptr, 0, S("a'b\"c%_"), SQL_NTS, S("''',\"\",,"), SQL_NTS); }, ""},
        {"quoted table", [&] { return SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, S("'" + Id("%p") + "'"), SQL_NTS); },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SQLRETURN rc = c.call();
        // On success the result is drained and must be empty, except for "quoted table", where the
        // parent's two key columns are expected. On failure the statement must carry a diagnostic.
        if (*c.state) {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ(c.state, State(stmt).substr(0, 5));
        } else if (SQL_SUCCEEDED(rc)) {
            auto rows = Rows();
            const size_t want = std::string(c.what) == "quoted table" ? 2u : 0u;
            EXPECT_EQ(want, rows.size());
        } else {
            EXPECT_FALSE(State(stmt).empty());
        }
        // Closes any cursor, so the next case starts on an idle statement.
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// Each test is named after Source::name, which must therefore be a valid gtest name and unique
// among the sources.
INSTANTIATE_TEST_SUITE_P(Sources, Catalog, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
