// Block reads and batched parameter arrays give exactly what the per-value
// reads and the row-by-row executions give: every value kind read both ways
// (KVT_FAST_PATHS=0 turns the fast paths off in-process), and parameter
// arrays with a failing row run both ways on H2, PostgreSQL and HSQLDB.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

// Runs f with the fast paths off, then on; answers both results.
template <typename F>
auto BothWays(F f)
{
    setenv("KVT_FAST_PATHS", "0", 1);
    auto slow = f();
    unsetenv("KVT_FAST_PATHS");
    auto fast = f();
    return std::make_pair(slow, fast);
}

class FastPaths : public KvtStmtTest {
protected:
    void SetUp() override
    {
        Open("fastpaths", "kvf_");
        if (stmt) Exec("DROP TABLE " + table, true);
    }
    bool Pg() const { return GetParam().engine == ENGINE_PG; }
    bool My() const { return GetParam().engine == ENGINE_MARIADB; }

    // Every row of the current result read with SQLGetData as type: per
    // column its indicator or value (SQL_C_BINARY gives the stored form of
    // the value byte for byte), or the SQLSTATE of a refused conversion. The
    // fetch's own end or failure closes the list.
    std::vector<std::string> ReadAll(SQLSMALLINT cols, SQLSMALLINT type)
    {
        std::vector<std::string> rows;
        for (;;) {
            SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
                rows.push_back("fetch failed " + KvtDiagState(SQL_HANDLE_STMT, stmt));
                break;
            }
            std::string row;
            for (SQLSMALLINT c = 1; c <= cols; ++c) {
                char buf[1024];
                SQLLEN ind = 0;
                rc = SQLGetData(stmt, (SQLUSMALLINT)c, type, buf, sizeof buf, &ind);
                if (!SQL_SUCCEEDED(rc)) row += "[" + std::to_string(rc) + KvtDiagState(SQL_HANDLE_STMT, stmt) + "]";
                else if (ind == SQL_NULL_DATA) row += "<null>";
                else row += std::string(buf, (size_t)std::min<SQLLEN>(ind, type == SQL_C_CHAR ? sizeof buf - 1 : sizeof buf));
                row += '|';
            }
            rows.push_back(row);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return rows;
    }
    // The rows of sql as text, then as the stored bytes.
    std::vector<std::string> Query(const std::string& sql)
    {
        std::vector<std::string> rows;
        for (SQLSMALLINT type : {SQL_C_CHAR, SQL_C_BINARY}) {
            if (!SQL_SUCCEEDED(Exec(sql))) return rows;
            SQLSMALLINT cols = 0;
            SQLNumResultCols(stmt, &cols);
            std::vector<std::string> part = ReadAll(cols, type);
            rows.insert(rows.end(), part.begin(), part.end());
        }
        return rows;
    }
    // Runs sql (UTF-8) through the entry point of the library's own width, so
    // that text beyond ASCII reaches the database as written.
    void ExecText(const std::string& sql)
    {
        if (!GetParam().lib || std::string(GetParam().lib).back() != 'w') {
            Exec(sql);
            return;
        }
        std::u16string w;
        for (size_t i = 0; i < sql.size();) {
            const unsigned char b = (unsigned char)sql[i];
            const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            uint32_t cp = n == 1 ? b : b & (0x7F >> n);
            for (int k = 1; k < n; ++k) cp = (cp << 6) | ((unsigned char)sql[i + k] & 0x3F);
            i += (size_t)n;
            if (cp >= 0x10000) {
                w += (char16_t)(0xD800 + ((cp - 0x10000) >> 10));
                w += (char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                w += (char16_t)cp;
            }
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirectW(stmt, (SQLWCHAR*)w.c_str(), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << KvtDiagState(SQL_HANDLE_STMT, stmt);
    }
};

// A table of every value kind the fetch stores (NULLs, zeros and empty
// values, extremes, non-BMP and cut text, dates beyond 9999, midnight,
// fractions) plus enough plain rows to span several blocks.
TEST_P(FastPaths, BlockReadsEqualPerValueReads)
{
    if (My()) GTEST_SKIP() << "MariaDB dates end with the year 9999; the case stores later ones";
    const std::string bin = Pg() ? "" : ", vb VARBINARY(8), fb BINARY(4)";
    Exec("CREATE TABLE " + table +
         " (k INTEGER, i INTEGER, si SMALLINT, bi BIGINT, n NUMERIC(30,10), r REAL, d DOUBLE PRECISION, b BOOLEAN, "
         "c CHAR(6), v VARCHAR(40), dt DATE, t TIME, ts TIMESTAMP(6)" + bin + ")");
    const std::string binValues[] = {", NULL, NULL", ", X'', X'00000000'", ", X'FFFFFFFFFFFFFFFF', X'01020304'",
                                     ", X'00', X'00'", ", X'61', X'FF000000'", ", X'0102', NULL"};
    const std::string values[] = {
        "(1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
        "(2, 0, 0, 0, 0, 0, 0, FALSE, '', '', DATE '1970-01-01', TIME '00:00:00', TIMESTAMP '1970-01-01 00:00:00'",
        "(3, 2147483647, 32767, 9223372036854775807, 99999999999999999999.9999999999, 3.4e38, 1.7976931348623157e308, "
        "TRUE, 'abcdef', 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx', DATE '9999-12-31', TIME '23:59:59', "
        "TIMESTAMP '9999-12-31 23:59:59.999999'",
        "(4, -2147483648, -32768, -9223372036854775808, -0.0000000001, -1.4e-45, -4.9e-324, TRUE, 'é😀', "
        "'a😀b😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀', DATE '0001-01-01', TIME '12:00:00', "
        "TIMESTAMP '2024-02-29 13:14:15.123456'",
        "(5, 1, 1, 1, 0.5, -0.0, -0.0, FALSE, 'éééééé', "
        "'éééééééééééééééééééééééééééééééééééééééé', DATE '10000-01-01', TIME '00:00:01', "
        "TIMESTAMP '12345-06-07 00:00:00.000001'",
        "(6, NULL, 7, NULL, 1.25, NULL, 2.5, NULL, ' ', ' ', NULL, TIME '00:00:00', TIMESTAMP '2000-01-01 00:00:00'",
    };
    for (size_t i = 0; i < 6; ++i)
        ExecText("INSERT INTO " + table + " VALUES " + values[i] + (Pg() ? "" : binValues[i]) + ")");
    for (int k = 10; k < 200; ++k)
        Exec("INSERT INTO " + table + " (k, i, v, ts) VALUES (" + std::to_string(k) + ", " + std::to_string(k * 7) +
             ", 'row " + std::to_string(k) + "', TIMESTAMP '2020-01-01 00:00:00')");
    auto both = BothWays([&] { return Query("SELECT * FROM " + table + " ORDER BY k"); });
    ASSERT_EQ(2 * 196u, both.first.size());
    ASSERT_EQ(both.first.size(), both.second.size());
    for (size_t r = 0; r < both.first.size(); ++r) EXPECT_EQ(both.first[r], both.second[r]) << "row " << r;
    EXPECT_EQ(0u, both.second[2].find("3|2147483647|32767|9223372036854775807|")) << both.second[2];
    EXPECT_EQ(0u, both.second[196 + 2].find(std::string("\x03\0\0\0|\xff\xff\xff\x7f|", 9))) << both.second[198];
    EXPECT_EQ(0u, both.second[0].find("1|<null>|<null>|<null>|<null>|")) << both.second[0];

    // Rowsets of another size than the blocks, and a column subset in another order.
    auto subset = BothWays([&] { return Query("SELECT ts, v, k FROM " + table + " WHERE k > 3 ORDER BY k DESC"); });
    EXPECT_EQ(subset.first, subset.second);
    EXPECT_EQ(2 * 193u, subset.second.size());
}

// A NULL time is no refusal of the column's java.time reads: the times after
// it keep their microseconds.
TEST_P(FastPaths, TimesAfterANullKeepTheirFraction)
{
    Exec("CREATE TABLE " + table + " (k INTEGER, t TIME(6))");
    Exec("INSERT INTO " + table + " VALUES (1, NULL)");
    Exec("INSERT INTO " + table + " VALUES (2, TIME '12:00:00.000001')");
    Exec("INSERT INTO " + table + " VALUES (3, TIME '23:59:59.999999')");
    auto both = BothWays([&] { return Query("SELECT k, t FROM " + table + " ORDER BY k"); });
    EXPECT_EQ(both.first, both.second);
    ASSERT_EQ(6u, both.second.size());
    EXPECT_NE(std::string::npos, both.second[1].find("12:00:00.000001")) << both.second[1];
    EXPECT_NE(std::string::npos, both.second[2].find("23:59:59.999999")) << both.second[2];
}

// A statement that fails in the middle of its result: the rows before the
// failure arrive, then the same error, both ways.
TEST_P(FastPaths, FailureInTheMiddleOfAResult)
{
    if (My()) GTEST_SKIP() << "MariaDB answers a division by zero with NULL: no row of a result fails";
    Exec("CREATE TABLE " + table + " (k INTEGER, v VARCHAR(10))");
    for (int k = 1; k <= 150; ++k) Exec("INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", 'v')");
    // Rows are computed as they are read: H2 lazily, PostgreSQL streaming inside a transaction.
    if (!Pg()) Exec("SET LAZY_QUERY_EXECUTION TRUE");
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    const std::string sql = "SELECT k, v, 100 / (120 - k) FROM " + table;
    auto both = BothWays([&] {
        std::vector<std::string> rows;
        if (!SQL_SUCCEEDED(Exec(sql))) return rows;
        rows = ReadAll(3, SQL_C_CHAR);
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        return rows;
    });
    EXPECT_EQ(both.first, both.second);
    ASSERT_FALSE(both.second.empty());
    EXPECT_EQ(0u, both.second.back().find("fetch failed 22012")) << both.second.back();
    EXPECT_GE(both.second.size(), 2u) << "rows before the failure arrive";
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
}

// A value that fails in the middle of a block, as the data source computes
// rows while they are read (H2 lazily, PostgreSQL through a portal that
// hands over one row at a time): every row before it arrives, then the
// failure, both ways.
TEST_P(FastPaths, FailingValueInTheMiddleOfABlock)
{
    if (My()) GTEST_SKIP() << "MariaDB answers a division by zero with NULL";
    if (Pg()) {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        const std::string rowByRow = connString + ";FBS=1";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)rowByRow.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }
    Exec("CREATE TABLE " + table + " (k INTEGER, m DOUBLE PRECISION)");
    for (int k = 1; k <= 150; ++k) Exec("INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", 2)");
    if (!Pg()) Exec("SET LAZY_QUERY_EXECUTION TRUE");
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    const std::string sql = "SELECT k, m / (100 - k) FROM " + table;
    auto both = BothWays([&] {
        std::vector<std::string> rows;
        if (!SQL_SUCCEEDED(Exec(sql))) return rows;
        rows = ReadAll(2, SQL_C_CHAR);
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        return rows;
    });
    for (const auto& rows : {both.first, both.second}) {
        ASSERT_EQ(100u, rows.size()) << (rows.empty() ? "" : rows.back());
        for (int k = 1; k < 100; ++k) EXPECT_EQ(0u, rows[k - 1].find(std::to_string(k) + "|")) << rows[k - 1];
        EXPECT_EQ(0u, rows.back().find("fetch failed 22012")) << rows.back();
    }
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
}

// A forward-only rowset over a long column whose result fails in its middle
// (the data source computes rows as they are read): every row read before
// the failure arrives in the rowsets, each full but the one the failure
// ends, then the failure, as reading row by row gives them.
TEST_P(FastPaths, RowsetOverALongColumnFailingInItsMiddle)
{
    if (My()) GTEST_SKIP() << "MariaDB answers a division by zero with NULL: no row of a result fails";
    Exec("CREATE TABLE " + table + " (k INTEGER, v VARCHAR(10))");
    Exec("INSERT INTO " + table + " SELECT i, 'v' FROM " + KvtSeries(GetParam().engine, 1, 150));
    if (!Pg()) Exec("SET LAZY_QUERY_EXECUTION TRUE");
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    const std::string sql = std::string("SELECT k, ") + (Pg() ? "XMLPARSE(CONTENT v)" : "CAST(v AS CLOB)") +
                            ", 100 / (120 - k) FROM " + table;
    constexpr SQLULEN kSize = 64;
    const auto read = [&](SQLULEN size, std::vector<int>* ids, std::vector<SQLULEN>* counts) {
        static SQLINTEGER keys[kSize];
        static SQLLEN keyInd[kSize];
        SQLULEN fetched = 0;
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)size, 0));
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLBindCol(stmt, 1, SQL_C_SLONG, keys, 0, keyInd);
        std::string end;
        if (SQL_SUCCEEDED(Exec(sql))) {
            SQLRETURN rc;
            while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
                counts->push_back(fetched);
                ids->insert(ids->end(), keys, keys + fetched);
            }
            end = rc == SQL_NO_DATA ? "end" : KvtDiagState(SQL_HANDLE_STMT, stmt);
        }
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
        return end;
    };
    std::vector<int> oneByOne, inRowsets;
    std::vector<SQLULEN> ones, counts;
    EXPECT_EQ("22012", read(1, &oneByOne, &ones));
    EXPECT_EQ("22012", read(kSize, &inRowsets, &counts));
    ASSERT_GE(oneByOne.size(), 2u) << "rows before the failure arrive";
    EXPECT_EQ(oneByOne, inRowsets);
    for (size_t i = 0; i + 1 < counts.size(); ++i) EXPECT_EQ(kSize, counts[i]) << "rowset " << i;
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
}

