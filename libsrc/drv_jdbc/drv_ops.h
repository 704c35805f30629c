// The operation table through which the driver core reaches the data source.
// The JDBC agent fills it; the cursor layer and the XA layer wrap it. Every
// operation takes agent handles (tag << 16 | slot) and answers a StatusCode,
// except the XA slots, which answer X/Open XA codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include "util/ut_status.h"

using AgentHandle = uint32_t;
using DRV_PROPCODE = uint32_t;

struct ColBufSet;
struct ColDesc;
struct ColAttrValue;
struct ParamType;
struct XID;
struct Rowset;
struct ParamNamedItem;   // a ParamType followed by the parameter's name

// One statement of a batch (slot 49): its text (NULL: the statement's own
// for the first item), its parameter block (handed over) and types.
struct DRV_BATCHITEM {
    const char* text;
    ColBufSet* params;
    uint16_t typeCount;
    const ParamType* types;
};

constexpr uint32_t AGENT_SERVER_TAG = 0xAAAA;
constexpr uint32_t AGENT_CONN_TAG = 0xBBBB;
constexpr uint32_t AGENT_STMT_TAG = 0xCCCC;

// Hand-over record of slot 2: the texts of a handle's pending agent errors.
struct AgentMsgList {
    int32_t native;   // of the first record
    uint32_t count;
    char** texts;     // owned; an entry is NULL for an empty message
};

// One row of the type-capability answer of slot 23.
struct DRV_TYPECAP {
    int32_t sqlType;      // ODBC 2 numbering
    int32_t lengthLimit;  // 0 = none
    uint32_t convertMask;
};

// Request record of slot 23.
struct DRV_OPTABLE {
    int32_t type;         // 1 = type capabilities
    int32_t count;
    const DRV_TYPECAP* rows;
};

// Argument record of the catalog slots 25-34: the texts the slot names, in order,
// and its small integer arguments.
struct DRV_DDARGS {
    const char* text[6];
    int16_t num[3];
    // Nonzero: the texts are identifiers as the application wrote them (quoted
    // or not), each naming one object; zero: pattern arguments are patterns.
    int32_t identifiers;
};

// The record of the connect slot, filled by the driver core.
struct DRV_CONNPARMS {
    const char* server;      // host, or host:port
    const char* options;     // a wide connect's text starts with the wide marker
    const char* serverType;
    const char* jdbcClass;   // JDBC driver or DataSource class
    const char* dsn;
    const char* url;         // JDBC URL or DataSource properties
    intptr_t readOnly;
    const char* user;
    const char* password;
    intptr_t spare;
    const char* connectText;
    intptr_t loginTimeoutFlag;
    intptr_t flagBit;
    const char* appName;
};

using DrvFn = void (*)();  // a slot no layer of this system calls through

