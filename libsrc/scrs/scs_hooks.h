// The cursor layer's composite hooks: describe-on-execute (slots 44, 52),
// allocate-and-prepare (45), describe by an empty fetch (46), scrolling
// fetches that keep long values aside and hand them out in pieces (47, 48),
// batches of statements (49) and named parameter types (54, 65). They build
// on the layer's everyday hooks, reached through the layer's own table, and
// on the table below it.
#pragma once
#include <cstdint>

#include "drv_jdbc/drv_ops.h"

struct SCS_CURSOR;
struct ColBufSet;

// What the hooks reach: the layer's table (its hooks), the table below, the
// cursor of a statement handle (NULL when unknown), and the move of a failed
// statement's diagnostics to its connection.
struct SCS_HOOKS_ENV {
    const DRV_OPS* layer;
    const DRV_OPS* below;
    SCS_CURSOR* (*cursorOf)(AgentHandle stmt);
    void (*moveErrsToConn)(AgentHandle stmt, AgentHandle conn);
};
void SCS_SetHooksEnv(const SCS_HOOKS_ENV& env);
// Puts the hooks into the slots of table.
void SCS_FillHooks(DRV_OPS* table);
// Slot 65: keeps the types without their names, through the layer's hook of slot 18.
StatusCode SCS_HooksSetParamTypesNamed(AgentHandle stmt, uint16_t count, const ParamNamedItem* items);
// The layer's installation: the environment over the agent's records, then the hooks.
void scs_p_InstallHooks(DRV_OPS* layer, const DRV_OPS* below);

// Values longer than this many bytes are kept aside by slot 47.
constexpr uint32_t SCS_LONG_LIMIT = 60000;
// Empties the cursor's long values, then moves every character, binary or
// UTF-16 long value longer than the limit out of rows (the rowset keeps the
// row with length 0 and indicator -3). 16 when memory runs out (the long
// values are then empty).
StatusCode SCS_MoveLongValues(SCS_CURSOR* c, ColBufSet* rows);
void SCS_ClearLongValues(SCS_CURSOR* c);
// The next piece of the long value of column col and row row (both from 1):
// at most maxSize units in a new buffer (*outBuf, freed by the caller),
// *outRemaining the bytes still to come before this piece, *outType 1 text,
// 14 binary, 24 UTF-16. 82 when no long value is kept there or it is NULL, 21
// for a column or row outside them. Another column or row than the last one
// read starts at its beginning.
StatusCode SCS_ReadLongPiece(SCS_CURSOR* c, int32_t col, int32_t row, int32_t maxSize, void** outBuf,
                             int32_t* outSize, int16_t* outType, int32_t* outRemaining);
