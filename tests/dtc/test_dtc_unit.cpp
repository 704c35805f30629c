// The coordinator support's resource manager over a stand-in operation table
// and the in-process coordinator: no VM, no driver manager, so it runs under
// the sanitizers. The table answers each XA verb as the test asks and records
// the calls; the trace lines are kept in memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/trace.h"
#include "platform/pf_dtc.h"
#include "util/connstr.h"
#include "xa/dtc_internal.h"
#include "xa/dtc_trace.h"
#include "xa/xa_dtc.h"
#include "xa/xa_switch.h"

// ---------------------------------------------------------------------------
// The trace writer the support writes through: lines kept in memory.

namespace {
std::mutex s_traceLock;
std::vector<std::string> s_trace;
FILE* s_stream = nullptr;
bool s_traceWanted = true;
}  // namespace

int TraceLevel = 0;
void TraceOpen(int)
{
    if (s_traceWanted && !s_stream) s_stream = tmpfile();
}
void TraceClose(int)
{
    if (s_stream) fclose(s_stream);
    s_stream = nullptr;
}
FILE* TraceStream(int) { return s_stream; }
int XaTrace(int withThreadId, const char* fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lk(s_traceLock);
    s_trace.push_back((withThreadId ? "[" + std::to_string(gettid()) + "] " : std::string()) + buf);
    return 1;
}

// The XA layer's clean-up entry, which the support calls when it stops.
void XaNoop() {}

// The XA layer's record of a failed statement in a connection's branch: the
// test names the one connection whose statement failed.
namespace {
std::atomic<AgentHandle> s_failedConn{0};
}
int XaConnWorkFailed(AgentHandle conn) { return conn != 0 && conn == s_failedConn.load(); }

