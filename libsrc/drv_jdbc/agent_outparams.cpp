// Procedure output parameters.
#include "drv_jdbc/agent_outparams.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drv_jdbc/agent_callargs.h"
#include "drv_jdbc/agent_params.h"
#include "drv_jdbc/agent_result.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jni_call.h"
#include "util/colbuf.h"
#include "util/log.h"
#include "util/sqlstate.h"

namespace {

constexpr jint kValueFrame = 16;   // local references made while reading one value

JClassRef c_cstmt{"java/sql/CallableStatement"};
JClassRef c_resultSet{"java/sql/ResultSet"};
JClassRef c_utilDate{"java/util/Date"};
JClassRef c_timestamp{"java/sql/Timestamp"};
JClassRef c_bigDecimal{"java/math/BigDecimal"};

// The getters output values are read with: a CallableStatement's, or a
// ResultSet's for a call that gives its outputs as the row it returns (the
// same names and signatures).
struct Getters {
    JMethodRef wasNull, getBoolean, getByte, getShort, getInt, getLong, getFloat, getDouble, getDate, getTime,
        getTimestamp, getString, getBytes, getBigDecimal, getObjectAs;
};
#define KVT_GETTERS(cls)                                                                                       \
    {{cls, "wasNull", "()Z"},                                                                                  \
     {cls, "getBoolean", "(I)Z"},                                                                              \
     {cls, "getByte", "(I)B"},                                                                                 \
     {cls, "getShort", "(I)S"},                                                                                \
     {cls, "getInt", "(I)I"},                                                                                  \
     {cls, "getLong", "(I)J"},                                                                                 \
     {cls, "getFloat", "(I)F"},                                                                                \
     {cls, "getDouble", "(I)D"},                                                                               \
     {cls, "getDate", "(I)Ljava/sql/Date;"},                                                                   \
     {cls, "getTime", "(I)Ljava/sql/Time;"},                                                                   \
     {cls, "getTimestamp", "(I)Ljava/sql/Timestamp;"},                                                         \
     {cls, "getString", "(I)Ljava/lang/String;"},                                                              \
     {cls, "getBytes", "(I)[B"},                                                                               \
     {cls, "getBigDecimal", "(I)Ljava/math/BigDecimal;"},                                                     \
     {cls, "getObject", "(ILjava/lang/Class;)Ljava/lang/Object;"}}
Getters g_call KVT_GETTERS(&c_cstmt);
Getters g_row KVT_GETTERS(&c_resultSet);
#undef KVT_GETTERS

// Where output values are read: the object, its getters, and whether it is
// the CallableStatement.
struct Source {
    jobject object;
    Getters* g;
    bool callable;
};

JMethodRef m_toPlainString{&c_bigDecimal, "toPlainString", "()Ljava/lang/String;"};
JMethodRef m_doubleValue{&c_bigDecimal, "doubleValue", "()D"};

// java.sql.Date answers only the date fields, java.sql.Time only the time
// fields (the others throw), java.sql.Timestamp all of them.
JMethodRef m_year{&c_utilDate, "getYear", "()I"};
JMethodRef m_month{&c_utilDate, "getMonth", "()I"};
JMethodRef m_day{&c_utilDate, "getDate", "()I"};
JMethodRef m_hours{&c_utilDate, "getHours", "()I"};
JMethodRef m_minutes{&c_utilDate, "getMinutes", "()I"};
JMethodRef m_seconds{&c_utilDate, "getSeconds", "()I"};
JMethodRef m_nanos{&c_timestamp, "getNanos", "()I"};
JClassRef c_localTime{"java/time/LocalTime"};
JMethodRef m_toNanoOfDay{&c_localTime, "toNanoOfDay", "()J"};
JMethodRef m_millis{&c_utilDate, "getTime", "()J"};

template <typename T>
void Put(uint8_t* cell, size_t offset, T v)
{
    memcpy(cell + offset, &v, sizeof v);
}

bool IsLongKind(uint32_t kind) { return kind == VK_VARCHAR_PTR || kind == VK_VARBINARY_PTR || kind == VK_WVARCHAR_PTR; }

// A new NUL-terminated copy of n bytes (two NULs: wide text ends with a 0 unit).
void* CopyBytes(const void* data, size_t n)
{
    auto* p = static_cast<uint8_t*>(calloc(n + 2, 1));
    if (p && n) memcpy(p, data, n);
    return p;
}

// The long kind an output column of this kind is read into; 0 when it keeps its kind.
uint32_t LongKindFor(uint32_t kind)
{
    switch (kind) {
    case VK_CHAR:
    case VK_CHAR_NTS:
    case VK_VARCHAR1:
    case VK_VARCHAR2:
    case VK_VARCHAR4: return VK_VARCHAR_PTR;
    case VK_BINARY:
    case VK_VARBINARY1:
    case VK_VARBINARY2:
    case VK_VARBINARY4: return VK_VARBINARY_PTR;
    case VK_WCHAR:
    case VK_WCHAR_NTS:
    case VK_WVARCHAR4: return VK_WVARCHAR_PTR;
    default: return 0;
    }
}

// Turns a bounded text or binary column into its long kind, every row's value kept.
StatusCode WidenToLong(ColBuf* col, int32_t rows, uint32_t longKind)
{
    ColBuf wide{longKind, (int32_t)sizeof(ColBufLongCell), nullptr, nullptr};
    StatusCode st = ColBufAlloc(&wide, rows);
    if (st != ST_OK) return st;
    for (int32_t r = 0; r < rows; ++r) {
        wide.indicators[r] = col->indicators[r];
        if (col->indicators[r] == COLBUF_IND_NULL) continue;
        const uint8_t* data = nullptr;
        size_t n = 0;
        agentValueBytes(col, r, &data, &n);
        void* copy = CopyBytes(data, n);
        if (!copy) {
            ColBufFree(&wide, rows);
            return SC_S1001_NO_MEMORY;
        }
        ColBufPutLong(ColBufCell(&wide, (size_t)r), (uint32_t)(longKind == VK_WVARCHAR_PTR ? n / 2 : n), copy);
    }
    ColBufFree(col, rows);
    *col = wide;
    return ST_OK;
}

// A column of another kind in place of col, every row NULL until read.
StatusCode Retype(ColBuf* col, int32_t rows, uint32_t kind)
{
    ColBuf fresh{kind, ValueKindWidth(kind, 0), nullptr, nullptr};
    StatusCode st = ColBufAlloc(&fresh, rows);
    if (st != ST_OK) return st;
    for (int32_t r = 0; r < rows; ++r) fresh.indicators[r] = COLBUF_IND_NULL;
    ColBufFree(col, rows);
    *col = fresh;
    return ST_OK;
}

// Calls a getter of the source for value `index`.
StatusCode Get(AgentStatement* s, const Source& from, JMethodRef* m, int32_t index, jvalue* out)
{
    if (jLogCalls())
        log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "%s.%s", from.callable ? "CallableStatement" : "ResultSet",
                  m->name);
    *out = jvalue{};
    if (jCallRef(s->env, from.object, m, out, (jint)index) == ST_OK) return ST_OK;
    return agentStmtJavaFailure(s);
}

