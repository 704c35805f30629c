// The cursor layer's side of bulk operations by bookmark (slot 42). A
// bookmark is the 1-based row number of the cursor's result. The slot owns
// the new-value block and the column numbers it is handed and frees them on
// every path; the caller gets one status per bookmark.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include <sqlext.h>

#include "driver/rowset.h"
#include "drv_jdbc/agent_records.h"
#include "scrs/ks_keyset.h"
#include "scrs/scs_keys.h"
#include "scrs/scs_layer.h"
#include "scrs/scs_postext.h"
#include "scrs/scs_rowchange.h"
#include "scrs/scs_static.h"
#include "scrs/ss_rslt.h"
#include "util/colbuf.h"
#include "util/colbuf_ops.h"
#include "util/sqlstate.h"

namespace {

bool Keyed(const SCS_CURSOR* c) { return c->cursorType == SCS_KEYSET && c->keysetText && c->keysetSize == 0; }

// Rows of a result set in the order of the bookmarks, copied out of one read
// of the rows the bookmarks span (they lie in one rowset).
StatusCode RowsOfBookmarks(SS_RSLT* from, int32_t rowCount, const int32_t* bookmarks, int32_t n, ColBufSet** out)
{
    *out = nullptr;
    int32_t lo = INT32_MAX, hi = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (bookmarks[i] < 1 || bookmarks[i] > rowCount) return SC_IM925_BOOKMARK_OUTSIDE_ROWSET;
        lo = std::min(lo, bookmarks[i]);
        hi = std::max(hi, bookmarks[i]);
    }
    ColBufSet* range = nullptr;
    StatusCode st = SS_GetRows(from, lo - 1, hi - lo + 1, &range);
    if (st == ST_OK && range->rowCount != hi - lo + 1) st = SC_S1000_GENERAL;
    if (st == ST_OK) st = ColBufSetMakeLike(out, range, n);
    for (int32_t i = 0; st == ST_OK && i < n; ++i) st = ColBufSetCopyRow(*out, range, i, bookmarks[i] - lo, 0);
    ColBufSetDestroy(&range);
    if (st != ST_OK) ColBufSetDestroy(out);
    return st;
}

// The rows of the bookmarks, in the application's order: a keyset-driven
// cursor fetches them again by their keys (a row whose key did not come back
// was deleted since), a static cursor reads them from its own copy of the
// result. A failure hands out no rowset.
StatusCode FetchByBookmark(SCS_CURSOR* c, const int32_t* bookmarks, int32_t n, int16_t* statuses, int32_t* outCount,
                           Rowset** outRowset)
{
    std::vector<uint8_t> found((size_t)n, 1);
    ColBufSet* rows = nullptr;
    StatusCode st;
    if (Keyed(c)) {
        ColBufSet* keys = nullptr;
        st = c->flags & SCSF_STATIC_READ ? (StatusCode)ST_OK : scs_p_BuildKeyset(c);
        if (st == ST_OK) st = RowsOfBookmarks(c->keyset->keys, c->keyset->keyCount, bookmarks, n, &keys);
        if (st == ST_OK) st = scs_p_RefetchKeys(c, keys, &rows, found.data());
        ColBufSetDestroy(&keys);
    } else if (c->cursorType == SCS_STATIC) {
        st = scs_p_ReadStatic(c);
        if (st == ST_OK) st = RowsOfBookmarks(c->staticResult, c->rowCount, bookmarks, n, &rows);
        if (st == ST_OK) st = scs_p_StaticHideKeys(c, rows);
    } else {
        st = SC_IM924_BULK_NOT_SUPPORTED;
    }
    Rowset* rs = nullptr;
    if (st == ST_OK) st = RowsetCreate(&rs, std::max(c->rowsetSize, n));
    if (st != ST_OK) {
        ColBufSetDestroy(&rows);
        return st;
    }
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        int16_t status = SQL_ROW_DELETED;
        if (!found[(size_t)i]) c->keyset->statuses[bookmarks[i] - 1] = SQL_ROW_DELETED;
        else if (Keyed(c)) status = SQL_ROW_SUCCESS;
        else status = scs_p_StaticRowStatus(c, bookmarks[i] - 1);
        count += found[(size_t)i];
        statuses[i] = rs->statuses[i] = status;
    }
    ColBufSetFree(rs->rows);
    *rs->rows = *rows;   // the buffers move over
    free(rows);
    *outCount = count;
    *outRowset = rs;
    return ST_OK;
}

