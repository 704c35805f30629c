// The cursor layer: a copy of the agent's operation table with hooks of its
// own. A hook looks its handle up, does the cursor work of its slot and calls
// the agent below.
#include "scrs/scs_layer.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <sqlext.h>

#include "driver/rowset.h"
#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/agent_watch.h"
#include "scrs/ks_keyset.h"
#include "scrs/scr_analyse.h"
#include "scrs/scs_dynfetch.h"
#include "scrs/scs_keys.h"
#include "scrs/scs_postext.h"
#include "scrs/scs_rowchange.h"
#include "scrs/scs_captext.h"
#include "scrs/scs_hooks.h"
#include "scrs/scs_rowver.h"
#include "scrs/scs_static.h"
#include "scrs/ss_rslt.h"
#include "util/colbuf_ops.h"
#include "util/containers.h"
#include "util/log.h"
#include "util/os_sync.h"
#include "util/sqlstate.h"

namespace {

DRV_OPS g_table;           // the layer's table
AgentInterface g_lower;    // the agent's record as the first installation found it
std::once_flag g_installOnce;

constexpr DRV_PROPCODE PROP_STMT_ROW_COUNT = 0x32010000;
constexpr uint32_t PROP_CLASS_STMT = 3;

// Connection properties asked at cursor initialisation.
constexpr DRV_PROPCODE PROP_TERMINATED_TEXT = 0x22010004;
constexpr DRV_PROPCODE PROP_PARAMS_NEED_TYPES = 0x22010002;
constexpr DRV_PROPCODE PROP_LOCK_BY_UPDATE = 0x22010007;
constexpr DRV_PROPCODE PROP_HIGH_SENSITIVITY = 0x2201000B;
constexpr DRV_PROPCODE PROP_PARAM_LIMIT = 0x22010009;
constexpr DRV_PROPCODE PROP_WIDE_MODE = 0x22010013;

const DRV_OPS* Below() { return g_lower.table; }

SCS_CURSOR* CursorOf(AgentHandle h, AgentStatement** out = nullptr)
{
    AgentStatement* s = agentStmtFromHandle(h);
    if (out) *out = s;
    return s ? &s->cursor : nullptr;
}

// A fresh copy of the kept parameter block, handed to the statement below
// (which takes it over).
StatusCode ResendParams(SCS_CURSOR* c)
{
    if (!(c->flags & SCSF_PARAMS_KEPT) || !c->keptParams) return ST_OK;
    ColBufSet* copy = nullptr;
    StatusCode st = ColBufSetClone(&copy, c->keptParams);
    if (st != ST_OK) return st;
    return Below()->SetParams(c->stmtBelow, copy);
}

bool IsSelect(const SCS_CURSOR* c) { return c->userKind == SCS_KIND_SELECT; }

}  // namespace

bool scs_p_IsCall(const SCS_CURSOR* c)
{
    const AgentStatement* s = agentStmtFromHandle(c->stmtBelow);
    return c->userKind == SCS_KIND_CALL || (s && (s->sql.bits & SQLA_CALL));
}

