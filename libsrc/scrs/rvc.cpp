// Row versions: the auxiliary connection and the work on KVTRVC.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/dispatcher.h"
#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/conn_options.h"
#include "drv_jdbc/param_types.h"
#include "platform/pf_process.h"
#include "scrs/rvc.h"
#include "scrs/scs_cursor.h"
#include "util/colbuf.h"
#include "util/colbuf_ops.h"
#include "util/os_sync.h"
#include "util/sqlstate.h"

namespace {

constexpr DRV_PROPCODE PROP_AUTOCOMMIT = 0x22030000;
constexpr DRV_PROPCODE PROP_CATALOG_SET = 0x2103006D;
constexpr DRV_PROPCODE PROP_STMT_ROW_COUNT = 0x32010000;

using Digest = std::array<uint8_t, RVC_DIGEST_BYTES>;
static_assert(sizeof(Digest) == RVC_DIGEST_BYTES);

const uint8_t (*Rows(const std::vector<Digest>& v))[RVC_DIGEST_BYTES]
{
    return reinterpret_cast<const uint8_t (*)[RVC_DIGEST_BYTES]>(v.data());
}

std::string HexOf(const uint8_t* digest)
{
    char hex[RVC_HEX_CHARS + 1];
    RVC_Hex(digest, hex);
    return hex;
}

// A one-row block of texts, each a 2-byte length and the text.
StatusCode TextBlock(const std::vector<std::string>& texts, ColBufSet** out)
{
    *out = (ColBufSet*)calloc(1, sizeof(ColBufSet));
    if (!*out || ColBufSetInit(*out, (uint32_t)texts.size()) != ST_OK) {
        free(*out);
        *out = nullptr;
        return SC_S1001_NO_MEMORY;
    }
    ColBufSet* b = *out;
    b->colCount = (uint16_t)texts.size();
    for (uint16_t i = 0; i < b->colCount; ++i) {
        b->cols[i].kind = VK_VARCHAR2;
        b->cols[i].width = ValueKindWidth(VK_VARCHAR2, (int32_t)texts[i].size());
    }
    if (ColBufSetAlloc(b, 1) != ST_OK) {
        ColBufSetFree(b);
        free(b);
        *out = nullptr;
        return SC_S1001_NO_MEMORY;
    }
    for (uint16_t i = 0; i < b->colCount; ++i) {
        const auto n = (uint16_t)texts[i].size();
        uint8_t* cell = ColBufCell(&b->cols[i], 0);
        memcpy(cell, &n, sizeof n);
        memcpy(cell + sizeof n, texts[i].data(), n);
        b->cols[i].indicators[0] = COLBUF_IND_VALUE;
    }
    b->rowCount = 1;
    return ST_OK;
}

// Hands the texts over as the statement's parameters (typed as characters
// of their lengths when the data source wants types) and runs it.
StatusCode Run(RVC_CTX* ctx, const std::vector<std::string>& texts)
{
    if (texts.empty()) return ctx->lower->Execute(ctx->auxStmt);
    ColBufSet* block = nullptr;
    StatusCode st = TextBlock(texts, &block);
    if (st != ST_OK) return st;
    if ((st = ctx->lower->SetParams(ctx->auxStmt, block)) != ST_OK) return st;
    if (ctx->paramsNeedTypes) {
        std::vector<ParamType> types;
        for (const std::string& t : texts) types.push_back(ParamType{1, 1, (uint32_t)t.size(), 0, PARAM_INPUT});
        if ((st = ctx->lower->SetParamTypes(ctx->auxStmt, (uint16_t)types.size(), types.data())) != ST_OK) return st;
    }
    return ctx->lower->Execute(ctx->auxStmt);
}

int64_t RowCount(RVC_CTX* ctx)
{
    int64_t n = 0;
    uint16_t len = 0;
    if (ctx->lower->GetProperty(ctx->auxStmt, PROP_STMT_ROW_COUNT, &n, sizeof n, &len) != ST_OK) return -1;
    return len == 4 ? (int64_t)(int32_t)n : n;
}

// The auxiliary statement's, then the auxiliary connection's errors, at the
// end of the cursor statement's list.
void MoveErrors(RVC_CTX* ctx, AgentHandle cursorStmt)
{
    AgentStatement* to = agentStmtFromHandle(cursorStmt);
    if (!to) return;
    if (AgentStatement* s = agentStmtFromHandle(ctx->auxStmt)) agentErrMove(&to->errs, &s->errs);
    if (AgentConnection* c = agentConnFromHandle(ctx->auxConn)) agentErrMove(&to->errs, &c->errs);
}

// A text value of a fetched row (already narrow), without the blanks a
// fixed-width column pads it with; "" for NULL.
std::string TextAt(const ColBufSet* rows, int32_t row, uint32_t col)
{
    if (rows->cols[col].indicators[row] != COLBUF_IND_VALUE) return "";
    std::string text((size_t)std::max(rows->cols[col].width, 1), '\0');
    size_t len = text.size();
    if (ColBufSetGetValue(rows, row, col, text.data(), &len) != ST_OK) return "";
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\0')) --len;
    text.resize(len);
    return text;
}

// Runs the prepared query and hands each fetched block (as narrow text) to
// take, while blocks come full; closes the cursor.
template <typename Take>
StatusCode Query(RVC_CTX* ctx, const std::vector<std::string>& params, uint16_t block, Take take)
{
    StatusCode st = Run(ctx, params);
    for (bool more = st == ST_OK; more;) {
        ColBufSet rows{};
        st = ctx->lower->Fetch(ctx->auxStmt, block, &rows);
        // The wide libraries read text as UTF-16; the digits compare as bytes.
        if (st == ST_OK) st = ColBufSetToAnsi(&rows);
        if (st == ST_OK) st = take(&rows);
        more = st == ST_OK && rows.rowCount == block;
        ColBufSetFree(&rows);
    }
    ctx->lower->CloseCursor(ctx->auxStmt);
    return st;
}

// The stored version of a key: 1 found (stored filled), 0 none, or a failure.
StatusCode Lookup(RVC_CTX* ctx, const uint8_t* key, std::string* stored, int* found)
{
    *found = 0;
    return Query(ctx, {HexOf(key)}, 2, [&](const ColBufSet* rows) -> StatusCode {
        if (rows->rowCount == 0) return ST_OK;
        if (rows->rowCount > 1) return SC_S1000_GENERAL;   // two versions of one key
        *stored = TextAt(rows, 0, 0);
        *found = 1;
        return ST_OK;
    });
}

// Removes the rows of the processes of this host that ended without freeing
// their cursors (their markers say who they were), then marks the table as
// used by this process. Never fails a cursor: whatever goes wrong (no table,
// a refused delete) is dropped with its error records.
void Sweep(RVC_CTX* ctx)
{
    uint8_t me[PF_PROCESS_ID_BYTES];
    if (!pf_ProcessIdentity(me)) return;
    char name[RVC_NAME_CHARS + 1];
    RVC_ProcessName(name);
    bool marked = false;
    std::vector<std::string> ended;
    StatusCode st = ctx->lower->Prepare(ctx->auxStmt, RVC_MarkersText().c_str());
    if (st == ST_OK) {
        st = Query(ctx, {}, 100, [&](const ColBufSet* rows) -> StatusCode {
            for (int32_t r = 0; r < rows->rowCount; ++r) {
                const std::string hconn = TextAt(rows, r, 0);
                if (hconn == name) marked = true;
                else if (RVC_MarkerOfEndedProcess(hconn, TextAt(rows, r, 1))) ended.push_back(hconn);
            }
            return ST_OK;
        });
    }
    bool failed = st != ST_OK;
    // The names came from the table: they go as parameters. A refused
    // removal still leaves this process's marker to be written.
    if (!failed && !ended.empty()) {
        failed = ctx->lower->Prepare(ctx->auxStmt, RVC_SweepText().c_str()) != ST_OK;
        for (size_t i = 0; !failed && i < ended.size(); ++i) failed = Run(ctx, {ended[i]}) != ST_OK;
    }
    if (st == ST_OK && !marked) {
        st = ctx->lower->Prepare(ctx->auxStmt, RVC_InsertText(name, RVC_MARKER_CURS).c_str());
        if (st == ST_OK) st = Run(ctx, {HexOf(me), std::string(RVC_HEX_CHARS, '0')});
        failed |= st != ST_OK;
    }
    if (!failed) return;
    if (AgentStatement* s = agentStmtFromHandle(ctx->auxStmt)) agentErrClear(&s->errs);
    if (AgentConnection* c = agentConnFromHandle(ctx->auxConn)) agentErrClear(&c->errs);
}

void SetVersionCatalog(SCS_CONNLIST* node, const std::string& catalog)
{
    free(node->versionCatalog);
    node->versionCatalog = catalog.empty() ? nullptr : strdup(catalog.c_str());
}

// The version connection is gone: so are its catalog and what it swept.
void DropVersionConn(const DRV_OPS* lower, SCS_CONNLIST* node)
{
    lower->Disconnect(node->versionConn);
    node->versionConn = 0;
    SetVersionCatalog(node, "");
    node->versionSwept.clear();
}

// Moves the shared auxiliary connection to the cursor's catalog before the
// cursor's statements run there (a failure leaves its errors on it); the
// first time it stands in a catalog, that catalog's KVTRVC is swept.
StatusCode Follow(RVC_CTX* ctx)
{
    CsLock listed(SCS_ListLock());
    SCS_CONNLIST* node = SCS_FindConn(ctx->server, ctx->conn);
    if (!node || node->versionConn != ctx->auxConn) return ST_OK;
    if (!ctx->catalog.empty() && !(node->versionCatalog && ctx->catalog == node->versionCatalog)) {
        StatusCode st = ctx->lower->SetProperty(ctx->auxConn, PROP_CATALOG_SET, ctx->catalog.c_str());
        if (st != ST_OK) return st;
        SetVersionCatalog(node, ctx->catalog);
    }
    // Under the lock: no other cursor moves the connection meanwhile.
    const std::string here = node->versionCatalog ? node->versionCatalog : "";
    std::vector<std::string>& swept = node->versionSwept;
    if (std::find(swept.begin(), swept.end(), here) == swept.end()) {
        swept.push_back(here);
        Sweep(ctx);
    }
    return ST_OK;
}

}  // namespace

