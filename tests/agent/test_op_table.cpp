// The operation table and its layers, reached the way the driver core does:
// through the registration record that jdbcAgentInit fills.
#include <gtest/gtest.h>

#include "agent_test_util.h"
#include "drv_jdbc/agent_connect.h"
#include "drv_jdbc/agent_records.h"
#include "util/sqlstate.h"

namespace {

TEST(OperationTable, EveryInitGivesTheSameLayeredTable)
{
    AgentInterface a{}, b{};
    ASSERT_EQ(0, jdbcAgentInit(&a));
    ASSERT_EQ(0, jdbcAgentInit(&b));
    EXPECT_EQ(AGENT_VERSION_JDBC, a.version);
    EXPECT_EQ(a.table, b.table);
    const DRV_OPS* base = agentBaseTable();
    EXPECT_NE(base, a.table) << "the record points at the outermost layer";
    // Hooked slots lead into the layer, the others straight to the agent.
    EXPECT_NE((void*)base->Disconnect, (void*)a.table->Disconnect);
    EXPECT_EQ((void*)base->GetErrors, (void*)a.table->GetErrors);
    EXPECT_EQ((void*)base->GetOpTable, (void*)a.table->GetOpTable);
}

class WithConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, jdbcAgentInit(&iface));
        ASSERT_NE(0u, server.handle);
        DRV_CONNPARMS p = H2Parms("jdbc:h2:mem:optable");
        ASSERT_EQ(ST_OK, iface.table->Connect(server.handle, &p, &conn));
    }
    void TearDown() override
    {
        // Disconnect goes through the XA layer's hook down to the agent.
        if (conn) {
            EXPECT_EQ(ST_OK, iface.table->Disconnect(conn));
        }
    }
    AgentInterface iface{};
    OpenServer server;
    AgentHandle conn = 0;
};

TEST_F(WithConnection, TypeCapabilitiesAnswerOnlyTheirOwnRequestType)
{
    DRV_OPTABLE req{2, -7, nullptr};
    EXPECT_EQ(SC_S1C00_NOT_CAPABLE, iface.table->GetOpTable(conn, &req));
    EXPECT_EQ(-7, req.count) << "an unknown request type leaves the answer alone";
    EXPECT_EQ(SC_S1009_INVALID_ARG, iface.table->GetOpTable(server.handle, &req));
    EXPECT_EQ(SC_S1009_INVALID_ARG, iface.table->GetOpTable(conn, nullptr));
    req = {1, 0, nullptr};
    ASSERT_EQ(ST_OK, iface.table->GetOpTable(conn, &req));
    ASSERT_EQ(9, req.count);
    EXPECT_EQ(SQL_CHAR, req.rows[0].sqlType);
    EXPECT_EQ(32767, req.rows[0].lengthLimit);
    EXPECT_EQ(0x2A31FEu, req.rows[0].convertMask);
    EXPECT_EQ(SQL_BINARY, req.rows[8].sqlType);
}

TEST_F(WithConnection, ReservedSlotAnswersNotCapableOnlyForStatements)
{
    EXPECT_EQ(SC_S1009_INVALID_ARG, iface.table->Reserved14(conn, 0, 0, 0));
    AgentStatement fake{};
    uint32_t h = 0;
    ASSERT_EQ(ST_OK, HandleTableAdd(&g_agent.stmtTable, &h, &fake));
    EXPECT_EQ(SC_S1C00_NOT_CAPABLE, iface.table->Reserved14(h, 0, 0, 0));
    HandleTableRemove(&g_agent.stmtTable, h);
}

TEST_F(WithConnection, ConnectionPropertiesFollowTheJdbcConnection)
{
    int32_t v = -1;
    uint16_t len = 0;
    ASSERT_EQ(ST_OK, iface.table->GetProperty(conn, 0x22010011, &v, 4, &len));
    EXPECT_EQ(0x359F, v) << "capability word with autocommit on";
    EXPECT_EQ(4, len);
    int32_t off = 0;
    ASSERT_EQ(ST_OK, iface.table->SetProperty(conn, 0x22030000, &off));
    ASSERT_EQ(ST_OK, iface.table->GetProperty(conn, 0x22030000, &v, 4, &len));
    EXPECT_EQ(0, v);
    EXPECT_EQ(ST_OK, iface.table->Commit(conn));
    EXPECT_EQ(ST_OK, iface.table->Rollback(conn));
    char name[8];
    ASSERT_EQ(ST_OK, iface.table->GetProperty(server.handle, 0x11010000, name, sizeof name, &len));
    EXPECT_STREQ("jdbc", name);
    EXPECT_EQ(SC_S1C00_NOT_CAPABLE, iface.table->SetProperty(conn, 0x2201ABCD, &off));
}

}  // namespace

