// A census of every column type each engine offers, through unixODBC, wide
// and single-byte: for each type a table of one key, one short text and one
// column of the type, with values that break things (fractions of every
// length, offsets, 24:00, infinity, the largest numbers, empty and long
// binary, JSON, UUIDs, arrays, bit strings, geometry, trailing spaces).
// Each value is checked five ways:
//   a  the description admits the whole value (type, size, digits);
//   b  read as SQL_C_CHAR (single-byte libraries) or SQL_C_WCHAR (wide ones)
//      it is the data source's own text of it (the engine's cast to
//      character), or a form the README names (hex for binary, 1/0 for a
//      boolean, numbers equal as numbers);
//   c  read as the C type its description names it keeps every part that
//      type holds, and warns (or fails) for what it drops;
//   d  a positioned update of the other text column, with the column bound
//      as that C type, under static and keyset-driven cursors with value and
//      lock concurrency (and a bulk update by bookmark), leaves it as stored
//      (the engine's text before and after);
//   e  read through SQLGetData in small parts, the parts join to the whole;
//   f  the second row's value, read in that C type, put into the first row's
//      buffer and written by a positioned update, is stored as given.
// One case per engine and library; a failing cell is named
// TypeCensus.Walk/<source>/<type>/<check>, and cells listed in
// tests/expected_failures.txt (faults being mended elsewhere) are reported,
// not failed. A type the engine cannot do is listed with the reason.
// The write census below writes each engine's types every way an
// application writes a value and reads back what was stored.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "odbc_harness.h"

