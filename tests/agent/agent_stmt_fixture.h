// A test fixture of agent statements: an open server, connections and
// statements made by the test and released after it, and the errors a
// statement posted.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_test_util.h"
#include "drv_jdbc/agent_connect.h"
#include "drv_jdbc/agent_exec.h"
#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/agent_stmt.h"

class AgentStmtFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (AgentHandle s : stmts) agentFreeStmt(s);
        for (AgentHandle c : conns) EXPECT_EQ(ST_OK, agentDisconnect(c));
    }
    // A connection with an empty password, disconnected after the test.
    AgentHandle Open(const char* cls, const char* url, const char* user, intptr_t readOnly = 0)
    {
        DRV_CONNPARMS p{};
        p.jdbcClass = cls;
        p.url = url;
        p.user = user;
        p.password = "";
        p.readOnly = readOnly;
        AgentHandle h = 0;
        EXPECT_EQ(ST_OK, agentConnect(server.handle, &p, &h));
        if (h) conns.push_back(h);
        return h;
    }
    // A statement on c (the test's connection when 0), freed after the test.
    AgentHandle Stmt(AgentHandle c = 0)
    {
        AgentHandle s = 0;
        EXPECT_EQ(ST_OK, agentAllocStmt(c ? c : conn, &s));
        stmts.push_back(s);
        return s;
    }
    AgentStatement* Rec(AgentHandle s) { return agentStmtFromHandle(s); }
    // The errors the statement posted, one per line; the list is emptied.
    std::string Errors(AgentHandle s)
    {
        std::string out;
        if (AgentStatement* r = Rec(s))
            for (auto& e : TakeErrors(&r->errs)) out += e.state + " " + e.message + "\n";
        return out;
    }
    // Runs a statement that returns no rows.
    void Run(const char* sql, AgentHandle c = 0)
    {
        AgentHandle s = Stmt(c);
        ASSERT_EQ(ST_OK, agentPrepare(s, sql)) << sql << ": " << Errors(s);
        ASSERT_EQ(ST_OK, agentExecute(s)) << sql << ": " << Errors(s);
    }

    OpenServer server;
    AgentHandle conn = 0;
    std::vector<AgentHandle> conns;
    std::vector<AgentHandle> stmts;
};
