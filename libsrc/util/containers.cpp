/*
 * Implements three containers on the C heap. DYNARR is a growable array that stores fixed-size
 * elements by value. VSTACK is a fixed-capacity stack of intptr_t values. HTAB is a chained hash
 * table whose nodes own a malloc'ed copy of their key. Failures are reported by a 0 or NULL
 * result. Growing an array allocates a new block, copies into it and frees the old one, so element
 * addresses taken earlier go stale. Hash nodes enter a chain through htab_Link, leave through
 * htab_Unlink, and are freed by htab_FreeNode together with their key copy.
 */
#include "util/containers.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// ---- DYNARR -------------------------------------------------------------------

namespace {

// Byte address of element i. The product is formed in size_t, so i x elemSize does not wrap at 32
// bits; for example, 70000 x 70000 exceeds 2^32.
inline char* elem_at(const DYNARR* arr, uint32_t i)
{
    return static_cast<char*>(arr->data) + static_cast<size_t>(i) * arr->elemSize;
}

} // namespace

DYNARR* arr_Create(uint32_t elemSize)
{
    // The element size is fixed for the array's life, and every byte count below is a multiple of
    // it.
    if (elemSize == 0)
        return nullptr;
    DYNARR* arr = static_cast<DYNARR*>(calloc(1, sizeof(DYNARR)));
    if (arr == nullptr)
        return nullptr;
    arr->data = calloc(ARR_STEP, elemSize);
    if (arr->data == nullptr) {
        // The record is released when the data block fails, so a failed create leaves nothing
        // allocated.
        free(arr);
        return nullptr;
    }
    arr->capacity = ARR_STEP;
    arr->elemSize = elemSize;
    return arr;
}

void arr_Free(DYNARR** parr, ArrElemFn destructor)
{
    if (parr == nullptr || *parr == nullptr)
        return;
    DYNARR* arr = *parr;
    // Only the count elements in use reach the destructor, in index order; spare capacity is never
    // visited.
    if (destructor && arr->data)
        for (uint32_t i = 0; i < arr->count; ++i)
            destructor(elem_at(arr, i));
    free(arr->data);
    free(arr);
    *parr = nullptr;
}

int arr_Grow(DYNARR* arr)
{
    // Refuses a step that would wrap the 32-bit capacity: 4294967290 + 10 would become 4.
    if (arr == nullptr || arr->data == nullptr || arr->capacity > UINT32_MAX - ARR_STEP)
        return 0;
    uint32_t cap = arr->capacity + ARR_STEP;
    void* data = calloc(cap, arr->elemSize);   // calloc checks cap x size for overflow
    if (data == nullptr)
        return 0;
    // Only the elements in use are copied; the rest of the new block stays zeroed by calloc.
    memcpy(data, arr->data, static_cast<size_t>(arr->count) * arr->elemSize);
    // The old block is freed only after the copy; if calloc fails, the array keeps its old block
    // unchanged.
    free(arr->data);
    arr->data = data;
    arr->capacity = cap;
    return 1;
}

int arr_Add(DYNARR* arr, const void* elem)
{
    if (arr == nullptr || arr->data == nullptr || elem == nullptr)
        return 0;
    if (arr->count >= arr->capacity) {
        // The element may live in this array (arr_AddAll of an array to
        // itself): growing frees the old block, so re-point it first.
        uintptr_t e = reinterpret_cast<uintptr_t>(elem);
        uintptr_t d = reinterpret_cast<uintptr_t>(arr->data);
        size_t bytes = static_cast<size_t>(arr->capacity) * arr->elemSize;
        // The range tested is the whole allocated block (capacity x elemSize bytes), not just the
        // elements in use.
        bool inside = e >= d && e < d + bytes;
        if (!arr_Grow(arr))
            return 0;
        // Keeps the element's offset inside the new block: with elemSize 8, an element at old data
        // + 16 is read from new data + 16.
        if (inside)
            elem = static_cast<const char*>(arr->data) + (e - d);
    }
    memcpy(elem_at(arr, arr->count), elem, arr->elemSize);
    arr->count++;
    return 1;
}

int arr_AddAll(DYNARR* target, const DYNARR* source)
{
    // Elements added before a failing arr_Add stay in the target.
    if (target == nullptr || source == nullptr || target->elemSize != source->elemSize)
        return 0;
    // Index-based, with the count taken first: appending an array to itself
    // copies its original elements once even though its data may move.
    uint32_t n = source->count;
    for (uint32_t i = 0; i < n; ++i)
        if (!arr_Add(target, elem_at(source, i)))
            return 0;
    return 1;
}

int arr_Remove(DYNARR* arr, uint32_t index, ArrElemFn destructor)
{
    if (arr == nullptr || index >= arr->count)
        return 0;
    char* e = elem_at(arr, index);
    if (destructor)
        destructor(e);
    // Shifts the count - index - 1 later elements down one place. With count 5 and index 1,
    // elements 2 to 4 move to 1 to 3. memmove is needed because source and destination overlap.
    memmove(e, e + arr->elemSize, static_cast<size_t>(arr->count - index - 1) * arr->elemSize);
    arr->count--;
    // Zeroes the vacated last slot, so unused capacity stays zeroed as it was when allocated.
    memset(elem_at(arr, arr->count), 0, arr->elemSize);
    return 1;
}

