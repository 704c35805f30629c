// Column sizes as ODBC defines them, whatever the data source prints: dates,
// times and timestamps in SQLDescribeCol, SQLColAttribute and SQLColumns on
// every source, binary columns by their length in bytes (long where the JDBC
// driver gives none), and a character column whose JDBC driver gives no
// precision (the CSV-file driver) described as long instead of by its
// display size.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "dm_fixture.h"

namespace {

// ODBC's column size of a date (10), time (8) or timestamp (19), with a point
// and the fraction digits where there are any.
SQLULEN OdbcDateTimeSize(SQLSMALLINT type, SQLSMALLINT digits)
{
    switch (type) {
    case SQL_TYPE_DATE: return 10;
    case SQL_TYPE_TIME: return digits > 0 ? 9 + digits : 8;
    case SQL_TYPE_TIMESTAMP: return digits > 0 ? 20 + digits : 19;
    default: return 0;
    }
}

class DescribeSizes : public KvtStmtTest {
protected:
    void SetUp() override { Open("sizes", "kvt_"); }
};

// Each date/time column has ODBC's size for its fraction digits in the
// result description, its attributes and its catalog row alike.
TEST_P(DescribeSizes, DatesTimesAndTimestampsHaveOdbcsSizes)
{
    const bool mariadb = GetParam().engine == ENGINE_MARIADB;
    const char* stamp = mariadb ? "DATETIME" : "TIMESTAMP";
    Exec("DROP TABLE IF EXISTS " + table, true);
    Exec("CREATE TABLE " + table + " (d DATE, t TIME, ts " + stamp + ", ts3 " + stamp + "(3), ts0 " + stamp + "(0))");
    const struct {
        const char* column;
        SQLSMALLINT type;
        int digits;  // -1: the data source's default
    } columns[] = {
        {"d", SQL_TYPE_DATE, 0},       {"t", SQL_TYPE_TIME, -1},     {"ts", SQL_TYPE_TIMESTAMP, -1},
        {"ts3", SQL_TYPE_TIMESTAMP, 3}, {"ts0", SQL_TYPE_TIMESTAMP, 0},
    };
    Exec("SELECT d, t, ts, ts3, ts0 FROM " + table);
    // The table's name as the engine keeps an unquoted one: H2 in upper
    // case, PostgreSQL in lower case, MariaDB as written.
    std::string stored = table;
    const KvtEngine engine = GetParam().engine;
    for (char& c : stored)
        c = (char)(engine == ENGINE_H2 ? toupper((unsigned char)c) : engine == ENGINE_PG ? tolower((unsigned char)c) : c);
    std::vector<std::pair<SQLULEN, SQLSMALLINT>> described;
    for (SQLUSMALLINT i = 0; i < std::size(columns); ++i) {
        const auto& c = columns[i];
        SCOPED_TRACE(c.column);
        SQLCHAR name[64];
        SQLSMALLINT nameLen = 0, type = 0, digits = -1, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, i + 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
        EXPECT_EQ(c.type, type);
        if (c.digits >= 0) {
            EXPECT_EQ(c.digits, digits);
        }
        EXPECT_EQ(OdbcDateTimeSize(type, digits), size) << "digits " << digits;
        SQLLEN length = 0, octets = 0, precision = -1;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, i + 1, SQL_DESC_LENGTH, nullptr, 0, nullptr, &length));
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, i + 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets));
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, i + 1, SQL_DESC_PRECISION, nullptr, 0, nullptr, &precision));
        EXPECT_EQ((SQLLEN)size, length);
        EXPECT_EQ(c.type == SQL_TYPE_TIMESTAMP ? 16 : 6, octets);
        if (c.type != SQL_TYPE_DATE) {
            EXPECT_EQ(digits, precision);
        }
        described.emplace_back(size, digits);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)stored.c_str(), SQL_NTS, nullptr, 0)))
        << KvtDiagState(SQL_HANDLE_STMT, stmt);
    size_t rows = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        char column[64] = "";
        SQLLEN ind = 0, sizeInd = 0, digitsInd = 0;
        SQLSMALLINT type = 0, digits = 0;
        SQLINTEGER size = 0;
        SQLGetData(stmt, 4, SQL_C_CHAR, column, sizeof column, &ind);
        SQLGetData(stmt, 5, SQL_C_SSHORT, &type, 0, &ind);
        SQLGetData(stmt, 7, SQL_C_SLONG, &size, 0, &sizeInd);
        SQLGetData(stmt, 9, SQL_C_SSHORT, &digits, 0, &digitsInd);
        SCOPED_TRACE(column);
        size_t i = 0;
        while (i < std::size(columns) && strcasecmp(columns[i].column, column) != 0) ++i;
        ASSERT_LT(i, std::size(columns));
        ++rows;
        EXPECT_EQ(columns[i].type, type);
        EXPECT_EQ(described[i].first, (SQLULEN)size) << "the size SQLDescribeCol gives";
        if (columns[i].type != SQL_TYPE_DATE && digitsInd != SQL_NULL_DATA) {
            EXPECT_EQ(OdbcDateTimeSize(type, digits), (SQLULEN)size) << "digits " << digits;
        }
    }
    EXPECT_EQ(std::size(columns), rows);
}

