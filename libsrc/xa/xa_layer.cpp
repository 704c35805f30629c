#include "xa/xa_layer.h"

#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "drv_jdbc/agent_records.h"
#include "util/sqlstate.h"
#include "util/utalloc.h"
#include "xa/xa_types.h"
#include "xa/xa_worker.h"

namespace {

// The layer's table and the table of the layer below, through which every
// hook calls on. Both live for the whole process.
DRV_OPS s_table;
const DRV_OPS* s_below;

// One call of a hooked slot, carried to the worker: the lower function, taken
// when the record is built, its arguments and its result.
template <typename R, typename... A>
struct XaCallRec {
    R (*fn)(A...);
    std::tuple<A...> args;
    R result;
};

template <typename R, typename... A>
void XaCallRun(void* p)
{
    auto* rec = static_cast<XaCallRec<R, A...>*>(p);
    rec->result = std::apply(rec->fn, rec->args);
}

// fn(args...) on the context's worker; false when it could not be handed over.
template <typename R, typename... A>
bool XaRunOnWorker(XaConnCtx* ctx, R* result, R (*fn)(A...), std::type_identity_t<A>... args)
{
    XaCallRec<R, A...> rec{fn, std::tuple<A...>(args...), R{}};
    if (!XaCtxSubmit(ctx, XaCallRun<R, A...>, &rec)) return false;
    *result = rec.result;
    return true;
}

// Statement work: on the worker while the connection is XA-open and has one.
template <typename... A>
StatusCode XaForwardStmt(XaConnCtx* ctx, StatusCode (*fn)(A...), std::type_identity_t<A>... args)
{
    if (!fn) return SC_S1C00_NOT_CAPABLE;
    if (ctx && ctx->useWorker && XaCtxIsOpen(ctx)) {
        StatusCode rc = ST_OK;
        return XaRunOnWorker<StatusCode, A...>(ctx, &rc, fn, args...) ? rc : SC_IM933_THREAD_POOL;
    }
    return fn(args...);
}

// A statement's failure, as opposed to its other answers (more results, no
// data, data needed, output parameters, a warning).
bool XaWorkFailed(StatusCode rc)
{
    switch (rc) {
    case ST_OK:
    case SC_IM901_NO_MORE_RESULTS:
    case SC_IM902_DS_WARNING:
    case SC_IM906_OUTPUT_PARAMS:
    case SC_IM907_NO_DATA_FOUND:
    case SC_IM922_AGENT_NEEDS_DATA:
        return false;
    default:
        return strncmp(SqlStateText(rc), "01", 2) != 0;
    }
}

// Statement work that reaches the data source: as XaForwardStmt, and a failure
// inside an XA branch is remembered for the branch's prepare.
template <typename... A>
StatusCode XaForwardWork(XaConnCtx* ctx, StatusCode (*fn)(A...), std::type_identity_t<A>... args)
{
    const StatusCode rc = XaForwardStmt<A...>(ctx, fn, args...);
    if (ctx && XaCtxIsOpen(ctx) && XaWorkFailed(rc)) __atomic_store_n(&ctx->workFailed, 1, __ATOMIC_RELEASE);
    return rc;
}

// XA calls: on the worker whenever the context has one, XA-open or not.
template <typename... A>
int XaForwardXa(XaConnCtx* ctx, int (*fn)(A...), std::type_identity_t<A>... args)
{
    if (!fn) return XAER_RMERR;
    if (ctx->useWorker) {
        int rc = XA_OK;
        return XaRunOnWorker<int, A...>(ctx, &rc, fn, args...) ? rc : XAER_RMERR;
    }
    return fn(args...);
}

// The context of a statement's connection; false for an unknown statement or
// a statement whose connection is gone.
bool XaStmtCtx(AgentHandle stmt, XaConnCtx** ctx)
{
    AgentStatement* s = agentStmtFromHandle(stmt);
    AgentConnection* c = s ? agentConnFromHandle(s->conn) : nullptr;
    if (!c) return false;
    *ctx = c->xaCtx;
    return true;
}

// The context for an XA call; NULL for an unknown connection or one never
// opened for XA through the table.
XaConnCtx* XaCallCtx(AgentHandle conn)
{
    AgentConnection* c = agentConnFromHandle(conn);
    return c ? c->xaCtx : nullptr;
}

int32_t XaAskFlag(AgentHandle conn, DRV_PROPCODE code)
{
    if (!s_below->GetProperty) return 0;
    int32_t value = 0;
    uint16_t len = 0;
    return s_below->GetProperty(conn, code, &value, (int32_t)sizeof value, &len) == ST_OK && value != 0;
}

// ---- hooks -------------------------------------------------------------------

StatusCode XaHookDisconnect(AgentHandle conn)
{
    AgentConnection* c = agentConnFromHandle(conn);
    if (!c) return SC_S1009_INVALID_ARG;
    XaConnCtx* ctx = c->xaCtx;   // the record is gone once the disconnect succeeded
    StatusCode rc = s_below->Disconnect(conn);
    if (rc == ST_OK && ctx) XaCtxFree(ctx);
    return rc;
}

StatusCode XaHookAllocStmt(AgentHandle conn, AgentHandle* outStmt)
{
    AgentConnection* c = agentConnFromHandle(conn);
    if (!c) return SC_S1009_INVALID_ARG;
    return XaForwardStmt(c->xaCtx, s_below->AllocStmt, conn, outStmt);
}

StatusCode XaHookFreeStmt(AgentHandle stmt)
{
    XaConnCtx* ctx = nullptr;
    if (!XaStmtCtx(stmt, &ctx)) return SC_S1009_INVALID_ARG;
    return XaForwardStmt(ctx, s_below->FreeStmt, stmt);
}

StatusCode XaHookPrepare(AgentHandle stmt, const char* sql)
{
    XaConnCtx* ctx = nullptr;
    if (!XaStmtCtx(stmt, &ctx)) return SC_S1009_INVALID_ARG;
    return XaForwardWork(ctx, s_below->Prepare, stmt, sql);
}

StatusCode XaHookExecute(AgentHandle stmt)
{
    XaConnCtx* ctx = nullptr;
    if (!XaStmtCtx(stmt, &ctx)) return SC_S1009_INVALID_ARG;
    return XaForwardWork(ctx, s_below->Execute, stmt);
}

StatusCode XaHookFetch(AgentHandle stmt, uint16_t maxRows, ColBufSet* rows)
{
    XaConnCtx* ctx = nullptr;
    if (!XaStmtCtx(stmt, &ctx)) return SC_S1009_INVALID_ARG;
    return XaForwardWork(ctx, s_below->Fetch, stmt, maxRows, rows);
}

StatusCode XaHookCloseCursor(AgentHandle stmt)
{
    XaConnCtx* ctx = nullptr;
    if (!XaStmtCtx(stmt, &ctx)) return SC_S1009_INVALID_ARG;
    return XaForwardStmt(ctx, s_below->CloseCursor, stmt);
}

StatusCode XaHookMoreResults(AgentHandle stmt)
{
    XaConnCtx* ctx = nullptr;
    if (!XaStmtCtx(stmt, &ctx)) return SC_S1009_INVALID_ARG;
    return XaForwardWork(ctx, s_below->MoreResults, stmt);
}

StatusCode XaHookExecDirect(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count,
                            const ParamType* types)
{
    XaConnCtx* ctx = nullptr;
    if (!XaStmtCtx(stmt, &ctx)) return SC_S1009_INVALID_ARG;
    return XaForwardWork(ctx, s_below->ExecDirect, stmt, sql, params, count, types);
}

StatusCode XaHookParamData(AgentHandle stmt, int32_t* outItem, int32_t* outRow, int32_t* outSpare1,
                           int32_t* outSpare2)
{
    XaConnCtx* ctx = nullptr;
    if (!XaStmtCtx(stmt, &ctx)) return SC_S1009_INVALID_ARG;
    return XaForwardWork(ctx, s_below->ParamData, stmt, outItem, outRow, outSpare1, outSpare2);
}

StatusCode XaHookPutData(AgentHandle stmt, uint32_t kind, int32_t isNull, const void* data, int32_t length)
{
    XaConnCtx* ctx = nullptr;
    if (!XaStmtCtx(stmt, &ctx)) return SC_S1009_INVALID_ARG;
    return XaForwardWork(ctx, s_below->PutData, stmt, kind, isNull, data, length);
}

StatusCode XaHookExecDirectNamed(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count,
                                 const ParamNamedItem* items)
{
    XaConnCtx* ctx = nullptr;
    if (!XaStmtCtx(stmt, &ctx)) return SC_S1009_INVALID_ARG;
    return XaForwardWork(ctx, s_below->ExecDirectNamed, stmt, sql, params, count, items);
}

int XaHookXaClose(AgentHandle conn, const char* info, int rmid, long flags)
{
    XaConnCtx* ctx = XaCallCtx(conn);
    return ctx ? XaForwardXa(ctx, s_below->XaClose, conn, info, rmid, flags) : XAER_INVAL;
}

int XaHookXaCommit(AgentHandle conn, XID* xid, int rmid, long flags)
{
    XaConnCtx* ctx = XaCallCtx(conn);
    return ctx ? XaForwardXa(ctx, s_below->XaCommit, conn, xid, rmid, flags) : XAER_INVAL;
}

int XaHookXaComplete(AgentHandle conn, int* handle, int* retval, int rmid, long flags)
{
    XaConnCtx* ctx = XaCallCtx(conn);
    return ctx ? XaForwardXa(ctx, s_below->XaComplete, conn, handle, retval, rmid, flags) : XAER_INVAL;
}

int XaHookXaEnd(AgentHandle conn, XID* xid, int rmid, long flags)
{
    XaConnCtx* ctx = XaCallCtx(conn);
    return ctx ? XaForwardXa(ctx, s_below->XaEnd, conn, xid, rmid, flags) : XAER_INVAL;
}

int XaHookXaForget(AgentHandle conn, XID* xid, int rmid, long flags)
{
    XaConnCtx* ctx = XaCallCtx(conn);
    return ctx ? XaForwardXa(ctx, s_below->XaForget, conn, xid, rmid, flags) : XAER_INVAL;
}

int XaHookXaPrepare(AgentHandle conn, XID* xid, int rmid, long flags)
{
    XaConnCtx* ctx = XaCallCtx(conn);
    return ctx ? XaForwardXa(ctx, s_below->XaPrepare, conn, xid, rmid, flags) : XAER_INVAL;
}

int XaHookXaRecover(AgentHandle conn, XID* xids, long count, int rmid, long flags)
{
    XaConnCtx* ctx = XaCallCtx(conn);
    return ctx ? XaForwardXa(ctx, s_below->XaRecover, conn, xids, count, rmid, flags) : XAER_INVAL;
}

int XaHookXaRollback(AgentHandle conn, XID* xid, int rmid, long flags)
{
    XaConnCtx* ctx = XaCallCtx(conn);
    return ctx ? XaForwardXa(ctx, s_below->XaRollback, conn, xid, rmid, flags) : XAER_INVAL;
}

int XaHookXaStart(AgentHandle conn, XID* xid, int rmid, long flags)
{
    XaConnCtx* ctx = XaCallCtx(conn);
    if (!ctx) return XAER_INVAL;
    const int rc = XaForwardXa(ctx, s_below->XaStart, conn, xid, rmid, flags);
    // A new branch starts without failures (joining or resuming one keeps them).
    if (rc == XA_OK && !(flags & (TMJOIN | TMRESUME))) __atomic_store_n(&ctx->workFailed, 0, __ATOMIC_RELEASE);
    return rc;
}

int XaHookXaOpen(AgentHandle conn, int useWorker, const char* info, int rmid, long flags)
{
    AgentConnection* c = agentConnFromHandle(conn);
    if (!c) return XAER_INVAL;
    XaConnCtx* ctx = c->xaCtx;
    const bool hadCtx = ctx != nullptr;
    int32_t keep = 0;
    int32_t terminate = 0;
    if (ctx) {
        keep = ctx->keep;
        terminate = ctx->worker ? ctx->worker->terminate : 0;
        // A context that is still XA-open stays: dropping it would stop the
        // worker under the open resource manager, and the agent's own answer
        // to an open on an open connection could never be given.
        if (!keep && !XaCtxIsOpen(ctx)) {
            c->xaCtx = nullptr;
            XaCtxFree(ctx);
            ctx = nullptr;
        }
    }
    if (!ctx) {
        if (!hadCtx) {
            keep = XaAskFlag(conn, XA_PROP_KEEP_CONTEXT);
            terminate = XaAskFlag(conn, XA_PROP_TERMINATE_WORKER);
        }
        ctx = XaCtxNew(useWorker);
        ctx->keep = keep;
        if (ctx->worker) ctx->worker->terminate = terminate;
        c->xaCtx = ctx;
    }
    return XaForwardXa(ctx, s_below->XaOpen, conn, useWorker, info, rmid, flags);
}

// The layer's table over `below`: the hooks replace the slots they wrap, but
// a slot that is empty below stays empty, so callers still see that the data
// source does not offer it.
void XaBuildTable(const DRV_OPS* below)
{
    DRV_OPS t = *below;
    auto hook = [](auto& slot, auto fn) {
        if (slot) slot = fn;
    };
    hook(t.Disconnect, XaHookDisconnect);
    hook(t.AllocStmt, XaHookAllocStmt);
    hook(t.FreeStmt, XaHookFreeStmt);
    hook(t.Prepare, XaHookPrepare);
    hook(t.Execute, XaHookExecute);
    hook(t.Fetch, XaHookFetch);
    hook(t.CloseCursor, XaHookCloseCursor);
    hook(t.MoreResults, XaHookMoreResults);
    hook(t.ExecDirect, XaHookExecDirect);
    hook(t.ParamData, XaHookParamData);
    hook(t.PutData, XaHookPutData);
    hook(t.ExecDirectNamed, XaHookExecDirectNamed);
    hook(t.XaClose, XaHookXaClose);
    hook(t.XaCommit, XaHookXaCommit);
    hook(t.XaComplete, XaHookXaComplete);
    hook(t.XaEnd, XaHookXaEnd);
    hook(t.XaForget, XaHookXaForget);
    hook(t.XaOpen, XaHookXaOpen);
    hook(t.XaPrepare, XaHookXaPrepare);
    hook(t.XaRecover, XaHookXaRecover);
    hook(t.XaRollback, XaHookXaRollback);
    hook(t.XaStart, XaHookXaStart);
    s_below = below;
    s_table = t;
}

}  // namespace