// Stores date and time fields (year, month, day, hour, minute, second) in the
// cell layout of kind: a date or time takes three of them, a timestamp all
// six and the nanoseconds.
void PutDateTime(uint8_t* cell, uint32_t kind, const int16_t* f, int32_t nanos)
{
    const size_t first = kind == VK_TIME ? 3 : 0, n = kind == VK_TIMESTAMP ? 6 : 3;
    for (size_t i = 0; i < n; ++i) Put(cell, 2 * i, (uint16_t)f[first + i]);
    if (kind == VK_TIMESTAMP) Put(cell, 12, (uint32_t)nanos);
}

// Stores the fields of a java.sql.Date, Time or Timestamp (NULL: zeroes).
StatusCode StoreDateTime(AgentStatement* s, jobject value, uint32_t kind, uint8_t* cell)
{
    // java.util.Date's getters, with what each adds, for the fields in order.
    struct Field {
        JMethodRef* getter;
        int32_t add;
    };
    static const Field kFields[] = {{&m_year, 1900}, {&m_month, 1},   {&m_day, 0},
                                    {&m_hours, 0},   {&m_minutes, 0}, {&m_seconds, 0}};
    int16_t f[6] = {};
    int32_t nanos = 0;
    memset(cell, 0, kind == VK_TIMESTAMP ? 16 : 6);
    if (!value) return ST_OK;
    const size_t first = kind == VK_TIME ? 3 : 0, n = kind == VK_TIMESTAMP ? 6 : 3;
    for (size_t i = first; i < first + n; ++i) {
        jvalue r{};
        if (jCallRef(s->env, value, kFields[i].getter, &r) != ST_OK) return agentStmtJavaFailure(s);
        f[i] = (int16_t)(r.i + kFields[i].add);
    }
    if (kind == VK_TIMESTAMP) {
        jvalue r{};
        if (jCallRef(s->env, value, &m_nanos, &r) != ST_OK) return agentStmtJavaFailure(s);
        nanos = r.i;
    }
    PutDateTime(cell, kind, f, nanos);
    return ST_OK;
}

