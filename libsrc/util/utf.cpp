/*
 * Converts text between UTF-8, 16-bit UTF-16 (as char16_t or uint16_t) and the code-page form
 * behind ansi_Codec(), and checks UTF-8 and UTF-16 for invalid input. Decoding goes through the
 * lead-byte table and DecodeOne, which both DecodeUtf8 and the UTF-8 codec drive. Encoding reads
 * characters with NextWide and writes them with Utf8Len and PutUtf8. Each converter treats a NULL
 * buffer as a request to count, so the allocating forms run a counting pass and then a writing
 * pass over the same input, and what they allocate matches what is written. Bounded copies keep
 * one slot back for the terminator and stop before the first character that does not fit whole.
 */
#include "util/utf.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Passed as a length when text runs to its NUL, or as a capacity when output has no bound; every
// "does it fit" test then passes and only the NUL ends the loop.
constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

// ---- UTF-8 decoding ----------------------------------------------------------
// One rule per lead byte: how many continuation bytes follow and the range the
// first of them must lie in. The narrowed first ranges are what exclude
// overlong forms (E0, F0), encoded surrogates (ED) and code points above
// U+10FFFF (F4); leads C0, C1 and F5..FF are never valid.
struct LeadRule {
    uint8_t more;   // continuation bytes after the lead; 0xFF = invalid lead
    uint8_t lo;     // range of the first continuation byte
    uint8_t hi;
    uint8_t bits;   // mask of the lead's payload
};

constexpr std::array<LeadRule, 256> MakeLeadRules()
{
    std::array<LeadRule, 256> t{};
    for (int b = 0; b < 256; ++b) {
        LeadRule r{0xFF, 0, 0, 0};
        if (b < 0x80) r = {0, 0, 0, 0x7F};
        else if (b >= 0xC2 && b <= 0xDF) r = {1, 0x80, 0xBF, 0x1F};
        else if (b == 0xE0) r = {2, 0xA0, 0xBF, 0x0F};
        else if (b == 0xED) r = {2, 0x80, 0x9F, 0x0F};
        else if (b >= 0xE1 && b <= 0xEF) r = {2, 0x80, 0xBF, 0x0F};
        else if (b == 0xF0) r = {3, 0x90, 0xBF, 0x07};
        else if (b >= 0xF1 && b <= 0xF3) r = {3, 0x80, 0xBF, 0x07};
        else if (b == 0xF4) r = {3, 0x80, 0x8F, 0x07};
        t[static_cast<size_t>(b)] = r;
    }
    return t;
}
constexpr std::array<LeadRule, 256> kLeadRules = MakeLeadRules();

// Ok: a character was decoded. Invalid: a bad lead or continuation byte. Incomplete: the counted
// input ended inside a sequence. End: no bytes are left, or the lead byte is NUL.
enum class Dec { Ok, Invalid, Incomplete, End };

// Decodes one character of p (avail bytes; kUnbounded for NUL-terminated
// text). *len gets the bytes the character, or the maximal invalid subpart,
// takes. A NUL inside a sequence is not a continuation byte, so nothing past
// a terminator is ever read.
Dec DecodeOne(const unsigned char* p, size_t avail, char32_t* cp, size_t* len)
{
    // A NUL lead answers End even in counted text, so callers that treat an embedded NUL as a
    // character must test for it before calling here.
    if (avail == 0 || p[0] == 0) return Dec::End;
    const LeadRule& r = kLeadRules[p[0]];
    *len = 1;
    if (r.more == 0xFF) return Dec::Invalid;
    // Worked example for E2 82 AC: the payload is 0x02, then (0x02 << 6) | 0x02 = 0x82, then (0x82
    // << 6) | 0x2C = 0x20AC. Each continuation byte adds six bits.
    char32_t v = p[0] & r.bits;
    for (size_t i = 1; i <= r.more; ++i) {
        if (i >= avail) {
            *len = i;
            return Dec::Incomplete;
        }
        const unsigned char b = p[i];
        // Only the first continuation byte uses the lead's narrowed range; every later one accepts
        // 80..BF.
        const unsigned char lo = i == 1 ? r.lo : 0x80;
        const unsigned char hi = i == 1 ? r.hi : 0xBF;
        if (b < lo || b > hi) {
            *len = i;
            return Dec::Invalid;
        }
        v = (v << 6) | (b & 0x3F);
    }
    *len = size_t{r.more} + 1;
    *cp = v;
    return Dec::Ok;
}

