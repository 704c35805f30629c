// Inside the cursor layer: the fetch engine the hooks call.
#pragma once
#include "scrs/scs_cursor.h"

// Reads the whole result of a static cursor into its static result set once
// per execution and frees the statement below, unless more results may
// follow on it.
StatusCode scs_p_ReadStatic(SCS_CURSOR* c);
// Whether the application's statement is a procedure call (the escape or
// the data source's own CALL).
bool scs_p_IsCall(const SCS_CURSOR* c);
StatusCode scs_p_FetchStatic(SCS_CURSOR* c, Rowset* rs, int32_t target);
// Where the rowset a fetch target asks for begins, from 0, in a result of
// total rows (a negative target counts back from the end, 0 is the last
// rowset): ST_OK, or 01S06 for the first rowset in place of one that began
// before row 1 by no more than a rowset; IM910 and IM911 put the cursor
// before the start or after the end.
StatusCode scs_p_RowsetStart(SCS_CURSOR* c, int32_t target, int64_t total, int64_t* start);
// The status of 0-based row k of a static cursor as a fetch hands it out.
int16_t scs_p_StaticRowStatus(SCS_CURSOR* c, int64_t k);
// Slot 41; slot 36 calls it with orientation 0.
StatusCode SCS_ExtFetch(AgentHandle stmt, Rowset** out, int32_t target, int32_t* outRows, int32_t* outTotal,
                        uint16_t orientation);
// Slot 42.
StatusCode SCS_BulkOperations(AgentHandle stmt, uint16_t op, const int32_t* bookmarks, int32_t n, ColBufSet* values,
                              int16_t* columns, uint16_t columnCount, int16_t** outStatuses, int32_t* outCount,
                              Rowset** outRowset);
