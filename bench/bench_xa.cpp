// Two-phase transactions on PostgreSQL through the XA switch (start, one
// insert, end, prepare, commit), beside the same cycle through pgjdbc's
// XAResource from Java (bench/java/XaBaseline.java) run beside it.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tm_xa.h"   // the X/Open layout of this platform, as the tests' transaction manager sees it

namespace {

using namespace xtm;

// Returns an empty string for an unset variable, so settings built from it come out blank.
std::string Env(const char* n)
{
    const char* v = getenv(n);
    return v ? v : "";
}

// Resolves a symbol of the loaded library and casts it to F. A missing symbol ends the process, so
// no later call goes through a null pointer.
template <typename F>
F Sym(void* dl, const char* name)
{
    auto f = reinterpret_cast<F>(dlsym(dl, name));
    if (!f) {
        fprintf(stderr, "missing %s\n", name);
        exit(1);
    }
    return f;
}

// The global id is 16 bytes: an 8-byte constant prefix, then the 8 bytes of n as stored in memory.
// A one-byte branch qualifier of 1 follows at data[16]. Distinct n give distinct ids.
XID MakeXid(long n)
{
    XID x{};
    x.formatID = 0x4B56;
    x.gtrid_length = 16;
    x.bqual_length = 1;
    memcpy(x.data, "ODBC----", 8);
    memcpy(x.data + 8, &n, 8);
    x.data[16] = 1;
    return x;
}

}  // namespace

