// The XA switch driven as an X/Open transaction manager drives it: resource
// managers on PostgreSQL, an H2 file database and HSQLDB, opened on one
// thread, with two-phase and one-phase commit, rollback, recovery after a
// killed process, thread associations, the XA trace and bad input.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xa_harness.h"

using namespace xtm;

namespace {

constexpr int RM_PG = 1;
constexpr int RM_H2 = 2;
constexpr int RM_HSQL = 3;

class XaSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        XaWriteConfig();
        sw = Lib().Switch();
    }
    void TearDown() override
    {
        for (auto& o : opened) sw->xa_close_entry(o.second.data(), o.first, TMNOFLAGS);
    }
    // xa_open, remembered for the close at the end; answers the connection
    // handle the application gets for it.
    SQLHDBC Open(const std::string& info, int rmid)
    {
        std::string s = info;
        int rc = sw->xa_open_entry(s.data(), rmid, TMNOFLAGS);
        EXPECT_EQ(rc, XA_OK) << info;
        if (rc != XA_OK) return SQL_NULL_HDBC;
        opened.emplace_back(rmid, info);
        SQLHDBC dbc = SQL_NULL_HDBC;
        EXPECT_EQ(Lib().getXaConnect(&dbc), SQL_SUCCESS);
        return dbc;
    }
    int Close(const std::string& info, int rmid)
    {
        std::string s = info;
        int rc = sw->xa_close_entry(s.data(), rmid, TMNOFLAGS);
        for (auto it = opened.begin(); it != opened.end(); ++it)
            if (it->first == rmid && it->second == info && rc == XA_OK) {
                opened.erase(it);
                break;
            }
        return rc;
    }
    xa_switch_t* sw = nullptr;
    std::vector<std::pair<int, std::string>> opened;
};

#define REQUIRE_PG() \
    if (!PgAvailable()) GTEST_SKIP() << "no PostgreSQL instance"

TEST_F(XaSwitch, TheSwitchHasTheStandardLayoutAndName)
{
    EXPECT_STREQ(sw->name, "KORVANTA");
    EXPECT_EQ(sw->flags, 0);
    EXPECT_EQ(sw->version, 0);
    for (void* entry : {(void*)sw->xa_open_entry, (void*)sw->xa_close_entry, (void*)sw->xa_start_entry,
                        (void*)sw->xa_end_entry, (void*)sw->xa_rollback_entry, (void*)sw->xa_prepare_entry,
                        (void*)sw->xa_commit_entry, (void*)sw->xa_recover_entry, (void*)sw->xa_forget_entry,
                        (void*)sw->xa_complete_entry})
        EXPECT_NE(entry, nullptr);
    // The coordinator's way to the switch hands out the same switch.
    xa_switch_t* viaCoordinator = nullptr;
    EXPECT_EQ(Lib().getXaSwitch(0, &viaCoordinator), 0);
    EXPECT_EQ(viaCoordinator, sw);
}