namespace {

// A keyset-driven, mixed or dynamic cursor whose keyset SELECT is ready (else
// it fell back).
bool IsKeyed(const SCS_CURSOR* c)
{
    return (c->cursorType == SCS_KEYSET || c->cursorType == SCS_DYNAMIC) && IsSelect(c) && c->keysetText;
}

template <typename T>
void AskInt(const SCS_CURSOR* c, DRV_PROPCODE code, T* field, bool asFlag)
{
    int32_t v = 0;
    uint16_t len = 0;
    if (Below()->GetProperty(c->connBelow, code, &v, sizeof v, &len) != ST_OK) return;
    *field = asFlag ? (T)(v != 0) : (T)v;
}

char* AskText(const SCS_CURSOR* c, uint16_t type)
{
    char buf[510] = {};
    int16_t len = 0;
    if (SCS_GetInfo(c->lower, c->connBelow, type, buf, sizeof buf, &len) != ST_OK) return nullptr;
    return strdup(buf);
}

// ---- connect bookkeeping ---------------------------------------------------------------

CsSection g_listLock;      // guards every server's SCS_CONNLIST

constexpr int32_t KEY_CACHE_BUCKETS = 101;
constexpr int32_t KEY_CACHE_KEY_LEN = 16;   // an MD5 digest

const char* DRV_CONNPARMS::* const kParmTexts[] = {
    &DRV_CONNPARMS::server, &DRV_CONNPARMS::options, &DRV_CONNPARMS::serverType, &DRV_CONNPARMS::jdbcClass,
    &DRV_CONNPARMS::dsn, &DRV_CONNPARMS::url, &DRV_CONNPARMS::user, &DRV_CONNPARMS::password,
    &DRV_CONNPARMS::connectText, &DRV_CONNPARMS::appName,
};

void FreeParms(DRV_CONNPARMS* p)
{
    if (!p) return;
    for (auto field : kParmTexts) {
        char* text = const_cast<char*>(p->*field);
        // No secret lingers in freed memory: besides the password, the URL,
        // the options and the connect text may carry credentials.
        if (text) explicit_bzero(text, strlen(text));
        free(text);
    }
    free(p);
}

DRV_CONNPARMS* CopyParms(const DRV_CONNPARMS* src)
{
    auto* p = (DRV_CONNPARMS*)calloc(1, sizeof(DRV_CONNPARMS));
    if (!p || !src) return p;
    *p = *src;
    bool ok = true;
    for (auto field : kParmTexts) {
        const char* text = src->*field;
        p->*field = text ? strdup(text) : nullptr;
        if (text && !(p->*field)) ok = false;
    }
    if (ok) return p;
    FreeParms(p);
    return nullptr;
}

void FreeKeyColumns(intptr_t value, const void*, void*)
{
    auto* list = (DYNARR*)value;
    arr_Free(&list, nullptr);
}

void FreeKeyCache(HTAB** cache)
{
    if (!*cache) return;
    htab_ForEach(*cache, FreeKeyColumns, nullptr);
    htab_Free(*cache);
    *cache = nullptr;
}

// ---- hooks ---------------------------------------------------------------------------

StatusCode HookConnect(AgentHandle server, DRV_CONNPARMS* parms, AgentHandle* outConn)
{
    StatusCode st = Below()->Connect(server, parms, outConn);
    if (st != ST_OK) return st;
    AgentServer* srv = agentServerFromHandle(server);
    AgentConnection* c = agentConnFromHandle(*outConn);
    if (!srv || !c) return SC_S1009_INVALID_ARG;
    auto* node = new (std::nothrow) SCS_CONNLIST{};
    DRV_CONNPARMS* copy = node ? CopyParms(parms) : nullptr;
    HTAB* cache = copy ? htab_Create(KEY_CACHE_BUCKETS, KEY_CACHE_KEY_LEN) : nullptr;
    if (!cache) {
        FreeParms(copy);
        delete node;
        return SC_S1001_NO_MEMORY;
    }
    node->parms = copy;
    node->conn = *outConn;
    {
        CsLock lk(&g_listLock);
        auto** tail = (SCS_CONNLIST**)&srv->connectParms;
        while (*tail) tail = &(*tail)->next;
        *tail = node;
    }
    c->keyCache = cache;
    return ST_OK;
}

StatusCode HookDisconnect(AgentHandle conn)
{
    AgentConnection* c = agentConnFromHandle(conn);
    if (c) {
        // The statements the application left go with the connection, freed
        // by the layer below without passing here: their cursors are freed
        // first (their row versions removed while the version connection is
        // still there). The layer's own statements (keyset, refetch, change)
        // have no cursor of theirs and go with the cursor that made them, so
        // the application's are told apart before any is freed.
        std::vector<AgentHandle> left;
        for (AgentStatement* s : agentConnStatements(c))
            if (s->cursor.record == s) left.push_back(s->handle);
        for (AgentHandle h : left)
            if (SCS_CURSOR* cur = CursorOf(h)) SCS_FreeCursor(cur);
        if (AgentServer* srv = agentServerFromHandle(c->server)) {
            CsLock lk(&g_listLock);
            for (auto** p = (SCS_CONNLIST**)&srv->connectParms; *p; p = &(*p)->next) {
                if ((*p)->conn != conn) continue;
                SCS_CONNLIST* gone = *p;
                *p = gone->next;
                // The connection's statements are freed before it: nothing uses it any longer.
                if (gone->versionConn) Below()->Disconnect(gone->versionConn);
                free(gone->versionCatalog);
                FreeParms(gone->parms);
                delete gone;
                break;
            }
        }
        FreeKeyCache(&c->keyCache);
    }
    return Below()->Disconnect(conn);
}

StatusCode HookGetProperty(AgentHandle h, DRV_PROPCODE code, void* out, int32_t bufLen, uint16_t* outLen)
{
    if (code == SCS_PROP_CAPABILITY_TEXT) return SCS_CapabilityText(Below(), h, out, bufLen, outLen);
    if (code >> 28 == PROP_CLASS_STMT && code == PROP_STMT_ROW_COUNT) {
        SCS_CURSOR* c = CursorOf(h);
        if (!c) return SC_S1009_INVALID_ARG;
        if (c->cursorType != SCS_FORWARD_ONLY && IsSelect(c)) {
            const int32_t n = c->rowsAffected != -1 ? c->rowsAffected : c->rowCount;
            if (bufLen >= 8) {
                const int64_t wide = n;
                if (out) memcpy(out, &wide, sizeof wide);
                if (outLen) *outLen = sizeof wide;
            } else {
                if (out) memcpy(out, &n, sizeof n);
                if (outLen) *outLen = 4;
            }
            return ST_OK;
        }
    }
    return Below()->GetProperty(h, code, out, bufLen, outLen);
}

StatusCode HookAllocStmt(AgentHandle conn, AgentHandle* outStmt)
{
    StatusCode st = Below()->AllocStmt(conn, outStmt);
    if (st != ST_OK) return st;
    AgentStatement* s = nullptr;
    SCS_CURSOR* c = CursorOf(*outStmt, &s);
    if (!c) return SC_S1009_INVALID_ARG;
    st = SCS_InitCursor(c, *outStmt, conn, &g_lower, s);
    if (st != ST_OK) return st;
    if (c->forceStatic) {
        const int32_t type = SCS_STATIC;
        return Below()->SetProperty(*outStmt, 0x32030006, &type);
    }
    return ST_OK;
}

StatusCode HookFreeStmt(AgentHandle h)
{
    if (SCS_CURSOR* c = CursorOf(h)) {
        // A failed cleanup of the row versions keeps the statement, with the
        // reasons on it, so that the application can read them; the tracker
        // is closed all the same, and the next free frees the statement.
        StatusCode versions = scs_p_RowVersionsAtFree(c);
        if (versions != ST_OK) return versions;
        SCS_FreeCursor(c);
    }
    return Below()->FreeStmt(h);
}

StatusCode HookPrepare(AgentHandle h, const char* sql)
{
    AgentStatement* s = nullptr;
    SCS_CURSOR* c = CursorOf(h, &s);
    if (!c) return SC_S1009_INVALID_ARG;
    c->rowsAffected = -1;
    StatusCode st = Below()->Prepare(h, sql);
    if (st != ST_OK) return st;
    st = SCS_AnalysePrepared(c, sql);
    if (st != ST_OK && st != SC_01S02_OPTION_CHANGED) {
        scs_p_PullAuxErrs(c);
        return st;
    }
    if (s->sql.markers > 0 && (IsKeyed(c) || scs_p_StaticKeyed(c))) c->flags |= SCSF_PARAMS_KEPT;
    c->flags |= SCSF_OPEN;
    return st;
}

StatusCode HookSetParams(AgentHandle h, ColBufSet* params)
{
    SCS_CURSOR* c = CursorOf(h);
    if (!c) return Below()->SetParams(h, params);  // the agent frees the block it was handed
    if (c->cursorType != SCS_FORWARD_ONLY && params) {
        ColBufSetDestroy(&c->keptParams);
        StatusCode st = ColBufSetClone(&c->keptParams, params);
        if (st != ST_OK) {
            ColBufSetDestroy(&params);  // handed over with the call
            return st;
        }
        c->flags |= SCSF_PARAMS_KEPT;
    }
    return Below()->SetParams(h, params);
}

StatusCode HookSetParamTypes(AgentHandle h, uint16_t count, const ParamType* types)
{
    SCS_CURSOR* c = CursorOf(h);
    if (!c) return SC_S1009_INVALID_ARG;
    free(c->userParamTypes);
    c->userParamTypes = nullptr;
    c->userParamTypeCount = 0;
    if (count && types) {
        c->userParamTypes = (ParamType*)malloc(sizeof(ParamType) * count);
        if (!c->userParamTypes) return SC_S1001_NO_MEMORY;
        memcpy(c->userParamTypes, types, sizeof(ParamType) * count);
        c->userParamTypeCount = count;
    }
    return Below()->SetParamTypes(h, count, types);
}

// The application's SELECT of a keyed cursor, which the cursor never runs,
// described, for the application (on the statement below) and for the
// cursor when it has no description yet. A keyset-driven cursor has read
// its keys, a static one its rows: whatever a JDBC driver's description
// waits for (a lock), that read waited for first, bounded as an execution
// is. A dynamic or mixed cursor reads nothing before its first fetch, and a
// JDBC driver that describes only by running describes a SELECT with
// markers by nothing else: the SELECT runs for one row to be described.
StatusCode DescribeUnrun(SCS_CURSOR* c, AgentStatement* s)
{
    // A window cursor's earlier execution of this statement described it below too.
    if (!Below()->DescribeCols || (c->resultDescs && scs_p_IsWindowed(c))) return ST_OK;
    const AgentHandle h = s->handle;
    uint16_t n = 0;
    ColDesc* d = nullptr;
    StatusCode st = scs_p_IsWindowed(c) ? ST_OK : Below()->DescribeCols(h, &n, &d);
    if (st == ST_OK && n == 0) {
        ColDescsFree(d, n);
        d = nullptr;
        const int32_t kept = s->maxRows;
        s->maxRows = 1;
        st = Below()->Execute(h);
        s->maxRows = kept;
        if (st == ST_OK) st = Below()->DescribeCols(h, &n, &d);
        const StatusCode closed = Below()->CloseCursor(h);
        if (st == ST_OK) st = closed;
    }
    if (st == ST_OK && !c->resultDescs) {
        c->resultDescs = d;
        c->resultColCount = n;
    } else {
        ColDescsFree(d, n);
    }
    return st;
}

StatusCode HookExecute(AgentHandle h)
{
    AgentStatement* s = nullptr;
    SCS_CURSOR* c = CursorOf(h, &s);
    if (!c) return SC_S1009_INVALID_ARG;
    if (!(s->state & AST_PREPARED)) {
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "execute without prior prepare");
        return SC_S1010_SEQUENCE;
    }
    c->flags |= SCSF_OPEN;
    c->rowsAffected = -1;
    StatusCode st = ST_OK;
    if (c->cursorType != SCS_FORWARD_ONLY) {
        if (c->flags & SCSF_REPREPARE) {
            // The statement below was closed when the static rows were read.
            if ((st = Below()->Prepare(h, c->stmtText)) != ST_OK) return st;
            c->flags &= (uint16_t)~SCSF_REPREPARE;
            if ((st = ResendParams(c)) != ST_OK) return st;
            if (c->paramsNeedTypes && c->userParamTypeCount &&
                (st = Below()->SetParamTypes(h, c->userParamTypeCount, c->userParamTypes)) != ST_OK)
                return st;
        }
        if (c->userKind == SCS_KIND_NONE && (st = SCS_AnalysePrepared(c, s->sql.prepareText.c_str())) != ST_OK &&
            st != SC_01S02_OPTION_CHANGED) {
            scs_p_PullAuxErrs(c);
            return st;
        }
    }
    bool fellBack = false;
    if (IsKeyed(c)) {
        // The keyset SELECT stands in for the user's statement, which is only
        // described.
        c->flags &= (uint16_t)~SCSF_STATIC_READ;
        c->fetchNext = 1;
        // Dynamic and mixed cursors read their keys window by window as they
        // fetch; the first window SELECT runs here once, for one row, so that
        // a data source that refuses it refuses it at the open.
        scs_p_DropWindow(c->window);
        c->rowCount = -1;
        if (!scs_p_IsWindowed(c)) st = scs_p_BuildKeyset(c);
        else if (c->flags & SCSF_KEYS_UNTRIED) st = scs_p_TryWindow(c);
        st = scs_p_KeyedRunOutcome(c, st);
        fellBack = st == SC_01S02_OPTION_CHANGED;
        if (st != ST_OK && !fellBack) {
            scs_p_PullAuxErrs(c);
            return st;
        }
        if (!fellBack) return DescribeUnrun(c, s);
    }
    if (scs_p_StaticKeyed(c)) {
        // The SELECT with the keys stands in for the user's statement, which
        // is only described.
        c->flags &= (uint16_t)~SCSF_STATIC_READ;
        if ((st = scs_p_ReadStatic(c)) != ST_OK) {
            scs_p_PullAuxErrs(c);
            return st;
        }
        return DescribeUnrun(c, s);
    }
    if ((st = Below()->Execute(h)) != ST_OK) return st;
    if (c->cursorType != SCS_FORWARD_ONLY && IsSelect(c) && !c->resultDescs && Below()->DescribeCols) {
        st = Below()->DescribeCols(h, &c->resultColCount, &c->resultDescs);
        if (st != ST_OK) return st;
    }
    const bool staticReadOnly = c->cursorType == SCS_STATIC && c->concurrency == SCS_CONCUR_READ_ONLY && IsSelect(c);
    if ((staticReadOnly || c->forceStatic) && !(c->flags & SCSF_STATIC_READ)) {
        if ((st = scs_p_ReadStatic(c)) != ST_OK) {
            scs_p_PullAuxErrs(c);
            return st;
        }
    }
    return fellBack ? (StatusCode)SC_01S02_OPTION_CHANGED : (StatusCode)ST_OK;
}

