// Changing data through cursors, through unixODBC on H2 and PostgreSQL,
// narrow and wide (and SQLite where a JDBC driver cannot lock selected rows):
// a row-version table that went missing is reported when the cursor's
// statement is freed, and the statement stays valid to read why; row
// versions of a process that died go when another opens the table; a value
// longer than its bound buffer fails the change; changes keep to the schema
// the SELECT named; the held rowset shows the cursor's own update; locking
// cursors lock by updating keys where SELECT ... FOR UPDATE is not offered.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "dm_fixture.h"
#include "sensitive_cursor.h"

namespace {

constexpr SQLULEN kRowset = 3;

std::string State(SQLHSTMT s, std::string* msg = nullptr) { return KvtDiagState(SQL_HANDLE_STMT, s, msg); }

// Every diagnostic record of a handle: "STATE message".
std::vector<std::string> Diags(SQLSMALLINT type, SQLHANDLE h)
{
    std::vector<std::string> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {}, msg[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
        out.push_back(std::string((char*)state) + " " + (char*)msg);
    }
    return out;
}

class CursorLeftovers : public KvtStmtTest {
protected:
    void SetUp() override { Open("leftovers", "kvt_lo_"); }
    bool Pg() const { return GetParam().engine == ENGINE_PG; }
    // Table of n rows: id 1..n, name "n<id>", price id * 10 (qualified names are the caller's).
    void MakeTable(int n, const std::string& name = "")
    {
        const std::string t = name.empty() ? table : name;
        Exec("DROP TABLE IF EXISTS " + t, true);
        Exec("CREATE TABLE " + t + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), price INTEGER)");
        for (int i = 1; i <= n; ++i)
            Exec("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "', " +
                 std::to_string(i * 10) + ")");
    }
    // Executes sql on a keyset-driven cursor of the concurrency, kRowset rows
    // a fetch, with the bindings the caller made.
    void OpenKeyset(const std::string& sql, SQLULEN concurrency, SQLUSMALLINT* statuses = nullptr,
                    SQLULEN type = SQL_CURSOR_KEYSET_DRIVEN)
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << sql << ": " << State(stmt);
    }
    // The table (or another) as the second connection reads it: "id:name:price" per row, by id.
    std::vector<std::string> Contents(const std::string& name = "")
    {
        return OtherRows("SELECT id, name, price FROM " + (name.empty() ? table : name) + " ORDER BY 1");
    }
    // A connection with DYN_CURS_SENSITIVITY=HIGH whose tables (KVTRVC among
    // them) live, on a server, in a schema (PostgreSQL) or a database
    // (MariaDB) of the test's own, so that dropping its KVTRVC leaves other
    // tests' alone; H2's in-memory database h2Db.
    void OpenSensitive(const std::string& container, const std::string& h2Db, SQLHENV* env, SQLHDBC* dbc)
    {
        const bool my = GetParam().engine == ENGINE_MARIADB;
        std::string pgOptions;
        if (Pg() || my) {
            Exec(DropContainer(container), true);
            Exec(CreateContainer(container));
            pgOptions = "?currentSchema=" + container;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(
            KvtOpenConnection(KvtConnString(GetParam(), h2Db, pgOptions) + ";DYN_CURS_SENSITIVITY=HIGH", env, dbc)));
        if (my) {
            ASSERT_EQ(SQL_SUCCESS,
                      SQLSetConnectAttr(*dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)container.c_str(), SQL_NTS))
                << KvtDiagState(SQL_HANDLE_DBC, *dbc);
        }
    }
    void CloseSensitive(const std::string& container, SQLHENV env, SQLHDBC dbc)
    {
        EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        if (Pg() || GetParam().engine == ENGINE_MARIADB) Exec(DropContainer(container), true);
    }
};

