// SQLSetPos and SQLBulkOperations on the driver core's side, in-process over a
// stand-in operation table that plays the cursor layer: the checks, the
// new-value blocks built from the bound columns, values supplied at
// execution, statuses, bookmarks, and who frees what was handed over.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "driver/env.h"
#include "driver/rowset.h"
#include "driver/setpos.h"
#include "fake_agent.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

// What the stand-in cursor layer saw of one call.
struct SeenCall {
    // Row number the SetPos slot was handed; the bulk slot leaves it at 0.
    int32_t row = 0;
    uint16_t op = 0;
    std::vector<uint32_t> kinds;
    std::vector<int32_t> widths;
    std::vector<std::vector<int16_t>> indicators;   // by column, then row
    std::vector<std::vector<std::string>> values;   // by column, then row ("" for no value)
    // Column numbers handed with the block: the SetPos slot takes one per block column (none for
    // SQL_DELETE), and the bulk slot takes the count it is given.
    std::vector<int16_t> columns;
    std::vector<int32_t> bookmarks;
};

struct Stand {
    std::vector<SeenCall> calls;
    std::vector<int16_t> statuses;        // handed back, one per row of the call
    // Status code every slot returns after it has recorded and freed what it was handed.
    StatusCode answer = ST_OK;
    std::vector<int32_t> fetchedIds;      // rows a fetch by bookmark hands back
    bool totalIsExpression = false;       // total has no base table
};
// Kept global because the slots are plain function pointers with no context argument. Each test
// starts from a fresh Stand through SetUp.
Stand g_stand;

// Renders one cell as text according to the column kind. VK_CHAR stops at the first NUL or at the
// width. VK_VARBINARY4 reads a 4-byte length and then that many bytes. VK_LONG prints the integer.
// Any other kind gives "?".
std::string CellText(const ColBuf& col, int32_t r)
{
    const uint8_t* at = ColBufCell(&col, (size_t)r);
    switch (col.kind) {
    case VK_CHAR: return std::string((const char*)at, strnlen((const char*)at, (size_t)col.width));
    case VK_LONG: {
        int32_t v;
        memcpy(&v, at, sizeof v);
        return std::to_string(v);
    }
    case VK_VARBINARY4: {
        uint32_t n;
        memcpy(&n, at, sizeof n);
        return std::string((const char*)at + 4, n);
    }
    case VK_WCHAR: {
        std::string out;
        // i + 1 < width keeps both bytes of a unit inside the cell, and the first zero unit ends
        // the text.
        for (int32_t i = 0; i + 1 < col.width; i += 2) {
            uint16_t u;
            memcpy(&u, at + i, 2);
            if (!u) break;
            out += (char)u;
        }
        return out;
    }
    default: return "?";
    }
}

// Copies what a block carried into call, column by column: kind, width, the rowCount indicators,
// and text only for cells whose indicator is 0. Other cells are recorded as "". A null block, as a
// positioning call sends, records nothing.
void Record(SeenCall* call, ColBufSet* values)
{
    if (!values) return;
    for (uint16_t c = 0; c < values->colCount; ++c) {
        const ColBuf& col = values->cols[c];
        call->kinds.push_back(col.kind);
        call->widths.push_back(col.width);
        std::vector<int16_t> ind(col.indicators, col.indicators + values->rowCount);
        std::vector<std::string> texts;
        for (int32_t r = 0; r < values->rowCount; ++r) texts.push_back(ind[r] == 0 ? CellText(col, r) : "");
        call->indicators.push_back(ind);
        call->values.push_back(texts);
    }
}

// Builds the status array a slot hands back, one per row, from g_stand.statuses. Rows past that
// list get SQL_ROW_ERROR, so {SQL_ROW_UPDATED} with n = 3 gives UPDATED, ERROR, ERROR. At least
// one element is allocated so malloc never sees 0.
int16_t* Statuses(size_t n)
{
    auto* out = (int16_t*)malloc(sizeof(int16_t) * std::max<size_t>(n, 1));
    for (size_t i = 0; i < n; ++i) out[i] = i < g_stand.statuses.size() ? g_stand.statuses[i] : (int16_t)SQL_ROW_ERROR;
    return out;
}

// The slots own what they are handed: they free it on every path.
StatusCode StandSetPos(AgentHandle, int32_t row, uint16_t op, int16_t** out, ColBufSet* values, int16_t* columns)
{
    SeenCall call;
    call.row = row;
    call.op = op;
    Record(&call, values);
    // For SQL_DELETE no column numbers are recorded even when some are handed over.
    const size_t cols = values && op != SQL_DELETE ? values->colCount : 0;
    if (columns) call.columns.assign(columns, columns + cols);
    // The row count is read before the block is freed, because the status array built below is
    // sized by it.
    const size_t rows = values ? (size_t)values->rowCount : 0;
    if (values) {
        ColBufSetFree(values);
        free(values);
    }
    free(columns);
    g_stand.calls.push_back(call);
    // SQL_POSITION gets no status array. Every other operation gets one per block row, or an
    // unfilled one-slot array when no block came.
    if (op != SQL_POSITION) *out = Statuses(rows);
    return g_stand.answer;
}

