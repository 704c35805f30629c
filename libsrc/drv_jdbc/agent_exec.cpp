// Prepare, execute, more results, fetch, native SQL.
#include "drv_jdbc/agent_exec.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_batch.h"
#include "drv_jdbc/agent_block.h"
#include "drv_jdbc/agent_describe.h"
#include "drv_jdbc/agent_info.h"
#include "drv_jdbc/agent_markers.h"
#include "drv_jdbc/agent_outparams.h"
#include "drv_jdbc/agent_params.h"
#include "drv_jdbc/agent_result.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/agent_stream.h"
#include "drv_jdbc/agent_watch.h"
#include "drv_jdbc/jni_call.h"
#include "util/colbuf.h"
#include "util/log.h"
#include "util/sqlstate.h"
#include "util/value_text.h"

namespace {

constexpr jint kWorkFrame = 256;   // local references of prepare, execute, more results and fetch

int32_t ParamRows(const AgentStatement* s)
{
    if (s->sql.markers == 0 || !s->params) return 1;
    return s->params->rowCount > 0 ? s->params->rowCount : 1;
}

void DropRef(JNIEnv* env, jobject* ref)
{
    if (*ref) env->DeleteGlobalRef(*ref);
    *ref = nullptr;
}

void CloseResult(AgentStatement* s)
{
    if (s->owner && s->owner->heldBy == s) agentReleaseHeldPoint(s->owner, s->env);
    agentBlockDetach(s);
    s->legacyDateCols.clear();
    if (s->jrs) {
        jRsClose(s, s->jrs);
        DropRef(s->env, &s->jrs);
        agentStreamEnd(s, false);
    }
    s->state &= ~AST_RESULT_OPEN;
}

// Keeps rs (a local reference) as the statement's current result set.
StatusCode KeepResult(AgentStatement* s, jobject rs)
{
    CloseResult(s);
    s->jrs = s->env->NewGlobalRef(rs);
    s->env->DeleteLocalRef(rs);
    if (!s->jrs) return SC_S1001_NO_MEMORY;
    s->state |= AST_EXECUTED | AST_RESULT_OPEN;
    s->state &= ~AST_END;
    s->rowsFetched = 0;
    agentStmtResultOpened(s);
    return ST_OK;
}

template <typename T>
void Put(uint8_t* cell, size_t offset, T v)
{
    memcpy(cell + offset, &v, sizeof v);
}

StatusCode UnsupportedKind(AgentStatement* s, uint32_t kind)
{
    char text[80];
    snprintf(text, sizeof text, "Value kind %u cannot be fetched", kind);
    log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "%s", text);
    agentErrPostMsg(&s->errs, text, SC_S1000_GENERAL);
    return SC_S1000_GENERAL;
}

// Whether a cell just read holds something a NULL never reads as: text or
// bytes of some length, or a fixed-size value with a non-zero byte.
bool ReadsAsValue(const ColBuf* cb, const uint8_t* cell, uint32_t len)
{
    switch (cb->kind) {
    case VK_CHAR: case VK_CHAR_NTS: case VK_VARCHAR4: case VK_BINARY: case VK_VARBINARY4:
    case VK_WCHAR: case VK_WCHAR_NTS: case VK_WVARCHAR4: return len > 0;
    case VK_VARCHAR_PTR: case VK_VARBINARY_PTR: case VK_WVARCHAR_PTR: return ColBufGetLong(cell).length > 0;
    default:
        for (int32_t i = 0; i < cb->width; ++i)
            if (cell[i]) return true;
        return false;
    }
}

