// Row buffers: the column-major container in which rows travel through the
// driver (fetched result rows, parameter blocks, the cursor library's caches),
// the ValueKind codes that fix the layout of every value, and the column
// descriptions (ColDesc) from which result buffers are sized.
//
// Layout. A ColBufSet holds columns; each ColBuf holds one kind, one width
// (bytes per row), one 16-bit indicator per allocated row and one data block
// of rows x width + 1 bytes. The value of row r starts at data + r x width.
//
// Indicators: 0 a value is present; -1 NULL (every indicator starts as -1);
// -2 the value is supplied at execution time; -3 a long value read piecewise;
// -4 the row is to be ignored.
//
// Long kinds (VK_VARCHAR_PTR, VK_VARBINARY_PTR, VK_WVARCHAR_PTR) keep a
// ColBufLongCell in the row: a u32 length (bytes for 15 and 16, UTF-16 units
// for 26), 4 bytes of padding and a pointer, 16 bytes on this 64-bit platform.
// Ownership rule: every non-NULL pointer in a long cell of an allocated row is
// owned by that cell alone; it comes from malloc and is released with free()
// by ColBufFree (so a NULL cell must hold a NULL pointer, and a value handed
// to another cell must have its pointer cleared here).
//
// Memory: everything here uses the plain C heap; out of memory answers
// ST_NO_MEMORY (S1001) and never ends the process. Set records that functions
// of this module allocate themselves (ColBufSetClone, ColBufSetMakeLike,
// ColBufSetReverse) come from calloc: release them with ColBufSetFree, then
// free().
//
// No locks: a set belongs to one statement, cursor or cache and is used under
// that owner's locks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/ut_status.h"

// ---- Value kinds -------------------------------------------------------------

enum ValueKind : uint32_t {
    VK_NONE = 0,
    VK_CHAR = 1,             // fixed-width character text
    VK_BIT = 2,
    VK_TINYINT = 3,
    VK_SHORT = 4,
    VK_LONG = 5,
    VK_UTINYINT = 6,
    VK_USHORT = 7,
    VK_ULONG = 8,
    VK_FLOAT = 9,
    VK_DOUBLE = 10,
    VK_DATE = 11,            // {i16 year, u16 month, u16 day}
    VK_TIME = 12,            // {u16 hour, u16 minute, u16 second}
    VK_TIMESTAMP = 13,       // {i16 year, u16 month, day, hour, minute, second, u32 fraction}
    VK_BINARY = 14,          // fixed-width bytes
    VK_VARCHAR_PTR = 15,     // long cell, byte length
    VK_VARBINARY_PTR = 16,   // long cell, byte length
    VK_CHAR_NTS = 17,        // NUL-terminated text
    VK_VARCHAR1 = 18,        // u8 length + text
    VK_VARCHAR2 = 19,        // u16 length + text
    VK_VARCHAR4 = 20,        // u32 length + text
    VK_VARBINARY1 = 21,
    VK_VARBINARY2 = 22,
    VK_VARBINARY4 = 23,
    VK_WCHAR = 24,           // fixed-width UTF-16 text
    VK_WCHAR_NTS = 25,       // NUL-terminated UTF-16 text
    VK_WVARCHAR_PTR = 26,    // long cell, count of UTF-16 units
    VK_WVARCHAR4 = 27,       // u32 count of UTF-16 units + UTF-16 text
};
constexpr uint32_t VK_COUNT = 28;

// How a kind lays out one value in its cell.
enum ValueShape : uint8_t {
    VS_FIXED,    // the whole cell is the value
    VS_NTS,      // text up to a NUL unit inside the cell
    VS_PREFIX,   // a length prefix (in units), then the units
    VS_LONG,     // a ColBufLongCell
};

// One row of the kind table. Kinds whose width depends on the declared size s
// have fixedWidth -1 and the width
//   round up (unitBytes x s + prefixBytes + terminator, align)
// where the terminator is one unit for VS_NTS: the bytes of the largest value,
// rounded up to the alignment of its length prefix.
struct ValueKindInfo {
    int32_t fixedWidth;    // >= 0: the width whatever the size
    uint8_t shape;         // ValueShape
    uint8_t unitBytes;     // bytes per unit of text or data (2 for UTF-16)
    uint8_t prefixBytes;   // length prefix of VS_PREFIX
    uint8_t align;         // alignment of the width
    bool text;             // character text: cut only between characters
    uint8_t widenTo;       // kind a widened column takes; 0 = keeps its kind
};

// The table row of a kind, NULL for a code outside 0..27.
const ValueKindInfo* ValueKindInfoOf(uint32_t kind);

// Answered by ValueKindWidth for a negative size, or a size whose width would
// not fit in the i32 width.
constexpr int32_t VK_WIDTH_REFUSED = -1;

// Bytes per row for the kind and declared size (units for text). A code
// outside 0..27 gets the size itself.
int32_t ValueKindWidth(uint32_t kind, int64_t size);

// ---- Cells -------------------------------------------------------------------

struct ColBufLongCell {
    uint32_t length;   // bytes (15, 16) or UTF-16 units (26)
    uint32_t pad;
    void* ptr;         // owned buffer, NULL when there is no value
};
static_assert(sizeof(void*) == 8, "row buffers are laid out for a 64-bit platform");
static_assert(sizeof(ColBufLongCell) == 16, "a long cell is {u32 length, padding, pointer}");
static_assert(offsetof(ColBufLongCell, length) == 0 && offsetof(ColBufLongCell, ptr) == 8,
              "long-cell layout");

