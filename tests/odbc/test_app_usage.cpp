// What common ODBC applications and client libraries rely on, through
// unixODBC on H2 and PostgreSQL (single-byte and wide libraries): prepared
// SELECTs that run only when executed, connection attributes set before
// connecting, text that is never cut silently, every JDBC type with an ODBC
// type, ODBC 3 answers and readable errors.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

class AppUsage : public KvtStmtTest {
protected:
    void SetUp() override { Open("appusage", "kva_"); }
    bool Pg() const { return GetParam().engine == ENGINE_PG; }
    std::string NextVal(const std::string& seq) const
    {
        return Pg() ? "SELECT nextval('" + seq + "')" : "SELECT NEXT VALUE FOR " + seq;
    }
    // The first column of the next row as text; "<none>" at the end, "<null>" for NULL.
    std::string FetchText(SQLHSTMT s = nullptr)
    {
        s = s ? s : stmt;
        if (SQLFetch(s) != SQL_SUCCESS) return "<none>";
        char buf[256] = "";
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind))) return "<error>";
        return ind == SQL_NULL_DATA ? "<null>" : buf;
    }
    // The first column of the first row of sql, run on a statement of its own.
    std::string Scalar(const std::string& sql)
    {
        SQLHSTMT s = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        std::string v = SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) ? FetchText(s) : "<error>";
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return v;
    }
    // Prepares sql, runs it with 41 for its one marker and answers column col
    // of its first row; what went wrong otherwise.
    std::string RunWithOneMarker(const std::string& sql, SQLUSMALLINT col)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        if (SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS) != SQL_SUCCESS)
            return "<prepare " + KvtDiagState(SQL_HANDLE_STMT, stmt) + ">";
        SQLSMALLINT n = 0;
        SQLNumParams(stmt, &n);
        if (n != 1) return "<" + std::to_string(n) + " markers>";
        SQLINTEGER v = 41;
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, nullptr);
        if (SQLExecute(stmt) != SQL_SUCCESS) return "<execute " + KvtDiagState(SQL_HANDLE_STMT, stmt) + ">";
        if (SQLFetch(stmt) != SQL_SUCCESS) return "<none>";
        char buf[64] = "";
        SQLLEN ind = 0;
        if (SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof buf, &ind) != SQL_SUCCESS) return "<error>";
        return buf;
    }
    void DropSequence(const std::string& seq) { Exec("DROP SEQUENCE IF EXISTS " + seq, true); }
    bool WideLib() const { return std::string(GetParam().lib).back() == 'w'; }
    // Runs UTF-8 sql as an application of the library's kind would: the wide
    // call for a wide library, the single-byte call (UTF-8) otherwise.
    SQLRETURN ExecText(const std::string& sql)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        if (!WideLib()) return SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        std::u16string w = ToUtf16(sql);
        return SQLExecDirectW(stmt, (SQLWCHAR*)w.c_str(), SQL_NTS);
    }
    // Column col of the current row read as wide text, in UTF-8.
    std::string WideCol(SQLUSMALLINT col)
    {
        SQLWCHAR w[512] = {};
        SQLLEN len = 0;
        SQLRETURN rc = SQLGetData(stmt, col, SQL_C_WCHAR, w, sizeof w, &len);
        if (rc != SQL_SUCCESS) return "<rc " + std::to_string(rc) + " " + KvtDiagState(SQL_HANDLE_STMT, stmt) + ">";
        return len == SQL_NULL_DATA ? "<null>" : ToUtf8((const char16_t*)w);
    }
    static std::u16string ToUtf16(const std::string& in)
    {
        std::u16string out;
        for (size_t i = 0; i < in.size();) {
            unsigned char c = (unsigned char)in[i];
            int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
            for (int k = 1; k < n; ++k) cp = (cp << 6) | ((unsigned char)in[i + k] & 0x3F);
            i += n;
            if (cp >= 0x10000) {
                out += (char16_t)(0xD800 + ((cp - 0x10000) >> 10));
                out += (char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                out += (char16_t)cp;
            }
        }
        return out;
    }
    static std::string ToUtf8(const char16_t* w)
    {
        std::string out;
        for (; *w; ++w) {
            uint32_t cp = *w;
            if (cp >= 0xD800 && cp < 0xDC00 && w[1]) cp = 0x10000 + ((cp - 0xD800) << 10) + (*++w - 0xDC00);
            if (cp < 0x80) {
                out += (char)cp;
            } else if (cp < 0x800) {
                out += (char)(0xC0 | (cp >> 6));
                out += (char)(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += (char)(0xE0 | (cp >> 12));
                out += (char)(0x80 | ((cp >> 6) & 0x3F));
                out += (char)(0x80 | (cp & 0x3F));
            } else {
                out += (char)(0xF0 | (cp >> 18));
                out += (char)(0x80 | ((cp >> 12) & 0x3F));
                out += (char)(0x80 | ((cp >> 6) & 0x3F));
                out += (char)(0x80 | (cp & 0x3F));
            }
        }
        return out;
    }
};

// A prepared SELECT without markers runs at each execute and never at its
// prepare: closing the cursor before the first execute, rows inserted between
// prepare and execute, a static cursor and a SELECT that changes data.
TEST_P(AppUsage, PreparedSelectRunsAtExecuteOnly)
{
    Exec("CREATE TABLE " + table + " (id INT)");
    Exec("INSERT INTO " + table + " VALUES (1)");
    const std::string seq = table + "_sq";
    DropSequence(seq);
    Exec("CREATE SEQUENCE " + seq);

    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)("SELECT COUNT(*) FROM " + table).c_str(), SQL_NTS));
    SQLSMALLINT cols = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
    EXPECT_EQ(1, cols) << "described at prepare";
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE)) << "some libraries always close first";
    EXPECT_EQ("1", Scalar("SELECT COUNT(*) FROM " + table));
    SQLHSTMT other = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(other, (SQLCHAR*)("INSERT INTO " + table + " VALUES (2)").c_str(), SQL_NTS)));
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt));
    EXPECT_EQ("2", FetchText()) << "the execute sees the row inserted after the prepare";
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt));
    EXPECT_EQ("2", FetchText());

    // A SELECT that changes data changes nothing until it is executed.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)NextVal(seq).c_str(), SQL_NTS));
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ("1", Scalar(NextVal(seq))) << "the prepare did not take a value";

    // A static cursor runs it once.
    SQLHSTMT st = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0)));
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(st, (SQLCHAR*)NextVal(seq).c_str(), SQL_NTS));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st)));
    EXPECT_EQ("2", FetchText(st));
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    EXPECT_EQ("3", Scalar(NextVal(seq))) << "the static cursor ran the SELECT once";
    DropSequence(seq);
}

