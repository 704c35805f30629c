// Connecting through unixODBC as an application does: data source names,
// full connection strings, the output connection string, failures with the
// data source's own diagnostics, and disconnect.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "odbc_harness.h"

namespace {

std::string Env(const char* name) { return getenv(name) ? getenv(name) : ""; }
bool HavePg() { return !Env("KVT_PG_PORT").empty(); }
std::string PgUrl() { return "jdbc:postgresql://127.0.0.1:" + Env("KVT_PG_PORT") + "/postgres"; }

struct Diag {
    std::string state, msg;
    SQLINTEGER native = 0;
};

Diag FirstDiag(SQLSMALLINT type, SQLHANDLE h)
{
    Diag d;
    SQLCHAR st[6] = {}, msg[1024] = {};
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, st, &d.native, msg, sizeof msg, &len))) {
        d.state = (char*)st;
        d.msg = (char*)msg;
    }
    return d;
}

class Connect : public ::testing::TestWithParam<KvtLibrary> {
protected:
    static void SetUpTestSuite()
    {
        std::string ini;
        for (const auto& lib : kKvtLibraries) {
            ini += std::string("[H2_") + lib.name + "]\nDriver=Korvanta " + lib.name +
                   "\nJdbcDriver=org.h2.Driver\nURLString=jdbc:h2:mem:dsn\nUID=sa\n\n";
            ini += std::string("[PG_") + lib.name + "]\nDriver=Korvanta " + lib.name +
                   "\nJdbcDriver=org.postgresql.Driver\nURLString=" + PgUrl() + "\nUID=" + Env("KVT_PG_USER") +
                   "\nPWD=" + Env("KVT_PG_PASSWORD") + "\n\n";
        }
        // Read only when a connect names neither a data source nor a file data source.
        ini += "[Default]\nJdbcDriver=org.h2.Driver\nURLString=jdbc:h2:mem:fromdefault\nUID=sa\n\n";
        // A data source without a URL of its own: "Default" must not fill it in.
        ini += "[NoUrl]\nDriver=Korvanta tarvexbs\nJdbcDriver=org.h2.Driver\n\n";
        std::string dir = KvtWriteOdbcConfig(ini);
        FILE* f = fopen((dir + "/h2.dsn").c_str(), "w");
        fprintf(f, "[ODBC]\nJDBC=org.h2.Driver\nURL=jdbc:h2:mem:fromfile\nUID=sa\n");
        fclose(f);
        fileDsn = dir + "/h2.dsn";
    }
    static inline std::string fileDsn;
    void SetUp() override
    {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    }
    void TearDown() override
    {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    std::string Driver() const { return std::string("{Korvanta ") + GetParam().name + "}"; }
    SQLRETURN DriverConnect(const std::string& cs, std::string* out = nullptr, SQLSMALLINT outMax = 1024)
    {
        std::string buf(outMax > 0 ? outMax : 1, '\0');
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, (SQLCHAR*)buf.data(), outMax,
                                        &len, SQL_DRIVER_NOPROMPT);
        if (out) *out = std::string(buf.c_str()) + "|" + std::to_string(len);
        return rc;
    }
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
};

TEST_P(Connect, DataSourceNameConnectsAndDisconnects)
{
    std::string dsn = std::string("H2_") + GetParam().name;
    ASSERT_EQ(SQL_SUCCESS, SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0))
        << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    EXPECT_EQ(SQL_ERROR, SQLDisconnect(dbc));
    EXPECT_EQ("08003", FirstDiag(SQL_HANDLE_DBC, dbc).state);
}

TEST_P(Connect, OutputConnectionStringOfTheDsnForm)
{
    std::string out;
    std::string dsn = std::string("H2_") + GetParam().name;
    ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=" + dsn + ";PWD=", &out)) << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    std::string expect = "DSN=" + dsn + ";UID=sa;PWD=;FBS=60";
    EXPECT_EQ(expect + "|" + std::to_string(expect.size()), out);
}

TEST_P(Connect, OutputConnectionStringOfTheDriverForm)
{
    std::string out;
    ASSERT_EQ(SQL_SUCCESS, DriverConnect("DRIVER=" + Driver() + ";JDBC=org.h2.Driver;URL={jdbc:h2:mem:full;MODE=PostgreSQL};UID=sa;PWD={a;b}", &out))
        << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    EXPECT_EQ(0u, out.find("DRIVER=")) << out;
    // Values with ';' come back braced, so the string connects again as it is.
    EXPECT_NE(std::string::npos, out.find(";UID=sa;PWD={a;b};JDBC=org.h2.Driver;URL={jdbc:h2:mem:full;MODE=PostgreSQL};FBS=60;"))
        << out;
    EXPECT_NE(std::string::npos, out.find(";Server=Korvanta|")) << out;
    std::string full = out.substr(0, out.rfind('|'));
    SQLDisconnect(dbc);
    EXPECT_EQ(SQL_SUCCESS, DriverConnect(full)) << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
}

TEST_P(Connect, CutOutputStringWarnsWithTheFullLength)
{
    std::string out;
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO,
              DriverConnect("DSN=H2_" + std::string(GetParam().name), &out, 10));
    EXPECT_EQ("01004", FirstDiag(SQL_HANDLE_DBC, dbc).state);
    std::string expect = "DSN=H2_" + std::string(GetParam().name) + ";UID=sa;PWD=;FBS=60";
    EXPECT_EQ(expect.substr(0, 9) + "|" + std::to_string(expect.size()), out);
}

struct BadConnect {
    const char* what;
    const char* tail;  // after DRIVER=...;
    const char* state;
};

