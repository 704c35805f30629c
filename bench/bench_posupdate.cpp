// Single-row positioned updates through a keyset-driven cursor beside the same
// updates as a prepared "UPDATE ... WHERE id = ?" executed through the driver,
// on PostgreSQL, MariaDB and embedded H2, side by side in one run.
// Usage: bench_posupdate [updates] [library]; a PostgreSQL instance from
// scripts/pg.sh (skipped without KVT_PG_PORT), a MariaDB one from
// scripts/mariadb.sh (skipped without KVT_MY_PORT) and CLASSPATH with h2.jar,
// postgresql.jar and mariadb-java-client.jar.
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

// A keyset-driven cursor with locking concurrency over the table, rowsets of
// kRowset, id and b bound (and a variable-length bookmark when asked).
struct LockingCursor {
    SQLHSTMT s = nullptr;
    SQLINTEGER marks[kRowset], ids[kRowset], b[kRowset];
    SQLLEN markInd[kRowset], idInd[kRowset], bInd[kRowset];
    SQLULEN fetched = 0;
    std::chrono::steady_clock::time_point t0;

    LockingCursor(SQLHDBC dbc, bool bookmarks)
    {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        Check(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0), SQL_HANDLE_STMT, s,
              "type");
        Check(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0), SQL_HANDLE_STMT, s,
              "concurrency");
        if (bookmarks)
            Check(SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0), SQL_HANDLE_STMT, s,
                  "bookmarks");
        Check(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0), SQL_HANDLE_STMT, s, "rowset");
        SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        if (bookmarks) SQLBindCol(s, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd);
        SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idInd);
        SQLBindCol(s, 2, SQL_C_SLONG, b, 0, bInd);
        // The clock runs from the open on.
        t0 = std::chrono::steady_clock::now();
        Check(SQLExecDirect(s, (SQLCHAR*)"SELECT id, b FROM kvt_bench_pu ORDER BY id", SQL_NTS), SQL_HANDLE_STMT, s,
              "open");
    }
    ~LockingCursor() { SQLFreeHandle(SQL_HANDLE_STMT, s); }

    // Sets the new values of the first n rows of the rowset, the key left out
    // of the change.
    void NewValues(SQLULEN n, int round)
    {
        for (SQLULEN r = 0; r < n; ++r) {
            b[r] = ids[r] * 3 + round;
            idInd[r] = SQL_COLUMN_IGNORE;
            bInd[r] = 0;
        }
    }
    // A column marked ignored is not fetched into either.
    void FetchAll()
    {
        for (SQLULEN r = 0; r < kRowset; ++r) idInd[r] = 0;
    }
};

