// The CSV-file JDBC driver as a data source: a directory of CSV files that is
// read-only, has no transactions and describes a prepared statement only by
// running it. What the tests expect of it comes from its JDBC metadata.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "odbc_harness.h"

namespace {

constexpr int kBigRows = 200000;

// Text with a quote, a comma and letters outside ASCII (a 4-byte one too).
struct Person {
    int id;
    const char* csvLine;   // as written in the file
    const char* name;      // the value read back (UTF-8)
    const char* city;
};
const Person kPeople[] = {
    {1, "1,\"Smith, John\",Z\xc3\xbcrich", "Smith, John", "Z\xc3\xbcrich"},
    {2, "2,\"O\"\"Brien\",M\xc3\xbcnchen", "O\"Brien", "M\xc3\xbcnchen"},
    {3, "3,\"line, \"\"quoted\"\", end\",\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80", "line, \"quoted\", end",
     "\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80"},
};

class CsvSource : public ::testing::TestWithParam<KvtLibrary> {
protected:
    static void SetUpTestSuite()
    {
        KvtWriteOdbcConfig();
        dir = MakeTempDir("csv");
        std::ofstream people(dir + "/people.csv");
        people << "id,name,city\n";
        for (const Person& p : kPeople) people << p.csvLine << "\n";
        people.close();
        std::ofstream items(dir + "/items.csv");
        items << "id,label\n";
        for (int i = 1; i <= 10; ++i) items << i << ",item" << i << "\n";
        items.close();
        std::ofstream big(dir + "/big.csv");
        big << "n,v\n";
        for (int i = 1; i <= kBigRows; ++i) big << i << ",v" << i << "\n";
        big.close();
        peopleFile = ReadFile(dir + "/people.csv");
    }
    void SetUp() override
    {
        const char* cp = getenv("CLASSPATH");
        if (!cp || !strstr(cp, "csvjdbc")) GTEST_SKIP() << "no CSV JDBC driver on CLASSPATH";
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        const std::string cs = KvtCsvConnString(GetParam().name, dir);
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << KvtDiagState(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }
    void TearDown() override
    {
        if (!dbc) return;
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        // Nothing the tests did changed a file.
        EXPECT_EQ(peopleFile, ReadFile(dir + "/people.csv"));
    }
    std::string State(std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, stmt, msg); }
    std::string Text(SQLUSMALLINT col)
    {
        SQLWCHAR buf[256] = {};
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt, col, SQL_C_WCHAR, buf, sizeof buf, &ind))) return "<error " + State() + ">";
        std::string out;
        for (SQLWCHAR* p = buf; *p; ++p) out += std::to_string(*p) + ".";
        return out;
    }
    static std::string Units(const std::u16string& s)
    {
        std::string out;
        for (char16_t c : s) out += std::to_string((unsigned)c) + ".";
        return out;
    }
    // Column col of every row left in the result, as text.
    std::vector<std::string> ColumnValues(SQLUSMALLINT col)
    {
        std::vector<std::string> out;
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            SQLCHAR text[128] = {};
            SQLLEN ind = 0;
            SQLGetData(stmt, col, SQL_C_CHAR, text, sizeof text, &ind);
            out.push_back((char*)text);
        }
        return out;
    }
    SQLUINTEGER InfoMask(SQLUSMALLINT type)
    {
        SQLUINTEGER v = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, type, &v, sizeof v, nullptr));
        return v;
    }
    static inline std::string dir, peopleFile;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
};

// A SELECT over a large file runs once: its aggregate counts the file's rows
// once, through SQLExecDirect and through a prepare that describes it.
TEST_P(CsvSource, AggregateOfALargeFileCountsItOnce)
{
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT COUNT(*) FROM big", SQL_NTS)) << State();
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &ind));
    EXPECT_EQ(kBigRows, n);
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)"SELECT COUNT(*) AS c FROM big", SQL_NTS)) << State();
    SQLSMALLINT cols = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
    EXPECT_EQ(1, cols);
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &ind));
    EXPECT_EQ(kBigRows, n);
}

