/*
 * Converts between SQL C value types and their text. Text can be narrow or UTF-16, and the types
 * are range-checked integers, doubles, SQL_NUMERIC_STRUCT, GUIDs and date, time and timestamp
 * structs; it also formats those values back into caller buffers. Parsers return 0 on success, 1
 * on success with a warning and -1 on failure, and store a SQLSTATE code through a non-null code
 * pointer. Each wide entry point converts its UTF-16 input to UTF-8 and passes it to the narrow
 * parser. DecimalText, filled by ParseDecimalText, is the shared decimal form used for numerics,
 * for double range checks, for precision estimates and for expanding exponent notation. Date/time
 * text takes three paths: a lenient atoi-style escape converter, a strict validated literal
 * parser, and a parser for text carrying a zone offset.
 */
#include "util/value_text.h"

#include <charconv>
#include <string_view>
#include <cmath>
#include <cstring>
#include <string>

#include "util/sqlstate.h"
#include "util/utf.h"

// The memcpy sizes, the 16 value bytes and the column widths 6 and 16 written below depend on
// these struct sizes, so a build with different packing stops here instead of writing wrong bytes.
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19 && SQL_MAX_NUMERIC_LEN == 16);
static_assert(sizeof(SQLGUID) == 16);
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6 && sizeof(SQL_TIMESTAMP_STRUCT) == 16);

namespace {

using u128 = unsigned __int128;

// Largest scale magnitude, positive or negative, that NumericFromDecimal accepts; any other scale
// fails with 22003.
constexpr int kMaxNumericDigits = 38;
// Decimal digits a 128-bit mantissa can hold (some 39-digit values fit).
constexpr int kMaxMantissaDigits = 39;
// CharToDecimal rejects text longer than this with 22003 before it parses anything.
constexpr size_t kMaxDecimalText = 512;

bool IsBlank(char c) {
    // The six C-locale whitespace characters, tested directly so the result never depends on the
    // current locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Status convention shared by the parsers: Fail answers -1 and Warn answers 1, and each stores its
// code only when the pointer is non-null.
int Fail(StatusCode* code, StatusCode c) {
    if (code != nullptr) *code = c;
    return -1;
}
int Warn(StatusCode* code, StatusCode c) {
    if (code != nullptr) *code = c;
    return 1;
}

// UTF-8 form of UTF-16 text; a lone surrogate becomes U+FFFD and so is never
// mistaken for a digit or a sign.
std::string WideToUtf8(const SQLWCHAR* w, size_t units) {
    std::string s;
    if (w == nullptr || units == 0) return s;
    // Sized for the worst-case UTF-8 length of every unit plus one spare byte; the converter's
    // returned count then trims the string to what was written.
    s.resize(units * UTF8_BYTES_PER_UNIT + 1);
    const size_t n = utf8_FromWideN(w, units, s.data(), s.size(), nullptr);
    s.resize(n);
    return s;
}

// Integer text: the sign and the magnitude, checked against the bound of its
// sign. Answers 0, or -1 with 22005 / 22003.
int ParseInteger(const char* s, size_t n, uint64_t negBound, uint64_t posBound, bool* neg, uint64_t* mag,
                 StatusCode* code) {
    // A null pointer is read as empty text, so it fails with 22005 (no digits) rather than being
    // dereferenced.
    if (s == nullptr) n = 0;
    size_t i = 0;
    while (i < n && IsBlank(s[i])) ++i;
    *neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) *neg = s[i++] == '-';
    // The bound depends on the sign, so asymmetric ranges work: for a signed byte, "-128" is
    // checked against 128 and "128" against 127.
    const uint64_t bound = *neg ? negBound : posBound;
    uint64_t v = 0;
    bool digits = false;
    bool overflow = false;
    for (; i < n && IsDigit(s[i]); ++i) {
        digits = true;
        const unsigned d = static_cast<unsigned>(s[i] - '0');
        // Exact overflow test before multiplying. With bound 127 and v = 12, the digit 8 gives v
        // == 127 / 10 and 8 > 127 % 10, so "128" overflows while "127" does not.
        if (overflow || v > bound / 10 || (v == bound / 10 && d > bound % 10)) {
            overflow = true;  // later digits are still consumed
            continue;
        }
        v = v * 10 + d;
    }
    while (i < n && IsBlank(s[i])) ++i;
    // Shape is checked before range, so "99999x" reports 22005 even if its digits overflow. A lone
    // sign, empty text and trailing garbage all give 22005.
    if (i != n || !digits) return Fail(code, SC_22005_ASSIGNMENT);
    if (overflow) return Fail(code, SC_22003_OUT_OF_RANGE);
    *mag = v;
    return 0;
}

uint64_t NegBound(int64_t lo) {
    // Magnitude of a negative lower bound, computed without signed overflow: for INT64_MIN, -(lo +
    // 1) is INT64_MAX and adding 1 gives 2^63. A non-negative lo gives 0, so only "-0" passes
    // among negative texts.
    return lo < 0 ? static_cast<uint64_t>(-(lo + 1)) + 1 : 0;
}

// A decimal number as significant digits (no leading zeros; empty for zero)
// times 10^exp10.
struct DecimalText {
    // The caller must pass a fresh DecimalText: ParseDecimalText sets neg only when it sees a sign
    // and appends to digits.
    bool neg = false;
    std::string digits;
    int64_t exp10 = 0;
};

// Blanks, sign, digits with an optional '.', an optional exponent, blanks.
bool ParseDecimalText(const char* s, size_t n, DecimalText* d) {
    // Null text is treated as empty, which fails because no digit is seen.
    if (s == nullptr) n = 0;
    size_t i = 0;
    while (i < n && IsBlank(s[i])) ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) d->neg = s[i++] == '-';
    // At least one digit is required on either side of the point: "5." and ".5" parse, "." alone
    // does not.
    bool seen = false;
    bool point = false;
    int64_t fracDigits = 0;
    for (; i < n; ++i) {
        const char c = s[i];
        if (IsDigit(c)) {
            seen = true;
            if (point) ++fracDigits;
            // Leading zeros are skipped but still counted as fraction digits, and trailing zeros
            // are kept. "0.050" gives digits "50" with three fraction digits, so exp10 is -3.
            if (c != '0' || !d->digits.empty()) d->digits.push_back(c);
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!seen) return false;
    int64_t e = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
        bool edigits = false;
        for (; i < n && IsDigit(s[i]); ++i) {
            edigits = true;
            // The cap keeps the exponent near 10^7 at most, so huge exponents cannot overflow and
            // are still far outside every range checked later.
            if (e < 1000000) e = e * 10 + (s[i] - '0');  // saturates far beyond any range
        }
        if (!edigits) return false;
        if (eneg) e = -e;
    }
    while (i < n && IsBlank(s[i])) ++i;
    // Anything left after trailing blanks, such as a second point or "1e5x", rejects the whole
    // text.
    if (i != n) return false;
    // The fraction digits move the point left. "12.5e3" gives digits "125", one fraction digit and
    // e = 3, so exp10 = 2 and the value is 125 × 10^2 = 12500.
    d->exp10 = e - fracDigits;
    return true;
}

