// Value comparison over every type of each engine, through unixODBC: a
// table of one key, one short text and one column of the type, under a
// keyset-driven and a static cursor with SQL_CONCUR_VALUES, the column in
// the select list (bound, so the update writes it back) and outside it.
// Another connection changes the column or leaves it: a change is never
// lost (a conflict, 01001, that writes nothing, or an update that leaves
// their value), and a row nobody changed is updated, its value kept. A text
// also changes only its case or gains trailing spaces (changes a collation
// may be blind to), or their change is committed while the update waits for
// their lock. H2, PostgreSQL, MariaDB, HSQLDB, and Derby both embedded and
// through its network server (skipped where no server was started).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "odbc_harness.h"

namespace {

// A column type, a value for it and another connection's value (SQL
// expressions). Where the column's value read as text does not go back as
// the same value (JSON text stored as a JSON string, a year read as a date,
// geometry, arrays, money from a floating-point parameter), the cursor
// leaves the column unwritten: the comparison is what is
// under test here, not that conversion.
// The value read as text goes back unchanged: always, never, or only where
// text parameters go untyped (PostgreSQL takes them for its own types then).
constexpr int kText = 1, kNoText = 0, kUntypedText = 2;

struct TypeCase {
    const char* type;
    const char* mine;
    const char* theirs;
    int asText = kText;   // whether the value read as text is written back (else the cursor does not write it)
    const char* read = "v";   // what the second connection reads of it
};

const TypeCase kPgTypes[] = {
    {"smallint", "1", "2"}, {"integer", "1", "2"}, {"bigint", "1", "2"}, {"numeric(10,2)", "1.50", "2.25"},
    {"numeric", "0.000000001", "-2.25"},
    {"real", "1.5", "2.5"}, {"double precision", "1.5", "2.5"}, {"money", "12.34", "56.78", kNoText},
    {"real", "'-0'", "0"}, {"double precision", "'-0'", "0"},   // a change "=" cannot see
    {"char(5)", "'ab'", "'cd'"}, {"varchar(20)", "'ab'", "'cd'"}, {"text", "'ab'", "'cd'"},
    {"bytea", "decode('0102', 'hex')", "decode('0304', 'hex')"}, {"boolean", "true", "false"},
    {"date", "'2020-01-02'", "'2021-03-04'"}, {"time", "'10:00:00'", "'11:30:00'"},
    {"timetz", "'10:00:00+02'", "'11:00:00+02'", kUntypedText},
    {"timestamp", "'2020-01-02 10:00:00'", "'2021-01-02 10:00:00'"},
    {"timestamptz", "'2020-01-02 10:00:00+00'", "'2021-01-02 10:00:00+00'", kUntypedText},
    {"interval", "'1 day'", "'2 hours'", kUntypedText},
    {"uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "'b0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", kUntypedText},
    {"json", "'{\"a\": 1}'", "'{\"a\": 2}'", kUntypedText}, {"jsonb", "'{\"a\": 1}'", "'{\"a\": 2}'", kUntypedText},
    {"xml", "'<a/>'", "'<b/>'", kUntypedText}, {"point", "'(1,2)'", "'(3,4)'", kUntypedText},
    {"line", "'{1,2,3}'", "'{1,2,4}'", kUntypedText}, {"lseg", "'[(1,2),(3,4)]'", "'[(1,2),(3,5)]'", kUntypedText},
    {"box", "'((3,4),(1,2))'", "'((3,5),(1,2))'", kUntypedText},
    {"path", "'((1,2),(3,4))'", "'((1,2),(3,5))'", kUntypedText},
    {"polygon", "'((1,2),(3,4),(5,6))'", "'((1,2),(3,4),(5,7))'", kUntypedText},
    {"circle", "'<(1,2),3>'", "'<(1,2),4>'", kUntypedText}, {"inet", "'10.0.0.1'", "'10.0.0.2'", kUntypedText},
    {"cidr", "'10.0.0.0/8'", "'11.0.0.0/8'", kUntypedText},
    {"macaddr", "'08:00:2b:01:02:03'", "'08:00:2b:01:02:04'", kUntypedText},
    {"varbit", "B'10'", "B'11'", kUntypedText}, {"int4range", "'[1,5)'", "'[2,6)'", kUntypedText},
    {"tsvector", "'a b'", "'c d'", kUntypedText}, {"integer[]", "'{1,2}'", "'{3,4}'", kUntypedText},
    {"name", "'ab'", "'cd'"},
};

const TypeCase kMyTypes[] = {
    {"TINYINT", "1", "2"}, {"SMALLINT", "1", "2"}, {"INT", "1", "2"}, {"BIGINT", "1", "2"},
    {"DECIMAL(10,2)", "1.50", "2.25"}, {"FLOAT", "1.5", "2.5"}, {"DOUBLE", "1.5", "2.5"},
    {"CHAR(5)", "'ab'", "'cd'"}, {"VARCHAR(20)", "'ab'", "'cd'"}, {"TEXT", "'ab'", "'cd'"},
    {"LONGTEXT", "'ab'", "'cd'"}, {"BLOB", "X'0102'", "X'0304'"}, {"VARBINARY(10)", "X'0102'", "X'0304'"},
    {"DATE", "'2020-01-02'", "'2021-03-04'"}, {"TIME", "'10:00:00'", "'11:30:00'"},
    {"DATETIME", "'2020-01-02 10:00:00'", "'2021-01-02 10:00:00'"},
    {"TIMESTAMP NULL", "'2020-01-02 10:00:00'", "'2021-01-02 10:00:00'"}, {"YEAR", "2020", "2021", kNoText},
    {"BIT(3)", "b'101'", "b'110'"}, {"ENUM('x','y')", "'x'", "'y'"}, {"SET('x','y')", "'x'", "'x,y'"},
    {"JSON", "'{\"a\": 1}'", "'{\"a\": 2}'"},
    {"POINT", "ST_GeomFromText('POINT(1 2)')", "ST_GeomFromText('POINT(3 4)')", kNoText, "ST_AsText(v)"},
    {"GEOMETRY", "ST_GeomFromText('POINT(1 2)')", "ST_GeomFromText('LINESTRING(1 2, 3 4)')", kNoText,
     "ST_AsText(v)"},
    {"LINESTRING", "ST_GeomFromText('LINESTRING(1 2, 3 4)')", "ST_GeomFromText('LINESTRING(1 2, 3 5)')", kNoText,
     "ST_AsText(v)"},
};

const TypeCase kH2Types[] = {
    {"INTEGER", "1", "2"}, {"BIGINT", "1", "2"}, {"DECIMAL(10,2)", "1.50", "2.25"}, {"REAL", "1.5", "2.5"},
    {"DOUBLE PRECISION", "1.5", "2.5"}, {"CHAR(5)", "'ab'", "'cd'"}, {"VARCHAR(20)", "'ab'", "'cd'"},
    {"VARCHAR", "'ab'", "'cd'"}, {"CLOB", "'ab'", "'cd'"}, {"BLOB", "X'0102'", "X'0304'"},
    {"VARBINARY(10)", "X'0102'", "X'0304'"}, {"BOOLEAN", "TRUE", "FALSE"},
    {"DATE", "DATE '2020-01-02'", "DATE '2021-03-04'"},
    {"TIME", "TIME '10:00:00'", "TIME '11:30:00'"},
    {"TIMESTAMP", "TIMESTAMP '2020-01-02 10:00:00'", "TIMESTAMP '2021-01-02 10:00:00'"},
    {"TIMESTAMP WITH TIME ZONE", "TIMESTAMP WITH TIME ZONE '2020-01-02 10:00:00+00'",
     "TIMESTAMP WITH TIME ZONE '2021-01-02 10:00:00+00'"},
    {"UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "'b0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", kNoText},
    {"JSON", "JSON '{\"a\":1}'", "JSON '{\"a\":2}'", kNoText}, {"INTEGER ARRAY", "ARRAY[1,2]", "ARRAY[3,4]", kNoText},
    {"INTERVAL DAY", "INTERVAL '1' DAY", "INTERVAL '2' DAY"}, {"ENUM('x','y')", "'x'", "'y'"},
};

const TypeCase kDerbyTypes[] = {
    {"SMALLINT", "1", "2"}, {"INTEGER", "1", "2"}, {"BIGINT", "1", "2"}, {"DECIMAL(10,2)", "1.50", "2.25"},
    {"REAL", "1.5", "2.5"}, {"DOUBLE", "1.5", "2.5"}, {"CHAR(5)", "'ab'", "'cd'"}, {"VARCHAR(20)", "'ab'", "'cd'"},
    {"LONG VARCHAR", "'ab'", "'cd'"}, {"CLOB", "'ab'", "'cd'"},
    {"BLOB", "CAST(X'0102' AS BLOB)", "CAST(X'0304' AS BLOB)"},
    {"VARCHAR(10) FOR BIT DATA", "X'0102'", "X'0304'"}, {"LONG VARCHAR FOR BIT DATA", "X'0102'", "X'0304'"},
    {"BOOLEAN", "TRUE", "FALSE"}, {"DATE", "DATE('2020-01-02')", "DATE('2021-03-04')"},
    {"TIME", "TIME('10:00:00')", "TIME('11:30:00')"},
    {"TIMESTAMP", "TIMESTAMP('2020-01-02 10:00:00')", "TIMESTAMP('2021-01-02 10:00:00')"},
};

const TypeCase kHsqlTypes[] = {
    {"INTEGER", "1", "2"}, {"DECIMAL(10,2)", "1.50", "2.25"}, {"DOUBLE", "1.5", "2.5"},
    {"CHAR(5)", "'ab'", "'cd'"}, {"VARCHAR(20)", "'ab'", "'cd'"}, {"LONGVARCHAR", "'ab'", "'cd'"},
    {"VARBINARY(10)", "X'0102'", "X'0304'"}, {"BOOLEAN", "TRUE", "FALSE"},
    {"DATE", "DATE '2020-01-02'", "DATE '2021-03-04'"},
    {"TIMESTAMP", "TIMESTAMP '2020-01-02 10:00:00'", "TIMESTAMP '2021-01-02 10:00:00'"},
};

// SQLite compares text by the collation its column declares; an expression
// of it (a function's result, a parameter) compares byte for byte.
const TypeCase kLiteTypes[] = {
    {"INTEGER", "1", "2"}, {"REAL", "1.5", "2.5"}, {"TEXT", "'ab'", "'cd'"}, {"TEXT COLLATE NOCASE", "'ab'", "'cd'"},
    {"BLOB", "X'0102'", "X'0304'"},
};

struct TypeSource {
    const char* name;
    std::string (*connString)();
    const TypeCase* types;
    size_t count;
    bool dropIfExists;
    bool untypedText = false;
    std::string (*wideConnString)() = nullptr;   // the same source through the wide library
};

// With its default, pgjdbc reads values of some types in another form once
// it has run a statement's text five times (a point (1,2) as (1.0,2.0)), and
// the driver's own comparison takes that for a change (a false 01001 that
// writes nothing): the table runs with its server-side preparing off, once
// with text parameters typed as character (as pgjdbc sends them by default)
// and once untyped, so that PostgreSQL takes the text written back for its
// own types (json, point, inet ...).
std::string PgConn()
{
    return KvtSourceAvailable(kKvtSources[2]) ? KvtConnString(kKvtSources[2], "", "?prepareThreshold=0") : "";
}
std::string PgUntypedConn()
{
    return KvtSourceAvailable(kKvtSources[2])
               ? KvtConnString(kKvtSources[2], "", "?prepareThreshold=0&stringtype=unspecified")
               : "";
}
std::string MyConn() { return KvtSourceAvailable(kKvtSources[4]) ? KvtConnString(kKvtSources[4], "") : ""; }
std::string MyWideConn() { return KvtSourceAvailable(kKvtSources[5]) ? KvtConnString(kKvtSources[5], "") : ""; }
// H2 waits long enough for a lock that another connection releases.
std::string H2Conn() { return KvtConnString(kKvtSources[0], "comparetypes;LOCK_TIMEOUT=20000"); }
std::string H2WideConn() { return KvtConnString(kKvtSources[1], "comparetypes;LOCK_TIMEOUT=20000"); }
std::string HsqlConn() { return KvtConnString(KvtSource{"HSQLDB", "tarvexbs", ENGINE_HSQLDB}, "comparetypes"); }
std::string DerbyConn() { return KvtDerbyConnString("tarvexbs", "kvt"); }
// The embedded engine runs where derby.jar is on the class path.
std::string DerbyEmbeddedConn()
{
    if (KvtEnv("CLASSPATH").find("/derby.jar") == std::string::npos) return "";
    return "DRIVER={Korvanta tarvexbs};JDBC=org.apache.derby.jdbc.EmbeddedDriver;"
           "URL={jdbc:derby:memory:comparetypes;create=true};UID=app;PWD=app";
}

// A file in write-ahead-log mode, so that the second connection writes
// while the cursor reads.
std::string LiteIn(const char* lib)
{
    if (KvtEnv("CLASSPATH").find("sqlite-jdbc") == std::string::npos) return "";
    static const std::string dir = MakeTempDir("comparetypes");
    return std::string("DRIVER={Korvanta ") + lib + "};JDBC=org.sqlite.JDBC;URL={jdbc:sqlite:" + dir +
           "/comparetypes.db?journal_mode=WAL&busy_timeout=5000}";
}
std::string LiteConn() { return LiteIn("tarvexbs"); }
std::string LiteWideConn() { return LiteIn("tarvexbw"); }

const TypeSource kTypeSources[] = {
    {"H2", H2Conn, kH2Types, std::size(kH2Types), true, false, H2WideConn},
    {"PG", PgConn, kPgTypes, std::size(kPgTypes), true},
    {"PG_untyped", PgUntypedConn, kPgTypes, std::size(kPgTypes), true, true},
    {"MY", MyConn, kMyTypes, std::size(kMyTypes), true, false, MyWideConn},
    {"HSQLDB", HsqlConn, kHsqlTypes, std::size(kHsqlTypes), true},
    {"Derby", DerbyConn, kDerbyTypes, std::size(kDerbyTypes), false},
    {"DerbyEmbedded", DerbyEmbeddedConn, kDerbyTypes, std::size(kDerbyTypes), false},
    {"SQLite", LiteConn, kLiteTypes, std::size(kLiteTypes), true, false, LiteWideConn},
};

struct Kind {
    const char* name;
    SQLULEN type;
};
const Kind kKinds[] = {{"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN}, {"static", SQL_CURSOR_STATIC}};

// Another connection's change of the column after the fetch: none, to their
// value, its letters' case, trailing spaces appended, or their value
// committed while the cursor's update waits for their lock (after the
// cursor read the row again where it does). The last three for texts only.
struct Change {
    const char* name;
    const char* set;   // the new value, "" none; NULL their value
    bool textOnly;
    bool waits;
};
const Change kChanges[] = {
    {"unchanged", "", false, false},
    {"changed underneath", nullptr, false, false},
    {"case changed", "UPPER(v)", true, false},
    {"trailing spaces", "{fn CONCAT(v, '  ')}", true, false},
    {"changed while the update waits", nullptr, true, true},
};

bool IsTextType(const std::string& type)
{
    std::string t;
    for (char ch : type) t += (char)toupper((unsigned char)ch);
    return (t.find("CHAR") != std::string::npos || t.find("TEXT") != std::string::npos ||
            t.find("CLOB") != std::string::npos) &&
           t.find("BIT DATA") == std::string::npos;
}

// The bound rowset of "SELECT id, tag, v", row-wise by column arrays.
struct Rowset {
    SQLUSMALLINT statuses[3] = {};
    SQLINTEGER id[3] = {};
    char tag[3][21] = {}, v[3][64] = {};
    SQLLEN idInd[3] = {}, tagInd[3] = {}, vInd[3] = {};
};

class CompareTypes : public ::testing::TestWithParam<TypeSource> {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
    void SetUp() override
    {
        connString = GetParam().connString();
        if (connString.empty()) GTEST_SKIP() << "no server for " << GetParam().name;
        for (auto [e, d] : {std::pair{&env, &dbc}, std::pair{&env2, &dbc2}})
            ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString, e, d))) << KvtDiagState(SQL_HANDLE_DBC, *d);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &stmt2));
        table = std::string("KVT_CT_") + GetParam().name;
    }
    void TearDown() override
    {
        if (stmt) {
            SQLFreeStmt(stmt, SQL_CLOSE);
            Exec(stmt2, "DROP TABLE " + table, true);
        }
        for (SQLHSTMT s : {stmt, stmt2})
            if (s) SQLFreeHandle(SQL_HANDLE_STMT, s);
        for (auto [e, d] : {std::pair{env, dbc}, std::pair{env2, dbc2}}) {
            if (d) {
                SQLDisconnect(d);
                SQLFreeHandle(SQL_HANDLE_DBC, d);
            }
            if (e) SQLFreeHandle(SQL_HANDLE_ENV, e);
        }
    }
    void Exec(SQLHSTMT s, const std::string& sql, bool quiet = false)
    {
        SQLFreeStmt(s, SQL_CLOSE);
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!quiet) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << KvtDiagState(SQL_HANDLE_STMT, s);
        }
        SQLFreeStmt(s, SQL_CLOSE);
    }
    // A fresh statement of the cursor type under value concurrency over
    // "SELECT id, tag, v" of the table, its first rowset of up to three rows
    // fetched into rs.
    void OpenRows(SQLULEN cursorType, SQLULEN rows, Rowset& rs)
    {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursorType, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rows, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, rs.statuses, 0));
        SQLBindCol(stmt, 1, SQL_C_SLONG, rs.id, 0, rs.idInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, rs.tag, sizeof rs.tag[0], rs.tagInd);
        SQLBindCol(stmt, 3, SQL_C_CHAR, rs.v, sizeof rs.v[0], rs.vInd);
        const std::string sql = "SELECT id, tag, v FROM " + table + " ORDER BY id";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))
            << KvtDiagState(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    }
    // The row as the second connection reads it: "tag|v", v's bytes in hex.
    std::string Row(int id = 1)
    {
        const char* read = type ? type->read : "v";
        SQLFreeStmt(stmt2, SQL_CLOSE);
        const std::string sql =
            "SELECT tag, " + std::string(read) + " FROM " + table + " WHERE id = " + std::to_string(id);
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(stmt2, (SQLCHAR*)sql.c_str(), SQL_NTS))
            << KvtDiagState(SQL_HANDLE_STMT, stmt2);
        std::string out = "no row";
        if (SQLFetch(stmt2) == SQL_SUCCESS) {
            char tag[21] = "";
            unsigned char v[512] = {};
            SQLLEN tagInd = 0, vInd = 0;
            SQLGetData(stmt2, 1, SQL_C_CHAR, tag, sizeof tag, &tagInd);
            SQLGetData(stmt2, 2, SQL_C_BINARY, v, sizeof v, &vInd);
            out = std::string(tagInd == SQL_NULL_DATA ? "NULL" : tag) + "|";
            for (SQLLEN i = 0; vInd != SQL_NULL_DATA && i < vInd && i < (SQLLEN)sizeof v; ++i) {
                char hex[3];
                snprintf(hex, sizeof hex, "%02x", v[i]);
                out += hex;
            }
        }
        SQLFreeStmt(stmt2, SQL_CLOSE);
        return out;
    }
    // The value part of a row read by Row.
    static std::string Value(const std::string& row) { return row.substr(row.find('|') + 1); }

    SQLHENV env = nullptr, env2 = nullptr;
    SQLHDBC dbc = nullptr, dbc2 = nullptr;
    SQLHSTMT stmt = nullptr, stmt2 = nullptr;
    std::string connString, table;
    const TypeCase* type = nullptr;
};

