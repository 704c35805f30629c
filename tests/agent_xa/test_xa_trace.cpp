// The XA trace: the ODBC trace's name with "-xa", the switch's lines in it,
// and never a password. The switch's calls run in a fresh process of this
// program (the trace opens when a process first takes the switch).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "xa_harness.h"

using namespace xtm;

namespace {

// Runs in the child: opens, works and closes with a password in the open string.
TEST(XaTraceChild, Calls)
{
    if (!getenv("KVT_XA_TRACE_CHILD")) GTEST_SKIP() << "runs only as the trace test's child";
    XaWriteConfig();
    xa_switch_t* sw = Lib().Switch();
    std::string info = "DSN=xa_h2mem;UID=sa;PWD=Secret-Pw-4711";
    ASSERT_EQ(sw->xa_open_entry(info.data(), 5, TMNOFLAGS), XA_OK);
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(Lib().getXaConnect(&dbc), SQL_SUCCESS);
    XID x = MakeXid("trace", "t");
    ASSERT_EQ(sw->xa_start_entry(&x, 5, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sw->xa_end_entry(&x, 5, TMSUCCESS), XA_OK);
    ASSERT_EQ(sw->xa_commit_entry(&x, 5, TMONEPHASE), XA_OK);
    std::string bad = "UID=x;PWD=Secret-Pw-4711";
    EXPECT_EQ(sw->xa_open_entry(bad.data(), 6, TMNOFLAGS), XAER_RMERR);
    ASSERT_EQ(sw->xa_close_entry(info.data(), 5, TMNOFLAGS), XA_OK);
}

TEST(XaTrace, ShowsTheSwitchLinesAndNoPassword)
{
    if (getenv("KVT_XA_TRACE_CHILD")) GTEST_SKIP();
    char dir[] = "/tmp/kvt-xatrace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string trace = std::string(dir) + "/odbc.log";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("KVT_DEBUGFILE", trace.c_str(), 1);
        setenv("KVT_XA_TRACE_CHILD", "1", 1);
        execl("/proc/self/exe", "xa_switch_tests", "--gtest_filter=XaTraceChild.Calls", (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::ifstream f(trace + "-xa");
    ASSERT_TRUE(f.good()) << "no XA trace next to " << trace;
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string xa = ss.str();
    for (const char* line : {"** Korvanta XA Trace File **", "xa_switch_open(xa_h2mem, 5, 0)", "Call returned: XA_OK(0)",
                             "xa_switch_start(0x", "xa_switch_commit(0x", "xa_switch_open(***, 6, 0)",
                             "xa_switch_open: invalid xaInfo string format", "Call returned: XAER_RMERR(-3)",
                             "SQLGetXaConnect(0x", "xa_switch_close(xa_h2mem, 5, 0)", "** normal end **"})
        EXPECT_NE(xa.find(line), std::string::npos) << line << "\n" << xa;
    EXPECT_EQ(xa.find("Secret-Pw-4711"), std::string::npos) << xa;
    // The ODBC trace of the same process shows the connect without the password too.
    std::ifstream o(trace);
    std::stringstream os;
    os << o.rdbuf();
    EXPECT_EQ(os.str().find("Secret-Pw-4711"), std::string::npos);
}

}  // namespace
