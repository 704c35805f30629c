#include "drv_jdbc/jvm_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

bool jvmCheckOptions(const JvmLibrary* lib, const std::vector<std::string>& options, std::string* why)
{
    if (!lib || options.empty()) return true;
    Dl_info info{};
    if (!dladdr((void*)lib->createJavaVM, &info) || !info.dli_fname) return true;
    // .../lib/server/libjvm.so -> .../bin/java; the older layout has one more level.
    std::string dir = info.dli_fname;
    std::string java;
    for (int up = 0; up < 4 && java.empty(); ++up) {
        size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        dir.resize(slash);
        if (up >= 2 && access((dir + "/bin/java").c_str(), X_OK) == 0) java = dir + "/bin/java";
    }
    if (java.empty()) return true;
    std::vector<char*> argv;
    argv.push_back(java.data());
    std::vector<std::string> args(options);
    for (std::string& a : args) argv.push_back(a.data());
    std::string version = "-version";
    argv.push_back(version.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return true;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    pid_t pid = 0;
    extern char** environ;
    const int spawned = posix_spawn(&pid, java.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (out.size() < 65536) out.append(buf, (size_t)n);
    }
    close(fds[0]);
    if (spawned != 0) return true;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (why) {
        std::string given;
        for (const std::string& o : options) given += (given.empty() ? "" : " ") + o;
        // What the child said, on one line.
        std::string said;
        size_t pos = 0;
        for (int lines = 0; pos < out.size() && lines < 3; ++lines) {
            size_t end = out.find('\n', pos);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty()) said += (said.empty() ? "" : "; ") + line;
        }
        if (said.size() > 400) said.resize(400);
        *why = "the Java VM options \"" + given + "\" were refused" + (said.empty() ? "" : ": " + said);
    }
    return false;
}
