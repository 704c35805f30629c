// SQL analysis: statement kind, parameter markers, escapes.
#include "util/sql_analyse.h"

#include <algorithm>
#include <cstring>

#include "util/sqlstate.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsIdent(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (unsigned char)c >= 0x80;
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// True when text at i holds word (any case) followed by a non-identifier character or the end.
bool WordAt(const std::string& text, size_t i, const char* word)
{
    const size_t n = strlen(word);
    if (text.size() - i < n || i > text.size()) return false;
    for (size_t k = 0; k < n; ++k)
        if (Lower(text[i + k]) != word[k]) return false;
    return i + n == text.size() || !IsIdent(text[i + n]);
}

bool StartsAt(const std::string& text, size_t i, const char* s)
{
    return text.compare(i, strlen(s), s) == 0;
}

// Index just after the quoted string that starts at i (a doubled mark stays
// inside; in a '...' string a backslash escapes the next character when
// backslash is set); the end of the text when it is not closed.
size_t SkipQuoted(const std::string& text, size_t i, bool backslash)
{
    const char q = text[i];
    size_t j = i + 1;
    while (j < text.size()) {
        if (backslash && q == '\'' && text[j] == '\\') {
            j += 2;
            continue;
        }
        if (text[j] == q) {
            if (j + 1 < text.size() && text[j + 1] == q) {
                j += 2;
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    return j;
}

// Index just after the comment that starts at i, i when none does: a "--"
// comment to the line's end (but not the long escape marks "--*(" and
// "--*)") and a /* */ comment.
size_t SkipComment(const std::string& t, size_t i)
{
    if (StartsAt(t, i, "--") && !StartsAt(t, i, "--*(") && !StartsAt(t, i, "--*)")) {
        const size_t end = t.find_first_of("\r\n", i);
        return end == std::string::npos ? t.size() : end;
    }
    if (StartsAt(t, i, "/*")) {
        const size_t end = t.find("*/", i + 2);
        return end == std::string::npos ? t.size() : end + 2;
    }
    return i;
}

// Index just after the string or comment that starts at i, i when none does:
// '...', "..." and `...` (a doubled mark stays inside; backslash escapes in '...'
// when backslash is set), E'...' whose backslash escapes the next character,
// $tag$...$tag$, and the comments of SkipComment.
// Markers, braces and semicolons inside any of them are text.
size_t SkipLiteral(const std::string& t, size_t i, bool backslash)
{
    const size_t n = t.size();
    const char c = t[i];
    // `...` quotes names where the data source quotes so; elsewhere a backtick stands in no valid statement.
    if (c == '\'' || c == '"' || c == '`') return SkipQuoted(t, i, backslash);
    const bool wordStart = i == 0 || !IsIdent(t[i - 1]);
    if ((c == 'E' || c == 'e') && wordStart && i + 1 < n && t[i + 1] == '\'') {
        size_t j = i + 2;
        while (j < n) {
            if (t[j] == '\\') j += 2;
            else if (t[j] == '\'' && j + 1 < n && t[j + 1] == '\'') j += 2;
            else if (t[j] == '\'') return j + 1;
            else ++j;
        }
        return n;
    }
    if (c == '$' && wordStart) {
        size_t j = i + 1;
        while (j < n && IsIdent(t[j]) && !(j == i + 1 && t[j] >= '0' && t[j] <= '9')) ++j;
        if (j >= n || t[j] != '$') return i;   // $1 and the like are no quotes
        const std::string tag = t.substr(i, j + 1 - i);
        const size_t end = t.find(tag, j + 1);
        return end == std::string::npos ? i : end + tag.size();
    }
    return SkipComment(t, i);
}

// Whether only blanks and comments follow position i of t.
bool OnlyCommentsFrom(const std::string& t, size_t i)
{
    while (i < t.size()) {
        if (IsBlank(t[i])) ++i;
        else if (const size_t past = SkipComment(t, i); past != i) i = past;
        else return false;
    }
    return true;
}

// Escapes nested deeper than this are refused: no SQL an application writes
// comes near it, and a CALL's body is copied once per level it is nested in.
constexpr size_t kMaxEscapeDepth = 256;

// An escape whose closing mark has not been reached yet: its body as scanned
// so far, and which form closes it ('}' or "--*)").
struct OpenEscape {
    std::string body;
    bool longForm;
};

struct Scanner {
    bool backslash = false;
    int32_t markers = 0;
    uint32_t bits = 0;
    bool inEscapes = false;
    size_t closing = std::string::npos;   // where a closing ';' of the top-level text stands

    StatusCode Scan(const std::string& in, std::string* out, std::string* error);
    void Escape(const std::string& body, bool longForm, std::string* out);
};

// One pass over the text: open escapes are kept on a stack of their own
// (never the call stack), each writing into its own body.
StatusCode Scanner::Scan(const std::string& in, std::string* top, std::string* error)
{
    std::vector<OpenEscape> open;
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        const char c = in[i];
        std::string* out = open.empty() ? top : &open.back().body;
        const bool closes = c == '}' || StartsAt(in, i, "--*)");
        if (const size_t past = SkipLiteral(in, i, backslash); past != i) {
            out->append(in, i, past - i);
            i = past;
        } else if (c == '{' || StartsAt(in, i, "--*(")) {
            if (open.size() == kMaxEscapeDepth) {
                *error = "Escape clauses nested more than " + std::to_string(kMaxEscapeDepth) + " levels deep";
                return SC_37000_SYNTAX;
            }
            open.push_back({std::string(), c != '{'});
            i += c == '{' ? 1 : 4;
        } else if (closes) {
            // Closes an escape that was never opened, or one of the other form.
            if (open.empty() || open.back().longForm != (c != '}')) return SC_37000_SYNTAX;
            OpenEscape e = std::move(open.back());
            open.pop_back();
            Escape(e.body, e.longForm, open.empty() ? top : &open.back().body);
            i += c == '}' ? 1 : 4;
        } else if (c == '?') {
            *out += ':';
            *out += std::to_string(++markers);
            if (open.empty()) bits |= SQLA_MARKERS;
            else inEscapes = true;
            ++i;
        } else if (c == ';') {
            // A closing ';' (blanks and comments after it) ends the text.
            if (open.empty() && OnlyCommentsFrom(in, i + 1)) {
                closing = i;
                return ST_OK;
            }
            size_t j = i + 1;
            while (j < n && IsBlank(in[j])) ++j;
            // A ';' followed only by blanks ends the text, or the escape's body.
            const bool last = j >= n || (!open.empty() && (in[j] == '}' || StartsAt(in, j, "--*)")));
            if (!last) *out += ";\n";
            i = j;
        } else if (c == '\n' || c == '\r') {
            *out += '\n';
            ++i;
        } else if ((unsigned char)c < 0x20 || c == 0x7F) {
            *out += ' ';
            ++i;
        } else {
            *out += c;
            ++i;
        }
    }
    if (!open.empty()) return SC_37000_SYNTAX;   // an escape left open
    return ST_OK;
}

// An escape's scanned body is dropped, but a CALL's, which goes to out.
void Scanner::Escape(const std::string& scanned, bool longForm, std::string* out)
{
    size_t p = 0;
    while (p < scanned.size() && IsBlank(scanned[p])) ++p;
    if (longForm && WordAt(scanned, p, "vendor")) {
        // The vendor clause "vendor(...), product(...)" precedes the escape proper.
        size_t first = scanned.find(',', p);
        size_t second = first == std::string::npos ? first : scanned.find(',', first + 1);
        if (second != std::string::npos) {
            p = second + 1;
        } else if (first != std::string::npos) {
            size_t close = scanned.find(')', first + 1);
            p = close == std::string::npos ? scanned.size() : close + 1;
        } else {
            p = scanned.size();
        }
        while (p < scanned.size() && IsBlank(scanned[p])) ++p;
    }
    bool isCall = WordAt(scanned, p, "call");
    if (!isCall && p + 1 < scanned.size() && scanned[p] == ':' && scanned[p + 1] >= '0' && scanned[p + 1] <= '9') {
        for (size_t k = p + 2; k + 5 <= scanned.size() && !isCall; ++k)
            isCall = WordAt(scanned, k, "call") && scanned[k + 4] == ' ';
    }
    if (!isCall) return;
    bits |= SQLA_CALL;
    size_t end = scanned.size();
    while (end > p && IsBlank(scanned[end - 1])) --end;
    out->append(scanned, p, end - p);
}

// Where the first word of t starts: past leading white space and comments.
size_t FirstWord(const std::string& t)
{
    size_t p = 0;
    for (size_t past = 0; p < t.size(); p = past) {
        if (IsBlank(t[p])) past = p + 1;
        else if ((past = SkipComment(t, p)) == p) break;
    }
    return p;
}

// Where a query's first word starts: past any '(' and white space after p.
size_t PastParentheses(const std::string& t, size_t p)
{
    while (p < t.size() && (t[p] == '(' || IsBlank(t[p]))) ++p;
    return p;
}

}  // namespace

int32_t sqlStatementKind(const char* text)
{
    if (!text) return SQLK_OTHER;
    std::string t(text);
    const size_t p = FirstWord(t), q = PastParentheses(t, p);
    if (WordAt(t, q, "select") && (q + 6 == t.size() || IsBlank(t[q + 6]))) return SQLK_SELECT;
    if (WordAt(t, p, "insert") || WordAt(t, p, "delete") || WordAt(t, p, "update")) return SQLK_DML;
    return SQLK_OTHER;
}

bool sqlIsQuery(const char* text)
{
    if (!text) return false;
    const std::string t(text);
    return sqlStatementKind(text) == SQLK_SELECT || WordAt(t, PastParentheses(t, FirstWord(t)), "values");
}

void sqlReplaceFnNull(std::string* text, bool backslashEscapes)
{
    std::string& t = *text;
    const size_t n = t.size();
    size_t i = 0;
    while (i < n) {
        if (t[i] == '\'' || t[i] == '"') {
            i = SkipQuoted(t, i, backslashEscapes);
            continue;
        }
        if (t[i] != '{') {
            ++i;
            continue;
        }
        size_t p = i + 1;
        while (p < n && IsBlank(t[p])) ++p;
        bool match = p + 1 < n && Lower(t[p]) == 'f' && Lower(t[p + 1]) == 'n' && (p + 2 == n || !IsIdent(t[p + 2]));
        if (match) {
            p += 2;
            while (p < n && IsBlank(t[p])) ++p;
            auto nullWord = [&](size_t at) { return t.compare(at, 4, "null") == 0 && (at + 4 == n || !IsIdent(t[at + 4])); };
            if (nullWord(p)) {
                p += 4;
            } else if (p < n && t[p] == '(') {
                ++p;
                while (p < n && IsBlank(t[p])) ++p;
                if (nullWord(p)) p += 4;
                else if (p >= n || t[p] != ')') match = false;
            } else {
                match = false;
            }
            while (match && p < n && (IsBlank(t[p]) || t[p] == '(' || t[p] == ')')) ++p;
            match = match && p < n && t[p] == '}';
        }
        if (!match) {
            ++i;
            continue;
        }
        const size_t len = p - i + 1;
        t.replace(i, len, std::string("null") + std::string(len - 4, ' '));
        i += len;
    }
}

std::string sqlBodyText(const SqlAnalysis& a) { return a.prepareText.substr(0, a.bodyLength); }

bool sqlIsList(const SqlAnalysis& a) { return a.analysed.find(";\n") != std::string::npos; }

std::vector<size_t> sqlMarkerOffsets(const std::string& text, bool backslashEscapes)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < text.size();) {
        if (const size_t past = SkipLiteral(text, i, backslashEscapes); past != i) {
            i = past;
            continue;
        }
        if (text[i] == '?') out.push_back(i);
        ++i;
    }
    return out;
}

