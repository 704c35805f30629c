// Static cursors that change rows (concurrency lock or values over a SELECT
// of one table with key columns). The static result is read at execution by
// the user's SELECT with the table's key columns following its select list,
// so every row of the copy carries its own key behind the columns the
// application sees: row i of the result is keyset row i, whatever order the
// rows came in. The keyset then holds no keys, only one status per row.
//
// The copy answers value comparison (it holds the values the cursor fetched)
// and takes the cursor's own updates, read again from the data source, so
// that a later fetch shows what the application wrote.
#pragma once
#include <cstdint>
#include <vector>

#include "scrs/scs_cursor.h"

// Whether the cursor is such a static cursor (prepared and analysed as one).
bool scs_p_StaticKeyed(const SCS_CURSOR* c);
// Prepare-time analysis of a static cursor asked for lock or value
// concurrency: a SELECT whose rows cannot be changed (a join, GROUP BY,
// UNION, an aggregate, DISTINCT, no key columns, no base column, no table)
// keeps a read-only copy: 01S02.
StatusCode scs_p_AnalyseStatic(SCS_CURSOR* c, uint16_t flags, const char* text);
// Reads the whole result with its keys into the static result (execution);
// under locking concurrency every row gets locked.
StatusCode scs_p_ReadStaticKeyed(SCS_CURSOR* c);
// Takes the key columns off rows read from the static result (nothing for
// other cursors).
StatusCode scs_p_StaticHideKeys(const SCS_CURSOR* c, ColBufSet* rows);
// Row `row` (0-based) of the static result as stored: the application's
// columns, then the key columns. *out is a new set.
StatusCode scs_p_StaticRow(SCS_CURSOR* c, int32_t row, ColBufSet** out);
// The key of row `row` of the static result: one row of the key columns.
StatusCode scs_p_StaticKeys(SCS_CURSOR* c, int32_t row, ColBufSet** out);
// The rows (0-based) the cursor just updated are read again by their keys
// into the static result. A row that no longer comes back keeps its copy;
// cameBack, when given, says which did (all of them unless the read ran).
StatusCode scs_p_StaticTakeUpdates(SCS_CURSOR* c, const std::vector<int32_t>& rows,
                                   std::vector<uint8_t>* cameBack = nullptr);
// A REFRESH of row `row` of the rowset (0: all its rows): the rows are read
// again by their keys into the static result, so that they show as they
// are and later changes compare with that; a row gone shows deleted.
StatusCode scs_p_StaticReadAgain(SCS_CURSOR* c, int32_t row);
