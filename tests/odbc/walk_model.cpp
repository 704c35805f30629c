/*
 * Holds the reference model for a random walk: fixed value pools per column, one canonical
 * spelling for driver text, and ODBC's rules for where a scroll fetch leaves the rowset. DrawValue
 * spends the bits of one random draw to choose NULL or a pool member. Canonical and Show put
 * driver results into the model's form so rows compare as strings. BlindSame uses the same text
 * families DrawValue draws from, so a blind-collation match is always a pair the walk could have
 * produced. ScrollMove is pure: current start, row count and rowset size in, next start and
 * expected return code out.
 */
#include "walk_model.h"

#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace walk {

const char* const kColNames[kCols] = {"id", "n", "d", "t", "u", "b", "ts", "f", "g", "un", "z", "l", "dy", "tm", "tz"};

namespace {

const char* const kInts[] = {"0", "1", "-1", "42", "2147483647", "-2147483648", "7"};
const char* const kDecs[] = {"0", "12.5", "-0.01", "99999999.99", "-99999999.99", "1", "3.14"};
// The empty entry is a zero-length binary; the others are already upper hex, so Canonical returns
// them unchanged.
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
const char* const kDays[] = {"2020-01-02", "1999-12-31", "2000-02-29", "1970-01-01", "2038-01-19"};
const char* const kClocks[] = {"10:11:12", "10:11:12.5", "23:59:59.999999", "00:00:00", "12:00:00.000001"};
// The same instant twice, in two zones.
const char* const kZoneds[] = {"2020-01-02 10:11:12+02:00", "2020-01-02 08:11:12+00:00", "1999-12-31 23:59:59.5-05:00",
                               "2000-02-29 00:00:00.25+05:30", "2038-01-19 03:14:07-01:00"};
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

// Drops trailing zeros after the first dot, and the dot too when no digit remains: "12.50" gives
// "12.5", "1.000" gives "1"; text without a dot comes back unchanged.
std::string TrimFraction(std::string s)
{
    const size_t dot = s.find('.');
    if (dot == std::string::npos) return s;
    size_t end = s.size();
    while (end > dot + 1 && s[end - 1] == '0') --end;
    if (end == dot + 1) --end;
    return s.substr(0, end);
}

// Days from 1970-01-01 of a proleptic Gregorian date.
long DaysFromEpoch(long y, long m, long d)
{
    // January and February count as months of the previous year so a leap day falls at the end;
    // 1970-01-01 gives era 4, yoe 369, doy 306, and 719468 - 719468 = 0.
    y -= m <= 2;
    // Floors the division so years before 0 land in the right era.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// "YYYY-MM-DD hh:mm:ss[.f][ ]{+|-}hh[:mm]" (or "Z") as the same instant at
// +00:00, its fraction without trailing zeros; text it cannot read stays.
std::string ZonedAtUtc(const std::string& text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, used = 0;
    // %n records how far the six fields reached; fewer than six converted fields return the text
    // as given.
    if (sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%n", &y, &mo, &d, &h, &mi, &se, &used) != 6) return text;
    size_t i = (size_t)used;
    std::string frac;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isdigit((unsigned char)text[i]); ++i) frac += text[i];
    while (i < text.size() && text[i] == ' ') ++i;
    long offset = 0;   // minutes east
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        const int sign = text[i] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        // Only the hour is required: "+05" reads as 300 minutes, "+05:30" as 330, and the sign
        // applies to both parts.
        if (sscanf(text.c_str() + i + 1, "%d:%d", &oh, &om) < 1) return text;
        offset = sign * (oh * 60L + om);
    } else if (i >= text.size() || text[i] != 'Z') {
        return text;
    }
    // Subtracting the offset turns local time into UTC: "2020-01-02 10:11:12+02:00" becomes
    // 08:11:12, the same text as its partner in kZoneds.
    long long t = ((long long)DaysFromEpoch(y, mo, d) * 1440 + h * 60 + mi - offset) * 60 + se;
    // Floor division keeps the second of the day non-negative for instants before 1970.
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long sec = (long)(t - days * 86400);
    // The civil date of a day count (the inverse of DaysFromEpoch).
    const long z = (long)days + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long dd = doy - (153 * mp + 2) / 5 + 1;
    const long mm = mp + (mp < 10 ? 3 : -9);
    const long yy = yoe + era * 400 + (mm <= 2);
    char buf[64];
    snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", yy, mm, dd, sec / 3600, sec / 60 % 60, sec % 60);
    // The fraction digits are carried over without rounding, then trimmed: "1999-12-31
    // 23:59:59.5-05:00" gives "2000-01-01 04:59:59.5+00:00".
    return TrimFraction(std::string(buf) + (frac.empty() ? "" : "." + frac)) + "+00:00";
}

}  // namespace

