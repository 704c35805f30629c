// Connect, disconnect and transactions of a connection record.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/catalog.h"
#include "driver/conn.h"
#include "driver/stmt.h"
#include "drv_jdbc/agent_server.h"
#include "driver/env.h"
#include "driver/trace.h"
#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/conn_options.h"
#include "util/sqlstate.h"
#include "util/utf.h"
#include "util/str_util.h"

namespace {

// Property codes the connect asks the agent.
constexpr DRV_PROPCODE PROP_WIDE_MODE = 0x22010013;
constexpr DRV_PROPCODE PROP_CAPS = 0x22010011;
constexpr DRV_PROPCODE PROP_MASE = 0x22010016;
constexpr DRV_PROPCODE PROP_ODBC_VERSION = 0x2201000C;
constexpr DRV_PROPCODE PROP_AUTOCOMMIT = 0x22030000;
constexpr DRV_PROPCODE PROP_TXN_ISOLATION = 0x2203006C;
// Bit of the capability word read through PROP_CAPS that ConnOpen takes as the agent's current
// autocommit state.
constexpr uint32_t CAP_AUTOCOMMIT = 0x0100;

// The first bytes of the option text of a connect made through a wide entry point.
constexpr char DRV_WIDE_MARKER[4] = {'W', 0x7F, 0x01, 0x01};

// The capability flags the connect traces, with their bits.
struct CapTrace {
    const char* name;
    uint32_t bit;
};
// Only these eight bits are traced, each as name=0 or name=1 when TraceLevel is set; any other
// bits of cn_caps are kept but not printed.
constexpr CapTrace kCapTrace[] = {
    {"cn_needbind", 0x0001},     {"cn_hasMoreRes", 0x0002},      {"cn_hasParamOp", 0x0004},
    {"cn_hasScrlCurs", 0x0008},  {"cn_hasDynMixCurs", 0x0010},   {"cn_hasV2DAE", 0x0020},
    {"cn_spOutDeferFetch", 0x0040}, {"cn_hasExecute2", 0x0080},
};

// Returns the agent's function table filled in by jdbcAgentInit; any entry may be null, so callers
// test each one before calling it.
const DRV_OPS* Ops(ConnRec* conn) { return conn->cn_agentIface.table; }

// Reads one 32-bit property of handle h into out. It returns false when the agent has no
// GetProperty or reports anything but ST_OK, and callers then keep their own value. The returned
// length is ignored.
bool GetIntProperty(ConnRec* conn, AgentHandle h, DRV_PROPCODE code, int32_t* out)
{
    if (!Ops(conn)->GetProperty) return false;
    uint16_t len = 0;
    return Ops(conn)->GetProperty(h, code, out, sizeof *out, &len) == ST_OK;
}

// Sets a 32-bit property on the connection handle, not the server handle, and returns the agent's
// status, or SC_S1C00_NOT_CAPABLE when the agent cannot set properties.
StatusCode SetIntProperty(ConnRec* conn, DRV_PROPCODE code, int32_t value)
{
    if (!Ops(conn)->SetProperty) return SC_S1C00_NOT_CAPABLE;
    return Ops(conn)->SetProperty(conn->cn_hConn, code, &value);
}

// Traces the text and adds it as a diagnostic with native code 0; ConnOpen calls it after
// pendingCode already holds the failure status.
void ConnFailText(ConnRec* conn, const char* text)
{
    OdbcTrace("ConnOpen: %s", text);
    ConnAddDiag(conn, text, 0);
}

// Every text is wiped as it goes: the password, and a URL may carry one too.
void FreeText(char*& s) { str_WipeFree(s); }

}  // namespace

// Moves the agent's pending texts of one handle into a record's list.
static int PullFrom(ConnRec* conn, AgentHandle h, DiagNode** list)
{
    // No handle, no table or no GetErrors yields 0 and leaves the list alone. Otherwise it counts
    // only the texts actually appended, skipping null entries and ones DiagListAppend refuses, and
    // frees the agent's list once it has been fetched.
    if (!h || !Ops(conn) || !Ops(conn)->GetErrors) return 0;
    AgentMsgList msgs{};
    if (Ops(conn)->GetErrors(h, &msgs) != ST_OK) return 0;
    int n = 0;
    for (uint32_t i = 0; i < msgs.count; ++i)
        if (msgs.texts[i] && DiagListAppend(list, msgs.texts[i], msgs.native)) ++n;
    AgentMsgListFree(&msgs);
    return n;
}

