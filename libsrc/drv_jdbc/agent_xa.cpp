#include "drv_jdbc/agent_xa.h"

#include <cstdlib>
#include <cstring>

#include "drv_jdbc/agent_connect.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/jni_call.h"
#include "util/log.h"
#include "util/sqlstate.h"
#include "xa/xa_dtc.h"
#include "xa/xa_layer.h"
#include "xa/xa_switch.h"

namespace {

JClassRef s_xidIface{"javax/transaction/xa/Xid"};
JMethodRef s_getFormatId{&s_xidIface, "getFormatId", "()I"};
JMethodRef s_getGtrid{&s_xidIface, "getGlobalTransactionId", "()[B"};
JMethodRef s_getBqual{&s_xidIface, "getBranchQualifier", "()[B"};

JClassRef s_xaResource{"javax/transaction/xa/XAResource"};
JMethodRef s_xaStart{&s_xaResource, "start", "(Ljavax/transaction/xa/Xid;I)V"};
JMethodRef s_xaEnd{&s_xaResource, "end", "(Ljavax/transaction/xa/Xid;I)V"};
JMethodRef s_xaCommit{&s_xaResource, "commit", "(Ljavax/transaction/xa/Xid;Z)V"};
JMethodRef s_xaRollback{&s_xaResource, "rollback", "(Ljavax/transaction/xa/Xid;)V"};
JMethodRef s_xaPrepare{&s_xaResource, "prepare", "(Ljavax/transaction/xa/Xid;)I"};
JMethodRef s_xaForget{&s_xaResource, "forget", "(Ljavax/transaction/xa/Xid;)V"};
JMethodRef s_xaRecover{&s_xaResource, "recover", "(I)[Ljavax/transaction/xa/Xid;"};

JClassRef s_xaException{"javax/transaction/xa/XAException"};
JClassRef s_sqlException{"java/sql/SQLException"};
JMethodRef s_getSqlState{&s_sqlException, "getSQLState", "()Ljava/lang/String;"};
JClassRef s_throwable{"java/lang/Throwable"};
JMethodRef s_getCause{&s_throwable, "getCause", "()Ljava/lang/Throwable;"};

// Flags each verb accepts; anything else is refused before Java is reached.
constexpr long kStartFlags = TMJOIN | TMRESUME | TMNOWAIT;
constexpr long kEndFlags = TMSUCCESS | TMFAIL | TMSUSPEND | TMMIGRATE;
constexpr long kCommitFlags = TMONEPHASE | TMNOWAIT;
constexpr long kRecoverFlags = TMSTARTRSCAN | TMENDRSCAN;

// An SQLException whose SQLSTATE is of the connection class (08...), here or
// along the chain of causes (a few steps: chains may loop).
bool IsConnectionFailure(JNIEnv* env, jthrowable ex)
{
    jclass sqlEx = jClass(env, &s_sqlException);
    if (!sqlEx) {
        env->ExceptionClear();
        return false;
    }
    jobject cur = env->NewLocalRef(ex);
    bool found = false;
    for (int depth = 0; cur && depth < 8 && !found; ++depth) {
        if (env->IsInstanceOf(cur, sqlEx)) {
            jvalue st{};
            if (jCallRef(env, cur, &s_getSqlState, &st) == ST_OK && st.l) {
                const char* text = env->GetStringUTFChars((jstring)st.l, nullptr);
                found = text && strncmp(text, "08", 2) == 0;
                if (text) env->ReleaseStringUTFChars((jstring)st.l, text);
                env->DeleteLocalRef(st.l);
            }
            env->ExceptionClear();
        }
        jvalue next{};
        if (jCallRef(env, cur, &s_getCause, &next) != ST_OK) {
            env->ExceptionClear();
            next.l = nullptr;
        }
        env->DeleteLocalRef(cur);
        cur = next.l;
    }
    if (cur) env->DeleteLocalRef(cur);
    return found;
}

// The code a failed XA call answers for this exception (none pending while it runs).
int CodeOfException(JNIEnv* env, jthrowable ex)
{
    jclass xaEx = jClass(env, &s_xaException);
    if (!xaEx) {
        env->ExceptionClear();
        return XAER_RMERR;
    }
    if (env->IsInstanceOf(ex, xaEx)) {
        jfieldID f = env->GetFieldID(xaEx, "errorCode", "I");
        if (!f) {
            env->ExceptionClear();
            return XAER_RMERR;
        }
        int code = env->GetIntField(ex, f);
        // A resource that reports a plain error for a lost connection still
        // lost it: the transaction manager must learn that it may retry.
        if ((code == 0 || code == XAER_RMERR) && IsConnectionFailure(env, ex)) return XAER_RMFAIL;
        return code != 0 ? code : XAER_RMERR;
    }
    return IsConnectionFailure(env, ex) ? XAER_RMFAIL : XAER_RMERR;
}

// The connection for an XA slot with its thread's environment; NULL (and *rc)
// for an unknown handle or a thread that cannot reach the VM.
AgentConnection* XaConn(AgentHandle h, int* rc)
{
    AgentConnection* c = agentConnFromHandle(h);
    if (!c) {
        *rc = XAER_INVAL;
        return nullptr;
    }
    JNIEnv* env = jAttachThread();
    if (!env) {
        *rc = XAER_INVAL;
        return nullptr;
    }
    c->env = env;
    // Nobody pulls an XA caller's diagnostics: keep only the last failure's.
    agentErrClear(&c->errs);
    return c;
}

jclass XidClassOf(AgentConnection* c)
{
    AgentServer* srv = agentServerFromHandle(c->server);
    return srv ? srv->xidClass : nullptr;
}

bool ValidXid(const XID* xid)
{
    return xid && xid->formatID != -1 && xid->gtrid_length >= 1 && xid->gtrid_length <= MAXGTRIDSIZE &&
           xid->bqual_length >= 1 && xid->bqual_length <= MAXBQUALSIZE;
}

// One XAResource verb on an identifier: the checks every verb shares, the
// identifier made, the call, the answer (for prepare the vote).
int XaVerb(AgentHandle h, const XID* xid, long flags, long allowed, JMethodRef* m, const char* traceName,
           int (*call)(JNIEnv*, jobject, JMethodRef*, jobject, long, jint*))
{
    if (!XaFlagsWithin(flags, allowed)) return XAER_INVAL;
    if (!ValidXid(xid)) return XAER_INVAL;
    int rc = XA_OK;
    AgentConnection* c = XaConn(h, &rc);
    if (!c) return rc;
    // Outside XA the connection has no resource to carry the verb.
    if (!c->jxaRes) return XAER_PROTO;
    JNIEnv* env = c->env;
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "%s", traceName);
    JLocal jxid(env, jXidNew(env, xid, XidClassOf(c)));
    if (!jxid.get()) {
        CheckException(env, c->wideMode, &c->errs);
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "XID creation failure");
        return XAER_RMERR;
    }
    jint vote = 0;
    if (call(env, c->jxaRes, m, jxid.get(), flags, &vote) != 0) return jXaFailCode(env, c);
    return vote;
}

