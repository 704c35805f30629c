// Row versions of highly sensitive dynamic cursors through the cursor layer
// over an H2 database that two processes share: the tracker opens at
// prepare, each refetched rowset's rows are recorded once and reported
// updated once after another connection changed them, the cursor's own
// changes are never reported, the rows go at free, a missing KVTRVC is named,
// and two cursors and two processes keep to their own rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sqlext.h>

#include "agent_test_util.h"
#include "driver/rowset.h"
#include "drv_jdbc/agent_records.h"
#include "scrs/rvc.h"
#include "scrs/scs_rowver.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

constexpr const char* kChildDbVar = "KVT_RVC_CHILD_DB";

std::string TestDb()
{
    if (const char* db = getenv(kChildDbVar)) return db;
    char dir[] = "/tmp/kvt-rvc-XXXXXX";
    EXPECT_NE(nullptr, mkdtemp(dir));
    // The first process to open the file serves it to the others.
    return std::string("jdbc:h2:") + dir + "/rv;AUTO_SERVER=TRUE";
}

class CursorRowVersions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, jdbcAgentInit(&iface));
        ASSERT_NE(0u, server.handle);
        url = TestDb();
        conn = Connect();
        other = Connect();
        ASSERT_EQ(ST_OK, iface.table->AllocStmt(conn, &work));
        ASSERT_EQ(ST_OK, iface.table->AllocStmt(other, &otherWork));
        if (getenv(kChildDbVar)) return;   // the parent made the tables
        Run(work, "CREATE TABLE T (ID INT PRIMARY KEY, NAME VARCHAR(20))");
        Run(work, "INSERT INTO T VALUES (1, 'one'), (2, 'two'), (3, 'three')");
        Run(work, "CREATE TABLE KVTRVC (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))");
    }
    void TearDown() override
    {
        for (AgentHandle c : {conn, other})
            if (c) iface.table->Disconnect(c);
    }
    AgentHandle Connect()
    {
        DRV_CONNPARMS p = H2Parms(url.c_str());
        AgentHandle c = 0;
        EXPECT_EQ(ST_OK, iface.table->Connect(server.handle, &p, &c));
        return c;
    }
    void Run(AgentHandle stmt, const std::string& sql)
    {
        ASSERT_EQ(ST_OK, iface.table->Prepare(stmt, sql.c_str())) << sql;
        ASSERT_EQ(ST_OK, iface.table->Execute(stmt)) << sql;
        iface.table->CloseCursor(stmt);
    }
    // A statement whose cursor is dynamic on a connection set to high
    // sensitivity, prepared on T.
    AgentHandle DynamicCursor(bool prepares = true)
    {
        AgentHandle h = 0;
        EXPECT_EQ(ST_OK, iface.table->AllocStmt(conn, &h));
        SCS_CURSOR* c = Cursor(h);
        c->highSensitivity = 1;
        c->cursorType = SCS_DYNAMIC;
        EXPECT_EQ(prepares, iface.table->Prepare(h, "SELECT ID, NAME FROM T") == ST_OK) << Errors(h);
        return h;
    }
    static SCS_CURSOR* Cursor(AgentHandle h) { return &agentStmtFromHandle(h)->cursor; }
    ColBufSet* Select(const char* sql)
    {
        EXPECT_EQ(ST_OK, iface.table->Prepare(work, sql));
        EXPECT_EQ(ST_OK, iface.table->Execute(work));
        auto* rows = (ColBufSet*)calloc(1, sizeof(ColBufSet));
        EXPECT_EQ(ST_OK, iface.table->Fetch(work, 100, rows));
        iface.table->CloseCursor(work);
        return rows;
    }
    // The rowset as the dynamic fetch hands it over: T's rows by ID, one
    // status each (ID 9 stands for a row deleted since).
    std::vector<int16_t> Fetch(AgentHandle h, const std::vector<int16_t>& before = {0, 0, 0})
    {
        ColBufSet* keys = Select("SELECT ID FROM T ORDER BY ID");
        Rowset* rs = nullptr;
        EXPECT_EQ(ST_OK, RowsetCreate(&rs, 3));
        ColBufSet* rows = Select("SELECT ID, NAME FROM T ORDER BY ID");
        ColBufSetFree(rs->rows);
        *rs->rows = *rows;
        free(rows);
        for (size_t i = 0; i < before.size(); ++i) rs->statuses[i] = before[i];
        const StatusCode st = scs_p_RowVersionStatuses(Cursor(h), keys, rs);
        EXPECT_EQ(ST_OK, st) << Errors(h);
        std::vector<int16_t> out(rs->statuses, rs->statuses + 3);
        RowsetFree(&rs);
        ColBufSetFree(keys);
        free(keys);
        return out;
    }
    int32_t Count(const char* hconn, const char* hcurs)
    {
        const std::string sql = std::string("SELECT CAST(COUNT(*) AS INTEGER) FROM KVTRVC WHERE HCONN = '") + hconn +
                                "' AND HCURS = '" + hcurs + "'";
        ColBufSet* rows = Select(sql.c_str());
        int32_t n = -1;
        if (rows->rowCount == 1) memcpy(&n, ColBufCell(&rows->cols[0], 0), 4);
        ColBufSetFree(rows);
        free(rows);
        return n;
    }
    int32_t Count(AgentHandle h)
    {
        const RVC_CTX* ctx = Cursor(h)->rowVersions;
        return ctx ? Count(ctx->hconn, ctx->hcurs) : -1;
    }
    std::string Errors(AgentHandle stmt)
    {
        std::string out;
        for (const PostedError& e : TakeErrors(&agentStmtFromHandle(stmt)->errs)) out += e.state + " " + e.message + "\n";
        return out;
    }

    AgentInterface iface{};
    OpenServer server;
    std::string url;
    AgentHandle conn = 0, other = 0, work = 0, otherWork = 0;
};

