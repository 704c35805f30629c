// Statement options (ODBC 2) and statement attributes (ODBC 3). Options the
// data source must honour go to the agent as statement properties and are kept
// only once it accepts them; an agent that changes a value answers 01S02 and
// the driver keeps what the agent holds. The cursor options also live in the
// statement's cursor copy, where the scrolling fetch reads them.
#include <algorithm>
#include <climits>
#include <cstring>

#include "driver/desc.h"
#include "driver/env.h"
#include "driver/stmt.h"
#include "util/sqlstate.h"
#include "util/type_helpers.h"

namespace {

// Bit of the connection's cn_caps that ParamArray needs before it accepts more than one parameter
// set.
constexpr uint32_t CAP_PARAM_OP = 0x0004;
// Bit of cn_caps without which SetMaxLength never reaches the agent and SQL_MAX_LENGTH stays 0.
constexpr uint32_t CAP_MAX_LENGTH = 0x1000;
// Most rows below give the agent the property PROP_STMT_BASE plus the ODBC option number, e.g.
// SQL_CURSOR_TYPE (6) goes out as base + 6.
constexpr DRV_PROPCODE PROP_STMT_BASE = 0x32030000;
// SetMaxLength raises any positive SQL_MAX_LENGTH below this to this value before handing it on.
constexpr intptr_t MIN_MAX_LENGTH = 8192;
// ATTR_CURSOR_OPTION is kept in cursorOptions[0], which StmtSyncCursor copies to the cursor copy's
// comparedColumns; the two analysis attributes are kept in cursorOptions[1] and [2].
constexpr SQLINTEGER ATTR_CURSOR_OPTION = 1050;
constexpr SQLINTEGER ATTR_ANALYSIS_A = 1052;
constexpr SQLINTEGER ATTR_ANALYSIS_B = 1054;

// What happens to a value outside an option's range.
enum class OutOfRange : uint8_t {
    Clamp,   // the nearest bound is kept, 01S02
    Refuse,  // invalid attribute value
    // Normalise handles this case before any range test, so it never fails or clamps.
    Bool,    // any non-zero value is 1
};

// Where an option is kept.
enum class Home : uint8_t {
    Options,  // StmtRec::options[option]
    Async,    // StmtRec::asyncEnable
    Cursor,   // StmtRec::cursorOptions[]: the cursor library's own switches
    // Slot answers nullptr for this home and for ReadOnly, so nothing is stored when such an
    // option is set.
    Agent,    // not kept: the agent holds it
    ReadOnly, // computed when asked
};

// One row per option; FindOption takes the first row whose option matches.
struct StmtOptionRule {
    int32_t option;
    Home home;
    DRV_PROPCODE prop;   // statement property handed to the agent; 0: none
    intptr_t low, high;  // accepted values
    OutOfRange outside;
    // Only StmtGetOption uses it: Put writes a SQLULEN for 8 and a 32-bit value otherwise;
    // DoGetStmtAttr always writes the SQLULEN width.
    uint8_t width2;      // bytes SQLGetStmtOption writes (the 64-bit ODBC rule)
};

// Bound that keeps values within the int32_t that AgentSet hands to the agent.
constexpr intptr_t kMax32 = INT32_MAX;
// JDBC drivers commonly keep a timeout in milliseconds in a 32-bit int: a
// longer one would turn negative there and break every execution.
constexpr intptr_t kMaxTimeout = INT32_MAX / 1000;

// Rows homed in Options index StmtRec::options by option number. Rows 1048 and 1049 are refused by
// StmtSetOption but still readable through DoGetStmtAttr; the data-source rows from 1225 on are
// reached only through StmtSetOption and StmtGetOption.
constexpr StmtOptionRule kOptions[] = {
    {SQL_QUERY_TIMEOUT, Home::Options, PROP_STMT_BASE + 0, 0, kMaxTimeout, OutOfRange::Clamp, 4},
    {SQL_MAX_ROWS, Home::Options, PROP_STMT_BASE + 1, 0, kMax32, OutOfRange::Clamp, 8},
    {SQL_NOSCAN, Home::Options, PROP_STMT_BASE + 2, 0, 1, OutOfRange::Bool, 4},
    {SQL_MAX_LENGTH, Home::Options, PROP_STMT_BASE + 3, 0, kMax32, OutOfRange::Clamp, 8},
    {SQL_ASYNC_ENABLE, Home::Async, 0, 0, 1, OutOfRange::Bool, 4},
    {SQL_BIND_TYPE, Home::Options, 0, 0, kMax32, OutOfRange::Refuse, 4},
    {SQL_CURSOR_TYPE, Home::Options, PROP_STMT_BASE + 6, 0, 3, OutOfRange::Refuse, 4},
    {SQL_CONCURRENCY, Home::Options, PROP_STMT_BASE + 7, 1, 4, OutOfRange::Refuse, 4},
    {SQL_KEYSET_SIZE, Home::Options, PROP_STMT_BASE + 8, 0, kMax32, OutOfRange::Clamp, 8},
    {SQL_ROWSET_SIZE, Home::Options, PROP_STMT_BASE + 9, 1, kMax32, OutOfRange::Clamp, 8},
    {SQL_SIMULATE_CURSOR, Home::Options, PROP_STMT_BASE + 10, 0, 2, OutOfRange::Refuse, 4},
    {SQL_RETRIEVE_DATA, Home::Options, PROP_STMT_BASE + 11, 0, 1, OutOfRange::Refuse, 4},
    {SQL_USE_BOOKMARKS, Home::Options, 0, 0, SQL_UB_VARIABLE, OutOfRange::Refuse, 4},
    {SQL_GET_BOOKMARK, Home::ReadOnly, 0, 0, 0, OutOfRange::Refuse, 4},
    {SQL_ROW_NUMBER, Home::ReadOnly, 0, 0, 0, OutOfRange::Refuse, 4},
    {1048, Home::Agent, PROP_STMT_BASE + 1048, 0, kMax32, OutOfRange::Refuse, 4},
    {1049, Home::Agent, PROP_STMT_BASE + 1049, 0, kMax32, OutOfRange::Refuse, 4},
    {ATTR_CURSOR_OPTION, Home::Cursor, PROP_STMT_BASE + ATTR_CURSOR_OPTION, 1, 2, OutOfRange::Refuse, 4},
    {ATTR_ANALYSIS_A, Home::Cursor, 0, 0, 1, OutOfRange::Bool, 4},
    {ATTR_ANALYSIS_B, Home::Cursor, 0, 0, 1, OutOfRange::Bool, 4},
    // Options of the data source itself: the option number is the property code.
    {1225, Home::Agent, 1225, 0, kMax32, OutOfRange::Refuse, 4},
    {1226, Home::Agent, 1226, 0, kMax32, OutOfRange::Refuse, 4},
    {1227, Home::Agent, 1227, 0, kMax32, OutOfRange::Refuse, 4},
    {1228, Home::Agent, 1228, 0, kMax32, OutOfRange::Refuse, 4},
    {1229, Home::Agent, 1229, 0, kMax32, OutOfRange::Refuse, 4},
    {1250, Home::Agent, 1250, 0, kMax32, OutOfRange::Refuse, 4},
    {1251, Home::Agent, 1251, 0, kMax32, OutOfRange::Refuse, 4},
    {1260, Home::Agent, 1260, 0, kMax32, OutOfRange::Refuse, 4},
    {1261, Home::Agent, 1261, 0, kMax32, OutOfRange::Refuse, 4},
    {1264, Home::Agent, 1264, 0, kMax32, OutOfRange::Refuse, 4},
    {1265, Home::Agent, 1265, 0, kMax32, OutOfRange::Refuse, 4},
    {1268, Home::Agent, 1268, 0, kMax32, OutOfRange::Refuse, 4},
    {1276, Home::Agent, 1276, 0, kMax32, OutOfRange::Refuse, 4},
    {1277, Home::Agent, 1277, 0, kMax32, OutOfRange::Refuse, 4},
    {1278, Home::Agent, 1278, 0, kMax32, OutOfRange::Refuse, 4},
};

// constexpr so the static_assert below can search the table at compile time; nullptr for an option
// that has no row.
constexpr const StmtOptionRule* FindOption(int32_t option)
{
    for (const StmtOptionRule& r : kOptions)
        if (r.option == option) return &r;
    return nullptr;
}

// SQL_USE_BOOKMARKS (12) is the highest option number homed in Options; the two higher rows are
// ReadOnly and have no slot.
static_assert(FindOption(SQL_USE_BOOKMARKS)->home == Home::Options && SQL_USE_BOOKMARKS < 13,
              "options kept in StmtRec::options index it by option number");

// Options whose rejection by the agent SetThroughAgent reports as S1092 instead of the agent's own
// code.
bool IsCursorOption(int32_t option)
{
    return option == SQL_CURSOR_TYPE || option == SQL_CONCURRENCY || option == SQL_KEYSET_SIZE ||
           option == SQL_SIMULATE_CURSOR || option == ATTR_CURSOR_OPTION;
}

// Leaves code pending on the statement and answers SQL_ERROR; Info below does the same with
// SQL_SUCCESS_WITH_INFO.
SQLRETURN Post(StmtRec* stmt, StatusCode code)
{
    stmt->pendingCode = code;
    return SQL_ERROR;
}

SQLRETURN Info(StmtRec* stmt, StatusCode code)
{
    stmt->pendingCode = code;
    return SQL_SUCCESS_WITH_INFO;
}

// Any option other than the first two lands in cursorOptions[2], so only rows homed in Cursor may
// come here; ATTR_ANALYSIS_B is the one that takes that default.
intptr_t* CursorSlot(StmtRec* stmt, int32_t option)
{
    switch (option) {
    case ATTR_CURSOR_OPTION: return &stmt->cursorOptions[0];
    case ATTR_ANALYSIS_A: return &stmt->cursorOptions[1];
    default: return &stmt->cursorOptions[2];
    }
}

// The value an option keeps in the statement.
intptr_t* Slot(StmtRec* stmt, const StmtOptionRule& r)
{
    switch (r.home) {
    // The bind type is the row descriptor's field.
    case Home::Options: return r.option == SQL_BIND_TYPE ? &stmt->curARD->bindType : &stmt->options[r.option];
    case Home::Async: return &stmt->asyncEnable;
    case Home::Cursor: return CursorSlot(stmt, r.option);
    default: return nullptr;
    }
}

// The value is narrowed to 32 bits. An agent with no SetProperty answers S1C00, which
// SetQueryTimeout turns into 01S02 and StmtSetOption's Agent branch turns into S1092.
StatusCode AgentSet(StmtRec* stmt, DRV_PROPCODE code, int32_t value)
{
    const DRV_OPS* ops = StmtOps(stmt);
    if (!ops || !ops->SetProperty) return SC_S1C00_NOT_CAPABLE;
    return ops->SetProperty(stmt->hAgentStmt, code, &value);
}

// *value is zeroed first, so a getter that writes nothing leaves 0; the length it reports is not
// used.
StatusCode AgentGet(StmtRec* stmt, DRV_PROPCODE code, int32_t* value)
{
    const DRV_OPS* ops = StmtOps(stmt);
    if (!ops || !ops->GetProperty) return SC_S1C00_NOT_CAPABLE;
    uint16_t len = 0;
    *value = 0;
    return ops->GetProperty(stmt->hAgentStmt, code, value, sizeof *value, &len);
}

// Hands a value to the agent and keeps what it holds afterwards.
SQLRETURN SetThroughAgent(StmtRec* stmt, const StmtOptionRule& r, intptr_t value)
{
    // The value goes to the agent before anything is stored, so a refused value never reaches the
    // slot.
    StatusCode st = AgentSet(stmt, r.prop, (int32_t)value);
    intptr_t* slot = Slot(stmt, r);
    // A value the application sets now is the one a substitution reverts to.
    if ((st == ST_OK || st == SC_01S02_OPTION_CHANGED) && (r.option == SQL_CURSOR_TYPE || r.option == SQL_CONCURRENCY))
        stmt->stFlags &= ~STF_SUBSTITUTED;
    // Accepted as given: the slot, if the row has one, takes the value.
    if (st == ST_OK) {
        if (slot) *slot = value;
        return SQL_SUCCESS;
    }
    // The agent kept another value: it is read back so the slot mirrors what the agent holds, and
    // a failed read-back is answered as S1092.
    if (st == SC_01S02_OPTION_CHANGED && r.option != SQL_NOSCAN) {
        int32_t held = 0;
        if (AgentGet(stmt, r.prop, &held) != ST_OK) {
            StmtPullAgentMsgs(stmt);
            return Post(stmt, SC_S1092_OPTION_TYPE);
        }
        if (slot) *slot = held;
        return Info(stmt, SC_01S02_OPTION_CHANGED);
    }
    // The agent's texts are moved to the statement before the error is left pending, so the
    // application sees why it refused.
    StmtPullAgentMsgs(stmt);
    return Post(stmt, IsCursorOption(r.option) ? SC_S1092_OPTION_TYPE : st);
}

// Without the capability any value is stored as 0; asking for 0 succeeds, anything else answers
// 01S02.
SQLRETURN SetMaxLength(StmtRec* stmt, const StmtOptionRule& r, intptr_t value)
{
    if (!(stmt->ownerConn->cn_caps & CAP_MAX_LENGTH)) {
        stmt->options[SQL_MAX_LENGTH] = 0;
        return value == 0 ? SQL_SUCCESS : Info(stmt, SC_01S02_OPTION_CHANGED);
    }
    // Refused in state 2, the state in which GetOption reads bookmarks and row numbers.
    if (stmt->state == 2) return Post(stmt, SC_S1011_INVALID_NOW);
    intptr_t wanted = value;
    // The data source does not cut values shorter than its smallest transfer.
    if (value > 0 && value < MIN_MAX_LENGTH) value = MIN_MAX_LENGTH;
    SQLRETURN rc = SetThroughAgent(stmt, r, value);
    if (rc == SQL_SUCCESS && stmt->options[SQL_MAX_LENGTH] != wanted) return Info(stmt, SC_01S02_OPTION_CHANGED);
    return rc;
}

// Unlike SetThroughAgent, a changed or not-capable answer is not read back: the timeout is stored
// as 0 with 01S02.
SQLRETURN SetQueryTimeout(StmtRec* stmt, const StmtOptionRule& r, intptr_t value)
{
    StatusCode st = AgentSet(stmt, r.prop, (int32_t)value);
    if (st == ST_OK) {
        stmt->options[SQL_QUERY_TIMEOUT] = value;
        return SQL_SUCCESS;
    }
    if (st == SC_S1C00_NOT_CAPABLE || st == SC_01S02_OPTION_CHANGED) {
        stmt->options[SQL_QUERY_TIMEOUT] = 0;
        return Info(stmt, SC_01S02_OPTION_CHANGED);
    }
    StmtPullAgentMsgs(stmt);
    return Post(stmt, st);
}

// Brings a value into the option's range; answers the status the range gives.
StatusCode Normalise(const StmtOptionRule& r, intptr_t* value)
{
    // Bool options never fail: 5 becomes 1 and 0 stays 0.
    if (r.outside == OutOfRange::Bool) {
        *value = *value != 0;
        return ST_OK;
    }
    // ODBC passes these values unsigned: a "negative" one is a huge request.
    auto v = (uintptr_t)*value;
    // Example: SQL_ROWSET_SIZE (1..INT32_MAX) given -1 compares as the largest unsigned value, so
    // it is clamped to INT32_MAX with 01S02. A Refuse row such as SQL_CONCURRENCY given 0 answers
    // S1024.
    if (v >= (uintptr_t)r.low && v <= (uintptr_t)r.high) return ST_OK;
    if (r.outside == OutOfRange::Refuse) return SC_S1024_ATTRIBUTE_VALUE;
    *value = v < (uintptr_t)r.low ? r.low : r.high;
    return SC_01S02_OPTION_CHANGED;
}

// Both SQL_ATTR_PARAMSET_SIZE and SQL_ATTR_PARAMS_PROCESSED_PTR come here, each passing the
// other's current value, so both checks run again whichever is set.
SQLRETURN ParamArray(StmtRec* stmt, SQLULEN rows, SQLULEN* processed)
{
    if (rows == 0) return Post(stmt, SC_S1024_ATTRIBUTE_VALUE);
    if (rows != 1 && !(stmt->ownerConn->cn_caps & CAP_PARAM_OP)) return Post(stmt, SC_S1C00_NOT_CAPABLE);
    stmt->curAPD->arraySize = rows;
    stmt->IPD->rowsProcessedPtr = processed;
    return SQL_SUCCESS;
}

// A null value reaches StmtAttachAppDesc as nullptr; a handle that names no descriptor answers
// S1024.
SQLRETURN SetAppDesc(StmtRec* stmt, SQLPOINTER value, bool rowDesc)
{
    DescRec* d = nullptr;
    if (value) {
        CsLock lk(&g_drv.handleLock);  // lookups never race a free's removal
        d = DescFromHandle((SQLHANDLE)value);
    }
    if (value && !d) return Post(stmt, SC_S1024_ATTRIBUTE_VALUE);
    return StmtAttachAppDesc(stmt, d, rowDesc);
}

// Reads the statement's option, not the cursor copy, so it sees a value as soon as StmtSetOption
// stores it.
int32_t CursorType(const StmtRec* stmt) { return (int32_t)stmt->options[SQL_CURSOR_TYPE]; }

// ODBC's initial value of a statement option.
intptr_t InitialOption(int32_t option)
{
    switch (option) {
    case SQL_CONCURRENCY: return SQL_CONCUR_READ_ONLY;
    case SQL_ROWSET_SIZE: return 1;
    case SQL_RETRIEVE_DATA: return SQL_RD_ON;
    default: return 0;
    }
}

// The ODBC 2 reading of an option.
SQLRETURN GetOption(StmtRec* stmt, int32_t option, intptr_t* out)
{
    // An option with no row answers S1092; ReadOnly rows are readable here although StmtSetOption
    // refuses them.
    const StmtOptionRule* r = FindOption(option);
    if (!r) return Post(stmt, SC_S1092_OPTION_TYPE);
    switch (option) {
    // Needs state 2 and bookmarks switched on. The row asked for is position - 1, held at 0 or
    // more: position 5 asks for row 4, positions 0 and 1 both ask for row 0.
    case SQL_GET_BOOKMARK:
        if (stmt->state != 2) return Post(stmt, SC_24000_CURSOR_STATE);
        if (!stmt->options[SQL_USE_BOOKMARKS]) return Post(stmt, SC_S1011_INVALID_NOW);
        {
            int32_t n = 0;
            StatusCode st = SCS_GetBookmark(&stmt->cursor, (uint32_t)std::max(stmt->cursor.position - 1, 0), &n);
            if (st != ST_OK) return Post(stmt, st);
            *out = n;
            return SQL_SUCCESS;
        }
    case SQL_ROW_NUMBER:
        if (stmt->state != 2) return Post(stmt, SC_24000_CURSOR_STATE);
        // Scrolling cursors ask the cursor for the row number; a forward-only cursor answers the
        // statement's own count.
        if (CursorType(stmt) != SQL_CURSOR_FORWARD_ONLY) {
            int32_t n = 0;
            StatusCode st = SCS_GetRowNumber(&stmt->cursor, (uint32_t)std::max(stmt->cursor.position - 1, 0), &n);
            if (st != ST_OK) return Post(stmt, st);
            *out = n;
            return SQL_SUCCESS;
        }
        *out = stmt->rowNumber;
        return SQL_SUCCESS;
    // These two are always read from the agent, not from their slots.
    case SQL_MAX_ROWS:
    case SQL_NOSCAN: break;
    // Agent rows have no slot and fall through to the agent read below.
    default:
        if (intptr_t* slot = Slot(stmt, *r)) {
            *out = *slot;
            return SQL_SUCCESS;
        }
    }
    // Any failure to read from the agent is answered as S1092, after its texts are moved to the
    // statement.
    int32_t v = 0;
    StatusCode st = AgentGet(stmt, r->prop, &v);
    if (st != ST_OK) {
        StmtPullAgentMsgs(stmt);
        return Post(stmt, SC_S1092_OPTION_TYPE);
    }
    *out = v;
    return SQL_SUCCESS;
}

// A null target writes nothing; a width other than 8 stores the value cut to 32 bits.
void Put(void* target, intptr_t v, int width)
{
    if (!target) return;
    if (width == 8) *(SQLULEN*)target = (SQLULEN)v;
    else *(SQLUINTEGER*)target = (SQLUINTEGER)v;
}

// SQL_UNSPECIFIED changes nothing and succeeds.
SQLRETURN SetSensitivity(StmtRec* stmt, intptr_t value)
{
    switch (value) {
    case SQL_UNSPECIFIED: return SQL_SUCCESS;
    case SQL_INSENSITIVE: {
        // Read-only concurrency is set first; a 01S02 from either set is dropped by clearing
        // pendingCode, so the call answers SQL_SUCCESS.
        SQLRETURN rc = StmtSetOption(stmt, SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY);
        if (rc == SQL_ERROR) return rc;
        // A cursor that only reads is insensitive whatever its type became.
        rc = StmtSetOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_STATIC);
        if (rc == SQL_ERROR) return rc;
        stmt->pendingCode = ST_OK;
        return SQL_SUCCESS;
    }
    case SQL_SENSITIVE: {
        // Read-only concurrency is replaced by SQL_CONCUR_VALUES; if the agent kept it read-only,
        // 01S02 is answered because sensitivity is judged by concurrency alone.
        if (stmt->options[SQL_CONCURRENCY] == SQL_CONCUR_READ_ONLY) {
            SQLRETURN rc = StmtSetOption(stmt, SQL_CONCURRENCY, SQL_CONCUR_VALUES);
            if (rc == SQL_ERROR) return rc;
        }
        if (stmt->options[SQL_CONCURRENCY] == SQL_CONCUR_READ_ONLY) return Info(stmt, SC_01S02_OPTION_CHANGED);
        stmt->pendingCode = ST_OK;
        return SQL_SUCCESS;
    }
    default: return Post(stmt, SC_S1024_ATTRIBUTE_VALUE);
    }
}