// Values with quotes, commas and letters outside ASCII come back as written;
// the columns are described before the execution from the run that describes.
TEST_P(CsvSource, ExecuteAndDescribeQuotedValues)
{
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)"SELECT id, name, city FROM people", SQL_NTS)) << State();
    SQLSMALLINT cols = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
    ASSERT_EQ(3, cols);
    const char* names[] = {"ID", "NAME", "CITY"};
    for (SQLUSMALLINT c = 1; c <= 3; ++c) {
        SQLCHAR name[64] = {};
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, c, name, sizeof name, &len, &type, &size, &digits, &nullable));
        EXPECT_STRCASEEQ(names[c - 1], (char*)name);
    }
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << State();
    for (const Person& p : kPeople) {
        SCOPED_TRACE(p.id);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << State();
        EXPECT_EQ(Units(KvtUtf16(std::to_string(p.id))), Text(1));
        EXPECT_EQ(Units(KvtUtf16(p.name)), Text(2));
        EXPECT_EQ(Units(KvtUtf16(p.city)), Text(3));
    }
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
}

// A prepared SELECT reads the file as it is when it executes: a run made at
// the prepare to describe it (or none) never stands in for an execution,
// and executing it again counts the file once.
struct RereadCase {
    const char* name;
    bool describe;   // SQLNumResultCols and SQLDescribeCol between the prepare and the rewrite
};
constexpr RereadCase kRereadCases[] = {{"prepare, rewrite, execute", false},
                                       {"prepare, describe, rewrite, execute", true}};

TEST_P(CsvSource, PreparedSelectReadsTheFileAsItExecutes)
{
    const std::string file = dir + "/grow_" + GetParam().name + ".csv";
    const std::string table = "grow_" + std::string(GetParam().name);
    auto write = [&](int rows) {
        std::ofstream out(file, std::ios::trunc);
        out << "n\n";
        for (int i = 1; i <= rows; ++i) out << i << "\n";
    };
    auto count = [&]() {
        SQLINTEGER n = -1;
        SQLLEN ind = 0;
        if (SQLExecute(stmt) != SQL_SUCCESS) return -100;
        if (SQLFetch(stmt) != SQL_SUCCESS || SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &ind) != SQL_SUCCESS) n = -200;
        if (SQLFetch(stmt) != SQL_NO_DATA) n = -300;
        SQLFreeStmt(stmt, SQL_CLOSE);
        return (int)n;
    };
    for (const RereadCase& c : kRereadCases) {
        SCOPED_TRACE(c.name);
        write(5);
        const std::string sql = "SELECT COUNT(*) AS c FROM " + table;
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State();
        if (c.describe) {
            SQLSMALLINT cols = 0, type = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
            EXPECT_EQ(1, cols);
            ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr));
        }
        write(7);
        EXPECT_EQ(7, count()) << "the first execution reads the file as it is now";
        EXPECT_EQ(7, count()) << "a second execution counts the file once";
        write(2);
        EXPECT_EQ(2, count());
    }
    std::remove(file.c_str());
}

// The catalog calls list the files as tables and their header as columns.
TEST_P(CsvSource, CatalogListsFilesAndColumns)
{
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)) << State();
    const std::vector<std::string> tables = ColumnValues(3);
    for (const char* t : {"big", "items", "people"})
        EXPECT_NE(tables.end(), std::find_if(tables.begin(), tables.end(), [t](const std::string& n) {
                      return strcasecmp(n.c_str(), t) == 0;
                  })) << t;
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"people", SQL_NTS, nullptr, 0)) << State();
    const std::vector<std::string> columns = ColumnValues(4);
    ASSERT_EQ(3u, columns.size());
    EXPECT_STRCASEEQ("name", columns[1].c_str());
}

