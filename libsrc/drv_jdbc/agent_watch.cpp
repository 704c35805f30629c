#include "drv_jdbc/agent_watch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/jni_call.h"
#include "util/app_call.h"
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
    // allowed) and makes sure the thread watches it. The grace period before
    // the deadline is when the timeout or cancel came.
    void Arm(AgentWatch* w, Clock::time_point deadline, bool later = false)
    {
        if (w->armed_ && w->deadline_ <= deadline && !later) return;
        w->armed_ = true;
        w->deadline_ = deadline;
        w->cutDue_ = false;
        if (!threadStarted) {
            threadStarted = true;
            std::thread(&WatchList::Run, this).detach();
        }
        changed.notify_all();
    }

    // The time the timeout or cancel of w came (its deadline less the grace).
    static Clock::time_point CutTime(const AgentWatch* w)
    {
        return w->deadline_ - std::chrono::seconds(kAbortGraceSeconds);
    }

    void Run()
    {
        std::unique_lock<std::mutex> lk(lock);
        for (;;) {
            AgentWatch* due = nullptr;
            AgentWatch* cut = nullptr;
            Clock::time_point next = Clock::time_point::max();
            const Clock::time_point now = Clock::now();
            for (AgentWatch* w = first; w; w = w->next_) {
                if (!w->armed_ || w->ended_ != ST_OK) continue;
                if (!w->cutDue_) {
                    if (CutTime(w) <= now) w->cutDue_ = true;
                    else next = std::min(next, CutTime(w));
                }
                if (w->cutDue_ && w->metaWaits_ > 0 && !w->cut_) cut = w;
                if (!due || w->deadline_ < due->deadline_) due = w;
            }
            if (cut) {
                cut->cut_ = true;
                // The call ends only after the cancel was sent: it may land
                // on a later statement of the same call, never on the next call.
                cut->cutting_ = CancelRunning(cut);
                continue;
            }
            if (!due) {
                changed.wait(lk);
                continue;
            }
            // A copy: the call may end (and its watch go) while this waits.
            const Clock::time_point deadline = due->deadline_;
            if (now < deadline) {
                changed.wait_until(lk, std::min(next, deadline));
                continue;
            }
            // The call stays on its thread's stack while aborting is set.
            due->ended_ = due->cancelled_ ? SC_S1008_CANCELLED : SC_S1T00_TIMEOUT;
            due->aborting_ = true;
            AgentConnection* c = due->s_->owner;
            lk.unlock();
            const bool aborted = Abort(c);
            lk.lock();
            due->abortFailed_ = !aborted;
            due->aborting_ = false;
            changed.notify_all();
        }
    }

    // The connection's own cancel of what it runs: a public cancelQuery() of
    // the JDBC connection, or of the connection it wraps (unwrap). It ends a
    // wait that is no execution and keeps the connection. Sent from a thread
    // of its own, which holds the connection object: a data source that does
    // not answer holds that thread, never this one. Under lock, with the call
    // on its thread's stack.
    static bool CancelRunning(AgentWatch* w)
    {
        AgentConnection* c = w->s_->owner;
        JNIEnv* env = jAttachThread();
        jobject conn = env && c && c->jconn ? env->NewGlobalRef(c->jconn) : nullptr;
        if (!conn) return false;
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "timeout or cancel: cancelling the connection's running query");
        std::thread([w, conn] {
            if (JNIEnv* e = jAttachThread()) {
                SendCancelQuery(e, conn);
                e->DeleteGlobalRef(conn);
            }
            WatchList& list = Get();
            std::lock_guard<std::mutex> lk(list.lock);
            w->cutting_ = false;
            list.changed.notify_all();
        }).detach();
        return true;
    }

    static void SendCancelQuery(JNIEnv* env, jobject conn)
    {
        JLocalFrame frame(env, 16);
        jobject targets[2] = {conn, nullptr};
        jclass iface = env->FindClass("java/sql/Connection");
        if (iface && jCallObjectMethod(env, conn, nullptr, "unwrap", "(Ljava/lang/Class;)Ljava/lang/Object;",
                                       &targets[1], iface) != ST_OK)
            targets[1] = nullptr;
        env->ExceptionClear();
        if (targets[1] && env->IsSameObject(targets[0], targets[1])) targets[1] = nullptr;
        for (jobject target : targets) {
            if (!target) continue;
            jclass cls = env->GetObjectClass(target);
            jmethodID m = cls ? env->GetMethodID(cls, "cancelQuery", "()V") : nullptr;
            env->ExceptionClear();
            jobject method = m ? env->ToReflectedMethod(cls, m, JNI_FALSE) : nullptr;
            int32_t modifiers = 0;
            if (!method || jCallIntMethod(env, method, nullptr, "getModifiers", "()I", &modifiers) != ST_OK ||
                !(modifiers & 1)) {   // java.lang.reflect.Modifier.PUBLIC
                env->ExceptionClear();
                continue;
            }
            env->CallVoidMethod(target, m);
            if (!env->ExceptionCheck()) return;
            env->ExceptionClear();
            log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "cancelQuery failed");
        }
    }

    // Connection.abort closes the connection's link at once, whatever call
    // waits on it; the work runs on the common pool, so this thread never
    // waits on the link itself.
    // False when the JDBC driver refused it or lacks it.
    static bool Abort(AgentConnection* c)
    {
        JNIEnv* env = jAttachThread();
        if (!env || !c || !c->jconn) return false;
        JLocalFrame frame(env, 8);
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "no answer within the grace period: aborting the connection");
        jclass pool = env->FindClass("java/util/concurrent/ForkJoinPool");
        jmethodID common = pool ? env->GetStaticMethodID(pool, "commonPool", "()Ljava/util/concurrent/ForkJoinPool;")
                                : nullptr;
        jobject executor = common ? env->CallStaticObjectMethod(pool, common) : nullptr;
        if (!executor || env->ExceptionCheck()) {
            env->ExceptionClear();
            return false;
        }
        if (jCallVoidMethod(env, c->jconn, nullptr, "abort", "(Ljava/util/concurrent/Executor;)V", executor) ==
            ST_OK)
            return true;
        // A JDBC driver without abort leaves the call waiting for the data source.
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "Connection.abort failed");
        env->ExceptionClear();
        return false;
    }
};

