// Parameter arrays as JDBC batches.
#include "drv_jdbc/agent_batch.h"

#include <atomic>
#include <vector>

#include "drv_jdbc/agent_block.h"
#include "drv_jdbc/agent_describe.h"
#include "drv_jdbc/agent_exec.h"
#include "drv_jdbc/agent_params.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/batch_writer_class.h"
#include "drv_jdbc/jni_call.h"
#include "drv_jdbc/own_class.h"
#include "util/log.h"
#include "util/sqlstate.h"

namespace {

JClassRef s_connection{"java/sql/Connection"};
JClassRef s_statement{"java/sql/Statement"};
JClassRef s_dbmd{"java/sql/DatabaseMetaData"};

JMethodRef m_setAutoCommit{&s_connection, "setAutoCommit", "(Z)V"};
JMethodRef m_commit{&s_connection, "commit", "()V"};
JMethodRef m_rollback{&s_connection, "rollback", "()V"};
JMethodRef m_setSavepoint{&s_connection, "setSavepoint", "()Ljava/sql/Savepoint;"};
JMethodRef m_rollbackTo{&s_connection, "rollback", "(Ljava/sql/Savepoint;)V"};
JMethodRef m_releaseSavepoint{&s_connection, "releaseSavepoint", "(Ljava/sql/Savepoint;)V"};
JMethodRef m_executeBatch{&s_statement, "executeBatch", "()[I"};
JMethodRef m_clearBatch{&s_statement, "clearBatch", "()V"};
JMethodRef m_supportsBatch{&s_dbmd, "supportsBatchUpdates", "()Z"};

bool Eligible(AgentStatement* s, int32_t rows)
{
    // A change described with result columns (RETURNING) gives each row's
    // rows as a result of its own, which a batch would drop.
    if (rows < 2 || s->sql.kind != SQLK_DML || s->sql.markers == 0 || (s->state & AST_CALL) || !s->params ||
        !s->jstmt || !agentFastPaths())
        return false;
    if (describeWhenDue(s) != ST_OK || s->colCount > 0) return false;
    jvalue r{};
    return s->owner->jmeta &&
           jCallQuiet(s->env, s->owner->jmeta, &m_supportsBatch, &r) && r.z;
}

std::atomic<jclass> s_writer{nullptr};
jmethodID s_add, s_set, s_setDateTime, s_keepsSkippedDays;

// korvanta.support.BatchWriter and its methods; NULL with nothing pending when it cannot be had.
jclass WriterClass(JNIEnv* env)
{
    static const OwnMethod kMethods[] = {
        {&s_add, "add", "(Ljava/sql/PreparedStatement;Ljava/nio/ByteBuffer;IIZ)Z", true},
        {&s_set, "set", "(Ljava/sql/PreparedStatement;Ljava/nio/ByteBuffer;IZ)Z", true},
        {&s_setDateTime, "setDateTime", "(Ljava/sql/PreparedStatement;IIJIZ)Z", true},
        {&s_keepsSkippedDays, "keepsSkippedDays", "(Ljava/sql/Connection;)Z", true},
    };
    jclass cls = jOwnClassOnce(env, &s_writer, BATCH_WRITER_BINARY_NAME, BATCH_WRITER_CLASS_NAME,
                               kBatchWriterClassBytes, kBatchWriterClassBytesSize, kMethods, std::size(kMethods));
    if (!cls && env->ExceptionCheck()) env->ExceptionClear();
    return cls;
}

// Hands a staged block to BatchWriter: add (rows > 0) sets and adds each row
// to the batch, set (rows 0) sets the one row; false, nothing pending, when
// the class cannot be had or a setter failed.
bool Write(AgentStatement* s, std::vector<uint8_t>& block, int32_t rows, int32_t markers)
{
    JNIEnv* env = s->env;
    jclass writer = WriterClass(env);
    if (!writer) return false;
    JLocal buffer(env, env->NewDirectByteBuffer(block.data(), (jlong)block.size()));
    if (!buffer.get()) {
        env->ExceptionClear();
        return false;
    }
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, rows > 0 ? "BatchWriter.add" : "BatchWriter.set");
    const jboolean legacy = s->owner->javaTimeRefused ? JNI_TRUE : JNI_FALSE;
    const jboolean refused =
        rows > 0 ? env->CallStaticBooleanMethod(writer, s_add, s->jstmt, buffer.get(),
                                                (jint)rows, (jint)markers, legacy)
                 : env->CallStaticBooleanMethod(writer, s_set, s->jstmt, buffer.get(),
                                                (jint)markers, legacy);
    if (!env->ExceptionCheck()) {
        if (refused) s->owner->javaTimeRefused = 1;
        return true;
    }
    env->ExceptionClear();
    return false;
}

// Converts every row and hands them to Java in one call, which sets each and
// adds it to the batch; false when a row cannot be converted or set (the
// row-by-row path then reports it at its row).
bool AddRows(AgentStatement* s, int32_t rows)
{
    std::vector<uint8_t> block;
    int32_t markers = 0;
    return stageParamRows(s, 0, rows, &block, &markers) == ST_OK && Write(s, block, rows, markers);
}