// Autocommit off and read-only access set before connecting hold after the
// connect.
TEST_P(AppUsage, ConnectionAttributesSetBeforeConnectApply)
{
    Exec("CREATE TABLE " + table + " (id INT)");
    SQLHDBC c = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &c));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    const std::string cs = KvtConnString(GetParam(), "appusage");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(c, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)))
        << KvtDiagState(SQL_HANDLE_DBC, c);
    SQLULEN ac = 99;
    ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, &ac, 0, nullptr));
    EXPECT_EQ((SQLULEN)SQL_AUTOCOMMIT_OFF, ac);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c, &s));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)("INSERT INTO " + table + " VALUES (1)").c_str(), SQL_NTS)));
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(c);
    SQLFreeHandle(SQL_HANDLE_DBC, c);
    EXPECT_EQ("0", Scalar("SELECT COUNT(*) FROM " + table)) << "the insert was rolled back, not committed";

    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &c));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c, SQL_ATTR_ACCESS_MODE, (SQLPOINTER)SQL_MODE_READ_ONLY, 0));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(c, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    SQLULEN mode = 99;
    ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(c, SQL_ATTR_ACCESS_MODE, &mode, 0, nullptr));
    EXPECT_EQ((SQLULEN)SQL_MODE_READ_ONLY, mode);
    SQLDisconnect(c);
    SQLFreeHandle(SQL_HANDLE_DBC, c);
}

// Text as long as its column allows comes back whole, however many bytes its
// characters take: bound, read with SQLGetData, narrow and wide.
TEST_P(AppUsage, TextFillingItsColumnIsNeverCut)
{
    Exec("CREATE TABLE " + table + " (a VARCHAR(3), b VARCHAR(2), c CHAR(3))");
    // H2 counts a character outside the BMP as two.
    const std::string a = "\xc3\xa4\xc3\xb6\xc3\xbc", b = Pg() ? "\xf0\x9f\x98\x80x" : "\xf0\x9f\x98\x80";
    ASSERT_TRUE(SQL_SUCCEEDED(ExecText("INSERT INTO " + table + " VALUES ('" + a + "', '" + b + "', '" + a + "')")))
        << KvtDiagState(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, ExecText("SELECT a, b, c FROM " + table));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(a, WideCol(1));
    EXPECT_EQ(b, WideCol(2));
    EXPECT_EQ(a, WideCol(3));
    SQLFreeStmt(stmt, SQL_CLOSE);
    if (WideLib()) return;
    // A single-byte application binds UTF-8 buffers.
    char ba[32] = "", bb[32] = "";
    SQLLEN la = 0, lb = 0;
    ASSERT_EQ(SQL_SUCCESS, ExecText("SELECT a, b FROM " + table));
    SQLBindCol(stmt, 1, SQL_C_CHAR, ba, sizeof ba, &la);
    SQLBindCol(stmt, 2, SQL_C_CHAR, bb, sizeof bb, &lb);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(a, std::string(ba));
    EXPECT_EQ((SQLLEN)a.size(), la);
    EXPECT_EQ(b, std::string(bb));
    SQLFreeStmt(stmt, SQL_UNBIND);
}

