// handle tables.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "util/handle_table.h"

namespace {

class HandleTableTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(HandleTableInit(&table, 3), ST_OK); }
    void TearDown() override
    {
        // Clearing the allocation hook before the free means a test that stops early with
        // failing_realloc still installed cannot pass it on to later tests.
        HandleTableSetReallocForTest(nullptr);
        HandleTableFree(&table);
    }
    HandleTable table{};
    // Only the addresses of these ints matter: tests store &recs[i] as records and check that
    // lookups give back the same address.
    int recs[32] = {};
};

TEST_F(HandleTableTest, FreshTableHandsOutSlotsZeroToFourThenGrowsByFive)
{
    // The fixture's table was initialised with tag 3, so every handle it issues is (3 << 16) |
    // slot index, and it starts with 5 slots, all free.
    EXPECT_EQ(table.slotCount, 5);
    EXPECT_EQ(table.freeSlots, 5);
    // Slots are handed out in index order, so the i-th add gets (3 << 16) | i, e.g. 0x00030004 for
    // the fifth.
    for (uint32_t i = 0; i < 5; ++i) {
        uint32_t h = 0;
        ASSERT_EQ(HandleTableAdd(&table, &h, &recs[i]), ST_OK);
        EXPECT_EQ(h, (3u << 16) | i);
    }
    EXPECT_EQ(table.freeSlots, 0);
    uint32_t h6 = 0;
    // No slot is free, so the add grows the table by 5 to 10 slots and takes index 5, leaving the
    // other four new slots free.
    ASSERT_EQ(HandleTableAdd(&table, &h6, &recs[5]), ST_OK);
    EXPECT_EQ(h6, 0x00030005u);
    EXPECT_EQ(table.slotCount, 10);
    EXPECT_EQ(table.freeSlots, 4);
    // Growth must keep every earlier record reachable under its old handle.
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(HandleTableLookup(&table, (3u << 16) | i), &recs[i]);
}

