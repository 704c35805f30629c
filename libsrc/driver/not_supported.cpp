// Handlers of calls this driver does not serve yet: each answers IM001.
#include "driver/handlers.h"
#include "util/sqlstate.h"

SQLRETURN DoNotSupported(void* rec, const ArgSlot*)
{
    if (rec) ((RecHead*)rec)->pendingCode = SC_IM001_NOT_SUPPORTED;
    return SQL_ERROR;
}

SQLRETURN DoBulkOperations(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
SQLRETURN DoColumnPrivileges(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
SQLRETURN DoColumns(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
SQLRETURN DoForeignKeys(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
SQLRETURN DoGetTypeInfo(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
SQLRETURN DoPrimaryKeys(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
SQLRETURN DoProcedureColumns(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
SQLRETURN DoProcedures(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
SQLRETURN DoSpecialColumns(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
SQLRETURN DoStatistics(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
SQLRETURN DoTablePrivileges(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
SQLRETURN DoTables(void* rec, const ArgSlot* a) { return DoNotSupported(rec, a); }