// Integer digits of the value (0 for a value below 1).
int64_t IntegerDigits(const DecimalText& d) {
    if (d.digits.empty()) return 0;
    // Count of digits before the point. "12.5" ("125", exp10 -1) gives 2. "0.05" ("5", exp10 -2)
    // gives -1, which is clamped to 0.
    const int64_t n = static_cast<int64_t>(d.digits.size()) + d.exp10;
    return n > 0 ? n : 0;
}

int NumericFromDecimal(const DecimalText& d, int scale, int precision, SQL_NUMERIC_STRUCT* out,
                       StatusCode* code) {
    if (out == nullptr) return Fail(code, SC_S1009_INVALID_ARG);
    // A precision outside 1..39 falls back to 39, the widest a 128-bit mantissa can hold, and that
    // fallback is the precision stored in the result.
    if (precision < 1 || precision > kMaxMantissaDigits) precision = kMaxMantissaDigits;
    if (scale < -kMaxNumericDigits || scale > kMaxNumericDigits) return Fail(code, SC_22003_OUT_OF_RANGE);
    // Only the integer part is compared with the precision: "123.45" passes with precision 3 and
    // fails with 22003 at precision 2.
    if (IntegerDigits(d) > precision) return Fail(code, SC_22003_OUT_OF_RANGE);
    // val = the digits shifted by exp10 + scale places; digits shifted out
    // on the right are the dropped fraction.
    const int64_t shift = d.exp10 + scale;
    const int64_t len = static_cast<int64_t>(d.digits.size());
    int64_t keep = len;
    bool dropped = false;
    if (shift < 0) {
        keep = len + shift;
        if (keep < 0) keep = 0;
        // Only a non-zero dropped digit counts as truncation, so "1.50" at scale 1 converts
        // without a warning.
        for (int64_t k = keep; k < len; ++k) dropped = dropped || d.digits[static_cast<size_t>(k)] != '0';
    }
    const int64_t zeros = shift > 0 ? shift : 0;
    // A scaled value longer than 39 digits cannot fit in 128 bits and is rejected before the loop.
    // When every digit is dropped the value is 0, whatever the shift.
    if (keep > 0 && keep + zeros > 39) return Fail(code, SC_22003_OUT_OF_RANGE);
    u128 v = 0;
    const u128 max = ~u128{0};
    for (int64_t k = 0; k < keep + (keep > 0 ? zeros : 0); ++k) {
        const unsigned digit = k < keep ? static_cast<unsigned>(d.digits[static_cast<size_t>(k)] - '0') : 0u;
        // Overflow test before each step against 2^128 - 1, so a 39-digit value above that limit
        // fails with 22003 instead of wrapping.
        if (v > (max - digit) / 10) return Fail(code, SC_22003_OUT_OF_RANGE);
        v = v * 10 + digit;
    }
    out->precision = static_cast<SQLCHAR>(precision);
    out->scale = static_cast<SQLSCHAR>(scale);
    // A negative value truncated to zero, such as "-0.04" at scale 1, and "-0" itself are stored
    // with sign 1, so no negative zero is produced.
    out->sign = (d.neg && v != 0) ? 0 : 1;
    // val holds the magnitude least significant byte first.
    for (int b = 0; b < SQL_MAX_NUMERIC_LEN; ++b) out->val[b] = static_cast<SQLCHAR>(v >> (8 * b));
    return dropped ? Warn(code, SC_01S07_FRACTIONAL_TRUNCATION) : 0;
}

// Fields of a date/time escape: the numeric start of a token, the way atoi
// reads it, held within 0..max.
int64_t TokenNumber(const std::string& tok, int64_t max, size_t* digitsOut = nullptr) {
    // Whitespace, then one sign, then digits; any other character ends the field. digitsOut counts
    // every digit read, including digits past the clamp.
    size_t i = 0;
    while (i < tok.size() && IsBlank(tok[i])) ++i;
    bool neg = false;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) neg = tok[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    for (; i < tok.size() && IsDigit(tok[i]); ++i, ++digits) {
        // Accumulation stops once v exceeds max, so the sum cannot overflow. With max 65535,
        // "99999999" stops at 99999 and is then clamped to 65535.
        if (v <= max) v = v * 10 + (tok[i] - '0');
    }
    if (digitsOut != nullptr) *digitsOut = digits;
    if (v > max) v = max;
    return neg ? -v : v;
}

// strtok over a bounded copy: skips leading delimiters, answers the token up
// to the next delimiter ("" at the end).
class Tokens {
public:
    explicit Tokens(std::string s) : s_(std::move(s)) {}
    // Runs of delimiters collapse: over "12--5" with "-", the calls answer "12", "5" and then "".
    std::string Next(const char* delims) {
        while (pos_ < s_.size() && std::strchr(delims, s_[pos_]) != nullptr) ++pos_;
        const size_t start = pos_;
        while (pos_ < s_.size() && std::strchr(delims, s_[pos_]) == nullptr) ++pos_;
        std::string t = s_.substr(start, pos_ - start);
        // Consuming the ending delimiter lets the next call start after it, so it can split on a
        // different set of delimiters.
        if (pos_ < s_.size()) ++pos_;  // the delimiter that ended the token
        return t;
    }

private:
    std::string s_;
    size_t pos_ = 0;
};

enum EscapeKind { EK_NONE, EK_DATE, EK_TIME, EK_TIMESTAMP };

