#include "drv_jdbc/agent_probe.h"

#include <cstring>
#include <vector>

#include "drv_jdbc/agent_describe.h"
#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_exec.h"
#include "drv_jdbc/agent_params.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/agent_watch.h"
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
// descriptions onto the parameters. A failure when the database refused it.
StatusCode RunProbe(AgentStatement* s, AgentHandle aux, const SCR_PARAMPROBE& pr, int32_t k)
{
    StatusCode st = agentPrepare(aux, pr.probes[k]);
    if (st != ST_OK) return st;
    uint16_t n = 0;
    ColDesc* cols = nullptr;
    if ((st = agentDescribeCols(aux, &n, &cols)) != ST_OK) return st;
    int32_t entry = pr.probeStarts ? pr.probeStarts[k] : 0;
    const int32_t end = k + 1 < pr.probeCount && pr.probeStarts ? pr.probeStarts[k + 1] : pr.described;
    const size_t mapLen = pr.markerMap ? strlen(pr.markerMap) : 0;
    for (uint16_t c = 0; c < n && entry < end; ++c) {
        if (pr.markerMap && (c >= mapLen || pr.markerMap[c] != '?')) continue;
        const int32_t param = ParamOf(pr, entry++, s->sql.markers);
        if (param >= 0 && param < s->paramCount) TakeDescription(&s->paramDescs[param], cols[c]);
    }
    ColDescsFree(cols, n);
    return ST_OK;
}

// Runs the probes on an auxiliary statement. ST_OK whatever the database
// refused, but for a probe the query timeout or a cancel of s ended (a wait
// on a lock): that failure, with its records moved onto s.
StatusCode RunProbes(AgentStatement* s, const SCR_PARAMPROBE& pr)
{
    AgentHandle aux = 0;
    if (agentAllocStmt(s->conn, &aux) != ST_OK) return ST_OK;
    StatusCode st = ST_OK, ended = ST_OK;
    if (AgentStatement* a = agentStmtEnter(aux, &st)) {
        JLocalFrame frame(a->env, AGENT_FRAME_CAPACITY);
        // A probe the database refuses must not spoil the application's transaction.
        TxnGuard guard(a->env, a->owner);
        bool failed = false;
        for (int32_t k = 0; k < pr.probeCount && ended == ST_OK; ++k) {
            if ((st = RunProbe(s, aux, pr, k)) == ST_OK) continue;
            failed = true;
            log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "parameter probe refused: %s", pr.probes[k]);
            if (agentWaitCut() || st == SC_S1T00_TIMEOUT || st == SC_S1008_CANCELLED) {
                ended = st;
                agentErrMove(&s->errs, &a->errs);
            }
        }
        guard.End(failed);
    }
    agentFreeStmt(aux);
    return ended;
}

// Text of no declared length: what a JDBC driver that cannot tell a
// marker's type answers (H2 for a function's argument), and a procedure's
// varchar on PostgreSQL, which keeps no length. Such a marker keeps its
// default description, a text of a size applications bind.
bool UnboundedText(const AgentMarkerInfo& m)
{
    const bool text = m.jdbcType == 1 || m.jdbcType == 12 || m.jdbcType == -15 || m.jdbcType == -9;
    return text && (m.precision <= 0 || agentNoRealBound(m.precision));
}

// A procedure call's markers described as the JDBC driver declares them
// (a procedure's parameters are no columns a probe could find); a marker
// whose type it cannot tell keeps its default description.
StatusCode DescribeDeclared(AgentStatement* s)
{
    const DescribeContext ctx = agentDescribeContext(s);
    const std::vector<int32_t>& map = s->markerMap;
    const int32_t n = map.empty() ? s->paramCount : (int32_t)map.size();
    std::vector<bool> done((size_t)s->paramCount);
    for (int32_t j = 0; j < n; ++j) {
        const int32_t param = map.empty() ? j : map[(size_t)j];
        const AgentMarkerInfo* m = agentMarkerInfo(s, j + 1);
        if (!m || param < 0 || param >= s->paramCount || done[(size_t)param] || UnboundedText(*m)) continue;
        done[(size_t)param] = true;
        JdbcColumnInfo in{};
        in.jdbcType = m->zoned ? agentZonedJdbcType(m->jdbcType) : m->jdbcType;
        in.precision = m->precision;
        in.scale = m->scale;
        in.displaySize = m->precision;
        in.nullable = m->nullable;
        in.unsignedInt = m->unsignedInt;
        ColDesc declared{};
        agentDescribeColumn(&declared, in, ctx);
        if (declared.columnSize <= 0) declared.columnSize = agentFixedSize(declared.sqlType);
        TakeDescription(&s->paramDescs[param], declared);
    }
    return ST_OK;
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
    StatusCode st = ST_OK;
    if (s->state & AST_CALL) {
        st = agentWatchedStep(s->handle, DescribeDeclared);
    } else {
        SCR_PARAMPROBE pr;
        SCR_ParamProbeInit(&pr, "NULL");
        if (SCR_ParamProbeBuild(&pr, sqlBodyText(s->sql).c_str()) == ST_OK && pr.probeCount > 0) {
            // The probes answer to the statement's query timeout and cancels:
            // one that waits on the data source (a table another session
            // locked) ends by them.
            AgentServedCall call(s, true);
            st = call.Outcome(RunProbes(s, pr));
        }
        SCR_ParamProbeFree(&pr);
    }
    // A description never fails the statement: one it cannot make keeps the
    // defaults. One the timeout or a cancel ended is that answer, and is made
    // when asked again.
    if (st == SC_S1T00_TIMEOUT || st == SC_S1008_CANCELLED) {
        s->paramsDescribed = 0;
        return st;
    }
    if (st != ST_OK) agentErrClear(&s->errs);
    return ST_OK;
}
