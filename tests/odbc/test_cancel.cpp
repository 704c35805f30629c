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

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string State(SQLHANDLE h) { return KvtDiagState(SQL_HANDLE_STMT, h); }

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
        EXPECT_EQ(c.state, state);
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

INSTANTIATE_TEST_SUITE_P(Sources, Liveness, ::testing::ValuesIn(kKvtSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
