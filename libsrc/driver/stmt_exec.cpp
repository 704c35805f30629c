// Prepare, execute and the result-level calls of a statement.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/conn.h"
#include "driver/env.h"
#include "driver/stmt.h"
#include "driver/trace.h"
#include "util/sql_analyse.h"
#include "util/sqlstate.h"
#include "util/str_util.h"
#include "util/utf.h"

namespace {

// Bit of the connection's cn_caps that DoMoreResults requires before asking the agent for another
// result.
constexpr uint32_t CAP_HAS_MORE_RESULTS = 0x0002;

SQLRETURN Post(StmtRec* stmt, StatusCode code)
{
    stmt->pendingCode = code;
    return SQL_ERROR;
}

// Classifies the described parameters by the first two characters of their names.
void CountParams(StmtRec* stmt)
{
    // The counts are rebuilt on every prepare; each name must be readable, and its second
    // character is read only after a '*'.
    stmt->inParams = stmt->outParams = stmt->inOutParams = 0;
    stmt->unknownParamKinds = 0;
    for (uint16_t i = 0; i < stmt->paramDescCount; ++i) {
        const char* n = stmt->paramDescs[i].name;
        // A procedure's marker ('*B') gives a value back only when bound so.
        if (n[0] == '*' && (n[1] == 'U' || n[1] == 'B')) {
            // The counts taken before this marker stay as they are; only the flag tells that the
            // kinds are not known.
            stmt->unknownParamKinds = 1;
            return;
        }
        // Names not starting with '*O', including names without a '*', count as input parameters.
        if (n[0] == '*' && n[1] == 'O')
            ++stmt->outParams;
        else
            ++stmt->inParams;
    }
}

// The SQL text of a call: a text of any length, refused when missing (S1009)
// or when its length is neither positive nor SQL_NTS (S1090); text that is
// not valid UTF-8 is refused with 42000 before anything reaches the data source.
bool CopyText(StmtRec* stmt, const ArgSlot* a, std::string* out)
{
    const char* text = (const char*)a[0];
    auto len = (SQLINTEGER)a[1];
    if (!text) {
        stmt->pendingCode = SC_S1009_INVALID_ARG;
        return false;
    }
    // A length of 0 is refused here, unlike in DoNativeSql, which accepts it.
    if (len <= 0 && len != SQL_NTS) {
        stmt->pendingCode = SC_S1090_INVALID_LENGTH;
        return false;
    }
    *out = len == SQL_NTS ? std::string(text) : std::string(text, str_CountedLen(text, (size_t)len));
    // StmtRefuseBadText adds the diagnostic and posts the code itself, so the caller only has to
    // return SQL_ERROR.
    return StmtRefuseBadText(stmt, out->data(), (ptrdiff_t)out->size(), "the SQL text", SC_42000_ACCESS_VIOLATION) ==
           SQL_SUCCESS;
}

// Whether text is a searched UPDATE or DELETE: its first word (after blanks
// and comments) is one of them and it names no cursor position.
bool IsSearchedChange(const char* text)
{
    // Blanks, '--' line comments and block comments may be mixed in any order before the first
    // word; an unclosed block comment runs to the end and the answer is false.
    const char* p = text;
    for (;;) {
        while (*p && isspace((unsigned char)*p)) ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* end = strstr(p + 2, "*/");
            p = end ? end + 2 : p + strlen(p);
        } else {
            break;
        }
    }
    // The keyword must end at a character that cannot continue a word, so "UPDATED" is not a
    // change; "-- x\nDELETE FROM t" is.
    const bool change = (strncasecmp(p, "UPDATE", 6) == 0 || strncasecmp(p, "DELETE", 6) == 0) &&
                        !isalnum((unsigned char)p[6]) && p[6] != '_';
    // The "CURRENT OF" search covers the whole rest of the text, string literals included, without
    // regard to case.
    return change && !strcasestr(p, "CURRENT OF");
}

}  // namespace

