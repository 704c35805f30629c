// Column descriptions and the JDBC-to-ODBC type map.
#include "drv_jdbc/agent_describe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sqlext.h>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_colmeta.h"
#include "drv_jdbc/agent_exec.h"
#include "drv_jdbc/agent_result.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/agent_watch.h"
#include "drv_jdbc/jni_call.h"
#include "util/sqlstate.h"
#include "util/value_text.h"

namespace {

// ODBC SQL types used below.
enum : int16_t {
    T_CHAR = 1, T_NUMERIC = 2, T_DECIMAL = 3, T_INTEGER = 4, T_SMALLINT = 5, T_FLOAT = 6, T_REAL = 7, T_DOUBLE = 8,
    T_DATE = 9, T_TIME = 10, T_TIMESTAMP = 11, T_VARCHAR = 12, T_TYPE_DATE = 91, T_TYPE_TIME = 92,
    T_TYPE_TIMESTAMP = 93, T_LONGVARCHAR = -1, T_BINARY = -2, T_VARBINARY = -3, T_LONGVARBINARY = -4, T_BIGINT = -5,
    T_TINYINT = -6, T_BIT = -7, T_WCHAR = -8, T_WVARCHAR = -9, T_WLONGVARCHAR = -10,
};

// The JDBC-to-ODBC type map. A JDBC type that is an ODBC type as well keeps
// its number; any other type not listed travels as character data, long when
// it reports no precision. The "unsized" pair applies when the column reports
// precision 0.
struct JdbcTypeMapRow {
    int32_t jdbc;
    int16_t narrow;
    int16_t wide;
    int16_t narrowUnsized;
    int16_t wideUnsized;
};
constexpr JdbcTypeMapRow kJdbcTypeMap[] = {
    {1, T_CHAR, T_WCHAR, T_CHAR, T_WCHAR},                                   // CHAR
    {-15, T_CHAR, T_WCHAR, T_CHAR, T_WCHAR},                                 // NCHAR
    {12, T_VARCHAR, T_WVARCHAR, T_VARCHAR, T_WVARCHAR},                      // VARCHAR
    {-9, T_VARCHAR, T_WVARCHAR, T_VARCHAR, T_WVARCHAR},                      // NVARCHAR
    {16, T_BIT, T_BIT, T_BIT, T_BIT},                                        // BOOLEAN
    {70, T_VARCHAR, T_VARCHAR, T_VARCHAR, T_VARCHAR},                        // DATALINK
    {-155, T_VARCHAR, T_VARCHAR, T_VARCHAR, T_VARCHAR},                      // SQL Server DATETIMEOFFSET
    {1111, T_VARCHAR, T_WVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},            // OTHER
    {2004, T_LONGVARBINARY, T_LONGVARBINARY, T_LONGVARBINARY, T_LONGVARBINARY},  // BLOB
    {2005, T_LONGVARCHAR, T_WLONGVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},    // CLOB
    {2009, T_LONGVARCHAR, T_WLONGVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},    // SQLXML
    {2011, T_LONGVARCHAR, T_WLONGVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},    // NCLOB
    {-16, T_LONGVARCHAR, T_WLONGVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},     // LONGNVARCHAR
    {-1, T_LONGVARCHAR, T_WLONGVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},      // LONGVARCHAR
    {-150, T_BINARY, T_BINARY, T_BINARY, T_BINARY},                          // SQL Server VARIANT
    {-8, T_BINARY, T_BINARY, T_BINARY, T_BINARY},                            // ROWID
    {0, T_VARCHAR, T_WVARCHAR, T_VARCHAR, T_WVARCHAR},                      // NULL
    // Times and timestamps with a zone offset; their values travel as text,
    // which keeps the offset. A zoned time is given to the application as
    // that text (agentDescribeColumn): a time structure holds neither the
    // offset nor the fraction.
    {2013, T_TYPE_TIME, T_TYPE_TIME, T_TYPE_TIME, T_TYPE_TIME},              // TIME WITH TIME ZONE
    {2014, T_TYPE_TIMESTAMP, T_TYPE_TIMESTAMP, T_TYPE_TIMESTAMP, T_TYPE_TIMESTAMP},  // TIMESTAMP WITH TIME ZONE
    // Values without a bound: long character data, as their text.
    {2000, T_LONGVARCHAR, T_WLONGVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},    // JAVA_OBJECT
    {2001, T_LONGVARCHAR, T_WLONGVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},    // DISTINCT
    {2002, T_LONGVARCHAR, T_WLONGVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},    // STRUCT
    {2003, T_LONGVARCHAR, T_WLONGVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},    // ARRAY
    {2006, T_LONGVARCHAR, T_WLONGVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},    // REF
    {2012, T_LONGVARCHAR, T_WLONGVARCHAR, T_LONGVARCHAR, T_WLONGVARCHAR},    // REF_CURSOR
};

// JDBC types whose numbers are the ODBC type codes of the same type.
constexpr int32_t kSharedTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 91, 92, 93, -1, -2, -3, -4, -5, -6, -7};

constexpr int64_t kExponentRoom = 14;

