#include "driver/rowset.h"

#include <cstdlib>

#include "util/sqlstate.h"

namespace {
constexpr int16_t ROW_NOROW = 3;
}

StatusCode RowsetCreate(Rowset** out, int32_t n)
{
    if (!out || n < 1) return SC_S1000_GENERAL;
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
    r->count = 0;
}

void RowsetFree(Rowset** r)
{
    if (!r || !*r) return;
    RowsetClear(*r);
    free(*r);
    *r = nullptr;
}