// A TIME output value with its fraction, into a timestamp cell (date fields
// 0): java.time's LocalTime where the driver gives one, else java.sql.Time's
// fields and milliseconds (pgjdbc gives only those).
StatusCode StoreTimeOfDay(AgentStatement* s, const Source& from, int32_t index, uint8_t* cell)
{
    JNIEnv* env = s->env;
    int16_t f[6] = {};
    jvalue r{};
    const jclass cls = jClass(env, &c_localTime);
    if (cls && jCallQuiet(env, from.object, &from.g->getObjectAs, &r, (jint)index, (jobject)cls) &&
        (!r.l || env->IsInstanceOf(r.l, cls))) {
        memset(cell, 0, 16);
        if (!r.l) return ST_OK;
        JLocal value(env, r.l);
        jvalue n{};
        if (jCallRef(env, r.l, &m_toNanoOfDay, &n) != ST_OK) return agentStmtJavaFailure(s);
        const int64_t seconds = n.j / 1000000000;
        f[3] = (int16_t)(seconds / 3600), f[4] = (int16_t)(seconds / 60 % 60), f[5] = (int16_t)(seconds % 60);
        PutDateTime(cell, VK_TIMESTAMP, f, (int32_t)(n.j % 1000000000));
        return ST_OK;
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (r.l) env->DeleteLocalRef(r.l);
    StatusCode st = Get(s, from, &from.g->getTime, index, &r);
    if (st != ST_OK) return st;
    JLocal value(env, r.l);
    if ((st = StoreDateTime(s, value.get(), VK_TIME, cell)) != ST_OK || !value.get()) return st;
    jvalue ms{};
    if (jCallRef(env, value.get(), &m_millis, &ms) != ST_OK) return agentStmtJavaFailure(s);
    for (int i = 0; i < 3; ++i) memcpy(&f[3 + i], cell + 2 * i, 2);
    PutDateTime(cell, VK_TIMESTAMP, f, (int32_t)((ms.j % 1000 + 1000) % 1000) * 1000000);
    return ST_OK;
}

// Replaces the value of a long cell by a new copy (NULL data: no value).
StatusCode StoreLong(AgentStatement* s, uint8_t* cell, const void* data, size_t bytes, uint32_t length)
{
    void* copy = nullptr;
    if (data && !(copy = CopyBytes(data, bytes))) return agentStmtMemoryFailure(s, SC_S1001_NO_MEMORY);
    free(ColBufGetLong(cell).ptr);
    ColBufPutLong(cell, data ? length : 0, copy);
    return ST_OK;
}

// java.sql.Types NUMERIC and DECIMAL: read with getBigDecimal.
bool IsDecimal(int32_t jdbcType) { return jdbcType == 2 || jdbcType == 3; }

// The text of output parameter `index` registered as java.sql.Types code
// `registered`, read with that type's getter (a local reference, NULL for a
// NULL): getString of a number is refused by some drivers.
StatusCode GetText(AgentStatement* s, const Source& from, int32_t index, int32_t registered, jvalue* out)
{
    StatusCode st = ST_OK;
    if (registered == -5 /* BIGINT */) {
        jvalue v{};
        if ((st = Get(s, from, &from.g->getLong, index, &v)) != ST_OK) return st;
        char text[24];
        snprintf(text, sizeof text, "%lld", (long long)v.j);
        out->l = s->env->NewStringUTF(text);
        return out->l ? ST_OK : agentStmtJavaFailure(s);
    }
    if (IsDecimal(registered)) {
        jvalue v{};
        if ((st = Get(s, from, &from.g->getBigDecimal, index, &v)) != ST_OK || !v.l) return st;
        JLocal number(s->env, v.l);
        return jCallRef(s->env, number.get(), &m_toPlainString, out) == ST_OK ? ST_OK : agentStmtJavaFailure(s);
    }
    return Get(s, from, &from.g->getString, index, out);
}

// Reads output parameter `index` (1-based), registered as java.sql.Types
// code `registered`, into row 0 of its column.
StatusCode ReadOutput(AgentStatement* s, const Source& from, ColBuf* col, int32_t index, int32_t registered)
{
    Getters& g = *from.g;
    JNIEnv* env = s->env;
    uint8_t* cell = ColBufCell(col, 0);
    jvalue r{};
    StatusCode st = ST_OK;
    switch (col->kind) {
    case VK_BIT:
        if ((st = Get(s, from, &g.getBoolean, index, &r)) == ST_OK) cell[0] = r.z ? 1 : 0;
        break;
    case VK_TINYINT:
        if ((st = Get(s, from, &g.getByte, index, &r)) == ST_OK) Put(cell, 0, (int8_t)r.b);
        break;
    case VK_SHORT:
        if ((st = Get(s, from, &g.getShort, index, &r)) == ST_OK) Put(cell, 0, (int16_t)r.s);
        break;
    case VK_LONG:
        if ((st = Get(s, from, &g.getInt, index, &r)) == ST_OK) Put(cell, 0, (int32_t)r.i);
        break;
    case VK_UTINYINT:
        if ((st = Get(s, from, &g.getShort, index, &r)) == ST_OK) Put(cell, 0, (uint8_t)r.s);
        break;
    case VK_USHORT:
        if ((st = Get(s, from, &g.getInt, index, &r)) == ST_OK) Put(cell, 0, (uint16_t)r.i);
        break;
    case VK_ULONG:
        if ((st = Get(s, from, &g.getLong, index, &r)) == ST_OK) Put(cell, 0, (uint32_t)r.j);
        break;
    case VK_FLOAT:
        if ((st = Get(s, from, &g.getFloat, index, &r)) == ST_OK) Put(cell, 0, (float)r.f);
        break;
    case VK_DOUBLE:
        if (IsDecimal(registered)) {
            if ((st = Get(s, from, &g.getBigDecimal, index, &r)) != ST_OK || !r.l) break;
            JLocal number(env, r.l);
            if (jCallRef(env, number.get(), &m_doubleValue, &r) != ST_OK) return agentStmtJavaFailure(s);
        } else if ((st = Get(s, from, &g.getDouble, index, &r)) != ST_OK) {
            break;
        }
        Put(cell, 0, (double)r.d);
        break;
    case VK_DATE:
    case VK_TIMESTAMP: {
        if (registered == 92 /* TIME */) {
            st = StoreTimeOfDay(s, from, index, cell);
            break;
        }
        int16_t f[6];
        int32_t nanos;
        if (jLocalDateTime(s, from.object, from.callable, index, col->kind == VK_TIMESTAMP, f, &nanos, &st)) {
            if (st == ST_OK) PutDateTime(cell, col->kind, f, nanos);
            break;
        }
        [[fallthrough]];
    }
    case VK_TIME: {
        JMethodRef* getter = col->kind == VK_DATE ? &g.getDate : col->kind == VK_TIME ? &g.getTime : &g.getTimestamp;
        if ((st = Get(s, from, getter, index, &r)) != ST_OK) break;
        JLocal value(env, r.l);
        st = StoreDateTime(s, value.get(), col->kind, cell);
        break;
    }
    case VK_VARCHAR_PTR: {
        if ((st = GetText(s, from, index, registered, &r)) != ST_OK) break;
        JLocal value(env, r.l);
        if (!value.get()) {
            st = StoreLong(s, cell, nullptr, 0, 0);
            break;
        }
        PinnedText pin{};
        if (jPinText(env, (jstring)value.get(), &pin, s->wide) != ST_OK) {
            st = agentStmtJavaFailure(s);
            break;
        }
        st = StoreLong(s, cell, pin.bytes ? pin.bytes : "", (size_t)pin.length, (uint32_t)pin.length);
        jUnpinText(env, &pin);
        break;
    }
    case VK_WVARCHAR_PTR: {
        if ((st = GetText(s, from, index, registered, &r)) != ST_OK) break;
        JLocal value(env, r.l);
        if (!value.get()) {
            st = StoreLong(s, cell, nullptr, 0, 0);
            break;
        }
        const jsize n = env->GetStringLength((jstring)value.get());
        auto* units = static_cast<jchar*>(calloc((size_t)n + 1, sizeof(jchar)));
        if (!units) return agentStmtMemoryFailure(s, SC_S1001_NO_MEMORY);
        env->GetStringRegion((jstring)value.get(), 0, n, units);
        free(ColBufGetLong(cell).ptr);
        ColBufPutLong(cell, (uint32_t)n, units);
        break;
    }
    case VK_VARBINARY_PTR: {
        if ((st = Get(s, from, &g.getBytes, index, &r)) != ST_OK) break;
        JLocal value(env, r.l);
        if (!value.get()) {
            st = StoreLong(s, cell, nullptr, 0, 0);
            break;
        }
        const jsize n = env->GetArrayLength((jbyteArray)value.get());
        auto* bytes = static_cast<jbyte*>(calloc((size_t)n + 2, 1));
        if (!bytes) return agentStmtMemoryFailure(s, SC_S1001_NO_MEMORY);
        env->GetByteArrayRegion((jbyteArray)value.get(), 0, n, bytes);
        free(ColBufGetLong(cell).ptr);
        ColBufPutLong(cell, (uint32_t)n, bytes);
        break;
    }
    default: {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Unknown type = %d in fetchCallProc", (int)col->kind);
        char text[80];
        snprintf(text, sizeof text, "Unknown type = %d in fetchCallProc", (int)col->kind);
        agentErrPostMsg(&s->errs, text, SC_S1000_GENERAL);
        return SC_S1000_GENERAL;
    }
    }
    if (st != ST_OK) return st;
    r = jvalue{};
    if (jCallRef(env, from.object, &g.wasNull, &r) != ST_OK) return agentStmtJavaFailure(s);
    col->indicators[0] = r.z ? COLBUF_IND_NULL : COLBUF_IND_VALUE;
    return ST_OK;
}

}  // namespace

