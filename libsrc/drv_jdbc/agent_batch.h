// Parameter arrays run as one JDBC batch: the rows of an INSERT, UPDATE or
// DELETE are converted in C and handed to Java in one call
// (korvanta/support/BatchWriter), which sets each and adds it with addBatch;
// they are then run with executeBatch under a
// savepoint (manual commit) or in a transaction of their own (auto-commit).
// When the batch fails, or the driver does not tell every row's count, the
// batch is rolled back and the caller runs the rows one by one, so statuses,
// counts and the database's state are those of the row-by-row path whatever
// the driver does with the rows after a failing one.
#pragma once
#include <cstdint>
#include <vector>

#include "drv_jdbc/agent_records.h"

// Runs the statement's `rows` parameter rows as a batch when it can. *ran is
// true when every row ran (the update count, execution count and state are
// set as the row-by-row path sets them); false when the caller must run the
// rows one by one (nothing of the batch is left in the database, no error is
// left posted). A failure that leaves the database's state unknown (the
// rollback failed) is posted and answered. The rows' counts, one each, stay
// in s->batchCounts (empty when the batch did not run).
StatusCode agentBatchRun(AgentStatement* s, int32_t rows, bool* ran);

// Sets the one parameter row staged in block (stageParamRows' layout,
// markers slots) on the statement with one call into Java; false, with
// nothing posted or pending, when that cannot be done or a setter failed.
bool agentSetStagedRow(AgentStatement* s, std::vector<uint8_t>& block, int32_t markers);

// Whether the JDBC driver sends java.time's days that the Julian calendar
// skips (1582-10-05 to 1582-10-14) as those days; asked once per connection,
// of the data source, without spoiling the application's transaction.
bool agentKeepsSkippedDays(AgentStatement* s);

// Sets a date, time or timestamp parameter (call: the DATE, TIME or
// TIMESTAMP code of stageParamRows' layout, its fields packed as there) as
// the application gave it, the one way every write path sets them: as a
// java.time value where the JDBC driver takes one (a refusal is remembered
// for the connection), else in a form that keeps the day and the fields.
StatusCode agentSetDateTime(AgentStatement* s, int32_t index, int32_t call, int64_t packed, int32_t nanos);
