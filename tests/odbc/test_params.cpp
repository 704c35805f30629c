// Parameters through unixODBC: bound values of many C types, NULLs, data at
// execution, parameter arrays and procedure output parameters.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

using Source = KvtSource;
// Each source gives the test-name suffix, the driver library and the engine. The name becomes each
// instantiation's name, and a library whose last character is 'w' makes
// BadSqlTextAndCatalogArgumentsAreRefused use the wide entry points. H2 and MariaDB each run
// twice, once through each of two libraries.
const Source kSources[] = {
    {"H2", "tarvexbs", ENGINE_H2},
    {"H2_wide", "tarvexhw", ENGINE_H2},
    {"PG", "tarvexhs", ENGINE_PG},
    {"HSQLDB", "tarvexbs", ENGINE_HSQLDB},
    {"MY", "tarvexbs", ENGINE_MARIADB},
    {"MY_wide", "tarvexbw", ENGINE_MARIADB},
};
// Joins the SQLSTATE and the message of the handle's diagnostic with one space. Callers that check
// only the state take the first five characters.
std::string State(SQLSMALLINT type, SQLHANDLE h)
{
    std::string msg;
    std::string st = KvtDiagState(type, h, &msg);
    return st + " " + msg;
}

// One value inserted into a column: its C and SQL types, and how it went.
struct ValueCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* name;
    // Column name put into the INSERT that PrepareInsertOf builds.
    const char* column;
    SQLSMALLINT cType, sqlType;
    // When atExec is false, only the first string is used, bound as a buffer of exactly its bytes.
    // Strings may hold NULs or raw struct bytes because the length comes from size(), not from a
    // terminator.
    std::vector<std::string> pieces;  // one bound value, or the pieces sent at execution
    // True sends every piece through SQLPutData after SQL_NEED_DATA. False binds the first piece
    // directly.
    bool atExec;
    // Each test gives this its own meaning: a message fragment, the stored text or an SQLSTATE.
    // Those tests say which.
    const char* outcome;
};

// Every test gets one connection and one statement handle, through the fixture's stmt, dbc and
// table. Tests leave the handle reset (closed, parameters unbound, array size 1) so the next Exec
// on it starts clean.
class Params : public KvtStmtTest {
protected:
    void SetUp() override
    {
        // PostgreSQL runs {call ...} of procedures with CALL only when told to.
        Open("params", "kvp_", "?escapeSyntaxCallMode=callIfNoReturn");
        // Removes a table left by an earlier run, which may not exist. Every DROP here that may
        // find nothing passes true.
        if (stmt) Exec("DROP TABLE " + table, true);
    }
    // Prepares an INSERT of the id and one column, the parameters unbound.
    void PrepareInsertOf(const std::string& column)
    {
        // Names only id and the one column, so the other columns of the test's table get their
        // defaults (NULL).
        const std::string sql = "INSERT INTO " + table + " (id, " + column + ") VALUES (?, ?)";
        // Closes any cursor a previous Exec left open on stmt. Preparing over an open result would
        // fail.
        SQLFreeStmt(stmt, SQL_CLOSE);
        // Drops bindings from the previous case, which point at buffers that may no longer exist.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        // A failed ASSERT here returns only from this helper. Callers must check HasFatalFailure
        // or wrap the call in ASSERT_NO_FATAL_FAILURE before going on.
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
    }
    // Inserts id and the case's value (of column size `size`) into its
    // column: bound, or the pieces sent at execution; answers the execution's answer.
    SQLRETURN InsertOne(const ValueCase& c, SQLINTEGER id, SQLULEN size)
    {
        // Starts as SQL_ERROR, so a prepare that failed fatally reports a failure to the caller.
        SQLRETURN rc = SQL_ERROR;
        PrepareInsertOf(c.column);
        if (HasFatalFailure()) return rc;
        // A local copy. Its buffer, len, id and zero stay alive until this function returns, which
        // covers SQLExecute and the final SQLParamData. Callers reset the parameters afterwards.
        std::string value = c.pieces[0];
        // The indicator is SQL_DATA_AT_EXEC for pieces; otherwise it is the exact byte count, so
        // embedded NULs are sent. For example, "caf\xc3" gives 4.
        SQLLEN zero = 0, len = c.atExec ? SQL_DATA_AT_EXEC : (SQLLEN)value.size();
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &zero);
        // `size` is the column size the SQL type is bound with: 20 for the text tests, 40 for the
        // binary and date/time test. The buffer length equals the value's bytes.
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType, c.sqlType, size, 0, value.data(), (SQLLEN)value.size(),
                         &len);
        rc = SQLExecute(stmt);
        // A bound value finishes in SQLExecute, and its answer (success, or the refusal) is the
        // result.
        if (!c.atExec) return rc;
        EXPECT_EQ(SQL_NEED_DATA, rc) << State(SQL_HANDLE_STMT, stmt);
        // Anything but SQL_NEED_DATA means the driver refused before asking for data, so that
        // answer is returned as is.
        if (rc != SQL_NEED_DATA) return rc;
        SQLPOINTER token = nullptr;
        // The first SQLParamData names the parameter that needs data. Only parameter 2 is at
        // execution here, so one round of pieces suffices.
        EXPECT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
        for (const std::string& piece : c.pieces)
            EXPECT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER)piece.data(), (SQLLEN)piece.size()));
        // The second SQLParamData ends the data and runs the statement. Its return is the
        // execution's result, which the caller judges.
        return SQLParamData(stmt, &token);
    }
    // Makes procedure `name` afresh, its parameters and body written as
    // each engine takes them: HSQLDB's, MariaDB's, PostgreSQL's (plpgsql).
    void MakeProcedure(const std::string& name, const std::string& hsqldb, const std::string& mariadb,
                       const std::string& pg)
    {
        // Engines other than HSQLDB and MariaDB, in practice PostgreSQL, take the pg text. H2
        // tests skip before calling this.
        const KvtEngine engine = GetParam().engine;
        // HSQLDB gets a tolerant DROP and a plain CREATE. The other engines replace in place with
        // CREATE OR REPLACE.
        if (engine == ENGINE_HSQLDB) Exec("DROP PROCEDURE " + name, true);
        if (engine == ENGINE_HSQLDB) Exec("CREATE PROCEDURE " + name + hsqldb);
        else if (engine == ENGINE_MARIADB) Exec("CREATE OR REPLACE PROCEDURE " + name + mariadb);
        else Exec("CREATE OR REPLACE PROCEDURE " + name + pg);
    }
    // Reads column `col` of the current row as character data. A NULL gives "<null>". The return
    // of SQLGetData is not checked, so a failed read gives the empty string the buffer starts as,
    // and text beyond 511 bytes is cut.
    std::string Text(int col)
    {
        char buf[512] = "";
        SQLLEN ind = 0;
        SQLGetData(stmt, (SQLUSMALLINT)col, SQL_C_CHAR, buf, sizeof buf, &ind);
        return ind == SQL_NULL_DATA ? "<null>" : buf;
    }
};

// Binds one value per C type to a seven-column table, then the same prepared INSERT with every
// parameter NULL, and reads both rows back as text.
TEST_P(Params, ValuesOfManyCTypesRoundTrip)
{
    // NUMERIC(38,6) and TIMESTAMP(6) are wide enough that the 38-digit number and the microsecond
    // fraction below must survive exactly.
    Exec("CREATE TABLE " + table +
         " (i INTEGER, b BIGINT, n NUMERIC(38,6), f DOUBLE PRECISION, s VARCHAR(40), d DATE, ts TIMESTAMP(6))");
    std::string sql = "INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
    // The most negative value whose negation still fits: -2147483647, not INT_MIN.
    SQLINTEGER i = -2147483647;
    // 2^53 + 1, the first integer a double cannot hold. Any trip through a double would read back
    // 9007199254740992.
    SQLBIGINT b = 9007199254740993LL;
    // 32 integer digits and 6 fraction digits, 38 in all, the whole precision of the column. Bound
    // as text, so no binary conversion can round it.
    char num[] = "12345678901234567890123456789012.123456";
    double f = 0.1;
    // "café" in UTF-8. The é is the two bytes C3 A9.
    char s[] = "caf\xc3\xa9";
    // A leap day, so a date check that ignored leap years would refuse it.
    SQL_DATE_STRUCT d{2024, 2, 29};
    // The fraction is in nanoseconds: 123456000 is .123456, six digits, which TIMESTAMP(6) keeps
    // whole.
    SQL_TIMESTAMP_STRUCT ts{2024, 2, 29, 13, 14, 15, 123456000};
    // SQL_NTS lets the two character buffers be measured by their terminators. zero serves
    // fixed-size C types, whose length is ignored.
    SQLLEN nts = SQL_NTS, zero = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, &zero));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b, 0, &zero));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 38, 6, num, 0, &nts));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &f, 0, &zero));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, s, 0, &nts));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 6, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 0, &d, 0, &zero));
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(stmt, 7, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &ts, 0, &zero));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    // The same statement again with NULLs, each of its column's SQL type.
    SQLLEN nul = SQL_NULL_DATA;
    // Each NULL is bound with its column's own SQL type, so the driver never has to convert a
    // typed NULL across types.
    const SQLSMALLINT types[] = {SQL_INTEGER, SQL_BIGINT, SQL_NUMERIC, SQL_DOUBLE, SQL_VARCHAR, SQL_TYPE_DATE,
                                 SQL_TYPE_TIMESTAMP};
    // A null value pointer with the SQL_NULL_DATA indicator is a NULL. The C type and column size
    // are then irrelevant, and the same prepared statement runs again.
    for (SQLUSMALLINT p = 1; p <= 7; ++p)
        SQLBindParameter(stmt, p, SQL_PARAM_INPUT, SQL_C_CHAR, types[p - 1], 10, 0, nullptr, 0, &nul);
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    // Releases the bindings to locals before the SELECT reuses stmt.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // Sorts the NULL row last explicitly, because engines differ in where NULLs fall in ORDER BY.
    Exec("SELECT i, b, n, f, s, d, ts FROM " + table + " ORDER BY CASE WHEN i IS NULL THEN 1 ELSE 0 END, i");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ("-2147483647", Text(1));
    EXPECT_EQ("9007199254740993", Text(2));
    // The whole 38-digit text must match. A conversion through a double would lose digits here.
    EXPECT_EQ(num, Text(3)) << "every digit of a 38-digit numeric";
    // 0.1 reads back as the shortest text that gives the same double, not its 17-digit expansion.
    EXPECT_EQ("0.1", Text(4));
    EXPECT_EQ("caf\xc3\xa9", Text(5));
    EXPECT_EQ("2024-02-29", Text(6));
    EXPECT_EQ("2024-02-29 13:14:15.123456", Text(7));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // Every column of the second row, including the date and timestamp, must be NULL.
    for (int c = 1; c <= 7; ++c) EXPECT_EQ("<null>", Text(c)) << c;
}

// An unsigned 64-bit value above the signed maximum, bound SQL_C_UBIGINT or
// as text to an SQL_BIGINT parameter, goes exactly: a column that holds it
// (MariaDB's BIGINT UNSIGNED, a DECIMAL(20) elsewhere) stores it, a signed
// BIGINT column refuses it with the data source's own error.
TEST_P(Params, UnsignedMaximaToBigintParametersGoExactly)
{
    // Only MariaDB has an unsigned BIGINT. The others get DECIMAL(20), which holds 2^64 - 1 (20
    // digits).
    const bool unsignedColumn = GetParam().engine == ENGINE_MARIADB;
    Exec("CREATE TABLE " + table + " (id INTEGER, u " + (unsignedColumn ? "BIGINT UNSIGNED" : "DECIMAL(20)") +
         ", s BIGINT)");
    // 2^64 - 1, the largest SQL_C_UBIGINT. Read as signed it would be -1.
    SQLUBIGINT big = 18446744073709551615ULL;
    // 2^63, one above the signed 64-bit maximum, sent as text to a SQL_BIGINT parameter.
    char text[] = "9223372036854775808";
    SQLLEN zero = 0, nts = SQL_NTS;
    // Row 1 sends the value as SQL_C_UBIGINT, row 2 as text. Each reprepares, so the second
    // binding replaces the first.
    for (SQLINTEGER id : {1, 2}) {
        PrepareInsertOf("u");
        // PrepareInsertOf's ASSERT returned only from the helper, so the test stops here on a
        // failed prepare.
        if (HasFatalFailure()) return;
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &zero);
        if (id == 1) SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_UBIGINT, SQL_BIGINT, 0, 0, &big, 0, &zero);
        else SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_BIGINT, 20, 0, text, 0, &nts);
        EXPECT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << id << ": " << State(SQL_HANDLE_STMT, stmt);
    }
    // Releases the bindings to `id`, which was scoped to the loop, before stmt runs a query.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("SELECT u FROM " + table + " ORDER BY id");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
    // Exactly 20 digits. A signed reading would show -1.
    EXPECT_EQ("18446744073709551615", Text(1));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ("9223372036854775808", Text(1));
    // A signed column: the data source says the value is out of its range.
    PrepareInsertOf("s");
    if (HasFatalFailure()) return;
    // Id 3 goes to the signed column s, where the unsigned maximum cannot fit.
    SQLINTEGER id = 3;
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &zero);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_UBIGINT, SQL_BIGINT, 0, 0, &big, 0, &zero);
    std::string msg;
    // The execution itself must fail. The check below concerns only whose message the diagnostic
    // carries.
    EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
    KvtDiagState(SQL_HANDLE_STMT, stmt, &msg);
    // The message must not contain that phrase, which the test takes as the driver's own range
    // text rather than the data source's.
    EXPECT_EQ(std::string::npos, msg.find("Integer value out of range")) << "the data source's refusal, not the driver's: " << msg;
}

// Sends one value in two SQLPutData pieces, one counted and one terminated, and checks the token,
// the joined value and the state after completion.
TEST_P(Params, DataAtExecutionArrivesInPieces)
{
    Exec("CREATE TABLE " + table + " (id INTEGER, t VARCHAR(100))");
    std::string sql = "INSERT INTO " + table + " VALUES (?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    SQLINTEGER id = 7;
    // SQL_LEN_DATA_AT_EXEC(0) marks the value as sent at execution with no length announced in
    // advance.
    SQLLEN zero = 0, dae = SQL_LEN_DATA_AT_EXEC(0);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &zero);
    // The value pointer 2 is never read. It is the token SQLParamData hands back to name this
    // parameter.
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0, (SQLPOINTER)2, 0, &dae);
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    // The token is exactly the pointer bound for the parameter, which is how an application tells
    // several at-execution parameters apart.
    EXPECT_EQ((SQLPOINTER)2, token);
    // A counted piece of 6 bytes, including the trailing space that joins the words.
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "hello ", 6));
    // A terminated piece; the driver measures it, 5 bytes.
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "world", SQL_NTS));
    // No parameter is left waiting, so this SQLParamData runs the INSERT and answers SQL_SUCCESS.
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << State(SQL_HANDLE_STMT, stmt);
    // The execution has ended, so another piece is out of sequence.
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, (SQLPOINTER) "late", 4)) << "nothing pending";
    // HY010 is the function-sequence error.
    EXPECT_EQ("HY010", State(SQL_HANDLE_STMT, stmt).substr(0, 5));
    Exec("SELECT t FROM " + table);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // The two pieces joined in the order sent: 6 + 5 = 11 bytes.
    EXPECT_EQ("hello world", Text(1));
}

// Column types of each engine: short and long text, short and long binary.
struct TypeNames {
    // Column type for short text, which takes a value whole.
    const char* text;
    // Long text, which the comment above the test says is taken as a stream.
    const char* longText;
    const char* binary;
    const char* longBinary;
};
// Gives each engine's names for the four kinds of column. PostgreSQL uses BYTEA for both binary
// kinds. The default branch covers H2 and HSQLDB.
TypeNames TypesOf(KvtEngine e)
{
    switch (e) {
    case ENGINE_PG: return {"VARCHAR(20)", "TEXT", "BYTEA", "BYTEA"};
    case ENGINE_MARIADB: return {"VARCHAR(20)", "LONGTEXT", "VARBINARY(20)", "LONGBLOB"};
    default: return {"VARCHAR(20)", "CLOB", "VARBINARY(20)", "BLOB"};
    }
}