// java.sql.Types of times and timestamps, plain and with a zone offset.
constexpr int32_t kJdbcTime = 92, kJdbcTimestamp = 93, kJdbcTimeZoned = 2013, kJdbcTimestampZoned = 2014;
constexpr int32_t kJdbcArray = 2003;   // java.sql.Types.ARRAY
constexpr int32_t kJdbcOther = 1111;
// Characters of a UUID's text ("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11").
constexpr int64_t kUuidTextSize = 36;
// An exact number whose precision the source does not tell: room for the 38
// digits a SQL_NUMERIC_STRUCT holds, 20 of them before the point (every
// 64-bit integer) and 18 after it. A scale of 0 would cut every fraction.
constexpr int64_t kUntoldDigits = 38;
constexpr int32_t kUntoldScale = 18;

// Text of a zoned time or timestamp is at most this long ("-YYYYYY-MM-DD hh:mm:ss.nnnnnnnnn+hh:mm").
constexpr int64_t kZonedTextSize = 40;
// Characters an offset adds to a time's text at most ("+hh:mm:ss").
constexpr int64_t kOffsetTextSize = 9;
// Room for the text of a floating-point column's exact values ("-$92,233,720,368,547,758.08" and longer currencies).
constexpr int64_t kExactTextSize = 64;

constexpr int64_t kLongLimit = 60000;   // larger character and binary values travel by pointer

int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// Longer than a row slot should hold: compared as unsigned, so a negative size counts as long.
bool IsLong(int64_t size) { return (uint64_t)size > (uint64_t)kLongLimit; }

// The slot for text of `size` characters, in the slot's units with its
// terminator: single-byte text is UTF-8 (up to four bytes a character),
// wide text UTF-16 (up to two units a character, a pair outside the BMP).
int64_t TextSlot(int64_t size, bool wide) { return (wide ? 2 : 4) * size + 1; }

void FreeDescs(ColDesc** descs, uint16_t* count)
{
    ColDescsFree(*descs, *count);
    *descs = nullptr;
    *count = 0;
}

char* Dup(const char* text)
{
    return text ? strdup(text) : nullptr;
}

// Copies n descriptions with their texts; NULL when memory runs out.
ColDesc* CopyDescs(const ColDesc* src, uint16_t n)
{
    ColDesc* out = ColDescsAlloc(n);
    if (!out) return nullptr;
    for (uint16_t i = 0; i < n; ++i) {
        out[i] = src[i];
        out[i].catalogName = out[i].schemaName = out[i].baseTableName = out[i].label = nullptr;
        const char* texts[] = {src[i].catalogName, src[i].schemaName, src[i].baseTableName, src[i].label};
        char** dest[] = {&out[i].catalogName, &out[i].schemaName, &out[i].baseTableName, &out[i].label};
        for (int k = 0; k < 4; ++k) {
            if (!texts[k]) continue;
            if (!(*dest[k] = Dup(texts[k]))) {
                ColDescsFree(out, n);
                return nullptr;
            }
        }
    }
    return out;
}

StatusCode HandOut(const ColDesc* descs, uint16_t count, uint16_t* outCount, ColDesc** outDescs)
{
    *outCount = count;
    if (!outDescs) return ST_OK;
    *outDescs = nullptr;
    if (count == 0) return ST_OK;
    *outDescs = CopyDescs(descs, count);
    return *outDescs ? (StatusCode)ST_OK : (StatusCode)SC_S1001_NO_MEMORY;
}

// The size rules of character and binary columns (P precision, D display size).
// A character column without a precision has no real bound (-1), unless the
// connection names the size of such columns (PNSOSC): the display size only
// says how wide the data source would print it.
int64_t CharSize(int64_t P, int64_t D, const DescribeContext& ctx)
{
    if (D == 0) D = ctx.nullCharSize;
    if (P <= 0) return ctx.nullCharSize > 0 ? ctx.nullCharSize : -1;
    return P >= D ? P : D;
}

// A type and the wider one its values are described as.
struct Widening {
    int16_t type, widened;
};
// An unsigned integer's.
const Widening kUnsignedWidening[] = {
    {T_TINYINT, T_SMALLINT}, {T_SMALLINT, T_INTEGER}, {T_INTEGER, T_BIGINT}, {T_BIGINT, T_BIGINT}};
// A number's whose data source tells no real width.
const Widening kWidestOfKind[] = {
    {T_TINYINT, T_BIGINT}, {T_SMALLINT, T_BIGINT}, {T_INTEGER, T_BIGINT}, {T_REAL, T_DOUBLE}};

template <size_t N>
int16_t Widened(const Widening (&table)[N], int16_t sqlType, int16_t otherwise)
{
    for (const Widening& w : table)
        if (sqlType == w.type) return w.widened;
    return otherwise;
}

}   // namespace

int16_t agentWidestOfKind(int16_t sqlType) { return Widened(kWidestOfKind, sqlType, sqlType); }

int16_t agentUnsignedWidened(int16_t sqlType) { return Widened(kUnsignedWidening, sqlType, 0); }

bool agentTypeNameUnsigned(const char* typeName)
{
    // The word as the catalog writes it ("INT UNSIGNED", "int unsigned zerofill").
    std::string n = typeName ? typeName : "";
    for (char& c : n) c = (char)toupper((unsigned char)c);
    const size_t at = n.find("UNSIGNED");
    return at != std::string::npos && (at == 0 || n[at - 1] == ' ') &&
           (at + 8 == n.size() || n[at + 8] == ' ');
}

