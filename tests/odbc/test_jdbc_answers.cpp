// Answers that depend on what the JDBC driver or the database does: through
// the tests' own JDBC driver (korvanta.test.ProbeDriver over H2), a driver
// that cannot describe a prepared statement before it runs and counts its
// executions, the login properties a connect hands over, and optional JDBC
// calls it refuses; on PostgreSQL, a statement that someone else cancels.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "odbc_harness.h"

namespace {

struct Conn {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLRETURN rc = SQL_ERROR;
    explicit Conn(const std::string& cs) { rc = KvtOpenConnection(cs, &env, &dbc); }
    ~Conn()
    {
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    bool ok() const { return SQL_SUCCEEDED(rc); }
};

// The probe driver's statics, read through a plain H2 connection (whose own
// statements the probe does not count).
class ProbeDriver : public ::testing::TestWithParam<KvtLibrary> {
protected:
    // A data source of the probe driver per library, without a login of its own.
    static void SetUpTestSuite()
    {
        std::string ini;
        for (const KvtLibrary& lib : kKvtLibraries)
            ini += std::string("[Probe_") + lib.name + "]\nDriver=Korvanta " + lib.name +
                   "\nJdbcDriver=korvanta.test.ProbeDriver\nURLString=jdbc:kvtprobe:mem:dsn_" + lib.name + "\n\n";
        KvtWriteOdbcConfig(ini);
    }
    void SetUp() override
    {
        plain = std::make_unique<Conn>(std::string("DRIVER={Korvanta ") + GetParam().name +
                                       "};JDBC=org.h2.Driver;URL=jdbc:h2:mem:probe_stats;UID=sa");
        ASSERT_TRUE(plain->ok()) << KvtDiagState(SQL_HANDLE_DBC, plain->dbc);
        Exec(plain->dbc, "CREATE ALIAS IF NOT EXISTS PROBE_EXECUTIONS FOR 'korvanta.test.ProbeDriver.executions'");
        Exec(plain->dbc, "CREATE ALIAS IF NOT EXISTS PROBE_LOGIN FOR 'korvanta.test.ProbeDriver.lastLogin'");
    }
    static void Exec(SQLHDBC dbc, const char* sql)
    {
        SQLHSTMT st = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st));
        SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << KvtDiagState(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    int Executions() { return std::stoi(KvtQueryText(plain->dbc, "SELECT PROBE_EXECUTIONS()")); }
    std::string LastLogin() { return KvtQueryText(plain->dbc, "SELECT PROBE_LOGIN()"); }
    std::unique_ptr<Conn> plain;
};

// How a client runs a marker-less SELECT: the calls it makes, and how many
// executions the JDBC driver should see for them.
struct RunCase {
    const char* name;
    bool direct;        // SQLExecDirect instead of SQLPrepare + SQLExecute
    bool describe;      // SQLDescribeCol between the prepare and the execute
    int executes;       // SQLExecute calls, each followed by fetching the row and closing
    int describeRuns;   // runs made only to describe
};
constexpr RunCase kRunCases[] = {
    {"SQLExecDirect", true, false, 1, 0},
    {"SQLPrepare, SQLDescribeCol, SQLExecute", false, true, 1, 1},
    {"SQLPrepare, SQLExecute three times", false, false, 3, 0},
};

// A SELECT that a driver can describe only by running it runs once per
// execution, and once more only when its columns are asked for before it
// executes: that run describes it and is no execution's result, which reads
// the data as of its own run. A sequence read in the SELECT shows every run.
TEST_P(ProbeDriver, SelectDescribedByRunningRunsOncePerExecution)
{
    Conn probe(KvtProbeConnString(GetParam().name, std::string("runs_") + GetParam().name));
    ASSERT_TRUE(probe.ok()) << KvtDiagState(SQL_HANDLE_DBC, probe.dbc);
    int caseNo = 0;
    for (const RunCase& c : kRunCases) {
        SCOPED_TRACE(c.name);
        const std::string seq = "PROBE_SEQ" + std::to_string(++caseNo);
        Exec(probe.dbc, ("CREATE SEQUENCE " + seq).c_str());
        const std::string sql = "SELECT NEXT VALUE FOR " + seq + " AS N";
        SQLHSTMT st = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, probe.dbc, &st));
        const int before = Executions();
        if (!c.direct) {
            ASSERT_EQ(SQL_SUCCESS, SQLPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, st);
            if (c.describe) {
                SQLCHAR name[32] = {};
                SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
                SQLULEN size = 0;
                ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(st, 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
                EXPECT_STREQ("N", (char*)name);
            }
        }
        for (int i = 1; i <= c.executes; ++i) {
            const SQLRETURN rc = c.direct ? SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS) : SQLExecute(st);
            ASSERT_EQ(SQL_SUCCESS, rc) << KvtDiagState(SQL_HANDLE_STMT, st);
            SQLBIGINT n = 0;
            SQLLEN ind = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(st));
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(st, 1, SQL_C_SBIGINT, &n, 0, &ind));
            EXPECT_EQ(i + c.describeRuns, n) << "execution " << i << " reads the sequence's value of its own run";
            EXPECT_EQ(SQL_NO_DATA, SQLFetch(st));
            ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(st));
        }
        EXPECT_EQ(c.executes + c.describeRuns, Executions() - before);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
}