StatusCode HookFetch(AgentHandle h, uint16_t maxRows, ColBufSet* rows)
{
    AgentStatement* s = nullptr;
    SCS_CURSOR* c = CursorOf(h, &s);
    if (!c) return SC_S1009_INVALID_ARG;
    StatusCode st;
    if (scs_p_IsWindowed(c) && maxRows != 0) {
        st = scs_p_FetchWindowBlock(c, maxRows, rows);
    } else if (IsKeyed(c) && maxRows != 0) {
        st = scs_p_FetchKeysetBlock(c, maxRows, rows);
    } else if (c->cursorType == SCS_STATIC && maxRows != 0) {
        st = scs_p_ReadStatic(c);
        if (st == ST_OK) {
            ColBufSet* out = rows;
            st = SS_GetRows(c->staticResult, -1, maxRows, &out);
            if (st == ST_OK) st = scs_p_StaticHideKeys(c, rows);
        }
    } else {
        st = Below()->Fetch(h, maxRows, rows);
    }
    if (st != ST_OK) {
        scs_p_PullAuxErrs(c);
        return st;
    }
    if (s->maxLength > 0) return ColBufSetCutValues(rows, s->maxLength);
    return ST_OK;
}

StatusCode HookCloseCursor(AgentHandle h)
{
    SCS_CURSOR* c = CursorOf(h);
    if (!c) return SC_S1009_INVALID_ARG;
    c->flags &= (uint16_t)~(SCSF_OPEN | SCSF_REPREPARE | SCSF_STATIC_READ);
    // A static cursor closed the statement below when it read its rows: the
    // next execution prepares it again.
    c->flags |= SCSF_REPREPARE;
    // The result is gone, and its row count and position with it: the next
    // cursor on the statement (a forward-only one too) starts afresh.
    SCS_ResetPos(c);
    if (c->staticResult) SS_Clear(c->staticResult);
    KS_ClearKSD(c->keyset);
    scs_p_DropWindow(c->window);
    StatusCode st = Below()->CloseCursor(h);
    if (st != ST_OK) scs_p_PullAuxErrs(c);
    return st;
}