// Every column gets an ODBC SQL type, and its whole value: zoned times and
// timestamps keep their offset as text, arrays come as long text.
TEST_P(AppUsage, JdbcTypesWithoutOdbcCodeGetOdbcTypes)
{
    if (GetParam().engine == ENGINE_MARIADB) GTEST_SKIP() << "MariaDB has no array and no zoned time types";
    struct Case {
        const char* expr;
        const char* expect;  // the value's text starts with this
    };
    std::vector<Case> cases =
        Pg() ? std::vector<Case>{{"ARRAY[1, 2, 3]", "{1,2,3}"},
                                 {"ARRAY['abc', 'de']", "{abc,de}"}}
             : std::vector<Case>{{"ARRAY[1, 2, 3]", "[1, 2, 3]"},
                                 {"ARRAY['abc', 'de']", "[abc, de]"},
                                 {"TIMESTAMP WITH TIME ZONE '2020-01-02 03:04:05.123+01:00'", "2020-01-02 03:04:05.123+01"},
                                 {"TIME WITH TIME ZONE '10:11:12+01:00'", "10:11:12+01"}};
    const SQLSMALLINT known[] = {SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR, SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR,
                                 SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        ASSERT_EQ(SQL_SUCCESS, ExecText(std::string("SELECT ") + c.expr));
        SQLCHAR name[64];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
        EXPECT_NE(std::end(known), std::find(std::begin(known), std::end(known), type)) << "type " << type;
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        std::string v = WideCol(1);
        EXPECT_EQ(c.expect, v.substr(0, strlen(c.expect)));
        if (type != SQL_LONGVARCHAR && type != SQL_WLONGVARCHAR) {
            EXPECT_GE(size, (SQLULEN)v.size());
        }
    }
}

// Exact numerics read as text in plain notation, and SQL_C_NUMERIC takes
// every value its 128-bit mantissa holds.
TEST_P(AppUsage, DecimalsComeInPlainNotationAndWholeMantissas)
{
    if (GetParam().engine == ENGINE_MARIADB)
        GTEST_SKIP() << "MariaDB decimals keep at most 38 digits after the point: 7.70E-48 has no exact type there";
    // H2 prints these with an exponent; PostgreSQL keeps the literal's scale.
    const std::string small = "0." + std::string(47, '0') + (Pg() ? "770" : "77");
    const std::string big = "123456789012345678901234567890123456789";
    const std::string type = Pg() ? "NUMERIC" : "DECFLOAT";
    ASSERT_EQ(SQL_SUCCESS, ExecText("SELECT CAST(7.70E-48 AS " + type + "), CAST(-7.70E-48 AS " + type + "), CAST(" +
                                    big + " AS DECIMAL(39,0)), 1E3"))
        << KvtDiagState(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    char text[128] = "";
    SQLLEN len = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &len));
    EXPECT_EQ(small, std::string(text));
    EXPECT_EQ("-" + small, WideCol(2));
    SQL_NUMERIC_STRUCT num{};
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_NUMERIC, &num, sizeof num, &len))
        << KvtDiagState(SQL_HANDLE_STMT, stmt);
    unsigned __int128 want = 0, got = 0;
    for (char c : big) want = want * 10 + (unsigned)(c - '0');
    for (int i = 15; i >= 0; --i) got = got << 8 | num.val[i];
    EXPECT_TRUE(want == got) << "the 39-digit value whole";
    EXPECT_EQ(1, num.sign);
    EXPECT_EQ(0, num.scale);
    EXPECT_EQ("1000", WideCol(4));
}

