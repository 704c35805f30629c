// The cursor library's SQL: scanner tokens, parse and regeneration over a
// golden corpus, the analysis questions, the markers, bad input, threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "scrs/scr_analyse.h"
#include "scrs/scr_parse.h"
#include "util/containers.h"

namespace {

// An analysis freed however the test ends.
struct Analysis {
    // The wrapped analysis, initialised on construction and released in the destructor, so a
    // failed ASSERT that returns early still frees it. Several tests reuse one Analysis across
    // many SCR_AnalyseSQL calls, each call replacing the previous result.
    SCR_ANALYSIS a;
    Analysis() { SCR_InitAnalysis(&a); }
    ~Analysis() { SCR_FreeAnalysis(&a); }
    // Copying is deleted because two copies would both call SCR_FreeAnalysis on the same analysis.
    Analysis(const Analysis&) = delete;
    Analysis& operator=(const Analysis&) = delete;
    // Lets tests read fields as a->kind or a->flags, while get() supplies the pointer the SCR_
    // calls take.
    SCR_ANALYSIS* operator->() { return &a; }
    SCR_ANALYSIS* get() { return &a; }
};

// ---- Tokens ------------------------------------------------------------------------------

struct TokenCase {
    // Used only to name the generated test, so it must be a unique identifier.
    const char* name;
    // Held as std::string so a case can carry an embedded NUL byte, as NulFails does.
    std::string text;
    // Expected tokens in order: a bare kind such as "SELECT" or ",", or "KIND:spelling" when the
    // token keeps its text. A scan error ends the list with "ERROR:" and the message.
    std::vector<std::string> tokens;
};

class ScrTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ScrTokens, ScanAs)
{
    const TokenCase& c = GetParam();
    // Passes the explicit length rather than relying on a terminator, so the NUL case scans up to
    // the NUL and fails there instead of stopping short.
    EXPECT_EQ(scr_p_Tokens(c.text.data(), c.text.size()), c.tokens);
}

