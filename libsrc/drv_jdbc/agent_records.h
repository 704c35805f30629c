// The agent's records and its process-wide state. The driver core, the cursor
// library and the XA layer reach the records through the agent handle tables.
#pragma once
#include <jni.h>

#include <deque>
#include <map>
#include <string>
#include <atomic>
#include <chrono>
#include <mutex>

#include <vector>

#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/conn_options.h"
#include "drv_jdbc/param_types.h"
#include "scrs/scs_cursor.h"
#include "util/handle_table.h"
#include "util/os_sync.h"
#include "util/sql_analyse.h"

struct XaConnCtx;
struct TypeInfoRows;
struct XID;
struct ColBufSet;
struct ColDesc;
struct HTAB;

// What the JDBC driver's ParameterMetaData tells of one marker (jdbcType 0:
// it cannot tell).
struct AgentMarkerInfo {
    int32_t jdbcType;      // java.sql.Types
    int32_t precision;
    int32_t scale;
    int32_t nullable;      // 0, 1, 2 (unknown)
    uint8_t unsignedInt;   // isSigned false
    uint8_t zoned;         // a time or timestamp whose type name says it carries a zone offset
};

struct AgentStatement;
struct PlainTypes;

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
    // The VM's out-of-memory failures met by calls of the connection and its
    // statements: a JDBC driver may have been moving an open result when one struck.
    std::atomic<uint32_t> memoryFailures{0};
    XaConnCtx* xaCtx;        // the XA layer's state; NULL until the first xa_open
    jobject jconn;           // java.sql.Connection, global reference
    jobject jmeta;           // its DatabaseMetaData, global reference
    jobject jxaConn;         // javax.sql.XAConnection after an XA open
    jobject jxaRes;          // its XAResource
    char* className;         // JNI form (slashes)
    char* xaClassName;
    XID* xaRecoverList;      // identifiers of a recovery scan (malloc'ed), handed out from xaRecoverPos
    long xaRecoverCount;
    long xaRecoverPos;
    int32_t xaScanOpen;      // a recovery scan was started and not ended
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
    TypeInfoRows* typeInfoRows;  // the type-information result, read once and served from memory
    PlainTypes* plainTypes;  // the type names of plain values (no large objects), read once for the cursor layer
    HTAB* keyCache;          // the cursor library's key columns by table (MD5 of the names)
    // Of each table a query read by its key (agent_onerow.h), by the schema
    // and table as written: the column sets no two rows share, and whether
    // the columns a query set equal (as written) cover one of them.
    struct UniqueKeys {
        std::vector<std::vector<std::string>> keys;
        std::map<std::string, bool> covered;
    };
    std::map<std::string, UniqueKeys> uniqueKeys;
    AgentStatement* streamOwner;  // reads its result in a transaction of its own under auto-commit (agent_stream.h)
    jobject heldPoint;       // the savepoint of heldBy's guarded run, kept while its result is read (TxnGuard::EndRun)
    AgentStatement* heldBy;
    // Hashes of the last SELECT texts run (oldest first): only a text run
    // before can meet a form the JDBC driver kept of it.
    std::deque<size_t> ranTexts;
    int32_t holdability;     // Connection.getHoldability, 0 until asked
    ConnOptionBlock opts;    // the connect's copy of the option values
    int32_t savepoints;      // the JDBC driver has savepoints: 0 not asked yet, 1 yes, 2 no
    int32_t nullOrder;       // where the data source sorts NULLs (SQL_NC_*) plus 1, seen by the cursor layer; 0 unknown
    int32_t autoCommit;      // the JDBC connection's auto-commit as last set or read: 0 not known, 1 on, 2 off
    int32_t readOnlySource;  // DatabaseMetaData.isReadOnly: 0 not asked yet, 1 yes, 2 no
    int32_t javaTimeRefused; // the JDBC driver refused a java.time parameter value: dates take the fallback
    int32_t valueClassesSeen;  // a column whose values' class tells how to write them (agentValueClass) was
                               // described here: parameters ask their marker's class
    int32_t skippedDays;     // a java.time day the Julian calendar skips (1582-10-05 to 14) reaches the data
                             // source as that day: 0 not asked yet, 1 yes, 2 no (the driver moves it)
    int32_t describesByRun;  // PreparedStatement.getMetaData answers nothing (describes only by running):
                             // 0 not asked yet, 1 yes, 2 no
};

