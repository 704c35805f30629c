// Enlistment through unixODBC: an application begins transactions on the
// in-process coordinator, enlists connections to PostgreSQL and H2 with
// SQL_ATTR_ENLIST_IN_DTC, and commits or aborts; the coordinator prepares,
// commits and aborts the connections from threads of its own.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "../odbc/odbc_harness.h"
#include "platform/pf_dtc.h"

namespace {

struct Lib {
    const char* name;  // the driver library behind the data sources
};
const Lib kLibs[] = {{"tarvexbs"}, {"tarvexhw"}};

std::string Pg(const char* key) { return KvtEnv(key); }

// Data sources of each library: PostgreSQL and an H2 file database with an
// XaInfo value, and an H2 source without one.
void WriteConfig()
{
    static bool done = false;
    if (done) return;
    done = true;
    std::string h2 = MakeTempDir("dtc-h2");
    std::string body;
    for (const Lib& l : kLibs) {
        std::string lib = l.name;
        body += "[dtc_pg_" + lib + "]\nDriver=Korvanta " + lib +
                "\nJdbcDriver=org.postgresql.ds.PGSimpleDataSource;org.postgresql.xa.PGXADataSource\n"
                "URLString=ServerName=127.0.0.1;PortNumber=" + Pg("KVT_PG_PORT") + ";DatabaseName=postgres\n"
                "UID=" + Pg("KVT_PG_USER") + "\nPWD=" + Pg("KVT_PG_PASSWORD") + "\nXaInfo=pg-rm\n\n";
        body += "[dtc_h2_" + lib + "]\nDriver=Korvanta " + lib +
                "\nJdbcDriver=org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource\n"
                "URLString=URL=jdbc:h2:" + h2 + "/dtc_" + lib + "\nUID=sa\nXaInfo=h2-rm\n\n";
        body += "[dtc_noinfo_" + lib + "]\nDriver=Korvanta " + lib +
                "\nJdbcDriver=org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource\n"
                "URLString=URL=jdbc:h2:" + h2 + "/noinfo_" + lib + "\nUID=sa\n\n";
    }
    KvtWriteOdbcConfig(body);
}

bool HavePg() { return !Pg("KVT_PG_PORT").empty(); }

// One ODBC connection of the test.
struct Conn {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLRETURN rc = SQL_ERROR;
    explicit Conn(const std::string& connString, SQLINTEGER odbcVersion = SQL_OV_ODBC3)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)odbcVersion, 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connString.c_str(), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
    }
    ~Conn()
    {
        if (SQLDisconnect(dbc) == SQL_ERROR) {
            // Still enlisted in a running transaction: end it the hard way.
            SQLSetConnectAttr(dbc, SQL_ATTR_ENLIST_IN_DTC, nullptr, 0);
            SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    SQLRETURN Enlist(void* txn)
    {
        return SQLSetConnectAttr(dbc, SQL_ATTR_ENLIST_IN_DTC, txn, SQL_IS_POINTER);
    }
    std::string State() { return KvtDiagState(SQL_HANDLE_DBC, dbc); }
    SQLRETURN Exec(const std::string& sql, std::string* state = nullptr)
    {
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLRETURN r = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        if (!SQL_SUCCEEDED(r)) return r;
        r = SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!SQL_SUCCEEDED(r) && state) *state = KvtDiagState(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return r;
    }
    std::string Scalar(const std::string& sql)
    {
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        std::string out = "<error>";
        if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
            char buf[256] = "";
            SQLLEN ind = 0;
            out = "";
            if (SQL_SUCCEEDED(SQLFetch(st)) && SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind)))
                out = ind == SQL_NULL_DATA ? "<null>" : buf;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return out;
    }
};

ITransactionDispenser* Dispenser()
{
    static ITransactionDispenser* d = [] {
        ITransactionDispenser* p = nullptr;
        DtcGetTransactionManager(nullptr, nullptr, IID_ITransactionDispenser, 0, 0, nullptr, (void**)&p);
        return p;
    }();
    return d;
}

ITransaction* Begin()
{
    ITransaction* t = nullptr;
    EXPECT_EQ(S_OK, Dispenser()->BeginTransaction(nullptr, 0, 0, nullptr, &t));
    return t;
}

