// Small statements as applications run them, side by side with plain JDBC
// making the same calls through the same JDBC driver (bench/java/SmallBaseline.java)
// and, on PostgreSQL, with psqlODBC when it is installed:
//   point   a prepared SELECT * ... WHERE id = ? : execute, count and describe
//           the columns, fetch to the end reading every value as text, close
//   update  a prepared single-row UPDATE and its row count
//   direct  SQLExecDirect of distinct literal SELECTs, read as a point SELECT
// each under auto-commit and with a commit after every statement; and
//   rowset  (PostgreSQL, auto-commit) a rowset-wide SQLSetPos(0, SQL_UPDATE)
//           of a keyset-driven cursor under value comparison: every row of a
//           rowset of kRowsetRows (id, a, b) gets new a and b; the figure is
//           the SQLSetPos calls' alone, the fetches between them not counted,
//           beside psqlODBC's keyset-driven cursor (UpdatableCursors=1) and
//           with ratios to it. Every side
// runs in a process of its own: the statements once untimed, then timed; the
// figure is wall-clock time, CPU time (user plus system, every thread of the
// process) and the CPU time of the thread that makes the calls, per statement,
// the best of `rounds` fresh processes a side. The process's CPU includes the
// VM compiling code and collecting garbage, which a loaded machine spreads
// unevenly between runs; the calling thread's CPU is the steadier figure.
// With KVT_BENCH_OTHER_LIB naming another build of the library, that build
// runs as one more side (`other`), so two builds compare in one run.
// With KVT_BENCH_SPLIT set, a side also prints on stderr its calling thread's
// CPU time per statement by kind of call (run one side alone with --child).
// Usage: bench_small [statements] [rounds] [library] [forms]
//   (forms: point,update,direct,rowset; a rowset update counts as one statement)
//   (CLASSPATH with h2.jar and postgresql.jar, `java` of JDK 17 on PATH; a
//   PostgreSQL instance from `eval "$(bash scripts/pg.sh start)"`, else H2 only)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_odbc.h"

