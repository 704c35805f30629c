// Statements left to the end of their connection, through unixODBC on H2
// and PostgreSQL, narrow and wide: statements of every cursor type in every
// state go with SQLDisconnect, each with its cursor freed once, and the
// connection handle connects again; a process that ends with them left
// (the library's unload frees them) ends cleanly. The child processes run
// with freed memory overwritten at once, so that a use after free shows
// there without the sanitizers too.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dm_fixture.h"
#include "leftover_statements.h"

extern char** environ;

namespace {

class Disconnects : public KvtStmtTest {
protected:
    void SetUp() override { Open("disconnects", "kvt_dc_"); }
    void MakeTable(const std::string& name)
    {
        for (const std::string& sql : KvtLeftoverTableSql(name)) Exec(sql);
    }
};

// Every statement left on the connection goes with SQLDisconnect: the
// driver manager refuses while one still needs data (HY010); once those are
// cancelled the disconnect succeeds, and the handle connects again.
TEST_P(Disconnects, StatementsLeftInEveryStateGoWithTheDisconnect)
{
    MakeTable(table);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SQLHENV env2 = nullptr;
        SQLHDBC dbc2 = nullptr;
        ASSERT_TRUE(SQL_SUCCEEDED(KvtOpenConnection(connString, &env2, &dbc2))) << KvtDiagState(SQL_HANDLE_DBC, dbc2);
        KvtLeftovers left;
        ASSERT_EQ("", KvtLeaveStatements(dbc2, table, &left));
        ASSERT_FALSE(left.needingData.empty());
        EXPECT_EQ(SQL_ERROR, SQLDisconnect(dbc2));
        EXPECT_EQ("HY010", KvtDiagState(SQL_HANDLE_DBC, dbc2));
        for (SQLHSTMT s : left.needingData) EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(s))) << KvtDiagState(SQL_HANDLE_STMT, s);
        ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc2)) << KvtDiagState(SQL_HANDLE_DBC, dbc2);
        // The same handle connects again and works.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc2, nullptr, (SQLCHAR*)connString.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)))
            << KvtDiagState(SQL_HANDLE_DBC, dbc2);
        EXPECT_EQ("6", KvtQueryText(dbc2, "SELECT COUNT(*) FROM " + table));
        EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc2));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
        SQLFreeHandle(SQL_HANDLE_ENV, env2);
    }
    // Nothing of theirs holds the rows: another connection changes them all.
    OtherExec("UPDATE " + table + " SET name = 'after'");
    EXPECT_EQ(6u, OtherRows("SELECT id FROM " + table + " WHERE name = 'after'").size());
}

// Runs leftover_child (connection string, table, mode) with freed memory
// overwritten at once; answers its exit status as waitpid gives it and its
// output.
int RunLeftoverChild(const std::string& connString, const std::string& table, const char* mode, std::string* out)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("GLIBC_TUNABLES=", 0) != 0 && v.rfind("MALLOC_PERTURB_=", 0) != 0) envText.push_back(v);
    }
    envText.push_back("GLIBC_TUNABLES=glibc.malloc.tcache_count=0");
    envText.push_back("MALLOC_PERTURB_=165");
    std::vector<char*> envp;
    for (std::string& v : envText) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::string cs = connString, t = table, m = mode;
    std::vector<char*> argv{(char*)KVT_LEFTOVER_CHILD, cs.data(), t.data(), m.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, KVT_LEFTOVER_CHILD, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    pollfd p{fds[0], POLLIN, 0};
    // A child that hangs is killed after three minutes.
    for (ssize_t n = 1; n > 0;) {
        if (poll(&p, 1, 180 * 1000) <= 0) {
            kill(pid, SIGKILL);
            *out += "(no answer)";
            break;
        }
        n = read(fds[0], buf, sizeof buf);
        if (n > 0) out->append(buf, (size_t)n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A process that disconnects with its statements left, and one that ends
// without freeing anything (the library's unload frees them), both end
// normally.
TEST_P(Disconnects, AProcessEndsCleanlyWithStatementsLeft)
{
    for (const char* mode : {"disconnect", "exit"}) {
        SCOPED_TRACE(mode);
        std::string out;
        const int status = RunLeftoverChild(connString, table + "_c", mode, &out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << " (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")\n" << out;
        EXPECT_NE(std::string::npos, out.find("left 40 statements")) << out;
        EXPECT_EQ(std::string::npos, out.find("ERROR: AddressSanitizer")) << out;
    }
    Exec("DROP TABLE IF EXISTS " + table + "_c", true);
}

INSTANTIATE_TEST_SUITE_P(Sources, Disconnects, ::testing::Values(kKvtSources[0], kKvtSources[1], kKvtSources[2], kKvtSources[3]),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
