// Column items of the cursor library: the elements of the table-column,
// select-list and key-column lists (SCS_COLDESC), the ORDER BY items
// (SCS_ORDERCOL) and the FROM table items (SCR_TABLEITEM). Plain records,
// copied by value into DYNARR lists.
#pragma once
#include <cstdint>

constexpr int SCS_NAME_SIZE = 509;    // a name and its NUL
constexpr int SCS_REF_SIZE = 2036;    // an ORDER BY item's text and its NUL

// Select-list item kinds.
constexpr int32_t SCS_COL_STAR = 1;         // the whole select list is "*"
constexpr int32_t SCS_COL_TABLE_STAR = 2;   // a table or alias followed by ".*" (table holds it)
constexpr int32_t SCS_COL_EXPR = 3;         // an expression (its text in column)
constexpr int32_t SCS_COL_COLUMN = 4;       // a plain column reference
constexpr int32_t SCS_COL_DIGEST = 5;       // a table column compared by its digest (SCS_Digest)

struct SCS_COLDESC {
    char column[SCS_NAME_SIZE];     // column name, or an expression's text
    char table[SCS_NAME_SIZE];
    char alias[SCS_NAME_SIZE];      // correlation name of the table
    char owner[SCS_NAME_SIZE];
    char qualifier[SCS_NAME_SIZE];
    int16_t sqlType;                // 0 unknown
    int32_t columnSize;
    int16_t decimalDigits;          // for SQL types 2 and 3 only
    uint8_t orderPos;               // key column: 1-based place among the ORDER BY items, 0 none
    int32_t kind;                   // SCS_COL_*
};

struct SCS_ORDERCOL {
    char reference[SCS_REF_SIZE];   // the item as written (a number: the reference it resolves to)
    char column[SCS_NAME_SIZE];
    char table[SCS_NAME_SIZE];      // table or alias as written
    char alias[SCS_NAME_SIZE];
    char owner[SCS_NAME_SIZE];
    char qualifier[SCS_NAME_SIZE];
    int32_t desc;                   // 1 descending
    uint8_t selectPos;              // an item written as a number: its select-list position
    int32_t keyItem;                // 1 when the item names a key column
    int16_t sqlType;
    int32_t columnSize;
    int16_t decimalDigits;
};

// One FROM table as written: owned texts, an absent part is "" (never NULL).
// Free with SCR_FreeTableItem.
struct SCR_TABLEITEM {
    char* qualifier;   // catalog (kept only when the data source uses catalogs)
    char* owner;
    char* name;
    char* alias;
    char* link;        // the server or link after "@", "" when none
};

// How the data source names a table in data manipulation (its metadata).
struct SCS_NAMING {
    bool catalogs;          // a catalog may name the table
    bool schemas;           // a schema may
    bool catalogAtEnd;      // the catalog follows the table's name
    char separator[8];      // between the catalog and the rest
};