// Money of either sign and any size reads whole, however the data source
// prints it ("-$1,234.56", "($1,234.56)" in other locales): as text, a
// double, a numeric and an integer where it fits, in block and per-value
// reads alike; nothing fails the fetch.
TEST_P(FastPaths, MoneyOfEitherSignAndAnySizeReads)
{
    if (!Pg()) GTEST_SKIP() << "only PostgreSQL has money";
    const struct {
        const char* literal;
        double value;
    } cases[] = {{"0", 0},           {"0.01", 0.01},       {"-0.01", -0.01},
                 {"999.99", 999.99}, {"-1000", -1000},     {"-1234.56", -1234.56},
                 {"1234567.89", 1234567.89}, {"-92233720368547758.08", -92233720368547758.08}};
    Exec("SET lc_monetary TO 'C'");
    Exec("CREATE TABLE " + table + " (k INTEGER, m MONEY)");
    int k = 0;
    for (const auto& c : cases) Exec("INSERT INTO " + table + " VALUES (" + std::to_string(++k) + ", " + c.literal + ")");
    const std::string sql = "SELECT m FROM " + table + " ORDER BY k";
    // Per row: the text, the double, the numeric's answer, sign and whole
    // part, the integer's answer and value.
    auto rows = BothWays([&] {
        std::vector<std::string> out(std::size(cases));
        for (SQLSMALLINT type : {SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_NUMERIC, SQL_C_SLONG}) {
            if (!SQL_SUCCEEDED(Exec(sql))) return std::vector<std::string>{};
            SQLRETURN rc;
            for (size_t r = 0; SQL_SUCCEEDED(rc = SQLFetch(stmt)); ++r) {
                char text[64] = {};
                double d = 0;
                SQL_NUMERIC_STRUCT n{};
                SQLINTEGER i = 0;
                void* target = type == SQL_C_CHAR ? (void*)text : type == SQL_C_DOUBLE ? (void*)&d
                             : type == SQL_C_NUMERIC ? (void*)&n : (void*)&i;
                const SQLRETURN grc = SQLGetData(stmt, 1, type, target, sizeof text, nullptr);
                const std::string state = SQL_SUCCEEDED(grc) ? "ok" : KvtDiagState(SQL_HANDLE_STMT, stmt);
                unsigned long long whole = 0;
                for (int b = 7; b >= 0; --b) whole = whole << 8 | n.val[b];
                char cell[128];
                if (type == SQL_C_CHAR) snprintf(cell, sizeof cell, "%s|", text);
                if (type == SQL_C_DOUBLE) snprintf(cell, sizeof cell, "%.17g|", d);
                if (type == SQL_C_NUMERIC) snprintf(cell, sizeof cell, "%s %d %llu|", state.c_str(), (int)n.sign, whole);
                if (type == SQL_C_SLONG) snprintf(cell, sizeof cell, "%s %d", state.c_str(), (int)i);
                if (r < out.size()) out[r] += cell;
            }
            if (rc != SQL_NO_DATA) out.push_back("fetch failed " + KvtDiagState(SQL_HANDLE_STMT, stmt));
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        return out;
    });
    EXPECT_EQ(rows.first, rows.second);
    ASSERT_EQ(std::size(cases), rows.second.size()) << (rows.second.empty() ? "" : rows.second.back());
    for (size_t r = 0; r < std::size(cases); ++r) {
        const double v = cases[r].value;
        const std::string& row = rows.second[r];
        SCOPED_TRACE(row);
        EXPECT_EQ(v, strtod(row.c_str(), nullptr)) << "the text";
        EXPECT_EQ(v, strtod(row.c_str() + row.find('|') + 1, nullptr)) << "the double";
        const double whole = std::trunc(v) + 0.0;   // no negative zero
        char numeric[64], integer[64];
        // The numeric keeps every digit of the whole part (the amount's own,
        // not its double's); a zero whole part either sign.
        std::string digits = cases[r].literal;
        digits = digits.substr(digits[0] == '-' ? 1 : 0);
        digits = digits.substr(0, digits.find('.'));
        if (whole == 0)
            snprintf(numeric, sizeof numeric, " 0|");
        else
            snprintf(numeric, sizeof numeric, "|ok %d %s|", v > 0 ? 1 : 0, digits.c_str());
        EXPECT_NE(std::string::npos, row.find(numeric)) << numeric;
        if (std::fabs(whole) < 2147483648.0)
            snprintf(integer, sizeof integer, "|ok %.0f", whole);
        else
            snprintf(integer, sizeof integer, "|22003 ");
        EXPECT_NE(std::string::npos, row.find(integer)) << integer;
    }
}

// A number its JDBC driver's typed getter refuses (pgjdbc reads money of
// 1,000 and more, "$1,234.56", through getDouble with an error) is read as
// its text and converted as a character column's text is, both ways: as
// text, as a double and bound in a rowset.
TEST_P(FastPaths, NumberRefusedByItsGetterReadsAsText)
{
    if (!Pg()) GTEST_SKIP() << "only PostgreSQL has a number whose text its driver cannot read";
    Exec("SET lc_monetary TO 'C'");
    Exec("CREATE TABLE " + table + " (k INTEGER, m MONEY)");
    Exec("INSERT INTO " + table + " SELECT i, CASE WHEN i % 3 = 0 THEN 1234.56 * i WHEN i % 3 = 1 THEN -2.5 END "
         "FROM generate_series(1, 150) AS i");
    const std::string sql = "SELECT k, m FROM " + table + " ORDER BY k";
    auto text = BothWays([&] {
        std::vector<std::string> rows;
        if (SQL_SUCCEEDED(Exec(sql))) rows = ReadAll(2, SQL_C_CHAR);
        return rows;
    });
    EXPECT_EQ(text.first, text.second);
    ASSERT_EQ(150u, text.second.size()) << (text.second.empty() ? "" : text.second.back());
    // As the data source prints the amount, every digit kept.
    EXPECT_EQ("1|-2.50|", text.second[0]);
    EXPECT_EQ("2|<null>|", text.second[1]);
    EXPECT_EQ("3|3703.68|", text.second[2]);
    EXPECT_EQ("150|185184.00|", text.second[149]);
    auto bound = BothWays([&] {
        std::vector<std::string> rows;
        constexpr SQLULEN kRows = 40;
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRows, 0);
        SQLULEN fetched = 0;
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        double m[kRows];
        SQLLEN ind[kRows];
        if (!SQL_SUCCEEDED(Exec(sql))) return rows;
        SQLBindCol(stmt, 2, SQL_C_DOUBLE, m, sizeof m[0], ind);
        SQLRETURN rc;
        while (SQL_SUCCEEDED(rc = SQLFetch(stmt)))
            for (SQLULEN r = 0; r < fetched; ++r)
                rows.push_back(ind[r] == SQL_NULL_DATA ? "<null>" : std::to_string(m[r]));
        if (rc != SQL_NO_DATA) rows.push_back("fetch failed " + KvtDiagState(SQL_HANDLE_STMT, stmt));
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        return rows;
    });
    EXPECT_EQ(bound.first, bound.second);
    ASSERT_EQ(150u, bound.second.size()) << bound.second.back();
    EXPECT_EQ("-2.500000", bound.second[0]);
    EXPECT_EQ("<null>", bound.second[1]);
    EXPECT_EQ("185184.000000", bound.second[149]);
}

// Dates and timestamps before the year 1 keep their era as text, as
// PostgreSQL prints it, and have no place in the date and timestamp
// structures (22008), read and bound, both ways; years 1, 9999 and 10000 read
// as they are.
TEST_P(FastPaths, DatesBeforeYearOneKeepTheirEra)
{
    if (My()) GTEST_SKIP() << "MariaDB dates begin with the year 1000";
    const std::string sql =
        Pg() ? "SELECT DATE '0044-03-15 BC' AS d, TIMESTAMP '2011-02-15 15:49:18.25 BC' AS ts UNION ALL "
               "SELECT DATE '0001-12-31 BC', TIMESTAMP '0001-01-01 00:00:00 BC' UNION ALL "
               "SELECT DATE '0001-01-01', TIMESTAMP '0001-01-01 00:00:00' UNION ALL "
               "SELECT DATE '9999-12-31', TIMESTAMP '9999-12-31 23:59:59.5' UNION ALL "
               "SELECT DATE '10000-01-01', TIMESTAMP '10000-01-01 00:00:00'"
             : "SELECT DATE '-0043-03-15' AS d, CAST(TIMESTAMP '-2010-02-15 15:49:18.25' AS TIMESTAMP(6)) AS ts UNION ALL "
               "SELECT DATE '0000-12-31', TIMESTAMP '0000-01-01 00:00:00' UNION ALL "
               "SELECT DATE '0001-01-01', TIMESTAMP '0001-01-01 00:00:00' UNION ALL "
               "SELECT DATE '9999-12-31', TIMESTAMP '9999-12-31 23:59:59.5' UNION ALL "
               "SELECT DATE '10000-01-01', TIMESTAMP '10000-01-01 00:00:00'";
    auto both = BothWays([&] {
        std::vector<std::string> rows;
        if (!SQL_SUCCEEDED(Exec(sql))) return rows;
        rows = ReadAll(2, SQL_C_CHAR);
        for (SQLSMALLINT type : {SQL_C_TYPE_DATE, SQL_C_TYPE_TIMESTAMP}) {
            if (!SQL_SUCCEEDED(Exec(sql))) return rows;
            for (int r = 0; SQL_SUCCEEDED(SQLFetch(stmt)); ++r) {
                std::string row;
                for (SQLUSMALLINT c = 1; c <= 2; ++c) {
                    SQL_TIMESTAMP_STRUCT ts{};
                    SQLLEN ind = 0;
                    const SQLRETURN rc = SQLGetData(stmt, c, type, &ts, sizeof ts, &ind);
                    row += SQL_SUCCEEDED(rc) ? std::to_string(ts.year) + "-" + std::to_string(ts.month)
                                             : KvtDiagState(SQL_HANDLE_STMT, stmt);
                    row += '|';
                }
                rows.push_back(row);
            }
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        // Bound: the row fails as a whole.
        SQL_DATE_STRUCT d{};
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(Exec(sql))) return rows;
        SQLBindCol(stmt, 1, SQL_C_TYPE_DATE, &d, sizeof d, &ind);
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            rows.push_back(SQL_SUCCEEDED(rc) ? std::to_string(d.year) : KvtDiagState(SQL_HANDLE_STMT, stmt));
            if (!SQL_SUCCEEDED(rc) && rc != SQL_ERROR) break;
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        return rows;
    });
    EXPECT_EQ(both.first, both.second);
    // The timestamp column's fraction digits: 6 on PostgreSQL, 9 on H2.
    const std::string f = Pg() ? "000000" : "000000000";
    const std::vector<std::string> expected = {
        "0044-03-15 BC|2011-02-15 15:49:18.25" + f.substr(2) + " BC|",
        "0001-12-31 BC|0001-01-01 00:00:00." + f + " BC|",
        "0001-01-01|0001-01-01 00:00:00." + f + "|",
        "9999-12-31|9999-12-31 23:59:59.5" + f.substr(1) + "|",
        "10000-01-01|10000-01-01 00:00:00." + f + "|",
        "22008|22008|", "22008|22008|", "1-1|1-1|", "9999-12|9999-12|", "10000-1|10000-1|",
        "22008|22008|", "22008|22008|", "1-1|1-1|", "9999-12|9999-12|", "10000-1|10000-1|",
        "22008", "22008", "1", "9999", "10000",
    };
    EXPECT_EQ(expected, both.second);
    // A year beyond what the date and timestamp cells hold fails its row
    // with 22008 instead of arriving as another year; the rows before it arrive.
    auto beyond = BothWays([&] {
        std::vector<std::string> rows;
        if (SQL_SUCCEEDED(Exec("SELECT DATE '2001-01-01' UNION ALL SELECT DATE '40000-01-01'"))) rows = ReadAll(1, SQL_C_CHAR);
        return rows;
    });
    EXPECT_EQ(beyond.first, beyond.second);
    EXPECT_EQ((std::vector<std::string>{"2001-01-01|", "fetch failed 22008"}), beyond.second);
}

// Rowsets larger than the block reader's buffer (100 rows of three 60,000
// character columns are 36 MB to 72 MB of cells): the reader fills each
// rowset in several calls, and every row, status and value equals the
// per-value reads; a value as long as its column arrives whole.
TEST_P(FastPaths, RowsetsLargerThanTheBlockBuffer)
{
    if (My()) GTEST_SKIP() << "a MariaDB row holds at most 65,535 bytes of VARCHAR columns; the case declares 180,000 characters";
    Exec("CREATE TABLE " + table + " (k INTEGER, v VARCHAR(60000), w VARCHAR(60000), x VARCHAR(60000))");
    for (int k = 1; k <= 310; ++k) {
        const std::string v = k == 7 || k == 290 ? "REPEAT('x', 60000)" : "'value " + std::to_string(k) + "'";
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", " + v + ", 'w', " + v + ")");
    }
    constexpr SQLULEN kRows = 100;
    auto both = BothWays([&] {
        std::vector<std::string> out;
        static SQLINTEGER keys[kRows];
        static char text[kRows][16], last[kRows][16];
        static SQLLEN keyInd[kRows], textInd[kRows], lastInd[kRows];
        static SQLUSMALLINT statuses[kRows];
        SQLULEN fetched = 0;
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRows, 0));
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
        SQLBindCol(stmt, 1, SQL_C_SLONG, keys, 0, keyInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, text, sizeof text[0], textInd);
        SQLBindCol(stmt, 4, SQL_C_CHAR, last, sizeof last[0], lastInd);
        if (SQL_SUCCEEDED(Exec("SELECT k, v, w, x FROM " + table + " ORDER BY k"))) {
            for (;;) {
                SQLRETURN rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
                out.push_back("rc " + std::to_string(rc) + " rows " + std::to_string(fetched));
                if (!SQL_SUCCEEDED(rc)) break;
                for (SQLULEN r = 0; r < fetched; ++r)
                    out.push_back(std::to_string(statuses[r]) + "|" + std::to_string(keys[r]) + "|" +
                                  std::to_string(textInd[r]) + "|" + text[r] + "|" + std::to_string(lastInd[r]) +
                                  "|" + last[r]);
            }
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
        return out;
    });
    EXPECT_EQ(both.first, both.second);
    ASSERT_EQ(4u + 310u + 1u, both.second.size());
    EXPECT_EQ("rc 1 rows 100", both.second[0]);
    EXPECT_EQ("0|7|60000|xxxxxxxxxxxxxxx|60000|xxxxxxxxxxxxxxx", both.second[7]);
    EXPECT_EQ("0|99|8|value 99|8|value 99", both.second[99]);
    EXPECT_EQ("0|100|9|value 100|9|value 100", both.second[100]);
    EXPECT_EQ("rc 0 rows 100", both.second[101]);
    EXPECT_EQ("0|101|9|value 101|9|value 101", both.second[102]);
    EXPECT_EQ("rc 0 rows 10", both.second[303]);
    EXPECT_EQ("0|310|9|value 310|9|value 310", both.second[313]);
    EXPECT_EQ("rc 100 rows 0", both.second.back());
}