// Reads JDBC column `col` of the current row into row `row` of the block column.
StatusCode ReadColumn(AgentStatement* s, ColBuf* cb, int32_t col, int32_t row)
{
    jobject rs = s->jrs;
    uint8_t* cell = ColBufCell(cb, (size_t)row);
    const int32_t W = cb->width;
    StatusCode st = ST_OK;
    uint32_t len = 0;
    switch (cb->kind) {
    case VK_CHAR: {
        std::vector<char> tmp((size_t)W + 1);
        if ((st = jRsGetString(s, rs, col, tmp.data(), &len, W + 1)) == ST_OK) memcpy(cell, tmp.data(), len);
        break;
    }
    case VK_CHAR_NTS:
        st = s->cols && col <= s->colCount && agentZonedTime(s->cols[col - 1])
                 ? jRsGetZonedTime(s, rs, col, (char*)cell, &len, W)
                 : jRsGetString(s, rs, col, (char*)cell, &len, W);
        if (st == ST_OK && s->cols && col <= s->colCount && agentAmountText(s->cols[col - 1])) agentPlainAmount(cell, W);
        break;
    case VK_VARCHAR4: {
        std::vector<char> tmp((size_t)W - 3);
        if ((st = jRsGetString(s, rs, col, tmp.data(), &len, W - 3)) == ST_OK) {
            Put<uint32_t>(cell, 0, len);
            memcpy(cell + 4, tmp.data(), len);
        }
        break;
    }
    case VK_BIT:
    case VK_TINYINT:
    case VK_SHORT:
    case VK_LONG:
    case VK_FLOAT:
    case VK_DOUBLE: st = jRsGetNumber(s, rs, col, cb->kind, cell); break;
    case VK_DATE: {
        int16_t y, m, d;
        if ((st = jRsGetDate(s, rs, col, &y, &m, &d)) == ST_OK) {
            Put(cell, 0, y);
            Put(cell, 2, (uint16_t)m);
            Put(cell, 4, (uint16_t)d);
        }
        break;
    }
    case VK_TIME: {
        int16_t h, mi, se;
        int32_t f;
        if ((st = jRsGetTime(s, rs, col, &h, &mi, &se, &f)) == ST_OK) {
            Put(cell, 0, (uint16_t)h);
            Put(cell, 2, (uint16_t)mi);
            Put(cell, 4, (uint16_t)se);
        }
        break;
    }
    case VK_TIMESTAMP: {
        int16_t y = 0, m = 0, d = 0, h, mi, se;
        int32_t f;
        bool beforeZero = false;
        // A TIME column's time and fraction, the date fields 0 (the year
        // TIME_BEFORE_ZERO_YEAR for a time before zero).
        const bool clock = s->cols && col <= s->colCount && agentTimeOfDay(s->cols[col - 1]);
        if ((st = clock ? jRsGetTime(s, rs, col, &h, &mi, &se, &f, &beforeZero)
                        : jRsGetTimestamp(s, rs, col, &y, &m, &d, &h, &mi, &se, &f)) == ST_OK) {
            if (beforeZero) y = TIME_BEFORE_ZERO_YEAR;
            Put(cell, 0, y);
            Put(cell, 2, (uint16_t)m);
            Put(cell, 4, (uint16_t)d);
            Put(cell, 6, (uint16_t)h);
            Put(cell, 8, (uint16_t)mi);
            Put(cell, 10, (uint16_t)se);
            Put(cell, 12, (uint32_t)f);
        }
        break;
    }
    case VK_BINARY: st = jRsGetBytes(s, rs, col, cell, &len, (uint32_t)W); break;
    case VK_VARBINARY4:
        if ((st = jRsGetBytes(s, rs, col, cell + 4, &len, (uint32_t)(W - 4))) == ST_OK) Put<uint32_t>(cell, 0, len);
        break;
    case VK_VARCHAR_PTR:
    case VK_WVARCHAR_PTR:
        if (s->cols && col <= s->colCount && (s->cols[col - 1].flags & COLDESC_ARRAY)) {
            JLocal text(s->env, agentArrayText(s->env, rs, col));
            st = s->env->ExceptionCheck() ? agentStmtJavaFailure(s) : jPutLongValue(s, cb->kind, text.get(), cell);
        } else {
            st = cb->kind == VK_VARCHAR_PTR ? jRsGetStringLong(s, rs, col, cell) : jRsGetStringLongW(s, rs, col, cell);
        }
        break;
    case VK_VARBINARY_PTR: st = jRsGetBytesLong(s, rs, col, cell); break;
    case VK_WCHAR:
    case VK_WCHAR_NTS:
    case VK_WVARCHAR4: {
        // Cells are not aligned for UTF-16: convert into a buffer, then copy.
        const int32_t units = cb->kind == VK_WVARCHAR4 ? (W - 4) / 2 : W / 2;
        const int32_t room = cb->kind == VK_WCHAR_NTS ? units : units + 1;
        std::vector<char16_t> tmp((size_t)room + 1);
        if ((st = jRsGetStringW(s, rs, col, tmp.data(), &len, room)) != ST_OK) break;
        if (cb->kind == VK_WVARCHAR4) {
            Put<uint32_t>(cell, 0, len);
            memcpy(cell + 4, tmp.data(), (size_t)len * 2);
        } else {
            memcpy(cell, tmp.data(), (size_t)(cb->kind == VK_WCHAR_NTS ? len + 1 : len) * 2);
        }
        break;
    }
    default: return UnsupportedKind(s, cb->kind);
    }
    if (st != ST_OK) return st;
    // JDBC reads SQL NULL as 0, false or an empty value: anything else is a
    // value, and only the rest costs the extra wasNull call into Java.
    if (ReadsAsValue(cb, cell, len)) {
        cb->indicators[row] = COLBUF_IND_VALUE;
        return ST_OK;
    }
    // A date or timestamp of no month was no date: its getter answered null,
    // which a driver may give for a zero date (MariaDB's 0000-00-00) without
    // counting it as NULL. The row reads with it NULL.
    const bool clock = s->cols && col <= s->colCount && agentTimeOfDay(s->cols[col - 1]);
    if (cb->kind == VK_DATE || (cb->kind == VK_TIMESTAMP && !clock)) {
        cb->indicators[row] = COLBUF_IND_NULL;
        return ST_OK;
    }
    uint8_t isNull = 0;
    if ((st = jRsWasNull(s, rs, &isNull)) != ST_OK) return st;
    cb->indicators[row] = isNull ? COLBUF_IND_NULL : COLBUF_IND_VALUE;
    return ST_OK;
}

// A data change that returns rows (RETURNING) changed none when its result
// is empty; otherwise how many it changed is unknown until it is read.
void CountReturnedRows(AgentStatement* s)
{
    uint8_t before = 1;
    if (jCallBooleanMethod(s->env, s->jrs, nullptr, "isBeforeFirst", "()Z", &before) != ST_OK) {
        if (s->env->ExceptionCheck()) s->env->ExceptionClear();
        before = 1;
    }
    if (before) s->rowCount = -1;
}

// Reads the output parameters of a CALL into a block; a CALL without
// registered outputs has nothing to deliver.
StatusCode FetchCallOutputs(AgentStatement* s, ColBufSet* set)
{
    s->state |= AST_END;
    if (!(s->state & AST_OUT_PARAMS)) return ColBufSetInit(set, 0);
    const StatusCode st = fetchCallProc(s, set);
    if (st == ST_OK) s->state |= AST_OUTPUTS_READ;
    return st;
}

}  // namespace

