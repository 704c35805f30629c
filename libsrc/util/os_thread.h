// Threads, auto-reset events, counting semaphores and waits on several of
// them at once. Critical sections and CsGuard live in util/os_sync.h.
//
// Every object is a small record that its owner embeds or allocates; the
// functions take a pointer to it. Its "handle" is a pointer to the shared
// waitable state (OsObject), NULL when creation failed. Waits never time out.
//
// All events, semaphores and thread ends are guarded by one process-wide
// mutex and condition variable, so that a wait set can wait for any of them
// (the driver has only a handful of worker threads: the broadcast is cheap).
// A wait set polls for up to 100 us before it sleeps, on machines with more
// than one CPU: a worker's hand-over then costs no wake-up.
//
// Threads are never killed from outside: a thread killed while holding a lock
// or inside the Java VM would leave both broken. The owner asks the thread to
// stop (OsThreadRequestStop), wakes it if it waits (sets its event), and joins
// it; the thread function polls OsThreadStopRequested.
#pragma once
#include <cstdint>

enum OsObjectKind : uint32_t {
    OSOBJ_EVENT = 1,
    OSOBJ_SEMAPHORE = 2,
    OSOBJ_THREAD = 3,
};

// The waitable state behind a handle. count: event 1 = signalled; semaphore
// the free count (at most max); thread 1 once its function returned.
struct OsObject {
    OsObjectKind kind;
    int64_t count;
    int64_t max;
};
using OsHandle = OsObject*;

struct OsThreadClosure {
    int (*fn)(void* arg);   // its answer becomes the thread's exit code
    void* arg;
};

struct OsThreadState;       // owned by the module: the thread object and flags

struct OsThread {
    OsThreadState* handle;  // NULL when the thread could not be started
    OsThreadClosure* closure;
    uint32_t id;            // kernel thread id (as in trace lines)
};

struct OsEvent {
    OsObject* handle;       // auto-reset event
};

struct OsSemaphore {
    OsObject* handle;
};

constexpr uint32_t OS_WAITSET_MAX = 64;   // the limit of one multiple-object wait

struct OsWaitSet {
    OsHandle handles[OS_WAITSET_MAX];
    uint32_t count;
};

// Threads. The closure must outlive the thread.
int OsThreadStart(OsThread* t, OsThreadClosure* c);        // 1 started, 0 failed (handle NULL)
int OsThreadMain(OsThreadClosure* c);                      // runs c->fn(c->arg)
int OsThreadJoin(OsThread* t);                             // 1 when the thread has ended
void OsThreadRequestStop(OsThread* t);                     // sets the stop flag
int OsThreadStopRequested(const OsThread* t);              // 1 once a stop was requested
int OsThreadIsActive(const OsThread* t);                   // 1 while the thread function runs
OsHandle OsThreadHandle(const OsThread* t);                // what a wait set waits on
void OsThreadClose(OsThread* t);                           // frees the handle (a running thread is detached)

// Auto-reset events: a wait consumes the signal.
int OsEventCreate(OsEvent* e, int initiallySignalled);     // 1 created, 0 failed (handle NULL)
int OsEventSet(OsEvent* e);                                // 1 signalled, 0 no handle
int OsEventWait(OsEvent* e);                               // 1 when a signal was taken, 0 no handle
OsHandle OsEventHandle(const OsEvent* e);
void OsEventClose(OsEvent* e);

// Counting semaphores.
int OsSemaphoreCreate(OsSemaphore* s, int32_t initialCount, int32_t maximumCount);  // 1 / 0
int OsSemaphoreRelease(OsSemaphore* s);                    // 1 released, 0 at maximum or no handle
int OsSemaphoreWait(OsSemaphore* s);                       // 1 when a count was taken, 0 no handle
OsHandle OsSemaphoreHandle(const OsSemaphore* s);
void OsSemaphoreClose(OsSemaphore* s);

// Wait sets.
void OsWaitSetClear(OsWaitSet* set);
int OsWaitSetAddEvent(OsWaitSet* set, const OsEvent* e);   // 0 when full or no handle, else 1
int OsWaitSetAddSemaphore(OsWaitSet* set, const OsSemaphore* s);
int OsWaitSetAddThread(OsWaitSet* set, const OsThread* t);
// waitAll 0: waits until one object is signalled, takes its signal (an event
// resets, a semaphore count is taken) and answers its index, the lowest when
// several are. waitAll 1: waits until all are signalled at once, takes them
// all and answers 0. -1 for an empty set, or for waitAll on a set holding one
// object twice (that wait could never be satisfied).
int OsWaitSetWaitAny(OsWaitSet* set, int waitAll);
