#include "drv_jdbc/jni_call.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/sqlstate.h"

// A program that links the agent's objects without a library's per-variant
// objects (a test of the driver core) has no definition: the weak reference
// then reads as absent and the library default applies.
extern const jint kvtJniVersion __attribute__((weak));

jint jniVersion()
{
    return &kvtJniVersion ? kvtJniVersion : JNI_VERSION_1_4;
}

namespace {

std::atomic<int> s_logCalls{0};

// Common to the ten helpers: trace, argument checks and the method lookup.
// NULL when the call cannot be made; a pending exception then explains why,
// except for a NULL environment (there is nothing to throw into).
jmethodID LookUp(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, const char* label)
{
    if (jLogCalls())
        log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "  %s name=[%s] sig=[%s]", label, name ? name : "null",
                  sig ? sig : "null");
    if (!env) {
        jThrowNullPointer(nullptr, "env", name);
        return nullptr;
    }
    // An earlier failure is still waiting for its capture: JNI allows no call
    // on top of it, and it is the one the caller has to report.
    if (env->ExceptionCheck()) return nullptr;
    if (!obj) {
        jThrowNullPointer(env, "obj", name);
        return nullptr;
    }
    if (!name || !sig) {
        jThrowNullPointer(env, name ? "signature" : "name", name);
        return nullptr;
    }
    jclass own = nullptr;
    if (!cls) {
        own = env->GetObjectClass(obj);
        if (!own) {
            jThrowNullPointer(env, "class", name);
            return nullptr;
        }
        cls = own;
    }
    jmethodID id = env->GetMethodID(cls, name, sig);
    if (own) env->DeleteLocalRef(own);
    if (env->ExceptionCheck()) return nullptr;
    return id;
}

template <typename JT, typename OutT, JT (JNIEnv::*Call)(jobject, jmethodID, va_list)>
StatusCode CallV(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, const char* label,
                 OutT* out, va_list ap)
{
    jmethodID id = LookUp(env, obj, cls, name, sig, label);
    if (!id) return ST_GENERAL_ERROR;
    JT r = (env->*Call)(obj, id, ap);
    if (out) *out = static_cast<OutT>(r);
    return env->ExceptionCheck() ? ST_GENERAL_ERROR : ST_OK;
}

}  // namespace

void jSetLogCalls(int on)
{
    s_logCalls.store(on ? 1 : 0, std::memory_order_relaxed);
}

int jLogCalls()
{
    return s_logCalls.load(std::memory_order_relaxed);
}

#define KVT_DEFINE_CALL(Fn, Label, JT, OutT, JniFn)                                                      \
    StatusCode Fn(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, OutT* out, ...) \
    {                                                                                                    \
        va_list ap;                                                                                      \
        va_start(ap, out);                                                                               \
        StatusCode rc = CallV<JT, OutT, &JNIEnv::JniFn>(env, obj, cls, name, sig, Label, out, ap);       \
        va_end(ap);                                                                                      \
        return rc;                                                                                       \
    }

KVT_DEFINE_CALL(jCallObjectMethod, "CallObjectMethod", jobject, jobject, CallObjectMethodV)
KVT_DEFINE_CALL(jCallBooleanMethod, "CallBooleanMethod", jboolean, uint8_t, CallBooleanMethodV)
KVT_DEFINE_CALL(jCallByteMethod, "CallByteMethod", jbyte, int8_t, CallByteMethodV)
KVT_DEFINE_CALL(jCallCharMethod, "CallCharMethod", jchar, uint16_t, CallCharMethodV)
KVT_DEFINE_CALL(jCallShortMethod, "CallShortMethod", jshort, int16_t, CallShortMethodV)
KVT_DEFINE_CALL(jCallIntMethod, "CallIntMethod", jint, int32_t, CallIntMethodV)
KVT_DEFINE_CALL(jCallLongMethod, "CallLongMethod", jlong, int64_t, CallLongMethodV)
KVT_DEFINE_CALL(jCallFloatMethod, "CallFloatMethod", jfloat, float, CallFloatMethodV)
KVT_DEFINE_CALL(jCallDoubleMethod, "CallDoubleMethod", jdouble, double, CallDoubleMethodV)
#undef KVT_DEFINE_CALL

