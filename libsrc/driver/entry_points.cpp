// The narrow (single-byte) ODBC entry points: each hands its descriptor and
// arguments to the dispatcher.
#include "driver/entry_call.h"
#include "driver/env.h"
#include "driver/stmt.h"
#include "driver/trace.h"
#include "util/sqlstate.h"

// Each known handle type selects its own descriptor, so the dispatcher never sees the type value
// itself. An environment has no parent, so its call gets a null handle and in is not passed on;
// out travels as the single argument slot. Any other type returns SQL_INVALID_HANDLE before
// CallODBC runs.
KVT_EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE in, SQLHANDLE* out)
{
    switch (type) {
    case SQL_HANDLE_ENV: return Call(CD_AllocHandleEnv, nullptr, out);
    case SQL_HANDLE_DBC: return Call(CD_AllocHandleConn, in, out);
    case SQL_HANDLE_STMT: return Call(CD_AllocHandleStmt, in, out);
    case SQL_HANDLE_DESC: return Call(CD_AllocHandleDesc, in, out);
    default: return SQL_INVALID_HANDLE;
    }
}

// The type picks the descriptor and only the handle is passed, so each call reaches CallODBC with
// an argument count of zero and a slot array holding just its trailing zero. An unknown type
// returns SQL_INVALID_HANDLE without dispatching.
KVT_EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h)
{
    switch (type) {
    case SQL_HANDLE_ENV: return Call(CD_FreeHandleEnv, h);
    case SQL_HANDLE_DBC: return Call(CD_FreeHandleConn, h);
    case SQL_HANDLE_STMT: return Call(CD_FreeHandleStmt, h);
    case SQL_HANDLE_DESC: return Call(CD_FreeHandleDesc, h);
    default: return SQL_INVALID_HANDLE;
    }
}

// The older allocation and release calls have descriptors of their own rather than reusing the
// SQLAllocHandle and SQLFreeHandle ones; as in the SQL_HANDLE_ENV case, SQLAllocEnv passes a null
// handle.
KVT_EXPORT SQLRETURN SQLAllocEnv(SQLHENV* out) { return Call(CD_AllocEnv, nullptr, out); }
KVT_EXPORT SQLRETURN SQLAllocConnect(SQLHENV e, SQLHDBC* out) { return Call(CD_AllocConnect, e, out); }
KVT_EXPORT SQLRETURN SQLAllocStmt(SQLHDBC c, SQLHSTMT* out) { return Call(CD_AllocStmt, c, out); }
KVT_EXPORT SQLRETURN SQLFreeEnv(SQLHENV e) { return Call(CD_FreeEnv, e); }
KVT_EXPORT SQLRETURN SQLFreeConnect(SQLHDBC c) { return Call(CD_FreeConnect, c); }
// opt is unsigned 16-bit, so Slot zero-extends it: an option of 65535 arrives as 65535, not -1.
KVT_EXPORT SQLRETURN SQLFreeStmt(SQLHSTMT s, SQLUSMALLINT opt) { return Call(CD_FreeStmt, s, opt); }

// v takes the pointer branch of Slot, so an integer value carried in the pointer keeps its bits
// through uintptr_t; the signed len is sign-extended.
KVT_EXPORT SQLRETURN SQLSetEnvAttr(SQLHENV e, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len)
{
    return Call(CD_SetEnvAttr, e, attr, v, len);
}

KVT_EXPORT SQLRETURN SQLGetEnvAttr(SQLHENV e, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER max, SQLINTEGER* len)
{
    return Call(CD_GetEnvAttr, e, attr, v, max, len);
}

// The lengths are SQLSMALLINT, so Slot sign-extends them and SQL_NTS stays negative in the wider
// slot. WIDTH_NARROW is appended as a seventh argument, and the count CallODBC receives includes
// it; SQLConnectW passes WIDTH_WIDE in the same position.
KVT_EXPORT SQLRETURN SQLConnect(SQLHDBC c, SQLCHAR* dsn, SQLSMALLINT cbDsn, SQLCHAR* uid, SQLSMALLINT cbUid,
                                SQLCHAR* pwd, SQLSMALLINT cbPwd)
{
    return Call(CD_Connect, c, dsn, cbDsn, uid, cbUid, pwd, cbPwd, WIDTH_NARROW);
}

