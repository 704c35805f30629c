// Cancels, query timeouts and the liveness of a connection through unixODBC:
// a cancel from another thread ends a fetch loop, a server that stops
// answering (its backend stopped with SIGSTOP) still lets a timed-out or
// cancelled call end, and SQL_ATTR_CONNECTION_DEAD tells a lost connection
// from a live one. Cancels at random points run on the exports directly
// (test_exports.cpp): the driver manager's own SQLCancel is not safe
// against the calls of another thread.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "dm_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string State(SQLHANDLE h) { return KvtDiagState(SQL_HANDLE_STMT, h); }

// The states of every diagnostic record of a statement, and with msgs their texts.
std::vector<std::string> States(SQLHSTMT stmt, std::vector<std::string>* msgs = nullptr)
{
    std::vector<std::string> out;
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR msg[512];
    SQLSMALLINT len = 0;
    for (SQLSMALLINT i = 1; SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &native, msg, sizeof msg, &len) ==
                            SQL_SUCCESS;
         ++i) {
        out.push_back((const char*)state);
        if (msgs) msgs->push_back((const char*)msg);
    }
    return out;
}

// Every record of a statement, one line each, for a failure's message.
std::string Records(SQLHSTMT stmt)
{
    std::vector<std::string> msgs;
    const std::vector<std::string> states = States(stmt, &msgs);
    std::string out;
    for (size_t i = 0; i < states.size(); ++i) out += "\n" + states[i] + " " + msgs[i];
    return out;
}



class Liveness : public KvtStmtTest {
protected:
    void SetUp() override { Open("liveness", "kvt_lv_"); }
    SQLUINTEGER Dead()
    {
        SQLUINTEGER v = 12345;
        EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &v, 0, nullptr))
            << KvtDiagState(SQL_HANDLE_DBC, dbc);
        return v;
    }
    // The server's id of this connection's session.
    long SessionId()
    {
        const std::string sql =
            GetParam().engine == ENGINE_PG ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()";
        if (!SQL_SUCCEEDED(Exec(sql))) return 0;
        SQLINTEGER id = 0;
        SQLLEN ind = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &ind));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return id;
    }
    // Connects the handle again, with a new statement.
    void Reconnect()
    {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = nullptr;
        SQLDisconnect(dbc);
        SQLSMALLINT outLen = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connString.c_str(), SQL_NTS, nullptr, 0,
                                                   &outLen, SQL_DRIVER_NOPROMPT)))
            << KvtDiagState(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }
};

// A live connection is not dead; one whose session the server ended is,
// once a call found out, and every later failing call says the link is gone.
TEST_P(Liveness, ConnectionDeadTellsALostConnectionFromALiveOne)
{
    EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, Dead());
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT 1")));
    EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, Dead()) << "a call that succeeds leaves the connection alive";
    EXPECT_EQ(SQL_ERROR, Exec("SELECT no_such_column FROM no_such_table", true));
    EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, Dead()) << "a statement's own error is no lost link";

    // Another session ends this one: the server ends its session, the
    // embedded H2 database is shut down (its JDBC connection closes itself).
    const KvtEngine e = GetParam().engine;
    const long id = e == ENGINE_H2 ? 0 : SessionId();
    ASSERT_TRUE(e == ENGINE_H2 || id != 0);
    if (e == ENGINE_H2) OtherTry("SHUTDOWN");  // which also ends the session that asks
    else OtherExec(e == ENGINE_PG ? "SELECT pg_terminate_backend(" + std::to_string(id) + ")" : "KILL " + std::to_string(id));
    // The first call after the end finds out.
    EXPECT_EQ(SQL_ERROR, Exec("SELECT 1", true));
    EXPECT_EQ((SQLUINTEGER)SQL_CD_TRUE, Dead()) << State(stmt);
    EXPECT_EQ(SQL_ERROR, Exec("SELECT 1", true));
    EXPECT_EQ("08S01", State(stmt));
    EXPECT_EQ((SQLUINTEGER)SQL_CD_TRUE, Dead());
    // A new connect on the same handle is alive again.
    Reconnect();
    EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, Dead());
}

// How a fetch loop reads its rows.
enum class Read { Bound, Rowsets, GetData };

struct FetchLoopCase {
    Read read;
    bool blocks;  // the block reader on (KVT_FAST_PATHS unset) or off
};

