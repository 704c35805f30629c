// The dispatcher in-process: busy rules, locks, failover and termination, with
// handlers of the test's own that hold a call open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "driver/calldesc.h"
#include "driver/env.h"
#include "fake_agent.h"
#include "driver/handlers.h"
#include "util/sqlstate.h"

namespace {

// A gate that a handler waits at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Counts handlers that reached the gate; atomic so Hold can poll it without taking the mutex.
    std::atomic<int> entered{0};
    // Counts the arrival before blocking, so Hold knows the handler is inside; open is never
    // reset, so any later Wait passes at once.
    void Wait()
    {
        entered++;
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [this] { return open; });
    }
    void Open()
    {
        // Setting open under the mutex before notifying keeps a waiter from missing the wake-up
        // between its check and its wait.
        std::lock_guard<std::mutex> lk(m);
        open = true;
        cv.notify_all();
    }
};
// Handlers get only the record and arguments, so they reach the current test's gate through this
// global, set in SetUp.
Gate* g_gate = nullptr;

// Returns from the record's pending status, as handlers that collect warnings do.
SQLRETURN HoldThenAnswerPending(void* rec, const ArgSlot*)
{
    g_gate->Wait();
    // A status planted on the record while the call was held turns its answer into SQL_ERROR.
    return ((RecHead*)rec)->pendingCode ? SQL_ERROR : SQL_SUCCESS;
}
SQLRETURN Noop(void*, const ArgSlot*) { return SQL_SUCCESS; }

// Each descriptor pairs a name and a handle kind with its handler; a handle of another kind is
// refused before the handler runs.
const CallDesc kHoldStmt = {"HoldStmt", "", 1, HK_STMT, HoldThenAnswerPending};
const CallDesc kHoldConn = {"HoldConn", "", 1, HK_DBC, HoldThenAnswerPending};
const CallDesc kNoopStmt = {"NoopStmt", "", 1, HK_STMT, Noop};
const CallDesc kNoopConn = {"NoopConn", "", 1, HK_DBC, Noop};
const CallDesc kNoopDesc = {"NoopDesc", "", 1, HK_DESC, Noop};
// A kind outside the enum answers SQL_ERROR rather than an invalid handle.
const CallDesc kBadKind = {"BadKind", "", 1, (HandleKind)9, Noop};

// Runs a descriptor with no arguments on one handle.
SQLRETURN Call0(const CallDesc& d, SQLHANDLE h) { return CallODBC(&d, h, nullptr, 0); }

std::string State(SQLSMALLINT type, SQLHANDLE h) { return FakeDiagState(type, h); }

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        FakeOpen(ConnFromHandle(dbc));  // statements need an open connection
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt1));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt2));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc));
        // Handlers defined as free functions find this test's gate here.
        g_gate = &gate;
    }
    void TearDown() override
    {
        // Connection and environment are freed explicitly and checked, so a busy marker left
        // behind by a test shows up as a failed free.
        FakeClose(ConnFromHandle(dbc));
        // An environment is freed after its connections.
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, dbc));
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
    }

    // Starts a call that stays inside its handler until the gate opens.
    std::future<SQLRETURN> Hold(const CallDesc& d, SQLHANDLE h)
    {
        // d is captured by reference, so the descriptor must outlive the future; each one here
        // lives until after get().
        auto f = std::async(std::launch::async, [&d, h] { return Call0(d, h); });
        while (gate.entered.load() == 0) std::this_thread::yield();
        // Returns only once the handler waits at the gate, so the connection is certainly busy
        // when the test goes on.
        return f;
    }

    Gate gate;
    SQLHANDLE env = nullptr, dbc = nullptr, stmt1 = nullptr, stmt2 = nullptr, desc = nullptr;
};

// Whether a call started on another thread is still waiting after a while.
bool StillWaiting(std::future<SQLRETURN>& f)
{
    // A call not finished after 100 ms is taken as blocked behind the running one.
    return f.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
}

std::future<SQLRETURN> CallOnThread(const CallDesc& d, SQLHANDLE h)
{
    // Unlike Hold, returns at once without knowing whether the call has started.
    return std::async(std::launch::async, [&d, h] { return Call0(d, h); });
}

