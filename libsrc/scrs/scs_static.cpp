// Static cursors that change rows: the copy of the result carries each row's
// key, read in the same SELECT as the row itself.
#include "scrs/scs_static.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_records.h"
#include "scrs/ks_keyset.h"
#include "scrs/scr_analyse.h"
#include "scrs/scs_keys.h"
#include "scrs/scs_rowchange.h"
#include "scrs/ss_rslt.h"
#include "util/colbuf_ops.h"
#include "util/containers.h"
#include "util/log.h"
#include "util/sqlstate.h"

namespace {

const DRV_OPS* Below(const SCS_CURSOR* c) { return c->lower->table; }

// A read-only copy instead, and the application is told.
StatusCode ReadOnlyCopy(SCS_CURSOR* c, const char* why, const char* text)
{
    log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "static cursor read-only (%s): %s", why, text ? text : "");
    scs_p_ChangeCursorType(c);
    return SC_01S02_OPTION_CHANGED;
}

// Whether some select-list item names a column of the table (not only
// expressions).
bool NamesAColumn(const char* text)
{
    SCR_ANALYSIS an;
    SCR_InitAnalysis(&an);
    DYNARR* items = arr_Create(sizeof(SCS_COLDESC));
    bool found = false;
    if (items && SCR_AnalyseSQL(&an, text, 0, 0) == ST_OK && SCR_SelectColsGet(&an, items) == ST_OK)
        for (uint32_t i = 0; i < items->count && !found; ++i)
            found = ((const SCS_COLDESC*)arr_Get(items, i))->kind != SCS_COL_EXPR;
    SCR_FreeAnalysis(&an);
    arr_Free(&items, nullptr);
    return found;
}

// The key columns' places in a stored row: behind the application's columns
// (the table's compared columns follow them).
std::vector<uint32_t> KeyPlaces(const SCS_CURSOR* c, const ColBufSet* row)
{
    const uint32_t k = KS_KeyColCount(c->keyset), behind = k + SCS_ComparedCount(c);
    std::vector<uint32_t> places;
    for (uint32_t j = 0; j < k && row->colCount >= behind; ++j) places.push_back(row->colCount - behind + j);
    return places;
}

// The application's columns, described by the SELECT that read them with
// the columns behind them: the application's SELECT itself never runs.
StatusCode TakeResultDescs(SCS_CURSOR* c, uint32_t behind)
{
    if (c->resultDescs || !Below(c)->DescribeCols) return ST_OK;
    uint16_t n = 0;
    ColDesc* d = nullptr;
    StatusCode st = Below(c)->DescribeCols(c->keysetStmt, &n, &d);
    ColDesc* tail = st == ST_OK && n > behind ? ColDescsAlloc(behind) : nullptr;
    if (st == ST_OK && !tail) st = n > behind ? SC_S1001_NO_MEMORY : SC_S1000_GENERAL;
    if (st != ST_OK) {
        ColDescsFree(d, n);
        return st;
    }
    const auto user = (uint16_t)(n - behind);
    memcpy(tail, d + user, sizeof(ColDesc) * behind);
    ColDescsFree(tail, behind);
    c->resultDescs = d;
    c->resultColCount = user;
    return ST_OK;
}

}  // namespace

bool scs_p_StaticKeyed(const SCS_CURSOR* c)
{
    return c->cursorType == SCS_STATIC && c->concurrency != SCS_CONCUR_READ_ONLY &&
           c->userKind == SCS_KIND_SELECT && c->keysetText && KS_KeyColCount(c->keyset) > 0;
}

