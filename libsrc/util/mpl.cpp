/*
 * Implements the pool declared in mpl.h. Appends go through ensure, which calls mpl_newchunk when
 * the current chunk lacks room; mpl_newchunk copies the growing object into a larger zeroed block
 * and links that block in front of the older chunks. Finishing rounds next up to 16, so the next
 * object starts aligned. mpl_freeto and mpl_destroy walk the prev links newest first and free
 * chunks. Allocation failures and size overflows end in mpl_oom, so no function here returns an
 * allocation error.
 */
#include "util/mpl.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/utalloc.h"

// calloc's blocks must be 16-aligned so that a chunk's limit (block + a
// multiple of 4096) is a 16-byte boundary and rounding never passes it.
static_assert(alignof(std::max_align_t) >= MPL_ALIGN, "heap alignment");

namespace {

[[noreturn]] void mpl_oom()
{
    log_Trace(LOGLVL_ERROR, "mpl", 51, "out of memory");
    fatal_exit(1);
}

inline uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

inline char* align_up(char* p)
{
    uintptr_t a = addr(p);
    // Adds the distance to the next multiple of 16. For example, address 0x1009 gets 7 added and
    // becomes 0x1010, while an aligned address is unchanged.
    return p + (((a + (MPL_ALIGN - 1)) & ~uintptr_t(MPL_ALIGN - 1)) - a);
}

// First object position of a chunk.
inline char* first_object(MplChunk* c)
{
    return align_up(reinterpret_cast<char*>(c) + sizeof(MplChunk));
}

// Bytes left in the current chunk (0 for an empty pool).
inline size_t room(const MPL* pool)
{
    return pool->chunk ? static_cast<size_t>(pool->limit - pool->next) : 0;
}

// "next + n reaches or passes the limit"
inline void ensure(MPL* pool, size_t n)
{
    // An empty pool has no chunk, so its first append always makes one here.
    if (pool->chunk == nullptr || n >= room(pool))
        mpl_newchunk(pool, n);
}

} // namespace

void mpl_init(MPL* pool)
{
    pool->chunk = nullptr;
    pool->base = nullptr;
    pool->next = nullptr;
    pool->limit = nullptr;
}

void mpl_newchunk(MPL* pool, size_t need)
{
    // cur is the size of the growing object so far, and all of it is copied into the new chunk.
    size_t cur = pool->chunk ? static_cast<size_t>(pool->next - pool->base) : 0;
    // size = (cur + cur/8 + need + 4195) rounded down to 4096: at least 4096
    // bytes, with room for the header, the alignment and one eighth more.
    size_t size = cur + cur / 8;
    if (__builtin_add_overflow(size, need, &size) || __builtin_add_overflow(size, size_t(4195), &size))
        mpl_oom();
    // A first chunk with need 10 gives 0 + 0 + 10 + 4195 = 4205, which rounds down to 4096. A
    // 4000-byte object needing 200 more gives 4000 + 500 + 200 + 4195 = 8895, which rounds down to
    // 8192.
    size &= ~size_t(4095);

    char* block = static_cast<char*>(calloc(1, size));
    if (block == nullptr)
        mpl_oom();
    MplChunk* nc = reinterpret_cast<MplChunk*>(block);
    char* nbase = first_object(nc);
    if (cur)
        memcpy(nbase, pool->base, cur);

    MplChunk* old = pool->chunk;
    if (old == nullptr) {
        nc->prev = nullptr;
    } else if (pool->base == first_object(old)) {
        // The old chunk held nothing but the growing object: drop it.
        nc->prev = old->prev;
        free(old);
    } else {
        nc->prev = old;
    }
    nc->limit = block + size;
    pool->chunk = nc;
    pool->limit = nc->limit;
    pool->base = nbase;
    pool->next = nbase + cur;
}

void mpl_grow(MPL* pool, const void* bytes, size_t n)
{
    ensure(pool, n);
    if (n) {
        memcpy(pool->next, bytes, n);
        pool->next += n;
    }
}

void mpl_growstr(MPL* pool, const char* text)
{
    if (text)
        mpl_grow(pool, text, strlen(text));
}

void* mpl_finish(MPL* pool)
{
    return mpl_finish_size(pool, nullptr);
}

void* mpl_finish_size(MPL* pool, size_t* size)
{
    char* obj = pool->base;
    if (size)
        *size = mpl_objsize(pool);
    if (pool->chunk) {
        // The size was read before this rounding, so the spare bytes up to the boundary are never
        // counted in it.
        pool->next = align_up(pool->next);
        pool->base = pool->next;
    }
    return obj;
}

size_t mpl_objsize(const MPL* pool)
{
    return pool->chunk ? static_cast<size_t>(pool->next - pool->base) : 0;
}

void* mpl_blank(MPL* pool, size_t n)
{
    ensure(pool, n);
    char* p = pool->next;
    pool->next = align_up(p + n);
    return p;
}

void mpl_align(MPL* pool)
{
    if (pool->chunk)
        pool->next = align_up(pool->next);
}

void* mpl_alloc(MPL* pool, size_t n)
{
    ensure(pool, n);
    pool->next += n;
    return mpl_finish(pool);
}

MplChunk* mpl_freeto(MPL* pool, const void* mark)
{
    if (mark == nullptr) {
        pool->next = pool->base;
        return pool->chunk;
    }
    MplChunk* c = pool->chunk;
    while (c != nullptr) {
        char* first = first_object(c);
        // The mark lies in this chunk's object area; every chunk newer than this one was already
        // freed by earlier rounds of the loop.
        if (addr(first) <= addr(mark) && addr(mark) < addr(c->limit)) {
            pool->chunk = c;
            pool->limit = c->limit;
            pool->base = pool->next = first + (addr(mark) - addr(first));
            return c;
        }
        MplChunk* prev = c->prev;
        free(c);
        c = prev;
    }
    mpl_init(pool);
    return nullptr;
}

int mpl_destroy(MPL* pool)
{
    MplChunk* c = pool->chunk;
    while (c != nullptr) {
        MplChunk* prev = c->prev;
        free(c);
        c = prev;
    }
    mpl_init(pool);
    return 0;
}

void* mpl_calloc(size_t size)
{
    // A zero size asks for one byte, so that a NULL from calloc can only mean out of memory.
    void* p = calloc(1, size ? size : 1);
    if (p == nullptr)
        mpl_oom();
    return p;
}

void mpl_cfree(void* block)
{
    free(block);
}
