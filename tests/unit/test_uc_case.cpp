// The case maps that fold identifiers of wide applications.
#include <gtest/gtest.h>

#include <string>

#include "util/utf.h"

namespace {

TEST(UcCase, CodePoints)
{
    struct Case {
        uint32_t cp, lower, upper;
    };
    const Case cases[] = {
        {'A', 'a', 'A'},          {'z', 'z', 'Z'},          {0x00E9, 0x00E9, 0x00C9}, {0x00C9, 0x00E9, 0x00C9},
        {0x0131, 0x0131, 'I'},    {0x0130, 'i', 0x0130},    {0x2126, 0x03C9, 0x2126}, {0x212A, 'k', 0x212A},
        {0x212B, 0x00E5, 0x212B}, {0x03C2, 0x03C2, 0x03A3}, {0x0410, 0x0430, 0x0410}, {0x00DF, 0x00DF, 0x00DF},
        {0x1F80, 0x1F80, 0x1F88}, {0x10400, 0x10428, 0x10400}, {0x10428, 0x10428, 0x10400}, {'1', '1', '1'},
        {0x10A0, 0x10A0, 0x10A0},
        // The lunate sigma symbol upper-cases to the capital sigma.
        {0x03F2, 0x03F2, 0x03A3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(c.lower, uc_ToLower(c.cp));
        EXPECT_EQ(c.upper, uc_ToUpper(c.cp));
    }
    EXPECT_EQ(749u, uc_LowerEntries());
    EXPECT_EQ(759u, uc_UpperEntries());
    EXPECT_EQ(0, uc_CaseDelta(nullptr, 0, 'a'));
}

TEST(UcCase, Utf8InPlace)
{
    char a[32] = "caf\xC3\xA9 \xC4\xB1x";   // "café ıx"
    EXPECT_STREQ("CAF\xC3\x89 IX", utf8_ToUpper(a, sizeof a)) << "U+0131 becomes I in fewer bytes";
    char b[32] = "\xC3\x89T\xC3\x89 \xE2\x84\xA6";   // "ÉTÉ Ω" (ohm sign)
    EXPECT_STREQ("\xC3\xA9t\xC3\xA9 \xCF\x89", utf8_ToLower(b, sizeof b));
    // A mapping that needs more bytes than the buffer holds keeps whole characters.
    char c[4] = "\xC4\xB1\xC4";   // U+0131 and a cut sequence
    utf8_ToUpper(c, sizeof c);
    EXPECT_EQ('I', c[0]);
    char d[8] = "i";
    EXPECT_STREQ("I", utf8_ToUpper(d, sizeof d));
    EXPECT_EQ(nullptr, utf8_ToUpper(nullptr, 4));
}

}  // namespace
