// SQLSetPos and SQLBulkOperations on the driver core's side. The checks run
// here; the new values go to the cursor layer as a row block built from the
// bound columns (values the application supplies at execution are collected
// first); the cursor layer answers one status per row, which goes to the
// cursor's rowset and to the application's status array.
#include "driver/setpos.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/env.h"
#include "driver/handlers.h"
#include "driver/rowset.h"
#include "driver/stmt.h"
#include "util/colbuf_ops.h"
#include "util/sqlstate.h"
#include "util/type_helpers.h"

namespace {

constexpr uint32_t CAP_SCROLL_CURSORS = 0x0008;
constexpr int32_t ALL_ROWS = -2;   // row 0 as the cursor layer receives it

SQLRETURN Post(StmtRec* stmt, StatusCode code)
{
    stmt->pendingCode = code;
    return SQL_ERROR;
}

bool IsDataAtExec(SQLLEN len) { return len == SQL_DATA_AT_EXEC || len <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

bool IsChange(uint16_t op) { return op == SQL_UPDATE || op == SQL_DELETE || op == SQL_ADD; }

// A read-only column of a base table is left out of a change. One without a
// base table (an expression) stays in, so the change is refused rather than
// done without it.
bool LeftOutOfChanges(const ColDesc& d)
{
    const bool readOnly = ((d.flags & COLDESC_UPDATABLE_MASK) >> COLDESC_UPDATABLE_SHIFT) == 1;
    return readOnly && d.baseTableName && *d.baseTableName;
}

bool RowOpIgnored(const StmtRec* stmt, int32_t r)
{
    return stmt->curARD->arrayStatusPtr && stmt->curARD->arrayStatusPtr[r] == SQL_ROW_IGNORE;
}

int32_t RowsetEntries(const StmtRec* stmt) { return stmt->cursor.rowset ? stmt->cursor.rowset->count : 0; }

// Where SQLSetPos reports row statuses: the array SQLExtendedFetch was given
// when that call fetched the rowset, else SQL_ATTR_ROW_STATUS_PTR's.
SQLUSMALLINT* SetPosStatuses(const StmtRec* stmt)
{
    if (stmt->cursor.appStatuses) return (SQLUSMALLINT*)stmt->cursor.appStatuses;
    return stmt->IRD->arrayStatusPtr;
}

// Rows of the bound arrays (SQL_ATTR_ROW_ARRAY_SIZE), within the 32-bit row space.
int32_t BoundRows(const StmtRec* stmt)
{
    return (int32_t)std::min<SQLULEN>(stmt->curARD->arraySize, INT32_MAX);
}

std::vector<const ColBinding*> Bindings(const StmtRec* stmt)
{
    std::vector<const ColBinding*> out;
    for (const ColBindingNode* n = stmt->bindings; n; n = n->next) out.push_back(&n->b);
    return out;
}

const SQLLEN* LengthAt(const StmtRec* stmt, const ColBinding& b, int32_t r)
{
    return StmtBindingAt(stmt, b, r).octetLengthPtr;
}

bool ColumnIgnored(const StmtRec* stmt, const ColBinding& b, int32_t r)
{
    const SQLLEN* len = LengthAt(stmt, b, r);
    return len && *len == SQL_COLUMN_IGNORE;
}

// A row the operation leaves alone: the application's row-operation array
// says ignore, or (row 0 of an operation on existing rows) the rowset holds
// no row there, as at the end of a short last rowset.
bool RowSkipped(const StmtRec* stmt, const SetPosWork& w, int32_t r)
{
    if (w.bulk) return false;
    if (RowOpIgnored(stmt, r)) return true;
    if (w.row != 0 || w.op == SQL_ADD) return false;
    const int16_t status = SCS_GetRowStatus(stmt->cursor.rowset, r + 1);
    return status == SQL_ROW_NOROW;
}

bool InList(const std::vector<uint16_t>& list, uint16_t column)
{
    return list.empty() || std::find(list.begin(), list.end(), column) != list.end();
}

// Rowset row f (0-based) is one the cursor knows deleted: a change of it
// fails as that row's own error, and no value of it is read.
bool KnownDeleted(const StmtRec* stmt, int32_t f)
{
    const Rowset* rs = stmt->cursor.rowset;
    return rs && f >= 0 && f < rs->count && SCS_GetRowStatus(rs, f + 1) == SQL_ROW_DELETED;
}

// Moves the scan to the next (row, binding) whose value comes at execution;
// false (and the scan back at the start) when none is left.
bool ScanExecColumns(StmtRec* stmt, SetPosWork& w)
{
    // Every positioned change passes here: the bindings are walked in place.
    for (; w.scanRow < w.firstIndex + w.rows; ++w.scanRow, w.scanCol = 0) {
        // A row known deleted asks for no value, whatever its lengths hold.
        if (RowSkipped(stmt, w, w.scanRow) || (!w.bulk && w.op == SQL_UPDATE && KnownDeleted(stmt, w.scanRow)))
            continue;
        size_t i = 0;
        const ColBindingNode* n = stmt->bindings;
        for (; n && i < w.scanCol; n = n->next) ++i;
        for (; n; n = n->next, ++w.scanCol) {
            const ColBinding& b = n->b;
            if (b.column == 0 || !InList(w.columns, b.column)) continue;
            const SQLLEN* len = LengthAt(stmt, b, w.scanRow);
            if (len && IsDataAtExec(*len)) return true;
        }
    }
    w.scanRow = w.firstIndex;
    w.scanCol = 0;
    return false;
}

ExecValue* FindExecValue(StmtRec* stmt, uint16_t column, int32_t row)
{
    if (!stmt->setPos) return nullptr;
    for (ExecValue& v : stmt->setPos->values)
        if (v.column == column && v.row == row) return &v;
    return nullptr;
}

SQLSMALLINT ResolvedCType(StmtRec* stmt, const ColBinding& b, const ColDesc& d)
{
    if (b.cType != SQL_C_DEFAULT) return b.cType;
    return SqlToDefaultCType((SQLSMALLINT)d.sqlType, RecOdbcVersion(stmt));
}

bool IsVariableCType(SQLSMALLINT cType)
{
    return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

// The value of a bound column at row r as the application gave it.
struct RawValue {
    bool isNull = false;
    const char* src = nullptr;
    SQLLEN len = 0;
};

StatusCode ColumnValue(StmtRec* stmt, const ColBinding& b0, SQLSMALLINT cType, int32_t r, RawValue* v)
{
    const ColBinding b = StmtBindingAt(stmt, b0, r);
    *v = RawValue{};
    if (b.indicatorPtr && *b.indicatorPtr == SQL_NULL_DATA) {
        v->isNull = true;
        return ST_OK;
    }
    const SQLLEN given = b.octetLengthPtr ? *b.octetLengthPtr : SQL_NTS;
    if (b.octetLengthPtr && IsDataAtExec(given)) {
        // Never supplied: an empty value.
        const ExecValue* e = FindExecValue(stmt, b0.column, r);
        if (e && e->isNull) v->isNull = true;
        if (e && !e->isNull) {
            v->src = e->data.data();
            v->len = (SQLLEN)e->data.size();
        }
        return ST_OK;
    }
    v->src = (const char*)b.target;
    if (!v->src) {
        v->isNull = true;
        return ST_OK;
    }
    const SQLLEN room = b.bufferLength > 0 ? b.bufferLength : 0;
    if (!IsVariableCType(cType)) {
        v->len = CTypeOctetSize(cType);
        return v->len > 0 ? (StatusCode)ST_OK : (StatusCode)SC_07006_RESTRICTED_TYPE;
    }
    if (given == SQL_NTS || (!b.octetLengthPtr && cType != SQL_C_BINARY)) {
        // Terminated text, never read beyond the bound buffer.
        if (cType == SQL_C_WCHAR) {
            const auto* w = (const SQLWCHAR*)v->src;
            SQLLEN n = 0;
            while ((n + 1) * 2 <= room && w[n]) ++n;
            v->len = 2 * n;
        } else {
            v->len = (SQLLEN)strnlen(v->src, (size_t)room);
        }
        return ST_OK;
    }
    if (!b.octetLengthPtr) {
        v->len = room;
        return ST_OK;
    }
    // A length beyond the bound buffer (a fetched value that did not fit
    // keeps its full length) is refused: cutting it would store a different
    // value, reading on would pass the buffer.
    if (given < 0 || given > room) return SC_S1090_INVALID_LENGTH;
    v->len = given;
    return ST_OK;
}

// The columns of a positioned update or add: bound result columns that are
// not left out (above) and that some row of the block does not mark
// SQL_COLUMN_IGNORE. A row that marks a column so leaves it out of its own
// change (the block says so for that row).
StatusCode ChangedColumns(StmtRec* stmt, const SetPosWork& w, const BlockRows& rows,
                          std::vector<const ColBinding*>* out)
{
    out->clear();
    for (const ColBindingNode* n = stmt->bindings; n; n = n->next) {
        const ColBinding* b = &n->b;
        if (b->column == 0 || !InList(w.columns, b->column)) continue;
        const ColDesc* d = StmtGetColDesc(stmt, b->column, true);
        if (!d) return stmt->pendingCode ? stmt->pendingCode : SC_S1000_GENERAL;
        if (LeftOutOfChanges(*d)) continue;
        bool set = false;
        for (size_t k = 0; k < rows.rows.size() && !set; ++k)
            set = !rows.ignored[k] && !ColumnIgnored(stmt, *b, rows.rows[k]);
        if (set) out->push_back(b);
    }
    return ST_OK;
}

BlockRows OperationRows(const StmtRec* stmt, const SetPosWork& w)
{
    BlockRows rows;
    for (int32_t k = 0; k < w.rows; ++k) {
        const int32_t r = w.firstIndex + k;
        rows.rows.push_back(r);
        rows.ignored.push_back(RowSkipped(stmt, w, r));
        rows.fetched.push_back(w.op == SQL_UPDATE ? r : -1);
    }
    return rows;
}

// Whether the application left bound column b of row r as the fetch gave
// it from rowset row f: that row converted again into a buffer like the
// application's gives the same bytes and length. Such a value is not written
// back, so the data source keeps its own, which a round trip through a C
// type need not give back (JSON, a zoned time's offset, a fraction the C
// type drops, a type without a parameter of its own). A value the fetch
// could not convert into the buffer (infinity into a date structure: the
// row's status was SQL_ROW_ERROR) gave the buffer nothing to change: it is
// left too, and a change of the row's other columns leaves it as stored.
bool LeftAsFetched(StmtRec* stmt, const ColBinding& b0, SQLSMALLINT cType, int32_t r, int32_t f)
{
    const Rowset* rs = stmt->cursor.rowset;
    if (!rs || !rs->rows || f < 0 || f >= rs->rows->rowCount || f >= rs->count) return false;
    // A column the cursor wrote since the fetch no longer holds the value
    // fetched: a value equal to that one is a change back, and is written.
    if (RowsetWritten(rs, f, b0.column)) return false;
    const int16_t status = SCS_GetRowStatus(rs, f + 1);
    if (status == SQL_ROW_DELETED || status == SQL_ROW_NOROW) return false;
    const ColBinding app = StmtBindingAt(stmt, b0, r);
    const SQLLEN given = app.octetLengthPtr ? *app.octetLengthPtr : 0;
    if (!app.target || (app.octetLengthPtr && IsDataAtExec(given))) return false;
    const bool appNull = app.indicatorPtr && *app.indicatorPtr == SQL_NULL_DATA;
    const SQLLEN room = IsVariableCType(cType) ? std::max<SQLLEN>(app.bufferLength, 0) : CTypeOctetSize(cType);
    if (room <= 0 && !IsVariableCType(cType)) return false;
    std::vector<char> again((size_t)room + 8, 0);
    SQLLEN len = 0, ind = 0;
    ColBinding b = app;
    b.cType = cType;
    b.target = again.data();
    b.bufferLength = room;
    // The length is taken whether or not the application asked for it: a
    // binary value bound without one is as long as the fetch gave it.
    b.octetLengthPtr = &len;
    b.indicatorPtr = app.indicatorPtr && app.indicatorPtr != app.octetLengthPtr ? &ind : &len;
    // The conversion's warnings and piece state are the comparison's, not the statement's.
    const StatusCode pending = stmt->pendingCode;
    const GetDataState getData = stmt->getData;
    stmt->getData = GetDataState{};
    const SQLRETURN rc = GetColumn(stmt, f, &b, rs->rows);
    stmt->pendingCode = pending;
    stmt->getData = getData;
    if (rc == SQL_ERROR) return true;
    if (rc == SQL_NO_DATA) return false;
    const bool wasNull = (b.indicatorPtr ? *b.indicatorPtr : 0) == SQL_NULL_DATA;
    if (appNull || wasNull) return appNull && wasNull;
    if (!IsVariableCType(cType)) return memcmp(again.data(), app.target, (size_t)room) == 0;
    if (app.octetLengthPtr && given != len) return false;
    // A cut value compares as far as the buffer holds it; without a length
    // text runs to its terminator, which compares too, and binary is the
    // bytes fetched (what lies behind them in the buffer is no part of it).
    const SQLLEN term = cType == SQL_C_WCHAR ? 2 : cType == SQL_C_CHAR ? 1 : 0;
    SQLLEN held = std::min(len, room);
    if (app.octetLengthPtr) {
        held = std::min(len, room - term);
    } else if (cType == SQL_C_CHAR) {
        held = std::min<SQLLEN>((SQLLEN)strnlen(again.data(), (size_t)room) + 1, room);
    } else if (cType == SQL_C_WCHAR) {
        const auto* w = (const SQLWCHAR*)again.data();
        SQLLEN n = 0;
        while ((n + 1) * 2 <= room && w[n]) ++n;
        held = std::min<SQLLEN>(2 * (n + 1), room);
    }
    return held >= 0 && memcmp(again.data(), app.target, (size_t)held) == 0;
}

// The cells of a new-value block that write a value (or NULL), as (block
// row, column number): taken before the block passes to the cursor layer.
struct WrittenCell {
    int32_t k;
    uint16_t column;
};
std::vector<WrittenCell> CellsWritten(const ColBufSet* block, const int16_t* numbers, uint16_t count)
{
    std::vector<WrittenCell> out;
    for (uint16_t i = 0; block && numbers && i < count && i < block->colCount; ++i)
        for (int32_t k = 0; k < block->rowCount; ++k) {
            const int16_t ind = block->cols[i].indicators[k];
            if (ind == COLBUF_IND_VALUE || ind == COLBUF_IND_NULL) out.push_back({k, (uint16_t)numbers[i]});
        }
    return out;
}

// Room in the held rowset to note the columns a change of its rows writes.
StatusCode RoomForWritten(StmtRec* stmt, const int16_t* numbers, uint16_t count)
{
    int32_t widest = 0;
    for (uint16_t i = 0; numbers && i < count; ++i) widest = std::max<int32_t>(widest, numbers[i] + 1);
    return RowsetRoomForWritten(stmt->cursor.rowset, widest);
}

// Notes in the held rowset the columns the change wrote into its rows, so
// that a later change of the same rows compares with what they hold now,
// not with what was fetched. Only a row the change is known not to have
// written (an error, a conflict, no row, a row deleted) is left out: a column
// noted needlessly is merely written again.
void NoteWritten(StmtRec* stmt, const BlockRows& rows, const std::vector<WrittenCell>& cells, const int16_t* statuses)
{
    for (const WrittenCell& cell : cells) {
        if ((size_t)cell.k >= rows.fetched.size()) continue;
        const int16_t status = statuses ? statuses[cell.k] : (int16_t)SQL_ROW_UPDATED;
        if (status == SQL_ROW_ERROR || status == SQL_ROW_NOROW || status == SQL_ROW_DELETED) continue;
        RowsetNoteWritten(stmt->cursor.rowset, rows.fetched[(size_t)cell.k], cell.column);
    }
}

void FreeBlock(ColBufSet* block)
{
    if (!block) return;
    ColBufSetFree(block);
    free(block);
}

// Starts an operation that may collect values at execution: SQL_NEED_DATA
// when a bound value comes at execution, SQL_SUCCESS when none does.
SQLRETURN StmtSetPosNeedData(StmtRec* stmt, int32_t row, uint16_t op, bool bulk, int32_t rows,
                             std::vector<uint16_t> columns)
{
    if (stmt->needDataState) return Post(stmt, SC_S1010_SEQUENCE);
    StmtSetPosFree(stmt);
    stmt->setPos = new (std::nothrow) SetPosWork{};
    if (!stmt->setPos) return Post(stmt, SC_S1001_NO_MEMORY);
    SetPosWork& w = *stmt->setPos;
    w.row = row;
    w.op = op;
    w.bulk = bulk;
    w.firstIndex = row > 0 ? row - 1 : 0;
    w.rows = row > 0 ? 1 : rows;
    w.scanRow = w.firstIndex;
    w.columns = std::move(columns);
    if (!ScanExecColumns(stmt, w)) return SQL_SUCCESS;
    stmt->needDataState = bulk ? NEED_DATA_BULK : NEED_DATA_SETPOS;
    return SQL_NEED_DATA;
}

// Statuses of the rows of an operation the cursor layer answered, one for
// every row it covers: to the cursor's rowset and to the application's
// status array. A row the row-operation array leaves out keeps its entry; a
// row past the end of the rowset says so again.
void ApplyStatuses(StmtRec* stmt, const BlockRows& rows, const int16_t* statuses)
{
    if (!statuses) return;
    SCS_CURSOR& c = stmt->cursor;
    SQLUSMALLINT* app = SetPosStatuses(stmt);
    for (size_t k = 0; k < rows.rows.size(); ++k) {
        const int32_t r = rows.rows[k];
        if (RowOpIgnored(stmt, r)) continue;
        // A row the layer did not come to (a failure ended the work) keeps its entry.
        if (!rows.ignored[k] && statuses[k] == SQL_ROW_NOROW) continue;
        const int16_t status = rows.ignored[k] ? (int16_t)SQL_ROW_NOROW : statuses[k];
        // A row whose change failed (a conflict, a refusal) is still the row
        // fetched: it reads, refreshes and changes again as before.
        if (!rows.ignored[k] && status != SQL_ROW_ERROR) SCS_SetRowStatus(c.rowset, r + 1, status);
        if (app && r < BoundRows(stmt)) app[r] = (SQLUSMALLINT)status;
    }
}

// What a positioned or bulk change answers: some rows changed is a warning.
// A change done whole, with a warning: more rows than one, a conflict, or a
// note that its timeout or cancel came after it completed.
bool ChangeWarns(StatusCode st)
{
    return st == SC_01S04_MANY_ROWS_CHANGED || st == SC_01001_CURSOR_CONFLICT || st == SC_01000_GENERAL_WARNING;
}

// A conflict of a change of many rows gets a record for each row it could
// not change, carrying that row's number (rowset rows for SQLSetPos, rows of
// the bound arrays for SQLBulkOperations).
void PostRowConflicts(StmtRec* stmt, StatusCode st, const std::vector<int32_t>& rowsInError)
{
    if (st != SC_01001_CURSOR_CONFLICT) return;
    char body[SQLSTATE_MESSAGE_MAX];
    SqlStateMessage(st, body, sizeof body);
    for (const int32_t row : rowsInError) {
        const std::string text = std::string(body) + " in row " + std::to_string(row) + DIAG_STATE_MARKER +
                                 SqlStateText(st) + "]";
        DiagListAppendRow(&stmt->diagList, text.c_str(), 0, row);
    }
}

SQLRETURN ChangeAnswer(StmtRec* stmt, StatusCode st, const int16_t* statuses, const BlockRows& rows)
{
    if (st == ST_OK) return SQL_SUCCESS;
    StmtPullAgentMsgs(stmt);
    stmt->pendingCode = st;
    if (stmt->setPos && stmt->setPos->row == 0 && statuses) {
        std::vector<int32_t> inError;
        for (size_t k = 0; k < rows.rows.size(); ++k)
            if (!rows.ignored[k] && statuses[k] == SQL_ROW_ERROR) inError.push_back(rows.rows[k] + 1);
        PostRowConflicts(stmt, st, inError);
    }
    if (ChangeWarns(st)) return SQL_SUCCESS_WITH_INFO;
    if (st == SC_01S01_ROW_ERROR && statuses) {
        for (size_t k = 0; k < rows.rows.size(); ++k)
            if (!rows.ignored[k] && statuses[k] != SQL_ROW_ERROR) return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_ERROR;
}

bool StatusesFollow(StatusCode st)
{
    return st == ST_OK || ChangeWarns(st) || st == SC_01S03_NO_ROWS_CHANGED || st == SC_01S01_ROW_ERROR;
}

// The new-value block of an update or add and its column numbers.
StatusCode ChangeBlock(StmtRec* stmt, const SetPosWork& w, const BlockRows& rows, ColBufSet** block,
                       int16_t** numbers, uint16_t* count)
{
    std::vector<const ColBinding*> cols;
    StatusCode st = ChangedColumns(stmt, w, rows, &cols);
    if (st != ST_OK) return st;
    if (cols.empty()) return SC_21S02_DERIVED_TABLE_DEGREE;
    if ((st = BuildValueBlock(stmt, cols, rows, block)) != ST_OK) return st;
    *numbers = (int16_t*)malloc(sizeof(int16_t) * cols.size());
    if (*numbers && stmt->ownerConn->cn_narrowAgent) st = ColBufSetToAnsi(*block);
    if (!*numbers || st != ST_OK) {
        if (!*numbers) st = SC_S1001_NO_MEMORY;
        FreeBlock(*block);
        free(*numbers);
        *block = nullptr;
        *numbers = nullptr;
        return st;
    }
    for (size_t i = 0; i < cols.size(); ++i) (*numbers)[i] = (int16_t)cols[i]->column;
    *count = (uint16_t)cols.size();
    return ST_OK;
}

// Update, delete and add: the block goes to the cursor layer, which owns it
// (and the column numbers) from the call on.
SQLRETURN RunOperation(StmtRec* stmt, uint16_t op)
{
    SetPosWork& w = *stmt->setPos;
    const BlockRows rows = OperationRows(stmt, w);
    // Every row left out (the row operation array, no row there): nothing
    // to do, and nothing failed.
    if (std::find(rows.ignored.begin(), rows.ignored.end(), false) == rows.ignored.end()) {
        stmt->needDataState = 0;
        return SQL_SUCCESS;
    }
    ColBufSet* block = nullptr;
    int16_t* numbers = nullptr;
    uint16_t count = 0;
    StatusCode st = op == SQL_DELETE ? BuildDeleteBlock(rows, &block)
                                     : ChangeBlock(stmt, w, rows, &block, &numbers, &count);
    if (st == ST_OK) st = RoomForWritten(stmt, numbers, count);
    if (st != ST_OK) {
        FreeBlock(block);
        free(numbers);
        return Post(stmt, st);
    }
    const std::vector<WrittenCell> written = CellsWritten(block, numbers, count);
    stmt->needDataState = 0;
    int16_t* statuses = nullptr;
    st = StmtOps(stmt)->SetPos(stmt->hAgentStmt, w.row > 0 ? w.row : ALL_ROWS, op, &statuses, block, numbers);
    // A failure that came before any row was tried leaves the entries alone.
    bool tried = StatusesFollow(st);
    for (size_t k = 0; statuses && !tried && k < rows.rows.size(); ++k)
        tried = !rows.ignored[k] && statuses[k] != SQL_ROW_NOROW;
    if (tried) ApplyStatuses(stmt, rows, statuses);
    if (tried) NoteWritten(stmt, rows, written, statuses);
    // The rows changed hold the values fetched until something reads them.
    if (op == SQL_UPDATE && StatusesFollow(st)) stmt->ownUpdates = stmt->cursor.rowset;
    SQLRETURN rc = ChangeAnswer(stmt, st, statuses, rows);
    free(statuses);
    return rc;
}

// A forward-only cursor of one-row rowsets holds its row in the fetch block,
// not in a rowset.
bool RowFromBlock(const StmtRec* stmt)
{
    return stmt->cursor.cursorType == SQL_CURSOR_FORWARD_ONLY && !stmt->cursor.rowset;
}

// The checks that come before anything is sent.
SQLRETURN CheckSetPos(StmtRec* stmt, int32_t row, uint16_t op)
{
    SCS_CURSOR& c = stmt->cursor;
    // No rowset reaches past its size: the size of the rowset fetched, or
    // before a fetch (and for new rows) the bound arrays'.
    const int32_t size = op == SQL_ADD || !c.rowset ? BoundRows(stmt) : RowsetEntries(stmt);
    if (row > size) return Post(stmt, SC_S1107_ROW_VALUE);
    // A forward-only cursor only moves to a row of its rowset (so that
    // SQLGetData reads it, as for SQL_GD_BLOCK).
    if (c.cursorType == SQL_CURSOR_FORWARD_ONLY && op != SQL_POSITION) return Post(stmt, SC_S1109_CURSOR_POSITION);
    // A change asked of a read-only cursor is an operation out of range for it.
    if (c.concurrency == SQL_CONCUR_READ_ONLY && IsChange(op)) return Post(stmt, SC_S1092_OPTION_TYPE);
    if (stmt->state != 2) return Post(stmt, SC_24000_CURSOR_STATE);
    if (op == SQL_ADD) return SQL_SUCCESS;
    if (row == 0 && op == SQL_POSITION) return Post(stmt, SC_S1107_ROW_VALUE);
    if (RowFromBlock(stmt)) {
        const bool onRow = stmt->cacheRow > 0 && stmt->cacheRow <= stmt->rowCache.rowCount;
        return onRow ? SQL_SUCCESS : Post(stmt, SC_24000_CURSOR_STATE);
    }
    if (!c.rowset || c.position == SCS_POS_BEFORE || c.position == SCS_POS_AFTER)
        return Post(stmt, SC_24000_CURSOR_STATE);
    const bool needsLiveRow = op == SQL_UPDATE || op == SQL_DELETE || op == SQL_REFRESH;
    int32_t existing = 0;
    for (int32_t r = row ? row : 1; r <= (row ? row : RowsetEntries(stmt)); ++r) {
        const int16_t status = SCS_GetRowStatus(c.rowset, r);
        // A single row must exist; row 0 acts on the rows that do.
        if (status == SQL_ROW_NOROW) continue;
        ++existing;
        if (row == 0 && RowOpIgnored(stmt, r - 1)) continue;
        // Row 0 updates or deletes the rows beside one deleted or in error:
        // that row fails as one found gone while the change runs does; a
        // refresh reads the others again and shows that row as it stands.
        const bool alongside = row == 0;
        if (needsLiveRow && !alongside && (status == SQL_ROW_DELETED || status == SQL_ROW_ERROR))
            return Post(stmt, SC_S1109_CURSOR_POSITION);
    }
    if (existing == 0) return Post(stmt, SC_S1109_CURSOR_POSITION);
    return SQL_SUCCESS;
}

// Rows (1-based) of the held rowset read again by their bookmarks: the
// values of the rows that are still there, and with takeStatus every row's
// status. A row without a bookmark (one in error) stays as it is.
StatusCode ReadRowsByBookmark(StmtRec* stmt, const std::vector<int32_t>& rows, bool takeStatus, bool* warned)
{
    SCS_CURSOR& c = stmt->cursor;
    Rowset* rs = c.rowset;
    const DRV_OPS* ops = StmtOps(stmt);
    if (!rs || !rs->rows || !ops->BulkOperations) return ST_OK;
    std::vector<int32_t> read, marks;
    for (int32_t r : rows) {
        int32_t mark = 0;
        if (r < 1 || r > rs->count || r > rs->rows->rowCount || SCS_GetBookmark(&c, (uint32_t)(r - 1), &mark) != ST_OK)
            continue;
        read.push_back(r);
        marks.push_back(mark);
    }
    if (marks.empty()) return ST_OK;
    int16_t* statuses = nullptr;
    int32_t found = 0;
    Rowset* fresh = nullptr;
    StatusCode st = ops->BulkOperations(stmt->hAgentStmt, SQL_FETCH_BY_BOOKMARK, marks.data(), (int32_t)marks.size(),
                                        nullptr, nullptr, 0, &statuses, &found, &fresh);
    *warned = StmtTakeWarning(stmt, &st) || *warned;
    for (size_t i = 0; st == ST_OK && fresh && fresh->rows && statuses && i < read.size(); ++i) {
        if (statuses[i] != SQL_ROW_DELETED && (int32_t)i < fresh->rows->rowCount) {
            st = ColBufSetCopyRow(rs->rows, fresh->rows, read[i] - 1, (int32_t)i, 0);
            if (st == ST_OK) RowsetReadAgain(rs, read[i] - 1);
        }
        if (st == ST_OK && takeStatus) SCS_SetRowStatus(rs, read[i], statuses[i]);
    }
    free(statuses);
    RowsetFree(&fresh);
    return st;
}

// A static cursor that changes rows reads the rows refreshed again by their
// keys into its copy, then from the copy: they show as they are now (a row
// gone as deleted), and later changes compare with that. A read-only copy
// keeps what it holds.
StatusCode ReadStaticAgain(StmtRec* stmt, int32_t row, bool* warned)
{
    SCS_CURSOR& c = stmt->cursor;
    const DRV_OPS* ops = StmtOps(stmt);
    if (c.concurrency == SQL_CONCUR_READ_ONLY || !c.rowset || !ops->SetPos) return ST_OK;
    const int32_t position = c.position;
    int16_t* none = nullptr;
    StatusCode st = ops->SetPos(stmt->hAgentStmt, row > 0 ? row : ALL_ROWS, SQL_REFRESH, &none, nullptr, nullptr);
    free(none);
    std::vector<int32_t> rows;
    for (int32_t r = row > 0 ? row : 1; r <= (row > 0 ? row : RowsetEntries(stmt)); ++r)
        if (SCS_GetRowStatus(c.rowset, r) != SQL_ROW_NOROW) rows.push_back(r);
    if (st == ST_OK) st = ReadRowsByBookmark(stmt, rows, true, warned);
    // The refresh of every row took the cursor layer off the row the cursor is on.
    if (st == ST_OK && row == 0 && position > 0) {
        st = ops->SetPos(stmt->hAgentStmt, position, SQL_POSITION, &none, nullptr, nullptr);
        free(none);
    }
    return st;
}

// The rowset of a keyed cursor is read again by its keys: values others
// changed come in and rows others deleted say so. A keyset-driven cursor
// reads its rows where they stand in the keyset; a dynamic or mixed one
// reads the rows of its current window again (a fetch RELATIVE 0). A static
// cursor's rows are a copy: it keeps the rowset it holds, as does a rowset
// that no longer stands where a fetch put it. For one row only that row's
// values and status change: the others keep what the application was shown.
// The rowset stays where it was and the cursor on its row.
StatusCode ReadRowsetAgain(StmtRec* stmt, int32_t row, bool* warned)
{
    SCS_CURSOR& c = stmt->cursor;
    if (c.cursorType == SQL_CURSOR_STATIC) return ReadStaticAgain(stmt, row, warned);
    const bool keyset = c.cursorType == SQL_CURSOR_KEYSET_DRIVEN && c.keysetSize == 0;
    const bool windowed = c.cursorType == SQL_CURSOR_DYNAMIC || (c.cursorType == SQL_CURSOR_KEYSET_DRIVEN && !keyset);
    if (keyset ? c.firstRow < 1 : !windowed || !c.rowset || !c.rowset->rows) return ST_OK;
    const DRV_OPS* ops = StmtOps(stmt);
    Rowset* fresh = nullptr;
    int32_t rows = 0, total = c.rowCount;
    StatusCode st = SC_S1C00_NOT_CAPABLE;
    if (ops->FetchScroll)
        st = ops->FetchScroll(stmt->hAgentStmt, &fresh, keyset ? c.firstRow : 0, &rows, &total,
                              keyset ? SQL_FETCH_ABSOLUTE : SQL_FETCH_RELATIVE);
    else if (ops->ExtendedFetch && keyset)
        st = ops->ExtendedFetch(stmt->hAgentStmt, &fresh, c.firstRow, &rows, &total);
    *warned = StmtTakeWarning(stmt, &st);
    if (st != ST_OK || !fresh) {
        // The rowset held stays as it was.
        RowsetFree(&fresh);
        return st != ST_OK ? st : SC_S1000_GENERAL;
    }
    const int32_t position = c.position;
    if (row > 0) {
        const bool values = fresh->rows && fresh->rows->rowCount >= row;
        st = values ? ColBufSetCopyRow(c.rowset->rows, fresh->rows, row - 1, row - 1, 1) : (StatusCode)ST_OK;
        if (st == ST_OK) {
            SCS_SetRowStatus(c.rowset, row, SCS_GetRowStatus(fresh, row));
            if (values) RowsetReadAgain(c.rowset, row - 1);
        }
        RowsetFree(&fresh);
        if (st != ST_OK) return SC_S1000_GENERAL;
    } else {
        StmtFreeFetchBuffers(stmt);
        c.rowset = fresh;
    }
    c.rowCount = total;
    c.position = position;
    // The read put the cursor layer on the rowset's first row: back to ours.
    // A refresh of one row tells it so: the others keep what they compare.
    if (position > 0 && ops->SetPos) {
        int16_t* none = nullptr;
        st = ops->SetPos(stmt->hAgentStmt, position, row > 0 ? SQL_REFRESH : SQL_POSITION, &none, nullptr, nullptr);
        free(none);
    }
    return st;
}

}  // namespace

bool StmtCollectsColumns(const StmtRec* stmt)
{
    switch (stmt->needDataState) {
    case NEED_DATA_SETPOS: case NEED_DATA_BULK: case NEED_DATA_SETPOS_ALL_IN: case NEED_DATA_BULK_ALL_IN: return true;
    default: return false;
    }
}

// Read back when the held rowset is next read rather than after every
// update, so that an update alone costs no extra read. A keyset-driven
// cursor reads rows by their bookmarks without moving, and without touching
// the values its value comparison holds for the rows it did not change.
StatusCode StmtReadBackOwnUpdates(StmtRec* stmt, bool* warned)
{
    SCS_CURSOR& c = stmt->cursor;
    Rowset* rs = c.rowset;
    const bool pending = stmt->ownUpdates && stmt->ownUpdates == rs;
    stmt->ownUpdates = nullptr;
    // Rows are read back by bookmark: keyset-driven cursors from the data
    // source, static ones from their copy, which took the update.
    const bool byBookmark =
        (c.cursorType == SQL_CURSOR_KEYSET_DRIVEN && c.keysetSize == 0) || c.cursorType == SQL_CURSOR_STATIC;
    if (!pending || !rs->rows || !byBookmark) return ST_OK;
    std::vector<int32_t> rows;
    for (int32_t r = 1; r <= rs->count && r <= rs->rows->rowCount; ++r)
        if (SCS_GetRowStatus(rs, r) == SQL_ROW_UPDATED) rows.push_back(r);
    // A row gone since keeps what it showed; its status says so at the next fetch.
    return ReadRowsByBookmark(stmt, rows, false, warned);
}

void StmtSetPosFree(StmtRec* stmt)
{
    delete stmt->setPos;
    stmt->setPos = nullptr;
}

SQLRETURN StmtSetPosDispatch(StmtRec* stmt, SQLULEN row, uint16_t op, uint16_t lock)
{
    // Operations and locks ODBC does not define are refused before anything else.
    if (op > SQL_ADD || lock > SQL_LOCK_UNLOCK) return Post(stmt, SC_S1092_OPTION_TYPE);
    if (lock != SQL_LOCK_NO_CHANGE) return Post(stmt, SC_S1C00_NOT_CAPABLE);
    // Rows are 32-bit inside; beyond that no rowset reaches.
    if (row > (SQLULEN)INT32_MAX) return Post(stmt, SC_S1107_ROW_VALUE);
    return StmtSetPos(stmt, (int32_t)row, op);
}

SQLRETURN StmtSetPos(StmtRec* stmt, int32_t row, uint16_t op)
{
    if (!(stmt->ownerConn->cn_caps & CAP_SCROLL_CURSORS)) return Post(stmt, SC_IM001_NOT_SUPPORTED);
    SCS_CURSOR& c = stmt->cursor;
    const bool resume = stmt->needDataState == NEED_DATA_SETPOS_ALL_IN && stmt->setPos;
    if (!resume) {
        SQLRETURN rc = CheckSetPos(stmt, row, op);
        if (rc != SQL_SUCCESS) return rc;
        // Row 0 acts on the whole rowset and leaves the cursor where it stood
        // (its rows' bookmarks and values stay readable). The one row of the
        // fetch block is where the cursor stands already.
        if (RowFromBlock(stmt)) {
            stmt->getData = GetDataState{};
            return SQL_SUCCESS;
        }
        if (op != SQL_ADD && row != 0) {
            StatusCode st = SCS_SetRowPos(&c, row);
            if (st != ST_OK) return Post(stmt, st);
        }
        c.setPosRow = row;
        c.setPosOp = op;
        stmt->getData = GetDataState{};
        if (op == SQL_POSITION) {
            int16_t* none = nullptr;
            StatusCode st = StmtOps(stmt)->SetPos ? StmtOps(stmt)->SetPos(stmt->hAgentStmt, row, SQL_POSITION, &none,
                                                                           nullptr, nullptr)
                                                   : (StatusCode)ST_OK;
            free(none);
            if (st != ST_OK) {
                StmtPullAgentMsgs(stmt);
                return Post(stmt, st);
            }
            return SQL_SUCCESS;
        }
        if (op == SQL_REFRESH) {
            // The rows the cursor updated show what it wrote, as the next
            // fetch would, not what they held before (a static copy's rows).
            bool warned = false, readBack = false;
            StatusCode st = StmtReadBackOwnUpdates(stmt, &readBack);
            if (st == ST_OK) st = ReadRowsetAgain(stmt, row, &warned);
            warned = warned || readBack;
            if (st != ST_OK) {
                StmtPullAgentMsgs(stmt);
                return Post(stmt, st);
            }
            return StmtWarned(warned, StmtRowsetToBindings(stmt, SetPosStatuses(stmt), row, 1));
        }
        if (!StmtOps(stmt)->SetPos) return Post(stmt, SC_S1C00_NOT_CAPABLE);
        const int32_t rows = op == SQL_ADD ? BoundRows(stmt) : RowsetEntries(stmt);
        if (op == SQL_DELETE) {
            StmtSetPosFree(stmt);
            stmt->setPos = new (std::nothrow) SetPosWork{};
            if (!stmt->setPos) return Post(stmt, SC_S1001_NO_MEMORY);
            stmt->setPos->row = row;
            stmt->setPos->op = op;
            stmt->setPos->firstIndex = row > 0 ? row - 1 : 0;
            stmt->setPos->rows = row > 0 ? 1 : rows;
        } else {
            rc = StmtSetPosNeedData(stmt, row, op, false, rows, {});
            if (rc != SQL_SUCCESS) return rc;
        }
    }
    SQLRETURN rc = RunOperation(stmt, stmt->setPos->op);
    stmt->needDataState = 0;
    StmtSetPosFree(stmt);
    return rc;
}

SQLRETURN DoSetPos(void* rec, const ArgSlot* a)
{
    return StmtSetPosDispatch((StmtRec*)rec, (SQLULEN)a[0], (uint16_t)a[1], (uint16_t)a[2]);
}

// ---- data at execution for bound columns -------------------------------------------

SQLRETURN NextExecColumn(StmtRec* stmt, SQLPOINTER* out)
{
    SetPosWork* w = stmt->setPos;
    if (!w) return Post(stmt, SC_S1010_SEQUENCE);
    if (stmt->needDataState == NEED_DATA_SETPOS_ALL_IN) return StmtSetPos(stmt, w->row, w->op);
    if (stmt->needDataState == NEED_DATA_BULK_ALL_IN) return StmtBulkOperations(stmt, (int16_t)w->op);
    const std::vector<const ColBinding*> bs = Bindings(stmt);
    if (w->scanCol >= bs.size()) return Post(stmt, SC_S1010_SEQUENCE);
    const ColBinding& b = *bs[w->scanCol];
    ExecValue* v = FindExecValue(stmt, b.column, w->scanRow);
    if (!v) {
        w->values.push_back(ExecValue{b.column, w->scanRow, false, {}});
        v = &w->values.back();
    }
    v->isNull = false;
    v->data.clear();
    w->current = (int32_t)(v - w->values.data());
    if (out) *out = StmtBindingAt(stmt, b, w->scanRow).target;
    ++w->scanCol;
    if (!ScanExecColumns(stmt, *w))
        stmt->needDataState = stmt->needDataState == NEED_DATA_SETPOS ? NEED_DATA_SETPOS_ALL_IN : NEED_DATA_BULK_ALL_IN;
    return SQL_NEED_DATA;
}

SQLRETURN AppendColumnData(StmtRec* stmt, const char* data, SQLLEN len)
{
    SetPosWork* w = stmt->setPos;
    if (!w || w->current < 0 || (size_t)w->current >= w->values.size()) return Post(stmt, SC_S1010_SEQUENCE);
    ExecValue& v = w->values[(size_t)w->current];
    if (len == SQL_NULL_DATA) {
        v.isNull = true;
        v.data.clear();
        return SQL_SUCCESS;
    }
    if (!data) return Post(stmt, SC_S1009_INVALID_ARG);
    SQLSMALLINT cType = SQL_C_CHAR;
    for (const ColBinding* b : Bindings(stmt))
        if (b->column == v.column) {
            const ColDesc* d = StmtGetColDesc(stmt, b->column);
            cType = d ? ResolvedCType(stmt, *b, *d) : b->cType;
        }
    if (!IsVariableCType(cType)) {
        // A fixed-size value comes whole, in one piece.
        if (!v.data.empty()) return Post(stmt, SC_S1019_PIECES_TYPE);
        len = CTypeOctetSize(cType);
    } else if (len == SQL_NTS) {
        if (cType == SQL_C_WCHAR) {
            SQLLEN n = 0;
            while (((const SQLWCHAR*)data)[n]) ++n;
            len = 2 * n;
        } else {
            len = (SQLLEN)strlen(data);
        }
    }
    if (len < 0) return Post(stmt, SC_S1090_INVALID_LENGTH);
    v.isNull = false;
    v.data.append(data, (size_t)len);
    return SQL_SUCCESS;
}

// ---- blocks ------------------------------------------------------------------------

StatusCode BuildValueBlock(StmtRec* stmt, const std::vector<const ColBinding*>& cols, const BlockRows& rows,
                           ColBufSet** out)
{
    *out = nullptr;
    struct Cell {
        int16_t indicator = COLBUF_IND_NULL;
        std::string bytes;
    };
    struct Column {
        uint32_t kind = VK_CHAR;
        int64_t width = 0;
        std::vector<Cell> cells;
    };
    std::vector<Column> plan(cols.size());
    // Every value is converted first, so each column's kind and width are
    // known before the block is allocated and no value outgrows its cell.
    for (size_t i = 0; i < cols.size(); ++i) {
        const ColBinding& b = *cols[i];
        const ColDesc* d = StmtGetColDesc(stmt, b.column);
        if (!d) return SC_S1000_GENERAL;
        const SQLSMALLINT cType = ResolvedCType(stmt, b, *d);
        int32_t fixed = 0;
        Column& col = plan[i];
        col.kind = AgentBlockKind(cType, (SQLSMALLINT)d->sqlType, &fixed);
        SQLLEN longest = 0;
        for (size_t k = 0; k < rows.rows.size(); ++k) {
            Cell cell;
            if (rows.ignored[k] || ColumnIgnored(stmt, b, rows.rows[k])) {
                cell.indicator = rows.ignored[k] ? COLBUF_IND_IGNORE : COLBUF_IND_COLUMN_IGNORE;
                col.cells.push_back(std::move(cell));
                continue;
            }
            // A row known deleted is refused as a row, whatever its buffers
            // hold; a value left as fetched is not written back.
            if (k < rows.fetched.size() && (KnownDeleted(stmt, rows.fetched[k]) ||
                                            LeftAsFetched(stmt, b, cType, rows.rows[k], rows.fetched[k]))) {
                cell.indicator = COLBUF_IND_UNCHANGED;
                col.cells.push_back(std::move(cell));
                continue;
            }
            RawValue v;
            StatusCode st = ColumnValue(stmt, b, cType, rows.rows[k], &v);
            if (st != ST_OK) return st;
            if (!v.isNull) {
                const char* src = v.src ? v.src : "";
                SQLLEN len = v.len;
                std::string scratch;
                if (!AgentBlockValue(cType, (SQLSMALLINT)d->sqlType, &src, &len, &scratch)) return SC_22018_CAST_VALUE;
                cell.indicator = COLBUF_IND_VALUE;
                cell.bytes.assign(src, (size_t)std::max<SQLLEN>(len, 0));
                longest = std::max<SQLLEN>(longest, (SQLLEN)cell.bytes.size());
                if (fixed == 0) col.kind = AgentBlockKindHolding(col.kind, src, len);
            }
            col.cells.push_back(std::move(cell));
        }
        col.width = fixed > 0 ? fixed : AgentBlockWidth(col.kind, longest, true);
        if (col.width <= 0 || col.width > INT32_MAX / 2) return SC_S1001_NO_MEMORY;
    }
    auto* block = (ColBufSet*)calloc(1, sizeof(ColBufSet));
    if (!block || ColBufSetInit(block, (uint32_t)cols.size()) != ST_OK) {
        free(block);
        return SC_S1001_NO_MEMORY;
    }
    block->colCount = (uint16_t)cols.size();
    for (size_t i = 0; i < plan.size(); ++i) {
        block->cols[i].kind = plan[i].kind;
        block->cols[i].width = (int32_t)plan[i].width;
    }
    if (ColBufSetAlloc(block, (int32_t)rows.rows.size()) != ST_OK) {
        FreeBlock(block);
        return SC_S1001_NO_MEMORY;
    }
    for (size_t i = 0; i < plan.size(); ++i) {
        ColBuf& col = block->cols[i];
        for (size_t k = 0; k < plan[i].cells.size(); ++k) {
            const Cell& cell = plan[i].cells[k];
            col.indicators[k] = cell.indicator;
            if (cell.indicator != COLBUF_IND_VALUE) continue;
            AgentBlockPut(col, ColBufCell(&col, k), cell.bytes.data(), (SQLLEN)cell.bytes.size());
        }
    }
    block->rowCount = (int32_t)rows.rows.size();
    *out = block;
    return ST_OK;
}

StatusCode BuildDeleteBlock(const BlockRows& rows, ColBufSet** out)
{
    *out = nullptr;
    auto* block = (ColBufSet*)calloc(1, sizeof(ColBufSet));
    if (!block || ColBufSetInit(block, 1) != ST_OK) {
        free(block);
        return SC_S1001_NO_MEMORY;
    }
    block->colCount = 1;
    block->cols[0].kind = VK_BIT;
    block->cols[0].width = 1;
    if (ColBufSetAlloc(block, (int32_t)rows.rows.size()) != ST_OK) {
        FreeBlock(block);
        return SC_S1001_NO_MEMORY;
    }
    for (size_t k = 0; k < rows.rows.size(); ++k)
        block->cols[0].indicators[k] = rows.ignored[k] ? COLBUF_IND_IGNORE : COLBUF_IND_NULL;
    block->rowCount = (int32_t)rows.rows.size();
    *out = block;
    return ST_OK;
}

StatusCode ReadBookmarks(const StmtRec* stmt, int32_t n, std::vector<int32_t>* out)
{
    out->clear();
    const ColBinding* mark = nullptr;
    for (const ColBindingNode* p = stmt->bindings; p; p = p->next)
        if (p->b.column == 0) mark = &p->b;
    if (!mark || !mark->target) return SC_S1092_OPTION_TYPE;
    // The width the application bound, and the step between rows: the row
    // size for row-wise binding, the element for column-wise binding.
    size_t width;
    switch (mark->cType) {
    case SQL_C_BOOKMARK: width = sizeof(SQLULEN); break;
    case SQL_C_VARBOOKMARK: width = 4; break;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: width = 4; break;
    default: return SC_07006_RESTRICTED_TYPE;
    }
    if (mark->cType == SQL_C_VARBOOKMARK && mark->bufferLength < 4) return SC_S1090_INVALID_LENGTH;
    for (int32_t i = 0; i < n; ++i) {
        const char* at = (const char*)StmtBindingAt(stmt, *mark, i).target;
        int64_t v = 0;
        if (width == 8) {
            uint64_t u;
            memcpy(&u, at, sizeof u);
            v = u > (uint64_t)INT32_MAX ? -1 : (int64_t)u;
        } else {
            int32_t s;
            memcpy(&s, at, sizeof s);
            v = s;
        }
        out->push_back(v < 0 ? -1 : (int32_t)v);
    }
    return ST_OK;
}

// ---- SQLBulkOperations -----------------------------------------------------------------

namespace {

// Bookmarks name rows of the current rowset that exist.
bool InRowset(const StmtRec* stmt, int32_t bookmark)
{
    const SCS_CURSOR& c = stmt->cursor;
    if (!c.rowset || c.firstRow < 1 || bookmark < c.firstRow) return false;
    const int64_t r = (int64_t)bookmark - c.firstRow + 1;
    return r <= RowsetEntries(stmt) && SCS_GetRowStatus(c.rowset, (int32_t)r) != SQL_ROW_NOROW;
}

void BulkFinish(StmtRec* stmt, int16_t op, int32_t n, const int16_t* statuses)
{
    if (op != SQL_ADD && stmt->IRD->arrayStatusPtr) {
        const int32_t room = std::min(n, BoundRows(stmt));
        for (int32_t i = 0; i < room; ++i)
            stmt->IRD->arrayStatusPtr[i] = statuses ? (SQLUSMALLINT)statuses[i] : (SQLUSMALLINT)SQL_ROW_ERROR;
    }
    if (stmt->IRD->rowsProcessedPtr) *stmt->IRD->rowsProcessedPtr = (SQLULEN)n;
    // The rowset no longer stands where a fetch put it.
    stmt->cursor.firstRow = -1;
}

SQLRETURN RunBulk(StmtRec* stmt, int16_t op, int32_t n)
{
    SetPosWork& w = *stmt->setPos;
    const DRV_OPS* ops = StmtOps(stmt);
    ColBufSet* block = nullptr;
    int16_t* numbers = nullptr;
    uint16_t count = 0;
    StatusCode st = ST_OK;
    BlockRows rows;
    std::vector<WrittenCell> written;
    if (op == SQL_UPDATE_BY_BOOKMARK) {
        // A row of the held rowset is compared with what it was fetched as
        // only while the rowset stands where a fetch put it.
        for (int32_t i = 0; i < n; ++i) {
            rows.rows.push_back(i);
            rows.ignored.push_back(false);
            rows.fetched.push_back(stmt->cursor.firstRow >= 1 ? w.bookmarks[(size_t)i] - stmt->cursor.firstRow : -1);
        }
        if ((st = ChangeBlock(stmt, w, rows, &block, &numbers, &count)) == ST_OK)
            st = RoomForWritten(stmt, numbers, count);
        if (st != ST_OK) {
            FreeBlock(block);
            free(numbers);
            return Post(stmt, st);
        }
        written = CellsWritten(block, numbers, count);
    }
    stmt->needDataState = 0;
    int16_t* statuses = nullptr;
    int32_t done = 0;
    Rowset* fetched = nullptr;
    st = ops->BulkOperations(stmt->hAgentStmt, (uint16_t)op, w.bookmarks.data(), n, block, numbers, count, &statuses,
                             &done, op == SQL_FETCH_BY_BOOKMARK ? &fetched : nullptr);
    NoteWritten(stmt, rows, written, statuses);
    SQLRETURN rc;
    if (op == SQL_FETCH_BY_BOOKMARK) {
        if (st == ST_OK && fetched) {
            StmtFreeFetchBuffers(stmt);
            stmt->cursor.rowset = fetched;
            rc = StmtRowsetToBindings(stmt, nullptr, 0, 2);
        } else {
            // A failed fetch leaves the rowset as it was.
            RowsetFree(&fetched);
            free(statuses);
            statuses = nullptr;
            StmtPullAgentMsgs(stmt);
            rc = Post(stmt, st != ST_OK ? st : SC_S1000_GENERAL);
        }
    } else {
        rc = SQL_SUCCESS;
        if (st != ST_OK) {
            StmtPullAgentMsgs(stmt);
            stmt->pendingCode = st;
            std::vector<int32_t> inError;
            for (int32_t i = 0; statuses && i < n; ++i)
                if (statuses[i] == SQL_ROW_ERROR) inError.push_back(i + 1);
            PostRowConflicts(stmt, st, inError);
            rc = ChangeWarns(st) ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
        }
    }
    BulkFinish(stmt, op, n, statuses);
    free(statuses);
    return rc;
}

}  // namespace

SQLRETURN StmtBulkOperations(StmtRec* stmt, int16_t op)
{
    SCS_CURSOR& c = stmt->cursor;
    const int32_t n = BoundRows(stmt);
    if (stmt->needDataState == NEED_DATA_BULK_ALL_IN && stmt->setPos && stmt->setPos->bulk) {
        SQLRETURN rc = RunBulk(stmt, op, n);
        stmt->needDataState = 0;
        StmtSetPosFree(stmt);
        return rc;
    }
    const bool pureKeyset = c.cursorType == SQL_CURSOR_KEYSET_DRIVEN && c.keysetSize == 0;
    if (c.cursorType != SQL_CURSOR_STATIC && !pureKeyset) return Post(stmt, SC_IM924_BULK_NOT_SUPPORTED);
    if (stmt->state != 2) return Post(stmt, SC_24000_CURSOR_STATE);
    if (op < SQL_ADD || op > SQL_FETCH_BY_BOOKMARK) return Post(stmt, SC_S1092_OPTION_TYPE);
    if (n == 0) return SQL_SUCCESS;
    if (op == SQL_ADD) {
        SQLRETURN rc = StmtSetPos(stmt, 0, SQL_ADD);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) BulkFinish(stmt, op, n, nullptr);
        return rc;
    }
    if (!stmt->options[SQL_USE_BOOKMARKS]) return Post(stmt, SC_S1092_OPTION_TYPE);
    if (c.concurrency == SQL_CONCUR_READ_ONLY && op != SQL_FETCH_BY_BOOKMARK) return Post(stmt, SC_S1092_OPTION_TYPE);
    if (!(stmt->ownerConn->cn_caps & CAP_SCROLL_CURSORS) || !StmtOps(stmt)->BulkOperations)
        return Post(stmt, SC_S1C00_NOT_CAPABLE);
    std::vector<int32_t> bookmarks;
    StatusCode st = ReadBookmarks(stmt, n, &bookmarks);
    if (st != ST_OK) return Post(stmt, st);
    for (int32_t b : bookmarks)
        if (!InRowset(stmt, b)) return Post(stmt, SC_IM925_BOOKMARK_OUTSIDE_ROWSET);
    std::vector<uint16_t> columns;
    if (op == SQL_UPDATE_BY_BOOKMARK) {
        for (const ColBindingNode* p = stmt->bindings; p; p = p->next)
            if (p->b.column != 0) columns.push_back(p->b.column);
        if (columns.empty()) return Post(stmt, SC_21S02_DERIVED_TABLE_DEGREE);
        SQLRETURN rc = StmtSetPosNeedData(stmt, 0, (uint16_t)op, true, n, columns);
        if (rc == SQL_ERROR) return rc;
        stmt->setPos->bookmarks = std::move(bookmarks);
        if (rc == SQL_NEED_DATA) return rc;
    } else {
        StmtSetPosFree(stmt);
        stmt->setPos = new (std::nothrow) SetPosWork{};
        if (!stmt->setPos) return Post(stmt, SC_S1001_NO_MEMORY);
        stmt->setPos->op = (uint16_t)op;
        stmt->setPos->bulk = true;
        stmt->setPos->bookmarks = std::move(bookmarks);
    }
    SQLRETURN rc = RunBulk(stmt, op, n);
    stmt->needDataState = 0;
    StmtSetPosFree(stmt);
    return rc;
}

SQLRETURN DoBulkOperations(void* rec, const ArgSlot* a)
{
    return StmtBulkOperations((StmtRec*)rec, (int16_t)(SQLSMALLINT)a[0]);
}
