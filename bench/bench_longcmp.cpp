// What value comparison costs a cursor over a table with a large text
// column it does not select: SELECT id, title over (id, title, body) on
// PostgreSQL, a keyset-driven cursor's forward pass by rowsets of 100 and a
// static cursor's open (its copy) and forward pass, under SQL_CONCUR_VALUES
// beside the same cursors read-only (which compare nothing), and the peak
// RSS of the process. Given a second library (the driver as it was), each
// round runs both libraries in processes of their own, alternately, and the
// line gives the best round of each with the ratios of this library's
// figures to the other's.
// Usage: bench_longcmp [rows] [library] [other library] [body bytes];
// a PostgreSQL instance from scripts/pg.sh, CLASSPATH with postgresql.jar.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench_odbc.h"

namespace {

constexpr SQLULEN kRowset = 100;
constexpr int kRounds = 3;

std::string ConnString(const std::string& lib)
{
    return "DRIVER={" + lib + "};JDBC=org.postgresql.Driver;URL=jdbc:postgresql://127.0.0.1:" + Env("KVT_PG_PORT") +
           "/postgres;UID=" + Env("KVT_PG_USER") + ";PWD=" + Env("KVT_PG_PASSWORD") + ";FBS=1000;NRSSL=TRUE";
}

// Open and forward pass of one cursor, in seconds.
double Pass(SQLHSTMT s, SQLULEN type, SQLULEN concurrency, long* rows)
{
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_UNBIND);
    Check(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0), SQL_HANDLE_STMT, s, "cursor type");
    Check(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0), SQL_HANDLE_STMT, s, "concurrency");
    Check(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0), SQL_HANDLE_STMT, s, "rowset");
    static SQLINTEGER ids[kRowset];
    static char title[kRowset][41];
    static SQLLEN ind[2][kRowset];
    static SQLULEN fetched = 0;
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, ind[0]);
    SQLBindCol(s, 2, SQL_C_CHAR, title, sizeof title[0], ind[1]);
    const auto t0 = std::chrono::steady_clock::now();
    Check(SQLExecDirect(s, (SQLCHAR*)"SELECT id, title FROM kvt_bench_lc ORDER BY id", SQL_NTS), SQL_HANDLE_STMT, s,
          "open");
    *rows = 0;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) *rows += (long)fetched;
    Check(rc, SQL_HANDLE_STMT, s, "forward");
    return Seconds(t0);
}

struct Figures {
    double ksValues = 1e9, ksReadOnly = 1e9, stValues = 1e9, stReadOnly = 1e9;
    long rssMiB = 0;
};

// One process's figures: each cursor twice, the second (warm) pass counts.
void Child(const std::string& lib)
{
    Conn c(ConnString(lib));
    long rows = 0;
    Figures f;
    for (int pass = 0; pass < 2; ++pass) {
        f.ksValues = Pass(c.s, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, &rows);
        f.ksReadOnly = Pass(c.s, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, &rows);
        f.stValues = Pass(c.s, SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, &rows);
        f.stReadOnly = Pass(c.s, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, &rows);
    }
    SQLFreeStmt(c.s, SQL_CLOSE);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    printf("%f %f %f %f %ld %ld\n", f.ksValues, f.ksReadOnly, f.stValues, f.stReadOnly, ru.ru_maxrss / 1024, rows);
}

Figures RunChild(const char* self, const std::string& lib)
{
    Figures f;
    long rows = 0;
    const std::string cmd = ShellWord(self) + " --child " + ShellWord(lib);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p || fscanf(p, "%lf %lf %lf %lf %ld %ld", &f.ksValues, &f.ksReadOnly, &f.stValues, &f.stReadOnly, &f.rssMiB,
                     &rows) != 6) {
        fprintf(stderr, "no figures from %s\n", cmd.c_str());
        exit(1);
    }
    pclose(p);
    return f;
}

void KeepBest(Figures* best, const Figures& f)
{
    best->ksValues = std::min(best->ksValues, f.ksValues);
    best->ksReadOnly = std::min(best->ksReadOnly, f.ksReadOnly);
    best->stValues = std::min(best->stValues, f.stValues);
    best->stReadOnly = std::min(best->stReadOnly, f.stReadOnly);
    best->rssMiB = std::max(best->rssMiB, f.rssMiB);
}

std::string Line(const char* name, const Figures& f)
{
    char buf[400];
    snprintf(buf, sizeof buf,
             "%s: keyset values %.2fs (read-only %.2fs, %.2fx) static values %.2fs (read-only %.2fs, %.2fx) "
             "peak RSS %ld MiB",
             name, f.ksValues, f.ksReadOnly, f.ksValues / f.ksReadOnly, f.stValues, f.stReadOnly,
             f.stValues / f.stReadOnly, f.rssMiB);
    return buf;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--child") {
        Child(argv[2]);
        return 0;
    }
    const long rows = argc > 1 ? atol(argv[1]) : 50000;
    const std::string lib = argc > 2 ? argv[2] : "build/libsrc/libtarvexbs.so";
    const std::string other = argc > 3 ? argv[3] : "";
    const long body = argc > 4 ? atol(argv[4]) : 2000;
    {
        Conn c(ConnString(lib));
        Exec(c.s, "DROP TABLE IF EXISTS kvt_bench_lc");
        Exec(c.s, "CREATE TABLE kvt_bench_lc (id INT PRIMARY KEY, title VARCHAR(40), body TEXT)");
        Exec(c.s, "INSERT INTO kvt_bench_lc SELECT i, 'title ' || i, repeat(md5(i::text), " +
                      std::to_string(std::max(body / 32, 1L)) + ") FROM generate_series(1, " + std::to_string(rows) +
                      ") AS i");
        Exec(c.s, "ANALYZE kvt_bench_lc");
    }
    Figures mine, theirs;
    for (int round = 0; round < kRounds; ++round) {
        KeepBest(&mine, RunChild(argv[0], lib));
        if (!other.empty()) KeepBest(&theirs, RunChild(argv[0], other));
    }
    std::string line = "PostgreSQL " + std::to_string(rows) + " rows, body " + std::to_string(body) +
                       " bytes, SELECT id, title, rowsets of 100, best of " + std::to_string(kRounds) + " | " +
                       Line("this library", mine);
    if (!other.empty()) {
        char buf[300];
        snprintf(buf, sizeof buf, " | other library: %s | this / other: keyset values %.2fx, static values %.2fx",
                 Line("", theirs).c_str() + 2, mine.ksValues / theirs.ksValues, mine.stValues / theirs.stValues);
        line += buf;
    }
    printf("%s\n", line.c_str());
    Conn c(ConnString(lib));
    Exec(c.s, "DROP TABLE kvt_bench_lc");
    return 0;
}
