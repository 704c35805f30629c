// Every function the driver's table of functions claims is called through
// unixODBC and must not answer "not supported".
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <map>
#include <string>

#include "dm_fixture.h"
#include "driver/functions.h"

namespace {

// The fixture adds only its own SetUp; the env, dbc and stmt handles that the test passes to each
// caller come from KvtStmtTest, and the suite runs once for each entry of kKvtSources, as
// instantiated at the end of the file.
class Functions : public KvtStmtTest {
protected:
    // gtest calls this before each instance of the parameterized test, so every source starts from
    // its own Open call with these two arguments.
    void SetUp() override { Open("functions", "kvt_fn_"); }
};

// One call of each function, made so that it reaches the driver; a refusal
// for a reason of its own (state, arguments) is fine, IM001 is not.
using Caller = std::function<SQLRETURN(SQLHENV, SQLHDBC, SQLHSTMT, SQLSMALLINT*, SQLHANDLE*)>;

// Builds the table from function name to caller once, on first use, and hands back the same map on
// every later call, so the loop in the test can look each served driver function up by its name.
const std::map<std::string, Caller>& Callers()
{
    // These are scratch outputs shared by every caller. They are static so the capture-less
    // lambdas made by the macros can name them, and so pointers given to the driver stay valid
    // after each call returns. Nothing written here is checked.
    static char buf[256];
    static SQLSMALLINT sl;
    static SQLINTEGER il;
    static SQLLEN ll;
    static SQLULEN ul;
    // Each macro yields a name and lambda pair: the lambda first writes the handle kind and handle
    // to t and h, then evaluates the call expression. Entries that need set-up use an inner
    // [&]{...}() lambda that runs at once. For example, "SQLFreeEnv" reports SQL_HANDLE_ENV with
    // e, but allocates a fresh environment and frees that one, so the fixture's env survives.
    // "SQLDisconnect" likewise works on a new, unconnected dbc. The descriptor entries overwrite t
    // and h a second time with the descriptor handle, so diagnostics are read from the handle the
    // call actually used.
    static const std::map<std::string, Caller> m = {
#define STMT_CALL(name, ...) {name, [](SQLHENV, SQLHDBC, SQLHSTMT s, SQLSMALLINT* t, SQLHANDLE* h) { *t = SQL_HANDLE_STMT; *h = s; return __VA_ARGS__; }}
#define DBC_CALL(name, ...) {name, [](SQLHENV, SQLHDBC c, SQLHSTMT, SQLSMALLINT* t, SQLHANDLE* h) { *t = SQL_HANDLE_DBC; *h = c; return __VA_ARGS__; }}
#define ENV_CALL(name, ...) {name, [](SQLHENV e, SQLHDBC, SQLHSTMT, SQLSMALLINT* t, SQLHANDLE* h) { *t = SQL_HANDLE_ENV; *h = e; return __VA_ARGS__; }}
        ENV_CALL("SQLAllocConnect", [&] { SQLHDBC c; SQLRETURN r = SQLAllocConnect(e, &c); if (SQL_SUCCEEDED(r)) SQLFreeConnect(c); return r; }()),
        ENV_CALL("SQLAllocEnv", [] { SQLHENV x; SQLRETURN r = SQLAllocEnv(&x); if (SQL_SUCCEEDED(r)) SQLFreeEnv(x); return r; }()),
        ENV_CALL("SQLFreeEnv", [] { SQLHENV x; SQLAllocEnv(&x); return SQLFreeEnv(x); }()),
        ENV_CALL("SQLFreeConnect", [&] { SQLHDBC c; SQLAllocConnect(e, &c); return SQLFreeConnect(c); }()),
        ENV_CALL("SQLGetEnvAttr", SQLGetEnvAttr(e, SQL_ATTR_ODBC_VERSION, &il, 0, nullptr)),
        ENV_CALL("SQLSetEnvAttr", SQLSetEnvAttr(e, SQL_ATTR_OUTPUT_NTS, (SQLPOINTER)SQL_TRUE, 0)),
        ENV_CALL("SQLAllocHandle", [&] { SQLHDBC c; SQLRETURN r = SQLAllocHandle(SQL_HANDLE_DBC, e, &c); if (SQL_SUCCEEDED(r)) SQLFreeHandle(SQL_HANDLE_DBC, c); return r; }()),
        ENV_CALL("SQLFreeHandle", [&] { SQLHDBC c; SQLAllocHandle(SQL_HANDLE_DBC, e, &c); return SQLFreeHandle(SQL_HANDLE_DBC, c); }()),
        DBC_CALL("SQLConnect", SQLConnect(c, (SQLCHAR*)"x", SQL_NTS, nullptr, 0, nullptr, 0)),
        DBC_CALL("SQLDriverConnect", SQLDriverConnect(c, nullptr, (SQLCHAR*)"DSN=x", SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)),
        ENV_CALL("SQLDisconnect", [&] { SQLHDBC c; SQLAllocHandle(SQL_HANDLE_DBC, e, &c); SQLRETURN r = SQLDisconnect(c); SQLFreeHandle(SQL_HANDLE_DBC, c); return r; }()),
        DBC_CALL("SQLAllocStmt", [&] { SQLHSTMT s2; SQLRETURN r = SQLAllocStmt(c, &s2); if (SQL_SUCCEEDED(r)) SQLFreeStmt(s2, SQL_DROP); return r; }()),
        DBC_CALL("SQLGetConnectOption", SQLGetConnectOption(c, SQL_AUTOCOMMIT, &ul)),
        DBC_CALL("SQLSetConnectOption", SQLSetConnectOption(c, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON)),
        DBC_CALL("SQLGetConnectAttr", SQLGetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, &ul, 0, nullptr)),
        DBC_CALL("SQLSetConnectAttr", SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0)),
        DBC_CALL("SQLGetFunctions", SQLGetFunctions(c, SQL_API_SQLFETCH, (SQLUSMALLINT*)&sl)),
        DBC_CALL("SQLGetInfo", SQLGetInfo(c, SQL_DBMS_NAME, buf, sizeof buf, &sl)),
        DBC_CALL("SQLNativeSql", SQLNativeSql(c, (SQLCHAR*)"SELECT 1", SQL_NTS, (SQLCHAR*)buf, sizeof buf, &il)),
        DBC_CALL("SQLTransact", SQLTransact(SQL_NULL_HENV, c, SQL_COMMIT)),
        DBC_CALL("SQLEndTran", SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT)),
        DBC_CALL("SQLGetDiagRec", SQLGetDiagRec(SQL_HANDLE_DBC, c, 1, (SQLCHAR*)buf, &il, (SQLCHAR*)buf + 8, 100, &sl)),
        DBC_CALL("SQLGetDiagField", SQLGetDiagField(SQL_HANDLE_DBC, c, 0, SQL_DIAG_NUMBER, &il, 0, nullptr)),
        DBC_CALL("SQLError", SQLError(SQL_NULL_HENV, c, SQL_NULL_HSTMT, (SQLCHAR*)buf, &il, (SQLCHAR*)buf + 8, 100, &sl)),
        STMT_CALL("SQLBindCol", SQLBindCol(s, 1, SQL_C_CHAR, buf, sizeof buf, &ll)),
        STMT_CALL("SQLCancel", SQLCancel(s)),
        STMT_CALL("SQLColAttributes", SQLColAttributes(s, 1, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &ll)),
        STMT_CALL("SQLColAttribute", SQLColAttribute(s, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &ll)),
        STMT_CALL("SQLDescribeCol", SQLDescribeCol(s, 1, (SQLCHAR*)buf, sizeof buf, &sl, &sl, &ul, &sl, &sl)),
        STMT_CALL("SQLExecDirect", SQLExecDirect(s, (SQLCHAR*)"SELECT 1", SQL_NTS)),
        STMT_CALL("SQLPrepare", SQLPrepare(s, (SQLCHAR*)"SELECT 1", SQL_NTS)),
        STMT_CALL("SQLExecute", SQLExecute(s)),
        STMT_CALL("SQLFetch", SQLFetch(s)),
        STMT_CALL("SQLFetchScroll", SQLFetchScroll(s, SQL_FETCH_NEXT, 0)),
        STMT_CALL("SQLExtendedFetch", SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &ul, (SQLUSMALLINT*)buf)),
        STMT_CALL("SQLGetData", SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ll)),
        STMT_CALL("SQLSetPos", SQLSetPos(s, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE)),
        STMT_CALL("SQLBulkOperations", SQLBulkOperations(s, SQL_FETCH_BY_BOOKMARK)),
        STMT_CALL("SQLFreeStmt", SQLFreeStmt(s, SQL_CLOSE)),
        STMT_CALL("SQLCloseCursor", SQLCloseCursor(s)),
        STMT_CALL("SQLGetCursorName", SQLGetCursorName(s, (SQLCHAR*)buf, sizeof buf, &sl)),
        STMT_CALL("SQLSetCursorName", SQLSetCursorName(s, (SQLCHAR*)"kvt_fn_cursor", SQL_NTS)),
        STMT_CALL("SQLNumResultCols", SQLNumResultCols(s, &sl)),
        STMT_CALL("SQLRowCount", SQLRowCount(s, &ll)),
        STMT_CALL("SQLMoreResults", SQLMoreResults(s)),
        STMT_CALL("SQLNumParams", SQLNumParams(s, &sl)),
        STMT_CALL("SQLDescribeParam", SQLDescribeParam(s, 1, &sl, &ul, &sl, &sl)),
        STMT_CALL("SQLBindParameter", SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, buf, 10, &ll)),
        STMT_CALL("SQLSetParam", SQLSetParam(s, 1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, buf, &ll)),
        STMT_CALL("SQLParamOptions", SQLParamOptions(s, 1, &ul)),
        STMT_CALL("SQLParamData", SQLParamData(s, (SQLPOINTER*)&ll)),
        STMT_CALL("SQLPutData", SQLPutData(s, buf, 1)),
        STMT_CALL("SQLGetStmtOption", SQLGetStmtOption(s, SQL_QUERY_TIMEOUT, &ul)),
        STMT_CALL("SQLSetStmtOption", SQLSetStmtOption(s, SQL_QUERY_TIMEOUT, 0)),
        STMT_CALL("SQLGetStmtAttr", SQLGetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, &ul, 0, nullptr)),
        STMT_CALL("SQLSetStmtAttr", SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0)),
        STMT_CALL("SQLGetDescField", [&] { SQLHDESC d; SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &d, 0, nullptr); *t = SQL_HANDLE_DESC; *h = d; return SQLGetDescField(d, 0, SQL_DESC_COUNT, &sl, 0, nullptr); }()),
        STMT_CALL("SQLSetDescField", [&] { SQLHDESC d; SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &d, 0, nullptr); *t = SQL_HANDLE_DESC; *h = d; return SQLSetDescField(d, 0, SQL_DESC_COUNT, (SQLPOINTER)0, 0); }()),
        STMT_CALL("SQLGetDescRec", [&] { SQLHDESC d; SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &d, 0, nullptr); *t = SQL_HANDLE_DESC; *h = d; return SQLGetDescRec(d, 1, nullptr, 0, nullptr, &sl, &sl, &ll, &sl, &sl, &sl); }()),
        STMT_CALL("SQLSetDescRec", [&] { SQLHDESC d; SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &d, 0, nullptr); *t = SQL_HANDLE_DESC; *h = d; return SQLSetDescRec(d, 1, SQL_C_CHAR, 0, 10, 0, 0, nullptr, nullptr, nullptr); }()),
        STMT_CALL("SQLCopyDesc", [&] { SQLHDESC a, b; SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &a, 0, nullptr); SQLGetStmtAttr(s, SQL_ATTR_APP_PARAM_DESC, &b, 0, nullptr); *t = SQL_HANDLE_DESC; *h = b; return SQLCopyDesc(a, b); }()),
        STMT_CALL("SQLTables", SQLTables(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"KVT_NONE", SQL_NTS, nullptr, 0)),
        STMT_CALL("SQLColumns", SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"KVT_NONE", SQL_NTS, nullptr, 0)),
        STMT_CALL("SQLPrimaryKeys", SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"KVT_NONE", SQL_NTS)),
        STMT_CALL("SQLForeignKeys", SQLForeignKeys(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"KVT_NONE", SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0)),
        STMT_CALL("SQLStatistics", SQLStatistics(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"KVT_NONE", SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)),
        STMT_CALL("SQLSpecialColumns", SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR*)"KVT_NONE", SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE)),
        STMT_CALL("SQLProcedures", SQLProcedures(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"KVT_NONE", SQL_NTS)),
        STMT_CALL("SQLProcedureColumns", SQLProcedureColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"KVT_NONE", SQL_NTS, nullptr, 0)),
        STMT_CALL("SQLTablePrivileges", SQLTablePrivileges(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"KVT_NONE", SQL_NTS)),
        STMT_CALL("SQLColumnPrivileges", SQLColumnPrivileges(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"KVT_NONE", SQL_NTS, nullptr, 0)),
        STMT_CALL("SQLGetTypeInfo", SQLGetTypeInfo(s, SQL_ALL_TYPES)),
