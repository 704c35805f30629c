// The agent's base operation table and the layered registration record.
#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_connect.h"
#include "drv_jdbc/agent_describe.h"
#include "drv_jdbc/agent_exec.h"
#include "drv_jdbc/agent_params.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/agent_xa.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/drv_ops.h"
#include "util/sqlstate.h"
#include "scrs/scs_cursor.h"
#include "xa/xa_layer.h"
#include "xa/xa_worker.h"

// Agent state shared by the whole library; the three handle lookups at the end of this file read
// its server, connection and statement tables only after tablesReady is set.
AgentGlobals g_agent;

namespace {

// The type capability rows that agentGetOpTable hands out; callers get a pointer into this static
// array, not a copy of it.
constexpr DRV_TYPECAP kTypeCaps[] = {
    {1, 32767, 0x2A31FE}, {5, 0, 0x2821FE}, {4, 0, 0x2821FE}, {7, 0, 0x2821FE}, {8, 0, 0x2821FE},
    {10, 0, 0x282400},    {9, 0, 0x282200}, {11, 0, 0x282800}, {-2, 65533, 0x2A3000},
};

// Needs a known connection handle and a request record; only request type 1 is answered. The count
// comes from the array's size, nine rows here.
StatusCode agentGetOpTable(AgentHandle conn, DRV_OPTABLE* req)
{
    if (!agentConnFromHandle(conn) || !req) return SC_S1009_INVALID_ARG;
    if (req->type != 1) return SC_S1C00_NOT_CAPABLE;
    req->count = (int32_t)(sizeof kTypeCaps / sizeof kTypeCaps[0]);
    req->rows = kTypeCaps;
    return ST_OK;
}

// Fills the Reserved14 slot: a valid statement handle gets not-capable, any other handle gets
// invalid-argument, and the three further arguments are ignored.
StatusCode agentNotCapable(AgentHandle stmt, intptr_t, intptr_t, intptr_t)
{
    return agentStmtFromHandle(stmt) ? SC_S1C00_NOT_CAPABLE : SC_S1009_INVALID_ARG;
}

// Value-initialising t leaves every slot not assigned below as null.
DRV_OPS MakeBaseTable()
{
    DRV_OPS t{};
    t.GetErrors = agentGetErrors;
    t.AllocServer = agentAllocServer;
    t.FreeServer = agentFreeServer;
    t.GetProperty = agentGetProperty;
    t.SetProperty = agentSetProperty;
    t.Connect = agentConnect;
    t.Disconnect = agentDisconnect;
    t.Commit = agentCommit;
    t.Rollback = agentRollback;
    t.AllocStmt = agentAllocStmt;
    t.FreeStmt = agentFreeStmt;
    t.GetCursorName = agentGetCursorName;
    t.SetCursorName = agentSetCursorName;
    t.Prepare = agentPrepare;
    t.Execute = agentExecute;
    t.SetParams = agentSetParams;
    t.SetParamTypes = agentSetParamTypes;
    t.DescribeCols = agentDescribeCols;
    t.DescribeParams = agentDescribeParams;
    t.NativeSql = agentNativeSql;
    t.Fetch = agentFetch;
    t.CloseCursor = agentCloseCursor;
    t.MoreResults = agentMoreResults;
    t.ExecDirect = agentExecDirect;
    t.DescribeColsExt = agentDescribeColsExt;
    t.Cancel = agentCancel;
    t.Reserved14 = agentNotCapable;
    t.GetOpTable = agentGetOpTable;
    t.DDColumnPrivileges = agentColumnPrivileges;
    t.DDColumns = agentColumns;
    t.DDForeignKeys = agentForeignKeys;
    t.DDPrimaryKeys = agentPrimaryKeys;
    t.DDProcedureColumns = agentProcedureColumns;
    t.DDProcedures = agentProcedures;
    t.DDSpecialColumns = agentSpecialColumns;
    t.DDStatistics = agentStatistics;
    t.DDTablePrivileges = agentTablePrivileges;
    t.DDTables = agentTables;
    t.DDTypeInfo = agentTypeInfo;
    t.XaClose = agentXaClose;
    t.XaCommit = agentXaCommit;
    t.XaComplete = agentXaComplete;
    t.XaEnd = agentXaEnd;
    t.XaForget = agentXaForget;
    t.XaOpen = agentXaOpen;
    t.XaPrepare = agentXaPrepare;
    t.XaRecover = agentXaRecover;
    t.XaRollback = agentXaRollback;
    t.XaStart = agentXaStart;
    return t;
}

}  // namespace

// The table is built on the first call only; every later call returns the same address.
const DRV_OPS* agentBaseTable()
{
    static const DRV_OPS table = MakeBaseTable();
    return &table;
}

// The base table and version are stored in iface before the cursor and XA installs run; the
// function always returns 0.
int jdbcAgentInit(AgentInterface* iface)
{
    iface->table = agentBaseTable();
    iface->version = AGENT_VERSION_JDBC;
    SCS_Install(iface);
    XaLayerInstall(iface);
    // A worker thread that ran Java leaves the VM before it ends.
    g_xaWorkerExitHook = jDetachThread;
    return 0;
}

// Each lookup searches only the table of its own kind of handle, and before tablesReady is set it
// returns null without reading any table.
AgentServer* agentServerFromHandle(AgentHandle h)
{
    return g_agent.tablesReady ? (AgentServer*)HandleTableLookup(&g_agent.serverTable, h) : nullptr;
}

AgentConnection* agentConnFromHandle(AgentHandle h)
{
    return g_agent.tablesReady ? (AgentConnection*)HandleTableLookup(&g_agent.connTable, h) : nullptr;
}

AgentStatement* agentStmtFromHandle(AgentHandle h)
{
    return g_agent.tablesReady ? (AgentStatement*)HandleTableLookup(&g_agent.stmtTable, h) : nullptr;
}