// Two resource managers on one thread: both commit, or neither.
TEST_F(XaSwitch, TwoPhaseCommitOverPostgresAndH2CommitsBothOrNeither)
{
    REQUIRE_PG();
    // Tables of this process: a run beside another (the wide library's) must
    // not wait on the other's prepared branches.
    const std::string T = "xa2pc_" + std::to_string(getpid()), TP = T + "_parent", TC = T + "_child";
    SQLHDBC pg = Open(PgOpen(), RM_PG);
    SQLHDBC h2 = Open(H2Open(), RM_H2);
    ASSERT_TRUE(pg && h2);
    ASSERT_NE(pg, h2);
    // The second open did not replace the first: the first rmid still works.
    Exec(pg, "DROP TABLE IF EXISTS " + T);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(pg, "CREATE TABLE " + T + " (id INT PRIMARY KEY, v VARCHAR(20))")));
    Exec(h2, "DROP TABLE IF EXISTS " + T);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(h2, "CREATE TABLE " + T + " (id INT PRIMARY KEY, v VARCHAR(20))")));

    // Committed on both.
    XID x1 = MakeXid("gtrid-2pc-1-" + T, "pg");
    XID x1h = MakeXid("gtrid-2pc-1-" + T, "h2");
    ASSERT_EQ(sw->xa_start_entry(&x1, RM_PG, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sw->xa_start_entry(&x1h, RM_H2, TMNOFLAGS), XA_OK);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(pg, "INSERT INTO " + T + " VALUES (1, 'both')")));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(h2, "INSERT INTO " + T + " VALUES (1, 'both')")));
    ASSERT_EQ(sw->xa_end_entry(&x1, RM_PG, TMSUCCESS), XA_OK);
    ASSERT_EQ(sw->xa_end_entry(&x1h, RM_H2, TMSUCCESS), XA_OK);
    ASSERT_EQ(sw->xa_prepare_entry(&x1, RM_PG, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sw->xa_prepare_entry(&x1h, RM_H2, TMNOFLAGS), XA_OK);
    {
        // Prepared but not committed: not seen from outside.
        PlainConn look("DSN=xa_pg");
        EXPECT_EQ(Scalar(look.dbc, "SELECT COUNT(*) FROM " + T), "0");
    }
    EXPECT_EQ(sw->xa_commit_entry(&x1, RM_PG, TMNOFLAGS), XA_OK);
    EXPECT_EQ(sw->xa_commit_entry(&x1h, RM_H2, TMNOFLAGS), XA_OK);
    {
        PlainConn lookPg("DSN=xa_pg");
        PlainConn lookH2("DSN=xa_h2");
        EXPECT_EQ(Scalar(lookPg.dbc, "SELECT v FROM " + T + " WHERE id = 1"), "both");
        EXPECT_EQ(Scalar(lookH2.dbc, "SELECT v FROM " + T + " WHERE id = 1"), "both");
    }

    // A prepare that fails on one side rolls both back. PostgreSQL checks a
    // deferred constraint at prepare; the failure carries its own code.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(pg, "CREATE TABLE IF NOT EXISTS " + TP + " (id INT PRIMARY KEY)")));
    Exec(pg, "DROP TABLE IF EXISTS " + TC);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(pg, "CREATE TABLE " + TC + " (pid INT REFERENCES " + TP + "(id) "
                                       "DEFERRABLE INITIALLY DEFERRED)")));
    XID x2 = MakeXid("gtrid-2pc-2-" + T, "pg");
    XID x2h = MakeXid("gtrid-2pc-2-" + T, "h2");
    ASSERT_EQ(sw->xa_start_entry(&x2, RM_PG, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sw->xa_start_entry(&x2h, RM_H2, TMNOFLAGS), XA_OK);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(h2, "INSERT INTO " + T + " VALUES (2, 'neither')")));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(pg, "INSERT INTO " + T + " VALUES (2, 'neither')")));
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(pg, "INSERT INTO " + TC + " VALUES (42)")));
    ASSERT_EQ(sw->xa_end_entry(&x2, RM_PG, TMSUCCESS), XA_OK);
    ASSERT_EQ(sw->xa_end_entry(&x2h, RM_H2, TMSUCCESS), XA_OK);
    ASSERT_EQ(sw->xa_prepare_entry(&x2h, RM_H2, TMNOFLAGS), XA_OK);
    int vote = sw->xa_prepare_entry(&x2, RM_PG, TMNOFLAGS);
    // Never a blanket resource-manager error: the branch was rolled back
    // (XA_RB*) or the resource says what went wrong.
    EXPECT_TRUE(vote >= XA_RBBASE && vote <= XA_RBEND) << vote;
    // The transaction manager rolls the other branches back (the one that
    // voted XA_RB* is already rolled back and forgotten).
    EXPECT_EQ(sw->xa_rollback_entry(&x2h, RM_H2, TMNOFLAGS), XA_OK);
    {
        PlainConn lookPg("DSN=xa_pg");
        PlainConn lookH2("DSN=xa_h2");
        EXPECT_EQ(Scalar(lookPg.dbc, "SELECT COUNT(*) FROM " + T + " WHERE id = 2"), "0");
        EXPECT_EQ(Scalar(lookH2.dbc, "SELECT COUNT(*) FROM " + T + " WHERE id = 2"), "0");
    }

    // One-phase commit, and a rollback after end.
    XID x3 = MakeXid("gtrid-1pc-" + T, "pg");
    ASSERT_EQ(sw->xa_start_entry(&x3, RM_PG, TMNOFLAGS), XA_OK);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(pg, "INSERT INTO " + T + " VALUES (3, 'one phase')")));
    ASSERT_EQ(sw->xa_end_entry(&x3, RM_PG, TMSUCCESS), XA_OK);
    EXPECT_EQ(sw->xa_commit_entry(&x3, RM_PG, TMONEPHASE), XA_OK);
    XID x4 = MakeXid("gtrid-rb-" + T, "h2");
    ASSERT_EQ(sw->xa_start_entry(&x4, RM_H2, TMNOFLAGS), XA_OK);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(h2, "INSERT INTO " + T + " VALUES (4, 'rolled back')")));
    ASSERT_EQ(sw->xa_end_entry(&x4, RM_H2, TMSUCCESS), XA_OK);
    EXPECT_EQ(sw->xa_rollback_entry(&x4, RM_H2, TMNOFLAGS), XA_OK);
    {
        PlainConn lookPg("DSN=xa_pg");
        PlainConn lookH2("DSN=xa_h2");
        EXPECT_EQ(Scalar(lookPg.dbc, "SELECT v FROM " + T + " WHERE id = 3"), "one phase");
        EXPECT_EQ(Scalar(lookH2.dbc, "SELECT COUNT(*) FROM " + T + " WHERE id = 4"), "0");
    }
    // An identifier the resource does not know answers XAER_NOTA, not a blanket error.
    XID unknown = MakeXid("never-started", "pg");
    EXPECT_EQ(sw->xa_commit_entry(&unknown, RM_PG, TMNOFLAGS), XAER_NOTA);
    Exec(pg, "DROP TABLE " + TC);
    Exec(pg, "DROP TABLE " + TP);
    Exec(pg, "DROP TABLE " + T);
}