// Long columns (read by pointer) beside ordinary ones in one result: the long
// text and bytes read with SQLGetData in pieces of 100 bytes, the ordinary
// columns between and after them whole, over several fetches; NULL, empty,
// non-BMP and 5000-character values; equal both ways.
TEST_P(FastPaths, LongColumnsReadInPiecesBesideOrdinaryOnes)
{
    const std::string bytes = Pg() ? "BYTEA" : My() ? "LONGBLOB" : "VARBINARY";
    Exec("CREATE TABLE " + table + " (k INTEGER, t " + (Pg() ? "TEXT" : My() ? "LONGTEXT" : "CLOB") + ", v VARCHAR(20), b " +
         bytes + ", d DOUBLE PRECISION)");
    const std::string hex = Pg() ? "'\\x" : "X'";
    ExecText("INSERT INTO " + table + " VALUES (1, NULL, NULL, NULL, NULL), (2, '', '', " + hex + "', 0), "
             "(3, 'a😀b', 'é', " + hex + "00ff01', -1.5), (4, REPEAT('x😀é', 5000), 'four', " + hex +
             std::string(2000, 'a') + "', 4)");
    for (int k = 5; k < 40; ++k)
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", 'text " + std::to_string(k) + "', 'v', " +
             hex + "0102', " + std::to_string(k) + ".25)");
    auto both = BothWays([&] {
        std::vector<std::string> rows;
        if (!SQL_SUCCEEDED(Exec("SELECT k, t, v, b, d FROM " + table + " ORDER BY k"))) return rows;
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            std::string row;
            for (SQLUSMALLINT c = 1; c <= 5; ++c) {
                const SQLSMALLINT type = c == 4 ? SQL_C_BINARY : SQL_C_CHAR;
                const SQLLEN piece = c == 2 || c == 4 ? 100 : 64;
                for (int n = 0;; ++n) {
                    char buf[128];
                    SQLLEN ind = 0;
                    const SQLRETURN rc = SQLGetData(stmt, c, type, buf, piece, &ind);
                    if (rc == SQL_NO_DATA) break;
                    if (!SQL_SUCCEEDED(rc)) {
                        row += "[" + KvtDiagState(SQL_HANDLE_STMT, stmt) + "]";
                        break;
                    }
                    if (ind == SQL_NULL_DATA) {
                        row += "<null>";
                        break;
                    }
                    const SQLLEN got = ind == SQL_NO_TOTAL || ind >= piece ? piece - (type == SQL_C_CHAR) : ind;
                    row += "(" + std::to_string(ind) + ")" + std::string(buf, (size_t)got);
                    if (rc == SQL_SUCCESS) break;
                }
                row += '|';
            }
            rows.push_back(row);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return rows;
    });
    ASSERT_EQ(39u, both.first.size());
    EXPECT_EQ(both.first, both.second);
    EXPECT_EQ("(1)1|<null>|<null>|<null>|<null>|", both.second[0]);
    EXPECT_EQ(0u, both.second[2].find("(1)3|(6)a😀b|(2)é|(3)"));
    EXPECT_NE(std::string::npos, both.second[3].find("(35000)x😀é")) << both.second[3].substr(0, 80);
}

// Text read as SQL_C_CHAR in parts, as PHP's odbc extension reads it: each
// part but the last fills the buffer less its NUL, a character that does
// not fit whole split where the buffer ends and continued from its next
// byte, whatever the library's width; every indicator tells the bytes still
// to come (or SQL_NO_TOTAL); the parts join to the value. Two-, three- and
// four-byte characters, in-row and long columns, buffers of 2 to 4096 bytes.
TEST_P(FastPaths, CharPartsFillTheirBufferSplittingCharacters)
{
    std::string mixed = "a";
    for (int i = 0; i < 500; ++i) mixed += "ä€😀";
    std::string umlauts, faces;
    for (int i = 0; i < 3000; ++i) umlauts += "ä";
    for (int i = 0; i < 1000; ++i) faces += "😀";
    const std::string values[] = {umlauts, faces, mixed};
    const std::string longType = Pg() ? "TEXT" : My() ? "LONGTEXT" : "CLOB";
    Exec("CREATE TABLE " + table + " (k INTEGER, s VARCHAR(3000), l " + longType + ")");
    for (size_t k = 0; k < std::size(values); ++k)
        ExecText("INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", '" + values[k] + "', '" + values[k] + "')");
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT k, s, l FROM " + table + " ORDER BY k")));
    for (const std::string& value : values) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        for (SQLUSMALLINT col : {2, 3}) {
            for (const SQLLEN size : {2, 3, 4, 5, 7, 4096}) {
                SCOPED_TRACE("column " + std::to_string(col) + ", value of " + std::to_string(value.size()) +
                             " bytes, buffer " + std::to_string(size));
                std::string joined;
                std::vector<char> buf((size_t)size + 1);
                SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
                for (int parts = 0; rc == SQL_SUCCESS_WITH_INFO && parts <= (int)value.size(); ++parts) {
                    buf.assign(buf.size(), 'Z');
                    SQLLEN ind = 0;
                    rc = SQLGetData(stmt, col, SQL_C_CHAR, buf.data(), size, &ind);
                    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
                    if (ind != SQL_NO_TOTAL) {
                        EXPECT_EQ((SQLLEN)(value.size() - joined.size()), ind) << "part " << parts;
                    }
                    const size_t got = rc == SQL_SUCCESS ? (size_t)ind : (size_t)size - 1;
                    if (rc == SQL_SUCCESS_WITH_INFO) {
                        EXPECT_EQ("01004", KvtDiagState(SQL_HANDLE_STMT, stmt));
                    }
                    ASSERT_LE(got, (size_t)size - 1);
                    EXPECT_EQ('\0', buf[got]) << "part " << parts << " ends with its NUL";
                    joined.append(buf.data(), got);
                }
                EXPECT_EQ(SQL_SUCCESS, rc);
                EXPECT_EQ(SQL_NO_DATA, SQLGetData(stmt, col, SQL_C_CHAR, buf.data(), size, nullptr));
                EXPECT_EQ(value.size(), joined.size());
                EXPECT_TRUE(value == joined) << "first difference at byte "
                                             << std::mismatch(value.begin(), value.end(), joined.begin(),
                                                              joined.end()).first - value.begin();
                // The next buffer size reads the value afresh: the row fetched again.
                SQLFreeStmt(stmt, SQL_CLOSE);
                ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT k, s, l FROM " + table + " ORDER BY k")));
                for (const std::string& v : values) {
                    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
                    if (&v == &value) break;
                }
            }
        }
    }
}

// Dates and timestamps in a zone with summer time (the VM takes its zone
// from TZ as it starts): instants every 7h13m17s from 1969 to 1985, the hour
// that summer time skips and the one it repeats, and dates before and at the
// Gregorian cut-over, equal both ways and read as stored, not moved by the
// zone or by java.util.Date's Julian calendar.
class FastPathsInAZone : public FastPaths {
protected:
    void SetUp() override
    {
        setenv("TZ", "Europe/Berlin", 1);
        FastPaths::SetUp();
    }
};

TEST_P(FastPathsInAZone, DatesAndTimesEqualPerValueReads)
{
    const std::string extra = " UNION ALL SELECT TIMESTAMP '2021-03-28 02:30:00' UNION ALL SELECT TIMESTAMP "
                              "'2021-10-31 02:30:00' UNION ALL SELECT TIMESTAMP '1000-01-01 10:00:00' UNION ALL "
                              "SELECT TIMESTAMP '1582-10-10 12:00:00'";
    const std::string sql =
        Pg() ? "SELECT t, CAST(t AS DATE) AS d FROM (SELECT TIMESTAMP '1969-01-01 00:00:00' + i * INTERVAL '25997 seconds' "
               "AS t FROM generate_series(0, 20000) AS i" + extra + ") AS x ORDER BY t"
        : My() ? "SELECT t, CAST(t AS DATE) AS d FROM (SELECT TIMESTAMP '1969-01-01 00:00:00' + INTERVAL seq * 25997 SECOND "
                 "AS t FROM seq_0_to_20000" + extra + ") AS x ORDER BY t"
             : "SELECT t, CAST(t AS DATE) AS d FROM (SELECT DATEADD(SECOND, X * 25997, TIMESTAMP '1969-01-01 00:00:00') "
               "AS t FROM SYSTEM_RANGE(0, 20000)" + extra + ") AS x ORDER BY 1";
    auto both = BothWays([&] { return Query(sql); });
    ASSERT_EQ(2 * 20005u, both.first.size());
    ASSERT_EQ(both.first.size(), both.second.size());
    for (size_t r = 0; r < both.first.size(); ++r) ASSERT_EQ(both.first[r], both.second[r]) << "row " << r;
    // As text: the timestamp (with the fraction digits of the engine's scale), then the date.
    for (const std::string stamp : {"1000-01-01 10:00:00", "1582-10-10 12:00:00", "2021-03-28 02:30:00",
                                     "2021-10-31 02:30:00"}) {
        // MariaDB's Connector/J 2.7 builds even its LocalDateTime through the VM's zone.
        if (My() && stamp == "2021-03-28 02:30:00") continue;
        const auto row = std::find_if(both.first.begin(), both.first.end(), [&](const std::string& r) {
            return r.compare(0, stamp.size(), stamp) == 0 && r.find("|" + stamp.substr(0, 10) + "|") != std::string::npos;
        });
        EXPECT_NE(both.first.end(), row) << stamp;
    }
}

// A zoned timestamp that pgjdbc reports as TIMESTAMP reads as the data
// source prints it in the session's zone (the VM's) with its offset, beside
// a plain timestamp of the same result that still reads as stored.
TEST_P(FastPathsInAZone, ZonedTimestampBesidePlainOne)
{
    if (!Pg()) GTEST_SKIP() << "only pgjdbc reports a zoned timestamp as TIMESTAMP";
    auto both = BothWays([&] {
        return Query("SELECT TIMESTAMPTZ '2021-06-01 12:00:00+00', TIMESTAMP '2021-03-28 02:30:00', "
                     "TIMESTAMPTZ '2021-01-01 12:00:00.5+00' FROM generate_series(1, 3)");
    });
    ASSERT_EQ(6u, both.first.size());
    EXPECT_EQ(both.first, both.second);
    EXPECT_EQ("2021-06-01 14:00:00+02|2021-03-28 02:30:00.000000|2021-01-01 13:00:00.5+01|", both.first[2]);
}

// Times and timestamps with a zone, in a VM zone half an hour off the hour:
// described as times and timestamps and read as the data source prints them,
// offset and fraction kept, never moved to another zone, both ways, whether
// the driver reports them as zoned types (H2) or as plain TIME and TIMESTAMP
// with a zoned type name (pgjdbc).
class FastPathsInAHalfHourZone : public FastPaths {
protected:
    void SetUp() override
    {
        setenv("TZ", "Asia/Kolkata", 1);
        FastPaths::SetUp();
    }
};

