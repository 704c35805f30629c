// Statement options and attributes through unixODBC on H2 and on the
// PostgreSQL instance: limits and timeouts that reach the JDBC statement,
// parameter arrays, cursor requests and what they fall back to,
// ODBC 2 options, and pointers set and withdrawn.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <string>

#include "dm_fixture.h"

namespace {

using Source = KvtSource;

// State returns the SQLSTATE that KvtDiagState reports for a statement handle. The tests use it to
// name the state a call must leave and to explain a failed assertion.
std::string State(SQLHANDLE h) { return KvtDiagState(SQL_HANDLE_STMT, h); }

class StmtAttr : public KvtStmtTest {
protected:
    // The tests below use stmt, dbc and table, which KvtStmtTest provides once Open has run.
    void SetUp() override { Open("stmtattr", "kvt_sa_"); }
    SQLULEN GetULen(SQLINTEGER attr)
    {
        // The seed 12345 makes a call that succeeds without writing v show up as a wrong value
        // rather than as a plausible zero. A buffer length of 0 is enough for integer attributes.
        SQLULEN v = 12345;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, attr, &v, 0, nullptr)) << attr;
        return v;
    }
    SQLPOINTER GetPtr(SQLINTEGER attr)
    {
        // The seed is 1, not null, so a withdrawn pointer that reads back as null proves the call
        // wrote it.
        SQLPOINTER v = (SQLPOINTER)1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, attr, &v, 0, nullptr)) << attr;
        return v;
    }
    std::string Range(int n) const
    {
        // Range(n) selects n rows of one column i from the engine's series of 1 to n. For example,
        // Range(5) yields five rows.
        return "SELECT i FROM " + KvtSeries(GetParam().engine, 1, n);
    }
    // A query that sleeps the given seconds, or "" where the engine has none.
    std::string Sleep(const std::string& seconds) const
    {
        const KvtEngine e = GetParam().engine;
        // Only PostgreSQL and MariaDB get a sleeping query. Any other engine gets "", which the
        // timing tests take as the signal to skip.
        return e == ENGINE_PG ? "SELECT pg_sleep(" + seconds + ")" : e == ENGINE_MARIADB ? "SELECT SLEEP(" + seconds + ")" : "";
    }
    int CountFetched()
    {
        // The count stops at the first return that is not SQL_SUCCESS. SQL_NO_DATA at the end
        // stops it, but so does a warning or an error, so either shows as a short count.
        int n = 0;
        while (SQLFetch(stmt) == SQL_SUCCESS) ++n;
        return n;
    }
};

TEST_P(StmtAttr, MaxRowsLimitsASelect)
{
    // A limit of 5 over 100 rows must stop the fetches after 5.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)5, 0));
    EXPECT_EQ(5u, GetULen(SQL_ATTR_MAX_ROWS));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(Range(100))));
    EXPECT_EQ(5, CountFetched());
    // A limit of 0 lifts it, and all 100 rows come back.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)0, 0));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(Range(100))));
    EXPECT_EQ(100, CountFetched());
}

// A prepared statement run again after its row limit changed: each
// execution gets the limit in force when it runs.
TEST_P(StmtAttr, MaxRowsSetAfterThePrepareHoldsForTheNextExecution)
{
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)3, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)Range(50).c_str(), SQL_NTS)) << State(stmt);
    // The limits 0, 7, 2 and 0 expect 50, 7, 2 and 50 rows. The last 0, after 2, shows the limit
    // is lifted again and not carried over from the previous execution.
    for (const SQLULEN limit : {SQLULEN{0}, SQLULEN{7}, SQLULEN{2}, SQLULEN{0}}) {
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)limit, 0));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(stmt);
        EXPECT_EQ(limit ? (int)limit : 50, CountFetched()) << "limit " << limit;
        // SQL_CLOSE closes only the cursor, so the next SQLExecute reuses the same prepared
        // statement.
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_P(StmtAttr, QueryTimeoutCancelsALongQuery)
{
    // An engine for which Sleep builds no query skips the test.
    if (Sleep("1").empty()) GTEST_SKIP() << "H2 has no function that sleeps";
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0));
    EXPECT_EQ(1u, GetULen(SQL_ATTR_QUERY_TIMEOUT));
    // Closing any open cursor lets SQLExecDirect start on an idle statement.
    SQLFreeStmt(stmt, SQL_CLOSE);
    // A 5 second sleep under a 1 second timeout must end in an error.
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, (SQLCHAR*)Sleep("5").c_str(), SQL_NTS));
    std::string st = State(stmt);
    EXPECT_EQ("HYT00", st) << "the timeout state of ODBC 3";
    // Without the timeout the same statement runs to its end.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0));
    // A 0.1 second sleep with the timeout at 0 (none) must succeed.
    EXPECT_TRUE(SQL_SUCCEEDED(Exec(Sleep("0.1"))));
}

