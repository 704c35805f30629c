// The statement record: allocation, free, cursor close, result descriptions.
#pragma once
#include <string>
#include "driver/dispatcher.h"

StmtRec* StmtAlloc(ConnRec* conn);
void StmtFree(StmtRec* stmt);
// The application's free (SQL_DROP, SQLFreeHandle): SQL_ERROR keeps the statement.
SQLRETURN StmtDrop(StmtRec* stmt);
void StmtCloseCursor(StmtRec* stmt);
ColDesc* StmtGetColDescs(StmtRec* stmt);
// With the extended attributes (origin, type name, updatability as the JDBC
// driver tells them) read as well; nullptr (pendingCode set) when they fail.
ColDesc* StmtGetColDescsExt(StmtRec* stmt);
ColDesc* StmtGetColDesc(StmtRec* stmt, int n, bool ext = false);
// The answer of a fetch when StmtGetColDescs gave nothing: the description's
// failure, pending already, or for a statement described without columns
// no result set to fetch from (24000). Never an error without a record.
SQLRETURN StmtNoColumns(StmtRec* stmt);
void StmtFreeColDescs(StmtRec* stmt);
void StmtFreeResultDescs(StmtRec* stmt);
void StmtFreeParams(StmtRec* stmt);
StatusCode StmtSetParam(StmtRec* stmt, const ParamItem& item);
SQLRETURN StmtExecuteNeedData(StmtRec* stmt);
SQLRETURN StmtExecuteWithParams(StmtRec* stmt);
// Output parameter values: the one-row block the agent answered, through a temporary binding.
SQLRETURN GetOutputColumn(StmtRec* stmt, ColBinding* b);
void StmtFreeParamDescs(StmtRec* stmt);
// The description of parameter n (1-based), probed for once while the
// statement is prepared and not executed; NULL (S1093 posted when post is
// set) for a number outside the statement's parameters.
const ColDesc* StmtGetParamDesc(StmtRec* stmt, int n, bool post = true);
StatusCode StmtNumResultCols(StmtRec* stmt, SQLSMALLINT* out);
StatusCode StmtGetRowCount(StmtRec* stmt, SQLLEN* out);
// Moves the agent's texts of the statement, then of its connection, to the statement.
int StmtPullAgentMsgs(StmtRec* stmt);
const DRV_OPS* StmtOps(const StmtRec* stmt);

// The message of text (n bytes or SQL_NTS) an application handed in that is
// not valid UTF-8, held a lone surrogate of wide text or a NUL inside its
// given length, naming where and carrying code's SQLSTATE; false for valid text.
bool TextFaultMessage(const char* text, ptrdiff_t n, const char* what, StatusCode code, std::string* message);
// Refuses such text on the statement (code pending, the message collected):
// SQL_ERROR; SQL_SUCCESS for valid text.
SQLRETURN StmtRefuseBadText(StmtRec* stmt, const char* text, ptrdiff_t n, const char* what, StatusCode code);
// The same refusal on a connection (its pending status and diagnostic).
SQLRETURN ConnRefuseBadText(ConnRec* conn, const char* text, ptrdiff_t n, const char* what, StatusCode code);

SQLRETURN StmtPrepare(StmtRec* stmt, const char* text);
SQLRETURN StmtExecute(StmtRec* stmt);
// What a successful execution answers: SQL_NO_DATA to an ODBC 3 application
// for a searched UPDATE or DELETE that changed no rows, else SQL_SUCCESS.
// A call of the driver that did its work and answered a warning (state
// class 01: a statement that completed after its timeout or cancel): the
// warning's records join the statement's diagnostics and the call goes on
// as a success; st becomes ST_OK.
bool StmtTakeWarning(StmtRec* stmt, StatusCode* st);
// Whether this execution serves its cursor with a substituted type: a
// prepared statement's that substitutes does again at each execution after
// its cursor was closed, and a statement whose cursor the execution itself
// substituted (*st 01S02, which becomes success) does from then on. The
// attributes then answer the cursor served.
bool StmtTakeSubstitution(StmtRec* stmt, StatusCode* st);
// The execution's answer rc, with 01S02 when it substituted and answered
// nothing else.
SQLRETURN StmtSubstituted(StmtRec* stmt, bool substitutes, SQLRETURN rc);
// rc, made SQL_SUCCESS_WITH_INFO when it is SQL_SUCCESS and a warning was taken.
SQLRETURN StmtWarned(bool warned, SQLRETURN rc);
SQLRETURN StmtNoRowsAnswer(StmtRec* stmt);

