// Catalog throughput through unixODBC on PostgreSQL beside plain JDBC in a
// separate JVM (bench/java/CatalogBaseline): SQLColumns over a schema of 1000
// tables x 20 columns, and SQLGetTypeInfo repeated on one connection. Every
// column of every row is read as text on both sides. Prints one line.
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

namespace {

// Reads every column of every row of the open result as text; the rows.
long ReadAll(SQLHSTMT s, long* sum)
{
    // n is the result's column count, which is read once per result.
    SQLSMALLINT n = 0;
    SQLNumResultCols(s, &n);
    long rows = 0;
    // The loop stops at SQL_NO_DATA and on any error alike.
    while (SQL_SUCCEEDED(SQLFetch(s))) {
        for (SQLUSMALLINT i = 1; i <= n; ++i) {
            char buf[512];
            SQLLEN ind = 0;
            // Every column is read as text into 512 bytes. For a value that is too long, ind holds
            // its full length, so sum counts that full length; a NULL (negative ind) adds 0.
            SQLGetData(s, i, SQL_C_CHAR, buf, sizeof buf, &ind);
            *sum += ind > 0 ? ind : 0;
        }
        ++rows;
    }
    // Closing the cursor lets the same statement handle run the next catalog call.
    SQLFreeStmt(s, SQL_CLOSE);
    return rows;
}

}  // namespace

int main(int argc, char** argv)
{
    const int tables = argc > 1 ? atoi(argv[1]) : 1000;
    const int repeats = argc > 2 ? atoi(argv[2]) : 1000;
    std::string lib = argc > 3 ? argv[3] : "build/libsrc/libtarvexbs.so";
    // The round count must be positive, or it falls back to 5.
    const int rounds = argc > 4 && atoi(argv[4]) > 0 ? atoi(argv[4]) : 5;
    const std::string schema = "kvt_cat_bench";
    // The same URL goes to the ODBC connection and to the Java baseline, so both sides read the
    // same catalog.
    std::string url = "jdbc:postgresql://127.0.0.1:" + Env("KVT_PG_PORT") + "/postgres";
    std::string cs = "DRIVER={" + lib + "};JDBC=org.postgresql.Driver;URL=" + url + ";UID=" + Env("KVT_PG_USER") +
                     ";PWD=" + Env("KVT_PG_PASSWORD") + ";FBS=1000";
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT s;
    SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
    // The ODBC version is set on the environment before the connection handle is allocated from
    // it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "connect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    Exec(s, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    Exec(s, "CREATE SCHEMA " + schema);
    std::string cols;
    // Column types cycle by c % 4, so c1 is INT, c2 NUMERIC, c3 TIMESTAMP, c4 VARCHAR(40), and so
    // on. That gives five of each among the 20 columns.
    for (int c = 1; c <= 20; ++c)
        cols += std::string(c > 1 ? ", " : "") + "c" + std::to_string(c) + (c % 4 == 0 ? " VARCHAR(40)" : c % 4 == 1 ? " INT" : c % 4 == 2 ? " NUMERIC(12,2)" : " TIMESTAMP");
    // A single DO block creates tables t1 to tN on the server. With the default 1000 tables,
    // SQLColumns should return 20,000 rows.
    Exec(s, "DO $$ BEGIN FOR i IN 1.." + std::to_string(tables) + " LOOP EXECUTE 'CREATE TABLE " + schema +
                ".t' || i || ' (" + cols + ")'; END LOOP; END $$");

    const std::string javaLine =
        JavaOutput("CatalogBaseline", ShellWord(url) + " " + ShellWord(Env("KVT_PG_USER")) + " " +
                                          ShellWord(Env("KVT_PG_PASSWORD")) + " " + schema + " " +
                                          std::to_string(repeats) + " " + std::to_string(rounds));
    // Each figure is read after its key in the baseline's one output line. The ratios printed
    // below turn a baseline figure of 0 into a ratio of 0 rather than dividing by it.
    const double jColumns = JavaFigure(javaLine, "columns "), jBest = JavaFigure(javaLine, "best "),
                 jTypeInfo = JavaFigure(javaLine, "typeinfo ");

    // The first call pays for loading and compiling the metadata code on
    // both sides; the best of the rounds is the steady cost.
    long sum = 0, columnRows = 0;
    double columns = 0, best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t = std::chrono::steady_clock::now();
        // The catalog is left empty and the table and column patterns are "%", so this asks for
        // every column of every table in the schema.
        Check(SQLColumns(s, nullptr, 0, (SQLCHAR*)schema.c_str(), SQL_NTS, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"%",
                         SQL_NTS),
              SQL_HANDLE_STMT, s, "SQLColumns");
        // Only the last round's row count is kept and printed.
        columnRows = ReadAll(s, &sum);
        const double secs = Seconds(t);
        if (r == 0) columns = secs;
        best = std::min(best, secs);
    }
    auto t0 = std::chrono::steady_clock::now();
    long typeRows = 0;
    // typeRows adds up over every repeat, and the output shows it per call as typeRows / repeats,
    // which is 0 when repeats is 0.
    for (int i = 0; i < repeats; ++i) {
        Check(SQLGetTypeInfo(s, SQL_ALL_TYPES), SQL_HANDLE_STMT, s, "SQLGetTypeInfo");
        typeRows += ReadAll(s, &sum);
    }
    const double typeInfo = Seconds(t0);
    printf("SQLColumns %d tables x 20: first jdbc %.3fs driver %.3fs (%.2fx), best of %d jdbc %.3fs driver %.3fs "
           "(%.2fx), %ld rows | SQLGetTypeInfo x %d: jdbc %.3fs driver %.3fs (%.2fx, %ld rows each)\n",
           tables, jColumns, columns, jColumns > 0 ? columns / jColumns : 0, rounds, jBest, best,
           jBest > 0 ? best / jBest : 0, columnRows, repeats, jTypeInfo, typeInfo,
           jTypeInfo > 0 ? typeInfo / jTypeInfo : 0, repeats ? typeRows / repeats : 0);
    // The schema is dropped again, which takes its tables with it.
    Exec(s, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(dbc);
    return 0;
}
