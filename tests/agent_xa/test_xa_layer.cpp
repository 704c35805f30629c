// The XA layer over a fake lower table: the fake slots record the thread they
// ran on and answer codes chosen by each case, so the tests see where the
// layer runs each call and what it answers when it cannot.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drv_jdbc/agent_records.h"
#include "util/sqlstate.h"
#include "xa/xa_layer.h"
#include "xa/xa_types.h"
#include "xa/xa_worker.h"

// ---- the agent's records, without the agent ---------------------------------

AgentGlobals g_agent;

// The test supplies the agent's two handle lookups over the tables in g_agent. Every lookup
// answers null until SetUpTestSuite marks the tables ready.
AgentConnection* agentConnFromHandle(AgentHandle h)
{
    return g_agent.tablesReady ? (AgentConnection*)HandleTableLookup(&g_agent.connTable, h) : nullptr;
}

AgentStatement* agentStmtFromHandle(AgentHandle h)
{
    return g_agent.tablesReady ? (AgentStatement*)HandleTableLookup(&g_agent.stmtTable, h) : nullptr;
}

namespace {

using namespace std::chrono_literals;
// Every wait in this file, in the fakes, the helpers or the tests, is capped by this bound.
constexpr auto kBound = 5s;   // no call of these tests may take longer

// Threads are compared by kernel thread id, the same id ThreadGone finds under /proc/self/task.
long Tid() { return syscall(SYS_gettid); }

// ---- the fake lower table -------------------------------------------------------

std::array<std::atomic<long>, 66> g_tid;    // the thread each slot last ran on
// Both arrays are indexed by slot number, 0 to 65. Each fake passes its own fixed slot to Ran, and
// SetUp zeroes both arrays.
std::array<std::atomic<int>, 66> g_calls;   // how often each slot ran
// What the fake GetProperty answers for the keep-context property, and the code it returns with
// that answer. SetUp resets both.
std::atomic<int32_t> g_keepAnswer{0};
std::atomic<StatusCode> g_keepRc{ST_OK};
// What the fake GetProperty answers for the terminate-worker property. It defaults to 1, and the
// disconnect cases also try 0.
std::atomic<int32_t> g_terminateAnswer{1};
// The code FakeDisconnect answers. Anything but ST_OK keeps the connection's record in the table.
std::atomic<StatusCode> g_disconnectRc{ST_OK};
// FakePrepare raises the first counter on entry and counts an overlap whenever another prepare was
// already inside. Zero overlaps means no two prepares ran at the same time.
std::atomic<int> g_prepareInFlight{0};
std::atomic<int> g_prepareOverlaps{0};

// A prepare of the text "block" waits here until the case opens the gate.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // entered tells the test that the blocked prepare has reached the gate, and open lets it go
    // on.
    bool entered = false;
    bool open = false;
};
Gate g_gate;

// Stores the running thread's id for the slot and counts the run.
void Ran(int slot)
{
    g_tid[slot].store(Tid());
    g_calls[slot].fetch_add(1);
}

// Writes a 4-byte int for the keep-context and terminate-worker properties and answers NOT_CAPABLE
// for any other. The keep answer can come with an error code through g_keepRc, which the reopen
// cases use.
StatusCode FakeGetProperty(AgentHandle, DRV_PROPCODE code, void* out, int32_t, uint16_t* outLen)
{
    Ran(0);
    *outLen = 4;
    if (code == XA_PROP_KEEP_CONTEXT) {
        *(int32_t*)out = g_keepAnswer.load();
        return g_keepRc.load();
    }
    if (code == XA_PROP_TERMINATE_WORKER) {
        *(int32_t*)out = g_terminateAnswer.load();
        return ST_OK;
    }
    return SC_S1C00_NOT_CAPABLE;
}

// On success the fake removes the connection's handle as the agent would. TearDown then only
// deletes the record and does not free its context.
StatusCode FakeDisconnect(AgentHandle conn)
{
    Ran(6);
    StatusCode rc = g_disconnectRc.load();
    if (rc == ST_OK) HandleTableRemove(&g_agent.connTable, conn);   // the agent drops its record
    return rc;
}

// Writes 0 into out so a test can see the output came back. The test starts it at 1.
StatusCode FakeAllocStmt(AgentHandle, AgentHandle* out)
{
    Ran(7);
    *out = 0;
    return ST_OK;
}