namespace {

bool IsZoned(int32_t jdbcType) { return jdbcType == kJdbcTimeZoned || jdbcType == kJdbcTimestampZoned; }

// A binary column's precision is its length in bytes; its display size is
// the data source's print width (hex digits, or a UUID's text), which bounds
// nothing. A column that tells no length (MariaDB's GEOMETRY answers -1) has
// no real bound (-1).
int64_t BinarySize(int64_t P, int64_t D, const DescribeContext& ctx)
{
    const int64_t size = ctx.productFlag ? D : P;
    return size > 0 ? size : -1;
}

// A time or timestamp type whose name says its values carry a zone offset
// ("timetz", "timestamptz", "TIMESTAMP WITH TIME ZONE"): some drivers report
// such a column as plain TIME or TIMESTAMP. A local time zone is none: its
// values are plain ones.
}  // namespace

namespace {

// ODBC's column size of the fixed-size types, for drivers that give none.
struct FixedSize {
    int16_t type;
    int32_t size;
};
constexpr FixedSize kFixedSizes[] = {
    {T_BIT, 1}, {T_TINYINT, 3}, {T_SMALLINT, 5}, {T_INTEGER, 10}, {T_BIGINT, 19},
    {T_REAL, 7}, {T_FLOAT, 15}, {T_DOUBLE, 15},
};

}  // namespace

int32_t agentFixedSize(int16_t sqlType)
{
    for (const FixedSize& f : kFixedSizes)
        if (f.type == sqlType) return f.size;
    return 0;
}

int32_t agentZonedJdbcType(int32_t jdbcType) { return jdbcType == kJdbcTime ? kJdbcTimeZoned : kJdbcTimestampZoned; }

bool agentZonedTypeName(const char* name)
{
    std::string n(name ? name : "");
    for (char& c : n) c = (char)tolower((unsigned char)c);
    const bool tz = n.size() > 2 && n.compare(n.size() - 2, 2, "tz") == 0;
    return tz || (n.find("with time zone") != std::string::npos && n.find("local time zone") == std::string::npos);
}

bool agentYearAlone(int32_t jdbcType, int64_t size) { return jdbcType == 91 && size > 0 && size <= 4; }

int32_t agentZonedTimeSize(int32_t digits) { return agentDateTimeSize(T_TYPE_TIME, digits) + kOffsetTextSize; }

namespace {

bool IsLongType(int32_t t) { return t == T_LONGVARCHAR || t == T_WLONGVARCHAR || t == T_LONGVARBINARY; }

bool IsCharType(int32_t t)
{
    return t == T_CHAR || t == T_VARCHAR || t == T_LONGVARCHAR || t == T_WCHAR || t == T_WVARCHAR ||
           t == T_WLONGVARCHAR;
}

}  // namespace

int16_t agentMapJdbcType(int32_t jdbcType, int32_t precision, int32_t wide)
{
    for (const JdbcTypeMapRow& r : kJdbcTypeMap) {
        if (r.jdbc != jdbcType) continue;
        if (precision == 0) return wide ? r.wideUnsized : r.narrowUnsized;
        return wide ? r.wide : r.narrow;
    }
    for (int32_t t : kSharedTypes)
        if (t == jdbcType) return (int16_t)jdbcType;
    if (precision <= 0) return wide ? T_WLONGVARCHAR : T_LONGVARCHAR;
    return wide ? T_WVARCHAR : T_VARCHAR;
}

int32_t agentUpdatable(bool writable)
{
    // The driver's results are its own read-only ones: a JDBC driver may
    // answer isReadOnly for such a result rather than for the table's column
    // (Derby's network client calls every column read-only), so read-only
    // tells nothing. What a change may write is the table's to say: a column
    // that cannot be written fails the change with the data source's error.
    return writable ? SQL_ATTR_WRITE : SQL_ATTR_READWRITE_UNKNOWN;
}

bool agentNoRealBound(int64_t size) { return size < 0 || size >= 1000000000; }

bool agentDescribedLong(int64_t size) { return agentNoRealBound(size) || size > kLongDescribed; }

int32_t agentDateTimeSize(int32_t sqlType, int32_t digits)
{
    switch (sqlType) {
    case T_DATE: case T_TYPE_DATE: return 10;
    case T_TIME: case T_TYPE_TIME: return digits > 0 ? 9 + digits : 8;
    case T_TIMESTAMP: case T_TYPE_TIMESTAMP: return digits > 0 ? 20 + digits : 19;
    default: return 0;
    }
}

int16_t agentLongForm(int16_t t)
{
    switch (t) {
    case T_CHAR: case T_VARCHAR: return T_LONGVARCHAR;
    case T_WCHAR: case T_WVARCHAR: return T_WLONGVARCHAR;
    case T_BINARY: case T_VARBINARY: return T_LONGVARBINARY;
    default: return t;
    }
}

bool agentZonedTime(const ColDesc& d)
{
    return (d.reportedType == T_TYPE_TIME || d.reportedType == T_TIME) && d.valueKind == VK_CHAR_NTS;
}

bool agentTimeOfDay(const ColDesc& d)
{
    return (d.sqlType == T_TYPE_TIME || d.sqlType == T_TIME) && d.valueKind == VK_TIMESTAMP;
}

bool agentClassTells(int32_t jdbcType)
{
    return jdbcType == T_FLOAT || jdbcType == T_REAL || jdbcType == T_DOUBLE || jdbcType == kJdbcOther;
}

