// Forward-only fetch: rows come from the agent in blocks; bound columns and
// SQLGetData move one value at a time into application buffers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/env.h"
#include "driver/desc.h"
#include "driver/stmt.h"
#include "driver/rowset.h"
#include "driver/setpos.h"
#include "driver/trace.h"
#include "util/sqlstate.h"
#include "util/type_helpers.h"

namespace {

SQLRETURN Post(StmtRec* stmt, StatusCode code)
{
    stmt->pendingCode = code;
    return SQL_ERROR;
}

constexpr DRV_PROPCODE PROP_INFO_NUMBER = 0x22040000;

bool IsBound(const StmtRec* stmt, uint16_t col)
{
    for (const ColBindingNode* n = stmt->bindings; n; n = n->next)
        if (n->b.column == col && n->b.target) return true;
    return false;
}

// Whether the data source lets SQLGetData read a bound column (SQL_GD_BOUND).
bool BoundGetDataAllowed(const StmtRec* stmt)
{
    const ConnRec* conn = stmt->ownerConn;
    const DRV_OPS* ops = conn->cn_agentIface.table;
    uint32_t ext = 0;
    uint16_t len = 0;
    return ops && ops->GetProperty &&
           ops->GetProperty(conn->cn_hConn, PROP_INFO_NUMBER | SQL_GETDATA_EXTENSIONS, &ext, sizeof ext, &len) == ST_OK &&
           (ext & SQL_GD_BOUND);
}

// Per-row cost of a value kind in the block size rule.
int32_t RowCost(const ColDesc& d)
{
    switch (d.valueKind) {
    case 0: case VK_BIT: case VK_TINYINT: case VK_UTINYINT: return 3;
    case VK_CHAR: case VK_BINARY: return d.octetLength + 2;
    case VK_SHORT: case VK_USHORT: return 4;
    case VK_LONG: case VK_ULONG: case VK_FLOAT: return 6;
    case VK_DATE: case VK_TIME: return 8;
    case VK_TIMESTAMP: return 18;
    case VK_WCHAR: return 2 * d.octetLength + 2;
    default: return d.valueKind > 27 ? d.octetLength + 2 : 10;
    }
}

// Zeroes a target that receives a NULL value, by the size of its C type.
void ClearTarget(const ColBinding& b, SQLSMALLINT cType)
{
    if (!b.target) return;
    SQLLEN n = CTypeOctetSize(cType);
    if (n <= 0) n = b.bufferLength > 0 ? b.bufferLength : 0;
    memset(b.target, 0, (size_t)n);
}

void SetIndicator(const ColBinding& b, SQLLEN v)
{
    if (b.indicatorPtr) *b.indicatorPtr = v;
}

SQLSMALLINT ResolveCType(StmtRec* stmt, ColBinding* b, const ColDesc& d)
{
    SQLSMALLINT c = b->cType;
    if (c == SQL_C_DEFAULT) {
        int32_t v = RecOdbcVersion(stmt);
        bool wide = d.sqlType == SQL_WCHAR || d.sqlType == SQL_WVARCHAR || d.sqlType == SQL_WLONGVARCHAR;
        c = (v == SQL_OV_ODBC2 && wide) ? SQL_C_CHAR : SqlToDefaultCType((SQLSMALLINT)d.sqlType, v);
        if (b->bufferLength == 0) b->bufferLength = CTypeOctetSize(c);
    } else if (c == SQL_C_BINARY && d.sqlType == SQL_BIGINT) {
        // The 8-byte integer goes out unchanged.
        c = SQL_C_SBIGINT;
    }
    return c;
}

SQLRETURN ConvResult(StmtRec* stmt, int r, StatusCode code)
{
    switch (r) {
    case CONV_OK: return SQL_SUCCESS;
    case CONV_INFO: stmt->pendingCode = code; return SQL_SUCCESS_WITH_INFO;
    case CONV_NO_DATA: return SQL_NO_DATA;
    default: return Post(stmt, code ? code : SC_S1000_GENERAL);
    }
}

}  // namespace

uint16_t RowsPerBlock(const ColDesc* descs, uint16_t n, int32_t fetchSize)
{
    if (n == 0) return 0;
    int64_t cost = 0;
    for (uint16_t i = 0; i < n; ++i) cost += std::max(RowCost(descs[i]), 1);
    int64_t rows = 65535 / std::max<int64_t>(cost, 1);
    rows = std::clamp<int64_t>(rows, 1, fetchSize > 0 ? fetchSize : 60);
    return (uint16_t)rows;
}

