// Classes the library carries, defined into the VM's system class loader.
#include "drv_jdbc/own_class.h"

#include "drv_jdbc/jni_call.h"

#include <mutex>

StatusCode jLoadOwnClass(JNIEnv* env, const char* binaryName, const char* jniName, const unsigned char* bytes,
                         size_t size, jclass* out)
{
    static JClassRef classLoader{"java/lang/ClassLoader"};
    static JMethodRef getSystemClassLoader{&classLoader, "getSystemClassLoader", "()Ljava/lang/ClassLoader;", 1};
    static JMethodRef loadClass{&classLoader, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;"};
    if (!env || !out) return ST_GENERAL_ERROR;
    *out = nullptr;
    if (env->ExceptionCheck()) return ST_GENERAL_ERROR;
    jvalue loader{};
    if (jCallRef(env, nullptr, &getSystemClassLoader, &loader) != ST_OK || !loader.l) return ST_GENERAL_ERROR;
    // Through the loader by name: NULL (nothing pending) when it does not know the class.
    auto find = [&]() -> jclass {
        jstring name = env->NewStringUTF(binaryName);
        if (!name) return nullptr;
        jvalue r{};
        const StatusCode rc = jCallRef(env, loader.l, &loadClass, &r, name);
        env->DeleteLocalRef(name);
        if (rc != ST_OK) {
            env->ExceptionClear();
            return nullptr;
        }
        return (jclass)r.l;
    };
    auto define = [&]() {
        return env->DefineClass(jniName, loader.l, reinterpret_cast<const jbyte*>(bytes), (jsize)size);
    };
    jclass cls = find();
    if (!cls && !(cls = define())) {
        // Another thread may have defined it in the meantime.
        env->ExceptionClear();
        if (!(cls = find())) cls = define();
    }
    env->DeleteLocalRef(loader.l);
    if (!cls || env->ExceptionCheck()) {
        if (cls) env->DeleteLocalRef(cls);
        return ST_GENERAL_ERROR;
    }
    *out = cls;
    return ST_OK;
}

jclass jOwnClassOnce(JNIEnv* env, std::atomic<jclass>* slot, const char* binaryName, const char* jniName,
                     const unsigned char* bytes, size_t size, const OwnMethod* methods, size_t count)
{
    if (jclass c = slot->load(std::memory_order_acquire)) return c;
    // One thread at a time looks the methods up, so their IDs are written
    // once, before the class is published.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (jclass c = slot->load(std::memory_order_acquire)) return c;
    jclass local = nullptr;
    if (jLoadOwnClass(env, binaryName, jniName, bytes, size, &local) != ST_OK) return nullptr;
    jclass global = nullptr;
    size_t found = 0;
    for (; found < count; ++found) {
        const OwnMethod& m = methods[found];
        jmethodID id = m.isStatic ? env->GetStaticMethodID(local, m.name, m.sig) : env->GetMethodID(local, m.name, m.sig);
        if (!id) break;
        *m.id = id;
    }
    if (found == count) global = (jclass)env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    if (global) slot->store(global, std::memory_order_release);
    return global;
}