namespace {

// How the value read as text compares with the engine's text of it.
enum Form {
    kSame,     // the same text
    kHex,      // the engine's text is hex digits; the driver's too, in any case
    kBool,     // true/false, t/f or 1/0
    kNumber,   // equal as numbers (floating point: the engine prints its own way)
    kFolded,   // the same text after removing blanks (arrays, JSON: the engine spaces its own way)
};

struct CensusType {
    const char* type;
    std::vector<std::string> values;   // SQL literals, one row each
    Form form = kSame;
    const char* text = nullptr;        // the engine's text of v, when its cast does not give it
    const char* cannot = nullptr;      // why the engine cannot do this type (the row is not run)
};

// ---- H2 ----------------------------------------------------------------------------------
const CensusType kH2[] = {
    {"TINYINT", {"-128", "127"}},
    {"SMALLINT", {"-32768", "32767"}},
    {"INTEGER", {"-2147483648", "2147483647"}},
    {"BIGINT", {"-9223372036854775808", "9223372036854775807"}},
    {"DECIMAL(38,0)", {"99999999999999999999999999999999999999", "-99999999999999999999999999999999999999"}},
    {"DECIMAL(20,10)", {"1234567890.0123456789", "-0.0000000001"}},
    {"REAL", {"1.5", "3.4028235E38"}, kNumber},
    {"DOUBLE PRECISION", {"0.1", "1.7976931348623157E308", "-4.9E-324"}, kNumber},
    {"DECFLOAT", {"1.5E100"}, kNumber},
    {"CHAR(10)", {"'ab'", "'AB'"}},
    {"VARCHAR(20)", {"'ab  '", "'Ab'", "'\xc3\xa4\xc3\xa4'"}},
    {"VARCHAR_IGNORECASE(20)", {"'AbC '"}},
    {"VARCHAR", {"REPEAT('x', 5000)"}},
    {"CLOB", {"'ab  '", "REPEAT('y', 9000)"}},
    {"BINARY(4)", {"X'01020304'"}, kHex, "RAWTOHEX(v)"},
    {"VARBINARY(10)", {"X''", "X'00ff'"}, kHex, "RAWTOHEX(v)"},
    {"BLOB", {"X''", "CAST(REPEAT('ab', 3000) AS VARBINARY)"}, kHex, "RAWTOHEX(v)"},
    {"BOOLEAN", {"TRUE", "FALSE"}, kBool},
    {"DATE", {"DATE '2020-02-29'", "DATE '9999-12-31'", "DATE '0001-01-01'"}},
    {"TIME", {"TIME '23:59:59'"}},
    {"TIME(3)", {"TIME '10:11:12.345'", "TIME '10:11:12.3'"}},
    {"TIME(9)", {"TIME '10:11:12.123456789'"}},
    {"TIME WITH TIME ZONE", {"TIME WITH TIME ZONE '13:45:12+05:30'", "TIME WITH TIME ZONE '13:45:12-08:00'"}},
    {"TIMESTAMP(9)",
     {"TIMESTAMP '2020-01-02 10:11:12.1'", "TIMESTAMP '2020-01-02 10:11:12.123456789'",
      "TIMESTAMP '2020-01-02 10:11:12'"}},
    {"TIMESTAMP WITH TIME ZONE",
     {"TIMESTAMP WITH TIME ZONE '2020-01-02 10:00:00+10:00'", "TIMESTAMP WITH TIME ZONE '2020-01-02 10:00:00.5-08:00'",
      "TIMESTAMP WITH TIME ZONE '2020-01-02 10:00:00+14:00'", "TIMESTAMP WITH TIME ZONE '2020-01-02 10:00:00+00:00'"}},
    // A UUID is its 16 bytes (binary), read as text in hex.
    {"UUID", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"}, kHex, "REPLACE(CAST(v AS VARCHAR(36)), '-', '')"},
    {"JSON", {"JSON '{\"a\":1}'", "JSON '[1,2]'"}},
    {"INTEGER ARRAY", {"ARRAY[1,2]"}, kFolded},
    {"INTERVAL DAY TO SECOND", {"INTERVAL '1 02:03:04.5' DAY TO SECOND"}},
    {"ENUM('x','y')", {"'y'"}},
    {"GEOMETRY", {}, kSame, nullptr, "H2's GEOMETRY needs the JTS library, which is not on the class path"},
};

// ---- PostgreSQL --------------------------------------------------------------------------
const CensusType kPg[] = {
    {"smallint", {"-32768", "32767"}},
    {"integer", {"-2147483648", "2147483647"}},
    {"bigint", {"-9223372036854775808", "9223372036854775807"}},
    {"numeric", {"'-99999999999999999999999999999999.123456789'", "'0.000000001'"}},
    {"numeric(38,0)", {"99999999999999999999999999999999999999"}},
    {"real", {"1.5", "3.4028235e38"}, kNumber},
    {"double precision", {"0.1", "1.7976931348623157e308"}, kNumber},
    {"money", {"'-92233720368547758.08'", "'92233720368547758.07'", "'12.34'"}, kSame, "(v::numeric)::text"},
    {"char(10)", {"'ab'", "'AB'"}},
    {"varchar(20)", {"'ab  '", "'Ab'", "'\xc3\xa4\xc3\xa4'"}},
    {"text", {"'ab  '", "repeat('x', 5000)"}},
    {"bytea", {"'\\x'::bytea", "'\\x00ff'::bytea", "decode(repeat('ab', 3000), 'hex')"}, kHex, "encode(v, 'hex')"},
    {"boolean", {"true", "false"}, kBool},
    {"date", {"'2020-02-29'", "'9999-12-31'", "'infinity'", "'-infinity'", "'0001-01-01 BC'"}},
    {"time", {"'23:59:59'", "'24:00:00'"}},
    {"time(3)", {"'10:11:12.345'", "'10:11:12.3'"}},
    {"time(6)", {"'10:11:12.123456'"}},
    {"timetz", {"'13:45:12.345678+05:30'", "'13:45:12-08'", "'24:00:00+00'"}},
    {"timestamp(6)", {"'2020-01-02 10:11:12.1'", "'2020-01-02 10:11:12.123456'", "'infinity'", "'-infinity'"}},
    {"timestamptz", {"'2020-01-02 10:00:00+10'", "'2020-01-02 10:00:00.5-08'"}},
    {"interval", {"'1 day 02:03:04.5'"}},
    {"uuid", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"}},
    {"json", {"'{\"a\": 1}'"}},
    {"jsonb", {"'{\"a\": 1}'"}},
    {"xml", {"'<a>b</a>'"}},
    {"point", {"'(1,2)'"}},
    {"inet", {"'10.0.0.1'"}},
    {"macaddr", {"'08:00:2b:01:02:03'"}},
    {"bit(4)", {"B'1010'"}},
    {"varbit", {"B'10'", "B''"}},
    {"int4range", {"'[1,5)'"}},
    {"integer[]", {"'{1,2}'"}},
    {"text[]", {"'{a,\"b c\"}'"}},
    {"name", {"'ab'"}},
};

// ---- MariaDB -----------------------------------------------------------------------------
const CensusType kMy[] = {
    {"TINYINT", {"-128", "127"}},
    {"TINYINT UNSIGNED", {"255"}},
    {"SMALLINT UNSIGNED", {"65535"}},
    {"INT UNSIGNED", {"4294967295"}},
    {"BIGINT", {"-9223372036854775808", "9223372036854775807"}},
    {"BIGINT UNSIGNED", {"18446744073709551615", "9223372036854775808", "1"}},
    {"DECIMAL(65,0)", {"99999999999999999999999999999999999999999999999999999999999999999"}},
    {"DECIMAL(20,10)", {"1234567890.0123456789"}},
    {"FLOAT", {"1.5"}, kNumber},
    {"DOUBLE", {"0.1", "1.7976931348623157e308"}, kNumber},
    {"CHAR(10)", {"'ab'"}},
    {"VARCHAR(20)", {"'ab  '", "'Ab'", "'\xc3\xa4\xc3\xa4'"}},
    {"TEXT", {"'ab  '"}},
    {"LONGTEXT", {"REPEAT('x', 5000)"}},
    {"BINARY(4)", {"X'01020304'"}, kHex, "HEX(v)"},
    {"VARBINARY(10)", {"X''", "X'00ff'"}, kHex, "HEX(v)"},
    {"BLOB", {"X''", "UNHEX(REPEAT('ab', 3000))"}, kHex, "HEX(v)"},
    {"DATE", {"'2020-02-29'", "'9999-12-31'"}},
    {"TIME", {"'23:59:59'"}},
    {"TIME(3)", {"'10:11:12.345'", "'10:11:12.3'"}},
    {"TIME(6)", {"'10:11:12.123456'"}},
    {"DATETIME(6)", {"'2020-01-02 10:11:12.1'", "'2020-01-02 10:11:12.123456'"}},
    {"TIMESTAMP(6) NULL", {"'2020-01-02 10:11:12.123456'"}},
    {"YEAR", {"2020", "1901", "0"}, kNumber},
    {"BIT(1)", {"b'1'", "b'0'"}, kBool, "BIN(v)"},
    {"BIT(4)", {"b'1010'"}, kHex, "LPAD(HEX(v), 2, '0')"},
    {"ENUM('x','y')", {"'y'"}},
    {"SET('x','y')", {"'x,y'"}},
    {"JSON", {"'{\"a\": 1}'"}},
    {"GEOMETRY", {"ST_GeomFromText('LINESTRING(1 2, 3 4, 5 6)')"}, kHex, "HEX(v)"},
    {"POINT", {"ST_GeomFromText('POINT(1 2)')"}, kHex, "HEX(v)"},
};

// ---- HSQLDB ------------------------------------------------------------------------------
const CensusType kHs[] = {
    {"TINYINT", {"-128", "127"}},
    {"SMALLINT", {"-32768", "32767"}},
    {"INTEGER", {"-2147483648", "2147483647"}},
    {"BIGINT", {"-9223372036854775808", "9223372036854775807"}},
    {"DECIMAL(38,0)", {"99999999999999999999999999999999999999"}},
    {"DECIMAL(20,10)", {"1234567890.0123456789"}},
    {"DOUBLE", {"0.1", "1.7976931348623157E308"}, kNumber},
    {"CHAR(10)", {"'ab'"}},
    {"VARCHAR(20)", {"'ab  '", "'Ab'", "'\xc3\xa4\xc3\xa4'"}},
    {"LONGVARCHAR", {"'ab  '"}},
    {"CLOB", {"'ab  '"}},
    {"BINARY(4)", {"X'01020304'"}, kHex, "RAWTOHEX(v)"},
    {"VARBINARY(10)", {"X''", "X'00ff'"}, kHex, "RAWTOHEX(v)"},
    {"BLOB", {"X'00ff'"}, kHex, "RAWTOHEX(v)"},
    {"BOOLEAN", {"TRUE", "FALSE"}, kBool},
    {"DATE", {"DATE '2020-02-29'"}},
    {"TIME(3)", {"TIME '10:11:12.345'"}},
    {"TIME(9)", {"TIME '10:11:12.123456789'"}},
    {"TIME WITH TIME ZONE", {"TIME '13:45:12+05:30'", "TIME '13:45:12.5-8:00'"}},
    {"TIMESTAMP(9)", {"TIMESTAMP '2020-01-02 10:11:12.123456789'", "TIMESTAMP '2020-01-02 10:11:12'"}},
    {"TIMESTAMP WITH TIME ZONE",
     {"TIMESTAMP '2020-01-02 10:00:00+10:00'", "TIMESTAMP '2020-01-02 10:00:00-08:00'",
      "TIMESTAMP '2020-01-02 10:00:00+00:00'", "TIMESTAMP '2020-01-02 10:00:00.25+05:30'"}},
    {"INTERVAL DAY TO SECOND", {"INTERVAL '1 02:03:04.5' DAY TO SECOND"}},
    // A UUID is its 16 bytes (binary), read as text in hex.
    {"UUID", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"}, kHex, "REPLACE(CAST(v AS VARCHAR(36)), '-', '')"},
    {"INTEGER ARRAY", {"ARRAY[1,2]"}, kFolded},
    {"BIT(4)", {"B'1010'"}},
    {"BIT VARYING(8)", {"B'101'"}},
};

// ---- Derby (network and embedded) --------------------------------------------------------
const CensusType kDerby[] = {
    {"SMALLINT", {"-32768", "32767"}, kSame, "TRIM(CAST(v AS CHAR(40)))"},
    {"INTEGER", {"-2147483648", "2147483647"}, kSame, "TRIM(CAST(v AS CHAR(40)))"},
    {"BIGINT", {"-9223372036854775808", "9223372036854775807"}, kSame, "TRIM(CAST(v AS CHAR(40)))"},
    {"DECIMAL(31,0)", {"9999999999999999999999999999999"}, kSame, "TRIM(CAST(v AS CHAR(40)))"},
    {"DECIMAL(20,10)", {"1234567890.0123456789"}, kSame, "TRIM(CAST(v AS CHAR(40)))"},
    // Derby casts no floating-point value to character: the value itself is read.
    {"REAL", {"1.5"}, kNumber, "v"},
    {"DOUBLE", {"0.1", "1.7976931348623157E308"}, kNumber, "v"},
    {"CHAR(10)", {"'ab'"}, kSame, "v"},
    {"VARCHAR(20)", {"'ab  '", "'Ab'"}, kSame, "v"},
    {"LONG VARCHAR", {"'ab  '"}, kSame, "CAST(v AS VARCHAR(32672))"},
    {"CLOB", {"'ab  '"}, kSame, "CAST(v AS VARCHAR(32672))"},
    {"VARCHAR(10) FOR BIT DATA", {"X''", "X'00ff'"}, kHex, nullptr},
    {"BLOB", {"CAST(X'00ff' AS BLOB)"}, kHex, nullptr},
    {"BOOLEAN", {"TRUE", "FALSE"}, kBool, "TRIM(CAST(v AS CHAR(10)))"},
    {"DATE", {"DATE('2020-02-29')"}, kSame, "CAST(v AS CHAR(10))"},
    {"TIME", {"TIME('23:59:59')"}, kSame, "CAST(v AS CHAR(8))"},
    {"TIMESTAMP",
     {"TIMESTAMP('2020-01-02 10:11:12.123456789')", "TIMESTAMP('2020-01-02 10:11:12.1')"},
     kSame, "TRIM(CAST(v AS CHAR(29)))"},
    {"XML", {}, kSame, nullptr, "Derby selects XML only through XMLSERIALIZE"},
};

// ---- SQLite ------------------------------------------------------------------------------
const CensusType kLite[] = {
    {"INTEGER", {"-9223372036854775808", "9223372036854775807"}},
    {"REAL", {"0.1"}, kNumber},
    {"TEXT", {"'ab  '", "'\xc3\xa4\xc3\xa4'"}},
    {"BLOB", {"x''", "x'00ff'"}, kHex, "hex(v)"},
    {"NUMERIC", {"12.5"}, kNumber},
};

struct CensusSource {
    const char* name;
    const char* lib;
    bool wide;
    int engine;   // index into kEngines
};

struct CensusEngine {
    const char* name;
    std::string (*conn)(const char* lib);
    const CensusType* types;
    size_t count;
    const char* cast;     // the engine's text of v
    bool dropIfExists;
};

std::string H2(const char* lib)
{
    return std::string("DRIVER={Korvanta ") + lib + "};JDBC=org.h2.Driver;URL=jdbc:h2:mem:census_" + lib +
           ";DB_CLOSE_DELAY=-1;UID=sa";
}
std::string Pg(const char* lib)
{
    for (const KvtSource& s : kKvtSources)
        if (s.engine == ENGINE_PG && KvtSourceAvailable(s))
            return std::string("DRIVER={Korvanta ") + lib + "};JDBC=org.postgresql.Driver;URL=jdbc:postgresql://127.0.0.1:" +
                   KvtEnv("KVT_PG_PORT") + "/postgres?prepareThreshold=0&stringtype=unspecified;UID=" + KvtEnv("KVT_PG_USER") +
                   ";PWD=" + KvtEnv("KVT_PG_PASSWORD");
    return "";
}
std::string My(const char* lib)
{
    if (KvtEnv("KVT_MY_PORT").empty()) return "";
    return std::string("DRIVER={Korvanta ") + lib + "};JDBC=org.mariadb.jdbc.Driver;URL=jdbc:mariadb://127.0.0.1:" +
           KvtEnv("KVT_MY_PORT") + "/" + KvtEnv("KVT_MY_DB") + ";UID=" + KvtEnv("KVT_MY_USER") +
           ";PWD=" + KvtEnv("KVT_MY_PASSWORD");
}
std::string Hs(const char* lib)
{
    return std::string("DRIVER={Korvanta ") + lib + "};JDBC=org.hsqldb.jdbc.JDBCDriver;URL=jdbc:hsqldb:mem:census_" +
           lib + ";UID=SA";
}
std::string Derby(const char* lib) { return KvtDerbyConnString(lib, std::string("census_") + lib); }
std::string DerbyEmbedded(const char* lib)
{
    if (KvtEnv("CLASSPATH").find("/derby.jar") == std::string::npos) return "";
    return std::string("DRIVER={Korvanta ") + lib +
           "};JDBC=org.apache.derby.jdbc.EmbeddedDriver;URL={jdbc:derby:memory:census_" + lib +
           ";create=true};UID=app;PWD=app";
}
std::string Lite(const char* lib)
{
    if (KvtEnv("CLASSPATH").find("sqlite-jdbc") == std::string::npos) return "";
    static const std::string dir = MakeTempDir("census");
    return std::string("DRIVER={Korvanta ") + lib + "};JDBC=org.sqlite.JDBC;URL=jdbc:sqlite:" + dir + "/" + lib +
           ".db";
}

const CensusEngine kEngines[] = {
    {"H2", H2, kH2, std::size(kH2), "CAST(v AS VARCHAR)", true},
    {"PG", Pg, kPg, std::size(kPg), "format('%s', v)", true},
    {"MY", My, kMy, std::size(kMy), "CAST(v AS CHAR)", true},
    {"HSQLDB", Hs, kHs, std::size(kHs), "CAST(v AS VARCHAR(20000))", true},
    {"Derby", Derby, kDerby, std::size(kDerby), "v", false},
    {"DerbyEmbedded", DerbyEmbedded, kDerby, std::size(kDerby), "v", false},
    {"SQLite", Lite, kLite, std::size(kLite), "CAST(v AS TEXT)", true},
};

const CensusSource kSources[] = {
    {"H2_single", "tarvexbs", false, 0},     {"H2_wide", "tarvexhw", true, 0},
    {"PG_single", "tarvexhs", false, 1},     {"PG_wide", "tarvexbw", true, 1},
    {"MY_single", "tarvexbs", false, 2},     {"MY_wide", "tarvexbw", true, 2},
    {"HSQLDB_single", "tarvexbs", false, 3}, {"HSQLDB_wide", "tarvexhw", true, 3},
    {"Derby_single", "tarvexbs", false, 4},  {"Derby_wide", "tarvexbw", true, 4},
    {"DerbyEmbedded_single", "tarvexhs", false, 5}, {"DerbyEmbedded_wide", "tarvexhw", true, 5},
    {"SQLite_single", "tarvexbs", false, 6}, {"SQLite_wide", "tarvexhw", true, 6},
};

// ---- text helpers ------------------------------------------------------------------------
size_t Chars(const std::string& s)
{
    size_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
}

std::string Upper(std::string s)
{
    for (char& ch : s) ch = (char)toupper((unsigned char)ch);
    return s;
}

std::string NoBlanks(const std::string& s)
{
    std::string out;
    for (char ch : s)
        if (ch != ' ') out += ch;
    return out;
}

std::string Hex(const unsigned char* p, size_t n)
{
    std::string out;
    char h[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(h, sizeof h, "%02X", p[i]);
        out += h;
    }
    return out;
}

// A value read: NULL, its text, the return code and first SQLSTATE.
struct Read {
    SQLRETURN rc = SQL_ERROR;
    std::string state, text;
    bool null = false;
};

// The whole value of column col as text (SQL_C_WCHAR on wide sources, else
// SQL_C_CHAR), in one call with room for it.
Read ReadWhole(SQLHSTMT s, SQLUSMALLINT col, bool wide)
{
    Read r;
    std::vector<SQLWCHAR> buf(70000);
    SQLLEN ind = 0;
    r.rc = SQLGetData(s, col, wide ? SQL_C_WCHAR : SQL_C_CHAR, buf.data(), (SQLLEN)(buf.size() * sizeof(SQLWCHAR)),
                      &ind);
    if (r.rc != SQL_SUCCESS) r.state = KvtDiagState(SQL_HANDLE_STMT, s);
    if (!SQL_SUCCEEDED(r.rc)) return r;
    r.null = ind == SQL_NULL_DATA;
    if (!r.null) r.text = wide ? KvtUtf8((const char16_t*)buf.data(), std::char_traits<SQLWCHAR>::length(buf.data()))
                               : std::string((const char*)buf.data());
    return r;
}

// The value read in parts of `room` bytes, joined; a part cut with 01004
// fills its buffer less the terminator (text) or whole (binary).
Read ReadParts(SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT cType, SQLLEN room, std::string* badPart)
{
    Read r;
    std::vector<unsigned char> buf((size_t)room + 8);
    std::vector<SQLWCHAR> wide;
    for (int part = 0; part < 100000; ++part) {
        SQLLEN ind = 0;
        memset(buf.data(), 0xEE, buf.size());
        r.rc = SQLGetData(s, col, cType, buf.data(), room, &ind);
        if (r.rc == SQL_NO_DATA) {
            r.rc = SQL_SUCCESS;
            break;
        }
        if (!SQL_SUCCEEDED(r.rc)) {
            r.state = KvtDiagState(SQL_HANDLE_STMT, s);
            return r;
        }
        if (ind == SQL_NULL_DATA) {
            r.null = true;
            break;
        }
        const size_t unit = cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 1;
        const size_t term = cType == SQL_C_BINARY ? 0 : unit;
        const bool cut = r.rc == SQL_SUCCESS_WITH_INFO;
        size_t got = cut ? (size_t)room - term : (size_t)ind;
        if (cut) got -= got % unit;
        if (cut && cType == SQL_C_CHAR && strlen((const char*)buf.data()) != got && badPart->empty())
            *badPart = "a cut part of " + std::to_string(strlen((const char*)buf.data())) + " bytes in a buffer of " +
                       std::to_string(room);
        if (cut && ind != SQL_NO_TOTAL && ind < (SQLLEN)got && badPart->empty())
            *badPart = "a cut part whose length " + std::to_string(ind) + " is below its " + std::to_string(got) +
                       " bytes";
        if (cType == SQL_C_WCHAR) {
            const auto* w = (const SQLWCHAR*)buf.data();
            wide.insert(wide.end(), w, w + got / unit);
        } else if (cType == SQL_C_BINARY) {
            r.text += Hex(buf.data(), got);
        } else {
            r.text.append((const char*)buf.data(), got);
        }
        if (!cut) break;
    }
    if (cType == SQL_C_WCHAR) r.text = KvtUtf8((const char16_t*)wide.data(), wide.size());
    return r;
}

bool IsChar(SQLSMALLINT t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}
bool IsBinary(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

// The C type a description names, as ODBC's defaults have it.
SQLSMALLINT DescribedCType(SQLSMALLINT t, bool isUnsigned)
{
    if (isUnsigned) {
        switch (t) {
        case SQL_INTEGER: return SQL_C_ULONG;
        case SQL_SMALLINT: return SQL_C_USHORT;
        case SQL_TINYINT: return SQL_C_UTINYINT;
        case SQL_BIGINT: return SQL_C_UBIGINT;
        default: break;
        }
    }
    switch (t) {
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: return SQL_C_WCHAR;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_FLOAT: case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_GUID: return SQL_C_GUID;
    default: return SQL_C_CHAR;
    }
}

// Fraction digits of a date/time text (trailing zeros dropped) and whether
// it carries an offset.
struct TimeText {
    int fields[6] = {};     // year, month, day, hour, minute, second
    int n = 0;              // fields read
    std::string fraction;   // digits, trailing zeros dropped
    bool offset = false;
};
TimeText ParseTime(const std::string& t, bool withDate)
{
    TimeText out;
    const char* p = t.c_str();
    int used = 0;
    if (withDate) {
        out.n = sscanf(p, "%d-%d-%d%n", &out.fields[0], &out.fields[1], &out.fields[2], &used);
        if (out.n != 3) return out;
        p += used;
        if (*p == ' ' || *p == 'T') ++p;
        else return out;
    }
    int h = 0, m = 0, s = 0;
    if (sscanf(p, "%d:%d:%d%n", &h, &m, &s, &used) != 3) return out;
    out.fields[3] = h;
    out.fields[4] = m;
    out.fields[5] = s;
    out.n += 3;
    p += used;
    if (*p == '.') {
        ++p;
        while (isdigit((unsigned char)*p)) out.fraction += *p++;
        while (!out.fraction.empty() && out.fraction.back() == '0') out.fraction.pop_back();
    }
    while (*p == ' ') ++p;
    out.offset = *p == '+' || *p == '-' || *p == 'Z';
    return out;
}

long long Nanos(const std::string& fraction)
{
    std::string f = fraction.substr(0, 9);
    while (f.size() < 9) f += '0';
    return atoll(f.c_str());
}

std::string DigitsOf(const std::string& t, size_t* fractionDigits)
{
    std::string d;
    const size_t dot = t.find('.');
    *fractionDigits = 0;
    if (dot != std::string::npos) {
        std::string f = t.substr(dot + 1);
        while (!f.empty() && f.back() == '0') f.pop_back();
        *fractionDigits = f.size();
    }
    for (char ch : t)
        if (isdigit((unsigned char)ch)) d += ch;
    const size_t nz = d.find_first_not_of('0');
    return nz == std::string::npos ? "0" : d.substr(nz);
}

bool BoolText(const std::string& t, int* v)
{
    const std::string u = Upper(t);
    if (u == "TRUE" || u == "T" || u == "1") *v = 1;
    else if (u == "FALSE" || u == "F" || u == "0") *v = 0;
    else return false;
    return true;
}

bool IsDateTimeText(const std::string& t)
{
    const size_t colon = t.find(':');
    return colon != std::string::npos && colon >= 2 && isdigit((unsigned char)t[colon - 1]) &&
           isdigit((unsigned char)t[colon - 2]);
}

// A time's text in one form: the fraction without its trailing zeros (the
// driver writes the column's scale: 10:11:12.100000 for 10:11:12.1) and the
// offset as +hh or +hh:mm (a source may print +5:30 or -8:00).
std::string NoTrailingZeros(const std::string& t)
{
    size_t end = t.find(':');
    while (end < t.size() && (isdigit((unsigned char)t[end]) || t[end] == ':')) ++end;
    std::string out = t.substr(0, end);
    if (end < t.size() && t[end] == '.') {
        size_t f = end + 1;
        while (f < t.size() && isdigit((unsigned char)t[f])) ++f;
        std::string digits = t.substr(end + 1, f - end - 1);
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        if (!digits.empty()) out += "." + digits;
        end = f;
    }
    int h = 0, m = 0, used = 0;
    if (end < t.size() && (t[end] == '+' || t[end] == '-') &&
        sscanf(t.c_str() + end + 1, "%d%n", &h, &used) == 1) {
        size_t at = end + 1 + (size_t)used;
        if (at < t.size() && t[at] == ':' && sscanf(t.c_str() + at + 1, "%d%n", &m, &used) == 1) at += 1 + (size_t)used;
        char off[16];
        snprintf(off, sizeof off, m ? "%c%02d:%02d" : "%c%02d", t[end], h, m);
        return out + off + t.substr(at);
    }
    return out + t.substr(end);
}

// Whether the text read stands for the engine's text in the type's form.
bool SameText(Form form, const std::string& engine, const std::string& read)
{
    switch (form) {
    case kHex: return Upper(engine) == Upper(read);
    case kBool: {
        int a = -1, b = -2;
        return BoolText(engine, &a) && BoolText(read, &b) && a == b;
    }
    case kNumber: {
        char* e1 = nullptr;
        char* e2 = nullptr;
        const double a = strtod(engine.c_str(), &e1), b = strtod(read.c_str(), &e2);
        return *e1 == '\0' && *e2 == '\0' && (a == b || (float)a == (float)b || (std::isnan(a) && std::isnan(b)));
    }
    case kFolded: return NoBlanks(engine) == NoBlanks(read);
    default: return engine == read || (IsDateTimeText(engine) && NoTrailingZeros(engine) == NoTrailingZeros(read));
    }
}

// A value that no C date or time structure holds (infinity, the end of the
// day 24:00:00, a date before the first year, which the structures do not
// count): read into one it answers 22008, and its row is no case for a
// structure.
bool OutsideStructures(const std::string& engine)
{
    const std::string u = Upper(engine);
    return u.find("INFINITY") != std::string::npos || u.rfind("24:00:00", 0) == 0 ||
           (u.size() > 3 && u.compare(u.size() - 3, 3, " BC") == 0);
}

// Whether e, the engine's text of a whole number, is v (MariaDB prints its
// year 0 as "0000").
template <typename T>
bool SameWhole(T v, const std::string& e)
{
    if (std::to_string(v) == e) return true;
    char* end = nullptr;
    const long double d = strtold(e.c_str(), &end);
    return !e.empty() && *end == '\0' && e.find_first_not_of("0123456789-") == std::string::npos && d == (long double)v;
}

std::string Show(const std::string& s)
{
    return s.size() > 80 ? s.substr(0, 60) + "...(" + std::to_string(s.size()) + " bytes)" : s;
}

class TypeCensus : public ::testing::TestWithParam<CensusSource> {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
    void SetUp() override
    {
        const CensusSource& src = GetParam();
        engine = &kEngines[src.engine];
        const std::string cs = engine->conn(src.lib);
        if (cs.empty()) GTEST_SKIP() << "no server for " << src.name;
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(cs, &env, &dbc))) << KvtDiagState(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        table = std::string("KVT_CENSUS_") + (src.wide ? "W" : "S");
    }
    void TearDown() override
    {
        if (stmt) {
            Exec("DROP TABLE " + table, true);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    bool Exec(const std::string& sql, bool quiet = false)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        const bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
        if (!ok && !quiet) Fail("setup", sql + ": " + KvtDiagState(SQL_HANDLE_STMT, stmt));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return ok;
    }
    // A fresh statement of its own for a cursor: the cursor library keeps
    // what it learnt of a statement's table while its text stays the same.
    SQLHSTMT Fresh()
    {
        SQLHSTMT s = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        return s;
    }
    // The rows' keys and values in id order on a fresh statement; NULL (the
    // check failed) when the data source refuses.
    SQLHSTMT SelectRows(const char* check)
    {
        SQLHSTMT s = Fresh();
        const std::string sql = "SELECT id, v FROM " + table + " ORDER BY id";
        if (SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) return s;
        Fail(check, "select: " + KvtDiagState(SQL_HANDLE_STMT, s));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return nullptr;
    }
    bool FetchRow(SQLHSTMT s, const char* check, size_t i)
    {
        if (SQL_SUCCEEDED(SQLFetch(s))) return true;
        Fail(check, "row " + std::to_string(i + 1) + " not fetched: " + KvtDiagState(SQL_HANDLE_STMT, s));
        return false;
    }
    // The engine's text of every row's v, in id order.
    std::vector<Read> EngineTexts(const CensusType& t)
    {
        std::string expr = t.text ? t.text : engine->cast;
        std::vector<Read> out;
        SQLHSTMT s = Fresh();
        const std::string sql = "SELECT id, " + expr + " FROM " + table + " ORDER BY id";
        if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
            Fail("setup", sql + ": " + KvtDiagState(SQL_HANDLE_STMT, s));
        } else {
            while (SQL_SUCCEEDED(SQLFetch(s))) out.push_back(ReadWhole(s, 2, GetParam().wide));
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }
    void Fail(const std::string& check, const std::string& what)
    {
        const std::string cell = suite + GetParam().name + "/" + current + "/" + check;
        const std::string fault = KvtExpectedFailure(cell);
        if (!fault.empty()) {
            expectedSeen.insert(cell);
            std::cout << "[ expected ] " << cell << ": " << what << " (" << fault << ")\n";
            return;
        }
        ADD_FAILURE() << cell << ": " << what;
    }
    void Walk(const CensusType& t);
    void Describe(const CensusType& t, const std::vector<Read>& engineText);
    void ReadAsText(const CensusType& t, const std::vector<Read>& engineText);
    void ReadAsCType(const CensusType& t, const std::vector<Read>& engineText);
    void UpdateOther(const CensusType& t, const std::vector<Read>& engineText);
    void ReadInParts(const CensusType& t);
    void WriteChanged(const CensusType& t, const std::vector<Read>& engineText);

    const CensusEngine* engine = nullptr;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    std::string table, current;
    std::string suite = "TypeCensus.Walk/";   // names a failing cell
    SQLSMALLINT sqlType = 0, digits = 0;
    bool isUnsigned = false;
    SQLULEN size = 0;
    std::set<std::string> expectedSeen;
};

void TypeCensus::Describe(const CensusType& t, const std::vector<Read>& engineText)
{
    SQLHSTMT s = Fresh();
    const std::string sql = "SELECT v FROM " + table;
    SQLCHAR name[64];
    SQLSMALLINT nameLen = 0, nullable = 0;
    sqlType = 0;
    if (!SQL_SUCCEEDED(SQLPrepare(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLDescribeCol(s, 1, name, sizeof name, &nameLen, &sqlType, &size, &digits, &nullable))) {
        Fail("a", "no description: " + KvtDiagState(SQL_HANDLE_STMT, s));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return;
    }
    SQLLEN unsignedAttr = SQL_FALSE;
    SQLColAttribute(s, 1, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &unsignedAttr);
    isUnsigned = unsignedAttr == SQL_TRUE;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    const std::string said = "described " + std::to_string(sqlType) + " size " + std::to_string(size) + " digits " +
                             std::to_string(digits);
    for (const Read& e : engineText) {
        if (e.null || !SQL_SUCCEEDED(e.rc)) continue;
        const std::string& v = e.text;
        bool fits = true;
        if (IsChar(sqlType)) fits = size >= Chars(v);
        else if (IsBinary(sqlType)) fits = t.form != kHex || size >= v.size() / 2;
        else if (sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP) {
            const TimeText tt = ParseTime(v, sqlType == SQL_TYPE_TIMESTAMP);
            // A time of day holds no offset; a timestamp's offset is the
            // instant's, which the structure holds as the session's time.
            fits = (size_t)digits >= tt.fraction.size() && !(sqlType == SQL_TYPE_TIME && tt.offset);
        } else if (sqlType == SQL_TINYINT || sqlType == SQL_SMALLINT || sqlType == SQL_INTEGER || sqlType == SQL_BIGINT) {
            // The described type holds the value, signed or as the description says unsigned.
            const long double x = strtold(v.c_str(), nullptr);
            const long double top = sqlType == SQL_TINYINT ? 127.0L : sqlType == SQL_SMALLINT ? 32767.0L
                                    : sqlType == SQL_INTEGER ? 2147483647.0L : 9223372036854775807.0L;
            fits = isUnsigned ? x >= 0 && x <= 2 * top + 1 : x >= -top - 1 && x <= top;
        } else if ((sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC) && v.find_first_of("eE") == std::string::npos) {
            size_t frac = 0;
            const std::string d = DigitsOf(v, &frac);
            fits = size >= d.size() && (size_t)digits >= frac;
        }
        if (!fits) Fail("a", said + " for " + Show(v));
    }
}

void TypeCensus::ReadAsText(const CensusType& t, const std::vector<Read>& engineText)
{
    SQLHSTMT s = SelectRows("b");
    if (!s) return;
    for (size_t i = 0; i < engineText.size(); ++i) {
        if (!FetchRow(s, "b", i)) break;
        const Read r = ReadWhole(s, 2, GetParam().wide);
        const Read& e = engineText[i];
        if (r.rc != SQL_SUCCESS) Fail("b", "read " + std::to_string(r.rc) + " " + r.state + " for " + Show(e.text));
        else if (!SameText(t.form, e.text, r.text)) Fail("b", "read '" + Show(r.text) + "' for '" + Show(e.text) + "'");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

void TypeCensus::ReadAsCType(const CensusType& t, const std::vector<Read>& engineText)
{
    const SQLSMALLINT cType = DescribedCType(sqlType, isUnsigned);
    if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) return;   // that is the text read above
    SQLHSTMT s = SelectRows("c");
    if (!s) return;
    for (size_t i = 0; i < engineText.size(); ++i) {
        if (!FetchRow(s, "c", i)) break;
        const std::string& e = engineText[i].text;
        std::vector<unsigned char> buf(70000);
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(s, 2, cType, buf.data(), (SQLLEN)buf.size(), &ind);
        const std::string state = rc == SQL_SUCCESS ? "" : KvtDiagState(SQL_HANDLE_STMT, s);
        const std::string got = "read " + std::to_string(rc) + " " + state + " for '" + Show(e) + "'";
        if (engineText[i].null) continue;
        if (!SQL_SUCCEEDED(rc)) {
            // Only a value the C type cannot hold at all is refused.
            const bool outside = OutsideStructures(e) || state == "22003";
            if (!outside) Fail("c", got);
            continue;
        }
        bool same = true;
        bool warned = rc == SQL_SUCCESS_WITH_INFO;
        bool mustWarn = false;
        switch (cType) {
        case SQL_C_SLONG: same = SameWhole(*(SQLINTEGER*)buf.data(), e); break;
        case SQL_C_SSHORT: same = SameWhole(*(SQLSMALLINT*)buf.data(), e); break;
        case SQL_C_STINYINT: same = SameWhole(*(SQLSCHAR*)buf.data(), e); break;
        case SQL_C_SBIGINT: same = SameWhole(*(SQLBIGINT*)buf.data(), e); break;
        case SQL_C_ULONG: same = SameWhole(*(SQLUINTEGER*)buf.data(), e); break;
        case SQL_C_USHORT: same = SameWhole(*(SQLUSMALLINT*)buf.data(), e); break;
        case SQL_C_UTINYINT: same = SameWhole(*(SQLCHAR*)buf.data(), e); break;
        case SQL_C_UBIGINT: same = SameWhole(*(SQLUBIGINT*)buf.data(), e); break;
        case SQL_C_FLOAT: same = *(float*)buf.data() == (float)strtod(e.c_str(), nullptr); break;
        case SQL_C_DOUBLE: same = *(double*)buf.data() == strtod(e.c_str(), nullptr); break;
        case SQL_C_BIT: {
            int v = -1;
            same = BoolText(e, &v) && v == buf[0];
            break;
        }
        case SQL_C_BINARY: same = t.form != kHex || Upper(e) == Hex(buf.data(), (size_t)ind); break;
        case SQL_C_GUID: {
            const auto* g = (const SQLGUID*)buf.data();
            char txt[40];
            snprintf(txt, sizeof txt, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", (unsigned)g->Data1,
                     g->Data2, g->Data3, g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4],
                     g->Data4[5], g->Data4[6], g->Data4[7]);
            same = e == txt;
            break;
        }
        case SQL_C_TYPE_DATE: {
            const TimeText tt = ParseTime(e + " 00:00:00", true);
            const auto* d = (const SQL_DATE_STRUCT*)buf.data();
            same = tt.n == 6 && d->year == tt.fields[0] && d->month == tt.fields[1] && d->day == tt.fields[2];
            break;
        }
        case SQL_C_TYPE_TIME: {
            const TimeText tt = ParseTime(e, false);
            const auto* d = (const SQL_TIME_STRUCT*)buf.data();
            same = tt.n == 3 && d->hour == tt.fields[3] && d->minute == tt.fields[4] && d->second == tt.fields[5];
            mustWarn = !tt.fraction.empty() || tt.offset;
            break;
        }
        case SQL_C_TYPE_TIMESTAMP: {
            const TimeText tt = ParseTime(e, true);
            const auto* d = (const SQL_TIMESTAMP_STRUCT*)buf.data();
            same = tt.n == 6 && d->year == tt.fields[0] && d->month == tt.fields[1] && d->day == tt.fields[2] &&
                   d->hour == tt.fields[3] && d->minute == tt.fields[4] && d->second == tt.fields[5] &&
                   (long long)d->fraction == Nanos(tt.fraction);
            break;
        }
        default: break;
        }
        if (!same) Fail("c", got + " as C type " + std::to_string(cType) + ": a different value");
        else if (mustWarn && !warned) Fail("c", got + " as C type " + std::to_string(cType) + ": dropped a part without 01S07");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

void TypeCensus::UpdateOther(const CensusType& t, const std::vector<Read>& engineText)
{
    (void)t;
    const SQLSMALLINT cType = DescribedCType(sqlType, isUnsigned);
    struct Combo {
        const char* name;
        SQLULEN cursor, concurrency;
        bool bulk;   // SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK) instead of SQLSetPos(SQL_UPDATE)
    };
    static const Combo kCombos[] = {
        {"d_static_values", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, false},
        {"d_static_lock", SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, false},
        {"d_keyset_values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, false},
        {"d_keyset_lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, false},
        {"d_bulk_keyset_values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, true},
    };
    for (const Combo& k : kCombos) {
        SQLHSTMT s = Fresh();
        SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.cursor, 0);
        SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)k.concurrency, 0);
        if (k.bulk) SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
        SQLINTEGER id = 0, mark = 0;
        char tag[21] = "";
        std::vector<unsigned char> v(70000);
        SQLLEN idInd = 0, tagInd = 0, vInd = 0, markInd = 0;
        if (k.bulk) SQLBindCol(s, 0, SQL_C_VARBOOKMARK, &mark, sizeof mark, &markInd);
        SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idInd);
        SQLBindCol(s, 2, SQL_C_CHAR, tag, sizeof tag, &tagInd);
        SQLBindCol(s, 3, cType, v.data(), (SQLLEN)v.size(), &vInd);
        const std::string sql = "SELECT id, tag, v FROM " + table + " ORDER BY id";
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        std::string problem;
        if (!SQL_SUCCEEDED(rc)) problem = "select: " + KvtDiagState(SQL_HANDLE_STMT, s);
        for (size_t i = 0; problem.empty() && i < engineText.size(); ++i) {
            // A value no structure holds fails only its own read (22008; the
            // whole rowset of this one row is in error): the cursor is on the
            // row, which a change of its other column changes like any other.
            rc = SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, (SQLLEN)i + 1);
            const bool outside =
                rc == SQL_ERROR && OutsideStructures(engineText[i].text) && KvtDiagState(SQL_HANDLE_STMT, s) == "22008";
            if (!SQL_SUCCEEDED(rc) && !outside) {
                problem = "row " + std::to_string(i + 1) + " not fetched: " + KvtDiagState(SQL_HANDLE_STMT, s);
                break;
            }
            snprintf(tag, sizeof tag, "u%d", (int)i);
            tagInd = SQL_NTS;
            rc = k.bulk ? SQLBulkOperations(s, SQL_UPDATE_BY_BOOKMARK) : SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
            if (rc != SQL_SUCCESS)
                problem = "update of row " + std::to_string(i + 1) + " ('" + Show(engineText[i].text) + "') answered " +
                          std::to_string(rc) + " " + KvtDiagState(SQL_HANDLE_STMT, s);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        const std::vector<Read> after = EngineTexts(t);
        for (size_t i = 0; problem.empty() && i < engineText.size() && i < after.size(); ++i)
            if (after[i].null != engineText[i].null || after[i].text != engineText[i].text)
                problem = "'" + Show(engineText[i].text) + "' became '" + Show(after[i].text) + "'";
        if (!problem.empty()) {
            Fail(k.name, problem);
            // The next combination starts from the values inserted.
            Exec("DELETE FROM " + table);
            for (size_t i = 0; i < t.values.size(); ++i)
                Exec("INSERT INTO " + table + " (id, tag, v) VALUES (" + std::to_string(i + 1) + ", 'a', " +
                     t.values[i] + ")");
        }
    }
}

// The application puts the second row's value, as it read it in the C type
// of the description, into the first row and updates it: the data source
// stores what was given (the first row reads back as the second did). Where
// that C type shows both values alike (a time's structure of two times
// apart by their fractions) the application changed nothing.
void TypeCensus::WriteChanged(const CensusType& t, const std::vector<Read>& engineText)
{
    if (engineText.size() < 2 || engineText[0].text == engineText[1].text) return;
    const SQLSMALLINT cType = DescribedCType(sqlType, isUnsigned);
    if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR &&
        (OutsideStructures(engineText[0].text) || OutsideStructures(engineText[1].text)))
        return;
    const std::string sql = "SELECT v FROM " + table + " ORDER BY id";
    struct Value {
        std::vector<unsigned char> bytes = std::vector<unsigned char>(70000);
        SQLLEN ind = 0;
        bool operator==(const Value& o) const
        {
            const size_t n = ind > 0 ? std::min<size_t>((size_t)ind, bytes.size()) : 0;
            return ind == o.ind && std::equal(bytes.begin(), bytes.begin() + (SQLLEN)n, o.bytes.begin());
        }
    };
    Value v, first, second;
    SQLHSTMT s = Fresh();
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
    SQLBindCol(s, 1, cType, v.bytes.data(), (SQLLEN)v.bytes.size(), &v.ind);
    std::string problem;
    bool changed = true;
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 2))) {
        problem = "second row not read: " + KvtDiagState(SQL_HANDLE_STMT, s);
    } else {
        second = v;
        if (!SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 1))) {
            problem = "first row not read: " + KvtDiagState(SQL_HANDLE_STMT, s);
        } else {
            first = v;
            changed = !(first == second);
            std::copy(second.bytes.begin(), second.bytes.end(), v.bytes.begin());
            v.ind = second.ind;
            const SQLRETURN rc = changed ? SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE) : SQL_SUCCESS;
            if (rc != SQL_SUCCESS) problem = "update answered " + std::to_string(rc) + " " + KvtDiagState(SQL_HANDLE_STMT, s);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    if (problem.empty() && changed) {
        // The first row read again, as the application reads it.
        s = Fresh();
        Value again;
        SQLBindCol(s, 1, cType, again.bytes.data(), (SQLLEN)again.bytes.size(), &again.ind);
        if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(s)))
            problem = "first row not read again: " + KvtDiagState(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        const std::vector<Read> after = EngineTexts(t);
        if (problem.empty() && !(again == second))
            problem = "'" + Show(engineText[1].text) + "' written, '" + Show(after.empty() ? "" : after[0].text) +
                      "' stored";
    }
    if (!problem.empty()) Fail("f", problem);
}

void TypeCensus::ReadInParts(const CensusType& t)
{
    struct Way {
        const char* name;
        SQLSMALLINT cType;
        SQLLEN room;
    };
    // Other types refuse a buffer too small for their text (22003).
    if (!IsChar(sqlType) && !IsBinary(sqlType)) return;
    std::vector<Way> ways = {{"e_char", SQL_C_CHAR, 4}};
    if (GetParam().wide) ways.push_back({"e_wchar", SQL_C_WCHAR, 3 * (SQLLEN)sizeof(SQLWCHAR)});
    if (IsBinary(sqlType)) ways = {{"e_binary", SQL_C_BINARY, 3}};
    for (const Way& w : ways) {
        SQLHSTMT s = SelectRows(w.name);
        if (!s) continue;
        // The whole value read the same way on a second statement.
        SQLHSTMT whole = SelectRows(w.name);
        if (!whole) {
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            continue;
        }
        for (size_t i = 0; i < t.values.size(); ++i) {
            if (!SQL_SUCCEEDED(SQLFetch(s)) || !SQL_SUCCEEDED(SQLFetch(whole))) break;
            std::string bad;
            const Read parts = ReadParts(s, 2, w.cType, w.room, &bad);
            const Read all = ReadParts(whole, 2, w.cType, 70000, &bad);
            if (!SQL_SUCCEEDED(parts.rc) || !SQL_SUCCEEDED(all.rc)) {
                if (parts.state != all.state) Fail(w.name, "in parts " + parts.state + ", whole " + all.state);
                continue;
            }
            if (!bad.empty()) Fail(w.name, bad + " for '" + Show(all.text) + "'");
            else if (parts.text != all.text) Fail(w.name, "parts '" + Show(parts.text) + "' for '" + Show(all.text) + "'");
        }
        SQLFreeHandle(SQL_HANDLE_STMT, whole);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

void TypeCensus::Walk(const CensusType& t)
{
    current = t.type;
    if (t.cannot) {
        std::cout << "[ cannot   ] " << GetParam().name << "/" << t.type << ": " << t.cannot << "\n";
        return;
    }
    Exec((engine->dropIfExists ? "DROP TABLE IF EXISTS " : "DROP TABLE ") + table, true);
    if (!Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, tag VARCHAR(20), v " +
              std::string(t.type) + ")"))
        return;
    for (size_t i = 0; i < t.values.size(); ++i)
        if (!Exec("INSERT INTO " + table + " (id, tag, v) VALUES (" + std::to_string(i + 1) + ", 'a', " + t.values[i] +
                  ")"))
            return;
    const std::vector<Read> engineText = EngineTexts(t);
    if (engineText.size() != t.values.size()) return;
    Describe(t, engineText);
    ReadAsText(t, engineText);
    ReadAsCType(t, engineText);
    ReadInParts(t);
    UpdateOther(t, engineText);
    WriteChanged(t, engineText);
}

TEST_P(TypeCensus, Walk)
{
    for (size_t i = 0; i < engine->count; ++i) Walk(engine->types[i]);
}

INSTANTIATE_TEST_SUITE_P(Sources, TypeCensus, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<CensusSource>& i) { return std::string(i.param.name); });

// ==== The write census ======================================================================
// Every engine's types written every way an application writes a value, with
// values at the edges of each type, each read back as the engine's own text
// and compared with what was given:
//   text        SQLExecDirect, the value bound as SQL_C_CHAR
//   wtext       SQLPrepare and SQLExecute, bound as SQL_C_WCHAR
//   native      SQLExecute, bound as the C type the column's description
//               names (a time as SQL_C_TYPE_TIMESTAMP, which has a fraction)
//   binary      SQLExecute, bound as SQL_C_BINARY (character and binary columns)
//   at_exec     SQLExecute, the text put at execution in two pieces
//   array       one SQLExecute of a parameter array of every value, as text
//   setpos_update, setpos_add, bulk_add, bulk_update
//               through a keyset-driven cursor: SQLSetPos(SQL_UPDATE) of a
//               row of NULL with the column bound as text, SQLSetPos(SQL_ADD)
//               as the native C type, SQLBulkOperations(SQL_ADD) as text and
//               SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK) as the native C type.
// Text is SQL_C_WCHAR on the cursor paths of the wide libraries. A value the
// native C type cannot express (a time beyond one day or a zoned value in a
// structure, which has no offset) skips that path. A value the data source refuses names the SQLSTATE of its
// refusal: every path must end with that error, the data source's own (or
// its JDBC driver's), never one the driver made up but where the JDBC driver
// would send another value than the one given (a NaN Connector/J writes as
// a column's name), which the driver refuses itself.
// A failing cell is WriteCensus.Write/<source>/<type>/<path>.

struct WriteValue {
    std::string given;              // the application's text (hex digits for binary)
    const char* stored = nullptr;   // the engine's text of it, when it prints it otherwise
    const char* refused = nullptr;  // the data source refuses it: "SQLSTATE why"
    bool byDriver = false;          // the driver refuses it itself, before the JDBC driver sends another value
};

struct WriteType {
    const char* type;
    std::vector<WriteValue> values;
    Form form = kSame;
    const char* text = nullptr;  // the engine's text of v, when its cast does not give it
};

// A time with fractions of one to `digits` digits.
std::vector<WriteValue> Fractions(int digits, std::vector<WriteValue> more)
{
    std::string t = "10:11:12.";
    for (int d = 1; d <= digits; ++d) {
        t += (char)('0' + d % 10);
        more.push_back({t});
    }
    return more;
}
std::vector<WriteValue> StampFractions(int digits, std::vector<WriteValue> more)
{
    for (WriteValue& v : Fractions(digits, {})) more.push_back({"2020-01-02 " + v.given});
    return more;
}

const std::string kNul("ab\0cd", 5);
const char* const kFive = "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xe2\x82\xac";  // ääää€
const char* const kFiveWide =
    "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"
    "\xf0\x9f\x98\x80";                                                            // five emoji
const char* const kFourEuro = "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac";  // €€€€

// What a data source refuses: its SQLSTATE, and why.
const char* const kUtf16Units = "22001 the source counts a character beyond the BMP as two (UTF-16 units)";
const char* const kMyNoInfinity =
    "22003 MariaDB's DOUBLE holds no infinity or NaN (Connector/J would send them as words the server takes for "
    "columns, and cannot tell a marker's type)";
const char* const kMyYearRange = "22003 MariaDB's YEAR holds 0 and 1901 to 2155";
const char* const kH2TextArray = "22018 H2 takes text for an INTEGER ARRAY as an array of that one text";
const char* const kHsTextArray = "22001 HSQLDB takes no text for an array";
const char* const kHsSkippedDays =
    "22007 HSQLDB's calendar has no 1582-10-05 to 1582-10-14 (its own literal is refused)";

const WriteType kH2Writes[] = {
    {"TINYINT", {{"-128"}, {"127"}}},
    {"SMALLINT", {{"-32768"}, {"32767"}}},
    {"INTEGER", {{"-2147483648"}, {"2147483647"}}},
    {"BIGINT", {{"-9223372036854775808"}, {"9223372036854775807"}}},
    {"DECIMAL(20,10)", {{"1234567890.0123456789"}, {"-0.0000000001"}}},
    {"REAL", {{"3.4028235E38"}, {"Infinity"}, {"-Infinity"}, {"NaN"}}, kNumber},
    {"DOUBLE PRECISION", {{"1.7976931348623157E308"}, {"Infinity"}, {"-Infinity"}, {"NaN"}}, kNumber},
    {"BOOLEAN", {{"1"}, {"0"}}, kBool},
    {"VARCHAR(5)", {{kFive}, {kFiveWide, nullptr, kUtf16Units}, {kNul, "ab~cd"}}, kSame, "REPLACE(v, CHAR(0), '~')"},
    {"CHAR(4)", {{kFourEuro}}},
    {"VARBINARY(4)", {{"00FF00FF"}, {""}}, kHex, "RAWTOHEX(v)"},
    {"DATE", {{"1582-10-04"}, {"1582-10-10"}, {"1582-10-15"}, {"0001-01-01"}, {"9999-12-31"}, {"0000-01-01"},
              {"0000-12-31"}}},
    {"TIME(9)",
     Fractions(9,
               {{"00:00:00"}, {"23:59:59.999999999"}, {"24:00:00", nullptr, "22007 H2's TIME ends before 24:00:00"}})},
    {"TIMESTAMP(9)",
     StampFractions(9, {{"1582-10-10 10:10:10.5"}, {"9999-12-31 23:59:59.999999999"}, {"0000-01-01 00:00:00"}})},
    {"TIME(9) WITH TIME ZONE", {{"13:45:12.123456789+05:30"}, {"00:00:00-18:00"}, {"23:59:59.5+18:00"}}},
    {"TIMESTAMP(9) WITH TIME ZONE",
     {{"2020-01-02 10:00:00+10:00"}, {"2020-01-02 10:00:00.123456789-08:00"}, {"0001-01-01 00:00:00+18:00"},
      {"9999-12-31 23:59:59.999999999-18:00"}}},
    // H2 keeps JSON in its own normal form: escapes of characters it need not escape are undone.
    {"JSON", {{"{\"a\":1}"}, {"[1,2]"}, {"\"\\u00e4\"", "\"\xc3\xa4\""}, {"null"}}, kFolded, "CAST(v AS VARCHAR)"},
    // H2 takes text for an array as an array of that one text, whatever the text says.
    {"INTEGER ARRAY",
     {{"[1, 2]", nullptr, kH2TextArray}, {"[]", nullptr, kH2TextArray}, {"ARRAY[1, NULL, -3]", nullptr, kH2TextArray}},
     kFolded},
    {"VARCHAR(20) ARRAY", {{"[a, b c]", "[[a, b c]]"}}, kFolded},
};

const WriteType kPgWrites[] = {
    {"smallint", {{"-32768"}, {"32767"}}},
    {"integer", {{"-2147483648"}, {"2147483647"}}},
    {"bigint", {{"-9223372036854775808"}, {"9223372036854775807"}}},
    {"numeric(20,10)", {{"1234567890.0123456789"}, {"-0.0000000001"}}},
    {"real", {{"3.4028235e38"}, {"Infinity"}, {"-Infinity"}, {"NaN"}}, kNumber},
    {"double precision", {{"1.7976931348623157e308"}, {"Infinity"}, {"-Infinity"}, {"NaN"}}, kNumber},
    {"boolean", {{"1"}, {"0"}}, kBool},
    {"varchar(5)", {{kFive}, {kFiveWide}, {kNul, nullptr, "22021 PostgreSQL's text holds no NUL"}}},
    {"char(4)", {{kFourEuro}}},
    {"bytea", {{"00ff00ff"}, {""}}, kHex, "encode(v, 'hex')"},
    {"date",
     {{"1582-10-04"}, {"1582-10-10"}, {"1582-10-15"}, {"0001-01-01"}, {"9999-12-31"},
      {"0000-01-01", "0001-01-01 BC"}, {"0001-01-01 BC"}, {"0002-12-31 BC"}}},
    {"time(6)", Fractions(6, {{"00:00:00"}, {"23:59:59.999999"}, {"24:00:00"}})},
    {"timestamp(6)",
     StampFractions(6, {{"1582-10-10 10:10:10.5"}, {"9999-12-31 23:59:59.999999"},
                        {"0000-01-01 10:10:10.5", "0001-01-01 10:10:10.5 BC"}})},
    {"timetz", {{"13:45:12.123456+05:30"}, {"00:00:00-15:59"}, {"24:00:00+15:59"}, {"23:59:59.5+00"}}},
    // PostgreSQL keeps the instant, not the offset: its text in UTC.
    {"timestamptz",
     {{"2020-01-02 10:00:00+10", "2020-01-02 00:00:00+00"},
      {"2020-01-02 10:00:00.123456-08", "2020-01-02 18:00:00.123456+00"},
      {"0001-01-01 00:00:00+00"}, {"9999-12-31 23:59:59.999999+00"}},
     kSame, "to_char(v AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US') || '+00'"},
    {"json", {{"{\"a\": 1}"}, {"[1, 2]"}, {"\"\u00e4\""}, {"null"}, {"{", nullptr, "22P02 not JSON"}}},
    {"jsonb", {{"{\"a\": 1}"}, {"[1, 2]"}, {"\"\u00e4\"", "\"\xc3\xa4\""}, {"null"}, {"{", nullptr, "22P02 not JSON"}}},
    {"integer[]", {{"{1,2}"}, {"{}"}, {"{1,NULL,-3}"}, {"{{1,2},{3,4}}"}}},
    // PostgreSQL quotes an element only where it must.
    {"text[]", {{"{a,\"b c\",NULL,\"\"}"}, {"{\"\xc3\xa4\",\"{\"}", "{\xc3\xa4,\"{\"}"}}},
};

const WriteType kMyWrites[] = {
    {"TINYINT", {{"-128"}, {"127"}}},
    {"TINYINT UNSIGNED", {{"255"}}},
    {"SMALLINT UNSIGNED", {{"65535"}}},
    {"INT UNSIGNED", {{"4294967295"}}},
    {"BIGINT", {{"-9223372036854775808"}, {"9223372036854775807"}}},
    {"BIGINT UNSIGNED", {{"18446744073709551615"}, {"9223372036854775808"}}},
    {"DECIMAL(20,10)", {{"1234567890.0123456789"}, {"-0.0000000001"}}},
    {"DOUBLE",
     {{"1.7976931348623157e308"}, {"Infinity", nullptr, kMyNoInfinity, true}, {"NaN", nullptr, kMyNoInfinity, true}},
     kNumber},
    {"VARCHAR(5)", {{kFive}, {kFiveWide}, {kNul, "ab~cd"}}, kSame, "REPLACE(v, CHAR(0), '~')"},
    {"CHAR(4)", {{kFourEuro}}},
    {"VARBINARY(4)", {{"00FF00FF"}, {""}}, kHex, "HEX(v)"},
    {"DATE",
     {{"1582-10-04"}, {"1582-10-10"}, {"1582-10-15"}, {"1000-01-01"}, {"9999-12-31"}, {"0000-00-00"}, {"0000-01-01"},
      {"0000-12-31"}}},
    {"TIME(6)",
     Fractions(6, {{"00:00:00"}, {"23:59:59.999999"}, {"24:00:00"}, {"838:59:59"}, {"-838:59:59"}, {"-12:00:00.5"}})},
    {"DATETIME(6)",
     StampFractions(6, {{"1582-10-10 10:10:10.5"}, {"9999-12-31 23:59:59.999999"}, {"0000-00-00 00:00:00"},
                        {"0000-01-01 00:00:00.5"}})},
    {"YEAR",
     {{"2020"}, {"1901"}, {"2155"}, {"0", "0000"}, {"0000"}, {"1900", nullptr, kMyYearRange},
      {"2156", nullptr, kMyYearRange}},
     kNumber},
    {"JSON", {{"{\"a\": 1}"}, {"[1, 2]"}, {"\"\xc3\xa4\""}, {"null"}, {"{", nullptr, "23000 not JSON (MariaDB's JSON_VALID check)"}},
     kFolded},
};

const WriteType kHsWrites[] = {
    {"TINYINT", {{"-128"}, {"127"}}},
    {"INTEGER", {{"-2147483648"}, {"2147483647"}}},
    {"BIGINT", {{"-9223372036854775808"}, {"9223372036854775807"}}},
    {"DECIMAL(20,10)", {{"1234567890.0123456789"}, {"-0.0000000001"}}},
    // HSQLDB prints infinity as 1E0/0: the value read is compared.
    {"DOUBLE", {{"1.7976931348623157E308"}, {"Infinity"}, {"-Infinity"}, {"NaN"}}, kNumber, "v"},
    {"BOOLEAN", {{"1"}, {"0"}}, kBool},
    {"VARCHAR(5)", {{kFive}, {kFiveWide, nullptr, kUtf16Units}, {kNul, "ab~cd"}}, kSame, "REPLACE(v, CHAR(0), '~')"},
    {"CHAR(4)", {{kFourEuro}}},
    {"VARBINARY(4)", {{"00FF00FF"}, {""}}, kHex, "RAWTOHEX(v)"},
    {"DATE",
     {{"1582-10-04"}, {"1582-10-10", nullptr, kHsSkippedDays}, {"1582-10-15"}, {"0001-01-01"}, {"9999-12-31"},
      {"0000-01-01", nullptr, "22007 HSQLDB's dates start at year 1"}}},
    {"TIME(9)", Fractions(9, {{"10:00:00"}, {"23:59:59.999999999"}})},
    {"TIMESTAMP(9)",
     StampFractions(9, {{"1582-10-10 10:10:10.5", nullptr, kHsSkippedDays}, {"9999-12-31 23:59:59.999999999"}})},
    // HSQLDB prints a time's hour in one digit where it can.
    {"TIME(9) WITH TIME ZONE",
     {{"13:45:12.123456789+05:30"}, {"00:00:00-14:00", "0:00:00.000000000-14:00"}, {"23:59:59.999999999+14:00"}}},
    {"TIMESTAMP(9) WITH TIME ZONE",
     {{"2020-01-02 10:00:00+10:00"}, {"2020-01-02 10:00:00.123456789-08:00"}, {"9999-12-31 23:59:59.999999999+14:00"},
      {"9999-12-31 23:59:59.999999999-14:00", nullptr,
       "22007 HSQLDB keeps the instant, which is past 9999 at offset 0"}}},
    {"INTEGER ARRAY",
     {{"ARRAY[1,2]", nullptr, kHsTextArray}, {"ARRAY[]", nullptr, kHsTextArray}, {"[1, 2]", nullptr, kHsTextArray}},
     kFolded},
};

const WriteType kDerbyWrites[] = {
    {"SMALLINT", {{"-32768"}, {"32767"}}, kSame, "TRIM(CAST(v AS CHAR(40)))"},
    {"BIGINT", {{"-9223372036854775808"}, {"9223372036854775807"}}, kSame, "TRIM(CAST(v AS CHAR(40)))"},
    {"DECIMAL(20,10)", {{"1234567890.0123456789"}, {"-0.0000000001"}}, kSame, "TRIM(CAST(v AS CHAR(40)))"},
    {"DOUBLE",
     {{"1.7976931348623157E308"}, {"Infinity", nullptr, "22003 Derby's DOUBLE holds no infinity"}},
     kNumber,
     "v"},
    {"VARCHAR(5)", {{kFive}, {kFiveWide, nullptr, kUtf16Units}}, kSame, "v"},
    {"DATE", {{"1582-10-04"}, {"1582-10-15"}, {"0001-01-01"}, {"9999-12-31"},
              {"0000-01-01", nullptr, "22007 Derby's dates start at year 1"}},
     kSame, "CAST(v AS CHAR(10))"},
    {"TIME", {{"00:00:00"}, {"23:59:59"}}, kSame, "CAST(v AS CHAR(8))"},
    {"TIMESTAMP", StampFractions(9, {{"9999-12-31 23:59:59.999999999"}}), kSame, "TRIM(CAST(v AS CHAR(29)))"},
};

const WriteType kLiteWrites[] = {
    {"INTEGER", {{"-9223372036854775808"}, {"9223372036854775807"}}},
    {"REAL", {{"1.7976931348623157e308"}, {"0.1"}, {"Infinity"}}, kNumber},
    {"TEXT", {{kFive}, {kFiveWide}}},
    {"BLOB", {{"00ff00ff"}, {""}}, kHex, "hex(v)"},
};

struct WriteEngine {
    const WriteType* types;
    size_t count;
};
// In the order of kEngines.
const WriteEngine kWriteEngines[] = {
    {kH2Writes, std::size(kH2Writes)},       {kPgWrites, std::size(kPgWrites)},
    {kMyWrites, std::size(kMyWrites)},       {kHsWrites, std::size(kHsWrites)},
    {kDerbyWrites, std::size(kDerbyWrites)}, {kDerbyWrites, std::size(kDerbyWrites)},
    {kLiteWrites, std::size(kLiteWrites)},
};
static_assert(std::size(kWriteEngines) == std::size(kEngines), "one write table per engine");

enum WritePath {
    W_TEXT,
    W_WTEXT,
    W_NATIVE,
    W_BINARY,
    W_AT_EXEC,
    W_ARRAY,
    W_SETPOS_UPDATE,
    W_SETPOS_ADD,
    W_BULK_ADD,
    W_BULK_UPDATE,
    W_PATHS
};
const char* const kPathNames[W_PATHS] = {"text",  "wtext",         "native",     "binary",   "at_exec",
                                         "array", "setpos_update", "setpos_add", "bulk_add", "bulk_update"};

std::u16string Utf16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        uint32_t u = c;
        size_t n = 1;
        if (c >= 0xF0)
            u = c & 0x07, n = 4;
        else if (c >= 0xE0)
            u = c & 0x0F, n = 3;
        else if (c >= 0xC0)
            u = c & 0x1F, n = 2;
        for (size_t k = 1; k < n && i + k < s.size(); ++k) u = u << 6 | ((unsigned char)s[i + k] & 0x3F);
        i += n;
        if (u >= 0x10000) {
            out += (char16_t)(0xD800 + ((u - 0x10000) >> 10));
            out += (char16_t)(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
            out += (char16_t)u;
        }
    }
    return out;
}