StatusCode jCallVoidMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, ...)
{
    jmethodID id = LookUp(env, obj, cls, name, sig, "CallVoidMethod");
    if (!id) return ST_GENERAL_ERROR;
    va_list ap;
    va_start(ap, sig);
    env->CallVoidMethodV(obj, id, ap);
    va_end(ap);
    return env->ExceptionCheck() ? ST_GENERAL_ERROR : ST_OK;
}

StatusCode jThrowNullPointer(JNIEnv* env, const char* what, const char* method)
{
    char msg[256];
    snprintf(msg, sizeof msg, "NullPointerException in '%.10s'  for '%.80s' JAVA call", what ? what : "null",
             method ? method : "null");
    log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "%s", msg);
    if (env && !env->ExceptionCheck()) {
        if (jclass c = env->FindClass("java/lang/NullPointerException")) {
            env->ThrowNew(c, msg);
            env->DeleteLocalRef(c);
        }
    }
    return ST_GENERAL_ERROR;
}

jobject jNewObjectByName(JNIEnv* env, const char* className, const char* sig, ...)
{
    if (!env || !className || !sig || env->ExceptionCheck()) return nullptr;
    jclass cls = env->FindClass(className);
    if (!cls) return nullptr;
    jobject obj = nullptr;
    if (jmethodID ctor = env->GetMethodID(cls, "<init>", sig)) {
        va_list ap;
        va_start(ap, sig);
        obj = env->NewObjectV(cls, ctor, ap);
        va_end(ap);
        if (env->ExceptionCheck() && obj) {
            env->DeleteLocalRef(obj);
            obj = nullptr;
        }
    }
    env->DeleteLocalRef(cls);
    return obj;
}

// ---- classes and methods resolved once ------------------------------------------------

jclass jClass(JNIEnv* env, JClassRef* ref)
{
    if (!ref) return nullptr;
    if (jclass c = ref->cls.load(std::memory_order_acquire)) return c;
    if (!env || env->ExceptionCheck()) return nullptr;
    jclass local = env->FindClass(ref->name);
    if (!local) return nullptr;
    auto global = (jclass)env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    if (!global) return nullptr;
    // Two threads may resolve at once: the first one's reference is kept.
    jclass expected = nullptr;
    if (!ref->cls.compare_exchange_strong(expected, global, std::memory_order_acq_rel)) {
        env->DeleteGlobalRef(global);
        return expected;
    }
    return global;
}

jmethodID jMethod(JNIEnv* env, JMethodRef* ref)
{
    if (!ref) return nullptr;
    if (jmethodID id = ref->id.load(std::memory_order_acquire)) return id;
    jclass cls = jClass(env, ref->owner);
    if (!cls) return nullptr;
    jmethodID id = ref->isStatic ? env->GetStaticMethodID(cls, ref->name, ref->sig)
                                 : env->GetMethodID(cls, ref->name, ref->sig);
    if (!id) return nullptr;
    ref->id.store(id, std::memory_order_release);
    return id;
}

bool jClearQuiet(JNIEnv* env, const JMethodRef* m, std::atomic<uint32_t>* memoryFailures)
{
    if (jLogCalls())
        log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "  %s.%s failed; cleared", m->owner ? m->owner->name : "?", m->name);
    if (memoryFailures && jPendingOutOfMemory(env)) memoryFailures->fetch_add(1);
    if (env->ExceptionCheck()) env->ExceptionClear();
    return false;
}

