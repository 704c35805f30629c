// The agent's statements: allocation and freeing (slots 7 and 8), closing the
// cursor (slot 20), the cursor name (slots 9 and 10), and the two resets that
// prepare, execute, more results, free and disconnect use.
//
// Lifecycle: allocated (no JDBC statement) -> prepared (AST_PREPARED) ->
// executed (AST_EXECUTED, with AST_RESULT_OPEN for a result set) -> at end
// (AST_END) -> closed by AgentStmtCloseCursor (prepared again) -> reset by the
// next prepare, or freed. A statement is used by one thread at a time; the
// statement table's own lock covers registration and lookup.
#pragma once
#include <vector>
#include <jni.h>

#include "drv_jdbc/agent_records.h"

StatusCode agentAllocStmt(AgentHandle conn, AgentHandle* outStmt);                       // slot 7
StatusCode agentFreeStmt(AgentHandle stmt);                                              // slot 8
StatusCode agentGetCursorName(AgentHandle stmt, char* buf, int32_t bufLen, uint16_t* outLen);  // slot 9
StatusCode agentSetCursorName(AgentHandle stmt, const char* name);                       // slot 10
StatusCode agentCloseCursor(AgentHandle stmt);                                           // slot 20

// Looks the statement up and attaches the calling thread (s->env is set).
// NULL with *st 21 for an unknown handle, 15 when the thread cannot attach.
AgentStatement* agentStmtEnter(AgentHandle stmt, StatusCode* st);

// Ends the current result: state bits EXECUTED, END and RESULT_OPEN cleared,
// the result set closed and dropped, the metadata dropped, catalog state and
// counters of the fetch back to their defaults. The column descriptions stay.
void AgentStmtCloseCursor(AgentStatement* s);
// Back to "allocated": closes the cursor, frees the column and parameter
// descriptions, closes and drops the JDBC statement, forgets the SQL analysis.
void AgentStmtReset(AgentStatement* s);
// The status of a failed Java call with its exception posted to the
// statement; 15 when nothing was thrown.
StatusCode agentStmtJavaFailure(AgentStatement* s);
// The statement's result has just opened: out-of-memory failures of its
// connection before now (AgentConnection::memoryFailures) are none of its.
void agentStmtResultOpened(AgentStatement* s);
// Logs a memory failure, posts it to the statement (when there is one) and
// answers code.
StatusCode agentStmtMemoryFailure(AgentStatement* s, StatusCode code);
// Frees every statement of the connection (its disconnect); the caller holds
// AgentMutex and an attached env.
// The connection's statements (a snapshot of the statement table).
std::vector<AgentStatement*> agentConnStatements(const AgentConnection* c);
void agentFreeConnStatements(AgentConnection* c, JNIEnv* env);

// The JDBC connection's auto-commit mode: the one last set or read, asked
// of JDBC when not known, and always on an XA connection, whose driver may
// switch it by itself. 0, or 15 with the exception pending.
StatusCode agentGetAutoCommit(AgentConnection* c, JNIEnv* env, bool* on);
// Records the outcome of a setAutoCommit(on): the mode when it succeeded,
// not known when it failed.
void agentNoteAutoCommit(AgentConnection* c, bool succeeded, bool on);

// Keeps a step that the database may refuse (a description, a probe) from
// aborting the application's open transaction, as some databases abort a
// whole transaction at any failed statement: in manual-commit mode, on a JDBC
// driver that has savepoints, the step runs after a savepoint, which End
// rolls back to when the step failed, then releases. Without manual commit
// or savepoints the step runs as it is. The guard's own failures are cleared,
// never posted. Use it inside a local-reference frame.
class TxnGuard {
public:
    TxnGuard(JNIEnv* env, AgentConnection* c);
    ~TxnGuard() { End(false); }
    void End(bool failed);
    // Ends the guard of a run of s that answered st. A run that succeeded and
    // left a result to read keeps its savepoint until that result ends or
    // closes, or anything else acts on the connection (agentReleaseHeldPoint):
    // releasing it now would be a command on the connection while the result
    // streams, which some JDBC drivers answer by reading the whole rest of the
    // result into memory first.
    void EndRun(AgentStatement* s, StatusCode st);
    TxnGuard(const TxnGuard&) = delete;
    TxnGuard& operator=(const TxnGuard&) = delete;

private:
    JNIEnv* env_;
    AgentConnection* c_ = nullptr;
    jobject point_ = nullptr;
};

// Releases the savepoint a TxnGuard kept for a statement's result, if any.
// Called when that result ends or closes, before another savepoint is set,
// and before another statement or a transaction call acts on the connection.
void agentReleaseHeldPoint(AgentConnection* c, JNIEnv* env);
