#include "drv_jdbc/jvm_loader.h"

#include <dlfcn.h>

#include <cstdlib>

#ifndef KVT_BUILD_JAVA_HOME
#define KVT_BUILD_JAVA_HOME "/usr/lib/jvm/default-java"
#endif

namespace {

JvmLibrary s_lib{};

bool Bind(void* handle, JvmLibrary* lib, std::string* why, const std::string& path)
{
    auto create = (JvmCreateFn)dlsym(handle, "JNI_CreateJavaVM");
    auto created = (JvmGetCreatedFn)dlsym(handle, "JNI_GetCreatedJavaVMs");
    if (!create || !created) {
        if (why) *why += path + ": no JNI_CreateJavaVM/JNI_GetCreatedJavaVMs; ";
        return false;
    }
    *lib = JvmLibrary{handle, create, created};
    return true;
}

}  // namespace

void jvmLibraryPaths(const char* javaHome, std::string out[2])
{
    std::string home = javaHome ? javaHome : "";
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    out[0] = home + "/lib/server/libjvm.so";
    out[1] = home + "/jre/lib/amd64/server/libjvm.so";
}

const JvmLibrary* jvmLoadLibrary(std::string* why)
{
    if (s_lib.handle) return &s_lib;
    if (why) why->clear();
    // A VM already running in this process can only be reached through its
    // own library; a second libjvm.so would not know it.
    if (void* h = dlopen("libjvm.so", RTLD_NOW | RTLD_NOLOAD)) {
        if (Bind(h, &s_lib, why, "libjvm.so (already loaded)")) return &s_lib;
        dlclose(h);
    }
    const char* env = getenv("JAVA_HOME");
    const char* home = env && *env ? env : KVT_BUILD_JAVA_HOME;
    std::string paths[2];
    jvmLibraryPaths(home, paths);
    for (const std::string& path : paths) {
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!h) {
            const char* err = dlerror();
            if (why) *why += path + ": " + (err ? err : "cannot be opened") + "; ";
            continue;
        }
        if (Bind(h, &s_lib, why, path)) return &s_lib;
        dlclose(h);
    }
    if (why && !why->empty()) {
        why->resize(why->size() - 2);   // the last "; "
        *why += env && *env ? " (from JAVA_HOME)" : " (from the build's JDK; set JAVA_HOME to choose another)";
    }
    return nullptr;
}
