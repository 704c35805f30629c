// The driver core's handle records. Each opens with a magic word that the
// dispatcher checks after the handle-table lookup (a handle of one kind used
// as another resolves in the wrong table only by accident, never to a record
// of the right kind).
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <cstdint>
#include <atomic>
#include <mutex>
#include "util/os_sync.h"
#include "util/ut_status.h"
#include "drv_jdbc/drv_ops.h"
#include "drv_jdbc/param_types.h"
#include "scrs/scs_cursor.h"
#include "util/colbuf.h"
#include "util/conv_to_c.h"
#include "util/containers.h"

struct DiagNode;
struct ConnRec;
struct StmtRec;
struct DescRec;
struct TypeInfoMemo;
struct SetPosWork;

constexpr int32_t ENV_MAGIC = 0x3144;
constexpr int32_t CONN_MAGIC = 0x3244;
constexpr int32_t STMT_MAGIC = 0x3344;
constexpr int32_t DESC_MAGIC = 0x3444;
constexpr int32_t FREED_MAGIC = -1;

// Fields every record starts with, in this order, so the diagnostic code can
// treat any record alike.
struct RecHead {
    int32_t magic;
    uint32_t handle;
    StatusCode pendingCode;
    int32_t state;
};

struct EnvRec {
    int32_t magic;
    uint32_t handle;
    StatusCode pendingCode;
    int32_t state;              // 1 allocated, 2 open
    EnvRec* next;               // process-wide list
    ConnRec* firstConn;
    DiagNode* diagList;
    uint16_t diagRecNo;
    uint32_t serial;
    int32_t connectionPooling;  // SQL_ATTR_CONNECTION_POOLING
    int32_t cpMatch;            // SQL_ATTR_CP_MATCH
    int32_t odbcVersion;        // 2 or 3
    int32_t outputNts;          // SQL_ATTR_OUTPUT_NTS
};

using FailoverProc = void (*)(int event, void* data, int reserved);

// Bits of cn_flags.
constexpr uint8_t CNF_NO_LOGIN_BOX = 0x01;
constexpr uint8_t CNF_READONLY = 0x02;
constexpr uint8_t CNF_AUTOCOMMIT = 0x04;
constexpr uint8_t CNF_ASYNC2 = 0x08;
constexpr uint8_t CNF_MASE = 0x80;

// The agent's SQLGetInfo answers, asked once per connection and type. A
// zeroed cache is empty; the texts are malloc'ed copies owned by the cache
// (InfoCacheReset frees them).
struct InfoCache {
    uint32_t num32[120];
    uint16_t num16[40];
    char* text[40];
    uint8_t has32[120];
    uint8_t has16[40];
};
// Frees the cached texts and empties the cache.
void InfoCacheReset(InfoCache* cache);

struct ConnRec {
    int32_t magic;
    uint32_t handle;
    StatusCode pendingCode;
    int32_t state;              // 1 allocated, 2 connected, 0 freed
    ConnRec* next;              // next connection of the environment
    StmtRec* firstStmt;
    DiagNode* diagList;
    uint16_t diagRecNo;
    EnvRec* ownerEnv;
    // Settings of the connection string (owned texts).
    char* cn_dsn;
    char* cn_uid;
    char* cn_pwd;
    char* cn_dbpath;            // JDBC driver or DataSource class
    char* cn_dbopts;            // JDBC URL or DataSource properties
    char* cn_dbhost;
    char* cn_dbport;
    char* cn_svtype;
    char* cn_options;           // a wide connect puts the wide marker in front
    char* cn_connectText;
    char* cn_appName;
    char* cn_translateDll;
    char* cn_currentCatalog;
    uint8_t cn_flags;           // CNF_* bits; autocommit initially set
    uint8_t cn_flags2;          // 0x01 include views, 0x02 include all
    uint8_t cn_preset;          // CNF_READONLY / CNF_AUTOCOMMIT set by the application before connecting
    int32_t cn_loginTimeout;
    int32_t cn_translateOption;
    intptr_t cn_asyncEnable;    // ODBC 3 SQL_ATTR_ASYNC_ENABLE that new statements copy
    intptr_t cn_metadataId;     // SQL_ATTR_METADATA_ID that new statements copy
    intptr_t cn_stmtDefaults[13];  // ODBC 2 statement options 0-12 set on the connection
    int32_t cn_txnIsolation;
    int32_t cn_fetchSize;
    // Agent side.
    AgentInterface cn_agentIface;
    AgentHandle cn_hServer;
    AgentHandle cn_hConn;
    int32_t cn_narrowAgent;
    uint32_t cn_caps;           // the capability word the agent reported
    uint32_t serial;
    // The link to the data source is known lost: a call failed with a
    // connection error. Read by SQL_ATTR_CONNECTION_DEAD while a call runs.
    std::atomic<bool> cn_dead;
    // Dispatcher.
    void* cn_busy;              // record whose call holds the call lock; NULL when none
    uint64_t cn_busyThread;     // the thread that runs it
    int32_t cn_users;           // calls inside or waiting for the call lock; the record outlives them
    BinLock cn_callLock;        // may be released by another thread
    CsSection cn_dtcLock;
    void* cn_dtcEnlistment;
    uint8_t cn_localWork;       // a statement ran in manual-commit mode since the last commit or rollback
    FailoverProc cn_failoverProc;
    void* cn_failoverData;
    DescRec* firstDesc;         // descriptors the application allocated
    InfoCache cn_infoCache;     // emptied when the connection closes
    TypeInfoMemo* cn_typeInfo;  // type names and literal texts by SQL type; freed when the connection closes
};

