// Fetch and insert throughput through unixODBC against the PostgreSQL instance
// and an in-memory H2 database, beside plain JDBC doing the same in a separate
// JVM (bench/java/JdbcBaseline) and, where it is installed, the native
// PostgreSQL ODBC driver; this driver's figures come twice, with its fast
// paths (block reads, batched parameter arrays) and with KVT_FAST_PATHS=0.
// Needs KVT_PG_PORT/KVT_PG_USER/KVT_PG_PASSWORD (scripts/pg.sh start) and
// CLASSPATH with postgresql.jar and h2.jar. Usage: bench_fetch [rows]
// [single-byte library] [wide library]. One line. KVT_BENCH_ROUNDS=N runs only
// the PostgreSQL forms in N alternating rounds; KVT_BENCH_PG_BINARY=1 reads
// PostgreSQL rows in binary on every side; KVT_BENCH_H2_ONLY=1 runs only H2.
#include "bench_odbc.h"

#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char* kSelect = "SELECT a, b, c, d, e, f, g FROM kvt_bench";

double FetchBound(SQLHSTMT s, bool asText, long* rows)
{
    auto t0 = std::chrono::steady_clock::now();
    Exec(s, kSelect);
    SQLINTEGER a = 0, b = 0;
    double c = 0;
    char d[41], text[7][48];
    SQL_DATE_STRUCT e;
    SQL_TIMESTAMP_STRUCT f;
    double g = 0;
    SQLLEN ind[7];
    if (asText) {
        for (int i = 0; i < 7; ++i) SQLBindCol(s, (SQLUSMALLINT)(i + 1), SQL_C_CHAR, text[i], sizeof text[i], &ind[i]);
    } else {
        SQLBindCol(s, 1, SQL_C_SLONG, &a, 0, &ind[0]);
        SQLBindCol(s, 2, SQL_C_SLONG, &b, 0, &ind[1]);
        SQLBindCol(s, 3, SQL_C_DOUBLE, &c, 0, &ind[2]);
        SQLBindCol(s, 4, SQL_C_CHAR, d, sizeof d, &ind[3]);
        SQLBindCol(s, 5, SQL_C_TYPE_DATE, &e, 0, &ind[4]);
        SQLBindCol(s, 6, SQL_C_TYPE_TIMESTAMP, &f, 0, &ind[5]);
        SQLBindCol(s, 7, SQL_C_DOUBLE, &g, 0, &ind[6]);
    }
    *rows = 0;
    while (SQLFetch(s) == SQL_SUCCESS) ++*rows;
    SQLFreeStmt(s, SQL_UNBIND);
    return Seconds(t0);
}

// Rowsets of 1000 rows, column-wise, native C types, on a forward-only or a
// static cursor; for a static cursor also 1000 random absolute positions
// afterwards (their time in *randomSecs).
double FetchRowsets(SQLHSTMT s, SQLULEN cursorType, long total, long* rows, double* randomSecs, bool asText = false)
{
    constexpr SQLULEN kRowset = 1000;
    static SQLINTEGER a[kRowset], b[kRowset];
    static double c[kRowset], g[kRowset];
    static char d[kRowset][41];
    static SQL_DATE_STRUCT e[kRowset];
    static SQL_TIMESTAMP_STRUCT f[kRowset];
    static SQLLEN ind[7][kRowset];
    static char text[7][kRowset][48];
    SQLULEN fetched = 0;
    SQLFreeStmt(s, SQL_CLOSE);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursorType, 0);
    Check(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0), SQL_HANDLE_STMT, s, "rowset");
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    if (asText) {
        for (int i = 0; i < 7; ++i)
            SQLBindCol(s, (SQLUSMALLINT)(i + 1), SQL_C_CHAR, text[i], sizeof text[i][0], ind[i]);
    } else {
        SQLBindCol(s, 1, SQL_C_SLONG, a, 0, ind[0]);
        SQLBindCol(s, 2, SQL_C_SLONG, b, 0, ind[1]);
        SQLBindCol(s, 3, SQL_C_DOUBLE, c, 0, ind[2]);
        SQLBindCol(s, 4, SQL_C_CHAR, d, sizeof d[0], ind[3]);
        SQLBindCol(s, 5, SQL_C_TYPE_DATE, e, 0, ind[4]);
        SQLBindCol(s, 6, SQL_C_TYPE_TIMESTAMP, f, 0, ind[5]);
        SQLBindCol(s, 7, SQL_C_DOUBLE, g, 0, ind[6]);
    }
    auto t0 = std::chrono::steady_clock::now();
    Exec(s, kSelect);
    *rows = 0;
    while (SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) *rows += (long)fetched;
    double forward = Seconds(t0);
    *randomSecs = 0;
    if (cursorType == SQL_CURSOR_STATIC) {
        srand(7);
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; ++i)
            Check(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 1 + rand() % total), SQL_HANDLE_STMT, s, "absolute");
        *randomSecs = Seconds(t0);
    }
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_UNBIND);
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0);
    return forward;
}