StatusCode HookMoreResults(AgentHandle h)
{
    SCS_CURSOR* c = CursorOf(h);
    if (!c) return SC_S1009_INVALID_ARG;
    // A keyed cursor's own SELECTs stand in for the application's statement,
    // which never ran: it has no more results. Any other statement's next
    // result comes from below, whatever the cursor type (a static cursor
    // reads it in turn).
    const bool allowed = !IsKeyed(c) && !scs_p_StaticKeyed(c);
    SCS_ResetPos(c);
    if (c->staticResult) SS_Clear(c->staticResult);
    c->flags &= (uint16_t)~SCSF_STATIC_READ;
    if (!allowed) return SC_IM901_NO_MORE_RESULTS;
    return Below()->MoreResults(h);
}

// Catalog results come as static read-only cursors: their rows cannot be
// reached by key.
// False for an unknown handle.
bool CatalogCursor(AgentHandle h)
{
    SCS_CURSOR* c = CursorOf(h);
    if (!c) return false;
    if (c->cursorType == SCS_KEYSET || c->cursorType == SCS_DYNAMIC) {
        c->cursorType = SCS_STATIC;
        c->concurrency = SCS_CONCUR_READ_ONLY;
    }
    return true;
}

template <StatusCode (*DRV_OPS::*Slot)(AgentHandle, const DRV_DDARGS*)>
StatusCode HookCatalog(AgentHandle h, const DRV_DDARGS* a)
{
    if (!CatalogCursor(h)) return SC_S1009_INVALID_ARG;
    // A driver below that leaves the slot empty cannot answer the request.
    if (!(Below()->*Slot)) return SC_S1C00_NOT_CAPABLE;
    return (Below()->*Slot)(h, a);
}

