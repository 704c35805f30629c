// Bound parameters, data at execution, and execution with a parameter block.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "driver/conn.h"
#include "driver/desc.h"
#include "driver/setpos.h"
#include "driver/env.h"
#include "driver/stmt.h"
#include "driver/trace.h"
#include "util/sqlstate.h"
#include "util/type_helpers.h"
#include "util/value_text.h"

namespace {

constexpr uint16_t MAX_PARAMS = 1024;
constexpr uint32_t CAP_PARAM_OP = 0x0004;
constexpr uint32_t CAP_EXECUTE2 = 0x0080;
constexpr uint32_t CAP_V2DAE = 0x0020;      // the agent asks for data-at-execution values itself
constexpr int16_t IND_DATA_AT_EXEC = -2;    // block indicator: the value comes through the agent's requests
constexpr SQLLEN DEFAULT_PARAM = -5;        // SQL_DEFAULT_PARAM
constexpr uint16_t NEED_DATA_PARAMS = 1;
constexpr uint16_t NEED_DATA_ALL_IN = 7;

SQLRETURN Post(StmtRec* stmt, StatusCode code)
{
    stmt->pendingCode = code;
    return SQL_ERROR;
}

bool IsDataAtExec(SQLLEN len) { return len == SQL_DATA_AT_EXEC || len <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

void FreeRowBuffers(ParamItem* item)
{
    for (SQLULEN r = 0; r < item->rowCount; ++r) free(item->rowData[r]);
    free(item->rowData);
    free(item->rowLength);
    item->rowData = nullptr;
    item->rowLength = nullptr;
    item->rowCount = 0;
}

// Bytes between the values of one parameter in a column-wise array.
SQLLEN ElementSize(const ParamItem& p)
{
    switch (p.cType) {
    case SQL_C_CHAR:
    case SQL_C_BINARY: return p.bufferLength > 0 ? p.bufferLength : (SQLLEN)p.columnSize;
    case SQL_C_WCHAR: return p.bufferLength > 0 ? p.bufferLength : 2 * (SQLLEN)p.columnSize;
    default: return p.fixedSize > 0 ? p.fixedSize : 0;
    }
}

// A bound length or indicator as a row-wise binding places it: at any byte
// (a bind type that is no multiple of 8, as pyodbc's fast_executemany sets),
// so it is read as the bytes it is.
struct UnalignedLen {
    const char* at;
    explicit operator bool() const { return at != nullptr; }
    SQLLEN operator*() const
    {
        SQLLEN v;
        memcpy(&v, at, sizeof v);
        return v;
    }
};

// Where row r of a parameter's value, length and indicator lie: the bound
// pointer plus the bind offset plus r steps; row-wise binding steps by the
// bind type, column-wise each array by its own element.
struct ParamRowAt {
    const char* value;
    UnalignedLen length;
    UnalignedLen indicator;
};

ParamRowAt ParamRow(const StmtRec* stmt, const ParamItem& p, SQLULEN r)
{
    const size_t offset = stmt->curAPD->bindOffsetPtr ? (size_t)*stmt->curAPD->bindOffsetPtr : 0;
    const auto bindType = (size_t)stmt->curAPD->bindType;
    const size_t valueStep = bindType ? bindType : (size_t)ElementSize(p);
    const size_t lengthStep = bindType ? bindType : sizeof(SQLLEN);
    auto at = [&](const void* base, size_t step) {
        return base ? (const char*)base + offset + (size_t)r * step : nullptr;
    };
    return {at(p.value, valueStep), {at(p.octetLengthPtr, lengthStep)}, {at(p.indicatorPtr, lengthStep)}};
}

bool RowIgnored(const StmtRec* stmt, SQLULEN r)
{
    return stmt->curAPD->arrayStatusPtr && stmt->curAPD->arrayStatusPtr[r] == SQL_PARAM_IGNORE;
}

// Bytes of a NUL-terminated value of the parameter's C type (two per wide character).
SQLLEN TerminatedLength(const ParamItem& p, const char* data)
{
    if (p.cType != SQL_C_WCHAR) return (SQLLEN)strlen(data);
    SQLLEN n = 0;
    while (((const SQLWCHAR*)data)[n]) ++n;
    return 2 * n;
}

// Whether a value of a text kind (len bytes) holds a NUL character.
bool HoldsNul(uint32_t kind, const char* src, SQLLEN len)
{
    if (kind == VK_CHAR) return memchr(src, 0, (size_t)len) != nullptr;
    if (kind != VK_WCHAR) return false;
    for (SQLLEN i = 0; i + 1 < len; i += 2)
        if (!src[i] && !src[i + 1]) return true;
    return false;
}

// The octet length of row r's value; SQL_NULL_DATA for a NULL.
SQLLEN ValueLength(const StmtRec* stmt, const ParamItem& p, SQLULEN r, const char** source)
{
    const ParamRowAt at = ParamRow(stmt, p, r);
    *source = at.value;
    if (at.indicator && *at.indicator == SQL_NULL_DATA) return SQL_NULL_DATA;
    SQLLEN len = at.length ? *at.length : p.fixedSize;
    if (IsDataAtExec(len)) {
        if (!p.rowData || r >= p.rowCount) return 0;
        *source = p.rowData[r];
        if (!*source && p.rowLength[r] == SQL_NULL_DATA) return SQL_NULL_DATA;
        return p.rowLength[r];
    }
    if (!*source) return 0;
    if (len == SQL_NTS) return TerminatedLength(p, *source);
    if (p.fixedSize > 0) return p.fixedSize;
    return len < 0 ? 0 : len;
}

// A numeric structure as decimal text: every digit it holds, nothing lost.
std::string NumericText(const SQL_NUMERIC_STRUCT& n)
{
    unsigned __int128 v = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) v = (v << 8) | n.val[i];
    std::string digits;
    do {
        digits.insert(digits.begin(), (char)('0' + (int)(v % 10)));
        v /= 10;
    } while (v);
    int scale = (int8_t)n.scale;
    if (scale > 0) {
        if ((int)digits.size() <= scale) digits.insert(0, (size_t)(scale - (int)digits.size() + 1), '0');
        size_t point = digits.size() - (size_t)scale;
        digits = digits.substr(0, point) + "." + digits.substr(point);
    } else if (scale < 0) {
        digits.append((size_t)-scale, '0');
    }
    return (n.sign ? "" : "-") + digits;
}

// The text form of values the agent takes as text.
// A character value given as a date/time escape to a date/time parameter
// goes on as the escape's quoted text; any other value stays as it is.
void UnwrapDateTimeEscape(const ParamItem& p, const char** src, SQLLEN* len)
{
    switch (p.sqlType) {
    case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: break;
    default: return;
    }
    if (!*src || *len <= 0) return;
    size_t b = 0, n = 0;
    if (p.cType == SQL_C_CHAR && DateTimeEscapeBody(*src, (size_t)*len, &b, &n)) {
        *src += b;
        *len = (SQLLEN)n;
    } else if (p.cType == SQL_C_WCHAR &&
               DateTimeEscapeBody((const char16_t*)*src, (size_t)*len / 2, &b, &n)) {
        *src += 2 * b;
        *len = (SQLLEN)(2 * n);
    }
}

bool TextOfValue(const ParamItem& p, const char* src, std::string* out)
{
    char buf[64];
    switch (p.cType) {
    case SQL_C_SBIGINT: {
        int64_t v;
        memcpy(&v, src, sizeof v);
        *out = std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        return true;
    }
    case SQL_C_UBIGINT: {
        uint64_t v;
        memcpy(&v, src, sizeof v);
        *out = std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        return true;
    }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT n;
        memcpy(&n, src, sizeof n);
        if (p.appScale) n.scale = (SQLSCHAR)p.appScale;
        *out = NumericText(n);
        return true;
    }
    case SQL_C_GUID: {
        SQLGUID g;
        memcpy(&g, src, sizeof g);
        char text[GUID_TEXT_LEN];
        *out = std::string(text, GuidToChar(text, &g));
        return true;
    }
    default: return false;
    }
}