// A value sent at execution whose pieces hold no bytes is the empty string or
// binary, not a NULL: one empty piece or several, character, wide and binary
// data, to short columns and to long ones (which take the value as a stream).
// Only SQL_NULL_DATA is a NULL.
TEST_P(Params, EmptyValuesAtExecutionAreNotNull)
{
    // The table has one column of each kind. A case writes only its own column, and the others
    // stay NULL.
    const TypeNames t = TypesOf(GetParam().engine);
    Exec(std::string("CREATE TABLE ") + table + " (id INTEGER, t " + t.text + ", lt " + t.longText + ", b " +
         t.binary + ", lb " + t.longBinary + ")");
    struct Case {
        const char* name;
        const char* column;
        SQLSMALLINT cType, sqlType;
        // A length of 0 or SQL_NTS sends no bytes, and SQL_NULL_DATA sends a NULL.
        std::vector<SQLLEN> pieces;  // lengths of the SQLPutData calls
        // Expected indicator on reading back: true means SQL_NULL_DATA, false means 0.
        bool null;                   // the value stored is a NULL
    };
    const Case cases[] = {
        {"char, one empty piece", "t", SQL_C_CHAR, SQL_VARCHAR, {0}, false},
        {"char, three empty pieces", "t", SQL_C_CHAR, SQL_VARCHAR, {0, 0, 0}, false},
        {"char, empty terminated piece", "t", SQL_C_CHAR, SQL_VARCHAR, {SQL_NTS}, false},
        {"wide, one empty piece", "t", SQL_C_WCHAR, SQL_WVARCHAR, {0}, false},
        {"long char, one empty piece", "lt", SQL_C_CHAR, SQL_LONGVARCHAR, {0}, false},
        {"long wide, two empty pieces", "lt", SQL_C_WCHAR, SQL_WLONGVARCHAR, {0, 0}, false},
        {"binary, one empty piece", "b", SQL_C_BINARY, SQL_VARBINARY, {0}, false},
        {"long binary, two empty pieces", "lb", SQL_C_BINARY, SQL_LONGVARBINARY, {0, 0}, false},
        {"char, NULL piece", "t", SQL_C_CHAR, SQL_VARCHAR, {SQL_NULL_DATA}, true},
        {"binary, NULL piece", "b", SQL_C_BINARY, SQL_VARBINARY, {SQL_NULL_DATA}, true},
    };
    // One zero wide unit serves as the buffer for every piece. It is an empty terminated string
    // whether read as narrow or wide, and the lengths given never let anything past it be read.
    const SQLWCHAR none[1] = {0};
    SQLINTEGER id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        ASSERT_NO_FATAL_FAILURE(PrepareInsertOf(c.column));
        // One piece is announced as SQL_DATA_AT_EXEC and several as SQL_LEN_DATA_AT_EXEC(0), so
        // both at-execution forms meet empty data.
        SQLLEN zero = 0, dae = c.pieces.size() == 1 ? SQL_DATA_AT_EXEC : SQL_LEN_DATA_AT_EXEC(0);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &zero);
        // Column size 20 and the token 2. The value buffer is never read.
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType, c.sqlType, 20, 0, (SQLPOINTER)2, 0, &dae);
        ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
        for (SQLLEN len : c.pieces)
            ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER)none, len)) << State(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << State(SQL_HANDLE_STMT, stmt);
        // Drops the bindings to this iteration's locals `zero` and `dae` before Exec reuses stmt.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        Exec("SELECT " + std::string(c.column) + " FROM " + table + " WHERE id = " + std::to_string(id));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
        // The buffer starts non-empty and the indicator starts at 99, so a read that wrote nothing
        // shows up as a mismatch rather than passing.
        char buf[8] = "x";
        SQLLEN ind = 99;
        // Every column type, text included, is read as binary, so the indicator is the stored byte
        // count: 0 for empty, SQL_NULL_DATA for NULL.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_BINARY, buf, sizeof buf, &ind)))
            << State(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(c.null ? SQL_NULL_DATA : 0, ind);
    }
}

// The SQLSTATE and message of the statement's first diagnostic record.
struct Refusal {
    std::string state, message;
};
// Takes the statement's first diagnostic record as the state and message. Tests then compare both
// at once.
Refusal RefusalOf(SQLHSTMT s)
{
    Refusal r;
    r.state = KvtDiagState(SQL_HANDLE_STMT, s, &r.message);
    return r;
}

// Text that is not valid in the library's encoding is refused with where it
// goes wrong, and nothing is written: bad UTF-8 in character values bound or
// sent at execution (a character split between two pieces is valid), lone
// surrogates in wide values, to short and to long (streamed) columns.
TEST_P(Params, BadTextValuesAreRefusedAndNothingWritten)
{
    const TypeNames t = TypesOf(GetParam().engine);
    // One short and one long text column. Wide cases go to the same columns as narrow ones.
    Exec(std::string("CREATE TABLE ") + table + " (id INTEGER, t " + t.text + ", lt " + t.longText + ")");
    using Case = ValueCase;  // outcome: what the message says, "" when the value goes in
    // Turns UTF-16 code units into their raw bytes in host order, two per unit, so a wide value
    // fits in a ValueCase string. The list {'a', 0xD800, 'b'} gives 6 bytes.
    auto w = [](std::initializer_list<char16_t> units) {
        return std::string((const char*)std::u16string(units).data(), units.size() * 2);
    };
    // Ids follow the case order from 1. The character split between two pieces is case 7, which
    // the final check reads back.
    const Case cases[] = {
        {"Latin-1 byte", "t", SQL_C_CHAR, SQL_VARCHAR, {"caf\xe9"}, false, "Invalid UTF-8 sequence at byte 4"},
        {"EUC-JP text", "t", SQL_C_CHAR, SQL_VARCHAR, {"\xa4\xa2\xa4\xa4"}, false, "at byte 1"},
        {"Latin-1 byte to a long column", "lt", SQL_C_CHAR, SQL_LONGVARCHAR, {"ab\xe9"}, false, "at byte 3"},
        {"lone high surrogate", "t", SQL_C_WCHAR, SQL_WVARCHAR, {w({u'a', 0xD800, u'b'})}, false,
         "Unpaired surrogate at character 2"},
        {"lone low surrogate to a long column", "lt", SQL_C_WCHAR, SQL_WLONGVARCHAR, {w({0xDC00})}, false,
         "Unpaired surrogate at character 1"},
        {"pieces, a bad byte", "t", SQL_C_CHAR, SQL_VARCHAR, {"caf", "\xe9"}, true, "at byte 4"},
        {"pieces, a character split between two", "t", SQL_C_CHAR, SQL_VARCHAR, {"caf\xc3", "\xa9"}, true, ""},
        {"pieces, a pair split between two", "lt", SQL_C_WCHAR, SQL_WLONGVARCHAR, {w({0xD83D}), w({0xDE00})}, true,
         ""},
        {"pieces, a pair never finished", "t", SQL_C_WCHAR, SQL_WVARCHAR, {w({u'x'}), w({0xD83D})}, true,
         "Unpaired surrogate at character 2"},
    };
    SQLINTEGER id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQLRETURN rc = SQL_ERROR;
        // InsertOne binds with column size 20. A refused case must leave the row with this id
        // absent.
        ASSERT_NO_FATAL_FAILURE(rc = InsertOne(c, ++id, 20));
        const Refusal r = RefusalOf(stmt);
        // A non-empty outcome means a refusal whose message contains that text; an empty one means
        // the row goes in.
        if (*c.outcome) {
            EXPECT_EQ(SQL_ERROR, rc);
            // 22018 is the SQLSTATE these refusals of text are expected to carry.
            EXPECT_EQ("22018", r.state);
            EXPECT_NE(std::string::npos, r.message.find(c.outcome)) << r.message;
        } else {
            EXPECT_EQ(SQL_SUCCESS, rc) << r.state << " " << r.message;
        }
        // InsertOne's bindings pointed at its own locals, which are gone, so they are dropped
        // before Exec.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        Exec("SELECT COUNT(*) FROM " + table + " WHERE id = " + std::to_string(id));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        // "0" rows for a refusal and "1" for an accepted value show that nothing partial was
        // written.
        EXPECT_EQ(*c.outcome ? "0" : "1", Text(1));
    }
    // What went in whole reads back as the application meant it.
    Exec("SELECT t FROM " + table + " WHERE id = 7");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // The pieces joined back into "café", proving the split byte was put back together and not
    // refused on its own.
    EXPECT_EQ("caf\xc3\xa9", Text(1));
}

// Binary data and dates, times and timestamps bound as character data:
// binary data goes byte for byte (refused when it is not text of the
// library's encoding), a date/time as its literal text, the fraction as
// given; bound, sent at execution in pieces and in a parameter array, to
// short and long, narrow and wide character types.
TEST_P(Params, BinaryAndDateTimeValuesToCharacterParameters)
{
    const TypeNames t = TypesOf(GetParam().engine);
    // t is 40 long, enough for "2026-12-17 12:34:56.123".
    Exec(std::string("CREATE TABLE ") + table + " (id INTEGER, t VARCHAR(40), lt " + t.longText + ")");
    // Takes the raw bytes of a date or time structure, so InsertOne can bind them as a buffer of
    // exactly sizeof bytes.
    auto bytes = [](const auto& v) { return std::string((const char*)&v, sizeof v); };
    // February 30 does not exist, so badDate is the case answered 22008.
    const SQL_DATE_STRUCT date{2026, 12, 17}, badDate{2026, 2, 30};
    const SQL_TIME_STRUCT time{12, 34, 56};
    // The fraction 123000000 ns is .123. whole has a zero fraction and is expected to show none.
    const SQL_TIMESTAMP_STRUCT stamp{2026, 12, 17, 12, 34, 56, 123000000}, whole{1, 1, 1, 0, 0, 0, 0};
    using Case = ValueCase;  // outcome: what the column holds, or the refusal's state
    // Ids follow the case order from 1, the same as in the text test.
    const Case cases[] = {
        {"binary", "t", SQL_C_BINARY, SQL_VARCHAR, {"foo"}, false, "foo"},
        {"binary UTF-8 to a wide type", "t", SQL_C_BINARY, SQL_WVARCHAR, {"caf\xc3\xa9"}, false, "caf\xc3\xa9"},
        {"binary to a long column", "lt", SQL_C_BINARY, SQL_LONGVARCHAR, {"long foo"}, false, "long foo"},
        {"binary in pieces", "t", SQL_C_BINARY, SQL_VARCHAR, {"fo", "o"}, true, "foo"},
        {"binary, not UTF-8", "t", SQL_C_BINARY, SQL_VARCHAR, {"\xff\xfe"}, false, "22018"},
        {"binary with a NUL byte", "t", SQL_C_BINARY, SQL_VARCHAR, {std::string("a\0b", 3)}, false, "22018"},
        {"date", "t", SQL_C_TYPE_DATE, SQL_VARCHAR, {bytes(date)}, false, "2026-12-17"},
        {"date to a wide type", "t", SQL_C_TYPE_DATE, SQL_WVARCHAR, {bytes(date)}, false, "2026-12-17"},
        {"time", "t", SQL_C_TYPE_TIME, SQL_CHAR, {bytes(time)}, false, "12:34:56"},
        {"timestamp", "t", SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, {bytes(stamp)}, false, "2026-12-17 12:34:56.123"},
        {"timestamp to a long column", "lt", SQL_C_TYPE_TIMESTAMP, SQL_LONGVARCHAR, {bytes(whole)}, false,
         "0001-01-01 00:00:00"},
        {"timestamp at execution", "t", SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, {bytes(stamp)}, true,
         "2026-12-17 12:34:56.123"},
        {"a date that is none", "t", SQL_C_TYPE_DATE, SQL_VARCHAR, {bytes(badDate)}, false, "22008"},
    };
    SQLINTEGER id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQLRETURN rc = SQL_ERROR;
        // Column size 40 matches the VARCHAR(40) column t.
        ASSERT_NO_FATAL_FAILURE(rc = InsertOne(c, ++id, 40));
        // An outcome of exactly five characters starting with a digit is an SQLSTATE, such as
        // "22018". "foo", "12:34:56" and every date fail that test and are stored texts.
        const bool refused = strlen(c.outcome) == 5 && isdigit((unsigned char)c.outcome[0]);
        const Refusal r = RefusalOf(stmt);
        if (refused) {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ(c.outcome, r.state) << r.message;
        } else {
            EXPECT_EQ(SQL_SUCCESS, rc) << r.state << " " << r.message;
        }
        // The bindings point at InsertOne's locals, which are already gone.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        Exec("SELECT " + std::string(c.column) + " FROM " + table + " WHERE id = " + std::to_string(id));
        if (refused) {
            // A refused value leaves no row with this id, so the SELECT finds nothing.
            EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt)) << "nothing written";
            continue;
        }
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        // Accepted values read back as the text given. A timestamp's fraction appears only to the
        // digits it has, e.g. .123 for 123000000 ns.
        EXPECT_EQ(c.outcome, Text(1));
    }
    // A parameter array of binary values.
    ASSERT_NO_FATAL_FAILURE(PrepareInsertOf("t"));
    // Ids above 100 keep the array's rows apart from the case rows.
    SQLINTEGER ids[2] = {101, 102};
    // Column-wise layout with a stride of 8 bytes per value. The second value is "baz" plus the
    // two bytes of é.
    char values[2][8] = {"bar", "baz\xc3\xa9"};
    // Explicit lengths 3 and 5 give the bytes, so the terminators are never sent.
    SQLLEN idInd[2] = {0, 0}, lens[2] = {3, 5};
    // Two parameter sets in one execution. The size is set back to 1 afterwards so later
    // statements run once.
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idInd);
    // Buffer length 8 is the stride between the two values in `values`.
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARCHAR, 8, 0, values, 8, lens);
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("SELECT t FROM " + table + " WHERE id > 100 ORDER BY id");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("bar", Text(1));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("baz\xc3\xa9", Text(1));
}

// In a parameter array the row with bad text fails with its status and is not
// written; the rows before it are.
TEST_P(Params, BadTextInAParameterArrayFailsItsRow)
{
    // VARCHAR(10) fits every name, so only bad text can fail a row.
    Exec("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(10))");
    const std::string sql = "INSERT INTO " + table + " VALUES (?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    SQLINTEGER ids[3] = {1, 2, 3};
    // "bad\xff" is the second row. Its fourth byte is the invalid one, which is why the message
    // names byte 4.
    char names[3][10] = {"ok", "bad\xff", "later"};
    SQLLEN idLen[3] = {0, 0, 0}, nameLen[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    // 99 is no SQL_PARAM_* status, so a status the driver did not write shows as a mismatch.
    SQLUSMALLINT status[3] = {99, 99, 99};
    SQLULEN done = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &done, 0));
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idLen);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, names, 10, nameLen);
    EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
    const Refusal r = RefusalOf(stmt);
    EXPECT_EQ("22018", r.state) << r.message;
    EXPECT_NE(std::string::npos, r.message.find("at byte 4")) << r.message;
    // The row before the bad one ran and succeeded.
    EXPECT_EQ(SQL_PARAM_SUCCESS, status[0]);
    EXPECT_EQ(SQL_PARAM_ERROR, status[1]);
    // The row after the failing one is never run.
    EXPECT_EQ(SQL_PARAM_UNUSED, status[2]);
    // Two parameter sets were processed: the good one and the one that failed.
    EXPECT_EQ(2u, done);
    // The status pointer aims at a local array and is cleared before the function ends. The size
    // goes back to 1.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0));
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("SELECT id FROM " + table + " ORDER BY id");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("1", Text(1));
    // Only id 1 exists.
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt)) << "the bad row and the rows after it are not written";
}

