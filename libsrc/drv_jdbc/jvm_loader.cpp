#include "drv_jdbc/jvm_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/pf_sys.h"
#include "util/log.h"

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

// The crash-report file made for the VM, removed at exit while it is still
// empty (by the process that made it: a forked child leaves it alone).
struct CrashReportFile {
    std::string path;
    pid_t owner = 0;
    ~CrashReportFile()
    {
        struct stat st;
        if (!path.empty() && owner == getpid() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == 0)
            unlink(path.c_str());
    }
};
CrashReportFile s_crashReport;

// A path as the VM reads it: it expands % escapes.
std::string EscapePercent(const std::string& path)
{
    std::string out;
    for (char c : path) out += c == '%' ? "%%" : std::string(1, c);
    return out;
}

// The user's own directory for the VM's crash reports under base, mode
// 0700, made once and shared by the user's processes; "" when it cannot be
// made or a directory of that name is not the user's alone.
std::string CrashReportDir(const std::string& base)
{
    const std::string dir = base + "/kvt-crash-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return std::string();
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return std::string();
    return dir;
}

// A 0600 file of this process under base, which the VM writes into keeping
// its mode (made once: a VM that failed to start leaves it for the next
// try), removed at exit while it is still empty; "" when none can be made.
std::string CrashReportFileIn(const std::string& base)
{
    if (s_crashReport.owner == getpid()) return s_crashReport.path;
    const std::string prefix = "kvt_hs_err_pid" + std::to_string(getpid());
    std::string path = base + "/" + prefix + ".log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) fchmod(fd, S_IRUSR | S_IWUSR);
    else fd = pf_CreateTempFile(base, (prefix + "_").c_str(), &path);
    if (fd < 0) return std::string();
    close(fd);
    s_crashReport.path = path;
    s_crashReport.owner = getpid();
    return path;
}

}  // namespace

std::vector<std::string> jvmHostOptions()
{
    // -Xrs: SIGINT, SIGTERM, SIGHUP and SIGQUIT stay the host's (no shutdown
    // of the host on Ctrl-C, no thread dump on its stdout); the VM keeps its
    // own use of SIGSEGV, SIGBUS and SIGFPE.
    std::vector<std::string> options = {"-Xrs"};
    // A crash report shows SQL text and values. The VM makes the file only
    // when it crashes, readable by all as far as the umask allows, and
    // without a place of ours it writes into the working directory: the
    // report goes into the user's private directory (so that nobody else
    // reads it and a process that ends any other way leaves nothing behind),
    // else into a private file; under the temporary directory, else under
    // /tmp; with neither, nowhere.
    std::vector<std::string> bases = {pf_TempDir()};
    if (bases[0] != "/tmp") bases.push_back("/tmp");
    std::string path;
    for (size_t i = 0; path.empty() && i < bases.size(); ++i) {
        if (const std::string dir = CrashReportDir(bases[i]); !dir.empty())
            path = EscapePercent(dir) + "/kvt_hs_err_pid%p.log";
        else
            path = EscapePercent(CrashReportFileIn(bases[i]));
    }
    if (path.empty()) {
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__,
                  "no private place for the Java VM's crash report under %s or /tmp: the VM writes none",
                  bases[0].c_str());
        path = "/dev/null";
    }
    options.push_back("-XX:ErrorFile=" + path);
    return options;
}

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
    // The child is a shell that runs java and then prints java's exit status:
    // the status comes through the pipe, so a host that ignores SIGCHLD (its
    // children are reaped before waitpid sees them) or reaps children in a
    // handler of its own cannot lose it. The shell's own SIGCHLD is the default.
    static const char kExitMark[] = "kvt-java-exit=";
    std::vector<std::string> args = {"sh", "-c", std::string("\"$0\" \"$@\" 2>&1; echo ") + kExitMark + "$?", java};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-version");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return true;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    extern char** environ;
    const int spawned = posix_spawn(&pid, "/bin/sh", &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out, tail;   // the first 64 KB said, and the last bytes (the shell's line)
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (out.size() < 65536) out.append(buf, (size_t)n);
        tail.append(buf, (size_t)n);
        if (tail.size() > 256) tail.erase(0, tail.size() - 256);
    }
    close(fds[0]);
    if (spawned != 0) return true;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Without the shell's line (the shell was killed) nothing says the
    // options are safe: they count as refused.
    const size_t mark = tail.rfind(kExitMark);
    if (mark != std::string::npos && tail.compare(mark + sizeof kExitMark - 1, std::string::npos, "0\n") == 0 &&
        (mark == 0 || tail[mark - 1] == '\n'))
        return true;
    if (const size_t inOut = out.rfind(kExitMark); inOut != std::string::npos) out.resize(inOut);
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