namespace {

// ---------------------------------------------------------------------------
// The operation table below the resource manager.

std::mutex s_callLock;
std::vector<std::string> s_calls;
std::map<std::string, int> s_answers;  // verb -> XA code (XA_OK when absent)

int Answer(const char* verb, long flags)
{
    std::lock_guard<std::mutex> lk(s_callLock);
    s_calls.push_back(std::string(verb) + (flags ? "/" + std::to_string(flags) : ""));
    auto it = s_answers.find(verb);
    return it == s_answers.end() ? XA_OK : it->second;
}
int FakeOpen(AgentHandle, int, const char*, int, long f) { return Answer("open", f); }
int FakeClose(AgentHandle, const char*, int, long f) { return Answer("close", f); }
int FakeStart(AgentHandle, XID*, int, long f) { return Answer("start", f); }
int FakeEnd(AgentHandle, XID*, int, long f) { return Answer("end", f); }
int FakePrepare(AgentHandle, XID*, int, long f) { return Answer("prepare", f); }
int FakeCommit(AgentHandle, XID*, int, long f) { return Answer("commit", f); }
int FakeRollback(AgentHandle, XID*, int, long f) { return Answer("rollback", f); }

DRV_OPS MakeOps()
{
    DRV_OPS t{};
    t.XaOpen = FakeOpen;
    t.XaClose = FakeClose;
    t.XaStart = FakeStart;
    t.XaEnd = FakeEnd;
    t.XaPrepare = FakePrepare;
    t.XaCommit = FakeCommit;
    t.XaRollback = FakeRollback;
    return t;
}
const DRV_OPS s_ops = MakeOps();

std::string Calls()
{
    std::lock_guard<std::mutex> lk(s_callLock);
    std::string s;
    for (const auto& c : s_calls) s += (s.empty() ? "" : " ") + c;
    return s;
}

// The calls in sorted order (requests of several resources run side by side).
std::string SortedCalls()
{
    std::lock_guard<std::mutex> lk(s_callLock);
    std::vector<std::string> v = s_calls;
    std::sort(v.begin(), v.end());
    std::string s;
    for (const auto& c : v) s += (s.empty() ? "" : " ") + c;
    return s;
}

bool TraceHas(const std::string& text)
{
    std::lock_guard<std::mutex> lk(s_traceLock);
    for (const auto& l : s_trace)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

std::string LibDir() { return KVT_DTC_LIB_DIR; }

// Private unixODBC configuration: a data source whose driver is named in
// odbcinst.ini, one with a path, one without XaInfo, one without a driver.
void WriteConfig()
{
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/kvt-dtcunit-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::ofstream(dir + "/odbcinst.ini") << "[Coordinated Driver]\nDriver=" << LibDir() << "/libdtc_fake_switch.so\n";
    std::ofstream(dir + "/odbc.ini") << "[named]\nDriver=Coordinated Driver\nXaInfo=rm-named\n\n"
                                     << "[bypath]\nDriver=" << LibDir() << "/libDtc_Fake_Path.so\nXaInfo=rm-path\n\n"
                                     << "[noinfo]\nDriver=Coordinated Driver\n\n"
                                     << "[nodriver]\nXaInfo=rm-x\n\n"
                                     << "[{odd;name}]\nDriver=Coordinated Driver\nXaInfo=rm-odd\n\n";
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
}

ITransactionDispenser* Dispenser()
{
    ITransactionDispenser* d = nullptr;
    EXPECT_EQ(S_OK, DtcGetTransactionManager(nullptr, nullptr, IID_ITransactionDispenser, 0, 0, nullptr, (void**)&d));
    return d;
}

class DtcUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteConfig();
        ASSERT_EQ(1, DtcStartup());
        {
            std::lock_guard<std::mutex> lk(s_callLock);
            s_calls.clear();
            s_answers.clear();
        }
        iface = AgentInterface{2, &s_ops};
        CsInit(&lockA);
        disp = Dispenser();
        liveBefore = pfDtcLiveObjects();
    }
    void TearDown() override
    {
        pfDtcSetPhaseObserver(nullptr, nullptr);
        s_failedConn = 0;
        if (HasFailure()) {
            std::lock_guard<std::mutex> lk(s_traceLock);
            for (const auto& l : s_trace) printf("trace: %s\n", l.c_str());
        }
        disp->Release();
        CsDelete(&lockA);
        EXPECT_EQ(0, DtcObjCount()) << "a resource manager was left alive";
        EXPECT_EQ(liveBefore - 1, pfDtcLiveObjects()) << "a coordinator object was left alive";
    }
    ITransaction* Begin()
    {
        ITransaction* t = nullptr;
        EXPECT_EQ(S_OK, disp->BeginTransaction(nullptr, 0, 0, nullptr, &t));
        return t;
    }
    // A resource manager enlisted in t (asserting each step).
    COdbcResourceDispenser* Enlist(ITransaction* t, BinLock* b = nullptr, AgentHandle conn = 0xBBBB0001)
    {
        COdbcResourceDispenser* d = DtcEnlistCreate(t, 1, conn, &iface, &lockA, b ? b : &lockB,
                                                    DtcOpenString("named", "u", "p").c_str());
        EXPECT_NE(nullptr, d);
        EXPECT_EQ(0, DtcRMConnect(d));
        EXPECT_EQ(0, DtcRMEnlist(d));
        return d;
    }
public:
    bool LockBFree()
    {
        if (!BinLockTryAcquire(&lockB)) return false;
        BinLockRelease(&lockB);
        return true;
    }
protected:
    AgentInterface iface{};
    CsSection lockA{};
    BinLock lockB, lockB2;  // the call locks of two connections
    ITransactionDispenser* disp = nullptr;
    int liveBefore = 0;
};

TEST_F(DtcUnit, CommitRunsBothPhasesAndHoldsLockBFromPrepareToCommit)
{
    ITransaction* t = Begin();
    COdbcResourceDispenser* a = Enlist(t);
    COdbcResourceDispenser* b = Enlist(t, &lockB2);
    struct Seen {
        DtcUnit* self;
        bool lockHeldAtPrepared = false;
    } seen{this};
    pfDtcSetPhaseObserver(
        [](ITransaction*, int phase, void* arg) {
            auto* s = (Seen*)arg;
            if (phase == DTC_PHASE_PREPARED) s->lockHeldAtPrepared = !s->self->LockBFree();
        },
        &seen);
    EXPECT_EQ(S_OK, t->Commit(FALSE, 0, 0));
    EXPECT_TRUE(seen.lockHeldAtPrepared);
    EXPECT_TRUE(LockBFree());
    EXPECT_EQ("commit commit end/67108864 end/67108864 open open prepare prepare start start", SortedCalls());
    t->Release();
    // The coordinator let its references go: the connections' are the last.
    EXPECT_EQ(0, DtcReleaseIfLast(a));
    EXPECT_EQ(0, DtcReleaseIfLast(b));
    EXPECT_EQ("close close commit commit end/67108864 end/67108864 open open prepare prepare start start",
              SortedCalls());
}

