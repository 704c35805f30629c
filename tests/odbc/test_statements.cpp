// Statements through unixODBC on H2 and on the PostgreSQL instance: direct and
// prepared execution, row counts, descriptions, fetch with bound columns and
// SQLGetData, transactions seen from a second connection, multiple results,
// escapes and errors.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "odbc_harness.h"

namespace {

using Source = KvtSource;
// Builds the connection string for a source and a database name; every connection in this suite
// uses the database "stmts".
std::string ConnString(const Source& s, const std::string& db) { return KvtConnString(s, db); }
// Returns the SQLSTATE of the first diagnostic record on the handle, and its message through msg
// when one is given; tests compare it with "" where no record is expected.
std::string State(SQLSMALLINT type, SQLHANDLE h, std::string* msg = nullptr) { return KvtDiagState(type, h, msg); }

// Fixture for every test here, run once per source in kKvtSources; each test gets an environment,
// a connection dbc, a statement stmt and a table name of its own, which SetUp and TearDown drop.
class Statements : public ::testing::TestWithParam<Source> {
protected:
    // Runs once for the suite, before any SetUp, so the ODBC configuration exists before the first
    // SQLDriverConnect.
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
    void SetUp() override
    {
        // A non-empty reason skips the test before any handle is allocated, so TearDown then finds
        // every handle null and frees nothing.
        if (const std::string why = KvtSkipReason(GetParam()); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        // The ODBC version must be set on the environment before a connection is allocated from
        // it; ODBC 3 also selects the 3.x SQLSTATEs the tests compare, such as HY009 and HY090.
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
        dbc = Connect();
        ASSERT_NE(nullptr, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        // Tests run in parallel processes against one PostgreSQL database: a table per test.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterized test's name is "Test/Param"; the part before '/' is cut to 30 characters
        // and the source's name appended, so DdlDmlAndSelectRoundTrip gives
        // kvt_DdlDmlAndSelectRoundTrip_ plus the source name, one table per test and source.
        table = "kvt_" + test.substr(0, test.find('/')).substr(0, 30) + "_" + GetParam().name;
        // Quiet, since the table normally does not exist; this clears what an earlier run left
        // behind.
        Exec("DROP TABLE IF EXISTS " + table, true);
    }
    void TearDown() override
    {
        // stmt is null when SetUp skipped or stopped before allocating it, and then there is no
        // table to drop either.
        if (stmt) {
            // Closes any cursor a test left open, so the DROP can run on the same statement.
            SQLFreeStmt(stmt, SQL_CLOSE);
            Exec("DROP TABLE IF EXISTS " + table, true);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
        // dbc2 is set only by tests that open a second connection; null handles are skipped.
        for (SQLHDBC c : {dbc, dbc2}) {
            if (!c) continue;
            SQLDisconnect(c);
            SQLFreeHandle(SQL_HANDLE_DBC, c);
        }
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Opens one more connection on the fixture's environment; on failure it records a test failure
    // with the SQLSTATE, frees the handle and returns nullptr, so callers assert on the result.
    SQLHDBC Connect()
    {
        SQLHDBC c = nullptr;
        SQLAllocHandle(SQL_HANDLE_DBC, env, &c);
        std::string cs = ConnString(GetParam(), "stmts");
        SQLRETURN rc = SQLDriverConnect(c, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            ADD_FAILURE() << State(SQL_HANDLE_DBC, c);
            SQLFreeHandle(SQL_HANDLE_DBC, c);
            return nullptr;
        }
        return c;
    }
    // Runs SQL directly on s, or on stmt when s is null, and returns the ODBC result; a failure
    // adds a test failure with SQL, SQLSTATE and message unless quiet, used for DROP IF EXISTS and
    // for statements expected to fail.
    SQLRETURN Exec(const std::string& sql, bool quiet = false, SQLHSTMT s = nullptr)
    {
        s = s ? s : stmt;
        // Closing first lets the same handle run again while the previous statement's result is
        // still open, which would otherwise be an invalid cursor state.
        SQLFreeStmt(s, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!quiet && !SQL_SUCCEEDED(rc)) {
            std::string msg;
            ADD_FAILURE() << sql << ": " << State(SQL_HANDLE_STMT, s, &msg) << " " << msg;
        }
        return rc;
    }
    // Counts the rows of the test's table through s, which may belong to another connection, so
    // the count shows only what that connection can see.
    long CountRows(SQLHSTMT s)
    {
        Exec("SELECT COUNT(*) FROM " + table, false, s);
        // Starts at -1, so a count that was never read shows as -1 rather than passing as 0.
        SQLINTEGER n = -1;
        SQLLEN ind = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(s));
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_SLONG, &n, 0, &ind));
        // Closes the cursor so s can run again; CountRows is called repeatedly on the same handle.
        SQLFreeStmt(s, SQL_CLOSE);
        return n;
    }
    SQLHENV env = nullptr;
    // dbc2 stays null unless a test opens a second connection; TearDown frees both.
    SQLHDBC dbc = nullptr, dbc2 = nullptr;
    SQLHSTMT stmt = nullptr;
    std::string table;
};

TEST_P(Statements, DdlDmlAndSelectRoundTrip)
{
    Exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name VARCHAR(40), price DECIMAL(10,2))");
    Exec("INSERT INTO " + table + " VALUES (1, 'apple', 1.25), (2, 'pear', NULL), (3, NULL, 3.5)");
    SQLLEN rows = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &rows));
    // SQLRowCount reports the rows of the last statement on stmt: three rows from one multi-row
    // INSERT.
    EXPECT_EQ(3, rows);
    Exec("UPDATE " + table + " SET price = 2 WHERE id >= 2");
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &rows));
    // Rows 2 and 3 match id >= 2, so two rows are updated, row 2 although its price was NULL.
    EXPECT_EQ(2, rows);

    Exec("SELECT id, name, price FROM " + table + " ORDER BY id");
    SQLSMALLINT cols = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
    EXPECT_EQ(3, cols);
    SQLCHAR name[64];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 3, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
    EXPECT_EQ(SQL_DECIMAL == type || SQL_NUMERIC == type, true) << type;
    // For DECIMAL(10,2) the column size is the precision 10 and the decimal digits are the scale
    // 2.
    EXPECT_EQ(10u, size);
    EXPECT_EQ(2, digits);
    EXPECT_EQ(SQL_NULLABLE, nullable);

    SQLINTEGER id = 0;
    SQLCHAR text[8];
    SQLLEN idInd = 0, textInd = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd));
    // A buffer length of 5 holds four characters and the terminating NUL.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, text, 5, &textInd));
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLFetch(stmt)) << "'apple' cut to a 5-byte buffer";
    EXPECT_EQ("01004", State(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(1, id);
    // The buffer gets "appl" plus NUL, while the indicator keeps the full length 5 of 'apple',
    // which is how an application sees that data was cut.
    EXPECT_STREQ("appl", (char*)text);
    EXPECT_EQ(5, textInd);
    double price = 0;
    SQLLEN priceInd = 0;
    // Column 3 is unbound, so SQLGetData reads it from the current row after the bound columns are
    // filled; 1.25 converts to a double exactly.
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_DOUBLE, &price, 0, &priceInd));
    EXPECT_DOUBLE_EQ(1.25, price);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(2, id);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(3, id);
    // Row 3's name is NULL, so only the bound indicator is set, to SQL_NULL_DATA, and the text
    // buffer holds no value to check.
    EXPECT_EQ(SQL_NULL_DATA, textInd);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
    // A second fetch past the end still answers SQL_NO_DATA rather than an error.
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
    // Unbound columns are left alone by later fetches.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
    // A marker only a write into the no longer bound buffer could change.
    id = -7;
    Exec("SELECT id FROM " + table + " ORDER BY id");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(-7, id) << "a column unbound with SQL_UNBIND must not be written";
}