StatusCode agentBindParamRow(AgentStatement* s, int32_t row) { return bindParamRow(s, row); }

StatusCode executeRow(AgentStatement* s, int32_t row)
{
    StatusCode st;
    if (s->sql.markers > 0 && (st = agentBindParamRow(s, row)) != ST_OK) {
        s->rowCount = row;
        return st;
    }
    agentStreamBegin(s);
    uint8_t has = 0;
    agentWatchRestart(s);
    if ((st = jPStmtExecute(s, s->jstmt, &has)) != ST_OK) {
        agentStreamEnd(s, true);
        s->rowCount = row;
        return st;
    }
    agentWatchCompleted(s);
    jobject rs = nullptr;
    if ((st = jStmtGetResultSet(s, s->jstmt, &rs)) == ST_OK && rs) {
        // The columns of the run before stay where this run gives the same.
        if ((st = KeepResult(s, rs)) == ST_OK) st = describeColumns(s, 'E');
    } else if (st == ST_OK) {
        s->state |= AST_EXECUTED;
        agentStreamEnd(s, false);
    }
    if (st != ST_OK) {
        agentStreamEnd(s, true);
        return st;
    }
    ++s->execCount;
    return ST_OK;
}

namespace {

// Runs one step that may run the statement (a marker-less SELECT runs while it
// is prepared): a run another thread cancelled ends with "Operation
// cancelled", whatever the JDBC driver called the interruption.
template <typename Step>
StatusCode CancelOutcome(AgentHandle h, Step step)
{
    AgentStatement* s = agentStmtFromHandle(h);
    if (!s) return step(h);
    // A cancel counts from the start of the application's call.
    if (!agentInServedCall(s)) s->cancelRequested.store(0);
    AgentServedRun run(s);
    if (run.refusal != ST_OK) return run.refusal;
    AgentWatch watch(s, s->queryTimeout);
    const auto start = std::chrono::steady_clock::now();
    return watch.Outcome(agentCallOutcome(s, start, step(h)));
}

StatusCode PrepareStmt(AgentHandle h, const char* sql);

}  // namespace

StatusCode agentPrepare(AgentHandle h, const char* sql)
{
    return CancelOutcome(h, [sql](AgentHandle x) { return PrepareStmt(x, sql); });
}

namespace {

// The JDBC statement for the prepared text, with the settings the
// application gave before it existed.
StatusCode MakeJdbcStatement(AgentStatement* s)
{
    const char* text = s->jdbcText.c_str();
    StatusCode st;
    const bool plain = agentRunsByText(s);
    if (s->sql.bits & SQLA_CALL) {
        st = jPrepareCall(s, *s->jconn, text);
        s->state |= AST_CALL;
    } else if (!plain) {
        st = jPrepareStatement(s, *s->jconn, text);
    } else {
        st = jCreateStatement(s, *s->jconn);
    }
    if (st != ST_OK) return st;
    if (!s->jstmt) return jThrowNullPointer(s->env, "Statement", "prepare"), CheckException(s->env, s->wide, &s->errs);
    // A cursor name the application set before the statement existed.
    if (!s->cursorName.empty() && (st = jStmtSetCursorName(s, s->jstmt, s->cursorName.c_str())) != ST_OK) return st;
    // The row limit is set before anything runs: a SELECT the JDBC driver
    // cannot describe runs during its description.
    jStmtSetMaxRows(s, s->jstmt, s->maxRows);
    // Rows travel from the database in blocks of the size the driver core asks
    // for, so a large result is streamed rather than held whole by the JDBC
    // driver.
    if (s->owner->opts.fetchSize > 0) jStmtSetFetchSize(s, s->jstmt, s->owner->opts.fetchSize);
    if (s->queryTimeout > 0 &&
        jCallVoidMethod(s->env, s->jstmt, nullptr, "setQueryTimeout", "(I)V", (jint)s->queryTimeout) != ST_OK)
        return CheckException(s->env, s->wide, &s->errs);
    return ST_OK;
}

StatusCode RenewJdbcStatement(AgentStatement* s)
{
    AgentStmtCloseCursor(s);
    s->state &= ~AST_JSTMT_RAN;
    if (s->jstmt) {
        jStmtClose(s, s->jstmt);
        std::lock_guard<std::mutex> lk(s->jstmtLock);
        DropRef(s->env, &s->jstmt);
    }
    return MakeJdbcStatement(s);
}

StatusCode PrepareStmt(AgentHandle h, const char* sql)
{
    StatusCode st;
    AgentStatement* s = agentStmtEnter(h, &st);
    if (!s) return st;
    JLocalFrame frame(s->env, kWorkFrame);
    if (!frame.ok()) return CheckException(s->env, s->wide, &s->errs);
    agentStreamSettle(s->owner, s->env, s);
    AgentStmtReset(s);
    s->guarded = 0;
    // Quoting decides where markers are: a backslash's meaning is asked of
    // the JDBC driver whenever the text holds one.
    const bool backslash = sql && strchr(sql, '\\') && agentBackslashEscapes(s);
    if ((st = analyseSql(&s->sql, sql, backslash)) != ST_OK) {
        if (!s->sql.error.empty()) agentErrPostMsg(&s->errs, s->sql.error.c_str(), st);
        return st;
    }
    AgentConnection* c = s->owner;
    if (c->readOnly && s->sql.kind != SQLK_SELECT) {
        log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "Non SELECT in r/o connection");
        return SC_IM916_READ_ONLY_CONNECTION;
    }
    // A data source that is read-only would refuse a data change in words of
    // its own (a syntax error, say): it is told plainly instead.
    if (s->sql.kind == SQLK_DML && agentReadOnlySource(c)) {
        agentErrPostMsg(&s->errs, "The data source is read-only: it takes no INSERT, UPDATE or DELETE",
                        SC_IM916_READ_ONLY_CONNECTION);
        return SC_IM916_READ_ONLY_CONNECTION;
    }
    s->jdbcText = s->sql.prepareText;
    agentMapMarkers(s, backslash, &s->jdbcText);
    if ((st = MakeJdbcStatement(s)) != ST_OK) return st;
    // A statement is described by its execution, which its query timeout
    // and cancels reach, or when its columns are asked for before it: a JDBC
    // driver's description before the execution may wait on the database
    // (for a lock, say) bounded by neither, and costs a round trip (with a
    // savepoint around it) that an SQLExecDirect would pay for nothing.
    s->describeDue = true;
    if ((st = defaultParamDescs(s)) != ST_OK) return st;
    if (s->sql.markers == 0) s->state &= ~AST_REBIND;
    s->state |= AST_PREPARED;
    return ST_OK;
}

