// The scrollable cursor library: the cursor record embedded in the agent's
// statements (the cursor the layer's hooks work on) and in the driver core's
// statement and connection records (the scrolling state the application sees,
// and a connection's defaults), the layer's installation, and the functions
// the driver core calls directly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "drv_jdbc/drv_ops.h"

struct AgentInterface;
struct ColBufSet;
struct ColDesc;
struct ParamType;
struct Rowset;
struct SS_RSLT;
struct KSD;
struct DYNARR;
struct RVC_CTX;
struct SCS_WINDOW;

// Cursor types and concurrencies as ODBC numbers them.
constexpr int32_t SCS_FORWARD_ONLY = 0;
constexpr int32_t SCS_KEYSET = 1;
constexpr int32_t SCS_DYNAMIC = 2;
constexpr int32_t SCS_STATIC = 3;
constexpr int32_t SCS_CONCUR_READ_ONLY = 1;
constexpr int32_t SCS_CONCUR_LOCK = 2;
constexpr int32_t SCS_CONCUR_ROWVER = 3;
constexpr int32_t SCS_CONCUR_VALUES = 4;
// Which columns value comparison checks: every column of the table that is
// no long value, or the select list's only.
constexpr int32_t SCS_COMPARE_TABLE = 1;
constexpr int32_t SCS_COMPARE_SELECT_LIST = 2;

// Positions.
constexpr int32_t SCS_POS_BEFORE = 0;
constexpr int32_t SCS_POS_NO_ROW = -2;
constexpr int32_t SCS_POS_AFTER = -3;

// State flags.
constexpr uint16_t SCSF_ROWSET_CHANGED = 0x0001;
// A keyed cursor's own SELECT (of keys, or a window of them) has not run yet.
constexpr uint16_t SCSF_KEYS_UNTRIED = 0x0002;
constexpr uint16_t SCSF_PARAMS_KEPT = 0x0008;
constexpr uint16_t SCSF_TYPE_SET = 0x0040;
constexpr uint16_t SCSF_STATIC_READ = 0x0080;
constexpr uint16_t SCSF_KEYSET_SIZE_SET = 0x0100;
constexpr uint16_t SCSF_ANALYSED = 0x0200;
constexpr uint16_t SCSF_REPREPARE = 0x0400;
constexpr uint16_t SCSF_FALLBACK = 0x0800;
constexpr uint16_t SCSF_OPEN = 0x8000;

// Statement kinds of the user analysis.
constexpr int32_t SCS_KIND_NONE = -1;   // not analysed
constexpr int32_t SCS_KIND_CALL = 61;
constexpr int32_t SCS_KIND_SELECT = 74;
// Analysis flags.
constexpr uint16_t SCSA_GROUP_BY = 0x08;
constexpr uint16_t SCSA_UNION = 0x10;
constexpr uint16_t SCSA_JOIN = 0x20;
constexpr uint16_t SCSA_SCALAR_AGGREGATE = 0x80;
constexpr uint16_t SCSA_NOT_SELECT = 0x200;

struct SCS_CURSOR {
    int32_t rowsetSize;        // rows per scrolling fetch
    int32_t keysetSize;        // 0 pure keyset-driven; above 0 the window of a mixed cursor
    int32_t rowCount;          // rows of the result, -1 unknown
    int32_t cursorType;
    int32_t reqCursorType;     // before a fallback to static
    int32_t concurrency;
    int32_t reqConcurrency;
    int32_t simulateCursor;
    int32_t useBookmarks;
    int32_t retrieveData;      // 0: a scrolling fetch hands out statuses only
    AgentHandle connBelow;
    AgentHandle stmtBelow;
    int32_t position;          // SCS_POS_* or the 1-based row of the rowset
    int32_t firstRow;          // absolute 1-based first row of the rowset; 0 none; -1/-4 dynamic
    const AgentInterface* lower;
    void* record;              // the AgentStatement or StmtRec that embeds the cursor
    int32_t comparedColumns;   // SCS_COMPARE_*
    int32_t terminatedTextParams;
    int32_t dynWindowState;
    KSD* keyset;
    uint16_t flags;            // SCSF_*
    ColBufSet* keptParams;
    uint16_t analysisFlags;    // SCSA_*
    int32_t userKind;          // SCS_KIND_* of the user statement
    char* stmtText;
    uint16_t resultColCount;
    ColDesc* resultDescs;
    Rowset* rowset;
    int16_t* appStatuses;
    int32_t setPosRow;
    uint16_t setPosOp;
    uint32_t fetchDirections;  // SQL_FETCH_DIRECTION mask; 0 = not asked yet
    int32_t lastRowsetSize;
    int32_t paramsNeedTypes;
    uint16_t userParamTypeCount;
    ParamType* userParamTypes;
    int32_t lockByUpdate;
    char quoteChar;
    int32_t quotedIdentCase;
    int32_t identCase;
    int32_t paramLimit;
    char* userName;
    char* dbmsName;
    SS_RSLT* staticResult;
    int32_t rowsAffected;
    int32_t highSensitivity;
    int32_t wideMode;
    int32_t forceStatic;
    uint16_t orderByLimit;
    ColBufSet* longValues;