// Bulk counterpart of StandSetPos. It records the n bookmarks, the block and count column numbers,
// frees the block and columns, and reports n rows done with a status for each. When a fetched
// rowset is asked for and fetchedIds is set, it also builds one whose first column holds
// fetchedIds[i] for row i. fetchedIds must then hold at least n entries.
StatusCode StandBulk(AgentHandle, uint16_t op, const int32_t* bookmarks, int32_t n, ColBufSet* values,
                     int16_t* columns, uint16_t count, int16_t** out, int32_t* done, Rowset** fetched)
{
    SeenCall call;
    call.op = op;
    call.bookmarks.assign(bookmarks, bookmarks + n);
    Record(&call, values);
    if (columns) call.columns.assign(columns, columns + count);
    if (values) {
        ColBufSetFree(values);
        free(values);
    }
    free(columns);
    g_stand.calls.push_back(call);
    *out = Statuses((size_t)n);
    *done = n;
    if (fetched && !g_stand.fetchedIds.empty()) {
        Rowset* rs = nullptr;
        // The rowset's own buffers are freed and rebuilt from four 4-byte VK_LONG descriptors.
        // Only column 0 is filled below, so the other columns' indicators are left as
        // ColBufSetFromDescs set them.
        RowsetCreate(&rs, n);
        ColDesc d[4] = {};
        for (auto& x : d) x.valueKind = VK_LONG, x.octetLength = 4;
        ColBufSetFree(rs->rows);
        ColBufSetFromDescs(d, 4, n, rs->rows);
        for (int32_t i = 0; i < n; ++i) {
            memcpy(ColBufCell(&rs->rows->cols[0], (size_t)i), &g_stand.fetchedIds[(size_t)i], 4);
            rs->rows->cols[0].indicators[i] = 0;
            rs->statuses[i] = SQL_ROW_SUCCESS;
        }
        // rowCount is set only after all n rows are filled.
        rs->rows->rowCount = n;
        *fetched = rs;
    }
    return g_stand.answer;
}

// id INTEGER, name VARCHAR, total DECIMAL (read-only), price DECIMAL, all of
// table orders unless total is an expression.
StatusCode StandDescribe(AgentHandle, uint16_t* count, ColDesc** descs)
{
    *count = 4;
    *descs = ColDescsAlloc(4);
    // Four columns in the order id, name, total, price. The tests bind them as columns 1 to 4.
    const char* names[] = {"id", "name", "total", "price"};
    // Every column reports VK_LONG with octet length 4, whatever its SQL type.
    const int32_t types[] = {SQL_INTEGER, SQL_VARCHAR, SQL_DECIMAL, SQL_DECIMAL};
    for (int i = 0; i < 4; ++i) {
        strcpy((*descs)[i].name, names[i]);
        (*descs)[i].sqlType = types[i];
        (*descs)[i].valueKind = VK_LONG;
        (*descs)[i].octetLength = 4;
        (*descs)[i].flags = (i == 2 ? 1 : 2) << COLDESC_UPDATABLE_SHIFT;
        // With totalIsExpression set, total gets no base table name.
        // AReadOnlyExpressionIsHandedOnNotLeftOut shows the core then sends column 3 instead of
        // dropping it.
        if (i != 2 || !g_stand.totalIsExpression) (*descs)[i].baseTableName = strdup("orders");
    }
    return ST_OK;
}

// The fake agent's table with three slots replaced. The lambda runs once, so every test shares the
// same static table and the returned pointer stays valid.
const DRV_OPS* StandTable()
{
    static DRV_OPS ops = [] {
        DRV_OPS t = *FakeAgentTable();
        t.DescribeCols = StandDescribe;
        t.SetPos = StandSetPos;
        t.BulkOperations = StandBulk;
        return t;
    }();
    return &ops;
}

// SQLSTATE of the statement's diagnostic as the fake agent reports it.
std::string State(SQLHSTMT s) { return FakeDiagState(SQL_HANDLE_STMT, s); }

// Builds an exact numeric whose 128-bit magnitude v is stored least significant byte first in the
// 16 val bytes. Sign is 1 for positive and 0 for negative. Numeric(5, 0, true) is -5, and
// Numeric(7, 3) is 0.007.
SQL_NUMERIC_STRUCT Numeric(unsigned __int128 v, int scale, bool negative = false)
{
    SQL_NUMERIC_STRUCT n{};
    n.precision = 38;
    n.scale = (SQLSCHAR)scale;
    n.sign = negative ? 0 : 1;
    // Each pass stores the low byte and shifts v right by 8. Sixteen passes consume all 128 bits.
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i, v >>= 8) n.val[i] = (SQLCHAR)(v & 0xFF);
    return n;
}

class SetPosCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset first, so no call or status from a previous test leaks in.
        g_stand = Stand{};
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        ConnRec* conn = ConnFromHandle(dbc);
        FakeOpen(conn);
        conn->cn_agentIface.table = StandTable();
        conn->cn_caps = 0x0008;   // scrollable cursors
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        rec = StmtFromHandle(stmt);
        // Bookmarks must be on for bulk operations.
        // BulkRequestsOutsideWhatTheCursorOffersAreRefused turns them off and gets HY092.
        rec->options[SQL_USE_BOOKMARKS] = SQL_UB_VARIABLE;
    }
    void TearDown() override
    {
        // The fake connection is closed before the handles are freed.
        FakeClose(ConnFromHandle(dbc));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // A keyset-driven rowset of three rows starting at row first, as a fetch left it.
    void Rowset3(std::vector<int16_t> statuses, int32_t first = 11, int32_t type = SQL_CURSOR_KEYSET_DRIVEN)
    {
        // State 2 is the one these tests need for SQLSetPos to go ahead. The refusals test sets 1
        // and gets 24000.
        rec->state = 2;
        SCS_CURSOR& c = rec->cursor;
        c.cursorType = type;
        c.concurrency = SQL_CONCUR_LOCK;
        c.rowsetSize = 3;
        // The cursor sits on row 1 of the rowset.
        c.position = 1;
        // First absolute row of the rowset. Bookmarks marks = {11, 12, 13} fall inside the default
        // rowset starting at 11.
        c.firstRow = first;
        // The bound array size matches the rowset size of 3.
        rec->curARD->arraySize = 3;
        ASSERT_EQ(ST_OK, RowsetCreate(&c.rowset, 3));
        // The caller must give at least three statuses.
        for (int i = 0; i < 3; ++i) c.rowset->statuses[i] = statuses[(size_t)i];
        // appStatus becomes the row status array, so tests can see which entries the core writes
        // and which keep their 99.
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, appStatus, 0));
    }
    // Column-wise binding of all four columns. total has no length buffer, and names step by its
    // 24-byte row.
    void BindColumns()
    {
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idLen));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameLen));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_SLONG, totals, 0, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 4, SQL_C_NUMERIC, prices, 0, priceLen));
    }
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    StmtRec* rec = nullptr;
    // 99 is not a row status, so an entry still at 99 was never written.
    SQLUSMALLINT appStatus[3] = {99, 99, 99};
    SQLINTEGER ids[3] = {1, 2, 3};
    SQLLEN idLen[3] = {0, 0, 0};
    // "a much longer name" has 18 characters. A block width of 19 for this column is that length
    // plus one.
    char names[3][24] = {"a", "a much longer name", "c"};
    SQLLEN nameLen[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLINTEGER totals[3] = {};
    // 1234567890123456789 * 100000 + 12345 at scale 5 is 1234567890123456789.12345, 24 digits,
    // which needs more than 64 bits.
    SQL_NUMERIC_STRUCT prices[3] = {Numeric((unsigned __int128)1234567890123456789ULL * 100000 + 12345, 5),
                                    Numeric(5, 0, true), Numeric(7, 3)};
    SQLLEN priceLen[3] = {0, 0, 0};
    // Variable bookmarks that match rows 11 to 13 of the default rowset.
    SQLINTEGER marks[3] = {11, 12, 13};
    // 8-byte bookmarks for a rowset starting at row 1, in the order 3, 1, 2.
    SQLULEN marks8[3] = {3, 1, 2};
};

TEST_F(SetPosCore, UpdateOfOneRowSendsTheBoundWritableColumnsWithExactValues)
{
    Rowset3({0, 0, 0});
    BindColumns();
    // Column 0 is bound here only to show it never joins the new values.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, ids, 4, nullptr)) << "column 0 is never a new value";
    g_stand.statuses = {SQL_ROW_UPDATED};
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    ASSERT_EQ(1u, g_stand.calls.size());
    const SeenCall& call = g_stand.calls[0];
    EXPECT_EQ(2, call.row);
    EXPECT_EQ(SQL_UPDATE, call.op);
    // Column 3 maps to total, which the describe slot marks differently from the rest.
    EXPECT_EQ((std::vector<int16_t>{1, 2, 4}), call.columns) << "the read-only column stays out";
    // Both name and the numeric price go as VK_CHAR, while id keeps VK_LONG.
    EXPECT_EQ((std::vector<uint32_t>{VK_LONG, VK_CHAR, VK_CHAR}), call.kinds);
    // Row 2's id is ids[1] = 2, and its only cell is at index 0 of the one-row block.
    EXPECT_EQ("2", call.values[0][0]);
    EXPECT_EQ("a much longer name", call.values[1][0]);
    EXPECT_EQ("-5", call.values[2][0]) << "numerics go as exact text";
    // Only the entry for row 2 takes the answered status. Rows 1 and 3 keep 99.
    EXPECT_EQ((std::vector<SQLUSMALLINT>{99, SQL_ROW_UPDATED, 99}),
              std::vector<SQLUSMALLINT>(appStatus, appStatus + 3));
    // The rowset's own status for row 2 follows the answer too.
    EXPECT_EQ(SQL_ROW_UPDATED, rec->cursor.rowset->statuses[1]);

    // Twenty-four digits survive; a column marked ignored for the row stays out.
    nameLen[0] = SQL_COLUMN_IGNORE;
    // Row 1 now has name ignored, so only id and price remain, and values[1] is price.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    const SeenCall& second = g_stand.calls[1];
    EXPECT_EQ((std::vector<int16_t>{1, 4}), second.columns);
    EXPECT_EQ("1234567890123456789.12345", second.values[1][0]);
}

