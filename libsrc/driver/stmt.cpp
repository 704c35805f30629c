#include "driver/stmt.h"

#include "scrs/dsc.h"

#include <cstring>
#include <new>

#include "driver/conn.h"
#include "driver/env.h"
#include "driver/setpos.h"
#include "driver/trace.h"
#include "drv_jdbc/agent_err.h"
#include "util/colattr.h"
#include "util/sqlstate.h"

namespace {

constexpr DRV_PROPCODE PROP_STMT_ROW_COUNT = 0x32010000;
constexpr uint32_t CAP_NEED_BIND = 0x0001;
constexpr uint32_t CAP_COLATTR_EXT = 0x0400;

// The four implicit descriptors, in the order they are made.
constexpr int16_t kImplicitTypes[] = {2 /* ARD */, 4 /* APD */, 1 /* IRD */, 3 /* IPD */};

void FreeImplicitDescs(StmtRec* stmt)
{
    for (DescRec** d : {&stmt->implARD, &stmt->implAPD, &stmt->IRD, &stmt->IPD}) {
        if (*d) DescFree(*d);
        *d = nullptr;
    }
    stmt->curARD = stmt->curAPD = nullptr;
}

// The agent's extended attributes of a new result, kept as the agent made
// them: a result's few dozen entries are looked up by a scan.
void KeepColAttrs(StmtRec* stmt, ColAttrValue* attrs, int16_t n)
{
    ColAttrArrayFree(stmt->colAttrs, stmt->colAttrCount);
    stmt->colAttrs = attrs;
    stmt->colAttrCount = attrs ? n : 0;
}

}  // namespace

const DRV_OPS* StmtOps(const StmtRec* stmt) { return stmt->ownerConn->cn_agentIface.table; }

StmtRec* StmtAlloc(ConnRec* conn)
{
    auto* stmt = new (std::nothrow) StmtRec{};
    if (!stmt) {
        conn->pendingCode = SC_S1001_NO_MEMORY;
        return nullptr;
    }
    const DRV_OPS* ops = conn->cn_agentIface.table;
    StatusCode st = ops && ops->AllocStmt ? ops->AllocStmt(conn->cn_hConn, &stmt->hAgentStmt) : SC_S1C00_NOT_CAPABLE;
    if (st != ST_OK) {
        OdbcTrace("Unable to allocate statement handle");
        delete stmt;
        conn->pendingCode = st;
        PullAgentMsgs(conn, nullptr);
        return nullptr;
    }
    stmt->magic = STMT_MAGIC;
    stmt->ownerConn = conn;
    stmt->agentIface = &conn->cn_agentIface;
    stmt->state = 1;
    uint32_t serial = 1;
    for (StmtRec* s = conn->firstStmt; s; s = s->next) serial = std::max(serial, s->serial + 1);
    stmt->serial = serial;
    memcpy(stmt->options, conn->cn_stmtDefaults, sizeof stmt->options);
    if (conn->cn_caps & CAP_NEED_BIND) stmt->stFlags |= STF_NEED_TYPES;
    stmt->asyncEnable = conn->cn_asyncEnable;
    stmt->metadataId = conn->cn_metadataId;
    stmt->next = conn->firstStmt;
    conn->firstStmt = stmt;

    DescRec** slots[] = {&stmt->implARD, &stmt->implAPD, &stmt->IRD, &stmt->IPD};
    for (int i = 0; i < 4; ++i) {
        DescRec* d = DescAlloc(conn, stmt);
        uint32_t h = 0;
        StatusCode dst = d ? HandleTableAdd(&g_drv.descTable, &h, d) : SC_S1001_NO_MEMORY;
        if (dst != ST_OK) {
            if (d) DescFree(d);
            conn->pendingCode = dst;
            StmtFree(stmt);
            return nullptr;
        }
        d->handle = h;
        d->descType = kImplicitTypes[i];
        d->allocType = SQL_DESC_ALLOC_AUTO;
        *slots[i] = d;
    }
    stmt->curARD = stmt->implARD;
    stmt->curAPD = stmt->implAPD;
    // The row descriptor's array fields start as the connection's statement defaults.
    stmt->implARD->arraySize = (SQLULEN)std::max<intptr_t>(stmt->options[SQL_ROWSET_SIZE], 1);
    stmt->implARD->bindType = stmt->options[SQL_BIND_TYPE];
    SCS_InitFromConn(&stmt->cursor, stmt->hAgentStmt, conn->cn_hConn, &conn->cn_agentIface, stmt, nullptr);
    stmt->cursorOptions[0] = stmt->cursor.comparedColumns;   // the cursor library's default
    StmtInheritCursorOptions(stmt);
    return stmt;
}

