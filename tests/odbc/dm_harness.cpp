// Harness pieces that go through unixODBC (linked only into the tests that use it).
#include "odbc_harness.h"

// Only record 1 is read; the zeroed buffers make the answer "" (and the message empty) when the
// handle has no record, and a message longer than 1023 bytes comes back truncated.
std::string KvtDiagState(SQLSMALLINT type, SQLHANDLE h, std::string* msg)
{
    SQLCHAR st[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, st, &native, text, sizeof text, &len);
    if (msg) *msg = (char*)text;
    return (char*)st;
}

SQLRETURN KvtOpenConnection(const std::string& connString, SQLHENV* env, SQLHDBC* dbc, SQLINTEGER odbcVersion)
{
    // Any result other than SQL_SUCCESS, including SQL_SUCCESS_WITH_INFO, stops here, and the
    // handles already allocated are left for the caller to free.
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
    if (rc != SQL_SUCCESS) return rc;
    if ((rc = SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)odbcVersion, 0)) != SQL_SUCCESS) return rc;
    if ((rc = SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc)) != SQL_SUCCESS) return rc;
    return SQLDriverConnect(*dbc, nullptr, (SQLCHAR*)connString.c_str(), SQL_NTS, nullptr, 0, nullptr,
                            SQL_DRIVER_NOPROMPT);
}

std::string KvtQueryText(SQLHDBC dbc, const std::string& sql)
{
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) return "<error alloc>";
    std::string out;
    char buf[512] = {};
    SQLLEN ind = 0;
    // Only column 1 of the first row is read; a longer value is cut to 511 bytes, because the
    // truncation warning still counts as success.
    if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS)))
        out = "<error " + KvtDiagState(SQL_HANDLE_STMT, st) + ">";
    else if (!SQL_SUCCEEDED(SQLFetch(st)) || !SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind)))
        out = "<error " + KvtDiagState(SQL_HANDLE_STMT, st) + ">";
    else
        out = ind == SQL_NULL_DATA ? "<null>" : buf;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return out;
}
