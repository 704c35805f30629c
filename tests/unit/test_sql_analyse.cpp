// SQL analysis: statement kinds, numbered markers, escapes, "{fn null}".
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include "util/sql_analyse.h"
#include "util/sqlstate.h"

namespace {

// One row of the analysis table: the input text (possibly null), the expected status, and for
// successful rows the rewritten text, statement kind, flag bits and marker count. Failing rows
// fill the last four fields with "" and 0, which the test never reads.
struct AnalyseCase {
    const char* name;
    const char* text;
    StatusCode status;
    const char* analysed;
    int32_t kind;
    uint32_t bits;
    int32_t markers;
};

class Analyse : public ::testing::TestWithParam<AnalyseCase> {};

// Each row of kAnalyseCases runs through this body separately; the fixture class adds nothing
// beyond the parameter.
TEST_P(Analyse, GivesTextKindBitsAndMarkers)
{
    const AnalyseCase& c = GetParam();
    SqlAnalysis a;
    // Preset to a value no row expects, so a failing analysis must actively reset the count to 0
    // rather than leave the struct as it found it.
    a.markers = 99;
    // ASSERT rather than EXPECT, so a wrong status stops the test before comparing fields whose
    // meaning depends on success.
    ASSERT_EQ(analyseSql(&a, c.text), c.status);
    // After a failure only the cleared state is checked; the expected text, kind and bits of error
    // rows are placeholders.
    if (c.status != ST_OK) {
        EXPECT_EQ(a.markers, 0) << "a failed analysis leaves nothing behind";
        EXPECT_TRUE(a.analysed.empty());
        return;
    }
    EXPECT_EQ(a.analysed, c.analysed);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.bits, c.bits);
    EXPECT_EQ(a.markers, c.markers);
}

