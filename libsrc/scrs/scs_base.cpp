// The cursor functions the driver core calls directly: initialisation of its
// copies, position, row numbers and bookmarks, row statuses, the information
// the layer needs, and the scrolling fetch by orientation.
#include <algorithm>
#include <cstring>

#include <sql.h>
#include <sqlext.h>

#include "driver/dispatcher.h"
#include "driver/records.h"
#include "driver/rowset.h"
#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_records.h"
#include "scrs/scs_cursor.h"
#include "util/os_sync.h"
#include "util/sqlstate.h"

namespace {

constexpr int16_t ROW_ERROR = 5;
constexpr uint32_t CAP_DYN_MIX_CURSORS = 0x0010;

bool IsKeysetOrStatic(const SCS_CURSOR* c)
{
    return c->cursorType == SCS_STATIC || (c->cursorType == SCS_KEYSET && c->keysetSize == 0);
}

bool IsDynamicOrMixed(const SCS_CURSOR* c)
{
    return c->cursorType == SCS_DYNAMIC || (c->cursorType == SCS_KEYSET && c->keysetSize != 0);
}

// The information types the layer asks below: four-byte numbers and texts.
constexpr uint16_t kInfoNumbers[] = {8, 26, 28, 43, 44, 72, 78, 79, 80, 82, 83, 85, 91, 92, 93, 99, 114};
constexpr uint16_t kInfoTexts[] = {11, 17, 29, 41, 47};

constexpr DRV_PROPCODE PROP_INFO_NUMBER = 0x22040000;
constexpr DRV_PROPCODE PROP_INFO_TEXT = 0x21040000;

}  // namespace

StatusCode SCS_InitCursorBase(SCS_CURSOR* c, AgentHandle stmtBelow, AgentHandle connBelow,
                              const AgentInterface* lower, void* record)
{
    c->rowsetSize = 1;
    c->keysetSize = 0;
    c->rowCount = -1;
    c->cursorType = SCS_FORWARD_ONLY;
    c->concurrency = SCS_CONCUR_READ_ONLY;
    // What a fallback restores when the application never asked for another.
    c->reqCursorType = c->cursorType;
    c->reqConcurrency = c->concurrency;
    c->simulateCursor = 0;
    c->useBookmarks = 0;
    c->retrieveData = 1;
    c->comparedColumns = SCS_COMPARE_TABLE;
    c->highSensitivity = 0;
    c->position = SCS_POS_BEFORE;
    c->firstRow = 0;
    c->stmtBelow = stmtBelow;
    c->connBelow = connBelow;
    c->lower = lower;
    c->record = record;
    return ST_OK;
}

StatusCode SCS_InitFromConn(SCS_CURSOR* c, AgentHandle stmtBelow, AgentHandle connBelow,
                            const AgentInterface* lower, void* record, const SCS_CURSOR* conn)
{
    SCS_InitCursorBase(c, stmtBelow, connBelow, lower, record);
    c->fetchDirections = 0;
    c->rowset = nullptr;
    c->appStatuses = nullptr;
    if (record && conn) {
        c->concurrency = conn->concurrency;
        c->cursorType = conn->cursorType;
        c->keysetSize = conn->keysetSize;
        c->retrieveData = conn->retrieveData;
        c->rowsetSize = conn->rowsetSize;
        c->simulateCursor = conn->simulateCursor;
        c->useBookmarks = conn->useBookmarks;
    }
    return ST_OK;
}

void SCS_ResetPos(SCS_CURSOR* c)
{
    c->rowCount = -1;
    c->firstRow = 0;
    c->position = SCS_POS_BEFORE;
}

StatusCode SCS_SetRowPos(SCS_CURSOR* c, int32_t position)
{
    if (position == SCS_POS_BEFORE || position == SCS_POS_AFTER) {
        c->position = c->firstRow = position;
        return ST_OK;
    }
    if (position == SCS_POS_NO_ROW) {
        c->position = position;
        return ST_OK;
    }
    if (position > 0 && (c->rowCount == -1 || position <= c->rowCount)) {
        c->position = position;
        return ST_OK;
    }
    return SC_S1107_ROW_VALUE;
}

StatusCode SCS_GetRowNumber(const SCS_CURSOR* c, uint32_t n, int32_t* out)
{
    if (!out) return SC_S1009_INVALID_ARG;
    *out = 0;
    if (c->cursorType == SCS_FORWARD_ONLY || IsDynamicOrMixed(c)) return ST_OK;
    if (n >= (uint32_t)std::max(c->rowsetSize, 0)) return SC_S1009_INVALID_ARG;
    if (c->position == SCS_POS_BEFORE || c->position == SCS_POS_AFTER || c->position == SCS_POS_NO_ROW)
        return SC_24000_CURSOR_STATE;
    if (SCS_GetRowStatus(c->rowset, (int32_t)n + 1) == ROW_ERROR && c->rowset) return SC_S1109_CURSOR_POSITION;
    *out = c->firstRow + (int32_t)n;
    return ST_OK;
}

