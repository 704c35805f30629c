// Small helpers the ODBC benchmarks share: timing, failing loudly, running SQL.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string Env(const char* n)
{
    const char* v = getenv(n);
    return v ? v : "";
}

inline double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ends the benchmark with the handle's first diagnostic when a call failed.
inline void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what)
{
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    SQLCHAR st[6] = {}, msg[512] = {};
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLGetDiagRec(type, h, 1, st, &native, msg, sizeof msg, &len);
    fprintf(stderr, "%s: %s %s\n", what, st, msg);
    exit(1);
}

// Runs a statement on a closed statement handle.
inline void Exec(SQLHSTMT s, const std::string& sql)
{
    SQLFreeStmt(s, SQL_CLOSE);
    Check(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, s, sql.c_str());
}

// One connection of the benchmark with one statement.
struct Conn {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT s = nullptr;
    explicit Conn(const std::string& cs)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc, "connect");
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    }
    ~Conn()
    {
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// A word for the shell: in single quotes, each quote inside closed, escaped and reopened.
inline std::string ShellWord(const std::string& text)
{
    std::string out = "'";
    for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// The number behind key in a line of figures (0 when key is not there).
inline double JavaFigure(const std::string& line, const char* key)
{
    const size_t p = line.find(key);
    return p == std::string::npos ? 0 : atof(line.c_str() + p + std::char_traits<char>::length(key));
}

#ifdef KVT_BENCH_JAVA_DIR
// What a Java class of bench/java prints, run in a VM beside this process
// (`java` on PATH, CLASSPATH with the JDBC drivers); args go to the shell as given.
// Runs a Java baseline with the driver's own VM options (KVT_JVM_OPTS), so that
// both sides run on the same heap settings.
inline std::string JavaOutput(const char* cls, const std::string& args)
{
    const std::string cmd = std::string("java ") + Env("KVT_JVM_OPTS") + " -cp " + KVT_BENCH_JAVA_DIR + ":" +
                            Env("CLASSPATH") + " " + cls + " " + args;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}
#endif