StatusCode scs_p_AnalyseStatic(SCS_CURSOR* c, uint16_t flags, const char* text)
{
    // A row of a join belongs to no one table.
    if (flags & (SCSA_JOIN | SCRF_OUTER_JOIN)) return ReadOnlyCopy(c, "join", text);
    if (!NamesAColumn(text)) return ReadOnlyCopy(c, "no base column", text);
    StatusCode st = scs_p_AnalyseKeyset(c, flags, text);
    if (st != ST_OK) return st;   // a fallback (01S02) or a failure
    std::string plain, sql;
    st = KS_BuildKeyedSelect(c->keyset, text, c->starAs ? c->starAs : "*", &plain, SCS_ComparedBehind(c));
    // Locking concurrency on a data source that locks what it selects: the
    // whole result is locked as it is read.
    const bool locking = c->concurrency == SCS_CONCUR_LOCK && !c->lockByUpdate;
    sql = plain + (locking ? " FOR UPDATE" : "");
    if (st == ST_OK) st = Below(c)->Prepare(c->keysetStmt, sql.c_str());
    if (st == ST_OK && locking) scs_p_GuardStatement(c->keysetStmt);
    if (scs_p_LockByUpdateInstead(c, st, c->keysetStmt)) st = Below(c)->Prepare(c->keysetStmt, (sql = plain).c_str());
    if (st != ST_OK && scs_p_SetUpStopped(c, st)) return st;
    if (st != ST_OK) {
        if (AgentStatement* aux = agentStmtFromHandle(c->keysetStmt)) agentErrClear(&aux->errs);
        return ReadOnlyCopy(c, "the SELECT with its keys was refused", text);
    }
    free(c->keysetText);
    c->keysetText = strdup(sql.c_str());
    return c->keysetText ? (StatusCode)ST_OK : (StatusCode)SC_S1001_NO_MEMORY;
}

StatusCode scs_p_ReadStaticKeyed(SCS_CURSOR* c)
{
    KSD* ks = c->keyset;
    KS_ClearKSD(ks);
    c->rowCount = -1;
    StatusCode st = scs_p_SendParams(c, c->keysetStmt, nullptr, {});
    if (st == ST_OK) st = Below(c)->Execute(c->keysetStmt);
    // A data source may refuse the lock only when it runs the SELECT: the
    // SELECT without it, and rows locked by updates.
    static constexpr char kLock[] = " FOR UPDATE";
    const size_t n = c->keysetText ? strlen(c->keysetText) : 0, lock = sizeof kLock - 1;
    if (n > lock && strcmp(c->keysetText + n - lock, kLock) == 0 && scs_p_LockByUpdateInstead(c, st, c->keysetStmt)) {
        c->keysetText[n - lock] = '\0';
        st = Below(c)->Prepare(c->keysetStmt, c->keysetText);
        if (st == ST_OK) st = scs_p_SendParams(c, c->keysetStmt, nullptr, {});
        if (st == ST_OK) st = Below(c)->Execute(c->keysetStmt);
    }
    // The key columns stand behind the application's, before the compared ones.
    const uint32_t behind = KS_KeyColCount(ks) + SCS_ComparedCount(c);
    if (st == ST_OK) st = scs_p_TakeKeyTypes(c, c->keysetStmt, -(int32_t)behind);
    if (st == ST_OK) st = TakeResultDescs(c, behind);
    int32_t count = 0;
    if (st == ST_OK) st = SS_GetRsltSet(c->staticResult, c->lower, c->keysetStmt, &count);
    if (Below(c)->CloseCursor) Below(c)->CloseCursor(c->keysetStmt);
    if (st == ST_OK && count > 0 && !(ks->statuses = (int16_t*)calloc((size_t)count, sizeof(int16_t))))
        st = SC_S1001_NO_MEMORY;
    if (st != ST_OK) {
        SS_Clear(c->staticResult);
        KS_ClearKSD(ks);
        return st;
    }
    ks->keyCount = count;
    c->rowCount = count;
    c->flags |= SCSF_STATIC_READ;
    if (c->concurrency == SCS_CONCUR_LOCK && c->lockByUpdate && count > 0) return scs_p_LockRows(c, 0, count);
    return ST_OK;
}

StatusCode scs_p_StaticHideKeys(const SCS_CURSOR* c, ColBufSet* rows)
{
    if (!rows || !scs_p_StaticKeyed(c)) return ST_OK;
    const uint32_t behind = KS_KeyColCount(c->keyset) + SCS_ComparedCount(c);
    StatusCode st = ST_OK;
    if (rows->colCount <= behind) return st;
    for (uint32_t j = 0; st == ST_OK && j < behind; ++j) st = ColBufSetDeleteColumn(rows, rows->colCount - 1u);
    return st;
}

