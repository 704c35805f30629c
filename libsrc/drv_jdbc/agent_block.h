// Block reads: the rows of a result travel from the ResultSet into the fetch
// block through korvanta/support/BlockReader, a Java class the library
// carries, which reads up to a block of rows per call from C with the typed
// getter of each column's value kind into a buffer C reads in place. Long
// values (kept by pointer) are read in the same pass and taken from the
// reader one by one, so a result with a long column still reads its other
// columns without a call each. A result with a kind the reader has no
// getter for keeps the per-value reads.
//
// KVT_FAST_PATHS=0 in the environment turns block reads and batched
// parameter arrays off (both paths give the same results; the switch lets
// tests and benchmarks compare them).
#pragma once
#include <jni.h>

#include "drv_jdbc/agent_records.h"
#include "util/colbuf.h"

// Whether the environment leaves the fast paths on.
bool agentFastPaths();

// Whether the fetch of the statement's current result into set (its first
// readCols columns read) can go through the block reader.
bool agentBlockUsable(const AgentStatement* s, const ColBufSet* set, int32_t readCols);
// Reads up to want rows of the current result into set (allocated for want
// rows) and answers as the per-value reads do: *rows the complete rows read,
// AST_END set when the result ended; a failing JDBC call posts its exception
// and answers its status, the rows before it stay in the block.
StatusCode agentBlockFetch(AgentStatement* s, ColBufSet* set, int32_t want, int32_t readCols, int32_t* rows);
// Tests: the staging buffer's size and the largest row read in blocks (0:
// the defaults, 32 MiB and what Java ints address), so that both guards are
// reached with small rows.
void agentBlockSetLimits(size_t stagingBytes, size_t rowBytes);
// Drops the statement's block reader (its result set is closing).
void agentBlockDrop(AgentStatement* s);
// The statement's result set is closing: a reader with a small buffer stays
// for its next result of the same columns, any other is dropped.
void agentBlockDetach(AgentStatement* s);
// Whether the exception pending in env is a getter's refusal of the value it
// was asked for (a data exception) rather than a failure of the read: then
// it is cleared; otherwise it stays pending. The block reads decide alike.
bool agentRefusesValue(JNIEnv* env);
// Column col of rs, a time with a zone offset, as the data source prints it
// (BlockReader.zonedTimeText, which the block reads use too): true with
// *text its new local reference (NULL for SQL NULL), or false, nothing
// pending, when the JDBC driver refuses to give it as java.time.OffsetTime.
bool agentZonedTimeText(JNIEnv* env, jobject rs, int32_t col, jobject* text);
// Column col of rs, a TIME, as nanoseconds since midnight (24:00:00 is a
// whole day's), -1 for NULL (BlockReader.timeOfDay, which the block reads use
// too): through java.time unless *javaTimeRefused, which it sets when the
// driver refuses java.time for the column; a time beyond a day as its hours
// whole, and a time before zero (MariaDB's -838:59:59) as its magnitude with
// *beforeZero set. False with the driver's exception pending when the read fails.
bool agentReadTimeOfDay(JNIEnv* env, jobject rs, int32_t col, bool* javaTimeRefused, int64_t* nanos,
                        bool* beforeZero);
// Column col of rs, an array, as its text (BlockReader.arrayText, which the
// block reads use too): a new local reference, NULL for SQL NULL, or NULL
// with the exception pending.
jobject agentArrayText(JNIEnv* env, jobject rs, int32_t col);
// The rest of rs read into a javax.sql.rowset.CachedRowSet (BlockReader.intoMemory),
// values the driver reads as text kept as their text: a new local reference,
// or NULL with the exception pending.
jobject agentIntoMemory(JNIEnv* env, jobject rs);
