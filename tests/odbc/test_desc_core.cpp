// The driver core's own answers, in-process over a stand-in agent: the
// function table behind SQLGetFunctions, and the extended column attributes
// a result description brings (kept, answered, and freed with the result).
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "driver/desc.h"
#include "driver/env.h"
#include "driver/functions.h"
#include "driver/handlers.h"
#include "fake_agent.h"
#include "util/colattr.h"

namespace {

TEST(DriverFunctions, GetFunctionsAnswersFromTheTable)
{
    SQLUSMALLINT odbc3[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    // Each call takes a two-slot argument array: the function id or group code first, then the
    // output pointer cast to ArgSlot. The null handle means only the table can supply the answer.
    ArgSlot a[2] = {SQL_API_ODBC3_ALL_FUNCTIONS, (ArgSlot)odbc3};
    ASSERT_EQ(SQL_SUCCESS, DoGetFunctions(nullptr, a));
    SQLUSMALLINT odbc2[100] = {};
    ArgSlot b[2] = {SQL_API_ALL_FUNCTIONS, (ArgSlot)odbc2};
    ASSERT_EQ(SQL_SUCCESS, DoGetFunctions(nullptr, b));
    for (const DriverFunction& f : kDriverFunctions) {
        SCOPED_TRACE(f.name);
        // 99 is neither SQL_TRUE nor SQL_FALSE, so a call that returns success without writing the
        // output still fails the check.
        SQLUSMALLINT one = 99;
        ArgSlot c[2] = {f.id, (ArgSlot)&one};
        ASSERT_EQ(SQL_SUCCESS, DoGetFunctions(nullptr, c));
        EXPECT_EQ(f.served ? SQL_TRUE : SQL_FALSE, one);
        EXPECT_EQ(f.served, SQL_FUNC_EXISTS(odbc3, f.id) == SQL_TRUE);
        // The ODBC2 answer array has only 100 entries, so ids of 100 and above are checked only
        // against the ODBC3 bitmap.
        if (f.id < 100) {
            EXPECT_EQ(f.served ? SQL_TRUE : SQL_FALSE, odbc2[f.id]);
        }
    }
    // Something the table does not know is not served.
    SQLUSMALLINT one = 99;
    ArgSlot c[2] = {SQL_API_SQLBROWSECONNECT, (ArgSlot)&one};
    ASSERT_EQ(SQL_SUCCESS, DoGetFunctions(nullptr, c));
    EXPECT_EQ(SQL_FALSE, one);
}

// A one-column result whose description comes with three owned texts, as the
// agent hands them over.
StatusCode FakeDescribeColsExt(AgentHandle, uint16_t* count, int16_t* attrCount, ColDesc** descs,
                               ColAttrValue** attrs)
{
    *count = 1;
    *descs = (ColDesc*)calloc(1, sizeof(ColDesc));
    strcpy((*descs)[0].name, "AMOUNT");
    (*descs)[0].sqlType = SQL_DECIMAL;
    (*descs)[0].columnSize = 10;
    *attrCount = 5;
    *attrs = (ColAttrValue*)calloc(5, sizeof(ColAttrValue));
    // Entries 0 to 2 are column-1 texts made with strdup, so whoever receives the description owns
    // them. Entry 3 is an integer for column 1. Entry 4 names column 0, which the answers test
    // expects to serve as the default for every column.
    const int16_t textFields[] = {SQL_DESC_TYPE_NAME, SQL_DESC_LITERAL_PREFIX, SQL_DESC_LITERAL_SUFFIX};
    // Each leaked copy of the first text costs at least 49 bytes, so 5000 cycles would leak about
    // 245,000 bytes, well over the 64 KiB allowance in the heap test.
    const char* texts[] = {"DECIMAL_TYPE_NAME_LONG_ENOUGH_TO_SHOW_IN_A_COUNT", "'", "'"};
    for (int i = 0; i < 3; ++i) {
        (*attrs)[i].column = 1;
        (*attrs)[i].field = textFields[i];
        (*attrs)[i].type = COLATTR_TEXT;
        (*attrs)[i].value.text = strdup(texts[i]);
    }
    (*attrs)[3] = ColAttrValue{1, SQL_DESC_AUTO_UNIQUE_VALUE, 0, COLATTR_INT, 0, 0, {}};
    (*attrs)[3].value.i = 1;
    (*attrs)[4] = ColAttrValue{0, SQL_DESC_UPDATABLE, 0, COLATTR_INT, 0, 0, {}};
    (*attrs)[4].value.i = SQL_ATTR_WRITE;
    return ST_OK;
}

// Gives each test an environment, a connection opened on the agent table, and a statement on that
// connection, with the table's DescribeColsExt replaced by the one above.
class ColAttrExt : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        ConnRec* conn = ConnFromHandle(dbc);
        FakeOpen(conn);
        // The connection keeps only a pointer to this table, so it is static to outlive SetUp. The
        // lambda runs once, copying the base table and swapping in one entry.
        static DRV_OPS ops = [] {
            DRV_OPS t = *FakeAgentTable();
            t.DescribeColsExt = FakeDescribeColsExt;
            return t;
        }();
        conn->cn_agentIface.table = &ops;
        conn->cn_caps = 0x0400;   // the agent supplies extended column attributes
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h));
        stmt = StmtFromHandle(h);
        stmt->state = 2;
    }
    void TearDown() override
    {
        FakeClose(ConnFromHandle(dbc));
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    SQLHANDLE env = nullptr, dbc = nullptr, h = nullptr;
    StmtRec* stmt = nullptr;
};