StatusCode analyseSql(SqlAnalysis* out, const char* text, bool backslashEscapes)
{
    if (!out) return ST_GENERAL_ERROR;
    *out = SqlAnalysis{};
    const char* p = text ? text : "";
    while (*p && IsBlank(*p)) ++p;
    SqlAnalysis a;
    a.prepareText = p;
    Scanner sc;
    sc.backslash = backslashEscapes;
    StatusCode st = sc.Scan(a.prepareText, &a.analysed, &out->error);
    if (st != ST_OK) return st;
    a.kind = sqlStatementKind(a.prepareText.c_str());
    a.bits = sc.bits;
    a.markers = sc.markers;
    // The data source's own CALL statement is a procedure call as the escape
    // is: its output parameters are registered and read back the same way.
    if (WordAt(a.prepareText, FirstWord(a.prepareText), "call")) a.bits |= SQLA_CALL;
    a.markersInEscapes = sc.inEscapes && !(a.bits & SQLA_CALL);
    sqlReplaceFnNull(&a.prepareText, backslashEscapes);
    a.bodyLength = sc.closing == std::string::npos ? a.prepareText.size() : sc.closing;
    a.backslash = backslashEscapes;
    *out = std::move(a);
    return ST_OK;
}

namespace {

// Index past the name part that starts at i (a quoted name, or a run of
// identifier characters), i when none does.
size_t PastNamePart(const std::string& t, size_t i, bool backslash)
{
    if (i >= t.size()) return i;
    if (t[i] == '"' || t[i] == '`') return SkipQuoted(t, i, backslash);
    if (t[i] == '[') {
        const size_t end = t.find(']', i);
        return end == std::string::npos ? i : end + 1;
    }
    size_t j = i;
    while (j < t.size() && (IsIdent(t[j]) || t[j] == '$')) ++j;
    return j;
}

size_t PastBlanks(const std::string& t, size_t i)
{
    while (i < t.size() && IsBlank(t[i])) ++i;
    return i;
}

// The marker number of an argument that is one marker (":N"), else 0.
int32_t WholeMarker(const std::string& t, size_t from, size_t to)
{
    while (from < to && IsBlank(t[from])) ++from;
    while (to > from && IsBlank(t[to - 1])) --to;
    if (to - from < 2 || t[from] != ':') return 0;
    int32_t n = 0;
    for (size_t k = from + 1; k < to; ++k) {
        if (t[k] < '0' || t[k] > '9' || n > 100000000) return 0;
        n = n * 10 + (t[k] - '0');
    }
    return n;
}

}  // namespace