TEST_P(FastPathsInAHalfHourZone, ZonedValuesKeepTheirOffset)
{
    if (My()) GTEST_SKIP() << "MariaDB has no zoned types";
    const std::string sql =
        Pg() ? "SELECT TIMETZ '13:45:12.345-08', TIMESTAMPTZ '2011-02-15 15:49:18.25+00', TIME '13:45:12', "
               "TIMETZ '00:00:00+05:30' FROM generate_series(1, 150)"
             : "SELECT TIME WITH TIME ZONE '13:45:12.345-08', TIMESTAMP WITH TIME ZONE '2011-02-15 15:49:18.25+00', "
               "TIME '13:45:12', TIME WITH TIME ZONE '00:00:00+05:30' FROM SYSTEM_RANGE(1, 150)";
    auto both = BothWays([&] { return Query(sql); });
    ASSERT_EQ(300u, both.first.size());
    EXPECT_EQ(both.first, both.second);
    // PostgreSQL prints a zoned timestamp in the session's zone, which pgjdbc takes from the VM's.
    EXPECT_EQ(Pg() ? "13:45:12.345-08|2011-02-15 21:19:18.25+05:30|13:45:12|00:00:00+05:30|"
                   : "13:45:12.345-08|2011-02-15 15:49:18.25+00|13:45:12|00:00:00+05:30|",
              both.first[149]);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(sql)));
    // A zoned time is described as the text it reads as, a plain one as a time.
    const SQLSMALLINT zonedTime = std::string(GetParam().lib).back() == 'w' ? SQL_WVARCHAR : SQL_VARCHAR;
    for (SQLUSMALLINT c = 1; c <= 4; ++c) {
        SQLSMALLINT type = 0;
        SQLDescribeCol(stmt, c, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
        EXPECT_EQ(c == 2 ? SQL_TYPE_TIMESTAMP : c == 3 ? SQL_TYPE_TIME : zonedTime, type) << "column " << c;
    }
    // Into the structures: the wall-clock time as printed with its fraction,
    // 01S07 for the offset (and a fraction) the structure drops.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    SQL_TIME_STRUCT t{};
    SQL_TIMESTAMP_STRUCT ts{};
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetData(stmt, 1, SQL_C_TYPE_TIME, &t, sizeof t, nullptr));
    EXPECT_EQ("01S07", KvtDiagState(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(13 * 3600 + 45 * 60 + 12, t.hour * 3600 + t.minute * 60 + t.second);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetData(stmt, 2, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, nullptr));
    EXPECT_EQ("01S07", KvtDiagState(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(Pg() ? 21 * 60 + 19 : 15 * 60 + 49, ts.hour * 60 + ts.minute);
    EXPECT_EQ(2011 * 10000 + 2 * 100 + 15, ts.year * 10000 + ts.month * 100 + ts.day);
    EXPECT_EQ(250000000u, ts.fraction);
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// Zoned columns of a table are described as the timestamp they are with its
// fraction digits, and as the text of a time with its offset (sized for the
// longest one), on every path that describes them: the
// result's columns (SQLDescribeCol, SQLColAttribute, the IRD) before and
// after the execution, through forward-only, static and keyset cursors, the
// ODBC 2 forms, and SQLColumns alike. Their values read as text keep the
// offset; into the structures the wall-clock time as written, a time on
// today's date, in block and per-value reads alike.
struct ZonedCursorCase {
    const char* name;
    SQLULEN cursor;
    bool prepare;   // described between SQLPrepare and SQLExecute
};
constexpr ZonedCursorCase kZonedCursorCases[] = {
    {"forward-only", SQL_CURSOR_FORWARD_ONLY, false},
    {"forward-only, prepared", SQL_CURSOR_FORWARD_ONLY, true},
    {"static", SQL_CURSOR_STATIC, false},
    {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, false},
};

TEST_P(FastPathsInAHalfHourZone, ZonedColumnsDescribedAsTimestampAndTime)
{
    if (My()) GTEST_SKIP() << "MariaDB has no zoned types";
    Exec("CREATE TABLE " + table +
         " (k INTEGER NOT NULL PRIMARY KEY, ts TIMESTAMP(6) WITH TIME ZONE, t TIME(3) WITH TIME ZONE)");
    for (int k = 1; k <= 3; ++k)
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(k) +
             ", TIMESTAMP WITH TIME ZONE '2011-02-15 15:49:18.25+00', TIME WITH TIME ZONE '13:45:12.345+05:30')");
    const std::string select = "SELECT ts, t FROM " + table + " ORDER BY k";
    // Type, column size, digits, display size and octet length of ts and t:
    // t's text "13:45:12.345+05:30:00" at its longest.
    const bool wide = std::string(GetParam().lib).back() == 'w';
    const SQLLEN want[2][5] = {{SQL_TYPE_TIMESTAMP, 26, 6, 26, 16},
                               {wide ? SQL_WVARCHAR : SQL_VARCHAR, 21, 0, 21, wide ? 42 : 84}};
    auto describes = [&](const char* path) {
        SQLHDESC ird = SQL_NULL_HDESC;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr));
        for (SQLUSMALLINT c = 1; c <= 2; ++c) {
            SCOPED_TRACE(std::string(path) + ", column " + std::to_string(c));
            const SQLLEN* w = want[c - 1];
            SQLSMALLINT type = 0, digits = -1;
            SQLULEN size = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, c, nullptr, 0, nullptr, &type, &size, &digits, nullptr));
            EXPECT_EQ(w[0], type);
            EXPECT_EQ(w[1], (SQLLEN)size);
            EXPECT_EQ(w[2], digits);
            const std::pair<SQLUSMALLINT, SQLLEN> fields[] = {
                {SQL_DESC_CONCISE_TYPE, w[0]}, {SQL_DESC_TYPE, c == 1 ? SQL_DATETIME : w[0]},
                {SQL_DESC_DATETIME_INTERVAL_CODE, c == 1 ? SQL_CODE_TIMESTAMP : 0},
                {SQL_DESC_LENGTH, w[1]}, {SQL_DESC_PRECISION, c == 1 ? w[2] : w[1]}, {SQL_DESC_DISPLAY_SIZE, w[3]},
                {SQL_DESC_OCTET_LENGTH, w[4]}};
            for (const auto& [field, value] : fields) {
                SQLLEN v = -1;
                EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, c, field, nullptr, 0, nullptr, &v));
                EXPECT_EQ(value, v) << "SQLColAttribute field " << field;
            }
            SQLSMALLINT concise = 0;
            EXPECT_EQ(SQL_SUCCESS, SQLGetDescField(ird, c, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr));
            EXPECT_EQ(w[0], concise) << "the IRD";
        }
    };
    const SQLLEN today = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return (SQLLEN)((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
    }();
    // The rows read with ts as text and t into a timestamp, a rowset of three.
    auto reads = [&](const char* path) {
        SCOPED_TRACE(path);
        SQLCHAR text[3][64] = {};
        SQL_TIMESTAMP_STRUCT tt[3] = {};
        SQLLEN textInd[3] = {}, ttInd[3] = {};
        SQLULEN fetched = 0;
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLBindCol(stmt, 1, SQL_C_CHAR, text, sizeof text[0], textInd);
        SQLBindCol(stmt, 2, SQL_C_TYPE_TIMESTAMP, tt, sizeof tt[0], ttInd);
        const SQLRETURN rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(3u, fetched);
        for (SQLULEN r = 0; r < fetched && r < 3; ++r) {
            // PostgreSQL prints a zoned timestamp in the session's zone, which pgjdbc takes from the VM's.
            EXPECT_STREQ(Pg() ? "2011-02-15 21:19:18.25+05:30" : "2011-02-15 15:49:18.25+00", (char*)text[r]);
            EXPECT_EQ(today, (SQLLEN)tt[r].year * 10000 + tt[r].month * 100 + tt[r].day) << "a time falls on today";
            EXPECT_EQ(13 * 3600 + 45 * 60 + 12, tt[r].hour * 3600 + tt[r].minute * 60 + tt[r].second);
            EXPECT_EQ(345000000u, tt[r].fraction);
        }
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    };
    for (const ZonedCursorCase& c : kZonedCursorCases) {
        BothWays([&] {
            const std::string path = std::string(c.name) + (getenv("KVT_FAST_PATHS") ? ", value by value" : "");
            // A statement of its own: a prepared one keeps its cursor type.
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
            EXPECT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)c.cursor, 0)))
                << KvtDiagState(SQL_HANDLE_STMT, stmt);
            if (c.prepare) {
                EXPECT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)select.c_str(), SQL_NTS));
                describes((path + ", prepared").c_str());
                EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
            } else {
                EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS)))
                    << KvtDiagState(SQL_HANDLE_STMT, stmt);
            }
            describes(path.c_str());
            reads(path.c_str());
            return 0;
        });
    }
    // A change through a cursor that compares values finds the row by the
    // zoned values it read.
    if (!Pg()) {
        for (SQLULEN cursor : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
            SCOPED_TRACE(cursor == SQL_CURSOR_STATIC ? "static" : "keyset-driven");
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
            const std::string sql = "SELECT k, ts, t FROM " + table + " ORDER BY k";
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)));
            SQLINTEGER key = 0;
            SQLLEN ind = 0;
            SQLBindCol(stmt, 1, SQL_C_SLONG, &key, 0, &ind);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)));
            key = 10 + (SQLINTEGER)cursor;
            EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
                << KvtDiagState(SQL_HANDLE_STMT, stmt);
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_UNBIND);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));

    // SQLColumns says what the result says.
    auto upper = [](std::string v) {
        for (char& ch : v) ch = (char)toupper((unsigned char)ch);
        return v;
    };
    std::string name = upper(table);
    if (Pg()) for (char& ch : name) ch = (char)tolower((unsigned char)ch);
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)name.c_str(), SQL_NTS, nullptr, 0));
    int rows = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        SQLCHAR column[64] = {};
        SQLSMALLINT type = 0, digits = 0;
        SQLINTEGER size = 0;
        SQLGetData(stmt, 4, SQL_C_CHAR, column, sizeof column, nullptr);
        SQLGetData(stmt, 5, SQL_C_SSHORT, &type, 0, nullptr);
        SQLGetData(stmt, 7, SQL_C_SLONG, &size, 0, nullptr);
        SQLGetData(stmt, 9, SQL_C_SSHORT, &digits, 0, nullptr);
        const std::string col = upper((char*)column);
        if (col == "K") continue;
        const SQLLEN* w = want[col == "TS" ? 0 : 1];
        EXPECT_EQ(w[0], type) << col;
        EXPECT_EQ(w[1], size) << col;
        EXPECT_EQ(w[2], digits) << col;
        ++rows;
    }
    EXPECT_EQ(2, rows);
    SQLFreeStmt(stmt, SQL_CLOSE);

    // The ODBC 2 forms of the types.
    SQLHENV env2 = SQL_NULL_HENV;
    SQLHDBC dbc2 = SQL_NULL_HDBC;
    SQLHSTMT stmt2 = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString, &env2, &dbc2, SQL_OV_ODBC2)))
        << KvtDiagState(SQL_HANDLE_DBC, dbc2);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &stmt2));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt2, (SQLCHAR*)select.c_str(), SQL_NTS)));
    for (SQLUSMALLINT c = 1; c <= 2; ++c) {
        SQLSMALLINT type = 0;
        SQLLEN attr = 0;
        SQLDescribeCol(stmt2, c, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
        SQLColAttributes(stmt2, c, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &attr);
        EXPECT_EQ(c == 1 ? SQL_TIMESTAMP : want[1][0], type) << "column " << c;
        EXPECT_EQ(c == 1 ? SQL_TIMESTAMP : want[1][0], attr) << "column " << c;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt2);
    SQLDisconnect(dbc2);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
    SQLFreeHandle(SQL_HANDLE_ENV, env2);
}

// Zoned values of a table as each data source prints them: PostgreSQL a
// timestamp in the session's zone (the VM's), a time with its own offset.
struct ZonedValueCase {
    const char* type;
    const char* value;
    const char* pgText;
    const char* h2Text;
};
constexpr ZonedValueCase kZonedValues[] = {
    {"TIME(3) WITH TIME ZONE", "13:45:12.345-08", "13:45:12.345-08", "13:45:12.345-08"},
    {"TIME(6) WITH TIME ZONE", "23:59:59.999999+14", "23:59:59.999999+14", "23:59:59.999999+14"},
    {"TIME(0) WITH TIME ZONE", "13:45:12+05:30", "13:45:12+05:30", "13:45:12+05:30"},
    {"TIME(0) WITH TIME ZONE", "00:00:00+00", "00:00:00+00", "00:00:00+00"},
    {"TIMESTAMP(6) WITH TIME ZONE", "2011-02-15 15:49:18.25-08", "2011-02-16 05:19:18.25+05:30",
     "2011-02-15 15:49:18.25-08"},
    {"TIMESTAMP(6) WITH TIME ZONE", "2011-02-15 15:49:18.25+05:30", "2011-02-15 15:49:18.25+05:30",
     "2011-02-15 15:49:18.25+05:30"},
    {"TIMESTAMP(6) WITH TIME ZONE", "2011-02-15 15:49:18.25+00", "2011-02-15 21:19:18.25+05:30",
     "2011-02-15 15:49:18.25+00"},
    {"TIMESTAMP(6) WITH TIME ZONE", "2011-02-15 15:49:18.25+14", "2011-02-15 07:19:18.25+05:30",
     "2011-02-15 15:49:18.25+14"},
};

// The same SELECT of zoned values run again and again keeps reading them as
// stored: pgjdbc switches a statement run five times to a server-side
// prepare and binary values, and its getString then prints a time in the
// VM's zone. Each run reads every value as text (offset kept) and into its
// structure (the wall-clock time as printed, 01S07 for the offset), on one
// prepared statement and prepared anew each time, through every cursor type,
// in block and per-value reads.
TEST_P(FastPathsInAHalfHourZone, ZonedValuesKeepTheirOffsetRunAfterRun)
{
    if (My()) GTEST_SKIP() << "MariaDB has no zoned types";
    std::string create = "CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY";
    std::string values, columns;
    for (size_t i = 0; i < std::size(kZonedValues); ++i) {
        create += ", z" + std::to_string(i) + " " + kZonedValues[i].type;
        values += std::string(", '") + kZonedValues[i].value + "'";
        columns += ", z" + std::to_string(i);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(create + ")"))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    for (int k = 1; k <= 2; ++k)
        ASSERT_TRUE(SQL_SUCCEEDED(Exec("INSERT INTO " + table + " VALUES (" + std::to_string(k) + values + ")")))
            << KvtDiagState(SQL_HANDLE_STMT, stmt);
    // Each value twice: as text, then into its structure.
    const std::string select = "SELECT k" + columns + columns + " FROM " + table + " ORDER BY k";
    const SQLUSMALLINT n = (SQLUSMALLINT)std::size(kZonedValues);

    // A row as read, and as it should read: per value its text, then its
    // structure printed with the SQLSTATE of its read.
    std::string want;
    for (const ZonedValueCase& v : kZonedValues) want += std::string(Pg() ? v.pgText : v.h2Text) + "|";
    for (const ZonedValueCase& v : kZonedValues) {
        std::string text = Pg() ? v.pgText : v.h2Text;
        const size_t offset = text.find_first_of("+-", text.find(':'));
        text = text.substr(0, offset);
        // A time structure has no fraction.
        if (text.find('-') == std::string::npos) text = text.substr(0, 8);
        want += text + " 01S07|";
    }
    auto readRow = [&](SQLHSTMT h) {
        std::string row;
        for (SQLUSMALLINT c = 2; c < 2 + 2 * n; ++c) {
            const bool asText = c < 2 + n;
            const bool time = std::string(kZonedValues[(c - 2) % n].type).rfind("TIME(", 0) == 0;
            char text[64] = {};
            SQL_TIME_STRUCT t{};
            SQL_TIMESTAMP_STRUCT ts{};
            SQLLEN ind = 0;
            const SQLRETURN rc = asText ? SQLGetData(h, c, SQL_C_CHAR, text, sizeof text, &ind)
                                 : time ? SQLGetData(h, c, SQL_C_TYPE_TIME, &t, sizeof t, &ind)
                                        : SQLGetData(h, c, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
            if (!asText && time) {
                snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
            } else if (!asText) {
                int len = snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", ts.year, ts.month, ts.day,
                                   ts.hour, ts.minute, ts.second);
                if (ts.fraction) {
                    snprintf(text + len, sizeof text - (size_t)len, ".%09u", (unsigned)ts.fraction);
                    for (size_t end = strlen(text); text[end - 1] == '0'; --end) text[end - 1] = '\0';
                }
            }
            row += text;
            if (rc != SQL_SUCCESS) row += " " + (SQL_SUCCEEDED(rc) ? KvtDiagState(SQL_HANDLE_STMT, h)
                                                                   : "failed " + KvtDiagState(SQL_HANDLE_STMT, h));
            row += "|";
        }
        return row;
    };
    // Every cursor type, the statement prepared once and anew, both ways, on conn.
    auto runs = [&](SQLHDBC conn, const std::string& driver) {
        const std::pair<const char*, SQLULEN> cursors[] = {{"forward-only", SQL_CURSOR_FORWARD_ONLY},
                                                           {"static", SQL_CURSOR_STATIC},
                                                           {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN}};
        for (const auto& [cursorName, cursor] : cursors) {
            for (const bool anew : {false, true}) {
                BothWays([&] {
                    const std::string path = driver + cursorName + (anew ? ", prepared anew" : ", prepared once") +
                                             (getenv("KVT_FAST_PATHS") ? ", value by value" : "");
                    SCOPED_TRACE(path);
                    SQLHSTMT h = SQL_NULL_HSTMT;
                    EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, conn, &h));
                    EXPECT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0)));
                    for (int run = 1; run <= 8; ++run) {
                        if ((anew || run == 1) && SQLPrepare(h, (SQLCHAR*)select.c_str(), SQL_NTS) != SQL_SUCCESS) {
                            ADD_FAILURE() << "prepare " << KvtDiagState(SQL_HANDLE_STMT, h);
                            break;
                        }
                        if (!SQL_SUCCEEDED(SQLExecute(h))) {
                            ADD_FAILURE() << "run " << run << ": " << KvtDiagState(SQL_HANDLE_STMT, h);
                            break;
                        }
                        for (int k = 1; k <= 2; ++k) {
                            const SQLRETURN rc = SQLFetch(h);
                            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "run " << run << ": " << KvtDiagState(SQL_HANDLE_STMT, h);
                            if (SQL_SUCCEEDED(rc)) EXPECT_EQ(want, readRow(h)) << "run " << run << ", row " << k;
                        }
                        EXPECT_EQ(SQL_NO_DATA, SQLFetch(h));
                        EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(h));
                        SQLFreeStmt(h, SQL_CLOSE);
                    }
                    SQLFreeHandle(SQL_HANDLE_STMT, h);
                    return 0;
                });
            }
        }
    };
    runs(dbc, "");
    if (Pg()) return;
    // A driver that refuses java.time has its zoned times read as its text.
    SQLHENV env2 = SQL_NULL_HENV;
    SQLHDBC dbc2 = SQL_NULL_HDBC;
    std::string probe = KvtProbeConnString(GetParam().lib, "fastpaths");
    probe.replace(probe.find("jdbc:kvtprobe:"), 14, "jdbc:kvtprobe:oldtime:");
    ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(probe, &env2, &dbc2))) << KvtDiagState(SQL_HANDLE_DBC, dbc2);
    runs(dbc2, "a driver without java.time, ");
    SQLDisconnect(dbc2);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
    SQLFreeHandle(SQL_HANDLE_ENV, env2);
}

