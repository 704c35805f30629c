// Enlistment of a connection in a transaction of the coordinator.
#include "driver/conn.h"
#include "driver/env.h"
#include "util/sqlstate.h"
#include "util/str_util.h"
#include "xa/xa_dtc.h"

namespace {

// The agent reports XA support in bit 13 of its capability word.
constexpr uint32_t CAP_XA = 0x2000;

SQLRETURN Post(ConnRec* conn, StatusCode code)
{
    conn->pendingCode = code;
    return SQL_ERROR;
}

COdbcResourceDispenser* Enlistment(const ConnRec* conn) { return (COdbcResourceDispenser*)conn->cn_dtcEnlistment; }

// Lets the enlistment go when the connection holds its last reference; the
// coordinator holds one while its transaction runs, and the connection's
// agent connection must outlive that.
StatusCode DropIfFinished(ConnRec* conn)
{
    if (!conn->cn_dtcEnlistment) return ST_OK;
    if (DtcReleaseIfLast(Enlistment(conn)) != 0) return SC_25000_TRANSACTION_STATE;
    conn->cn_dtcEnlistment = nullptr;
    return ST_OK;
}

}  // namespace

StatusCode ConnEndEnlistment(ConnRec* conn) { return DropIfFinished(conn); }

SQLRETURN ConnEnlist(ConnRec* conn, void* transaction)
{
    const bool odbc3 = conn->ownerEnv && conn->ownerEnv->odbcVersion >= (int32_t)SQL_OV_ODBC3;
    if (!odbc3) return Post(conn, SC_IM001_NOT_SUPPORTED);
    if (conn->state != 2) return Post(conn, SC_08003_NOT_CONNECTED);
    if (!(conn->cn_caps & CAP_XA)) return Post(conn, SC_IM001_NOT_SUPPORTED);
    if (!transaction) {
        if (!conn->cn_dtcEnlistment) return Post(conn, SC_25000_TRANSACTION_STATE);
        StatusCode st = DropIfFinished(conn);
        return st == ST_OK ? SQL_SUCCESS : Post(conn, st);
    }
    // A finished enlistment makes way for the new transaction (which may even
    // sit where the finished one did); a running one stays, and only its own
    // transaction may be named again.
    if (DropIfFinished(conn) != ST_OK) {
        if (DtcTransactionOf(Enlistment(conn)) == transaction) return SQL_SUCCESS;
        return Post(conn, SC_25000_TRANSACTION_STATE);
    }
    // Work of a local transaction would be lost when the connection turns to XA.
    if (conn->cn_localWork) return Post(conn, SC_25000_TRANSACTION_STATE);
    if (!DtcStartup()) return Post(conn, SC_IM932_DTC_ENLIST);
    std::string open = DtcOpenString(conn->cn_dsn, conn->cn_uid, conn->cn_pwd);
    COdbcResourceDispenser* d = DtcEnlistCreate(transaction, conn->cn_hServer, conn->cn_hConn, &conn->cn_agentIface,
                                                &conn->cn_dtcLock, &conn->cn_callLock, open.c_str());
    str_Wipe(&open);   // the resource manager keeps its own copy
    if (!d || DtcRMConnect(d) != 0 || DtcRMEnlist(d) != 0) {
        if (d) DtcRelease(d);
        return Post(conn, SC_IM932_DTC_ENLIST);
    }
    conn->cn_dtcEnlistment = d;
    return SQL_SUCCESS;
}
