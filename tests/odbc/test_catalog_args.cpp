// The catalog entry points of the driver core over a stand-in operation
// table: the argument records the agent receives (missing names, quotes,
// table-type lists and the IncludeViews / IncludeAll options), refused
// arguments, and the type-information texts of column attributes read once
// per connection through a statement that is always freed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/catalog.h"
#include "driver/env.h"
#include "fake_agent.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

struct Seen {
    std::vector<std::string> texts;   // of the last catalog record; "<null>" for a missing one
    std::vector<int16_t> nums;
    int calls = 0;
    // allocs and frees count statements allocated and freed through the table. typeInfoCalls
    // counts DDTypeInfo calls. fetches counts Fetch calls since the last DDTypeInfo.
    int allocs = 0, frees = 0, typeInfoCalls = 0, fetches = 0;
    // The value TypeInfo returns; a test sets an error code here to make the agent refuse the
    // type-information query.
    StatusCode typeInfoAnswer = ST_OK;
};
Seen g_seen;

// Stands in for every catalog operation. It clears the texts first, so only the record of the most
// recent call can be inspected.
StatusCode Record(AgentHandle, const DRV_DDARGS* a)
{
    ++g_seen.calls;
    g_seen.texts.clear();
    // A null pointer becomes "<null>", so a missing name stays distinct from an empty string such
    // as the empty table-type list.
    for (const char* t : a->text) g_seen.texts.push_back(t ? t : "<null>");
    // Copies exactly three numbers; SQLStatistics leaves the third at 0.
    g_seen.nums.assign(a->num, a->num + 3);
    return ST_OK;
}

StatusCode CountAlloc(AgentHandle c, AgentHandle* out)
{
    ++g_seen.allocs;
    return FakeAllocStmt(c, out);
}
StatusCode CountFree(AgentHandle)
{
    ++g_seen.frees;
    return ST_OK;
}
// Resetting fetches makes the next Fetch deliver the four rows again.
StatusCode TypeInfo(AgentHandle, int16_t)
{
    ++g_seen.typeInfoCalls;
    g_seen.fetches = 0;
    return g_seen.typeInfoAnswer;
}

// Rows of type information: name, type, size, prefix, suffix.
StatusCode FetchTypes(AgentHandle, uint16_t, ColBufSet* set)
{
    struct R {
        const char* name;
        int16_t type;
        const char* prefix;
        const char* suffix;
    };
    static const R rows[] = {{"VARCHAR", 12, "'", "'"},  {"TEXT", 12, "$", "$"}, {"INTEGER", 4, nullptr, nullptr},
                             {"TIMESTAMP", 93, "TIMESTAMP '", "'"}};
    ColDesc d[5] = {};
    for (int i : {0, 3, 4}) d[i].valueKind = VK_CHAR_NTS, d[i].octetLength = 129;
    d[1].valueKind = VK_SHORT, d[1].octetLength = 2;
    d[2].valueKind = VK_LONG, d[2].octetLength = 4;
    // The first fetch after TypeInfo yields 4 rows and later ones yield 0, which ends the result.
    // For example, fetches 0 gives n = 4, then fetches 1 gives n = 0.
    const int32_t n = g_seen.fetches++ ? 0 : 4;
    ColBufSetFree(set);
    // The buffers are sized for at least one row even when no rows are delivered.
    StatusCode st = ColBufSetFromDescs(d, 5, n ? n : 1, set);
    if (st != ST_OK) return st;
    for (int32_t r = 0; r < n; ++r) {
        strcpy((char*)ColBufCell(&set->cols[0], r), rows[r].name);
        memcpy(ColBufCell(&set->cols[1], r), &rows[r].type, 2);
        // An indicator of 0 marks every cell present. A missing prefix or suffix is then marked
        // COLBUF_IND_NULL; the INTEGER row gets both, which the test expects to read as "".
        for (int c = 0; c < 5; ++c) set->cols[c].indicators[r] = 0;
        if (rows[r].prefix) strcpy((char*)ColBufCell(&set->cols[3], r), rows[r].prefix);
        else set->cols[3].indicators[r] = COLBUF_IND_NULL;
        if (rows[r].suffix) strcpy((char*)ColBufCell(&set->cols[4], r), rows[r].suffix);
        else set->cols[4].indicators[r] = COLBUF_IND_NULL;
    }
    // rowCount tells the reader how many rows are valid; 0 ends the result.
    set->rowCount = n;
    return ST_OK;
}

