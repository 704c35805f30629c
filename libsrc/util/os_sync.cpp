/*
 * Builds the critical sections on recursive pthread mutexes, and the binary lock on one atomic
 * word that waiting threads sleep on through wait and notify.
 */
#include "util/os_sync.h"

void CsInit(CsSection* cs)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread already inside the section can enter it again; each enter needs its
    // own leave.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mtx, &attr);
    pthread_mutexattr_destroy(&attr);
    cs->ready = 1;
}

void CsDelete(CsSection* cs)
{
    // ready makes a second CsDelete on the same section do nothing.
    if (cs->ready) {
        pthread_mutex_destroy(&cs->mtx);
        cs->ready = 0;
    }
}

void CsEnter(CsSection* cs) { pthread_mutex_lock(&cs->mtx); }
void CsLeave(CsSection* cs) { pthread_mutex_unlock(&cs->mtx); }

void CsGuardEnter(CsGuard* g, CsSection* cs)
{
    g->cs = cs;
    CsEnter(cs);
}

void CsGuardLeave(CsGuard* g)
{
    if (g->cs) {
        CsLeave(g->cs);
        g->cs = nullptr;
    }
}

void BinLockAcquire(BinLock* l)
{
    while (l->held.exchange(1, std::memory_order_acquire)) l->held.wait(1, std::memory_order_relaxed);
}

bool BinLockTryAcquire(BinLock* l) { return l->held.exchange(1, std::memory_order_acquire) == 0; }

void BinLockRelease(BinLock* l)
{
    l->held.store(0, std::memory_order_release);
    // Wakes one sleeper, which retries the exchange; a thread arriving meanwhile may take the lock
    // first.
    l->held.notify_one();
}