// Texts pending on the server handle always go to the connection's own list.
int ConnPullAgentMsgs(ConnRec* conn) { return PullFrom(conn, conn->cn_hServer, &conn->diagList); }

// Texts pending on the connection handle go to the statement's list when one is given, and
// otherwise to the connection's list.
int PullAgentMsgs(ConnRec* conn, StmtRec* stmt)
{
    return PullFrom(conn, conn->cn_hConn, stmt ? &stmt->diagList : &conn->diagList);
}

// Wipes and frees each of the twelve connect texts the record keeps; cn_translateDll is not among
// them and is released by ConnClose instead.
void ConnFreeStrings(ConnRec* conn)
{
    for (char** s : {&conn->cn_dsn, &conn->cn_uid, &conn->cn_pwd, &conn->cn_dbpath, &conn->cn_dbopts,
                     &conn->cn_dbhost, &conn->cn_dbport, &conn->cn_svtype, &conn->cn_options, &conn->cn_connectText,
                     &conn->cn_appName, &conn->cn_currentCatalog})
        FreeText(*s);
}

// Connects a record in state 1. It loads the agent, allocates a server handle, builds the
// host:port text, marks wide options, connects, then reads capabilities and applies settings
// stored before the connect. On success state becomes 2 and pendingCode ST_OK. On failure the
// handles are zeroed, a server handle already allocated is freed, and pendingCode says why.
void ConnOpen(ConnRec* conn, ArgSlot width)
{
    if (conn->state != 1) {
        conn->pendingCode = SC_S1010_SEQUENCE;
        return;
    }
    conn->cn_hServer = conn->cn_hConn = 0;
    // Preset so every early failure below reports a rejected connection, unless a later step
    // stores a more exact status.
    conn->pendingCode = SC_08004_CONNECTION_REJECTED;
    if (jdbcAgentInit(&conn->cn_agentIface) != 0 || !Ops(conn)) {
        ConnFailText(conn, "Unable to initialize driver");
        return;
    }
    // Must follow the agent init, because it reads the version that the init filled in.
    SetSerializeMode((uint32_t)conn->cn_agentIface.version);
    const char* serverArgs[2] = {conn->cn_options, conn->cn_svtype};
    if (!Ops(conn)->AllocServer || Ops(conn)->AllocServer(serverArgs, &conn->cn_hServer) != ST_OK) {
        std::string why = agentServerFailure();
        ConnFailText(conn, ("Unable to allocate server handle" + (why.empty() ? "" : ": " + why)).c_str());
        ConnPullAgentMsgs(conn);
        conn->cn_hServer = 0;
        return;
    }
    // The port is appended only when it is wholly decimal, lies within 1 to 65535, and keeps the
    // result within 255 characters. Host db with port 5432 gives db:5432, while 54x or 0 leave
    // just db.
    std::string server = conn->cn_dbhost ? conn->cn_dbhost : "";
    if (conn->cn_dbport && *conn->cn_dbport) {
        char* end = nullptr;
        long port = strtol(conn->cn_dbport, &end, 10);
        if (*end == '\0' && port >= 1 && port <= 65535 && server.size() + strlen(conn->cn_dbport) <= 254)
            server += std::string(":") + conn->cn_dbport;
    }
    conn->cn_narrowAgent = 0;
    if (width == WIDTH_WIDE) {
        std::string opts(DRV_WIDE_MARKER, sizeof DRV_WIDE_MARKER);
        if (conn->cn_options) opts += conn->cn_options;
        // The marked text replaces cn_options, so later uses and ConnFreeStrings see it. On
        // allocation failure the server handle is released and the original options stay in place.
        char* marked = (char*)malloc(opts.size() + 1);
        if (!marked) {
            ConnFailText(conn, "Unable to allocate memory");
            Ops(conn)->FreeServer(conn->cn_hServer);
            conn->cn_hServer = 0;
            return;
        }
        memcpy(marked, opts.c_str(), opts.size() + 1);
        free(conn->cn_options);
        conn->cn_options = marked;
    }

    DRV_CONNPARMS parms{};
    parms.server = server.c_str();
    parms.options = conn->cn_options;
    parms.serverType = conn->cn_svtype;
    parms.jdbcClass = conn->cn_dbpath;
    // A missing DSN is sent as Default.
    parms.dsn = conn->cn_dsn ? conn->cn_dsn : "Default";
    parms.url = conn->cn_dbopts;
    parms.readOnly = (conn->cn_flags & CNF_READONLY) ? 1 : 0;
    parms.user = conn->cn_uid;          // NULL: none given
    parms.password = conn->cn_pwd;
    // The agent sees only whether a login timeout is set, as the flag 99, not how long it is.
    parms.loginTimeoutFlag = conn->cn_loginTimeout ? 99 : 0;
    parms.connectText = conn->cn_connectText;
    parms.appName = conn->cn_appName;
    StatusCode st = Ops(conn)->Connect ? Ops(conn)->Connect(conn->cn_hServer, &parms, &conn->cn_hConn)
                                       : SC_S1C00_NOT_CAPABLE;
    conn->pendingCode = st;
    // Messages from both handles are collected before the server handle is freed, and pendingCode
    // keeps the agent's own status.
    if (st != ST_OK) {
        OdbcTrace("ConnOpen: %s", "Unable to allocate connection handle");
        PullAgentMsgs(conn, nullptr);
        ConnPullAgentMsgs(conn);
        Ops(conn)->FreeServer(conn->cn_hServer);
        conn->cn_hServer = conn->cn_hConn = 0;
        return;
    }

    int32_t v = 0;
    // A wide connect whose agent reports wide mode as anything but 1 is marked narrow; when the
    // property cannot be read the agent is taken as wide.
    if (width == WIDTH_WIDE && GetIntProperty(conn, conn->cn_hConn, PROP_WIDE_MODE, &v) && v != 1)
        conn->cn_narrowAgent = 1;
    conn->state = 2;
    conn->cn_dead = false;
    conn->pendingCode = ST_OK;

    conn->cn_caps = 0;
    int32_t caps = 0;
    // Saved before the capability read overwrites CNF_AUTOCOMMIT with the agent's actual state.
    const uint8_t askedAutocommit = conn->cn_flags & CNF_AUTOCOMMIT;
    // Example: the application turned autocommit off before connecting and the agent reports the
    // bit set. The flag becomes on and differs from the saved 0, so 0 is sent, and on ST_OK the
    // XOR clears the flag. If caps cannot be read the flag is untouched and nothing is sent.
    if (GetIntProperty(conn, conn->cn_hConn, PROP_CAPS, &caps)) {
        conn->cn_caps = (uint32_t)caps;
        if (caps & CAP_AUTOCOMMIT)
            conn->cn_flags |= CNF_AUTOCOMMIT;
        else
            conn->cn_flags &= ~CNF_AUTOCOMMIT;
    }
    // An autocommit mode the application set before connecting applies now.
    if ((conn->cn_preset & CNF_AUTOCOMMIT) && askedAutocommit != (conn->cn_flags & CNF_AUTOCOMMIT) &&
        SetIntProperty(conn, PROP_AUTOCOMMIT, askedAutocommit ? 1 : 0) == ST_OK)
        conn->cn_flags ^= CNF_AUTOCOMMIT;
    if (TraceLevel) {
        for (const auto& c : kCapTrace) OdbcTrace("%s=%d", c.name, (conn->cn_caps & c.bit) ? 1 : 0);
        OdbcTrace("autocommit=%d", (conn->cn_flags & CNF_AUTOCOMMIT) ? 1 : 0);
    }
    // The MASE property is only ever set to 1, and its status is ignored.
    if (conn->cn_flags & CNF_MASE) SetIntProperty(conn, PROP_MASE, 1);
    // The agent's isolation level is read back only when none was asked or setting it failed, and
    // it is kept only if nonzero. When both the set and the read fail, cn_txnIsolation keeps the
    // asked value.
    if (!conn->cn_txnIsolation || SetIntProperty(conn, PROP_TXN_ISOLATION, conn->cn_txnIsolation) != ST_OK) {
        int32_t iso = 0;
        if (GetIntProperty(conn, conn->cn_hConn, PROP_TXN_ISOLATION, &iso) && iso) conn->cn_txnIsolation = iso;
    }
    // The environment's ODBC version is passed on last, and a failure to set it is ignored.
    if (conn->ownerEnv) SetIntProperty(conn, PROP_ODBC_VERSION, conn->ownerEnv->odbcVersion);
}