namespace {

Clock::time_point TimeoutDeadline(int32_t timeoutSeconds)
{
    return Clock::now() + std::chrono::seconds((int64_t)timeoutSeconds + kAbortGraceSeconds);
}

}  // namespace

namespace {

// The innermost watched call of this thread.
thread_local AgentWatch* t_watch = nullptr;

}  // namespace

AgentWatch::AgentWatch(AgentStatement* s, int32_t timeoutSeconds, Clock::time_point start)
    : s_(s), onThread_(t_watch), timeout_(timeoutSeconds)
{
    for (AgentWatch* o = t_watch; o && !outer_; o = o->onThread_) {
        AgentWatch* top = o->outer_ ? o->outer_ : o;
        if (top->s_->owner == s->owner) outer_ = top;
    }
    t_watch = this;
    WatchList& list = WatchList::Get();
    std::lock_guard<std::mutex> lk(list.lock);
    next_ = list.first;
    list.first = this;
    if (timeout_ <= 0) return;
    if (!outer_) {
        list.Arm(this, start + std::chrono::seconds((int64_t)timeout_ + kAbortGraceSeconds));
    } else if (outer_->timeout_ == 0 && outer_->ended_ == ST_OK) {
        outer_->timeout_ = timeout_;
        outer_->adoptedBy_ = this;
        list.Arm(outer_, TimeoutDeadline(timeout_));
    }
}

AgentWatch::~AgentWatch()
{
    WatchList& list = WatchList::Get();
    std::unique_lock<std::mutex> lk(list.lock);
    list.changed.wait(lk, [this] { return !aborting_ && !cutting_; });
    if (outer_ && outer_->adoptedBy_ == this) {
        // The outer call's own time is unbounded again; a cancel's deadline stays.
        outer_->adoptedBy_ = nullptr;
        outer_->timeout_ = 0;
        if (!outer_->cancelled_ && outer_->ended_ == ST_OK) outer_->armed_ = false;
    }
    for (AgentWatch** p = &list.first; *p; p = &(*p)->next_) {
        if (*p == this) {
            *p = next_;
            break;
        }
    }
    t_watch = onThread_;
}

bool agentLinkClosed(AgentStatement* s)
{
    // The statement's stored environment may be another thread's (the
    // application's statement during a served call): this thread's own.
    JNIEnv* env = jAttachThread();
    uint8_t closed = 0;
    if (!env || !s->owner || !s->owner->jconn) return false;
    if (jCallBooleanMethod(env, s->owner->jconn, nullptr, "isClosed", "()Z", &closed) != ST_OK) {
        env->ExceptionClear();
        return false;
    }
    return closed != 0;
}

