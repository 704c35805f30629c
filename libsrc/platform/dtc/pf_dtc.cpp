// The in-process transaction coordinator: transactions, the XA helper pipe,
// enlistments and two-phase commit run on the coordinator's own threads.
// Objects handed to callers are validated by lookup before use, so a pointer
// that is not one of ours is refused without being touched.
#include "platform/pf_dtc.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> s_live{0};

std::mutex& RegistryLock()
{
    static auto* m = new std::mutex;
    return *m;
}

void (*s_observer)(ITransaction*, int, void*) = nullptr;
void* s_observerArg = nullptr;

// Reference counting shared by every object of the coordinator.
template <typename Base>
class Counted : public Base {
public:
    Counted() { s_live.fetch_add(1); }
    virtual ~Counted() { s_live.fetch_sub(1); }
    uint32_t AddRef() override { return (uint32_t)refs_.fetch_add(1) + 1; }
    uint32_t Release() override
    {
        const int n = refs_.fetch_sub(1) - 1;
        if (n == 0) delete this;
        return (uint32_t)n;
    }
    HRESULT Answer(void* self, void** out)
    {
        AddRef();
        *out = self;
        return S_OK;
    }
protected:
    std::atomic<int> refs_{1};
};

class Transaction;

// One resource of one transaction.
class Enlistment final : public Counted<ITransactionEnlistmentAsync> {
public:
    Enlistment(Transaction* t, ITransactionResourceAsync* r) : txn(t), res(r) { res->AddRef(); }
    ~Enlistment() override
    {
        if (res) res->Release();
    }
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_ITransactionEnlistmentAsync) return Answer(this, out);
        return E_NOINTERFACE;
    }
    HRESULT PrepareRequestDone(HRESULT hr, IUnknown*, BOID*) override;
    HRESULT CommitRequestDone(HRESULT hr) override;
    HRESULT AbortRequestDone(HRESULT hr) override;

    Transaction* txn;                  // NULL once the transaction is over
    ITransactionResourceAsync* res;    // counted until the transaction is over
    HRESULT vote = E_UNEXPECTED;
    bool answered = false;
};

class Transaction final : public Counted<ITransaction> {
public:
    Transaction()
    {
        std::random_device rd;
        for (auto& b : id) b = (uint8_t)rd();
    }
    ~Transaction() override = default;
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_ITransaction) return Answer(this, out);
        return E_NOINTERFACE;
    }
    uint32_t Release() override;
    HRESULT Commit(BOOL, DWORD, DWORD) override;
    HRESULT Abort(BOID*, BOOL, BOOL) override;

    // Records a request's outcome (from any thread).
    void Done(Enlistment* e, HRESULT hr)
    {
        std::lock_guard<std::mutex> lk(m);
        if (e->answered) return;
        e->answered = true;
        e->vote = hr;
        --pending;
        cv.notify_all();
    }
    bool Active()
    {
        std::lock_guard<std::mutex> lk(m);
        return state == ACTIVE;
    }
    HRESULT Enlist(ITransactionResourceAsync* r, Enlistment** out)
    {
        std::lock_guard<std::mutex> lk(m);
        if (state != ACTIVE) return XACT_E_NOTRANSACTION;
        auto* e = new (std::nothrow) Enlistment(this, r);
        if (!e) return E_OUTOFMEMORY;
        list.push_back(e);
        e->AddRef();  // the caller's reference
        *out = e;
        return S_OK;
    }

    uint8_t id[16];
private:
    enum State { ACTIVE, COMMITTING, ABORTING, OVER };
    using Request = HRESULT (*)(ITransactionResourceAsync*);
    // Sends one request to each of the given enlistments, each on a thread of
    // its own, and waits until every one has answered.
    void RunPhase(const std::vector<Enlistment*>& targets, Request req);
    void Finish();
    void Observe(int phase)
    {
        if (s_observer) s_observer(this, phase, s_observerArg);
    }

    std::mutex m;
    std::condition_variable cv;
    State state = ACTIVE;
    bool abortAsked = false;
    int pending = 0;
    std::vector<Enlistment*> list;
};

std::set<Transaction*>& Transactions()
{
    static auto* s = new std::set<Transaction*>;
    return *s;
}

// A registered resource manager.
struct RmEntry {
    std::string openString;
    void* switchLib;
};
std::map<DWORD, RmEntry>& Rms()
{
    static auto* m = new std::map<DWORD, RmEntry>;
    return *m;
}
std::atomic<DWORD> s_nextCookie{1};

// The live transaction behind a caller's pointer, with a reference; NULL for
// anything else.
Transaction* FindTransaction(const void* p)
{
    std::lock_guard<std::mutex> lk(RegistryLock());
    for (Transaction* t : Transactions()) {
        if ((const void*)static_cast<ITransaction*>(t) == p) {
            t->AddRef();
            return t;
        }
    }
    return nullptr;
}