// A highly sensitive dynamic cursor keeps row versions in KVTRVC. When the
// table is gone by the time the statement is freed, the free answers
// SQL_ERROR with the data source's own error first and IM926 last; the
// statement stays valid (its diagnostics are readable, it still runs
// statements), and freeing it again frees it.
TEST_P(CursorLeftovers, AMissingRowVersionTableIsReportedWhenTheStatementIsFreed)
{
    const std::string schema = table + "_s";
    SQLHENV env3 = nullptr;
    SQLHDBC dbc3 = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenSensitive(schema, "leftovers", &env3, &dbc3));
    const auto run = [&](SQLHSTMT s, const std::string& sql) {
        SQLFreeStmt(s, SQL_CLOSE);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << State(s);
    };
    SQLHSTMT work = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc3, &work));
    run(work, "DROP TABLE IF EXISTS KVTRVC");
    run(work, "CREATE TABLE KVTRVC (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))");
    run(work, "DROP TABLE IF EXISTS " + table);
    run(work, "CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
    for (int i = 1; i <= 4; ++i)
        run(work, "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");

    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc3, &s));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) << State(s);
    run(work, "DROP TABLE KVTRVC");

    // Closing the cursor keeps its versions: nothing to report yet.
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_CLOSE)) << State(s);
    // unixODBC hands the diagnostics of a failed SQLFreeHandle on with the
    // connection's, those of SQLFreeStmt SQL_DROP with the statement's.
    ASSERT_EQ(SQL_ERROR, SQLFreeHandle(SQL_HANDLE_STMT, s));
    std::vector<std::string> diags = Diags(SQL_HANDLE_DBC, dbc3);
    ASSERT_GE(diags.size(), 2u);
    std::string first = diags.front();
    for (char& ch : first) ch = (char)toupper((unsigned char)ch);
    EXPECT_NE(std::string::npos, first.find("KVTRVC")) << "the data source's own error comes first: " << diags.front();
    EXPECT_EQ("IM926", diags.back().substr(0, 5)) << diags.back();
    // Still a statement: it runs a query (as another cursor type: 01S02).
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    const std::string count = "SELECT COUNT(*) FROM " + table;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)count.c_str(), SQL_NTS))) << State(s);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_SLONG, &n, 0, &ind));
    EXPECT_EQ(4, n);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, s)) << State(s);

    // SQLFreeStmt SQL_DROP answers the same; a statement left to the
    // disconnect goes with it.
    for (bool dropTwice : {true, false}) {
        SCOPED_TRACE(dropTwice);
        run(work, "CREATE TABLE KVTRVC (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))");
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc3, &s));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) << State(s);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) << State(s);
        run(work, "DROP TABLE KVTRVC");
        ASSERT_EQ(SQL_ERROR, SQLFreeStmt(s, SQL_DROP));
        EXPECT_EQ("IM926", Diags(SQL_HANDLE_STMT, s).back().substr(0, 5));
        if (dropTwice) {
            EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_DROP));
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, work);
    CloseSensitive(schema, env3, dbc3);
}

// Without KVTRVC a highly sensitive dynamic cursor's open fails, IM926
// ("Check that the table KVTRVC exists") first and the data source's own
// error after it. The failure is that open's alone: the same statement then
// opens keyset-driven, mixed and static cursors, and a dynamic one fails
// the same way again.
TEST_P(CursorLeftovers, AMissingRowVersionTableFailsTheDynamicOpenAlone)
{
    const std::string schema = table + "_m";
    SQLHENV env3 = nullptr;
    SQLHDBC dbc3 = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenSensitive(schema, "leftovers_norvc", &env3, &dbc3));
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc3, &s));
    const auto run = [&](const std::string& sql) {
        SQLFreeStmt(s, SQL_CLOSE);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << State(s);
        SQLFreeStmt(s, SQL_CLOSE);
    };
    run("DROP TABLE IF EXISTS KVTRVC");
    run("DROP TABLE IF EXISTS " + table);
    run("CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
    run("INSERT INTO " + table + " VALUES (1, 'n1')");
    run("INSERT INTO " + table + " VALUES (2, 'n2')");
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    struct Open {
        const char* what;
        SQLULEN type;
        SQLULEN keyset;
        bool opens;
    };
    const Open opens[] = {
        {"dynamic", SQL_CURSOR_DYNAMIC, 0, false},       {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, 0, true},
        {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 5, true},     {"static", SQL_CURSOR_STATIC, 0, true},
        {"dynamic again", SQL_CURSOR_DYNAMIC, 0, false}, {"keyset-driven again", SQL_CURSOR_KEYSET_DRIVEN, 0, true},
    };
    for (const Open& o : opens) {
        SCOPED_TRACE(o.what);
        SQLFreeStmt(s, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)o.type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)o.keyset, 0));
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!o.opens) {
            EXPECT_EQ(SQL_ERROR, rc);
            const std::vector<std::string> diags = Diags(SQL_HANDLE_STMT, s);
            ASSERT_GE(diags.size(), 2u);
            EXPECT_EQ("IM926", diags.front().substr(0, 5)) << diags.front();
            std::string rest = diags[1];
            for (char& ch : rest) ch = (char)toupper((unsigned char)ch);
            EXPECT_NE(std::string::npos, rest.find("KVTRVC")) << "the data source's own error after it: " << diags[1];
            continue;
        }
        EXPECT_EQ(SQL_SUCCESS, rc) << State(s);
        SQLINTEGER id = 0;
        SQLLEN ind = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_NEXT, 0)) << State(s);
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &ind)) << State(s);
        EXPECT_EQ(1, id);
    }
    SQLFreeStmt(s, SQL_CLOSE);
    run("DROP TABLE " + table);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    CloseSensitive(schema, env3, dbc3);
}

