// Handle tables: the 32-bit handles that cross module boundaries
// (tag << 16 | slot) turned into pointers to the records behind them. The
// table stores pointers only; it never owns, allocates or frees the records.
//
// A handle is issued as a uint32_t. Handles given to applications travel in
// 64-bit SQLHANDLEs whose upper 32 bits carry the low 8 bits of the table's
// outer tag (one per library, so a handle of one library never resolves in
// another) and the slot's 24-bit generation (bumped whenever the slot is
// freed, so a stale copy never resolves to the slot's next record):
// HandleTableWide makes that value and HandleTableLookup64 checks it. A slot
// whose generations are spent is retired, never used again, so a generation
// never comes round: a stale wide handle stays invalid for good.
//
// Lifecycle: a table is cleared (all fields zero, e.g. a static object) before
// its first HandleTableInit, usable between HandleTableInit and
// HandleTableFree, cleared again by HandleTableFree, and may be initialised
// again. With locking on (HandleTableInitLock), add, lookup and remove run
// under the table's own lock; no table operation takes any other lock. The
// pointer a lookup answers is used after the lock is left: keeping the record
// alive is the caller's business.
//
// Slots are reused lowest first. The 32-bit value of a removed handle is
// issued again, so a stale 32-bit copy resolves to the new record; the 64-bit
// value of HandleTableWide does not, ever.
#pragma once
#include <cstdint>

#include "util/os_sync.h"
#include "util/ut_status.h"

constexpr uint32_t HT_GROW = 5;           // slots added at each growth
constexpr uint32_t HT_MAX_SLOTS = 65535;  // the 16-bit limit
constexpr uint32_t HT_GEN_SPENT = 0xFFFFFF;  // a slot's generation once it is retired

struct HandleSlot {
    uint16_t tag;   // 0 = free or retired, else the low 16 bits of the table's tag
    uint32_t gen;   // the slot's generation: 0 never used, then 1 .. HT_GEN_SPENT - 1;
                    // HT_GEN_SPENT: retired, neither used nor free
    void* rec;      // the registered record, NULL when free
};
static_assert(sizeof(HandleSlot) == 16);

struct HandleTable {
    uint32_t tag;          // the table's tag; 0 given at init is stored as all ones
    uint16_t slotCount;    // slots allocated (at most 65535)
    uint16_t freeSlots;    // slots whose tag is 0 and that are not retired
    HandleSlot* slots;     // slotCount slots, zeroed when allocated
    uint32_t locking;      // non-zero once the lock is initialised
    CsSection lock;        // the table's own lock (re-entrant)
    // Not in the design: every slot below this index is in use or retired, so the search
    // for the lowest free slot starts here (filling a table is then linear,
    // not quadratic). The slot taken is still the lowest-numbered free one.
    uint32_t scanFrom;
    // Not in the design: slots allocated (>= slotCount). The slot count still
    // grows in steps of five, but the array grows geometrically, so filling a
    // table copies O(n) slots rather than O(n^2). Slots past slotCount are zero.
    uint32_t slotCapacity;
    uint16_t outerTag;     // upper 16 bits of every wide handle (HandleTableSetOuterTag)
};

// Frees an existing slot array, deletes the lock when locking was on, clears
// the record, allocates 5 zeroed slots and stores the tag (low 16 bits; 0
// becomes all ones). Locking is off afterwards. 0, or ST_NO_MEMORY (16) with
// the table left cleared.
StatusCode HandleTableInit(HandleTable* table, uint32_t tag);
// Sets the locking flag and initialises the lock; once after HandleTableInit. 0.
StatusCode HandleTableInitLock(HandleTable* table);
// Registers rec in the lowest free slot (growing by 5 slots when none is free)
// and writes its handle. *outHandle is 0 first and stays 0 on failure:
// ST_NO_MEMORY (16), ST_HANDLE_LIMIT (131) at 65535 slots, ST_GENERAL_ERROR
// (15) for a NULL table or out handle, a table that is not initialised, or a
// NULL record (a used slot always holds a non-NULL pointer).
StatusCode HandleTableAdd(HandleTable* table, uint32_t* outHandle, void* rec);
// The record, or NULL for a NULL table, a slot index at or past the slot
// count, or a slot whose tag differs from the handle's upper 16 bits (a free
// slot yields its NULL pointer).
void* HandleTableLookup(HandleTable* table, uint32_t handle);
// Sets the outer tag of the wide handles (its low 8 bits are used); after
// HandleTableInit, before use.
void HandleTableSetOuterTag(HandleTable* table, uint16_t outerTag);
// The wide value of an issued handle: outer tag's low 8 bits << 56 |
// generation << 32 | handle; 0 when the handle does not resolve.
uint64_t HandleTableWide(HandleTable* table, uint32_t handle);
// As HandleTableLookup for a wide handle value; NULL unless its upper 32 bits
// are the table's outer tag and the slot's current generation.
void* HandleTableLookup64(HandleTable* table, uint64_t handle);
// Clears the slot when it is in use and its tag matches, and moves its
// generation on (retiring the slot when that reaches HT_GEN_SPENT); otherwise
// changes nothing. Always 0.
StatusCode HandleTableRemove(HandleTable* table, uint32_t handle);
// Frees the slots, deletes the lock when locking is on, clears the record.
void HandleTableFree(HandleTable* table);
// Enter and leave the table's lock when locking is on (for several operations
// under one lock; the lock is re-entrant).
void HandleTableEnter(HandleTable* table);
void HandleTableLeave(HandleTable* table);

// Test-only: replaces the allocator used to grow the slot array (realloc
// semantics; NULL restores realloc), so that tests can make it fail.
using HandleTableReallocFn = void* (*)(void* ptr, size_t size);
void HandleTableSetReallocForTest(HandleTableReallocFn fn);