struct DRV_OPS {
    StatusCode (*GetProperty)(AgentHandle h, DRV_PROPCODE code, void* out, int32_t bufLen, uint16_t* outLen);  // 0
    StatusCode (*SetProperty)(AgentHandle h, DRV_PROPCODE code, const void* value);                          // 1
    StatusCode (*GetErrors)(AgentHandle h, AgentMsgList* out);                                               // 2
    StatusCode (*AllocServer)(const void* args, AgentHandle* outServer);                                     // 3
    StatusCode (*FreeServer)(AgentHandle server);                                                            // 4
    StatusCode (*Connect)(AgentHandle server, DRV_CONNPARMS* parms, AgentHandle* outConn);                    // 5
    StatusCode (*Disconnect)(AgentHandle conn);                                                              // 6
    StatusCode (*AllocStmt)(AgentHandle conn, AgentHandle* outStmt);                                         // 7
    StatusCode (*FreeStmt)(AgentHandle stmt);                                                                // 8
    StatusCode (*GetCursorName)(AgentHandle stmt, char* buf, int32_t bufLen, uint16_t* outLen);              // 9
    StatusCode (*SetCursorName)(AgentHandle stmt, const char* name);                                         // 10
    StatusCode (*Prepare)(AgentHandle stmt, const char* sql);                                                // 11
    StatusCode (*SetParams)(AgentHandle stmt, ColBufSet* params);                                            // 12
    StatusCode (*Execute)(AgentHandle stmt);                                                                 // 13
    StatusCode (*Reserved14)(AgentHandle stmt, intptr_t, intptr_t, intptr_t);                               // 14
    StatusCode (*DescribeCols)(AgentHandle stmt, uint16_t* outCount, ColDesc** outDescs);                   // 15
    StatusCode (*DescribeParams)(AgentHandle stmt, uint16_t* outCount, ColDesc** outDescs);                 // 16
    StatusCode (*NativeSql)(AgentHandle conn, const char* sql, char* buf, int32_t bufLen, uint32_t* outLen);  // 17
    StatusCode (*SetParamTypes)(AgentHandle stmt, uint16_t count, const ParamType* types);                  // 18
    StatusCode (*Fetch)(AgentHandle stmt, uint16_t maxRows, ColBufSet* rows);                               // 19
    StatusCode (*CloseCursor)(AgentHandle stmt);                                                             // 20
    StatusCode (*Commit)(AgentHandle conn);                                                                  // 21
    StatusCode (*Rollback)(AgentHandle conn);                                                                // 22
    StatusCode (*GetOpTable)(AgentHandle conn, DRV_OPTABLE* req);                                            // 23
    StatusCode (*MoreResults)(AgentHandle stmt);                                                             // 24
    StatusCode (*DDColumnPrivileges)(AgentHandle stmt, const DRV_DDARGS* a);                                 // 25
    StatusCode (*DDColumns)(AgentHandle stmt, const DRV_DDARGS* a);                                          // 26
    StatusCode (*DDForeignKeys)(AgentHandle stmt, const DRV_DDARGS* a);                                      // 27
    StatusCode (*DDPrimaryKeys)(AgentHandle stmt, const DRV_DDARGS* a);                                      // 28
    StatusCode (*DDProcedureColumns)(AgentHandle stmt, const DRV_DDARGS* a);                                 // 29
    StatusCode (*DDProcedures)(AgentHandle stmt, const DRV_DDARGS* a);                                       // 30
    StatusCode (*DDSpecialColumns)(AgentHandle stmt, const DRV_DDARGS* a);                                   // 31
    StatusCode (*DDStatistics)(AgentHandle stmt, const DRV_DDARGS* a);                                       // 32
    StatusCode (*DDTablePrivileges)(AgentHandle stmt, const DRV_DDARGS* a);                                  // 33
    StatusCode (*DDTables)(AgentHandle stmt, const DRV_DDARGS* a);                                           // 34
    StatusCode (*DDTypeInfo)(AgentHandle stmt, int16_t sqlType);                                             // 35
    // Scrolling fetches hand a new rowset to the caller (which frees it) with the
    // rows in it and the result's row count (-1 unknown); 41 adds the orientation.
    StatusCode (*ExtendedFetch)(AgentHandle stmt, Rowset** out, int32_t target, int32_t* outRows,
                                int32_t* outTotal);                                                          // 36
    // Positioned operations on rowset row row (-2: every row). The slot owns the
    // new-value block and the column numbers (malloc'ed; the block calloc'ed)
    // from the call on, on every path; the statuses it hands out (one entry,
    // or one per rowset row for -2, malloc'ed) are the caller's to free.
    StatusCode (*SetPos)(AgentHandle stmt, int32_t row, uint16_t op, int16_t** outStatuses, ColBufSet* values,
                         int16_t* columns);                                                                  // 37
    // The streamed data-at-execution path of agents that ask for the values
    // themselves: 38 names the parameter (0-based item) and paramset row whose
    // data comes next while it answers 102 (IM922); 39 hands over one piece.
    StatusCode (*ParamData)(AgentHandle stmt, int32_t* outItem, int32_t* outRow, int32_t* outSpare1,
                            int32_t* outSpare2);                                                             // 38
    StatusCode (*PutData)(AgentHandle stmt, uint32_t kind, int32_t isNull, const void* data, int32_t length);  // 39
    // Pieces of a long value: column and row from 1, at most maxSize units into
    // a new buffer (the caller frees it), the bytes still to come before it.
    StatusCode (*GetLongData)(AgentHandle stmt, int32_t col, int32_t row, int32_t maxSize, void** outBuf,
                              int32_t* outSize, int16_t* outType, int32_t* outRemaining);                    // 40
    StatusCode (*FetchScroll)(AgentHandle stmt, Rowset** out, int32_t target, int32_t* outRows, int32_t* outTotal,
                              uint16_t orientation);                                                         // 41
    // Operations by bookmark (5 update, 6 delete, 7 fetch) over n bookmarks of
    // the current rowset. Like slot 37, the slot owns the new-value block and
    // the column numbers from the call on, on every path; the caller frees the
    // statuses (n entries, malloc'ed) and the fetched rowset it is handed.
    StatusCode (*BulkOperations)(AgentHandle stmt, uint16_t op, const int32_t* bookmarks, int32_t n,
                                 ColBufSet* values, int16_t* columns, uint16_t columnCount, int16_t** outStatuses,
                                 int32_t* outCount, Rowset** outRowset);                                     // 42
    StatusCode (*ExecDirect)(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count,
                             const ParamType* types);                                                        // 43
    StatusCode (*ExecDescribe)(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count,
                               const ParamType* types, int32_t rowsetSize, uint16_t* outColCount, ColDesc** outCols,
                               uint16_t* outParamCount, ColDesc** outParams, int64_t* outRowCount);            // 44
    StatusCode (*AllocPrepare)(AgentHandle conn, const char* sql, int32_t concurrency, int32_t cursorType,
                               AgentHandle* outStmt);                                                        // 45
    StatusCode (*DescribeByFetch)(AgentHandle stmt, uint16_t* outCount, ColDesc** outDescs, ColBufSet* block); // 46
    StatusCode (*FetchScrollLong)(AgentHandle stmt, Rowset** out, int32_t target, int32_t* outRows,
                                  int32_t* outTotal, uint16_t orientation);                                  // 47
    StatusCode (*GetLongPiece)(AgentHandle stmt, int32_t col, int32_t row, int32_t maxSize, void** outBuf,
                               int32_t* outSize, int16_t* outType, int32_t* outRemaining);                   // 48
    StatusCode (*ExecBatch)(AgentHandle stmt, int32_t count, const DRV_BATCHITEM* items, int32_t* outRun,
                            int64_t* outCounts);                                                             // 49
    DrvFn Reserved50;                                                                                        // 50
    StatusCode (*DescribeColsExt)(AgentHandle stmt, uint16_t* outCount, int16_t* outAttrCount, ColDesc** outDescs,
                                  ColAttrValue** outAttrs);                                                  // 51
    StatusCode (*ExecDescribeExt)(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count,
                                  const ParamType* types, int32_t rowsetSize, uint16_t* outColCount,
                                  ColDesc** outCols, uint16_t* outParamCount, ColDesc** outParams,
                                  int64_t* outRowCount, int16_t* outAttrCount, ColAttrValue** outAttrs);      // 52
    StatusCode (*Cancel)(AgentHandle stmt);                                                                  // 53
    StatusCode (*ExecDirectNamed)(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count,
                                  const ParamNamedItem* items);                                              // 54
    int (*XaClose)(AgentHandle conn, const char* info, int rmid, long flags);                                // 55
    int (*XaCommit)(AgentHandle conn, XID* xid, int rmid, long flags);                                       // 56
    int (*XaComplete)(AgentHandle conn, int* handle, int* retval, int rmid, long flags);                     // 57
    int (*XaEnd)(AgentHandle conn, XID* xid, int rmid, long flags);                                          // 58
    int (*XaForget)(AgentHandle conn, XID* xid, int rmid, long flags);                                       // 59
    int (*XaOpen)(AgentHandle conn, int useWorker, const char* info, int rmid, long flags);                  // 60
    int (*XaPrepare)(AgentHandle conn, XID* xid, int rmid, long flags);                                      // 61
    int (*XaRecover)(AgentHandle conn, XID* xids, long count, int rmid, long flags);                        // 62
    int (*XaRollback)(AgentHandle conn, XID* xid, int rmid, long flags);                                     // 63
    int (*XaStart)(AgentHandle conn, XID* xid, int rmid, long flags);                                        // 64
    StatusCode (*SetParamTypesNamed)(AgentHandle stmt, uint16_t count, const ParamNamedItem* items);        // 65
};
static_assert(sizeof(DRV_OPS) == 66 * sizeof(void*), "the operation table has 66 slots");
static_assert(offsetof(DRV_OPS, ExecDirect) == 43 * sizeof(void*));
static_assert(offsetof(DRV_OPS, XaClose) == 55 * sizeof(void*));

// The registration record: bit 0x2 of version says calls need not be
// serialised process-wide; table is the outermost layer's table.
struct AgentInterface {
    int32_t version;
    const DRV_OPS* table;
};

constexpr int32_t AGENT_VERSION_JDBC = 2;

// Builds the layered record: the agent's table wrapped by the cursor and XA layers.
int jdbcAgentInit(AgentInterface* iface);
const DRV_OPS* agentBaseTable();