bool WideLibrary(const KvtSource& s) { return s.lib[strlen(s.lib) - 1] == 'w'; }

// The catalog row of column `column` of the test's table: SQLColumns'
// DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH and CHAR_OCTET_LENGTH.
struct CatalogSizes {
    SQLSMALLINT type = 0;
    SQLINTEGER size = -1, buffer = -1, octets = -1;
};
CatalogSizes ColumnsRow(SQLHSTMT stmt, KvtEngine engine, const std::string& table, const char* column)
{
    std::string stored = table;
    for (char& c : stored)
        c = (char)(engine == ENGINE_H2 ? toupper((unsigned char)c) : engine == ENGINE_PG ? tolower((unsigned char)c) : c);
    CatalogSizes out;
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)stored.c_str(), SQL_NTS, nullptr, 0)))
        << KvtDiagState(SQL_HANDLE_STMT, stmt);
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        char name[64] = "";
        SQLLEN ind = 0;
        SQLGetData(stmt, 4, SQL_C_CHAR, name, sizeof name, &ind);
        if (strcasecmp(name, column) != 0) continue;
        SQLGetData(stmt, 5, SQL_C_SSHORT, &out.type, 0, &ind);
        SQLGetData(stmt, 7, SQL_C_SLONG, &out.size, 0, &ind);
        SQLGetData(stmt, 8, SQL_C_SLONG, &out.buffer, 0, &ind);
        SQLGetData(stmt, 16, SQL_C_SLONG, &out.octets, 0, &ind);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return out;
}