StatusCode jCallRef(JNIEnv* env, jobject obj, JMethodRef* m, jvalue* out, ...)
{
    if (!m) return jThrowNullPointer(env, "method", "null");
    if (jLogCalls())
        log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "  CallMethod name=[%s] sig=[%s]", m->name, m->sig);
    if (!env) return jThrowNullPointer(nullptr, "env", m->name);
    if (env->ExceptionCheck()) return ST_GENERAL_ERROR;
    if (!m->isStatic && !obj) return jThrowNullPointer(env, "obj", m->name);
    jmethodID id = jMethod(env, m);
    if (!id) return ST_GENERAL_ERROR;
    const char* ret = strchr(m->sig, ')');
    char kind = ret ? ret[1] : 'V';
    jclass cls = m->isStatic ? jClass(env, m->owner) : nullptr;
    jvalue r{};
    va_list ap;
    va_start(ap, out);
    switch (kind) {
    case 'L':
    case '[': r.l = m->isStatic ? env->CallStaticObjectMethodV(cls, id, ap) : env->CallObjectMethodV(obj, id, ap); break;
    case 'Z': r.z = m->isStatic ? env->CallStaticBooleanMethodV(cls, id, ap) : env->CallBooleanMethodV(obj, id, ap); break;
    case 'B': r.b = m->isStatic ? env->CallStaticByteMethodV(cls, id, ap) : env->CallByteMethodV(obj, id, ap); break;
    case 'C': r.c = m->isStatic ? env->CallStaticCharMethodV(cls, id, ap) : env->CallCharMethodV(obj, id, ap); break;
    case 'S': r.s = m->isStatic ? env->CallStaticShortMethodV(cls, id, ap) : env->CallShortMethodV(obj, id, ap); break;
    case 'I': r.i = m->isStatic ? env->CallStaticIntMethodV(cls, id, ap) : env->CallIntMethodV(obj, id, ap); break;
    case 'J': r.j = m->isStatic ? env->CallStaticLongMethodV(cls, id, ap) : env->CallLongMethodV(obj, id, ap); break;
    case 'F': r.f = m->isStatic ? env->CallStaticFloatMethodV(cls, id, ap) : env->CallFloatMethodV(obj, id, ap); break;
    case 'D': r.d = m->isStatic ? env->CallStaticDoubleMethodV(cls, id, ap) : env->CallDoubleMethodV(obj, id, ap); break;
    default:
        if (m->isStatic) env->CallStaticVoidMethodV(cls, id, ap);
        else env->CallVoidMethodV(obj, id, ap);
        break;
    }
    va_end(ap);
    if (out) *out = r;
    return env->ExceptionCheck() ? ST_GENERAL_ERROR : ST_OK;
}

bool jPendingIs(JNIEnv* env, JClassRef* cls)
{
    if (!env || !env->ExceptionCheck()) return false;
    // The class lookup needs no exception pending: set it aside meanwhile.
    jthrowable exc = env->ExceptionOccurred();
    env->ExceptionClear();
    jclass c = jClass(env, cls);
    const bool is = c && env->IsInstanceOf(exc, c);
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->Throw(exc);
    env->DeleteLocalRef(exc);
    return is;
}

// ---- text ---------------------------------------------------------------------------------

namespace {

JClassRef s_stringClass{"java/lang/String"};
JClassRef s_charsetsClass{"java/nio/charset/StandardCharsets"};
JMethodRef s_stringFromBytes{&s_stringClass, "<init>", "([BLjava/nio/charset/Charset;)V"};
JMethodRef s_stringGetBytes{&s_stringClass, "getBytes", "(Ljava/nio/charset/Charset;)[B"};
std::atomic<jobject> s_utf8Charset{nullptr};

// The charset of both text modes: UTF-8 (the wide libraries' text, and the
// single-byte libraries' code page on this platform). Never the VM's default.
jobject TextCharset(JNIEnv* env, int32_t /*utf*/)
{
    if (jobject cs = s_utf8Charset.load(std::memory_order_acquire)) return cs;
    jclass cls = jClass(env, &s_charsetsClass);
    if (!cls) return nullptr;
    jfieldID fid = env->GetStaticFieldID(cls, "UTF_8", "Ljava/nio/charset/Charset;");
    if (!fid) return nullptr;
    jobject local = env->GetStaticObjectField(cls, fid);
    if (!local) return nullptr;
    jobject global = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    if (!global) return nullptr;
    jobject expected = nullptr;
    if (!s_utf8Charset.compare_exchange_strong(expected, global, std::memory_order_acq_rel)) {
        env->DeleteGlobalRef(global);
        return expected;
    }
    return global;
}

bool IsAscii(const char* text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if ((unsigned char)text[i] >= 0x80) return false;
    return true;
}

// The text's bytes in the mode's charset as a new byte[]; NULL on failure.
jbyteArray EncodeText(JNIEnv* env, jstring str, int32_t utf)
{
    jobject cs = TextCharset(env, utf);
    if (!cs) return nullptr;
    jvalue r{};
    if (jCallRef(env, str, &s_stringGetBytes, &r, cs) != ST_OK) {
        if (r.l) env->DeleteLocalRef(r.l);
        return nullptr;
    }
    return (jbyteArray)r.l;
}

}  // namespace

jstring jStringFromC(JNIEnv* env, const char* text, int32_t utf)
{
    return text ? jStringFromText(env, text, strlen(text), utf) : nullptr;
}