// Reading the cases: "SELECT1" splits into SELECT and UINT:1, so a keyword may run straight into a
// number. A keyword followed by more letters, such as "fromx", stays a name. ORDER and BY pair
// only across blanks, so "ORDER\nBY" gives IDENT:ORDER. "--" is two minus signs, not a comment.
// Inside braces, AND becomes a name. A text that begins with CREATE yields only OTHERSTMT, and one
// that begins with a non-letter fails at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrTokens,
    ::testing::Values(
        TokenCase{"KeywordsAnyCase", "select a FrOm T where", {"SELECT", "IDENT:a", "FROM", "IDENT:T", "WHERE"}},
        TokenCase{"Select1StartsWithSelect", "SELECT1 FROM t", {"SELECT", "UINT:1", "FROM", "IDENT:t"}},
        TokenCase{"KeywordPrefixIsIdentifier", "SELECT fromx, orderby", {"SELECT", "IDENT:fromx", ",", "IDENT:orderby"}},
        TokenCase{"NotEqualsIsOneOperator", "SELECT a != b", {"SELECT", "IDENT:a", "COMPOP:!=", "IDENT:b"}},
        TokenCase{"NotLessNotGreater", "SELECT a !< b !> c", {"SELECT", "IDENT:a", "COMPOP:!<", "IDENT:b", "COMPOP:!>", "IDENT:c"}},
        TokenCase{"Comparisons", "SELECT = <> < > <= >=",
                  {"SELECT", "COMPOP:=", "COMPOP:<>", "COMPOP:<", "COMPOP:>", "COMPOP:<=", "COMPOP:>="}},
        TokenCase{"OldOuterJoin", "SELECT a *= b =* c", {"SELECT", "IDENT:a", "OJCOMP:*=", "IDENT:b", "OJCOMP:=*", "IDENT:c"}},
        TokenCase{"OrderByOnlyWithBlanks", "SELECT ORDER BY ORDER\nBY", {"SELECT", "ORDER", "BY", "IDENT:ORDER", "BY"}},
        TokenCase{"JoinWords", "SELECT left join left outer Left(", {"SELECT", "JOINWORD", "JOIN", "JOINWORD", "OUTER", "IDENT:Left", "("}},
        TokenCase{"DoubleMinusIsTwoMinus", "SELECT --x", {"SELECT", "-", "-", "IDENT:x"}},
        TokenCase{"DoubledQuoteInString", "SELECT 'It''s'", {"SELECT", "STRING:'It''s'"}},
        TokenCase{"StringMayHoldNewline", "SELECT 'a\nb'", {"SELECT", "STRING:'a\nb'"}},
        TokenCase{"UnterminatedString", "SELECT 'abc", {"SELECT", "ERROR:Unterminated string literal."}},
        TokenCase{"QuotedNameWithDotsBlanksQuotes", "SELECT \"a.b c\"\"d\"", {"SELECT", "IDENT:\"a.b c\"\"d\""}},
        TokenCase{"BackQuotedName", "SELECT `a b`", {"SELECT", "IDENT:`a b`"}},
        TokenCase{"BackQuotedNameWithDoubledBackQuote", "SELECT `a.\"``b`", {"SELECT", "IDENT:`a.\"``b`"}},
        TokenCase{"Numbers", "SELECT 12 1.5 .5 3. 1e10 2.5E-3 0x1F",
                  {"SELECT", "UINT:12", "EXACT:1.5", "EXACT:.5", "EXACT:3.", "APPROX:1e10", "APPROX:2.5E-3", "HEX:0x1F"}},
        TokenCase{"AtNames", "SELECT @p1, @@rowcount, t@12, t@link",
                  {"SELECT", "IDENT:@p1", ",", "IDENT:@@rowcount", ",", "IDENT:t@12", ",", "IDENT:t", "@", "IDENT:link"}},
        TokenCase{"EscapesAndConstants", "SELECT {d '2020-01-02'} {ts '2020-01-02 10:11:12.5'} {fn f(x)}",
                  {"SELECT", "ESCOPEN", "DCONST:d '2020-01-02'", "ESCCLOSE", "ESCOPEN", "TSCONST:ts '2020-01-02 10:11:12.5'",
                   "ESCCLOSE", "ESCOPEN", "FN", "IDENT:f", "(", "IDENT:x", ")", "ESCCLOSE"}},
        TokenCase{"NormalKeywordsAreNamesInsideEscape", "SELECT {oj a AND b} AND",
                  {"SELECT", "ESCOPEN", "OJ", "IDENT:a", "IDENT:AND", "IDENT:b", "ESCCLOSE", "AND"}},
        TokenCase{"VendorEscape", "SELECT --(* vendor(Microsoft), product(ODBC) fn f() *)--",
                  {"SELECT", "ESCOPEN", "FN", "IDENT:f", "(", ")", "ESCCLOSE"}},
        TokenCase{"LikeEscapeClause", "SELECT ESCAPE '\\'", {"SELECT", "LIKEESC:ESCAPE '\\'"}},
        TokenCase{"SetFunctionsAndSingles", "SELECT count(*) || ?;@:", {"SELECT", "SETFN:count", "(", "*", ")", "CONCAT", "?", ";", "@", ":"}},
        TokenCase{"OtherStatementEndsAtNextCharacter", "CREATE TABLE t", {"OTHERSTMT"}},
        TokenCase{"CallBrace", "{call p(?)}", {"CALLBRACE"}},
        TokenCase{"CharacterStartingNoTokenFails", "SELECT a # b", {"SELECT", "IDENT:a", "ERROR:syntax error"}},
        TokenCase{"BraceOutsideEscapeFails", "SELECT a }", {"SELECT", "IDENT:a", "ERROR:syntax error"}},
        TokenCase{"ByteF5Fails", "SELECT \xF5", {"SELECT", "ERROR:syntax error"}},
        TokenCase{"NulFails", std::string("SELECT a\0b", 10), {"SELECT", "IDENT:a", "ERROR:syntax error"}},
        TokenCase{"NonLetterFirstFails", "(SELECT 1)", {"ERROR:syntax error"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Golden corpus: statement -> kind, flags, regenerated text ---------------------------

struct GoldenCase {
    // Reading the cases: kind and flags are the raw values the analysis must report. regenerated
    // is the exact text SCR_Text returns, including the runs of blanks left where clauses are
    // absent. For "SELECT 1" that is two blanks after SELECT and six at the end.
    const char* name;
    const char* text;
    int32_t kind;
    uint16_t flags;
    const char* regenerated;
};

class ScrGolden : public ::testing::TestWithParam<GoldenCase> {};

// Parses each statement, checks kind, flags and the regenerated text, and then parses that
// regenerated text again. The second pass must reproduce it byte for byte, so the regenerated form
// is a fixed point of parse-and-regenerate.
TEST_P(ScrGolden, RegeneratesAndRegeneratesAgainTheSame)
{
    const GoldenCase& c = GetParam();
    Analysis a;
    // The third argument is 0 here, which asks for flags; SkipFlagsAndNonSelectKinds passes 1 and
    // gets no flags. On failure the message and the echo in resultText are printed to show where
    // parsing stopped.
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), c.text, 0, 1), ST_OK) << (a->message ? a->message : "") << " at " << a->resultText;
    EXPECT_EQ(a->kind, c.kind);
    EXPECT_EQ(a->flags, c.flags);
    EXPECT_STREQ(SCR_Text(a.get()), c.regenerated);
    // A successful analysis leaves message null; only the failure path fills it.
    EXPECT_EQ(a->message, nullptr);
    // Call and other statements regenerate to an empty text, as the Call and OtherStatement cases
    // show. Parsing "" fails with 68, as the Empty failure case shows, so the second pass is
    // skipped for them.
    if (c.kind == SCR_KIND_OTHER || c.kind == SCR_KIND_CALL) return;   // known by the first word only
    // The copy is needed because the next SCR_AnalyseSQL call on the same analysis replaces what
    // SCR_Text returned.
    const std::string once = SCR_Text(a.get());
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), once.c_str(), 0, 1), ST_OK);
    EXPECT_EQ(once, SCR_Text(a.get())) << "regenerating the regenerated text";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrGolden,
    ::testing::Values(
        GoldenCase{"LeadingBlanks", "  SELECT a FROM t", 74, 0, "SELECT  a FROM t      "},
        GoldenCase{"LowerCaseKeepsNames", "select distinct a.x, b.y as yy from own.tab a, cat.own.t2 b where a.k = b.k "
                   "and (a.z > 5 or b.w <> 'x') order by 1, a.x desc", 74, 0x24,
                   "SELECT DISTINCT a.x, b.y AS yy FROM own.tab  a, cat.own.t2  b WHERE a.k = b.k AND ( a.z > 5 OR "
                   "b.w <> 'x' )    ORDER BY 1 , a.x DESC "},
        GoldenCase{"StarTwoTablesOrderNumber", "SELECT * FROM a, b ORDER BY 1", 74, 0x24, "SELECT  * FROM a, b     ORDER BY 1  "},
        GoldenCase{"NoFrom", "SELECT 1", 74, 0, "SELECT  1      "},
        GoldenCase{"EmptyWhere", "SELECT a FROM t WHERE", 74, 0, "SELECT  a FROM t WHERE      "},
        GoldenCase{"TableStars", "SELECT t.*, o.t.* FROM t", 74, 0, "SELECT  t.*, o.t.* FROM t      "},
        GoldenCase{"LeftOuterJoin", "SELECT a FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.b", 74, 0x120,
                   "SELECT  a FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.b      "},
        GoldenCase{"OuterJoinEscape", "SELECT a FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.b}", 74, 0x120,
                   "SELECT  a FROM { oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.b }      "},
        GoldenCase{"InnerJoin", "SELECT a FROM t1 inner join t2 ON t1.a = t2.b", 74, 0x20,
                   "SELECT  a FROM t1 INNER JOIN t2 ON t1.a = t2.b      "},
        GoldenCase{"SubqueryInIn", "SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d = 2)", 74, 0,
                   "SELECT  a FROM t WHERE b IN ( SELECT  c FROM u WHERE d = 2   )     "},
        GoldenCase{"DerivedTable", "SELECT a FROM (SELECT b FROM u WHERE c = 1) d", 74, 0,
                   "SELECT  a FROM ( SELECT  b FROM u WHERE c = 1     )  d       "},
        GoldenCase{"SimpleCase", "SELECT CASE a WHEN 1 THEN 'one' ELSE 'other' END FROM t", 74, 0,
                   "SELECT  CASE a WHEN 1 THEN 'one' ELSE 'other' END FROM t      "},
        GoldenCase{"SearchedCase", "SELECT CASE WHEN a = 1 THEN 'one' ELSE 'other' END FROM t", 74, 0,
                   "SELECT  CASE WHEN a = 1 THEN 'one' ELSE 'other' END FROM t      "},
        GoldenCase{"Top", "SELECT TOP 10 a FROM t", 74, 0, "SELECT  TOP 10   a FROM t      "},
        GoldenCase{"TopPercentTies", "SELECT TOP 10 PERCENT WITH TIES a FROM t", 74, 0,
                   "SELECT  TOP 10 PERCENT WITH TIES a FROM t      "},
        GoldenCase{"TopExpression", "SELECT DISTINCT TOP (5) a FROM t", 74, 0, "SELECT DISTINCT TOP (5)   a FROM t      "},
        GoldenCase{"TopTwoNumbers", "SELECT TOP 1,2 a FROM t", 74, 0, "SELECT  TOP 1,2   a FROM t      "},
        GoldenCase{"TopTwoExpressions", "SELECT TOP (1, 2) PERCENT a FROM t", 74, 0, "SELECT  TOP (1, 2) PERCENT  a FROM t      "},
        GoldenCase{"SetFunctions", "SELECT COUNT(*), sum(x), MAX(DISTINCT y) FROM t GROUP BY a HAVING count(*) > 1",
                   74, 0x88, "SELECT  COUNT (*), sum( x ), MAX( DISTINCT y ) FROM t  GROUP BY a HAVING COUNT (*) > 1   "},
        GoldenCase{"UnionOrderBy", "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", 74, 0x14,
                   "SELECT  a FROM t    UNION SELECT  b FROM u     ORDER BY 1   "},
        GoldenCase{"UnionAll", "SELECT a FROM t UNION ALL SELECT b FROM u", 74, 0x10,
                   "SELECT  a FROM t    UNION ALL SELECT  b FROM u       "},
        GoldenCase{"InsertValues", "insert into t (a, b) values (1, 'x')", 28, 0, "INSERT INTO t ( a, b ) VALUES ( 1, 'x' )"},
        GoldenCase{"InsertMarkersNullEscape", "INSERT INTO t VALUES (?, ?+1, NULL, {d '2020-01-02'})", 28, 0,
                   "INSERT INTO t  VALUES ( ?, ? + 1, NULL, { d '2020-01-02' } )"},
        GoldenCase{"InsertSelect", "INSERT INTO t SELECT a FROM u", 28, 0, "INSERT INTO t  SELECT  a FROM u     "},
        GoldenCase{"SearchedUpdate", "UPDATE t SET a = 1, b = NULL WHERE c = ?", 97, 0, "UPDATE t SET a = 1, b = NULL WHERE c = ?"},
        GoldenCase{"UpdateFrom", "UPDATE t SET a = u.b FROM u WHERE t.k = u.k", 97, 0, "UPDATE t SET a = u.b FROM u WHERE t.k = u.k"},
        GoldenCase{"PositionedUpdate", "UPDATE t SET a = 1 WHERE CURRENT OF c1", 96, 0, "UPDATE t SET a = 1 WHERE CURRENT OF c1"},
        GoldenCase{"SearchedDelete", "DELETE FROM t WHERE a = 1", 19, 0, "DELETE FROM t WHERE a = 1"},
        GoldenCase{"DeleteAll", "DELETE FROM own.t", 19, 0, "DELETE FROM own.t "},
        GoldenCase{"PositionedDelete", "DELETE FROM t WHERE CURRENT OF c1", 18, 0, "DELETE FROM t WHERE CURRENT OF c1"},
        GoldenCase{"Call", "{call p(?)}", 61, 0, ""},
        GoldenCase{"CallReturn", "{?= call p}", 61, 0, ""},
        GoldenCase{"OtherStatement", "CREATE TABLE t (a int)", 0, 0, ""},
        GoldenCase{"Escapes", "SELECT {fn UCASE(a)}, {d '2020-01-01'}, {t '10:11:12'}, {ts '2020-01-01 10:11:12.5'} FROM t",
                   74, 0, "SELECT  { fn UCASE( a ) }, { d '2020-01-01' }, { t '10:11:12' }, { ts '2020-01-01 10:11:12.5' } FROM t      "},
        GoldenCase{"VendorEscapeKeepsItsForm", "SELECT --(* VENDOR(Microsoft), PRODUCT(ODBC) fn UCASE(a) *)-- FROM t", 74, 0,
                   "SELECT   --(* VENDOR(Microsoft), PRODUCT(ODBC)  fn UCASE( a )  *)-- FROM t      "},
        GoldenCase{"FunctionArgumentForms", "SELECT {fn CONVERT(a, SQL_INTEGER)}, {fn EXTRACT(YEAR FROM d)}, {fn f()} FROM t",
                   74, 0, "SELECT  { fn CONVERT( a, SQL_INTEGER ) }, { fn EXTRACT( YEAR FROM d ) }, { fn f(  ) } FROM t      "},
        GoldenCase{"LikeEscapes", "SELECT a FROM t WHERE b LIKE 'x%' {escape '\\'} AND c NOT LIKE ? ESCAPE '!'", 74, 0,
                   "SELECT  a FROM t WHERE b LIKE 'x%' { escape '\\' } AND c NOT LIKE ? ESCAPE '!'     "},
        GoldenCase{"Predicates", "SELECT a FROM t WHERE b BETWEEN 1 AND 2 AND c NOT BETWEEN 3 AND 4 OR d IS NULL OR e IS NOT NULL",
                   74, 0, "SELECT  a FROM t WHERE b BETWEEN 1 AND 2 AND c NOT BETWEEN 3 AND 4 OR d IS NULL OR e IS NOT NULL     "},
        GoldenCase{"InLists", "SELECT a FROM t WHERE b IN (1, 2, 'x', ?) AND c NOT IN (USER)", 74, 0,
                   "SELECT  a FROM t WHERE b IN ( 1, 2, 'x', ? ) AND c NOT IN ( USER )     "},
        GoldenCase{"QuantifiedExists", "SELECT a FROM t WHERE b = ANY (SELECT c FROM u) AND EXISTS (SELECT d FROM v)", 74, 0,
                   "SELECT  a FROM t WHERE b = ANY ( SELECT  c FROM u    ) AND EXISTS ( SELECT  d FROM v    )     "},
        GoldenCase{"OldOuterJoinComparison", "SELECT a FROM t, u WHERE t.a *= u.b", 74, 0x120,
                   "SELECT  a FROM t, u WHERE t.a *= u.b     "},
        GoldenCase{"BangOperatorsKept", "SELECT a FROM t WHERE a != b AND c !< d AND e !> f", 74, 0,
                   "SELECT  a FROM t WHERE a != b AND c !< d AND e !> f     "},
        GoldenCase{"Arithmetic", "SELECT a || b, -c, +d, e * f / g - h FROM t", 74, 0, "SELECT  a || b, -c, +d, e * f / g - h FROM t      "},
        GoldenCase{"QuotedNames", "SELECT \"my col\", \"a.b\" FROM \"my table\" WHERE \"x\"\"y\" = 1", 74, 0,
                   "SELECT  \"my col\", \"a.b\" FROM \"my table\" WHERE \"x\"\"y\" = 1     "},
        GoldenCase{"StringsKeepSpelling", "SELECT a FROM t WHERE s = 'Abc' OR s = 'abc' OR s = 'It''s'", 74, 0,
                   "SELECT  a FROM t WHERE s = 'Abc' OR s = 'abc' OR s = 'It''s'     "},
        GoldenCase{"StringWithNewline", "SELECT a FROM t WHERE s = 'line1\nline2'", 74, 0,
                   "SELECT  a FROM t WHERE s = 'line1\nline2'     "},
        GoldenCase{"ByteFFInLiteralSurvives", "SELECT a FROM t WHERE s = '\xFF\x01\x01\xFF'", 74, 0,
                   "SELECT  a FROM t WHERE s = '\xFF\x01\x01\xFF'     "},
        GoldenCase{"OrderWithoutByIsAName", "SELECT a FROM t ORDER", 74, 0, "SELECT  a FROM t  ORDER      "},
        GoldenCase{"NumbersAndHex", "SELECT 0x1F, 1.5, .5, 1e10 FROM t", 74, 0, "SELECT  0x1F, 1.5, .5, 1e10 FROM t      "},
        GoldenCase{"Select1", "SELECT1 FROM t", 74, 0, "SELECT  1 FROM t      "},
        GoldenCase{"AtNames", "select a from t where b = @p1 and c = @@rowcount", 74, 0,
                   "SELECT  a FROM t WHERE b = @p1 AND c = @@rowcount     "},
        GoldenCase{"LinkAndServerNames", "SELECT a FROM own.tab@link, q:o.t, s@q:o.t, c..t", 74, 0x20,
                   "SELECT  a FROM own.tab@link, q:o.t, s@q:o.t, c..t      "},
        GoldenCase{"UserAndParams", "SELECT USER, ? FROM t WHERE USER IS NOT NULL AND a LIKE USER", 74, 0,
                   "SELECT  USER, ? FROM t WHERE USER IS NOT NULL AND a LIKE USER      "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- Failures: status 68 with the echo and the message ----------------------------------

struct FailCase {
    // Held as std::string so cases can contain NUL bytes; SCR_AnalyseSQLN receives the length
    // explicitly.
    const char* name;
    std::string text;
    const char* echo;      // NULL: not checked (long texts)
    // The exact message expected; the cases use "syntax error", "Unterminated string literal." and
    // "memory exhausted".
    const char* message;
};

class ScrFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(ScrFailure, Answers68WithEchoAndMessage)
{
    const FailCase& c = GetParam();
    Analysis a;
    // SCR_AnalyseSQLN takes a pointer and a length, so text after an embedded NUL is still offered
    // to the parser. The NUL cases show the NUL then fails the scan like any other byte that
    // starts no token.
    EXPECT_EQ(SCR_AnalyseSQLN(a.get(), c.text.data(), c.text.size(), 0, 0), 68);
    // On failure no tree is kept, yet resultText and message are both filled; the asserts make the
    // strlen below safe from a null pointer.
    EXPECT_EQ(a->tree, nullptr);
    ASSERT_NE(a->resultText, nullptr);
    ASSERT_NE(a->message, nullptr);
    if (c.echo) {
        // The echo is the statement up to the failing point, then '^'. Whitespace is normalised,
        // so "ORDER\nBY a" echoes as "ORDER BY^". Inside a subquery, the echo restarts at the
        // inner SELECT.
        EXPECT_STREQ(a->resultText, c.echo);
    }
    EXPECT_STREQ(a->message, c.message);
    // Every echo ends in the caret. Even for empty input the echo is "^", so strlen is at least 1
    // and the index never underflows.
    EXPECT_EQ(a->resultText[strlen(a->resultText) - 1], '^');
    // A failed analysis reports the kind SCR_KIND_OTHER rather than the kind of its first word, so
    // a failed SELECT is not reported as a SELECT.
    EXPECT_EQ(a->kind, SCR_KIND_OTHER);
}

std::string Nested(int depth)
{
    // Wraps the single select item in depth pairs of parentheses; Nested(2) gives "SELECT ((a))
    // FROM t".
    return "SELECT " + std::string(depth, '(') + "a" + std::string(depth, ')') + " FROM t";
}

// An unterminated string cuts the echo before the quote, even when more text follows, and reports
// its own message. A stray '}' or an unmatched '"' is a plain syntax error. Nested(10000)
// overflows the parser stack and reports "memory exhausted", which is why its echo is not checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrFailure,
    ::testing::Values(
        FailCase{"Empty", "", "^", "syntax error"},
        FailCase{"OnlyBlanks", "  \n\t", "^", "syntax error"},
        FailCase{"SyntaxError", "SELECT a FROM t WHERE a = = 1", "SELECT a FROM t WHERE a = =^", "syntax error"},
        FailCase{"EchoRestartsAtStatementKeyword", "SELECT a FROM t WHERE b IN (SELECT c FROM)",
                 "SELECT c FROM)^", "syntax error"},
        FailCase{"UnterminatedString", "SELECT a FROM t WHERE s = 'abc", "SELECT a FROM t WHERE s = ^",
                 "Unterminated string literal."},
        FailCase{"UnterminatedStringBeforeMoreText", "SELECT a FROM t WHERE s = 'abc AND b = 1",
                 "SELECT a FROM t WHERE s = ^", "Unterminated string literal."},
        FailCase{"UnbalancedQuote", "SELECT \"abc FROM t", "SELECT ^", "syntax error"},
        FailCase{"UnbalancedOpenBrace", "SELECT {fn f(a) FROM t", "SELECT {fn f(a) FROM^", "syntax error"},
        FailCase{"UnbalancedCloseBrace", "SELECT a FROM t }", "SELECT a FROM t ^", "syntax error"},
        FailCase{"NulInsideTheText", std::string("SELECT a FROM t WHERE s = 'x\0y'", 32), "SELECT a FROM t WHERE s = ^",
                 "Unterminated string literal."},
        FailCase{"NulAfterAName", std::string("SELECT a\0 FROM t", 16), "SELECT a^", "syntax error"},
        FailCase{"InvalidUtf8Byte", "SELECT a\xFF FROM t", "SELECT a^", "syntax error"},
        FailCase{"CharacterStartingNoToken", "SELECT a FROM t WHERE a = [x]", "SELECT a FROM t WHERE a = ^", "syntax error"},
        FailCase{"NonLetterFirst", "(SELECT 1)", "^", "syntax error"},
        FailCase{"StarOfAnotherSetFunction", "SELECT SUM(*) FROM t", "SELECT SUM(*)^", "syntax error"},
        FailCase{"SetItemWithOtherOperator", "UPDATE t SET a < 1", "UPDATE t SET a < 1^", "syntax error"},
        FailCase{"OrderNewlineBy", "SELECT a FROM t ORDER\nBY a", "SELECT a FROM t ORDER BY^", "syntax error"},
        FailCase{"AndInsideOuterJoinEscape", "SELECT a FROM {oj t LEFT OUTER JOIN u ON t.a = u.a AND t.b = u.b}",
                 "SELECT a FROM {oj t LEFT OUTER JOIN u ON t.a = u.a AND^", "syntax error"},
        FailCase{"TrailingText", "SELECT a FROM t x y", "SELECT a FROM t x y^", "syntax error"},
        FailCase{"NestingDeeperThanTheStack", Nested(10000), nullptr, "memory exhausted"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of NestingDeeperThanTheStack: 1500 levels still fit. Each parenthesis
// regenerates as "( " and " )", and the missing WHERE and later clauses leave six trailing blanks.
TEST(ScrAnalyse, DeepButFittingNestingRegenerates)
{
    Analysis a;
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), Nested(1500).c_str(), 0, 0), ST_OK);
    std::string expected = "SELECT  ";
    for (int i = 0; i < 1500; ++i) expected += "( ";
    expected += "a";
    for (int i = 0; i < 1500; ++i) expected += " )";
    EXPECT_EQ(SCR_Text(a.get()), expected + " FROM t      ");
}

TEST(ScrAnalyse, LongListsRegenerateWhole)
{
    // A 15,000-item IN list is a chain of 15,000 list nodes.
    std::string text = "SELECT a FROM t WHERE b IN (0";
    // The expected text follows the regeneration rules: "( " after IN, ", " before each item, and
    // " )" plus five trailing blanks, since a WHERE is present.
    std::string expected = "SELECT  a FROM t WHERE b IN ( 0";
    for (int i = 1; i < 15000; ++i) {
        text += "," + std::to_string(i);
        expected += ", " + std::to_string(i);
    }
    text += ")";
    expected += " )     ";
    Analysis a;
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), text.c_str(), 0, 0), ST_OK);
    EXPECT_EQ(SCR_Text(a.get()), expected);
    // And an INSERT of 5,000 values, and a 10 MB statement.
    std::string insert = "INSERT INTO t VALUES ('x'";
    for (int i = 1; i < 5000; ++i) insert += ", " + std::to_string(i);
    insert += ")";
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), insert.c_str(), 0, 0), ST_OK);
    // The regeneration adds exactly three bytes to this INSERT: a blank after the table name, one
    // after "(" and one before ")". The items were already written with ", ".
    EXPECT_EQ(strlen(SCR_Text(a.get())), insert.size() + 3);
    // 10 MB of text: one literal, then the same literal left open.
    std::string big = "SELECT a FROM t WHERE b = '" + std::string(10 * 1024 * 1024, 'x') + "'";
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), big.c_str(), 0, 0), ST_OK);
    // Six extra bytes: the second blank after SELECT and five trailing blanks for a statement with
    // a WHERE. The 10 MB literal is carried through unchanged.
    EXPECT_EQ(strlen(SCR_Text(a.get())), big.size() + 6);
    // Dropping the closing quote leaves the literal open, so the analysis fails and the echo stops
    // just before the quote.
    big.resize(big.size() - 1);
    EXPECT_EQ(SCR_AnalyseSQL(a.get(), big.c_str(), 0, 0), 68);
    EXPECT_STREQ(a->resultText, "SELECT a FROM t WHERE b = ^");
    // A million unary plus signs in front of ')' leave the statement without an operand before the
    // closing parenthesis, and the call must answer 68 rather than accept it.
    big = "SELECT a FROM t WHERE b IN (1" + std::string(1000000, '+') + ")";
    EXPECT_EQ(SCR_AnalyseSQL(a.get(), big.c_str(), 0, 0), 68);
}

