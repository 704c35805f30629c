#include "driver/dispatcher.h"

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/env.h"
#include "driver/setup.h"
#include "driver/trace.h"
#include "platform/pf_sys.h"
#include "util/sqlstate.h"

DriverGlobals g_drv;

// Each library's own (variant_v.cpp); absent from test programs without one.
extern const uint16_t kvtLibraryTag __attribute__((weak));

namespace {

std::atomic<int> s_callsInProgress{0};
std::atomic<int> s_locksReady{0};
int s_serializeGuard = 0;

// Counts calls inside the driver so that termination never frees what a running
// call uses (library destructors run at exit() while other threads may be inside).
struct CallCounter {
    CallCounter() { s_callsInProgress.fetch_add(1); }
    ~CallCounter() { s_callsInProgress.fetch_sub(1); }
};

const char* const kHandleLabel[] = {"", "", "hEnv", "hDbc", "hStmt", "hDesc"};

void TraceCall(const CallDesc* d, SQLHANDLE handle, const ArgSlot* args, int nargs)
{
    uint64_t tid = pf_ThreadId();
    if (d->kind == HK_NONE)
        OdbcTrace("\n[%lX] SQL%s", (unsigned long)tid, d->name);
    else
        OdbcTrace("\n[%lX] SQL%s %s=%lX", (unsigned long)tid, d->name, kHandleLabel[d->kind],
                  (unsigned long)(uintptr_t)handle);
    if (d->argFormat && *d->argFormat) {
        char buf[251];
        TraceFormatArgs(buf, sizeof buf, d->argFormat, args, nargs);
        OdbcTrace("%s", buf);
    }
}

// The diagnostic readers (SQLError, SQLGetDiagRec, SQLGetDiagField) touch only
// their record's own list and pending status, so they serve a record that was
// refused because another record of its connection is running: the refusal's
// sequence error must be readable.
bool ReadsDiagnostics(const CallDesc* d)
{
    return strncmp(d->name, "GetDiag", 7) == 0 || strncmp(d->name, "Error", 5) == 0;
}

void ClearDiags(DiagNode** list, StatusCode* pending)
{
    DiagListFree(list);
    *pending = ST_OK;
}

// Runs a handler of a connection, statement or descriptor under the connection's
// call lock and, unless calls need no process-wide serialisation, SerializeLock.
SQLRETURN RunLocked(const CallDesc* d, ConnRec* conn, void* rec, const ArgSlot* args, int32_t noSerialize)
{
    BinLockAcquire(&conn->cn_callLock);
    if (!noSerialize) CsEnter(&g_drv.serializeLock);
    SQLRETURN rc = d->handler(rec, args);
    if (!noSerialize) CsLeave(&g_drv.serializeLock);
    BinLockRelease(&conn->cn_callLock);
    return rc;
}

SQLRETURN CallConn(const CallDesc* d, SQLHANDLE handle, const ArgSlot* args)
{
    CsEnter(&g_drv.handleLock);
    ConnRec* conn = ConnFromHandle(handle);
    if (!conn) {
        CsLeave(&g_drv.handleLock);
        return SQL_INVALID_HANDLE;
    }
    if (conn->cn_busy) {
        SQLRETURN rc = SQL_ERROR;
        // When the running call is the connection's own, its pending status is
        // what that call will return: leave it alone and refuse without a post.
        if (conn->cn_busy != conn) {
            if (ReadsDiagnostics(d)) rc = d->handler(conn, args);
            else conn->pendingCode = SC_S1010_SEQUENCE;
        }
        CsLeave(&g_drv.handleLock);
        return rc;
    }
    int32_t noSerialize = g_drv.noSerialize;
    conn->cn_busy = conn;
    CsLeave(&g_drv.handleLock);

    if (d->clearsDiags) ClearDiags(&conn->diagList, &conn->pendingCode);
    SQLRETURN rc = RunLocked(d, conn, conn, args, noSerialize);
    if (conn->magic == FREED_MAGIC) {
        // The handler freed the connection; its memory goes once every lock is released.
        ConnRelease(conn);
        return rc;
    }
    if (rc != SQL_SUCCESS && conn->cn_failoverProc && d->clearsDiags) rc = CheckFailover(conn, HK_DBC, rc);
    CsEnter(&g_drv.handleLock);
    conn->cn_busy = nullptr;
    CsLeave(&g_drv.handleLock);
    return rc;
}

// Statements and descriptors: the record runs on its owner connection.
template <typename Rec>
SQLRETURN CallChild(const CallDesc* d, Rec* rec, ConnRec* conn, const ArgSlot* args)
{
    if (!conn || conn->magic != CONN_MAGIC) {
        CsLeave(&g_drv.handleLock);
        return SQL_INVALID_HANDLE;
    }
    if (conn->cn_busy == rec) {
        CsLeave(&g_drv.handleLock);
        return SQL_STILL_EXECUTING;
    }
    if (conn->cn_busy) {
        SQLRETURN rc = SQL_ERROR;
        if (ReadsDiagnostics(d)) rc = d->handler(rec, args);
        else rec->pendingCode = SC_S1010_SEQUENCE;
        CsLeave(&g_drv.handleLock);
        return rc;
    }
    int32_t noSerialize = g_drv.noSerialize;
    conn->cn_busy = rec;
    CsLeave(&g_drv.handleLock);

    if (d->clearsDiags) ClearDiags(&rec->diagList, &rec->pendingCode);
    SQLRETURN rc = RunLocked(d, conn, rec, args, noSerialize);
    if (rc != SQL_SUCCESS && conn->cn_failoverProc && d->clearsDiags) rc = CheckFailover(conn, d->kind, rc);
    CsEnter(&g_drv.handleLock);
    conn->cn_busy = nullptr;
    CsLeave(&g_drv.handleLock);
    return rc;
}

SQLRETURN Dispatch(const CallDesc* d, SQLHANDLE handle, const ArgSlot* args)
{
    switch (d->kind) {
    case HK_NONE: {
        CsLock lk(&g_drv.handleLock);
        return d->handler(nullptr, args);
    }
    case HK_ENV: {
        CsLock lk(&g_drv.handleLock);
        EnvRec* env = EnvFromHandle(handle);
        if (!env) return SQL_INVALID_HANDLE;
        if (d->clearsDiags) ClearDiags(&env->diagList, &env->pendingCode);
        return d->handler(env, args);
    }
    case HK_DBC:
        return CallConn(d, handle, args);
    case HK_STMT: {
        CsEnter(&g_drv.handleLock);
        StmtRec* stmt = StmtFromHandle(handle);
        if (!stmt) {
            CsLeave(&g_drv.handleLock);
            return SQL_INVALID_HANDLE;
        }
        return CallChild(d, stmt, stmt->ownerConn, args);
    }
    case HK_DESC: {
        CsEnter(&g_drv.handleLock);
        DescRec* desc = DescFromHandle(handle);
        if (!desc) {
            CsLeave(&g_drv.handleLock);
            return SQL_INVALID_HANDLE;
        }
        ConnRec* conn = desc->ownerConn ? desc->ownerConn : (desc->ownerStmt ? desc->ownerStmt->ownerConn : nullptr);
        return CallChild(d, desc, conn, args);
    }
    }
    return SQL_ERROR;
}

}  // namespace

