// log library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "util/log.h"
#include "util/str_util.h"

namespace {

// Redirects file descriptor 2 into a temporary file while alive.
class StderrCapture {
public:
    // Flushes stdio first so text buffered before the capture still reaches the real stderr. Then
    // it points descriptor 2 at a fresh temporary file and keeps a duplicate of the old descriptor
    // for restore().
    StderrCapture()
    {
        fflush(stderr);
        char path[] = "/tmp/kvt_log_stderr_XXXXXX";
        fd_ = mkstemp(path);
        // Unlinking at once leaves no name in /tmp; the data stays reachable through fd_ alone.
        unlink(path);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture and answers everything written to descriptor 2 while it was active. Later
    // writes go to the real stderr again.
    std::string text()
    {
        // Restoring first flushes stdio's buffer into the file and stops further writes, so the
        // read sees the whole capture.
        restore();
        std::string out;
        // Descriptor 2 and fd_ shared one file offset, which the writes left at the end, so it
        // must be rewound before reading.
        lseek(fd_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    void restore()
    {
        // saved_ becomes -1 after the first restore, so text() followed by the destructor restores
        // only once.
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_ = -1;
    int saved_ = -1;
};

// A callback sink that records every text it is handed.
struct Recorder {
    // lines and levels grow together, one entry per call of rec_write, so index i of each
    // describes the same text.
    std::vector<std::string> lines;
    std::vector<int> levels;
    // Counts calls of rec_close, letting tests check that a removal ran the close callback exactly
    // once.
    int closes = 0;
};
void rec_write(LOGSINK* sink, int level, const char* text)
{
    // user is the Recorder that add() stored after creating the sink.
    auto* r = static_cast<Recorder*>(sink->user);
    r->lines.emplace_back(text);
    r->levels.push_back(level);
}
void rec_close(LOGSINK* sink)
{
    static_cast<Recorder*>(sink->user)->closes++;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { log_ResetForTest(); }
    void TearDown() override
    {
        // Unlinks without close callbacks: the recorders are gone already.
        log_ResetForTest();
        // Sinks pushed here by add() or by a test are freed after the reset has unlinked them, so
        // no close callback touches a Recorder that has left scope.
        for (LOGSINK* s : sinks)
            log_FreeSink(s);
        // Clears the program name LinePrefixes sets so it does not carry into later tests.
        str_SetProgramName(nullptr);
    }
    // Creates a callback sink accepting levels up to level for the facility bits given, with the
    // prefix flags given. It records the sink for TearDown to free.
    LOGSINK* add(Recorder* r, int level, uint32_t flags, uint32_t bits = LOGFAC_ALL)
    {
        LOGSINK* s = log_AddCallbackSink(rec_write, rec_close, level, bits, flags);
        EXPECT_NE(s, nullptr);
        // user is set only after creation; no log call happens in between, so rec_write never sees
        // it unset.
        s->user = r;
        sinks.push_back(s);
        return s;
    }
    std::vector<LOGSINK*> sinks;
};

// Formats given at run time, so that the printf checking of log_Trace does not
// flag the expansions %F and %L.
const char* runtime(const char* f) { return f; }

// With no sink ever added, text falls back to stderr without any prefix, though a source file and
// line are given.
TEST_F(LogTest, WithoutAnySinkTheMessageGoesToStderrWithoutPrefix)
{
    StderrCapture cap;
    log_Trace(LOGLVL_DEBUG, "file.cpp", 12, "value %d", 5);
    EXPECT_EQ(cap.text(), "value 5\n");
}

TEST_F(LogTest, WithoutAnySinkEveryLevelIsWritten)
{
    StderrCapture cap;
    // Out-of-range levels 99 and -5 both print, so the fallback filters nothing by level.
    log_Trace(99, nullptr, 0, "a");
    log_Trace(-5, nullptr, 0, "b");
    EXPECT_EQ(cap.text(), "a\nb\n");
}

TEST_F(LogTest, AfterRemovingTheOnlySinkNothingIsWritten)
{
    Recorder r;
    LOGSINK* s = add(&r, LOGLVL_DEBUG, 0);
    log_RemoveSink(s);
    EXPECT_EQ(r.closes, 1) << "the close callback ran";
    // A removed sink is left pointing at itself, which is how the second removal below is
    // recognised and ignored.
    EXPECT_EQ(s->next, s) << "linked to itself";
    StderrCapture cap;
    log_Trace(LOGLVL_ERROR, "f", 1, "gone %d", 1);
    // Once a sink has existed, an empty list means silence, not the stderr fallback.
    EXPECT_EQ(cap.text(), "") << "not even to stderr";
    EXPECT_TRUE(r.lines.empty());
    log_RemoveSink(s);
    EXPECT_EQ(r.closes, 1) << "removing a removed sink does nothing";
}

struct ExpandCase {
    const char* proves;
    const char* format;
    const char* expect;
};

TEST_F(LogTest, FormatExpansion)
{
    Recorder r;
    add(&r, LOGLVL_DEBUG, 0);
    const ExpandCase cases[] = {
        {"text after a newline is dropped", "first\nsecond", "first\n"},
        {"a trailing newline gives one line", "line\n", "line\n"},
        {"%F is the source file", "at %F", "at src/x.cpp\n"},
        {"%L is the line", "line %L", "line 42\n"},
        {"%% still prints one percent", "100%%", "100%\n"},
        {"a lone % at the end prints itself", "50%", "50%\n"},
        {"a % right before the newline prints itself", "50%\nmore", "50%\n"},
        {"an empty format is one empty line", "", "\n"},
    };
    for (const auto& c : cases) {
        r.lines.clear();
        // The trailing 0 is an argument that no case's format reads.
        log_Trace(LOGLVL_INFO, "src/x.cpp", 42, runtime(c.format), 0);
        ASSERT_EQ(r.lines.size(), 1u) << c.proves;
        EXPECT_EQ(r.lines[0], c.expect) << c.proves;
    }
}

TEST_F(LogTest, PercentInASubstitutedFileNamePrintsAsItself)
{
    Recorder r;
    add(&r, LOGLVL_DEBUG, 0);
    // The file name is inserted as text, not read again as a format. Its %s and %n consume no
    // arguments and appear verbatim.
    log_Trace(LOGLVL_INFO, "odd%sname%n", 7, runtime("[%F]"), 0);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "[odd%sname%n]\n");
}

TEST_F(LogTest, PercentMIsTheMessageOfTheFailedCall)
{
    Recorder r;
    add(&r, LOGLVL_DEBUG, 0);
    FILE* f = fopen("/nonexistent-dir/kvt/initial.sql", "r");
    ASSERT_EQ(f, nullptr);
    // The failed fopen left errno at ENOENT, and %m prints its message text.
    log_Trace(LOGLVL_ERROR, "conn", 1, "cannot open %s: %m", "initial.sql");
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "cannot open initial.sql: No such file or directory\n");
}

TEST_F(LogTest, PercentMWithoutSinkToo)
{
    StderrCapture cap;
    // %m reads errno on the fallback path too; EACCES prints as its message.
    errno = EACCES;
    log_Trace(LOGLVL_ERROR, nullptr, 0, "%m");
    EXPECT_EQ(cap.text(), "Permission denied\n");
}

TEST_F(LogTest, SinkAtLevel3ReceivesLevels0To3Only)
{
    Recorder r;
    add(&r, LOGLVL_ERROR, 0);
    // Levels 0 to 7 are tried. The sink at LOGLVL_ERROR keeps 0 through 3 and drops 4 through 7,
    // so four entries arrive in order.
    for (int level = 0; level < 8; ++level)
        log_Trace(level, nullptr, 0, "level %d", level);
    ASSERT_EQ(r.levels.size(), 4u);
    for (int level = 0; level < 4; ++level)
        EXPECT_EQ(r.levels[static_cast<size_t>(level)], level);
}

TEST_F(LogTest, SetLevelClampsToTheRange)
{
    Recorder r;
    LOGSINK* s = add(&r, LOGLVL_ERROR, 0);
    // levelMask[i] holds the facility bits accepted at level i. Setting level 9 fills all eight
    // entries because the level is clamped to 7.
    log_SetLevel(s, 9, LOGFAC_ALL);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s->levelMask[i], LOGFAC_ALL) << "level 9 acts as 7";
    log_SetLevel(s, -2, LOGFAC_ALL);
    EXPECT_EQ(s->levelMask[0], LOGFAC_ALL) << "level -2 acts as 0";
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(s->levelMask[i], 0u);
    // LOGLVL_WARNING fills entries 0 to 4 and clears 5 upward.
    log_SetLevelAll(s, LOGLVL_WARNING);
    EXPECT_EQ(s->levelMask[4], LOGFAC_ALL);
    EXPECT_EQ(s->levelMask[5], 0u);
}

TEST_F(LogTest, LevelsOutOfRangeAreClampedWhenWriting)
{
    Recorder r;
    add(&r, LOGLVL_DEBUG, LOGF_LEVEL);
    // Writing clamps as well: 12 becomes 7, shown as DEBUG, and -3 becomes 0, shown as EMERG.
    log_Trace(12, nullptr, 0, "high");
    log_Trace(-3, nullptr, 0, "low");
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], "DEBUG: high\n");
    EXPECT_EQ(r.lines[1], "EMERG: low\n");
}

