/*
 * Provides string helpers for the driver: bounded copies into caller buffers that report
 * truncation, case-insensitive search and keyword matching over blank-separated text, malloc'ed
 * duplicates with optional quoting, file-extension edits, and the program name. Functions taking a
 * length share one rule: any negative n means the text runs to its NUL, and null text counts as
 * empty. The program name is the pointer stored by str_SetProgramName when there is one, else a
 * name computed once from the running executable. console_pause acts only while the console flag
 * is set, which console_detect clears.
 */
#include "util/str_util.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ASCII-only case folding: bytes outside A-Z or a-z pass unchanged, whatever the locale.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool is_sep(char c) { return c == '/' || c == '\\'; }

// Length of the text for an explicit n or SQL_NTS (any negative n).
inline size_t text_len(const char* text, int64_t n)
{
    // A null text counts as empty, so the duplicating helpers answer a fresh "" rather than
    // failing.
    if (text == nullptr)
        return 0;
    if (n < 0)
        return strlen(text);
    return static_cast<size_t>(n);
}

char* dup_bytes(const char* text, size_t len)
{
    // len + 1 would wrap to 0 here, so this length is refused before malloc.
    if (len == SIZE_MAX)
        return nullptr;
    char* p = static_cast<char*>(malloc(len + 1));
    if (p == nullptr)
        return nullptr;
    if (len)
        memcpy(p, text, len);
    p[len] = '\0';
    return p;
}

std::atomic<const char*> g_programNameSetting{nullptr};
std::atomic<int> g_consoleFlag{0};

} // namespace

// ---- bounded copy-out ----------------------------------------------------------

int CopyStrOut(const char* text, char* buf, int16_t bufLen, int16_t* outLen)
{
    // Nothing is written when the buffer is empty or missing. outLen gets the copied length, not
    // the full one: "abcdef" with bufLen 4 copies "abc", sets 3 and answers STR_TRUNCATED.
    if (bufLen <= 0 || text == nullptr || buf == nullptr)
        return STR_TRUNCATED;
    size_t len = strlen(text);
    if (len < static_cast<size_t>(bufLen)) {
        memcpy(buf, text, len + 1);
        if (outLen)
            *outLen = static_cast<int16_t>(len);   // < bufLen <= INT16_MAX
        return 0;
    }
    size_t n = static_cast<size_t>(bufLen) - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
    if (outLen)
        *outLen = static_cast<int16_t>(n);
    return STR_TRUNCATED;
}

int CopyStrOutLen(const char* text, char* buf, int16_t bufLen, int16_t* outLen)
{
    if (text == nullptr)
        return STR_TRUNCATED;
    size_t len = strlen(text);
    // outLen gets the full length even when the copy is cut, so a caller can size a new buffer; a
    // 40000-byte text reports 32767 and STR_TRUNCATED. With buf null the call only measures.
    bool clamped = len > static_cast<size_t>(INT16_MAX);
    if (outLen)
        *outLen = static_cast<int16_t>(clamped ? INT16_MAX : len);
    if (buf == nullptr)
        return clamped ? STR_TRUNCATED : 0;
    if (bufLen > 0 && len < static_cast<size_t>(bufLen)) {
        memcpy(buf, text, len + 1);
        return 0;
    }
    if (bufLen > 0) {
        size_t n = static_cast<size_t>(bufLen) - 1;
        memcpy(buf, text, n);
        buf[n] = '\0';
    }
    return STR_TRUNCATED;
}

// ---- searching, trimming, matching ---------------------------------------------

const char* str_FindNoCase(const char* text, const char* word)
{
    if (text == nullptr || word == nullptr)
        return nullptr;
    // Every start position is tried, including the one at the terminating NUL, so an empty word
    // matches at text; the *t check after the match test ends the walk past the last position.
    for (const char* t = text;; ++t) {
        const char* a = t;
        const char* w = word;
        while (*w != '\0' && *a != '\0' && lower(*a) == lower(*w)) {
            ++a;
            ++w;
        }
        if (*w == '\0')
            return t;
        if (*t == '\0')
            return nullptr;
    }
}

