// Keyset-driven cursors at execution and fetch: the keyset SELECT fills the
// keyset with every key of the result; each rowset is fetched again by its
// keys, so changes others made show and rows others deleted are marked.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/rowset.h"
#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_records.h"
#include "scrs/ks_keyset.h"
#include "scrs/scs_batches.h"
#include "scrs/scs_dynfetch.h"
#include "scrs/scs_keys.h"
#include "scrs/scs_layer.h"
#include "scrs/scs_rowchange.h"
#include "scrs/ss_rslt.h"
#include "util/colbuf_ops.h"
#include "util/log.h"
#include "util/sqlstate.h"

namespace {

constexpr int16_t ROW_SUCCESS = 0;
constexpr int16_t ROW_DELETED = 1;
constexpr int16_t ROW_ERROR = 5;

const DRV_OPS* Below(const SCS_CURSOR* c) { return c->lower->table; }

}  // namespace

StatusCode scs_p_SendParams(SCS_CURSOR* c, AgentHandle stmt, ColBufSet* keys, const std::vector<ParamType>& keyTypes)
{
    ColBufSet* block = keys;
    if ((c->flags & SCSF_PARAMS_KEPT) && c->keptParams) {
        ColBufSet* user = nullptr;
        StatusCode st = ColBufSetClone(&user, c->keptParams);
        if (st == ST_OK && keys) {
            st = ColBufSetJoinColumns(user, keys);
            ColBufSetDestroy(&keys);
        }
        if (st != ST_OK) {
            ColBufSetDestroy(&keys);
            ColBufSetDestroy(&user);
            return st;
        }
        block = user;
    }
    if (block) {
        StatusCode st = Below(c)->SetParams(stmt, block);
        if (st != ST_OK) return st;
    }
    if (!c->paramsNeedTypes || !Below(c)->SetParamTypes) return ST_OK;
    std::vector<ParamType> types = keyTypes;
    types.insert(types.end(), c->userParamTypes, c->userParamTypes + c->userParamTypeCount);
    if (types.empty()) return ST_OK;
    return Below(c)->SetParamTypes(stmt, (uint16_t)std::min<size_t>(types.size(), 65535), types.data());
}

StatusCode scs_p_FetchRows(SCS_CURSOR* c, AgentHandle stmt, int32_t n, ColBufSet** out)
{
    while (!*out || (*out)->rowCount < n) {
        ColBufSet more{};
        const int32_t want = n - (*out ? (*out)->rowCount : 0);
        StatusCode st = Below(c)->Fetch(stmt, (uint16_t)std::min(want, 65535), &more);
        if (st == ST_OK && more.rowCount == 0) {
            ColBufSetFree(&more);
            break;
        }
        if (st == ST_OK && !*out) {
            *out = (ColBufSet*)calloc(1, sizeof(ColBufSet));
            if (!*out) {
                st = SC_S1001_NO_MEMORY;
            } else {
                **out = more;   // the buffers move over
                more = ColBufSet{};
            }
        } else if (st == ST_OK) {
            st = ColBufSetAppend(*out, &more);
        }
        ColBufSetFree(&more);
        if (st != ST_OK) return st;
    }
    return ST_OK;
}