// SQL text and catalog function arguments that are not valid text are
// refused before anything reaches the data source: invalid UTF-8 through the
// single-byte entry points, lone surrogates through the wide ones. SQL text
// answers 42000, a catalog name or pattern 22018, each naming where.
TEST_P(Params, BadSqlTextAndCatalogArgumentsAreRefused)
{
    // The second source field ends in 'w' for the wide library, whose applications call the W
    // entry points.
    const bool wide = std::string(GetParam().lib).back() == 'w';
    Exec("CREATE TABLE " + table + " (id INTEGER, t VARCHAR(20))");
    // Widens ASCII text unit by unit, appends raw units such as a lone surrogate, and ends with a
    // zero, so the result can go with SQL_NTS.
    auto toWide = [](const std::string& ascii, std::initializer_list<SQLWCHAR> tail) {
        std::vector<SQLWCHAR> out(ascii.begin(), ascii.end());
        out.insert(out.end(), tail);
        out.push_back(0);
        return out;
    };
    const std::string insert = "INSERT INTO " + table + " VALUES (1, 'x')";
    const std::string head = "INSERT INTO " + table + " VALUES (1, '";
    // The 1-based position of the first character after `head`. In the wide case that is the lone
    // surrogate, so the message must name this number.
    const size_t at = head.size() + 1;
    SQLRETURN direct, prepared, native;
    if (wide) {
        // head, then an unpaired high surrogate where the string literal's text begins, then the
        // literal's closing quote and parenthesis.
        std::vector<SQLWCHAR> bad = toWide(head, {0xD800, u'\'', u')'});
        direct = SQLExecDirectW(stmt, bad.data(), SQL_NTS);
        EXPECT_EQ(SQL_ERROR, direct);
        Refusal r = RefusalOf(stmt);
        EXPECT_EQ("42000", r.state);
        EXPECT_NE(std::string::npos,
                  r.message.find("Unpaired surrogate at character " + std::to_string(at) + " of the SQL text"))
            << r.message;
        // A counted length, the units without the terminator, so the refusal does not depend on
        // SQL_NTS.
        prepared = SQLPrepareW(stmt, bad.data(), (SQLINTEGER)(bad.size() - 1));
        EXPECT_EQ("42000", RefusalOf(stmt).state);
        SQLWCHAR out[256];
        SQLINTEGER outLen = 0;
        // SQLNativeSqlW works on the connection, so its diagnostic is read from dbc, not from
        // stmt.
        native = SQLNativeSqlW(dbc, bad.data(), SQL_NTS, out, 256, &outLen);
        EXPECT_EQ("42000", KvtDiagState(SQL_HANDLE_DBC, dbc));
        // "kv", a lone low surrogate and "%": the bad unit is character 3 of the table-name
        // pattern.
        std::vector<SQLWCHAR> pattern = toWide("kv", {0xDC00, u'%'});
        EXPECT_EQ(SQL_ERROR, SQLTablesW(stmt, nullptr, 0, nullptr, 0, pattern.data(), SQL_NTS, nullptr, 0));
        r = RefusalOf(stmt);
        EXPECT_EQ("22018", r.state);
        EXPECT_NE(std::string::npos, r.message.find("Unpaired surrogate at character 3")) << r.message;
        // Length 3 covers "kv" and the surrogate, so a counted argument is checked over exactly
        // its given length.
        EXPECT_EQ(SQL_ERROR, SQLColumnsW(stmt, nullptr, 0, nullptr, 0, pattern.data(), 3, nullptr, 0));
        EXPECT_EQ("22018", RefusalOf(stmt).state);
    } else {
        // After the quote come "caf" and a lone Latin-1 byte. The bad byte is the fourth after
        // `head`, hence at + 3.
        std::string bad = head + "caf\xe9')";
        direct = SQLExecDirect(stmt, (SQLCHAR*)bad.c_str(), SQL_NTS);
        EXPECT_EQ(SQL_ERROR, direct);
        Refusal r = RefusalOf(stmt);
        EXPECT_EQ("42000", r.state);
        EXPECT_NE(std::string::npos,
                  r.message.find("Invalid UTF-8 sequence at byte " + std::to_string(at + 3) + " of the SQL text"))
            << r.message;
        prepared = SQLPrepare(stmt, (SQLCHAR*)bad.c_str(), (SQLINTEGER)bad.size());
        EXPECT_EQ("42000", RefusalOf(stmt).state);
        SQLCHAR out[512];
        SQLINTEGER outLen = 0;
        native = SQLNativeSql(dbc, (SQLCHAR*)bad.c_str(), SQL_NTS, out, sizeof out, &outLen);
        EXPECT_EQ("42000", KvtDiagState(SQL_HANDLE_DBC, dbc));
        // The third byte of the pattern is not valid UTF-8, so byte 3 is named.
        EXPECT_EQ(SQL_ERROR, SQLTables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"kv\xa4%", SQL_NTS, nullptr, 0));
        r = RefusalOf(stmt);
        EXPECT_EQ("22018", r.state);
        EXPECT_NE(std::string::npos, r.message.find("Invalid UTF-8 sequence at byte 3")) << r.message;
        // A counted column-name argument of 4 bytes, refused for its encoding like the pattern
        // above.
        EXPECT_EQ(SQL_ERROR, SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"kv\xc0\xa7", 4, nullptr, 0));
        EXPECT_EQ("22018", RefusalOf(stmt).state);
    }
    EXPECT_EQ(SQL_ERROR, prepared);
    EXPECT_EQ(SQL_ERROR, native);
    // Nothing was written, and the statement still works.
    Exec("SELECT COUNT(*) FROM " + table);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("0", Text(1));
    // The same handle runs a valid INSERT after all those refusals.
    Exec(insert);
}

// The length an application gives is the text, through the wide calls: a
// NUL inside SQL text is refused (the text before it is another statement),
// a character value with a NUL is stored whole or refused, never cut.
TEST_P(Params, ANulInsideAGivenLengthIsNeverACut)
{
    Exec("CREATE TABLE " + table + " (id INTEGER, t VARCHAR(20))");
    Exec("INSERT INTO " + table + " VALUES (1, 'x')");
    // DELETE text with a NUL in the middle. Cut at the NUL it would delete every row with id > 0;
    // whole, the condition "id > 0 AND id < 0" deletes none.
    const std::string del = "DELETE FROM " + table + " WHERE id > 0" + '\0' + " AND id < 0";
    // Each byte is widened to one unit, so the wide text keeps the NUL at the same place, and its
    // size counts the units after it.
    const std::vector<SQLWCHAR> wdel(del.begin(), del.end());
    auto count = [&](const std::string& where) {
        Exec("SELECT COUNT(*) FROM " + table + where);
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        return Text(1);
    };
    for (const bool prepare : {false, true}) {
        SCOPED_TRACE(prepare ? "SQLPrepareW" : "SQLExecDirectW");
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The length given is the full unit count, NUL included. Nothing in the text ends it
        // early.
        SQLRETURN rc = prepare ? SQLPrepareW(stmt, (SQLWCHAR*)wdel.data(), (SQLINTEGER)wdel.size())
                               : SQLExecDirectW(stmt, (SQLWCHAR*)wdel.data(), (SQLINTEGER)wdel.size());
        // If prepare accepts the text, the refusal has to come at execution instead. Either way
        // the final return must be SQL_ERROR.
        if (prepare && rc == SQL_SUCCESS) rc = SQLExecute(stmt);
        EXPECT_EQ(SQL_ERROR, rc);
        const Refusal r = RefusalOf(stmt);
        EXPECT_EQ("42000", r.state) << r.message;
        EXPECT_NE(std::string::npos, r.message.find("NUL character at character")) << r.message;
        // The single row inserted above survives both forms, so nothing ran as a cut statement.
        EXPECT_EQ("1", count("")) << "no row was deleted";
    }
    // "a", NUL, "b" as narrow and as wide text of their given lengths.
    const char narrow[] = {'a', 0, 'b'};
    const SQLWCHAR wide[] = {u'a', 0, u'b'};
    struct {
        SQLINTEGER id;
        SQLSMALLINT cType, sqlType;
        const void* value;
        SQLLEN len;
    } values[] = {{10, SQL_C_CHAR, SQL_VARCHAR, narrow, 3}, {11, SQL_C_WCHAR, SQL_WVARCHAR, wide, 6}};
    for (auto& v : values) {
        SCOPED_TRACE(v.id);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        const std::string insert = "INSERT INTO " + table + " VALUES (?, ?)";
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS));
        SQLLEN zero = 0;
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v.id, 0, &zero);
        // The same `len` is both the buffer length and the indicator, so the driver reads exactly
        // those bytes.
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, v.cType, v.sqlType, 20, 0, (SQLPOINTER)v.value, v.len, &v.len);
        const SQLRETURN rc = SQLExecute(stmt);
        const Refusal r = RefusalOf(stmt);
        // Drops the binding to the loop variable before count() reuses stmt.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        const std::string where = " WHERE id = " + std::to_string(v.id);
        // Only H2 must accept the NUL. Other engines may store it whole or refuse it, and the code
        // below checks whichever happened.
        if (GetParam().engine == ENGINE_H2) EXPECT_EQ(SQL_SUCCESS, rc) << "H2 stores a NUL: " << r.message;
        // A refusal must be whole: no row with this id exists.
        if (rc != SQL_SUCCESS) {
            EXPECT_EQ("0", count(where)) << "refused whole: " << r.state << " " << r.message;
            continue;
        }
        // The data source's own reading of what it stored: all three characters.
        Exec("SELECT LENGTH(t), SUBSTRING(t, 1, 1), SUBSTRING(t, 3, 1) FROM " + table + where);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        EXPECT_EQ("3", Text(1));
        EXPECT_EQ("a", Text(2));
        EXPECT_EQ("b", Text(3));
    }
}

TEST_P(Params, ParameterArraysRunEveryRow)
{
    Exec("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(10))");
    std::string sql = "INSERT INTO " + table + " VALUES (?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    SQLINTEGER ids[4] = {1, 2, 3, 4};
    // Column-wise arrays, with names laid out 10 bytes apart. The fourth row's text is ignored
    // because its indicator says NULL.
    char names[4][10] = {"a", "bb", "ccc", ""};
    SQLLEN idLen[4] = {0, 0, 0, 0}, nameLen[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NULL_DATA};
    SQLULEN done = 0;
    // SQLParamOptions sets the array size to 4 and the address of the processed-rows counter in
    // one call.
    ASSERT_EQ(SQL_SUCCESS, SQLParamOptions(stmt, 4, &done)) << State(SQL_HANDLE_STMT, stmt);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idLen);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, names, 10, nameLen);
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    // All four sets ran.
    EXPECT_EQ(4u, done);
    SQLLEN rows = 0;
    SQLRowCount(stmt, &rows);
    // The row count totals the rows of every parameter set: 4 inserts of one row each.
    EXPECT_EQ(4, rows);
    // Back to one set, and the null pointer stops the driver writing to `done` after this frame
    // ends.
    SQLParamOptions(stmt, 1, nullptr);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("SELECT name FROM " + table + " ORDER BY id");
    // The fourth row's SQL_NULL_DATA indicator stored a NULL.
    const char* expect[] = {"a", "bb", "ccc", "<null>"};
    for (const char* e : expect) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        EXPECT_EQ(e, Text(1));
    }
}

// Row-wise parameter arrays packed as pyodbc's fast_executemany packs them:
// each value followed by its length, no padding, so lengths lie at any byte.
TEST_P(Params, PackedRowWiseArraysAreReadWhereverTheirLengthsLie)
{
    Exec("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(11))");
    const std::string sql = "INSERT INTO " + table + " VALUES (?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    // Row layout: the id at 0, its 8-byte indicator at 4, the name at 12 (up to 11 bytes), its
    // indicator at 23, and 31 bytes per row. Both indicators sit at offsets no SQLLEN alignment
    // allows.
    constexpr size_t kId = 0, kIdLen = 4, kName = 12, kNameLen = 23, kRow = 31;   // lengths at odd places
    const char* names[] = {"one", "", "three"};
    // One spare byte in front, so shifting `base` by one leaves room for three full rows.
    std::vector<char> rows(3 * kRow + 1);
    // Row r starts at base + 31r: offsets 1, 32 and 63 from the vector's start, all unaligned for
    // an SQLLEN.
    char* base = rows.data() + 1;   // and the rows themselves start at an odd address
    for (int r = 0; r < 3; ++r) {
        char* row = base + r * kRow;
        const SQLINTEGER id = r + 1;
        // Row 2 sends a NULL name. The others send exactly strlen bytes, without a terminator.
        const SQLLEN idLen = 0, nameLen = r == 1 ? SQL_NULL_DATA : (SQLLEN)strlen(names[r]);
        // memcpy writes values at unaligned addresses, where a plain store through a typed pointer
        // would not be allowed.
        memcpy(row + kId, &id, sizeof id);
        memcpy(row + kIdLen, &idLen, sizeof idLen);
        memcpy(row + kName, names[r], strlen(names[r]));
        memcpy(row + kNameLen, &nameLen, sizeof nameLen);
    }
    // A row-wise bind type is the row's byte size. Row r of each parameter is read at its bound
    // address plus 31r.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)kRow, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0));
    // The indicator pointer is the unaligned address in row 0. The driver has to read it without
    // assuming alignment.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, base + kId, 0,
                                            (SQLLEN*)(base + kIdLen)));
    // Buffer length 11 matches VARCHAR(11) and the 11 bytes between the name and its indicator.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 11, 0, base + kName, 11,
                                            (SQLLEN*)(base + kNameLen)));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    // The statement keeps the bind type of 31. Only the array size goes back to 1 before the
    // SELECT.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0));
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("SELECT id, name FROM " + table + " ORDER BY id");
    // Row 2 reads as NULL, so the unaligned SQL_NULL_DATA indicator was read in full.
    const char* expect[][2] = {{"1", "one"}, {"2", "<null>"}, {"3", "three"}};
    for (auto& e : expect) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        EXPECT_EQ(e[0], Text(1));
        EXPECT_EQ(e[1], Text(2));
    }
}

// Row-wise parameter arrays with a bind offset, an ignored row, the status
// array, and a failing row that stops the rows after it.
TEST_P(Params, RowWiseArraysWithStatusesAndIgnoredRows)
{
    Exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name VARCHAR(10))");
    std::string sql = "INSERT INTO " + table + " VALUES (?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    // One application row holds both values and their indicators. sizeof(Row) is the row-wise bind
    // type.
    struct Row {
        SQLINTEGER id;
        SQLLEN idLen;
        char name[10];
        SQLLEN nameLen;
    };
    // The application's rows start one element into the buffer: the offset moves every binding.
    Row rows[5] = {{}, {1, 0, "one", SQL_NTS}, {2, 0, "two", SQL_NTS}, {3, 0, "", SQL_NULL_DATA}, {4, 0, "four", 4}};
    // Each bound address, value and indicator alike, has this added before use.
    SQLULEN offset = sizeof(Row);
    SQLUSMALLINT status[4] = {99, 99, 99, 99};
    // The second set (id 2) is ignored. The others proceed.
    SQLUSMALLINT operation[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
    SQLULEN done = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operation, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &done, 0));
    // Addresses in rows[0]. With the offset and the row stride, set k reads rows[k + 1].
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0].id, 0, &rows[0].idLen);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, rows[0].name, sizeof rows[0].name,
                     &rows[0].nameLen);
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    // Ids 1, 3 and 4 ran. The ignored set is not counted as processed.
    EXPECT_EQ(3u, done) << "the ignored row is not sent";
    // An ignored set reports SQL_PARAM_UNUSED.
    const SQLUSMALLINT ok[] = {SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ok[i], status[i]) << i;

    // Run again with ids 5, 1 (a duplicate key), 6: the failing row stops the array.
    rows[1].id = 5;
    rows[2].id = 1;
    rows[3].id = 6;
    rows[4].id = 7;
    // The second set now proceeds too, so every set is sent until the failure.
    operation[1] = SQL_PARAM_PROCEED;
    // Closes the first run's result so the prepared statement can execute again.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_ERROR, SQLExecute(stmt));
    const Refusal dup = RefusalOf(stmt);
    // Class 23 is an integrity-constraint violation, reported by the data source.
    EXPECT_EQ("23", dup.state.substr(0, 2)) << "the data source's own refusal of the duplicate key: " << dup.state << " "
                                            << dup.message;
    // The set with id 5 succeeded, the duplicate failed, and the two after it never ran.
    const SQLUSMALLINT failed[] = {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(failed[i], status[i]) << i;
    // Processed counts the failing set: 2.
    EXPECT_EQ(2u, done);

    // The statement outlives this frame's buffers: it lets go of every one.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0));
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("SELECT id, name FROM " + table + " ORDER BY id");
    // Rows 1, 3 and 4 from the first run. Row 3's name is NULL through its SQL_NULL_DATA
    // indicator.
    const char* expect[][2] = {{"1", "one"}, {"3", "<null>"}, {"4", "four"}};
    for (auto& e : expect) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        EXPECT_EQ(e[0], Text(1));
        EXPECT_EQ(e[1], Text(2));
    }
    // Id 5, the row before the duplicate, is expected after the first three in id order.
    bool fifth = SQLFetch(stmt) == SQL_SUCCESS;
    // Whether the row before the failing one stays depends on the database's
    // batch semantics; it is there on every engine here since rows run one by one.
    EXPECT_TRUE(fifth);
    EXPECT_EQ("5", Text(1));
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
}

