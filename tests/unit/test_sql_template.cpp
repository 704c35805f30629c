// The SQL template expander: argument insertion, conditional sections with
// every test, wildcard helpers.
#include <gtest/gtest.h>

#include <string>

#include "drv_jdbc/sql_template.h"
#include "util/mpl.h"

namespace {

// Readable templates: "\xFF" escapes written as bytes by the cases below.
std::string Expand(const std::string& tmpl, std::vector<const char*> args)
{
    // reserve matters: emplace_back must never reallocate, or the data() pointers already stored
    // in ptrs could dangle. A null argument stays null in ptrs.
    std::vector<std::string> owned;
    std::vector<char*> ptrs;
    owned.reserve(args.size());
    for (const char* a : args) {
        if (!a) {
            ptrs.push_back(nullptr);
            continue;
        }
        owned.emplace_back(a);
        ptrs.push_back(owned.back().data());
    }
    MPL pool;
    mpl_init(&pool);
    // Expands into the pool. mpl_finish_size then hands back the buffer and a size that includes
    // the trailing NUL, hence the size - 1 below; the pool is destroyed only after the text has
    // been copied out.
    EXPECT_EQ(expandSqlTemplate(&pool, tmpl.c_str(), ptrs.data(), (int)ptrs.size()), 0);
    size_t size = 0;
    const char* out = (const char*)mpl_finish_size(&pool, &size);
    EXPECT_GE(size, 1u);
    EXPECT_EQ(out[size - 1], '\0') << "the expansion ends with a NUL";
    std::string s(out, size - 1);
    mpl_destroy(&pool);
    // The std::string form gives the same text.
    std::string direct;
    // The std::string entry point must produce the same text as the pool one for every case.
    sqlExpandTemplate(&direct, tmpl.c_str(), ptrs.data(), (int)ptrs.size());
    EXPECT_EQ(direct, s);
    return s;
}

// Escapes start with byte 0xFF and a code: 1 inserts argument k, counted from 1; 2 and 3 open an
// if or else-if with label, test number and argument; 4 is the else of a label; 5 ends it.
std::string Arg(int k) { return std::string("\xFF\x01") + (char)k; }
std::string If(char label, int test, int k) { return std::string("\xFF\x02") + label + (char)test + (char)k; }
std::string ElseIf(char label, int test, int k) { return std::string("\xFF\x03") + label + (char)test + (char)k; }
std::string Else(char label) { return std::string("\xFF\x04") + label; }
std::string End(char label) { return std::string("\xFF\x05") + label; }

struct TemplateCase {
    const char* name;
    std::string tmpl;
    std::vector<const char*> args;
    const char* expected;
};

class TemplateExpand : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateExpand, GivesText)
{
    const TemplateCase& c = GetParam();
    EXPECT_EQ(Expand(c.tmpl, c.args), c.expected);
}

// For argument "TA%", test 1 fails because the text is neither blank nor just "%", while test 3
// finds a wildcard, giving "AwildZ". A missing argument passes test 1, as an empty one does.
const std::string kSection = "A" + If('L', 1, 1) + "empty" + ElseIf('L', 3, 1) + "wild" + Else('L') + "plain" +
                             End('L') + "Z";

INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateExpand,
    ::testing::Values(
        TemplateCase{"NoEscapesCopied", "SELECT * FROM t WHERE a = 'x'", {}, "SELECT * FROM t WHERE a = 'x'"},
        TemplateCase{"ArgumentsInserted", "A" + Arg(1) + "B" + Arg(2) + "C", {"one", "two"}, "AoneBtwoC"},
        TemplateCase{"ArgumentBeyondCountIsNULL", "x=" + Arg(3), {"a", "b"}, "x=NULL"},
        TemplateCase{"CutArgumentEscape", std::string("x=\xFF\x01"), {"a"}, "x="},
        TemplateCase{"NullArgumentInsertsNothing", "[" + Arg(2) + "]", {"a", nullptr}, "[]"},
        TemplateCase{"ArgumentBytesNotInterpreted", "[" + Arg(1) + "]", {"\xFF\x01\x01 '\xFF'"}, "[\xFF\x01\x01 '\xFF']"},
        TemplateCase{"UnknownCodeDropped", std::string("a\xFF\x09") + "b", {}, "ab"},
        TemplateCase{"CutEscapeAtEnd", std::string("a\xFF"), {}, "a"},
        TemplateCase{"Test1EmptyTakesIf", kSection, {"  "}, "AemptyZ"},
        TemplateCase{"Test1PercentTakesIf", kSection, {"%"}, "AemptyZ"},
        TemplateCase{"Test1MissingArgumentIsEmpty", kSection, {}, "AemptyZ"},
        TemplateCase{"Test3WildcardTakesElseIf", kSection, {"TA%"}, "AwildZ"},
        TemplateCase{"NoTestHoldsTakesElse", kSection, {"TAB"}, "AplainZ"},
        TemplateCase{"Test2NotEmpty", "(" + If('M', 2, 1) + "has " + Arg(1) + End('M') + ")", {"x"}, "(has x)"},
        TemplateCase{"Test2EmptySkipsSection", "(" + If('M', 2, 1) + "has" + End('M') + ")", {""}, "()"},
        TemplateCase{"Test4NoWildcard", If('N', 4, 1) + "eq " + Arg(1) + Else('N') + "like" + End('N'), {"ABC"},
                     "eq ABC"},
        TemplateCase{"UnknownTestNeverHolds", If('N', 9, 1) + "yes" + Else('N') + "no" + End('N'), {"x"}, "no"},
        TemplateCase{"NestedLabels",
                     If('A', 2, 1) + "a" + If('B', 1, 2) + "b-empty" + Else('B') + "b=" + Arg(2) + End('B') + Else('A') +
                         "no-a" + End('A'),
                     {"x", "y"}, "ab=y"},
        TemplateCase{"NestedOuterFalse",
                     If('A', 1, 1) + "a" + If('B', 1, 2) + "b" + End('B') + Else('A') + "else" + End('A'), {"x", ""},
                     "else"},
        TemplateCase{"MissingEndStopsExpansion", "a" + If('A', 1, 1) + "b", {"x"}, "a"}),
    [](const auto& info) { return std::string(info.param.name); });

// Test 3 on "TAB\_1" finds only an escaped wildcard, so the else branch runs. The test also strips
// the backslash in the caller's own buffer, which is why the argument afterwards reads "TAB_1".
TEST(TemplateExpand, EscapedWildcardTakesElseBranchAndLosesBackslash)
{
    std::string arg = "TAB\\_1";
    char* args[1] = {arg.data()};
    const std::string tmpl = If('L', 3, 1) + "LIKE" + Else('L') + "= " + Arg(1) + End('L');
    std::string out;
    sqlExpandTemplate(&out, tmpl.c_str(), args, 1);
    EXPECT_EQ(out, "= TAB_1");
    EXPECT_STREQ(arg.c_str(), "TAB_1");
}

struct WildCase {
    const char* text;
    int wild;
    const char* after;
};

TEST(TemplateExpand, HasWildcardAndIsEmptyPattern)
{
    const WildCase cases[] = {
        {"abc", 0, "abc"}, {"a%", 1, "a%"}, {"_a", 1, "_a"}, {"a\\_b", 0, "a_b"}, {"a\\%b\\_", 0, "a%b_"},
        {"a\\_b%", 1, "a\\_b%"}, {"", 0, ""}, {"\\\\", 0, "\\\\"},
    };
    for (const WildCase& c : cases) {
        std::string s = c.text;
        // hasWildcard edits its argument. With no unescaped % or _ it removes the backslash before
        // escaped ones; when a real wildcard exists, as in "a\_b%", the text stays untouched.
        EXPECT_EQ(hasWildcard(s.data()), c.wild) << c.text;
        EXPECT_STREQ(s.c_str(), c.after) << c.text;
    }
    EXPECT_EQ(hasWildcard(nullptr), 0);
    // isEmptyPattern is true for null, empty and all-blank text and for exactly "%"; " %" with a
    // leading blank is not empty.
    EXPECT_EQ(isEmptyPattern(nullptr), 1);
    EXPECT_EQ(isEmptyPattern(""), 1);
    EXPECT_EQ(isEmptyPattern("   "), 1);
    EXPECT_EQ(isEmptyPattern("%"), 1);
    EXPECT_EQ(isEmptyPattern(" %"), 0);
    EXPECT_EQ(isEmptyPattern(" a "), 0);
}

}  // namespace