StatusCode scs_p_StaticRow(SCS_CURSOR* c, int32_t row, ColBufSet** out)
{
    *out = nullptr;
    StatusCode st = SS_GetRows(c->staticResult, row, 1, out);
    if (st == ST_OK && (*out)->rowCount != 1) st = SC_S1000_GENERAL;
    if (st != ST_OK) ColBufSetDestroy(out);
    return st;
}

StatusCode scs_p_StaticKeys(SCS_CURSOR* c, int32_t row, ColBufSet** out)
{
    *out = nullptr;
    ColBufSet* full = nullptr;
    StatusCode st = scs_p_StaticRow(c, row, &full);
    if (st == ST_OK) st = KS_PickParams(full, 0, KeyPlaces(c, full), out);
    ColBufSetDestroy(&full);
    return st;
}

StatusCode scs_p_StaticTakeUpdates(SCS_CURSOR* c, const std::vector<int32_t>& rows, std::vector<uint8_t>* cameBack)
{
    if (cameBack) cameBack->assign(rows.size(), 1);
    if (rows.empty()) return ST_OK;
    ColBufSet* keys = nullptr;
    StatusCode st = SCS_KeysOf(c, rows, &keys);
    ColBufSet* fresh = nullptr;
    ColBufSet* compared = nullptr;
    std::vector<uint8_t> found(rows.size(), 0);
    if (st == ST_OK) st = scs_p_RefetchKeys(c, keys, &fresh, found.data(), &compared);
    const auto allOf = [](const ColBufSet* set) {
        std::vector<uint32_t> all;
        for (uint32_t col = 0; set && col < set->colCount; ++col) all.push_back(col);
        return all;
    };
    // Each row as stored: the values read again, its key, the compared columns read again.
    for (size_t i = 0; st == ST_OK && i < rows.size(); ++i) {
        if (!found[i]) continue;
        ColBufSet* values = nullptr;
        ColBufSet* row = nullptr;
        ColBufSet* tail = nullptr;
        st = KS_PickParams(fresh, (int32_t)i, allOf(fresh), &values);
        if (st == ST_OK) st = KS_PickParams(keys, (int32_t)i, allOf(keys), &row);
        if (st == ST_OK) st = ColBufSetJoinColumns(row, values);   // row = values, then the key
        if (st == ST_OK && compared) st = KS_PickParams(compared, (int32_t)i, allOf(compared), &tail);
        if (st == ST_OK && tail) st = ColBufSetJoinColumns(tail, row);   // tail = row, then the compared
        if (st == ST_OK) st = ColBufSetFitFloating(c->staticResult->rows, tail ? tail : row);
        if (st == ST_OK) st = SS_ReplaceRow(c->staticResult, rows[i], tail ? tail : row, 0);
        ColBufSetDestroy(&values);
        ColBufSetDestroy(&row);
        ColBufSetDestroy(&tail);
    }
    if (st == ST_OK && cameBack) *cameBack = found;
    ColBufSetDestroy(&compared);
    ColBufSetDestroy(&fresh);
    ColBufSetDestroy(&keys);
    if (st != ST_OK && st != SC_S1001_NO_MEMORY)
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "static copy keeps the old values of updated rows (%d)", (int)st);
    return st;
}

StatusCode scs_p_StaticReadAgain(SCS_CURSOR* c, int32_t row)
{
    if (!scs_p_StaticKeyed(c) || !(c->flags & SCSF_STATIC_READ) || c->firstRow < 1) return ST_OK;
    KSD* ks = c->keyset;
    const int32_t first = c->firstRow - 1;
    std::vector<int32_t> rows;
    for (int32_t k = row > 0 ? row - 1 : 0; k < (row > 0 ? row : c->rowsetSize) && first + k < ks->keyCount; ++k)
        if (ks->statuses[first + k] != SCS_ROW_DELETED) rows.push_back(first + k);
    std::vector<uint8_t> cameBack;
    const StatusCode st = scs_p_StaticTakeUpdates(c, rows, &cameBack);
    if (st != ST_OK) return st;
    // A row its key no longer finds is gone, from this refresh on.
    for (size_t i = 0; i < rows.size(); ++i)
        if (!cameBack[i]) ks->statuses[rows[i]] = SCS_ROW_DELETED;
    return ST_OK;
}