SQLRETURN CallODBC(const CallDesc* d, SQLHANDLE handle, const ArgSlot* args, int nargs)
{
    CallCounter counter;
    if (!g_drv.driverReady) return SQL_ERROR;
    DrvFirstUse();
    if (d->kind < HK_NONE || d->kind > HK_DESC) {
        OdbcTrace("CallODBC: internal error");
        OdbcTrace("[%lX] SQL%s: returning SQL_%s", (unsigned long)pf_ThreadId(), d->name, ReturnCodeName(SQL_ERROR));
        return SQL_ERROR;
    }
    if (TraceLevel) TraceCall(d, handle, args, nargs);
    SQLRETURN rc = Dispatch(d, handle, args);
    if (TraceLevel)
        OdbcTrace("[%lX] SQL%s: returning SQL_%s", (unsigned long)pf_ThreadId(), d->name, ReturnCodeName(rc));
    return rc;
}

SQLRETURN RefuseOnHandle(SQLSMALLINT type, SQLHANDLE h, StatusCode code)
{
    CallCounter counter;
    if (!g_drv.driverReady) return SQL_ERROR;
    CsLock lk(&g_drv.handleLock);
    RecHead* rec = nullptr;
    DiagNode** list = nullptr;
    ConnRec* conn = nullptr;
    if (type == SQL_HANDLE_STMT) {
        if (StmtRec* s = StmtFromHandle(h)) rec = (RecHead*)s, list = &s->diagList, conn = s->ownerConn;
    } else if (type == SQL_HANDLE_DESC) {
        if (DescRec* d = DescFromHandle(h)) {
            rec = (RecHead*)d, list = &d->diagList;
            conn = d->ownerConn ? d->ownerConn : (d->ownerStmt ? d->ownerStmt->ownerConn : nullptr);
        }
    }
    if (!rec) return SQL_INVALID_HANDLE;
    if (conn && conn->cn_busy == rec) return SQL_ERROR;  // its running call owns the diagnostics
    ClearDiags(list, &rec->pendingCode);
    rec->pendingCode = code;
    return SQL_ERROR;
}