// ---- Tables, select list, ORDER BY ------------------------------------------------------

struct TableCase {
    const char* name;
    const char* text;
    int catalog;
    // Each inner vector holds qualifier, owner, name, alias and link, in that order; empty strings
    // stand for parts that are absent.
    std::vector<std::vector<std::string>> tables;   // qualifier, owner, name, alias, link
};

class ScrTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(ScrTables, GivesItems)
{
    const TableCase& c = GetParam();
    Analysis a;
    // The catalog flag is passed to both the analysis and SCR_TablesGet. With 0, a three-part name
    // loses its first part: "cat.own.tab" gives owner own and name tab, and no qualifier.
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), c.text, 1, c.catalog), ST_OK);
    // The list holds SCR_TABLEITEM values of that size; arr_Free at the end takes
    // SCR_FreeTableItem to release each item.
    DYNARR* list = arr_Create(sizeof(SCR_TABLEITEM));
    ASSERT_EQ(SCR_TablesGet(a.get(), list, c.catalog), ST_OK);
    std::vector<std::vector<std::string>> got;
    for (uint32_t i = 0; i < list->count; ++i) {
        const SCR_TABLEITEM* t = (const SCR_TABLEITEM*)arr_Get(list, i);
        got.push_back({t->qualifier, t->owner, t->name, t->alias, t->link});
    }
    arr_Free(&list, SCR_FreeTableItem);
    EXPECT_EQ(got, c.tables);
}