// Character values written as date/time escapes reach date/time parameters as
// their quoted text; a bad value inside an escape is refused like a bad plain one.
TEST_P(Params, DateTimeEscapesInCharacterValues)
{
    // TIMESTAMP(6) keeps the half second of the first case as .500000.
    Exec("CREATE TABLE " + table + " (id INTEGER, d DATE, ts TIMESTAMP(6))");
    std::string sql = "INSERT INTO " + table + " VALUES (?, ?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
    struct Case {
        const char* d;
        const char* ts;
        const char* state;  // "" when the row goes in
    };
    // Ids run from 1: an escape for each value, then an escape with spaces next to plain text,
    // then a nonexistent date (2023 has no February 29, hence 22008), then an unquoted value
    // inside an escape (22007).
    const Case cases[] = {
        {"{d '2024-02-29'}", "{ts '2024-01-02 03:04:05.5'}", ""},
        {"{ d '2023-12-31' }", "2023-12-31 23:59:59", ""},
        {"{d '2023-02-29'}", "{ts '2024-01-02 03:04:05'}", "22008"},
        {"{d 2024-01-01}", "{ts '2024-01-02 03:04:05'}", "22007"},
    };
    SQLINTEGER id = 0;
    char d[64], ts[64];
    SQLLEN nts = SQL_NTS, zero = 0;
    // The bound buffers are reused: each iteration only rewrites d and ts, which SQLExecute reads
    // again.
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &zero);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, d, sizeof d, &nts);
    // Column size 29 and 9 digits allow a nanosecond fraction.
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 29, 9, ts, sizeof ts, &nts);
    for (const Case& c : cases) {
        ++id;
        // Copies the case's text into the bound buffer. Its terminator ends the value, since the
        // indicator is SQL_NTS.
        std::snprintf(d, sizeof d, "%s", c.d);
        std::snprintf(ts, sizeof ts, "%s", c.ts);
        SQLRETURN rc = SQLExecute(stmt);
        if (*c.state == 0) {
            EXPECT_EQ(SQL_SUCCESS, rc) << c.d << ": " << State(SQL_HANDLE_STMT, stmt);
        } else {
            EXPECT_EQ(SQL_ERROR, rc) << c.d;
            EXPECT_EQ(c.state, State(SQL_HANDLE_STMT, stmt).substr(0, 5)) << c.d;
        }
    }
    // The parameters are bound to this frame's buffers, so they are dropped before the SELECT.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("SELECT id, d, ts FROM " + table + " ORDER BY id");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ("2024-02-29", Text(2));
    // ".5" is half a second. TIMESTAMP(6) prints it to six digits.
    EXPECT_EQ("2024-01-02 03:04:05.500000", Text(3)) << "the fraction is half a second";
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("2023-12-31", Text(2));
    // Only ids 1 and 2 were written.
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt)) << "refused rows stay out";
}

TEST_P(Params, BadParameterUseGivesTheOdbcError)
{
    Exec("CREATE TABLE " + table + " (id INTEGER)");
    std::string sql = "INSERT INTO " + table + " VALUES (?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    // Executing with a marker left unbound is refused with 07002.
    EXPECT_EQ(SQL_ERROR, SQLExecute(stmt)) << "no parameter bound";
    EXPECT_EQ("07002", State(SQL_HANDLE_STMT, stmt).substr(0, 5));
    SQLINTEGER v = 1;
    // Parameter number 0 is out of range, which gives 07009.
    EXPECT_EQ(SQL_ERROR, SQLBindParameter(stmt, 0, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, nullptr));
    EXPECT_EQ("07009", State(SQL_HANDLE_STMT, stmt).substr(0, 5));
    // SQLParamData with no execution waiting for data is out of sequence: HY010.
    EXPECT_EQ(SQL_ERROR, SQLParamData(stmt, nullptr));
    EXPECT_EQ("HY010", State(SQL_HANDLE_STMT, stmt).substr(0, 5));
}

// A parameter without a value buffer is a NULL only when its indicator says
// SQL_NULL_DATA, or has its value at execution; any other length is an
// invalid null pointer and nothing runs. In an array each row is judged by
// its own indicator; an ignored row is not read.
TEST_P(Params, AValueWithoutABufferIsNullOnlyWhenTheIndicatorSaysSo)
{
    Exec("CREATE TABLE " + table + " (id INTEGER, t VARCHAR(10))");
    std::string sql = "INSERT INTO " + table + " VALUES (?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    // One case per way of binding parameter 2 with a null value pointer.
    struct Case {
        const char* what;
        SQLSMALLINT cType;
        // One indicator per parameter set. The vector's size is the array size.
        std::vector<SQLLEN> ind;  // one per row
        std::vector<SQLUSMALLINT> operation;  // empty: every row proceeds
        SQLRETURN rc;
        const char* state;
        int rows;  // rows stored
    };
    // An indicator of SQL_NTS, 3 or 0 with no buffer is refused with HY009. In the array of three,
    // the middle set's SQL_NTS refuses the whole execution, so no row is written even though sets
    // 1 and 3 are NULLs. Ignoring that set lets both NULLs through: 2 rows.
    const Case cases[] = {
        {"terminated text", SQL_C_CHAR, {SQL_NTS}, {}, SQL_ERROR, "HY009", 0},
        {"counted text", SQL_C_CHAR, {3}, {}, SQL_ERROR, "HY009", 0},
        {"fixed-size value", SQL_C_SLONG, {0}, {}, SQL_ERROR, "HY009", 0},
        {"NULL", SQL_C_CHAR, {SQL_NULL_DATA}, {}, SQL_SUCCESS, "", 1},
        {"second row of an array", SQL_C_CHAR, {SQL_NULL_DATA, SQL_NTS, SQL_NULL_DATA}, {}, SQL_ERROR, "HY009", 0},
        {"ignored row of an array", SQL_C_CHAR, {SQL_NULL_DATA, SQL_NTS, SQL_NULL_DATA},
         {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED}, SQL_SUCCESS, "", 2},
    };
    // Ids 1 to 3 are shared by every case's parameter 1, column-wise.
    SQLINTEGER ids[3] = {1, 2, 3};
    SQLLEN idInd[3] = {0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty table, tolerating a failure.
        Exec("DELETE FROM " + table, true);
        // Exec replaced the prepared statement on stmt, so the INSERT is prepared again.
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
        const SQLULEN rows = c.ind.size();
        // Non-const copies, because the binding and the operation pointer take writable addresses.
        std::vector<SQLLEN> ind = c.ind;
        std::vector<SQLUSMALLINT> operation = c.operation;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)rows, 0));
        // An empty operation list means no operation array, so every set proceeds.
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR,
                                              operation.empty() ? nullptr : operation.data(), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idInd));
        ASSERT_EQ(SQL_SUCCESS,
                  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType, SQL_VARCHAR, 10, 0, nullptr, 0, ind.data()));
        const SQLRETURN rc = SQLExecute(stmt);
        EXPECT_EQ(c.rc, rc) << State(SQL_HANDLE_STMT, stmt);
        if (*c.state) {
            EXPECT_EQ(c.state, State(SQL_HANDLE_STMT, stmt).substr(0, 5));
        }
        // The operation pointer names a vector about to go out of scope, and array size 1 is
        // restored.
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        Exec("SELECT COUNT(*), COUNT(t) FROM " + table);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        EXPECT_EQ(std::to_string(c.rows), Text(1));
        // Every stored value is NULL, so COUNT(t) is 0 in each case.
        EXPECT_EQ("0", Text(2)) << "every stored value is NULL";
    }

    // A value at execution needs no buffer either: the token is the value pointer.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    // At execution, so a null value pointer is allowed here as well.
    SQLLEN dae = SQL_DATA_AT_EXEC;
    // ids stays bound with array size 1, so id 1 goes in.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, nullptr, 0, &dae));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    // Starts non-null, so the check below shows SQLParamData really wrote the token.
    SQLPOINTER token = (SQLPOINTER)1;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    // The token is the bound value pointer, null here.
    EXPECT_EQ(nullptr, token);
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "late", 4));
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << State(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // Only this row has a non-NULL t.
    Exec("SELECT t FROM " + table + " WHERE t IS NOT NULL");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("late", Text(1));
}

TEST_P(Params, HexTextForABinaryParameterMustBeHex)
{
    // A binary column on every engine: BYTEA on PostgreSQL and VARBINARY(8) elsewhere.
    Exec("CREATE TABLE " + table + " (b " + std::string(GetParam().engine == ENGINE_PG ? "BYTEA" : "VARBINARY(8)") +
         ")");
    std::string sql = "INSERT INTO " + table + " VALUES (?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    const struct {
        const char* text;
        bool ok;
    } cases[] = {{"0aFF", true}, {"zz", false}, {"0g", false}, {"abc", false}, {"12 4", false}};
    // Narrow and wide text alike.
    char text[16] = "";
    SQLWCHAR wide[16] = {};
    // SQL_NTS: the terminator copied with each case ends the value.
    SQLLEN ind = SQL_NTS;
    for (const SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
        const bool isWide = cType == SQL_C_WCHAR;
        // The same indicator and buffer length (32 bytes) serve both bindings. Each case then
        // rewrites the buffer in place.
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, cType, SQL_VARBINARY, 8, 0,
                                                isWide ? (SQLPOINTER)wide : (SQLPOINTER)text, sizeof wide, &ind));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(isWide ? "wide " : "") + c.text);
            // Copies the terminator too (i <= strlen), so the narrow and wide buffers end where
            // the case ends.
            for (size_t i = 0; i <= strlen(c.text); ++i) text[i] = c.text[i], wide[i] = (SQLWCHAR)c.text[i];
            SQLRETURN rc = SQLExecute(stmt);
            if (c.ok) {
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_STMT, stmt);
            } else {
                EXPECT_EQ(SQL_ERROR, rc);
                EXPECT_EQ("22018", State(SQL_HANDLE_STMT, stmt).substr(0, 5));
            }
        }
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("SELECT COUNT(*) FROM " + table);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // The accepted value was inserted once narrow and once wide.
    EXPECT_EQ("2", Text(1)) << "no refused value was stored";
    SQLFreeStmt(stmt, SQL_CLOSE);
    // Each engine's spelling of a binary value as hex. The last branch serves H2 and HSQLDB.
    const std::string hex = GetParam().engine == ENGINE_PG ? "encode(b, 'hex')" : GetParam().engine == ENGINE_MARIADB
                                                                                       ? "HEX(b)" : "RAWTOHEX(b)";
    // UPPER makes the comparison case-blind, so "0aFF" matches "0AFF" whatever case the function
    // returns.
    Exec("SELECT COUNT(*) FROM " + table + " WHERE UPPER(" + hex + ") = '0AFF'");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("2", Text(1)) << "narrow and wide hex stored as the same bytes";
}

TEST_P(Params, ProcedureOutputParameters)
{
    KvtEngine engine = GetParam().engine;
    // H2 is skipped because the procedure needs OUT parameters.
    if (engine == ENGINE_H2) GTEST_SKIP() << "H2 procedures have no OUT parameters";
    // The source name in the procedure's name gives every instantiation its own procedure.
    std::string proc = "kvp_proc_" + std::string(GetParam().name);
    if (engine == ENGINE_HSQLDB) {
        Exec("DROP PROCEDURE " + proc, true);
        Exec("CREATE PROCEDURE " + proc +
             "(IN a INTEGER, OUT b INTEGER, INOUT c VARCHAR(20), OUT d INTEGER) BEGIN ATOMIC SET b = a * 2; "
             "SET c = c || 'x'; SET d = NULL; END");
    } else if (engine == ENGINE_MARIADB) {
        Exec("CREATE OR REPLACE PROCEDURE " + proc +
             "(IN a INTEGER, OUT b INTEGER, INOUT c VARCHAR(20), OUT d INTEGER) BEGIN SET b = a * 2; "
             "SET c = CONCAT(c, 'x'); SET d = NULL; END");
    } else {
        Exec("CREATE OR REPLACE PROCEDURE " + proc +
             "(IN a INTEGER, OUT b INTEGER, INOUT c VARCHAR, OUT d INTEGER) LANGUAGE plpgsql AS $$ BEGIN b := a * 2; "
             "c := c || 'x'; d := NULL; END $$");
    }
    // The values come back whichever way the call is written: the ODBC
    // escape, or the data source's own CALL statement.
    SQLINTEGER a = 21, b = 0, d = 5;
    char c[20] = "ab";
    SQLLEN zero = 0, bLen = 0, cLen = SQL_NTS, dLen = 0;
    // The data source's CALL first, then the ODBC escape, on the same handle.
    for (const std::string& sql : {"CALL " + proc + "(?, ?, ?, ?)", "{call " + proc + "(?, ?, ?, ?)}"}) {
        SCOPED_TRACE(sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
        // The outputs are reset before each form, so the second form's values prove it wrote them.
        b = 0;
        d = 5;
        strcpy(c, "ab");
        // c is sent terminated. After the call the indicator holds the output's byte count.
        cLen = SQL_NTS;
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &zero);
        SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, &bLen);
        SQLBindParameter(stmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, c, sizeof c, &cLen);
        SQLBindParameter(stmt, 4, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &d, 0, &dLen);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(42, b);
        EXPECT_STREQ("abx", c);
        // The length of "abx" written back into the input-output indicator.
        EXPECT_EQ(3, cLen);
        EXPECT_EQ(SQL_NULL_DATA, dLen) << "a NULL output";
        // The outputs came with the execution: no further result.
        EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(stmt)) << State(SQL_HANDLE_STMT, stmt);
        // b is still 42 after SQLMoreResults, so the outputs were not written again or cleared.
        EXPECT_EQ(42, b);
    }
    // Arrays would keep only the last row's outputs: refused clearly, before
    // a second row is read from buffers bound for one (the input's indicator
    // ends a readable page: reading its second row would fault).
    const long page = sysconf(_SC_PAGESIZE);
    char* guarded = (char*)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, (void*)guarded);
    // The second page becomes inaccessible, so any read past the end of the first faults at once.
    ASSERT_EQ(0, mprotect(guarded + page, page, PROT_NONE));
    // The last SQLLEN slot of the readable page. Row 2's indicator would be the next slot, inside
    // the guard page.
    SQLLEN* lastInd = (SQLLEN*)(guarded + page) - 1;
    *lastInd = 0;
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, lastInd);
    // Two parameter sets with output parameters bound. Row 2 would be read from buffers meant for
    // one row.
    SQLParamOptions(stmt, 2, nullptr);
    EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
    // The refusal has to come before the driver reads row 2, or the test faults instead of
    // failing.
    EXPECT_NE(std::string::npos, State(SQL_HANDLE_STMT, stmt).find("output parameters are not supported"));
    // Parameter 1 is rebound to `zero` before the mapping goes, so stmt no longer points into
    // freed memory.
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &zero);
    munmap(guarded, 2 * page);
    SQLParamOptions(stmt, 1, nullptr);
    if (engine == ENGINE_HSQLDB || engine == ENGINE_MARIADB) Exec("DROP PROCEDURE " + proc, true);
    else Exec("DROP PROCEDURE " + proc, true);
}