// hwnd goes through as a pointer slot untouched and completion is zero-extended; like SQLConnect,
// the call ends with the WIDTH_NARROW marker.
KVT_EXPORT SQLRETURN SQLDriverConnect(SQLHDBC c, SQLHWND hwnd, SQLCHAR* in, SQLSMALLINT cbIn, SQLCHAR* out,
                                      SQLSMALLINT cbOutMax, SQLSMALLINT* pcbOut, SQLUSMALLINT completion)
{
    return Call(CD_DriverConnect, c, hwnd, in, cbIn, out, cbOutMax, pcbOut, completion, WIDTH_NARROW);
}

KVT_EXPORT SQLRETURN SQLDisconnect(SQLHDBC c) { return Call(CD_Disconnect, c); }

// Only one handle is used, chosen by precedence: a non-null statement wins over the connection,
// which wins over the environment, so passing all three reports the statement's errors only. With
// all three null, SQL_INVALID_HANDLE is returned without dispatching.
KVT_EXPORT SQLRETURN SQLError(SQLHENV e, SQLHDBC c, SQLHSTMT s, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* msg,
                              SQLSMALLINT max, SQLSMALLINT* len)
{
    if (s) return Call(CD_ErrorStmt, s, state, native, msg, max, len);
    if (c) return Call(CD_ErrorConn, c, state, native, msg, max, len);
    if (e) return Call(CD_ErrorEnv, e, state, native, msg, max, len);
    return SQL_INVALID_HANDLE;
}

// Unlike SQLGetDiagField below, no width marker is appended; the wide form reaches separate W
// descriptors instead. rec is sign-extended, so a negative record number reaches the handler as
// negative.
KVT_EXPORT SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLCHAR* state,
                                   SQLINTEGER* native, SQLCHAR* msg, SQLSMALLINT max, SQLSMALLINT* len)
{
    switch (type) {
    case SQL_HANDLE_ENV: return Call(CD_GetDiagRecEnv, h, rec, state, native, msg, max, len);
    case SQL_HANDLE_DBC: return Call(CD_GetDiagRecConn, h, rec, state, native, msg, max, len);
    case SQL_HANDLE_STMT: return Call(CD_GetDiagRecStmt, h, rec, state, native, msg, max, len);
    case SQL_HANDLE_DESC: return Call(CD_GetDiagRecDesc, h, rec, state, native, msg, max, len);
    default: return SQL_INVALID_HANDLE;
    }
}

// Under ODBC, info can receive text or a number depending on id, and every case here appends
// WIDTH_NARROW; the wide form passes the same arguments with WIDTH_WIDE.
KVT_EXPORT SQLRETURN SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id,
                                     SQLPOINTER info, SQLSMALLINT max, SQLSMALLINT* len)
{
    switch (type) {
    case SQL_HANDLE_ENV: return Call(CD_GetDiagFieldEnv, h, rec, id, info, max, len, WIDTH_NARROW);
    case SQL_HANDLE_DBC: return Call(CD_GetDiagFieldConn, h, rec, id, info, max, len, WIDTH_NARROW);
    case SQL_HANDLE_STMT: return Call(CD_GetDiagFieldStmt, h, rec, id, info, max, len, WIDTH_NARROW);
    case SQL_HANDLE_DESC: return Call(CD_GetDiagFieldDesc, h, rec, id, info, max, len, WIDTH_NARROW);
    default: return SQL_INVALID_HANDLE;
    }
}

// With both handles null, the environment descriptor still runs, with a null handle, and the
// dispatcher decides the outcome.
KVT_EXPORT SQLRETURN SQLTransact(SQLHENV e, SQLHDBC c, SQLUSMALLINT type)
{
    // A connection handle that does not resolve must never widen the call to
    // every connection of the environment.
    if (c) return Call(CD_TransactConn, c, type);
    return Call(CD_TransactEnv, e, type);
}

