// Row versions in the cursor layer: when the tracker opens and cleans up,
// and which rows of a fetched rowset it decides.
#include "scrs/scs_rowver.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include <sqlext.h>

#include "driver/rowset.h"
#include "scrs/rvc.h"
#include "util/colbuf.h"
#include "util/colbuf_ops.h"
#include "util/sqlstate.h"

namespace {

// A new set of the listed rows of source, in list order.
StatusCode PickRows(const ColBufSet* source, const std::vector<int32_t>& rows, ColBufSet** out)
{
    *out = nullptr;
    StatusCode st = ColBufSetMakeLike(out, source, (int32_t)rows.size());
    // Copies without move leave the source as it is.
    for (size_t i = 0; st == ST_OK && i < rows.size(); ++i)
        st = ColBufSetCopyRow(*out, const_cast<ColBufSet*>(source), (int32_t)i, rows[i], 0);
    if (st != ST_OK) ColBufSetDestroy(out);
    return st;
}

StatusCode OpenTracker(SCS_CURSOR* c)
{
    if (c->rowVersions) return ST_OK;
    auto* ctx = new (std::nothrow) RVC_CTX{};
    if (!ctx) return SC_S1001_NO_MEMORY;
    StatusCode st = RVC_Open(ctx, c->lower, c->connBelow, c->stmtBelow, c->paramsNeedTypes);
    if (st != ST_OK) {
        delete ctx;
        return st;
    }
    c->rowVersions = ctx;
    return ST_OK;
}

}  // namespace

bool scs_p_KeepsRowVersions(const SCS_CURSOR* c) { return c->highSensitivity && c->cursorType == SCS_DYNAMIC; }

StatusCode scs_p_RowVersionsAtPrepare(SCS_CURSOR* c)
{
    // A tracker of an earlier statement cleans up whatever this one is; a
    // statement that keeps no versions does not fail by that cleanup (a
    // missing KVTRVC fails the opens that need it only).
    const bool keeps = scs_p_KeepsRowVersions(c);
    if (!c->rowVersions && !keeps) return ST_OK;
    StatusCode st = OpenTracker(c);
    if (st != ST_OK) return keeps ? st : (StatusCode)ST_OK;
    st = RVC_DeleteCursorRows(c->rowVersions, keeps ? c->stmtBelow : 0, true);
    // The new statement's rows go where its connection stands now.
    RVC_TakeCatalog(c->rowVersions);
    return keeps ? st : (StatusCode)ST_OK;
}

StatusCode scs_p_RowVersionStatuses(SCS_CURSOR* c, const ColBufSet* keys, Rowset* rs)
{
    if (!scs_p_KeepsRowVersions(c) || !rs || !rs->rows) return ST_OK;
    StatusCode st = OpenTracker(c);
    if (st != ST_OK) return st;
    // Only the rows that came back have a version; deleted rows and rows
    // beyond a short rowset keep their statuses.
    std::vector<int32_t> present;
    for (int32_t i = 0; i < rs->rows->rowCount && i < rs->count; ++i)
        if (rs->statuses[i] == SQL_ROW_SUCCESS) present.push_back(i);
    if (present.empty()) return ST_OK;
    if (!keys || keys->rowCount < rs->rows->rowCount) return SC_S1000_GENERAL;
    ColBufSet* k = nullptr;
    ColBufSet* r = nullptr;
    st = PickRows(keys, present, &k);
    if (st == ST_OK) st = PickRows(rs->rows, present, &r);
    std::vector<int16_t> statuses(present.size(), SQL_ROW_ERROR);
    if (st == ST_OK) st = RVC_CheckVersions(c->rowVersions, c->stmtBelow, k, r, (int32_t)present.size(), statuses.data());
    // Rows the check did not come to keep their statuses.
    for (size_t i = 0; st == ST_OK && i < present.size(); ++i) rs->statuses[present[i]] = statuses[i];
    ColBufSetDestroy(&k);
    ColBufSetDestroy(&r);
    return st;
}

StatusCode scs_p_RowVersionsOwnChange(SCS_CURSOR* c, const ColBufSet* keys, const ColBufSet* rows,
                                      const uint8_t* changed)
{
    if (!scs_p_KeepsRowVersions(c) || !rows || !keys) return ST_OK;
    StatusCode st = OpenTracker(c);
    if (st != ST_OK) return st;
    const int32_t n = std::min(keys->rowCount, rows->rowCount);
    std::vector<uint8_t> keyDigests((size_t)n * RVC_DIGEST_BYTES), rowDigests((size_t)n * RVC_DIGEST_BYTES);
    std::vector<int16_t> statuses((size_t)n, SQL_ROW_SUCCESS);
    bool any = false;
    for (int32_t i = 0; i < n; ++i) {
        if (!changed[i]) continue;
        if (RVC_RowDigest(keys, i, &keyDigests[(size_t)i * RVC_DIGEST_BYTES]) != ST_OK ||
            RVC_RowDigest(rows, i, &rowDigests[(size_t)i * RVC_DIGEST_BYTES]) != ST_OK)
            continue;
        statuses[(size_t)i] = SQL_ROW_UPDATED;
        any = true;
    }
    if (!any) return ST_OK;
    // A row never recorded stays so: the next fetch records it as it is then.
    return RVC_UpdateVersions(c->rowVersions, reinterpret_cast<const uint8_t(*)[RVC_DIGEST_BYTES]>(keyDigests.data()),
                              reinterpret_cast<const uint8_t(*)[RVC_DIGEST_BYTES]>(rowDigests.data()),
                              statuses.data(), n);
}

StatusCode scs_p_RowVersionsAtFree(SCS_CURSOR* c)
{
    if (!c->rowVersions) return ST_OK;
    StatusCode st = RVC_DeleteCursorRows(c->rowVersions, c->stmtBelow);
    RVC_Close(c->rowVersions);
    delete c->rowVersions;
    c->rowVersions = nullptr;
    return st;
}
