// Row versions kept in KVTRVC on H2 through the cursor's own auxiliary
// connection: recording, changes seen once, the cursor's own changes not
// reported, two cursors side by side, and a missing table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent_test_util.h"
#include "drv_jdbc/agent_records.h"
#include "scrs/rvc.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

// Rows of (id, name): id the key.
struct Rows {
    // keys holds only the id column, rows holds id and name, and both sets cover the same rows in
    // the same order.
    ColBufSet keys{};
    ColBufSet rows{};
    // The ids run from 1 upward, so {"one", "two", "three"} gives the rows (1, one), (2, two) and
    // (3, three).
    explicit Rows(const std::vector<std::string>& names)
    {
        ColDesc k[1] = {};
        k[0].valueKind = VK_LONG;
        k[0].octetLength = 4;
        ColDesc r[2] = {};
        r[0] = k[0];
        r[1].valueKind = VK_VARCHAR2;
        r[1].octetLength = 40;
        const auto n = (int32_t)names.size();
        EXPECT_EQ(ST_OK, ColBufSetFromDescs(k, 1, n, &keys));
        EXPECT_EQ(ST_OK, ColBufSetFromDescs(r, 2, n, &rows));
        // Both sets are set to report n rows, since the cells are filled here and not fetched.
        keys.rowCount = rows.rowCount = n;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t id = i + 1;
            memcpy(ColBufCell(&keys.cols[0], (size_t)i), &id, 4);
            memcpy(ColBufCell(&rows.cols[0], (size_t)i), &id, 4);
            keys.cols[0].indicators[i] = rows.cols[0].indicators[i] = 0;
            Set(i, names[(size_t)i]);
        }
    }
    // A name cell holds a 2-byte length followed by the text. The cell is zeroed first so that
    // equal names always leave equal bytes, whatever the cell held before; "two" stores 3 followed
    // by "two".
    void Set(int32_t i, const std::string& name)
    {
        uint8_t* cell = ColBufCell(&rows.cols[1], (size_t)i);
        // Two bytes of the cell width go to the length, so longer names are cut to fit.
        const auto n = (uint16_t)std::min<size_t>(name.size(), (size_t)rows.cols[1].width - 2);
        memset(cell, 0, (size_t)rows.cols[1].width);
        memcpy(cell, &n, 2);
        memcpy(cell + 2, name.data(), n);
        rows.cols[1].indicators[i] = 0;
    }
    ~Rows()
    {
        ColBufSetFree(&keys);
        ColBufSetFree(&rows);
    }
};

// One connection serves every statement: work runs DDL and counts, while cursor and other stand
// for two cursors' statements.
class RowVersionTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, jdbcAgentInit(&iface));
        ASSERT_NE(0u, server.handle);
        DRV_CONNPARMS p = H2Parms("jdbc:h2:mem:rowversions;DB_CLOSE_DELAY=-1");
        ASSERT_EQ(ST_OK, iface.table->Connect(server.handle, &p, &conn));
        ASSERT_EQ(ST_OK, iface.table->AllocStmt(conn, &work));
        // DB_CLOSE_DELAY=-1 keeps the named in-memory H2 database alive after its connections
        // close, so the table is dropped and remade to start each test with no rows.
        Run("DROP TABLE IF EXISTS KVTRVC");
        Run("CREATE TABLE KVTRVC (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))");
        ASSERT_EQ(ST_OK, iface.table->AllocStmt(conn, &cursor));
        ASSERT_EQ(ST_OK, iface.table->AllocStmt(conn, &other));
    }
    void TearDown() override
    {
        // The trackers are closed before the connection they were opened on is disconnected.
        RVC_Close(&ctx);
        RVC_Close(&ctx2);
        if (conn) {
            EXPECT_EQ(ST_OK, iface.table->Disconnect(conn));
        }
    }
    void Run(const char* sql)
    {
        ASSERT_EQ(ST_OK, iface.table->Prepare(work, sql)) << sql;
        ASSERT_EQ(ST_OK, iface.table->Execute(work)) << sql;
        iface.table->CloseCursor(work);
    }
    // A cursor's rows are those matching both hconn and hcurs. The CAST makes the count a 4-byte
    // cell that can be copied into an int32; the result is -1 if no row comes back.
    int32_t Count(const RVC_CTX& c)
    {
        const std::string sql = std::string("SELECT CAST(COUNT(*) AS INTEGER) FROM KVTRVC WHERE HCONN = '") + c.hconn +
                                "' AND HCURS = '" + c.hcurs + "'";
        EXPECT_EQ(ST_OK, iface.table->Prepare(work, sql.c_str()));
        EXPECT_EQ(ST_OK, iface.table->Execute(work));
        ColBufSet rows{};
        EXPECT_EQ(ST_OK, iface.table->Fetch(work, 1, &rows));
        int32_t n = -1;
        if (rows.rowCount == 1) memcpy(&n, ColBufCell(&rows.cols[0], 0), 4);
        ColBufSetFree(&rows);
        iface.table->CloseCursor(work);
        return n;
    }
    std::vector<int16_t> Check(RVC_CTX* c, AgentHandle stmt, Rows& r)
    {
        // Statuses start at -1, so an entry that RVC_CheckVersions leaves unset stands out in a
        // failed comparison.
        std::vector<int16_t> statuses((size_t)r.rows.rowCount, -1);
        EXPECT_EQ(ST_OK, RVC_CheckVersions(c, stmt, &r.keys, &r.rows, r.rows.rowCount, statuses.data()))
            << Errors(stmt);
        return statuses;
    }
    std::string Errors(AgentHandle stmt)
    {
        std::string out;
        AgentStatement* s = agentStmtFromHandle(stmt);
        // A statement that is gone has no errors to show, so the result is empty.
        if (!s) return out;
        for (const PostedError& e : TakeErrors(&s->errs)) out += e.state + " " + e.message + "\n";
        return out;
    }
    AgentInterface iface{};
    // base holds the agent's base table rather than the layered table in iface, and this is what
    // RVC_Open is given.
    AgentInterface base{AGENT_VERSION_JDBC, agentBaseTable()};
    OpenServer server;
    AgentHandle conn = 0, work = 0, cursor = 0, other = 0;
    RVC_CTX ctx{}, ctx2{};
};

