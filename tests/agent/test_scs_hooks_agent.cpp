// The cursor layer's composite hooks through the layered operation table on
// a real JDBC connection: long values of a static cursor read in pieces, a
// batch of statements, describe-on-execute, allocate-and-prepare.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "agent_test_util.h"
#include "driver/rowset.h"
#include "drv_jdbc/drv_ops.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

// Each test gets the agent's operation table, a connection to a named in-memory H2 database and
// one statement, with a fresh lv table whose body is a CLOB.
class LayerHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, jdbcAgentInit(&iface));
        t = iface.table;
        DRV_CONNPARMS p = H2Parms("jdbc:h2:mem:layerhooks");
        ASSERT_EQ(ST_OK, t->Connect(server.handle, &p, &conn));
        ASSERT_EQ(ST_OK, t->AllocStmt(conn, &stmt));
        // The drop comes first so each test starts with an empty lv, even if the named database is
        // still alive from an earlier test.
        Run("DROP TABLE IF EXISTS lv");
        Run("CREATE TABLE lv (id INT PRIMARY KEY, body CLOB)");
    }
    void TearDown() override
    {
        // Either handle stays 0 when SetUp stopped before making it, so TearDown skips what was
        // never made. The statement is freed before the connection goes.
        if (stmt) t->FreeStmt(stmt);
        if (conn) {
            EXPECT_EQ(ST_OK, t->Disconnect(conn));
        }
    }
    // Runs one statement directly on s, or on the fixture's statement when s is 0. The cursor is
    // closed first so a statement still holding a result set can be reused.
    void Run(const char* sql, AgentHandle s = 0)
    {
        s = s ? s : stmt;
        t->CloseCursor(s);
        ASSERT_EQ(ST_OK, t->ExecDirect(s, sql, nullptr, 0, nullptr)) << sql;
    }
    AgentInterface iface{};
    const DRV_OPS* t = nullptr;
    OpenServer server;
    AgentHandle conn = 0;
    AgentHandle stmt = 0;
};

TEST_F(LayerHooks, LongValuesOfAStaticCursorComeInPieces)
{
    // Row 2 holds 'ab' 75001 times, 150002 characters, far longer than the piece size used below.
    // Row 3 is NULL, for the empty case.
    Run("INSERT INTO lv VALUES (1, 'short'), (2, REPEAT('ab', 75001)), (3, NULL)");
    AgentHandle s = 0;
    ASSERT_EQ(ST_OK, t->AllocPrepare(conn, "SELECT id, body FROM lv ORDER BY id", 1, 3, &s));
    const int32_t rowset = 3;
    // The value 3 is set on this statement before Execute and matches the three rows the fetch
    // below must return at once.
    ASSERT_EQ(ST_OK, t->SetProperty(s, 0x32030009, &rowset));
    ASSERT_EQ(ST_OK, t->Execute(s));
    Rowset* rs = nullptr;
    int32_t rows = 0, total = 0;
    ASSERT_EQ(ST_OK, t->FetchScrollLong(s, &rs, 1, &rows, &total, 2));
    ASSERT_NE(nullptr, rs);
    ASSERT_EQ(3, rows);
    // cols[1] is body. Its per-row indicators say whether the value is inline (0), left to be read
    // in pieces, or NULL.
    const ColBuf& body = rs->rows->cols[1];
    EXPECT_EQ(0, body.indicators[0]) << "a short value stays in the rowset";
    EXPECT_EQ(COLBUF_IND_LONG_PIECEWISE, body.indicators[1]);
    EXPECT_EQ(COLBUF_IND_NULL, body.indicators[2]);
    std::string whole;
    int32_t remaining = -1;
    int pieces = 0;
    for (;;) {
        void* buf = nullptr;
        int32_t size = 0;
        int16_t type = 0;
        // Asks for column 2 (body, counted from 1) of row 2 in pieces of at most 40000 bytes. Each
        // piece is a malloc'd buffer the test frees. The call that answers remaining 0 ends the
        // loop, and its buffer is not appended. Worked: 150002 bytes come as 40000, 40000, 40000
        // and 30002, which is four pieces.
        ASSERT_EQ(ST_OK, t->GetLongPiece(s, 2, 2, 40000, &buf, &size, &type, &remaining));
        if (remaining == 0) break;
        EXPECT_EQ(1, type);
        whole.append((const char*)buf, (size_t)size);
        free(buf);
        ++pieces;
    }
    std::string want;
    for (int i = 0; i < 75001; ++i) want += "ab";
    EXPECT_EQ(want, whole);
    EXPECT_EQ(4, pieces);
    void* buf = nullptr;
    int32_t size = 0;
    int16_t type = 0;
    // A NULL value has no pieces. Asking for row 3 answers IM907 instead of an empty piece.
    EXPECT_EQ(SC_IM907_NO_DATA_FOUND, t->GetLongPiece(s, 2, 3, 10, &buf, &size, &type, &remaining)) << "NULL";
    RowsetFree(&rs);
    t->FreeStmt(s);
}