// A column bound as text once, then executed again over an exact numeric in
// the same place, reads that numeric in plain notation too: row by row and
// in rowsets, whatever the text before it was.
TEST_P(AppUsage, BoundTextColumnKeepsPlainNotationAcrossExecutes)
{
    if (GetParam().engine == ENGINE_MARIADB)
        GTEST_SKIP() << "MariaDB decimals keep at most 38 digits after the point: 7.70E-48 has no exact type there";
    const std::string small = "0." + std::string(47, '0') + (Pg() ? "770" : "77");
    const std::string type = Pg() ? "NUMERIC" : "DECFLOAT";
    for (SQLULEN rowset : {1, 3}) {
        SCOPED_TRACE(rowset);
        char text[3][128] = {};
        SQLLEN len[3] = {};
        SQLULEN fetched = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_CHAR, text, sizeof text[0], len));
        for (const std::string& sql : {std::string("SELECT CAST('plain text' AS VARCHAR(80))"), "SELECT CAST(7.70E-48 AS " + type + ")"}) {
            SCOPED_TRACE(sql);
            ASSERT_EQ(SQL_SUCCESS, ExecText(sql)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(1u, fetched);
            const std::string want = sql.find("plain") != std::string::npos ? "plain text" : small;
            EXPECT_EQ(want, std::string(text[0]));
            EXPECT_EQ((SQLLEN)want.size(), len[0]);
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
}

// Exact numerics read as text keep every digit, their scale and sign, in
// rowsets and row by row: zeroes after the point, values below one, the most
// digits a 64-bit integer holds and more, NULL between values. PostgreSQL's
// NaN, which no BigDecimal holds, reads as its text among numbers.
TEST_P(AppUsage, ExactNumericsReadAsTextKeepEveryDigit)
{
    struct Case {
        const char* a;  // DECIMAL(30,4), NULL when nullptr
        const char* b;  // DECIMAL(18,0)
    };
    const std::vector<Case> cases = {
        {"0.0000", "0"},
        {"0.0500", "7"},
        {"-0.0500", "-7"},
        {nullptr, "999999999999999999"},
        {"-12.3400", "-999999999999999999"},
        {"12345678901234.5678", "100000000000000000"},
        {"123456789012345.6789", "-1"},
        {"-99999999999999999999999999.9999", "42"},
    };
    Exec("CREATE TABLE " + table + " (id INT, a DECIMAL(30,4), b DECIMAL(18,0))");
    for (size_t i = 0; i < cases.size(); ++i)
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " + (cases[i].a ? cases[i].a : "NULL") +
             ", " + cases[i].b + ")");
    for (SQLULEN rowset : {(SQLULEN)cases.size(), (SQLULEN)1}) {
        SCOPED_TRACE(rowset);
        char a[8][40] = {}, b[8][40] = {};
        SQLLEN la[8] = {}, lb[8] = {};
        SQLULEN fetched = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, ExecText("SELECT a, b FROM " + table + " ORDER BY id"));
        for (size_t i = 0; i < cases.size(); i += rowset) {
            SQLBindCol(stmt, 1, SQL_C_CHAR, a[i], sizeof a[0], &la[i]);
            SQLBindCol(stmt, 2, SQL_C_CHAR, b[i], sizeof b[0], &lb[i]);
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(rowset, fetched);
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(i);
            if (cases[i].a) {
                EXPECT_STREQ(cases[i].a, a[i]);
                EXPECT_EQ((SQLLEN)strlen(cases[i].a), la[i]);
            } else {
                EXPECT_EQ(SQL_NULL_DATA, la[i]);
            }
            EXPECT_STREQ(cases[i].b, b[i]);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
    if (!Pg()) return;
    ASSERT_EQ(SQL_SUCCESS, ExecText("SELECT CAST(x AS NUMERIC) FROM (VALUES (1, '1.5'), (2, 'NaN'), (3, '-2.25')) "
                                    "v(i, x) ORDER BY i"));
    for (const char* want : {"1.5", "NaN", "-2.25"}) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(want, WideCol(1));
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// Rows fetched one by one land where the bind offset points at each fetch,
// the offset changed in place between fetches, as an application walking its
// own array of row structures does.
TEST_P(AppUsage, BindOffsetPlacesEachRowFetchedOneByOne)
{
    struct Row {
        SQLINTEGER v;
        SQLLEN vInd;
        char t[16];
        SQLLEN tInd;
        double d;
        SQLLEN dInd;
    } rows[3] = {};
    SQLULEN offset = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].v, 0, &rows[0].vInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].t, sizeof rows[0].t, &rows[0].tInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_DOUBLE, &rows[0].d, 0, &rows[0].dInd));
    ASSERT_EQ(SQL_SUCCESS, ExecText("SELECT 1, 'one', CAST(1.5 AS DECIMAL(5,2)) UNION ALL "
                                    "SELECT 2, 'two', CAST(2.5 AS DECIMAL(5,2)) UNION ALL "
                                    "SELECT 3, 'three', CAST(3.5 AS DECIMAL(5,2)) ORDER BY 1"))
        << KvtDiagState(SQL_HANDLE_STMT, stmt);
    const int order[] = {2, 0, 1};  // the element each fetched row goes to
    for (int i = 0; i < 3; ++i) {
        offset = order[i] * sizeof(Row);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    }
    const char* names[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        const Row& r = rows[order[i]];
        SCOPED_TRACE(i);
        EXPECT_EQ(i + 1, r.v);
        EXPECT_EQ(4, r.vInd);
        EXPECT_STREQ(names[i], r.t);
        EXPECT_EQ((SQLLEN)strlen(names[i]), r.tInd);
        EXPECT_EQ(i + 1.5, r.d);
        EXPECT_EQ(8, r.dInd);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
}

// A searched UPDATE or DELETE that changes no rows answers SQL_NO_DATA, also
// prepared, with parameters, and with RETURNING on PostgreSQL; an INSERT and a
// change that touched rows answer success.
TEST_P(AppUsage, SearchedChangeOfNoRowsAnswersNoData)
{
    Exec("CREATE TABLE " + table + " (id INT, v INT)");
    Exec("INSERT INTO " + table + " VALUES (1, 10)");
    struct Case {
        std::string sql;
        SQLRETURN rc;
        SQLLEN rows;
    };
    std::vector<Case> cases = {
        {"UPDATE " + table + " SET v = 1 WHERE id = 99", SQL_NO_DATA, 0},
        {"  delete FROM " + table + " WHERE id = 99", SQL_NO_DATA, 0},
        {"UPDATE " + table + " SET v = 11 WHERE id = 1", SQL_SUCCESS, 1},
        {"INSERT INTO " + table + " SELECT * FROM " + table + " WHERE id = 99", SQL_SUCCESS, 0},
    };
    if (Pg()) {
        cases.push_back({"UPDATE " + table + " SET v = 2 WHERE id = 99 RETURNING id", SQL_NO_DATA, 0});
        cases.push_back({"UPDATE " + table + " SET v = 12 WHERE id = 1 RETURNING id", SQL_SUCCESS, -1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(c.rc, SQLExecDirect(stmt, (SQLCHAR*)c.sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        SQLLEN rows = -2;
        EXPECT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &rows));
        EXPECT_EQ(c.rows, rows);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)("DELETE FROM " + table + " WHERE id = ?").c_str(), SQL_NTS));
    SQLINTEGER id = 99;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr));
    EXPECT_EQ(SQL_NO_DATA, SQLExecute(stmt));
    id = 1;
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(stmt));
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

