// Parameter binding: parameter blocks, signatures and the per-row setters.
#include "drv_jdbc/agent_params.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "drv_jdbc/agent_batch.h"
#include "drv_jdbc/agent_callargs.h"
#include "drv_jdbc/agent_block.h"
#include "drv_jdbc/agent_describe.h"
#include "drv_jdbc/agent_result.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/agent_watch.h"
#include "drv_jdbc/jni_call.h"
#include "util/colbuf.h"
#include "util/log.h"
#include "util/sqlstate.h"
#include "util/utf.h"
#include "util/value_text.h"

// Set by the library variant; absent (every family allowed) in programs that
// link the agent without one.
extern const int kvtWideLibrary __attribute__((weak));

namespace {

constexpr jint kParamFrame = 16;   // local references made while binding one parameter

// ---- the binding rules ------------------------------------------------------------

// What a value kind gives for binding.
enum Family : uint8_t { F_TEXT, F_SIGNED, F_UNSIGNED, F_FLOAT, F_DATETIME, F_BINARY, F_WIDE, F_COUNT, F_NONE };

constexpr Family kKindFamily[VK_COUNT] = {
    F_NONE,                                  // 0
    F_TEXT,                                  // 1 VK_CHAR
    F_UNSIGNED,                              // 2 VK_BIT
    F_SIGNED,   F_SIGNED,   F_SIGNED,        // 3 VK_TINYINT, 4 VK_SHORT, 5 VK_LONG
    F_UNSIGNED, F_UNSIGNED, F_UNSIGNED,      // 6 VK_UTINYINT, 7 VK_USHORT, 8 VK_ULONG
    F_FLOAT,    F_FLOAT,                     // 9 VK_FLOAT, 10 VK_DOUBLE
    F_DATETIME, F_DATETIME, F_DATETIME,      // 11 VK_DATE, 12 VK_TIME, 13 VK_TIMESTAMP
    F_BINARY,                                // 14 VK_BINARY
    F_TEXT,                                  // 15 VK_VARCHAR_PTR
    F_BINARY,                                // 16 VK_VARBINARY_PTR
    F_TEXT,     F_TEXT,     F_TEXT, F_TEXT,  // 17 VK_CHAR_NTS, 18-20 VK_VARCHAR1/2/4
    F_BINARY,   F_BINARY,   F_BINARY,        // 21-23 VK_VARBINARY1/2/4
    F_WIDE,     F_WIDE,     F_WIDE, F_WIDE,  // 24-27 wide text
};

// SQL types that bind alike.
enum Group : uint8_t {
    G_CHAR, G_NUMERIC, G_INTEGER, G_SMALLINT, G_TINYINT, G_REAL, G_DOUBLE, G_DATE, G_TIME, G_TIMESTAMP,
    G_LONGCHAR, G_LONGBINARY, G_BINARY, G_BIT, G_BIGINT, G_COUNT, G_NONE
};

// An ODBC SQL type, its group, the java.sql.Types code that
// registerOutParameter is given (the ODBC 2 date/time codes and the wide
// types differ from JDBC's: -8 is ROWID there), the one setNull is given
// (a NULL has no national character set: the wide types go as the plain
// kinds, which every JDBC driver knows), and the value kind an output
// parameter of the type is read into with the getter of its registered type
// (text: the kind the application's binding has, narrow or wide; a driver may
// refuse any other getter; a time: a timestamp cell, which keeps its
// fraction), converted from there to the bound C type.
struct SqlTypeRule {
    int16_t sqlType;
    Group group;
    int32_t jdbcType;
    int32_t nullJdbcType;
    uint32_t outKind;
};

constexpr uint32_t TEXT = VK_VARCHAR_PTR;
constexpr SqlTypeRule kSqlTypes[] = {
    {1, G_CHAR, 1, 1, TEXT},              {12, G_CHAR, 12, 12, TEXT},         {-8, G_CHAR, -15, 1, TEXT},
    {-9, G_CHAR, -9, 12, TEXT},           {-5, G_BIGINT, -5, -5, TEXT},       {2, G_NUMERIC, 2, 2, TEXT},
    {3, G_NUMERIC, 3, 3, TEXT},           {4, G_INTEGER, 4, 4, VK_LONG},      {5, G_SMALLINT, 5, 5, VK_SHORT},
    {-6, G_TINYINT, -6, -6, VK_TINYINT},  {7, G_REAL, 7, 7, VK_FLOAT},        {6, G_DOUBLE, 6, 6, VK_DOUBLE},
    {8, G_DOUBLE, 8, 8, VK_DOUBLE},       {9, G_DATE, 91, 91, VK_DATE},       {91, G_DATE, 91, 91, VK_DATE},
    {10, G_TIME, 92, 92, VK_TIMESTAMP},   {92, G_TIME, 92, 92, VK_TIMESTAMP}, {11, G_TIMESTAMP, 93, 93, VK_TIMESTAMP},
    {93, G_TIMESTAMP, 93, 93, VK_TIMESTAMP}, {-1, G_LONGCHAR, -1, -1, TEXT},  {-10, G_LONGCHAR, -16, -1, TEXT},
    {-4, G_LONGBINARY, -4, -4, VK_VARBINARY_PTR}, {-2, G_BINARY, -2, -2, VK_VARBINARY_PTR},
    {-3, G_BINARY, -3, -3, VK_VARBINARY_PTR}, {-7, G_BIT, -7, -7, VK_BIT},
};

// The setter a (group, family) pair binds with; the conversion follows from
// the family of the value and the setter.
enum Setter : uint8_t {
    X_NONE,        // refused: 43
    X_STRING,      // setString of the value's text (a date/time's literal, binary data's bytes as they are)
    X_BIGDECIMAL,  // setBigDecimal of new BigDecimal(text), a number's decimal text; a NaN or infinity: setDouble
    X_INT,         // setInt: whole part of the number, first 4 bytes of binary
    X_LONG,        // setLong
    X_SHORT,       // setShort, -32768..32767; first 2 bytes of binary
    X_INT_U16,     // unsigned up to 65535: setInt
    X_BYTE,        // setByte, -128..127; first byte of binary
    X_SHORT_U8,    // unsigned up to 255: setShort
    X_FLOAT,       // setFloat within the float range; first 4 bytes of binary
    X_DOUBLE,      // setDouble; first 8 bytes of binary
    X_DATE,        // setDate of the date/time value, or of the parsed text
    X_TIME,
    X_TIMESTAMP,
    X_CHARSTREAM,  // setCharacterStream of the text
    X_BINSTREAM,   // setBinaryStream of the bytes (a number's own bytes)
    X_BYTES,       // setBytes of the bytes (a number's own bytes)
    X_BOOLEAN,     // text starting with 1, T or t; a non-zero number or first byte
    X_BIGINT,      // setLong of the whole 64-bit value; text parsed exactly
};

//                                text          signed        unsigned      floating      date/time    binary        wide text
constexpr Setter kSetters[G_COUNT][F_COUNT] = {
    /* G_CHAR       */ {X_STRING,     X_STRING,     X_STRING,     X_STRING,     X_STRING,    X_STRING,     X_STRING},
    /* G_NUMERIC    */ {X_BIGDECIMAL, X_BIGDECIMAL, X_BIGDECIMAL, X_BIGDECIMAL, X_NONE,      X_BYTES,      X_BIGDECIMAL},
    /* G_INTEGER    */ {X_INT,        X_INT,        X_LONG,       X_INT,        X_NONE,      X_INT,        X_INT},
    /* G_SMALLINT   */ {X_SHORT,      X_SHORT,      X_INT_U16,    X_SHORT,      X_NONE,      X_SHORT,      X_SHORT},
    /* G_TINYINT    */ {X_BYTE,       X_BYTE,       X_SHORT_U8,   X_BYTE,       X_NONE,      X_BYTE,       X_BYTE},
    /* G_REAL       */ {X_FLOAT,      X_FLOAT,      X_FLOAT,      X_FLOAT,      X_NONE,      X_FLOAT,      X_FLOAT},
    /* G_DOUBLE     */ {X_DOUBLE,     X_DOUBLE,     X_DOUBLE,     X_DOUBLE,     X_NONE,      X_DOUBLE,     X_DOUBLE},
    /* G_DATE       */ {X_DATE,       X_NONE,       X_NONE,       X_NONE,       X_DATE,      X_NONE,       X_DATE},
    /* G_TIME       */ {X_TIME,       X_NONE,       X_NONE,       X_NONE,       X_TIME,      X_NONE,       X_TIME},
    /* G_TIMESTAMP  */ {X_TIMESTAMP,  X_NONE,       X_NONE,       X_NONE,       X_TIMESTAMP, X_NONE,       X_TIMESTAMP},
    /* G_LONGCHAR   */ {X_CHARSTREAM, X_CHARSTREAM, X_CHARSTREAM, X_CHARSTREAM, X_CHARSTREAM, X_CHARSTREAM, X_CHARSTREAM},
    /* G_LONGBINARY */ {X_CHARSTREAM, X_BINSTREAM,  X_BINSTREAM,  X_BINSTREAM,  X_NONE,      X_BINSTREAM,  X_CHARSTREAM},
    /* G_BINARY     */ {X_STRING,     X_BYTES,      X_BYTES,      X_BYTES,      X_NONE,      X_BYTES,      X_STRING},
    /* G_BIT        */ {X_BOOLEAN,    X_BOOLEAN,    X_BOOLEAN,    X_BOOLEAN,    X_NONE,      X_BOOLEAN,    X_BOOLEAN},
    /* G_BIGINT     */ {X_BIGINT,     X_BIGINT,     X_BIGINT,     X_BIGINT,     X_NONE,      X_BYTES,      X_BIGINT},
};

const SqlTypeRule* RuleOf(int16_t sqlType)
{
    for (const SqlTypeRule& r : kSqlTypes)
        if (r.sqlType == sqlType) return &r;
    return nullptr;
}

int32_t JdbcTypeOf(int16_t sqlType)
{
    const SqlTypeRule* r = RuleOf(sqlType);
    return r ? r->jdbcType : sqlType;
}

int32_t NullTypeOf(int16_t sqlType)
{
    const SqlTypeRule* r = RuleOf(sqlType);
    return r ? r->nullJdbcType : sqlType;
}

Family FamilyOf(uint32_t kind)
{
    if (kind >= VK_COUNT) return F_NONE;
    // Wide text binds as a Java string in every library: an application of a
    // single-byte library may still bind SQL_C_WCHAR values.
    return kKindFamily[kind];
}

// ---- Java classes and methods -----------------------------------------------------------

JClassRef c_pstmt{"java/sql/PreparedStatement"};
JClassRef c_cstmt{"java/sql/CallableStatement"};
JClassRef c_bigDecimal{"java/math/BigDecimal"};
JClassRef c_stringReader{"java/io/StringReader"};
JClassRef c_byteStream{"java/io/ByteArrayInputStream"};

JMethodRef m_clearParameters{&c_pstmt, "clearParameters", "()V"};
JMethodRef m_setNull{&c_pstmt, "setNull", "(II)V"};
JMethodRef m_setString{&c_pstmt, "setString", "(ILjava/lang/String;)V"};
JMethodRef m_setBigDecimal{&c_pstmt, "setBigDecimal", "(ILjava/math/BigDecimal;)V"};
JMethodRef m_setInt{&c_pstmt, "setInt", "(II)V"};
JMethodRef m_setLong{&c_pstmt, "setLong", "(IJ)V"};
JMethodRef m_setShort{&c_pstmt, "setShort", "(IS)V"};
JMethodRef m_setByte{&c_pstmt, "setByte", "(IB)V"};
JMethodRef m_setFloat{&c_pstmt, "setFloat", "(IF)V"};
JMethodRef m_setDouble{&c_pstmt, "setDouble", "(ID)V"};
JMethodRef m_setCharacterStream{&c_pstmt, "setCharacterStream", "(ILjava/io/Reader;I)V"};
JMethodRef m_setBinaryStream{&c_pstmt, "setBinaryStream", "(ILjava/io/InputStream;I)V"};
JMethodRef m_setBytes{&c_pstmt, "setBytes", "(I[B)V"};
JMethodRef m_setBoolean{&c_pstmt, "setBoolean", "(IZ)V"};
JMethodRef m_registerOut{&c_cstmt, "registerOutParameter", "(II)V"};
JClassRef c_paramMeta{"java/sql/ParameterMetaData"};
JMethodRef m_getParamMeta{&c_pstmt, "getParameterMetaData", "()Ljava/sql/ParameterMetaData;"};
JMethodRef m_getParamCount{&c_paramMeta, "getParameterCount", "()I"};
JMethodRef m_getParamType{&c_paramMeta, "getParameterType", "(I)I"};
JMethodRef m_getParamPrecision{&c_paramMeta, "getPrecision", "(I)I"};
JMethodRef m_getParamScale{&c_paramMeta, "getScale", "(I)I"};
JMethodRef m_getParamNullable{&c_paramMeta, "isNullable", "(I)I"};
JMethodRef m_getParamSigned{&c_paramMeta, "isSigned", "(I)Z"};
JMethodRef m_getParamTypeName{&c_paramMeta, "getParameterTypeName", "(I)Ljava/lang/String;"};
JMethodRef m_getParamClass{&c_paramMeta, "getParameterClassName", "(I)Ljava/lang/String;"};

JMethodRef m_newBigDecimal{&c_bigDecimal, "<init>", "(Ljava/lang/String;)V"};
JMethodRef m_newStringReader{&c_stringReader, "<init>", "(Ljava/lang/String;)V"};
JMethodRef m_newByteStream{&c_byteStream, "<init>", "([B)V"};

template <typename... A>
StatusCode CallStmt(AgentStatement* s, JMethodRef* m, A... args)
{
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "PreparedStatement.%s", m->name);
    if (jCallRef(s->env, s->jstmt, m, nullptr, args...) == ST_OK) return ST_OK;
    return agentStmtJavaFailure(s);
}

