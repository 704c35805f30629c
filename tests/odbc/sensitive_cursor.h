// A highly sensitive dynamic cursor opened through the driver manager, for
// the tests and for the child process they start (no test framework here).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <string>

// Connects with connString (which asks for DYN_CURS_SENSITIVITY=HIGH), moves
// to catalog when one is given, runs sql on a dynamic cursor and fetches its
// first rowset of three rows, so that the rows' versions are written. ""
// when that went through, else the failing step and its first diagnostic.
inline std::string KvtOpenSensitiveCursor(const std::string& connString, const std::string& catalog,
                                          const std::string& sql, SQLHENV* env, SQLHDBC* dbc, SQLHSTMT* stmt)
{
    const auto why = [](const char* step, SQLSMALLINT type, SQLHANDLE h) {
        SQLCHAR state[6] = {}, msg[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (h) SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
        return std::string(step) + ": " + (char*)state + " " + (char*)msg;
    };
    *env = nullptr;
    *dbc = nullptr;
    *stmt = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env))) return "no environment";
    SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc))) return why("connection", SQL_HANDLE_ENV, *env);
    if (!SQL_SUCCEEDED(SQLDriverConnect(*dbc, nullptr, (SQLCHAR*)connString.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT)))
        return why("connect", SQL_HANDLE_DBC, *dbc);
    if (!catalog.empty() &&
        !SQL_SUCCEEDED(SQLSetConnectAttr(*dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)catalog.c_str(), SQL_NTS)))
        return why("catalog", SQL_HANDLE_DBC, *dbc);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, *dbc, stmt))) return why("statement", SQL_HANDLE_DBC, *dbc);
    if (SQLSetStmtAttr(*stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0) != SQL_SUCCESS ||
        SQLSetStmtAttr(*stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0) != SQL_SUCCESS)
        return why("cursor type", SQL_HANDLE_STMT, *stmt);
    if (!SQL_SUCCEEDED(SQLExecDirect(*stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) return why(sql.c_str(), SQL_HANDLE_STMT, *stmt);
    if (!SQL_SUCCEEDED(SQLFetchScroll(*stmt, SQL_FETCH_NEXT, 0))) return why("fetch", SQL_HANDLE_STMT, *stmt);
    return "";
}

// Frees what KvtOpenSensitiveCursor opened.
inline void KvtCloseSensitiveCursor(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt)
{
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
}