// From the ColonForms data: "q:t" puts q in the qualifier. "s@q:o.t" gives qualifier s, owner o,
// name t and link q. "c..t" skips the owner. Tables inside joins, derived tables and {oj} escapes
// are all listed in text order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrTables,
    ::testing::Values(
        TableCase{"CatalogOwnerTableAlias", "SELECT a FROM cat.own.tab x", 1, {{"cat", "own", "tab", "x", ""}}},
        TableCase{"QualifierDroppedWithoutCatalogs", "SELECT a FROM cat.own.tab x", 0, {{"", "own", "tab", "x", ""}}},
        TableCase{"Link", "SELECT a FROM own.tab@link", 1, {{"", "own", "tab", "", "link"}}},
        TableCase{"ColonForms", "SELECT a FROM q:t, q:o.t AS y, s@q:o.t, c..t", 1,
                  {{"q", "", "t", "", ""}, {"q", "o", "t", "y", ""}, {"s", "o", "t", "", "q"}, {"c", "", "t", "", ""}}},
        TableCase{"QuotedNamesStayWhole", "SELECT a FROM \"my.own\".\"tab le\" \"a.b\"", 1,
                  {{"", "\"my.own\"", "\"tab le\"", "\"a.b\"", ""}}},
        TableCase{"JoinsAndDerivedTables",
                  "SELECT a FROM t1 LEFT JOIN t2 ON t1.a = t2.a, (SELECT b FROM t3) d, {oj t4 RIGHT OUTER JOIN t5 ON t4.a = t5.a}",
                  0, {{"", "", "t1", "", ""}, {"", "", "t2", "", ""}, {"", "", "t3", "", ""}, {"", "", "t4", "", ""},
                      {"", "", "t5", "", ""}}},
        TableCase{"NoFrom", "SELECT 1", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A table's parts as the data source names tables: qualifier, owner, name, link.
TEST(ScrTables, PartsReadByTheDataSourcesNaming)
{
    // Five namings are built from the same struct with different field values; the outcomes below
    // show how each one reads a name. Only atEndAt uses "@" as its separator.
    const SCS_NAMING schemas{true, true, false, "."}, catalogs{true, false, false, "."},
        atEnd{true, false, true, "."}, atEndAt{true, false, true, "@"}, neither{false, false, false, "."};
    struct Case {
        const char* text;
        SCS_NAMING naming;
        std::vector<std::string> parts;
    } cases[] = {
        {"SELECT a FROM db.t", schemas, {"", "db", "t", ""}},
        {"SELECT a FROM db.t", catalogs, {"db", "", "t", ""}},
        {"SELECT a FROM `my db`.`t.x`", catalogs, {"`my db`", "", "`t.x`", ""}},
        {"SELECT a FROM t.db", atEnd, {"db", "", "t", ""}},
        {"SELECT a FROM t@db", atEndAt, {"db", "", "t", ""}},
        {"SELECT a FROM t@link", atEnd, {"", "", "t", "link"}},
        {"SELECT a FROM c..t", catalogs, {"c", "", "t", ""}},
        {"SELECT a FROM t", catalogs, {"", "", "t", ""}},
        {"SELECT a FROM s.t", neither, {"", "s", "t", ""}},
    };
    // Each case is parsed with catalogs on and asks for a single table, so only item 0 is read.
    for (const Case& c : cases) {
        Analysis a;
        ASSERT_EQ(SCR_AnalyseSQL(a.get(), c.text, 1, 1), ST_OK) << c.text;
        DYNARR* list = arr_Create(sizeof(SCR_TABLEITEM));
        ASSERT_EQ(SCR_TablesGet(a.get(), list, 1), ST_OK) << c.text;
        auto* t = (SCR_TABLEITEM*)arr_Get(list, 0);
        // Rewrites the item's parts in place according to the naming. "db.t" gives owner db under
        // schemas and qualifier db under catalogs. "t.db" under atEnd puts db in the qualifier.
        // "t@link" under atEnd keeps link as the link.
        SCR_ReadTableParts(t, c.naming);
        EXPECT_EQ((std::vector<std::string>{t->qualifier, t->owner, t->name, t->link}), c.parts) << c.text;
        arr_Free(&list, SCR_FreeTableItem);
    }
}

struct ColCase {
    const char* name;
    const char* text;
    // Each inner vector holds the kind as a decimal string, then column, table and owner.
    std::vector<std::vector<std::string>> cols;   // kind, column, table, owner
};

class ScrSelectCols : public ::testing::TestWithParam<ColCase> {};

TEST_P(ScrSelectCols, GivesItems)
{
    const ColCase& c = GetParam();
    Analysis a;
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), c.text, 0, 0), ST_OK);
    DYNARR* list = arr_Create(sizeof(SCS_COLDESC));
    ASSERT_EQ(SCR_SelectColsGet(a.get(), list), ST_OK);
    std::vector<std::vector<std::string>> got;
    for (uint32_t i = 0; i < list->count; ++i) {
        const SCS_COLDESC* d = (const SCS_COLDESC*)arr_Get(list, i);
        got.push_back({std::to_string(d->kind), d->column, d->table, d->owner});
    }
    // No per-item free function is given here, unlike the table lists, which pass
    // SCR_FreeTableItem.
    arr_Free(&list, nullptr);
    EXPECT_EQ(got, c.cols);
}