bool KnownRm(DWORD cookie)
{
    std::lock_guard<std::mutex> lk(RegistryLock());
    return Rms().count(cookie) != 0;
}

HRESULT Enlistment::PrepareRequestDone(HRESULT hr, IUnknown*, BOID*)
{
    if (txn) txn->Done(this, hr);
    return S_OK;
}
HRESULT Enlistment::CommitRequestDone(HRESULT hr)
{
    if (txn) txn->Done(this, hr);
    return S_OK;
}
HRESULT Enlistment::AbortRequestDone(HRESULT hr)
{
    if (txn) txn->Done(this, hr);
    return S_OK;
}

void Transaction::RunPhase(const std::vector<Enlistment*>& targets, Request req)
{
    {
        std::lock_guard<std::mutex> lk(m);
        pending = (int)targets.size();
        for (Enlistment* e : targets) e->answered = false;
    }
    std::vector<std::thread> threads;
    for (Enlistment* e : targets) {
        threads.emplace_back([this, e, req] {
            HRESULT hr = req(e->res);
            // A resource that answers without calling back is taken at its word.
            Done(e, hr);
        });
    }
    for (auto& th : threads) th.join();
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [this] { return pending <= 0; });
}

// The transaction is over: every resource is let go.
void Transaction::Finish()
{
    std::vector<Enlistment*> done;
    {
        std::lock_guard<std::mutex> lk(m);
        state = OVER;
        done.swap(list);
    }
    for (Enlistment* e : done) {
        ITransactionResourceAsync* r = e->res;
        e->res = nullptr;
        e->txn = nullptr;
        r->Release();
        e->Release();
    }
}

HRESULT Transaction::Commit(BOOL, DWORD, DWORD)
{
    std::vector<Enlistment*> all;
    {
        std::lock_guard<std::mutex> lk(m);
        if (state == COMMITTING || state == ABORTING) return XACT_E_ALREADYINPROGRESS;
        if (state != ACTIVE) return XACT_E_NOTRANSACTION;
        state = COMMITTING;
        all = list;
    }
    RunPhase(all, [](ITransactionResourceAsync* r) { return r->PrepareRequest(FALSE, 0, FALSE, FALSE); });
    Observe(DTC_PHASE_PREPARED);
    bool commit;
    std::vector<Enlistment*> second;
    std::vector<bool> prepared;   // of each resource in second: it voted yes
    {
        std::lock_guard<std::mutex> lk(m);
        commit = !abortAsked;
        for (Enlistment* e : all)
            if (e->vote != S_OK && e->vote != XACT_S_READONLY) commit = false;
        // Read-only voters are finished; every other resource hears the outcome.
        for (Enlistment* e : all)
            if (e->vote != XACT_S_READONLY) {
                second.push_back(e);
                prepared.push_back(e->vote == S_OK);
            }
    }
    if (commit)
        RunPhase(second, [](ITransactionResourceAsync* r) { return r->CommitRequest(0, nullptr); });
    else
        RunPhase(second, [](ITransactionResourceAsync* r) { return r->AbortRequest(nullptr, FALSE, nullptr); });
    // Success only when every resource did what it was told. A resource that
    // failed to commit, or to roll back what it had prepared, is in doubt; one
    // that never prepared is rolled back whatever its abort answered.
    bool inDoubt = false;
    {
        std::lock_guard<std::mutex> lk(m);
        for (size_t i = 0; i < second.size(); ++i)
            if (second[i]->vote != S_OK && (commit || prepared[i])) inDoubt = true;
    }
    Finish();
    Observe(DTC_PHASE_DONE);
    if (inDoubt) return XACT_E_INDOUBT;
    return commit ? S_OK : XACT_E_ABORTED;
}

HRESULT Transaction::Abort(BOID*, BOOL, BOOL)
{
    std::vector<Enlistment*> all;
    {
        std::lock_guard<std::mutex> lk(m);
        if (state == COMMITTING) {
            abortAsked = true;
            return S_OK;
        }
        if (state != ACTIVE) return XACT_E_NOTRANSACTION;
        state = ABORTING;
        all = list;
    }
    RunPhase(all, [](ITransactionResourceAsync* r) { return r->AbortRequest(nullptr, FALSE, nullptr); });
    Finish();
    return S_OK;
}

uint32_t Transaction::Release()
{
    {
        // The registry finds transactions without holding a reference: the
        // last reference is dropped under its lock, so none is found again.
        std::lock_guard<std::mutex> lk(RegistryLock());
        const int n = refs_.fetch_sub(1) - 1;
        if (n > 0) return (uint32_t)n;
        Transactions().erase(this);
    }
    // A transaction its last holder let go unfinished is aborted.
    if (Active()) Abort(nullptr, FALSE, FALSE);
    delete this;
    return 0;
}