StatusCode FakeFreeStmt(AgentHandle) { Ran(8); return ST_OK; }
StatusCode FakeExecute(AgentHandle) { Ran(13); return ST_OK; }
StatusCode FakeFetch(AgentHandle, uint16_t, ColBufSet*) { Ran(19); return ST_OK; }
StatusCode FakeCloseCursor(AgentHandle) { Ran(20); return ST_OK; }
// 73 is an uncommon code, and the tests check that the layer hands it back unchanged.
StatusCode FakeMoreResults(AgentHandle) { Ran(24); return 73; }
StatusCode FakeExecDirect(AgentHandle, const char*, ColBufSet*, uint16_t, const ParamType*) { Ran(43); return ST_OK; }
// The streamed data-at-execution pair: the agent asks for parameter 2 of row 5.
StatusCode FakeParamData(AgentHandle, int32_t* item, int32_t* row, int32_t*, int32_t*)
{
    Ran(38);
    *item = 2;
    *row = 5;
    // 102 and both outputs have to reach the caller unchanged through the layer.
    return 102;
}
// Only a length of 3 (the "abc" the test sends) answers ST_OK. Any other length answers 21, so a
// length altered on the way through would show.
StatusCode FakePutData(AgentHandle, uint32_t, int32_t, const void*, int32_t length) { Ran(39); return length == 3 ? ST_OK : 21; }
StatusCode FakeExecDirectNamed(AgentHandle, const char*, ColBufSet*, uint16_t, const ParamNamedItem*) { Ran(54); return ST_OK; }

// Answers the number written as the text, so concurrent callers can tell
// their results apart; "block" waits at the gate.
StatusCode FakePrepare(AgentHandle, const char* sql)
{
    // The in-flight count is raised before the gate and lowered after it, so a blocked prepare
    // counts as in flight the whole time it waits.
    if (g_prepareInFlight.fetch_add(1) != 0) g_prepareOverlaps.fetch_add(1);
    Ran(11);
    StatusCode rc = ST_OK;
    if (std::string(sql) == "block") {
        std::unique_lock<std::mutex> lk(g_gate.m);
        g_gate.entered = true;
        g_gate.cv.notify_all();
        // The wait is capped at kBound. The prepare answers ST_OK whether the gate opened or time
        // ran out.
        g_gate.cv.wait_for(lk, kBound, [] { return g_gate.open; });
    } else {
        // The text's number is the answer. Worked: "1042" answers 1042, which lets the concurrency
        // test tell callers apart.
        rc = (StatusCode)std::atoi(sql);
    }
    g_prepareInFlight.fetch_sub(1);
    return rc;
}

// The agent's xa_open refuses a connection that is open already and marks
// the context open on success; its xa_close marks it closed.
int FakeXaOpen(AgentHandle conn, int, const char*, int, long)
{
    Ran(60);
    // The context is used without a null check, so the layer must already have attached one to the
    // record before calling down.
    XaConnCtx* ctx = agentConnFromHandle(conn)->xaCtx;
    if (XaCtxIsOpen(ctx)) return XAER_PROTO;
    XaCtxSetOpen(ctx, 1);
    return XA_OK;
}

int FakeXaClose(AgentHandle conn, const char*, int, long)
{
    Ran(55);
    XaCtxSetOpen(agentConnFromHandle(conn)->xaCtx, 0);
    return XA_OK;
}

// Every XID verb shares this: record the slot and answer XA_OK.
int FakeXaXid(int slot) { Ran(slot); return XA_OK; }
int FakeXaCommit(AgentHandle, XID*, int, long) { return FakeXaXid(56); }
int FakeXaComplete(AgentHandle, int*, int*, int, long) { return FakeXaXid(57); }
int FakeXaEnd(AgentHandle, XID*, int, long) { return FakeXaXid(58); }
int FakeXaForget(AgentHandle, XID*, int, long) { return FakeXaXid(59); }
int FakeXaPrepare(AgentHandle, XID*, int, long) { return FakeXaXid(61); }
// The answer 3 is a count, which the layer must pass back as it is.
int FakeXaRecover(AgentHandle, XID*, long, int, long) { Ran(62); return 3; }   // three branches found
int FakeXaRollback(AgentHandle, XID*, int, long) { return FakeXaXid(63); }
int FakeXaStart(AgentHandle, XID*, int, long) { return FakeXaXid(64); }