// A SELECT with markers under every scrollable cursor, on a driver that
// describes only by running: its columns are described by its run, or the
// cursor is served as another type with 01S02; the rows come, and no call
// fails without a diagnostic record.
TEST_P(ProbeDriver, ScrollableCursorsWithMarkersServeTheirRows)
{
    Conn probe(KvtProbeConnString(GetParam().name, std::string("keyed_") + GetParam().name));
    ASSERT_TRUE(probe.ok()) << KvtDiagState(SQL_HANDLE_DBC, probe.dbc);
    Exec(probe.dbc, "DROP TABLE IF EXISTS keyed");
    Exec(probe.dbc, "CREATE TABLE keyed (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    Exec(probe.dbc, "INSERT INTO keyed SELECT X, CONCAT('row ', X) FROM SYSTEM_RANGE(1, 9)");
    using Attrs = std::vector<std::pair<SQLINTEGER, SQLULEN>>;
    const std::vector<std::pair<const char*, Attrs>> cursors = {
        {"static", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC}}},
        {"static, value comparison", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC}, {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES}}},
        {"keyset-driven", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}}},
        {"keyset-driven, value comparison",
         {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}, {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES}}},
        {"mixed", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}, {SQL_ATTR_KEYSET_SIZE, 4}}},
        {"dynamic", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC}}},
    };
    const char* sql = "SELECT id, name FROM keyed WHERE id > ? ORDER BY id";
    for (const auto& [what, attrs] : cursors) {
        for (const bool direct : {false, true}) {
            SCOPED_TRACE(std::string(what) + (direct ? ", SQLExecDirect" : ", SQLPrepare and SQLExecute"));
            SQLHSTMT st = SQL_NULL_HSTMT;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, probe.dbc, &st));
            for (const auto& [attr, v] : attrs)
                ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st, attr, (SQLPOINTER)v, 0))) << KvtDiagState(SQL_HANDLE_STMT, st);
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
            SQLINTEGER low = 4, ids[3] = {};
            SQLLEN lowInd = 0, idInd[3] = {};
            SQLULEN n = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &n, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0,
                                                    &lowInd));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, idInd));
            std::string msg;
            SQLRETURN rc = direct ? SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS) : SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS);
            std::string states = rc == SQL_SUCCESS_WITH_INFO ? KvtDiagState(SQL_HANDLE_STMT, st) : "";
            if (!direct && SQL_SUCCEEDED(rc)) {
                rc = SQLExecute(st);
                if (rc == SQL_SUCCESS_WITH_INFO) states += KvtDiagState(SQL_HANDLE_STMT, st);
            }
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << KvtDiagState(SQL_HANDLE_STMT, st, &msg) << msg;
            EXPECT_TRUE(states.empty() || states == "01S02") << states;
            SQLSMALLINT cols = 0;
            EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(st, &cols));
            EXPECT_EQ(2, cols);
            std::vector<int> seen;
            while (SQL_SUCCEEDED(rc = SQLFetchScroll(st, SQL_FETCH_NEXT, 0)))
                for (SQLULEN i = 0; i < n; ++i) seen.push_back(ids[i]);
            EXPECT_EQ(SQL_NO_DATA, rc) << KvtDiagState(SQL_HANDLE_STMT, st, &msg) << msg;
            if (rc == SQL_ERROR) {
                EXPECT_NE("", KvtDiagState(SQL_HANDLE_STMT, st)) << "an error without a record";
            }
            EXPECT_EQ((std::vector<int>{5, 6, 7, 8, 9}), seen);
            rc = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
            EXPECT_EQ(SQL_SUCCESS, rc) << KvtDiagState(SQL_HANDLE_STMT, st, &msg) << msg;
            EXPECT_EQ(5, ids[0]);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
        }
    }
}

