// The text of the statements that change rows through a cursor: positioned
// UPDATE, DELETE and INSERT and the row lock, built from a plain description
// of the cursor's table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scrs/scs_cols.h"
#include "util/ut_status.h"

struct ColDesc;

// Why a cursor's rows cannot be changed, or 0: read-only concurrency 21, a
// result made by a join 87, GROUP BY 88, UNION 89, a set function 103, a
// statement that is no SELECT 90.
StatusCode SCS_ChangeRefusal(int32_t concurrency, uint16_t analysisFlags);

// The cursor's table, each part ready for SQL text ("" for a part the data
// source does not use in data manipulation or the table does not have), and
// its key columns (names as the data source spells them; they are quoted
// here). The catalog stands before the rest, or after it where the data
// source puts it at the end, joined by the data source's separator.
struct SCS_POSTARGET {
    std::string qualifier;
    std::string owner;
    std::string name;
    char quote = '\0';               // identifier quote; '\0' when the data source has none
    std::vector<std::string> keys;
    std::string catalogSeparator = ".";
    bool catalogAtEnd = false;
};

// A name in the identifier quotes, embedded quotes doubled; as it is without a quote character.
std::string SCS_QuoteName(const std::string& name, char quote);

// The base column behind each result column, ready for the generated text:
// the select list's plain column references as written; with "SELECT *" the
// described names, quoted. An expression (or a list the cursor cannot map
// one to one) gives "" - not updatable. 15 when the select list is empty.
StatusCode SCS_BaseColumns(const SCS_COLDESC* items, size_t itemCount, const ColDesc* descs, uint16_t descCount,
                           char quote, std::vector<std::string>* out);

// "UPDATE t SET c1 = ?, ... WHERE k1 = ? AND ...": the listed result columns
// (1-based numbers) by their base columns. 17 for a number outside the
// result, 21 for a column that is not a base column (an expression).
// toThemselves: "SET c1 = c1, ...", an update that writes no value.
StatusCode SCS_PosUpdateText(const SCS_POSTARGET& t, const std::vector<std::string>& base, const int16_t* numbers,
                             uint16_t count, std::string* out, bool toThemselves = false);
// "INSERT INTO t ( c1, ... ) VALUES ( ?, ... )", the same checks.
StatusCode SCS_PosInsertText(const SCS_POSTARGET& t, const std::vector<std::string>& base, const int16_t* numbers,
                             uint16_t count, std::string* out);
// "DELETE FROM t WHERE k1 = ? AND ...".
std::string SCS_PosDeleteText(const SCS_POSTARGET& t);
// The table as SQL text names it.
std::string SCS_TableText(const SCS_POSTARGET& t);
// "SELECT k1 FROM t WHERE k1 = ? AND ...": finds a row by its key.
std::string SCS_RowFindText(const SCS_POSTARGET& t);
// "UPDATE t SET k1 = ?, ... WHERE k1 = ? AND ...": locks a row by changing nothing.
std::string SCS_RowLockText(const SCS_POSTARGET& t);
// Value comparison: " AND c IS NULL" for a kept NULL, else " AND c = ?"
// (columns as they stand in SQL text).
void SCS_AppendCompared(std::string* text, const std::vector<std::string>& columns, const std::vector<bool>& isNull);