std::string Unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += (char)strtol(h.substr(i, 2).c_str(), nullptr, 16);
    return out;
}

// A value as the application binds it: C type, bytes and length.
struct Bound {
    SQLSMALLINT cType = SQL_C_CHAR;
    std::string bytes;
};

// The value in C type cType; false when that type cannot express it.
bool InCType(SQLSMALLINT cType, bool binaryColumn, const std::string& text, Bound* b)
{
    b->cType = cType;
    errno = 0;
    char* end = nullptr;
    auto put = [&](const auto& v) {
        b->bytes.assign((const char*)&v, sizeof v);
        return errno == 0 && end && *end == '\0';
    };
    switch (cType) {
        case SQL_C_CHAR: b->bytes = text; return true;
        case SQL_C_WCHAR: {
            const std::u16string w = Utf16(text);
            b->bytes.assign((const char*)w.data(), w.size() * 2);
            return true;
        }
        case SQL_C_BINARY: b->bytes = binaryColumn ? Unhex(text) : text; return true;
        case SQL_C_STINYINT: {
            const long v = strtol(text.c_str(), &end, 10);
            return v >= -128 && v <= 127 && put((SQLSCHAR)v);
        }
        case SQL_C_UTINYINT: {
            const long v = strtol(text.c_str(), &end, 10);
            return v >= 0 && v <= 255 && put((SQLCHAR)v);
        }
        case SQL_C_SSHORT: {
            const long v = strtol(text.c_str(), &end, 10);
            return v >= -32768 && v <= 32767 && put((SQLSMALLINT)v);
        }
        case SQL_C_USHORT: {
            const long v = strtol(text.c_str(), &end, 10);
            return v >= 0 && v <= 65535 && put((SQLUSMALLINT)v);
        }
        case SQL_C_SLONG: {
            const long long v = strtoll(text.c_str(), &end, 10);
            return v == (SQLINTEGER)v && put((SQLINTEGER)v);
        }
        case SQL_C_ULONG: {
            const unsigned long long v = strtoull(text.c_str(), &end, 10);
            return v == (SQLUINTEGER)v && put((SQLUINTEGER)v);
        }
        case SQL_C_SBIGINT: {
            const SQLBIGINT v = strtoll(text.c_str(), &end, 10);
            return put(v);
        }
        case SQL_C_UBIGINT: {
            const SQLUBIGINT v = strtoull(text.c_str(), &end, 10);
            return put(v);
        }
        case SQL_C_FLOAT: {
            const float v = strtof(text.c_str(), &end);
            return put(v);
        }
        case SQL_C_DOUBLE: {
            const double v = strtod(text.c_str(), &end);
            return put(v);
        }
        case SQL_C_BIT: {
            int v = -1;
            end = (char*)"";
            return BoolText(text, &v) && put((SQLCHAR)v);
        }
        case SQL_C_TYPE_DATE: {
            const TimeText t = ParseTime(text + " 00:00:00", true);
            SQL_DATE_STRUCT d{(SQLSMALLINT)t.fields[0], (SQLUSMALLINT)t.fields[1], (SQLUSMALLINT)t.fields[2]};
            end = (char*)"";
            return t.n == 6 && d.month >= 1 && d.day >= 1 && put(d);
        }
        case SQL_C_TYPE_TIMESTAMP: {
            // A time of day in a timestamp structure keeps its fraction.
            const bool dated = text.size() > 4 && text[4] == '-';
            const TimeText t = ParseTime(dated ? text : "2000-01-01 " + text, true);
            if (t.offset) return false;  // a structure has no offset
            SQL_TIMESTAMP_STRUCT ts{(SQLSMALLINT)t.fields[0],      (SQLUSMALLINT)t.fields[1], (SQLUSMALLINT)t.fields[2],
                                    (SQLUSMALLINT)t.fields[3],     (SQLUSMALLINT)t.fields[4], (SQLUSMALLINT)t.fields[5],
                                    (SQLUINTEGER)Nanos(t.fraction)};
            end = (char*)"";
            return t.n == 6 && text[0] != '-' && t.fields[3] < 24 && ts.month >= 1 && ts.day >= 1 && put(ts);
        }
        default: return false;
    }
}

