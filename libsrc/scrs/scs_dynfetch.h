// Dynamic and mixed cursors: the cursor reads a window of keys around the
// current position with the user's SELECT, seeking from the values of a
// boundary row in the order of the user's ORDER BY followed by the key
// columns, and fetches the rowset's rows again by their keys. A dynamic
// cursor reads a new window of one rowset on every fetch, so rows others add
// or delete show at once; a mixed cursor keeps a window of keyset-size keys
// and moves within it (others' deletions then show as deleted rows) until a
// rowset leaves it.
#pragma once
#include <string>
#include <vector>

#include "drv_jdbc/param_types.h"
#include "scrs/ks_keyset.h"
#include "scrs/scs_cursor.h"

struct SCS_WINDOW {
    std::string base;                 // the user's SELECT, ORDER BY positions written as columns
    std::vector<KS_SEEKCOL> seek;     // the order the windows are read in
    std::vector<std::string> extras;  // ORDER BY items that are not keys (window columns after the keys)
    std::vector<bool> keyOrdered;     // per key column: named by the user's ORDER BY
    int32_t collation = -1;           // where the data source sorts NULLs; -1 not learned yet
    ColBufSet* rows = nullptr;        // the window: key columns, then extras; in the cursor's order
    std::vector<int16_t> statuses;    // one per window row
    int32_t start = 0;                // the rowset's first row in the window (0-based)
    int32_t size = 0;                 // keys per window when it was read
    int32_t lastRows = 0;             // rowset size of the last fetch (a NEXT moves by it)
    bool atStart = false;             // the window begins with the result's first row
    bool atEnd = false;               // and ends with its last
    std::string prepared;             // the window SELECT prepared on the keyset statement
    int32_t preparedLimit = 0;        // with this row limit (0 none)
    std::vector<ParamType> colTypes;  // signatures of its columns
};

void scs_p_FreeWindow(SCS_WINDOW** w);
// Forgets the window read so far (a new execution, a closed cursor).
void scs_p_DropWindow(SCS_WINDOW* w);
// A cursor that reads windows: dynamic, or keyset-driven with a keyset size.
bool scs_p_IsWindowed(const SCS_CURSOR* c);
// The rowset of one scrolling fetch. 85/86 before the start or after the end;
// 01S06 with the first rowset when the rowset asked for began before row 1.
// SQL_FETCH_ABSOLUTE stands for a relative step from outside the result:
// a positive offset counts from the start, a negative one from the end.
StatusCode scs_p_FetchWindowed(SCS_CURSOR* c, uint16_t orientation, int32_t offset, Rowset* rs);
// The next rows of a plain forward fetch into rows: none at the end.
StatusCode scs_p_FetchWindowBlock(SCS_CURSOR* c, uint16_t maxRows, ColBufSet* rows);
// Reads the first row of the window SELECT and drops it: the cursor's first
// run of it, at the open, where a refusal can still make the cursor static.
StatusCode scs_p_TryWindow(SCS_CURSOR* c);
// The keys (key columns only) of count window rows from row first (0-based) on.
StatusCode scs_p_WindowKeys(const SCS_CURSOR* c, int32_t first, int32_t count, ColBufSet** out);