StatusCode SCS_GetBookmark(const SCS_CURSOR* c, uint32_t n, int32_t* out)
{
    if (!out || n >= (uint32_t)std::max(c->rowsetSize, 0)) return SC_S1009_INVALID_ARG;
    *out = 0;
    if (c->position == SCS_POS_BEFORE || c->position == SCS_POS_AFTER || c->position == SCS_POS_NO_ROW)
        return SC_24000_CURSOR_STATE;
    if (IsKeysetOrStatic(c)) return SCS_GetRowNumber(c, n, out);
    return SC_S1C00_NOT_CAPABLE;
}

int16_t SCS_GetRowStatus(const Rowset* r, int32_t n)
{
    if (!r || n <= 0 || n > r->count) return ROW_ERROR;
    return r->statuses[n - 1];
}

void SCS_SetRowStatus(Rowset* r, int32_t n, int16_t status)
{
    if (!r || n <= 0 || n > r->count) return;
    r->statuses[n - 1] = status;
}

void SCS_FreeRowset(SCS_CURSOR* c) { RowsetFree(&c->rowset); }

std::string SCS_ConnText(const DRV_OPS* lower, AgentHandle conn, DRV_PROPCODE code)
{
    char buf[4097] = "";
    uint16_t len = 0;
    if (lower->GetProperty && lower->GetProperty(conn, code, buf, sizeof buf - 1, &len) == ST_OK) return buf;
    if (AgentConnection* c = agentConnFromHandle(conn)) agentErrClear(&c->errs);
    return "";
}

StatusCode SCS_GetInfo(const AgentInterface* lower, AgentHandle connBelow, uint16_t infoType, void* out,
                       int16_t bufLen, int16_t* outLen)
{
    const bool number = std::find(std::begin(kInfoNumbers), std::end(kInfoNumbers), infoType) != std::end(kInfoNumbers);
    const bool text = std::find(std::begin(kInfoTexts), std::end(kInfoTexts), infoType) != std::end(kInfoTexts);
    if (!number && !text) return SC_S1092_OPTION_TYPE;
    if (!lower || !lower->table || !lower->table->GetProperty) return SC_S1C00_NOT_CAPABLE;
    if (number) {
        if (!out || bufLen < 4) return SC_S1009_INVALID_ARG;
        int32_t v = 0;
        uint16_t len = 0;
        StatusCode st = lower->table->GetProperty(connBelow, PROP_INFO_NUMBER + infoType, &v, sizeof v, &len);
        if (st != ST_OK) return st;
        memcpy(out, &v, sizeof v);
        if (outLen) *outLen = 4;
        return ST_OK;
    }
    char answer[256] = {};
    uint16_t len = 0;
    StatusCode st = lower->table->GetProperty(connBelow, PROP_INFO_TEXT + infoType, answer, sizeof answer - 1, &len);
    if (st != ST_OK) return st;
    const size_t full = strnlen(answer, sizeof answer - 1);
    if (outLen) *outLen = (int16_t)full;
    if (!out || bufLen <= 0) return full ? (StatusCode)SC_01004_TRUNCATED : (StatusCode)ST_OK;
    // A text cut to the caller's buffer still ends inside it.
    if (full >= (size_t)bufLen) {
        memcpy(out, answer, (size_t)bufLen - 1);
        ((char*)out)[bufLen - 1] = '\0';
        return SC_01004_TRUNCATED;
    }
    memcpy(out, answer, full + 1);
    return ST_OK;
}

namespace {

// A rowset that begins before row 1 is before the start (or clipped to the
// first rowset) even when the result is shorter than a rowset.
int32_t ScrollClass(int32_t f, int32_t t, int32_t r, int32_t c)
{
    if (c == -1) return t > f ? 0 : (t <= 1 - r ? 1 : (t < 1 ? 2 : 3));
    if (t > c) return 5;
    if (t <= 1 - r) return 1;
    if (t < 1) return 2;
    if (t > c - r + 1) return 4;
    return 3;
}

// Offsets arrive as 32-bit values; the arithmetic on them runs in 64 bits and
// lands back in range, so a huge offset reads as "far beyond the end".
// Whether the statement's connection reported dynamic and mixed cursors: then
// the scrolling fetch carries its orientation below.
bool HasDynMixCursors(const SCS_CURSOR* c)
{
    const auto* stmt = (const StmtRec*)c->record;
    return stmt && stmt->ownerConn && (stmt->ownerConn->cn_caps & CAP_DYN_MIX_CURSORS);
}

int32_t Clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX); }

}  // namespace