// A static cursor scrolls over a file's rows.
TEST_P(CsvSource, StaticCursorScrolls)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0)));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, label FROM items", SQL_NTS)) << State();
    auto at = [&](SQLSMALLINT how, SQLLEN offset) {
        if (!SQL_SUCCEEDED(SQLFetchScroll(stmt, how, offset))) return -1;
        SQLCHAR v[16] = {};
        SQLLEN ind = 0;
        SQLGetData(stmt, 1, SQL_C_CHAR, v, sizeof v, &ind);
        return atoi((char*)v);
    };
    EXPECT_EQ(10, at(SQL_FETCH_LAST, 0));
    EXPECT_EQ(3, at(SQL_FETCH_ABSOLUTE, 3));
    EXPECT_EQ(2, at(SQL_FETCH_PRIOR, 0));
    EXPECT_EQ(1, at(SQL_FETCH_FIRST, 0));
    SQLLEN count = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
}

// A read-only data source claims no changes: the cursor attributes and the
// positioned operations offer no update, delete or add.
TEST_P(CsvSource, ReadOnlySourceClaimsNoChanges)
{
    SQLCHAR ro[8] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DATA_SOURCE_READ_ONLY, ro, sizeof ro, nullptr));
    ASSERT_STREQ("Y", (char*)ro) << "the CSV driver's metadata says it is read-only";
    const SQLUINTEGER changes = SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE | SQL_CA1_BULK_ADD |
                                SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK |
                                SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE | SQL_CA1_SELECT_FOR_UPDATE;
    for (SQLUSMALLINT type : {SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES1,
                              SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1}) {
        const SQLUINTEGER v = InfoMask(type);
        EXPECT_EQ(0u, v & changes) << "information type " << type;
        EXPECT_NE(0u, v & SQL_CA1_NEXT) << "information type " << type << " still reads";
    }
    const SQLUINTEGER pos = InfoMask(SQL_POS_OPERATIONS);
    EXPECT_EQ(0u, pos & (SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD));
    EXPECT_NE(0u, pos & SQL_POS_POSITION);
}

// What the read-only source cannot do ends with a clear error, and no file
// changes: a query on a file that is not there, an INSERT, an update through
// a cursor, and transaction settings the JDBC driver does not have (auto-commit
// off is answered with 01S02: the data source commits every statement).
TEST_P(CsvSource, BadRequestsGiveClearErrors)
{
    std::string msg;
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM no_such_file", SQL_NTS));
    State(&msg);
    EXPECT_NE(std::string::npos, msg.find("no_such_file")) << msg;
    SQLFreeStmt(stmt, SQL_CLOSE);

    // Data changes are refused as the data source's metadata says it is read-only.
    for (const char* change : {"INSERT INTO people VALUES (4, 'x', 'y')", "UPDATE people SET name = 'x'",
                               "DELETE FROM people"}) {
        EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, (SQLCHAR*)change, SQL_NTS)) << change;
        EXPECT_FALSE(State(&msg).empty());
        EXPECT_NE(std::string::npos, msg.find("read-only")) << change << ": " << msg;
        SQLFreeStmt(stmt, SQL_CLOSE);
    }

    // An update through a cursor: the cursor is read-only, the update refused.
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, name FROM people", SQL_NTS))) << State();
    SQLCHAR name[64] = "changed";
    SQLLEN ind = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << State();
    strcpy((char*)name, "changed");
    ind = SQL_NTS;
    EXPECT_EQ(SQL_ERROR, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    EXPECT_FALSE(State(&msg).empty()) << msg;
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);

    // No isolation levels: asking for one is an optional feature not implemented.
    EXPECT_EQ(SQL_ERROR, SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_SERIALIZABLE, 0));
    EXPECT_EQ("HYC00", KvtDiagState(SQL_HANDLE_DBC, dbc, &msg)) << msg;
    EXPECT_EQ(std::string::npos, msg.find("java.lang.")) << "a readable message: " << msg;

    // No transactions: auto-commit stays on, and the application is told so.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    EXPECT_EQ("01S02", KvtDiagState(SQL_HANDLE_DBC, dbc, &msg)) << msg;
    EXPECT_NE(std::string::npos, msg.find("no transactions")) << msg;
    SQLUINTEGER autoCommit = 99;
    ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autoCommit, 0, nullptr));
    EXPECT_EQ((SQLUINTEGER)SQL_AUTOCOMMIT_ON, autoCommit);
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
}

INSTANTIATE_TEST_SUITE_P(Libs, CsvSource, ::testing::ValuesIn(kKvtLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
