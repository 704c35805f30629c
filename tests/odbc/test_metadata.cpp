// Column and type information in ODBC's terms through unixODBC, narrow and
// wide: what the result metadata says of a column's origin and type, long
// types for columns without a real bound, the catalog columns ODBC requires,
// and type information an application can build its tables from.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

using Row = std::vector<std::string>;
constexpr const char* kNull = "<null>";

// The narrow form of a character type (catalog rows keep VARCHAR narrow).
SQLSMALLINT Narrow(SQLSMALLINT t)
{
    return t == SQL_WCHAR ? SQL_CHAR : t == SQL_WVARCHAR ? SQL_VARCHAR : t == SQL_WLONGVARCHAR ? SQL_LONGVARCHAR : t;
}

bool SameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

class Metadata : public KvtStmtTest {
protected:
    void SetUp() override { Open("metadata", "kvt_md_"); }
    bool Wide() const { return std::string(GetParam().name).find("wide") != std::string::npos; }
    // Text without a length: MariaDB declares none without a bound (LONGTEXT holds 4 GiB).
    std::string UnboundedText() const { return GetParam().engine == ENGINE_MARIADB ? "LONGTEXT" : "VARCHAR"; }
    // Every row of the open result as text, NULL as kNull; closes the cursor.
    std::vector<Row> Rows(SQLHSTMT s)
    {
        SQLSMALLINT n = 0;
        SQLNumResultCols(s, &n);
        std::vector<Row> rows;
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            Row r;
            for (SQLUSMALLINT i = 1; i <= n; ++i) {
                char buf[512] = {};
                SQLLEN ind = 0;
                SQLGetData(s, i, SQL_C_CHAR, buf, sizeof buf, &ind);
                r.push_back(ind == SQL_NULL_DATA ? kNull : buf);
            }
            rows.push_back(r);
        }
        SQLFreeStmt(s, SQL_CLOSE);
        return rows;
    }
    // A name as the catalog stores it.
    std::string Stored(std::string name)
    {
        SQLUSMALLINT ic = 0;
        SQLGetInfo(dbc, SQL_IDENTIFIER_CASE, &ic, sizeof ic, nullptr);
        std::transform(name.begin(), name.end(), name.begin(), ic == SQL_IC_UPPER ? ::toupper : ::tolower);
        return name;
    }
    // SQLColumns of the test's table, by column name as stored.
    std::map<std::string, Row> Columns()
    {
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        const std::string t = Stored(table);
        EXPECT_EQ(SQL_SUCCESS, SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)t.c_str(), SQL_NTS, nullptr, 0))
            << KvtDiagState(SQL_HANDLE_STMT, s);
        std::map<std::string, Row> out;
        for (const Row& r : Rows(s)) out[r[3]] = r;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }
    std::string ColText(SQLUSMALLINT col, SQLUSMALLINT field)
    {
        char buf[256] = {};
        SQLSMALLINT len = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, col, field, buf, sizeof buf, &len, nullptr))
            << field << " " << KvtDiagState(SQL_HANDLE_STMT, stmt);
        return buf;
    }
    SQLLEN ColNum(SQLUSMALLINT col, SQLUSMALLINT field)
    {
        SQLLEN v = -12345;
        EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, col, field, nullptr, 0, nullptr, &v))
            << field << " " << KvtDiagState(SQL_HANDLE_STMT, stmt);
        return v;
    }
    // The rows SQLGetTypeInfo answers for type.
    std::vector<Row> TypeInfo(SQLSMALLINT type)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(SQL_SUCCESS, SQLGetTypeInfo(stmt, type)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        return Rows(stmt);
    }
};