SCS_Target scs_p_ScrollTarget(uint16_t orientation, int32_t offset, int32_t firstRow, int32_t rowCount,
                              int32_t rowsetSize, int32_t lastRowsetSize)
{
    const int64_t f = firstRow == SCS_POS_AFTER ? (int64_t)rowCount + 1 : firstRow;
    const int32_t c = rowCount, r = rowsetSize;
    auto classified = [&](int64_t t) { return SCS_Target{Clamp32(t), ScrollClass((int32_t)f, Clamp32(t), r, c)}; };
    switch (orientation) {
    case SQL_FETCH_NEXT: return classified(f + lastRowsetSize);
    case SQL_FETCH_FIRST: return {1, 3};
    // A result shorter than the rowset has its last rowset at row 1.
    case SQL_FETCH_LAST: return {c == -1 ? 0 : Clamp32(std::max<int64_t>((int64_t)c - r + 1, 1)), 3};
    case SQL_FETCH_PRIOR: return classified(f - r);
    case SQL_FETCH_ABSOLUTE: {
        if (offset == 0) return {0, 1};
        if (offset > 0) return classified(offset);
        if (c == -1) return {offset, 0};
        SCS_Target t = classified((int64_t)c + 1 + offset);
        if (t.cls == 2 && -(int64_t)offset > r) t.cls = 1;
        return t;
    }
    // Back past row 1: from the first rowset, or by more than a rowset, the
    // cursor goes before the start; a shorter step lands on the first rowset.
    case SQL_FETCH_RELATIVE:
        if (f + offset < 1) return {1, f == 1 || -(int64_t)offset > r ? 1 : 2};
        return classified(f + offset);
    default: return {0, 0};
    }
}