// Zeros, false, empty text and midnight are values; NULLs of every kind are
// NULL, also in a row after values and in a row before them.
TEST_P(Statements, ZeroAndEmptyValuesAreNotNull)
{
    // PostgreSQL has no VARBINARY, so the binary column and its empty literal differ by engine.
    const bool pg = GetParam().engine == ENGINE_PG;
    Exec("CREATE TABLE " + table + " (k INTEGER, i INTEGER, d DOUBLE PRECISION, b BOOLEAN, t VARCHAR(5), "
         "tm TIME, dt DATE, ts TIMESTAMP, bn " + (pg ? "BYTEA" : "VARBINARY(4)") + ")");
    // In C++ "'\\x'::bytea" is the SQL text '\x'::bytea, the hex form of an empty bytea; X'' is
    // the empty binary literal on the other engines.
    const std::string bin = pg ? "'\\x'::bytea" : "X''";
    Exec("INSERT INTO " + table + " VALUES (1, 0, 0.0, FALSE, '', TIME '00:00:00', DATE '2000-01-01', "
         "TIMESTAMP '2000-01-01 00:00:00', " + bin + ")");
    // k orders the rows, so the all-NULL row is read second, between two rows of values.
    Exec("INSERT INTO " + table + " VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    Exec("INSERT INTO " + table + " VALUES (3, 5, -0.5, TRUE, 'x', TIME '01:02:03', DATE '2001-02-03', "
         "TIMESTAMP '2001-02-03 04:05:06', " + bin + ")");
    Exec("SELECT i, d, b, t, tm, dt, ts, bn FROM " + table + " ORDER BY k");
    // Row 1 holds zero, false, empty and midnight values, row 2 only NULLs, row 3 non-zero values.
    for (int row = 1; row <= 3; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        for (SQLUSMALLINT col = 1; col <= 8; ++col) {
            char buf[64];
            SQLLEN ind = 0;
            // Columns are read in ascending order, as SQLGetData allows by default; every type
            // converts to SQL_C_CHAR, so only the indicator matters, and SQL_SUCCEEDED also
            // accepts a truncation warning.
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof buf, &ind))) << col;
            if (row == 2) {
                EXPECT_EQ(SQL_NULL_DATA, ind) << "column " << col;
            } else {
                EXPECT_NE(SQL_NULL_DATA, ind) << "column " << col;
            }
        }
    }
}

TEST_P(Statements, GetDataReturnsLongTextInPieces)
{
    Exec("CREATE TABLE " + table + " (t VARCHAR(100))");
    Exec("INSERT INTO " + table + " VALUES ('abcdefghijklmnopqrstuvwxy')");
    Exec("SELECT t FROM " + table);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    char buf[10];
    SQLLEN len = 0;
    // The row has 25 characters; a 10-byte buffer takes 9 plus NUL per call, and the length is
    // what remained before that call: 25, then 25 - 9 = 16, then 16 - 9 = 7, the last piece
    // fitting whole with SQL_SUCCESS.
    const struct {
        SQLRETURN rc;
        const char* text;
        SQLLEN len;
    } pieces[] = {{SQL_SUCCESS_WITH_INFO, "abcdefghi", 25}, {SQL_SUCCESS_WITH_INFO, "jklmnopqr", 16},
                  {SQL_SUCCESS, "stuvwxy", 7}};
    for (const auto& p : pieces) {
        ASSERT_EQ(p.rc, SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &len));
        EXPECT_STREQ(p.text, buf);
        EXPECT_EQ(p.len, len);
    }
    // After the whole value was returned, the column has nothing left and answers SQL_NO_DATA.
    EXPECT_EQ(SQL_NO_DATA, SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &len));
}

// A conversion that fails returns nothing: the same column reads again, with
// another C type or a larger buffer, from its first character.
TEST_P(Statements, AFailedConversionLeavesTheValueToReadAgain)
{
    Exec("CREATE TABLE " + table + " (t VARCHAR(20), d DATE)");
    Exec("INSERT INTO " + table + " VALUES ('abc', DATE '2024-01-15')");
    Exec("SELECT t, d FROM " + table);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    SQLINTEGER n = 0;
    char buf[16];
    SQLLEN len = 0;
    // Text that is no number, then the same text as characters, twice.
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &len));
    // 22018 is an invalid character value for a cast: 'abc' is no number.
    EXPECT_EQ("22018", State(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 1, SQL_C_DOUBLE, &n, 0, &len));
    // The failed conversions consumed nothing: "abc" comes from its first character, length 3.
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &len));
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ(3, len);
    // The value has now been read in full, so the column is exhausted.
    EXPECT_EQ(SQL_NO_DATA, SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &len));
    // A date into a buffer too small for its text, then into one that holds it.
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 2, SQL_C_CHAR, buf, 5, &len));
    EXPECT_EQ("22003", State(SQL_HANDLE_STMT, stmt));
    // SQL_C_DEFAULT for a date column is the date structure, three 16-bit fields written into buf,
    // hence the copy into a SQL_DATE_STRUCT.
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_DEFAULT, buf, sizeof buf, &len));
    SQL_DATE_STRUCT date{};
    memcpy(&date, buf, sizeof date);
    EXPECT_EQ(2024, date.year);
    EXPECT_EQ(15, date.day);
    // After a complete read the column answers SQL_NO_DATA in any C type.
    EXPECT_EQ(SQL_NO_DATA, SQLGetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, &len));
}

