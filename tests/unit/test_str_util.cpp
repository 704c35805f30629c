// string helpers, program name and console pause.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/str_util.h"

namespace {

// ---- CopyStrOut / CopyStrOutLen ------------------------------------------------

struct CopyCase {
    const char* proves;
    const char* text;
    bool nullBuf;
    // Kept as int16_t so the table can hold the negative size the functions must refuse.
    int16_t bufLen;
    int result;
    int16_t outLen;        // -99: not written
    const char* bufAfter;  // NULL: untouched
};

TEST(CopyStrOut, Cases)
{
    // Every row shares one 16-byte buffer; bufLen only tells the function how much of it may be
    // used, and nullBuf swaps in nullptr instead.
    const CopyCase cases[] = {
        {"5 characters into 6 bytes fit", "hello", false, 6, 0, 5, "hello"},
        {"into 5 bytes: 4 characters, NUL, -1", "hello", false, 5, STR_TRUNCATED, 4, "hell"},
        {"into 0 bytes: -1 and no write", "hello", false, 0, STR_TRUNCATED, -99, nullptr},
        {"negative length: no write", "hello", false, -5, STR_TRUNCATED, -99, nullptr},
        {"NULL text: -1 and no write", nullptr, false, 10, STR_TRUNCATED, -99, nullptr},
        {"NULL buffer: -1", "hello", true, 10, STR_TRUNCATED, -99, nullptr},
        {"empty text", "", false, 1, 0, 0, ""},
        {"1-byte buffer keeps only the NUL", "abc", false, 1, STR_TRUNCATED, 0, ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        // The '#' fill lets the end check tell "wrote nothing" (buf[0] still '#') from "wrote an
        // empty string" (buf[0] is NUL).
        memset(buf, '#', sizeof buf);
        // Starts at the table's -99 sentinel, so rows such as the 0-byte one can prove the length
        // was left unwritten.
        int16_t out = -99;
        int r = CopyStrOut(c.text, c.nullBuf ? nullptr : buf, c.bufLen, &out);
        EXPECT_EQ(r, c.result) << c.proves;
        EXPECT_EQ(out, c.outLen) << c.proves;
        // Rows without bufAfter check only the first byte, and only when a real buffer was passed.
        if (c.bufAfter) {
            EXPECT_STREQ(buf, c.bufAfter) << c.proves;
        } else if (!c.nullBuf) {
            EXPECT_EQ(buf[0], '#') << c.proves;
        }
    }
    char buf[8];
    // A NULL out-length pointer is accepted; the return code alone then reports the outcome.
    EXPECT_EQ(CopyStrOut("ok", buf, 8, nullptr), 0) << "out length may be NULL";
}

TEST(CopyStrOutLen, Cases)
{
    // Unlike CopyStrOut, CopyStrOutLen reports the full source length rather than the copied
    // count. So "hello" cut into 3 bytes reports 5 while only "he" and a NUL land. A NULL buffer
    // is a pure length query that returns 0.
    const CopyCase cases[] = {
        {"fits: copied, full length", "hello", false, 6, 0, 5, "hello"},
        {"cut: full length still reported", "hello", false, 3, STR_TRUNCATED, 5, "he"},
        {"NULL buffer: length only, 0", "hello", true, 0, 0, 5, nullptr},
        {"NULL text: -1, nothing", nullptr, false, 6, STR_TRUNCATED, -99, nullptr},
        {"zero length: no write, -1", "hello", false, 0, STR_TRUNCATED, 5, nullptr},
    };
    for (const auto& c : cases) {
        char buf[16];
        memset(buf, '#', sizeof buf);
        int16_t out = -99;
        int r = CopyStrOutLen(c.text, c.nullBuf ? nullptr : buf, c.bufLen, &out);
        EXPECT_EQ(r, c.result) << c.proves;
        EXPECT_EQ(out, c.outLen) << c.proves;
        if (c.bufAfter) {
            EXPECT_STREQ(buf, c.bufAfter) << c.proves;
        } else if (!c.nullBuf) {
            EXPECT_EQ(buf[0], '#') << c.proves;
        }
    }
}

TEST(CopyStrOutLen, LengthBeyondInt16IsClampedAndReportedAsCut)
{
    std::string big(40000, 'x');
    int16_t out = 0;
    // 40000 cannot be reported in an int16_t, so the length is clamped to 32767 and STR_TRUNCATED
    // is returned even for the NULL-buffer query, which otherwise returns 0.
    EXPECT_EQ(CopyStrOutLen(big.c_str(), nullptr, 0, &out), STR_TRUNCATED);
    EXPECT_EQ(out, INT16_MAX) << "never wraps negative";
    // A buffer of exactly INT16_MAX bytes takes 32766 characters plus the NUL, while the reported
    // source length stays clamped at 32767.
    std::string buf(INT16_MAX, '#');
    EXPECT_EQ(CopyStrOutLen(big.c_str(), buf.data(), INT16_MAX, &out), STR_TRUNCATED);
    EXPECT_EQ(out, INT16_MAX);
    EXPECT_EQ(strlen(buf.c_str()), static_cast<size_t>(INT16_MAX - 1));
    // CopyStrOut reports the copied length, which always fits.
    EXPECT_EQ(CopyStrOut(big.c_str(), buf.data(), INT16_MAX, &out), STR_TRUNCATED);
    EXPECT_EQ(out, INT16_MAX - 1);
}

// ---- searching, trimming, matching ---------------------------------------------

TEST(StrFindNoCase, Cases)
{
    // In "select * FROM Table", FROM starts at offset 9 and Table at 14. A needle longer than what
    // is left (tablex) finds nothing, and an empty needle matches at the start.
    const char* text = "select * FROM Table";
    EXPECT_EQ(str_FindNoCase(text, "from"), text + 9);
    EXPECT_EQ(str_FindNoCase(text, "SELECT"), text);
    EXPECT_EQ(str_FindNoCase(text, "table"), text + 14);
    EXPECT_EQ(str_FindNoCase(text, "where"), nullptr);
    EXPECT_EQ(str_FindNoCase(text, "tablex"), nullptr);
    EXPECT_EQ(str_FindNoCase(text, ""), text);
    EXPECT_EQ(str_FindNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(str_FindNoCase(text, nullptr), nullptr);
}

TEST(StrRTrim, Cases)
{
    // Trailing spaces, tabs and newlines are cut in place, and the result points at the last kept
    // character, the 'c' at index 2. All-blank or empty text becomes empty and yields NULL.
    char a[] = "abc  \t\n";
    EXPECT_EQ(str_RTrim(a), a + 2);
    EXPECT_STREQ(a, "abc");
    char b[] = "   ";
    EXPECT_EQ(str_RTrim(b), nullptr);
    EXPECT_STREQ(b, "");
    char c[] = "";
    EXPECT_EQ(str_RTrim(c), nullptr);
    EXPECT_EQ(str_RTrim(nullptr), nullptr);
    char d[] = "x";
    // A one-character text without blanks yields that character's address, not NULL.
    EXPECT_EQ(str_RTrim(d), d);
}

TEST(StrSkipBlanks, Cases)
{
    const char* t = " \t\r\n x y";
    // Space, tab, CR and LF are all skipped; five of them precede 'x', so the result is t + 5.
    EXPECT_EQ(str_SkipBlanks(t), t + 5);
    EXPECT_EQ(str_SkipBlanks("abc")[0], 'a');
    // All-blank input yields the terminating NUL, not NULL, so the result of any non-NULL text can
    // be dereferenced.
    EXPECT_EQ(*str_SkipBlanks("   "), '\0');
    EXPECT_EQ(str_SkipBlanks(static_cast<const char*>(nullptr)), nullptr);
}

struct MatchCase {
    const char* proves;
    const char* text;
    const char* keyword;
    // Nonzero demands the same letter case as the keyword.
    int caseSensitive;
    int expectOffset;   // -1: NULL
};

TEST(StrMatchWord, Cases)
{
    // The result skips the keyword and the blanks after it. In "  call proc" that is 2 + 4 + 1 =
    // offset 7, the start of "proc". A letter right after the keyword, as in CALLX, rejects the
    // match.
    const MatchCase cases[] = {
        {"CALL matches '  call proc' and answers the procedure name", "  call proc", "CALL", 0, 7},
        {"a letter right after the keyword: NULL", "CALLX proc", "CALL", 0, -1},
        {"exactly the keyword: the end of the text", "CALL", "CALL", 0, 4},
        {"trailing blanks are skipped to the end", "CALL   ", "CALL", 0, 7},
        {"case-sensitive refuses another case", "call x", "CALL", 1, -1},
        {"case-sensitive accepts the same case", "CALL x", "CALL", 1, 5},
        {"a shorter text: NULL", "CAL", "CALL", 0, -1},
        {"another word: NULL", "SELECT 1", "CALL", 0, -1},
    };
    for (const auto& c : cases) {
        const char* r = str_MatchWord(c.text, c.keyword, c.caseSensitive);
        if (c.expectOffset < 0)
            EXPECT_EQ(r, nullptr) << c.proves;
        else
            EXPECT_EQ(r, c.text + c.expectOffset) << c.proves;
    }
    // The two wrappers take the keyword first, the reverse of str_MatchWord. " {call p}" gives 1 +
    // 5 + 1 = offset 7 without case, and no match when case must agree.
    const char* t = " {call p}";
    EXPECT_EQ(str_MatchWordNoCase("{CALL", t), t + 7) << "keyword first";
    EXPECT_EQ(str_MatchWordCase("{CALL", t), nullptr);
    EXPECT_EQ(str_MatchWord(nullptr, "x", 0), nullptr);
}

// ---- duplicating and quoting -----------------------------------------------------

TEST(StrDupN, Cases)
{
    // STR_NTS copies the whole NUL-terminated text and a number copies that many bytes; each
    // result is heap memory the caller frees.
    char* out = nullptr;
    EXPECT_EQ(str_DupN(&out, "hello", STR_NTS), ST_OK);
    EXPECT_STREQ(out, "hello");
    free(out);
    EXPECT_EQ(str_DupN(&out, "hello", 3), ST_OK);
    EXPECT_STREQ(out, "hel");
    free(out);
    // A NULL source still yields an allocated empty string, whatever length is given, so there is
    // always something to free.
    EXPECT_EQ(str_DupN(&out, nullptr, STR_NTS), ST_OK);
    EXPECT_STREQ(out, "") << "NULL counts as the empty text";
    free(out);
    EXPECT_EQ(str_DupN(&out, nullptr, 5), ST_OK);
    EXPECT_STREQ(out, "");
    free(out);
    EXPECT_EQ(str_DupN(&out, "abc", 0), ST_OK);
    EXPECT_STREQ(out, "");
    free(out);
}

TEST(StrDupUnquoted, Cases)
{
    struct Case {
        const char* proves;
        const char* text;
        const char* expect;
    } cases[] = {
        {"double quotes are removed", "\"My Table\"", "My Table"},
        {"single quotes are removed", "'x'", "x"},
        {"a single quote character alone is copied unchanged", "\"", "\""},
        {"mismatched quotes stay", "'x\"", "'x\""},
        {"two quotes give the empty text", "''", ""},
        {"plain text", "abc", "abc"},
    };
    // Each text goes in with STR_NTS; only a matching pair of single or double quotes at both ends
    // is stripped.
    for (const auto& c : cases) {
        char* out = nullptr;
        EXPECT_EQ(str_DupUnquoted(&out, c.text, STR_NTS), ST_OK) << c.proves;
        EXPECT_STREQ(out, c.expect) << c.proves;
        free(out);
    }
    char* out = nullptr;
    // With length 4 only the quoted ab is seen, so its outer quotes form a pair and cd is never
    // read.
    EXPECT_EQ(str_DupUnquoted(&out, "'ab'cd", 4), ST_OK) << "the length decides where the text ends";
    EXPECT_STREQ(out, "ab");
    free(out);
}

TEST(StrQuote, Cases)
{
    // The first length bytes are wrapped in the quote character on both sides, so "name" with
    // length 2 and a backtick gives na between backticks. A blank quote gives a plain copy, and
    // NULL text gives just the two quotes.
    char* q = str_Quote("name", STR_NTS, '"');
    EXPECT_STREQ(q, "\"name\"");
    free(q);
    q = str_Quote("name", 2, '`');
    EXPECT_STREQ(q, "`na`");
    free(q);
    q = str_Quote("name", STR_NTS, ' ');
    EXPECT_STREQ(q, "name") << "a blank quote gives a plain copy";
    free(q);
    q = str_Quote(nullptr, STR_NTS, '"');
    EXPECT_STREQ(q, "\"\"");
    free(q);
}

TEST(StrUnquote, Cases)
{
    // Only the requested quote character is stripped, and only when it both opens and closes the
    // text; length 5 on 'abc'def limits the view to the quoted part.
    char* u = str_Unquote("\"abc\"", STR_NTS, '"');
    EXPECT_STREQ(u, "abc");
    free(u);
    u = str_Unquote("\"abc\"", STR_NTS, '\'');
    EXPECT_STREQ(u, "\"abc\"") << "another quote character: plain copy";
    free(u);
    u = str_Unquote("\"", STR_NTS, '"');
    EXPECT_STREQ(u, "\"") << "one character is not a pair";
    free(u);
    u = str_Unquote(" a ", STR_NTS, ' ');
    EXPECT_STREQ(u, " a ") << "a blank is never a quote";
    free(u);
    u = str_Unquote(nullptr, STR_NTS, '"');
    EXPECT_STREQ(u, "");
    free(u);
    u = str_Unquote("'abc'def", 5, '\'');
    EXPECT_STREQ(u, "abc");
    free(u);
}

// ---- file names --------------------------------------------------------------------

struct ExtCase {
    const char* proves;
    const char* path;
    // Any value other than the three STR_EXT_ modes must return the path unchanged.
    int mode;
    const char* expect;
};

TEST(StrFileExt, Cases)
{
    // The extension is the text after the last dot of the final component, where '/' and '\' both
    // end a component. A dot that opens the component, as in .profile or .hidden, starts none, so
    // DEFAULT appends and REMOVE keeps the name.
    const ExtCase cases[] = {
        {"mode 2 appends .sql to a name without extension", "/etc/kvt/init", STR_EXT_DEFAULT, "/etc/kvt/init.sql"},
        {"mode 2 leaves a name with an extension", "/etc/kvt/init.txt", STR_EXT_DEFAULT, "/etc/kvt/init.txt"},
        {"mode 0 removes the dot and the extension", "/etc/kvt/init.txt", STR_EXT_REMOVE, "/etc/kvt/init"},
        {"mode 1 replaces the extension", "/etc/kvt/init.txt", STR_EXT_REPLACE, "/etc/kvt/init.sql"},
        {"mode 1 adds one when there is none", "init", STR_EXT_REPLACE, "init.sql"},
        {"a dot in a directory is no extension", "/etc/k.d/init", STR_EXT_DEFAULT, "/etc/k.d/init.sql"},
        {"a dot right after the separator is no extension", "/home/u/.profile", STR_EXT_DEFAULT,
         "/home/u/.profile.sql"},
        {"a leading dot without separator is no extension", ".hidden", STR_EXT_REMOVE, ".hidden"},
        {"backslash separates too", "C:\\dir.x\\init", STR_EXT_DEFAULT, "C:\\dir.x\\init.sql"},
        {"only the last dot starts the extension", "a.b.c", STR_EXT_REMOVE, "a.b"},
        {"other modes leave the path", "a.b", 7, "a.b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str_FileExt(c.path, "sql", c.mode), c.expect) << c.proves;
    // A NULL path acts as empty, giving only the new extension; a NULL extension still adds the
    // dot.
    EXPECT_EQ(str_FileExt(nullptr, "sql", STR_EXT_DEFAULT), ".sql");
    EXPECT_EQ(str_FileExt("x", nullptr, STR_EXT_DEFAULT), "x.");
}

TEST(StrFileExt, PathsLongerThan260BytesAreKeptWhole)
{
    // The path is 702 bytes (1 + 400 + 1 + 300) and must come back whole, both when adding and
    // when removing an extension.
    std::string dir(400, 'd');
    std::string path = "/" + dir + "/" + std::string(300, 'f');
    EXPECT_EQ(str_FileExt(path.c_str(), "sql", STR_EXT_DEFAULT), path + ".sql");
    EXPECT_EQ(str_FileExt((path + ".txt").c_str(), "sql", STR_EXT_REMOVE), path);
}

// ---- program name and console ------------------------------------------------------

TEST(ProgramName, NamingRule)
{
    struct Case {
        const char* proves;
        const char* path;
        const char* expect;
    } cases[] = {
        {"file name in capitals without extension", "C:\\Program Files\\App\\myapp.exe", "MYAPP"},
        {"Linux path", "/usr/bin/isql", "ISQL"},
        {"only the last dot ends the name", "/usr/bin/python3.11", "PYTHON3"},
        {"without a dot the name ends at the first blank", "/opt/tool -x", "TOOL"},
        {"KRNL386 becomes WOW", "c:\\windows\\krnl386.exe", "WOW"},
        {"empty becomes Unknown", "", "Unknown"},
        {"NULL becomes Unknown", nullptr, "Unknown"},
        {"a trailing separator leaves nothing", "/usr/bin/", "Unknown"},
    };
    // Traced on python3.11, the rule keeps the text after the last separator, cuts at the last dot
    // and uppercases it, giving PYTHON3. Without a dot the name stops at the first blank. An empty
    // result becomes Unknown.
    for (const auto& c : cases)
        EXPECT_EQ(str_ProgramNameFromPath(c.path), c.expect) << c.proves;
    std::string longName(300, 'a');
    // A 300-character name with no dot or blank is cut to 254 characters.
    EXPECT_EQ(str_ProgramNameFromPath(longName.c_str()).size(), 254u);
}

TEST(ProgramName, HostProgramIsThisTestBinary)
{
    const char* name = GetProgramName();
    // GetProgramName must equal the naming rule applied to the C library's short invocation name,
    // and a second call must return the same pointer.
    std::string expect = str_ProgramNameFromPath(program_invocation_short_name);
    EXPECT_EQ(std::string(name), expect);
    EXPECT_EQ(GetProgramName(), name) << "computed once";
    // The setting: unset prints GetProgramName(); set prints the given text.
    EXPECT_STREQ(str_ProgramName(), name);
    // A set name takes precedence; resetting it to NULL restores the default for tests that run
    // later.
    str_SetProgramName("CUSTOM");
    EXPECT_STREQ(str_ProgramName(), "CUSTOM");
    str_SetProgramName(nullptr);
}

TEST(Console, DetectLeavesTheFlagClearAndPauseDoesNothing)
{
    // Under the test runner detection leaves the pause flag clear, so console_pause must return
    // without prompting.
    console_detect();
    fflush(stderr);
    // Stderr is pointed at an unlinked temporary file for the call. Flushing first keeps earlier
    // output out of it, and a size of 0 afterwards proves nothing was written.
    char path[] = "/tmp/kvt_console_XXXXXX";
    int fd = mkstemp(path);
    unlink(path);
    // fd 2 is saved so it can be restored before any expectation prints.
    int saved = dup(2);
    dup2(fd, 2);
    console_pause();   // must not block: stdin is never read
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 0) << "nothing written";
    close(fd);
}

TEST(Console, PauseWithTheFlagPromptsAndWaitsForALine)
{
    // Stdin becomes a pipe that already holds one newline with its write end closed, so the
    // awaited line is there and any further read sees end of file rather than blocking.
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(write(in[1], "\n", 1), 1);
    close(in[1]);
    char path[] = "/tmp/kvt_console_XXXXXX";
    int errFd = mkstemp(path);
    unlink(path);
    fflush(stderr);
    int savedIn = dup(0), savedErr = dup(2);
    dup2(in[0], 0);
    dup2(errFd, 2);
    // Resets stdin's end-of-file and error state, which would otherwise carry over between the
    // real stdin and the pipe in either direction.
    clearerr(stdin);

    str_SetProgramName("PAUSER");
    // The flag is forced on only around the call and reset straight after, together with the name,
    // so later tests start cleared.
    console_SetFlagForTest(1);
    console_pause();
    console_SetFlagForTest(0);
    str_SetProgramName(nullptr);

    fflush(stderr);
    dup2(savedIn, 0);
    dup2(savedErr, 2);
    close(savedIn);
    close(savedErr);
    close(in[0]);
    clearerr(stdin);
    // Zero-filled and read with one byte spare, so the captured prompt is always NUL-terminated
    // for STREQ.
    char buf[128] = {};
    lseek(errFd, 0, SEEK_SET);
    ssize_t n = read(errFd, buf, sizeof buf - 1);
    close(errFd);
    ASSERT_GT(n, 0);
    // The prompt starts with a newline and ends with the name set above, with no trailing newline.
    EXPECT_STREQ(buf, "\nPress RETURN to exit PAUSER");
}

} // namespace
