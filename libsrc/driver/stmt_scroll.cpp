// Scrolling fetches: SQLFetchScroll (and through it ODBC 3 SQLFetch),
// SQLExtendedFetch and SQLSetPos positioning. The cursor library hands over a
// rowset; its rows go to the bound columns with column-wise or row-wise
// binding, and each row's status to the application's status array.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "driver/env.h"
#include "driver/rowset.h"
#include "driver/stmt.h"
#include "util/sqlstate.h"
#include "util/type_helpers.h"

namespace {

constexpr uint32_t CAP_SCROLL_CURSORS = 0x0008;

SQLRETURN Post(StmtRec* stmt, StatusCode code)
{
    stmt->pendingCode = code;
    return SQL_ERROR;
}

bool IsMixed(const StmtRec* stmt)
{
    return stmt->cursor.cursorType == SQL_CURSOR_KEYSET_DRIVEN && stmt->cursor.keysetSize != 0;
}

}  // namespace

BindingSteps StmtBindingSteps(const StmtRec* stmt, const ColBinding& b)
{
    const size_t offset = stmt->curARD->bindOffsetPtr ? (size_t)*stmt->curARD->bindOffsetPtr : 0;
    const auto bindType = (size_t)stmt->curARD->bindType;
    // Column-wise: each array steps by its own element; row-wise: everything by the row's size.
    // A fixed-size C type steps by its own size whatever buffer length came with it.
    const SQLLEN fixed = b.cType == SQL_C_CHAR || b.cType == SQL_C_WCHAR || b.cType == SQL_C_BINARY ? 0 : CTypeOctetSize(b.cType);
    const SQLLEN element = fixed > 0 ? fixed : b.bufferLength;
    const size_t dataStep = bindType == SQL_BIND_BY_COLUMN ? (size_t)(element > 0 ? element : 0) : bindType;
    const size_t lenStep = bindType == SQL_BIND_BY_COLUMN ? sizeof(SQLLEN) : bindType;
    return {offset, dataStep, lenStep};
}

ColBinding BindingAtRow(const ColBinding& b, const BindingSteps& steps, int32_t row)
{
    ColBinding c = b;
    c.target = StepData(b.target, steps, row);
    c.octetLengthPtr = StepLength(b.octetLengthPtr, steps, row);
    c.indicatorPtr = StepLength(b.indicatorPtr, steps, row);
    return c;
}

ColBinding StmtBindingAt(const StmtRec* stmt, const ColBinding& b, int32_t row)
{
    return BindingAtRow(b, StmtBindingSteps(stmt, b), row);
}