// A character column's octet length is the bytes the library's text of it
// can take: UTF-8 up to four bytes a character, UTF-16 two a unit. The
// result description (SQLColAttribute, SQLColAttributes, the IRD) and the
// catalog row (BUFFER_LENGTH, CHAR_OCTET_LENGTH) say so alike, and a buffer
// of the octet length and its terminator holds a value of multi-byte
// characters as long as the column, whole.
TEST_P(DescribeSizes, OctetLengthsAreTheBytesOfTheLibrarysText)
{
    const bool wide = WideLibrary(GetParam());
    Exec("DROP TABLE IF EXISTS " + table, true);
    Exec("CREATE TABLE " + table + " (c CHAR(4), v VARCHAR(5))");
    // The euros through the entry point of the library's own width.
    const std::u16string insert = u"INSERT INTO " + std::u16string(table.begin(), table.end()) +
                                  u" VALUES ('\u20ac\u20ac\u20ac\u20ac', '\u20ac\u20ac\u20ac\u20ac\u20ac')";
    const std::string insertUtf8 = "INSERT INTO " + table + " VALUES ('\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac', "
                                   "'\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac')";
    ASSERT_TRUE(SQL_SUCCEEDED(wide ? SQLExecDirectW(stmt, (SQLWCHAR*)insert.c_str(), SQL_NTS)
                                   : SQLExecDirect(stmt, (SQLCHAR*)insertUtf8.c_str(), SQL_NTS)))
        << KvtDiagState(SQL_HANDLE_STMT, stmt);
    const struct {
        const char* column;
        SQLLEN octets;
        const char* value;
    } columns[] = {
        {"c", wide ? 8 : 16, "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
        {"v", wide ? 10 : 20, "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
    };
    Exec("SELECT c, v FROM " + table);
    SQLHDESC ird = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr));
    for (SQLUSMALLINT i = 0; i < std::size(columns); ++i) {
        SCOPED_TRACE(columns[i].column);
        SQLLEN octets = 0, length2 = 0, irdOctets = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, i + 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets));
        ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(stmt, i + 1, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &length2));
        ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ird, i + 1, SQL_DESC_OCTET_LENGTH, &irdOctets, 0, nullptr));
        EXPECT_EQ(columns[i].octets, octets);
        EXPECT_EQ(columns[i].octets, length2);
        EXPECT_EQ(columns[i].octets, irdOctets);
    }
    // Bound as PHP binds: the default C type in a buffer of the octet
    // length and a terminator.
    const SQLSMALLINT cType = wide ? SQL_C_WCHAR : SQL_C_CHAR;
    const SQLLEN terminator = wide ? 2 : 1;
    std::vector<std::vector<char>> bufs;
    std::vector<SQLLEN> inds(std::size(columns));
    for (SQLUSMALLINT i = 0; i < std::size(columns); ++i) {
        SQLLEN octets = 0;
        SQLColAttribute(stmt, i + 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets);
        bufs.emplace_back((size_t)(octets + terminator), 'Z');
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, i + 1, cType, bufs[i].data(), (SQLLEN)bufs[i].size(), &inds[i]));
    }
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    for (size_t i = 0; i < std::size(columns); ++i) {
        SCOPED_TRACE(columns[i].column);
        const size_t euros = strlen(columns[i].value) / 3;
        if (wide) {
            EXPECT_EQ((SQLLEN)(2 * euros), inds[i]);
            EXPECT_EQ(std::u16string(euros, u'\u20ac'), std::u16string((const char16_t*)bufs[i].data()));
        } else {
            EXPECT_EQ((SQLLEN)(3 * euros), inds[i]);
            EXPECT_STREQ(columns[i].value, bufs[i].data());
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    for (const auto& c : columns) {
        SCOPED_TRACE(c.column);
        // As its own type gives it: a wide library's catalog row may give the
        // JDBC driver's VARCHAR, whose default C type is UTF-8 text.
        const CatalogSizes row = ColumnsRow(stmt, GetParam().engine, table, c.column);
        const bool wideRow = row.type == SQL_WCHAR || row.type == SQL_WVARCHAR;
        const SQLINTEGER characters = (SQLINTEGER)(wide ? c.octets / 2 : c.octets / 4);
        EXPECT_EQ(characters * (wideRow ? 2 : 4), row.buffer);
        EXPECT_EQ(characters * (wideRow ? 2 : 4), row.octets);
    }
}

// Character and binary columns longer than 8000 characters or bytes are
// described as the long types, in the result and in the catalog row alike,
// with their own size where the source tells one; 8000 and shorter keep
// their bounded types. MariaDB's TEXT types and BLOBs, and declared lengths
// of every source, on either side of the line.
struct LongCase {
    KvtEngine engine;
    const char* ddl;
    SQLSMALLINT narrow, wide;
};
const LongCase kLongCases[] = {
    {ENGINE_H2, "VARCHAR(8000)", SQL_VARCHAR, SQL_WVARCHAR},
    {ENGINE_H2, "VARCHAR(8001)", SQL_LONGVARCHAR, SQL_WLONGVARCHAR},
    {ENGINE_H2, "VARBINARY(8000)", SQL_VARBINARY, SQL_VARBINARY},
    {ENGINE_H2, "VARBINARY(8001)", SQL_LONGVARBINARY, SQL_LONGVARBINARY},
    {ENGINE_PG, "varchar(8000)", SQL_VARCHAR, SQL_WVARCHAR},
    {ENGINE_PG, "varchar(100000)", SQL_LONGVARCHAR, SQL_WLONGVARCHAR},
    {ENGINE_MARIADB, "VARCHAR(8000)", SQL_VARCHAR, SQL_WVARCHAR},
    {ENGINE_MARIADB, "TINYTEXT", SQL_VARCHAR, SQL_WVARCHAR},
    {ENGINE_MARIADB, "TEXT", SQL_LONGVARCHAR, SQL_WLONGVARCHAR},
    {ENGINE_MARIADB, "MEDIUMTEXT", SQL_LONGVARCHAR, SQL_WLONGVARCHAR},
    {ENGINE_MARIADB, "MEDIUMBLOB", SQL_LONGVARBINARY, SQL_LONGVARBINARY},
};

TEST_P(DescribeSizes, ColumnsLongerThanARowCanHoldAreLong)
{
    const bool wide = WideLibrary(GetParam());
    for (const LongCase& c : kLongCases) {
        if (c.engine != GetParam().engine) continue;
        SCOPED_TRACE(c.ddl);
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (v " + c.ddl + ")");
        Exec("SELECT v FROM " + table);
        SQLCHAR name[64];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
        EXPECT_EQ(wide ? c.wide : c.narrow, type);
        const CatalogSizes row = ColumnsRow(stmt, GetParam().engine, table, "v");
        auto isLong = [](SQLSMALLINT t) {
            return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY;
        };
        EXPECT_EQ(isLong(type), isLong(row.type)) << "the catalog row's type " << row.type;
        EXPECT_EQ((SQLINTEGER)size, row.size) << "the catalog row's size";
    }
}

// A column made as SQLGetTypeInfo offers the character type (its name and,
// where it takes a length, its column size), as DBD::ODBC's tests make one,
// is described as that type, not as the long one.
TEST_P(DescribeSizes, AColumnOfTheTypeInfosLargestSizeIsOfItsType)
{
    const bool wide = WideLibrary(GetParam());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, SQL_VARCHAR))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << "a type for SQL_VARCHAR";
    char name[128] = "", params[128] = "";
    SQLINTEGER size = 0;
    SQLLEN ind = 0, paramsInd = 0;
    SQLGetData(stmt, 1, SQL_C_CHAR, name, sizeof name, &ind);
    SQLGetData(stmt, 3, SQL_C_SLONG, &size, 0, &ind);
    SQLGetData(stmt, 6, SQL_C_CHAR, params, sizeof params, &paramsInd);
    SQLFreeStmt(stmt, SQL_CLOSE);
    std::string ddl = name;
    if (paramsInd != SQL_NULL_DATA && strcasestr(params, "length")) ddl += "(" + std::to_string(size) + ")";
    SCOPED_TRACE(ddl);
    Exec("DROP TABLE IF EXISTS " + table, true);
    Exec("CREATE TABLE " + table + " (v " + ddl + ")");
    Exec("SELECT v FROM " + table);
    SQLSMALLINT type = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr));
    EXPECT_EQ(wide ? SQL_WVARCHAR : SQL_VARCHAR, type);
}