void StmtFree(StmtRec* stmt)
{
    HandleRetire(&g_drv.stmtTable, &stmt->handle);
    // A cancel that found the statement before it left the table is done
    // with it once it lets the cancel lock go.
    { std::lock_guard<std::mutex> drained(stmt->cancelLock); }
    StmtSetPosFree(stmt);
    SCS_FreeRowset(&stmt->cursor);
    StmtFreeColDescs(stmt);
    StmtFreeBindings(stmt);
    StmtFreeParams(stmt);
    FreeImplicitDescs(stmt);
    ConnRec* conn = stmt->ownerConn;
    // A statement kept below for its diagnostics (see StmtDrop) goes at the second free.
    if (conn && stmt->hAgentStmt && StmtOps(stmt) && StmtOps(stmt)->FreeStmt &&
        StmtOps(stmt)->FreeStmt(stmt->hAgentStmt) != ST_OK)
        StmtOps(stmt)->FreeStmt(stmt->hAgentStmt);
    if (conn) {
        for (StmtRec** p = &conn->firstStmt; *p; p = &(*p)->next) {
            if (*p == stmt) {
                *p = stmt->next;
                break;
            }
        }
    }
    DiagListFree(&stmt->diagList);
    stmt->magic = FREED_MAGIC;
    stmt->state = 0;
    delete stmt;
}

SQLRETURN StmtDrop(StmtRec* stmt)
{
    StmtCloseCursor(stmt);
    const DRV_OPS* ops = StmtOps(stmt);
    if (stmt->hAgentStmt && ops && ops->FreeStmt) {
        // A statement whose work below could not be ended cleanly (row
        // versions left behind) stays valid with the reasons as its
        // diagnostics: a failed free is the one answer an application can
        // still read them from. Freeing it again frees it. The connection
        // gets a copy, where a driver manager that reads the diagnostics of
        // a failed statement free from the connection finds them.
        // A cancel from another thread may be using the agent's statement.
        std::unique_lock<std::mutex> cl(stmt->cancelLock);
        StatusCode st = ops->FreeStmt(stmt->hAgentStmt);
        if (st != ST_OK && st != SC_S1009_INVALID_ARG) {
            cl.unlock();
            StmtPullAgentMsgs(stmt);
            stmt->pendingCode = st;
            int32_t native = 0;
            // The connection's list is read by other threads' diagnostic calls.
            CsLock lk(&g_drv.handleLock);
            for (int i = 1; i <= DiagListCount(stmt->diagList); ++i)
                DiagListAppend(&stmt->ownerConn->diagList, DiagListNth(stmt->diagList, &native, i), native);
            return SQL_ERROR;
        }
        stmt->hAgentStmt = 0;
    }
    StmtFree(stmt);
    return SQL_SUCCESS;
}

void StmtCloseCursor(StmtRec* stmt)
{
    stmt->needDataState = 0;
    StmtSetPosFree(stmt);
    if (stmt->state == 2) {
        StmtFreeFetchBuffers(stmt);
        SCS_ResetPos(&stmt->cursor);
        if (StmtOps(stmt) && StmtOps(stmt)->CloseCursor) StmtOps(stmt)->CloseCursor(stmt->hAgentStmt);
        stmt->stFlags &= ~STF_CURSOR_OPEN;
        stmt->state = 1;
    }
    StmtRevertCursor(stmt);
}

void StmtFreeParamDescs(StmtRec* stmt)
{
    ColDescsFree(stmt->paramDescs, stmt->paramDescCount);
    stmt->paramDescs = nullptr;
    stmt->paramDescCount = 0;
    stmt->paramDescsValid = 0;
    stmt->paramDescsProbed = 0;
}

void StmtFreeResultDescs(StmtRec* stmt)
{
    SCS_ResetPos(&stmt->cursor);
    StmtFreeFetchBuffers(stmt);
    stmt->rowsPerBlock = 0;
    stmt->blockRows = 0;
    ColDescsFree(stmt->colDescs, stmt->colCount);
    KeepColAttrs(stmt, nullptr, 0);
    stmt->colAttrsRead = 0;
    stmt->colDescs = nullptr;
    stmt->colCount = 0;
}

void StmtFreeColDescs(StmtRec* stmt)
{
    StmtFreeResultDescs(stmt);
    StmtFreeParamDescs(stmt);
}

ColDesc* StmtGetColDescs(StmtRec* stmt)
{
    if (stmt->colDescs) return stmt->colDescs;
    const DRV_OPS* ops = StmtOps(stmt);
    const bool ext = (stmt->ownerConn->cn_caps & CAP_COLATTR_EXT) && ops->DescribeColsExt;
    // The columns' origin and the type's wording (the extended attributes)
    // cost the JDBC driver a second pass over the result's metadata: they
    // are read when first asked for (StmtGetColDescsExt), unless the agent
    // describes only with them.
    StatusCode st = SC_S1C00_NOT_CAPABLE;
    stmt->colAttrsRead = 0;
    if (ops->DescribeCols) {
        st = ops->DescribeCols(stmt->hAgentStmt, &stmt->colCount, &stmt->colDescs);
    } else if (ext) {
        int16_t attrCount = 0;
        ColAttrValue* attrs = nullptr;
        st = ops->DescribeColsExt(stmt->hAgentStmt, &stmt->colCount, &attrCount, &stmt->colDescs, &attrs);
        if (st == ST_OK) KeepColAttrs(stmt, attrs, attrCount);
        else ColAttrArrayFree(attrs, attrCount);
        stmt->colAttrsRead = st == ST_OK;
    }
    if (st != ST_OK) {
        stmt->pendingCode = st;
        StmtPullAgentMsgs(stmt);
        stmt->colDescs = nullptr;
        stmt->colCount = 0;
        return nullptr;
    }
    stmt->rowsPerBlock = RowsPerBlock(stmt->colDescs, stmt->colCount, stmt->ownerConn->cn_fetchSize);
    stmt->blockRows = 0;
    return stmt->colDescs;
}

