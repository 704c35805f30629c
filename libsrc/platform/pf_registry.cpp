/*
 * Looks up one value in the ini-style registry file by reading the whole file on each call and
 * scanning it line by line. The wanted key is normalized once, each section header is normalized
 * the same way and compared with it, and inside a matching section the first name that folds equal
 * to the wanted name gives the value.
 */
#include "platform/pf_registry.h"

#include <cstdlib>
#include <sstream>

#include "platform/pf_sys.h"

namespace {

constexpr const char* kBlanks = " \t\r\n";

// Empty or all-blank input answers an empty string.
std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// Only ASCII A to Z are folded, so other bytes, including UTF-8, must match exactly.
char Fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Key path in a comparable form: ASCII letters folded, blanks around the
// path trimmed, runs of backslashes collapsed, no leading or trailing one.
std::string NormalizeKey(const std::string& key)
{
    std::string out;
    for (char c : Trim(key)) {
        // A backslash is skipped when out is empty or already ends in one, so " \HKLM\\Soft\"
        // becomes "hklm\soft" once the trailing one is popped.
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out.push_back(Fold(c));
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

bool EqualsFolded(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

}  // namespace

bool pf_RegQueryString(const char* rootKey, const char* subKey, const char* valueName, std::string* out)
{
    if (!rootKey || !*rootKey || !subKey || !valueName || !out) return false;
    const char* path = std::getenv(PF_REGISTRY_ENV);
    if (!path || !*path) path = PF_REGISTRY_DEFAULT_FILE;
    std::string text;
    if (!pf_ReadSmallFile(path, PF_REGISTRY_MAX_BYTES, &text)) return false;
    std::istringstream in(text);

    // If subKey already starts with a backslash, the doubled one collapses here.
    const std::string wantKey = NormalizeKey(std::string(rootKey) + "\\" + subKey);
    const std::string wantName = Trim(valueName);
    bool inKey = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            // Every header resets inKey, so a later section ends the match; a header without a
            // closing bracket matches nothing.
            inKey = t.back() == ']' && NormalizeKey(t.substr(1, t.size() - 2)) == wantKey;
            continue;
        }
        if (!inKey) continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        // The first match in file order wins, even across repeated sections of the same key.
        if (EqualsFolded(Trim(t.substr(0, eq)), wantName)) {
            *out = Trim(t.substr(eq + 1));
            return true;
        }
    }
    return false;
}