// SELECT k FROM 1000 rows of k = 1..1000 through the probe driver with fault
// ("lose=500:") and connection options, fetched one row at a time up to the
// end or the third failure, another statement of the connection run before
// the eleventh fetch when asked: the failures (the other statement's too)
// and any row that does not follow the one before it. Under manual commit
// the SELECT runs once before, so that its second run keeps a savepoint
// while it is read.
static std::vector<std::string> ReadAroundAFault(const char* lib, const std::string& fault,
                                                 const std::string& options = "", bool otherRuns = false,
                                                 bool manual = false)
{
    std::vector<std::string> out;
    SQLHENV env2 = SQL_NULL_HENV;
    SQLHDBC dbc2 = SQL_NULL_HDBC;
    std::string probe = KvtProbeConnString(lib, "lostrow") + options;
    probe.replace(probe.find("jdbc:kvtprobe:"), 14, "jdbc:kvtprobe:" + fault);
    if (!SQL_SUCCEEDED(KvtOpenConnection(probe, &env2, &dbc2))) {
        out.push_back("connect " + KvtDiagState(SQL_HANDLE_DBC, dbc2));
        return out;
    }
    SQLHSTMT h = SQL_NULL_HSTMT, other = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &h);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &other);
    for (const char* sql : {"DROP TABLE IF EXISTS lost", "CREATE TABLE lost (k INTEGER)",
                            "INSERT INTO lost SELECT X FROM SYSTEM_RANGE(1, 1000)"}) {
        SQLExecDirect(h, (SQLCHAR*)sql, SQL_NTS);
        SQLFreeStmt(h, SQL_CLOSE);
    }
    SQLINTEGER k = 0;
    SQLLEN ind = 0;
    SQLBindCol(h, 1, SQL_C_SLONG, &k, 0, &ind);
    if (manual) {
        SQLSetConnectAttr(dbc2, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)"SELECT k FROM lost ORDER BY k", SQL_NTS)));
        SQLFreeStmt(h, SQL_CLOSE);
    }
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)"SELECT k FROM lost ORDER BY k", SQL_NTS)));
    int last = 0, failures = 0;
    for (int fetches = 0; fetches < 1100 && failures < 3; ++fetches) {
        if (otherRuns && fetches == 10) {
            std::string why;
            if (!SQL_SUCCEEDED(SQLExecDirect(other, (SQLCHAR*)"SELECT 1", SQL_NTS))) {
                const std::string state = KvtDiagState(SQL_HANDLE_STMT, other, &why);
                const bool said = why.find("OutOfMemoryError") != std::string::npos;
                out.push_back("other failed " + state + (said ? ", out of memory" : ": " + why));
            }
            SQLFreeStmt(other, SQL_CLOSE);
        }
        const SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA) {
            out.push_back("end after " + std::to_string(last));
            break;
        }
        if (!SQL_SUCCEEDED(rc)) {
            out.push_back("failed " + KvtDiagState(SQL_HANDLE_STMT, h) + " after " + std::to_string(last));
            ++failures;
            // The failing row is passed: the next one follows it.
            if (fault.rfind("refuse=", 0) == 0) ++last;
            continue;
        }
        if (k != last + 1) out.push_back("row " + std::to_string(k) + " after " + std::to_string(last));
        last = k;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    SQLDisconnect(dbc2);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
    SQLFreeHandle(SQL_HANDLE_ENV, env2);
    return out;
}

// A streaming driver whose memory runs out while it takes a row has taken
// that row off the wire: the fetch that meets the failure answers it, and
// no later fetch goes on past the row it lost (the 500th of 1000), which
// would give the rows after it as if none were missing.
TEST_P(FastPaths, AReadThatFailedNeverGoesOnPastTheRowItLost)
{
    if (GetParam().engine != ENGINE_H2) GTEST_SKIP() << "the probe driver runs over H2";
    auto runs = BothWays([&] { return ReadAroundAFault(GetParam().lib, "lose=500:"); });
    // The lost row's own failure is the VM's memory error; each fetch after it is refused.
    const std::vector<std::string> want = {"failed HY001 after 499", "failed HY000 after 499",
                                           "failed HY000 after 499"};
    EXPECT_EQ(want, runs.first) << "value by value";
    EXPECT_EQ(want, runs.second) << "in blocks";
}

// A streaming result read on into memory when another statement of the
// connection runs (its transaction ends) whose driver's memory runs out on
// the way has lost the rows the copy took: the fetch that meets the failure
// answers it, and no later fetch goes on past them.
TEST_P(FastPaths, AResultThatFailedToMoveIntoMemoryNeverGoesOnPastTheRowsItLost)
{
    if (GetParam().engine != ENGINE_H2) GTEST_SKIP() << "the probe driver runs over H2";
    // A fetch size makes the result stream in a transaction of its own; the
    // probe's results close at commit, so the other statement moves it into memory.
    const auto out = ReadAroundAFault(GetParam().lib, "closing:lose=500:", ";FetchBufferSize=100", true);
    const std::vector<std::string> want = {"failed HY001 after 16", "failed HY000 after 16", "failed HY000 after 16"};
    EXPECT_EQ(want, out);
}

// A streaming driver that reads the rest of an open result into memory
// before another statement of the connection runs (MariaDB's Connector/J),
// and whose memory runs out on the way, loses the row it was taking and
// tells only the other statement: the read fails from the first fetch that
// goes to the driver after that, never skipping the lost row (the 21st of
// 1000; the first 16 were read before the other statement ran). The other
// statement's failure says it is the VM's, also when memory is too short to
// build the error's own text.
TEST_P(FastPaths, AResultAnotherStatementMovedWhenMemoryRanOutFailsRatherThanSkipARow)
{
    if (GetParam().engine != ENGINE_H2) GTEST_SKIP() << "the probe driver runs over H2";
    auto runs = BothWays([&] { return ReadAroundAFault(GetParam().lib, "moving=5:", "", true); });
    const std::vector<std::string> want = {"other failed HY001, out of memory", "failed HY001 after 16",
                                           "failed HY000 after 16", "failed HY000 after 16"};
    EXPECT_EQ(want, runs.first) << "value by value";
    EXPECT_EQ(want, runs.second) << "in blocks";
    // Under manual commit a SELECT run again keeps a savepoint while it is
    // read, released before the other statement runs: the release is the
    // command the result moves for, its failure the driver's own to clear,
    // and the other statement runs on. The read still fails.
    runs = BothWays([&] { return ReadAroundAFault(GetParam().lib, "moving=5:", "", true, true); });
    const std::vector<std::string> quiet = {"failed HY001 after 16", "failed HY000 after 16", "failed HY000 after 16"};
    EXPECT_EQ(quiet, runs.first) << "value by value, a savepoint kept";
    EXPECT_EQ(quiet, runs.second) << "in blocks, a savepoint kept";
}

// A row whose number is no number (its getter refuses it and its text is
// "none") fails alone: the fetch that meets it answers 22018, and the rows
// read in the same block after it come with the fetches that follow, none
// skipped.
TEST_P(FastPaths, ARowThatFailsToConvertKeepsTheRowsAfterIt)
{
    if (GetParam().engine != ENGINE_H2) GTEST_SKIP() << "the probe driver runs over H2";
    auto runs = BothWays([&] { return ReadAroundAFault(GetParam().lib, "refuse=500:"); });
    const std::vector<std::string> want = {"failed 22018 after 499", "end after 1000"};
    EXPECT_EQ(want, runs.first) << "value by value";
    EXPECT_EQ(want, runs.second) << "in blocks";
}

INSTANTIATE_TEST_SUITE_P(Sources, FastPathsInAHalfHourZone, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Sources, FastPathsInAZone, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Sources, FastPaths, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

// Type corners each engine has: values read exactly as the data source holds
// them, both ways and, where it says so, through the cursors' copies.
class TypeCorners : public FastPaths {
protected:
    bool Hs() const { return GetParam().engine == ENGINE_HSQLDB; }
    bool Wide() const { return std::string(GetParam().lib).back() == 'w'; }
    // Column col of the current row read as cType: the text, the fields of
    // a structure, or the SQLSTATE of a refusal; a warning's SQLSTATE first.
    std::string Read(SQLUSMALLINT col, SQLSMALLINT cType)
    {
        char text[128] = {};
        SQL_TIME_STRUCT t{};
        SQL_DATE_STRUCT d{};
        SQL_TIMESTAMP_STRUCT ts{};
        void* target = cType == SQL_C_TYPE_TIME ? (void*)&t : cType == SQL_C_TYPE_DATE ? (void*)&d
                     : cType == SQL_C_TYPE_TIMESTAMP ? (void*)&ts : (void*)text;
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(stmt, col, cType, target, sizeof text, &ind);
        if (!SQL_SUCCEEDED(rc)) return "[" + KvtDiagState(SQL_HANDLE_STMT, stmt) + "]";
        std::string out = rc == SQL_SUCCESS_WITH_INFO ? KvtDiagState(SQL_HANDLE_STMT, stmt) + " " : "";
        char buf[96];
        if (ind == SQL_NULL_DATA) return out + "<null>";
        if (cType == SQL_C_TYPE_TIME) snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.hour, t.minute, t.second);
        else if (cType == SQL_C_TYPE_DATE) snprintf(buf, sizeof buf, "%d-%02u-%02u", d.year, d.month, d.day);
        else if (cType == SQL_C_TYPE_TIMESTAMP)
            snprintf(buf, sizeof buf, "%02u:%02u:%02u.%09u", ts.hour, ts.minute, ts.second, (unsigned)ts.fraction);
        else snprintf(buf, sizeof buf, "%s", text);
        return out + buf;
    }
    // SQLDescribeCol's type and size of column col.
    std::pair<SQLSMALLINT, SQLULEN> Described(SQLUSMALLINT col)
    {
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, col, nullptr, 0, nullptr, &type, &size, nullptr, nullptr));
        return {type, size};
    }
    // The rows of select under forward-only, static and keyset-driven
    // cursors, read value by value and in blocks, each as readRow gives it
    // (a failing fetch closes the list): every way gives want.
    template <typename F>
    void ExpectUnderEveryCursor(const std::string& select, F readRow, const std::vector<std::string>& want)
    {
        for (SQLULEN cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
            auto rows = BothWays([&] {
                std::vector<std::string> out;
                SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
                SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0);
                if (!SQL_SUCCEEDED(Exec(select))) return out;
                SQLRETURN rc;
                while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) out.push_back(readRow());
                if (rc != SQL_NO_DATA) out.push_back("fetch failed " + KvtDiagState(SQL_HANDLE_STMT, stmt));
                SQLFreeStmt(stmt, SQL_CLOSE);
                return out;
            });
            SCOPED_TRACE("cursor type " + std::to_string(cursor));
            EXPECT_EQ(want, rows.first) << "value by value";
            EXPECT_EQ(want, rows.second) << "in blocks";
        }
    }
};

// A TIME(3) keeps its fraction on every read: as text, into a timestamp,
// and into a time structure with 01S07 for the fraction it drops; block and
// per-value reads and the copies static and keyset cursors keep alike.
TEST_P(TypeCorners, TimesKeepTheirFractionOnEveryPath)
{
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, t TIME(3))");
    Exec("INSERT INTO " + table + " VALUES (1, TIME '10:11:12.345')");
    Exec("INSERT INTO " + table + " VALUES (2, TIME '23:59:59')");
    ExpectUnderEveryCursor(
        "SELECT k, t, t, t FROM " + table + " ORDER BY k",
        [&] { return Read(2, SQL_C_CHAR) + "|" + Read(3, SQL_C_TYPE_TIME) + "|" + Read(4, SQL_C_TYPE_TIMESTAMP); },
        {"10:11:12.345|01S07 10:11:12|10:11:12.345000000", "23:59:59|23:59:59|23:59:59.000000000"});
}