// Every type, both cursors, the column in and outside the select list,
// changed by the other connection or not. A change of theirs is kept:
// either the update is a conflict (01001, row error, nothing written) or it
// writes only what the cursor may (their value stays); a value the cursor
// wrote back from a column in the select list is a conflict whenever theirs
// differs from the one fetched. A row nobody changed is updated and keeps
// its value; the data source refuses nothing.
TEST_P(CompareTypes, NoChangeIsLostAndNothingIsRefused)
{
    const TypeSource& src = GetParam();
    for (size_t t = 0; t < src.count; ++t) {
        const TypeCase& tc = src.types[t];
        type = &tc;
        Exec(stmt2, (src.dropIfExists ? "DROP TABLE IF EXISTS " : "DROP TABLE ") + table, true);
        const std::string create =
            "CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, tag VARCHAR(20), v " + tc.type + ")";
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt2, (SQLCHAR*)create.c_str(), SQL_NTS))) {
            ADD_FAILURE() << create << ": " << KvtDiagState(SQL_HANDLE_STMT, stmt2);
            continue;
        }
        for (const Kind& k : kKinds)
            for (const bool shown : {true, false})
                for (const Change& ch : kChanges) {
                    if (ch.textOnly && !IsTextType(tc.type)) continue;
                    const bool changed = !ch.set || *ch.set;
                    SCOPED_TRACE(std::string(tc.type) + ", " + k.name + (shown ? ", selected" : ", not selected") +
                                 ", " + ch.name);
                    Exec(stmt2, "DELETE FROM " + table);
                    Exec(stmt2, "INSERT INTO " + table + " VALUES (1, 'a', " + tc.mine + ")");
                    const std::string before = Row();
                    // A statement of its own: the cursor library keeps what it
                    // learnt of a statement's table while its text stays the same.
                    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
                    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.type, 0));
                    ASSERT_EQ(SQL_SUCCESS,
                              SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
                    SQLINTEGER id = 0;
                    char tag[21] = "", v[512] = "";
                    SQLLEN idInd = 0, tagInd = 0, vInd = 0;
                    SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd);
                    SQLBindCol(stmt, 2, SQL_C_CHAR, tag, sizeof tag, &tagInd);
                    if (shown) SQLBindCol(stmt, 3, SQL_C_CHAR, v, sizeof v, &vInd);
                    const std::string sql =
                        std::string("SELECT id, tag") + (shown ? ", v" : "") + " FROM " + table + " ORDER BY id";
                    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))
                        << sql << ": " << KvtDiagState(SQL_HANDLE_STMT, stmt);
                    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))
                        << KvtDiagState(SQL_HANDLE_STMT, stmt);
                    std::string theirs = before;
                    std::thread committer;
                    if (ch.waits) {
                        // Their change holds its lock until a second and a half
                        // into the update.
                        SQLSetConnectAttr(dbc2, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
                        Exec(stmt2, "UPDATE " + table + " SET v = " + tc.theirs + " WHERE id = 1");
                        committer = std::thread([this] {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                            SQLEndTran(SQL_HANDLE_DBC, dbc2, SQL_COMMIT);
                        });
                    } else if (changed) {
                        Exec(stmt2, "UPDATE " + table + " SET v = " + (ch.set ? ch.set : tc.theirs) + " WHERE id = 1",
                             ch.set != nullptr);
                        theirs = Row();
                        // A fixed-length text takes no trailing spaces: no change.
                        if (ch.set && before == theirs) {
                            SQLFreeStmt(stmt, SQL_CLOSE);
                            continue;
                        }
                        ASSERT_NE(before, theirs);
                    }
                    snprintf(tag, sizeof tag, "mine");
                    tagInd = SQL_NTS;
                    const bool written = tc.asText == kText || (tc.asText == kUntypedText && src.untypedText);
                    if (!written) vInd = SQL_COLUMN_IGNORE;
                    const SQLRETURN rc = SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
                    const std::string state = KvtDiagState(SQL_HANDLE_STMT, stmt);
                    if (ch.waits) {
                        committer.join();
                        SQLSetConnectAttr(dbc2, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
                        theirs = Row();
                        ASSERT_NE(before, theirs);
                    }
                    const std::string after = Row();
                    if (!changed) {
                        EXPECT_EQ(SQL_SUCCESS, rc) << state;
                        EXPECT_EQ("mine|" + Value(before), after) << "updated, its value kept";
                    } else if (rc == SQL_SUCCESS_WITH_INFO && state == "01001") {
                        EXPECT_EQ(theirs, after) << "a conflict writes nothing";
                    } else {
                        EXPECT_FALSE(shown && written)
                            << "a value written back over theirs is a conflict: " << rc << " " << state;
                        EXPECT_EQ(SQL_SUCCESS, rc) << state;
                        EXPECT_EQ("mine|" + Value(theirs), after) << "their value kept";
                    }
                    SQLFreeStmt(stmt, SQL_CLOSE);
                }
    }
}