// The SQLSTATE of a statement's refusal, marked when the driver itself
// refused (its own messages, not the data source's, which come from the
// JDBC server).
std::string Refusal(SQLHSTMT s)
{
    std::string msg;
    const std::string state = KvtDiagState(SQL_HANDLE_STMT, s, &msg);
    return state + (msg.find("[JDBC Server]") == std::string::npos ? " (the driver's own)" : "");
}

class WriteCensus : public TypeCensus
{
protected:
    void Write(const WriteType& t);
    // Binds parameter 2 of stmt s to b (length *len) and runs it; the answer.
    SQLRETURN BindAndRun(SQLHSTMT s, const Bound& b, SQLLEN* len, SQLINTEGER* id, bool prepared,
                         const std::string& sql);
    SQLRETURN AtExecution(SQLHSTMT s, const std::string& text, SQLINTEGER* id);
    SQLRETURN Array(SQLHSTMT s, const std::vector<std::string>& texts, SQLINTEGER base, std::string* refusal);
    void Cursor(WritePath path, const std::vector<Bound>& values, SQLINTEGER base, std::vector<std::string>* answers);
    SQLSMALLINT nativeType = SQL_C_CHAR;
    bool binaryColumn = false;
};

SQLRETURN WriteCensus::BindAndRun(SQLHSTMT s, const Bound& b, SQLLEN* len, SQLINTEGER* id, bool prepared,
                                  const std::string& sql)
{
    static SQLLEN zero = 0;
    *len = (SQLLEN)b.bytes.size();
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id, 0, &zero);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, b.cType, sqlType, size ? size : 1, digits, (SQLPOINTER)b.bytes.data(),
                     (SQLLEN)b.bytes.size(), len);
    return prepared ? SQLExecute(s) : SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
}