StatusCode SCS_FetchScroll(SCS_CURSOR* c, uint16_t orientation, int32_t offset, int32_t* outRows)
{
    SCS_FreeRowset(c);
    if (!(c->flags & SCSF_ROWSET_CHANGED)) c->lastRowsetSize = c->rowsetSize;
    if (c->cursorType == SCS_FORWARD_ONLY && orientation != SQL_FETCH_NEXT) return SC_S1106_FETCH_TYPE;
    if (c->fetchDirections == 0) {
        int32_t mask = 0;
        CsLock lk(&g_drv.connectLock);
        if (SCS_GetInfo(c->lower, c->connBelow, SQL_FETCH_DIRECTION, &mask, sizeof mask, nullptr) == ST_OK)
            c->fetchDirections = (uint32_t)mask;
    }
    static constexpr uint32_t kBits[] = {0, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0, 0x80};
    const uint32_t bit = orientation < std::size(kBits) ? kBits[orientation] : 0;
    if (!bit || !(c->fetchDirections & bit)) return SC_S1106_FETCH_TYPE;
    const bool ksStatic = IsKeysetOrStatic(c);
    const bool dynMixed = IsDynamicOrMixed(c);
    if (c->firstRow == -1 && ksStatic && orientation != SQL_FETCH_FIRST && orientation != SQL_FETCH_LAST &&
        orientation != SQL_FETCH_ABSOLUTE && orientation != SQL_FETCH_BOOKMARK)
        return SC_S1106_FETCH_TYPE;

    // No rows: the cursor stands before the start or after the end.
    auto noData = [&](int32_t pos) {
        SCS_SetRowPos(c, pos);
        if (outRows) *outRows = 0;
        return (StatusCode)SC_IM907_NO_DATA_FOUND;
    };
    const uint16_t asked = orientation;
    if (orientation == SQL_FETCH_NEXT && c->position == SCS_POS_BEFORE) orientation = SQL_FETCH_FIRST;
    // After the end the cursor stays there, however it got there (a step
    // past the last row from before the start too, the row count unknown).
    if (orientation == SQL_FETCH_NEXT && c->position == SCS_POS_AFTER && c->cursorType != SCS_FORWARD_ONLY)
        return noData(SCS_POS_AFTER);
    if (orientation == SQL_FETCH_PRIOR && c->position == SCS_POS_AFTER) orientation = SQL_FETCH_LAST;
    // Nothing lies before the start, whatever window a dynamic or mixed cursor still holds.
    if (orientation == SQL_FETCH_PRIOR && c->position == SCS_POS_BEFORE) return noData(SCS_POS_BEFORE);
    if (orientation == SQL_FETCH_RELATIVE && (c->position == SCS_POS_BEFORE || c->position == SCS_POS_AFTER)) {
        // From outside the result a step into it counts rows as ABSOLUTE does:
        // from the start, or back from the end. Any other step stays outside.
        if (c->position == SCS_POS_BEFORE ? offset <= 0 : offset >= 0) {
            if (outRows) *outRows = 0;
            return SC_IM907_NO_DATA_FOUND;
        }
        orientation = SQL_FETCH_ABSOLUTE;
    }
    if (orientation == SQL_FETCH_BOOKMARK) {
        if (dynMixed) return SC_S1106_FETCH_TYPE;
        // The bookmark's row and the offset count as one row number: one
        // before row 1 puts the cursor before the start, one past the last
        // row after the end (as ABSOLUTE finds below).
        if (offset <= 0) return noData(SCS_POS_BEFORE);
        orientation = SQL_FETCH_ABSOLUTE;
    }
    if (orientation == SQL_FETCH_ABSOLUTE) {
        // Dynamic and mixed cursors have no row numbers to fetch at; they
        // count rows from an end only for a relative step from outside.
        if (dynMixed && asked != SQL_FETCH_RELATIVE) return SC_S1106_FETCH_TYPE;
        if (offset == 0) return noData(SCS_POS_BEFORE);
    }
    // The rowset asked for begins before row 1 and the first rowset comes instead.
    bool clipped = false;

    int32_t target = offset;
    if (c->cursorType == SCS_FORWARD_ONLY) {
        target = Clamp32((int64_t)c->lastRowsetSize + c->firstRow);
    } else if (ksStatic) {
        SCS_Target t = scs_p_ScrollTarget(orientation, offset, c->firstRow, c->rowCount, c->rowsetSize,
                                          c->lastRowsetSize);
        if (t.cls == 1) return noData(SCS_POS_BEFORE);
        if (t.cls == 5) return noData(SCS_POS_AFTER);
        if (t.cls == 2) {
            orientation = SQL_FETCH_FIRST;
            t.target = 1;
            clipped = true;
        }
        target = t.target;
    }
    c->flags &= (uint16_t)~SCSF_ROWSET_CHANGED;
    const DRV_OPS* ops = c->lower ? c->lower->table : nullptr;
    int32_t rows = 0;
    StatusCode st;
    if (!ops) {
        st = SC_S1C00_NOT_CAPABLE;
    } else if (ops->FetchScroll && HasDynMixCursors(c)) {
        st = ops->FetchScroll(c->stmtBelow, &c->rowset, target, &rows, &c->rowCount, orientation);
    } else if (ops->ExtendedFetch) {
        st = ops->ExtendedFetch(c->stmtBelow, &c->rowset, target, &rows, &c->rowCount);
    } else {
        st = SC_S1C00_NOT_CAPABLE;
    }
    if (st == SC_IM910_BEFORE_START) return noData(SCS_POS_BEFORE);
    // A forward-only cursor that found no more rows stands after the end.
    if (st == SC_IM911_BEYOND_END || (st == SC_IM907_NO_DATA_FOUND && c->cursorType == SCS_FORWARD_ONLY))
        return noData(SCS_POS_AFTER);
    if (st == SC_01S06_FETCH_BEFORE_FIRST) {
        clipped = true;
        st = ST_OK;
    }
    // The rows were read, past their timeout or cancel: they stand, with the warning.
    const bool late = st == SC_01000_GENERAL_WARNING;
    if (late) st = ST_OK;
    if (st != ST_OK) {
        if (outRows) *outRows = 0;
        return st;
    }
    // PRIOR from after the end of a result shorter than a rowset starts
    // before row 1 too.
    if (asked == SQL_FETCH_PRIOR && orientation == SQL_FETCH_LAST && rows < c->rowsetSize) clipped = true;
    if (outRows) *outRows = rows;
    c->position = 1;
    c->firstRow = dynMixed ? -1 : target;
    // A target counted from the end (LAST, or a negative ABSOLUTE before the
    // row count was known) lands where the fetch just learnt the end to be.
    if (ksStatic && target <= 0 && c->rowCount >= 0)
        c->firstRow = std::max(target == 0 ? c->rowCount - c->rowsetSize + 1 : c->rowCount + target + 1, 1);
    if (late) return SC_01000_GENERAL_WARNING;
    return clipped ? (StatusCode)SC_01S06_FETCH_BEFORE_FIRST : (StatusCode)ST_OK;
}