ValueClass agentValueClass(int32_t jdbcType, const char* cls)
{
    // java.lang.Object, the class of every value, tells nothing of them: a
    // driver may name it for a column whose row at hand holds NULL (SQLite's
    // does for a REAL column), and the column is not an amount for that.
    if (!cls || !*cls || strcmp(cls, "java.lang.Object") == 0) return VC_PLAIN;
    if (jdbcType == kJdbcOther) return strcmp(cls, "[B") == 0 ? VC_BYTES : VC_PLAIN;
    const bool floating = jdbcType == T_FLOAT || jdbcType == T_REAL || jdbcType == T_DOUBLE;
    return floating && strcmp(cls, "java.lang.Double") != 0 && strcmp(cls, "java.lang.Float") != 0 ? VC_AMOUNT
                                                                                                   : VC_PLAIN;
}

bool agentAmountText(const ColDesc& d)
{
    return (d.sqlType == T_FLOAT || d.sqlType == T_REAL || d.sqlType == T_DOUBLE) && d.valueKind == VK_CHAR_NTS;
}

void agentPlainAmount(uint8_t* cell, int32_t width)
{
    const char* text = (const char*)cell;
    const size_t n = strnlen(text, width > 0 ? (size_t)width : 0);
    std::string plain;
    if (n == 0 || n == (size_t)width || !MoneyTextToPlain(text, n, &plain) || plain.size() >= (size_t)width) return;
    memcpy(cell, plain.c_str(), plain.size() + 1);
}

DescribeContext agentDescribeContext(const AgentStatement* s)
{
    const AgentConnection* c = s->owner;
    DescribeContext ctx{};
    ctx.wide = s->wide;
    if (c) {
        ctx.odbcVersion = c->odbcVersion;
        ctx.jet = c->opts.jet;
        ctx.negPrecFix = c->opts.negPrecFix;
        ctx.nullCharSize = c->opts.nullCharSize;
        ctx.productFlag = c->opts.productFlag;
    }
    return ctx;
}

