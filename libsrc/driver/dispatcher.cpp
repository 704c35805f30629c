#include "driver/dispatcher.h"

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/conn.h"
#include "driver/env.h"
#include "driver/stmt.h"
#include "driver/handlers.h"
#include "driver/setup.h"
#include "driver/trace.h"
#include "platform/pf_sys.h"
#include "util/app_call.h"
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

void ClearDiags(DiagNode** list, StatusCode* pending)
{
    DiagListFree(list);
    *pending = ST_OK;
}

DiagNode** DiagListOf(void* rec)
{
    switch (((RecHead*)rec)->magic) {
    case CONN_MAGIC: return &((ConnRec*)rec)->diagList;
    case STMT_MAGIC: return &((StmtRec*)rec)->diagList;
    default: return &((DescRec*)rec)->diagList;
    }
}

ConnRec* DescConn(const DescRec* d) { return d->ownerConn ? d->ownerConn : (d->ownerStmt ? d->ownerStmt->ownerConn : nullptr); }

// A connection, statement or descriptor and the connection it runs on;
// looked up under HandleLock.
struct Target {
    void* rec = nullptr;
    ConnRec* conn = nullptr;
};

Target Resolve(HandleKind kind, SQLHANDLE h)
{
    Target t;
    if (kind == HK_DBC) {
        ConnRec* c = ConnFromHandle(h);
        t = {c, c};
    } else if (kind == HK_STMT) {
        if (StmtRec* s = StmtFromHandle(h)) t = {s, s->ownerConn};
    } else if (DescRec* d = DescFromHandle(h)) {
        t = {d, DescConn(d)};
    }
    if (!t.conn || t.conn->magic != CONN_MAGIC) return {};
    return t;
}

// Calls that read what the driver holds and never wait for the connection's
// running call: the diagnostic readers and SQLGetConnectAttr of a setting
// kept in the connection record.
bool ServesWithoutWaiting(const CallDesc* d, const ArgSlot* args)
{
    if (!d->clearsDiags) return true;
    return d->handler == DoGetConnectAttr && ConnAttrHeldByDriver((SQLINTEGER)args[0]);
}

// Runs such a call under HandleLock. A record's diagnostics and pending
// status change only under HandleLock or while the record's own call runs,
// so the running record has none to show yet.
SQLRETURN RunWithoutWaiting(const CallDesc* d, const Target& t, const ArgSlot* args)
{
    auto* head = (RecHead*)t.rec;
    if (t.conn->cn_busy == t.rec) {
        if (!d->clearsDiags) return SQL_NO_DATA;
        return d->handler(t.rec, args);
    }
    if (d->clearsDiags) ClearDiags(DiagListOf(t.rec), &head->pendingCode);
    return d->handler(t.rec, args);
}

// A statement with asynchronous execution enabled is polled: a second call
// answers SQL_STILL_EXECUTING instead of waiting.
bool Polled(const void* rec, const ConnRec* conn)
{
    if (((const RecHead*)rec)->magic != STMT_MAGIC) return false;
    return ((const StmtRec*)rec)->asyncEnable == SQL_ASYNC_ENABLE_ON || (conn->cn_flags & CNF_ASYNC2);
}

bool ConnectionClass(const char* state) { return state && strncmp(state, "08", 2) == 0; }

// After a failed call of an open connection, or one that warns (a
// statement that completed as its connection was closed): diagnostics of
// the connection exception class (a JDBC driver's own, or the agent's record
// of a link it gave up) mark the link lost, and once it is lost every failing
// call answers "Communication link failure" whatever the JDBC driver said of
// its closed connection.
void NoteLinkFailure(ConnRec* conn, void* rec, bool deadBefore)
{
    if (conn->state != 2) return;
    auto* head = (RecHead*)rec;
    DiagNode** list = DiagListOf(rec);
    if (deadBefore) {
        DiagListFree(list);
        head->pendingCode = SC_08S01_LINK_FAILURE;
        return;
    }
    bool lost = head->pendingCode != ST_OK && ConnectionClass(SqlStateText(head->pendingCode));
    for (const DiagNode* n = *list; n && !lost; n = n->next) {
        DiagTextParts parts;
        DiagTextSplit(n->text, &parts);
        lost = parts.hasState && ConnectionClass(parts.state);
    }
    if (lost) conn->cn_dead = true;
}