namespace {

constexpr int kRows = 1000;
constexpr int kRowsetRows = 10;
const char* kPsqlOdbc = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";

const char* kH2Setup[] = {
    "CREATE TABLE kvt_small (id INT PRIMARY KEY, a INT, b VARCHAR(40), c NUMERIC(12,2), d TIMESTAMP)",
    "INSERT INTO kvt_small SELECT X, X * 2, 'row number ' || X, X / 100.0, "
    "DATEADD(SECOND, X, TIMESTAMP '2020-01-01 00:00:00') FROM SYSTEM_RANGE(1, 1000)",
};

std::string PgUrl()
{
    return "jdbc:postgresql://127.0.0.1:" + Env("KVT_PG_PORT") + "/postgres";
}

// The connection string of a side that runs through ODBC (with KVT_BENCH_OPTIONS
// after it on this driver's sides, to try an option).
std::string OdbcConnString(const std::string& side, const std::string& lib)
{
    const std::string extra = Env("KVT_BENCH_OPTIONS").empty() ? "" : ";" + Env("KVT_BENCH_OPTIONS");
    if (side == "psqlodbc")
        return std::string("DRIVER=") + kPsqlOdbc + ";Server=127.0.0.1;Port=" + Env("KVT_PG_PORT") +
               ";Database=postgres;UID=" + Env("KVT_PG_USER") + ";PWD=" + Env("KVT_PG_PASSWORD");
    if (side == "pg")
        return "DRIVER=" + lib + ";JDBC=org.postgresql.Driver;URL=" + PgUrl() + ";UID=" + Env("KVT_PG_USER") +
               ";PWD=" + Env("KVT_PG_PASSWORD") + extra;
    return "DRIVER=" + lib + ";JDBC=org.h2.Driver;URL=jdbc:h2:mem:small;UID=sa" + extra;
}

// The table of the rowset form: 3 columns, the key first.
const char* kRowsetTable = "CREATE TABLE kvt_small_rs (id INT PRIMARY KEY, a INT, b VARCHAR(40))";
const char* kRowsetFill =
    "INSERT INTO kvt_small_rs SELECT i, i, 'row ' || i FROM generate_series(1, 1000) AS i";

double CpuSeconds()
{
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// With KVT_BENCH_SPLIT set, a child adds up the calling thread's CPU time by
// kind of call and prints it on stderr: where a side's time goes.
enum Phase { kExecute, kDescribe, kFetch, kGetData, kClose, kCommit, kPhases };
const char* kPhaseNames[kPhases] = {"execute", "describe", "fetch", "getdata", "close", "commit"};
double s_split[kPhases];
const bool s_splitOn = !Env("KVT_BENCH_SPLIT").empty();

template <typename F>
auto Timed(Phase p, F call)
{
    if (!s_splitOn) return call();
    const double t0 = ThreadCpuSeconds();
    auto rc = call();
    s_split[p] += ThreadCpuSeconds() - t0;
    return rc;
}

void PrintSplit(int count)
{
    if (!s_splitOn) return;
    for (int p = 0; p < kPhases; ++p) fprintf(stderr, "%s %.1f us  ", kPhaseNames[p], s_split[p] / count * 1e6);
    fprintf(stderr, "\n");
}

// Describes every column and reads every value of every row as text, then closes.
void ReadAll(SQLHSTMT s, long& sink)
{
    SQLSMALLINT cols = 0;
    Check(Timed(kDescribe, [&] { return SQLNumResultCols(s, &cols); }), SQL_HANDLE_STMT, s, "num result cols");
    for (SQLUSMALLINT i = 1; i <= cols; ++i) {
        SQLCHAR name[128];
        SQLSMALLINT nameLen, type, digits, nullable;
        SQLULEN size;
        Check(Timed(kDescribe,
                    [&] { return SQLDescribeCol(s, i, name, sizeof name, &nameLen, &type, &size, &digits, &nullable); }),
              SQL_HANDLE_STMT, s, "describe");
        sink += type + nameLen + (long)size + digits + nullable;
    }
    SQLRETURN rc;
    while ((rc = Timed(kFetch, [&] { return SQLFetch(s); })) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        for (SQLUSMALLINT i = 1; i <= cols; ++i) {
            char value[256];
            SQLLEN len = 0;
            Check(Timed(kGetData, [&] { return SQLGetData(s, i, SQL_C_CHAR, value, sizeof value, &len); }),
                  SQL_HANDLE_STMT, s, "get data");
            sink += len;
        }
    }
    Check(rc, SQL_HANDLE_STMT, s, "fetch");
    Timed(kClose, [&] { return SQLFreeStmt(s, SQL_CLOSE); });
}

void RunForm(Conn& c, const std::string& form, bool manual, int from, int count, long& sink)
{
    SQLHSTMT s = c.s;
    SQLINTEGER id = 0;
    if (form != "direct") {
        const char* sql = form == "point" ? "SELECT * FROM kvt_small WHERE id = ?"
                                          : "UPDATE kvt_small SET a = a + 1 WHERE id = ?";
        Check(SQLPrepare(s, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, s, "prepare");
        Check(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_HANDLE_STMT, s, "bind");
    }
    for (int i = 0; i < count; ++i) {
        id = 1 + (from + i) % kRows;
        if (form == "direct") {
            const std::string sql = "SELECT * FROM kvt_small WHERE id = " + std::to_string(id);
            Check(Timed(kExecute, [&] { return SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS); }), SQL_HANDLE_STMT,
                  s, "exec direct");
            ReadAll(s, sink);
        } else if (form == "point") {
            Check(Timed(kExecute, [&] { return SQLExecute(s); }), SQL_HANDLE_STMT, s, "execute");
            ReadAll(s, sink);
        } else {
            SQLLEN n = 0;
            Check(Timed(kExecute, [&] { return SQLExecute(s); }), SQL_HANDLE_STMT, s, "execute");
            SQLRowCount(s, &n);
            sink += n;
        }
        if (manual)
            Check(Timed(kCommit, [&] { return SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT); }), SQL_HANDLE_DBC, c.dbc,
                  "commit");
    }
    SQLFreeStmt(s, SQL_RESET_PARAMS);
    SQLFreeStmt(s, SQL_CLOSE);
}

struct Figure {
    double wall = 0, cpu = 0, thread = 0;
};

// count rowset-wide updates through a keyset-driven cursor under value
// comparison, each after the fetch of the next rowset (from the first again
// at the end); adds the time of the SQLSetPos calls alone to *spent.
void RunRowsets(Conn& c, int count, long& sink, Figure* spent)
{
    SQLHSTMT s = c.s;
    SQLINTEGER id[kRowsetRows], a[kRowsetRows];
    char b[kRowsetRows][41];
    SQLLEN idInd[kRowsetRows], aInd[kRowsetRows], bInd[kRowsetRows];
    SQLUSMALLINT statuses[kRowsetRows];
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)kRowsetRows, 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
    SQLBindCol(s, 1, SQL_C_SLONG, id, 0, idInd);
    SQLBindCol(s, 2, SQL_C_SLONG, a, 0, aInd);
    SQLBindCol(s, 3, SQL_C_CHAR, b, sizeof b[0], bInd);
    Check(SQLExecDirect(s, (SQLCHAR*)"SELECT id, a, b FROM kvt_small_rs ORDER BY id", SQL_NTS), SQL_HANDLE_STMT, s,
          "open");
    for (int i = 0; i < count; ++i) {
        SQLRETURN rc = SQLFetchScroll(s, SQL_FETCH_NEXT, 0);
        if (rc == SQL_NO_DATA) rc = SQLFetchScroll(s, SQL_FETCH_FIRST, 0);
        Check(rc, SQL_HANDLE_STMT, s, "fetch");
        for (int r = 0; r < kRowsetRows; ++r) {
            a[r] += 1;
            bInd[r] = snprintf(b[r], sizeof b[r], "row %d, %d", (int)id[r], (int)a[r]);
        }
        const double cpu0 = CpuSeconds(), thread0 = ThreadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        Check(SQLSetPos(s, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, s, "rowset update");
        spent->wall += Seconds(t0);
        spent->cpu += CpuSeconds() - cpu0;
        spent->thread += ThreadCpuSeconds() - thread0;
        for (int r = 0; r < kRowsetRows; ++r) sink += statuses[r];
    }
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_UNBIND);
}