// Character data in the date, time and timestamp literal forms reads into the
// date/time structures; other text fails with 22018, impossible dates with 22007.
TEST_P(Statements, CharacterDataReadsAsDatesAndTimes)
{
    // Each case stores one text in a VARCHAR column and reads it into a C date, time or timestamp
    // type, with the result, SQLSTATE and fields expected.
    const struct {
        const char* text;
        SQLSMALLINT cType;
        SQLRETURN rc;
        const char* state;
        SQL_TIMESTAMP_STRUCT want;  // the fields the C type has
    } cases[] = {
        {"2024-01-15", SQL_C_TYPE_DATE, SQL_SUCCESS, "", {2024, 1, 15, 0, 0, 0, 0}},
        {"2024-01-15", SQL_C_TYPE_TIMESTAMP, SQL_SUCCESS, "", {2024, 1, 15, 0, 0, 0, 0}},
        {"2024-01-15 10:20:30.25", SQL_C_TYPE_TIMESTAMP, SQL_SUCCESS, "", {2024, 1, 15, 10, 20, 30, 250000000}},
        {"2024-01-15 10:20:30", SQL_C_TYPE_DATE, SQL_SUCCESS_WITH_INFO, "01S07", {2024, 1, 15, 0, 0, 0, 0}},
        {"2024-01-15 10:20:30.25", SQL_C_TYPE_TIME, SQL_SUCCESS_WITH_INFO, "01S07", {0, 0, 0, 10, 20, 30, 0}},
        {"10:20:30", SQL_C_TYPE_TIME, SQL_SUCCESS, "", {0, 0, 0, 10, 20, 30, 0}},
        {"{ts '2024-01-15 10:20:30'}", SQL_C_TIMESTAMP, SQL_SUCCESS, "", {2024, 1, 15, 10, 20, 30, 0}},
        {"abc", SQL_C_TYPE_DATE, SQL_ERROR, "22018", {}},
        {"10:20:30", SQL_C_TYPE_DATE, SQL_ERROR, "22018", {}},
        {"2024-02-30", SQL_C_TYPE_DATE, SQL_ERROR, "22007", {}},
    };
    Exec("CREATE TABLE " + table + " (k INTEGER, t VARCHAR(40))");
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string literal;
        // Doubles single quotes so the {ts '...'} case forms a valid SQL string literal.
        for (const char* p = cases[i].text; *p; ++p) literal += *p == '\'' ? "''" : std::string(1, *p);
        // The case index is the key, so ORDER BY k returns rows in the order of cases.
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", '" + literal + "')");
    }
    Exec("SELECT t FROM " + table + " ORDER BY k");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " as C type " + std::to_string(c.cType));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        // A timestamp structure is large enough for any of the three C types, so one buffer serves
        // every case; the buffer length 0 is ignored for these fixed-size types.
        SQL_TIMESTAMP_STRUCT ts{};
        SQLLEN len = 0;
        const SQLRETURN rc = SQLGetData(stmt, 1, c.cType, &ts, 0, &len);
        ASSERT_EQ(c.rc, rc) << State(SQL_HANDLE_STMT, stmt);
        if (rc != SQL_SUCCESS) {
            EXPECT_EQ(c.state, State(SQL_HANDLE_STMT, stmt));
        }
        // A failed conversion leaves nothing to compare.
        if (rc == SQL_ERROR) continue;
        SQL_TIMESTAMP_STRUCT got{};
        if (c.cType == SQL_C_TYPE_DATE) {
            SQL_DATE_STRUCT d;
            memcpy(&d, &ts, sizeof d);
            got.year = d.year, got.month = d.month, got.day = d.day;
            // 6 bytes is the size of SQL_DATE_STRUCT and of SQL_TIME_STRUCT, three 16-bit fields
            // each.
            EXPECT_EQ(6, len);
        } else if (c.cType == SQL_C_TYPE_TIME) {
            SQL_TIME_STRUCT t;
            memcpy(&t, &ts, sizeof t);
            got.hour = t.hour, got.minute = t.minute, got.second = t.second;
            EXPECT_EQ(6, len);
        } else {
            got = ts;
            // Six 16-bit fields and a 32-bit fraction make 12 + 4 = 16 bytes; SQL_C_TIMESTAMP, the
            // ODBC 2 code, reaches this branch too.
            EXPECT_EQ(16, len);
        }
        // want holds zeros in fields the C type lacks and got is built the same way, so one byte
        // comparison checks every case; the fraction is in nanoseconds, .25 giving 250000000.
        EXPECT_EQ(0, memcmp(&c.want, &got, sizeof got))
            << got.year << "-" << got.month << "-" << got.day << " " << got.hour << ":" << got.minute << ":"
            << got.second << "." << got.fraction;
    }
}