// State bits of an AgentStatement.
constexpr uint32_t AST_PREPARED = 0x01;
constexpr uint32_t AST_EXECUTED = 0x02;       // results or an update count are pending
constexpr uint32_t AST_END = 0x04;            // no more rows (or no more results)
constexpr uint32_t AST_RESULT_OPEN = 0x08;
constexpr uint32_t AST_REBIND = 0x10;         // parameter values must be bound again
constexpr uint32_t AST_CALL = 0x40;           // prepared with prepareCall
constexpr uint32_t AST_DESCRIBED = 0x80;      // result columns are described
constexpr uint32_t AST_JSTMT_RAN = 0x100;     // the JDBC statement has run (one of a runsOnce SELECT runs no more)
constexpr uint32_t AST_OUT_PARAMS = 0x200;    // output parameters were registered
constexpr uint32_t AST_SET_RESULTS = 0x400;   // a parameter row gave a result set: the rows left run one per more results
constexpr uint32_t AST_OUTPUTS_READ = 0x800;  // the output values were handed to the driver core

// Catalog result kinds (0: not a catalog result).
constexpr int32_t AGENT_CAT_TYPEINFO = 1;
constexpr int32_t AGENT_CAT_TABLES = 3;
constexpr int32_t AGENT_CAT_STATISTICS = 4;
constexpr int32_t AGENT_CAT_COLUMNS = 6;

// A name a catalog call passed where JDBC takes a name, and the result
// column that names the object: rows naming another object are left out.
struct AgentAskedName {
    int32_t col;          // 1-based column of the result
    std::string name;     // UTF-8, as passed to JDBC
    bool exactCase;       // the data source tells quoted names apart by case
};

struct AgentStatement;
// Called after each fetched block of a catalog result to fix its rows up.
using AgentRowFixup = StatusCode (*)(AgentStatement* s, ColBufSet* block, int32_t rows);