// A statement the application leaves to SQLDisconnect goes with the
// connection as if it had been freed: its cursor's row versions leave KVTRVC
// (the process lives on, so no later sweep would take them).
TEST_P(CursorLeftovers, RowVersionsOfAStatementLeftToTheDisconnectGoWithIt)
{
    const bool my = GetParam().engine == ENGINE_MARIADB;
    const std::string schema = table + "_s";
    std::string pgOptions, rvc = "KVTRVC", data = table;
    if (Pg() || my) {
        Exec(DropContainer(schema), true);
        Exec(CreateContainer(schema));
        pgOptions = "?currentSchema=" + schema;
        rvc = schema + ".KVTRVC";
        data = schema + "." + table;
    }
    Exec("DROP TABLE IF EXISTS " + rvc, true);
    Exec("CREATE TABLE " + rvc + " (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))");
    Exec("DROP TABLE IF EXISTS " + data, true);
    Exec("CREATE TABLE " + data + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
    Exec("INSERT INTO " + data + " VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
    const auto versions = [&] {
        return OtherRows("SELECT HCONN FROM " + rvc + " WHERE HCURS <> 'PROCESS_'").size();
    };
    SQLHENV env3 = nullptr;
    SQLHDBC dbc3 = nullptr;
    SQLHSTMT s = nullptr;
    const std::string why = KvtOpenSensitiveCursor(
        KvtConnString(GetParam(), "leftovers", pgOptions) + ";DYN_CURS_SENSITIVITY=HIGH", my ? schema : "",
        "SELECT id, name FROM " + table + " ORDER BY id", &env3, &dbc3, &s);
    ASSERT_EQ("", why);
    EXPECT_EQ(kRowset, versions()) << "the rowset's versions are kept";
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc3)) << KvtDiagState(SQL_HANDLE_DBC, dbc3);
    EXPECT_EQ(0u, versions()) << "the statement left to the disconnect took its versions with it";
    SQLFreeHandle(SQL_HANDLE_DBC, dbc3);
    SQLFreeHandle(SQL_HANDLE_ENV, env3);
    if (Pg() || my) Exec(DropContainer(schema), true);
    else Exec("DROP TABLE KVTRVC", true);
}