TEST_P(Connect, BadConnectsGiveClearDiagnostics)
{
    const BadConnect cases[] = {
        {"class that does not exist", "JDBC=org.example.NoSuchDriver;URL=jdbc:h2:mem:x", "IM003"},
        {"URL the driver does not accept", "JDBC=org.h2.Driver;URL=jdbc:nosuch:x", "08001"},
        {"unbalanced brace", "JDBC=org.h2.Driver;URL={jdbc:h2:mem:x", "HY000"},
        {"connecting twice", nullptr, "08002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.tail) {
            ASSERT_EQ(SQL_SUCCESS, DriverConnect("DRIVER=" + Driver() + ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:twice"));
            EXPECT_EQ(SQL_ERROR, DriverConnect("DRIVER=" + Driver() + ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:twice"));
            EXPECT_EQ(c.state, FirstDiag(SQL_HANDLE_DBC, dbc).state);
            SQLDisconnect(dbc);
            continue;
        }
        EXPECT_EQ(SQL_ERROR, DriverConnect("DRIVER=" + Driver() + ";" + c.tail));
        Diag d = FirstDiag(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ(c.state, d.state) << d.msg;
        EXPECT_NE(std::string::npos, d.msg.find("[Korvanta][ODBC]")) << d.msg;
    }
}

TEST_P(Connect, DataSourceClassWithBeanProperties)
{
    std::string bad = "DRIVER=" + Driver() + ";JDBC=org.h2.jdbcx.JdbcDataSource;URL=NoSuchBean=1";
    EXPECT_EQ(SQL_ERROR, DriverConnect(bad));
    Diag d = FirstDiag(SQL_HANDLE_DBC, dbc);
    EXPECT_NE(std::string::npos, d.msg.find("Can't find method[setNoSuchBean] in DataSource")) << d.msg;
    std::string cs = "DRIVER=" + Driver() +
                     ";JDBC=org.h2.jdbcx.JdbcDataSource;URL={URL=jdbc:h2:mem:bean;Description=x};UID=sa;PWD=";
    EXPECT_EQ(SQL_SUCCESS, DriverConnect(cs)) << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
}

// A pooling data source (HikariCP over PostgreSQL) is made once per process
// and shared by every connection that names the same class and properties:
// 500 connects and disconnects keep the server's sessions and the process's
// threads flat. Its properties go by the names it documents (jdbcUrl,
// maximumPoolSize); a UID and PWD it cannot take at connect are refused with
// what to do instead, the password shown nowhere.
TEST_P(Connect, APoolingDataSourceIsSharedByItsConnections)
{
    if (!HavePg()) GTEST_SKIP() << "no PostgreSQL instance (scripts/test.sh starts one)";
    const std::string app = std::string("kvtpool_") + GetParam().name + "_" + std::to_string(getpid());
    const std::string source = "DRIVER=" + Driver() + ";JDBC=com.zaxxer.hikari.HikariDataSource;URL={jdbcUrl=" +
                               PgUrl() + "?ApplicationName=" + app + ";username=" + Env("KVT_PG_USER") +
                               ";password=" + Env("KVT_PG_PASSWORD") + ";maximumPoolSize=2}";
    // Empty UID and PWD: the suite's [Default] data source would give a user.
    const std::string cs = source + ";UID=;PWD=";
    SQLHDBC watch = SQL_NULL_HDBC;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &watch));
    const std::string dsn = std::string("PG_") + GetParam().name;
    ASSERT_EQ(SQL_SUCCESS, SQLConnect(watch, (SQLCHAR*)dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0))
        << FirstDiag(SQL_HANDLE_DBC, watch).msg;
    auto sessions = [&] {
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, watch, &st);
        const std::string q = "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = '" + app + "'";
        SQLINTEGER n = -1;
        SQLLEN ind = 0;
        if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)q.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(st)))
            SQLGetData(st, 1, SQL_C_SLONG, &n, 0, &ind);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return n;
    };
    auto threads = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
        return -1;
    };
    auto rounds = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(SQL_SUCCESS, DriverConnect(cs)) << "round " << i << ": " << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
            ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
        }
    };
    ASSERT_NO_FATAL_FAILURE(rounds(20));
    const int sessions0 = sessions(), threads0 = threads();
    ASSERT_NO_FATAL_FAILURE(rounds(480));
    EXPECT_LE(sessions(), std::max(sessions0, 2)) << "the pool of maximumPoolSize=2 serves every connect";
    EXPECT_LE(threads(), threads0 + 5) << "no pool left behind with its threads";

    // A user and password at connect: this data source takes its login only
    // from its properties, and the answer says so.
    const std::string secret = "Pw" + std::to_string(getpid()) + "xq";
    EXPECT_EQ(SQL_ERROR, DriverConnect(source + ";UID=" + Env("KVT_PG_USER") + ";PWD=" + secret));
    std::string all;
    SQLCHAR st[6], msg[1024];
    SQLINTEGER native;
    SQLSMALLINT len;
    for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, st, &native, msg, sizeof msg, &len)); ++i)
        all += std::string((char*)st) + " " + (char*)msg + "\n";
    EXPECT_NE(std::string::npos, all.find("give them as its bean properties in URL")) << all;
    EXPECT_EQ(std::string::npos, all.find(secret)) << all;
    SQLDisconnect(watch);
    SQLFreeHandle(SQL_HANDLE_DBC, watch);
}

