// The XA layer over the operation table: once a connection is opened for XA,
// its XA calls (and, while XA-open, its statement work) run on a worker thread
// of the connection's own.
#pragma once
#include "drv_jdbc/drv_ops.h"

struct XaWorker;

struct XaConnCtx {
    int32_t useWorker;
    int32_t xaOpen;      // written only by the agent, through XaCtxSetOpen
    int32_t keep;        // 1: a later xa_open keeps this context
    XaWorker* worker;
    int32_t spare;
    int32_t workFailed;  // a statement failed since the branch was started
};

StatusCode XaLayerInstall(AgentInterface* iface);
void XaLayerWrapTable(AgentInterface* iface);
void XaNoop();
XaConnCtx* XaCtxNew(int32_t useWorker);
void XaCtxFree(XaConnCtx* ctx);
StatusCode XaCtxSetOpen(XaConnCtx* ctx, int flag);
int XaCtxIsOpen(const XaConnCtx* ctx);

// Connection properties asked of the layer below at a connection's first
// xa_open (4-byte integers): keep the context at a later xa_open; end the
// worker at once rather than let it finish (workers still end cooperatively).
constexpr DRV_PROPCODE XA_PROP_KEEP_CONTEXT = 0x22010017;
constexpr DRV_PROPCODE XA_PROP_TERMINATE_WORKER = 0x22010018;

// 1 when a statement of the connection failed since its XA branch was
// started (a data source may have rolled the branch back already), else 0.
int XaConnWorkFailed(AgentHandle conn);

// Runs fn(arg) on the context's worker: 1 when it ran, 0 when there is no
// worker or it could not take the task (not started, or ended).
int XaCtxSubmit(XaConnCtx* ctx, void (*fn)(void*), void* arg);