    // ---- The analysis of a keyset-driven cursor ------------------------------------
    // Made at prepare (scs_p_AnalyseKeyset), replaced by the next prepare, freed
    // with the cursor. Only the agent statement's cursor holds these; the
    // driver core's copies leave them empty.
    //   fromTables  SCR_TABLEITEM per FROM table, in FROM order: qualifier,
    //               owner and name exactly as the catalog gives them (not
    //               quoted), alias as written.
    //   keyset->keyCols  SCS_COLDESC per key column, in key order: column,
    //               table and owner quoted for generated SQL, alias and
    //               qualifier as in fromTables; keyset->keyTypes their
    //               parameter signatures. Key column i is the i-th column of
    //               every key row and follows the select list in the refetch.
    //   select list: result column i of the user's statement is column i of
    //               every refetched row; the refetch appends the key columns
    //               after the user's select list ("*" written as starAs).
    AgentHandle keysetStmt;    // keyset SELECT and catalog calls (statement below, on connBelow)
    AgentHandle refetchStmt;   // the rowset refetch by keys
    DYNARR* fromTables;
    char* keysetText;          // the keyset SELECT
    char* starAs;              // the user's "*" when key columns follow it
    char* refetchText;         // the refetch SELECT prepared on refetchStmt, for refetchKeys keys
    int32_t refetchKeys;
    // Value comparison of the table's columns: SCS_COLDESC per compared
    // column (column: its reference in generated SQL; SQL type, size and
    // digits from the catalog). The refetch and a static cursor's read carry
    // them behind the key columns. NULL: the select list is compared.
    DYNARR* comparedCols;
    int32_t catalogCalls;      // catalog calls made for this cursor's analyses
    int32_t fetchNext;         // 1-based key row the next plain (block) fetch starts at
    int32_t longCol;           // the long value being read piecewise (from 1; 0 none)
    int32_t longRow;
    int64_t longOffset;        // its bytes handed out
    int64_t longRemaining;     // and still to come
    RVC_CTX* rowVersions;      // the row-version tracker (scs_rowver.h), from prepare to free

    // ---- Changes through the cursor (scs_rowchange.cpp) ------------------------------
    void* changePlan;          // the change statement and the table's names; NULL until a change
    ColBufSet* comparedVals;   // the last rowset's values, under value comparison
    int32_t comparedFirst;     // 0-based keyset row of comparedVals' first row
    ColBufSet* comparedBefore; // the rowset's values before the last read (a refresh of one row keeps them)
    int32_t comparedBeforeFirst;
    SCS_WINDOW* window;        // dynamic and mixed cursors: the seek order and the window of keys
};

// ---- The layer -----------------------------------------------------------------------

