#include "drv_jdbc/agent_probe.h"

#include <cstring>

#include "drv_jdbc/agent_describe.h"
#include "drv_jdbc/agent_exec.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jni_call.h"
#include "scrs/scr_probe.h"
#include "util/colbuf.h"
#include "util/log.h"
#include "util/sqlstate.h"

namespace {

// Copies what the probe column found onto parameter p; the name (its
// in/out kind) stays. A column whose type the map does not know describes
// nothing.
void TakeDescription(ColDesc* p, const ColDesc& col)
{
    if (col.sqlType == 0) return;
    p->reportedType = col.reportedType;
    p->sqlType = col.sqlType;
    p->flags = col.flags & COLDESC_NULLABILITY_MASK;
    p->columnSize = col.columnSize;
    p->decimalDigits = col.decimalDigits;
    p->displaySize = col.displaySize;
    p->valueKind = col.valueKind;
    p->octetLength = col.octetLength;
    agentDescribeAsParam(p);
}

// Which parameter each described entry stands for: by the marker the probe
// knows when its parse saw the agent's markers, else (as a caller without
// that knowledge would) in order, only when the probes describe every marker.
int32_t ParamOf(const SCR_PARAMPROBE& pr, int32_t entry, int32_t markers)
{
    if (pr.markerCount == markers) return pr.columnMarkers ? pr.columnMarkers[entry] : -1;
    return pr.described == markers ? entry : -1;
}

// Prepares one probe on the auxiliary statement and copies its column
// descriptions onto the parameters. False when the database refused it.
bool RunProbe(AgentStatement* s, AgentHandle aux, const SCR_PARAMPROBE& pr, int32_t k)
{
    if (agentPrepare(aux, pr.probes[k]) != ST_OK) return false;
    uint16_t n = 0;
    ColDesc* cols = nullptr;
    if (agentDescribeCols(aux, &n, &cols) != ST_OK) return false;
    int32_t entry = pr.probeStarts ? pr.probeStarts[k] : 0;
    const int32_t end = k + 1 < pr.probeCount && pr.probeStarts ? pr.probeStarts[k + 1] : pr.described;
    const size_t mapLen = pr.markerMap ? strlen(pr.markerMap) : 0;
    for (uint16_t c = 0; c < n && entry < end; ++c) {
        if (pr.markerMap && (c >= mapLen || pr.markerMap[c] != '?')) continue;
        const int32_t param = ParamOf(pr, entry++, s->sql.markers);
        if (param >= 0 && param < s->paramCount) TakeDescription(&s->paramDescs[param], cols[c]);
    }
    ColDescsFree(cols, n);
    return true;
}

}  // namespace

StatusCode agentDescribeParamsByProbes(AgentStatement* s)
{
    if (!(s->state & AST_PREPARED)) {
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "execute without prior prepare");
        return SC_S1010_SEQUENCE;
    }
    if (s->state & AST_EXECUTED) {
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "Describe params work only before Execute");
        return ST_OK;
    }
    if (s->paramsDescribed || s->sql.markers <= 0 || !s->paramDescs) return ST_OK;
    s->paramsDescribed = 1;
    SCR_PARAMPROBE pr;
    SCR_ParamProbeInit(&pr, "NULL");
    if (SCR_ParamProbeBuild(&pr, sqlBodyText(s->sql).c_str()) != ST_OK || pr.probeCount == 0) {
        SCR_ParamProbeFree(&pr);
        return ST_OK;
    }
    AgentHandle aux = 0;
    if (agentAllocStmt(s->conn, &aux) != ST_OK) {
        SCR_ParamProbeFree(&pr);
        return ST_OK;
    }
    StatusCode st = ST_OK;
    if (AgentStatement* a = agentStmtEnter(aux, &st)) {
        JLocalFrame frame(a->env, AGENT_FRAME_CAPACITY);
        // A probe the database refuses must not spoil the application's transaction.
        TxnGuard guard(a->env, a->owner);
        bool failed = false;
        for (int32_t k = 0; k < pr.probeCount; ++k) {
            if (RunProbe(s, aux, pr, k)) continue;
            failed = true;
            log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "parameter probe refused: %s", pr.probes[k]);
        }
        guard.End(failed);
    }
    agentFreeStmt(aux);
    SCR_ParamProbeFree(&pr);
    return ST_OK;
}