// The value kind of a parameter column for a C type (fixed width, or 0 for text).
uint32_t ParamKind(SQLSMALLINT cType, int32_t* fixedWidth)
{
    struct Rule {
        SQLSMALLINT cType;
        uint32_t kind;
        int32_t width;
    };
    static constexpr Rule kRules[] = {
        {SQL_C_BIT, VK_BIT, 1},          {SQL_C_TINYINT, VK_TINYINT, 1},   {SQL_C_STINYINT, VK_TINYINT, 1},
        {SQL_C_UTINYINT, VK_UTINYINT, 1}, {SQL_C_SHORT, VK_SHORT, 2},      {SQL_C_SSHORT, VK_SHORT, 2},
        {SQL_C_USHORT, VK_USHORT, 2},    {SQL_C_LONG, VK_LONG, 4},         {SQL_C_SLONG, VK_LONG, 4},
        {SQL_C_ULONG, VK_ULONG, 4},      {SQL_C_FLOAT, VK_FLOAT, 4},       {SQL_C_DOUBLE, VK_DOUBLE, 8},
        {SQL_C_DATE, VK_DATE, 6},        {SQL_C_TYPE_DATE, VK_DATE, 6},    {SQL_C_TIME, VK_TIME, 6},
        {SQL_C_TYPE_TIME, VK_TIME, 6},   {SQL_C_TIMESTAMP, VK_TIMESTAMP, 16}, {SQL_C_TYPE_TIMESTAMP, VK_TIMESTAMP, 16},
        {SQL_C_BINARY, VK_VARBINARY4, 0}, {SQL_C_WCHAR, VK_WCHAR, 0},
    };
    for (const Rule& r : kRules)
        if (r.cType == cType) {
            *fixedWidth = r.width;
            return r.kind;
        }
    // Character text, and the values sent as text (big integers, exact numerics, GUIDs).
    *fixedWidth = 0;
    return VK_CHAR;
}

bool IsOutput(const ColDesc& d, const ParamItem* p)
{
    if (d.name[0] == '*' && d.name[1] == 'O') return true;
    if (d.name[0] == '*' && d.name[1] == 'U' && p) return p->paramType == SQL_PARAM_OUTPUT;
    return false;
}

// A procedure's marker ('*B') is described as input-output because the
// procedure's own kinds are unknown: the application's binding says whether it
// gives a value back. Its column is in the value block and the output row all the same.
bool IsProcMarker(const ColDesc& d) { return d.name[0] == '*' && d.name[1] == 'B'; }

bool IsInOut(const ColDesc& d, const ParamItem* p)
{
    if (IsProcMarker(d)) return p && p->paramType != SQL_PARAM_INPUT;
    if (d.name[0] == '*' && d.name[1] == 'U' && p) return p->paramType == SQL_PARAM_INPUT_OUTPUT;
    return false;
}

// The hex text of a binary parameter given as characters; false for bad hex.
bool HexValue(const char* src, SQLLEN len, std::string* out)
{
    if (len % 2) return false;
    out->assign((size_t)len / 2, '\0');
    return HexToBinary((unsigned char*)out->data(), src, (size_t)len) == (size_t)len / 2;
}

// Character data, narrow or wide, bound to a binary SQL type is hex text.
bool IsHexForBinary(const ParamItem& p)
{
    return (p.cType == SQL_C_CHAR || p.cType == SQL_C_WCHAR) &&
           (p.sqlType == SQL_BINARY || p.sqlType == SQL_VARBINARY || p.sqlType == SQL_LONGVARBINARY);
}

// Wide hex text (len bytes of UTF-16) as single-byte text; a unit beyond
// ASCII becomes a character no hex digit is.
std::string NarrowHex(const char* src, SQLLEN len)
{
    std::string out((size_t)len / 2, 'x');
    for (size_t i = 0; i < out.size(); ++i) {
        SQLWCHAR u;
        memcpy(&u, src + 2 * i, sizeof u);
        if (u < 0x80) out[i] = (char)u;
    }
    return out;
}