// The child of one ODBC side: prints "wall S cpu C thread T" for the timed statements.
int Child(const std::string& side, const std::string& lib, const std::string& form, bool manual, int count)
{
    Conn c(OdbcConnString(side, lib) + (form == "rowset" && side == "psqlodbc" ? ";UpdatableCursors=1" : ""));
    if (form == "rowset") {
        long sink = 0;
        Figure warm, spent;
        RunRowsets(c, count, sink, &warm);
        RunRowsets(c, count, sink, &spent);
        printf("wall %.6f cpu %.6f thread %.6f\n", spent.wall, spent.cpu, spent.thread);
        return sink == -1;
    }
    if (side == "h2")
        for (const char* sql : kH2Setup) Exec(c.s, sql);
    SQLFreeStmt(c.s, SQL_CLOSE);
    if (manual) SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    long sink = 0;
    RunForm(c, form, manual, 0, count, sink);
    std::fill(s_split, s_split + kPhases, 0.0);
    const double cpu0 = CpuSeconds(), thread0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    RunForm(c, form, manual, count, count, sink);
    PrintSplit(count);
    printf("wall %.6f cpu %.6f thread %.6f\n", Seconds(t0), CpuSeconds() - cpu0, ThreadCpuSeconds() - thread0);
    return sink == -1;
}