// Updates or deletes the rows of the bookmarks by their keys; the statuses
// say which were changed (a row gone or, under value comparison, changed
// underneath stays an error). Keyset-driven cursors and static cursors that
// carry their keys reach their rows.
StatusCode ChangeByBookmark(SCS_CURSOR* c, uint16_t op, const int32_t* bookmarks, int32_t n, const ColBufSet* values,
                            const int16_t* columns, uint16_t columnCount, int16_t* statuses, int32_t* outCount)
{
    c->rowsAffected = 0;
    StatusCode st = SCS_ChangeRefusal(c->concurrency, c->analysisFlags);
    if (st != ST_OK) return st;
    if (!Keyed(c) && !scs_p_StaticKeyed(c)) return SC_S1009_INVALID_ARG;
    if (op == SQL_UPDATE_BY_BOOKMARK && (!values || !columns || values->rowCount < n)) return SC_S1000_GENERAL;
    std::vector<SCS_CHANGEROW> rows;
    for (int32_t i = 0; i < n; ++i) {
        if (bookmarks[i] < 1 || bookmarks[i] > c->keyset->keyCount) return SC_IM925_BOOKMARK_OUTSIDE_ROWSET;
        rows.push_back(SCS_CHANGEROW{bookmarks[i] - 1, i, false});
    }
    st = SCS_ChangeRows(c, op == SQL_UPDATE_BY_BOOKMARK ? SCS_RC_UPDATE : SCS_RC_DELETE, rows.data(), n,
                        op == SQL_UPDATE_BY_BOOKMARK ? values : nullptr, columns, columnCount, statuses);
    SCS_PullChangeErrs(c);
    *outCount = std::max(c->rowsAffected, 0);
    return st;
}

}  // namespace

StatusCode SCS_BulkOperations(AgentHandle stmt, uint16_t op, const int32_t* bookmarks, int32_t n, ColBufSet* values,
                              int16_t* columns, uint16_t columnCount, int16_t** outStatuses, int32_t* outCount,
                              Rowset** outRowset)
{
    // The new values and the column numbers are ours from here on: freed
    // once, whatever happens.
    const SCS_OwnedChange owned{values, columns};
    if (outStatuses) *outStatuses = nullptr;
    if (outCount) *outCount = 0;
    if (outRowset) *outRowset = nullptr;
    AgentStatement* s = agentStmtFromHandle(stmt);
    if (!s) return SC_S1009_INVALID_ARG;
    if (op == SQL_ADD || !bookmarks || n < 0 || !outStatuses || !outCount || (op == SQL_UPDATE_BY_BOOKMARK && !values) ||
        (op == SQL_FETCH_BY_BOOKMARK && !outRowset))
        return SC_S1000_GENERAL;
    *outStatuses = (int16_t*)malloc(sizeof(int16_t) * (size_t)(n > 0 ? n : 1));
    if (!*outStatuses) return SC_S1001_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) (*outStatuses)[i] = SQL_ROW_ERROR;
    SCS_CURSOR* c = &s->cursor;
    StatusCode st;
    switch (op) {
    case SQL_FETCH_BY_BOOKMARK: st = FetchByBookmark(c, bookmarks, n, *outStatuses, outCount, outRowset); break;
    case SQL_UPDATE_BY_BOOKMARK:
    case SQL_DELETE_BY_BOOKMARK:
        st = ChangeByBookmark(c, op, bookmarks, n, values, columns, columnCount, *outStatuses, outCount);
        break;
    default: st = ST_OK; break;
    }
    if (st != ST_OK) scs_p_PullAuxErrs(c);
    return st;
}