TEST_F(Dispatcher, CallsOnABusyConnectionWaitForItsRunningCall)
{
    auto running = Hold(kHoldStmt, stmt1);
    // Every other call of the connection, the same statement's too, waits and
    // then runs; none is refused.
    std::future<SQLRETURN> waiting[] = {CallOnThread(kNoopStmt, stmt1), CallOnThread(kNoopStmt, stmt2),
                                        CallOnThread(kNoopDesc, desc), CallOnThread(kNoopConn, dbc)};
    // Each of the four is still blocked behind the held call, including one on the same statement.
    for (auto& f : waiting) EXPECT_TRUE(StillWaiting(f));
    gate.Open();
    EXPECT_EQ(SQL_SUCCESS, running.get()) << "the running call keeps its own status";
    for (auto& f : waiting) EXPECT_EQ(SQL_SUCCESS, f.get());
    // A later call on the same statement would block if the busy marker had stayed set.
    EXPECT_EQ(SQL_SUCCESS, Call0(kNoopStmt, stmt1)) << "the busy marker is cleared after the call";
}

TEST_F(Dispatcher, OnlyAnAsynchronousStatementAnswersStillExecuting)
{
    // Only stmt1 is asynchronous: a second call on it answers at once, while a call on stmt2 still
    // waits.
    StmtFromHandle(stmt1)->asyncEnable = SQL_ASYNC_ENABLE_ON;
    auto running = Hold(kHoldStmt, stmt1);
    EXPECT_EQ(SQL_STILL_EXECUTING, Call0(kNoopStmt, stmt1));
    auto other = CallOnThread(kNoopStmt, stmt2);
    EXPECT_TRUE(StillWaiting(other)) << "another statement waits";
    gate.Open();
    EXPECT_EQ(SQL_SUCCESS, running.get());
    EXPECT_EQ(SQL_SUCCESS, other.get());
}

TEST_F(Dispatcher, DiagnosticsHeldAttributesAndCancelNeverWait)
{
    auto running = Hold(kHoldStmt, stmt1);
    SQLCHAR st[6] = {}, msg[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // Each of these answers while the statement's call still runs.
    EXPECT_EQ(SQL_NO_DATA, SQLGetDiagRec(SQL_HANDLE_STMT, stmt2, 1, st, &native, msg, sizeof msg, &len));
    EXPECT_EQ(SQL_NO_DATA, SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, st, &native, msg, sizeof msg, &len));
    EXPECT_EQ(SQL_NO_DATA, SQLGetDiagRec(SQL_HANDLE_STMT, stmt1, 1, st, &native, msg, sizeof msg, &len))
        << "the running statement's records belong to its call";
    SQLUINTEGER autocommit = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr));
    EXPECT_EQ((SQLUINTEGER)SQL_AUTOCOMMIT_ON, autocommit);
    // An idle statement of the busy connection: its next call closes the cursor.
    StmtRec* idle = StmtFromHandle(stmt2);
    // 2 and 1 are read here only as the states before and after the deferred cursor close this
    // test expects.
    idle->state = 2;
    // Cancel on an idle statement of a busy connection answers with info 01S05 and leaves its
    // state as it was.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLCancel(stmt2));
    EXPECT_EQ("01S05", State(SQL_HANDLE_STMT, stmt2));
    EXPECT_EQ(2, idle->state) << "not while another call of the connection runs";
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt1)) << "the running call is interrupted";
    gate.Open();
    EXPECT_EQ(SQL_SUCCESS, running.get());
    EXPECT_EQ(SQL_SUCCESS, Call0(kNoopStmt, stmt2));
    // The deferred close happened when the statement's next call ran, after the connection was
    // free again.
    EXPECT_EQ(1, idle->state) << "closed before the statement's next call ran";
}

// Handlers that fail as a call does whose data source gave one status.
SQLRETURN FailLinkGone(void* rec, const ArgSlot*)
{
    ((RecHead*)rec)->pendingCode = SC_08S01_LINK_FAILURE;
    // Plants a connection failure status, as a call that lost its link would leave.
    return SQL_ERROR;
}
SQLRETURN FailGeneral(void* rec, const ArgSlot*)
{
    ((RecHead*)rec)->pendingCode = SC_S1000_GENERAL;
    // S1000 is reported as HY000 under ODBC 3, as the test below checks.
    return SQL_ERROR;
}

SQLUINTEGER ConnectionDead(SQLHANDLE dbc)
{
    // 12345 is neither SQL_CD_TRUE nor SQL_CD_FALSE, so an unwritten value fails the comparisons.
    SQLUINTEGER v = 12345;
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &v, 0, nullptr));
    return v;
}

