// Statement analysis: the cursor library parses a statement it emulates a
// cursor for, asks questions about it and rewrites parts of it.
//
// An analysis owns the statement's text, its parse tree and the tree's
// regenerated text. Runs share nothing, so any number of threads may analyse
// at once (each on its own SCR_ANALYSIS).
//
// Answers (StatusCode): 0; 15 when a part the question needs is missing (no
// SELECT, no select list, an ORDER BY item that is an expression, ...); 16 out
// of memory; 68 (37000) when the statement does not parse.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scrs/scr_tree.h"
#include "scrs/scs_cols.h"
#include "util/ut_status.h"

struct DYNARR;

// Statement kinds (the root node's kind).
constexpr int32_t SCR_KIND_NONE = -1;          // not analysed
constexpr int32_t SCR_KIND_OTHER = 0;          // a statement that is not parsed
constexpr int32_t SCR_KIND_POS_DELETE = 18;
constexpr int32_t SCR_KIND_DELETE = 19;
constexpr int32_t SCR_KIND_INSERT = 28;
constexpr int32_t SCR_KIND_CALL = 61;          // a procedure call in braces
constexpr int32_t SCR_KIND_SELECT = 74;
constexpr int32_t SCR_KIND_POS_UPDATE = 96;
constexpr int32_t SCR_KIND_UPDATE = 97;

// Flags of a SELECT.
constexpr uint16_t SCRF_WHERE = 0x0002;        // has a WHERE (a generated predicate joins with AND)
constexpr uint16_t SCRF_ORDER_BY = 0x0004;
constexpr uint16_t SCRF_GROUP_BY = 0x0008;
constexpr uint16_t SCRF_UNION = 0x0010;
constexpr uint16_t SCRF_TABLES = 0x0020;       // two or more FROM tables
constexpr uint16_t SCRF_ORDER_NUMBER = 0x0040; // an ORDER BY item is a select-list position
constexpr uint16_t SCRF_AGGREGATE = 0x0080;    // a set function in the query specification
constexpr uint16_t SCRF_OUTER_JOIN = 0x0100;   // LEFT, RIGHT or FULL join, or "*=" / "=*"

// The marker a builder puts into a statement: SCR_Mark* place it, the
// builder fills it with its generated piece through SCR_FillMarker.
constexpr char SCR_MARKER[] = "\x01\x01\x01";
constexpr size_t SCR_MARKER_LEN = 3;

struct SCR_ANALYSIS {
    char* text;          // the statement as analysed, leading white space removed (owned)
    size_t textLen;      // its length (the text may hold NULs)
    char* resultText;    // after a failed parse: the text consumed up to the error and "^";
                         // after SCR_FillMarker: the generated statement (owned)
    char* message;       // after a failed parse: "syntax error", "memory exhausted" or
                         // "Unterminated string literal." (owned); else NULL
    SCR_NODE* tree;      // the parse tree, NULL after a failure
    char* regenText;     // the tree's regenerated text, every node's text is a span of it (owned)
    size_t regenLen;
    int32_t kind;        // SCR_KIND_*
    uint16_t flags;      // SCRF_*
};

void SCR_InitAnalysis(SCR_ANALYSIS* a);
void SCR_FreeAnalysis(SCR_ANALYSIS* a);

// Parses text into a (what it held is freed first). With skipFlags 0 a
// SELECT's flags are computed (ORDER BY, GROUP BY, UNION, tables with the
// catalog switch, set function, outer join; the first failure answers).
// A text that does not start with SELECT, INSERT, UPDATE, DELETE or "{" is
// kind 0 without further parsing; "{" is kind 61.
StatusCode SCR_AnalyseSQL(SCR_ANALYSIS* a, const char* text, int skipFlags, int catalog);
// The same for a text of len bytes (a NUL inside fails the analysis with 68).
StatusCode SCR_AnalyseSQLN(SCR_ANALYSIS* a, const char* text, size_t len, int skipFlags, int catalog);

// Regenerates the tree's text after a change of a node; 0, or 16.
StatusCode SCR_Regenerate(SCR_ANALYSIS* a);
// The regenerated statement ("" without a tree), and the text of one node of a's tree.
const char* SCR_Text(const SCR_ANALYSIS* a);
std::string SCR_NodeTextOf(const SCR_ANALYSIS* a, const SCR_NODE* node);

