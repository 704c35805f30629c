// The SQL template expander: one walk over the template, sections kept or
// skipped by their tests, arguments copied verbatim.
#include "drv_jdbc/sql_template.h"

#include <cstring>

#include "util/mpl.h"

namespace {

// Operand bytes after the code byte, per code (0 for unknown codes).
constexpr int kOperands[6] = {0, 1, 3, 3, 1, 1};

int OperandCount(unsigned char code) { return code < 6 ? kOperands[code] : 0; }

// Length of the escape at p (p[0] is 0xFF), cut at the template's end.
size_t EscapeLen(const unsigned char* p)
{
    size_t n = 2;
    if (p[1] == 0) return 1;
    for (int i = 0; i < OperandCount(p[1]); ++i, ++n)
        if (p[n] == 0) return n;
    return n;
}

char* ArgOf(char** args, int count, unsigned char k)
{
    return (k >= 1 && k <= count && args) ? args[k - 1] : nullptr;
}

bool TestHolds(unsigned char test, char* arg)
{
    switch (test) {
    case 1: return isEmptyPattern(arg) != 0;
    case 2: return isEmptyPattern(arg) == 0;
    case 3: return arg && hasWildcard(arg) != 0;
    case 4: return !arg || hasWildcard(arg) == 0;
    default: return false;
    }
}

// From p, the first escape of label `label` with one of the codes ELSEIF, ELSE
// or END (endOnly: END only); answers its address or NULL at the template end.
const unsigned char* FindLabel(const unsigned char* p, unsigned char label, bool endOnly)
{
    while (*p) {
        if (*p != SQLT_ESC) { ++p; continue; }
        const size_t len = EscapeLen(p);
        if (len >= 3 && p[2] == label &&
            (p[1] == SQLT_END || (!endOnly && (p[1] == SQLT_ELSE || p[1] == SQLT_ELSEIF))))
            return p;
        p += len;
    }
    return nullptr;
}

template <class Out>
void Expand(Out& out, const char* tmpl, char** args, int count)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tmpl ? tmpl : "");
    while (*p) {
        if (*p != SQLT_ESC) {
            const unsigned char* run = p;
            while (*p && *p != SQLT_ESC) ++p;
            out(reinterpret_cast<const char*>(run), (size_t)(p - run));
            continue;
        }
        const size_t len = EscapeLen(p);
        const unsigned char code = len >= 2 ? p[1] : 0;
        if (len < 2 + (size_t)OperandCount(code)) return;   // cut escape at the end
        switch (code) {
        case SQLT_ARG: {
            const unsigned char k = p[2];
            if (k >= 1 && k <= count) {
                if (char* a = ArgOf(args, count, k)) out(a, strlen(a));
            } else {
                out("NULL", 4);
            }
            p += len;
            break;
        }
        case SQLT_IF:
        case SQLT_ELSEIF: {
            // An else-if met inside a kept branch ends that branch.
            if (code == SQLT_ELSEIF) goto skip_to_end;
            for (;;) {
                if (TestHolds(p[3], ArgOf(args, count, p[4]))) { p += len; break; }
                const unsigned char* q = FindLabel(p + len, p[2], false);
                if (!q) return;
                if (q[1] == SQLT_ELSEIF) { p = q; continue; }
                p = q + EscapeLen(q);   // else or end: go on after it
                break;
            }
            break;
        }
        case SQLT_ELSE:
        skip_to_end: {
            const unsigned char* q = FindLabel(p + len, p[2], true);
            if (!q) return;
            p = q + EscapeLen(q);
            break;
        }
        default:   // END passes over; unknown codes are dropped
            p += len;
            break;
        }
    }
}

}  // namespace

int expandSqlTemplate(MPL* sb, const char* tmpl, char** args, int count)
{
    auto out = [sb](const char* s, size_t n) { mpl_grow(sb, s, n); };
    Expand(out, tmpl, args, count);
    mpl_grow1(sb, '\0');
    return 0;
}

void sqlExpandTemplate(std::string* out, const char* tmpl, char** args, int count)
{
    auto sink = [out](const char* s, size_t n) { out->append(s, n); };
    Expand(sink, tmpl, args, count);
}

int isEmptyPattern(const char* text)
{
    if (!text) return 1;
    if (strcmp(text, "%") == 0) return 1;
    while (*text == ' ') ++text;
    return *text == '\0';
}

int hasWildcard(char* text)
{
    if (!text) return 0;
    bool escaped = false;
    for (size_t i = 0; text[i]; ++i) {
        if (text[i] != '_' && text[i] != '%') continue;
        if (i == 0 || text[i - 1] != '\\') return 1;
        escaped = true;
    }
    if (escaped) {
        char* w = text;
        for (char* r = text; *r; ++r) {
            if (*r == '\\' && (r[1] == '_' || r[1] == '%')) continue;
            *w++ = *r;
        }
        *w = '\0';
    }
    return 0;
}