std::string Canonical(Col c, const std::string& text)
{
    switch (c) {
    case kDec: {
        std::string s = TrimFraction(text);
        // "-0.00" trims to "-0", which is written as "0"; "-.5" becomes "-0.5" and ".5" becomes
        // "0.5".
        if (s == "-0") s = "0";
        if (s.rfind("-.", 0) == 0) s = "-0" + s.substr(1);
        if (!s.empty() && s[0] == '.') s = "0" + s;
        return s;
    }
    case kBin: {
        std::string s = text;
        // Upper-casing makes "ff00" and "FF00" compare equal.
        for (char& ch : s) ch = (char)toupper((unsigned char)ch);
        return s;
    }
    case kTime:
    case kClock: return TrimFraction(text);
    case kZoned: return ZonedAtUtc(text);
    case kFloat: {
        // The shortest text that reads back as the same double.
        const double d = strtod(text.c_str(), nullptr);
        char buf[40];
        // Tries 1 to 17 significant digits and stops at the first that reads back to the same
        // double; 17 digits always round-trip a double, so the last output is the fallback.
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
    // NULL is shown bare, so it stays apart from the empty text ''.
    if (!v) return "NULL";
    std::string out = "'";
    // An embedded NUL prints as \0, so "a\0b" shows as 'a\0b' and stays distinct from 'ab'.
    for (char ch : *v) out += ch ? std::string(1, ch) : std::string("\\0");
    return out + "'";
}

std::string ShowRow(const Row& r)
{
    std::string out;
    // Covers all kCols columns whatever the edition, comma-separated without spaces.
    for (int c = 0; c < kCols; ++c) out += (c ? "," : "") + Show(r[c]);
    return out;
}

Value DrawValue(Col c, uint64_t draw, const Value& near, bool variant, int bits)
{
    // The low eight bits decide NULL and the rest pick the pool member, so the two choices do not
    // share bits.
    const uint64_t pick = draw >> 8;
    // 20 of 256 low-byte values give NULL, for every column except kId and kInt.
    if (c != kId && c != kInt && (draw & 0xFF) < 20) return std::nullopt;
    switch (c) {
    case kFloat: return kFloats[pick % std::size(kFloats)];
    case kBig: return kBigs[pick % std::size(kBigs)];
    case kNul: return kNuls[pick % std::size(kNuls)];
    case kLob: return kLobs[pick % std::size(kLobs)];
    case kUns: {
        // A shift by 64 is undefined, hence the branch; bits 32 gives max 4294967295 and max - 1
        // 4294967294.
        const uint64_t max = bits >= 64 ? ~0ull : (1ull << bits) - 1;
        const uint64_t pool[] = {0, 1, max, max - 1, 100};
        return std::to_string(pool[pick % std::size(pool)]);
    }
    case kId:
    case kInt: return kInts[pick % std::size(kInts)];
    case kDec: return kDecs[pick % std::size(kDecs)];
    case kBin: return kBins[pick % std::size(kBins)];
    case kTime: return kTimes[pick % std::size(kTimes)];
    case kDay: return kDays[pick % std::size(kDays)];
    case kClock: return kClocks[pick % std::size(kClocks)];
    case kZoned: return kZoneds[pick % std::size(kZoneds)];
    default: break;
    }
    // Only the text columns reach here. With variant set and near inside a family, a member of
    // that same family is returned, never near itself: with near "a" and pick 3, index 0 is "a"
    // again, so index 1 "A" is taken.
    if (variant && near) {
        for (const auto& family : kTextFamilies)
            for (const char* member : family)
                if (*near == member) {
                    const char* other = family[pick % family.size()];
                    if (*near != other) return other;
                    return family[(pick + 1) % family.size()];
                }
    }
    // pick selects the family and pick / 9 selects the member within it.
    const auto& family = kTextFamilies[pick % kTextFamilies.size()];
    return family[(pick / kTextFamilies.size()) % family.size()];
}

// True when one family holds both strings, otherwise only on byte equality, so "abc" and "ABC"
// differ because no family lists them.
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
    // Past the last row means after the end, below 1 means before the start, each with
    // SQL_NO_DATA; otherwise the rowset starts there, warning as asked.
    auto at = [&](long s, bool warn = false) -> Move {
        if (s > rows) return {kAfter, true, false};
        if (s < 1) return {kBefore, true, false};
        return {(int)s, false, warn};
    };
    switch (orientation) {
    case SQL_FETCH_FIRST: return at(1);
    // With 10 rows and rowset 3 the start is 8; with no rows, at(1) exceeds 0 and gives after the
    // end.
    case SQL_FETCH_LAST: return at(rows <= rowset ? 1 : rows - rowset + 1);
    case SQL_FETCH_NEXT:
        if (start == kBefore) return at(1);
        if (start == kAfter) return {kAfter, true, false};
        return at((long)start + rowset);
    case SQL_FETCH_PRIOR:
        if (start == kBefore || start == 1) return {kBefore, true, false};
        // From after the end, the last full rowset is taken, or row 1 with a warning when fewer
        // rows than a rowset exist.
        if (start == kAfter) return rows < rowset ? at(1, true) : at(rows - rowset + 1);
        // A step back that would cross row 1 lands on row 1 with 01S06: start 2, rowset 3 gives 1.
        if (start <= rowset) return at(1, true);
        return at((long)start - rowset);
    case SQL_FETCH_RELATIVE: {
        // From before the start a positive n counts rows, so n 2 gives row 2; zero or negative
        // stays before.
        if (start == kBefore) return n > 0 ? at(n) : Move{kBefore, true, false};
        if (start == kAfter && n >= 0) return {kAfter, true, false};
        if (start == 1 && n < 0) return {kBefore, true, false};
        // From after the end the count starts at rows + 1: 10 rows and n -3 give row 8.
        const long from = start == kAfter ? (long)rows + 1 : start;
        const long to = from + n;
        // Overshooting row 1 by more than a rowset goes before the start; otherwise row 1 with a
        // warning, so start 2, n -3, rowset 5 gives row 1.
        if (to < 1) return labs(n) > rowset ? Move{kBefore, true, false} : at(1, true);
        return at(to);
    }
    case SQL_FETCH_ABSOLUTE:
        // Negative counts from the end: 10 rows with n -1 give row 10, with n -10 row 1.
        if (n < 0 && labs(n) <= rows) return at(rows + n + 1);
        if (n < 0) return labs(n) > rowset ? Move{kBefore, true, false} : at(1, true);
        if (n == 0) return {kBefore, true, false};
        return at(n);
    // Any other orientation keeps the position and reports success.
    default: return {start, false, false};
    }
}

}  // namespace walk