SQLRETURN WriteCensus::AtExecution(SQLHSTMT s, const std::string& text, SQLINTEGER* id)
{
    static SQLLEN zero = 0;
    SQLLEN len = SQL_DATA_AT_EXEC;
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id, 0, &zero);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, size ? size : 1, digits, (SQLPOINTER)2, 0, &len);
    SQLRETURN rc = SQLExecute(s);
    if (rc != SQL_NEED_DATA) return rc;
    SQLPOINTER token = nullptr;
    if ((rc = SQLParamData(s, &token)) != SQL_NEED_DATA) return rc;
    const std::string& v = text;
    const size_t half = v.size() / 2;
    SQLPutData(s, (SQLPOINTER)v.data(), (SQLLEN)half);
    SQLPutData(s, (SQLPOINTER)(v.data() + half), (SQLLEN)(v.size() - half));
    return SQLParamData(s, &token);
}

SQLRETURN WriteCensus::Array(SQLHSTMT s, const std::vector<std::string>& texts, SQLINTEGER base,
                             std::string* refusal)
{
    const size_t n = texts.size(), stride = 256;
    std::vector<SQLINTEGER> ids(n);
    std::vector<SQLLEN> idLen(n, 0), lens(n);
    std::vector<char> buf(n * stride);
    for (size_t k = 0; k < n; ++k) {
        ids[k] = base + (SQLINTEGER)k;
        const std::string& v = texts[k];
        memcpy(&buf[k * stride], v.data(), std::min(v.size(), stride));
        lens[k] = (SQLLEN)v.size();
    }
    SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)n, 0);
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, idLen.data());
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, size ? size : 1, digits, buf.data(), (SQLLEN)stride,
                     lens.data());
    const SQLRETURN rc = SQLExecute(s);
    // The refusal is read before the next call clears it.
    *refusal = SQL_SUCCEEDED(rc) ? "" : Refusal(s);
    SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    return rc;
}