void StmtFreeFetchBuffers(StmtRec* stmt)
{
    SCS_FreeRowset(&stmt->cursor);
    ColBufSetFree(&stmt->rowCache);
    stmt->cacheRow = 0;
    stmt->getData = GetDataState{};
}

// Whether memo was found for cells of kind in a column of sqlType, into cType.
static bool MemoHolds(const SameLayoutMemo& memo, uint32_t kind, SQLSMALLINT cType, int32_t sqlType)
{
    return memo.kind == kind && memo.cType == cType && memo.sqlType == (int16_t)sqlType;
}

// The memo for cells of kind in a column of sqlType, into cType, found when it is another's.
static void RenewMemo(SameLayoutMemo* memo, uint32_t kind, SQLSMALLINT cType, int32_t sqlType)
{
    if (!MemoHolds(*memo, kind, cType, sqlType))
        *memo = {kind, cType, (int16_t)sqlType, ConvDirectOf(kind, cType, (SQLSMALLINT)sqlType)};
}

// A cell that reaches the target without the general conversion (memo, for
// its kind, C type and column type): a fixed C type's cell, text that fits,
// or narrow text read as a double. The length given; -1 when the cell must
// be converted.
static SQLLEN MoveDirect(const ColBuf& cb, int32_t row, const SameLayoutMemo& memo, void* target, SQLLEN bufferLength)
{
    const uint8_t* cell = cb.data + (size_t)row * (size_t)cb.width;
    const size_t n = memo.form.size;
    if (n && (size_t)cb.width >= n) {
        switch (n) {  // the sizes of fixed C types, each a copy of its own
        case 4: memcpy(target, cell, 4); break;
        case 6: memcpy(target, cell, 6); break;
        case 8: memcpy(target, cell, 8); break;
        case 16: memcpy(target, cell, 16); break;
        default: memcpy(target, cell, n); break;
        }
        return (SQLLEN)n;
    }
    if (memo.form.text) return ConvTextWhole(cb.kind, cell, cb.width, (char*)target, bufferLength);
    return memo.form.number && ConvTextDouble(cb.kind, cell, cb.width, target) ? (SQLLEN)sizeof(double) : -1;
}

// The bookmark of a rowset row: its 32-bit row number, 8 bytes as
// SQL_C_BOOKMARK, 4 as an integer or as a variable-length (binary) bookmark.
static SQLRETURN MoveBookmark(StmtRec* stmt, int32_t row, ColBinding* b)
{
    if (!stmt->options[SQL_USE_BOOKMARKS]) return Post(stmt, SC_07009_DESCRIPTOR_INDEX);
    int32_t bm = 0;
    StatusCode st = SCS_GetBookmark(&stmt->cursor, (uint32_t)std::max(row, 0), &bm);
    if (st != ST_OK) return Post(stmt, st);
    SQLLEN size;
    switch (b->cType) {
    case SQL_C_BOOKMARK: size = sizeof(SQLULEN); break;
    case SQL_C_ULONG: case SQL_C_SLONG: case SQL_C_LONG: size = 4; break;
    case SQL_C_VARBOOKMARK: size = 4; break;
    default: return Post(stmt, SC_07006_RESTRICTED_TYPE);
    }
    static_assert(SQL_C_BOOKMARK == SQL_C_UBIGINT && sizeof(SQLULEN) == 8);
    if (b->cType == SQL_C_VARBOOKMARK && b->bufferLength < size) return Post(stmt, SC_S1090_INVALID_LENGTH);
    if (!b->target) return Post(stmt, SC_S1009_INVALID_ARG);
    if (size == 8) {
        const SQLULEN v = (SQLULEN)(uint32_t)bm;
        memcpy(b->target, &v, sizeof v);
    } else {
        memcpy(b->target, &bm, sizeof bm);
    }
    if (b->indicatorPtr) *b->indicatorPtr = size;
    if (b->octetLengthPtr && b->octetLengthPtr != b->indicatorPtr) *b->octetLengthPtr = size;
    return SQL_SUCCESS;
}