int CallWithFlags(JNIEnv* env, jobject res, JMethodRef* m, jobject xid, long flags, jint*)
{
    return jCallRef(env, res, m, nullptr, xid, (jint)(int32_t)(uint32_t)flags) != ST_OK;
}

int CallCommit(JNIEnv* env, jobject res, JMethodRef* m, jobject xid, long flags, jint*)
{
    jboolean onePhase = (flags & TMONEPHASE) ? JNI_TRUE : JNI_FALSE;
    return jCallRef(env, res, m, nullptr, xid, onePhase) != ST_OK;
}

int CallPlain(JNIEnv* env, jobject res, JMethodRef* m, jobject xid, long, jint*)
{
    return jCallRef(env, res, m, nullptr, xid) != ST_OK;
}

int CallPrepare(JNIEnv* env, jobject res, JMethodRef* m, jobject xid, long, jint* vote)
{
    jvalue r{};
    if (jCallRef(env, res, m, &r, xid) != ST_OK) return 1;
    *vote = r.i;
    return 0;
}

void FreeRecoverList(AgentConnection* c)
{
    free(c->xaRecoverList);
    c->xaRecoverList = nullptr;
    c->xaRecoverCount = 0;
    c->xaRecoverPos = 0;
    c->xaScanOpen = 0;
}

