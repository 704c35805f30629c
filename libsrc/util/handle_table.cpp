/*
 * Maps 32-bit handles (the table's tag in the upper 16 bits, a slot index in the lower 16) to
 * record pointers held in a growable slot array, and checks the 64-bit wide form that adds the
 * slot's generation and the low byte of an outer tag. HandleTableInit must run before any add;
 * HandleTableInitLock then optionally turns on the table's lock, which TableLock takes around add,
 * lookup, wide and remove. Add takes the lowest free slot, searching from scanFrom and growing the
 * slot count by HT_GROW when none is free. Remove clears the slot, moves its generation on and
 * lowers scanFrom. Tests can swap the allocator through g_realloc.
 */
#include "util/handle_table.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Allocator hook read with relaxed ordering; null means plain realloc.
std::atomic<HandleTableReallocFn> g_realloc{nullptr};

void* slots_realloc(void* p, size_t size)
{
    HandleTableReallocFn fn = g_realloc.load(std::memory_order_relaxed);
    return fn ? fn(p, size) : realloc(p, size);
}

// Enter/leave the lock when locking is on.
class TableLock {
public:
    // t_ is null when locking is off, which makes the guard a no-op; the choice is made once, so
    // the destructor leaves only a lock the constructor entered.
    explicit TableLock(HandleTable* t) : t_(t->locking ? t : nullptr)
    {
        if (t_)
            CsEnter(&t_->lock);
    }
    ~TableLock()
    {
        if (t_)
            CsLeave(&t_->lock);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    HandleTable* t_;
};

// A retired slot also has tag 0; its generation of HT_GEN_SPENT is what keeps it from being taken
// again.
bool SlotFree(const HandleSlot& s) { return s.tag == 0 && s.gen != HT_GEN_SPENT; }

// Zeroing resets tag, counts, scanFrom, capacity, outerTag and the locking flag together; a tag of
// 0 is what later marks the table as not initialised.
void clear(HandleTable* table)
{
    free(table->slots);
    if (table->locking)
        CsDelete(&table->lock);
    memset(static_cast<void*>(table), 0, sizeof *table);
}

} // namespace

StatusCode HandleTableInit(HandleTable* table, uint32_t tag)
{
    if (table == nullptr)
        return ST_GENERAL_ERROR;
    // clear frees table->slots, so the table must be zeroed or previously initialised here;
    // re-initialising a used table releases its old array and lock.
    clear(table);
    void* slots = slots_realloc(nullptr, HT_GROW * sizeof(HandleSlot));
    if (slots == nullptr)
        return ST_NO_MEMORY;
    memset(slots, 0, HT_GROW * sizeof(HandleSlot));
    table->slots = static_cast<HandleSlot*>(slots);
    table->slotCount = HT_GROW;
    table->slotCapacity = HT_GROW;
    table->freeSlots = HT_GROW;
    // Example: a tag of 0x12340000 has low bits 0 and is stored as 0xFFFFFFFF, giving slot tag
    // 0xFFFF, because a slot tag of 0 would read as a free slot.
    tag &= 0xFFFFu;
    table->tag = tag ? tag : 0xFFFFFFFFu;
    return ST_OK;
}

StatusCode HandleTableInitLock(HandleTable* table)
{
    if (table == nullptr || table->locking)
        return ST_OK;
    CsInit(&table->lock);
    table->locking = 1;
    return ST_OK;
}

StatusCode HandleTableAdd(HandleTable* table, uint32_t* outHandle, void* rec)
{
    if (outHandle)
        *outHandle = 0;
    if (table == nullptr || outHandle == nullptr || rec == nullptr)
        return ST_GENERAL_ERROR;
    TableLock lock(table);
    if (table->tag == 0 || table->slots == nullptr)   // not initialised
        return ST_GENERAL_ERROR;

    uint32_t index;
    if (table->freeSlots != 0) {
        // Example: with slots 0 to 2 in use and scanFrom 3, the search starts at slot 3 instead of
        // rescanning 0 to 2.
        index = table->scanFrom < table->slotCount ? table->scanFrom : 0;
        while (index < table->slotCount && !SlotFree(table->slots[index]))
            ++index;
        if (index == table->slotCount) {   // the hint was wrong: never expected, scan all
            index = 0;
            while (index < table->slotCount && !SlotFree(table->slots[index]))
                ++index;
            if (index == table->slotCount)   // the free count is out of step
                return ST_GENERAL_ERROR;
        }
    } else {
        uint32_t oldCount = table->slotCount;
        uint32_t newCount = oldCount + HT_GROW;   // 32-bit: cannot wrap
        if (newCount > HT_MAX_SLOTS)
            return ST_HANDLE_LIMIT;
        // Growth example from 5 slots: count 10 needs capacity 10 (double of 5), count 15 doubles
        // it to 20, count 20 fits, count 25 doubles it to 40; capacity is clamped to 65535.
        if (newCount > table->slotCapacity) {
            // The design allocates a zeroed array of newCount slots and copies
            // the old ones; here the array doubles (up to the limit) and the
            // new part is zeroed, so that the copies add up to O(n).
            uint32_t cap = table->slotCapacity * 2;
            if (cap < newCount)
                cap = newCount;
            if (cap > HT_MAX_SLOTS)
                cap = HT_MAX_SLOTS;
            void* grown = slots_realloc(table->slots, cap * sizeof(HandleSlot));
            if (grown == nullptr)
                return ST_NO_MEMORY;
            table->slots = static_cast<HandleSlot*>(grown);
            memset(static_cast<void*>(table->slots + table->slotCapacity), 0,
                   (cap - table->slotCapacity) * sizeof(HandleSlot));
            table->slotCapacity = cap;
        }
        // newCount is at most HT_MAX_SLOTS here, so it fits the 16-bit field.
        table->slotCount = static_cast<uint16_t>(newCount);
        // freeSlots was 0, so the HT_GROW new slots are all the free ones; the decrement below
        // counts the one taken.
        table->freeSlots = HT_GROW;
        index = oldCount;
    }

    uint16_t slotTag = static_cast<uint16_t>(table->tag & 0xFFFFu);
    table->slots[index].tag = slotTag;
    table->slots[index].rec = rec;
    // Generation 0 means never used; a reused slot keeps the generation that Remove advanced,
    // which is what makes old wide handles fail.
    if (table->slots[index].gen == 0)
        table->slots[index].gen = 1;
    table->freeSlots--;
    // index was the lowest free slot and is now used, so every slot below index + 1 is in use or
    // retired.
    table->scanFrom = index + 1;
    *outHandle = (static_cast<uint32_t>(slotTag) << 16) | index;
    return ST_OK;
}