TEST_F(LogTest, FacilityMasks)
{
    Recorder r2;
    add(&r2, LOGLVL_DEBUG, 0, 2);   // accepts facility bit 2 only
    // log_Trace's facility is rejected by a sink whose mask holds bit 2 alone.
    log_Trace(LOGLVL_ERROR, nullptr, 0, "facility 1");
    EXPECT_TRUE(r2.lines.empty());
    log_Printf(LOGLVL_ERROR, nullptr, 0, 2, "facility %d", 2);
    // Facility 0 bypasses the mask test, so this line reaches the sink despite its bits.
    log_Printf(LOGLVL_ERROR, nullptr, 0, 0, "mask 0 reaches every sink");
    ASSERT_EQ(r2.lines.size(), 2u);
    EXPECT_EQ(r2.lines[0], "facility 2\n");
    EXPECT_EQ(r2.lines[1], "mask 0 reaches every sink\n");
}

struct PrefixCase {
    const char* proves;
    uint32_t flags;
    const char* pattern;   // regex of the whole line
};

TEST_F(LogTest, LinePrefixes)
{
    str_SetProgramName("MYPROG");
    // A prefix used alone ends in ": ", except time, which ends in a blank. With several prefixes,
    // blanks separate them and only the last gets the colon.
    const PrefixCase cases[] = {
        {"no flags: the text alone", 0, "msg 7\n"},
        {"level name, colon", LOGF_LEVEL, "WARNING: msg 7\n"},
        {"time alone keeps its blank: month/day/year time", LOGF_TIME,
         "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d msg 7\n"},
        {"time and level", LOGF_TIME | LOGF_LEVEL,
         "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d WARNING: msg 7\n"},
        {"program name", LOGF_PROGRAM, "MYPROG: msg 7\n"},
        {"source file and line", LOGF_SOURCE, "\\(mod\\.cpp:33\\): msg 7\n"},
        {"everything", LOGF_TIME | LOGF_LEVEL | LOGF_PROGRAM | LOGF_SOURCE,
         "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d WARNING MYPROG \\(mod\\.cpp:33\\): msg 7\n"},
    };
    for (const auto& c : cases) {
        Recorder r;
        // Each case adds and then removes its own sink, so exactly one recorder is attached when
        // the line is written.
        LOGSINK* s = add(&r, LOGLVL_DEBUG, c.flags);
        log_Trace(LOGLVL_WARNING, "mod.cpp", 33, "msg %d", 7);
        log_RemoveSink(s);
        ASSERT_EQ(r.lines.size(), 1u) << c.proves;
        EXPECT_TRUE(std::regex_match(r.lines[0], std::regex(c.pattern))) << c.proves << ": " << r.lines[0];
    }
}

