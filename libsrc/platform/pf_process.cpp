#include "platform/pf_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>

#include <md5.h>

#include "platform/pf_sys.h"

namespace {

constexpr size_t kPidAt = PF_PROCESS_HOST_BYTES;
constexpr size_t kLifeAt = kPidAt + 4;
constexpr size_t kLifeBytes = PF_PROCESS_ID_BYTES - kLifeAt;

std::string Trimmed(std::string s)
{
    while (!s.empty() && isspace((unsigned char)s.back())) s.pop_back();
    return s;
}

// A /proc file: its size reads as 0, so it is read to its end.
bool ReadProc(const std::string& path, std::string* out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buf[1024];
    ssize_t n = 0;
    while (text.size() < 65536 && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) text.append(buf, (size_t)n);
    close(fd);
    if (n < 0) return false;
    *out = Trimmed(std::move(text));
    return true;
}

// The first n bytes of the MD5 digest of the texts, each ended by a newline.
void HashInto(std::initializer_list<std::string> texts, uint8_t* out, size_t n)
{
    MD5_CTX md;
    MD5Init(&md);
    for (const std::string& t : texts) {
        MD5Update(&md, (const uint8_t*)t.data(), t.size());
        MD5Update(&md, (const uint8_t*)"\n", 1);
    }
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &md);
    memcpy(out, digest, n);
}

// From /proc/<who>/stat: the pid (field 1), the state (field 3) and the
// start time (field 22). The command name between them may hold blanks and
// parentheses: the fields after it are counted from its last ')'.
bool ReadStat(const std::string& who, long* pid, std::string* state, std::string* start)
{
    std::string text;
    if (!ReadProc("/proc/" + who + "/stat", &text)) return false;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    *pid = strtol(text.c_str(), nullptr, 10);
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 3) *state = field;
        if (i == 22) *start = field;
    }
    return !state->empty() && !start->empty();
}

// The host (its machine id, else its name) and this process's pid namespace.
bool HostPart(uint8_t out[PF_PROCESS_HOST_BYTES])
{
    std::string host;
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        if (host.empty() && pf_ReadSmallFile(path, 256, &host)) host = Trimmed(host);
    if (host.empty()) {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return false;
        host = name;
    }
    char ns[128] = {};
    if (readlink("/proc/self/ns/pid", ns, sizeof ns - 1) <= 0) return false;
    HashInto({host, ns}, out, PF_PROCESS_HOST_BYTES);
    return true;
}

bool LifePart(const std::string& start, uint8_t out[kLifeBytes])
{
    std::string boot;
    if (!ReadProc("/proc/sys/kernel/random/boot_id", &boot) || boot.empty()) return false;
    HashInto({boot, start}, out, kLifeBytes);
    return true;
}

bool MakeIdentity(uint8_t out[PF_PROCESS_ID_BYTES])
{
    long pid = 0;
    std::string state, start;
    // A /proc of another pid namespace would judge other processes than ours.
    if (!ReadStat("self", &pid, &state, &start) || pid != (long)getpid()) return false;
    if (!HostPart(out) || !LifePart(start, out + kLifeAt)) return false;
    for (int i = 0; i < 4; ++i) out[kPidAt + (size_t)i] = (uint8_t)((uint32_t)pid >> (24 - 8 * i));
    return true;
}

}  // namespace

bool pf_ProcessIdentity(uint8_t out[PF_PROCESS_ID_BYTES])
{
    // Made again in a forked child.
    static std::mutex lock;
    static pid_t owner = 0;
    static bool known = false;
    static uint8_t id[PF_PROCESS_ID_BYTES];
    std::lock_guard<std::mutex> guard(lock);
    if (owner != getpid()) {
        known = MakeIdentity(id);
        owner = getpid();
    }
    if (known) memcpy(out, id, sizeof id);
    return known;
}

PfProcessState pf_ProcessState(const uint8_t id[PF_PROCESS_ID_BYTES])
{
    uint8_t me[PF_PROCESS_ID_BYTES];
    if (!pf_ProcessIdentity(me) || memcmp(id, me, PF_PROCESS_HOST_BYTES) != 0) return PF_PROCESS_NOT_JUDGED;
    uint32_t raw = 0;
    for (int i = 0; i < 4; ++i) raw = raw << 8 | id[kPidAt + (size_t)i];
    const auto pid = (pid_t)raw;
    if (pid <= 0) return PF_PROCESS_NOT_JUDGED;
    if (kill(pid, 0) != 0 && errno == ESRCH) return PF_PROCESS_GONE;
    // A /proc that hides other users' processes cannot tell.
    long seen = 0;
    std::string state, start;
    if (!ReadStat(std::to_string(pid), &seen, &state, &start)) return PF_PROCESS_NOT_JUDGED;
    if (state == "Z" || state == "X") return PF_PROCESS_GONE;
    uint8_t life[kLifeBytes];
    if (!LifePart(start, life)) return PF_PROCESS_NOT_JUDGED;
    // Another process under the same pid, or one of another boot.
    return memcmp(life, id + kLifeAt, kLifeBytes) == 0 ? PF_PROCESS_ALIVE : PF_PROCESS_GONE;
}
