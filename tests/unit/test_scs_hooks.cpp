// The cursor layer's composite hooks over stand-in tables: the layer's own
// hooks and the table below record what they are asked, so each test shows
// the order of the calls, what reaches the table below and what comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/rowset.h"
#include "drv_jdbc/param_types.h"
#include "scrs/scs_cursor.h"
#include "scrs/scs_hooks.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

// The one statement handle CursorOf maps to g_cursor; handing any other handle to a hook gives
// SC_S1009_INVALID_ARG, as the tests below check.
constexpr AgentHandle kStmt = 0xCCCC0001;
constexpr AgentHandle kConn = 0xBBBB0001;

// Each hook of either table appends its name here, so a test can compare the exact order of calls;
// SetUp clears it.
std::vector<std::string> g_calls;
SCS_CURSOR g_cursor;
// What LPrepare, LExecute and the rowset property set below return; SetUp puts all three back to
// 0.
StatusCode g_prepareAnswer = 0;
StatusCode g_executeAnswer = 0;
StatusCode g_rowsetAnswer = 0;
// LGetProperty writes this row count as 8 bytes for its first code; ExecBatch takes it as each
// item's count, and ExecDescribe turns -1 into 0.
int64_t g_rowCount = 0;
std::vector<std::string> g_texts;      // texts prepared, in order
std::vector<ParamType> g_types;        // the last parameter types
// BDescribeCols names its only column with this; the batch test shows a CALL running under the
// default name and stopping the batch when the name is "ID".
const char* g_callColumn = "*O";       // name of the first column a CALL describes

void Call(const std::string& s) { g_calls.push_back(s); }

// ---- the layer's hooks ----
StatusCode LPrepare(AgentHandle, const char* sql)
{
    Call("prepare");
    g_texts.push_back(sql);
    return g_prepareAnswer;
}
// Frees both the set's contents and its struct, so a set handed to this hook belongs to it
// afterwards.
StatusCode LSetParams(AgentHandle, ColBufSet* p)
{
    Call("params");
    if (p) {
        ColBufSetFree(p);
        free(p);
    }
    return 0;
}
StatusCode LSetParamTypes(AgentHandle, uint16_t n, const ParamType* t)
{
    Call("types");
    g_types.assign(t, t + n);
    return 0;
}
StatusCode LExecute(AgentHandle)
{
    Call("execute");
    return g_executeAnswer;
}
// Answers only two codes, the row count and a rowset size of 100 that ExecDescribe reads back into
// the cursor; every other code is refused with 43.
StatusCode LGetProperty(AgentHandle, DRV_PROPCODE code, void* out, int32_t, uint16_t* len)
{
    if (code == 0x32010000) {
        memcpy(out, &g_rowCount, 8);
        *len = 8;
        return 0;
    }
    if (code == 0x32030009) {
        const int32_t inForce = 100;
        memcpy(out, &inForce, 4);
        *len = 4;
        return 0;
    }
    return 43;
}
StatusCode LAllocStmt(AgentHandle, AgentHandle* out)
{
    Call("alloc");
    *out = kStmt;
    return 0;
}
StatusCode LFreeStmt(AgentHandle)
{
    Call("free");
    return 0;
}
StatusCode LFetchScroll(AgentHandle, Rowset** out, int32_t, int32_t* rows, int32_t*, uint16_t)
{
    Call("fetchscroll");
    *out = nullptr;
    *rows = 0;
    return 0;
}