void agentDescribeColumn(ColDesc* d, const JdbcColumnInfo& in, const DescribeContext& ctx)
{
    int16_t t = agentMapJdbcType(in.jdbcType, in.uuidText ? (int32_t)kUuidTextSize : in.precision, ctx.wide);
    // A DATE the driver gives at most four characters holds a year alone
    // (MariaDB's YEAR, typed DATE by its driver): it is the year's number,
    // which reads and writes back as stored, year 0 too; a date would make
    // up a month and a day and has no year 0. Its years fit a SMALLINT,
    // whatever sign its driver gives it.
    const bool yearAlone = agentYearAlone(in.jdbcType, in.displaySize);
    if (yearAlone) t = T_SMALLINT;
    // The source's own type, which the description below may change.
    const int16_t mapped = t;
    // An unsigned integer is described as the next wider type, which holds
    // its whole range and reads it exactly; a BIGINT has none and stays.
    const bool isUnsigned = in.unsignedInt && !yearAlone && agentUnsignedWidened(t) != 0;
    if (isUnsigned) t = agentUnsignedWidened(t);
    int64_t P = in.precision;
    if (ctx.negPrecFix && P < 0) P = -P;
    int64_t D = in.displaySize;
    if (in.uuidText) P = D = kUuidTextSize;
    // A BIT of more than one bit is a bit string, no boolean: it reads as
    // the text of its bits ("1010"); BOOLEAN and BIT(1) stay booleans. A
    // BIT whose length the driver cannot tell (-1: a bit string expression,
    // B'1010' or b & B'1100') is a bit string too.
    if (t == T_BIT && in.jdbcType == -7 && (P > 1 || P < 0)) t = ctx.wide ? T_WVARCHAR : T_VARCHAR;
    // An integer or REAL of which the source tells neither precision nor a
    // real width (SQLite's INTEGER holds 64 bits, its REAL a double) holds
    // the widest of its kind.
    if (P <= 0 && agentNoRealBound(D)) t = agentWidestOfKind(t);
    // A display size without a real bound (SQLite answers 2^31-1 for every
    // column) tells nothing of a number's width.
    if (agentNoRealBound(D) && t != T_CHAR && t != T_VARCHAR && t != T_WCHAR && t != T_WVARCHAR) D = 0;
    // An exact number of which the source tells neither precision nor width
    // (SQLite's NUMERIC) has no fixed scale either: a description with one
    // would cut the fraction. It is described as its text, of unknown size.
    // One whose width is told (PostgreSQL's numeric) stays a number, as
    // applications read it.
    if ((t == T_NUMERIC || t == T_DECIMAL) && P <= 0 && D <= 0) {
        t = T_VARCHAR;
        P = -1;
    }
    // A column without a real bound is long: applications bind the others
    // at their size. It keeps its reported type: its values are no large
    // objects and travel in whole blocks as before. One longer than a row
    // of bound buffers should hold is described long too, with its own size
    // and its values travelling as its size has them travel.
    bool longer = false;
    if (agentLongForm(t) != t) {
        const bool binary = t == T_BINARY || t == T_VARBINARY;
        const int64_t S = binary ? BinarySize(P, D, ctx) : CharSize(P, D, ctx);
        if (agentNoRealBound(S)) t = agentLongForm(t);
        else longer = agentDescribedLong(S);
    }
    const int32_t scale = in.scale;
    const int32_t updatable = agentUpdatable(in.writable) + 1;
    d->reportedType = mapped;
    d->sqlType = t;
    d->flags = (in.nullable & COLDESC_NULLABILITY_MASK) | (updatable << COLDESC_UPDATABLE_SHIFT) |
               (isUnsigned ? COLDESC_UNSIGNED : 0) | (in.jdbcType == kJdbcArray ? COLDESC_ARRAY : 0);
    int64_t size = P, display = P, octet = 0;
    int32_t kind = VK_CHAR_NTS;
    int32_t digits = scale;
    switch (t) {
    case T_CHAR:
    case T_VARCHAR:
    case T_WCHAR:
    case T_WVARCHAR: {
        const bool w = t == T_WCHAR || t == T_WVARCHAR;
        size = CharSize(P, D, ctx);
        digits = 0;
        display = size;
        // Text carries its length: a NUL inside a value is part of it.
        kind = IsLong(size) ? (w ? VK_WVARCHAR_PTR : VK_VARCHAR_PTR) : (w ? VK_WVARCHAR4 : VK_VARCHAR4);
        octet = IsLong(size) ? 0 : TextSlot(size, w);
        // A number described as its text is still read as the number it is,
        // in a row slot with room for an exponent.
        if (mapped == T_NUMERIC || mapped == T_DECIMAL) {
            kind = VK_CHAR_NTS;
            octet = size + kExponentRoom + 1;
        }
        break;
    }
    case T_NUMERIC:
    case T_DECIMAL:
    case T_BIGINT:
        if (P > 0) {
            size = P;
            display = P + 2;
        } else {
            size = t == T_BIGINT ? D : D - 2;
            display = D;
        }
        if (size <= 0 || display <= 0) {
            // Neither precision nor display size: a BIGINT's 19 digits, else
            // room for any 38-digit number.
            size = t == T_BIGINT ? 19 : 38;
            display = size + (t == T_BIGINT ? 1 : 2);
        }
        if (t != T_BIGINT && P <= 0) {
            // The display size of a number without a precision may be a mere
            // default (the CSV driver's 20): the size admits untold digits.
            size = std::max(size, kUntoldDigits);
            display = size + 2;
            digits = std::max(scale, kUntoldScale);
        }
        // JDBC may print an exact numeric with an exponent, which the
        // precision does not count: room for sign, point and "E-" with ten digits.
        octet = t == T_BIGINT ? display : display + kExponentRoom;
        break;
    case T_INTEGER: display = 11; kind = VK_LONG; octet = 4; break;
    case T_SMALLINT: display = 6; kind = VK_SHORT; octet = 2; break;
    case T_TINYINT: display = 4; kind = VK_SHORT; octet = 2; break;
    case T_BIT: display = 3; kind = VK_BIT; octet = 1; break;
    case T_REAL:
    case T_FLOAT:
    case T_DOUBLE:
        display = t == T_REAL ? 13 : 22;
        kind = t == T_REAL ? VK_FLOAT : VK_DOUBLE;
        octet = t == T_REAL ? 4 : 8;
        // Values a double would round travel as the data source's text.
        if (in.exactText) kind = VK_CHAR_NTS, octet = TextSlot(kExactTextSize, false);
        break;
    case T_DATE:
    case T_TYPE_DATE: size = display = agentDateTimeSize(t, 0); kind = VK_DATE; octet = 6; break;
    case T_TIME:
    case T_TYPE_TIME:
    case T_TIMESTAMP:
    case T_TYPE_TIMESTAMP: {
        const bool time = t == T_TIME || t == T_TYPE_TIME;
        if (scale < 1) digits = 0;
        size = display = agentDateTimeSize(t, scale);
        kind = time ? VK_TIME : VK_TIMESTAMP;
        octet = time ? 6 : 16;
        // A time of a TIME column keeps its fraction (and 24:00:00) in a
        // timestamp cell whose date fields are 0.
        if (time) octet = 16, kind = VK_TIMESTAMP;
        // A zoned value is read as the data source's text, offset kept.
        if (IsZoned(in.jdbcType)) {
            kind = VK_CHAR_NTS;
            octet = TextSlot(kZonedTextSize, false);
        }
        if (IsZoned(in.jdbcType) && time) {
            // Described as that text, sized for the longest one read.
            t = d->sqlType = ctx.wide ? T_WVARCHAR : T_VARCHAR;
            size = display = agentZonedTimeSize(scale);
            digits = 0;
        }
        break;
    }
    case T_BINARY:
    case T_VARBINARY: {
        const int64_t S = BinarySize(P, D, ctx);
        size = S;
        display = 2 * S;
        if (IsLong(S)) {
            kind = VK_VARBINARY_PTR;
            octet = 0;
        } else {
            kind = t == T_BINARY ? VK_BINARY : VK_VARBINARY4;
            octet = t == T_BINARY ? S : S + 4;
        }
        break;
    }
    case T_LONGVARCHAR: size = display = 2147483643; kind = VK_VARCHAR_PTR; break;
    case T_WLONGVARCHAR: size = display = 1073741821; kind = VK_WVARCHAR_PTR; break;
    case T_LONGVARBINARY: size = display = 2147483643; kind = VK_VARBINARY_PTR; break;
    default:
        // A type the map does not know travels as text: sized by its
        // precision, else its display size, by pointer when that tells nothing
        // or more than a row slot should hold.
        if (size <= 0) size = D;
        display = size;
        if (size <= 0 || IsLong(size)) {
            kind = VK_VARCHAR_PTR;
            octet = 0;
        } else {
            octet = TextSlot(size, false);
        }
        break;
    }
    if (longer) d->sqlType = agentLongForm(t);
    if (t == T_TYPE_DATE || t == T_DATE) d->sqlType = ctx.odbcVersion == 3 ? T_TYPE_DATE : T_DATE;
    if (t == T_TYPE_TIME || t == T_TIME) d->sqlType = ctx.odbcVersion == 3 ? T_TYPE_TIME : T_TIME;
    if (t == T_TYPE_TIMESTAMP || t == T_TIMESTAMP) d->sqlType = ctx.odbcVersion == 3 ? T_TYPE_TIMESTAMP : T_TIMESTAMP;
    if (ctx.jet && (t == T_NUMERIC || t == T_BIGINT)) d->sqlType = T_DECIMAL;
    d->columnSize = Clamp32(size);
    d->decimalDigits = (int16_t)(digits < INT16_MIN ? INT16_MIN : digits > INT16_MAX ? INT16_MAX : digits);
    d->displaySize = Clamp32(display);
    d->valueKind = kind;
    d->octetLength = Clamp32(octet < 0 ? 0 : octet);
}