// Converts a narrow escape into out; answers the bytes written, 0 when the
// value is to be copied unchanged.
size_t EscapeConvert(void* out, size_t outSize, const char* text, size_t len, ColBuf* col, int sqlType) {
    // Answering 0 tells the caller to copy the text as it is. That happens for text that is not a
    // brace escape, for an unrecognised keyword, and for an output buffer too small for the
    // struct.
    if (out == nullptr || text == nullptr || len == 0 || text[0] != '{') return 0;
    switch (sqlType) {
    // Type 0 means the escape's own keyword chooses the struct (see target below). The date/time
    // SQL types keep their own layout even when the keyword differs, so a date escape aimed at a
    // timestamp gets zero time fields.
    case 0: case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP:
        break;
    default:
        return 0;  // 12 (SQL_VARCHAR) and every other type keep the text
    }
    // At most 49 characters after the brace are read, which bounds the work and the copy whatever
    // len is.
    std::string body(text + 1, len - 1 < 49 ? len - 1 : 49);
    size_t i = 0;
    while (i < body.size() && IsBlank(body[i])) ++i;
    // OR with 0x20 lowercases ASCII letters, so "TS", "Ts" and "ts" all match. Positions past the
    // body read as '\0', which matches no keyword.
    auto lower = [&](size_t k) { return k < body.size() ? static_cast<char>(body[k] | 0x20) : '\0'; };
    EscapeKind kind = EK_NONE;
    // "ts" is tested before "t", and each keyword must be followed by a blank, so "ts 1" is never
    // read as a time escape.
    if (lower(i) == 't' && lower(i + 1) == 's' && i + 2 < body.size() && IsBlank(body[i + 2])) {
        kind = EK_TIMESTAMP;
        i += 3;
    } else if (lower(i) == 'd' && i + 1 < body.size() && IsBlank(body[i + 1])) {
        kind = EK_DATE;
        i += 2;
    } else if (lower(i) == 't' && i + 1 < body.size() && IsBlank(body[i + 1])) {
        kind = EK_TIME;
        i += 2;
    }
    if (kind == EK_NONE) return 0;
    while (i < body.size() && IsBlank(body[i])) ++i;
    // Only the opening quote is skipped. The closing quote and brace stay in the last token, where
    // TokenNumber stops at the first non-digit.
    if (i < body.size() && body[i] == '\'') ++i;
    Tokens tok(body.substr(i));

    // Zero-initialised, so fields missing from the text stay 0.
    SQL_TIMESTAMP_STRUCT ts{};
    auto readTime = [&]() {
        ts.hour = static_cast<SQLUSMALLINT>(TokenNumber(tok.Next(":"), 65535));
        ts.minute = static_cast<SQLUSMALLINT>(TokenNumber(tok.Next(":"), 65535));
        // The seconds end at ':' or '.', which leaves a following fraction as the next token.
        ts.second = static_cast<SQLUSMALLINT>(TokenNumber(tok.Next(":."), 65535));
    };
    if (kind == EK_TIME) {
        readTime();
    } else {
        ts.year = static_cast<SQLSMALLINT>(TokenNumber(tok.Next("-/"), 32767));
        ts.month = static_cast<SQLUSMALLINT>(TokenNumber(tok.Next("-/"), 65535));
        // The day also ends at a space, which separates the date from the time in a timestamp
        // escape.
        ts.day = static_cast<SQLUSMALLINT>(TokenNumber(tok.Next("-/ "), 65535));
        if (kind == EK_TIMESTAMP) {
            readTime();
            // The fraction is a part of a second: its digits are scaled to
            // billionths (".5" is half a second, not 5 ns).
            size_t digits = 0;
            const std::string f = tok.Next(":.");
            // At most nine characters are read, and the digit count scales the result to
            // billionths: ".123" gives 123 × 10^6 = 123000000.
            int64_t v = TokenNumber(f.substr(0, 9), 999999999, &digits);
            if (v < 0) v = 0;
            for (size_t k = digits; k < 9; ++k) v *= 10;
            ts.fraction = static_cast<SQLUINTEGER>(v);
        }
    }
    int target = sqlType;
    // With no target type, the keyword decides: d gives a date, t a time and ts a timestamp.
    if (target == 0) target = kind == EK_DATE ? SQL_DATE : kind == EK_TIME ? SQL_TIME : SQL_TIMESTAMP;
    if (target == SQL_DATE || target == SQL_TYPE_DATE) {
        // When out is too small for the struct, the function answers 0 and the caller copies the
        // text instead.
        if (outSize < sizeof(SQL_DATE_STRUCT)) return 0;
        const SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
        std::memcpy(out, &d, sizeof d);
        if (col != nullptr) {
            // The column is relabelled as holding the struct, with its byte size, so later reads
            // use the converted layout rather than the text.
            col->kind = VK_DATE;
            col->width = 6;
        }
        return sizeof d;
    }
    if (target == SQL_TIME || target == SQL_TYPE_TIME) {
        if (outSize < sizeof(SQL_TIME_STRUCT)) return 0;
        const SQL_TIME_STRUCT t{ts.hour, ts.minute, ts.second};
        std::memcpy(out, &t, sizeof t);
        if (col != nullptr) {
            col->kind = VK_TIME;
            col->width = 6;
        }
        return sizeof t;
    }
    if (outSize < sizeof(SQL_TIMESTAMP_STRUCT)) return 0;
    std::memcpy(out, &ts, sizeof ts);
    if (col != nullptr) {
        col->kind = VK_TIMESTAMP;
        col->width = 16;
    }
    return sizeof ts;
}

size_t CopyUnchanged(void* out, size_t outSize, const void* text, size_t len) {
    // Copies min(len, outSize) bytes. memmove allows out and text to overlap.
    const size_t n = len < outSize ? len : outSize;
    if (n > 0 && out != nullptr && text != nullptr) std::memmove(out, text, n);
    return n;
}

struct CTypeNameRow {
    SQLSMALLINT type;
    const char* name;
};
// Lookup table for CTypeName, searched front to back.
constexpr CTypeNameRow kCTypeNames[] = {
    {SQL_C_CHAR, "SQL_C_CHAR"},
    {SQL_C_NUMERIC, "SQL_C_NUMERIC"},
    {SQL_C_LONG, "SQL_C_LONG"},
    {SQL_C_SHORT, "SQL_C_SHORT"},
    {SQL_C_FLOAT, "SQL_C_FLOAT"},
    {SQL_C_DOUBLE, "SQL_C_DOUBLE"},
    {SQL_C_DATE, "SQL_C_DATE"},
    {SQL_C_TIME, "SQL_C_TIME"},
    {SQL_C_TIMESTAMP, "SQL_C_TIMESTAMP"},
    {SQL_C_TYPE_DATE, "SQL_C_TYPE_DATE"},
    {SQL_C_TYPE_TIME, "SQL_C_TYPE_TIME"},
    {SQL_C_TYPE_TIMESTAMP, "SQL_C_TYPE_TIMESTAMP"},
    {SQL_C_UTINYINT, "SQL_C_UTINYINT"},
    {SQL_C_UBIGINT, "SQL_C_UBIGINT"},
    {SQL_C_STINYINT, "SQL_C_STINYINT"},
    {SQL_C_SBIGINT, "SQL_C_SBIGINT"},
    {SQL_C_ULONG, "SQL_C_ULONG"},
    {SQL_C_USHORT, "SQL_C_USHORT"},
    {SQL_C_SLONG, "SQL_C_SLONG"},
    {SQL_C_SSHORT, "SQL_C_SSHORT"},
    {SQL_C_GUID, "SQL_C_GUID"},
    {SQL_C_WCHAR, "SQL_C_WCHAR"},
    {SQL_C_BIT, "SQL_C_BIT"},
    {SQL_C_TINYINT, "SQL_C_TINYINT"},
    {SQL_C_BINARY, "SQL_C_BINARY"},
};

char* PutDigits(char* p, unsigned v, int width) {
    // Writes exactly width digits right to left with zero padding; digits above that width are
    // lost, since 123 with width 2 gives "23". Callers cap values with Cap to prevent this.
    for (int k = width - 1; k >= 0; --k) {
        p[k] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + width;
}
unsigned Cap(unsigned v, unsigned max) {
    return v > max ? max : v;
}

}  // namespace

// ---- Integers ------------------------------------------------------------------

int CharToNumber(const char* text, size_t len, int64_t lo, int64_t hi, int64_t* out, StatusCode* code) {
    bool neg;
    uint64_t mag = 0;
    // A negative upper bound becomes 0, so that no positive text passes it.
    const uint64_t pos = hi < 0 ? 0 : static_cast<uint64_t>(hi);
    if (ParseInteger(text, len, NegBound(lo), pos, &neg, &mag, code) != 0) return -1;
    // mag <= 2^63 here: the negation is done in unsigned arithmetic.
    if (out != nullptr) *out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    return 0;
}

int CharToNumber64(const char* text, size_t len, int64_t lo, uint64_t hi, uint64_t* out, StatusCode* code) {
    bool neg;
    uint64_t mag = 0;
    if (ParseInteger(text, len, NegBound(lo), hi, &neg, &mag, code) != 0) return -1;
    // A negative value comes back as its two's-complement bit pattern: "-1" with lo = -1 gives
    // 0xFFFFFFFFFFFFFFFF.
    if (out != nullptr) *out = neg ? 0 - mag : mag;
    return 0;
}

