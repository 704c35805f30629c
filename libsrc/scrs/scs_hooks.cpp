/*
 * Fills the layer's driver table with composite hooks that chain the layer's own hooks
 * (g_env.layer) and the table below it (g_env.below): execute-and-describe, allocate-and-prepare,
 * describe by an empty fetch, batches, named parameter types, and scrolling fetches with long
 * values. Every hook reaches those tables and a statement's cursor through g_env, so
 * SCS_SetHooksEnv has to run before any hook is called. Long values are kept per cursor.
 * SCS_MoveLongValues moves oversize values of each fetched rowset into c->longValues, and
 * SCS_ReadLongPiece hands them out piece by piece, tracking its position in longCol, longRow,
 * longOffset and longRemaining. ExecDescribe clears the kept values before each execution.
 */
#include "scrs/scs_hooks.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/rowset.h"
#include "drv_jdbc/param_types.h"
#include "scrs/scs_cursor.h"
#include "util/colattr.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

namespace {

// Zero-initialised until SCS_SetHooksEnv copies an environment in; every hook below dereferences
// its tables.
SCS_HOOKS_ENV g_env{};

constexpr DRV_PROPCODE PROP_STMT_ROW_COUNT = 0x32010000;
constexpr DRV_PROPCODE PROP_STMT_CURSOR_TYPE = 0x32030006;
constexpr DRV_PROPCODE PROP_STMT_CONCURRENCY = 0x32030007;
constexpr DRV_PROPCODE PROP_STMT_ROWSET_SIZE = 0x32030009;

// The pointer-held kinds that SCS_MoveLongValues can keep aside: character, binary and UTF-16 long
// values.
bool IsLongKind(uint32_t kind) { return kind == VK_VARCHAR_PTR || kind == VK_VARBINARY_PTR || kind == VK_WVARCHAR_PTR; }

// For heap-allocated blocks: frees the buffers and then the block itself; null is ignored.
void FreeBlock(ColBufSet* set)
{
    if (set) {
        ColBufSetFree(set);
        free(set);
    }
}

// The statement's row count as the layer answers it; negative counts as 0,
// -2 when it cannot be read.
int64_t RowCount(AgentHandle stmt)
{
    int64_t n = 0;
    uint16_t len = 0;
    if (g_env.layer->GetProperty(stmt, PROP_STMT_ROW_COUNT, &n, sizeof n, &len) != ST_OK) return -2;
    // A 4-byte answer fills only the first bytes of n. It is reread as int32 so the sign survives:
    // a -1 written as 32 bits becomes -1 again and is then clamped to 0.
    if (len == 4) {
        int32_t narrow = 0;
        memcpy(&narrow, &n, sizeof narrow);
        n = narrow;
    }
    return n < 0 ? 0 : n;
}

// Prepare, parameters and parameter types as slot 43 takes them; a block
// handed over is the callee's even when an earlier step fails.
StatusCode PrepareAndBind(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count,
                          const ParamType* types, const ParamNamedItem* named)
{
    StatusCode st;
    // A null sql runs the statement prepared before, as batch items without text do. The params
    // block is freed here because the callee owns it.
    if (sql && (st = g_env.layer->Prepare(stmt, sql)) != ST_OK) {
        FreeBlock(params);
        return st;
    }
    if (params && (st = g_env.layer->SetParams(stmt, params)) != ST_OK) return st;
    // With no types given, the statement keeps whatever types it had.
    if (!count) return ST_OK;
    return named ? SCS_HooksSetParamTypesNamed(stmt, count, named) : g_env.layer->SetParamTypes(stmt, count, types);
}

StatusCode ExecDescribe(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count, const ParamType* types,
                        int32_t rowsetSize, uint16_t* outColCount, ColDesc** outCols, uint16_t* outParamCount,
                        ColDesc** outParams, int64_t* outRowCount, int16_t* outAttrCount, ColAttrValue** outAttrs)
{
    SCS_CURSOR* c = g_env.cursorOf(stmt);
    if (!c) {
        // An unknown statement still frees the block, keeping the ownership rule of
        // PrepareAndBind.
        FreeBlock(params);
        return SC_S1009_INVALID_ARG;
    }
    StatusCode st;
    // Only scrolling cursors pass their rowset size below. On 01S02 the size actually in force is
    // read back into c->rowsetSize, so later fetches use what the data source accepted.
    if (c->cursorType != SCS_FORWARD_ONLY) {
        st = g_env.below->SetProperty(stmt, PROP_STMT_ROWSET_SIZE, &rowsetSize);
        if (st == SC_01S02_OPTION_CHANGED) {
            int32_t inForce = 0;
            uint16_t len = 0;
            if (g_env.layer->GetProperty(stmt, PROP_STMT_ROWSET_SIZE, &inForce, sizeof inForce, &len) == ST_OK)
                c->rowsetSize = inForce;
        } else if (st != ST_OK) {
            FreeBlock(params);
            return st;
        }
    }
    if ((st = PrepareAndBind(stmt, sql, params, count, types, nullptr)) != ST_OK) return st;
    // Long values kept from the previous result no longer belong to anything once the statement
    // runs again.
    SCS_ClearLongValues(c);
    const StatusCode exec = g_env.layer->Execute(stmt);
    // Output parameters and a changed option count as success. exec is returned at the end so the
    // caller still sees them.
    if (exec != ST_OK && exec != SC_IM906_OUTPUT_PARAMS && exec != SC_01S02_OPTION_CHANGED) return exec;
    st = outAttrs ? g_env.below->DescribeColsExt(stmt, outColCount, outAttrCount, outCols, outAttrs)
                  : g_env.below->DescribeCols(stmt, outColCount, outCols);
    if (st != ST_OK) return st;
    if ((st = g_env.below->DescribeParams(stmt, outParamCount, outParams)) != ST_OK) return st;
    // An unreadable count (-2) is reported as 0.
    if (outRowCount) *outRowCount = std::max<int64_t>(RowCount(stmt), 0);
    return exec;
}

StatusCode HookExecDescribe(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count,
                            const ParamType* types, int32_t rowsetSize, uint16_t* outColCount, ColDesc** outCols,
                            uint16_t* outParamCount, ColDesc** outParams, int64_t* outRowCount)
{
    return ExecDescribe(stmt, sql, params, count, types, rowsetSize, outColCount, outCols, outParamCount, outParams,
                        outRowCount, nullptr, nullptr);
}

StatusCode HookExecDescribeExt(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count,
                               const ParamType* types, int32_t rowsetSize, uint16_t* outColCount, ColDesc** outCols,
                               uint16_t* outParamCount, ColDesc** outParams, int64_t* outRowCount,
                               int16_t* outAttrCount, ColAttrValue** outAttrs)
{
    // The extended variant needs both attribute outputs; the block is freed to keep the ownership
    // rule.
    if (!outAttrCount || !outAttrs) {
        FreeBlock(params);
        return SC_S1009_INVALID_ARG;
    }
    return ExecDescribe(stmt, sql, params, count, types, rowsetSize, outColCount, outCols, outParamCount, outParams,
                        outRowCount, outAttrCount, outAttrs);
}

StatusCode HookAllocPrepare(AgentHandle conn, const char* sql, int32_t concurrency, int32_t cursorType,
                            AgentHandle* outStmt)
{
    if (!outStmt) return SC_S1009_INVALID_ARG;
    StatusCode st = g_env.layer->AllocStmt(conn, outStmt);
    if (st != ST_OK) return st;
    const AgentHandle h = *outStmt;
    // A cursorType of 0 leaves the statement's defaults. On failure the new statement is freed and
    // *outStmt zeroed so no stale handle is left.
    if (cursorType && ((st = g_env.below->SetProperty(h, PROP_STMT_CURSOR_TYPE, &cursorType)) != ST_OK ||
                       (st = g_env.below->SetProperty(h, PROP_STMT_CONCURRENCY, &concurrency)) != ST_OK)) {
        g_env.layer->FreeStmt(h);
        *outStmt = 0;
        return st;
    }
    if (sql && (st = g_env.layer->Prepare(h, sql)) != ST_OK) {
        // The statement goes away: what went wrong is told on the connection.
        if (g_env.moveErrsToConn) g_env.moveErrsToConn(h, conn);
        g_env.layer->FreeStmt(h);
        *outStmt = 0;
        return st;
    }
    return ST_OK;
}

StatusCode HookDescribeByFetch(AgentHandle stmt, uint16_t* outCount, ColDesc** outDescs, ColBufSet* block)
{
    if (!outCount || !outDescs || !block) return SC_S1009_INVALID_ARG;
    *outCount = 0;
    *outDescs = nullptr;
    if (!g_env.cursorOf(stmt)) return SC_S1009_INVALID_ARG;
    // A zero-row fetch gives a block whose column layout describes the result without reading any
    // row.
    StatusCode st = g_env.below->Fetch(stmt, 0, block);
    if (st != ST_OK) return st;
    ColDesc* d = ColDescsAlloc(block->colCount);
    if (!d) return SC_S1001_NO_MEMORY;
    for (uint16_t i = 0; i < block->colCount; ++i) {
        const ColBuf& col = block->cols[i];
        // The size is in characters: wide kinds hold two bytes per character, and VK_WVARCHAR4
        // spends 4 bytes of its width on something else (width 84 gives (84-4)/2 = 40).
        int32_t length = col.width;
        if (col.kind == VK_WCHAR || col.kind == VK_WCHAR_NTS) length = col.width / 2;
        else if (col.kind == VK_WVARCHAR4) length = (col.width - 4) / 2;
        d[i].valueKind = (int32_t)col.kind;
        d[i].columnSize = length;
    }
    *outCount = block->colCount;
    *outDescs = d;
    return ST_OK;
}

StatusCode HookFetchScrollLong(AgentHandle stmt, Rowset** out, int32_t target, int32_t* outRows, int32_t* outTotal,
                               uint16_t orientation)
{
    SCS_CURSOR* c = g_env.cursorOf(stmt);
    if (!c) return SC_S1009_INVALID_ARG;
    // The layer's scrolling fetch fills the rowset first; the values over the limit are then taken
    // out of it.
    StatusCode st = g_env.layer->FetchScroll(stmt, out, target, outRows, outTotal, orientation);
    if (st != ST_OK) return st;
    // With no rowset a null is passed, which still empties the values kept from the previous
    // fetch.
    return SCS_MoveLongValues(c, out && *out ? (*out)->rows : nullptr);
}

StatusCode HookGetLongPiece(AgentHandle stmt, int32_t col, int32_t row, int32_t maxSize, void** outBuf,
                            int32_t* outSize, int16_t* outType, int32_t* outRemaining)
{
    SCS_CURSOR* c = g_env.cursorOf(stmt);
    if (!c) return SC_S1009_INVALID_ARG;
    // Forward-only cursors read long data straight from below; the others read from the values a
    // scrolling fetch kept aside.
    if (c->cursorType == SCS_FORWARD_ONLY) {
        if (!g_env.below->GetLongData) return SC_S1C00_NOT_CAPABLE;
        return g_env.below->GetLongData(stmt, col, row, maxSize, outBuf, outSize, outType, outRemaining);
    }
    return SCS_ReadLongPiece(c, col, row, maxSize, outBuf, outSize, outType, outRemaining);
}

// Case-insensitive, after leading whitespace; the word must end there. "  SELECT *" matches
// "select", while "selection" and "select_x" do not.
bool BeginsWith(const char* text, const char* word)
{
    while (*text && isspace((unsigned char)*text)) ++text;
    const size_t n = strlen(word);
    return strncasecmp(text, word, n) == 0 && !isalnum((unsigned char)text[n]) && text[n] != '_';
}

// A procedure's result whose first column is not one of the output-parameter
// columns (named "*B", "*I", "*O" or "*U") is rows, not a change.
bool CallGaveRows(AgentHandle stmt)
{
    uint16_t n = 0;
    ColDesc* d = nullptr;
    // A failed describe counts as no rows, so the batch goes on.
    if (g_env.below->DescribeCols(stmt, &n, &d) != ST_OK) return false;
    const bool rows = n > 0 && !(d[0].name[0] == '*' && d[0].name[1] && strchr("BIOU", d[0].name[1]) && !d[0].name[2]);
    ColDescsFree(d, n);
    return rows;
}

StatusCode HookExecBatch(AgentHandle stmt, int32_t count, const DRV_BATCHITEM* items, int32_t* outRun,
                         int64_t* outCounts)
{
    if (outRun) *outRun = 0;
    SCS_CURSOR* c = g_env.cursorOf(stmt);
    // A batch of 0 items may come with null arrays.
    if (!c || count < 0 || (count > 0 && (!items || !outCounts))) return SC_S1009_INVALID_ARG;
    for (int32_t i = 0; i < count; ++i) {
        const DRV_BATCHITEM& it = items[i];
        // An item without text runs the statement prepared before. For the first item the cursor's
        // text stands in for the checks; otherwise the empty text passes both checks.
        const char* text = it.text ? it.text : (i == 0 && c->stmtText ? c->stmtText : "");
        // Batches take only statements that change data. *outRun tells how many items ran before
        // the refusal.
        if (BeginsWith(text, "select")) return SC_S1000_DDL_DML_ONLY;
        StatusCode st = PrepareAndBind(stmt, it.text, it.params, it.typeCount, it.types, nullptr);
        if (st == ST_OK) st = g_env.layer->Execute(stmt);
        if (st != ST_OK && st != SC_IM906_OUTPUT_PARAMS) return st;
        // A call is refused only after it has run, once its result turns out to be rows.
        if (BeginsWith(text, "call") && CallGaveRows(stmt)) return SC_S1000_DDL_DML_ONLY;
        // Unlike ExecDescribe, an unreadable count stays -2 here.
        outCounts[i] = RowCount(stmt);
        // *outRun advances only after an item has fully succeeded.
        if (outRun) *outRun = i + 1;
    }
    return ST_OK;
}

StatusCode HookExecDirectNamed(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count,
                               const ParamNamedItem* items)
{
    StatusCode st = PrepareAndBind(stmt, sql, params, count, nullptr, items);
    // Named parameters take the plain path: prepare, bind, execute, with no describe.
    return st != ST_OK ? st : g_env.layer->Execute(stmt);
}

}  // namespace