// A column's type name, table, schema and own name come from the result
// metadata where the JDBC driver gives them; a BIGINT moves as 8 bytes.
TEST_P(Metadata, ColumnDescriptionsNameTheColumnsTypeAndOrigin)
{
    Exec("CREATE TABLE " + table + " (id BIGINT, txt VARCHAR(20))");
    Exec("INSERT INTO " + table + " VALUES (1, 'a')");
    const auto columns = Columns();
    ASSERT_EQ(2u, columns.size());
    const Row& id = columns.at(Stored("id"));
    const Row& txt = columns.at(Stored("txt"));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT id AS ident, txt FROM " + table)));
    // The column's own type name, as the catalog names it too.
    EXPECT_EQ(id[5], ColText(1, SQL_DESC_TYPE_NAME));
    EXPECT_EQ(txt[5], ColText(2, SQL_DESC_TYPE_NAME));
    EXPECT_EQ(8, ColNum(1, SQL_DESC_OCTET_LENGTH));
    EXPECT_TRUE(SameText("ident", ColText(1, SQL_DESC_LABEL)));
    for (SQLUSMALLINT c : {1, 2}) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(SameText(table, ColText(c, SQL_DESC_BASE_TABLE_NAME))) << ColText(c, SQL_DESC_BASE_TABLE_NAME);
        EXPECT_TRUE(SameText(table, ColText(c, SQL_DESC_TABLE_NAME)));
        // Drivers that name no schema leave it empty; one that does names the table's.
        const std::string schema = ColText(c, SQL_DESC_SCHEMA_NAME);
        EXPECT_TRUE(schema.empty() || schema == id[1]) << schema;
    }
    // pgjdbc gives the label as the column name; H2 the column's own.
    const std::string base = ColText(1, SQL_DESC_BASE_COLUMN_NAME);
    EXPECT_TRUE(SameText(GetParam().engine == ENGINE_PG ? "ident" : "id", base)) << base;
    EXPECT_TRUE(SameText("txt", ColText(2, SQL_DESC_BASE_COLUMN_NAME)));
    // An expression has no table.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT COUNT(*) FROM " + table)));
    EXPECT_EQ("", ColText(1, SQL_DESC_BASE_TABLE_NAME));
}

// The origin and type name are read when first asked for: asked only after
// every row was read (the result at its end, a read's own transaction over)
// they answer as they do before the first fetch.
TEST_P(Metadata, OriginAskedAfterTheLastRowAnswersAsBeforeTheFirst)
{
    Exec("CREATE TABLE " + table + " (id INTEGER, txt VARCHAR(20))");
    Exec("INSERT INTO " + table + " VALUES (1, 'a')");
    const std::string sql = "SELECT id, txt FROM " + table;
    const SQLUSMALLINT fields[] = {SQL_DESC_TYPE_NAME, SQL_DESC_BASE_TABLE_NAME, SQL_DESC_BASE_COLUMN_NAME,
                                   SQL_DESC_SCHEMA_NAME};
    std::vector<std::string> before;
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(sql)));
    for (SQLUSMALLINT c : {1, 2})
        for (SQLUSMALLINT f : fields) before.push_back(ColText(c, f));
    const SQLLEN updatable = ColNum(2, SQL_DESC_UPDATABLE);
    EXPECT_TRUE(SameText(table, before[1])) << before[1];
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(sql)));
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    }
    std::vector<std::string> after;
    for (SQLUSMALLINT c : {1, 2})
        for (SQLUSMALLINT f : fields) after.push_back(ColText(c, f));
    EXPECT_EQ(before, after);
    EXPECT_EQ(updatable, ColNum(2, SQL_DESC_UPDATABLE));
}

// A character or binary column without a real bound is long wherever it is
// described; one with a length keeps its type and size.
TEST_P(Metadata, UnboundedColumnsAreLongEverywhere)
{
    // Binary data without a length: each engine's own spelling (MariaDB
    // declares none without a bound; its LONG types hold 4 GiB).
    const KvtEngine engine = GetParam().engine;
    const std::string binary = engine == ENGINE_PG ? "BYTEA" : engine == ENGINE_MARIADB ? "LONGBLOB" : "VARBINARY";
    Exec("CREATE TABLE " + table + " (u " + UnboundedText() + ", b VARCHAR(30), x " + binary + ")");
    const SQLSMALLINT longType = Wide() ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    const SQLSMALLINT boundType = Wide() ? SQL_WVARCHAR : SQL_VARCHAR;
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT u, b, x FROM " + table)));
    for (auto [col, want] : {std::pair{1, longType}, std::pair{2, boundType}, std::pair{3, (SQLSMALLINT)SQL_LONGVARBINARY}}) {
        SCOPED_TRACE(col);
        SQLCHAR name[32];
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, col, name, sizeof name, &len, &type, &size, &digits, &nullable));
        EXPECT_EQ(want, type);
        EXPECT_EQ(want, ColNum(col, SQL_DESC_CONCISE_TYPE));
        if (col == 2) {
            EXPECT_EQ(30u, size);
        }
    }
    const auto columns = Columns();
    EXPECT_EQ(std::to_string(Narrow(longType)), columns.at(Stored("u"))[4]);
    EXPECT_EQ(std::to_string(Narrow(boundType)), columns.at(Stored("b"))[4]);
    EXPECT_EQ(std::to_string(SQL_LONGVARBINARY), columns.at(Stored("x"))[4]);
    // Type information: the long types are there; a character type that is
    // not long has a real bound, or takes a length.
    EXPECT_FALSE(TypeInfo(SQL_LONGVARCHAR).empty());
    for (const Row& r : TypeInfo(SQL_VARCHAR)) {
        const long long size = atoll(r[2].c_str());
        EXPECT_TRUE((size > 0 && size < 1000000000) || r[5] == "length") << r[0] << " " << r[2] << " " << r[5];
    }
}