// Runs parameter row i of a statement other than a SELECT: a result set it
// gives becomes the current result, an update count is added to the rows
// changed. On failure the rows done are the rows before it.
StatusCode RunRow(AgentStatement* s, int32_t i, bool plain)
{
    StatusCode st;
    if (s->sql.markers > 0 && (st = agentBindParamRow(s, i)) != ST_OK) {
        s->rowCount = i;
        return st;
    }
    uint8_t has = 0;
    agentWatchRestart(s);
    st = plain ? jStmtExecute(s, s->jstmt, s->sql.prepareText.c_str(), &has) : jPStmtExecute(s, s->jstmt, &has);
    if (st == ST_OK) agentWatchCompleted(s);
    // A statement other than a query or a data change may switch auto-commit
    // (SET AUTOCOMMIT, a procedure): the mode is asked again when next needed.
    if ((s->sql.kind != SQLK_DML && s->sql.kind != SQLK_SELECT) || (s->state & AST_CALL)) s->owner->autoCommit = 0;
    jobject rs = nullptr;
    if (st == ST_OK) st = jStmtGetResultSet(s, s->jstmt, &rs);
    if (st == ST_OK && rs) {
        // A statement run by its text is described by its own result: a
        // description before came from a statement prepared for the purpose.
        if ((st = KeepResult(s, rs)) == ST_OK && (!(s->state & AST_DESCRIBED) || plain))
            st = describeColumns(s, 'E');
        if (st == ST_OK && s->sql.kind == SQLK_DML) CountReturnedRows(s);
    } else if (st == ST_OK) {
        int64_t count = 0;
        if ((st = jStmtGetUpdateCount(s, s->jstmt, &count)) == ST_OK) {
            if (count > 0) s->rowCount += count;
            s->state |= AST_EXECUTED | AST_END;
        }
    }
    if (st != ST_OK) {
        s->rowCount = i;
        return st;
    }
    ++s->execCount;
    return ST_OK;
}

// The result of the next parameter row of a statement whose rows give their
// results one by one, whichever kind it is.
StatusCode NextSet(AgentStatement* s)
{
    const int32_t row = s->execCount;
    StatusCode st;
    agentStreamSettle(s->owner, s->env, s);
    if (s->sql.kind == SQLK_SELECT) {
        AgentStmtCloseCursor(s);
        st = executeRow(s, row);
    } else {
        agentFreeCols(s);
        DropRef(s->env, &s->jrsmd);
        CloseResult(s);
        s->rowsFetched = 0;
        s->rowCount = 0;
        st = RunRow(s, row, agentRunsByText(s));
        if (st == ST_OK && !(s->state & AST_DESCRIBED)) st = describeColumns(s, 'E');
    }
    // A failing row is told once and has no rows: the next call goes on with
    // the row after it.
    if (st != ST_OK) {
        s->execCount = row + 1;
        s->state |= AST_EXECUTED | AST_END;
    }
    return st;
}

// Before an execution: the old cursor closed, the last execution's counts cleared.
void StartRun(AgentStatement* s)
{
    AgentStmtCloseCursor(s);
    agentFreeRowOutputs(s);
    s->state &= ~(AST_OUT_PARAMS | AST_SET_RESULTS | AST_OUTPUTS_READ);
    s->execCount = 0;
    s->rowCount = 0;
}

// Whether the JDBC driver describes a prepared statement only by running it
// (getMetaData answers nothing): asked once per connection, after a
// SELECT ran, when a driver that can describe answers from the open result
// without waiting on the data source.
bool DescribesOnlyByRunning(AgentStatement* s)
{
    AgentConnection* c = s->owner;
    if (c->describesByRun == 0 && s->jrs) {
        jobject md = nullptr;
        const bool described = jPStmtGetMetaData(s, s->jstmt, &md) == ST_OK && md;
        if (md) s->env->DeleteLocalRef(md);
        if (!described) agentErrClear(&s->errs);
        c->describesByRun = described ? 2 : 1;
    }
    return c->describesByRun == 1;
}

