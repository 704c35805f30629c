#include "util/os_thread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

struct OsThreadState {
    OsObject obj;                 // first: OsThreadHandle answers &obj
    std::thread th;
    std::atomic<int> active{0};
    std::atomic<int> stop{0};
    uint32_t tid = 0;             // published by the thread under the sync lock
    bool orphaned = false;        // closed while running: the thread frees the state
};

namespace {

// One lock and one condition for every waitable object; see the header.
// Never destroyed: threads of the library (an XA worker) may still wait on
// them while the exit handlers of a process that calls exit() run, and the
// destruction of a condition with waiters waits for ever.
std::mutex& SyncLock()
{
    static auto* m = new std::mutex;
    return *m;
}

std::condition_variable& SyncCond()
{
    static auto* c = new std::condition_variable;
    return *c;
}

// Counts change under the sync lock; a waiter that spins reads them without it.
bool IsSignalled(const OsObject* o) { return __atomic_load_n(&o->count, __ATOMIC_ACQUIRE) > 0; }

void SetCount(OsObject* o, int64_t n) { __atomic_store_n(&o->count, n, __ATOMIC_RELEASE); }

// Takes the signal of a ready object: events reset, semaphores lose a count,
// an ended thread stays signalled.
void Consume(OsObject* o)
{
    if (o->kind != OSOBJ_THREAD) SetCount(o, o->count - 1);
}

// How long a wait set polls before it sleeps. A hand-over to a worker thread
// that sleeps costs two wake-ups, 10-25 us each on a virtual machine, while
// most XA verbs and statement calls the worker runs take under 100 us;
// polling catches their answer, and the worker's next task, without a
// wake-up. A process confined to one CPU would only take the time from the
// thread it waits for, so it sleeps at once.
std::chrono::microseconds SpinBudget()
{
    static const std::chrono::microseconds budget = [] {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const bool many = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
        return std::chrono::microseconds(many ? 100 : 0);
    }();
    return budget;
}

// Polls the set until one of its objects looks signalled or the budget is
// spent; the caller then checks again under the lock.
void SpinOn(const OsWaitSet* set)
{
    const auto budget = SpinBudget();
    if (budget.count() <= 0) return;
    const auto end = std::chrono::steady_clock::now() + budget;
    for (unsigned k = 1;; ++k) {
        for (uint32_t i = 0; i < set->count; ++i)
            if (IsSignalled(set->handles[i])) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (k % 64 == 0 && std::chrono::steady_clock::now() > end) return;
    }
}

OsObject* NewObject(OsObjectKind kind, int64_t count, int64_t max)
{
    auto o = new (std::nothrow) OsObject;
    if (o) *o = OsObject{kind, count, max};
    return o;
}

void ThreadBody(OsThreadState* st, OsThreadClosure* c)
{
    {
        std::lock_guard<std::mutex> lk(SyncLock());
        st->tid = static_cast<uint32_t>(syscall(SYS_gettid));
    }
    SyncCond().notify_all();
    OsThreadMain(c);
    st->active.store(0);
    bool orphaned;
    {
        std::lock_guard<std::mutex> lk(SyncLock());
        SetCount(&st->obj, 1);
        orphaned = st->orphaned;
    }
    SyncCond().notify_all();
    if (orphaned) delete st;   // detached: nobody else holds the state any more
}

int AddHandle(OsWaitSet* set, OsHandle h)
{
    if (!set || !h || set->count >= OS_WAITSET_MAX) return 0;
    set->handles[set->count++] = h;
    return 1;
}

}  // namespace

// ---- threads ---------------------------------------------------------------

int OsThreadMain(OsThreadClosure* c)
{
    return c && c->fn ? c->fn(c->arg) : 0;
}

int OsThreadStart(OsThread* t, OsThreadClosure* c)
{
    if (!t) return 0;
    t->handle = nullptr;
    t->closure = c;
    t->id = 0;
    if (!c || !c->fn) return 0;
    auto st = new (std::nothrow) OsThreadState;
    if (!st) return 0;
    st->obj = OsObject{OSOBJ_THREAD, 0, 1};
    st->active.store(1);   // active from the start, as a created thread is
    try {
        st->th = std::thread(ThreadBody, st, c);
    } catch (...) {
        delete st;
        return 0;
    }
    {
        std::unique_lock<std::mutex> lk(SyncLock());
        SyncCond().wait(lk, [st] { return st->tid != 0; });
        t->id = st->tid;
    }
    t->handle = st;
    return 1;
}

int OsThreadJoin(OsThread* t)
{
    if (!t || !t->handle) return 0;
    OsThreadState* st = t->handle;
    if (st->th.joinable()) {
        if (st->th.get_id() == std::this_thread::get_id()) return 0;   // would wait for itself
        st->th.join();
    }
    return 1;
}

void OsThreadRequestStop(OsThread* t)
{
    if (t && t->handle) t->handle->stop.store(1);
}