StatusCode HookTypeInfo(AgentHandle h, int16_t sqlType)
{
    if (!CatalogCursor(h)) return SC_S1009_INVALID_ARG;
    if (!Below()->DDTypeInfo) return SC_S1C00_NOT_CAPABLE;
    return Below()->DDTypeInfo(h, sqlType);
}

StatusCode HookExtendedFetch(AgentHandle h, Rowset** out, int32_t target, int32_t* outRows, int32_t* outTotal)
{
    return SCS_ExtFetch(h, out, target, outRows, outTotal, 0);
}

// The rows of a positioned change: block row k is rowset row k + 1 for row 0
// (-2 here), else the given row; rows the driver core leaves out carry -4 as
// their first value. An add inserts every block row. A rowset row is the key
// row of the keyset, or of the window of a dynamic or mixed cursor, it was
// fetched by.
std::vector<SCS_CHANGEROW> ChangeRowsOf(const SCS_CURSOR* c, int32_t row, uint16_t op, const ColBufSet* block)
{
    std::vector<SCS_CHANGEROW> rows;
    const int32_t n = block ? block->rowCount : 0;
    const int32_t first = scs_p_IsWindowed(c) ? c->window->start : c->firstRow - 1;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t rowsetRow = row > 0 ? row : k + 1;
        const bool skip = block->colCount > 0 && block->cols[0].indicators[k] == COLBUF_IND_IGNORE;
        rows.push_back(SCS_CHANGEROW{op == SQL_ADD ? -1 : first + rowsetRow - 1, k, skip});
    }
    return rows;
}

StatusCode HookSetPos(AgentHandle h, int32_t row, uint16_t op, int16_t** outStatuses, ColBufSet* values,
                      int16_t* columns)
{
    // The block and the column numbers are this slot's from the call on.
    const SCS_OwnedChange owned{values, columns};
    SCS_CURSOR* c = CursorOf(h);
    if (!c) return SC_S1009_INVALID_ARG;
    if (outStatuses) *outStatuses = nullptr;
    if (!(c->flags & SCSF_OPEN)) return SC_24000_CURSOR_STATE;
    c->setPosRow = row;
    c->setPosOp = op;
    c->rowsAffected = 0;
    if (op == SQL_UPDATE || op == SQL_DELETE || op == SQL_ADD) {
        StatusCode st = SCS_ChangeRefusal(c->concurrency, c->analysisFlags);
        if (st != ST_OK) return st;
    }
    if (op != SQL_ADD) {
        StatusCode st = SCS_SetRowPos(c, row);
        if (st != ST_OK) return st;
    }
    if (op == SQL_REFRESH && scs_p_StaticKeyed(c)) {
        const StatusCode st = scs_p_StaticReadAgain(c, row);
        if (st != ST_OK) scs_p_PullAuxErrs(c);
        return st;
    }
    if (op == SQL_REFRESH && row > 0) SCS_KeepComparedOf(c, row);
    if (op == SQL_POSITION || op == SQL_REFRESH) return ST_OK;
    // Rows are changed by their keys: only a keyed cursor whose keys are
    // read (the keyset, or a window), or a static one whose rows carry their
    // keys, can change them.
    const bool keysRead = scs_p_IsWindowed(c) ? c->window->rows != nullptr : (c->flags & SCSF_STATIC_READ) != 0;
    if (!(IsKeyed(c) || scs_p_StaticKeyed(c)) || !keysRead) return SC_S1C00_NOT_CAPABLE;
    const std::vector<SCS_CHANGEROW> rows = ChangeRowsOf(c, row, op, values);
    if (rows.empty()) return SC_S1000_GENERAL;
    int16_t* statuses = (int16_t*)malloc(sizeof(int16_t) * rows.size());
    if (!statuses) return SC_S1001_NO_MEMORY;
    for (size_t k = 0; k < rows.size(); ++k) statuses[k] = SQL_ROW_NOROW;
    uint16_t count = 0;
    if (op != SQL_DELETE && values) count = (uint16_t)values->colCount;
    StatusCode st = SCS_ChangeRows(c, op, rows.data(), (int32_t)rows.size(), op == SQL_DELETE ? nullptr : values,
                                   columns, count, statuses);
    SCS_PullChangeErrs(c);
    // A failed read of the rows again says why too.
    if (st != ST_OK) scs_p_PullAuxErrs(c);
    if (outStatuses) *outStatuses = statuses;
    else free(statuses);
    return st;
}