// Cells are not guaranteed to be aligned (odd widths): read and write them by copy.
inline ColBufLongCell ColBufGetLong(const uint8_t* cell)
{
    ColBufLongCell c;
    std::memcpy(&c, cell, sizeof c);
    return c;
}
inline void ColBufPutLong(uint8_t* cell, uint32_t length, void* ptr)
{
    const ColBufLongCell c{length, 0, ptr};
    std::memcpy(cell, &c, sizeof c);
}

constexpr int16_t COLBUF_IND_VALUE = 0;
constexpr int16_t COLBUF_IND_NULL = -1;
constexpr int16_t COLBUF_IND_DATA_AT_EXEC = -2;
constexpr int16_t COLBUF_IND_LONG_PIECEWISE = -3;
constexpr int16_t COLBUF_IND_IGNORE = -4;
// A new value the application left as fetched: a change leaves the column
// as the data source holds it.
constexpr int16_t COLBUF_IND_UNCHANGED = -5;
// A positioned change leaves this row's value of the column as it is
// (SQL_COLUMN_IGNORE in some rows only).
constexpr int16_t COLBUF_IND_COLUMN_IGNORE = -6;

// ---- Containers --------------------------------------------------------------

struct ColBuf {
    uint32_t kind;         // ValueKind of every value of the column
    int32_t width;         // bytes per row
    int16_t* indicators;   // one per allocated row
    uint8_t* data;         // rows x width + 1 bytes, zeroed when allocated
};

struct ColBufSet {
    uint16_t colCapacity;  // ColBuf entries allocated
    int32_t rowCapacity;   // rows allocated in every used column
    uint16_t colCount;     // columns in use (<= colCapacity)
    int32_t rowCount;      // rows holding values (<= rowCapacity)
    ColBuf* cols;          // colCapacity entries, NULL when the capacity is 0
};

// Address of a row's cell (the row must be allocated).
inline uint8_t* ColBufCell(const ColBuf* col, size_t row)
{
    return col->data + row * static_cast<size_t>(col->width);
}

// Allocates the zeroed data block and the indicators (all -1) for rows rows;
// rows 0 leaves both NULL. 15 for a negative row count or a width below the
// kind's smallest width (a cell too small for its length prefix or long cell);
// 16 when memory runs out or rows x width + 1 does not fit, the column then
// unchanged. The column must hold no buffers yet.
StatusCode ColBufAlloc(ColBuf* col, int32_t rows);
// Frees the owned buffer of every long cell of the first rows rows, then data
// and indicators (set NULL); kind and width stay. NULL column: nothing.
void ColBufFree(ColBuf* col, int32_t rows);
// Zeroed array of max(n, 1) entries; NULL when out of memory (free()).
ColBuf* ColBufsAlloc(size_t n);

// Column array of n zeroed entries (NULL for n = 0); all counts 0 except the
// capacity. 15 for n above 65535, 16 when out of memory.
StatusCode ColBufSetInit(ColBufSet* set, uint32_t n);
// Allocates rows rows in every used column and sets the row capacity. 15 for a
// NULL set, a column count above the capacity, negative rows, or a used column
// that already holds buffers; 16 when memory runs out, the columns then
// without buffers as before.
StatusCode ColBufSetAlloc(ColBufSet* set, int32_t rows);
// Frees every column of the capacity over the row capacity and the column
// array; all four counts become 0. The record itself stays the caller's.
void ColBufSetFree(ColBufSet* set);

// ---- Column descriptions -----------------------------------------------------

constexpr size_t COLDESC_NAME_MAX = 40;   // bytes of the name, NUL not counted

// Flags of a ColDesc: bits 0-3 nullability (SQL_NO_NULLS 0, SQL_NULLABLE 1,
// SQL_NULLABLE_UNKNOWN 2), bits 4-5 updatability plus one (1 read-only,
// 2 writable, 3 unknown).
constexpr int32_t COLDESC_NULLABILITY_MASK = 0x0F;
constexpr int32_t COLDESC_UPDATABLE_SHIFT = 4;
constexpr int32_t COLDESC_UPDATABLE_MASK = 0x30;
constexpr int32_t COLDESC_UNSIGNED = 0x40;   // bit 6: a number without a sign
constexpr int32_t COLDESC_ARRAY = 0x80;      // bit 7: an array, read as its text

// One result column or parameter. The four pointer texts are owned by the
// description (malloc'd, NUL-terminated, or NULL) and freed by ColDescsFree.
struct ColDesc {
    char name[COLDESC_NAME_MAX + 1];   // column name, NUL-terminated
    char* catalogName;     // NULL from the agent; set by the cursor library
    char* schemaName;
    char* baseTableName;
    char* label;           // column label
    int16_t reportedType;  // SQL type after the type map; -9999 for a default parameter
    int32_t sqlType;       // SQL type given to the application
    int32_t flags;         // COLDESC_* bits
    int32_t columnSize;
    int16_t decimalDigits;
    int32_t displaySize;
    int32_t valueKind;     // ValueKind in which the fetch stores the column
    int32_t octetLength;   // bytes of one value in a row buffer; 0 for long kinds
};

// Zeroed array of max(n, 1) descriptions; NULL when out of memory.
ColDesc* ColDescsAlloc(size_t n);
// Frees the owned texts of the n descriptions, then the array; NULL: nothing.
void ColDescsFree(ColDesc* descs, size_t n);

// Makes the set describe the n columns (kind from valueKind, width from
// ValueKindWidth(kind, octetLength)) and allocates rows rows in each. The set
// must be cleared (or freed) before. 15 for a NULL argument with n > 0, a
// negative row count or a negative octet length; 16 when out of memory or
// when a width would not fit, the set then cleared. Widths are checked before
// anything is allocated.
StatusCode ColBufSetFromDescs(const ColDesc* descs, uint32_t n, int32_t rows, ColBufSet* set);
