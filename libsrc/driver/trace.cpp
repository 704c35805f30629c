#include "driver/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>

#include "driver/setup.h"
#include "platform/pf_sys.h"
#include "util/connstr.h"
#include "util/str_util.h"

int TraceLevel = 0;

namespace {

FILE* s_streams[2] = {nullptr, nullptr};

// Lives as long as the process: a thread may still be writing a line while
// another closes the last stream.
std::mutex& TraceLock()
{
    static auto* m = new std::mutex;
    return *m;
}

std::string LocalTimeText(const char* fmt)
{
    time_t now = time(nullptr);
    struct tm tmv;
    tzset();
    localtime_r(&now, &tmv);
    char buf[201];
    size_t n = strftime(buf, sizeof buf, fmt, &tmv);
    return std::string(buf, n);
}

void WriteLine(int type, const char* prefix, const char* fmt, va_list ap)
{
    std::lock_guard<std::mutex> lk(TraceLock());
    FILE* f = s_streams[type];
    if (!f) return;
    // Every line is masked: callers trace connection strings, URLs and the
    // JDBC driver's messages, which may carry passwords.
    va_list copy;
    va_copy(copy, ap);
    const int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    std::string line((size_t)n + 1, '\0');
    vsnprintf(&line[0], line.size(), fmt, ap);
    line.resize((size_t)n);
    if (prefix) fputs(prefix, f);
    fputs(connMaskSecrets(line).c_str(), f);
    fputc('\n', f);
    fflush(f);
}

// Said once per process, on stderr: the only place left to say it.
void SayTraceRefused(const std::string& name, const std::string& why)
{
    static std::atomic<int> said{0};
    if (said.exchange(1)) return;
    fprintf(stderr, "Korvanta ODBC: trace file %s not opened (%s); running without a trace\n", name.c_str(),
            why.c_str());
}

}  // namespace

std::string TraceExpandName(const char* s)
{
    std::string out;
    for (size_t i = 0; s[i]; ++i) {
        if (s[i] != '$') {
            out += s[i];
            continue;
        }
        char c = s[i + 1];
        if (c == '\0') break;  // a trailing '$' expands to nothing
        ++i;
        switch (c) {
        case '$': out += '$'; break;
        case 'H': case 'h': out += "C:\\"; break;
        case 'P': case 'p': out += std::to_string((long)getpid()); break;
        case 'T': case 't': out += LocalTimeText("%Y%m%d-%H%M%S"); break;
        case 'U': case 'u': {
            std::string user;
            if (pf_UserName(&user)) out += user.substr(0, 255);
            break;
        }
        default: break;  // unknown escape: both characters dropped
        }
    }
    return out;
}

void TraceOpen(int type)
{
    std::string setting;
    if (const char* env = getenv("KVT_DEBUGFILE")) {
        setting = env;
    } else {
        char buf[1024];
        RegGetProductValue("ODBC", "DebugFile", "", buf, sizeof buf);
        setting = buf;
    }
    if (setting.empty()) return;

    FILE* f;
    if (setting == "stderr") {
        std::lock_guard<std::mutex> lk(TraceLock());
        s_streams[0] = s_streams[1] = stderr;
        TraceLevel = 1;
        f = stderr;
    } else {
        std::string name = TraceExpandName(setting.c_str());
        if (type == TRACE_XA) name += "-xa";
        // A planted link, FIFO or someone else's file must not turn the trace
        // into a write others can read: such a trace is refused and the
        // driver runs without it.
        std::string why;
        int fd = pf_OpenPrivateOutput(name.c_str(), &why);
        if (fd < 0) {
            SayTraceRefused(name, why);
            return;
        }
        f = fdopen(fd, "w");
        if (!f) {
            close(fd);
            return;
        }
        std::lock_guard<std::mutex> lk(TraceLock());
        s_streams[type] = f;
        TraceLevel = 2;
    }
    std::string started = LocalTimeText("** started on %a %b %d %H:%M:%S %Y **");
    if (type == TRACE_ODBC) {
        OdbcTrace("** Korvanta ODBC Trace file for %s **", GetProgramName());
        OdbcTrace("%s", started.c_str());
    } else {
        XaTrace(0, "** Korvanta XA Trace File **");
        XaTrace(0, "%s", started.c_str());
        XaTrace(0, "\n");
    }
}

void TraceClose(int type)
{
    FILE* f = s_streams[type];
    if (!f) return;
    // The closing lines go to the trace being closed.
    std::string finished = LocalTimeText("\n** finished on %a %b %d %H:%M:%S %Y **");
    if (type == TRACE_ODBC) {
        OdbcTrace("%s", finished.c_str());
        OdbcTrace("** normal end **");
    } else {
        XaTrace(0, "%s", finished.c_str());
        XaTrace(0, "** normal end **");
    }
    std::lock_guard<std::mutex> lk(TraceLock());
    if (f != stderr) fclose(f);  // the standard error stream is never closed
    s_streams[type] = nullptr;
    if (!s_streams[0] && !s_streams[1]) TraceLevel = 0;
}

FILE* TraceStream(int type) { return s_streams[type]; }

int OdbcTrace(const char* fmt, ...)
{
    if (!TraceLevel) return 0;
    va_list ap;
    va_start(ap, fmt);
    WriteLine(TRACE_ODBC, nullptr, fmt, ap);
    va_end(ap);
    return TraceLevel;
}

int XaTrace(int withThreadId, const char* fmt, ...)
{
    if (!TraceLevel) return 0;
    char prefix[32] = "";
    if (withThreadId) snprintf(prefix, sizeof prefix, "[%ld] ", (long)pf_ThreadId());
    va_list ap;
    va_start(ap, fmt);
    WriteLine(TRACE_XA, prefix, fmt, ap);
    va_end(ap);
    return TraceLevel;
}
