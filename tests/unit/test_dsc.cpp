// Data-set cache and static result sets: fills through a fake agent, the
// temporary files, the row codec and its file layout, damaged files, windows,
// and static reads. Every row read back is compared with its source value by
// value; the sanitizers these tests run under catch overruns and leaks of long
// values.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/pf_sys.h"
#include "scrs/dsc.h"
#include "scrs/ss_rslt.h"
#include "util/colbuf_ops.h"
#include "util/log.h"

namespace {

// ---- Bytes -------------------------------------------------------------------

std::string Hex(const char* text)
{
    // Turns pairs of lowercase hex digits into bytes, high digit first, and skips every other
    // character, spaces included, so "0a b1" gives the two bytes 0x0a and 0xb1. Uppercase digits
    // are skipped as well, which would shift the pairing, and a trailing odd digit is dropped.
    std::string out;
    // -1 while no high digit is waiting for its partner.
    int hi = -1;
    for (const char* p = text; *p; ++p) {
        const char ch = *p;
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else continue;
        if (hi < 0) hi = v;
        else {
            out.push_back(static_cast<char>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// Copies a value's bytes in host order. The expected file bytes built from these helpers are
// compared with little-endian literals, so the layout tests assume a little-endian host.
template <typename T>
std::string LE(T v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
// The value is cut to 32 or 16 bits first, so LE32(-1) and LE32(0x80000002) give four-byte
// patterns with the top bit set, as the damaged-file cases need.
std::string LE32(int64_t v) { return LE(static_cast<uint32_t>(v)); }
std::string LE16(int64_t v) { return LE(static_cast<uint16_t>(v)); }
std::string LE64(int64_t v) { return LE(v); }

// Each UTF-16 code unit becomes two bytes in host order, so a surrogate pair gives four.
std::string W(const std::u16string& w) { return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2); }

// Flushes the stdio buffer first, because fstat sees only what has reached the descriptor. Returns
// -1 when fstat fails.
off_t FileSize(FILE* f)
{
    std::fflush(f);
    struct stat st{};
    return fstat(fileno(f), &st) == 0 ? st.st_size : -1;
}

// The file's bytes as they are on disk.
std::string FileBytes(FILE* f)
{
    // pread at offset 0 leaves the stream's position alone, so a later read or write through the
    // FILE carries on where it was. A short read shrinks the string to what came back.
    std::string s(static_cast<size_t>(FileSize(f)), '\0');
    const ssize_t n = pread(fileno(f), s.data(), s.size(), 0);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}

// Flushes before writing through the descriptor, so buffered stdio data cannot land later on top
// of the patch. The ASSERT ends only this helper, not the calling test.
void Patch(FILE* f, off_t at, const std::string& bytes)
{
    std::fflush(f);
    ASSERT_EQ(pwrite(fileno(f), bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
}

// Reads the 32-bit row count at offset 4 of the data file, just after the column count at offset
// 0. Returns -99 when the read comes up short, a value no test expects.
int32_t StoredRowCount(FILE* data)
{
    std::fflush(data);
    int32_t n = -99;
    return pread(fileno(data), &n, sizeof n, 4) == sizeof n ? n : -99;
}

// ---- The synthetic result ----------------------------------------------------
// Every value kind, with sizes that take the length prefixes past one byte.

struct ColSpec {
    // Value kind constant, and the size handed to ValueKindWidth; 0 for the kinds given no size.
    uint32_t kind;
    int64_t size;
};
// Sizes of 300 let the two-byte-prefix kinds hold counts past 255. The long kinds carry 0 because
// their values live outside the row.
constexpr ColSpec kCols[] = {
    {VK_NONE, 0},       {VK_CHAR, 12},       {VK_BIT, 0},          {VK_TINYINT, 0},     {VK_SHORT, 0},
    {VK_LONG, 0},       {VK_UTINYINT, 0},    {VK_USHORT, 0},       {VK_ULONG, 0},       {VK_FLOAT, 0},
    {VK_DOUBLE, 0},     {VK_DATE, 0},        {VK_TIME, 0},         {VK_TIMESTAMP, 0},   {VK_BINARY, 7},
    {VK_VARCHAR_PTR, 0}, {VK_VARBINARY_PTR, 0}, {VK_CHAR_NTS, 20}, {VK_VARCHAR1, 40},   {VK_VARCHAR2, 300},
    {VK_VARCHAR4, 50},  {VK_VARBINARY1, 20}, {VK_VARBINARY2, 300}, {VK_VARBINARY4, 30}, {VK_WCHAR, 10},
    {VK_WCHAR_NTS, 10}, {VK_WVARCHAR_PTR, 0}, {VK_WVARCHAR4, 16},
};
// Must equal VK_COUNT, so adding a kind without a column here stops the build.
constexpr uint32_t kColCount = sizeof kCols / sizeof kCols[0];
static_assert(kColCount == VK_COUNT, "one column of every kind");

// Result row whose every indicator PutRow makes NULL, whatever the hash says.
constexpr int32_t kAllNullRow = 777;

// Deterministic 64-bit scrambler: the same input always gives the same output, which lets Source
// regenerate any row from its number alone.
uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Text of exactly n bytes (units) of whole characters: ASCII, 2-, 3- and
// 4-byte UTF-8 (a non-BMP character is a surrogate pair in UTF-16).
std::string Utf8(uint64_t seed, size_t n)
{
    // Pieces of one to four bytes. A piece that would pass n is replaced by "a", so the result is
    // always exactly n bytes. With n = 3 and "aZ" already built, a three-byte piece would make 5
    // bytes, so "a" goes in instead, giving "aZa".
    static const char* const kPieces[] = {"a", "Z", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string s;
    while (s.size() < n) {
        seed = Mix(seed);
        const char* p = kPieces[seed % 5];
        s += s.size() + std::strlen(p) <= n ? p : "a";
    }
    return s;
}

std::u16string Utf16(uint64_t seed, size_t n)
{
    // The same rule counted in UTF-16 units. The last piece is a two-unit surrogate pair; when
    // only one unit is left, "a" takes its place, so no pair is ever split.
    static const char16_t* const kPieces[] = {u"a", u"Z", u"\u00E9", u"\u20AC", u"\U0001F600"};
    std::u16string s;
    while (s.size() < n) {
        seed = Mix(seed);
        const std::u16string p = kPieces[seed % 5];
        s += s.size() + p.size() <= n ? p : u"a";
    }
    return s;
}

std::string Binary(uint64_t seed, size_t n)
{
    std::string s(n, '\0');
    // Byte i is bits 24 to 31 of Mix(seed + i), so neighbouring seeds give unrelated bytes.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(Mix(seed + i) >> 24);
    return s;
}

void* Owned(const std::string& bytes, size_t terminator)
{
    // An empty value without a terminator becomes a null pointer, which is what the layout test
    // expects back for an empty long binary. Otherwise calloc leaves the terminator bytes after
    // the copy zero.
    if (bytes.empty() && terminator == 0) return nullptr;
    auto* p = static_cast<char*>(std::calloc(bytes.size() + terminator, 1));
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

// One column of every kind; inRowOnly leaves out the long values, whose
// buffers a window cannot move.
void MakeLayout(ColBufSet* s, int32_t rows, bool inRowOnly = false)
{
    // Slots for every kind are reserved, but colCount is set to the slots actually filled. With
    // inRowOnly the long-value kinds are simply absent, and the remaining columns move down.
    ASSERT_EQ(ColBufSetInit(s, kColCount), ST_OK);
    uint32_t n = 0;
    for (uint32_t c = 0; c < kColCount; ++c) {
        // Only the VS_LONG shape is left out; every other kind keeps its column.
        if (inRowOnly && ValueKindInfoOf(kCols[c].kind)->shape == VS_LONG) continue;
        s->cols[n].kind = kCols[c].kind;
        s->cols[n++].width = ValueKindWidth(kCols[c].kind, kCols[c].size);
    }
    s->colCount = static_cast<uint16_t>(n);
    // Room for `rows` rows; setting rowCount is left to the caller.
    ASSERT_EQ(ColBufSetAlloc(s, rows), ST_OK);
}

// Writes result row r into row b of a buffer laid out by MakeLayout: NULLs,
// other indicators, random bytes in every fixed layout, text with non-BMP
// characters, and every 997th row long values of tens of kilobytes.
void PutRow(ColBufSet* s, int32_t b, int32_t r)
{
    // Rows 5, 1002, 1999 and every 997th row after them carry long values of tens of kilobytes.
    const bool big = r % 997 == 5;
    for (uint32_t c = 0; c < s->colCount; ++c) {
        ColBuf* col = &s->cols[c];
        const ValueKindInfo* k = ValueKindInfoOf(col->kind);
        uint8_t* cell = ColBufCell(col, static_cast<size_t>(b));
        const size_t w = static_cast<size_t>(col->width);
        // A reused buffer may still own a long value from an earlier call. It is freed before the
        // cell is cleared, or the pointer would be lost with the memset.
        if (k->shape == VS_LONG) std::free(ColBufGetLong(cell).ptr);
        std::memset(cell, 0, w);
        // The hash depends only on the result row and the column, never on the buffer row b, so a
        // row looks the same wherever it lands.
        const uint64_t h = Mix(static_cast<uint64_t>(r) * 131 + c);
        int16_t ind = COLBUF_IND_VALUE;
        // About one cell in nine is NULL, and about one in 97 of the rest carries the piecewise
        // indicator. Both get no value bytes after the memset.
        if (r == kAllNullRow || h % 9 == 0) ind = COLBUF_IND_NULL;
        else if (h % 97 == 1) ind = COLBUF_IND_LONG_PIECEWISE;
        col->indicators[b] = ind;
        // VK_NONE keeps its indicator but no bytes.
        if (ind != COLBUF_IND_VALUE || col->kind == VK_NONE) continue;
        // v drives the lengths and counts; it leaves out the low byte of h.
        const uint64_t v = h >> 8;
        switch (k->shape) {
        case VS_LONG:
            if (col->kind == VK_VARCHAR_PTR) {
                // Long text of 0 to 59 bytes, or 70000 on a big row. Owned adds one NUL byte after
                // it.
                const std::string t = Utf8(h, big ? 70000 : v % 60);
                ColBufPutLong(cell, static_cast<uint32_t>(t.size()), Owned(t, 1));
            } else if (col->kind == VK_VARBINARY_PTR) {
                // Long binary gets no terminator, so an empty one is a null pointer.
                const std::string t = Binary(h, big ? 70001 : v % 60);
                ColBufPutLong(cell, static_cast<uint32_t>(t.size()), Owned(t, 0));
            } else {
                // Wide long text is counted in 16-bit units and ends with a two-byte NUL.
                const std::u16string t = Utf16(h, big ? 40000 : v % 30);
                ColBufPutLong(cell, static_cast<uint32_t>(t.size()), Owned(W(t), 2));
            }
            break;
        case VS_PREFIX: {
            // The most units the element holds after its prefix, capped at 255 for a one-byte
            // prefix. For VARCHAR1 of 4 characters (width 5) that is (5 - 1) / 1 = 4, so units
            // runs from 0 to 4.
            uint64_t most = (w - k->prefixBytes) / k->unitBytes;
            if (k->prefixBytes == 1 && most > 255) most = 255;
            const uint32_t units = static_cast<uint32_t>(v % (most + 1));
            // Copies the low prefixBytes bytes of units, which on a little-endian host are the
            // count itself.
            std::memcpy(cell, &units, k->prefixBytes);
            const std::string t = !k->text ? Binary(h, units) : k->unitBytes == 2 ? W(Utf16(h, units)) : Utf8(h, units);
            std::memcpy(cell + k->prefixBytes, t.data(), t.size());
            break;
        }
        case VS_NTS: {
            // units stays below width / unitBytes, so at least one zero unit from the memset
            // follows the text. With a 10-byte width of two-byte units, units runs from 0 to 4 and
            // the fifth unit stays zero.
            const size_t units = v % (w / k->unitBytes);   // room for the NUL
            const std::string t = k->unitBytes == 2 ? W(Utf16(h, units)) : Utf8(h, units);
            std::memcpy(cell, t.data(), t.size());
            break;
        }
        default: {
            // Any bit pattern must come back as it was, fields and elements alike.
            const std::string t = Binary(h, w);
            std::memcpy(cell, t.data(), w);
            break;
        }
        }
    }
}

// Differences between row g of got and result row r, value by value: the
// whole element of in-row kinds, length, bytes and terminator of long values.
class Source {
public:
    // One-row buffer with the full layout, refilled by Diff for each row it compares.
    Source() { MakeLayout(&want_, 1); }
    ~Source() { ColBufSetFree(&want_); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    // Switches to the layout without long values, for results fetched with inRowOnly.
    void InRowOnly()
    {
        ColBufSetFree(&want_);
        MakeLayout(&want_, 1, true);
    }

    // terminated: long text must end with a NUL unit (as the cache reads it;
    // row copies hold the value alone).
    std::string Diff(const ColBufSet* got, int32_t g, int32_t r, bool terminated)
    {
        // The row is regenerated into want_ on each call, so no expected row needs keeping.
        // Columns are checked in order, and the first difference found is the one reported.
        PutRow(&want_, 0, r);
        if (got->colCount != want_.colCount) return "column count " + std::to_string(got->colCount);
        if (g < 0 || g >= got->rowCount) return "row " + std::to_string(g) + " not in the buffer";
        for (uint32_t c = 0; c < want_.colCount; ++c) {
            const ColBuf& gc = got->cols[c];
            const ColBuf& wc = want_.cols[c];
            const std::string at = "column " + std::to_string(c) + ": ";
            if (gc.kind != wc.kind || gc.width != wc.width) return at + "layout";
            // Indicators must match exactly, NULL and piecewise ones included.
            if (gc.indicators[g] != wc.indicators[0]) return at + "indicator " + std::to_string(gc.indicators[g]);
            const uint8_t* a = ColBufCell(&gc, static_cast<size_t>(g));
            const uint8_t* b = ColBufCell(&wc, 0);
            const ValueKindInfo* k = ValueKindInfoOf(gc.kind);
            if (k->shape != VS_LONG) {
                // In-row kinds compare the whole element, padding included, so the bytes past a
                // counted value must come back as well.
                if (std::memcmp(a, b, static_cast<size_t>(gc.width)) != 0) return at + "element";
                continue;
            }
            const ColBufLongCell x = ColBufGetLong(a);
            const ColBufLongCell y = ColBufGetLong(b);
            // Bytes follow from the length in units: 3 units of UTF-16 are 6 bytes.
            const size_t bytes = static_cast<size_t>(x.length) * k->unitBytes;
            if (x.length != y.length) return at + "length " + std::to_string(x.length);
            // Both sides must agree on whether a buffer exists. This separates an empty long text,
            // which has a buffer holding its terminator, from an empty binary, which has none.
            if ((x.ptr == nullptr) != (y.ptr == nullptr)) return at + "buffer";
            if (bytes && std::memcmp(x.ptr, y.ptr, bytes) != 0) return at + "long value";
            // The unit after the value must be zero: one byte for narrow text, two bytes for
            // UTF-16. Binary has no terminator to check.
            if (terminated && x.ptr && gc.kind != VK_VARBINARY_PTR) {
                const auto* end = static_cast<const uint8_t*>(x.ptr) + bytes;
                if (end[0] != 0 || (k->unitBytes == 2 && end[1] != 0)) return at + "terminator";
            }
        }
        return "";
    }

    // Compares rows [g, g + n) of got with result rows [r, r + n); reports
    // the first few differences only.
    void ExpectRows(const ColBufSet* got, int32_t g, int32_t r, int32_t n, bool terminated = true)
    {
        // At most three failures are reported per call, so a wholesale mismatch does not flood the
        // output.
        int failures = 0;
        for (int32_t i = 0; i < n && failures < 3; ++i) {
            const std::string d = Diff(got, g + i, r + i, terminated);
            if (!d.empty()) {
                ADD_FAILURE() << "result row " << r + i << ": " << d;
                ++failures;
            }
        }
    }

    // Rows handed out by SS_GetRows: copies of the values.
    void ExpectCopies(const ColBufSet* got, int32_t g, int32_t r, int32_t n) { ExpectRows(got, g, r, n, false); }

private:
    ColBufSet want_{};
};

// ---- The fake agent ----------------------------------------------------------

struct FakeResult {
    // Rows the fake result has in all.
    int32_t rows = 0;
    int32_t perFetch = DSC_BATCH_ROWS;   // the agent hands out one row at a time for long values
    int32_t failAt = -1;                 // the fetch that reaches this row fails, with a few rows read
    // Status the failing fetch returns. Left at ST_OK, a fetch crossing failAt still hands out at
    // most three rows, but reports success.
    StatusCode failStatus = ST_OK;
    bool inRowOnly = false;
    const ColBufSet* held = nullptr;   // the cache's buffer, watched once the first write is past
    // Largest rowCount of held seen at any fetch after the first write.
    int32_t mostHeldAfterWrite = 0;
    // Next result row to hand out. After a fill it tells how many rows the cache fetched.
    int32_t next = 0;
    // Calls that got past the handle check, the final empty fetch included.
    int32_t fetches = 0;
    // Smallest and largest maxRows any fetch was given.
    int32_t minAsked = INT32_MAX;
    int32_t maxAsked = 0;
};

// The fake the next FakeFetch serves. It is set only around a fill, so a fetch from anywhere else
// finds none and fails.
FakeResult* g_fake = nullptr;
// The only statement handle FakeFetch accepts; any other handle gets ST_GENERAL_ERROR.
constexpr AgentHandle kStmt = AGENT_STMT_TAG << 16 | 7;
// A status the fake returns, so tests can check that a failing fetch's own status comes back out
// of the fill.
constexpr StatusCode kFetchFailure = 73;

StatusCode FakeFetch(AgentHandle h, uint16_t maxRows, ColBufSet* rows)
{
    ColBufSetFree(rows);   // like the agent, the block is filled afresh
    FakeResult* f = g_fake;
    if (!f || h != kStmt) return ST_GENERAL_ERROR;
    ++f->fetches;
    // The cache's buffer counts only once next is past DSC_SPILL_ROWS + DSC_BATCH_ROWS, that is
    // after the fetch that brought the first write. Before that, the buffer may hold every row
    // fetched so far.
    if (f->held && f->next > DSC_SPILL_ROWS + DSC_BATCH_ROWS)
        f->mostHeldAfterWrite = std::max(f->mostHeldAfterWrite, f->held->rowCount);
    f->minAsked = std::min<int32_t>(f->minAsked, maxRows);
    f->maxAsked = std::max<int32_t>(f->maxAsked, maxRows);
    // End of the result: a block with no columns, answered with whatever status ColBufSetInit
    // returns.
    if (f->next >= f->rows) return ColBufSetInit(rows, 0);   // the end: a block without columns
    // Rows handed out: the smallest of what was asked, perFetch, and what is left.
    int32_t n = std::min({static_cast<int32_t>(maxRows), f->perFetch, f->rows - f->next});
    // Like the agent, a fetch that fails midway leaves the rows it read in the block.
    const bool fails = f->failAt >= 0 && f->next + n > f->failAt;
    if (fails) n = std::min(n, 3);
    // The block gets the same layout the source uses, so long values are left out when inRowOnly
    // is set.
    MakeLayout(rows, n, f->inRowOnly);
    for (int32_t i = 0; i < n; ++i) PutRow(rows, i, f->next + i);
    rows->rowCount = n;
    f->next += n;
    return fails ? f->failStatus : ST_OK;
}

const AgentInterface* Lower()
{
    // Only Fetch is set; every other entry of the table stays null.
    static const DRV_OPS table = [] {
        DRV_OPS t{};
        t.Fetch = FakeFetch;
        return t;
    }();
    // Static, so the pointer stays valid for every fill.
    static const AgentInterface lower{AGENT_VERSION_JDBC, &table};
    return &lower;
}

// A cache with its owner's row buffer.
struct Cache {
    // d is set up by DSC_Init in the constructor; the owner's rows buffer starts empty.
    DSC d{};
    ColBufSet rows{};
    // -7 is a value no fill reports, so a test can tell whether the fill wrote the total.
    int32_t total = -7;
    Cache() { DSC_Init(&d); }
    ~Cache()
    {
        // The cache is closed before the buffer is freed, and both happen even when a test stops
        // early.
        DSC_Close(&d);
        ColBufSetFree(&rows);
    }
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    StatusCode Fill(FakeResult& f)
    {
        // g_fake is set only for the fill, so a fetch made at any other time sees no fake and
        // fails.
        g_fake = &f;
        const StatusCode st = DSC_Fill(&d, Lower(), kStmt, &rows, &total);
        g_fake = nullptr;
        return st;
    }
};

struct StaticResult {
    SS_RSLT* r = nullptr;
    // The buffer SS_GetRows allocates and hands out. Its columns are freed first, then the record
    // itself.
    ColBufSet* out = nullptr;
    // -7, as with Cache::total, shows whether the fill wrote a count.
    int32_t rowCount = -7;
    StaticResult() { EXPECT_EQ(SS_Create(&r), ST_OK); }
    ~StaticResult()
    {
        ColBufSetFree(out);
        std::free(out);
        SS_Destroy(&r);
    }
    StaticResult(const StaticResult&) = delete;
    StaticResult& operator=(const StaticResult&) = delete;

    StatusCode Fill(FakeResult& f)
    {
        g_fake = &f;
        const StatusCode st = SS_GetRsltSet(r, Lower(), kStmt, &rowCount);
        g_fake = nullptr;
        return st;
    }
    // first is either a row number or SS_NEXT, which continues the forward read.
    StatusCode Get(int32_t first, int32_t count) { return SS_GetRows(r, first, count, &out); }
};

// ---- Fixture: a fresh TMPDIR and the log lines -------------------------------

std::vector<std::pair<int, std::string>>* g_log = nullptr;

// Every test runs with TMPDIR pointing at a fresh, empty directory, so the cache's temporary files
// land where they can be counted and are removed with it. Every log line of debug level and above
// is captured in log_.
class DscBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old TMPDIR is saved and restored in TearDown. When it is unset or empty, /tmp is the
        // base.
        const char* base = std::getenv("TMPDIR");
        if (base && *base) saved_ = base;
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvt_dsc_XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so tmpl then names the directory it created.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        setenv("TMPDIR", dir_.c_str(), 1);
        // The log is reset before the sink is added, so lines from earlier tests cannot show up in
        // log_.
        log_ResetForTest();
        g_log = &log_;
        // The callback cannot capture, so it appends through the global g_log, which was pointed
        // at this test's vector just above.
        sink_ = log_AddCallbackSink([](LOGSINK*, int level, const char* text) { g_log->emplace_back(level, text); },
                                    nullptr, LOGLVL_DEBUG, LOGFAC_ALL, 0);
    }
    void TearDown() override
    {
        // A leftover name starting with kvttmp means a file was still linked when its test ended.
        EXPECT_EQ(TempFilesIn(dir_), 0) << "temporary files left in " << dir_;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
        else unsetenv("TMPDIR");
        // The sink goes before g_log is cleared and before the fixture's vector is destroyed, so
        // no line is written into a dead vector.
        log_RemoveSink(sink_);
        log_FreeSink(sink_);
        log_ResetForTest();
        g_log = nullptr;
    }

    // Directory entries named like the cache's temporary files.
    static int TempFilesIn(const std::string& dir)
    {
        // Counts only names starting with kvttmp, so "." and ".." and the test's own files are
        // ignored.
        int n = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strncmp(e->d_name, "kvttmp", 6) == 0) ++n;
            closedir(d);
        }
        return n;
    }

    // True when some captured line has exactly this level and contains the text.
    bool Logged(int level, const std::string& text) const
    {
        for (const auto& [l, t] : log_)
            if (l == level && t.find(text) != std::string::npos) return true;
        return false;
    }

    std::string dir_;
    std::optional<std::string> saved_;
    LOGSINK* sink_ = nullptr;
    std::vector<std::pair<int, std::string>> log_;
    // Regenerates the expected rows. Tests whose results leave out long values switch it with
    // InRowOnly.
    Source source_;
};

// Two temporary files of the test's TMPDIR, closed at the end.
struct Files {
    FILE* data = nullptr;
    FILE* index = nullptr;
    // Both files take their counter from one variable, so the second file gets the next counter
    // value.
    Files()
    {
        uint32_t counter = 0;
        data = dsc_OpenTempFile(&counter);
        index = dsc_OpenTempFile(&counter);
    }
    ~Files()
    {
        // The files are unlinked while open, so closing them is all it takes to remove them.
        if (data) std::fclose(data);
        if (index) std::fclose(index);
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;
};

std::string FdPath(FILE* f)
{
    char buf[PATH_MAX + 32];
    // On Linux this link names the open file, with " (deleted)" appended once the file is
    // unlinked; the tests match on that suffix.
    const std::string link = "/proc/self/fd/" + std::to_string(fileno(f));
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    // Empty when the link cannot be read.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Milliseconds of the monotonic clock, cut to 32 bits. The value wraps, and callers compare ticks
// by unsigned subtraction, which stays correct across the wrap.
uint32_t TickMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Resolves symbolic links, so a path built from TMPDIR matches the resolved path that /proc
// reports. The input comes back unchanged when it cannot be resolved.
std::string Realpath(const std::string& p)
{
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// ---- Temporary files ---------------------------------------------------------

using DscTempFile = DscBase;

TEST_F(DscTempFile, FileIsPrivateUnlinkedAndNamedAfterTickThreadAndCounter)
{
    // The counter goes in as 5, so the name must end in -5 and the counter must come back as 6.
    uint32_t counter = 5;
    FILE* f = dsc_OpenTempFile(&counter);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(counter, 6u);
    struct stat st{};
    ASSERT_EQ(fstat(fileno(f), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u) << "the file must be unlinked while open";
    EXPECT_EQ(TempFilesIn(dir_), 0);
    char tid[32];
    std::snprintf(tid, sizeof tid, "%x", static_cast<unsigned>(pf_ThreadId()));
    // The expected name is kvttmp followed by the tick in hex, the thread id in hex and the
    // counter, joined by dashes, inside the resolved TMPDIR.
    const std::regex name(Realpath(dir_) + "/kvttmp[0-9a-f]+-" + tid + "-5 \\(deleted\\)");
    EXPECT_TRUE(std::regex_match(FdPath(f), name)) << FdPath(f);
    // Close-on-exec keeps the descriptor out of child processes.
    EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
    // Open for writing and reading back.
    ASSERT_GE(std::fputs("korvanta", f), 0);
    std::rewind(f);
    char back[16] = {};
    EXPECT_EQ(std::fread(back, 1, 8, f), 8u);
    EXPECT_STREQ(back, "korvanta");
    std::fclose(f);
    // fclose removes the file, and nothing is left behind in the directory.
    EXPECT_EQ(TempFilesIn(dir_), 0);
}

TEST_F(DscTempFile, NameClashTakesTheNextCounterAndLeavesTheOtherFileAlone)
{
    char tid[32];
    std::snprintf(tid, sizeof tid, "%x", static_cast<unsigned>(pf_ThreadId()));
    // Files of counter 0 for every tick of the next three seconds.
    const uint32_t from = TickMs();
    constexpr uint32_t kSpan = 3000;
    std::vector<std::string> taken;
    // != instead of < keeps the loop correct even if from + kSpan wraps past 32 bits.
    for (uint32_t t = from; t != from + kSpan; ++t) {
        char name[96];
        std::snprintf(name, sizeof name, "/kvttmp%x-%s-0", t, tid);
        taken.push_back(dir_ + name);
        // Each name is created exclusively and marked with four bytes, so a truncated or replaced
        // file would show.
        const int fd = open(taken.back().c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "keep", 4), 4);
        close(fd);
    }
    uint32_t counter = 0;
    FILE* f = dsc_OpenTempFile(&counter);
    const uint32_t after = TickMs();
    ASSERT_NE(f, nullptr);
    const std::string path = FdPath(f);
    std::fclose(f);
    struct stat st{};
    // Only the first name is checked for its bytes. All names are removed before any early exit,
    // so TearDown's count of leftover files stays correct.
    const bool kept = stat(taken.front().c_str(), &st) == 0 && st.st_size == 4;
    for (const std::string& p : taken) unlink(p.c_str());
    // If the open ran past the prepared names, its tick may have had no clash, and the counter
    // check would then prove nothing.
    if (after - from >= kSpan) GTEST_SKIP() << "the machine took longer than the prepared names";
    // Counter 0 clashed and counter 1 opened, so the counter now points at 2.
    EXPECT_EQ(counter, 2u);
    EXPECT_TRUE(std::regex_search(path, std::regex("-1 \\(deleted\\)$"))) << path;
    EXPECT_TRUE(kept) << "an existing file was touched";
}

TEST_F(DscTempFile, OpenMakesTwoPrivateFilesAndCloseDropsThem)
{
    Cache c;
    // A fresh cache's counter starts at 0, so the data file is named with 0 and the index file
    // with 1, as the regexes below expect.
    ASSERT_EQ(dsc_Open(&c.d), ST_OK);
    EXPECT_EQ(c.d.state, DSC_FILES_OPEN);
    ASSERT_NE(c.d.data, nullptr);
    ASSERT_NE(c.d.index, nullptr);
    struct stat a{}, b{};
    ASSERT_EQ(fstat(fileno(c.d.data), &a), 0);
    ASSERT_EQ(fstat(fileno(c.d.index), &b), 0);
    // Different inodes show two files, not one file opened twice.
    EXPECT_NE(a.st_ino, b.st_ino);
    for (const struct stat* s : {&a, &b}) {
        EXPECT_EQ(s->st_mode & 07777, 0600u);
        EXPECT_EQ(s->st_nlink, 0u);
    }
    EXPECT_EQ(TempFilesIn(dir_), 0);
    EXPECT_TRUE(std::regex_search(FdPath(c.d.data), std::regex("-0 \\(deleted\\)$")));
    EXPECT_TRUE(std::regex_search(FdPath(c.d.index), std::regex("-1 \\(deleted\\)$")));
    EXPECT_TRUE(Logged(LOGLVL_DEBUG, "dsc_Open: Opened temporary files for pDSC="));
    // A second open on a cache that already has files is refused.
    EXPECT_EQ(dsc_Open(&c.d), ST_GENERAL_ERROR) << "a cache with files must not open more";

    ASSERT_EQ(DSC_Close(&c.d), ST_OK);
    // Close returns the cache to the in-memory state and clears both handles.
    EXPECT_EQ(c.d.state, DSC_IN_MEMORY);
    EXPECT_EQ(c.d.data, nullptr);
    EXPECT_EQ(c.d.index, nullptr);
    EXPECT_TRUE(Logged(LOGLVL_DEBUG, "DSC_Close: Closed temporary files for pDSC="));
    EXPECT_EQ(DSC_Close(&c.d), ST_OK) << "closing twice is harmless";
    // Null arguments answer ST_GENERAL_ERROR, or a null FILE for the temporary-file opener.
    EXPECT_EQ(DSC_Close(nullptr), ST_GENERAL_ERROR);
    EXPECT_EQ(dsc_Open(nullptr), ST_GENERAL_ERROR);
    EXPECT_EQ(dsc_OpenTempFile(nullptr), nullptr);
}

TEST_F(DscTempFile, TwoCachesOpenAtOnceHaveTheirOwnFiles)
{
    // Both caches start their counters at 0 in the same thread, possibly on the same tick, and
    // must still get four different files.
    Cache one, two;
    ASSERT_EQ(dsc_Open(&one.d), ST_OK);
    ASSERT_EQ(dsc_Open(&two.d), ST_OK);
    std::vector<ino_t> inodes;
    for (FILE* f : {one.d.data, one.d.index, two.d.data, two.d.index}) {
        struct stat st{};
        ASSERT_EQ(fstat(fileno(f), &st), 0);
        // Each new inode is compared with every inode seen before, so any matching pair fails.
        for (ino_t seen : inodes) EXPECT_NE(seen, st.st_ino);
        inodes.push_back(st.st_ino);
    }
    EXPECT_EQ(TempFilesIn(dir_), 0);
}

// ---- Unusable temporary directories ------------------------------------------

struct DirCase {
    const char* name;
    std::string (*make)(const std::string& scratch);   // the TMPDIR to use
};

// Each entry builds a TMPDIR value that should not take a new file: a missing path, a regular
// file, /sys, a directory of mode 0500, and a name component of 5000 characters.
const DirCase kDirCases[] = {
    {"Missing", [](const std::string& s) { return s + "/no/such/dir"; }},
    {"RegularFile",
     [](const std::string& s) {
         const std::string p = s + "/plain";
         // An empty regular file stands where a directory is expected.
         std::fclose(std::fopen(p.c_str(), "w"));
         return p;
     }},
    {"ReadOnlyMount", [](const std::string&) { return std::string("/sys"); }},
    {"NoWritePermission",
     [](const std::string& s) {
         const std::string p = s + "/readonly";
         // Mode 0500 allows listing the directory but not adding entries to it.
         mkdir(p.c_str(), 0500);
         return p;
     }},
    {"NameTooLong", [](const std::string& s) { return s + "/" + std::string(5000, 'x'); }},
};

void PrintTo(const DirCase& k, std::ostream* os) { *os << k.name; }

class DscUnusableDir : public DscBase, public ::testing::WithParamInterface<DirCase> {};

TEST_P(DscUnusableDir, OpenAndFillAnswerGeneralError)
{
    // The probe tries the very call the cache needs. If it succeeds, for example for a process
    // that may write anywhere, the case cannot show a failure, so it is skipped.
    const std::string bad = GetParam().make(dir_);
    const std::string probe = bad + "/probe";
    const int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd >= 0) {
        close(fd);
        unlink(probe.c_str());
        GTEST_SKIP() << bad << " is writable for this process";
    }
    // An inner scope, so the Cache and StaticResult are closed before the chmod below and before
    // TearDown.
    setenv("TMPDIR", bad.c_str(), 1);
    {
        Cache c;
        EXPECT_EQ(dsc_Open(&c.d), ST_GENERAL_ERROR);
        EXPECT_EQ(c.d.state, DSC_IN_MEMORY);
        EXPECT_EQ(c.d.data, nullptr);
        EXPECT_EQ(c.d.index, nullptr);
        EXPECT_TRUE(Logged(LOGLVL_ERROR, "dsc_Open: Could not create temporary files in"));

        // One row more than the spill threshold makes the fill open files, which fails here.
        FakeResult f{.rows = DSC_SPILL_ROWS + 1};
        EXPECT_EQ(c.Fill(f), ST_GENERAL_ERROR);
        EXPECT_EQ(c.total, 0) << "the rows that could not be kept are not counted";
        EXPECT_EQ(c.rows.rowCount, 0);
        EXPECT_EQ(c.d.state, DSC_IN_MEMORY);

        StaticResult s;
        FakeResult g{.rows = DSC_SPILL_ROWS + 1};
        EXPECT_EQ(s.Fill(g), ST_GENERAL_ERROR);
        // The static result logs the failed fill and still answers reads with ST_OK and an empty
        // buffer.
        EXPECT_TRUE(Logged(LOGLVL_ERROR, "SS_GetRsltSet: Could not fill dataset cache"));
        EXPECT_EQ(s.Get(SS_NEXT, 10), ST_OK);
        EXPECT_EQ(s.out->rowCount, 0);

        // The same cache works again once the directory does.
        setenv("TMPDIR", dir_.c_str(), 1);
        FakeResult h{.rows = DSC_SPILL_ROWS + 1};
        // The same cache, filled again after TMPDIR points at a usable directory, spills as usual,
        // so the failed open left it reusable.
        EXPECT_EQ(c.Fill(h), ST_OK);
        EXPECT_EQ(c.d.state, DSC_IN_FILES);
        EXPECT_EQ(c.total, DSC_SPILL_ROWS + 1);
    }
    // The read-only directory gets write permission back before TearDown removes the tree. For the
    // other cases there is no such directory, and the call changes nothing.
    chmod((dir_ + "/readonly").c_str(), 0700);
}

// Names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Dirs, DscUnusableDir, ::testing::ValuesIn(kDirCases),
                         [](const ::testing::TestParamInfo<DirCase>& i) { return std::string(i.param.name); });

// ---- Round trips over whole results ------------------------------------------

struct Shape {
    int32_t rows;
    int32_t perFetch;
};

void PrintTo(const Shape& k, std::ostream* os) { *os << k.rows << " rows by " << k.perFetch; }

class DscRoundTrip : public DscBase, public ::testing::WithParamInterface<Shape> {
protected:
    // Rows in the result, and whether they pass the spill threshold, which decides between memory
    // and files.
    int32_t N() const { return GetParam().rows; }
    FakeResult Result() const { return FakeResult{.rows = GetParam().rows, .perFetch = GetParam().perFetch}; }
    // Strictly more: a result of exactly DSC_SPILL_ROWS rows stays in memory.
    bool Spills() const { return N() > DSC_SPILL_ROWS; }
};

TEST_P(DscRoundTrip, FillKeepsEveryRowInMemoryOrInTheFiles)
{
    Cache c;
    FakeResult f = Result();
    ASSERT_EQ(c.Fill(f), ST_OK);
    EXPECT_EQ(c.total, N());
    // Every fetch, the final one that finds the end included, asks for exactly one batch.
    EXPECT_EQ(f.minAsked, DSC_BATCH_ROWS);
    EXPECT_EQ(f.maxAsked, DSC_BATCH_ROWS);
    if (Spills()) {
        EXPECT_EQ(c.d.state, DSC_IN_FILES);
        EXPECT_EQ(c.rows.rowCount, 0) << "the rows went to the files";
        // The data file records N rows, and the index holds one 8-byte offset per row.
        EXPECT_EQ(StoredRowCount(c.d.data), N());
        EXPECT_EQ(FileSize(c.d.index), static_cast<off_t>(N()) * 8);
    } else {
        EXPECT_EQ(c.d.state, DSC_IN_MEMORY);
        EXPECT_EQ(c.d.data, nullptr);
        ASSERT_EQ(c.rows.rowCount, N());
        // In memory, the owner's buffer holds every row in order, compared value by value.
        source_.ExpectRows(&c.rows, 0, 0, N());
    }
    EXPECT_EQ(TempFilesIn(dir_), 0) << "no file may be visible while the cache is open";
}

TEST_P(DscRoundTrip, WindowsReadEveryRowBack)
{
    Cache c;
    FakeResult f = Result();
    ASSERT_EQ(c.Fill(f), ST_OK);
    int32_t start = -1;
    if (!Spills()) {
        EXPECT_EQ(DSC_EnsureWindow(&c.d, 0, 1, &start, &c.rows), ST_GENERAL_ERROR) << "no files to read";
        return;
    }
    // Forward in steps that do not divide the window.
    constexpr int32_t kStep = 97;
    // Counts loads: a changed start means a new window was read from the files.
    int reads = 0;
    for (int32_t first = 0; first < N(); first += kStep) {
        const int32_t n = std::min(kStep, N() - first);
        const int32_t before = start;
        ASSERT_EQ(DSC_EnsureWindow(&c.d, first, n, &start, &c.rows), ST_OK) << "at " << first;
        if (start != before) ++reads;
        // The window must start at or before first and reach at least to first + n.
        ASSERT_LE(start, first);
        ASSERT_GE(start + c.rows.rowCount, first + n);
        // first - start is where result row `first` sits in the window.
        source_.ExpectRows(&c.rows, first - start, first, n);
    }
    // After a load, the requested rows sit near the middle, so about half a window minus one step
    // lies ahead, and each further load must move at least that far. With the 5000-row window the
    // rule table expects and N = 12345, the bound is 12345 / 2403 + 1 = 6.
    EXPECT_LE(reads, N() / (DSC_WINDOW_ROWS / 2 - kStep) + 1) << "windows were read more often than needed";
    // Absolute positions, in an order that jumps back and forth.
    const int32_t positions[][2] = {{N() - 1, 1}, {0, 1}, {N() / 2, 333}, {N() - 10, 10}, {1, 4999}, {N() - 5, 5}};
    for (const auto& [first, n] : positions) {
        ASSERT_EQ(DSC_EnsureWindow(&c.d, first, n, &start, &c.rows), ST_OK) << "at " << first;
        ASSERT_GE(first, start);
        source_.ExpectRows(&c.rows, first - start, first, n);
    }
}

TEST_P(DscRoundTrip, StaticForwardReadsDeliverEveryRowThenEnd)
{
    StaticResult s;
    FakeResult f = Result();
    ASSERT_EQ(s.Fill(f), ST_OK);
    // The count reported by the fill is the whole result.
    EXPECT_EQ(s.rowCount, N());
    // A spilled result starts with no window (-1); an in-memory one has its rows from 0.
    EXPECT_EQ(s.r->windowStart, Spills() ? -1 : 0);
    constexpr int32_t kBlock = 100;
    int32_t seen = 0;
    int blocks = 0;
    for (;;) {
        ASSERT_EQ(s.Get(SS_NEXT, kBlock), ST_OK) << "after " << seen;
        ASSERT_NE(s.out, nullptr);
        const int32_t n = s.out->rowCount;
        ASSERT_LE(n, kBlock);
        source_.ExpectCopies(s.out, 0, seen, n);
        seen += n;
        ++blocks;
        // A short block marks the end. With N = 12345 that is 123 full blocks then 45 rows; with N
        // = 0 it is one empty block. Either way the count is N / 100 + 1.
        if (n < kBlock) break;
    }
    EXPECT_EQ(seen, N());
    EXPECT_EQ(blocks, N() / kBlock + 1) << "full blocks, then one short or empty block";
    // After the short block, the forward position is at its end marker.
    EXPECT_EQ(s.r->nextRow, SS_NEXT_END);
    ASSERT_EQ(s.Get(SS_NEXT, kBlock), ST_OK);
    EXPECT_EQ(s.out->rowCount, 0) << "the forward read stays at its end";
}

TEST_P(DscRoundTrip, StaticAbsoluteReadsMatchTheSource)
{
    StaticResult s;
    FakeResult f = Result();
    ASSERT_EQ(s.Fill(f), ST_OK);
    // An empty result still answers explicit reads, with an empty buffer.
    if (N() == 0) {
        ASSERT_EQ(s.Get(0, 10), ST_OK);
        EXPECT_EQ(s.out->rowCount, 0);
        return;
    }
    struct Read {
        int32_t first, count;
    };
    // Some reads ask past the end. {N / 2, 3000} and the read of 10 rows near the end get only the
    // rows that exist, as want below works out.
    const Read reads[] = {{N() - 1, 1}, {0, 1}, {N() / 2, 3000}, {std::max(N() - 5, 0), 10}, {N() / 3, 7}};
    for (const Read& r : reads) {
        ASSERT_EQ(s.Get(r.first, r.count), ST_OK) << "at " << r.first;
        // With N = 1, every read starts at row 0 and gets exactly one row.
        const int32_t want = std::min(r.count, N() - r.first);
        ASSERT_EQ(s.out->rowCount, want) << "at " << r.first;
        source_.ExpectCopies(s.out, 0, r.first, want);
        EXPECT_EQ(s.r->nextRow, r.first) << "an explicit read makes its first row the next one";
    }
}

// The shapes: an empty result, one row, exactly the threshold (which stays in memory), one row
// past it (the first to spill), many rows, and one row per fetch, as the agent hands out rows when
// there are long values.
INSTANTIATE_TEST_SUITE_P(Results, DscRoundTrip,
                         ::testing::Values(Shape{0, DSC_BATCH_ROWS}, Shape{1, DSC_BATCH_ROWS},
                                           Shape{DSC_SPILL_ROWS, DSC_BATCH_ROWS},
                                           Shape{DSC_SPILL_ROWS + 1, DSC_BATCH_ROWS}, Shape{12345, DSC_BATCH_ROWS},
                                           Shape{DSC_SPILL_ROWS + 201, 1}),
                         [](const ::testing::TestParamInfo<Shape>& i) {
                             // Names are built from letters and digits only, as parameter names
                             // must be.
                             return "Rows" + std::to_string(i.param.rows) + "By" + std::to_string(i.param.perFetch);
                         });

// ---- The window rule ---------------------------------------------------------

class DscWindow : public DscBase {
protected:
    // Enough rows to spill, and to need several windows.
    static constexpr int32_t kRows = 12345;
    // The result's columns: one of every kind, or without the long values.
    virtual bool InRowOnly() const { return false; }
    // InRowOnly is read here, after construction, so the derived fixture's override is the one
    // called.
    void SetUp() override
    {
        DscBase::SetUp();
        if (InRowOnly()) source_.InRowOnly();
        // Source is switched before the fill, so the comparisons use the same columns the fake
        // hands out.
        FakeResult f{.rows = kRows, .inRowOnly = InRowOnly()};
        ASSERT_EQ(c_.Fill(f), ST_OK);
        // Every window test needs its rows in the files.
        ASSERT_EQ(c_.d.state, DSC_IN_FILES);
    }
    void TearDown() override
    {
        DSC_Close(&c_.d);   // while the log still captures its line
        DscBase::TearDown();
    }
    // A mark in the loaded window that only a new read removes.
    static constexpr int16_t kMark = 12345;
    // Writes the mark into column 1, row 0 of the loaded window, if there is one.
    void Mark()
    {
        if (c_.rows.rowCount > 0) c_.rows.cols[1].indicators[0] = kMark;
    }
    // True when the buffer is empty or the mark is gone, meaning a new read rewrote column 1 of
    // row 0.
    bool Reread() const { return c_.rows.rowCount == 0 || c_.rows.cols[1].indicators[0] != kMark; }

    Cache c_;
};

TEST_F(DscWindow, WindowsAreCentredGrowAndAreReadOnlyWhenNeeded)
{
    struct Step {
        const char* what;
        int32_t first, count;
        int32_t start, window, held;   // expected window start and size, rows in the buffer
        bool read;
    };
    // The start is first - (window - count) / 2, clamped at 0: 7000 - (5000 - 20) / 2 = 4510. A
    // read loads again only when its rows leave the window: 9500 + 20 passes 4510 + 5000 = 9510,
    // so the window is centred again at 7010. A count of 3000 doubles into a 6000-row window,
    // which smaller counts keep. Near the end, 12340 - (6000 - 10) / 2 = 9345, and only 12345 -
    // 9345 = 3000 rows exist.
    const Step steps[] = {
        {"no window: 10 - 2490 is not positive", 10, 20, 0, 5000, 5000, true},
        {"far away: centred", 7000, 20, 4510, 5000, 5000, true},
        {"inside the window", 7005, 10, 4510, 5000, 5000, false},
        {"last rows of the window", 9490, 20, 4510, 5000, 5000, false},
        {"crossing its end", 9500, 20, 7010, 5000, 5000, true},
        {"3000 rows grow the window to 6000", 0, 3000, 0, 6000, 6000, true},
        {"10 rows keep 6000", 100, 10, 0, 6000, 6000, false},
        {"past the end of the window", 5995, 10, 3000, 6000, 6000, true},
        {"near the end of the result: only the rows that exist", 12340, 10, 9345, 6000, 3000, true},
        {"still inside that window", 12344, 1, 9345, 6000, 3000, false},
    };
    int32_t start = -1;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Marking before each step lets Reread tell a fresh load from a kept window.
        Mark();
        ASSERT_EQ(DSC_EnsureWindow(&c_.d, s.first, s.count, &start, &c_.rows), ST_OK);
        EXPECT_EQ(start, s.start);
        EXPECT_EQ(c_.d.window, s.window);
        EXPECT_EQ(c_.rows.rowCount, s.held);
        EXPECT_EQ(Reread(), s.read);
        // A request may run past the result near its end, so only the rows that exist are
        // compared.
        source_.ExpectRows(&c_.rows, s.first - start, s.first, std::min(s.count, kRows - s.first));
    }
}

// Without long values, a new window moves the rows it shares with the loaded
// one and reads only the others; every row it holds is the stored row.
class DscInRowWindow : public DscWindow {
protected:
    bool InRowOnly() const override { return true; }
};

TEST_F(DscInRowWindow, SharedRowsMoveAndTheWindowHoldsTheStoredRows)
{
    struct Step {
        const char* what;
        int32_t first, count;
        int32_t start, held;   // expected window start, rows in the buffer
        int32_t kept;          // a stored row both windows hold (-1: none), marked before the step
    };
    // The same centring with a 5000-row window: 5000 - (5000 - 1000) / 2 = 3000, and window
    // 3000-7999 shares 3000-4999 with window 0-4999. At 11500 for 800 rows the start is 11500 -
    // 2100 = 9400, and only 2945 rows exist. Back at 8000, window 6000-10999 shares 9400-10999
    // with that short window. The 3000-row request grows the window to 6000 and is expected to be
    // read in full.
    const Step steps[] = {
        {"the first window", 0, 1000, 0, 5000, -1},
        {"forward, sharing rows 3000-4999", 5000, 1000, 3000, 5000, 4999},
        {"back, sharing rows 3000-5499", 2500, 1000, 500, 5000, 3000},
        {"far away: nothing shared", 9000, 1000, 7000, 5000, -1},
        {"forward to the end of the result: fewer rows", 11500, 800, 9400, 2945, 9400},
        {"back from the shorter window", 8000, 1000, 6000, 5000, 10999},
        {"a longer rowset grows the window: all read", 5000, 3000, 3500, 6000, -1},
    };
    int32_t start = -1;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        int16_t saved = 0;
        // The shared row is marked at its place in the old window, using the start from before the
        // step.
        if (s.kept >= 0) {
            int16_t& ind = c_.rows.cols[1].indicators[s.kept - start];
            saved = ind;
            ind = kMark;
        }
        ASSERT_EQ(DSC_EnsureWindow(&c_.d, s.first, s.count, &start, &c_.rows), ST_OK);
        EXPECT_EQ(start, s.start);
        ASSERT_EQ(c_.rows.rowCount, s.held);
        if (s.kept >= 0) {
            // After the step, the same result row is looked up at its place in the new window. A
            // moved row keeps the mark; a row read again would lose it.
            int16_t& ind = c_.rows.cols[1].indicators[s.kept - start];
            EXPECT_EQ(ind, kMark) << "a shared row is moved, not read again";
            // The indicator is put back, so the whole-window comparison below sees the stored
            // value.
            ind = saved;
        }
        // Every held row is compared, not just the requested ones.
        source_.ExpectRows(&c_.rows, 0, start, s.held);
    }
}

TEST_F(DscWindow, ReadingPastTheStoredRowsFailsAndLeavesNoWindow)
{
    int32_t start = -1;
    // A window is loaded first, so the failure must also clear it.
    ASSERT_EQ(DSC_EnsureWindow(&c_.d, 0, 10, &start, &c_.rows), ST_OK);
    // Row 20000 lies past the 12345 stored rows.
    EXPECT_EQ(DSC_EnsureWindow(&c_.d, 20000, 1, &start, &c_.rows), ST_GENERAL_ERROR);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(c_.rows.rowCount, 0);
    // The buffer loses its columns too, not just its rows.
    EXPECT_EQ(c_.rows.colCount, 0);
    // The cache reads again afterwards.
    ASSERT_EQ(DSC_EnsureWindow(&c_.d, kRows - 1, 1, &start, &c_.rows), ST_OK);
    source_.ExpectRows(&c_.rows, kRows - 1 - start, kRows - 1, 1);
}

TEST_F(DscWindow, ReadBlockReadsAWindowFromItsFirstRow)
{
    // A block starts at its first row rather than being centred, so from 12000 only 345 rows
    // remain.
    ASSERT_EQ(DSC_ReadBlock(&c_.d, &c_.rows, 12000), ST_OK);
    ASSERT_EQ(c_.rows.rowCount, kRows - 12000);
    source_.ExpectRows(&c_.rows, 0, 12000, kRows - 12000);
    ASSERT_EQ(DSC_ReadBlock(&c_.d, &c_.rows, 100), ST_OK);
    // From row 100, a full block of DSC_WINDOW_ROWS rows.
    ASSERT_EQ(c_.rows.rowCount, DSC_WINDOW_ROWS);
    source_.ExpectRows(&c_.rows, 0, 100, DSC_WINDOW_ROWS);
    // At the row count, or below zero, there is no row to start from, and the failed read leaves
    // the buffer empty.
    EXPECT_EQ(DSC_ReadBlock(&c_.d, &c_.rows, kRows), ST_GENERAL_ERROR);
    EXPECT_EQ(c_.rows.rowCount, 0);
    EXPECT_EQ(DSC_ReadBlock(&c_.d, &c_.rows, -1), ST_GENERAL_ERROR);
}

TEST_F(DscWindow, BadArgumentsAndStatesAnswerGeneralError)
{
    int32_t start = -1;
    // A negative first row or count, or any null argument, is refused.
    EXPECT_EQ(DSC_EnsureWindow(&c_.d, -1, 10, &start, &c_.rows), ST_GENERAL_ERROR);
    EXPECT_EQ(DSC_EnsureWindow(&c_.d, 0, -1, &start, &c_.rows), ST_GENERAL_ERROR);
    EXPECT_EQ(DSC_EnsureWindow(&c_.d, 0, 10, nullptr, &c_.rows), ST_GENERAL_ERROR);
    EXPECT_EQ(DSC_EnsureWindow(&c_.d, 0, 10, &start, nullptr), ST_GENERAL_ERROR);
    EXPECT_EQ(DSC_EnsureWindow(nullptr, 0, 10, &start, &c_.rows), ST_GENERAL_ERROR);
    EXPECT_EQ(DSC_ReadBlock(nullptr, &c_.rows, 0), ST_GENERAL_ERROR);
    EXPECT_EQ(DSC_ReadBlock(&c_.d, nullptr, 0), ST_GENERAL_ERROR);
    // A count whose double does not fit keeps the window within 32 bits.
    EXPECT_EQ(DSC_EnsureWindow(&c_.d, 0, INT32_MAX, &start, &c_.rows), ST_OK);
    // The window is capped at INT32_MAX instead of doubling the count, and holds the whole
    // 12345-row result.
    EXPECT_EQ(c_.d.window, INT32_MAX);
    EXPECT_EQ(c_.rows.rowCount, kRows);
    // After close the cache has no files, so both kinds of read fail.
    ASSERT_EQ(DSC_Close(&c_.d), ST_OK);
    start = -1;
    // start is reset so the check below cannot pass on the value left by the read before.
    EXPECT_EQ(DSC_EnsureWindow(&c_.d, 0, 10, &start, &c_.rows), ST_GENERAL_ERROR) << "nothing in the files";
    EXPECT_EQ(DSC_ReadBlock(&c_.d, &c_.rows, 0), ST_GENERAL_ERROR);
}

// ---- Fills that fail ---------------------------------------------------------

using DscFill = DscBase;

TEST_F(DscFill, FailingFetchEndsTheFillWithItsStatus)
{
    struct Case {
        const char* what;
        int32_t rows, failAt;
        int32_t state;
    };
    const Case cases[] = {
        {"first fetch", 1000, 0, DSC_IN_MEMORY},
        {"in memory", 1000, 400, DSC_IN_MEMORY},
        {"after the spill", 12345, 7000, DSC_IN_FILES},
    };
    // Each case gets a fresh cache, so one case's files cannot carry into the next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Cache c;
        FakeResult f{.rows = k.rows, .failAt = k.failAt, .failStatus = kFetchFailure};
        // The fetch's own status comes back, not ST_GENERAL_ERROR.
        EXPECT_EQ(c.Fill(f), kFetchFailure);
        EXPECT_EQ(c.total, k.failAt) << "the rows before the failing fetch; its own rows are dropped";
        EXPECT_EQ(c.d.state, k.state);
        if (k.state == DSC_IN_MEMORY) {
            // In memory, the rows before the failing fetch stay in the owner's buffer.
            ASSERT_EQ(c.rows.rowCount, k.failAt);
            source_.ExpectRows(&c.rows, 0, 0, k.failAt);
            continue;
        }
        // The rows written so far stay readable.
        int32_t start = -1;
        // The last three stored rows read back, and the window ends exactly at failAt, so no row
        // of the failing fetch was written.
        ASSERT_EQ(DSC_EnsureWindow(&c.d, k.failAt - 3, 3, &start, &c.rows), ST_OK);
        source_.ExpectRows(&c.rows, k.failAt - 3 - start, k.failAt - 3, 3);
        EXPECT_EQ(start + c.rows.rowCount, k.failAt);
    }
}

TEST_F(DscFill, AfterTheFirstWriteLongValuesGoOutEveryBatchOtherRowsASpillAtATime)
{
    struct Case {
        const char* what;
        bool inRowOnly;
        int32_t mostHeld;   // rows the buffer may hold at a fetch after the first write
    };
    // With long values, the buffer is written out every batch after the first write, so no fetch
    // sees more than one batch held. Without them, rows may gather up to a spill plus a batch
    // before the next write.
    const Case cases[] = {
        {"long values: a batch at most", false, DSC_BATCH_ROWS},
        {"no long values: up to a spill", true, DSC_SPILL_ROWS + DSC_BATCH_ROWS},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Cache c;
        if (k.inRowOnly) source_.InRowOnly();
        // held points at the cache's own buffer, which FakeFetch watches only after the first
        // write.
        FakeResult f{.rows = 12345, .inRowOnly = k.inRowOnly, .held = &c.rows};
        ASSERT_EQ(c.Fill(f), ST_OK);
        ASSERT_EQ(c.d.state, DSC_IN_FILES);
        EXPECT_EQ(c.total, 12345);
        EXPECT_LE(f.mostHeldAfterWrite, k.mostHeld);
        if (k.inRowOnly) {
            EXPECT_GT(f.mostHeldAfterWrite, DSC_BATCH_ROWS) << "rows gather between writes";
        }
        int32_t start = -1;
        // The last rows are read back, to show that the later writes kept them.
        ASSERT_EQ(DSC_EnsureWindow(&c.d, 12340, 5, &start, &c.rows), ST_OK);
        source_.ExpectRows(&c.rows, 12340 - start, 12340, 5);
    }
}

TEST_F(DscFill, EveryArgumentIsNeeded)
{
    Cache c;
    FakeResult f{.rows = 10};
    // g_fake is set directly, because these calls bypass Cache::Fill.
    g_fake = &f;
    // A table with no Fetch, and an interface with no table at all.
    DRV_OPS noFetch{};
    const AgentInterface withoutFetch{AGENT_VERSION_JDBC, &noFetch};
    const AgentInterface withoutTable{AGENT_VERSION_JDBC, nullptr};
    EXPECT_EQ(DSC_Fill(nullptr, Lower(), kStmt, &c.rows, &c.total), ST_GENERAL_ERROR);
    EXPECT_EQ(DSC_Fill(&c.d, Lower(), kStmt, nullptr, &c.total), ST_GENERAL_ERROR);
    EXPECT_EQ(DSC_Fill(&c.d, nullptr, kStmt, &c.rows, &c.total), ST_GENERAL_ERROR);
    EXPECT_EQ(DSC_Fill(&c.d, &withoutTable, kStmt, &c.rows, &c.total), ST_GENERAL_ERROR);
    EXPECT_EQ(DSC_Fill(&c.d, &withoutFetch, kStmt, &c.rows, &c.total), ST_GENERAL_ERROR);
    // None of the refused calls reached the agent.
    EXPECT_EQ(f.fetches, 0);
    EXPECT_EQ(DSC_Fill(&c.d, Lower(), kStmt, &c.rows, nullptr), ST_OK) << "the total is optional";
    // The ten rows stay in memory, in the owner's buffer.
    EXPECT_EQ(c.rows.rowCount, 10);
    g_fake = nullptr;
}

TEST_F(DscFill, NewFillDropsWhatTheCacheHeld)
{
    Cache c;
    // The first fill spills into files.
    FakeResult big{.rows = 12345};
    ASSERT_EQ(c.Fill(big), ST_OK);
    ASSERT_EQ(c.d.state, DSC_IN_FILES);
    FakeResult small{.rows = 10};
    // The second, small fill stays in memory, and the files of the first fill are gone.
    ASSERT_EQ(c.Fill(small), ST_OK);
    EXPECT_EQ(c.d.state, DSC_IN_MEMORY);
    EXPECT_EQ(c.d.data, nullptr);
    EXPECT_EQ(c.total, 10);
    source_.ExpectRows(&c.rows, 0, 0, 10);
}

// A disk that fills up: writes past the limit fail (as on a full file system).
StatusCode FillWithFileLimit(Cache& c, FakeResult& f, off_t limit)
{
    // Only the soft limit is lowered; the hard limit stays, so the old value can be put back.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    lim.rlim_cur = static_cast<rlim_t>(limit);
    // A write past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails instead.
    void (*oldSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &lim);
    const StatusCode st = c.Fill(f);
    // The limit and the signal disposition are restored before returning.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    return st;
}

TEST_F(DscFill, FailedWriteStopsTheFillAndCountsOnlyTheRowsStored)
{
    rlimit lim{};
    getrlimit(RLIMIT_FSIZE, &lim);
    constexpr int32_t kRows = 12345;
    constexpr int32_t kFirstWrite = DSC_SPILL_ROWS + DSC_BATCH_ROWS;   // the first batch past the threshold
    // The data file's size after the first write and after all rows.
    auto sizes = [](bool inRowOnly, off_t* firstWrite, off_t* full) {
        // Fills once with exactly kFirstWrite rows to measure the data file after the first write,
        // then fills the same cache with every row. The second fill replaces the first, and the
        // full size is measured.
        Cache c;
        FakeResult f{.rows = kFirstWrite, .inRowOnly = inRowOnly};
        ASSERT_EQ(c.Fill(f), ST_OK);
        *firstWrite = FileSize(c.d.data);
        FakeResult g{.rows = kRows, .inRowOnly = inRowOnly};
        ASSERT_EQ(c.Fill(g), ST_OK);
        *full = FileSize(c.d.data);
    };
    off_t firstWrite = 0, full = 0;
    sizes(false, &firstWrite, &full);
    // A hard limit below the full file would already stop the unlimited fills, so the test is
    // skipped.
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < static_cast<rlim_t>(full)) GTEST_SKIP() << "file size limit";
    {
        SCOPED_TRACE("the disk fills during the first write");
        Cache c;
        FakeResult f{.rows = kRows};
        // Half the first write's size cuts that very write short.
        EXPECT_EQ(FillWithFileLimit(c, f, firstWrite / 2), ST_GENERAL_ERROR);
        EXPECT_EQ(c.total, 0);
        EXPECT_EQ(c.rows.rowCount, 0);
        // A failed first write leaves no files in use and an empty owner's buffer.
        EXPECT_NE(c.d.state, DSC_IN_FILES);
        EXPECT_LT(f.next, kRows) << "the fill stops at once";
    }
    // Later writes carry a batch each with long values, else as many rows as
    // the first write.
    struct Later {
        const char* what;
        bool inRowOnly;
        int32_t step;
    };
    const Later later[] = {
        {"the disk fills during a later write, long values", false, DSC_BATCH_ROWS},
        {"the disk fills during a later write, no long values", true, kFirstWrite},
    };
    for (const Later& k : later) {
        SCOPED_TRACE(k.what);
        // The sizes are measured again for each layout, because the rows differ in size.
        sizes(k.inRowOnly, &firstWrite, &full);
        Cache c;
        FakeResult f{.rows = kRows, .inRowOnly = k.inRowOnly};
        // A limit halfway between the first write and the full file lets some later writes through
        // before one fails.
        EXPECT_EQ(FillWithFileLimit(c, f, firstWrite + (full - firstWrite) / 2), ST_GENERAL_ERROR);
        EXPECT_EQ(c.d.state, DSC_IN_FILES);
        EXPECT_GE(c.total, kFirstWrite);
        EXPECT_LT(c.total, kRows);
        // Only whole writes count: the total is kFirstWrite plus a whole number of steps.
        EXPECT_EQ((c.total - kFirstWrite) % k.step, 0);
        EXPECT_EQ(c.total, StoredRowCount(c.d.data)) << "the total is what the files hold";
        EXPECT_EQ(f.next, c.total + k.step) << "no fetch after the failed write";
        // The rows of the failed write are not left in the buffer either.
        EXPECT_EQ(c.rows.rowCount, 0);
    }
}

// ---- Codec: the file layout --------------------------------------------------

struct CellCase {
    const char* name;
    uint32_t kind;
    int64_t size;
    int16_t indicator;
    std::string value;    // in-row: the element's first bytes; long: the value's bytes
    std::string stored;   // what follows the indicator in the data file
};

const std::vector<CellCase>& CellCases()
{
    // Static, because GetParam returns references into this vector, which must outlive every test.
    // Small integers and each date and time field are widened to four-byte slots, with sign or
    // zeros. Fixed and null-terminated text is stored as the whole element. Counts are widened to
    // four bytes before the counted bytes. Long values are a four-byte length in units followed by
    // the bytes, without a terminator.
    static const std::vector<CellCase> cases = {
        {"NullIsTheIndicatorAlone", VK_LONG, 0, COLBUF_IND_NULL, "", ""},
        {"OtherIndicatorHasNoValue", VK_VARCHAR_PTR, 0, COLBUF_IND_LONG_PIECEWISE, "", ""},
        {"KindNoneStoresNothing", VK_NONE, 0, 0, "", ""},
        {"Int32TakesFourBytes", VK_LONG, 0, 0, Hex("07000000"), Hex("07000000")},
        {"Int8SignExtended", VK_TINYINT, 0, 0, Hex("80"), Hex("80ffffff")},
        {"UInt8ZeroExtended", VK_UTINYINT, 0, 0, Hex("80"), Hex("80000000")},
        {"BitZeroExtended", VK_BIT, 0, 0, Hex("01"), Hex("01000000")},
        {"Int16SignExtended", VK_SHORT, 0, 0, Hex("feff"), Hex("feffffff")},
        {"UInt16ZeroExtended", VK_USHORT, 0, 0, Hex("feff"), Hex("feff0000")},
        {"UInt32AsItIs", VK_ULONG, 0, 0, Hex("ffffffff"), Hex("ffffffff")},
        {"FloatAsItIs", VK_FLOAT, 0, 0, Hex("0000c07f"), Hex("0000c07f")},
        {"DoubleAsItIs", VK_DOUBLE, 0, 0, Hex("0102030405060708"), Hex("0102030405060708")},
        {"DateSlots", VK_DATE, 0, 0, Hex("d4ff 0300 0f00"), Hex("d4ffffff 03000000 0f000000")},
        {"TimeSlots", VK_TIME, 0, 0, Hex("1700 3b00 ffff"), Hex("17000000 3b000000 ffff0000")},
        {"TimestampSlotsAndFraction", VK_TIMESTAMP, 0, 0, Hex("0080 0c00 1f00 1700 3b00 3a00 04030201"),
         Hex("0080ffff 0c000000 1f000000 17000000 3b000000 3a000000 04030201")},
        {"FixedTextWholeElement", VK_CHAR, 4, 0, "ab", Hex("61620000")},
        {"NtsTextWholeElementAsItLies", VK_CHAR_NTS, 3, 0, Hex("6162007f"), Hex("6162007f")},
        {"FixedWideWholeElement", VK_WCHAR, 2, 0, W(u"\U0001F600"), Hex("3dd8 00de")},
        {"OneBytePrefix", VK_VARCHAR1, 5, 0, Hex("03") + "abc", Hex("03000000") + "abc"},
        {"TwoBytePrefixPast255", VK_VARBINARY2, 300, 0, LE16(258) + Binary(1, 258), LE32(258) + Binary(1, 258)},
        {"FourBytePrefix", VK_VARCHAR4, 8, 0, LE32(5) + "h\xC3\xA9ll", LE32(5) + "h\xC3\xA9ll"},
        {"CountedUtf16InUnits", VK_WVARCHAR4, 4, 0, LE32(2) + W(u"\U0001F600"), LE32(2) + W(u"\U0001F600")},
        {"LongText", VK_VARCHAR_PTR, 0, 0, "h\xC3\xA9llo \xF0\x9F\x98\x80", LE32(11) + "h\xC3\xA9llo \xF0\x9F\x98\x80"},
        {"LongBinaryEmpty", VK_VARBINARY_PTR, 0, 0, "", LE32(0)},
        {"LongBinaryWithNuls", VK_VARBINARY_PTR, 0, 0, Hex("00ff00"), LE32(3) + Hex("00ff00")},
        {"LongUtf16InUnits", VK_WVARCHAR_PTR, 0, 0, W(u"a\U0001F600"), LE32(3) + W(u"a\U0001F600")},
    };
    return cases;
}

// A buffer of one column and one row holding the case's cell.
void OneCell(ColBufSet* s, const CellCase& k)
{
    // One column and one row.
    ASSERT_EQ(ColBufSetInit(s, 1), ST_OK);
    s->cols[0].kind = k.kind;
    s->cols[0].width = ValueKindWidth(k.kind, k.size);
    s->colCount = 1;
    ASSERT_EQ(ColBufSetAlloc(s, 1), ST_OK);
    s->rowCount = 1;
    s->cols[0].indicators[0] = k.indicator;
    // A non-value indicator gets no bytes at all.
    if (k.indicator != COLBUF_IND_VALUE) return;
    const ValueKindInfo* info = ValueKindInfoOf(k.kind);
    uint8_t* cell = ColBufCell(&s->cols[0], 0);
    if (info->shape == VS_LONG) {
        // The length is in units, so the byte size of UTF-16 is halved. Text gets a terminator of
        // one unit; binary gets none.
        ColBufPutLong(cell, static_cast<uint32_t>(k.value.size() / info->unitBytes),
                      Owned(k.value, k.kind == VK_VARBINARY_PTR ? 0 : info->unitBytes));
    } else {
        // An in-row value may fill only part of the element; the bytes after it stay as the
        // allocation left them.
        ASSERT_LE(k.value.size(), static_cast<size_t>(s->cols[0].width));
        std::memcpy(cell, k.value.data(), k.value.size());
    }
}

void PrintTo(const CellCase& k, std::ostream* os) { *os << k.name; }

class DscCodecLayout : public DscBase, public ::testing::WithParamInterface<CellCase> {};

TEST_P(DscCodecLayout, CellIsStoredAsLaidDownAndReadBack)
{
    const CellCase& k = GetParam();
    ColBufSet in{}, back{};
    OneCell(&in, k);
    Files f;
    // Writes from row 0 with most 0; 1 means success.
    ASSERT_EQ(xf_rowset(XF_WRITE, f.data, f.index, &in, 0, 0), 1);
    const int32_t width = in.cols[0].width;
    // The data file holds the column count, the row count, one column header of kind and width,
    // then the row: the indicator and the stored bytes. Every number is four bytes little-endian.
    EXPECT_EQ(FileBytes(f.data), LE32(1) + LE32(1) + LE32(k.kind) + LE32(width) + LE32(k.indicator) + k.stored);
    // The index holds one 64-bit offset, 16, just past the 8-byte file header and the 8-byte
    // column header.
    EXPECT_EQ(FileBytes(f.index), LE64(16));

    ASSERT_EQ(xf_rowset(XF_READ, f.data, f.index, &back, 0, 0), 1);
    ASSERT_EQ(back.colCount, 1);
    ASSERT_EQ(back.rowCount, 1);
    EXPECT_EQ(back.cols[0].kind, k.kind);
    EXPECT_EQ(back.cols[0].width, width);
    EXPECT_EQ(back.cols[0].indicators[0], k.indicator);
    const uint8_t* got = ColBufCell(&back.cols[0], 0);
    const ValueKindInfo* info = ValueKindInfoOf(k.kind);
    if (info->shape == VS_LONG) {
        const ColBufLongCell c = ColBufGetLong(got);
        // A non-value indicator reads back with length 0.
        EXPECT_EQ(c.length * info->unitBytes, k.indicator ? 0 : k.value.size());
        // There is no buffer for a NULL or other indicator, nor for an empty binary.
        if (k.indicator || (k.kind == VK_VARBINARY_PTR && k.value.empty())) {
            EXPECT_EQ(c.ptr, nullptr);
        } else {
            ASSERT_NE(c.ptr, nullptr);
            const std::string v(static_cast<const char*>(c.ptr), k.value.size());
            EXPECT_EQ(v, k.value);
            if (k.kind != VK_VARBINARY_PTR) {
                // Text carries one zero unit past its length.
                const std::string term(static_cast<const char*>(c.ptr) + k.value.size(), info->unitBytes);
                EXPECT_EQ(term, std::string(info->unitBytes, '\0')) << "text ends with a NUL unit";
            }
        }
    } else {
        // In-row cells come back as the exact element bytes that were written.
        EXPECT_EQ(std::memcmp(got, ColBufCell(&in.cols[0], 0), static_cast<size_t>(width)), 0);
    }
    ColBufSetFree(&in);
    ColBufSetFree(&back);
}

INSTANTIATE_TEST_SUITE_P(Cells, DscCodecLayout, ::testing::ValuesIn(CellCases()),
                         [](const ::testing::TestParamInfo<CellCase>& i) { return std::string(i.param.name); });

// ---- Codec: writing, appending, reading --------------------------------------

using DscCodec = DscBase;

TEST_F(DscCodec, AppendExtendsTheStoredRowsAndTheIndex)
{
    ColBufSet a{}, b{}, back{};
    MakeLayout(&a, 2);
    MakeLayout(&b, 3);
    // Buffer a holds result rows 0-1 and b holds rows 2-4, so after the append the file stores
    // rows 0-4 in order.
    for (int32_t i = 0; i < 2; ++i) PutRow(&a, i, i);
    for (int32_t i = 0; i < 3; ++i) PutRow(&b, i, 2 + i);
    a.rowCount = 2;
    b.rowCount = 3;
    Files f;
    ASSERT_EQ(xf_rowset(XF_WRITE, f.data, f.index, &a, 0, 0), 1);
    EXPECT_EQ(StoredRowCount(f.data), 2);
    // The append raises the row count in the data file header from 2 to 5.
    ASSERT_EQ(xf_append_rows(f.data, f.index, &b), 1);
    EXPECT_EQ(StoredRowCount(f.data), 5);
    // Every index entry is the 64-bit offset of its row, in file order.
    const std::string index = FileBytes(f.index);
    ASSERT_EQ(index.size(), 5u * 8);
    int64_t prev = 0;
    for (int i = 0; i < 5; ++i) {
        int64_t at;
        std::memcpy(&at, index.data() + 8 * i, 8);
        if (i == 0) {
            // The first row follows the 8-byte file header and one 8-byte header per column.
            EXPECT_EQ(at, 8 + 8 * static_cast<int64_t>(kColCount)) << "the rows follow the headers";
        }
        // Offsets grow strictly, in file order.
        EXPECT_GT(at, prev);
        prev = at;
    }
    ASSERT_EQ(xf_rowset(XF_READ, f.data, f.index, &back, 0, 0), 1);
    ASSERT_EQ(back.rowCount, 5);
    source_.ExpectRows(&back, 0, 0, 5);

    // An empty buffer appends nothing; another layout appends nothing.
    ColBufSet empty{};
    // An empty buffer is a success that writes nothing.
    EXPECT_EQ(xf_append_rows(f.data, f.index, &empty), 1);
    ColBufSet other{};
    // A one-column buffer of another layout is refused, and the count stays at 5.
    CellCase k{"", VK_LONG, 0, 0, Hex("01000000"), ""};
    OneCell(&other, k);
    EXPECT_EQ(xf_append_rows(f.data, f.index, &other), 0);
    EXPECT_EQ(StoredRowCount(f.data), 5);
    // From row 3 with most 0: the rest, which is two rows.
    ASSERT_EQ(xf_rowset(XF_READ, f.data, f.index, &back, 3, 0), 1);
    ASSERT_EQ(back.rowCount, 2);
    source_.ExpectRows(&back, 0, 3, 2);

    // A new content replaces the old one entirely.
    ASSERT_EQ(xf_rowset(XF_WRITE, f.data, f.index, &b, 1, 1), 1);
    EXPECT_EQ(StoredRowCount(f.data), 1);
    EXPECT_EQ(FileSize(f.index), 8);
    ASSERT_EQ(xf_rowset(XF_READ, f.data, f.index, &back, 0, 0), 1);
    ASSERT_EQ(back.rowCount, 1);
    source_.ExpectRows(&back, 0, 3, 1);
    for (ColBufSet* s : {&a, &b, &back, &other}) ColBufSetFree(s);
}

TEST_F(DscCodec, RowsPastFourGiBKeepTheirOffsets)
{
    ColBufSet a{}, back{};
    MakeLayout(&a, 2);
    PutRow(&a, 0, 0);
    PutRow(&a, 1, 1);
    a.rowCount = 2;
    Files f;
    ASSERT_EQ(xf_rowset(XF_WRITE, f.data, f.index, &a, 0, 0), 1);
    // A hole makes the data file 5 GiB long without writing it; appended rows land behind it.
    constexpr off_t kFar = off_t{5} << 30;
    std::fflush(f.data);
    // ftruncate extends the file with a hole. Where sparse files or a file that large are not
    // possible, it fails and the test is skipped.
    if (ftruncate(fileno(f.data), kFar) != 0) GTEST_SKIP() << "no sparse 5 GiB file here";
    PutRow(&a, 0, 2);
    PutRow(&a, 1, 3);
    // The append lands at the end of the file, which is now 5 GiB in.
    ASSERT_EQ(xf_append_rows(f.data, f.index, &a), 1);
    EXPECT_EQ(StoredRowCount(f.data), 4);
    const std::string index = FileBytes(f.index);
    ASSERT_EQ(index.size(), 4u * 8);
    int64_t at = 0;
    std::memcpy(&at, index.data() + 2 * 8, 8);
    // The 5 GiB offset is kept whole in its 64-bit entry; 32 bits could not hold it.
    EXPECT_EQ(at, kFar);
    // Rows are read on from the first row's offset, so each side of the hole on its own.
    ASSERT_EQ(xf_rowset(XF_READ, f.data, f.index, &back, 2, 0), 1);
    ASSERT_EQ(back.rowCount, 2);
    source_.ExpectRows(&back, 0, 2, 2);
    // Rows 0-1 with most 2, so the read stops before the hole.
    ASSERT_EQ(xf_rowset(XF_READ, f.data, f.index, &back, 0, 2), 1);
    ASSERT_EQ(back.rowCount, 2);
    source_.ExpectRows(&back, 0, 0, 2);
    ColBufSetFree(&a);
    ColBufSetFree(&back);
}

TEST_F(DscCodec, ReadStaysWithinTheStoredRows)
{
    ColBufSet a{}, back{};
    MakeLayout(&a, 10);
    for (int32_t i = 0; i < 10; ++i) PutRow(&a, i, i);
    a.rowCount = 10;
    Files f;
    ASSERT_EQ(xf_rowset(XF_WRITE, f.data, f.index, &a, 0, 0), 1);
    struct Read {
        int32_t first, most;
        int ok;
        int32_t rows;
    };
    // most 0 or negative means every row from first to the end, and a most past the end is cut to
    // the rows that exist. A first at or past the count, or below 0, fails.
    const Read reads[] = {{0, 0, 1, 10}, {0, 4, 1, 4}, {7, 0, 1, 3}, {7, 100, 1, 3}, {9, -5, 1, 1},
                          {10, 0, 0, 0}, {11, 1, 0, 0}, {-1, 0, 0, 0}};
    for (const Read& r : reads) {
        SCOPED_TRACE("from " + std::to_string(r.first) + " most " + std::to_string(r.most));
        EXPECT_EQ(xf_rowset(XF_READ, f.data, f.index, &back, r.first, r.most), r.ok);
        ASSERT_EQ(back.rowCount, r.rows);
        // A failed read leaves the buffer without columns.
        if (r.ok) source_.ExpectRows(&back, 0, r.first, r.rows);
        else EXPECT_EQ(back.cols, nullptr);
    }
    ColBufSetFree(&a);
    ColBufSetFree(&back);
}

TEST_F(DscCodec, WriteRefusesWhatItCannotStore)
{
    struct Case {
        const char* what;
        int direction;
        int32_t first;
        void (*damage)(ColBufSet*);
    };
    // Each damage is applied after a good write, so a refusal points at the check and not at a bad
    // file.
    const Case cases[] = {
        {"unknown direction", 2, 0, nullptr},
        {"negative direction", -1, 0, nullptr},
        {"negative first row", XF_WRITE, -1, nullptr},
        {"first row at the row count", XF_WRITE, 2, nullptr},
        {"no columns", XF_WRITE, 0, [](ColBufSet* s) { s->colCount = 0; }},
        {"no rows", XF_WRITE, 0, [](ColBufSet* s) { s->rowCount = 0; }},
        {"more rows than allocated", XF_WRITE, 0, [](ColBufSet* s) { s->rowCount = 3; }},
        {"kind above 27", XF_WRITE, 0, [](ColBufSet* s) { s->cols[0].kind = VK_COUNT; }},
        {"fixed kind of another width", XF_WRITE, 0, [](ColBufSet* s) { s->cols[0].kind = VK_LONG; }},
        {"long value without its buffer", XF_WRITE, 0,
         [](ColBufSet* s) {
             uint8_t* cell = ColBufCell(&s->cols[1], 1);
             std::free(ColBufGetLong(cell).ptr);
             ColBufPutLong(cell, 5, nullptr);
         }},
        {"length prefix past its element", XF_WRITE, 0, [](ColBufSet* s) { ColBufCell(&s->cols[0], 1)[0] = 5; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // VARCHAR1 of 4 characters (width 5) and a long text, two rows.
        ColBufSet s{};
        ASSERT_EQ(ColBufSetInit(&s, 2), ST_OK);
        // ValueKindWidth gives five bytes for four characters, one count byte plus the text.
        s.cols[0] = ColBuf{VK_VARCHAR1, ValueKindWidth(VK_VARCHAR1, 4), nullptr, nullptr};
        s.cols[1] = ColBuf{VK_VARCHAR_PTR, ValueKindWidth(VK_VARCHAR_PTR, 0), nullptr, nullptr};
        s.colCount = 2;
        ASSERT_EQ(ColBufSetAlloc(&s, 2), ST_OK);
        for (int32_t r = 0; r < 2; ++r) {
            uint8_t* c0 = ColBufCell(&s.cols[0], r);
            c0[0] = 2;
            std::memcpy(c0 + 1, "ab", 2);
            // Each row has "ab" counted in the first column and "xyz" as long text.
            ColBufPutLong(ColBufCell(&s.cols[1], r), 3, Owned("xyz", 1));
            s.cols[0].indicators[r] = s.cols[1].indicators[r] = 0;
        }
        s.rowCount = 2;
        Files f;
        ASSERT_EQ(xf_rowset(XF_WRITE, f.data, f.index, &s, 0, 0), 1) << "the undamaged buffer is written";
        if (k.damage) k.damage(&s);
        // Damage to the buffer itself is also tried through append. An emptied buffer appends as
        // nothing and answers 1; every other damage is refused, and the two stored rows stay.
        if (k.direction == XF_WRITE && k.first == 0) {
            // Nor can the buffer be appended; the stored rows stay as they were.
            EXPECT_EQ(xf_append_rows(f.data, f.index, &s), s.rowCount == 0 ? 1 : 0);
            EXPECT_EQ(StoredRowCount(f.data), 2);
        }
        // Every case must be refused, whether the fault lies in the direction, the first row or
        // the buffer.
        EXPECT_EQ(xf_rowset(k.direction, f.data, f.index, &s, k.first, 0), 0);
        // The layout is put back, so ColBufSetFree frees both columns as the kinds they were
        // allocated as, the long buffers of column 1 included.
        s.colCount = 2;
        s.cols[0].kind = VK_VARCHAR1;
        ColBufSetFree(&s);
    }
    ColBufSet s{};
    // Null files or a null buffer fail in both directions.
    EXPECT_EQ(xf_rowset(XF_WRITE, nullptr, nullptr, &s, 0, 0), 0);
    EXPECT_EQ(xf_rowset(XF_READ, nullptr, nullptr, &s, 0, 0), 0);
    EXPECT_EQ(xf_append_rows(nullptr, nullptr, &s), 0);
    Files f;
    EXPECT_EQ(xf_rowset(XF_READ, f.data, f.index, nullptr, 0, 0), 0);
    EXPECT_EQ(xf_rowset(XF_READ, f.data, f.index, &s, 0, 0), 0) << "empty files";
}

// ---- Codec: damaged files ----------------------------------------------------
// The base file: VARCHAR1 of 4 (width 5), a long text, counted UTF-16 of 3
// units (width 10); row 0 "ab", "xyz", u"é"; row 1 NULL, "", a surrogate pair.
//   0 header | 8, 16, 24 column headers | 32 row 0: 32 ind, 36 len 2, 40 "ab",
//   42 ind, 46 len 3, 50 "xyz", 53 ind, 57 count 1, 61 unit | 63 row 1: 63 ind
//   (NULL), 67 ind, 71 len 0, 75 ind, 79 count 2, 83 units | 87 end.

constexpr off_t kBaseDataSize = 87;

// Writes the file described above; the damage cases patch it at those offsets.
void WriteBase(Files& f)
{
    ColBufSet s{};
    ASSERT_EQ(ColBufSetInit(&s, 3), ST_OK);
    s.cols[0] = ColBuf{VK_VARCHAR1, ValueKindWidth(VK_VARCHAR1, 4), nullptr, nullptr};
    s.cols[1] = ColBuf{VK_VARCHAR_PTR, ValueKindWidth(VK_VARCHAR_PTR, 0), nullptr, nullptr};
    s.cols[2] = ColBuf{VK_WVARCHAR4, ValueKindWidth(VK_WVARCHAR4, 3), nullptr, nullptr};
    s.colCount = 3;
    ASSERT_EQ(ColBufSetAlloc(&s, 2), ST_OK);
    const std::string c0 = Hex("02") + "ab";
    std::memcpy(ColBufCell(&s.cols[0], 0), c0.data(), c0.size());
    ColBufPutLong(ColBufCell(&s.cols[1], 0), 3, Owned("xyz", 1));
    // An empty long text still gets a one-byte buffer, holding its terminator.
    ColBufPutLong(ColBufCell(&s.cols[1], 1), 0, Owned("", 1));
    const std::string w0 = LE32(1) + W(u"\u00E9");
    const std::string w1 = LE32(2) + W(u"\U0001F600");
    std::memcpy(ColBufCell(&s.cols[2], 0), w0.data(), w0.size());
    std::memcpy(ColBufCell(&s.cols[2], 1), w1.data(), w1.size());
    s.cols[0].indicators[0] = 0;
    s.cols[1].indicators[0] = s.cols[1].indicators[1] = 0;
    s.cols[2].indicators[0] = s.cols[2].indicators[1] = 0;
    s.rowCount = 2;
    ASSERT_EQ(xf_rowset(XF_WRITE, f.data, f.index, &s, 0, 0), 1);
    ColBufSetFree(&s);
}

struct Damage {
    const char* name;
    bool index;          // which file
    off_t at;
    std::string bytes;   // written at `at`; empty: the file is cut at `at`
    int32_t first = 0;   // the row the read starts at
};

const std::vector<Damage>& Damages()
{
    // Offsets point into the layout above: 0 column count, 4 row count, 8 and 12 the first
    // column's kind and width, 20 the long column's width, 28 the wide column's width, 36 row 0's
    // prefix, 46 its long length, 57 its wide count, 79 row 1's wide count. Index entries sit at 0
    // and 8. The cuts end a file inside a value, inside the headers, or inside the index.
    static const std::vector<Damage> cases = {
        {"NoColumns", false, 0, LE32(0)},
        {"ColumnCountPast16Bits", false, 0, LE32(0x10003)},
        {"NegativeRowCount", false, 4, LE32(-1)},
        {"MoreRowsThanIndexEntries", false, 4, LE32(3)},
        {"UnknownKind", false, 8, LE32(99)},
        {"LongColumnOfAPointerOf32Bits", false, 20, LE32(8)},
        {"SizedColumnNarrowerThanItsPrefix", false, 12, LE32(0)},
        {"SizedColumnAbsurdlyWide", false, 12, LE32(0x7fffffff)},
        {"NegativeSizedWidth", false, 28, LE32(-10)},
        {"PrefixPastItsElement", false, 36, LE32(5)},
        {"NegativeLongLength", false, 46, LE32(-1)},
        {"LongLengthPastTheFile", false, 46, LE32(1000)},
        {"HugeLongLength", false, 46, LE32(0x7fffffff)},
        {"WideCountPastItsElement", false, 57, LE32(4)},
        {"WideCountPastItsElementInRowOne", false, 79, LE32(0x80000002), 1},
        {"NegativeRowOffset", true, 0, LE64(-1)},
        {"RowOffsetInsideTheHeaders", true, 0, LE64(8)},
        {"RowOffsetAtTheEnd", true, 0, LE64(kBaseDataSize)},
        {"RowOffsetFarPastTheEnd", true, 8, LE64(int64_t{1} << 40), 1},
        {"DataCutInsideAValue", false, 45, ""},
        {"DataCutInsideTheHeaders", false, 20, ""},
        {"IndexCutShort", true, 8, ""},
    };
    return cases;
}

void PrintTo(const Damage& k, std::ostream* os) { *os << k.name; }

class DscDamagedFile : public DscBase, public ::testing::WithParamInterface<Damage> {};

TEST_P(DscDamagedFile, ReadAnswersFailureWithAnEmptyBuffer)
{
    const Damage& k = GetParam();
    Files f;
    WriteBase(f);
    // The offsets in the cases hold only for this exact size.
    ASSERT_EQ(FileSize(f.data), kBaseDataSize) << "the layout the cases are written against";
    ColBufSet back{};
    // A good read comes first, so the failure below can only come from the damage.
    ASSERT_EQ(xf_rowset(XF_READ, f.data, f.index, &back, k.first, 0), 1) << "the undamaged file reads";
    FILE* file = k.index ? f.index : f.data;
    // Empty bytes mean the file is cut at `at` instead of patched.
    if (k.bytes.empty()) ASSERT_EQ(ftruncate(fileno(file), k.at), 0);
    else Patch(file, k.at, k.bytes);
    EXPECT_EQ(xf_rowset(XF_READ, f.data, f.index, &back, k.first, 0), 0);
    EXPECT_EQ(back.rowCount, 0);
    EXPECT_EQ(back.colCount, 0);
    EXPECT_EQ(back.cols, nullptr);
    // Through the cache: a block read from the same row fails alike.
    DSC d{DSC_IN_FILES, f.data, f.index, DSC_WINDOW_ROWS};
    EXPECT_EQ(DSC_ReadBlock(&d, &back, k.first), ST_GENERAL_ERROR);
    EXPECT_EQ(back.rowCount, 0);
    // The window read runs only for the cases that start at row 0.
    if (k.first == 0) {
        int32_t start = -1;
        EXPECT_EQ(DSC_EnsureWindow(&d, 0, 1, &start, &back), ST_GENERAL_ERROR);
        EXPECT_EQ(start, -1) << "no window stays loaded";
    }
    ColBufSetFree(&back);
}

INSTANTIATE_TEST_SUITE_P(Damages, DscDamagedFile, ::testing::ValuesIn(Damages()),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

// ---- Static result sets ------------------------------------------------------

using StaticResultSet = DscBase;

TEST_F(StaticResultSet, CreateClearAndDestroy)
{
    EXPECT_EQ(SS_Create(nullptr), ST_GENERAL_ERROR);
    SS_RSLT* r = nullptr;
    ASSERT_EQ(SS_Create(&r), ST_OK);
    ASSERT_NE(r, nullptr);
    // A new result set owns an empty row buffer, starts its forward read at 0 with its window at
    // 0, and has an in-memory cache of the default window size.
    ASSERT_NE(r->rows, nullptr);
    EXPECT_EQ(r->rows->rowCount, 0);
    EXPECT_EQ(r->nextRow, 0);
    EXPECT_EQ(r->windowStart, 0);
    EXPECT_EQ(r->cache.state, DSC_IN_MEMORY);
    EXPECT_EQ(r->cache.window, DSC_WINDOW_ROWS);
    FakeResult f{.rows = 12345};
    g_fake = &f;
    int32_t count = 0;
    // A spilled fill and a read, so Clear has files and a window to drop.
    ASSERT_EQ(SS_GetRsltSet(r, Lower(), kStmt, &count), ST_OK);
    g_fake = nullptr;
    ColBufSet* out = nullptr;
    ASSERT_EQ(SS_GetRows(r, SS_NEXT, 10, &out), ST_OK);
    // Clear returns every field checked here to a new set's values, and the cache no longer has a
    // data file.
    SS_Clear(r);
    EXPECT_EQ(r->cache.state, DSC_IN_MEMORY);
    EXPECT_EQ(r->cache.data, nullptr);
    EXPECT_EQ(r->rows->rowCount, 0);
    EXPECT_EQ(r->nextRow, 0);
    EXPECT_EQ(r->windowStart, 0);
    // Destroy nulls the caller's pointer. A second call and a null argument are accepted.
    SS_Destroy(&r);
    EXPECT_EQ(r, nullptr);
    SS_Destroy(&r);
    SS_Destroy(nullptr);
    SS_Clear(nullptr);
    // The handed-out buffer belongs to the caller and outlives the result set.
    ColBufSetFree(out);
    std::free(out);
}

TEST_F(StaticResultSet, FailedFillIsLoggedAndAnswered)
{
    StaticResult s;
    // 6000 rows come before the failure, past the threshold, so they sit in the files.
    FakeResult f{.rows = 9000, .failAt = 6000, .failStatus = kFetchFailure};
    EXPECT_EQ(s.Fill(f), kFetchFailure);
    EXPECT_TRUE(Logged(LOGLVL_ERROR, "SS_GetRsltSet: Could not fill dataset cache"));
    EXPECT_EQ(s.rowCount, 6000);
    EXPECT_EQ(s.r->windowStart, -1) << "the rows that were kept are in the files";
    // A read across the last kept row gets only the ten rows that exist.
    ASSERT_EQ(s.Get(5990, 20), ST_OK);
    ASSERT_EQ(s.out->rowCount, 10);
    source_.ExpectCopies(s.out, 0, 5990, 10);
}

TEST_F(StaticResultSet, SpilledResultReadsAWindowOnceForNearbyReads)
{
    StaticResult s;
    FakeResult f{.rows = 12345};
    ASSERT_EQ(s.Fill(f), ST_OK);
    EXPECT_EQ(s.rowCount, 12345);
    EXPECT_EQ(s.r->windowStart, -1) << "no window loaded after a spilled fill";
    EXPECT_EQ(s.r->rows->rowCount, 0);
    ASSERT_EQ(s.Get(7000, 100), ST_OK);
    // Centred: the 100 requested rows sit in the middle of a DSC_WINDOW_ROWS window.
    EXPECT_EQ(s.r->windowStart, 7000 - (DSC_WINDOW_ROWS - 100) / 2);
    ASSERT_EQ(s.out->rowCount, 100);
    source_.ExpectCopies(s.out, 0, 7000, 100);
    // A mark in the window's first row that only a new read would remove.
    constexpr int16_t kMark = 12345;
    s.r->rows->cols[1].indicators[0] = kMark;
    // Row 6900 lies inside the window, so nothing is read from the files.
    ASSERT_EQ(s.Get(6900, 100), ST_OK);
    source_.ExpectCopies(s.out, 0, 6900, 100);
    ASSERT_EQ(s.Get(SS_NEXT, 50), ST_OK);
    // The forward read starts at the explicit read's first row, 6900, and leaves the next row at
    // 6950.
    source_.ExpectCopies(s.out, 0, 6900, 50);
    EXPECT_EQ(s.r->nextRow, 6950);
    EXPECT_EQ(s.r->rows->cols[1].indicators[0], kMark) << "reads inside the window read nothing from the files";
}

// Rows far from the loaded window come straight from the files: the window
// stays where it was and is not read again, and its rows still serve reads
// near it. Reads next to the window move it as before.
TEST_F(StaticResultSet, FarReadsComeFromTheFilesAndLeaveTheWindow)
{
    StaticResult s;
    FakeResult f{.rows = 30000};
    ASSERT_EQ(s.Fill(f), ST_OK);
    ASSERT_EQ(s.Get(7000, 100), ST_OK);
    // The centred start of the first window, which every far read below must leave in place.
    const int32_t window = 7000 - (DSC_WINDOW_ROWS - 100) / 2;
    ASSERT_EQ(s.r->windowStart, window);
    constexpr int16_t kMark = 12345;
    s.r->rows->cols[1].indicators[0] = kMark;
    struct Read {
        int32_t first, count, rows;
    };
    // All are far from the window: both ends of the result, a read running past the end (29990 for
    // 20 gives 10), a 3000-row read, and one row in between.
    const Read far[] = {{25000, 100, 100}, {0, 1, 1}, {29990, 20, 10}, {15000, 3000, 3000}, {12000, 1, 1}};
    for (const Read& r : far) {
        SCOPED_TRACE("at " + std::to_string(r.first));
        ASSERT_EQ(s.Get(r.first, r.count), ST_OK);
        ASSERT_EQ(s.out->rowCount, r.rows);
        source_.ExpectCopies(s.out, 0, r.first, r.rows);
        EXPECT_EQ(s.r->windowStart, window) << "the window stays";
        EXPECT_EQ(s.r->rows->cols[1].indicators[0], kMark) << "and is not read again";
        // Far reads set the next row just as other explicit reads do.
        EXPECT_EQ(s.r->nextRow, r.first);
    }
    ASSERT_EQ(s.Get(SS_NEXT, 50), ST_OK);
    source_.ExpectCopies(s.out, 0, 12000, 50);
    EXPECT_EQ(s.r->nextRow, 12050) << "a forward read goes on from a far read";
    // Back inside the kept window, the read is served from it without a new load.
    ASSERT_EQ(s.Get(6000, 100), ST_OK);
    source_.ExpectCopies(s.out, 0, 6000, 100);
    EXPECT_EQ(s.r->rows->cols[1].indicators[0], kMark) << "back inside the window";
    // A read starting right where the window ends counts as next to it, and moves the window.
    ASSERT_EQ(s.Get(window + DSC_WINDOW_ROWS, 100), ST_OK) << "scrolling on past the window";
    source_.ExpectCopies(s.out, 0, window + DSC_WINDOW_ROWS, 100);
    EXPECT_NE(s.r->windowStart, window) << "moves it";
}

TEST_F(StaticResultSet, InMemoryReadsAreServedFromMemory)
{
    StaticResult s;
    // Exactly the threshold, so the result stays in memory.
    FakeResult f{.rows = DSC_SPILL_ROWS};
    ASSERT_EQ(s.Fill(f), ST_OK);
    EXPECT_EQ(s.r->cache.state, DSC_IN_MEMORY);
    EXPECT_EQ(s.r->cache.data, nullptr);
    struct Read {
        int32_t first, count, rows;
    };
    // In memory, a read past the end answers ST_OK with only the rows that exist, down to none. A
    // spilled result fails instead, as a later test shows.
    const Read reads[] = {{4995, 10, 5}, {0, 3000, 3000}, {4999, 1, 1}, {DSC_SPILL_ROWS, 10, 0}, {9999, 1, 0}};
    for (const Read& r : reads) {
        SCOPED_TRACE("at " + std::to_string(r.first));
        ASSERT_EQ(s.Get(r.first, r.count), ST_OK);
        ASSERT_EQ(s.out->rowCount, r.rows);
        source_.ExpectCopies(s.out, 0, r.first, r.rows);
    }
    // The result set hands out copies and keeps all its rows.
    EXPECT_EQ(s.r->rows->rowCount, DSC_SPILL_ROWS) << "copies, the result set keeps its rows";
}

TEST_F(StaticResultSet, ForwardAndExplicitReadsShareTheNextRow)
{
    StaticResult s;
    FakeResult f{.rows = 300};
    ASSERT_EQ(s.Fill(f), ST_OK);
    struct Read {
        const char* what;
        int32_t first, count;
        int32_t from, rows;   // result rows expected
        int32_t next;         // the next row afterwards
    };
    // Forward reads advance the next row; explicit reads set it to their first row. After the read
    // at 10 it is 10, so the next forward read gets rows 10-12. A forward read that comes up short
    // (287 of 1000, that is 300 - 13) ends at SS_NEXT_END. From there forward reads get nothing
    // until an explicit read sets the position again.
    const Read reads[] = {
        {"forward", SS_NEXT, 100, 0, 100, 100},
        {"explicit", 10, 5, 10, 5, 10},
        {"forward from the explicit read's first row", SS_NEXT, 3, 10, 3, 13},
        {"forward past the end", SS_NEXT, 1000, 13, 287, SS_NEXT_END},
        {"forward after the end", SS_NEXT, 1, 0, 0, SS_NEXT_END},
        {"explicit after the end", 250, 2, 250, 2, 250},
        {"forward again", SS_NEXT, 2, 250, 2, 252},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(s.Get(r.first, r.count), ST_OK);
        ASSERT_EQ(s.out->rowCount, r.rows);
        source_.ExpectCopies(s.out, 0, r.from, r.rows);
        EXPECT_EQ(s.r->nextRow, r.next);
    }
}

TEST_F(StaticResultSet, BadArgumentsAndEmptyAnswers)
{
    StaticResult s;
    FakeResult f{.rows = 10};
    ASSERT_EQ(s.Fill(f), ST_OK);
    ColBufSet* out = nullptr;
    EXPECT_EQ(SS_GetRows(nullptr, 0, 1, &out), ST_GENERAL_ERROR);
    EXPECT_EQ(SS_GetRows(s.r, 0, 1, nullptr), ST_GENERAL_ERROR);
    // A negative first row other than SS_NEXT is refused.
    EXPECT_EQ(SS_GetRows(s.r, -3, 1, &out), ST_GENERAL_ERROR);
    EXPECT_EQ(SS_GetRows(s.r, 0, -1, &out), ST_GENERAL_ERROR);
    // Refused calls leave out untouched.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(SS_GetRsltSet(nullptr, Lower(), kStmt, nullptr), ST_GENERAL_ERROR);

    // A zero count hands out an empty buffer and leaves the next row at 0.
    ASSERT_EQ(s.Get(0, 0), ST_OK);
    ASSERT_NE(s.out, nullptr) << "an empty buffer is handed out";
    EXPECT_EQ(s.out->rowCount, 0);
    EXPECT_EQ(s.r->nextRow, 0);

    // The caller's own record, not from the heap, is emptied and reused.
    ColBufSet mine{};
    ColBufSet* p = &mine;
    // The caller's record is filled in place, and the pointer stays as it was.
    ASSERT_EQ(SS_GetRows(s.r, 2, 3, &p), ST_OK);
    EXPECT_EQ(p, &mine);
    ASSERT_EQ(mine.rowCount, 3);
    source_.ExpectCopies(&mine, 0, 2, 3);
    // A zero count empties the record, columns included.
    ASSERT_EQ(SS_GetRows(s.r, 0, 0, &p), ST_OK);
    EXPECT_EQ(p, &mine);
    EXPECT_EQ(mine.rowCount, 0);
    EXPECT_EQ(mine.cols, nullptr);
    ColBufSetFree(&mine);
}

TEST_F(StaticResultSet, ReadPastTheSpilledRowsFailsWithAnEmptyBuffer)
{
    StaticResult s;
    FakeResult f{.rows = 12345};
    ASSERT_EQ(s.Fill(f), ST_OK);
    ColBufSet mine{};
    ColBufSet* p = &mine;
    ASSERT_EQ(SS_GetRows(s.r, 0, 10, &p), ST_OK);
    ASSERT_EQ(mine.rowCount, 10);
    // Row 20000 is past the 12345 stored rows. The read fails, the caller's buffer is emptied, and
    // no window stays loaded.
    EXPECT_EQ(SS_GetRows(s.r, 20000, 10, &p), ST_GENERAL_ERROR);
    EXPECT_EQ(p, &mine);
    EXPECT_EQ(mine.rowCount, 0);
    EXPECT_EQ(mine.cols, nullptr);
    EXPECT_EQ(s.r->windowStart, -1);
    ASSERT_EQ(SS_GetRows(s.r, 12340, 10, &p), ST_OK) << "the next read loads a window again";
    // Only five rows remain from 12340.
    ASSERT_EQ(mine.rowCount, 5);
    source_.ExpectCopies(&mine, 0, 12340, 5);
    ColBufSetFree(&mine);
}

// A row replaced in place reads back with its new values, from memory, from
// a loaded window and from the files, long values included; its neighbours
// and every later read stay as they were.
TEST_F(StaticResultSet, ReplacedRowsReadBackWithTheirNewValues)
{
    // The threshold count stays in memory, and 12345 rows spill; the same replacements run on
    // both.
    for (int32_t n : {DSC_SPILL_ROWS, 12345}) {
        SCOPED_TRACE(std::to_string(n) + " rows");
        StaticResult s;
        FakeResult f{.rows = n};
        ASSERT_EQ(s.Fill(f), ST_OK);
        ColBufSet row{};
        // One row with the full layout, refilled for each replacement.
        MakeLayout(&row, 1);
        row.rowCount = 1;
        // Row r takes source row (r + 1000) % n (row 1002 brings long values
        // of tens of kilobytes); row 7000 (spilled only) twice, once while a
        // window holds it.
        std::vector<std::pair<int32_t, int32_t>> done;
        // For n = 12345, row 2 takes source row 1002, a big row, and row n - 1 takes (12344 +
        // 1000) % 12345 = 999.
        const int32_t rows[] = {0, 2, 3, n - 1, 2500};
        for (int32_t r : rows) {
            PutRow(&row, 0, (r + 1000) % n);
            ASSERT_EQ(SS_ReplaceRow(s.r, r, &row, 0), ST_OK) << "row " << r;
            done.emplace_back(r, (r + 1000) % n);
        }
        if (n > DSC_SPILL_ROWS) {
            // Loads a window around row 7000, so the replacements that follow must also update the
            // loaded rows.
            ASSERT_EQ(s.Get(6990, 20), ST_OK);
            PutRow(&row, 0, 1);
            ASSERT_EQ(SS_ReplaceRow(s.r, 7000, &row, 0), ST_OK);
            PutRow(&row, 0, 5);
            ASSERT_EQ(SS_ReplaceRow(s.r, 7000, &row, 0), ST_OK);
            ASSERT_EQ(s.Get(6990, 20), ST_OK) << "read from the loaded window";
            // Row 7000 sits at index 10 of the read from 6990, and must show the second
            // replacement, source row 5.
            source_.ExpectCopies(s.out, 10, 5, 1);
            done.emplace_back(7000, 5);
        }
        // Row n is one past the last row.
        EXPECT_EQ(SS_ReplaceRow(s.r, n, &row, 0), ST_GENERAL_ERROR) << "a row past the result";
        ColBufSetFree(&row);
        // Whole reads of every row, windows loaded afresh.
        for (int32_t first = 0; first < n; first += 3000) {
            // Explicit 3000-row reads, which load windows afresh in the spilled case.
            ASSERT_EQ(s.Get(first, 3000), ST_OK);
            for (int32_t i = 0; i < s.out->rowCount; ++i) {
                int32_t want = first + i;
                // A replaced row must hold its source row; every other row must hold its own.
                for (const auto& [r, q] : done)
                    if (r == first + i) want = q;
                // Copies are compared without the terminator check.
                const std::string d = source_.Diff(s.out, i, want, false);
                ASSERT_EQ(d, "") << "row " << first + i;
            }
        }
    }
}

}  // namespace