// The execution proper of an entered statement, inside a local frame.
StatusCode RunPrepared(AgentStatement* s)
{
    StatusCode st;
    if (s->sql.kind == SQLK_SELECT) {
        s->describeDue = false;
        if (s->runsOnce) s->state |= AST_JSTMT_RAN;
        if ((st = agentRunQuery(s)) != ST_OK) return st;
        // Such a driver may add a later run of the same JDBC statement to
        // this one's (an aggregate doubled): each execution takes a new one.
        if (!s->runsOnce && s->sql.markers == 0 && DescribesOnlyByRunning(s)) {
            s->runsOnce = true;
            s->state |= AST_JSTMT_RAN;
        }
    } else {
        StartRun(s);
        const int32_t rows = ParamRows(s);
        const bool plain = agentRunsByText(s);
        bool batched = false;
        if (!plain && (st = agentBatchRun(s, rows, &batched)) != ST_OK) return st;
        // A caller that asked for the batch alone runs the rows itself otherwise.
        if (s->batchOnly && !batched) return ST_OK;
        // From here on the execution describes what it gives.
        s->describeDue = false;
        for (int32_t i = 0; !batched && i < rows; ++i) {
            if ((st = RunRow(s, i, plain)) != ST_OK) return st;
            // A row that gave a result set is one result of its own: the
            // rows after it run one per more results, so none is lost.
            if ((s->state & AST_RESULT_OPEN) && i + 1 < rows) {
                s->state |= AST_SET_RESULTS;
                // How many rows the sets change is not known before they ran.
                if (s->rowCount == 0) s->rowCount = -1;
                break;
            }
        }
    }
    // A call that gave its outputs as its row: they are read from it, and
    // that row is no result of its own.
    if ((s->state & AST_CALL) && (s->state & AST_OUT_PARAMS) && s->outputsInRow == 2 && s->jrs) {
        if ((st = readCallRow(s)) != ST_OK) return st;
        agentFreeCols(s);
        DropRef(s->env, &s->jrsmd);
        CloseResult(s);
    }
    if ((s->state & AST_CALL) && (s->state & AST_OUT_PARAMS) && !s->jrs) return SC_IM906_OUTPUT_PARAMS;
    return ST_OK;
}

// Whether the connection ran the statement's text before (and notes that it
// runs now). A JDBC driver keeps a form of a text (a server-side plan) only
// after running it: the first run of a text cannot meet one kept from before
// a table changed, and needs no guard for it.
bool RanBefore(AgentStatement* s)
{
    constexpr size_t kKept = 256;
    std::deque<size_t>& ran = s->owner->ranTexts;
    const size_t h = std::hash<std::string>{}(s->jdbcText);
    if (std::find(ran.begin(), ran.end(), h) != ran.end()) return true;
    if (ran.size() == kKept) ran.pop_front();
    ran.push_back(h);
    return false;
}

// The data source refused the statement's form as a feature it does not
// support (SQLSTATE class 0A).
bool FormUnsupported(const AgentStatement* s)
{
    const AgentError* e = s->errs.first;
    return e && e->sqlState && strncmp(e->sqlState, "0A", 2) == 0;
}

// SQLSTATE classes of a refusal a JDBC driver's kept form of a statement
// may meet: a feature not supported (a result type changed), a syntax or
// access rule violation, a data exception (a parameter typed as its column
// was before).
constexpr const char* kKeptFormRefusals[] = {"0A", "42", "22"};

// Whether a failed run of a statement that ran before on its JDBC statement
// may be the data source refusing a form the JDBC driver kept from an
// earlier run (pgjdbc prepares a statement in the database from its sixth
// run on: the plan of a table since changed, the parameter types of a
// column since made again with another type). Only a single statement that
// does all or nothing, run once: a procedure, a statement list or parameter
// rows may have done part of their work before failing.
bool MayMeetAKeptForm(const AgentStatement* s)
{
    if (!(s->state & AST_JSTMT_RAN) || agentRunsByText(s) || (s->state & AST_CALL) || ParamRows(s) != 1) return false;
    if ((s->sql.kind != SQLK_SELECT && s->sql.kind != SQLK_DML) || sqlIsList(s->sql)) return false;
    const AgentError* e = s->errs.first;
    for (const char* cls : kKeptFormRefusals)
        if (e && e->sqlState && strncmp(e->sqlState, cls, 2) == 0) return true;
    return false;
}

// Runs the statement once more on a new JDBC statement, which takes it as
// the data source holds it now, described anew. A JDBC driver may keep a
// statement's form per connection by its text (pgjdbc does): the new one's
// text ends in one more blank. When that run fails as well, the first
// failure is the answer: the second may only say that the first aborted the
// transaction.
StatusCode RunOnAFreshStatement(AgentStatement* s, StatusCode failed)
{
    AgentErrorList first{};
    agentErrMove(&first, &s->errs);
    agentFreeCols(s);
    s->jdbcText += ' ';
    s->markerInfo.clear();
    s->markerInfoAsked = false;
    StatusCode st = RenewJdbcStatement(s);
    if (st == ST_OK) st = RunPrepared(s);
    if (st == ST_OK) {
        agentErrClear(&first);
        return st;
    }
    agentErrClear(&s->errs);
    agentErrMove(&s->errs, &first);
    return failed;
}

