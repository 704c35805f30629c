// Call sequences of client libraries we did not write (a Perl DBI driver,
// Python and C++ wrappers), through unixODBC: parameter buffers read afresh
// at every execution whatever came between, every bound column written by
// every fetch, descriptor fields set after binding, the server's own error in
// manual-commit mode, typed NULL parameters and statements ending in ';',
// and block cursors read in batches as Node's odbc package reads them.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arg_cases.h"
#include "dm_fixture.h"

namespace {

// Drives unixODBC through call sequences that client libraries use and checks what each call
// answers and what reaches the table. The ClientCalls fixture gives each test a connection and a
// shared statement handle; each test builds its own table with MakeTable and checks the final
// contents with OtherRows, a read apart from stmt. Because every case reuses stmt, tests close,
// unbind or reset parameters with SQLFreeStmt before changing attributes or starting the next
// case. DmArgCalls forwards each ArgCalls hook straight to the driver manager so the shared
// argument cases run through it. LongRowsets reads long columns in block cursors for each engine
// and library pair, and skips any pair whose connection string comes back empty.
class ClientCalls : public KvtStmtTest {
protected:
    // Runs before each test, so every test body starts with the connection already opened by Open
    // with these two strings.
    void SetUp() override { Open("clientcalls", "kvc_"); }
    // Checks that use pg_typeof only work on the PostgreSQL engine, so the test returns early when
    // this is false.
    bool Pg() const { return GetParam().engine == ENGINE_PG; }
    // Joins the SQLSTATE and message of a statement diagnostic for assertion messages; with no
    // handle given it reads the fixture's stmt, so tests on their own handles pass s.
    std::string State(SQLHSTMT s = nullptr)
    {
        std::string msg;
        std::string st = KvtDiagState(SQL_HANDLE_STMT, s ? s : stmt, &msg);
        return st + " " + msg;
    }
    // The drop passes true to Exec, as every drop in this file does, because on the first run the
    // table may not exist.
    void MakeTable(const std::string& columns)
    {
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (" + columns + ")");
    }
    // Binds marker n to a NULL of C type SQL_C_CHAR and the SQL type.
    SQLRETURN BindNull(SQLUSMALLINT n, SQLSMALLINT sqlType)
    {
        // Column size 10 and the 8-byte unusedText buffer do not matter, because nullInd holds
        // SQL_NULL_DATA and the driver looks only at the indicator. Both are members so their
        // addresses stay valid until execution, since bound parameter buffers are read at
        // SQLExecute and not at binding.
        return SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, 10, 0, unusedText, sizeof unusedText,
                                &nullInd);
    }
    // Shared by every BindNull call; the binding keeps its address, so it must outlive the
    // executions.
    char unusedText[8] = "";
    // The tests never assign it, so every marker bound by BindNull is NULL at each execution.
    SQLLEN nullInd = SQL_NULL_DATA;
    // Uses ASSERT_EQ inside a void helper, so a refusal ends only this helper and the calling test
    // goes on.
    void SetAutocommit(SQLHDBC h, bool on)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(h, SQL_ATTR_AUTOCOMMIT,
                                                 (SQLPOINTER)(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0));
    }
};

// What an application may do between two executions of one prepared
// statement; the buffers get new values after it.
enum Between { B_NOTHING, B_MORE_RESULTS, B_FREE_CLOSE, B_CLOSE_CURSOR, B_FAILED_EXECUTION, B_DATA_AT_EXEC };
// Pairs a trace label with the action; each test loops over kBetween and picks the cases it needs.
struct BetweenCase {
    const char* name;
    Between what;
};
// ParameterBuffersAreReadAtEveryExecution takes keys in this order, so its list of expected rows
// is built in the same sequence.
const BetweenCase kBetween[] = {
    {"nothing", B_NOTHING},
    {"SQLMoreResults", B_MORE_RESULTS},
    {"SQLFreeStmt(SQL_CLOSE)", B_FREE_CLOSE},
    {"SQLCloseCursor", B_CLOSE_CURSOR},
    {"a failed execution", B_FAILED_EXECUTION},
    {"an execution with data at execution", B_DATA_AT_EXEC},
};

// Every execution reads the bound values, lengths and indicators as they are
// at that SQLExecute: longer texts, NULL indicators set and cleared, a value
// that came at execution the time before.
TEST_P(ClientCalls, ParameterBuffersAreReadAtEveryExecution)
{
    // a is the primary key, so a second insert with the same key fails; B_FAILED_EXECUTION relies
    // on this.
    MakeTable("a INTEGER NOT NULL PRIMARY KEY, b VARCHAR(60)");
    const std::string insert = "INSERT INTO " + table + " (a, b) VALUES (?, ?)";
    SQLINTEGER a = 0;
    char b[64] = "";
    // bInd starts at SQL_NTS so b is read up to its terminating zero; aInd stays 0, never
    // SQL_NULL_DATA, so a always goes as a value.
    SQLLEN aInd = 0, bInd = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS)) << State();
    // Both bindings are made once, before the loop; everything below only writes into a, b and
    // bInd, so each execution shows that the driver reads them afresh.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &aInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, b, sizeof b,
                                            &bInd));
    // Changes only the bound memory, never the binding, then executes. A null text sets bInd to
    // SQL_NULL_DATA but leaves b holding the previous text, so the NULL row can only come from the
    // indicator.
    auto run = [&](int key, const char* text) {
        a = key;
        if (text) {
            snprintf(b, sizeof b, "%s", text);
            bInd = SQL_NTS;
        } else {
            bInd = SQL_NULL_DATA;
        }
        return SQLExecute(stmt);
    };
    std::vector<std::string> want;
    int key = 0;
    // Each case inserts "v", does its in-between action, then inserts a longer text and a NULL.
    // The keys run 1 to 3, 4 to 6, 7 to 9 and 10 to 12; the failed case uses 13 to 15 and its
    // refused duplicate reuses 13; the last case uses 16 to 19, with 17 sent at execution. That
    // gives 19 rows.
    for (const BetweenCase& c : kBetween) {
        SCOPED_TRACE(c.name);
        ++key;
        ASSERT_EQ(SQL_SUCCESS, run(key, "v")) << State();
        want.push_back(std::to_string(key) + ":v");
        switch (c.what) {
        case B_NOTHING: break;
        // An INSERT has no result set, so SQLMoreResults answers SQL_NO_DATA.
        case B_MORE_RESULTS: EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(stmt)); break;
        case B_FREE_CLOSE: EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE)); break;
        // The return is not checked, because no cursor is open after an INSERT and SQLCloseCursor
        // may answer an error; only the effect on the next execution is tested.
        case B_CLOSE_CURSOR: SQLCloseCursor(stmt); break;
        case B_FAILED_EXECUTION:
            // The same key again: a duplicate the database refuses.
            EXPECT_EQ(SQL_ERROR, run(key, "duplicate"));
            break;
        case B_DATA_AT_EXEC: {
            ++key;
            a = key;
            // SQL_LEN_DATA_AT_EXEC(0) marks b as sent at execution with no length announced.
            // Writing it into the bound indicator is what makes the next SQLExecute stop with
            // SQL_NEED_DATA.
            SQLLEN dae = SQL_LEN_DATA_AT_EXEC(0);
            bInd = dae;
            ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << State();
            SQLPOINTER token = nullptr;
            // The first SQLParamData asks for the parameter that waits for data; the second, after
            // SQLPutData, finishes the execution.
            ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
            ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "at execution", SQL_NTS));
            ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << State();
            want.push_back(std::to_string(key) + ":at execution");
            break;
        }
        }
        // After the data-at-execution insert, bInd still holds that mode; run sets it back to
        // SQL_NTS, so this insert checks that the indicator is read again and not carried over.
        ++key;
        ASSERT_EQ(SQL_SUCCESS, run(key, "a value longer than the one before it")) << State();
        want.push_back(std::to_string(key) + ":a value longer than the one before it");
        // Unchecked: it ends any pending result so the next execution starts clean, whatever the
        // driver answers.
        SQLMoreResults(stmt);
        ++key;
        ASSERT_EQ(SQL_SUCCESS, run(key, nullptr)) << State();
        want.push_back(std::to_string(key) + ":NULL");
        SQLMoreResults(stmt);
    }
    // Rows come back as id:value, with NULL spelled out: 19 rows, keys 1 to 19 in order.
    EXPECT_EQ(want, OtherRows("SELECT a, b FROM " + table + " ORDER BY a"));
}

