// Log library of the common library.
//
// log_Trace formats one line and hands it to every registered sink whose level
// mask accepts it. While no sink has ever been registered, the message goes to
// stderr without any prefix; once the first sink was added, messages go only
// to sinks (and nowhere once the list is empty again).
//
// Format expansion before printf formatting: the format is taken up to its
// first newline; "%F" becomes the source file, "%L" the line, "%m" the text of
// the errno saved at the call (sys_errtext); every other "%x" pair is kept;
// exactly one "\n" is appended. (A '%' inside a substituted text is doubled so
// that it prints as itself; a lone '%' at the very end prints as '%'.) Note
// that the printf format checking of log_Trace flags "%F" and "%L"; only "%m"
// is used by the system.
//
// Concurrency: the sink list is guarded by one process-lifetime rwlock (never
// destroyed): writers take it shared, list changes exclusive. A sink's write
// callback must not add or remove sinks. Lines are built in stack buffers.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

enum LogLevel : int {
    LOGLVL_EMERG = 0,
    LOGLVL_ALERT = 1,
    LOGLVL_CRIT = 2,
    LOGLVL_ERROR = 3,
    LOGLVL_WARNING = 4,
    LOGLVL_NOTICE = 5,
    LOGLVL_INFO = 6,
    LOGLVL_DEBUG = 7,
};
constexpr int LOG_LEVELS = 8;

// Sink flags.
constexpr uint32_t LOGF_DATE = 1;      // date line before the first line of each day
constexpr uint32_t LOGF_TIME = 2;      // time stamp prefix
constexpr uint32_t LOGF_LEVEL = 4;     // level name
constexpr uint32_t LOGF_PROGRAM = 8;   // program-name setting (str_ProgramName)
constexpr uint32_t LOGF_SOURCE = 16;   // "(file:line)"

// Facility bits: the system passes facility 1 everywhere and sinks accept all.
constexpr uint32_t LOGFAC_DEFAULT = 1;
constexpr uint32_t LOGFAC_ALL = 0xFFFFFFFFu;

// The size of the line buffer: a line holds at most LOG_LINE_MAX - 1 bytes.
constexpr size_t LOG_LINE_MAX = 2048;

struct LOGSINK;
using LogWriteFn = void (*)(LOGSINK* sink, int level, const char* text);
using LogCloseFn = void (*)(LOGSINK* sink);

// One sink, allocated zeroed (calloc) by the log_Add* functions and freed by
// whoever removed it (free() or log_FreeSink).
struct LOGSINK {
    LOGSINK* next;                  // circular list under the static list head
    LOGSINK* prev;
    uint32_t levelMask[LOG_LEVELS]; // per level: the facility bits accepted
    uint32_t flags;                 // LOGF_*
    int lastMonth, lastDay, lastYear;   // date of the last date line (0 = none yet)
    LogWriteFn write;               // NULL = none
    LogCloseFn close;               // NULL = none
    FILE* stream;                   // the stream of file sinks
    void* user;                     // free for callback sinks (not in the design)
};

int log_Trace(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int log_Printf(int level, const char* file, int line, uint32_t facility, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
int log_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int log_Warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int log_Info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int log_Debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int log_Write(int level, const char* file, int line, uint32_t facility, const char* fmt, va_list ap)
    __attribute__((format(printf, 5, 0)));

LOGSINK* log_AddSink(int level, uint32_t bits, uint32_t flags);
LOGSINK* log_AddStreamSink(FILE* stream, int level, uint32_t bits, uint32_t flags);   // removal leaves the stream open
LOGSINK* log_AddFileSink(FILE* stream, int level, uint32_t bits, uint32_t flags);     // removal closes the stream
LOGSINK* log_OpenFileSink(const char* path, int level, uint32_t bits, uint32_t flags);
LOGSINK* log_AddCallbackSink(LogWriteFn write, LogCloseFn close, int level, uint32_t bits, uint32_t flags);
LOGSINK* log_AddNullSink(int level, uint32_t bits, uint32_t flags);

void log_SetLevel(LOGSINK* sink, int level, uint32_t bits);
void log_SetLevelAll(LOGSINK* sink, int level);

// Runs the close callback, unlinks the sink and links it to itself; the caller
// frees it. A NULL sink or one already removed is left alone.
void log_RemoveSink(LOGSINK* sink);
// log_RemoveSink for every sink (the records are not freed).
void log_RemoveAll();
// free() of a removed sink.
void log_FreeSink(LOGSINK* sink);

void log_FileWrite(LOGSINK* sink, int level, const char* text);
void log_FileClose(LOGSINK* sink);

struct LogMaskName {
    const char* name;
    uint32_t bit;
};
// Splits text at commas (tokens up to 2047 bytes; empty tokens are skipped)
// and ORs the bit of each token equal to a table name (case-sensitive) into
// *mask; -1 when some token is not in the table (the others still count), else 0.
int log_ParseMask(const char* text, const LogMaskName* table, int tableSize, uint32_t* mask);

// The level name ("EMERG" .. "DEBUG") of a level, clamped to 0-7.
const char* log_LevelName(int level);

// Test-only: returns the list head to the never-initialised state (messages go
// to stderr again). Sinks still listed are unlinked (self-linked) without their
// close callbacks; their owners free them.
void log_ResetForTest();
