// The XA switch's helpers that need neither the driver core nor a VM: open
// strings, the data source's XaInfo value and the operation-table calls.
#include <cctype>
#include <string>

#include "drv_jdbc/conn_options.h"
#include "util/connstr.h"
#include "xa/xa_switch.h"

// Parses the whole open string as a connection string and keeps only the DSN value; a null or
// unparsable string, or a name left empty, answers false and leaves *dsn unchanged.
bool XaInfoGetDSN(const char* xaInfo, std::string* dsn)
{
    ConnOptValues v;
    if (!xaInfo || !parseConnectString(xaInfo, &v, nullptr)) return false;
    std::string name(connOptText(v, CO_DSN));
    while (!name.empty() && isspace((unsigned char)name.back())) name.pop_back();
    if (name.empty()) return false;
    *dsn = name;
    return true;
}

std::string XaInfoLookup(const std::string& dsn)
{
    char buf[MAXINFOSIZE] = {};
    // An unset key yields the "" default, and the buffer caps the result at MAXINFOSIZE - 1
    // characters.
    SQLGetPrivateProfileString(dsn.c_str(), "XaInfo", "", buf, (int)sizeof buf, "odbc.ini");
    // Terminates the buffer even when the read fills it completely.
    buf[sizeof buf - 1] = '\0';
    return buf;
}

int XaOpOpen(const AgentInterface* iface, AgentHandle conn, const char* info, int rmid, long flags)
{
    // Every wrapper here answers XAER_RMERR when the agent's operation table has no entry for its
    // slot, instead of calling through a null pointer.
    return iface->table->XaOpen ? iface->table->XaOpen(conn, 1, info, rmid, flags) : XAER_RMERR;
}

int XaOpClose(const AgentInterface* iface, AgentHandle conn, const char* info, int rmid, long flags)
{
    return iface->table->XaClose ? iface->table->XaClose(conn, info, rmid, flags) : XAER_RMERR;
}

// Generates the six XID verbs, which share one signature and forward their arguments unchanged.
#define KVT_XA_OP(Name, Slot)                                                                  \
    int Name(const AgentInterface* iface, AgentHandle conn, XID* xid, int rmid, long flags)    \
    {                                                                                          \
        return iface->table->Slot ? iface->table->Slot(conn, xid, rmid, flags) : XAER_RMERR;   \
    }
KVT_XA_OP(XaOpStart, XaStart)
KVT_XA_OP(XaOpEnd, XaEnd)
KVT_XA_OP(XaOpRollback, XaRollback)
KVT_XA_OP(XaOpPrepare, XaPrepare)
KVT_XA_OP(XaOpCommit, XaCommit)
KVT_XA_OP(XaOpForget, XaForget)
#undef KVT_XA_OP

int XaOpRecover(const AgentInterface* iface, AgentHandle conn, XID* xids, long count, int rmid, long flags)
{
    return iface->table->XaRecover ? iface->table->XaRecover(conn, xids, count, rmid, flags) : XAER_RMERR;
}

int XaOpComplete(const AgentInterface* iface, AgentHandle conn, int* handle, int* retval, int rmid, long flags)
{
    return iface->table->XaComplete ? iface->table->XaComplete(conn, handle, retval, rmid, flags) : XAER_RMERR;
}