// A loop reading a result of 25 million rows: another thread's cancel, once
// the loop has read some rows, ends it with "Operation cancelled" when the
// cancel found a call running (SQL_SUCCESS), or closes the cursor when it
// found the statement between calls (SQL_SUCCESS_WITH_INFO).
TEST_P(Liveness, CancelEndsAFetchLoop)
{
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "a large result streamed by the server";
    const FetchLoopCase cases[] = {
        {Read::Bound, true}, {Read::Rowsets, true}, {Read::GetData, true},
        {Read::Bound, false}, {Read::Rowsets, false}, {Read::GetData, false},
    };
    const long total = 25000000, cancelAt = 5000, giveUp = 3000000;
    for (const FetchLoopCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "read " << (int)c.read << " blocks " << c.blocks);
        if (!c.blocks) setenv("KVT_FAST_PATHS", "0", 1);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        const SQLULEN rowset = c.read == Read::Rowsets ? 100 : 1;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0));
        SQLINTEGER values[100] = {};
        SQLLEN inds[100] = {};
        if (c.read != Read::GetData) {
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, values, 0, inds));
        }
        ASSERT_EQ(SQL_SUCCESS,
                  SQLExecDirect(stmt, (SQLCHAR*)("SELECT generate_series(1, " + std::to_string(total) + ")").c_str(),
                                SQL_NTS))
            << State(stmt);
        std::atomic<long> rows{0};
        std::atomic<bool> over{false};
        auto canceller = std::async(std::launch::async, [&] {
            while (rows.load() < cancelAt && !over.load()) std::this_thread::yield();
            return over.load() ? SQLRETURN(-100) : SQLCancel(stmt);
        });
        SQLRETURN rc;
        const char* failedIn = "SQLFetch";
        for (;;) {
            rc = c.read == Read::Rowsets ? SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0) : SQLFetch(stmt);
            if (rc == SQL_SUCCESS && c.read == Read::GetData) {
                failedIn = "SQLGetData";
                rc = SQLGetData(stmt, 1, SQL_C_SLONG, values, 0, inds);
            }

            if (rc != SQL_SUCCESS || rows.fetch_add((long)rowset) > cancelAt + giveUp) break;
            failedIn = "SQLFetch";
        }
        over = true;
        const SQLRETURN cancelled = canceller.get();
        const std::string state = State(stmt);
        unsetenv("KVT_FAST_PATHS");
        EXPECT_LT(rows.load(), cancelAt + giveUp) << "the loop must end soon after the cancel";
        EXPECT_EQ(SQL_ERROR, rc) << failedIn;
        if (cancelled == SQL_SUCCESS) {
            // A cancel that came as the running call was returning leaves that
            // call its rows; the driver manager takes the cursor for closed
            // by the cancel and refuses the next call itself.
            EXPECT_TRUE(state == "HY008" || state == "HY010") << failedIn << ": " << state;
        } else {
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, cancelled);
            EXPECT_NE("HY008", state);
        }
        // The cursor is closed: the statement runs the next query.
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0));
        ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT 1")));
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    }
}

// Stops a PostgreSQL backend for as long as it lives; resumes it at the
// latest after the given time, so that a call that waits on it always ends.
class StoppedBackend {
public:
    StoppedBackend(long pid, std::chrono::seconds resumeAfter) : pid_(pid)
    {
        kill((pid_t)pid_, SIGSTOP);
        resumer_ = std::async(std::launch::async, [this, resumeAfter] {
            std::unique_lock<std::mutex> lk(lock_);
            done_.wait_for(lk, resumeAfter, [this] { return over_; });
            kill((pid_t)pid_, SIGCONT);
        });
    }
    ~StoppedBackend()
    {
        {
            std::lock_guard<std::mutex> lk(lock_);
            over_ = true;
        }
        done_.notify_all();
        resumer_.get();
    }

private:
    long pid_;
    std::mutex lock_;
    std::condition_variable done_;
    bool over_ = false;
    std::future<void> resumer_;
};

// A server that stops answering: a query timeout, or a cancel, that the
// server does not act on ends the call after the grace period; the
// connection is then lost.
TEST_P(Liveness, AServerThatStopsAnsweringStillLetsATimeoutOrCancelEndTheCall)
{
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "a server backend this test can stop";
    struct Case {
        const char* name;
        bool cancel;  // else a query timeout of 2 seconds
        const char* state;
    };
    const Case cases[] = {{"timeout", false, "HYT00"}, {"cancel", true, "HY008"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long pid = SessionId();
        ASSERT_NE(0, pid);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(SQLULEN)(c.cancel ? 0 : 2), 0));
        const auto start = Clock::now();
        SQLRETURN rc;
        std::string state;
        {
            // Without the driver's own end the call would wait for the resume.
            StoppedBackend stopped(pid, std::chrono::seconds(30));
            auto running = std::async(std::launch::async, [this] {
                return SQLExecDirect(stmt, (SQLCHAR*)"SELECT 1", SQL_NTS);
            });
            if (c.cancel) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
            }
            rc = running.get();
            state = State(stmt);
        }
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
        EXPECT_EQ(SQL_ERROR, rc);
        EXPECT_EQ(c.state, state) << Records(stmt);
        EXPECT_LT(took.count(), 20) << "the call must end before the backend is resumed";
        EXPECT_EQ((SQLUINTEGER)SQL_CD_TRUE, Dead());
        EXPECT_EQ(SQL_ERROR, Exec("SELECT 1", true));
        EXPECT_EQ("08S01", State(stmt));
        // A new connection on the same handle serves the next case.
        Reconnect();
        EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, Dead());
    }
}

// The query timeout counts per execution, as the JDBC driver counts it: a
// parameter array run row by row whose rows each end within it runs to its
// end, however long the whole takes, and keeps its connection.
TEST_P(Liveness, ARowByRowParameterArrayKeepsItsConnectionPastTheTimeout)
{
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "a statement that sleeps in each row";
    MakePriceTable(20);
    setenv("KVT_FAST_PATHS", "0", 1);
    SQLINTEGER ids[20];
    for (int i = 0; i < 20; ++i) ids[i] = i + 1;
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)20, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr));
    const std::string sql = "UPDATE " + table + " SET price = price + 1 WHERE id = ? AND pg_sleep(0.4) IS NOT NULL";
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    unsetenv("KVT_FAST_PATHS");
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << State(stmt);
    EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, Dead());
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    EXPECT_EQ(std::vector<std::string>{"2120"}, OtherRows("SELECT SUM(price) FROM " + table));
}

