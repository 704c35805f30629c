// Single-row positioned updates through a keyset-driven cursor beside the same
// updates as a prepared "UPDATE ... WHERE id = ?" executed through the driver,
// on PostgreSQL and on embedded H2, side by side in one run.
// Usage: bench_posupdate [updates] [library]; a PostgreSQL instance from
// scripts/pg.sh (skipped without KVT_PG_PORT) and CLASSPATH with h2.jar and
// postgresql.jar.
#include <algorithm>
#include <string>

#include "bench_odbc.h"

namespace {

constexpr SQLULEN kRowset = 100;

void MakeTable(SQLHSTMT s, long rows)
{
    Exec(s, "DROP TABLE IF EXISTS kvt_bench_pu");
    Exec(s, "CREATE TABLE kvt_bench_pu (id INT PRIMARY KEY, b INT, d VARCHAR(40))");
    for (long first = 1; first <= rows; first += 1000) {
        std::string sql = "INSERT INTO kvt_bench_pu VALUES ";
        for (long i = first; i < first + 1000 && i <= rows; ++i)
            sql += (i > first ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ", 'row " +
                   std::to_string(i) + "')";
        Exec(s, sql);
    }
}

// Every row once through SQLSetPos(row, SQL_UPDATE) over rowsets of kRowset;
// the key column is bound but left out of the update.
double Positioned(SQLHDBC dbc, long rows, int round)
{
    SQLHSTMT s = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    Check(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0), SQL_HANDLE_STMT, s, "type");
    Check(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0), SQL_HANDLE_STMT, s, "concurrency");
    Check(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0), SQL_HANDLE_STMT, s, "rowset");
    static SQLINTEGER ids[kRowset], b[kRowset];
    static SQLLEN idInd[kRowset], bInd[kRowset];
    static SQLULEN fetched = 0;
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idInd);
    SQLBindCol(s, 2, SQL_C_SLONG, b, 0, bInd);
    auto t0 = std::chrono::steady_clock::now();
    Check(SQLExecDirect(s, (SQLCHAR*)"SELECT id, b FROM kvt_bench_pu ORDER BY id", SQL_NTS), SQL_HANDLE_STMT, s,
          "open");
    long done = 0;
    SQLRETURN rc = SQL_SUCCESS;
    while (done < rows && SQL_SUCCEEDED(rc = SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) {
        for (SQLULEN r = 0; r < fetched && done < rows; ++r, ++done) {
            b[r] = ids[r] * 3 + round;
            idInd[r] = SQL_COLUMN_IGNORE;
            bInd[r] = 0;
            Check(SQLSetPos(s, (SQLSETPOSIROW)(r + 1), SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, s, "update");
        }
        // A column marked ignored is not fetched into either.
        for (SQLULEN r = 0; r < kRowset; ++r) idInd[r] = 0;
    }
    const double t = Seconds(t0);
    if (done < rows) Check(rc, SQL_HANDLE_STMT, s, "fetch");
    if (done < rows) fprintf(stderr, "only %ld rows fetched (rc %d)\n", done, (int)rc);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return t;
}

// The same updates as SQL_UPDATE_BY_BOOKMARK, one per rowset of kRowset
// (after a bulk operation the cursor scrolls by absolute row).
double ByBookmark(SQLHDBC dbc, long rows, int round)
{
    SQLHSTMT s = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    Check(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0), SQL_HANDLE_STMT, s, "type");
    Check(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0), SQL_HANDLE_STMT, s, "concurrency");
    Check(SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0), SQL_HANDLE_STMT, s, "bookmarks");
    Check(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0), SQL_HANDLE_STMT, s, "rowset");
    static SQLINTEGER marks[kRowset], ids[kRowset], b[kRowset];
    static SQLLEN markInd[kRowset], idInd[kRowset], bInd[kRowset];
    static SQLULEN fetched = 0;
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(s, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd);
    SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idInd);
    SQLBindCol(s, 2, SQL_C_SLONG, b, 0, bInd);
    auto t0 = std::chrono::steady_clock::now();
    Check(SQLExecDirect(s, (SQLCHAR*)"SELECT id, b FROM kvt_bench_pu ORDER BY id", SQL_NTS), SQL_HANDLE_STMT, s,
          "open");
    long done = 0;
    SQLRETURN rc = SQL_SUCCESS;
    while (done < rows && SQL_SUCCEEDED(rc = SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, done + 1))) {
        const SQLULEN n = std::min<SQLULEN>(fetched, (SQLULEN)(rows - done));
        for (SQLULEN r = 0; r < n; ++r) {
            b[r] = ids[r] * 3 + round;
            idInd[r] = SQL_COLUMN_IGNORE;
            bInd[r] = 0;
        }
        SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)n, 0);
        Check(SQLBulkOperations(s, SQL_UPDATE_BY_BOOKMARK), SQL_HANDLE_STMT, s, "bulk update");
        SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0);
        for (SQLULEN r = 0; r < kRowset; ++r) idInd[r] = 0;
        done += (long)n;
    }
    const double t = Seconds(t0);
    if (done < rows) Check(rc, SQL_HANDLE_STMT, s, "fetch");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return t;
}