// Writes values through a keyset-driven cursor over the rows base.. of the
// table; answers[k] gets the write's SQLSTATE ("" for success, "-" not run).
void WriteCensus::Cursor(WritePath path, const std::vector<Bound>& values, SQLINTEGER base,
                         std::vector<std::string>* answers)
{
    const bool update = path == W_SETPOS_UPDATE || path == W_BULK_UPDATE,
               bulk = path == W_BULK_ADD || path == W_BULK_UPDATE;
    // Rows of NULL to update; SQLSetPos(SQL_ADD) needs a fetched rowset: a row to stand on.
    if (update)
        for (size_t k = 0; k < values.size(); ++k)
            Exec("INSERT INTO " + table + " (id) VALUES (" + std::to_string(base + (SQLINTEGER)k) + ")");
    if (path == W_SETPOS_ADD) Exec("INSERT INTO " + table + " (id) VALUES (" + std::to_string(base + 99) + ")");
    SQLHSTMT s = Fresh();
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
    if (bulk) SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
    SQLINTEGER id = 0, mark = 0;
    SQLLEN idInd = 0, vInd = 0, markInd = 0;
    std::vector<char> v(8192);
    if (bulk) SQLBindCol(s, 0, SQL_C_VARBOOKMARK, &mark, sizeof mark, &markInd);
    SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idInd);
    SQLBindCol(s, 2, values.empty() ? SQL_C_CHAR : values[0].cType, v.data(), (SQLLEN)v.size(), &vInd);
    const std::string sql = "SELECT id, v FROM " + table + " WHERE id >= " + std::to_string(base) + " AND id < " +
                            std::to_string(base + 100) + " ORDER BY id";
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
        Fail(kPathNames[path], "select: " + KvtDiagState(SQL_HANDLE_STMT, s));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return;
    }
    if (path == W_SETPOS_ADD && !SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0)))
        Fail(kPathNames[path], "fetch: " + KvtDiagState(SQL_HANDLE_STMT, s));
    for (size_t k = 0; k < values.size(); ++k) {
        if (values[k].bytes.size() > v.size()) continue;
        if (update && !SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, (SQLLEN)k + 1))) {
            (*answers)[k] = "fetch " + KvtDiagState(SQL_HANDLE_STMT, s);
            continue;
        }
        id = base + (SQLINTEGER)k;
        idInd = update ? SQL_COLUMN_IGNORE : 0;
        memcpy(v.data(), values[k].bytes.data(), values[k].bytes.size());
        vInd = (SQLLEN)values[k].bytes.size();
        const SQLRETURN rc = path == W_SETPOS_UPDATE ? SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)
                             : path == W_SETPOS_ADD  ? SQLSetPos(s, 1, SQL_ADD, SQL_LOCK_NO_CHANGE)
                             : path == W_BULK_ADD    ? SQLBulkOperations(s, SQL_ADD)
                                                     : SQLBulkOperations(s, SQL_UPDATE_BY_BOOKMARK);
        (*answers)[k] = SQL_SUCCEEDED(rc) ? "" : Refusal(s);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