StatusCode ExecutePrepared(AgentHandle h)
{
    StatusCode st;
    AgentStatement* s = agentStmtEnter(h, &st);
    if (!s) return st;
    if (!(s->state & AST_PREPARED)) {
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "execute without prior prepare");
        return SC_S1010_SEQUENCE;
    }
    if (s->sql.markers > 0 && !s->params) {
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "execute without prior parameters set");
        return SC_07001_WRONG_PARAM_COUNT;
    }
    JLocalFrame frame(s->env, kWorkFrame);
    if (!frame.ok()) return CheckException(s->env, s->wide, &s->errs);
    agentStreamSettle(s->owner, s->env, s);
    // A SELECT the JDBC driver describes only by running it runs each time
    // on a new JDBC statement: a run made to describe it never stands in for
    // an execution, which reads the data as of now, and some such drivers
    // add a second run of one statement to the first's (an aggregate doubled).
    if (s->runsOnce && (s->state & AST_JSTMT_RAN) && (st = RenewJdbcStatement(s)) != ST_OK) return st;
    // A row limit set after the prepare holds from this execution on.
    if (s->jstmt && s->jMaxRows != s->maxRows) jStmtSetMaxRows(s, s->jstmt, s->maxRows);
    // A SELECT's first run after its prepare describes it. A JDBC driver may
    // run a form of the statement it keeps from before (a plan of a table
    // since changed) that the data source refuses as no longer supported,
    // which describing the statement anew lets it drop: that run is undone
    // and the statement described and run once more.
    const bool fresh = s->sql.kind == SQLK_SELECT && s->describeDue && RanBefore(s);
    TxnGuard guard(s->env, s->guarded || fresh ? s->owner : nullptr);
    st = RunPrepared(s);
    guard.EndRun(s, st);
    if (fresh && st != ST_OK && FormUnsupported(s)) {
        agentErrClear(&s->errs);
        StatusCode described = describeColumns(s, 'D');
        // A JDBC driver that describes only by running has just run it.
        if (described != ST_OK || (s->state & AST_RESULT_OPEN)) return described;
        TxnGuard again(s->env, s->guarded ? s->owner : nullptr);
        st = RunPrepared(s);
        again.EndRun(s, st);
    } else if (st != ST_OK && MayMeetAKeptForm(s)) {
        // Unguarded (a savepoint around every run would cost each one two
        // round trips): under manual commit on a data source that aborts the
        // transaction at a failure, the first failure stays the answer.
        TxnGuard again(s->env, s->guarded ? s->owner : nullptr);
        st = RunOnAFreshStatement(s, st);
        again.EndRun(s, st);
    }
    s->state |= AST_JSTMT_RAN;
    return st;
}

}  // namespace

bool agentRunsByText(const AgentStatement* s)
{
    return s->sql.kind == SQLK_OTHER && s->sql.markers == 0 && !(s->sql.bits & SQLA_CALL);
}

StatusCode agentRunQuery(AgentStatement* s)
{
    StartRun(s);
    return executeRow(s, 0);
}

StatusCode agentExecute(AgentHandle h) { return CancelOutcome(h, ExecutePrepared); }

StatusCode agentDescribeDue(AgentHandle h)
{
    const AgentStatement* s = agentStmtFromHandle(h);
    if (!s || !s->describeDue) return ST_OK;
    return agentWatchedStep(h, describeWhenDue);
}

StatusCode agentWatchedStep(AgentHandle h, StatusCode (*step)(AgentStatement* s))
{
    return CancelOutcome(h, [step](AgentHandle x) {
        StatusCode st;
        AgentStatement* s = agentStmtEnter(x, &st);
        if (!s) return st;
        JLocalFrame frame(s->env, AGENT_FRAME_CAPACITY);
        return frame.ok() ? step(s) : CheckException(s->env, s->wide, &s->errs);
    });
}

StatusCode agentExecDirect(AgentHandle h, const char* sql, ColBufSet* params, uint16_t count, const ParamType* types)
{
    StatusCode st;
    // The block is the statement's from this call on, whatever follows: it is
    // handed over before the prepare, which leaves blocks and signatures alone.
    if (params && (st = agentSetParams(h, params)) != ST_OK) return st;
    if (count && (st = agentSetParamTypes(h, count, types)) != ST_OK) return st;
    if (sql && (st = agentPrepare(h, sql)) != ST_OK) return st;
    return agentExecute(h);
}

StatusCode agentMoreResults(AgentHandle h)
{
    StatusCode st;
    AgentStatement* s = agentStmtEnter(h, &st);
    if (!s) return st;
    if (!(s->state & AST_EXECUTED)) return SC_IM901_NO_MORE_RESULTS;
    s->state &= ~AST_END;
    if (!s->jstmt) {
        s->state |= AST_END;
        return SC_IM901_NO_MORE_RESULTS;
    }
    JLocalFrame frame(s->env, kWorkFrame);
    if (!frame.ok()) return CheckException(s->env, s->wide, &s->errs);
    if ((s->sql.kind == SQLK_SELECT || (s->state & AST_SET_RESULTS)) && s->execCount < ParamRows(s)) return NextSet(s);
    uint8_t more = 0;
    int64_t count = -1;
    if ((st = jStmtGetMoreResults(s, s->jstmt, &more)) != ST_OK) return st;
    if ((st = jStmtGetUpdateCount(s, s->jstmt, &count)) != ST_OK) return st;
    if (more || count != -1) {
        agentFreeCols(s);
        DropRef(s->env, &s->jrsmd);
        CloseResult(s);
        s->rowsFetched = 0;
        if (more) {
            jobject rs = nullptr;
            if ((st = jStmtGetResultSet(s, s->jstmt, &rs)) != ST_OK) {
                s->rowCount = 0;
                return st;
            }
            if (rs && (st = KeepResult(s, rs)) != ST_OK) return st;
            if (!rs) s->state |= AST_END;
        } else {
            s->rowCount = count;
            s->state |= AST_END;
        }
        return describeColumns(s, 'E');
    }
    // Outputs the execution handed over are no further result.
    if ((s->state & AST_CALL) && (s->state & AST_OUT_PARAMS) && !s->jrs && !(s->state & AST_OUTPUTS_READ))
        return SC_IM906_OUTPUT_PARAMS;
    s->state |= AST_END;
    return SC_IM901_NO_MORE_RESULTS;
}