// ---- the table below ----
StatusCode BSetProperty(AgentHandle, DRV_PROPCODE code, const void*)
{
    // Names the call by property code, and any code other than the first two counts as
    // concurrency; only the rowset code returns g_rowsetAnswer, so a test can make just that set
    // report a changed option.
    Call(code == 0x32030009 ? "rowset" : code == 0x32030006 ? "cursortype" : "concurrency");
    return code == 0x32030009 ? g_rowsetAnswer : 0;
}
// Describes one column with the given name, in an array from ColDescsAlloc that the caller frees
// with ColDescsFree, after logging which describe was asked for.
StatusCode BDescribe(AgentHandle, uint16_t* n, ColDesc** d, const char* what, const char* name)
{
    Call(what);
    *n = 1;
    *d = ColDescsAlloc(1);
    strcpy((*d)[0].name, name);
    return 0;
}
StatusCode BDescribeCols(AgentHandle h, uint16_t* n, ColDesc** d) { return BDescribe(h, n, d, "cols", g_callColumn); }
StatusCode BDescribeParams(AgentHandle h, uint16_t* n, ColDesc** d) { return BDescribe(h, n, d, "paramdescs", ""); }
StatusCode BDescribeColsExt(AgentHandle h, uint16_t* n, int16_t* na, ColDesc** d, ColAttrValue** a)
{
    *na = 0;
    *a = nullptr;
    return BDescribe(h, n, d, "colsext", "x");
}
// Fills a three-column block with kinds and widths only, no data; DescribeByFetch has to derive
// its descriptions from these widths.
StatusCode BFetch(AgentHandle, uint16_t rows, ColBufSet* block)
{
    // The row count is part of the logged name, so "fetch0" shows DescribeByFetch asked for no
    // rows.
    Call("fetch" + std::to_string(rows));
    ColBufSetInit(block, 3);
    block->colCount = 3;
    block->cols[0] = {VK_LONG, 4, nullptr, nullptr};
    block->cols[1] = {VK_WCHAR, 40, nullptr, nullptr};
    block->cols[2] = {VK_WVARCHAR4, 24, nullptr, nullptr};
    return 0;
}

SCS_CURSOR* CursorOf(AgentHandle h) { return h == kStmt ? &g_cursor : nullptr; }
void MoveErrs(AgentHandle, AgentHandle) { Call("moveerrs"); }

class ScsHooks : public ::testing::Test {
protected:
    // The layer's own hooks are set first, then SCS_SetHooksEnv gets both tables, the cursor
    // lookup and the error mover, and only then does SCS_FillHooks put into layer the composite
    // hooks the tests call, such as ExecDescribe and ExecBatch.
    void SetUp() override
    {
        layer = DRV_OPS{};
        below = DRV_OPS{};
        layer.Prepare = LPrepare;
        layer.SetParams = LSetParams;
        layer.SetParamTypes = LSetParamTypes;
        layer.Execute = LExecute;
        layer.GetProperty = LGetProperty;
        layer.AllocStmt = LAllocStmt;
        layer.FreeStmt = LFreeStmt;
        layer.FetchScroll = LFetchScroll;
        below.SetProperty = BSetProperty;
        below.DescribeCols = BDescribeCols;
        below.DescribeParams = BDescribeParams;
        below.DescribeColsExt = BDescribeColsExt;
        below.Fetch = BFetch;
        SCS_SetHooksEnv({&layer, &below, CursorOf, MoveErrs});
        SCS_FillHooks(&layer);
        g_cursor = SCS_CURSOR{};
        // A zeroed set for SCS_MoveLongValues to fill; TearDown frees its contents and then the
        // struct.
        g_cursor.longValues = (ColBufSet*)calloc(1, sizeof(ColBufSet));
        g_calls.clear();
        g_texts.clear();
        g_types.clear();
        g_prepareAnswer = g_executeAnswer = g_rowsetAnswer = 0;
        g_rowCount = 0;
        g_callColumn = "*O";
    }
    void TearDown() override
    {
        ColBufSetFree(g_cursor.longValues);
        free(g_cursor.longValues);
        free(g_cursor.stmtText);
    }
    DRV_OPS layer;
    DRV_OPS below;
};

using Calls = std::vector<std::string>;