TEST_P(Statements, WideTextKeepsCharactersOutsideTheBmp)
{
    Exec("CREATE TABLE " + table + " (t VARCHAR(20))");
    // A library name ending in 'w' is taken as the wide-character one, so the statement is sent as
    // UTF-16 through SQLExecDirectW.
    if (std::string(GetParam().lib).back() == 'w') {
        std::u16string sql = u"INSERT INTO ";
        // The table name is ASCII, so each char widens to one UTF-16 unit.
        for (char ch : table) sql += (char16_t)ch;
        // é is one UTF-16 unit; U+1F600 lies outside the BMP and takes a surrogate pair.
        sql += u" VALUES ('caf\u00e9 \U0001F600')";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirectW(stmt, (SQLWCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
    } else {
        // A single-byte library takes UTF-8 text.
        Exec("INSERT INTO " + table + " VALUES ('caf\xc3\xa9 \xf0\x9f\x98\x80')");
    }
    Exec("SELECT t FROM " + table);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    SQLWCHAR w[20] = {};
    SQLLEN len = 0;
    // sizeof w is in bytes, as SQLGetData expects for SQL_C_WCHAR; 20 units hold the value's 7
    // plus the terminator.
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_WCHAR, w, sizeof w, &len));
    std::u16string got((char16_t*)w);
    EXPECT_EQ(u"caf\u00e9 \U0001F600", got);
    // c, a, f, é, space and the two surrogates make 7 units, and the length is returned in bytes.
    EXPECT_EQ((SQLLEN)(7 * sizeof(SQLWCHAR)), len);
}

TEST_P(Statements, PreparedStatementRunsAgainOnEachExecute)
{
    Exec("CREATE TABLE " + table + " (n INTEGER)");
    // Each execution inserts the row count at that moment, 0, then 1, then 2, so every SQLExecute
    // must run the statement against the current table.
    std::string sql = "INSERT INTO " + table + " SELECT COUNT(*) FROM " + table;
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(3, CountRows(stmt));
}

// A prepared statement executed many times (enough for a JDBC driver to keep
// it prepared in the database, as pgjdbc does from its sixth run) still runs
// after its table changed: a SELECT * shows a column added since, and an
// INSERT whose table was made again with another type for its parameter's
// column stores the new type's value (on PostgreSQL with character
// parameters sent untyped, as the README recommends, so that text reaches a
// uuid or jsonb column).
TEST_P(Statements, APreparedStatementRunsOnAfterItsTableChanged)
{
    const bool pg = GetParam().engine == ENGINE_PG;
    Exec("CREATE TABLE " + table + " (a INTEGER, b INTEGER)");
    Exec("INSERT INTO " + table + " VALUES (1, 2)");
    const std::string select = "SELECT * FROM " + table;
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)select.c_str(), SQL_NTS));
    // Executes the prepared SELECT, checks its column count, and reads the last column as text: b
    // is 2 before the change, the added c defaults to 3; closing the cursor lets the next run
    // execute.
    const auto run = [&](SQLSMALLINT wantCols, const char* what) {
        SCOPED_TRACE(what);
        std::string msg;
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt, &msg) << msg;
        SQLSMALLINT cols = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
        EXPECT_EQ(wantCols, cols);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
        char last[16] = {};
        SQLLEN ind = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, (SQLUSMALLINT)cols, SQL_C_CHAR, last, sizeof last, &ind));
        EXPECT_STREQ(wantCols == 2 ? "2" : "3", last);
        SQLCloseCursor(stmt);
    };
    // Seven runs, so the statement has passed its sixth execution before the table changes.
    for (int i = 0; i < 7; ++i) run(2, "before the change");
    SQLHSTMT other = nullptr;
    // A second statement on the same connection alters the table while stmt keeps its prepared
    // SELECT.
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other));
    Exec("ALTER TABLE " + table + " ADD c INTEGER DEFAULT 3", false, other);
    run(3, "a column added");
    run(3, "and again");

    SQLFreeHandle(SQL_HANDLE_STMT, other);

    SQLHENV env2 = nullptr;
    SQLHDBC untyped = nullptr;
    // A connection of its own, with character parameters sent untyped on PostgreSQL; other engines
    // get no extra text.
    ASSERT_TRUE(SQL_SUCCEEDED(
        KvtOpenConnection(KvtConnString(GetParam(), "stmts", pg ? "?stringtype=unspecified" : ""), &env2, &untyped)))
        << State(SQL_HANDLE_DBC, untyped);
    SQLHSTMT ins = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, untyped, &ins));
    const std::string insert = "INSERT INTO " + table + "_i VALUES (?)";
    const std::string oldType = pg ? "uuid" : "INTEGER", newType = pg ? "jsonb" : "VARCHAR(40)";
    Exec("DROP TABLE IF EXISTS " + table + "_i", true);
    Exec("CREATE TABLE " + table + "_i (v " + oldType + ")");
    char value[64] = {};
    // SQL_NTS lets the driver take the parameter's length from its NUL, so each snprintf needs no
    // length update.
    SQLLEN len = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(ins, (SQLCHAR*)insert.c_str(), SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, value, sizeof value, &len));
    for (int i = 0; i < 7; ++i) {
        // On PostgreSQL each run binds a uuid ending in the digit i, valid text for the uuid
        // column; elsewhere the integer i as text.
        snprintf(value, sizeof value, pg ? "00000000-0000-0000-0000-00000000000%d" : "%d", i);
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(ins)) << State(SQL_HANDLE_STMT, ins);
    }
    // Dropped and made again through stmt on dbc, while ins on the other connection keeps its
    // prepared INSERT.
    Exec("DROP TABLE " + table + "_i");
    Exec("CREATE TABLE " + table + "_i (v " + newType + ")");
    snprintf(value, sizeof value, "%s", pg ? "{\"a\": 1}" : "text");
    std::string msg;
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(ins)) << State(SQL_HANDLE_STMT, ins, &msg) << msg;
    EXPECT_EQ(pg ? "{\"a\": 1}" : "text", KvtQueryText(dbc, "SELECT v FROM " + table + "_i"));
    SQLFreeHandle(SQL_HANDLE_STMT, ins);
    SQLDisconnect(untyped);
    SQLFreeHandle(SQL_HANDLE_DBC, untyped);
    SQLFreeHandle(SQL_HANDLE_ENV, env2);
    Exec("DROP TABLE IF EXISTS " + table + "_i", true);
}