// Runs one side's process and reads its figure (0 when it failed, which is printed).
Figure RunSide(const char* self, const std::string& side, const std::string& lib, const std::string& form,
               bool manual, int count)
{
    std::string out;
    const std::string mode = manual ? "manual" : "auto";
    if (side == "jdbc-pg" || side == "jdbc-h2") {
        std::string args = form + " " + mode + " " + std::to_string(count) + " ";
        if (side == "jdbc-pg") {
            args += ShellWord(PgUrl()) + " " + ShellWord(Env("KVT_PG_USER")) + " " + ShellWord(Env("KVT_PG_PASSWORD"));
        } else {
            args += "jdbc:h2:mem:small sa ''";
            for (const char* sql : kH2Setup) args += " " + ShellWord(sql);
        }
        out = JavaOutput("SmallBaseline", args + " 2>&1");
    } else {
        // The other build's side runs its engine's form with that library.
        const bool other = side.size() > 6 && side.compare(side.size() - 6, 6, "-other") == 0;
        const std::string child = other ? side.substr(0, side.size() - 6) : side;
        const std::string cmd = std::string(self) + " --child " + child + " " +
                                ShellWord(other ? Env("KVT_BENCH_OTHER_LIB") : lib) + " " + form + " " + mode + " " +
                                std::to_string(count) + " 2>&1";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
    }
    Figure f{JavaFigure(out, "wall "), JavaFigure(out, "cpu "), JavaFigure(out, "thread ")};
    if (f.wall <= 0) fprintf(stderr, "%s %s %s: %s\n", side.c_str(), form.c_str(), mode.c_str(), out.c_str());
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 6 && strcmp(argv[1], "--child") == 0)
        return Child(argv[2], argv[3], argv[4], strcmp(argv[5], "manual") == 0, atoi(argv[6]));
    const int count = argc > 1 ? atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    const std::string lib = argc > 3 ? argv[3] : "build/libsrc/libtarvexbs.so";
    const std::string forms = argc > 4 ? argv[4] : "point,update,direct";
    const bool pg = !Env("KVT_PG_PORT").empty();
    const bool native = pg && access(kPsqlOdbc, R_OK) == 0;
    if (pg) {
        Conn c(OdbcConnString("pg", lib));
        Exec(c.s, "DROP TABLE IF EXISTS kvt_small");
        Exec(c.s, "CREATE TABLE kvt_small (id INT PRIMARY KEY, a INT, b VARCHAR(40), c NUMERIC(12,2), d TIMESTAMP)");
        Exec(c.s, "INSERT INTO kvt_small SELECT i, i * 2, 'row number ' || i, i / 100.0, TIMESTAMP '2020-01-01' + "
                  "i * INTERVAL '1 second' FROM generate_series(1, 1000) AS i");
        Exec(c.s, "DROP TABLE IF EXISTS kvt_small_rs");
        Exec(c.s, kRowsetTable);
        Exec(c.s, kRowsetFill);
    }
    printf("%d statements a form after as many untimed, best of %d processes a side; us a statement: wall / CPU of "
           "the process / CPU of the calling thread (ratio to the first side: plain JDBC; psqlODBC for rowset)\n",
           count, rounds);
    for (const char* engine : {"pg", "h2"}) {
        if (strcmp(engine, "pg") == 0 && !pg) continue;
        const std::string jdbc = std::string("jdbc-") + engine;
        for (const std::string form : {"point", "update", "direct", "rowset"}) {
            if (forms.find(form) == std::string::npos) continue;
            // The rowset form runs on PostgreSQL under auto-commit, measured against psqlODBC.
            const bool rowset = form == "rowset";
            if (rowset && (strcmp(engine, "pg") != 0 || !native)) continue;
            for (bool manual : {false, true}) {
                if (rowset && manual) continue;
                std::vector<std::string> sides = {rowset ? std::string("psqlodbc") : jdbc, engine};
                if (!Env("KVT_BENCH_OTHER_LIB").empty()) sides.push_back(std::string(engine) + "-other");
                if (strcmp(engine, "pg") == 0 && native && !rowset) sides.push_back("psqlodbc");
                std::vector<Figure> best(sides.size());
                for (int r = 0; r < rounds; ++r)
                    for (size_t i = 0; i < sides.size(); ++i) {
                        const Figure f = RunSide(argv[0], sides[i], lib, form, manual, count);
                        if (best[i].wall == 0 || (f.wall > 0 && f.wall < best[i].wall)) best[i].wall = f.wall;
                        if (best[i].cpu == 0 || (f.cpu > 0 && f.cpu < best[i].cpu)) best[i].cpu = f.cpu;
                        if (best[i].thread == 0 || (f.thread > 0 && f.thread < best[i].thread))
                            best[i].thread = f.thread;
                    }
                printf("%-3s %-6s %-6s", engine, form.c_str(), manual ? "manual" : "auto");
                for (size_t i = 0; i < sides.size(); ++i) {
                    const bool other = sides[i].find("-other") != std::string::npos;
                    printf(" | %s %.1f / %.1f / %.1f",
                           sides[i] == "psqlodbc" ? "psqlodbc" : i == 0 ? "jdbc" : other ? "other" : "driver",
                           best[i].wall * 1e6 / count, best[i].cpu * 1e6 / count, best[i].thread * 1e6 / count);
                    if (i > 0 && best[0].wall > 0)
                        printf(" (x%.2f / x%.2f / x%.2f)", best[i].wall / best[0].wall, best[i].cpu / best[0].cpu,
                               best[i].thread / best[0].thread);
                }
                printf("\n");
                fflush(stdout);
            }
        }
    }
    if (pg) {
        Conn c(OdbcConnString("pg", lib));
        Exec(c.s, "DROP TABLE kvt_small");
        Exec(c.s, "DROP TABLE kvt_small_rs");
    }
    return 0;
}
