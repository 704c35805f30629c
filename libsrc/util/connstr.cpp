/*
 * Parses ODBC connection strings into one optional value per option-table row, reads those values
 * as booleans, numbers and codes, and builds the completed connection string from them. It also
 * copies text out to fixed buffers and masks passwords in any text before it is shown.
 * parseConnectString fills a ConnOptValues that connOptText and the value helpers read, and
 * connBuildOutString later reads it too. Values that may hold a password are wiped with str_Wipe
 * before their memory is released. Strings that receive such values reserve their full size first,
 * so a reallocation cannot leave stray copies behind.
 */
#include "util/connstr.h"

#include <cstring>
#include <limits>

#include "util/str_util.h"

namespace {

// ASCII-only folding, so keyword matching does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool EndsWithNoCase(std::string_view s, std::string_view tail)
{
    // The size check keeps substr in range; for example "userPassword" ends with "password", and
    // "pw" is too short to end with "pwd".
    return s.size() >= tail.size() && EqualNoCase(s.substr(s.size() - tail.size()), tail);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a braced value starting at text[pos] == '{'. On success *end is the
// position after the closing brace and *value the text inside, "}}" undone.
bool ReadBraced(std::string_view text, size_t pos, size_t* end, std::string* value)
{
    value->clear();
    // Room for the rest at once: a value that grew would leave pieces of
    // itself (a password) behind in the buffers it outgrew.
    value->reserve(text.size() - pos);
    // Starts past the opening brace. For "{a}}b}" the doubled brace adds one '}' and skips the
    // second, the last '}' ends the value, the value is "a}b" and *end is 6.
    for (size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] != '}') {
            value->push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '}') {
            value->push_back('}');
            ++i;
            continue;
        }
        *end = i + 1;
        return true;
    }
    // No undoubled '}' was found; *end is left unset and value holds the partial text.
    return false;
}

// End of an unbraced value starting at pos: the next ';' outside braces, or
// the end of the text. Answers false when a '{' stays open.
bool UnbracedEnd(std::string_view text, size_t pos, size_t* end)
{
    // For "a{;}b;c" from 0, the ';' at 2 lies inside braces (depth 1), so the value ends at the
    // ';' at 5.
    int depth = 0;
    size_t i = pos;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // A stray '}' is an ordinary character: it must never let a later
            // ';' stop splitting.
            if (depth > 0) --depth;
        } else if (c == ';' && depth == 0) {
            break;
        }
    }
    *end = i;
    return depth == 0;
}

std::string ParseError(std::string_view what, std::string_view key)
{
    std::string msg = "Invalid connection string: ";
    msg += what;
    msg += " in the value of keyword \"";
    // The keyword comes from the application; keep the message bounded.
    msg += key.substr(0, 64);
    msg += "\"";
    return msg;
}

void AppendAttr(std::string* out, const char* key, std::string_view value)
{
    // The separator goes only between attributes, so the string never starts with ';'.
    if (!out->empty()) out->push_back(';');
    *out += key;
    out->push_back('=');
    std::string quoted = connStrQuote(value);
    *out += quoted;
    // The quoted copy may hold the password; it is wiped once appended.
    str_Wipe(&quoted);
}

const char* TrueFalse(bool b) { return b ? "TRUE" : "FALSE"; }

// Characters that end a key name when the masking looks backwards from '='.
bool IsNameStop(char c)
{
    // Stopping at '&', '?', '/' and blanks lets a key inside a URL or property list be found; for
    // "db?a=1&userPwd=x" the name found before the second '=' is "userPwd".
    return c == ';' || c == '&' || c == '?' || c == '{' || c == '}' || c == '=' || c == ':' || c == '/' ||
           c == ',' || c == ' ' || c == '\t' || c == '(' || c == ')';
}

bool IsSecretName(std::string_view name)
{
    return EndsWithNoCase(name, "pwd") || EndsWithNoCase(name, "passwd") || EndsWithNoCase(name, "password");
}

}  // namespace

int connOptFind(std::string_view key)
{
    // Returns the first matching row, or -1 when none matches.
    for (int i = 0; i < CO_COUNT; ++i)
        if (EqualNoCase(key, connOptionTable[i].keyword)) return i;
    return -1;
}

// Clearing wipes every stored value before the strings are freed.
ConnOptValues::~ConnOptValues() { connOptClear(this); }