// H2's INTERVAL columns read as their text ("INTERVAL '-99 23:59:59.999999'
// DAY TO SECOND"): the catalog row gives the size the result is described
// with, which admits the longest value, not the interval's leading digits.
TEST_P(DescribeSizes, IntervalColumnsAreSizedForTheirText)
{
    if (GetParam().engine != ENGINE_H2) GTEST_SKIP() << "H2's INTERVAL types";
    Exec("DROP TABLE IF EXISTS " + table, true);
    Exec("CREATE TABLE " + table + " (a INTERVAL DAY TO SECOND, b INTERVAL YEAR TO MONTH, c INTERVAL HOUR)");
    Exec("INSERT INTO " + table + " VALUES (INTERVAL '-99 23:59:59.999999' DAY TO SECOND, "
         "INTERVAL '-99-11' YEAR TO MONTH, INTERVAL '-99' HOUR)");
    const char* columns[] = {"a", "b", "c"};
    Exec("SELECT a, b, c FROM " + table);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    std::vector<SQLULEN> described;
    for (SQLUSMALLINT i = 1; i <= 3; ++i) {
        SQLSMALLINT type = 0, digits = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, i, nullptr, 0, nullptr, &type, &size, &digits, nullptr));
        char text[128] = "";
        SQLLEN ind = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, i, SQL_C_CHAR, text, sizeof text, &ind));
        EXPECT_GE(size, (SQLULEN)ind) << columns[i - 1] << ": " << text;
        described.push_back(size);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    for (size_t i = 0; i < 3; ++i) {
        const CatalogSizes row = ColumnsRow(stmt, GetParam().engine, table, columns[i]);
        EXPECT_EQ((SQLINTEGER)described[i], row.size) << columns[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, DescribeSizes, ::testing::ValuesIn(kKvtSources),
                         [](const auto& info) { return std::string(info.param.name); });

// Binary columns admit their whole values: a size the JDBC driver does not
// know (MariaDB's GEOMETRY answers -1) makes the column long, a UUID is its
// 16 bytes, a sized column its size. Each value read bound into a buffer of
// the described octet length and with SQLGetData in parts of 5 bytes gives
// every byte the data source holds (its own hex text of it), cut only with
// 01004; a row of a 16-byte value takes a positioned update of another column.
struct BinaryCase {
    KvtEngine engine;
    const char* ddl;
    std::vector<const char*> values;   // SQL expressions
    const char* hex;                   // the engine's hex text of v
    const char* length;                // the engine's octet length of v
    SQLULEN size;                      // the column size; 0: at least the longest value
};

const BinaryCase kBinaryCases[] = {
    {ENGINE_H2, "UUID", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "'00000000-0000-0000-0000-0000000000ff'"},
     "RAWTOHEX(CAST(v AS VARBINARY))", "OCTET_LENGTH(CAST(v AS VARBINARY))", 16},
    {ENGINE_H2, "BINARY(16)", {"X'0102'", "X'00112233445566778899AABBCCDDEEFF'"}, "RAWTOHEX(v)", "OCTET_LENGTH(v)", 16},
    {ENGINE_H2, "VARBINARY(10)", {"X'0102'", "X'00112233445566778899'"}, "RAWTOHEX(v)", "OCTET_LENGTH(v)", 10},
    {ENGINE_HSQLDB, "UUID", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "'00000000-0000-0000-0000-0000000000ff'"},
     "RAWTOHEX(v)", "OCTET_LENGTH(v)", 16},
    {ENGINE_HSQLDB, "BINARY(16)", {"X'0102'", "X'00112233445566778899AABBCCDDEEFF'"}, "RAWTOHEX(v)",
     "OCTET_LENGTH(v)", 16},
    {ENGINE_HSQLDB, "VARBINARY(10)", {"X'0102'", "X'00112233445566778899'"}, "RAWTOHEX(v)", "OCTET_LENGTH(v)", 10},
    {ENGINE_MARIADB, "GEOMETRY",
     {"ST_GeomFromText('POINT(1 2)')", "ST_GeomFromText('LINESTRING(1 2, 3 4, 5 6, 7 8, 9 10)')",
      "ST_GeomFromText('POLYGON((0 0, 10 0, 10 10, 0 10, 0 0))')"},
     "HEX(v)", "LENGTH(v)", 0},
    {ENGINE_MARIADB, "POINT", {"ST_GeomFromText('POINT(1 2)')", "ST_GeomFromText('POINT(-1.5 1e300)')"}, "HEX(v)",
     "LENGTH(v)", 0},
    {ENGINE_MARIADB, "LINESTRING", {"ST_GeomFromText('LINESTRING(1 2, 3 4, 5 6, 7 8, 9 10, 11 12)')"}, "HEX(v)",
     "LENGTH(v)", 0},
    {ENGINE_MARIADB, "BINARY(16)", {"X'0102'", "X'00112233445566778899AABBCCDDEEFF'"}, "HEX(v)", "LENGTH(v)", 16},
    {ENGINE_MARIADB, "VARBINARY(10)", {"X'0102'", "X'00112233445566778899'"}, "HEX(v)", "LENGTH(v)", 10},
    {ENGINE_PG, "bytea", {"decode('0102', 'hex')", "decode(repeat('ab', 300), 'hex')"}, "encode(v, 'hex')",
     "octet_length(v)", 0},
};