// Supplied fields come straight from the agent's list. SEARCHABLE was never supplied, so its
// answer must come from the column's SQL_DECIMAL type.
TEST_F(ColAttrExt, AnswersComeFromTheAgentsAttributes)
{
    ColFieldAnswer a{};
    ASSERT_EQ(ST_OK, StmtColumnField(stmt, 1, SQL_DESC_TYPE_NAME, &a));
    EXPECT_STREQ("DECIMAL_TYPE_NAME_LONG_ENOUGH_TO_SHOW_IN_A_COUNT", a.text);
    ASSERT_EQ(ST_OK, StmtColumnField(stmt, 1, SQL_DESC_LITERAL_PREFIX, &a));
    EXPECT_STREQ("'", a.text);
    ASSERT_EQ(ST_OK, StmtColumnField(stmt, 1, SQL_DESC_AUTO_UNIQUE_VALUE, &a));
    EXPECT_EQ(1, a.num);
    ASSERT_EQ(ST_OK, StmtColumnField(stmt, 1, SQL_DESC_UPDATABLE, &a));
    EXPECT_EQ(SQL_ATTR_WRITE, a.num) << "the column-0 default answers every column";
    ASSERT_EQ(ST_OK, StmtColumnField(stmt, 1, SQL_DESC_SEARCHABLE, &a));
    EXPECT_EQ(SQL_ALL_EXCEPT_LIKE, a.num) << "not supplied: from the type";
}

TEST_F(ColAttrExt, EveryResultDescriptionFreesItsAttributeTexts)
{
    // Describing and dropping a result many times must not grow the heap:
    // the texts of each answer are freed with it.
    auto cycle = [this] {
        ASSERT_NE(nullptr, StmtGetColDescs(stmt));
        StmtFreeResultDescs(stmt);
    };
    // The 100 warm-up cycles let one-time allocations settle before the baseline is read, so only
    // per-cycle growth is measured.
    for (int i = 0; i < 100; ++i) cycle();
    // With glibc, uordblks counts the bytes currently held in allocated blocks, so leaked texts
    // raise it.
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 5000; ++i) cycle();
    const size_t after = mallinfo2().uordblks;
    // The 64 KiB slack absorbs allocator noise but stays far below what a per-cycle text leak
    // would add over 5000 cycles.
    EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) << " bytes";
}

}  // namespace
