// The split of a rowset's keys over generated statements.
#include <gtest/gtest.h>

#include "scrs/scs_batches.h"
#include "scrs/scs_cursor.h"

namespace {

// One row of kCases: the parameter limit, markers already in the user's text, key columns per row
// and rowset size; expect lists statements, rows in the last statement and rows per statement, in
// that order.
struct BatchCase {
    const char* proves;
    int32_t paramLimit;
    uint16_t userParams;
    int32_t keyColumns;
    int32_t rowset;
    SCS_Batches expect;
};

// In the first case 255 / 3 gives 85 keys per statement.
const BatchCase kCases[] = {
    {"three key columns, 100 rows: 85 and 15", 255, 0, 3, 100, {2, 15, 85}},
    {"user markers take their share", 255, 55, 2, 100, {1, 100, 100}},
    {"a rowset that divides evenly ends with a full statement", 255, 0, 5, 102, {2, 51, 51}},
    {"a limit of 0 still moves one key per statement", 0, 0, 3, 4, {4, 1, 1}},
    {"255 user markers leave no room, one key per statement", 255, 255, 1, 3, {3, 1, 1}},
    {"more user markers than the limit", 255, 300, 2, 2, {2, 1, 1}},
    {"no key columns counts as one", 255, 0, 0, 10, {1, 10, 10}},
    {"a rowset of one", 255, 0, 4, 1, {1, 1, 1}},
};

TEST(ScsBatches, EveryRowsetGetsAtLeastOneKeyPerStatement)
{
    for (const BatchCase& t : kCases) {
        SCOPED_TRACE(t.proves);
        SCS_CURSOR c{};
        c.paramLimit = t.paramLimit;
        c.userParamTypeCount = t.userParams;
        c.rowsetSize = t.rowset;
        SCS_Batches b = scs_p_RowsPerStmt(&c, t.keyColumns);
        EXPECT_EQ(t.expect.statements, b.statements);
        EXPECT_EQ(t.expect.rowsInLast, b.rowsInLast);
        EXPECT_EQ(t.expect.rowsPerStmt, b.rowsPerStmt);
        // Whatever the split, the full statements and the last one together hold the whole rowset:
        // for the first case (2 - 1) * 85 + 15 = 100.
        EXPECT_EQ(t.rowset, (b.statements - 1) * b.rowsPerStmt + b.rowsInLast) << "every key in exactly one batch";
    }
}

}  // namespace