TEST_P(StmtAttr, CancelEndsARunningStatementWithOperationCancelled)
{
    if (Sleep("1").empty()) GTEST_SKIP() << "H2 has no function that sleeps";
    SQLFreeStmt(stmt, SQL_CLOSE);
    const auto start = std::chrono::steady_clock::now();
    // The execution runs on another thread so that this thread can call SQLCancel on the same
    // handle while the sleep blocks.
    auto running = std::async(std::launch::async, [this] {
        return SQLExecDirect(stmt, (SQLCHAR*)Sleep("8").c_str(), SQL_NTS);
    });
    // The 1.5 second wait gives the 8 second sleep time to start on the server before the cancel
    // arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
    EXPECT_EQ(SQL_ERROR, running.get());
    const auto took = std::chrono::steady_clock::now() - start;
    // The 6 second bound lies between the 1.5 second wait and the 8 second sleep, so only a
    // cancelled query passes.
    EXPECT_LT(took, std::chrono::seconds(6)) << "the query must not run on to its end";
    EXPECT_EQ("HY008", State(stmt));
    // The statement serves the next execution; an idle cancel keeps its answer.
    EXPECT_TRUE(SQL_SUCCEEDED(Exec(Sleep("0.1"))));
    // SQLCancel on a statement with nothing running must still report success.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt)));
}

TEST_P(StmtAttr, QueryTimeoutOutOfReachIsCutAndNeverPoisonsTheStatement)
{
    // Longer than a 32-bit count of milliseconds holds: cut to what does.
    for (SQLULEN asked : {(SQLULEN)2147484, (SQLULEN)3000000000u}) {
        // 2147484 seconds is 2,147,484,000 ms, just above 2^31-1 = 2,147,483,647. 3000000000 is
        // far above it. Both are cut to 2147483 seconds, which is 2,147,483,000 ms, and warn with
        // 01S02.
        SCOPED_TRACE(asked);
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)asked, 0));
        EXPECT_EQ("01S02", State(stmt));
        EXPECT_EQ(2147483u, GetULen(SQL_ATTR_QUERY_TIMEOUT));
        // The statement still runs with the cut timeout in force.
        ASSERT_TRUE(SQL_SUCCEEDED(Exec(Range(3))));
        EXPECT_EQ(3, CountFetched());
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    // The statement is prepared after the cut. The timeout then changes to 7 between two
    // executions, and each execution must still run and return both rows.
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)Range(2).c_str(), SQL_NTS));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(stmt);
    EXPECT_EQ(2, CountFetched());
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)7, 0));
    EXPECT_EQ(7u, GetULen(SQL_ATTR_QUERY_TIMEOUT));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << State(stmt);
    EXPECT_EQ(2, CountFetched());
}

TEST_P(StmtAttr, ParamsetSizeDrivesAParameterArray)
{
    // Removes any table of this name left by an earlier run before it is created again.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("DROP TABLE IF EXISTS " + table, true)) || true);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("CREATE TABLE " + table + " (id INTEGER)")));
    // Three values for one marker. An indicator of 0 marks a value as not NULL; the length of a
    // fixed-size integer is not read.
    SQLINTEGER ids[3] = {1, 2, 3};
    SQLLEN inds[3] = {0, 0, 0};
    // The seed 99 makes the driver's write of 3 visible.
    SQLULEN processed = 99;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    EXPECT_EQ(3u, GetULen(SQL_ATTR_PARAMSET_SIZE));
    EXPECT_EQ((SQLPOINTER)&processed, GetPtr(SQL_ATTR_PARAMS_PROCESSED_PTR));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, inds));
    // One execution with a parameter set size of 3 inserts 1, 2 and 3.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("INSERT INTO " + table + " VALUES (?)")));
    EXPECT_EQ(3u, processed);
    // Withdrawn with NULL: nothing is reported any more.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0));
    EXPECT_EQ(nullptr, GetPtr(SQL_ATTR_PARAMS_PROCESSED_PTR));
    processed = 99;
    // The parameter set size is still 3, so this inserts three more rows, while processed keeps
    // its 99.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("INSERT INTO " + table + " VALUES (?)")));
    EXPECT_EQ(99u, processed);
    // The size goes back to 1 and the parameters are unbound, so the COUNT query runs once without
    // markers.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0));
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT COUNT(*) FROM " + table)));
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &ind));
    // The two executions of three rows each give 3 + 3 = 6 rows.
    EXPECT_EQ(6, n);
}

// Each case sets attr to value, expects return code rc and reads back readBack. Every
// SQL_SUCCESS_WITH_INFO case must also leave 01S02.
struct CursorCase {
    const char* proves;
    SQLINTEGER attr;
    SQLULEN value;
    SQLRETURN rc;
    SQLULEN readBack;
};