// The child process rvc_child: it holds a highly sensitive dynamic cursor
// and dies by SIGKILL, freeing nothing, when its input closes.
struct CursorChild {
    pid_t pid = -1;
    int in = -1, out = -1;
    // Starts it and answers its first line: "ready", or what failed.
    std::string Start(const std::vector<std::string>& args)
    {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return "no pipe";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        std::vector<char*> argv{(char*)KVT_RVC_CHILD};
        for (const std::string& a : args) argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, KVT_RVC_CHILD, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        if (rc != 0) {
            pid = -1;
            return "no child";
        }
        std::string line;
        pollfd p{out, POLLIN, 0};
        for (char c = 0; c != '\n';) {
            if (poll(&p, 1, 120 * 1000) <= 0 || read(out, &c, 1) != 1) return line + " (no answer)";
            if (c != '\n') line += c;
        }
        return line;
    }
    // Closes its input and answers how it ended (waitpid's status).
    int Kill()
    {
        close(in);
        in = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    ~CursorChild()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {in, out})
            if (fd >= 0) close(fd);
    }
};

// A process that ends without freeing its highly sensitive dynamic cursors
// leaves their row versions in KVTRVC, with its marker (HCURS PROCESS_). The
// next process of the host to open the table removes them, and the marker,
// once that process has ended; rows of a process that lives stay, and so do
// markers not in the form the driver writes (their rows with them), whatever
// their names hold.
TEST_P(CursorLeftovers, RowVersionsOfAProcessThatDiedGoWhenTheTableIsNextOpened)
{
    // Another process must reach the same database.
    if (KvtConnString(GetParam(), "x").find(":mem:") != std::string::npos)
        GTEST_SKIP() << "an in-memory database is its process's own";
    // KVTRVC and the table in a schema (or database) of the test's own.
    const std::string schema = table + "_s", rvc = schema + ".KVTRVC";
    Exec(DropContainer(schema), true);
    Exec(CreateContainer(schema));
    Exec("CREATE TABLE " + rvc + " (HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32))");
    Exec("CREATE TABLE " + schema + ".t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
    Exec("INSERT INTO " + schema + ".t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
    const std::string cs =
        KvtConnString(GetParam(), "", "?currentSchema=" + schema) + ";DYN_CURS_SENSITIVITY=HIGH";
    const std::string catalog = GetParam().engine == ENGINE_MARIADB ? schema : "";
    const std::string sql = "SELECT id, name FROM t ORDER BY id";
    const std::string zeros(32, '0');
    // A marker and a version row under the name.
    const auto leave = [&](const std::string& hconn, const std::string& keyver) {
        Exec("INSERT INTO " + rvc + " VALUES (" + hconn + ", 'PROCESS_', " + keyver + ", '" + zeros + "')");
        Exec("INSERT INTO " + rvc + " VALUES (" + hconn + ", '00000001', '" + zeros + "', '" + zeros + "')");
    };
    leave("'0BAD0001'", "'not hexadecimal'");
    leave("'0BAD0002'", "NULL");

    // Per name: its markers' identities, and its count of version rows.
    struct Rows {
        std::vector<std::string> markers;
        int versions = 0;
    };
    const auto kvtrvc = [&] {
        std::map<std::string, Rows> by;
        SQLHSTMT s = OtherStmt();
        const std::string q = "SELECT HCONN, HCURS, KEYVER FROM " + rvc;
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)q.c_str(), SQL_NTS)) << State(s);
        char col[3][40] = {};
        SQLLEN ind[3] = {};
        for (int c = 0; c < 3; ++c) SQLBindCol(s, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, col[c], sizeof col[c], &ind[c]);
        while (SQLFetch(s) == SQL_SUCCESS) {
            std::string v[3];
            for (int c = 0; c < 3; ++c) {
                v[c] = ind[c] == SQL_NULL_DATA ? "NULL" : col[c];
                v[c].erase(v[c].find_last_not_of(' ') + 1);
            }
            if (v[1] == "PROCESS_") by[v[0]].markers.push_back(v[2]);
            else ++by[v[0]].versions;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return by;
    };
    // The names of the valid markers other than those given.
    const auto newNames = [&](const std::map<std::string, Rows>& by, const std::set<std::string>& known) {
        std::vector<std::string> out;
        for (const auto& [name, rows] : by)
            if (!rows.markers.empty() && !known.count(name) && name.find("0BAD") != 0 && name.find('\'') == std::string::npos)
                out.push_back(name);
        return out;
    };
    const auto badOnesStay = [&](const std::map<std::string, Rows>& by) {
        for (const char* name : {"0BAD0001", "0BAD0002", "0B'AD003"}) {
            if (!by.count(name)) continue;
            EXPECT_EQ(1u, by.at(name).markers.size()) << name;
            EXPECT_EQ(1, by.at(name).versions) << name;
        }
        EXPECT_TRUE(by.count("0BAD0001") && by.count("0BAD0002")) << "left alone";
    };

    CursorChild a;
    ASSERT_EQ("ready", a.Start({cs, catalog, sql}));
    auto by = kvtrvc();
    const std::vector<std::string> aNames = newNames(by, {});
    ASSERT_EQ(1u, aNames.size()) << "the child's marker";
    const std::string aName = aNames[0];
    ASSERT_EQ(1u, by[aName].markers.size());
    const std::string aKey = by[aName].markers[0];
    EXPECT_EQ(32u, aKey.size()) << aKey;
    EXPECT_EQ(3, by[aName].versions) << "the child's rowset";

    // A cursor of this process opens the table while the child lives.
    SQLHENV env1 = nullptr, env2 = nullptr;
    SQLHDBC dbc1 = nullptr, dbc2 = nullptr;
    SQLHSTMT s1 = nullptr, s2 = nullptr;
    EXPECT_EQ("", KvtOpenSensitiveCursor(cs, catalog, sql, &env1, &dbc1, &s1));
    by = kvtrvc();
    EXPECT_EQ(1u, by[aName].markers.size()) << "the child lives";
    EXPECT_EQ(3, by[aName].versions) << "the child lives";
    const std::vector<std::string> ours = newNames(by, {aName});
    ASSERT_EQ(1u, ours.size()) << "this process's marker";
    EXPECT_EQ(3, by[ours[0]].versions);
    badOnesStay(by);

    const int status = a.Kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // A name holding a quote, with the identity of the process that ended.
    leave("'0B''AD003'", "'" + aKey + "'");
    by = kvtrvc();
    EXPECT_EQ(3, by[aName].versions) << "nobody opened the table since";

    // The next cursor's connection opens the table afresh.
    EXPECT_EQ("", KvtOpenSensitiveCursor(cs, catalog, sql, &env2, &dbc2, &s2));
    by = kvtrvc();
    EXPECT_EQ(0u, by.count(aName)) << "the dead child's rows and marker are gone";
    EXPECT_EQ((std::vector<std::string>{ours[0]}), newNames(by, {})) << "one marker for this process";
    EXPECT_EQ(1u, by[ours[0]].markers.size());
    EXPECT_EQ(6, by[ours[0]].versions) << "both cursors' rows";
    badOnesStay(by);
    EXPECT_TRUE(by.count("0B'AD003")) << "left alone";

    // Freed cursors take their rows; the marker stays for the next process to judge.
    KvtCloseSensitiveCursor(env1, dbc1, s1);
    KvtCloseSensitiveCursor(env2, dbc2, s2);
    by = kvtrvc();
    EXPECT_EQ(0, by[ours[0]].versions);
    EXPECT_EQ(1u, by[ours[0]].markers.size());
    Exec(DropContainer(schema), true);
}