// Rows of one column whose values differ from row to row: what the cursor's
// first change met decides nothing for the rows after it. A change another
// connection made that a blind "=" cannot see (case, accents, a sharp s
// under the default collations of MariaDB, utf8mb4 and latin1, fixed length
// and NO PAD; H2's VARCHAR_IGNORECASE; SQLite's NOCASE, which an expression
// of the column does not keep) is a conflict, for an update and a
// delete, even when the first row changed held no letter; and a row nobody
// changed is updated whatever the first row held (text beyond ASCII in
// latin1, unsigned maxima, the year 0000).
struct RowsCase {
    const char* source;   // the TypeSource it runs on
    const char* type;
    const char* first;    // the value of row 1, which the cursor changes first
    const char* later;    // the value of row 2
    const char* theirs;   // another connection's value for row 2; NULL: nobody changes it
};
const RowsCase kRowsCases[] = {
    {"MY", "VARCHAR(20)", "'1.5'", "'\xc3\xa9'", "'\xc3\x89'"},
    {"MY", "VARCHAR(20)", "''", "'\xc3\x80\xc3\x89'", "'ae'"},
    {"MY", "VARCHAR(20)", "'!'", "'\xc3\x9f'", "'s'"},
    {"MY", "VARCHAR(20) CHARACTER SET latin1", "'12'", "'\xc3\xa9'", "'\xc3\x89'"},
    {"MY", "CHAR(5)", "'12'", "'\xc3\xa9'", "'\xc3\x89'"},
    {"MY", "VARCHAR(20) COLLATE utf8mb4_general_nopad_ci", "'\xc3\xa9'", "'\xc3\xa9'", "'\xc3\x89'"},
    {"MY", "VARCHAR(20) CHARACTER SET latin1", "'abc'", "'\xc3\xa9t\xc3\xa9'", nullptr},
    {"MY", "TINYINT UNSIGNED", "1", "255", nullptr},
    {"MY", "SMALLINT UNSIGNED", "1", "65535", nullptr},
    {"MY", "INT UNSIGNED", "1", "4294967295", nullptr},
    {"MY", "YEAR", "2020", "0000", nullptr},
    {"H2", "VARCHAR_IGNORECASE(20)", "'12'", "'\xc3\xa9'", "'\xc3\x89'"},
    {"PG", "VARCHAR(20)", "'12'", "'\xc3\xa9'", "'\xc3\x89'"},
    {"SQLite", "TEXT COLLATE NOCASE", "'12'", "'ab'", "'AB'"},
    {"SQLite", "TEXT COLLATE NOCASE", "'ab'", "'x y'", "'X Y'"},
};