StatusCode SCS_HooksSetParamTypesNamed(AgentHandle stmt, uint16_t count, const ParamNamedItem* items)
{
    // A count of 0 sends no types, even with null items.
    if (count && !items) return SC_S1009_INVALID_ARG;
    // The names stay behind: the statement keeps the types as any others.
    std::vector<ParamType> types(count);
    for (uint16_t i = 0; i < count; ++i) types[i] = items[i].type;
    return g_env.layer->SetParamTypes(stmt, count, count ? types.data() : nullptr);
}

// Copied by value; the hooks read this copy on every call.
void SCS_SetHooksEnv(const SCS_HOOKS_ENV& env) { g_env = env; }

// Only these slots are overwritten; the table's other slots keep their hooks.
void SCS_FillHooks(DRV_OPS* t)
{
    t->ExecDescribe = HookExecDescribe;
    t->AllocPrepare = HookAllocPrepare;
    t->DescribeByFetch = HookDescribeByFetch;
    t->FetchScrollLong = HookFetchScrollLong;
    t->GetLongPiece = HookGetLongPiece;
    t->ExecBatch = HookExecBatch;
    t->ExecDescribeExt = HookExecDescribeExt;
    t->ExecDirectNamed = HookExecDirectNamed;
    t->SetParamTypesNamed = SCS_HooksSetParamTypesNamed;
}