// Moves one value; descs describes the columns of rows.
static SQLRETURN MoveColumn(StmtRec* stmt, int32_t row, ColBinding* b, ColBufSet* rows, const ColDesc* descs,
                            SameLayoutMemo* sameLayout)
{
    GetDataState& gd = stmt->getData;
    int col = b->column;
    if (col == 0) return MoveBookmark(stmt, row, b);
    if (col > rows->colCount) {
        OdbcTrace("GetColumn: col out of range (%d,%d)", col, rows->colCount);
        return Post(stmt, SC_S1002_INVALID_COLUMN);
    }
    const ColDesc& d = descs[col - 1];
    const ColBuf& cb = rows->cols[col - 1];
    ConvTarget tgt{};
    tgt.buffer = b->target;
    tgt.lengthOut = b->octetLengthPtr;
    tgt.precision = b->precision;
    tgt.scale = b->decimalDigits;

    if (gd.column == col && gd.row == (uint32_t)row + 1 && !ConvPieceUnread(gd.piece)) {
        // The next piece of the value a previous SQLGetData left; a value
        // nothing was returned of (its conversion failed) is read afresh.
        if (cb.indicators[row] == -1) return SQL_NO_DATA;
        tgt.cType = b->cType == SQL_C_DEFAULT ? gd.piece.cType : b->cType;
        tgt.bufferLength = b->bufferLength;
    } else {
        SetIndicator(*b, 0);
        if (row < 0 || row >= rows->rowCount) {
            OdbcTrace("GetColumn: row out of range (%d,%d)", row, rows->rowCount);
            return Post(stmt, SC_24000_CURSOR_STATE);
        }
        tgt.cType = ResolveCType(stmt, b, d);
        tgt.bufferLength = b->bufferLength;
        gd.column = (uint16_t)col;
        gd.row = (uint32_t)row + 1;
        ConvPieceReset(&gd.piece);
        if (cb.indicators[row] == -1) {
            gd.piece.done = true;
            if (!b->indicatorPtr) return Post(stmt, SC_22002_INDICATOR_REQUIRED);
            // A separate length buffer is left alone: only the indicator says NULL.
            SetIndicator(*b, SQL_NULL_DATA);
            ClearTarget(*b, tgt.cType);
            return SQL_SUCCESS;
        }
        if (!b->target) return Post(stmt, SC_S1009_INVALID_ARG);
        // A cell that needs no conversion is moved directly.
        RenewMemo(sameLayout, cb.kind, tgt.cType, d.sqlType);
        if (const SQLLEN n = MoveDirect(cb, row, *sameLayout, b->target, b->bufferLength); n >= 0) {
            if (b->octetLengthPtr) *b->octetLengthPtr = n;
            gd.piece.done = true;
            return SQL_SUCCESS;
        }
    }
    ConvSource src{};
    src.kind = cb.kind;
    src.cell = cb.data + (size_t)row * (size_t)cb.width;
    src.width = cb.width;
    src.sqlType = (SQLSMALLINT)d.sqlType;
    src.decimalDigits = d.decimalDigits;
    StatusCode code = ST_OK;
    int r = ConvToC(src, tgt, &gd.piece, &code);
    return ConvResult(stmt, r, code);
}

// A cell of column col that needs no conversion moved into the element at
// target, indicator and length; false when it must be converted.
static bool MoveCellTo(StmtRec* stmt, int32_t row, uint16_t col, const ColBuf& cb, const SameLayoutMemo& memo,
                       void* target, SQLLEN bufferLength, SQLLEN* indicator, SQLLEN* length)
{
    if (cb.indicators[row] == -1) return false;
    GetDataState& gd = stmt->getData;
    if (gd.column == col && gd.row == (uint32_t)row + 1) return false;
    const SQLLEN n = MoveDirect(cb, row, memo, target, bufferLength);
    if (n < 0) return false;
    StmtNoteReadWhole(stmt, col, row);
    if (indicator) *indicator = 0;
    if (length) *length = n;
    return true;
}

bool MoveCellDirect(StmtRec* stmt, int32_t row, const ColBinding& b, const ColBufSet* rows, const ColDesc* descs,
                   const SameLayoutMemo& memo)
{
    const uint16_t col = b.column;
    if (!descs || col == 0 || col > rows->colCount || row < 0 || row >= rows->rowCount || !b.target) return false;
    const ColBuf& cb = rows->cols[col - 1];
    if (!MemoHolds(memo, cb.kind, b.cType, descs[col - 1].sqlType)) return false;
    return MoveCellTo(stmt, row, col, cb, memo, b.target, b.bufferLength, b.indicatorPtr, b.octetLengthPtr);
}

