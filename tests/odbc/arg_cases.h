// Arguments ODBC refuses, as one table of cases that runs twice: straight on
// a library's exports (what the driver itself answers) and through unixODBC
// (what an application gets; the driver manager answers some cases itself).
// A case calls the entry points through ArgCalls, which each side implements
// with its own functions (narrow forms; a wide library is called through its
// W forms).
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>

class ArgCalls {
public:
    virtual ~ArgCalls() = default;
    virtual SQLRETURN Prepare(SQLHSTMT s, const char* text, SQLINTEGER len) = 0;
    virtual SQLRETURN BindParameter(SQLHSTMT s, SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                    SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN max, SQLLEN* ind) = 0;
    // The connection string is the data source's own; the output comes back
    // in bytes of the call's width.
    virtual SQLRETURN DriverConnect(SQLHDBC c, SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT completion) = 0;
    virtual SQLRETURN GetInfo(SQLHDBC c, SQLUSMALLINT type, SQLPOINTER v, SQLSMALLINT max, SQLSMALLINT* len) = 0;
    virtual SQLRETURN GetConnectAttr(SQLHDBC c, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER max, SQLINTEGER* len) = 0;
    virtual SQLRETURN GetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id, SQLPOINTER v,
                                   SQLSMALLINT max, SQLSMALLINT* len) = 0;
    virtual SQLRETURN SetPos(SQLHSTMT s, SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock) = 0;
    // The cursor name as the caller's buffer holds it (UTF-16 units are narrowed).
    virtual SQLRETURN GetCursorName(SQLHSTMT s, bool withBuffer, std::string* name, SQLSMALLINT* len) = 0;
    virtual SQLRETURN SetConnectAttr(SQLHDBC c, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len) = 0;
    virtual SQLRETURN SetStmtAttr(SQLHSTMT s, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len) = 0;
    virtual SQLRETURN BindCol(SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER v, SQLLEN max,
                              SQLLEN* ind) = 0;
    virtual SQLRETURN ExecDirect(SQLHSTMT s, const char* text) = 0;
    virtual SQLRETURN Fetch(SQLHSTMT s) = 0;
    virtual SQLRETURN GetData(SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER v, SQLLEN max,
                              SQLLEN* ind) = 0;
    virtual SQLRETURN FreeStmt(SQLHSTMT s, SQLUSMALLINT option) = 0;
    // SQLSTATE of diagnostic record 1; "" when there is none.
    virtual std::string State(SQLSMALLINT type, SQLHANDLE h) = 0;
};

// The statement closed and unbound, then opened on a one-row SELECT with a
// cursor of the type and rowset size given; fetched when asked. False when
// a step failed (the test has failed then).
inline bool KvtArgOpen(ArgCalls& a, SQLHSTMT s, SQLULEN cursorType, SQLULEN rowset, bool fetch)
{
    a.FreeStmt(s, SQL_CLOSE);
    a.FreeStmt(s, SQL_UNBIND);
    const bool ok = SQL_SUCCEEDED(a.SetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursorType, 0)) &&
                    SQL_SUCCEEDED(a.SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0)) &&
                    SQL_SUCCEEDED(a.ExecDirect(s, "SELECT 1")) && (!fetch || SQL_SUCCEEDED(a.Fetch(s)));
    EXPECT_TRUE(ok) << a.State(SQL_HANDLE_STMT, s);
    return ok;
}

// A connection and a statement on it, and a second connection never opened.
struct ArgHandles {
    SQLHDBC dbc;
    SQLHSTMT stmt;
    SQLHDBC idle;
};

struct ArgCase {
    const char* what;
    std::function<SQLRETURN(ArgCalls&, const ArgHandles&)> call;
    SQLSMALLINT handleType;  // where the answer's diagnostic is read
    bool onIdle;             // on the connection never opened
    SQLRETURN rc;
    const char* driverState;  // the library's own answer; "" for none
    const char* dmState;      // what an application gets through unixODBC
};