double FetchGetData(SQLHSTMT s, long* rows)
{
    auto t0 = std::chrono::steady_clock::now();
    Exec(s, kSelect);
    SQLINTEGER i4;
    double f8;
    char d[41];
    SQL_DATE_STRUCT e;
    SQL_TIMESTAMP_STRUCT f;
    SQLLEN ind;
    *rows = 0;
    while (SQLFetch(s) == SQL_SUCCESS) {
        SQLGetData(s, 1, SQL_C_SLONG, &i4, 0, &ind);
        SQLGetData(s, 2, SQL_C_SLONG, &i4, 0, &ind);
        SQLGetData(s, 3, SQL_C_DOUBLE, &f8, 0, &ind);
        SQLGetData(s, 4, SQL_C_CHAR, d, sizeof d, &ind);
        SQLGetData(s, 5, SQL_C_TYPE_DATE, &e, 0, &ind);
        SQLGetData(s, 6, SQL_C_TYPE_TIMESTAMP, &f, 0, &ind);
        SQLGetData(s, 7, SQL_C_DOUBLE, &f8, 0, &ind);
        ++*rows;
    }
    return Seconds(t0);
}

double Insert(SQLHDBC dbc, SQLHSTMT s, SQLULEN paramset)
{
    Exec(s, "DROP TABLE IF EXISTS kvt_bench_ins");
    Exec(s, "CREATE TABLE kvt_bench_ins (a INT, b VARCHAR(40))");
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    auto t0 = std::chrono::steady_clock::now();
    Check(SQLPrepare(s, (SQLCHAR*)"INSERT INTO kvt_bench_ins VALUES (?, ?)", SQL_NTS), SQL_HANDLE_STMT, s, "prepare");
    static SQLINTEGER ids[1000];
    static char names[1000][40];
    static SQLLEN idLen[1000], nameLen[1000];
    Check(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)paramset, 0), SQL_HANDLE_STMT, s, "paramset");
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idLen);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, names, 40, nameLen);
    for (int done = 0; done < 100000; done += (int)paramset) {
        for (SQLULEN r = 0; r < paramset; ++r) {
            ids[r] = done + (int)r;
            nameLen[r] = snprintf(names[r], 40, "name%d", done + (int)r);
        }
        Check(SQLExecute(s), SQL_HANDLE_STMT, s, "insert");
    }
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    double t = Seconds(t0);
    SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    SQLFreeStmt(s, SQL_RESET_PARAMS);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    return t;
}

double JavaFigure(const std::string& line, const char* key)
{
    size_t p = line.find(key);
    return p == std::string::npos ? 0 : atof(line.c_str() + p + strlen(key));
}

// CPU seconds of the whole process (the VM's threads included).
double CpuNow()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A figure: wall-clock and CPU seconds.
struct Timing {
    double wall = 0, cpu = 0;
};

// Times f, which answers its own wall-clock seconds: the fastest of `passes` runs.
template <typename F>
Timing Timed(F f, int passes = 1)
{
    Timing best;
    for (int i = 0; i < passes; ++i) {
        const double c0 = CpuNow();
        Timing t;
        t.wall = f();
        t.cpu = CpuNow() - c0;
        if (i == 0 || t.wall < best.wall) best = t;
    }
    return best;
}

// The figures of one way of reading and writing, appended to out as
// "name seconds/CPU seconds (ratios to the JDBC figures)".
struct Line {
    std::string out;
    void Add(const char* name, Timing t, Timing base)
    {
        char buf[160];
        snprintf(buf, sizeof buf, " %s %.2fs/%.2fcpu (%.2fx/%.2fx)", name, t.wall, t.cpu,
                 base.wall > 0 ? t.wall / base.wall : 0, base.cpu > 0 ? t.cpu / base.cpu : 0);
        out += buf;
    }
    void Section(const std::string& name) { out += " | " + name + ":"; }
};