// A prepared SELECT run again keeps the columns it described only while its
// result gives the same: a table made anew under it with another type or name
// in a column, the column count the same, is described as it is now.
TEST_P(Statements, ARunAgainDescribesWhatItsResultNowIs)
{
    // One row, with a = 1, matches the bound key every time.
    const std::string select = "SELECT * FROM " + table + " WHERE a = ?";
    SQLINTEGER key = 1;
    SQLHSTMT other = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other));
    struct Case {
        const char* second;  // the second column's definition
        const char* value;   // its value in the row, as text
        bool text;           // a character type
    };
    // A base case, then a new type under the same name, a new name keeping that type, and a new
    // name with a new type; two columns in each.
    const Case cases[] = {
        {"b INTEGER", "2", false},
        {"b VARCHAR(20)", "changed", true},
        {"c VARCHAR(20)", "renamed", true},
        {"c INTEGER", "4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        // DDL goes through other, so stmt keeps its prepared statement across every table.
        Exec("DROP TABLE IF EXISTS " + table, true, other);
        Exec("CREATE TABLE " + table + " (a INTEGER, " + c.second + ")", false, other);
        Exec("INSERT INTO " + table + " VALUES (1, " + (c.text ? "'" + std::string(c.value) + "'" : c.value) + ")",
             false, other);
        SQLFreeStmt(other, SQL_CLOSE);
        // Prepared once, on the first table (a JDBC driver may need it to exist).
        if (&c == cases) {
            ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)select.c_str(), SQL_NTS));
            ASSERT_EQ(SQL_SUCCESS,
                      SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr));
        }
        // Six runs per table reach the sixth execution on each one.
        for (int run = 0; run < 6; ++run) {
            std::string msg;
            ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt, &msg) << msg;
            SQLSMALLINT cols = 0, type = 0, digits = 0, nullable = 0, nameLen = 0;
            SQLULEN size = 0;
            SQLCHAR name[64] = {};
            ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
            ASSERT_EQ(2, cols);
            ASSERT_EQ(SQL_SUCCESS,
                      SQLDescribeCol(stmt, 2, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
            // The definition's first character is the column name, b or c, compared ignoring case
            // since engines may fold names.
            EXPECT_STRCASEEQ(std::string(c.second).substr(0, 1).c_str(), (const char*)name);
            EXPECT_EQ(c.text, type == SQL_VARCHAR || type == SQL_WVARCHAR) << type;
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
            char value[32] = {};
            SQLLEN ind = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, value, sizeof value, &ind));
            EXPECT_STREQ(c.value, value);
            SQLCloseCursor(stmt);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// An ETL loop under manual commit: rows read a block at a time on one
// statement, written through another, committed after each block. A data
// source whose cursors the driver says it preserves across a commit
// (PostgreSQL among them, whose JDBC driver streams a read in a transaction
// by a cursor that the commit ends) reads on to the last row; one whose
// cursors close answers the next fetch with an error that has a record.
TEST_P(Statements, ACursorOpenAtTheApplicationsCommitReadsOn)
{
    Exec("CREATE TABLE " + table + " (n INTEGER)");
    // With auto-commit off the INSERTs wait for SQLEndTran, so each commit below falls while
    // read's cursor is open.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    // 99 is none of the SQL_CB_ values 0, 1 and 2, so an answer that was never written cannot pass
    // as one.
    SQLUSMALLINT behavior = 99;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &behavior, sizeof behavior, nullptr));
    if (GetParam().engine == ENGINE_PG || GetParam().engine == ENGINE_MARIADB) {
        EXPECT_EQ(SQL_CB_PRESERVE, behavior);
    }
    SQLHSTMT read = nullptr, write = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &read));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &write));
    // An ordered series 1 to 1000, its SQL chosen by the engine.
    const std::string select = "SELECT s.i FROM " + KvtSeries(GetParam().engine, 1, 1000) + " ORDER BY s.i";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(read, (SQLCHAR*)select.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, read);
    const std::string insert = "INSERT INTO " + table + " VALUES (?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(write, (SQLCHAR*)insert.c_str(), SQL_NTS));
    SQLINTEGER value = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(write, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr));
    int expected = 0;
    SQLRETURN rc = SQL_SUCCESS;
    std::string msg;
    while (rc == SQL_SUCCESS) {
        // Each block fetches up to 250 rows, checks they count up from 1 and inserts each through
        // write; rc keeps the fetch result that ended the block.
        for (int i = 0; i < 250 && (rc = SQLFetch(read)) == SQL_SUCCESS; ++i) {
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(read, 1, SQL_C_SLONG, &value, 0, nullptr));
            ASSERT_EQ(++expected, value);
            ASSERT_EQ(SQL_SUCCESS, SQLExecute(write)) << State(SQL_HANDLE_STMT, write);
        }
        // 1000 rows give four full blocks and four commits; the fifth pass ends on its first
        // fetch, SQL_NO_DATA, with nothing to commit.
        if (rc != SQL_SUCCESS) break;
        ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)) << State(SQL_HANDLE_DBC, dbc);
        // Without preserved cursors one commit is made, then a single fetch shows how the closed
        // cursor answers.
        if (behavior != SQL_CB_PRESERVE) break;
    }
    if (behavior == SQL_CB_PRESERVE) {
        EXPECT_EQ(SQL_NO_DATA, rc) << State(SQL_HANDLE_STMT, read, &msg) << msg;
        EXPECT_EQ(1000, expected);
    } else if ((rc = SQLFetch(read)) == SQL_ERROR) {
        EXPECT_NE("", State(SQL_HANDLE_STMT, read, &msg)) << "an error without a record";
    }
    // Commits the rest and turns auto-commit back on, so CountRows and TearDown run as in other
    // tests.
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0));
    if (behavior == SQL_CB_PRESERVE) {
        EXPECT_EQ(1000, CountRows(stmt));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, read);
    SQLFreeHandle(SQL_HANDLE_STMT, write);
}

TEST_P(Statements, CommitAndRollbackAreSeenFromASecondConnection)
{
    Exec("CREATE TABLE " + table + " (n INTEGER)");
    // A second connection, freed by TearDown through dbc2, whose counts show only what dbc
    // committed.
    dbc2 = Connect();
    ASSERT_NE(nullptr, dbc2);
    SQLHSTMT other = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &other));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    Exec("INSERT INTO " + table + " VALUES (1)");
    // Rolling back discards row 1, so the other connection counts 0.
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
    EXPECT_EQ(0, CountRows(other)) << "rolled back";
    Exec("INSERT INTO " + table + " VALUES (2)");
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    EXPECT_EQ(1, CountRows(other)) << "committed";
    Exec("INSERT INTO " + table + " VALUES (3)");
    // SQLEndTran on the environment commits each of its connections, dbc among them: row 3 becomes
    // visible, count 2.
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT)) << "every connection of the environment";
    EXPECT_EQ(2, CountRows(other));
    Exec("INSERT INTO " + table + " VALUES (4)");
    // SQLTransact is the ODBC 2 call; with a null environment it acts on dbc alone, and rolling
    // back row 4 keeps the count at 2.
    ASSERT_EQ(SQL_SUCCESS, SQLTransact(nullptr, dbc, SQL_ROLLBACK));
    EXPECT_EQ(2, CountRows(other));
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    // Restores auto-commit so later statements on dbc commit on their own.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
}

