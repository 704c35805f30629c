// Connect and disconnect of the driver core's connection record.
#pragma once
#include "driver/dispatcher.h"

// Arguments of a connect, as the connect handlers pass them to the core.
struct ConnectArgs {
    void* window;
    const char* connStr;     // UTF-8 (wide connects) or the single-byte text
    int32_t connStrLen;      // SQL_NTS allowed
    char* out;               // output connection string buffer, may be NULL
    int32_t outMax;          // its size in bytes
    SQLSMALLINT* outLen;     // may be NULL
    int16_t completion;      // SQL_DRIVER_NOPROMPT ...
    ArgSlot width;           // WIDTH_NARROW or WIDTH_WIDE
    // SQLConnect hands its three values over as values, never as text to parse.
    const char* dsn;
    const char* uid;
    const char* pwd;
    bool fromValues;
};

// Connects the record: 0 connected, 100 prompt cancelled, -1 failed (the
// record's pending status tells why). Runs under ConnectLock.
int DriverConnectCore(ConnRec* conn, const ConnectArgs* args);

// Turns the record's settings into an agent connection (state 2 on success).
void ConnOpen(ConnRec* conn, ArgSlot width);
void ConnFreeStrings(ConnRec* conn);
StatusCode ConnClose(ConnRec* conn);
SQLRETURN ConnTransact(ConnRec* conn, int type);
// Move the agent's pending texts into the driver's lists: of the server handle
// into the connection's; of the agent connection into the statement's (or the
// connection's when stmt is NULL). Answer how many were added.
int ConnPullAgentMsgs(ConnRec* conn);
int PullAgentMsgs(ConnRec* conn, StmtRec* stmt);

// SQLGetConnectAttr answers this attribute from the connection record alone.
bool ConnAttrHeldByDriver(SQLINTEGER attr);

SQLRETURN DoDriverConnect(void* rec, const ArgSlot* a);
SQLRETURN DoConnect(void* rec, const ArgSlot* a);
SQLRETURN DoDisconnect(void* rec, const ArgSlot* a);
SQLRETURN DoTransactEnv(void* rec, const ArgSlot* a);
SQLRETURN DoTransactConn(void* rec, const ArgSlot* a);

// SQL_ATTR_ENLIST_IN_DTC: enlists the connection in the coordinator's
// transaction, or ends the enlistment when transaction is NULL.
SQLRETURN ConnEnlist(ConnRec* conn, void* transaction);
// Ends the enlistment at disconnect: 0, or 65 (25000) while the coordinator's
// transaction still holds it (nothing changes then).
StatusCode ConnEndEnlistment(ConnRec* conn);
