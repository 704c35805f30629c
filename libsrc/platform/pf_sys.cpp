#include "platform/pf_sys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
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

uint64_t pf_ThreadId()
{
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

bool pf_ModulePath(const void* addressInModule, std::string* out)
{
    if (!addressInModule || !out) return false;
    Dl_info info{};
    if (dladdr(addressInModule, &info) == 0 || !info.dli_fname || !*info.dli_fname) return false;
    *out = info.dli_fname;
    return true;
}

int pf_OpenPrivateOutput(const char* path)
{
    // O_NONBLOCK: opening a FIFO for writing must not wait for a reader.
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == ENXIO) errno = EINVAL;  // a FIFO nobody reads
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Truncated only now that it is known to be our kind of file.
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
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