// SQL that switches the session's auto-commit (where the engine has such a
// statement) is followed: a commit after it reaches the database.
TEST_P(Statements, ACommitAfterSqlTurnedAutoCommitOffReachesTheDatabase)
{
    // Only H2 and MariaDB get a statement; other engines get nullptr and are skipped.
    const char* off = GetParam().engine == ENGINE_H2        ? "SET AUTOCOMMIT FALSE"
                      : GetParam().engine == ENGINE_MARIADB ? "SET autocommit = 0"
                                                            : nullptr;
    if (!off) GTEST_SKIP() << "no SQL statement switches auto-commit";
    const std::string on = GetParam().engine == ENGINE_H2 ? "SET AUTOCOMMIT TRUE" : "SET autocommit = 1";
    Exec("CREATE TABLE " + table + " (n INTEGER)");
    dbc2 = Connect();
    ASSERT_NE(nullptr, dbc2);
    SQLHSTMT other = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &other));
    // Under auto-commit a commit has nothing to do.
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    // Sent as SQL, not through SQLSetConnectAttr, so the driver must notice the change itself.
    Exec(off);
    Exec("INSERT INTO " + table + " VALUES (1)");
    EXPECT_EQ(0, CountRows(other)) << "the insert waits for a commit";
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    EXPECT_EQ(1, CountRows(other)) << "committed";
    Exec(on);
    Exec("INSERT INTO " + table + " VALUES (2)");
    // With auto-commit back on, row 2 is committed at once: count 2.
    EXPECT_EQ(2, CountRows(other)) << "auto-commit again";
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

TEST_P(Statements, EscapesAreRewrittenForTheDataSource)
{
    // Three escapes in one SELECT, a scalar function and date and timestamp literals, each
    // rewritten into the data source's SQL; 2024-02-29 is a leap day, valid only if the date
    // survives intact.
    Exec("SELECT {fn UCASE('abc')}, {d '2024-02-29'}, {ts '2024-02-29 13:14:15'}");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
    char up[8];
    SQL_DATE_STRUCT d{};
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, up, sizeof up, &ind));
    EXPECT_STREQ("ABC", up);
    // A data source may turn the date escape into a character literal
    // (MariaDB does); the driver reads text only as text, so the value is
    // checked in the form the column has.
    SQLSMALLINT type = 0;
    // Null pointers skip name, size, digits and nullability, leaving only the type.
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 2, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr));
    if (type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_WCHAR || type == SQL_WVARCHAR) {
        char text[16];
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind)) << State(SQL_HANDLE_STMT, stmt);
        EXPECT_STREQ("2024-02-29", text);
        return;
    }
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_TYPE_DATE, &d, 0, &ind)) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(2024, d.year);
    EXPECT_EQ(29, d.day);
}

// Escapes nested 4,000 deep (48 KB of SQL) get a syntax error that names the
// nesting, from four threads at once on small stacks, and the connection goes
// on; escapes nested as deep as allowed still run.
TEST_P(Statements, DeeplyNestedEscapesAreRefusedNamingTheNesting)
{
    // Wraps 'a' in depth UCASE escapes; each level adds 12 bytes, "{fn UCASE(" and ")}".
    auto nested = [](int depth) {
        std::string sql = "SELECT ";
        for (int i = 0; i < depth; ++i) sql += "{fn UCASE(";
        sql += "'a'";
        for (int i = 0; i < depth; ++i) sql += ")}";
        return sql;
    };
    const std::string deep = nested(4000);
    // A connection of its own for each thread.
    std::vector<SQLHDBC> dbcs(4, nullptr);
    std::vector<SQLHSTMT> stmts(4, nullptr);
    for (size_t i = 0; i < dbcs.size(); ++i) {
        // A failed connection adds a test failure and stops the test here.
        dbcs[i] = Connect();
        ASSERT_NE(nullptr, dbcs[i]);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbcs[i], &stmts[i]));
    }
    // What one thread gets and reports: its statement, the shared SQL text it only reads, and the
    // prepare's result, SQLSTATE and message.
    struct Run {
        SQLHSTMT stmt;
        const std::string* sql;
        SQLRETURN rc = SQL_SUCCESS;
        std::string state, msg;
    };
    std::vector<Run> runs;
    // runs is filled before any thread starts, so &runs[i] stays valid while threads run.
    for (SQLHSTMT s : stmts) runs.push_back(Run{s, &deep, SQL_SUCCESS, {}, {}});
    std::vector<pthread_t> threads(runs.size());
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 512 KiB per thread: refusing 4,000 levels must fit in a stack this size.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    for (size_t i = 0; i < runs.size(); ++i) {
        // A lambda without captures converts to the function pointer pthread_create takes; each
        // thread works only on its own statement and connection.
        ASSERT_EQ(0, pthread_create(&threads[i], &attr, [](void* p) -> void* {
            auto* r = (Run*)p;
            r->rc = SQLPrepare(r->stmt, (SQLCHAR*)r->sql->c_str(), SQL_NTS);
            SQLCHAR st[6] = {}, msg[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            // Reads record 1 on the thread that prepared, before another call on the handle can
            // replace it.
            SQLGetDiagRec(SQL_HANDLE_STMT, r->stmt, 1, st, &native, msg, sizeof msg, &len);
            r->state = (char*)st;
            r->msg = (char*)msg;
            return nullptr;
        }, &runs[i]));
    }
    // Every thread is joined before results are read or handles freed.
    for (pthread_t t : threads) pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    for (const Run& r : runs) {
        EXPECT_EQ(SQL_ERROR, r.rc);
        EXPECT_EQ("42000", r.state) << r.msg;
        EXPECT_NE(std::string::npos, r.msg.find("Escape clauses nested more than 256 levels deep")) << r.msg;
    }
    for (size_t i = 0; i < dbcs.size(); ++i) {
        SQLFreeHandle(SQL_HANDLE_STMT, stmts[i]);
        SQLDisconnect(dbcs[i]);
        SQLFreeHandle(SQL_HANDLE_DBC, dbcs[i]);
    }
    // 20 levels is under the limit, so it runs on the fixture's connection, still usable, and
    // UCASE gives "A".
    ASSERT_EQ(SQL_SUCCESS, Exec(nested(20)));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    char v[8] = {};
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, v, sizeof v, &ind));
    EXPECT_STREQ("A", v);
}