// A changed value whose length is beyond its bound buffer (the application
// says more than it bound, or adds a fetched value the buffer cut, which
// keeps its full length) fails the operation with HY090 before anything is
// sent: nothing is cut, nothing read past the buffer, the table unchanged.
// An update leaves such a value, as fetched, to the data source. A length equal to
// the buffer (no terminator) is the whole buffer.
TEST_P(CursorLeftovers, AValueLongerThanItsBoundBufferFailsTheChangeAndChangesNothing)
{
    MakeTable(3);
    Exec("UPDATE " + table + " SET name = 'a much longer name' WHERE id = 2");
    const std::vector<std::string> before = {"1:n1:10", "2:a much longer name:20", "3:n3:30"};
    enum Call { SETPOS, BULK };
    struct Case {
        const char* name;
        Call call;
        SQLUSMALLINT op;
        SQLSETPOSIROW row;
    };
    const Case cases[] = {
        {"SQLSetPos update of the row", SETPOS, SQL_UPDATE, 2},
        {"SQLSetPos update of the rowset", SETPOS, SQL_UPDATE, 0},
        {"SQLSetPos add from the row", SETPOS, SQL_ADD, 2},
        {"SQLBulkOperations update by bookmark", BULK, SQL_UPDATE_BY_BOOKMARK, 0},
        {"SQLBulkOperations add", BULK, SQL_ADD, 0},
    };
    SQLINTEGER marks[kRowset] = {}, ids[kRowset] = {};
    SQLLEN markInd[kRowset] = {}, idInd[kRowset] = {}, nameInd[kRowset] = {};
    char names[kRowset][6] = {};
    const auto open = [&] {
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        OpenKeyset("SELECT id, name, price FROM " + table + " ORDER BY id", SQL_CONCUR_VALUES);
        ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << "row 2's name is cut";
        ASSERT_EQ(18, nameInd[1]) << "and keeps its full length";
    };
    for (const Case& c : cases) {
        for (bool fetched : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (fetched ? ", the fetched length" : ", a length set beyond"));
            open();
            for (SQLULEN r = 0; r < kRowset; ++r) {
                if (c.op == SQL_ADD) ids[r] = 100 + (SQLINTEGER)r;
                if (r == 1) continue;
                snprintf(names[r], sizeof names[r], "new");
                nameInd[r] = SQL_NTS;
            }
            if (!fetched) {
                snprintf(names[1], sizeof names[1], "abc");
                nameInd[1] = sizeof names[1] + 1;
            }
            const SQLRETURN rc = c.call == SETPOS ? SQLSetPos(stmt, c.row, c.op, SQL_LOCK_NO_CHANGE)
                                                  : SQLBulkOperations(stmt, c.op);
            if (fetched && c.op != SQL_ADD) {
                // An update leaves a value as fetched, cut or not, to the
                // data source: the others are written, that one is kept.
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << State(stmt);
                std::vector<std::string> want = before;
                if (c.row != 2) want = {"1:new:10", "2:a much longer name:20", "3:new:30"};
                EXPECT_EQ(want, Contents());
                Exec("UPDATE " + table + " SET name = 'n1' WHERE id = 1");
                Exec("UPDATE " + table + " SET name = 'n3' WHERE id = 3");
                continue;
            }
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ("HY090", State(stmt));
            EXPECT_EQ(before, Contents());
        }
    }
    // The whole buffer without a terminator is a value of the buffer's length.
    open();
    memcpy(names[1], "abcdef", 6);
    nameInd[1] = 6;
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ((std::vector<std::string>{"1:n1:10", "2:abcdef:20", "3:n3:30"}), Contents());
}

