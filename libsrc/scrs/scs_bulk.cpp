// The cursor layer's side of bulk operations by bookmark (slot 42): the
// checks every operation passes before the data source is reached. The slot
// owns the new-value block and the column numbers it is handed and frees
// them on every path; the caller gets one status per bookmark.
#include <cstdlib>

#include <sqlext.h>

#include "drv_jdbc/agent_records.h"
#include "scrs/scs_layer.h"
#include "scrs/scs_postext.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"

StatusCode SCS_BulkOperations(AgentHandle stmt, uint16_t op, const int32_t* bookmarks, int32_t n, ColBufSet* values,
                              int16_t* columns, uint16_t columnCount, int16_t** outStatuses, int32_t* outCount,
                              Rowset** outRowset)
{
    (void)columnCount;
    (void)outRowset;
    if (values) {
        ColBufSetFree(values);
        free(values);
    }
    free(columns);
    if (outStatuses) *outStatuses = nullptr;
    if (outCount) *outCount = 0;
    AgentStatement* s = agentStmtFromHandle(stmt);
    if (!s) return SC_S1009_INVALID_ARG;
    if (op == SQL_ADD || !bookmarks || n < 0 || (op == SQL_UPDATE_BY_BOOKMARK && !values)) return SC_S1000_GENERAL;
    if (outStatuses) {
        *outStatuses = (int16_t*)malloc(sizeof(int16_t) * (size_t)(n > 0 ? n : 1));
        if (!*outStatuses) return SC_S1001_NO_MEMORY;
        for (int32_t i = 0; i < n; ++i) (*outStatuses)[i] = SQL_ROW_ERROR;
    }
    SCS_CURSOR* c = &s->cursor;
    c->rowsAffected = 0;
    if (op != SQL_FETCH_BY_BOOKMARK) {
        StatusCode st = SCS_ChangeRefusal(c->concurrency, c->analysisFlags);
        if (st != ST_OK) return st;
    }
    // Rows are found again by their keys, which come with keysets.
    return SC_S1C00_NOT_CAPABLE;
}
