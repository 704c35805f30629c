// Critical sections (re-entrant, as Windows ones are) and the binary lock that a
// thread other than its holder may release.
#pragma once
#include <pthread.h>
#include <atomic>

struct CsSection {
    pthread_mutex_t mtx;
    int ready;           // 1 between CsInit and CsDelete
};

void CsInit(CsSection* cs);
void CsDelete(CsSection* cs);
void CsEnter(CsSection* cs);
void CsLeave(CsSection* cs);

// Scoped use of a section: entered at the start of a block, left on every path out.
struct CsGuard {
    CsSection* cs;
};
void CsGuardEnter(CsGuard* g, CsSection* cs);
void CsGuardLeave(CsGuard* g);

// RAII form for C++ callers.
class CsLock {
public:
    explicit CsLock(CsSection* cs) : cs_(cs) { CsEnter(cs_); }
    ~CsLock() { CsLeave(cs_); }
    CsLock(const CsLock&) = delete;
    CsLock& operator=(const CsLock&) = delete;
private:
    CsSection* cs_;
};

// A lock that any thread may release (a connection's call lock: the transaction
// coordinator takes it at prepare and releases it at commit on another thread).
// Every ODBC call on a connection takes and drops it, so the free case is one
// atomic exchange; only a waiter sleeps.
struct BinLock {
    std::atomic<int> held{0};
};
void BinLockAcquire(BinLock* l);
bool BinLockTryAcquire(BinLock* l);
void BinLockRelease(BinLock* l);
