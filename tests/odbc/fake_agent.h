// A connection made "open" in-process over a stand-in operation table, for tests
// of the driver core that need statements but no data source.
#pragma once
#include <string>

#include "driver/env.h"

// SQLSTATE of a handle's first diagnostic record.
inline std::string FakeDiagState(SQLSMALLINT type, SQLHANDLE h)
{
    SQLCHAR st[6] = {}, msg[256];
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLGetDiagRec(type, h, 1, st, &native, msg, sizeof msg, &len);
    return (char*)st;
}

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
