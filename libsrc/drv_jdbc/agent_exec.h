// Prepare, execute and fetch: the main road of every query. The SQL text is
// analysed (util/sql_analyse.h), the JDBC statement made, executed once per
// parameter row, further results walked, and rows moved from the ResultSet
// into column-major blocks (ColBufSet) in the value kinds of the column
// descriptions.
#pragma once
#include <cstdint>

#include "drv_jdbc/agent_records.h"

StatusCode agentPrepare(AgentHandle stmt, const char* sql);                              // slot 11
StatusCode agentExecute(AgentHandle stmt);                                               // slot 13
StatusCode agentNativeSql(AgentHandle conn, const char* sql, char* buf, int32_t bufLen, uint32_t* outLen);  // 17
// Slot 19: fills *rows (zeroed, or a block an earlier fetch filled: whatever
// it holds is freed first) with up to maxRows rows; a block without rows
// means the end. Long columns (LONGVARCHAR, WLONGVARCHAR, LONGVARBINARY)
// come one row per block.
StatusCode agentFetch(AgentHandle stmt, uint16_t maxRows, ColBufSet* rows);
StatusCode agentMoreResults(AgentHandle stmt);                                           // slot 24
StatusCode agentExecDirect(AgentHandle stmt, const char* sql, ColBufSet* params, uint16_t count,
                           const ParamType* types);                                      // slot 43
StatusCode agentCancel(AgentHandle stmt);                                                // slot 53
// Answers 0: the cursor library's positioned-operation hook calls it first.
StatusCode agentAlwaysOk();

// Executes a SELECT for one parameter row: binds the row (when there are
// markers), executes, takes the result set and describes it. Used by the
// prepare of a marker-less SELECT, by execute and by more results.
StatusCode executeRow(AgentStatement* s, int32_t row);

// A statement run with Statement.execute(text) rather than prepared: neither
// SELECT nor DML, no markers, no procedure call.
bool agentRunsByText(const AgentStatement* s);

// Runs a SELECT afresh for parameter row 0 as its execution does: the old
// cursor closed, the counts of the last execution cleared, then executeRow.
StatusCode agentRunQuery(AgentStatement* s);
// The description a prepare left for later, made now as a watched call of
// the statement: a run it makes (a JDBC driver that describes only by
// running) answers to the query timeout and cancels. ST_OK when none is due.
StatusCode agentDescribeDue(AgentHandle h);
// Runs step on the statement, the calling thread attached and a local frame
// pushed, as a watched call: a wait on the data source answers to the query
// timeout and cancels.
StatusCode agentWatchedStep(AgentHandle h, StatusCode (*step)(AgentStatement* s));

// Binds parameter row `row` of the statement's parameter block to its JDBC
// statement (bindParamRow, agent_params.h).
StatusCode agentBindParamRow(AgentStatement* s, int32_t row);