// Unlike SQLTransact, a null handle is refused with SQL_INVALID_HANDLE before dispatch, for
// environments and connections alike; both cases reuse the SQLTransact descriptors, so type is
// handled the same way as there.
KVT_EXPORT SQLRETURN SQLEndTran(SQLSMALLINT htype, SQLHANDLE h, SQLSMALLINT type)
{
    switch (htype) {
    case SQL_HANDLE_ENV: return h ? Call(CD_TransactEnv, h, type) : SQL_INVALID_HANDLE;
    case SQL_HANDLE_DBC: return h ? Call(CD_TransactConn, h, type) : SQL_INVALID_HANDLE;
    // Only environments and connections end transactions.
    case SQL_HANDLE_STMT:
    // The handle, even a null one, goes with its type and the option-type state to RefuseOnHandle,
    // not to a transaction descriptor.
    case SQL_HANDLE_DESC: return RefuseOnHandle(htype, h, SC_S1092_OPTION_TYPE);
    default: return SQL_INVALID_HANDLE;
    }
}

// SQLCancel skips Call and CallODBC: it checks driverReady itself, writes its own trace lines and
// calls CancelStmt directly. When the driver is not ready it returns SQL_ERROR before any trace
// line is written.
KVT_EXPORT SQLRETURN SQLCancel(SQLHSTMT s)
{
    if (!g_drv.driverReady) return SQL_ERROR;
    // The handle is printed as an unsigned long through uintptr_t, so its address shows in hex.
    OdbcTrace("\nSQLCancel hStmt=%lX", (unsigned long)(uintptr_t)s);
    SQLRETURN rc = CancelStmt(s);
    // SQL_SUCCESS is traced as its number, every other result by the name ReturnCodeName gives it.
    if (rc == SQL_SUCCESS) OdbcTrace("SQLCancel: returning %d", SQL_SUCCESS);
    else OdbcTrace("SQLCancel: returning SQL_%s", ReturnCodeName(rc));
    return rc;
}

// The SQL text and its SQLINTEGER length pass unchanged; a length of SQL_NTS stays negative after
// sign extension. No width marker is added, unlike the connection calls.
KVT_EXPORT SQLRETURN SQLPrepare(SQLHSTMT s, SQLCHAR* sql, SQLINTEGER len) { return Call(CD_Prepare, s, sql, len); }
KVT_EXPORT SQLRETURN SQLExecDirect(SQLHSTMT s, SQLCHAR* sql, SQLINTEGER len) { return Call(CD_ExecDirect, s, sql, len); }
// Execute, fetch, cursor close and more-results take only the statement, so each reaches CallODBC
// with an argument count of zero.
KVT_EXPORT SQLRETURN SQLExecute(SQLHSTMT s) { return Call(CD_Execute, s); }
KVT_EXPORT SQLRETURN SQLFetch(SQLHSTMT s) { return Call(CD_Fetch, s); }
KVT_EXPORT SQLRETURN SQLCloseCursor(SQLHSTMT s) { return Call(CD_CloseCursor, s); }
KVT_EXPORT SQLRETURN SQLMoreResults(SQLHSTMT s) { return Call(CD_MoreResults, s); }
KVT_EXPORT SQLRETURN SQLNumResultCols(SQLHSTMT s, SQLSMALLINT* n) { return Call(CD_NumResultCols, s, n); }
KVT_EXPORT SQLRETURN SQLNumParams(SQLHSTMT s, SQLSMALLINT* n) { return Call(CD_NumParams, s, n); }
KVT_EXPORT SQLRETURN SQLRowCount(SQLHSTMT s, SQLLEN* n) { return Call(CD_RowCount, s, n); }
// v is a pointer to a pointer, passed as one slot for the handler to write through.
KVT_EXPORT SQLRETURN SQLParamData(SQLHSTMT s, SQLPOINTER* v) { return Call(CD_ParamData, s, v); }
KVT_EXPORT SQLRETURN SQLPutData(SQLHSTMT s, SQLPOINTER v, SQLLEN len) { return Call(CD_PutData, s, v, len); }
KVT_EXPORT SQLRETURN SQLParamOptions(SQLHSTMT s, SQLULEN crow, SQLULEN* pirow) { return Call(CD_ParamOptions, s, crow, pirow); }
KVT_EXPORT SQLRETURN SQLBulkOperations(SQLHSTMT s, SQLSMALLINT op) { return Call(CD_BulkOperations, s, op); }
KVT_EXPORT SQLRETURN SQLGetTypeInfo(SQLHSTMT s, SQLSMALLINT type) { return Call(CD_GetTypeInfo, s, type); }
// src is the handle CallODBC receives; dst travels as an ordinary pointer argument.
KVT_EXPORT SQLRETURN SQLCopyDesc(SQLHDESC src, SQLHDESC dst) { return Call(CD_CopyDesc, src, dst); }