int WCharToNumber(const SQLWCHAR* text, size_t units, int64_t lo, int64_t hi, int64_t* out, StatusCode* code) {
    // Non-ASCII characters become multibyte sequences, which are never blanks or digits, so they
    // fail with 22005.
    const std::string s = WideToUtf8(text, units);
    return CharToNumber(s.data(), s.size(), lo, hi, out, code);
}

int WCharToNumber64(const SQLWCHAR* text, size_t units, int64_t lo, uint64_t hi, uint64_t* out,
                    StatusCode* code) {
    const std::string s = WideToUtf8(text, units);
    return CharToNumber64(s.data(), s.size(), lo, hi, out, code);
}

// ---- Doubles -------------------------------------------------------------------

namespace {

// Text of the form "-123.45" with up to 15 digits, the usual text of an exact
// numeric, read as a double: its digits and the power of ten are both exact
// doubles, so the one division rounds as from_chars does. False for any other
// text, which from_chars reads.
bool PlainDecimalToDouble(const char* text, size_t len, double* out) {
    // The index never exceeds 15, since at most 15 digits are accepted and at least one comes
    // before the point.
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool neg = len > 0 && text[0] == '-';
    uint64_t m = 0;
    int digits = 0, fraction = -1;  // digits after the point; -1 before it
    for (size_t i = neg ? 1 : 0; i < len; ++i) {
        const char c = text[i];
        // A point counts only once and only after a digit: ".5" and "5." fall through to
        // from_chars.
        if (c == '.' && fraction < 0 && digits > 0) {
            fraction = 0;
            continue;
        }
        // A blank, a '+', an exponent or a sixteenth digit sends the text to the general path.
        if (!IsDigit(c) || ++digits > 15) return false;
        m = m * 10 + static_cast<uint64_t>(c - '0');
        if (fraction >= 0) ++fraction;
    }
    if (digits == 0 || fraction == 0) return false;
    // "-123.45" gives m = 12345 and fraction = 2, so the result is -(12345 / 100) = -123.45.
    const double v = fraction > 0 ? static_cast<double>(m) / kPow10[fraction] : static_cast<double>(m);
    *out = neg ? -v : v;
    return true;
}

}  // namespace

int CharToDecimal(const char* text, size_t len, double* out, StatusCode* code) {
    // This bound comes first, so a very long numeric text is reported as out of range rather than
    // as badly formed.
    if (len > kMaxDecimalText) return Fail(code, SC_22003_OUT_OF_RANGE);
    double plain;
    if (text != nullptr && PlainDecimalToDouble(text, len, &plain)) {
        if (out != nullptr) *out = plain;
        return 0;
    }
    if (text == nullptr) len = 0;
    size_t i = 0;
    while (i < len && IsBlank(text[i])) ++i;
    // One '$' after the leading blanks is skipped, so "$12.50" reads as 12.5.
    if (i < len && text[i] == '$') ++i;
    // Group separators are dropped; text without them is read where it lies.
    const char* first = text + i;
    const char* last = text + len;
    std::string s;
    // Commas are removed wherever they stand, with no check on group sizes: "1,2,3" reads as 123.
    // The copy is made only when a comma exists.
    if (first != last && memchr(first, ',', static_cast<size_t>(last - first))) {
        s.reserve(static_cast<size_t>(last - first));
        for (const char* p = first; p != last; ++p)
            if (*p != ',') s.push_back(*p);
        first = s.data();
        last = s.data() + s.size();
    }
    // from_chars takes no '+' and no leading blanks: both were handled above.
    if (first != last && *first == '+') {
        ++first;
        // "+-5" is rejected here because from_chars would otherwise accept the "-5" left after the
        // '+'.
        if (first != last && *first == '-') return Fail(code, SC_22005_ASSIGNMENT);
    }
    // A blank after the sign or '$' is rejected here. Trailing blanks also fail, because
    // from_chars stops before them and r.ptr then differs from last.
    if (first == last || IsBlank(*first)) return Fail(code, SC_22005_ASSIGNMENT);
    double v = 0;
    const auto r = std::from_chars(first, last, v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument || r.ptr != last) return Fail(code, SC_22005_ASSIGNMENT);
    // from_chars reports out-of-range for both overflow and underflow. The decimal form tells them
    // apart: "1e400" has integer digits and fails with 22003, while "1e-400" becomes a zero with
    // its sign.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large is an error; too small is zero.
        DecimalText d;
        if (!ParseDecimalText(first, static_cast<size_t>(last - first), &d))
            return Fail(code, SC_22005_ASSIGNMENT);
        if (IntegerDigits(d) > 0) return Fail(code, SC_22003_OUT_OF_RANGE);
        v = d.neg ? -0.0 : 0.0;
    }
    if (out != nullptr) *out = v;
    return 0;
}

int WCharToDecimal(const SQLWCHAR* text, size_t units, double* out, StatusCode* code) {
    const std::string s = WideToUtf8(text, units);
    return CharToDecimal(s.data(), s.size(), out, code);
}

namespace {

// Where a money amount's sign and currency stand (N the number, S a sign,
// C the currency, parentheses a negative amount): the placements locales
// give the C library's monetary format, "-$1,234.56", "$-1,234.56",
// "($1,234.56)", "1.234,56 €-", "-1 234,56 kr" and the like.
constexpr const char* kMoneyLayouts[] = {
    "N",  "SN",  "NS",  "(N)",                             // no currency
    "CN", "SCN", "CSN", "CNS", "(CN)",                     // currency before the number
    "NC", "SNC", "NSC", "NCS", "(NC)",                     // currency after it
};

// Blanks a monetary format puts between its parts: ASCII ones, no-break
// space (U+00A0) and narrow no-break space (U+202F) in UTF-8.
size_t MoneyBlank(const char* t, size_t len, size_t i) {
    // i must be below len. The answer is the byte length of the blank found, or 0.
    if (IsBlank(t[i])) return 1;
    if (i + 1 < len && t[i] == '\xC2' && t[i + 1] == '\xA0') return 2;
    if (i + 2 < len && t[i] == '\xE2' && t[i + 1] == '\x80' && t[i + 2] == '\xAF') return 3;
    return 0;
}

bool MoneySeparator(char c) { return c == ',' || c == '.' || c == '\''; }
bool MoneyMark(char c) { return c == '(' || c == ')' || c == '+' || c == '-'; }

// A money amount's digits with their separators into plain decimal text:
// the decimal mark is the last '.', or a last ',' after a '.' or not
// followed by a group of three digits ("1.234,56", "12,5"); every other
// separator groups digits.
bool MoneyNumber(const std::string& n, bool negative, std::string* out) {
    // "1,234.56" and "1.234,56" both give "1234.56"; "12,5" gives "12.5"; "1,234" and "1,234,567"
    // have no decimal mark and give plain integers. When no mark is found, mark is npos, so the
    // test i > mark never holds and every separator is dropped.
    const size_t last = n.find_last_of(",.");
    size_t mark = std::string::npos;
    if (last != std::string::npos) {
        const bool dotBefore = n.find('.') < last;
        const bool onlyComma = n[last] == ',' && n.find(',') == last;
        // The apostrophe, which also stands in for a no-break space, is never the decimal mark.
        if (n[last] == '.' || dotBefore || (onlyComma && n.size() - last - 1 != 3)) mark = last;
        if (mark != std::string::npos && n.find(n[mark]) != mark) return false;   // "1.234.5"
    }
    out->assign(negative ? "-" : "");
    for (size_t i = 0; i < n.size(); ++i) {
        if (i == mark) {
            out->push_back('.');
        } else if (IsDigit(n[i])) {
            out->push_back(n[i]);
        } else if (i > mark) {
            return false;   // grouping after the decimal mark
        }
    }
    return true;
}

}  // namespace

