// Fetch and insert throughput through unixODBC against the PostgreSQL instance,
// beside plain JDBC doing the same in a separate JVM (bench/java/JdbcBaseline).
// Needs KVT_PG_PORT/KVT_PG_USER/KVT_PG_PASSWORD (scripts/pg.sh start) and
// CLASSPATH with postgresql.jar. Usage: bench_fetch [rows] [library]. One line.
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Env(const char* n) { return getenv(n) ? getenv(n) : ""; }

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what)
{
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    SQLCHAR st[6] = {}, msg[512] = {};
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLGetDiagRec(type, h, 1, st, &native, msg, sizeof msg, &len);
    fprintf(stderr, "%s: %s %s\n", what, st, msg);
    exit(1);
}

void Exec(SQLHSTMT s, const std::string& sql)
{
    SQLFreeStmt(s, SQL_CLOSE);
    Check(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, s, sql.c_str());
}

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
double FetchRowsets(SQLHSTMT s, SQLULEN cursorType, long total, long* rows, double* randomSecs)
{
    constexpr SQLULEN kRowset = 1000;
    static SQLINTEGER a[kRowset], b[kRowset];
    static double c[kRowset], g[kRowset];
    static char d[kRowset][41];
    static SQL_DATE_STRUCT e[kRowset];
    static SQL_TIMESTAMP_STRUCT f[kRowset];
    static SQLLEN ind[7][kRowset];
    SQLULEN fetched = 0;
    SQLFreeStmt(s, SQL_CLOSE);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursorType, 0);
    Check(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0), SQL_HANDLE_STMT, s, "rowset");
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(s, 1, SQL_C_SLONG, a, 0, ind[0]);
    SQLBindCol(s, 2, SQL_C_SLONG, b, 0, ind[1]);
    SQLBindCol(s, 3, SQL_C_DOUBLE, c, 0, ind[2]);
    SQLBindCol(s, 4, SQL_C_CHAR, d, sizeof d[0], ind[3]);
    SQLBindCol(s, 5, SQL_C_TYPE_DATE, e, 0, ind[4]);
    SQLBindCol(s, 6, SQL_C_TYPE_TIMESTAMP, f, 0, ind[5]);
    SQLBindCol(s, 7, SQL_C_DOUBLE, g, 0, ind[6]);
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

}  // namespace

int main(int argc, char** argv)
{
    long rows = argc > 1 ? atol(argv[1]) : 1000000;
    std::string lib = argc > 2 ? argv[2] : "build/libsrc/libtarvexbs.so";
    std::string url = "jdbc:postgresql://127.0.0.1:" + Env("KVT_PG_PORT") + "/postgres";
    std::string cs = "DRIVER={" + lib + "};JDBC=org.postgresql.Driver;URL=" + url + ";UID=" + Env("KVT_PG_USER") +
                     ";PWD=" + Env("KVT_PG_PASSWORD") +
                     ";FBS=1000;NRSSL=TRUE";  // the JDBC side fetches 1000 rows per round trip too
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT s;
    SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "connect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    Exec(s, "DROP TABLE IF EXISTS kvt_bench");
    Exec(s, "CREATE TABLE kvt_bench (a INT, b INT, c DOUBLE PRECISION, d VARCHAR(40), e DATE, f TIMESTAMP, "
            "g NUMERIC(12,2))");
    Exec(s, "INSERT INTO kvt_bench SELECT i, i * 2, i / 3.0, 'row number ' || i, DATE '2020-01-01' + (i % 1000), "
            "TIMESTAMP '2020-01-01 00:00:00' + i * INTERVAL '1 second', i / 100.0 FROM generate_series(1, " +
            std::to_string(rows) + ") AS i");

    // The JVM of the baseline runs beside, with the same class path.
    std::string cmd = std::string("java -cp ") + KVT_BENCH_JAVA_DIR + ":" + Env("CLASSPATH") + " JdbcBaseline '" + url +
                      "' " + Env("KVT_PG_USER") + " " + Env("KVT_PG_PASSWORD") + " " + std::to_string(rows);
    std::string javaLine;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) javaLine += buf;
        pclose(p);
    }
    double jTyped = JavaFigure(javaLine, "fetch typed "), jString = JavaFigure(javaLine, "fetch getString "),
           jBatch = JavaFigure(javaLine, "insert batch ");

    // As on the JDBC side: pgjdbc streams a result in fetch-size blocks only
    // inside a transaction; with auto-commit on it reads the whole result first.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    long n = 0;
    double bound = FetchBound(s, false, &n);
    double boundText = FetchBound(s, true, &n);
    double getData = FetchGetData(s, &n);
    long blockRows = 0, staticRows = 0;
    double unusedRandom = 0, randomSecs = 0;
    double block = FetchRowsets(s, SQL_CURSOR_FORWARD_ONLY, rows, &blockRows, &unusedRandom);
    double staticForward = FetchRowsets(s, SQL_CURSOR_STATIC, rows, &staticRows, &randomSecs);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    double rowByRow = Insert(dbc, s, 1);
    double arrays = Insert(dbc, s, 1000);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    printf("fetch %ld rows x 7: jdbc typed %.2fs getString %.2fs | bound native %.2fs (%.2fx) bound char %.2fs (%.2fx) "
           "getdata %.2fs (%.2fx) rowset 1000 %.2fs (%.2fx, %ld rows) | static rowset 1000 forward %.2fs (%.2fx the "
           "forward-only rowsets, %ld rows), 1000 absolute %.3fs | insert 100000: jdbc batch %.2fs, paramset 1000 %.2fs "
           "(%.2fx), row by row %.2fs (%.2fx) | peak RSS %ld MiB\n",
           n, jTyped, jString, bound, bound / jTyped, boundText, boundText / jString, getData, getData / jTyped, block,
           block / jTyped, blockRows, staticForward, staticForward / block, staticRows, randomSecs, jBatch, arrays,
           arrays / jBatch, rowByRow, rowByRow / jBatch, ru.ru_maxrss / 1024);
    Exec(s, "DROP TABLE IF EXISTS kvt_bench");
    Exec(s, "DROP TABLE IF EXISTS kvt_bench_ins");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(dbc);
    return 0;
}
