// The agent's error records: the text behind a failure waits on its handle's
// list until the driver core asks for it through the error slot.
#pragma once
#include <atomic>
#include <cstdint>
#include "drv_jdbc/drv_ops.h"

constexpr size_t AGENT_MSG_MAX = 2048;

struct AgentError {
    AgentError* next;
    int32_t native;
    char message[AGENT_MSG_MAX];
    char* sqlState;  // owned, 5 characters
    int32_t formRefused;  // the JDBC driver refused the statement's form (syntax, or a feature it lacks)
    int32_t fromJdbc;  // 1: a JDBC driver's exception (the database's word); 0: the driver's own
};

struct AgentErrorList {
    int32_t keep;       // 1: posts accumulate instead of replacing
    AgentError* first;
    intptr_t spare;
    // The count of the VM's out-of-memory failures of the connection whose
    // calls post here (AgentConnection::memoryFailures); NULL: none kept.
    std::atomic<uint32_t>* memoryFailures = nullptr;
};

AgentError* agentErrNew(StatusCode row);
AgentError* agentErrNewMsg(const char* message, int32_t native, const char* sqlState);
void agentErrPost(AgentErrorList* list, StatusCode row);
void agentErrPostMsg(AgentErrorList* list, const char* message, StatusCode row);
// Posts a JDBC driver's failure with its own SQLSTATE; the first failure of an
// operation decides its status (stored only while *status is still 0).
void agentErrPostState(StatusCode* status, const char* sqlState, char* message, int32_t native,
                       AgentErrorList* list);
void agentErrAppend(AgentErrorList* list, AgentError* rec);
void agentErrClear(AgentErrorList* list);
size_t agentErrCount(const AgentErrorList& list);
// Appends a record of row whose message is row's own followed by why.
void agentErrAppendWhy(AgentErrorList* list, StatusCode row, const char* why);
// Appends the record of a lost link to the data source (08S01), with why.
void agentErrAppendLinkLost(AgentErrorList* list, const char* why);
// Moves every record of one list to the tail of another.
void agentErrMove(AgentErrorList* to, AgentErrorList* from);
// Frees the texts and the array of a hand-over record.
void AgentMsgListFree(AgentMsgList* list);

// Slot 2.
StatusCode agentGetErrors(AgentHandle h, AgentMsgList* out);