// A scrolling type already set is kept; a forward-only cursor is asked for keyset-driven, and
// 01S02 is answered when the agent keeps it forward-only.
SQLRETURN SetScrollable(StmtRec* stmt, intptr_t value)
{
    if (value == SQL_NONSCROLLABLE) return StmtSetOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY);
    if (value != SQL_SCROLLABLE) return Post(stmt, SC_S1024_ATTRIBUTE_VALUE);
    if (CursorType(stmt) != SQL_CURSOR_FORWARD_ONLY) return SQL_SUCCESS;
    SQLRETURN rc = StmtSetOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    if (rc == SQL_ERROR) return rc;
    if (CursorType(stmt) == SQL_CURSOR_FORWARD_ONLY) return Info(stmt, SC_01S02_OPTION_CHANGED);
    stmt->pendingCode = ST_OK;
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN StmtSetOption(StmtRec* stmt, uint16_t option, intptr_t value)
{
    const StmtOptionRule* r = FindOption(option);
    // Read-only rows, unknown options and 1048/1049 cannot be set and answer S1092.
    if (!r || r->home == Home::ReadOnly || option == 1048 || option == 1049) return Post(stmt, SC_S1092_OPTION_TYPE);
    // A negative timeout means none.
    if (option == SQL_QUERY_TIMEOUT && value < 0) value = 0;
    // A rowset size of 0 is taken as 1 before the range test.
    if (option == SQL_ROWSET_SIZE && value == 0) value = 1;
    StatusCode range = Normalise(*r, &value);
    // Out-of-range values of ATTR_CURSOR_OPTION answer S1092; all other Refuse rows answer S1024.
    if (range == SC_S1024_ATTRIBUTE_VALUE)
        return Post(stmt, option == ATTR_CURSOR_OPTION ? SC_S1092_OPTION_TYPE : range);
    SQLRETURN rc;
    switch (option) {
    case SQL_QUERY_TIMEOUT: rc = SetQueryTimeout(stmt, *r, value); break;
    case SQL_MAX_LENGTH: rc = SetMaxLength(stmt, *r, value); break;
    // Anything but plain success from the agent, a 01S02 included, is answered as the error S1092.
    case SQL_RETRIEVE_DATA:
        rc = SetThroughAgent(stmt, *r, value);
        if (rc != SQL_SUCCESS) return Post(stmt, SC_S1092_OPTION_TYPE);
        break;
    // While a forward-only, one-row cursor in state 2 is partway through its cached block
    // (cacheRow after 0 and before rowCount), the new size is not taken and 01S02 is answered.
    case SQL_ROWSET_SIZE: {
        // The size of the block being handed out row by row stays until the block ends.
        if (CursorType(stmt) == SQL_CURSOR_FORWARD_ONLY && stmt->options[SQL_ROWSET_SIZE] == 1 && stmt->state == 2 &&
            stmt->cacheRow > 0 && stmt->cacheRow < stmt->rowCache.rowCount)
            return Info(stmt, SC_01S02_OPTION_CHANGED);
        // Kept so a change of size can be noticed after SetThroughAgent stores what the agent
        // holds.
        const intptr_t old = stmt->options[SQL_ROWSET_SIZE];
        rc = SetThroughAgent(stmt, *r, value);
        // lastRowsetSize is captured only on the first change since the flag was set: 10 to 20 to
        // 30 before a fetch leaves lastRowsetSize at 10.
        if (rc != SQL_ERROR && stmt->options[SQL_ROWSET_SIZE] != old) {
            // The next fetch still steps by the size the previous one used.
            if (!(stmt->cursor.flags & SCSF_ROWSET_CHANGED)) stmt->cursor.lastRowsetSize = (int32_t)old;
            stmt->cursor.flags |= SCSF_ROWSET_CHANGED;
        }
        break;
    }
    default:
        // Sent straight to the agent, stored nowhere; clamping never applies, since all these rows
        // refuse out-of-range values.
        if (r->home == Home::Agent) {
            StatusCode st = AgentSet(stmt, r->prop, (int32_t)value);
            if (st == ST_OK) return SQL_SUCCESS;
            StmtPullAgentMsgs(stmt);
            return Post(stmt, st == SC_S1C00_NOT_CAPABLE ? SC_S1092_OPTION_TYPE : st);
        }
        // Rows without a property (SQL_BIND_TYPE, SQL_ASYNC_ENABLE, SQL_USE_BOOKMARKS, the
        // analysis attributes) are only stored.
        if (r->prop) {
            rc = SetThroughAgent(stmt, *r, value);
        } else {
            *Slot(stmt, *r) = value;
            rc = SQL_SUCCESS;
        }
    }
    // Every set that did not fail re-copies the cursor options, whichever option it was.
    if (rc != SQL_ERROR) StmtSyncCursor(stmt);
    // The ODBC 2 rowset size is also the row descriptor's array size, which
    // SQL_ATTR_ROW_ARRAY_SIZE shares.
    if (option == SQL_ROWSET_SIZE && rc != SQL_ERROR) stmt->curARD->arraySize = (SQLULEN)stmt->options[SQL_ROWSET_SIZE];
    // A clamp shows as 01S02 only when the set itself answered plain success, e.g. a timeout of
    // 3000000 stored as kMaxTimeout.
    if (rc == SQL_SUCCESS && range == SC_01S02_OPTION_CHANGED) return Info(stmt, range);
    return rc;
}