TEST_P(CompareTypes, WhatTheFirstChangeMetDecidesNothingForTheRowsAfterIt)
{
    const TypeSource& src = GetParam();
    for (const bool wide : {false, true}) {
        if (wide) {
            // The cursor's connection again, through the wide library.
            if (!src.wideConnString) break;
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            stmt = nullptr;
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            SQLFreeHandle(SQL_HANDLE_ENV, env);
            ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(src.wideConnString(), &env, &dbc)));
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        }
        for (const RowsCase& rc : kRowsCases) {
            if (std::string(rc.source) != src.name) continue;
            for (const Kind& k : kKinds)
                for (const SQLUSMALLINT op : {(SQLUSMALLINT)SQL_UPDATE, (SQLUSMALLINT)SQL_DELETE}) {
                    if (!rc.theirs && op == SQL_DELETE) continue;
                    SCOPED_TRACE(std::string(rc.type) + " " + rc.later + ", " + k.name +
                                 (op == SQL_UPDATE ? ", update" : ", delete") + (wide ? ", wide" : ""));
                    Exec(stmt2, "DROP TABLE IF EXISTS " + table, true);
                    Exec(stmt2, "CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, tag VARCHAR(20), v " +
                                    rc.type + ")");
                    Exec(stmt2, "INSERT INTO " + table + " VALUES (1, 'a', " + rc.first + ")");
                    Exec(stmt2, "INSERT INTO " + table + " VALUES (2, 'a', " + rc.later + ")");
                    const std::string before = Row(2);
                    Rowset rs;
                    auto& [statuses, id, tag, v, idInd, tagInd, vInd] = rs;
                    OpenRows(k.type, 2, rs);
                    if (HasFatalFailure()) return;
                    // The first change: a row nobody touched.
                    snprintf(tag[0], sizeof tag[0], "mine");
                    tagInd[0] = SQL_NTS;
                    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
                        << KvtDiagState(SQL_HANDLE_STMT, stmt);
                    std::string theirs = before;
                    if (rc.theirs) {
                        Exec(stmt2, "UPDATE " + table + " SET v = " + rc.theirs + " WHERE id = 2");
                        theirs = Row(2);
                        ASSERT_NE(before, theirs);
                        snprintf(v[1], sizeof v[1], "x");
                        vInd[1] = SQL_NTS;
                    }
                    snprintf(tag[1], sizeof tag[1], "mine");
                    tagInd[1] = SQL_NTS;
                    const SQLRETURN ret = SQLSetPos(stmt, 2, op, SQL_LOCK_NO_CHANGE);
                    const std::string state = KvtDiagState(SQL_HANDLE_STMT, stmt);
                    if (rc.theirs) {
                        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, ret) << state;
                        EXPECT_EQ("01001", state);
                        EXPECT_EQ(theirs, Row(2)) << "their change stays";
                    } else {
                        EXPECT_EQ(SQL_SUCCESS, ret) << state;
                        EXPECT_EQ("mine|" + Value(before), Row(2));
                    }
                    SQLFreeStmt(stmt, SQL_CLOSE);
                }
        }
    }
}

