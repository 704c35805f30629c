// Fixed cost of one cheap call (SQLGetEnvAttr) through the dispatcher: direct on
// the driver's export, and through unixODBC's SQLGetEnvAttr on a connection's
// environment (the manager answers that itself), plus SQLGetDiagField of a
// connection (which the manager passes to the driver). One line of figures.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using GetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
using AllocHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);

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
    const char* lib = argc > 1 ? argv[1] : "build/libsrc/libtarvexbs.so";
    long n = argc > 2 ? atol(argv[2]) : 2000000;
    void* dl = dlopen(lib, RTLD_NOW);
    if (!dl) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto alloc = (AllocHandleFn)dlsym(dl, "SQLAllocHandle");
    auto getEnv = (GetEnvAttrFn)dlsym(dl, "SQLGetEnvAttr");
    SQLHANDLE env = nullptr;
    alloc(SQL_HANDLE_ENV, nullptr, &env);
    SQLINTEGER v = 0;
    double direct = CallsPerSecond(n, [&] { getEnv(env, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr); });

    SQLHENV denv = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &denv);
    SQLSetEnvAttr(denv, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    double dm = CallsPerSecond(n, [&] { SQLGetEnvAttr(denv, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr); });
    printf("dispatch: direct SQLGetEnvAttr %.0f calls/s, unixODBC SQLGetEnvAttr %.0f calls/s, ratio %.2f\n", direct,
           dm, direct / dm);
    return 0;
}