// The insert counts 1 row and the update (ids 1 and 2) counts 2. The SELECT stops the batch with
// DDL_DML_ONLY after two statements have run, so counts[2] keeps its -9.
TEST_F(LayerHooks, BatchStopsAtTheSelectWithItsCounts)
{
    Run("INSERT INTO lv VALUES (1, 'a'), (2, 'b')");
    const DRV_BATCHITEM items[] = {
        {"INSERT INTO lv VALUES (3, 'c')", nullptr, 0, nullptr},
        {"UPDATE lv SET body = 'x' WHERE id < 3", nullptr, 0, nullptr},
        {"SELECT * FROM lv", nullptr, 0, nullptr},
    };
    int32_t run = 0;
    int64_t counts[3] = {-9, -9, -9};
    // The cursor is closed before the batch, as Run does, in case the statement still holds one.
    t->CloseCursor(stmt);
    EXPECT_EQ(SC_S1000_DDL_DML_ONLY, t->ExecBatch(stmt, 3, items, &run, counts));
    EXPECT_EQ(2, run);
    EXPECT_EQ(1, counts[0]);
    EXPECT_EQ(2, counts[1]);
}

TEST_F(LayerHooks, ExecDescribeAndAFailedAllocPrepare)
{
    Run("INSERT INTO lv VALUES (1, 'a'), (2, 'b')");
    uint16_t nc = 0, np = 0;
    ColDesc *cols = nullptr, *params = nullptr;
    int64_t count = -1;
    t->CloseCursor(stmt);
    // ExecDescribe runs and describes in one call. The UPDATE has no WHERE, so it touches both
    // rows (count 2) and describes no result columns. Both descriptor arrays are freed with their
    // counts even when empty.
    ASSERT_EQ(ST_OK, t->ExecDescribe(stmt, "UPDATE lv SET body = 'y'", nullptr, 0, nullptr, 1, &nc, &cols, &np,
                                     &params, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(0, nc);
    ColDescsFree(cols, nc);
    ColDescsFree(params, np);
    // s starts at 99 so the next check shows a failed AllocPrepare writes 0 into its output.
    AgentHandle s = 99;
    EXPECT_NE(ST_OK, t->AllocPrepare(conn, "SELECT nothing FROM nowhere", 1, 0, &s));
    EXPECT_EQ(0u, s);
    AgentMsgList msgs{};
    // With no statement handle made, the failure's messages are read from the connection. The
    // caller frees each text and then the array.
    ASSERT_EQ(ST_OK, t->GetErrors(conn, &msgs));
    EXPECT_GE(msgs.count, 1u) << "the failure is told on the connection";
    for (uint32_t i = 0; i < msgs.count; ++i) free(msgs.texts[i]);
    free(msgs.texts);
}

}  // namespace