// The kinds as the cases show them: 1 for a bare star, 2 for "t.*", 3 for any expression,
// including a parenthesised name or a scalar subquery, and 4 for a plain column. An expression's
// column holds its regenerated text. "o.t.*" keeps "o.t" whole as the table, while "o.t.c" splits
// into owner o, table t and column c.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrSelectCols,
    ::testing::Values(
        ColCase{"Star", "SELECT * FROM t", {{"1", "*", "", ""}}},
        ColCase{"TableStars", "SELECT t.*, o.t.* FROM t", {{"2", "", "t", ""}, {"2", "", "o.t", ""}}},
        ColCase{"Columns", "SELECT a, t.b, o.t.c AS x, \"q.d\" FROM t",
                {{"4", "a", "", ""}, {"4", "b", "t", ""}, {"4", "c", "t", "o"}, {"4", "\"q.d\"", "", ""}}},
        ColCase{"Expressions", "SELECT a + 1, (b), -c, COUNT(*), f(d) y, {fn g(e)} FROM t",
                {{"3", "a + 1", "", ""}, {"3", "( b )", "", ""}, {"3", "-c", "", ""}, {"3", "COUNT (*)", "", ""},
                 {"3", "f( d )", "", ""}, {"3", "{ fn g( e ) }", "", ""}}},
        ColCase{"SubqueryItemsAreNotItems", "SELECT (SELECT x FROM u), b FROM t",
                {{"3", "( SELECT  x FROM u    )", "", ""}, {"4", "b", "", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrAnalyse, OrderByItemsNumbersResolveAndReverse)
{
    Analysis a;
    // Two of the three ORDER BY items are positions (2 and 3) and one is a name (a).
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), "SELECT a, t.b, c + 1 FROM t ORDER BY 2 DESC, a, 3", 0, 0), ST_OK);
    EXPECT_EQ(a->flags & SCRF_ORDER_BY, SCRF_ORDER_BY);
    DYNARR* order = arr_Create(sizeof(SCS_ORDERCOL));
    ASSERT_EQ(SCR_OrderColsGet(a.get(), order), ST_OK);
    ASSERT_EQ(order->count, 3u);
    const SCS_ORDERCOL* o = (const SCS_ORDERCOL*)arr_Get(order, 0);
    // selectPos holds the 1-based select-list position for a numbered item and 0 for a named one,
    // as the second item shows.
    EXPECT_EQ(o->selectPos, 2);
    EXPECT_EQ(o->desc, 1);
    o = (const SCS_ORDERCOL*)arr_Get(order, 1);
    EXPECT_STREQ(o->reference, "a");
    EXPECT_STREQ(o->column, "a");
    EXPECT_EQ(o->desc, 0);
    EXPECT_EQ(o->selectPos, 0);
    // Set because the ORDER BY holds at least one number; SCRF_ORDER_BY is set merely because
    // there is an ORDER BY.
    EXPECT_EQ(a->flags & SCRF_ORDER_NUMBER, SCRF_ORDER_NUMBER);
    arr_Free(&order, nullptr);

    DYNARR* cols = arr_Create(sizeof(SCS_COLDESC));
    ASSERT_EQ(SCR_SelectColsGet(a.get(), cols), ST_OK);
    // Replaces each ORDER BY number with the text of that select item from cols: 2 becomes t.b and
    // 3 becomes c + 1. Named items and DESC are kept.
    ASSERT_EQ(SCR_ResolveOrderNumbers(a.get(), cols), ST_OK);
    EXPECT_STREQ(SCR_Text(a.get()), "SELECT  a, t.b, c + 1 FROM t     ORDER BY t.b DESC, a , c + 1  ");
    // Flips the direction of every item: DESC items lose it and the others gain it. Two reversals
    // give back the resolved text.
    ASSERT_EQ(SCR_ReverseOrderBy(a.get()), ST_OK);
    EXPECT_STREQ(SCR_Text(a.get()), "SELECT  a, t.b, c + 1 FROM t     ORDER BY t.b , a DESC, c + 1 DESC ");
    ASSERT_EQ(SCR_ReverseOrderBy(a.get()), ST_OK);
    EXPECT_STREQ(SCR_Text(a.get()), "SELECT  a, t.b, c + 1 FROM t     ORDER BY t.b DESC, a , c + 1  ");

    // A position beyond the select list, or one that is a star, changes nothing.
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), "SELECT a FROM t ORDER BY 2", 0, 0), ST_OK);
    // cols still holds the three items of the earlier statement, so position 2 resolves even
    // though this statement selects one column.
    EXPECT_EQ(SCR_ResolveOrderNumbers(a.get(), cols), ST_OK) << "three items: 2 resolves";
    DYNARR* one = arr_Create(sizeof(SCS_COLDESC));
    SCS_COLDESC star{};
    star.kind = SCS_COL_STAR;
    arr_Add(one, &star);
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), "SELECT a FROM t ORDER BY 2", 0, 0), ST_OK);
    // Position 2 lies beyond a one-item list, so the call answers 15 and the text is left
    // unchanged.
    EXPECT_EQ(SCR_ResolveOrderNumbers(a.get(), one), 15);
    EXPECT_STREQ(SCR_Text(a.get()), "SELECT  a FROM t     ORDER BY 2  ");
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), "SELECT a FROM t ORDER BY 1", 0, 0), ST_OK);
    // Position 1 exists, but it names a star, which has no text to substitute, so the call answers
    // 15 again.
    EXPECT_EQ(SCR_ResolveOrderNumbers(a.get(), one), 15) << "a star position has no reference";
    // A null list is accepted and answers ST_OK.
    EXPECT_EQ(SCR_ResolveOrderNumbers(a.get(), nullptr), ST_OK);
    arr_Free(&one, nullptr);
    arr_Free(&cols, nullptr);

    // No ORDER BY, or an expression item: 15.
    order = arr_Create(sizeof(SCS_ORDERCOL));
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), "SELECT a FROM t", 0, 0), ST_OK);
    // Without an ORDER BY, both the query and the reversal answer 15, and nothing is added to the
    // list.
    EXPECT_EQ(SCR_OrderColsGet(a.get(), order), 15);
    EXPECT_EQ(SCR_ReverseOrderBy(a.get()), 15);
    EXPECT_EQ(order->count, 0u);
    arr_Free(&order, nullptr);
}

