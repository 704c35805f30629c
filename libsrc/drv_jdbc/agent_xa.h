// XA operations of the agent: transaction identifiers to and from Java Xid
// objects, the XAResource calls, and the operation-table slots 55-64 that
// open a connection for XA (an XAConnection in place of the plain connection)
// and carry the XA verbs to its XAResource. Every slot answers an X/Open code.
#pragma once
#include <jni.h>

#include "drv_jdbc/agent_records.h"
#include "xa/xa_types.h"

// A new Xid object (local reference) of the class for the identifier; NULL for
// an identifier outside the standard's limits (a NULL pointer, the null XID,
// lengths outside 1..64) or when Java failed (the exception stays pending).
jobject jXidNew(JNIEnv* env, const XID* xid, jclass xidClass);
// Reads any Xid object into *out: format, both parts with their lengths (each
// cut to 64 bytes), the rest of the data zeroed. 0, or 15.
StatusCode jXidRead(JNIEnv* env, jobject xid, XID* out);
// The X/Open code of the pending Java exception of a failed XA call: an
// XAException's own error code; a connection-class failure (SQLSTATE 08...)
// XAER_RMFAIL; anything else XAER_RMERR. The exception is posted on the
// connection's error list and cleared.
int jXaFailCode(JNIEnv* env, AgentConnection* c);

// True when the flags hold only bits of the given set (the upper half of a
// 64-bit long never holds a flag).
bool XaFlagsWithin(long flags, long allowed);

int agentXaClose(AgentHandle conn, const char* info, int rmid, long flags);
int agentXaCommit(AgentHandle conn, XID* xid, int rmid, long flags);
int agentXaComplete(AgentHandle conn, int* handle, int* retval, int rmid, long flags);
int agentXaEnd(AgentHandle conn, XID* xid, int rmid, long flags);
int agentXaForget(AgentHandle conn, XID* xid, int rmid, long flags);
int agentXaOpen(AgentHandle conn, int useWorker, const char* info, int rmid, long flags);
int agentXaPrepare(AgentHandle conn, XID* xid, int rmid, long flags);
int agentXaRecover(AgentHandle conn, XID* xids, long count, int rmid, long flags);
int agentXaRollback(AgentHandle conn, XID* xid, int rmid, long flags);
int agentXaStart(AgentHandle conn, XID* xid, int rmid, long flags);

// The agent's work at process detach: stops the transaction-coordinator
// support and ends the XA trace; no Java call. Answers 1.
int jdbcAgentTerm();