class Dtc : public ::testing::TestWithParam<Lib> {
protected:
    void SetUp() override
    {
        WriteConfig();
        if (!HavePg()) GTEST_SKIP() << "no PostgreSQL instance";
        lib = GetParam().name;
        // Tests of both libraries run side by side on one PostgreSQL database:
        // each has a table of its own (names within PostgreSQL's 63 bytes).
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        table = "dtc_" + test.substr(0, test.find('/')).substr(0, 40) + "_" + lib;
        pg = std::make_unique<Conn>(PgConn());
        h2 = std::make_unique<Conn>("DSN=dtc_h2_" + lib);
        ASSERT_TRUE(SQL_SUCCEEDED(pg->rc)) << pg->State();
        ASSERT_TRUE(SQL_SUCCEEDED(h2->rc)) << h2->State();
        for (Conn* c : {pg.get(), h2.get()}) {
            c->Exec("DROP TABLE IF EXISTS " + table);
            ASSERT_TRUE(SQL_SUCCEEDED(c->Exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, v VARCHAR(20))")));
        }
    }
    void TearDown() override
    {
        pfDtcSetPhaseObserver(nullptr, nullptr);
        if (pg) {
            Conn pgOut(PgConn()), h2Out("DSN=dtc_h2_" + lib);
            pgOut.Exec("DROP TABLE IF EXISTS " + table);
            h2Out.Exec("DROP TABLE IF EXISTS " + table);
        }
    }
    std::string PgConn() const { return "DSN=dtc_pg_" + lib + ";PWD=" + Pg("KVT_PG_PASSWORD"); }
    // Rows of the table as seen by a connection of its own.
    std::string Count(bool onPg)
    {
        Conn c(onPg ? PgConn() : "DSN=dtc_h2_" + lib);
        return c.Scalar("SELECT COUNT(*) FROM " + table);
    }
    void InsertBoth(int id)
    {
        std::string sql = "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", 'x')";
        ASSERT_EQ(SQL_SUCCESS, pg->Exec(sql));
        ASSERT_EQ(SQL_SUCCESS, h2->Exec(sql));
    }
    // A transaction with both connections enlisted and row id inserted on each.
    ITransaction* EnlistBothAndInsert(int id)
    {
        ITransaction* t = Begin();
        EXPECT_EQ(SQL_SUCCESS, pg->Enlist(t)) << pg->State();
        EXPECT_EQ(SQL_SUCCESS, h2->Enlist(t)) << h2->State();
        InsertBoth(id);
        return t;
    }
    std::string lib, table;
    std::unique_ptr<Conn> pg, h2;
};

TEST_P(Dtc, EnlistedConnectionsCommitTogetherAndAbortTogether)
{
    ITransaction* t = EnlistBothAndInsert(1);
    // Not committed yet: invisible from outside.
    EXPECT_EQ("0", Count(true));
    EXPECT_EQ(S_OK, t->Commit(FALSE, 0, 0));
    t->Release();
    EXPECT_EQ("1", Count(true));
    EXPECT_EQ("1", Count(false));

    // The next transaction: the finished enlistment makes way for it.
    t = EnlistBothAndInsert(2);
    EXPECT_EQ(S_OK, t->Abort(nullptr, FALSE, FALSE));
    t->Release();
    EXPECT_EQ("1", Count(true));
    EXPECT_EQ("1", Count(false));
    // Un-enlisted, the connections work on their own again.
    EXPECT_EQ(SQL_SUCCESS, pg->Enlist(nullptr)) << pg->State();
    EXPECT_EQ(SQL_SUCCESS, h2->Enlist(nullptr)) << h2->State();
    InsertBoth(3);
    EXPECT_EQ("2", Count(true));
    EXPECT_EQ("2", Count(false));
}

TEST_P(Dtc, PrepareFailureOnOneAbortsAll)
{
    // A deferred foreign key fails only when PostgreSQL prepares.
    std::string parent = table + "_p";
    pg->Exec("DROP TABLE IF EXISTS " + table + "_c");
    pg->Exec("DROP TABLE IF EXISTS " + parent);
    ASSERT_EQ(SQL_SUCCESS, pg->Exec("CREATE TABLE " + parent + " (id INT PRIMARY KEY)"));
    ASSERT_EQ(SQL_SUCCESS, pg->Exec("CREATE TABLE " + table + "_c (id INT REFERENCES " + parent +
                                    " DEFERRABLE INITIALLY DEFERRED)"));
    ITransaction* t = Begin();
    ASSERT_EQ(SQL_SUCCESS, h2->Enlist(t)) << h2->State();
    ASSERT_EQ(SQL_SUCCESS, pg->Enlist(t)) << pg->State();
    ASSERT_EQ(SQL_SUCCESS, h2->Exec("INSERT INTO " + table + " VALUES (1, 'x')"));
    ASSERT_EQ(SQL_SUCCESS, pg->Exec("INSERT INTO " + table + " VALUES (1, 'x')"));
    ASSERT_EQ(SQL_SUCCESS, pg->Exec("INSERT INTO " + table + "_c VALUES (42)"));
    EXPECT_EQ(XACT_E_ABORTED, t->Commit(FALSE, 0, 0));
    t->Release();
    EXPECT_EQ("0", Count(true));
    EXPECT_EQ("0", Count(false));
    // Nothing is left prepared, and the connections go on.
    // Other tests prepare branches of their own at the same time: only locks a
    // prepared branch (no backend) holds on this test's tables count.
    EXPECT_EQ("0", pg->Scalar("SELECT COUNT(*) FROM pg_locks WHERE pid IS NULL AND relation IN (to_regclass('" +
                              table + "'), to_regclass('" + table + "_c'), to_regclass('" + parent + "'))"))
        << "a branch stayed prepared";
    EXPECT_EQ(SQL_SUCCESS, pg->Exec("DROP TABLE " + table + "_c"));
    EXPECT_EQ(SQL_SUCCESS, pg->Exec("DROP TABLE " + parent));
}