// The login a connect hands to the JDBC driver: none when the application
// and the data source gave none (a JDBC driver then connects as its default
// user), and what was given otherwise, an empty user included. The output
// connection string of a connect without a login holds none.
struct LoginCase {
    const char* name;
    const char* login;      // appended to the connection string
    const char* handedOver; // the properties the JDBC driver got ("-" for none)
};
constexpr LoginCase kLoginCases[] = {
    {"no user, no password", "", "user=- password=-"},
    {"an empty user", ";UID=", "user=[] password=[]"},
    {"a user without a password", ";UID=sa", "user=[sa] password=[]"},
    {"an empty user and password", ";UID=;PWD=", "user=[] password=[]"},
    {"a user and password", ";UID=sa;PWD=pw", "user=[sa] password=[pw]"},
};

TEST_P(ProbeDriver, ConnectHandsOverOnlyTheLoginGiven)
{
    int caseNo = 0;
    for (const LoginCase& c : kLoginCases) {
        SCOPED_TRACE(c.name);
        const std::string cs = std::string("DSN=Probe_") + GetParam().name + ";URL={jdbc:kvtprobe:mem:login" +
                               std::to_string(++caseNo) + "_" + GetParam().name + ";DB_CLOSE_DELAY=-1}" + c.login;
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        SQLCHAR out[1024] = {};
        SQLSMALLINT outLen = 0;
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, out, sizeof out, &outLen,
                                              SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << KvtDiagState(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ(c.handedOver, LastLogin());
        if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
        // The completed string connects again without a login when none was given.
        if (!*c.login) {
            EXPECT_EQ(nullptr, strstr((char*)out, "UID=")) << (char*)out;
            const SQLRETURN again = SQLDriverConnect(dbc, nullptr, out, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
            EXPECT_TRUE(SQL_SUCCEEDED(again)) << (char*)out << ": " << KvtDiagState(SQL_HANDLE_DBC, dbc);
            EXPECT_EQ(c.handedOver, LastLogin()) << (char*)out;
            if (SQL_SUCCEEDED(again)) SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
}

// A JDBC driver without transaction isolation levels: setting one is an
// optional feature it does not have, said in words rather than as a Java
// exception's class name.
TEST_P(ProbeDriver, IsolationTheDriverLacksIsNotCapable)
{
    Conn probe(KvtProbeConnString(GetParam().name, "isolation"));
    ASSERT_TRUE(probe.ok()) << KvtDiagState(SQL_HANDLE_DBC, probe.dbc);
    EXPECT_EQ(SQL_ERROR, SQLSetConnectAttr(probe.dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_SERIALIZABLE, 0));
    std::string msg;
    EXPECT_EQ("HYC00", KvtDiagState(SQL_HANDLE_DBC, probe.dbc, &msg)) << msg;
    EXPECT_NE(std::string::npos, msg.find("setTransactionIsolation")) << msg;
    EXPECT_EQ(std::string::npos, msg.find("java.lang.")) << msg;
}

// A JDBC class that cannot serve names what is wrong with it; a failure of
// the driver's own is tagged as its own, one of the JDBC driver as that.
struct ClassCase {
    const char* name;
    const char* jdbc;
    const char* state;
    const char* says;
};
constexpr ClassCase kClassCases[] = {
    {"not a JDBC driver", "java.lang.String", "IM003", "neither a java.sql.Driver nor a javax.sql.DataSource"},
    {"no such class", "org.example.NoSuchDriver", "IM003", "org"},
    {"a path instead of a class", "../org.h2.Driver", "IM003", "../org.h2.Driver is no Java class name"},
};

TEST_P(ProbeDriver, UnusableDriverClassesAreNamed)
{
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(c.name);
        const std::string cs = std::string("DRIVER={Korvanta ") + GetParam().name + "};JDBC=" + c.jdbc +
                               ";URL=jdbc:h2:mem:classes;UID=sa";
        Conn conn(cs);
        EXPECT_FALSE(conn.ok());
        std::string msg;
        EXPECT_EQ(c.state, KvtDiagState(SQL_HANDLE_DBC, conn.dbc, &msg)) << msg;
        EXPECT_NE(std::string::npos, msg.find(c.says)) << msg;
        EXPECT_EQ(std::string::npos, msg.find("[JDBC Server]")) << msg;
    }
}

// A limit of the driver's own speaks as the driver, not as the JDBC driver.
TEST_P(ProbeDriver, OwnLimitIsTaggedAsTheDrivers)
{
    std::string sql = "SELECT ";
    for (int i = 0; i < 300; ++i) sql += "{fn ABS(";
    sql += "1";
    for (int i = 0; i < 300; ++i) sql += ")}";
    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, plain->dbc, &st));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS));
    std::string msg;
    KvtDiagState(SQL_HANDLE_STMT, st, &msg);
    EXPECT_NE(std::string::npos, msg.find("nested more than")) << msg;
    EXPECT_NE(std::string::npos, msg.find("[Korvanta][ODBC][Driver]")) << msg;
    EXPECT_EQ(std::string::npos, msg.find("[JDBC Server]")) << msg;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// A statement the database cancelled for someone else (an administrator's