// Bean properties of every type a text can set: a pool's wait for a free
// connection (HikariCP's connectionTimeout and DBCP2's maxWaitMillis take a
// long) bounds the second connect of a pool of one, and DBCP2's wrapper-typed
// defaultReadOnly (Boolean) and defaultQueryTimeout (Integer) reach its
// connections. Values that are no number are refused with the setter named.
struct BeanCase {
    const char* what;
    const char* cls;
    const char* props;   // after the URL, user and password properties
    const char* readOnly;  // transaction_read_only of the pool's connection
};

TEST_P(Connect, BeanPropertiesOfEveryTextSettableTypeAreSet)
{
    if (!HavePg()) GTEST_SKIP() << "no PostgreSQL instance (scripts/test.sh starts one)";
    const std::string login = "username=" + Env("KVT_PG_USER") + ";password=" + Env("KVT_PG_PASSWORD");
    const BeanCase cases[] = {
        {"HikariCP: long timeouts", "com.zaxxer.hikari.HikariDataSource",
         "maximumPoolSize=1;connectionTimeout=400;idleTimeout=600000;maxLifetime=1800000;readOnly=true", "on"},
        {"DBCP2: long wait, Boolean and Integer defaults", "org.apache.commons.dbcp2.BasicDataSource",
         "maxTotal=1;maxWaitMillis=400;defaultReadOnly=true;defaultQueryTimeout=30", "on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string urlKey = std::string(c.cls).find("hikari") != std::string::npos ? "jdbcUrl=" : "url=";
        const std::string cs = "DRIVER=" + Driver() + ";JDBC=" + c.cls + ";URL={" + urlKey + PgUrl() +
                               "?ApplicationName=kvtbean_" + GetParam().name + ";" + login + ";" + c.props +
                               "};UID=;PWD=";
        ASSERT_EQ(SQL_SUCCESS, DriverConnect(cs)) << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
        // pgjdbc makes a read-only connection's transactions read-only.
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
        SQLHSTMT st = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st));
        char text[16] = {};
        SQLLEN ind = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(st, (SQLCHAR*)"SHOW transaction_read_only", SQL_NTS));
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(st));
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(st, 1, SQL_C_CHAR, text, sizeof text, &ind));
        EXPECT_STREQ(c.readOnly, text);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        // The pool's one connection is taken: a second connect waits the
        // pool's own bound, not its default (30 s, or for ever).
        SQLHDBC second = SQL_NULL_HDBC;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &second));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(SQL_ERROR, SQLDriverConnect(second, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT));
        const auto waited = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(waited, std::chrono::seconds(5)) << FirstDiag(SQL_HANDLE_DBC, second).msg;
        EXPECT_GE(waited, std::chrono::milliseconds(350)) << FirstDiag(SQL_HANDLE_DBC, second).msg;
        SQLFreeHandle(SQL_HANDLE_DBC, second);
        SQLDisconnect(dbc);
    }
    // A long setter given a text that is no number: refused, the setter named.
    const std::string bad = "DRIVER=" + Driver() + ";JDBC=org.apache.commons.dbcp2.BasicDataSource;URL={url=" +
                            PgUrl() + ";" + login + ";maxWaitMillis=soon};UID=;PWD=";
    EXPECT_EQ(SQL_ERROR, DriverConnect(bad));
    Diag d = FirstDiag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ("HY000", d.state) << d.msg;
    EXPECT_NE(std::string::npos, d.msg.find("setmaxWaitMillis")) << d.msg;
}

TEST_P(Connect, PostgresAcceptsTheRightPasswordAndRefusesAWrongOne)
{
    if (!HavePg()) GTEST_SKIP() << "no PostgreSQL instance (scripts/test.sh starts one)";
    std::string dsn = std::string("PG_") + GetParam().name;
    ASSERT_EQ(SQL_SUCCESS, SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0))
        << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    SQLDisconnect(dbc);
    std::string pwd = "wrong;URL=jdbc:h2:mem:injected";
    EXPECT_EQ(SQL_ERROR, SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)"postgres", SQL_NTS,
                                    (SQLCHAR*)pwd.c_str(), SQL_NTS));
    Diag d = FirstDiag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ("28P01", d.state) << "a ';' in the password adds no keyword: " << d.msg;
    EXPECT_NE(std::string::npos, d.msg.find("[Korvanta][ODBC][JDBC Server]FATAL: password authentication failed")) << d.msg;
}

struct AttrCase {
    const char* what;
    SQLINTEGER attr;
    intptr_t set;       // value to set
    SQLRETURN setRc;
    const char* state;  // when the set is refused
    intptr_t expect;    // read back after the set (when it succeeded)
};