// Answers the last kept character, or nullptr when nothing is left: "ab  " becomes "ab" and
// answers text + 1.
char* str_RTrim(char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t len = strlen(text);
    while (len > 0 && is_space(text[len - 1]))
        --len;
    text[len] = '\0';
    return len ? text + len - 1 : nullptr;
}

const char* str_SkipBlanks(const char* text)
{
    if (text == nullptr)
        return nullptr;
    while (is_space(*text))
        ++text;
    return text;
}

// The keyword must follow any leading blanks and be followed by a blank or the end. "  select  x"
// against "SELECT" without case answers "x", while "selected" answers nullptr.
const char* str_MatchWord(const char* text, const char* keyword, int caseSensitive)
{
    if (text == nullptr || keyword == nullptr)
        return nullptr;
    const char* t = str_SkipBlanks(text);
    for (const char* k = keyword; *k != '\0'; ++k, ++t) {
        if (*t == '\0')
            return nullptr;
        if (caseSensitive ? (*t != *k) : (lower(*t) != lower(*k)))
            return nullptr;
    }
    if (*t == '\0')
        return t;
    if (!is_space(*t))
        return nullptr;
    return str_SkipBlanks(t);
}

// The wrappers take keyword first, the reverse of str_MatchWord.
const char* str_MatchWordNoCase(const char* keyword, const char* text)
{
    return str_MatchWord(text, keyword, 0);
}

const char* str_MatchWordCase(const char* keyword, const char* text)
{
    return str_MatchWord(text, keyword, 1);
}

// ---- duplicating and quoting -------------------------------------------------------

StatusCode str_DupN(char** out, const char* text, int64_t n)
{
    *out = dup_bytes(text, text_len(text, n));
    return *out ? ST_OK : ST_NO_MEMORY;
}

StatusCode str_DupUnquoted(char** out, const char* text, int64_t n)
{
    size_t len = text_len(text, n);
    // Strips one pair of matching single or double quotes; len > 1 keeps a lone quote as it is,
    // and "''" becomes "".
    if (len > 1 && (text[0] == '\'' || text[0] == '"') && text[len - 1] == text[0]) {
        ++text;
        len -= 2;
    }
    *out = dup_bytes(text, len);
    return *out ? ST_OK : ST_NO_MEMORY;
}

char* str_Quote(const char* text, int64_t n, char quote)
{
    size_t len = text_len(text, n);
    // A blank quote character means no quoting: a plain copy.
    if (quote == ' ')
        return dup_bytes(text, len);
    // Two quotes and the NUL need len + 3 bytes; this guard keeps that sum from wrapping.
    if (len > SIZE_MAX - 3)
        return nullptr;
    char* p = static_cast<char*>(malloc(len + 3));
    if (p == nullptr)
        return nullptr;
    p[0] = quote;
    if (len)
        memcpy(p + 1, text, len);
    p[len + 1] = quote;
    p[len + 2] = '\0';
    return p;
}

char* str_Unquote(const char* text, int64_t n, char quote)
{
    size_t len = text_len(text, n);
    // Only the given quote character is stripped, and a blank disables stripping.
    if (quote != ' ' && len > 1 && text[0] == quote && text[len - 1] == quote)
        return dup_bytes(text + 1, len - 2);
    return dup_bytes(text, len);
}

// ---- file names --------------------------------------------------------------------

std::string str_FileExt(const char* path, const char* ext, int mode)
{
    std::string result = path ? path : "";
    if (ext == nullptr)
        ext = "";
    // Start of the file name: after the last separator.
    size_t name = 0;
    for (size_t i = 0; i < result.size(); ++i)
        if (is_sep(result[i]))
            name = i + 1;
    size_t dot = result.rfind('.');
    // Only a dot after the file name's start counts, so "a.b/c" and ".profile" have none: "a.b/c"
    // with STR_EXT_REPLACE and "txt" gives "a.b/c.txt". Unknown modes answer the path unchanged.
    bool hasExt = dot != std::string::npos && dot > name;   // a dot at the name's start is no extension

    switch (mode) {
    case STR_EXT_REMOVE:
        if (hasExt)
            result.erase(dot);
        break;
    case STR_EXT_REPLACE:
        if (hasExt)
            result.erase(dot);
        result += '.';
        result += ext;
        break;
    case STR_EXT_DEFAULT:
        if (!hasExt) {
            result += '.';
            result += ext;
        }
        break;
    default:
        break;
    }
    return result;
}