// A row another connection changed or deleted is a conflict, for an update
// and a delete of the whole rowset, whatever its rows hold: unsigned maxima
// (which their signed types do not hold) and large objects (which "=" may
// not compare), also when the row changed is the first the cursor's change
// meets. The other row is changed where the change takes the whole rowset.
struct UnderneathCase {
    const char* source;   // the TypeSource it runs on
    const char* type;
    const char* value;    // the value of both rows
    const char* theirs;   // another connection's value for row 1; NULL: they delete it
};
const UnderneathCase kUnderneathCases[] = {
    {"MY", "TINYINT UNSIGNED", "255", "1"},
    {"MY", "SMALLINT UNSIGNED", "65534", "1"},
    {"MY", "SMALLINT UNSIGNED", "65535", nullptr},
    {"MY", "MEDIUMINT UNSIGNED", "16777215", nullptr},
    {"MY", "INT UNSIGNED", "4294967295", "1"},
    {"MY", "INT UNSIGNED", "4294967295", nullptr},
    {"MY", "BIGINT UNSIGNED", "18446744073709551615", "1"},
    {"Derby", "CLOB", "'ab'", nullptr},
    {"Derby", "CLOB", "'ab'", "'cd'"},
    {"Derby", "BLOB", "CAST(X'0102' AS BLOB)", nullptr},
    {"H2", "CLOB", "'ab'", nullptr},
    {"PG", "text", "'ab'", nullptr},
};
const Kind kUnderneathKinds[] = {
    {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN}, {"static", SQL_CURSOR_STATIC}, {"dynamic", SQL_CURSOR_DYNAMIC}};