// A procedure that answers rows keeps them readable, called either way.
TEST_P(Params, ProcedureRowsStayReadable)
{
    // Only MariaDB is expected to return rows from a procedure here.
    if (GetParam().engine != ENGINE_MARIADB) GTEST_SKIP() << "procedures answer rows here on MariaDB only";
    const std::string proc = "kvp_rows_" + std::string(GetParam().name);
    // a * 2 with 21 gives 42, returned as a one-row result.
    Exec("CREATE OR REPLACE PROCEDURE " + proc + "(IN a INTEGER) BEGIN SELECT a * 2 AS x; END");
    // The escape first, then CALL. Each must leave a fetchable result.
    for (const std::string& sql : {"{call " + proc + "(21)}", "CALL " + proc + "(21)"}) {
        SCOPED_TRACE(sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << State(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ("42", Text(1));
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    Exec("DROP PROCEDURE " + proc, true);
}

// Input-output parameters bound as C types wider, narrower or other than
// their SQL types (as client libraries bind every integer as SQL_C_SBIGINT):
// each is read with the getter of the type it was registered with (a JDBC
// driver may refuse any other) and converted to the bound C type.
TEST_P(Params, OutputParametersOfOtherCTypes)
{
    // The procedure changes every parameter: i + 1, b * 2, n + 0.5, v with '1' appended, d plus
    // one day, ts plus one hour, f negated.
    const KvtEngine engine = GetParam().engine;
    if (engine == ENGINE_H2) GTEST_SKIP() << "H2 procedures have no OUT parameters";
    const std::string proc = "kvp_wide_" + std::string(GetParam().name);
    if (engine == ENGINE_HSQLDB) {
        Exec("DROP PROCEDURE " + proc, true);
        Exec("CREATE PROCEDURE " + proc + "(INOUT i INTEGER, INOUT b BIGINT, INOUT n DECIMAL(10,2), "
             "INOUT v VARCHAR(20), INOUT d DATE, INOUT ts TIMESTAMP, INOUT f BOOLEAN) BEGIN ATOMIC "
             "SET i = i + 1; SET b = b * 2; SET n = n + 0.5; SET v = v || '1'; SET d = d + 1 DAY; "
             "SET ts = ts + 1 HOUR; SET f = NOT f; END");
    } else if (engine == ENGINE_MARIADB) {
        Exec("CREATE OR REPLACE PROCEDURE " + proc + "(INOUT i INT, INOUT b BIGINT, INOUT n DECIMAL(10,2), "
             "INOUT v VARCHAR(20), INOUT d DATE, INOUT ts DATETIME, INOUT f BOOLEAN) BEGIN "
             "SET i = i + 1; SET b = b * 2; SET n = n + 0.5; SET v = CONCAT(v, '1'); SET d = d + INTERVAL 1 DAY; "
             "SET ts = ts + INTERVAL 1 HOUR; SET f = NOT f; END");
    } else {
        Exec("CREATE OR REPLACE PROCEDURE " + proc + "(INOUT i integer, INOUT b bigint, INOUT n numeric(10,2), "
             "INOUT v varchar, INOUT d date, INOUT ts timestamp, INOUT f boolean) LANGUAGE plpgsql AS $$ BEGIN "
             "i := i + 1; b := b * 2; n := n + 0.5; v := v || '1'; d := d + 1; ts := ts + interval '1 hour'; "
             "f := NOT f; END $$");
    }
    const std::string sql = "{call " + proc + "(?, ?, ?, ?, ?, ?, ?)}";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
    // First pass: every C type differs from the SQL type, and conversion goes both ways: in, then
    // back into the same buffer.
    SQLBIGINT i = 6;
    // b is 2^53 + 1 as text, so doubling must be exact: 18014398509481986.
    char b[32] = "9007199254740993", n[32] = "2.25", d[32] = "2024-02-28", ts[32] = "2024-02-29 23:30:00";
    // An integer bound to a VARCHAR: 41 goes in as "41", and "411" must come back as 411.
    SQLINTEGER v = 41;
    // f = 0 is false, and NOT gives true, so 1 comes back.
    SQLSMALLINT f = 0;
    // Indicators: 0 for fixed-size C types and SQL_NTS for the text buffers.
    SQLLEN len[7] = {0, SQL_NTS, SQL_NTS, 0, SQL_NTS, SQL_NTS, 0};
    const SQLSMALLINT P = SQL_PARAM_INPUT_OUTPUT;
    // SQL_C_SBIGINT with SQL_INTEGER is the mismatch client libraries produce by binding every
    // integer as 64 bits.
    SQLBindParameter(stmt, 1, P, SQL_C_SBIGINT, SQL_INTEGER, 0, 0, &i, 0, &len[0]);
    SQLBindParameter(stmt, 2, P, SQL_C_CHAR, SQL_BIGINT, 0, 0, b, sizeof b, &len[1]);
    SQLBindParameter(stmt, 3, P, SQL_C_CHAR, SQL_DECIMAL, 10, 2, n, sizeof n, &len[2]);
    SQLBindParameter(stmt, 4, P, SQL_C_SLONG, SQL_VARCHAR, 20, 0, &v, 0, &len[3]);
    SQLBindParameter(stmt, 5, P, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, d, sizeof d, &len[4]);
    SQLBindParameter(stmt, 6, P, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 19, 0, ts, sizeof ts, &len[5]);
    SQLBindParameter(stmt, 7, P, SQL_C_SSHORT, SQL_BIT, 1, 0, &f, 0, &len[6]);
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(7, i);
    // 9007199254740993 * 2, exact, which a trip through a double would not give.
    EXPECT_STREQ("18014398509481986", b);
    // 2.25 + 0.5.
    EXPECT_STREQ("2.75", n);
    EXPECT_EQ(411, v);
    // 2024-02-28 plus one day is the leap day.
    EXPECT_STREQ("2024-02-29", d);
    // 23:30 on the leap day plus an hour crosses into March. Only the first 19 characters are
    // compared, so any fraction text after them is allowed.
    EXPECT_EQ("2024-03-01 00:30:00", std::string(ts).substr(0, 19));
    EXPECT_EQ(1, f);
    // Narrower C types, and others, on a new prepare: the numeric read into an
    // integer loses its fraction, the timestamp read into a date its time.
    SQLFreeStmt(stmt, SQL_CLOSE);
    // Releases the previous bindings before new ones of other C types.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
    // Second pass: narrower or different C types. ti = 6 in one signed byte must come back 7.
    SQLSCHAR ti = 6;
    // bi = 21 doubles to 42. ni = 5 becomes 5.5 in the procedure and returns 5 in an integer.
    SQLINTEGER bi = 21, ni = 5;
    char vc[32] = "41", fc[8] = "1";
    // A timestamp structure bound to a DATE parameter. The date moves a day and must come back at
    // midnight.
    SQL_TIMESTAMP_STRUCT dts{2024, 2, 28, 0, 0, 0, 0};
    // A date bound to a TIMESTAMP parameter. Midnight plus one hour is 01:00, and the date buffer
    // keeps only 2024-02-29.
    SQL_DATE_STRUCT tsd{2024, 2, 29};
    // SQL_NTS only for the two character buffers, vc and fc.
    SQLLEN len2[7] = {0, 0, 0, SQL_NTS, 0, 0, SQL_NTS};
    SQLBindParameter(stmt, 1, P, SQL_C_STINYINT, SQL_INTEGER, 0, 0, &ti, 0, &len2[0]);
    SQLBindParameter(stmt, 2, P, SQL_C_SLONG, SQL_BIGINT, 0, 0, &bi, 0, &len2[1]);
    SQLBindParameter(stmt, 3, P, SQL_C_SLONG, SQL_DECIMAL, 10, 2, &ni, 0, &len2[2]);
    SQLBindParameter(stmt, 4, P, SQL_C_CHAR, SQL_VARCHAR, 20, 0, vc, sizeof vc, &len2[3]);
    SQLBindParameter(stmt, 5, P, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, 10, 0, &dts, 0, &len2[4]);
    SQLBindParameter(stmt, 6, P, SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, 19, 0, &tsd, 0, &len2[5]);
    // f as text "1" (true) becomes "0" (false) after NOT.
    SQLBindParameter(stmt, 7, P, SQL_C_CHAR, SQL_BIT, 1, 0, fc, sizeof fc, &len2[6]);
    // SUCCEEDED rather than SQL_SUCCESS, because losing the fraction or the time may add a
    // warning.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(7, ti);
    EXPECT_EQ(42, bi);
    EXPECT_EQ(5, ni);
    EXPECT_STREQ("411", vc);
    EXPECT_EQ((std::vector<int>{2024, 2, 29, 0, 0, 0}),
              (std::vector<int>{dts.year, dts.month, dts.day, dts.hour, dts.minute, dts.second}));
    EXPECT_EQ((std::vector<int>{2024, 2, 29}), (std::vector<int>{tsd.year, tsd.month, tsd.day}));
    EXPECT_STREQ("0", fc);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("DROP PROCEDURE " + proc, true);
}

// Output values that do not fit their buffers: cut text (01004, the indicator
// holding the full length) and lost fractions (01S07) make the execution
// answer SQL_SUCCESS_WITH_INFO with the warning, whether it ends in
// SQLExecute, SQLExecDirect or the SQLParamData of a value sent at execution;
// values that fit leave SQL_SUCCESS and no record; text that is no number
// read into an integer fails the execution with 22018.
TEST_P(Params, OutputParametersThatDoNotFitWarn)
{
    const KvtEngine engine = GetParam().engine;
    if (engine == ENGINE_H2) GTEST_SKIP() << "H2 procedures have no OUT parameters";
    const std::string proc = "kvp_cut_" + std::string(GetParam().name);
    if (engine == ENGINE_HSQLDB) {
        Exec("DROP PROCEDURE " + proc, true);
        Exec("CREATE PROCEDURE " + proc + "(IN x VARCHAR(20), INOUT v VARCHAR(20), INOUT ts TIMESTAMP, "
             "INOUT n DECIMAL(10,1)) BEGIN ATOMIC SET v = 'abcdef'; SET ts = TIMESTAMP '2024-02-29 10:30:00'; "
             "SET n = 2.5; END");
    } else if (engine == ENGINE_MARIADB) {
        Exec("CREATE OR REPLACE PROCEDURE " + proc + "(IN x VARCHAR(20), INOUT v VARCHAR(20), INOUT ts DATETIME, "
             "INOUT n DECIMAL(10,1)) BEGIN SET v = 'abcdef'; SET ts = '2024-02-29 10:30:00'; SET n = 2.5; END");
    } else {
        Exec("CREATE OR REPLACE PROCEDURE " + proc + "(IN x varchar, INOUT v varchar, INOUT ts timestamp, "
             "INOUT n numeric(10,1)) LANGUAGE plpgsql AS $$ BEGIN v := 'abcdef'; "
             "ts := '2024-02-29 10:30:00'; n := 2.5; END $$");
    }
    const std::string sql = "{call " + proc + "(?, ?, ?, ?)}";
    // The narrowing each case applies: none, a 4-byte text buffer, a date for the timestamp, an
    // integer for the decimal, or an integer for the text output.
    enum Narrow { NONE, TEXT, DATE, INTEGER, TEXT_AS_INTEGER };
    // How the execution ends: SQLExecute, SQLExecDirect, or the SQLParamData after an at-execution
    // input.
    enum Way { EXECUTE, EXEC_DIRECT, AT_EXEC };
    struct Case {
        Narrow narrow;
        SQLRETURN rc;
        const char* state;
    };
    // 'abcdef' cut to 4 bytes gives 01004. 10:30 into a date and 2.5 into an integer each drop a
    // part, giving 01S07. 'abcdef' read into an integer gives 22018.
    const Case cases[] = {{NONE, SQL_SUCCESS, ""},
                          {TEXT, SQL_SUCCESS_WITH_INFO, "01004"},
                          {DATE, SQL_SUCCESS_WITH_INFO, "01S07"},
                          {INTEGER, SQL_SUCCESS_WITH_INFO, "01S07"},
                          {TEXT_AS_INTEGER, SQL_ERROR, "22018"}};
    const SQLSMALLINT P = SQL_PARAM_INPUT_OUTPUT;
    for (const Case& c : cases) {
        for (const Way way : {EXECUTE, EXEC_DIRECT, AT_EXEC}) {
            SCOPED_TRACE("case " + std::to_string(c.narrow) + " way " + std::to_string(way));
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
            // The buffers are re-created for every case and way, so no earlier output is left in
            // them.
            char x[8] = "in", v[32] = "abc", n[32] = "1";
            SQL_TIMESTAMP_STRUCT ts{2024, 1, 1, 0, 0, 0, 0};
            SQL_DATE_STRUCT d{2024, 1, 1};
            SQLINTEGER ni = 1, vi = 1;
            // Only the AT_EXEC way sends the input x at execution. Its pointer is then the token,
            // and x's contents are not read.
            SQLLEN xLen = way == AT_EXEC ? SQL_DATA_AT_EXEC : SQL_NTS, vLen = SQL_NTS, tsLen = 0, nLen = SQL_NTS;
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, x, sizeof x, &xLen);
            if (c.narrow == TEXT_AS_INTEGER) {
                // Indicator 0: an integer has a fixed size.
                vLen = 0;
                SQLBindParameter(stmt, 2, P, SQL_C_SLONG, SQL_VARCHAR, 20, 0, &vi, 0, &vLen);
            } else {
                // A 4-byte buffer takes "abc" and the terminator of 'abcdef', so the cut is
                // reported with the full length 6 in the indicator.
                SQLBindParameter(stmt, 2, P, SQL_C_CHAR, SQL_VARCHAR, 20, 0, v, c.narrow == TEXT ? 4 : sizeof v,
                                 &vLen);
            }
            if (c.narrow == DATE)
                SQLBindParameter(stmt, 3, P, SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, 19, 0, &d, 0, &tsLen);
            else
                SQLBindParameter(stmt, 3, P, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &ts, 0, &tsLen);
            if (c.narrow == INTEGER) {
                nLen = 0;
                // 2.5 returns as 2 in an integer.
                SQLBindParameter(stmt, 4, P, SQL_C_SLONG, SQL_DECIMAL, 10, 1, &ni, 0, &nLen);
            } else {
                SQLBindParameter(stmt, 4, P, SQL_C_CHAR, SQL_DECIMAL, 10, 1, n, sizeof n, &nLen);
            }
            SQLRETURN rc;
            // Direct execution prepares nothing, so the prepared path's assert applies only to the
            // other two ways.
            if (way == EXEC_DIRECT) {
                rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
            } else {
                ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))
                    << State(SQL_HANDLE_STMT, stmt);
                rc = SQLExecute(stmt);
                if (way == AT_EXEC) {
                    ASSERT_EQ(SQL_NEED_DATA, rc) << State(SQL_HANDLE_STMT, stmt);
                    SQLPOINTER token = nullptr;
                    // The one at-execution input is asked for. Sending "in" and ending with
                    // SQLParamData runs the call, so that call's return carries the warning.
                    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
                    EXPECT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "in", 2));
                    rc = SQLParamData(stmt, &token);
                }
            }
            EXPECT_EQ(c.rc, rc) << State(SQL_HANDLE_STMT, stmt);
            SQLCHAR state[6] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            // A null message buffer is enough to read the SQLSTATE of record 1.
            const SQLRETURN diag = SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, &len);
            // A clean success must leave no record at all, not even an empty one.
            if (c.rc == SQL_SUCCESS) EXPECT_EQ(SQL_NO_DATA, diag) << state;
            else EXPECT_STREQ(c.state, (char*)state);
            // An error leaves the outputs undefined, so the values below are checked only on
            // success.
            if (c.rc == SQL_ERROR) continue;
            // The values arrive, cut or rounded where their buffers say so.
            EXPECT_STREQ(c.narrow == TEXT ? "abc" : "abcdef", v);
            // The indicator holds the full length of 'abcdef', 6, even when the text was cut.
            EXPECT_EQ(6, vLen);
            if (c.narrow == DATE)
                EXPECT_EQ((std::vector<int>{2024, 2, 29}), (std::vector<int>{d.year, d.month, d.day}));
            else
                EXPECT_EQ((std::vector<int>{2024, 2, 29, 10, 30}),
                          (std::vector<int>{ts.year, ts.month, ts.day, ts.hour, ts.minute}));
            // 2.5 into an integer drops the fraction: 2.
            if (c.narrow == INTEGER) EXPECT_EQ(2, ni);
            else EXPECT_STREQ("2.5", n);
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("DROP PROCEDURE " + proc, true);
}