StatusCode XaLayerInstall(AgentInterface* iface)
{
    if (!iface) return SC_S1009_INVALID_ARG;
    if (iface->version == 0) return SC_S1C00_NOT_CAPABLE;
    XaLayerWrapTable(iface);
    return ST_OK;
}

void XaLayerWrapTable(AgentInterface* iface)
{
    if (!iface || !iface->table) return;
    // A record that already holds the layer's table is wrapped: taking it as
    // the layer below would make every hook call itself.
    if (iface->table == &s_table) return;
    // Installs at each connection open hand over the same lower table while
    // other threads call through the layer's: leave the table untouched then.
    if (iface->table != s_below) XaBuildTable(iface->table);
    iface->table = &s_table;
}

void XaNoop() {}

XaConnCtx* XaCtxNew(int32_t useWorker)
{
    auto* ctx = static_cast<XaConnCtx*>(s_alloc(1, sizeof(XaConnCtx)));
    ctx->useWorker = useWorker;
    ctx->xaOpen = 0;
    ctx->keep = 1;
    ctx->spare = 0;
    ctx->workFailed = 0;
    ctx->worker = nullptr;
    if (useWorker) {
        ctx->worker = static_cast<XaWorker*>(s_alloc(1, sizeof(XaWorker)));
        // A worker that could not start stays in place: every hand-over to it
        // fails, which the hooks answer as a thread-pool or resource-manager error.
        XaWorkerNew(ctx->worker);
    }
    return ctx;
}