const DRV_OPS* CatalogTable()
{
    // Built once: a copy of the fake agent's table with these overrides. All ten catalog
    // operations share Record.
    static DRV_OPS ops = [] {
        DRV_OPS t = *FakeAgentTable();
        t.AllocStmt = CountAlloc;
        t.FreeStmt = CountFree;
        t.DDColumnPrivileges = t.DDColumns = t.DDForeignKeys = t.DDPrimaryKeys = t.DDProcedureColumns =
            t.DDProcedures = t.DDSpecialColumns = t.DDStatistics = t.DDTablePrivileges = t.DDTables = Record;
        t.DDTypeInfo = TypeInfo;
        t.Fetch = FetchTypes;
        return t;
    }();
    return &ops;
}

class CatalogArgs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears counts and the refusal left by an earlier test.
        g_seen = Seen{};
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        conn = ConnFromHandle(dbc);
        FakeOpen(conn);
        // The table is swapped after FakeOpen and before the statement is allocated, so that
        // allocation already goes through CountAlloc.
        conn->cn_agentIface.table = CatalogTable();
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        // After this reset, allocs counts only statements the driver allocates on its own, such as
        // the one that reads type information.
        g_seen.allocs = 0;   // the application's statement
    }
    void TearDown() override
    {
        // Releases the connection's memo of type information before the connection is closed.
        TypeInfoMemoFree(conn);
        FakeClose(conn);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // buf starts as "unset" and len as -1, so the checks catch a call that leaves either
    // untouched. The reported length must equal strlen of the result.
    std::string Text(int column, int32_t type)
    {
        char buf[256] = "unset";
        SQLSMALLINT len = -1;
        EXPECT_EQ(SQL_SUCCESS, GetTypeInfoColumn(conn, column, type, buf, sizeof buf, &len));
        EXPECT_EQ((SQLSMALLINT)strlen(buf), len);
        return buf;
    }
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    ConnRec* conn = nullptr;
};

using V = std::vector<std::string>;
// Matches the marker Record stores for a null name.
constexpr const char* N = "<null>";

TEST_F(CatalogArgs, RecordsCarryTheNamesAsGiven)
{
    // Missing names reach the agent as missing (any catalog, any schema).
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ((V{N, N, N, N, N, N}), g_seen.texts);
    // One pair of surrounding quotes goes; lengths count.
    ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(stmt, (SQLCHAR*)"cat", SQL_NTS, (SQLCHAR*)"\"My Schema\"", SQL_NTS,
                                          (SQLCHAR*)"'Orders'xyz", 8));
    // The length 8 cuts "'Orders'xyz" to "'Orders'", and its surrounding quotes are then removed,
    // giving "Orders".
    EXPECT_EQ((V{"cat", "My Schema", "Orders", N, N, N}), g_seen.texts);
    ASSERT_EQ(SQL_SUCCESS, SQLStatistics(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"t", SQL_NTS, SQL_INDEX_UNIQUE,
                                         SQL_ENSURE));
    EXPECT_EQ((std::vector<int16_t>{SQL_INDEX_UNIQUE, SQL_ENSURE, 0}), g_seen.nums);
    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, (SQLCHAR*)"t", SQL_NTS,
                                             SQL_SCOPE_SESSION, SQL_NO_NULLS));
    EXPECT_EQ((std::vector<int16_t>{SQL_ROWVER, SQL_SCOPE_SESSION, SQL_NO_NULLS}), g_seen.nums);
    ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                          (SQLCHAR*)"child", SQL_NTS));
    EXPECT_EQ((V{N, N, N, N, N, "child"}), g_seen.texts);
}