// Another connection holds an exclusive lock on the test's table (in a
// transaction of its own) until released, at the latest when the holder goes.
class TableLock {
public:
    TableLock(SQLHDBC other, const std::string& tables) : other_(other)
    {
        EXPECT_EQ(SQL_SUCCESS, SQLSetConnectAttr(other_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, other_, &s));
        const std::string sql = "LOCK TABLE " + tables + " IN ACCESS EXCLUSIVE MODE";
        std::string msg;
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))
            << KvtDiagState(SQL_HANDLE_STMT, s, &msg) << " " << msg;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    ~TableLock() { Release(); }
    void Release()
    {
        if (!other_) return;
        EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, other_, SQL_ROLLBACK));
        SQLSetConnectAttr(other_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
        other_ = nullptr;
    }

private:
    SQLHDBC other_;
};

// The grace period after which the driver aborts a connection whose data
// source does not act on a timeout or cancel, and a margin for slow machines.
constexpr auto kGrace = std::chrono::seconds(5);
constexpr auto kMargin = std::chrono::seconds(3);

// Runs call on another thread; with cancel, cancels the statement after one
// second. Waits at most bound for the call: past it, unblock() lets it end,
// and the test fails. Answers the call's return code and its state.
template <typename Call, typename Unblock>
std::pair<SQLRETURN, std::string> RunBounded(SQLHSTMT stmt, Call call, bool cancel, std::chrono::seconds bound,
                                             Unblock unblock)
{
    auto running = std::async(std::launch::async, call);
    if (cancel) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
    }
    if (running.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "the call still waits after " << bound.count() << " seconds";
        unblock();
    }
    const SQLRETURN rc = running.get();
    return {rc, State(stmt)};
}

enum class CursorWait {
    Refetch, PositionedUpdate, BulkAdd, Open, PrepareOnly, Odbc2Fetch,
    DescribeCol, NumResultCols, ColAttribute,   // on a statement prepared before the lock
    DescribeParam,                              // of a marker, prepared before the lock
    Catalog,                                    // a catalog function
};

// A catalog function on the test's table (a pattern where it takes one).
using CatalogCall = SQLRETURN (*)(SQLHSTMT, SQLCHAR*);
const struct {
    const char* name;
    CatalogCall call;
} kCatalogCalls[] = {
    {"SQLTables", [](SQLHSTMT s, SQLCHAR* t) { return SQLTables(s, nullptr, 0, nullptr, 0, t, SQL_NTS, nullptr, 0); }},
    {"SQLColumns", [](SQLHSTMT s, SQLCHAR* t) { return SQLColumns(s, nullptr, 0, nullptr, 0, t, SQL_NTS, nullptr, 0); }},
    {"SQLStatistics",
     [](SQLHSTMT s, SQLCHAR* t) { return SQLStatistics(s, nullptr, 0, nullptr, 0, t, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); }},
    {"SQLPrimaryKeys", [](SQLHSTMT s, SQLCHAR* t) { return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, t, SQL_NTS); }},
    {"SQLForeignKeys",
     [](SQLHSTMT s, SQLCHAR* t) {
         return SQLForeignKeys(s, nullptr, 0, nullptr, 0, t, SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
     }},
    {"SQLSpecialColumns",
     [](SQLHSTMT s, SQLCHAR* t) {
         return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, t, SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE);
     }},
    {"SQLTablePrivileges", [](SQLHSTMT s, SQLCHAR* t) { return SQLTablePrivileges(s, nullptr, 0, nullptr, 0, t, SQL_NTS); }},
    {"SQLColumnPrivileges",
     [](SQLHSTMT s, SQLCHAR* t) {
         return SQLColumnPrivileges(s, nullptr, 0, nullptr, 0, t, SQL_NTS, (SQLCHAR*)"%", SQL_NTS);
     }},
    {"SQLProcedures", [](SQLHSTMT s, SQLCHAR*) { return SQLProcedures(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS); }},
    {"SQLProcedureColumns",
     [](SQLHSTMT s, SQLCHAR*) {
         return SQLProcedureColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"%", SQL_NTS);
     }},
    {"SQLGetTypeInfo", [](SQLHSTMT s, SQLCHAR*) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); }},
};