// One JDBC statement. Allocated with new (value-initialised) by agentAllocStmt,
// freed by agentFreeStmt; the Java objects are global references owned here;
// the column and parameter descriptions are owned arrays (ColDescsFree).
struct AgentStatement {
    AgentHandle handle;
    AgentHandle conn;
    JNIEnv* env;             // of the thread that last worked on the statement
    AgentErrorList errs;
    AgentConnection* owner;
    uint32_t state;          // AST_* bits
    SqlAnalysis sql;         // of the prepared text
    std::string jdbcText;    // the prepared text as handed to the JDBC driver
    int32_t maxLength;       // statement option 3
    intptr_t cursorDefaults; // the connection's statement defaults, for the cursor library
    int32_t cursorMase;      // multiple active statements emulated on the connection
    int32_t wide;            // the connection is in wide mode: character columns are UTF-16
    jobject* jconn;          // the connection's java.sql.Connection reference
    jobject jstmt;           // Statement / PreparedStatement / CallableStatement
    jobject jrsmd;           // ResultSetMetaData of the current result
    jobject jdescribed;      // the Java description cols were made from after an execution (agentDescribeResult):
                             // a later run that gives the same keeps them; freed with them (agentFreeCols)
    jobject jdescStmt;       // prepared to describe a statement run by its text: open while jrsmd is its
    jobject jrs;             // the current ResultSet
    ColBufSet* params;       // parameter block (malloc'ed record), owned; see agent_params.h
    std::vector<ParamType> paramTypes;  // copy of the parameter signatures of slot 18
    std::vector<int32_t> markerMap;     // the application's marker of each JDBC marker; empty: the same
    std::vector<AgentMarkerInfo> markerInfo;  // of each JDBC marker by ParameterMetaData
    bool markerInfoAsked;               // markerInfo was asked for since the prepare
    int8_t outputsInRow;     // a call's outputs: 0 not asked since the prepare, 1 through the
                             // CallableStatement, 2 as the row the call returns (agentOutputsInRow)
    std::vector<int32_t> outputColumns; // that row's column of each application marker (agentMatchCallOutputs)
    ColBufSet* rowOutputs;   // the outputs read from that row (malloc'ed record, owned); NULL none
    std::vector<uint8_t> markerClasses; // ValueClass of each JDBC marker (agentValueClass)
    bool markerClassesAsked;            // markerClasses were asked for since the prepare
    bool describeDue;        // prepared, not yet described: described when asked, or by its execution
    bool runsOnce;           // a SELECT the JDBC driver describes only by running: each run on a new JDBC statement
    int8_t oneRow;           // the prepared text reads one row at most: 0 not asked since the prepare, 1 yes, 2 no
    std::string cursorName;  // set by the application; kept across prepares
    uint16_t colCount;
    ColDesc* cols;
    uint16_t paramCount;
    ColDesc* paramDescs;
    int32_t execCount;       // executions or result sets produced for the parameter rows
    int64_t rowCount;        // sum of update counts, or parameter rows done after a failure
    bool batchOnly;          // parameter rows run as one batch or not at all (batchCounts empty)
    std::vector<int32_t> batchCounts;  // each row's count of the last batch that ran
    int64_t rowsFetched;     // since the cursor was opened
    int32_t maxRows;         // statement option 1; 0 = no limit
    int32_t jMaxRows;        // the limit the JDBC statement holds
    int32_t noScan;          // statement option 2
    int32_t redirectCol;     // 1-based block column that receives the only column read; -1 none
    int32_t catalogKind;     // AGENT_CAT_*; 0 = not a catalog result
    AgentRowFixup rowFixup;
    int16_t typeFilter;      // SQL type filter of a type-information result; 0 = all
    int32_t identifierArgs;  // the catalog call's names are identifiers (DRV_DDARGS::identifiers)
    std::vector<AgentAskedName> askedNames;  // of the open catalog result
    int32_t colLimit;        // columns the fetch reads; -1 = all
    void* catalogBuf;        // malloc'ed, owned by a catalog result, freed when the cursor closes
    int32_t paramsDescribed;
    int32_t queryTimeout;    // seconds; given to each JDBC statement made for it
    int32_t guarded;         // executions of the text prepared run under a TxnGuard (a refusal
                             // leaves the transaction as it was); every prepare clears it
    struct AgentBlockReader* blockReader;  // block reads of the current result (agent_block.h); NULL none
    std::vector<bool> legacyDateCols;  // columns of the current result whose driver refused java.time values
    StatusCode fetchFailure; // a fetch failed after rows it delivered: the next fetch answers this
    AgentErrorList fetchFailureErrs;  // and these records
    bool readBroken;         // a read of the current result failed (ReadBreaks): later fetches answer so
    uint32_t memoryMark;     // the owner's memoryFailures when the result opened or was last read
    SCS_CURSOR cursor;       // the cursor layer's state; its statement options live here
    std::atomic<int> cancelRequested{0};  // set by another thread's cancel of the running execution or fetch
    std::mutex jstmtLock;    // held while jstmt is replaced or dropped, and by a cancel that uses it
    AgentStatement* runningFor = nullptr;  // under jstmtLock: a cursor-layer statement running for this one
    uint64_t servedCall = 0;  // the application call (AppCallNumber) of the last served call of this statement
    std::chrono::steady_clock::time_point servedStart;  // and when it started: its later steps count from there
    uint64_t lateCall = 0;  // the application call in which a run of this statement ended past its time or cancel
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