TEST_P(CompareTypes, ARowChangedOrGoneUnderneathIsAConflictWhateverTheRowsHold)
{
    const TypeSource& src = GetParam();
    for (const UnderneathCase& uc : kUnderneathCases) {
        if (std::string(uc.source) != src.name) continue;
        for (const Kind& k : kUnderneathKinds)
            for (const SQLUSMALLINT op : {(SQLUSMALLINT)SQL_UPDATE, (SQLUSMALLINT)SQL_DELETE})
                for (const SQLSETPOSIROW at : {(SQLSETPOSIROW)0, (SQLSETPOSIROW)1}) {
                    SCOPED_TRACE(std::string(uc.type) + " " + uc.value + (uc.theirs ? ", changed" : ", deleted") + ", " +
                                 k.name + (op == SQL_UPDATE ? ", update" : ", delete") + (at ? " of row 1" : " of the rowset"));
                    Exec(stmt2, (src.dropIfExists ? "DROP TABLE IF EXISTS " : "DROP TABLE ") + table, true);
                    Exec(stmt2, "CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, tag VARCHAR(20), v " +
                                    uc.type + ")");
                    for (const char* id : {"1", "2"})
                        Exec(stmt2, "INSERT INTO " + table + " VALUES (" + id + ", 'a', " + uc.value + ")");
                    const std::string before = Row(2);
                    Rowset rs;
                    OpenRows(k.type, 2, rs);
                    if (HasFatalFailure()) return;
                    const SQLUSMALLINT* statuses = rs.statuses;
                    auto& tag = rs.tag;
                    auto& tagInd = rs.tagInd;
                    if (uc.theirs)
                        Exec(stmt2, "UPDATE " + table + " SET v = " + uc.theirs + " WHERE id = 1");
                    else
                        Exec(stmt2, "DELETE FROM " + table + " WHERE id = 1");
                    const std::string theirs = Row(1);
                    for (int r = 0; r < 2; ++r) {
                        snprintf(tag[r], sizeof tag[r], "mine");
                        tagInd[r] = SQL_NTS;
                    }
                    const SQLRETURN ret = SQLSetPos(stmt, at, op, SQL_LOCK_NO_CHANGE);
                    const std::string state = KvtDiagState(SQL_HANDLE_STMT, stmt);
                    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, ret) << state;
                    EXPECT_EQ("01001", state);
                    EXPECT_EQ(SQL_ROW_ERROR, statuses[0]);
                    EXPECT_EQ(at ? SQL_ROW_SUCCESS : op == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED, statuses[1]);
                    EXPECT_EQ(theirs, Row(1)) << "their change stays";
                    EXPECT_EQ(at ? before : op == SQL_UPDATE ? "mine|" + Value(before) : "no row", Row(2));
                    SQLFreeStmt(stmt, SQL_CLOSE);
                }
    }
}