// A value as the agent takes it: big integers, exact numerics and GUIDs as
// text, a date/time escape as its quoted text, hex text for a binary type as
// its bytes. *src and *len move onto scratch where the value changes; false
// for bad hex.
bool AgentValue(const ParamItem& p, const char** src, SQLLEN* len, std::string* scratch)
{
    if (TextOfValue(p, *src, scratch)) {
        *src = scratch->data();
        *len = (SQLLEN)scratch->size();
    }
    UnwrapDateTimeEscape(p, src, len);
    if (!IsHexForBinary(p)) return true;
    std::string bytes;
    if (p.cType == SQL_C_WCHAR ? (*len % 2 || !HexValue(NarrowHex(*src, *len).c_str(), *len / 2, &bytes))
                               : !HexValue(*src, *len, &bytes))
        return false;
    *scratch = std::move(bytes);
    *src = scratch->data();
    *len = (SQLLEN)scratch->size();
    return true;
}

}  // namespace

StatusCode StmtSetParam(StmtRec* stmt, const ParamItem& item)
{
    if (item.number == 0 || item.number > MAX_PARAMS) return SC_S1093_INVALID_PARAM_NUMBER;
    if (item.number > stmt->paramCapacity) {
        uint16_t cap = (uint16_t)std::min<int>(item.number + 9, MAX_PARAMS);
        auto* items = (ParamItem*)calloc(cap, sizeof(ParamItem));
        auto* types = (ParamType*)calloc(cap, sizeof(ParamType));
        if (!items || !types) {
            free(items);
            free(types);
            return SC_S1001_NO_MEMORY;
        }
        if (stmt->paramCapacity) {
            memcpy(items, stmt->params, stmt->paramCapacity * sizeof(ParamItem));
            memcpy(types, stmt->paramTypes, stmt->paramCapacity * sizeof(ParamType));
        }
        free(stmt->params);
        free(stmt->paramTypes);
        stmt->params = items;
        stmt->paramTypes = types;
        stmt->paramCapacity = cap;
    }
    ParamItem& slot = stmt->params[item.number - 1];
    FreeRowBuffers(&slot);
    slot = item;
    ParamType sig{item.sqlType, item.cType, (uint32_t)std::min<SQLULEN>(item.columnSize, UINT32_MAX),
                  item.decimalDigits, item.paramType};
    ParamType& old = stmt->paramTypes[item.number - 1];
    if (memcmp(&old, &sig, sizeof sig) != 0) {
        old = sig;
        stmt->stFlags &= ~STF_TYPES_SENT;
    }
    return ST_OK;
}

void StmtFreeParams(StmtRec* stmt)
{
    for (uint16_t i = 0; i < stmt->paramCapacity; ++i) FreeRowBuffers(&stmt->params[i]);
    free(stmt->params);
    free(stmt->paramTypes);
    stmt->params = nullptr;
    stmt->paramTypes = nullptr;
    stmt->paramCapacity = 0;
    stmt->stFlags &= ~STF_TYPES_SENT;
}

SQLRETURN StmtBindParam(StmtRec* stmt, int number, int paramType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                        SQLULEN columnSize, SQLSMALLINT scale, void* value, SQLLEN bufLen, SQLLEN* octetLen,
                        SQLLEN* ind)
{
    stmt->pendingCode = ST_OK;
    if (!value && !ind && paramType != SQL_PARAM_OUTPUT) return Post(stmt, SC_S1009_INVALID_ARG);
    if (scale < 0 && (sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP || sqlType == 106 ||
                      sqlType == 110 || sqlType == 112 || sqlType == 113))
        return Post(stmt, SC_S1094_INVALID_SCALE);
    if (cType == SQL_C_DEFAULT) {
        int32_t v = RecOdbcVersion(stmt);
        bool wide = sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR;
        cType = (v == SQL_OV_ODBC2 && !wide) ? SQL_C_CHAR : SqlToDefaultCType(sqlType, v);
    }
    int16_t fixed;
    if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY) {
        fixed = -3;
    } else {
        SQLLEN n = CTypeOctetSize(cType);
        if (n <= 0) return Post(stmt, SC_07006_RESTRICTED_TYPE);
        fixed = (int16_t)n;
    }
    if (bufLen == -1) paramType = SQL_PARAM_INPUT;
    OdbcTrace("Par#%d c_type=%d sql_type=%d prec=%ld scale=%d size=%d cbValueMax=%ld", number, cType, sqlType,
              (long)columnSize, scale, fixed, (long)bufLen);
    ParamItem item{};
    item.number = (uint16_t)std::clamp(number, 0, 65535);
    item.cType = cType;
    item.fixedSize = fixed;
    item.sqlType = sqlType;
    item.columnSize = columnSize;
    item.decimalDigits = scale;
    item.value = value;
    item.octetLengthPtr = octetLen;
    item.indicatorPtr = ind;
    item.bufferLength = bufLen;
    item.paramType = (int16_t)paramType;
    StatusCode st = number < 1 || number > MAX_PARAMS ? SC_S1093_INVALID_PARAM_NUMBER : StmtSetParam(stmt, item);
    return st == ST_OK ? SQL_SUCCESS : Post(stmt, st);
}

// The binding core, then the records of the current APD and the IPD. A C
// or SQL type that ODBC does not define is refused here; one it defines but
// the driver does not convert is the binding core's to refuse.
static SQLRETURN BindAndRecord(StmtRec* stmt, int number, int paramType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                               SQLULEN columnSize, SQLSMALLINT scale, void* value, SQLLEN bufLen, SQLLEN* len)
{
    if (!CTypeIsDefined(cType)) return Post(stmt, SC_S1003_PROGRAM_TYPE);
    if (!SqlTypeIsDefined(sqlType)) return Post(stmt, SC_S1004_SQL_TYPE);
    SQLRETURN rc = StmtBindParam(stmt, number, paramType, cType, sqlType, columnSize, scale, value, bufLen, len, len);
    if (rc != SQL_SUCCESS) return rc;
    StatusCode st = DescRecordParam(stmt, number, paramType, cType, sqlType, columnSize, scale, value, bufLen, len, len);
    return st == ST_OK ? SQL_SUCCESS : Post(stmt, st);
}