TEST_P(Connect, ConnectionAttributesSetAndReadBack)
{
    ASSERT_EQ(SQL_SUCCESS, DriverConnect("DRIVER=" + Driver() + ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:attrs;UID=sa"))
        << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    const AttrCase cases[] = {
        {"autocommit off reaches the connection", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_SUCCESS, "", 0},
        {"autocommit on again", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, SQL_SUCCESS, "", 1},
        {"isolation serializable", SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_SUCCESS, "", SQL_TXN_SERIALIZABLE},
        {"isolation read committed", SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, SQL_SUCCESS, "",
         SQL_TXN_READ_COMMITTED},
        {"read-only access mode", SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, SQL_SUCCESS, "", SQL_MODE_READ_ONLY},
        {"read-write again", SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE, SQL_SUCCESS, "", SQL_MODE_READ_WRITE},
        {"connection timeout refused", SQL_ATTR_CONNECTION_TIMEOUT, 5, SQL_ERROR, "IM001", 0},
        {"driver-specific option by attribute refused", 1201, 1, SQL_ERROR, "HY092", 0},
        {"unknown attribute", 4711, 1, SQL_ERROR, "HY092", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.setRc, SQLSetConnectAttr(dbc, c.attr, (SQLPOINTER)c.set, 0));
        if (c.setRc != SQL_SUCCESS) {
            EXPECT_EQ(c.state, FirstDiag(SQL_HANDLE_DBC, dbc).state);
            continue;
        }
        SQLUINTEGER v = 0xDEAD;
        ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, c.attr, &v, 0, nullptr)) << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
        EXPECT_EQ((SQLUINTEGER)c.expect, v);
    }
    SQLUINTEGER packet = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_PACKET_SIZE, &packet, 0, nullptr));
    EXPECT_EQ(4096u, packet);
    char cat[64] = "";
    SQLINTEGER len = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, cat, sizeof cat, &len));
    EXPECT_STREQ("ATTRS", cat) << "H2 names the catalog after the database";
    EXPECT_EQ(5, len);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, cat, 3, &len));
    EXPECT_STREQ("AT", cat);
    EXPECT_EQ(5, len) << "the full length of a cut text";
    EXPECT_EQ(SQL_NO_DATA, SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, cat, sizeof cat, &len));
}

TEST_P(Connect, ReadOnlyConnectionStaysReadOnlyAcrossReconnects)
{
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(SQL_SUCCESS,
                  DriverConnect("DRIVER=" + Driver() + ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:ro;READONLY=yes"));
        SQLUINTEGER mode = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, &mode, 0, nullptr));
        EXPECT_EQ((SQLUINTEGER)SQL_MODE_READ_ONLY, mode) << "round " << round;
        SQLDisconnect(dbc);
    }
}

TEST_P(Connect, ExactlyOneConfigurationSourceFillsTheGaps)
{
    auto catalog = [&] {
        char cat[64] = "";
        SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, cat, sizeof cat, nullptr);
        SQLDisconnect(dbc);
        return std::string(cat);
    };
    ASSERT_EQ(SQL_SUCCESS, DriverConnect("DRIVER=" + Driver())) << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    EXPECT_EQ("FROMDEFAULT", catalog()) << "no data source: the Default section";
    ASSERT_EQ(SQL_SUCCESS, DriverConnect("DRIVER=" + Driver() + ";FILEDSN=" + fileDsn))
        << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    EXPECT_EQ("FROMFILE", catalog()) << "a file data source, by connection-string keywords";
    ASSERT_EQ(SQL_SUCCESS, DriverConnect("DRIVER=" + Driver() + ";FILEDSN=" + fileDsn + ";URL=jdbc:h2:mem:given"));
    EXPECT_EQ("GIVEN", catalog()) << "the connection string comes first";
    EXPECT_EQ(SQL_ERROR, DriverConnect("DSN=NoUrl"));
    EXPECT_EQ("08001", FirstDiag(SQL_HANDLE_DBC, dbc).state) << "a data source's gaps are not filled from Default";
}

TEST_P(Connect, PromptCannotBeShownHere)
{
    EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, (SQLHWND)1, (SQLCHAR*)("DRIVER=" + Driver()).c_str(), SQL_NTS,
                                          nullptr, 0, nullptr, SQL_DRIVER_PROMPT));
    EXPECT_EQ("IM008", FirstDiag(SQL_HANDLE_DBC, dbc).state);
}

// Completion with a user or password missing tries the connection first; a
// data source that needs neither connects. Only a refusal asks for the
// prompt, which cannot be shown here: IM008, the refusal behind it.
TEST_P(Connect, CompletionPromptsOnlyWhenTheDataSourceRefuses)
{
    struct Case {
        const char* name;
        bool pg;
        std::string connStr;
        SQLUSMALLINT completion;
        SQLRETURN rc;
        const char* state;       // of the first record
        bool refusalBehind;      // a second record carries the data source's refusal
    };
    const std::string h2 = "DRIVER=" + Driver() + ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:complete;UID=sa";
    const std::string pg = "DRIVER=" + Driver() + ";JDBC=org.postgresql.Driver;UID=" + Env("KVT_PG_USER");
    const Case cases[] = {
        {"no password needed", false, h2, SQL_DRIVER_COMPLETE, SQL_SUCCESS, "", false},
        {"no password needed, required", false, h2, SQL_DRIVER_COMPLETE_REQUIRED, SQL_SUCCESS, "", false},
        {"empty password", false, h2 + ";PWD=", SQL_DRIVER_COMPLETE_REQUIRED, SQL_SUCCESS, "", false},
        {"password refused", true, pg + ";URL=" + PgUrl(), SQL_DRIVER_COMPLETE, SQL_ERROR, "IM008", true},
        {"unreachable", true, pg + ";URL=jdbc:postgresql://127.0.0.1:1/postgres", SQL_DRIVER_COMPLETE, SQL_ERROR,
         "08001", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pg && !HavePg()) continue;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)c.connStr.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        c.completion);
        EXPECT_EQ(c.rc, rc) << FirstDiag(SQL_HANDLE_DBC, dbc).state << " " << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
        if (rc == SQL_SUCCESS) {
            EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
            continue;
        }
        EXPECT_EQ(c.state, FirstDiag(SQL_HANDLE_DBC, dbc).state);
        SQLCHAR st[6] = {}, msg[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        const SQLRETURN second = SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 2, st, &native, msg, sizeof msg, &len);
        EXPECT_EQ(c.refusalBehind, SQL_SUCCEEDED(second)) << st << " " << msg;
        if (c.refusalBehind) {
            EXPECT_NE("IM008", std::string((char*)st));
        }
    }
}