bool MoneyTextToPlain(const char* text, size_t len, std::string* out) {
    if (text == nullptr) return false;
    std::string shape, number;
    bool negative = false;
    size_t i = 0;
    while (i < len) {
        // Blanks separate parts but leave no trace in the shape, so "-$ 5" and "-$5" have the same
        // shape.
        if (const size_t b = MoneyBlank(text, len, i)) {
            i += b;
        } else if (text[i] == '(' || text[i] == ')') {
            // Either parenthesis marks the amount negative, and both go into the shape, so only
            // "(N)", "(CN)" or "(NC)" can match.
            negative = true;
            shape.push_back(text[i++]);
        } else if (text[i] == '-' || text[i] == '+') {
            negative = negative || text[i] == '-';
            shape.push_back('S');
            ++i;
        } else if (IsDigit(text[i])) {
            // Digits, each separator between two digits (a no-break space groups too).
            while (i < len) {
                // An ASCII blank always ends the number; only the two no-break spaces can group
                // digits inside it.
                const size_t b = IsBlank(text[i]) ? 0 : MoneyBlank(text, len, i);
                const size_t sep = b ? b : MoneySeparator(text[i]) ? 1 : 0;
                if (IsDigit(text[i])) {
                    number.push_back(text[i++]);
                } else if (sep && i + sep < len && IsDigit(text[i + sep])) {
                    // A no-break space is stored as '\'' so MoneyNumber treats it as a grouping
                    // separator and never as the decimal mark.
                    number.push_back(b ? '\'' : text[i]);
                    i += sep;
                } else {
                    break;
                }
            }
            shape.push_back('N');
        } else {
            // The currency: anything up to a blank, digit, sign or parenthesis.
            do {
                // The currency takes at least one byte and runs to the next blank, digit, sign or
                // parenthesis, so a multibyte symbol such as "€" or a word such as "kr" yields a
                // single C.
                ++i;
            } while (i < len && !MoneyBlank(text, len, i) && !IsDigit(text[i]) && !MoneyMark(text[i]));
            shape.push_back('C');
        }
    }
    // The shape must equal one of the layouts exactly. "-$1,234.56" gives "SCN" and the result
    // "-1234.56". Empty text, two numbers ("NN") or two signs match none and give false.
    for (const char* layout : kMoneyLayouts)
        if (shape == layout) return MoneyNumber(number, negative, out);
    return false;
}

// ---- Exact numerics ------------------------------------------------------------

int CharToNumeric(const char* text, size_t len, SQL_NUMERIC_STRUCT* out, int scale, int precision,
                  StatusCode* code) {
    DecimalText d;
    // Any text that is not decimal, including blanks inside the number or a '$', fails with 22005
    // before any range check.
    if (!ParseDecimalText(text, len, &d)) return Fail(code, SC_22005_ASSIGNMENT);
    return NumericFromDecimal(d, scale, precision, out, code);
}

int WCharToNumeric(const SQLWCHAR* text, size_t units, SQL_NUMERIC_STRUCT* out, int scale, int precision,
                   StatusCode* code) {
    const std::string s = WideToUtf8(text, units);
    return CharToNumeric(s.data(), s.size(), out, scale, precision, code);
}

int DoubleToNumeric(double value, int scale, int precision, SQL_NUMERIC_STRUCT* out, StatusCode* code) {
    // NaN and the infinities have no numeric form and report 22003.
    if (!std::isfinite(value)) return Fail(code, SC_22003_OUT_OF_RANGE);
    char buf[64];
    // The shortest text that reads back as the same double, such as "0.1" or "1e+21", so the
    // numeric receives that decimal and not the double's full binary expansion.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return CharToNumeric(buf, static_cast<size_t>(r.ptr - buf), out, scale, precision, code);
}

bool DoubleToBytes(double value, uint8_t out[16]) {
    std::memset(out, 0, 16);
    // The negated test also rejects NaN, because every comparison with NaN is false. Negative
    // values and values of 2^128 or more leave the 16 zeroed bytes and answer false.
    if (!(value >= 0.0 && value < std::ldexp(1.0, 128))) return false;
    // The conversion truncates toward zero, so 3.9 is stored as 3. The bytes go least significant
    // first, as in val.
    const u128 v = static_cast<u128>(value);
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return true;
}

void NumericToDouble(void* out, size_t outLen, const SQL_NUMERIC_STRUCT* num) {
    double v = 0;
    if (num != nullptr) {
        u128 m = 0;
        // Rebuilds the 128-bit magnitude from val, whose most significant byte is the last one.
        for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) m = m << 8 | num->val[i];
        // Digits and a decimal exponent, read back with correct rounding.
        char buf[64];
        // 2^128 - 1 has 39 digits, so 40 bytes before end always hold the digits written backward.
        char* p = buf + 40;
        char* const end = p;
        do {
            *--p = static_cast<char>('0' + static_cast<unsigned>(m % 10));
            m /= 10;
        } while (m != 0);
        std::string s(p, end);
        // The scale becomes a negative exponent: val 12345 with scale 2 gives "12345e-2", which
        // reads as 123.45.
        s += 'e';
        s += std::to_string(-static_cast<int>(num->scale));
        std::from_chars(s.data(), s.data() + s.size(), v);  // out of range leaves 0 / keeps sign below
        if (num->sign == 0) v = -v;
    }
    // At most sizeof(double) bytes are copied, fewer when outLen is smaller. A null num gives 0.0.
    if (out != nullptr) std::memcpy(out, &v, outLen < sizeof v ? outLen : sizeof v);
}

int NumericTextPrecision(const char* text, size_t len) {
    if (text == nullptr) len = 0;
    int p = 0;
    const char* e = nullptr;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == 'e' || text[i] == 'E') {
            e = text + i;
            break;
        }
    }
    if (e != nullptr) {
        // From the first digit up to the exponent letter, points excepted.
        bool started = false;
        // Digits before the first one are not counted, nor is a leading sign. "1.25e3" counts 3,
        // and zeros after the first digit are counted.
        for (const char* c = text; c < e; ++c) {
            if (IsDigit(*c)) started = true;
            if (started && *c != '.') ++p;
        }
        DecimalText d;
        // A positive exponent can give more integer digits than were written. "1.25e3" is 1250, so
        // the precision rises from 3 to 4. Anything over 39 digits ends at the cap below.
        if (ParseDecimalText(text, len, &d) && IntegerDigits(d) > p) p = static_cast<int>(
            IntegerDigits(d) > kMaxMantissaDigits ? kMaxMantissaDigits + 1 : IntegerDigits(d));
    } else {
        // Without an exponent every digit counts, leading zeros included: "0.05" gives 3.
        for (size_t i = 0; i < len; ++i) p += IsDigit(text[i]) ? 1 : 0;
    }
    if (p < 1) p = 1;
    return p > kMaxMantissaDigits ? kMaxMantissaDigits : p;
}