// Every fetch form over the whole table, inside a transaction (pgjdbc and the
// native driver's declare/fetch mode stream only there).
// The plain-JDBC figures of one database.
struct Jdbc {
    Timing typed, strings, batch;
    explicit Jdbc(const std::string& line)
    {
        const char* keys[] = {"fetch typed ", "fetch getString ", "insert batch "};
        Timing* out[] = {&typed, &strings, &batch};
        for (int i = 0; i < 3; ++i) {
            out[i]->wall = JavaFigure(line, keys[i]);
            const size_t at = line.find(keys[i]);
            out[i]->cpu = at == std::string::npos ? 0 : JavaFigure(line.substr(at), " cpu ");
        }
    }
    std::string Text() const
    {
        char buf[200];
        snprintf(buf, sizeof buf, "jdbc typed %.2fs/%.2fcpu getString %.2fs/%.2fcpu insert batch %.2fs/%.2fcpu",
                 typed.wall, typed.cpu, strings.wall, strings.cpu, batch.wall, batch.cpu);
        return buf;
    }
};

void FetchForms(Conn& c, long total, const Jdbc& jdbc, Line* line, bool all = true, int passes = 1)
{
    const Timing typed = jdbc.typed, strings = jdbc.strings;
    SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    long n = 0;
    double unused = 0;
    line->Add("rowset 1000", Timed([&] { return FetchRowsets(c.s, SQL_CURSOR_FORWARD_ONLY, total, &n, &unused); }, passes),
              typed);
    line->Add("rowset 1000 text",
              Timed([&] { return FetchRowsets(c.s, SQL_CURSOR_FORWARD_ONLY, total, &n, &unused, true); }, passes), strings);
    if (all) {
        line->Add("bound native", Timed([&] { return FetchBound(c.s, false, &n); }, passes), typed);
        line->Add("bound char", Timed([&] { return FetchBound(c.s, true, &n); }, passes), strings);
        line->Add("getdata", Timed([&] { return FetchGetData(c.s, &n); }, passes), typed);
    }
    if (n != total) fprintf(stderr, "read %ld rows of %ld\n", n, total);
    SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT);
    SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
}

void Inserts(Conn& c, Timing batch, Line* line)
{
    line->Add("insert paramset 1000", Timed([&] { return Insert(c.dbc, c.s, 1000); }), batch);
    line->Add("insert row by row", Timed([&] { return Insert(c.dbc, c.s, 1); }), batch);
}

// The plain-JDBC figures from a VM beside this process.
std::string Baseline(const std::string& url, const std::string& user, const std::string& pwd, long rows,
                     const std::string& setup)
{
    return JavaOutput("JdbcBaseline",
                      ShellWord(url) + " " + ShellWord(user) + " " + ShellWord(pwd) + " " + std::to_string(rows) + setup);
}

void FastPaths(bool on)
{
    if (on) unsetenv("KVT_FAST_PATHS");
    else setenv("KVT_FAST_PATHS", "0", 1);
}

// This driver's figures with its fast paths, then without, after a pass that
// is not timed (the VM compiles the paths the timed passes take).
void BothWays(Conn& c, long rows, const Jdbc& jdbc, Line* line, int passes = 1)
{
    long n = 0;
    double unused = 0;
    SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    FetchRowsets(c.s, SQL_CURSOR_FORWARD_ONLY, rows, &n, &unused);
    SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT);
    SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    for (bool fast : {true, false}) {
        FastPaths(fast);
        line->Section(fast ? "driver" : "driver per value");
        FetchForms(c, rows, jdbc, line, true, passes);
        Inserts(c, jdbc.batch, line);
    }
    FastPaths(true);
}

