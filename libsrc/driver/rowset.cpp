/*
 * Allocates and frees a rowset's status array and row buffers, and keeps a grid of count by
 * writtenWidth flags marking which columns of each entry the cursor's own change wrote. RowsetInit
 * clears first, so it can also refill a used record. RowsetRoomForWritten must run before
 * RowsetNoteWritten, which ignores any entry or column outside the grid.
 */
#include "driver/rowset.h"

#include <cstdlib>
#include <cstring>

#include "util/sqlstate.h"

namespace {
constexpr int16_t ROW_NOROW = 3;
}

StatusCode RowsetCreate(Rowset** out, int32_t n)
{
    if (!out || n < 1) return SC_S1000_GENERAL;
    // calloc leaves every pointer null, so the RowsetClear inside RowsetInit frees nothing on a
    // new record.
    auto* r = (Rowset*)calloc(1, sizeof(Rowset));
    if (!r) return SC_S1001_NO_MEMORY;
    StatusCode st = RowsetInit(r, n);
    if (st != ST_OK) {
        free(r);
        return st;
    }
    *out = r;
    return ST_OK;
}

StatusCode RowsetInit(Rowset* r, int32_t n)
{
    if (!r || n < 1) return SC_S1000_GENERAL;
    RowsetClear(r);
    r->statuses = (int16_t*)malloc(sizeof(int16_t) * (size_t)n);
    if (!r->statuses) return SC_S1001_NO_MEMORY;
    r->rows = (ColBufSet*)calloc(1, sizeof(ColBufSet));
    if (!r->rows) {
        free(r->statuses);
        r->statuses = nullptr;
        return SC_S1001_NO_MEMORY;
    }
    for (int32_t i = 0; i < n; ++i) r->statuses[i] = ROW_NOROW;
    StatusCode st = ColBufSetInit(r->rows, 0);
    if (st == ST_OK) r->count = n;
    return st;
}

void RowsetClear(Rowset* r)
{
    if (!r) return;
    if (r->rows) {
        ColBufSetFree(r->rows);
        free(r->rows);
        r->rows = nullptr;
    }
    free(r->statuses);
    r->statuses = nullptr;
    free(r->written);
    r->written = nullptr;
    r->writtenWidth = 0;
    r->count = 0;
}

void RowsetFree(Rowset** r)
{
    if (!r || !*r) return;
    RowsetClear(*r);
    free(*r);
    *r = nullptr;
}

StatusCode RowsetRoomForWritten(Rowset* r, int32_t columns)
{
    // The grid only grows. For example, with count 2 and width 3, asking for 5 columns copies each
    // entry's 3 flags to offset e*5 and zeroes the 2 new flags.
    if (!r || r->count < 1 || columns <= r->writtenWidth) return ST_OK;
    auto* flags = (uint8_t*)calloc((size_t)r->count, (size_t)columns);
    if (!flags) return SC_S1001_NO_MEMORY;
    // When no grid exists yet, the loop copies nothing.
    for (int32_t e = 0; r->written && e < r->count; ++e)
        memcpy(flags + (size_t)e * columns, r->written + (size_t)e * r->writtenWidth, (size_t)r->writtenWidth);
    free(r->written);
    r->written = flags;
    r->writtenWidth = columns;
    return ST_OK;
}

void RowsetNoteWritten(Rowset* r, int32_t e, uint16_t column)
{
    if (r && r->written && e >= 0 && e < r->count && column < r->writtenWidth)
        r->written[(size_t)e * r->writtenWidth + column] = 1;
}

bool RowsetWritten(const Rowset* r, int32_t e, uint16_t column)
{
    return r && r->written && e >= 0 && e < r->count && column < r->writtenWidth &&
           r->written[(size_t)e * r->writtenWidth + column];
}

void RowsetReadAgain(Rowset* r, int32_t e)
{
    // Clears every column flag of entry e at once.
    if (r && r->written && e >= 0 && e < r->count) memset(r->written + (size_t)e * r->writtenWidth, 0, (size_t)r->writtenWidth);
}
