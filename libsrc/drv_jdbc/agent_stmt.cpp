// Agent statements: records, resets, cursor names.
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/agent_watch.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_jdbc/agent_block.h"
#include "drv_jdbc/agent_describe.h"
#include "drv_jdbc/agent_outparams.h"
#include "drv_jdbc/agent_result.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/agent_stream.h"
#include "drv_jdbc/jni_call.h"
#include "util/colbuf.h"
#include "util/log.h"
#include "util/sqlstate.h"

namespace {

// Deletes the global reference only when there is one and an env to delete it with, and always
// nulls the slot, so a second call on the same field does nothing.
void DropRef(JNIEnv* env, jobject* ref)
{
    if (*ref && env) env->DeleteGlobalRef(*ref);
    *ref = nullptr;
}

// Zeroing the pointer and the count after the free leaves an empty set, so a later call on the
// same fields frees nothing twice.
void FreeDescs(ColDesc** descs, uint16_t* count)
{
    ColDescsFree(*descs, *count);
    *descs = nullptr;
    *count = 0;
}

// Frees what only the record holds (after AgentStmtReset) and the record.
void FreeRecord(AgentStatement* s)
{
    // The parameter buffers survive AgentStmtReset, so only freeing the record releases them.
    if (s->params) {
        ColBufSetFree(s->params);
        free(s->params);
        s->params = nullptr;
    }
    agentErrClear(&s->errs);
    agentErrClear(&s->fetchFailureErrs);
    delete s;
}

}  // namespace

AgentStatement* agentStmtEnter(AgentHandle h, StatusCode* st)
{
    AgentStatement* s = agentStmtFromHandle(h);
    if (!s) {
        *st = SC_S1009_INVALID_ARG;
        return nullptr;
    }
    JNIEnv* env = jAttachThread();
    if (!env) {
        *st = SC_S1000_GENERAL;
        return nullptr;
    }
    // The env is stored on every entry because a JNIEnv belongs to one thread, and the statement's
    // later JNI calls must use the calling thread's env.
    s->env = env;
    *st = ST_OK;
    return s;
}

StatusCode agentAllocStmt(AgentHandle conn, AgentHandle* outStmt)
{
    // Zeroed first so that every failure path below leaves the caller with handle 0.
    if (outStmt) *outStmt = 0;
    AgentConnection* c = agentConnFromHandle(conn);
    if (!c || !outStmt) return SC_S1009_INVALID_ARG;
    if (!agentIsReady()) {
        // The broker error goes to the connection's list because no statement exists yet to carry
        // it.
        agentErrPost(&c->errs, SC_IM927_BROKER_TOO_OLD);
        return SC_IM927_BROKER_TOO_OLD;
    }
    JNIEnv* env = jAttachThread();
    if (!env) return SC_S1000_GENERAL;
    // A nothrow allocation turns an out-of-memory failure into a status code instead of an
    // exception.
    auto* s = new (std::nothrow) AgentStatement{};
    if (!s) return SC_S1001_NO_MEMORY;
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    s->conn = conn;
    s->owner = c;
    // Both error lists count memory failures on the connection's one counter.
    s->errs.memoryFailures = s->fetchFailureErrs.memoryFailures = &c->memoryFailures;
    s->env = env;
    s->wide = c->wideMode ? 1 : 0;
    s->jconn = &c->jconn;
    // These are the same -1 defaults that AgentStmtCloseCursor restores.
    s->redirectCol = -1;
    s->colLimit = -1;
    // A zero or negative connection limit becomes 0; for example, -5 gives 0.
    s->maxRows = c->opts.maxRows > 0 ? c->opts.maxRows : 0;
    s->cursorDefaults = c->stmtDefault;
    s->cursorMase = c->mase ? 1 : 0;
    s->state = AST_REBIND;
    uint32_t h = 0;
    // When registration fails, the record is deleted and never gets a handle; s->handle is set
    // only after the table accepts it.
    if (HandleTableAdd(&g_agent.stmtTable, &h, s) != ST_OK) {
        delete s;
        return SC_S1001_NO_MEMORY;
    }
    s->handle = h;
    *outStmt = h;
    return ST_OK;
}