// Date and timestamp output parameters read as stored, as result columns do,
// with a NULL of each. MariaDB and HSQLDB get a date before the Gregorian
// cut-over, which java.util.Date's Julian calendar moves. pgjdbc hands its
// output values over only as java.sql objects, already in that calendar: it
// gets a date the two calendars share, read through the java.sql getters.
TEST_P(Params, DateAndTimestampOutputParametersReadAsStored)
{
    const KvtEngine engine = GetParam().engine;
    if (engine == ENGINE_H2) GTEST_SKIP() << "H2 procedures have no OUT parameters";
    const std::string proc = "kvp_dates_" + std::string(GetParam().name);
    // PostgreSQL gets 2021, a date both calendars share. HSQLDB gets 1000 and MariaDB 1582, both
    // before the cut-over.
    const int year = engine == ENGINE_PG ? 2021 : engine == ENGINE_HSQLDB ? 1000 : 1582, month = 10, day = 10;
    // One date text serves the literals and the expected text, e.g. "1582-10-10", with the
    // timestamp at 12:34:56.5 that day.
    const std::string date = std::to_string(year) + "-10-10", dateLit = "DATE '" + date + "'",
                      stampLit = "TIMESTAMP '" + date + " 12:34:56.5'";
    if (engine == ENGINE_HSQLDB) {
        Exec("DROP PROCEDURE " + proc, true);
        Exec("CREATE PROCEDURE " + proc + "(OUT d DATE, OUT ts TIMESTAMP(6), OUT dn DATE, OUT tn TIMESTAMP) BEGIN ATOMIC "
             "SET d = " + dateLit + "; SET ts = " + stampLit + "; SET dn = NULL; SET tn = NULL; END");
    } else if (engine == ENGINE_MARIADB) {
        Exec("CREATE OR REPLACE PROCEDURE " + proc + "(OUT d DATE, OUT ts DATETIME(6), OUT dn DATE, OUT tn DATETIME) "
             "BEGIN SET d = " + dateLit + "; SET ts = " + stampLit + "; SET dn = NULL; SET tn = NULL; END");
    } else {
        Exec("CREATE OR REPLACE PROCEDURE " + proc + "(OUT d DATE, OUT ts TIMESTAMP, OUT dn DATE, OUT tn TIMESTAMP) "
             "LANGUAGE plpgsql AS $$ BEGIN d := " + dateLit + "; ts := " + stampLit + "; dn := NULL; tn := NULL; END $$");
    }
    const std::string sql = "{call " + proc + "(?, ?, ?, ?)}";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
    // dn and tn start with non-zero fields. Only their indicators are checked for the NULLs.
    SQL_DATE_STRUCT d{}, dn{9, 9, 9};
    SQL_TIMESTAMP_STRUCT ts{}, tn{9, 9, 9, 9, 9, 9, 9};
    SQLLEN dLen = 0, tsLen = 0, dnLen = 0, tnLen = 0;
    SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, 0, &dLen);
    SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &ts, 0, &tsLen);
    SQLBindParameter(stmt, 3, SQL_PARAM_OUTPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &dn, 0, &dnLen);
    SQLBindParameter(stmt, 4, SQL_PARAM_OUTPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &tn, 0, &tnLen);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ((std::vector<int>{year, month, day}), (std::vector<int>{d.year, d.month, d.day}));
    // Half a second is 500000000 in a fraction counted in nanoseconds.
    EXPECT_EQ((std::vector<int>{year, month, day, 12, 34, 56, 500000000}),
              (std::vector<int>{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, (int)ts.fraction}));
    EXPECT_EQ(SQL_NULL_DATA, dnLen);
    EXPECT_EQ(SQL_NULL_DATA, tnLen);
    SQLFreeStmt(stmt, SQL_CLOSE);
    // As text, the timestamp keeps its fraction as a SELECT of it does,
    // whether or not the binding names fraction digits.
    for (SQLSMALLINT digits : {6, 0}) {
        char text[40] = {};
        // Prepared anew: MariaDB's Connector/J runs a callable statement once.
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
        SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 26, digits, text, sizeof text, &tsLen);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(SQL_HANDLE_STMT, stmt);
        // Only the prefix is compared, so trailing fraction zeros an engine prints are allowed.
        const std::string want = date + " 12:34:56.5";
        EXPECT_EQ(want, std::string(text).substr(0, want.size())) << text << ", digits " << digits;
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    Exec("DROP PROCEDURE " + proc, true);
}

// Node's odbc package calls a procedure so: its parameters read with
// SQLProcedureColumns on the statement, the columns unbound, IN and INOUT
// bound SQL_C_SBIGINT and OUT SQL_C_SLONG, all as SQL_INTEGER, then
// SQLExecDirect of the escape and SQLNumResultCols. The values come back,
// and the next statement on the connection, on a new handle, runs whether
// the call's statement was left open or freed.
TEST_P(Params, TheStatementAfterACallWithOutputsRuns)
{
    const KvtEngine engine = GetParam().engine;
    if (engine == ENGINE_H2) GTEST_SKIP() << "H2 procedures have no OUT parameters";
    const std::string proc = "kvp_node_" + std::string(GetParam().name);
    // b gets b + a and c gets a * 2. With a = 5 and b = 10, the outputs are 15 and 10.
    MakeProcedure(proc, "(IN a INTEGER, INOUT b INTEGER, OUT c INTEGER) BEGIN ATOMIC SET b = b + a; SET c = a * 2; END",
                  "(IN a INT, INOUT b INT, OUT c INT) BEGIN SET b = b + a; SET c = a * 2; END",
                  "(IN a integer, INOUT b integer, OUT c integer) LANGUAGE plpgsql AS $$ BEGIN "
                  "b := b + a; c := a * 2; END $$");
    // What happens to the call's handle before the next statement runs: left with its result open,
    // closed with SQL_CLOSE, or freed.
    enum After { LEFT_OPEN, CLOSED, FREED };
    struct Case {
        const char* form;
        After after;
    };
    // Each of the three endings, for both the escape and the bare CALL.
    const Case cases[] = {{"{ CALL %s(?,?,?) }", LEFT_OPEN}, {"{ CALL %s(?,?,?) }", CLOSED},
                          {"{ CALL %s(?,?,?) }", FREED},     {"CALL %s(?,?,?)", LEFT_OPEN},
                          {"CALL %s(?,?,?)", CLOSED},        {"CALL %s(?,?,?)", FREED}};
    for (const Case& c : cases) {
        char sql[200];
        snprintf(sql, sizeof sql, c.form, proc.c_str());
        SCOPED_TRACE(std::string(sql) + " then " + std::to_string(c.after));
        // A fresh handle per case, so the catalog call's result and the parameter bindings begin
        // on a clean statement.
        SQLHSTMT call = nullptr;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &call));
        // The name as the data source keeps it: HSQLDB upper case, PostgreSQL lower case.
        std::string name = proc;
        // The catalog lookup needs the name as stored. HSQLDB folds unquoted names up and
        // PostgreSQL down; MariaDB keeps the name as written.
        for (char& ch : name)
            ch = engine == ENGINE_HSQLDB ? (char)toupper(ch) : engine == ENGINE_PG ? (char)tolower(ch) : ch;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLProcedureColumns(call, nullptr, 0, nullptr, 0, (SQLCHAR*)name.c_str(), SQL_NTS, nullptr, 0)))
            << State(SQL_HANDLE_STMT, call);
        int described = 0;
        while (SQL_SUCCEEDED(SQLFetch(call))) ++described;
        EXPECT_LE(3, described) << "the procedure's parameters";
        // Unbinds columns, as the application does, before binding parameters on the same handle.
        SQLFreeStmt(call, SQL_UNBIND);
        SQLBIGINT a = 5, b = 10;
        SQLINTEGER out = -1;
        SQLLEN aLen = 0, bLen = 0, outLen = 0;
        // Column size 10 for each, as that application passes.
        SQLBindParameter(call, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 10, 0, &a, 0, &aLen);
        SQLBindParameter(call, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SBIGINT, SQL_INTEGER, 10, 0, &b, 0, &bLen);
        SQLBindParameter(call, 3, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &out, 0, &outLen);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(call, (SQLCHAR*)sql, SQL_NTS))) << State(SQL_HANDLE_STMT, call);
        SQLSMALLINT cols = -1;
        // SQLNumResultCols has to answer on a call whose outputs were already written.
        EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(call, &cols)) << State(SQL_HANDLE_STMT, call);
        EXPECT_EQ(15, b);
        EXPECT_EQ(10, out);
        if (c.after == CLOSED) {
            EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(call, SQL_CLOSE)) << State(SQL_HANDLE_STMT, call);
        }
        // A freed handle cannot be freed again at the end of the case, hence the check there.
        if (c.after == FREED) SQLFreeHandle(SQL_HANDLE_STMT, call);
        SQLHSTMT next = nullptr;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &next));
        // HSQLDB does not take a SELECT without a FROM clause, so it gets a VALUES query.
        const char* select = engine == ENGINE_HSQLDB ? "VALUES (42)" : "SELECT 42";
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(next, (SQLCHAR*)select, SQL_NTS))) << State(SQL_HANDLE_STMT, next);
        SQLINTEGER v = 0;
        SQLLEN vLen = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(next)) << State(SQL_HANDLE_STMT, next);
        // Buffer length 0 is enough for a fixed-size C type.
        SQLGetData(next, 1, SQL_C_SLONG, &v, 0, &vLen);
        EXPECT_EQ(42, v);
        SQLFreeHandle(SQL_HANDLE_STMT, next);
        if (c.after != FREED) SQLFreeHandle(SQL_HANDLE_STMT, call);
    }
    Exec("DROP PROCEDURE " + proc, true);
}

