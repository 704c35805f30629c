// Data at execution for agents that ask for the values themselves: the
// execution sends the rows with the values still to come marked, the agent
// names each value it needs through SQLParamData, and every SQLPutData piece
// goes to it at once. Driven in-process over a stand-in operation table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/env.h"
#include "fake_agent.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

// What the stand-in agent saw.
struct Seen {
    std::vector<std::vector<int16_t>> indicators;  // of the block, by column then row
    int32_t firstValue = 0;                         // row 0 of column 0
    std::vector<std::pair<int32_t, int32_t>> asked; // (item, row) still to ask for
    std::vector<std::string> pieces;                // per PutData: "kind:text" or "NULL"
    // Every FakePutData call returns putAnswer, so a test can make the agent refuse a piece.
    StatusCode putAnswer = ST_OK;
    // When set, FakeExecDirect puts a request for item 7, row 0 at the front of the queue. The
    // statement has only two parameters.
    bool askForMissingItem = false;
};
// The fake functions and the tests share g_seen, and SetUp resets it before each test.
Seen g_seen;

StatusCode FakePrepare(AgentHandle, const char*) { return ST_OK; }

// Describes two parameters, an INTEGER p1 and a VARCHAR p2, in an array allocated with calloc.
StatusCode FakeDescribeParams(AgentHandle, uint16_t* count, ColDesc** descs)
{
    *count = 2;
    *descs = (ColDesc*)calloc(2, sizeof(ColDesc));
    strcpy((*descs)[0].name, "p1");
    (*descs)[0].sqlType = SQL_INTEGER;
    strcpy((*descs)[1].name, "p2");
    (*descs)[1].sqlType = SQL_VARCHAR;
    return ST_OK;
}

// Copies each column's indicators over rowCount rows. Each -2 is queued as (column, row), in
// column order and then row order, and the block is freed. The call answers
// SC_IM922_AGENT_NEEDS_DATA while anything is queued.
StatusCode FakeExecDirect(AgentHandle, const char*, ColBufSet* block, uint16_t, const ParamType*)
{
    g_seen.indicators.clear();
    g_seen.asked.clear();
    for (uint16_t c = 0; c < block->colCount; ++c) {
        std::vector<int16_t> ind(block->cols[c].indicators, block->cols[c].indicators + block->rowCount);
        for (int32_t r = 0; r < block->rowCount; ++r)
            if (ind[r] == -2) g_seen.asked.push_back({c, r});
        g_seen.indicators.push_back(ind);
    }
    // The first 4 bytes of column 0 hold row 0's integer.
    memcpy(&g_seen.firstValue, block->cols[0].data, 4);
    ColBufSetFree(block);
    free(block);
    if (g_seen.askForMissingItem) g_seen.asked.insert(g_seen.asked.begin(), {7, 0});
    return g_seen.asked.empty() ? (StatusCode)ST_OK : (StatusCode)SC_IM922_AGENT_NEEDS_DATA;
}

StatusCode FakeParamData(AgentHandle, int32_t* item, int32_t* row, int32_t*, int32_t*)
{
    if (g_seen.asked.empty()) return ST_OK;  // every value is in: the statement ran
    *item = g_seen.asked.front().first;
    *row = g_seen.asked.front().second;
    // Each call hands out the front of the queue and removes it. With BindTwoRows the order is (1,
    // 0) and then (1, 1).
    g_seen.asked.erase(g_seen.asked.begin());
    return SC_IM922_AGENT_NEEDS_DATA;
}

StatusCode FakePutData(AgentHandle, uint32_t kind, int32_t isNull, const void* data, int32_t length)
{
    // Each piece is recorded as its kind and exactly length bytes, or as NULL.
    g_seen.pieces.push_back(isNull ? std::string("NULL")
                                   : std::to_string(kind) + ":" + std::string((const char*)data, (size_t)length));
    return g_seen.putAnswer;
}

// Any property asked for is answered with 0, with a length of 4.
StatusCode FakeRowCount(AgentHandle, DRV_PROPCODE, void* out, int32_t, uint16_t* len)
{
    int32_t n = 0;
    memcpy(out, &n, sizeof n);
    if (len) *len = 4;
    return ST_OK;
}

const DRV_OPS* StreamingTable()
{
    // The table is built once: a copy of FakeAgentTable with six entries replaced. It is static,
    // so the pointer stays valid for every test.
    static DRV_OPS ops = [] {
        DRV_OPS t = *FakeAgentTable();
        t.Prepare = FakePrepare;
        t.DescribeParams = FakeDescribeParams;
        t.ExecDirect = FakeExecDirect;
        t.ParamData = FakeParamData;
        t.PutData = FakePutData;
        t.GetProperty = FakeRowCount;
        return t;
    }();
    return &ops;
}

std::string State(SQLHSTMT s) { return FakeDiagState(SQL_HANDLE_STMT, s); }