// HSQLDB keeps its branches in hash maps keyed by the identifier object: the
// identifiers made from the X/Open layout must hash and compare exactly.
// xa_close ends its connection even when the application left a statement
// waiting for data at execution (which a plain SQLDisconnect refuses).
TEST_F(XaSwitch, CloseEndsAConnectionWithAStatementWaitingForData)
{
    SQLHDBC db = Open(HsqlOpen(), RM_HSQL);
    ASSERT_TRUE(db);
    Exec(db, "DROP TABLE xadae IF EXISTS");
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(db, "CREATE TABLE xadae (v VARCHAR(10))")));
    using BindFn = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                 SQLPOINTER, SQLLEN, SQLLEN*);
    auto bind = (BindFn)dlsym(Lib().dl, "SQLBindParameter");
    ASSERT_TRUE(bind);
    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_EQ(Lib().allocHandle(SQL_HANDLE_STMT, db, &st), SQL_SUCCESS);
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(bind(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, (SQLPOINTER)1, 0, &atExec), SQL_SUCCESS);
    ASSERT_EQ(Lib().ExecText(st, "INSERT INTO xadae VALUES (?)"), SQL_NEED_DATA);
    ASSERT_EQ(Close(HsqlOpen(), RM_HSQL), XA_OK);
    EXPECT_EQ(Lib().allocHandle(SQL_HANDLE_STMT, db, &st), SQL_INVALID_HANDLE) << "the connection was freed";
}

