// A connection made "open" in-process over a stand-in operation table, for tests
// of the driver core that need statements but no data source.
#pragma once
#include "driver/env.h"

inline StatusCode FakeAllocStmt(AgentHandle, AgentHandle* out)
{
    static AgentHandle next = 0xCCCC0000;
    *out = ++next;
    return ST_OK;
}
inline StatusCode FakeStmtOk(AgentHandle) { return ST_OK; }

inline const DRV_OPS* FakeAgentTable()
{
    static DRV_OPS ops = [] {
        DRV_OPS t{};
        t.AllocStmt = FakeAllocStmt;
        t.FreeStmt = FakeStmtOk;
        t.CloseCursor = FakeStmtOk;
        return t;
    }();
    return &ops;
}

inline void FakeOpen(ConnRec* conn)
{
    conn->state = 2;
    conn->cn_agentIface.table = FakeAgentTable();
}

inline void FakeClose(ConnRec* conn)
{
    if (!conn) return;
    // Statements go first: disconnecting through the stand-in table frees nothing else.
    while (conn->firstStmt) StmtFree(conn->firstStmt);
    conn->state = 1;
}