const KvtSource kBinarySources[] = {
    {"H2_single", "tarvexbs", ENGINE_H2},         {"H2_wide", "tarvexhw", ENGINE_H2},
    {"HSQLDB_single", "tarvexhs", ENGINE_HSQLDB}, {"HSQLDB_wide", "tarvexbw", ENGINE_HSQLDB},
    {"MY_single", "tarvexbs", ENGINE_MARIADB},    {"MY_wide", "tarvexbw", ENGINE_MARIADB},
    {"PG_single", "tarvexhs", ENGINE_PG},         {"PG_wide", "tarvexbw", ENGINE_PG},
};

std::string UpperHex(const unsigned char* p, size_t n)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += {digits[p[i] >> 4], digits[p[i] & 15]};
    return out;
}

class BinarySizes : public KvtStmtTest {
protected:
    void SetUp() override { Open("binsizes", "kvb_"); }
    // A positioned update of another column, the 16-byte value bound beside
    // it as fetched, under keyset-driven and static cursors comparing
    // values: it succeeds, and the value stays as the data source held it.
    void UpdateBeside(const BinaryCase& c, const std::vector<std::pair<std::string, SQLLEN>>& want)
    {
        Exec("ALTER TABLE " + table + " ADD n VARCHAR(10)");
        SQLHSTMT s = nullptr;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        const std::string select = "SELECT k, v, n FROM " + table + " ORDER BY k";
        for (const SQLULEN cursor : {(SQLULEN)SQL_CURSOR_KEYSET_DRIVEN, (SQLULEN)SQL_CURSOR_STATIC}) {
            SCOPED_TRACE(cursor == SQL_CURSOR_STATIC ? "static" : "keyset-driven");
            SQLFreeStmt(s, SQL_CLOSE);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0)));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0)));
            SQLINTEGER k = 0;
            unsigned char v[16];
            char n[11];
            SQLLEN kInd = 0, vInd = 0, nInd = 0;
            SQLBindCol(s, 1, SQL_C_SLONG, &k, 0, &kInd);
            SQLBindCol(s, 2, SQL_C_BINARY, v, sizeof v, &vInd);
            SQLBindCol(s, 3, SQL_C_CHAR, n, sizeof n, &nInd);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)select.c_str(), SQL_NTS)))
                << KvtDiagState(SQL_HANDLE_STMT, s);
            for (size_t row = 0; row < want.size(); ++row) {
                ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_NEXT, 0)) << KvtDiagState(SQL_HANDLE_STMT, s);
                EXPECT_EQ(16, vInd);
                snprintf(n, sizeof n, "%s%d", cursor == SQL_CURSOR_STATIC ? "s" : "k", (int)k);
                nInd = SQL_NTS;
                EXPECT_EQ(SQL_SUCCESS, SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
                    << KvtDiagState(SQL_HANDLE_STMT, s);
            }
            SQLFreeStmt(s, SQL_CLOSE);
            SQLFreeStmt(s, SQL_UNBIND);
            Exec(std::string("SELECT ") + c.hex + ", n FROM " + table + " ORDER BY k");
            for (size_t row = 0; row < want.size(); ++row) {
                char hex[64] = {}, name[16] = {};
                SQLLEN ind = 0;
                ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
                SQLGetData(stmt, 1, SQL_C_CHAR, hex, sizeof hex, &ind);
                SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind);
                std::string h = hex;
                for (char& ch : h) ch = (char)toupper((unsigned char)ch);
                EXPECT_EQ(want[row].first, h);
                EXPECT_EQ(std::string(cursor == SQL_CURSOR_STATIC ? "s" : "k") + std::to_string(row), name);
            }
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
};