void RVC_TakeCatalog(RVC_CTX* ctx) { ctx->catalog = SCS_ConnText(ctx->lower, ctx->conn, SCS_PROP_CATALOG); }

StatusCode RVC_Open(RVC_CTX* ctx, const AgentInterface* lower, AgentHandle conn, AgentHandle stmt,
                    int32_t paramsNeedTypes)
{
    *ctx = RVC_CTX{};
    AgentConnection* c = agentConnFromHandle(conn);
    if (!c || !lower || !lower->table) return SC_S1000_GENERAL;
    ctx->lower = lower->table;
    ctx->server = c->server;
    ctx->conn = conn;
    ctx->paramsNeedTypes = paramsNeedTypes;
    RVC_CursorNames(stmt, ctx->hconn, ctx->hcurs);
    // The options of a connect travel in one process-wide block that the
    // connect takes under this lock. The version connection must not run
    // the initial SQL file: whatever is left there goes first.
    CsLock connecting(&g_drv.connectLock);
    CsLock listed(SCS_ListLock());
    SCS_CONNLIST* node = SCS_FindConn(c->server, conn);
    if (!node) return SC_S1000_GENERAL;
    StatusCode st = ST_OK;
    if (!node->versionConn) {
        ConnOptionBlock left{};
        connOptTakeBlock(&left);
        free(left.initSql);
        free(left.sqlDbmsName);
        DRV_CONNPARMS copy = *node->parms;
        AgentHandle aux = 0;
        if ((st = ctx->lower->Connect(c->server, &copy, &aux)) != ST_OK) {
            // Why the data source refused (too many connections, ...) goes to the cursor's statement.
            AgentServer* srv = agentServerFromHandle(c->server);
            if (AgentStatement* s = agentStmtFromHandle(stmt); s && srv) agentErrMove(&s->errs, &srv->errs);
            return st;
        }
        // Versions are written at once, whatever the cursor's connection
        // does with its own transaction.
        const int32_t on = 1;
        if ((st = ctx->lower->SetProperty(aux, PROP_AUTOCOMMIT, &on)) != ST_OK) {
            ctx->lower->Disconnect(aux);
            return st;
        }
        node->versionConn = aux;
        SetVersionCatalog(node, SCS_ConnText(ctx->lower, aux, SCS_PROP_CATALOG));
    }
    if ((st = ctx->lower->AllocStmt(node->versionConn, &ctx->auxStmt)) != ST_OK) {
        ctx->auxStmt = 0;
        if (node->versionUsers == 0) DropVersionConn(ctx->lower, node);
        return st;
    }
    ctx->auxConn = node->versionConn;
    ++node->versionUsers;
    RVC_TakeCatalog(ctx);
    return ST_OK;
}

