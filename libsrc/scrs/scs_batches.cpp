#include "scrs/scs_batches.h"

#include <algorithm>

#include "scrs/scs_cursor.h"

SCS_Batches scs_p_RowsPerStmt(const SCS_CURSOR* c, int32_t keyColumns)
{
    const int32_t rowset = std::max(c->rowsetSize, 1);
    const int32_t k = std::max(keyColumns, 1);
    // A limit used up by the user's own markers (or none at all) still lets
    // one key through per statement: the rowset is divided by this number.
    const int32_t room = c->paramLimit - (int32_t)c->userParamTypeCount;
    const int32_t n = std::clamp(room / k, 1, rowset);
    const int32_t statements = (rowset + n - 1) / n;
    const int32_t last = rowset % n == 0 ? n : rowset % n;
    return {statements, last, n};
}