TEST(ScrAnalyse, OrderByPositionQualifiedByAliasInJoins)
{
    Analysis a;
    // Both select items end in column a, so only their qualifiers tell them apart.
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), "SELECT x.a, y.a FROM t x, u y ORDER BY 2", 0, 0), ST_OK);
    DYNARR* cols = arr_Create(sizeof(SCS_COLDESC));
    SCS_COLDESC c{};
    c.kind = SCS_COL_COLUMN;
    // The list is built by hand: the same column a from table t with alias x, then from table u
    // with alias y.
    strcpy(c.column, "a");
    strcpy(c.table, "t");
    strcpy(c.alias, "x");
    arr_Add(cols, &c);
    strcpy(c.table, "u");
    strcpy(c.alias, "y");
    arr_Add(cols, &c);
    // Position 2 resolves to "y.a". The qualifier written is the alias, not the table name u,
    // which is what a FROM clause with aliases requires.
    ASSERT_EQ(SCR_ResolveOrderNumbers(a.get(), cols), ST_OK);
    EXPECT_STREQ(SCR_Text(a.get()), "SELECT  x.a, y.a FROM t  x, u  y     ORDER BY y.a  ");
    arr_Free(&cols, nullptr);
}

// ---- Markers ----------------------------------------------------------------------------