void* HandleTableLookup(HandleTable* table, uint32_t handle)
{
    if (table == nullptr)
        return nullptr;
    uint32_t index = handle & 0xFFFFu;
    uint16_t tag = static_cast<uint16_t>(handle >> 16);
    TableLock lock(table);
    // A free slot matches only a handle whose tag is 0, and then answers its NULL record.
    if (index >= table->slotCount || table->slots[index].tag != tag)
        return nullptr;
    return table->slots[index].rec;
}

void HandleTableSetOuterTag(HandleTable* table, uint16_t outerTag)
{
    if (table != nullptr)
        table->outerTag = outerTag;
}

uint64_t HandleTableWide(HandleTable* table, uint32_t handle)
{
    if (table == nullptr)
        return 0;
    uint32_t index = handle & 0xFFFFu;
    TableLock lock(table);
    if (index >= table->slotCount || table->slots[index].tag == 0 ||
        table->slots[index].tag != static_cast<uint16_t>(handle >> 16))
        return 0;
    // Example: outer tag 0x0102, generation 3 and handle 0xFFFF0007 give 0x02000003FFFF0007.
    return (static_cast<uint64_t>(table->outerTag & 0xFFu) << 56) |
           (static_cast<uint64_t>(table->slots[index].gen) << 32) | handle;
}

void* HandleTableLookup64(HandleTable* table, uint64_t handle)
{
    if (table == nullptr)
        return nullptr;
    uint32_t index = handle & 0xFFFFu;
    uint16_t tag = static_cast<uint16_t>(handle >> 16);
    // Bits 32 to 55 carry the 24-bit generation; the mask drops the outer tag bits above them.
    uint32_t gen = static_cast<uint32_t>(handle >> 32) & HT_GEN_SPENT;
    uint32_t outer = static_cast<uint32_t>(handle >> 56);
    TableLock lock(table);
    if (outer != (table->outerTag & 0xFFu) || index >= table->slotCount || table->slots[index].tag != tag ||
        table->slots[index].gen != gen)
        return nullptr;
    return table->slots[index].rec;
}

StatusCode HandleTableRemove(HandleTable* table, uint32_t handle)
{
    if (table == nullptr)
        return ST_OK;
    uint32_t index = handle & 0xFFFFu;
    uint16_t tag = static_cast<uint16_t>(handle >> 16);
    TableLock lock(table);
    // A tag of 0 would match a free slot; requiring a non-zero tag keeps such a handle from
    // advancing a free slot's generation.
    if (index < table->slotCount && tag != 0 && table->slots[index].tag == tag) {
        table->slots[index].tag = 0;
        table->slots[index].rec = nullptr;
        // A stale wide copy of the handle must not match the slot's next
        // record: the generation moves on, and a slot that has used up its
        // generations is never taken again (the table grows instead).
        if (++table->slots[index].gen == HT_GEN_SPENT)
            return ST_OK;
        table->freeSlots++;
        // Keeps the search starting at or below the lowest free slot, so reuse stays lowest first.
        if (index < table->scanFrom)
            table->scanFrom = index;
    }
    return ST_OK;
}

void HandleTableFree(HandleTable* table)
{
    if (table != nullptr)
        clear(table);
}

// Pairs with HandleTableLeave; since the lock is re-entrant, table calls made between them take it
// again without blocking.
void HandleTableEnter(HandleTable* table)
{
    if (table != nullptr && table->locking)
        CsEnter(&table->lock);
}

void HandleTableLeave(HandleTable* table)
{
    if (table != nullptr && table->locking)
        CsLeave(&table->lock);
}

void HandleTableSetReallocForTest(HandleTableReallocFn fn)
{
    g_realloc.store(fn, std::memory_order_relaxed);
}