StatusCode HookExecDirect(AgentHandle h, const char* sql, ColBufSet* params, uint16_t count, const ParamType* types)
{
    StatusCode st;
    if (sql && (st = HookPrepare(h, sql)) != ST_OK && st != SC_01S02_OPTION_CHANGED) {
        ColBufSetDestroy(&params);  // handed over with the call
        return st;
    }
    if (params && (st = HookSetParams(h, params)) != ST_OK) return st;
    if (count && (st = HookSetParamTypes(h, count, types)) != ST_OK) return st;
    return HookExecute(h);
}

// The application's call of a slot, during which the layer's own statements
// run for the application's statement: they answer to its query timeout and
// its cancels. Timed: the query timeout bounds the whole call; the reads and
// executions of a forward-only cursor are bounded by the JDBC driver's
// timeout of each execution instead. Scrolling: only the calls of a static,
// keyset-driven, dynamic or mixed cursor are served (a forward-only cursor's
// reads are the agent's own, watched there).
enum class Bound { Always, NotForwardOnly, Scrolling };

template <auto Hook, Bound B>
struct Served;

template <typename... A, StatusCode (*Hook)(AgentHandle, A...), Bound B>
struct Served<Hook, B> {
    static StatusCode Call(AgentHandle h, A... a)
    {
        AgentStatement* s = nullptr;
        SCS_CURSOR* c = CursorOf(h, &s);
        const bool timed = B == Bound::Always || (c && c->cursorType != SCS_FORWARD_ONLY);
        if (B == Bound::Scrolling && !timed) return Hook(h, a...);
        AgentServedCall call(s, timed);
        return call.Outcome(Hook(h, a...));
    }
};

template <auto Hook>
constexpr auto kServed = &Served<Hook, Bound::Always>::Call;
template <auto Hook>
constexpr auto kServedScrolling = &Served<Hook, Bound::NotForwardOnly>::Call;
template <auto Hook>
constexpr auto kServedIfScrolling = &Served<Hook, Bound::Scrolling>::Call;

void FillTable()
{
    g_table.GetProperty = HookGetProperty;
    g_table.Connect = HookConnect;
    g_table.Disconnect = HookDisconnect;
    g_table.AllocStmt = HookAllocStmt;
    g_table.FreeStmt = HookFreeStmt;
    g_table.Prepare = kServedScrolling<HookPrepare>;
    g_table.SetParams = HookSetParams;
    g_table.Execute = kServedScrolling<HookExecute>;
    g_table.SetParamTypes = HookSetParamTypes;
    g_table.Fetch = kServedIfScrolling<HookFetch>;
    g_table.CloseCursor = kServed<HookCloseCursor>;
    g_table.MoreResults = kServed<HookMoreResults>;
    g_table.DDColumnPrivileges = kServed<HookCatalog<&DRV_OPS::DDColumnPrivileges>>;
    g_table.DDColumns = kServed<HookCatalog<&DRV_OPS::DDColumns>>;
    g_table.DDForeignKeys = kServed<HookCatalog<&DRV_OPS::DDForeignKeys>>;
    g_table.DDPrimaryKeys = kServed<HookCatalog<&DRV_OPS::DDPrimaryKeys>>;
    g_table.DDProcedureColumns = kServed<HookCatalog<&DRV_OPS::DDProcedureColumns>>;
    g_table.DDProcedures = kServed<HookCatalog<&DRV_OPS::DDProcedures>>;
    g_table.DDSpecialColumns = kServed<HookCatalog<&DRV_OPS::DDSpecialColumns>>;
    g_table.DDStatistics = kServed<HookCatalog<&DRV_OPS::DDStatistics>>;
    g_table.DDTablePrivileges = kServed<HookCatalog<&DRV_OPS::DDTablePrivileges>>;
    g_table.DDTables = kServed<HookCatalog<&DRV_OPS::DDTables>>;
    g_table.DDTypeInfo = kServed<HookTypeInfo>;
    g_table.ExtendedFetch = kServedScrolling<HookExtendedFetch>;
    g_table.SetPos = kServed<HookSetPos>;
    g_table.BulkOperations = kServed<SCS_BulkOperations>;
    g_table.FetchScroll = kServedScrolling<SCS_ExtFetch>;
    g_table.ExecDirect = kServedScrolling<HookExecDirect>;
    scs_p_InstallHooks(&g_table, g_lower.table);
}

}  // namespace

void SCS_Install(AgentInterface* iface)
{
    std::call_once(g_installOnce, [iface] {
        g_table = *iface->table;
        g_lower = *iface;
        CsInit(&g_listLock);
        FillTable();
    });
    iface->table = &g_table;
}

