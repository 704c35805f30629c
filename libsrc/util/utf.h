// UTF-8 <-> UTF-16 conversion and the "ANSI code page" layer.
//
// Inside the wide libraries every string is UTF-8; the wide entry points
// convert UTF-16 arguments on the way in and UTF-8 results on the way out.
// Wide text is 16-bit UTF-16 with surrogate pairs; wchar_t (32-bit on Linux)
// is never used. Every function exists for char16_t and, as an overload of the
// same name, for uint16_t (unixODBC's SQLWCHAR is unsigned short); the *Sqlw
// names are the SQLWCHAR spellings the entry points use.
//
// Conventions:
//  - A length argument of UTF_NTS (-3, the value of SQL_NTS) means
//    NUL-terminated; any other negative length is treated as empty.
//  - Counts are size_t: nothing wraps at 64K.
//  - Capacities of UTF-16 buffers are in 16-bit units. A character outside the
//    BMP is one 4-byte UTF-8 sequence and one surrogate pair (two units); no
//    conversion ever splits a UTF-8 sequence or a surrogate pair.
//  - Invalid UTF-8 (overlong forms, encoded surrogates, bytes F5..FF, stray
//    continuation bytes, truncated sequences) decodes to U+FFFD, one per
//    maximal invalid subpart; a lone surrogate in UTF-16 encodes as U+FFFD.
//    Nothing invalid is ever decoded into an ASCII character such as a quote
//    or a NUL.
//  - A NUL byte in UTF-8 ends the text, also in the counted forms.
//  - Bounded copies answer 0 when the whole text and its NUL fitted, and
//    STR_TRUNCATED (-1) when the text was cut (the result is then
//    NUL-terminated inside the buffer) or a required argument is NULL.
//  - Allocating forms use malloc (free() the result) and answer NULL for NULL
//    input or when memory runs out.
//  - A UTF-8 copy of n UTF-16 units never needs more than 3 * n bytes
//    (UTF8_BYTES_PER_UNIT).
//
// All functions are reentrant.
#pragma once
#include <cstddef>
#include <cstdint>

#include "util/ut_status.h"

constexpr ptrdiff_t UTF_NTS = -3;              // same value as SQL_NTS
constexpr size_t UTF8_BYTES_PER_UNIT = 3;      // worst case per UTF-16 unit
constexpr char32_t UTF_REPLACEMENT = 0xFFFD;

// ---- UTF-16 -> UTF-8 -------------------------------------------------------

// UTF-8 bytes the text needs (no terminator); 0 for NULL.
size_t utf8_WideLen(const char16_t* w, ptrdiff_t n);
size_t utf8_WideLen(const uint16_t* w, ptrdiff_t n);
size_t utf8_SqlwLen(const uint16_t* w, ptrdiff_t n);

// Encodes up to the text's NUL, whole characters only, into buf; no terminator
// is written. Answers the bytes written.
size_t utf8_FromWide(const char16_t* w, char* buf, size_t bufBytes);
size_t utf8_FromWide(const uint16_t* w, char* buf, size_t bufBytes);
size_t utf8_FromSqlw(const uint16_t* w, char* buf, size_t bufBytes);

// Encodes exactly n units (a NUL unit is encoded too) while whole characters
// fit; *consumed (may be NULL) gets the units consumed. Answers bytes written.
size_t utf8_FromWideN(const char16_t* w, size_t n, char* buf, size_t bufBytes, size_t* consumed);
size_t utf8_FromWideN(const uint16_t* w, size_t n, char* buf, size_t bufBytes, size_t* consumed);

// New NUL-terminated UTF-8 text.
char* utf8_DupFromWide(const char16_t* w);
char* utf8_DupFromWide(const uint16_t* w);
char* utf8_DupFromSqlw(const uint16_t* w);
char* utf8_DupFromWideN(const char16_t* w, ptrdiff_t n);
char* utf8_DupFromWideN(const uint16_t* w, ptrdiff_t n);

// Whole text and NUL when they fit (0); else as many whole characters as fit
// in bufBytes - 1 and a NUL (-1). bufBytes 0 or a NULL argument: -1, nothing
// written. *outLen (may be NULL) gets the bytes written before the NUL.
int utf8_CopyFromWide(const char16_t* w, char* buf, size_t bufBytes, size_t* outLen);
int utf8_CopyFromWide(const uint16_t* w, char* buf, size_t bufBytes, size_t* outLen);
int utf8_CopyFromSqlw(const uint16_t* w, char* buf, size_t bufBytes, size_t* outLen);

