// The XA switch "KORVANTA" and the XA exports.
#include "xa/xa_switch.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "driver/dispatcher.h"
#include "driver/entry_call.h"
#include "driver/records.h"
#include "driver/trace.h"
#include "drv_jdbc/conn_options.h"
#include "util/connstr.h"
#include "util/str_util.h"
#include "xa/dtc_trace.h"
#include "xa/xa_dtc.h"

namespace {

// The agent reports XA support in bit 13 of its capability word.
constexpr uint32_t CAP_XA = 0x2000;

// One ODBC connection opened by xa_open.
struct XaConnInfo {
    SQLHDBC hdbc = SQL_NULL_HDBC;
};

// An open resource manager of one thread: the rmid, the open string as given,
// and its connection.
struct XaThreadAssoc {
    int rmid;
    std::string info;
    XaConnInfo conn;
};

// The calling thread's open resource managers, in the order they were
// opened; each rmid at most once. A thread reaches only its own.
thread_local std::vector<XaThreadAssoc*> t_assocs;

// The environment every xa_open connection shares; the last user frees it.
std::mutex s_envLock;
SQLHENV s_env = SQL_NULL_HENV;
int s_envUsers = 0;

std::atomic<int> s_handedOut{0};

struct CodeName {
    int code;
    const char* name;
};
constexpr CodeName kCodeNames[] = {
    {0, "XA_OK"},           {3, "XA_RDONLY"},        {4, "XA_RETRY"},          {5, "XA_HEURMIX"},
    {6, "XA_HEURRB"},       {7, "XA_HEURCOM"},       {8, "XA_HEURHAZ"},        {9, "XA_NOMIGRATE"},
    {100, "XA_RBROLLBACK"}, {101, "XA_RBCOMMFAIL"},  {102, "XA_RBDEADLOCK"},   {103, "XA_RBINTEGRITY"},
    {105, "XA_RBPROTO"},    {106, "XA_RBTIMEOUT"},   {107, "XA_RBTRANSIENT"},  {-2, "XAER_ASYNC"},
    {-3, "XAER_RMERR"},     {-4, "XAER_NOTA"},       {-5, "XAER_INVAL"},       {-6, "XAER_PROTO"},
    {-7, "XAER_RMFAIL"},    {-8, "XAER_DUPID"},      {-9, "XAER_OUTSIDE"},
};

int Returned(int rc)
{
    XaTrace(1, "Call returned: %s(%d)", XaCodeName(rc), rc);
    return rc;
}

XaThreadAssoc* XaThreadFind(int rmid, const char* info)
{
    for (XaThreadAssoc* a : t_assocs)
        if (a->rmid == rmid) return (!info || a->info == info) ? a : nullptr;
    return nullptr;
}

void XaThreadUnbind(XaThreadAssoc* a)
{
    t_assocs.erase(std::remove(t_assocs.begin(), t_assocs.end(), a), t_assocs.end());
    str_Wipe(&a->info);   // the open string holds the password
    delete a;
}

// The connection record of an association, while it is connected.
ConnRec* AssocConn(const XaThreadAssoc* a)
{
    ConnRec* conn = a ? ConnFromHandle(a->conn.hdbc) : nullptr;
    return conn && conn->state == 2 ? conn : nullptr;
}

bool XaEnvAcquire()
{
    std::lock_guard<std::mutex> lk(s_envLock);
    if (s_env == SQL_NULL_HENV) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &s_env))) {
            s_env = SQL_NULL_HENV;
            return false;
        }
        if (!SQL_SUCCEEDED(SQLSetEnvAttr(s_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0))) {
            SQLFreeHandle(SQL_HANDLE_ENV, s_env);
            s_env = SQL_NULL_HENV;
            return false;
        }
    }
    ++s_envUsers;
    return true;
}

void XaEnvRelease()
{
    std::lock_guard<std::mutex> lk(s_envLock);
    if (--s_envUsers == 0 && s_env != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, s_env);
        s_env = SQL_NULL_HENV;
    }
}

// Opens the connection of an xa_open with the whole open string as its
// connection string; false when it cannot be opened or offers no XA.
bool XaConnectDSN(XaConnInfo* ci, const char* xaInfo)
{
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, s_env, &dbc))) return false;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)xaInfo, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return false;
    }
    ci->hdbc = dbc;
    ConnRec* conn = ConnFromHandle(dbc);
    if (!conn || !(conn->cn_caps & CAP_XA)) {
        XaTrace(0, "Agent does not support XA");
        return false;
    }
    return true;
}

