// Column descriptions: one ColDesc per result column built from the JDBC
// ResultSetMetaData (the JDBC-to-ODBC type map, the size rules, the value
// kind the fetch stores the column in), one default ColDesc per parameter
// marker, and the copies that slots 15, 16 and 51 hand out.
#pragma once
#include <cstdint>

#include "drv_jdbc/agent_records.h"
#include "util/colattr.h"
#include "util/colbuf.h"

// What the metadata tells of one column.
struct JdbcColumnInfo {
    int32_t jdbcType;      // java.sql.Types
    int32_t precision;
    int32_t scale;
    int32_t displaySize;
    int32_t nullable;      // 0, 1, 2 (unknown)
    uint8_t readOnly;      // not read: a read-only result's answer (agentUpdatable)
    uint8_t writable;
    uint8_t unsignedInt;   // an integer type the driver calls unsigned (isSigned false)
    // A floating-point column whose driver gives its values as another class
    // (a money amount): no double holds them exactly, their text does.
    uint8_t exactText;
    // A column of another type whose driver gives its values as
    // java.util.UUID: text of 36 characters, whatever size the driver tells.
    uint8_t uuidText;
};

// The connection's settings that the size rules read.
struct DescribeContext {
    int32_t wide = 0;          // character columns become the W types, fetched as UTF-16
    int32_t odbcVersion = 0;   // 3: date/time types 91-93, else 9-11
    int32_t jet = 0;           // NUMERIC and BIGINT given as DECIMAL
    int32_t negPrecFix = 0;    // negative precisions taken as positive
    int32_t nullCharSize = 0;  // size of character columns without a precision (0: long), and their display size when 0
    int32_t productFlag = 0;   // binary sizes come from the display size
};