// ---- long values ---------------------------------------------------------------------------

void SCS_ClearLongValues(SCS_CURSOR* c)
{
    // The set's buffers are freed but c->longValues itself stays, reused by SCS_MoveLongValues.
    // Resetting the position makes the next piece read start afresh.
    if (c->longValues) ColBufSetFree(c->longValues);
    c->longCol = c->longRow = 0;
    c->longOffset = c->longRemaining = 0;
}

StatusCode SCS_MoveLongValues(SCS_CURSOR* c, ColBufSet* rows)
{
    SCS_ClearLongValues(c);
    // Without a longValues set nothing is kept aside, and the rowset keeps every value.
    if (!rows || !c->longValues) return ST_OK;
    bool any = false;
    // Only a rowset with at least one long-kind column builds a kept set.
    for (uint16_t i = 0; i < rows->colCount; ++i) any = any || IsLongKind(rows->cols[i].kind);
    if (!any) return ST_OK;
    ColBufSet* lv = c->longValues;
    StatusCode st = ColBufSetInit(lv, rows->colCount);
    if (st == ST_OK) {
        lv->colCount = rows->colCount;
        for (uint16_t i = 0; i < rows->colCount; ++i) {
            // Columns of other kinds hold indicators only: nothing moves there.
            lv->cols[i].kind = IsLongKind(rows->cols[i].kind) ? rows->cols[i].kind : (uint32_t)VK_VARBINARY_PTR;
            lv->cols[i].width = (int32_t)sizeof(ColBufLongCell);
        }
        // At least one row, so an empty rowset does not ask for a zero-size allocation.
        st = ColBufSetAlloc(lv, std::max(rows->rowCount, 1));
    }
    if (st != ST_OK) {
        // Out of memory leaves the kept values empty, and the rowset keeps all its long values.
        ColBufSetFree(lv);
        return SC_S1001_NO_MEMORY;
    }
    lv->rowCount = rows->rowCount;
    for (uint16_t i = 0; i < rows->colCount; ++i) {
        ColBuf& from = rows->cols[i];
        if (!IsLongKind(from.kind)) continue;
        for (int32_t r = 0; r < rows->rowCount; ++r) {
            // Only present values move; NULL and other indicators stay as they are.
            if (from.indicators[r] != COLBUF_IND_VALUE) continue;
            const ColBufLongCell cell = ColBufGetLong(ColBufCell(&from, (size_t)r));
            // UTF-16 lengths count 2-byte units. 35000 units are 70000 bytes, over the 60000
            // limit, so the value moves; 35000 narrow bytes stay in the rowset.
            const uint64_t bytes = from.kind == VK_WVARCHAR_PTR ? 2ull * cell.length : cell.length;
            if (bytes <= SCS_LONG_LIMIT || !cell.ptr) continue;
            // The kept set takes the value's length and pointer. The rowset cell is set to length
            // 0 with no pointer, and its indicator marks the value as read in pieces.
            ColBufPutLong(ColBufCell(&lv->cols[i], (size_t)r), cell.length, cell.ptr);
            lv->cols[i].indicators[r] = COLBUF_IND_VALUE;
            ColBufPutLong(ColBufCell(&from, (size_t)r), 0, nullptr);
            from.indicators[r] = COLBUF_IND_LONG_PIECEWISE;
        }
    }
    return ST_OK;
}