// col is zero-extended and type sign-extended, so negative C type codes stay negative; max is a
// full SQLLEN.
KVT_EXPORT SQLRETURN SQLGetData(SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER v, SQLLEN max, SQLLEN* ind)
{
    return Call(CD_GetData, s, col, type, v, max, ind);
}

// Same argument layout as SQLGetData; v and ind are passed as addresses, and nothing here copies
// the buffers.
KVT_EXPORT SQLRETURN SQLBindCol(SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER v, SQLLEN max, SQLLEN* ind)
{
    return Call(CD_BindCol, s, col, type, v, max, ind);
}

// The ten arguments go out in the caller's order; io, ctype, sqltype and scale are signed 16-bit
// and sign-extended, while colDef is unsigned.
KVT_EXPORT SQLRETURN SQLBindParameter(SQLHSTMT s, SQLUSMALLINT ipar, SQLSMALLINT io, SQLSMALLINT ctype,
                                      SQLSMALLINT sqltype, SQLULEN colDef, SQLSMALLINT scale, SQLPOINTER v,
                                      SQLLEN max, SQLLEN* ind)
{
    return Call(CD_BindParameter, s, ipar, io, ctype, sqltype, colDef, scale, v, max, ind);
}

// The older parameter call has no buffer-length argument, so it reaches its own descriptor with
// seven arguments rather than reusing the SQLBindParameter one.
KVT_EXPORT SQLRETURN SQLSetParam(SQLHSTMT s, SQLUSMALLINT ipar, SQLSMALLINT ctype, SQLSMALLINT sqltype,
                                 SQLULEN colDef, SQLSMALLINT scale, SQLPOINTER v, SQLLEN* ind)
{
    return Call(CD_SetParam, s, ipar, ctype, sqltype, colDef, scale, v, ind);
}

// All outputs are pointers the handler fills; a null pointer becomes a zero slot.
KVT_EXPORT SQLRETURN SQLDescribeParam(SQLHSTMT s, SQLUSMALLINT ipar, SQLSMALLINT* type, SQLULEN* colDef,
                                      SQLSMALLINT* scale, SQLSMALLINT* nullable)
{
    return Call(CD_DescribeParam, s, ipar, type, colDef, scale, nullable);
}

// offset is SQLLEN and sign-extended, so a negative relative offset arrives negative.
KVT_EXPORT SQLRETURN SQLFetchScroll(SQLHSTMT s, SQLSMALLINT orient, SQLLEN offset)
{
    return Call(CD_FetchScroll, s, orient, offset);
}

// type is unsigned here while SQLFetchScroll takes a signed orientation; each reaches its own
// descriptor.
KVT_EXPORT SQLRETURN SQLExtendedFetch(SQLHSTMT s, SQLUSMALLINT type, SQLLEN irow, SQLULEN* pcrow, SQLUSMALLINT* status)
{
    return Call(CD_ExtendedFetch, s, type, irow, pcrow, status);
}

