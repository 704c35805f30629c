// Containers of the common library: DYNARR, a growable array of
// fixed-size elements; VSTACK, a bounded stack of pointer-sized values; HTAB,
// a chained hash table with NUL-terminated string keys or fixed-length byte
// keys. All use the plain C heap and report exhaustion by their results; none
// takes a lock (each belongs to one owner, whose locks cover it).
//
// Fixed from the design for 64-bit: VSTACK items and HTAB values are intptr_t
// (they hold parse-tree nodes and record pointers); stk_Push onto a full stack
// answers 0 instead of dropping the value silently.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- DYNARR -------------------------------------------------------------------

constexpr uint32_t ARR_STEP = 10;   // initial capacity and growth step

// Elements are stored by value, contiguously, in insertion order.
struct DYNARR {
    uint32_t count;      // elements in use
    uint32_t capacity;   // elements allocated
    void* data;          // capacity x elemSize bytes, zeroed when allocated
    uint32_t elemSize;
};

using ArrElemFn = void (*)(void* elem);

// New array with capacity 10; NULL for an element size of 0 or when out of memory.
DYNARR* arr_Create(uint32_t elemSize);
// Calls destructor(element address) for each element in use, frees data and
// record, sets *parr to NULL; nothing for a NULL pointer.
void arr_Free(DYNARR** parr, ArrElemFn destructor);
// The following answer 1 for success, 0 for failure (array left as it was).
int arr_Grow(DYNARR* arr);                       // capacity + 10
int arr_Add(DYNARR* arr, const void* elem);      // copies elemSize bytes to the end
int arr_AddAll(DYNARR* target, const DYNARR* source);   // same element size required
int arr_Remove(DYNARR* arr, uint32_t index, ArrElemFn destructor);
// Address of element index, NULL when out of range (an addition to the design).
void* arr_Get(const DYNARR* arr, uint32_t index);

// ---- VSTACK -------------------------------------------------------------------

struct VSTACK {
    int32_t capacity;
    int32_t top;         // -1 = empty
    intptr_t* items;
};

VSTACK* stk_Create(int32_t capacity);            // NULL for capacity <= 0 or out of memory
void stk_Free(VSTACK* stack);
int stk_IsEmpty(const VSTACK* stack);
int stk_IsFull(const VSTACK* stack);
int stk_Push(VSTACK* stack, intptr_t value);     // 1, or 0 when full (value not stored)
intptr_t stk_Top(const VSTACK* stack);           // 0 when empty
intptr_t stk_Pop(VSTACK* stack);                 // 0 when empty

// ---- HTAB ---------------------------------------------------------------------

struct HTNODE {
    HTNODE* next;        // chain
    intptr_t value;      // integer or pointer; never freed by the table
    void* key;           // owned copy of the key
};

struct HTAB {
    HTNODE** buckets;    // bucketCount chains, zeroed at creation
    int32_t bucketCount; // at least 1
    int32_t keyLen;      // 0 = NUL-terminated string keys; n > 0 = n-byte keys
    int32_t entries;
    int32_t collisions;  // nodes linked into a non-empty bucket, less those
                         // removed from a bucket that stayed non-empty
};

using HtabVisitFn = void (*)(intptr_t value, const void* key, void* user);

// New table (a bucket count <= 0 becomes 1); NULL for a negative key length or
// when out of memory.
HTAB* htab_Create(int32_t bucketCount, int32_t keyLen);
// Frees every node and key copy, the buckets and the table; values untouched.
void htab_Free(HTAB* tab);
// callback(value, key, user) for every node, bucket 0 first, each chain from
// its head; the callback may delete the node it is given. Answers 0.
int htab_ForEach(HTAB* tab, HtabVisitFn callback, void* user);
// "size=%d, entries=%d, colls=%d, %full=%f, %coll=%f\n" (integer quotients
// printed with six zero decimals, independent of the C locale).
void htab_Stats(const HTAB* tab, FILE* stream);
// Bucket index of a key. String keys: the design's shift-and-add hash; fixed
// keys: 32-bit FNV-1a of the key bytes; both modulo the bucket count.
uint32_t htab_Hash(const HTAB* tab, const void* key);
// Key hashes without the modulo (exposed for tests).
int32_t htab_StringHash(const char* key);
uint32_t htab_BytesHash(const void* key, size_t n);

// A NULL key is never found and never inserted.
HTNODE* htab_FindNode(const HTAB* tab, const void* key);
intptr_t htab_Find(const HTAB* tab, const void* key);        // 0 when absent
// Existing key: new value, its node answered. Else a new node with an owned
// key copy. NULL when out of memory.
HTNODE* htab_Insert(HTAB* tab, const void* key, intptr_t value);
// Fills the node (malloc'ed; the malloc'ed key copy is taken over) and puts it
// at the head of its chain; the table frees both later.
void htab_Link(HTAB* tab, HTNODE* node, void* keyCopy, intptr_t value);
// Unlinks the key's node and answers it (NULL when absent); free it with
// htab_FreeNode.
HTNODE* htab_Unlink(HTAB* tab, const void* key);
void htab_FreeNode(HTNODE* node);                 // frees the node and its key copy
int htab_Delete(HTAB* tab, const void* key);      // 1 when found and freed, else 0
