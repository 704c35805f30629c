// The JNI call layer of the JDBC agent: calling Java methods by name and
// signature, creating objects, converting text, and turning a pending Java
// exception into an agent error record and a StatusCode.
//
// Calling order everywhere: call a helper; when it answers nonzero, call
// CheckException on the same environment with the record's text mode and error
// list, and answer its status. The helpers never clear an exception; only
// CheckException does (and answers it as a value), so nothing is left pending
// once an operation returns.
//
// The layer takes no locks and keeps no per-connection state. Process-wide it
// keeps classes (as global references) and method IDs that it resolved once
// (JClassRef, JMethodRef); both stay valid for the life of the VM, which is
// never destroyed.
#pragma once
#include <jni.h>

#include <atomic>
#include <cstdint>

#include "drv_jdbc/agent_err.h"

// The JNI version this library requests (1.4, or 1.2 for the libraries built
// for it); defined per library in jni_version_v.cpp.
extern const jint kvtJniVersion;
// kvtJniVersion, or 1.4 in a program that links the agent without a library's
// per-variant objects.
jint jniVersion();

// Trace of every Java call at level 7, set by the connection option LOGJCALLS;
// process-wide, read without a lock.
void jSetLogCalls(int on);
int jLogCalls();

// ---- calls by name and signature ----------------------------------------------
// Each looks the method up on cls, or on the target's own class when cls is
// NULL, and calls it with the arguments that follow. 0, or 15 when the
// environment, the target or its class is missing, the method does not exist,
// or the call threw (the exception stays pending for CheckException).
StatusCode jCallObjectMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig,
                             jobject* out, ...);
StatusCode jCallBooleanMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig,
                              uint8_t* out, ...);
StatusCode jCallByteMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig,
                           int8_t* out, ...);
StatusCode jCallCharMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig,
                           uint16_t* out, ...);
StatusCode jCallShortMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig,
                            int16_t* out, ...);
StatusCode jCallIntMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig,
                          int32_t* out, ...);
StatusCode jCallLongMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig,
                           int64_t* out, ...);
StatusCode jCallFloatMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig,
                            float* out, ...);
StatusCode jCallDoubleMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig,
                             double* out, ...);
StatusCode jCallVoidMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, ...);

// Logs "NullPointerException in '<what>'  for '<method>' JAVA call" and, with an
// environment, throws a java.lang.NullPointerException with that text. 15.
StatusCode jThrowNullPointer(JNIEnv* env, const char* what, const char* method);

// New object of the class (JNI form, "java/lang/String") through the
// constructor of that signature; NULL on failure (the exception stays pending).
jobject jNewObjectByName(JNIEnv* env, const char* className, const char* sig, ...);

// ---- classes and methods resolved once --------------------------------------------
// Declare as statics at the place of use: {"java/sql/Statement"} and
// {&thatClass, "execute", "(Ljava/lang/String;)Z"}. A method resolved on a
// class or interface is called on any object of a subclass or implementation
// with normal virtual dispatch.
struct JClassRef {
    const char* name;                  // JNI form
    std::atomic<jclass> cls{nullptr};  // global reference once resolved
};
struct JMethodRef {
    JClassRef* owner;
    const char* name;
    const char* sig;
    int32_t isStatic = 0;
    std::atomic<jmethodID> id{nullptr};
};
// The class (a global reference the caller must not delete), or NULL with the
// lookup's exception pending.
jclass jClass(JNIEnv* env, JClassRef* ref);
// The method ID, or NULL with the lookup's exception pending.
jmethodID jMethod(JNIEnv* env, JMethodRef* ref);
// Calls a resolved method: static ones on the owner class (obj is ignored),
// others on obj. The return type comes from the signature; the result is stored
// in *out (may be NULL) in the jvalue member of that type. 0 or 15, as above.
StatusCode jCallRef(JNIEnv* env, jobject obj, JMethodRef* m, jvalue* out, ...);
// Clears a failure of m (traced with the calls); an OutOfMemoryError among
// them is counted in *memoryFailures when given. Answers false.
bool jClearQuiet(JNIEnv* env, const JMethodRef* m, std::atomic<uint32_t>* memoryFailures);
// jCallRef whose failure is cleared, never posted (traced with the calls):
// true when the call succeeded.
template <typename... A>
bool jCallQuiet(JNIEnv* env, jobject obj, JMethodRef* m, jvalue* out, A... args)
{
    return jCallRef(env, obj, m, out, args...) == ST_OK || jClearQuiet(env, m, nullptr);
}
// jCallQuiet of a command on a connection (a savepoint, a commit), before
// which a JDBC driver may move a result still open: an OutOfMemoryError it
// clears is counted in *memoryFailures (AgentConnection::memoryFailures).
template <typename... A>
bool jCallQuietOn(std::atomic<uint32_t>* memoryFailures, JNIEnv* env, jobject obj, JMethodRef* m, jvalue* out,
                  A... args)
{
    return jCallRef(env, obj, m, out, args...) == ST_OK || jClearQuiet(env, m, memoryFailures);
}