// Positioned changes through a keyset-driven cursor whose SELECT names the
// table's schema change that schema's table, never the one of the same name
// in the connection's default schema.
TEST_P(CursorLeftovers, ChangesKeepToTheSchemaTheSelectNamed)
{
    const std::string schema = table + "_s", named = schema + "." + table;
    Exec(DropContainer(schema), true);
    Exec(CreateContainer(schema));
    MakeTable(3);
    MakeTable(3, named);
    const std::vector<std::string> untouched = {"1:n1:10", "2:n2:20", "3:n3:30"};

    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {}, nameInd[kRowset] = {};
    char names[kRowset][21] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
    OpenKeyset("SELECT id, name FROM " + named + " ORDER BY id", SQL_CONCUR_VALUES);
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);

    snprintf(names[0], sizeof names[0], "changed");
    nameInd[0] = SQL_NTS;
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE)) << State(stmt);
    ids[2] = 50;
    snprintf(names[2], sizeof names[2], "added");
    nameInd[2] = SQL_NTS;
    EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 3, SQL_ADD, SQL_LOCK_NO_CHANGE)) << State(stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);

    EXPECT_EQ((std::vector<std::string>{"1:changed:10", "3:n3:30", "50:added:NULL"}), Contents(named));
    EXPECT_EQ(untouched, Contents()) << "the default schema's table of the same name";
    Exec(DropContainer(schema), true);
}

