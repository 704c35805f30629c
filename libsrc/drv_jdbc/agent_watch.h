// Calls that wait on the data source, watched from a thread of the agent's
// own. A query timeout or a cancel is first left to the JDBC driver; when
// the data source has not acted on it within a grace period (a server that
// stopped answering), the JDBC connection is aborted, which ends the waiting
// call from the driver's side. The connection is then lost for good.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "drv_jdbc/agent_records.h"

// How long a query timeout or a cancel is left to the JDBC driver and the
// data source before the connection is aborted.
constexpr int kAbortGraceSeconds = 5;

// One call of a statement, watched while it lives (on the call's stack). A
// call made inside a watched call of the same connection on the same thread
// (the cursor layer's statements, the statement's own execution within its
// served call) is watched by that outer call: one deadline, one abort, one
// answer; its own timeout, when the outer call has none, bounds the outer one
// while it lasts.
class AgentWatch {
public:
    // timeoutSeconds > 0: the call may take that long from start, plus the grace period.
    AgentWatch(AgentStatement* s, int32_t timeoutSeconds,
               std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
    ~AgentWatch();
    AgentWatch(const AgentWatch&) = delete;
    AgentWatch& operator=(const AgentWatch&) = delete;
    // What the call answers, once an abort still running has ended: st for a
    // call that completed (with a warning when its timeout or cancel came too
    // late, and the record of the lost link when the abort closed the
    // connection); for one that did not, "Timeout expired" or "Operation
    // cancelled" when the abort closed the connection; the record of the lost
    // link follows, also after a failure that left the JDBC connection closed.
    // An inner call answers st: the outer one decides.
    StatusCode Outcome(StatusCode st);

private:
    friend struct WatchList;
    friend void agentWatchCancel(AgentStatement* s);
    friend void agentWatchRestart(AgentStatement* s);
    friend void agentWatchCompleted(AgentStatement* s);
    friend class AgentMetaWait;
    friend bool agentWaitCut();
    AgentStatement* s_;
    AgentWatch* next_ = nullptr;
    AgentWatch* onThread_;      // the watch this thread had before this one
    AgentWatch* outer_ = nullptr;  // the call this one runs inside; nullptr for an outer call
    AgentWatch* adoptedBy_ = nullptr;  // the inner call whose timeout bounds this one
    std::chrono::steady_clock::time_point deadline_;
    int32_t timeout_;           // seconds; 0 none
    bool armed_ = false;
    bool cancelled_ = false;
    bool aborting_ = false;
    StatusCode ended_ = ST_OK;  // why the connection was aborted; ST_OK while it was not
    bool abortFailed_ = false;  // the JDBC driver refused Connection.abort or lacks it
    bool completed_ = false;    // the JDBC execution of the call's own statement returned
    bool ranOne_ = false;       // a JDBC execution of the call (its own or an inner one's) returned
    int metaWaits_ = 0;         // calls of the JDBC driver that are no execution, running now
    bool cutDue_ = false;       // the timeout or a cancel came: a wait that is no execution is cut
    bool cutting_ = false;      // it is being sent
    bool cut_ = false;          // it was sent
};

// A call of the JDBC driver that waits on the data source without being an
// execution (the database metadata, a prepared statement's description),
// which neither the JDBC statement's query timeout nor its cancel reaches:
// while it lasts, the timeout or a cancel of the watched call around it (on
// this thread) ends it through the connection's own cancel of whatever it
// runs, where the JDBC connection has one (a public cancelQuery(), on the
// connection or on the connection it wraps). Nothing outside a watched call.
class AgentMetaWait {
public:
    AgentMetaWait();
    ~AgentMetaWait();
    AgentMetaWait(const AgentMetaWait&) = delete;
    AgentMetaWait& operator=(const AgentMetaWait&) = delete;

private:
    AgentWatch* top_ = nullptr;
};

// The watched call of this thread had a wait that is no execution cut by its
// timeout or a cancel: what the JDBC driver answered is that end, not a
// refusal to fall back from.
bool agentWaitCut();

// What a call of s answers after a cancel or a run the database cancelled:
// "Operation cancelled" when another thread cancelled it, "Timeout expired"
// when the database ended it past the statement's query timeout (start: when
// the timeout began to count); else st. Consumes the cancel.
StatusCode agentCallOutcome(AgentStatement* s, std::chrono::steady_clock::time_point start, StatusCode st);

// A call of the application's statement app (on this thread) that may run
// statements of the cursor layer's own for it: while it lasts they take what
// is left of app's query timeout, counted from the start of this call (of
// the application's call, when this one is a later step of it), and a
// cancel of app reaches the one running. timed: app's query timeout bounds
// the call itself (with the grace period); a cancel always does.
class AgentServedCall {
public:
    AgentServedCall(AgentStatement* app, bool timed);
    ~AgentServedCall();
    AgentServedCall(const AgentServedCall&) = delete;
    AgentServedCall& operator=(const AgentServedCall&) = delete;
    StatusCode Outcome(StatusCode st);

private:
    friend class AgentServedRun;
    friend AgentStatement* agentServedApp(const AgentStatement* s);
    friend bool agentInServedCall(const AgentStatement* s);
    AgentStatement* app_;
    AgentServedCall* outer_;
    std::chrono::steady_clock::time_point start_;
    int32_t timeout_;                  // seconds; 0 none
    std::optional<AgentWatch> watch_;  // none for a call inside one of the same statement
};

// The application statement whose call s now serves; nullptr when s is that
// statement itself or no served call is running on this thread.
AgentStatement* agentServedApp(const AgentStatement* s);
// s is the application statement of a served call running on this thread.
bool agentInServedCall(const AgentStatement* s);

// One call of a statement of the cursor layer's own, during a served call:
// refused when the application statement was cancelled or its time is up,
// else given the time left as its query timeout and made the target of the
// application statement's cancels. Does nothing outside a served call.
// reading: a read of rows, which a run of s that ended past the time or
// cancel in the same call makes no refusal.
class AgentServedRun {
public:
    explicit AgentServedRun(AgentStatement* s, bool reading = false);
    ~AgentServedRun();
    AgentServedRun(const AgentServedRun&) = delete;
    AgentServedRun& operator=(const AgentServedRun&) = delete;
    // ST_OK, or the refusal (posted on the statement).
    StatusCode refusal = ST_OK;

private:
    // Why a run of call may not start (its time is up, app was cancelled), else
    // ST_OK; the whole seconds left, rounded up, 0 for no timeout.
    static StatusCode Refusal(const AgentServedCall* call, const AgentStatement* app, int64_t* seconds);
    AgentStatement* s_;
    AgentStatement* app_;
    bool reading_;
    int32_t restore_ = -1;  // the query timeout s had before this run changed it; -1 unchanged
};

// The JDBC connection of s is closed (by the data source, which ended the
// session whatever SQLSTATE its driver gave the failure, or by an abort).
bool agentLinkClosed(AgentStatement* s);

// s starts one more execution in the JDBC driver, whose query timeout counts
// from each execution: the watched call's timeout counts from here too.
void agentWatchRestart(AgentStatement* s);

// A JDBC execution of s returned: a watched call that ran it, and whose
// connection the abort closes from now on, completed it.
void agentWatchCompleted(AgentStatement* s);

// Another thread cancelled s: a watched call of s has the grace period left.
void agentWatchCancel(AgentStatement* s);
