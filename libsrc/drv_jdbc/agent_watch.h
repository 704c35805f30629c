// Calls that wait on the data source, watched from a thread of the agent's
// own. A query timeout or a cancel is first left to the JDBC driver; when
// the data source has not acted on it within a grace period (a server that
// stopped answering), the JDBC connection is aborted, which ends the waiting
// call from the driver's side. The connection is then lost for good.
#pragma once
#include <chrono>
#include <cstdint>

#include "drv_jdbc/agent_records.h"

// How long a query timeout or a cancel is left to the JDBC driver and the
// data source before the connection is aborted.
constexpr int kAbortGraceSeconds = 5;

// One call of a statement, watched while it lives (on the call's stack).
class AgentWatch {
public:
    // timeoutSeconds > 0: the call may take that long, plus the grace period.
    AgentWatch(AgentStatement* s, int32_t timeoutSeconds);
    ~AgentWatch();
    AgentWatch(const AgentWatch&) = delete;
    AgentWatch& operator=(const AgentWatch&) = delete;
    // What the call answers: st, or for a call whose connection was aborted
    // "Timeout expired" or "Operation cancelled"; the record of the lost link
    // follows, also after a failure that left the JDBC connection closed.
    StatusCode Outcome(StatusCode st);

private:
    friend struct WatchList;
    friend void agentWatchCancel(AgentStatement* s);
    friend void agentWatchRestart(AgentStatement* s);
    AgentStatement* s_;
    AgentWatch* next_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    int32_t timeout_;           // seconds; 0 none
    bool armed_ = false;
    bool cancelled_ = false;
    bool aborting_ = false;
    StatusCode ended_ = ST_OK;  // why the connection was aborted; ST_OK while it was not
};

// s starts one more execution in the JDBC driver, whose query timeout counts
// from each execution: the watched call's timeout counts from here too.
void agentWatchRestart(AgentStatement* s);

// Another thread cancelled s: a watched call of s has the grace period left.
void agentWatchCancel(AgentStatement* s);