void WriteCensus::Write(const WriteType& t)
{
    current = t.type;
    Exec((engine->dropIfExists ? "DROP TABLE IF EXISTS " : "DROP TABLE ") + table, true);
    if (!Exec("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, v " + std::string(t.type) + ")")) return;
    {
        // The column as a SELECT describes it: the SQL type each write binds.
        SQLHSTMT s = Fresh();
        const std::string sql = "SELECT v FROM " + table;
        SQLCHAR name[64];
        SQLSMALLINT nameLen = 0, nullable = 0;
        SQLLEN unsignedAttr = SQL_FALSE;
        if (!SQL_SUCCEEDED(SQLPrepare(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) ||
            !SQL_SUCCEEDED(SQLDescribeCol(s, 1, name, sizeof name, &nameLen, &sqlType, &size, &digits, &nullable))) {
            Fail("describe", KvtDiagState(SQL_HANDLE_STMT, s));
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            return;
        }
        SQLColAttribute(s, 1, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &unsignedAttr);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        isUnsigned = unsignedAttr == SQL_TRUE;
    }
    binaryColumn = IsBinary(sqlType);
    nativeType = sqlType == SQL_TYPE_TIME ? SQL_C_TYPE_TIMESTAMP : DescribedCType(sqlType, isUnsigned);
    const bool wide = GetParam().wide;
    const SQLSMALLINT textType = wide ? SQL_C_WCHAR : SQL_C_CHAR;
    const size_t n = t.values.size();
    // answers[path][k]: "" written, "-" not tried, else the SQLSTATE of the
    // refusal; rows[path][k]: the row the path wrote value k to.
    std::vector<std::vector<std::string>> answers(W_PATHS, std::vector<std::string>(n, "-"));
    std::vector<std::vector<int>> rows(W_PATHS, std::vector<int>(n, -1));
    const std::string insert = "INSERT INTO " + table + " (id, v) VALUES (?, ?)";
    SQLHSTMT s = Fresh();
    SQLPrepare(s, (SQLCHAR*)insert.c_str(), SQL_NTS);
    std::vector<std::string> arrayTexts;
    for (size_t k = 0; k < n; ++k) {
        const std::string& given = t.values[k].given;
        for (WritePath p : {W_TEXT, W_WTEXT, W_NATIVE, W_BINARY, W_AT_EXEC}) {
            Bound b;
            const SQLSMALLINT cType = p == W_TEXT || p == W_AT_EXEC ? SQL_C_CHAR
                                      : p == W_WTEXT                ? SQL_C_WCHAR
                                      : p == W_NATIVE               ? nativeType
                                                                    : SQL_C_BINARY;
            // Binary to character data carries the text's bytes, which hold no NUL.
            if (p == W_BINARY && (!(IsChar(sqlType) || binaryColumn) || given.find('\0') != std::string::npos))
                continue;
            if (!InCType(cType, binaryColumn, given, &b)) continue;
            SQLINTEGER id = (SQLINTEGER)(p + 1) * 100 + (SQLINTEGER)k;
            SQLHSTMT on = p == W_TEXT ? stmt : s;
            SQLLEN len = 0;
            const SQLRETURN rc =
                p == W_AT_EXEC ? AtExecution(s, given, &id) : BindAndRun(on, b, &len, &id, p != W_TEXT, insert);
            answers[p][k] = SQL_SUCCEEDED(rc) ? "" : Refusal(on);
            rows[p][k] = (int)k;
            SQLFreeStmt(on, SQL_CLOSE);
            SQLFreeStmt(on, SQL_RESET_PARAMS);
        }
        if (!t.values[k].refused) {
            rows[W_ARRAY][k] = (int)arrayTexts.size();
            arrayTexts.push_back(given);
        }
    }
    if (!arrayTexts.empty()) {
        std::string state;
        Array(s, arrayTexts, (W_ARRAY + 1) * 100, &state);
        for (size_t k = 0; k < n; ++k)
            if (rows[W_ARRAY][k] >= 0) answers[W_ARRAY][k] = state;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    for (WritePath p : {W_SETPOS_UPDATE, W_SETPOS_ADD, W_BULK_ADD, W_BULK_UPDATE}) {
        const bool text = p == W_SETPOS_UPDATE || p == W_BULK_ADD;
        std::vector<Bound> written;
        std::vector<size_t> index;
        for (size_t k = 0; k < n; ++k) {
            Bound b;
            if (!InCType(text ? textType : nativeType, binaryColumn, t.values[k].given, &b)) continue;
            rows[p][k] = (int)written.size();
            index.push_back(k);
            written.push_back(b);
        }
        std::vector<std::string> got(written.size(), "-");
        Cursor(p, written, (p + 1) * 100, &got);
        for (size_t j = 0; j < index.size(); ++j) answers[p][index[j]] = got[j];
    }
    // The engine's text of every row.
    std::map<int, Read> stored;
    {
        SQLHSTMT r = Fresh();
        const std::string sql = "SELECT id, " + std::string(t.text ? t.text : engine->cast) + " FROM " + table;
        if (!SQL_SUCCEEDED(SQLExecDirect(r, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
            Fail("read", sql + ": " + KvtDiagState(SQL_HANDLE_STMT, r));
        } else {
            SQLINTEGER id = 0;
            while (SQL_SUCCEEDED(SQLFetch(r))) {
                SQLGetData(r, 1, SQL_C_SLONG, &id, 0, nullptr);
                stored[id] = ReadWhole(r, 2, wide);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, r);
    }
    for (int p = 0; p < W_PATHS; ++p) {
        std::string problems;
        for (size_t k = 0; k < n; ++k) {
            const WriteValue& v = t.values[k];
            const std::string& answer = answers[(size_t)p][k];
            if (answer == "-") continue;
            const int id = (p + 1) * 100 + rows[(size_t)p][k];
            const std::string want = v.stored ? v.stored : v.given;
            if (v.refused) {
                const std::string state = std::string(v.refused).substr(0, 5) + (v.byDriver ? " (the driver's own)" : "");
                if (answer.empty() || answer != state)
                    problems += " '" + Show(v.given) + "' answered '" + (answer.empty() ? "success" : answer) +
                                "', the data source refuses it: " + v.refused + ";";
                continue;
            }
            const auto it = stored.find(id);
            if (!answer.empty())
                problems += " '" + Show(v.given) + "' refused " + answer + ";";
            else if (it == stored.end() || it->second.null)
                problems += " '" + Show(v.given) + "' not stored;";
            else if (!SameText(t.form, want, it->second.text))
                problems += " '" + Show(v.given) + "' stored '" + Show(it->second.text) + "';";
        }
        if (!problems.empty()) Fail(kPathNames[p], problems);
    }
}

TEST_P(WriteCensus, Write)
{
    suite = "WriteCensus.Write/";
    table = std::string("KVT_WCENSUS_") + (GetParam().wide ? "W" : "S");
    const WriteEngine& w = kWriteEngines[GetParam().engine];
    for (size_t i = 0; i < w.count; ++i) Write(w.types[i]);
}

INSTANTIATE_TEST_SUITE_P(Sources, WriteCensus, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<CensusSource>& i) { return std::string(i.param.name); });

}  // namespace