// Only these slots are filled, and every other one stays null. The layer must keep those null (see
// SlotsEmptyBelowStayEmpty).
DRV_OPS MakeFakeTable()
{
    DRV_OPS t{};
    t.GetProperty = FakeGetProperty;
    t.Disconnect = FakeDisconnect;
    t.AllocStmt = FakeAllocStmt;
    t.FreeStmt = FakeFreeStmt;
    t.Prepare = FakePrepare;
    t.Execute = FakeExecute;
    t.Fetch = FakeFetch;
    t.CloseCursor = FakeCloseCursor;
    t.MoreResults = FakeMoreResults;
    t.ExecDirect = FakeExecDirect;
    t.ParamData = FakeParamData;
    t.PutData = FakePutData;
    t.ExecDirectNamed = FakeExecDirectNamed;
    t.XaClose = FakeXaClose;
    t.XaCommit = FakeXaCommit;
    t.XaComplete = FakeXaComplete;
    t.XaEnd = FakeXaEnd;
    t.XaForget = FakeXaForget;
    t.XaOpen = FakeXaOpen;
    t.XaPrepare = FakeXaPrepare;
    t.XaRecover = FakeXaRecover;
    t.XaRollback = FakeXaRollback;
    t.XaStart = FakeXaStart;
    return t;
}

const DRV_OPS g_fake = MakeFakeTable();
// g_iface starts out pointing at the fake table. SetUpTestSuite's XaLayerInstall replaces it with
// the layer's table.
AgentInterface g_iface{AGENT_VERSION_JDBC, &g_fake};

// ---- helpers -----------------------------------------------------------------------

// Runs fn on a thread of its own; a call that does not come back within the
// bound is a deadlock, which no later assertion could recover from.
int CallBounded(std::function<int()> fn)
{
    // The promise is shared with the detached thread, so it outlives this frame when the wait runs
    // out. Aborting ends the whole run rather than leaving it hung.
    auto p = std::make_shared<std::promise<int>>();
    std::future<int> f = p->get_future();
    std::thread([p, fn] { p->set_value(fn()); }).detach();
    if (f.wait_for(kBound) != std::future_status::ready) {
        std::fprintf(stderr, "a call through the XA layer did not return: deadlock\n");
        std::abort();
    }
    return f.get();
}

// True once the kernel thread no longer runs (gone, or a zombie being reaped).
bool ThreadGone(long tid)
{
    const auto end = std::chrono::steady_clock::now() + kBound;
    // The state letter follows ") " after the command name. rfind is used because the name itself
    // may contain ')'. Worked: "1234 (name) S ..." gives 'S', so polling goes on every 1ms until
    // kBound runs out and the answer is false.
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (;;) {
        std::ifstream f(path);
        std::string stat;
        // A missing task file or an empty read counts as gone.
        if (!f || !std::getline(f, stat)) return true;
        size_t p = stat.rfind(')');
        char state = p != std::string::npos && p + 2 < stat.size() ? stat[p + 2] : '?';
        if (state == 'Z' || state == 'X') return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
}

// After SetUpTestSuite, this is the layer's table, not the fake.
const DRV_OPS* T() { return g_iface.table; }

class XaLayer : public ::testing::Test {
protected:
    // Runs once for the suite. It readies both handle tables with their locks and installs the
    // layer over the fake.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(HandleTableInit(&g_agent.connTable, AGENT_CONN_TAG), ST_OK);
        ASSERT_EQ(HandleTableInitLock(&g_agent.connTable), ST_OK);
        ASSERT_EQ(HandleTableInit(&g_agent.stmtTable, AGENT_STMT_TAG), ST_OK);
        ASSERT_EQ(HandleTableInitLock(&g_agent.stmtTable), ST_OK);
        g_agent.tablesReady = 1;
        ASSERT_EQ(XaLayerInstall(&g_iface), ST_OK);
    }

    // Every fake global is reset, then each test gets a new connection record, whose context
    // starts null, and one statement on it.
    void SetUp() override
    {
        for (auto& t : g_tid) t.store(0);
        for (auto& c : g_calls) c.store(0);
        g_keepAnswer = 0;
        g_keepRc = ST_OK;
        g_terminateAnswer = 1;
        g_disconnectRc = ST_OK;
        g_prepareOverlaps = 0;
        {
            std::lock_guard<std::mutex> lk(g_gate.m);
            g_gate.entered = false;
            g_gate.open = false;
        }
        conn = NewConn();
        stmt = NewStmt(conn);
    }

    // A connection a successful disconnect already removed is only deleted. Its context is freed
    // only while the record is still in the table.
    void TearDown() override
    {
        for (AgentStatement* s : stmts) {
            HandleTableRemove(&g_agent.stmtTable, s->handle);
            delete s;
        }
        for (AgentConnection* c : conns) {
            if (agentConnFromHandle(c->handle) == c) {
                XaCtxFree(c->xaCtx);
                HandleTableRemove(&g_agent.connTable, c->handle);
            }
            delete c;
        }
    }

    AgentHandle NewConn()
    {
        auto* c = new AgentConnection{};
        conns.push_back(c);
        EXPECT_EQ(HandleTableAdd(&g_agent.connTable, &c->handle, c), ST_OK);
        return c->handle;
    }

    // c need not be in the connection table. UnknownHandlesAreRefused builds an orphan statement
    // this way.
    AgentHandle NewStmt(AgentHandle c)
    {
        auto* s = new AgentStatement{};
        s->conn = c;
        stmts.push_back(s);
        EXPECT_EQ(HandleTableAdd(&g_agent.stmtTable, &s->handle, s), ST_OK);
        return s->handle;
    }

    XaConnCtx* Ctx(AgentHandle c) { return agentConnFromHandle(c)->xaCtx; }

    // xa_open through the layer; answers the thread the agent's open ran on.
    long OpenOnWorker(AgentHandle c)
    {
        // The agent's open sets g_tid[60], so the answer is the worker's id, or the caller's when
        // no worker was made.
        EXPECT_EQ(T()->XaOpen(c, 1, "", 0, 0), XA_OK);
        return g_tid[60].load();
    }

    AgentHandle conn = 0;
    AgentHandle stmt = 0;
    std::vector<AgentConnection*> conns;
    std::vector<AgentStatement*> stmts;
};