// A prepared change tells its result columns before it runs (a change with
// RETURNING one, a plain INSERT none), and runs as prepared after the question.
TEST_P(AppUsage, PreparedChangeTellsItsColumnsBeforeItRuns)
{
    Exec("CREATE TABLE " + table + " (id INT, v INT)");
    struct Case {
        std::string sql;
        SQLSMALLINT cols;
        std::string first;   // the first column of the first row, for a change with columns
    };
    std::vector<Case> cases = {{"INSERT INTO " + table + " VALUES (1, 10)", 0, ""}};
    if (Pg()) cases.push_back({"INSERT INTO " + table + " VALUES (2, 20) RETURNING v * 2", 1, "40"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)c.sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        SQLSMALLINT n = -1;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n));
        EXPECT_EQ(c.cols, n);
        if (c.cols > 0) {
            SQLSMALLINT type = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr));
            EXPECT_EQ(SQL_INTEGER, type);
        }
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        if (c.cols > 0) {
            EXPECT_EQ(c.first, FetchText());
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(std::to_string(cases.size()), Scalar("SELECT COUNT(*) FROM " + table));
}

// Every SQL_ERROR carries a record: fetching from a statement without a
// result set (24000), SQLGetData on a bound column (07009).
TEST_P(AppUsage, FetchWithoutResultAndGetDataOnABoundColumnExplainThemselves)
{
    Exec("CREATE TABLE " + table + " (id INT, v VARCHAR(10))");
    ASSERT_EQ(SQL_SUCCESS, ExecText("INSERT INTO " + table + " VALUES (1, 'a')"));
    EXPECT_EQ(SQL_ERROR, SQLFetch(stmt));
    EXPECT_EQ("24000", KvtDiagState(SQL_HANDLE_STMT, stmt));

    ASSERT_EQ(SQL_SUCCESS, ExecText("SELECT id, v FROM " + table));
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &ind));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_EQ(1, id);
    SQLINTEGER again = 0;
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 1, SQL_C_SLONG, &again, 0, &ind));
    EXPECT_EQ("07009", KvtDiagState(SQL_HANDLE_STMT, stmt));
    char v[16] = "";
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, v, sizeof v, &ind)) << "an unbound column reads";
    EXPECT_STREQ("a", v);
    SQLFreeStmt(stmt, SQL_UNBIND);
}

// Question marks in comments and in the data source's own quoting are text:
// SQLNumParams counts the markers, and one bound value runs the statement.
TEST_P(AppUsage, MarkersFollowCommentsAndQuoting)
{
    std::vector<std::string> texts = {"SELECT /* why ? */ CAST(? AS INT) + 1 -- and ?\n",
                                      "SELECT CAST(? AS INT) + 1, '?' -- ?"};
    if (Pg()) texts.push_back("SELECT CAST(? AS INT) + 1, E'it\\'s ?', $q$ ? $q$");
    for (const std::string& sql : texts) {
        SCOPED_TRACE(sql);
        EXPECT_EQ("42", RunWithOneMarker(sql, 1));
    }
}

// Backslashes in plain strings escape only where the server says so: the
// marker count follows standard_conforming_strings as the JDBC driver sees it.
TEST_P(AppUsage, BackslashesInStringsFollowTheServer)
{
    struct Case {
        const char* setting;   // NULL: leave the server as it is
        const char* sql;
    };
    const char* plain = "SELECT 'a\\', CAST(? AS INT) + 1, 'b'";
    const char* escaped = "SELECT 'x\\'', CAST(? AS INT) + 1";
    const char* escapedMarker = "SELECT 'it\\'s ?', CAST(? AS INT) + 1, '\\\\'";
    std::vector<Case> cases = {{nullptr, plain}};
    if (Pg()) {
        cases.push_back({"SET standard_conforming_strings = off", escaped});
        cases.push_back({"SET standard_conforming_strings = off", escapedMarker});
        cases.push_back({"SET standard_conforming_strings = on", plain});
        Exec("SET escape_string_warning = off");
    }
    if (GetParam().engine == ENGINE_MARIADB) {
        // MariaDB escapes with backslashes unless its SQL mode says otherwise.
        cases = {{nullptr, escaped}, {nullptr, escapedMarker}, {"SET sql_mode = 'NO_BACKSLASH_ESCAPES'", plain}};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        if (c.setting) Exec(c.setting);
        EXPECT_EQ("42", RunWithOneMarker(c.sql, 2));
    }
    if (Pg()) Exec("SET standard_conforming_strings = on");
}