// A NaN or an infinity is stored where the data source's floating types hold
// it, and refused with 22003 where the JDBC driver cannot tell the marker's
// type (Connector/J would write it into the text as a bare word, read as a
// column's name: MariaDB then stores that column's value). Inserted as a
// double and as a float, and given to an UPDATE; nothing changes on a refusal.
TEST_P(Params, NanAndInfinityAreStoredOrRefusedNeverTakenForAName)
{
    const KvtEngine engine = GetParam().engine;
    // Only MariaDB's table gets columns named Infinity and NaN. Elsewhere the table is an id and
    // one double.
    const bool my = engine == ENGINE_MARIADB;
    // MariaDB's own columns of those names are what the bare words would read.
    Exec("CREATE TABLE " + table + (my ? " (id INT, Infinity DOUBLE, NaN DOUBLE, d DOUBLE)"
                                       : " (id INTEGER, d DOUBLE PRECISION)"));
    // Row 0 holds 7 in d, which only the UPDATE cases touch.
    Exec("INSERT INTO " + table + (my ? " VALUES (0, 5, 6, 7)" : " VALUES (0, 7)"));
    // On MariaDB the INSERT gives Infinity and NaN the values 1 and 2, so a bare word read as a
    // column name would store one of those values.
    const std::string insert = "INSERT INTO " + table + (my ? " (id, Infinity, NaN, d) VALUES (?, 1, 2, ?)"
                                                            : " (id, d) VALUES (?, ?)");
    const std::string update = "UPDATE " + table + " SET d = ? WHERE id = 0";
    const double kInf = std::numeric_limits<double>::infinity();
    // NaN, then +inf, then -inf. Each goes as a double and as a float, first inserted and then as
    // an update: 12 runs, ids 1 to 12, with inserts at the odd ids.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf};
    SQLINTEGER id = 0;
    for (const double v : values) {
        for (const bool asFloat : {false, true}) {
            for (const bool changes : {false, true}) {
                SCOPED_TRACE(std::to_string(v) + (asFloat ? " as a float" : " as a double") +
                             (changes ? ", update" : ", insert"));
                SQLFreeStmt(stmt, SQL_CLOSE);
                SQLFreeStmt(stmt, SQL_RESET_PARAMS);
                ++id;
                double d = v;
                // The float keeps NaN and the infinities as they are.
                float f = (float)v;
                SQLLEN zero = 0;
                // The UPDATE's only marker is the value. The INSERT's is the second, after the id.
                const SQLUSMALLINT at = changes ? 1 : 2;
                if (!changes) SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &zero);
                SQLBindParameter(stmt, at, SQL_PARAM_INPUT, asFloat ? SQL_C_FLOAT : SQL_C_DOUBLE,
                                 asFloat ? SQL_REAL : SQL_DOUBLE, 0, 0, asFloat ? (SQLPOINTER)&f : (SQLPOINTER)&d, 0,
                                 &zero);
                const std::string& sql = changes ? update : insert;
                // Direct execution, so the parameters are applied with no prepared description of
                // the markers.
                const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
                if (my) {
                    EXPECT_EQ(SQL_ERROR, rc);
                    EXPECT_EQ("22003", State(SQL_HANDLE_STMT, stmt).substr(0, 5));
                } else {
                    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_STMT, stmt);
                }
            }
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // What was stored: nothing on MariaDB; elsewhere non-finite values, the
    // last update's on row 0.
    ASSERT_EQ(SQL_SUCCESS, Exec("SELECT id, d FROM " + table + " ORDER BY id"));
    std::vector<std::string> rows;
    for (SQLRETURN rc; (rc = SQLFetch(stmt)) == SQL_SUCCESS;) {
        SQLINTEGER rid = 0;
        double rd = 0;
        SQLLEN ind = 0;
        SQLGetData(stmt, 1, SQL_C_SLONG, &rid, 0, &ind);
        SQLGetData(stmt, 2, SQL_C_DOUBLE, &rd, 0, &ind);
        // Labels each row "id:value", where NaN and the infinities print as nan, inf and -inf.
        // E.g. row 0 after the last update reads "0:-inf".
        rows.push_back(std::to_string(rid) + ":" + (std::isnan(rd) ? "nan" : std::isinf(rd) ? (rd < 0 ? "-inf" : "inf")
                                                                                        : std::to_string((int)rd)));
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    if (my) {
        // MariaDB refused all twelve, so only the seed row is left, unchanged.
        EXPECT_EQ((std::vector<std::string>{"0:7"}), rows);
    } else {
        // Row 0 plus the six inserts, at ids 1, 3, 5, 7, 9 and 11.
        ASSERT_EQ(7u, rows.size());
        // The last run is the update with -inf as a float.
        EXPECT_EQ("0:-inf", rows[0]);
        // Id 1 is the first insert: NaN as a double.
        EXPECT_EQ("1:nan", rows[1]);
        // Id 11 is the last insert: -inf as a float.
        EXPECT_EQ("11:-inf", rows[6]);
    }
}

// Numbers bound as NUMERIC or DECIMAL go as exact numbers whatever their C
// type (node's odbc package binds every fraction SQL_C_DOUBLE): PostgreSQL
// finds a procedure by its parameters' types, and a double finds none of
// numeric.
TEST_P(Params, NumbersBoundAsNumericGoAsExactNumbers)
{
    const KvtEngine engine = GetParam().engine;
    if (engine == ENGINE_H2) GTEST_SKIP() << "H2 procedures have no OUT parameters";
    const std::string proc = "kvp_exact_" + std::string(GetParam().name);
    // n doubles, m gains 1, k gains 1. PostgreSQL's n and k are numeric without precision.
    MakeProcedure(proc,
                  "(INOUT n DECIMAL(20,4), INOUT m DECIMAL(10,2), INOUT k DECIMAL(20,0)) BEGIN ATOMIC "
                  "SET n = n * 2; SET m = m + 1; SET k = k + 1; END",
                  "(INOUT n DECIMAL(20,4), INOUT m DECIMAL(10,2), INOUT k DECIMAL(20,0)) BEGIN "
                  "SET n = n * 2; SET m = m + 1; SET k = k + 1; END",
                  "(INOUT n numeric, INOUT m numeric(10,2), INOUT k numeric) LANGUAGE plpgsql AS $$ BEGIN "
                  "n := n * 2; m := m + 1; k := k + 1; END $$");
    const SQLSMALLINT P = SQL_PARAM_INPUT_OUTPUT;
    for (const char* form : {"{call %s(?, ?, ?)}", "CALL %s(?, ?, ?)"}) {
        char sql[200];
        snprintf(sql, sizeof sql, form, proc.c_str());
        SCOPED_TRACE(sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        // 1.25 and 2.25 are exact in binary, so 2.5 and 3.25 can be compared exactly.
        double n = 1.25, m = 2.25;
        SQLBIGINT k = 41;
        SQLLEN nLen = 0, mLen = 0, kLen = 0;
        // A double with SQL_NUMERIC: the value must go to the data source as an exact number.
        SQLBindParameter(stmt, 1, P, SQL_C_DOUBLE, SQL_NUMERIC, 20, 4, &n, 0, &nLen);
        SQLBindParameter(stmt, 2, P, SQL_C_DOUBLE, SQL_DECIMAL, 10, 2, &m, 0, &mLen);
        // A 64-bit integer bound to SQL_NUMERIC with scale 0: 41 becomes 42.
        SQLBindParameter(stmt, 3, P, SQL_C_SBIGINT, SQL_NUMERIC, 20, 0, &k, 0, &kLen);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) << State(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(2.5, n);
        EXPECT_EQ(3.25, m);
        EXPECT_EQ(42, k);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("DROP PROCEDURE " + proc, true);
}

// Input-output parameters bound NULL, a text and an integer, reach the
// procedure as NULLs and the values it sets come back; the connection goes
// on. (pgjdbc, asked for the markers' types once an output is registered,
// takes the output as of no type and breaks the connection on its value.)
TEST_P(Params, InputOutputParametersBoundNullComeBackSet)
{
    const KvtEngine engine = GetParam().engine;
    if (engine == ENGINE_H2) GTEST_SKIP() << "H2 procedures have no OUT parameters";
    const std::string proc = "kvp_nulls_" + std::string(GetParam().name);
    // v NULL becomes 'was null' followed by a, and w NULL becomes 0 + a. With a = 7, the outputs
    // are "was null7" and 7.
    MakeProcedure(proc,
                  "(IN a INTEGER, INOUT v VARCHAR(20), INOUT w INTEGER) BEGIN ATOMIC "
                  "SET v = COALESCE(v, 'was null') || a; SET w = COALESCE(w, 0) + a; END",
                  "(IN a INT, INOUT v VARCHAR(20), INOUT w INT) BEGIN "
                  "SET v = CONCAT(COALESCE(v, 'was null'), a); SET w = COALESCE(w, 0) + a; END",
                  "(IN a integer, INOUT v text, INOUT w integer) LANGUAGE plpgsql AS $$ BEGIN "
                  "v := COALESCE(v, 'was null') || a; w := COALESCE(w, 0) + a; END $$");
    for (const char* form : {"{call %s(?, ?, ?)}", "CALL %s(?, ?, ?)"}) {
        // Each form runs direct and prepared. The bindings are made before SQLPrepare in both
        // cases.
        for (const bool prepared : {false, true}) {
            char sql[200];
            snprintf(sql, sizeof sql, form, proc.c_str());
            SCOPED_TRACE(std::string(sql) + (prepared ? " prepared" : " direct"));
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLINTEGER a = 7, w = -1;
            char v[32] = "";
            // Both input-output values go in as NULL. The buffers' contents are ignored.
            SQLLEN aLen = 0, vLen = SQL_NULL_DATA, wLen = SQL_NULL_DATA;
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &aLen);
            SQLBindParameter(stmt, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, v, sizeof v, &vLen);
            SQLBindParameter(stmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &w, 0, &wLen);
            if (prepared) {
                ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
                ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(SQL_HANDLE_STMT, stmt);
            } else {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) << State(SQL_HANDLE_STMT, stmt);
            }
            EXPECT_STREQ("was null7", v);
            // 9 bytes: "was null" and the digit 7.
            EXPECT_EQ(9, vLen);
            EXPECT_EQ(7, w);
        }
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // After the calls the connection still runs a plain query. HSQLDB needs VALUES for it.
    EXPECT_EQ(SQL_SUCCESS, Exec(engine == ENGINE_HSQLDB ? "VALUES (1)" : "SELECT 1"));
    Exec("DROP PROCEDURE " + proc, true);
}

// A procedure's parameters are described as the data source declares them,
// and an application that binds as described (PHP's PDO does) gets the
// values back: an integer described as text is registered as text, which a
// JDBC driver may refuse for an integer output (pgjdbc, 42821).
TEST_P(Params, ProcedureParametersAreDescribedAsDeclared)
{
    const KvtEngine engine = GetParam().engine;
    if (engine == ENGINE_H2) GTEST_SKIP() << "H2 procedures have no OUT parameters";
    const std::string proc = "kvp_declared_" + std::string(GetParam().name);
    // i + 1, v with 'x' appended, f * 2. d is only an input.
    MakeProcedure(proc,
                  "(INOUT i INTEGER, INOUT v VARCHAR(20), IN d DATE, INOUT f DOUBLE) BEGIN ATOMIC "
                  "SET i = i + 1; SET v = v || 'x'; SET f = f * 2; END",
                  "(INOUT i INT, INOUT v VARCHAR(20), IN d DATE, INOUT f DOUBLE) BEGIN "
                  "SET i = i + 1; SET v = CONCAT(v, 'x'); SET f = f * 2; END",
                  "(INOUT i integer, INOUT v varchar(20), IN d date, INOUT f double precision) LANGUAGE plpgsql "
                  "AS $$ BEGIN i := i + 1; v := v || 'x'; f := f * 2; END $$");
    // The text is any text type: a procedure's varchar may have no length
    // (PostgreSQL keeps none), which describes it as long.
    const SQLSMALLINT declared[] = {SQL_INTEGER, SQL_VARCHAR, SQL_TYPE_DATE, SQL_DOUBLE};
    // Any text type, narrow or wide, short or long.
    const auto text = [](SQLSMALLINT t) {
        return t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
    };
    for (const char* form : {"{call %s(?, ?, ?, ?)}", "CALL %s(?, ?, ?, ?)"}) {
        char sql[200];
        snprintf(sql, sizeof sql, form, proc.c_str());
        SCOPED_TRACE(sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
        SQLSMALLINT type[4] = {}, digits = 0, nullable = 0;
        SQLULEN size[4] = {};
        // Each parameter is described in turn. digits and nullable are overwritten and not
        // checked.
        for (SQLUSMALLINT n = 1; n <= 4; ++n) {
            ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(stmt, n, &type[n - 1], &size[n - 1], &digits, &nullable))
                << State(SQL_HANDLE_STMT, stmt);
            if (n == 2) {
                EXPECT_TRUE(text(type[1])) << type[1];
            } else {
                EXPECT_EQ(declared[n - 1], type[n - 1]) << "parameter " << n;
            }
        }
        // Bound as described: each by the C type its SQL type reads into by default.
        SQLINTEGER i = 41;
        char v[32] = "ab", d[16] = "2024-02-29";
        double f = 1.25;
        SQLLEN iLen = 0, vLen = SQL_NTS, dLen = SQL_NTS, fLen = 0;
        // The described SQL type and size go straight into the binding, as the application does.
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, type[0], size[0], 0, &i, 0, &iLen);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, type[1], size[1], 0, v, sizeof v, &vLen);
        // The date goes as text; the comment above says the procedure reads it but does not return
        // it.
        SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, type[2], size[2], 0, d, sizeof d, &dLen);
        SQLBindParameter(stmt, 4, SQL_PARAM_INPUT_OUTPUT, SQL_C_DOUBLE, type[3], size[3], 0, &f, 0, &fLen);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(SQL_HANDLE_STMT, stmt);
        // i goes 41 → 42, v "ab" → "abx", f 1.25 → 2.5.
        EXPECT_EQ(42, i);
        EXPECT_STREQ("abx", v);
        EXPECT_EQ(2.5, f);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("DROP PROCEDURE " + proc, true);
}

// A call whose arguments are not all markers, or that leaves an output
// argument to its default, runs and its markers' outputs come back
// (PostgreSQL gives a procedure's outputs as a row of every output argument,
// literal and defaulted ones too), prepared and executed twice, and direct.
TEST_P(Params, CallsWithLiteralOrDefaultedOutputsReturnTheirMarkers)
{
    // Only PostgreSQL is given these procedures with defaults.
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "procedure arguments with defaults: PostgreSQL";
    const std::string p = "kvp_lit_" + std::string(GetParam().name), q = "kvp_def_" + std::string(GetParam().name),
                      r = "kvp_outlit_" + std::string(GetParam().name);
    // b := a * 10 + c, and c defaults to 7. With a = 2: c = 5 gives 25 and the default gives 27.
    Exec("CREATE OR REPLACE PROCEDURE " + p + "(IN a integer, INOUT b integer, INOUT c integer DEFAULT 7) "
         "LANGUAGE plpgsql AS $$ BEGIN b := a * 10 + c; c := c + 1; END $$");
    // x NULL becomes COALESCE(x, 0) + 1 = 1. y's default makes a single marker enough.
    Exec("CREATE OR REPLACE PROCEDURE " + q + "(INOUT x integer, INOUT y integer DEFAULT 0) "
         "LANGUAGE plpgsql AS $$ BEGIN x := COALESCE(x, 0) + 1; y := 5; END $$");
    // b = a * 2 = 4 for a = 2. c is an output given as a literal NULL.
    Exec("CREATE OR REPLACE PROCEDURE " + r + "(IN a integer, OUT b integer, OUT c integer) "
         "LANGUAGE plpgsql AS $$ BEGIN b := a * 2; c := a * 3; END $$");
    struct Case {
        std::string sql;
        SQLSMALLINT secondType;   // the kind of the second marker (the first: input, or output for q)
        SQLINTEGER want;          // the output marker's value
    };
    // The first three use p, with b as the output marker. Then r with an OUTPUT marker and a
    // literal third argument, then q with its only marker input-output.
    const Case cases[] = {
        {"CALL " + p + "(?, ?, 5)", SQL_PARAM_INPUT_OUTPUT, 25},
        {"CALL " + p + "(?, ?)", SQL_PARAM_INPUT_OUTPUT, 27},
        {"{call " + p + "(?, ?, 5)}", SQL_PARAM_INPUT_OUTPUT, 25},
        {"CALL " + r + "(?, ?, NULL)", SQL_PARAM_OUTPUT, 4},
        {"CALL " + q + "(?)", 0, 1},
    };
    for (const Case& c : cases) {
        for (const bool prepared : {true, false}) {
            SCOPED_TRACE(c.sql + (prepared ? " prepared" : " direct"));
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
            SQLINTEGER a = 2, out = -1;
            SQLLEN aLen = 0, outLen = 0;
            // A case with a second marker binds the input a and the output. q's case binds one
            // input-output marker, which starts NULL.
            if (c.secondType) {
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &aLen);
                SQLBindParameter(stmt, 2, c.secondType, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, &outLen);
            } else {
                outLen = SQL_NULL_DATA;
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, &outLen);
            }
            // Prepared cases run twice, so the second execution of the same prepared call must
            // also return its outputs.
            if (prepared) ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)c.sql.c_str(), SQL_NTS));
            for (int run = 0; run < (prepared ? 2 : 1); ++run) {
                // out is set to 0 before each run, so the second run's value proves that run wrote
                // it. The input is not used by p's body.
                if (c.secondType == SQL_PARAM_INPUT_OUTPUT) out = 0;
                // q's x must go in NULL on every run, or the second run would return 2.
                if (!c.secondType) outLen = SQL_NULL_DATA;
                const SQLRETURN rc = prepared ? SQLExecute(stmt)
                                              : SQLExecDirect(stmt, (SQLCHAR*)c.sql.c_str(), SQL_NTS);
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(c.want, out) << "run " << run;
                // Four bytes, the SQL_C_SLONG's size, in every case.
                EXPECT_EQ(4, outLen);
                SQLSMALLINT cols = -1;
                EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
                // The outputs go into the bound buffers, and the result shows no columns.
                EXPECT_EQ(0, cols) << "the outputs are no result set";
                EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(stmt)) << State(SQL_HANDLE_STMT, stmt);
                // Still the expected value after SQLMoreResults, so nothing overwrote it.
                EXPECT_EQ(c.want, out);
            }
        }
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // Tolerant drops of all three procedures.
    for (const std::string& proc : {p, q, r}) Exec("DROP PROCEDURE " + proc, true);
}

