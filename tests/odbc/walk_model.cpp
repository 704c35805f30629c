#include "walk_model.h"

#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace walk {

const char* const kColNames[kCols] = {"id", "n", "d", "t", "u", "b", "ts", "f", "g", "un", "z", "l"};

namespace {

const char* const kInts[] = {"0", "1", "-1", "42", "2147483647", "-2147483648", "7"};
const char* const kDecs[] = {"0", "12.5", "-0.01", "99999999.99", "-99999999.99", "1", "3.14"};
const char* const kBins[] = {"", "00", "FF00", "0102030405060708", "61", "DEADBEEF"};
// Doubles whose text round-trips exactly (shortest form, as Canonical gives it).
const char* const kFloats[] = {"0.1", "-0", "1e+308", "-1e+308", "0", "1.5", "-2.5e-10", "123456789.125", "2.2250738585072014e-308"};
const char* const kBigs[] = {"9223372036854775807", "-9223372036854775808", "0", "-1", "4294967296", "9223372036854775806"};
// Text with a NUL inside (the walk always gives these lengths).
const std::string kNuls[] = {std::string("a\0b", 3), std::string("\0", 1), "ab", "", std::string("x\0\0", 3),
                             std::string("\0A", 2)};
const char* const kLobs[] = {"lob", "", "L\xc3\xa9 lob", "a ", "A", "0123456789012345678901234567890123456789"};
const char* const kTimes[] = {"2020-01-02 10:11:12", "2020-01-02 10:11:12.5", "1999-12-31 23:59:59.123456",
                              "2038-01-19 03:14:08.000001", "2000-02-29 00:00:00.25"};
// Families of texts a case-, accent- or trailing-space-blind comparison takes
// for one another; some hold no ASCII letter at all.
const std::vector<std::vector<const char*>> kTextFamilies = {
    {"a", "A", "a "},
    {"ab", "AB", "Ab", "ab "},
    {"\xc3\xa9", "\xc3\x89", "e", "E"},                       // é É e E
    {"\xc3\x9f", "s", "ss", "SS"},                            // ß s ss SS
    {"\xc3\x80\xc3\x89", "ae", "AE", "\xc3\xa0\xc3\xa9"},     // ÀÉ ae AE àé
    {"\xc3\xbc", "\xc3\x9c", "u", "U"},                       // ü Ü u U
    {"1", "1 ", "1  "},
    {"", " ", "-"},
    {"x y", "X Y", "x Y"},
};

std::string TrimFraction(std::string s)
{
    const size_t dot = s.find('.');
    if (dot == std::string::npos) return s;
    size_t end = s.size();
    while (end > dot + 1 && s[end - 1] == '0') --end;
    if (end == dot + 1) --end;
    return s.substr(0, end);
}

}  // namespace

std::string Canonical(Col c, const std::string& text)
{
    switch (c) {
    case kDec: {
        std::string s = TrimFraction(text);
        if (s == "-0") s = "0";
        if (s.rfind("-.", 0) == 0) s = "-0" + s.substr(1);
        if (!s.empty() && s[0] == '.') s = "0" + s;
        return s;
    }
    case kBin: {
        std::string s = text;
        for (char& ch : s) ch = (char)toupper((unsigned char)ch);
        return s;
    }
    case kTime: return TrimFraction(text);
    case kFloat: {
        // The shortest text that reads back as the same double.
        const double d = strtod(text.c_str(), nullptr);
        char buf[40];
        for (int digits = 1; digits <= 17; ++digits) {
            snprintf(buf, sizeof buf, "%.*g", digits, d);
            if (strtod(buf, nullptr) == d) break;
        }
        return buf;
    }
    default: return text;
    }
}

std::string Show(const Value& v)
{
    if (!v) return "NULL";
    std::string out = "'";
    for (char ch : *v) out += ch ? std::string(1, ch) : std::string("\\0");
    return out + "'";
}

std::string ShowRow(const Row& r)
{
    std::string out;
    for (int c = 0; c < kCols; ++c) out += (c ? "," : "") + Show(r[c]);
    return out;
}

Value DrawValue(Col c, uint64_t draw, const Value& near, bool variant, int bits)
{
    const uint64_t pick = draw >> 8;
    if (c != kId && c != kInt && (draw & 0xFF) < 20) return std::nullopt;
    switch (c) {
    case kFloat: return kFloats[pick % std::size(kFloats)];
    case kBig: return kBigs[pick % std::size(kBigs)];
    case kNul: return kNuls[pick % std::size(kNuls)];
    case kLob: return kLobs[pick % std::size(kLobs)];
    case kUns: {
        const uint64_t max = bits >= 64 ? ~0ull : (1ull << bits) - 1;
        const uint64_t pool[] = {0, 1, max, max - 1, 100};
        return std::to_string(pool[pick % std::size(pool)]);
    }
    case kId:
    case kInt: return kInts[pick % std::size(kInts)];
    case kDec: return kDecs[pick % std::size(kDecs)];
    case kBin: return kBins[pick % std::size(kBins)];
    case kTime: return kTimes[pick % std::size(kTimes)];
    default: break;
    }
    if (variant && near) {
        for (const auto& family : kTextFamilies)
            for (const char* member : family)
                if (*near == member) {
                    const char* other = family[pick % family.size()];
                    if (*near != other) return other;
                    return family[(pick + 1) % family.size()];
                }
    }
    const auto& family = kTextFamilies[pick % kTextFamilies.size()];
    return family[(pick / kTextFamilies.size()) % family.size()];
}

bool BlindSame(const std::string& a, const std::string& b)
{
    for (const auto& family : kTextFamilies) {
        bool hasA = false, hasB = false;
        for (const char* m : family) {
            hasA = hasA || a == m;
            hasB = hasB || b == m;
        }
        if (hasA && hasB) return true;
    }
    return a == b;
}

Move ScrollMove(int orientation, long n, int start, int rows, int rowset)
{
    auto at = [&](long s, bool warn = false) -> Move {
        if (s > rows) return {kAfter, true, false};
        if (s < 1) return {kBefore, true, false};
        return {(int)s, false, warn};
    };
    switch (orientation) {
    case SQL_FETCH_FIRST: return at(1);
    case SQL_FETCH_LAST: return at(rows <= rowset ? 1 : rows - rowset + 1);
    case SQL_FETCH_NEXT:
        if (start == kBefore) return at(1);
        if (start == kAfter) return {kAfter, true, false};
        return at((long)start + rowset);
    case SQL_FETCH_PRIOR:
        if (start == kBefore || start == 1) return {kBefore, true, false};
        if (start == kAfter) return rows < rowset ? at(1, true) : at(rows - rowset + 1);
        if (start <= rowset) return at(1, true);
        return at((long)start - rowset);
    case SQL_FETCH_RELATIVE: {
        if (start == kBefore) return n > 0 ? at(n) : Move{kBefore, true, false};
        if (start == kAfter && n >= 0) return {kAfter, true, false};
        if (start == 1 && n < 0) return {kBefore, true, false};
        const long from = start == kAfter ? (long)rows + 1 : start;
        const long to = from + n;
        if (to < 1) return labs(n) > rowset ? Move{kBefore, true, false} : at(1, true);
        return at(to);
    }
    case SQL_FETCH_ABSOLUTE:
        if (n < 0 && labs(n) <= rows) return at(rows + n + 1);
        if (n < 0) return labs(n) > rowset ? Move{kBefore, true, false} : at(1, true);
        if (n == 0) return {kBefore, true, false};
        return at(n);
    default: return {start, false, false};
    }
}

}  // namespace walk