StatusCode copyParamBlock(ColBufSet* out, const ColBufSet* params)
{
    *out = ColBufSet{};
    StatusCode st = ColBufSetInit(out, params->colCount);
    if (st != ST_OK) return st;
    for (uint16_t c = 0; c < params->colCount; ++c) {
        out->cols[c].kind = params->cols[c].kind;
        out->cols[c].width = params->cols[c].width;
    }
    out->colCount = params->colCount;
    const int32_t rows = params->rowCount;
    if ((st = ColBufSetAlloc(out, rows)) != ST_OK) {
        ColBufSetFree(out);
        return st;
    }
    for (uint16_t c = 0; c < params->colCount && rows > 0; ++c) {
        const ColBuf& from = params->cols[c];
        ColBuf& to = out->cols[c];
        memcpy(to.indicators, from.indicators, (size_t)rows * sizeof(int16_t));
        if (!IsLongKind(from.kind)) {
            memcpy(to.data, from.data, (size_t)rows * (size_t)from.width);
            continue;
        }
        // Long cells own their values: each copy gets its own.
        for (int32_t r = 0; r < rows; ++r) {
            const ColBufLongCell v = ColBufGetLong(ColBufCell(&from, (size_t)r));
            if (!v.ptr) continue;
            const size_t bytes = from.kind == VK_WVARCHAR_PTR ? (size_t)v.length * 2 : v.length;
            void* copy = CopyBytes(v.ptr, bytes);
            if (!copy) {
                ColBufSetFree(out);
                return agentStmtMemoryFailure(nullptr, SC_S1001_NO_MEMORY);
            }
            ColBufPutLong(ColBufCell(&to, (size_t)r), v.length, copy);
        }
    }
    out->rowCount = rows;
    return ST_OK;
}

