// How the keys of one rowset are split over generated statements: each
// statement selects the rows of n keys with n x k parameter markers (k key
// columns) beside the user's own markers, within the data source's limit of
// markers per statement.
#pragma once
#include <cstdint>

struct SCS_CURSOR;

struct SCS_Batches {
    int32_t statements;    // statements one rowset needs
    int32_t rowsInLast;    // keys of the last statement
    int32_t rowsPerStmt;   // keys of every other statement
};

// keyColumns is the number of key columns (k).
SCS_Batches scs_p_RowsPerStmt(const SCS_CURSOR* c, int32_t keyColumns);
