// Growing-object memory pool.
//
// A pool builds one object at a time (append, append, ..., finish) in chunks
// of zeroed heap memory and may hold any number of finished objects; all of
// them die together at mpl_destroy. Out of memory is fatal: one log line
// ("out of memory", file "mpl", line 51) and fatal_exit(1).
//
// Layout: a chunk is one zeroed heap block, a header {previous chunk, limit}
// followed by objects. On this 64-bit platform the header is 16 bytes (two
// pointers; the 32-bit design had 8), so the first object of a chunk starts at
// the first 16-byte boundary after the header: (chunk + sizeof(MplChunk) + 15)
// rounded down to 16. Every finished object is followed by spare bytes up to
// the next 16-byte boundary. Chunks are linked newest first.
//
// The growing object moves when a chunk is replaced: never keep a pointer into
// an unfinished object across appends. Pointers to finished objects stay
// valid. The pool never adds a NUL: a string builder appends it itself.
//
// All sizes are size_t; every size computation is overflow-checked (an
// overflow is out of memory).
#pragma once
#include <cstddef>
#include <cstdint>

struct MplChunk {
    MplChunk* prev;   // previous (older) chunk, NULL for the oldest
    char* limit;      // first byte past this chunk's block
};
static_assert(sizeof(MplChunk) == 16, "chunk header layout");

constexpr size_t MPL_ALIGN = 16;

struct MPL {
    MplChunk* chunk;  // current chunk; NULL when empty
    char* base;       // start of the object being built
    char* next;       // next free byte (object size = next - base)
    char* limit;      // first byte past the current chunk
};

void mpl_init(MPL* pool);

// Makes a new chunk with room for the growing object and `need` more bytes and
// moves the growing object there (the design's mpl_newchunk). Used by the
// inline append below; callers normally use mpl_grow.
void mpl_newchunk(MPL* pool, size_t need);

// Appends n bytes to the growing object (a new chunk first when next + n
// reaches or passes the limit).
void mpl_grow(MPL* pool, const void* bytes, size_t n);

// The one-byte append (the users' inline form of mpl_grow): a new chunk for 1
// byte when the next free byte has reached the limit, then store and advance.
inline void mpl_grow1(MPL* pool, char c)
{
    if (pool->next == pool->limit)   // both NULL for an empty pool
        mpl_newchunk(pool, 1);
    *pool->next++ = c;
}

// Appends a NUL-terminated text without its NUL.
void mpl_growstr(MPL* pool, const char* text);

// Finishes the growing object and answers it (NULL only for a pool that never
// had a chunk); the next free byte is rounded up to 16 and becomes the base of
// the next object.
void* mpl_finish(MPL* pool);
// As mpl_finish, with the object's size (before rounding) in *size (may be NULL).
void* mpl_finish_size(MPL* pool, size_t* size);
// Bytes of the growing object so far.
size_t mpl_objsize(const MPL* pool);
// Reserves n bytes at the end of the growing object, answers their address and
// rounds the next free byte after them up to 16.
void* mpl_blank(MPL* pool, size_t n);
// Rounds the next free byte up to 16.
void mpl_align(MPL* pool);
// Reserves n bytes, finishes the object and answers its start. The bytes are
// zero only when they come from a fresh chunk (memory given back with
// mpl_freeto keeps its old contents).
void* mpl_alloc(MPL* pool, size_t n);
// NULL mark: drops the growing object. Otherwise the chunk whose object area
// holds the mark becomes current with base = next = mark, newer chunks are
// freed, and that chunk is answered; no chunk holds the mark: every chunk is
// freed, the pool is cleared and NULL is answered.
MplChunk* mpl_freeto(MPL* pool, const void* mark);
// Frees every chunk and clears the pool; answers 0.
int mpl_destroy(MPL* pool);

// Zeroed allocation with the pool's out-of-memory ending, and its free.
void* mpl_calloc(size_t size);
void mpl_cfree(void* block);