namespace {

// Fills *out with a copy of the parameter block whose output columns hold
// the values read from the source: by parameter number from the
// CallableStatement, from a row by the parameter each stands for.
StatusCode ReadOutputs(AgentStatement* s, const Source& from, ColBufSet* out)
{
    if (!s->params) return ColBufSetInit(out, 0);
    StatusCode st = copyParamBlock(out, s->params);
    if (st != ST_OK) {
        agentErrPostMsg(&s->errs, "Memory allocation failure", st);
        return st;
    }
    if (out->rowCount == 0) return ST_OK;
    int32_t ordinal = 0;
    for (uint16_t i = 0; i < out->colCount; ++i) {
        if (agentParamSignature(s, i).paramType == PARAM_INPUT) continue;
        ++ordinal;
        ColBuf* col = &out->cols[i];
        // Read as the type it was registered with, in the kind that type
        // reads into (text narrow or wide as bound); the bound C type is
        // converted from there.
        int32_t registered = 0;
        const uint32_t longKind = LongKindFor(col->kind);
        uint32_t kind = agentOutputKind(agentParamSignature(s, i).sqlType, col->kind, &registered);
        if (!kind) kind = longKind ? longKind : col->kind;
        if (kind != col->kind) {
            st = kind == longKind ? WidenToLong(col, out->rowCapacity, longKind) : Retype(col, out->rowCapacity, kind);
            if (st != ST_OK) {
                ColBufSetFree(out);
                return st == SC_S1001_NO_MEMORY ? agentStmtMemoryFailure(s, SC_S1001_NO_MEMORY) : st;
            }
        }
        JLocalFrame frame(s->env, kValueFrame);
        if (!frame.ok()) return agentStmtJavaFailure(s);
        const int32_t at = from.callable ? i + 1 : agentCallOutputColumn(s, i, ordinal);
        if ((st = ReadOutput(s, from, col, at, registered)) != ST_OK) return st;
    }
    return ST_OK;
}

}  // namespace