// Calls that read rows or values of an open cursor.
bool ReadsRows(const CallDesc* d)
{
    return d->handler == DoFetch || d->handler == DoFetchScroll || d->handler == DoExtendedFetch ||
           d->handler == DoGetData;
}

// A read that another thread's cancel found running ends with "Operation
// cancelled" and closes the cursor, also when the cancel came after the
// agent had read its block (the rows went to the application's buffers, the
// call still does not succeed).
SQLRETURN EndCancelledRead(const CallDesc* d, StmtRec* stmt, SQLRETURN rc)
{
    // Only a read is asked: another call may have freed the statement.
    if (!ReadsRows(d) || !stmt->cancelHit.exchange(false)) return rc;
    StmtCloseCursor(stmt);
    DiagListFree(&stmt->diagList);
    stmt->pendingCode = SC_S1008_CANCELLED;
    return SQL_ERROR;
}

// Drops a call's hold on its connection (under HandleLock); true when the
// connection was freed and this was the last hold, so its memory may go.
bool DropUser(ConnRec* conn) { return --conn->cn_users == 0 && conn->magic == FREED_MAGIC; }

// Ends a call that held the call lock: the connection is idle again, the
// next waiting call proceeds. The lock is dropped under HandleLock: a waiter
// that takes it needs HandleLock before it can free the connection, so this
// call's hold outlasts its last touch of the record.
void EndCall(ConnRec* conn, const CallDesc* d = nullptr, SQLHANDLE handle = nullptr, void* rec = nullptr)
{
    CsEnter(&g_drv.handleLock);
    // A cancel that came after a call other than a read had passed its
    // point of no return is spent with it; one that came as a read was
    // returning stays for the statement's next read, which it ends.
    if (d && d->kind == HK_STMT && !ReadsRows(d) && Resolve(d->kind, handle).rec == rec)
        ((StmtRec*)rec)->cancelHit = false;
    conn->cn_busy = nullptr;
    BinLockRelease(&conn->cn_callLock);
    bool release = DropUser(conn);
    CsLeave(&g_drv.handleLock);
    if (release) ConnRelease(conn);
}

// A call on a connection, statement or descriptor. Calls of one connection
// run one at a time: each waits for the connection's running call (its call
// lock) and then proceeds, whichever thread made it.
SQLRETURN CallOnConnection(const CallDesc* d, SQLHANDLE handle, const ArgSlot* args)
{
    const uint64_t self = pf_ThreadId();
    CsEnter(&g_drv.handleLock);
    Target t = Resolve(d->kind, handle);
    if (!t.rec) {
        CsLeave(&g_drv.handleLock);
        return SQL_INVALID_HANDLE;
    }
    ConnRec* conn = t.conn;
    if (ServesWithoutWaiting(d, args)) {
        SQLRETURN rc = RunWithoutWaiting(d, t, args);
        CsLeave(&g_drv.handleLock);
        return rc;
    }
    if (conn->cn_busy && (conn->cn_busyThread == self || (conn->cn_busy == t.rec && Polled(t.rec, conn)))) {
        // Polling an asynchronous statement, or a call made from inside the
        // running call on its own thread (waiting would never end): a busy
        // record's pending status is what its call will return.
        SQLRETURN rc = conn->cn_busy == t.rec && Polled(t.rec, conn) ? SQL_STILL_EXECUTING : SQL_ERROR;
        if (rc == SQL_ERROR && conn->cn_busy != t.rec) ((RecHead*)t.rec)->pendingCode = SC_S1010_SEQUENCE;
        CsLeave(&g_drv.handleLock);
        return rc;
    }
    // An idle connection with no call waiting is taken at once; otherwise
    // this call waits its turn outside HandleLock.
    const bool waited = conn->cn_users != 0 || !BinLockTryAcquire(&conn->cn_callLock);
    ++conn->cn_users;
    if (waited) {
        CsLeave(&g_drv.handleLock);
        BinLockAcquire(&conn->cn_callLock);
        CsEnter(&g_drv.handleLock);
        // The record may have been freed while this call waited.
        Target now = Resolve(d->kind, handle);
        if (now.rec != t.rec || now.conn != conn) {
            CsLeave(&g_drv.handleLock);
            EndCall(conn);
            return SQL_INVALID_HANDLE;
        }
    }
    conn->cn_busy = t.rec;
    conn->cn_busyThread = self;
    const int32_t noSerialize = g_drv.noSerialize;
    bool closeFirst = false;
    if (d->kind == HK_STMT) {
        closeFirst = ((StmtRec*)t.rec)->closePending;
        ((StmtRec*)t.rec)->closePending = false;
        if (!ReadsRows(d)) ((StmtRec*)t.rec)->cancelHit = false;
    }
    CsLeave(&g_drv.handleLock);

    auto* head = (RecHead*)t.rec;
    if (d->clearsDiags) ClearDiags(DiagListOf(t.rec), &head->pendingCode);
    if (!noSerialize) CsEnter(&g_drv.serializeLock);
    if (closeFirst) StmtCloseCursor((StmtRec*)t.rec);
    const bool deadBefore = conn->cn_dead;
    SQLRETURN rc = d->handler(t.rec, args);
    if (d->kind == HK_STMT) rc = EndCancelledRead(d, (StmtRec*)t.rec, rc);
    if (!noSerialize) CsLeave(&g_drv.serializeLock);
    if ((rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) && d->clearsDiags && conn->magic != FREED_MAGIC)
        NoteLinkFailure(conn, t.rec, deadBefore && rc == SQL_ERROR);
    // A freed connection neither runs the failover check nor keeps its memory
    // past the last call holding it.
    if (conn->magic != FREED_MAGIC && rc != SQL_SUCCESS && conn->cn_failoverProc && d->clearsDiags)
        rc = CheckFailover(conn, d->kind, rc);
    EndCall(conn, d, handle, t.rec);
    return rc;
}