// A read-only expression is handed on for the cursor layer to refuse: a
// change is never done without a column the application bound.
TEST_F(SetPosCore, AReadOnlyExpressionIsHandedOnNotLeftOut)
{
    // The stand answers S1009 as a cursor layer refusing the column would, and the core reports it
    // as HY009.
    g_stand.totalIsExpression = true;
    g_stand.answer = SC_S1009_INVALID_ARG;
    Rowset3({0, 0, 0});
    BindColumns();
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("HY009", State(stmt));
    ASSERT_EQ(1u, g_stand.calls.size());
    // With no base table, total is no longer filtered out before the call.
    EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 4}), g_stand.calls[0].columns);
}

TEST_F(SetPosCore, EveryCTypeGoesAsTheAgentTakesIt)
{
    // Each case binds only column 2 with one C type. The single sent column is then kinds[0] and
    // values[0], and the case checks its kind and text.
    struct Case {
        const char* what;
        SQLSMALLINT cType;
        std::string bytes;
        SQLLEN length;
        uint32_t kind;
        std::string sent;
    };
    // The bytes hold the UTF-16 units, 2 per character, and CellText narrows é to the byte 0xE9.
    const std::u16string wide = u"wide \u00e9";
    SQLGUID guid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const int64_t big = -5;
    const Case cases[] = {
        {"wide text", SQL_C_WCHAR, std::string((const char*)wide.data(), 2 * wide.size()), SQL_NTS, VK_WCHAR, "wide \xe9"},
        {"big integer as text", SQL_C_SBIGINT, std::string((const char*)&big, 8), 0, VK_CHAR, "-5"},
        {"binary bytes", SQL_C_BINARY, std::string("\x01\x00\x02", 3), 3, VK_VARBINARY4, std::string("\x01\x00\x02", 3)},
        {"GUID as text", SQL_C_GUID, std::string((const char*)&guid, sizeof guid), 0, VK_CHAR,
         "12345678-9ABC-DEF0-0102-030405060708"},
    };
    for (const Case& k : cases) {
        // Each case starts with no recorded calls and a new rowset.
        g_stand.calls.clear();
        Rowset3({0, 0, 0});
        // The buffer is 8-byte aligned so the 8-byte integer and GUID cases can be read in place.
        alignas(8) char buf[64] = {};
        memcpy(buf, k.bytes.data(), k.bytes.size());
        SQLLEN len = k.length;
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, k.cType, buf, sizeof buf, &len));
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << k.what << " " << State(stmt);
        ASSERT_EQ(1u, g_stand.calls.size()) << k.what;
        EXPECT_EQ(k.kind, g_stand.calls[0].kinds[0]) << k.what;
        EXPECT_EQ(k.sent, g_stand.calls[0].values[0][0]) << k.what;
        // Rowset3 creates a new rowset without freeing the old one, so it is freed here before the
        // next case.
        RowsetFree(&rec->cursor.rowset);
    }
}

TEST_F(SetPosCore, RowZeroOnAShortLastRowsetActsOnTheRowsThatExist)
{
    // A short last rowset: the third row has no row behind it.
    Rowset3({SQL_ROW_SUCCESS, SQL_ROW_UPDATED, SQL_ROW_NOROW});
    BindColumns();
    appStatus[2] = SQL_ROW_NOROW;
    g_stand.statuses = {SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_ERROR};
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    const SeenCall& call = g_stand.calls.at(0);
    // Row 0 means all rows, and reaches the cursor layer as -2.
    EXPECT_EQ(-2, call.row) << "row 0 reaches the cursor layer as every row";
    // indicators[1] is the name column. Rows 1 and 2 are sent, and row 3 carries -4.
    EXPECT_EQ((std::vector<int16_t>{0, 0, -4}), call.indicators[1]) << "the missing row is left out";
    // One width serves all rows. The longest name is 18 characters, giving 19.
    EXPECT_EQ(19, call.widths[1]) << "one width, fixed by the longest value";
    EXPECT_EQ((std::vector<std::string>{"a", "a much longer name", ""}), call.values[1]);
    // The stand answered SQL_ROW_ERROR for row 3, but appStatus keeps SQL_ROW_NOROW, so a row left
    // out gets no status written.
    EXPECT_EQ((std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_NOROW}),
              std::vector<SQLUSMALLINT>(appStatus, appStatus + 3));

    // Rows the application asks to ignore are left out and keep their status.
    SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
    // Row 2 is marked SQL_ROW_IGNORE for the next call.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0));
    appStatus[1] = 77;
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    const SeenCall& del = g_stand.calls.at(1);
    // A delete sends no column values, so the indicators of block column 0 show which rows went.
    // Row 1 has -1, and rows 2 and 3 have -4.
    EXPECT_EQ((std::vector<int16_t>{-1, -4, -4}), del.indicators[0]);
    // The ignored row keeps the 77 set just above.
    EXPECT_EQ(77, appStatus[1]);
}

