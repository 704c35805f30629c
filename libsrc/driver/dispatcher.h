// The one road from the application into the driver core.
#pragma once
#include <sql.h>
#include <cstdint>
#include "driver/records.h"
#include "util/handle_table.h"

// Handle kind of a call descriptor (not the ODBC handle type).
enum HandleKind : int32_t {
    HK_NONE = 1,
    HK_ENV = 2,
    HK_DBC = 3,
    HK_STMT = 4,
    HK_DESC = 5,
};

// Arguments travel as pointer-sized slots in the order of the ODBC prototype;
// SQLSMALLINT is sign-extended, SQLUSMALLINT zero-extended.
using ArgSlot = intptr_t;

// Handlers get the looked-up record (nullptr for HK_NONE) and the slots after the handle.
using CallHandler = SQLRETURN (*)(void* rec, const ArgSlot* args);

struct CallDesc {
    const char* name;       // without "SQL", as traced
    const char* argFormat;  // printf format over the slots after the handle
    int32_t clearsDiags;
    HandleKind kind;
    CallHandler handler;
};

// The width flag some handlers get as a final slot.
constexpr ArgSlot WIDTH_NARROW = 'A';
constexpr ArgSlot WIDTH_WIDE = 'W';

SQLRETURN CallODBC(const CallDesc* desc, SQLHANDLE handle, const ArgSlot* args, int nargs);

int DriverInit();
int DriverTerm();
void SetSerializeMode(uint32_t agentVersionWord);
SQLRETURN CheckFailover(ConnRec* conn, HandleKind kind, SQLRETURN rc);
StatusCode FindFailoverMessage(const DiagNode* first);

// Process-wide state of the dispatcher.
struct DriverGlobals {
    int driverReady;
    CsSection handleLock;
    CsSection serializeLock;
    CsSection connectLock;
    int32_t noSerialize;
    HandleTable envTable;
    HandleTable connTable;
    HandleTable stmtTable;
    HandleTable descTable;
    EnvRec* envList;
    uint32_t envSerial;
};
extern DriverGlobals g_drv;

// Looks an application handle up in one table; NULL when the value is not a
// live handle of this library (another library's tag, a freed handle's
// generation, a foreign value).
void* HandleResolve(HandleTable* table, SQLHANDLE h);
// The value an application gets for an issued handle (tag and generation in
// the upper 32 bits).
SQLHANDLE HandlePublic(HandleTable* table, uint32_t handle);
// Takes a record's handle out of its table under HandleLock, first thing when
// the record is freed: no lookup reaches it from then on.
void HandleRetire(HandleTable* table, uint32_t* handle);
// SQLCancel: interrupts the statement's running call, or closes its cursor.
SQLRETURN CancelStmt(SQLHANDLE h);
EnvRec* EnvFromHandle(SQLHANDLE h);
ConnRec* ConnFromHandle(SQLHANDLE h);
StmtRec* StmtFromHandle(SQLHANDLE h);
DescRec* DescFromHandle(SQLHANDLE h);

// Formats trace arguments from slots, each conversion taking the next slot at its own width.
int TraceFormatArgs(char* out, size_t outSize, const char* fmt, const ArgSlot* args, int nargs);
const char* ReturnCodeName(SQLRETURN rc);
// Refuses a call on a statement or descriptor handle with code (a call the
// handle's kind cannot take): SQL_ERROR with the handle's diagnostics replaced,
// SQL_INVALID_HANDLE when it does not resolve.
SQLRETURN RefuseOnHandle(SQLSMALLINT type, SQLHANDLE h, StatusCode code);