TEST_F(RowVersionTable, ChangesShowOnceAndTheCursorsOwnUpdatesNever)
{
    ASSERT_EQ(ST_OK, RVC_Open(&ctx, &base, conn, cursor, 0));
    Rows r({"one", "two", "three"});
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Check(&ctx, cursor, r)) << "first sight: recorded, reported 0";
    EXPECT_EQ(3, Count(ctx)) << "committed at once: the cursor's connection sees them";
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Check(&ctx, cursor, r));

    r.Set(1, "two, changed elsewhere");
    // The value 2 is SQL_ROW_UPDATED: row 2's stored version no longer matches its new name.
    EXPECT_EQ((std::vector<int16_t>{0, 2, 0}), Check(&ctx, cursor, r));
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Check(&ctx, cursor, r)) << "reported once";

    // The cursor's own update stores the new version right away.
    r.Set(2, "three, changed here");
    // Each row gets one digest of its key and one of the whole row, and RVC_UpdateVersions stores
    // these for the rows flagged in updated.
    uint8_t keys[3][RVC_DIGEST_BYTES], rows[3][RVC_DIGEST_BYTES];
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(ST_OK, RVC_RowDigest(&r.keys, i, keys[i]));
        ASSERT_EQ(ST_OK, RVC_RowDigest(&r.rows, i, rows[i]));
    }
    int16_t updated[3] = {0, 0, 2};
    ASSERT_EQ(ST_OK, RVC_UpdateVersions(&ctx, keys, rows, updated, 3));
    // The flag for the cursor's own update is still 2 afterwards.
    EXPECT_EQ(2, updated[2]);
    // Row 3 reports 0 because its stored version already matches "three, changed here".
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Check(&ctx, cursor, r));

    // Only this cursor's rows are removed, which the count of 0 confirms.
    ASSERT_EQ(ST_OK, RVC_DeleteCursorRows(&ctx, cursor)) << Errors(cursor);
    EXPECT_EQ(0, Count(ctx));
}

TEST_F(RowVersionTable, TwoCursorsKeepTheirOwnRows)
{
    ASSERT_EQ(ST_OK, RVC_Open(&ctx, &base, conn, cursor, 1));
    ASSERT_EQ(ST_OK, RVC_Open(&ctx2, &base, conn, other, 1));
    // Two cursors on the same connection get different hcurs names, so their rows in KVTRVC stay
    // apart.
    EXPECT_NE(std::string(ctx.hcurs), std::string(ctx2.hcurs));
    Rows r({"one", "two"});
    Rows changed({"one", "two, changed"});
    EXPECT_EQ((std::vector<int16_t>{0, 0}), Check(&ctx, cursor, r));
    // The same changed data is first sight for ctx2 and reports 0, while ctx, which saw the old
    // name, reports row 2 as updated.
    EXPECT_EQ((std::vector<int16_t>{0, 0}), Check(&ctx2, other, changed)) << "the other cursor starts afresh";
    EXPECT_EQ((std::vector<int16_t>{0, 2}), Check(&ctx, cursor, changed));
    ASSERT_EQ(ST_OK, RVC_DeleteCursorRows(&ctx, cursor));
    EXPECT_EQ(0, Count(ctx));
    // ctx's cleanup leaves ctx2's two rows, and they still match the changed data, so ctx2 reports
    // nothing.
    EXPECT_EQ(2, Count(ctx2)) << "one cursor's cleanup leaves the other's rows";
    EXPECT_EQ((std::vector<int16_t>{0, 0}), Check(&ctx2, other, changed));
}

TEST_F(RowVersionTable, AMissingTableIsNamedAtCleanup)
{
    ASSERT_EQ(ST_OK, RVC_Open(&ctx, &base, conn, cursor, 0));
    Run("DROP TABLE KVTRVC");
    Rows r({"one"});
    std::vector<int16_t> statuses(1, -1);
    // Once the table is gone, checking fails and the data source's error is posted to the cursor's
    // statement.
    EXPECT_NE(ST_OK, RVC_CheckVersions(&ctx, cursor, &r.keys, &r.rows, 1, statuses.data()));
    EXPECT_NE("", Errors(cursor)) << "the data source's own error reaches the cursor's statement";
    // Cleanup fails too. The statement keeps at least two errors: the data source's error naming
    // KVTRVC first and IM926 last.
    EXPECT_NE(ST_OK, RVC_DeleteCursorRows(&ctx, cursor));
    AgentStatement* s = agentStmtFromHandle(cursor);
    ASSERT_NE(nullptr, s);
    std::vector<PostedError> errs = TakeErrors(&s->errs);
    ASSERT_GE(errs.size(), 2u);
    EXPECT_EQ("IM926", errs.back().state);
    EXPECT_NE(std::string::npos, errs.front().message.find("KVTRVC")) << "the data source's error comes first";
}

}  // namespace
