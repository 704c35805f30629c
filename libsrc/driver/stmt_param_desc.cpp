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
// statement has (probing never fails the statement), but for a probe the
// query timeout or a cancel ended: that is the answer, and the next call
// that asks probes again.
StatusCode ProbeParams(StmtRec* stmt)
{
    if (stmt->paramDescsProbed || !(stmt->stFlags & STF_PREPARED) || (stmt->stFlags & STF_CURSOR_OPEN)) return ST_OK;
    stmt->paramDescsProbed = 1;
    const DRV_OPS* ops = StmtOps(stmt);
    const int32_t on = 1;
    if (!ops || !ops->SetProperty || !ops->DescribeParams) return ST_OK;
    const StatusCode st = ops->SetProperty(stmt->hAgentStmt, PROP_STMT_DESCRIBE_PARAMS, &on);
    if (st == SC_S1T00_TIMEOUT || st == SC_S1008_CANCELLED) {
        stmt->paramDescsProbed = 0;
        return st;
    }
    if (st != ST_OK) return ST_OK;
    uint16_t count = 0;
    ColDesc* descs = nullptr;
    if (ops->DescribeParams(stmt->hAgentStmt, &count, &descs) != ST_OK || count != stmt->paramDescCount) {
        ColDescsFree(descs, count);
        return ST_OK;
    }
    ColDescsFree(stmt->paramDescs, stmt->paramDescCount);
    stmt->paramDescs = descs;
    stmt->paramDescsValid = 1;
    return ST_OK;
}

}  // namespace

const ColDesc* StmtGetParamDesc(StmtRec* stmt, int n, bool post)
{
    if (n < 1 || n > stmt->paramDescCount || !stmt->paramDescs) {
        if (post) stmt->pendingCode = SC_S1093_INVALID_PARAM_NUMBER;
        return nullptr;
    }
    const StatusCode st = ProbeParams(stmt);
    if (st != ST_OK && post) {
        StmtPullAgentMsgs(stmt);
        stmt->pendingCode = st;
        return nullptr;
    }
    return &stmt->paramDescs[n - 1];
}