// SQLColumns fills BUFFER_LENGTH for every type (the bytes of its default
// C type: text up to four UTF-8 bytes a character, two a UTF-16 unit);
// SQLTables names a type for every table it lists.
TEST_P(Metadata, CatalogColumnsOdbcRequiresAreFilled)
{
    Exec("CREATE TABLE " + table + " (i INTEGER, f DOUBLE PRECISION, d DATE, v VARCHAR(10), u " + UnboundedText() +
         ", n NUMERIC(10,2), bi BIGINT, ts TIMESTAMP)");
    const auto columns = Columns();
    const std::map<std::string, std::string> want = {
        {"i", "4"}, {"f", "8"}, {"d", "6"}, {"v", "40"}, {"n", "12"}, {"bi", "8"}, {"ts", "16"}, {"u", ""}};
    for (auto [name, length] : want) {
        SCOPED_TRACE(name);
        const Row& r = columns.at(Stored(name));
        if (name == "v" && atoi(r[4].c_str()) == SQL_WVARCHAR) length = "20";
        EXPECT_NE(kNull, r[7]) << "BUFFER_LENGTH";
        if (!length.empty()) {
            EXPECT_EQ(length, r[7]);
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLTables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0))
        << KvtDiagState(SQL_HANDLE_STMT, stmt);
    const auto tables = Rows(stmt);
    EXPECT_GT(tables.size(), 1u);
    bool own = false;
    for (const Row& r : tables) {
        EXPECT_NE(kNull, r[3]) << r[1] << "." << r[2];
        own = own || SameText(r[2], table);
    }
    EXPECT_TRUE(own) << "the test's table is listed";
}

// Type information in ODBC's terms: ordered by DATA_TYPE, only types an
// application can use, CREATE_PARAMS in ODBC's keywords, sizes for the
// fixed types; an application builds a table from the first row of each
// type it needs and moves values through it.
TEST_P(Metadata, TypeInfoBuildsTablesInOdbcTerms)
{
    const auto all = TypeInfo(SQL_ALL_TYPES);
    ASSERT_GT(all.size(), 5u);
    const std::vector<int> odbcTypes = {SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR, SQL_WCHAR, SQL_WVARCHAR,
                                        SQL_WLONGVARCHAR, SQL_DECIMAL, SQL_NUMERIC, SQL_SMALLINT, SQL_INTEGER,
                                        SQL_REAL, SQL_FLOAT, SQL_DOUBLE, SQL_BIT, SQL_TINYINT, SQL_BIGINT,
                                        SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY, SQL_TYPE_DATE,
                                        SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_GUID};
    int previous = -100;
    for (const Row& r : all) {
        SCOPED_TRACE(r[0]);
        const int type = atoi(r[1].c_str());
        EXPECT_NE(odbcTypes.end(), std::find(odbcTypes.begin(), odbcTypes.end(), type)) << type;
        EXPECT_LE(previous, type) << "ordered by DATA_TYPE";
        previous = type;
        if (r[5] != kNull) {
            EXPECT_TRUE(r[5] == "length" || r[5] == "precision" || r[5] == "precision,scale" || r[5] == "scale")
                << r[5];
        }
        if (type == SQL_SMALLINT || type == SQL_INTEGER || type == SQL_BIGINT) {
            EXPECT_GT(atoi(r[2].c_str()), 0);
        }
    }
    // The first row of a long type is the largest.
    const auto longs = TypeInfo(SQL_LONGVARCHAR);
    ASSERT_FALSE(longs.empty());
    for (const Row& r : longs) EXPECT_LE(atoll(r[2].c_str()), atoll(longs[0][2].c_str())) << r[0];

    // DDL from the first row of each type, its parameters filled in.
    struct Use {
        SQLSMALLINT type;
        const char* value;
    };
    const Use uses[] = {{SQL_INTEGER, "42"},   {SQL_SMALLINT, "7"},   {SQL_VARCHAR, "text"},
                        {SQL_NUMERIC, "12.25"}, {SQL_LONGVARCHAR, "long text"}, {SQL_TYPE_TIMESTAMP, "2024-01-02 03:04:05"}};
    std::string ddl = "CREATE TABLE " + table + " (";
    for (size_t i = 0; i < std::size(uses); ++i) {
        const auto rows = TypeInfo(uses[i].type);
        ASSERT_FALSE(rows.empty()) << uses[i].type;
        std::string params = rows[0][5] == kNull ? "" : rows[0][5];
        for (auto [word, value] : {std::pair{"length", "40"}, std::pair{"precision", "10"}, std::pair{"scale", "2"}})
            if (size_t at = params.find(word); at != std::string::npos) params.replace(at, strlen(word), value);
        if (uses[i].type == SQL_TYPE_TIMESTAMP) params.clear();   // the default fraction will do
        ddl += (i ? ", c" : "c") + std::to_string(i) + " " + rows[0][0] + (params.empty() ? "" : "(" + params + ")");
    }
    ddl += ")";
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(ddl))) << ddl;
    std::string insert = "INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS));
    for (size_t i = 0; i < std::size(uses); ++i)
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, uses[i].type,
                                                uses[i].type == SQL_TYPE_TIMESTAMP ? 19 : 40,
                                                uses[i].type == SQL_NUMERIC ? 2 : 0, (SQLPOINTER)uses[i].value, 0,
                                                nullptr));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT * FROM " + table)));
    const auto rows = Rows(stmt);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((Row{"42", "7", "text", "12.25", "long text"}), Row(rows[0].begin(), rows[0].begin() + 5));
}