BindingLane StmtBindingLane(StmtRec* stmt, ColBindingNode* n, const ColBufSet* rows, const ColDesc* descs)
{
    BindingLane l{n, StmtBindingSteps(stmt, n->b), nullptr, 0, 0, false};
    const uint16_t col = n->b.column;
    if (descs && rows && col > 0 && col <= rows->colCount && n->b.target) {
        l.cb = &rows->cols[col - 1];
        l.sqlType = (int16_t)descs[col - 1].sqlType;
        l.rowCount = rows->rowCount;
        // What the first cell would find out, found out before it.
        ColBinding probe = n->b;
        const SQLSMALLINT cType = ResolveCType(stmt, &probe, descs[col - 1]);
        if (cType == n->b.cType) RenewMemo(&n->sameLayout, l.cb->kind, cType, l.sqlType);
    }
    return l;
}

namespace {

bool LaneHolds(const BindingLane& l)
{
    return l.cb && MemoHolds(l.node->sameLayout, l.cb->kind, l.node->b.cType, l.sqlType);
}

}  // namespace

bool MoveLaneCell(StmtRec* stmt, const BindingLane& l, int32_t row)
{
    if (row < 0 || row >= l.rowCount || !LaneHolds(l)) return false;
    const ColBinding& b = l.node->b;
    return MoveCellTo(stmt, row, b.column, *l.cb, l.node->sameLayout, StepData(b.target, l.step, row),
                      b.bufferLength, StepLength(b.indicatorPtr, l.step, row), StepLength(b.octetLengthPtr, l.step, row));
}

void MoveLaneFixed(BindingLane* l, const uint8_t* rowMoves, int32_t first, int32_t last)
{
    const size_t n = LaneHolds(*l) ? l->node->sameLayout.form.size : 0;
    l->fixedMoved = n && (size_t)l->cb->width >= n && first >= 0 && last <= l->rowCount;
    if (!l->fixedMoved) return;
    const ColBinding& b = l->node->b;
    const ColBuf& cb = *l->cb;
    for (int32_t r = first; r < last; ++r) {
        if (!rowMoves[r - first] || cb.indicators[r] == -1) continue;
        memcpy(StepData(b.target, l->step, r), ColBufCell(&cb, (size_t)r), n);
        if (SQLLEN* ind = StepLength(b.indicatorPtr, l->step, r)) *ind = 0;
        if (SQLLEN* len = StepLength(b.octetLengthPtr, l->step, r)) *len = (SQLLEN)n;
    }
}

SQLRETURN GetColumn(StmtRec* stmt, int32_t row, ColBinding* b, ColBufSet* rows, SameLayoutMemo* sameLayout)
{
    ColDesc* descs = StmtGetColDescs(stmt);
    if (!descs) return StmtNoColumns(stmt);
    SameLayoutMemo unknown;
    return MoveColumn(stmt, row, b, rows, descs, sameLayout ? sameLayout : &unknown);
}

SQLRETURN GetOutputColumn(StmtRec* stmt, ColBinding* b)
{
    // The output row holds the output and input-output parameters in order.
    std::vector<ColDesc> outs;
    for (uint16_t i = 0; i < stmt->paramDescCount; ++i) {
        const ColDesc& d = stmt->paramDescs[i];
        const ParamItem* p = i < stmt->paramCapacity ? &stmt->params[i] : nullptr;
        bool out = d.name[0] == '*' && (d.name[1] == 'O' || d.name[1] == 'B' ||
                                        (d.name[1] == 'U' && p && p->paramType != SQL_PARAM_INPUT));
        if (!out) continue;
        outs.push_back(d);
        // An output value has the fraction digits the application declared;
        // without any, those the value has (a SELECT of it keeps them too).
        if (outs.back().decimalDigits == 0) outs.back().decimalDigits = p && p->decimalDigits > 0 ? p->decimalDigits : -1;
        // A time is read as the SQL type bound, into a timestamp cell that keeps its fraction.
        if (p && (p->sqlType == SQL_TYPE_TIME || p->sqlType == SQL_TIME)) outs.back().sqlType = p->sqlType;
    }
    if (outs.empty()) return Post(stmt, SC_S1002_INVALID_COLUMN);
    stmt->getData = GetDataState{};
    SameLayoutMemo unknown;
    return MoveColumn(stmt, 0, b, &stmt->rowCache, outs.data(), &unknown);
}