namespace {
StatusCode FetchRows(AgentStatement* s, uint16_t maxRows, ColBufSet* set);

// Whether a failed read leaves the result where the JDBC driver left it:
// any failure but a value's refusal (a data exception), a cancel and a
// timeout. A streaming driver may have taken the row it failed on, or the
// part of its block it read, off the wire, and goes on after them when
// asked for the next row: no later fetch goes on past such a failure, which
// would give the rows after it as if none were missing.
bool ReadBreaks(StatusCode st)
{
    const char* state = SqlStateText(st);
    return st != SC_S1008_CANCELLED && st != SC_S1T00_TIMEOUT && !(state && strncmp(state, "22", 2) == 0);
}
}  // namespace

StatusCode agentFetch(AgentHandle h, uint16_t maxRows, ColBufSet* set)
{
    StatusCode st;
    AgentStatement* s = agentStmtEnter(h, &st);
    if (!s) return st;
    if (!set) return SC_S1009_INVALID_ARG;
    // A cancel counts from here: one made while an earlier call ran is not this read's.
    if (!agentInServedCall(s)) s->cancelRequested.store(0);
    AgentServedRun run(s, true);
    if (run.refusal != ST_OK) return run.refusal;
    AgentWatch watch(s, 0);
    return watch.Outcome(FetchRows(s, maxRows, set));
}

namespace {

StatusCode FetchRows(AgentStatement* s, uint16_t maxRows, ColBufSet* set)
{
    StatusCode st;
    s->rowCount = 0;
    if (!(s->state & AST_EXECUTED)) return SC_S1010_SEQUENCE;
    JLocalFrame frame(s->env, kWorkFrame);
    if (!frame.ok()) return CheckException(s->env, s->wide, &s->errs);
    // The block is filled afresh: whatever it held is released first.
    ColBufSetFree(set);
    if (const StatusCode failure = s->fetchFailure; failure != ST_OK) {
        s->fetchFailure = ST_OK;
        // A failure kept for this fetch (a read into memory that broke off
        // after taking rows) breaks the read as one met here does.
        if (ReadBreaks(failure)) s->readBroken = true;
        if (!s->errs.keep) agentErrClear(&s->errs);
        agentErrMove(&s->errs, &s->fetchFailureErrs);
        return failure;
    }
    if (s->readBroken) {
        if (!s->errs.keep) agentErrClear(&s->errs);
        agentErrPostMsg(&s->errs, "The result cannot be read on past a row its JDBC driver failed to read",
                        SC_S1000_GENERAL);
        return SC_S1000_GENERAL;
    }
    if ((s->state & AST_CALL) && maxRows == 0) return FetchCallOutputs(s, set);

    int64_t want = maxRows;
    if (s->maxRows > 0) {
        const int64_t left = (int64_t)s->maxRows - s->rowsFetched;
        want = left < want ? (left > 0 ? left : 0) : want;
    }
    if (want == 0 || (s->state & AST_END)) return ColBufSetInit(set, 0);
    if (agentServesTypeInfoRows(s)) return agentFetchTypeInfoRows(s, (int32_t)want, set);
    // The VM ran out of memory in a call of the connection since this result
    // was last read: its JDBC driver may have been moving the result then
    // (MariaDB's reads the rest of a streamed result into memory before any
    // other statement runs) and lost the row it was taking, which it tells
    // only that call. The read stops rather than go on past it.
    const uint32_t memoryFailures = s->owner->memoryFailures.load();
    if (memoryFailures != s->memoryMark && s->jrs) {
        s->readBroken = true;
        if (!s->errs.keep) agentErrClear(&s->errs);
        agentErrPostMsg(&s->errs,
                        "The Java VM ran out of memory in a call of this connection while this result was "
                        "open: its JDBC driver may have lost rows of it",
                        SC_S1001_NO_MEMORY);
        return SC_S1001_NO_MEMORY;
    }
    s->memoryMark = memoryFailures;
    for (uint16_t i = 0; i < s->colCount; ++i) {
        const int16_t t = s->cols[i].reportedType;
        // Long values: never more than one row of unbounded values in a block.
        if (t == -4 || t == -1 || t == -10) want = 1;
    }
    if ((st = ColBufSetFromDescs(s->cols, s->colCount, (int32_t)want, set)) != ST_OK) return st;
    if (s->redirectCol != -1 && (s->redirectCol < 1 || set->colCount < s->redirectCol)) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "The redirectCol is more than count of Columns");
        return SC_S1000_GENERAL;
    }
    int32_t readCols = set->colCount;
    if (s->colLimit >= 0 && s->colLimit < readCols) readCols = s->colLimit;
    const AgentConnection* c = s->owner;
    int32_t rows = 0;
    // Results of the kinds the block reader knows travel a block per call into Java.
    const bool statisticsOff = s->catalogKind == AGENT_CAT_STATISTICS && c->opts.statisticsOff;
    const bool block = !statisticsOff && agentBlockUsable(s, set, readCols);
    if (block) st = agentBlockFetch(s, set, (int32_t)want, readCols, &rows);
    while (!block && rows < want && !s->cancelRequested.load()) {
        if (!s->jrs || statisticsOff) {
            s->state |= AST_END;
            break;
        }
        uint8_t has = 0;
        if ((st = jRsNext(s, s->jrs, &has)) != ST_OK) break;
        if (!has) {
            s->state |= AST_END;
            break;
        }
        if (s->catalogKind == AGENT_CAT_TYPEINFO && s->typeFilter) {
            int16_t type = 0;
            if ((st = jRsGetShort(s, s->jrs, 2, &type)) != ST_OK) break;
            if (!agentTypeFilterMatch(s, type)) continue;
        }
        if (s->redirectCol != -1) {
            st = ReadColumn(s, &set->cols[s->redirectCol - 1], 1, rows);
        } else {
            for (int32_t k = 0; k < readCols && st == ST_OK; ++k) st = ReadColumn(s, &set->cols[k], k + 1, rows);
        }
        if (st != ST_OK) break;
        ++rows;
    }
    if (s->catalogKind == AGENT_CAT_TABLES || s->catalogKind == AGENT_CAT_STATISTICS ||
        s->catalogKind == AGENT_CAT_COLUMNS) {
        for (int32_t r = 0; r < rows; ++r) {
            if (c->opts.dropCatalog && set->colCount > 0) set->cols[0].indicators[r] = COLBUF_IND_NULL;
            if (c->opts.dropSchema && set->colCount > 1) set->cols[1].indicators[r] = COLBUF_IND_NULL;
        }
    }
    // A read that another thread cancelled ends without its rows, whatever
    // the JDBC driver made of the interruption.
    if (s->cancelRequested.exchange(0)) {
        rows = 0;
        agentErrClear(&s->errs);
        agentErrPost(&s->errs, SC_S1008_CANCELLED);
        st = SC_S1008_CANCELLED;
    }
    if (st != ST_OK && ReadBreaks(st)) s->readBroken = true;
    // A read in a transaction of its own ends with its result.
    if (st != ST_OK) agentStreamEnd(s, true);
    else if (s->state & AST_END) agentStreamEnd(s, false);
    if ((st != ST_OK || (s->state & AST_END)) && s->owner->heldBy == s) agentReleaseHeldPoint(s->owner, s->env);
    if (st != ST_OK && rows > 0) {
        // The rows read before the failing one are delivered; the failure
        // reaches the application with the fetch that would read that row.
        s->fetchFailure = st;
        agentErrClear(&s->fetchFailureErrs);
        agentErrMove(&s->fetchFailureErrs, &s->errs);
        st = ST_OK;
    }
    set->rowCount = rows;
    s->rowCount = rows;
    s->rowsFetched += rows;
    if (!s->askedNames.empty()) agentKeepAskedNames(s, set);
    if (st == ST_OK && s->rowFixup) st = s->rowFixup(s, set, set->rowCount);
    // A fix-up that left out every row of the block has not reached the end.
    if (st == ST_OK && rows > 0 && set->rowCount == 0 && !(s->state & AST_END)) return FetchRows(s, maxRows, set);
    return st;
}

}  // namespace

