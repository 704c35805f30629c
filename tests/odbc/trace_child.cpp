// Loads one library in a fresh process (the trace opens at load) and makes a
// few calls; exits normally so that unloading closes the trace.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>

using AllocHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
using GetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    void* dl = dlopen(argv[1], RTLD_NOW);
    if (!dl) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto alloc = (AllocHandleFn)dlsym(dl, "SQLAllocHandle");
    auto freeh = (FreeHandleFn)dlsym(dl, "SQLFreeHandle");
    auto getEnv = (GetEnvAttrFn)dlsym(dl, "SQLGetEnvAttr");
    SQLHANDLE env = nullptr;
    SQLINTEGER v = 0;
    alloc(SQL_HANDLE_ENV, nullptr, &env);
    getEnv(env, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr);
    getEnv((SQLHANDLE)(uintptr_t)0x00017777, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr);
    freeh(SQL_HANDLE_ENV, env);
    return 0;
}