// A prepared SELECT run for one key after another, SQLMoreResults after each
// (as Perl DBI does), answers each key's own row.
TEST_P(ClientCalls, PreparedSelectReadsItsMarkerAtEveryExecution)
{
    MakeTable("a INTEGER NOT NULL PRIMARY KEY, b VARCHAR(20)");
    // Key k holds 'row k', so each execution's row shows which value of the marker was read.
    for (int k = 1; k <= 3; ++k)
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", 'row " + std::to_string(k) + "')");
    const std::string select = "SELECT b FROM " + table + " WHERE a = ?";
    SQLINTEGER a = 0;
    SQLLEN aInd = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)select.c_str(), SQL_NTS)) << State();
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &aInd));
    // Each action that applies runs keys 1 to 3 in turn, nine executions of one prepared statement
    // in all.
    for (const BetweenCase& c : kBetween) {
        // An open cursor must be closed before the next execution.
        if (c.what != B_MORE_RESULTS && c.what != B_FREE_CLOSE && c.what != B_CLOSE_CURSOR) continue;
        SCOPED_TRACE(c.name);
        for (int k = 1; k <= 3; ++k) {
            a = k;
            ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State();
            char b[32] = "";
            SQLLEN bInd = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State();
            // Column 1 is read unbound with SQLGetData into a fresh b, so no earlier text can pass
            // the check.
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, b, sizeof b, &bInd));
            EXPECT_EQ("row " + std::to_string(k), std::string(b));
            // Exactly one row per key: the second fetch must answer SQL_NO_DATA, which shows that
            // the WHERE used the current a.
            EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
            switch (c.what) {
            case B_MORE_RESULTS: EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(stmt)); break;
            case B_CLOSE_CURSOR: EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt)); break;
            // Given the filter above, only B_FREE_CLOSE reaches the default branch.
            default: EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE)); break;
            }
        }
    }
}

// A column marked SQL_COLUMN_IGNORE for a positioned update (or an
// indicator left so by anything else) is still written by every later fetch,
// whatever the cursor type.
TEST_P(ClientCalls, ColumnIgnoreLeftInAnIndicatorDoesNotSkipFetches)
{
    // The scrollable cursor types come with SQL_CONCUR_LOCK, so SQLSetPos with SQL_UPDATE is
    // allowed on them.
    struct CursorCase {
        const char* name;
        SQLULEN type;
        SQLULEN concurrency;
    };
    const CursorCase cursors[] = {
        {"forward-only", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY},
        {"static", SQL_CURSOR_STATIC, SQL_CONCUR_LOCK},
        {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK},
        {"dynamic", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK},
    };
    MakeTable("id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20)");
    // Six rows with row 3's name NULL, so the second rowset (ids 3 and 4) holds one NULL and one
    // value.
    for (int k = 1; k <= 6; ++k)
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", " +
             (k == 3 ? std::string("NULL") : "'n" + std::to_string(k) + "'") + ")");
    const std::string select = "SELECT id, name FROM " + table + " ORDER BY id";
    for (const CursorCase& c : cursors) {
        SCOPED_TRACE(c.name);
        // Forward-only cursors cannot be updated by position or fetched FIRST, so those steps are
        // skipped for them.
        const bool scrolls = c.type != SQL_CURSOR_FORWARD_ONLY;
        // Cursor type and concurrency are set with no cursor open and no columns bound; the
        // returns are ignored because nothing is open the first time.
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)c.type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)c.concurrency, 0));
        // Rowsets of 2 rows: the first fetch reads ids 1 and 2, the second ids 3 and 4.
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)2, 0));
        SQLINTEGER ids[2] = {};
        char names[2][21] = {};
        SQLLEN idInd[2] = {}, nameInd[2] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        // sizeof names[0], 21 bytes, holds the 20-character column plus its terminator; under
        // column-wise binding it is also the step between the two elements.
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS)) << State();
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State();
        EXPECT_EQ(std::string("n1"), names[0]);
        // Marks both name indicators as ignored, as an application does before
        // SQLSetPos(SQL_UPDATE) to leave the name out of the update; the next fetch must overwrite
        // these marks.
        nameInd[0] = nameInd[1] = SQL_COLUMN_IGNORE;
        // The key to itself: the update changes nothing the later reads see.
        if (scrolls) {
            // Row 1 of the rowset is id 1; the forward-only case reaches the next fetch with the
            // ignore marks set but with no update.
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State();
        }
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State();
        EXPECT_EQ(3, ids[0]);
        // Row 3's NULL name must come back as SQL_NULL_DATA, replacing SQL_COLUMN_IGNORE; row 4
        // must report length 2 for "n4".
        EXPECT_EQ(SQL_NULL_DATA, nameInd[0]);
        EXPECT_EQ(4, ids[1]);
        EXPECT_EQ(2, nameInd[1]);
        EXPECT_EQ(std::string("n4"), names[1]);
        if (!scrolls) continue;
        // Set again so that the fetch back to the start must also overwrite them.
        nameInd[0] = nameInd[1] = SQL_COLUMN_IGNORE;
        // Back to ids 1 and 2: names[1] must be rewritten from "n4", and its indicator from the
        // ignore mark.
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)) << State();
        EXPECT_EQ(std::string("n1"), names[0]);
        EXPECT_EQ(std::string("n2"), names[1]);
        EXPECT_EQ(2, nameInd[1]);
    }
    // Leaves stmt closed, unbound, forward-only and fetching one row at a time; the concurrency
    // stays as the last case set it.
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)1, 0);
    // The rows are exactly as inserted, so the positioned updates changed nothing.
    EXPECT_EQ((std::vector<std::string>{"1:n1", "2:n2", "3:NULL", "4:n4", "5:n5", "6:n6"}),
              OtherRows("SELECT id, name FROM " + table + " ORDER BY id"));
}