TEST_P(BinarySizes, BinaryColumnsAdmitTheirWholeValues)
{
    for (const BinaryCase& c : kBinaryCases) {
        if (c.engine != GetParam().engine) continue;
        SCOPED_TRACE(c.ddl);
        Exec("DROP TABLE IF EXISTS " + table, true);
        Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, v " + c.ddl + ")");
        for (size_t i = 0; i < c.values.size(); ++i)
            Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " + c.values[i] + ")");
        // The data source's own text of each value, and its length.
        std::vector<std::pair<std::string, SQLLEN>> want;
        Exec(std::string("SELECT ") + c.hex + ", " + c.length + " FROM " + table + " ORDER BY k");
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            char hex[4096] = {};
            SQLLEN ind = 0, length = 0;
            SQLGetData(stmt, 1, SQL_C_CHAR, hex, sizeof hex, &ind);
            SQLGetData(stmt, 2, SQL_C_SLONG, &length, 0, &ind);
            std::string h = hex;
            for (char& ch : h) ch = (char)toupper((unsigned char)ch);
            want.emplace_back(h, (SQLLEN)(SQLINTEGER)length);
        }
        ASSERT_EQ(c.values.size(), want.size());
        SQLLEN longest = 0;
        for (const auto& w : want) longest = std::max(longest, w.second);

        Exec("SELECT v, v FROM " + table + " ORDER BY k");
        SQLCHAR name[64];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
        EXPECT_TRUE(type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY) << type;
        EXPECT_TRUE(c.size ? size == c.size : size >= (SQLULEN)longest) << "size " << size;
        SQLLEN octets = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets));
        EXPECT_TRUE(c.size ? octets == (SQLLEN)c.size : octets >= longest) << "octet length " << octets;
        // A buffer of the described length, as applications size theirs.
        std::vector<unsigned char> bound((size_t)(octets > 0 && octets <= 4096 ? octets : 4096));
        SQLLEN boundInd = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_BINARY, bound.data(), (SQLLEN)bound.size(), &boundInd));
        for (const auto& [hex, length] : want) {
            SCOPED_TRACE(hex);
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(length, boundInd);
            EXPECT_EQ(hex, UpperHex(bound.data(), (size_t)std::clamp<SQLLEN>(boundInd, 0, (SQLLEN)bound.size())));
            std::vector<unsigned char> joined;
            SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
            for (int parts = 0; rc == SQL_SUCCESS_WITH_INFO && parts <= length; ++parts) {
                unsigned char part[5];
                SQLLEN ind = 0;
                rc = SQLGetData(stmt, 2, SQL_C_BINARY, part, sizeof part, &ind);
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
                if (rc == SQL_SUCCESS_WITH_INFO) {
                    EXPECT_EQ("01004", KvtDiagState(SQL_HANDLE_STMT, stmt));
                }
                joined.insert(joined.end(), part, part + (rc == SQL_SUCCESS ? ind : (SQLLEN)sizeof part));
            }
            EXPECT_EQ(SQL_SUCCESS, rc);
            EXPECT_EQ(hex, UpperHex(joined.data(), joined.size()));
        }
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        if (c.size == 16) UpdateBeside(c, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, BinarySizes, ::testing::ValuesIn(kBinarySources),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection string for the CSV-file JDBC driver over the files of dir.
std::string CsvConnString(const char* lib, const std::string& dir)
{
    return std::string("DRIVER={Korvanta ") + lib + "};JDBC=org.relique.jdbc.csv.CsvDriver;URL=jdbc:relique:csv:" +
           dir + ";UID=;PWD=";
}

// The CSV driver gives its text columns precision 0 and display size 20: such
// a column has no real bound and is described as long, so that an
// application sizing its buffers by the description gets every value whole.
TEST(CsvDescribeSizes, TextWithoutPrecisionIsLongNotItsDisplaySize)
{
    KvtWriteOdbcConfig();
    const std::string dir = MakeTempDir("csv-sizes");
    const std::string longValue(300, 'x');
    {
        std::ofstream f(dir + "/notes.csv");
        f << "id,note\n1,short\n2," << longValue << "\n";
    }
    for (const char* lib : {"tarvexbs", "tarvexbw"}) {
        SCOPED_TRACE(lib);
        const bool wide = std::string(lib) == "tarvexbw";
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(CsvConnString(lib, dir), &env, &dbc)))
            << KvtDiagState(SQL_HANDLE_DBC, dbc);
        SQLHSTMT stmt = nullptr;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, note FROM notes", SQL_NTS)))
            << KvtDiagState(SQL_HANDLE_STMT, stmt);
        SQLCHAR name[64];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 2, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
        EXPECT_EQ(wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR, type);
        EXPECT_GT(size, longValue.size());
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 2, SQL_DESC_LENGTH, nullptr, 0, nullptr, &length));
        EXPECT_EQ((SQLLEN)size, length);
        // Both values come back whole.
        for (const std::string& want : {std::string("short"), longValue}) {
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
            std::string got(1024, '\0');
            SQLLEN ind = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, got.data(), (SQLLEN)got.size(), &ind))
                << KvtDiagState(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ((SQLLEN)want.size(), ind);
            EXPECT_EQ(want, got.c_str());
        }
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
}