// The statements the cursor library runs for the application's statement
// (the rowset's refetch by keys, also for an ODBC 2 application's SQLFetch,
// a dynamic or mixed cursor's window of keys,
// a positioned update, also of a text, a bulk insert) and the opening of a
// cursor of any type on the locked table (by SQLExecDirect, or prepared
// alone), the description of a statement prepared before the lock
// (SQLDescribeCol, SQLNumResultCols, SQLColAttribute, SQLDescribeParam of a
// marker compared with a column), SQLStatistics on the
// locked table, and every catalog function while the system catalogs are
// locked wait on another session's lock: the statement's query timeout ends
// them with "Timeout expired", a cancel from another thread with "Operation
// cancelled", in time, and the connection goes on serving. A prepare or a
// catalog function that does not wait for the lock succeeds.
TEST_P(Liveness, CursorLibraryWaitsEndByTheQueryTimeoutOrCancel)
{
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "a table lock that makes readers wait";
    MakePriceTable(5);
    Exec("ALTER TABLE " + table + " ADD note text");
    Exec("UPDATE " + table + " SET note = name");
    struct Case {
        std::string name;
        CursorWait wait;
        bool cancel;  // else a query timeout of 2 seconds
        SQLULEN cursorType;
        SQLULEN keysetSize;  // above 0: a mixed cursor
        const char* column = "name";   // the second one selected
        CatalogCall catalog = nullptr;
        bool systemLock = false;       // the system catalogs are locked, not the table
    };
    std::vector<Case> cases;
    for (const bool cancel : {false, true}) {
        const std::string how = cancel ? ", cancel" : ", timeout";
        cases.push_back({"keyset refetch" + how, CursorWait::Refetch, cancel, SQL_CURSOR_KEYSET_DRIVEN, 0});
        cases.push_back({"dynamic window" + how, CursorWait::Refetch, cancel, SQL_CURSOR_DYNAMIC, 0});
        cases.push_back({"mixed window" + how, CursorWait::Refetch, cancel, SQL_CURSOR_KEYSET_DRIVEN, 3});
        cases.push_back({"positioned update" + how, CursorWait::PositionedUpdate, cancel, SQL_CURSOR_KEYSET_DRIVEN, 0});
        cases.push_back({"positioned update of a text" + how, CursorWait::PositionedUpdate, cancel,
                         SQL_CURSOR_KEYSET_DRIVEN, 0, "note"});
        cases.push_back({"bulk add" + how, CursorWait::BulkAdd, cancel, SQL_CURSOR_KEYSET_DRIVEN, 0});
        cases.push_back({"ODBC 2 fetch" + how, CursorWait::Odbc2Fetch, cancel, SQL_CURSOR_KEYSET_DRIVEN, 0});
        const struct {
            const char* name;
            SQLULEN type;
            SQLULEN keysetSize;
        } types[] = {{"forward-only", SQL_CURSOR_FORWARD_ONLY, 0}, {"static", SQL_CURSOR_STATIC, 0},
                     {"keyset", SQL_CURSOR_KEYSET_DRIVEN, 0},      {"dynamic", SQL_CURSOR_DYNAMIC, 0},
                     {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 3}};
        for (const auto& t : types) {
            cases.push_back({std::string("open ") + t.name + how, CursorWait::Open, cancel, t.type, t.keysetSize});
            cases.push_back(
                {std::string("prepare ") + t.name + how, CursorWait::PrepareOnly, cancel, t.type, t.keysetSize});
        }
        const struct {
            const char* name;
            CursorWait wait;
        } describes[] = {{"SQLDescribeCol", CursorWait::DescribeCol},
                         {"SQLNumResultCols", CursorWait::NumResultCols},
                         {"SQLColAttribute", CursorWait::ColAttribute},
                         {"SQLDescribeParam", CursorWait::DescribeParam}};
        for (const auto& d : describes)
            cases.push_back({std::string(d.name) + " after SQLPrepare" + how, d.wait, cancel, SQL_CURSOR_FORWARD_ONLY, 0});
        cases.push_back({"SQLStatistics on the table" + how, CursorWait::Catalog, cancel, SQL_CURSOR_FORWARD_ONLY, 0,
                         "name", kCatalogCalls[2].call});
        for (const auto& k : kCatalogCalls)
            cases.push_back({std::string(k.name) + " with the system catalogs locked" + how, CursorWait::Catalog,
                             cancel, SQL_CURSOR_FORWARD_ONLY, 0, "name", k.call, true});
    }
    ASSERT_NE(nullptr, OtherStmt());  // opens the second connection
    // An ODBC 2 application's connection for its cases.
    SQLHENV env2 = nullptr;
    SQLHDBC dbc2 = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString, &env2, &dbc2, SQL_OV_ODBC2)));
    SQLHSTMT stmt2 = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &stmt2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool odbc2 = c.wait == CursorWait::Odbc2Fetch;
        SQLHSTMT& s = odbc2 ? stmt2 : stmt;
        SQLFreeStmt(s, SQL_CLOSE);
        SQLFreeStmt(s, SQL_UNBIND);
        const SQLULEN timeout = c.cancel ? 0 : 2;
        const bool describes = c.wait == CursorWait::DescribeCol || c.wait == CursorWait::NumResultCols ||
                               c.wait == CursorWait::ColAttribute || c.wait == CursorWait::DescribeParam;
        const bool prepared = c.wait == CursorWait::PrepareOnly || describes;
        const bool opened = !prepared && c.wait != CursorWait::Open && c.wait != CursorWait::Catalog;
        const SQLULEN concurrency = c.cursorType == SQL_CURSOR_FORWARD_ONLY ? SQL_CONCUR_READ_ONLY : SQL_CONCUR_VALUES;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)timeout, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)c.cursorType, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)c.keysetSize, 0));
        SQLINTEGER id = 0;
        char name[21] = {};
        SQLLEN idInd = 0, nameInd = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &nameInd));
        const std::string sql = "SELECT id, " + std::string(c.column) + " FROM " + table +
                                (c.wait == CursorWait::DescribeParam ? " WHERE id > ?" : "") + " ORDER BY id";
        if (opened) {
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
        }
        if (describes) {
            ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
        }
        if (c.wait == CursorWait::PositionedUpdate || c.wait == CursorWait::BulkAdd) {
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_NEXT, 0));
        }
        id = 100;
        strcpy(name, "changed");
        nameInd = SQL_NTS;
        const auto start = Clock::now();
        SQLRETURN rc;
        std::string state;
        {
            TableLock lock(other, c.systemLock ? "pg_catalog.pg_class, pg_catalog.pg_attribute" : table);
            std::tie(rc, state) = RunBounded(
                s,
                [&] {
                    SQLCHAR colName[64];
                    SQLSMALLINT n = 0, type = 0, digits = 0, nullable = 0;
                    SQLULEN size = 0;
                    SQLLEN attr = 0;
                    switch (c.wait) {
                    case CursorWait::Refetch: return SQLFetchScroll(s, SQL_FETCH_NEXT, 0);
                    case CursorWait::PositionedUpdate: return SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
                    case CursorWait::BulkAdd: return SQLBulkOperations(s, SQL_ADD);
                    case CursorWait::Open: return SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
                    case CursorWait::PrepareOnly: return SQLPrepare(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
                    case CursorWait::Odbc2Fetch: return SQLFetch(s);
                    case CursorWait::DescribeCol:
                        return SQLDescribeCol(s, 1, colName, sizeof colName, &n, &type, &size, &digits, &nullable);
                    case CursorWait::NumResultCols: return SQLNumResultCols(s, &n);
                    case CursorWait::ColAttribute: return SQLColAttribute(s, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &attr);
                    case CursorWait::DescribeParam: return SQLDescribeParam(s, 1, &type, &size, &digits, &nullable);
                    case CursorWait::Catalog: return c.catalog(s, (SQLCHAR*)table.c_str());
                    }
                    return SQLRETURN(SQL_ERROR);
                },
                c.cancel, std::chrono::seconds(2) + kGrace + kMargin, [&] { lock.Release(); });
        }
        const auto took = Clock::now() - start;
        if ((c.wait == CursorWait::PrepareOnly || c.wait == CursorWait::Catalog) && rc == SQL_SUCCESS) {
            state.clear();
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            // An ODBC 2 application reads the ODBC 2 states.
            EXPECT_EQ(c.cancel ? (odbc2 ? "S1008" : "HY008") : (odbc2 ? "S1T00" : "HYT00"), state);
        }
        EXPECT_LT(took, std::chrono::seconds(2) + kGrace) << "the call must end by the timeout or cancel";
        // The data source acted on the timeout or cancel: the connection lives.
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (odbc2) {
            EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc2, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
        } else {
            dead = Dead();
        }
        EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, dead);
        if (dead == SQL_CD_TRUE && !odbc2) Reconnect();   // for the cases after this one
        if (prepared && dead != SQL_CD_TRUE) {
            // The lock gone, the prepared statement describes its columns,
            // also after a description the timeout ended (unixODBC takes a
            // cancel as the end of a prepared statement).
            SQLSMALLINT cols = 0;
            if ((rc == SQL_SUCCESS || describes) && !c.cancel) {
                EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(s, &cols)) << State(s);
                EXPECT_EQ(2, cols);
            }
            // A marker's description the timeout ended is made when asked again.
            SQLSMALLINT type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (c.wait == CursorWait::DescribeParam && !c.cancel) {
                EXPECT_EQ(SQL_SUCCESS, SQLDescribeParam(s, 1, &type, &size, &digits, &nullable)) << State(s);
                EXPECT_EQ(SQL_INTEGER, type);
            }
            // A prepared statement takes no new cursor type: a new one serves the next case.
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        }
        SQLFreeStmt(s, SQL_CLOSE);
        SQLFreeStmt(s, SQL_UNBIND);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)0, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_READ_ONLY, 0));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT 1", SQL_NTS))) << State(s);
        SQLFreeStmt(s, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt2);
    SQLDisconnect(dbc2);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
    SQLFreeHandle(SQL_HANDLE_ENV, env2);
    // Nothing was changed by the calls that ended.
    EXPECT_EQ((std::vector<std::string>{"5:150"}), OtherRows("SELECT COUNT(*), SUM(price) FROM " + table));
}