// The value of an SQL_NUMERIC_STRUCT: its mantissa as a number.
unsigned long long Mantissa(const SQL_NUMERIC_STRUCT& n)
{
    // val holds the mantissa least significant byte first. The loop shifts in bytes 7 down to 0,
    // so only the low 8 bytes are read. For bytes 0x40, 0xE2, 0x01 it gives 0x01E240, which is
    // 123456.
    unsigned long long v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | n.val[i];
    return v;
}

// Exact decimals the documented way: SQL_C_NUMERIC bound, then precision and
// scale set on the application descriptor (its data pointer last), for the
// values read (ARD, and SQLGetData with SQL_ARD_TYPE) and those sent (APD; the
// structure's own scale is not read for input). Fields set in an order that
// unbinds the record leave the buffer alone without an error.
TEST_P(ClientCalls, DescriptorFieldsSetAfterBindingApplyAtTheNextCall)
{
    // NUMERIC(12,2) stores a mantissa of 123456 at scale 2 as 1234.56.
    MakeTable("id INTEGER NOT NULL PRIMARY KEY, amount NUMERIC(12,2)");
    const std::string insert = "INSERT INTO " + table + " (id, amount) VALUES (?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS)) << State();
    SQLINTEGER id = 1;
    // The structure says scale 0; the descriptor's scale 2 set below decides that 1234.56 is
    // stored.
    SQL_NUMERIC_STRUCT in{};
    in.precision = 12;
    in.scale = 0;
    in.sign = 1;
    // 123456 split into bytes, least significant first: 0x40, 0xE2, 0x01; the other bytes stay
    // zero from the value-initialisation.
    in.val[0] = 123456 & 0xFF;
    in.val[1] = (123456 >> 8) & 0xFF;
    in.val[2] = (123456 >> 16) & 0xFF;
    SQLLEN inInd = 0;
    // A null indicator pointer is enough for id: an integer needs no length, and the value is not
    // NULL.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 12, 2, &in, 0, &inInd));
    SQLHDESC apd = nullptr;
    // The statement's parameter descriptor; changes to its record 2 apply to the binding just
    // made.
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr));
    // Type first, then precision and scale, with the data pointer last: the third order below
    // shows that setting fields after the data pointer unbinds the record.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd, 2, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_NUMERIC, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd, 2, SQL_DESC_PRECISION, (SQLPOINTER)12, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd, 2, SQL_DESC_SCALE, (SQLPOINTER)2, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd, 2, SQL_DESC_DATA_PTR, &in, 0));
    // One execution sends id 1 and the structure, read with the APD's scale of 2.
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State();
    EXPECT_EQ((std::vector<std::string>{"1:1234.56"}), OtherRows("SELECT id, amount FROM " + table));

    // Drops the parameter bindings; the SQLExecDirect below replaces the prepared INSERT.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // The same column twice: column 1 goes to the bound buffer, column 2 only through SQLGetData
    // with SQL_ARD_TYPE.
    const std::string select = "SELECT amount, amount FROM " + table;
    // Each order is a sequence of ARD fields set on record 1, together with what the fetch should
    // then do.
    struct Order {
        const char* name;
        std::vector<SQLSMALLINT> fields;   // set in this order after SQLBindCol
        bool bound;                        // the record is still bound at the fetch
        int precision;                     // of the value read
    };
    const Order orders[] = {
        {"type, precision, scale, data pointer", {SQL_DESC_TYPE, SQL_DESC_PRECISION, SQL_DESC_SCALE, SQL_DESC_DATA_PTR},
         true, 12},
        {"concise type, scale, precision, data pointer",
         {SQL_DESC_CONCISE_TYPE, SQL_DESC_SCALE, SQL_DESC_PRECISION, SQL_DESC_DATA_PTR}, true, 12},
        {"data pointer, type, precision, scale", {SQL_DESC_DATA_PTR, SQL_DESC_TYPE, SQL_DESC_PRECISION, SQL_DESC_SCALE},
         false, 0},
        // SQLBindCol's own precision for SQL_C_NUMERIC stays.
        {"scale, data pointer", {SQL_DESC_SCALE, SQL_DESC_DATA_PTR}, true, 38},
    };
    for (const Order& o : orders) {
        SCOPED_TRACE(o.name);
        // Closes the earlier cursor and clears every column binding, so each order starts from
        // record 1 freshly bound by SQLBindCol.
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQL_NUMERIC_STRUCT out{};
        // Fills out with a repeated byte and keeps a copy, so an unbound record shows as out left
        // unchanged after the fetch.
        memset(&out, 0x5A, sizeof out);
        const SQL_NUMERIC_STRUCT untouched = out;
        SQLLEN outInd = 0;
        // SQLBindCol sets the type, data pointer, length and indicator of ARD record 1 before the
        // field-by-field changes.
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_NUMERIC, &out, sizeof out, &outInd));
        SQLHDESC ard = nullptr;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
        for (SQLSMALLINT f : o.fields) {
            // The data pointer gets the buffer's address, precision 12, scale 2, and both the type
            // and the concise type get SQL_C_NUMERIC.
            SQLPOINTER v = f == SQL_DESC_DATA_PTR      ? (SQLPOINTER)&out
                           : f == SQL_DESC_PRECISION  ? (SQLPOINTER)12
                           : f == SQL_DESC_SCALE      ? (SQLPOINTER)2
                                                      : (SQLPOINTER)SQL_C_NUMERIC;
            ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, f, v, 0)) << State();
        }
        // The second column, not bound, is read by its own record's type, precision and scale.
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_NUMERIC, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_PRECISION, (SQLPOINTER)12, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_SCALE, (SQLPOINTER)2, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS)) << State();
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State();
        // Where the order unbinds record 1, the fetch must still succeed and must not write out.
        if (!o.bound) {
            EXPECT_EQ(0, memcmp(&out, &untouched, sizeof out));
            continue;
        }
        // Scale 2 comes from the descriptor; precision is 12 where it was set after the type, or
        // 38 where only SQLBindCol set it.
        EXPECT_EQ(2, out.scale);
        EXPECT_EQ(o.precision, out.precision);
        EXPECT_EQ(1, out.sign);
        // 1234.56 at scale 2 is the mantissa 123456.
        EXPECT_EQ(123456ULL, Mantissa(out));
        SQL_NUMERIC_STRUCT got{};
        SQLLEN len = 0;
        // SQL_ARD_TYPE makes SQLGetData take type, precision and scale from ARD record 2 as set
        // above, so the value is read at scale 2.
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_ARD_TYPE, &got, sizeof got, &len)) << State();
        EXPECT_EQ(2, got.scale);
        EXPECT_EQ(123456ULL, Mantissa(got));
    }
}