// The cases run in order on one statement, so each one sees the attributes left by those before
// it. Substituted values are read back: row versions become values, a keyset size of 10000 is held
// as 5000, and a max length of 100 is raised to 8192.
const CursorCase kCursorCases[] = {
    {"forward-only is kept", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, SQL_SUCCESS, SQL_CURSOR_FORWARD_ONLY},
    {"static is kept", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS, SQL_CURSOR_STATIC},
    {"keyset-driven is kept", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, SQL_SUCCESS, SQL_CURSOR_KEYSET_DRIVEN},
    {"dynamic is kept", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SUCCESS, SQL_CURSOR_DYNAMIC},
    {"read-only is kept", SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, SQL_SUCCESS, SQL_CONCUR_READ_ONLY},
    {"locking is kept", SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS, SQL_CONCUR_LOCK},
    {"values are kept", SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES, SQL_SUCCESS, SQL_CONCUR_VALUES},
    {"row versions become values", SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER, SQL_SUCCESS_WITH_INFO, SQL_CONCUR_VALUES},
    {"keyset size is kept", SQL_ATTR_KEYSET_SIZE, 10, SQL_SUCCESS, 10},
    {"keyset size is at most 5000", SQL_ATTR_KEYSET_SIZE, 10000, SQL_SUCCESS_WITH_INFO, 5000},
    {"non-scrollable is forward-only", SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, SQL_SUCCESS, SQL_NONSCROLLABLE},
    {"scrollable becomes a keyset-driven cursor", SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, SQL_SUCCESS,
     SQL_SCROLLABLE},
    {"sensitive is a keyset-driven cursor that changes rows", SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, SQL_SUCCESS,
     SQL_SENSITIVE},
    {"insensitive is what a read-only cursor is", SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, SQL_SUCCESS,
     SQL_INSENSITIVE},
    {"row array size is kept", SQL_ATTR_ROW_ARRAY_SIZE, 10, SQL_SUCCESS, 10},
    {"max length is raised to the smallest transfer", SQL_ATTR_MAX_LENGTH, 100, SQL_SUCCESS_WITH_INFO, 8192},
    {"max length of zero is kept", SQL_ATTR_MAX_LENGTH, 0, SQL_SUCCESS, 0},
    {"auto IPD stays off", SQL_ATTR_ENABLE_AUTO_IPD, SQL_TRUE, SQL_SUCCESS_WITH_INFO, SQL_FALSE},
};

TEST_P(StmtAttr, CursorAndLimitRequestsReadBackWhatIsHeld)
{
    for (const CursorCase& c : kCursorCases) {
        SCOPED_TRACE(c.proves);
        // An integer attribute travels in the pointer argument, hence the cast.
        EXPECT_EQ(c.rc, SQLSetStmtAttr(stmt, c.attr, (SQLPOINTER)c.value, 0));
        if (c.rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ("01S02", State(stmt));
        }
        // The value is read back even after a warning, to check the substituted value.
        EXPECT_EQ(c.readBack, GetULen(c.attr));
    }
    // The statement still works after every request: a scrollable cursor, one row per fetch again.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0));
    // This runs under whatever cursor attributes the last cases left.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(Range(3))));
    EXPECT_EQ(3, CountFetched());
}

TEST_P(StmtAttr, RowNumberFollowsTheFetch)
{
    SQLULEN n = 0;
    // With no cursor open, reading the row number fails with 24000.
    EXPECT_EQ(SQL_ERROR, SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr));
    EXPECT_EQ("24000", State(stmt));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(Range(5))));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // After two fetches the current row is 2.
    EXPECT_EQ(2u, GetULen(SQL_ATTR_ROW_NUMBER));
    // The row number cannot be set.
    EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, (SQLPOINTER)1, 0));
}

// The statement's serial value (1049) is read-only: the JDBC statements of
// these drivers keep none, so it reads 0 before and after an execution.
TEST_P(StmtAttr, TheSerialValueReadsZeroAndCannotBeSet)
{
    constexpr SQLINTEGER kSerial = 1049;
    EXPECT_EQ(0u, GetULen(kSerial));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(Range(2))));
    EXPECT_EQ(0u, GetULen(kSerial));
    SQLULEN v = 7;
    // As with the ODBC 2 options below, only the low 32 bits of v are compared.
    EXPECT_EQ(SQL_SUCCESS, SQLGetStmtOption(stmt, kSerial, &v));
    EXPECT_EQ(0u, (SQLUINTEGER)v);
    EXPECT_EQ(SQL_ERROR, SQLSetStmtOption(stmt, kSerial, 1));
    // Setting this read-only option is refused with HY092.
    EXPECT_EQ("HY092", State(stmt));
}