// A cursor shows the rows it updated as it wrote them when they are fetched
// again (a static cursor from its copy), whatever its first row held: SQLite's JDBC driver
// describes a REAL column by the value of the first row it reads (the
// class of its values as java.lang.Object where that is NULL, as Double
// where it is a number), and the rows the cursor reads again after its
// update may begin otherwise than its result; its next update compares with
// what it wrote.
struct FloatingCase {
    const char* first;   // row 1's value
    const char* mine;    // the value the update writes to row 2; NULL: SQL_NULL_DATA
};
const FloatingCase kFloatingCases[] = {{"NULL", "-2.5"}, {"0.5", nullptr}};

TEST_P(CompareTypes, ACursorShowsItsOwnUpdateOfAFloatingColumnAndComparesWithIt)
{
    const TypeSource& src = GetParam();
    const std::string type = src.name == std::string("SQLite") ? "REAL" : "DOUBLE PRECISION";
    for (const Kind& k : kKinds)
        for (const FloatingCase& fc : kFloatingCases)
            for (const SQLUSMALLINT irow : {(SQLUSMALLINT)2, (SQLUSMALLINT)0}) {
                SCOPED_TRACE(std::string(k.name) + ", row 1 " + fc.first + (irow ? ", one row" : ", the rowset"));
                Exec(stmt2, (src.dropIfExists ? "DROP TABLE IF EXISTS " : "DROP TABLE ") + table, true);
                Exec(stmt2, "CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, tag VARCHAR(20), v " + type +
                                ")");
                Exec(stmt2, "INSERT INTO " + table + " VALUES (1, 'a', " + fc.first + ")");
                Exec(stmt2, "INSERT INTO " + table + " VALUES (2, 'a', 1.5)");
                Exec(stmt2, "INSERT INTO " + table + " VALUES (3, 'a', 7.25)");
                Rowset rs;
                auto& [statuses, id, tag, v, idInd, tagInd, vInd] = rs;
                OpenRows(k.type, 3, rs);
                if (HasFatalFailure()) return;
                const std::string mine = irow ? "one" : "all";
                tagInd[0] = vInd[0] = SQL_COLUMN_IGNORE;
                for (int r = 1; r < 3; ++r) {
                    snprintf(tag[r], sizeof tag[r], "%s", mine.c_str());
                    tagInd[r] = SQL_NTS;
                    const char* value = r == 1 ? fc.mine : "1e+100";
                    snprintf(v[r], sizeof v[r], "%s", value ? value : "");
                    vInd[r] = value ? SQL_NTS : SQL_NULL_DATA;
                }
                ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, irow, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
                    << KvtDiagState(SQL_HANDLE_STMT, stmt);
                // The next update compares with what the first wrote: no conflict.
                EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, irow, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
                    << KvtDiagState(SQL_HANDLE_STMT, stmt);
                ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1))
                    << KvtDiagState(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(mine, std::string(tag[1]));
                if (fc.mine) EXPECT_EQ(strtod(fc.mine, nullptr), strtod(v[1], nullptr)) << v[1];
                else EXPECT_EQ(SQL_NULL_DATA, vInd[1]) << v[1];
                EXPECT_EQ(irow ? "a" : mine, std::string(tag[2]));
                EXPECT_EQ(irow ? 7.25 : 1e100, strtod(v[2], nullptr)) << v[2];
                SQLFreeStmt(stmt, SQL_CLOSE);
            }
}