// A new object through a cached constructor; NULL with the exception pending.
template <typename... A>
jobject NewObject(JNIEnv* env, JMethodRef* ctor, A... args)
{
    jclass cls = jClass(env, ctor->owner);
    jmethodID id = cls ? jMethod(env, ctor) : nullptr;
    if (!id) return nullptr;
    jobject o = env->NewObject(cls, id, args...);
    if (env->ExceptionCheck() && o) {
        env->DeleteLocalRef(o);
        o = nullptr;
    }
    return o;
}

// ---- prepared values ------------------------------------------------------------

// The JDBC call that binds a value (korvanta/support/BatchWriter knows the same codes).
enum Call : int32_t {
    C_UNBOUND, C_NULL, C_STRING, C_WSTRING, C_BIGDECIMAL, C_INT, C_LONG, C_SHORT, C_BYTE, C_FLOAT, C_DOUBLE,
    C_DATE, C_TIME, C_TIMESTAMP, C_CHARSTREAM, C_WCHARSTREAM, C_BINSTREAM, C_BYTES, C_BOOLEAN
};

// One value converted for its call: every rule is applied, only the call is left.
struct Prepared {
    Call call = C_UNBOUND;
    int64_t integer = 0;    // whole numbers, booleans, the java.sql.Types code of a NULL
    double real = 0;        // C_FLOAT (already rounded to float) and C_DOUBLE
    ParamDateTime dt{};
    std::string bytes;      // UTF-8 text without NUL, or bytes
    std::u16string wide;    // C_WSTRING, C_WCHARSTREAM
};

// The fields of a date/time value as BatchWriter reads them: the year in bits
// 0-15, then month, day, hour, minute and second a byte each.
int64_t PackedDateTime(const ParamDateTime& t)
{
    return (int64_t)(uint16_t)t.year | (int64_t)(t.month & 0xFF) << 16 | (int64_t)(t.day & 0xFF) << 24 |
           (int64_t)(t.hour & 0xFF) << 32 | (int64_t)(t.minute & 0xFF) << 40 | (int64_t)(t.second & 0xFF) << 48;
}

// ---- values ---------------------------------------------------------------------

// One parameter value as its family gives it.
struct Value {
    Family family = F_NONE;
    uint32_t kind = 0;         // the block column's value kind
    std::string text;          // text; wide text in UTF-8
    std::u16string wide;       // wide text
    const uint8_t* bytes = nullptr;  // binary
    size_t length = 0;
    int64_t integer = 0;       // signed and unsigned numbers
    double real = 0;           // floating numbers
    ParamDateTime dt{};        // date/time kinds
};

template <typename T>
T Get(const uint8_t* cell, size_t offset = 0)
{
    T v;
    memcpy(&v, cell + offset, sizeof v);
    return v;
}

bool ReadValue(const ColBuf* cb, int32_t row, Value* v)
{
    v->family = FamilyOf(cb->kind);
    v->kind = cb->kind;
    const uint8_t* cell = ColBufCell(cb, (size_t)row);
    switch (v->family) {
    case F_TEXT:
    case F_BINARY: {
        const uint8_t* data = nullptr;
        size_t n = 0;
        agentValueBytes(cb, row, &data, &n);
        if (v->family == F_TEXT) v->text.assign(reinterpret_cast<const char*>(data), n);
        v->bytes = data;
        v->length = n;
        return true;
    }
    case F_WIDE: {
        const uint8_t* data = nullptr;
        size_t n = 0;
        agentValueBytes(cb, row, &data, &n);
        v->wide.resize(n / 2);
        if (n >= 2) memcpy(v->wide.data(), data, n / 2 * 2);
        // Room for the worst case: three bytes per unit.
        v->text.resize(v->wide.size() * UTF8_BYTES_PER_UNIT);
        const size_t bytes = utf8_FromWideN(v->wide.data(), v->wide.size(), v->text.data(), v->text.size(), nullptr);
        v->text.resize(bytes);
        return true;
    }
    case F_SIGNED:
        v->integer = cb->kind == VK_TINYINT ? Get<int8_t>(cell) : cb->kind == VK_SHORT ? Get<int16_t>(cell)
                                                                                        : Get<int32_t>(cell);
        return true;
    case F_UNSIGNED:
        v->integer = cb->kind == VK_USHORT ? Get<uint16_t>(cell) : cb->kind == VK_ULONG ? Get<uint32_t>(cell)
                                                                                         : Get<uint8_t>(cell);
        return true;
    case F_FLOAT:
        v->real = cb->kind == VK_FLOAT ? Get<float>(cell) : Get<double>(cell);
        return true;
    case F_DATETIME:
        if (cb->kind == VK_TIME) {
            v->dt.hour = Get<uint16_t>(cell, 0);
            v->dt.minute = Get<uint16_t>(cell, 2);
            v->dt.second = Get<uint16_t>(cell, 4);
            return true;
        }
        v->dt.year = Get<int16_t>(cell, 0);
        v->dt.month = Get<uint16_t>(cell, 2);
        v->dt.day = Get<uint16_t>(cell, 4);
        if (cb->kind == VK_TIMESTAMP) {
            v->dt.hour = Get<uint16_t>(cell, 6);
            v->dt.minute = Get<uint16_t>(cell, 8);
            v->dt.second = Get<uint16_t>(cell, 10);
            v->dt.fraction = Get<uint32_t>(cell, 12);
        }
        return true;
    default: return false;
    }
}