SQLRETURN StmtRowsetToBindings(StmtRec* stmt, SQLUSMALLINT* statuses, int32_t row, int mode)
{
    const Rowset* rs = stmt->cursor.rowset;
    const int32_t total = stmt->cursor.rowsetSize;
    const int32_t first = row == 0 ? 0 : row - 1;
    const int32_t last = row == 0 ? total : row;
    SQLRETURN result = SQL_SUCCESS;
    int32_t counted = 0, errors = 0;
    StatusCode rowError = ST_OK;   // what put the first row in error
    const SQLUSMALLINT* ignored = mode == 1 ? stmt->curARD->arrayStatusPtr : nullptr;
    auto statusOf = [&](int32_t r) { return rs && r < rs->count ? SCS_GetRowStatus(rs, r + 1) : (int16_t)SQL_ROW_NOROW; };
    // Where each binding's elements lie, worked out once for the rowset. A
    // fixed-size column that takes its cells unchanged is moved for all rows
    // at once, before the rows go one by one (a fetch by bookmark writes
    // only some columns of some rows, and goes one by one throughout).
    const ColDesc* descs = stmt->bindings && rs ? StmtGetColDescs(stmt) : nullptr;
    std::vector<BindingLane> lanes;
    for (ColBindingNode* n = stmt->bindings; n; n = n->next)
        lanes.push_back(StmtBindingLane(stmt, n, rs ? rs->rows : nullptr, descs));
    if (mode != 2 && descs && first < last && stmt->cursor.retrieveData) {
        std::vector<uint8_t> moves((size_t)(last - first));
        for (int32_t r = first; r < last; ++r) {
            const int16_t status = statusOf(r);
            moves[(size_t)(r - first)] = !(ignored && ignored[r] == SQL_ROW_IGNORE) && status != SQL_ROW_NOROW &&
                                         status != SQL_ROW_ERROR && status != SQL_ROW_DELETED;
        }
        for (BindingLane& l : lanes) MoveLaneFixed(&l, moves.data(), first, last);
    }
    for (int32_t r = first; r < last; ++r) {
        if (ignored && ignored[r] == SQL_ROW_IGNORE) continue;
        stmt->getData.column = 0;
        stmt->getData.row = 0;
        const int16_t status = statusOf(r);
        if (statuses) statuses[r] = (SQLUSMALLINT)status;
        if (status == SQL_ROW_NOROW) continue;
        ++counted;
        if (status == SQL_ROW_ERROR) {
            ++errors;
            stmt->pendingCode = SC_S1000_GENERAL;
            if (result == SQL_SUCCESS) result = SQL_SUCCESS_WITH_INFO;
            continue;
        }
        const bool onlyBookmark = status == SQL_ROW_DELETED || !stmt->cursor.retrieveData;
        bool failed = false;
        StatusCode failure = ST_OK;
        for (const BindingLane& l : lanes) {
            ColBindingNode* n = l.node;
            if (onlyBookmark && n->b.column != 0) continue;
            // Rows fetched by bookmark leave the application's bookmarks as they are.
            if (mode == 2 && n->b.column == 0) continue;
            if (l.fixedMoved && l.cb->indicators[r] != -1) {
                // Moved above: what SQLGetData knows of the row is as if moved here.
                StmtNoteReadWhole(stmt, n->b.column, r);
                continue;
            }
            if (mode != 2 && MoveLaneCell(stmt, l, r)) continue;
            ColBinding b = BindingAtRow(n->b, l.step, r);
            // SQL_COLUMN_IGNORE means something to a fetch by bookmark only;
            // every other fetch writes every bound column.
            if (mode == 2 && b.octetLengthPtr && *b.octetLengthPtr == SQL_COLUMN_IGNORE) continue;
            SQLRETURN rc = GetColumn(stmt, r, &b, rs->rows, &n->sameLayout);
            if (rc == SQL_ERROR) {
                // The row's other columns are still delivered.
                if (!failed) failure = stmt->pendingCode;
                failed = true;
                continue;
            }
            if (rc != SQL_SUCCESS) result = rc;
        }
        if (failed) {
            // A value of the row that cannot be delivered puts the row in
            // error; the rows after it are still delivered.
            ++errors;
            stmt->pendingCode = failure;
            if (rowError == ST_OK) rowError = failure;
            if (statuses) statuses[r] = SQL_ROW_ERROR;
            if (result == SQL_SUCCESS) result = SQL_SUCCESS_WITH_INFO;
            continue;
        }
        if (mode == 1 && statuses && (status == SQL_ROW_UPDATED || status == SQL_ROW_ADDED))
            statuses[r] = SQL_ROW_SUCCESS;
    }
    if (rowError != ST_OK) stmt->pendingCode = rowError;
    if (counted > 0 && errors == counted && result == SQL_SUCCESS_WITH_INFO) result = SQL_ERROR;
    return result;
}