namespace {

// Whether the first error posted is the data source's refusal of the
// statement itself: SQLSTATE class 42, syntax error or access rule violation.
bool Refused(const AgentStatement* s)
{
    const AgentError* e = s->errs.first;
    return e && e->sqlState && strncmp(e->sqlState, "42", 2) == 0;
}

// The result metadata of the statement before it runs (a local reference,
// NULL when the JDBC driver cannot tell). A statement run by its text has no
// prepared statement of its own: one is prepared to describe it, standing as
// the statement meanwhile so that cancels reach it, and kept open with its
// metadata (a closed statement's may no longer answer).
StatusCode MetadataBeforeRun(AgentStatement* s, jobject* md)
{
    *md = nullptr;
    if (!agentRunsByText(s)) return jPStmtGetMetaData(s, s->jstmt, md);
    JNIEnv* env = s->env;
    jobject byText = nullptr;
    {
        std::lock_guard<std::mutex> lk(s->jstmtLock);
        byText = s->jstmt;
        s->jstmt = nullptr;
    }
    StatusCode st = jPrepareStatement(s, *s->jconn, s->jdbcText.c_str());
    if (st == ST_OK && s->jstmt) st = jPStmtGetMetaData(s, s->jstmt, md);
    jobject prepared = s->jstmt;
    {
        std::lock_guard<std::mutex> lk(s->jstmtLock);
        s->jstmt = byText;
    }
    if (s->jdescStmt) {
        jStmtClose(s, s->jdescStmt);
        env->DeleteGlobalRef(s->jdescStmt);
    }
    s->jdescStmt = prepared;
    return st;
}

}  // namespace

void agentDescribeAsParam(ColDesc* d)
{
    if (IsLongType(d->sqlType)) {
        d->columnSize = 0;
        d->displaySize = 0;
    }
    if (d->sqlType == T_NUMERIC || d->sqlType == T_DECIMAL) {
        d->columnSize = (int32_t)std::min<int64_t>(d->columnSize, kUntoldDigits);
        d->decimalDigits = (int16_t)std::min<int32_t>(d->decimalDigits, d->columnSize);
    }
}

void agentFreeCols(AgentStatement* s)
{
    if (s->jdescribed && s->env) s->env->DeleteGlobalRef(s->jdescribed);
    s->jdescribed = nullptr;
    FreeDescs(&s->cols, &s->colCount);
    s->state &= ~AST_DESCRIBED;
}