// pg_cancel_backend) keeps the database's state and message: it is neither
// the application's cancel nor its timeout, as no timeout was set.
TEST_P(ProbeDriver, StatementCancelledByTheDatabaseKeepsItsState)
{
    KvtSource pg{"PG", GetParam().name, ENGINE_PG};
    if (!KvtSourceAvailable(pg)) GTEST_SKIP() << "no PostgreSQL instance";
    Conn victim(KvtConnString(pg, "")), admin(KvtConnString(pg, ""));
    ASSERT_TRUE(victim.ok() && admin.ok());
    const std::string pid = KvtQueryText(victim.dbc, "SELECT pg_backend_pid()");
    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, victim.dbc, &st));
    std::thread canceller([&] {
        // Until the sleep is seen running, then once.
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (KvtQueryText(admin.dbc, "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE pid = " + pid +
                                            " AND state = 'active' AND query LIKE '%pg_sleep(30)%'") == "1")
                return;
        }
    });
    const SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"SELECT pg_sleep(30)", SQL_NTS);
    canceller.join();
    std::string msg;
    const std::string state = KvtDiagState(SQL_HANDLE_STMT, st, &msg);
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_EQ("57014", state) << msg;
    EXPECT_NE(std::string::npos, msg.find("canceling statement due to user request")) << msg;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

INSTANTIATE_TEST_SUITE_P(Libs, ProbeDriver, ::testing::ValuesIn(kKvtLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