StatusCode StmtBindCol(StmtRec* stmt, int col, SQLSMALLINT cType, void* target, SQLLEN bufLen, SQLLEN* ind)
{
    stmt->pendingCode = ST_OK;
    if (bufLen < 0) return SC_S1090_INVALID_LENGTH;
    // Without buffers the column is unbound, whatever type comes with it.
    if ((target || ind) && !CTypeIsDefined(cType)) return SC_S1003_PROGRAM_TYPE;
    if ((col == 0 && !stmt->options[SQL_USE_BOOKMARKS]) || col > INT16_MAX) return SC_07009_DESCRIPTOR_INDEX;
    StatusCode st = DescRecordColumn(stmt, col, cType, target, bufLen, ind);
    return st != ST_OK ? st : StmtApplyColumn(stmt, col);
}

StatusCode StmtSetBinding(StmtRec* stmt, const ColBinding& binding)
{
    ColBindingNode** p = &stmt->bindings;
    while (*p && (*p)->b.column != binding.column) p = &(*p)->next;
    if (!binding.target) {
        if (*p) {
            ColBindingNode* gone = *p;
            *p = gone->next;
            delete gone;
        }
        return ST_OK;
    }
    if (!*p) {
        *p = new (std::nothrow) ColBindingNode{};
        if (!*p) return SC_S1001_NO_MEMORY;
    }
    (*p)->b = binding;
    if ((*p)->b.bufferLength == 0 && binding.cType != SQL_C_DEFAULT)
        (*p)->b.bufferLength = CTypeOctetSize(binding.cType);
    return ST_OK;
}

void StmtFreeBindings(StmtRec* stmt)
{
    while (ColBindingNode* n = stmt->bindings) {
        stmt->bindings = n->next;
        delete n;
    }
}

SQLRETURN StmtFetchBlock(StmtRec* stmt)
{
    ColDesc* descs = StmtGetColDescs(stmt);
    if (!descs) return StmtNoColumns(stmt);
    if (!stmt->rowsPerBlock) stmt->rowsPerBlock = RowsPerBlock(descs, stmt->colCount, stmt->ownerConn->cn_fetchSize);
    StmtFreeFetchBuffers(stmt);
    // A result's first block is small and the next ones grow fourfold to the
    // full size: most results are a few rows, and a block's buffers are made
    // (and cleared) for every row it may hold.
    constexpr int kFirstBlockRows = 16;
    const int rows = stmt->blockRows ? std::min(stmt->blockRows * 4, (int)stmt->rowsPerBlock)
                                     : std::min(kFirstBlockRows, (int)stmt->rowsPerBlock);
    stmt->blockRows = (uint16_t)rows;
    const DRV_OPS* ops = StmtOps(stmt);
    StatusCode st = ops->Fetch ? ops->Fetch(stmt->hAgentStmt, (uint16_t)rows, &stmt->rowCache) : SC_S1C00_NOT_CAPABLE;
    const bool warned = StmtTakeWarning(stmt, &st);
    stmt->pendingCode = st;
    return st == ST_OK ? StmtWarned(warned, SQL_SUCCESS) : SQL_ERROR;
}