inline const std::vector<ArgCase>& KvtArgCases()
{
    static SQLINTEGER value = 1;
    static SQLLEN nts = SQL_NTS;
    static char text[16] = "x";
    static const std::vector<ArgCase> cases = {
        {"SQLPrepare without a text", [](ArgCalls& a, const ArgHandles& h) { return a.Prepare(h.stmt, nullptr, SQL_NTS); },
         SQL_HANDLE_STMT, false, SQL_ERROR, "HY009", "HY009"},
        {"SQLPrepare of length 0", [](ArgCalls& a, const ArgHandles& h) { return a.Prepare(h.stmt, "SELECT 1", 0); },
         SQL_HANDLE_STMT, false, SQL_ERROR, "HY090", "HY090"},
        {"SQLBindParameter of parameter type 9",
         [](ArgCalls& a, const ArgHandles& h) {
             return a.BindParameter(h.stmt, 1, 9, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr);
         },
         SQL_HANDLE_STMT, false, SQL_ERROR, "HY105", "HY105"},
        {"SQLBindParameter of a text with buffer length -7",
         [](ArgCalls& a, const ArgHandles& h) {
             return a.BindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, -7, &nts);
         },
         SQL_HANDLE_STMT, false, SQL_ERROR, "HY090", "HY090"},
        {"SQLBindParameter of C type 1234",
         [](ArgCalls& a, const ArgHandles& h) {
             return a.BindParameter(h.stmt, 1, SQL_PARAM_INPUT, 1234, SQL_INTEGER, 0, 0, &value, 0, nullptr);
         },
         SQL_HANDLE_STMT, false, SQL_ERROR, "HY003", "HY003"},
        {"SQLDriverConnect with completion 77",
         [](ArgCalls& a, const ArgHandles& h) { return a.DriverConnect(h.idle, 0, nullptr, 77); }, SQL_HANDLE_DBC, true,
         SQL_ERROR, "HY110", "HY110"},
        {"SQLDriverConnect with output length -1",
         [](ArgCalls& a, const ArgHandles& h) {
             SQLSMALLINT len = 0;
             return a.DriverConnect(h.idle, -1, &len, SQL_DRIVER_NOPROMPT);
         },
         SQL_HANDLE_DBC, true, SQL_ERROR, "HY090", "HY090"},
        {"SQLGetInfo of a text with buffer length -1",
         [](ArgCalls& a, const ArgHandles& h) {
             char buf[64];
             SQLSMALLINT len = 0;
             return a.GetInfo(h.dbc, SQL_DBMS_NAME, buf, -1, &len);
         },
         SQL_HANDLE_DBC, false, SQL_ERROR, "HY090", "HY090"},
        {"SQLGetConnectAttr of a text with buffer length -1",
         [](ArgCalls& a, const ArgHandles& h) {
             char buf[64];
             SQLINTEGER len = 0;
             return a.GetConnectAttr(h.dbc, SQL_ATTR_CURRENT_CATALOG, buf, -1, &len);
         },
         SQL_HANDLE_DBC, false, SQL_ERROR, "HY090", "HY090"},
        // Reading diagnostics posts none of its own: the record read before stays.
        {"SQLGetDiagField of a text with buffer length -1",
         [](ArgCalls& a, const ArgHandles& h) {
             a.Prepare(h.stmt, nullptr, SQL_NTS);
             char buf[64];
             SQLSMALLINT len = 0;
             return a.GetDiagField(SQL_HANDLE_STMT, h.stmt, 1, SQL_DIAG_SQLSTATE, buf, -1, &len);
         },
         SQL_HANDLE_STMT, false, SQL_ERROR, "HY009", "HY009"},
        {"SQLSetPos of operation 77",
         [](ArgCalls& a, const ArgHandles& h) { return a.SetPos(h.stmt, 1, 77, SQL_LOCK_NO_CHANGE); }, SQL_HANDLE_STMT,
         false, SQL_ERROR, "HY092", "HY092"},
        {"SQLSetPos of lock type 77",
         [](ArgCalls& a, const ArgHandles& h) { return a.SetPos(h.stmt, 1, SQL_POSITION, 77); }, SQL_HANDLE_STMT, false,
         SQL_ERROR, "HY092", "HY092"},
        {"SQLSetConnectAttr of the current catalog without a name",
         [](ArgCalls& a, const ArgHandles& h) {
             return a.SetConnectAttr(h.dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, SQL_NTS);
         },
         SQL_HANDLE_DBC, false, SQL_ERROR, "HY009", "HY009"},
        {"SQLBindCol of C type 1234",
         [](ArgCalls& a, const ArgHandles& h) { return a.BindCol(h.stmt, 1, 1234, &value, 4, &nts); },
         SQL_HANDLE_STMT, false, SQL_ERROR, "HY003", "HY003"},
        {"SQLBindParameter of SQL type 1234",
         [](ArgCalls& a, const ArgHandles& h) {
             return a.BindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, 1234, 0, 0, &value, 0, nullptr);
         },
         SQL_HANDLE_STMT, false, SQL_ERROR, "HY004", "HY004"},
        // Without a buffer the name's length is still told, and nothing is cut.
        {"SQLGetCursorName without a buffer",
         [](ArgCalls& a, const ArgHandles& h) {
             std::string name;
             SQLSMALLINT whole = -1, len = -1;
             EXPECT_EQ(SQL_SUCCESS, a.GetCursorName(h.stmt, true, &name, &whole));
             const SQLRETURN rc = a.GetCursorName(h.stmt, false, nullptr, &len);
             EXPECT_FALSE(name.empty());
             EXPECT_EQ(whole, len) << name;
             return rc;
         },
         SQL_HANDLE_STMT, false, SQL_SUCCESS, "", ""},
        // The cases below execute on the statement: each opens its own cursor.
        {"SQLGetData of C type 1234",
         [](ArgCalls& a, const ArgHandles& h) -> SQLRETURN {
             char buf[8];
             SQLLEN ind = 0;
             if (!KvtArgOpen(a, h.stmt, SQL_CURSOR_FORWARD_ONLY, 1, true)) return SQL_SUCCESS;
             return a.GetData(h.stmt, 1, 1234, buf, sizeof buf, &ind);
         },
         SQL_HANDLE_STMT, false, SQL_ERROR, "HY003", "HY003"},
        // unixODBC answers itself for a cursor not fetched yet (24000) and a
        // statement no longer executed (HY010).
        {"SQLSetPos of a row past the rowset, before a fetch",
         [](ArgCalls& a, const ArgHandles& h) -> SQLRETURN {
             if (!KvtArgOpen(a, h.stmt, SQL_CURSOR_STATIC, 2, false)) return SQL_SUCCESS;
             return a.SetPos(h.stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE);
         },
         SQL_HANDLE_STMT, false, SQL_ERROR, "HY107", "24000"},
        {"SQLSetPos of a row past the rowset of a forward-only cursor",
         [](ArgCalls& a, const ArgHandles& h) -> SQLRETURN {
             if (!KvtArgOpen(a, h.stmt, SQL_CURSOR_FORWARD_ONLY, 2, true)) return SQL_SUCCESS;
             return a.SetPos(h.stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE);
         },
         SQL_HANDLE_STMT, false, SQL_ERROR, "HY107", "HY107"},
        {"SQLSetPos of a row of the rowset before a fetch",
         [](ArgCalls& a, const ArgHandles& h) -> SQLRETURN {
             if (!KvtArgOpen(a, h.stmt, SQL_CURSOR_FORWARD_ONLY, 2, false)) return SQL_SUCCESS;
             return a.SetPos(h.stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
         },
         SQL_HANDLE_STMT, false, SQL_ERROR, "24000", "24000"},
        {"SQLSetPos after the cursor is closed",
         [](ArgCalls& a, const ArgHandles& h) -> SQLRETURN {
             if (!KvtArgOpen(a, h.stmt, SQL_CURSOR_FORWARD_ONLY, 2, true)) return SQL_SUCCESS;
             a.FreeStmt(h.stmt, SQL_CLOSE);
             return a.SetPos(h.stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
         },
         SQL_HANDLE_STMT, false, SQL_ERROR, "24000", "HY010"},
    };
    return cases;
}

// Which answer a run expects: the library's own to an ODBC 3 or an ODBC 2
// environment (whose states are the S1 forms of the HY ones), or what an
// application gets through unixODBC.
enum class ArgAnswer { kDriver, kDriverOdbc2, kDm };

// Runs every case on the handles.
inline void KvtRunArgCases(ArgCalls& a, const ArgHandles& h, ArgAnswer answer)
{
    for (const ArgCase& c : KvtArgCases()) {
        SCOPED_TRACE(c.what);
        const SQLRETURN rc = c.call(a, h);
        EXPECT_EQ(c.rc, rc);
        const SQLHANDLE on = c.handleType == SQL_HANDLE_STMT ? h.stmt : c.onIdle ? h.idle : h.dbc;
        std::string want = answer == ArgAnswer::kDm ? c.dmState : c.driverState;
        if (answer == ArgAnswer::kDriverOdbc2 && want.rfind("HY", 0) == 0) want.replace(0, 2, "S1");
        if (!want.empty()) {
            EXPECT_EQ(want, a.State(c.handleType, on));
        }
    }
}
