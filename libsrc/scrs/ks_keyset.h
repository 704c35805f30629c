// The keyset of a cursor: the key columns of the tables a SELECT reads, the
// keys of the result's rows in key order, and a status per key. Static cursors
// read it for the statuses of rows changed through the cursor; an empty keyset
// leaves every row's status at success. Keyset-driven cursors build it at
// execution and fetch each rowset again by its keys.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "drv_jdbc/param_types.h"
#include "util/ut_status.h"

struct DYNARR;
struct HTAB;
struct ColBufSet;
struct SS_RSLT;
struct SCS_CURSOR;
struct SCR_ANALYSIS;

struct KSD {
    int32_t keyCount;     // keys held; 0 = empty
    int16_t* statuses;    // one row status per key (malloc'ed), NULL when empty
    SS_RSLT* keys;        // every key in key order: one column per key column (memory, then files)
    uint8_t tableCount;   // FROM tables (more than one: column references are qualified)
    DYNARR* keyCols;      // SCS_COLDESC: the key columns in order, names quoted for generated SQL
    ParamType* keyTypes;  // one parameter signature per key column, from the keyset SELECT's description
};

StatusCode KS_CreateKSD(KSD** out);
// Frees the keys and the statuses (the key columns stay).
void KS_ClearKSD(KSD* ks);
void KS_FreeKSD(KSD** ks);
uint32_t KS_KeyColCount(const KSD* ks);

// ---- key-column cache --------------------------------------------------------------

// The cache key of a FROM list: an MD5 digest over every table's qualifier,
// owner and name, each preceded by its length, so that no two lists of other
// names share a key. fromTables holds SCR_TABLEITEM.
void KS_CacheKey(const DYNARR* fromTables, uint8_t digest[16]);
// A copy of the cached key columns (SCS_COLDESC) or NULL.
DYNARR* KS_CacheFind(HTAB* cache, const uint8_t digest[16]);
// Stores a copy of cols; 0 or 16.
StatusCode KS_CacheStore(HTAB* cache, const uint8_t digest[16], const DYNARR* cols);

// ---- generated SQL -----------------------------------------------------------------

// An identifier for generated SQL: enclosed in quote, embedded quote
// characters doubled; unchanged without a quote character.
std::string KS_Quote(const char* name, char quote);
// The reference of a column in generated SQL: with one FROM table the column
// alone; with more, the alias, or [owner "."] table, then "." and the column.
std::string KS_ColumnRef(const KSD* ks, uint32_t i);
// "k1, k2, ..." of every key column.
std::string KS_KeyList(const KSD* ks);
// "( k1 = ? AND k2 = ? OR k1 = ? AND k2 = ? ... )" for n rows; for one key
// column "( k IN ( ?, ?, ... ) )" (n markers), "( k = ? )" for one row.
std::string KS_KeyWhere(const KSD* ks, int32_t n);

// The keyset SELECT of a user SELECT: the key columns as select list and the
// key columns appended to the ORDER BY (or an ORDER BY of them), but for the
// keys the ORDER BY names already (keyOrdered[i] set). 0, 15 when a part
// cannot be marked, 16, or the analysis's failure (68).
StatusCode KS_BuildKeysetSelect(const KSD* ks, const char* userText, std::string* out,
                                const std::vector<bool>& keyOrdered = {});
// The user's SELECT with the key columns following its select list (the
// user's "*" written as starAs), then the columns behind (", c1, c2", may be
// ""), everything else as written.
StatusCode KS_BuildKeyedSelect(const KSD* ks, const char* userText, const std::string& starAs, std::string* out,
                               const std::string& behind = "");
// The refetch SELECT: the user's select list followed by the key columns (and
// the columns behind), and the key predicate of n rows standing first in the
// WHERE clause (the user's condition follows in parentheses). starAs: the
// user's "*" select list as it must be written when columns follow it.
StatusCode KS_BuildRefetchSelect(const KSD* ks, const char* userText, int32_t n, const std::string& starAs,
                                 std::string* out, const std::string& behind = "");

// One parameter row of the key values of keys[first .. first + distinct - 1]
// (rows of key values, one column per key column), padded to sets sets by
// repeating the last key. *out is a new calloc'ed set.
StatusCode KS_RowToParams(const ColBufSet* keys, int32_t first, int32_t sets, int32_t distinct, ColBufSet** out);

// ---- windows of keys (dynamic and mixed cursors) -------------------------------------

// One column of the order a window of keys is read in: the user's ORDER BY
// items (up to the one that completes the key), then the key columns the
// ORDER BY leaves out. column: where its value stands in a window row (the key
// columns first, then the ORDER BY items that are not keys).
struct KS_SEEKCOL {
    std::string ref;    // its text in generated SQL
    bool desc;
    bool key;           // a key column (never NULL)
    uint32_t column;
};

// Directions of a window read.
constexpr int KS_DIR_NEXT = 1;
constexpr int KS_DIR_FIRST = 2;
constexpr int KS_DIR_LAST = 3;
constexpr int KS_DIR_PRIOR = 4;

// Where the data source sorts NULLs (its NULL collation answer): 0 high, 1
// low, 2 at the start, 4 at the end.
// Whether the NULLs of an item come after its values when the rows are read
// in the item's order (backward: against it).
bool KS_NullsAfterValues(int32_t collation, bool desc, bool backward);

// The predicate that takes the rows after (KS_DIR_NEXT) or before
// (KS_DIR_PRIOR) a boundary row in the seek order, the boundary row itself
// too when inclusive: "( T1 OR T2 ... )" where Tk holds the columns before k
// equal to the boundary's and column k beyond it. isNull tells which of the
// boundary's values (by seek column) are NULL: those are compared with IS
// NULL and take no parameter. paramCols receives, marker by marker, the seek
// column whose boundary value it takes. "" when no row can follow.
std::string KS_SeekWhere(const std::vector<KS_SEEKCOL>& seek, const std::vector<bool>& isNull, int dir,
                         bool inclusive, int32_t collation, std::vector<uint32_t>* paramCols);

// The window SELECT of a user SELECT: the key columns and then extras (the
// ORDER BY items that are not keys) as select list; the seek predicate (may
// be "") standing first in the WHERE clause; the user's ORDER BY followed by
// the key columns it does not name (keyOrdered[i] set: key i is named), the
// whole order turned around for backward reads.
StatusCode KS_BuildWindowSelect(const KSD* ks, const char* userText, const std::vector<std::string>& extras,
                                const std::vector<bool>& keyOrdered, const std::string& seek, bool backward,
                                std::string* out);

// A parameter row of the values of row `row` of rows in the columns cols, in
// that order. *out is a new calloc'ed set.
StatusCode KS_PickParams(const ColBufSet* rows, int32_t row, const std::vector<uint32_t>& cols, ColBufSet** out);

// One value of a parameter row: column col at row `row` of src.
struct KS_PARAMCELL {
    const ColBufSet* src;
    uint32_t col;
    int32_t row;
};
// A parameter row whose column i holds cells[i], the values copied (long
// values too). *out is a new calloc'ed set.
StatusCode KS_ParamCells(const std::vector<KS_PARAMCELL>& cells, ColBufSet** out);