namespace {

// The signatures of sets parameter sets of key values.
std::vector<ParamType> KeyTypes(const SCS_CURSOR* c, int32_t sets)
{
    const uint32_t k = KS_KeyColCount(c->keyset);
    std::vector<ParamType> types;
    for (int32_t s = 0; c->keyset->keyTypes && s < sets; ++s)
        types.insert(types.end(), c->keyset->keyTypes, c->keyset->keyTypes + k);
    return types;
}

// Whether row rk of the keys and row rf of the fetched rows carry the same k
// key values (the key columns stand behind the userCols columns fetched).
bool SameKey(const ColBufSet* keys, int32_t rk, const ColBufSet* fetched, int32_t rf, uint32_t userCols, uint32_t k)
{
    for (uint32_t col = 0; col < k; ++col)
        if (!ColBufSetSameValue(keys, rk, col, fetched, rf, userCols + col)) return false;
    return true;
}

// An empty set laid out as the refetch's rows, for a rowset none of whose
// rows came back.
StatusCode EmptyLike(SCS_CURSOR* c, ColBufSet** out)
{
    uint16_t n = 0;
    ColDesc* d = nullptr;
    StatusCode st = Below(c)->DescribeCols(c->refetchStmt, &n, &d);
    if (st == ST_OK && !(*out = (ColBufSet*)calloc(1, sizeof(ColBufSet)))) st = SC_S1001_NO_MEMORY;
    if (st == ST_OK) st = ColBufSetFromDescs(d, n, 1, *out);
    if (st == ST_OK) (*out)->rowCount = 0;
    ColDescsFree(d, n);
    return st;
}

StatusCode PrepareRefetch(SCS_CURSOR* c, int32_t n)
{
    if (c->refetchText && c->refetchKeys == n) return ST_OK;
    std::string text;
    StatusCode st =
        KS_BuildRefetchSelect(c->keyset, c->stmtText, n, c->starAs ? c->starAs : "*", &text, SCS_ComparedBehind(c));
    if (st != ST_OK) return st;
    // Locking concurrency on a data source that locks what it selects.
    const bool locking = c->concurrency == SCS_CONCUR_LOCK && !c->lockByUpdate;
    if (locking) text += " FOR UPDATE";
    free(c->refetchText);
    c->refetchText = nullptr;
    if ((st = Below(c)->Prepare(c->refetchStmt, text.c_str())) != ST_OK) return st;
    if (locking) scs_p_GuardStatement(c->refetchStmt);
    // n keys name at most n rows, and no more are read: the limit lets the
    // data source send them in one go.
    if ((st = Below(c)->SetProperty(c->refetchStmt, SCS_PROP_MAX_ROWS, &n)) != ST_OK) return st;
    c->refetchText = strdup(text.c_str());
    c->refetchKeys = n;
    return c->refetchText ? (StatusCode)ST_OK : (StatusCode)SC_S1001_NO_MEMORY;
}

}  // namespace

StatusCode scs_p_LockRows(SCS_CURSOR* c, int32_t first, int32_t count)
{
    const int16_t* statuses = SCS_KeyStatuses(c);
    std::vector<SCS_CHANGEROW> rows;
    for (int32_t i = 0; i < count; ++i) {
        const int16_t status = statuses[first + i];
        rows.push_back(SCS_CHANGEROW{first + i, -1, status != ROW_SUCCESS && status != SCS_ROW_UPDATED});
    }
    const int32_t affected = c->rowsAffected;
    StatusCode st = SCS_ChangeRows(c, SCS_RC_LOCK, rows.data(), count, nullptr, nullptr, 0, nullptr);
    c->rowsAffected = affected;
    if (st == SC_01S01_ROW_ERROR) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "scs_p_LockRows: Couldn't acquire row lock(s).");
        st = ST_OK;
    }
    // Why the data source refused reaches the application.
    if (st != ST_OK) SCS_PullChangeErrs(c);
    return st;
}

StatusCode scs_p_BuildKeyset(SCS_CURSOR* c)
{
    KSD* ks = c->keyset;
    KS_ClearKSD(ks);
    c->rowCount = -1;
    if (!c->keysetText) return SC_S1000_GENERAL;
    StatusCode st = ST_OK;
    // A window SELECT read before (the cursor was mixed) took the statement.
    if (c->window && !c->window->prepared.empty()) {
        c->window->prepared.clear();
        const int32_t none = 0;
        st = Below(c)->SetProperty(c->keysetStmt, SCS_PROP_MAX_ROWS, &none);   // no row limit
        if (st == SC_01S02_OPTION_CHANGED) st = ST_OK;
        if (st == ST_OK) st = Below(c)->Prepare(c->keysetStmt, c->keysetText);
    }
    if (st == ST_OK) st = scs_p_SendParams(c, c->keysetStmt, nullptr, {});
    if (st == ST_OK) st = Below(c)->Execute(c->keysetStmt);
    if (st == ST_OK) st = scs_p_TakeKeyTypes(c, c->keysetStmt, 0);
    int32_t count = 0;
    if (st == ST_OK) st = SS_GetRsltSet(ks->keys, c->lower, c->keysetStmt, &count);
    if (Below(c)->CloseCursor) Below(c)->CloseCursor(c->keysetStmt);
    if (st != ST_OK) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "KS_GetKeySet_KSD: Could not fill dataset cache");
        KS_ClearKSD(ks);
        return st;
    }
    if (count > 0 && !(ks->statuses = (int16_t*)calloc((size_t)count, sizeof(int16_t)))) {
        KS_ClearKSD(ks);
        return SC_S1001_NO_MEMORY;
    }
    ks->keyCount = count;
    c->rowCount = count;
    c->flags |= SCSF_STATIC_READ;
    return ST_OK;
}