// A statement that fails in manual-commit mode tells the database's own
// error, prepared or run directly, and describing a statement at prepare
// time leaves the transaction usable: the work before and after it commits.
TEST_P(ClientCalls, AFailingStatementInATransactionTellsItsOwnError)
{
    MakeTable("id INTEGER NOT NULL PRIMARY KEY");
    const std::string missing = table + "_missing";
    const std::string bad = "SELECT * FROM " + missing;
    // Manual-commit mode: the INSERT below opens a transaction, and the failing statement runs
    // inside it.
    SetAutocommit(dbc, false);
    // Empty when the call succeeded, otherwise the statement's SQLSTATE and message; the error may
    // come at prepare or at execute, so both are tried.
    auto firstError = [&](SQLRETURN rc) -> std::string {
        if (SQL_SUCCEEDED(rc)) return "";
        return State();
    };
    // The answer must not carry the state 25P02 and must name the missing table, compared in lower
    // case because the database may report the identifier in another case.
    auto expectOwnError = [&](const std::string& err) {
        EXPECT_EQ(std::string::npos, err.find("25P02")) << err;
        std::string lower;
        for (char ch : err) lower += (char)tolower((unsigned char)ch);
        std::string name;
        for (char ch : missing) name += (char)tolower((unsigned char)ch);
        EXPECT_NE(std::string::npos, lower.find(name)) << err;
    };
    // Prepared, then executed, after a change that opened the transaction.
    Exec("INSERT INTO " + table + " VALUES (7)");
    // Closes whatever is open on stmt before preparing; the result is ignored.
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLRETURN rc = SQLPrepare(stmt, (SQLCHAR*)bad.c_str(), SQL_NTS);
    std::string err = firstError(rc);
    // Execution is tried only when prepare passed, so err holds the first of the two failures.
    if (err.empty()) err = firstError(SQLExecute(stmt));
    EXPECT_FALSE(err.empty());
    expectOwnError(err);
    // The rollback ends the transaction holding the insert of 7, so key 7 can be inserted again in
    // the next part.
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
    // Run directly, as pyodbc does.
    Exec("INSERT INTO " + table + " VALUES (7)");
    SQLFreeStmt(stmt, SQL_CLOSE);
    err = firstError(SQLExecDirect(stmt, (SQLCHAR*)bad.c_str(), SQL_NTS));
    EXPECT_FALSE(err.empty());
    expectOwnError(err);
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
    // Prepared and never run, between two changes of one transaction; and a
    // statement with markers whose description the database may refuse.
    Exec("INSERT INTO " + table + " VALUES (1)");
    SQLFreeStmt(stmt, SQL_CLOSE);
    // Both prepares are unchecked: either may fail; what is tested is that the transaction stays
    // usable.
    SQLPrepare(stmt, (SQLCHAR*)bad.c_str(), SQL_NTS);
    SQLFreeStmt(stmt, SQL_CLOSE);
    // Two untyped markers added together, which the database may be unable to describe.
    const std::string untyped = "SELECT ? + ? FROM " + table;
    SQLPrepare(stmt, (SQLCHAR*)untyped.c_str(), SQL_NTS);
    Exec("INSERT INTO " + table + " VALUES (2)");
    // The commit must succeed and keep both inserts made in this transaction.
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)) << KvtDiagState(SQL_HANDLE_DBC, dbc);
    SetAutocommit(dbc, true);
    // Only 1 and 2 remain, because both inserts of 7 were rolled back.
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), OtherRows("SELECT id FROM " + table + " ORDER BY id"));
}