ColDesc* StmtGetColDescsExt(StmtRec* stmt)
{
    ColDesc* descs = StmtGetColDescs(stmt);
    const DRV_OPS* ops = StmtOps(stmt);
    if (!descs || stmt->colAttrsRead || !(stmt->ownerConn->cn_caps & CAP_COLATTR_EXT) || !ops->DescribeColsExt)
        return descs;
    uint16_t count = 0;
    int16_t attrCount = 0;
    ColDesc* ext = nullptr;
    ColAttrValue* attrs = nullptr;
    const StatusCode st = ops->DescribeColsExt(stmt->hAgentStmt, &count, &attrCount, &ext, &attrs);
    if (st != ST_OK || count != stmt->colCount) {
        ColDescsFree(ext, count);
        ColAttrArrayFree(attrs, attrCount);
        stmt->pendingCode = st != ST_OK ? st : SC_S1000_GENERAL;
        StmtPullAgentMsgs(stmt);
        return nullptr;
    }
    // The columns keep their place (fetch buffers were sized from them):
    // only the names of their origin move over.
    for (uint16_t i = 0; i < count; ++i) {
        std::swap(descs[i].baseTableName, ext[i].baseTableName);
        std::swap(descs[i].schemaName, ext[i].schemaName);
        std::swap(descs[i].catalogName, ext[i].catalogName);
    }
    ColDescsFree(ext, count);
    KeepColAttrs(stmt, attrs, attrCount);
    stmt->colAttrsRead = 1;
    return descs;
}

SQLRETURN StmtNoColumns(StmtRec* stmt)
{
    if (stmt->pendingCode == ST_OK) stmt->pendingCode = SC_24000_CURSOR_STATE;
    return SQL_ERROR;
}

ColDesc* StmtGetColDesc(StmtRec* stmt, int n, bool ext)
{
    ColDesc* descs = ext ? StmtGetColDescsExt(stmt) : StmtGetColDescs(stmt);
    if (!descs) return nullptr;
    if (n < 1 || n > stmt->colCount) {
        stmt->pendingCode = SC_S1002_INVALID_COLUMN;
        return nullptr;
    }
    return &descs[n - 1];
}

StatusCode StmtNumResultCols(StmtRec* stmt, SQLSMALLINT* out)
{
    if (stmt->state != 2) return SC_S1010_SEQUENCE;
    if (!out) return ST_OK;
    ColDesc* descs = StmtGetColDescs(stmt);
    if (!descs) {
        *out = 0;
        return stmt->pendingCode;
    }
    SQLSMALLINT n = 0;
    for (uint16_t i = 0; i < stmt->colCount; ++i) {
        const char* name = descs[i].name;
        bool internal = name[0] == '*' && strchr("BIOU", name[1]) && name[1];
        if (!internal) ++n;
    }
    *out = n;
    return ST_OK;
}

StatusCode StmtGetRowCount(StmtRec* stmt, SQLLEN* out)
{
    const DRV_OPS* ops = StmtOps(stmt);
    if (!ops->GetProperty) return SC_S1C00_NOT_CAPABLE;
    // The agent answers the row count as 8 bytes when given room for them.
    int64_t v = 0;
    uint16_t len = 0;
    StatusCode st = ops->GetProperty(stmt->hAgentStmt, PROP_STMT_ROW_COUNT, &v, sizeof v, &len);
    if (st == ST_OK) *out = len == 4 ? (SQLLEN)(int32_t)v : (SQLLEN)v;
    return st;
}

int StmtPullAgentMsgs(StmtRec* stmt)
{
    ConnRec* conn = stmt->ownerConn;
    const DRV_OPS* ops = StmtOps(stmt);
    int n = 0;
    if (ops && ops->GetErrors) {
        AgentMsgList msgs{};
        if (ops->GetErrors(stmt->hAgentStmt, &msgs) == ST_OK) {
            for (uint32_t i = 0; i < msgs.count; ++i)
                if (msgs.texts[i] && DiagListAppend(&stmt->diagList, msgs.texts[i], msgs.native)) ++n;
            AgentMsgListFree(&msgs);
        }
    }
    n += PullAgentMsgs(conn, stmt);
    // A cursor that could not spill says why: the agent only knows it failed.
    std::string why = DSC_TakeFailure();
    if (!why.empty() && DiagListAppend(&stmt->diagList, why.c_str(), 0)) ++n;
    return n;
}

void StmtAddDiag(StmtRec* stmt, const char* text, int32_t native) { DiagListAppend(&stmt->diagList, text, native); }
char* StmtPopDiag(StmtRec* stmt, int32_t* native) { return DiagListPop(&stmt->diagList, native); }
