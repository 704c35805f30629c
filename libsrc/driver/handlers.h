// Handlers reached through the call descriptors that are not declared with their records.
#pragma once
#include "driver/dispatcher.h"

// Every handler here has the same signature as the rest of the dispatcher's: the record the handle
// resolved to, followed by the call's argument slots.
SQLRETURN DoGetDiagRecEnv(void* rec, const ArgSlot* a);
SQLRETURN DoGetDiagRecConn(void* rec, const ArgSlot* a);
SQLRETURN DoGetDiagRecStmt(void* rec, const ArgSlot* a);
SQLRETURN DoGetDiagRecDesc(void* rec, const ArgSlot* a);
SQLRETURN DoGetDiagFieldEnv(void* rec, const ArgSlot* a);
SQLRETURN DoGetDiagFieldConn(void* rec, const ArgSlot* a);
SQLRETURN DoGetDiagFieldStmt(void* rec, const ArgSlot* a);
SQLRETURN DoGetDiagFieldDesc(void* rec, const ArgSlot* a);

// Answers IM001 for a call this driver does not serve.
SQLRETURN DoNotSupported(void* rec, const ArgSlot* args);

SQLRETURN DoBulkOperations(void* rec, const ArgSlot* a);
SQLRETURN DoColAttribute(void* rec, const ArgSlot* a);
SQLRETURN DoColAttributes(void* rec, const ArgSlot* a);
SQLRETURN DoColumnPrivileges(void* rec, const ArgSlot* a);
SQLRETURN DoColumns(void* rec, const ArgSlot* a);
SQLRETURN DoCopyDesc(void* rec, const ArgSlot* a);
SQLRETURN DoDescribeCol(void* rec, const ArgSlot* a);
SQLRETURN DoExtendedFetch(void* rec, const ArgSlot* a);
SQLRETURN DoFetchScroll(void* rec, const ArgSlot* a);
SQLRETURN DoForeignKeys(void* rec, const ArgSlot* a);
SQLRETURN DoGetConnectAttr(void* rec, const ArgSlot* a);
SQLRETURN DoGetConnectOption(void* rec, const ArgSlot* a);
SQLRETURN DoGetDescField(void* rec, const ArgSlot* a);
SQLRETURN DoGetDescRec(void* rec, const ArgSlot* a);
// Answers from kDriverFunctions alone, without the agent or any connection state; a null output
// buffer succeeds with nothing written. Function ids of 4000 and above read as unsupported.
SQLRETURN DoGetFunctions(void* rec, const ArgSlot* a);
// Reads the info type from a[0], the buffer from a[1], its byte length from a[2], the length
// output from a[3] and the width from a[4]. The agent's answers are cached on the connection, and
// an unknown type posts S1096.
SQLRETURN DoGetInfo(void* rec, const ArgSlot* a);
SQLRETURN DoGetTypeInfo(void* rec, const ArgSlot* a);
SQLRETURN DoPrimaryKeys(void* rec, const ArgSlot* a);
SQLRETURN DoProcedureColumns(void* rec, const ArgSlot* a);
SQLRETURN DoProcedures(void* rec, const ArgSlot* a);
SQLRETURN DoSetConnectAttr(void* rec, const ArgSlot* a);
SQLRETURN DoSetConnectOption(void* rec, const ArgSlot* a);
SQLRETURN DoSetDescField(void* rec, const ArgSlot* a);
SQLRETURN DoSetDescRec(void* rec, const ArgSlot* a);
SQLRETURN DoSetPos(void* rec, const ArgSlot* a);
SQLRETURN DoSpecialColumns(void* rec, const ArgSlot* a);
SQLRETURN DoStatistics(void* rec, const ArgSlot* a);
SQLRETURN DoTablePrivileges(void* rec, const ArgSlot* a);
SQLRETURN DoTables(void* rec, const ArgSlot* a);