TEST_F(DtcUnit, PrepareWaitingForLockBLeavesTheResourceManagerReachable)
{
    // An application call holds the connection's call lock while the
    // coordinator prepares: the prepare waits for the lock without holding the
    // resource manager's own, so a request that needs it still gets through.
    ITransaction* t = Begin();
    COdbcResourceDispenser* a = Enlist(t);
    ITransactionResourceAsync* res = nullptr;
    ASSERT_EQ(S_OK, DtcUnknown(a)->QueryInterface(IID_ITransactionResourceAsync, (void**)&res));
    BinLockAcquire(&lockB);
    std::thread committer([t] { EXPECT_EQ(S_OK, t->Commit(FALSE, 0, 0)); });
    for (int i = 0; i < 2000 && Calls().find("prepare") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::atomic<bool> answered{false};
    std::thread other([&] {
        res->TMDown();
        answered = true;
    });
    for (int i = 0; i < 2000 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(answered) << "a request waited for the resource manager held by a prepare waiting for lock B";
    BinLockRelease(&lockB);
    other.join();
    committer.join();
    EXPECT_TRUE(LockBFree());
    res->Release();
    t->Release();
    EXPECT_EQ(0, DtcRelease(a));
}

TEST_F(DtcUnit, ReadOnlyVoteFinishesWithoutLockBOrSecondPhase)
{
    s_answers["prepare"] = XA_RDONLY;
    ITransaction* t = Begin();
    COdbcResourceDispenser* a = Enlist(t);
    bool lockFreeAtPrepared = false;
    struct Arg {
        DtcUnit* self;
        bool* free;
    } arg{this, &lockFreeAtPrepared};
    pfDtcSetPhaseObserver(
        [](ITransaction*, int phase, void* p) {
            auto* x = (Arg*)p;
            if (phase == DTC_PHASE_PREPARED) *x->free = x->self->LockBFree();
        },
        &arg);
    EXPECT_EQ(S_OK, t->Commit(FALSE, 0, 0));
    EXPECT_TRUE(lockFreeAtPrepared);
    EXPECT_EQ("open start end/67108864 prepare", Calls());
    EXPECT_TRUE(TraceHas("Call success    : Returned HRESULT: 0x0004d002(XACT_S_READONLY)"));
    t->Release();
    EXPECT_EQ(0, DtcRelease(a));
}

TEST_F(DtcUnit, PrepareFailureOnOneAbortsAllAndLetsLockBGo)
{
    ITransaction* t = Begin();
    COdbcResourceDispenser* a = Enlist(t);
    COdbcResourceDispenser* b = Enlist(t, &lockB2);
    s_answers["prepare"] = XAER_RMERR;
    EXPECT_EQ(XACT_E_ABORTED, t->Commit(FALSE, 0, 0));
    // Both are rolled back; no lock is left taken.
    EXPECT_NE(std::string::npos, Calls().find("rollback rollback"));
    EXPECT_TRUE(LockBFree());
    t->Release();
    EXPECT_EQ(0, DtcRelease(a));
    EXPECT_EQ(0, DtcRelease(b));
}

TEST_F(DtcUnit, CommitAndAbortAnswersFollowTheXaCodes)
{
    struct Case {
        const char* name;
        const char* verb;
        int code;
        HRESULT expected;
    };
    const Case cases[] = {
        {"heuristic hazard at commit", "commit", XA_HEURHAZ, E_FAIL},
        {"retry at commit keeps the lock", "commit", XA_RETRY, E_FAIL},
        {"failure at commit", "commit", XAER_RMFAIL, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_answers.clear();
        ITransaction* t = Begin();
        COdbcResourceDispenser* a = Enlist(t);
        s_answers[c.verb] = c.code;
        // The vote was yes, but the commit did not happen: never S_OK.
        EXPECT_EQ(XACT_E_INDOUBT, t->Commit(FALSE, 0, 0));
        EXPECT_TRUE(TraceHas("Call failure >>>: Returned HRESULT: 0x80004005(E_FAIL)"));
        EXPECT_TRUE(TraceHas("branch 4B56544E:")) << "the branch left in doubt is named";
        EXPECT_TRUE(TraceHas("left in doubt: xa_commit answered " + std::to_string(c.code)));
        // After a retry answer the branch stays prepared with lock B held until
        // the resource manager goes.
        EXPECT_EQ(c.code != XA_RETRY, LockBFree());
        t->Release();
        EXPECT_EQ(0, DtcRelease(a));
        EXPECT_TRUE(LockBFree());
    }
}

// Two resources, the second's commit fails: the first committed, the second
// is in doubt, and the application hears so.
TEST_F(DtcUnit, OneFailedCommitOfTwoLeavesTheTransactionInDoubt)
{
    ITransaction* t = Begin();
    COdbcResourceDispenser* a = Enlist(t);
    COdbcResourceDispenser* b = Enlist(t, &lockB2, 0xBBBB0002);
    struct Fail {
        static int Commit(AgentHandle conn, XID*, int, long f)
        {
            return conn == 0xBBBB0002 ? (Answer("commit-lost", f), XAER_RMFAIL) : Answer("commit", f);
        }
    };
    DRV_OPS ops = s_ops;
    ops.XaCommit = Fail::Commit;
    iface.table = &ops;
    EXPECT_EQ(XACT_E_INDOUBT, t->Commit(FALSE, 0, 0));
    EXPECT_EQ("commit commit-lost end/67108864 end/67108864 open open prepare prepare start start", SortedCalls());
    EXPECT_TRUE(TraceHas("left in doubt: xa_commit answered -7"));
    iface.table = &s_ops;
    t->Release();
    EXPECT_EQ(0, DtcRelease(a));
    EXPECT_EQ(0, DtcRelease(b));
}

// A statement failed in one resource's branch (a data source such as
// PostgreSQL has rolled it back already, and its prepare would "succeed" on
// nothing): that resource votes no, without a prepare, and every resource is
// rolled back. A rollback that finds no branch counts as rolled back; one that
// fails on a prepared branch leaves the transaction in doubt.
TEST_F(DtcUnit, ABranchWithAFailedStatementVotesNo)
{
    const struct {
        const char* name;
        int rollback;
        HRESULT expected;
    } cases[] = {
        {"rollbacks succeed", XA_OK, XACT_E_ABORTED},
        {"the failed branch is unknown to its resource", XAER_NOTA, XACT_E_ABORTED},
        {"the prepared branch cannot be rolled back", XAER_RMFAIL, XACT_E_INDOUBT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lk(s_callLock);
            s_calls.clear();
            s_answers.clear();
        }
        s_answers["rollback"] = c.rollback;
        ITransaction* t = Begin();
        COdbcResourceDispenser* a = Enlist(t);
        COdbcResourceDispenser* b = Enlist(t, &lockB2, 0xBBBB0002);
        s_failedConn = 0xBBBB0002;
        EXPECT_EQ(c.expected, t->Commit(FALSE, 0, 0));
        s_failedConn = 0;
        // b: end with failure, rollback, and the coordinator's abort; a:
        // end, prepare, rollback.
        EXPECT_EQ("end/536870912 end/67108864 open open prepare rollback rollback rollback start start", SortedCalls());
        EXPECT_TRUE(TraceHas("votes no: a statement failed in it"));
        EXPECT_EQ(c.rollback == XAER_RMFAIL, TraceHas("left in doubt: xa_rollback answered -7"));
        EXPECT_TRUE(LockBFree());
        t->Release();
        EXPECT_EQ(0, DtcRelease(a));
        EXPECT_EQ(0, DtcRelease(b));
    }
}

TEST_F(DtcUnit, AbortRightAfterEnlistmentEndsThenRollsBack)
{
    ITransaction* t = Begin();
    COdbcResourceDispenser* a = Enlist(t);
    EXPECT_EQ(S_OK, t->Abort(nullptr, FALSE, FALSE));
    EXPECT_EQ("open start end/67108864 rollback", Calls());
    t->Release();
    EXPECT_EQ(0, DtcRelease(a));
}

TEST_F(DtcUnit, ReleasingAStartedBranchEndsItWithFailureAndCloses)
{
    ITransaction* t = Begin();
    COdbcResourceDispenser* a = Enlist(t);
    // The coordinator holds a reference while the transaction runs.
    EXPECT_EQ(1, DtcReleaseIfLast(a));
    t->Release();  // an unfinished transaction let go is aborted
    EXPECT_EQ("open start end/67108864 rollback", Calls());
    EXPECT_EQ(0, DtcReleaseIfLast(a));
    EXPECT_EQ("open start end/67108864 rollback close", Calls());
    // A branch started for a transaction that ends before the enlistment:
    // the coordinator refuses it, and the resource manager ends the branch
    // with failure, rolls it back and closes.
    s_calls.clear();
    ITransaction* t2 = Begin();
    EXPECT_EQ(S_OK, t2->Commit(FALSE, 0, 0));
    COdbcResourceDispenser* b = DtcEnlistCreate(t2, 1, 2, &iface, &lockA, &lockB, "DSN=named;UID=;PWD=;");
    EXPECT_EQ(0, DtcRMConnect(b));
    EXPECT_EQ(-1, DtcRMEnlist(b));
    EXPECT_EQ(0, DtcRelease(b));
    EXPECT_EQ("open start end/536870912 rollback close", Calls());
    t2->Release();
}

TEST_F(DtcUnit, BadInputAnswersTheRightCodesAndLeaksNothing)
{
    ITransaction* t = Begin();
    // A data source without XaInfo.
    COdbcResourceDispenser* d = DtcEnlistCreate(t, 1, 2, &iface, &lockA, &lockB, "DSN=noinfo;UID=;PWD=;");
    EXPECT_EQ(-1, DtcRMConnect(d));
    EXPECT_TRUE(TraceHas("Call failure >>>: Returned HRESULT: 0x80044006(Unknown!)"));
    EXPECT_EQ(0, DtcRelease(d));
    // No driver for the data source.
    d = DtcEnlistCreate(t, 1, 2, &iface, &lockA, &lockB, "DSN=nodriver;UID=;PWD=;");
    EXPECT_EQ(-1, DtcRMConnect(d));
    EXPECT_EQ(0, DtcRelease(d));
    // The agent refuses xa_open, then xa_start.
    s_answers["open"] = XAER_RMERR;
    d = DtcEnlistCreate(t, 1, 2, &iface, &lockA, &lockB, "DSN=named;UID=;PWD=;");
    EXPECT_EQ(-1, DtcRMConnect(d));
    EXPECT_TRUE(TraceHas("0x80044001(Unknown!)"));
    EXPECT_EQ(0, DtcRelease(d));
    s_answers.clear();
    s_answers["start"] = XAER_PROTO;
    d = DtcEnlistCreate(t, 1, 2, &iface, &lockA, &lockB, "DSN=named;UID=;PWD=;");
    EXPECT_EQ(0, DtcRMConnect(d));
    EXPECT_EQ(-1, DtcRMEnlist(d));
    EXPECT_EQ(0, DtcRelease(d));
    s_answers.clear();
    // A transaction object the coordinator never made, and NULL.
    int foreign = 0;
    for (void* txn : {(void*)&foreign, (void*)nullptr}) {
        d = DtcEnlistCreate(txn, 1, 2, &iface, &lockA, &lockB, "DSN=named;UID=;PWD=;");
        EXPECT_EQ(0, DtcRMConnect(d));
        EXPECT_EQ(-1, DtcRMEnlist(d));
        EXPECT_EQ(0, DtcRelease(d));
    }
    // Enlisting before connecting to the coordinator.
    d = DtcEnlistCreate(t, 1, 2, &iface, &lockA, &lockB, "DSN=named;UID=;PWD=;");
    EXPECT_EQ(-1, DtcRMEnlist(d));
    EXPECT_EQ(0, DtcRelease(d));
    EXPECT_EQ(-1, DtcRMConnect(nullptr));
    EXPECT_EQ(-1, DtcRMEnlist(nullptr));
    EXPECT_EQ(-1, DtcRelease(nullptr));
    t->Release();
    // Whatever was opened was closed again.
    const std::string calls = Calls();
    size_t opens = 0, closes = 0;
    for (size_t p = 0; (p = calls.find("open", p)) != std::string::npos; ++p) ++opens;
    for (size_t p = 0; (p = calls.find("close", p)) != std::string::npos; ++p) ++closes;
    EXPECT_EQ(opens - 1, closes);  // the refused open left nothing to close
}

TEST_F(DtcUnit, QueryInterfaceAnswersKnownIdsOnly)
{
    ITransaction* t = Begin();
    COdbcResourceDispenser* d = DtcEnlistCreate(t, 1, 2, &iface, &lockA, &lockB, "DSN=named;UID=;PWD=;");
    auto* unk = DtcUnknown(d);
    void* out = (void*)1;
    const IID unknown = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(E_NOINTERFACE, unk->QueryInterface(unknown, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(TraceHas("Call failure >>>: Returned HRESULT: 0x80004002(E_NOINTERFACE)"));
    EXPECT_EQ(E_INVALIDARG, unk->QueryInterface(IID_IUnknown, nullptr));
    ITransactionResourceAsync* res = nullptr;
    EXPECT_EQ(S_OK, unk->QueryInterface(IID_ITransactionResourceAsync, (void**)&res));
    ASSERT_NE(nullptr, res);
    EXPECT_EQ(1u, res->Release());
    t->Release();
    EXPECT_EQ(0, DtcRelease(d));
}

TEST_F(DtcUnit, ReferencesCountedFromManyThreadsDestroyOnceWithoutALock)
{
    ITransaction* t = Begin();
    COdbcResourceDispenser* d = DtcEnlistCreate(t, 1, 2, &iface, &lockA, &lockB, "DSN=named;UID=;PWD=;");
    auto* unk = DtcUnknown(d);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([unk] {
            for (int k = 0; k < 1000; ++k) {
                unk->AddRef();
                unk->Release();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(1, DtcObjCount());
    EXPECT_EQ(0, DtcRelease(d));
    EXPECT_EQ(0, DtcObjCount());
    t->Release();
}

TEST_F(DtcUnit, ResourceManagerIdsAreUniqueAcrossThreads)
{
    std::mutex m;
    std::set<int> ids;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            std::vector<int> mine;
            for (int k = 0; k < 2000; ++k) mine.push_back(DtcNextRmid());
            std::lock_guard<std::mutex> lk(m);
            for (int id : mine) {
                EXPECT_GT(id, 0);
                EXPECT_TRUE(ids.insert(id).second) << id;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(16000u, ids.size());
}

TEST_F(DtcUnit, OpenStringValuesStayOneValueEach)
{
    struct Case {
        const char* dsn;
        const char* uid;
        const char* pwd;
    };
    const Case cases[] = {
        {"pg", "user", "secret"},
        {"pg", "user", "a;URL=jdbc:evil:x;JDBC=Evil"},
        {"pg", "user", "}{;}"},
        {"odd;name", "u{", "p}}"},
        {"pg", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string s = DtcOpenString(c.dsn, c.uid, c.pwd);
        ConnOptValues v;
        ASSERT_TRUE(parseConnectString(s, &v, nullptr)) << s;
        EXPECT_EQ(c.dsn, std::string(connOptText(v, CO_DSN))) << s;
        EXPECT_EQ(c.uid ? c.uid : "", std::string(connOptText(v, CO_UID))) << s;
        EXPECT_EQ(c.pwd ? c.pwd : "", std::string(connOptText(v, CO_PWD))) << s;
        EXPECT_FALSE(connOptHasText(v, CO_URL)) << s;
        EXPECT_FALSE(connOptHasText(v, CO_JDBC)) << s;
    }
}

TEST_F(DtcUnit, DriverFileComesFromTheConfigurationWhole)
{
    EXPECT_EQ(LibDir() + "/libdtc_fake_switch.so", DtcDriverFile("named"));
    // A path is kept as it stands, case and all.
    EXPECT_EQ(LibDir() + "/libDtc_Fake_Path.so", DtcDriverFile("bypath"));
    EXPECT_EQ("", DtcDriverFile("nodriver"));
    EXPECT_EQ("", DtcDriverFile("missing"));
}

TEST_F(DtcUnit, TraceNamesCodesAndIds)
{
    EXPECT_STREQ("S_OK", XactName(0));
    EXPECT_STREQ("XACT_S_READONLY", XactName(0x0004D002));
    EXPECT_STREQ("E_INVALIDARG", XactName((HRESULT)0x80070057));
    EXPECT_STREQ("Unknown!", XactName((HRESULT)0x80044001));
    EXPECT_EQ("IID_IUnknown", IidName(IID_IUnknown));
    EXPECT_EQ("{69E971F0-23CE-11CF-AD60-00AA00A74CCD}", IidName(IID_ITransactionResourceAsync));
    // A message longer than the writer takes is cut, never overrun.
    std::string big(5000, 'x');
    OtxTrace("%s\n", big.c_str());
    std::lock_guard<std::mutex> lk(s_traceLock);
    ASSERT_FALSE(s_trace.empty());
    EXPECT_LT(s_trace.back().size(), 2100u);
}

}  // namespace
