// The XA switch "KORVANTA": a transaction manager opens a resource manager
// with xa_open (an ODBC connection of this driver, opened for XA), and every
// later XA call of that thread with that rmid reaches the same connection.
// The operation-table calls are shared with the coordinator support.
#pragma once
#include <string>

#include "drv_jdbc/drv_ops.h"
#include "xa/xa_types.h"

// The XA code's name as the XA trace shows it ("Unknown" for others).
const char* XaCodeName(int code);

// The data source named by the open string's DSN key (any case, never a text
// inside another key's value), trailing white space cut; false when the
// string does not parse or names none.
bool XaInfoGetDSN(const char* xaInfo, std::string* dsn);

// The XaInfo key of the data source's odbc.ini section (empty when unset).
std::string XaInfoLookup(const std::string& dsn);

// At library detach: ends the XA trace when the switch was handed out.
void XaSwitchShutdown();

// One slot of the record's table on an agent connection.
int XaOpOpen(const AgentInterface* iface, AgentHandle conn, const char* info, int rmid, long flags);
int XaOpClose(const AgentInterface* iface, AgentHandle conn, const char* info, int rmid, long flags);
int XaOpStart(const AgentInterface* iface, AgentHandle conn, XID* xid, int rmid, long flags);
int XaOpEnd(const AgentInterface* iface, AgentHandle conn, XID* xid, int rmid, long flags);
int XaOpRollback(const AgentInterface* iface, AgentHandle conn, XID* xid, int rmid, long flags);
int XaOpPrepare(const AgentInterface* iface, AgentHandle conn, XID* xid, int rmid, long flags);
int XaOpCommit(const AgentInterface* iface, AgentHandle conn, XID* xid, int rmid, long flags);
int XaOpForget(const AgentInterface* iface, AgentHandle conn, XID* xid, int rmid, long flags);
int XaOpRecover(const AgentInterface* iface, AgentHandle conn, XID* xids, long count, int rmid, long flags);
int XaOpComplete(const AgentInterface* iface, AgentHandle conn, int* handle, int* retval, int rmid, long flags);