// Function and procedure escapes take the application's markers once each, in
// order, whatever the JDBC driver's translation makes of them: the answer is
// the one of the same text with the values written in.
TEST_P(AppUsage, EscapesKeepTheNumberAndOrderOfMarkers)
{
    struct Arg {
        const char* text;   // NULL: the number
        SQLINTEGER number;
    };
    struct Case {
        const char* sql;
        std::vector<Arg> args;
    };
    const std::vector<Case> cases = {
        {"SELECT {fn LOCATE(?, ?, 2)}", {{"b", 0}, {"abcb", 0}}},
        {"SELECT {fn LOCATE({fn SUBSTRING(?, 2, 4)}, {fn SUBSTRING(?, 3)}, 3)}", {{"xcd", 0}, {"abXcdcd", 0}}},
        {"SELECT {fn RIGHT(?, ?)}, CAST(? AS INT)", {{"abcde", 0}, {nullptr, 2}, {nullptr, 7}}},
        {"SELECT {fn CONCAT(?, {fn RIGHT(?, ?)})}", {{"<", 0}, {"abcde", 0}, {nullptr, 3}}},
        {"{ call length(?) }", {{"abcd", 0}}},
        {"{ call right(?, ?) }", {{"abcde", 0}, {nullptr, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // MariaDB's CALL runs stored procedures only, never a function.
        if (GetParam().engine == ENGINE_MARIADB && strncmp(c.sql, "{ call", 6) == 0) continue;
        std::string literal = c.sql;
        for (const Arg& a : c.args)
            literal.replace(literal.find('?'), 1, a.text ? "'" + std::string(a.text) + "'" : std::to_string(a.number));
        const std::string want = Scalar(literal);
        ASSERT_NE("<error>", want) << literal;
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        std::string msg;
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)c.sql, SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt, &msg) << msg;
        SQLSMALLINT n = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumParams(stmt, &n));
        ASSERT_EQ((SQLSMALLINT)c.args.size(), n);
        std::vector<SQLLEN> lens(c.args.size(), SQL_NTS);
        for (size_t i = 0; i < c.args.size(); ++i) {
            const Arg& a = c.args[i];
            SQLRETURN rc = a.text ? SQLBindParameter(stmt, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                                     SQL_VARCHAR, 20, 0, (SQLPOINTER)a.text, 0, &lens[i])
                                  : SQLBindParameter(stmt, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_SLONG,
                                                     SQL_INTEGER, 0, 0, (SQLPOINTER)&a.number, 0, nullptr);
            ASSERT_EQ(SQL_SUCCESS, rc);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << KvtDiagState(SQL_HANDLE_STMT, stmt, &msg) << msg;
        EXPECT_EQ(want, FetchText());
    }
}

// Each set of a parameter array on a statement that returns rows gives its
// own result, in order, through SQLMoreResults.
TEST_P(AppUsage, ParameterArraysGiveEachSetsRows)
{
    Exec("CREATE TABLE " + table + " (id INT)");
    std::vector<std::string> texts = {"VALUES (CAST(? AS INT) * 10)",
                                      "WITH x(v) AS (SELECT CAST(? AS INT)) SELECT v * 10 FROM x",
                                      "/* sets */ SELECT CAST(? AS INT) * 10",
                                      Pg() || GetParam().engine == ENGINE_MARIADB
                                          ? "DELETE FROM " + table + " WHERE id = ? RETURNING id * 10"
                                           : "SELECT id * 10 FROM OLD TABLE (DELETE FROM " + table + " WHERE id = ?)"};
    constexpr SQLULEN kSets = 5;
    for (const std::string& sql : texts) {
        SCOPED_TRACE(sql);
        for (int i = 1; i <= (int)kSets; ++i) Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ")");
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLINTEGER ids[kSets] = {1, 2, 3, 4, 5};
        SQLUSMALLINT status[kSets] = {};
        SQLULEN processed = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)kSets, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(kSets, processed);
        for (SQLULEN k = 0; k < kSets; ++k) {
            SCOPED_TRACE("set " + std::to_string(k + 1));
            EXPECT_EQ(std::to_string((k + 1) * 10), FetchText());
            EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
            EXPECT_EQ(k + 1 < kSets ? SQL_SUCCESS : SQL_NO_DATA, SQLMoreResults(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
        if (sql.find("DELETE") != std::string::npos) {
            EXPECT_EQ("0", Scalar("SELECT COUNT(*) FROM " + table)) << "every set ran";
            // A first set that changes nothing is no reason to drop the others.
            Exec("INSERT INTO " + table + " VALUES (2)");
            ids[0] = 99;
            ids[1] = 2;
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr));
            EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ("<none>", FetchText());
            EXPECT_EQ(SQL_SUCCESS, SQLMoreResults(stmt));
            EXPECT_EQ("20", FetchText());
            EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(stmt));
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
        }
        Exec("DELETE FROM " + table, true);
    }
}