// ---- installation ---------------------------------------------------------------------

TEST_F(XaLayer, InstallRefusesARecordWithoutVersion)
{
    // A record with version 0 is refused, and its table is left pointing at the fake.
    AgentInterface rec{0, &g_fake};
    EXPECT_EQ(XaLayerInstall(&rec), SC_S1C00_NOT_CAPABLE);
    EXPECT_EQ(rec.table, &g_fake);
}

TEST_F(XaLayer, InstallingAgainGivesTheSameTableAndNoSelfWrapping)
{
    // A record already holding the layer's table is recognised and not wrapped again. The proof is
    // that one Prepare reaches the fake exactly once.
    AgentInterface rec{AGENT_VERSION_JDBC, &g_fake};
    ASSERT_EQ(XaLayerInstall(&rec), ST_OK);
    EXPECT_EQ(rec.table, g_iface.table);
    ASSERT_EQ(XaLayerInstall(&rec), ST_OK);   // the record holds the layer's table already
    EXPECT_EQ(rec.table, g_iface.table);
    EXPECT_EQ(rec.table->Prepare(stmt, "0"), ST_OK);
    EXPECT_EQ(g_calls[11].load(), 1);
}

TEST_F(XaLayer, SlotsEmptyBelowStayEmpty)
{
    // SetCursorName and GetLongData are null in the fake and stay null. ParamData and Prepare are
    // wrapped, and GetProperty is passed through as the same pointer.
    EXPECT_EQ(T()->SetCursorName, nullptr);
    EXPECT_EQ(T()->GetLongData, nullptr);
    EXPECT_NE(T()->ParamData, g_fake.ParamData);   // hooked where the slot is filled below
    EXPECT_NE(T()->Prepare, g_fake.Prepare);
    EXPECT_EQ(T()->GetProperty, g_fake.GetProperty);   // not a hooked slot
}

// ---- where calls run ---------------------------------------------------------------------

TEST_F(XaLayer, StatementOnNeverXaConnectionRunsOnCallerThread)
{
    // With no context, the statement slot runs on the caller's thread and no context is created.
    EXPECT_EQ(T()->Prepare(stmt, "0"), ST_OK);
    EXPECT_EQ(g_tid[11].load(), Tid());
    EXPECT_EQ(Ctx(conn), nullptr);
}