jstring jStringFromText(JNIEnv* env, const char* text, size_t n, int32_t utf)
{
    if (!env || !text || env->ExceptionCheck()) return nullptr;
    // ASCII without a NUL reads the same in JNI's modified UTF-8: the cheap way in.
    if (IsAscii(text, n) && !memchr(text, 0, n)) return env->NewStringUTF(text);
    if (n > (size_t)INT32_MAX) return nullptr;
    jobject cs = TextCharset(env, utf);
    jmethodID ctor = jMethod(env, &s_stringFromBytes);
    jclass cls = jClass(env, &s_stringClass);
    if (!cs || !ctor || !cls) return nullptr;
    jbyteArray bytes = env->NewByteArray((jsize)n);
    if (!bytes) return nullptr;
    env->SetByteArrayRegion(bytes, 0, (jsize)n, reinterpret_cast<const jbyte*>(text));
    jobject s = env->NewObject(cls, ctor, bytes, cs);
    env->DeleteLocalRef(bytes);
    if (env->ExceptionCheck() && s) {
        env->DeleteLocalRef(s);
        s = nullptr;
    }
    return (jstring)s;
}

char* jStringToC(JNIEnv* env, jstring str, int32_t utf)
{
    if (!env || !str || env->ExceptionCheck()) return nullptr;
    jsize chars = env->GetStringLength(str);
    jsize utfLen = env->GetStringUTFLength(str);
    if (chars == utfLen) {
        // One modified-UTF-8 byte per character: every character is ASCII
        // (a NUL would take two bytes), identical in UTF-8.
        auto* out = (char*)malloc((size_t)chars + 1);
        if (!out) return nullptr;
        env->GetStringUTFRegion(str, 0, chars, out);
        out[chars] = '\0';
        return out;
    }
    jbyteArray bytes = EncodeText(env, str, utf);
    if (!bytes) return nullptr;
    jsize n = env->GetArrayLength(bytes);
    auto* out = (char*)calloc((size_t)n + 1, 1);
    if (out) env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(out));
    env->DeleteLocalRef(bytes);
    return out;
}

StatusCode jPinText(JNIEnv* env, jstring str, PinnedText* out, int32_t utf)
{
    if (!out) return ST_GENERAL_ERROR;
    *out = PinnedText{nullptr, 0, nullptr, utf};
    if (!str) return ST_OK;
    if (!env) return ST_GENERAL_ERROR;
    jbyteArray bytes = EncodeText(env, str, utf);
    if (!bytes) return ST_GENERAL_ERROR;
    jbyte* p = env->GetByteArrayElements(bytes, nullptr);
    if (!p) {
        env->DeleteLocalRef(bytes);
        return ST_GENERAL_ERROR;
    }
    out->source = bytes;
    out->length = env->GetArrayLength(bytes);
    out->bytes = reinterpret_cast<const char*>(p);
    return ST_OK;
}

void jUnpinText(JNIEnv* env, PinnedText* pinned)
{
    if (!env || !pinned || !pinned->bytes) return;
    if (pinned->source)
        env->ReleaseByteArrayElements((jbyteArray)pinned->source, (jbyte*)pinned->bytes, JNI_ABORT);
    pinned->bytes = nullptr;
}

// ---- exception capture ----------------------------------------------------------------------

namespace {

JClassRef s_sqlWarning{"java/sql/SQLWarning"};
JClassRef s_sqlException{"java/sql/SQLException"};
JClassRef s_exception{"java/lang/Exception"};
JClassRef s_throwable{"java/lang/Throwable"};
JClassRef s_object{"java/lang/Object"};
JMethodRef s_getSQLState{&s_sqlException, "getSQLState", "()Ljava/lang/String;"};
JMethodRef s_getErrorCode{&s_sqlException, "getErrorCode", "()I"};
JMethodRef s_getMessage{&s_throwable, "getMessage", "()Ljava/lang/String;"};
JMethodRef s_toString{&s_object, "toString", "()Ljava/lang/String;"};
JClassRef s_sqlTimeout{"java/sql/SQLTimeoutException"};
// The exceptions by which a JDBC driver refuses the form of a statement
// rather than failing to run it.
JClassRef s_sqlSyntax{"java/sql/SQLSyntaxErrorException"};
JClassRef s_sqlFeature{"java/sql/SQLFeatureNotSupportedException"};
JClassRef* const kFormRefusals[] = {&s_sqlSyntax, &s_sqlFeature};

bool RefusesForm(JNIEnv* env, jthrowable exc)
{
    bool match = false;
    for (JClassRef* r : kFormRefusals) {
        if (jclass c = jClass(env, r)) match = match || env->IsInstanceOf(exc, c);
        if (env->ExceptionCheck()) env->ExceptionClear();
    }
    return match;
}
JClassRef s_unsupportedOperation{"java/lang/UnsupportedOperationException"};
JClassRef s_outOfMemory{"java/lang/OutOfMemoryError"};

// Whether exc is the VM's OutOfMemoryError; nothing is left pending.
bool IsOutOfMemory(JNIEnv* env, jthrowable exc)
{
    jclass c = jClass(env, &s_outOfMemory);
    const bool match = c && env->IsInstanceOf(exc, c);
    if (env->ExceptionCheck()) env->ExceptionClear();
    return match;
}

}  // namespace

