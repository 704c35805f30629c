// Loads one library in a fresh process (the trace opens at load) and makes a
// few calls; exits normally so that unloading closes the trace.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <string>

using AllocHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeHandleFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
using GetEnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);

int main(int argc, char** argv)
{
    // With no library path the process exits with 2, distinct from the 1 used when dlopen fails.
    if (argc < 2) return 2;
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
    // at the first call.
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
    // An environment handle takes no parent; the handle filled in here is reused by the query and
    // the free below.
    alloc(SQL_HANDLE_ENV, nullptr, &env);
    getEnv(env, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr);
    // The same query on a constant value that alloc never returned, so the trace also records a
    // call whose handle is not a live environment.
    getEnv((SQLHANDLE)(uintptr_t)0x00017777, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr);
    freeh(SQL_HANDLE_ENV, env);
    // Only a second argument spelled exactly "args" adds the statement calls.
    if (argc > 2 && std::string(argv[2]) == "args") {
        // Calls on a statement handle that resolves to nothing: the trace still
        // shows every argument as the entry point packed it.
        SQLHANDLE bad = (SQLHANDLE)(uintptr_t)0x00030005;
        using BindParameterFn = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                                              SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
        using FetchScrollFn = SQLRETURN (*)(SQLHSTMT, SQLSMALLINT, SQLLEN);
        using SetPosFn = SQLRETURN (*)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT);
        using ExecDirectWFn = SQLRETURN (*)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
        using ExecDirectFn = SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
        ((BindParameterFn)dlsym(dl, "SQLBindParameter"))(bad, 65535, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                                         (SQLULEN)5000000000ULL, -7, (SQLPOINTER)0x1234,
                                                         (SQLLEN)-4000000000LL, (SQLLEN*)0x5678);
        ((FetchScrollFn)dlsym(dl, "SQLFetchScroll"))(bad, SQL_FETCH_RELATIVE, (SQLLEN)-3000000000LL);
        ((SetPosFn)dlsym(dl, "SQLSetPos"))(bad, 70000, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
        // Six characters plus a terminator; the length 6 passed below excludes the terminator.
        SQLWCHAR wsql[] = {'S', 'E', 'L', 'E', 'C', 'T', 0};
        // The wide entry point is used when the library exports it, otherwise the narrow one with
        // the same six characters.
        if (auto w = (ExecDirectWFn)dlsym(dl, "SQLExecDirectW"))
            w(bad, wsql, 6);
        else
            ((ExecDirectFn)dlsym(dl, "SQLExecDirect"))(bad, (SQLCHAR*)"SELECT", 6);
    }
    // Returning normally, rather than aborting, lets process exit unload the library.
    return 0;
}