TEST_F(CursorRowVersions, ChangesByOthersShowOnceAndTheCursorsOwnNever)
{
    AgentHandle h = DynamicCursor();
    ASSERT_NE(nullptr, Cursor(h)->rowVersions) << "the tracker opens at prepare";
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Fetch(h)) << "first sight: recorded, reported 0";
    EXPECT_EQ(3, Count(h));
    Run(otherWork, "UPDATE T SET NAME = 'two, elsewhere' WHERE ID = 2");
    EXPECT_EQ((std::vector<int16_t>{0, SQL_ROW_UPDATED, 0}), Fetch(h));
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Fetch(h)) << "reported once";

    // Rows that did not come back keep their statuses and are not recorded.
    Run(otherWork, "UPDATE T SET NAME = 'three, elsewhere' WHERE ID = 3");
    EXPECT_EQ((std::vector<int16_t>{0, 0, SQL_ROW_DELETED}), Fetch(h, {0, 0, SQL_ROW_DELETED}));
    EXPECT_EQ((std::vector<int16_t>{0, 0, SQL_ROW_UPDATED}), Fetch(h)) << "its change is still news";

    // The cursor's own change stores the new version at once.
    Run(work, "UPDATE T SET NAME = 'one, here' WHERE ID = 1");
    ColBufSet* keys = Select("SELECT ID FROM T ORDER BY ID");
    ColBufSet* rows = Select("SELECT ID, NAME FROM T ORDER BY ID");
    const uint8_t changed[3] = {1, 0, 0};
    EXPECT_EQ(ST_OK, scs_p_RowVersionsOwnChange(Cursor(h), keys, rows, changed)) << Errors(h);
    for (ColBufSet* s : {keys, rows}) {
        ColBufSetFree(s);
        free(s);
    }
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Fetch(h));

    // Preparing again starts afresh; freeing takes the rows away.
    const RVC_CTX names = *Cursor(h)->rowVersions;
    ASSERT_EQ(ST_OK, iface.table->Prepare(h, "SELECT ID, NAME FROM T"));
    EXPECT_EQ(0, Count(names.hconn, names.hcurs));
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Fetch(h));
    EXPECT_EQ(3, Count(names.hconn, names.hcurs));
    EXPECT_EQ(ST_OK, iface.table->FreeStmt(h));
    EXPECT_EQ(0, Count(names.hconn, names.hcurs));
}

TEST_F(CursorRowVersions, OtherCursorsKeepNoVersions)
{
    AgentHandle h = 0;
    ASSERT_EQ(ST_OK, iface.table->AllocStmt(conn, &h));
    Cursor(h)->highSensitivity = 1;   // but keyset-driven
    ASSERT_EQ(ST_OK, iface.table->Prepare(h, "SELECT ID, NAME FROM T"));
    EXPECT_EQ(nullptr, Cursor(h)->rowVersions);
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Fetch(h));
    EXPECT_EQ(nullptr, Cursor(h)->rowVersions);
    EXPECT_EQ(ST_OK, iface.table->FreeStmt(h));
}