bool jPendingOutOfMemory(JNIEnv* env)
{
    return jPendingIs(env, &s_outOfMemory);
}

namespace {

// Failures ODBC names with a state of its own, whatever state the JDBC driver
// gave: by JDBC's exception class, or by the state the database answered.
struct OdbcStateRule {
    JClassRef* cls;     // or NULL
    const char* state;  // or NULL
    const char* odbc;
    bool named = false; // told by its class and message (toString), not its message alone
};
// A database's cancel (57014) may be the statement's timeout or anyone's
// cancel: the statement that ran decides (agent_exec.cpp).
const OdbcStateRule kOdbcStateRules[] = {
    {&s_sqlTimeout, nullptr, "S1T00"},  // the statement's query timeout ran out
    // An optional JDBC feature the driver does not have, however it says so.
    {&s_sqlFeature, nullptr, "S1C00"},
    {&s_unsupportedOperation, nullptr, "S1C00"},
    // The VM's heap (or its native memory) ran out: the application is told so.
    {&s_outOfMemory, nullptr, "S1001", true},
};

// The ODBC state of an exception whose own state is read already; true when
// a rule named it (*named: the rule tells it by its class and message).
bool ApplyOdbcStateRules(JNIEnv* env, jthrowable exc, char state[6], bool* named)
{
    for (const OdbcStateRule& r : kOdbcStateRules) {
        bool match = false;
        if (r.state) {
            match = strncmp(state, r.state, 5) == 0;
        } else if (jclass c = jClass(env, r.cls)) {
            match = env->IsInstanceOf(exc, c);
        }
        if (env->ExceptionCheck()) env->ExceptionClear();
        if (match) {
            snprintf(state, 6, "%s", r.odbc);
            *named = r.named;
            return true;
        }
    }
    return false;
}

}  // namespace

void jResolveCaptureClasses(JNIEnv* env)
{
    // Resolved while memory is there: once the heap is full, looking a class
    // up may fail with the very error being reported.
    for (JClassRef* r : {&s_sqlWarning, &s_sqlException, &s_exception, &s_throwable, &s_object, &s_sqlTimeout,
                         &s_sqlSyntax, &s_sqlFeature, &s_unsupportedOperation, &s_outOfMemory})
        jClass(env, r);
    for (JMethodRef* m : {&s_getSQLState, &s_getErrorCode, &s_getMessage, &s_toString})
        jMethod(env, m);
    if (env->ExceptionCheck()) env->ExceptionClear();
}

namespace {

void TraceCalls(const char* text)
{
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "%s", text);
}

// Copies at most size - 1 bytes and a NUL, never ending inside a UTF-8 sequence.
void CopyText(char* out, size_t size, const char* text)
{
    size_t n = strlen(text);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
    }
    memcpy(out, text, n);
    out[n] = '\0';
}

// Calls a String-valued method of the exception and converts the answer; NULL
// when it answered null. *threw tells a call that threw from a null answer.
char* StringOf(JNIEnv* env, jobject exc, jmethodID id, int32_t utf, bool* threw)
{
    auto s = (jstring)env->CallObjectMethod(exc, id);
    *threw = env->ExceptionCheck();
    if (*threw) {
        env->ExceptionClear();
        if (s) env->DeleteLocalRef(s);
        return nullptr;
    }
    if (!s) return nullptr;
    char* text = jStringToC(env, s, utf);
    env->DeleteLocalRef(s);
    env->ExceptionClear();
    return text;
}

enum class Capture { Posted, Warning };

