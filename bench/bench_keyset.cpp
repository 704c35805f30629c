// A keyset-driven cursor beside a static cursor over the same rows of a
// PostgreSQL table keyed by id: open, a forward pass by rowsets of 100, and
// 1000 random SQL_FETCH_ABSOLUTE positions (the best of three passes; the
// static cursor's again by rowsets of 1000); the keyset-driven cursor once
// more after the VM compiled its path; a dynamic cursor's and a mixed
// cursor's (keyset size 1000) open and forward pass; when the native
// PostgreSQL ODBC driver is installed, its static and keyset-driven cursors
// (UpdatableCursors=1) on the same forms, with this driver's ratios to them;
// the keyset-driven cursor's refetches run through plain JDBC as often
// (bench/java/RefetchBaseline); then the peak RSS of the process.
// Usage: bench_keyset [rows] [library]; a PostgreSQL instance from scripts/pg.sh,
// CLASSPATH with postgresql.jar and `java` on PATH.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>

#include "bench_odbc.h"

namespace {

constexpr SQLULEN kRowset = 100;
constexpr SQLULEN kLargeRowset = 1000;   // the static cursor's random positions again

struct Figures {
    double open = 0, forward = 0, absolute = 0;
    long rows = 0;
};

Figures Run(SQLHSTMT s, SQLULEN type, long total, SQLULEN keyset = 0, SQLULEN rowset = kRowset)
{
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_UNBIND);
    Check(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0), SQL_HANDLE_STMT, s, "cursor type");
    Check(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0), SQL_HANDLE_STMT, s, "rowset");
    Check(SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)keyset, 0), SQL_HANDLE_STMT, s, "keyset size");
    static SQLINTEGER ids[kLargeRowset], b[kLargeRowset];
    static char d[kLargeRowset][41];
    static SQLLEN ind[3][kLargeRowset];
    static SQLULEN fetched = 0;
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, ind[0]);
    SQLBindCol(s, 2, SQL_C_SLONG, b, 0, ind[1]);
    SQLBindCol(s, 3, SQL_C_CHAR, d, sizeof d[0], ind[2]);
    Figures f;
    auto t0 = std::chrono::steady_clock::now();
    Check(SQLExecDirect(s, (SQLCHAR*)"SELECT id, b, d FROM kvt_bench_ks ORDER BY id", SQL_NTS), SQL_HANDLE_STMT, s,
          "open");
    f.open = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) f.rows += (long)fetched;
    Check(rc, SQL_HANDLE_STMT, s, "forward");
    f.forward = Seconds(t0);
    // Dynamic and mixed cursors do not fetch by absolute position.
    if (type == SQL_CURSOR_DYNAMIC || keyset > 0) return f;
    // The same 1000 positions three times: the best pass counts (the first
    // one also pays for compiling the path).
    f.absolute = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
        std::mt19937 gen(7);
        std::uniform_int_distribution<long> pick(1, total);
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; ++i) {
            const long at = pick(gen);
            Check(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, at), SQL_HANDLE_STMT, s, "absolute");
            if (ids[0] != at) {
                fprintf(stderr, "ABSOLUTE %ld gave row %d\n", at, (int)ids[0]);
                exit(1);
            }
        }
        f.absolute = std::min(f.absolute, Seconds(t0));
    }
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const long rows = argc > 1 ? atol(argv[1]) : 1000000;
    const std::string lib = argc > 2 ? argv[2] : "build/libsrc/libtarvexbs.so";
    const std::string cs = "DRIVER={" + lib + "};JDBC=org.postgresql.Driver;URL=jdbc:postgresql://127.0.0.1:" +
                           Env("KVT_PG_PORT") + "/postgres;UID=" + Env("KVT_PG_USER") + ";PWD=" +
                           Env("KVT_PG_PASSWORD") + ";FBS=1000;NRSSL=TRUE";
    Conn c(cs);
    SQLHSTMT s = c.s;
    Exec(s, "DROP TABLE IF EXISTS kvt_bench_ks");
    Exec(s, "CREATE TABLE kvt_bench_ks (id INT PRIMARY KEY, b INT, d VARCHAR(40))");
    Exec(s, "INSERT INTO kvt_bench_ks SELECT i, i * 2, 'row number ' || i FROM generate_series(1, " +
                std::to_string(rows) + ") AS i");
    Exec(s, "ANALYZE kvt_bench_ks");
    const Figures st = Run(s, SQL_CURSOR_STATIC, rows);
    const Figures st1000 = Run(s, SQL_CURSOR_STATIC, rows, 0, kLargeRowset);
    const Figures ks = Run(s, SQL_CURSOR_KEYSET_DRIVEN, rows);
    const Figures ksWarm = Run(s, SQL_CURSOR_KEYSET_DRIVEN, rows);   // the VM has compiled the refetch path
    const Figures dy = Run(s, SQL_CURSOR_DYNAMIC, rows);
    const Figures mx = Run(s, SQL_CURSOR_KEYSET_DRIVEN, rows, 1000);
    SQLFreeStmt(s, SQL_CLOSE);
    // The floor under the keyset-driven cursor's fetches: its refetch of each
    // rowset by keys, run through plain JDBC as often.
    const std::string url = "jdbc:postgresql://127.0.0.1:" + Env("KVT_PG_PORT") + "/postgres";
    const std::string refetch =
        JavaOutput("RefetchBaseline", ShellWord(url) + " " + ShellWord(Env("KVT_PG_USER")) + " " +
                                          std::to_string(rows) + " " + std::to_string(kRowset));
    const double jForward = JavaFigure(refetch, "forward "), jAbsolute = JavaFigure(refetch, "positions "),
                 jWarmForward = JavaFigure(refetch, "warm forward "),
                 jWarmAbsolute = JavaFigure(refetch, "warm positions ");
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    // The native driver keeps the whole result of a scrollable cursor in memory
    // (its streaming mode would make the keyset-driven cursor static).
    const char* native = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
    std::string nativeLine;
    if (access(native, R_OK) == 0) {
        Conn p(std::string("DRIVER={") + native + "};SERVER=127.0.0.1;PORT=" + Env("KVT_PG_PORT") +
               ";DATABASE=postgres;UID=" + Env("KVT_PG_USER") + ";PWD=" + Env("KVT_PG_PASSWORD") +
               ";UpdatableCursors=1");
        const Figures nst = Run(p.s, SQL_CURSOR_STATIC, rows);
        const Figures nst1000 = Run(p.s, SQL_CURSOR_STATIC, rows, 0, kLargeRowset);
        const Figures nks = Run(p.s, SQL_CURSOR_KEYSET_DRIVEN, rows);
        SQLFreeStmt(p.s, SQL_CLOSE);
        char buf[600];
        snprintf(buf, sizeof buf,
                 " | native psqlODBC: static open+forward %.2fs (%ld rows; this driver %.2fx) 1000 absolute %.3fs "
                 "(%.2fx), rowsets of %lu: 1000 absolute %.3fs (%.2fx) | keyset open+forward %.2fs (%ld rows; %.2fx) "
                 "1000 absolute %.3fs (%.2fx)",
                 nst.open + nst.forward, nst.rows, ratio(st.open + st.forward, nst.open + nst.forward), nst.absolute,
                 ratio(st.absolute, nst.absolute), (unsigned long)kLargeRowset, nst1000.absolute,
                 ratio(st1000.absolute, nst1000.absolute), nks.open + nks.forward, nks.rows,
                 ratio(ks.open + ks.forward, nks.open + nks.forward), nks.absolute, ratio(ks.absolute, nks.absolute));
        nativeLine = buf;
    }
    char floorLine[400];
    snprintf(floorLine, sizeof floorLine,
             " | the same refetches through JDBC: forward %.2fs (keyset %.2fx) 1000 positions %.3fs (keyset %.2fx); "
             "both warm: keyset forward %.2fs, JDBC %.2fs (%.2fx), 1000 positions %.3fs, JDBC %.3fs (%.2fx)",
             jForward, ratio(ks.forward, jForward), jAbsolute, ratio(ks.absolute, jAbsolute), ksWarm.forward,
             jWarmForward, ratio(ksWarm.forward, jWarmForward), ksWarm.absolute, jWarmAbsolute,
             ratio(ksWarm.absolute, jWarmAbsolute));
    Exec(s, "DROP TABLE kvt_bench_ks");
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    printf("PostgreSQL %ld rows, rowsets of %lu: static open %.2fs forward %.2fs (%ld rows) 1000 absolute %.3fs "
           "(rowsets of %lu: %.3fs) | "
           "keyset open %.2fs (%.2fx static) forward %.2fs (%ld rows, %.2fx) 1000 absolute %.3fs (%.2fx) | "
           "dynamic forward %.2fs (%ld rows, %.2fx static) | mixed (keyset 1000) forward %.2fs (%ld rows, %.2fx)"
           "%s%s | peak RSS %ld MiB\n",
           rows, (unsigned long)kRowset, st.open, st.forward, st.rows, st.absolute, (unsigned long)kLargeRowset,
           st1000.absolute, ks.open,
           st.open > 0 ? ks.open / st.open : 0, ks.forward, ks.rows, st.forward > 0 ? ks.forward / st.forward : 0,
           ks.absolute, st.absolute > 0 ? ks.absolute / st.absolute : 0, dy.forward, dy.rows,
           st.forward > 0 ? dy.forward / st.forward : 0, mx.forward, mx.rows, st.forward > 0 ? mx.forward / st.forward : 0,
           floorLine, nativeLine.c_str(), ru.ru_maxrss / 1024);
    return 0;
}