// Every row once through SQLSetPos(row, SQL_UPDATE) over rowsets of kRowset;
// with change false the same cursor only fetches, which the prepared UPDATE
// does not do.
double Positioned(SQLHDBC dbc, long rows, int round, bool change)
{
    LockingCursor cur(dbc, false);
    long done = 0;
    SQLRETURN rc = SQL_SUCCESS;
    while (done < rows && SQL_SUCCEEDED(rc = SQLFetchScroll(cur.s, SQL_FETCH_NEXT, 0))) {
        const SQLULEN n = std::min<SQLULEN>(cur.fetched, (SQLULEN)(rows - done));
        if (change) cur.NewValues(n, round);
        for (SQLULEN r = 0; change && r < n; ++r)
            Check(SQLSetPos(cur.s, (SQLSETPOSIROW)(r + 1), SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, cur.s,
                  "update");
        cur.FetchAll();
        done += (long)n;
    }
    const double t = Seconds(cur.t0);
    if (done < rows) Check(rc, SQL_HANDLE_STMT, cur.s, "fetch");
    if (done < rows) fprintf(stderr, "only %ld rows fetched (rc %d)\n", done, (int)rc);
    return t;
}

// The same updates as SQL_UPDATE_BY_BOOKMARK, one per rowset of kRowset
// (after a bulk operation the cursor scrolls by absolute row); with change
// false only the fetches.
double ByBookmark(SQLHDBC dbc, long rows, int round, bool change)
{
    LockingCursor cur(dbc, true);
    long done = 0;
    SQLRETURN rc = SQL_SUCCESS;
    while (done < rows && SQL_SUCCEEDED(rc = SQLFetchScroll(cur.s, SQL_FETCH_ABSOLUTE, done + 1))) {
        const SQLULEN n = std::min<SQLULEN>(cur.fetched, (SQLULEN)(rows - done));
        if (change) {
            cur.NewValues(n, round);
            SQLSetStmtAttr(cur.s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)n, 0);
            Check(SQLBulkOperations(cur.s, SQL_UPDATE_BY_BOOKMARK), SQL_HANDLE_STMT, cur.s, "bulk update");
            SQLSetStmtAttr(cur.s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0);
        }
        cur.FetchAll();
        done += (long)n;
    }
    const double t = Seconds(cur.t0);
    if (done < rows) Check(rc, SQL_HANDLE_STMT, cur.s, "fetch");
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

// Best of three rounds of each figure.
struct Figures {
    double positioned = 1e9, byBookmark = 1e9, prepared = 1e9, fetchNext = 1e9, fetchAbsolute = 1e9;
};

void Source(const char* name, const std::string& cs, long rows)
{
    Conn c(cs);
    MakeTable(c.s, rows);
    // One warm-up round of each, full size: the JVM compiles the paths the
    // rounds take during the first passes.
    Positioned(c.dbc, rows, 0, true);
    Positioned(c.dbc, rows, 0, false);
    Prepared(c.dbc, rows, 0);
    ByBookmark(c.dbc, rows, 0, true);
    ByBookmark(c.dbc, rows, 0, false);
    Figures f;
    for (int round = 1; round <= 3; ++round) {
        f.positioned = std::min(f.positioned, Positioned(c.dbc, rows, round, true));
        Verify(c.s, rows, round);
        f.fetchNext = std::min(f.fetchNext, Positioned(c.dbc, rows, round, false));
        f.prepared = std::min(f.prepared, Prepared(c.dbc, rows, round));
        f.byBookmark = std::min(f.byBookmark, ByBookmark(c.dbc, rows, round + 10, true));
        Verify(c.s, rows, round + 10);
        f.fetchAbsolute = std::min(f.fetchAbsolute, ByBookmark(c.dbc, rows, round + 10, false));
    }
    Exec(c.s, "DROP TABLE kvt_bench_pu");
    // The cursor cases also open the cursor and fetch (and lock) every row,
    // which the prepared UPDATE does not: the same passes without the changes
    // give the changes' own part.
    const double q = f.prepared > 0 ? f.prepared : 1e-9;
    printf("%s %ld single-row updates: positioned (keyset cursor, rowsets of %lu) %.3fs | by bookmark (rowsets of "
           "%lu) %.3fs | prepared UPDATE %.3fs | %.2fx | %.2fx | fetching alone %.3fs, %.3fs | changes alone "
           "%.2fx | %.2fx\n",
           name, rows, (unsigned long)kRowset, f.positioned, (unsigned long)kRowset, f.byBookmark, f.prepared,
           f.positioned / q, f.byBookmark / q, f.fetchNext, f.fetchAbsolute, (f.positioned - f.fetchNext) / q,
           (f.byBookmark - f.fetchAbsolute) / q);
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
    if (!Env("KVT_MY_PORT").empty())
        Source("MariaDB", "DRIVER={" + lib + "};JDBC=org.mariadb.jdbc.Driver;URL=jdbc:mariadb://127.0.0.1:" +
                              Env("KVT_MY_PORT") + "/" + Env("KVT_MY_DB") + ";UID=" + Env("KVT_MY_USER") + ";PWD=" +
                              Env("KVT_MY_PASSWORD") + ";NRSSL=TRUE",
               rows);
    Source("H2", "DRIVER={" + lib + "};JDBC=org.h2.Driver;URL=jdbc:h2:mem:kvtbenchpu;DB_CLOSE_DELAY=-1;UID=sa;NRSSL=TRUE",
           rows);
    return 0;
}