// A result column bound to an application buffer.
struct ColBinding {
    uint16_t column;            // 0 is the bookmark column
    int16_t cType;
    int16_t decimalDigits;      // SQL_C_NUMERIC: the scale (the ARD record's, an output parameter's)
    void* target;
    SQLLEN bufferLength;
    SQLLEN* octetLengthPtr;
    SQLLEN* indicatorPtr;
    int16_t precision;          // SQL_C_NUMERIC: the ARD record's precision; 0 = counted from the value
};

// How cells of a value kind in a column of an SQL type reach a C type without
// the general conversion, kept for the last three asked.
struct SameLayoutMemo {
    uint32_t kind = UINT32_MAX;
    int16_t cType = 0;
    int16_t sqlType = 0;
    ConvDirect form;
};

struct ColBindingNode {
    ColBindingNode* next;
    ColBinding b;
    SameLayoutMemo sameLayout;
};

// Where a piecewise SQLGetData stands.
struct GetDataState {
    uint16_t column;            // 0 = none
    uint32_t row;               // row index + 1
    ConvPiece piece;
};

// A bound parameter.
struct ParamItem {
    uint16_t number;            // from 1; 0 = not bound
    int16_t cType;              // SQL_C_DEFAULT resolved
    int16_t fixedSize;          // bytes of a fixed-size C type; -3 for text and binary
    int16_t sqlType;
    SQLULEN columnSize;
    int16_t decimalDigits;
    void* value;
    SQLLEN* octetLengthPtr;
    SQLLEN* indicatorPtr;
    SQLLEN bufferLength;
    int16_t paramType;          // SQL_PARAM_INPUT ...
    int16_t appScale;           // SQL_C_NUMERIC: the APD record's scale; 0 = the structure's own
    // Values received at execution, one per paramset row.
    SQLULEN rowCount;
    char** rowData;
    SQLLEN* rowLength;
};

// Bits of a statement's stFlags.
constexpr uint16_t STF_PREPARED = 0x01;
constexpr uint16_t STF_CURSOR_OPEN = 0x02;
constexpr uint16_t STF_NEED_TYPES = 0x04;
constexpr uint16_t STF_TYPES_SENT = 0x08;
// The cursor type or concurrency was substituted (01S02): askedCursor holds
// what the application asked for until the cursor is closed.
constexpr uint16_t STF_SUBSTITUTED = 0x10;
// The prepared statement's cursor is served with a substituted type: each
// execution substitutes again.
constexpr uint16_t STF_PREPARE_SUBSTITUTES = 0x20;