namespace {

// A call that did not do its work: neither a success, a warning, nor one of
// the answers that steer the caller (no more rows or results, a cursor
// before the start or past the end, output values, data needed).
bool Failed(StatusCode st)
{
    switch (st) {
    case ST_OK:
    case SC_IM901_NO_MORE_RESULTS:
    case SC_IM906_OUTPUT_PARAMS:
    case SC_IM907_NO_DATA_FOUND:
    case SC_IM910_BEFORE_START:
    case SC_IM911_BEYOND_END:
    case SC_IM922_AGENT_NEEDS_DATA:
        return false;
    default:
        return strncmp(SqlStateText(st), "01", 2) != 0;
    }
}

bool HasLinkLost(const AgentErrorList& errs)
{
    for (const AgentError* e = errs.first; e; e = e->next)
        if (e->sqlState && strncmp(e->sqlState, SqlStateText(SC_08S01_LINK_FAILURE), 5) == 0) return true;
    return false;
}

const char* EndName(StatusCode ended) { return ended == SC_S1008_CANCELLED ? "cancel" : "query timeout"; }

}  // namespace

StatusCode AgentWatch::Outcome(StatusCode st)
{
    if (outer_) return st;
    StatusCode ended;
    bool abortFailed, completed, ranOne, cut, cancelled;
    {
        WatchList& list = WatchList::Get();
        std::unique_lock<std::mutex> lk(list.lock);
        // An abort still running decides whether the connection is closed.
        list.changed.wait(lk, [this] { return !aborting_ && !cutting_; });
        ended = ended_;
        abortFailed = abortFailed_;
        completed = completed_;
        ranOne = ranOne_;
        cut = cut_;
        cancelled = cancelled_;
        // Answered: no abort may follow the answer.
        armed_ = false;
    }
    // The query the connection's cancel ended, a wait of the call's or a
    // statement it ran after: the call's timeout or cancel.
    if (cut && Failed(st) && s_->errs.first && s_->errs.first->sqlState &&
        strncmp(s_->errs.first->sqlState, "57014", 5) == 0) {
        st = cancelled ? SC_S1008_CANCELLED : SC_S1T00_TIMEOUT;
        agentErrClear(&s_->errs);
        agentErrPost(&s_->errs, st);
    }
    if (ended == ST_OK) {
        if (Failed(st) && !HasLinkLost(s_->errs) && agentLinkClosed(s_))
            agentErrAppendLinkLost(&s_->errs, "the connection is closed");
        return st;
    }
    char why[256];
    const bool closed = agentLinkClosed(s_);
    // The JDBC call returned before this answer (the data source, or a
    // cancel or abort that waits for the statement, let it end): what it did
    // stands, and a statement that completed is no failure, also when the
    // abort closed the connection before its outcome was read. A call whose
    // connection the abort closed completed only when an execution of it
    // returned: work cut off by the abort may have left no failure behind.
    if (closed && completed && Failed(st)) {
        agentErrClear(&s_->errs);
        s_->rowCount = -1;
        s_->state = (s_->state | AST_EXECUTED | AST_END) & ~AST_RESULT_OPEN;
        st = ST_OK;
    }
    if (!Failed(st) && (!closed || completed || ranOne)) {
        snprintf(why, sizeof why, "the %s took effect only after the statement had completed%s", EndName(ended),
                 closed ? "; the connection was closed" : abortFailed ? "; Connection.abort failed" : "");
        agentErrAppendWhy(&s_->errs, SC_01000_GENERAL_WARNING, why);
        if (closed) agentErrAppendLinkLost(&s_->errs, "the connection is closed");
        return st == ST_OK ? SC_01000_GENERAL_WARNING : st;
    }
    if (closed) {
        // Nothing it ran completed: it ended by the timeout or cancel.
        agentErrClear(&s_->errs);
        agentErrPost(&s_->errs, ended);
        snprintf(why, sizeof why,
                 "the data source did not act on the timeout or cancel within %d seconds; the connection was closed",
                 kAbortGraceSeconds);
        agentErrAppendLinkLost(&s_->errs, why);
        return ended;
    }
    // The connection outlived the abort (the JDBC driver refused it, or its
    // cancel waited for the statement's end): the call's own failure stands.
    snprintf(why, sizeof why, "the data source did not act on the %s within %d seconds%s; the connection was kept",
             EndName(ended), kAbortGraceSeconds, abortFailed ? "; Connection.abort failed" : "");
    agentErrAppendWhy(&s_->errs, SC_01000_GENERAL_WARNING, why);
    return st;
}