void AgentStmtCloseCursor(AgentStatement* s)
{
    // The prepared bits stay set, so a closed cursor leaves the statement ready to execute again.
    s->state &= ~(AST_EXECUTED | AST_END | AST_RESULT_OPEN);
    s->redirectCol = -1;
    s->colLimit = -1;
    s->rowsFetched = 0;
    s->catalogKind = 0;
    s->rowFixup = nullptr;
    s->askedNames.clear();
    s->typeFilter = 0;
    free(s->catalogBuf);
    s->catalogBuf = nullptr;
    agentBlockDetach(s);
    s->fetchFailure = ST_OK;
    agentErrClear(&s->fetchFailureErrs);
    s->readBroken = false;
    // The result set is closed before the stream's transaction ends, so the commit in
    // agentStreamEnd comes after the cursor is closed.
    if (s->jrs) {
        jRsClose(s, s->jrs);
        DropRef(s->env, &s->jrs);
    }
    agentStreamEnd(s, false);
    DropRef(s->env, &s->jrsmd);
    if (s->jdescStmt) {
        jStmtClose(s, s->jdescStmt);
        DropRef(s->env, &s->jdescStmt);
    }
}

void AgentStmtReset(AgentStatement* s)
{
    AgentStmtCloseCursor(s);
    agentBlockDrop(s);
    s->execCount = 0;
    s->state &= ~(AST_PREPARED | 0x20u | AST_CALL | AST_DESCRIBED | AST_OUT_PARAMS | AST_SET_RESULTS | AST_JSTMT_RAN);
    // Setting REBIND makes the next execute bind its parameters anew, as on a freshly allocated
    // statement.
    s->state |= AST_REBIND;
    s->markerMap.clear();
    s->markerInfo.clear();
    s->markerInfoAsked = false;
    s->outputsInRow = 0;
    s->outputColumns.clear();
    agentFreeRowOutputs(s);
    s->markerClasses.clear();
    s->markerClassesAsked = false;
    s->describeDue = false;
    s->runsOnce = false;
    s->oneRow = 0;
    agentFreeCols(s);
    FreeDescs(&s->paramDescs, &s->paramCount);
    s->paramsDescribed = 0;
    // Parameters are cleared and the statement closed before its reference is dropped; only the
    // drop is done under jstmtLock.
    if (s->jstmt) {
        jPStmtClearParameters(s, s->jstmt);
        jStmtClose(s, s->jstmt);
        std::lock_guard<std::mutex> lk(s->jstmtLock);
        DropRef(s->env, &s->jstmt);
    }
    s->sql = SqlAnalysis{};
}

StatusCode agentFreeStmt(AgentHandle h)
{
    StatusCode st;
    AgentStatement* s = agentStmtEnter(h, &st);
    if (!s) return st;
    {
        // The frame is scoped so that the local references made by the reset are freed while the
        // record still exists.
        JLocalFrame frame(s->env, AGENT_FRAME_CAPACITY);
        AgentStmtReset(s);
    }
    // The handle is removed before the record is deleted, so the table never points at freed
    // memory.
    HandleTableRemove(&g_agent.stmtTable, h);
    FreeRecord(s);
    return ST_OK;
}

StatusCode agentCloseCursor(AgentHandle h)
{
    StatusCode st;
    AgentStatement* s = agentStmtEnter(h, &st);
    if (!s) return st;
    JLocalFrame frame(s->env, AGENT_FRAME_CAPACITY);
    // The error count is taken before the close, so that only errors posted by this close are
    // weighed.
    const size_t before = agentErrCount(s->errs);
    AgentStmtCloseCursor(s);
    // A close cut short by the loss of the connection (an abort after a
    // timeout or cancel the data source ignored) did not end in order.
    if (agentErrCount(s->errs) > before && agentLinkClosed(s)) return SC_08S01_LINK_FAILURE;
    return ST_OK;
}

StatusCode agentGetCursorName(AgentHandle h, char* buf, int32_t bufLen, uint16_t* outLen)
{
    StatusCode st;
    AgentStatement* s = agentStmtEnter(h, &st);
    if (!s) return st;
    if (outLen) *outLen = 0;
    // A zero length with a buffer passes this check; only a missing buffer or a negative length is
    // refused.
    if (!buf || bufLen < 0) return SC_S1009_INVALID_ARG;
    // The out length is 16-bit: a longer buffer is used up to what it can tell.
    if (bufLen > 32767) bufLen = 32767;
    std::string name = s->cursorName;
    // With no name of its own, the open result set is asked for one; errors from that read are
    // cleared because the made-up name covers the failure.
    if (name.empty() && s->jrs) {
        JLocalFrame frame(s->env, AGENT_FRAME_CAPACITY);
        std::vector<char> jname(256);
        int32_t n = 0;
        if (jRsGetCursorName(s, s->jrs, jname.data(), (int32_t)jname.size(), &n) == ST_OK) name.assign(jname.data(), (size_t)n);
        agentErrClear(&s->errs);
    }
    if (name.empty()) {
        // A statement without a name of its own answers one made from its handle.
        char made[24];
        // For example, handle 0x2A gives "SQL_CUR0000002A".
        snprintf(made, sizeof made, "SQL_CUR%08X", (unsigned)s->handle);
        name = made;
    }
    const size_t n = agentCopyText(buf, (size_t)bufLen, name.c_str(), name.size());
    // The length is the whole name's, also when the buffer holds less of it.
    if (outLen) *outLen = (uint16_t)std::min<size_t>(name.size(), 32767);
    // A name with 15 characters and a buffer that takes fewer answers the truncation status, yet
    // *outLen still reports 15.
    return n < name.size() ? (StatusCode)SC_01004_TRUNCATED : (StatusCode)ST_OK;
}

