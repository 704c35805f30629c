#include "platform/pf_sys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr int kTempAttempts = 100;

// Unpredictable enough to make collisions rare; O_EXCL makes them harmless.
uint64_t NextNameNumber()
{
    static std::atomic<uint64_t> counter{0};
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
                 (static_cast<uint64_t>(getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    // splitmix64 finaliser: spreads the bits of the inputs above.
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

std::string NameSuffix(uint64_t x)
{
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (int i = 0; i < 10; ++i) {
        s.push_back(kDigits[x % 36]);
        x /= 36;
    }
    return s;
}

}  // namespace

bool pf_UserName(std::string* out)
{
    if (!out) return false;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t bufSize = size > 0 ? static_cast<size_t>(size) : 1024;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::vector<char> buf(bufSize);
        passwd pw{};
        passwd* result = nullptr;
        const int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result);
        if (rc == ERANGE) {
            bufSize *= 2;
            continue;
        }
        if (rc != 0 || !result || !result->pw_name || !*result->pw_name) return false;
        *out = result->pw_name;
        return true;
    }
    return false;
}

std::string pf_TempDir()
{
    const char* d = std::getenv("TMPDIR");
    return d && *d ? std::string(d) : std::string("/tmp");
}

int pf_CreateTempFile(const std::string& dir, const char* namePrefix, std::string* pathOut)
{
    if (dir.empty() || !pathOut) {
        errno = EINVAL;
        return -1;
    }
    std::string base = dir;
    if (base.back() != '/') base.push_back('/');
    if (namePrefix) base += namePrefix;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        const std::string path = base + NameSuffix(NextNameNumber());
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            // The umask can only take bits away; make sure of 0600 all the same.
            fchmod(fd, S_IRUSR | S_IWUSR);
            *pathOut = path;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

namespace {
// A thread's id never changes, so it is asked of the kernel once per thread
// (every call through the dispatcher reads it); a forked child asks again.
thread_local uint64_t t_threadId = 0;
void ForgetThreadId() { t_threadId = 0; }
const int s_atFork = pthread_atfork(nullptr, nullptr, ForgetThreadId);
}  // namespace

uint64_t pf_ThreadId()
{
    (void)s_atFork;
    if (t_threadId == 0) t_threadId = static_cast<uint64_t>(syscall(SYS_gettid));
    return t_threadId;
}

bool pf_ModulePath(const void* addressInModule, std::string* out)
{
    if (!addressInModule || !out) return false;
    Dl_info info{};
    if (dladdr(addressInModule, &info) == 0 || !info.dli_fname || !*info.dli_fname) return false;
    *out = info.dli_fname;
    return true;
}

namespace {

int Refuse(int fd, int err, const char* text, std::string* why)
{
    if (fd >= 0) close(fd);
    if (why) *why = text ? text : strerror(err);
    errno = err;
    return -1;
}

// The directory that holds the path's last component, reached one component
// at a time without following a symbolic link (a link anywhere in the path
// could point into another user's directory). *last gets the last component.
// AT_FDCWD for a bare name, or -1 with errno set (ELOOP for a link).
int OpenParentNoLinks(const std::string& path, std::string* last)
{
    const size_t slash = path.rfind('/');
    *last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos) return AT_FDCWD;
    int dir = path[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    if (dir == -1) return -1;
    size_t at = path[0] == '/' ? 1 : 0;
    while (at < slash) {
        size_t end = path.find('/', at);
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        struct stat st;
        int next = -1;
        if (fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
        else next = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int e = errno;
        if (dir != AT_FDCWD) close(dir);
        if (next < 0) {
            errno = e;
            return -1;
        }
        dir = next;
    }
    return dir;
}

}  // namespace

int pf_OpenPrivateOutput(const char* path, std::string* why)
{
    std::string last;
    const int dir = OpenParentNoLinks(path ? path : "", &last);
    if (dir == -1) return Refuse(-1, errno, errno == ELOOP ? "a directory in its path is a symbolic link" : nullptr, why);
    if (last.empty()) {
        if (dir != AT_FDCWD) close(dir);
        return Refuse(-1, EISDIR, nullptr, why);
    }
    // A new file is ours alone.
    int fd = openat(dir, last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    const bool created = fd >= 0;
    // An existing one is opened without blocking (a FIFO nobody reads) and
    // checked before anything is written to it.
    if (!created && errno == EEXIST) fd = openat(dir, last.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int openErr = errno;
    if (dir != AT_FDCWD) close(dir);
    if (fd < 0) {
        if (openErr == ELOOP) return Refuse(-1, ELOOP, "it is a symbolic link", why);
        if (openErr == ENXIO) return Refuse(-1, EINVAL, "it is not a regular file", why);  // a FIFO nobody reads
        return Refuse(-1, openErr, nullptr, why);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return Refuse(fd, errno, nullptr, why);
    if (!S_ISREG(st.st_mode)) return Refuse(fd, EINVAL, "it is not a regular file", why);
    if (created) {
        // The umask can only take bits away; make sure of 0600 all the same.
        fchmod(fd, S_IRUSR | S_IWUSR);
    } else {
        // Someone else's file, or one others may read, would pass our lines on.
        if (st.st_uid != geteuid()) return Refuse(fd, EPERM, "it belongs to another user", why);
        if (st.st_mode & (S_IRWXG | S_IRWXO)) return Refuse(fd, EPERM, "its group or other users may open it", why);
    }
    // Truncated only now that it is known to be our kind of file.
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return Refuse(fd, errno, nullptr, why);
    return fd;
}

bool pf_ReadSmallFile(const char* path, size_t maxBytes, std::string* out)
{
    if (!path || !out) return false;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size <= maxBytes;
    std::string text;
    if (ok) {
        text.resize((size_t)st.st_size);
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(fd, &text[got], text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += (size_t)n;
        }
        text.resize(got);  // a file that shrank meanwhile is read as it is now
    }
    close(fd);
    if (ok) *out = std::move(text);
    return ok;
}
