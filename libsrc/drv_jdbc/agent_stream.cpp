#include "drv_jdbc/agent_stream.h"

#include "drv_jdbc/agent_block.h"
#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_onerow.h"
#include "drv_jdbc/agent_result.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jni_call.h"
#include "util/sqlstate.h"

namespace {

JClassRef s_connection{"java/sql/Connection"};
JMethodRef m_setAutoCommit{&s_connection, "setAutoCommit", "(Z)V"};
JMethodRef m_getHoldability{&s_connection, "getHoldability", "()I"};
JMethodRef m_commit{&s_connection, "commit", "()V"};
JMethodRef m_rollback{&s_connection, "rollback", "()V"};

constexpr jint kCloseCursorsAtCommit = 2;  // java.sql.ResultSet.CLOSE_CURSORS_AT_COMMIT

// The rest of the statement's result, read into a CachedRowSet that takes
// its place; false (the exception posted for the statement's next fetch) when
// the read failed.
bool TakeIntoMemory(AgentStatement* s, JNIEnv* env)
{
    if (jobject rows = agentIntoMemory(env, s->jrs)) {
        jobject kept = env->NewGlobalRef(rows);
        env->DeleteLocalRef(rows);
        if (kept) {
            agentBlockDrop(s);
            jRsClose(s, s->jrs);
            env->DeleteGlobalRef(s->jrs);
            s->jrs = kept;
            return true;
        }
    }
    s->fetchFailure = CheckException(env, s->wide, &s->fetchFailureErrs);
    if (s->fetchFailure == ST_OK) s->fetchFailure = SC_S1001_NO_MEMORY;
    return false;
}

// java.sql.ResultSet's holdability the JDBC connection gives its results,
// asked once; -1 when it cannot tell.
jint Holdability(AgentConnection* c, JNIEnv* env)
{
    if (c->holdability == 0) {
        jvalue h{};
        c->holdability = jCallQuiet(env, c->jconn, &m_getHoldability, &h) ? h.i : -1;
    }
    return c->holdability;
}

}  // namespace

void agentStreamKeepOverCommit(AgentConnection* c, JNIEnv* env)
{
    if (c->opts.fetchSize <= 0 || c->jxaConn || Holdability(c, env) != kCloseCursorsAtCommit) return;
    for (AgentStatement* s : agentConnStatements(c)) {
        if (s == c->streamOwner || !s->jrs || (s->state & AST_END) || s->fetchFailure != ST_OK) continue;
        s->env = env;
        JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
        if (!TakeIntoMemory(s, env))
            agentErrAppendWhy(&s->fetchFailureErrs, s->fetchFailure,
                              "the commit ends this result, and its rest could not be read to keep it");
    }
}

void agentStreamBegin(AgentStatement* s)
{
    AgentConnection* c = s->owner;
    JNIEnv* env = s->env;
    if (c->streamOwner || c->opts.fetchSize <= 0 || c->jxaConn || !*s->jconn) return;
    // A result limited to one block comes whole at the first read: it needs
    // no transaction, which would only hold its locks and cost round trips
    // (the cursor library's reads of rows by their keys are such results).
    if (s->maxRows > 0 && s->maxRows <= c->opts.fetchSize) return;
    const jobject conn = *s->jconn;
    if (Holdability(c, env) != kCloseCursorsAtCommit) return;
    bool autoCommit = false;
    if (agentGetAutoCommit(c, env, &autoCommit) != ST_OK) env->ExceptionClear();
    if (!autoCommit || agentAtMostOneRow(s)) return;
    const bool off = jCallQuietOn(&c->memoryFailures, env, conn, &m_setAutoCommit, nullptr, (jboolean)JNI_FALSE);
    agentNoteAutoCommit(c, off, false);
    if (off) c->streamOwner = s;
}

void agentStreamEnd(AgentStatement* s, bool failed)
{
    AgentConnection* c = s->owner;
    if (!c || c->streamOwner != s) return;
    c->streamOwner = nullptr;
    JNIEnv* env = s->env;
    const jobject conn = c->jconn;
    // A commit that fails leaves nothing half done: the work is rolled back.
    std::atomic<uint32_t>* memory = &c->memoryFailures;
    if (failed || !jCallQuietOn(memory, env, conn, &m_commit, nullptr))
        jCallQuietOn(memory, env, conn, &m_rollback, nullptr);
    agentNoteAutoCommit(c, jCallQuietOn(memory, env, conn, &m_setAutoCommit, nullptr, (jboolean)JNI_TRUE), true);
}

void agentStreamSettle(AgentConnection* c, JNIEnv* env, const AgentStatement* by)
{
    if (c->heldBy && c->heldBy != by) agentReleaseHeldPoint(c, env);
    AgentStatement* owner = c->streamOwner;
    if (!owner || owner == by) return;
    owner->env = env;
    bool failed = false;
    if (owner->jrs && !(owner->state & AST_END)) failed = !TakeIntoMemory(owner, env);
    agentStreamEnd(owner, failed);
}