// Each '?' outside quotes, comments and escapes becomes ":n", numbered from 1 in text order. A
// dropped {fn ...} or --*( ... --*) escape still consumes numbers: in "select {fn ucase(?)} from t
// where a = ?" the hidden marker is 1, so the visible one becomes ":2". SQLA_MARKERS is set only
// when a numbered marker stays in plain text. A kept {call ...} body sets SQLA_CALL but, in every
// row here, not SQLA_MARKERS. CR and controls turn into newline and blanks. A ';' between
// statements becomes a line break. A closing ';' with only blanks or comments after it is cut.
// Mismatched braces or long forms give SC_37000_SYNTAX.
const AnalyseCase kAnalyseCases[] = {
    {"PlainSelectIsKindSelect", "select a from t", 0, "select a from t", SQLK_SELECT, 0, 0},
    {"LeadingWhiteSpaceIsSkipped", " \t\n SELECT 1", 0, "SELECT 1", SQLK_SELECT, 0, 0},
    {"SelectInParenthesesIsKindSelect", "((select 1) union (select 2))", 0, "((select 1) union (select 2))",
     SQLK_SELECT, 0, 0},
    {"SelectFollowedByStarIsOther", "SELECT* FROM t", 0, "SELECT* FROM t", SQLK_OTHER, 0, 0},
    {"SelectAloneIsKindSelect", "select", 0, "select", SQLK_SELECT, 0, 0},
    {"SelectedIsNotSelect", "selected", 0, "selected", SQLK_OTHER, 0, 0},
    {"InsertIsDml", "INSERT INTO t VALUES (1)", 0, "INSERT INTO t VALUES (1)", SQLK_DML, 0, 0},
    {"DeleteIsDml", "delete from t", 0, "delete from t", SQLK_DML, 0, 0},
    {"UpdateIsDml", "Update t set a = 1", 0, "Update t set a = 1", SQLK_DML, 0, 0},
    {"UpdaterIsOther", "updater t", 0, "updater t", SQLK_OTHER, 0, 0},
    {"CreateIsOther", "create table t (a int)", 0, "create table t (a int)", SQLK_OTHER, 0, 0},
    {"EmptyTextIsOther", "", 0, "", SQLK_OTHER, 0, 0},
    {"NullTextIsOther", nullptr, 0, "", SQLK_OTHER, 0, 0},
    {"MarkersAreNumberedFromOne", "insert into t values (?, ?,?)", 0, "insert into t values (:1, :2,:3)", SQLK_DML,
     SQLA_MARKERS, 3},
    {"MarkerInSingleQuotesIsText", "select '?' from t where a = ?", 0, "select '?' from t where a = :1",
     SQLK_SELECT, SQLA_MARKERS, 1},
    {"MarkerInDoubleQuotesIsText", "select \"a?\" from t", 0, "select \"a?\" from t", SQLK_SELECT, 0, 0},
    {"DoubledQuoteStaysInside", "select 'it''s ?' , ?", 0, "select 'it''s ?' , :1", SQLK_SELECT, SQLA_MARKERS, 1},
    {"UnclosedQuoteRunsToTheEnd", "select 'abc ?", 0, "select 'abc ?", SQLK_SELECT, 0, 0},
    {"SemicolonBetweenStatementsBreaksTheLine", "delete from a;   delete from b", 0, "delete from a;\ndelete from b",
     SQLK_DML, 0, 0},
    {"TrailingSemicolonEndsTheScan", "select 1;  \n ", 0, "select 1", SQLK_SELECT, 0, 0},
    {"TrailingSemicolonAndCommentsEndTheScan", "select ?; /* done */ -- really\n", 0, "select :1", SQLK_SELECT,
     SQLA_MARKERS, 1},
    {"SemicolonInQuotesIsText", "select ';' from t", 0, "select ';' from t", SQLK_SELECT, 0, 0},
    {"LineBreaksAndControlsAreNormalised", "select\r\na,\tb\x01 from t", 0, "select\n\na, b  from t", SQLK_SELECT, 0,
     0},
    {"EscapeIsDroppedButItsMarkersCount", "select {fn ucase(?)} from t where a = ?", 0,
     "select  from t where a = :2", SQLK_SELECT, SQLA_MARKERS, 2},
    {"MarkersOnlyInEscapesLeaveTheBitClear", "select {fn ucase(?)} from t", 0, "select  from t", SQLK_SELECT, 0, 1},
    {"DateEscapeIsDropped", "select * from t where d = {d '2003-12-31'}", 0, "select * from t where d = ",
     SQLK_SELECT, 0, 0},
    {"NestedEscapesCount", "select {fn concat({fn ucase(?)}, ?)} , ?", 0, "select  , :3", SQLK_SELECT,
     SQLA_MARKERS, 3},
    {"BraceInQuotedTextOfEscapeDoesNotCount", "select {fn concat('}', ?)} from t", 0, "select  from t", SQLK_SELECT,
     0, 1},
    {"MarkersInCommentsAreText", "select a -- why ?\n from t /* and ? */ where b = ?", 0,
     "select a -- why ?\n from t /* and ? */ where b = :1", SQLK_SELECT, SQLA_MARKERS, 1},
    {"BackslashEscapedQuoteStaysInsideAnEString", "select E'it\\'s ?', ?", 0, "select E'it\\'s ?', :1",
     SQLK_SELECT, SQLA_MARKERS, 1},
    {"BackQuotedNamesHideNoMarkers", "select `a\"b` from `t``\"` where c = ?", 0,
     "select `a\"b` from `t``\"` where c = :1", SQLK_SELECT, SQLA_MARKERS, 1},
    {"DollarQuotedTextHidesMarkers", "select $q$ ? ' $q$, $$?$$, ?", 0, "select $q$ ? ' $q$, $$?$$, :1", SQLK_SELECT,
     SQLA_MARKERS, 1},
    {"BracesInCommentsOfAnEscapeDoNotCount", "select {fn ucase(? /* } */)}, ?", 0, "select , :2", SQLK_SELECT,
     SQLA_MARKERS, 2},
    {"LongEscapeMarksAreNoComments", "select --*(fn ucase(?)--*), ?", 0, "select , :2", SQLK_SELECT, SQLA_MARKERS,
     2},
    {"CallEscapeIsKept", "{call proc(?, ?)}", 0, "call proc(:1, :2)", SQLK_OTHER, SQLA_CALL, 2},
    {"CallEscapeAnyCaseAndBlanks", "  { CaLL proc }", 0, "CaLL proc", SQLK_OTHER, SQLA_CALL, 0},
    {"ResultMarkerCallBecomesAnAssignment", "{?= call f(?)}", 0, ":1= call f(:2)", SQLK_OTHER, SQLA_CALL, 2},
    {"ResultMarkerWithoutCallIsNoCall", "{? = fn x}", 0, "", SQLK_OTHER, 0, 1},
    {"CallableWordIsNoCall", "{callable x}", 0, "", SQLK_OTHER, 0, 0},
    {"OwnCallStatementIsACall", " /* io */ CALL io(?, ?)", 0, "/* io */ CALL io(:1, :2)", SQLK_OTHER,
     SQLA_MARKERS | SQLA_CALL, 2},
    {"CallerWordIsNoCall", "caller(?)", 0, "caller(:1)", SQLK_OTHER, SQLA_MARKERS, 1},
    {"LongFormEscapeWithVendorClause", "--*(vendor(Microsoft),product(ODBC) call p(?)--*)", 0, "call p(:1)",
     SQLK_OTHER, SQLA_CALL, 1},
    {"LongFormNonCallIsDropped", "select --*(fn ucase(?)--*) from t", 0, "select  from t", SQLK_SELECT, 0, 1},
    {"UnclosedBraceIsSyntaxError", "select {fn ucase(a) from t", SC_37000_SYNTAX, "", 0, 0, 0},
    {"StrayClosingBraceIsSyntaxError", "select a} from t", SC_37000_SYNTAX, "", 0, 0, 0},
    {"UnclosedLongFormIsSyntaxError", "select --*(fn x from t", SC_37000_SYNTAX, "", 0, 0, 0},
    {"UnbalancedNestedBracesIsSyntaxError", "select {fn a({fn b(1)} from t", SC_37000_SYNTAX, "", 0, 0, 0},
    {"BraceInQuotesIsText", "select '{' from t", 0, "select '{' from t", SQLK_SELECT, 0, 0},
    {"BraceClosingALongFormIsSyntaxError", "select --*(fn x} from t", SC_37000_SYNTAX, "", 0, 0, 0},
    {"LongMarkClosingABraceIsSyntaxError", "select {fn x--*) from t", SC_37000_SYNTAX, "", 0, 0, 0},
    {"SemicolonBeforeTheClosingBraceEndsTheBody", "{call p(?);  }", 0, "call p(:1)", SQLK_OTHER, SQLA_CALL, 1},
};