// Reads the exception into state, native and message. Answers the failure text
// of the step that failed, or NULL.
const char* ReadException(JNIEnv* env, jthrowable exc, int32_t utf, char state[6], int32_t* native,
                          char* message, size_t messageSize, Capture* kind)
{
    *kind = Capture::Posted;
    jclass warning = jClass(env, &s_sqlWarning);
    if (!warning) return "Can't find SQLWarning class";
    if (env->IsInstanceOf(exc, warning)) {
        *kind = Capture::Warning;
        return nullptr;
    }
    jclass sqlException = jClass(env, &s_sqlException);
    if (!sqlException) return "Can't find SQLException class";
    bool isSql = env->IsInstanceOf(exc, sqlException);
    if (isSql) {
        jmethodID getState = jMethod(env, &s_getSQLState);
        if (!getState) return "Can't find getSQLState";
        jmethodID getCode = jMethod(env, &s_getErrorCode);
        if (!getCode) return "Can't find getErrorCode";
        bool threw = false;
        if (char* s = StringOf(env, exc, getState, utf, &threw)) {
            size_t n = strnlen(s, 5);
            memcpy(state, s, n);
            state[n] = '\0';
            free(s);
        }
        if (threw) return "Exception in Exception.getSQLState";
        jint code = env->CallIntMethod(exc, getCode);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            return "Exception in Exception.getErrorCode";
        }
        *native = code;
    }
    // Another exception that a rule names is told by its message, as an
    // SQLException is; any other by its class and message.
    bool named = false;
    const bool ruled = ApplyOdbcStateRules(env, exc, state, &named);
    const bool byMessage = isSql || (ruled && !named);
    if (!jClass(env, &s_exception)) return "Can't find Exception class";
    jmethodID textMethod = jMethod(env, byMessage ? &s_getMessage : &s_toString);
    if (!textMethod) return byMessage ? "Can't find getMessage " : "Can't find toString";
    bool threw = false;
    if (char* text = StringOf(env, exc, textMethod, utf, &threw)) {
        CopyText(message, messageSize, text);
        free(text);
    }
    if (threw) return byMessage ? "Exception in Exception.getMessage" : "Exception in Exception.toString";
    // Without a message of its own, the state's own text.
    if (ruled && !message[0]) SqlStateMessage(SqlStateLookup(state), message, messageSize);
    return nullptr;
}

}  // namespace

StatusCode CheckException(JNIEnv* env, int32_t utf, AgentErrorList* list)
{
    if (!env) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Environment is null in JAVA Calls");
        return ST_GENERAL_ERROR;
    }
    if (!env->ExceptionCheck()) return ST_OK;
    TraceCalls("  Exception occured");
    jthrowable exc = env->ExceptionOccurred();
    env->ExceptionClear();

    char state[6] = "S1000";
    int32_t native = 0;
    char message[AGENT_MSG_MAX] = "";
    Capture kind;
    const char* failure = ReadException(env, exc, utf, state, &native, message, sizeof message, &kind);
    const bool formRefused = kind == Capture::Posted && !failure && RefusesForm(env, exc);
    const bool outOfMemory = kind == Capture::Posted && IsOutOfMemory(env, exc);
    env->DeleteLocalRef(exc);
    env->ExceptionClear();
    if (kind == Capture::Warning) {
        TraceCalls("  === SQLWarning ===");
        return ST_OK;
    }
    if (failure) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "%s", failure);
        // A VM too short of memory to build the error's text still says what it is.
        CopyText(message, sizeof message, outOfMemory ? "java.lang.OutOfMemoryError" : failure);
        native = 0;
    }
    StatusCode status = ST_OK;
    agentErrPostState(&status, state, message, native, list);
    if (outOfMemory && list && list->memoryFailures) list->memoryFailures->fetch_add(1);
    if (formRefused && list)
        for (AgentError* e = list->first; e; e = e->next)
            if (!e->next) e->formRefused = 1;
    // A failure is never answered as success, also when there was no list to post on.
    if (status == ST_OK) status = SqlStateLookup(state[0] ? state : "S1000");
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "CheckException return sts=[%d]", status);
    return status;
}

// ---- scoped JNI resources -----------------------------------------------------------------------

JLocalFrame::JLocalFrame(JNIEnv* env, jint capacity)
    : env_(env), pushed_(env && env->PushLocalFrame(capacity) == 0)
{
}

JLocalFrame::~JLocalFrame()
{
    if (pushed_) env_->PopLocalFrame(nullptr);
}