// The first row of each type a client creates its columns from holds whole
// values: the long types a value longer than any short bound, the variable
// character type a value of the length the client asked for.
TEST_P(Metadata, TypeInfoFirstRowsHoldWholeValues)
{
    struct Case {
        SQLSMALLINT type;
        SQLSMALLINT cType;
        size_t length;
        bool optional;   // a source may offer no such type
    };
    const Case cases[] = {{SQL_LONGVARCHAR, SQL_C_CHAR, 5000, false},
                          {SQL_WLONGVARCHAR, SQL_C_CHAR, 5000, true},
                          {SQL_LONGVARBINARY, SQL_C_BINARY, 5000, false},
                          {SQL_VARCHAR, SQL_C_CHAR, 200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const auto rows = TypeInfo(c.type);
        if (rows.empty() && c.optional) continue;
        ASSERT_FALSE(rows.empty());
        std::string params = rows[0][5] == kNull ? "" : rows[0][5];
        if (c.type == SQL_VARCHAR) {
            EXPECT_EQ("length", params) << rows[0][0];
        }
        if (params == "length") params = std::to_string(c.length);
        const std::string ddl =
            "CREATE TABLE " + table + " (c " + rows[0][0] + (params.empty() ? "" : "(" + params + ")") + ")";
        ASSERT_TRUE(SQL_SUCCEEDED(Exec(ddl))) << ddl;
        std::string value(c.length, 0);
        for (size_t i = 0; i < value.size(); ++i) value[i] = (char)(c.cType == SQL_C_BINARY ? i % 251 : 'a' + i % 26);
        SQLLEN len = (SQLLEN)value.size();
        const std::string insert = "INSERT INTO " + table + " VALUES (?)";
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS));
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, c.type, value.size(), 0,
                                                value.data(), len, &len));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << rows[0][0] << " " << KvtDiagState(SQL_HANDLE_STMT, stmt);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT c FROM " + table)));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        std::string back(2 * c.length + 1, 0);
        SQLLEN ind = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, c.cType, back.data(), (SQLLEN)back.size(), &ind)));
        ASSERT_EQ((SQLLEN)value.size(), ind) << rows[0][0];
        EXPECT_EQ(value, back.substr(0, (size_t)ind)) << rows[0][0];
        SQLFreeStmt(stmt, SQL_CLOSE);
        Exec("DROP TABLE " + table);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, Metadata, ::testing::ValuesIn(kKvtSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