// After the cursor's own SQLSetPos SQL_UPDATE the rowset it holds has the
// values written: SQLGetData on the row (after SQL_POSITION, the column
// unbound for it) reads them, for one row and for the whole rowset; a column
// not written and the other rows keep theirs; the row count and the statuses
// stay those of the update.
TEST_P(CursorLeftovers, TheHeldRowsetShowsTheCursorsOwnUpdate)
{
    MakeTable(4);
    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {}, nameInd[kRowset] = {};
    char names[kRowset][21] = {};
    SQLUSMALLINT statuses[kRowset] = {};
    // Column col of rowset row as SQLGetData reads it after positioning there.
    const auto held = [&](SQLSETPOSIROW row, SQLUSMALLINT col) {
        EXPECT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr));
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(stmt, row, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << State(stmt);
        char buf[32] = {};
        SQLLEN ind = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof buf, &ind))) << State(stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        return ind == SQL_NULL_DATA ? std::string("NULL") : std::string(buf);
    };
    for (SQLULEN type : {(SQLULEN)SQL_CURSOR_KEYSET_DRIVEN, (SQLULEN)SQL_CURSOR_STATIC})
    for (SQLULEN concurrency : {(SQLULEN)SQL_CONCUR_LOCK, (SQLULEN)SQL_CONCUR_VALUES}) {
        SCOPED_TRACE(std::to_string(type) + " " + std::to_string(concurrency));
        Exec("UPDATE " + table + " SET name = CONCAT('n', id)");
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd));
        OpenKeyset("SELECT id, name, price FROM " + table + " ORDER BY id", concurrency, statuses, type);
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << State(stmt);

        snprintf(names[1], sizeof names[1], "first");
        nameInd[1] = SQL_NTS;
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]);
        SQLLEN count = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
        EXPECT_EQ(1, count);
        EXPECT_EQ("first", held(2, 2));
        EXPECT_EQ("20", held(2, 3)) << "a column not written keeps its value";
        EXPECT_EQ("n1", held(1, 2)) << "other rows keep theirs";
        EXPECT_EQ(SQL_ROW_UPDATED, statuses[1]) << "the row still shows its update";
        // The whole rowset, row 2 a second time (no false conflict under
        // value comparison: the cursor compares with what it wrote).
        for (SQLULEN r = 0; r < kRowset; ++r) {
            snprintf(names[r], sizeof names[r], "all %d", (int)r);
            nameInd[r] = SQL_NTS;
        }
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << State(stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLRowCount(stmt, &count));
        EXPECT_EQ(3, count);
        for (SQLSETPOSIROW r = 1; r <= kRowset; ++r) EXPECT_EQ("all " + std::to_string(r - 1), held(r, 2));
        EXPECT_EQ((std::vector<std::string>{"1:all 0:10", "2:all 1:20", "3:all 2:30", "4:n4:40"}), Contents());
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// A data source whose JDBC driver cannot lock selected rows
// (supportsSelectForUpdate is false: SQLite's) gets the rows of each fetched
// rowset of a locking cursor locked by updating their keys to themselves. In
// write-ahead-log mode a transaction that only read blocks no writer, so a
// second connection that cannot write before the cursor's transaction ends
// shows the lock. The keys' values stay as they were.
class LockByUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KvtWriteOdbcConfig(); }
    void SetUp() override
    {
        const char* cp = getenv("CLASSPATH");
        if (!cp || !strstr(cp, "sqlite-jdbc")) GTEST_SKIP() << "no SQLite JDBC driver on CLASSPATH";
        dir = MakeTempDir("lockupd");
        connString = "DRIVER={Korvanta tarvexbs};JDBC=org.sqlite.JDBC;URL=jdbc:sqlite:" + dir + "/lock.db";
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString, &env, &dbc))) << KvtDiagState(SQL_HANDLE_DBC, dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString, &env2, &dbc2))) << KvtDiagState(SQL_HANDLE_DBC, dbc2);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }
    void TearDown() override
    {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        for (auto [e, d] : {std::pair{env, dbc}, std::pair{env2, dbc2}}) {
            if (d) {
                SQLDisconnect(d);
                SQLFreeHandle(SQL_HANDLE_DBC, d);
            }
            if (e) SQLFreeHandle(SQL_HANDLE_ENV, e);
        }
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Runs sql on the second connection; answers what SQLExecDirect did.
    SQLRETURN Other(const std::string& sql)
    {
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &s));
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return rc;
    }
    std::string Names()
    {
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &s));
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s, (SQLCHAR*)"SELECT id, name FROM t ORDER BY id", SQL_NTS));
        std::string out;
        SQLINTEGER id = 0;
        char name[21] = {};
        SQLLEN ind = 0, nind = 0;
        SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &ind);
        SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &nind);
        while (SQL_SUCCEEDED(SQLFetch(s))) out += std::to_string(id) + ":" + name + " ";
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }
    std::string dir, connString;
    SQLHENV env = nullptr, env2 = nullptr;
    SQLHDBC dbc = nullptr, dbc2 = nullptr;
    SQLHSTMT stmt = nullptr;
};