// Closes a connected record, and in any state releases its descriptors, cached info and type
// memos. A still-running enlistment or a refused disconnect returns early with the connection and
// its statements intact, so the caller can try again.
StatusCode ConnClose(ConnRec* conn)
{
    if (conn->state == 2) {
        const DRV_OPS* ops = Ops(conn);
        // Nonzero while the coordinator still holds the enlistment; the close stops before
        // touching the data source.
        if (StatusCode st = ConnEndEnlistment(conn)) return st;
        // Statements stay usable until the data source has let the connection go.
        StatusCode st = ops->Disconnect ? ops->Disconnect(conn->cn_hConn) : ST_OK;
        if (st != ST_OK) {
            PullAgentMsgs(conn, nullptr);
            return st;
        }
        // The loop relies on StmtFree taking the first statement off the list.
        while (conn->firstStmt) {
            StmtCloseCursor(conn->firstStmt);
            StmtFree(conn->firstStmt);
        }
        if (ops->FreeServer) ops->FreeServer(conn->cn_hServer);
        conn->state = 1;
        conn->cn_hServer = conn->cn_hConn = 0;
        // Cleared so a later ConnEnlist is not refused for local work left over from this session.
        conn->cn_localWork = 0;
    }
    // From here on the code runs in every state. The descriptor loop ends because DescFree unlinks
    // each descriptor from firstDesc.
    FreeText(conn->cn_translateDll);
    while (conn->firstDesc) DescFree(conn->firstDesc);
    InfoCacheReset(&conn->cn_infoCache);
    TypeInfoMemoFree(conn);
    return ST_OK;
}

