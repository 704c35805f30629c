// A keyset-driven cursor beside a static cursor over the same rows of a
// PostgreSQL table keyed by id: open, a forward pass by rowsets of 100, and
// 1000 random SQL_FETCH_ABSOLUTE positions; a dynamic cursor's and a mixed
// cursor's (keyset size 1000) open and forward pass; then the peak RSS of the
// process.
// Usage: bench_keyset [rows] [library]; a PostgreSQL instance from scripts/pg.sh
// and CLASSPATH with postgresql.jar.
#include <sys/resource.h>

#include <random>
#include <string>

#include "bench_odbc.h"

namespace {

constexpr SQLULEN kRowset = 100;

struct Figures {
    double open = 0, forward = 0, absolute = 0;
    long rows = 0;
};

Figures Run(SQLHSTMT s, SQLULEN type, long total, SQLULEN keyset = 0)
{
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_UNBIND);
    Check(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0), SQL_HANDLE_STMT, s, "cursor type");
    Check(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0), SQL_HANDLE_STMT, s, "rowset");
    Check(SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)keyset, 0), SQL_HANDLE_STMT, s, "keyset size");
    static SQLINTEGER ids[kRowset], b[kRowset];
    static char d[kRowset][41];
    static SQLLEN ind[3][kRowset];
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
    f.absolute = Seconds(t0);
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
    const Figures ks = Run(s, SQL_CURSOR_KEYSET_DRIVEN, rows);
    const Figures dy = Run(s, SQL_CURSOR_DYNAMIC, rows);
    const Figures mx = Run(s, SQL_CURSOR_KEYSET_DRIVEN, rows, 1000);
    SQLFreeStmt(s, SQL_CLOSE);
    Exec(s, "DROP TABLE kvt_bench_ks");
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    printf("PostgreSQL %ld rows, rowsets of %lu: static open %.2fs forward %.2fs (%ld rows) 1000 absolute %.2fs | "
           "keyset open %.2fs (%.2fx static) forward %.2fs (%ld rows, %.2fx) 1000 absolute %.2fs (%.2fx) | "
           "dynamic forward %.2fs (%ld rows, %.2fx static) | mixed (keyset 1000) forward %.2fs (%ld rows, %.2fx) | "
           "peak RSS %ld MiB\n",
           rows, (unsigned long)kRowset, st.open, st.forward, st.rows, st.absolute, ks.open,
           st.open > 0 ? ks.open / st.open : 0, ks.forward, ks.rows, st.forward > 0 ? ks.forward / st.forward : 0,
           ks.absolute, st.absolute > 0 ? ks.absolute / st.absolute : 0, dy.forward, dy.rows,
           st.forward > 0 ? dy.forward / st.forward : 0, mx.forward, mx.rows, st.forward > 0 ? mx.forward / st.forward : 0,
           ru.ru_maxrss / 1024);
    return 0;
}