#undef STMT_CALL
#undef DBC_CALL
#undef ENV_CALL
    };
    // Returns a reference to the static map, so the map is built only once however many lookups
    // the loop makes.
    return m;
}

// Walks kDriverFunctions. For each entry marked served it finds a caller and runs it against the
// fixture's handles, then requires that the result is neither an IM001 refusal nor
// SQL_INVALID_HANDLE.
TEST_P(Functions, EveryClaimedFunctionIsServed)
{
    // The driver manager answers SQLGetFunctions from the exported symbols; the
    // driver's own answer is checked in-process (DriverFunctions test).
    for (const DriverFunction& f : kDriverFunctions) {
        // Attaches the function name to every failure reported in this iteration, so a failed
        // check names the call that caused it.
        SCOPED_TRACE(f.name);
        // Entries the table does not mark as served are skipped entirely.
        if (!f.served) continue;
        auto caller = Callers().find(f.name);
        // ASSERT_NE ends the whole test at the first served name that has no caller, so the
        // functions after it in kDriverFunctions are not checked in that run.
        ASSERT_NE(Callers().end(), caller) << "a claimed function needs a call here";
        // Every entry writes both type and h through its macro before its call runs, so these
        // starting values are always replaced.
        SQLSMALLINT type = SQL_HANDLE_STMT;
        SQLHANDLE h = stmt;
        // Closes any cursor left open by the previous iteration, for example after SQLExecDirect
        // or a catalog call, so each call starts on a statement without an open result. The return
        // value is ignored.
        SQLFreeStmt(stmt, SQL_CLOSE);
        // Prepared statements with a result let the statement calls reach their work.
        if (std::string(f.name) == "SQLExecute" || std::string(f.name) == "SQLFetch" ||
            std::string(f.name) == "SQLGetData" || std::string(f.name) == "SQLColAttribute" ||
            std::string(f.name) == "SQLDescribeCol") {
            // For these five names the statement is prepared with a one-column SELECT. Column 1
            // then exists for SQLDescribeCol, SQLColAttribute and SQLGetData, and SQLExecute has a
            // statement to run. The return value is not checked.
            SQLPrepare(stmt, (SQLCHAR*)"SELECT 1", SQL_NTS);
        }
        // The caller receives all three fixture handles but uses only the one its macro names, and
        // reports back through type and h the handle whose diagnostics belong to the call.
        SQLRETURN rc = caller->second(env, dbc, stmt, &type, &h);
        // Only SQL_ERROR is inspected. A failure for the driver's own reasons, such as a sequence
        // or argument error, passes.
        if (rc == SQL_ERROR) {
            // IM001 is the driver manager's state for a function the driver does not support, so
            // this is the check that the claimed function really reaches the driver.
            EXPECT_NE("IM001", KvtDiagState(type, h));
        }
        // Checked on every return, including success and SQL_ERROR, because an invalid handle
        // means the call never reached meaningful work.
        EXPECT_NE(SQL_INVALID_HANDLE, rc);
    }
}

// The name generator turns each source's name field into the test-name suffix, so every name in
// kKvtSources must be unique and usable as a gtest identifier.
INSTANTIATE_TEST_SUITE_P(Sources, Functions, ::testing::ValuesIn(kKvtSources),
                         [](const ::testing::TestParamInfo<KvtSource>& i) { return std::string(i.param.name); });

}  // namespace