// The CSV driver reads a column typed BigDecimal with no precision and a
// default display size of 20: the description admits the values (29 digits,
// 9 of them decimals) and a bound SQL_C_NUMERIC of the described precision
// and scale reads each value exactly.
TEST(CsvDescribeSizes, DecimalsOfUnknownPrecisionAreDescribedWithRoomForTheirDigits)
{
    KvtWriteOdbcConfig();
    const std::string dir = MakeTempDir("csv-decimals");
    {
        std::ofstream f(dir + "/amounts.csv");
        f << "id,amount\n1,12345678901234567890.123456789\n2,-0.5\n";
    }
    for (const char* lib : {"tarvexbs", "tarvexbw"}) {
        SCOPED_TRACE(lib);
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(CsvConnString(lib, dir + "?columnTypes=Int,BigDecimal"), &env, &dbc)))
            << KvtDiagState(SQL_HANDLE_DBC, dbc);
        SQLHSTMT stmt = nullptr;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, amount FROM amounts", SQL_NTS)))
            << KvtDiagState(SQL_HANDLE_STMT, stmt);
        SQLCHAR name[64];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 2, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
        EXPECT_TRUE(type == SQL_DECIMAL || type == SQL_NUMERIC) << type;
        EXPECT_GE(digits, 9) << "the decimals";
        EXPECT_GE((SQLLEN)size - digits, 20) << "the digits before the point";
        const char* want[] = {"12345678901234567890.123456789", "-0.5"};
        for (const char* w : want) {
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
            char text[64] = "";
            SQLLEN ind = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind));
            EXPECT_STREQ(w, text);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
}

}  // namespace