// Row 0 updates or deletes the rows beside one known deleted or in error:
// every row goes to the cursor layer, which finds that one gone as it would
// any other, and every status it answers is written.
TEST_F(SetPosCore, RowZeroBesideADeletedRowSendsEveryRow)
{
    // Row 2 is already deleted and row 3 in error, yet row 0 still sends all three.
    Rowset3({SQL_ROW_SUCCESS, SQL_ROW_DELETED, SQL_ROW_ERROR});
    BindColumns();
    g_stand.statuses = {SQL_ROW_DELETED, SQL_ROW_ERROR, SQL_ROW_DELETED};
    g_stand.answer = SC_01001_CURSOR_CONFLICT;
    // 01001 from the cursor layer yields SQL_SUCCESS_WITH_INFO, not an error.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ("01001", State(stmt));
    ASSERT_EQ(1u, g_stand.calls.size());
    EXPECT_EQ((std::vector<int16_t>{-1, -1, -1}), g_stand.calls[0].indicators.at(0)) << "no row is left out";
    EXPECT_EQ((std::vector<SQLUSMALLINT>{SQL_ROW_DELETED, SQL_ROW_ERROR, SQL_ROW_DELETED}),
              std::vector<SQLUSMALLINT>(appStatus, appStatus + 3));
    // The row alone is still refused.
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    // Addressed alone, a deleted row is refused with HY109 before any call.
    EXPECT_EQ("HY109", State(stmt));
    EXPECT_EQ(1u, g_stand.calls.size());
}

// Every case must fail in the core with the listed SQLSTATE, and the stand must record no call.
TEST_F(SetPosCore, RequestsTheCursorCannotServeAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* what;
        std::vector<int16_t> statuses;
        int32_t type;
        int32_t concurrency;
        SQLSETPOSIROW row;
        SQLUSMALLINT op;
        SQLUSMALLINT lock;
        const char* state;
    };
    // The "beyond 32 bits" row is 2^33, which would become 0 if cut to 32 bits. It is refused as
    // out of range instead. The forward-only case with operation 9 gives HY092, not HY109, so the
    // argument check comes before the cursor-type check.
    const Case cases[] = {
        {"exclusive lock", {0, 0, 0}, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 1, SQL_UPDATE, SQL_LOCK_EXCLUSIVE, "HYC00"},
        {"forward-only", {0, 0, 0}, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HY109"},
        {"read-only", {0, 0, 0}, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE, "HY092"},
        {"beyond the rowset", {0, 0, 0}, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HY107"},
        {"beyond 32 bits", {0, 0, 0}, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, (SQLSETPOSIROW)1 << 33, SQL_UPDATE,
         SQL_LOCK_NO_CHANGE, "HY107"},
        {"deleted row", {0, SQL_ROW_DELETED, 0}, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 2, SQL_UPDATE,
         SQL_LOCK_NO_CHANGE, "HY109"},
        {"no row there", {0, SQL_ROW_NOROW, SQL_ROW_NOROW}, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 2, SQL_DELETE,
         SQL_LOCK_NO_CHANGE, "HY109"},
        {"operation 9", {0, 0, 0}, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 1, 9, SQL_LOCK_NO_CHANGE, "HY092"},
        {"lock type 9", {0, 0, 0}, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 1, SQL_UPDATE, 9, "HY092"},
        {"operation 9 on a forward-only cursor", {0, 0, 0}, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, 1, 9,
         SQL_LOCK_NO_CHANGE, "HY092"},
        {"add beyond the bound rows", {0, 0, 0}, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 4, SQL_ADD,
         SQL_LOCK_NO_CHANGE, "HY107"},
    };
    BindColumns();
    for (const Case& k : cases) {
        // Each case gets a rowset with its own statuses and cursor type, and the case's
        // concurrency is set after.
        Rowset3(k.statuses, 11, k.type);
        rec->cursor.concurrency = k.concurrency;
        EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, k.row, k.op, k.lock)) << k.what;
        EXPECT_EQ(k.state, State(stmt)) << k.what;
        RowsetFree(&rec->cursor.rowset);
    }
    EXPECT_TRUE(g_stand.calls.empty());

    Rowset3({0, 0, 0});
    // State 1 gives 24000, invalid cursor state.
    rec->state = 1;
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("24000", State(stmt));
    rec->state = 2;
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
    // Only the total column is bound, and it is filtered out, leaving no column to send.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_SLONG, totals, 0, nullptr));
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << "only a read-only column is bound";
    EXPECT_EQ("21S02", State(stmt));
    EXPECT_TRUE(g_stand.calls.empty());
    // SQLPutData with no operation waiting for data is a sequence error.
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, (SQLPOINTER) "x", 1)) << "nothing waits for data";
    EXPECT_EQ("HY010", State(stmt));
}