// PostgreSQL rolls back a transaction in which a statement failed, and
// answers the later PREPARE TRANSACTION without an error: the branch must vote
// no, so that the other branch is rolled back too and the application hears
// that nothing committed.
TEST_P(Dtc, AFailedStatementInABranchMakesItVoteNoAndEverythingRollsBack)
{
    ITransaction* t = EnlistBothAndInsert(1);
    std::string state;
    EXPECT_EQ(SQL_ERROR, pg->Exec("SELECT 1/0", &state));
    EXPECT_EQ("22012", state);
    EXPECT_EQ(XACT_E_ABORTED, t->Commit(FALSE, 0, 0));
    t->Release();
    EXPECT_EQ("0", Count(true));
    EXPECT_EQ("0", Count(false)) << "the other branch committed alone";
    EXPECT_EQ("0", pg->Scalar("SELECT COUNT(*) FROM pg_locks WHERE pid IS NULL AND relation = to_regclass('" +
                              table + "')"))
        << "a branch stayed prepared";
    // The connections go on, in a transaction of their own.
    t = EnlistBothAndInsert(2);
    EXPECT_EQ(S_OK, t->Commit(FALSE, 0, 0));
    t->Release();
    EXPECT_EQ("1", Count(true));
    EXPECT_EQ("1", Count(false));
}

// The gid of the prepared PostgreSQL transaction that holds a lock on table;
// empty when there is none.
std::string PreparedHolding(Conn& c, const std::string& table)
{
    // A prepared transaction's locks have no backend; its transaction-id lock
    // ties them to it.
    std::string gid = c.Scalar(
        "SELECT p.gid FROM pg_prepared_xacts p JOIN pg_locks t ON t.locktype = 'transactionid' AND "
        "t.transactionid = p.transaction AND t.pid IS NULL JOIN pg_locks r ON r.virtualtransaction = "
        "t.virtualtransaction AND r.relation = to_regclass('" + table + "')");
    return gid == "<error>" ? std::string() : gid;
}