// Returns false for a null text or text without a fault; otherwise builds the message with the
// SQLSTATE appended after DIAG_STATE_MARKER and a closing bracket.
bool TextFaultMessage(const char* text, ptrdiff_t n, const char* what, StatusCode code, std::string* message)
{
    if (!text) return false;
    // The given length is the text: a NUL inside it would end the text early
    // for everything that reads it as a C string.
    const auto* nul = n == UTF_NTS ? nullptr : (const char*)memchr(text, 0, (size_t)n);
    Utf8Fault fault{};
    char buf[256];
    // Validity is checked only up to the first NUL, and an invalid sequence there is reported in
    // place of the NUL.
    if (utf8_FindInvalid(text, nul ? nul - text : n, &fault))
        utf8_FaultText(fault, what, buf, sizeof buf);
    else if (nul)
        snprintf(buf, sizeof buf, "NUL character at character %zu of %s", utf8_WideUnitCount(text, nul - text) + 1,
                 what);
    else
        return false;
    *message = std::string(buf) + DIAG_STATE_MARKER + SqlStateText(code) + "]";
    return true;
}

// Returns SQL_SUCCESS when the text is acceptable; otherwise adds the diagnostic, posts the code
// and returns SQL_ERROR.
SQLRETURN StmtRefuseBadText(StmtRec* stmt, const char* text, ptrdiff_t n, const char* what, StatusCode code)
{
    std::string message;
    if (!TextFaultMessage(text, n, what, code, &message)) return SQL_SUCCESS;
    StmtAddDiag(stmt, message.c_str(), 0);
    return Post(stmt, code);
}

// Like StmtRefuseBadText, but the diagnostic and code go on the connection.
SQLRETURN ConnRefuseBadText(ConnRec* conn, const char* text, ptrdiff_t n, const char* what, StatusCode code)
{
    std::string message;
    if (!TextFaultMessage(text, n, what, code, &message)) return SQL_SUCCESS;
    ConnAddDiag(conn, message.c_str(), 0);
    conn->pendingCode = code;
    return SQL_ERROR;
}

SQLRETURN StmtNoRowsAnswer(StmtRec* stmt)
{
    // Only searched UPDATE or DELETE statements under ODBC 3 can answer SQL_NO_DATA, and only when
    // the row count is readable and exactly 0.
    if (!stmt->searchedChange || RecOdbcVersion(stmt) == SQL_OV_ODBC2) return SQL_SUCCESS;
    SQLLEN n = -1;
    return StmtGetRowCount(stmt, &n) == ST_OK && n == 0 ? SQL_NO_DATA : SQL_SUCCESS;
}

