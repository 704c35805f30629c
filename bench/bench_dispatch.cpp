// Fixed cost of one cheap call through the dispatcher, side by side in one run:
// SQLGetConnectAttr(SQL_ATTR_AUTOCOMMIT) on an open H2 connection (answered by
// the driver core without Java or the connection's call lock) and
// SQLGetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE) on one of its statements (a call
// that takes and drops the call lock, as every SQLFetch does), each called on
// the driver's export directly and through unixODBC. Needs CLASSPATH with
// h2.jar. One line of figures.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using AllocHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using DriverConnectFn = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                      SQLUSMALLINT);
using GetConnectAttrFn = SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
using GetStmtAttrFn = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);

template <typename F>
double CallsPerSecond(long n, F&& f)
{
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return n / s;
}

int main(int argc, char** argv)
{
    std::string lib = argc > 1 ? argv[1] : "build/libsrc/libtarvexbs.so";
    long n = argc > 2 ? atol(argv[2]) : 2000000;
    std::string cs = "DRIVER={" + lib + "};JDBC=org.h2.Driver;URL=jdbc:h2:mem:bench;UID=sa";

    void* dl = dlopen(lib.c_str(), RTLD_NOW);
    if (!dl) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto alloc = (AllocHandleFn)dlsym(dl, "SQLAllocHandle");
    auto connect = (DriverConnectFn)dlsym(dl, "SQLDriverConnect");
    auto getAttr = (GetConnectAttrFn)dlsym(dl, "SQLGetConnectAttr");
    auto getStmtAttr = (GetStmtAttrFn)dlsym(dl, "SQLGetStmtAttr");
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    alloc(SQL_HANDLE_ENV, nullptr, &env);
    alloc(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(connect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, 0))) {
        fprintf(stderr, "direct connect failed (is h2.jar on CLASSPATH?)\n");
        return 1;
    }
    SQLUINTEGER v = 0;
    SQLULEN size = 0;
    double direct = CallsPerSecond(n, [&] { getAttr(dbc, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr); });
    alloc(SQL_HANDLE_STMT, dbc, &stmt);
    double directStmt = CallsPerSecond(n, [&] { getStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr); });

    SQLHENV denv = nullptr;
    SQLHDBC ddbc = nullptr;
    SQLHSTMT dstmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &denv);
    SQLSetEnvAttr(denv, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, denv, &ddbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(ddbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT))) {
        fprintf(stderr, "unixODBC connect failed\n");
        return 1;
    }
    double dm = CallsPerSecond(n, [&] { SQLGetConnectAttr(ddbc, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr); });
    SQLAllocHandle(SQL_HANDLE_STMT, ddbc, &dstmt);
    double dmStmt = CallsPerSecond(n, [&] { SQLGetStmtAttr(dstmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr); });
    printf("dispatch: SQLGetConnectAttr direct %.0f calls/s (%.0f ns), through unixODBC %.0f calls/s (%.0f ns), "
           "ratio %.2f | SQLGetStmtAttr direct %.0f calls/s (%.0f ns), through unixODBC %.0f calls/s (%.0f ns), "
           "ratio %.2f\n",
           direct, 1e9 / direct, dm, 1e9 / dm, direct / dm, directStmt, 1e9 / directStmt, dmStmt, 1e9 / dmStmt,
           directStmt / dmStmt);
    return 0;
}