bool sqlCallArguments(const SqlAnalysis& a, SqlCallArgs* out)
{
    *out = SqlCallArgs{};
    const std::string& t = a.analysed;
    size_t p = FirstWord(t);
    if (!WordAt(t, p, "call")) return false;
    p = PastBlanks(t, p + 4);
    for (;;) {
        const size_t end = PastNamePart(t, p, a.backslash);
        if (end == p) return false;
        out->name.push_back(t.substr(p, end - p));
        p = PastBlanks(t, end);
        if (p >= t.size() || t[p] != '.') break;
        p = PastBlanks(t, p + 1);
    }
    out->markerArgument.assign((size_t)std::max<int32_t>(a.markers, 0), -1);
    if (p >= t.size() || t[p] != '(') return OnlyCommentsFrom(t, p);
    int depth = 0;
    size_t argStart = ++p;
    for (; p < t.size(); ++p) {
        if (const size_t past = SkipLiteral(t, p, a.backslash); past != p) {
            p = past - 1;
            continue;
        }
        const char c = t[p];
        if (c == '=' && p + 1 < t.size() && t[p + 1] == '>' && depth == 0) return false;
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) {
            --depth;
            continue;
        }
        if ((c == ',' || c == ')') && depth == 0) {
            const int32_t m = WholeMarker(t, argStart, p);
            const bool empty = PastBlanks(t, argStart) == p;
            if (m >= 1 && m <= a.markers) out->markerArgument[(size_t)m - 1] = out->arguments;
            if (!(empty && c == ')' && out->arguments == 0)) ++out->arguments;
            argStart = p + 1;
            if (c == ')') return OnlyCommentsFrom(t, p + 1);
        }
    }
    return false;
}