TEST_F(XaSwitch, IdentifiersCrossTheSwitchExactlyOnHsqldb)
{
    SQLHDBC db = Open(HsqlOpen(), RM_HSQL);
    ASSERT_TRUE(db);
    Exec(db, "DROP TABLE xaid IF EXISTS");
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(db, "CREATE TABLE xaid (id INT PRIMARY KEY)")));
    struct Case {
        long g, b;
    } cases[] = {{1, 1}, {64, 64}, {1, 64}, {64, 1}, {17, 3}};
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.g) + "/" + std::to_string(c.b));
        XID x = ByteXid(0x40 + id, c.g, c.b);
        ASSERT_EQ(sw->xa_start_entry(&x, RM_HSQL, TMNOFLAGS), XA_OK);
        ASSERT_TRUE(SQL_SUCCEEDED(Exec(db, "INSERT INTO xaid VALUES (" + std::to_string(++id) + ")")));
        // A fresh copy of the identifier finds the same branch.
        XID copy = x;
        ASSERT_EQ(sw->xa_end_entry(&copy, RM_HSQL, TMSUCCESS), XA_OK);
        ASSERT_EQ(sw->xa_prepare_entry(&x, RM_HSQL, TMNOFLAGS), XA_OK);
        std::vector<XID> found = RecoverAll(RM_HSQL, 2);
        bool seen = false;
        for (const auto& f : found) seen = seen || SameXid(f, x);
        EXPECT_TRUE(seen);
        // An identifier that differs in the last byte of its branch qualifier
        // is another branch (HSQLDB reports an unknown one without a code).
        XID other = x;
        other.data[c.g + c.b - 1] ^= 0x01;
        EXPECT_LT(sw->xa_commit_entry(&other, RM_HSQL, TMNOFLAGS), 0);
        EXPECT_EQ(sw->xa_commit_entry(&copy, RM_HSQL, TMNOFLAGS), XA_OK);
    }
    EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM xaid"), std::to_string(id));
}