StatusCode RVC_Close(RVC_CTX* ctx)
{
    if (!ctx->lower) return ST_OK;
    if (ctx->auxStmt) ctx->lower->FreeStmt(ctx->auxStmt);
    if (ctx->auxConn) {
        CsLock listed(SCS_ListLock());
        SCS_CONNLIST* node = SCS_FindConn(ctx->server, ctx->conn);
        // A connection gone before its cursors took the version connection with it.
        if (node && node->versionConn == ctx->auxConn && --node->versionUsers == 0) DropVersionConn(ctx->lower, node);
    }
    *ctx = RVC_CTX{};
    return ST_OK;
}

StatusCode RVC_UpdateVersions(RVC_CTX* ctx, const uint8_t (*keyDigests)[RVC_DIGEST_BYTES],
                              const uint8_t (*rowDigests)[RVC_DIGEST_BYTES], int16_t* statuses, int32_t n)
{
    StatusCode st = Follow(ctx);
    if (st == ST_OK) st = ctx->lower->Prepare(ctx->auxStmt, RVC_UpdateText(ctx->hconn, ctx->hcurs).c_str());
    if (st != ST_OK) return st;
    for (int32_t k = 0; k < n; ++k) {
        if (statuses[k] != RVC_ROW_UPDATED) continue;
        if (Run(ctx, {HexOf(rowDigests[k]), HexOf(keyDigests[k])}) != ST_OK || RowCount(ctx) <= 0) statuses[k] = RVC_ROW_ERROR;
    }
    return ST_OK;
}