TEST_P(Connect, InitialSqlFileRunsAtConnect)
{
    std::string dir = MakeTempDir("initsql");
    // Any length of line; ';' ends a statement only at a line's end; '#' comments.
    std::string longValue(2000, 'x');
    FILE* f = fopen((dir + "/setup.sql").c_str(), "w");
    ASSERT_TRUE(f);
    fprintf(f, "# prepared for the test\nCREATE TABLE init_t(x INT,\n  s VARCHAR(4000));\n"
               "INSERT INTO init_t VALUES (42, '%s');\nINSERT INTO init_t VALUES (43, 'a;b');\n",
            longValue.c_str());
    fclose(f);
    std::string db = std::string("init_") + GetParam().name;
    // The path is given without its extension: ".sql" is added.
    ASSERT_EQ(SQL_SUCCESS, DriverConnect("DRIVER=" + Driver() + ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:" + db +
                                         ";INITSQL=" + dir + "/setup"))
        << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)"SELECT SUM(x), MAX(LENGTH(s)) FROM init_t", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
    SQLINTEGER sum = 0, len = 0;
    SQLLEN ind = 0;
    SQLGetData(s, 1, SQL_C_SLONG, &sum, 0, &ind);
    SQLGetData(s, 2, SQL_C_SLONG, &len, 0, &ind);
    EXPECT_EQ(85, sum);
    EXPECT_EQ(2000, len) << "a long line is read whole";
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_P(Connect, TracesNeverShowAPassword)
{
    std::string dir = MakeTempDir("pwtrace");
    std::string trace = dir + "/trace.log";
    std::string cs = "DRIVER=" + Driver() +
                     ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:pw;user=sa;password=UrlSecret9;UID=sa;PWD={Str;ngSecret7}";
    // The trace opens when the library loads: a process of its own.
    std::string cmd = "KVT_DEBUGFILE=" + trace + " isql -k '" + cs + "' < /dev/null > " + dir + "/out 2>&1";
    EXPECT_EQ(0, system(cmd.c_str())) << ReadFile(dir + "/out");
    std::string t = ReadFile(trace);
    EXPECT_NE(std::string::npos, t.find("SQLDriverConnect")) << t;
    EXPECT_EQ(std::string::npos, t.find("ngSecret7")) << t;
    EXPECT_EQ(std::string::npos, t.find("UrlSecret9")) << t;
}

TEST_P(Connect, SecretsNeverReachDiagnosticsTracesOrStderr)
{
    // A URL the JDBC driver cannot parse: its refusal quotes it, user-info
    // included; the connection string's password stands apart from its '='.
    const std::string tail = "JDBC=org.h2.Driver;URL={jdbc:h2:tcp://joe:UserInfo5@h/d;BAD};UID=joe; PWD = Spaced8";
    EXPECT_EQ(SQL_ERROR, DriverConnect("DRIVER=" + Driver() + ";" + tail));
    std::string all;
    SQLCHAR st[6], msg[1024];
    SQLINTEGER native;
    SQLSMALLINT len;
    for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, st, &native, msg, sizeof msg, &len)); ++i)
        all += std::string((char*)msg) + "\n";
    EXPECT_NE(std::string::npos, all.find("jdbc:h2:tcp://joe:***@h/d")) << all;
    for (const char* secret : {"UserInfo5", "Spaced8"}) EXPECT_EQ(std::string::npos, all.find(secret)) << all;

    // In a process of its own: the trace, and the application's stderr, which
    // the driver leaves alone unless asked to trace there.
    std::string dir = MakeTempDir("secrets");
    std::string trace = dir + "/trace.log";
    std::string cmd = "KVT_DEBUGFILE=" + trace + " isql -k 'DRIVER=" + Driver() + ";" + tail + "' < /dev/null > " +
                      dir + "/out 2> " + dir + "/err";
    system(cmd.c_str());
    std::string t = ReadFile(trace);
    EXPECT_NE(std::string::npos, t.find("SQLDriverConnect")) << t;
    for (const char* secret : {"UserInfo5", "Spaced8"}) EXPECT_EQ(std::string::npos, t.find(secret)) << t;
    // A JDBC class that is missing is logged by the driver: never on stderr.
    cmd = "isql -v -k 'DRIVER=" + Driver() + ";JDBC=no.such.Driver;URL=jdbc:h2:mem:x' < /dev/null > " + dir +
          "/out 2> " + dir + "/err";
    system(cmd.c_str());
    EXPECT_NE(std::string::npos, ReadFile(dir + "/out").find("Can't find DBMS Driver")) << "the diagnostic says it";
    EXPECT_EQ("[ISQL]ERROR: Could not SQLDriverConnect\n", ReadFile(dir + "/err")) << "only isql's own line";
}

TEST_P(Connect, AMissingJavaVmIsNamedInTheDiagnostic)
{
    // A process of its own: the VM of this one is running already.
    std::string dir = MakeTempDir("nojvm");
    std::string cmd = "JAVA_HOME=" + dir + "/nojdk isql -v -k 'DRIVER=" + Driver() +
                      ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:x' < /dev/null > " + dir + "/out 2>&1";
    system(cmd.c_str());
    std::string out = ReadFile(dir + "/out");
    EXPECT_NE(std::string::npos, out.find("Unable to allocate server handle: the Java VM library libjvm.so could not "
                                          "be loaded: tried " + dir + "/nojdk/lib/server/libjvm.so"))
        << out;
    EXPECT_NE(std::string::npos, out.find("(from JAVA_HOME)")) << out;
}