// A catalog function on a server that stopped answering (the JDBC driver
// has neither a timeout nor a cancel for its metadata calls): the query
// timeout or a cancel ends it after the grace period, and the connection is
// then lost.
TEST_P(Liveness, CatalogCallOnAStoppedServerEndsByTheQueryTimeoutOrCancel)
{
    if (GetParam().engine != ENGINE_PG) GTEST_SKIP() << "a server backend this test can stop";
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "timeout of 1 second");
        const long pid = SessionId();
        ASSERT_NE(0, pid);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(SQLULEN)(cancel ? 0 : 1), 0));
        const auto start = Clock::now();
        SQLRETURN rc;
        std::string state;
        {
            StoppedBackend stopped(pid, std::chrono::seconds(30));
            std::tie(rc, state) = RunBounded(
                stmt, [&] { return SQLTables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0); },
                cancel, std::chrono::seconds(1) + kGrace + kMargin, [&] { kill((pid_t)pid, SIGCONT); });
        }
        const auto took = Clock::now() - start;
        EXPECT_EQ(SQL_ERROR, rc);
        EXPECT_EQ(cancel ? "HY008" : "HYT00", state);
        EXPECT_LT(took, std::chrono::seconds(1) + kGrace + kMargin);
        // The server never answered: the connection was aborted, and says so.
        EXPECT_EQ((SQLUINTEGER)SQL_CD_TRUE, Dead());
        Reconnect();
        EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, Dead());
    }
}

