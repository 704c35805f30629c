// DYNARR, VSTACK, HTAB.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "util/containers.h"

namespace {

// ---- DYNARR -------------------------------------------------------------------

struct Item {
    // An int and a double side by side make each element wider than either field, so whole
    // elements must be stored and read back; b holds i * 0.5 so every slot differs.
    int a;
    double b;
};

// arr_Free takes the address of the caller's pointer and sets it to null, so a later arr_Free on
// the same variable, as below, finds nothing to free.
TEST(DynArr, CreateAndRefuseZeroElementSize)
{
    EXPECT_EQ(arr_Create(0), nullptr);
    DYNARR* arr = arr_Create(sizeof(Item));
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->count, 0u);
    // A fresh array starts empty with room for 10 elements.
    EXPECT_EQ(arr->capacity, 10u);
    EXPECT_EQ(arr->elemSize, sizeof(Item));
    arr_Free(&arr, nullptr);
    EXPECT_EQ(arr, nullptr);
    arr_Free(&arr, nullptr);   // NULL: nothing
    arr_Free(nullptr, nullptr);
}

// Ten adds fill the initial capacity; the eleventh must grow it to 20 and carry the first ten over
// unchanged, which the read-back loop checks field by field.
TEST(DynArr, EleventhAddGrowsTo20AndKeepsTheFirstTen)
{
    DYNARR* arr = arr_Create(sizeof(Item));
    for (int i = 0; i < 11; ++i) {
        Item it{i, i * 0.5};
        ASSERT_EQ(arr_Add(arr, &it), 1);
    }
    EXPECT_EQ(arr->capacity, 20u);
    EXPECT_EQ(arr->count, 11u);
    for (uint32_t i = 0; i < 11; ++i) {
        auto* it = static_cast<Item*>(arr_Get(arr, i));
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->a, static_cast<int>(i));
        EXPECT_EQ(it->b, i * 0.5);
    }
    // Valid indexes run from 0 to count - 1, so index 11 with 11 elements returns null rather than
    // a slot of spare capacity.
    EXPECT_EQ(arr_Get(arr, 11), nullptr);
    arr_Free(&arr, nullptr);
}

TEST(DynArr, GrowRefusesNull)
{
    EXPECT_EQ(arr_Grow(nullptr), 0);
    EXPECT_EQ(arr_Add(nullptr, "x"), 0);
}