struct MarkCase {
    const char* name;
    const char* text;
    // One of SCR_MarkSelectList, SCR_MarkWhere or SCR_MarkOrderBy. Each puts SCR_MARKER into the
    // regenerated text at its clause.
    StatusCode (*mark)(SCR_ANALYSIS*);
    // The regenerated text with the marker filled by "<M>".
    const char* filled;    // the regenerated text with the marker filled by "<M>"
    // Expected SCRF_WHERE bit after marking: set only when SCR_MarkWhere found an existing WHERE.
    uint16_t whereFlag;
};

class ScrMarkers : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ScrMarkers, PlaceTheMarker)
{
    const MarkCase& c = GetParam();
    Analysis a;
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), c.text, 0, 0), ST_OK);
    ASSERT_EQ(c.mark(a.get()), ST_OK);
    // The marker must be present in the text before it is filled; SCR_FillMarker then writes the
    // result to resultText.
    EXPECT_NE(strstr(SCR_Text(a.get()), SCR_MARKER), nullptr);
    ASSERT_EQ(SCR_FillMarker(a.get(), "<M>"), ST_OK);
    EXPECT_STREQ(a->resultText, c.filled);
    EXPECT_EQ(a->flags & SCRF_WHERE, c.whereFlag);
}

// With an existing WHERE, the marker goes first and the old condition follows as "AND (...)". With
// none, the marker takes the WHERE slot with no keyword, so the fill text must carry WHERE itself,
// and whereFlag tells the caller which case applied. An ORDER BY marker is appended after the last
// item, or it takes the slot. A derived table's WHERE is never the one marked.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrMarkers,
    ::testing::Values(
        MarkCase{"SelectList", "SELECT a, b FROM t", SCR_MarkSelectList, "SELECT  <M> FROM t      ", 0},
        MarkCase{"WhereExisting", "SELECT a FROM t WHERE x = 1", SCR_MarkWhere,
                 "SELECT  a FROM t WHERE <M> AND (x = 1)     ", SCRF_WHERE},
        MarkCase{"WhereAbsent", "SELECT a FROM t ORDER BY a", SCR_MarkWhere, "SELECT  a FROM t <M>    ORDER BY a  ", 0},
        MarkCase{"WhereOfOuterQueryNotDerivedTable", "SELECT a FROM (SELECT b FROM u WHERE c = 1) d", SCR_MarkWhere,
                 "SELECT  a FROM ( SELECT  b FROM u WHERE c = 1     )  d  <M>     ", 0},
        MarkCase{"WhereOfSearchedUpdate", "UPDATE t SET a = 1 WHERE b = 2", SCR_MarkWhere,
                 "UPDATE t SET a = 1 WHERE <M> AND (b = 2)", SCRF_WHERE},
        MarkCase{"WhereOfDeleteWithout", "DELETE FROM t", SCR_MarkWhere, "DELETE FROM t <M>", 0},
        MarkCase{"OrderByExisting", "SELECT a FROM t WHERE x = 1 ORDER BY a DESC", SCR_MarkOrderBy,
                 "SELECT  a FROM t WHERE x = 1    ORDER BY a DESC<M> ", 0},
        MarkCase{"OrderByAbsent", "SELECT a FROM t WHERE x = 1", SCR_MarkOrderBy, "SELECT  a FROM t WHERE x = 1    <M> ", 0},
        MarkCase{"OrderByAfterUnion", "SELECT a FROM t UNION SELECT b FROM u", SCR_MarkOrderBy,
                 "SELECT  a FROM t    UNION SELECT  b FROM u     <M>  ", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrAnalyse, MarkersRefusedWhenTheTextHoldsTheMarkerBytes)
{
    Analysis a;
    // The literal's bytes, as the test name says, would be mistaken for the marker, so all three
    // mark calls answer 15 rather than place a marker.
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), "SELECT a FROM t WHERE s = '\x01\x01\x01'", 0, 0), ST_OK);
    EXPECT_EQ(SCR_MarkWhere(a.get()), 15);
    EXPECT_EQ(SCR_MarkSelectList(a.get()), 15);
    EXPECT_EQ(SCR_MarkOrderBy(a.get()), 15);
    // A CREATE statement is recognised by its first word only and has no tree to mark, so
    // SCR_MarkWhere answers 15.
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), "CREATE TABLE t", 0, 0), ST_OK);
    EXPECT_EQ(SCR_MarkWhere(a.get()), 15) << "nothing to mark in a statement that is not parsed";
}