AgentMetaWait::AgentMetaWait()
{
    if (!t_watch) return;
    WatchList& list = WatchList::Get();
    std::lock_guard<std::mutex> lk(list.lock);
    top_ = t_watch->outer_ ? t_watch->outer_ : t_watch;
    ++top_->metaWaits_;
    list.changed.notify_all();
}

AgentMetaWait::~AgentMetaWait()
{
    if (!top_) return;
    WatchList& list = WatchList::Get();
    std::lock_guard<std::mutex> lk(list.lock);
    --top_->metaWaits_;
}

bool agentWaitCut()
{
    if (!t_watch) return false;
    WatchList& list = WatchList::Get();
    std::lock_guard<std::mutex> lk(list.lock);
    const AgentWatch* top = t_watch->outer_ ? t_watch->outer_ : t_watch;
    return top->cut_;
}

void agentWatchCancel(AgentStatement* s)
{
    WatchList& list = WatchList::Get();
    std::lock_guard<std::mutex> lk(list.lock);
    for (AgentWatch* w = list.first; w; w = w->next_) {
        if (w->s_ != s) continue;
        AgentWatch* top = w->outer_ ? w->outer_ : w;
        if (top->ended_ != ST_OK) continue;
        top->cancelled_ = true;
        list.Arm(top, Clock::now() + std::chrono::seconds(kAbortGraceSeconds));
    }
}

void agentWatchCompleted(AgentStatement* s)
{
    WatchList& list = WatchList::Get();
    std::lock_guard<std::mutex> lk(list.lock);
    for (AgentWatch* w = list.first; w; w = w->next_) {
        if (w->s_ != s) continue;
        AgentWatch* top = w->outer_ ? w->outer_ : w;
        top->ranOne_ = true;
        if (top->s_ == s) top->completed_ = true;
    }
}

void agentWatchRestart(AgentStatement* s)
{
    WatchList& list = WatchList::Get();
    std::lock_guard<std::mutex> lk(list.lock);
    for (AgentWatch* w = list.first; w; w = w->next_) {
        if (w->s_ != s) continue;
        // An inner call's execution counts anew only where its timeout bounds the outer call.
        AgentWatch* top = w->outer_ ? (w->outer_->adoptedBy_ == w ? w->outer_ : nullptr) : w;
        if (top && top->timeout_ > 0 && !top->cancelled_ && top->ended_ == ST_OK)
            list.Arm(top, TimeoutDeadline(top->timeout_), true);
    }
}

StatusCode agentCallOutcome(AgentStatement* s, Clock::time_point start, StatusCode st)
{
    // A run the database cancelled (57014) is the statement's timeout only
    // when the statement has a query timeout and ran at least that long; any
    // other cancel keeps the database's own state and message.
    const bool cancelled = s->cancelRequested.exchange(0) != 0;
    if (!Failed(st)) return st;
    if (cancelled) {
        agentErrClear(&s->errs);
        agentErrPost(&s->errs, SC_S1008_CANCELLED);
        return SC_S1008_CANCELLED;
    }
    AgentError* e = s->errs.first;
    if (s->queryTimeout <= 0 || !e || !e->sqlState || strncmp(e->sqlState, "57014", 5) != 0) return st;
    if (Clock::now() - start < std::chrono::seconds(s->queryTimeout)) return st;
    memcpy(e->sqlState, SqlStateText(SC_S1T00_TIMEOUT), 5);
    return SC_S1T00_TIMEOUT;
}

namespace {

// The served call of this thread, innermost first.
thread_local AgentServedCall* t_served = nullptr;

}  // namespace

AgentServedCall::AgentServedCall(AgentStatement* app, bool timed)
    : app_(app), outer_(t_served), start_(Clock::now()), timeout_(app && timed ? app->queryTimeout : 0)
{
    // A call inside one of the same statement (a hook that calls another)
    // belongs to the outer one, whose cancels and time count.
    for (AgentServedCall* o = outer_; o; o = o->outer_)
        if (o->app_ == app_) return;
    if (!app_) return;
    // A later step of the same application call (SQLExecDirect's execute
    // after its prepare) counts from the call's start, cancels included.
    if (app_->servedCall != 0 && app_->servedCall == AppCallNumber()) {
        start_ = app_->servedStart;
    } else {
        app_->servedCall = AppCallNumber();
        app_->servedStart = start_;
        app_->cancelRequested.store(0);
    }
    // A step that starts past the call's deadline follows one that already
    // met it (and the abort); its own statements are refused for lack of time.
    const bool past = timeout_ > 0 && Clock::now() >= start_ + std::chrono::seconds(timeout_ + kAbortGraceSeconds);
    watch_.emplace(app_, past ? 0 : timeout_, start_);
    t_served = this;
}

