// Reads under auto-commit (the ODBC default) on a data source whose result
// sets close at commit: a SELECT streams in its own transaction, which ends
// when its result ends or closes; other statements keep their auto-commit;
// a connection lost in the middle of such a read commits nothing. Then reads
// larger than the Java heap, on every server engine.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"

namespace {

std::string SelfPath()
{
    char self[4096] = {};
    return readlink("/proc/self/exe", self, sizeof self - 1) > 0 ? std::string(self) : std::string();
}

class AutocommitReads : public KvtStmtTest {
protected:
    void SetUp() override { Open("acreads", "kvt_ac_"); }
    // A table `table` of one row (id 1), and a function `table`_f() that adds
    // a row (id 2) each time a query calls it.
    void MakeTableAndFunction()
    {
        Exec("DROP TABLE IF EXISTS " + table + " CASCADE", true);
        Exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v INTEGER)");
        Exec("INSERT INTO " + table + " VALUES (1, 10)");
        Exec("CREATE OR REPLACE FUNCTION " + table + "_f() RETURNS INTEGER LANGUAGE sql VOLATILE AS $$ INSERT INTO " +
             table + " VALUES (2, 20) ON CONFLICT DO NOTHING RETURNING 1 $$");
    }
    size_t OtherCount(const std::string& where)
    {
        return OtherRows("SELECT id FROM " + table + " WHERE " + where).size();
    }
    SQLRETURN Fetch(int n)
    {
        SQLRETURN rc = SQL_SUCCESS;
        for (int i = 0; i < n && rc == SQL_SUCCESS; ++i) rc = SQLFetch(stmt);
        return rc;
    }
    SQLUINTEGER AutoCommit()
    {
        SQLUINTEGER v = 99;
        EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr));
        return v;
    }
};

// The work of a query (here rows its function adds, and the row lock of FOR
// UPDATE) is committed when its cursor closes, or when its rows end.
TEST_P(AutocommitReads, AQueryCommitsWhenItsCursorClosesOrItsRowsEnd)
{
    MakeTableAndFunction();
    for (const bool readToEnd : {false, true}) {
        SCOPED_TRACE(readToEnd ? "rows read to the end" : "cursor closed");
        Exec("DELETE FROM " + table + " WHERE id = 2", true);
        Exec("SELECT " + table + "_f(), s.i FROM generate_series(1, 500) s(i)");
        ASSERT_EQ(SQL_SUCCESS, Fetch(3));
        EXPECT_EQ(SQL_AUTOCOMMIT_ON, AutoCommit()) << "the application still sees auto-commit";
        if (readToEnd) {
            EXPECT_EQ(SQL_NO_DATA, Fetch(1000));
        } else {
            ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
        }
        EXPECT_EQ(1u, OtherCount("id = 2")) << "the query's work is committed";
    }
    // A lock the query took is released with its cursor.
    Exec("SELECT id FROM " + table + " WHERE id = 1 FOR UPDATE");
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    OtherExec("SET lock_timeout = '5s'");
    OtherExec("UPDATE " + table + " SET v = 11 WHERE id = 1");
    EXPECT_EQ(SQL_AUTOCOMMIT_ON, AutoCommit());
}

// A query whose row limit fits in one block gets its rows at once: it runs
// with plain auto-commit, so a row lock it takes is gone before its rows are
// read, and the connection holds no transaction open.
TEST_P(AutocommitReads, AQueryLimitedToOneBlockRunsWithPlainAutoCommit)
{
    MakeTableAndFunction();
    // Many more rows than a block; every one locks the table's row 1.
    const std::string locking =
        "SELECT t.id FROM " + table + " t CROSS JOIN generate_series(1, 500) s(i) ORDER BY s.i FOR UPDATE OF t";
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)1, 0));
    Exec(locking);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    OtherExec("SET lock_timeout = '3s'");
    OtherExec("UPDATE " + table + " SET v = 11 WHERE id = 1");
    EXPECT_EQ(1u, OtherCount("v = 11")) << "the query's lock was released with its statement";
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt)) << "the row limit still holds";
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    // Without the limit the read streams in its own transaction, as before.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)0, 0));
    Exec(locking);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    OtherExec(ShortLockWait());
    EXPECT_EQ(SQL_ERROR, OtherTry("UPDATE " + table + " SET v = 12 WHERE id = 1")) << "the streamed read holds its lock";
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
}