// The same updates as one prepared statement executed per row.
double Prepared(SQLHDBC dbc, long rows, int round)
{
    SQLHSTMT s = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    SQLINTEGER id = 0, b = 0;
    auto t0 = std::chrono::steady_clock::now();
    Check(SQLPrepare(s, (SQLCHAR*)"UPDATE kvt_bench_pu SET b = ? WHERE id = ?", SQL_NTS), SQL_HANDLE_STMT, s, "prepare");
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, nullptr);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    for (long i = 1; i <= rows; ++i) {
        id = (SQLINTEGER)i;
        b = (SQLINTEGER)(i * 5 + round);
        Check(SQLExecute(s), SQL_HANDLE_STMT, s, "execute");
    }
    const double t = Seconds(t0);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return t;
}

// Checks that every row holds the value the last positioned round wrote.
void Verify(SQLHSTMT s, long rows, int round)
{
    SQLFreeStmt(s, SQL_CLOSE);
    const std::string sql = "SELECT COUNT(*) FROM kvt_bench_pu WHERE b = id * 3 + " + std::to_string(round);
    Exec(s, sql);
    SQLINTEGER n = 0;
    SQLFetch(s);
    SQLGetData(s, 1, SQL_C_SLONG, &n, 0, nullptr);
    SQLFreeStmt(s, SQL_CLOSE);
    if (n != rows) {
        fprintf(stderr, "positioned updates changed %d rows of %ld\n", (int)n, rows);
        exit(1);
    }
}

void Source(const char* name, const std::string& cs, long rows)
{
    Conn c(cs);
    MakeTable(c.s, rows);
    // One warm-up round of each, then the best of three.
    Positioned(c.dbc, rows < 1000 ? rows : 1000, 0);
    Prepared(c.dbc, rows < 1000 ? rows : 1000, 0);
    ByBookmark(c.dbc, rows < 1000 ? rows : 1000, 0);
    double pos = 1e9, prep = 1e9, bulk = 1e9;
    for (int round = 1; round <= 3; ++round) {
        const double p = Positioned(c.dbc, rows, round);
        Verify(c.s, rows, round);
        const double q = Prepared(c.dbc, rows, round);
        const double u = ByBookmark(c.dbc, rows, round + 10);
        Verify(c.s, rows, round + 10);
        if (p < pos) pos = p;
        if (q < prep) prep = q;
        if (u < bulk) bulk = u;
    }
    Exec(c.s, "DROP TABLE kvt_bench_pu");
    printf("%s %ld single-row updates: positioned (keyset cursor, rowsets of %lu) %.3fs | by bookmark (rowsets of "
           "%lu) %.3fs | prepared UPDATE %.3fs | %.2fx | %.2fx\n",
           name, rows, (unsigned long)kRowset, pos, (unsigned long)kRowset, bulk, prep, prep > 0 ? pos / prep : 0,
           prep > 0 ? bulk / prep : 0);
}

}  // namespace

int main(int argc, char** argv)
{
    const long rows = argc > 1 ? atol(argv[1]) : 10000;
    const std::string lib = argc > 2 ? argv[2] : "build/libsrc/libtarvexbs.so";
    if (!Env("KVT_PG_PORT").empty())
        Source("PostgreSQL", "DRIVER={" + lib + "};JDBC=org.postgresql.Driver;URL=jdbc:postgresql://127.0.0.1:" +
                                 Env("KVT_PG_PORT") + "/postgres;UID=" + Env("KVT_PG_USER") + ";PWD=" +
                                 Env("KVT_PG_PASSWORD") + ";NRSSL=TRUE",
               rows);
    Source("H2", "DRIVER={" + lib + "};JDBC=org.h2.Driver;URL=jdbc:h2:mem:kvtbenchpu;DB_CLOSE_DELAY=-1;UID=sa;NRSSL=TRUE",
           rows);
    return 0;
}
