// A forward-only read of a large result under auto-commit (the ODBC default)
// beside the same read with auto-commit off, each in a process of its own
// (peak RSS is per process), with the VM's default heap and with
// KVT_JVM_OPTS=-Xmx64m, on the PostgreSQL instance of scripts/pg.sh or the
// MariaDB instance of scripts/mariadb.sh.
// Usage: bench_acread [rows] [library] [pg|my]
//   (CLASSPATH with postgresql.jar and mariadb-java-client.jar)
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "bench_odbc.h"

namespace {

// Chooses MariaDB over PostgreSQL for the connection string, the messages and the SQL that fills
// the table. Main sets it from the last argument in the parent and again in each child, so both
// processes reach the same database.
bool g_mariadb = false;

// Builds a connection string that names the driver library by its path in DRIVER={...}, together
// with the JDBC driver class and URL. The port, user and password come from environment variables.
// MariaDB also takes its database name from the environment, while PostgreSQL always uses the
// postgres database.
std::string ConnString(const std::string& lib)
{
    if (g_mariadb)
        return "DRIVER={" + lib + "};JDBC=org.mariadb.jdbc.Driver;URL=jdbc:mariadb://127.0.0.1:" + Env("KVT_MY_PORT") +
               "/" + Env("KVT_MY_DB") + ";UID=" + Env("KVT_MY_USER") + ";PWD=" + Env("KVT_MY_PASSWORD") + ";FBS=1000";
    return "DRIVER={" + lib + "};JDBC=org.postgresql.Driver;URL=jdbc:postgresql://127.0.0.1:" + Env("KVT_PG_PORT") +
           "/postgres;UID=" + Env("KVT_PG_USER") + ";PWD=" + Env("KVT_PG_PASSWORD") + ";FBS=1000;NRSSL=TRUE";
}

// The child: reads every row in rowsets of 1000 and prints the time, the
// rows and its peak RSS, or the failure.
int Read(const std::string& lib, bool autoCommit)
{
    Conn c(ConnString(lib));
    // With auto-commit off, the SELECT below runs inside an open transaction, which is the second
    // case being compared.
    if (!autoCommit) SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    constexpr SQLULEN kRowset = 1000;
    // These buffers hold 1000 rows per column. On a 64-bit build they come to about 140 KB, which
    // static keeps off the stack; the 7 x 1000 SQLLEN indicators alone are 56,000 bytes.
    static SQLINTEGER a[kRowset], b[kRowset];
    static double cc[kRowset], g[kRowset];
    static char d[kRowset][41];
    static SQL_DATE_STRUCT e[kRowset];
    static SQL_TIMESTAMP_STRUCT f[kRowset];
    static SQLLEN ind[7][kRowset];
    SQLULEN fetched = 0;
    // Each SQLFetch now fills up to 1000 rows, and `fetched` receives the count it got. For
    // example, 2500 rows arrive as 1000, 1000 and then 500.
    SQLSetStmtAttr(c.s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0);
    SQLSetStmtAttr(c.s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    // The clock starts before the execute, so the figure covers the execute and every fetch.
    auto t0 = std::chrono::steady_clock::now();
    SQLRETURN rc = SQLExecDirect(c.s, (SQLCHAR*)"SELECT a, b, c, d, e, f, g FROM kvt_bench_ac", SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        // A SQLSTATE is five characters, plus one byte for the terminating NUL.
        SQLCHAR st[6] = {}, msg[200] = {};
        SQLINTEGER native;
        SQLSMALLINT len;
        SQLGetDiagRec(SQL_HANDLE_STMT, c.s, 1, st, &native, msg, sizeof msg, &len);
        // The message is capped at 60 characters because Run keeps only the child's first line, at
        // most 299 bytes; this line becomes that mode's answer.
        printf("execute failed: %s %.60s\n", st, msg);
        return 0;
    }
    // Each column is bound to its array after the execute, and the fetches that follow fill them.
    // Column 4 gets 41 bytes per row, which is room for the 40 characters of VARCHAR(40) plus a
    // NUL.
    SQLBindCol(c.s, 1, SQL_C_SLONG, a, 0, ind[0]);
    SQLBindCol(c.s, 2, SQL_C_SLONG, b, 0, ind[1]);
    SQLBindCol(c.s, 3, SQL_C_DOUBLE, cc, 0, ind[2]);
    SQLBindCol(c.s, 4, SQL_C_CHAR, d, sizeof d[0], ind[3]);
    SQLBindCol(c.s, 5, SQL_C_TYPE_DATE, e, 0, ind[4]);
    SQLBindCol(c.s, 6, SQL_C_TYPE_TIMESTAMP, f, 0, ind[5]);
    SQLBindCol(c.s, 7, SQL_C_DOUBLE, g, 0, ind[6]);
    long rows = 0;
    while (SQL_SUCCEEDED(rc = SQLFetch(c.s))) rows += (long)fetched;
    // SQL_NO_DATA is the normal end of the loop, and any other code that stops it goes to Check.
    if (rc != SQL_NO_DATA) Check(rc, SQL_HANDLE_STMT, c.s, "fetch");
    const double secs = Seconds(t0);
    struct rusage ru {};
    // RUSAGE_SELF measures this child alone, which is why each mode runs in a process of its own.
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB.
    getrusage(RUSAGE_SELF, &ru);
    printf("%.2f s, peak RSS %ld MiB\n", secs, ru.ru_maxrss / 1024);
    return 0;
}

// Reruns this program as "--read mode lib db". A non-empty jvmOpts becomes a KVT_JVM_OPTS
// assignment for that one command. The library path is single-quoted for the shell, and 2>&1 makes
// an error printed on stderr the answer.
std::string Run(const char* self, const std::string& lib, const char* mode, const char* jvmOpts)
{
    std::string cmd = std::string(jvmOpts[0] ? "KVT_JVM_OPTS='" + std::string(jvmOpts) + "' " : "") + self +
                      " --read " + mode + " '" + lib + "' " + (g_mariadb ? "my" : "pg") + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[300] = {};
    std::string out;
    if (p && fgets(buf, sizeof buf, p)) out = buf;
    if (p) pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.empty() ? "no answer" : out;
}

}  // namespace

int main(int argc, char** argv)
{
    // In child mode, any mode other than "on" reads with auto-commit off, and any database other
    // than "my" means PostgreSQL.
    if (argc > 4 && strcmp(argv[1], "--read") == 0) {
        g_mariadb = strcmp(argv[4], "my") == 0;
        return Read(argv[3], strcmp(argv[2], "on") == 0);
    }
    const long rows = argc > 1 ? atol(argv[1]) : 1000000;
    const std::string lib = argc > 2 ? argv[2] : "build/libsrc/libtarvexbs.so";
    g_mariadb = argc > 3 && strcmp(argv[3], "my") == 0;
    {
        Conn c(ConnString(lib));
        Exec(c.s, "DROP TABLE IF EXISTS kvt_bench_ac");
        Exec(c.s, "CREATE TABLE kvt_bench_ac (a INT, b INT, c DOUBLE PRECISION, d VARCHAR(40), e DATE, f TIMESTAMP, "
                  "g NUMERIC(12,2))");
        const std::string n = std::to_string(rows);
        // Both forms give row i the same values. For i = 5 that is 5, 10, 1.666..., 'row number
        // 5', the base date plus 5 days, the base timestamp plus 5 seconds, and 0.05.
        if (g_mariadb)
            Exec(c.s, "INSERT INTO kvt_bench_ac SELECT seq, seq * 2, seq / 3.0, CONCAT('row number ', seq), "
                      "DATE '2020-01-01' + INTERVAL (seq % 1000) DAY, TIMESTAMP '2020-01-01 00:00:00' + INTERVAL seq "
                      "SECOND, seq / 100.0 FROM seq_1_to_" + n);
        else
            Exec(c.s, "INSERT INTO kvt_bench_ac SELECT i, i * 2, i / 3.0, 'row number ' || i, DATE '2020-01-01' + "
                      "(i % 1000), TIMESTAMP '2020-01-01 00:00:00' + i * INTERVAL '1 second', i / 100.0 FROM "
                      "generate_series(1, " + n + ") AS i");
    }
    // Each of the four Run calls is a separate child, so their peak RSS figures stay apart.
    printf("%s, %ld rows x 7 columns, forward-only rowsets of 1000: auto-commit on %s | off %s | -Xmx64m: on %s | "
           "off %s\n", g_mariadb ? "MariaDB" : "PostgreSQL",
           rows, Run(argv[0], lib, "on", "").c_str(), Run(argv[0], lib, "off", "").c_str(),
           Run(argv[0], lib, "on", "-Xmx64m").c_str(), Run(argv[0], lib, "off", "-Xmx64m").c_str());
    // A new connection drops the table once every child has answered.
    Conn c(ConnString(lib));
    Exec(c.s, "DROP TABLE kvt_bench_ac");
    return 0;
}
