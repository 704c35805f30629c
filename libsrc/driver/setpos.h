// Positioned operations (SQLSetPos) and bulk operations (SQLBulkOperations)
// on the driver core's side: the checks, the new-value blocks built from the
// bound columns, the column values collected at execution (SQLParamData /
// SQLPutData), and the hand-over to the operation table's slots 37 and 42.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/records.h"

// A value of a bound column supplied through SQLPutData.
struct ExecValue {
    uint16_t column;
    int32_t row;          // 0-based row of the operation's bound arrays
    bool isNull;
    std::string data;
};

// One positioned or bulk operation that collects column values at execution.
struct SetPosWork {
    int32_t row = 0;          // the SQLSetPos row; 0 every row
    uint16_t op = 0;
    bool bulk = false;        // SQLBulkOperations (need-data states 3 and 9)
    int32_t firstIndex = 0;   // 0-based first row the scan covers
    int32_t rows = 0;         // rows the scan covers
    size_t scanCol = 0;       // position of the scan: binding-list index
    int32_t scanRow = 0;      //   and 0-based row
    int32_t current = -1;     // index into values of the value SQLPutData appends to
    std::vector<uint16_t> columns;   // a bulk update's columns; empty = every bound column
    std::vector<int32_t> bookmarks;  // of a bulk operation, one per bound row
    std::vector<ExecValue> values;
};

// Need-data states of the column half of data at execution.
constexpr uint16_t NEED_DATA_SETPOS = 2;
constexpr uint16_t NEED_DATA_BULK = 3;
constexpr uint16_t NEED_DATA_SETPOS_ALL_IN = 8;
constexpr uint16_t NEED_DATA_BULK_ALL_IN = 9;

SQLRETURN StmtSetPosDispatch(StmtRec* stmt, SQLULEN row, uint16_t op, uint16_t lock);
SQLRETURN StmtSetPos(StmtRec* stmt, int32_t row, uint16_t op);
SQLRETURN StmtBulkOperations(StmtRec* stmt, int16_t op);
// True while SQLParamData / SQLPutData serve bound columns, not parameters.
bool StmtCollectsColumns(const StmtRec* stmt);
SQLRETURN NextExecColumn(StmtRec* stmt, SQLPOINTER* out);
SQLRETURN AppendColumnData(StmtRec* stmt, const char* data, SQLLEN len);
// Rows of the held rowset that the cursor's own update changed are read back
// by their bookmarks, so that they hold the values written; *warned: the read
// completed after its timeout or cancel, its warning taken.
StatusCode StmtReadBackOwnUpdates(StmtRec* stmt, bool* warned);
// Drops the collected values (cursor close, statement free).
void StmtSetPosFree(StmtRec* stmt);

// The rows a new-value block is built from: 0-based rows of the bound arrays,
// whether each is left out (indicator -4 in every column), and for a change
// of fetched rows the 0-based rowset row whose values the application was
// given (values it left as they are get indicator -5).
struct BlockRows {
    std::vector<int32_t> rows;
    std::vector<bool> ignored;
    std::vector<int32_t> fetched;
};
// The block of new values for the listed bound columns: each column's kind and
// width are fixed from its C type and the largest value before anything is
// allocated. out is calloc'ed (ColBufSetFree, then free).
StatusCode BuildValueBlock(StmtRec* stmt, const std::vector<const ColBinding*>& cols, const BlockRows& rows,
                           ColBufSet** out);
// The rows of a delete: one bit column, -4 for rows left out, -1 otherwise.
StatusCode BuildDeleteBlock(const BlockRows& rows, ColBufSet** out);
// Bookmarks of the bound rows read at the width the application bound
// (4-byte integer or variable bookmark, 8-byte SQL_C_BOOKMARK).
StatusCode ReadBookmarks(const StmtRec* stmt, int32_t n, std::vector<int32_t>* out);

// The value rules of parameter blocks, shared with the new-value blocks.
uint32_t AgentBlockKind(SQLSMALLINT cType, SQLSMALLINT sqlType, int32_t* fixedWidth);
bool AgentBlockValue(SQLSMALLINT cType, SQLSMALLINT sqlType, const char** src, SQLLEN* len, std::string* scratch);
// The kind of a column of text values of kind (VK_CHAR, VK_WCHAR) once one
// of them holds a NUL inside its length: the length-prefixed kind, which
// keeps the NUL; any other kind unchanged.
uint32_t AgentBlockKindHolding(uint32_t kind, const char* src, SQLLEN len);
// A block column's width for its kind and its longest value in bytes;
// terminated: room for a NUL after terminated text.
int64_t AgentBlockWidth(uint32_t kind, int64_t longest, bool terminated);
// Writes a value of len bytes into a cell of col (a length prefix first
// where the kind has one), never beyond the column's width.
void AgentBlockPut(const ColBuf& col, uint8_t* cell, const char* src, SQLLEN len);