TEST_F(LogTest, SourcePrefixNeedsASourceFile)
{
    Recorder r;
    add(&r, LOGLVL_DEBUG, LOGF_SOURCE | LOGF_LEVEL);
    // log_Error supplies no source file to the sink here, so LOGF_SOURCE adds nothing and only the
    // level prefix shows.
    log_Error("no file %s", "here");
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "ERROR: no file here\n");
}

TEST_F(LogTest, DateLineBeforeTheFirstLineOfTheDayOnly)
{
    Recorder r;
    add(&r, LOGLVL_DEBUG, LOGF_DATE | LOGF_TIME);
    log_Trace(LOGLVL_DEBUG, nullptr, 0, "first");
    log_Trace(LOGLVL_DEBUG, nullptr, 0, "second");
    // The date arrives as a separate text passed to the callback before the first line, in the
    // form newline, two tabs, weekday, month, day and year. The second line gets none, giving
    // three entries.
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(r.lines[0],
                                 std::regex("\n\t\t(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                            "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d\\d \\d{4}\n")))
        << r.lines[0];
    EXPECT_TRUE(std::regex_match(r.lines[1], std::regex("\\d\\d:\\d\\d:\\d\\d first\n"))) << r.lines[1];
    EXPECT_TRUE(std::regex_match(r.lines[2], std::regex("\\d\\d:\\d\\d:\\d\\d second\n"))) << r.lines[2];
}

TEST_F(LogTest, DateLineAgainWhenTheStoredDateDiffers)
{
    Recorder r;
    LOGSINK* s = add(&r, LOGLVL_DEBUG, LOGF_DATE);
    log_Trace(LOGLVL_DEBUG, nullptr, 0, "one");
    // lastDay is compared with the current day on each write. Zeroing it forces a second date
    // line, making four texts, with the date at index 2.
    s->lastDay = 0;   // as if the last line was written another day
    log_Trace(LOGLVL_DEBUG, nullptr, 0, "two");
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[2].substr(0, 3), "\n\t\t");
    EXPECT_EQ(r.lines[3], "two\n");
}

TEST_F(LogTest, NewestSinkWritesFirst)
{
    std::vector<std::string> order;
    // Only captureless lambdas convert to the callback function pointer, so the lambdas reach the
    // local vector through this static pointer.
    static std::vector<std::string>* g_order;
    g_order = &order;
    LOGSINK* a = log_AddCallbackSink([](LOGSINK*, int, const char*) { g_order->push_back("a"); }, nullptr,
                                     LOGLVL_DEBUG, LOGFAC_ALL, 0);
    LOGSINK* b = log_AddCallbackSink([](LOGSINK*, int, const char*) { g_order->push_back("b"); }, nullptr,
                                     LOGLVL_DEBUG, LOGFAC_ALL, 0);
    sinks.push_back(a);
    sinks.push_back(b);
    log_Info("x");
    ASSERT_EQ(order.size(), 2u);
    // b was added last and is called first, so each new sink goes ahead of the older ones.
    EXPECT_EQ(order[0], "b");
    EXPECT_EQ(order[1], "a");
}

TEST_F(LogTest, LongMessageIsCutAt2047CharactersAndStillEndsTheLine)
{
    Recorder r;
    add(&r, LOGLVL_DEBUG, LOGF_LEVEL);
    std::string big(5000, 'z');
    log_Debug("%s", big.c_str());
    ASSERT_EQ(r.lines.size(), 1u);
    // The prefix, message and newline together come to LOG_LINE_MAX - 1 characters. The 5000 z's
    // are cut so the newline still fits.
    EXPECT_EQ(r.lines[0].size(), LOG_LINE_MAX - 1);
    EXPECT_EQ(r.lines[0].substr(0, 7), "DEBUG: ");
    EXPECT_EQ(r.lines[0].back(), '\n');
}

TEST_F(LogTest, OverlongFormatIsCutWithinTheBuffer)
{
    Recorder r;
    add(&r, LOGLVL_DEBUG, 0);
    std::string fmt(3000, 'f');
    // The 3000-character format is itself longer than the line buffer, yet the result is still
    // bounded and newline-terminated.
    log_Trace(LOGLVL_DEBUG, nullptr, 0, runtime(fmt.c_str()), 0);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_LE(r.lines[0].size(), LOG_LINE_MAX - 1);
    EXPECT_EQ(r.lines[0].back(), '\n');
}

TEST_F(LogTest, LevelHelpersWriteAtTheirLevels)
{
    Recorder r;
    add(&r, LOGLVL_DEBUG, 0);
    log_Error("e");
    log_Warning("w");
    log_Info("i");
    log_Debug("d");
    ASSERT_EQ(r.levels.size(), 4u);
    EXPECT_EQ(r.levels[0], LOGLVL_ERROR);
    EXPECT_EQ(r.levels[1], LOGLVL_WARNING);
    EXPECT_EQ(r.levels[2], LOGLVL_INFO);
    EXPECT_EQ(r.levels[3], LOGLVL_DEBUG);
    EXPECT_STREQ(log_LevelName(LOGLVL_NOTICE), "NOTICE");
    // Names for levels above the range fall back to DEBUG, matching the clamp on writing.
    EXPECT_STREQ(log_LevelName(100), "DEBUG");
}

std::string read_file(FILE* f)
{
    // The FILE was written through the same handle, so flushing and rewinding let the reads see
    // those writes from the start.
    fflush(f);
    rewind(f);
    std::string out;
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

TEST_F(LogTest, StreamSinkLeavesTheStreamOpenOnRemoval)
{
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    LOGSINK* s = log_AddStreamSink(f, LOGLVL_DEBUG, LOGFAC_ALL, 0);
    sinks.push_back(s);
    log_Trace(LOGLVL_ERROR, nullptr, 0, "to the stream %d", 1);
    log_RemoveSink(s);
    // Removal leaves a stream sink's FILE open and its pointer unchanged, so the caller keeps
    // ownership and closes f below.
    EXPECT_EQ(s->stream, f);
    EXPECT_EQ(read_file(f), "to the stream 1\n");
    fclose(f);
}

TEST_F(LogTest, OpenFileSinkAppendsAndClosesOnRemoval)
{
    char dir[] = "/tmp/kvt_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/trace.log";
    // Pre-existing content proves that the sink appends instead of truncating.
    FILE* pre = fopen(path.c_str(), "w");
    fputs("existing\n", pre);
    fclose(pre);

    LOGSINK* s = log_OpenFileSink(path.c_str(), LOGLVL_DEBUG, LOGFAC_ALL, LOGF_LEVEL);
    ASSERT_NE(s, nullptr);
    sinks.push_back(s);
    log_Trace(LOGLVL_ERROR, nullptr, 0, "appended");
    log_RemoveSink(s);
    // A file sink's close callback closes the file and clears stream.
    EXPECT_EQ(s->stream, nullptr) << "closed by log_FileClose";

    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_file(f), "existing\nERROR: appended\n");
    fclose(f);
    unlink(path.c_str());
    rmdir(dir);

    // An unopenable path yields no sink instead of one with a null stream.
    EXPECT_EQ(log_OpenFileSink("/nonexistent-dir/kvt/x.log", LOGLVL_DEBUG, LOGFAC_ALL, 0), nullptr);
}

TEST_F(LogTest, NullSinkAcceptsAndDiscards)
{
    LOGSINK* s = log_AddNullSink(LOGLVL_DEBUG, LOGFAC_ALL, LOGF_DATE | LOGF_TIME);
    ASSERT_NE(s, nullptr);
    sinks.push_back(s);
    StderrCapture cap;
    log_Trace(LOGLVL_DEBUG, nullptr, 0, "nowhere");
    // The null sink counts as a sink, so the stderr fallback stays off and the text is dropped.
    EXPECT_EQ(cap.text(), "");
}

TEST_F(LogTest, RemoveAllRunsEveryCloseCallback)
{
    Recorder r1, r2;
    LOGSINK* a = add(&r1, LOGLVL_DEBUG, 0);
    LOGSINK* b = add(&r2, LOGLVL_DEBUG, 0);
    log_RemoveAll();
    EXPECT_EQ(r1.closes, 1);
    EXPECT_EQ(r2.closes, 1);
    // Each removed sink is left linked to itself, just as after log_RemoveSink.
    EXPECT_EQ(a->next, a);
    EXPECT_EQ(b->next, b);
    log_Info("nothing");
    EXPECT_TRUE(r1.lines.empty());
}

TEST_F(LogTest, ResetForTestReturnsToStderr)
{
    Recorder r;
    add(&r, LOGLVL_DEBUG, 0);
    // The reset detaches the recorder without its close callback and re-enables the stderr
    // fallback.
    log_ResetForTest();
    StderrCapture cap;
    log_Info("back to stderr");
    EXPECT_EQ(cap.text(), "back to stderr\n");
    EXPECT_TRUE(r.lines.empty());
}

TEST_F(LogTest, LineWithoutAnySinkIsCutLikeEveryOther)
{
    log_ResetForTest();
    StderrCapture cap;
    const std::string big(100 * 1024, 'c');
    log_Info("%s", big.c_str());
    const std::string text = cap.text();
    // The fallback path cuts a 100 KiB message to the same LOG_LINE_MAX - 1 characters, newline
    // included.
    EXPECT_EQ(LOG_LINE_MAX - 1, text.size());
    EXPECT_EQ('\n', text.back());
}

struct MaskCase {
    const char* proves;
    const char* text;
    int result;
    uint32_t mask;
};

TEST(LogParseMask, Cases)
{
    const LogMaskName table[] = {{"SQL", 1}, {"JNI", 2}, {"XA", 8}};
    // Tokens are split at commas and matched exactly against the table, with blanks kept in the
    // token. Known bits are ORed even when a token fails, so "JNI,BOGUS,XA" answers -1 with 2|8 =
    // 10, and "SQL, XA" keeps only SQL's 1.
    const MaskCase cases[] = {
        {"one name", "SQL", 0, 1},
        {"names are ORed", "SQL,XA", 0, 9},
        {"case-sensitive", "sql", -1, 0},
        {"unknown token answers -1, the others still count", "JNI,BOGUS,XA", -1, 10},
        {"blanks are part of the token", "SQL, XA", -1, 1},
        {"empty tokens are skipped", ",SQL,,", 0, 1},
        {"empty text", "", 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t mask = 0;
        EXPECT_EQ(log_ParseMask(c.text, table, 3, &mask), c.result) << c.proves;
        EXPECT_EQ(mask, c.mask) << c.proves;
    }
    // Starting from 4, "SQL" ORs in 1, giving 5, so the function never clears bits already set.
    uint32_t mask = 4;
    EXPECT_EQ(log_ParseMask("SQL", table, 3, &mask), 0);
    EXPECT_EQ(mask, 5u) << "ORed into the existing mask";
    std::string longToken(3000, 'S');
    // A token longer than the parser's buffer is reported as an error.
    EXPECT_EQ(log_ParseMask(longToken.c_str(), table, 3, &mask), -1);
}

std::atomic<int> g_counted{0};
void count_write(LOGSINK*, int, const char* text)
{
    // Date lines begin with '\n' and are skipped, so only message lines are counted.
    if (text[0] != '\n' && strchr(text, '\n') != nullptr)   // not the date line
        g_counted++;
}

TEST_F(LogTest, ConcurrentWritersAndSinkChanges)
{
    g_counted = 0;
    LOGSINK* counter = log_AddCallbackSink(count_write, nullptr, LOGLVL_DEBUG, LOGFAC_ALL, LOGF_DATE | LOGF_TIME);
    sinks.push_back(counter);
    constexpr int kThreads = 6, kLines = 500;
    std::atomic<bool> stop{false};
    // Adds and removes null sinks without pause while the writers run. The list changes under
    // every write, and the counter must neither lose nor repeat a line.
    std::thread churn([&stop] {
        while (!stop) {
            LOGSINK* s = log_AddNullSink(LOGLVL_DEBUG, LOGFAC_ALL, LOGF_LEVEL);
            log_RemoveSink(s);
            // Freeing follows removal, so the sink is already out of the list when it is freed.
            log_FreeSink(s);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                log_Trace(LOGLVL_INFO, "thread", t, "line %d of %d", i, t);
        });
    for (auto& w : writers)
        w.join();
    stop = true;
    churn.join();
    // Each call yields one line (date lines not counted: racing writers may
    // repeat the date line, which the design accepts).
    EXPECT_EQ(g_counted.load(), kThreads * kLines);
}

} // namespace