// Cancels the statements of a connection that wait for data at execution,
// which SQLDisconnect would refuse to end.
void CancelWaitingStatements(SQLHDBC hdbc)
{
    std::vector<SQLHSTMT> waiting;
    {
        CsLock lk(&g_drv.handleLock);
        ConnRec* conn = ConnFromHandle(hdbc);
        for (StmtRec* s = conn ? conn->firstStmt : nullptr; s; s = s->next)
            if (s->needDataState) waiting.push_back(HandlePublic(&g_drv.stmtTable, s->handle));
    }
    for (SQLHSTMT h : waiting) SQLCancel(h);
}

void XaConnRelease(XaConnInfo* ci)
{
    if (ci->hdbc != SQL_NULL_HDBC) {
        // xa_close ends the connection whatever its statements wait for.
        CancelWaitingStatements(ci->hdbc);
        SQLDisconnect(ci->hdbc);
        SQLFreeHandle(SQL_HANDLE_DBC, ci->hdbc);
        ci->hdbc = SQL_NULL_HDBC;
    }
    XaEnvRelease();
}

// Open and close strings: present, and within the standard's size.
bool InfoFits(const char* xaInfo)
{
    return xaInfo && strnlen(xaInfo, MAXINFOSIZE) < (size_t)MAXINFOSIZE;
}

// The DSN of an open or close string for the call line; false (with the
// lines written) when the string has none.
bool TraceCallWithDSN(const char* verb, const char* xaInfo, int rmid, long flags, std::string* dsn)
{
    if (!XaInfoGetDSN(xaInfo, dsn)) {
        XaTrace(1, "%s(***, %d, %lX)", verb, rmid, flags);
        XaTrace(1, "%s: invalid xaInfo string format", verb);
        return false;
    }
    XaTrace(1, "%s(%s, %d, %lX)", verb, dsn->c_str(), rmid, flags);
    return true;
}

int xa_switch_open(char* xaInfo, int rmid, long flags)
{
    if (!InfoFits(xaInfo)) {
        XaTrace(1, "xa_switch_open(***, %d, %lX)", rmid, flags);
        return Returned(XAER_INVAL);
    }
    std::string dsn;
    if (!TraceCallWithDSN("xa_switch_open", xaInfo, rmid, flags, &dsn)) return Returned(XAER_RMERR);
    if (flags != TMNOFLAGS) return Returned(XAER_INVAL);
    // A resource manager already open on this thread stays as it is.
    if (XaThreadAssoc* a = XaThreadFind(rmid, nullptr))
        return Returned(a->info == xaInfo && AssocConn(a) ? XA_OK : XAER_PROTO);
    if (!XaEnvAcquire()) return Returned(XAER_RMERR);
    XaConnInfo ci;
    int rc = XAER_RMERR;
    if (XaConnectDSN(&ci, xaInfo)) {
        std::string openString = XaInfoLookup(dsn);
        ConnRec* conn = ConnFromHandle(ci.hdbc);
        rc = XaOpOpen(&conn->cn_agentIface, conn->cn_hConn, openString.c_str(), rmid, flags);
    }
    if (rc == XA_OK) {
        t_assocs.push_back(new XaThreadAssoc{rmid, xaInfo, ci});
    } else {
        XaConnRelease(&ci);
    }
    return Returned(rc);
}

int xa_switch_close(char* xaInfo, int rmid, long flags)
{
    if (!InfoFits(xaInfo)) {
        XaTrace(1, "xa_switch_close(***, %d, %lX)", rmid, flags);
        return Returned(XAER_INVAL);
    }
    std::string dsn;
    if (!TraceCallWithDSN("xa_switch_close", xaInfo, rmid, flags, &dsn)) return Returned(XAER_RMERR);
    XaThreadAssoc* a = XaThreadFind(rmid, xaInfo);
    if (!a) return Returned(XAER_RMERR);
    int rc = XAER_RMERR;
    if (ConnRec* conn = AssocConn(a)) rc = XaOpClose(&conn->cn_agentIface, conn->cn_hConn, xaInfo, rmid, flags);
    XaConnInfo ci = a->conn;
    XaThreadUnbind(a);
    XaConnRelease(&ci);
    return Returned(rc);
}

// The connection for a verb of this thread and rmid, or NULL.
ConnRec* VerbConn(int rmid)
{
    return AssocConn(XaThreadFind(rmid, nullptr));
}

using XidOp = int (*)(const AgentInterface*, AgentHandle, XID*, int, long);

int XidVerb(const char* verb, XidOp op, XID* xid, int rmid, long flags)
{
    XaTrace(1, "%s(%p, %d, %lX)", verb, (void*)xid, rmid, flags);
    ConnRec* conn = VerbConn(rmid);
    if (!conn) return Returned(XAER_RMERR);
    return Returned(op(&conn->cn_agentIface, conn->cn_hConn, xid, rmid, flags));
}