// The connection is dead once a call failed with a connection error, and
// says so without waiting for a running call; every failing call after that
// answers 08S01.
TEST_F(Dispatcher, ConnectionDeadAnswersWhatFailedCallsFoundOut)
{
    const CallDesc failLinkGone = {"FailLinkGone", "", 1, HK_STMT, FailLinkGone};
    const CallDesc failGeneral = {"FailGeneral", "", 1, HK_STMT, FailGeneral};
    EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, ConnectionDead(dbc));
    EXPECT_EQ(SQL_ERROR, Call0(failGeneral, stmt1));
    EXPECT_EQ("HY000", State(SQL_HANDLE_STMT, stmt1));
    // A general error leaves the connection alive.
    EXPECT_EQ((SQLUINTEGER)SQL_CD_FALSE, ConnectionDead(dbc)) << "an error of the statement's own";
    EXPECT_EQ(SQL_ERROR, Call0(failLinkGone, stmt1));
    auto running = Hold(kHoldStmt, stmt2);
    // Read while stmt2 holds the connection busy, so the flag is answered without waiting for that
    // call.
    EXPECT_EQ((SQLUINTEGER)SQL_CD_TRUE, ConnectionDead(dbc)) << "answered while another call runs";
    gate.Open();
    EXPECT_EQ(SQL_SUCCESS, running.get());
    EXPECT_EQ(SQL_ERROR, Call0(failGeneral, stmt2));
    // Once the connection is dead, a general failure on another statement is reported as 08S01.
    EXPECT_EQ("08S01", State(SQL_HANDLE_STMT, stmt2));
    EXPECT_EQ(SQL_SUCCESS, Call0(kNoopStmt, stmt2)) << "calls that need no data source still succeed";
}

SQLHANDLE g_selfCallTarget = nullptr;
// The nested call goes through the full dispatcher from inside a running handler on the same
// thread.
SQLRETURN CallFromInside(void*, const ArgSlot*) { return Call0(kNoopStmt, g_selfCallTarget); }

TEST_F(Dispatcher, ACallFromInsideTheRunningCallIsASequenceError)
{
    // Waiting for its own thread's call would never end.
    const CallDesc inside = {"Inside", "", 1, HK_STMT, CallFromInside};
    g_selfCallTarget = stmt2;
    EXPECT_EQ(SQL_ERROR, Call0(inside, stmt1));
    // The nested call on another statement of the busy connection is refused with HY010 instead of
    // waiting for its own thread.
    EXPECT_EQ("HY010", State(SQL_HANDLE_STMT, stmt2));
    g_selfCallTarget = stmt1;
    // The handler hands the refusal on as its own return.
    EXPECT_EQ(SQL_ERROR, Call0(inside, stmt1)) << "the inner call's refusal is the outer call's answer";
    EXPECT_EQ(SQL_SUCCESS, Call0(kNoopStmt, stmt1));
}

StmtRec* g_dropTarget = nullptr;
SQLRETURN HoldThenDrop(void*, const ArgSlot*)
{
    g_gate->Wait();
    // Frees stmt2's record while a call on stmt2 is waiting for the connection.
    return StmtDrop(g_dropTarget);
}

TEST_F(Dispatcher, AStatementFreedWhileItsCallWaitedIsAnInvalidHandle)
{
    const CallDesc holdThenDrop = {"HoldThenDrop", "", 1, HK_STMT, HoldThenDrop};
    g_dropTarget = StmtFromHandle(stmt2);
    auto running = Hold(holdThenDrop, stmt1);
    auto waiting = CallOnThread(kNoopStmt, stmt2);
    EXPECT_TRUE(StillWaiting(waiting));
    gate.Open();
    EXPECT_EQ(SQL_SUCCESS, running.get());
    // The waiting call finds its handle gone once the connection is free and answers
    // SQL_INVALID_HANDLE rather than reaching the freed record.
    EXPECT_EQ(SQL_INVALID_HANDLE, waiting.get());
}