uint16_t RowsPerBlock(const ColDesc* descs, uint16_t n, int32_t fetchSize);
void StmtFreeFetchBuffers(StmtRec* stmt);
void StmtFreeBindings(StmtRec* stmt);
StatusCode StmtBindCol(StmtRec* stmt, int col, SQLSMALLINT cType, void* target, SQLLEN bufLen, SQLLEN* ind);
// Binds a column as the binding says (a null target unbinds it).
StatusCode StmtSetBinding(StmtRec* stmt, const ColBinding& binding);
// The binding core of SQLBindParameter (no descriptor record written).
SQLRETURN StmtBindParam(StmtRec* stmt, int number, int paramType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                        SQLULEN columnSize, SQLSMALLINT scale, void* value, SQLLEN bufLen, SQLLEN* octetLen,
                        SQLLEN* ind);
void StmtUnbindParam(StmtRec* stmt, int number);
// Moves one value of rows into the binding; sameLayout (may be NULL) is the
// binding's memo, kept from one row to the next.
SQLRETURN GetColumn(StmtRec* stmt, int32_t row, ColBinding* b, ColBufSet* rows, SameLayoutMemo* sameLayout = nullptr);
// A value that reaches the binding without the general conversion (as memo,
// which GetColumn keeps, last found for its column), moved there; false when
// GetColumn must convert it. descs describes the columns of rows.
bool MoveCellDirect(StmtRec* stmt, int32_t row, const ColBinding& b, const ColBufSet* rows, const ColDesc* descs,
                   const SameLayoutMemo& memo);
SQLRETURN StmtFetchRow(StmtRec* stmt);
// Scrolling fetches and the copy of a rowset into the bound columns.
SQLRETURN StmtFetchScroll(StmtRec* stmt, SQLSMALLINT orientation, SQLLEN offset);
SQLRETURN StmtExtendedFetch(StmtRec* stmt, SQLSMALLINT orientation, SQLLEN offset, SQLULEN* rowsFetched,
                            SQLUSMALLINT* statuses);
SQLRETURN StmtRowsetToBindings(StmtRec* stmt, SQLUSMALLINT* statuses, int32_t row, int mode);
// Where a binding's elements lie: the bind offset and the steps from one
// rowset row to the next, the same for every row of a fetch.
struct BindingSteps {
    size_t offset, dataStep, lenStep;
};
// Row row's element of the data array and of a length array bound at base
// (NULL when nothing is bound there).
inline void* StepData(void* base, const BindingSteps& s, int32_t row)
{
    return base ? (char*)base + s.offset + (size_t)row * s.dataStep : nullptr;
}
inline SQLLEN* StepLength(SQLLEN* base, const BindingSteps& s, int32_t row)
{
    return base ? (SQLLEN*)((char*)base + s.offset + (size_t)row * s.lenStep) : nullptr;
}
BindingSteps StmtBindingSteps(const StmtRec* stmt, const ColBinding& b);
// A binding over the rows of a rowset, worked out once for it: where its
// elements lie and the column its cells come from (cb NULL: none moves
// directly).
struct BindingLane {
    ColBindingNode* node;
    BindingSteps step;
    const ColBuf* cb;
    int16_t sqlType;
    int32_t rowCount;
    bool fixedMoved;   // MoveLaneFixed moved every value of the rows it was given
};
BindingLane StmtBindingLane(StmtRec* stmt, ColBindingNode* n, const ColBufSet* rows, const ColDesc* descs);
// Row row's cell moved into the lane's element as MoveCellDirect moves it.
bool MoveLaneCell(StmtRec* stmt, const BindingLane& l, int32_t row);
// A lane of a fixed-size C type that takes its cells unchanged: the values
// (not NULLs) of rows [first, last) whose rowMoves[r - first] is set, moved
// in one pass, with fixedMoved set; fixedMoved false for any other lane.
void MoveLaneFixed(BindingLane* l, const uint8_t* rowMoves, int32_t first, int32_t last);
// Records for SQLGetData that the cell of column col, row row, was read whole.
inline void StmtNoteReadWhole(StmtRec* stmt, uint16_t col, int32_t row)
{
    stmt->getData = GetDataState{col, (uint32_t)row + 1, ConvPiece{0, 0, true, false}};
}
ColBinding BindingAtRow(const ColBinding& b, const BindingSteps& steps, int32_t row);
// A binding's element for rowset row r, with the bind offset applied.
ColBinding StmtBindingAt(const StmtRec* stmt, const ColBinding& b, int32_t row);