SQLRETURN DoBindParameter(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    auto paramType = (SQLSMALLINT)a[1];
    auto cType = (SQLSMALLINT)a[2];
    auto bufLen = (SQLLEN)a[7];
    auto* len = (SQLLEN*)a[8];
    if (paramType != SQL_PARAM_INPUT && paramType != SQL_PARAM_INPUT_OUTPUT && paramType != SQL_PARAM_OUTPUT)
        return Post(stmt, SC_S1105_PARAM_TYPE);
    // Text and binary values are measured by the buffer length (an output's
    // room, an array's element); -1 keeps its meaning of an input parameter.
    const bool measured = cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
    if (measured && bufLen < 0 && bufLen != -1) return Post(stmt, SC_S1090_INVALID_LENGTH);
    return BindAndRecord(stmt, (SQLUSMALLINT)a[0], paramType, cType, (SQLSMALLINT)a[3], (SQLULEN)a[4],
                         (SQLSMALLINT)a[5], (void*)a[6], bufLen, len);
}

SQLRETURN DoSetParam(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    auto scale = (SQLSMALLINT)a[4];
    if (!a[5] && !a[6]) return Post(stmt, SC_S1009_INVALID_ARG);
    if (scale < 0) return Post(stmt, SC_S1094_INVALID_SCALE);
    return BindAndRecord(stmt, (SQLUSMALLINT)a[0], SQL_PARAM_INPUT, (SQLSMALLINT)a[1], (SQLSMALLINT)a[2],
                         (SQLULEN)a[3], scale, (void*)a[5], 0, (SQLLEN*)a[6]);
}

void StmtUnbindParam(StmtRec* stmt, int number)
{
    if (number < 1 || number > stmt->paramCapacity) return;
    ParamItem& slot = stmt->params[number - 1];
    FreeRowBuffers(&slot);
    slot = ParamItem{};
}

SQLRETURN DoDescribeParam(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    int n = (SQLUSMALLINT)a[0];
    if (!(stmt->stFlags & STF_PREPARED)) return Post(stmt, SC_S1010_SEQUENCE);
    const ColDesc* described = StmtGetParamDesc(stmt, n);
    if (!described) return SQL_ERROR;
    const ColDesc& d = *described;
    if (auto* type = (SQLSMALLINT*)a[1]) *type = (SQLSMALLINT)d.sqlType;
    if (auto* size = (SQLULEN*)a[2]) *size = (SQLULEN)std::max(d.columnSize, 0);
    if (auto* digits = (SQLSMALLINT*)a[3]) *digits = d.decimalDigits;
    if (auto* nullable = (SQLSMALLINT*)a[4]) *nullable = (SQLSMALLINT)(d.flags & COLDESC_NULLABILITY_MASK);
    return SQL_SUCCESS;
}

SQLRETURN DoParamOptions(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    auto rows = (SQLULEN)a[0];
    if (!(stmt->ownerConn->cn_caps & CAP_PARAM_OP)) return rows == 1 ? SQL_SUCCESS : Post(stmt, SC_IM001_NOT_SUPPORTED);
    if (rows == 0) return Post(stmt, SC_S1107_ROW_VALUE);
    stmt->curAPD->arraySize = rows;
    stmt->IPD->rowsProcessedPtr = (SQLULEN*)a[1];
    return SQL_SUCCESS;
}

static bool StreamsDataAtExec(const StmtRec* stmt) { return stmt->ownerConn->cn_caps & CAP_V2DAE; }
static SQLRETURN ParamDataStreamed(StmtRec* stmt, SQLPOINTER* out);
static SQLRETURN PutDataStreamed(StmtRec* stmt, const char* data, SQLLEN len);

// Output values exist once per execution; with several parameter rows only
// the last row's would survive, so such arrays are refused, before any row of
// them is read (the application may have bound single values, not arrays).
static bool HasOutputs(const StmtRec* stmt)
{
    if (stmt->outParams) return true;
    uint16_t n = std::min<uint16_t>(stmt->paramDescCount, stmt->paramCapacity);
    for (uint16_t i = 0; i < n; ++i)
        if (IsOutput(stmt->paramDescs[i], &stmt->params[i]) || IsInOut(stmt->paramDescs[i], &stmt->params[i]))
            return true;
    return false;
}

static bool HasOutputArrays(const StmtRec* stmt) { return stmt->curAPD->arraySize > 1 && HasOutputs(stmt); }

static SQLRETURN RefuseOutputArrays(StmtRec* stmt)
{
    StmtAddDiag(stmt, "Parameter arrays with output parameters are not supported", 0);
    return Post(stmt, SC_S1C00_NOT_CAPABLE);
}

// Finds the next (row, parameter) whose value comes at execution, from the stored position.
static bool ScanExecParams(StmtRec* stmt)
{
    uint16_t n = std::min<uint16_t>(stmt->paramDescCount, stmt->paramCapacity);
    for (; stmt->needDataRow < stmt->curAPD->arraySize; ++stmt->needDataRow, stmt->needDataParam = 0) {
        for (; stmt->needDataParam < n; ++stmt->needDataParam) {
            const ParamItem& p = stmt->params[stmt->needDataParam];
            if (RowIgnored(stmt, stmt->needDataRow)) break;
            const UnalignedLen length = ParamRow(stmt, p, stmt->needDataRow).length;
            if (p.number == stmt->needDataParam + 1 && length && IsDataAtExec(*length)) return true;
        }
    }
    stmt->needDataRow = 0;
    stmt->needDataParam = 0;
    return false;
}