const char* ReturnCodeName(SQLRETURN rc)
{
    switch (rc) {
    case SQL_SUCCESS: return "SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SUCCESS_WITH_INFO";
    case SQL_STILL_EXECUTING: return "STILL_EXECUTING";
    case SQL_NEED_DATA: return "NEED_DATA";
    case SQL_NO_DATA: return "NO_DATA_FOUND";
    case SQL_INVALID_HANDLE: return "INVALID_HANDLE";
    case SQL_ERROR: return "ERROR";
    default: return "UNKNOWN_ERROR";
    }
}

void* HandleResolve(HandleTable* table, SQLHANDLE h)
{
    uintptr_t v = (uintptr_t)h;
    if (v == 0) return nullptr;
    return HandleTableLookup64(table, v);
}

SQLHANDLE HandlePublic(HandleTable* table, uint32_t handle)
{
    return (SQLHANDLE)(uintptr_t)HandleTableWide(table, handle);
}

EnvRec* EnvFromHandle(SQLHANDLE h)
{
    auto* r = (EnvRec*)HandleResolve(&g_drv.envTable, h);
    return (r && r->magic == ENV_MAGIC) ? r : nullptr;
}

ConnRec* ConnFromHandle(SQLHANDLE h)
{
    auto* r = (ConnRec*)HandleResolve(&g_drv.connTable, h);
    return (r && r->magic == CONN_MAGIC) ? r : nullptr;
}

StmtRec* StmtFromHandle(SQLHANDLE h)
{
    auto* r = (StmtRec*)HandleResolve(&g_drv.stmtTable, h);
    return (r && r->magic == STMT_MAGIC) ? r : nullptr;
}

DescRec* DescFromHandle(SQLHANDLE h)
{
    auto* r = (DescRec*)HandleResolve(&g_drv.descTable, h);
    return (r && r->magic == DESC_MAGIC) ? r : nullptr;
}

int DriverInit()
{
    if (g_drv.driverReady) return 0;
    // The global locks live as long as the process: a call may still be inside
    // the driver when termination runs.
    if (!s_locksReady.exchange(1)) {
        CsInit(&g_drv.handleLock);
        CsInit(&g_drv.connectLock);
        CsInit(&g_drv.serializeLock);
    }
    HandleTable* tables[] = {&g_drv.envTable, &g_drv.connTable, &g_drv.stmtTable, &g_drv.descTable};
    for (uint32_t i = 0; i < 4; ++i) {
        if (HandleTableInit(tables[i], i + 1) != ST_OK) return -1;
        HandleTableInitLock(tables[i]);
        HandleTableSetOuterTag(tables[i], &kvtLibraryTag ? kvtLibraryTag : 0x4B00);
    }
    g_drv.driverReady = 1;
    return 0;
}

int DriverTerm()
{
    if (!g_drv.driverReady) return 0;
    CsEnter(&g_drv.handleLock);
    while (EnvRec* env = g_drv.envList) {
        if (EnvHasBusyConn(env)) break;
        EnvrClose(env);
        EnvrFree(env);
    }
    g_drv.driverReady = 0;
    // A call that passed the ready check before we cleared it may still be
    // inside: its records and tables must outlive it, so they stay.
    bool idle = s_callsInProgress.load() == 0 && g_drv.envList == nullptr;
    if (idle) {
        HandleTableFree(&g_drv.stmtTable);
        HandleTableFree(&g_drv.connTable);
        HandleTableFree(&g_drv.envTable);
        HandleTableFree(&g_drv.descTable);
    }
    CsLeave(&g_drv.handleLock);
    return 0;
}