TEST_P(Connect, BadVmOptionsFailTheConnectInsteadOfEndingTheApplication)
{
    if (!GetParam().wide) GTEST_SKIP() << "one narrow and one wide library are enough";
    std::string dir = MakeTempDir("vmopts");
    for (const char* opts : {"-Xmx1m", "-Xms2g -Xmx1g", "-agentlib:nosuchagent"}) {
        SCOPED_TRACE(opts);
        // isql ends its input normally only when the process survived the connect.
        std::string cmd = "KVT_JVM_OPTS='" + std::string(opts) + "' isql -v -k 'DRIVER=" + Driver() +
                          ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:x' < /dev/null > " + dir + "/out 2>&1";
        int st = system(cmd.c_str());
        std::string out = ReadFile(dir + "/out");
        EXPECT_TRUE(WIFEXITED(st)) << out;
        EXPECT_NE(std::string::npos, out.find("the Java VM options \"" + std::string(opts) + "\" were refused"))
            << out;
    }
    std::string cmd = "KVT_JVM_OPTS='-Xmx64m' isql -v -k 'DRIVER=" + Driver() +
                      ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:x' < /dev/null > " + dir + "/out 2>&1";
    system(cmd.c_str());
    EXPECT_NE(std::string::npos, ReadFile(dir + "/out").find("Connected!")) << "good options still connect";
    // A host that ignores SIGCHLD (its children are reaped unseen, and waitpid
    // answers ECHILD) gets the same answers.
    const std::string ignoringChld = "perl -e '$SIG{CHLD}=\"IGNORE\"; exec @ARGV' ";
    for (const char* opts : {"-Xmx1m", "-Xmx64m"}) {
        SCOPED_TRACE(std::string("SIGCHLD ignored, ") + opts);
        cmd = "KVT_JVM_OPTS='" + std::string(opts) + "' " + ignoringChld + "isql -v -k 'DRIVER=" + Driver() +
              ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:x' < /dev/null > " + dir + "/out 2>&1";
        int st = system(cmd.c_str());
        std::string out = ReadFile(dir + "/out");
        EXPECT_TRUE(WIFEXITED(st)) << out;
        if (std::string(opts) == "-Xmx1m")
            EXPECT_NE(std::string::npos, out.find("the Java VM options \"-Xmx1m\" were refused")) << out;
        else
            EXPECT_NE(std::string::npos, out.find("Connected!")) << out;
    }
}

// The test's own path, to run one of its cases in a child process.
std::string SelfPath()
{
    char self[4096] = {};
    return readlink("/proc/self/exe", self, sizeof self - 1) > 0 ? std::string(self) : std::string();
}

