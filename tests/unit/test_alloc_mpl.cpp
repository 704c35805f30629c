// guarded allocation (utalloc) and the growing-object pool (mpl).
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "util/log.h"
#include "util/mpl.h"
#include "util/utalloc.h"

namespace {

// Converts a pointer to an integer so the tests can do alignment arithmetic and measure distances
// between addresses.
uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
// Rounds up to the next multiple of 16: 0x1009 + 15 = 0x1018, and masking off the low four bits
// gives 0x1010; an address already on a boundary, such as 0x1010, stays where it is.
uintptr_t align16(uintptr_t a) { return (a + 15) & ~uintptr_t(15); }

// ---- utalloc -------------------------------------------------------------------

TEST(SAlloc, ZeroCountOrSizeGivesOneZeroedByte)
{
    // Each row names what it proves, and that name is printed with any failed assertion, so a
    // failure points at the exact count and size pair.
    struct Case {
        const char* proves;
        size_t count, size;
    } cases[] = {{"count 0, size 10", 0, 10}, {"count 10, size 0", 10, 0}, {"both 0", 0, 0}};
    for (const auto& c : cases) {
        // With a zero count, a zero size, or both, s_alloc still answers a non-null block whose
        // first byte is readable and zero.
        auto* p = static_cast<unsigned char*>(s_alloc(c.count, c.size));
        ASSERT_NE(p, nullptr) << c.proves;
        EXPECT_EQ(p[0], 0) << c.proves;
        // Blocks from s_alloc are released with plain free, so they must come from an allocator
        // that free accepts.
        free(p);
    }
}

TEST(SAlloc, BlockIsZeroed)
{
    // 100 elements of 4 bytes give 400 bytes, and every one of them is checked for zero.
    auto* p = static_cast<unsigned char*>(s_alloc(100, 4));
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(p[i], 0);
    free(p);
}

TEST(SAllocDeathTest, OverflowingCountTimesSizeIsOutOfMemoryAndEndsTheProcess)
{
    // The threadsafe style starts a fresh copy of the test binary for the child, so the exit can
    // be observed even though the test program may run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // SIZE_MAX / 2 + 1 times 4 does not fit in size_t, so a plain multiplication would wrap to a
    // small size; the test expects exit status 1 and the out-of-memory text instead of a small
    // block.
    EXPECT_EXIT(
        {
            log_ResetForTest();   // no sink: the line goes to stderr
            s_alloc(SIZE_MAX / 2 + 1, 4);
        },
        ::testing::ExitedWithCode(1), "s_alloc: out of memory");
}

TEST(SAllocDeathTest, OutOfMemoryLineCarriesFileAndLineToSinks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With a stream sink set to LOGF_LEVEL and LOGF_SOURCE, the line gains a level and a source
    // prefix; the parentheses are escaped because the expected text is a regular expression, and
    // the pattern pins the exact source position reported by utalloc.
    EXPECT_EXIT(
        {
            log_ResetForTest();
            log_AddStreamSink(stderr, LOGLVL_DEBUG, LOGFAC_ALL, LOGF_LEVEL | LOGF_SOURCE);
            s_alloc(SIZE_MAX, SIZE_MAX);
        },
        ::testing::ExitedWithCode(1), "ERROR \\(utalloc:44\\): s_alloc: out of memory");
}

TEST(SAllocDeathTest, FatalExitEndsWithTheStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // fatal_exit ends the process with the status it is given; the empty pattern accepts any
    // output.
    EXPECT_EXIT(fatal_exit(3), ::testing::ExitedWithCode(3), "");
}

TEST(SRealloc, KeepsContentsAndNeverAnswersNull)
{
    // The block holds 8 bytes, so "abcdefg" fits together with its NUL.
    char* p = static_cast<char*>(s_alloc(1, 8));
    memcpy(p, "abcdefg", 8);
    // Growing the block to 100000 bytes must keep the first bytes as they were, so the string
    // reads the same afterwards.
    p = static_cast<char*>(s_realloc(p, 100000));
    EXPECT_STREQ(p, "abcdefg");
    p = static_cast<char*>(s_realloc(p, 0));   // size 0 asks for one byte
    ASSERT_NE(p, nullptr);
    free(p);
    // A null block with a size behaves like a fresh allocation.
    p = static_cast<char*>(s_realloc(nullptr, 16));
    ASSERT_NE(p, nullptr);
    free(p);
}

TEST(SStrdup, CopiesTheText)
{
    char* p = s_strdup("hello");
    EXPECT_STREQ(p, "hello");
    free(p);
    // A null source gives an empty string that is still allocated and must still be freed.
    p = s_strdup(nullptr);
    EXPECT_STREQ(p, "");
    free(p);
}

TEST(SysErrtext, KnownAndUnknownNumbers)
{
    // These texts depend on the wording of the platform C library's error messages.
    EXPECT_STREQ(sys_errtext(ENOENT), "No such file or directory");
    EXPECT_STREQ(sys_errtext(99999), "Unknown error 99999");
    // -1 is shown as an unsigned 32-bit number: 2^32 - 1 = 4294967295.
    EXPECT_STREQ(sys_errtext(-1), "Unknown error 4294967295");
}

TEST(SysErrtext, EachThreadHasItsOwnBuffer)
{
    // mine points into this thread's buffer; the other thread's call must not overwrite it.
    const char* mine = sys_errtext(77777);
    std::string other;
    std::thread t([&other] {
        const char* s = sys_errtext(88888);
        // The text is copied before the thread ends, because s points into that thread's own
        // buffer.
        other = s;
    });
    t.join();
    EXPECT_STREQ(mine, "Unknown error 77777") << "not overwritten by the other thread";
    EXPECT_EQ(other, "Unknown error 88888");
}

TEST(StrCopyEnd, AnswersTheCopiedNul)
{
    char buf[32];
    // str_CopyEnd answers a pointer to the NUL it copied, so calls can be chained: "abc" ends at
    // buf + 3, and "de" written there ends at buf + 5. An empty source answers the destination
    // itself.
    char* e = str_CopyEnd(buf, "abc");
    EXPECT_EQ(e, buf + 3);
    EXPECT_EQ(*e, '\0');
    e = str_CopyEnd(e, "de");
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(e, buf + 5);
    EXPECT_EQ(str_CopyEnd(buf, ""), buf);
}

// ---- mpl -----------------------------------------------------------------------

class MplTest : public ::testing::Test {
protected:
    // Every test starts from an empty pool, and TearDown requires mpl_destroy to answer 0 for
    // every test.
    void SetUp() override { mpl_init(&pool); }
    void TearDown() override { EXPECT_EQ(mpl_destroy(&pool), 0); }
    // The chunk header sits at the start of the chunk and limit marks its end, so their difference
    // is the whole chunk size.
    size_t chunk_size() const { return static_cast<size_t>(pool.limit - reinterpret_cast<char*>(pool.chunk)); }
    // Objects start at the first 16-byte boundary after the MplChunk header.
    uintptr_t first_object() const { return align16(addr(pool.chunk) + sizeof(MplChunk)); }
    MPL pool;
};

TEST_F(MplTest, InitClearsTheFourFields)
{
    EXPECT_EQ(pool.chunk, nullptr);
    EXPECT_EQ(pool.base, nullptr);
    EXPECT_EQ(pool.next, nullptr);
    EXPECT_EQ(pool.limit, nullptr);
    EXPECT_EQ(mpl_objsize(&pool), 0u);
}

TEST_F(MplTest, FirstAppendOfTenBytesMakesA4096ByteChunk)
{
    // The first append to an empty pool creates a chunk; a 10-byte request gets a 4096-byte chunk.
    mpl_grow(&pool, "0123456789", 10);
    ASSERT_NE(pool.chunk, nullptr);
    EXPECT_EQ(chunk_size(), 4096u);
    EXPECT_EQ(addr(pool.base), first_object()) << "first 16-byte boundary after the header";
    EXPECT_EQ(addr(pool.base) % 16, 0u);
    EXPECT_EQ(mpl_objsize(&pool), 10u);
    EXPECT_EQ(pool.chunk->prev, nullptr);
    EXPECT_EQ(memcmp(pool.base, "0123456789", 10), 0);
}

TEST_F(MplTest, GrowingA5000ByteObjectBy10MakesAn8192ByteChunk)
{
    // An 8192-byte chunk: 16-byte header, 8176 bytes of objects. A finished
    // object of 3168 bytes leaves 5008; a growing object of 5000 then leaves 8,
    // so growing it by 10 reaches past the limit.
    mpl_newchunk(&pool, 5000);   // (0 + 0 + 5000 + 4195) & ~4095
    ASSERT_EQ(chunk_size(), 8192u);
    // 8192 bytes minus the 16-byte header leaves 8176 bytes for objects.
    ASSERT_EQ(static_cast<size_t>(pool.limit - pool.next), 8176u);
    std::string filler(3168, 'f');
    mpl_grow(&pool, filler.data(), filler.size());
    // Finishing the filler leaves a finished object in this chunk, which is why the chunk is
    // linked behind the new one later instead of being freed.
    char* finished = static_cast<char*>(mpl_finish(&pool));
    std::string obj(5000, 'o');
    // A repeating alphabet makes the content check after the move catch a shifted or truncated
    // copy.
    for (size_t i = 0; i < obj.size(); ++i)
        obj[i] = static_cast<char>('a' + i % 26);
    mpl_grow(&pool, obj.data(), obj.size());
    ASSERT_EQ(static_cast<size_t>(pool.limit - pool.next), 8u);
    MplChunk* old = pool.chunk;

    // Only 8 bytes are left, so 10 more bytes force the growing object into a new chunk.
    mpl_grow(&pool, "0123456789", 10);
    EXPECT_NE(pool.chunk, old);
    EXPECT_EQ(chunk_size(), 8192u) << "5000 + 625 + 10 + 4195 = 9830, rounded down to 8192";
    EXPECT_EQ(addr(pool.base), first_object());
    EXPECT_EQ(mpl_objsize(&pool), 5010u);
    EXPECT_EQ(memcmp(pool.base, obj.data(), 5000), 0) << "the 5000 bytes were copied";
    EXPECT_EQ(memcmp(pool.base + 5000, "0123456789", 10), 0);
    EXPECT_EQ(pool.chunk->prev, old) << "the old chunk holds a finished object: kept";
    EXPECT_EQ(finished[0], 'f');
}

TEST_F(MplTest, ChunkReplacedWhenItHeldOnlyTheGrowingObject)
{
    std::string s(5000, 'q');
    // A zero request still gives the smallest chunk, 4096 bytes.
    mpl_newchunk(&pool, 0);
    ASSERT_EQ(chunk_size(), 4096u);
    // Fill this chunk with a growing object until the next append must move it.
    size_t room = static_cast<size_t>(pool.limit - pool.next);
    // Growing by room - 1 leaves a single byte, so the 10-byte append that follows has to move the
    // object.
    mpl_grow(&pool, s.data(), room - 1);
    mpl_grow(&pool, s.data(), 10);
    // The old chunk held nothing but the growing object, so it was released instead of being
    // linked through prev.
    EXPECT_EQ(pool.chunk->prev, nullptr) << "old chunk freed, not linked";
    EXPECT_EQ(mpl_objsize(&pool), room - 1 + 10);
}

TEST_F(MplTest, TwoFinishedThreeByteObjectsStart16BytesApart)
{
    // "ab" with its NUL is 3 bytes; finishing pads the object to a 16-byte boundary, so the next
    // object starts 16 bytes after it.
    mpl_grow(&pool, "ab", 3);
    char* a = static_cast<char*>(mpl_finish(&pool));
    mpl_grow(&pool, "cd", 3);
    size_t size = 0;
    // mpl_finish_size works like mpl_finish and also reports the object's size through its second
    // argument.
    char* b = static_cast<char*>(mpl_finish_size(&pool, &size));
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(a, "ab");
    EXPECT_STREQ(b, "cd");
}

TEST_F(MplTest, FreetoNullDropsOnlyTheGrowingObject)
{
    mpl_growstr(&pool, "kept");
    // The NUL is appended separately before finishing, so the finished object reads as a C string.
    mpl_grow1(&pool, '\0');
    char* kept = static_cast<char*>(mpl_finish(&pool));
    mpl_growstr(&pool, "dropped");
    // A null mark throws away only the unfinished object and answers the current chunk; the next
    // object then starts where "dropped" began, 16 bytes after "kept".
    MplChunk* c = mpl_freeto(&pool, nullptr);
    EXPECT_EQ(c, pool.chunk);
    EXPECT_EQ(mpl_objsize(&pool), 0u);
    EXPECT_STREQ(kept, "kept");
    mpl_growstr(&pool, "new");
    mpl_grow1(&pool, '\0');
    char* fresh = static_cast<char*>(mpl_finish(&pool));
    EXPECT_EQ(fresh - kept, 16);
    EXPECT_STREQ(fresh, "new");
}

TEST_F(MplTest, FreetoAMarkFreesNewerChunks)
{
    char* first = static_cast<char*>(mpl_alloc(&pool, 100));
    MplChunk* firstChunk = pool.chunk;
    // Five 3000-byte allocations cannot share a 4096-byte chunk, so newer chunks are created.
    for (int i = 0; i < 5; ++i)
        mpl_alloc(&pool, 3000);   // spread over newer chunks
    ASSERT_NE(pool.chunk, firstChunk);
    // A mark inside the first chunk frees every newer chunk, sets base and next to the mark, and
    // restores that chunk's own limit.
    char* second = first + 16;   // inside the first chunk
    MplChunk* c = mpl_freeto(&pool, second);
    EXPECT_EQ(c, firstChunk);
    EXPECT_EQ(pool.chunk, firstChunk);
    EXPECT_EQ(pool.base, second);
    EXPECT_EQ(pool.next, second);
    EXPECT_EQ(pool.limit, firstChunk->limit);

    // A mark that no chunk holds: every chunk freed, the pool cleared.
    static char elsewhere[16];
    EXPECT_EQ(mpl_freeto(&pool, elsewhere), nullptr);
    EXPECT_EQ(pool.chunk, nullptr);
    EXPECT_EQ(pool.base, nullptr);
}

TEST_F(MplTest, BlankAlignAndAlloc)
{
    mpl_grow(&pool, "abc", 3);
    // mpl_blank reserves 5 bytes right after "abc" and answers their address; the object then
    // rounds up from 3 + 5 = 8 to 16 bytes.
    char* blank = static_cast<char*>(mpl_blank(&pool, 5));
    EXPECT_EQ(blank, pool.base + 3);
    EXPECT_EQ(addr(pool.next) % 16, 0u) << "rounded up after the blank";
    EXPECT_EQ(mpl_objsize(&pool), 16u);
    char* obj = static_cast<char*>(mpl_finish(&pool));
    EXPECT_EQ(blank, obj + 3);

    mpl_grow(&pool, "x", 1);
    // mpl_align pads the 1-byte object up to 16 bytes.
    mpl_align(&pool);
    EXPECT_EQ(mpl_objsize(&pool), 16u);
    mpl_finish(&pool);

    // mpl_alloc answers a finished, aligned block of 40 rounded up to 48 bytes and leaves no
    // growing object behind, which is why base equals next.
    char* p = static_cast<char*>(mpl_alloc(&pool, 40));
    EXPECT_EQ(addr(p) % 16, 0u);
    EXPECT_EQ(pool.base, pool.next);
    EXPECT_EQ(pool.base - p, 48) << "40 rounded up to 48";
    // A large allocation gets a chunk of its own.
    char* big = static_cast<char*>(mpl_alloc(&pool, 100000));
    memset(big, 1, 100000);
    // The big block must lie in the current chunk, with at least 100000 bytes between it and that
    // chunk's limit.
    EXPECT_GE(static_cast<size_t>(pool.chunk->limit - big), 100000u);
}

TEST_F(MplTest, StringBuildingWithOneByteAppendsAcrossChunks)
{
    std::string expect;
    // Each time the room runs out, the whole growing object is copied into a larger chunk; since
    // that object is all the old chunk holds, the old chunk is released.
    for (int i = 0; i < 20000; ++i) {
        char c = static_cast<char>('A' + i % 26);
        mpl_grow1(&pool, c);
        expect += c;
    }
    mpl_grow1(&pool, '\0');
    char* s = static_cast<char*>(mpl_finish(&pool));
    EXPECT_EQ(std::string(s), expect);
    EXPECT_EQ(pool.chunk->prev, nullptr) << "each move freed the chunk it left";
}

TEST_F(MplTest, FinishedObjectsSurviveLaterChunks)
{
    std::vector<char*> objs;
    // Object i carries 7 * i dots, so the later objects reach well over a thousand bytes and fill
    // many chunks; the second loop checks that adding chunks never disturbed a finished object.
    for (int i = 0; i < 200; ++i) {
        std::string s = "object-" + std::to_string(i) + std::string(static_cast<size_t>(i * 7), '.');
        mpl_growstr(&pool, s.c_str());
        mpl_grow1(&pool, '\0');
        objs.push_back(static_cast<char*>(mpl_finish(&pool)));
    }
    for (int i = 0; i < 200; ++i) {
        std::string s = "object-" + std::to_string(i) + std::string(static_cast<size_t>(i * 7), '.');
        ASSERT_STREQ(objs[static_cast<size_t>(i)], s.c_str());
    }
}

TEST(MplDeathTest, OutOfMemoryEndsTheProcessWithTheLogLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            log_ResetForTest();
            MPL pool;
            mpl_init(&pool);
            mpl_grow(&pool, nullptr, SIZE_MAX - 100);
        },
        ::testing::ExitedWithCode(1), "out of memory");
}

TEST(MplCalloc, ZeroedAndFreed)
{
    // mpl_calloc answers zeroed memory that is released with mpl_cfree.
    auto* p = static_cast<unsigned char*>(mpl_calloc(64));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(p[i], 0);
    mpl_cfree(p);
    // A zero-byte request must still answer something that mpl_cfree accepts.
    mpl_cfree(mpl_calloc(0));
}

} // namespace
