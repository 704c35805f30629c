// Connection options: table, parser, value helpers, completed connection
// string, output copy and the masking of secrets in trace lines.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/pf_login.h"
#include "util/connstr.h"

namespace {

std::string Val(const ConnOptValues& v, int row) { return v.value[row] ? *v.value[row] : std::string("<none>"); }

// ---- option table ------------------------------------------------------------

TEST(ConnOptionTable, RowsMatchTheirIndexAndKeywordsAreUnique)
{
    static_assert(std::size(connOptionTable) == CO_COUNT && CO_COUNT == 30);
    std::set<std::string> seen;
    for (int i = 0; i < CO_COUNT; ++i) {
        EXPECT_TRUE(seen.insert(connOptionTable[i].keyword).second) << connOptionTable[i].keyword;
        EXPECT_EQ(connOptFind(connOptionTable[i].keyword), i);
    }
    EXPECT_STREQ(connOptionTable[CO_URL].iniKey, "URLString");
    EXPECT_STREQ(connOptionTable[CO_JET].keyword, "JET");
    EXPECT_EQ(connOptionTable[CO_PWD].shownInTrace, 0) << "the password never reaches the per-option trace";
    EXPECT_EQ(connOptionTable[CO_FDSN].shownInTrace, 0);
    for (int row : {CO_DSN, CO_DRIVER, CO_FILEDSN}) EXPECT_EQ(connOptionTable[row].iniKey, nullptr);
}

TEST(ConnOptFind, Cases)
{
    struct Case {
        const char* proves;
        const char* key;
        int row;
    } cases[] = {
        {"keywords match without regard to case", "pwd", CO_PWD},
        {"mixed case", "Dyn_Curs_Sensitivity", CO_DYN_CURS_SENSITIVITY},
        {"a blank after the keyword matches nothing", "UID ", -1},
        {"a blank before the keyword matches nothing", " UID", -1},
        {"unknown keyword", "SERVER", -1},
        {"empty keyword", "", -1},
        {"prefix of a keyword is not a match", "J_D", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(connOptFind(c.key), c.row) << c.proves;
}

// ---- parser --------------------------------------------------------------------

struct ParseCase {
    const char* proves;
    const char* text;
    int row;
    const char* value;  // nullptr: no value
};

TEST(ParseConnectString, Values)
{
    const ParseCase cases[] = {
        {"plain value", "DSN=h2;UID=sa", CO_UID, "sa"},
        {"one pair of braces is stripped", "PWD={a;b}", CO_PWD, "a;b"},
        {"a ';' in braces does not split the string", "PWD={a;b};UID=bob", CO_UID, "bob"},
        {"doubled closing brace stands for one", "PWD={x}}y}", CO_PWD, "x}y"},
        {"braced value may hold '=' and '{'", "URL={jdbc:h2:mem:a;MODE={x}", CO_URL, "jdbc:h2:mem:a;MODE={x"},
        {"blanks after the closing brace are allowed", "PWD={a} ;UID=u", CO_PWD, "a"},
        {"braced empty value", "PWD={}", CO_PWD, ""},
        {"braces inside an unbraced value stay and protect ';'", "URL=a={x;y};UID=u", CO_URL, "a={x;y}"},
        {"...and the next keyword still parses", "URL=a={x;y};UID=u", CO_UID, "u"},
        {"a stray '}' is an ordinary character and does not stop splitting", "URL=a}b;UID=u", CO_UID, "u"},
        {"keyword without value gives an empty value", "UID=;DSN=x", CO_UID, ""},
        {"attribute without '=' is ignored", "UID;DSN=x", CO_UID, nullptr},
        {"...and does not hide the next one", "UID;DSN=x", CO_DSN, "x"},
        {"the later duplicate wins", "UID=a;uid=b", CO_UID, "b"},
        {"value is taken after the first '='", "URL=jdbc:x?a=b", CO_URL, "jdbc:x?a=b"},
        {"keyword with a trailing blank is ignored", "UID =a", CO_UID, nullptr},
        {"blanks inside an unbraced value are kept", "UID= a b ", CO_UID, " a b "},
        {"empty attributes are skipped", ";;UID=a;;", CO_UID, "a"},
        {"a ';' inside braces of a PWD does not add keywords", "PWD={x;URL=evil};URL=good", CO_URL, "good"},
    };
    for (const auto& c : cases) {
        ConnOptValues v;
        std::string err;
        ASSERT_TRUE(parseConnectString(c.text, &v, &err)) << c.proves << ": " << err;
        if (c.value) {
            EXPECT_EQ(Val(v, c.row), c.value) << c.proves;
            EXPECT_TRUE(v.supplied[c.row]) << c.proves;
        } else {
            EXPECT_FALSE(v.value[c.row].has_value()) << c.proves;
            EXPECT_FALSE(v.supplied[c.row]) << c.proves;
        }
    }
}

TEST(ParseConnectString, MalformedGivesAClearErrorAndEmptyValues)
{
    const struct {
        const char* proves;
        const char* text;
        const char* inMessage;
    } cases[] = {
        {"braced value without its closing brace", "UID=u;PWD={abc;DSN=x", "missing closing brace"},
        {"doubled brace at the end leaves the value open", "PWD={abc}}", "missing closing brace"},
        {"text after the closing brace", "PWD={a}b;UID=u", "text after the closing brace"},
        {"unbalanced '{' in an unbraced value", "URL=jdbc:{x;UID=u", "unbalanced braces"},
    };
    for (const auto& c : cases) {
        ConnOptValues v;
        std::string err;
        EXPECT_FALSE(parseConnectString(c.text, &v, &err)) << c.proves;
        EXPECT_NE(err.find(c.inMessage), std::string::npos) << c.proves << ": " << err;
        for (int i = 0; i < CO_COUNT; ++i) EXPECT_FALSE(v.supplied[i] || v.value[i]) << c.proves;
    }
    ConnOptValues v;
    EXPECT_FALSE(parseConnectString("PWD={x", &v, nullptr)) << "the message pointer may be NULL";
}

TEST(ParseConnectString, ErrorMessageNamesTheKeywordButNeverTheValue)
{
    ConnOptValues v;
    std::string err;
    ASSERT_FALSE(parseConnectString("PWD={s3cret", &v, &err));
    EXPECT_NE(err.find("\"PWD\""), std::string::npos) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
}

TEST(ParseConnectString, EmptiesPreviousValues)
{
    ConnOptValues v;
    ASSERT_TRUE(parseConnectString("UID=a;PWD=b", &v, nullptr));
    ASSERT_TRUE(parseConnectString("DSN=x", &v, nullptr));
    EXPECT_FALSE(v.value[CO_UID].has_value());
    EXPECT_FALSE(v.supplied[CO_PWD]);
    ASSERT_TRUE(parseConnectString("", &v, nullptr));
    EXPECT_FALSE(v.supplied[CO_DSN]);
}

TEST(ParseConnectString, HugeValuesAndManyAttributesAreKeptWhole)
{
    std::string url(200000, 'u');
    std::string text = "URL={" + url + "};";
    for (int i = 0; i < 5000; ++i) text += "UID=u" + std::to_string(i) + ";";
    ConnOptValues v;
    ASSERT_TRUE(parseConnectString(text, &v, nullptr));
    EXPECT_EQ(Val(v, CO_URL), url);
    EXPECT_EQ(Val(v, CO_UID), "u4999");
}

TEST(ParseConnectString, DeepBracesNeedNoStack)
{
    std::string text = "URL=x" + std::string(100000, '{') + ";" + std::string(100000, '}') + ";UID=u";
    ConnOptValues v;
    ASSERT_TRUE(parseConnectString(text, &v, nullptr));
    EXPECT_EQ(Val(v, CO_UID), "u");
    EXPECT_EQ(Val(v, CO_URL).size(), 200002u);
}

// ---- value helpers ---------------------------------------------------------------

TEST(ConnOptBool, Cases)
{
    const struct {
        const char* proves;
        const char* value;  // nullptr: absent
        bool result;
    } cases[] = {
        {"TRUE", "TRUE", true},     {"any case", "yes", true},      {"1", "1", true},
        {"Yes mixed", "YeS", true}, {"FALSE", "FALSE", false},      {"0", "0", false},
        {"absent", nullptr, false}, {"empty", "", false},           {"blanks are not trimmed", " TRUE", false},
        {"longer word", "TRUEX", false}, {"11 is not 1", "11", false},
    };
    for (const auto& c : cases) {
        std::optional<std::string> v;
        if (c.value) v = c.value;
        EXPECT_EQ(connOptBool(v), c.result) << c.proves;
    }
}

TEST(ConnOptNumber, Cases)
{
    const struct {
        const char* proves;
        const char* value;
        int32_t result;
    } cases[] = {
        {"decimal", "42", 42},
        {"absent is 0", nullptr, 0},
        {"no digits is 0", "abc", 0},
        {"leading blanks and sign", "  -7", -7},
        {"stops at the first other character", "12abc", 12},
        {"plus sign", "+5", 5},
        {"too large is clamped", "99999999999999999999", 2147483647},
        {"too small is clamped", "-99999999999999999999", -2147483647 - 1},
        {"hexadecimal is not read", "0x10", 0},
        {"decimal comma is not a decimal point", "1,5", 1},
    };
    for (const auto& c : cases) {
        std::optional<std::string> v;
        if (c.value) v = c.value;
        EXPECT_EQ(connOptNumber(v), c.result) << c.proves;
    }
}

TEST(ConnOptFetchSize, ZeroNegativeOrAbsentGive60)
{
    EXPECT_EQ(connOptFetchSize(std::string("0")), 60);
    EXPECT_EQ(connOptFetchSize(std::nullopt), 60);
    EXPECT_EQ(connOptFetchSize(std::string("-5")), 60) << "a negative block size is meaningless";
    EXPECT_EQ(connOptFetchSize(std::string("200")), 200);
}

TEST(ConnOptSensitivity, FirstLetterDecides)
{
    EXPECT_EQ(connOptSensitivity(std::string("disabled")), CS_DISABLED);
    EXPECT_EQ(connOptSensitivity(std::string("Dx")), CS_DISABLED);
    EXPECT_EQ(connOptSensitivity(std::string("HIGH")), CS_HIGH);
    EXPECT_EQ(connOptSensitivity(std::string("h")), CS_HIGH);
    EXPECT_EQ(connOptSensitivity(std::string("medium")), CS_LOW);
    EXPECT_EQ(connOptSensitivity(std::string("")), CS_LOW);
    EXPECT_EQ(connOptSensitivity(std::nullopt), CS_LOW);
    EXPECT_STREQ(connSensitivityName(CS_DISABLED), "DISABLED");
    EXPECT_STREQ(connSensitivityName(CS_HIGH), "HIGH");
    EXPECT_STREQ(connSensitivityName(CS_LOW), "LOW");
}

TEST(ConnPromptDriverName, Cases)
{
    EXPECT_EQ(connPromptDriverName("{Korvanta ODBC}"), "Korvanta ODBC");
    EXPECT_EQ(connPromptDriverName("Korvanta"), "Korvanta");
    EXPECT_EQ(connPromptDriverName("x{name}tail"), "name");
    EXPECT_EQ(connPromptDriverName("name}tail"), "name") << "without '{' the text is kept up to its first '}'";
    EXPECT_EQ(connPromptDriverName("{open"), "open");
    EXPECT_EQ(connPromptDriverName(""), "");
}

// ---- quoting and the completed connection string -------------------------------

TEST(ConnStrQuote, Cases)
{
    const struct {
        const char* proves;
        const char* value;
        const char* quoted;
    } cases[] = {
        {"plain value stays", "abc", "abc"},
        {"empty stays empty", "", ""},
        {"';' is braced", "a;b", "{a;b}"},
        {"'}' is doubled inside braces", "a}b", "{a}}b}"},
        {"'{' is braced", "{x", "{{x}"},
        {"leading blank is braced", " a", "{ a}"},
        {"trailing tab is braced", "a\t", "{a\t}"},
        {"'=' needs no braces", "a=b", "a=b"},
    };
    for (const auto& c : cases) EXPECT_EQ(connStrQuote(c.value), c.quoted) << c.proves;
}

TEST(ConnStrQuote, QuotedValuesParseBackToThemselves)
{
    const char* values[] = {"a;b", "}", "}}", "{", "{a;b}", " x ", "a}b;c{d", ";URL=evil", "", "plain"};
    for (const char* value : values) {
        ConnOptValues v;
        std::string text = "PWD=" + connStrQuote(value) + ";UID=u";
        ASSERT_TRUE(parseConnectString(text, &v, nullptr)) << text;
        EXPECT_EQ(Val(v, CO_PWD), value) << text;
        EXPECT_EQ(Val(v, CO_UID), "u") << text;
        EXPECT_FALSE(v.supplied[CO_URL]) << text;
    }
}

TEST(ConnBuildOutString, DsnForm)
{
    ConnOptValues v;
    ASSERT_TRUE(parseConnectString("DSN=h2", &v, nullptr));
    ConnOutSettings s{"h2", "sa", "p;w", "org.h2.Driver", "jdbc:h2:mem:", 60};
    EXPECT_EQ(connBuildOutString(v, s), "DSN=h2;UID=sa;PWD={p;w};FBS=60");
}

TEST(ConnBuildOutString, DriverFormListsEveryOptionInOrder)
{
    ConnOptValues v;
    ASSERT_TRUE(parseConnectString("DRIVER={Korvanta};READONLY=yes;NLB=1;MAXROWS=10;NOAC=true;"
                                   "DYN_CURS_SENSITIVITY=high;DLF=1;PNSOSC=255;SQLDBMSNAME=H2;MASE=1;IV=1;IA=0;JET=1",
                                   &v, nullptr));
    ConnOutSettings s{"Default", "sa", "", "org.h2.Driver", "jdbc:h2:mem:a;MODE=PostgreSQL", 100};
    EXPECT_EQ(connBuildOutString(v, s),
              "DRIVER=Korvanta;UID=sa;PWD=;JDBC=org.h2.Driver;URL={jdbc:h2:mem:a;MODE=PostgreSQL};FBS=100;"
              "READONLY=yes;NLB=1;MAXROWS=10;NOAC=TRUE;DYN_CURS_SENSITIVITY=HIGH;DLF=TRUE;NRSSL=FALSE;"
              "J_DCAT=FALSE;J_DSCH=FALSE;J_SSTOFF=FALSE;J_NSQI=FALSE;PNSOSC=255;NSSSE=FALSE;LOGJCALLS=FALSE;"
              "SQLDBMSNAME=H2;MASE=1;IV=1;IA=0;NEGPRECFIX=FALSE;Server=Korvanta");
}

TEST(ConnBuildOutString, OutputStringParsesBackToTheSameValues)
{
    ConnOptValues v;
    ASSERT_TRUE(parseConnectString("DRIVER={K;V};SQLDBMSNAME={a}}b}", &v, nullptr));
    ConnOutSettings s{"", "u;x", "{p}", "cls", "k1=v1;password=x", 60};
    std::string out = connBuildOutString(v, s);
    ConnOptValues back;
    ASSERT_TRUE(parseConnectString(out, &back, nullptr)) << out;
    EXPECT_EQ(Val(back, CO_DRIVER), "K;V");
    EXPECT_EQ(Val(back, CO_UID), "u;x");
    EXPECT_EQ(Val(back, CO_PWD), "{p}");
    EXPECT_EQ(Val(back, CO_URL), "k1=v1;password=x");
    EXPECT_EQ(Val(back, CO_SQLDBMSNAME), "a}b");
}

TEST(ConnBuildOutString, LongValuesAreNeverCut)
{
    ConnOptValues v;
    ASSERT_TRUE(parseConnectString("DSN=x", &v, nullptr));
    std::string url(20000, 'x');
    ConnOutSettings s{"x", "u", "p", "c", url, 60};
    ConnOptValues dv;
    ASSERT_TRUE(parseConnectString("DRIVER=K", &dv, nullptr));
    std::string out = connBuildOutString(dv, s);
    EXPECT_NE(out.find(url), std::string::npos);
    EXPECT_GT(out.size(), 8192u);
}

// ---- copy to the caller's buffer ----------------------------------------------------

TEST(ConnStrCopyOut, Cases)
{
    const struct {
        const char* proves;
        const char* text;
        int64_t outMax;
        bool whole;
        const char* written;  // nullptr: buffer untouched
    } cases[] = {
        {"fits with its terminator", "abc", 4, true, "abc"},
        {"one byte short is cut", "abc", 3, false, "ab"},
        {"size 1 keeps only the terminator", "abc", 1, false, ""},
        {"size 0 writes nothing", "abc", 0, false, nullptr},
        {"negative size writes nothing", "abc", -4, false, nullptr},
        {"a UTF-8 character is never split", "ab\xC3\xA9", 4, false, "ab"},
        {"a 4-byte character is never split", "a\xF0\x9F\x98\x80z", 5, false, "a"},
        {"empty text fits in one byte", "", 1, true, ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(connStrCopyOut(c.text, buf, c.outMax), c.whole) << c.proves;
        if (c.written)
            EXPECT_STREQ(buf, c.written) << c.proves;
        else
            EXPECT_EQ(buf[0], '#') << c.proves;
    }
    EXPECT_TRUE(connStrCopyOut("abc", nullptr, 10)) << "no buffer asked for: nothing is cut";
}

// ---- masking -------------------------------------------------------------------------

TEST(ConnMaskSecrets, Cases)
{
    const struct {
        const char* proves;
        const char* text;
        const char* masked;
    } cases[] = {
        {"PWD value is masked", "DSN=x;UID=u;PWD=secret;FBS=60", "DSN=x;UID=u;PWD=***;FBS=60"},
        {"any case of PWD", "pwd=secret", "pwd=***"},
        {"a braced PWD is masked through its closing brace", "PWD={se;cr}}et};UID=u", "PWD=***;UID=u"},
        {"an unclosed braced PWD is masked to the end", "PWD={se;cret", "PWD=***"},
        {"'&' does not end a connection-string password", "PWD=ab&cd;UID=u", "PWD=***;UID=u"},
        {"empty password stays empty", "UID=u;PWD=;FBS=60", "UID=u;PWD=;FBS=60"},
        {"password property in a DataSource list", "serverName=h;password=ab&cd;user=u",
         "serverName=h;password=***;user=u"},
        {"Password in a URL query ends at '&'", "jdbc:pg://h/db?user=u&Password=s3&ssl=1",
         "jdbc:pg://h/db?user=u&Password=***&ssl=1"},
        {"PASSWORD after '?'", "jdbc:x?PASSWORD=s", "jdbc:x?PASSWORD=***"},
        {"password inside a braced URL of a connection string", "URL={jdbc:h2:mem:a;PASSWORD=s};UID=u",
         "URL={jdbc:h2:mem:a;PASSWORD=***;UID=u"},
        {"a key ending in password", "keyStorePassword=k;x=1", "keyStorePassword=***;x=1"},
        {"passwd and pwd suffixes", "passwd=a;dbPwd=b", "passwd=***;dbPwd=***"},
        {"URL-style password after ':'", "jdbc:x:password=s", "jdbc:x:password=***"},
        {"two secrets in one line", "PWD=a;URL={k=v;password=b}", "PWD=***;URL={k=v;password=***"},
        {"other keys stay", "UID=pwd;PASSWORDS=x", "UID=pwd;PASSWORDS=x"},
        {"no '=' at all", "nothing here", "nothing here"},
        {"empty text", "", ""},
        {"'=' at the start", "=x", "=x"},
        {"blanks around '='", "UID=u; PWD = se cret ;FBS=1", "UID=u; PWD = *** ;FBS=1"},
        {"a tab before '=' and a braced value after a blank", "Password\t= {a;b};x=1", "Password\t= ***;x=1"},
        {"URL user-info", "jdbc:postgresql://joe:s3cr@t@db.host:5432/x?ssl=1",
         "jdbc:postgresql://joe:***@db.host:5432/x?ssl=1"},
        {"user-info inside a driver's error text", "Unable to parse URL jdbc:x://u:pw@h/d",
         "Unable to parse URL jdbc:x://u:***@h/d"},
        {"a JDBC driver's message quoting the query password", "Unable to parse URL jdbc:x://h/d?user=u&password=pw",
         "Unable to parse URL jdbc:x://h/d?user=u&password=***"},
        {"a host with a port and no user-info stays", "jdbc:x://h:5432/d and me@mail", "jdbc:x://h:5432/d and me@mail"},
        {"user without a password stays", "jdbc:x://joe@h/d", "jdbc:x://joe@h/d"},
        {"bean properties as Java prints them", "{user=u, password=pw}", "{user=u, password=***"},
    };
    for (const auto& c : cases) EXPECT_EQ(connMaskSecrets(c.text), c.masked) << c.proves;
}

TEST(ConnMaskSecrets, OutputStringNeverShowsThePassword)
{
    const char* passwords[] = {"plain", "a;b", "x}y", "{z}", " lead", "a&b", "URL=x"};
    for (const char* pw : passwords) {
        ConnOptValues v;
        ASSERT_TRUE(parseConnectString("DSN=d", &v, nullptr));
        ConnOutSettings s{"d", "u", pw, "", "jdbc:x?password=" + std::string("q1") + "&a=1", 60};
        std::string out = connMaskSecrets(connBuildOutString(v, s));
        EXPECT_EQ(out.find(pw), std::string::npos) << pw << " -> " << out;
    }
}

// ---- installer line limit ----------------------------------------------------------------

TEST(ConnIniValueMayBeCut, Cases)
{
    EXPECT_FALSE(connIniValueMayBeCut(9, 512)) << "an ordinary URL";
    EXPECT_TRUE(connIniValueMayBeCut(9, 987)) << "\"URLString = \" and 987 characters fill the line";
    EXPECT_TRUE(connIniValueMayBeCut(3, 995)) << "\"UID=\" and 995 characters fill the line";
    EXPECT_FALSE(connIniValueMayBeCut(3, 900));
}

}  // namespace

// ---- login prompt stand-in ------------------------------------------------------------------

namespace {

TEST(KvtLogin, NoDialogCanBeShownSoThePromptFails)
{
    char* completed = reinterpret_cast<char*>(1);
    EXPECT_EQ(KvtLOGIN(nullptr, "Korvanta", "DSN=x", &completed, 'A'), KVT_LOGIN_FAILED);
    EXPECT_EQ(completed, nullptr) << "no string to free after a failed prompt";
    KvtLOGIN_Free(completed);
    EXPECT_EQ(KvtLOGIN(nullptr, nullptr, nullptr, nullptr, 'W'), KVT_LOGIN_FAILED) << "NULL arguments are harmless";
}

}  // namespace