// Each row sets its own columns: a column one row marks SQL_COLUMN_IGNORE
// goes for the other rows, and that row's cell says to leave it.
TEST_F(SetPosCore, AColumnIgnoredInSomeRowsOnlyIsLeftOutOfThoseRows)
{
    Rowset3({0, 0, 0});
    BindColumns();
    nameLen[1] = SQL_COLUMN_IGNORE;
    g_stand.statuses = {SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_UPDATED};
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    ASSERT_EQ(1u, g_stand.calls.size());
    const SeenCall& call = g_stand.calls[0];
    // Position of column 2 in the sent column list. It is found because rows 1 and 3 still set the
    // name.
    const size_t at = (size_t)(std::find(call.columns.begin(), call.columns.end(), 2) - call.columns.begin());
    ASSERT_LT(at, call.columns.size()) << "the name column is sent for the rows that set it";
    // Row 2's cell carries the ignore marker, while its neighbours carry values.
    EXPECT_EQ(COLBUF_IND_COLUMN_IGNORE, call.indicators[at][1]);
    EXPECT_NE(COLBUF_IND_COLUMN_IGNORE, call.indicators[at][0]);
    EXPECT_NE(COLBUF_IND_COLUMN_IGNORE, call.indicators[at][2]);
}

TEST_F(SetPosCore, ValuesComeAtExecutionRowByRowWithRowWiseBinding)
{
    Rowset3({0, 0, 0});
    // Row-wise binding: every bound buffer steps by sizeof(Row), so row i's name is rows[i].name.
    // Row 2 asks for its name at execution, and so does row 3, with length 5.
    struct Row {
        SQLINTEGER id;
        SQLLEN idLen;
        char name[16];
        SQLLEN nameLen;
    } rows[3] = {{1, 0, "one", SQL_NTS}, {2, 0, "two", SQL_DATA_AT_EXEC}, {3, 0, "three", SQL_LEN_DATA_AT_EXEC(5)}};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idLen));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].nameLen));
    g_stand.statuses = {SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_UPDATED};

    // Nothing reaches the cursor layer until every value asked at execution has arrived.
    ASSERT_EQ(SQL_NEED_DATA, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_TRUE(g_stand.calls.empty());
    SQLPOINTER token = nullptr;
    // Before the first SQLParamData no column is current, so SQLPutData fails.
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, (SQLPOINTER) "x", 1)) << "no column asked for yet";
    // The token is the bound buffer of the row being asked for, here rows[1].name.
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    EXPECT_EQ((SQLPOINTER)rows[1].name, token) << "the column's buffer of that row";
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "piece one,", SQL_NTS));
    // Pieces are appended: "piece one," and " piece two" make the 20-character value, and the
    // width 21 checked below follows from it.
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) " piece two", 10));
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    EXPECT_EQ((SQLPOINTER)rows[2].name, token);
    // A null value for row 3 gives indicator -1 and no text, whatever "three" holds.
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, nullptr, SQL_NULL_DATA));
    // A negative length other than the null marker is refused with HY090 and leaves the value
    // collected so far in place.
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, (SQLPOINTER) "x", -77));
    EXPECT_EQ("HY090", State(stmt));
    // The last SQLParamData sends the whole block and returns the operation's result.
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << State(stmt);
    ASSERT_EQ(1u, g_stand.calls.size());
    const SeenCall& call = g_stand.calls[0];
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), call.values[0]);
    EXPECT_EQ((std::vector<std::string>{"one", "piece one, piece two", ""}), call.values[1]);
    EXPECT_EQ((std::vector<int16_t>{0, 0, -1}), call.indicators[1]);
    EXPECT_EQ(21, call.widths[1]);
    EXPECT_EQ((std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_UPDATED}),
              std::vector<SQLUSMALLINT>(appStatus, appStatus + 3));
    // Once sent, the operation is over, and another SQLParamData is a sequence error.
    EXPECT_EQ(SQL_ERROR, SQLParamData(stmt, &token)) << "the operation is over";
    EXPECT_EQ("HY010", State(stmt));

    // Closing the cursor while values are awaited drops them.
    ASSERT_EQ(SQL_NEED_DATA, SQLSetPos(stmt, 2, SQL_ADD, SQL_LOCK_NO_CHANGE));
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "kept?", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    // Closing the cursor drops the pending operation.
    EXPECT_EQ(nullptr, rec->setPos);
    EXPECT_EQ(SQL_ERROR, SQLParamData(stmt, &token));
}