StatusCode scs_p_FetchKeyset(SCS_CURSOR* c, Rowset* rs, int32_t target)
{
    KSD* ks = c->keyset;
    if (!(c->flags & SCSF_STATIC_READ)) {
        StatusCode st = scs_p_BuildKeyset(c);
        if (st != ST_OK) return st;
    }
    const int64_t total = ks->keyCount;
    int64_t s = 0;
    const StatusCode at = scs_p_RowsetStart(c, target, total, &s);
    if (at != ST_OK && at != SC_01S06_FETCH_BEFORE_FIRST) return at;
    const int32_t count = (int32_t)std::min<int64_t>(std::max(c->rowsetSize, 1), total - s);
    ColBufSet* keys = nullptr;
    StatusCode st = SS_GetRows(ks->keys, (int32_t)s, count, &keys);
    if (st == ST_OK && keys->rowCount != count) st = SC_S1000_GENERAL;
    if (st == ST_OK) st = scs_p_RefetchRowset(c, keys, ks->statuses + s, rs, (int32_t)s);
    if (st == ST_OK && c->concurrency == SCS_CONCUR_LOCK && c->lockByUpdate) st = scs_p_LockRows(c, (int32_t)s, count);
    ColBufSetDestroy(&keys);
    return st == ST_OK ? at : st;
}

namespace {

// The rows of keys, by batches of keys, into *fetched (each row: the user's
// columns, the keys, the compared columns).
StatusCode RefetchBatches(SCS_CURSOR* c, const ColBufSet* keys, ColBufSet** fetched)
{
    const int32_t count = keys->rowCount;
    const SCS_Batches b = scs_p_RowsPerStmt(c, (int32_t)KS_KeyColCount(c->keyset));
    StatusCode st = PrepareRefetch(c, b.rowsPerStmt);
    for (int32_t first = 0; st == ST_OK && first < count; first += b.rowsPerStmt) {
        ColBufSet* params = nullptr;
        const int32_t distinct = std::min(b.rowsPerStmt, count - first);
        st = KS_RowToParams(keys, first, b.rowsPerStmt, distinct, &params);
        if (st == ST_OK) st = scs_p_SendParams(c, c->refetchStmt, params, KeyTypes(c, b.rowsPerStmt));
        if (st == ST_OK) st = Below(c)->Execute(c->refetchStmt);
        const int32_t before = *fetched ? (*fetched)->rowCount : 0;
        if (st == ST_OK) st = scs_p_FetchRows(c, c->refetchStmt, before + distinct, fetched);
        if (Below(c)->CloseCursor) Below(c)->CloseCursor(c->refetchStmt);
    }
    // A read that failed (its table dropped) may leave no statement to run
    // again: the next read prepares its text anew.
    if (st != ST_OK) {
        free(c->refetchText);
        c->refetchText = nullptr;
    }
    return st;
}

}  // namespace

namespace {

// SQLSTATE classes of a refused statement form: a syntax or access rule
// violation, a feature not supported.
constexpr const char* kFormRefusedClasses[] = {"42", "0A"};

}  // namespace

// By the failure's SQLSTATE class or by the JDBC driver's syntax or feature
// exception: a lock timeout, a deadlock or a lost connection is no refusal
// of the form.
bool scs_p_FormRefused(AgentHandle stmt)
{
    const AgentStatement* s = agentStmtFromHandle(stmt);
    const AgentError* e = s ? s->errs.first : nullptr;
    if (!e) return false;
    if (e->formRefused) return true;
    for (const char* cls : kFormRefusedClasses)
        if (e->sqlState && strncmp(e->sqlState, cls, 2) == 0) return true;
    return false;
}

bool scs_p_LockByUpdateInstead(SCS_CURSOR* c, StatusCode st, AgentHandle stmt)
{
    if (st == ST_OK || st == SC_S1001_NO_MEMORY || c->concurrency != SCS_CONCUR_LOCK || c->lockByUpdate) return false;
    if (!scs_p_FormRefused(stmt)) return false;
    log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "SELECT ... FOR UPDATE refused (%d): rows locked by updates", (int)st);
    c->lockByUpdate = 1;
    if (AgentStatement* aux = agentStmtFromHandle(stmt)) agentErrClear(&aux->errs);
    return true;
}