// As utf8_DupFromWideN, but a lone surrogate is written in its own three-byte
// form (ED A0..ED BF), which is not UTF-8: a later utf8_FindInvalid of the
// copy finds it and where it stood, so that text an application got wrong
// is refused rather than passed on with U+FFFD in its place.
char* utf8_DupFromWideKeepLone(const uint16_t* w, ptrdiff_t n);

// ---- UTF-8 -> UTF-16 -------------------------------------------------------

// Characters (code points) the decoder produces; each invalid subpart counts
// as one replacement character.
size_t utf8_CharCount(const char* s, ptrdiff_t n);
// UTF-16 units the decoder produces (a character outside the BMP counts 2).
size_t utf8_WideUnitCount(const char* s, ptrdiff_t n);

// Decodes until the NUL or until the next character does not fit in maxUnits;
// no terminator is written. Answers the units written.
size_t utf8_ToWide(const char* s, char16_t* buf, size_t maxUnits);
size_t utf8_ToWide(const char* s, uint16_t* buf, size_t maxUnits);
size_t utf8_ToSqlw(const char* s, uint16_t* buf, size_t maxUnits);

// Decodes from the n bytes while the next character lies completely within
// them and fits in maxUnits; a sequence cut by the end of the n bytes is left
// unconsumed so that the caller can continue with more input. *consumed (may
// be NULL) gets the bytes consumed. Answers the units written.
size_t utf8_ToWideN(const char* s, size_t n, char16_t* buf, size_t maxUnits, size_t* consumed);
size_t utf8_ToWideN(const char* s, size_t n, uint16_t* buf, size_t maxUnits, size_t* consumed);

// New NUL-terminated UTF-16 text.
char16_t* utf8_DupToWide(const char* s);
uint16_t* utf8_DupToSqlw(const char* s);
char16_t* utf8_DupToWideN(const char* s, ptrdiff_t n);

// Whole text and NUL when they fit (0); else whole characters within
// bufUnits - 1 and a NUL (-1). bufUnits 0 or a NULL argument: -1, nothing
// written. *outUnits (may be NULL) gets the units written before the NUL.
int utf8_CopyToWide(const char* s, char16_t* buf, size_t bufUnits, size_t* outUnits);
int utf8_CopyToWide(const char* s, uint16_t* buf, size_t bufUnits, size_t* outUnits);

// The wide entry points' output conversion. *outTotal (may be NULL) always
// gets the text's full length in UTF-16 units. NULL buffer: 0. Whole text and
// NUL fit: written, 0. Else whole characters within bufUnits - 1 and a NUL
// (-1); bufUnits 0: nothing written, -1. NULL text: -1.
int utf8_CopyToWideLen(const char* s, char16_t* buf, size_t bufUnits, size_t* outTotal);
int utf8_CopyToWideLen(const char* s, uint16_t* buf, size_t bufUnits, size_t* outTotal);

// Decodes at most bufUnits - 1 units and a NUL, silently cut; answers buf.
char16_t* utf8_ToWideBuf(char16_t* buf, const char* s, size_t bufUnits);
uint16_t* utf8_ToWideBuf(uint16_t* buf, const char* s, size_t bufUnits);

// Decodes the whole text and a NUL without bound: buf must hold
// utf8_WideUnitCount(s, UTF_NTS) + 1 units. Answers buf.
char16_t* utf8_ToWideAll(char16_t* buf, const char* s);
uint16_t* utf8_ToWideAll(uint16_t* buf, const char* s);

// Units before the NUL; 0 for NULL.
size_t sqlw_Len(const uint16_t* w);
size_t sqlw_Len(const char16_t* w);

// ---- Validation ------------------------------------------------------------------
// Text that an application hands in is checked before it goes anywhere: an
// invalid sequence is refused with its position instead of being replaced.

// Where text stops being valid: the byte offset of the first invalid
// sequence, the UTF-16 units of the text before it, and whether the sequence
// is an encoded surrogate (a lone surrogate of wide text, as
// utf8_DupFromWideKeepLone writes it).
struct Utf8Fault {
    size_t byte;
    size_t unit;
    bool surrogate;
};
// True, with *fault (may be NULL), when the n bytes (UTF_NTS: up to the NUL)
// hold an invalid sequence: overlong forms, encoded surrogates, bytes
// F5..FF, stray continuation bytes, a sequence cut by the end. A NUL inside
// counted text is a valid character.
bool utf8_FindInvalid(const char* s, ptrdiff_t n, Utf8Fault* fault);
// True, with *at (may be NULL) its index, when the n units hold a surrogate
// that is not half of a pair.
bool utf16_FindLone(const char16_t* w, size_t n, size_t* at);
bool utf16_FindLone(const uint16_t* w, size_t n, size_t* at);
// The message of a fault in the text named what, positions counted from 1:
// "Unpaired surrogate at character N of <what>" (N in UTF-16 units) or
// "Invalid UTF-8 sequence at byte N of <what>". Answers the length snprintf gives.
size_t utf8_FaultText(const Utf8Fault& f, const char* what, char* buf, size_t size);