void connOptClear(ConnOptValues* v)
{
    for (int i = 0; i < CO_COUNT; ++i) {
        // The text is wiped before reset, so freed memory does not keep the value.
        if (v->value[i]) str_Wipe(&*v->value[i]);
        v->value[i].reset();
        v->supplied[i] = false;
    }
}

bool parseConnectString(std::string_view text, ConnOptValues* v, std::string* error)
{
    // Emptied first, so values from an earlier parse never mix with this one; each failure path
    // below empties v again.
    connOptClear(v);
    size_t pos = 0;
    while (pos < text.size()) {
        // Key: the text before the first '='; an attribute without '=' is skipped.
        size_t eq = pos;
        while (eq < text.size() && text[eq] != '=' && text[eq] != ';') ++eq;
        // No '=' is left in the text, so the rest is ignored and the parse still succeeds.
        if (eq >= text.size()) break;
        // A ';' before any '=' means the attribute has no value; it is skipped whole.
        if (text[eq] == ';') {
            pos = eq + 1;
            continue;
        }
        // The key is not trimmed: " DSN=x" gives the key " DSN", which matches no row.
        std::string_view key = text.substr(pos, eq - pos);
        size_t start = eq + 1;
        std::string value;
        size_t next;
        // A value is braced only when '{' directly follows '='; "PWD= {x}" is unbraced and keeps
        // its blank and braces.
        if (start < text.size() && text[start] == '{') {
            size_t end = 0;
            if (!ReadBraced(text, start, &end, &value)) {
                if (error) *error = ParseError("missing closing brace", key);
                connOptClear(v);
                return false;
            }
            while (end < text.size() && IsBlank(text[end])) ++end;
            if (end < text.size() && text[end] != ';') {
                if (error) *error = ParseError("text after the closing brace", key);
                connOptClear(v);
                return false;
            }
            next = end;
        } else {
            if (!UnbracedEnd(text, start, &next)) {
                if (error) *error = ParseError("unbalanced braces", key);
                connOptClear(v);
                return false;
            }
            value.assign(text.substr(start, next - start));
        }
        int row = connOptFind(key);
        if (row >= 0) {
            // A repeated keyword wipes the earlier value before replacing it, so the last one
            // wins.
            if (v->value[row]) str_Wipe(&*v->value[row]);
            v->value[row] = std::move(value);
            v->supplied[row] = true;
        }
        str_Wipe(&value);   // the value of a keyword no row takes may be a password too
        // Skips the ';'. At the end of the text next equals its size, so pos passes it and the
        // loop ends.
        pos = next + 1;
    }
    return true;
}

std::string_view connOptText(const ConnOptValues& v, int row)
{
    // The returned view points into v and stays valid only while that value is unchanged.
    if (row < 0 || row >= CO_COUNT || !v.value[row]) return {};
    return *v.value[row];
}

bool connOptHasText(const ConnOptValues& v, int row) { return !connOptText(v, row).empty(); }

bool connOptBool(const std::optional<std::string>& value)
{
    if (!value) return false;
    // Only the exact texts count: " TRUE" and "1 " both give false.
    return EqualNoCase(*value, "TRUE") || EqualNoCase(*value, "YES") || *value == "1";
}