// irow keeps its SQLSETPOSIROW value; op and lock are zero-extended.
KVT_EXPORT SQLRETURN SQLSetPos(SQLHSTMT s, SQLSETPOSIROW irow, SQLUSMALLINT op, SQLUSMALLINT lock)
{
    return Call(CD_SetPos, s, irow, op, lock);
}

// Statement options carry no width marker, while the connection option calls below append
// WIDTH_NARROW.
KVT_EXPORT SQLRETURN SQLSetStmtOption(SQLHSTMT s, SQLUSMALLINT opt, SQLULEN v) { return Call(CD_SetStmtOption, s, opt, v); }
KVT_EXPORT SQLRETURN SQLGetStmtOption(SQLHSTMT s, SQLUSMALLINT opt, SQLPOINTER v) { return Call(CD_GetStmtOption, s, opt, v); }

// No width marker here, although SQLSetStmtAttr below appends one.
KVT_EXPORT SQLRETURN SQLGetStmtAttr(SQLHSTMT s, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER max, SQLINTEGER* len)
{
    return Call(CD_GetStmtAttr, s, attr, v, max, len);
}

KVT_EXPORT SQLRETURN SQLSetStmtAttr(SQLHSTMT s, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len)
{
    return Call(CD_SetStmtAttr, s, attr, v, len, WIDTH_NARROW);
}

// v is an SQLULEN value, not a pointer, so it takes the integer branch of Slot.
KVT_EXPORT SQLRETURN SQLSetConnectOption(SQLHDBC c, SQLUSMALLINT opt, SQLULEN v)
{
    return Call(CD_SetConnectOption, c, opt, v, WIDTH_NARROW);
}

KVT_EXPORT SQLRETURN SQLGetConnectOption(SQLHDBC c, SQLUSMALLINT opt, SQLPOINTER v)
{
    return Call(CD_GetConnectOption, c, opt, v, WIDTH_NARROW);
}

// v can be a string or an integer depending on attr, and WIDTH_NARROW is appended; len is
// SQLINTEGER and sign-extended.
KVT_EXPORT SQLRETURN SQLSetConnectAttr(SQLHDBC c, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len)
{
    return Call(CD_SetConnectAttr, c, attr, v, len, WIDTH_NARROW);
}

KVT_EXPORT SQLRETURN SQLGetConnectAttr(SQLHDBC c, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER max, SQLINTEGER* len)
{
    return Call(CD_GetConnectAttr, c, attr, v, max, len, WIDTH_NARROW);
}

// The info buffer and its 16-bit max go to the handler with WIDTH_NARROW; max is sign-extended, so
// a negative size arrives negative.
KVT_EXPORT SQLRETURN SQLGetInfo(SQLHDBC c, SQLUSMALLINT type, SQLPOINTER v, SQLSMALLINT max, SQLSMALLINT* len)
{
    return Call(CD_GetInfo, c, type, v, max, len, WIDTH_NARROW);
}

// fn is zero-extended and exists is written by the handler.
KVT_EXPORT SQLRETURN SQLGetFunctions(SQLHDBC c, SQLUSMALLINT fn, SQLUSMALLINT* exists)
{
    return Call(CD_GetFunctions, c, fn, exists);
}

// Both texts and all three lengths pass unchanged; no width marker is appended here.
KVT_EXPORT SQLRETURN SQLNativeSql(SQLHDBC c, SQLCHAR* in, SQLINTEGER cbIn, SQLCHAR* out, SQLINTEGER max, SQLINTEGER* len)
{
    return Call(CD_NativeSql, c, in, cbIn, out, max, len);
}

// The handler fills the cursor-name buffer; like SQLSetCursorName, no width marker.
KVT_EXPORT SQLRETURN SQLGetCursorName(SQLHSTMT s, SQLCHAR* name, SQLSMALLINT max, SQLSMALLINT* len)
{
    return Call(CD_GetCursorName, s, name, max, len);
}

KVT_EXPORT SQLRETURN SQLSetCursorName(SQLHSTMT s, SQLCHAR* name, SQLSMALLINT len)
{
    return Call(CD_SetCursorName, s, name, len);
}