// PostgreSQL's end of a day, 24:00:00, reads as such as text and is no time
// a structure holds (22008), run after run of one statement (pgjdbc takes
// its values in binary from the sixth run on); a zoned one reads as its text.
TEST_P(TypeCorners, EndOfTheDayReadsAsTheSourceHoldsIt)
{
    if (!Pg()) GTEST_SKIP() << "only PostgreSQL stores 24:00:00";
    auto runs = BothWays([&] {
        // A text of each pass's own: pgjdbc keeps a statement it prepared on the server for the connection.
        const std::string sql = std::string("SELECT TIME '24:00:00', TIME '24:00:00', TIME '12:00:00.5', "
                                            "TIMETZ '24:00:00+00' AS ") + (getenv("KVT_FAST_PATHS") ? "z1" : "z2");
        std::vector<std::string> out;
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
        for (int run = 1; run <= 7; ++run) {
            EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
            if (!SQL_SUCCEEDED(SQLFetch(stmt))) {
                out.push_back("fetch failed " + KvtDiagState(SQL_HANDLE_STMT, stmt));
                continue;
            }
            // pgjdbc gives a zoned 24:00:00 it takes in binary (from the
            // sixth run on) neither as its text nor as an OffsetTime: it is
            // read in the runs that take it as text.
            out.push_back(Read(1, SQL_C_CHAR) + "|" + Read(2, SQL_C_TYPE_TIME) + "|" + Read(3, SQL_C_CHAR) +
                          (run <= 5 ? "|" + Read(4, SQL_C_CHAR) : ""));
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        return out;
    });
    std::vector<std::string> want(5, "24:00:00|[22008]|12:00:00.5|24:00:00+00");
    want.resize(7, "24:00:00|[22008]|12:00:00.5");
    EXPECT_EQ(want, runs.first) << "value by value";
    EXPECT_EQ(want, runs.second) << "in blocks";
}

// A PostgreSQL date or timestamp holding infinity leaves its row readable:
// the row is fetched, the value reads as text as the data source prints it,
// and only its read into a structure fails (22008); bound in a rowset, the
// row's status says so while the other rows and columns read.
TEST_P(TypeCorners, InfinityFetchesAndReadsAsTheSourcePrintsIt)
{
    if (!Pg()) GTEST_SKIP() << "only PostgreSQL stores infinity";
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, d DATE, ts TIMESTAMP)");
    Exec("INSERT INTO " + table + " VALUES (1, 'infinity', '-infinity'), (2, '2020-01-02', '2020-01-02 03:04:05')");
    auto rows = BothWays([&] {
        std::vector<std::string> out;
        if (!SQL_SUCCEEDED(Exec("SELECT k, d, d, ts, ts FROM " + table + " ORDER BY k"))) return out;
        SQLRETURN rc;
        while (SQL_SUCCEEDED(rc = SQLFetch(stmt)))
            out.push_back(Read(1, SQL_C_CHAR) + "|" + Read(2, SQL_C_CHAR) + "|" + Read(3, SQL_C_TYPE_DATE) + "|" +
                          Read(4, SQL_C_CHAR) + "|" + Read(5, SQL_C_TYPE_TIMESTAMP));
        if (rc != SQL_NO_DATA) out.push_back("fetch failed " + KvtDiagState(SQL_HANDLE_STMT, stmt));
        SQLFreeStmt(stmt, SQL_CLOSE);
        // Bound in a rowset of both rows: keys, dates and the timestamps as text.
        SQLINTEGER k[2] = {};
        SQL_DATE_STRUCT d[2] = {};
        char ts[2][32] = {};
        SQLLEN kInd[2] = {}, dInd[2] = {}, tsInd[2] = {};
        SQLUSMALLINT status[2] = {9, 9};
        SQLULEN fetched = 0;
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLBindCol(stmt, 1, SQL_C_SLONG, k, 0, kInd);
        SQLBindCol(stmt, 2, SQL_C_TYPE_DATE, d, sizeof d[0], dInd);
        SQLBindCol(stmt, 3, SQL_C_CHAR, ts, sizeof ts[0], tsInd);
        if (SQL_SUCCEEDED(Exec("SELECT k, d, ts FROM " + table + " ORDER BY k"))) {
            rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
            const std::string state = rc == SQL_SUCCESS ? "" : KvtDiagState(SQL_HANDLE_STMT, stmt);
            char line[160];
            snprintf(line, sizeof line, "rc %d %s, %d rows; %d %u %d %s; %d %u %d-%02u-%02u %s", (int)rc,
                     state.c_str(), (int)fetched, (int)k[0], status[0], (int)kInd[0], ts[0], (int)k[1], status[1],
                     d[1].year, d[1].month, d[1].day, ts[1]);
            out.push_back(line);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        return out;
    });
    const std::vector<std::string> want = {
        "1|infinity|[22008]|-infinity|[22008]",
        "2|2020-01-02|2020-01-02|2020-01-02 03:04:05.000000|03:04:05.000000000",
        "rc 1 22008, 2 rows; 1 " + std::to_string(SQL_ROW_ERROR) + " 4 -infinity; 2 " +
            std::to_string(SQL_ROW_SUCCESS) + " 2020-01-02 2020-01-02 03:04:05.000000"};
    EXPECT_EQ(want, rows.first) << "value by value";
    EXPECT_EQ(want, rows.second) << "in blocks";
}

// A BIT of more than one bit is a bit string: HSQLDB's driver types BIT(4)
// and BIT VARYING(8) as BIT but refuses getBoolean for them, pgjdbc bit(4)
// alike. They are described and read as the text of their bits; BIT(1)
// stays a boolean.
TEST_P(TypeCorners, BitStringsReadAsTheirBits)
{
    if (!Hs() && !Pg()) GTEST_SKIP() << "H2 has no bit strings, MariaDB's driver gives them as binary";
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, a BIT(4), b BIT VARYING(8), c BIT(1))");
    Exec("INSERT INTO " + table + " VALUES (1, B'1010', B'101', B'1')");
    Exec("INSERT INTO " + table + " VALUES (2, B'0000', B'', B'0')");
    auto rows = BothWays([&] {
        std::vector<std::string> out;
        if (!SQL_SUCCEEDED(Exec("SELECT a, b, c FROM " + table + " ORDER BY k"))) return out;
        std::string types;
        for (SQLUSMALLINT c = 1; c <= 3; ++c) types += std::to_string(Described(c).first) + " ";
        out.push_back(types);
        SQLRETURN rc;
        while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) out.push_back(Read(1, SQL_C_CHAR) + "|" + Read(2, SQL_C_CHAR) + "|" + Read(3, SQL_C_CHAR));
        if (rc != SQL_NO_DATA) out.push_back("fetch failed " + KvtDiagState(SQL_HANDLE_STMT, stmt));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    });
    const std::string text = std::to_string(Wide() ? SQL_WVARCHAR : SQL_VARCHAR) + " ";
    const std::vector<std::string> want = {text + text + std::to_string(SQL_BIT) + " ", "1010|101|1", "0000||0"};
    EXPECT_EQ(want, rows.first) << "value by value";
    EXPECT_EQ(want, rows.second) << "in blocks";
}

// Money beyond the 15 digits a double keeps reads with every digit, as text
// and into a numeric, in block and per-value reads and through a static
// cursor's copy; into a double it is the nearest one.
TEST_P(TypeCorners, MoneyBeyondADoubleReadsWithEveryDigit)
{
    if (!Pg()) GTEST_SKIP() << "only PostgreSQL has money";
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, m MONEY)");
    const char* amounts[] = {"-92233720368547758.08", "92233720368547758.07", "1234567.89", "-0.01"};
    for (int k = 0; k < 4; ++k)
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", '" + amounts[k] + "')");
    for (SQLULEN cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
        auto rows = BothWays([&] {
            std::vector<std::string> out;
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0);
            if (!SQL_SUCCEEDED(Exec("SELECT m, m, m FROM " + table + " ORDER BY k"))) return out;
            while (SQL_SUCCEEDED(SQLFetch(stmt))) {
                SQL_NUMERIC_STRUCT n{};
                double d = 0;
                const SQLRETURN nrc = SQLGetData(stmt, 2, SQL_C_NUMERIC, &n, sizeof n, nullptr);
                SQLGetData(stmt, 3, SQL_C_DOUBLE, &d, sizeof d, nullptr);
                unsigned long long whole = 0;
                for (int b = 7; b >= 0; --b) whole = whole << 8 | n.val[b];
                char line[96];
                snprintf(line, sizeof line, "|%d %s%llu|%.17g", (int)nrc, n.sign ? "" : "-", whole, d);
                out.push_back(Read(1, SQL_C_CHAR) + line);
            }
            SQLFreeStmt(stmt, SQL_CLOSE);
            return out;
        });
        SCOPED_TRACE("cursor type " + std::to_string(cursor));
        // A numeric without the descriptor's scale keeps the whole part (01S07 for the cents).
        const std::vector<std::string> want = {"-92233720368547758.08|1 -92233720368547758|-92233720368547760",
                                               "92233720368547758.07|1 92233720368547758|92233720368547760",
                                               "1234567.89|1 1234567|1234567.8899999999",
                                               "-0.01|1 0|-0.01"};
        EXPECT_EQ(want, rows.first) << "value by value";
        EXPECT_EQ(want, rows.second) << "in blocks";
    }
}

// A zoned time is described as the text it reads as (a time structure holds
// neither its offset nor its fraction), sized for the longest such text; a
// zoned timestamp stays a timestamp, and reads as one whatever form its
// offset is printed in (HSQLDB prints "+5:30", "-8:00", "+0:00").
TEST_P(TypeCorners, ZonedTimeIsTextAndEveryOffsetFormReads)
{
    if (My()) GTEST_SKIP() << "MariaDB has no zoned types";
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, t TIME(6) WITH TIME ZONE, "
         "ts TIMESTAMP(3) WITH TIME ZONE)");
    const char* offsets[] = {"+05:30", "-08:00", "+00:00"};
    for (int k = 0; k < 3; ++k)
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", CAST('13:45:12.345678" + offsets[k] +
             "' AS TIME(6) WITH TIME ZONE), CAST('2020-01-02 03:04:05.678" + offsets[k] +
             "' AS TIMESTAMP(3) WITH TIME ZONE))");
    const std::string select = "SELECT t, ts FROM " + table + " ORDER BY k";
    auto rows = BothWays([&] {
        std::vector<std::string> out;
        if (!SQL_SUCCEEDED(Exec(select))) return out;
        const auto t = Described(1), ts = Described(2);
        out.push_back(std::to_string(t.first) + " " + std::to_string(t.second >= 21) + " " + std::to_string(ts.first));
        while (SQL_SUCCEEDED(SQLFetch(stmt))) out.push_back(Read(1, SQL_C_CHAR) + "|" + Read(2, SQL_C_TYPE_TIMESTAMP));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    });
    // The text as the data source prints it (HSQLDB its offset's hours in
    // one digit, which is the form it takes back); the wall-clock time as
    // written, with 01S07 for the offset dropped; PostgreSQL writes a zoned
    // timestamp in the session's zone (the VM's, UTC).
    const char* text[] = {Hs() ? "13:45:12.345678+5:30" : "13:45:12.345678+05:30",
                          Hs() ? "13:45:12.345678-8:00" : "13:45:12.345678-08",
                          Hs() ? "13:45:12.345678+0:00" : "13:45:12.345678+00"};
    const char* wall[] = {Pg() ? "21:34:05.678000000" : "03:04:05.678000000",
                          Pg() ? "11:04:05.678000000" : "03:04:05.678000000", "03:04:05.678000000"};
    std::vector<std::string> want = {std::to_string(Wide() ? SQL_WVARCHAR : SQL_VARCHAR) + " 1 " +
                                     std::to_string(SQL_TYPE_TIMESTAMP)};
    for (int k = 0; k < 3; ++k) want.push_back(std::string(text[k]) + "|01S07 " + wall[k]);
    EXPECT_EQ(want, rows.first) << "value by value";
    EXPECT_EQ(want, rows.second) << "in blocks";
}

// MariaDB's TIME runs from -838:59:59 to 838:59:59: such a time reads as
// text as the data source prints it and is no time a structure holds
// (22008); the rows after it keep their fractions. Block and per-value
// reads, and the copies static and keyset cursors keep, alike.
TEST_P(TypeCorners, TimesBeyondADayReadAsTheSourcePrintsThem)
{
    if (!My()) GTEST_SKIP() << "only MariaDB holds times beyond a day";
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, t TIME(6))");
    Exec("INSERT INTO " + table + " VALUES (1, '838:59:59'), (2, '24:00:00'), (3, '-12:00:00.5'), "
         "(4, '-838:59:59'), (5, '10:11:12.345678'), (6, '-00:00:00.25'), (7, '23:59:59')");
    ExpectUnderEveryCursor(
        "SELECT k, t, t, t FROM " + table + " ORDER BY k",
        [&] { return Read(2, SQL_C_CHAR) + "|" + Read(3, SQL_C_TYPE_TIME) + "|" + Read(4, SQL_C_TYPE_TIMESTAMP); },
        {"838:59:59|[22008]|[22008]", "24:00:00|[22008]|[22008]", "-12:00:00.5|[22008]|[22008]",
         "-838:59:59|[22008]|[22008]", "10:11:12.345678|01S07 10:11:12|10:11:12.345678000",
         "-00:00:00.25|[22008]|[22008]", "23:59:59|23:59:59|23:59:59.000000000"});
}

// MariaDB's zero dates (its default mode admits them) are no dates: their
// driver gives them as null, and the row reads with them NULL.
TEST_P(TypeCorners, ZeroDatesReadAsNull)
{
    if (!My()) GTEST_SKIP() << "only MariaDB stores zero dates";
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, d DATE, dt DATETIME)");
    Exec("INSERT INTO " + table + " VALUES (1, '0000-00-00', '0000-00-00 00:00:00'), "
         "(2, '2020-01-02', '2020-01-02 03:04:05'), (3, NULL, NULL)");
    ExpectUnderEveryCursor("SELECT k, d, d, dt, dt FROM " + table + " ORDER BY k", [&] {
        return Read(2, SQL_C_CHAR) + "|" + Read(3, SQL_C_TYPE_DATE) + "|" + Read(4, SQL_C_CHAR) + "|" +
               Read(5, SQL_C_TYPE_TIMESTAMP);
    }, {"<null>|<null>|<null>|<null>", "2020-01-02|2020-01-02|2020-01-02 03:04:05|03:04:05.000000000",
        "<null>|<null>|<null>|<null>"});
}