class StreamedDataAtExec : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears everything the previous test recorded or requested.
        g_seen = Seen{};
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        ConnRec* conn = ConnFromHandle(dbc);
        FakeOpen(conn);
        // Set after FakeOpen, so the connection's calls reach the functions above.
        conn->cn_agentIface.table = StreamingTable();
        // Parameter arrays, the execute-direct call shape and streamed data at execution.
        conn->cn_caps = 0x0004 | 0x0080 | 0x0020;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        // Every test starts from a prepared INSERT with two markers.
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO t VALUES (?, ?)", SQL_NTS));
    }
    void TearDown() override
    {
        FakeClose(ConnFromHandle(dbc));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Two rows; the text of both comes at execution.
    void BindTwoRows()
    {
        // Two rows of parameters. The processed count and per-row status are written to the
        // members below.
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
        ASSERT_EQ(SQL_SUCCESS,
                  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idLen));
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, tokens,
                                                sizeof tokens[0], textLen));
    }
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    SQLINTEGER ids[2] = {7, 8};
    SQLLEN idLen[2] = {0, 0};
    char tokens[2][8] = {"first", "second"};
    // Both forms mark a row's text as data at execution.
    SQLLEN textLen[2] = {SQL_LEN_DATA_AT_EXEC(0), SQL_DATA_AT_EXEC};
    SQLULEN processed = 0;
    // The seed 99 shows whether the driver writes each status.
    SQLUSMALLINT status[2] = {99, 99};
};

TEST_F(StreamedDataAtExec, AgentAsksForEachValueAndTakesThePiecesAsTheyCome)
{
    BindTwoRows();
    // The agent's SC_IM922_AGENT_NEEDS_DATA answer reaches the application as SQL_NEED_DATA.
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt)) << State(stmt);
    ASSERT_EQ(2u, g_seen.indicators.size());
    EXPECT_EQ((std::vector<int16_t>{0, 0}), g_seen.indicators[0]);
    EXPECT_EQ((std::vector<int16_t>{-2, -2}), g_seen.indicators[1]) << "values to come are marked, not sent";
    EXPECT_EQ(7, g_seen.firstValue);
    // Row 0's status reads as unavailable while its values are still pending.
    EXPECT_EQ(SQL_PARAM_DIAG_UNAVAILABLE, status[0]);

    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    // The agent asked for (1, 0), so the token is row 0's value pointer, and processed counts that
    // row as 1.
    EXPECT_EQ((SQLPOINTER)tokens[0], token) << "the value pointer of the row the agent asked for";
    EXPECT_EQ(1u, processed);
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "abc", 3));
    // With SQL_NTS the piece "de" is measured as 2 bytes. Each piece goes to the agent as it is
    // put.
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "de", SQL_NTS));
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    EXPECT_EQ((SQLPOINTER)tokens[1], token);
    EXPECT_EQ(2u, processed);
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, nullptr, SQL_NULL_DATA));
    // The queue is empty, so FakeParamData answers ST_OK and the execution ends with SQL_SUCCESS.
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << State(stmt);
    EXPECT_EQ(2u, processed);
    const std::string text = std::to_string(VK_CHAR);
    // Both text pieces carry the kind VK_CHAR, and the NULL piece is recorded as "NULL".
    EXPECT_EQ((std::vector<std::string>{text + ":abc", text + ":de", "NULL"}), g_seen.pieces);
    // Once the execution has ended, nothing is pending, so SQLParamData fails with HY010.
    EXPECT_EQ(SQL_ERROR, SQLParamData(stmt, &token)) << "nothing is pending any more";
    EXPECT_EQ("HY010", State(stmt));
}

TEST_F(StreamedDataAtExec, PiecesOutOfTurnAndRefusedPiecesAreErrors)
{
    BindTwoRows();
    // SQLPutData before any execution fails with HY010.
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, (SQLPOINTER) "x", 1)) << "no execution is waiting";
    EXPECT_EQ("HY010", State(stmt));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt));
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, (SQLPOINTER) "x", 1)) << "the agent has not asked yet";
    EXPECT_EQ("HY010", State(stmt));
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    // A length of SQL_DEFAULT_PARAM gives HYC00. A negative length with no special meaning, such
    // as -77, gives HY090.
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, (SQLPOINTER) "x", SQL_DEFAULT_PARAM));
    EXPECT_EQ("HYC00", State(stmt));
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, (SQLPOINTER) "x", -77));
    EXPECT_EQ("HY090", State(stmt));
    // The agent's 22001 status is passed back as the statement's error.
    g_seen.putAnswer = SC_22001_RIGHT_TRUNCATION;
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, (SQLPOINTER) "x", 1)) << "the agent's refusal is the answer";
    EXPECT_EQ("22001", State(stmt));
}

TEST_F(StreamedDataAtExec, AnAgentAskingForAParameterThatDoesNotExistEndsTheExecution)
{
    BindTwoRows();
    g_seen.askForMissingItem = true;
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt));
    SQLPOINTER token = nullptr;
    // Item 7 names no parameter, so SQLParamData fails with HY000 and the execution ends. The next
    // call then gets HY010.
    EXPECT_EQ(SQL_ERROR, SQLParamData(stmt, &token));
    EXPECT_EQ("HY000", State(stmt));
    EXPECT_EQ(SQL_ERROR, SQLParamData(stmt, &token)) << "the execution is over";
    EXPECT_EQ("HY010", State(stmt));
}

}  // namespace