StatusCode describeColumns(AgentStatement* s, char mode)
{
    JNIEnv* env = s->env;
    jobject md = nullptr;
    // After an execution: the result's description, none where it equals the
    // one its columns were made from at the statement's run before.
    JLocal described(env, nullptr);
    int32_t n = 0;
    if (mode != 'E') {
        // A JDBC driver may describe by sending the statement to the database:
        // a refusal must leave the application's transaction as it was.
        TxnGuard describing(env, s->owner);
        const StatusCode asked = MetadataBeforeRun(s, &md);
        const bool described = asked == ST_OK && md;
        describing.End(!described);
        // A description the timeout or a cancel ended is that end; the
        // statement is described when its columns are asked for again.
        if (!described && agentWaitCut()) {
            s->describeDue = true;
            return asked != ST_OK ? asked : (StatusCode)SC_S1000_GENERAL;
        }
        // A statement the data source cannot take (its syntax, a name it
        // does not know) answers its own error, as its execution would.
        if (asked != ST_OK && Refused(s)) return asked;
        if (!described) {
            // Not every driver can describe a statement before running it:
            // the execution describes it then. A SELECT without markers is
            // described by running it once when its columns are asked for
            // before an execution; that run is no execution of its own.
            // Its failure is the statement's own, and leaves the transaction
            // as it was too.
            agentErrClear(&s->errs);
            if (s->sql.kind != SQLK_SELECT || s->sql.markers != 0) return ST_OK;
            s->runsOnce = true;
            s->state |= AST_JSTMT_RAN;
            TxnGuard running(env, s->owner);
            StatusCode st = agentRunQuery(s);
            running.EndRun(s, st);
            if (st != ST_OK) {
                AgentStmtCloseCursor(s);
                s->execCount = 0;
            }
            return st;
        }
    } else {
        if (!s->jrs) return ST_OK;
        const bool kept = s->jdescribed && (s->state & AST_DESCRIBED);
        jobject description = nullptr;
        const StatusCode st =
            agentDescribeResult(s, s->jrs, kept ? s->jdescribed : nullptr, &md, &description, &n);
        described.reset(description);
        if (st != ST_OK || !md) {
            agentFreeCols(s);
            if (md) env->DeleteLocalRef(md);
            return st;
        }
    }
    if (s->jrsmd) env->DeleteGlobalRef(s->jrsmd);
    s->jrsmd = env->NewGlobalRef(md);
    env->DeleteLocalRef(md);
    if (!s->jrsmd) return SC_S1001_NO_MEMORY;
    md = s->jrsmd;
    if (mode == 'E' && !described.get()) return ST_OK;

    StatusCode st = mode == 'E' ? ST_OK : jRsmdGetColumnCount(s, md, &n);
    if (st != ST_OK) {
        agentErrClear(&s->errs);
        return ST_OK;
    }
    agentFreeCols(s);
    if (n <= 0) return ST_OK;
    if (n > UINT16_MAX) {
        agentErrPostMsg(&s->errs, "Too many columns in the result", SC_S1000_GENERAL);
        return SC_S1000_GENERAL;
    }
    ColDesc* descs = ColDescsAlloc((size_t)n);
    if (!descs) return SC_S1001_NO_MEMORY;
    const DescribeContext ctx = agentDescribeContext(s);
    ColumnMeta meta;
    st = described.get() ? agentTakeColumnMeta(s, described.get(), n, &meta)
                         : agentReadColumnMeta(s, md, n, META_DESCRIBE, &meta);
    for (int32_t i = 0; i < n && st == ST_OK; ++i) {
        JdbcColumnInfo in{};
        in.jdbcType = meta.Int(i, 0);
        // Read as the zoned type it is: as its text, which keeps the offset.
        if ((in.jdbcType == kJdbcTime || in.jdbcType == kJdbcTimestamp) && agentZonedTypeName(meta.Text(i, 1)))
            in.jdbcType = agentZonedJdbcType(in.jdbcType);
        // A floating column's class tells a money amount its double cannot
        // hold; another type's, a UUID read as its text, or values taken as bytes.
        const char* cls = agentClassTells(in.jdbcType) ? meta.Text(i, 2) : nullptr;
        const ValueClass vc = agentValueClass(in.jdbcType, cls);
        in.exactText = vc == VC_AMOUNT;
        if (vc != VC_PLAIN && s->owner) s->owner->valueClassesSeen = 1;
        in.uuidText = in.jdbcType == kJdbcOther && cls && strcmp(cls, "java.util.UUID") == 0;
        in.displaySize = meta.Int(i, 1);
        in.scale = meta.Int(i, 2);
        in.nullable = meta.Int(i, 3);
        in.writable = (uint8_t)meta.Int(i, 4);
        in.unsignedInt = !meta.Int(i, 5);
        in.precision = meta.Int(i, 6);
        char* label = meta.TakeText(i, 0);
        if (!label && !(label = strdup(""))) {
            st = SC_S1001_NO_MEMORY;
            break;
        }
        agentCopyText(descs[i].name, sizeof descs[i].name, label, strlen(label));
        descs[i].label = label;
        agentDescribeColumn(&descs[i], in, ctx);
    }
    if (st != ST_OK) {
        ColDescsFree(descs, (size_t)n);
        return st;
    }
    s->cols = descs;
    s->colCount = (uint16_t)n;
    s->state |= AST_DESCRIBED;
    if (described.get()) s->jdescribed = env->NewGlobalRef(described.get());
    return ST_OK;
}

StatusCode defaultParamDescs(AgentStatement* s)
{
    FreeDescs(&s->paramDescs, &s->paramCount);
    const int32_t n = s->sql.markers;
    if (n <= 0) return ST_OK;
    if (n > UINT16_MAX) {
        agentErrPostMsg(&s->errs, "Too many parameter markers", SC_S1000_GENERAL);
        return SC_S1000_GENERAL;
    }
    ColDesc* d = ColDescsAlloc((size_t)n);
    if (!d) return SC_S1001_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) {
        if (s->state & AST_CALL) strcpy(d[i].name, "*B");
        d[i].reportedType = kUndescribedType;
        d[i].sqlType = T_VARCHAR;
        d[i].flags = 2;
        d[i].columnSize = 255;
        d[i].displaySize = 255;
        d[i].valueKind = VK_CHAR_NTS;
    }
    s->paramDescs = d;
    s->paramCount = (uint16_t)n;
    return ST_OK;
}

StatusCode describeWhenDue(AgentStatement* s)
{
    if (!s->describeDue) return ST_OK;
    s->describeDue = false;
    JNIEnv* env = jAttachThread();
    if (!env) return SC_S1000_GENERAL;
    s->env = env;
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    return describeColumns(s, 'D');
}

StatusCode agentDescribeCols(AgentHandle h, uint16_t* outCount, ColDesc** outDescs)
{
    if (outCount) *outCount = 0;
    if (outDescs) *outDescs = nullptr;
    AgentStatement* s = agentStmtFromHandle(h);
    if (!s || !outCount) return SC_S1009_INVALID_ARG;
    if (StatusCode st = agentDescribeDue(h); st != ST_OK) return st;
    return HandOut(s->cols, s->colCount, outCount, outDescs);
}

StatusCode agentDescribeParams(AgentHandle h, uint16_t* outCount, ColDesc** outDescs)
{
    if (outCount) *outCount = 0;
    if (outDescs) *outDescs = nullptr;
    AgentStatement* s = agentStmtFromHandle(h);
    if (!s || !outCount) return SC_S1009_INVALID_ARG;
    return HandOut(s->paramDescs, s->paramCount, outCount, outDescs);
}