// A NULL parameter bound with a character SQL type still reaches a column of
// another type, in a comparison and in an insert; it goes to the JDBC driver
// typed, never as java.sql.Types.NULL.
TEST_P(ClientCalls, NullParametersGoWithATypeOfTheirOwn)
{
    MakeTable("id INTEGER NOT NULL PRIMARY KEY, i INTEGER, s VARCHAR(10)");
    // Row 1 has i NULL, so only the '? IS NULL' branch below can count it.
    Exec("INSERT INTO " + table + " VALUES (1, NULL, 'x')");
    const std::string insert = "INSERT INTO " + table + " (id, i, s) VALUES (2, ?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS)) << State();
    // Both markers are NULLs described as VARCHAR, though i is an INTEGER column.
    ASSERT_EQ(SQL_SUCCESS, BindNull(1, SQL_VARCHAR));
    ASSERT_EQ(SQL_SUCCESS, BindNull(2, SQL_VARCHAR));
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // With the second marker NULL, '? IS NULL' is true for every row, so the count must be 2: the
    // seeded row and the inserted one.
    const std::string count = "SELECT COUNT(*) FROM " + table + " WHERE i = ? OR ? IS NULL";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)count.c_str(), SQL_NTS)) << State();
    ASSERT_EQ(SQL_SUCCESS, BindNull(1, SQL_VARCHAR));
    // Marker 1 is compared with the INTEGER column i but bound as VARCHAR; marker 2 stands alone
    // and is bound as INTEGER.
    ASSERT_EQ(SQL_SUCCESS, BindNull(2, SQL_INTEGER));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State();
    char n[16] = "";
    SQLLEN nInd = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // The count is read as text into n, which starts zero-filled.
    SQLGetData(stmt, 1, SQL_C_CHAR, n, sizeof n, &nInd);
    EXPECT_EQ(std::string("2"), n);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // SELECT * yields id:i:s; row 2 has both i and s NULL.
    EXPECT_EQ((std::vector<std::string>{"1:NULL:x", "2:NULL:NULL"}), OtherRows("SELECT * FROM " + table + " ORDER BY id"));
    if (!Pg()) return;
    // The type the database sees: the bound one, or what the marker stands for.
    struct TypeCase {
        SQLSMALLINT sqlType;
        const char* want;
    };
    // SQL_WVARCHAR must arrive as character varying, like SQL_VARCHAR, and SQL_CHAR as character.
    const TypeCase types[] = {{SQL_VARCHAR, "character varying"}, {SQL_CHAR, "character"},
                              {SQL_WVARCHAR, "character varying"}, {SQL_INTEGER, "integer"}};
    for (const TypeCase& t : types) {
        SCOPED_TRACE(t.want);
        SQLFreeStmt(stmt, SQL_CLOSE);
        // Rebinds marker 1 with only the SQL type changed; the buffer and indicator stay the
        // fixture's members.
        ASSERT_EQ(SQL_SUCCESS, BindNull(1, t.sqlType));
        // The cast to text gives a character result, read as SQL_C_CHAR.
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT pg_typeof(?)::text", SQL_NTS)) << State();
        char got[64] = "";
        SQLLEN gotInd = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        SQLGetData(stmt, 1, SQL_C_CHAR, got, sizeof got, &gotInd);
        EXPECT_EQ(std::string(t.want), got);
    }
}

// A closing ';', with blanks or comments after it, changes neither the
// description of the markers nor how the statement runs.
TEST_P(ClientCalls, AClosingSemicolonChangesNothing)
{
    MakeTable("i INTEGER, d DATE");
    const std::string base = "insert into " + table + "(i, d) values (?, ?)";
    // Prepares sql and returns type/size/digits of marker n, so two statements' descriptions can
    // be compared as strings.
    auto describe = [&](const std::string& sql, SQLSMALLINT n) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << sql << ": " << State();
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLDescribeParam(stmt, n, &type, &size, &digits, &nullable)) << State();
        return std::to_string(type) + "/" + std::to_string(size) + "/" + std::to_string(digits);
    };
    // The statement without ';' is the reference for every ending.
    const std::string plainI = describe(base, 1), plainD = describe(base, 2);
    // Only the type is checked against a fixed value, the part before the first '/'; size and
    // digits only need to match the reference.
    EXPECT_EQ(std::to_string(SQL_INTEGER), plainI.substr(0, plainI.find('/')));
    EXPECT_EQ(std::to_string(SQL_TYPE_DATE), plainD.substr(0, plainD.find('/')));
    const char* endings[] = {";", " ; ", ";\n", "; -- the end\n", ";/* the end */", "; /* a */ -- b"};
    int k = 0;
    std::vector<std::string> want;
    for (const char* e : endings) {
        SCOPED_TRACE(std::string("ending [") + e + "]");
        const std::string sql = base + e;
        EXPECT_EQ(plainI, describe(sql, 1));
        EXPECT_EQ(plainD, describe(sql, 2));
        // k counts the endings, 1 to 6, and gives both i and the day of d.
        SQLINTEGER i = ++k;
        SQL_DATE_STRUCT d{2024, 2, (SQLUSMALLINT)k};
        // Bound after describe has prepared this very text, so SQLExecute runs the statement with
        // its ending.
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, 0,
                                                nullptr));
        EXPECT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State();
        // Clears the bindings, because i and d are local to this iteration and the next describe
        // prepares anew.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        char day[12];
        // Two digits, so the expected date matches the form OtherRows returns: day 3 gives 03.
        snprintf(day, sizeof day, "%02d", k);
        want.push_back(std::to_string(k) + ":2024-02-" + day);
    }
    EXPECT_EQ(want, OtherRows("SELECT i, d FROM " + table + " ORDER BY i"));
    // A scrollable cursor over a SELECT that ends in ';'.
    for (const char* e : endings) {
        SCOPED_TRACE(std::string("ending [") + e + "]");
        SQLHSTMT s = nullptr;
        // A fresh handle for each ending, so the cursor type is set with nothing open; the handle
        // is freed at the end of the iteration.
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0)) << State(s);
        const std::string select = "SELECT i FROM " + table + " ORDER BY i" + e;
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)select.c_str(), SQL_NTS)) << State(s);
        SQLINTEGER i = 0;
        SQLLEN ind = 0;
        // SQL_FETCH_LAST needs the static cursor; the last row must be i equal to k, which is 6
        // after the first loop.
        EXPECT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_LAST, 0)) << State(s);
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_SLONG, &i, 0, &ind));
        EXPECT_EQ(k, i);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// A block cursor read the way Node's odbc package reads one, as ODBC
