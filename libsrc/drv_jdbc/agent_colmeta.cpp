// A result's column metadata read in one call into the VM.
#include "drv_jdbc/agent_colmeta.h"

#include <atomic>
#include <cstring>
#include <string>

#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/describer_class.h"
#include "drv_jdbc/jni_call.h"
#include "drv_jdbc/own_class.h"
#include "util/log.h"
#include "util/sqlstate.h"

namespace {

std::atomic<jclass> s_class{nullptr};
jmethodID s_describe, s_origin, s_describeResult;

jclass DescriberClass(JNIEnv* env)
{
    static const char* const kSig = "(Ljava/sql/ResultSetMetaData;I)[Ljava/lang/Object;";
    static const OwnMethod kMethods[] = {
        {&s_describe, "describe", kSig, true},
        {&s_origin, "origin", kSig, true},
        {&s_describeResult, "describeResult", "(Ljava/sql/ResultSet;[Ljava/lang/Object;)[Ljava/lang/Object;", true}};
    return jOwnClassOnce(env, &s_class, DESCRIBER_BINARY_NAME, DESCRIBER_CLASS_NAME, kDescriberClassBytes,
                         kDescriberClassBytesSize, kMethods, std::size(kMethods));
}

// The pending exception as the statement's error, or a general error where none is pending.
StatusCode Failed(AgentStatement* s)
{
    if (s->env->ExceptionCheck()) return CheckException(s->env, s->wide, &s->errs);
    agentErrPostMsg(&s->errs, "The result's column metadata could not be read", SC_S1000_GENERAL);
    return SC_S1000_GENERAL;
}

// Reads a result of Describer.describe/origin (its first n columns) into out.
StatusCode TakeColumnMeta(AgentStatement* s, jobject result, int32_t n, ColumnMetaKind kind, ColumnMeta* out)
{
    JNIEnv* env = s->env;
    const bool describe = kind == META_DESCRIBE;
    out->perInts = describe ? kMetaInts : kOriginInts;
    out->perTexts = describe ? kMetaTexts : kOriginTexts;
    out->ints.assign((size_t)n * out->perInts, 0);
    out->texts.assign((size_t)n * out->perTexts, nullptr);
    auto parts = (jobjectArray)result;
    JLocal ints(env, env->GetObjectArrayElement(parts, 0));
    JLocal texts(env, env->GetObjectArrayElement(parts, 1));
    JLocal joined(env, env->GetObjectArrayElement(parts, 2));
    if (!ints.get() || !texts.get() || !joined.get()) return Failed(s);
    // The ints, then each text's length in UTF-16 units (-1 for none).
    std::vector<int32_t> lengths(out->texts.size());
    env->GetIntArrayRegion((jintArray)ints.get(), 0, (jsize)out->ints.size(), reinterpret_cast<jint*>(out->ints.data()));
    env->GetIntArrayRegion((jintArray)ints.get(), (jsize)out->ints.size(), (jsize)lengths.size(),
                           reinterpret_cast<jint*>(lengths.data()));
    if (env->ExceptionCheck()) return Failed(s);
    const auto whole = (jstring)joined.get();
    const jsize chars = env->GetStringLength(whole);
    if (chars == env->GetStringUTFLength(whole)) {
        // All ASCII, as names mostly are: one copy, cut at the lengths.
        std::string bytes((size_t)chars, '\0');
        env->GetStringUTFRegion(whole, 0, chars, bytes.data());
        size_t at = 0;
        for (size_t i = 0; i < lengths.size(); ++i) {
            if (lengths[i] < 0) continue;
            if (!(out->texts[i] = strndup(bytes.data() + at, (size_t)lengths[i]))) return SC_S1001_NO_MEMORY;
            at += (size_t)lengths[i];
        }
        return ST_OK;
    }
    for (size_t i = 0; i < out->texts.size() && !env->ExceptionCheck(); ++i) {
        JLocal text(env, env->GetObjectArrayElement((jobjectArray)texts.get(), (jsize)i));
        if (text.get()) out->texts[i] = jStringToC(env, (jstring)text.get(), s->wide);
    }
    if (env->ExceptionCheck()) return CheckException(env, s->wide, &s->errs);
    return ST_OK;
}

}  // namespace

StatusCode agentReadColumnMeta(AgentStatement* s, jobject md, int32_t n, ColumnMetaKind kind, ColumnMeta* out)
{
    JNIEnv* env = s->env;
    const bool describe = kind == META_DESCRIBE;
    jclass cls = DescriberClass(env);
    if (!cls) return Failed(s);
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, describe ? "Describer.describe" : "Describer.origin");
    JLocal result(env, env->CallStaticObjectMethod(cls, describe ? s_describe : s_origin, md, (jint)n));
    if (env->ExceptionCheck() || !result.get()) return Failed(s);
    return TakeColumnMeta(s, result.get(), n, kind, out);
}

StatusCode agentDescribeResult(AgentStatement* s, jobject rs, jobject last, jobject* md, jobject* description,
                               int32_t* n)
{
    JNIEnv* env = s->env;
    *md = *description = nullptr;
    *n = 0;
    jclass cls = DescriberClass(env);
    if (!cls) return Failed(s);
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "Describer.describeResult");
    JLocal result(env, env->CallStaticObjectMethod(cls, s_describeResult, rs, last));
    if (env->ExceptionCheck() || !result.get()) return Failed(s);
    *md = env->GetObjectArrayElement((jobjectArray)result.get(), 0);
    *description = env->GetObjectArrayElement((jobjectArray)result.get(), 1);
    if (*description) {
        JLocal texts(env, env->GetObjectArrayElement((jobjectArray)*description, 1));
        if (!texts.get()) return Failed(s);
        *n = env->GetArrayLength((jarray)texts.get()) / kMetaTexts;
    }
    return env->ExceptionCheck() ? Failed(s) : ST_OK;
}

StatusCode agentTakeColumnMeta(AgentStatement* s, jobject description, int32_t n, ColumnMeta* out)
{
    return TakeColumnMeta(s, description, n, META_DESCRIBE, out);
}