StatusCode RVC_CheckVersions(RVC_CTX* ctx, AgentHandle cursorStmt, const ColBufSet* keys, const ColBufSet* rows,
                             int32_t n, int16_t* statuses)
{
    if (n <= 0) return ST_OK;
    if (!keys || !rows || keys->rowCount < n || rows->rowCount < n) return SC_S1000_GENERAL;
    std::vector<Digest> keyDigests((size_t)n), rowDigests((size_t)n);
    StatusCode st = Follow(ctx);
    if (st == ST_OK) st = ctx->lower->Prepare(ctx->auxStmt, RVC_LookupText(ctx->hconn, ctx->hcurs).c_str());
    bool updated = false, fresh = false;
    for (int32_t k = 0; st == ST_OK && k < n; ++k) {
        if ((st = RVC_RowDigest(keys, k, keyDigests[(size_t)k].data())) != ST_OK) break;
        if ((st = RVC_RowDigest(rows, k, rowDigests[(size_t)k].data())) != ST_OK) break;
        std::string stored;
        int found = 0;
        if ((st = Lookup(ctx, keyDigests[(size_t)k].data(), &stored, &found)) != ST_OK) break;
        statuses[k] = !found ? RVC_ROW_NEW : stored != HexOf(rowDigests[(size_t)k].data()) ? RVC_ROW_UPDATED : RVC_ROW_SAME;
        updated |= statuses[k] == RVC_ROW_UPDATED;
        fresh |= statuses[k] == RVC_ROW_NEW;
    }
    if (st == ST_OK && updated) st = RVC_UpdateVersions(ctx, Rows(keyDigests), Rows(rowDigests), statuses, n);
    if (st == ST_OK && fresh) {
        st = ctx->lower->Prepare(ctx->auxStmt, RVC_InsertText(ctx->hconn, ctx->hcurs).c_str());
        for (int32_t k = 0; st == ST_OK && k < n; ++k) {
            if (statuses[k] != RVC_ROW_NEW) continue;
            statuses[k] = RVC_ROW_ERROR;
            if ((st = Run(ctx, {HexOf(keyDigests[(size_t)k].data()), HexOf(rowDigests[(size_t)k].data())})) == ST_OK) statuses[k] = RVC_ROW_SAME;
        }
    }
    if (st != ST_OK) MoveErrors(ctx, cursorStmt);
    return st;
}

StatusCode RVC_DeleteCursorRows(RVC_CTX* ctx, AgentHandle cursorStmt, bool reasonFirst)
{
    StatusCode st = Follow(ctx);
    if (st == ST_OK) st = ctx->lower->Prepare(ctx->auxStmt, RVC_CleanupText(ctx->hconn, ctx->hcurs).c_str());
    if (st == ST_OK) st = ctx->lower->Execute(ctx->auxStmt);
    if (st == ST_OK) return ST_OK;
    AgentStatement* to = cursorStmt ? agentStmtFromHandle(cursorStmt) : nullptr;
    if (to) {
        scs_p_SetKeepErrs(cursorStmt, 1);
        if (reasonFirst) agentErrPost(&to->errs, SC_IM926_KVTRVC_MISSING);
        MoveErrors(ctx, cursorStmt);
        if (!reasonFirst) agentErrPost(&to->errs, SC_IM926_KVTRVC_MISSING);
        scs_p_SetKeepErrs(cursorStmt, 0);
    } else {
        if (AgentStatement* s = agentStmtFromHandle(ctx->auxStmt)) agentErrClear(&s->errs);
        if (AgentConnection* cn = agentConnFromHandle(ctx->auxConn)) agentErrClear(&cn->errs);
    }
    return st;
}