StatusCode Refuse(AgentStatement* s, int32_t index, StatusCode st, const char* what)
{
    char text[512];
    snprintf(text, sizeof text, "Parameter %d: %s", (int)index, what);
    agentErrPostMsg(&s->errs, text, st);
    return st;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trimmed(const std::string& t)
{
    size_t b = 0, e = t.size();
    while (b < e && IsBlank(t[b])) ++b;
    while (e > b && IsBlank(t[e - 1])) --e;
    return t.substr(b, e - b);
}

// The numeric value of a number, or of a text read as a decimal number.
StatusCode NumberOf(AgentStatement* s, int32_t index, const Value& v, double* out)
{
    switch (v.family) {
    case F_SIGNED:
    case F_UNSIGNED: *out = (double)v.integer; return ST_OK;
    case F_FLOAT: *out = v.real; return ST_OK;
    case F_TEXT:
    case F_WIDE: {
        const std::string t = Trimmed(v.text);
        StatusCode code = ST_OK;
        if (CharToDecimal(t.data(), t.size(), out, &code) < 0)
            return Refuse(s, index, code, code == SC_22003_OUT_OF_RANGE ? "Numeric value out of range"
                                                                        : "The text is not a number");
        return ST_OK;
    }
    default: return Refuse(s, index, SC_S1C00_NOT_CAPABLE, "The value is not a number");
    }
}

// The leading bytes of a binary value that a number of n bytes is read from.
StatusCode LeadingBytes(AgentStatement* s, int32_t index, const Value& v, size_t n, void* out)
{
    if (v.length < n) return Refuse(s, index, SC_22005_ASSIGNMENT, "The binary value is too short for the number");
    memcpy(out, v.bytes, n);
    return ST_OK;
}

// The whole part of a number when it lies in [lo, hi].
bool WholeInRange(double d, double lo, double hi, int64_t* out)
{
    const double t = std::trunc(d);
    if (!(t >= lo && t <= hi)) return false;
    *out = (int64_t)t;
    return true;
}

int LogValue(double d) { return (int)std::clamp(std::trunc(d), -2147483648.0, 2147483647.0); }

// Whether d is a value beyond the years a cell has (DATE_BEYOND_YEAR, month 0).
bool BeyondTheYears(const ParamDateTime& d) { return d.year == DATE_BEYOND_YEAR && d.month == 0; }

// The literal text of a date (YYYY-MM-DD), time (hh:mm:ss) or timestamp
// (both, and the fraction's digits as given, without trailing zeros).
std::string DateTimeLiteral(uint32_t kind, const ParamDateTime& t)
{
    if (kind != VK_TIME && BeyondTheYears(t)) return t.day ? "infinity" : "-infinity";
    char buf[48];
    int n = 0;
    if (kind != VK_TIME)
        n = snprintf(buf, sizeof buf, t.year < 0 ? "-%04d-%02u-%02u" : "%04d-%02u-%02u", std::abs((int)t.year), t.month,
                     t.day);
    if (kind != VK_DATE)
        n += snprintf(buf + n, sizeof buf - (size_t)n, "%s%02u:%02u:%02u", n ? " " : "", t.hour, t.minute, t.second);
    if (kind == VK_TIMESTAMP && t.fraction) {
        n += snprintf(buf + n, sizeof buf - (size_t)n, ".%09u", t.fraction);
        while (buf[n - 1] == '0') --n;
    }
    return std::string(buf, (size_t)n);
}

// The decimal text of a number: a float's shortest digits as a float.
std::string DecimalText(const Value& v)
{
    char buf[VALUE_TEXT_MAX];
    if (v.family != F_FLOAT) {
        FormatIntegerText(v.integer, buf);
        return buf;
    }
    const auto r = v.kind == VK_FLOAT ? std::to_chars(buf, buf + sizeof buf - 1, (float)v.real)
                                      : std::to_chars(buf, buf + sizeof buf - 1, v.real);
    return std::string(buf, r.ptr);
}

// The text of a value for setString and setCharacterStream: the whole text,
// a NUL inside it included.
void TextOf(const Value& v, Prepared* p, Call narrow, Call wide)
{
    char buf[VALUE_TEXT_MAX];
    p->call = narrow;
    switch (v.family) {
    case F_WIDE:
        p->wide = v.wide;
        p->call = wide;
        return;
    case F_TEXT: p->bytes = v.text; return;
    case F_SIGNED:
    case F_UNSIGNED: FormatIntegerText(v.integer, buf); p->bytes = buf; return;
    case F_FLOAT: {
        // The shortest text that reads back as the same double.
        const auto r = std::to_chars(buf, buf + sizeof buf - 1, v.real);
        p->bytes.assign(buf, r.ptr);
        return;
    }
    case F_DATETIME: p->bytes = DateTimeLiteral(v.kind, v.dt); return;
    default: p->call = C_UNBOUND; return;
    }
}

// The bytes bound for a binary target: a binary value as is, a number's own bytes.
void BytesOf(const Value& v, Prepared* p, Call call)
{
    uint8_t own[8];
    const uint8_t* data = v.bytes;
    size_t n = v.length;
    if (v.family == F_SIGNED) {
        const int32_t i = (int32_t)v.integer;
        memcpy(own, &i, n = 4);
        data = own;
    } else if (v.family == F_UNSIGNED) {
        const uint32_t u = (uint32_t)v.integer;
        memcpy(own, &u, n = 4);
        data = own;
    } else if (v.family == F_FLOAT) {
        memcpy(own, &v.real, n = 8);
        data = own;
    }
    p->bytes.assign(reinterpret_cast<const char*>(data), n);
    p->call = call;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Year 0 and before count: the years before the first in the proleptic
// calendar java.time and SQL share (0 is 1 BC, -1 is 2 BC), which MariaDB
// and H2 store as such and PostgreSQL as its BC dates.
bool ValidDate(const ParamDateTime& d)
{
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < -9999 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
    return d.day <= kDays[d.month - 1] + (d.month == 2 && LeapYear(d.year) ? 1 : 0);
}

// The end of a day, 24:00:00, counts: a data source that holds it
// (PostgreSQL) gives it so, and it goes back as its text.
bool ValidTime(const ParamDateTime& d)
{
    const bool endOfDay = d.hour == 24 && d.minute == 0 && d.second == 0 && d.fraction == 0;
    return endOfDay || (d.hour < 24 && d.minute < 60 && d.second < 60 && d.fraction < 1000000000u);
}

// The date/time value of a date/time kind, or of a parsed text. A date or
// timestamp beyond the years (PostgreSQL's infinity, as a cell or its text)
// is kept as such: the JDBC driver takes it as its own infinity.
StatusCode DateTimeOf(AgentStatement* s, int32_t index, const Value& v, Setter setter, ParamDateTime* out)
{
    const int later = v.family == F_TEXT || v.family == F_WIDE ? DateBeyondText(v.text.data(), v.text.size()) : -1;
    if (v.family == F_DATETIME) {
        *out = v.dt;
    } else if (later >= 0) {
        *out = ParamDateTime{DATE_BEYOND_YEAR, 0, (uint16_t)later, 0, 0, 0, 0};
    } else if (!parseDateTimeText(v.text.data(), v.text.size(), out)) {
        return Refuse(s, index, SC_22007_DATETIME_FORMAT, "The text is not a date, time or timestamp");
    }
    if (setter != X_TIME && BeyondTheYears(*out)) return ST_OK;
    const bool ok = setter == X_DATE ? ValidDate(*out) : setter == X_TIME ? ValidTime(*out)
                                                                          : ValidDate(*out) && ValidTime(*out);
    return ok ? (StatusCode)ST_OK : Refuse(s, index, SC_22008_DATE_OVERFLOW, "Datetime field overflow");
}

// Text of a date, time or timestamp with a zone offset (a zoned column's
// value as the fetch read it).
bool ZonedText(const Value& v)
{
    SQL_TIMESTAMP_STRUCT ts{};
    bool hasDate = false;
    return (v.family == F_TEXT || v.family == F_WIDE) && ZonedDateTimeText(v.text.data(), v.text.size(), &ts, &hasDate);
}

// Text of a value only the data source's own types hold: a time of 24 hours
// or more or a negative one (the end of the day 24:00:00, MariaDB's TIME up
// to 838:59:59), a zero date. No java.time or java.sql value carries it: it
// goes as its text, which the data source takes or refuses with its own error.
bool SourceOnlyText(const Value& v, Setter setter)
{
    if (v.family != F_TEXT && v.family != F_WIDE) return false;
    const std::string t = Trimmed(v.text);
    if (setter != X_TIME) {
        ParamDateTime d{};
        return parseDateTimeText(t.data(), t.size(), &d) && d.year == 0 && d.month == 0 && d.day == 0;
    }
    // [-]h...:mm:ss[.f...]
    size_t at = t.size() && t[0] == '-' ? 1 : 0;
    const size_t hourAt = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == hourAt || at - hourAt > 4) return false;
    const int hours = atoi(t.c_str() + hourAt);
    auto two = [&](size_t i) {
        return i + 2 <= t.size() && isdigit((unsigned char)t[i]) && isdigit((unsigned char)t[i + 1]);
    };
    if (t.size() < at + 6 || t[at] != ':' || !two(at + 1) || t[at + 3] != ':' || !two(at + 4)) return false;
    at += 6;
    if (at < t.size() && t[at] == '.') {
        ++at;
        while (at < t.size() && isdigit((unsigned char)t[at])) ++at;
    }
    return at == t.size() && (hourAt == 1 || hours >= 24);
}

// A day java.sql's calendar does not have: the days its Julian calendar
// skips (1582-10-05 to 1582-10-14) and years before 1 (it has no year 0).
bool JulianLacks(const ParamDateTime& d)
{
    return d.year <= 0 || (d.year == 1582 && d.month == 10 && d.day >= 5 && d.day <= 14);
}

bool StartsTrue(const Value& v)
{
    if (v.family == F_WIDE) return !v.wide.empty() && (v.wide[0] == u'1' || v.wide[0] == u'T' || v.wide[0] == u't');
    return !v.text.empty() && (v.text[0] == '1' || v.text[0] == 'T' || v.text[0] == 't');
}

ValueClass MarkerClass(AgentStatement* s, int32_t index);

// Converts one non-NULL value for the setter its family and SQL type select.
StatusCode PrepareValue(AgentStatement* s, int32_t index, const Value& v, Setter setter, Prepared* p)
{
    StatusCode st = ST_OK;
    double d = 0;
    int64_t whole = 0;
    ParamDateTime dt{};
    switch (setter) {
    case X_NONE: return SC_S1C00_NOT_CAPABLE;
    case X_STRING:
    case X_CHARSTREAM:
        // A date/time's literal only of fields that make one.
        if (v.family == F_DATETIME &&
            (st = DateTimeOf(s, index, v, v.kind == VK_DATE ? X_DATE : v.kind == VK_TIME ? X_TIME : X_TIMESTAMP,
                             &dt)) != ST_OK)
            return st;
        // Text of a type whose driver takes it as bytes (H2's JSON) goes as
        // its bytes: as a string or a character stream it would be a string
        // of that type.
        if ((v.family == F_TEXT || v.family == F_WIDE) && MarkerClass(s, index) == VC_BYTES) {
            p->bytes = v.text;
            p->call = C_BYTES;
            return ST_OK;
        }
        if (setter == X_STRING) TextOf(v, p, C_STRING, C_WSTRING);
        else TextOf(v, p, C_CHARSTREAM, C_WCHARSTREAM);
        return ST_OK;
    case X_BIGDECIMAL:
        // The SQL type the application gave decides the type sent, whatever
        // the C type: a data source that chooses by types (a procedure's
        // overloads) finds nothing of numeric for a double.
        if (v.family == F_FLOAT && !std::isfinite(v.real)) {
            p->call = C_DOUBLE;
            p->real = v.real;
            return ST_OK;
        }
        p->bytes = v.family == F_TEXT || v.family == F_WIDE ? Trimmed(v.text) : DecimalText(v);
        p->bytes.resize(strlen(p->bytes.c_str()));
        p->call = C_BIGDECIMAL;
        return ST_OK;
    case X_INT:
        p->call = C_INT;
        if (v.family == F_BINARY) {
            int32_t i = 0;
            if ((st = LeadingBytes(s, index, v, 4, &i)) != ST_OK) return st;
            p->integer = i;
            return ST_OK;
        }
        if ((st = NumberOf(s, index, v, &d)) != ST_OK) return st;
        if (!WholeInRange(d, -2147483648.0, 2147483647.0, &whole))
            return Refuse(s, index, SC_22003_OUT_OF_RANGE, "Integer value out of range");
        p->integer = whole;
        return ST_OK;
    case X_LONG:
        p->call = C_LONG;
        p->integer = v.integer;
        return ST_OK;
    case X_BIGINT: {
        int64_t n = 0;
        if (v.family == F_SIGNED || v.family == F_UNSIGNED) {
            n = v.integer;
        } else if (v.family == F_FLOAT) {
            if (!WholeInRange(v.real, -9223372036854775808.0, 9223372036854774784.0, &n))
                return Refuse(s, index, SC_22003_OUT_OF_RANGE, "Integer value out of range");
        } else {
            // Every digit counts: a big integer never passes through a double.
            std::string t = Trimmed(v.text);
            const char* b = t.c_str() + (t.size() && t[0] == '+' ? 1 : 0);
            auto r = std::from_chars(b, t.c_str() + t.size(), n);
            if (r.ec == std::errc::result_out_of_range && r.ptr == t.c_str() + t.size()) {
                // A whole number beyond 64 signed bits (an unsigned maximum)
                // goes exactly: the data source says whether its column holds it.
                p->bytes.assign(b);
                p->call = C_BIGDECIMAL;
                return ST_OK;
            }
            if (r.ec != std::errc() || r.ptr != t.c_str() + t.size())
                return Refuse(s, index, SC_22005_ASSIGNMENT, "Invalid character value for an integer");
        }
        p->call = C_LONG;
        p->integer = n;
        return ST_OK;
    }
    case X_SHORT:
    case X_BYTE: {
        const bool isShort = setter == X_SHORT;
        p->call = isShort ? C_SHORT : C_BYTE;
        if (v.family == F_BINARY) {
            int16_t h = 0;
            int8_t b = 0;
            if ((st = LeadingBytes(s, index, v, isShort ? 2 : 1, isShort ? (void*)&h : (void*)&b)) != ST_OK) return st;
            p->integer = isShort ? h : b;
            return ST_OK;
        }
        if ((st = NumberOf(s, index, v, &d)) != ST_OK) return st;
        const double lo = isShort ? -32768.0 : -128.0, hi = isShort ? 32767.0 : 127.0;
        if (!WholeInRange(d, lo, hi, &whole)) {
            char text[80];
            snprintf(text, sizeof text, isShort ? "Short value out of range [%d]" : "Byte value out of range [%d]",
                     LogValue(d));
            log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "%s", text);
            return Refuse(s, index, SC_22003_OUT_OF_RANGE, text);
        }
        p->integer = whole;
        return ST_OK;
    }
    case X_INT_U16:
    case X_SHORT_U8:
        if (v.integer > (setter == X_INT_U16 ? 65535 : 255))
            return Refuse(s, index, SC_22003_OUT_OF_RANGE, "Numeric value out of range");
        p->call = setter == X_INT_U16 ? C_INT : C_SHORT;
        p->integer = v.integer;
        return ST_OK;
    case X_FLOAT: {
        p->call = C_FLOAT;
        if (v.family == F_BINARY) {
            float f = 0;
            if ((st = LeadingBytes(s, index, v, 4, &f)) != ST_OK) return st;
            p->real = f;
            return ST_OK;
        }
        if ((st = NumberOf(s, index, v, &d)) != ST_OK) return st;
        // Infinity and NaN are floats too.
        if (std::isfinite(d) && (d < -3.4028235e38 || d > 3.4028235e38)) {
            char text[400];
            snprintf(text, sizeof text, "Float value out of range [%f]", d);
            log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "%s", text);
            return Refuse(s, index, SC_22003_OUT_OF_RANGE, text);
        }
        p->real = (float)d;
        return ST_OK;
    }
    case X_DOUBLE:
        if (v.family == F_BINARY) {
            if ((st = LeadingBytes(s, index, v, 8, &d)) != ST_OK) return st;
        } else if ((st = NumberOf(s, index, v, &d)) != ST_OK) {
            return st;
        }
        p->call = C_DOUBLE;
        p->real = d;
        // A marker that takes an amount (PostgreSQL's money takes no double
        // precision) gets the number as a decimal, its shortest text.
        if (std::isfinite(d) && v.family != F_BINARY && MarkerClass(s, index) == VC_AMOUNT) {
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, d);
            p->bytes.assign(buf, r.ptr);
            p->call = C_BIGDECIMAL;
        }
        return ST_OK;
    case X_DATE:
    case X_TIME:
    case X_TIMESTAMP:
        // Zoned text goes as it is: the data source reads its offset, which
        // a date/time value would drop.
        if (ZonedText(v) || SourceOnlyText(v, setter)) {
            TextOf(v, p, C_STRING, C_WSTRING);
            return ST_OK;
        }
        if ((st = DateTimeOf(s, index, v, setter, &p->dt)) != ST_OK) return st;
        p->call = setter == X_DATE ? C_DATE : setter == X_TIME ? C_TIME : C_TIMESTAMP;
        // Such a day goes as its text to a driver found to move it: one
        // that converts java.time values through java.sql's calendar.
        if (setter != X_TIME && JulianLacks(p->dt) && !s->owner->javaTimeRefused && !agentKeepsSkippedDays(s)) {
            p->bytes = DateTimeLiteral(setter == X_DATE ? VK_DATE : VK_TIMESTAMP, p->dt);
            p->call = C_STRING;
        }
        return ST_OK;
    case X_BINSTREAM: BytesOf(v, p, C_BINSTREAM); return ST_OK;
    case X_BYTES: BytesOf(v, p, C_BYTES); return ST_OK;
    case X_BOOLEAN: {
        bool b = false;
        switch (v.family) {
        case F_TEXT:
        case F_WIDE: b = StartsTrue(v); break;
        case F_SIGNED:
        case F_UNSIGNED: b = v.integer != 0; break;
        case F_FLOAT: b = v.real != 0; break;
        case F_BINARY: b = v.length > 0 && v.bytes[0] != 0; break;
        default: break;
        }
        p->call = C_BOOLEAN;
        p->integer = b ? 1 : 0;
        return ST_OK;
    }
    }
    return SC_S1C00_NOT_CAPABLE;
}