// ---- UTF-8 encoding ------------------------------------------------------------
size_t Utf8Len(char32_t cp)
{
    // A surrogate value D800..DFFF measures 3 here, which is how a kept lone surrogate is sized.
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// cp is a scalar value (never a surrogate); out has room for Utf8Len(cp).
void PutUtf8(char32_t cp, char* out)
{
    auto o = reinterpret_cast<unsigned char*>(out);
    if (cp < 0x80) {
        o[0] = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // A kept lone surrogate goes through this branch: D800 becomes ED A0 80, the form that
        // utf8_FindInvalid flags as a surrogate.
        o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
        // Example: U+1F600 gives F0, then 0x1F | 0x80 = 9F, then 0x7D8 & 0x3F = 0x18, so 98, then
        // 80.
        o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
}

// ---- UTF-16 ------------------------------------------------------------------
bool IsHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reads the character at w[i] (i < n): a valid pair takes two units, a lone
// surrogate reads as U+FFFD, or as itself when keepLone is set. Answers the
// units taken.
template <class U>
size_t NextWide(const U* w, size_t n, size_t i, char32_t* cp, bool keepLone = false)
{
    // A low unit, or a high unit that is last or not followed by a low unit, is lone. Pair
    // example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    const char32_t u = w[i];
    if (IsHigh(u) && i + 1 < n && IsLow(w[i + 1])) {
        *cp = 0x10000 + ((u - 0xD800) << 10) + (static_cast<char32_t>(w[i + 1]) - 0xDC00);
        return 2;
    }
    *cp = (IsHigh(u) || IsLow(u)) && !keepLone ? UTF_REPLACEMENT : u;
    return 1;
}

// Counts units before the first zero unit; a NULL pointer gives 0.
template <class U>
size_t WideLen(const U* w)
{
    size_t n = 0;
    if (w)
        while (w[n]) ++n;
    return n;
}

template <class U>
size_t ResolveWideLen(const U* w, ptrdiff_t n)
{
    if (!w) return 0;
    // UTF_NTS scans for the terminator; any other negative length is empty.
    if (n == UTF_NTS) return WideLen(w);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

// Byte length of UTF-8 input: kUnbounded stands for "up to the NUL".
size_t ResolveByteLen(ptrdiff_t n)
{
    // Any other negative length becomes 0 bytes, which DecodeUtf8 reads as End at once.
    if (n == UTF_NTS) return kUnbounded;
    return n < 0 ? 0 : static_cast<size_t>(n);
}

// Encodes n units while whole characters fit in bufBytes (buf NULL: counts).
// keepLone writes a lone surrogate in its own three-byte form.
template <class U>
size_t EncodeWide(const U* w, size_t n, char* buf, size_t bufBytes, size_t* consumed, bool keepLone = false)
{
    // Each character is measured before it is written, so one that would pass bufBytes ends the
    // loop with nothing partial in buf. Because out never exceeds bufBytes, bufBytes - out cannot
    // wrap. *consumed counts units, a pair as two.
    size_t i = 0, out = 0;
    while (i < n) {
        char32_t cp;
        const size_t take = NextWide(w, n, i, &cp, keepLone);
        const size_t len = Utf8Len(cp);
        if (len > bufBytes - out) break;
        if (buf) PutUtf8(cp, buf + out);
        out += len;
        i += take;
    }
    if (consumed) *consumed = i;
    return out;
}

// Decodes UTF-8 (n bytes, NULs among them, or kUnbounded up to the NUL) while whole characters
// fit in maxUnits (buf NULL: counts). A sequence cut by the end of the n bytes
// stops the conversion when keepIncomplete is set (the caller has more input),
// else it becomes U+FFFD. *chars gets the characters produced.
template <class U>
size_t DecodeUtf8(const char* s, size_t n, U* buf, size_t maxUnits, size_t* consumed,
                  bool keepIncomplete, size_t* chars = nullptr)
{
    auto p = reinterpret_cast<const unsigned char*>(s);
    size_t pos = 0, out = 0, count = 0;
    for (;;) {
        char32_t cp = 0;
        size_t len = 1;
        // A NUL inside counted text is a character like any other.
        const bool nul = n != kUnbounded && pos < n && p[pos] == 0;
        // When pos reaches a finite n, DecodeOne sees avail 0 and answers End; with kUnbounded, a
        // NUL lead ends the text.
        const Dec d = nul ? Dec::Ok : DecodeOne(p + pos, n - pos, &cp, &len);
        if (d == Dec::End) break;
        // The cut sequence stays unconsumed, so pos points at its lead. Without keepIncomplete it
        // becomes one U+FFFD below.
        if (d == Dec::Incomplete && keepIncomplete) break;
        if (d != Dec::Ok) cp = UTF_REPLACEMENT;
        const size_t units = cp > 0xFFFF ? 2 : 1;
        // A pair that would need the last single free unit stops the loop, so no pair is ever
        // split. Example: U+1F600 is written as D83D DE00.
        if (units > maxUnits - out) break;
        if (buf) {
            if (units == 2) {
                buf[out] = static_cast<U>(0xD800 + ((cp - 0x10000) >> 10));
                buf[out + 1] = static_cast<U>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                buf[out] = static_cast<U>(cp);
            }
        }
        out += units;
        pos += len;
        ++count;
    }
    if (consumed) *consumed = pos;
    if (chars) *chars = count;
    return out;
}

// Counts with an unbounded capacity, allocates that many bytes plus one, then encodes again with
// exactly that capacity. Both passes use the same keepLone, so the byte counts agree.
template <class U>
char* DupFromWideN(const U* w, ptrdiff_t n, bool keepLone = false)
{
    if (!w) return nullptr;
    const size_t len = ResolveWideLen(w, n);
    const size_t bytes = EncodeWide(w, len, static_cast<char*>(nullptr), kUnbounded, nullptr, keepLone);
    auto out = static_cast<char*>(std::malloc(bytes + 1));
    if (!out) return nullptr;
    EncodeWide(w, len, out, bytes, nullptr, keepLone);
    out[bytes] = '\0';
    return out;
}

template <class U>
int CopyFromWide(const U* w, char* buf, size_t bufBytes, size_t* outLen)
{
    // Clearing *outLen first means callers see 0 on every early failure.
    if (outLen) *outLen = 0;
    if (!w || !buf || bufBytes == 0) return STR_TRUNCATED;
    const size_t len = WideLen(w);
    size_t used = 0;
    const size_t written = EncodeWide(w, len, buf, bufBytes - 1, &used);
    buf[written] = '\0';
    if (outLen) *outLen = written;
    // used == len only when every unit was encoded; otherwise the result is STR_TRUNCATED. Empty
    // text with bufBytes 1 gives "" and 0.
    return used == len ? 0 : STR_TRUNCATED;
}

template <class U>
U* AllocWide(size_t units)
{
    // Refuses counts for which (units + 1) * sizeof(U) would overflow size_t.
    if (units >= kUnbounded / sizeof(U)) return nullptr;
    return static_cast<U*>(std::malloc((units + 1) * sizeof(U)));
}

template <class U>
U* DupToWideN(const char* s, ptrdiff_t n)
{
    if (!s) return nullptr;
    const size_t bytes = ResolveByteLen(n);
    // Both passes run with keepIncomplete false, so a sequence cut by the end of the n bytes
    // becomes U+FFFD each time and the unit count matches the allocation.
    const size_t units = DecodeUtf8(s, bytes, static_cast<U*>(nullptr), kUnbounded, nullptr, false);
    U* out = AllocWide<U>(units);
    if (!out) return nullptr;
    DecodeUtf8(s, bytes, out, units, nullptr, false);
    out[units] = 0;
    return out;
}

template <class U>
int CopyToWide(const char* s, U* buf, size_t bufUnits, size_t* outUnits)
{
    if (outUnits) *outUnits = 0;
    if (!s || !buf || bufUnits == 0) return STR_TRUNCATED;
    size_t used = 0;
    // bufUnits - 1 keeps room for the zero unit. used is the byte offset where decoding stopped.
    const size_t written = DecodeUtf8(s, kUnbounded, buf, bufUnits - 1, &used, false);
    buf[written] = 0;
    if (outUnits) *outUnits = written;
    // used points at the NUL only when the whole text was converted.
    return s[used] == '\0' ? 0 : STR_TRUNCATED;
}

template <class U>
int CopyToWideLen(const char* s, U* buf, size_t bufUnits, size_t* outTotal)
{
    if (!s) return STR_TRUNCATED;
    // The full length is computed before the buffer is looked at, so a NULL buf works as a size
    // query that answers 0.
    const size_t total = utf8_WideUnitCount(s, UTF_NTS);
    if (outTotal) *outTotal = total;
    if (!buf) return 0;
    if (bufUnits == 0) return STR_TRUNCATED;
    const size_t written = DecodeUtf8(s, kUnbounded, buf, bufUnits - 1, nullptr, false);
    buf[written] = 0;
    return written == total ? 0 : STR_TRUNCATED;
}

template <class U>
U* ToWideBuf(U* buf, const char* s, size_t bufUnits)
{
    // With bufUnits 0 there is no room even for a terminator, so buf is left untouched. A NULL s
    // yields an empty string.
    if (!buf || bufUnits == 0) return buf;
    const size_t written = s ? DecodeUtf8(s, kUnbounded, buf, bufUnits - 1, nullptr, false) : 0;
    buf[written] = 0;
    return buf;
}

template <class U>
U* ToWideAll(U* buf, const char* s)
{
    if (!buf) return buf;
    // No capacity is checked; the caller must size buf from utf8_WideUnitCount.
    const size_t written = s ? DecodeUtf8(s, kUnbounded, buf, kUnbounded, nullptr, false) : 0;
    buf[written] = 0;
    return buf;
}

// ---- ANSI code page: UTF-8 on Linux ---------------------------------------------
size_t Utf8CodecDecode(const unsigned char* s, size_t avail, char32_t* cp)
{
    size_t len = 1;
    // From AnsiToWide, avail is never 0, so End means a NUL lead: an embedded NUL of counted text
    // becomes code point 0 and takes one byte. Invalid or cut sequences answer U+FFFD with the
    // length of their invalid subpart.
    switch (DecodeOne(s, avail, cp, &len)) {
    case Dec::Ok: return len;
    case Dec::End: *cp = 0; return 1;   // an embedded NUL inside a counted text
    default: *cp = UTF_REPLACEMENT; return len;
    }
}

size_t Utf8CodecEncode(char32_t cp, char* out)
{
    // Values above U+10FFFF and surrogates become U+FFFD, so PutUtf8 always receives a scalar and
    // the codec writes valid UTF-8 for any cp.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = UTF_REPLACEMENT;
    PutUtf8(cp, out);
    return Utf8Len(cp);
}

// The one codec that ansi_Codec() hands out; AnsiToWide and WideToAnsi reach it only through that
// call.
constexpr AnsiCodec kUtf8Codec{"UTF-8", Utf8CodecDecode, Utf8CodecEncode};

// Converts ANSI text (n bytes, or kUnbounded up to the NUL) to UTF-16 while
// whole characters fit in maxUnits (buf NULL: counts). Answers units.
size_t AnsiToWide(const char* a, size_t n, char16_t* buf, size_t maxUnits, size_t* consumed)
{
    const AnsiCodec* c = ansi_Codec();
    auto p = reinterpret_cast<const unsigned char*>(a);
    size_t pos = 0, out = 0;
    // Counted input runs through all n bytes, NULs included; only unbounded input stops at the
    // NUL.
    while (pos < n && !(n == kUnbounded && p[pos] == 0)) {
        char32_t cp = 0;
        const size_t len = c->decode(p + pos, n - pos, &cp);
        // Above U+FFFF the codec's result is split into a surrogate pair, just as in DecodeUtf8,
        // and it must fit whole.
        const size_t units = cp > 0xFFFF ? 2 : 1;
        if (units > maxUnits - out) break;
        if (buf) {
            if (units == 2) {
                buf[out] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                buf[out + 1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                buf[out] = static_cast<char16_t>(cp);
            }
        }
        out += units;
        pos += len;
    }
    if (consumed) *consumed = pos;
    return out;
}

// Converts n UTF-16 units to ANSI while whole characters fit in bufBytes
// (buf NULL: counts). Answers bytes.
size_t WideToAnsi(const char16_t* w, size_t n, char* buf, size_t bufBytes, size_t* consumed)
{
    const AnsiCodec* c = ansi_Codec();
    size_t i = 0, out = 0;
    while (i < n) {
        char32_t cp;
        const size_t take = NextWide(w, n, i, &cp);
        // Encoding into tmp first lets the fit test use the character's real length and leaves buf
        // untouched when it does not fit. tmp holds the four bytes the codec may write.
        char tmp[4];
        const size_t len = c->encode(cp, tmp);
        if (len > bufBytes - out) break;
        if (buf) std::memcpy(buf + out, tmp, len);
        out += len;
        i += take;
    }
    if (consumed) *consumed = i;
    return out;
}

// reportFull decides what *outLen holds after a cut: the full length (w_copyn_len) or the units
// written (w_copyn). With reportFull, a NULL buf is a size query answering 0.
template <class U>
int WCopyN(const U* w, U* buf, size_t bufUnits, size_t* outLen, bool reportFull)
{
    if (!w) return STR_TRUNCATED;
    const size_t len = WideLen(w);
    if (outLen) *outLen = reportFull ? len : 0;
    if (!buf) return reportFull ? 0 : STR_TRUNCATED;
    if (bufUnits == 0) return STR_TRUNCATED;
    // len < bufUnits means the text and its zero unit fit, so memcpy copies the terminator as
    // well.
    if (len < bufUnits) {
        std::memcpy(buf, w, (len + 1) * sizeof(U));
        if (outLen) *outLen = len;
        return 0;
    }
    size_t k = bufUnits - 1;
    // Example: bufUnits 3 and the text "a", D83D, DE00. The length 3 does not fit, so k = 2; w[1]
    // is high and w[2] low, so k becomes 1 and buf gets "a" and a NUL.
    if (k > 0 && IsHigh(w[k - 1]) && IsLow(w[k])) --k;   // keep the pair whole
    std::memcpy(buf, w, k * sizeof(U));
    buf[k] = 0;
    if (outLen && !reportFull) *outLen = k;
    return STR_TRUNCATED;
}

}  // namespace

// ---- UTF-16 -> UTF-8 -----------------------------------------------------------

size_t utf8_WideLen(const char16_t* w, ptrdiff_t n)
{
    // A counting pass with no output buffer; a NULL text gives 0.
    return w ? EncodeWide(w, ResolveWideLen(w, n), static_cast<char*>(nullptr), kUnbounded, nullptr) : 0;
}
size_t utf8_WideLen(const uint16_t* w, ptrdiff_t n)
{
    return w ? EncodeWide(w, ResolveWideLen(w, n), static_cast<char*>(nullptr), kUnbounded, nullptr) : 0;
}
// Same as the uint16_t utf8_WideLen, under its SQLWCHAR name.
size_t utf8_SqlwLen(const uint16_t* w, ptrdiff_t n) { return utf8_WideLen(w, n); }

size_t utf8_FromWide(const char16_t* w, char* buf, size_t bufBytes)
{
    // Encodes up to the zero unit with no terminator written; if either pointer is NULL the answer
    // is 0.
    return w && buf ? EncodeWide(w, WideLen(w), buf, bufBytes, nullptr) : 0;
}
size_t utf8_FromWide(const uint16_t* w, char* buf, size_t bufBytes)
{
    return w && buf ? EncodeWide(w, WideLen(w), buf, bufBytes, nullptr) : 0;
}
size_t utf8_FromSqlw(const uint16_t* w, char* buf, size_t bufBytes) { return utf8_FromWide(w, buf, bufBytes); }

size_t utf8_FromWideN(const char16_t* w, size_t n, char* buf, size_t bufBytes, size_t* consumed)
{
    // Even on NULL input, *consumed is set to 0, so it is never left unwritten.
    if (!w || !buf) {
        if (consumed) *consumed = 0;
        return 0;
    }
    return EncodeWide(w, n, buf, bufBytes, consumed);
}
size_t utf8_FromWideN(const uint16_t* w, size_t n, char* buf, size_t bufBytes, size_t* consumed)
{
    if (!w || !buf) {
        if (consumed) *consumed = 0;
        return 0;
    }
    return EncodeWide(w, n, buf, bufBytes, consumed);
}

char* utf8_DupFromWide(const char16_t* w) { return DupFromWideN(w, UTF_NTS); }
char* utf8_DupFromWide(const uint16_t* w) { return DupFromWideN(w, UTF_NTS); }
char* utf8_DupFromSqlw(const uint16_t* w) { return DupFromWideN(w, UTF_NTS); }
char* utf8_DupFromWideN(const char16_t* w, ptrdiff_t n) { return DupFromWideN(w, n); }
char* utf8_DupFromWideN(const uint16_t* w, ptrdiff_t n) { return DupFromWideN(w, n); }
// Only the uint16_t spelling offers keepLone, which writes lone surrogates as ED A0..ED BF for
// utf8_FindInvalid to catch later.
char* utf8_DupFromWideKeepLone(const uint16_t* w, ptrdiff_t n) { return DupFromWideN(w, n, true); }

int utf8_CopyFromWide(const char16_t* w, char* buf, size_t bufBytes, size_t* outLen)
{
    return CopyFromWide(w, buf, bufBytes, outLen);
}
int utf8_CopyFromWide(const uint16_t* w, char* buf, size_t bufBytes, size_t* outLen)
{
    return CopyFromWide(w, buf, bufBytes, outLen);
}
int utf8_CopyFromSqlw(const uint16_t* w, char* buf, size_t bufBytes, size_t* outLen)
{
    return CopyFromWide(w, buf, bufBytes, outLen);
}

// ---- UTF-8 -> UTF-16 -----------------------------------------------------------

size_t utf8_CharCount(const char* s, ptrdiff_t n)
{
    if (!s) return 0;
    size_t chars = 0;
    // Only the character count from the counting pass is kept. Each invalid subpart counts as one
    // character, as its U+FFFD would.
    DecodeUtf8(s, ResolveByteLen(n), static_cast<char16_t*>(nullptr), kUnbounded, nullptr, false, &chars);
    return chars;
}

size_t utf8_WideUnitCount(const char* s, ptrdiff_t n)
{
    if (!s) return 0;
    // The counting pass's return value is the UTF-16 unit total.
    return DecodeUtf8(s, ResolveByteLen(n), static_cast<char16_t*>(nullptr), kUnbounded, nullptr, false);
}

// ---- Validation -----------------------------------------------------------------

bool utf8_FindInvalid(const char* s, ptrdiff_t n, Utf8Fault* fault)
{
    if (!s) return false;
    auto p = reinterpret_cast<const unsigned char*>(s);
    const size_t end = ResolveByteLen(n);
    size_t pos = 0, units = 0;
    while (pos < end) {
        // ASCII bytes other than NUL are valid by themselves, so no sequence needs decoding.
        if (p[pos] > 0 && p[pos] < 0x80) {
            ++pos;   // ASCII, most text: no sequence to decode
            ++units;
            continue;
        }
        if (p[pos] == 0) {
            // In NUL-terminated text the NUL ends the check; in counted text it is a character.
            if (end == kUnbounded) break;
            ++pos;   // a NUL inside counted text is a character like any other
            ++units;
            continue;
        }
        char32_t cp = 0;
        size_t len = 1;
        // A sequence cut by the counted end answers Incomplete and counts as invalid here too.
        if (DecodeOne(p + pos, end - pos, &cp, &len) != Dec::Ok) {
            if (fault) {
                fault->byte = pos;
                fault->unit = units;
                // ED followed by A0..BF and a continuation byte is an encoded surrogate, as
                // utf8_DupFromWideKeepLone writes it; DecodeOne rejects it because ED's first
                // continuation byte must be 80..9F. Example: "ab" then ED A0 80 gives byte 2, unit
                // 2, surrogate true.
                fault->surrogate = p[pos] == 0xED && end - pos >= 3 && p[pos + 1] >= 0xA0 && p[pos + 1] <= 0xBF &&
                                   p[pos + 2] >= 0x80 && p[pos + 2] <= 0xBF;
            }
            return true;
        }
        pos += len;
        // units tracks the UTF-16 length, so fault->unit counts a 4-byte sequence as two.
        units += cp > 0xFFFF ? 2 : 1;
    }
    return false;
}

template <class U>
bool FindLone(const U* w, size_t n, size_t* at)
{
    // A NULL w gives false. A valid pair is skipped whole, so a low unit is tested only when no
    // high unit stands before it.
    for (size_t i = 0; w && i < n; ++i) {
        if (IsHigh(w[i]) && i + 1 < n && IsLow(w[i + 1])) {
            ++i;
        } else if (IsHigh(w[i]) || IsLow(w[i])) {
            if (at) *at = i;
            return true;
        }
    }
    return false;
}

bool utf16_FindLone(const char16_t* w, size_t n, size_t* at) { return FindLone(w, n, at); }
bool utf16_FindLone(const uint16_t* w, size_t n, size_t* at) { return FindLone(w, n, at); }

size_t utf8_FaultText(const Utf8Fault& f, const char* what, char* buf, size_t size)
{
    // Adding 1 turns the zero-based offsets into positions counted from 1; the earlier example
    // reads "Unpaired surrogate at character 3 of <what>".
    const int n = f.surrogate ? snprintf(buf, size, "Unpaired surrogate at character %zu of %s", f.unit + 1, what)
                              : snprintf(buf, size, "Invalid UTF-8 sequence at byte %zu of %s", f.byte + 1, what);
    // snprintf answers the length the full message needs, which can exceed size - 1 when buf is
    // too small. A negative error answer becomes 0.
    return n < 0 ? 0 : (size_t)n;
}

size_t utf8_ToWide(const char* s, char16_t* buf, size_t maxUnits)
{
    // Unbounded input never answers Incomplete: a cut sequence meets the NUL, reads as invalid and
    // becomes U+FFFD.
    return s && buf ? DecodeUtf8(s, kUnbounded, buf, maxUnits, nullptr, false) : 0;
}
size_t utf8_ToWide(const char* s, uint16_t* buf, size_t maxUnits)
{
    return s && buf ? DecodeUtf8(s, kUnbounded, buf, maxUnits, nullptr, false) : 0;
}
size_t utf8_ToSqlw(const char* s, uint16_t* buf, size_t maxUnits) { return utf8_ToWide(s, buf, maxUnits); }

size_t utf8_ToWideN(const char* s, size_t n, char16_t* buf, size_t maxUnits, size_t* consumed)
{
    if (!s || !buf) {
        if (consumed) *consumed = 0;
        return 0;
    }
    // keepIncomplete makes a sequence cut by the end of the n bytes stop the decode. *consumed
    // excludes those bytes, so they can be passed again together with more input.
    return DecodeUtf8(s, n, buf, maxUnits, consumed, true);
}
size_t utf8_ToWideN(const char* s, size_t n, uint16_t* buf, size_t maxUnits, size_t* consumed)
{
    if (!s || !buf) {
        if (consumed) *consumed = 0;
        return 0;
    }
    return DecodeUtf8(s, n, buf, maxUnits, consumed, true);
}

char16_t* utf8_DupToWide(const char* s) { return DupToWideN<char16_t>(s, UTF_NTS); }
uint16_t* utf8_DupToSqlw(const char* s) { return DupToWideN<uint16_t>(s, UTF_NTS); }
char16_t* utf8_DupToWideN(const char* s, ptrdiff_t n) { return DupToWideN<char16_t>(s, n); }

int utf8_CopyToWide(const char* s, char16_t* buf, size_t bufUnits, size_t* outUnits)
{
    return CopyToWide(s, buf, bufUnits, outUnits);
}
int utf8_CopyToWide(const char* s, uint16_t* buf, size_t bufUnits, size_t* outUnits)
{
    return CopyToWide(s, buf, bufUnits, outUnits);
}

int utf8_CopyToWideLen(const char* s, char16_t* buf, size_t bufUnits, size_t* outTotal)
{
    return CopyToWideLen(s, buf, bufUnits, outTotal);
}
int utf8_CopyToWideLen(const char* s, uint16_t* buf, size_t bufUnits, size_t* outTotal)
{
    return CopyToWideLen(s, buf, bufUnits, outTotal);
}

char16_t* utf8_ToWideBuf(char16_t* buf, const char* s, size_t bufUnits) { return ToWideBuf(buf, s, bufUnits); }
uint16_t* utf8_ToWideBuf(uint16_t* buf, const char* s, size_t bufUnits) { return ToWideBuf(buf, s, bufUnits); }
char16_t* utf8_ToWideAll(char16_t* buf, const char* s) { return ToWideAll(buf, s); }
uint16_t* utf8_ToWideAll(uint16_t* buf, const char* s) { return ToWideAll(buf, s); }

size_t sqlw_Len(const uint16_t* w) { return WideLen(w); }
size_t sqlw_Len(const char16_t* w) { return WideLen(w); }

// ---- ANSI code page ----------------------------------------------------------------

const AnsiCodec* ansi_Codec() { return &kUtf8Codec; }

char16_t* a2w_dup(const char* a, ptrdiff_t n)
{
    if (!a) return nullptr;
    // UTF_NTS takes the length from strlen; any other negative length is empty.
    const size_t bytes = n == UTF_NTS ? std::strlen(a) : n < 0 ? 0 : static_cast<size_t>(n);
    // A byte never yields more than one unit (a 4-byte sequence yields two),
    // so n + 1 units always hold the conversion and its NUL.
    if (bytes >= kUnbounded / sizeof(char16_t)) return nullptr;
    // calloc zeroes the buffer, so the unit after the last one written is already the terminator.
    // The capacity passed below is bytes units.
    auto out = static_cast<char16_t*>(std::calloc(bytes + 1, sizeof(char16_t)));
    if (!out) return nullptr;
    // A counted length is passed, so NULs inside the n bytes convert to zero units instead of
    // ending the text.
    AnsiToWide(a, bytes, out, bytes, nullptr);
    return out;
}

char16_t* a2w_copy(char16_t* buf, const char* a)
{
    if (!buf) return buf;
    // Unbounded in both input and capacity: the caller must size buf.
    const size_t written = a ? AnsiToWide(a, kUnbounded, buf, kUnbounded, nullptr) : 0;
    buf[written] = 0;
    return buf;
}

int a2w_bytes(const char* a, char16_t* buf, size_t bufBytes, size_t* outBytes)
{
    if (!a) return STR_TRUNCATED;
    // total is in units; *outBytes doubles it because each unit takes two bytes.
    const size_t total = AnsiToWide(a, kUnbounded, nullptr, kUnbounded, nullptr);
    if (outBytes) *outBytes = 2 * total;
    if (!buf) return 0;
    // An odd bufBytes loses its last byte. Example: bufBytes 7 gives 3 units, which hold at most 2
    // units of text and the NUL.
    const size_t units = bufBytes / 2;
    if (units == 0) return STR_TRUNCATED;
    const size_t written = AnsiToWide(a, kUnbounded, buf, units - 1, nullptr);
    buf[written] = 0;
    return written == total ? 0 : STR_TRUNCATED;
}

char16_t* a2w_copyn(char16_t* buf, const char* a, size_t bufUnits)
{
    if (!buf || bufUnits == 0) return buf;
    const size_t written = a ? AnsiToWide(a, kUnbounded, buf, bufUnits - 1, nullptr) : 0;
    buf[written] = 0;
    return buf;
}

char* w2a_dup(const char16_t* w, ptrdiff_t n)
{
    if (!w) return nullptr;
    const size_t len = ResolveWideLen(w, n);
    // Counts through the codec, then writes with exactly that capacity, so the allocation matches
    // the bytes written.
    const size_t bytes = WideToAnsi(w, len, nullptr, kUnbounded, nullptr);
    auto out = static_cast<char*>(std::malloc(bytes + 1));
    if (!out) return nullptr;
    WideToAnsi(w, len, out, bytes, nullptr);
    out[bytes] = '\0';
    return out;
}

char* w2a_dup_nts(const char16_t* w) { return w2a_dup(w, UTF_NTS); }

char* w2a_copyn(char* buf, const char16_t* w, size_t bufBytes)
{
    if (!buf || bufBytes == 0) return buf;
    // bufBytes - 1 keeps room for the NUL; a NULL w yields an empty string.
    const size_t written = w ? WideToAnsi(w, WideLen(w), buf, bufBytes - 1, nullptr) : 0;
    buf[written] = '\0';
    return buf;
}

int w_copyn(const char16_t* w, char16_t* buf, size_t bufUnits, size_t* outLen)
{
    // A NULL buffer answers -1 before *outLen is touched.
    if (!buf) return STR_TRUNCATED;
    return WCopyN(w, buf, bufUnits, outLen, false);
}

int w_copyn_len(const char16_t* w, char16_t* buf, size_t bufUnits, size_t* outLen)
{
    return WCopyN(w, buf, bufUnits, outLen, true);
}

char* utf8_FromAnsi(char* buf, const char* a, size_t bufBytes)
{
    if (!buf || !a || bufBytes == 0) return buf;
    // Through a UTF-16 copy first: the caller may convert a buffer in place.
    char16_t* w = a2w_dup(a, UTF_NTS);
    // If the UTF-16 copy cannot be allocated, buf is left as it was.
    if (!w) return buf;
    const size_t written = EncodeWide(w, WideLen(w), buf, bufBytes - 1, nullptr);
    buf[written] = '\0';
    std::free(w);
    return buf;
}