// Cancel and free of one statement on two threads, over and over (the
// sanitized build shows any read of a freed record); KVT_SOAK_SECONDS
// lengthens the run.
TEST_F(Dispatcher, CancelRacingFreeNeverReachesAFreedStatement)
{
    const char* soak = getenv("KVT_SOAK_SECONDS");
    // Two seconds by default; a value atoi reads as 0 runs no rounds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(soak ? atoi(soak) : 2);
    long rounds = 0, bad = 0;
    while (std::chrono::steady_clock::now() < end) {
        SQLHANDLE s = nullptr;
        // A fresh statement each round, since each round frees it.
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        // Set by the canceller once it runs, so its cancels overlap both the call and the free.
        std::atomic<bool> go{false};
        auto canceller = std::async(std::launch::async, [&] {
            long odd = 0;
            go = true;
            // Cancels until the handle stops being valid, counting any answer other than success
            // or success with info.
            for (SQLRETURN rc; (rc = SQLCancel(s)) != SQL_INVALID_HANDLE;)
                odd += rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO;
            return odd;
        });
        while (!go) std::this_thread::yield();
        bad += Call0(kNoopStmt, s) != SQL_SUCCESS;
        bad += SQLFreeHandle(SQL_HANDLE_STMT, s) != SQL_SUCCESS;
        // bad sums failed calls, failed frees and odd cancel answers over all rounds.
        bad += canceller.get();
        ++rounds;
    }
    EXPECT_EQ(0, bad) << "in " << rounds << " rounds";
}

TEST_F(Dispatcher, EnvironmentCallsIgnoreBusyConnections)
{
    auto running = Hold(kHoldStmt, stmt1);
    SQLINTEGER v = 0;
    // Reading an environment attribute does not wait for the busy connection.
    EXPECT_EQ(SQL_SUCCESS, SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr));
    // Freeing the environment would free a connection that is inside a call.
    EXPECT_EQ(SQL_ERROR, SQLFreeHandle(SQL_HANDLE_ENV, env));
    gate.Open();
    running.get();
    // HY010 is the sequence error behind the refused free.
    EXPECT_EQ("HY010", State(SQL_HANDLE_ENV, env));
}

TEST_F(Dispatcher, HandlesOfTheWrongKindAreInvalid)
{
    // Each descriptor kind refuses a handle of another kind.
    EXPECT_EQ(SQL_INVALID_HANDLE, Call0(kNoopStmt, dbc));
    EXPECT_EQ(SQL_INVALID_HANDLE, Call0(kNoopConn, stmt1));
    EXPECT_EQ(SQL_INVALID_HANDLE, Call0(kNoopDesc, env));
    // An unknown kind in the descriptor is an error, not an invalid handle.
    EXPECT_EQ(SQL_ERROR, Call0(kBadKind, stmt1));
    // Keeps the value, so the freed handle can be passed again after SQLFreeHandle.
    SQLHANDLE gone = stmt2;
    ASSERT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt2));
    EXPECT_EQ(SQL_INVALID_HANDLE, Call0(kNoopStmt, gone));
}

TEST_F(Dispatcher, CallsTheDriverDoesNotServeAnswerIM001)
{
    // DoNotSupported as handler makes any call answer IM001 on the handle's record.
    const CallDesc unserved = {"Unserved", "", 1, HK_STMT, DoNotSupported};
    EXPECT_EQ(SQL_ERROR, Call0(unserved, stmt1));
    EXPECT_EQ("IM001", State(SQL_HANDLE_STMT, stmt1));
}

TEST_F(Dispatcher, ImplicitDescriptorsCannotBeFreedByTheApplication)
{
    StmtRec* s = StmtFromHandle(stmt1);
    // Allocated with the statement as owner, which makes it implicit.
    DescRec* implicit = DescAlloc(s->ownerConn, s);
    uint32_t h = 0;
    // Registering it in the descriptor table gives it a public handle the application could pass.
    ASSERT_EQ(ST_OK, HandleTableAdd(&g_drv.descTable, &h, implicit));
    implicit->handle = h;
    SQLHANDLE hd = HandlePublic(&g_drv.descTable, h);
    // The application's free is refused with HY017 and the descriptor stays usable.
    EXPECT_EQ(SQL_ERROR, SQLFreeHandle(SQL_HANDLE_DESC, hd));
    EXPECT_EQ("HY017", State(SQL_HANDLE_DESC, hd));
    EXPECT_EQ(SQL_SUCCESS, Call0(kNoopDesc, hd)) << "the descriptor is still alive";
    // Freed directly, since the free through the API was refused.
    DescFree(implicit);
}