// A query that reads at most one row, as an equality on every column of the
// table's primary key or of a unique index shows, runs with plain auto-commit:
// a transaction of its own would only cost a commit's round trip. Any query
// that may read more rows still streams in its own transaction.
TEST_P(AutocommitReads, AQueryOfOneRowByAUniqueKeyRunsWithPlainAutoCommit)
{
    const std::string& t = table;
    Exec("DROP TABLE IF EXISTS " + t + " CASCADE", true);
    Exec("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, v INTEGER, w INTEGER NOT NULL, p INTEGER)");
    Exec("CREATE UNIQUE INDEX " + t + "_w ON " + t + " (w)");
    Exec("CREATE UNIQUE INDEX " + t + "_p ON " + t + " (p) WHERE p > 1");
    Exec("INSERT INTO " + t + " VALUES (1, 10, 100, 1), (2, 10, 200, 1)");
    Exec("SELECT pg_backend_pid()");
    char pid[32] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, pid, sizeof pid, nullptr));
    SQLFreeStmt(stmt, SQL_CLOSE);
    const std::string state = "SELECT state FROM pg_stat_activity WHERE pid = " + std::string(pid);
    struct Case {
        std::string sql;  // a '?' gets 1
        std::vector<std::string> rows;
        bool ownTransaction;
    };
    const Case cases[] = {
        {"SELECT id, v FROM " + t + " WHERE id = ?", {"1:10"}, false},
        {"SELECT * FROM " + t + " WHERE id = 2", {"2:10:200:1"}, false},
        {"SELECT x.id FROM " + t + " x WHERE x.w = 200 AND v > ?", {"2"}, false},
        {"SELECT id FROM " + t + " WHERE v = 10 ORDER BY id", {"1", "2"}, true},
        {"SELECT id FROM " + t + " WHERE id = ? OR id = 2 ORDER BY id", {"1", "2"}, true},
        {"SELECT id FROM " + t + " WHERE p = ? ORDER BY id", {"1", "2"}, true},
        {"SELECT id, generate_series(1, 3) FROM " + t + " WHERE id = ?", {"1:1", "1:2", "1:3"}, true},
        {"SELECT a.id FROM " + t + " a, " + t + " b WHERE a.id = ? ORDER BY b.id", {"1", "1"}, true},
    };
    SQLINTEGER one = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)c.sql.c_str(), SQL_NTS));
        if (c.sql.find('?') != std::string::npos)
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0,
                                                    nullptr));
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(std::vector<std::string>{c.ownTransaction ? "idle in transaction" : "idle"}, OtherRows(state));
            std::vector<std::string> rows;
            SQLSMALLINT cols = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &cols));
            SQLRETURN rc;
            while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
                std::string row;
                for (SQLSMALLINT k = 1; k <= cols; ++k) {
                    char buf[64] = {};
                    SQLLEN ind = 0;
                    SQLGetData(stmt, k, SQL_C_CHAR, buf, sizeof buf, &ind);
                    row += (k > 1 ? ":" : "") + std::string(buf);
                }
                rows.push_back(row);
            }
            EXPECT_EQ(SQL_NO_DATA, rc);
            EXPECT_EQ(c.rows, rows);
            SQLFreeStmt(stmt, SQL_CLOSE);
            EXPECT_EQ(std::vector<std::string>{"idle"}, OtherRows(state));
        }
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
    EXPECT_EQ(SQL_AUTOCOMMIT_ON, AutoCommit());
}

// While one statement reads in its own transaction, another statement on the
// same connection runs with its own auto-commit; the read goes on to its end.
TEST_P(AutocommitReads, OtherStatementsKeepTheirAutoCommitDuringAStreamedRead)
{
    MakeTableAndFunction();
    Exec("SELECT s.i FROM generate_series(1, 5000) s(i)");
    ASSERT_EQ(SQL_SUCCESS, Fetch(10));
    SQLHSTMT second = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second));
    const std::string insert = "INSERT INTO " + table + " VALUES (3, 30)";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, (SQLCHAR*)insert.c_str(), SQL_NTS))
        << KvtDiagState(SQL_HANDLE_STMT, second);
    EXPECT_EQ(1u, OtherCount("id = 3")) << "the insert committed at once";
    // A failing statement does not spoil the read either.
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(second, (SQLCHAR*)insert.c_str(), SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, second);
    SQLINTEGER i = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &i, 0, &ind));
    int rows = 10;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) EXPECT_EQ(++rows, i);
    EXPECT_EQ(SQL_NO_DATA, rc) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(5000, rows);
    // A switch to manual commit in the middle of a read leaves it whole too,
    // and the work after the switch waits for the application's commit.
    Exec("SELECT s.i FROM generate_series(1, 5000) s(i)");
    ASSERT_EQ(SQL_SUCCESS, Fetch(10));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    EXPECT_EQ(SQL_AUTOCOMMIT_OFF, AutoCommit());
    rows = 10;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) EXPECT_EQ(++rows, i);
    EXPECT_EQ(SQL_NO_DATA, rc) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(5000, rows);
    second = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second));
    const std::string insert4 = "INSERT INTO " + table + " VALUES (4, 40)";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, (SQLCHAR*)insert4.c_str(), SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, second);
    EXPECT_EQ(0u, OtherCount("id = 4")) << "manual commit holds the insert back";
    ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    EXPECT_EQ(1u, OtherCount("id = 4"));
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0));
}