void SetSerializeMode(uint32_t agentVersionWord)
{
    CsLock lk(&g_drv.handleLock);
    if (s_serializeGuard) return;
    s_serializeGuard = 1;
    g_drv.noSerialize = (agentVersionWord & 0x2) ? 1 : 0;
}

StatusCode FindFailoverMessage(const DiagNode* first)
{
    char completed[SQLSTATE_MESSAGE_MAX], aborted[SQLSTATE_MESSAGE_MAX];
    SqlStateMessage(SC_IM500_FAILOVER_DONE, completed, sizeof completed);
    SqlStateMessage(SC_IM501_FAILOVER_ABORTED, aborted, sizeof aborted);
    for (const DiagNode* n = first; n; n = n->next) {
        if (!n->text) continue;
        if (strstr(n->text, completed)) return SC_IM500_FAILOVER_DONE;
        if (strstr(n->text, aborted)) return SC_IM501_FAILOVER_ABORTED;
    }
    return ST_OK;
}

SQLRETURN CheckFailover(ConnRec* conn, HandleKind kind, SQLRETURN rc)
{
    if (!conn || !conn->cn_failoverProc) return rc;
    StatusCode code;
    DiagNode* list;
    if (kind == HK_DBC) {
        code = conn->pendingCode;
        list = conn->diagList;
    } else if (kind == HK_STMT || kind == HK_DESC) {
        auto* head = (RecHead*)conn->cn_busy;
        if (!head) return rc;
        code = head->pendingCode;
        list = head->magic == STMT_MAGIC ? ((StmtRec*)head)->diagList : ((DescRec*)head)->diagList;
    } else {
        return rc;
    }
    bool fromPending = true;
    if (code != SC_IM500_FAILOVER_DONE && code != SC_IM501_FAILOVER_ABORTED) {
        if (!list || !list->next) return rc;
        code = FindFailoverMessage(list);
        fromPending = false;
    }
    if (code == SC_IM500_FAILOVER_DONE) {
        conn->cn_failoverProc(16, conn->cn_failoverData, 0);
        return fromPending ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
    }
    if (code == SC_IM501_FAILOVER_ABORTED) {
        conn->cn_failoverProc(17, conn->cn_failoverData, 0);
        return SQL_ERROR;
    }
    return rc;
}

int TraceFormatArgs(char* out, size_t outSize, const char* fmt, const ArgSlot* args, int nargs)
{
    size_t pos = 0;
    int next = 0;
    auto put = [&](const char* s, size_t n) {
        for (size_t i = 0; i < n && pos + 1 < outSize; ++i) out[pos++] = s[i];
    };
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            put(p++, 1);
            continue;
        }
        if (p[1] == '%') {
            put("%", 1);
            p += 2;
            continue;
        }
        // One conversion: %[flags][width][l|h]conv
        const char* start = p++;
        while (*p && strchr("-+ #0123456789", *p)) ++p;
        int longs = 0;
        while (*p == 'l' || *p == 'h') longs += (*p++ == 'l');
        char conv = *p ? *p++ : 'd';
        std::string spec(start, p);
        ArgSlot v = next < nargs ? args[next] : 0;
        ++next;
        char tmp[64];
        int n;
        // Re-issue the conversion with an argument of the width it names.
        std::string s2 = spec;
        s2.erase(std::remove(s2.begin(), s2.end(), 'l'), s2.end());
        s2.erase(std::remove(s2.begin(), s2.end(), 'h'), s2.end());
        if (conv == 'p') {
            n = snprintf(tmp, sizeof tmp, "%p", (void*)v);
        } else if (conv == 'd' || conv == 'i') {
            s2.insert(s2.size() - 1, "ll");
            n = snprintf(tmp, sizeof tmp, s2.c_str(), longs ? (long long)v : (long long)(int)v);
        } else if (conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o') {
            s2.insert(s2.size() - 1, "ll");
            n = snprintf(tmp, sizeof tmp, s2.c_str(),
                         longs ? (unsigned long long)(uintptr_t)v : (unsigned long long)(uint32_t)v);
        } else if (conv == 'c') {
            n = snprintf(tmp, sizeof tmp, "%c", (int)v);
        } else {
            n = snprintf(tmp, sizeof tmp, "%s", spec.c_str());
        }
        if (n > 0) put(tmp, std::min<size_t>((size_t)n, sizeof tmp - 1));
    }
    out[pos] = '\0';
    return (int)pos;
}