TEST_P(Statements, ManyRowsCrossFetchBlocksIntact)
{
    // 100000 rows, far more than one fetch block, read through the bound v.
    Exec("SELECT i FROM " + KvtSeries(GetParam().engine, 1, 100000));
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, &ind));
    long long sum = 0, n = 0, expectNext = 1;
    bool ordered = true;
    // Stops on anything but SQL_SUCCESS, so an error shows as a short count.
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        sum += v;
        // ordered stays true only while each value is the previous one plus one, starting at 1.
        ordered = ordered && v == expectNext++;
        ++n;
    }
    EXPECT_EQ(100000, n);
    // 1 + 2 + ... + 100000 = 100000 × 100001 / 2 = 5000050000, more than 32 bits hold, hence long
    // long.
    EXPECT_EQ(100000LL * 100001 / 2, sum);
    EXPECT_TRUE(ordered);
    // Unbinds v, a local, before TearDown uses stmt again.
    SQLFreeStmt(stmt, SQL_UNBIND);
}

TEST_P(Statements, MultipleResultsComeOneAfterAnother)
{
    if (GetParam().engine == ENGINE_H2) GTEST_SKIP() << "H2 runs one statement per execution";
    Exec("SELECT 1; SELECT 2");
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // The result is unchecked; a failed read leaves v unchanged, and the expectation shows it.
    SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &ind);
    EXPECT_EQ(1, v);
    // SQLMoreResults closes the first result and makes the second current.
    ASSERT_EQ(SQL_SUCCESS, SQLMoreResults(stmt)) << State(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &ind);
    EXPECT_EQ(2, v);
    // After the last result SQLMoreResults answers SQL_NO_DATA.
    EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(stmt));
}

// Every result set of a statement list or of a procedure reaches
// SQLMoreResults whatever cursor the application asked for, and each result
// reads its rows once (PHP asks for a static or a dynamic cursor): a cursor
// that cannot serve such a statement is served as a static one.
TEST_P(Statements, EveryResultSetReachesMoreResultsWhateverTheCursor)
{
    const KvtEngine e = GetParam().engine;
    if (e == ENGINE_H2) GTEST_SKIP() << "H2 runs one statement per execution";
    // The list's first result has rows 1 and 2, its second the row 'b'; on MariaDB a procedure
    // gives the same results, called with and without the ODBC escape.
    std::vector<std::string> texts = {"SELECT 1 UNION ALL SELECT 2; SELECT 'b'"};
    if (e == ENGINE_MARIADB) {
        Exec("DROP PROCEDURE IF EXISTS " + table + "_p", true);
        Exec("CREATE PROCEDURE " + table + "_p() BEGIN SELECT 1 UNION ALL SELECT 2; SELECT 'b'; END");
        texts.push_back("{CALL " + table + "_p()}");
        texts.push_back("CALL " + table + "_p()");
    }
    using Attrs = std::vector<std::pair<SQLINTEGER, SQLULEN>>;
    // Each cursor kind with the statement attributes that ask for it; "mixed" is a keyset-driven
    // cursor with a keyset size of 4.
    const std::vector<std::pair<const char*, Attrs>> cursors = {
        {"forward-only", {}},
        {"static", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC}}},
        {"keyset-driven", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}}},
        {"mixed", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}, {SQL_ATTR_KEYSET_SIZE, 4}}},
        {"dynamic", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC}}},
    };
    // The rows of the current result, column 1 as text; at most 10 fetches.
    const auto rows = [](SQLHSTMT s) {
        std::vector<std::string> got;
        SQLRETURN rc = SQL_SUCCESS;
        // The cap of 10 fetches ends the loop on a cursor that would keep returning rows.
        for (int i = 0; i < 10 && SQL_SUCCEEDED(rc = SQLFetch(s)); ++i) {
            char v[16] = {};
            SQLLEN ind = 0;
            SQLGetData(s, 1, SQL_C_CHAR, v, sizeof v, &ind);
            got.push_back(v);
        }
        // The fetch after the last row must answer SQL_NO_DATA, so each row is read once.
        EXPECT_EQ(SQL_NO_DATA, rc) << State(SQL_HANDLE_STMT, s);
        return got;
    };
    for (const std::string& sql : texts) {
        for (const auto& [what, attrs] : cursors) {
            SCOPED_TRACE(std::string(what) + ": " + sql);
            SQLHSTMT s = nullptr;
            // A fresh statement per case, so attributes set for one cursor do not carry over.
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
            for (const auto& [attr, v] : attrs)
                ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, attr, (SQLPOINTER)v, 0))) << State(SQL_HANDLE_STMT, s);
            std::string msg;
            SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_STMT, s, &msg) << msg;
            if (rc == SQL_SUCCESS_WITH_INFO) {
                // The one warning accepted is 01S02, option value changed: the cursor asked for
                // was replaced.
                EXPECT_EQ("01S02", State(SQL_HANDLE_STMT, s));
            }
            EXPECT_EQ((std::vector<std::string>{"1", "2"}), rows(s));
            rc = SQLMoreResults(s);
            EXPECT_EQ(SQL_SUCCESS, rc) << State(SQL_HANDLE_STMT, s, &msg) << msg;
            if (rc == SQL_SUCCESS) {
                EXPECT_EQ((std::vector<std::string>{"b"}), rows(s));
            }
            // A procedure's own outcome may follow as a result without columns.
            SQLSMALLINT cols = 0;
            // Up to three further results without columns are taken, as a procedure may end with
            // its own outcome; the loop stops on any answer but SQL_SUCCESS.
            for (int i = 0; i < 3 && rc == SQL_SUCCESS && (rc = SQLMoreResults(s)) == SQL_SUCCESS; ++i) {
                EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(s, &cols));
                EXPECT_EQ(0, cols);
            }
            // Whether after 'b' or after those results, the statement must end on SQL_NO_DATA.
            EXPECT_EQ(SQL_NO_DATA, rc) << State(SQL_HANDLE_STMT, s);
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        }
    }
    if (e == ENGINE_MARIADB) Exec("DROP PROCEDURE IF EXISTS " + table + "_p", true);
}