bool DecimalPlainText(const char* text, size_t len, size_t maxLen, std::string* out) {
    // Text with no exponent answers false, and the caller keeps that text.
    if (text == nullptr || out == nullptr || (!std::memchr(text, 'E', len) && !std::memchr(text, 'e', len))) return false;
    DecimalText d;
    if (!ParseDecimalText(text, len, &d)) return false;
    const size_t n = d.digits.size();
    const uint64_t mag = static_cast<uint64_t>(d.exp10 < 0 ? -d.exp10 : d.exp10);
    // The length is checked before any string is built, so an exponent of millions is rejected
    // without allocating millions of zeros.
    if (mag > maxLen || n + mag + 3 > maxLen) return false;
    std::string r = d.neg && n > 0 ? "-" : "";
    // "1.5e3" (digits "15", exp10 2) gives "1500". Zero gives "0" with no sign.
    if (d.exp10 >= 0) {
        r += n ? d.digits : "0";
        if (n) r.append(mag, '0');
    } else if (n > mag) {
        r += d.digits.substr(0, n - mag) + "." + d.digits.substr(n - mag);
    } else {
        r += "0.";
        r.append(mag - n, '0');
        r += d.digits;
    }
    if (r.size() > maxLen) return false;
    *out = std::move(r);
    return true;
}

// ---- GUIDs ---------------------------------------------------------------------