TEST_F(CursorRowVersions, AMissingTableIsNamedAtPrepareAndAtFree)
{
    AgentHandle h = DynamicCursor();
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Fetch(h));
    Run(work, "DROP TABLE KVTRVC");
    // The next statement cannot clear the cursor's rows: IM926 says why,
    // the data source's own error follows.
    EXPECT_NE(ST_OK, iface.table->Prepare(h, "SELECT ID, NAME FROM T"));
    std::vector<PostedError> errs = TakeErrors(&agentStmtFromHandle(h)->errs);
    ASSERT_GE(errs.size(), 2u);
    EXPECT_EQ("IM926", errs.front().state);
    EXPECT_NE(std::string::npos, errs[1].message.find("KVTRVC")) << "the data source's own error after it";
    // Freeing says so too and keeps the statement for its diagnostics; the
    // second free frees it.
    ASSERT_NE(ST_OK, iface.table->FreeStmt(h));
    ASSERT_NE(nullptr, agentStmtFromHandle(h));
    errs = TakeErrors(&agentStmtFromHandle(h)->errs);
    ASSERT_FALSE(errs.empty());
    EXPECT_EQ("IM926", errs.back().state);
    EXPECT_EQ(ST_OK, iface.table->FreeStmt(h));
    EXPECT_EQ(nullptr, agentStmtFromHandle(h));
    // A new cursor's first prepare fails the same way.
    AgentHandle again = DynamicCursor(false);
    errs = TakeErrors(&agentStmtFromHandle(again)->errs);
    ASSERT_FALSE(errs.empty());
    EXPECT_EQ("IM926", errs.front().state);
}

TEST_F(CursorRowVersions, TwoCursorsAndTwoProcessesKeepToTheirOwnRows)
{
    AgentHandle a = DynamicCursor(), b = DynamicCursor();
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Fetch(a));
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Fetch(b));
    const RVC_CTX na = *Cursor(a)->rowVersions, nb = *Cursor(b)->rowVersions;
    EXPECT_NE(std::string(na.hcurs), std::string(nb.hcurs));
    EXPECT_EQ(ST_OK, iface.table->FreeStmt(b));
    EXPECT_EQ(0, Count(nb.hconn, nb.hcurs));
    EXPECT_EQ(3, Count(na.hconn, na.hcurs)) << "one cursor's cleanup leaves the other's rows";

    // A second process runs the same steps on the same table: its handles
    // repeat ours, its names do not, and its cleanup leaves our rows.
    const std::string cmd = std::string(kChildDbVar) + "='" + url + "' /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_filter=CursorRowVersions.ChildProcess 2>&1";
    FILE* child = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, child);
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, child)) out += line;
    ASSERT_EQ(0, pclose(child)) << out;
    const size_t at = out.find("child names ");
    ASSERT_NE(std::string::npos, at) << out;
    const std::string theirs = out.substr(at + 12, 17);
    EXPECT_NE(std::string(na.hconn) + " " + na.hcurs, theirs);
    EXPECT_NE(std::string(nb.hconn) + " " + nb.hcurs, theirs);
    EXPECT_EQ(3, Count(na.hconn, na.hcurs)) << out;
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Fetch(a)) << "our versions are still ours";
    EXPECT_EQ(ST_OK, iface.table->FreeStmt(a));
    EXPECT_EQ(0, Count(na.hconn, na.hcurs));
}

// Run by the test above in a process of its own.
TEST_F(CursorRowVersions, ChildProcess)
{
    if (!getenv(kChildDbVar)) GTEST_SKIP() << "runs as the second process of another test";
    AgentHandle a = DynamicCursor(), b = DynamicCursor();
    (void)a;
    EXPECT_EQ((std::vector<int16_t>{0, 0, 0}), Fetch(b));
    const RVC_CTX n = *Cursor(b)->rowVersions;
    EXPECT_EQ(3, Count(n.hconn, n.hcurs));
    printf("child names %s %s\n", n.hconn, n.hcurs);
    EXPECT_EQ(ST_OK, iface.table->FreeStmt(b));
    EXPECT_EQ(0, Count(n.hconn, n.hcurs));
}

}  // namespace