SQLRETURN StmtPrepare(StmtRec* stmt, const char* text)
{
    const DRV_OPS* ops = StmtOps(stmt);
    // The old cursor and column descriptions are dropped before the agent is asked, so even a
    // failed prepare leaves no stale result.
    StmtCloseCursor(stmt);
    StmtFreeColDescs(stmt);
    StatusCode st = ops->Prepare ? ops->Prepare(stmt->hAgentStmt, text) : SC_S1C00_NOT_CAPABLE;
    // A cursor that cannot be served for this statement changed its type.
    const bool changed = st == SC_01S02_OPTION_CHANGED;
    // Cleared on every prepare and set again only on 01S02, so StmtTakeSubstitution sees only this
    // statement's change.
    stmt->stFlags &= ~STF_PREPARE_SUBSTITUTES;
    if (changed) {
        StmtReadBackCursor(stmt);
        stmt->stFlags |= STF_PREPARE_SUBSTITUTES;
        st = ST_OK;
    }
    // A prepare that ran the statement may have completed past its timeout or cancel.
    const bool warned = StmtTakeWarning(stmt, &st);
    if (st != ST_OK) {
        StmtPullAgentMsgs(stmt);
        return Post(stmt, st);
    }
    // Without a DescribeParams operation, st stays ST_OK and the stored descriptions are left as
    // they are.
    st = ops->DescribeParams ? ops->DescribeParams(stmt->hAgentStmt, &stmt->paramDescCount, &stmt->paramDescs)
                             : ST_OK;
    if (st != ST_OK) {
        stmt->pendingCode = st;
        StmtPullAgentMsgs(stmt);
        // The agent's cursor is closed on failure and the state is not set to 2, so result calls
        // still report S1010.
        if (ops->CloseCursor) ops->CloseCursor(stmt->hAgentStmt);
        return SQL_ERROR;
    }
    stmt->paramDescsValid = 1;
    CountParams(stmt);
    stmt->needDataState = 0;
    if (stmt->ownerConn->cn_caps & 0x0001) stmt->stFlags &= ~STF_TYPES_SENT;
    // State 2 is what StmtColAttribute, DoDescribeCol, DoRowCount and DoMoreResults require.
    stmt->state = 2;
    stmt->stFlags &= ~STF_CURSOR_OPEN;
    stmt->stFlags |= STF_PREPARED;
    stmt->isQuery = sqlStatementKind(text) == SQLK_SELECT;
    stmt->searchedChange = IsSearchedChange(text);
    stmt->rowNumber = 0;
    SCS_ResetPos(&stmt->cursor);
    // Only the cursor change posts a code; a warning that was taken just turns the return into
    // SQL_SUCCESS_WITH_INFO.
    if (changed) stmt->pendingCode = SC_01S02_OPTION_CHANGED;
    return changed || warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN StmtExecute(StmtRec* stmt)
{
    // STF_PREPARED is set only by a StmtPrepare that got past both the agent's prepare and the
    // parameter description.
    if (!(stmt->stFlags & STF_PREPARED)) return Post(stmt, SC_S1010_SEQUENCE);
    const DRV_OPS* ops = StmtOps(stmt);
    ConnRec* conn = stmt->ownerConn;
    // In manual commit without distributed enlistment, marks the connection as having local work.
    if (!(conn->cn_flags & CNF_AUTOCOMMIT) && !conn->cn_dtcEnlistment) conn->cn_localWork = 1;
    // With parameters, all of the execution is left to StmtExecuteWithParams.
    if (stmt->paramDescCount) return StmtExecuteWithParams(stmt);
    stmt->needDataState = 0;
    StatusCode st = ops->Execute ? ops->Execute(stmt->hAgentStmt) : SC_S1C00_NOT_CAPABLE;
    // Must run before StmtTakeWarning: 01S02 is an 01 state, and the warning step would otherwise
    // swallow it as a plain warning.
    const bool substitutes = StmtTakeSubstitution(stmt, &st);
    const bool warned = StmtTakeWarning(stmt, &st);
    stmt->pendingCode = st;
    StmtFreeResultDescs(stmt);
    // IM906, output parameters, continues as a success.
    if (st != ST_OK && st != SC_IM906_OUTPUT_PARAMS) {
        StmtPullAgentMsgs(stmt);
        // IM902 returns SQL_SUCCESS_WITH_INFO, but the cursor is not marked open and the code
        // stays posted.
        return st == SC_IM902_DS_WARNING ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
    }
    if (stmt->IPD->rowsProcessedPtr) *stmt->IPD->rowsProcessedPtr = 0;
    stmt->stFlags |= STF_CURSOR_OPEN;
    stmt->state = 2;
    stmt->pendingCode = ST_OK;
    // Each layer upgrades only SQL_SUCCESS: a searched DELETE of 0 rows returns SQL_NO_DATA even
    // after a warning or a substitution.
    return StmtSubstituted(stmt, substitutes, StmtWarned(warned, StmtNoRowsAnswer(stmt)));
}

bool StmtTakeSubstitution(StmtRec* stmt, StatusCode* st)
{
    const bool now = *st == SC_01S02_OPTION_CHANGED;
    if (now) {
        *st = ST_OK;
        stmt->stFlags |= STF_PREPARE_SUBSTITUTES;
    }
    // True when the agent reports the change now, or when the prepare did and the substitution has
    // not been marked done; each true answer reads the cursor settings back.
    if (!(stmt->stFlags & STF_PREPARE_SUBSTITUTES) || (!now && (stmt->stFlags & STF_SUBSTITUTED))) return false;
    StmtReadBackCursor(stmt);
    return true;
}

SQLRETURN StmtSubstituted(StmtRec* stmt, bool substitutes, SQLRETURN rc)
{
    // SQL_NO_DATA, errors and earlier warnings pass through unchanged.
    if (!substitutes || rc != SQL_SUCCESS) return rc;
    stmt->pendingCode = SC_01S02_OPTION_CHANGED;
    return SQL_SUCCESS_WITH_INFO;
}

bool StmtTakeWarning(StmtRec* stmt, StatusCode* st)
{
    // Any 01 state counts as a warning: the agent's messages are pulled and st becomes ST_OK.
    if (*st == ST_OK || strncmp(SqlStateText(*st), "01", 2) != 0) return false;
    StmtPullAgentMsgs(stmt);
    *st = ST_OK;
    return true;
}

SQLRETURN StmtWarned(bool warned, SQLRETURN rc) { return warned && rc == SQL_SUCCESS ? SQL_SUCCESS_WITH_INFO : rc; }

SQLRETURN DoPrepare(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    std::string text;
    if (!CopyText(stmt, a, &text)) return SQL_ERROR;
    OdbcTrace("  [%s]", text.c_str());
    return StmtPrepare(stmt, text.c_str());
}

SQLRETURN DoExecDirect(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    std::string text;
    if (!CopyText(stmt, a, &text)) return SQL_ERROR;
    OdbcTrace("  [%s]", text.c_str());
    const SQLRETURN prepared = StmtPrepare(stmt, text.c_str());
    if (prepared == SQL_ERROR) return prepared;
    // Read before execution, since StmtExecute overwrites the posted code.
    const bool changed = stmt->pendingCode == SC_01S02_OPTION_CHANGED;
    SQLRETURN rc = StmtExecuteNeedData(stmt);
    // Execution goes ahead only when the need-data step returns SQL_SUCCESS; any other return is
    // passed back as it is.
    if (rc == SQL_SUCCESS) rc = StmtExecute(stmt);
    // The prepare's warning (a change of cursor type) is still worth telling.
    if (rc == SQL_SUCCESS && prepared == SQL_SUCCESS_WITH_INFO) {
        if (changed) stmt->pendingCode = SC_01S02_OPTION_CHANGED;
        rc = SQL_SUCCESS_WITH_INFO;
    }
    return rc;
}

SQLRETURN DoExecute(void* rec, const ArgSlot*)
{
    auto* stmt = (StmtRec*)rec;
    SQLRETURN rc = StmtExecuteNeedData(stmt);
    return rc == SQL_SUCCESS ? StmtExecute(stmt) : rc;
}

SQLRETURN DoNumResultCols(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    StatusCode st = StmtNumResultCols(stmt, (SQLSMALLINT*)a[0]);
    // The code is posted without pulling the agent's messages.
    if (st == ST_OK) return SQL_SUCCESS;
    stmt->pendingCode = st;
    return SQL_ERROR;
}

SQLRETURN DoRowCount(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    auto* out = (SQLLEN*)a[0];
    if (stmt->state != 2) return Post(stmt, SC_S1010_SEQUENCE);
    SQLLEN n = -1;
    StatusCode st = StmtGetRowCount(stmt, &n);
    if (st != ST_OK) {
        StmtPullAgentMsgs(stmt);
        return Post(stmt, st);
    }
    // The count is also kept on the statement.
    stmt->rowCount = n;
    if (out) *out = n;
    return SQL_SUCCESS;
}

SQLRETURN DoMoreResults(void* rec, const ArgSlot*)
{
    auto* stmt = (StmtRec*)rec;
    // Cleared first so that SQL_NO_DATA answers leave no stale code behind.
    stmt->pendingCode = ST_OK;
    // SQL_NO_DATA without asking the agent when nothing has run or the connection lacks the
    // capability.
    if (stmt->state != 2 || !(stmt->ownerConn->cn_caps & CAP_HAS_MORE_RESULTS)) return SQL_NO_DATA;
    // The next result has columns of its own; the markers stay the prepared
    // statement's, which the next execution binds afresh.
    StmtFreeResultDescs(stmt);
    const DRV_OPS* ops = StmtOps(stmt);
    StatusCode st = ops->MoreResults ? ops->MoreResults(stmt->hAgentStmt) : SC_IM901_NO_MORE_RESULTS;
    stmt->pendingCode = st;
    // IM901 marks the end of the results, answered as SQL_NO_DATA with no code posted.
    if (st == SC_IM901_NO_MORE_RESULTS) {
        stmt->pendingCode = ST_OK;
        return SQL_NO_DATA;
    }
    const bool warned = StmtTakeWarning(stmt, &st);
    stmt->pendingCode = st;
    if (st != ST_OK) {
        StmtPullAgentMsgs(stmt);
        return SQL_ERROR;
    }
    return StmtWarned(warned, SQL_SUCCESS);
}

SQLRETURN DoCloseCursor(void* rec, const ArgSlot*)
{
    auto* stmt = (StmtRec*)rec;
    if (!(stmt->stFlags & STF_CURSOR_OPEN)) return Post(stmt, SC_24000_CURSOR_STATE);
    StmtCloseCursor(stmt);
    // The answer depends on whatever code StmtCloseCursor left posted.
    return stmt->pendingCode ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN DoNativeSql(void* rec, const ArgSlot* a)
{
    auto* conn = (ConnRec*)rec;
    const char* text = (const char*)a[0];
    auto len = (SQLINTEGER)a[1];
    auto* buf = (char*)a[2];
    auto bufLen = (SQLINTEGER)a[3];
    auto* outLen = (SQLINTEGER*)a[4];
    if (!text) {
        conn->pendingCode = SC_S1009_INVALID_ARG;
        return SQL_ERROR;
    }
    // The checks run in order: null text S1009, lengths S1090, no connection 08003, bad text
    // 42000.
    if ((len < 0 && len != SQL_NTS) || bufLen < 0) {
        conn->pendingCode = SC_S1090_INVALID_LENGTH;
        return SQL_ERROR;
    }
    if (conn->state != 2) {
        conn->pendingCode = SC_08003_NOT_CONNECTED;
        return SQL_ERROR;
    }
    std::string copy = len == SQL_NTS ? std::string(text) : std::string(text, str_CountedLen(text, (size_t)len));
    if (ConnRefuseBadText(conn, copy.data(), (ptrdiff_t)copy.size(), "the SQL text", SC_42000_ACCESS_VIOLATION) !=
        SQL_SUCCESS)
        return SQL_ERROR;
    const DRV_OPS* ops = conn->cn_agentIface.table;
    uint32_t n = 0;
    StatusCode st = ops->NativeSql ? ops->NativeSql(conn->cn_hConn, copy.c_str(), buf, bufLen, &n)
                                   : SC_S1C00_NOT_CAPABLE;
    conn->pendingCode = st;
    // The length is written whenever outLen is given, even on failure.
    if (outLen) *outLen = (SQLINTEGER)n;
    if (st == ST_OK) return SQL_SUCCESS;
    if (st == SC_01004_TRUNCATED) return SQL_SUCCESS_WITH_INFO;
    PullAgentMsgs(conn, nullptr);
    return SQL_ERROR;
}

SQLRETURN DoGetCursorName(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    auto* buf = (char*)a[0];
    auto bufLen = (SQLSMALLINT)a[1];
    auto* len = (SQLSMALLINT*)a[2];
    if (bufLen < 0) return Post(stmt, SC_S1090_INVALID_LENGTH);
    const DRV_OPS* ops = StmtOps(stmt);
    uint16_t n = 0;
    // Without a buffer only the length is asked for: nothing is cut.
    char none[1];
    StatusCode st = ops->GetCursorName ? ops->GetCursorName(stmt->hAgentStmt, buf ? buf : none, buf ? bufLen : 0, &n)
                                       : SC_S1C00_NOT_CAPABLE;
    if (!buf && st == SC_01004_TRUNCATED) st = ST_OK;
    stmt->pendingCode = st;
    // Clamped to 32767, the largest SQLSMALLINT.
    if (len) *len = (SQLSMALLINT)std::min<uint16_t>(n, 32767);
    if (st == ST_OK) return SQL_SUCCESS;
    if (st == SC_01004_TRUNCATED) return SQL_SUCCESS_WITH_INFO;
    StmtPullAgentMsgs(stmt);
    return SQL_ERROR;
}

SQLRETURN DoSetCursorName(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    const char* name = (const char*)a[0];
    auto len = (SQLSMALLINT)a[1];
    if (len < 0 && len != SQL_NTS) return Post(stmt, SC_S1090_INVALID_LENGTH);
    // A null name becomes an empty string, which is still checked and handed to the agent.
    std::string copy = !name              ? std::string()
                       : len == SQL_NTS ? std::string(name)
                                        : std::string(name, str_CountedLen(name, (size_t)len));
    // A name with a NUL inside its length or that is no valid text is refused, never cut.
    if (StmtRefuseBadText(stmt, copy.data(), (ptrdiff_t)copy.size(), "the cursor name", SC_34000_CURSOR_NAME) !=
        SQL_SUCCESS)
        return SQL_ERROR;
    OdbcTrace("SetCursorName [%s]", copy.c_str());
    const DRV_OPS* ops = StmtOps(stmt);
    StatusCode st = ops->SetCursorName ? ops->SetCursorName(stmt->hAgentStmt, copy.c_str()) : SC_S1C00_NOT_CAPABLE;
    stmt->pendingCode = st;
    if (st == ST_OK) return SQL_SUCCESS;
    StmtPullAgentMsgs(stmt);
    return SQL_ERROR;
}