// A Java string of a prepared text (local reference).
jstring PreparedText(AgentStatement* s, const Prepared& p, int32_t utf)
{
    if (p.call == C_WSTRING || p.call == C_WCHARSTREAM)
        return s->env->NewString(reinterpret_cast<const jchar*>(p.wide.data()), (jsize)p.wide.size());
    return jStringFromText(s->env, p.bytes.c_str(), p.bytes.size(), utf);
}

// Binds a prepared value with its call.
StatusCode CallPrepared(AgentStatement* s, int32_t index, const Prepared& p)
{
    JNIEnv* env = s->env;
    const jint at = index;
    switch (p.call) {
    case C_UNBOUND: return SC_S1C00_NOT_CAPABLE;
    case C_NULL: return CallStmt(s, &m_setNull, at, (jint)p.integer);
    case C_STRING:
    case C_WSTRING: {
        JLocal text(env, PreparedText(s, p, s->wide));
        if (!text.get()) return agentStmtJavaFailure(s);
        return CallStmt(s, &m_setString, at, text.get());
    }
    case C_BIGDECIMAL: {
        JLocal text(env, PreparedText(s, p, 1));
        if (!text.get()) return agentStmtJavaFailure(s);
        JLocal number(env, NewObject(env, &m_newBigDecimal, text.get()));
        if (!number.get()) return agentStmtJavaFailure(s);
        return CallStmt(s, &m_setBigDecimal, at, number.get());
    }
    case C_INT: return CallStmt(s, &m_setInt, at, (jint)p.integer);
    case C_LONG: return CallStmt(s, &m_setLong, at, (jlong)p.integer);
    case C_SHORT: return CallStmt(s, &m_setShort, at, (jint)p.integer);
    case C_BYTE: return CallStmt(s, &m_setByte, at, (jint)p.integer);
    // Floats travel through the argument list promoted to double.
    case C_FLOAT: return CallStmt(s, &m_setFloat, at, (jdouble)p.real);
    case C_DOUBLE: return CallStmt(s, &m_setDouble, at, (jdouble)p.real);
    case C_DATE:
    case C_TIME:
    case C_TIMESTAMP: return agentSetDateTime(s, at, p.call, PackedDateTime(p.dt), (int32_t)p.dt.fraction);
    case C_CHARSTREAM:
    case C_WCHARSTREAM: {
        JLocal text(env, PreparedText(s, p, s->wide));
        if (!text.get()) return agentStmtJavaFailure(s);
        const jint chars = env->GetStringLength((jstring)text.get());
        JLocal reader(env, NewObject(env, &m_newStringReader, text.get()));
        if (!reader.get()) return agentStmtJavaFailure(s);
        return CallStmt(s, &m_setCharacterStream, at, reader.get(), chars);
    }
    case C_BINSTREAM:
    case C_BYTES: {
        if (p.bytes.size() > (size_t)INT32_MAX) return agentStmtJavaFailure(s);
        const jsize n = (jsize)p.bytes.size();
        JLocal bytes(env, env->NewByteArray(n));
        if (!bytes.get()) return agentStmtJavaFailure(s);
        if (n) env->SetByteArrayRegion((jbyteArray)bytes.get(), 0, n, reinterpret_cast<const jbyte*>(p.bytes.data()));
        if (p.call == C_BYTES) return CallStmt(s, &m_setBytes, at, bytes.get());
        JLocal stream(env, NewObject(env, &m_newByteStream, bytes.get()));
        if (!stream.get()) return agentStmtJavaFailure(s);
        return CallStmt(s, &m_setBinaryStream, at, stream.get(), n);
    }
    case C_BOOLEAN: return CallStmt(s, &m_setBoolean, at, (jint)(p.integer ? JNI_TRUE : JNI_FALSE));
    }
    return SC_S1C00_NOT_CAPABLE;
}