StatusCode SCS_InitCursor(SCS_CURSOR* c, AgentHandle stmtBelow, AgentHandle connBelow, const AgentInterface* lower,
                          void* record)
{
    *c = SCS_CURSOR{};
    SCS_InitCursorBase(c, stmtBelow, connBelow, lower, record);
    c->dynWindowState = -6;
    c->userKind = SCS_KIND_NONE;
    c->identCase = 1;
    c->quotedIdentCase = 4;
    c->paramLimit = 255;
    c->rowsAffected = -1;
    StatusCode st = ST_OK;
    c->longValues = (ColBufSet*)calloc(1, sizeof(ColBufSet));
    if (!c->longValues) st = SC_S1001_NO_MEMORY;
    if (st == ST_OK) {
        AskInt(c, PROP_TERMINATED_TEXT, &c->terminatedTextParams, true);
        AskInt(c, PROP_PARAMS_NEED_TYPES, &c->paramsNeedTypes, true);
        AskInt(c, PROP_LOCK_BY_UPDATE, &c->lockByUpdate, true);
        // A data source that locks the rows it selects for update is asked to;
        // others get their rows locked by updating each key to itself.
        int32_t positioned = 0;
        int16_t plen = 0;
        if (SCS_GetInfo(lower, connBelow, SQL_POSITIONED_STATEMENTS, &positioned, sizeof positioned, &plen) == ST_OK &&
            (positioned & SQL_PS_SELECT_FOR_UPDATE))
            c->lockByUpdate = 0;
        AskInt(c, PROP_HIGH_SENSITIVITY, &c->highSensitivity, true);
        AskInt(c, PROP_PARAM_LIMIT, &c->paramLimit, false);
        AskInt(c, PROP_WIDE_MODE, &c->wideMode, false);
        // The names and cases the generated statements need.
        char quote[2] = {};
        int16_t len = 0;
        if (SCS_GetInfo(lower, connBelow, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &len) == ST_OK)
            c->quoteChar = quote[0] == ' ' ? '\0' : quote[0];
        int32_t v = 0;
        if (SCS_GetInfo(lower, connBelow, SQL_IDENTIFIER_CASE, &v, sizeof v, &len) == ST_OK) c->identCase = v;
        if (SCS_GetInfo(lower, connBelow, SQL_QUOTED_IDENTIFIER_CASE, &v, sizeof v, &len) == ST_OK)
            c->quotedIdentCase = v;
        c->userName = AskText(c, SQL_USER_NAME);
        c->dbmsName = AskText(c, SQL_DBMS_NAME);
        if (SCS_GetInfo(lower, connBelow, SQL_MAX_COLUMNS_IN_ORDER_BY, &v, sizeof v, &len) == ST_OK)
            c->orderByLimit = (uint16_t)v;
        st = KS_CreateKSD(&c->keyset);
    }
    if (st == ST_OK) st = SS_Create(&c->staticResult);
    if (st != ST_OK) scs_p_PullAuxErrs(c);
    return st;
}

void SCS_FreeCursor(SCS_CURSOR* c)
{
    scs_p_RowVersionsAtFree(c);
    scs_p_FreeKeysetAnalysis(c);
    KS_FreeKSD(&c->keyset);
    SS_Destroy(&c->staticResult);
    ColBufSetDestroy(&c->keptParams);
    free(c->stmtText);
    c->stmtText = nullptr;
    ColDescsFree(c->resultDescs, c->resultColCount);
    c->resultDescs = nullptr;
    c->resultColCount = 0;
    free(c->userParamTypes);
    c->userParamTypes = nullptr;
    c->userParamTypeCount = 0;
    free(c->userName);
    free(c->dbmsName);
    c->userName = c->dbmsName = nullptr;
    ColBufSetDestroy(&c->longValues);
    // Freed: no longer the statement's cursor.
    c->record = nullptr;
}

CsSection* SCS_ListLock() { return &g_listLock; }

SCS_CONNLIST* SCS_FindConn(AgentHandle server, AgentHandle conn)
{
    AgentServer* srv = agentServerFromHandle(server);
    for (auto* n = srv ? (SCS_CONNLIST*)srv->connectParms : nullptr; n; n = n->next)
        if (n->conn == conn) return n;
    return nullptr;
}

const DRV_CONNPARMS* SCS_FindConnParms(AgentHandle server, AgentHandle conn)
{
    const SCS_CONNLIST* n = SCS_FindConn(server, conn);
    return n ? n->parms : nullptr;
}

void scs_p_SetKeepErrs(AgentHandle stmt, int32_t keep)
{
    if (AgentStatement* s = agentStmtFromHandle(stmt)) s->errs.keep = keep;
}

void scs_p_GuardStatement(AgentHandle stmt, bool on)
{
    if (AgentStatement* s = agentStmtFromHandle(stmt)) s->guarded = on ? 1 : 0;
}

void scs_p_PullAuxErrs(SCS_CURSOR* c)
{
    // What the auxiliary statements (keyset SELECT, catalog calls, refetch)
    // reported reaches the application on the user's statement.
    AgentStatement* user = agentStmtFromHandle(c->stmtBelow);
    if (!user) return;
    for (AgentHandle h : {c->keysetStmt, c->refetchStmt})
        if (AgentStatement* aux = h ? agentStmtFromHandle(h) : nullptr) agentErrMove(&user->errs, &aux->errs);
}

static StatusCode scs_p_AnalyseUser(SCS_CURSOR* c, const char* text);