StatusCode fetchCallProc(AgentStatement* s, ColBufSet* out)
{
    if (s->rowOutputs) return copyParamBlock(out, s->rowOutputs);
    return ReadOutputs(s, Source{s->jstmt, &g_call, true}, out);
}

StatusCode readCallRow(AgentStatement* s)
{
    auto* block = static_cast<ColBufSet*>(calloc(1, sizeof(ColBufSet)));
    if (!block) return agentStmtMemoryFailure(s, SC_S1001_NO_MEMORY);
    uint8_t has = 0;
    StatusCode st = jRsNext(s, s->jrs, &has);
    if (st == ST_OK) st = ReadOutputs(s, Source{s->jrs, &g_row, false}, block);
    // A call that gave no row gave no values: its outputs are NULL.
    for (uint16_t i = 0; st == ST_OK && !has && i < block->colCount && block->rowCount > 0; ++i)
        if (agentParamSignature(s, i).paramType != PARAM_INPUT) block->cols[i].indicators[0] = COLBUF_IND_NULL;
    if (st != ST_OK) {
        ColBufSetFree(block);
        free(block);
        return st;
    }
    agentFreeRowOutputs(s);
    s->rowOutputs = block;
    return ST_OK;
}

void agentFreeRowOutputs(AgentStatement* s)
{
    if (!s->rowOutputs) return;
    ColBufSetFree(s->rowOutputs);
    free(s->rowOutputs);
    s->rowOutputs = nullptr;
}
