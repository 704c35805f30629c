// The worker thread of an XA-opened connection and its single-slot mailbox.
// A calling thread hands a task over, the worker runs it, the caller takes
// the result back. The worker is stopped cooperatively: its stop event is
// signalled, it leaves its loop between tasks, and its thread is joined.
// Nothing here waits for a worker that has ended: a hand-over to an ended
// worker fails instead of blocking.
#pragma once
#include <cstdint>

#include "util/os_thread.h"

struct XaWorker;

struct XaTask {
    void (*fn)(void* arg);
    void* arg;
};

// One task at a time: mailboxFree admits one caller, request wakes the
// worker, done tells the caller that the task ran.
struct XaMailbox {
    XaTask task;
    OsSemaphore request;      // initial 0, maximum 1
    OsSemaphore mailboxFree;  // initial 1, maximum 1
    OsEvent done;             // auto-reset, initially not signalled
    XaWorker* worker;
};

struct XaWorker {
    OsThread thread;          // handle NULL when the thread could not be started
    OsEvent stop;             // auto-reset, initially not signalled
    XaMailbox mailbox;
    int32_t terminate;        // the agent's wish to end workers at once; they still end cooperatively
    OsThreadClosure closure;  // {XaWorkerLoop, this worker}
};

// Creates the synchronisation objects and starts the thread; 1 when the
// thread runs, 0 when something could not be created (then no thread runs
// and every hand-over fails).
int XaWorkerNew(XaWorker* w);
// Asks the worker to stop, waits for its thread to end and releases the
// thread. Safe to call again. 1 when no thread of this worker runs any more.
int XaWorkerStop(XaWorker* w);
// Closes the events and semaphores of a worker that XaWorkerStop ended.
void XaWorkerRelease(XaWorker* w);
// Runs fn(arg) on the worker; 1 when it ran, 0 when it could not be handed over.
int XaTaskPost(XaWorker* w, void (*fn)(void*), void* arg);
// The caller's side of the hand-over: 1 when the task ran, 0 when the worker
// was not running or ended before it took the task.
int XaWorkerPost(XaMailbox* mb, XaTask task);
// The worker's side: 1 with the next task, 0 when the stop event came first.
int XaWorkerWait(XaMailbox* mb, XaTask* out, OsEvent* stop);
// The worker thread's function (argument: the XaWorker); answers 0.
int XaWorkerLoop(void* worker);
// Runs on the worker thread just before it ends: calls the exit hook, through
// which the agent detaches a thread that ran Java from the VM (a thread that
// ends attached would keep the VM waiting for it).
void XaWorkerOnExit();
extern void (*g_xaWorkerExitHook)();