// Best of `rounds` rounds that alternate between the sides: a fresh JDBC VM
// (its warm typed pass), then rowsets and rows bound one by one through each
// library; ratios of the best figures. The load of a shared machine moves
// between runs of one side; alternating rounds see it alike on every side.
std::string Rounds(int rounds, const std::string& url, long rows, Conn& narrow, Conn& wide)
{
    double jdbc = 1e9, best[4] = {1e9, 1e9, 1e9, 1e9}, statics = 1e9, absolute = 1e9;
    for (int r = 0; r < rounds; ++r) {
        jdbc = std::min(jdbc, Jdbc(Baseline(url, Env("KVT_PG_USER"), Env("KVT_PG_PASSWORD"), rows, "")).typed.wall);
        int k = 0;
        for (Conn* c : {&narrow, &wide}) {
            long n = 0;
            double unused = 0;
            SQLSetConnectAttr(c->dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
            best[k] = std::min(best[k], FetchRowsets(c->s, SQL_CURSOR_FORWARD_ONLY, rows, &n, &unused));
            best[k + 2] = std::min(best[k + 2], FetchBound(c->s, false, &n));
            if (c == &narrow) {
                double random = 0;
                statics = std::min(statics, FetchRowsets(c->s, SQL_CURSOR_STATIC, rows, &n, &random));
                absolute = std::min(absolute, random);
            }
            SQLEndTran(SQL_HANDLE_DBC, c->dbc, SQL_COMMIT);
            SQLSetConnectAttr(c->dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
            ++k;
        }
    }
    char buf[500];
    snprintf(buf, sizeof buf,
             " | best of %d alternating rounds: jdbc typed %.2fs, rowset 1000 narrow %.2fs (%.2fx) wide %.2fs (%.2fx), "
             "bound native narrow %.2fs (%.2fx) wide %.2fs (%.2fx), static rowset 1000 open+forward %.2fs (%.2fx the "
             "forward-only rowsets) 1000 absolute %.3fs",
             rounds, jdbc, best[0], best[0] / jdbc, best[1], best[1] / jdbc, best[2], best[2] / jdbc, best[3],
             best[3] / jdbc, statics, statics / best[0], absolute);
    return buf;
}

}  // namespace

int main(int argc, char** argv)
{
    long rows = argc > 1 ? atol(argv[1]) : 1000000;
    std::string lib = argc > 2 ? argv[2] : "build/libsrc/libtarvexbs.so";
    std::string wideLib = argc > 3 ? argv[3] : "build/libsrc/libtarvexbw.so";
    // pgjdbc reads a statement's rows as text until the same SQL has run five
    // times on its connection, and in binary from then on, which is faster.
    // The sides run the SELECT different numbers of times, so every side is
    // held to one form: text (what a statement run the first times reads), or
    // binary with KVT_BENCH_PG_BINARY=1.
    const bool binary = Env("KVT_BENCH_PG_BINARY") == "1";
    // Every VM, the driver's and each JDBC baseline's, gets one fixed heap
    // touched in advance unless KVT_JVM_OPTS says otherwise: a heap that grows
    // pays a page fault for each page of eden it uses first, which lands on
    // whichever side's passes happen to meet it.
    if (Env("KVT_JVM_OPTS").empty()) setenv("KVT_JVM_OPTS", "-Xms2g -Xmx2g -XX:+AlwaysPreTouch", 1);
    std::string url = "jdbc:postgresql://127.0.0.1:" + Env("KVT_PG_PORT") + "/postgres?prepareThreshold=" +
                      (binary ? "-1" : "0");
    std::string login = ";UID=" + Env("KVT_PG_USER") + ";PWD=" + Env("KVT_PG_PASSWORD");
    // The JDBC side fetches 1000 rows per round trip too.
    std::string tail = ";URL=" + url + login + ";FBS=1000;NRSSL=TRUE";
    std::string cs = "DRIVER={" + lib + "};JDBC=org.postgresql.Driver" + tail;
    Line line;
    // A VM that reads only H2 compiles the driver's reader for H2 alone, as an
    // application reading only H2 would: KVT_BENCH_H2_ONLY=1 skips PostgreSQL.
    if (Env("KVT_BENCH_H2_ONLY") != "1") {
        Conn c(cs);
        Exec(c.s, "DROP TABLE IF EXISTS kvt_bench");
        Exec(c.s, "CREATE TABLE kvt_bench (a INT, b INT, c DOUBLE PRECISION, d VARCHAR(40), e DATE, f TIMESTAMP, "
                  "g NUMERIC(12,2))");
        Exec(c.s, "INSERT INTO kvt_bench SELECT i, i * 2, i / 3.0, 'row number ' || i, DATE '2020-01-01' + (i % 1000), "
                  "TIMESTAMP '2020-01-01 00:00:00' + i * INTERVAL '1 second', i / 100.0 FROM generate_series(1, " +
                      std::to_string(rows) + ") AS i");
        if (const int rounds = atoi(Env("KVT_BENCH_ROUNDS").c_str()); rounds > 0) {
            // Only the alternating rounds of the PostgreSQL forms the targets name.
            Conn w("DRIVER={" + wideLib + "};JDBC=org.postgresql.Driver" + tail);
            printf("PostgreSQL %ld rows x 7, %s transfer%s\n", rows, binary ? "binary" : "text",
                   Rounds(rounds, url, rows, c, w).c_str());
            Exec(c.s, "DROP TABLE IF EXISTS kvt_bench");
            return 0;
        }
        const Jdbc jdbc(Baseline(url, Env("KVT_PG_USER"), Env("KVT_PG_PASSWORD"), rows, ""));
        line.out = "PostgreSQL " + std::to_string(rows) + " rows x 7, " + (binary ? "binary" : "text") +
                   " transfer: " + jdbc.Text();
        BothWays(c, rows, jdbc, &line);
        long n = 0;
        double unused = 0;
        SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
        double forward = FetchRowsets(c.s, SQL_CURSOR_FORWARD_ONLY, rows, &n, &unused), random = 0;
        double statics = FetchRowsets(c.s, SQL_CURSOR_STATIC, rows, &n, &random);
        SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT);
        SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
        char st[200];
        snprintf(st, sizeof st, " | static rowset 1000 forward %.2fs (%.2fx the forward-only rowsets, %ld rows), "
                 "1000 absolute %.3fs", statics, statics / forward, n, random);
        line.out += st;
        {
            Conn w("DRIVER={" + wideLib + "};JDBC=org.postgresql.Driver" + tail);
            line.Section("wide driver");
            FetchForms(w, rows, jdbc, &line, false);
        }
        const char* native = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
        if (access(native, R_OK) == 0) {
            // Its streaming mode: declare/fetch in blocks of 1000 rows.
            Conn p(std::string("DRIVER={") + native + "};SERVER=127.0.0.1;PORT=" + Env("KVT_PG_PORT") +
                   ";DATABASE=postgres" + login + ";UseDeclareFetch=1;Fetch=1000");
            line.Section("native psqlODBC");
            FetchForms(p, rows, jdbc, &line);
            Inserts(p, jdbc.batch, &line);
        }
        Exec(c.s, "DROP TABLE IF EXISTS kvt_bench");
        Exec(c.s, "DROP TABLE IF EXISTS kvt_bench_ins");
    }
    {
        // H2 in memory: each VM fills its own database with the same rows, at
        // most 200,000 so that they fit a VM heap capped at 256 MiB.
        const long h2Rows = std::min(rows, 200000L);
        const std::string create = "CREATE TABLE kvt_bench (a INT, b INT, c DOUBLE PRECISION, d VARCHAR(40), e DATE, "
                                   "f TIMESTAMP, g NUMERIC(12,2))";
        const std::string fill = "INSERT INTO kvt_bench SELECT X, X * 2, X / 3.0, 'row number ' || X, "
                                 "DATEADD(DAY, MOD(X, 1000), DATE '2020-01-01'), "
                                 "DATEADD(SECOND, X, TIMESTAMP '2020-01-01 00:00:00'), X / 100.0 FROM SYSTEM_RANGE(1, " +
                                 std::to_string(h2Rows) + ")";
        const std::string h2url = "jdbc:h2:mem:kvtbench;DB_CLOSE_DELAY=-1";
        // A pass over these rows is short enough that a VM's second one still
        // runs partly interpreted: each fetch form takes the fastest of
        // several passes (KVT_BENCH_H2_PASSES, default 8), on both sides.
        const std::string passesWanted = Env("KVT_BENCH_H2_PASSES");
        const int h2Passes = passesWanted.empty() ? 8 : std::max(1, atoi(passesWanted.c_str()));
        setenv("KVT_BENCH_PASSES", std::to_string(h2Passes).c_str(), 1);
        Conn c("DRIVER={" + lib + "};JDBC=org.h2.Driver;URL=" + h2url + ";UID=sa;FBS=1000;NRSSL=TRUE");
        Exec(c.s, create);
        Exec(c.s, fill);
        const Jdbc j(Baseline(h2url, "sa", "", h2Rows, " " + ShellWord(create) + " " + ShellWord(fill)));
        unsetenv("KVT_BENCH_PASSES");
        line.out += " || H2 in memory " + std::to_string(h2Rows) + " rows, fetches best of " +
                    std::to_string(h2Passes) + " passes: " + j.Text();
        BothWays(c, h2Rows, j, &line, h2Passes);
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    printf("%s | peak RSS %ld MiB | VM options %s\n", line.out.c_str(), ru.ru_maxrss / 1024, Env("KVT_JVM_OPTS").c_str());
    return 0;
}