struct StmtRec {
    int32_t magic;
    uint32_t handle;
    StatusCode pendingCode;
    int32_t state;              // 1 allocated, 2 prepared or holding a result
    StmtRec* next;
    ConnRec* ownerConn;
    DiagNode* diagList;
    uint16_t diagRecNo;
    uint32_t serial;
    AgentInterface* agentIface; // the connection's
    AgentHandle hAgentStmt;
    intptr_t options[13];       // ODBC 2 statement options the driver keeps (SQL_QUERY_TIMEOUT ...)
    intptr_t asyncEnable;
    intptr_t metadataId;        // catalog names are identifiers, not patterns
    uint16_t stFlags;           // STF_* bits
    intptr_t askedCursor[2];    // cursor type and concurrency asked for, while STF_SUBSTITUTED
    int32_t isQuery;            // the prepared text is a SELECT
    int32_t searchedChange;     // the prepared text is a searched UPDATE or DELETE
    int32_t paramDescsValid;
    int32_t paramDescsProbed;   // the agent was asked to describe the parameters by probing
    uint16_t paramDescCount;
    ColDesc* paramDescs;
    uint16_t inParams, outParams, inOutParams;
    int32_t unknownParamKinds;
    uint16_t colCount;
    ColDesc* colDescs;
    uint16_t rowsPerBlock;
    uint16_t blockRows;         // rows asked of the current result's last block (0: none yet)
    ColBufSet rowCache;         // the current fetch block
    int32_t cacheRow;           // next row of the block to hand out
    ColBindingNode* bindings;
    GetDataState getData;
    uint16_t needDataState;
    uint16_t needDataParam;     // next parameter to ask for
    uint16_t currentParam;      // the parameter SQLPutData appends to (index + 1; 0 none)
    SQLULEN needDataRow;
    SQLULEN currentRowOfPut;    // the paramset row SQLPutData appends to
    ParamItem* params;
    ParamType* paramTypes;
    uint16_t paramCapacity;
    int32_t rowNumber;
    SQLLEN rowCount;
    DescRec* implARD;
    DescRec* implAPD;
    DescRec* IRD;
    DescRec* IPD;
    DescRec* curARD;
    DescRec* curAPD;
    // Statement attributes the statement keeps itself. The row and parameter
    // array attributes are fields of the current descriptors.
    SQLPOINTER fetchBookmarkPtr;
    intptr_t cursorOptions[3];  // the cursor library's options 1050, 1052, 1054
    ColAttrValue* colAttrs;     // the agent's extended column attributes (ColAttrFind)
    int16_t colAttrCount;
    uint8_t colAttrsRead;       // colAttrs and the descriptions' origin names are read (StmtGetColDescsExt)
    SCS_CURSOR cursor;              // the scrolling state the application sees
    SetPosWork* setPos;             // a positioned or bulk operation collecting values at execution
    Rowset* ownUpdates;             // the held rowset whose rows the cursor's own update changed, until read back
    // A cancel from another thread holds this while it reaches the agent's
    // statement; freeing the agent's statement waits for it.
    std::mutex cancelLock;
    std::atomic<bool> cancelHit;    // a cancel from another thread found this statement's call running
    bool closePending;              // a cancel found the connection busy: the next call closes the cursor first
};

// One descriptor record. For an application descriptor attached to a
// statement the record is the source of the statement's binding of that
// column or parameter (bound says whether it binds).
struct DescItem {
    int16_t type;               // SQL_DESC_TYPE
    int16_t conciseType;        // SQL_DESC_CONCISE_TYPE
    int16_t dtCode;             // SQL_DESC_DATETIME_INTERVAL_CODE
    int16_t precision;
    int16_t scale;
    int16_t paramType;          // SQL_DESC_PARAMETER_TYPE
    int16_t unnamed;            // SQL_DESC_UNNAMED
    bool bound;
    int32_t dtPrecision;        // SQL_DESC_DATETIME_INTERVAL_PRECISION
    int32_t radix;              // SQL_DESC_NUM_PREC_RADIX
    SQLLEN length;              // SQL_DESC_LENGTH
    SQLLEN octetLength;         // SQL_DESC_OCTET_LENGTH (the buffer length of a binding)
    void* dataPtr;
    SQLLEN* indicatorPtr;
    SQLLEN* octetLengthPtr;
    char* name;                 // owned; NULL = empty
};

struct DescRec {
    int32_t magic;
    uint32_t handle;
    StatusCode pendingCode;
    int32_t state;
    DescRec* next;
    ConnRec* ownerConn;         // set for descriptors the application allocated
    StmtRec* ownerStmt;         // set for a statement's implicit descriptors
    DiagNode* diagList;
    uint16_t diagRecNo;
    int16_t descType;           // 0 user, 1 IRD, 2 ARD, 3 IPD, 4 APD
    int16_t allocType;          // SQL_DESC_ALLOC_AUTO or SQL_DESC_ALLOC_USER
    // Header fields.
    SQLULEN arraySize;          // SQL_DESC_ARRAY_SIZE; an ARD's mirrors the statement's rowset size
    SQLUSMALLINT* arrayStatusPtr;
    SQLULEN* bindOffsetPtr;
    intptr_t bindType;          // SQL_DESC_BIND_TYPE; 0 = column-wise
    SQLULEN* rowsProcessedPtr;
    int16_t count;              // SQL_DESC_COUNT (records after record 0)
    int16_t itemCap;
    DescItem* items;            // items[0] is the bookmark record; count + 1 in use
};

// The common head lets diagnostics and the dispatcher reach these fields of any record.
static_assert(offsetof(EnvRec, pendingCode) == offsetof(RecHead, pendingCode));
static_assert(offsetof(ConnRec, pendingCode) == offsetof(RecHead, pendingCode));
static_assert(offsetof(StmtRec, pendingCode) == offsetof(RecHead, pendingCode));
static_assert(offsetof(DescRec, pendingCode) == offsetof(RecHead, pendingCode));