// MariaDB's YEAR holds a year's number (0, 1901 to 2155), which its driver
// types DATE: it is described and read as that number, year 0 included, and
// a year written back through a positioned update is stored as given.
TEST_P(TypeCorners, YearsReadAsTheirNumberAndWriteBack)
{
    if (!My()) GTEST_SKIP() << "only MariaDB has YEAR";
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, y YEAR, tag VARCHAR(4))");
    Exec("INSERT INTO " + table + " VALUES (1, 0, 'a'), (2, 2155, 'a'), (3, 1901, 'a')");
    auto rows = BothWays([&] {
        std::vector<std::string> out;
        if (!SQL_SUCCEEDED(Exec("SELECT y FROM " + table + " ORDER BY k"))) return out;
        out.push_back(std::to_string(Described(1).first));
        while (SQL_SUCCEEDED(SQLFetch(stmt))) out.push_back(Read(1, SQL_C_CHAR));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    });
    const std::vector<std::string> want = {std::to_string(SQL_SMALLINT), "0", "2155", "1901"};
    EXPECT_EQ(want, rows.first) << "value by value";
    EXPECT_EQ(want, rows.second) << "in blocks";
    // SQLColumns says the same.
    SQLSMALLINT type = 0;
    SQLLEN typeInd = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)table.c_str(), SQL_NTS,
                                         (SQLCHAR*)"y", SQL_NTS)));
    SQLBindCol(stmt, 5, SQL_C_SSHORT, &type, 0, &typeInd);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_SMALLINT, type);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    // The second row's year as read, written into the first row and its
    // tag changed in the third, through a keyset cursor's positioned update.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
    char y[16] = "", tag[8] = "";
    SQLLEN yInd = 0, tagInd = 0;
    SQLBindCol(stmt, 1, SQL_C_CHAR, y, sizeof y, &yInd);
    SQLBindCol(stmt, 2, SQL_C_CHAR, tag, sizeof tag, &tagInd);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT y, tag FROM " + table + " ORDER BY k")));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2)));
    const std::string second = y;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1)));
    snprintf(y, sizeof y, "%s", second.c_str());
    yInd = SQL_NTS;
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3)));
    snprintf(tag, sizeof tag, "b");
    tagInd = SQL_NTS;
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    EXPECT_EQ("2155 a,2155 a,1901 b",
              KvtQueryText(dbc, "SELECT GROUP_CONCAT(CONCAT(y, ' ', tag) ORDER BY k) FROM " + table));
}

// PostgreSQL arrays read in the data source's own text on every run of a
// statement: pgjdbc takes them in binary from the sixth run on and then
// quotes every element ({"1","2"}), where PostgreSQL quotes only elements
// that need it.
TEST_P(TypeCorners, ArraysReadAlikeOnEveryRun)
{
    if (!Pg()) GTEST_SKIP() << "PostgreSQL's driver changes the arrays' text between runs";
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, a INTEGER[], t TEXT[], n INTEGER[])");
    Exec("INSERT INTO " + table + " VALUES (1, '{1,NULL,-3}', "
         "'{\"a b\",NULL,\"x,y\",\"NULL\",\"\",q,\"b\\\\\\\\s\",\"q\\\"t\",é}', '{{1,2},{3,4}}'), (2, '{0}', '{}', NULL)");
    auto runs = BothWays([&] {
        const std::string sql = std::string("SELECT a, t, n FROM ") + table + " ORDER BY k" +
                                (getenv("KVT_FAST_PATHS") ? "" : " ");
        std::vector<std::string> out;
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
        for (int run = 1; run <= 7; ++run) {
            EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
            std::string line;
            while (SQL_SUCCEEDED(SQLFetch(stmt))) line += Read(1, SQL_C_CHAR) + "|" + Read(2, SQL_C_CHAR) + "|" + Read(3, SQL_C_CHAR) + ";";
            out.push_back(line);
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        return out;
    });
    const std::vector<std::string> want(
        7, "{1,NULL,-3}|{\"a b\",NULL,\"x,y\",\"NULL\",\"\",q,\"b\\\\\\\\s\",\"q\\\"t\",é}|{{1,2},{3,4}};{0}|{}|<null>;");
    EXPECT_EQ(want, runs.first) << "value by value";
    EXPECT_EQ(want, runs.second) << "in blocks";
}

// A bit string of no declared length (a literal, a substring, an operator's
// result) reads as the text of its bits, as a declared bit(n) column does.
TEST_P(TypeCorners, BitStringExpressionsReadAsTheirBits)
{
    if (!Pg()) GTEST_SKIP() << "only PostgreSQL's driver types bit expressions as BIT";
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, b BIT(4))");
    Exec("INSERT INTO " + table + " VALUES (1, B'1010')");
    auto rows = BothWays([&] {
        std::vector<std::string> out;
        if (!SQL_SUCCEEDED(Exec("SELECT B'1010', substring(b from 1 for 2), b & B'1100', b << 1, b FROM " + table)))
            return out;
        std::string types;
        for (SQLUSMALLINT c = 1; c <= 5; ++c) types += Described(c).first == SQL_BIT ? "bit " : "text ";
        out.push_back(types);
        SQLRETURN rc;
        while (SQL_SUCCEEDED(rc = SQLFetch(stmt)))
            out.push_back(Read(1, SQL_C_CHAR) + "|" + Read(2, SQL_C_CHAR) + "|" + Read(3, SQL_C_CHAR) + "|" +
                          Read(4, SQL_C_CHAR) + "|" + Read(5, SQL_C_CHAR));
        if (rc != SQL_NO_DATA) out.push_back("fetch failed " + KvtDiagState(SQL_HANDLE_STMT, stmt));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    });
    const std::vector<std::string> want = {"text text text text text ", "1010|10|1000|0100|1010"};
    EXPECT_EQ(want, rows.first) << "value by value";
    EXPECT_EQ(want, rows.second) << "in blocks";
}

// Zoned times at their edges: PostgreSQL's 24:00:00 is no time a structure
// holds (22008, as for a plain time); HSQLDB's text reads as HSQLDB prints
// it and is taken back by a positioned update that compares it and by one
// that writes it; the catalog sizes them as results do.
TEST_P(TypeCorners, ZonedTimesAtTheirEdges)
{
    if (!Pg() && !Hs()) GTEST_SKIP() << "H2 and MariaDB hold no such zoned times";
    const std::string type = Pg() ? "TIMETZ" : "TIME(9) WITH TIME ZONE";
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, t " + type + ", tag VARCHAR(4))");
    const std::vector<std::string> values = Pg() ? std::vector<std::string>{"24:00:00+00", "23:59:59.999999+14", "00:00:00-14"}
                                                 : std::vector<std::string>{"23:59:59.999999999+14:00", "00:00:00-14:00", "12:00:00.5+05:30"};
    for (size_t k = 0; k < values.size(); ++k)
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(k + 1) + ", CAST('" + values[k] + "' AS " + type + "), 'a')");
    const std::string engineText = KvtQueryText(dbc, Pg() ? "SELECT string_agg(t::text, ',' ORDER BY k) FROM " + table
                                                          : "SELECT GROUP_CONCAT(CAST(t AS VARCHAR(40)) ORDER BY k) FROM " + table);
    std::string read;
    std::string structs;
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT t, t, t FROM " + table + " ORDER BY k")));
    const SQLULEN described = Described(1).second;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        read += (read.empty() ? "" : ",") + Read(1, SQL_C_CHAR);
        structs += Read(2, SQL_C_TYPE_TIME) + "|" + Read(3, SQL_C_TYPE_TIMESTAMP).substr(0, 14) + ";";
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(engineText, read);
    if (Pg()) {
        EXPECT_EQ(0u, structs.find("[22008]|[22008];")) << structs;
    }
    // SQLColumns sizes the column as the result is described.
    SQLINTEGER size = 0;
    SQLLEN sizeInd = 0;
    std::string name = table;
    for (char& c : name) c = Pg() ? (char)tolower((unsigned char)c) : (char)toupper((unsigned char)c);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)name.c_str(), SQL_NTS,
                                         (SQLCHAR*)(Pg() ? "t" : "T"), SQL_NTS)));
    SQLBindCol(stmt, 7, SQL_C_SLONG, &size, 0, &sizeInd);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ((SQLINTEGER)described, size);
    EXPECT_GE(size, 24);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    // SQLProcedureColumns sizes a routine's parameter of the type alike.
    const std::string routine = name + (Pg() ? "_f" : "_F");
    Exec("DROP FUNCTION " + routine, true);
    Exec(Pg() ? "CREATE FUNCTION " + routine + "(p " + type + ") RETURNS " + type + " AS 'SELECT p' LANGUAGE sql"
              : "CREATE FUNCTION " + routine + "(p " + type + ") RETURNS " + type + " RETURN p");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)routine.c_str(), SQL_NTS,
                                                  (SQLCHAR*)(Pg() ? "p" : "P"), SQL_NTS)));
    SQLBindCol(stmt, 8, SQL_C_SLONG, &size, 0, &sizeInd);
    size = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    // pgjdbc tells no digits of a routine's parameter: room for any.
    EXPECT_EQ(Pg() ? 27 : (SQLINTEGER)described, size) << "parameter";
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    Exec("DROP FUNCTION " + routine, true);
    // A keyset cursor of value concurrency: the tag of each row changed (the
    // time compared back), then the third row's time written into the second.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
    char t[48] = "", tag[8] = "";
    SQLLEN tInd = 0, tagInd = 0;
    SQLBindCol(stmt, 1, SQL_C_CHAR, t, sizeof t, &tInd);
    SQLBindCol(stmt, 2, SQL_C_CHAR, tag, sizeof tag, &tagInd);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT t, tag FROM " + table + " ORDER BY k")));
    for (SQLLEN r = 1; r <= 3; ++r) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, r)));
        snprintf(tag, sizeof tag, "u%d", (int)r);
        tagInd = SQL_NTS;
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
            << "row " << r << " " << KvtDiagState(SQL_HANDLE_STMT, stmt);
    }
    // HSQLDB takes its own text back (pgjdbc sends such text as varchar,
    // which PostgreSQL refuses for a timetz column: a write of its own).
    const std::string third = Hs() ? t : "";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2)));
    if (Hs()) {
        snprintf(t, sizeof t, "%s", third.c_str());
        tInd = SQL_NTS;
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    const std::string after = KvtQueryText(dbc, Pg() ? "SELECT string_agg(t::text || ' ' || tag, ',' ORDER BY k) FROM " + table
                                                     : "SELECT GROUP_CONCAT(CAST(t AS VARCHAR(40)) || ' ' || tag ORDER BY k) FROM " + table);
    const size_t c1 = engineText.find(','), c2 = engineText.rfind(',');
    const std::string second = Hs() ? engineText.substr(c2 + 1) : engineText.substr(c1 + 1, c2 - c1 - 1);
    EXPECT_EQ(engineText.substr(0, c1) + " u1," + second + " u2," + engineText.substr(c2 + 1) + " u3", after);
}

// PostgreSQL's infinity under every cursor: the row is fetched (only the
// read of such a value into a structure fails, 22008), a zoned -infinity
// alike, and a positioned update of another column of the row changes that
// column, the dates left as they are.
TEST_P(TypeCorners, InfinityRowsReadAndChangeUnderEveryCursor)
{
    if (!Pg()) GTEST_SKIP() << "only PostgreSQL stores infinity";
    Exec("CREATE TABLE " + table + " (k INTEGER NOT NULL PRIMARY KEY, d DATE, ts TIMESTAMPTZ, tag VARCHAR(4))");
    Exec("INSERT INTO " + table + " VALUES (1, 'infinity', '-infinity', 'a'), (2, '2020-01-02', 'infinity', 'a')");
    ExpectUnderEveryCursor("SELECT k, d, d, ts, ts FROM " + table + " ORDER BY k", [&] {
        return Read(2, SQL_C_CHAR) + "|" + Read(3, SQL_C_TYPE_DATE) + "|" + Read(4, SQL_C_CHAR) + "|" +
               Read(5, SQL_C_TYPE_TIMESTAMP);
    }, {"infinity|[22008]|-infinity|[22008]", "2020-01-02|2020-01-02|infinity|[22008]"});
    const std::pair<SQLULEN, SQLULEN> cursors[] = {{SQL_CURSOR_STATIC, SQL_CONCUR_VALUES},
                                                   {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK},
                                                   {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES},
                                                   {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK}};
    for (const auto& [cursor, concurrency] : cursors) {
        SCOPED_TRACE("cursor type " + std::to_string(cursor) + ", concurrency " + std::to_string(concurrency));
        // Both rows in one rowset, the dates bound as structures and as
        // text: only the first row's date cannot be given; its tag changed.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
        SQL_DATE_STRUCT d[2] = {};
        char ts[2][40] = {}, tag[2][8] = {};
        SQLLEN dInd[2] = {}, tsInd[2] = {}, tagInd[2] = {};
        SQLUSMALLINT status[2] = {9, 9};
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLBindCol(stmt, 1, SQL_C_TYPE_DATE, d, sizeof d[0], dInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, ts, sizeof ts[0], tsInd);
        SQLBindCol(stmt, 3, SQL_C_CHAR, tag, sizeof tag[0], tagInd);
        ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT d, ts, tag FROM " + table + " ORDER BY k")));
        const SQLRETURN rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc);
        EXPECT_EQ("22008", KvtDiagState(SQL_HANDLE_STMT, stmt));
        char line[200];
        snprintf(line, sizeof line, "%u %s %s; %u %d-%02u-%02u %s %s", status[0], ts[0], tag[0], status[1], d[1].year,
                 d[1].month, d[1].day, ts[1], tag[1]);
        EXPECT_EQ(std::to_string(SQL_ROW_ERROR) + " -infinity a; " + std::to_string(SQL_ROW_SUCCESS) +
                      " 2020-01-02 infinity a",
                  line);
        snprintf(tag[0], sizeof tag[0], "u");
        tagInd[0] = SQL_NTS;
        std::string msg;
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
            << KvtDiagState(SQL_HANDLE_STMT, stmt, &msg) << " " << msg;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        EXPECT_EQ("infinity -infinity u,2020-01-02 infinity a",
                  KvtQueryText(dbc, "SELECT string_agg(d || ' ' || ts || ' ' || tag, ',' ORDER BY k) FROM " + table));
        Exec("UPDATE " + table + " SET tag = 'a'");
    }
}

// Parameter arrays: 1000 rows whose 500th violates the key (or none), with
// auto-commit on and off; statuses, processed rows, row count and the table
// afterwards, both ways. PG_rewrite's driver answers every row of a batch
// with SUCCESS_NO_INFO (it rewrites the inserts into one): its counts must
// still be the rows'.
class BatchArrays : public FastPaths {
protected:
    void SetUp() override
    {
        Open("fastpaths", "kvf_", std::string(GetParam().name) == "PG_rewrite" ? "?reWriteBatchedInserts=true" : "");
        if (stmt) Exec("DROP TABLE " + table, true);
    }
    std::vector<std::string> StoreEveryKind(bool rowByRow);
};

struct ArrayOutcome {
    SQLRETURN rc = 0;
    std::string state;
    SQLULEN processed = 0;
    SQLLEN count = -2;
    std::vector<SQLUSMALLINT> statuses;
    std::string contents;
    bool operator==(const ArrayOutcome& o) const
    {
        return rc == o.rc && state == o.state && processed == o.processed && count == o.count &&
               statuses == o.statuses && contents == o.contents;
    }
};