TEST_F(ScsHooks, ExecDescribeRunsThePreparedStatementAndDescribesIt)
{
    g_cursor.cursorType = SCS_STATIC;
    // The rowset set below answers option changed, yet ExecDescribe still returns 0 and reads back
    // the size in force.
    g_rowsetAnswer = SC_01S02_OPTION_CHANGED;
    g_rowCount = -1;
    ParamType t{4, 4, 10, 0, 1};
    uint16_t nc = 0, np = 0;
    ColDesc *cols = nullptr, *params = nullptr;
    int64_t rows = 99;
    EXPECT_EQ(0, layer.ExecDescribe(kStmt, "UPDATE t SET a = ?", nullptr, 1, &t, 500, &nc, &cols, &np, &params, &rows));
    // With text given, the rowset size is set below before the statement is prepared, and both
    // describes follow the execution.
    EXPECT_EQ((Calls{"rowset", "prepare", "types", "execute", "cols", "paramdescs"}), g_calls);
    EXPECT_EQ(100, g_cursor.rowsetSize) << "the rowset size in force is read back";
    EXPECT_EQ(0, rows) << "a negative count counts as 0";
    EXPECT_EQ(1, nc);
    EXPECT_EQ(1, np);
    ColDescsFree(cols, nc);
    ColDescsFree(params, np);
    // Output parameters are no failure; the attribute form describes with attributes.
    g_calls.clear();
    g_cursor.cursorType = SCS_FORWARD_ONLY;
    g_executeAnswer = SC_IM906_OUTPUT_PARAMS;
    int16_t na = 0;
    ColAttrValue* attrs = nullptr;
    EXPECT_EQ(SC_IM906_OUTPUT_PARAMS, layer.ExecDescribeExt(kStmt, nullptr, nullptr, 0, nullptr, 1, &nc, &cols, &np,
                                                           &params, &rows, &na, &attrs));
    // With no text nothing is prepared, and the attribute form calls DescribeColsExt where the
    // plain form calls DescribeCols.
    EXPECT_EQ((Calls{"execute", "colsext", "paramdescs"}), g_calls);
    ColDescsFree(cols, nc);
    ColDescsFree(params, np);
    // A failing execution ends it.
    g_calls.clear();
    g_executeAnswer = 68;
    EXPECT_EQ(68, layer.ExecDescribe(kStmt, nullptr, nullptr, 0, nullptr, 1, &nc, &cols, &np, &params, &rows));
    EXPECT_EQ((Calls{"execute"}), g_calls);
    EXPECT_EQ(SC_S1009_INVALID_ARG, layer.ExecDescribe(0x1234, nullptr, nullptr, 0, nullptr, 1, &nc, &cols, &np,
                                                       &params, &rows));
}

TEST_F(ScsHooks, AllocPrepareSetsTheCursorAndGivesUpTheStatementOnFailure)
{
    AgentHandle h = 0;
    // A nonzero cursor type sets the cursor type and concurrency below, between allocation and
    // prepare.
    EXPECT_EQ(0, layer.AllocPrepare(kConn, "SELECT 1", 1, SCS_STATIC, &h));
    EXPECT_EQ(kStmt, h);
    EXPECT_EQ((Calls{"alloc", "cursortype", "concurrency", "prepare"}), g_calls);
    g_calls.clear();
    EXPECT_EQ(0, layer.AllocPrepare(kConn, nullptr, 1, 0, &h));
    EXPECT_EQ((Calls{"alloc"}), g_calls) << "cursor type 0 sets nothing";
    g_calls.clear();
    g_prepareAnswer = 68;
    EXPECT_EQ(68, layer.AllocPrepare(kConn, "SELEC 1", 1, 0, &h));
    // A failed prepare moves the errors, frees the statement, leaves the handle 0 and returns the
    // prepare's code.
    EXPECT_EQ((Calls{"alloc", "prepare", "moveerrs", "free"}), g_calls);
    EXPECT_EQ(0u, h);
}

TEST_F(ScsHooks, DescribeByFetchGivesKindAndLength)
{
    ColBufSet block{};
    uint16_t n = 0;
    ColDesc* d = nullptr;
    ASSERT_EQ(0, layer.DescribeByFetch(kStmt, &n, &d, &block));
    EXPECT_EQ((Calls{"fetch0"}), g_calls);
    ASSERT_EQ(3, n);
    EXPECT_EQ(VK_LONG, (uint32_t)d[0].valueKind);
    EXPECT_EQ(4, d[0].columnSize);
    EXPECT_EQ(20, d[1].columnSize) << "fixed UTF-16: half the width";
    // From width 24: 24 - 4 = 20 bytes of text, and 20 / 2 = 10 characters.
    EXPECT_EQ(10, d[2].columnSize) << "counted UTF-16: the width less its count, halved";
    ColDescsFree(d, n);
    ColBufSetFree(&block);
}