bool IsCharGroup(int16_t sqlType)
{
    const SqlTypeRule* rule = RuleOf(sqlType);
    return rule && rule->group == G_CHAR;
}

// The JDBC driver's ParameterMetaData of the statement (a local reference)
// and its count of markers; false when it gives none. A driver may wait on
// the database for it: the timeout or a cancel of the call ends that wait.
bool AskParamMeta(AgentStatement* s, jvalue* md, jvalue* n)
{
    AgentMetaWait waiting;
    return s->jstmt && jCallRef(s->env, s->jstmt, &m_getParamMeta, md) == ST_OK && md->l &&
           jCallRef(s->env, md->l, &m_getParamCount, n) == ST_OK;
}

// Asks the JDBC driver's ParameterMetaData of every JDBC marker in order:
// ask(env, md, i) asks marker i (1-based) and keeps the answers, false when
// the driver failed (no later marker is asked). A driver may ask the
// database, so the questions must not spoil the application's transaction.
template <typename Ask>
void AskEveryMarker(AgentStatement* s, Ask ask)
{
    JNIEnv* env = s->env;
    JLocalFrame frame(env, kParamFrame);
    TxnGuard asking(env, s->owner);
    jvalue md{}, n{};
    bool ok = frame.ok() && AskParamMeta(s, &md, &n);
    for (jint i = 1; ok && i <= n.i; ++i) ok = ask(env, md.l, i);
    if (env->ExceptionCheck()) env->ExceptionClear();
    asking.End(!ok);
}

// The java.sql.Types code the JDBC driver gives JDBC marker `index`
// (1-based), 0 when it cannot tell.
int32_t MarkerJdbcType(AgentStatement* s, int32_t index)
{
    const AgentMarkerInfo* m = agentMarkerInfo(s, index);
    return m ? m->jdbcType : 0;
}

// What the class the JDBC driver names for marker `index` (1-based) says
// of writing it (agentValueClass). Asked once per prepare, and only on a
// connection that described a column whose class tells something.
ValueClass MarkerClass(AgentStatement* s, int32_t index)
{
    if (!s->owner || !s->owner->valueClassesSeen || !s->jstmt) return VC_PLAIN;
    if (!s->markerClassesAsked) {
        s->markerClassesAsked = true;
        std::vector<char*> classes;
        AskEveryMarker(s, [&](JNIEnv* env, jobject md, jint i) {
            jvalue c{};
            const bool ok = jCallRef(env, md, &m_getParamClass, &c, i) == ST_OK;
            classes.push_back(ok && c.l ? jStringToC(env, (jstring)c.l, 1) : nullptr);
            return ok;
        });
        for (size_t i = 0; i < classes.size(); ++i) {
            s->markerClasses.push_back(agentValueClass(MarkerJdbcType(s, (int32_t)i + 1), classes[i]));
            free(classes[i]);
        }
    }
    return index >= 1 && (size_t)index <= s->markerClasses.size() ? (ValueClass)s->markerClasses[(size_t)index - 1]
                                                                   : VC_PLAIN;
}

// The SQL type application parameter `param` was described with when that
// is not character data; 0 otherwise.
int16_t DescribedOtherType(const AgentStatement* s, int32_t param)
{
    if (param < 0 || param >= s->paramCount || s->paramDescs[param].reportedType == kUndescribedType) return 0;
    const auto t = (int16_t)s->paramDescs[param].sqlType;
    return IsCharGroup(t) ? 0 : t;
}

// A NULL whose type the JDBC driver is asked for: bound last, so that the
// driver sees the other values' types when it works the markers' types out.
bool IsUntypedNull(const AgentStatement* s, const ColBuf* cb, int32_t row, int32_t param, int16_t sqlType)
{
    return cb->indicators[row] == COLBUF_IND_NULL && IsCharGroup(sqlType) && !DescribedOtherType(s, param);
}