// ---- ANSI code page ----------------------------------------------------------
// The single-byte libraries' "ANSI code page" is UTF-8 on Linux. All code-page
// conversions go through one codec record (AnsiCodec) so that another charset
// can be plugged in by changing ansi_Codec().

struct AnsiCodec {
    const char* name;
    // Decodes one character from s (avail > 0 bytes, or SIZE_MAX for
    // NUL-terminated text); stores it in *cp and answers the bytes it took
    // (at least 1). An invalid sequence answers UTF_REPLACEMENT.
    size_t (*decode)(const unsigned char* s, size_t avail, char32_t* cp);
    // Encodes one code point into out (room for 4 bytes); characters the
    // charset cannot hold are written as its substitute. Answers the bytes.
    size_t (*encode)(char32_t cp, char* out);
};
const AnsiCodec* ansi_Codec();

// New zeroed UTF-16 buffer of n + 1 units holding the conversion of the n
// bytes (n or UTF_NTS), NUL-terminated.
char16_t* a2w_dup(const char* a, ptrdiff_t n);
// Converts the whole text and a NUL without bound (buf must hold strlen(a) + 1
// units); answers buf.
char16_t* a2w_copy(char16_t* buf, const char* a);
// *outBytes (may be NULL) gets 2 * the units of the whole conversion. NULL
// buffer: 0. When bufBytes / 2 holds the conversion and a NUL: written, 0.
// Else, for bufBytes > 1, whole characters within bufBytes / 2 - 1 units and a
// NUL (-1); bufBytes 0 or 1: nothing written, -1. NULL text: -1.
int a2w_bytes(const char* a, char16_t* buf, size_t bufBytes, size_t* outBytes);
// Whole text and NUL when they fit, else whole characters within bufUnits - 1
// and a NUL; answers buf.
char16_t* a2w_copyn(char16_t* buf, const char* a, size_t bufUnits);
// New ANSI text of the n units (n or UTF_NTS) and a NUL.
char* w2a_dup(const char16_t* w, ptrdiff_t n);
char* w2a_dup_nts(const char16_t* w);
// Whole text and NUL when they fit, else whole characters within bufBytes - 1
// and a NUL; answers buf.
char* w2a_copyn(char* buf, const char16_t* w, size_t bufBytes);
// Copies text and NUL when they fit (0, *outLen = length); else bufUnits - 1
// units, one less when that would split a surrogate pair, and a NUL (-1,
// *outLen = units written). bufUnits 0 or a NULL argument: -1.
int w_copyn(const char16_t* w, char16_t* buf, size_t bufUnits, size_t* outLen);
// As w_copyn, but *outLen gets the full length and a NULL buffer answers 0.
int w_copyn_len(const char16_t* w, char16_t* buf, size_t bufUnits, size_t* outLen);
// ANSI -> UTF-8: whole characters within bufBytes - 1 and a NUL; a NULL text
// or bufBytes 0 leaves the buffer unchanged. Answers buf.
char* utf8_FromAnsi(char* buf, const char* a, size_t bufBytes);

// ---- Case maps ------------------------------------------------------------------

// One entry of a case table: a code point and the signed difference to the
// code point it maps to.
struct UcCase {
    uint32_t cp;
    int32_t delta;
};
// The difference of cp's entry in the sorted table, 0 when it has none.
int32_t uc_CaseDelta(const UcCase* table, size_t entries, uint32_t cp);
// The simple lower- and upper-case mappings of Unicode 3.2; a code point
// without one maps to itself.
uint32_t uc_ToLower(uint32_t cp);
uint32_t uc_ToUpper(uint32_t cp);
size_t uc_LowerEntries();
size_t uc_UpperEntries();
// Maps the UTF-8 text in place, unit by unit of its UTF-16 form (the first
// plane only), writing whole characters within bufBytes - 1 bytes and a NUL
// (a mapping may change a character's length). Answers text; the text stays
// as it was when memory runs out.
char* utf8_ToUpper(char* text, size_t bufBytes);
char* utf8_ToLower(char* text, size_t bufBytes);