// Fills the connection's recovery list from XAResource.recover.
int FillRecoverList(AgentConnection* c, long flags)
{
    JNIEnv* env = c->env;
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "XAResource.recover");
    jvalue r{};
    if (jCallRef(env, c->jxaRes, &s_xaRecover, &r, (jint)(int32_t)(uint32_t)flags) != ST_OK)
        return jXaFailCode(env, c);
    JLocal arr(env, r.l);
    jsize n = arr.get() ? env->GetArrayLength((jobjectArray)arr.get()) : 0;
    if (n <= 0) return XA_OK;
    auto* list = static_cast<XID*>(calloc((size_t)n, sizeof(XID)));
    if (!list) return XAER_RMERR;
    for (jsize i = 0; i < n; ++i) {
        JLocal el(env, env->GetObjectArrayElement((jobjectArray)arr.get(), i));
        if (jXidRead(env, el.get(), &list[i]) != ST_OK) {
            free(list);
            if (env->ExceptionCheck()) return jXaFailCode(env, c);
            return XAER_RMERR;
        }
    }
    c->xaRecoverList = list;
    c->xaRecoverCount = n;
    return XA_OK;
}

// ---- switching the connection between plain and XA ----------------------------

// The Java objects a connection works through.
struct ConnObjects {
    jobject conn = nullptr;
    jobject meta = nullptr;
    jobject xaConn = nullptr;
    jobject xaRes = nullptr;
};

StatusCode JavaFailure(AgentConnection* c)
{
    StatusCode st = CheckException(c->env, c->wideMode, &c->errs);
    return st != ST_OK ? st : (StatusCode)SC_S1000_GENERAL;
}

// Brings a newly opened connection to the state the old one had: its
// metadata, the read-only mark and the auto-commit mode. 0 or a StatusCode.
StatusCode PrepareNewConnection(AgentConnection* c, ConnObjects* o, bool autoCommit)
{
    JNIEnv* env = c->env;
    if (jCallObjectMethod(env, o->conn, nullptr, "getMetaData", "()Ljava/sql/DatabaseMetaData;", &o->meta) !=
            ST_OK ||
        !o->meta)
        return JavaFailure(c);
    if (jCallVoidMethod(env, o->conn, nullptr, "setReadOnly", "(Z)V", (jboolean)(c->readOnly ? 1 : 0)) != ST_OK)
        return JavaFailure(c);
    if (jCallVoidMethod(env, o->conn, nullptr, "setAutoCommit", "(Z)V", (jboolean)(autoCommit ? 1 : 0)) != ST_OK)
        return JavaFailure(c);
    return ST_OK;
}

void CloseQuietly(JNIEnv* env, jobject obj)
{
    if (!obj) return;
    jCallVoidMethod(env, obj, nullptr, "close", "()V");
    if (env->ExceptionCheck()) env->ExceptionClear();
}

// Closes a set of objects that failed to become the connection's.
void DropNew(JNIEnv* env, ConnObjects* o)
{
    CloseQuietly(env, o->conn);
    CloseQuietly(env, o->xaConn);
}

// The auto-commit mode of the current connection; its pending local work (a
// transaction left open with auto-commit off) is rolled back explicitly,
// since what a closing JDBC connection does with it differs by driver.
bool EndLocalWork(AgentConnection* c)
{
    JNIEnv* env = c->env;
    uint8_t autoCommit = 1;
    if (c->jconn &&
        jCallBooleanMethod(env, c->jconn, nullptr, "getAutoCommit", "()Z", &autoCommit) != ST_OK) {
        env->ExceptionClear();
        autoCommit = c->opts.noAutoCommit ? 0 : 1;
    }
    if (c->jconn && !autoCommit) {
        jCallVoidMethod(env, c->jconn, nullptr, "rollback", "()V");
        if (env->ExceptionCheck()) env->ExceptionClear();
    }
    return autoCommit != 0;
}

// Puts the new objects in place of the connection's and closes the old ones.
void SwapObjects(AgentConnection* c, ConnObjects* o)
{
    JNIEnv* env = c->env;
    jobject oldConn = c->jconn, oldMeta = c->jmeta, oldXaConn = c->jxaConn, oldXaRes = c->jxaRes;
    c->autoCommit = 0;  // a new connection: asked when needed
    c->jconn = env->NewGlobalRef(o->conn);
    c->jmeta = env->NewGlobalRef(o->meta);
    c->jxaConn = o->xaConn ? env->NewGlobalRef(o->xaConn) : nullptr;
    c->jxaRes = o->xaRes ? env->NewGlobalRef(o->xaRes) : nullptr;
    CloseQuietly(env, oldConn);
    CloseQuietly(env, oldXaConn);
    for (jobject r : {oldConn, oldMeta, oldXaConn, oldXaRes})
        if (r) env->DeleteGlobalRef(r);
}

// Ends the old connection's local work, puts the new objects in place and
// records whether the connection is now open for XA.
void SwitchTo(AgentConnection* c, ConnObjects* o, int xaOpen)
{
    EndLocalWork(c);
    SwapObjects(c, o);
    XaCtxSetOpen(c->xaCtx, xaOpen);
    FreeRecoverList(c);
}

}  // namespace

