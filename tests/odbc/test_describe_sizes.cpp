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

}  // namespace