// Runs the batch; true with each row's count when the driver ran every row
// and told each row's count.
bool RunBatch(AgentStatement* s, int32_t rows, std::vector<int32_t>* each)
{
    each->clear();
    jvalue r{};
    if (!jCallQuiet(s->env, s->jstmt, &m_executeBatch, &r) || !r.l) return false;
    JLocal counts(s->env, r.l);
    const jsize n = s->env->GetArrayLength((jintArray)r.l);
    if (n != rows) return false;
    jint* c = s->env->GetIntArrayElements((jintArray)r.l, nullptr);
    if (!c) return false;
    bool told = true;
    for (jsize i = 0; i < n; ++i) {
        // SUCCESS_NO_INFO and EXECUTE_FAILED leave a row's count untold.
        if (c[i] < 0) told = false;
        else each->push_back(c[i]);
    }
    s->env->ReleaseIntArrayElements((jintArray)r.l, c, JNI_ABORT);
    return told;
}

}  // namespace

bool agentSetStagedRow(AgentStatement* s, std::vector<uint8_t>& block, int32_t markers)
{
    return Write(s, block, 0, markers);
}

StatusCode agentSetDateTime(AgentStatement* s, int32_t index, int32_t call, int64_t packed, int32_t nanos)
{
    JNIEnv* env = s->env;
    jclass writer = WriterClass(env);
    if (!writer) {
        agentErrPostMsg(&s->errs, "The driver's date and time setter cannot be loaded", SC_S1000_GENERAL);
        return SC_S1000_GENERAL;
    }
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "BatchWriter.setDateTime");
    const jboolean refused =
        env->CallStaticBooleanMethod(writer, s_setDateTime, s->jstmt, (jint)index,
                                     (jint)call, (jlong)packed, (jint)nanos,
                                     s->owner->javaTimeRefused ? JNI_TRUE : JNI_FALSE);
    if (env->ExceptionCheck()) return agentStmtJavaFailure(s);
    if (refused) s->owner->javaTimeRefused = 1;
    return ST_OK;
}

bool agentKeepsSkippedDays(AgentStatement* s)
{
    AgentConnection* c = s->owner;
    if (c->skippedDays == 0 && c->jconn) {
        JNIEnv* env = s->env;
        jclass writer = WriterClass(env);
        JLocalFrame frame(env, 8);
        if (!writer || !frame.ok()) return true;
        TxnGuard asking(env, c);
        if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "BatchWriter.keepsSkippedDays");
        const jboolean keeps =
            env->CallStaticBooleanMethod(writer, s_keepsSkippedDays, c->jconn);
        const bool failed = env->ExceptionCheck();
        if (failed) env->ExceptionClear();
        asking.End(failed);
        c->skippedDays = failed || keeps ? 1 : 2;
    }
    return c->skippedDays != 2;
}

StatusCode agentBatchRun(AgentStatement* s, int32_t rows, bool* ran)
{
    *ran = false;
    s->batchCounts.clear();
    if (!Eligible(s, rows)) return ST_OK;
    JNIEnv* env = s->env;
    const jobject conn = *s->jconn;
    // What the attempt posts is dropped when the rows run one by one after it.
    AgentErrorList before{};
    agentErrMove(&before, &s->errs);
    auto restore = [&]() {
        agentErrClear(&s->errs);
        agentErrMove(&s->errs, &before);
    };
    bool autoCommit = false;
    jvalue savepoint{};
    std::atomic<uint32_t>* memory = &s->owner->memoryFailures;
    if (agentGetAutoCommit(s->owner, env, &autoCommit) != ST_OK) {
        env->ExceptionClear();
        return restore(), ST_OK;
    }
    if (autoCommit) {
        const bool off = jCallQuietOn(memory, env, conn, &m_setAutoCommit, nullptr, (jboolean)JNI_FALSE);
        agentNoteAutoCommit(s->owner, off, false);
        if (!off) return restore(), ST_OK;
    } else if (!jCallQuietOn(memory, env, conn, &m_setSavepoint, &savepoint) || !savepoint.l) {
        return restore(), ST_OK;
    }
    JLocal point(env, savepoint.l);
    bool done = AddRows(s, rows) && RunBatch(s, rows, &s->batchCounts);
    if (done && autoCommit) done = jCallQuietOn(memory, s->env, conn, &m_commit, nullptr);
    StatusCode st = ST_OK;
    if (!done) {
        s->batchCounts.clear();
        jCallQuiet(s->env, s->jstmt, &m_clearBatch, nullptr);
        // Back to where the batch began; when that fails the database's state
        // is unknown and the failure is the answer.
        if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "Connection.rollback");
        const StatusCode rb =
            autoCommit ? jCallRef(env, conn, &m_rollback, nullptr) : jCallRef(env, conn, &m_rollbackTo, nullptr, point.get());
        restore();
        if (rb != ST_OK) st = agentStmtJavaFailure(s);
    } else {
        if (!autoCommit) jCallQuietOn(memory, s->env, conn, &m_releaseSavepoint, nullptr, point.get());
        restore();
    }
    if (autoCommit) {
        const bool on = jCallRef(env, conn, &m_setAutoCommit, nullptr, (jboolean)JNI_TRUE) == ST_OK;
        agentNoteAutoCommit(s->owner, on, true);
        if (!on && st == ST_OK) st = agentStmtJavaFailure(s);
        else if (!on) env->ExceptionClear();
    }
    if (st != ST_OK || !done) return st;
    *ran = true;
    s->rowCount = 0;
    for (int32_t n : s->batchCounts) s->rowCount += n;
    s->execCount = rows;
    s->state |= AST_EXECUTED | AST_END;
    return ST_OK;
}
