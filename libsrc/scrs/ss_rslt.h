// The static result set: a static cursor reads the whole result once, right
// after execution, into a data-set cache and then serves every fetch, in any
// direction, from that copy. It pairs the cache with the window of rows in
// memory and the position of the next forward read.
//
// Ownership: the record, its row buffer record (both calloc'ed) and the rows'
// values belong to the result set; SS_Destroy frees them all. Buffers handed
// out by SS_GetRows belong to the caller.
//
// No locks: one cursor, its caller's thread.
#pragma once
#include <cstdint>

#include "drv_jdbc/drv_ops.h"
#include "scrs/dsc.h"
#include "util/colbuf.h"
#include "util/ut_status.h"

constexpr int32_t SS_NEXT = -1;       // SS_GetRows' first row: the next row of the forward read
constexpr int32_t SS_NEXT_END = -2;   // SS_RSLT.nextRow once a forward read came to the end

struct SS_RSLT {
    ColBufSet* rows;      // all rows while the cache holds them in memory, else the current window
    int32_t windowStart;  // result row held in rows' row 0: 0 in memory; -1 no window loaded
    int32_t nextRow;      // 0-based row the next forward read returns; SS_NEXT_END at the end
    int32_t total;        // rows the fill kept
    DSC cache;
};

// A new, empty result set. 15 without out; 16 when memory runs out (nothing
// left allocated).
StatusCode SS_Create(SS_RSLT** out);
// Frees the rows' values, closes the cache; next row 0, window start 0.
void SS_Clear(SS_RSLT* r);
// SS_Clear, then frees the row buffer and the record and clears *r.
void SS_Destroy(SS_RSLT** r);

// Clears the result set and fills its cache with the whole result of the
// statement through lower's Fetch; *rowCount (when given) becomes the rows
// kept. A failure is logged and answered (the fill's status).
StatusCode SS_GetRsltSet(SS_RSLT* r, const AgentInterface* lower, AgentHandle stmt, int32_t* rowCount);

// Copies up to count rows from result row first (SS_NEXT: the forward read's
// next row) into *out (a new calloc'ed record when *out is NULL, else the
// caller's record, emptied and reused). Fewer rows come near the end, none at
// or past it. A forward read that gets all count rows advances the next row by
// count, one that gets fewer ends the forward read (later forward reads give
// an empty buffer); an explicit read makes first the next row. Rows more than
// count rows away from the loaded window come straight from the cache's
// files, and the window stays. 15 for bad arguments or a failed read (*out
// then left empty), 16 when memory runs out.
StatusCode SS_GetRows(SS_RSLT* r, int32_t first, int32_t count, ColBufSet** out);

// Where result row `row` lies in memory, without reading or copying: true
// with its set and row there when the rows or the loaded window hold it.
bool SS_RowInMemory(const SS_RSLT* r, int32_t row, const ColBufSet** set, int32_t* at);

// Makes result row `row` hold row srcRow of src (laid out like the result's
// rows), in memory or in the cache's files and in the loaded window. 15 for a
// row outside the result or another layout, 16 when memory runs out.
StatusCode SS_ReplaceRow(SS_RSLT* r, int32_t row, ColBufSet* src, int32_t srcRow);