TEST_F(LockByUpdate, FetchedRowsOfALockingCursorHoldOffOtherWritersUntilTheTransactionEnds)
{
    ASSERT_TRUE(SQL_SUCCEEDED(Other("PRAGMA journal_mode=WAL")));
    ASSERT_EQ(SQL_SUCCESS, Other("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))"));
    for (int i = 1; i <= 6; ++i)
        ASSERT_EQ(SQL_SUCCESS, Other("INSERT INTO t VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')"));
    // The other connection gives up on a held lock quickly.
    ASSERT_TRUE(SQL_SUCCEEDED(Other("PRAGMA busy_timeout = 300")));

    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    const struct {
        SQLULEN type, concurrency;
    } kCases[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK},
        {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK},
    };
    for (const auto& [type, concurrency] : kCases) {
        SCOPED_TRACE(std::to_string(type) + " " + std::to_string(concurrency));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, name FROM t ORDER BY id", SQL_NTS))
            << KvtDiagState(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(2, ids[1]);
        if (concurrency == SQL_CONCUR_READ_ONLY) {
            // Reading alone holds nothing off.
            EXPECT_EQ(SQL_SUCCESS, Other("UPDATE t SET name = 'free' WHERE id = 5"));
        } else {
            EXPECT_EQ(SQL_ERROR, Other("UPDATE t SET name = 'other' WHERE id = 2")) << "the fetched rows are locked";
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    }
    EXPECT_EQ(SQL_SUCCESS, Other("UPDATE t SET name = 'after' WHERE id = 2")) << "the commit released the lock";
    EXPECT_EQ("1:n1 2:after 3:n3 4:n4 5:free 6:n6 ", Names());
}

// The same SQLite connections for a plain read. SQLite's driver answers a
// NULL from getBigDecimal without counting the column as read (a wasNull
// before any other read of the result fails): a DECIMAL column starting with
// a NULL, NULLs among numbers, still reads whole, in a rowset and row by row.
using SqliteReads = LockByUpdate;

TEST_F(SqliteReads, DecimalColumnWithNullsReadsAsText)
{
    ASSERT_EQ(SQL_SUCCESS, Other("CREATE TABLE n (id INTEGER PRIMARY KEY, v DECIMAL(10,2))"));
    ASSERT_EQ(SQL_SUCCESS, Other("INSERT INTO n VALUES (1, NULL), (2, 12.5), (3, NULL), (4, -7)"));
    const char* want[] = {nullptr, "12.5", nullptr, "-7"};
    for (SQLULEN rowset : {(SQLULEN)4, (SQLULEN)1}) {
        SCOPED_TRACE(rowset);
        char v[4][24] = {};
        SQLLEN ind[4] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT v FROM n ORDER BY id", SQL_NTS));
        for (SQLULEN i = 0; i < 4; i += rowset) {
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_CHAR, v[i], sizeof v[0], &ind[i]));
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << KvtDiagState(SQL_HANDLE_STMT, stmt);
        }
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            if (want[i]) EXPECT_STREQ(want[i], v[i]);
            else EXPECT_EQ(SQL_NULL_DATA, ind[i]);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CursorLeftovers, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
