// Reads under auto-commit that stream. A JDBC driver whose result sets close
// at commit can only read a result a block at a time inside a transaction:
// under auto-commit it holds the whole result in memory instead. So a SELECT
// run under auto-commit on such a connection runs in a transaction of its
// own, opened before it executes and committed when its result ends or
// closes -- the moment JDBC gives a query's auto-commit anyway. The
// application keeps seeing auto-commit on. Other statements run as before:
// before another statement runs on the connection, or a transaction call or
// setting reaches it, the rest of the streamed result is read into memory and
// the transaction committed.
#pragma once
#include "drv_jdbc/agent_records.h"

// Opens the transaction for a SELECT about to run on s, when the connection
// is in auto-commit, streams in blocks (a fetch size is set), its result sets
// close at commit and s has no row limit within one block. Failures leave
// auto-commit as it was.
void agentStreamBegin(AgentStatement* s);
// The result of s ended or closed: commits (rolls back when failed) the
// transaction s runs in and puts auto-commit back. Nothing when s runs none.
void agentStreamEnd(AgentStatement* s, bool failed);
// Before `by` (NULL: a connection-level call) acts on the connection: a read
// of another statement in its own transaction is taken into memory and its
// transaction ended.
void agentStreamSettle(AgentConnection* c, JNIEnv* env, const AgentStatement* by);
// Before the application's commit on a connection whose result sets close
// at commit: the results still open that the JDBC driver may be reading a
// block at a time (a fetch size is set) are read on into memory, so that the
// application's cursors live on past the commit (SQL_CB_PRESERVE). Only the
// rest of a result left open at a commit is held so; a read that no commit
// interrupts keeps streaming. Asking the JDBC driver for results held over
// commit instead would make it hold every result of a transaction whole from
// its execution on (pgjdbc does). A result whose rest cannot be read answers
// its next fetch with why.
void agentStreamKeepOverCommit(AgentConnection* c, JNIEnv* env);