// A cancel that lands while a keyset-driven cursor over a keyable SELECT is
// being set up (the table, its keys and the keyset SELECT looked up) ends
// the call as cancelled or lets it succeed: the cursor is never made static
// and read-only for it (01S02), and the statement's cursor type and
// concurrency stay as the application set them.
TEST_P(Liveness, CancelDuringAKeysetSetUpNeverDowngradesTheCursor)
{
    if (GetParam().engine == ENGINE_MARIADB) GTEST_SKIP() << "H2 and PostgreSQL";
    MakePriceTable(5);
    const std::string sql = "SELECT id, name, price FROM " + table + " ORDER BY id";
    std::mt19937 rng(20261217);
    int downgraded = 0, cancelled = 0, keyed = 0, changed = 0;
    std::string odd;
    for (int round = 0; round < 150; ++round) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
        const auto delay = std::chrono::microseconds(rng() % 30000);
        std::atomic<bool> started{false};
        auto canceller = std::async(std::launch::async, [&] {
            while (!started) std::this_thread::yield();
            std::this_thread::sleep_for(delay);
            return SQLCancel(stmt);
        });
        started = true;
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        const std::string state = rc == SQL_SUCCESS ? "" : State(stmt);
        canceller.get();
        if (rc == SQL_SUCCESS_WITH_INFO && state == "01S02") ++downgraded;
        else if (rc == SQL_ERROR && state == "HY008") ++cancelled;
        else if (rc == SQL_SUCCESS) ++keyed;
        else odd = "SQLExecDirect answered " + std::to_string(rc) + " " + state;
        SQLULEN type = 0, concurrency = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
        changed += type != SQL_CURSOR_KEYSET_DRIVEN || concurrency != SQL_CONCUR_VALUES;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(0, downgraded) << "a keyable SELECT made static and read-only (01S02)";
    EXPECT_EQ(0, changed) << "rounds that left the cursor type or concurrency changed";
    EXPECT_EQ("", odd);
    EXPECT_GT(keyed, 0) << "no round opened the keyset cursor";
    printf("[keyset set-up cancels] %d opened, %d cancelled\n", keyed, cancelled);
    // The connection goes on serving a keyset cursor.
    EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, Dead());
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
    EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(stmt);
    EXPECT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_LAST, 0)) << State(stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
}

INSTANTIATE_TEST_SUITE_P(Sources, Liveness, ::testing::ValuesIn(kKvtSources),
                         [](const auto& info) { return std::string(info.param.name); });

// The first column of sql's first row, read on stmt (its cursor closed before and after).
long FirstValue(SQLHSTMT stmt, const std::string& sql)
{
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << sql << ": " << State(stmt);
    SQLINTEGER v = -1;
    SQLLEN ind = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &ind));
    SQLFreeStmt(stmt, SQL_CLOSE);
    return v;
}

// A JDBC driver that does not act on a query timeout, a cancel or an abort
// (the probe driver's deaf mode: the execution waits 7 seconds, then runs):
// the statement completed and its change stays, so the call answers its own
// success, with a warning that the timeout or cancel came too late and that
// the abort failed, and the connection, which goes on working, is not dead.
class DeafDriver : public ::testing::TestWithParam<KvtLibrary> {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
};

TEST_P(DeafDriver, AStatementThatCompletedAnswersItsOwnOutcome)
{
    const bool cancel = GetParam().wide;  // else a query timeout of 1 second
    const std::string db = std::string("deaf_") + GetParam().name;
    const std::string cs = std::string("DRIVER={Korvanta ") + GetParam().name +
                           "};JDBC=korvanta.test.ProbeDriver;URL={jdbc:kvtprobe:deaf=7000:mem:" + db +
                           ";DB_CLOSE_DELAY=-1};UID=sa";
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(cs, &env, &dbc))) << KvtDiagState(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    for (const char* sql : {"DROP TABLE IF EXISTS deaf", "CREATE TABLE deaf (id INTEGER PRIMARY KEY, v INTEGER)",
                            "INSERT INTO deaf VALUES (1, 0)"})
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) << sql << ": " << State(stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(SQLULEN)(cancel ? 0 : 1), 0));
    auto [rc, state] = RunBounded(
        stmt, [&] { return SQLExecDirect(stmt, (SQLCHAR*)"UPDATE deaf SET v = v + 1 /*slow*/", SQL_NTS); }, cancel,
        std::chrono::seconds(7) + kMargin, [] {});
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << state;
    std::string msg;
    EXPECT_EQ("01000", KvtDiagState(SQL_HANDLE_STMT, stmt, &msg));
    EXPECT_NE(std::string::npos, msg.find(cancel ? "cancel" : "query timeout")) << msg;
    EXPECT_NE(std::string::npos, msg.find("Connection.abort failed")) << msg;
    SQLLEN count = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
    EXPECT_EQ(1, count);
    SQLUINTEGER dead = 12345;
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
    EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, dead);
    // The change was made once, and the connection still serves.
    EXPECT_EQ(1, FirstValue(stmt, "SELECT v FROM deaf"));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}