StatusCode SCS_ReadLongPiece(SCS_CURSOR* c, int32_t col, int32_t row, int32_t maxSize, void** outBuf,
                             int32_t* outSize, int16_t* outType, int32_t* outRemaining)
{
    if (!outBuf || !outSize || !outType || !outRemaining) return SC_S1009_INVALID_ARG;
    *outBuf = nullptr;
    *outSize = 0;
    *outRemaining = -4;
    const ColBufSet* lv = c->longValues;
    if (!lv || lv->colCount == 0) return SC_IM907_NO_DATA_FOUND;
    if (col < 1 || col > lv->colCount || row < 1 || row > lv->rowCount) return SC_S1009_INVALID_ARG;
    const ColBuf& from = lv->cols[col - 1];
    if (from.indicators[row - 1] != COLBUF_IND_VALUE) return SC_IM907_NO_DATA_FOUND;
    const ColBufLongCell cell = ColBufGetLong(ColBufCell(&from, (size_t)row - 1));
    const bool wide = from.kind == VK_WVARCHAR_PTR;
    const int64_t total = wide ? 2ll * cell.length : cell.length;
    // The position belongs to one column and row. Asking for another pair restarts at offset 0
    // with the whole length; the same pair continues where the last piece ended.
    if (col != c->longCol || row != c->longRow) {
        c->longCol = col;
        c->longRow = row;
        c->longOffset = 0;
        c->longRemaining = total;
    }
    *outRemaining = (int32_t)std::min<int64_t>(c->longRemaining, INT32_MAX);
    *outType = from.kind == VK_VARCHAR_PTR ? 1 : wide ? 24 : 14;
    // A fully read value returns success with no buffer and size 0.
    if (c->longRemaining == 0) return ST_OK;
    // maxSize counts units, doubled to bytes for UTF-16, and a negative maxSize counts as 0. A
    // 70000-byte UTF-16 value read with maxSize 20000 gives pieces of 40000 and 30000 bytes, then
    // remaining 0.
    const int64_t limit = std::max<int64_t>(maxSize, 0) * (wide ? 2 : 1);
    const int64_t n = std::min(limit, c->longRemaining);
    // One byte at least, so a maxSize of 0 still hands out a buffer, with size 0.
    void* piece = malloc(n > 0 ? (size_t)n : 1);
    if (!piece) return SC_S1001_NO_MEMORY;
    memcpy(piece, (const uint8_t*)cell.ptr + c->longOffset, (size_t)n);
    c->longOffset += n;
    c->longRemaining -= n;
    *outBuf = piece;
    *outSize = (int32_t)n;
    return ST_OK;
}