// The handler fills name; the remaining outputs are plain pointers passed as slots.
KVT_EXPORT SQLRETURN SQLDescribeCol(SQLHSTMT s, SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT max, SQLSMALLINT* len,
                                    SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    return Call(CD_DescribeCol, s, col, name, max, len, type, size, digits, nullable);
}

// v may receive text or a number depending on field, and WIDTH_NARROW is appended;
// SQLColAttributes below has the same layout but its own descriptor.
KVT_EXPORT SQLRETURN SQLColAttribute(SQLHSTMT s, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER v, SQLSMALLINT max,
                                     SQLSMALLINT* len, SQLLEN* num)
{
    return Call(CD_ColAttribute, s, col, field, v, max, len, num, WIDTH_NARROW);
}

KVT_EXPORT SQLRETURN SQLColAttributes(SQLHSTMT s, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER v, SQLSMALLINT max,
                                      SQLSMALLINT* len, SQLLEN* num)
{
    return Call(CD_ColAttributes, s, col, field, v, max, len, num, WIDTH_NARROW);
}

// rec and field are sign-extended, and both descriptor-field calls append WIDTH_NARROW.
KVT_EXPORT SQLRETURN SQLGetDescField(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER v, SQLINTEGER max,
                                     SQLINTEGER* len)
{
    return Call(CD_GetDescField, d, rec, field, v, max, len, WIDTH_NARROW);
}

KVT_EXPORT SQLRETURN SQLSetDescField(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER v, SQLINTEGER len)
{
    return Call(CD_SetDescField, d, rec, field, v, len, WIDTH_NARROW);
}

// name is the only text; ten arguments plus WIDTH_NARROW make eleven slots.
KVT_EXPORT SQLRETURN SQLGetDescRec(SQLHDESC d, SQLSMALLINT rec, SQLCHAR* name, SQLSMALLINT max, SQLSMALLINT* len,
                                   SQLSMALLINT* type, SQLSMALLINT* sub, SQLLEN* length, SQLSMALLINT* prec,
                                   SQLSMALLINT* scale, SQLSMALLINT* nullable)
{
    return Call(CD_GetDescRec, d, rec, name, max, len, type, sub, length, prec, scale, nullable, WIDTH_NARROW);
}

// No width marker here, unlike SQLGetDescRec.
KVT_EXPORT SQLRETURN SQLSetDescRec(SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT sub, SQLLEN length,
                                   SQLSMALLINT prec, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* len, SQLLEN* ind)
{
    return Call(CD_SetDescRec, d, rec, type, sub, length, prec, scale, data, len, ind);
}

// Each catalog call passes a name pointer and its 16-bit length as adjacent slots; a null name
// becomes a zero slot, and each length is sign-extended, so SQL_NTS stays negative. None of them
// appends a width marker.
KVT_EXPORT SQLRETURN SQLTables(SQLHSTMT s, SQLCHAR* cat, SQLSMALLINT cbCat, SQLCHAR* sch, SQLSMALLINT cbSch,
                               SQLCHAR* tab, SQLSMALLINT cbTab, SQLCHAR* typ, SQLSMALLINT cbTyp)
{
    return Call(CD_Tables, s, cat, cbCat, sch, cbSch, tab, cbTab, typ, cbTyp);
}

KVT_EXPORT SQLRETURN SQLColumns(SQLHSTMT s, SQLCHAR* cat, SQLSMALLINT cbCat, SQLCHAR* sch, SQLSMALLINT cbSch,
                                SQLCHAR* tab, SQLSMALLINT cbTab, SQLCHAR* col, SQLSMALLINT cbCol)
{
    return Call(CD_Columns, s, cat, cbCat, sch, cbSch, tab, cbTab, col, cbCol);
}

KVT_EXPORT SQLRETURN SQLColumnPrivileges(SQLHSTMT s, SQLCHAR* cat, SQLSMALLINT cbCat, SQLCHAR* sch, SQLSMALLINT cbSch,
                                         SQLCHAR* tab, SQLSMALLINT cbTab, SQLCHAR* col, SQLSMALLINT cbCol)
{
    return Call(CD_ColumnPrivileges, s, cat, cbCat, sch, cbSch, tab, cbTab, col, cbCol);
}