StatusCode SCS_AnalysePrepared(SCS_CURSOR* c, const char* text)
{
    AgentStatement* s = agentStmtFromHandle(c->stmtBelow);
    if (!s) return SC_S1009_INVALID_ARG;
    free(c->stmtText);
    c->stmtText = strdup(text ? text : "");
    if (!c->stmtText) return SC_S1001_NO_MEMORY;
    // A new statement brings a new result description.
    ColDescsFree(c->resultDescs, c->resultColCount);
    c->resultDescs = nullptr;
    c->resultColCount = 0;
    if (c->flags & SCSF_FALLBACK) {
        c->cursorType = c->reqCursorType;
        c->concurrency = c->reqConcurrency;
        c->flags &= (uint16_t)~SCSF_FALLBACK;
    }
    c->analysisFlags = 0;
    c->flags &= (uint16_t)~SCSF_TYPE_SET;
    // A forward-only cursor needs no analysis; the execution analyses the
    // statement if the cursor has become scrollable by then.
    if (c->cursorType == SCS_FORWARD_ONLY) {
        c->userKind = SCS_KIND_NONE;
        return ST_OK;
    }
    StatusCode st = scs_p_AnalyseUser(c, text);
    if (st != ST_OK && st != SC_01S02_OPTION_CHANGED) return st;
    c->flags |= SCSF_ANALYSED;
    // Row versions of an earlier statement go; the tracker is there before the first fetch.
    const StatusCode versions = scs_p_RowVersionsAtPrepare(c);
    return versions != ST_OK ? versions : st;
}

static StatusCode scs_p_AnalyseUser(SCS_CURSOR* c, const char* text)
{
    SCR_ANALYSIS an;
    SCR_InitAnalysis(&an);
    StatusCode st = SCR_AnalyseSQL(&an, text, 0, 0);
    if (st == ST_OK) {
        c->userKind = an.kind;
        c->analysisFlags = an.kind == SCS_KIND_SELECT ? an.flags : SCSA_NOT_SELECT;
        SCR_FreeAnalysis(&an);
        // A static cursor changes rows through the keys its copy carries.
        if (c->cursorType == SCS_STATIC && c->concurrency != SCS_CONCUR_READ_ONLY && c->userKind == SCS_KIND_SELECT)
            return scs_p_AnalyseStatic(c, c->analysisFlags, text);
        // A query the grammar reads as no SELECT (a VALUES list) has no rows
        // a static cursor could change either.
        const bool changingStatic = c->cursorType == SCS_STATIC && c->concurrency != SCS_CONCUR_READ_ONLY &&
                                    c->userKind == 0 && sqlIsQuery(text);
        if (c->cursorType != SCS_KEYSET && c->cursorType != SCS_DYNAMIC && !changingStatic) return ST_OK;
        // Statements without a result of rows to key: procedure calls and
        // statements the grammar does not read become static; changes run as
        // they are.
        // A procedure may return rows: the application is told of the static
        // cursor that serves them, as for a query.
        if (scs_p_IsCall(c) || c->userKind == 0) {
            scs_p_ChangeCursorType(c);
            const bool rows = scs_p_IsCall(c) || sqlIsQuery(text);
            return rows ? (StatusCode)SC_01S02_OPTION_CHANGED : (StatusCode)ST_OK;
        }
        if (c->userKind != SCS_KIND_SELECT) return ST_OK;
        st = scs_p_AnalyseKeyset(c, c->analysisFlags, text);
        // Dynamic and mixed cursors also need the order to read windows in.
        if (st == ST_OK && !c->window && (c->cursorType == SCS_DYNAMIC || c->keysetSize > 0)) {
            scs_p_ChangeCursorType(c);
            return SC_01S02_OPTION_CHANGED;
        }
        // A dynamic or mixed cursor over a join changes no rows: it is served
        // read-only.
        if (st == ST_OK && scs_p_IsWindowed(c) && c->concurrency != SCS_CONCUR_READ_ONLY &&
            (c->analysisFlags & SCSA_JOIN)) {
            c->concurrency = SCS_CONCUR_READ_ONLY;
            c->flags |= SCSF_FALLBACK;
            return SC_01S02_OPTION_CHANGED;
        }
        return st;
    }
    log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "SCR_AnalyseSQL failed: %s", text ? text : "");
    log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "%s", an.resultText ? an.resultText : "");
    log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "%s", an.message ? an.message : "");
    SCR_FreeAnalysis(&an);
    // Any other statement beyond the cursor library's grammar has no result
    // to emulate a cursor over: it goes to the statement below unchanged.
    if (!sqlIsQuery(text)) {
        c->userKind = 0;
        c->analysisFlags = SCSA_NOT_SELECT;
        if (c->cursorType == SCS_KEYSET || c->cursorType == SCS_DYNAMIC) scs_p_ChangeCursorType(c);
        return ST_OK;
    }
    // A query beyond the grammar (a VALUES list among them) is still served
    // as a static cursor when the statement below describes a result.
    if (!Below()->DescribeCols) return st;
    uint16_t count = 0;
    ColDesc* descs = nullptr;
    if (Below()->DescribeCols(c->stmtBelow, &count, &descs) != ST_OK || count == 0) {
        ColDescsFree(descs, count);
        return st;
    }
    c->resultDescs = descs;
    c->resultColCount = count;
    c->userKind = SCS_KIND_SELECT;
    c->analysisFlags = SCSA_NOT_SELECT;
    // Rows the cursor library cannot read cannot be keyed either.
    if (c->cursorType == SCS_STATIC && c->concurrency == SCS_CONCUR_READ_ONLY) return ST_OK;
    if (c->cursorType != SCS_KEYSET && c->cursorType != SCS_DYNAMIC && c->cursorType != SCS_STATIC) return ST_OK;
    scs_p_ChangeCursorType(c);
    return SC_01S02_OPTION_CHANGED;
}