// The lambda names each generated test after the row's name field, so names must stay unique and
// be valid test identifiers, or registration fails.
INSTANTIATE_TEST_SUITE_P(Cases, Analyse, ::testing::ValuesIn(kAnalyseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Input text and the expected prepareText after lowercase "{fn null}" escapes are rewritten.
struct FnNullCase {
    const char* name;
    const char* text;
    const char* prepared;
};

class FnNull : public ::testing::TestWithParam<FnNullCase> {};

// prepareText is a second output beside the analysed text. A recognised escape is replaced by
// "null" padded with blanks to the escape's own length. For example "{fn null}" is 9 characters,
// so it becomes "null" plus 5 blanks, and offsets after it keep their positions.
TEST_P(FnNull, WritesTheEscapeOutAsNullOfTheSameLength)
{
    const FnNullCase& c = GetParam();
    SqlAnalysis a;
    ASSERT_EQ(analyseSql(&a, c.text), ST_OK);
    EXPECT_EQ(a.prepareText, c.prepared);
    // prepareText drops the input's leading blanks, so the length comparison strips them from the
    // input first. Only ' ' is stripped, which covers every row here.
    std::string t = c.text;
    while (!t.empty() && (t[0] == ' ')) t.erase(0, 1);
    EXPECT_EQ(a.prepareText.size(), t.size()) << "the text keeps its length";
}

// In "{ FN  null  }", 13 characters, the replacement is "null" plus 9 blanks. The keyword fn
// matches in any case, but null must be lowercase; nullif and escapes inside quotes are left
// alone.
const FnNullCase kFnNullCases[] = {
    {"PlainForm", "select {fn null} from t", "select null      from t"},
    {"AnyCaseOfFnAndBlanks", "select { FN  null  } from t", "select null          from t"},
    {"NullInParentheses", "select {fn (null)} , 1", "select null        , 1"},
    {"EmptyParentheses", "select {fn ()}", "select null   "},
    {"NullWithCallParentheses", "select {fn null()}", "select null       "},
    {"UpperCaseNullIsLeftAlone", "select {fn NULL}", "select {fn NULL}"},
    {"OtherFunctionIsLeftAlone", "select {fn nullif(a, b)}", "select {fn nullif(a, b)}"},
    {"FnNullInQuotesIsLeftAlone", "select '{fn null}'", "select '{fn null}'"},
    {"TwoEscapes", "{fn null},{fn null}", "null     ,null     "},
    {"LeadingBlanksAreDropped", "   select 1", "select 1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FnNull, ::testing::ValuesIn(kFnNullCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "{fn null" is a syntax error for the analysis; the replacement alone leaves it.
TEST(FnNullReplace, LeavesAnUnclosedEscapeAlone)
{
    // sqlReplaceFnNull works in place on a std::string, separately from analyseSql, and leaves an
    // escape that has no closing brace untouched.
    std::string t = "select {fn null";
    sqlReplaceFnNull(&t);
    EXPECT_EQ(t, "select {fn null");
}

// sqlStatementKind classifies raw text without a full analysis; a newline counts as the blank
// after the keyword, an opening parenthesis may precede it, and null gives SQLK_OTHER.
TEST(SqlKind, BlankAfterSelectMayBeALineBreak)
{
    EXPECT_EQ(sqlStatementKind("select\n1"), SQLK_SELECT);
    EXPECT_EQ(sqlStatementKind("( select 1)"), SQLK_SELECT);
    EXPECT_EQ(sqlStatementKind(nullptr), SQLK_OTHER);
}

TEST(SqlKind, CommentsBeforeTheFirstWordAreSkipped)
{
    // Comments before the first word are skipped. An unclosed block comment swallows the rest, so
    // no keyword is found. "--*(" opens the long escape form rather than a line comment, so its
    // body is not skipped as a comment.
    EXPECT_EQ(sqlStatementKind("/* a */ -- b\n select 1"), SQLK_SELECT);
    EXPECT_EQ(sqlStatementKind("--x\r\nDELETE FROM t"), SQLK_DML);
    EXPECT_EQ(sqlStatementKind("/* unclosed select 1"), SQLK_OTHER);
    EXPECT_EQ(sqlStatementKind("-- only a comment"), SQLK_OTHER);
    EXPECT_EQ(sqlStatementKind("--*(fn x--*) select 1"), SQLK_OTHER) << "the long escape form is no comment";
}

// A VALUES list answers rows as a SELECT does; its statement kind stays other.
TEST(SqlKind, ValuesListsAreQueries)
{
    // sqlIsQuery accepts SELECT and also VALUES lists, with comments or parentheses before them.
    for (const char* q : {"select 1", "VALUES (1), (2)", "values(1)", "/* c */ ( VALUES 1)"}) {
        EXPECT_TRUE(sqlIsQuery(q)) << q;
    }
    // A longer word beginning with values, a VALUES inside an INSERT, a commented-out VALUES,
    // empty text and null are not queries.
    const char* const others[] = {"valuesx (1)", "INSERT INTO t VALUES (1)", "-- values (1)", "", nullptr};
    for (const char* q : others) {
        EXPECT_FALSE(sqlIsQuery(q)) << (q ? q : "null");
    }
    // The kind enum has no VALUES value, so a VALUES list stays SQLK_OTHER even though sqlIsQuery
    // accepts it.
    EXPECT_EQ(sqlStatementKind("VALUES (1)"), SQLK_OTHER);
}

// With backslash escapes a backslash in a '...' string takes the next
// character into the string; without them it is an ordinary character.
TEST(SqlAnalyseBackslash, QuotedTextFollowsTheServersStrings)
{
    // standard is the marker count with default quoting; backslash is the count when backslashes
    // escape inside '...' strings.
    struct Case {
        const char* text;
        int32_t standard;
        int32_t backslash;
    };
    // Tracing the first row: by default 'a\' closes at the quote after the backslash, so the '?'
    // counts, giving 1. With escapes, \' stays inside, that string closes before b, and the last
    // quote opens a string running to the end, giving 0.
    const Case cases[] = {
        {"select 'a\\', ?, 'b'", 1, 0},
        {"select 'x\\'', ?", 0, 1},
        {"select 'it\\'s ?', ?, '\\\\', ?", 1, 2},
        {"select \"a\\\", ?", 1, 1},   // identifiers never take backslash escapes
        {"select E'\\'?', ?", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SqlAnalysis a;
        ASSERT_EQ(analyseSql(&a, c.text), ST_OK);
        EXPECT_EQ(a.markers, c.standard);
        // sqlMarkerOffsets must agree with analyseSql in both quoting modes; its bool argument is
        // the same switch as analyseSql's third.
        EXPECT_EQ(sqlMarkerOffsets(c.text, false).size(), (size_t)c.standard);
        // The same SqlAnalysis is reused; a second analysis must replace the first result, not add
        // to it.
        ASSERT_EQ(analyseSql(&a, c.text, true), ST_OK);
        EXPECT_EQ(a.markers, c.backslash);
        EXPECT_EQ(sqlMarkerOffsets(c.text, true).size(), (size_t)c.backslash);
    }
}

// The statement's own text leaves out a closing ';' and the blanks and
// comments after it, nothing else.
TEST(SqlAnalyseBody, ClosingSemicolonIsLeftOut)
{
    // sqlBodyText returns the statement as written, not the rewritten text: markers stay '?' and
    // braces stay. Leading blanks go, and only the closing ';' and what follows it are cut, so a
    // blank before the ';' survives, as in "select 1 ".
    const struct {
        const char* text;
        const char* body;
    } cases[] = {
        {"insert into t(i) values (?);", "insert into t(i) values (?)"},
        {"  select 1 ;  \n", "select 1 "},
        {"select 1; -- the end", "select 1"},
        {"select 1;/* a */ -- b\n  ", "select 1"},
        {"{call p(?)};", "{call p(?)}"},
        {"select ';' from t", "select ';' from t"},
        {"select 1 -- ; not the end", "select 1 -- ; not the end"},
        {"delete from a; delete from b", "delete from a; delete from b"},
        {"select 1; select 2;", "select 1; select 2"},
        {"select $$;$$", "select $$;$$"},
    };
    for (const auto& c : cases) {
        SqlAnalysis a;
        ASSERT_EQ(ST_OK, analyseSql(&a, c.text)) << c.text;
        EXPECT_EQ(std::string(c.body), sqlBodyText(a)) << c.text;
    }
}

// A list holds a ';' with another statement after it, outside quotes and
// comments; a closing ';' makes none.
TEST(SqlAnalyseBody, StatementListsAreTold)
{
    // sqlIsList is true only when some unquoted, uncommented ';' has another statement after it; a
    // closing ';' alone does not count.
    const struct {
        const char* text;
        bool list;
    } cases[] = {
        {"select 1", false},
        {"select 1;", false},
        {"select 1; -- the end", false},
        {"select ';' from t", false},
        {"select 1 -- ; select 2", false},
        {"select $$; select 2$$", false},
        {"{call p(?)};", false},
        {"select 1; select 2", true},
        {"delete from a;\n delete from b;", true},
        {"select 1 union all select 2; select 'b'", true},
    };
    for (const auto& c : cases) {
        SqlAnalysis a;
        ASSERT_EQ(ST_OK, analyseSql(&a, c.text)) << c.text;
        EXPECT_EQ(c.list, sqlIsList(a)) << c.text;
    }
}

TEST(SqlAnalyseMarkers, OffsetsAndMarkersInEscapes)
{
    // The marker inside the fn escape counts, while the quoted one and the two in comments do not,
    // so two offsets are expected.
    const std::string text = "select {fn locate(?, '?', 2)} /* ? */, ? -- ?";
    const std::vector<size_t> at = sqlMarkerOffsets(text, false);
    ASSERT_EQ(at.size(), 2u);
    // Offsets index the original text: the first marker sits one past the "(" of locate.
    EXPECT_EQ(at[0], text.find("(?") + 1);
    EXPECT_EQ(at[1], text.find(", ?") + 2);
    SqlAnalysis a;
    ASSERT_EQ(analyseSql(&a, text.c_str()), ST_OK);
    // markersInEscapes is set when a marker sits inside a dropped escape; a marker in a kept call
    // body does not set it, even when nested in an fn escape.
    EXPECT_TRUE(a.markersInEscapes);
    ASSERT_EQ(analyseSql(&a, "select ? , {fn ucase('a')}"), ST_OK);
    EXPECT_FALSE(a.markersInEscapes);
    ASSERT_EQ(analyseSql(&a, "{call p({fn ucase(?)})}"), ST_OK);
    EXPECT_FALSE(a.markersInEscapes) << "a procedure call keeps its markers as they are";
}

TEST(SqlAnalyseSize, LongTextIsAnalysedWhole)
{
    // 5000 comma-separated markers check that neither the count nor the width of the ":n" numbers
    // is limited at this size.
    std::string text = "insert into t values (";
    for (int i = 0; i < 5000; ++i) text += i ? ",?" : "?";
    text += ")";
    SqlAnalysis a;
    ASSERT_EQ(analyseSql(&a, text.c_str()), ST_OK);
    EXPECT_EQ(a.markers, 5000);
    // Finding ":5000)" shows the last marker was numbered 5000 and the closing parenthesis kept.
    EXPECT_NE(a.analysed.find(":5000)"), std::string::npos);
}

// Escapes nested n deep: "select {fn ucase({fn ucase( ... 'a' ... )})} from t".
std::string NestedEscapes(int n, const char* open, const char* close)
{
    // n opens, one marker, then n closes; for n = 2 with the fn forms this gives "select {fn
    // ucase({fn ucase(?)})} from t".
    std::string text = "select ";
    for (int i = 0; i < n; ++i) text += open;
    text += "?";
    for (int i = 0; i < n; ++i) text += close;
    return text + " from t";
}

// Runs analyseSql on a thread with a small stack, as a host's worker thread
// may have: deep nesting must not need more stack.
struct SmallStackRun {
    // Input for the thread; a receives the result and st starts at -1 so a status that was never
    // written can be told apart.
    std::string text;
    SqlAnalysis a;
    StatusCode st = -1;
};

void* AnalyseOnThread(void* arg)
{
    // The thread writes only into the struct it was given; the caller reads it after pthread_join,
    // which orders the write before the read.
    auto* r = static_cast<SmallStackRun*>(arg);
    r->st = analyseSql(&r->a, r->text.c_str());
    return nullptr;
}

StatusCode AnalyseWithSmallStack(SmallStackRun* r)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB stack, small enough that recursion as deep as the refused cases would be likely to
    // exhaust it.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    // EXPECT rather than ASSERT, because gtest's ASSERT can only be used in functions returning
    // void.
    EXPECT_EQ(pthread_create(&t, &attr, AnalyseOnThread, r), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    return r->st;
}

// The limit is 256 levels for both fn and call escapes. Level 257 and far deeper texts are refused
// with a named error, and the refusal must come without exhausting the small stack. Successful
// runs keep the error text empty.
TEST(SqlAnalyseNesting, DeepNestingIsRefusedNamingTheNesting)
{
    const struct {
        const char* proves;
        int depth;
        const char* open;
        const char* close;
        StatusCode status;
    } cases[] = {
        {"256 levels of functions are served", 256, "{fn ucase(", ")}", ST_OK},
        {"256 levels of calls are served", 256, "{call p(", ")}", ST_OK},
        {"257 levels are refused", 257, "{fn ucase(", ")}", SC_37000_SYNTAX},
        {"4000 levels (48 KB) are refused, not a stack overflow", 4000, "{fn ucase(", ")}", SC_37000_SYNTAX},
        {"deep long forms are refused too", 4000, "--*(fn ucase(", ")--*)", SC_37000_SYNTAX},
        {"200,000 levels are refused", 200000, "{fn ucase(", ")}", SC_37000_SYNTAX},
    };
    for (const auto& c : cases) {
        SmallStackRun r{NestedEscapes(c.depth, c.open, c.close), {}, -1};
        ASSERT_EQ(AnalyseWithSmallStack(&r), c.status) << c.proves;
        if (c.status == ST_OK) {
            EXPECT_EQ(r.a.markers, 1) << c.proves;
            EXPECT_TRUE(r.a.error.empty()) << c.proves;
        } else {
            EXPECT_EQ(r.a.error, "Escape clauses nested more than 256 levels deep") << c.proves;
            EXPECT_TRUE(r.a.analysed.empty()) << c.proves;
        }
    }
    // Nested unbalanced text is a plain syntax error, with no text of its own.
    SmallStackRun r{NestedEscapes(100, "{fn ucase(", ")"), {}, -1};
    EXPECT_EQ(AnalyseWithSmallStack(&r), SC_37000_SYNTAX);
    EXPECT_TRUE(r.a.error.empty());
}

TEST(SqlAnalyseNesting, NestedCallsKeepEveryBody)
{
    SqlAnalysis a;
    // The inner fn escape is dropped but still takes number 2, so the last marker becomes :3. Only
    // SQLA_CALL is set, because all visible markers sit in call bodies.
    ASSERT_EQ(analyseSql(&a, "{call p({call q(?, {fn ucase(?)})}, ?)}"), ST_OK);
    EXPECT_EQ(a.analysed, "call p(call q(:1, ), :3)");
    EXPECT_EQ(a.markers, 3);
    EXPECT_EQ(a.bits, SQLA_CALL);
}

// Which argument each marker of a call is: by position, a marker inside an
// expression none; forms whose arguments are not by position tell nothing.
TEST(SqlCallArguments, EachMarkerIsTheArgumentAtItsPosition)
{
    // told is what sqlCallArguments returns. name holds the qualified name's parts as written,
    // with quotes kept. markerArgument holds, per marker, the zero-based argument position, or -1
    // when the marker is only part of a larger argument. arguments is the count.
    struct Case {
        const char* text;
        bool told;
        std::vector<std::string> name;
        std::vector<int32_t> markerArgument;
        int32_t arguments;
    };
    // In "{ call p('a,?', f(?, 2), (?), ?) }" the quoted comma does not split. The markers in
    // f(...) and in parentheses are -1, and the last is argument 3 of 4. Named arguments, a
    // result-marker call, a non-call and an unclosed list return false.
    const Case cases[] = {
        {"CALL p(?, 5, ?)", true, {"p"}, {0, 2}, 3},
        {"call s.p(?, ?)", true, {"s", "p"}, {0, 1}, 2},
        {"{call \"My Schema\" . \"p,q\"(5, ?)}", true, {"\"My Schema\"", "\"p,q\""}, {1}, 2},
        {"{ call p('a,?', f(?, 2), (?), ?) }", true, {"p"}, {-1, -1, 3}, 4},
        {"CALL p(?::int, ?)", true, {"p"}, {-1, 1}, 2},
        {"CALL p()", true, {"p"}, {}, 0},
        {"CALL p", true, {"p"}, {}, 0},
        {"CALL p(?) /* done */", true, {"p"}, {0}, 1},
        {"CALL p(?, $$,?$$, ?)", true, {"p"}, {0, 2}, 3},
        {"CALL p(a => ?, b => 5)", false, {}, {}, 0},
        {"{? = call f(?)}", false, {}, {}, 0},
        {"SELECT p(?)", false, {}, {}, 0},
        {"CALL p(?, ?", false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SqlAnalysis a;
        ASSERT_EQ(analyseSql(&a, c.text), ST_OK);
        SqlCallArgs args;
        ASSERT_EQ(c.told, sqlCallArguments(a, &args));
        if (!c.told) continue;
        EXPECT_EQ(c.name, args.name);
        EXPECT_EQ(c.markerArgument, args.markerArgument);
        EXPECT_EQ(c.arguments, args.arguments);
    }
}

}  // namespace