// Each output marker of a call whose arguments are not all markers gets the
// value of the parameter it stands for, not the one at its place among the
// outputs: a literal or a defaulted argument before it, an input parameter
// between them, outputs bound INPUT_OUTPUT or OUTPUT, as numbers and as text.
TEST_P(Params, OutputMarkersTakeTheirOwnParametersValues)
{
    const KvtEngine engine = GetParam().engine;
    if (engine != ENGINE_PG && engine != ENGINE_MARIADB) GTEST_SKIP() << "procedures with output parameters";
    const std::string sfx = GetParam().name;
    const std::string p = "kvp_mid_" + sfx, r = "kvp_outs_" + sfx, d = "kvp_dflt_" + sfx;
    if (engine == ENGINE_PG) {
        // b := a * 10 + b and c := c + 100. For a = 2, a literal 5 as b and marker c = 3: b is 25
        // and c is 103, so the marker must get 103, not 25.
        Exec("CREATE OR REPLACE PROCEDURE " + p + "(IN a integer, INOUT b integer, INOUT c integer DEFAULT 7) "
             "LANGUAGE plpgsql AS $$ BEGIN b := a * 10 + b; c := c + 100; END $$");
        // An integer output and a text output 'c' || a. With a = 4: 8 and "c4".
        Exec("CREATE OR REPLACE PROCEDURE " + r + "(IN a integer, OUT b integer, OUT c text) "
             "LANGUAGE plpgsql AS $$ BEGIN b := a * 2; c := 'c' || a; END $$");
        // Three input-output parameters, two with defaults. Each gains its own amount: +1, +10,
        // +100.
        Exec("CREATE OR REPLACE PROCEDURE " + d + "(INOUT x integer, INOUT y integer DEFAULT 0, "
             "INOUT z integer DEFAULT 0) LANGUAGE plpgsql AS $$ BEGIN x := x + 1; y := y + 10; z := z + 100; END $$");
    } else {
        // On MariaDB only c is an output: a * 10 + b + c. With 2, 5 and 3 that is 28.
        Exec("CREATE OR REPLACE PROCEDURE " + p + "(IN a INT, IN b INT, INOUT c INT) BEGIN SET c = a * 10 + b + c; END");
        // CONCAT('c', a, b) with a = 2 and b = 5 gives "c25".
        Exec("CREATE OR REPLACE PROCEDURE " + r + "(IN a INT, IN b INT, OUT c VARCHAR(10)) BEGIN SET c = CONCAT('c', a, b); END");
    }
    struct Marker {
        // A second marker with io 0 ends the marker list, as in the d cases.
        SQLSMALLINT io;      // 0: no such marker
        SQLSMALLINT cType;   // SQL_C_SLONG or SQL_C_CHAR
        const char* in;      // the value sent, to an integer parameter unless it is a text's output
        const char* out;     // the value expected back
    };
    struct Case {
        std::string sql;
        Marker first, second;
    };
    // An input of 2 that is expected to stay 2 and is never checked as an output.
    const Marker in2{SQL_PARAM_INPUT, SQL_C_SLONG, "2", "2"};
    std::vector<Case> cases;
    if (engine == ENGINE_PG) {
        // PostgreSQL cases with worked values: p(2, 5, 3) gives c 103; p(2, 3, 5) gives b 23; p(5,
        // 1, 3) gives b 51 and c 103; d(1, 5) gives y 15; d(1, 2, 3) gives z 103; d(5, 7) gives x
        // 6.
        cases = {
            {"CALL " + p + "(?, 5, ?)", in2, {SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, "3", "103"}},
            {"CALL " + p + "(?, 5, ?)", in2, {SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, "3", "103"}},
            {"{call " + p + "(?, 5, ?)}", in2, {SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, "3", "103"}},
            {"CALL " + p + "(?, ?, 5)", in2, {SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, "3", "23"}},
            {"CALL " + p + "(5, ?, ?)", {SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, "1", "51"},
             {SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, "3", "103"}},
            {"CALL " + r + "(?, NULL, ?)", {SQL_PARAM_INPUT, SQL_C_SLONG, "4", "4"}, {SQL_PARAM_OUTPUT, SQL_C_CHAR, "", "c4"}},
            {"CALL " + r + "(?, ?, NULL)", {SQL_PARAM_INPUT, SQL_C_SLONG, "4", "4"}, {SQL_PARAM_OUTPUT, SQL_C_SLONG, "", "8"}},
            {"CALL " + d + "(1, ?)", {SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, "5", "15"}, {}},
            {"CALL " + d + "(1, 2, ?)", {SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, "3", "103"}, {}},
            {"CALL " + d + "(?, 7)", {SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, "5", "6"}, {}},
        };
    } else {
        cases = {
            {"CALL " + p + "(?, 5, ?)", in2, {SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, "3", "28"}},
            {"{call " + p + "(?, 5, ?)}", in2, {SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, "3", "28"}},
            {"CALL " + r + "(?, 5, ?)", in2, {SQL_PARAM_OUTPUT, SQL_C_CHAR, "", "c25"}},
        };
    }
    for (const Case& c : cases) {
        for (const bool prepared : {true, false}) {
            SCOPED_TRACE(c.sql + (prepared ? " prepared" : " direct"));
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
            const Marker* m[2] = {&c.first, &c.second};
            SQLINTEGER num[2] = {};
            char text[2][32] = {};
            SQLLEN len[2] = {};
            // Binds the listed markers from their text: an integer via atoi or a text copy.
            // Outputs get a NULL indicator and inputs SQL_NTS or 0. It reruns before each
            // execution, so each run starts from the same inputs.
            const auto bind = [&] {
                for (int k = 0; k < 2 && m[k]->io; ++k) {
                    const bool isText = m[k]->cType == SQL_C_CHAR;
                    // An expected output starting with 'c' marks a text parameter, so it is bound
                    // as SQL_VARCHAR; every other marker is bound as SQL_INTEGER.
                    const SQLSMALLINT sqlType = m[k]->out[0] == 'c' ? SQL_VARCHAR : SQL_INTEGER;
                    num[k] = atoi(m[k]->in);
                    snprintf(text[k], sizeof text[k], "%s", m[k]->in);
                    // OUTPUT markers send no value, so their indicator is SQL_NULL_DATA. Inputs
                    // are terminated text or fixed-size integers.
                    len[k] = m[k]->io == SQL_PARAM_OUTPUT ? SQL_NULL_DATA : isText ? SQL_NTS : 0;
                    SQLBindParameter(stmt, (SQLUSMALLINT)(k + 1), m[k]->io, m[k]->cType, sqlType, isText ? 10 : 0, 0,
                                     isText ? (SQLPOINTER)text[k] : (SQLPOINTER)&num[k], sizeof text[k], &len[k]);
                }
            };
            bind();
            if (prepared) ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)c.sql.c_str(), SQL_NTS));
            for (int run = 0; run < (prepared ? 2 : 1); ++run) {
                // Rebinding resets the buffers the previous run overwrote.
                bind();
                const SQLRETURN rc = prepared ? SQLExecute(stmt) : SQLExecDirect(stmt, (SQLCHAR*)c.sql.c_str(), SQL_NTS);
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_STMT, stmt);
                for (int k = 0; k < 2 && m[k]->io; ++k) {
                    // Reads whichever buffer the marker was bound to: the text, or the integer
                    // printed in decimal.
                    const std::string got = m[k]->cType == SQL_C_CHAR ? std::string(text[k]) : std::to_string(num[k]);
                    EXPECT_EQ(m[k]->out, got) << "marker " << k + 1 << ", run " << run;
                }
                EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(stmt)) << State(SQL_HANDLE_STMT, stmt);
            }
        }
    }
    // Under manual commit the procedure's parameters are asked for inside
    // the application's transaction, which goes on and commits.
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // Manual commit from here. Autocommit is turned back on before the procedures are dropped.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    SQLINTEGER a = 2, out = 3;
    SQLLEN zero = 0, outLen = 0;
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &zero);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, &outLen);
    // The first case's call again, direct: 103 on PostgreSQL, 28 on MariaDB.
    const std::string call = "CALL " + p + "(?, 5, ?)";
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)call.c_str(), SQL_NTS))) << State(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(engine == ENGINE_PG ? 103 : 28, out);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // A query after the call, inside the same transaction, must still run.
    EXPECT_TRUE(SQL_SUCCEEDED(Exec("SELECT 1"))) << State(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    // The transaction that held the call and the SELECT commits.
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)) << KvtDiagState(SQL_HANDLE_DBC, dbc);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    for (const std::string& proc : {p, r, d}) Exec("DROP PROCEDURE " + proc, true);
}

// A text output bound as national text (SQL_WVARCHAR, as wide applications
// bind text) comes back from a procedure whose parameter is plain text: it
// is registered as the text type the data source declares (pgjdbc refuses an
// output registered NVARCHAR for a varchar, 42821).
TEST_P(Params, NationalTextOutputsOfPlainTextParametersComeBack)
{
    if (GetParam().engine == ENGINE_H2) GTEST_SKIP() << "H2 procedures have no OUT parameters";
    const std::string proc = "kvp_ntext_" + std::string(GetParam().name);
    // Each engine's procedure appends 'x' to a plain text parameter.
    MakeProcedure(proc, "(INOUT v VARCHAR(20)) BEGIN ATOMIC SET v = v || 'x'; END",
                  "(INOUT v VARCHAR(20)) BEGIN SET v = CONCAT(v, 'x'); END",
                  "(INOUT v varchar) LANGUAGE plpgsql AS $$ BEGIN v := v || 'x'; END $$");
    for (const char* form : {"{call %s(?)}", "CALL %s(?)"}) {
        char sql[200];
        snprintf(sql, sizeof sql, form, proc.c_str());
        SCOPED_TRACE(sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        // "a" and é as one wide unit each, then the terminator.
        SQLWCHAR v[32] = {'a', 0xE9, 0};
        SQLLEN vLen = SQL_NTS;
        // Column size 20 and a 64-byte buffer (32 units).
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, v, sizeof v, &vLen);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) << State(SQL_HANDLE_STMT, stmt);
        // 'a', é, 'x' and the terminator. The é survived both ways.
        EXPECT_EQ((std::vector<SQLWCHAR>{'a', 0xE9, 'x', 0}), std::vector<SQLWCHAR>(v, v + 4));
        // 6 bytes: three 2-byte units, without the terminator.
        EXPECT_EQ(6, vLen);
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    Exec("DROP PROCEDURE " + proc, true);
}

// A time's fraction reaches the data source whichever way it is given: as
// text to a TIME parameter, as a timestamp structure or a timestamp's text
// (its time of day), and as text bound to a column a positioned update
// writes back.
TEST_P(Params, TimesWithAFractionAreStoredWithIt)
{
    const KvtEngine engine = GetParam().engine;
    // HSQLDB and H2 get TIME(9). The others get TIME(6), enough for the six-digit case.
    const std::string type = engine == ENGINE_PG ? "time(6)" : engine == ENGINE_MARIADB ? "TIME(6)" : "TIME(9)";
    Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, t " + type + ")");
    struct Case {
        const char* name;
        SQLSMALLINT cType;
        std::string text;                // text values
        SQL_TIMESTAMP_STRUCT stamp;      // SQL_C_TYPE_TIMESTAMP values
        const char* stored;
    };
    // Four inserts, ids 1 to 4. The last row's stored text is replaced by the positioned update
    // below.
    const Case cases[] = {
        {"text", SQL_C_CHAR, "12:00:00.5", {}, "12:00:00.5"},
        {"text of six digits", SQL_C_CHAR, "23:59:59.999999", {}, "23:59:59.999999"},
        {"a timestamp's text", SQL_C_CHAR, "2020-01-02 10:11:12.25", {}, "10:11:12.25"},
        {"a timestamp structure", SQL_C_TYPE_TIMESTAMP, "", {2000, 1, 1, 10, 11, 12, 125000000}, "10:11:12.125"},
    };
    SQLINTEGER id = 0;
    SQLLEN zero = 0;
    const std::string insert = "INSERT INTO " + table + " (id, t) VALUES (?, ?)";
    for (const Case& c : cases) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        ++id;
        SQL_TIMESTAMP_STRUCT ts = c.stamp;
        std::string text = c.text;
        // Text goes with its byte count and the structure with its size. The same variable is the
        // buffer length and the indicator.
        SQLLEN len = c.cType == SQL_C_CHAR ? (SQLLEN)text.size() : (SQLLEN)sizeof ts;
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &zero);
        // Column size 15 is "hh:mm:ss.ffffff". 6 is the fraction digits.
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType, SQL_TYPE_TIME, 15, 6,
                         c.cType == SQL_C_CHAR ? (SQLPOINTER)text.data() : (SQLPOINTER)&ts, len, &len);
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS))
            << c.name << ": " << State(SQL_HANDLE_STMT, stmt);
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // A positioned update of the last row from a bound text.
    SQLHSTMT cur = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &cur));
    // A keyset-driven cursor with optimistic value concurrency, which the positioned update below
    // needs.
    SQLSetStmtAttr(cur, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLSetStmtAttr(cur, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
    char t[40] = "";
    SQLLEN tLen = 0;
    SQLBindCol(cur, 1, SQL_C_CHAR, t, sizeof t, &tLen);
    // `id` is 4 here, the last row inserted.
    const std::string select = "SELECT t FROM " + table + " WHERE id = " + std::to_string(id);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(cur, (SQLCHAR*)select.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, cur);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(cur, SQL_FETCH_NEXT, 0))) << State(SQL_HANDLE_STMT, cur);
    // Rewriting the bound column's buffer after the fetch makes it the value SQLSetPos writes.
    strcpy(t, "13:14:15.75");
    // The new text is measured by its terminator.
    tLen = SQL_NTS;
    // Row 1 of the rowset is the fetched row.
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(cur, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(SQL_HANDLE_STMT, cur);
    SQLFreeHandle(SQL_HANDLE_STMT, cur);
    // The data source's own text of each, trailing zeros of the fraction dropped.
    const std::string cast = engine == ENGINE_PG ? "t::text" : engine == ENGINE_MARIADB ? "CAST(t AS CHAR)"
                                                                                         : "CAST(t AS VARCHAR(40))";
    Exec("SELECT id, " + cast + " FROM " + table + " ORDER BY id");
    std::vector<std::string> stored;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        std::string v = Text(2);
        // Trailing zeros are stripped only after a '.', so "12:00:00.500000" becomes "12:00:00.5"
        // while a text without a fraction keeps its zeros.
        if (v.find('.') != std::string::npos) {
            while (v.back() == '0') v.pop_back();
            // A fraction of all zeros leaves a bare dot, which goes too.
            if (v.back() == '.') v.pop_back();
        }
        stored.push_back(v);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    std::vector<std::string> want;
    for (const Case& c : cases) want.push_back(c.stored);
    // Row 4 was overwritten by the positioned update.
    want.back() = "13:14:15.75";
    EXPECT_EQ(want, stored);
}

// A money amount (described DOUBLE, read exactly) changed as a double
// through a positioned update is stored: PostgreSQL's money takes no double
// precision, so the number goes as a decimal.
TEST_P(Params, ChangedAmountsAreStored)
{
    // The money type exists only on PostgreSQL.
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "money is PostgreSQL's";
    Exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, m money)");
    Exec("INSERT INTO " + table + " VALUES (1, 1.25)");
    SQLHSTMT cur = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &cur));
    SQLSetStmtAttr(cur, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLSetStmtAttr(cur, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
    double m = 0;
    SQLLEN mLen = 0;
    // money bound as a double, read and then written back through the cursor.
    SQLBindCol(cur, 1, SQL_C_DOUBLE, &m, 0, &mLen);
    const std::string select = "SELECT m FROM " + table;
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(cur, (SQLCHAR*)select.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, cur);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(cur, SQL_FETCH_NEXT, 0))) << State(SQL_HANDLE_STMT, cur);
    EXPECT_EQ(1.25, m);
    // The new value the positioned update must store.
    m = 12.5;
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(cur, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(SQL_HANDLE_STMT, cur);
    SQLFreeHandle(SQL_HANDLE_STMT, cur);
    // money through numeric to text, so the stored amount is compared with two decimal places.
    Exec("SELECT m::numeric::text FROM " + table);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ("12.50", Text(1));
}

// A TIME output parameter read as text keeps its fraction, as a SELECT of
// the same value does.
TEST_P(Params, TimeOutputParametersKeepTheirFraction)
{
    const KvtEngine engine = GetParam().engine;
    if (engine == ENGINE_H2) GTEST_SKIP() << "H2 procedures have no OUT parameters";
    const std::string proc = "kvp_time_" + std::string(GetParam().name);
    if (engine == ENGINE_HSQLDB) {
        Exec("DROP PROCEDURE " + proc, true);
        // Each engine sets the TIME(6) output to 13:45:12.5.
        Exec("CREATE PROCEDURE " + proc + "(OUT t TIME(6)) BEGIN ATOMIC SET t = TIME '13:45:12.5'; END");
    } else if (engine == ENGINE_MARIADB) {
        Exec("CREATE OR REPLACE PROCEDURE " + proc + "(OUT t TIME(6)) BEGIN SET t = TIME '13:45:12.5'; END");
    } else {
        Exec("CREATE OR REPLACE PROCEDURE " + proc +
             "(OUT t time(6)) LANGUAGE plpgsql AS $$ BEGIN t := time '13:45:12.5'; END $$");
    }
    const std::string sql = "{call " + proc + "(?)}";
    // The text reads are checked with 6 fraction digits and with 0. Both must keep the .5.
    for (SQLSMALLINT digits : {6, 0}) {
        char text[40] = {};
        SQLLEN len = 0;
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
        SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_TYPE_TIME, 15, digits, text, sizeof text, &len);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(SQL_HANDLE_STMT, stmt);
        // Only the first 10 characters are compared, so trailing fraction zeros are allowed.
        EXPECT_EQ("13:45:12.5", std::string(text).substr(0, 10)) << text << ", digits " << digits;
        // A time structure has no fraction: dropped with 01S07.
        SQL_TIME_STRUCT t{};
        SQLFreeStmt(stmt, SQL_CLOSE);
        // Prepared again before binding a structure, as for the text binding above.
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(SQL_HANDLE_STMT, stmt);
        SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 15, digits, &t, 0, &len);
        // The fraction cannot go into a time structure, so the execution answers with a warning,
        // not plain success.
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecute(stmt)) << State(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ((std::vector<int>{13, 45, 12}), (std::vector<int>{t.hour, t.minute, t.second}));
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    Exec("DROP PROCEDURE " + proc, true);
}

// One instantiation per source, named after its first field, e.g.
// Sources/Params.ProcedureOutputParameters/PG.
INSTANTIATE_TEST_SUITE_P(Sources, Params, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
