// The rowset of a scrolling fetch: the cursor library fills one and hands it
// to the driver core, which copies its rows into the application's bindings.
#pragma once
#include <cstdint>

#include "util/colbuf.h"

struct Rowset {
    int16_t* statuses;  // one ODBC row status per entry; every entry starts as SQL_ROW_NOROW
    ColBufSet* rows;    // the rows, laid out like the result columns (calloc'ed record)
    int32_t count;      // entries
};

StatusCode RowsetCreate(Rowset** out, int32_t n);
StatusCode RowsetInit(Rowset* r, int32_t n);
void RowsetClear(Rowset* r);
void RowsetFree(Rowset** r);