KVT_EXPORT SQLRETURN SQLPrimaryKeys(SQLHSTMT s, SQLCHAR* cat, SQLSMALLINT cbCat, SQLCHAR* sch, SQLSMALLINT cbSch,
                                    SQLCHAR* tab, SQLSMALLINT cbTab)
{
    return Call(CD_PrimaryKeys, s, cat, cbCat, sch, cbSch, tab, cbTab);
}

KVT_EXPORT SQLRETURN SQLTablePrivileges(SQLHSTMT s, SQLCHAR* cat, SQLSMALLINT cbCat, SQLCHAR* sch, SQLSMALLINT cbSch,
                                        SQLCHAR* tab, SQLSMALLINT cbTab)
{
    return Call(CD_TablePrivileges, s, cat, cbCat, sch, cbSch, tab, cbTab);
}

KVT_EXPORT SQLRETURN SQLProcedures(SQLHSTMT s, SQLCHAR* cat, SQLSMALLINT cbCat, SQLCHAR* sch, SQLSMALLINT cbSch,
                                   SQLCHAR* proc, SQLSMALLINT cbProc)
{
    return Call(CD_Procedures, s, cat, cbCat, sch, cbSch, proc, cbProc);
}

KVT_EXPORT SQLRETURN SQLProcedureColumns(SQLHSTMT s, SQLCHAR* cat, SQLSMALLINT cbCat, SQLCHAR* sch, SQLSMALLINT cbSch,
                                         SQLCHAR* proc, SQLSMALLINT cbProc, SQLCHAR* col, SQLSMALLINT cbCol)
{
    return Call(CD_ProcedureColumns, s, cat, cbCat, sch, cbSch, proc, cbProc, col, cbCol);
}

// type, scope and nullable are unsigned and zero-extended; they surround the three name pairs.
KVT_EXPORT SQLRETURN SQLSpecialColumns(SQLHSTMT s, SQLUSMALLINT type, SQLCHAR* cat, SQLSMALLINT cbCat, SQLCHAR* sch,
                                       SQLSMALLINT cbSch, SQLCHAR* tab, SQLSMALLINT cbTab, SQLUSMALLINT scope,
                                       SQLUSMALLINT nullable)
{
    return Call(CD_SpecialColumns, s, type, cat, cbCat, sch, cbSch, tab, cbTab, scope, nullable);
}

// unique and accuracy follow the three name pairs and are zero-extended.
KVT_EXPORT SQLRETURN SQLStatistics(SQLHSTMT s, SQLCHAR* cat, SQLSMALLINT cbCat, SQLCHAR* sch, SQLSMALLINT cbSch,
                                   SQLCHAR* tab, SQLSMALLINT cbTab, SQLUSMALLINT unique, SQLUSMALLINT accuracy)
{
    return Call(CD_Statistics, s, cat, cbCat, sch, cbSch, tab, cbTab, unique, accuracy);
}

// Twelve slots: the primary-key catalog, schema and table pairs come first, then the foreign-key
// ones, in the caller's order.
KVT_EXPORT SQLRETURN SQLForeignKeys(SQLHSTMT s, SQLCHAR* pkCat, SQLSMALLINT cbPkCat, SQLCHAR* pkSch,
                                    SQLSMALLINT cbPkSch, SQLCHAR* pkTab, SQLSMALLINT cbPkTab, SQLCHAR* fkCat,
                                    SQLSMALLINT cbFkCat, SQLCHAR* fkSch, SQLSMALLINT cbFkSch, SQLCHAR* fkTab,
                                    SQLSMALLINT cbFkTab)
{
    return Call(CD_ForeignKeys, s, pkCat, cbPkCat, pkSch, cbPkSch, pkTab, cbPkTab, fkCat, cbFkCat, fkSch, cbFkSch,
                fkTab, cbFkTab);
}