int CharToGuid(const char* text, size_t len, SQLGUID* out, StatusCode* code) {
    // The text must have exactly GUID_TEXT_LEN characters: hex digits in either case, with dashes
    // at offsets 8, 13, 18 and 23. A wrong length gives 22026 and any other bad character 22005.
    if (text == nullptr || len != GUID_TEXT_LEN) return Fail(code, SC_22026_LENGTH_MISMATCH);
    uint8_t nib[32];
    size_t n = 0;
    for (size_t i = 0; i < GUID_TEXT_LEN; ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return Fail(code, SC_22005_ASSIGNMENT);
            continue;
        }
        const bool hex = IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return Fail(code, SC_22005_ASSIGNMENT);
        nib[n++] = static_cast<uint8_t>(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    auto take = [&](size_t at, int count) {
        uint32_t v = 0;
        // Nibbles are read in text order, most significant first: "01234567-89AB-…" gives Data1
        // 0x01234567 and Data2 0x89AB.
        for (int k = 0; k < count; ++k) v = v << 4 | nib[at + static_cast<size_t>(k)];
        return v;
    };
    SQLGUID g{};
    g.Data1 = take(0, 8);
    g.Data2 = static_cast<uint16_t>(take(8, 4));
    g.Data3 = static_cast<uint16_t>(take(12, 4));
    // The last 16 hex digits become Data4's eight bytes in order, across the final dash.
    for (size_t k = 0; k < 8; ++k) g.Data4[k] = static_cast<uint8_t>(take(16 + 2 * k, 2));
    if (out != nullptr) *out = g;
    return 0;
}

size_t GuidToChar(char out[GUID_TEXT_LEN], const SQLGUID* guid) {
    // Writes the same 8-4-4-4-12 grouping in uppercase with no terminator, and answers the number
    // of characters written.
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t n = 0;
    auto put = [&](uint32_t v, int digits) {
        for (int k = digits - 1; k >= 0; --k) out[n++] = kHex[(v >> (4 * k)) & 0xF];
    };
    put(guid->Data1, 8);
    out[n++] = '-';
    put(guid->Data2, 4);
    out[n++] = '-';
    put(guid->Data3, 4);
    out[n++] = '-';
    put(guid->Data4[0], 2);
    put(guid->Data4[1], 2);
    out[n++] = '-';
    for (int k = 2; k < 8; ++k) put(guid->Data4[k], 2);
    return n;
}

// ---- Date and time escapes -----------------------------------------------------

size_t EscapeToDateTime(void* out, size_t outSize, const char* text, size_t len, ColBuf* col, int sqlType) {
    const size_t n = EscapeConvert(out, outSize, text, len, col, sqlType);
    // Text that is not a usable escape is copied unchanged, truncated to outSize.
    return n != 0 ? n : CopyUnchanged(out, outSize, text, len);
}

size_t WEscapeToDateTime(void* out, size_t outSize, const SQLWCHAR* text, size_t lenBytes, ColBuf* col,
                         int sqlType) {
    // Only the first 50 characters can matter.
    size_t units = lenBytes / sizeof(SQLWCHAR);
    // 64 units are enough to produce the first 50 UTF-8 bytes EscapeConvert reads, unless the text
    // has multibyte characters; those cannot belong to a valid escape anyway.
    if (units > 64) units = 64;
    const std::string s = WideToUtf8(text, units);
    const size_t n = EscapeConvert(out, outSize, s.data(), s.size(), col, sqlType);
    // The fallback copies the original UTF-16 bytes, not the UTF-8 form.
    return n != 0 ? n : CopyUnchanged(out, outSize, text, lenBytes);
}

// ---- Date and time literals ---------------------------------------------------

namespace {

// Digits at text[*i] (at least min, at most max) read into *v; a digit may
// follow them.
bool ReadDigits(const char* text, size_t len, size_t* i, size_t min, size_t max, uint32_t* v) {
    // Reads as many digits as are there up to max and fails only when fewer than min were found.
    size_t n = 0;
    uint32_t r = 0;
    while (*i < len && n < max && IsDigit(text[*i])) {
        r = r * 10 + static_cast<uint32_t>(text[(*i)++] - '0');
        ++n;
    }
    *v = r;
    return n >= min;
}

// A field of minDigits..maxDigits digits at s[*i] into *v, no digit after it.
bool ReadField(const char* s, size_t n, size_t* i, size_t minDigits, size_t maxDigits, uint32_t* v) {
    size_t j = *i;
    uint32_t r = 0;
    // A digit left after maxDigits fails the field, so "123:00:00" is not read as hour 12.
    if (!ReadDigits(s, n, &j, minDigits, maxDigits, &r) || (j < n && IsDigit(s[j]))) return false;
    *i = j;
    *v = r;
    return true;
}

bool Expect(const char* s, size_t n, size_t* i, char c) {
    if (*i >= n || s[*i] != c) return false;
    ++*i;
    return true;
}

// "hh:mm:ss[.f...]" at s[*i].
bool ReadTime(const char* s, size_t n, size_t* i, DateTimeText* out) {
    // Hours, minutes and seconds take one or two digits each. Their ranges are checked later by
    // FieldsValid.
    uint32_t h, m, sec;
    if (!ReadField(s, n, i, 1, 2, &h) || !Expect(s, n, i, ':') || !ReadField(s, n, i, 1, 2, &m) ||
        !Expect(s, n, i, ':') || !ReadField(s, n, i, 1, 2, &sec))
        return false;
    out->ts.hour = static_cast<SQLUSMALLINT>(h);
    out->ts.minute = static_cast<SQLUSMALLINT>(m);
    out->ts.second = static_cast<SQLUSMALLINT>(sec);
    if (!Expect(s, n, i, '.')) return true;
    uint32_t f = 0;
    size_t digits = 0;
    for (; *i < n && IsDigit(s[*i]); ++*i, ++digits) {
        // Digits past the ninth are consumed. A non-zero one sets fractionCut; zeros there lose
        // nothing.
        if (digits < 9) f = f * 10 + static_cast<uint32_t>(s[*i] - '0');
        else if (s[*i] != '0') out->fractionCut = true;
    }
    // Scales to billionths: ".5" gives 500000000.
    for (size_t k = digits; k < 9; ++k) f *= 10;
    out->ts.fraction = f;
    // A '.' with no digits after it fails.
    return digits > 0;
}

// Gregorian rule: 2000 is a leap year and 1900 is not.
bool LeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool FieldsValid(const DateTimeText& d) {
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const SQL_TIMESTAMP_STRUCT& t = d.ts;
    if (d.form != DTF_TIME) {
        const unsigned y = static_cast<unsigned>(t.year);
        if (y < 1 || t.month < 1 || t.month > 12 || t.day < 1) return false;
        // The day limit comes from the month table, plus one for February in a leap year, so day
        // 29 of month 2 fails in 1900 and passes in 2000.
        if (t.day > kDays[t.month - 1] + (t.month == 2 && LeapYear(y) ? 1 : 0)) return false;
    }
    // A date-only value skips the time checks, and a time-only value skips the date checks above.
    return d.form == DTF_DATE || (t.hour < 24 && t.minute < 60 && t.second < 60);
}

}  // namespace

int CharToDateTime(const char* text, size_t len, DateTimeText* out, StatusCode* code) {
    DateTimeText d{DTF_DATE, SQL_TIMESTAMP_STRUCT{}, false};
    if (text == nullptr) len = 0;
    size_t start = 0, n = len;
    DateTimeForm escaped = DTF_DATE;
    bool isEscape = false;
    // The body is found by DateTimeEscapeBody, and the keyword is then read again from just after
    // the brace.
    if (size_t bodyStart, bodyLen; DateTimeEscapeBody(text, len, &bodyStart, &bodyLen)) {
        // The keyword follows the brace and its blanks: d, t or ts.
        size_t k = static_cast<size_t>(static_cast<const char*>(std::memchr(text, '{', len)) - text) + 1;
        while (IsBlank(text[k])) ++k;
        // 'd' gives a date, "ts" a timestamp, and any other 't' a time.
        const bool ts = (text[k + 1] | 0x20) == 's';
        escaped = (text[k] | 0x20) == 'd' ? DTF_DATE : ts ? DTF_TIMESTAMP : DTF_TIME;
        isEscape = true;
        start = bodyStart;
        n = bodyStart + bodyLen;
    }
    size_t i = start;
    while (i < n && IsBlank(text[i])) ++i;
    while (n > i && IsBlank(text[n - 1])) --n;
    uint32_t y, mo, day;
    const size_t at = i;
    // Four digits followed by '-' commit to a date, and a later error fails the whole text.
    // Otherwise the text is read again from the same point as a time.
    if (ReadField(text, n, &i, 4, 4, &y) && Expect(text, n, &i, '-')) {
        if (!ReadField(text, n, &i, 1, 2, &mo) || !Expect(text, n, &i, '-') || !ReadField(text, n, &i, 1, 2, &day))
            return Fail(code, SC_22005_ASSIGNMENT);
        d.ts.year = static_cast<SQLSMALLINT>(y);
        d.ts.month = static_cast<SQLUSMALLINT>(mo);
        d.ts.day = static_cast<SQLUSMALLINT>(day);
        if (i < n) {
            // One space is required between the date and the time and more are allowed; a 'T'
            // separator is rejected.
            if (!Expect(text, n, &i, ' ')) return Fail(code, SC_22005_ASSIGNMENT);
            while (i < n && text[i] == ' ') ++i;
            if (!ReadTime(text, n, &i, &d)) return Fail(code, SC_22005_ASSIGNMENT);
            d.form = DTF_TIMESTAMP;
        }
    } else {
        i = at;
        if (!ReadTime(text, n, &i, &d)) return Fail(code, SC_22005_ASSIGNMENT);
        d.form = DTF_TIME;
    }
    // An escape's keyword must match what was parsed: "{d '12:00:00'}" fails with 22005.
    if (i != n || (isEscape && escaped != d.form)) return Fail(code, SC_22005_ASSIGNMENT);
    // Well-formed but impossible values, such as month 13 or day 30 of month 2, report 22007
    // rather than 22005.
    if (!FieldsValid(d)) return Fail(code, SC_22007_DATETIME_FORMAT);
    if (out != nullptr) *out = d;
    return 0;
}

// ---- Formatting ----------------------------------------------------------------

double DoublePow(double x, int n) {
    // Repeated multiplication costs |n| steps and rounds at each one; a negative n multiplies by 1
    // / x.
    double r = 1.0;
    if (n >= 0) {
        for (int i = 0; i < n; ++i) r *= x;
    } else {
        const double inv = 1.0 / x;
        for (int i = n; i < 0; ++i) r *= inv;
    }
    return r;
}

bool ZonedDateTimeText(const char* text, size_t len, SQL_TIMESTAMP_STRUCT* out, bool* hasDate) {
    SQL_TIMESTAMP_STRUCT ts{};
    size_t i = 0;
    uint32_t v = 0;
    // A date has its '-' after four digits or more; a time its ':' after two.
    size_t digits = 0;
    while (digits < len && text[digits] >= '0' && text[digits] <= '9') ++digits;
    const bool negative = len > 0 && text[0] == '-';
    // A leading '-' means a negative year; otherwise a run of four or more digits followed by '-'
    // marks a date. Anything else must be a bare time.
    const bool date = negative || (digits >= 4 && digits < len && text[digits] == '-');
    int64_t year = 0;
    if (date) {
        i = negative ? 1 : 0;
        uint32_t month = 0, day = 0;
        // Years take 4 to 9 digits, months and days one or two. The date and time may be split by
        // a space or 'T'.
        if (!ReadDigits(text, len, &i, 4, 9, &v) || !Expect(text, len, &i, '-') ||
            !ReadDigits(text, len, &i, 1, 2, &month) || !Expect(text, len, &i, '-') ||
            !ReadDigits(text, len, &i, 1, 2, &day))
            return false;
        year = negative ? -static_cast<int64_t>(v) : v;
        ts.month = static_cast<SQLUSMALLINT>(month);
        ts.day = static_cast<SQLUSMALLINT>(day);
        if (!Expect(text, len, &i, ' ') && !Expect(text, len, &i, 'T')) return false;
    }
    uint32_t h = 0, mi = 0, se = 0;
    // The hour takes one or two digits; minutes and seconds need exactly two.
    if (!ReadDigits(text, len, &i, 1, 2, &h) || !Expect(text, len, &i, ':') || !ReadDigits(text, len, &i, 2, 2, &mi) ||
        !Expect(text, len, &i, ':') || !ReadDigits(text, len, &i, 2, 2, &se))
        return false;
    ts.hour = static_cast<SQLUSMALLINT>(h);
    ts.minute = static_cast<SQLUSMALLINT>(mi);
    ts.second = static_cast<SQLUSMALLINT>(se);
    if (Expect(text, len, &i, '.')) {
        const size_t start = i;
        uint32_t f = 0;
        if (!ReadDigits(text, len, &i, 1, 9, &f)) return false;
        for (size_t k = i - start; k < 9; ++k) f *= 10;
        ts.fraction = f;
    }
    // The offset: a zone's hours, minutes and seconds, or Z.
    if (!Expect(text, len, &i, 'Z')) {
        if (i >= len || (text[i] != '+' && text[i] != '-')) return false;
        ++i;
        // Some sources print the offset's hours in one digit ("+5:30", "-8:00").
        if (!ReadDigits(text, len, &i, 1, 2, &v)) return false;
        // A space stops the loop, which leaves a trailing " BC" for the check below.
        for (int part = 0; part < 2 && i < len && text[i] != ' '; ++part) {
            Expect(text, len, &i, ':');
            if (!ReadDigits(text, len, &i, 2, 2, &v)) return false;
        }
    }
    if (date && len - i == 3 && std::memcmp(text + i, " BC", 3) == 0) {
        // BC years are counted back from year 1: "1 BC" becomes 0 and "2 BC" becomes -1.
        year = 1 - year;
        i = len;
    }
    if (i != len) return false;
    // A year outside 1..32767, including every BC year and every time-only text, is stored as 0.
    // hasDate still tells the caller whether a date was present.
    ts.year = static_cast<SQLSMALLINT>(date && year >= 1 && year <= INT16_MAX ? year : 0);
    *out = ts;
    *hasDate = date;
    return true;
}

void StripTrailingDot(char* text) {
    if (text == nullptr) return;
    const size_t n = std::strlen(text);
    // "12." becomes "12". Other text is left as it is.
    if (n > 0 && text[n - 1] == '.') text[n - 1] = '\0';
}

const char* CTypeName(SQLSMALLINT cType) {
    for (const CTypeNameRow& r : kCTypeNames) {
        if (r.type == cType) return r.name;
    }
    // Codes missing from the table, including any not in it, answer this placeholder and never
    // null.
    return "(unknown type)";
}

size_t FormatIntegerText(int64_t value, char* buf) {
    // The end is one byte short of the buffer, leaving room for the terminator written after the
    // digits.
    const auto r = std::to_chars(buf, buf + VALUE_TEXT_MAX - 1, value);
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - buf);
}