// The java.sql.Types code a NULL goes to JDBC with, never Types.NULL (some
// drivers refuse it): its bound SQL type's. Character data is also what an
// application binds a NULL as when it knows no better, and a strictly typed
// database (PostgreSQL) refuses it for a column of another type: there the
// type the marker was described with, else the one the JDBC driver gives the
// marker, goes when it is not character data.
int32_t NullJdbcType(AgentStatement* s, int32_t index, int32_t param, int16_t sqlType)
{
    if (!IsCharGroup(sqlType)) return NullTypeOf(sqlType);
    if (const int16_t described = DescribedOtherType(s, param)) return NullTypeOf(described);
    const int32_t marker = MarkerJdbcType(s, index);
    const bool typed = marker != 0 /* NULL */ && marker != 1111 /* OTHER */ && marker != 2000 /* JAVA_OBJECT */;
    return typed ? marker : NullTypeOf(sqlType);
}

// Text that is not valid UTF-8, or wide text with a lone surrogate, is
// refused with where it goes wrong: a JDBC driver would take it with U+FFFD
// (or '?') in place of what the application meant, and write that.
StatusCode RefuseBadText(AgentStatement* s, int32_t index, const Value& v)
{
    Utf8Fault fault{};
    size_t at = 0;
    if (v.family == F_WIDE && utf16_FindLone(v.wide.data(), v.wide.size(), &at))
        fault = Utf8Fault{0, at, true};
    else if (v.family != F_TEXT || !utf8_FindInvalid(v.text.data(), (ptrdiff_t)v.text.size(), &fault))
        return ST_OK;
    char text[160];
    utf8_FaultText(fault, "the value", text, sizeof text);
    return Refuse(s, index, SC_22018_CAST_VALUE, text);
}

// Converts application parameter `param` (0-based), JDBC marker `index`
// (1-based), from row `row` of its block column for its call.
StatusCode PrepareParam(AgentStatement* s, int32_t index, int32_t param, const ColBuf* cb, int32_t row,
                        int16_t sqlType, Prepared* p)
{
    const SqlTypeRule* rule = RuleOf(sqlType);
    if (cb->indicators[row] == COLBUF_IND_NULL) {
        p->call = C_NULL;
        p->integer = NullJdbcType(s, index, param, sqlType);
        return ST_OK;
    }
    Value v;
    if (!ReadValue(cb, row, &v)) {
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "unknown bind type [%d] in parameters", (int)cb->kind);
        char text[80];
        snprintf(text, sizeof text, "Value kind %u cannot be bound", cb->kind);
        return Refuse(s, index, SC_S1C00_NOT_CAPABLE, text);
    }
    const Setter setter = rule ? kSetters[rule->group][v.family] : X_NONE;
    if (v.family == F_BINARY && (setter == X_STRING || setter == X_CHARSTREAM)) {
        // Binary data goes to character data byte for byte: the bytes must be
        // text of the driver's encoding (UTF-8), checked as text is.
        v.family = F_TEXT;
        v.text.assign(reinterpret_cast<const char*>(v.bytes), v.length);
        if (const size_t nul = v.text.find('\0'); nul != std::string::npos) {
            char text[80];
            snprintf(text, sizeof text, "The binary value holds a NUL byte at byte %zu", nul + 1);
            return Refuse(s, index, SC_22018_CAST_VALUE, text);
        }
    }
    if (const StatusCode bad = RefuseBadText(s, index, v); bad != ST_OK) return bad;
    if (setter == X_NONE) {
        char text[80];
        snprintf(text, sizeof text, "Value kind %u cannot be bound as SQL type %d", cb->kind, (int)sqlType);
        return Refuse(s, index, SC_S1C00_NOT_CAPABLE, text);
    }
    const StatusCode st = PrepareValue(s, index, v, setter, p);
    // A NaN or an infinity goes only to a marker whose type the JDBC driver
    // tells: one that cannot tell (Connector/J) may write it into the text
    // as a bare word, which the data source reads as a column's name.
    if (st == ST_OK && (p->call == C_DOUBLE || p->call == C_FLOAT) && !std::isfinite(p->real) &&
        !agentMarkerInfo(s, index))
        return Refuse(s, index, SC_22003_OUT_OF_RANGE,
                      "A NaN or infinite value is sent only to a marker whose type the JDBC driver tells");
    return st;
}

// Binds application parameter `param` to JDBC marker `index` from row `row` of its block column.
StatusCode BindParam(AgentStatement* s, int32_t index, int32_t param, const ColBuf* cb, int32_t row, int16_t sqlType)
{
    Prepared p;
    const StatusCode st = PrepareParam(s, index, param, cb, row, sqlType, &p);
    return st != ST_OK ? st : CallPrepared(s, index, p);
}

void FreeBlock(ColBufSet* set)
{
    if (!set) return;
    ColBufSetFree(set);
    free(set);
}

// ---- date and time texts ------------------------------------------------------------

struct Scan {
    const char* p;
    const char* end;
};

void SkipBlanks(Scan& sc)
{
    while (sc.p < sc.end && IsBlank(*sc.p)) ++sc.p;
}

// Blanks, then 1 to width digits; *digits gets how many were read.
bool ReadField(Scan& sc, int width, uint32_t* out, int* digits)
{
    SkipBlanks(sc);
    uint32_t v = 0;
    int n = 0;
    while (n < width && sc.p < sc.end && *sc.p >= '0' && *sc.p <= '9') {
        v = v * 10 + (uint32_t)(*sc.p++ - '0');
        ++n;
    }
    *out = v;
    *digits = n;
    return n > 0;
}

// Reads up to n fields, the literal seps[k - 1] before field k (a blank
// matches any run of blanks); answers the fields read, *stop the position
// after the last one.
int ScanFields(const char* text, size_t len, const char* seps, const int* widths, int n, uint32_t* out,
               int* lastDigits, const char** stop)
{
    Scan sc{text, text + len};
    *stop = text;
    int count = 0;
    for (int k = 0; k < n; ++k) {
        if (k > 0) {
            if (seps[k - 1] == ' ') {
                SkipBlanks(sc);
            } else if (sc.p < sc.end && *sc.p == seps[k - 1]) {
                ++sc.p;
            } else {
                break;
            }
        }
        if (!ReadField(sc, widths[k], &out[k], lastDigits)) break;
        *stop = sc.p;
        ++count;
    }
    return count;
}

// Fraction digits are decimals of a second: ".5" is half a second.
uint32_t FractionNanos(uint32_t digits, int count)
{
    for (int k = count; k < 9; ++k) digits *= 10;
    return digits;
}

bool OnlyPadding(const char* p, const char* end)
{
    for (; p < end; ++p)
        if (*p != '\0' && !IsBlank(*p)) return false;
    return true;
}

}  // namespace

// ---- public ----------------------------------------------------------------------------

bool agentValueBytes(const ColBuf* cb, int32_t row, const uint8_t** data, size_t* bytes)
{
    *data = nullptr;
    *bytes = 0;
    if (!cb || !cb->data || row < 0) return false;
    const uint8_t* cell = ColBufCell(cb, (size_t)row);
    const size_t W = cb->width > 0 ? (size_t)cb->width : 0;
    // Prefixed kinds: the stored length, never more than the cell holds.
    auto prefixed = [&](size_t prefix, uint64_t stored, size_t unit) {
        const size_t room = W > prefix ? (W - prefix) / unit : 0;
        *data = cell + prefix;
        *bytes = (size_t)std::min<uint64_t>(stored, room) * unit;
        return true;
    };
    // Fixed and terminated wide text: up to the first 0 unit.
    auto wideUnits = [&](size_t units) {
        size_t n = 0;
        while (n < units && Get<uint16_t>(cell, n * 2) != 0) ++n;
        *data = cell;
        *bytes = n * 2;
        return true;
    };
    switch (cb->kind) {
    case VK_CHAR:
    case VK_CHAR_NTS:
        // A fixed-width text shorter than its column is padded with NULs.
        *data = cell;
        *bytes = strnlen(reinterpret_cast<const char*>(cell), W);
        return true;
    case VK_BINARY:
        *data = cell;
        *bytes = W;
        return true;
    case VK_VARCHAR_PTR:
    case VK_VARBINARY_PTR:
    case VK_WVARCHAR_PTR: {
        const ColBufLongCell c = ColBufGetLong(cell);
        if (!c.ptr) return true;
        *data = static_cast<const uint8_t*>(c.ptr);
        *bytes = cb->kind == VK_WVARCHAR_PTR ? (size_t)c.length * 2 : c.length;
        return true;
    }
    case VK_VARCHAR1:
    case VK_VARBINARY1: return prefixed(1, Get<uint8_t>(cell), 1);
    case VK_VARCHAR2:
    case VK_VARBINARY2: return prefixed(2, Get<uint16_t>(cell), 1);
    case VK_VARCHAR4:
    case VK_VARBINARY4: return prefixed(4, Get<uint32_t>(cell), 1);
    case VK_WVARCHAR4: return prefixed(4, Get<uint32_t>(cell), 2);
    case VK_WCHAR:
    case VK_WCHAR_NTS: return wideUnits(W / 2);
    default: return false;
    }
}

