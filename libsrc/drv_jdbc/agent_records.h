// The agent's records and its process-wide state. The driver core, the cursor
// library and the XA layer reach the records through the agent handle tables.
#pragma once
#include <jni.h>

#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/conn_options.h"
#include "util/handle_table.h"
#include "util/os_sync.h"

struct XaConnCtx;
struct HTAB;

struct AgentServer {
    void* connectParms;      // the cursor library's list of connect parameters
    CsSection lock;          // guards the error list and teardown
    AgentErrorList errs;
    JNIEnv* env;             // of the thread that opened it
    jclass xidClass;         // global reference
    jobject classLoader;     // global reference slot, never set by the agent
};

struct AgentConnection {
    AgentHandle handle;
    AgentHandle server;
    JNIEnv* env;             // of the thread that last worked on the connection
    AgentErrorList errs;
    XaConnCtx* xaCtx;        // the XA layer's state; NULL until the first xa_open
    jobject jconn;           // java.sql.Connection, global reference
    jobject jmeta;           // its DatabaseMetaData, global reference
    jobject jxaConn;         // javax.sql.XAConnection after an XA open
    jobject jxaRes;          // its XAResource
    char* className;         // JNI form (slashes)
    char* xaClassName;
    char* url;
    char* user;
    char* password;
    int32_t readOnlyAtConnect;
    int32_t readOnly;        // the current read-only mark
    int32_t odbcVersion;     // the application's, 2 until told
    int32_t mase;            // multiple active statements emulated
    int32_t wideMode;        // the connect came through a wide entry point
    int32_t scrollReady;
    intptr_t stmtDefault;    // copied into each new statement's cursor context
    HTAB* scalarFunctions;   // scalar-function name -> row number
    HTAB* typeInfo;          // SQL type -> type name and literal prefix/suffix
    ConnOptionBlock opts;    // the connect's copy of the option values
};

struct AgentStatement {
    AgentHandle handle;
    AgentHandle conn;
    JNIEnv* env;
    AgentErrorList errs;
};

// Process-wide state of the agent; the tables are set up by the first server
// open and dropped by the last server close.
struct AgentGlobals {
    HandleTable serverTable;
    HandleTable connTable;
    HandleTable stmtTable;
    int tablesReady;
};
extern AgentGlobals g_agent;

AgentServer* agentServerFromHandle(AgentHandle h);
AgentConnection* agentConnFromHandle(AgentHandle h);
AgentStatement* agentStmtFromHandle(AgentHandle h);