int xa_switch_start(XID* xid, int rmid, long flags) { return XidVerb("xa_switch_start", XaOpStart, xid, rmid, flags); }
int xa_switch_end(XID* xid, int rmid, long flags) { return XidVerb("xa_switch_end", XaOpEnd, xid, rmid, flags); }
int xa_switch_rollback(XID* xid, int rmid, long flags)
{
    return XidVerb("xa_switch_rollback", XaOpRollback, xid, rmid, flags);
}
int xa_switch_prepare(XID* xid, int rmid, long flags)
{
    return XidVerb("xa_switch_prepare", XaOpPrepare, xid, rmid, flags);
}
int xa_switch_commit(XID* xid, int rmid, long flags)
{
    return XidVerb("xa_switch_commit", XaOpCommit, xid, rmid, flags);
}
int xa_switch_forget(XID* xid, int rmid, long flags)
{
    return XidVerb("xa_switch_forget", XaOpForget, xid, rmid, flags);
}

int xa_switch_recover(XID* xids, long count, int rmid, long flags)
{
    XaTrace(1, "xa_switch_recover(%p, %ld, %d, %lX)", (void*)xids, count, rmid, flags);
    ConnRec* conn = VerbConn(rmid);
    if (!conn) return Returned(XAER_RMERR);
    return Returned(XaOpRecover(&conn->cn_agentIface, conn->cn_hConn, xids, count, rmid, flags));
}

int xa_switch_complete(int* handle, int* retval, int rmid, long flags)
{
    XaTrace(1, "xa_switch_complete(%d,, %d, %lX)", handle ? *handle : 0, rmid, flags);
    ConnRec* conn = VerbConn(rmid);
    if (!conn) return Returned(XAER_RMERR);
    int h = handle ? *handle : 0;
    int r = retval ? *retval : 0;
    return Returned(XaOpComplete(&conn->cn_agentIface, conn->cn_hConn, &h, &r, rmid, flags));
}

xa_switch_t MakeSwitch()
{
    xa_switch_t s{};
    strncpy(s.name, "KORVANTA", RMNAMESZ - 1);
    s.flags = 0;
    s.version = 0;
    s.xa_open_entry = xa_switch_open;
    s.xa_close_entry = xa_switch_close;
    s.xa_start_entry = xa_switch_start;
    s.xa_end_entry = xa_switch_end;
    s.xa_rollback_entry = xa_switch_rollback;
    s.xa_prepare_entry = xa_switch_prepare;
    s.xa_commit_entry = xa_switch_commit;
    s.xa_recover_entry = xa_switch_recover;
    s.xa_forget_entry = xa_switch_forget;
    s.xa_complete_entry = xa_switch_complete;
    return s;
}

// Filled before any call can reach it; never changed afterwards.
xa_switch_t s_switch = MakeSwitch();

// SQLGetXaEnv and SQLGetXaConnect: the handle of the calling thread's most
// recently opened resource manager.
SQLRETURN AnswerHandle(const char* name, SQLHANDLE* out, bool env)
{
    XaTrace(1, "%s(%p)", name, (void*)out);
    if (!out) return SQL_ERROR;
    *out = SQL_NULL_HANDLE;
    for (auto it = t_assocs.rbegin(); it != t_assocs.rend(); ++it) {
        if (!AssocConn(*it)) continue;
        *out = env ? (SQLHANDLE)s_env : (*it)->conn.hdbc;
        break;
    }
    const bool found = *out != SQL_NULL_HANDLE;
    XaTrace(1, "Call returned: %s(%d)", found ? "XA_OK" : "Unknown", found ? SQL_SUCCESS : SQL_ERROR);
    return found ? SQL_SUCCESS : SQL_ERROR;
}

}  // namespace

const char* XaCodeName(int code)
{
    for (const auto& c : kCodeNames)
        if (c.code == code) return c.name;
    return "Unknown";
}

void XaSwitchShutdown()
{
    if (s_handedOut.exchange(0)) TraceClose(TRACE_XA);
}

KVT_EXPORT xa_switch_t* kvt_xa_switch()
{
    if (!s_handedOut.exchange(1) && !TraceStream(TRACE_XA)) TraceOpen(TRACE_XA);
    return &s_switch;
}

KVT_EXPORT int32_t GetXaSwitch(uint32_t, xa_switch_t** out)
{
    if (!DtcStartup()) {
        if (out) *out = nullptr;
        return E_FAIL;
    }
    if (out) *out = &s_switch;
    OtxTrace("GetXaSwitch()\n");
    return OtxTraceResult(S_OK);
}

KVT_EXPORT SQLRETURN SQLGetXaEnv(SQLHENV* out) { return AnswerHandle("SQLGetXaEnv", out, true); }

KVT_EXPORT SQLRETURN SQLGetXaConnect(SQLHDBC* out) { return AnswerHandle("SQLGetXaConnect", out, false); }