AgentServedCall::~AgentServedCall()
{
    if (watch_) t_served = outer_;
}

StatusCode AgentServedCall::Outcome(StatusCode st)
{
    if (!watch_) return st;
    // The cursor layer's statements report a timeout or cancel of their own;
    // what the application's statement answers is decided here, once.
    if (Failed(st) && app_->cancelRequested.load()) {
        st = agentCallOutcome(app_, start_, st);
    } else if (Failed(st) && timeout_ > 0 && Clock::now() - start_ >= std::chrono::seconds(timeout_)) {
        const AgentError* e = app_->errs.first;
        if (!e || !e->sqlState || strncmp(e->sqlState, "57014", 5) == 0 ||
            strncmp(e->sqlState, SqlStateText(SC_S1T00_TIMEOUT), 5) == 0) {
            agentErrClear(&app_->errs);
            agentErrPost(&app_->errs, SC_S1T00_TIMEOUT);
            st = SC_S1T00_TIMEOUT;
        }
    }
    app_->cancelRequested.store(0);
    return watch_->Outcome(st);
}

AgentStatement* agentServedApp(const AgentStatement* s)
{
    return t_served && t_served->app_ != s ? t_served->app_ : nullptr;
}

bool agentInServedCall(const AgentStatement* s)
{
    for (const AgentServedCall* c = t_served; c; c = c->outer_)
        if (c->app_ == s) return true;
    return false;
}

namespace {

// The statement's query timeout, also on its JDBC statement.
void SetQueryTimeout(AgentStatement* s, int32_t seconds)
{
    JNIEnv* env = jAttachThread();
    if (env && s->jstmt && jCallVoidMethod(env, s->jstmt, nullptr, "setQueryTimeout", "(I)V", (jint)seconds) != ST_OK)
        env->ExceptionClear();
    s->queryTimeout = seconds;
}

}  // namespace

StatusCode AgentServedRun::Refusal(const AgentServedCall* call, const AgentStatement* app, int64_t* seconds)
{
    StatusCode refusal = ST_OK;
    *seconds = 0;
    if (call->timeout_ > 0) {
        const auto left = std::chrono::seconds(call->timeout_) - (Clock::now() - call->start_);
        *seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
        if (*seconds <= 0) refusal = SC_S1T00_TIMEOUT;
    }
    if (app->cancelRequested.load()) refusal = SC_S1008_CANCELLED;
    return refusal;
}

AgentServedRun::AgentServedRun(AgentStatement* s, bool reading)
    : s_(s), app_(agentServedApp(s)), reading_(reading)
{
    if (!app_) return;
    int64_t seconds = 0;
    refusal = Refusal(t_served, app_, &seconds);
    // The rows of a statement that ran past the time or cancel in this call
    // are what it did: they are read.
    if (refusal != ST_OK && reading && s->lateCall == app_->servedCall) {
        refusal = ST_OK;
        seconds = s->queryTimeout;
    }
    if (refusal == ST_OK && seconds != s->queryTimeout) {
        // Kept for the statement's later use outside a served call (the row
        // versions' removal when the statement is freed).
        restore_ = s->queryTimeout;
        SetQueryTimeout(s, (int32_t)seconds);
    }
    if (refusal != ST_OK) {
        agentErrPost(&s->errs, refusal);
        app_ = nullptr;
        return;
    }
    s->cancelRequested.store(0);
    std::lock_guard<std::mutex> lk(app_->jstmtLock);
    app_->runningFor = s;
}

AgentServedRun::~AgentServedRun()
{
    // A read that ran past the time or cancel excuses no further read: only
    // the rows of an execution that did are what the call did.
    if (app_ && !reading_) {
        int64_t seconds;
        if (Refusal(t_served, app_, &seconds) != ST_OK) s_->lateCall = app_->servedCall;
    }
    if (restore_ >= 0) SetQueryTimeout(s_, restore_);
    if (!app_) return;
    std::lock_guard<std::mutex> lk(app_->jstmtLock);
    app_->runningFor = nullptr;
}