// describes it for SQL_GD_BLOCK: on a forward-only cursor a rowset of N rows
// is fetched, then each row is positioned with SQLSetPos(SQL_POSITION) and
// its unbound columns are read with SQLGetData; the bound ones are in the
// row's elements. Rowsets of 1 and of 4 over 11 rows (a short last rowset),
// and the refusals: a row past the rowset, a row of the short rowset that
// was not fetched, before the first fetch, past the end, after the close,
// and every operation but positioning.
TEST_P(ClientCalls, BlockCursorRowsArePositionedAndReadOneByOne)
{
    // The checks below expect 11 rows, each id with price id*10 and row 3 with a NULL name.
    MakePriceTable(11);
    SQLUINTEGER ext = 0, fwd = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &ext, sizeof ext, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &fwd, sizeof fwd, nullptr));
    // The driver must report both, or the reading this test does is not on offer.
    ASSERT_TRUE(ext & SQL_GD_BLOCK);
    ASSERT_TRUE(fwd & SQL_CA1_POS_POSITION);
    // Expects SQLSetPos to fail and the SQLSTATE, the first five characters of State, to equal
    // state.
    const auto refused = [&](SQLSETPOSIROW row, SQLUSMALLINT op, const char* state) {
        SCOPED_TRACE("row " + std::to_string(row) + ", operation " + std::to_string(op));
        EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, row, op, SQL_LOCK_NO_CHANGE));
        EXPECT_EQ(state, State().substr(0, 5));
    };
    // Rowsets of 1 and of 4; with 4 the fetches return 4, 4 and 3 rows.
    for (const SQLULEN n : {(SQLULEN)1, (SQLULEN)4}) {
        SCOPED_TRACE("rowset of " + std::to_string(n));
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        // Arrays of 4 fit the larger rowset; with a rowset of 1 only element 0 is used.
        SQLINTEGER ids[4] = {};
        SQLLEN idInd[4] = {};
        SQLULEN fetched = 0;
        SQLUSMALLINT statuses[4] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)n, 0));
        // Each fetch writes the rowset's row count into fetched and one status per row into
        // statuses.
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        // Only id is bound; name and price are read with SQLGetData after positioning.
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        const std::string sql = "SELECT id, name, price FROM " + table + " ORDER BY id";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State();
        // Before any fetch there is no rowset to position in, so the answer is 24000.
        refused(1, SQL_POSITION, "24000");
        int next = 1;
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            // Ids next through 11 remain, 12 - next rows; with n 4 and next 9 that is min(4, 3) =
            // 3, the short last rowset.
            const SQLULEN want = std::min<SQLULEN>(n, (SQLULEN)(12 - next));
            ASSERT_EQ(want, fetched);
            // Backwards, so that no row is where the fetch left the cursor.
            for (SQLULEN r = fetched; r >= 1; --r) {
                // Rowset row r holds id next + r - 1; with next 5 and r 4, id 8.
                const int id = next + (int)r - 1;
                SCOPED_TRACE("id " + std::to_string(id));
                ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, r, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << State();
                EXPECT_EQ(id, ids[r - 1]);
                char name[21] = {};
                SQLINTEGER price = 0;
                SQLLEN nameInd = 0, priceInd = 0;
                ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_SLONG, &price, 0, &priceInd)) << State();
                ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameInd)) << State();
                EXPECT_EQ(id * 10, price);
                if (id == 3) EXPECT_EQ(SQL_NULL_DATA, nameInd);
                else EXPECT_EQ("n" + std::to_string(id), std::string(name));
            }
            // Row n + 1 is past the rowset size, refused with HY107.
            refused(n + 1, SQL_POSITION, "HY107");
            // In the short rowset, the row just after the fetched ones lies within the size but
            // was not fetched, refused with HY109.
            if (fetched < n) refused(fetched + 1, SQL_POSITION, "HY109");
            // Refresh, update, delete and add must each be refused with HY109 on this forward-only
            // cursor; only positioning passes.
            for (const SQLUSMALLINT op : {SQL_REFRESH, SQL_UPDATE, SQL_DELETE, SQL_ADD}) refused(1, op, "HY109");
            // Moves to the first id of the next rowset.
            next += (int)fetched;
        }
        EXPECT_EQ(SQL_NO_DATA, rc) << State();
        // next ends one past the last id, so all 11 rows were read.
        EXPECT_EQ(12, next);
        // After SQL_NO_DATA there is no rowset, so positioning answers 24000 again.
        refused(1, SQL_POSITION, "24000");
        // Closed: unixODBC answers for the statement no longer executed.
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
        refused(1, SQL_POSITION, "HY010");
    }
}

// The refused-arguments cases as an application makes them, through unixODBC.
class DmArgCalls : public ArgCalls {
public:
    // Keeps the connection string that DriverConnect passes to SQLDriverConnect.
    explicit DmArgCalls(std::string connString) : cs(std::move(connString)) {}
    SQLRETURN Prepare(SQLHSTMT s, const char* text, SQLINTEGER len) override
    {
        return SQLPrepare(s, (SQLCHAR*)text, len);
    }
    SQLRETURN BindParameter(SQLHSTMT s, SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT cType, SQLSMALLINT sqlType,
                            SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN max, SQLLEN* ind) override
    {
        return SQLBindParameter(s, n, io, cType, sqlType, size, digits, value, max, ind);
    }
    SQLRETURN DriverConnect(SQLHDBC c, SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT completion) override
    {
        SQLCHAR out[2048];
        // The case chooses outMax and the completion mode; the connection string is always the one
        // given at construction.
        return SQLDriverConnect(c, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, out, outMax, outLen, completion);
    }
    SQLRETURN GetInfo(SQLHDBC c, SQLUSMALLINT type, SQLPOINTER v, SQLSMALLINT max, SQLSMALLINT* len) override
    {
        return SQLGetInfo(c, type, v, max, len);
    }
    SQLRETURN GetConnectAttr(SQLHDBC c, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER max, SQLINTEGER* len) override
    {
        return SQLGetConnectAttr(c, attr, v, max, len);
    }
    SQLRETURN GetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id, SQLPOINTER v,
                           SQLSMALLINT max, SQLSMALLINT* len) override
    {
        return SQLGetDiagField(type, h, rec, id, v, max, len);
    }
    SQLRETURN SetPos(SQLHSTMT s, SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock) override
    {
        return SQLSetPos(s, row, op, lock);
    }
    SQLRETURN GetCursorName(SQLHSTMT s, bool withBuffer, std::string* name, SQLSMALLINT* len) override
    {
        SQLCHAR buf[128] = {};
        // Without a buffer, a null pointer and length 0 are passed and buf stays zero-filled, so
        // name comes back empty.
        const SQLRETURN rc = SQLGetCursorName(s, withBuffer ? buf : nullptr, withBuffer ? sizeof buf : 0, len);
        if (name) *name = (const char*)buf;
        return rc;
    }
    SQLRETURN SetConnectAttr(SQLHDBC c, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len) override
    {
        return SQLSetConnectAttr(c, attr, v, len);
    }
    SQLRETURN SetStmtAttr(SQLHSTMT s, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len) override
    {
        return SQLSetStmtAttr(s, attr, v, len);
    }
    SQLRETURN BindCol(SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER v, SQLLEN max,
                      SQLLEN* ind) override
    {
        return SQLBindCol(s, col, cType, v, max, ind);
    }
    SQLRETURN ExecDirect(SQLHSTMT s, const char* text) override { return SQLExecDirect(s, (SQLCHAR*)text, SQL_NTS); }
    SQLRETURN Fetch(SQLHSTMT s) override { return SQLFetch(s); }
    SQLRETURN GetData(SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER v, SQLLEN max,
                      SQLLEN* ind) override
    {
        return SQLGetData(s, col, cType, v, max, ind);
    }
    SQLRETURN FreeStmt(SQLHSTMT s, SQLUSMALLINT option) override { return SQLFreeStmt(s, option); }
    // Answers with KvtDiagState for whatever handle type the case names.
    std::string State(SQLSMALLINT type, SQLHANDLE h) override { return KvtDiagState(type, h); }