// ---- program name and console ------------------------------------------------------

std::string str_ProgramNameFromPath(const char* path)
{
    std::string name;
    if (path != nullptr) {
        const char* start = path;
        for (const char* p = path; *p; ++p)
            if (is_sep(*p))
                start = p + 1;
        // The name ends at the last dot, or at the first blank when there is no dot: "/usr/bin/my
        // app" gives "MY".
        const char* end = strrchr(start, '.');
        if (end == nullptr) {
            end = strchr(start, ' ');
            if (end == nullptr)
                end = start + strlen(start);
        }
        name.assign(start, end);
    }
    if (name.size() > 254)
        name.resize(254);
    for (char& c : name)
        c = upper(c);
    if (name == "KRNL386")
        name = "WOW";
    if (name.empty())
        name = "Unknown";
    return name;
}

const char* GetProgramName()
{
    // Computed once on first call; C++ makes this static's initialization happen only once even
    // when threads race.
    static const std::string name = [] {
        char exe[4096];
        // readlink does not add a NUL, hence the room kept for one and the store at exe[n].
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = '\0';
            // A deleted executable reads "<path> (deleted)".
            static const char deleted[] = " (deleted)";
            size_t dl = sizeof deleted - 1;
            size_t len = static_cast<size_t>(n);
            if (len > dl && strcmp(exe + len - dl, deleted) == 0)
                exe[len - dl] = '\0';
            return str_ProgramNameFromPath(exe);
        }
        // Used when readlink fails, via the glibc short name of the invocation.
        return str_ProgramNameFromPath(program_invocation_short_name);
    }();
    return name.c_str();
}

void str_SetProgramName(const char* name)
{
    // Only the pointer is kept, so the string must stay valid for as long as str_ProgramName may
    // answer it.
    g_programNameSetting.store(name, std::memory_order_release);
}

const char* str_ProgramName()
{
    const char* s = g_programNameSetting.load(std::memory_order_acquire);
    return s ? s : GetProgramName();
}

void console_detect()
{
    // The driver never owns a console on Linux: the flag stays clear.
    g_consoleFlag.store(0, std::memory_order_relaxed);
}

void console_SetFlagForTest(int on)
{
    g_consoleFlag.store(on ? 1 : 0, std::memory_order_relaxed);
}

void console_pause()
{
    if (!g_consoleFlag.load(std::memory_order_relaxed))
        return;
    fprintf(stderr, "\nPress RETURN to exit %s", str_ProgramName());
    fflush(stderr);
    int c;
    // Reads stdin up to a newline or end of input, so the pause ends on RETURN or a closed stdin.
    while ((c = getchar()) != EOF && c != '\n') {
    }
}

void str_Wipe(std::string* s)
{
    // explicit_bzero is used because plain zeroing of memory about to be dropped may be removed by
    // the compiler; clear() afterwards keeps the capacity.
    if (!s) return;
    s->resize(s->capacity());   // never reallocates: every byte once written is reached
    explicit_bzero(s->data(), s->size());
    s->clear();
}

void str_WipeFree(char*& s)
{
    // Zeroes only up to the first NUL, frees, and nulls the caller's pointer, so a repeated call
    // frees nothing twice.
    if (s) explicit_bzero(s, strlen(s));
    free(s);
    s = nullptr;
}

size_t str_CountedLen(const char* text, size_t n)
{
    // The NUL is counted when found within n bytes: "ab\0cd" with n 5 answers 3; with no NUL the
    // answer is n. text must have n readable bytes.
    const auto* nul = (const char*)memchr(text, 0, n);
    return nul ? (size_t)(nul - text) + 1 : n;
}
