// The cursor layer's slots for changing rows (37 and 42) on a static cursor
// over H2: what they refuse before the data source is reached, and that they
// take what they are handed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sqlext.h>

#include "agent_test_util.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

ColBufSet* OneValue()
{
    auto* b = (ColBufSet*)calloc(1, sizeof(ColBufSet));
    ColDesc d{};
    d.valueKind = VK_LONG;
    d.octetLength = 4;
    // ColBufSetFromDescs lays out one column of a 4-byte long for one row. rowCount is set by hand
    // afterwards, so the set carries that one row of values.
    EXPECT_EQ(ST_OK, ColBufSetFromDescs(&d, 1, 1, b));
    b->rowCount = 1;
    return b;
}

// A one-entry column list naming column 1. It is malloc'd like the value set, and the test keeps
// no pointer to either after the call.
int16_t* OneColumn()
{
    auto* c = (int16_t*)malloc(sizeof(int16_t));
    *c = 1;
    return c;
}

TEST(CursorChanges, ReadOnlyCursorsRefuseChangesAndTakeWhatTheyAreHanded)
{
    AgentInterface iface{};
    ASSERT_EQ(0, jdbcAgentInit(&iface));
    OpenServer server;
    ASSERT_NE(0u, server.handle);
    // DB_CLOSE_DELAY=-1 keeps H2's named in-memory database alive between connections instead of
    // dropping it when the last one closes.
    DRV_CONNPARMS p = H2Parms("jdbc:h2:mem:cursorchanges;DB_CLOSE_DELAY=-1");
    AgentHandle conn = 0, stmt = 0;
    ASSERT_EQ(ST_OK, iface.table->Connect(server.handle, &p, &conn));
    ASSERT_EQ(ST_OK, iface.table->AllocStmt(conn, &stmt));
    ASSERT_EQ(ST_OK, iface.table->Prepare(stmt, "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20))"));
    ASSERT_EQ(ST_OK, iface.table->Execute(stmt));
    ASSERT_EQ(ST_OK, iface.table->Prepare(stmt, "INSERT INTO t VALUES (1, 'one'), (2, 'two')"));
    ASSERT_EQ(ST_OK, iface.table->Execute(stmt));
    // The value is set on the statement before the SELECT is prepared and executed, so the cursor
    // the change slots meet is opened under it.
    const int32_t isStatic = SQL_CURSOR_STATIC;
    ASSERT_EQ(ST_OK, iface.table->SetProperty(stmt, 0x32030006, &isStatic));
    ASSERT_EQ(ST_OK, iface.table->Prepare(stmt, "SELECT id, name FROM t"));
    ASSERT_EQ(ST_OK, iface.table->Execute(stmt));

    // statuses starts null so the test can tell whether a refused slot wrote a status array.
    int16_t* statuses = nullptr;
    // SetPos on row 1 with SQL_UPDATE is refused with S1009, and the next check shows no status
    // array was made for the refusal.
    EXPECT_EQ(SC_S1009_INVALID_ARG, iface.table->SetPos(stmt, 1, SQL_UPDATE, &statuses, OneValue(), OneColumn()));
    EXPECT_EQ(nullptr, statuses);
    // Row -2 with SQL_DELETE and no column list gets the same S1009 refusal.
    EXPECT_EQ(SC_S1009_INVALID_ARG, iface.table->SetPos(stmt, -2, SQL_DELETE, &statuses, OneValue(), nullptr));

    // Bookmarks 1 and 2 match the two inserted rows. done starts at -1, so its coming back as 0
    // shows the slot wrote it.
    const int32_t marks[2] = {1, 2};
    int32_t done = -1;
    // The bookmark update is refused as a whole. Unlike SetPos, it still hands back a status array
    // with one SQL_ROW_ERROR per bookmark (2 here), and the caller frees it.
    EXPECT_EQ(SC_S1009_INVALID_ARG,
              iface.table->BulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK, marks, 2, OneValue(), OneColumn(), 1,
                                          &statuses, &done, nullptr));
    ASSERT_NE(nullptr, statuses);
    EXPECT_EQ(SQL_ROW_ERROR, statuses[0]);
    EXPECT_EQ(SQL_ROW_ERROR, statuses[1]);
    EXPECT_EQ(0, done);
    free(statuses);
    // Adding is answered with the general S1000 code, not the S1009 the bookmark update got above.
    EXPECT_EQ(SC_S1000_GENERAL, iface.table->BulkOperations(stmt, SQL_ADD, marks, 2, OneValue(), OneColumn(), 1,
                                                            &statuses, &done, nullptr))
        << "adding goes through positioned adds";
    // With no value set and zero columns, the bookmark update also gets S1000 rather than S1009.
    EXPECT_EQ(SC_S1000_GENERAL, iface.table->BulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK, marks, 2, nullptr, nullptr,
                                                            0, &statuses, &done, nullptr))
        << "an update without values";
    // A handle that names no statement is refused with S1009 even though the other arguments are
    // well formed.
    EXPECT_EQ(SC_S1009_INVALID_ARG, iface.table->BulkOperations(0xCCCC7777, SQL_DELETE_BY_BOOKMARK, marks, 2, nullptr,
                                                                nullptr, 0, &statuses, &done, nullptr));
    // The statement is never freed by hand. Only the connection is disconnected.
    EXPECT_EQ(ST_OK, iface.table->Disconnect(conn));
}

}  // namespace