// What a transaction manager may get wrong, answered with the X/Open codes.
TEST_F(XaSwitch, BadInputAnswersTheXOpenCodes)
{
    SQLHDBC db = Open(HsqlOpen(), RM_HSQL);
    ASSERT_TRUE(db);
    XID good = MakeXid("bad-input", "b");
    struct XidCase {
        const char* what;
        long formatID, g, b;
    } xids[] = {
        {"gtrid length 0", 1, 0, 1},   {"bqual length 0", 1, 1, 0},    {"gtrid length 65", 1, 65, 1},
        {"bqual length 65", 1, 1, 65}, {"negative gtrid", 1, -1, 1},   {"negative bqual", 1, 1, -5},
        {"null XID", -1, 1, 1},
    };
    for (const auto& c : xids) {
        SCOPED_TRACE(c.what);
        XID x = good;
        x.formatID = c.formatID;
        x.gtrid_length = c.g;
        x.bqual_length = c.b;
        EXPECT_EQ(sw->xa_start_entry(&x, RM_HSQL, TMNOFLAGS), XAER_INVAL);
        EXPECT_EQ(sw->xa_commit_entry(&x, RM_HSQL, TMNOFLAGS), XAER_INVAL);
    }
    EXPECT_EQ(sw->xa_start_entry(nullptr, RM_HSQL, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw->xa_prepare_entry(nullptr, RM_HSQL, TMNOFLAGS), XAER_INVAL);
    // Flags a verb does not know, and the asynchronous forms.
    EXPECT_EQ(sw->xa_start_entry(&good, RM_HSQL, TMSUCCESS), XAER_INVAL);
    EXPECT_EQ(sw->xa_start_entry(&good, RM_HSQL, 0x8), XAER_INVAL);
    EXPECT_EQ(sw->xa_start_entry(&good, RM_HSQL, TMJOIN | TMRESUME), XAER_INVAL);
    EXPECT_EQ(sw->xa_start_entry(&good, RM_HSQL, TMASYNC), XAER_INVAL);
    EXPECT_EQ(sw->xa_end_entry(&good, RM_HSQL, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw->xa_commit_entry(&good, RM_HSQL, TMJOIN), XAER_INVAL);
    EXPECT_EQ(sw->xa_prepare_entry(&good, RM_HSQL, TMONEPHASE), XAER_INVAL);
    EXPECT_EQ(sw->xa_rollback_entry(&good, RM_HSQL, 0x100000000L), XAER_INVAL);
    int handle = 1, result = 0;
    EXPECT_EQ(sw->xa_complete_entry(&handle, &result, RM_HSQL, TMNOFLAGS), XAER_INVAL);
    // Recovery scans: a NULL array with a count, a negative count, a
    // continuation without a start.
    XID buf[2];
    EXPECT_EQ(sw->xa_recover_entry(nullptr, 1, RM_HSQL, TMSTARTRSCAN), XAER_INVAL);
    EXPECT_EQ(sw->xa_recover_entry(buf, -1, RM_HSQL, TMSTARTRSCAN), XAER_INVAL);
    EXPECT_EQ(sw->xa_recover_entry(buf, 2, RM_HSQL, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw->xa_recover_entry(buf, 2, RM_HSQL, TMJOIN), XAER_INVAL);
    // An empty scan may still be ended.
    EXPECT_EQ(sw->xa_recover_entry(nullptr, 0, RM_HSQL, TMSTARTRSCAN), 0);
    EXPECT_EQ(sw->xa_recover_entry(buf, 2, RM_HSQL, TMENDRSCAN), 0);
    // The connection still works after all of that.
    EXPECT_EQ(Scalar(db, "VALUES 1"), "1");
    // Calls for an rmid never opened, and after xa_close.
    EXPECT_EQ(sw->xa_start_entry(&good, 99, TMNOFLAGS), XAER_RMERR);
    EXPECT_EQ(sw->xa_recover_entry(buf, 2, 99, TMSTARTRSCAN), XAER_RMERR);
    ASSERT_EQ(Close(HsqlOpen(), RM_HSQL), XA_OK);
    EXPECT_EQ(sw->xa_start_entry(&good, RM_HSQL, TMNOFLAGS), XAER_RMERR);
    EXPECT_EQ(sw->xa_complete_entry(&handle, &result, RM_HSQL, TMNOFLAGS), XAER_RMERR);
}

TEST_F(XaSwitch, BadOpenStringsAndDataSources)
{
    struct Case {
        std::string info;
        int rc;
    } cases[] = {
        {"UID=sa", XAER_RMERR},                                  // no DSN
        {"PWD={DSN=xa_hsql}", XAER_RMERR},                      // DSN only inside another key's value
        {"DSN=xa_bad", XAER_INVAL},                             // the XA class does not exist
        {"DSN=xa_none", XAER_INVAL},                            // no XA class configured
        {"DSN=no_such_source", XAER_RMERR},                     // the connection cannot be opened
        {"DSN=xa_hsql;" + std::string(300, 'x') + "=1", XAER_INVAL},  // beyond the standard's size
        {"DSN={unclosed", XAER_RMERR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info.substr(0, 60));
        std::string s = c.info;
        EXPECT_EQ(sw->xa_open_entry(s.data(), 7, TMNOFLAGS), c.rc);
        SQLHDBC dbc = reinterpret_cast<SQLHDBC>(1);
        EXPECT_EQ(Lib().getXaConnect(&dbc), SQL_ERROR);
        EXPECT_EQ(dbc, nullptr);
    }
    std::string none;
    EXPECT_EQ(sw->xa_open_entry(nullptr, 7, TMNOFLAGS), XAER_INVAL);
    std::string info = HsqlOpen();
    EXPECT_EQ(sw->xa_open_entry(info.data(), 7, TMASYNC), XAER_INVAL);
    // The key is found without regard to case, and a 255-character string is kept whole.
    std::string longInfo = "dsn=xa_hsql;X=" + std::string(255 - 14, 'y');
    ASSERT_EQ(longInfo.size(), 255u);
    SQLHDBC dbc = Open(longInfo, 8);
    ASSERT_TRUE(dbc);
    EXPECT_EQ(Scalar(dbc, "VALUES 2"), "2");
    // Closing needs the very same string.
    std::string cut = longInfo.substr(0, 254);
    EXPECT_EQ(Close(cut, 8), XAER_RMERR);
    EXPECT_EQ(Close(longInfo, 8), XA_OK);
}

// Associations belong to the thread that opened.
TEST_F(XaSwitch, AssociationsBelongToTheOpeningThread)
{
    SQLHDBC db = Open(HsqlOpen(), RM_HSQL);
    ASSERT_TRUE(db);
    SQLHENV env = SQL_NULL_HENV;
    EXPECT_EQ(Lib().getXaEnv(&env), SQL_SUCCESS);
    EXPECT_NE(env, nullptr);
    EXPECT_EQ(Lib().getXaEnv(nullptr), SQL_ERROR);
    EXPECT_EQ(Lib().getXaConnect(nullptr), SQL_ERROR);
    XID x = MakeXid("other-thread", "b");
    int otherStart = 0;
    SQLRETURN otherConnect = SQL_SUCCESS;
    SQLHDBC otherDbc = reinterpret_cast<SQLHDBC>(1);
    std::thread t([&] {
        otherStart = sw->xa_start_entry(&x, RM_HSQL, TMNOFLAGS);
        otherConnect = Lib().getXaConnect(&otherDbc);
    });
    t.join();
    EXPECT_EQ(otherStart, XAER_RMERR);
    EXPECT_EQ(otherConnect, SQL_ERROR);
    EXPECT_EQ(otherDbc, nullptr);
    // The branch was never started: ending it is unknown to the resource.
    int end = sw->xa_end_entry(&x, RM_HSQL, TMSUCCESS);
    EXPECT_TRUE(end == XAER_NOTA || end == XAER_PROTO || end == XAER_RMERR) << end;
    // A close with another string leaves the connection open and working.
    EXPECT_EQ(Close(HsqlOpen() + ";", RM_HSQL), XAER_RMERR);
    EXPECT_EQ(Scalar(db, "VALUES 3"), "3");
    // Opening the same rmid again on this thread keeps the open one.
    std::string again = HsqlOpen();
    EXPECT_EQ(sw->xa_open_entry(again.data(), RM_HSQL, TMNOFLAGS), XA_OK);
    SQLHDBC same = SQL_NULL_HDBC;
    EXPECT_EQ(Lib().getXaConnect(&same), SQL_SUCCESS);
    EXPECT_EQ(same, db);
    ASSERT_EQ(Close(HsqlOpen(), RM_HSQL), XA_OK);
    SQLHDBC after = reinterpret_cast<SQLHDBC>(1);
    EXPECT_EQ(Lib().getXaConnect(&after), SQL_ERROR);
    EXPECT_EQ(after, nullptr);
    EXPECT_EQ(Lib().getXaEnv(&env), SQL_ERROR);
    EXPECT_EQ(env, nullptr);
}

// ---- recovery after a killed process ------------------------------------------------

// Starts the child program with the arguments given, its standard output
// into pipefd[0] (pipefd[1] is closed here); answers its pid, -1 on failure.
pid_t StartChild(std::vector<const char*> args, int pipefd[2])
{
    if (pipe(pipefd) != 0) return -1;
    args.insert(args.begin(), KVT_XA_CHILD);
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        execv(KVT_XA_CHILD, const_cast<char* const*>(args.data()));
        _exit(127);
    }
    close(pipefd[1]);
    return pid;
}

// Runs the child program that opens both resource managers, prepares one
// branch on each and then ends without committing: by _exit, or killed while
// it waits.
void RunChild(const char* how, const XID& pgXid, const XID& h2Xid)
{
    auto hex = [](const XID& x) {
        std::string s = std::to_string(x.formatID) + ":";
        static const char* d = "0123456789abcdef";
        for (long i = 0; i < x.gtrid_length + x.bqual_length; ++i) {
            s += d[(unsigned char)x.data[i] >> 4];
            s += d[(unsigned char)x.data[i] & 15];
        }
        return s + ":" + std::to_string(x.gtrid_length);
    };
    int pipefd[2];
    const std::string a = hex(pgXid), b = hex(h2Xid);
    const pid_t pid = StartChild({how, a.c_str(), b.c_str()}, pipefd);
    ASSERT_GE(pid, 0);
    std::string out;
    char buf[256];
    ssize_t n;
    while (out.find("prepared") == std::string::npos && (n = read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    if (std::string(how) == "kill") kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipefd[0]);
    ASSERT_NE(out.find("prepared"), std::string::npos) << out;
}

// A transaction manager that leaves by exit() with a resource manager still
// open (no xa_close) must end, with a keyset cursor open on the connection
// as without one. Each case is a child process given a generous minute.
TEST_F(XaSwitch, AProcessThatExitsWithAnOpenResourceManagerEnds)
{
    for (const char* how : {"nocursor", "cursor"}) {
        SCOPED_TRACE(how);
        int pipefd[2];
        const pid_t pid = StartChild({how}, pipefd);
        ASSERT_GE(pid, 0);
        int status = 0;
        pid_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // The child has ended (or was killed): what it wrote is all in the pipe.
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
        close(pipefd[0]);
        EXPECT_NE(out.find("open"), std::string::npos) << out;
        EXPECT_EQ(done, pid) << "the process still ran a minute after exit(0)";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

TEST_F(XaSwitch, BranchesOfAKilledProcessAreRecoveredByTheirExactIdentifiers)
{
    REQUIRE_PG();
    // Each run gets tags of its own: branches of earlier runs may be in the database.
    const int tag = (int)(getpid() & 0x3F);
    XID pgCommit = ByteXid(tag, 64, 64), pgRollback = ByteXid(tag, 1, 1);
    XID h2Commit = ByteXid(tag, 64, 2), h2Rollback = ByteXid(tag, 3, 64);
    {
        SQLHDBC pg = Open(PgOpen(), RM_PG);
        SQLHDBC h2 = Open(H2Open(), RM_H2);
        ASSERT_TRUE(pg && h2);
        Exec(pg, "CREATE TABLE IF NOT EXISTS xarec (tag INT, id INT)");
        Exec(h2, "CREATE TABLE IF NOT EXISTS xarec (tag INT, id INT)");
        Exec(pg, "DELETE FROM xarec WHERE tag = " + std::to_string(tag));
        Exec(h2, "DELETE FROM xarec WHERE tag = " + std::to_string(tag));
        // The H2 file database may be opened by one process only.
        ASSERT_EQ(Close(H2Open(), RM_H2), XA_OK);
        ASSERT_EQ(Close(PgOpen(), RM_PG), XA_OK);
    }
    RunChild("exit", pgCommit, h2Commit);
    RunChild("kill", pgRollback, h2Rollback);

    SQLHDBC pg = Open(PgOpen(), RM_PG);
    SQLHDBC h2 = Open(H2Open(), RM_H2);
    ASSERT_TRUE(pg && h2);
    auto has = [](const std::vector<XID>& list, const XID& x) {
        for (const auto& f : list)
            if (SameXid(f, x)) return true;
        return false;
    };
    std::vector<XID> pgFound = RecoverAll(RM_PG, 1);
    std::vector<XID> h2Found = RecoverAll(RM_H2, 1);
    ASSERT_TRUE(has(pgFound, pgCommit));
    ASSERT_TRUE(has(pgFound, pgRollback));
    ASSERT_TRUE(has(h2Found, h2Commit));
    ASSERT_TRUE(has(h2Found, h2Rollback));
    // Commit and roll back by the recovered identifiers themselves.
    for (auto& f : pgFound) {
        if (SameXid(f, pgCommit)) {
            EXPECT_EQ(sw->xa_commit_entry(&f, RM_PG, TMNOFLAGS), XA_OK);
        }
        if (SameXid(f, pgRollback)) {
            EXPECT_EQ(sw->xa_rollback_entry(&f, RM_PG, TMNOFLAGS), XA_OK);
        }
    }
    for (auto& f : h2Found) {
        if (SameXid(f, h2Commit)) {
            EXPECT_EQ(sw->xa_commit_entry(&f, RM_H2, TMNOFLAGS), XA_OK);
        }
        if (SameXid(f, h2Rollback)) {
            EXPECT_EQ(sw->xa_rollback_entry(&f, RM_H2, TMNOFLAGS), XA_OK);
        }
    }
    // PostgreSQL forgets resolved branches (H2 keeps listing them with their
    // outcome until it restarts).
    std::vector<XID> pgAfter = RecoverAll(RM_PG, 3);
    EXPECT_FALSE(has(pgAfter, pgCommit));
    EXPECT_FALSE(has(pgAfter, pgRollback));
    // Seen from other connections: the committed rows, not the rolled-back ones.
    const std::string where = " FROM xarec WHERE tag = " + std::to_string(tag);
    PlainConn lookPg("DSN=xa_pg");
    EXPECT_EQ(Scalar(lookPg.dbc, "SELECT COUNT(*)" + where), "1");
    EXPECT_EQ(Scalar(lookPg.dbc, "SELECT MIN(id)" + where), "64");
    EXPECT_EQ(Scalar(h2, "SELECT COUNT(*)" + where), "1");
    EXPECT_EQ(Scalar(h2, "SELECT MIN(id)" + where), "64");
}

// A connection that dies between prepare and commit: the commit answers
// XAER_RMFAIL, and after opening again the branch is found and committed.
TEST_F(XaSwitch, ALostConnectionAnswersRmFailAndTheBranchIsFoundAgain)
{
    REQUIRE_PG();
    SQLHDBC pg = Open(PgOpen(), RM_PG);
    ASSERT_TRUE(pg);
    Exec(pg, "CREATE TABLE IF NOT EXISTS xalost (id INT)");
    const std::string pid = Scalar(pg, "SELECT pg_backend_pid()");
    XID x = ByteXid((int)(getpid() & 0x3F) + 0x40, 20, 20);
    ASSERT_EQ(sw->xa_start_entry(&x, RM_PG, TMNOFLAGS), XA_OK);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(pg, "INSERT INTO xalost VALUES (" + pid + ")")));
    ASSERT_EQ(sw->xa_end_entry(&x, RM_PG, TMSUCCESS), XA_OK);
    ASSERT_EQ(sw->xa_prepare_entry(&x, RM_PG, TMNOFLAGS), XA_OK);
    {
        PlainConn admin("DSN=xa_pg");
        ASSERT_EQ(Scalar(admin.dbc, "SELECT pg_terminate_backend(" + pid + ")"), "1");
    }
    EXPECT_EQ(sw->xa_commit_entry(&x, RM_PG, TMNOFLAGS), XAER_RMFAIL);
    // The transaction manager closes and opens the resource manager again.
    EXPECT_EQ(Close(PgOpen(), RM_PG), XA_OK);
    Open(PgOpen(), RM_PG);
    std::vector<XID> found = RecoverAll(RM_PG, 4);
    bool seen = false;
    for (auto& f : found)
        if (SameXid(f, x)) {
            seen = true;
            EXPECT_EQ(sw->xa_commit_entry(&f, RM_PG, TMNOFLAGS), XA_OK);
        }
    EXPECT_TRUE(seen);
    PlainConn look("DSN=xa_pg");
    EXPECT_EQ(Scalar(look.dbc, "SELECT COUNT(*) FROM xalost WHERE id = " + pid), "1");
}

}  // namespace