// Statement options and attributes; StmtSetOption also applies the connection's defaults.
SQLRETURN StmtSetOption(StmtRec* stmt, uint16_t option, intptr_t value);
SQLRETURN StmtGetOption(StmtRec* stmt, uint16_t option, void* value);
// Copies the cursor options into the statement's cursor copy.
void StmtSyncCursor(StmtRec* stmt);
// Takes the cursor type and concurrency the agent's statement holds after a
// prepare that changed them (a cursor that fell back to static).
void StmtReadBackCursor(StmtRec* stmt);
// The cursor type and concurrency asked for again once a substituted cursor
// is closed.
void StmtRevertCursor(StmtRec* stmt);
// A new statement hands the cursor options it inherited to the agent.
void StmtInheritCursorOptions(StmtRec* stmt);
SQLRETURN StmtSetAttr(StmtRec* stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length, ArgSlot width);
SQLRETURN DoSetStmtOption(void* rec, const ArgSlot* a);
SQLRETURN DoGetStmtOption(void* rec, const ArgSlot* a);
SQLRETURN DoSetStmtAttr(void* rec, const ArgSlot* a);
SQLRETURN DoGetStmtAttr(void* rec, const ArgSlot* a);

SQLRETURN DoBindCol(void* rec, const ArgSlot* a);
SQLRETURN DoFetch(void* rec, const ArgSlot* a);
SQLRETURN DoGetData(void* rec, const ArgSlot* a);
SQLRETURN DoPrepare(void* rec, const ArgSlot* a);
SQLRETURN DoBindParameter(void* rec, const ArgSlot* a);
SQLRETURN DoSetParam(void* rec, const ArgSlot* a);
SQLRETURN DoDescribeParam(void* rec, const ArgSlot* a);
SQLRETURN DoParamOptions(void* rec, const ArgSlot* a);
SQLRETURN DoNumParams(void* rec, const ArgSlot* a);
SQLRETURN DoParamData(void* rec, const ArgSlot* a);
SQLRETURN DoPutData(void* rec, const ArgSlot* a);
SQLRETURN DoExecDirect(void* rec, const ArgSlot* a);
SQLRETURN DoExecute(void* rec, const ArgSlot* a);
SQLRETURN DoNumResultCols(void* rec, const ArgSlot* a);
SQLRETURN DoRowCount(void* rec, const ArgSlot* a);
SQLRETURN DoMoreResults(void* rec, const ArgSlot* a);
SQLRETURN DoCloseCursor(void* rec, const ArgSlot* a);
SQLRETURN DoNativeSql(void* rec, const ArgSlot* a);
SQLRETURN DoGetCursorName(void* rec, const ArgSlot* a);
SQLRETURN DoSetCursorName(void* rec, const ArgSlot* a);