TEST(ScrAnalyse, FilledMarkerNeverInterpretsUserBytes)
{
    Analysis a;
    // The literal carries high bytes and the text "{1}". Filling must copy them verbatim and not
    // treat them as a marker or a placeholder.
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), "SELECT a FROM t WHERE s = '\xFF\x01\x01 {1}'", 0, 0), ST_OK);
    ASSERT_EQ(SCR_MarkWhere(a.get()), ST_OK);
    ASSERT_EQ(SCR_FillMarker(a.get(), "k = ?"), ST_OK);
    // The existing condition, literal included, survives unchanged inside "AND (...)" after the
    // filled text.
    EXPECT_STREQ(a->resultText, "SELECT  a FROM t WHERE k = ? AND (s = '\xFF\x01\x01 {1}')     ");
}

// ---- Flags, kinds, threads --------------------------------------------------------------

TEST(ScrAnalyse, SkipFlagsAndNonSelectKinds)
{
    Analysis a;
    // A third argument of 1 skips the flag computation, so flags stay 0 even though the statement
    // has two tables and an ORDER BY.
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), "SELECT * FROM a, b ORDER BY 1", 1, 0), ST_OK);
    EXPECT_EQ(a->flags, 0) << "flags skipped";
    // SCR_HasOrderBy and SCR_CountTables compute their flags on demand, and afterwards exactly
    // those two bits are set.
    ASSERT_EQ(SCR_HasOrderBy(a.get(), nullptr), ST_OK);
    ASSERT_EQ(SCR_CountTables(a.get(), 0), ST_OK);
    EXPECT_EQ(a->flags, SCRF_ORDER_BY | SCRF_TABLES);
    ASSERT_EQ(SCR_AnalyseSQL(a.get(), "UPDATE t SET a = 1", 0, 0), ST_OK);
    // The query functions need a SELECT node; an UPDATE makes each of them answer 15.
    EXPECT_EQ(SCR_HasOrderBy(a.get(), nullptr), 15) << "no SELECT statement node";
    EXPECT_EQ(SCR_HasGroupBy(a.get()), 15);
    DYNARR* list = arr_Create(sizeof(SCR_TABLEITEM));
    EXPECT_EQ(SCR_TablesGet(a.get(), list, 0), 15);
    arr_Free(&list, SCR_FreeTableItem);
    // A null text fails like bad SQL, with 68.
    EXPECT_EQ(SCR_AnalyseSQL(a.get(), nullptr, 0, 0), 68);
}

// What a SELECT tells of the rows it can read: its one table and the columns
// its WHERE's conjunction sets equal to a value; "-" where it tells nothing.
TEST(ScrAnalyse, PointQueryNamesItsTableAndEqualities)
{
    // answer is "owner.table:" followed by each column its WHERE sets equal to a value, or "-"
    // when SCR_PointQuery returns false.
    const struct {
        const char* text;
        const char* answer;  // "owner.table: col col ..."
    } cases[] = {
        {"SELECT * FROM t WHERE id = ?", ".t: id"},
        {"SELECT a, b FROM s.t WHERE 5 = id AND b > 2 AND (c = 'x' AND \"D\" = -1)", "s.t: id c \"D\""},
        {"SELECT x.a FROM t x WHERE x.id = ? AND (y.k = 1 OR id = 2)", ".t: id"},
        {"SELECT a FROM t WHERE id = ? ORDER BY a", ".t: id"},
        {"SELECT a FROM t WHERE id = b", ".t:"},
        {"SELECT a FROM t WHERE id = ? OR id = 2", ".t:"},
        {"SELECT a FROM t WHERE id = f(1)", ".t:"},
        {"SELECT a FROM t WHERE id = 1 + ?", ".t:"},
        {"SELECT a FROM t WHERE NOT id = 1", ".t:"},
        {"SELECT a FROM t", "-"},
        {"SELECT f(a) FROM t WHERE id = ?", "-"},
        {"SELECT COUNT(*) FROM t WHERE id = ?", "-"},
        {"SELECT a FROM t, u WHERE t.id = ?", "-"},
        {"SELECT a FROM t JOIN u ON t.id = u.id WHERE t.id = ?", "-"},
        {"SELECT a FROM t WHERE id = ? GROUP BY a", "-"},
        {"SELECT a FROM t WHERE id = ? UNION SELECT a FROM t WHERE id = ?", "-"},
        {"SELECT a FROM t WHERE id = (SELECT MAX(id) FROM t)", "-"},
        {"SELECT a FROM (SELECT a, id FROM t) d WHERE id = ?", "-"},
        {"SELECT a FROM c.s.t WHERE id = ?", "-"},
        {"UPDATE t SET a = 1 WHERE id = ?", "-"},
        {"SELECT a FROM t WHERE id = ? FOR UPDATE", "-"},
    };
    for (const auto& c : cases) {
        SCR_POINT p;
        std::string answer = "-";
        // An empty owner still prints its dot, which is why unqualified tables read ".t".
        if (SCR_PointQuery(c.text, &p)) {
            answer = p.owner + "." + p.table + ":";
            for (const std::string& col : p.columns) answer += " " + col;
        }
        EXPECT_EQ(c.answer, answer) << c.text;
    }
}

TEST(ScrAnalyse, EightThreadsAtOnce)
{
    struct Job {
        const char* text;
        int32_t kind;
        uint16_t flags;
        std::string regenerated;
    };
    std::vector<Job> jobs = {
        {"SELECT a FROM t", 74, 0, ""},
        {"SELECT * FROM a, b ORDER BY 1", 74, 0x24, ""},
        {"SELECT a FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.b", 74, 0x120, ""},
        {"SELECT COUNT(*) FROM t GROUP BY a", 74, 0x88, ""},
        {"INSERT INTO t VALUES (1, 'x')", 28, 0, ""},
        {"UPDATE t SET a = 1 WHERE CURRENT OF c", 96, 0, ""},
        {"SELECT a FROM t UNION SELECT b FROM u", 74, 0x10, ""},
        {"DELETE FROM t WHERE a IN (1, 2, 3)", 19, 0, ""},
    };
    // The expected text is captured on one thread first, so the threads are compared with a
    // single-threaded result rather than with each other.
    for (Job& j : jobs) {
        Analysis a;
        ASSERT_EQ(SCR_AnalyseSQL(a.get(), j.text, 0, 0), ST_OK);
        j.regenerated = SCR_Text(a.get());
    }
    // One counter per thread: each thread writes only its own slot, and the counts are checked on
    // the main thread after the joins.
    std::vector<int> failures(jobs.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < jobs.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Offsetting by t means the eight threads start on eight different statements and
                // keep parsing different ones as they rotate, 300 analyses each.
                const Job& j = jobs[(t + i) % jobs.size()];
                Analysis a;
                // Each iteration uses its own Analysis, so any failure here comes from state
                // shared inside the library, not from the test.
                if (SCR_AnalyseSQL(a.get(), j.text, 0, 0) != ST_OK || a->kind != j.kind || a->flags != j.flags ||
                    j.regenerated != SCR_Text(a.get()))
                    ++failures[t];
            }
        });
    for (std::thread& th : threads) th.join();
    for (size_t t = 0; t < jobs.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