bool XaFlagsWithin(long flags, long allowed)
{
    return (flags & ~allowed) == 0;
}

jobject jXidNew(JNIEnv* env, const XID* xid, jclass xidClass)
{
    if (!ValidXid(xid) || !xidClass) return nullptr;
    jmethodID ctor = env->GetMethodID(xidClass, "<init>", "(I[B[B)V");
    if (!ctor) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Can't find <init> in XAXID class");
        return nullptr;
    }
    const jsize g = (jsize)xid->gtrid_length;
    const jsize b = (jsize)xid->bqual_length;
    JLocal gtrid(env, env->NewByteArray(g));
    JLocal bqual(env, env->NewByteArray(b));
    if (!gtrid.get() || !bqual.get()) return nullptr;
    env->SetByteArrayRegion((jbyteArray)gtrid.get(), 0, g, reinterpret_cast<const jbyte*>(xid->data));
    env->SetByteArrayRegion((jbyteArray)bqual.get(), 0, b, reinterpret_cast<const jbyte*>(xid->data + g));
    jobject obj = env->NewObject(xidClass, ctor, (jint)(int32_t)xid->formatID, gtrid.get(), bqual.get());
    if (env->ExceptionCheck()) {
        if (obj) env->DeleteLocalRef(obj);
        return nullptr;
    }
    return obj;
}

StatusCode jXidRead(JNIEnv* env, jobject xid, XID* out)
{
    if (!xid || !out) return ST_GENERAL_ERROR;
    jvalue fmt{}, g{}, b{};
    if (jCallRef(env, xid, &s_getFormatId, &fmt) != ST_OK) return ST_GENERAL_ERROR;
    if (jCallRef(env, xid, &s_getGtrid, &g) != ST_OK) return ST_GENERAL_ERROR;
    JLocal gtrid(env, g.l);
    if (jCallRef(env, xid, &s_getBqual, &b) != ST_OK) return ST_GENERAL_ERROR;
    JLocal bqual(env, b.l);
    memset(out, 0, sizeof *out);
    out->formatID = fmt.i;
    jsize gl = gtrid.get() ? env->GetArrayLength((jbyteArray)gtrid.get()) : 0;
    jsize bl = bqual.get() ? env->GetArrayLength((jbyteArray)bqual.get()) : 0;
    if (gl > MAXGTRIDSIZE) gl = MAXGTRIDSIZE;
    if (bl > MAXBQUALSIZE) bl = MAXBQUALSIZE;
    out->gtrid_length = gl;
    out->bqual_length = bl;
    if (gl) env->GetByteArrayRegion((jbyteArray)gtrid.get(), 0, gl, reinterpret_cast<jbyte*>(out->data));
    if (bl) env->GetByteArrayRegion((jbyteArray)bqual.get(), 0, bl, reinterpret_cast<jbyte*>(out->data + gl));
    return env->ExceptionCheck() ? (StatusCode)ST_GENERAL_ERROR : (StatusCode)ST_OK;
}

int jXaFailCode(JNIEnv* env, AgentConnection* c)
{
    jthrowable ex = env->ExceptionOccurred();
    int code = XAER_RMERR;
    if (ex) {
        env->ExceptionClear();
        code = CodeOfException(env, ex);
        env->ExceptionClear();
        env->Throw(ex);
        env->DeleteLocalRef(ex);
    }
    CheckException(env, c->wideMode, &c->errs);
    return code;
}

int agentXaStart(AgentHandle h, XID* xid, int, long flags)
{
    // Joining and resuming exclude each other.
    if ((flags & TMJOIN) && (flags & TMRESUME)) return XAER_INVAL;
    return XaVerb(h, xid, flags, kStartFlags, &s_xaStart, "XAResource.start", CallWithFlags);
}

int agentXaEnd(AgentHandle h, XID* xid, int, long flags)
{
    const long ends = flags & (TMSUCCESS | TMFAIL | TMSUSPEND);
    if (ends != TMSUCCESS && ends != TMFAIL && ends != TMSUSPEND) return XAER_INVAL;
    return XaVerb(h, xid, flags, kEndFlags, &s_xaEnd, "XAResource.end", CallWithFlags);
}

int agentXaCommit(AgentHandle h, XID* xid, int, long flags)
{
    return XaVerb(h, xid, flags, kCommitFlags, &s_xaCommit, "XAResource.commit", CallCommit);
}