bool parseDateTimeText(const char* text, size_t len, ParamDateTime* out)
{
    *out = ParamDateTime{};
    if (!text) return false;
    static constexpr int kWidths[7] = {4, 2, 2, 2, 2, 2, 9};
    static constexpr int kDottedWidths[7] = {2, 2, 4, 2, 2, 2, 9};
    const bool iso = len > 4 && text[4] == '-';
    const char seps[6] = {iso ? '-' : '.', iso ? '-' : '.', ' ', ':', ':', '.'};
    uint32_t f[7] = {};
    int lastDigits = 0;
    const char* stop = text;
    const int n = ScanFields(text, len, seps, iso ? kWidths : kDottedWidths, 7, f, &lastDigits, &stop);
    ParamDateTime v{};
    if (n >= 3) {
        v.year = (int16_t)(iso ? f[0] : f[2]);
        v.month = (uint16_t)f[1];
        v.day = (uint16_t)(iso ? f[2] : f[0]);
        if (n >= 5) {
            v.hour = (uint16_t)f[3];
            v.minute = (uint16_t)f[4];
            v.second = (uint16_t)(n >= 6 ? f[5] : 0);
            if (n == 7) v.fraction = FractionNanos(f[6], lastDigits);
        } else if (n == 4) {
            return false;
        }
    } else {
        static constexpr int kTimeWidths[4] = {2, 2, 2, 9};
        const char timeSeps[3] = {':', ':', '.'};
        const int t = ScanFields(text, len, timeSeps, kTimeWidths, 4, f, &lastDigits, &stop);
        if (t < 2) return false;
        v.hour = (uint16_t)f[0];
        v.minute = (uint16_t)f[1];
        v.second = (uint16_t)(t >= 3 ? f[2] : 0);
        if (t == 4) v.fraction = FractionNanos(f[3], lastDigits);
    }
    // A date of the era before the first year, as PostgreSQL prints it
    // ("0001-01-01 BC"): 1 BC is year 0, 2 BC year -1.
    if (n >= 3 && text + len - stop >= 3 && memcmp(stop, " BC", 3) == 0) {
        v.year = (int16_t)(1 - v.year);
        stop += 3;
    }
    if (!OnlyPadding(stop, text + len)) return false;
    *out = v;
    return true;
}

namespace {

// One answer of ParameterMetaData about marker i; `fallback` when the driver
// refuses the question (the exception dropped).
jvalue AskMarker(JNIEnv* env, jobject md, JMethodRef* m, jint i, jvalue fallback)
{
    jvalue r{};
    if (jCallRef(env, md, m, &r, i) == ST_OK) return r;
    if (env->ExceptionCheck()) env->ExceptionClear();
    return fallback;
}

// What ParameterMetaData tells of marker i; false when it cannot tell its type.
bool AskMarkerInfo(AgentStatement* s, jobject md, jint i, AgentMarkerInfo* out)
{
    JNIEnv* env = s->env;
    jvalue v{};
    if (jCallRef(env, md, &m_getParamType, &v, i) != ST_OK) return false;
    *out = AgentMarkerInfo{v.i, 0, 0, 2, 0, 0};
    out->precision = AskMarker(env, md, &m_getParamPrecision, i, jvalue{}).i;
    out->scale = AskMarker(env, md, &m_getParamScale, i, jvalue{}).i;
    jvalue unknown{};
    unknown.i = 2;
    out->nullable = AskMarker(env, md, &m_getParamNullable, i, unknown).i;
    jvalue yes{};
    yes.z = JNI_TRUE;
    out->unsignedInt = !AskMarker(env, md, &m_getParamSigned, i, yes).z;
    if (out->jdbcType == 92 /* TIME */ || out->jdbcType == 93 /* TIMESTAMP */) {
        JLocal name(env, AskMarker(env, md, &m_getParamTypeName, i, jvalue{}).l);
        char* text = name.get() ? jStringToC(env, (jstring)name.get(), 1) : nullptr;
        out->zoned = agentZonedTypeName(text);
        free(text);
        if (env->ExceptionCheck()) env->ExceptionClear();
    }
    return true;
}

}  // namespace

const AgentMarkerInfo* agentMarkerInfo(AgentStatement* s, int32_t index)
{
    // Asked once per prepare.
    if (!s->markerInfoAsked) {
        s->markerInfoAsked = true;
        AskEveryMarker(s, [&](JNIEnv*, jobject md, jint i) {
            AgentMarkerInfo m{};
            const bool ok = AskMarkerInfo(s, md, i, &m);
            s->markerInfo.push_back(m);
            return ok;
        });
    }
    if (index < 1 || (size_t)index > s->markerInfo.size() || s->markerInfo[(size_t)index - 1].jdbcType == 0)
        return nullptr;
    return &s->markerInfo[(size_t)index - 1];
}

uint32_t agentOutputKind(int16_t sqlType, uint32_t boundKind, int32_t* jdbcType)
{
    const SqlTypeRule* r = RuleOf(sqlType);
    *jdbcType = JdbcTypeOf(sqlType);
    if (!r) return 0;
    // Text goes narrow or wide as bound; an exact numeric bound as a number
    // goes as a double, so that a fraction the number drops is truncation,
    // not text that is no number.
    const Family bound = FamilyOf(boundKind);
    if (r->outKind == TEXT && bound == F_WIDE) return VK_WVARCHAR_PTR;
    if (r->group == G_NUMERIC && (bound == F_SIGNED || bound == F_UNSIGNED || bound == F_FLOAT)) return VK_DOUBLE;
    return r->outKind;
}

ParamType agentParamSignature(const AgentStatement* s, int32_t i)
{
    if (i >= 0 && (size_t)i < s->paramTypes.size()) return s->paramTypes[(size_t)i];
    return ParamType{1, 1, 0, 0, PARAM_INPUT};
}

StatusCode agentSetParams(AgentHandle h, ColBufSet* params)
{
    AgentStatement* s = agentStmtFromHandle(h);
    if (!s) {
        // The block was handed over with the call: nobody else frees it.
        FreeBlock(params);
        return SC_S1009_INVALID_ARG;
    }
    if (s->params != params) {
        FreeBlock(s->params);
        s->params = params;
    }
    s->state |= AST_REBIND;
    return ST_OK;
}

StatusCode agentSetParamTypes(AgentHandle h, uint16_t count, const ParamType* types)
{
    AgentStatement* s = agentStmtFromHandle(h);
    if (!s || (count > 0 && !types)) return SC_S1009_INVALID_ARG;
    try {
        s->paramTypes.assign(types, types + count);
    } catch (const std::bad_alloc&) {
        s->paramTypes.clear();
        return SC_S1001_NO_MEMORY;
    }
    s->state |= AST_REBIND;
    return ST_OK;
}

namespace {

// From this many markers on, a row's values go to JDBC in one call into Java
// (each converted for its setter, the same setters called there) instead of
// one call per marker: a key refetch binds a hundred.
constexpr int32_t kOneCallMarkers = 8;

// Row `row` of n markers set with one call; false, with nothing posted, when a value is
// missing, is a NULL whose type JDBC must be asked after the others are set,
// or cannot be converted or set: the marker-by-marker path then binds the row
// and reports what it finds at its marker.
bool SetInOneCall(AgentStatement* s, int32_t row, int32_t n)
{
    const ColBufSet* p = s->params;
    const std::vector<int32_t>& map = s->markerMap;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t i = map.empty() ? j : map[(size_t)j];
        if (i >= p->colCount || IsUntypedNull(s, &p->cols[i], row, i, agentParamSignature(s, i).sqlType)) return false;
    }
    AgentErrorList before{};
    agentErrMove(&before, &s->errs);
    std::vector<uint8_t> block;
    int32_t markers = 0;
    bool allSet = false;
    const bool set = stageParamRows(s, row, 1, &block, &markers, &allSet) == ST_OK && allSet &&
                     agentSetStagedRow(s, block, markers);
    // What a refused conversion posted is posted again by the path that binds
    // marker by marker; what a row that went posted stays behind the earlier records.
    if (!set) agentErrClear(&s->errs);
    agentErrMove(&before, &s->errs);
    agentErrMove(&s->errs, &before);
    return set;
}

}  // namespace

namespace {

bool IsTextJdbcType(int32_t t) { return t == 1 || t == 12 || t == -1 || t == -15 || t == -9 || t == -16; }

// The java.sql.Types code output marker `index` (1-based) is registered
// with: its SQL type's; national text as the text type the JDBC driver
// declares for the marker, when that is text: a driver may refuse a national
// registration of a plain text output (pgjdbc), and reads either by getString.
int32_t RegisteredType(AgentStatement* s, int32_t index, int16_t sqlType)
{
    const int32_t code = JdbcTypeOf(sqlType);
    if (code != -15 && code != -9 && code != -16) return code;
    const AgentMarkerInfo* m = agentMarkerInfo(s, index);
    return m && IsTextJdbcType(m->jdbcType) ? m->jdbcType : code;
}

// Whether the call gives its outputs as the row it returns with more values
// than it has output markers (an output argument given as a literal or left
// to its default, which PostgreSQL's CALL returns as well): a
// CallableStatement would find its registered outputs miscounted (pgjdbc
// refuses the call), so they go unregistered and are read from that row,
// each marker's output taking its parameter's value (agentMatchCallOutputs),
// or the values in their order where that is not known. Told once per
// prepare by the JDBC driver's description of the call's result.
bool OutputsInRow(AgentStatement* s, int32_t outputs)
{
    if (s->outputsInRow == 0) {
        JLocalFrame frame(s->env, kParamFrame);
        TxnGuard asking(s->env, s->owner);
        jobject md = nullptr;
        int32_t columns = 0;
        const bool described = frame.ok() && jPStmtGetMetaData(s, s->jstmt, &md) == ST_OK && md &&
                               jRsmdGetColumnCount(s, md, &columns) == ST_OK;
        if (!described) agentErrClear(&s->errs);
        if (s->env->ExceptionCheck()) s->env->ExceptionClear();
        s->outputsInRow = columns > outputs ? 2 : 1;
        const bool matched = s->outputsInRow == 1 || agentMatchCallOutputs(s, columns);
        asking.End(!described || !matched);
    }
    return s->outputsInRow == 2;
}

// Whether a row binds every marker of the JDBC statement from a column,
// each replacing the value of the run before (a CALL's outputs aside).
bool BindsEveryMarker(const AgentStatement* s, const ColBufSet* p)
{
    if (s->state & AST_CALL) return false;
    if (s->markerMap.empty()) return p->colCount >= s->sql.markers;
    for (const int32_t i : s->markerMap)
        if (i < 0 || i >= p->colCount) return false;
    return true;
}

}  // namespace