SQLRETURN StmtFetchRow(StmtRec* stmt)
{
    if (stmt->state != 2 || !(stmt->stFlags & STF_CURSOR_OPEN)) return Post(stmt, SC_S1010_SEQUENCE);
    if (stmt->IRD->arrayStatusPtr) stmt->IRD->arrayStatusPtr[0] = SQL_ROW_NOROW;
    SQLRETURN result = SQL_SUCCESS;
    if (stmt->cacheRow >= stmt->rowCache.rowCount) {
        if ((result = StmtFetchBlock(stmt)) == SQL_ERROR) {
            StmtPullAgentMsgs(stmt);
            return SQL_ERROR;
        }
        if (stmt->rowCache.rowCount == 0) {
            if (stmt->IRD->rowsProcessedPtr) *stmt->IRD->rowsProcessedPtr = 0;
            return SQL_NO_DATA;
        }
    }
    if (stmt->IRD->rowsProcessedPtr) *stmt->IRD->rowsProcessedPtr = 1;
    if (stmt->IRD->arrayStatusPtr) stmt->IRD->arrayStatusPtr[0] = SQL_ROW_SUCCESS;
    stmt->getData.column = 0;
    stmt->getData.row = 0;
    const ColDesc* descs = stmt->bindings ? StmtGetColDescs(stmt) : nullptr;
    // The first element of every binding: only the bind offset moves it.
    const BindingSteps first{stmt->curARD->bindOffsetPtr ? (size_t)*stmt->curARD->bindOffsetPtr : 0, 0, 0};
    for (ColBindingNode* n = stmt->bindings; n; n = n->next) {
        if (n->b.column == 0 || !stmt->options[SQL_RETRIEVE_DATA]) continue;
        ColBinding b = BindingAtRow(n->b, first, 0);
        if (MoveCellDirect(stmt, stmt->cacheRow, b, &stmt->rowCache, descs, n->sameLayout)) continue;
        SQLRETURN rc = GetColumn(stmt, stmt->cacheRow, &b, &stmt->rowCache, &n->sameLayout);
        if (rc == SQL_ERROR) {
            ++stmt->cacheRow;
            return rc;
        }
        if (rc != SQL_SUCCESS) result = rc;
    }
    ++stmt->cacheRow;
    ++stmt->rowNumber;
    return result;
}

SQLRETURN DoBindCol(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    StatusCode st = StmtBindCol(stmt, (SQLUSMALLINT)a[0], (SQLSMALLINT)a[1], (void*)a[2], (SQLLEN)a[3], (SQLLEN*)a[4]);
    return st == ST_OK ? SQL_SUCCESS : Post(stmt, st);
}

SQLRETURN DoFetch(void* rec, const ArgSlot*)
{
    auto* stmt = (StmtRec*)rec;
    if (RecOdbcVersion(stmt) == SQL_OV_ODBC2) return StmtFetchRow(stmt);
    return StmtFetchScroll(stmt, SQL_FETCH_NEXT, 0);
}

SQLRETURN DoGetData(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    if (stmt->state != 2) return Post(stmt, SC_S1010_SEQUENCE);
    ColBinding b{(uint16_t)(SQLUSMALLINT)a[0], (int16_t)(SQLSMALLINT)a[1], 0, (void*)a[2], (SQLLEN)a[3],
                 (SQLLEN*)a[4], (SQLLEN*)a[4], 0};
    // SQL_ARD_TYPE reads as the column's ARD record says: type, precision, scale.
    if (b.cType == SQL_ARD_TYPE) {
        const DescItem* item = DescGetItem(stmt->curARD, b.column);
        b.cType = item ? item->conciseType : SQL_C_DEFAULT;
        b.precision = item ? item->precision : 0;
        b.decimalDigits = item ? item->scale : 0;
    }
    if (!CTypeIsDefined(b.cType)) return Post(stmt, SC_S1003_PROGRAM_TYPE);
    if (b.bufferLength < 0) return Post(stmt, SC_S1090_INVALID_LENGTH);
    // A bound column was moved by the fetch already; the bookmark column
    // (a property of the row, not a value) reads either way.
    if (b.column > 0 && IsBound(stmt, b.column) && !BoundGetDataAllowed(stmt))
        return Post(stmt, SC_07009_DESCRIPTOR_INDEX);
    // After a scrolling fetch the value comes from the rowset row the cursor is on.
    if (Rowset* rs = stmt->cursor.rowset) {
        if (stmt->cursor.position < 1 || !rs->rows) return Post(stmt, SC_24000_CURSOR_STATE);
        // A row the cursor knows deleted, or one in error, has no values to
        // read: reading it would answer what the buffers held before.
        const int16_t status = SCS_GetRowStatus(rs, stmt->cursor.position);
        if (status == SQL_ROW_DELETED || status == SQL_ROW_ERROR) return Post(stmt, SC_S1109_CURSOR_POSITION);
        bool warned = false;
        if (StatusCode st = StmtReadBackOwnUpdates(stmt, &warned); st != ST_OK) {
            StmtPullAgentMsgs(stmt);
            return Post(stmt, st);
        }
        return StmtWarned(warned, GetColumn(stmt, stmt->cursor.position - 1, &b, rs->rows));
    }
    return GetColumn(stmt, stmt->cacheRow - 1, &b, &stmt->rowCache);
}
