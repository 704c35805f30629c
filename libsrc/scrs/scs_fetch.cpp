// The scrolling fetch engine: a fresh rowset per scrolling fetch, filled by
// cursor type. Static cursors read from the static result set; forward-only
// cursors take the next rows from below.
#include <algorithm>

#include "driver/rowset.h"
#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_records.h"
#include "scrs/scs_layer.h"
#include "scrs/ks_keyset.h"
#include "scrs/scs_dynfetch.h"
#include "scrs/scs_keys.h"
#include "scrs/scs_static.h"
#include "scrs/ss_rslt.h"
#include "util/colbuf_ops.h"
#include "util/sql_analyse.h"
#include "util/sqlstate.h"

namespace {

constexpr int16_t ROW_SUCCESS = 0;

// A failure of the statement below after rows of the rowset were read: the
// rows go to the application and the failure answers the next fetch, as a
// block read below defers one.
StatusCode DeferFailure(SCS_CURSOR* c, StatusCode st)
{
    AgentStatement* below = agentStmtFromHandle(c->stmtBelow);
    if (!below) return st;
    below->fetchFailure = st;
    agentErrClear(&below->fetchFailureErrs);
    agentErrMove(&below->fetchFailureErrs, &below->errs);
    return ST_OK;
}

// The next rows into the rowset. The statement below may hand out fewer rows
// a call than asked (long values come a row at a time): the rowset is filled
// while rows remain.
StatusCode FetchForward(SCS_CURSOR* c, Rowset* rs)
{
    const DRV_OPS* ops = c->lower->table;
    if (!ops->Fetch) return SC_S1C00_NOT_CAPABLE;
    const int32_t want = rs->count;
    StatusCode st = ops->Fetch(c->stmtBelow, (uint16_t)std::min(want, 65535), rs->rows);
    while (st == ST_OK && rs->rows->rowCount > 0 && rs->rows->rowCount < want) {
        ColBufSet more{};
        st = ops->Fetch(c->stmtBelow, (uint16_t)std::min(want - rs->rows->rowCount, 65535), &more);
        const int32_t got = st == ST_OK ? more.rowCount : 0;
        if (got > 0) st = ColBufSetAppend(rs->rows, &more);
        ColBufSetFree(&more);
        if (st != ST_OK) {
            st = DeferFailure(c, st);
            break;
        }
        if (got == 0) break;
    }
    if (st != ST_OK) return st;
    for (int32_t i = 0; i < rs->rows->rowCount && i < rs->count; ++i) rs->statuses[i] = ROW_SUCCESS;
    return ST_OK;
}

}  // namespace

StatusCode scs_p_ReadStatic(SCS_CURSOR* c)
{
    if (c->flags & SCSF_STATIC_READ) return ST_OK;
    if (scs_p_StaticKeyed(c)) return scs_p_ReadStaticKeyed(c);
    StatusCode st = SS_GetRsltSet(c->staticResult, c->lower, c->stmtBelow, &c->rowCount);
    if (st != ST_OK) return st;
    // The rows are ours now; the statement below is free for other work. A
    // procedure call keeps its statement for the output parameters, and it
    // and a statement list for the results that may follow.
    const AgentStatement* below = agentStmtFromHandle(c->stmtBelow);
    const bool more = scs_p_IsCall(c) || (below && sqlIsList(below->sql));
    if (!more && c->concurrency != SCS_CONCUR_LOCK && c->lower->table->CloseCursor)
        c->lower->table->CloseCursor(c->stmtBelow);
    c->flags |= SCSF_STATIC_READ;
    return ST_OK;
}

StatusCode scs_p_RowsetStart(SCS_CURSOR* c, int32_t target, int64_t total, int64_t* start)
{
    int64_t s;
    if (target > 0)
        s = (int64_t)target - 1;
    else if (target < 0)
        s = (int64_t)target + total;
    else
        s = std::max<int64_t>(total - c->rowsetSize, 0);
    // Back from the end past row 1 (ABSOLUTE -n beyond the rows): the first
    // rowset while n reaches back no further than a rowset.
    const bool clipped = s < 0 && -(int64_t)target <= std::max(c->rowsetSize, 1);
    if (clipped) s = 0;
    *start = s;
    if (s < 0) {
        c->position = SCS_POS_BEFORE;
        return SC_IM910_BEFORE_START;
    }
    if (s >= total) {
        c->position = SCS_POS_AFTER;
        return SC_IM911_BEYOND_END;
    }
    c->firstRow = (int32_t)s + 1;
    return clipped ? (StatusCode)SC_01S06_FETCH_BEFORE_FIRST : (StatusCode)ST_OK;
}