// A parameter set that fails is told once by SQLMoreResults; the sets after
// it still give their results.
TEST_P(AppUsage, AFailingParameterSetIsToldOnceAndTheSetsAfterItStillRun)
{
    if (GetParam().engine == ENGINE_MARIADB)
        GTEST_SKIP() << "MariaDB answers a division by zero with NULL: no parameter set fails";
    for (const char* sql : {"VALUES (10 / CAST(? AS INT))", "SELECT 10 / CAST(? AS INT)"}) {
        SCOPED_TRACE(sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLINTEGER ids[] = {1, 0, 2, 5};
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ("10", FetchText());
        EXPECT_EQ(SQL_ERROR, SQLMoreResults(stmt));
        EXPECT_EQ("22012", KvtDiagState(SQL_HANDLE_STMT, stmt));
        for (const char* want : {"5", "2"}) {
            EXPECT_EQ(SQL_SUCCESS, SQLMoreResults(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(want, FetchText());
        }
        EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(stmt));
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    }
}

// Comments before a statement's first word do not hide its kind: a SELECT is
// described at prepare and runs on a read-only connection.
TEST_P(AppUsage, CommentsBeforeTheFirstWordKeepTheStatementKind)
{
    const char* sql = "/* report */ -- of two columns\n SELECT 1 AS a, 2 AS b";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    SQLSMALLINT cols = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
    EXPECT_EQ(2, cols) << "described at prepare";
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, (SQLPOINTER)SQL_MODE_READ_ONLY, 0));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    SQLINTEGER code = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr));
    EXPECT_EQ(SQL_DIAG_SELECT_CURSOR, code);
    EXPECT_EQ("1", FetchText());
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, (SQLPOINTER)SQL_MODE_READ_WRITE, 0));
}

// A parameter length or SQLPutData length below zero that means nothing
// (not NULL, terminated text or data at execution) answers HY090 and runs nothing.
TEST_P(AppUsage, MeaninglessNegativeLengthsAnswerHY090)
{
    Exec("CREATE TABLE " + table + " (v VARCHAR(10))");
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)("INSERT INTO " + table + " VALUES (?)").c_str(), SQL_NTS));
    char v[] = "abc";
    SQLLEN len = -7;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, v, 0, &len));
    EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
    EXPECT_EQ("HY090", KvtDiagState(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ("0", Scalar("SELECT COUNT(*) FROM " + table)) << "nothing ran, not even an empty value";
    len = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(stmt));
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(stmt, &token));
    EXPECT_EQ(SQL_ERROR, SQLPutData(stmt, v, -7));
    EXPECT_EQ("HY090", KvtDiagState(SQL_HANDLE_STMT, stmt));
    SQLCancel(stmt);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

// SQLULEN statement attributes are written at their full width.
TEST_P(AppUsage, SqlulenAttributesAreWrittenWhole)
{
    for (SQLINTEGER attr : {SQL_ATTR_CURSOR_SCROLLABLE, SQL_ATTR_CURSOR_SENSITIVITY, SQL_ATTR_CONCURRENCY,
                            SQL_ATTR_CURSOR_TYPE}) {
        SQLULEN v = ~(SQLULEN)0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, attr, &v, 0, nullptr)) << attr;
        EXPECT_LT(v, 0x100000000ull) << "attribute " << attr << " left its high half unwritten";
    }
}

// SQL_DBMS_VER answers the ODBC form "##.##.####", at most the product's own
// version number after it (a distribution's build text overran the buffers
// applications size for it).
TEST_P(AppUsage, DbmsVersionHasTheOdbcForm)
{
    char ver[256] = "";
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DBMS_VER, ver, sizeof ver, &len));
    std::string v(ver);
    ASSERT_GE(v.size(), 10u) << v;
    for (size_t i = 0; i < 10; ++i) {
        if (i == 2 || i == 5) EXPECT_EQ('.', v[i]) << v;
        else EXPECT_TRUE(isdigit((unsigned char)v[i])) << v;
    }
    EXPECT_NE("00.00", v.substr(0, 5)) << v;
    if (v.size() > 10) {
        EXPECT_EQ(' ', v[10]) << v;
        EXPECT_TRUE(isdigit((unsigned char)v[11])) << v;
        EXPECT_EQ(std::string::npos, v.find_first_not_of("0123456789.", 11)) << v;
    }
    if (Pg()) {
        EXPECT_EQ(std::to_string(std::stoi(v.substr(0, 2))), Scalar("SHOW server_version_num").substr(0, 2)) << v;
    }
}

// The PostgreSQL URL options the README recommends: character parameters
// typed by the server (stringtype=unspecified) and a failed statement that
// leaves the transaction usable (autosave=always).
TEST_P(AppUsage, PostgresUrlOptionsOfTheReadme)
{
    if (!Pg()) GTEST_SKIP() << "PostgreSQL options";
    Exec("CREATE TABLE " + table + " (id INT)");
    SQLHDBC c = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &c));
    const std::string cs = KvtConnString(GetParam(), "appusage", "?stringtype=unspecified&autosave=always");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(c, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c, &s));
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s, (SQLCHAR*)("INSERT INTO " + table + " VALUES (?)").c_str(), SQL_NTS));
    char five[] = "5";
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, five, 0, nullptr));
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(s)) << "a character value into an integer column";
    SQLFreeStmt(s, SQL_RESET_PARAMS);
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(s, (SQLCHAR*)"SELECT * FROM no_such_table_at_all", SQL_NTS));
    SQLFreeStmt(s, SQL_CLOSE);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)("INSERT INTO " + table + " VALUES (6)").c_str(), SQL_NTS)))
        << "the transaction survived the failed statement: " << KvtDiagState(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(c);
    SQLFreeHandle(SQL_HANDLE_DBC, c);
    EXPECT_EQ("2", Scalar("SELECT COUNT(*) FROM " + table));
}

