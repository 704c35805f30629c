// Parameter descriptions asked again after the agent probed the parameters:
// a JDBC driver that cannot describe markers leaves the defaults of the
// prepare, which the probes replace where they find a column.
#include "driver/records.h"
#include "driver/stmt.h"
#include "util/sqlstate.h"

namespace {

constexpr DRV_PROPCODE PROP_STMT_DESCRIBE_PARAMS = 0x3203000F;

// Once per prepare, before the statement runs: the agent probes, then hands
// out fresh descriptions. A failure of either keeps the descriptions the
// statement has (probing never fails the statement).
void ProbeParams(StmtRec* stmt)
{
    if (stmt->paramDescsProbed || !(stmt->stFlags & STF_PREPARED) || (stmt->stFlags & STF_CURSOR_OPEN)) return;
    stmt->paramDescsProbed = 1;
    const DRV_OPS* ops = StmtOps(stmt);
    const int32_t on = 1;
    if (!ops || !ops->SetProperty || !ops->DescribeParams ||
        ops->SetProperty(stmt->hAgentStmt, PROP_STMT_DESCRIBE_PARAMS, &on) != ST_OK)
        return;
    uint16_t count = 0;
    ColDesc* descs = nullptr;
    if (ops->DescribeParams(stmt->hAgentStmt, &count, &descs) != ST_OK || count != stmt->paramDescCount) {
        ColDescsFree(descs, count);
        return;
    }
    ColDescsFree(stmt->paramDescs, stmt->paramDescCount);
    stmt->paramDescs = descs;
    stmt->paramDescsValid = 1;
}

}  // namespace

const ColDesc* StmtGetParamDesc(StmtRec* stmt, int n, bool post)
{
    if (n < 1 || n > stmt->paramDescCount || !stmt->paramDescs) {
        if (post) stmt->pendingCode = SC_S1093_INVALID_PARAM_NUMBER;
        return nullptr;
    }
    ProbeParams(stmt);
    return &stmt->paramDescs[n - 1];
}