// The PostgreSQL server loses the branch's connection after every branch
// prepared (its backend is ended from another connection): H2 commits, the
// PostgreSQL branch stays prepared, in doubt. Commit must not answer S_OK.
TEST_P(Dtc, ConnectionLostBetweenPrepareAndCommitLeavesTheTransactionInDoubt)
{
    struct Kill {
        std::string pid, conn, answer;
    } kill;
    kill.conn = PgConn();
    pfDtcSetPhaseObserver(
        [](ITransaction*, int phase, void* arg) {
            auto* k = (Kill*)arg;
            if (phase != DTC_PHASE_PREPARED) return;
            Conn other(k->conn);
            k->answer = other.Scalar("SELECT pg_terminate_backend(" + k->pid + ")");
            // Bounded: the backend is gone within a few seconds.
            for (int i = 0; i < 100 && other.Scalar("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " + k->pid) != "0"; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        &kill);
    ITransaction* t = EnlistBothAndInsert(1);
    // The backend of the branch: enlisted, the connection works on an XA
    // connection of its own.
    kill.pid = pg->Scalar("SELECT pg_backend_pid()");
    const HRESULT hr = t->Commit(FALSE, 0, 0);
    t->Release();
    pfDtcSetPhaseObserver(nullptr, nullptr);
    ASSERT_TRUE(kill.answer == "1" || kill.answer == "t" || kill.answer == "true") << kill.pid << ": " << kill.answer;
    EXPECT_EQ(XACT_E_INDOUBT, hr);
    EXPECT_EQ("1", Count(false)) << "H2 committed";
    // The PostgreSQL branch is still prepared, holding its locks: the test
    // rolls it back itself.
    Conn admin(PgConn());
    const std::string gid = PreparedHolding(admin, table);
    EXPECT_NE("", gid) << "the lost branch stays prepared";
    if (!gid.empty()) {
        EXPECT_EQ(SQL_SUCCESS, admin.Exec("ROLLBACK PREPARED '" + gid + "'"));
    }
    EXPECT_EQ("0", Count(true));
}

struct WaitProbe {
    Conn* conn;
    std::atomic<bool> started{false}, finished{false};
    bool finishedBeforeCommit = false;
    SQLRETURN rc = SQL_ERROR;
    std::thread th;
    bool abortInstead = false;
};

TEST_P(Dtc, ApplicationCallBetweenPrepareAndCommitWaitsThenProceeds)
{
    WaitProbe probe;
    probe.conn = pg.get();
    pfDtcSetPhaseObserver(
        [](ITransaction*, int phase, void* arg) {
            auto* p = (WaitProbe*)arg;
            if (phase != DTC_PHASE_PREPARED) return;
            p->th = std::thread([p] {
                p->started = true;
                p->rc = p->conn->Exec("SELECT 1");
                p->finished = true;
            });
            while (!p->started) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            p->finishedBeforeCommit = p->finished;
        },
        &probe);
    ITransaction* t = EnlistBothAndInsert(1);
    EXPECT_EQ(S_OK, t->Commit(FALSE, 0, 0));
    t->Release();
    probe.th.join();
    EXPECT_FALSE(probe.finishedBeforeCommit) << "the call ran while the connection was prepared";
    EXPECT_TRUE(SQL_SUCCEEDED(probe.rc));
    EXPECT_EQ("1", Count(true));
}

TEST_P(Dtc, CoordinatorAbortingDuringPrepareRollsBothBackAndLetsTheConnectionsGo)
{
    pfDtcSetPhaseObserver(
        [](ITransaction* t, int phase, void*) {
            if (phase == DTC_PHASE_PREPARED) t->Abort(nullptr, FALSE, FALSE);
        },
        nullptr);
    ITransaction* t = EnlistBothAndInsert(1);
    EXPECT_EQ(XACT_E_ABORTED, t->Commit(FALSE, 0, 0));
    t->Release();
    EXPECT_EQ("0", Count(true));
    EXPECT_EQ("0", Count(false));
    // Lock B was given back: the connections answer at once.
    EXPECT_EQ("0", pg->Scalar("SELECT COUNT(*) FROM " + table));
    EXPECT_EQ("0", h2->Scalar("SELECT COUNT(*) FROM " + table));
}

TEST_P(Dtc, UnenlistAndDisconnectWaitForTheTransactionToEnd)
{
    // Ending an enlistment that does not exist.
    EXPECT_EQ(SQL_ERROR, pg->Enlist(nullptr));
    EXPECT_EQ("25000", pg->State());
    ITransaction* t = Begin();
    ASSERT_EQ(SQL_SUCCESS, pg->Enlist(t)) << pg->State();
    // Enlisting twice in the same transaction changes nothing.
    EXPECT_EQ(SQL_SUCCESS, pg->Enlist(t)) << pg->State();
    ASSERT_EQ(SQL_SUCCESS, pg->Exec("INSERT INTO " + table + " VALUES (1, 'x')"));
    // While the transaction runs the connection stays enlisted and connected.
    EXPECT_EQ(SQL_ERROR, pg->Enlist(nullptr));
    EXPECT_EQ("25000", pg->State());
    EXPECT_EQ(SQL_ERROR, SQLDisconnect(pg->dbc));
    EXPECT_EQ("25000", pg->State());
    // Another transaction while this one runs.
    ITransaction* other = Begin();
    EXPECT_EQ(SQL_ERROR, pg->Enlist(other));
    EXPECT_EQ("25000", pg->State());
    other->Release();
    EXPECT_EQ(S_OK, t->Commit(FALSE, 0, 0));
    t->Release();
    EXPECT_EQ("1", Count(true));
    // The transaction is over: disconnect ends the enlistment.
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(pg->dbc)) << pg->State();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(pg->dbc, nullptr, (SQLCHAR*)PgConn().c_str(), SQL_NTS, nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT)));
    EXPECT_EQ("1", pg->Scalar("SELECT COUNT(*) FROM " + table));
}