// One connection made through the layer, in its server's list (anchored in
// AgentServer::connectParms): a private copy of the connect parameters, from
// which the row-version tracker opens its own connection.
struct SCS_CONNLIST {
    DRV_CONNPARMS* parms;   // owned copy, texts duplicated
    AgentHandle conn;
    SCS_CONNLIST* next;
    AgentHandle versionConn;   // the row-version connection its cursors share, 0 none
    int32_t versionUsers;      // the cursors that use it
    char* versionCatalog;      // the catalog it stands in (owned), NULL unknown
    std::vector<std::string> versionSwept;   // the catalogs whose KVTRVC it swept ("" its first, unknown)
};
// The entry of connection conn, or NULL. The caller holds the list lock
// (SCS_ListLock) while it uses the entry.
SCS_CONNLIST* SCS_FindConn(AgentHandle server, AgentHandle conn);
// Its copy of the connect parameters, or NULL (the list lock held as above).
const DRV_CONNPARMS* SCS_FindConnParms(AgentHandle server, AgentHandle conn);
struct CsSection;
CsSection* SCS_ListLock();

void SCS_Install(AgentInterface* iface);
StatusCode SCS_InitCursor(SCS_CURSOR* c, AgentHandle stmtBelow, AgentHandle connBelow, const AgentInterface* lower,
                          void* record);
void SCS_FreeCursor(SCS_CURSOR* c);
void scs_p_SetKeepErrs(AgentHandle stmt, int32_t keep);
// The text just prepared on stmt may be refused (a locking read, a probe): a
// refusal leaves the application's transaction as it was (under manual
// commit its executions run after a savepoint), so a locking read can fall
// back to locking by updates.
// on false: its executions run unguarded again.
void scs_p_GuardStatement(AgentHandle stmt, bool on = true);
void scs_p_PullAuxErrs(SCS_CURSOR* c);
// The statement analysis the hooks rely on: the kind of the user statement and
// its flags, kept in the cursor.
StatusCode SCS_AnalysePrepared(SCS_CURSOR* c, const char* text);

// ---- Shared with the driver core ---------------------------------------------------------

StatusCode SCS_InitCursorBase(SCS_CURSOR* c, AgentHandle stmtBelow, AgentHandle connBelow,
                              const AgentInterface* lower, void* record);
// The driver core's statement copy, from its connection's defaults (conn may be NULL).
StatusCode SCS_InitFromConn(SCS_CURSOR* c, AgentHandle stmtBelow, AgentHandle connBelow,
                            const AgentInterface* lower, void* record, const SCS_CURSOR* conn);
void SCS_ResetPos(SCS_CURSOR* c);
StatusCode SCS_SetRowPos(SCS_CURSOR* c, int32_t position);
StatusCode SCS_GetRowNumber(const SCS_CURSOR* c, uint32_t n, int32_t* out);
StatusCode SCS_GetBookmark(const SCS_CURSOR* c, uint32_t n, int32_t* out);
int16_t SCS_GetRowStatus(const Rowset* r, int32_t n);
void SCS_SetRowStatus(Rowset* r, int32_t n, int16_t status);
void SCS_FreeRowset(SCS_CURSOR* c);
StatusCode SCS_GetInfo(const AgentInterface* lower, AgentHandle connBelow, uint16_t infoType, void* out,
                       int16_t bufLen, int16_t* outLen);
// A connection's current catalog and schema (JDBC getCatalog, getSchema).
constexpr DRV_PROPCODE SCS_PROP_CATALOG = 0x2101000D;
constexpr DRV_PROPCODE SCS_PROP_SCHEMA = 0x2101000E;
// A statement's row limit (0 = none).
constexpr DRV_PROPCODE SCS_PROP_MAX_ROWS = 0x32030001;
// A text property of a connection below the layer; "" when the JDBC driver
// does not tell (its failure is dropped).
std::string SCS_ConnText(const DRV_OPS* lower, AgentHandle conn, DRV_PROPCODE code);
// Takes ConnectLock around the one information request it may make. Answers
// 01S06, with the first rowset fetched, when the rowset asked for began
// before row 1.
StatusCode SCS_FetchScroll(SCS_CURSOR* c, uint16_t orientation, int32_t offset, int32_t* outRows);

// Scroll target of a pure keyset-driven or static cursor, and its class:
// 0 fetch (end unknown), 1 wholly before the start, 2 overlapping the start,
// 3 fetch at the target, 4 a short last rowset, 5 after the end.
struct SCS_Target {
    int32_t target;
    int32_t cls;
};
SCS_Target scs_p_ScrollTarget(uint16_t orientation, int32_t offset, int32_t firstRow, int32_t rowCount,
                              int32_t rowsetSize, int32_t lastRowsetSize);