size_t FormatDoubleText(double value, int digits, char* buf) {
    // digits 0: the shortest text of the double; -1: the shortest text of the float.
    const auto r = digits == 0   ? std::to_chars(buf, buf + VALUE_TEXT_MAX - 1, value)
                   : digits < 0 ? std::to_chars(buf, buf + VALUE_TEXT_MAX - 1, (float)value)
                                : std::to_chars(buf, buf + VALUE_TEXT_MAX - 1, value, std::chars_format::general, digits);
    *r.ptr = '\0';
    StripTrailingDot(buf);
    return std::strlen(buf);
}

namespace {

// The year of a date: at least four digits. Year 0 and before are the years
// before the first, counted back from it (0 is 1 BC, -1 is 2 BC), as the
// data sources print them: the count with the era after the whole value.
char* PutYear(char* p, int year) {
    // The width grows past four only for large years: 5 gives "0005" and 12345 gives "12345".
    unsigned y = static_cast<unsigned>(year < 1 ? 1 - year : year);
    int width = 4;
    for (unsigned v = y / 10000; v != 0; v /= 10) ++width;
    return PutDigits(p, y, width);
}

char* PutDate(char* p, const SQL_DATE_STRUCT& d) {
    p = PutYear(p, d.year);
    *p++ = '-';
    // Month and day are capped at 99 so that two digits always hold them.
    p = PutDigits(p, Cap(d.month, 99), 2);
    *p++ = '-';
    return PutDigits(p, Cap(d.day, 99), 2);
}

size_t PutEra(const SQL_DATE_STRUCT& d, char* buf, char* p) {
    // Year 0 prints as "0001" followed by " BC", in line with PutYear's count back from year 1.
    if (d.year < 1) {
        std::memcpy(p, " BC", 3);
        p += 3;
    }
    *p = '\0';
    return static_cast<size_t>(p - buf);
}

}  // namespace

size_t FormatDateText(const SQL_DATE_STRUCT& d, char* buf) {
    return PutEra(d, buf, PutDate(buf, d));
}

size_t FormatTimeText(const SQL_TIME_STRUCT& t, char* buf) {
    // Each field is capped at 99, so an out-of-range value still prints in exactly two digits.
    char* p = PutDigits(buf, Cap(t.hour, 99), 2);
    *p++ = ':';
    p = PutDigits(p, Cap(t.minute, 99), 2);
    *p++ = ':';
    p = PutDigits(p, Cap(t.second, 99), 2);
    *p = '\0';
    return static_cast<size_t>(p - buf);
}

size_t FormatTimeFractionText(const SQL_TIMESTAMP_STRUCT& ts, int decimalDigits, char* buf) {
    // The hour is not capped: it takes up to five digits, enough for any SQLUSMALLINT.
    const int hourDigits = ts.hour >= 10000 ? 5 : ts.hour >= 1000 ? 4 : ts.hour >= 100 ? 3 : 2;
    char* p = PutDigits(buf, ts.hour, hourDigits);
    *p++ = ':';
    p = PutDigits(p, Cap(ts.minute, 99), 2);
    *p++ = ':';
    p = PutDigits(p, Cap(ts.second, 99), 2);
    size_t n = static_cast<size_t>(p - buf);
    if (decimalDigits > 0 || (decimalDigits < 0 && ts.fraction != 0)) {
        // decimalDigits is a minimum, not a maximum: only trailing zeros beyond it are trimmed. A
        // fraction of 500000000 with 3 prints ".500", with -1 prints ".5"; 123456789 with 3 keeps
        // all nine digits.
        const size_t keep = decimalDigits > 9 ? 9u : decimalDigits < 0 ? 1u : static_cast<size_t>(decimalDigits);
        buf[n++] = '.';
        char* f = buf + n;
        PutDigits(f, Cap(ts.fraction, 999999999), 9);
        size_t len = 9;
        while (len > keep && f[len - 1] == '0') --len;
        n += len;
    }
    buf[n] = '\0';
    return n;
}

size_t FormatTimestampText(const SQL_TIMESTAMP_STRUCT& ts, int decimalDigits, char* buf) {
    const SQL_DATE_STRUCT date{ts.year, ts.month, ts.day};
    size_t n = static_cast<size_t>(PutDate(buf, date) - buf);
    buf[n++] = ' ';
    n += FormatTimeFractionText(ts, decimalDigits, buf + n);
    // " BC" goes after the whole timestamp, time included, as PutYear describes.
    return PutEra(date, buf, buf + n);
}

int DateBeyondText(const char* text, size_t n) {
    const std::string_view t(text, n);
    // Exact, case-sensitive comparison over n bytes: 1 for "infinity", 0 for "-infinity", -1 for
    // any other text.
    return t == "infinity" ? 1 : t == "-infinity" ? 0 : -1;
}

bool DateBeyondCell(const SQL_TIMESTAMP_STRUCT& ts, bool* later) {
    // A cell marked this way has year DATE_BEYOND_YEAR and month 0, which no valid date has. A
    // non-zero day sets later to true, and a zero day sets it to false.
    if (ts.year != DATE_BEYOND_YEAR || ts.month != 0) return false;
    if (later != nullptr) *later = ts.day != 0;
    return true;
}
