// Row versions of highly sensitive dynamic cursors: one row per fetched row in
// the data source's table KVTRVC (HCONN, HCURS, KEYVER, ROWVER), written and
// read through an auxiliary connection of the cursor's own, so that a cursor
// tells which rows others changed since it last saw them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "drv_jdbc/drv_ops.h"

constexpr size_t RVC_DIGEST_BYTES = 16;   // MD5
constexpr size_t RVC_HEX_CHARS = 32;
constexpr size_t RVC_NAME_CHARS = 8;

// Row statuses the checks hand out (ODBC's numbers).
constexpr int16_t RVC_ROW_SAME = 0;
constexpr int16_t RVC_ROW_UPDATED = 2;
constexpr int16_t RVC_ROW_NEW = 4;
constexpr int16_t RVC_ROW_ERROR = 5;

// The digest of row `row` of set: every column except long values, in column
// order, each as one byte (0 NULL, 1 value) and, for a value, its byte length
// (4 bytes, little-endian) and its bytes; so no two different rows run
// together into one byte string. 15 for a row outside the set.
StatusCode RVC_RowDigest(const ColBufSet* set, int32_t row, uint8_t out[RVC_DIGEST_BYTES]);
// 32 upper-case hexadecimal digits and a NUL.
void RVC_Hex(const uint8_t digest[RVC_DIGEST_BYTES], char out[RVC_HEX_CHARS + 1]);

// The names under which a cursor's rows are kept, 8 upper-case hexadecimal
// digits each. HCONN names the process: a random part drawn once per process
// (again in a forked child), the same for all its cursors. HCURS is the
// cursor's statement handle mixed with another random part: statement
// handles are unique among the live statements of the process, so no two
// live cursors of a process share a name.
void RVC_ProcessName(char hconn[RVC_NAME_CHARS + 1]);
void RVC_CursorNames(AgentHandle stmt, char hconn[RVC_NAME_CHARS + 1], char hcurs[RVC_NAME_CHARS + 1]);
// The process's random part (for tests: it stays the same for the process).
uint64_t RVC_ProcessToken();

// A process's marker row in a KVTRVC it writes to: HCONN its name, HCURS this
// text (never hexadecimal, so never a cursor's name), KEYVER its identity on
// its host (pf_ProcessIdentity in hexadecimal), ROWVER 32 zeros. Rows of a
// process of this host that ended without freeing its cursors are removed by
// the next process that opens the table.
constexpr char RVC_MARKER_CURS[] = "PROCESS_";
static_assert(sizeof RVC_MARKER_CURS == RVC_NAME_CHARS + 1);
// Whether a marker (its HCONN and KEYVER as read, blanks cut) names a
// process of this host and pid namespace that has ended. Anything not in the
// form written here, and processes this one cannot judge, answer false.
bool RVC_MarkerOfEndedProcess(const std::string& hconn, const std::string& keyver);

// The statements, with the cursor's names in place.
std::string RVC_LookupText(const char* hconn, const char* hcurs);
std::string RVC_UpdateText(const char* hconn, const char* hcurs);
std::string RVC_InsertText(const char* hconn, const char* hcurs);
std::string RVC_CleanupText(const char* hconn, const char* hcurs);
// The markers of the table; and the removal of a process's rows (its name a parameter).
std::string RVC_MarkersText();
std::string RVC_SweepText();

// A cursor's tracker: the auxiliary connection (one per cursor connection,
// shared by its cursors) and the cursor's own statement on it, below the
// cursor layer.
struct RVC_CTX {
    const DRV_OPS* lower;
    AgentHandle server;
    AgentHandle conn;       // the cursor's connection
    AgentHandle auxConn;
    AgentHandle auxStmt;
    int32_t paramsNeedTypes;
    char hconn[RVC_NAME_CHARS + 1];
    char hcurs[RVC_NAME_CHARS + 1];
    std::string catalog;    // where the cursor's KVTRVC is: its connection's current catalog ("" unknown)
};

// Allocates the cursor's statement on the auxiliary connection of the
// cursor's connection; the first cursor connects it with the connection's
// kept parameters, in auto-commit and without running the initial SQL file.
// The cursor's rows are kept in the KVTRVC of its connection's current
// catalog (the auxiliary connection moves there for each of the cursor's
// statements). The first time the auxiliary connection stands in a catalog,
// it removes from that KVTRVC the rows of ended processes of this host and
// writes this process's marker there.
StatusCode RVC_Open(RVC_CTX* ctx, const AgentInterface* lower, AgentHandle conn, AgentHandle stmt,
                    int32_t paramsNeedTypes);
// The cursor's rows are kept in its connection's current catalog from now
// on (a new statement of the cursor).
void RVC_TakeCatalog(RVC_CTX* ctx);
// Frees the statement; the last cursor of the connection disconnects it.
StatusCode RVC_Close(RVC_CTX* ctx);
// After a fetch: for each of the n rows (key row k of keys, fetched row k of
// rows) marks statuses[k] 0 (as recorded), 2 (changed since: the record is
// brought up to date) or, for a row seen the first time, records it and marks
// it 0. A failure moves the auxiliary errors to cursorStmt and is answered.
StatusCode RVC_CheckVersions(RVC_CTX* ctx, AgentHandle cursorStmt, const ColBufSet* keys, const ColBufSet* rows,
                             int32_t n, int16_t* statuses);
// Stores the row versions of the rows marked 2 (a failing row becomes 5).
StatusCode RVC_UpdateVersions(RVC_CTX* ctx, const uint8_t (*keyDigests)[RVC_DIGEST_BYTES],
                              const uint8_t (*rowDigests)[RVC_DIGEST_BYTES], int16_t* statuses, int32_t n);
// Removes the cursor's rows; a failure posts IM926 and the data source's
// errors on cursorStmt: IM926 first with reasonFirst (an open that fails),
// else last (a free). With a cursorStmt of 0 the errors are dropped.
StatusCode RVC_DeleteCursorRows(RVC_CTX* ctx, AgentHandle cursorStmt, bool reasonFirst = false);