// The cursor layer owns the block from the call on: the driver core frees
// neither it nor the column numbers, whatever the answer (a double free shows
// under AddressSanitizer).
TEST_F(SetPosCore, AnOperationThatTouchesNoRowFailsAndFreesEverythingOnce)
{
    // Checks how the core maps each answer from the cursor layer, and which status entries it
    // writes.
    Rowset3({0, 0, 0});
    BindColumns();
    // 01S03, no rows changed, is reported as SQL_ERROR with SQLSTATE 01001.
    g_stand.answer = SC_01S03_NO_ROWS_CHANGED;
    g_stand.statuses = {SQL_ROW_ERROR};
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("01001", State(stmt)) << "no row changed: the row was changed or removed underneath";
    // The stand's SQL_ROW_ERROR is written for row 3 only.
    EXPECT_EQ(SQL_ROW_ERROR, appStatus[2]);
    // The row whose change failed is still the row fetched.
    EXPECT_EQ(SQL_ROW_SUCCESS, rec->cursor.rowset->statuses[2]);
    // 01S04, many rows changed, yields SQL_SUCCESS_WITH_INFO, and all three answered statuses are
    // written.
    g_stand.answer = SC_01S04_MANY_ROWS_CHANGED;
    g_stand.statuses = {SQL_ROW_DELETED, SQL_ROW_ERROR, SQL_ROW_DELETED};
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ((std::vector<SQLUSMALLINT>{SQL_ROW_DELETED, SQL_ROW_ERROR, SQL_ROW_DELETED}),
              std::vector<SQLUSMALLINT>(appStatus, appStatus + 3));
    // The stand still hands back a status, but after S1000 the core leaves appStatus[0] at 99.
    g_stand.answer = SC_S1000_GENERAL;
    g_stand.statuses = {SQL_ROW_NOROW};
    appStatus[0] = 99;
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ(99, appStatus[0]) << "a call that failed before it tried a row hands out no statuses";

    // A bulk update that matches no row.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], nullptr));
    g_stand.answer = SC_01S03_NO_ROWS_CHANGED;
    g_stand.statuses = {SQL_ROW_ERROR, SQL_ROW_ERROR, SQL_ROW_ERROR};
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK));
    EXPECT_EQ("01001", State(stmt));
    EXPECT_EQ(SQL_UPDATE_BY_BOOKMARK, g_stand.calls.back().op);
}

TEST_F(SetPosCore, BookmarksAreReadAtTheBoundWidthAndStride)
{
    struct Case {
        const char* what;
        SQLSMALLINT cType;
        size_t rowSize;   // 0 column-wise
    };
    const Case cases[] = {{"8-byte column-wise", SQL_C_BOOKMARK, 0},
                          {"4-byte variable column-wise", SQL_C_VARBOOKMARK, 0},
                          {"8-byte row-wise", SQL_C_BOOKMARK, 24},
                          {"4-byte variable row-wise", SQL_C_VARBOOKMARK, 24}};
    for (const Case& k : cases) {
        g_stand.calls.clear();
        // Each case gets a new static-cursor rowset and a new binding with its own row size.
        Rowset3({0, 0, 0}, 11, SQL_CURSOR_STATIC);
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
        // 0 gives column-wise binding; 24 gives row-wise binding with a 24-byte row.
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)k.rowSize, 0));
        alignas(8) unsigned char buf[3 * 24] = {};
        const size_t width = k.cType == SQL_C_BOOKMARK ? 8 : 4;
        // Bookmark i sits at buf + i * step, so 8-byte column-wise bookmarks are at 0, 8 and 16,
        // and row-wise ones at 0, 24 and 48.
        const size_t step = k.rowSize ? k.rowSize : width;
        const int32_t wanted[3] = {13, 11, 12};
        // Only the low 4 bytes of each bookmark are written, and the rest of buf stays zero.
        for (int i = 0; i < 3; ++i) memcpy(buf + (size_t)i * step, &wanted[i], 4);
        // A fixed-size bookmark steps by its own size whatever buffer length came with it.
        const SQLLEN bound = k.cType == SQL_C_BOOKMARK ? 4 : (SQLLEN)width;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, k.cType, buf, bound, nullptr));
        EXPECT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK)) << k.what << " " << State(stmt);
        ASSERT_EQ(1u, g_stand.calls.size()) << k.what;
        // Bookmarks go in bound-row order, not rowset order.
        EXPECT_EQ((std::vector<int32_t>{13, 11, 12}), g_stand.calls[0].bookmarks) << k.what;
        RowsetFree(&rec->cursor.rowset);
    }
}