StatusCode bindParamRow(AgentStatement* s, int32_t row)
{
    const ColBufSet* p = s->params;
    // A marker the row leaves without a value must not run with the last
    // run's: the JDBC driver then refuses it. A row that sets them all needs
    // no clearing (one call into the VM less per execution).
    if (s->jstmt && (!p || !BindsEveryMarker(s, p)) &&
        jCallRef(s->env, s->jstmt, &m_clearParameters, nullptr) != ST_OK)
        return agentStmtJavaFailure(s);
    if (!p || !s->jstmt) {
        s->state &= ~AST_REBIND;
        return ST_OK;
    }
    if (row < 0 || (p->colCount > 0 && row >= p->rowCapacity)) {
        agentErrPostMsg(&s->errs, "The parameter row is not in the parameter block", SC_S1000_GENERAL);
        return SC_S1000_GENERAL;
    }
    const bool call = (s->state & AST_CALL) != 0;
    // A CALL's trailing output parameters may have no column: they are registered all the same.
    int32_t n = p->colCount;
    if (call) n = std::max<int32_t>(n, std::min<int32_t>((int32_t)s->paramTypes.size(), s->sql.markers));
    // The JDBC driver's markers take the application's values through the
    // marker map when its translation repeated or reordered them.
    const std::vector<int32_t>& map = s->markerMap;
    if (!map.empty()) n = (int32_t)map.size();
    if (!call && n >= kOneCallMarkers && agentFastPaths() && SetInOneCall(s, row, n)) {
        s->state &= ~AST_REBIND;
        return ST_OK;
    }
    std::vector<int32_t> untypedNulls;   // JDBC markers bound after the others
    for (int32_t j = 0; j < n; ++j) {
        JLocalFrame frame(s->env, kParamFrame);
        if (!frame.ok()) return agentStmtJavaFailure(s);
        const int32_t i = map.empty() ? j : map[(size_t)j];
        const ParamType t = agentParamSignature(s, i);
        StatusCode st;
        // A procedure's output parameter carries no value in: whatever its column holds is not bound.
        if (i < p->colCount && !(call && t.paramType == PARAM_OUTPUT)) {
            if (IsUntypedNull(s, &p->cols[i], row, i, t.sqlType)) untypedNulls.push_back(j);
            else if ((st = BindParam(s, j + 1, i, &p->cols[i], row, t.sqlType)) != ST_OK) return st;
        }
    }
    for (const int32_t j : untypedNulls) {
        JLocalFrame frame(s->env, kParamFrame);
        if (!frame.ok()) return agentStmtJavaFailure(s);
        const int32_t i = map.empty() ? j : map[(size_t)j];
        const StatusCode st = BindParam(s, j + 1, i, &p->cols[i], row, agentParamSignature(s, i).sqlType);
        if (st != ST_OK) return st;
    }
    // Outputs are registered once every value is bound: a JDBC driver asked
    // for the markers' types after a registration (pgjdbc) takes that output
    // as of no type, then refuses its value and loses the connection.
    std::vector<int32_t> outputs;   // JDBC markers
    for (int32_t j = 0; call && j < n; ++j) {
        const ParamType t = agentParamSignature(s, map.empty() ? j : map[(size_t)j]);
        if (t.paramType == PARAM_INPUT_OUTPUT || t.paramType == PARAM_OUTPUT) outputs.push_back(j);
    }
    if (!outputs.empty()) s->state |= AST_OUT_PARAMS;
    const bool inRow = !outputs.empty() && OutputsInRow(s, (int32_t)outputs.size());
    for (const int32_t j : outputs) {
        const ParamType t = agentParamSignature(s, map.empty() ? j : map[(size_t)j]);
        // Read from the row, an output goes unregistered; one that carries
        // no value in is an argument all the same, and goes as a NULL.
        if (inRow && t.paramType == PARAM_OUTPUT) {
            const StatusCode st = CallStmt(s, &m_setNull, (jint)(j + 1), (jint)NullTypeOf(t.sqlType));
            if (st != ST_OK) return st;
        }
        if (inRow) continue;
        if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "CallableStatement.registerOutParameter");
        const jint type = RegisteredType(s, j + 1, t.sqlType);
        if (jCallRef(s->env, s->jstmt, &m_registerOut, nullptr, (jint)(j + 1), type) != ST_OK)
            return agentStmtJavaFailure(s);
    }
    // Output values come as a result of their own, read whole: streamed by
    // a fetch size, a JDBC driver (Connector/J) leaves it pending and fails
    // the connection's next statement trying to read its rest.
    if ((s->state & AST_OUT_PARAMS) && s->owner->opts.fetchSize > 0) jStmtSetFetchSize(s, s->jstmt, 0);
    s->state &= ~AST_REBIND;
    return ST_OK;
}

namespace {

// A slot of the staged block: what BatchWriter reads for one value.
struct StagedSlot {
    int32_t call;
    int32_t length;   // bytes or UTF-16 units at offset
    int64_t a;        // number, bits of a double, offset, packed date/time, type of a NULL
    int64_t b;        // fraction of a timestamp
};
static_assert(sizeof(StagedSlot) == 24, "BatchWriter reads 24-byte slots");

// Packs a prepared value into slot (its text or bytes appended to out).
bool StageValue(const Prepared& p, std::vector<uint8_t>* out, size_t slotAt)
{
    StagedSlot slot{p.call, 0, p.integer, 0};
    auto append = [&](const void* data, size_t n, size_t unit) {
        if (unit == 2 && out->size() % 2) out->push_back(0);
        slot.a = (int64_t)out->size();
        slot.length = (int32_t)(n / unit);
        const auto* b = static_cast<const uint8_t*>(data);
        out->insert(out->end(), b, b + n);
    };
    switch (p.call) {
    case C_FLOAT:
    case C_DOUBLE: memcpy(&slot.a, &p.real, sizeof slot.a); break;
    case C_DATE:
    case C_TIME:
    case C_TIMESTAMP:
        slot.a = PackedDateTime(p.dt);
        slot.b = p.dt.fraction;
        break;
    case C_WSTRING:
    case C_WCHARSTREAM: append(p.wide.data(), p.wide.size() * 2, 2); break;
    case C_STRING:
    case C_BIGDECIMAL:
    case C_CHARSTREAM:
    case C_BINSTREAM:
    case C_BYTES: append(p.bytes.data(), p.bytes.size(), 1); break;
    default: break;
    }
    if (out->size() > (size_t)INT32_MAX) return false;
    memcpy(out->data() + slotAt, &slot, sizeof slot);
    return true;
}

}  // namespace

StatusCode stageParamRows(AgentStatement* s, int32_t first, int32_t rows, std::vector<uint8_t>* out, int32_t* markers,
                          bool* allSet)
{
    const ColBufSet* p = s->params;
    const std::vector<int32_t>& map = s->markerMap;
    const int32_t n = !map.empty() ? (int32_t)map.size() : p ? p->colCount : 0;
    *markers = n;
    if (allSet) *allSet = true;
    out->clear();
    if (!p || first < 0 || rows < 0 || (p->colCount > 0 && (int64_t)first + rows > p->rowCapacity))
        return SC_S1000_GENERAL;
    const size_t slots = (size_t)rows * (size_t)n * sizeof(StagedSlot);
    if (slots > (size_t)INT32_MAX) return SC_S1000_GENERAL;
    try {
        out->assign(slots, 0);
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t j = 0; j < n; ++j) {
                const int32_t i = map.empty() ? j : map[(size_t)j];
                Prepared v;
                if (i < p->colCount) {
                    const StatusCode st =
                        PrepareParam(s, j + 1, i, &p->cols[i], first + r, agentParamSignature(s, i).sqlType, &v);
                    if (st != ST_OK) return st;
                }
                if (v.call == C_UNBOUND && allSet) *allSet = false;
                if (!StageValue(v, out, ((size_t)r * (size_t)n + (size_t)j) * sizeof(StagedSlot)))
                    return SC_S1000_GENERAL;
            }
        }
    } catch (const std::bad_alloc&) {
        return SC_S1001_NO_MEMORY;
    }
    return ST_OK;
}
