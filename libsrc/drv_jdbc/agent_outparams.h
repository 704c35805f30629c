// Procedure output parameters: after a CALL whose input/output and output
// parameters were registered (agent_params.h) has run without a result set,
// the fetch of 0 rows hands the driver core a block that holds them.
//
// The block handed back has the parameter block's columns and rows (column i
// is parameter i + 1): a copy of the values sent, in which the columns of
// input/output and output parameters hold the values the procedure gave in
// row 0 (the only row the driver core reads back). Text and binary output
// columns come back in the long kinds (VK_VARCHAR_PTR, VK_VARBINARY_PTR,
// VK_WVARCHAR_PTR), so an output longer than the value sent is not cut.
#pragma once
#include "drv_jdbc/agent_records.h"

// Fills *out (freed or zeroed by the caller) with the output block; the
// statement's CALL must have run with its outputs registered. Without a
// parameter block the answer is a block without columns. 0, 16 when memory
// runs out, 15 for a column kind that cannot be read, or a Java failure.
StatusCode fetchCallProc(AgentStatement* s, ColBufSet* out);

// A call that gives its outputs as the row it returns (agentOutputsInRow):
// reads that row of the statement's current result into the block
// fetchCallProc then hands out, the outputs taking the row's values in their
// order. 0, 16 when memory runs out, or a Java failure.
StatusCode readCallRow(AgentStatement* s);
// Frees the block readCallRow kept (none: nothing to do).
void agentFreeRowOutputs(AgentStatement* s);

// Makes *out (freed or zeroed by the caller) a deep copy of the block: the
// same columns, rows, values and indicators; every long cell gets its own
// copy of the value (NUL-terminated). 0, or 15/16 from the allocation (the
// out block then freed).
StatusCode copyParamBlock(ColBufSet* out, const ColBufSet* params);
