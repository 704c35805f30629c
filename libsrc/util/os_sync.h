// Critical sections (re-entrant, as Windows ones are) and the binary lock that a
// thread other than its holder may release.
#pragma once
#include <pthread.h>
#include <condition_variable>
#include <mutex>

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
struct BinLock {
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
};
void BinLockAcquire(BinLock* l);
bool BinLockTryAcquire(BinLock* l);
void BinLockRelease(BinLock* l);