// Whether a row of an input value has no buffer to read it from: only a NULL
// or a value that comes at execution needs none. Rows the application
// ignores are not read.
static bool LacksValueBuffer(const StmtRec* stmt, uint16_t n)
{
    for (uint16_t i = 0; i < n; ++i) {
        const ParamItem& p = stmt->params[i];
        if (p.value || IsOutput(stmt->paramDescs[i], &p)) continue;
        for (SQLULEN r = 0; r < stmt->curAPD->arraySize; ++r) {
            const ParamRowAt at = ParamRow(stmt, p, r);
            if (!at.length && !at.indicator) break;  // nothing bound: the wrong count, told apart
            if (RowIgnored(stmt, r) || (at.indicator && *at.indicator == SQL_NULL_DATA)) continue;
            if (!at.length || !IsDataAtExec(*at.length)) return true;
        }
    }
    return false;
}

SQLRETURN StmtExecuteNeedData(StmtRec* stmt)
{
    if (stmt->needDataState) return Post(stmt, SC_S1010_SEQUENCE);
    // A value without a buffer is refused before any value at execution is asked for.
    if (LacksValueBuffer(stmt, std::min<uint16_t>(stmt->paramDescCount, stmt->paramCapacity)))
        return Post(stmt, SC_S1009_INVALID_ARG);
    if (HasOutputArrays(stmt)) return RefuseOutputArrays(stmt);
    // An agent that asks for the values itself gets them during the execution.
    if (StreamsDataAtExec(stmt)) return SQL_SUCCESS;
    for (uint16_t i = 0; i < stmt->paramCapacity; ++i) {
        ParamItem& p = stmt->params[i];
        FreeRowBuffers(&p);
        if (!p.number) continue;
        p.rowData = (char**)calloc(stmt->curAPD->arraySize, sizeof(char*));
        p.rowLength = (SQLLEN*)calloc(stmt->curAPD->arraySize, sizeof(SQLLEN));
        if (!p.rowData || !p.rowLength) {
            FreeRowBuffers(&p);
            return Post(stmt, SC_S1001_NO_MEMORY);
        }
        p.rowCount = stmt->curAPD->arraySize;
    }
    stmt->needDataParam = 0;
    stmt->needDataRow = 0;
    stmt->currentParam = 0;
    if (ScanExecParams(stmt)) {
        stmt->needDataState = NEED_DATA_PARAMS;
        return SQL_NEED_DATA;
    }
    return SQL_SUCCESS;
}

SQLRETURN DoParamData(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    auto** out = (SQLPOINTER*)a[0];
    if (StmtCollectsColumns(stmt)) return NextExecColumn(stmt, out);
    if (StreamsDataAtExec(stmt)) return ParamDataStreamed(stmt, out);
    if (stmt->needDataState == NEED_DATA_ALL_IN) {
        if (stmt->IPD->rowsProcessedPtr) *stmt->IPD->rowsProcessedPtr = stmt->needDataRow + 1;
        return StmtExecute(stmt);
    }
    if (stmt->needDataState != NEED_DATA_PARAMS) return Post(stmt, SC_S1010_SEQUENCE);
    ParamItem& p = stmt->params[stmt->needDataParam];
    stmt->currentParam = (uint16_t)(stmt->needDataParam + 1);
    SQLULEN row = stmt->needDataRow;
    free(p.rowData[row]);
    p.rowData[row] = nullptr;
    p.rowLength[row] = 0;
    if (stmt->IPD->rowsProcessedPtr) *stmt->IPD->rowsProcessedPtr = row + 1;
    // The value's own element of a parameter array: applications find the
    // row's value through it (pyodbc keeps an object per row there).
    if (out) *out = (SQLPOINTER)ParamRow(stmt, p, row).value;
    // Move past this value; when none is left, the next call executes.
    ++stmt->needDataParam;
    SQLULEN keepRow = stmt->needDataRow;
    if (!ScanExecParams(stmt)) {
        stmt->needDataState = NEED_DATA_ALL_IN;
        stmt->needDataRow = keepRow;
    }
    stmt->currentRowOfPut = row;
    return SQL_NEED_DATA;
}

