// The data-set cache: every row of a result that a cursor must be able to
// revisit (a static cursor's whole result, a keyset's keys, the compared
// values of value concurrency). It fetches the rows from the agent in batches
// and keeps them in the owner's ColBufSet while they are few; beyond the spill
// threshold it writes them to two private temporary files, from which it reads
// back a window of rows around the rows the owner asks for.
//
// The row buffer is not part of the cache: each call names the ColBufSet its
// owner keeps. In state DSC_IN_MEMORY that buffer holds all rows; in state
// DSC_IN_FILES it holds the current window (whose start the owner keeps), or
// nothing.
//
// Data file (native little-endian integers, no padding):
//   0        u32  column count (a u16 value, zero-extended)
//   4        i32  rows stored
//   8 + 8k   i32  column k: ValueKind
//   12 + 8k  i32  column k: element width in bytes (a long cell is 16)
//   8 + 8n        the rows, each the cells of its columns in column order
// A cell is the indicator (i16 sign-extended to 32 bits); when it is 0 the
// value follows: fields narrower than 32 bits in 32-bit slots (sign-extended
// when signed), 32- and 64-bit fields as they are, in-row text and bytes as
// the whole element, length-prefixed values as the length in a 32-bit slot
// followed by the units, long values as an i32 length (UTF-16 units for kind
// 26) followed by the bytes.
// Index file: one i64 per row, the data-file offset of the row's first cell;
// the entry of row k lies at byte 8k. Rows follow one another in the data
// file; a row rewritten in place has its new cells appended and bit 62 set
// in its entry.
//
// Reading trusts nothing it reads: column headers, lengths and offsets are
// checked against the column widths and the file sizes, and a damaged file
// gives status 15 (ST_GENERAL_ERROR), never an overrun.
//
// Temporary files: "<TMPDIR>/kvttmp<tick>-<thread>-<counter>" (lower-case hex;
// tick = milliseconds of the monotonic clock), created exclusively with mode
// 0600 and unlinked at once, so they vanish with the process however it ends.
//
// No locks: a cache belongs to one cursor and is used on its caller's thread.
#pragma once
#include <string>
#include <cstdint>
#include <cstdio>

#include "drv_jdbc/drv_ops.h"
#include "util/colbuf.h"
#include "util/ut_status.h"

constexpr int32_t DSC_BATCH_ROWS = 200;    // rows asked of the agent per fetch
constexpr int32_t DSC_SPILL_ROWS = 5000;   // more rows than this go to the files
constexpr int32_t DSC_WINDOW_ROWS = 5000;  // rows one read from the files brings, at least

// DSC.state
constexpr int32_t DSC_IN_MEMORY = 0;    // no files; the rows are in the owner's buffer
constexpr int32_t DSC_FILES_OPEN = 1;   // files created, nothing written yet
constexpr int32_t DSC_IN_FILES = 2;     // the rows are in the files

// Codec directions (xf_rowset); any other value makes the codec fail.
constexpr int XF_WRITE = 0;
constexpr int XF_READ = 1;

struct DSC {
    int32_t state;    // DSC_*
    FILE* data;       // data file, NULL in state DSC_IN_MEMORY
    FILE* index;      // index file, NULL in state DSC_IN_MEMORY
    int32_t window;   // rows per read from the files; only grows
};

// State DSC_IN_MEMORY, no files, a window of DSC_WINDOW_ROWS.
void DSC_Init(DSC* d);
// Why the calling thread's last spill to the temporary files failed (which
// directory, and the system's reason), then forgotten; empty when none did.
std::string DSC_TakeFailure();
// Creates the data file and then the index file; state DSC_FILES_OPEN. 15 when
// either cannot be created (nothing left open, the state unchanged) or when
// the cache already has files.
StatusCode dsc_Open(DSC* d);
// Closes (and so deletes) both files; state DSC_IN_MEMORY. The window stays.
StatusCode DSC_Close(DSC* d);
// One new private, already unlinked temporary file open for reading and
// writing, or NULL. *counter is the name's counter: it is advanced once per
// name tried.
FILE* dsc_OpenTempFile(uint32_t* counter);

// Fetches the whole result of the statement through lower->table->Fetch in
// batches of DSC_BATCH_ROWS, closing the cache first. A result of at most
// DSC_SPILL_ROWS rows ends in rows (state DSC_IN_MEMORY); a larger one ends in
// the files (state DSC_IN_FILES) with rows emptied, written more than
// DSC_SPILL_ROWS rows at a time (with long values, every batch after the
// first write). *total (when given) becomes the rows kept, also on failure. Answers the failing fetch's status
// (the rows kept so far stay), 15 when the files cannot be created or
// written (the rows not yet written are dropped), 16 when memory runs out.
StatusCode DSC_Fill(DSC* d, const AgentInterface* lower, AgentHandle stmt, ColBufSet* rows, int32_t* total);

// Makes rows hold the result rows [first, first + count): when the loaded
// window (*windowStart, -1 = none) does not cover them, reads a new window of
// d->window rows centred on them; rows it shares with the loaded window move
// over instead of being read again (not with long values). The window first
// grows to twice count when it is smaller. On success *windowStart is the
// result row in rows' row 0.
// 15 for bad arguments, outside state DSC_IN_FILES, or when the read fails
// (first at or past the stored rows, a damaged file); rows is then empty and
// *windowStart -1.
StatusCode DSC_EnsureWindow(DSC* d, int32_t first, int32_t count, int32_t* windowStart, ColBufSet* rows);

// Empties rows and reads up to d->window rows from row first. 15 outside state
// DSC_IN_FILES or when the read fails.
StatusCode DSC_ReadBlock(DSC* d, ColBufSet* rows, int32_t first);
// The same for up to most rows (most <= 0: to the end): one seek through the
// index, then the rows asked for and no others.
StatusCode DSC_ReadRows(DSC* d, ColBufSet* rows, int32_t first, int32_t most);

// XF_WRITE: makes the files hold rows [first, first + most) of the buffer
// (most <= 0: to the buffer's end) as their new content; the buffer must have
// columns and first must be below its row count.
// XF_READ: empties the buffer and reads stored rows [first, first + most)
// (most <= 0: to the end; fewer when the file ends) into rows 0, 1, ...
// Answers 1 on success, 0 on failure.
int xf_rowset(int direction, FILE* data, FILE* index, ColBufSet* rows, int32_t first, int32_t most);

// Appends every row of the buffer (laid out like the stored columns) to the
// files; a buffer without rows succeeds at once. 1 / 0.
int xf_append_rows(FILE* data, FILE* index, ColBufSet* rows);
// Makes stored row fileRow hold row bufRow of the buffer (laid out like the
// stored columns); the stored count stays. 1 / 0 (a row not stored).
int xf_replace_row(FILE* data, FILE* index, ColBufSet* rows, int32_t bufRow, int32_t fileRow);