// Copies the statement's option values into the cursor copy the scrolling fetch reads; the rowset
// size is held at least 1, and cursorOptions[1] and [2] are not copied.
void StmtSyncCursor(StmtRec* stmt)
{
    SCS_CURSOR& c = stmt->cursor;
    c.cursorType = (int32_t)stmt->options[SQL_CURSOR_TYPE];
    c.concurrency = (int32_t)stmt->options[SQL_CONCURRENCY];
    c.keysetSize = (int32_t)stmt->options[SQL_KEYSET_SIZE];
    c.rowsetSize = (int32_t)std::max<intptr_t>(stmt->options[SQL_ROWSET_SIZE], 1);
    c.simulateCursor = (int32_t)stmt->options[SQL_SIMULATE_CURSOR];
    c.retrieveData = (int32_t)stmt->options[SQL_RETRIEVE_DATA];
    c.useBookmarks = (int32_t)stmt->options[SQL_USE_BOOKMARKS];
    c.comparedColumns = (int32_t)stmt->cursorOptions[0];
}

// The values asked for are saved only at the first substitution, so a later read-back cannot
// overwrite them with a substituted type. A failed read leaves that option as it was.
void StmtReadBackCursor(StmtRec* stmt)
{
    if (!(stmt->stFlags & STF_SUBSTITUTED)) {
        stmt->askedCursor[0] = stmt->options[SQL_CURSOR_TYPE];
        stmt->askedCursor[1] = stmt->options[SQL_CONCURRENCY];
        stmt->stFlags |= STF_SUBSTITUTED;
    }
    for (int32_t option : {SQL_CURSOR_TYPE, SQL_CONCURRENCY}) {
        int32_t held = 0;
        if (AgentGet(stmt, FindOption(option)->prop, &held) == ST_OK) stmt->options[option] = held;
    }
    StmtSyncCursor(stmt);
}