// The SQL type a JDBC type is given as (before the date/time and JET adjustments).
int16_t agentMapJdbcType(int32_t jdbcType, int32_t precision, int32_t wide);
// SQL_DESC_UPDATABLE of a column of one of the driver's results:
// SQL_ATTR_WRITE when the JDBC driver calls it writable, else
// SQL_ATTR_READWRITE_UNKNOWN (a read-only result's isReadOnly says nothing
// of the table's column).
int32_t agentUpdatable(bool writable);
// True for a character or binary size that is no real bound: negative, or a
// billion and more (JDBC drivers say "no limit" with Integer.MAX_VALUE or
// their engine's largest length; no declared length comes near).
bool agentNoRealBound(int64_t size);
// Character and binary columns (and parameters) longer than this many
// characters or bytes are described as the long types: a client binds a
// bounded column whole for each row of a rowset or parameter array, at up
// to four bytes a character, and 8000 (the largest bounded character and
// binary type of several databases) keeps such a row within 32 KB a column.
constexpr int64_t kLongDescribed = 8000;
// True for a character or binary size described as long: no real bound, or
// more than kLongDescribed.
bool agentDescribedLong(int64_t size);
// The long type of a character or binary SQL type (SQL_(W)LONGVARCHAR,
// SQL_LONGVARBINARY); any other type unchanged. Column descriptions, catalog
// rows and type information describe unbounded types so.
int16_t agentLongForm(int16_t sqlType);
// ODBC's column size of a date, time or timestamp type (9-11, 91-93) with
// digits fraction digits: the length of its text, 10, 8 or 19, and a point
// with the digits when there are any (a date has none). 0 for any other type.
int32_t agentDateTimeSize(int32_t sqlType, int32_t digits);
// The type an unsigned integer of the SQL type is described and sent as:
// the next wider one, which holds its whole range (a BIGINT has none and
// stays). 0 for a type that is no integer.
int16_t agentUnsignedWidened(int16_t sqlType);
// The type a number of the SQL type holds when its data source tells no
// real width for it (SQLite's INTEGER holds 64 bits, its REAL a double): the
// widest of its kind. Any other type unchanged.
int16_t agentWidestOfKind(int16_t sqlType);
// Whether a catalog's type name says its integers have no sign (the word
// UNSIGNED in it, as MariaDB's and MySQL's catalogs name such columns).
bool agentTypeNameUnsigned(const char* typeName);
// Fills every numeric field and the flags of d for one column (name and
// label are left alone).
void agentDescribeColumn(ColDesc* d, const JdbcColumnInfo& in, const DescribeContext& ctx);
// Makes a column's description (of the column a parameter is written to)
// the parameter's, with sizes a client can allocate a row of bound values
// for: a long type tells no size (0: a value of any length, which clients
// send at execution), an exact number at most the 38 digits of a
// SQL_NUMERIC_STRUCT. Every parameter description passes through here.
void agentDescribeAsParam(ColDesc* d);
DescribeContext agentDescribeContext(const AgentStatement* s);
// Whether d is a time with a zone offset (reported as a time): described and read as its text.
bool agentZonedTime(const ColDesc& d);
// A time or timestamp type whose name says its values carry a zone offset
// ("timetz", "TIME WITH TIME ZONE"; a local time zone is none).
bool agentZonedTypeName(const char* name);
// ODBC's column size of a fixed-size type (BIT, the integers, REAL, FLOAT,
// DOUBLE), for drivers that give none; 0 for any other type.
int32_t agentFixedSize(int16_t sqlType);
// The zoned form (TIME_WITH_TIMEZONE, TIMESTAMP_WITH_TIMEZONE) of a TIME or
// TIMESTAMP java.sql.Types code whose type name says it is zoned.
int32_t agentZonedJdbcType(int32_t jdbcType);
// Whether a column of JDBC type jdbcType and the size (characters) its driver
// gives holds a year alone: a DATE of at most four characters (MariaDB's
// YEAR), described as the year's number (SMALLINT).
bool agentYearAlone(int32_t jdbcType, int64_t size);
// Characters of the longest text of a zoned time with digits fraction digits
// ("13:45:12.345678+05:30:00"): how such a column is sized.
int32_t agentZonedTimeSize(int32_t digits);
// Whether the column is a TIME whose values (time and fraction) are kept in
// timestamp cells with the date fields 0.
bool agentTimeOfDay(const ColDesc& d);
// Whether the column is a floating-point one whose values travel as the data
// source's text (a money amount no double holds).
bool agentAmountText(const ColDesc& d);
// What the Java class a driver names for the values of a column or marker
// (getColumnClassName, getParameterClassName) of a JDBC type says of how
// they are written.
enum ValueClass : uint8_t {
    VC_PLAIN,
    VC_AMOUNT,   // a floating type as another class than Double or Float (PostgreSQL's money): no double
                 // holds it exactly, and the data source may take no double precision for it
    VC_BYTES,    // a type of its own (OTHER) as byte[] (H2's JSON): its text goes as its bytes, as a
                 // string it would be a string of that type
};
ValueClass agentValueClass(int32_t jdbcType, const char* cls);
// Whether the class of a JDBC type's values can tell more than the type.
bool agentClassTells(int32_t jdbcType);
// Such a column's cell (NUL-terminated text of width bytes) rewritten in plain
// digits when it holds an amount in a currency's form ("-$1,234.56" becomes
// "-1234.56"), so that it reads and is written back as its number.
void agentPlainAmount(uint8_t* cell, int32_t width);

// Builds the result descriptions of the statement: mode 'D' when asked for
// before an execution (a SELECT the JDBC driver describes only by running it
// then runs to be described, and runs anew for each execution), 'E' after an
// execution that produced a result set.
StatusCode describeColumns(AgentStatement* s, char mode);
// Frees the statement's result columns and the description they were made
// from: a later execution describes its result anew.
void agentFreeCols(AgentStatement* s);
// The description a prepare left for later, made now ('D'); ST_OK when none is due.
StatusCode describeWhenDue(AgentStatement* s);
// One default description per parameter marker, whose reported type is this.
constexpr int16_t kUndescribedType = -9999;
StatusCode defaultParamDescs(AgentStatement* s);

// Slot 15: a copy of the result descriptions (texts duplicated; free with
// ColDescsFree); with outDescs NULL only the count.
StatusCode agentDescribeCols(AgentHandle stmt, uint16_t* outCount, ColDesc** outDescs);
// Slot 16: the same for the parameter descriptions.
StatusCode agentDescribeParams(AgentHandle stmt, uint16_t* outCount, ColDesc** outDescs);
// Slot 51: the copy of slot 15 and the compacted extended attributes (one
// malloc'ed array; free the texts of its text entries, then the array).
StatusCode agentDescribeColsExt(AgentHandle stmt, uint16_t* outCount, int16_t* outAttrCount, ColDesc** outDescs,
                                ColAttrValue** outAttrs);
