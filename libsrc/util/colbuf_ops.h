// Operations on filled row buffers (ColBufSet) by row and by column. The
// cursor library builds its result sets, keysets, caches and row versions from
// them; the driver core converts parameter blocks to narrow text with
// ColBufSetToAnsi.
//
// Every operation answers ST_OK, ST_GENERAL_ERROR (15: a bad argument or a
// layout mismatch) or ST_NO_MEMORY (16). Arguments and layouts are checked
// before anything changes; out of memory leaves each column either as it was
// or completely changed, and a set built here is freed again.
//
// Two sets have the same layout when they have the same column count and,
// column by column, the same kind and width. Long values (kinds 15, 16, 26)
// follow the ownership rule of colbuf.h: copies duplicate the buffer, moves
// hand the pointer over and clear it at the source.
//
// The value of a cell, wherever values are compared, read or cut, is its
// logical extent: the length prefix's units (never more than the cell holds),
// the text up to its NUL, the long value's length, or the whole cell for the
// fixed kinds; the bytes after the extent take no part.
#pragma once
#include <cstddef>
#include <cstdint>

#include "util/colbuf.h"
#include "util/ut_status.h"

// Inserts a NULL row at p (0 <= p <= row count); rows p.. move down one. 15
// when the set is full (row count = row capacity) or has no columns.
StatusCode ColBufSetInsertNullRow(ColBufSet* set, int32_t p);

// *equal = 1 when row a of A equals row b of B, else 0. A NULL cell equals
// only a NULL cell; two values are equal when their extents hold the same
// bytes. 15 for a bad row or column count, or columns of different kind or
// width.
StatusCode ColBufSetCompareRows(const ColBufSet* A, int32_t a, const ColBufSet* B, int32_t b, int* equal);

// Whether cell (a, ca) of A and cell (b, cb) of B hold the same value, by the
// rule of ColBufSetCompareRows; the columns may differ in kind and width.
// false for a row or column outside either set.
bool ColBufSetSameValue(const ColBufSet* A, int32_t a, uint32_t ca, const ColBufSet* B, int32_t b, uint32_t cb);

// *out = a new record (calloc) holding a deep copy of the source: its
// columns, row capacity, rows and long values.
// Frees a heap-allocated set with its values and clears the pointer; NULL is
// left alone.
void ColBufSetDestroy(ColBufSet** set);
StatusCode ColBufSetClone(ColBufSet** out, const ColBufSet* source);

// Whether a used column holds long values (kinds 15, 16, 26), whose buffers
// belong to their cells.
bool ColBufSetHasLong(const ColBufSet* set);

// Copies row b of the source into row a of the target; a at or past the
// target's row count appends the row (a must be below the row capacity). With
// move set, the source's long values are handed over (their pointers cleared;
// length and indicator stay), else duplicated.
StatusCode ColBufSetCopyRow(ColBufSet* target, ColBufSet* source, int32_t a, int32_t b, int move);

// Appends all rows of the source (same layout, another set) to the target,
// growing the target when needed. The long values move to the target.
StatusCode ColBufSetAppend(ColBufSet* target, ColBufSet* source);

// A takes B's columns followed by its own (equal row counts). B gives up its
// buffers: its columns keep kind and width but no rows (row count and
// capacity 0). A's row capacity becomes the smaller of the two.
StatusCode ColBufSetJoinColumns(ColBufSet* A, ColBufSet* B);

// Makes *pset (freed and reused when not NULL, else a new record) an empty set
// with the model's columns and room for rows rows. *pset must not be the model.
StatusCode ColBufSetMakeLike(ColBufSet** pset, const ColBufSet* model, int32_t rows);

// Replaces *pset by a new set (calloc) holding its rows in reverse order; the
// old set and its record (which must come from calloc/malloc) are freed.
StatusCode ColBufSetReverse(ColBufSet** pset);

// Removes column n; later columns move down one; the capacity stays.
StatusCode ColBufSetDeleteColumn(ColBufSet* set, uint32_t n);

StatusCode ColBufSetColumnKind(const ColBufSet* set, uint32_t n, uint32_t* kind, int32_t* width);

// Inserts an empty column (all NULL) of the kind and width at n, allocated for
// the set's row capacity. Fill it with ColBufSetCopyColumn.
StatusCode ColBufSetInsertColumn(ColBufSet* set, uint32_t n, uint32_t kind, int32_t width);

// Copies all values of source column j into target column i (same kind and
// width; the target has no rows or as many as the source). A target without
// rows takes the source's row count and at least that row capacity.
StatusCode ColBufSetCopyColumn(ColBufSet* target, const ColBufSet* source, uint32_t i, uint32_t j);

// Makes column n able to hold values of size bytes (characters for character
// kinds): VK_CHAR, VK_BINARY and VK_WCHAR become their length-prefixed 4-byte
// forms, the other in-row text and binary kinds grow their cells, long values
// get buffers of at least that size. With trim, VK_CHAR and VK_WCHAR values
// keep their text up to its NUL, else the whole old cell.
StatusCode ColBufSetWidenColumn(ColBufSet* set, uint32_t n, int64_t size, int trim);

// Copies min(*length, value bytes) bytes of the value at (row, column) into
// buffer and stores that count in *length; no terminator. A NULL value, or an
// in length of 0, copies nothing and gives 0.
StatusCode ColBufSetGetValue(const ColBufSet* set, int32_t row, uint32_t column, void* buffer, size_t* length);

// Converts every UTF-16 column (kinds 24-27) to ANSI text (UTF-8 here) in
// place: VK_WCHAR and VK_WCHAR_NTS become VK_CHAR_NTS, VK_WVARCHAR4 becomes
// VK_VARCHAR4 (prefix = bytes), VK_WVARCHAR_PTR becomes VK_VARCHAR_PTR (length
// = bytes). A character may need up to 3 bytes per UTF-16 unit: an in-row
// text that does not fit its cell is cut before the first character that
// does not fit, never inside one; a long value gets a new buffer of the size
// it needs and is never cut.
StatusCode ColBufSetToAnsi(ColBufSet* set);

// Cuts every character and binary value to at most n bytes (UTF-16 units for
// wide kinds), widening VK_CHAR, VK_BINARY and VK_WCHAR columns first. Text
// is cut between characters: a UTF-8 sequence or a surrogate pair that would
// be split is dropped whole. Owned buffers are not shrunk.
StatusCode ColBufSetCutValues(ColBufSet* set, int64_t n);
// Rows read again in the layout of the rows kept (copy). A JDBC driver may
// describe a column by the value its first row holds (SQLite's, for a REAL
// column holding NULL or an integer there, describes not a double but its
// text), so a floating-point column may come back as a number where copy
// holds its text, or the other way round: row's column takes copy's form (a
// number's shortest text, or the number of the text). Any other difference
// stays. 15 for a text that is no number, 16 when out of memory.
StatusCode ColBufSetFitFloating(const ColBufSet* copy, ColBufSet* row);
// Whether two cells hold the same number, bit for bit, whatever their form:
// a floating-point value or its text (the forms a JDBC driver may describe
// one column by). Cells that are no numbers compare as ColBufSetSameValue.
bool ColBufSetSameNumber(const ColBufSet* A, int32_t a, uint32_t ca, const ColBufSet* B, int32_t b, uint32_t cb);