StatusCode scs_p_FetchStatic(SCS_CURSOR* c, Rowset* rs, int32_t target)
{
    StatusCode st = scs_p_ReadStatic(c);
    if (st != ST_OK) return st;
    int64_t s = 0;
    const StatusCode at = scs_p_RowsetStart(c, target, c->rowCount, &s);
    if (at != ST_OK && at != SC_01S06_FETCH_BEFORE_FIRST) return at;
    st = SS_GetRows(c->staticResult, (int32_t)s, c->rowsetSize, &rs->rows);
    if (st == ST_OK) st = scs_p_StaticHideKeys(c, rs->rows);
    if (st != ST_OK) return st;
    for (int32_t i = 0; i < rs->rows->rowCount && i < rs->count; ++i) rs->statuses[i] = scs_p_StaticRowStatus(c, s + i);
    return at;
}

int16_t scs_p_StaticRowStatus(SCS_CURSOR* c, int64_t k)
{
    KSD* ks = c->keyset;
    if (!ks || ks->keyCount <= 0 || k >= ks->keyCount) return ROW_SUCCESS;
    // Updates and errors show once; deletions and additions stay.
    if (ks->statuses[k] == 2 || ks->statuses[k] == 5) ks->statuses[k] = ROW_SUCCESS;
    return ks->statuses[k];
}

StatusCode SCS_ExtFetch(AgentHandle h, Rowset** out, int32_t target, int32_t* outRows, int32_t* outTotal,
                        uint16_t orientation)
{
    AgentStatement* s = agentStmtFromHandle(h);
    if (!s || !out || !outRows || !outTotal) return SC_S1009_INVALID_ARG;
    SCS_CURSOR* c = &s->cursor;
    if (!(c->flags & SCSF_OPEN) && c->cursorType != SCS_FORWARD_ONLY &&
        !(c->cursorType == SCS_STATIC && c->concurrency == SCS_CONCUR_READ_ONLY))
        return SC_24000_CURSOR_STATE;
    c->rowsAffected = -1;
    *outRows = 0;
    *out = nullptr;
    Rowset* rs = nullptr;
    StatusCode st = RowsetCreate(&rs, std::max(c->rowsetSize, 1));
    if (st != ST_OK) return st;
    switch (c->cursorType) {
    case SCS_FORWARD_ONLY: st = FetchForward(c, rs); break;
    case SCS_STATIC: st = scs_p_FetchStatic(c, rs, target); break;
    case SCS_KEYSET:
    case SCS_DYNAMIC:
        if (scs_p_IsWindowed(c)) {
            // A scrolling fetch without orientation cannot move a window.
            st = orientation == 0 ? SC_S1C00_NOT_CAPABLE : scs_p_FetchWindowed(c, orientation, target, rs);
            break;
        }
        if (c->cursorType == SCS_KEYSET && c->keysetText) {
            st = scs_p_FetchKeyset(c, rs, target);
            break;
        }
        [[fallthrough]];
    default: st = orientation == 0 ? SC_S1C00_NOT_CAPABLE : SC_S1106_FETCH_TYPE; break;
    }
    // The first rowset, fetched for one that began before row 1, is handed
    // over with the warning.
    const bool clipped = st == SC_01S06_FETCH_BEFORE_FIRST;
    if (clipped) st = ST_OK;
    if (st != ST_OK) {
        RowsetFree(&rs);
        scs_p_PullAuxErrs(c);
        return st;
    }
    *outTotal = c->rowCount;
    *outRows = rs->rows->rowCount;
    if (!c->retrieveData) {
        // Statuses only: the values are dropped, the row count kept for GetColumn's checks.
        const int32_t n = rs->rows->rowCount;
        ColBufSetFree(rs->rows);
        *outRows = n;
    }
    *out = rs;
    if (*outRows == 0) return SC_IM907_NO_DATA_FOUND;
    c->position = 1;
    return clipped ? (StatusCode)SC_01S06_FETCH_BEFORE_FIRST : (StatusCode)ST_OK;
}