TEST_F(SetPosCore, BulkRequestsOutsideWhatTheCursorOffersAreRefused)
{
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], nullptr));
    // A dynamic cursor is refused for bulk operations with IM924.
    Rowset3({0, 0, SQL_ROW_NOROW}, 11, SQL_CURSOR_DYNAMIC);
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK));
    EXPECT_EQ("IM924", State(stmt));
    rec->cursor.cursorType = SQL_CURSOR_KEYSET_DRIVEN;
    // A keyset smaller than the result, here 10, makes a mixed cursor, which is refused the same
    // way.
    rec->cursor.keysetSize = 10;
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK)) << "a mixed cursor";
    EXPECT_EQ("IM924", State(stmt));
    rec->cursor.keysetSize = 0;
    // Row 13 sits where the rowset has SQL_ROW_NOROW, so it counts as outside the rowset.
    marks[2] = 13;
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK)) << "row 13 is not in the rowset";
    EXPECT_EQ("IM925", State(stmt));
    // 10 is below the first row 11, which is also outside.
    marks[2] = 10;
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK));
    EXPECT_EQ("IM925", State(stmt));
    marks[2] = 12;
    // An unknown operation is HY092, as is any bulk call with bookmarks off.
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, 99));
    EXPECT_EQ("HY092", State(stmt));
    rec->options[SQL_USE_BOOKMARKS] = SQL_UB_OFF;
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK));
    EXPECT_EQ("HY092", State(stmt));
    EXPECT_TRUE(g_stand.calls.empty());
    // With no bound rows the call succeeds before any other check, even with bookmarks still off,
    // and sends nothing.
    rec->curARD->arraySize = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK)) << "no rows, nothing to do";
    EXPECT_TRUE(g_stand.calls.empty());
}

TEST_F(SetPosCore, FetchByBookmarkFillsTheBoundRowsInTheBookmarksOrder)
{
    // The rowset starts at row 3, so bookmarks 5, 3 and 4 all fall inside it.
    Rowset3({0, 0, 0}, 3, SQL_CURSOR_STATIC);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idLen));
    marks[0] = 5, marks[1] = 3, marks[2] = 4;
    // The stand's rowset column 0 holds these ids, and they land in ids, bound as column 1.
    g_stand.fetchedIds = {50, 30, 40};
    g_stand.statuses = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_DELETED};
    SQLULEN done = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &done, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK)) << State(stmt);
    EXPECT_EQ((std::vector<SQLINTEGER>{50, 30, 40}), std::vector<SQLINTEGER>(ids, ids + 3));
    EXPECT_EQ((std::vector<SQLINTEGER>{5, 3, 4}), std::vector<SQLINTEGER>(marks, marks + 3)) << "bookmarks untouched";
    EXPECT_EQ((std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_DELETED}),
              std::vector<SQLUSMALLINT>(appStatus, appStatus + 3));
    // The rows-fetched count comes from the stand's done value.
    EXPECT_EQ(3u, done);
    // The first bulk fetch leaves the rowset's place unknown, so a second fetch by bookmark is
    // refused with IM925.
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK))
        << "after a bulk operation the rowset's place is unknown until the next fetch";
    EXPECT_EQ("IM925", State(stmt));

    // A failed fetch answers an error and leaves the rowset as it was.
    rec->cursor.firstRow = 3;
    Rowset* before = rec->cursor.rowset;
    g_stand.answer = SC_S1000_GENERAL;
    ids[0] = -1;
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK));
    EXPECT_EQ(before, rec->cursor.rowset);
    EXPECT_EQ(-1, ids[0]);
    // appStatus[0] reads SQL_ROW_ERROR although the stand's first status is SQL_ROW_SUCCESS, and
    // ids[0] keeps the -1 set before the call.
    EXPECT_EQ(SQL_ROW_ERROR, appStatus[0]);
}

TEST_F(SetPosCore, BulkUpdateCollectsValuesAtExecutionAndSendsTheBookmarks)
{
    // The rowset starts at row 1, so marks8 = {3, 1, 2} all fall inside it.
    Rowset3({0, 0, 0}, 1, SQL_CURSOR_STATIC);
    // The 8-byte bookmarks are bound with buffer length 0 and still step by 8.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, SQL_C_BOOKMARK, marks8, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameLen));
    // Row 2's name is asked for at execution, and its token is names[1].
    nameLen[1] = SQL_DATA_AT_EXEC;
    g_stand.statuses = {SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_UPDATED};
    ASSERT_EQ(SQL_NEED_DATA, SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK)) << State(stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    EXPECT_EQ((SQLPOINTER)names[1], token);
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(stmt, (SQLPOINTER) "late", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLParamData(stmt, &token)) << State(stmt);
    ASSERT_EQ(1u, g_stand.calls.size());
    const SeenCall& call = g_stand.calls[0];
    EXPECT_EQ((std::vector<int32_t>{3, 1, 2}), call.bookmarks);
    // Only column 2 is bound besides the bookmarks, so it is the only column sent.
    EXPECT_EQ((std::vector<int16_t>{2}), call.columns);
    // Rows 1 and 3 keep their bound names, and row 2 takes the value supplied late.
    EXPECT_EQ((std::vector<std::string>{"a", "late", "c"}), call.values[0]);
    EXPECT_EQ((std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_UPDATED}),
              std::vector<SQLUSMALLINT>(appStatus, appStatus + 3));
}

}  // namespace
