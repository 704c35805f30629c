#include "xa/xa_worker.h"

namespace {

void CloseObjects(XaWorker* w)
{
    OsEventClose(&w->stop);
    OsSemaphoreClose(&w->mailbox.request);
    OsSemaphoreClose(&w->mailbox.mailboxFree);
    OsEventClose(&w->mailbox.done);
}

}  // namespace

int XaWorkerNew(XaWorker* w)
{
    if (!w) return 0;
    *w = XaWorker{};
    w->mailbox.worker = w;
    w->closure = OsThreadClosure{XaWorkerLoop, w};
    const bool created = OsEventCreate(&w->stop, 0) && OsSemaphoreCreate(&w->mailbox.request, 0, 1) &&
                         OsSemaphoreCreate(&w->mailbox.mailboxFree, 1, 1) && OsEventCreate(&w->mailbox.done, 0);
    // Without all of its objects the worker could not be handed tasks or be
    // stopped: do not start a thread that nobody could reach.
    if (!created || !OsThreadStart(&w->thread, &w->closure)) {
        CloseObjects(w);
        return 0;
    }
    return 1;
}

int XaWorkerStop(XaWorker* w)
{
    if (!w || !w->thread.handle) return 1;
    // The event wakes the worker out of its wait; the flag records the
    // request for anyone who watches the thread.
    OsEventSet(&w->stop);
    OsThreadRequestStop(&w->thread);
    // Fails only when the worker would wait for itself; its memory must then stay.
    return OsThreadJoin(&w->thread);
}

void XaWorkerRelease(XaWorker* w)
{
    if (!w) return;
    // The thread handle stays open until here: a caller still inside a
    // hand-over may be waiting on it to learn that the worker ended.
    OsThreadClose(&w->thread);
    CloseObjects(w);
}

int XaTaskPost(XaWorker* w, void (*fn)(void*), void* arg)
{
    if (!w) return 0;
    return XaWorkerPost(&w->mailbox, XaTask{fn, arg});
}

int XaWorkerPost(XaMailbox* mb, XaTask task)
{
    XaWorker* w = mb ? mb->worker : nullptr;
    if (!w || !OsThreadIsActive(&w->thread)) return 0;

    // Every wait also watches the thread: a worker that ends while this
    // caller waits would otherwise leave it waiting for ever.
    OsWaitSet set;
    OsWaitSetClear(&set);
    OsWaitSetAddSemaphore(&set, &mb->mailboxFree);
    OsWaitSetAddThread(&set, &w->thread);
    if (set.count != 2 || OsWaitSetWaitAny(&set, 0) != 0) return 0;

    mb->task = task;
    OsSemaphoreRelease(&mb->request);

    OsWaitSetClear(&set);
    OsWaitSetAddEvent(&set, &mb->done);
    OsWaitSetAddThread(&set, &w->thread);
    // The done event comes first in the set: a task that ran just before the
    // thread ended still counts as run.
    const int ran = OsWaitSetWaitAny(&set, 0) == 0;
    OsSemaphoreRelease(&mb->mailboxFree);
    return ran ? 1 : 0;
}

int XaWorkerWait(XaMailbox* mb, XaTask* out, OsEvent* stop)
{
    OsWaitSet set;
    OsWaitSetClear(&set);
    // The stop event comes first: once asked to stop, the worker takes no new task.
    OsWaitSetAddEvent(&set, stop);
    OsWaitSetAddSemaphore(&set, &mb->request);
    if (set.count != 2 || OsWaitSetWaitAny(&set, 0) != 1) return 0;
    *out = mb->task;
    return 1;
}

int XaWorkerLoop(void* worker)
{
    auto* w = static_cast<XaWorker*>(worker);
    XaTask task{};
    while (XaWorkerWait(&w->mailbox, &task, &w->stop)) {
        if (task.fn) task.fn(task.arg);
        w->mailbox.task = task;
        OsEventSet(&w->mailbox.done);
    }
    XaWorkerOnExit();
    return 0;
}

void (*g_xaWorkerExitHook)() = nullptr;

void XaWorkerOnExit()
{
    if (g_xaWorkerExitHook) g_xaWorkerExitHook();
}
