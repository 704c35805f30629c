// Extended column attributes: a compact list of per-column
// descriptor values that the agent answers with the result-column descriptions
// and that the driver core keeps in an HTAB (4-byte keys field << 16 | column)
// to answer descriptor and column-attribute queries.
//
// Ownership: a text value (type COLATTR_TEXT) owns its NUL-terminated text
// (plain heap). ColAttrFree / ColAttrClear free it; ColAttrCopy with mode
// COLATTR_DUP_TEXTS duplicates it, any other mode shares the pointer. An array
// of ColAttrValue is one allocation (free()).
#pragma once
#include <cstddef>
#include <cstdint>

#include "util/containers.h"
#include "util/ut_status.h"

enum : int16_t {
    COLATTR_TEXT = 0,     // value.text: owned NUL-terminated text
    COLATTR_INT = 1,      // value.i
    COLATTR_INT2 = 2,     // value.i (the design's second integer type)
    COLATTR_DOUBLE = 3,   // value.d
};

constexpr int COLATTR_DUP_TEXTS = 2;   // ColAttrCopy / ColAttrCompact mode

struct ColAttrValue {
    uint16_t column;      // column number; 0 = the default for every column
    int16_t field;        // SQL_DESC_* field; negative = not provided
    uint32_t reserved1;
    int16_t type;         // COLATTR_*
    int16_t pad;
    uint32_t reserved2;
    union {
        const char* text; // owned (8 bytes on this platform: the design's 4-byte word cannot hold it)
        int32_t i;
        double d;
    } value;
};
static_assert(sizeof(ColAttrValue) == 24, "ColAttrValue is 24 bytes");
static_assert(offsetof(ColAttrValue, type) == 8 && offsetof(ColAttrValue, value) == 16,
              "ColAttrValue layout");

// Hash-table key of (field, column): field << 16 | column.
inline uint32_t ColAttrKey(int16_t field, uint16_t column)
{
    return (static_cast<uint32_t>(static_cast<uint16_t>(field)) << 16) | column;
}

// Compacts n entries (rules in colattr.cpp): *outCount and *outArr receive the
// kept entries (NULL and 0 when none is kept), texts duplicated when dupTexts
// is COLATTR_DUP_TEXTS (else shared). ST_NO_MEMORY (16) when out of memory,
// ST_GENERAL_ERROR (15) when more than 32767 entries would be kept (the count
// is 16-bit), else 0. Outputs are NULL/0 on failure.
StatusCode ColAttrCompact(int32_t n, const ColAttrValue* arr, int16_t* outCount, ColAttrValue** outArr,
                          int dupTexts);
// Copies the kept entries into target (at most room of them) and answers how
// many were copied; -1 when a text could not be duplicated (texts this call
// duplicated are freed again, so the target owns nothing new).
int32_t ColAttrCompactCopy(const ColAttrValue* arr, int32_t n, int32_t room, ColAttrValue* target,
                           int dupTexts);
// Copies the record; with mode COLATTR_DUP_TEXTS a text value is duplicated.
// NULL for a NULL argument or when the duplicate fails (target text then NULL),
// else the target.
ColAttrValue* ColAttrCopy(const ColAttrValue* source, ColAttrValue* target, int mode);
// 1 when the types are equal, not above 3, and the values equal (doubles as
// doubles, integers as 32-bit values, texts by pointer identity), else 0.
int ColAttrEqual(const ColAttrValue* a, const ColAttrValue* b);
// Looks (field, column) up in a table of ColAttrValue* (HTAB values), else the
// column-0 default of the field; stores the value in the out argument of its
// type when that is not NULL. 1 when a value was stored, else 0.
int ColAttrLookup(const HTAB* table, int16_t field, uint16_t column, int32_t* outInt, const char** outText,
                  double* outDouble);
// The same lookup in an array of n values (as ColAttrCompact makes it).
int ColAttrFind(const ColAttrValue* arr, int32_t n, int16_t field, uint16_t column, int32_t* outInt,
                const char** outText, double* outDouble);
// Frees the text of a text value and the ColAttrValue itself (heap-allocated
// singly); NULL is ignored. Answers 0.
int ColAttrFree(ColAttrValue* value);
// Frees and clears the text of a text value.
void ColAttrClear(ColAttrValue* value);
// Frees an array of n values (one allocation) with the texts it owns; NULL is ignored.
void ColAttrArrayFree(ColAttrValue* arr, int32_t n);

// Helpers for the driver core's table:
// a new table of 101 buckets with 4-byte keys (NULL when out of memory);
HTAB* ColAttrTableCreate();
// inserts a heap copy of the row (owning its own text) under its key,
// replacing and freeing an earlier entry for the same key; 0 or ST_NO_MEMORY;
StatusCode ColAttrTableInsert(HTAB* table, const ColAttrValue* row);
// ColAttrFree of every entry, then the table; *table set to NULL.
void ColAttrTableFree(HTAB** table);
// The per-entry callback form of ColAttrFree for htab_ForEach.
void ColAttrFreeEntry(intptr_t value, const void* key, void* user);
