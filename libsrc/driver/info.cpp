// SQLGetFunctions: which ODBC functions this driver serves; SQLGetInfo: the
// driver's own answers and the agent's, kept per connection.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/conn.h"
#include "driver/dispatcher.h"
#include "driver/functions.h"
#include "driver/handlers.h"
#include "util/sqlstate.h"
#include "util/str_util.h"
#include "util/type_helpers.h"
#include "util/utalloc.h"
#include "util/utf.h"

namespace {

// Linear search; an id that is absent from the table counts as not served.
bool Supported(unsigned fn)
{
    for (const DriverFunction& f : kDriverFunctions)
        if (f.id == fn) return f.served;
    return false;
}

}  // namespace

// rec is unused, since the answer comes only from kDriverFunctions; ids of 4000 and above are
// reported unsupported without a search.
SQLRETURN DoGetFunctions(void*, const ArgSlot* a)
{
    auto fn = (SQLUSMALLINT)a[0];
    auto* out = (SQLUSMALLINT*)a[1];
    if (!out) return SQL_SUCCESS;
    if (fn == SQL_API_ALL_FUNCTIONS) {
        // The ODBC 2 form writes one SQL_TRUE or SQL_FALSE for each function id from 0 to 99, so
        // the buffer must hold 100 values.
        for (unsigned i = 0; i < 100; ++i) out[i] = Supported(i) ? SQL_TRUE : SQL_FALSE;
    } else if (fn == SQL_API_ODBC3_ALL_FUNCTIONS) {
        memset(out, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
        // The bitmap form sets bit n & 15 of word n >> 4 for id n: id 1021 sets bit 13 of word 63.
        // The memset runs first, so every id that is not served reads as 0.
        for (const DriverFunction& f : kDriverFunctions)
            if (f.served) out[f.id >> 4] |= (SQLUSMALLINT)(1u << (f.id & 0xF));
    } else {
        *out = fn < 4000 && Supported(fn) ? SQL_TRUE : SQL_FALSE;
    }
    return SQL_SUCCESS;
}

// ---- SQLGetInfo ---------------------------------------------------------------

namespace {

// The values 0, 1 and 2 index FindAgentInfo's per-kind counters and choose which cache array holds
// an answer.
enum class InfoKind : uint8_t { Text, Short, Long };

// Information types the agent answers, each range of one kind. A type's cache
// slot is its place among the types of its kind, in table order.
struct AgentInfoRange {
    uint16_t first;
    // Inclusive, like first.
    uint16_t last;
    InfoKind kind;
};
// Slots count from 0 per kind across the ranges in table order. Type 17 is Text and comes after
// 6-7, 10-11 and 13-14 (six slots), so its slot is 6 + (17 - 16) = 7. Inserting a range moves the
// slots of every later range of its kind.
constexpr AgentInfoRange kAgentInfo[] = {
    {6, 7, InfoKind::Text},       {10, 11, InfoKind::Text},     {13, 14, InfoKind::Text},
    {16, 21, InfoKind::Text},     {25, 25, InfoKind::Text},     {27, 27, InfoKind::Text},
    {29, 29, InfoKind::Text},     {36, 42, InfoKind::Text},     {45, 45, InfoKind::Text},
    {47, 47, InfoKind::Text},     {73, 73, InfoKind::Text},     {87, 87, InfoKind::Text},
    {89, 90, InfoKind::Text},     {94, 94, InfoKind::Text},     {103, 103, InfoKind::Text},
    {111, 111, InfoKind::Text},   {113, 113, InfoKind::Text},   {10000, 10000, InfoKind::Text},
    {10002, 10004, InfoKind::Text},
    {0, 1, InfoKind::Short},      {12, 12, InfoKind::Short},    {15, 15, InfoKind::Short},
    {22, 24, InfoKind::Short},    {28, 28, InfoKind::Short},    {30, 35, InfoKind::Short},
    {46, 46, InfoKind::Short},    {74, 75, InfoKind::Short},    {84, 85, InfoKind::Short},
    {88, 88, InfoKind::Short},    {93, 93, InfoKind::Short},    {97, 101, InfoKind::Short},
    {106, 107, InfoKind::Short},  {114, 114, InfoKind::Short},  {116, 116, InfoKind::Short},
    {10005, 10005, InfoKind::Short}, {10022, 10022, InfoKind::Short},
    {3, 5, InfoKind::Long},       {8, 8, InfoKind::Long},       {26, 26, InfoKind::Long},
    {43, 44, InfoKind::Long},     {48, 52, InfoKind::Long},     {72, 72, InfoKind::Long},
    {76, 76, InfoKind::Long},     {78, 83, InfoKind::Long},     {86, 86, InfoKind::Long},
    {91, 92, InfoKind::Long},     {95, 96, InfoKind::Long},     {102, 102, InfoKind::Long},
    {104, 105, InfoKind::Long},   {108, 110, InfoKind::Long},   {112, 112, InfoKind::Long},
    {115, 115, InfoKind::Long},   {117, 170, InfoKind::Long},   {172, 172, InfoKind::Long},
    {10001, 10001, InfoKind::Long}, {10021, 10021, InfoKind::Long},
};

// The type whose answer this one shares.
constexpr uint16_t kSameAnswer[][2] = {{65003, SQL_OJ_CAPABILITIES}};

// Sums the inclusive range sizes; because it is constexpr, the asserts below fail the build if a
// kind outgrows its InfoCache array.
constexpr size_t CountOfKind(InfoKind k)
{
    size_t n = 0;
    for (const auto& r : kAgentInfo)
        if (r.kind == k) n += (size_t)(r.last - r.first + 1);
    return n;
}
static_assert(CountOfKind(InfoKind::Text) <= sizeof InfoCache::text / sizeof(char*));
static_assert(CountOfKind(InfoKind::Short) <= sizeof InfoCache::num16 / sizeof(uint16_t));
static_assert(CountOfKind(InfoKind::Long) <= sizeof InfoCache::num32 / sizeof(uint32_t));

// The kind and cache slot of an agent-answered type; false for other types.
bool FindAgentInfo(uint16_t type, InfoKind* kind, size_t* slot)
{
    // Slots already taken by earlier ranges, indexed by the kind's value.
    size_t next[3] = {0, 0, 0};
    for (const auto& r : kAgentInfo) {
        auto k = (size_t)r.kind;
        if (type >= r.first && type <= r.last) {
            *kind = r.kind;
            *slot = next[k] + (size_t)(type - r.first);
            return true;
        }
        // A range that does not match adds its size to its kind's counter, so the slot found later
        // accounts for every earlier range of that kind.
        next[k] += (size_t)(r.last - r.first + 1);
    }
    return false;
}

// The conversion types the driver answers from the agent's type capabilities:
// the SQL type whose capability is needed (0: none) with its bits, and the
// answer's conversion bits without and with the wide character types.
struct ConvertInfo {
    uint16_t type;
    // 0 means the answer needs no capability check and no agent request.
    SQLSMALLINT capType;
    // Passed to TypeHasCapability, which needs only one of these bits in the agent's mask.
    uint32_t capBits;
    uint32_t narrow;
    uint32_t wide;
};
constexpr uint32_t kToText = SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_LONGVARCHAR;
constexpr uint32_t kWideText = SQL_CVT_WCHAR | SQL_CVT_WLONGVARCHAR | SQL_CVT_WVARCHAR;
constexpr uint32_t kToScalar = kToText | SQL_CVT_NUMERIC | SQL_CVT_DECIMAL | SQL_CVT_INTEGER | SQL_CVT_SMALLINT |
                               SQL_CVT_FLOAT | SQL_CVT_REAL | SQL_CVT_DOUBLE | SQL_CVT_BIT | SQL_CVT_TINYINT |
                               SQL_CVT_BIGINT;
constexpr uint32_t kToDate = kToText | SQL_CVT_DATE | SQL_CVT_TIMESTAMP;
constexpr uint32_t kToTime = kToText | SQL_CVT_TIME | SQL_CVT_TIMESTAMP;
constexpr uint32_t kToTimestamp = kToText | SQL_CVT_DATE | SQL_CVT_TIME | SQL_CVT_TIMESTAMP;
constexpr uint32_t kToBinary = kToText | SQL_CVT_BINARY | SQL_CVT_VARBINARY | SQL_CVT_LONGVARBINARY;
constexpr ConvertInfo kConvertInfo[] = {
    {SQL_CONVERT_BIGINT, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_BIT, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_CHAR, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_DECIMAL, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_DOUBLE, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_FLOAT, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_INTEGER, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_LONGVARCHAR, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_NUMERIC, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_REAL, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_SMALLINT, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_TINYINT, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_VARCHAR, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_WCHAR, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_WLONGVARCHAR, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_WVARCHAR, 0, 0, kToScalar, kToScalar | kWideText},
    {SQL_CONVERT_DATE, SQL_DATE, 0x200, kToDate, kToDate | kWideText},
    {SQL_CONVERT_TIME, SQL_TIME, 0x400, kToTime, kToTime | kWideText},
    {SQL_CONVERT_TIMESTAMP, SQL_TIMESTAMP, 0x800, kToTimestamp, kToTimestamp | kWideText},
    {SQL_CONVERT_BINARY, SQL_BINARY, 0xFFFFFFFF, kToBinary, kToBinary | kWideText},
    {SQL_CONVERT_VARBINARY, SQL_BINARY, 0xFFFFFFFF, kToBinary, kToBinary | kWideText},
    {SQL_CONVERT_LONGVARBINARY, SQL_BINARY, 0xFFFFFFFF, kToBinary, kToBinary | kWideText},
};
// Pins each composite mask to a fixed value, so any change to its makeup fails the build.
static_assert(kToScalar == 0x73FF && kToDate == 0x28301 && kToTime == 0x30301 && kToTimestamp == 0x38301 &&
              kToBinary == 0x40F01 && kWideText == 0xE00000);

// Each request code is one of these bases ORed with the info type; type 17 asks for 0x21040011 as
// text.
constexpr DRV_PROPCODE PROP_INFO_TEXT = 0x21040000;
constexpr DRV_PROPCODE PROP_INFO_NUMBER = 0x22040000;
// Capacity of the buffer that the agent writes a text answer into.
constexpr int32_t kInfoTextMax = 32767;

// memcpy allows an unaligned application buffer. bufLen is never consulted, and the length 2 is
// reported even when value is null.
SQLRETURN PutShort(void* value, SQLSMALLINT* outLen, uint16_t v)
{
    if (value) memcpy(value, &v, sizeof v);
    if (outLen) *outLen = sizeof v;
    return SQL_SUCCESS;
}

// Same as PutShort for a 4-byte answer.
SQLRETURN PutLong(void* value, SQLSMALLINT* outLen, uint32_t v)
{
    if (value) memcpy(value, &v, sizeof v);
    if (outLen) *outLen = sizeof v;
    return SQL_SUCCESS;
}

}  // namespace

// Numbers stay in place but count as absent once their has flags are 0; free on a null text does
// nothing, so a partly filled cache resets too.
void InfoCacheReset(InfoCache* cache)
{
    for (char*& t : cache->text) {
        free(t);
        t = nullptr;
    }
    memset(cache->has32, 0, sizeof cache->has32);
    memset(cache->has16, 0, sizeof cache->has16);
}

// A null text answers as the empty string. Truncation (01004, SQL_SUCCESS_WITH_INFO) is reported
// only when a buffer was given; without one the call only reports the length.
SQLRETURN InfoPutString(SQLSMALLINT* outLen, void* buf, SQLSMALLINT bufLen, ConnRec* conn, const char* text)
{
    int16_t n = 0;
    int rc = CopyStrOutLen(text ? text : "", (char*)buf, bufLen, &n);
    if (outLen) *outLen = n;
    if (rc != 0 && buf) {
        conn->pendingCode = SC_01004_TRUNCATED;
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

SQLRETURN InfoPutStringW(SQLSMALLINT* outLen, void* buf, SQLSMALLINT bufLen, ConnRec* conn, const char* text)
{
    size_t total = 0;
    // bufLen is in bytes, so 7 bytes hold 3 UTF-16 units, and a zero or negative length holds
    // none.
    size_t units = bufLen > 0 ? (size_t)bufLen / sizeof(SQLWCHAR) : 0;
    int rc = utf8_CopyToWideLen(text ? text : "", (uint16_t*)buf, units, &total);
    // total counts the units of the whole text. The byte length reported is capped at INT16_MAX,
    // and a longer text is reported as truncated even if the copy itself fit.
    if (outLen) *outLen = (SQLSMALLINT)std::min<size_t>(total * sizeof(SQLWCHAR), INT16_MAX);
    if (buf && (rc != 0 || total * sizeof(SQLWCHAR) > INT16_MAX)) {
        conn->pendingCode = SC_01004_TRUNCATED;
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Returns 1 when the agent's row for sqlType's default C type has any of bits in its convert mask,
// and 0 otherwise. It also returns 0, without posting anything, when the connection is not
// connected, has no operation table, or the reply fails or is not type 1.
int TypeHasCapability(ConnRec* conn, SQLSMALLINT sqlType, uint32_t bits)
{
    const DRV_OPS* ops = conn->cn_agentIface.table;
    if (conn->state != 2 || !ops || !ops->GetOpTable) return 0;
    DRV_OPTABLE req{1, 0, nullptr};
    if (ops->GetOpTable(conn->cn_hConn, &req) != ST_OK || req.type != 1 || !req.rows) return 0;
    int32_t version = conn->ownerEnv ? conn->ownerEnv->odbcVersion : SQL_OV_ODBC3;
    // The default C type follows the environment's ODBC version, so an ODBC 3 environment yields
    // SQL_C_TYPE_* codes, which the switch maps back.
    SQLSMALLINT cType = SqlToDefaultCType(sqlType, version);
    // The rows are numbered the ODBC 2 way.
    switch (cType) {
    case SQL_C_TYPE_DATE: cType = SQL_C_DATE; break;
    case SQL_C_TYPE_TIME: cType = SQL_C_TIME; break;
    case SQL_C_TYPE_TIMESTAMP: cType = SQL_C_TIMESTAMP; break;
    default: break;
    }
    for (int32_t i = 0; i < req.count; ++i)
        if (req.rows[i].sqlType == cType) return (req.rows[i].convertMask & bits) ? 1 : 0;
    return 0;
}

// Tries the fixed answers first, then the conversion masks, then the agent's answers through the
// connection's cache. Only that last step needs a connection, and an unknown type posts S1096
// before the connection is checked. A Short or Long answer ignores bufLen and the width.
SQLRETURN DoGetInfo(void* rec, const ArgSlot* a)
{
    auto* conn = (ConnRec*)rec;
    auto type = (SQLUSMALLINT)a[0];
    void* value = (void*)a[1];
    auto bufLen = (SQLSMALLINT)a[2];
    auto* outLen = (SQLSMALLINT*)a[3];
    bool wide = a[4] == WIDTH_WIDE;
    auto putText = [&](const char* text) {
        // A text answer needs the buffer's length; a number's buffer has none.
        if (value && bufLen < 0) {
            conn->pendingCode = SC_S1090_INVALID_LENGTH;
            return (SQLRETURN)SQL_ERROR;
        }
        return wide ? InfoPutStringW(outLen, value, bufLen, conn, text)
                    : InfoPutString(outLen, value, bufLen, conn, text);
    };

    // Answers that need no connection.
    switch (type) {
    case SQL_DATA_SOURCE_NAME: return putText(conn->cn_dsn ? conn->cn_dsn : "");
    case SQL_ODBC_API_CONFORMANCE: return PutShort(value, outLen, SQL_OAC_LEVEL1);
    case SQL_DRIVER_ODBC_VER: return putText("03.50");
    case SQL_DTC_TRANSITION_COST: return PutLong(value, outLen, SQL_DTC_ENLIST_EXPENSIVE | SQL_DTC_UNENLIST_EXPENSIVE);
    default: break;
    }
    for (const auto& c : kConvertInfo) {
        if (c.type != type) continue;
        bool ok = !c.capType || TypeHasCapability(conn, c.capType, c.capBits);
        // Without the capability the whole mask is 0; with it, a wide call also lists the wide
        // character types.
        return PutLong(value, outLen, ok ? (wide ? c.wide : c.narrow) : 0);
    }

    for (const auto& s : kSameAnswer)
        if (type == s[0]) type = s[1];
    InfoKind kind;
    size_t slot;
    if (!FindAgentInfo(type, &kind, &slot)) {
        conn->pendingCode = SC_S1096_INFO_TYPE;
        return SQL_ERROR;
    }
    if (conn->state != 2) {
        conn->pendingCode = SC_08003_NOT_CONNECTED;
        return SQL_ERROR;
    }
    InfoCache& cache = conn->cn_infoCache;
    // The current database can change under the connection: never cached.
    bool cacheable = type != SQL_DATABASE_NAME;
    switch (kind) {
    case InfoKind::Text:
        if (cacheable && cache.text[slot]) return putText(cache.text[slot]);
        break;
    // Numbers are cached for every type; only the text of SQL_DATABASE_NAME skips the cache.
    case InfoKind::Short:
        if (cache.has16[slot]) return PutShort(value, outLen, cache.num16[slot]);
        break;
    case InfoKind::Long:
        if (cache.has32[slot]) return PutLong(value, outLen, cache.num32[slot]);
        break;
    }

    const DRV_OPS* ops = conn->cn_agentIface.table;
    std::string text;
    uint32_t number = 0;
    uint16_t len = 0;
    // Stays IM001 when the agent offers no GetProperty.
    StatusCode st = SC_IM001_NOT_SUPPORTED;
    if (ops && ops->GetProperty) {
        if (kind == InfoKind::Text) {
            // The zero-filled buffer and the resize to strlen end the answer at its first NUL; the
            // len the agent returns is not used.
            text.assign((size_t)kInfoTextMax, '\0');
            st = ops->GetProperty(conn->cn_hConn, PROP_INFO_TEXT | type, text.data(), kInfoTextMax, &len);
            text.resize(strlen(text.c_str()));
        } else {
            st = ops->GetProperty(conn->cn_hConn, PROP_INFO_NUMBER | type, &number, sizeof number, &len);
        }
    }
    // The agent's status is posted as it is.
    if (st != ST_OK) {
        conn->pendingCode = st;
        PullAgentMsgs(conn, nullptr);
        return SQL_ERROR;
    }
    switch (kind) {
    case InfoKind::Text:
        // The cache owns this copy until InfoCacheReset frees it.
        if (cacheable) cache.text[slot] = s_strdup(text.c_str());
        return putText(text.c_str());
    case InfoKind::Short:
        // Keeps only the low 16 bits of the agent's 32-bit number, so 0x10002 becomes 2.
        cache.num16[slot] = (uint16_t)number;
        cache.has16[slot] = 1;
        return PutShort(value, outLen, (uint16_t)number);
    case InfoKind::Long:
        cache.num32[slot] = number;
        cache.has32[slot] = 1;
        return PutLong(value, outLen, number);
    }
    return SQL_ERROR;
}