// Calls that run statements of their own (the cursor library's changes, a
// prepare that runs the SELECT to describe it) through a JDBC driver that
// does not act on the query timeout set after the cursor opened: the one
// slow statement completes past the timeout and the grace period, and the
// call answers what it did, with one warning: a change its row statuses, a
// read its rows. SQLExecDirect is one call: its execution, after such a
// prepare, finds its time up.
TEST_P(DeafDriver, EveryCallAnswersWhatItDid)
{
    const std::string db = std::string("deafcalls_") + GetParam().name;
    const std::string lib = std::string("DRIVER={Korvanta ") + GetParam().name + "};JDBC=korvanta.test.ProbeDriver;";
    const std::string cs = lib + "URL={jdbc:kvtprobe:deaf=7000:mem:" + db + ";DB_CLOSE_DELAY=-1};UID=sa";
    SQLHENV env = nullptr, plainEnv = nullptr;
    SQLHDBC dbc = nullptr, plain = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(cs, &env, &dbc))) << KvtDiagState(SQL_HANDLE_DBC, dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(KvtProbeConnString(GetParam().name, db), &plainEnv, &plain)));
    SQLHSTMT other = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, plain, &other));
    auto otherExec = [&](const std::string& sql) {
        SQLFreeStmt(other, SQL_CLOSE);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(other, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << State(other);
    };
    otherExec("CREATE ALIAS IF NOT EXISTS KVT_SLOW_NEXT FOR \"korvanta.test.ProbeDriver.slowNext\"");
    // The call under the timeout; from Change on, on a cursor opened (and its
    // first row fetched, but for SQLExtendedFetch) before it.
    enum Call { ExecDirect, Execute, Tables, MoreResults, Change, Refresh, FetchScroll, ExtendedFetch };
    struct Case {
        const char* name;
        SQLULEN cursor;
        const char* slow;   // the word of the one slow statement (or metadata call)
        Call call;
        SQLSMALLINT op;     // SQLSetPos's or SQLBulkOperations' operation
        SQLUSMALLINT status;  // of the changed or read row
        const char* check;    // a count the change made 1
        SQLINTEGER id = 0;    // the row's id the call read into the bound buffer
        SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
        std::vector<std::string> states = {"01000"};
    };
    const char* const kSelect = "SELECT id, v FROM deafcalls ORDER BY id";
    const Case cases[] = {
        {"bulk add, static", SQL_CURSOR_STATIC, "INSERT", Change, SQL_ADD, SQL_ROW_ADDED,
         "SELECT COUNT(*) FROM deafcalls WHERE id = 10 AND v = 100"},
        {"positioned update, keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, "UPDATE", Change, SQL_UPDATE, SQL_ROW_UPDATED,
         "SELECT COUNT(*) FROM deafcalls WHERE id = 10 AND v = 100"},
        // A prepare runs nothing: a direct execution is one call, its time counted once.
        {"direct execution of a keyset-driven cursor", SQL_CURSOR_KEYSET_DRIVEN, "SELECT", ExecDirect, 0, 0, nullptr},
        {"execution of a prepared keyset-driven cursor", SQL_CURSOR_KEYSET_DRIVEN, "SELECT", Execute, 0, 0, nullptr},
        {"refresh of a keyset-driven cursor's row", SQL_CURSOR_KEYSET_DRIVEN, "SELECT", Refresh, SQL_REFRESH,
         SQL_ROW_SUCCESS, nullptr, 1},
        {"SQLFetchScroll of a keyset-driven cursor", SQL_CURSOR_KEYSET_DRIVEN, "SELECT", FetchScroll, 0,
         SQL_ROW_SUCCESS, nullptr, 2},
        {"SQLExtendedFetch of a keyset-driven cursor", SQL_CURSOR_KEYSET_DRIVEN, "SELECT", ExtendedFetch, 0,
         SQL_ROW_SUCCESS, nullptr, 2},
        {"SQLTables", SQL_CURSOR_FORWARD_ONLY, "getTables", Tables, 0, 0, nullptr},
        {"SQLMoreResults of a parameter array's SELECT", SQL_CURSOR_FORWARD_ONLY, "SELECT", MoreResults, 0, 0,
         nullptr},
    };
    SQLHSTMT stmt = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        otherExec("DROP TABLE IF EXISTS deafcalls");
        otherExec("CREATE TABLE deafcalls (id INTEGER PRIMARY KEY, v INTEGER)");
        otherExec("INSERT INTO deafcalls VALUES (1, 1), (2, 2)");
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        SQLINTEGER ids[2] = {}, vs[2] = {};
        SQLLEN idInd[2] = {}, vInd[2] = {};
        SQLUSMALLINT statuses[2] = {};
        SQLINTEGER params[2] = {1, 2};
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)c.cursor, 0));
        if (c.call >= Change) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0));
            if (c.call != ExtendedFetch) {
                ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
            }
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_SLONG, vs, 0, vInd));
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS)) << State(stmt);
            if (c.call != ExtendedFetch) {
                ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
            }
        } else if (c.call == Execute) {
            ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)kSelect, SQL_NTS)) << State(stmt);
        } else if (c.call == MoreResults) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0));
            ASSERT_EQ(SQL_SUCCESS,
                      SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, params, 0, nullptr));
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, v FROM deafcalls WHERE id = ?", SQL_NTS))
                << State(stmt);
        }
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0));
        otherExec(std::string("SELECT KVT_SLOW_NEXT('") + c.slow + "')");
        ids[0] = 10;
        vs[0] = 100;
        SQLULEN got = 0;
        const auto start = Clock::now();
        SQLRETURN rc = SQL_ERROR;
        switch (c.call) {
        case ExecDirect: rc = SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS); break;
        case Execute: rc = SQLExecute(stmt); break;
        case Tables: rc = SQLTables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"DEAFCALLS", SQL_NTS, nullptr, 0); break;
        case MoreResults: rc = SQLMoreResults(stmt); break;
        case Change:
            rc = c.op == SQL_ADD ? SQLBulkOperations(stmt, SQL_ADD)
                                 : SQLSetPos(stmt, 1, (SQLUSMALLINT)c.op, SQL_LOCK_NO_CHANGE);
            break;
        case Refresh: rc = SQLSetPos(stmt, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE); break;
        case FetchScroll: rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0); break;
        case ExtendedFetch: rc = SQLExtendedFetch(stmt, SQL_FETCH_ABSOLUTE, 2, &got, statuses); break;
        }
        const auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::seconds(7)) << "the slow statement ran";
        EXPECT_LT(took, std::chrono::seconds(7) + kMargin) << "nothing ran after its time was up";
        EXPECT_EQ(c.rc, rc) << Records(stmt);
        std::vector<std::string> states = States(stmt);
        std::sort(states.begin(), states.end());
        std::vector<std::string> want = c.states;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, states);
        if (c.status) {
            EXPECT_EQ(c.status, statuses[0]);
        }
        if (c.id) {
            EXPECT_EQ(c.id, ids[0]) << "the row read";
        }
        if (c.call == ExtendedFetch) {
            EXPECT_EQ(1u, got);
        }
        if (c.call == FetchScroll) {
            // The cursor stands on the row read: the last one.
            EXPECT_EQ(SQL_NO_DATA, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);
        }
        if (c.check) {
            EXPECT_EQ(1, FirstValue(other, c.check));
        }
        // An opened cursor or result serves its rows.
        if (c.call == ExecDirect || c.call == Execute) {
            SQLINTEGER id = 0;
            SQLLEN ind = 0;
            EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(stmt);
            EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &ind)) << State(stmt);
            EXPECT_EQ(1, id);
            EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << "the whole keyset: " << State(stmt);
        }
        if (c.call == Tables || c.call == MoreResults) {
            char text[64] = {};
            SQLLEN ind = 0;
            EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State(stmt);
            EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, c.call == Tables ? 3 : 1, SQL_C_CHAR, text, sizeof text, &ind))
                << State(stmt);
            EXPECT_STRCASEEQ(c.call == Tables ? "DEAFCALLS" : "2", text);
        }
        SQLUINTEGER dead = 12345;
        EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
        EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, dead);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    otherExec("DROP TABLE IF EXISTS deafcalls");
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    for (auto [e, d] : {std::pair{env, dbc}, std::pair{plainEnv, plain}}) {
        SQLDisconnect(d);
        SQLFreeHandle(SQL_HANDLE_DBC, d);
        SQLFreeHandle(SQL_HANDLE_ENV, e);
    }
}