void* arr_Get(const DYNARR* arr, uint32_t index)
{
    // The address points into data, so a later add that grows the array, or a remove, invalidates
    // it.
    if (arr == nullptr || index >= arr->count)
        return nullptr;
    return elem_at(arr, index);
}

// ---- VSTACK -------------------------------------------------------------------

VSTACK* stk_Create(int32_t capacity)
{
    if (capacity <= 0)
        return nullptr;
    VSTACK* s = static_cast<VSTACK*>(calloc(1, sizeof(VSTACK)));
    if (s == nullptr)
        return nullptr;
    s->items = static_cast<intptr_t*>(calloc(static_cast<size_t>(capacity), sizeof(intptr_t)));
    if (s->items == nullptr) {
        free(s);
        return nullptr;
    }
    s->capacity = capacity;
    // top is the index of the last pushed item; -1 means no items.
    s->top = -1;
    return s;
}

void stk_Free(VSTACK* stack)
{
    if (stack == nullptr)
        return;
    free(stack->items);
    free(stack);
}

int stk_IsEmpty(const VSTACK* stack)
{
    return stack->top == -1;
}

int stk_IsFull(const VSTACK* stack)
{
    // A stack of capacity 3 is full when top is 2.
    return stack->top == stack->capacity - 1;
}

int stk_Push(VSTACK* stack, intptr_t value)
{
    if (stack == nullptr || stk_IsFull(stack))
        return 0;
    stack->items[++stack->top] = value;
    return 1;
}

intptr_t stk_Top(const VSTACK* stack)
{
    // An empty stack and a stored 0 both give 0; stk_IsEmpty tells them apart.
    if (stack == nullptr || stack->top < 0)
        return 0;
    return stack->items[stack->top];
}

intptr_t stk_Pop(VSTACK* stack)
{
    if (stack == nullptr || stack->top < 0)
        return 0;
    // Returns the item at top, then lowers top, so the slot is reused by the next push.
    return stack->items[stack->top--];
}

// ---- HTAB ---------------------------------------------------------------------

int32_t htab_StringHash(const char* key)
{
    // h = h * 8 + (h >> 28, sign-extended) + c, c a signed 8-bit value, in
    // 32-bit two's-complement arithmetic wrapping on overflow (computed
    // unsigned so that the wrap is defined).
    uint32_t h = 0;
    // Reads bytes up to the first NUL, so string keys must be NUL-terminated.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) {
        int32_t sh = static_cast<int32_t>(h) >> 28;    // arithmetic shift (C++20)
        int32_t c = static_cast<signed char>(*p);
        // Worked example: "A" (65) gives 0 x 8 + 0 + 65 = 65; "AB" then gives 65 x 8 + 0 + 66 =
        // 586.
        h = h * 8u + static_cast<uint32_t>(sh) + static_cast<uint32_t>(c);
    }
    return static_cast<int32_t>(h);
}