StatusCode agentSetCursorName(AgentHandle h, const char* name)
{
    StatusCode st;
    AgentStatement* s = agentStmtEnter(h, &st);
    if (!s) return st;
    const std::string text = name ? name : "";
    JLocalFrame frame(s->env, AGENT_FRAME_CAPACITY);
    // Names are at most as long as the data source allows (0: no limit) and
    // never start like the names the driver makes.
    int32_t max = 0;
    // If the metadata call fails, its exception is cleared and the limit counts as 0, meaning no
    // limit is checked.
    if (s->owner->jmeta &&
        jCallIntMethod(s->env, s->owner->jmeta, nullptr, "getMaxCursorNameLength", "()I", &max) != ST_OK) {
        if (s->env->ExceptionCheck()) s->env->ExceptionClear();
        max = 0;
    }
    // The prefix checks ignore case, so "sql_cur1" and "SqlCurA" are refused, as is an empty name.
    if (text.empty() || (max > 0 && text.size() > (size_t)max) || strncasecmp(text.c_str(), "SQL_CUR", 7) == 0 ||
        strncasecmp(text.c_str(), "SQLCUR", 6) == 0)
        return SC_34000_CURSOR_NAME;
    s->cursorName = text;
    if (!s->jstmt) return ST_OK;   // applied when the statement is made
    return jStmtSetCursorName(s, s->jstmt, name);
}

std::vector<AgentStatement*> agentConnStatements(const AgentConnection* c)
{
    std::vector<AgentStatement*> mine;
    // Until the tables are set up, the answer is an empty list.
    if (!c || !g_agent.tablesReady) return mine;
    HandleTable* t = &g_agent.stmtTable;
    // The table lock is held only for the scan; the pointers returned are used after it is
    // released.
    HandleTableEnter(t);
    for (uint32_t i = 0; i < t->slotCount; ++i) {
        auto* s = static_cast<AgentStatement*>(t->slots[i].rec);
        if (t->slots[i].tag && s && s->owner == c) mine.push_back(s);
    }
    HandleTableLeave(t);
    return mine;
}

void agentFreeConnStatements(AgentConnection* c, JNIEnv* env)
{
    // The loop runs over a snapshot, so removing each statement from the table does not disturb
    // the iteration.
    for (AgentStatement* s : agentConnStatements(c)) {
        // The statement may last have run on another thread, so the caller's env replaces its own.
        s->env = env;
        {
            JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
            AgentStmtReset(s);
        }
        HandleTableRemove(&g_agent.stmtTable, s->handle);
        FreeRecord(s);
    }
}

StatusCode agentStmtJavaFailure(AgentStatement* s)
{
    // A failed call that left no exception still answers the general error.
    const StatusCode st = CheckException(s->env, s->wide, &s->errs);
    return st != ST_OK ? st : SC_S1000_GENERAL;
}

void agentStmtResultOpened(AgentStatement* s)
{
    // Marking the current count lets later checks ignore memory failures that happened before this
    // result opened.
    s->memoryMark = s->owner ? s->owner->memoryFailures.load() : 0;
}

StatusCode agentStmtMemoryFailure(AgentStatement* s, StatusCode code)
{
    log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Memory allocation failure");
    if (s) agentErrPostMsg(&s->errs, "Memory allocation failure", code);
    return code;
}

