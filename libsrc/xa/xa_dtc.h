// The transaction-coordinator support: the resource manager a connection
// enlists through SQL_ATTR_ENLIST_IN_DTC, which the coordinator then prepares,
// commits and aborts through XA calls on the connection's agent connection.
#pragma once
#include <string>

#include "drv_jdbc/drv_ops.h"
#include "platform/pf_com.h"
#include "util/os_sync.h"

// Starts the support once per process (the coordinator library, its task
// allocator, the coordinator trace, the switch); 1 when it runs, 0 when it
// cannot.
int DtcStartup();
// Stops it at library detach (no Java call); safe when it never started.
void DtcShutdown();

// A connection's resource manager (opaque to the driver core).
class COdbcResourceDispenser;

// Creates the resource manager of a connection for the coordinator's
// transaction, with one reference; NULL when it cannot be created. Lock B is
// taken from a successful prepare until commit or abort.
COdbcResourceDispenser* DtcEnlistCreate(void* transaction, AgentHandle server, AgentHandle conn, AgentInterface* iface,
                              CsSection* lockA, BinLock* lockB, const char* connectString);
// Registers with the coordinator and opens the connection for XA; 0 or -1.
int DtcRMConnect(COdbcResourceDispenser* d);
// Starts XA work on the transaction and enlists; 0 or -1.
int DtcRMEnlist(COdbcResourceDispenser* d);
// The resource manager as the coordinator sees it.
IUnknown* DtcUnknown(COdbcResourceDispenser* d);
// Drops a reference: the references left, -1 for NULL.
int DtcRelease(COdbcResourceDispenser* d);
// Drops the last reference only: 0 when the resource manager was destroyed,
// else the references others (the coordinator, while its transaction runs)
// still hold, and nothing changes.
int DtcReleaseIfLast(COdbcResourceDispenser* d);
// The transaction the resource manager was created for.
void* DtcTransactionOf(const COdbcResourceDispenser* d);

// The connection string handed to the coordinator: DSN, UID and PWD, each
// value quoted so that it stays one value; an absent value adds nothing.
std::string DtcOpenString(const char* dsn, const char* uid, const char* pwd);
// The driver file of a data source as unixODBC's configuration gives it: the
// odbc.ini "Driver" value, or, when that names a driver of odbcinst.ini, the
// file that entry gives; empty when neither gives one.
std::string DtcDriverFile(const std::string& dsn);
// A fresh resource-manager id (never the same twice in a process, positive).
int DtcNextRmid();