// A SELECT run once per row of a parameter array gives its results one
// after another: each result that comes while another statement reads in its
// own transaction keeps its auto-commit too.
TEST_P(AutocommitReads, EachResultOfAParameterArrayKeepsItsAutoCommit)
{
    MakeTableAndFunction();
    Exec("CREATE OR REPLACE FUNCTION " + table + "_g(k INTEGER) RETURNS INTEGER LANGUAGE sql VOLATILE AS $$ INSERT INTO " +
         table + " VALUES (k, 0) ON CONFLICT DO NOTHING RETURNING 1 $$");
    SQLHSTMT byRow = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &byRow));
    SQLINTEGER keys[2] = {5, 6};
    SQLLEN keyInd[2] = {0, 0};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(byRow, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(byRow, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, keyInd));
    const std::string sql = "SELECT " + table + "_g(?)";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(byRow, (SQLCHAR*)sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, byRow);
    while (SQLFetch(byRow) == SQL_SUCCESS) {}
    EXPECT_EQ(1u, OtherCount("id = 5"));
    // Another statement's read starts; then the array's second result comes.
    Exec("SELECT s.i FROM generate_series(1, 5000) s(i)");
    ASSERT_EQ(SQL_SUCCESS, Fetch(10));
    ASSERT_EQ(SQL_SUCCESS, SQLMoreResults(byRow)) << KvtDiagState(SQL_HANDLE_STMT, byRow);
    SQLRETURN rc;
    while ((rc = SQLFetch(byRow)) == SQL_SUCCESS) {}
    EXPECT_EQ(SQL_NO_DATA, rc) << KvtDiagState(SQL_HANDLE_STMT, byRow);
    EXPECT_EQ(1u, OtherCount("id = 6")) << "the second result's work is committed with it";
    SQLFreeHandle(SQL_HANDLE_STMT, byRow);
    EXPECT_EQ(SQL_NO_DATA, Fetch(5000)) << "the other read goes on to its end";
}

// A TCP relay on loopback to the PostgreSQL instance whose connections can
// be cut, as a network failure would.
class Relay {
public:
    explicit Relay(int targetPort) : target(targetPort)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, (sockaddr*)&a, len) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, (sockaddr*)&a, &len) != 0)
            return;
        port = ntohs(a.sin_port);
        worker = std::thread([this] { Run(); });
    }
    ~Relay()
    {
        stop = true;
        if (worker.joinable()) worker.join();
        close(listener);
    }
    void Cut() { cut = true; }
    int port = 0;

private:
    void Run()
    {
        std::vector<int> fds;  // pairs: client, server
        char buf[65536];
        while (!stop) {
            if (cut) {
                for (int fd : fds) close(fd);
                fds.clear();
                cut = false;
            }
            std::vector<pollfd> p{{listener, POLLIN, 0}};
            for (int fd : fds) p.push_back({fd, POLLIN, 0});
            if (poll(p.data(), p.size(), 20) <= 0) continue;
            if (p[0].revents & POLLIN) {
                const int client = accept(listener, nullptr, nullptr);
                const int server = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons((uint16_t)target);
                if (connect(server, (sockaddr*)&a, sizeof a) == 0) {
                    fds.push_back(client);
                    fds.push_back(server);
                } else {
                    close(client);
                    close(server);
                }
            }
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const size_t k = i - 1;
                const int peer = fds[k ^ 1];
                const ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0 || write(peer, buf, (size_t)n) != n) cut = true;
            }
        }
        for (int fd : fds) close(fd);
    }
    int target;
    int listener = -1;
    std::thread worker;
    std::atomic<bool> stop{false}, cut{false};
};