namespace {

JClassRef s_connection{"java/sql/Connection"};
JClassRef s_dbmd{"java/sql/DatabaseMetaData"};
JMethodRef m_getAutoCommit{&s_connection, "getAutoCommit", "()Z"};
JMethodRef m_setSavepoint{&s_connection, "setSavepoint", "()Ljava/sql/Savepoint;"};
JMethodRef m_rollbackTo{&s_connection, "rollback", "(Ljava/sql/Savepoint;)V"};
JMethodRef m_releaseSavepoint{&s_connection, "releaseSavepoint", "(Ljava/sql/Savepoint;)V"};
JMethodRef m_supportsSavepoints{&s_dbmd, "supportsSavepoints", "()Z"};

}  // namespace

StatusCode agentGetAutoCommit(AgentConnection* c, JNIEnv* env, bool* on)
{
    // autoCommit holds 0 for unknown, 1 for on and 2 for off; a known value is trusted except on
    // an XA connection, which is always asked.
    if (c->autoCommit != 0 && !c->jxaConn) {
        *on = c->autoCommit == 1;
        return ST_OK;
    }
    jvalue v{};
    const StatusCode st = jCallRef(env, c->jconn, &m_getAutoCommit, &v);
    if (st != ST_OK) return st;
    *on = v.z;
    c->autoCommit = v.z ? 1 : 2;
    return ST_OK;
}

void agentNoteAutoCommit(AgentConnection* c, bool succeeded, bool on)
{
    // A failed setAutoCommit makes the mode unknown, so the next read asks JDBC.
    c->autoCommit = !succeeded ? 0 : on ? 1 : 2;
}

TxnGuard::TxnGuard(JNIEnv* env, AgentConnection* c) : env_(env)
{
    // Without a connection, point_ stays null and End does nothing.
    if (!c || !c->jconn) return;
    // Savepoints nest: releasing an older one later would take this one with it.
    agentReleaseHeldPoint(c, env);
    // Whether the driver has savepoints is asked once per connection.
    if (c->savepoints == 0) {
        jvalue has{};
        // The answer is cached as 1 when savepoints are supported and 2 when they are not,
        // including when the probe fails.
        c->savepoints = c->jmeta && jCallQuiet(env, c->jmeta, &m_supportsSavepoints, &has) && has.z ? 1 : 2;
    }
    bool autoCommit = true;
    jvalue point{};
    if (c->savepoints != 1) return;
    // If auto-commit cannot be read, its exception is cleared and autoCommit stays true, so no
    // savepoint is set.
    if (agentGetAutoCommit(c, env, &autoCommit) != ST_OK) env->ExceptionClear();
    if (autoCommit) return;
    // c_ is set only once a savepoint exists; every later step tests point_ first.
    if (!jCallQuietOn(&c->memoryFailures, env, c->jconn, &m_setSavepoint, &point) || !point.l) return;
    c_ = c;
    point_ = point.l;
}

void TxnGuard::End(bool failed)
{
    if (!point_) return;
    // The rollback runs only after a failure; the release always runs.
    if (failed) jCallQuietOn(&c_->memoryFailures, env_, c_->jconn, &m_rollbackTo, nullptr, point_);
    jCallQuietOn(&c_->memoryFailures, env_, c_->jconn, &m_releaseSavepoint, nullptr, point_);
    // The savepoint is a local reference, which is why the guard must live inside a local frame.
    env_->DeleteLocalRef(point_);
    point_ = nullptr;
}

void TxnGuard::EndRun(AgentStatement* s, StatusCode st)
{
    if (!point_) return;
    // A failure rolls back, and a success with no open result, or one already at its end, releases
    // at once.
    if (st != ST_OK || !(s->state & AST_RESULT_OPEN) || (s->state & AST_END)) return End(st != ST_OK);
    // The savepoint becomes a global reference because the local frame ends before the result
    // does.
    jobject held = env_->NewGlobalRef(point_);
    // If the global reference cannot be made, the savepoint is released now instead of being held.
    if (!held) return End(false);
    env_->DeleteLocalRef(point_);
    point_ = nullptr;
    // The connection records the statement holding the savepoint, so agentStreamSettle can release
    // it when a different statement acts.
    c_->heldPoint = held;
    c_->heldBy = s;
}

void agentReleaseHeldPoint(AgentConnection* c, JNIEnv* env)
{
    if (!c || !c->heldPoint) return;
    // The savepoint is released before its global reference is deleted, and both fields are
    // cleared, so a second call does nothing.
    jCallQuietOn(&c->memoryFailures, env, c->jconn, &m_releaseSavepoint, nullptr, c->heldPoint);
    env->DeleteGlobalRef(c->heldPoint);
    c->heldPoint = nullptr;
    c->heldBy = nullptr;
}