namespace {

constexpr char kEmptyText[] = "";

struct AttrTemplateRow {
    int16_t field;       // of the column-0 default; negative: not provided
    int16_t type;
    int32_t value;       // integer default
};
constexpr AttrTemplateRow kAttrTemplate[] = {
    {11, COLATTR_INT, 0},     // auto-unique value
    {12, COLATTR_INT, 0},     // case sensitive
    {-13, COLATTR_INT, 0},    // searchable: not provided
    {10, COLATTR_INT, 2},     // updatable
    {14, COLATTR_TEXT, 0},    // type name
    {27, COLATTR_TEXT, 0},    // literal prefix
    {28, COLATTR_TEXT, 0},    // literal suffix
    {1053, COLATTR_INT, 0},   // column of a base table (private)
    {35, COLATTR_INT, 0},     // row version
    {1055, COLATTR_INT, 0},   // expression (private)
    {22, COLATTR_TEXT, 0},    // base column name
};

constexpr size_t kAttrRows = sizeof kAttrTemplate / sizeof kAttrTemplate[0];

}  // namespace

StatusCode agentDescribeColsExt(AgentHandle h, uint16_t* outCount, int16_t* outAttrCount, ColDesc** outDescs,
                                ColAttrValue** outAttrs)
{
    AgentStatement* s = agentStmtFromHandle(h);
    if (!s || !outCount || !outAttrCount || !outDescs || !outAttrs) return SC_S1009_INVALID_ARG;
    *outCount = 0;
    *outAttrCount = 0;
    *outDescs = nullptr;
    *outAttrs = nullptr;
    if (StatusCode st = agentDescribeDue(h); st != ST_OK) return st;
    JNIEnv* env = jAttachThread();
    if (!env) return SC_S1000_GENERAL;
    s->env = env;
    JLocalFrame frame(env, AGENT_FRAME_CAPACITY);
    const uint16_t n = s->colCount;
    const jobject md = s->jrsmd;
    const bool catalog = s->catalogKind != 0;
    // What the result metadata says of each column's origin and type.
    const bool origin = md && !catalog;
    ColumnMeta from;
    if (origin) {
        if (StatusCode st = agentReadColumnMeta(s, md, n, META_ORIGIN, &from); st != ST_OK) return st;
    }
    // A text the driver gave for the column (origin only), or NULL.
    auto known = [&](uint16_t col, int k) -> const char* {
        const char* t = origin ? from.Text(col - 1, k) : nullptr;
        return t && *t ? t : nullptr;
    };
    std::vector<ColAttrValue> rows(kAttrRows * ((size_t)n + 1));
    StatusCode st = ST_OK;
    for (size_t t = 0; t < kAttrRows && st == ST_OK; ++t) {
        const AttrTemplateRow& tr = kAttrTemplate[t];
        for (uint16_t col = 0; col <= n && st == ST_OK; ++col) {
            ColAttrValue& v = rows[t * ((size_t)n + 1) + col];
            v.column = col;
            v.field = tr.field;
            v.type = tr.type;
            if (tr.type == COLATTR_TEXT) v.value.text = kEmptyText;
            else v.value.i = tr.value;
            if (col == 0) continue;
            const ColDesc& d = s->cols[col - 1];
            switch (tr.field) {
            case 10:
                if (!md) v.value.i = 2;
                else if (catalog) v.value.i = 0;
                else v.value.i = agentUpdatable(from.Int(col - 1, 0));
                break;
            case 11:
                if (origin) v.value.i = from.Int(col - 1, 1);
                break;
            case 12:
                if (!md) v.value.i = 0;
                else if (catalog) v.value.i = IsCharType(d.sqlType) ? 1 : 0;
                else v.value.i = from.Int(col - 1, 2);
                break;
            case 14:
                // The column's own type name, as the data source calls it.
                if (const char* name = known(col, 0)) v.value.text = name;
                else v.value.text = TypeInfoText(s, d.sqlType, tr.field);
                break;
            case 27:
            case 28: v.value.text = TypeInfoText(s, d.sqlType, tr.field); break;
            case 22:
                if (const char* name = known(col, 1)) v.value.text = name;
                break;
            case 1053:
            case 1055: v.field = (int16_t)-tr.field; break;   // the cursor library's to provide
            default: break;
            }
        }
    }
    if (st != ST_OK) return st;
    ColDesc* descs = nullptr;
    uint16_t count = 0;
    if ((st = HandOut(s->cols, n, &count, &descs)) != ST_OK) return st;
    for (uint16_t i = 0; origin && descs && i < n; ++i) {
        char** fields[] = {&descs[i].baseTableName, &descs[i].schemaName, &descs[i].catalogName};
        for (int k = 0; k < 3; ++k) {
            if (!known(i + 1, k + 2)) continue;
            free(*fields[k]);
            *fields[k] = from.TakeText(i, k + 2);
        }
    }
    int16_t attrCount = 0;
    ColAttrValue* attrs = nullptr;
    st = ColAttrCompact((int32_t)rows.size(), rows.data(), &attrCount, &attrs, COLATTR_DUP_TEXTS);
    if (st != ST_OK) {
        ColDescsFree(descs, count);
        return st;
    }
    *outCount = count;
    *outDescs = descs;
    *outAttrCount = attrCount;
    *outAttrs = attrs;
    return ST_OK;
}