// Does nothing unless a substitution is recorded; clears the flag so a second call is harmless.
void StmtRevertCursor(StmtRec* stmt)
{
    if (!(stmt->stFlags & STF_SUBSTITUTED)) return;
    stmt->options[SQL_CURSOR_TYPE] = stmt->askedCursor[0];
    stmt->options[SQL_CONCURRENCY] = stmt->askedCursor[1];
    stmt->stFlags &= ~STF_SUBSTITUTED;
    StmtSyncCursor(stmt);
}

// An option the agent refuses goes back to its initial value.
void StmtInheritCursorOptions(StmtRec* stmt)
{
    // Values the connection's defaults changed reach the agent's statement too.
    for (int32_t option : {SQL_CURSOR_TYPE, SQL_CONCURRENCY, SQL_KEYSET_SIZE, SQL_ROWSET_SIZE, SQL_SIMULATE_CURSOR,
                           SQL_RETRIEVE_DATA}) {
        const StmtOptionRule* r = FindOption(option);
        const intptr_t initial = InitialOption(option);
        if (stmt->options[option] == initial) continue;
        if (SetThroughAgent(stmt, *r, stmt->options[option]) == SQL_ERROR) stmt->options[option] = initial;
    }
    // Statuses left by those sets are cleared, so a new statement starts with nothing pending.
    stmt->pendingCode = ST_OK;
    StmtSyncCursor(stmt);
}