namespace {

// The cursor layer keeps a copy of each connection's connect parameters in its
// server's list, in connect order, and drops it at disconnect.
TEST_F(WithConnection, CursorLayerListsConnectionsOfItsServer)
{
    const DRV_CONNPARMS* first = SCS_FindConnParms(server.handle, conn);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("jdbc:h2:mem:optable", first->url);
    EXPECT_STREQ("org.h2.Driver", first->jdbcClass);
    EXPECT_NE(nullptr, agentConnFromHandle(conn)->keyCache);

    DRV_CONNPARMS p = H2Parms("jdbc:h2:mem:optable2");
    AgentHandle second = 0;
    ASSERT_EQ(ST_OK, iface.table->Connect(server.handle, &p, &second));
    const DRV_CONNPARMS* copy = SCS_FindConnParms(server.handle, second);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(p.url, copy->url) << "a copy, not the caller's texts";
    EXPECT_STREQ("jdbc:h2:mem:optable2", copy->url);
    auto* list = (SCS_CONNLIST*)agentServerFromHandle(server.handle)->connectParms;
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(conn, list->conn);
    ASSERT_NE(nullptr, list->next);
    EXPECT_EQ(second, list->next->conn) << "new connections go at the tail";

    // Disconnecting the last connection leaves the earlier one listed.
    ASSERT_EQ(ST_OK, iface.table->Disconnect(second));
    EXPECT_EQ(nullptr, SCS_FindConnParms(server.handle, second));
    EXPECT_NE(nullptr, SCS_FindConnParms(server.handle, conn));
    ASSERT_EQ(ST_OK, iface.table->Disconnect(conn));
    EXPECT_EQ(nullptr, SCS_FindConnParms(server.handle, conn));
    conn = 0;
}

}  // namespace

namespace {

// Key discovery of keyset-driven cursors: a table whose best row identifier
// names its key never asks for indexes or primary keys, and a second prepare
// over the same FROM list on the connection asks the catalog nothing.
TEST_F(WithConnection, KeyDiscoveryAsksTheCatalogOncePerFromList)
{
    const DRV_OPS* t = iface.table;
    AgentHandle ddl = 0;
    ASSERT_EQ(ST_OK, t->AllocStmt(conn, &ddl));
    for (const char* sql : {"CREATE TABLE KD_PK (ID INTEGER PRIMARY KEY, NAME VARCHAR(20))",
                            "CREATE TABLE KD_NOKEY (ID INTEGER, NAME VARCHAR(20))"}) {
        ASSERT_EQ(ST_OK, t->Prepare(ddl, sql));
        ASSERT_EQ(ST_OK, t->Execute(ddl));
    }
    auto keyset = [&](AgentHandle* s) {
        ASSERT_EQ(ST_OK, t->AllocStmt(conn, s));
        const int32_t type = 1;
        ASSERT_EQ(ST_OK, t->SetProperty(*s, 0x32030006, &type));
    };
    AgentHandle a = 0, b = 0, c = 0;
    keyset(&a);
    keyset(&b);
    keyset(&c);
    SCS_CURSOR* ca = &agentStmtFromHandle(a)->cursor;
    ASSERT_EQ(ST_OK, t->Prepare(a, "SELECT NAME FROM KD_PK WHERE ID > 1"));
    EXPECT_EQ(SCS_KEYSET, ca->cursorType);
    EXPECT_EQ(2, ca->catalogCalls) << "the table, then its best row identifier, and nothing more";
    ASSERT_EQ(ST_OK, t->Prepare(a, "SELECT ID, NAME FROM KD_PK ORDER BY NAME"));
    EXPECT_EQ(2, ca->catalogCalls) << "the same FROM list again";
    ASSERT_EQ(ST_OK, t->Prepare(b, "SELECT * FROM KD_PK"));
    EXPECT_EQ(0, agentStmtFromHandle(b)->cursor.catalogCalls) << "the cache belongs to the connection";
    // A table without any key asks every source, then the cursor falls back.
    SCS_CURSOR* cc = &agentStmtFromHandle(c)->cursor;
    EXPECT_EQ(SC_01S02_OPTION_CHANGED, t->Prepare(c, "SELECT ID FROM KD_NOKEY"));
    EXPECT_EQ(4, cc->catalogCalls);
    EXPECT_EQ(SCS_STATIC, cc->cursorType);
    EXPECT_EQ(SCS_KEYSET, cc->reqCursorType);
    // The next prepare asks for the cursor the application asked for again.
    ASSERT_EQ(ST_OK, t->Prepare(c, "SELECT ID FROM KD_PK"));
    EXPECT_EQ(SCS_KEYSET, cc->cursorType);
    for (AgentHandle s : {a, b, c, ddl}) t->FreeStmt(s);
}

}  // namespace