private:
    std::string cs;
};

TEST_P(ClientCalls, ArgumentsOdbcRefusesAnswerTheirState)
{
    // A connection handle that is allocated but never connected, for cases that need one in that
    // state; the SQLDisconnect after the cases is unchecked.
    SQLHDBC idle = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &idle));
    DmArgCalls calls(connString);
    // Runs the shared cases on the fixture's connection, its statement and the idle handle,
    // checked against the driver manager's expected answers.
    KvtRunArgCases(calls, {dbc, stmt, idle}, ArgAnswer::kDm);
    SQLDisconnect(idle);
    SQLFreeHandle(SQL_HANDLE_DBC, idle);
}

// One instance per entry of kKvtSources, named by its name field so the test names show the
// source.
INSTANTIATE_TEST_SUITE_P(Sources, ClientCalls, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

// Long columns in forward-only rowsets, as Node's odbc package reads a
// cursor in batches: SQL_ATTR_ROW_ARRAY_SIZE 64 over 150 rows, the long
// column bound and, positioned row by row, read again with SQLGetData. Every
// SQLFetch fills its rowset while rows remain (64, 64, 22), whatever the
// columns: rows fetched, row statuses and values. Every long type of every
// engine the tests run, through both library widths.
struct LongType {
    // The column type written after 'v ' in the CREATE TABLE.
    const char* ddl;
    const char* litPre;   // the SQL literal of a value: litPre, the value (hex for bytes), litPost
    const char* litPost;
    const char* valPre;   // the value of row i: valPre, "r<i>", valPost
    const char* valPost;
    // Byte types are inserted as the hex of the value and read as SQL_C_BINARY; the others as
    // text.
    bool bytes;
};
// Text types quote the value and add nothing around it.
constexpr LongType kText(const char* ddl) { return {ddl, "'", "'", "", "", false}; }
// Byte types default to the X'..' hex literal; sources with another form pass their own wrapper,
// as the bytea decode and Derby's cast do.
constexpr LongType kBytes(const char* ddl, const char* pre = "X'", const char* post = "'")
{
    return {ddl, pre, post, "", "", true};
}

// One engine through one library: connString builds the connection string for lib, or returns
// empty when the source is unavailable, and types lists the long column types to try.
struct LongSource {
    const char* name;
    const char* lib;
    std::string (*connString)(const char* lib);
    std::vector<LongType> types;
};

// H2 and HSQLDB take the database name longrowsets.
std::string LongH2(const char* lib) { return KvtConnString({"", lib, ENGINE_H2}, "longrowsets"); }
std::string LongHsqldb(const char* lib) { return KvtConnString({"", lib, ENGINE_HSQLDB}, "longrowsets"); }
// The server engines are used only when KvtSourceAvailable accepts them; otherwise the empty
// string makes the test skip.
std::string LongPg(const char* lib)
{
    const KvtSource s{"", lib, ENGINE_PG};
    return KvtSourceAvailable(s) ? KvtConnString(s, "") : "";
}
std::string LongMy(const char* lib)
{
    const KvtSource s{"", lib, ENGINE_MARIADB};
    return KvtSourceAvailable(s) ? KvtConnString(s, "") : "";
}
std::string LongDerby(const char* lib) { return KvtDerbyConnString(lib, "kvt"); }
std::string LongDerbyEmbedded(const char* lib)
{
    // Embedded Derby needs derby.jar on CLASSPATH; without it the empty string makes the test
    // skip.
    if (KvtEnv("CLASSPATH").find("/derby.jar") == std::string::npos) return "";
    return std::string("DRIVER={Korvanta ") + lib +
           "};JDBC=org.apache.derby.jdbc.EmbeddedDriver;URL={jdbc:derby:memory:longrowsets;create=true};UID=app;PWD=app";
}
std::string LongSqlite(const char* lib)
{
    // Each run gets a database file in a new temporary directory.
    if (KvtEnv("CLASSPATH").find("sqlite-jdbc") == std::string::npos) return "";
    return std::string("DRIVER={Korvanta ") + lib + "};JDBC=org.sqlite.JDBC;URL=jdbc:sqlite:" +
           MakeTempDir("longrowsets") + "/rows.db";
}

// Besides its large-object types, H2 also tries plain VARCHAR and VARBINARY.
const std::vector<LongType> kH2Long = {kText("CLOB"), kBytes("BLOB"), kText("CHARACTER LARGE OBJECT"),
                                       kBytes("BINARY LARGE OBJECT"), kText("VARCHAR"), kBytes("VARBINARY")};
// xml and json values need wrapping to be valid, so valPre and valPost put each row's r<i> inside
// a tag or a one-string array.
const std::vector<LongType> kPgLong = {
    {"xml", "'", "'", "<r>", "</r>", false}, kText("text"), kBytes("bytea", "decode('", "', 'hex')"),
    {"json", "'", "'", "[\"", "\"]", false}, {"jsonb", "'", "'", "[\"", "\"]", false}};
const std::vector<LongType> kMyLong = {kText("LONGTEXT"), kBytes("LONGBLOB"), {"JSON", "'", "'", "[\"", "\"]", false},
                                       kText("MEDIUMTEXT"), kText("TEXT"), kBytes("BLOB"), kBytes("MEDIUMBLOB")};
const std::vector<LongType> kHsqldbLong = {kText("CLOB"), kBytes("BLOB"), kText("LONGVARCHAR"),
                                           kBytes("LONGVARBINARY")};
const std::vector<LongType> kDerbyLong = {kText("CLOB"), kBytes("BLOB", "CAST(X'", "' AS BLOB)"),
                                          kText("LONG VARCHAR"), kBytes("LONG VARCHAR FOR BIT DATA")};
const std::vector<LongType> kSqliteLong = {kText("TEXT"), kText("CLOB"), kBytes("BLOB")};

// Each engine appears twice, once per lib string; the lib string goes straight into the connection
// string.
const LongSource kLongSources[] = {
    {"H2_single", "tarvexbs", LongH2, kH2Long},         {"H2_wide", "tarvexhw", LongH2, kH2Long},
    {"PG_single", "tarvexhs", LongPg, kPgLong},         {"PG_wide", "tarvexbw", LongPg, kPgLong},
    {"MY_single", "tarvexbs", LongMy, kMyLong},         {"MY_wide", "tarvexbw", LongMy, kMyLong},
    {"HSQLDB_single", "tarvexhs", LongHsqldb, kHsqldbLong}, {"HSQLDB_wide", "tarvexhw", LongHsqldb, kHsqldbLong},
    {"Derby_single", "tarvexbs", LongDerby, kDerbyLong}, {"Derby_wide", "tarvexbw", LongDerby, kDerbyLong},
    {"DerbyEmbedded", "tarvexhs", LongDerbyEmbedded, kDerbyLong},
    {"SQLite_single", "tarvexbs", LongSqlite, kSqliteLong}, {"SQLite_wide", "tarvexhw", LongSqlite, kSqliteLong},
};

class LongRowsets : public KvtConnTest<LongSource> {
protected:
    // Skips when the source has no connection string; the table name carries the source name, so
    // no two sources share a table.
    void SetUp() override
    {
        const std::string cs = GetParam().connString(GetParam().lib);
        if (cs.empty()) GTEST_SKIP() << "no " << GetParam().name << " data source";
        table = std::string("kvl_") + GetParam().name;
        OpenString(cs);
    }
};

// Upper-case hex of each byte, high half first: "r1" gives 7231.
std::string Hex(const std::string& s)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

TEST_P(LongRowsets, EveryFetchFillsItsRowset)
{
    // 150 rows in rowsets of 64 means fetches of 64, 64 and 22 rows.
    constexpr int kRows = 150;
    constexpr SQLULEN kSize = 64;
    for (const LongType& t : GetParam().types) {
        SCOPED_TRACE(t.ddl);
        const auto value = [&](int i) { return std::string(t.valPre) + "r" + std::to_string(i) + t.valPost; };
        // A plain DROP with failure allowed, since Derby lacks IF EXISTS; a type the engine
        // refuses in CREATE TABLE is skipped.
        Exec("DROP TABLE " + table, true);
        if (!SQL_SUCCEEDED(Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, v " + t.ddl + ")")))
            continue;
        // One multi-row INSERT holds all 150 rows.
        std::string insert = "INSERT INTO " + table + " VALUES ";
        for (int i = 1; i <= kRows; ++i)
            insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + t.litPre +
                      (t.bytes ? Hex(value(i)) : value(i)) + t.litPost + ")";
        ASSERT_TRUE(SQL_SUCCEEDED(Exec(insert)));
        SQLFreeStmt(stmt, SQL_UNBIND);
        // static: the same arrays are rebound for every type of the loop.
        static SQLINTEGER ids[kSize];
        // 32 bytes per value; the longest value, <r>r150</r>, is 11 bytes.
        static char values[kSize][32];
        static SQLLEN idInd[kSize], valueInd[kSize];
        static SQLUSMALLINT statuses[kSize];
        SQLULEN fetched = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kSize, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        const SQLSMALLINT cType = t.bytes ? SQL_C_BINARY : SQL_C_CHAR;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, cType, values, sizeof values[0], valueInd));
        // Column v appears twice; the third column stays unbound and is read with SQLGetData after
        // positioning.
        ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT id, v, v FROM " + table + " ORDER BY id")));
        int next = 1;
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            // Rows left are kRows + 1 - next; for next 129 that is 22, the last rowset.
            const SQLULEN want = std::min<SQLULEN>(kSize, (SQLULEN)(kRows + 1 - next));
            ASSERT_EQ(want, fetched) << "rowset from id " << next;
            for (SQLULEN r = 0; r < kSize; ++r) {
                const int id = next + (int)r;
                SCOPED_TRACE("id " + std::to_string(id));
                // Rows past the fetched count must have the status SQL_ROW_NOROW.
                if (r >= fetched) {
                    EXPECT_EQ(SQL_ROW_NOROW, statuses[r]);
                    continue;
                }
                EXPECT_EQ(SQL_ROW_SUCCESS, statuses[r]);
                EXPECT_EQ(id, ids[r]);
                const std::string want = value(id);
                EXPECT_EQ((SQLLEN)want.size(), valueInd[r]);
                // The indicator must give the full length; the copy is clamped to 0..31, so
                // SQL_NULL_DATA or a length beyond the buffer still gives a bounded string.
                EXPECT_EQ(want, std::string(values[r], (size_t)std::clamp<SQLLEN>(valueInd[r], 0, 31)));
            }
            // The first and last rows of the rowset, positioned, read again.
            for (const SQLULEN r : {fetched, (SQLULEN)1}) {
                // Positions on the last row of the rowset first, then on row 1, so each read
                // happens away from where the fetch left the cursor.
                ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, r, SQL_POSITION, SQL_LOCK_NO_CHANGE))
                    << KvtDiagState(SQL_HANDLE_STMT, stmt);
                char got[32] = {};
                SQLLEN ind = 0;
                // Byte values come back raw through SQL_C_BINARY, matching value() without the
                // hex.
                ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, cType, got, sizeof got, &ind))
                    << KvtDiagState(SQL_HANDLE_STMT, stmt);
                const std::string want = value(next + (int)r - 1);
                EXPECT_EQ(want, std::string(got, (size_t)std::clamp<SQLLEN>(ind, 0, 31)));
            }
            next += (int)fetched;
        }
        EXPECT_EQ(SQL_NO_DATA, rc) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(kRows + 1, next);
        // Back to one row per fetch with no count or status pointers, since fetched is local to
        // this iteration and the next type rebinds.
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
    }
    // Derby has no DROP TABLE IF EXISTS.
    Exec("DROP TABLE " + table, true);
}

// Test names take the source name, so a skipped source can be seen by name.
INSTANTIATE_TEST_SUITE_P(Sources, LongRowsets, ::testing::ValuesIn(kLongSources),
                         [](const ::testing::TestParamInfo<LongSource>& i) { return std::string(i.param.name); });

}  // namespace