// Writes only on plain success, at the width the option's row gives.
SQLRETURN StmtGetOption(StmtRec* stmt, uint16_t option, void* value)
{
    intptr_t v = 0;
    SQLRETURN rc = GetOption(stmt, option, &v);
    if (rc != SQL_SUCCESS) return rc;
    const StmtOptionRule* r = FindOption(option);
    Put(value, v, r->width2);
    return SQL_SUCCESS;
}

// The value pointer is itself the integer for integer attributes; the length and width arguments
// are not used.
SQLRETURN StmtSetAttr(StmtRec* stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, ArgSlot)
{
    auto v = (intptr_t)value;
    switch (attr) {
    // Stored directly without the range test that SQL_BIND_TYPE gets through StmtSetOption.
    case SQL_ATTR_ROW_BIND_TYPE:
        stmt->curARD->bindType = v;
        return SQL_SUCCESS;
    // Only SQL_FALSE is taken as given; any other value answers 01S02 and nothing is stored.
    case SQL_ATTR_ENABLE_AUTO_IPD: return v == SQL_FALSE ? SQL_SUCCESS : Info(stmt, SC_01S02_OPTION_CHANGED);
    case SQL_ATTR_FETCH_BOOKMARK_PTR: stmt->fetchBookmarkPtr = value; return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: stmt->curAPD->bindOffsetPtr = (SQLULEN*)value; return SQL_SUCCESS;
    case SQL_ATTR_PARAM_OPERATION_PTR: stmt->curAPD->arrayStatusPtr = (SQLUSMALLINT*)value; return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR: stmt->IPD->arrayStatusPtr = (SQLUSMALLINT*)value; return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: stmt->curARD->bindOffsetPtr = (SQLULEN*)value; return SQL_SUCCESS;
    case SQL_ATTR_ROW_OPERATION_PTR: stmt->curARD->arrayStatusPtr = (SQLUSMALLINT*)value; return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR: stmt->IRD->arrayStatusPtr = (SQLUSMALLINT*)value; return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE: stmt->curAPD->bindType = (SQLULEN)v; return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return ParamArray(stmt, stmt->curAPD->arraySize, (SQLULEN*)value);
    case SQL_ATTR_PARAMSET_SIZE: return ParamArray(stmt, (SQLULEN)v, stmt->IPD->rowsProcessedPtr);
    case SQL_ATTR_ROWS_FETCHED_PTR: stmt->IRD->rowsProcessedPtr = (SQLULEN*)value; return SQL_SUCCESS;
    // Zero is refused here, while StmtSetOption turns a zero SQL_ROWSET_SIZE into 1.
    case SQL_ATTR_ROW_ARRAY_SIZE:
        if (v == 0) return Post(stmt, SC_S1024_ATTRIBUTE_VALUE);
        return StmtSetOption(stmt, SQL_ROWSET_SIZE, v);
    case SQL_ATTR_APP_ROW_DESC: return SetAppDesc(stmt, value, true);
    case SQL_ATTR_APP_PARAM_DESC: return SetAppDesc(stmt, value, false);
    case SQL_ATTR_METADATA_ID:
        if (v != SQL_TRUE && v != SQL_FALSE) return Post(stmt, SC_S1024_ATTRIBUTE_VALUE);
        stmt->metadataId = v;
        return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SENSITIVITY: return SetSensitivity(stmt, v);
    case SQL_ATTR_CURSOR_SCROLLABLE: return SetScrollable(stmt, v);
    case SQL_GET_BOOKMARK:
    // Neither can be set as an attribute; both remain readable.
    case ATTR_CURSOR_OPTION: return Post(stmt, SC_S1092_OPTION_TYPE);
    default:
        // ODBC 2 option numbers 0 to 14 and the two analysis attributes go through the option
        // path; 1048, 1049 and the data-source options do not.
        if ((attr >= 0 && attr <= 14) || attr == ATTR_ANALYSIS_A || attr == ATTR_ANALYSIS_B)
            return StmtSetOption(stmt, (uint16_t)attr, v);
        return Post(stmt, SC_S1092_OPTION_TYPE);
    }
}