TEST_F(ScsHooks, BatchRunsChangesAndStopsAtRows)
{
    g_rowCount = 3;
    const DRV_BATCHITEM items[] = {
        {"INSERT INTO t VALUES (1)", nullptr, 0, nullptr},
        {"UPDATE t SET a = 2", nullptr, 0, nullptr},
        {"  select * from t", nullptr, 0, nullptr},
        {"DELETE FROM t", nullptr, 0, nullptr},
    };
    int32_t run = -1;
    int64_t counts[4] = {-9, -9, -9, -9};
    // The third item starts with blanks and is lowercase, yet it is still refused as a SELECT, so
    // run stops at 2.
    EXPECT_EQ(SC_S1000_DDL_DML_ONLY, layer.ExecBatch(kStmt, 4, items, &run, counts));
    EXPECT_EQ(2, run);
    EXPECT_EQ(3, counts[0]);
    EXPECT_EQ(3, counts[1]);
    EXPECT_EQ(-9, counts[2]) << "the SELECT never ran";
    // The SELECT is refused before it is prepared: only the first two texts reach LPrepare.
    EXPECT_EQ((std::vector<std::string>{items[0].text, items[1].text}), g_texts);
    // A call whose result is rows stops the batch; one with output columns runs.
    const DRV_BATCHITEM call[] = {{"call p(1)", nullptr, 0, nullptr}, {"call q(2)", nullptr, 0, nullptr}};
    EXPECT_EQ(0, layer.ExecBatch(kStmt, 2, call, &run, counts));
    EXPECT_EQ(2, run);
    g_callColumn = "ID";
    // With the column named "ID" the first CALL already stops the batch, so run is 0.
    EXPECT_EQ(SC_S1000_DDL_DML_ONLY, layer.ExecBatch(kStmt, 2, call, &run, counts));
    EXPECT_EQ(0, run);
    // A first item without text runs the statement's own text; a failure stops the batch.
    g_cursor.stmtText = strdup("SELECT a FROM t");
    const DRV_BATCHITEM own[] = {{nullptr, nullptr, 0, nullptr}};
    // The item's null text falls back to stmtText, which is a SELECT, so the batch is refused.
    EXPECT_EQ(SC_S1000_DDL_DML_ONLY, layer.ExecBatch(kStmt, 1, own, &run, counts));
    g_executeAnswer = 68;
    // The first execution fails with 68, which ExecBatch returns with run 0.
    EXPECT_EQ(68, layer.ExecBatch(kStmt, 2, items, &run, counts));
    EXPECT_EQ(0, run);
    EXPECT_EQ(SC_S1009_INVALID_ARG, layer.ExecBatch(kStmt, 1, nullptr, &run, counts));
}

TEST_F(ScsHooks, NamedParameterTypesArriveWithoutTheirNames)
{
    const ParamNamedItem items[] = {{{4, 4, 10, 0, 1}, "@id"}, {{12, 1, 30, 0, 1}, "@name"}};
    EXPECT_EQ(0, layer.SetParamTypesNamed(kStmt, 2, items));
    ASSERT_EQ(2u, g_types.size());
    EXPECT_EQ(12, g_types[1].sqlType);
    EXPECT_EQ(30u, g_types[1].columnSize);
    g_calls.clear();
    EXPECT_EQ(0, layer.ExecDirectNamed(kStmt, "INSERT INTO t VALUES (?, ?)", nullptr, 2, items));
    // ExecDirectNamed prepares the text, sets the types without their names and executes, in that
    // order.
    EXPECT_EQ((Calls{"prepare", "types", "execute"}), g_calls);
}

// A rowset of one long text column (kind 15) and one integer column.
struct LongRows {
    // Each value other than "<null>" is copied into a malloc'd buffer that is handed to its cell
    // and not freed here; a "<null>" row gets no value and no indicator of 0.
    ColBufSet set{};
    LongRows(const std::vector<std::string>& values)
    {
        ColBufSetInit(&set, 2);
        set.colCount = 2;
        set.cols[0] = {VK_VARCHAR_PTR, (int32_t)sizeof(ColBufLongCell), nullptr, nullptr};
        set.cols[1] = {VK_LONG, 4, nullptr, nullptr};
        ColBufSetAlloc(&set, (int32_t)values.size());
        set.rowCount = (int32_t)values.size();
        for (size_t r = 0; r < values.size(); ++r) {
            if (values[r] == "<null>") continue;
            void* p = malloc(values[r].size() + 1);
            memcpy(p, values[r].data(), values[r].size());
            ColBufPutLong(ColBufCell(&set.cols[0], r), (uint32_t)values[r].size(), p);
            set.cols[0].indicators[r] = 0;
        }
    }
    ~LongRows() { ColBufSetFree(&set); }
};

// Column and row are counted from 1; the piece is copied out by its size and its buffer freed
// here, so the caller owns what SCS_ReadLongPiece hands back.
std::string Piece(SCS_CURSOR* c, int col, int row, int max, int32_t* remaining, StatusCode* st)
{
    void* buf = nullptr;
    int32_t size = 0;
    int16_t type = 0;
    *st = SCS_ReadLongPiece(c, col, row, max, &buf, &size, &type, remaining);
    std::string out(buf ? (const char*)buf : "", (size_t)size);
    free(buf);
    return out;
}