int g_failoverEvent = 0;
// Records the event number the dispatcher passes to the callback.
void FailoverProc(int event, void*, int) { g_failoverEvent = event; }
SQLRETURN FailWithCompleted(void* rec, const ArgSlot*)
{
    ((RecHead*)rec)->pendingCode = SC_IM500_FAILOVER_DONE;
    return SQL_ERROR;
}
SQLRETURN FailWithAbortedMessage(void* rec, const ArgSlot*)
{
    auto* s = (StmtRec*)rec;
    // The failover marker comes in the last of two agent texts; the call stays an error and the
    // callback gets event 17.
    StmtAddDiag(s, "[JDBC Server]connection reset[SQLSTATE:08S01]", 0);
    StmtAddDiag(s, "[JDBC Server]Failover aborted.[SQLSTATE:IM501]", 0);
    return SQL_ERROR;
}

TEST_F(Dispatcher, FailoverCallbackSeesFailedCalls)
{
    const CallDesc completed = {"Completed", "", 1, HK_DBC, FailWithCompleted};
    const CallDesc aborted = {"Aborted", "", 1, HK_STMT, FailWithAbortedMessage};
    ConnRec* c = ConnFromHandle(dbc);
    c->cn_failoverProc = FailoverProc;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, Call0(completed, dbc));
    // Event number passed for the completed failover.
    EXPECT_EQ(16, g_failoverEvent);
    EXPECT_EQ(SQL_ERROR, Call0(aborted, stmt1));
    EXPECT_EQ(17, g_failoverEvent);
    c->cn_failoverProc = nullptr;
    g_failoverEvent = 0;
    // Without a callback the same IM500 status stays an error.
    EXPECT_EQ(SQL_ERROR, Call0(completed, dbc));
    EXPECT_EQ(0, g_failoverEvent) << "no callback, no change";
}

TEST(DispatcherTerm, TerminationKeepsWhatARunningCallUses)
{
    // DriverTerm acts on the whole process, so it runs in a forked child and the result comes back
    // as the exit status.
    pid_t pid = fork();
    if (pid == 0) {
        Gate gate;
        g_gate = &gate;
        SQLHANDLE env, dbc, stmt;
        SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        FakeOpen(ConnFromHandle(dbc));
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        auto running = std::async(std::launch::async, [stmt] { return Call0(kHoldStmt, stmt); });
        while (gate.entered.load() == 0) std::this_thread::yield();
        DriverTerm();
        // New calls are refused, the running one finishes on intact records.
        int refused = Call0(kNoopStmt, stmt) == SQL_ERROR;
        int stillThere = StmtFromHandle(stmt) != nullptr;
        gate.Open();
        int finished = running.get() == SQL_SUCCESS;
        // _exit keeps the child from running the test framework's exit handlers; only status 0
        // passes.
        _exit(refused && stillThere && finished ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// One format string with its argument slots and the text it must produce.
struct FormatCase {
    const char* what;
    const char* fmt;
    std::vector<ArgSlot> args;
    const char* expect;
};

TEST(TraceFormat, EachConversionTakesItsSlotAtItsOwnWidth)
{
    // Each case fixes one rule: a short sign-extended, a 64-bit value in %lX, a negative in %ld,
    // zero padding, %% as one percent, and 0 for slots past the end.
    const FormatCase cases[] = {
        {"short sign-extended", "ipar=%u scale=%d", {3, (ArgSlot)(SQLSMALLINT)-5}, "ipar=3 scale=-5"},
        {"64-bit pointer in %lX", "p=%lX", {(ArgSlot)0x7f0012345678}, "p=7F0012345678"},
        {"SQLLEN in %ld", "n=%ld", {(ArgSlot)-3}, "n=-3"},
        {"zero-padded", "v=%08lX", {0x1f}, "v=0000001F"},
        {"percent kept", "100%% of %d", {7}, "100% of 7"},
        {"missing slots print 0", "a=%d b=%d", {1}, "a=1 b=0"},
    };
    for (const auto& c : cases) {
        // 251 bytes hold at most 250 characters plus the terminator.
        char buf[251];
        TraceFormatArgs(buf, sizeof buf, c.fmt, c.args.data(), (int)c.args.size());
        EXPECT_STREQ(c.expect, buf) << c.what;
    }
    std::string longFmt(400, 'x');
    char buf[251];
    // A 400-character format is cut to fit the buffer, and the return is the 250 characters
    // written.
    EXPECT_EQ(250, TraceFormatArgs(buf, sizeof buf, longFmt.c_str(), nullptr, 0)) << "cut at 250 characters";
}

}  // namespace