StatusCode scs_p_RefetchKeys(SCS_CURSOR* c, const ColBufSet* keys, ColBufSet** out, uint8_t* found,
                             ColBufSet** compared)
{
    *out = nullptr;
    if (compared) *compared = nullptr;
    const int32_t count = keys->rowCount;
    const uint32_t k = KS_KeyColCount(c->keyset);
    ColBufSet* fetched = nullptr;
    StatusCode st = RefetchBatches(c, keys, &fetched);
    // A data source may refuse to lock what this SELECT reads (some refuse
    // FOR UPDATE beside ORDER BY): the rows are read plainly and locked by
    // updates instead.
    if (scs_p_LockByUpdateInstead(c, st, c->refetchStmt)) {
        ColBufSetDestroy(&fetched);
        c->refetchKeys = 0;
        st = RefetchBatches(c, keys, &fetched);
    }
    // Every expected key takes the fetched row that carries it, wherever it
    // came in the result (others may have changed the order columns); a key
    // that came back nowhere is a row deleted since the keyset was built. A
    // key asked for twice takes its row twice.
    if (st == ST_OK && !fetched) st = EmptyLike(c, &fetched);
    // Behind the keys: the table's compared columns.
    const uint32_t m = SCS_ComparedCount(c);
    const uint32_t userCols = fetched && fetched->colCount >= k + m ? fetched->colCount - k - m : 0;
    if (st == ST_OK && fetched && userCols > 0) st = ColBufSetMakeLike(out, fetched, std::max(count, 1));
    std::vector<bool> used(fetched ? (size_t)fetched->rowCount : 0, false);
    // The rows mostly come in the order of the keys: the search for each key
    // starts behind the row the previous key took.
    int32_t next = 0;
    for (int32_t i = 0; st == ST_OK && *out && i < count; ++i) {
        const int32_t rows = fetched->rowCount;
        int32_t match = -1, again = -1;
        for (int32_t step = 0; step < rows && match < 0; ++step) {
            const int32_t j = (next + step) % rows;
            if (!SameKey(keys, i, fetched, j, userCols, k)) continue;
            if (!used[(size_t)j]) match = j;
            else if (again < 0) again = j;
        }
        if (match < 0) match = again;
        if (match >= 0) next = (match + 1) % rows;
        found[i] = match >= 0;
        if (match >= 0) {
            used[(size_t)match] = true;
            st = ColBufSetCopyRow(*out, fetched, i, match, 0);
        } else {
            st = ColBufSetInsertNullRow(*out, i);
        }
    }
    if (st == ST_OK && *out && compared && m > 0) {
        st = ColBufSetClone(compared, *out);
        for (uint32_t col = 0; st == ST_OK && col < userCols + k; ++col) st = ColBufSetDeleteColumn(*compared, 0);
    }
    for (uint32_t col = 0; st == ST_OK && *out && col < k + m; ++col) st = ColBufSetDeleteColumn(*out, userCols);
    if (st == ST_OK && !*out) st = SC_S1000_GENERAL;
    if (st != ST_OK) {
        ColBufSetDestroy(out);
        if (compared) ColBufSetDestroy(compared);
    }
    ColBufSetDestroy(&fetched);
    return st;
}

StatusCode scs_p_RefetchRowset(SCS_CURSOR* c, const ColBufSet* keys, int16_t* statuses, Rowset* rs, int32_t first)
{
    const int32_t count = keys->rowCount;
    ColBufSet* out = nullptr;
    ColBufSet* compared = nullptr;
    std::vector<uint8_t> found((size_t)std::max(count, 1), 0);
    StatusCode st = scs_p_RefetchKeys(c, keys, &out, found.data(), &compared);
    if (st == ST_OK) st = SCS_KeepCompared(c, out, compared, first);
    ColBufSetDestroy(&compared);
    if (st != ST_OK) {
        ColBufSetDestroy(&out);
        return st;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!found[(size_t)i]) statuses[i] = ROW_DELETED;
        else if (statuses[i] == ROW_ERROR) statuses[i] = ROW_SUCCESS;
    }
    ColBufSetFree(rs->rows);
    *rs->rows = *out;
    free(out);
    for (int32_t i = 0; i < count && i < rs->count; ++i) rs->statuses[i] = statuses[i];
    return ST_OK;
}

StatusCode scs_p_FetchKeysetBlock(SCS_CURSOR* c, uint16_t maxRows, ColBufSet* rows)
{
    ColBufSetFree(rows);
    if (c->fetchNext < 1 || c->fetchNext > c->keyset->keyCount) return ST_OK;
    Rowset* rs = nullptr;
    StatusCode st = RowsetCreate(&rs, maxRows);
    if (st != ST_OK) return st;
    const int32_t rowset = c->rowsetSize;
    c->rowsetSize = maxRows;
    st = scs_p_FetchKeyset(c, rs, c->fetchNext);
    c->rowsetSize = rowset;
    if (st == ST_OK) {
        c->fetchNext += rs->rows->rowCount;
        *rows = *rs->rows;   // the buffers move over
        *rs->rows = ColBufSet{};
    }
    RowsetFree(&rs);
    return st;
}