SQLRETURN StmtExtendedFetch(StmtRec* stmt, SQLSMALLINT orientation, SQLLEN offset, SQLULEN* rowsFetched,
                            SQLUSMALLINT* statuses)
{
    if (!(stmt->ownerConn->cn_caps & CAP_SCROLL_CURSORS)) return Post(stmt, SC_IM001_NOT_SUPPORTED);
    SCS_CURSOR& c = stmt->cursor;
    c.appStatuses = (int16_t*)statuses;
    const int32_t type = c.cursorType;
    if (stmt->curAPD->arraySize > 1 && type != SQL_CURSOR_FORWARD_ONLY && orientation != SQL_FETCH_NEXT)
        return Post(stmt, SC_IM917_PARAM_ARRAY_POSITIONED);
    if (type == SQL_CURSOR_FORWARD_ONLY && orientation != SQL_FETCH_NEXT) return Post(stmt, SC_S1106_FETCH_TYPE);
    if ((orientation == SQL_FETCH_ABSOLUTE || orientation == SQL_FETCH_BOOKMARK) &&
        (type == SQL_CURSOR_DYNAMIC || IsMixed(stmt)))
        return Post(stmt, SC_S1106_FETCH_TYPE);
    // Row numbers and bookmarks are 32-bit inside: an offset beyond them lands
    // as far out as they reach, which is past every row either way.
    const auto off32 = (int32_t)std::clamp<SQLLEN>(offset, INT32_MIN + 1, INT32_MAX);
    if (orientation == SQL_FETCH_ABSOLUTE && offset == 0) {
        SCS_SetRowPos(&c, 0);
        if (rowsFetched) *rowsFetched = 0;
        return SQL_NO_DATA;
    }
    if (stmt->state != 2) return Post(stmt, SC_24000_CURSOR_STATE);
    if (!StmtGetColDescs(stmt)) return StmtNoColumns(stmt);
    StmtFreeFetchBuffers(stmt);
    int32_t rows = 0;
    StatusCode st = SCS_FetchScroll(&c, (uint16_t)orientation, off32, &rows);
    const bool clipped = st == SC_01S06_FETCH_BEFORE_FIRST;
    if (clipped) st = ST_OK;
    const bool warned = StmtTakeWarning(stmt, &st);
    if (st == SC_IM907_NO_DATA_FOUND) {
        if (rowsFetched) *rowsFetched = 0;
        if (statuses)
            for (int32_t r = 0; r < c.rowsetSize; ++r) statuses[r] = SQL_ROW_NOROW;
        return SQL_NO_DATA;
    }
    if (st != ST_OK) {
        StmtPullAgentMsgs(stmt);
        return Post(stmt, st);
    }
    if (rowsFetched) *rowsFetched = (SQLULEN)rows;
    SQLRETURN rc = StmtRowsetToBindings(stmt, statuses, 0, -1);
    // The first rowset came instead of one that began before row 1.
    if (clipped && rc == SQL_SUCCESS) {
        stmt->pendingCode = SC_01S06_FETCH_BEFORE_FIRST;
        rc = SQL_SUCCESS_WITH_INFO;
    }
    return StmtWarned(warned, rc);
}

SQLRETURN StmtFetchScroll(StmtRec* stmt, SQLSMALLINT orientation, SQLLEN offset)
{
    if (stmt->state != 2) return Post(stmt, SC_S1010_SEQUENCE);
    SCS_CURSOR& c = stmt->cursor;
    if (c.cursorType == SQL_CURSOR_FORWARD_ONLY) {
        if (orientation != SQL_FETCH_NEXT) return Post(stmt, SC_S1106_FETCH_TYPE);
        if (c.rowsetSize == 1 && !c.rowset) return StmtFetchRow(stmt);
    }
    SQLULEN localRows = 0;
    SQLULEN* rowsFetched = stmt->IRD->rowsProcessedPtr ? stmt->IRD->rowsProcessedPtr : &localRows;
    std::unique_ptr<SQLUSMALLINT[]> temp;
    SQLUSMALLINT* statuses = stmt->IRD->arrayStatusPtr;
    if (!statuses) {
        temp.reset(new (std::nothrow) SQLUSMALLINT[(size_t)std::max(c.rowsetSize, 1)]);
        if (!temp) return SQL_ERROR;
        statuses = temp.get();
    }
    if (orientation == SQL_FETCH_BOOKMARK) {
        int32_t bm = 0;
        if (stmt->fetchBookmarkPtr) memcpy(&bm, stmt->fetchBookmarkPtr, sizeof bm);
        offset += bm;
    }
    SQLRETURN rc = StmtExtendedFetch(stmt, orientation, offset, rowsFetched, statuses);
    c.appStatuses = nullptr;
    if (c.cursorType == SQL_CURSOR_FORWARD_ONLY && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO))
        stmt->rowNumber += (int32_t)*rowsFetched;
    return rc;
}

SQLRETURN DoFetchScroll(void* rec, const ArgSlot* a)
{
    return StmtFetchScroll((StmtRec*)rec, (SQLSMALLINT)a[0], (SQLLEN)a[1]);
}

SQLRETURN DoExtendedFetch(void* rec, const ArgSlot* a)
{
    return StmtExtendedFetch((StmtRec*)rec, (SQLSMALLINT)(SQLUSMALLINT)a[0], (SQLLEN)a[1], (SQLULEN*)a[2],
                             (SQLUSMALLINT*)a[3]);
}