// The XA helper pipe and the dispenser of transactions.
class Manager final : public Counted<ITransactionDispenser>, public IDtcToXaHelperSinglePipe {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_ITransactionDispenser)
            return Answer(static_cast<ITransactionDispenser*>(this), out);
        if (iid == IID_IDtcToXaHelperSinglePipe) return Answer(static_cast<IDtcToXaHelperSinglePipe*>(this), out);
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return Counted<ITransactionDispenser>::AddRef(); }
    uint32_t Release() override { return Counted<ITransactionDispenser>::Release(); }

    HRESULT BeginTransaction(IUnknown* outer, int32_t, DWORD, void*, ITransaction** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (outer) return E_NOTIMPL;
        auto* t = new (std::nothrow) Transaction;
        if (!t) return E_OUTOFMEMORY;
        std::lock_guard<std::mutex> lk(RegistryLock());
        Transactions().insert(t);
        *out = t;
        return S_OK;
    }

    HRESULT XARMCreate(const char* openString, const char* switchFile, DWORD* rmCookie) override
    {
        if (!openString || !switchFile || !rmCookie) return E_INVALIDARG;
        *rmCookie = 0;
        // The file must hold an XA resource manager that hands out its switch.
        void* lib = dlopen(switchFile, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return XACT_E_CONNECTION_DENIED;
        using GetSwitch = HRESULT (*)(DWORD, xa_switch_t**);
        auto get = reinterpret_cast<GetSwitch>(dlsym(lib, "GetXaSwitch"));
        xa_switch_t* sw = nullptr;
        if (!get || get(0, &sw) != S_OK || !sw) {
            dlclose(lib);
            return XACT_E_CONNECTION_DENIED;
        }
        const DWORD cookie = s_nextCookie.fetch_add(1);
        std::lock_guard<std::mutex> lk(RegistryLock());
        Rms()[cookie] = RmEntry{openString, lib};
        *rmCookie = cookie;
        return S_OK;
    }

    HRESULT ConvertTridToXID(DWORD* transaction, DWORD rmCookie, XID* xid) override
    {
        if (!xid) return E_INVALIDARG;
        if (!KnownRm(rmCookie)) return E_INVALIDARG;
        Transaction* t = FindTransaction(transaction);
        if (!t) return XACT_E_NOTRANSACTION;
        {
            // The transaction's id, and one branch per resource manager.
            memset(xid, 0, sizeof *xid);
            xid->formatID = 0x4B56544E;
            xid->gtrid_length = 16;
            xid->bqual_length = 4;
            memcpy(xid->data, t->id, 16);
            for (int i = 0; i < 4; ++i) xid->data[16 + i] = (char)(rmCookie >> (24 - 8 * i));
        }
        t->Release();
        return S_OK;
    }

    HRESULT EnlistWithRM(DWORD rmCookie, ITransaction* transaction, ITransactionResourceAsync* resource,
                         ITransactionEnlistmentAsync** enlistment) override
    {
        if (!enlistment) return E_INVALIDARG;
        *enlistment = nullptr;
        if (!resource || !KnownRm(rmCookie)) return E_INVALIDARG;
        Transaction* t = FindTransaction(transaction);
        if (!t) return XACT_E_NOTRANSACTION;
        Enlistment* e = nullptr;
        HRESULT hr = t->Enlist(resource, &e);
        t->Release();
        if (hr == S_OK) *enlistment = e;
        return hr;
    }

    void ReleaseRMCookie(DWORD rmCookie, BOOL) override
    {
        std::lock_guard<std::mutex> lk(RegistryLock());
        auto it = Rms().find(rmCookie);
        if (it == Rms().end()) return;
        // The open string holds the password.
        std::string& open = it->second.openString;
        open.resize(open.capacity());
        explicit_bzero(open.data(), open.size());
        dlclose(it->second.switchLib);
        Rms().erase(it);
    }
};

// The task allocator: the C library's heap.
class Malloc final : public IMalloc {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = iid == IID_IUnknown ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    void* Alloc(size_t size) override { return malloc(size); }
    void Free(void* p) override { free(p); }
};
Malloc s_malloc;

}  // namespace

PF_DTC_API HRESULT CoGetMalloc(DWORD context, IMalloc** out)
{
    if (!out) return E_INVALIDARG;
    *out = context == 1 ? &s_malloc : nullptr;
    return *out ? S_OK : E_INVALIDARG;
}

PF_DTC_API HRESULT DtcGetTransactionManager(const char*, const char*, const IID& iid, DWORD, uint16_t, void*,
                                            void** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    auto* m = new (std::nothrow) Manager;
    if (!m) return E_OUTOFMEMORY;
    HRESULT hr = m->QueryInterface(iid, out);
    m->Release();
    return hr;
}

PF_DTC_API void pfDtcSetPhaseObserver(void (*observer)(ITransaction*, int, void*), void* arg)
{
    s_observerArg = arg;
    s_observer = observer;
}

PF_DTC_API int pfDtcLiveObjects() { return s_live.load(); }