// An ANSI application's UTF-8 text reaches a single-byte library whole; the
// wide libraries get it from wide calls (see TextFillingItsColumnIsNeverCut).
TEST_P(AppUsage, AnsiApplicationTextReachesASingleByteLibraryWhole)
{
    if (WideLib()) GTEST_SKIP() << "single-byte libraries";
    Exec("CREATE TABLE " + table + " (v VARCHAR(10))");
    const std::string text = "gr\xc3\xbc\xc3\x9f";
    Exec("INSERT INTO " + table + " VALUES ('" + text + "')");
    EXPECT_EQ(text, Scalar("SELECT v FROM " + table));
    EXPECT_EQ("4", Scalar("SELECT CHAR_LENGTH(v) FROM " + table)) << "four characters, not six bytes";
}

// Cursor names: a made-up SQL_CUR name until one is set, a name set before
// or after the statement is prepared is kept (the driver's own where the JDBC
// driver has no named cursors), names too long or of the driver's own form
// answer 34000.
TEST_P(AppUsage, CursorNamesAreMadeKeptAndChecked)
{
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
    SQLCHAR name[128] = "";
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetCursorName(s, name, sizeof name, &len)) << KvtDiagState(SQL_HANDLE_STMT, s);
    EXPECT_EQ(0, strncmp((char*)name, "SQL_CUR", 7)) << name;
    EXPECT_EQ((SQLSMALLINT)strlen((char*)name), len);
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(s, (SQLCHAR*)"orders_cursor", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)"SELECT 1", SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQL_SUCCESS, SQLGetCursorName(s, name, sizeof name, &len));
    EXPECT_STREQ("orders_cursor", (char*)name) << "set before the statement existed and kept";
    SQLCHAR small[4];
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetCursorName(s, small, sizeof small, &len));
    EXPECT_EQ(13, len);
    SQLFreeStmt(s, SQL_CLOSE);
    // A name set on a statement that exists already serves the next execution
    // too, also where the JDBC driver names no cursors.
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(s, (SQLCHAR*)"lines_cursor", SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)"SELECT 2", SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQL_SUCCESS, SQLGetCursorName(s, name, sizeof name, &len));
    EXPECT_STREQ("lines_cursor", (char*)name);
    SQLFreeStmt(s, SQL_CLOSE);
    SQLUSMALLINT maxLen = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_MAX_CURSOR_NAME_LEN, &maxLen, sizeof maxLen, nullptr));
    if (maxLen > 0) {
        const std::string tooLong(maxLen + 1u, 'c');
        EXPECT_EQ(SQL_ERROR, SQLSetCursorName(s, (SQLCHAR*)tooLong.c_str(), SQL_NTS));
        EXPECT_EQ("34000", KvtDiagState(SQL_HANDLE_STMT, s));
    }
    EXPECT_EQ(SQL_ERROR, SQLSetCursorName(s, (SQLCHAR*)"SQL_CUR7", SQL_NTS));
    EXPECT_EQ("34000", KvtDiagState(SQL_HANDLE_STMT, s));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A DataSource whose property list carries the user and password connects
// with them when the connection string names no UID and PWD.
TEST_P(AppUsage, DataSourceCredentialsInTheBeanListAreUsed)
{
    const std::string lib = std::string("DRIVER={Korvanta ") + GetParam().lib + "};";
    const std::string cs =
        Pg() ? lib + "JDBC=org.postgresql.ds.PGSimpleDataSource;URL={ServerName=127.0.0.1;PortNumber=" +
                   KvtEnv("KVT_PG_PORT") + ";DatabaseName=postgres;User=" + KvtEnv("KVT_PG_USER") +
                   ";Password=" + KvtEnv("KVT_PG_PASSWORD") + "}"
             : lib + "JDBC=org.h2.jdbcx.JdbcDataSource;URL={URL=jdbc:h2:mem:appusage_ds;User=bean;Password=secret}";
    SQLHDBC c = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &c));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(c, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)))
        << KvtDiagState(SQL_HANDLE_DBC, c);
    SQLCHAR user[64] = "";
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(c, SQL_USER_NAME, user, sizeof user, &len))) {
        std::string u((char*)user);
        for (char& ch : u) ch = (char)tolower((unsigned char)ch);
        EXPECT_EQ(Pg() ? KvtEnv("KVT_PG_USER") : "bean", u);
    }
    SQLDisconnect(c);
    SQLFreeHandle(SQL_HANDLE_DBC, c);
}

INSTANTIATE_TEST_SUITE_P(Sources, AppUsage, ::testing::ValuesIn(kKvtSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