// FROM tables of a SELECT (SCR_TABLEITEM elements, every table reference
// below the FROM list, nested ones included). No FROM clause: 0 and no items.
StatusCode SCR_TablesGet(SCR_ANALYSIS* a, DYNARR* out, int catalog);
void SCR_FreeTableItem(void* item);
// One table reference (node kind 46) into *item.
StatusCode SCR_ParseTableRef(const SCR_ANALYSIS* a, const SCR_NODE* ref, SCR_TABLEITEM* item, int catalog);

// A table's parts read the way the data source names tables: where it has
// catalogs and no schemas, the part parsed as the owner is the catalog (of a
// name written "catalog.table", or "table.catalog" where the catalog stands
// at the end), and so is the part after "@" where "@" separates a catalog
// written at the end.
void SCR_ReadTableParts(SCR_TABLEITEM* item, const SCS_NAMING& naming);

// Select-list items (SCS_COLDESC elements, kind SCS_COL_*).
StatusCode SCR_SelectColsGet(SCR_ANALYSIS* a, DYNARR* out);
// ORDER BY items (SCS_ORDERCOL elements); sets SCRF_ORDER_NUMBER when an item is a number.
StatusCode SCR_OrderColsGet(SCR_ANALYSIS* a, DYNARR* out);
// Replaces ORDER BY position numbers by the reference of that select-list
// item (SCS_COLDESC elements; nothing is done for NULL or an empty list).
StatusCode SCR_ResolveOrderNumbers(SCR_ANALYSIS* a, const DYNARR* selectCols);
// Turns every ORDER BY item around (DESC dropped, or DESC added).
StatusCode SCR_ReverseOrderBy(SCR_ANALYSIS* a);

// Markers: the select list becomes the marker; the WHERE clause becomes
// "WHERE <marker> AND (<condition>)" (flag SCRF_WHERE set) or, without a
// WHERE, the marker stands where it would be (flag cleared); the marker
// follows the ORDER BY list, or stands where an ORDER BY would be. Each
// regenerates. 15 when the part is missing or when the statement's own text
// holds the marker bytes (the marker could not be told apart).
StatusCode SCR_MarkSelectList(SCR_ANALYSIS* a);
StatusCode SCR_MarkWhere(SCR_ANALYSIS* a);
StatusCode SCR_MarkOrderBy(SCR_ANALYSIS* a);
// resultText = the regenerated statement with every marker replaced by piece
// (copied as it is; nothing else in the text is interpreted). 0 or 16.
StatusCode SCR_FillMarker(SCR_ANALYSIS* a, const char* piece);

// Flags, one each (set or cleared); HasOrderBy can hand out the ORDER BY option node.
StatusCode SCR_HasOrderBy(SCR_ANALYSIS* a, SCR_NODE** orderBy);
StatusCode SCR_HasGroupBy(SCR_ANALYSIS* a);
StatusCode SCR_HasUnion(SCR_ANALYSIS* a);
StatusCode SCR_HasAggregate(SCR_ANALYSIS* a);
StatusCode SCR_HasOuterJoin(SCR_ANALYSIS* a);
StatusCode SCR_CountTables(SCR_ANALYSIS* a, int catalog);

// A column reference (node kind 11) split into its names: one name is the
// column, two are table and column, three owner, table and column. Each
// name is at most SCS_NAME_SIZE - 1 bytes, else 15.
struct SCR_COLNAMES {
    char owner[SCS_NAME_SIZE];
    char table[SCS_NAME_SIZE];
    char column[SCS_NAME_SIZE];
};
StatusCode SCR_SplitColumnRef(const SCR_NODE* ref, SCR_COLNAMES* out);

// What a SELECT's text tells of how many rows it reads: the one table it
// reads and the columns its WHERE sets equal to a marker or a constant at the
// top of a conjunction (names as written, quotes kept). Only a plain query
// answers true: one table by its name, no join, union, grouping, set function
// or subquery, and a select list of columns or "*" (a function there may
// give many rows for one).
struct SCR_POINT {
    std::string owner;    // "" when not written
    std::string table;
    std::vector<std::string> columns;
};
bool SCR_PointQuery(const char* text, SCR_POINT* out);