TEST_P(Statements, ErrorsCarryTheDatabaseState)
{
    // Quiet, because this error is expected; no test creates a table of that name.
    EXPECT_EQ(SQL_ERROR, Exec("SELECT * FROM no_such_table_kvt", true));
    std::string msg;
    std::string state = State(SQL_HANDLE_STMT, stmt, &msg);
    // The database's own state: PostgreSQL 42P01, H2 42S02 (42S04 while it has no table at all).
    EXPECT_EQ((GetParam().engine == ENGINE_PG) ? "42P01" : "42S0", state.substr(0, (GetParam().engine == ENGINE_PG) ? 5 : 4)) << msg;
    // The message must carry the driver's prefix of bracketed component names ahead of the
    // database's text.
    EXPECT_NE(std::string::npos, msg.find("[Korvanta][ODBC][JDBC Server]")) << msg;
    EXPECT_EQ(SQL_ERROR, SQLPrepare(stmt, nullptr, SQL_NTS));
    EXPECT_EQ("HY009", State(SQL_HANDLE_STMT, stmt)) << "the driver manager refuses a NULL text itself";
    // -5 is neither a length nor SQL_NTS, so the length is invalid: HY090.
    EXPECT_EQ(SQL_ERROR, SQLPrepare(stmt, (SQLCHAR*)"SELECT 1", -5));
    EXPECT_EQ("HY090", State(SQL_HANDLE_STMT, stmt));
    SQLINTEGER v;
    SQLLEN ind;
    // With the cursor closed there is no result, so a fetch and a read both fail.
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(SQL_ERROR, SQLFetch(stmt)) << "no result open";
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &ind));
}

// Between SQLPrepare and SQLExecute, SQLNumResultCols gives the columns of
// any statement that returns rows, whatever its first word, as many as its
// execution then gives; a statement the data source cannot take answers
// its error (class 42) at the prepare or there, never 0 columns with success.
TEST_P(Statements, PreparedStatementsTellTheirColumnsBeforeRunning)
{
    const KvtEngine e = GetParam().engine;
    Exec("CREATE TABLE " + table + " (a INTEGER, b VARCHAR(10))");
    Exec("INSERT INTO " + table + " VALUES (1, 'x')");
    struct Case {
        const char* sql;    // %s: the test's table
        bool h2, pg, my;    // the engines that take it
    };
    const Case rows[] = {
        {"WITH w AS (SELECT a, b FROM %s) SELECT a, b FROM w", true, true, true},
        {"VALUES (1, 2)", true, true, true},
        {"TABLE %s", true, true, false},
        {"SHOW server_version", false, true, false},
        {"SHOW VARIABLES LIKE 'version'", false, false, true},
        {"EXPLAIN SELECT a FROM %s", true, true, true},
        {"(SELECT a FROM %s)", true, true, true},
    };
    for (const Case& c : rows) {
        // Skips a case the engine does not take; any engine other than H2 and PostgreSQL uses the
        // my flag.
        if (!(e == ENGINE_H2 ? c.h2 : e == ENGINE_PG ? c.pg : c.my)) continue;
        char sql[300];
        // Fills in the table name; texts without %s ignore the extra argument.
        snprintf(sql, sizeof sql, c.sql, table.c_str());
        SCOPED_TRACE(sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
        SQLSMALLINT before = -1, after = -1;
        // Asked after the prepare and before execution; before starts at -1 so an unwritten count
        // cannot pass.
        EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &before)) << State(SQL_HANDLE_STMT, stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &after)) << State(SQL_HANDLE_STMT, stmt);
        EXPECT_LT(0, after);
        // The count described before execution must equal the one after it, which must be
        // positive.
        EXPECT_EQ(after, before);
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
    }
    // A statement without rows: 0 columns; one with a syntax error: its
    // error. (MariaDB's Connector/J describes a statement the server refuses
    // as one without columns, its error kept to itself: the execution tells it.)
    SQLFreeStmt(stmt, SQL_CLOSE);
    const std::string update = "UPDATE " + table + " SET a = 2";
    // An UPDATE prepares and describes as 0 columns with success.
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)update.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n)) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(0, n);
    if (e == ENGINE_MARIADB) return;
    for (const char* bad : {"SELEC a FROM %s", "WITH w AS (SELEC 1) SELECT 1", "VALUES (1,"}) {
        char sql[300];
        snprintf(sql, sizeof sql, bad, table.c_str());
        SCOPED_TRACE(sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLRETURN rc = SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS);
        // The error may come at the prepare or at the describe, and either must be SQL_ERROR; n is
        // printed to show a count given instead.
        if (rc == SQL_SUCCESS) rc = SQLNumResultCols(stmt, &n);
        EXPECT_EQ(SQL_ERROR, rc) << n;
        // Class 42 covers syntax errors and access rule violations.
        EXPECT_EQ("42", State(SQL_HANDLE_STMT, stmt).substr(0, 2)) << State(SQL_HANDLE_STMT, stmt);
    }
    // The connection goes on, in a transaction as well.
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    // Row 3 is inserted in the open transaction before the refused statement.
    Exec("INSERT INTO " + table + " VALUES (3, 'y')");
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)"SELEC 1", SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
    // "SELEC 1" prepares, and its error comes at the describe.
    EXPECT_EQ(SQL_ERROR, SQLNumResultCols(stmt, &n));
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    EXPECT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0));
    // The UPDATE was only prepared, never run; rows 1 and 3 make 2, which shows that the refused
    // describe did not end the transaction and lose row 3.
    EXPECT_EQ(2, CountRows(stmt)) << "the insert before the refused statement was committed";
}

// One instance of every test per source in kKvtSources, named by the source's name, which SetUp
// also appends to the table name.
INSTANTIATE_TEST_SUITE_P(Sources, Statements, ::testing::ValuesIn(kKvtSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