void XaCtxFree(XaConnCtx* ctx)
{
    if (!ctx) return;
    if (XaWorker* w = ctx->worker) {
        // A worker that could not be joined (the call came from the worker
        // itself) still runs on its record: that record must not be freed.
        if (XaWorkerStop(w)) {
            XaWorkerRelease(w);
            free(w);
        }
    }
    free(ctx);
}

StatusCode XaCtxSetOpen(XaConnCtx* ctx, int flag)
{
    if (!ctx) return SC_S1009_INVALID_ARG;
    // Written by the thread that runs the agent's xa_open or xa_close, read
    // without a lock by every thread that calls on the connection.
    __atomic_store_n(&ctx->xaOpen, flag != 0 ? 1 : 0, __ATOMIC_RELEASE);
    return ST_OK;
}

int XaCtxIsOpen(const XaConnCtx* ctx)
{
    return ctx ? __atomic_load_n(&ctx->xaOpen, __ATOMIC_ACQUIRE) : 0;
}

int XaConnWorkFailed(AgentHandle conn)
{
    XaConnCtx* ctx = XaCallCtx(conn);
    return ctx ? __atomic_load_n(&ctx->workFailed, __ATOMIC_ACQUIRE) : 0;
}

int XaCtxSubmit(XaConnCtx* ctx, void (*fn)(void*), void* arg)
{
    return ctx && ctx->worker ? XaTaskPost(ctx->worker, fn, arg) : 0;
}