// A column the select list leaves out is compared as the values its type
// holds, whatever the rows the cursor changed first held: SQLite's catalog
// calls its INTEGER, which holds 64 bits, an INTEGER of no real size. A row
// holding its type's extremes is updated when nobody changed it, and is a
// conflict when another connection did.
TEST_P(CompareTypes, AColumnTheSelectLeavesOutIsComparedWhateverItsRowsHold)
{
    const TypeSource& src = GetParam();
    const std::string type = src.name == std::string("SQLite") ? "INTEGER" : "BIGINT";
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        Exec(stmt2, (src.dropIfExists ? "DROP TABLE IF EXISTS " : "DROP TABLE ") + table, true);
        Exec(stmt2, "CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, tag VARCHAR(20), v " + type + ")");
        Exec(stmt2, "INSERT INTO " + table + " VALUES (1, 'a', 1)");
        Exec(stmt2, "INSERT INTO " + table + " VALUES (2, 'a', 9223372036854775807)");
        Exec(stmt2, "INSERT INTO " + table + " VALUES (3, 'a', -9223372036854775807 - 1)");
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
        SQLUSMALLINT statuses[3] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        SQLINTEGER id[3] = {};
        char tag[3][21] = {};
        SQLLEN idInd[3] = {}, tagInd[3] = {};
        SQLBindCol(stmt, 1, SQL_C_SLONG, id, 0, idInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, tag, sizeof tag[0], tagInd);
        const std::string sql = "SELECT id, tag FROM " + table + " ORDER BY id";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        const std::string maxima = Row(2);
        Exec(stmt2, "UPDATE " + table + " SET v = 1 WHERE id = 2");
        const std::string theirs = Row(2);
        ASSERT_NE(maxima, theirs);
        for (int r = 0; r < 3; ++r) {
            snprintf(tag[r], sizeof tag[r], "mine");
            tagInd[r] = SQL_NTS;
        }
        // The first change meets a small value; the next rows hold the extremes.
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        const SQLRETURN ret = SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        const std::string state = KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, ret) << state;
        EXPECT_EQ("01001", state);
        EXPECT_EQ(theirs, Row(2)) << "their change stays";
        const std::string before = Row(3);
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ("mine|" + Value(before), Row(3));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// A floating-point column reads, refreshes and reads back the same whatever
// row a read begins at: SQLite's JDBC driver names java.lang.Object as the
// class of a REAL column's values while the row it stands on holds NULL,
// which says nothing of them. A read or a read again (a refresh after their
// delete of the row before, the read back of the cursor's own update) that
// begins at such a row neither fails nor cuts the digits of the rows after it.
TEST_P(CompareTypes, AFloatingColumnReadsTheSameWhateverRowAReadBeginsAt)
{
    const TypeSource& src = GetParam();
    const std::string type = src.name == std::string("SQLite") ? "REAL" : "DOUBLE PRECISION";
    const double exact = 0.30000000000000004;
    const auto Fill = [&] {
        Exec(stmt2, (src.dropIfExists ? "DROP TABLE IF EXISTS " : "DROP TABLE ") + table, true);
        Exec(stmt2, "CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, tag VARCHAR(20), v " + type + ")");
        Exec(stmt2, "INSERT INTO " + table + " VALUES (1, 'a', 1.5)");
        Exec(stmt2, "INSERT INTO " + table + " VALUES (2, 'a', NULL)");
        Exec(stmt2, "INSERT INTO " + table + " VALUES (3, 'a', 0.30000000000000004)");
    };
    {
        SCOPED_TRACE("forward-only, from the row holding NULL");
        Fill();
        char v[64] = "";
        SQLLEN vInd = 0;
        const std::string sql = "SELECT v FROM " + table + " WHERE id >= 2 ORDER BY id";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        SQLBindCol(stmt, 1, SQL_C_CHAR, v, sizeof v, &vInd);
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        EXPECT_EQ(SQL_NULL_DATA, vInd);
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(exact, strtod(v, nullptr)) << v;
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
    for (const Kind& k : kUnderneathKinds) {
        SCOPED_TRACE(k.name);
        Fill();
        Rowset rs;
        auto& [statuses, id, tag, v, idInd, tagInd, vInd] = rs;
        OpenRows(k.type, 3, rs);
        if (HasFatalFailure()) return;
        EXPECT_EQ(exact, strtod(v[2], nullptr)) << v[2];
        // Their own update of the row holding NULL, read back by the refresh.
        tagInd[1] = SQL_NTS;
        snprintf(tag[1], sizeof tag[1], "mine");
        vInd[1] = SQL_COLUMN_IGNORE;
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ("mine", std::string(tag[1]));
        EXPECT_EQ(SQL_NULL_DATA, vInd[1]);
        // Their delete of the row before: the rows read again begin at the NULL.
        Exec(stmt2, "DELETE FROM " + table + " WHERE id = 1");
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(exact, strtod(v[2], nullptr)) << v[2];
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(exact, strtod(v[2], nullptr)) << v[2];
        EXPECT_EQ(SQL_NULL_DATA, vInd[1]);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CompareTypes, ::testing::ValuesIn(kTypeSources),
                         [](const ::testing::TestParamInfo<TypeSource>& i) { return std::string(i.param.name); });

}  // namespace
