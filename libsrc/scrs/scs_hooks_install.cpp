// The composite hooks over the agent's records: a statement's cursor is the
// one its AgentStatement embeds, and a statement's diagnostics move to its
// connection's list.
#include "drv_jdbc/agent_records.h"
#include "scrs/scs_hooks.h"

namespace {

SCS_CURSOR* AgentCursor(AgentHandle stmt)
{
    AgentStatement* s = agentStmtFromHandle(stmt);
    return s ? &s->cursor : nullptr;
}

void MoveErrsToConn(AgentHandle stmt, AgentHandle conn)
{
    AgentStatement* s = agentStmtFromHandle(stmt);
    AgentConnection* c = agentConnFromHandle(conn);
    if (!s || !c) return;
    agentErrClear(&c->errs);
    agentErrMove(&c->errs, &s->errs);
}

}  // namespace

void scs_p_InstallHooks(DRV_OPS* layer, const DRV_OPS* below)
{
    SCS_SetHooksEnv({layer, below, AgentCursor, MoveErrsToConn});
    SCS_FillHooks(layer);
}