SQLRETURN DoSetStmtOption(void* rec, const ArgSlot* a)
{
    // The option travels in the slot as a SQLUSMALLINT and is cut to that width first.
    return StmtSetOption((StmtRec*)rec, (uint16_t)(SQLUSMALLINT)a[0], (intptr_t)a[1]);
}

SQLRETURN DoGetStmtOption(void* rec, const ArgSlot* a)
{
    return StmtGetOption((StmtRec*)rec, (uint16_t)(SQLUSMALLINT)a[0], (void*)a[1]);
}

SQLRETURN DoSetStmtAttr(void* rec, const ArgSlot* a)
{
    return StmtSetAttr((StmtRec*)rec, (SQLINTEGER)a[0], (SQLPOINTER)a[1], (SQLINTEGER)a[2], a[3]);
}

SQLRETURN DoGetStmtAttr(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    auto attr = (SQLINTEGER)a[0];
    void* out = (void*)a[1];
    auto bufLen = (SQLINTEGER)a[2];
    auto* lengthOut = (SQLINTEGER*)a[3];
    // Pointer attributes ignore the buffer length and write no length.
    auto putPtr = [out](const void* p) {
        if (out) *(SQLPOINTER*)out = (SQLPOINTER)p;
        return SQL_SUCCESS;
    };
    // ODBC 3 declares the integer statement attributes SQLULEN; a caller that
    // declares a narrower buffer gets that width.
    auto putInt = [&](SQLULEN n, int ownWidth) {
        // PutIntegerAttr decides the width from bufLen and the attribute's own width; a false
        // answer is reported as 01004.
        return PutIntegerAttr(out, bufLen, n, ownWidth) ? SQL_SUCCESS : Info(stmt, SC_01004_TRUNCATED);
    };
    // SQLULEN-declared attributes use the 8-byte width.
    auto putLen = [&](SQLULEN n) { return putInt(n, 8); };
    auto putDesc = [&](const DescRec* d) {
        // The descriptor's public handle is answered, or SQL_NULL_HANDLE for none, with
        // SQL_IS_POINTER as the length.
        if (out) *(SQLHANDLE*)out = d ? HandlePublic(&g_drv.descTable, d->handle) : SQL_NULL_HANDLE;
        if (lengthOut) *lengthOut = SQL_IS_POINTER;
        return SQL_SUCCESS;
    };
    switch (attr) {
    case SQL_ATTR_ENABLE_AUTO_IPD: return putInt(SQL_FALSE, 4);
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return putPtr(stmt->fetchBookmarkPtr);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return putPtr(stmt->curAPD->bindOffsetPtr);
    case SQL_ATTR_PARAM_OPERATION_PTR: return putPtr(stmt->curAPD->arrayStatusPtr);
    case SQL_ATTR_PARAM_STATUS_PTR: return putPtr(stmt->IPD->arrayStatusPtr);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: return putPtr(stmt->curARD->bindOffsetPtr);
    case SQL_ATTR_ROW_OPERATION_PTR: return putPtr(stmt->curARD->arrayStatusPtr);
    case SQL_ATTR_ROW_STATUS_PTR: return putPtr(stmt->IRD->arrayStatusPtr);
    case SQL_ATTR_PARAM_BIND_TYPE: return putLen(stmt->curAPD->bindType);
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return putPtr(stmt->IPD->rowsProcessedPtr);
    case SQL_ATTR_PARAMSET_SIZE: return putLen(stmt->curAPD->arraySize);
    case SQL_ATTR_ROWS_FETCHED_PTR: return putPtr(stmt->IRD->rowsProcessedPtr);
    case SQL_ATTR_ROW_ARRAY_SIZE: return putLen((SQLULEN)stmt->options[SQL_ROWSET_SIZE]);
    case SQL_ATTR_APP_ROW_DESC: return putDesc(stmt->curARD);
    case SQL_ATTR_APP_PARAM_DESC: return putDesc(stmt->curAPD);
    case SQL_ATTR_IMP_ROW_DESC: return putDesc(stmt->IRD);
    case SQL_ATTR_IMP_PARAM_DESC: return putDesc(stmt->IPD);
    case SQL_ATTR_METADATA_ID: return putLen((SQLULEN)stmt->metadataId);
    case SQL_ATTR_CURSOR_SENSITIVITY:
        // Derived from concurrency alone: read-only answers insensitive, any other concurrency
        // sensitive.
        return putLen(stmt->options[SQL_CONCURRENCY] == SQL_CONCUR_READ_ONLY ? SQL_INSENSITIVE : SQL_SENSITIVE);
    case SQL_ATTR_CURSOR_SCROLLABLE:
        // Cursor types 1 to 3 count as scrollable; 0 does not.
        return putLen(CursorType(stmt) >= 1 && CursorType(stmt) <= 3 ? SQL_SCROLLABLE : SQL_NONSCROLLABLE);
    default: break;
    }
    // Only the option numbers listed here are readable as attributes; anything else answers S1092.
    if (!((attr >= 0 && attr <= 14) || attr == 1048 || attr == 1049 || attr == ATTR_CURSOR_OPTION ||
          attr == ATTR_ANALYSIS_A || attr == ATTR_ANALYSIS_B))
        return Post(stmt, SC_S1092_OPTION_TYPE);
    intptr_t v = 0;
    // GetOption's value is always written at the SQLULEN width, not the width2 of the row.
    SQLRETURN rc = GetOption(stmt, attr, &v);
    if (rc != SQL_SUCCESS) return rc;
    return putLen((SQLULEN)v);
}