int main(int argc, char** argv)
{
    long n = argc > 1 ? atol(argv[1]) : 1000;
    std::string lib = argc > 2 ? argv[2] : "build/libsrc/libtarvexbs.so";
    // A private odbc.ini with the XA data source.
    char dir[] = "/tmp/kvt-benchxa-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    {
        std::ofstream ini(std::string(dir) + "/odbc.ini");
        // The data source names two classes separated by ';' and a URLString of properties; port
        // and credentials come from the environment.
        ini << "[bench_xa]\nJdbcDriver=org.postgresql.ds.PGSimpleDataSource;org.postgresql.xa.PGXADataSource\n"
            << "URLString=ServerName=127.0.0.1;PortNumber=" << Env("KVT_PG_PORT") << ";DatabaseName=postgres\n"
            << "UID=" << Env("KVT_PG_USER") << "\nPWD=" << Env("KVT_PG_PASSWORD") << "\n";
    }
    setenv("ODBCINI", (std::string(dir) + "/odbc.ini").c_str(), 1);
    setenv("ODBCSYSINI", dir, 1);
    // RTLD_NOW resolves every symbol at load, and RTLD_LOCAL keeps the library's symbols out of
    // the global namespace.
    void* dl = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    xa_switch_t* sw = Sym<xa_switch_t* (*)()>(dl, "kvt_xa_switch")();
    auto getConnect = Sym<SQLRETURN (*)(SQLHDBC*)>(dl, "SQLGetXaConnect");
    auto allocHandle = Sym<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>(dl, "SQLAllocHandle");
    auto execDirect = Sym<SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER)>(dl, "SQLExecDirect");
    auto freeStmt = Sym<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT)>(dl, "SQLFreeStmt");
    std::string info = "DSN=bench_xa";
    // Resource manager id 1 is opened here, and every later switch call passes the same id.
    if (sw->xa_open_entry(info.data(), 1, 0) != 0) {
        fprintf(stderr, "xa_open failed\n");
        return 1;
    }
    SQLHDBC dbc;
    // Takes the connection that belongs to the opened resource manager; the return codes of this
    // call and the handle allocation are not checked.
    getConnect(&dbc);
    SQLHSTMT s;
    allocHandle(SQL_HANDLE_STMT, dbc, &s);
    // Closes the cursor after each statement so the one statement handle can run the next.
    auto exec = [&](const std::string& sql) {
        SQLRETURN rc = execDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        freeStmt(s, SQL_CLOSE);
        return rc;
    };
    exec("DROP TABLE IF EXISTS kvt_bench_xa");
    exec("CREATE TABLE kvt_bench_xa (id BIGINT, side VARCHAR(10))");
    // Seconds per step, summed over a round: 0 start, 1 insert, 2 end, 3 prepare, 4 commit.
    double phase[5] = {};
    auto cycles = [&](long from) {
        for (long i = from; i < from + n; ++i) {
            XID x = MakeXid(i);
            auto t = std::chrono::steady_clock::now();
            // Adds the time since the previous step to phase[k] and restarts the clock. It returns
            // true so it can sit in the || chain, where a failed step skips the rest.
            auto lap = [&](int k) {
                auto now = std::chrono::steady_clock::now();
                phase[k] += std::chrono::duration<double>(now - t).count();
                t = now;
                return true;
            };
            // A flag value of 0 on commit asks for the second phase of a prepared branch rather
            // than a one-phase commit.
            if (sw->xa_start_entry(&x, 1, 0) != 0 || !lap(0) ||
                !SQL_SUCCEEDED(exec("INSERT INTO kvt_bench_xa VALUES (" + std::to_string(i) + ", 'switch')")) ||
                !lap(1) || sw->xa_end_entry(&x, 1, TMSUCCESS) != 0 || !lap(2) || sw->xa_prepare_entry(&x, 1, 0) != 0 || !lap(3) ||
                sw->xa_commit_entry(&x, 1, 0) != 0 || !lap(4)) {
                fprintf(stderr, "cycle %ld failed\n", i);
                exit(1);
            }
        }
    };
    // The warm-up uses ids 0 to n-1, and round r starts at n*(r+1). With n=1000, the rounds use
    // 1000-1999, 2000-2999 and 3000-3999, so no id repeats.
    cycles(0);   // warm-up
    // Rounds alternate between the two sides (the machine's load moves);
    // each side's best round counts.
    constexpr int kRounds = 3;
    // 1e9 marks that no round has been measured yet.
    double driver = 1e9, java = 1e9;
    double best[5] = {};
    for (int round = 0; round < kRounds; ++round) {
        std::fill(std::begin(phase), std::end(phase), 0.0);
        auto t0 = std::chrono::steady_clock::now();
        cycles(n * (round + 1));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (took < driver) {
            driver = took;
            std::copy(std::begin(phase), std::end(phase), std::begin(best));
        }

        std::string cmd = std::string("java -cp ") + KVT_BENCH_JAVA_DIR + ":" + Env("CLASSPATH") + " XaBaseline " +
                          Env("KVT_PG_PORT") + " " + Env("KVT_PG_USER") + " " + std::to_string(n);
        std::string line;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, p)) line += buf;
            pclose(p);
        }
        // Reads the number after "xa cycle " (9 characters) and keeps the smallest over the
        // rounds. Output without that text leaves java unchanged.
        size_t at = line.find("xa cycle ");
        if (at != std::string::npos) java = std::min(java, atof(line.c_str() + at + 9));
    }
    // A Java side that never reported prints 0 and gets a ratio of 0.
    if (java >= 1e9) java = 0;
    if (getenv("KVT_BENCH_PHASES"))
        fprintf(stderr, "us/txn: start %.0f exec %.0f end %.0f prepare %.0f commit %.0f\n", best[0] * 1e6 / (double)n,
                best[1] * 1e6 / (double)n, best[2] * 1e6 / (double)n, best[3] * 1e6 / (double)n,
                best[4] * 1e6 / (double)n);
    exec("DROP TABLE kvt_bench_xa");
    sw->xa_close_entry(info.data(), 1, 0);
    // The ratio is switch time over Java time, so below 1 means the switch was faster.
    printf("xa two-phase x %ld on PostgreSQL: switch %.3fs (%.0f us/txn) | java XAResource %.3fs (%.0f us/txn) | "
           "ratio %.2fx (best of %d alternating rounds)\n",
           n, driver, driver * 1e6 / (double)n, java, java * 1e6 / (double)n, java > 0 ? driver / java : 0.0, kRounds);
    return 0;
}