TEST_P(StmtAttr, RowsFetchedPointerIsWrittenAndWithdrawn)
{
    // The seed 99 shows whether the driver writes through the pointer.
    SQLULEN fetched = 99;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    EXPECT_EQ((SQLPOINTER)&fetched, GetPtr(SQL_ATTR_ROWS_FETCHED_PTR));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(Range(1))));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(1u, fetched);
    ASSERT_EQ(SQL_NO_DATA, SQLFetch(stmt));
    // A fetch that ends with SQL_NO_DATA sets the count to 0.
    EXPECT_EQ(0u, fetched);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0));
    EXPECT_EQ(nullptr, GetPtr(SQL_ATTR_ROWS_FETCHED_PTR));
    fetched = 99;
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(Range(1))));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    // With the pointer withdrawn, the fetch leaves the variable at 99.
    EXPECT_EQ(99u, fetched);
}

TEST_P(StmtAttr, Odbc2OptionsAreKeptAndNormalised)
{
    // Case has the same shape as CursorCase, but keyed by a 16-bit ODBC 2 option.
    struct Case {
        const char* proves;
        SQLUSMALLINT option;
        SQLULEN value;
        SQLRETURN rc;
        SQLULEN readBack;
    };
    // The driver manager itself refuses a rowset size of 0 and other no-scan values.
    const Case cases[] = {
        {"rowset size is kept", SQL_ROWSET_SIZE, 20, SQL_SUCCESS, 20},
        {"negative timeout is none", SQL_QUERY_TIMEOUT, (SQLULEN)-5, SQL_SUCCESS, 0},
        {"timeout is kept", SQL_QUERY_TIMEOUT, 30, SQL_SUCCESS, 30},
        {"max rows is kept", SQL_MAX_ROWS, 7, SQL_SUCCESS, 7},
        {"noscan is kept", SQL_NOSCAN, SQL_NOSCAN_ON, SQL_SUCCESS, SQL_NOSCAN_ON},
        {"variable bookmarks stay apart from fixed ones", SQL_USE_BOOKMARKS, SQL_UB_VARIABLE, SQL_SUCCESS,
         SQL_UB_VARIABLE},
        {"retrieve data can be turned off", SQL_RETRIEVE_DATA, SQL_RD_OFF, SQL_SUCCESS, SQL_RD_OFF},
        {"bind type is kept", SQL_BIND_TYPE, 16, SQL_SUCCESS, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proves);
        // (SQLULEN)-5 has every high bit set; as a timeout it must read back as 0 (none).
        EXPECT_EQ(c.rc, SQLSetStmtOption(stmt, c.option, c.value)) << State(stmt);
        SQLULEN v = 12345;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtOption(stmt, c.option, &v));
        // ODBC 2 options that are not sizes are 32-bit values.
        bool wide = c.option == SQL_ROWSET_SIZE || c.option == SQL_MAX_ROWS;
        // Rowset size and max rows are compared in full. Every other option keeps only the low 32
        // bits of v.
        EXPECT_EQ(c.readBack, wide ? v : (SQLULEN)(SQLUINTEGER)v);
    }
}

TEST_P(StmtAttr, UnknownAttributesAndDescriptorHandles)
{
    // 9999 is used as an attribute that does not exist, for both set and get.
    EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(stmt, 9999, (SQLPOINTER)1, 0));
    EXPECT_EQ("HY092", State(stmt));
    SQLULEN v = 0;
    EXPECT_EQ(SQL_ERROR, SQLGetStmtAttr(stmt, 9999, &v, 0, nullptr));
    EXPECT_EQ("HY092", State(stmt));
    // METADATA_ID takes only SQL_TRUE or SQL_FALSE, so 2 is refused with HY024.
    EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID, (SQLPOINTER)2, 0));
    EXPECT_EQ("HY024", State(stmt));
    // Each of the four implicit descriptors that come with a statement must read back as non-null.
    for (SQLINTEGER attr : {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC,
                            SQL_ATTR_IMP_PARAM_DESC}) {
        SQLHDESC d = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, attr, &d, 0, nullptr)) << attr;
        EXPECT_NE(nullptr, d) << attr;
    }
    // Another statement's implicit descriptor cannot be borrowed.
    SQLHSTMT other = nullptr;
    // A second statement is opened on the same connection.
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other));
    SQLHDESC otherArd = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, &otherArd, 0, nullptr));
    // Giving stmt the other statement's implicit ARD must fail. Only the return code is checked.
    EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, otherArd, 0));
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// One instance runs per entry of kKvtSources, named by the entry's name.
INSTANTIATE_TEST_SUITE_P(Sources, StmtAttr, ::testing::ValuesIn(kKvtSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