uint32_t htab_BytesHash(const void* key, size_t n)
{
    uint32_t h = 2166136261u;   // FNV-1a, 32 bits
    const unsigned char* p = static_cast<const unsigned char*>(key);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

uint32_t htab_Hash(const HTAB* tab, const void* key)
{
    uint32_t h;
    if (tab->keyLen == 0) {
        int32_t s = htab_StringHash(static_cast<const char*>(key));
        // The magnitude of h as an unsigned 32-bit value (INT_MIN: 2^31).
        h = s < 0 ? 0u - static_cast<uint32_t>(s) : static_cast<uint32_t>(s);
    } else {
        h = htab_BytesHash(key, static_cast<size_t>(tab->keyLen));
    }
    // bucketCount is at least 1 after htab_Create, so the modulo is defined. Example: a string
    // hash of -7 becomes 7, which falls in bucket 2 of 5.
    return h % static_cast<uint32_t>(tab->bucketCount);
}

namespace {

inline bool key_equal(const HTAB* tab, const void* a, const void* b)
{
    if (tab->keyLen == 0)
        return strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
    return memcmp(a, b, static_cast<size_t>(tab->keyLen)) == 0;
}

void* copy_key(const HTAB* tab, const void* key)
{
    // A string key's copy includes its terminator: "ab" takes 3 bytes.
    size_t n = tab->keyLen == 0 ? strlen(static_cast<const char*>(key)) + 1 : static_cast<size_t>(tab->keyLen);
    void* k = malloc(n);
    if (k)
        memcpy(k, key, n);
    return k;
}

} // namespace

HTAB* htab_Create(int32_t bucketCount, int32_t keyLen)
{
    if (keyLen < 0)
        return nullptr;
    // A count of at least 1 keeps the modulo in htab_Hash from dividing by zero.
    if (bucketCount <= 0)
        bucketCount = 1;
    HTAB* tab = static_cast<HTAB*>(calloc(1, sizeof(HTAB)));
    if (tab == nullptr)
        return nullptr;
    tab->buckets = static_cast<HTNODE**>(calloc(static_cast<size_t>(bucketCount), sizeof(HTNODE*)));
    if (tab->buckets == nullptr) {
        free(tab);
        return nullptr;
    }
    tab->bucketCount = bucketCount;
    tab->keyLen = keyLen;
    return tab;
}

void htab_Free(HTAB* tab)
{
    if (tab == nullptr)
        return;
    for (int32_t i = 0; i < tab->bucketCount; ++i) {
        HTNODE* n = tab->buckets[i];
        while (n) {
            // next is saved before the node is freed, since freeing invalidates n->next.
            HTNODE* next = n->next;
            htab_FreeNode(n);
            n = next;
        }
    }
    free(tab->buckets);
    free(tab);
}

int htab_ForEach(HTAB* tab, HtabVisitFn callback, void* user)
{
    if (tab == nullptr || callback == nullptr)
        return 0;
    for (int32_t i = 0; i < tab->bucketCount; ++i) {
        HTNODE* n = tab->buckets[i];
        while (n) {
            HTNODE* next = n->next;   // the callback may delete n
            callback(n->value, n->key, user);
            n = next;
        }
    }
    // The result is 0 whether or not any node was visited.
    return 0;
}

void htab_Stats(const HTAB* tab, FILE* stream)
{
    if (tab == nullptr || stream == nullptr)
        return;
    // Integer percentages: 15 entries in 10 buckets give 150, since chains let entries exceed
    // buckets.
    long long full = static_cast<long long>(tab->entries) * 100 / tab->bucketCount;
    // An empty table reports 0 instead of dividing by zero.
    long long coll = tab->entries ? static_cast<long long>(tab->collisions) * 100 / tab->entries : 0;
    fprintf(stream, "size=%d, entries=%d, colls=%d, %%full=%lld.000000, %%coll=%lld.000000\n",
            tab->bucketCount, tab->entries, tab->collisions, full, coll);
}

HTNODE* htab_FindNode(const HTAB* tab, const void* key)
{
    if (tab == nullptr || key == nullptr)
        return nullptr;
    // Only the key's own bucket is searched.
    for (HTNODE* n = tab->buckets[htab_Hash(tab, key)]; n; n = n->next)
        if (key_equal(tab, n->key, key))
            return n;
    return nullptr;
}

intptr_t htab_Find(const HTAB* tab, const void* key)
{
    HTNODE* n = htab_FindNode(tab, key);
    // A stored value of 0 looks the same as an absent key; htab_FindNode tells them apart.
    return n ? n->value : 0;
}

void htab_Link(HTAB* tab, HTNODE* node, void* keyCopy, intptr_t value)
{
    uint32_t b = htab_Hash(tab, keyCopy);
    node->key = keyCopy;
    node->value = value;
    node->next = tab->buckets[b];
    // The node counts as a collision only if its bucket already held a node.
    if (node->next)
        tab->collisions++;
    tab->buckets[b] = node;
    tab->entries++;
}

HTNODE* htab_Insert(HTAB* tab, const void* key, intptr_t value)
{
    if (tab == nullptr || key == nullptr)
        return nullptr;
    // An existing key keeps its node and its key copy; the caller's key is not retained.
    if (HTNODE* n = htab_FindNode(tab, key)) {
        n->value = value;
        return n;
    }
    HTNODE* node = static_cast<HTNODE*>(calloc(1, sizeof(HTNODE)));
    if (node == nullptr)
        return nullptr;
    // The key is copied, so the caller may reuse or free its own buffer after the insert.
    void* k = copy_key(tab, key);
    if (k == nullptr) {
        free(node);
        return nullptr;
    }
    htab_Link(tab, node, k, value);
    return node;
}

HTNODE* htab_Unlink(HTAB* tab, const void* key)
{
    if (tab == nullptr || key == nullptr)
        return nullptr;
    // Walking the address of each link lets one assignment unlink a head node and a middle node
    // alike.
    HTNODE** pp = &tab->buckets[htab_Hash(tab, key)];
    HTNODE** head = pp;
    for (; *pp; pp = &(*pp)->next) {
        HTNODE* n = *pp;
        if (key_equal(tab, n->key, key)) {
            *pp = n->next;
            n->next = nullptr;
            tab->entries--;
            // A bucket of 2 nodes (1 collision) that keeps 1 node drops to 0 collisions; emptying
            // a single-node bucket changes nothing.
            if (*head)
                tab->collisions--;
            return n;
        }
    }
    return nullptr;
}

void htab_FreeNode(HTNODE* node)
{
    if (node == nullptr)
        return;
    // Only the key copy and the node are freed; the value is never touched.
    free(node->key);
    free(node);
}

int htab_Delete(HTAB* tab, const void* key)
{
    HTNODE* n = htab_Unlink(tab, key);
    if (n == nullptr)
        return 0;
    // The node is freed only after htab_Unlink has taken it out of its chain and adjusted the
    // counts.
    htab_FreeNode(n);
    return 1;
}