// A connection lost in the middle of a streamed read -- the server ending the
// session, or the network failing -- fails the fetch with the reason, and
// the query's work is not committed.
TEST_P(AutocommitReads, ALostConnectionMidReadFailsTheFetchAndCommitsNothing)
{
    MakeTableAndFunction();
    Relay relay(atoi(KvtEnv("KVT_PG_PORT").c_str()));
    ASSERT_NE(0, relay.port);
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "network failure" : "session ended by the server");
        Exec("DELETE FROM " + table + " WHERE id = 2", true);
        SQLHENV env2 = nullptr;
        SQLHDBC dbc2 = nullptr;
        std::string cs = connString;
        const std::string server = "127.0.0.1:" + KvtEnv("KVT_PG_PORT");
        if (network) cs.replace(cs.find(server), server.size(), "127.0.0.1:" + std::to_string(relay.port));
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(cs, &env2, &dbc2))) << KvtDiagState(SQL_HANDLE_DBC, dbc2);
        SQLHSTMT s = nullptr;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &s));
        SQLINTEGER pid = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)"SELECT pg_backend_pid()", SQL_NTS));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_SLONG, &pid, 0, nullptr));
        SQLFreeStmt(s, SQL_CLOSE);
        const std::string sql = "SELECT " + table + "_f(), s.i FROM generate_series(1, 200000) s(i)";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, s);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
        if (network) relay.Cut();
        else OtherRows("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
        SQLRETURN rc = SQL_SUCCESS;
        for (int i = 0; i < 200000 && rc == SQL_SUCCESS; ++i) rc = SQLFetch(s);
        EXPECT_EQ(SQL_ERROR, rc) << "the read cannot go on";
        const std::string state = KvtDiagState(SQL_HANDLE_STMT, s);
        if (network) EXPECT_TRUE(state == "08006" || state == "08S01") << state;
        else EXPECT_EQ("57P01", state) << "the server's reason";
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_CLOSE));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        SQLDisconnect(dbc2);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
        SQLFreeHandle(SQL_HANDLE_ENV, env2);
        EXPECT_EQ(0u, OtherCount("id = 2")) << "nothing of the broken read is committed";
    }
}

// Reads larger than the Java heap, each run in a process of its own with a
// small heap (below). PostgreSQL's driver streams only inside a transaction,
// which the read opens for itself under auto-commit; MariaDB's streams under
// auto-commit by itself and keeps its result sets open across commits.
// Either way the rows come a block at a time. On PostgreSQL the read also
// streams in the application's own transaction: cursors kept over a commit
// cost no read its streaming.
class LargeReads : public KvtStmtTest {
protected:
    void SetUp() override { Open("acreads", "kvt_ac_"); }
};

TEST_P(LargeReads, ChildReadsAResultLargerThanTheHeap)
{
    if (KvtEnv("KVT_SMALL_HEAP_CHILD").empty()) GTEST_SKIP() << "run by UnderASmallHeapCompletes";
    if (KvtEnv("KVT_SMALL_HEAP_CHILD") == "manual") {
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    }
    const std::string sql = "SELECT s.i, REPEAT('x', 300) FROM " + KvtSeries(GetParam().engine, 1, 300000);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
    SQLINTEGER i = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &i, 0, &ind));
    long rows = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) ++rows;
    std::string msg;
    EXPECT_EQ(SQL_NO_DATA, rc) << KvtDiagState(SQL_HANDLE_STMT, stmt, &msg) << msg;
    EXPECT_EQ(300000, rows);
}

TEST_P(LargeReads, UnderASmallHeapCompletes)
{
    if (!KvtEnv("KVT_SMALL_HEAP_CHILD").empty()) GTEST_SKIP();
    const std::string dir = MakeTempDir("smallheap");
    std::vector<const char*> modes = {"auto"};
    if (GetParam().engine == ENGINE_PG) modes.push_back("manual");
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        const std::string cmd = std::string("KVT_SMALL_HEAP_CHILD=") + mode + " KVT_JVM_OPTS=-Xmx32m " + SelfPath() +
                                " --gtest_filter=AllSources/LargeReads.ChildReadsAResultLargerThanTheHeap/" +
                                GetParam().name + " > " + dir + "/out 2>&1";
        const int st = system(cmd.c_str());
        const std::string out = ReadFile(dir + "/out");
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
        EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(AllSources, LargeReads,
                         ::testing::Values(kKvtSources[2], kKvtSources[3], kKvtSources[4], kKvtSources[5]),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

// PostgreSQL's result sets close at commit; H2's stay open, and its reads run as before.
INSTANTIATE_TEST_SUITE_P(AllSources, AutocommitReads, ::testing::Values(kKvtSources[2], kKvtSources[3]),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