// A host application that installs its own SIGSEGV handler after connecting
// (as test frameworks do around each test). Started with the VM's
// signal-chaining library preloaded, as the README says, the VM keeps its
// routine traps (here: the end of a thread's stack, met by a deeply nested
// expression) and the host's handler never runs; without the library the same
// host's handler receives the VM's trap, which is why the README asks for it.
TEST_P(Connect, HostHandlerInstalledAfterConnectingIsChainedByTheVmLibrary)
{
    if (std::string(GetParam().name) != "tarvexbs") GTEST_SKIP() << "one library is enough";
    const std::string jsig = Env("JAVA_HOME") + "/lib/libjsig.so";
    if (access(jsig.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << jsig;
    std::string dir = MakeTempDir("hostsegv");
    const std::string child = SelfPath() + " --gtest_filter=AllLibraries/Connect.ChildHostInstallsItsOwnSegvHandler/" +
                              GetParam().name + " > " + dir + "/out 2>&1";
    int st = system(("KVT_HOST_CHILD=1 LD_PRELOAD=" + jsig + " " + child).c_str());
    std::string out = ReadFile(dir + "/out");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
    EXPECT_EQ(std::string::npos, out.find("host handler ran")) << out;
    st = system(("KVT_HOST_CHILD=1 " + child).c_str());
    out = ReadFile(dir + "/out");
    EXPECT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the host's handler took the VM's trap\n" << out;
}

void HostSegvHandler(int)
{
    static const char mark[] = "host handler ran\n";
    (void)!write(2, mark, sizeof mark - 1);
    _exit(42);
}

TEST_P(Connect, ChildHostInstallsItsOwnSegvHandler)
{
    if (!getenv("KVT_HOST_CHILD")) GTEST_SKIP() << "runs in the child of HostHandlerInstalledAfterConnecting...";
    ASSERT_EQ(SQL_SUCCESS, DriverConnect("DRIVER=" + Driver() + ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:host"))
        << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    struct sigaction sa {};
    sa.sa_handler = HostSegvHandler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(0, sigaction(SIGSEGV, &sa, nullptr));
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
    // The engine's parser recurses once per parenthesis until the VM meets the
    // guard pages of the thread's stack.
    const std::string deep = "SELECT " + std::string(200000, '(') + "1" + std::string(200000, ')');
    const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)deep.c_str(), SQL_NTS);
    EXPECT_EQ(SQL_ERROR, rc) << "too deep for the engine";
    SQLFreeStmt(s, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)"SELECT 7", SQL_NTS)) << "the connection goes on working";
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &ind);
    EXPECT_EQ(7, v);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Runs one case of this test in a child process (its own VM and signal
// state) with extra environment; answers its exit code, or 128 + the signal
// that ended it, and its output.
int RunChildCase(const std::string& name, const char* lib, const std::string& envText, std::string* out)
{
    std::string dir = MakeTempDir("childcase");
    const std::string cmd = "cd " + dir + " && KVT_HOST_CHILD=1 " + envText + " timeout -s KILL 120 " + SelfPath() +
                            " --gtest_filter=AllLibraries/Connect." + name + "/" + lib + " > " + dir + "/out 2>&1";
    int st = system(cmd.c_str());
    *out = ReadFile(dir + "/out");
    // The child's working directory must stay clean (no crash report there).
    FILE* p = popen(("ls " + dir).c_str(), "r");
    char buf[256];
    std::string listing;
    while (p && fgets(buf, sizeof buf, p)) listing += buf;
    if (p) pclose(p);
    *out += "\n[working directory: " + listing + "]";
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Files of dir whose names begin with prefix.
std::vector<std::string> FilesStartingWith(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> found;
    FILE* p = popen(("ls " + dir).c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) {
        std::string name(buf);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name.rfind(prefix, 0) == 0) found.push_back(dir + "/" + name);
    }
    if (p) pclose(p);
    return found;
}

// The host's handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT, installed
// before connecting, stay in force: Ctrl-C does not end the host, and SIGQUIT
// prints no thread dump on its stdout.
TEST_P(Connect, HostKeepsItsSignalsAndSigquitPrintsNoThreadDump)
{
    if (std::string(GetParam().name) != "tarvexbs" && std::string(GetParam().name) != "tarvexhw")
        GTEST_SKIP() << "one narrow and one wide library are enough";
    std::string tmp = MakeTempDir("signals-tmp"), out;
    EXPECT_EQ(0, RunChildCase("ChildHostKeepsItsSignals", GetParam().name, "TMPDIR=" + tmp, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
    EXPECT_EQ(std::string::npos, out.find("Full thread dump")) << out;
    EXPECT_TRUE(FilesStartingWith(tmp, "kvt_hs_err").empty()) << "an unused crash-report file is removed at exit";
}

volatile sig_atomic_t g_hostSignals[NSIG];
void HostCountingHandler(int sig) { g_hostSignals[sig] = g_hostSignals[sig] + 1; }

TEST_P(Connect, ChildHostKeepsItsSignals)
{
    if (!getenv("KVT_HOST_CHILD")) GTEST_SKIP() << "runs in the child of HostKeepsItsSignals...";
    const int sigs[] = {SIGQUIT, SIGHUP, SIGTERM, SIGINT};
    for (int sig : sigs) {
        struct sigaction sa {};
        sa.sa_handler = HostCountingHandler;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(0, sigaction(sig, &sa, nullptr));
    }
    ASSERT_EQ(SQL_SUCCESS, DriverConnect("DRIVER=" + Driver() + ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:sig"))
        << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)"SELECT 1", SQL_NTS));
    for (int sig : sigs) {
        ASSERT_EQ(0, kill(getpid(), sig));
        for (int i = 0; i < 500 && g_hostSignals[sig] == 0; ++i) usleep(10000);
        EXPECT_EQ(1, g_hostSignals[sig]) << "the host's handler of signal " << sig;
    }
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s)) << "the fetch goes on after the signals";
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A crash inside the process writes the VM's report into the user's own
// 0700 directory under the temporary directory, not a world-readable file in
// the working directory; a process that ends any other way, killed included,
// leaves no report file behind.
TEST_P(Connect, CrashReportGoesToAPrivateFileInTheTemporaryDirectory)
{
    if (std::string(GetParam().name) != "tarvexbs") GTEST_SKIP() << "one library is enough";
    std::string tmp = MakeTempDir("crash-tmp"), out;
    const std::string privateDir = tmp + "/kvt-crash-" + std::to_string(geteuid());
    EXPECT_EQ(128 + SIGKILL, RunChildCase("ChildHostIsKilled", GetParam().name, "TMPDIR=" + tmp, &out)) << out;
    EXPECT_TRUE(FilesStartingWith(tmp, "kvt_hs_err").empty()) << out;
    EXPECT_TRUE(FilesStartingWith(privateDir, "kvt_hs_err").empty()) << "a killed process leaves no report file";
    const int st = RunChildCase("ChildHostCrashes", GetParam().name, "TMPDIR=" + tmp, &out);
    EXPECT_EQ(128 + SIGABRT, st) << out;
    struct stat sb {};
    ASSERT_EQ(0, lstat(privateDir.c_str(), &sb)) << out;
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(0700u, sb.st_mode & 07777);
    EXPECT_EQ(geteuid(), sb.st_uid);
    const std::vector<std::string> reports = FilesStartingWith(privateDir, "kvt_hs_err_pid");
    ASSERT_EQ(1u, reports.size()) << out;
    EXPECT_NE(std::string::npos, ReadFile(reports[0]).find("A fatal error has been detected")) << reports[0];
    EXPECT_EQ(std::string::npos, out.substr(out.rfind("[working directory:")).find("hs_err"))
        << "nothing written in the working directory\n" << out;
}

// A directory of that name that is not the user's alone is not used: the
// report goes to a 0600 file of its own instead.
TEST_P(Connect, CrashReportAvoidsAnOpenDirectoryOfItsName)
{
    if (std::string(GetParam().name) != "tarvexbs") GTEST_SKIP() << "one library is enough";
    std::string tmp = MakeTempDir("crash-open"), out;
    const std::string openDir = tmp + "/kvt-crash-" + std::to_string(geteuid());
    ASSERT_EQ(0, mkdir(openDir.c_str(), 0777));
    ASSERT_EQ(0, chmod(openDir.c_str(), 0777));
    EXPECT_EQ(128 + SIGABRT, RunChildCase("ChildHostCrashes", GetParam().name, "TMPDIR=" + tmp, &out)) << out;
    EXPECT_TRUE(FilesStartingWith(openDir, "kvt_hs_err").empty()) << out;
    const std::vector<std::string> reports = FilesStartingWith(tmp, "kvt_hs_err_pid");
    ASSERT_EQ(1u, reports.size()) << out;
    struct stat sb {};
    ASSERT_EQ(0, stat(reports[0].c_str(), &sb));
    EXPECT_EQ(0600u, sb.st_mode & 07777);
    EXPECT_NE(std::string::npos, ReadFile(reports[0]).find("A fatal error has been detected")) << reports[0];
}

// A temporary directory that cannot hold the report (missing, or no
// directory) does not send it to the working directory: it goes into the
// user's private directory under /tmp.
TEST_P(Connect, CrashReportStaysPrivateWhenTheTemporaryDirectoryCannotBeUsed)
{
    if (std::string(GetParam().name) != "tarvexbs") GTEST_SKIP() << "one library is enough";
    const std::string dir = MakeTempDir("crash-notmp");
    const std::string notDir = dir + "/a-file";
    FILE* f = fopen(notDir.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    const std::string privateDir = "/tmp/kvt-crash-" + std::to_string(geteuid());
    for (const std::string& tmp : {dir + "/missing", notDir}) {
        SCOPED_TRACE(tmp);
        std::string out;
        EXPECT_EQ(128 + SIGABRT, RunChildCase("ChildHostCrashes", GetParam().name, "KVT_CHILD_TMPDIR=" + tmp, &out))
            << out;
        EXPECT_EQ(std::string::npos, out.substr(out.rfind("[working directory:")).find("hs_err"))
            << "nothing written in the working directory\n" << out;
        const size_t at = out.find("crashing pid ");
        ASSERT_NE(std::string::npos, at) << out;
        const std::string report = privateDir + "/kvt_hs_err_pid" + std::to_string(atol(out.c_str() + at + 13)) + ".log";
        struct stat sb {};
        ASSERT_EQ(0, lstat(privateDir.c_str(), &sb)) << out;
        EXPECT_TRUE(S_ISDIR(sb.st_mode));
        EXPECT_EQ(0700u, sb.st_mode & 07777);
        EXPECT_EQ(geteuid(), sb.st_uid);
        EXPECT_NE(std::string::npos, ReadFile(report).find("A fatal error has been detected")) << report << "\n" << out;
        unlink(report.c_str());
    }
}

TEST_P(Connect, ChildHostIsKilled)
{
    if (!getenv("KVT_HOST_CHILD")) GTEST_SKIP() << "runs in the child of CrashReportGoesToAPrivateFile...";
    ASSERT_EQ(SQL_SUCCESS, DriverConnect("DRIVER=" + Driver() + ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:killed"))
        << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    kill(getpid(), SIGKILL);
}

TEST_P(Connect, ChildHostCrashes)
{
    if (!getenv("KVT_HOST_CHILD")) GTEST_SKIP() << "runs in the child of CrashReportGoesToAPrivateFile...";
    // A temporary directory the test's own set-up could not use: the driver's alone.
    if (const char* tmp = getenv("KVT_CHILD_TMPDIR")) setenv("TMPDIR", tmp, 1);
    ASSERT_EQ(SQL_SUCCESS, DriverConnect("DRIVER=" + Driver() + ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:crash"))
        << FirstDiag(SQL_HANDLE_DBC, dbc).msg;
    printf("crashing pid %d\n", (int)getpid());
    fflush(stdout);
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// A 100 KB class name: the driver's log line about it (time-stamped, in the
// trace) is cut to the logger's length, and the application's stderr sees
// nothing of it. The trace's record of the call's arguments stays whole.
TEST_P(Connect, AHugeClassNameMakesNoOverlongLogLineAndNothingOnStderr)
{
    // The driver manager hands a wide library the text's length, which cannot
    // exceed 32767 characters (HY090 there).
    if (GetParam().wide) GTEST_SKIP() << "a narrow library takes a 100 KB connection string";
    std::string dir = MakeTempDir("hugeclass");
    const std::string trace = dir + "/trace.log";
    const std::string cls = "no.such." + std::string(100 * 1024, 'K');
    std::string cmd = "KVT_DEBUGFILE=" + trace + " isql -v -k 'DRIVER=" + Driver() + ";JDBC=" + cls +
                      ";URL=jdbc:h2:mem:x' < /dev/null > " + dir + "/out 2> " + dir + "/err";
    system(cmd.c_str());
    EXPECT_NE(std::string::npos, ReadFile(dir + "/out").find("Can't find DBMS Driver")) << "the diagnostic says it";
    EXPECT_EQ("[ISQL]ERROR: Could not SQLDriverConnect\n", ReadFile(dir + "/err")) << "only isql's own line";
    const std::string t = ReadFile(trace);
    size_t logLines = 0;
    for (size_t p = 0; p < t.size();) {
        size_t e = t.find('\n', p);
        if (e == std::string::npos) e = t.size();
        const std::string line = t.substr(p, e - p);
        p = e + 1;
        const bool stamped = line.size() > 9 && isdigit((unsigned char)line[0]) && line[2] == ':' && line[5] == ':';
        if (!stamped || line.find("KKKKKKKK") == std::string::npos) continue;
        ++logLines;
        EXPECT_LT(line.size(), 2048u) << line.substr(0, 200);
    }
    EXPECT_GT(logLines, 0u) << "the driver logged the missing class\n" << t.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(AllLibraries, Connect, ::testing::ValuesIn(kKvtLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