StatusCode agentNativeSql(AgentHandle h, const char* sql, char* buf, int32_t bufLen, uint32_t* outLen)
{
    if (outLen) *outLen = 0;
    AgentConnection* c = agentConnFromHandle(h);
    if (!c) return SC_S1009_INVALID_ARG;
    JNIEnv* env = jAttachThread();
    if (!env) return SC_S1000_GENERAL;
    c->env = env;
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    char* text = nullptr;
    StatusCode st = jConnNativeSQL(c, c->jconn, sql, &text);
    if (st != ST_OK) return st;
    const size_t len = strlen(text);
    if (outLen) *outLen = len > UINT32_MAX ? UINT32_MAX : (uint32_t)len;
    if (buf && bufLen > 0) {
        const size_t n = agentCopyText(buf, (size_t)bufLen, text, len);
        if (n < len) st = SC_01004_TRUNCATED;
    } else if (buf && len > 0) {
        st = SC_01004_TRUNCATED;
    }
    free(text);
    return st;
}

StatusCode agentCancel(AgentHandle h)
{
    // Called from another thread while the statement's own call runs: only
    // Statement.cancel() (which JDBC allows from any thread) touches it here.
    AgentStatement* s = agentStmtFromHandle(h);
    if (!s) return SC_S1009_INVALID_ARG;
    JNIEnv* env = jAttachThread();
    if (!env) return SC_S1000_GENERAL;
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    // The running call may replace or drop its JDBC statement meanwhile: a
    // local reference taken under the statement's lock keeps the one cancelled.
    // A statement of the cursor layer's own running for it is cancelled too.
    jobject targets[2] = {};
    {
        std::lock_guard<std::mutex> lk(s->jstmtLock);
        targets[0] = s->jstmt ? env->NewLocalRef(s->jstmt) : nullptr;
        // A fetch stops between rows and blocks by itself; the JDBC statement
        // is cancelled for the work the data source is doing meanwhile.
        s->cancelRequested.store(1);
        if (AgentStatement* r = s->runningFor) {
            std::lock_guard<std::mutex> rl(r->jstmtLock);
            targets[1] = r->jstmt ? env->NewLocalRef(r->jstmt) : nullptr;
            r->cancelRequested.store(1);
            agentWatchCancel(r);
        }
    }
    agentWatchCancel(s);
    // A JDBC driver that cannot cancel lets an execution run to its end.
    for (jobject target : targets)
        if (target && jCallVoidMethod(env, target, nullptr, "cancel", "()V") != ST_OK) env->ExceptionClear();
    return ST_OK;
}

StatusCode agentAlwaysOk() { return ST_OK; }