// Commits or rolls back through the agent; any other type gives S1012. cn_localWork is cleared
// only on success, and on failure the agent's messages go to the connection's list.
SQLRETURN ConnTransact(ConnRec* conn, int type)
{
    OdbcTrace(type == 0 ? "[Commit]" : "[Rollback]");
    if (conn->state != 2) {
        conn->pendingCode = SC_08003_NOT_CONNECTED;
        return SQL_ERROR;
    }
    if (type != SQL_COMMIT && type != SQL_ROLLBACK) {
        conn->pendingCode = SC_S1012_TRANSACTION_OP;
        return SQL_ERROR;
    }
    auto fn = type == SQL_COMMIT ? Ops(conn)->Commit : Ops(conn)->Rollback;
    StatusCode st = fn ? fn(conn->cn_hConn) : SC_S1C00_NOT_CAPABLE;
    conn->pendingCode = st;
    if (st == ST_OK) conn->cn_localWork = 0;
    if (st != ST_OK) {
        PullAgentMsgs(conn, nullptr);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

// Unpacks eight argument slots. Lengths pass through SQLSMALLINT, so SQL_NTS and other negatives
// keep their sign when widened. It checks the output size, the completion and the text of the
// connection string before taking the connect lock.
SQLRETURN DoDriverConnect(void* rec, const ArgSlot* a)
{
    auto* conn = (ConnRec*)rec;
    ConnectArgs args{};
    args.window = (void*)a[0];
    args.connStr = (const char*)a[1];
    args.connStrLen = (int32_t)(SQLSMALLINT)a[2];
    args.out = (char*)a[3];
    args.outMax = (int32_t)(SQLSMALLINT)a[4];
    args.outLen = (SQLSMALLINT*)a[5];
    args.completion = (int16_t)(SQLUSMALLINT)a[6];
    args.width = a[7];
    if (args.outMax < 0) {
        conn->pendingCode = SC_S1090_INVALID_LENGTH;
        return SQL_ERROR;
    }
    // The four completions are 0 .. 3.
    if (args.completion < SQL_DRIVER_NOPROMPT || args.completion > SQL_DRIVER_COMPLETE_REQUIRED) {
        conn->pendingCode = SC_S1110_DRIVER_COMPLETION;
        return SQL_ERROR;
    }
    // A user, password or any value that is no valid text is refused, never
    // sent with U+FFFD in its place.
    if (args.connStr && (args.connStrLen >= 0 || args.connStrLen == SQL_NTS) &&
        ConnRefuseBadText(conn, args.connStr, args.connStrLen == SQL_NTS ? UTF_NTS : args.connStrLen,
                          "the connection string", SC_S1000_GENERAL) != SQL_SUCCESS)
        return SQL_ERROR;
    // Connects of every connection are serialized through one driver-wide lock, held until the
    // result has been returned.
    CsLock lk(&g_drv.connectLock);
    return connOptConnectReturn(conn, DriverConnectCore(conn, &args));
}

// Turns the DSN, user and password slots into a no-prompt connect from values. Each of their
// lengths must be nonnegative or SQL_NTS.
SQLRETURN DoConnect(void* rec, const ArgSlot* a)
{
    auto* conn = (ConnRec*)rec;
    if (conn->state == 2) {
        conn->pendingCode = SC_08002_CONNECTION_IN_USE;
        return SQL_ERROR;
    }
    for (int i : {1, 3, 5}) {
        auto len = (SQLSMALLINT)a[i];
        if (len < 0 && len != SQL_NTS) {
            conn->pendingCode = SC_S1090_INVALID_LENGTH;
            return SQL_ERROR;
        }
    }
    auto text = [&](int i) {
        const char* s = (const char*)a[i];
        auto len = (SQLSMALLINT)a[i + 1];
        // With an explicit length the text stops at that count or at the first NUL, whichever
        // comes first; a null pointer gives an empty string.
        return s ? (len == SQL_NTS ? std::string(s) : std::string(s, strnlen(s, (size_t)len))) : std::string();
    };
    std::string dsn = text(0), uid = text(2), pwd = text(4);
    OdbcTrace("DSN=%s;UID=%s;PWD=***", dsn.c_str(), uid.c_str());
    ConnectArgs args{};
    args.connStrLen = SQL_NTS;
    args.completion = SQL_DRIVER_NOPROMPT;
    args.width = a[6];
    args.dsn = dsn.c_str();
    // A null user or password pointer stays null rather than becoming an empty string.
    args.uid = a[2] ? uid.c_str() : nullptr;
    args.pwd = a[4] ? pwd.c_str() : nullptr;
    args.fromValues = true;
    CsLock lk(&g_drv.connectLock);
    return connOptConnectReturn(conn, DriverConnectCore(conn, &args));
}

SQLRETURN DoDisconnect(void* rec, const ArgSlot*)
{
    auto* conn = (ConnRec*)rec;
    if (conn->state != 2) {
        conn->pendingCode = SC_08003_NOT_CONNECTED;
        return SQL_ERROR;
    }
    // A statement still waiting for data at execution must be finished or
    // cancelled first, as ODBC says.
    for (const StmtRec* s = conn->firstStmt; s; s = s->next)
        if (s->needDataState) {
            conn->pendingCode = SC_S1010_SEQUENCE;
            return SQL_ERROR;
        }
    // A close refused by the enlistment or by the data source leaves state 2 and reports its
    // status.
    StatusCode st = ConnClose(conn);
    if (st != ST_OK) {
        conn->pendingCode = st;
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

// Ends the transaction on each connected connection of the environment and carries on past
// failures; the environment keeps the status of the last one that failed. Each connection's
// pendingCode is restored afterwards, so a failure is reported only on the environment.
SQLRETURN DoTransactEnv(void* rec, const ArgSlot* a)
{
    auto* env = (EnvRec*)rec;
    if (EnvHasBusyConn(env)) {
        env->pendingCode = SC_S1010_SEQUENCE;
        return SQL_ERROR;
    }
    bool failed = false;
    for (ConnRec* c = env->firstConn; c; c = c->next) {
        // Connections that are not connected have nothing to commit.
        if (c->state != 2) continue;
        StatusCode saved = c->pendingCode;
        c->pendingCode = ST_OK;
        if (ConnTransact(c, (int)(SQLUSMALLINT)a[0]) != SQL_SUCCESS) {
            env->pendingCode = c->pendingCode;
            failed = true;
        }
        c->pendingCode = saved;
    }
    return failed ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN DoTransactConn(void* rec, const ArgSlot* a) { return ConnTransact((ConnRec*)rec, (int)(SQLUSMALLINT)a[0]); }
