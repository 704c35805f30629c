// Prepare-time analysis of keyset-driven cursors and the keyset work at
// execution and fetch (inside the cursor layer).
#pragma once
#include <string>
#include <vector>

#include "drv_jdbc/param_types.h"
#include "scrs/scs_cols.h"
#include "scrs/scs_cursor.h"

// Resolves the FROM tables, finds the key columns and prepares the keyset
// SELECT on the cursor's keyset statement. A SELECT the cursor cannot key
// (aggregates, DISTINCT, UNION, GROUP BY, no key columns, a table the catalog
// cannot name, generated SQL the data source refuses) becomes a static
// read-only cursor: 01S02. flags: the user analysis's flags.
StatusCode scs_p_AnalyseKeyset(SCS_CURSOR* c, uint16_t flags, const char* text);
// A name as written in SQL text as the catalog stores it: a quoted name
// without its quotes, any other folded by the data source's identifier case.
std::string scs_p_CatalogName(const SCS_CURSOR* c, const char* written);
// How the cursor's data source names tables in data manipulation.
SCS_NAMING scs_p_TableNaming(const SCS_CURSOR* c);
// The fallback: static, read-only, the requested values kept (the next
// prepare restores them).
StatusCode scs_p_ChangeCursorType(SCS_CURSOR* c);
// Whether the failure st of a cursor's set-up came from the set-up being
// stopped (a cancel, a timeout, a lost connection, memory) rather than from
// the SELECT being one the cursor cannot serve.
bool scs_p_SetUpStopped(const SCS_CURSOR* c, StatusCode st);
// The outcome st of a keyed cursor's run of its own SELECT on its keyset
// statement. The first run that the data source refuses by the SELECT's form
// (an ORDER BY naming an alias the key-only select list lacks) makes the
// cursor static, as a refusal at prepare does: 01S02, its diagnostics
// dropped. Any other outcome stays what it is.
StatusCode scs_p_KeyedRunOutcome(SCS_CURSOR* c, StatusCode st);
// Whether the failure on stmt is the data source refusing the statement's
// form rather than failing to run it.
bool scs_p_FormRefused(AgentHandle stmt);
// The key columns' parameter signatures, once per analysis, from the
// description of stmt after it ran: its result holds the key columns from
// column first + 1 on (first below 0: that many columns from the end).
StatusCode scs_p_TakeKeyTypes(SCS_CURSOR* c, AgentHandle stmt, int32_t first);
// Frees the analysis's products and the auxiliary statements.
void scs_p_FreeKeysetAnalysis(SCS_CURSOR* c);
// Runs the keyset SELECT and keeps every key (execution).
StatusCode scs_p_BuildKeyset(SCS_CURSOR* c);
// The rowset from key row target on (1-based; negative counts from the end, 0 is
// the last rowset), fetched again by its keys.
StatusCode scs_p_FetchKeyset(SCS_CURSOR* c, Rowset* rs, int32_t target);
// The next rows of a plain forward fetch (not a scrolling one) into rows:
// none once the keyset is read to its end.
StatusCode scs_p_FetchKeysetBlock(SCS_CURSOR* c, uint16_t maxRows, ColBufSet* rows);
// Fetches the rows of keys (one row per key, the key columns only) again:
// *out gets row i for key i whatever order the data source gave them in,
// found[i] 1 when key i came back, else 0 and a NULL row (a row deleted
// since). A key asked for twice gets its row twice. compared (when given)
// gets the table's compared columns of the same rows (NULL when none are).
StatusCode scs_p_RefetchKeys(SCS_CURSOR* c, const ColBufSet* keys, ColBufSet** out, uint8_t* found,
                             ColBufSet** compared = nullptr);

// Whether the failure st of a SELECT ... FOR UPDATE on stmt is met by
// locking with updates instead: only when the data source refused the form
// of the statement. The cursor then locks so from now on (its diagnostics on
// stmt are dropped). False for other failures (a lock timeout, a deadlock, a
// lost connection stay the failure they are) and cursors.
bool scs_p_LockByUpdateInstead(SCS_CURSOR* c, StatusCode st, AgentHandle stmt);
// Locking concurrency where the data source cannot lock what it selects:
// each row of keyset rows [first, first + count) still there is locked by
// updating its key to itself. A row another connection holds makes the
// caller wait; a row gone is not locked (logged, not a failure); a lock the
// data source refuses fails with the data source's refusal.
StatusCode scs_p_LockRows(SCS_CURSOR* c, int32_t first, int32_t count);
// Hands stmt its parameters: keys (taken over; may be NULL) in front of a copy
// of the user's kept parameters; with their signatures (keyTypes, then the
// user's) when the agent needs them.
StatusCode scs_p_SendParams(SCS_CURSOR* c, AgentHandle stmt, ColBufSet* keys, const std::vector<ParamType>& keyTypes);
// Where the data source sorts NULLs (SQL_NC_*), as a query shows it: some
// JDBC drivers report another order than their engine uses. Learned once per
// connection; a data source that refuses the query has the order it reports.
int32_t scs_p_NullOrder(SCS_CURSOR* c);
// Fetches up to n rows of stmt, appended to *out (a new set when NULL).
StatusCode scs_p_FetchRows(SCS_CURSOR* c, AgentHandle stmt, int32_t n, ColBufSet** out);
// The rows of keys (one key per row, the key columns) fetched again into rs,
// matched to their keys by value. statuses holds one status per key: a key
// whose row did not come back is marked deleted, the rowset takes them all.
// The values value comparison checks are kept for the rows from key row
// first (0-based) on.
StatusCode scs_p_RefetchRowset(SCS_CURSOR* c, const ColBufSet* keys, int16_t* statuses, Rowset* rs, int32_t first);