TEST_F(CatalogArgs, TableTypeListsAreNormalised)
{
    struct Case {
        const char* types;
        uint8_t flags;   // 0x01 IncludeViews, 0x02 IncludeAll
        const char* sent;
    };
    // Blanks are trimmed and items quoted. IncludeViews adds 'VIEW' unless it is already listed.
    // IncludeAll sends an empty list, and a null list stays null.
    const Case cases[] = {
        {" TABLE , view ", 0, "'TABLE','view'"},
        {"'TABLE',\"SYSTEM TABLE\"", 0, "'TABLE','SYSTEM TABLE'"},
        {"%", 0, "%"},
        {"", 0, ""},
        {"TABLE", 0x01, "'TABLE','VIEW'"},
        {"TABLE,VIEW", 0x01, "'TABLE','VIEW'"},
        {"TABLE", 0x02, ""},
        {nullptr, 0, N},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types ? c.types : "NULL");
        conn->cn_flags2 = c.flags;
        ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"t", SQL_NTS, (SQLCHAR*)c.types,
                                         SQL_NTS));
        // Index 3 is the table-type slot of the record.
        EXPECT_EQ(c.sent, g_seen.texts[3]);
    }
    conn->cn_flags2 = 0;
    // The second item gives 2. A partial match ('AB' against 'A') and a null list both give 0.
    EXPECT_EQ(2, FindListItem("'A', 'B'", "'B'"));
    EXPECT_EQ(0, FindListItem("'AB'", "'A'"));
    EXPECT_EQ(0, FindListItem(nullptr, "'A'"));
}

TEST_F(CatalogArgs, BadArgumentsNeverReachTheAgent)
{
    struct Case {
        const char* what;
        SQLRETURN rc;
        const char* state;
    };
    const Case cases[] = {
        {"no table", SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0), "HY009"},
        {"no table", SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), "HY009"},
        {"no tables", SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
         "HY009"},
        {"length -5", SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"t", -5, nullptr, 0), "HY090"},
        {"length -5", SQLTables(stmt, (SQLCHAR*)"c", -5, nullptr, 0, nullptr, 0, nullptr, 0), "HY090"},
        {"type list -2", SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, (SQLCHAR*)"TABLE", -2), "HY090"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SQL_ERROR, c.rc);
    }
    // No refused call reached Record.
    EXPECT_EQ(0, g_seen.calls);
    EXPECT_EQ("HY090", FakeDiagState(SQL_HANDLE_STMT, stmt));
}

TEST_F(CatalogArgs, TypeInformationIsReadOnceAndItsStatementFreed)
{
    // The first call reads the whole type-information result through one statement; every later
    // call is served from the memo, hence the single alloc, free and DDTypeInfo call.
    EXPECT_EQ("VARCHAR", Text(1, SQL_VARCHAR)) << "the first row of a type";
    EXPECT_EQ("'", Text(4, SQL_VARCHAR));
    // SQL_WVARCHAR is answered from the VARCHAR row.
    EXPECT_EQ("'", Text(5, SQL_WVARCHAR)) << "a wide type reads its narrow form";
    EXPECT_EQ("TIMESTAMP '", Text(4, SQL_TYPE_TIMESTAMP));
    // Both timestamp codes find the row of type 93.
    EXPECT_EQ("TIMESTAMP '", Text(4, SQL_TIMESTAMP));
    EXPECT_EQ("", Text(4, SQL_INTEGER)) << "a NULL prefix";
    EXPECT_EQ("", Text(1, SQL_GUID)) << "a type the data source lacks";
    EXPECT_EQ(1, g_seen.typeInfoCalls);
    EXPECT_EQ(1, g_seen.allocs);
    EXPECT_EQ(1, g_seen.frees);
    // A cut text says so.
    char small[4];
    // Four bytes hold "VAR" and the terminator; the cut is reported as SQL_SUCCESS_WITH_INFO.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, GetTypeInfoColumn(conn, 1, SQL_VARCHAR, small, sizeof small, nullptr));
    EXPECT_STREQ("VAR", small);
}

TEST_F(CatalogArgs, RefusedTypeInformationLeavesNoStatement)
{
    g_seen.typeInfoAnswer = SC_S1000_GENERAL;
    // A refused query still yields an empty text with SQL_SUCCESS, as Text checks.
    EXPECT_EQ("", Text(1, SQL_VARCHAR));
    EXPECT_EQ("", Text(4, SQL_VARCHAR));
    // Even the failed read frees every statement it allocated.
    EXPECT_EQ(g_seen.allocs, g_seen.frees);
    EXPECT_EQ(1, g_seen.typeInfoCalls) << "asked once per connection";
    // With the connection in state 1, the call fails and records not-connected in pendingCode.
    // State 2 is set back before TearDown runs.
    conn->state = 1;
    char buf[8];
    EXPECT_EQ(SQL_ERROR, GetTypeInfoColumn(conn, 1, SQL_VARCHAR, buf, sizeof buf, nullptr));
    EXPECT_EQ(SC_08003_NOT_CONNECTED, conn->pendingCode);
    conn->state = 2;
}

}  // namespace
