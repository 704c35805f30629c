#include "drv_jdbc/agent_watch.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/jni_call.h"
#include "util/log.h"
#include "util/sqlstate.h"

using Clock = std::chrono::steady_clock;

// The watched calls and the thread that aborts the connections of those
// past their deadline. Made once and never freed: the thread waits on them
// for the life of the process, also while the process exits.
struct WatchList {
    std::mutex lock;
    std::condition_variable changed;
    AgentWatch* first = nullptr;
    bool threadStarted = false;

    static WatchList& Get()
    {
        static WatchList* list = new WatchList;
        return *list;
    }

    // Under lock: sets a deadline on w (an earlier one stays unless later is
    // allowed) and makes sure the thread watches it.
    void Arm(AgentWatch* w, Clock::time_point deadline, bool later = false)
    {
        if (w->armed_ && w->deadline_ <= deadline && !later) return;
        w->armed_ = true;
        w->deadline_ = deadline;
        if (!threadStarted) {
            threadStarted = true;
            std::thread(&WatchList::Run, this).detach();
        }
        changed.notify_all();
    }

    void Run()
    {
        std::unique_lock<std::mutex> lk(lock);
        for (;;) {
            AgentWatch* due = nullptr;
            for (AgentWatch* w = first; w; w = w->next_)
                if (w->armed_ && w->ended_ == ST_OK && (!due || w->deadline_ < due->deadline_)) due = w;
            if (!due) {
                changed.wait(lk);
                continue;
            }
            // A copy: the call may end (and its watch go) while this waits.
            const Clock::time_point deadline = due->deadline_;
            if (Clock::now() < deadline) {
                changed.wait_until(lk, deadline);
                continue;
            }
            // The call stays on its thread's stack while aborting is set.
            due->ended_ = due->cancelled_ ? SC_S1008_CANCELLED : SC_S1T00_TIMEOUT;
            due->aborting_ = true;
            AgentConnection* c = due->s_->owner;
            lk.unlock();
            Abort(c);
            lk.lock();
            due->aborting_ = false;
            changed.notify_all();
        }
    }

    // Connection.abort closes the connection's link at once, whatever call
    // waits on it; the work runs on the common pool, so this thread never
    // waits on the link itself.
    static void Abort(AgentConnection* c)
    {
        JNIEnv* env = jAttachThread();
        if (!env || !c || !c->jconn) return;
        JLocalFrame frame(env, 8);
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "no answer within the grace period: aborting the connection");
        jclass pool = env->FindClass("java/util/concurrent/ForkJoinPool");
        jmethodID common = pool ? env->GetStaticMethodID(pool, "commonPool", "()Ljava/util/concurrent/ForkJoinPool;")
                                : nullptr;
        jobject executor = common ? env->CallStaticObjectMethod(pool, common) : nullptr;
        if (!executor || env->ExceptionCheck()) {
            env->ExceptionClear();
            return;
        }
        if (jCallVoidMethod(env, c->jconn, nullptr, "abort", "(Ljava/util/concurrent/Executor;)V", executor) !=
            ST_OK) {
            // A JDBC driver without abort leaves the call waiting for the data source.
            log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "Connection.abort failed");
            env->ExceptionClear();
        }
    }
};

namespace {

Clock::time_point TimeoutDeadline(int32_t timeoutSeconds)
{
    return Clock::now() + std::chrono::seconds((int64_t)timeoutSeconds + kAbortGraceSeconds);
}

}  // namespace

AgentWatch::AgentWatch(AgentStatement* s, int32_t timeoutSeconds) : s_(s), timeout_(timeoutSeconds)
{
    WatchList& list = WatchList::Get();
    std::lock_guard<std::mutex> lk(list.lock);
    next_ = list.first;
    list.first = this;
    if (timeout_ > 0) list.Arm(this, TimeoutDeadline(timeout_));
}

AgentWatch::~AgentWatch()
{
    WatchList& list = WatchList::Get();
    std::unique_lock<std::mutex> lk(list.lock);
    list.changed.wait(lk, [this] { return !aborting_; });
    for (AgentWatch** p = &list.first; *p; p = &(*p)->next_) {
        if (*p == this) {
            *p = next_;
            break;
        }
    }
}

namespace {

// After a failure: the JDBC connection closed itself (a data source that
// ended the session, whatever SQLSTATE its driver gave the failure).
bool LinkClosed(AgentStatement* s)
{
    uint8_t closed = 0;
    if (!s->env || !s->owner || !s->owner->jconn) return false;
    if (jCallBooleanMethod(s->env, s->owner->jconn, nullptr, "isClosed", "()Z", &closed) != ST_OK) {
        s->env->ExceptionClear();
        return false;
    }
    return closed != 0;
}

}  // namespace

StatusCode AgentWatch::Outcome(StatusCode st)
{
    StatusCode ended;
    {
        WatchList& list = WatchList::Get();
        std::lock_guard<std::mutex> lk(list.lock);
        ended = ended_;
    }
    if (ended == ST_OK) {
        if (st != ST_OK && strncmp(SqlStateText(st), "01", 2) != 0 && LinkClosed(s_))
            agentErrAppendLinkLost(&s_->errs, "the connection is closed");
        return st;
    }
    agentErrClear(&s_->errs);
    agentErrPost(&s_->errs, ended);
    char why[128];
    snprintf(why, sizeof why,
             "the data source did not act on the timeout or cancel within %d seconds; the connection was closed",
             kAbortGraceSeconds);
    agentErrAppendLinkLost(&s_->errs, why);
    return ended;
}

void agentWatchCancel(AgentStatement* s)
{
    WatchList& list = WatchList::Get();
    std::lock_guard<std::mutex> lk(list.lock);
    for (AgentWatch* w = list.first; w; w = w->next_) {
        if (w->s_ != s || w->ended_ != ST_OK) continue;
        w->cancelled_ = true;
        list.Arm(w, Clock::now() + std::chrono::seconds(kAbortGraceSeconds));
    }
}

void agentWatchRestart(AgentStatement* s)
{
    WatchList& list = WatchList::Get();
    std::lock_guard<std::mutex> lk(list.lock);
    for (AgentWatch* w = list.first; w; w = w->next_)
        if (w->s_ == s && w->timeout_ > 0 && !w->cancelled_ && w->ended_ == ST_OK)
            list.Arm(w, TimeoutDeadline(w->timeout_), true);
}