TEST(DynArr, AddAllAppendsInOrderAndNeedsTheSameElementSize)
{
    DYNARR* a = arr_Create(sizeof(int));
    DYNARR* b = arr_Create(sizeof(int));
    DYNARR* c = arr_Create(sizeof(double));
    for (int i = 0; i < 3; ++i)
        arr_Add(a, &i);
    for (int i = 10; i < 25; ++i)
        arr_Add(b, &i);
    // c holds 8-byte doubles and a 4-byte ints, so the append is refused; the count of 18 below
    // shows a kept its 3 elements after both refusals.
    EXPECT_EQ(arr_AddAll(a, c), 0) << "element sizes differ";
    EXPECT_EQ(arr_AddAll(a, nullptr), 0);
    ASSERT_EQ(arr_AddAll(a, b), 1);
    // 3 own elements plus the 15 of b (10 to 24) give 18, in that order.
    ASSERT_EQ(a->count, 18u);
    std::vector<int> got;
    for (uint32_t i = 0; i < a->count; ++i)
        got.push_back(*static_cast<int*>(arr_Get(a, i)));
    std::vector<int> want = {0, 1, 2};
    for (int i = 10; i < 25; ++i)
        want.push_back(i);
    EXPECT_EQ(got, want);
    // Appending an array to itself doubles it once.
    ASSERT_EQ(arr_AddAll(b, b), 1);
    // b had 15 elements, so 30 shows only the elements present when the call began were copied;
    // the loop checks that slots 15 to 29 repeat 10 to 24.
    ASSERT_EQ(b->count, 30u);
    for (uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(*static_cast<int*>(arr_Get(b, i + 15)), static_cast<int>(10 + i));
    arr_Free(&a, nullptr);
    arr_Free(&b, nullptr);
    arr_Free(&c, nullptr);
}

// destroy_int receives only the element pointer, so it reaches the test's record through this
// global, set at the start of the test.
std::vector<int>* g_destroyed;
void destroy_int(void* e) { g_destroyed->push_back(*static_cast<int*>(e)); }

TEST(DynArr, RemoveMovesLaterElementsDownAndFreeCallsTheDestructor)
{
    std::vector<int> destroyed;
    g_destroyed = &destroyed;
    DYNARR* arr = arr_Create(sizeof(int));
    for (int i = 0; i < 5; ++i)
        arr_Add(arr, &i);
    // The index must be below the count, so 5 of 5 elements is refused, as is a null array;
    // neither calls the destructor, since destroyed is just {1} afterward.
    EXPECT_EQ(arr_Remove(arr, 5, destroy_int), 0) << "index at the count";
    EXPECT_EQ(arr_Remove(nullptr, 0, destroy_int), 0);
    // Removing index 1 of {0,1,2,3,4} hands 1 to the destructor and moves 2, 3 and 4 down a slot,
    // leaving count 4.
    ASSERT_EQ(arr_Remove(arr, 1, destroy_int), 1);
    EXPECT_EQ(destroyed, std::vector<int>({1}));
    ASSERT_EQ(arr->count, 4u);
    EXPECT_EQ(*static_cast<int*>(arr_Get(arr, 1)), 2);
    EXPECT_EQ(*static_cast<int*>(arr_Get(arr, 3)), 4);
    destroyed.clear();
    // arr_Free hands each remaining element to the destructor in index order.
    arr_Free(&arr, destroy_int);
    EXPECT_EQ(destroyed, std::vector<int>({0, 2, 3, 4}));
}

// ---- VSTACK -------------------------------------------------------------------

TEST(VStack, CreateRefusesZeroCapacity)
{
    // A capacity of 0 or below yields no stack.
    EXPECT_EQ(stk_Create(0), nullptr);
    EXPECT_EQ(stk_Create(-4), nullptr);
}

// Pop and Top on an empty stack return 0, which is also a value a caller may push, so emptiness is
// told by stk_IsEmpty; top stays at -1, its empty value.
TEST(VStack, PopOnEmptyAnswersZeroAndKeepsTopAtMinusOne)
{
    VSTACK* s = stk_Create(3);
    EXPECT_TRUE(stk_IsEmpty(s));
    EXPECT_EQ(stk_Pop(s), 0);
    EXPECT_EQ(stk_Top(s), 0);
    EXPECT_EQ(s->top, -1);
    stk_Free(s);
}

// Items are intptr_t, so pointers are stored by casting and come back equal after the reverse
// cast.
TEST(VStack, ItemsArePointerSizedAndPushOnAFullStackFails)
{
    VSTACK* s = stk_Create(2);
    int x = 0, y = 0;
    ASSERT_EQ(stk_Push(s, reinterpret_cast<intptr_t>(&x)), 1);
    ASSERT_EQ(stk_Push(s, reinterpret_cast<intptr_t>(&y)), 1);
    EXPECT_TRUE(stk_IsFull(s));
    // A push on a full stack returns 0 and leaves the contents alone: the top is still &y
    // afterward.
    EXPECT_EQ(stk_Push(s, 42), 0) << "full: reported, not dropped silently";
    EXPECT_EQ(stk_Top(s), reinterpret_cast<intptr_t>(&y));
    EXPECT_EQ(reinterpret_cast<int*>(stk_Pop(s)), &y);
    EXPECT_EQ(reinterpret_cast<int*>(stk_Pop(s)), &x);
    EXPECT_TRUE(stk_IsEmpty(s));
    // A value using the upper 32 bits checks that the stack stores the full intptr_t width rather
    // than an int.
    intptr_t big = static_cast<intptr_t>(0x123456789ABCDEF0ll);
    stk_Push(s, big);
    EXPECT_EQ(stk_Pop(s), big) << "64-bit values are kept whole";
    stk_Free(s);
    stk_Free(nullptr);
}

// Exactly 20000 pushes fit a capacity of 20000 and the next one fails; pops return the values in
// reverse order.
TEST(VStack, TwentyThousandEntries)
{
    VSTACK* s = stk_Create(20000);
    for (intptr_t i = 1; i <= 20000; ++i)
        ASSERT_EQ(stk_Push(s, i), 1);
    EXPECT_EQ(stk_Push(s, 0), 0);
    for (intptr_t i = 20000; i >= 1; --i)
        ASSERT_EQ(stk_Pop(s), i);
    stk_Free(s);
}

// ---- HTAB -------------------------------------------------------------------

struct HashCase {
    const char* proves;
    const char* key;
    int32_t hash;
};

// The hash rule, as the reference loop spells it: for each character h becomes h * 8 + (h >> 28)
// plus the character as a signed 8-bit value. For AB: 65, then 65 * 8 + 0 + 66 = 586. The byte
// 0xFF counts as -1, and the empty key keeps 0.
TEST(HTab, StringHashCases)
{
    const HashCase cases[] = {
        {"one letter A is its code", "A", 65},
        {"AB is 65 x 8 + 66", "AB", 586},
        {"empty key", "", 0},
        {"characters are signed 8-bit values", "\xff", -1},
        {"the shift by 28 feeds high bits back (ABCDEFGHIJ)", "ABCDEFGHIJ", 0},   // computed below
    };
    for (const auto& c : cases) {
        // Ten multiplications by 8 carry h past 32 bits, so this expected value is computed rather
        // than written down.
        if (strcmp(c.key, "ABCDEFGHIJ") == 0) {
            // Reference computation in 64-bit arithmetic reduced to 32 bits.
            int32_t h = 0;
            for (const char* p = c.key; *p; ++p) {
                // The sum is formed in 64 bits so h * 8 cannot overflow an int, then only the low
                // 32 bits are kept through uint32_t; h >> 28 feeds the top bits back into the
                // bottom.
                int64_t v = static_cast<int64_t>(h) * 8 + (h >> 28) + static_cast<signed char>(*p);
                h = static_cast<int32_t>(static_cast<uint32_t>(v));
            }
            EXPECT_EQ(htab_StringHash(c.key), h) << c.proves;
        } else {
            EXPECT_EQ(htab_StringHash(c.key), c.hash) << c.proves;
        }
    }
}

// A string-key bucket is the absolute hash modulo the bucket count: 586 % 7 = 5, 586 % 100 = 86,
// and the hash -1 of 0xFF lands in bucket 1.
TEST(HTab, StringKeyBucketIsTheMagnitudeModuloTheBucketCount)
{
    HTAB* t = htab_Create(7, 0);
    EXPECT_EQ(htab_Hash(t, "A"), 65u % 7);
    EXPECT_EQ(htab_Hash(t, "AB"), 586u % 7);
    EXPECT_EQ(htab_Hash(t, "\xff"), 1u % 7) << "|-1| = 1";
    htab_Free(t);
    HTAB* t100 = htab_Create(100, 0);
    EXPECT_EQ(htab_Hash(t100, "AB"), 86u);
    htab_Free(t100);
}

// The empty input returns the starting value unchanged, since no byte is folded in. A table with
// key size 4 buckets a key by hashing exactly its 4 bytes, modulo its 101 buckets.
TEST(HTab, FixedKeyHashIsFnv1a)
{
    EXPECT_EQ(htab_BytesHash("", 0), 2166136261u);
    EXPECT_EQ(htab_BytesHash("a", 1), 0xe40c292cu);
    EXPECT_EQ(htab_BytesHash("foobar", 6), 0xbf9cf968u);
    HTAB* t = htab_Create(101, 4);
    uint32_t key = 0x00020001;
    EXPECT_EQ(htab_Hash(t, &key), htab_BytesHash(&key, 4) % 101);
    htab_Free(t);
}

// A bucket count of 0 or below becomes 1; a negative key size makes creation fail with null.
TEST(HTab, CreateWithZeroBucketsMakesOneBucket)
{
    HTAB* t = htab_Create(0, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bucketCount, 1);
    htab_Free(t);
    t = htab_Create(-3, 4);
    EXPECT_EQ(t->bucketCount, 1);
    htab_Free(t);
    EXPECT_EQ(htab_Create(10, -1), nullptr);
}

// Inserting a key already present returns the same node with the new value and no second entry.
// htab_Find answers 0 for a missing key, the same as a stored 0; a null key is neither found nor
// inserted.
TEST(HTab, InsertingAnExistingKeyReplacesItsValueAndKeepsTheCount)
{
    HTAB* t = htab_Create(65, 0);
    int a = 0, b = 0;
    HTNODE* n1 = htab_Insert(t, "conn", reinterpret_cast<intptr_t>(&a));
    ASSERT_NE(n1, nullptr);
    HTNODE* n2 = htab_Insert(t, "conn", reinterpret_cast<intptr_t>(&b));
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(t->entries, 1);
    EXPECT_EQ(reinterpret_cast<int*>(htab_Find(t, "conn")), &b);
    EXPECT_EQ(htab_Find(t, "absent"), 0);
    EXPECT_EQ(htab_FindNode(t, nullptr), nullptr);
    EXPECT_EQ(htab_Insert(t, nullptr, 1), nullptr);
    htab_Free(t);
}

// With one bucket every key shares a chain, and collisions counts the entries beyond the first:
// three keys give 2. A delete lowers it only while the chain keeps an entry, so the last key
// leaves 0; deleting a key already gone returns 0.
TEST(HTab, ThreeKeysInOneBucketCountTwoCollisionsAndDeletingTheNewestLeavesOne)
{
    HTAB* t = htab_Create(1, 0);
    htab_Insert(t, "one", 1);
    htab_Insert(t, "two", 2);
    htab_Insert(t, "three", 3);
    EXPECT_EQ(t->entries, 3);
    EXPECT_EQ(t->collisions, 2);
    EXPECT_EQ(t->buckets[0]->value, 3) << "newest at the chain's head";
    EXPECT_EQ(htab_Delete(t, "three"), 1);
    EXPECT_EQ(t->collisions, 1);
    EXPECT_EQ(t->entries, 2);
    EXPECT_EQ(htab_Delete(t, "three"), 0);
    EXPECT_EQ(htab_Delete(t, "one"), 1);
    EXPECT_EQ(t->collisions, 0);
    EXPECT_EQ(htab_Delete(t, "two"), 1);
    EXPECT_EQ(t->collisions, 0);
    EXPECT_EQ(t->entries, 0);
    htab_Free(t);
}

// htab_Unlink takes the node out of its chain and lowers entries without freeing it; the caller
// releases it with htab_FreeNode, and a second unlink of the key finds nothing.
TEST(HTab, UnlinkAnswersTheNodeForTheCallerToFree)
{
    HTAB* t = htab_Create(3, 2);
    uint16_t k1 = 7, k2 = 8;
    htab_Insert(t, &k1, 70);
    htab_Insert(t, &k2, 80);
    HTNODE* n = htab_Unlink(t, &k1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value, 70);
    EXPECT_EQ(memcmp(n->key, &k1, 2), 0);
    EXPECT_EQ(t->entries, 1);
    EXPECT_EQ(htab_Find(t, &k1), 0);
    htab_FreeNode(n);
    EXPECT_EQ(htab_Unlink(t, &k1), nullptr);
    // Link puts a node back by hand.
    auto* node = static_cast<HTNODE*>(calloc(1, sizeof(HTNODE)));
    auto* key = static_cast<uint16_t*>(malloc(2));
    *key = 9;
    htab_Link(t, node, key, 90);
    uint16_t k3 = 9;
    EXPECT_EQ(htab_Find(t, &k3), 90);
    EXPECT_EQ(t->entries, 2);
    htab_Free(t);
}

TEST(HTab, FixedKeysAreComparedAsBytesAndCopied)
{
    // Each 16-byte key holds the text k and i, zero bytes, and i & 0xFF in its last byte, so keys
    // carry bytes past their first NUL.
    HTAB* t = htab_Create(101, 16);
    std::map<std::string, intptr_t> model;
    for (int i = 0; i < 2000; ++i) {
        unsigned char key[16] = {};
        snprintf(reinterpret_cast<char*>(key), sizeof key, "k%d", i);
        key[15] = static_cast<unsigned char>(i & 0xFF);
        ASSERT_NE(htab_Insert(t, key, i * 3), nullptr);
        model[std::string(reinterpret_cast<char*>(key), 16)] = i * 3;
        memset(key, 0xEE, sizeof key);   // the table keeps its own copy
    }
    EXPECT_EQ(t->entries, 2000);
    for (const auto& [k, v] : model)
        ASSERT_EQ(htab_Find(t, k.data()), v);
    // Delete every other key.
    int i = 0;
    // The map's sorted order decides which half is deleted; the lookups below walk it in the same
    // order, so i picks the same keys.
    for (const auto& [k, v] : model) {
        if (i++ % 2 == 0) {
            ASSERT_EQ(htab_Delete(t, k.data()), 1);
        }
    }
    EXPECT_EQ(t->entries, 1000);
    i = 0;
    for (const auto& [k, v] : model)
        EXPECT_EQ(htab_Find(t, k.data()), (i++ % 2 == 0) ? 0 : v);
    htab_Free(t);
}

struct Visit {
    std::vector<intptr_t> values;
};
// Records each value ForEach hands over, in visiting order, into the Visit passed as the user
// pointer.
void visit(intptr_t value, const void* key, void* user)
{
    auto* v = static_cast<Visit*>(user);
    v->values.push_back(value);
    (void)key;
}

// A lands in bucket 65 and AB in 86. A string key ends at its first NUL, so the third key is A
// again and replaces 1 with 3. Buckets are visited in index order, giving {3, 2}; within one's
// single bucket the chain's head holds y, put last, giving {20, 10}.
TEST(HTab, ForEachVisitsBucketZeroFirstAndEachChainFromItsHead)
{
    HTAB* t = htab_Create(100, 0);
    htab_Insert(t, "A", 1);    // bucket 65
    htab_Insert(t, "AB", 2);   // bucket 86
    htab_Insert(t, "\x41\x00", 3);   // same as "A": replaces
    HTAB* one = htab_Create(1, 0);
    htab_Insert(one, "x", 10);
    htab_Insert(one, "y", 20);
    Visit v;
    EXPECT_EQ(htab_ForEach(t, visit, &v), 0);
    EXPECT_EQ(v.values, std::vector<intptr_t>({3, 2}));
    Visit w;
    htab_ForEach(one, visit, &w);
    EXPECT_EQ(w.values, std::vector<intptr_t>({20, 10}));
    htab_Free(t);
    htab_Free(one);
}

HTAB* g_deleting;
void delete_visited(intptr_t, const void* key, void*) { htab_Delete(g_deleting, key); }

// Fifty keys over 3 buckets are each deleted from inside their own visit; ending with no entries
// and no collisions means the walk still reached every node.
TEST(HTab, ForEachCallbackMayDeleteTheVisitedNode)
{
    HTAB* t = htab_Create(3, 0);
    for (int i = 0; i < 50; ++i)
        htab_Insert(t, std::to_string(i).c_str(), i);
    g_deleting = t;
    htab_ForEach(t, delete_visited, nullptr);
    EXPECT_EQ(t->entries, 0);
    EXPECT_EQ(t->collisions, 0);
    htab_Free(t);
}

// With 3 entries in 3 buckets and 1 collision, %full prints 100 and %coll 33, consistent with 100
// * 3 / 3 and 100 * 1 / 3 worked out in integers before printing with %f.
TEST(HTab, StatsLine)
{
    HTAB* t = htab_Create(4, 0);
    char buf[256] = {};
    FILE* f = fmemopen(buf, sizeof buf, "w");
    htab_Stats(t, f);
    fclose(f);
    EXPECT_STREQ(buf, "size=4, entries=0, colls=0, %full=0.000000, %coll=0.000000\n");
    HTAB* one = htab_Create(3, 0);
    htab_Insert(one, "A", 1);   // 65 % 3 = 2
    htab_Insert(one, "D", 2);   // 68 % 3 = 2: a collision
    htab_Insert(one, "B", 3);   // 66 % 3 = 0
    memset(buf, 0, sizeof buf);
    f = fmemopen(buf, sizeof buf, "w");
    htab_Stats(one, f);
    fclose(f);
    EXPECT_STREQ(buf, "size=3, entries=3, colls=1, %full=100.000000, %coll=33.000000\n");
    htab_Free(t);
    htab_Free(one);
}

} // namespace