TEST_F(ScsHooks, LongValuesMoveAsideAndComeBackInPieces)
{
    const std::string big(150001, 'x');
    std::string other(60001, 'y');
    other[0] = 'Y';
    LongRows rows({"short", big, "<null>", other, std::string(60000, 'z')});
    // Of the lengths 5, 150001, null, 60001 and 60000, only the two above 60000 are moved aside
    // and marked -3; the value of exactly 60000 stays in the rowset.
    ASSERT_EQ(0, SCS_MoveLongValues(&g_cursor, &rows.set));
    // Longer than the limit: moved, the rowset keeps an empty value marked as read piecewise.
    const int16_t expected[] = {0, -3, -1, -3, 0};
    for (int r = 0; r < 5; ++r) EXPECT_EQ(expected[r], rows.set.cols[0].indicators[r]) << r;
    EXPECT_EQ(0u, ColBufGetLong(ColBufCell(&rows.set.cols[0], 1)).length);
    // Row 2 in pieces of 60000: the remaining count is what was left before each piece.
    std::string whole;
    StatusCode st = 0;
    int32_t remaining = 0;
    std::vector<int32_t> remainders;
    for (;;) {
        std::string piece = Piece(&g_cursor, 1, 2, 60000, &remaining, &st);
        ASSERT_EQ(0, st);
        remainders.push_back(remaining);
        if (remaining == 0) break;
        whole += piece;
    }
    EXPECT_EQ(big, whole);
    // Pieces of 60000, 60000 and 30001 make 150001; the fourth call reports 0 left and ends the
    // loop before its piece is added.
    EXPECT_EQ((std::vector<int32_t>{150001, 90001, 30001, 0}), remainders);
    // Another row starts at its beginning; going back restarts the first.
    EXPECT_EQ("Y", Piece(&g_cursor, 1, 4, 1, &remaining, &st));
    EXPECT_EQ(60001, remaining);
    // Going back to row 2 after row 4 starts row 2 again from its first byte, with all 150001
    // left.
    EXPECT_EQ("xx", Piece(&g_cursor, 1, 2, 2, &remaining, &st));
    EXPECT_EQ(150001, remaining);
    // NULL, not moved, outside, and the integer column: no long value there.
    Piece(&g_cursor, 1, 3, 10, &remaining, &st);
    EXPECT_EQ(SC_IM907_NO_DATA_FOUND, st);
    Piece(&g_cursor, 1, 5, 10, &remaining, &st);
    EXPECT_EQ(SC_IM907_NO_DATA_FOUND, st);
    Piece(&g_cursor, 2, 1, 10, &remaining, &st);
    EXPECT_EQ(SC_IM907_NO_DATA_FOUND, st);
    Piece(&g_cursor, 3, 1, 10, &remaining, &st);
    EXPECT_EQ(SC_S1009_INVALID_ARG, st);
    // Row 6 is past the five rows, so it is refused as an argument and remaining is set to -4.
    Piece(&g_cursor, 1, 6, 10, &remaining, &st);
    EXPECT_EQ(SC_S1009_INVALID_ARG, st);
    EXPECT_EQ(-4, remaining);
    // The next fetch empties the long values first.
    LongRows none({"a"});
    ASSERT_EQ(0, SCS_MoveLongValues(&g_cursor, &none.set));
    Piece(&g_cursor, 1, 1, 10, &remaining, &st);
    // Row 1 now holds the short "a", which stays in the rowset, so there is no long value to read.
    EXPECT_EQ(SC_IM907_NO_DATA_FOUND, st);
}

TEST_F(ScsHooks, ForwardOnlyLongPiecesGoBelow)
{
    void* buf = nullptr;
    int32_t size = 0, remaining = 0;
    int16_t type = 0;
    // With the cursor type left from the reset, the call goes below, where SetUp sets no
    // GetLongPiece.
    EXPECT_EQ(SC_S1C00_NOT_CAPABLE, layer.GetLongPiece(kStmt, 1, 1, 10, &buf, &size, &type, &remaining))
        << "the slot below is empty";
    g_cursor.cursorType = SCS_STATIC;
    // A static cursor reads from its own moved long values, of which there are none yet.
    EXPECT_EQ(SC_IM907_NO_DATA_FOUND, layer.GetLongPiece(kStmt, 1, 1, 10, &buf, &size, &type, &remaining));
    EXPECT_EQ(SC_S1009_INVALID_ARG, layer.GetLongPiece(0x99, 1, 1, 10, &buf, &size, &type, &remaining));
}

}  // namespace