SQLRETURN Dispatch(const CallDesc* d, SQLHANDLE handle, const ArgSlot* args)
{
    AppCallBegin();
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
    case HK_STMT:
    case HK_DESC:
        return CallOnConnection(d, handle, args);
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
        if (DescRec* d = DescFromHandle(h)) rec = (RecHead*)d, list = &d->diagList, conn = DescConn(d);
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

void HandleRetire(HandleTable* table, uint32_t* handle)
{
    CsLock lk(&g_drv.handleLock);
    if (*handle) HandleTableRemove(table, *handle);
    *handle = 0;
}

SQLRETURN CancelStmt(SQLHANDLE h)
{
    CallCounter counter;
    CsEnter(&g_drv.handleLock);
    StmtRec* stmt = StmtFromHandle(h);
    ConnRec* conn = stmt ? stmt->ownerConn : nullptr;
    if (!conn) {
        CsLeave(&g_drv.handleLock);
        return SQL_INVALID_HANDLE;
    }
    if (conn->cn_busy == stmt) {
        // Its call runs: interrupted through the agent, outside HandleLock.
        // The cancel lock keeps the agent's statement until the cancel is
        // done; when the statement is being freed (or another cancel is at
        // work) there is nothing left to interrupt.
        stmt->cancelHit = true;
        std::unique_lock<std::mutex> cl(stmt->cancelLock, std::try_to_lock);
        const DRV_OPS* ops = StmtOps(stmt);
        const AgentHandle agentStmt = cl.owns_lock() ? stmt->hAgentStmt : 0;
        CsLeave(&g_drv.handleLock);
        if (ops && ops->Cancel && agentStmt) ops->Cancel(agentStmt);
        return SQL_SUCCESS;
    }
    if (BinLockTryAcquire(&conn->cn_callLock)) {
        conn->cn_busy = stmt;
        conn->cn_busyThread = pf_ThreadId();
        ++conn->cn_users;
        const int32_t noSerialize = g_drv.noSerialize;
        CsLeave(&g_drv.handleLock);
        if (!noSerialize) CsEnter(&g_drv.serializeLock);
        StmtCloseCursor(stmt);
        stmt->pendingCode = SC_01S05_CANCEL_CLOSED;
        if (!noSerialize) CsLeave(&g_drv.serializeLock);
        EndCall(conn);
        return SQL_SUCCESS_WITH_INFO;
    }
    // Another call of the connection runs and cancelling never waits for it:
    // the statement's next call closes the cursor before it starts.
    stmt->closePending = true;
    stmt->pendingCode = SC_01S05_CANCEL_CLOSED;
    CsLeave(&g_drv.handleLock);
    return SQL_SUCCESS_WITH_INFO;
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
