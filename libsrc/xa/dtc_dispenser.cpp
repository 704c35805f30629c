// The resource manager of an enlisted connection: it registers with the
// coordinator's XA helper, opens the agent connection for XA, starts XA work
// on the coordinator's transaction and answers the coordinator's prepare,
// commit and abort requests with XA calls through the operation table.
#include <algorithm>
#include <cstdio>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "platform/pf_dtc.h"
#include "xa/dtc_internal.h"
#include "xa/dtc_trace.h"
#include "xa/xa_dtc.h"
#include "xa/xa_layer.h"
#include "xa/xa_switch.h"
#include "util/str_util.h"

namespace {

constexpr HRESULT E_KVT_XA_FAILED = (HRESULT)0x80044001;    // the agent's xa_open or xa_start failed
constexpr HRESULT E_KVT_NO_XAINFO = (HRESULT)0x80044006;    // the data source has no XaInfo value

// States of the XA branch.
enum { ST_IDLE = 0, ST_STARTED = 1, ST_ENDED = 2, ST_PREPARED = 3, ST_HEURISTIC = 5 };

std::atomic<int> s_objCount{0};
std::atomic<int> s_nextRmid{0};

std::mutex& DtcListLock()
{
    static auto* m = new std::mutex;
    return *m;
}
std::vector<COdbcResourceDispenser*>& LiveList()
{
    static auto* v = new std::vector<COdbcResourceDispenser*>;
    return *v;
}

// Takes a dispenser out of the live list; true for the caller that did, who
// then destroys it.
bool ListRemove(COdbcResourceDispenser* d)
{
    std::lock_guard<std::mutex> lk(DtcListLock());
    auto& v = LiveList();
    auto it = std::find(v.begin(), v.end(), d);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}

bool IsHeuristic(int r) { return r >= XA_HEURMIX && r <= XA_HEURHAZ; }

// A branch as the trace names it: its format, global and branch parts in hex.
std::string XidText(const XID& x)
{
    auto hex = [](const char* p, long n) {
        std::string out;
        char b[3];
        for (long i = 0; i < n && i < XIDDATASIZE; ++i) {
            snprintf(b, sizeof b, "%02X", (unsigned char)p[i]);
            out += b;
        }
        return out;
    };
    char fmt[24];
    snprintf(fmt, sizeof fmt, "%lX", (unsigned long)x.formatID);
    const long g = x.gtrid_length < 0 ? 0 : x.gtrid_length;
    return std::string(fmt) + ":" + hex(x.data, g) + ":" + hex(x.data + g, x.bqual_length < 0 ? 0 : x.bqual_length);
}

}  // namespace

// A COM object: its first slots are IUnknown's.
class IOdbcResourceDispenser : public IUnknown {
public:
    virtual ~IOdbcResourceDispenser() = default;
    virtual HRESULT RMConnect() = 0;
    virtual HRESULT RMEnlist() = 0;
    virtual HRESULT GetThis(COdbcResourceDispenser** out) = 0;
};

