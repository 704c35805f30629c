#include "drv_jdbc/xaxid_class.h"

#include "drv_jdbc/jni_call.h"

namespace {

JClassRef s_classLoader{"java/lang/ClassLoader"};
JMethodRef s_getSystemClassLoader{&s_classLoader, "getSystemClassLoader", "()Ljava/lang/ClassLoader;", 1};
JMethodRef s_loadClass{&s_classLoader, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;"};

// The class through the system loader by its binary name; NULL (nothing
// pending) when the loader does not know it.
jclass FindInLoader(JNIEnv* env, jobject loader)
{
    jstring name = env->NewStringUTF("korvanta.support.XAXid");
    if (!name) return nullptr;
    jvalue r{};
    StatusCode rc = jCallRef(env, loader, &s_loadClass, &r, name);
    env->DeleteLocalRef(name);
    if (rc != ST_OK) {
        env->ExceptionClear();   // ClassNotFoundException: not on the class path
        return nullptr;
    }
    return (jclass)r.l;
}

}  // namespace

StatusCode jLoadXidClass(JNIEnv* env, jclass* out)
{
    if (!env || !out) return ST_GENERAL_ERROR;
    *out = nullptr;
    if (env->ExceptionCheck()) return ST_GENERAL_ERROR;
    jvalue loader{};
    if (jCallRef(env, nullptr, &s_getSystemClassLoader, &loader) != ST_OK || !loader.l) return ST_GENERAL_ERROR;
    jclass cls = FindInLoader(env, loader.l);
    if (!cls) {
        cls = env->DefineClass(XAXID_CLASS_NAME, loader.l, reinterpret_cast<const jbyte*>(kXaXidClassBytes),
                               (jsize)kXaXidClassBytesSize);
        if (!cls) {
            // Another thread may have defined it in the meantime.
            env->ExceptionClear();
            cls = FindInLoader(env, loader.l);
            if (!cls)
                cls = env->DefineClass(XAXID_CLASS_NAME, loader.l,
                                       reinterpret_cast<const jbyte*>(kXaXidClassBytes), (jsize)kXaXidClassBytesSize);
        }
    }
    env->DeleteLocalRef(loader.l);
    if (!cls || env->ExceptionCheck()) {
        if (cls) env->DeleteLocalRef(cls);
        return ST_GENERAL_ERROR;
    }
    *out = cls;
    return ST_OK;
}
