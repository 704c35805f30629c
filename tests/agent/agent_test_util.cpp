/*
 * Implements the test helpers: a server allocated and freed around a test, draining of posted
 * errors, and H2 connect parameters.
 */
#include "agent_test_util.h"

#include "drv_jdbc/agent_server.h"

OpenServer::OpenServer()
{
    status = agentAllocServer(nullptr, &handle);
    // Attaches the thread only when allocation succeeded.
    if (status == 0) env = jAttachThread();
}

OpenServer::~OpenServer()
{
    if (handle) agentFreeServer(handle);
}

std::vector<PostedError> TakeErrors(AgentErrorList* list)
{
    std::vector<PostedError> out;
    for (AgentError* e = list->first; e; e = e->next) out.push_back({e->sqlState, e->native, e->message});
    // Clears the list, so each error is taken once.
    agentErrClear(list);
    return out;
}

DRV_CONNPARMS H2Parms(const char* url)
{
    DRV_CONNPARMS p{};
    p.jdbcClass = "org.h2.Driver";
    p.url = url;
    p.user = "sa";
    p.password = "";
    return p;
}