TEST_F(HandleTableTest, RemovedHandleIsIssuedAgainAndStaleCopyResolvesToNewRecord)
{
    uint32_t h[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(HandleTableAdd(&table, &h[i], &recs[i]), ST_OK);
    // A 32-bit handle carries no generation, so once the slot is reissued the same value comes
    // back and an old copy reaches the new record; only the wide form tells the two uses apart.
    EXPECT_EQ(HandleTableRemove(&table, h[2]), ST_OK);
    EXPECT_EQ(HandleTableLookup(&table, h[2]), nullptr);
    uint32_t again = 0;
    ASSERT_EQ(HandleTableAdd(&table, &again, &recs[10]), ST_OK);
    EXPECT_EQ(again, h[2]);
    EXPECT_EQ(HandleTableLookup(&table, h[2]), &recs[10]);
}

TEST_F(HandleTableTest, TheLowestFreeSlotIsAlwaysTakenFirst)
{
    uint32_t h[12];
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(HandleTableAdd(&table, &h[i], &recs[i]), ST_OK);
    // Twelve adds grow the table twice (5, 10, 15 slots), leaving 12 to 14 free; removing 9, 3 and
    // 7 in that order and adding again yields 3, 7, 9, then 12, so the order of removal plays no
    // part.
    HandleTableRemove(&table, h[9]);
    HandleTableRemove(&table, h[3]);
    HandleTableRemove(&table, h[7]);
    uint32_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(HandleTableAdd(&table, &a, &recs[20]), ST_OK);
    ASSERT_EQ(HandleTableAdd(&table, &b, &recs[21]), ST_OK);
    ASSERT_EQ(HandleTableAdd(&table, &c, &recs[22]), ST_OK);
    ASSERT_EQ(HandleTableAdd(&table, &d, &recs[23]), ST_OK);
    EXPECT_EQ(a, h[3]);
    EXPECT_EQ(b, h[7]);
    EXPECT_EQ(c, h[9]);
    EXPECT_EQ(d, 0x0003000Cu) << "then the free slots past the old ones";
    EXPECT_EQ(table.slotCount, 15);
}

struct LookupCase {
    const char* proves;
    uint32_t handle;
    bool found;
};

TEST_F(HandleTableTest, LookupCases)
{
    uint32_t h0 = 0;
    ASSERT_EQ(HandleTableAdd(&table, &h0, &recs[0]), ST_OK);
    // Each value reads as a tag in the high 16 bits and a slot in the low 16; only slot 0 is in
    // use, slot 1 is free, and 5 is the slot count.
    const LookupCase cases[] = {
        {"the issued handle resolves", 0x00030000u, true},
        {"another table's tag (4) with slot 0 is refused", 0x00040000u, false},
        {"tag 0 does not match a used slot", 0x00000000u, false},
        {"a slot index equal to the slot count is refused", 0x00030005u, false},
        {"a slot index far past the count is refused", 0x0003FFFFu, false},
        {"a free slot yields its NULL pointer", 0x00030001u, false},
    };
    for (const auto& c : cases) {
        void* r = HandleTableLookup(&table, c.handle);
        EXPECT_EQ(r != nullptr, c.found) << c.proves;
        if (c.found) {
            EXPECT_EQ(r, &recs[0]) << c.proves;
        }
    }
    EXPECT_EQ(HandleTableLookup(nullptr, h0), nullptr) << "NULL table";
}

TEST_F(HandleTableTest, WideHandlesCarryTheOuterTagAndTheSlotGeneration)
{
    // The outer tag must be set before the add for the wide value below to carry it.
    HandleTableSetOuterTag(&table, 0x00A7);
    uint32_t h = 0;
    ASSERT_EQ(HandleTableAdd(&table, &h, &recs[0]), ST_OK);
    const uint64_t wide = HandleTableWide(&table, h);
    // For h = 0x00030000 this is 0xA700000100030000: the outer tag in the top byte, generation 1
    // for the slot's first use in bits 32 to 55, and the handle in the low 32 bits.
    EXPECT_EQ(wide, (uint64_t{0xA7} << 56) | (uint64_t{1} << 32) | h);
    EXPECT_EQ(HandleTableLookup64(&table, wide), &recs[0]);
    // A pointer-sized SQLHANDLE carrying the handle.
    void* sqlhandle = reinterpret_cast<void*>(static_cast<uintptr_t>(wide));
    // On a platform with 64-bit pointers, the round trip through uintptr_t keeps all 64 bits, so
    // the pointer-sized form resolves like the integer.
    EXPECT_EQ(HandleTableLookup64(&table, reinterpret_cast<uintptr_t>(sqlhandle)), &recs[0]);
    const struct {
        const char* proves;
        uint64_t value;
    } refused[] = {
        {"the bare 32-bit value", h},
        {"another generation", wide + (uint64_t{1} << 32)},
        {"another library's outer tag", (wide & 0x00FFFFFFFFFFFFFFull) | (uint64_t{0xA8} << 56)},
        {"all upper bits set", 0xFFFFFFFF00000000ull | h},
    };
    // Each refused value keeps the low 32 bits of a live handle, so only the upper bits decide: no
    // outer tag, generation 2 instead of 1, tag 0xA8 instead of 0xA7, or all ones.
    for (const auto& r : refused) EXPECT_EQ(HandleTableLookup64(&table, r.value), nullptr) << r.proves;

    // Freed and reissued: the same 32-bit value, a new generation; the stale
    // wide copy resolves to nothing.
    ASSERT_EQ(HandleTableRemove(&table, h), ST_OK);
    EXPECT_EQ(HandleTableWide(&table, h), 0u) << "a free slot has no wide value";
    EXPECT_EQ(HandleTableLookup64(&table, wide), nullptr);
    uint32_t again = 0;
    ASSERT_EQ(HandleTableAdd(&table, &again, &recs[1]), ST_OK);
    EXPECT_EQ(again, h);
    const uint64_t wide2 = HandleTableWide(&table, again);
    // The reissued slot has moved on a generation, so the wide value differs while the 32-bit
    // handle is the same.
    EXPECT_NE(wide2, wide);
    EXPECT_EQ(HandleTableLookup64(&table, wide), nullptr) << "the stale copy must not reach the new record";
    EXPECT_EQ(HandleTableLookup64(&table, wide2), &recs[1]);
}

// A program that allocates and frees one statement after another reuses one
// slot: a wide handle of its first statement must stay invalid throughout.
TEST_F(HandleTableTest, StaleWideHandleStaysInvalidThrough200000Reuses)
{
    HandleTableSetOuterTag(&table, 0x4B11);
    uint32_t h = 0;
    ASSERT_EQ(HandleTableAdd(&table, &h, &recs[0]), ST_OK);
    const uint64_t first = HandleTableWide(&table, h);
    ASSERT_EQ(HandleTableRemove(&table, h), ST_OK);
    int reached = 0;
    // Each round reissues slot 0 under a new generation, and the stale value is tried after every
    // add, not only at the end.
    for (int i = 0; i < 200000; ++i) {
        uint32_t again = 0;
        ASSERT_EQ(HandleTableAdd(&table, &again, &recs[1]), ST_OK);
        ASSERT_EQ(again, h) << "the same slot each time";
        if (HandleTableLookup64(&table, first) != nullptr) ++reached;
        ASSERT_EQ(HandleTableRemove(&table, again), ST_OK);
    }
    EXPECT_EQ(reached, 0) << "the first handle reached a later record";
    // The one slot is freed every round, so the table never needs to grow.
    EXPECT_EQ(table.slotCount, 5);
}

// A slot whose generations are spent is retired: the next record takes
// another slot, and no earlier wide handle of the slot resolves again.
TEST_F(HandleTableTest, SlotWithItsGenerationsSpentIsRetired)
{
    uint32_t h = 0;
    ASSERT_EQ(HandleTableAdd(&table, &h, &recs[0]), ST_OK);
    // Writing gen directly brings the slot to its last usable generation without looping.
    table.slots[0].gen = HT_GEN_SPENT - 1;   // as after 16,777,213 reuses
    const uint64_t last = HandleTableWide(&table, h);
    // The generation occupies 24 bits of the wide value, below the outer tag.
    EXPECT_EQ((last >> 32) & 0xFFFFFF, HT_GEN_SPENT - 1);
    ASSERT_EQ(HandleTableRemove(&table, h), ST_OK);
    // Removing a handle normally raises the free count (4 to 5); a slot at its last generation is
    // retired instead, so the count stays at 4.
    EXPECT_EQ(table.freeSlots, 4) << "a retired slot is not free";
    uint32_t next = 0;
    ASSERT_EQ(HandleTableAdd(&table, &next, &recs[1]), ST_OK);
    EXPECT_EQ(next, (3u << 16) | 1u) << "slot 0 is never taken again";
    EXPECT_EQ(HandleTableLookup64(&table, last), nullptr);
    EXPECT_EQ(HandleTableLookup(&table, h), nullptr);
    EXPECT_EQ(HandleTableWide(&table, h), 0u);
    // The free count of 3 below comes from the add above (4 less one); the retired slot's handle
    // is refused quietly with ST_OK.
    EXPECT_EQ(HandleTableRemove(&table, h), ST_OK);
    EXPECT_EQ(table.freeSlots, 3) << "removing the retired slot's handle changes nothing";
    // Four more fill the table; the sixth record grows it past the retired slot.
    uint32_t more[4];
    // Slots 2 to 4 take three records; the fourth finds none free, grows the table to 10 and takes
    // index 5, passing over the retired slot 0.
    for (auto& m : more) ASSERT_EQ(HandleTableAdd(&table, &m, &recs[2]), ST_OK);
    EXPECT_EQ(more[3] & 0xFFFFu, 5u);
    EXPECT_EQ(table.slotCount, 10);
}

TEST_F(HandleTableTest, RemovingTwiceChangesNothingTheSecondTime)
{
    uint32_t h = 0, h2 = 0;
    ASSERT_EQ(HandleTableAdd(&table, &h, &recs[0]), ST_OK);
    ASSERT_EQ(HandleTableAdd(&table, &h2, &recs[1]), ST_OK);
    EXPECT_EQ(table.freeSlots, 3);
    EXPECT_EQ(HandleTableRemove(&table, h), ST_OK);
    EXPECT_EQ(table.freeSlots, 4);
    EXPECT_EQ(HandleTableRemove(&table, h), ST_OK);
    EXPECT_EQ(table.freeSlots, 4);
    // Wrong tag, past the count, a free slot with tag 0, a NULL table: no change.
    EXPECT_EQ(HandleTableRemove(&table, (4u << 16) | 1), ST_OK);
    EXPECT_EQ(HandleTableRemove(&table, (3u << 16) | 99), ST_OK);
    EXPECT_EQ(HandleTableRemove(&table, 2), ST_OK);
    EXPECT_EQ(HandleTableRemove(nullptr, h2), ST_OK);
    EXPECT_EQ(table.freeSlots, 4);
    EXPECT_EQ(HandleTableLookup(&table, h2), &recs[1]);
}

TEST_F(HandleTableTest, FullTableAnswersHandleLimitAndZeroHandle)
{
    void* rec = &recs[0];
    // The table grows by 5 whenever it fills, from 5 up to 65535 slots, issuing indices 0 to 65534
    // in order.
    for (uint32_t i = 0; i < HT_MAX_SLOTS; ++i) {
        uint32_t h = 0;
        ASSERT_EQ(HandleTableAdd(&table, &h, rec), ST_OK) << i;
        ASSERT_EQ(h & 0xFFFFu, i);
    }
    EXPECT_EQ(table.slotCount, 65535);
    EXPECT_EQ(table.freeSlots, 0);
    // The nonzero starting value shows that a refused add writes 0 to the handle rather than
    // leaving it alone.
    uint32_t h = 0xDEADBEEF;
    EXPECT_EQ(HandleTableAdd(&table, &h, rec), ST_HANDLE_LIMIT);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(table.slotCount, 65535) << "no change";
    // The last slot (index 65534) resolves; freeing one makes room again.
    EXPECT_EQ(HandleTableLookup(&table, (3u << 16) | 65534u), rec);
    // Slot 70 becomes the only free slot, so the next add takes it.
    HandleTableRemove(&table, (3u << 16) | 70u);
    ASSERT_EQ(HandleTableAdd(&table, &h, rec), ST_OK);
    EXPECT_EQ(h, (3u << 16) | 70u);
}

TEST(HandleTable, TagZeroIssuesAllOnesInTheHighHalf)
{
    HandleTable t{};
    ASSERT_EQ(HandleTableInit(&t, 0), ST_OK);
    // Init turns tag 0 into all ones, and its low 16 bits give 0xFFFF0000 for slot 0.
    EXPECT_EQ(t.tag, 0xFFFFFFFFu);
    uint32_t h = 0;
    int rec = 0;
    ASSERT_EQ(HandleTableAdd(&t, &h, &rec), ST_OK);
    EXPECT_EQ(h, 0xFFFF0000u);
    EXPECT_EQ(HandleTableLookup(&t, h), &rec);
    HandleTableFree(&t);
}

TEST(HandleTable, HighHalfOfTheInitialisingWordIsIgnored)
{
    HandleTable t{};
    // Only the low 16 bits of the initialising word reach the handles: 0x1234CCCC gives 0xCCCC0000
    // for slot 0.
    ASSERT_EQ(HandleTableInit(&t, 0x1234CCCC), ST_OK);
    uint32_t h = 0;
    int rec = 0;
    ASSERT_EQ(HandleTableAdd(&t, &h, &rec), ST_OK);
    EXPECT_EQ(h, 0xCCCC0000u);
    HandleTableFree(&t);
}

TEST(HandleTable, FreeClearsAndTableCanBeInitialisedAgain)
{
    HandleTable t{};
    ASSERT_EQ(HandleTableInit(&t, 0xAAAA), ST_OK);
    ASSERT_EQ(HandleTableInitLock(&t), ST_OK);
    int rec = 0;
    uint32_t h = 0;
    ASSERT_EQ(HandleTableAdd(&t, &h, &rec), ST_OK);
    // Free zeroes the slot array, the counts, the tag and the locking flag, so the struct reads
    // like a zero-initialised one.
    HandleTableFree(&t);
    EXPECT_EQ(t.slots, nullptr);
    EXPECT_EQ(t.slotCount, 0);
    EXPECT_EQ(t.tag, 0u);
    EXPECT_EQ(t.locking, 0u);
    EXPECT_EQ(HandleTableLookup(&t, h), nullptr);
    EXPECT_EQ(HandleTableAdd(&t, &h, &rec), ST_GENERAL_ERROR) << "a cleared table issues nothing";
    EXPECT_EQ(h, 0u);
    // Initialised again (the agent's tables are), with locking; init of a
    // locked table deletes the lock and leaves locking off.
    ASSERT_EQ(HandleTableInit(&t, 0xAAAA), ST_OK);
    ASSERT_EQ(HandleTableInitLock(&t), ST_OK);
    ASSERT_EQ(HandleTableInit(&t, 0xAAAA), ST_OK);
    EXPECT_EQ(t.locking, 0u);
    ASSERT_EQ(HandleTableAdd(&t, &h, &rec), ST_OK);
    EXPECT_EQ(h, 0xAAAA0000u);
    HandleTableFree(&t);
}

TEST_F(HandleTableTest, NullArgumentsAreRefused)
{
    uint32_t h = 7;
    // The handle is zeroed before the refusal, and none of the three refused adds uses a slot, so
    // all 5 stay free.
    EXPECT_EQ(HandleTableAdd(&table, &h, nullptr), ST_GENERAL_ERROR);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(HandleTableAdd(&table, nullptr, &recs[0]), ST_GENERAL_ERROR);
    EXPECT_EQ(HandleTableAdd(nullptr, &h, &recs[0]), ST_GENERAL_ERROR);
    EXPECT_EQ(table.freeSlots, 5);
}

// Installed through HandleTableSetReallocForTest, it answers NULL to every request, so any
// allocation the table makes through the hook fails.
void* failing_realloc(void*, size_t) { return nullptr; }

TEST_F(HandleTableTest, OutOfMemoryAtGrowthAnswers16AndKeepsTheTable)
{
    uint32_t h[5];
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(HandleTableAdd(&table, &h[i], &recs[i]), ST_OK);
    // All five slots are full, so the next add has to grow and meets the NULL answer.
    HandleTableSetReallocForTest(failing_realloc);
    uint32_t out = 123;
    EXPECT_EQ(HandleTableAdd(&table, &out, &recs[5]), ST_NO_MEMORY);
    EXPECT_EQ(out, 0u);
    // The failed growth leaves both counts and every earlier record as they were.
    EXPECT_EQ(table.slotCount, 5);
    EXPECT_EQ(table.freeSlots, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(HandleTableLookup(&table, h[i]), &recs[i]);
    HandleTableSetReallocForTest(nullptr);
    // With the hook cleared, the same add grows the table and succeeds.
    EXPECT_EQ(HandleTableAdd(&table, &out, &recs[5]), ST_OK);
}

TEST(HandleTable, OutOfMemoryAtInitAnswers16AndLeavesTheTableCleared)
{
    HandleTable t{};
    ASSERT_EQ(HandleTableInit(&t, 2), ST_OK);
    HandleTableSetReallocForTest(failing_realloc);
    // Re-initialising under a failing allocator answers ST_NO_MEMORY and leaves the table cleared,
    // so the free at the end works on a cleared table.
    EXPECT_EQ(HandleTableInit(&t, 2), ST_NO_MEMORY);
    HandleTableSetReallocForTest(nullptr);
    EXPECT_EQ(t.slots, nullptr);
    EXPECT_EQ(t.slotCount, 0);
    EXPECT_EQ(t.tag, 0u);
    HandleTableFree(&t);
}

TEST(HandleTable, EnterMakesSeveralOperationsOneUnitAndIsReentrant)
{
    HandleTable t{};
    ASSERT_EQ(HandleTableInit(&t, 2), ST_OK);
    ASSERT_EQ(HandleTableInitLock(&t), ST_OK);
    int rec = 0;
    // Enter holds the lock across both calls below; Add and Lookup take it again from the same
    // thread, so a lock that could not be re-entered would block here.
    HandleTableEnter(&t);
    uint32_t h = 0;
    EXPECT_EQ(HandleTableAdd(&t, &h, &rec), ST_OK);   // the lock is re-entrant
    EXPECT_EQ(HandleTableLookup(&t, h), &rec);
    HandleTableLeave(&t);
    HandleTableFree(&t);
}

TEST(HandleTable, ConcurrentAddLookupRemoveKeepTheInvariants)
{
    HandleTable t{};
    ASSERT_EQ(HandleTableInit(&t, 3), ST_OK);
    ASSERT_EQ(HandleTableInitLock(&t), ST_OK);
    constexpr int kThreads = 8, kRounds = 2000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int ti = 0; ti < kThreads; ++ti) {
        // Each thread adds four records at addresses on its own stack, checks that its own handles
        // resolve to them and removes them, for 2000 rounds; any wrong answer counts as a failure.
        threads.emplace_back([&t, &failures] {
            int mine[4];
            for (int r = 0; r < kRounds; ++r) {
                uint32_t h[4];
                for (int i = 0; i < 4; ++i)
                    if (HandleTableAdd(&t, &h[i], &mine[i]) != ST_OK)
                        failures++;
                for (int i = 0; i < 4; ++i)
                    if (HandleTableLookup(&t, h[i]) != &mine[i])
                        failures++;
                for (int i = 0; i < 4; ++i)
                    HandleTableRemove(&t, h[i]);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // Once every thread has removed everything, each slot must be free and carry tag 0, however
    // far the table grew under contention.
    EXPECT_EQ(t.freeSlots, t.slotCount) << "every slot free again";
    for (uint32_t i = 0; i < t.slotCount; ++i)
        EXPECT_EQ(t.slots[i].tag, 0);
    HandleTableFree(&t);
}

} // namespace
