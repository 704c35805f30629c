/*
 * Routes log messages to a process-wide circular list of sinks guarded by a reader-writer lock:
 * log_Write holds the read lock while it walks the list, and adding or removing sinks takes the
 * write lock. Each message's format is first expanded for %F, %L and %m, then formatted once and
 * reused for every sink whose level mask admits it; each sink gets its own prefix (time, level,
 * program, source) and, with LOGF_DATE, a date line whenever the day changes. Before any sink is
 * added, messages go to stderr without a prefix. Removing a sink calls its close function outside
 * the lock, and freeing it is a separate call.
 */
#include "util/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "util/str_util.h"
#include "util/utalloc.h"

namespace {

// The list head: links NULL until the first sink is added (never-initialised
// state: messages go to stderr); then a circular list, empty when next == &head.
// Constant-initialised, so usable from any constructor or destructor.
LOGSINK g_head;
// Process-lifetime lock of the list, never destroyed.
pthread_rwlock_t g_listLock = PTHREAD_RWLOCK_INITIALIZER;

struct ReadGuard {
    ReadGuard() { pthread_rwlock_rdlock(&g_listLock); }
    ~ReadGuard() { pthread_rwlock_unlock(&g_listLock); }
};
struct WriteGuard {
    WriteGuard() { pthread_rwlock_wrlock(&g_listLock); }
    ~WriteGuard() { pthread_rwlock_unlock(&g_listLock); }
};

// Indexed by level after clamp_level, so any level maps to a name.
const char* const kLevelNames[LOG_LEVELS] = {"EMERG", "ALERT", "CRIT", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"};
// English names, so the date line does not depend on the C locale.
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Example: level -3 gives 0 and any level above LOG_LEVELS - 1 gives LOG_LEVELS - 1.
inline int clamp_level(int level)
{
    return level < 0 ? 0 : (level > LOG_LEVELS - 1 ? LOG_LEVELS - 1 : level);
}

// Fields that writers read or update while another thread may too: relaxed
// atomic access (a lost race costs at most a repeated date line).
inline uint32_t load_u32(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void store_u32(uint32_t* p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
inline int load_int(const int* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void store_int(int* p, int v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

// Bounded writer into a fixed buffer that keeps room for a NUL.
struct Buf {
    char* data;
    size_t cap;   // usable bytes (excluding the NUL)
    size_t len = 0;
    bool full = false;

    // Writes all n bytes or none, and once full every later put fails even if smaller, so the text
    // is always an unbroken prefix; n > cap - len cannot overflow because len never exceeds cap.
    bool put(const char* s, size_t n)
    {
        if (full || n > cap - len) {
            full = true;
            return false;
        }
        memcpy(data + len, s, n);
        len += n;
        return true;
    }
    bool put(char c) { return put(&c, 1); }
    // printf-style append, cut at the buffer's end.
    __attribute__((format(printf, 2, 3))) void fmt(const char* f, ...)
    {
        if (full)
            return;
        va_list ap;
        va_start(ap, f);
        // vsnprintf may use cap - len + 1 bytes, the last one being the NUL slot past cap; a
        // result above cap - len means the text was cut, so len is pinned at cap.
        int n = vsnprintf(data + len, cap - len + 1, f, ap);
        va_end(ap);
        if (n < 0)
            return;
        if (static_cast<size_t>(n) > cap - len) {
            len = cap;
            full = true;
        } else {
            len += static_cast<size_t>(n);
        }
    }
    // data[cap] exists because every buffer handed to Buf holds cap + 1 bytes.
    void terminate() { data[len] = '\0'; }
};

// Substituted text: every '%' doubled so that the later formatting prints it.
bool put_escaped(Buf& b, const char* s)
{
    for (; *s; ++s) {
        // The doubled percent goes in as one put, so a cut never leaves a lone '%' at the end of
        // the text.
        if (*s == '%' ? !b.put("%%", 2) : !b.put(*s))
            return false;
    }
    return true;
}

// Format expansion: into out[LOG_LINE_MAX], always ending in "\n".
void expand_format(const char* fmt, const char* file, int line, int savedErrno, char* out)
{
    Buf b{out, LOG_LINE_MAX - 2};   // room for the "\n" and the NUL
    for (const char* p = fmt ? fmt : ""; *p != '\0' && *p != '\n';) {
        if (*p != '%') {
            if (!b.put(*p))
                break;
            ++p;
            continue;
        }
        char c = p[1];
        if (c == '\0' || c == '\n') {   // a lone '%' ends the format; print it as itself
            b.put("%%", 2);
            break;
        }
        bool ok = true;
        if (c == 'F') {
            ok = put_escaped(b, file ? file : "");
        } else if (c == 'L') {
            char num[16];
            int n = snprintf(num, sizeof num, "%d", line);
            ok = b.put(num, static_cast<size_t>(n));
        } else if (c == 'm') {
            ok = put_escaped(b, sys_errtext(savedErrno));
        } else {
            // Any other conversion, including "%%" and "%d", is copied unchanged for the later
            // vsnprintf.
            ok = b.put(p, 2);
        }
        if (!ok)
            break;
        p += 2;
    }
    // After a cut len is at most LOG_LINE_MAX - 2, so the newline and the NUL always fit.
    out[b.len++] = '\n';
    out[b.len] = '\0';
}

LOGSINK* make_sink(int level, uint32_t bits, uint32_t flags, LogWriteFn write, LogCloseFn close, FILE* stream)
{
    // calloc zeroes the level masks and lastMonth/lastDay/lastYear; since a real month is at least
    // 1, the first dated message always writes a date line.
    LOGSINK* s = static_cast<LOGSINK*>(calloc(1, sizeof(LOGSINK)));
    if (s == nullptr)
        return nullptr;
    s->flags = flags;
    s->write = write;
    s->close = close;
    s->stream = stream;
    // The mask is set before the sink is linked, so no writer sees a half-set mask.
    log_SetLevel(s, level, bits);

    WriteGuard g;
    // First sink ever: the head becomes an empty circular list, which ends the stderr fallback.
    if (g_head.next == nullptr)
        g_head.next = g_head.prev = &g_head;
    // Inserted at the front, so the newest sink receives each message first.
    s->next = g_head.next;
    s->prev = &g_head;
    g_head.next->prev = s;
    g_head.next = s;
    return s;
}

void null_write(LOGSINK*, int, const char*) {}
void null_close(LOGSINK*) {}

// Unlinks a listed sink (caller holds the write lock); false when not listed.
bool unlink_locked(LOGSINK* s)
{
    // A self-linked sink has already been unlinked; this makes a second removal return false, so
    // close is not called twice.
    if (s == nullptr || s == &g_head || s->next == nullptr || s->next == s)
        return false;
    s->prev->next = s->next;
    s->next->prev = s->prev;
    s->next = s->prev = s;
    return true;
}

} // namespace

const char* log_LevelName(int level)
{
    return kLevelNames[clamp_level(level)];
}

int log_Write(int level, const char* file, int line, uint32_t facility, const char* fmt, va_list ap)
{
    // Saved before time, localtime_r and the sink writes can change errno, and restored on return
    // so callers see it unchanged.
    int savedErrno = errno;   // for "%m"
    char expanded[LOG_LINE_MAX];

    ReadGuard guard;
    if (g_head.next == nullptr) {
        // No sink was ever added: the message goes to stderr, unprefixed, cut
        // to the length of every other line and still ending it.
        expand_format(fmt, file, line, savedErrno, expanded);
        char text[LOG_LINE_MAX];
        // vsnprintf leaves the NUL at the last byte when it cuts, so the byte before it becomes
        // the newline.
        if (vsnprintf(text, sizeof text, expanded, ap) >= (int)sizeof text) text[sizeof text - 2] = '\n';
        fputs(text, stderr);
        errno = savedErrno;
        return 0;
    }

    level = clamp_level(level);
    time_t now = time(nullptr);
    struct tm tmNow;
    localtime_r(&now, &tmNow);
    int month = tmNow.tm_mon + 1, day = tmNow.tm_mday, year = tmNow.tm_year + 1900;

    char message[LOG_LINE_MAX];
    bool formatted = false;
    bool messageCut = false;

    for (LOGSINK* s = g_head.next; s != &g_head; s = s->next) {
        // Facility 0 bypasses the masks. Example: log_SetLevel(s, 4, 1) sets bit 1 in masks 0 to 4
        // and clears it in 5 to 7, so a level 7 message of facility 1 skips this sink.
        if (facility != 0 && (load_u32(&s->levelMask[level]) & facility) == 0)
            continue;
        // Sinks made by log_AddSink have no write function and receive nothing.
        if (s->write == nullptr)
            continue;
        uint32_t flags = s->flags;

        if (flags & LOGF_DATE) {
            if (load_int(&s->lastMonth) != month || load_int(&s->lastDay) != day ||
                load_int(&s->lastYear) != year) {
                char dateLine[LOG_LINE_MAX];
                // The date line is a blank line, two tabs, then weekday, month name, two-digit day
                // and year; the modulo keeps the table indexes in range.
                snprintf(dateLine, sizeof dateLine, "\n\t\t%s %s %02d %d\n",
                         kDayNames[tmNow.tm_wday % 7], kMonthNames[tmNow.tm_mon % 12], day, year);
                s->write(s, level, dateLine);
                store_int(&s->lastMonth, month);
                store_int(&s->lastDay, day);
                store_int(&s->lastYear, year);
            }
        }

        char lineBuf[LOG_LINE_MAX];
        Buf b{lineBuf, LOG_LINE_MAX - 1};
        if (flags & LOGF_TIME) {
            // With date lines on, the time prefix shows only the time; otherwise it carries
            // month/day/year as well.
            if (flags & LOGF_DATE)
                b.fmt("%02u:%02u:%02u ", unsigned(tmNow.tm_hour), unsigned(tmNow.tm_min), unsigned(tmNow.tm_sec));
            else
                b.fmt("%02u/%02u/%04u %02u:%02u:%02u ", unsigned(month), unsigned(day), unsigned(year),
                      unsigned(tmNow.tm_hour), unsigned(tmNow.tm_min), unsigned(tmNow.tm_sec));
        }
        if (flags & LOGF_LEVEL)
            b.fmt("%s ", kLevelNames[level]);
        if (flags & LOGF_PROGRAM)
            b.fmt("%s ", str_ProgramName());
        if ((flags & LOGF_SOURCE) && file != nullptr)
            b.fmt("(%s:%d) ", file, line);
        // Each prefix field ends with a space; when a level, program or source field is present,
        // that last space becomes ':' and a space follows, as in "ERROR prog (a.c:12): ". A full
        // buffer skips this, since its last byte may not be the space.
        if (b.len > 0 && (flags & (LOGF_LEVEL | LOGF_PROGRAM | LOGF_SOURCE)) && !b.full) {
            lineBuf[b.len - 1] = ':';
            b.put(' ');
        }

        // Expanded and formatted only once a sink actually writes, and then reused for every later
        // sink; the copy leaves ap untouched.
        if (!formatted) {
            expand_format(fmt, file, line, savedErrno, expanded);
            va_list aq;
            va_copy(aq, ap);
            int n = vsnprintf(message, sizeof message, expanded, aq);
            va_end(aq);
            // A formatting failure leaves the message as a bare newline.
            if (n < 0) {
                message[0] = '\n';
                message[1] = '\0';
                n = 1;
            }
            // A message cut by vsnprintf has lost its newline; the flag makes each sink's line end
            // with one again.
            messageCut = static_cast<size_t>(n) >= sizeof message;
            formatted = true;
        }
        size_t mlen = strlen(message);
        bool cut = messageCut || b.full;
        // put adds all or nothing, so on overflow the part of the message that fits is copied by
        // hand.
        if (!b.put(message, mlen)) {
            size_t room = b.cap - b.len;
            memcpy(lineBuf + b.len, message, room);
            b.len = b.cap;
            cut = true;
        }
        // A cut line still ends with its newline: one call, one line.
        if (cut && b.len > 0)
            lineBuf[b.len - 1] = '\n';
        b.terminate();
        s->write(s, level, lineBuf);
    }
    errno = savedErrno;
    return 0;
}

int log_Trace(int level, const char* file, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Uses the default facility and always answers 0, whatever log_Write answers.
    log_Write(level, file, line, LOGFAC_DEFAULT, fmt, ap);
    va_end(ap);
    return 0;
}

int log_Printf(int level, const char* file, int line, uint32_t facility, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = log_Write(level, file, line, facility, fmt, ap);
    va_end(ap);
    return r;
}

#define KVT_LOG_AT(name, lvl)                                   \
    int name(const char* fmt, ...)                              \
    {                                                           \
        va_list ap;                                             \
        va_start(ap, fmt);                                      \
        int r = log_Write(lvl, nullptr, 0, LOGFAC_DEFAULT, fmt, ap); \
        va_end(ap);                                             \
        return r;                                               \
    }
KVT_LOG_AT(log_Error, LOGLVL_ERROR)
KVT_LOG_AT(log_Warning, LOGLVL_WARNING)
KVT_LOG_AT(log_Info, LOGLVL_INFO)
KVT_LOG_AT(log_Debug, LOGLVL_DEBUG)
#undef KVT_LOG_AT

LOGSINK* log_AddSink(int level, uint32_t bits, uint32_t flags)
{
    return make_sink(level, bits, flags, nullptr, nullptr, nullptr);
}

LOGSINK* log_AddStreamSink(FILE* stream, int level, uint32_t bits, uint32_t flags)
{
    return make_sink(level, bits, flags, log_FileWrite, nullptr, stream);
}

LOGSINK* log_AddFileSink(FILE* stream, int level, uint32_t bits, uint32_t flags)
{
    return make_sink(level, bits, flags, log_FileWrite, log_FileClose, stream);
}

LOGSINK* log_OpenFileSink(const char* path, int level, uint32_t bits, uint32_t flags)
{
    if (path == nullptr)
        return nullptr;
    FILE* f = fopen(path, "ae");   // append, close-on-exec
    if (f == nullptr)
        return nullptr;
    LOGSINK* s = log_AddFileSink(f, level, bits, flags);
    // The stream is closed here only when no sink took it over; otherwise the sink's close
    // function owns it.
    if (s == nullptr)
        fclose(f);
    return s;
}

LOGSINK* log_AddCallbackSink(LogWriteFn write, LogCloseFn close, int level, uint32_t bits, uint32_t flags)
{
    return make_sink(level, bits, flags, write, close, nullptr);
}

LOGSINK* log_AddNullSink(int level, uint32_t bits, uint32_t flags)
{
    return make_sink(level, bits, flags, null_write, null_close, nullptr);
}

void log_SetLevel(LOGSINK* sink, int level, uint32_t bits)
{
    if (sink == nullptr)
        return;
    level = clamp_level(level);
    for (int i = 0; i < LOG_LEVELS; ++i) {
        uint32_t m = load_u32(&sink->levelMask[i]);
        // Only the given bits change: they are set for levels up to level and cleared above it,
        // and other bits of each mask are kept.
        store_u32(&sink->levelMask[i], i <= level ? (m | bits) : (m & ~bits));
    }
}

void log_SetLevelAll(LOGSINK* sink, int level)
{
    log_SetLevel(sink, level, LOGFAC_ALL);
}

void log_RemoveSink(LOGSINK* sink)
{
    bool removed;
    {
        // Unlinking and close are separate steps so that close runs after the lock is released.
        WriteGuard g;   // waits for writers that may be using the sink
        removed = unlink_locked(sink);
    }
    // The sink is not freed here; log_FreeSink does that after removal.
    if (removed && sink->close)
        sink->close(sink);
}

void log_RemoveAll()
{
    for (;;) {
        LOGSINK* s = nullptr;
        {
            // Sinks are taken one at a time and closed with the lock released, so a close function
            // that logs does not wait on the lock its own thread holds.
            WriteGuard g;
            if (g_head.next != nullptr && g_head.next != &g_head) {
                s = g_head.next;
                unlink_locked(s);
            }
        }
        if (s == nullptr)
            return;
        if (s->close)
            s->close(s);
    }
}

void log_FreeSink(LOGSINK* sink)
{
    free(sink);
}

void log_FileWrite(LOGSINK* sink, int /*level*/, const char* text)
{
    if (sink->stream) {
        fputs(text, sink->stream);
        // Flushed after each line so the text reaches the file at once.
        fflush(sink->stream);
    }
}

void log_FileClose(LOGSINK* sink)
{
    if (sink->stream) {
        fclose(sink->stream);
        // A cleared stream makes later writes to this sink do nothing.
        sink->stream = nullptr;
    }
}

int log_ParseMask(const char* text, const LogMaskName* table, int tableSize, uint32_t* mask)
{
    if (text == nullptr)
        return 0;
    // Recognised names are ORed into *mask without clearing it first; an unknown name makes the
    // result -1 while the others still apply. Example: "sql,net,foo" with sql = 1 and net = 4 adds
    // 5 to the mask and answers -1.
    int result = 0;
    const char* p = text;
    while (*p != '\0') {
        const char* end = strchr(p, ',');
        if (end == nullptr)
            end = p + strlen(p);
        size_t n = static_cast<size_t>(end - p);
        // Empty tokens, as in "a,,b" or a trailing comma, are skipped.
        if (n > 0) {
            char token[LOG_LINE_MAX];
            // Longer tokens are cut, so only their first LOG_LINE_MAX - 1 characters are compared.
            if (n > sizeof token - 1)
                n = sizeof token - 1;
            memcpy(token, p, n);
            token[n] = '\0';
            bool found = false;
            for (int i = 0; table != nullptr && i < tableSize; ++i) {
                if (table[i].name != nullptr && strcmp(table[i].name, token) == 0) {
                    if (mask)
                        *mask |= table[i].bit;
                    found = true;
                    break;
                }
            }
            if (!found)
                result = -1;
        }
        p = *end ? end + 1 : end;
    }
    return result;
}

void log_ResetForTest()
{
    WriteGuard g;
    if (g_head.next != nullptr) {
        LOGSINK* s = g_head.next;
        while (s != &g_head) {
            LOGSINK* next = s->next;
            // Each sink is self-linked, so a later log_RemoveSink on it answers false without
            // closing it; streams are left open.
            s->next = s->prev = s;
            s = next;
        }
    }
    // A null head restores the never-initialised state, in which messages go to stderr.
    g_head.next = g_head.prev = nullptr;
}
