// UTF-8 / UTF-16 conversion and the ANSI code-page layer.
#include "util/utf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>

namespace {

// Releases the buffers that the Dup functions return with std::free; the CStr and WStr aliases
// wrap each result so an ASSERT that leaves the test early still frees it.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using CStr = std::unique_ptr<char, FreeDeleter>;
using WStr = std::unique_ptr<char16_t, FreeDeleter>;

// Renders each byte as two hex digits and a space, so a failed EXPECT_EQ shows bytes rather than
// raw non-ASCII text; for example, "A\xC3\xA9" becomes "41 C3 A9 ". The unsigned char loop
// variable keeps bytes above 0x7F from sign-extending, and b[4] holds two digits, the space and
// the NUL.
std::string Hex(const std::string& s)
{
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

// Prints four hex digits per UTF-16 unit, so a surrogate pair shows as two units: {0xD83D, 0xDE00}
// becomes "D83D DE00 ". b[8] has room for four digits, the space and the NUL.
std::string Hex(const std::u16string& s)
{
    std::string out;
    char b[8];
    for (char16_t c : s) {
        std::snprintf(b, sizeof b, "%04X ", static_cast<unsigned>(c));
        out += b;
    }
    return out;
}

// ---- UTF-16 -> UTF-8 --------------------------------------------------------

struct EncodeCase {
    // Used by PrintTo and, through the INSTANTIATE lambda, as the test-name suffix, so each name
    // must be a unique identifier made of letters, digits and underscores.
    const char* name;
    std::u16string wide;
    std::string utf8;
};
// GoogleTest finds this overload by argument-dependent lookup, so a failing parameterised case
// prints its name instead of a byte dump of the struct.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }


// Each row pairs UTF-16 input with the exact UTF-8 it must become. A pair combines into one code
// point: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98 80.
// Each lone or reversed half becomes EF BF BD. The adjacent literals "\xEF\xBF\xBD" "A" are split
// because a hex escape would otherwise swallow the hex digit A.
const EncodeCase kEncodeCases[] = {
    {"Ascii", u"Az", "Az"},
    {"TwoAndThreeByteForms", u"A\u00E9\u20AC", "\x41\xC3\xA9\xE2\x82\xAC"},
    {"BoundariesOfEachLength", u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    {"SurrogatePairIsOneFourByteSequence", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
    {"HighestCodePoint", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
    {"LoneHighSurrogateBecomesReplacement", {0xD800, u'A'}, "\xEF\xBF\xBD" "A"},
    {"LoneLowSurrogateBecomesReplacement", {u'A', 0xDC00}, "A\xEF\xBF\xBD"},
    {"ReversedPairIsTwoLoneSurrogates", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"HighSurrogateAtEndBecomesReplacement", {u'x', 0xD83D}, "x\xEF\xBF\xBD"},
};

class Utf8Encode : public ::testing::TestWithParam<EncodeCase> {};

// Runs every encoder entry point on the same row: the length query, the allocating copy, the
// bounded buffer form, the copy with a status result and the SQLWCHAR spellings. All must agree.
// The UTF_NTS calls work here only because no row holds a NUL unit.
TEST_P(Utf8Encode, AllForms)
{
    const EncodeCase& c = GetParam();
    const char16_t* w = c.wide.c_str();
    // The length parameter is signed and also accepts UTF_NTS, so the unsigned size is cast before
    // it is passed.
    const auto n = static_cast<ptrdiff_t>(c.wide.size());

    EXPECT_EQ(utf8_WideLen(w, n), c.utf8.size());
    EXPECT_EQ(utf8_WideLen(w, UTF_NTS), c.utf8.size());

    CStr dup(utf8_DupFromWideN(w, n));
    ASSERT_TRUE(dup);
    EXPECT_EQ(Hex(dup.get()), Hex(c.utf8));
    CStr dupNts(utf8_DupFromWide(w));
    ASSERT_TRUE(dupNts);
    EXPECT_EQ(Hex(dupNts.get()), Hex(c.utf8));

    char buf[64];
    // Seeded with 99 so the test notices if the function never writes its out value.
    size_t consumed = 99;
    // 64 bytes is more than any row needs, so the whole input converts and consumed must equal the
    // full unit count.
    const size_t written = utf8_FromWideN(w, c.wide.size(), buf, sizeof buf, &consumed);
    EXPECT_EQ(Hex(std::string(buf, written)), Hex(c.utf8));
    EXPECT_EQ(consumed, c.wide.size());

    size_t outLen = 0;
    // A result of 0 means the text and its NUL fit. outLen counts the bytes written, not the
    // terminator.
    EXPECT_EQ(utf8_CopyFromWide(w, buf, sizeof buf, &outLen), 0);
    EXPECT_EQ(outLen, c.utf8.size());
    EXPECT_STREQ(buf, c.utf8.c_str());

    // The SQLWCHAR spellings behave identically.
    std::basic_string<uint16_t> sq(c.wide.begin(), c.wide.end());
    // Copying the units into a uint16_t string exercises the SQLWCHAR overloads, which take a
    // distinct pointer type.
    CStr dupSq(utf8_DupFromSqlw(sq.c_str()));
    ASSERT_TRUE(dupSq);
    EXPECT_EQ(Hex(dupSq.get()), Hex(c.utf8));
    EXPECT_EQ(utf8_SqlwLen(sq.c_str(), UTF_NTS), c.utf8.size());
    // Checks that, for every row, UTF8_BYTES_PER_UNIT times the unit count is large enough. One
    // lone unit becomes 3 bytes and U+FFFF takes 3 bytes, while a pair takes 4 bytes for 2 units.
    EXPECT_LE(c.utf8.size(), UTF8_BYTES_PER_UNIT * c.wide.size());
}

// Returns the row name as the suffix, giving names such as Cases/Utf8Encode.AllForms/Ascii.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Encode, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With a count of 1, the high half is alone within the range. It becomes the 3-byte replacement
// and consumed is 1.
TEST(Utf8Encode, CountedFormCuttingAPairEncodesTheHalfAsReplacement)
{
    // The low half lies beyond the n units and must not be read.
    const char16_t w[] = {0xD83D, 0xDE00, 0};
    char buf[8];
    size_t consumed = 0;
    EXPECT_EQ(Hex(std::string(buf, utf8_FromWideN(w, 1, buf, sizeof buf, &consumed))), Hex(std::string("\xEF\xBF\xBD")));
    EXPECT_EQ(consumed, 1u);
    CStr dup(utf8_DupFromWideN(w, 1));
    ASSERT_TRUE(dup);
    EXPECT_EQ(Hex(dup.get()), Hex(std::string("\xEF\xBF\xBD")));
}

// The counted form treats a NUL unit as an ordinary character and writes a zero byte. The expected
// value is built with an explicit length of 3, because the literal "a\0b" would otherwise end at
// the NUL.
TEST(Utf8Encode, CountedFormEncodesEmbeddedNul)
{
    const char16_t w[] = {u'a', 0, u'b'};
    char buf[8];
    size_t consumed = 0;
    EXPECT_EQ(utf8_FromWideN(w, 3, buf, sizeof buf, &consumed), 3u);
    EXPECT_EQ(std::string(buf, 3), std::string("a\0b", 3));
    EXPECT_EQ(consumed, 3u);
}

// Of 3 bytes, 'a' takes one and the euro needs three more. Both forms stop after 'a' instead of
// writing a partial sequence. The counted form also leaves 'b' unwritten although it would fit,
// and its consumed value of 1 lets the caller resume at the euro.
TEST(Utf8Encode, BoundedFormStopsBeforeACharacterThatDoesNotFit)
{
    char buf[8];
    EXPECT_EQ(utf8_FromWide(u"a\u20AC", buf, 3), 1u);
    size_t consumed = 0;
    EXPECT_EQ(utf8_FromWideN(u"a\u20ACb", 3, buf, 3, &consumed), 1u);
    EXPECT_EQ(consumed, 1u);
}

// ---- UTF-8 -> UTF-16 --------------------------------------------------------

struct DecodeCase {
    const char* name;
    std::string utf8;
    std::u16string wide;
    // Code points as utf8_CharCount reports them. Each replacement counts as one, and a pair
    // counts one character but two units.
    size_t chars;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }


// U+FFFD, the replacement character that the decoders emit for invalid input.
constexpr char16_t R = 0xFFFD;

// Overlong forms, encoded surrogates and values above U+10FFFF give one R per byte: C0 A2 becomes
// R R. A sequence cut short gives a single R, and the next ASCII byte is kept, not swallowed.
// Literals such as "\xFF" "A" are split so the hex escape stops before A or B.
const DecodeCase kDecodeCases[] = {
    {"Ascii", "Az", u"Az", 2},
    {"TwoAndThreeByteForms", "\x41\xC3\xA9\xE2\x82\xAC", u"A\u00E9\u20AC", 3},
    {"FourByteFormIsSurrogatePair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, 1},
    {"HighestCodePoint", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}, 1},
    {"OverlongQuoteIsNotAQuote", "\xC0\xA2", {R, R}, 2},
    {"OverlongNulIsNotANul", "\xC0\x80" "A", {R, R, u'A'}, 3},
    {"ThreeByteOverlongQuote", "\xE0\x80\xA2", {R, R, R}, 3},
    {"FourByteOverlongQuote", "\xF0\x80\x80\xA2", {R, R, R, R}, 4},
    {"EncodedSurrogateRefused", "\xED\xA0\x80", {R, R, R}, 3},
    {"CesuPairRefused", "\xED\xA0\xBD\xED\xB8\x80", {R, R, R, R, R, R}, 6},
    {"AboveU10FFFFRefused", "\xF4\x90\x80\x80", {R, R, R, R}, 4},
    {"LeadF5Refused", "\xF5\x80", {R, R}, 2},
    {"ByteFFRefused", "\xFF" "A", {R, u'A'}, 2},
    {"StrayContinuationReplacedTextGoesOn", "\x41\x80\x42", {u'A', R, u'B'}, 3},
    {"BrokenTwoByteKeepsFollowingAscii", "\xC3\x41", {R, u'A'}, 2},
    {"TruncatedSequenceAtEndIsOneReplacement", "A\xE2\x82", {u'A', R}, 2},
    {"TruncatedFourByteBeforeAscii", "\xF0\x9F\x98" "B", {R, u'B'}, 2},
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, AllForms)
{
    const DecodeCase& c = GetParam();
    const char* s = c.utf8.c_str();
    const auto n = static_cast<ptrdiff_t>(c.utf8.size());

    // CharCount counts code points and WideUnitCount counts UTF-16 units. They differ by one for
    // each four-byte sequence.
    EXPECT_EQ(utf8_CharCount(s, UTF_NTS), c.chars);
    EXPECT_EQ(utf8_CharCount(s, n), c.chars);
    EXPECT_EQ(utf8_WideUnitCount(s, UTF_NTS), c.wide.size());

    WStr dup(utf8_DupToWide(s));
    ASSERT_TRUE(dup);
    // Building the string from the bare pointer reads up to the NUL, so this also checks that a
    // terminator was written.
    EXPECT_EQ(Hex(std::u16string(dup.get())), Hex(c.wide));
    WStr dupN(utf8_DupToWideN(s, n));
    ASSERT_TRUE(dupN);
    EXPECT_EQ(Hex(std::u16string(dupN.get())), Hex(c.wide));

    char16_t buf[32];
    const size_t units = utf8_ToWide(s, buf, 32);
    EXPECT_EQ(Hex(std::u16string(buf, units)), Hex(c.wide));

    size_t total = 0;
    // 0 means the whole text fit. total is the unit length of the whole converted text.
    EXPECT_EQ(utf8_CopyToWideLen(s, buf, 32, &total), 0);
    EXPECT_EQ(total, c.wide.size());
    EXPECT_EQ(Hex(std::u16string(buf)), Hex(c.wide));

    uint16_t sq[32];
    // The uint16_t output is widened unit by unit into a u16string for the comparison.
    const size_t sqUnits = utf8_ToSqlw(s, sq, 32);
    EXPECT_EQ(Hex(std::u16string(sq, sq + sqUnits)), Hex(c.wide));
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Decode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Decode, NulInsideSequenceEndsTextWithoutReadingPastIt)
{
    // Bytes after the terminator must not be consumed as continuation bytes.
    const char s[] = {'\xE2', '\0', '\x82', '\xAC', '\0'};
    // The decoder sees E2 followed by NUL, emits one R and stops there, so 82 AC are never joined
    // into a euro.
    WStr w(utf8_DupToWide(s));
    ASSERT_TRUE(w);
    EXPECT_EQ(Hex(std::u16string(w.get())), Hex(std::u16string{R}));
}

// Decodes text in chunks. Given the 3 bytes "A E2 82", the counted form emits no R for the
// incomplete euro. It stops after A with 1 unit written and 1 byte consumed. The caller then
// restarts at that offset with the remaining 4 bytes and gets the euro and B.
TEST(Utf8Decode, CountedFormLeavesSequenceCutByTheEndForTheNextChunk)
{
    const std::string text = "A\xE2\x82\xAC" "B";
    char16_t buf[8];
    size_t consumed = 0;
    size_t units = utf8_ToWideN(text.data(), 3, buf, 8, &consumed);
    EXPECT_EQ(units, 1u);
    EXPECT_EQ(consumed, 1u);
    // The chunking rule is to advance the pointer by consumed and shorten the length by the same
    // amount.
    units = utf8_ToWideN(text.data() + consumed, text.size() - consumed, buf, 8, &consumed);
    EXPECT_EQ(Hex(std::u16string(buf, units)), Hex(std::u16string(u"\u20ACB")));
    EXPECT_EQ(consumed, 4u);
}

// With a limit of 2 units, 'a' takes one and the pair needs two. The form stops at 1. buf[1] still
// holding 0x7777 shows that no lone high half was written.
TEST(Utf8Decode, CountedFormNeverSplitsAPairAcrossTheUnitLimit)
{
    const char* s = "a\xF0\x9F\x98\x80";
    char16_t buf[4] = {0x7777, 0x7777, 0x7777, 0x7777};
    size_t consumed = 0;
    EXPECT_EQ(utf8_ToWideN(s, 5, buf, 2, &consumed), 1u);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(buf[1], 0x7777);
}

// Null text gives 0 or nullptr. The casts give nullptr a pointer type so each call names one
// parameter type.
TEST(Utf8Decode, NullArgumentsAnswerNothing)
{
    char16_t buf[4];
    EXPECT_EQ(utf8_CharCount(nullptr, UTF_NTS), 0u);
    EXPECT_EQ(utf8_ToWide(nullptr, buf, 4), 0u);
    EXPECT_EQ(utf8_DupToWide(nullptr), nullptr);
    EXPECT_EQ(utf8_DupFromWide(static_cast<const char16_t*>(nullptr)), nullptr);
    EXPECT_EQ(utf8_WideLen(static_cast<const char16_t*>(nullptr), UTF_NTS), 0u);
    EXPECT_EQ(sqlw_Len(static_cast<const uint16_t*>(nullptr)), 0u);
}

// ---- truncation results ---------------------------------------------------------

constexpr char kUntouched = '#';

// bufBytes includes room for the NUL. written is the content before it, and result is 0 or
// STR_TRUNCATED.
struct CopyFromWideCase {
    const char* name;
    std::u16string wide;
    size_t bufBytes;
    int result;
    std::string written;   // before the NUL
};
void PrintTo(const CopyFromWideCase& c, std::ostream* os) { *os << c.name; }


// The euro needs 3 bytes plus the NUL. With 5 bytes, A, the euro and the NUL fit exactly. With 4,
// only A fits. A pair needs 4 bytes: 6 = 1 + 4 + 1 fits, and 5 leaves only "A". One byte holds
// only the terminator.
const CopyFromWideCase kCopyFromWideCases[] = {
    {"FitsExactlyWithNul", u"A\u20AC", 5, 0, "A\xE2\x82\xAC"},
    {"EuroDoesNotFitInTwoBytesOfRoom", u"A\u20AC", 3, STR_TRUNCATED, "A"},
    {"EuroDoesNotFitWithoutRoomForNul", u"A\u20AC", 4, STR_TRUNCATED, "A"},
    {"PairNeverCutInHalf", {u'A', 0xD83D, 0xDE00}, 5, STR_TRUNCATED, "A"},
    {"PairFits", {u'A', 0xD83D, 0xDE00}, 6, 0, "A\xF0\x9F\x98\x80"},
    {"OneByteHoldsOnlyTheNul", u"A", 1, STR_TRUNCATED, ""},
    {"EmptyTextFitsInOneByte", u"", 1, 0, ""},
};

class CopyFromWide : public ::testing::TestWithParam<CopyFromWideCase> {};

TEST_P(CopyFromWide, ResultAndBytes)
{
    const CopyFromWideCase& c = GetParam();
    char buf[16];
    // Filling with '#' makes any byte written past bufBytes visible.
    std::memset(buf, kUntouched, sizeof buf);
    size_t outLen = 99;
    EXPECT_EQ(utf8_CopyFromWide(c.wide.c_str(), buf, c.bufBytes, &outLen), c.result);
    // outLen reports the bytes written before the NUL, even when the copy was truncated.
    EXPECT_EQ(outLen, c.written.size());
    EXPECT_EQ(std::string(buf), c.written);
    // buf[c.bufBytes] is the first byte outside the allowed range. Every row's size stays below
    // 16.
    EXPECT_EQ(buf[c.bufBytes], kUntouched) << "wrote past the buffer";
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFromWide, ::testing::ValuesIn(kCopyFromWideCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A zero size, null text and a null buffer all give STR_TRUNCATED with nothing written. A null
// outLen is accepted.
TEST(CopyFromWide, ZeroBytesOrNullArgumentsAnswerTruncatedWithoutWriting)
{
    char buf[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(utf8_CopyFromWide(u"A", buf, 0, nullptr), STR_TRUNCATED);
    EXPECT_EQ(buf[0], kUntouched);
    EXPECT_EQ(utf8_CopyFromWide(static_cast<const char16_t*>(nullptr), buf, 4, nullptr), STR_TRUNCATED);
    EXPECT_EQ(buf[0], kUntouched);
    EXPECT_EQ(utf8_CopyFromWide(u"A", nullptr, 4, nullptr), STR_TRUNCATED);
}

struct CopyToWideCase {
    const char* name;
    std::string utf8;
    size_t bufUnits;
    int copyResult;           // utf8_CopyToWide
    std::u16string written;   // before the NUL
    // For utf8_CopyToWideLen this is the unit length of the whole text. utf8_CopyToWide instead
    // reports the units actually written.
    size_t total;             // utf8_CopyToWideLen's out value
};
void PrintTo(const CopyToWideCase& c, std::ostream* os) { *os << c.name; }


// Ten characters in 4 units leave room for 3 and the NUL, while total stays 10. "ab" plus a pair
// needs 5 units with the NUL, so 4 units hold only "ab". A pair alone in 2 units leaves an empty
// string.
const CopyToWideCase kCopyToWideCases[] = {
    {"Fits", "abc", 4, 0, u"abc", 3},
    {"TenCharactersIntoFourUnits", "0123456789", 4, STR_TRUNCATED, u"012", 10},
    {"PairNeverCutInHalf", "ab\xF0\x9F\x98\x80", 4, STR_TRUNCATED, u"ab", 4},
    {"PairFits", "ab\xF0\x9F\x98\x80", 5, 0, {u'a', u'b', 0xD83D, 0xDE00}, 4},
    {"OnlyPairAndTwoUnits", "\xF0\x9F\x98\x80", 2, STR_TRUNCATED, u"", 2},
    {"OneUnitHoldsOnlyTheNul", "a", 1, STR_TRUNCATED, u"", 1},
    {"EmptyText", "", 1, 0, u"", 0},
};

class CopyToWide : public ::testing::TestWithParam<CopyToWideCase> {};

TEST_P(CopyToWide, BothForms)
{
    const CopyToWideCase& c = GetParam();
    char16_t buf[16];
    // The fill exposes any write past bufUnits, which is checked at buf[c.bufUnits].
    std::fill(std::begin(buf), std::end(buf), u'#');
    size_t out = 99;
    EXPECT_EQ(utf8_CopyToWide(c.utf8.c_str(), buf, c.bufUnits, &out), c.copyResult);
    EXPECT_EQ(out, c.written.size());
    EXPECT_EQ(Hex(std::u16string(buf)), Hex(c.written));
    EXPECT_EQ(buf[c.bufUnits], u'#');

    std::fill(std::begin(buf), std::end(buf), u'#');
    out = 99;
    EXPECT_EQ(utf8_CopyToWideLen(c.utf8.c_str(), buf, c.bufUnits, &out), c.copyResult);
    EXPECT_EQ(out, c.total);
    EXPECT_EQ(Hex(std::u16string(buf)), Hex(c.written));
    EXPECT_EQ(buf[c.bufUnits], u'#');

    // The silent form cuts at the same place.
    std::fill(std::begin(buf), std::end(buf), u'#');
    // Takes the destination first, unlike the Copy forms, and returns no status. Only the buffer
    // contents are checked.
    utf8_ToWideBuf(buf, c.utf8.c_str(), c.bufUnits);
    EXPECT_EQ(Hex(std::u16string(buf)), Hex(c.written));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyToWide, ::testing::ValuesIn(kCopyToWideCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A null buffer with 0 units is a size query. It returns 0, not STR_TRUNCATED, and total is 5
// units for "h\xC3\xA9llo".
TEST(CopyToWideLen, NullBufferReportsLengthOnly)
{
    size_t total = 0;
    EXPECT_EQ(utf8_CopyToWideLen("h\xC3\xA9llo", static_cast<char16_t*>(nullptr), 0, &total), 0);
    EXPECT_EQ(total, 5u);
}

// A real buffer with 0 units returns STR_TRUNCATED but still reports the full length of 3.
TEST(CopyToWideLen, ZeroUnitsAnswerTruncatedWithoutWriting)
{
    char16_t buf[2] = {u'#', u'#'};
    size_t total = 0;
    EXPECT_EQ(utf8_CopyToWideLen("abc", buf, 0, &total), STR_TRUNCATED);
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(buf[0], u'#');
}

TEST(CopyToWideLen, NullTextAnswersTruncated)
{
    char16_t buf[2];
    // Null text is STR_TRUNCATED in both forms, and a null out pointer is accepted.
    EXPECT_EQ(utf8_CopyToWideLen(nullptr, buf, 2, nullptr), STR_TRUNCATED);
    EXPECT_EQ(utf8_CopyToWide(nullptr, buf, 2, nullptr), STR_TRUNCATED);
}

// ---- long texts: nothing wraps at 64K ------------------------------------------------

TEST(Utf8LongText, CountsBeyond65535UnitsDoNotWrap)
{
    // 70000 is more than 65535, so any 16-bit count would wrap and fail the comparisons below.
    const size_t n = 70000;
    std::u16string w(n, u'\u00E9');
    // Replaces the first 2000 units with 1000 pairs.
    for (size_t i = 0; i < 1000; ++i) {   // some pairs as well
        w[2 * i] = 0xD83D;
        w[2 * i + 1] = 0xDE00;
    }
    // 68000 é at 2 bytes each gives 136000, plus 1000 pairs at 4 bytes gives 4000, for 140000
    // bytes.
    const size_t bytes = (n - 2000) * 2 + 1000 * 4;

    EXPECT_EQ(utf8_WideLen(w.c_str(), static_cast<ptrdiff_t>(n)), bytes);
    CStr u8(utf8_DupFromWideN(w.c_str(), UTF_NTS));
    ASSERT_TRUE(u8);
    EXPECT_EQ(std::strlen(u8.get()), bytes);

    // The buffer has no spare byte. A result equal to bytes shows the counted form fills it to the
    // end without needing room for a terminator.
    std::string buf(bytes, '\0');
    size_t consumed = 0;
    EXPECT_EQ(utf8_FromWideN(w.c_str(), n, buf.data(), buf.size(), &consumed), bytes);
    EXPECT_EQ(consumed, n);

    // 68000 é plus 1000 pairs is 69000 characters, but 70000 units.
    EXPECT_EQ(utf8_CharCount(u8.get(), UTF_NTS), n - 1000);
    EXPECT_EQ(utf8_WideUnitCount(u8.get(), UTF_NTS), n);
    // n + 1 units hold the text and its NUL exactly. resize then drops the NUL before comparing
    // with w.
    std::u16string back(n + 1, u'#');
    size_t total = 0;
    EXPECT_EQ(utf8_CopyToWideLen(u8.get(), back.data(), back.size(), &total), 0);
    EXPECT_EQ(total, n);
    back.resize(n);
    EXPECT_EQ(back, w);

    size_t used = 0;
    std::u16string part(n, u'#');
    // A unit limit equal to the text length is enough for the counted form, and used reports all
    // the bytes.
    EXPECT_EQ(utf8_ToWideN(u8.get(), bytes, part.data(), n, &used), n);
    EXPECT_EQ(used, bytes);
}

TEST(Utf8LongText, NtsAndExplicitLengthAgree)
{
    const std::u16string w = u"h\u00E9llo w\u00F6rld";
    CStr a(utf8_DupFromWideN(w.c_str(), UTF_NTS));
    CStr b(utf8_DupFromWideN(w.c_str(), static_cast<ptrdiff_t>(w.size())));
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(a.get(), b.get());
    const std::string s = a.get();
    WStr c(utf8_DupToWideN(s.c_str(), UTF_NTS));
    WStr d(utf8_DupToWideN(s.c_str(), static_cast<ptrdiff_t>(s.size())));
    ASSERT_TRUE(c && d);
    EXPECT_EQ(std::u16string(c.get()), std::u16string(d.get()));
}

// The fixed seed makes any failure reproducible. Code point 0 is replaced because it would end the
// terminated text, and surrogate values because a lone half would come back as R. For example,
// 0x1F600 gives 0xD800 + 0x3D and 0xDC00 + 0x200.
TEST(Utf8RoundTrip, RandomValidUtf16SurvivesBothWays)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<uint32_t> cpDist(0, 0x10FFFF);
    std::uniform_int_distribution<int> lenDist(0, 40);
    for (int round = 0; round < 2000; ++round) {
        std::u16string w;
        const int len = lenDist(rng);
        for (int i = 0; i < len; ++i) {
            uint32_t cp = cpDist(rng);
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 'x';
            if (cp >= 0x10000) {
                w.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                w.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                w.push_back(static_cast<char16_t>(cp));
            }
        }
        CStr u8(utf8_DupFromWide(w.c_str()));
        ASSERT_TRUE(u8);
        ASSERT_LE(std::strlen(u8.get()), UTF8_BYTES_PER_UNIT * w.size());
        WStr back(utf8_DupToWide(u8.get()));
        ASSERT_TRUE(back);
        ASSERT_EQ(Hex(std::u16string(back.get())), Hex(w));
    }
}

// ---- ANSI code page (UTF-8 here) -----------------------------------------------------

TEST(AnsiCodePage, IsUtf8)
{
    // The ANSI layer reports UTF-8 here, so the a2w and w2a tests below expect UTF-8 bytes.
    EXPECT_STREQ(ansi_Codec()->name, "UTF-8");
}

TEST(AnsiCodePage, DupConvertsAndRefusesOverlongForms)
{
    // é is 2 bytes, the pair 4 bytes, and the overlong C0 A2 decodes to R R.
    WStr w(a2w_dup("\xC3\xA9\xF0\x9F\x98\x80" "\xC0\xA2", UTF_NTS));
    ASSERT_TRUE(w);
    EXPECT_EQ(Hex(std::u16string(w.get())), Hex(std::u16string{0x00E9, 0xD83D, 0xDE00, R, R}));
}

TEST(AnsiCodePage, DupWithCountConvertsExactlyThoseBytes)
{
    // A count of 3 converts exactly "abc". When the count cuts the euro to E2 82, this form emits
    // one R, whereas utf8_ToWideN stops before a cut sequence.
    WStr w(a2w_dup("abcdef", 3));
    ASSERT_TRUE(w);
    EXPECT_EQ(std::u16string(w.get()), u"abc");
    WStr cut(a2w_dup("a\xE2\x82\xAC", 3));   // the euro sign cut by the count
    ASSERT_TRUE(cut);
    EXPECT_EQ(Hex(std::u16string(cut.get())), Hex(std::u16string{u'a', R}));
}

// bufBytes is the buffer size in bytes. outBytes is the length of the whole conversion in bytes,
// without the NUL, even when truncated: "abcd" gives 8.
struct A2wBytesCase {
    const char* name;
    const char* ansi;
    size_t bufBytes;
    int result;
    std::u16string written;
    size_t outBytes;
};
void PrintTo(const A2wBytesCase& c, std::ostream* os) { *os << c.name; }


// 7 bytes round down to 3 units. With 3 units, "abcd" keeps "ab" plus the NUL, and "a" plus a pair
// would need 4 units, so only "a" remains.
const A2wBytesCase kA2wBytesCases[] = {
    {"Fits", "ab", 6, 0, u"ab", 4},
    {"OddByteCountRoundsDown", "ab", 7, 0, u"ab", 4},
    {"CutLeavesNulInLastUnit", "abcd", 6, STR_TRUNCATED, u"ab", 8},
    {"PairNeverCutInHalf", "a\xF0\x9F\x98\x80", 6, STR_TRUNCATED, u"a", 6},
    {"PairFits", "a\xF0\x9F\x98\x80", 8, 0, {u'a', 0xD83D, 0xDE00}, 6},
    {"TwoBytesHoldOnlyTheNul", "a", 2, STR_TRUNCATED, u"", 2},
};

class A2wBytes : public ::testing::TestWithParam<A2wBytesCase> {};

TEST_P(A2wBytes, ResultAndLength)
{
    const A2wBytesCase& c = GetParam();
    char16_t buf[8];
    std::fill(std::begin(buf), std::end(buf), u'#');
    size_t out = 99;
    EXPECT_EQ(a2w_bytes(c.ansi, buf, c.bufBytes, &out), c.result);
    EXPECT_EQ(out, c.outBytes);
    EXPECT_EQ(Hex(std::u16string(buf)), Hex(c.written));
    // bufBytes / 2 is the first unit past the buffer, for example index 3 when bufBytes is 7.
    EXPECT_EQ(buf[c.bufBytes / 2], u'#');
}

INSTANTIATE_TEST_SUITE_P(Cases, A2wBytes, ::testing::ValuesIn(kA2wBytesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A null buffer of 0 bytes is a size query: "abc" reports 6 bytes. One byte is less than a unit,
// so nothing is written and the result is STR_TRUNCATED.
TEST(AnsiCodePage, A2wBytesEdges)
{
    char16_t buf[2] = {u'#', u'#'};
    size_t out = 0;
    EXPECT_EQ(a2w_bytes("abc", nullptr, 0, &out), 0);
    EXPECT_EQ(out, 6u);
    EXPECT_EQ(a2w_bytes("abc", buf, 1, &out), STR_TRUNCATED);
    EXPECT_EQ(buf[0], u'#');
    EXPECT_EQ(a2w_bytes(nullptr, buf, 4, &out), STR_TRUNCATED);
}

// 1000 euros at 3 bytes each give 3000 bytes, so the sizing allows three bytes for each unit.
TEST(AnsiCodePage, WideToAnsiSizesThreeBytesPerUnit)
{
    const std::u16string w(1000, u'\u20AC');
    CStr a(w2a_dup(w.c_str(), UTF_NTS));
    ASSERT_TRUE(a);
    EXPECT_EQ(std::strlen(a.get()), 3000u);
    CStr b(w2a_dup_nts(u"x\u00E9"));
    ASSERT_TRUE(b);
    EXPECT_STREQ(b.get(), "x\xC3\xA9");
}

TEST(AnsiCodePage, CopyFormsCutWholeCharacters)
{
    char a[4];
    // In 4 bytes, "a", the euro and the NUL would need 5, so only "a" is kept. The call returns a
    // pointer to the converted text.
    EXPECT_STREQ(w2a_copyn(a, u"a\u20AC", sizeof a), "a");
    EXPECT_STREQ(w2a_copyn(a, u"ab", sizeof a), "ab");
    char16_t w[3];
    // In 3 units, 'a', the pair and the NUL would need 4, so only "a" is kept.
    EXPECT_EQ(std::u16string(a2w_copyn(w, "a\xF0\x9F\x98\x80", 3)), u"a");
    EXPECT_EQ(std::u16string(a2w_copyn(w, "ab", 3)), u"ab");
    char16_t all[8];
    EXPECT_EQ(std::u16string(a2w_copy(all, "x\xC3\xA9")), u"x\u00E9");
}

struct WCopyCase {
    const char* name;
    std::u16string text;
    size_t bufUnits;
    int result;
    // The content before the NUL. For w_copyn, out equals its length.
    std::u16string written;
};
void PrintTo(const WCopyCase& c, std::ostream* os) { *os << c.name; }


const WCopyCase kWCopyCases[] = {
    {"Fits", u"abc", 4, 0, u"abc"},
    {"Cut", u"abcd", 3, STR_TRUNCATED, u"ab"},
    {"PairNeverCutInHalf", {u'a', 0xD83D, 0xDE00}, 3, STR_TRUNCATED, u"a"},
    {"OneUnitHoldsOnlyTheNul", u"a", 1, STR_TRUNCATED, u""},
};

class WCopy : public ::testing::TestWithParam<WCopyCase> {};

// Both forms write the same content and result. w_copyn reports the units written, while
// w_copyn_len reports the full source length.
TEST_P(WCopy, BothForms)
{
    const WCopyCase& c = GetParam();
    char16_t buf[8];
    size_t out = 99;
    EXPECT_EQ(w_copyn(c.text.c_str(), buf, c.bufUnits, &out), c.result);
    EXPECT_EQ(std::u16string(buf), c.written);
    EXPECT_EQ(out, c.written.size());
    EXPECT_EQ(w_copyn_len(c.text.c_str(), buf, c.bufUnits, &out), c.result);
    EXPECT_EQ(std::u16string(buf), c.written);
    EXPECT_EQ(out, c.text.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, WCopy, ::testing::ValuesIn(kWCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 0 units or a null buffer give STR_TRUNCATED without writing. w_copyn_len with a null buffer and
// 0 units is a size query returning 0 and a length of 2. Null text is STR_TRUNCATED.
TEST(WCopy, NullAndEmptyBuffers)
{
    char16_t buf[2] = {u'#', u'#'};
    size_t out = 0;
    EXPECT_EQ(w_copyn(u"ab", buf, 0, &out), STR_TRUNCATED);
    EXPECT_EQ(buf[0], u'#');
    EXPECT_EQ(w_copyn(u"ab", nullptr, 2, &out), STR_TRUNCATED);
    EXPECT_EQ(w_copyn_len(u"ab", nullptr, 0, &out), 0);
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(w_copyn_len(nullptr, buf, 2, &out), STR_TRUNCATED);
}

TEST(AnsiCodePage, FromAnsiInPlaceReplacesOverlongQuote)
{
    // The replacement is longer than the bytes it replaces: converting in
    // place must still read the original text.
    char buf[16] = "\xC0\xA2x";
    // The 2 input bytes become 6 output bytes, so 'x' moves from index 2 to index 6.
    utf8_FromAnsi(buf, buf, sizeof buf);
    EXPECT_EQ(Hex(std::string(buf)), Hex(std::string("\xEF\xBF\xBD\xEF\xBF\xBDx")));
}

// In 4 bytes, "a", the euro and the NUL would need 5, so only "a" remains. A null source leaves
// the destination as it was.
TEST(AnsiCodePage, FromAnsiCutsWholeCharacters)
{
    char buf[4];
    std::memset(buf, kUntouched, sizeof buf);
    utf8_FromAnsi(buf, "a\xE2\x82\xAC", sizeof buf);
    EXPECT_STREQ(buf, "a");
    char keep[4] = "old";
    utf8_FromAnsi(keep, nullptr, sizeof keep);
    EXPECT_STREQ(keep, "old");
}

// ---- Validation ------------------------------------------------------------------

struct FaultCase {
    const char* name;
    std::string text;        // counted: may hold a NUL
    bool invalid;
    // Offsets of the first invalid sequence, counted in bytes and in UTF-16 units.
    size_t byte, unit;       // where, when invalid
    bool surrogate;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// A unit offset counts a four-byte sequence as 2, so the FF after one sits at byte 4 but unit 2.
// ED A0 80 is the three-byte form of a surrogate value, and only it sets the surrogate flag. A
// counted NUL is an ordinary character.
const FaultCase kFaultCases[] = {
    {"EmptyIsValid", "", false, 0, 0, false},
    {"EveryLengthIsValid", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", false, 0, 0, false},
    {"CountedNulIsACharacter", std::string("a\0b", 3), false, 0, 0, false},
    {"Latin1Byte", "caf\xE9", true, 3, 3, false},
    {"EucJpPair", "x\xA4\xA2", true, 1, 1, false},
    {"OverlongQuote", "ab\xC0\xA7", true, 2, 2, false},
    {"StrayContinuation", "\x80", true, 0, 0, false},
    {"TruncatedAtTheEnd", "ok\xE2\x82", true, 2, 2, false},
    {"BeyondU10FFFF", "\xF4\x90\x80\x80", true, 0, 0, false},
    {"UnitsCountPairsTwice", "\xF0\x9F\x98\x80\xFF", true, 4, 2, false},
    {"EncodedSurrogate", "a\xED\xA0\x80", true, 1, 1, true},
};

class FindInvalid : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FindInvalid, FindsTheFirstInvalidSequence)
{
    const FaultCase& c = GetParam();
    // The seeds show which fields the function actually wrote.
    Utf8Fault f{99, 99, false};
    // Passing the explicit size makes an embedded NUL part of the text. True means a fault was
    // found.
    ASSERT_EQ(c.invalid, utf8_FindInvalid(c.text.data(), (ptrdiff_t)c.text.size(), &f)) << Hex(c.text);
    if (!c.invalid) return;
    EXPECT_EQ(c.byte, f.byte);
    EXPECT_EQ(c.unit, f.unit);
    EXPECT_EQ(c.surrogate, f.surrogate);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindInvalid, ::testing::ValuesIn(kFaultCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FindInvalid, TerminatedTextStopsAtItsNul)
{
    // UTF_NTS stops at the first NUL, so the FF after it is never checked. Null text counts as
    // valid.
    EXPECT_FALSE(utf8_FindInvalid("ok\0\xFF", UTF_NTS, nullptr));
    EXPECT_TRUE(utf8_FindInvalid("ok\xFF", UTF_NTS, nullptr));
    EXPECT_FALSE(utf8_FindInvalid(nullptr, UTF_NTS, nullptr));
}

TEST(FindLone, PairsPassLoneHalvesAreFound)
{
    // A high half is lone unless a low half follows, and a low half is lone unless a high half
    // precedes it. at is the index of the first lone half: 2, then 1 at the end, then 0 twice.
    const std::u16string pair{u'a', 0xD83D, 0xDE00};
    const std::u16string high{u'a', u'b', 0xD800, u'c'};
    const std::u16string highAtEnd{u'a', 0xDBFF};
    const std::u16string low{0xDC00, u'a'};
    const std::u16string swapped{0xDE00, 0xD83D};
    size_t at = 99;
    EXPECT_FALSE(utf16_FindLone(pair.data(), pair.size(), &at));
    ASSERT_TRUE(utf16_FindLone(high.data(), high.size(), &at));
    EXPECT_EQ(2u, at);
    ASSERT_TRUE(utf16_FindLone(highAtEnd.data(), highAtEnd.size(), &at));
    EXPECT_EQ(1u, at);
    ASSERT_TRUE(utf16_FindLone(low.data(), low.size(), &at));
    EXPECT_EQ(0u, at);
    ASSERT_TRUE(utf16_FindLone(swapped.data(), swapped.size(), &at));
    EXPECT_EQ(0u, at);
}

// The copy the wide entry points hand to checks keeps a lone surrogate where
// the check finds it, at the unit where the application put it.
TEST(DupFromWideKeepLone, LoneSurrogateIsFoundWhereItStood)
{
    const uint16_t w[] = {0xD83D, 0xDE00, u'x', 0xDC01, u'y', 0};
    // The lone low half becomes a three-byte surrogate form instead of R. The check then still
    // finds it at unit 3, counting the pair as two units plus x.
    CStr kept(utf8_DupFromWideKeepLone(w, UTF_NTS));
    ASSERT_TRUE(kept);
    EXPECT_EQ("\xF0\x9F\x98\x80x\xED\xB0\x81y", std::string(kept.get())) << Hex(kept.get());
    Utf8Fault f{};
    ASSERT_TRUE(utf8_FindInvalid(kept.get(), UTF_NTS, &f));
    EXPECT_TRUE(f.surrogate);
    EXPECT_EQ(3u, f.unit);
    char msg[128];
    utf8_FaultText(f, "the SQL text", msg, sizeof msg);
    // The message counts from 1, so unit 3 appears as character 4.
    EXPECT_STREQ("Unpaired surrogate at character 4 of the SQL text", msg);
    // Valid text converts as the ordinary copy does.
    const uint16_t ok[] = {u'a', 0x00E9, 0};
    // For valid text, the KeepLone copy must match the ordinary copy byte for byte.
    CStr plain(utf8_DupFromWideN(ok, UTF_NTS)), same(utf8_DupFromWideKeepLone(ok, UTF_NTS));
    EXPECT_STREQ(plain.get(), same.get());
}

TEST(FaultText, NamesTheByteOfInvalidUtf8)
{
    Utf8Fault f{};
    ASSERT_TRUE(utf8_FindInvalid("caf\xE9", UTF_NTS, &f));
    char msg[128];
    utf8_FaultText(f, "the value", msg, sizeof msg);
    // Byte offset 3 appears as byte 4, so faults in invalid UTF-8 are reported by byte and counted
    // from 1.
    EXPECT_STREQ("Invalid UTF-8 sequence at byte 4 of the value", msg);
}

}  // namespace