std::ostream& operator<<(std::ostream& os, const ArrayOutcome& o)
{
    os << "rc " << o.rc << " state " << o.state << " processed " << o.processed << " count " << o.count
       << " contents " << o.contents << " statuses";
    for (size_t i = 0; i < o.statuses.size(); ++i)
        if (i == 0 || o.statuses[i] != o.statuses[i - 1]) os << " [" << i << "]=" << o.statuses[i];
    return os;
}

TEST_P(BatchArrays, FailingRowGivesTheRowByRowOutcome)
{
    constexpr SQLULEN kRows = 1000;
    for (bool autoCommit : {true, false}) {
        for (bool clash : {true, false}) {
            auto run = [&] {
                ArrayOutcome out;
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
                Exec("DROP TABLE " + table, true);
                Exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name VARCHAR(20))");
                Exec("INSERT INTO " + table + " VALUES (" + std::string(clash ? "499" : "-1") + ", 'before')");
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                  (SQLPOINTER)(autoCommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
                std::vector<SQLINTEGER> ids(kRows);
                std::vector<char> names(kRows * 20);
                std::vector<SQLLEN> idLen(kRows, 0), nameLen(kRows, SQL_NTS);
                out.statuses.assign(kRows, 99);
                for (SQLULEN r = 0; r < kRows; ++r) {
                    ids[r] = (SQLINTEGER)r;
                    snprintf(&names[r * 20], 20, "name %u", (unsigned)r);
                    if (r % 7 == 3) nameLen[r] = SQL_NULL_DATA;
                }
                std::string sql = "INSERT INTO " + table + " VALUES (?, ?)";
                SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)kRows, 0);
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, out.statuses.data(), 0);
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &out.processed, 0);
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, idLen.data());
                SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names.data(), 20,
                                 nameLen.data());
                out.rc = SQLExecute(stmt);
                if (out.rc != SQL_SUCCESS) out.state = KvtDiagState(SQL_HANDLE_STMT, stmt);
                SQLRowCount(stmt, &out.count);
                SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
                SQLFreeStmt(stmt, SQL_RESET_PARAMS);
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
                for (const std::string& row :
                     Query("SELECT COUNT(*), SUM(id), COUNT(name), MAX(name) FROM " + table))
                    out.contents += row;
                return out;
            };
            auto both = BothWays(run);
            EXPECT_EQ(both.first, both.second) << (autoCommit ? "auto-commit" : "manual commit")
                                               << (clash ? ", row 500 clashes" : ", no clash");
            if (!clash) {
                EXPECT_EQ(SQL_SUCCESS, both.second.rc) << both.second.state;
                EXPECT_EQ((SQLLEN)kRows, both.second.count);
            } else {
                EXPECT_EQ(SQL_ERROR, both.second.rc);
                EXPECT_EQ(SQL_PARAM_ERROR, both.second.statuses[499]);
                EXPECT_EQ(SQL_PARAM_SUCCESS, both.second.statuses[498]);
                EXPECT_EQ(SQL_PARAM_UNUSED, both.second.statuses[500]);
            }
        }
    }
}

// Four rows of every kind of parameter value (extremes, NULLs, text beyond
// ASCII, fractions, text read as numbers and as a timestamp) through an
// INSERT of 14 markers, as one array or one row per execution (the buffers
// bound again for each row); the execution's outcome, then the table.
std::vector<std::string> BatchArrays::StoreEveryKind(bool rowByRow)
{
    constexpr SQLULEN kRows = 4;
    const bool pg = Pg();
    const std::string bin = pg ? "BYTEA" : "VARBINARY(8)";
    // MariaDB's TIMESTAMP counts seconds from 1970 to 2038; DATETIME is its date and time of the standard.
    const std::string tsType = My() ? "DATETIME(6)" : "TIMESTAMP(6)";
    Exec("DROP TABLE " + table, true);
    Exec("CREATE TABLE " + table + " (k INTEGER, bi BIGINT, d DOUBLE PRECISION, r REAL, n NUMERIC(20,5), "
         "dt DATE, t TIME, ts " + tsType + ", v VARCHAR(40), w VARCHAR(40), b " + bin + ", bo BOOLEAN, "
         "si SMALLINT, tt " + tsType + ")");
    SQLINTEGER k[kRows] = {1, 2, -2147483647 - 1, 2147483647};
    char bi[kRows][24] = {"9223372036854775807", "0", " -9223372036854775808 ", "+42"};
    double d[kRows] = {1.7976931348623157e308, 0, -4.9e-324, 0.1};
    float r[kRows] = {3.4e38f, 0, -1.5f, 1e-30f};
    char n[kRows][24] = {" 123.45 ", "0", "-99999999999999.99999", "1e3"};
    SQL_DATE_STRUCT dt[kRows] = {{9999, 12, 31}, {1, 1, 1}, {2024, 2, 29}, {1970, 1, 1}};
    SQL_TIME_STRUCT tm[kRows] = {{23, 59, 59}, {0, 0, 0}, {12, 30, 0}, {0, 0, 1}};
    SQL_TIMESTAMP_STRUCT ts[kRows] = {{9999, 12, 31, 23, 59, 59, 999999000}, {1970, 1, 1, 0, 0, 0, 0},
                                      {2024, 2, 29, 13, 14, 15, 123456000}, {1, 1, 1, 0, 0, 0, 1000}};
    char v[kRows][48] = {"plain", "", "é😀 text", "x\0hidden"};
    SQLWCHAR w[kRows][16] = {{'w', 0}, {0}, {0xE9, 0xD83D, 0xDE00, 0}, {'a', 'b', 0}};
    unsigned char b[kRows][8] = {{0, 1, 2, 0xFF}, {0}, {0xAB}, {1, 2, 3, 4, 5, 6, 7, 8}};
    unsigned char bo[kRows] = {1, 0, 1, 0};
    SQLSMALLINT si[kRows] = {32767, 0, -32768, 7};
    char tt[kRows][32] = {"2020-01-02 03:04:05.5", "1999-12-31 23:59:59", "2000-02-29 00:00:00.000001",
                          "2001-01-01 00:00:00  "};
    SQLLEN nts[kRows] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS}, zero[kRows] = {0, 0, 0, 0};
    SQLLEN binLen[kRows] = {4, 0, 1, 8}, vLen[kRows] = {SQL_NTS, SQL_NTS, SQL_NTS, 1};  // a length short of the text
    // The second row is NULL throughout but for its key.
    std::vector<std::vector<SQLLEN>> ind(14);
    const SQLLEN* base[14] = {zero, nts, zero, zero, nts, zero, zero, zero, vLen, nts, binLen, zero, zero, nts};
    for (int c = 0; c < 14; ++c) {
        ind[c].assign(base[c], base[c] + kRows);
        if (c > 0) ind[c][1] = SQL_NULL_DATA;
    }
    // Binds the buffers from row `at` on.
    auto bind = [&](SQLULEN at) {
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k[at], 0, &ind[0][at]);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_BIGINT, 19, 0, bi[at], 24, &ind[1][at]);
        SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &d[at], 0, &ind[2][at]);
        SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 0, 0, &r[at], 0, &ind[3][at]);
        SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 20, 5, n[at], 24, &ind[4][at]);
        SQLBindParameter(stmt, 6, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &dt[at], 0, &ind[5][at]);
        SQLBindParameter(stmt, 7, SQL_PARAM_INPUT, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, &tm[at], 0, &ind[6][at]);
        SQLBindParameter(stmt, 8, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &ts[at], 0,
                         &ind[7][at]);
        SQLBindParameter(stmt, 9, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, v[at], 48, &ind[8][at]);
        SQLBindParameter(stmt, 10, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, w[at], sizeof w[0],
                         &ind[9][at]);
        SQLBindParameter(stmt, 11, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 8, 0, b[at], 8, &ind[10][at]);
        SQLBindParameter(stmt, 12, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 0, 0, &bo[at], 0, &ind[11][at]);
        SQLBindParameter(stmt, 13, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &si[at], 0, &ind[12][at]);
        SQLBindParameter(stmt, 14, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 26, 6, tt[at], 32, &ind[13][at]);
    };
    std::string sql = "INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    std::vector<std::string> out;
    for (SQLULEN at = 0; at < (rowByRow ? kRows : 1); ++at) {
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(rowByRow ? 1 : kRows), 0);
        bind(at);
        SQLRETURN rc = SQLExecute(stmt);
        out.push_back("rc " + std::to_string(rc) + (rc ? " " + KvtDiagState(SQL_HANDLE_STMT, stmt) : ""));
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    for (const std::string& row : Query("SELECT * FROM " + table + " ORDER BY k")) out.push_back(row);
    return out;
}

// The same values as one array and as one row per execution: with the fast
// paths each array goes as a batch and each row of many markers is set with
// one call into Java; both give what marker-by-marker binding gives.
TEST_P(BatchArrays, EveryValueKindStoresAsRowByRow)
{
    for (bool rowByRow : {false, true}) {
        auto both = BothWays([&] { return StoreEveryKind(rowByRow); });
        EXPECT_EQ(both.first, both.second) << (rowByRow ? "row by row" : "one array");
        const size_t runs = rowByRow ? 4 : 1;
        ASSERT_EQ(runs + 8, both.second.size()) << both.second[0];
        for (size_t i = 0; i < runs; ++i) EXPECT_EQ("rc 0", both.second[i]);
        EXPECT_EQ(0u, both.second[runs].find("-2147483648|-9223372036854775808|")) << both.second[runs];
        EXPECT_EQ(0u, both.second[runs + 1].find("1|9223372036854775807|")) << both.second[runs + 1];
        EXPECT_EQ(0u, both.second[runs + 2].find("2|<null>|<null>|")) << both.second[runs + 2];
        EXPECT_NE(std::string::npos, both.second[runs].find("|é😀 text|é😀|")) << both.second[runs];
    }
}

// A row of many markers set by one call meets what marker-by-marker binding
// meets: a text that is no number for an integer marker fails the execution
// with the conversion's SQLSTATE and stores nothing; a NULL bound as
// character data into an integer column (whose type JDBC is asked for after
// the other markers are set) stores NULL; a marker left unbound is refused;
// an array whose third row clashes with a key runs its rows one by one after
// the batch fails, each row with its own values.
TEST_P(BatchArrays, ARowOfManyMarkersFailsAndStoresAsMarkerByMarker)
{
    constexpr int kCols = 9;
    auto run = [&] {
        std::vector<std::string> out;
        Exec("DROP TABLE " + table, true);
        std::string cols = "k INTEGER", marks = "?";
        for (int c = 1; c < kCols; ++c) {
            cols += ", c" + std::to_string(c) + " INTEGER";
            marks += ", ?";
        }
        Exec("CREATE TABLE " + table + " (" + cols + ", PRIMARY KEY (k))");
        const std::string sql = "INSERT INTO " + table + " VALUES (" + marks + ")";
        SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        SQLINTEGER v[kCols];
        SQLLEN ind[kCols];
        char text[16] = "";
        SQLLEN textInd = SQL_NTS;
        for (int c = 0; c < kCols; ++c) {
            v[c] = c * 10;
            ind[c] = 0;
            SQLBindParameter(stmt, (SQLUSMALLINT)(c + 1), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v[c], 0,
                             &ind[c]);
        }
        auto execute = [&](SQLINTEGER key) {
            v[0] = key;
            SQLRETURN rc = SQLExecute(stmt);
            out.push_back("rc " + std::to_string(rc) + (rc ? " " + KvtDiagState(SQL_HANDLE_STMT, stmt) : ""));
        };
        execute(1);
        // The fifth marker takes a text that is no number, then a character NULL.
        SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, text, sizeof text, &textInd);
        snprintf(text, sizeof text, "4x");
        execute(2);
        textInd = SQL_NULL_DATA;
        SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text, &textInd);
        execute(3);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        for (int c = 0; c < kCols - 1; ++c)
            SQLBindParameter(stmt, (SQLUSMALLINT)(c + 1), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v[c], 0,
                             &ind[c]);
        execute(4);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLINTEGER rows[kCols][3];
        SQLUSMALLINT statuses[3] = {99, 99, 99};
        for (int c = 0; c < kCols; ++c) {
            for (int r = 0; r < 3; ++r) rows[c][r] = c == 0 ? (r < 2 ? 10 + r : 1) : 100 * (r + 1) + c;
            SQLBindParameter(stmt, (SQLUSMALLINT)(c + 1), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, rows[c], 0,
                             nullptr);
        }
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
        execute(10);
        out.back() += " statuses " + std::to_string(statuses[0]) + std::to_string(statuses[1]) +
                      std::to_string(statuses[2]);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        for (const std::string& row : Query("SELECT k, c4, c8 FROM " + table + " ORDER BY k")) out.push_back(row);
        return out;
    };
    auto both = BothWays(run);
    EXPECT_EQ(both.first, both.second);
    ASSERT_EQ(13u, both.second.size());
    EXPECT_EQ("rc 0", both.second[0]);
    EXPECT_EQ("rc -1 22018", both.second[1]);
    EXPECT_EQ("rc 0", both.second[2]);
    EXPECT_EQ(0u, both.second[3].find("rc -1 07")) << both.second[3];
    EXPECT_EQ(0u, both.second[4].find("rc -1 23")) << both.second[4];
    EXPECT_NE(std::string::npos, both.second[4].find("statuses 005")) << both.second[4];
    EXPECT_EQ("1|40|80|", both.second[5]);
    EXPECT_EQ("3|<null>|80|", both.second[6]);
    EXPECT_EQ("10|104|108|", both.second[7]);
    EXPECT_EQ("11|204|208|", both.second[8]);
}

const KvtSource kArraySources[] = {
    {"H2", "tarvexbs", ENGINE_H2},
    {"PG", "tarvexhs", ENGINE_PG},
    {"PG_rewrite", "tarvexhs", ENGINE_PG},
    {"HSQLDB", "tarvexbs", ENGINE_HSQLDB},
    {"MY", "tarvexbs", ENGINE_MARIADB},
    {"MY_wide", "tarvexbw", ENGINE_MARIADB},
};
INSTANTIATE_TEST_SUITE_P(Sources, BatchArrays, ::testing::ValuesIn(kArraySources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

// The engines of every source list, HSQLDB through both library widths too.
const KvtSource kCornerSources[] = {
    kKvtSources[0], kKvtSources[1], kKvtSources[2], kKvtSources[3], kKvtSources[4], kKvtSources[5],
    {"HSQLDB_single", "tarvexbs", ENGINE_HSQLDB}, {"HSQLDB_wide", "tarvexhw", ENGINE_HSQLDB},
};
INSTANTIATE_TEST_SUITE_P(Sources, TypeCorners, ::testing::ValuesIn(kCornerSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