SQLRETURN DoPutData(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    const char* data = (const char*)a[0];
    auto len = (SQLLEN)a[1];
    if (StmtCollectsColumns(stmt)) return AppendColumnData(stmt, data, len);
    if (StreamsDataAtExec(stmt)) return PutDataStreamed(stmt, data, len);
    if (!stmt->needDataState || !stmt->currentParam) return Post(stmt, SC_S1010_SEQUENCE);
    ParamItem& p = stmt->params[stmt->currentParam - 1];
    SQLULEN row = stmt->currentRowOfPut;
    if (len == SQL_NULL_DATA) {
        free(p.rowData[row]);
        p.rowData[row] = nullptr;
        p.rowLength[row] = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    if (!data) return Post(stmt, SC_S1009_INVALID_ARG);
    if (p.fixedSize > 0) {
        // A fixed-size value comes whole, in one piece; its length argument is ignored.
        if (p.rowLength[row] > 0) return Post(stmt, SC_S1019_PIECES_TYPE);
        len = p.fixedSize;
    } else if (len == SQL_NTS) {
        len = TerminatedLength(p, data);
    }
    if (len < 0) return Post(stmt, len == DEFAULT_PARAM ? SC_S1C00_NOT_CAPABLE : SC_S1090_INVALID_LENGTH);
    // A piece of no bytes is still a value: the row holds a buffer from the
    // first piece on, so that pieces adding up to nothing give the empty
    // string or binary, never a NULL.
    SQLLEN have = p.rowLength[row] > 0 ? p.rowLength[row] : 0;
    char* grown = (char*)realloc(p.rowData[row], (size_t)std::max<SQLLEN>(have + len, 1));
    if (!grown) return Post(stmt, SC_S1001_NO_MEMORY);
    memcpy(grown + have, data, (size_t)len);
    p.rowData[row] = grown;
    p.rowLength[row] = have + len;
    return SQL_SUCCESS;
}

// Builds the block of input values: one column per input or input-output
// parameter, one row per paramset row.
// Rows marked SQL_PARAM_IGNORE are left out; used lists the paramset rows
// the block's rows come from.
static StatusCode BuildParamBlock(StmtRec* stmt, uint16_t n, ColBufSet** out, std::vector<SQLULEN>* used,
                                  bool streamed)
{
    *out = nullptr;
    bool paramOp = stmt->ownerConn->cn_caps & CAP_PARAM_OP;
    if (stmt->curAPD->arraySize > INT32_MAX) return SC_S1107_ROW_VALUE;
    used->clear();
    for (SQLULEN r = 0; r < stmt->curAPD->arraySize; ++r)
        if (!RowIgnored(stmt, r)) used->push_back(r);
    const SQLULEN rows = used->size();
    uint16_t cols = 0;
    for (uint16_t i = 0; i < n; ++i)
        if (!IsOutput(stmt->paramDescs[i], &stmt->params[i])) ++cols;
    auto* block = (ColBufSet*)calloc(1, sizeof(ColBufSet));
    if (!block || ColBufSetInit(block, cols) != ST_OK) {
        free(block);
        return SC_S1001_NO_MEMORY;
    }
    block->colCount = cols;
    // Column kinds and widths from the C types and the largest values.
    uint16_t c = 0;
    for (uint16_t i = 0; i < n; ++i) {
        const ParamItem& p = stmt->params[i];
        if (IsOutput(stmt->paramDescs[i], &p)) continue;
        int32_t fixed = 0;
        uint32_t kind = ParamKind(p.cType, &fixed);
        int64_t width = fixed;
        if (!fixed) {
            SQLLEN maxLen = 0;
            bool nulInside = false;
            for (SQLULEN r : *used) {
                const char* src;
                SQLLEN len = ValueLength(stmt, p, r, &src);
                std::string text;
                const bool asText = len > 0 && src && TextOfValue(p, src, &text);
                if (asText) len = (SQLLEN)text.size();
                UnwrapDateTimeEscape(p, &src, &len);
                if (len > 0 && IsHexForBinary(p)) kind = VK_VARBINARY4;
                else if (len > 0 && src && !asText) nulInside = nulInside || HoldsNul(kind, src, len);
                maxLen = std::max(maxLen, len);
            }
            // A NUL inside a text's length is part of the text: the column
            // then carries each value's length instead of ending it at a NUL.
            if (nulInside) kind = ValueKindInfoOf(kind)->widenTo;
            width = AgentBlockWidth(kind, maxLen, paramOp);
        }
        if (width <= 0 || width > INT32_MAX / 2) {
            ColBufSetFree(block);
            free(block);
            return SC_S1001_NO_MEMORY;
        }
        block->cols[c].kind = kind;
        block->cols[c].width = (int32_t)width;
        ++c;
    }
    if (ColBufSetAlloc(block, (int32_t)rows) != ST_OK) {
        ColBufSetFree(block);
        free(block);
        return SC_S1001_NO_MEMORY;
    }
    for (SQLULEN r = 0; r < rows; ++r) {
        c = 0;
        for (uint16_t i = 0; i < n; ++i) {
            const ParamItem& p = stmt->params[i];
            if (IsOutput(stmt->paramDescs[i], &p)) continue;
            ColBuf& col = block->cols[c++];
            uint8_t* cell = col.data + r * (size_t)col.width;
            const char* src;
            if (streamed) {
                const UnalignedLen length = ParamRow(stmt, p, (*used)[r]).length;
                if (length && IsDataAtExec(*length)) {
                    col.indicators[r] = IND_DATA_AT_EXEC;
                    continue;
                }
            }
            SQLLEN len = ValueLength(stmt, p, (*used)[r], &src);
            if (len == SQL_NULL_DATA || !src) {
                col.indicators[r] = -1;
                continue;
            }
            col.indicators[r] = 0;
            std::string scratch;
            if (!AgentValue(p, &src, &len, &scratch)) {
                ColBufSetFree(block);
                free(block);
                return SC_22018_CAST_VALUE;
            }
            AgentBlockPut(col, cell, src, len);
        }
    }
    block->rowCount = (int32_t)rows;
    *out = block;
    return ST_OK;
}

// Moves the values of output and input-output parameters into the application's
// buffers. A value cut to its buffer, or that lost a fraction, makes the
// execution answer with its warning; a conversion that fails is the answer.
static SQLRETURN StmtGetOutputParams(StmtRec* stmt, uint16_t n)
{
    StmtFreeFetchBuffers(stmt);
    const DRV_OPS* ops = StmtOps(stmt);
    StatusCode st = ops->Fetch ? ops->Fetch(stmt->hAgentStmt, 0, &stmt->rowCache) : SC_S1C00_NOT_CAPABLE;
    if (st != ST_OK) {
        StmtPullAgentMsgs(stmt);
        return Post(stmt, st);
    }
    uint16_t outCol = 0;
    SQLRETURN result = SQL_SUCCESS;
    for (uint16_t i = 0; i < n; ++i) {
        const ParamItem& p = stmt->params[i];
        const bool out = IsOutput(stmt->paramDescs[i], &p) || IsInOut(stmt->paramDescs[i], &p);
        if (!out && !IsProcMarker(stmt->paramDescs[i])) continue;
        ++outCol;
        if (!out || !p.value) continue;
        const ParamRowAt at = ParamRow(stmt, p, 0);
        ColBinding b{outCol, p.cType, p.decimalDigits, const_cast<char*>(at.value),
                     (p.cType == SQL_C_CHAR || p.cType == SQL_C_BINARY || p.cType == SQL_C_WCHAR) ? p.bufferLength
                                                                                               : p.fixedSize,
                     (SQLLEN*)const_cast<char*>(at.length.at), (SQLLEN*)const_cast<char*>(at.indicator.at), 0};
        SQLRETURN rc = GetOutputColumn(stmt, &b);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
        if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
    }
    return result;
}

// Writes the parameter status array: the first done rows of the block ran;
// after a failure the next one failed and the rest did not run; ignored rows
// did not run either.
static void SetParamStatuses(StmtRec* stmt, const std::vector<SQLULEN>& used, size_t done, bool failed)
{
    SQLUSMALLINT* out = stmt->IPD->arrayStatusPtr;
    if (!out) return;
    for (SQLULEN r = 0; r < stmt->curAPD->arraySize; ++r) out[r] = SQL_PARAM_UNUSED;
    for (size_t k = 0; k < used.size(); ++k) {
        if (k < done) out[used[k]] = SQL_PARAM_SUCCESS;
        else if (k == done && failed) out[used[k]] = SQL_PARAM_ERROR;
    }
}

// Steps after the agent ran the statement: rows processed, statuses, the open
// cursor and output parameters. used is NULL for a streamed execution, whose
// statuses stay "diagnostics unavailable".
static SQLRETURN StmtExecuteFinish(StmtRec* stmt, StatusCode st, uint16_t n, const std::vector<SQLULEN>* used,
                                   size_t rowsSent)
{
    stmt->needDataState = 0;
    stmt->currentParam = 0;
    const bool substitutes = StmtTakeSubstitution(stmt, &st);
    const bool warned = StmtTakeWarning(stmt, &st);
    stmt->pendingCode = st;
    StmtFreeResultDescs(stmt);
    if (st != ST_OK && st != SC_IM906_OUTPUT_PARAMS) {
        StmtPullAgentMsgs(stmt);
        SQLLEN done = 0;
        const bool known = StmtGetRowCount(stmt, &done) == ST_OK && done >= 0;
        if (stmt->IPD->rowsProcessedPtr && known) *stmt->IPD->rowsProcessedPtr = (SQLULEN)done + 1;
        // The rows before the failing one ran; the rows after it did not.
        if (used) SetParamStatuses(stmt, *used, known ? (size_t)done : 0, true);
        return st == SC_IM902_DS_WARNING ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
    }
    if (stmt->IPD->rowsProcessedPtr) *stmt->IPD->rowsProcessedPtr = rowsSent;
    if (used) SetParamStatuses(stmt, *used, used->size(), false);
    stmt->stFlags |= STF_CURSOR_OPEN;
    stmt->state = 2;
    stmt->pendingCode = ST_OK;
    return StmtSubstituted(stmt, substitutes,
                           StmtWarned(warned, HasOutputs(stmt) ? StmtGetOutputParams(stmt, n) : StmtNoRowsAnswer(stmt)));
}

SQLRETURN StmtExecuteWithParams(StmtRec* stmt)
{
    uint16_t n = std::min<uint16_t>(stmt->paramDescCount, stmt->paramCapacity);
    if (n < stmt->paramDescCount) return Post(stmt, SC_07001_WRONG_PARAM_COUNT);
    const bool streamed = StreamsDataAtExec(stmt);
    for (uint16_t i = 0; i < n; ++i) {
        const ParamItem& p = stmt->params[i];
        if (streamed && IsOutput(stmt->paramDescs[i], &p)) continue;
        if (!p.number || (!p.value && !p.octetLengthPtr && !p.indicatorPtr))
            return Post(stmt, streamed ? SC_S1009_INVALID_ARG : SC_07001_WRONG_PARAM_COUNT);
    }
    // Negative lengths mean NULL, a terminated text or data at execution;
    // any other is refused before anything runs.
    for (uint16_t i = 0; i < n; ++i) {
        const ParamItem& p = stmt->params[i];
        if (IsOutput(stmt->paramDescs[i], &p)) continue;
        for (SQLULEN r = 0; r < stmt->curAPD->arraySize; ++r) {
            const UnalignedLen len = ParamRow(stmt, p, r).length;
            if (!len || *len >= 0 || *len == SQL_NTS || *len == SQL_NULL_DATA || IsDataAtExec(*len)) continue;
            return Post(stmt, *len == DEFAULT_PARAM ? SC_S1C00_NOT_CAPABLE : SC_S1090_INVALID_LENGTH);
        }
    }
    stmt->needDataState = 0;
    if (HasOutputArrays(stmt)) return RefuseOutputArrays(stmt);
    if (streamed && stmt->IPD->arrayStatusPtr)
        for (SQLULEN r = 0; r < stmt->curAPD->arraySize; ++r) stmt->IPD->arrayStatusPtr[r] = SQL_PARAM_DIAG_UNAVAILABLE;
    const DRV_OPS* ops = StmtOps(stmt);
    ColBufSet* block = nullptr;
    std::vector<SQLULEN> used;
    StatusCode st = BuildParamBlock(stmt, n, &block, &used, streamed);
    if (st != ST_OK) return Post(stmt, st);
    bool sendTypes = (stmt->stFlags & STF_NEED_TYPES) && !(stmt->stFlags & STF_TYPES_SENT);
    if (!(stmt->ownerConn->cn_caps & CAP_EXECUTE2) || !ops->ExecDirect) {
        ColBufSetFree(block);
        free(block);
        return Post(stmt, SC_S1C00_NOT_CAPABLE);
    }
    // The agent owns the block from the call on.
    st = ops->ExecDirect(stmt->hAgentStmt, nullptr, block, sendTypes ? n : 0, sendTypes ? stmt->paramTypes : nullptr);
    if (sendTypes) stmt->stFlags |= STF_TYPES_SENT;
    if (streamed && st == SC_IM922_AGENT_NEEDS_DATA) {
        stmt->needDataState = NEED_DATA_PARAMS;
        stmt->currentParam = 0;
        stmt->pendingCode = ST_OK;
        return SQL_NEED_DATA;
    }
    return StmtExecuteFinish(stmt, st, n, streamed ? nullptr : &used, used.size());
}

// SQLParamData of the streamed path: the agent names the value it needs next,
// or, when it needs none, has finished the execution.
static SQLRETURN ParamDataStreamed(StmtRec* stmt, SQLPOINTER* out)
{
    if (stmt->needDataState != NEED_DATA_PARAMS) return Post(stmt, SC_S1010_SEQUENCE);
    const DRV_OPS* ops = StmtOps(stmt);
    if (!ops->ParamData) return Post(stmt, SC_S1C00_NOT_CAPABLE);
    int32_t item = 0, row = 0, spare1 = 0, spare2 = 0;
    StatusCode st = ops->ParamData(stmt->hAgentStmt, &item, &row, &spare1, &spare2);
    const uint16_t n = std::min<uint16_t>(stmt->paramDescCount, stmt->paramCapacity);
    if (st != SC_IM922_AGENT_NEEDS_DATA) return StmtExecuteFinish(stmt, st, n, nullptr, stmt->curAPD->arraySize);
    if (item < 0 || item >= n || row < 0 || (SQLULEN)row >= stmt->curAPD->arraySize) {
        // The agent asked for something that is not there: nothing can finish the execution.
        stmt->needDataState = 0;
        return Post(stmt, SC_S1000_GENERAL);
    }
    if (stmt->IPD->rowsProcessedPtr) *stmt->IPD->rowsProcessedPtr = (SQLULEN)row + 1;
    stmt->currentParam = (uint16_t)(item + 1);
    stmt->currentRowOfPut = (SQLULEN)row;
    if (out) *out = (SQLPOINTER)ParamRow(stmt, stmt->params[item], (SQLULEN)row).value;
    return SQL_NEED_DATA;
}

// SQLPutData of the streamed path: each piece goes to the agent at once, as a
// value of the kind its C type gives, converted as the collecting path does
// (AgentValue).
static SQLRETURN PutDataStreamed(StmtRec* stmt, const char* data, SQLLEN len)
{
    if (!stmt->needDataState || !stmt->currentParam) return Post(stmt, SC_S1010_SEQUENCE);
    if (len == DEFAULT_PARAM) return Post(stmt, SC_S1C00_NOT_CAPABLE);
    if (len < 0 && len != SQL_NTS && len != SQL_NULL_DATA) return Post(stmt, SC_S1090_INVALID_LENGTH);
    const ParamItem& p = stmt->params[stmt->currentParam - 1];
    const DRV_OPS* ops = StmtOps(stmt);
    if (!ops->PutData) return Post(stmt, SC_S1C00_NOT_CAPABLE);
    int32_t fixed = 0;
    uint32_t kind = ParamKind(p.cType, &fixed);
    StatusCode st;
    if (len == SQL_NULL_DATA) {
        st = ops->PutData(stmt->hAgentStmt, kind, 1, nullptr, 0);
    } else {
        if (!data) return Post(stmt, SC_S1009_INVALID_ARG);
        if (fixed > 0) {
            len = fixed;
        } else if (len == SQL_NTS) {
            len = TerminatedLength(p, data);
        }
        std::string scratch;
        if (!AgentValue(p, &data, &len, &scratch)) return Post(stmt, SC_22018_CAST_VALUE);
        if (IsHexForBinary(p)) kind = VK_VARBINARY4;
        if (len > INT32_MAX) return Post(stmt, SC_S1090_INVALID_LENGTH);
        st = ops->PutData(stmt->hAgentStmt, kind, 0, data, (int32_t)len);
    }
    if (st != ST_OK) {
        StmtPullAgentMsgs(stmt);
        return Post(stmt, st);
    }
    return SQL_SUCCESS;
}

SQLRETURN DoNumParams(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    if (stmt->state != 2) return Post(stmt, SC_S1010_SEQUENCE);
    if (auto* out = (SQLSMALLINT*)a[0]) *out = (SQLSMALLINT)stmt->paramDescCount;
    return SQL_SUCCESS;
}

// The same value rules serve the new-value blocks of positioned and bulk
// operations: a column's kind follows its C type (hex text for a binary
// column becomes bytes), and each value goes as the agent takes it.
uint32_t AgentBlockKind(SQLSMALLINT cType, SQLSMALLINT sqlType, int32_t* fixedWidth)
{
    ParamItem p{};
    p.cType = cType;
    p.sqlType = sqlType;
    uint32_t kind = ParamKind(cType, fixedWidth);
    return IsHexForBinary(p) ? (uint32_t)VK_VARBINARY4 : kind;
}

bool AgentBlockValue(SQLSMALLINT cType, SQLSMALLINT sqlType, const char** src, SQLLEN* len, std::string* scratch)
{
    ParamItem p{};
    p.cType = cType;
    p.sqlType = sqlType;
    return AgentValue(p, src, len, scratch);
}

uint32_t AgentBlockKindHolding(uint32_t kind, const char* src, SQLLEN len)
{
    return len > 0 && src && HoldsNul(kind, src, len) ? ValueKindInfoOf(kind)->widenTo : kind;
}

int64_t AgentBlockWidth(uint32_t kind, int64_t longest, bool terminated)
{
    const int64_t nul = terminated ? 1 : 0;
    if (kind == VK_VARBINARY4 || kind == VK_VARCHAR4) return ValueKindWidth(kind, longest);
    if (kind == VK_WVARCHAR4) return ValueKindWidth(kind, longest / 2);
    if (kind == VK_WCHAR) return ValueKindWidth(VK_WCHAR, std::max<int64_t>(longest / 2 + nul, 1));
    return std::max<int64_t>(longest + nul, 1);
}

void AgentBlockPut(const ColBuf& col, uint8_t* cell, const char* src, SQLLEN len)
{
    const ValueKindInfo* k = ValueKindInfoOf(col.kind);
    if (k->shape == VS_PREFIX) {
        const int64_t room = col.width - k->prefixBytes;
        const int64_t n = std::min<int64_t>(len, room) / k->unitBytes;
        const auto units = (uint32_t)n;
        memcpy(cell, &units, 4);
        memcpy(cell + 4, src, (size_t)(n * k->unitBytes));
    } else {
        memcpy(cell, src, (size_t)std::min<SQLLEN>(len, col.width));
    }
}