// True when the pending exception is of the class (or a subclass); the
// exception stays pending either way.
bool jPendingIs(JNIEnv* env, JClassRef* cls);
// Whether the pending exception is the VM's OutOfMemoryError; it stays pending.
bool jPendingOutOfMemory(JNIEnv* env);

// ---- text -------------------------------------------------------------------------
// Text mode: nonzero for the wide libraries' UTF-8 text, zero for the
// single-byte libraries' code page. On this platform both are UTF-8 (real
// UTF-8: a character outside the BMP is one 4-byte sequence), converted by an
// explicit charset on the Java side, never the VM's default one.

// A Java string's bytes held for reading; release with jUnpinText before the
// local frame ends.
struct PinnedText {
    jobject source;        // the byte[] that holds the text
    int32_t length;        // bytes
    const char* bytes;     // not NUL-terminated
    int32_t utf;           // the text mode it was pinned in
};

// New java.lang.String (local reference) of NUL-terminated text; NULL for NULL
// text or on failure.
jstring jStringFromC(JNIEnv* env, const char* text, int32_t utf);
// The same of the n bytes of text, a NUL among them kept (text[n] is a NUL).
jstring jStringFromText(JNIEnv* env, const char* text, size_t n, int32_t utf);
// New malloc'ed NUL-terminated copy (free() it); NULL for a NULL string or on
// failure. Text after an embedded NUL character is not seen by C callers.
char* jStringToC(JNIEnv* env, jstring str, int32_t utf);
// 0, or 15 when the bytes could not be taken. A NULL string pins nothing (all
// fields zero but the mode) and answers 0.
StatusCode jPinText(JNIEnv* env, jstring str, PinnedText* out, int32_t utf);
void jUnpinText(JNIEnv* env, PinnedText* pinned);

// ---- exception capture ----------------------------------------------------------------
// 0 when nothing is pending or the pending exception is a java.sql.SQLWarning
// (cleared, nothing posted). Otherwise the exception is cleared and posted on
// list: an SQLException with its own SQLSTATE (first five characters; "S1000"
// when it has none; S1T00 for a query timeout, told by JDBC's
// SQLTimeoutException), vendor code and getMessage();
// anything else as "S1000",
// code 0 and its toString(). Answers the status agentErrPostState gives the
// SQLSTATE. A NULL environment logs and answers 15, posting nothing.
StatusCode CheckException(JNIEnv* env, int32_t utf, AgentErrorList* list);
// Resolves the classes and methods CheckException reads an exception with;
// called once the VM is up.
void jResolveCaptureClasses(JNIEnv* env);

// ---- scoped JNI resources ---------------------------------------------------------------
// A local-reference frame for the whole JNI work of an operation: pushed at
// construction, popped on every way out. When the push failed, ok() is false
// and an OutOfMemoryError is pending.
class JLocalFrame {
public:
    JLocalFrame(JNIEnv* env, jint capacity);
    ~JLocalFrame();
    bool ok() const { return pushed_; }
    JLocalFrame(const JLocalFrame&) = delete;
    JLocalFrame& operator=(const JLocalFrame&) = delete;
private:
    JNIEnv* env_;
    bool pushed_;
};

// A local reference deleted when the scope ends.
class JLocal {
public:
    JLocal(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
    ~JLocal()
    {
        if (env_ && ref_) env_->DeleteLocalRef(ref_);
    }
    jobject get() const { return ref_; }
    void reset(jobject ref)
    {
        if (env_ && ref_) env_->DeleteLocalRef(ref_);
        ref_ = ref;
    }
    JLocal(const JLocal&) = delete;
    JLocal& operator=(const JLocal&) = delete;
private:
    JNIEnv* env_;
    jobject ref_;
};
