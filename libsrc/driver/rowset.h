// The rowset of a scrolling fetch: the cursor library fills one and hands it
// to the driver core, which copies its rows into the application's bindings.
#pragma once
#include <cstdint>

#include "util/colbuf.h"

struct Rowset {
    int16_t* statuses;  // one ODBC row status per entry; every entry starts as SQL_ROW_NOROW
    ColBufSet* rows;    // the rows, laid out like the result columns (calloc'ed record)
    int32_t count;      // entries
    // Per entry, the result columns the cursor's own change wrote since the
    // entry's values were read: rows no longer holds what the data source
    // holds there. count x writtenWidth flags by column number, NULL until a
    // change makes room (RowsetRoomForWritten).
    uint8_t* written;
    int32_t writtenWidth;
};

StatusCode RowsetCreate(Rowset** out, int32_t n);
StatusCode RowsetInit(Rowset* r, int32_t n);
void RowsetClear(Rowset* r);
void RowsetFree(Rowset** r);
// Room for the flags of columns 0..columns-1 of every entry, made before a
// change runs so that noting what it wrote cannot fail afterwards.
StatusCode RowsetRoomForWritten(Rowset* r, int32_t columns);
// Column column of entry e (0-based) was written by the cursor's own change.
void RowsetNoteWritten(Rowset* r, int32_t e, uint16_t column);
bool RowsetWritten(const Rowset* r, int32_t e, uint16_t column);
// Entry e holds the values read again: nothing written since.
void RowsetReadAgain(Rowset* r, int32_t e);