// The coordinator's view of a dispenser: its requests.
class CImpITransactionResourceAsync final : public ITransactionResourceAsync {
public:
    explicit CImpITransactionResourceAsync(COdbcResourceDispenser* outer) : outer_(outer) {}
    virtual ~CImpITransactionResourceAsync() = default;
    HRESULT QueryInterface(const IID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT PrepareRequest(BOOL retaining, DWORD grfRM, BOOL wantMoniker, BOOL singlePhase) override;
    HRESULT CommitRequest(DWORD grfRM, XACTUOW* newUow) override;
    HRESULT AbortRequest(BOID* reason, BOOL retaining, XACTUOW* newUow) override;
    HRESULT TMDown() override;
private:
    COdbcResourceDispenser* outer_;
};

class COdbcResourceDispenser final : public IOdbcResourceDispenser {
public:
    COdbcResourceDispenser(void* transaction, AgentHandle server, AgentHandle conn, AgentInterface* iface,
                           CsSection* lockA, BinLock* lockB, const char* connectString);
    ~COdbcResourceDispenser() override;
    HRESULT QueryInterface(const IID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT RMConnect() override;
    HRESULT RMEnlist() override;
    HRESULT GetThis(COdbcResourceDispenser** out) override;

    // The requests of the inner object.
    HRESULT Prepare(BOOL singlePhase);
    HRESULT Commit();
    HRESULT Abort();
    HRESULT TmDown();
    // Drops the reference only when it is the last; the count before otherwise.
    int ReleaseIfLast();
    void* Transaction() const { return m_transaction; }
    // Set at shutdown: the destructor then makes no call into the agent or the
    // coordinator (their threads and libraries may be gone).
    bool m_quiet = false;

private:
    int Xa(int (*op)(const AgentInterface*, AgentHandle, XID*, int, long), long flags)
    {
        return op(m_iface, m_hConnect, &m_xid, m_rmid, flags);
    }
    // Lets lock B go when this dispenser holds it (under the own lock).
    bool DropLockB();
    void Destroy();

    int m_kind = 1;
    std::atomic<int> m_cRef{0};
    CsSection m_lock;
    CImpITransactionResourceAsync* m_inner;
    CsSection* m_lockA;
    BinLock* m_lockB;
    bool m_lockBHeld = false;
    std::string m_connStr;
    AgentHandle m_hServer;
    AgentHandle m_hConnect;
    AgentInterface* m_iface;
    int m_rmid = 0;
    int m_opened = 0;
    std::string m_xaOpen;
    int m_state = ST_IDLE;
    void* m_transaction;
    DWORD m_cookie = 0;
    XID m_xid{};
    IDtcToXaHelperSinglePipe* m_helper = nullptr;
    ITransactionEnlistmentAsync* m_enlistment = nullptr;
};

HRESULT CImpITransactionResourceAsync::QueryInterface(const IID& iid, void** out)
{
    return outer_->QueryInterface(iid, out);
}
uint32_t CImpITransactionResourceAsync::AddRef() { return outer_->AddRef(); }
uint32_t CImpITransactionResourceAsync::Release() { return outer_->Release(); }
HRESULT CImpITransactionResourceAsync::PrepareRequest(BOOL, DWORD, BOOL, BOOL singlePhase)
{
    return outer_->Prepare(singlePhase);
}
HRESULT CImpITransactionResourceAsync::CommitRequest(DWORD, XACTUOW*) { return outer_->Commit(); }
HRESULT CImpITransactionResourceAsync::AbortRequest(BOID*, BOOL, XACTUOW*) { return outer_->Abort(); }
HRESULT CImpITransactionResourceAsync::TMDown() { return outer_->TmDown(); }

COdbcResourceDispenser::COdbcResourceDispenser(void* transaction, AgentHandle server, AgentHandle conn,
                                               AgentInterface* iface, CsSection* lockA, BinLock* lockB,
                                               const char* connectString)
    : m_lockA(lockA), m_lockB(lockB), m_connStr(connectString ? connectString : ""), m_hServer(server),
      m_hConnect(conn), m_iface(iface), m_transaction(transaction)
{
    OtxTrace("COdbcResourceDispenser::COdbcResourceDispenser()\n");
    m_inner = new CImpITransactionResourceAsync(this);
    s_objCount.fetch_add(1);
    CsInit(&m_lock);
    std::lock_guard<std::mutex> lk(DtcListLock());
    LiveList().push_back(this);
}

COdbcResourceDispenser::~COdbcResourceDispenser()
{
    OtxTrace("COdbcResourceDispenser::~COdbcResourceDispenser()\n");
    if (!m_quiet) {
        if (m_state == ST_STARTED) {
            Xa(XaOpEnd, TMFAIL);
            // The branch never reached a vote: its work is rolled back now
            // rather than left to whatever the data source does at close.
            Xa(XaOpRollback, TMNOFLAGS);
        }
        if (m_opened) {
            std::string info = m_xaOpen.substr(0, MAXINFOSIZE);
            XaOpClose(m_iface, m_hConnect, info.c_str(), m_rmid, TMNOFLAGS);
            str_Wipe(&info);
        }
    }
    if (DropLockB()) BinLockRelease(m_lockB);
    if (!m_quiet) {
        if (m_cookie && m_helper) m_helper->ReleaseRMCookie(m_cookie, TRUE);
        if (m_helper) m_helper->Release();
        if (m_enlistment) m_enlistment->Release();
    }
    m_cookie = 0;
    // Both strings may hold the password.
    str_Wipe(&m_connStr);
    str_Wipe(&m_xaOpen);
    delete m_inner;
    CsDelete(&m_lock);
    s_objCount.fetch_sub(1);
}

bool COdbcResourceDispenser::DropLockB()
{
    if (!m_lockBHeld) return false;
    m_lockBHeld = false;
    return true;
}

HRESULT COdbcResourceDispenser::QueryInterface(const IID& iid, void** out)
{
    OtxTrace("COdbcResourceDispense::QueryInterface()\n");
    if (!out) return OtxTraceResult(E_INVALIDARG);
    *out = nullptr;
    if (iid == IID_IUnknown) {
        *out = static_cast<IOdbcResourceDispenser*>(this);
    } else if (iid == IID_ITransactionResourceAsync) {
        *out = static_cast<ITransactionResourceAsync*>(m_inner);
    } else {
        return OtxTraceResult(E_NOINTERFACE);
    }
    AddRef();
    return OtxTraceResult(S_OK);
}

uint32_t COdbcResourceDispenser::AddRef()
{
    const int n = m_cRef.fetch_add(1) + 1;
    OtxTrace("COdbcResourceDispenser::AddRef(), this=%p, m_hConnect=%lX, m_cRef=%d\n", (void*)this,
             (unsigned long)m_hConnect, n);
    OtxTraceResult(n);
    return (uint32_t)n;
}

// The count is changed outside any lock; the caller whose decrement reaches 0
// destroys the object, holding no lock of it.
uint32_t COdbcResourceDispenser::Release()
{
    const AgentHandle h = m_hConnect;
    const int n = m_cRef.fetch_sub(1) - 1;
    OtxTrace("COdbcResourceDispenser::Release(), this=%p, m_hConnect=%lX, m_cRef=%d\n", (void*)this,
             (unsigned long)h, n);
    OtxTrace("Call returned: %lu\n", (unsigned long)std::max(n, 0));
    if (n == 0) Destroy();
    return (uint32_t)std::max(n, 0);
}

int COdbcResourceDispenser::ReleaseIfLast()
{
    int expected = 1;
    if (!m_cRef.compare_exchange_strong(expected, 0)) return expected;
    OtxTrace("COdbcResourceDispenser::Release(), this=%p, m_hConnect=%lX, m_cRef=%d\n", (void*)this,
             (unsigned long)m_hConnect, 0);
    OtxTrace("Call returned: %lu\n", 0UL);
    Destroy();
    return 0;
}

void COdbcResourceDispenser::Destroy()
{
    // At shutdown the list may have been emptied already: its emptier destroys.
    if (ListRemove(this)) delete this;
}

HRESULT COdbcResourceDispenser::GetThis(COdbcResourceDispenser** out)
{
    if (!out) return E_INVALIDARG;
    *out = this;
    return S_OK;
}

HRESULT COdbcResourceDispenser::RMConnect()
{
    OtxTrace("COdbcResourceDispenser::RMConnect()\n");
    CsLock lk(&m_lock);
    IUnknown* tm = nullptr;
    HRESULT hr = DtcGetManager(IID_IUnknown, (void**)&tm);
    if (FAILED(hr) || !tm) return OtxTraceResult(FAILED(hr) ? hr : E_FAIL);
    hr = tm->QueryInterface(IID_IDtcToXaHelperSinglePipe, (void**)&m_helper);
    if (SUCCEEDED(hr) && m_helper) {
        m_rmid = DtcNextRmid();
        std::string dsn;
        if (XaInfoGetDSN(m_connStr.c_str(), &dsn)) m_xaOpen = XaInfoLookup(dsn);
        if (m_xaOpen.empty()) {
            hr = E_KVT_NO_XAINFO;
        } else if (XaOpOpen(m_iface, m_hConnect, m_xaOpen.c_str(), m_rmid, TMNOFLAGS) != XA_OK) {
            hr = E_KVT_XA_FAILED;
        } else {
            m_opened = 1;
            std::string file = DtcDriverFile(dsn);
            hr = file.empty() ? E_FAIL : m_helper->XARMCreate(m_connStr.c_str(), file.c_str(), &m_cookie);
        }
        if (FAILED(hr)) {
            m_helper->Release();
            m_helper = nullptr;
            m_cookie = 0;
        }
    } else if (SUCCEEDED(hr)) {
        hr = E_NOINTERFACE;
    }
    tm->Release();
    return OtxTraceResult(hr);
}

HRESULT COdbcResourceDispenser::RMEnlist()
{
    OtxTrace("COdbcResourceDispenser::RMEnlist()\n");
    CsLock lk(&m_lock);
    if (!m_helper) return OtxTraceResult(E_UNEXPECTED);
    HRESULT hr = m_helper->ConvertTridToXID((DWORD*)m_transaction, m_cookie, &m_xid);
    if (FAILED(hr)) return OtxTraceResult(hr);
    if (Xa(XaOpStart, TMNOFLAGS) != XA_OK) return OtxTraceResult(E_KVT_XA_FAILED);
    m_state = ST_STARTED;
    hr = m_helper->EnlistWithRM(m_cookie, (ITransaction*)m_transaction, m_inner, &m_enlistment);
    return OtxTraceResult(hr);
}

HRESULT COdbcResourceDispenser::Prepare(BOOL singlePhase)
{
    OtxTrace("CImpITransactionResourceAsync::PrepareRequest(fSinglePhase=%d)\n", (int)singlePhase);
    HRESULT hr = E_FAIL;
    bool prepared = false;
    {
        CsLock lk(&m_lock);
        bool ended = true;
        if (m_state == ST_STARTED && XaConnWorkFailed(m_hConnect)) {
            // A statement failed inside the branch: a data source may have
            // rolled the branch back already (a later prepare would then
            // "succeed" on nothing). The branch votes no and is rolled back.
            OtxTrace("branch %s votes no: a statement failed in it\n", XidText(m_xid).c_str());
            Xa(XaOpEnd, TMFAIL);
            Xa(XaOpRollback, TMNOFLAGS);
            m_state = ST_IDLE;
            ended = false;
        } else if (m_state == ST_STARTED) {
            int r = Xa(XaOpEnd, TMSUCCESS);
            if (r != XA_OK) {
                hr = r == XA_RDONLY ? XACT_S_READONLY : E_FAIL;
                ended = false;
            } else {
                m_state = ST_ENDED;
            }
        }
        if (ended) {
            // Two-phase always: a single-phase request is prepared like any other.
            int r = Xa(XaOpPrepare, TMNOFLAGS);
            if (r == XA_OK) {
                m_state = ST_PREPARED;
                prepared = true;
                hr = S_OK;
            } else if (r == XA_RDONLY) {
                m_state = ST_IDLE;
                hr = XACT_S_READONLY;
            } else {
                m_state = r == XAER_RMERR ? ST_ENDED : ST_IDLE;
                hr = E_FAIL;
            }
        }
    }
    if (prepared) {
        // Lock B is waited for without the own lock: an application call that
        // holds it may need this dispenser before it ends.
        BinLockAcquire(m_lockB);
        CsLock lk(&m_lock);
        if (m_state == ST_PREPARED && !m_lockBHeld) m_lockBHeld = true;
        else BinLockRelease(m_lockB);
    }
    if (m_enlistment) m_enlistment->PrepareRequestDone(hr, nullptr, nullptr);
    return OtxTraceResult(hr);
}

HRESULT COdbcResourceDispenser::Commit()
{
    OtxTrace("CImpITransactionResourceAsync::CommitRequest()\n");
    HRESULT hr;
    bool release = false;
    {
        CsLock lk(&m_lock);
        const int was = m_state;
        int r = Xa(XaOpCommit, TMNOFLAGS);
        if (r == XA_OK) {
            m_state = ST_IDLE;
            hr = S_OK;
        } else if (r == XA_RETRY) {
            hr = E_FAIL;
        } else {
            m_state = IsHeuristic(r) ? ST_HEURISTIC : ST_IDLE;
            hr = E_FAIL;
        }
        if (r != XA_OK)
            OtxTrace("branch %s left in doubt: xa_commit answered %d\n", XidText(m_xid).c_str(), r);
        if (was == ST_PREPARED && m_state != ST_PREPARED) release = DropLockB();
    }
    if (release) BinLockRelease(m_lockB);
    if (m_enlistment) m_enlistment->CommitRequestDone(hr);
    return OtxTraceResult(hr);
}

HRESULT COdbcResourceDispenser::Abort()
{
    OtxTrace("CImpITransactionResourceAsync::AbortRequest()\n");
    HRESULT hr;
    bool release = false;
    {
        CsLock lk(&m_lock);
        const int was = m_state;
        int r;
        if (m_state == ST_STARTED) {
            r = Xa(XaOpEnd, TMSUCCESS);
            if (r == XA_OK) {
                m_state = ST_ENDED;
                r = Xa(XaOpRollback, TMNOFLAGS);
            }
        } else {
            r = Xa(XaOpRollback, TMNOFLAGS);
        }
        if (was == ST_PREPARED) release = DropLockB();
        // A branch the resource manager does not know is rolled back already
        // (it voted no, or it was never prepared when its server went away).
        if (r == XA_OK || r == XAER_NOTA) {
            m_state = ST_IDLE;
            hr = S_OK;
        } else {
            m_state = IsHeuristic(r) ? ST_HEURISTIC : ST_IDLE;
            hr = E_FAIL;
            if (was == ST_PREPARED)
                OtxTrace("branch %s left in doubt: xa_rollback answered %d\n", XidText(m_xid).c_str(), r);
        }
    }
    if (release) BinLockRelease(m_lockB);
    if (m_enlistment) m_enlistment->AbortRequestDone(hr);
    return OtxTraceResult(hr);
}

HRESULT COdbcResourceDispenser::TmDown()
{
    OtxTrace("CImpITransactionResourceAsync::TMDown()\n");
    CsLock lk(&m_lock);
    return OtxTraceResult(Xa(XaOpRollback, TMNOFLAGS) == XA_OK ? S_OK : E_FAIL);
}

COdbcResourceDispenser* DtcEnlistCreate(void* transaction, AgentHandle server, AgentHandle conn,
                                        AgentInterface* iface, CsSection* lockA, BinLock* lockB,
                                        const char* connectString)
{
    auto* d = new (std::nothrow) COdbcResourceDispenser(transaction, server, conn, iface, lockA, lockB, connectString);
    if (d) d->AddRef();
    return d;
}

int DtcRMConnect(COdbcResourceDispenser* d) { return d && SUCCEEDED(d->RMConnect()) ? 0 : -1; }
int DtcRMEnlist(COdbcResourceDispenser* d) { return d && SUCCEEDED(d->RMEnlist()) ? 0 : -1; }
int DtcRelease(COdbcResourceDispenser* d) { return d ? (int)d->Release() : -1; }
int DtcReleaseIfLast(COdbcResourceDispenser* d)
{
    if (!d) return -1;
    int n = d->ReleaseIfLast();
    return n == 0 ? 0 : std::max(n - 1, 1);
}
void* DtcTransactionOf(const COdbcResourceDispenser* d) { return d ? d->Transaction() : nullptr; }

int DtcNextRmid()
{
    // Positive ids; after 2^31 ids the count starts again at 1.
    return (int)((unsigned)s_nextRmid.fetch_add(1) % 0x7FFFFFFFu) + 1;
}

void DtcDestroyAll()
{
    std::vector<COdbcResourceDispenser*> all;
    {
        std::lock_guard<std::mutex> lk(DtcListLock());
        all.swap(LiveList());
    }
    for (COdbcResourceDispenser* d : all) {
        d->m_quiet = true;
        delete d;
    }
}

int DtcObjCount() { return s_objCount.load(); }

IUnknown* DtcUnknown(COdbcResourceDispenser* d) { return d; }