// After xa_open, every statement slot, and the out-arguments they write, crosses to the worker and
// back.
TEST_F(XaLayer, StatementWorkAfterXaOpenRunsOnWorker)
{
    const long worker = OpenOnWorker(conn);
    ASSERT_NE(worker, Tid());
    ASSERT_TRUE(XaCtxIsOpen(Ctx(conn)));

    // Starts at 1 so the fake's 0 shows it was written back from the worker.
    AgentHandle newStmt = 1;
    int32_t item = -1, row = -1;
    struct Case {
        const char* name;
        int slot;
        std::function<StatusCode()> call;
        StatusCode expected;
    };
    const Case cases[] = {
        {"AllocStmt", 7, [&] { return T()->AllocStmt(conn, &newStmt); }, ST_OK},
        {"Prepare", 11, [&] { return T()->Prepare(stmt, "0"); }, ST_OK},
        {"Execute", 13, [&] { return T()->Execute(stmt); }, ST_OK},
        {"Fetch", 19, [&] { return T()->Fetch(stmt, 1, nullptr); }, ST_OK},
        {"CloseCursor", 20, [&] { return T()->CloseCursor(stmt); }, ST_OK},
        {"MoreResultsKeepsItsSteeringCode", 24, [&] { return T()->MoreResults(stmt); }, 73},
        {"ExecDirect", 43, [&] { return T()->ExecDirect(stmt, "x", nullptr, 0, nullptr); }, ST_OK},
        {"ParamDataWithItsOutputs", 38, [&] { return T()->ParamData(stmt, &item, &row, nullptr, nullptr); }, 102},
        {"PutData", 39, [&] { return T()->PutData(stmt, 1, 0, "abc", 3); }, ST_OK},
        {"ExecDirectNamed", 54, [&] { return T()->ExecDirectNamed(stmt, nullptr, nullptr, 0, nullptr); }, ST_OK},
        {"FreeStmt", 8, [&] { return T()->FreeStmt(stmt); }, ST_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(g_tid[c.slot].load(), worker);
    }
    EXPECT_EQ(newStmt, 0u);   // the out argument came back from the worker
    EXPECT_EQ(item, 2);
    EXPECT_EQ(row, 5);
}

TEST_F(XaLayer, AfterXaCloseStatementsRunOnCallerButXaCallsStayOnWorker)
{
    // xa_close runs on the worker and ends statement hand-over. XaRecover still goes to the
    // worker, which lives on after close.
    const long worker = OpenOnWorker(conn);
    ASSERT_EQ(T()->XaClose(conn, "", 0, 0), XA_OK);
    EXPECT_EQ(g_tid[55].load(), worker);
    EXPECT_FALSE(XaCtxIsOpen(Ctx(conn)));

    EXPECT_EQ(T()->Prepare(stmt, "0"), ST_OK);
    EXPECT_EQ(g_tid[11].load(), Tid());
    XID xids[2]{};
    EXPECT_EQ(T()->XaRecover(conn, xids, 2, 0, 0), 3);
    EXPECT_EQ(g_tid[62].load(), worker);
}

TEST_F(XaLayer, XaCallsOnWorkerAnswerTheAgentsCodes)
{
    // Each XID verb runs on the worker after xa_open, and the agent's XA_OK comes back through the
    // layer.
    const long worker = OpenOnWorker(conn);
    XID xid{};
    int h = 0, r = 0;
    struct Case {
        const char* name;
        int slot;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"Start", 64, [&] { return T()->XaStart(conn, &xid, 0, 0); }},
        {"End", 58, [&] { return T()->XaEnd(conn, &xid, 0, 0); }},
        {"Prepare", 61, [&] { return T()->XaPrepare(conn, &xid, 0, 0); }},
        {"Commit", 56, [&] { return T()->XaCommit(conn, &xid, 0, 0); }},
        {"Rollback", 63, [&] { return T()->XaRollback(conn, &xid, 0, 0); }},
        {"Forget", 59, [&] { return T()->XaForget(conn, &xid, 0, 0); }},
        {"Complete", 57, [&] { return T()->XaComplete(conn, &h, &r, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), XA_OK);
        EXPECT_EQ(g_tid[c.slot].load(), worker);
    }
}

TEST_F(XaLayer, XaOpenWithoutWorkerRunsEverythingOnCaller)
{
    // With 0 instead of 1 as its second argument, xa_open makes a context without a worker, and
    // every later call runs on the caller.
    ASSERT_EQ(T()->XaOpen(conn, 0, "", 0, 0), XA_OK);
    EXPECT_EQ(g_tid[60].load(), Tid());
    EXPECT_EQ(Ctx(conn)->worker, nullptr);
    EXPECT_EQ(T()->Prepare(stmt, "0"), ST_OK);
    EXPECT_EQ(g_tid[11].load(), Tid());
    XID xid{};
    EXPECT_EQ(T()->XaStart(conn, &xid, 0, 0), XA_OK);
    EXPECT_EQ(g_tid[64].load(), Tid());
}

// ---- refusals ------------------------------------------------------------------------------

TEST_F(XaLayer, UnknownHandlesAreRefused)
{
    // Handles are built from a type tag in the high 16 bits and 999 in the low ones. The orphan
    // statement points at connection 998, which is not registered.
    const AgentHandle unknownConn = (AGENT_CONN_TAG << 16) | 999;
    const AgentHandle unknownStmt = (AGENT_STMT_TAG << 16) | 999;
    const AgentHandle orphanStmt = NewStmt((AGENT_CONN_TAG << 16) | 998);   // its connection is gone
    AgentHandle out = 0;
    XID xid{};
    struct Case {
        const char* name;
        std::function<int()> call;
        int expected;
    };
    const Case cases[] = {
        {"PrepareUnknownStatement", [&] { return T()->Prepare(unknownStmt, "0"); }, SC_S1009_INVALID_ARG},
        {"ExecuteUnknownStatement", [&] { return T()->Execute(unknownStmt); }, SC_S1009_INVALID_ARG},
        {"ConnectionHandleAsStatement", [&] { return T()->FreeStmt(conn); }, SC_S1009_INVALID_ARG},
        {"StatementOfVanishedConnection", [&] { return T()->Prepare(orphanStmt, "0"); }, SC_S1009_INVALID_ARG},
        {"AllocStmtUnknownConnection", [&] { return T()->AllocStmt(unknownConn, &out); }, SC_S1009_INVALID_ARG},
        {"DisconnectUnknownConnection", [&] { return T()->Disconnect(unknownConn); }, SC_S1009_INVALID_ARG},
        {"XaOpenUnknownConnection", [&] { return T()->XaOpen(unknownConn, 1, "", 0, 0); }, XAER_INVAL},
        {"XaCommitUnknownConnection", [&] { return T()->XaCommit(unknownConn, &xid, 0, 0); }, XAER_INVAL},
        {"XaRecoverStatementHandle", [&] { return T()->XaRecover(stmt, &xid, 1, 0, 0); }, XAER_INVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
    }
    // Not even the property slot may run: each refusal is decided by the layer's own handle
    // lookups.
    int total = 0;
    for (auto& n : g_calls) total += n.load();
    EXPECT_EQ(total, 0);   // nothing reached the layer below
}

TEST_F(XaLayer, XaCallWithoutContextIsInvalid)
{
    // The connection was never opened for XA, so it has no context. XaStart and XaClose answer
    // XAER_INVAL and neither reaches the agent.
    XID xid{};
    EXPECT_EQ(T()->XaStart(conn, &xid, 0, 0), XAER_INVAL);
    EXPECT_EQ(T()->XaClose(conn, "", 0, 0), XAER_INVAL);
    EXPECT_EQ(g_calls[64].load() + g_calls[55].load(), 0);
}

// ---- ended workers -----------------------------------------------------------------------------

TEST_F(XaLayer, EndedWorkerAnswersThreadPoolAndRmErrWithoutRunning)
{
    // Stopping the worker answers 1 and its thread ends. After that, a statement call answers
    // THREAD_POOL and an XA call answers XAER_RMERR, and neither slot runs. CallBounded turns a
    // hang here into an abort.
    const long worker = OpenOnWorker(conn);
    ASSERT_EQ(XaWorkerStop(Ctx(conn)->worker), 1);
    EXPECT_TRUE(ThreadGone(worker));

    XID xid{};
    EXPECT_EQ(CallBounded([&] { return T()->Prepare(stmt, "0"); }), SC_IM933_THREAD_POOL);
    EXPECT_EQ(CallBounded([&] { return T()->XaRecover(conn, &xid, 1, 0, 0); }), XAER_RMERR);
    EXPECT_EQ(g_calls[11].load(), 0);
    EXPECT_EQ(g_calls[62].load(), 0);
}

TEST_F(XaLayer, WorkerEndingDuringHandOverReleasesTheWaitingCaller)
{
    g_keepAnswer = 1;
    OpenOnWorker(conn);
    XaWorker* w = Ctx(conn)->worker;
    const AgentHandle stmt2 = NewStmt(conn);

    // A holds the worker inside its task; B waits behind it.
    std::future<int> a = std::async(std::launch::async, [&] { return (int)T()->Prepare(stmt, "block"); });
    {
        std::unique_lock<std::mutex> lk(g_gate.m);
        ASSERT_TRUE(g_gate.cv.wait_for(lk, kBound, [] { return g_gate.entered; }));
    }
    std::future<int> b = std::async(std::launch::async, [&] { return (int)T()->Prepare(stmt2, "7"); });
    std::future<int> stop = std::async(std::launch::async, [&] { return XaWorkerStop(w); });
    const auto end = std::chrono::steady_clock::now() + kBound;
    // The gate opens only after the stop request is seen. If it opened earlier, A could finish and
    // B could run before the worker was told to stop.
    while (!OsThreadStopRequested(&w->thread) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(OsThreadStopRequested(&w->thread));
    {
        std::lock_guard<std::mutex> lk(g_gate.m);
        g_gate.open = true;
    }
    g_gate.cv.notify_all();

    ASSERT_EQ(a.wait_for(kBound), std::future_status::ready);
    // A finishes its prepare. B, which was waiting for the ending worker, must be released with
    // THREAD_POOL and not left blocked.
    ASSERT_EQ(b.wait_for(kBound), std::future_status::ready) << "the waiting caller deadlocked";
    ASSERT_EQ(stop.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(a.get(), ST_OK);
    EXPECT_EQ(b.get(), SC_IM933_THREAD_POOL);
    EXPECT_EQ(stop.get(), 1);
    EXPECT_EQ(g_calls[11].load(), 1);   // B's prepare never ran
}

// ---- a second xa_open -------------------------------------------------------------------------------

struct KeepCase {
    const char* name;
    int32_t keepAnswer;
    StatusCode keepRc;
    bool newWorker;
};

class XaLayerReopen : public XaLayer, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(XaLayerReopen, SecondXaOpenAfterCloseReplacesOrKeepsTheWorker)
{
    // The first open asks both properties. A second open after close asks neither. A keep answer
    // of 0, or any answer that comes with an error, makes the second open stop and replace the
    // worker. An answer of 1 keeps the worker and the context.
    g_keepAnswer = GetParam().keepAnswer;
    g_keepRc = GetParam().keepRc;
    const long first = OpenOnWorker(conn);
    XaConnCtx* firstCtx = Ctx(conn);
    EXPECT_EQ(g_calls[0].load(), 2);   // keep and terminate asked at the first open
    ASSERT_EQ(T()->XaClose(conn, "", 0, 0), XA_OK);

    const long second = OpenOnWorker(conn);
    EXPECT_EQ(g_calls[0].load(), 2);   // carried over, not asked again
    EXPECT_NE(second, Tid());
    if (GetParam().newWorker) {
        EXPECT_NE(second, first);
        EXPECT_TRUE(ThreadGone(first));   // stopped and joined before the agent's open ran
        EXPECT_EQ(Ctx(conn)->keep, 0);
    } else {
        EXPECT_EQ(second, first);
        EXPECT_EQ(Ctx(conn), firstCtx);
    }
    // The terminate answer from the first open carries over to the worker the second open uses.
    EXPECT_EQ(Ctx(conn)->worker->terminate, 1);
    EXPECT_EQ(T()->Prepare(stmt, "0"), ST_OK);
    EXPECT_EQ(g_tid[11].load(), second);
}

// The third case answers 1 but with NOT_CAPABLE, and the layer treats it like 0.
const KeepCase kKeepCases[] = {
    {"KeepAnsweredZeroStartsNewWorker", 0, ST_OK, true},
    {"KeepAnsweredOneKeepsWorker", 1, ST_OK, false},
    {"KeepAnsweredWithErrorCountsAsZero", 1, SC_S1C00_NOT_CAPABLE, true},
};
INSTANTIATE_TEST_SUITE_P(Keep, XaLayerReopen, ::testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XaLayer, SecondXaOpenOnOpenConnectionReachesAgentAndKeepsContext)
{
    g_keepAnswer = 0;
    const long worker = OpenOnWorker(conn);
    XaConnCtx* ctx = Ctx(conn);
    EXPECT_EQ(T()->XaOpen(conn, 1, "", 0, 0), XAER_PROTO);   // the agent's refusal
    EXPECT_EQ(g_calls[60].load(), 2);
    EXPECT_EQ(g_tid[60].load(), worker);
    EXPECT_EQ(Ctx(conn), ctx);
    EXPECT_TRUE(XaCtxIsOpen(ctx));
    EXPECT_EQ(T()->Prepare(stmt, "0"), ST_OK);
    EXPECT_EQ(g_tid[11].load(), worker);
}

// ---- concurrency -------------------------------------------------------------------------------------

TEST_F(XaLayer, TwoThreadsOnOneXaOpenConnectionEachGetTheirOwnResult)
{
    // Two threads each send 300 prepares with their own codes, 1000 to 1299 and 5000 to 5299. A
    // result handed to the wrong caller shows as a mismatch, and every prepare has to run on the
    // worker, one at a time.
    const long worker = OpenOnWorker(conn);
    const AgentHandle stmt2 = NewStmt(conn);
    constexpr int kCalls = 300;
    std::atomic<int> wrong{0};
    std::atomic<int> offWorker{0};
    auto run = [&](AgentHandle s, int base) {
        for (int i = 0; i < kCalls; ++i) {
            const int code = base + i;
            if (T()->Prepare(s, std::to_string(code).c_str()) != code) wrong.fetch_add(1);
            // g_tid[11] is read right after the caller's own prepare. Since every prepare runs on
            // the worker, any other value counts as off-worker.
            if (g_tid[11].load() != worker) offWorker.fetch_add(1);
        }
    };
    std::thread t1(run, stmt, 1000);
    std::thread t2(run, stmt2, 5000);
    t1.join();
    t2.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(offWorker.load(), 0);
    EXPECT_EQ(g_prepareOverlaps.load(), 0);   // one after the other on the worker
    EXPECT_EQ(g_calls[11].load(), 2 * kCalls);
}

// ---- disconnect ------------------------------------------------------------------------------------------

class XaLayerDisconnect : public XaLayer, public ::testing::WithParamInterface<int32_t> {};

std::atomic<long> g_exitHookTid{0};

TEST_P(XaLayerDisconnect, DisconnectStopsAndJoinsTheWorker)
{
    // The exit hook (the agent's detach from the VM) runs on the worker itself.
    g_exitHookTid = 0;
    // The hook is global and runs on the worker as it ends. It is reset at the end so later tests
    // do not see it.
    g_xaWorkerExitHook = [] { g_exitHookTid = Tid(); };
    // With the terminate answer 0 or 1, Disconnect still stops and joins the worker, and it runs
    // the agent's disconnect on the caller.
    g_terminateAnswer = GetParam();
    const long worker = OpenOnWorker(conn);
    EXPECT_EQ(Ctx(conn)->worker->terminate, GetParam());
    EXPECT_EQ(CallBounded([&] { return T()->Disconnect(conn); }), ST_OK);
    EXPECT_EQ(g_tid[6].load() == worker, false);   // the disconnect itself ran on the caller
    EXPECT_TRUE(ThreadGone(worker));
    EXPECT_EQ(g_exitHookTid.load(), worker);
    g_xaWorkerExitHook = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Terminate, XaLayerDisconnect, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "TerminateAnswered" : "TerminateNotAnswered"; });

TEST_F(XaLayer, FailedDisconnectKeepsContextAndWorker)
{
    const long worker = OpenOnWorker(conn);
    XaConnCtx* ctx = Ctx(conn);
    // The agent refuses the disconnect. It ran on the caller, its error comes back, and the
    // record, context and worker stay, so statements still go to the worker.
    g_disconnectRc = ST_GENERAL_ERROR;
    EXPECT_EQ(T()->Disconnect(conn), ST_GENERAL_ERROR);
    EXPECT_EQ(g_tid[6].load(), Tid());
    EXPECT_EQ(Ctx(conn), ctx);
    EXPECT_EQ(T()->Prepare(stmt, "0"), ST_OK);
    EXPECT_EQ(g_tid[11].load(), worker);
}

TEST_F(XaLayer, DisconnectOfNeverXaConnectionPassesThrough)
{
    // A connection without a context disconnects on the caller, with no worker involved.
    EXPECT_EQ(T()->Disconnect(conn), ST_OK);
    EXPECT_EQ(g_tid[6].load(), Tid());
}

// ---- the context ----------------------------------------------------------------------------------------------

TEST(XaCtx, SetOpenOnNullContextIsInvalidAndIsOpenAnswersZero)
{
    // A null context is refused or read as closed, and submitting to it answers 0.
    EXPECT_EQ(XaCtxSetOpen(nullptr, 1), SC_S1009_INVALID_ARG);
    EXPECT_EQ(XaCtxIsOpen(nullptr), 0);
    EXPECT_EQ(XaCtxSubmit(nullptr, nullptr, nullptr), 0);
}

TEST(XaCtx, NewContextStartsClosedKeepingWithAWorkerOnlyWhenAsked)
{
    // XaCtxNew(1) starts a running worker and sets keep to 1. XaCtxNew(0) has no worker. Both
    // start closed. SetOpen with 7 reads back as 1 from IsOpen.
    XaConnCtx* with = XaCtxNew(1);
    XaConnCtx* without = XaCtxNew(0);
    EXPECT_EQ(with->xaOpen, 0);
    EXPECT_EQ(with->keep, 1);
    ASSERT_NE(with->worker, nullptr);
    EXPECT_TRUE(OsThreadIsActive(&with->worker->thread));
    EXPECT_EQ(without->worker, nullptr);
    EXPECT_EQ(XaCtxSetOpen(without, 7), ST_OK);
    EXPECT_EQ(XaCtxIsOpen(without), 1);
    // The id is saved before XaCtxFree, which has to end the worker's thread as well.
    const long tid = with->worker->thread.id;
    XaCtxFree(with);
    XaCtxFree(without);
    EXPECT_TRUE(ThreadGone(tid));
}

}  // namespace