int OsThreadStopRequested(const OsThread* t)
{
    return t && t->handle ? t->handle->stop.load() : 0;
}

int OsThreadIsActive(const OsThread* t)
{
    return t && t->handle ? t->handle->active.load() : 0;
}

OsHandle OsThreadHandle(const OsThread* t)
{
    return t && t->handle ? &t->handle->obj : nullptr;
}

void OsThreadClose(OsThread* t)
{
    if (!t || !t->handle) return;
    OsThreadState* st = t->handle;
    t->handle = nullptr;
    bool ended;
    {
        std::lock_guard<std::mutex> lk(SyncLock());
        ended = st->obj.count != 0;
        if (!ended) st->orphaned = true;
    }
    if (ended) {
        if (st->th.joinable()) st->th.join();   // returns at once: the function is done
        delete st;
    } else {
        st->th.detach();
    }
}

// ---- events ------------------------------------------------------------------

int OsEventCreate(OsEvent* e, int initiallySignalled)
{
    if (!e) return 0;
    e->handle = NewObject(OSOBJ_EVENT, initiallySignalled ? 1 : 0, 1);
    return e->handle ? 1 : 0;
}

int OsEventSet(OsEvent* e)
{
    if (!e || !e->handle) return 0;
    {
        std::lock_guard<std::mutex> lk(SyncLock());
        SetCount(e->handle, 1);
    }
    SyncCond().notify_all();
    return 1;
}

int OsEventWait(OsEvent* e)
{
    if (!e || !e->handle) return 0;
    OsObject* o = e->handle;
    std::unique_lock<std::mutex> lk(SyncLock());
    SyncCond().wait(lk, [o] { return IsSignalled(o); });
    Consume(o);
    return 1;
}

OsHandle OsEventHandle(const OsEvent* e) { return e ? e->handle : nullptr; }

void OsEventClose(OsEvent* e)
{
    if (!e) return;
    delete e->handle;
    e->handle = nullptr;
}

// ---- semaphores ----------------------------------------------------------------

int OsSemaphoreCreate(OsSemaphore* s, int32_t initialCount, int32_t maximumCount)
{
    if (!s) return 0;
    s->handle = nullptr;
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return 0;
    s->handle = NewObject(OSOBJ_SEMAPHORE, initialCount, maximumCount);
    return s->handle ? 1 : 0;
}

int OsSemaphoreRelease(OsSemaphore* s)
{
    if (!s || !s->handle) return 0;
    {
        std::lock_guard<std::mutex> lk(SyncLock());
        if (s->handle->count >= s->handle->max) return 0;
        SetCount(s->handle, s->handle->count + 1);
    }
    SyncCond().notify_all();
    return 1;
}

int OsSemaphoreWait(OsSemaphore* s)
{
    if (!s || !s->handle) return 0;
    OsObject* o = s->handle;
    std::unique_lock<std::mutex> lk(SyncLock());
    SyncCond().wait(lk, [o] { return IsSignalled(o); });
    Consume(o);
    return 1;
}

OsHandle OsSemaphoreHandle(const OsSemaphore* s) { return s ? s->handle : nullptr; }

void OsSemaphoreClose(OsSemaphore* s)
{
    if (!s) return;
    delete s->handle;
    s->handle = nullptr;
}

// ---- wait sets -------------------------------------------------------------------

void OsWaitSetClear(OsWaitSet* set)
{
    if (set) set->count = 0;
}

int OsWaitSetAddEvent(OsWaitSet* set, const OsEvent* e) { return AddHandle(set, OsEventHandle(e)); }
int OsWaitSetAddSemaphore(OsWaitSet* set, const OsSemaphore* s) { return AddHandle(set, OsSemaphoreHandle(s)); }
int OsWaitSetAddThread(OsWaitSet* set, const OsThread* t) { return AddHandle(set, OsThreadHandle(t)); }

int OsWaitSetWaitAny(OsWaitSet* set, int waitAll)
{
    if (!set || set->count == 0 || set->count > OS_WAITSET_MAX) return -1;
    const uint32_t n = set->count;
    if (waitAll) {
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = i + 1; j < n; ++j)
                if (set->handles[i] == set->handles[j]) return -1;
    }
    std::unique_lock<std::mutex> lk(SyncLock());
    bool spun = false;
    for (;;) {
        if (waitAll) {
            bool all = true;
            for (uint32_t i = 0; i < n && all; ++i) all = IsSignalled(set->handles[i]);
            if (all) {
                for (uint32_t i = 0; i < n; ++i) Consume(set->handles[i]);
                return 0;
            }
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                if (IsSignalled(set->handles[i])) {
                    Consume(set->handles[i]);
                    return static_cast<int>(i);
                }
            }
        }
        if (!spun) {
            spun = true;
            lk.unlock();
            SpinOn(set);
            lk.lock();
            continue;
        }
        SyncCond().wait(lk);
    }
}