int agentXaRollback(AgentHandle h, XID* xid, int, long flags)
{
    return XaVerb(h, xid, flags, 0, &s_xaRollback, "XAResource.rollback", CallPlain);
}

int agentXaPrepare(AgentHandle h, XID* xid, int, long flags)
{
    return XaVerb(h, xid, flags, 0, &s_xaPrepare, "XAResource.prepare", CallPrepare);
}

int agentXaForget(AgentHandle h, XID* xid, int, long flags)
{
    return XaVerb(h, xid, flags, 0, &s_xaForget, "XAResource.forget", CallPlain);
}

int agentXaComplete(AgentHandle, int*, int*, int, long)
{
    // No operation is ever started asynchronously.
    return XAER_INVAL;
}

int agentXaRecover(AgentHandle h, XID* xids, long count, int, long flags)
{
    if (count < 0 || (!xids && count > 0) || !XaFlagsWithin(flags, kRecoverFlags)) return XAER_INVAL;
    int rc = XA_OK;
    AgentConnection* c = XaConn(h, &rc);
    if (!c) return rc;
    if (!c->jxaRes) return XAER_PROTO;
    if (flags & TMSTARTRSCAN) {
        FreeRecoverList(c);
        rc = FillRecoverList(c, flags);
        if (rc != XA_OK) return rc < 0 ? rc : XAER_RMERR;
        // A scan that found nothing is still open: its TMENDRSCAN call is in order.
        c->xaScanOpen = 1;
    } else if (!c->xaScanOpen) {
        return XAER_INVAL;
    }
    long n = 0;
    while (n < count && c->xaRecoverPos < c->xaRecoverCount) xids[n++] = c->xaRecoverList[c->xaRecoverPos++];
    if (flags & TMENDRSCAN) FreeRecoverList(c);
    return (int)n;
}

int agentXaOpen(AgentHandle h, int, const char*, int, long flags)
{
    if (!XaFlagsWithin(flags, 0)) return XAER_INVAL;
    int rc = XA_OK;
    AgentConnection* c = XaConn(h, &rc);
    if (!c) return rc;
    if (!c->xaClassName || !*c->xaClassName || XaCtxIsOpen(c->xaCtx)) return XAER_INVAL;
    JNIEnv* env = c->env;
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    // The XA connection is opened first: when it cannot be had, the plain
    // connection stays as it was and keeps working.
    ConnObjects o;
    StatusCode st = jXADataSourceConnect(c, c->xaClassName, c->url, c->user, c->password, &o.conn, &o.xaConn,
                                         &o.xaRes);
    bool autoCommit = true;
    if (st == ST_OK) {
        uint8_t ac = 1;
        if (c->jconn && jCallBooleanMethod(env, c->jconn, nullptr, "getAutoCommit", "()Z", &ac) != ST_OK)
            env->ExceptionClear();
        autoCommit = ac != 0;
        st = PrepareNewConnection(c, &o, autoCommit);
    }
    if (st != ST_OK) {
        DropNew(env, &o);
        return XAER_INVAL;
    }
    SwitchTo(c, &o, 1);
    return XA_OK;
}

int agentXaClose(AgentHandle h, const char*, int, long flags)
{
    if (!XaFlagsWithin(flags, 0)) return XAER_INVAL;
    int rc = XA_OK;
    AgentConnection* c = XaConn(h, &rc);
    if (!c) return rc;
    if (!XaCtxIsOpen(c->xaCtx)) return XA_OK;
    JNIEnv* env = c->env;
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    uint8_t ac = 1;
    if (jCallBooleanMethod(env, c->jconn, nullptr, "getAutoCommit", "()Z", &ac) != ST_OK) env->ExceptionClear();
    // The plain connection first: a close that cannot reconnect leaves the
    // XA connection in place and working.
    ConnObjects o;
    StatusCode st = _getConnection(c, &o.conn, c->className, c->url, c->user, c->password, nullptr);
    if (st == ST_OK && !o.conn) st = jThrowNullPointer(env, "Connection", "getMetaData");
    if (st == ST_OK) st = PrepareNewConnection(c, &o, ac != 0);
    if (st != ST_OK) {
        if (env->ExceptionCheck()) CheckException(env, c->wideMode, &c->errs);
        DropNew(env, &o);
        return XAER_INVAL;
    }
    SwitchTo(c, &o, 0);
    return XA_OK;
}

int jdbcAgentTerm()
{
    DtcShutdown();
    XaSwitchShutdown();
    return 1;
}
