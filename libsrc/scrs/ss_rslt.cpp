// Static result sets: the fill right after execution and row reads from the
// cache's memory or its windows.
#include "scrs/ss_rslt.h"

#include <algorithm>
#include <cstdlib>

#include "util/colbuf_ops.h"
#include "util/log.h"

namespace {

// Hands the caller an empty buffer: a new record, or its own one emptied.
StatusCode GiveEmpty(ColBufSet** out)
{
    if (*out) {
        ColBufSetFree(*out);
        return ST_OK;
    }
    *out = static_cast<ColBufSet*>(std::calloc(1, sizeof(ColBufSet)));
    return *out ? ST_OK : ST_NO_MEMORY;
}

// Whether rows [start, start + count) lie more than a rowset away from the
// loaded window: a random position, which a new window would not serve twice.
// Scrolling on from the window, or the first read, moves the window.
bool Jump(const SS_RSLT* r, int32_t start, int32_t count)
{
    if (r->windowStart < 0 || start >= r->total) return false;
    const int64_t lo = static_cast<int64_t>(r->windowStart) - count;
    const int64_t hi = static_cast<int64_t>(r->windowStart) + r->rows->rowCount + count;
    return static_cast<int64_t>(start) + count < lo || start > hi;
}

}  // namespace

StatusCode SS_Create(SS_RSLT** out)
{
    if (!out) return ST_GENERAL_ERROR;
    *out = nullptr;
    auto* r = static_cast<SS_RSLT*>(std::calloc(1, sizeof(SS_RSLT)));
    auto* rows = static_cast<ColBufSet*>(std::calloc(1, sizeof(ColBufSet)));
    if (!r || !rows) {
        std::free(r);
        std::free(rows);
        return ST_NO_MEMORY;
    }
    r->rows = rows;
    r->windowStart = 0;
    r->nextRow = 0;
    DSC_Init(&r->cache);
    *out = r;
    return ST_OK;
}

void SS_Clear(SS_RSLT* r)
{
    if (!r) return;
    ColBufSetFree(r->rows);
    DSC_Close(&r->cache);
    r->nextRow = 0;
    r->windowStart = 0;
    r->total = 0;
}

void SS_Destroy(SS_RSLT** r)
{
    if (!r || !*r) return;
    SS_Clear(*r);
    std::free((*r)->rows);
    std::free(*r);
    *r = nullptr;
}

StatusCode SS_GetRsltSet(SS_RSLT* r, const AgentInterface* lower, AgentHandle stmt, int32_t* rowCount)
{
    if (!r) return ST_GENERAL_ERROR;
    SS_Clear(r);
    const StatusCode st = DSC_Fill(&r->cache, lower, stmt, r->rows, &r->total);
    if (rowCount) *rowCount = r->total;
    // Rows in the files: no window is loaded yet.
    if (r->cache.state == DSC_IN_FILES) r->windowStart = -1;
    if (st != ST_OK) log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "SS_GetRsltSet: Could not fill dataset cache");
    return st;
}

bool SS_RowInMemory(const SS_RSLT* r, int32_t row, const ColBufSet** set, int32_t* at)
{
    if (!r || !r->rows || row < 0 || r->windowStart < 0 || row < r->windowStart ||
        static_cast<int64_t>(row) - r->windowStart >= r->rows->rowCount)
        return false;
    *set = r->rows;
    *at = row - r->windowStart;
    return true;
}

StatusCode SS_GetRows(SS_RSLT* r, int32_t first, int32_t count, ColBufSet** out)
{
    if (!r || !r->rows || !out || first < SS_NEXT || count < 0) return ST_GENERAL_ERROR;
    const bool forward = first == SS_NEXT;
    if ((forward && r->nextRow == SS_NEXT_END) || count == 0) return GiveEmpty(out);
    const int32_t start = forward ? r->nextRow : first;
    if (start < 0) return ST_GENERAL_ERROR;

    if (r->cache.state == DSC_IN_FILES && Jump(r, start, count)) {
        // Rows far from the window come straight from the files; the window
        // stays for a return to its rows.
        const bool made = !*out;
        StatusCode st = GiveEmpty(out);
        if (st == ST_OK) st = DSC_ReadRows(&r->cache, *out, start, count);
        if (st != ST_OK && *out && made) ColBufSetDestroy(out);
        if (st == ST_OK) r->nextRow = forward ? ((*out)->rowCount == count ? start + count : SS_NEXT_END) : first;
        return st;
    }
    if (r->cache.state == DSC_IN_FILES) {
        const StatusCode st = DSC_EnsureWindow(&r->cache, start, count, &r->windowStart, r->rows);
        if (st != ST_OK) {
            if (*out) ColBufSetFree(*out);
            return st;
        }
    }
    // The window's rows from start on, at most count: none when start lies
    // outside the rows the window holds (past the end of the result).
    int64_t n = 0;
    if (r->windowStart >= 0 && start >= r->windowStart)
        n = std::clamp<int64_t>(static_cast<int64_t>(r->rows->rowCount) + r->windowStart - start, 0, count);
    const bool made = !*out;
    StatusCode st = ColBufSetMakeLike(out, r->rows, static_cast<int32_t>(n));
    for (int32_t i = 0; st == ST_OK && i < n; ++i)
        st = ColBufSetCopyRow(*out, r->rows, i, start - r->windowStart + i, 0);
    if (st != ST_OK) {
        if (*out) {
            ColBufSetFree(*out);
            if (made) {
                std::free(*out);
                *out = nullptr;
            }
        }
        return st;
    }

    if (!forward) r->nextRow = first;
    else if (n == count) r->nextRow = start + count;
    else r->nextRow = SS_NEXT_END;
    return ST_OK;
}

StatusCode SS_ReplaceRow(SS_RSLT* r, int32_t row, ColBufSet* src, int32_t srcRow)
{
    if (!r || !r->rows || !src || row < 0) return ST_GENERAL_ERROR;
    if (r->cache.state != DSC_IN_FILES)
        return row < r->rows->rowCount ? ColBufSetCopyRow(r->rows, src, row, srcRow, 0) : ST_GENERAL_ERROR;
    if (!xf_replace_row(r->cache.data, r->cache.index, src, srcRow, row)) return ST_GENERAL_ERROR;
    // The loaded window shows the row as the files now hold it.
    if (r->windowStart >= 0 && row >= r->windowStart && row - r->windowStart < r->rows->rowCount)
        return ColBufSetCopyRow(r->rows, src, row - r->windowStart, srcRow, 0);
    return ST_OK;
}