int32_t connOptNumber(const std::optional<std::string>& value)
{
    if (!value) return 0;
    const std::string& s = *value;
    size_t i = 0;
    while (i < s.size() && (IsBlank(s[i]) || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t n = 0;
    // Clamping at 2^31 makes negative overflow give INT32_MIN. "99999999999" gives 2147483647 and
    // "-99999999999" gives -2147483648.
    const int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        n = n * 10 + (s[i] - '0');
        if (n > limit) n = limit;  // stays clamped; no overflow however many digits follow
    }
    if (negative) return int32_t(-n);  // -limit is INT32_MIN
    return n > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(n);
}

int32_t connOptSensitivity(const std::optional<std::string>& value)
{
    // Only the first letter counts: "d" or "Disabled" gives CS_DISABLED, "High" gives CS_HIGH, and
    // anything else or an empty value gives CS_LOW.
    if (!value || value->empty()) return CS_LOW;
    char c = Lower((*value)[0]);
    if (c == 'd') return CS_DISABLED;
    if (c == 'h') return CS_HIGH;
    return CS_LOW;
}

const char* connSensitivityName(int32_t code)
{
    switch (code) {
    case CS_HIGH: return "HIGH";
    case CS_DISABLED: return "DISABLED";
    default: return "LOW";
    }
}

int32_t connOptFetchSize(const std::optional<std::string>& value)
{
    int32_t n = connOptNumber(value);
    // "0", "-5", "abc" and a missing value all give 60.
    return n > 0 ? n : CONN_DEFAULT_FETCH_SIZE;
}

std::string connPromptDriverName(std::string_view driverValue)
{
    // For "{Some Driver}" the result is "Some Driver"; a value without braces is returned
    // unchanged.
    size_t open = driverValue.find('{');
    if (open != std::string_view::npos) driverValue.remove_prefix(open + 1);
    size_t close = driverValue.find('}');
    if (close != std::string_view::npos) driverValue = driverValue.substr(0, close);
    return std::string(driverValue);
}

std::string connStrQuote(std::string_view value)
{
    // An empty value is written as it is. "a}b" becomes "{a}}b}" and " x" becomes "{ x}", so
    // blanks at the edges survive the parse.
    bool brace = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    if (!brace) brace = value.find_first_of(";{}") != std::string_view::npos;
    if (!brace) return std::string(value);
    std::string out;
    // At most every character is doubled, plus the two braces.
    out.reserve(2 * value.size() + 2);   // never outgrown (see ReadBraced)
    out.push_back('{');
    for (char c : value) {
        out.push_back(c);
        if (c == '}') out.push_back('}');
    }
    out.push_back('}');
    return out;
}

std::string connBuildOutString(const ConnOptValues& v, const ConnOutSettings& s)
{
    auto text = [&](int row) { return connOptText(v, row); };
    auto flag = [&](int row) { return TrueFalse(connOptBool(v.value[row])); };
    // Numbers are written back normalised, so "007" becomes "7".
    auto number = [&](int row) { return std::to_string(connOptNumber(v.value[row])); };
    // Room for everything at once (values quoted take at most twice their
    // size): the string never outgrows a buffer that held the password.
    size_t room = 1024 + 2 * (s.dsn.size() + s.user.size() + s.password.size() + s.dbpath.size() + s.dbopts.size());
    for (int row = 0; row < CO_COUNT; ++row) room += 2 * connOptText(v, row).size() + 2;
    std::string out;
    out.reserve(room);
    // A connection made through DRIVER reports every option; a DSN connection reports only the
    // name, login and fetch size.
    if (connOptHasText(v, CO_DRIVER)) {
        AppendAttr(&out, "DRIVER", text(CO_DRIVER));
        if (s.loginGiven) {
            AppendAttr(&out, "UID", s.user);
            AppendAttr(&out, "PWD", s.password);
        }
        AppendAttr(&out, "JDBC", s.dbpath);
        AppendAttr(&out, "URL", s.dbopts);
        AppendAttr(&out, "FBS", std::to_string(s.fetchSize));
        AppendAttr(&out, "READONLY", text(CO_READONLY));
        AppendAttr(&out, "NLB", text(CO_NLB));
        AppendAttr(&out, "MAXROWS", number(CO_MAXROWS));
        AppendAttr(&out, "NOAC", flag(CO_NOAC));
        AppendAttr(&out, "DYN_CURS_SENSITIVITY",
                   connSensitivityName(connOptSensitivity(v.value[CO_DYN_CURS_SENSITIVITY])));
        AppendAttr(&out, "DLF", flag(CO_DLF));
        AppendAttr(&out, "NRSSL", flag(CO_NRSSL));
        AppendAttr(&out, "J_DCAT", flag(CO_J_DCAT));
        AppendAttr(&out, "J_DSCH", flag(CO_J_DSCH));
        AppendAttr(&out, "J_SSTOFF", flag(CO_J_SSTOFF));
        AppendAttr(&out, "J_NSQI", flag(CO_J_NSQI));
        AppendAttr(&out, "PNSOSC", number(CO_PNSOSC));
        AppendAttr(&out, "NSSSE", flag(CO_NSSSE));
        AppendAttr(&out, "LOGJCALLS", flag(CO_LOGJCALLS));
        AppendAttr(&out, "SQLDBMSNAME", text(CO_SQLDBMSNAME));
        AppendAttr(&out, "MASE", text(CO_MASE));
        AppendAttr(&out, "IV", text(CO_IV));
        AppendAttr(&out, "IA", text(CO_IA));
        AppendAttr(&out, "NEGPRECFIX", flag(CO_NEGPRECFIX));
        out += ";Server=Korvanta";
    } else {
        AppendAttr(&out, "DSN", s.dsn);
        if (s.loginGiven) {
            AppendAttr(&out, "UID", s.user);
            AppendAttr(&out, "PWD", s.password);
        }
        AppendAttr(&out, "FBS", std::to_string(s.fetchSize));
    }
    return out;
}

bool connStrCopyOut(std::string_view text, char* out, int64_t outMax)
{
    // A NULL out means no text was asked for, which counts as success.
    if (!out) return true;
    if (outMax <= 0) return false;
    // The text must be strictly shorter than outMax to leave room for the terminator.
    if (int64_t(text.size()) < outMax) {
        memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
        return true;
    }
    // For outMax 5 and "abc" followed by a 2-byte character, n is 4, a continuation byte, so it
    // backs up to 3 and copies "abc".
    size_t n = size_t(outMax - 1);
    // Never leave half a UTF-8 character at the end.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    memcpy(out, text.data(), n);
    out[n] = '\0';
    return false;
}

namespace {

// Where a URL's user-info ("//user:secret@host") hides a password: the span
// after the ':' up to the last '@' of the authority. False when there is none.
bool UserInfoSecret(std::string_view text, size_t slashes, size_t* start, size_t* end)
{
    // The authority starts after the two slashes and ends at the first character of the strchr
    // set.
    const size_t auth = slashes + 2;
    size_t stop = auth;
    while (stop < text.size() && !strchr("/?#;& \t\r\n\"'<>{}", text[stop])) ++stop;
    size_t at = stop, colon = stop;
    // Takes the last '@' and the first ':', so for "//u:p@w@h" the secret is "p@w".
    for (size_t k = auth; k < stop; ++k) {
        if (text[k] == '@') at = k;
        else if (text[k] == ':' && colon == stop) colon = k;
    }
    // A user-info secret needs both an '@' and a ':' before it; "//host:8080" has no '@', so
    // nothing is masked.
    if (at == stop || colon >= at) return false;
    *start = colon + 1;
    *end = at;
    // An empty password, as in "//u:@h", is left unmasked.
    return *end > *start;
}

}  // namespace

std::string connMaskSecrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // copied marks how much of text has already gone to out; mask writes the text up to start,
    // then "***", and skips to end.
    size_t copied = 0;
    auto mask = [&](size_t start, size_t end) {
        out.append(text.substr(copied, start - copied));
        out += "***";
        copied = end;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        // Only text not yet masked is examined, so nothing is masked twice.
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/' && i >= copied) {
            size_t start, end;
            if (UserInfoSecret(text, i, &start, &end)) {
                mask(start, end);
                i = end;
            }
            continue;
        }
        if (text[i] != '=') continue;
        // The key may stand apart from its '=' ("PWD = x").
        size_t nameEnd = i;
        while (nameEnd > 0 && IsBlank(text[nameEnd - 1])) --nameEnd;
        size_t nameStart = nameEnd;
        while (nameStart > 0 && !IsNameStop(text[nameStart - 1])) --nameStart;
        // A name that starts inside text already masked is ignored.
        if (nameStart < copied || !IsSecretName(text.substr(nameStart, nameEnd - nameStart))) continue;
        bool inQuery = nameStart > 0 && (text[nameStart - 1] == '?' || text[nameStart - 1] == '&');
        size_t start = i + 1;
        while (start < text.size() && IsBlank(text[start])) ++start;
        size_t end = start;
        // A braced value is masked through its closing brace; an unclosed one, through the end of
        // the text.
        if (start < text.size() && text[start] == '{') {
            std::string ignored;
            if (!ReadBraced(text, start, &end, &ignored)) end = text.size();
        } else {
            while (end < text.size() && text[end] != ';' && !(inQuery && text[end] == '&')) ++end;
            while (end > start && IsBlank(text[end - 1])) --end;
        }
        // An empty value stays as it is. Setting i to end - 1 lets the loop's increment resume
        // right after the masked span; "PWD = ab ;" becomes "PWD = *** ;".
        if (end > start) {
            mask(start, end);
            i = end - 1;
        }
    }
    // Appends whatever follows the last masked span.
    out.append(text.substr(copied));
    return out;
}

// The 1 is the '=' and the 8 the blanks. With a 3-character key and a 987-character value the sum
// is exactly 999, so the value may have been cut.
bool connIniValueMayBeCut(size_t keyLen, size_t valueLen)
{
    // "key=value" needs one character beside key and value; allow up to 8
    // blanks around the '=' as people write them.
    return keyLen + valueLen + 1 + 8 >= CONN_INI_LINE_MAX;
}