TEST_P(Dtc, BadInputAnswersClearlyAndLeavesBothDatabasesConsistent)
{
    // A pointer the coordinator never handed out.
    int notATransaction = 7;
    EXPECT_EQ(SQL_ERROR, pg->Enlist(&notATransaction));
    EXPECT_EQ("IM932", pg->State());
    // A data source without an XaInfo value.
    {
        Conn c("DSN=dtc_noinfo_" + lib);
        ASSERT_TRUE(SQL_SUCCEEDED(c.rc)) << c.State();
        ITransaction* t = Begin();
        EXPECT_EQ(SQL_ERROR, c.Enlist(t));
        EXPECT_EQ("IM932", c.State());
        t->Release();
        // The connection still works on its own.
        EXPECT_EQ("1", c.Scalar("SELECT 1"));
    }
    // A transaction already committed.
    ITransaction* done = Begin();
    EXPECT_EQ(S_OK, done->Commit(FALSE, 0, 0));
    EXPECT_EQ(SQL_ERROR, pg->Enlist(done));
    EXPECT_EQ("IM932", pg->State());
    done->Release();
    // A local transaction with work in it is not thrown away by enlisting.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(h2->dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    ASSERT_EQ(SQL_SUCCESS, h2->Exec("INSERT INTO " + table + " VALUES (9, 'local')"));
    ITransaction* t = Begin();
    EXPECT_EQ(SQL_ERROR, h2->Enlist(t));
    EXPECT_EQ("25000", h2->State());
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, h2->dbc, SQL_COMMIT));
    ASSERT_EQ(SQL_SUCCESS, h2->Enlist(t)) << h2->State();
    ASSERT_EQ(SQL_SUCCESS, pg->Enlist(t)) << pg->State();
    InsertBoth(1);
    EXPECT_EQ(S_OK, t->Commit(FALSE, 0, 0));
    t->Release();
    EXPECT_EQ("1", Count(true));
    EXPECT_EQ("2", Count(false));
    // An ODBC 2 application.
    ITransaction* t2 = Begin();
    Conn v2("DSN=dtc_h2_" + lib, SQL_OV_ODBC2);
    ASSERT_TRUE(SQL_SUCCEEDED(v2.rc));
    EXPECT_EQ(SQL_ERROR, SQLSetConnectOption(v2.dbc, SQL_ATTR_ENLIST_IN_DTC, (SQLULEN)(uintptr_t)t2));
    EXPECT_EQ("IM001", v2.State());
    t2->Release();
}

TEST_P(Dtc, TraceShowsTheCoordinatorLinesAndNeverThePassword)
{
    // The coordinator support opens the XA trace when it starts (the first
    // enlistment of this process).
    std::string dir = MakeTempDir("dtc-trace");
    setenv("KVT_DEBUGFILE", (dir + "/trace.log").c_str(), 1);
    ITransaction* t = EnlistBothAndInsert(1);
    EXPECT_EQ(S_OK, t->Commit(FALSE, 0, 0));
    t->Release();
    EXPECT_EQ(SQL_SUCCESS, pg->Enlist(nullptr));
    EXPECT_EQ(SQL_SUCCESS, h2->Enlist(nullptr));
    unsetenv("KVT_DEBUGFILE");
    std::string text = ReadFile(dir + "/trace.log-xa");
    for (const char* line :
         {"** Korvanta OLE Transactions Interface: Trace file **", "COdbcResourceDispenser::COdbcResourceDispenser()",
          "COdbcResourceDispenser::RMConnect()", "GetXaSwitch()", "COdbcResourceDispenser::RMEnlist()",
          "Call success    : Returned HRESULT: 00000000(S_OK)",
          "CImpITransactionResourceAsync::PrepareRequest(fSinglePhase=0)",
          "CImpITransactionResourceAsync::CommitRequest()", "COdbcResourceDispenser::~COdbcResourceDispenser()",
          "COdbcResourceDispenser::Release(), this="})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    const std::string pwd = Pg("KVT_PG_PASSWORD");
    if (!pwd.empty()) {
        EXPECT_EQ(std::string::npos, text.find(pwd)) << "the password reached the trace";
    }
    // The coordinator's requests come on threads other than the application's.
    std::string appTid = "[" + std::to_string(gettid()) + "] CImpITransactionResourceAsync";
    EXPECT_EQ(std::string::npos, text.find(appTid));
}

INSTANTIATE_TEST_SUITE_P(Libraries, Dtc, ::testing::ValuesIn(kLibs),
                         [](const ::testing::TestParamInfo<Lib>& i) { return std::string(i.param.name); });

}  // namespace