// One wide library with a cancel, one narrow with a timeout.
const KvtLibrary kDeafLibraries[] = {kKvtLibraries[0], kKvtLibraries[2]};
INSTANTIATE_TEST_SUITE_P(Libs, DeafDriver, ::testing::ValuesIn(kDeafLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

// Embedded engines whose cancel or abort waits for the running statement
// (HSQLDB 2's Statement.cancel, embedded Derby's Connection.abort): an UPDATE
// that a SQLCancel met runs to its end, the grace period's abort closes the
// connection after it; the call answers the change it made, with the note
// that the connection is closed (CONNECTION_DEAD), never "cancelled".
struct WaitingCancelSource {
    const char* name;
    const char* lib;
    const char* url;
    const char* pause;  // CREATE FUNCTION of the slow function
};

class WaitingCancel : public ::testing::TestWithParam<WaitingCancelSource> {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
};

TEST_P(WaitingCancel, AnUpdateThatCompletedAnswersItsChange)
{
    const WaitingCancelSource& src = GetParam();
    const std::string cs = std::string("DRIVER={Korvanta ") + src.lib + "};" + src.url;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    // The probe driver's class, loaded, lets HSQLDB run the slow function.
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(KvtProbeConnString(src.lib, "waitcancel"), &env, &dbc)));
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(cs, &env, &dbc))) << KvtDiagState(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    for (const char* sql : {"CREATE TABLE waited (id INTEGER PRIMARY KEY, v INTEGER)", "INSERT INTO waited VALUES (1, 0)",
                            src.pause})
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) << sql << ": " << State(stmt);
    // Past the cancel and the grace period: the abort comes while it runs.
    const char* update = "UPDATE waited SET v = v + 1 WHERE kvt_pause(8000) = 0";
    auto [rc, state] = RunBounded(
        stmt, [&] { return SQLExecDirect(stmt, (SQLCHAR*)update, SQL_NTS); }, true, std::chrono::seconds(8) + kMargin,
        [] {});
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << state << " " << Records(stmt);
    std::string msg;
    EXPECT_EQ("01000", KvtDiagState(SQL_HANDLE_STMT, stmt, &msg));
    EXPECT_NE(std::string::npos, msg.find("the connection was closed")) << msg;
    SQLUINTEGER dead = 12345;
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
    EXPECT_EQ((SQLUINTEGER)SQL_CD_TRUE, dead);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    // A new connection sees the change, made once.
    SQLSMALLINT outLen = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, &outLen, SQL_DRIVER_NOPROMPT)))
        << KvtDiagState(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    EXPECT_EQ(1, FirstValue(stmt, "SELECT v FROM waited"));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

const WaitingCancelSource kWaitingCancelSources[] = {
    {"HSQLDB", "tarvexhw", "JDBC=org.hsqldb.jdbc.JDBCDriver;URL=jdbc:hsqldb:mem:waitcancel;UID=SA",
     "CREATE FUNCTION kvt_pause(ms BIGINT) RETURNS INT NO SQL LANGUAGE JAVA PARAMETER STYLE JAVA "
     "EXTERNAL NAME 'CLASSPATH:korvanta.test.ProbeDriver.pause'"},
    {"Derby", "tarvexbs", "JDBC=org.apache.derby.jdbc.EmbeddedDriver;URL={jdbc:derby:memory:waitcancel;create=true}",
     "CREATE FUNCTION kvt_pause(ms BIGINT) RETURNS INTEGER PARAMETER STYLE JAVA NO SQL LANGUAGE JAVA "
     "EXTERNAL NAME 'korvanta.test.ProbeDriver.pause'"},
};
INSTANTIATE_TEST_SUITE_P(Engines, WaitingCancel, ::testing::ValuesIn(kWaitingCancelSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
