// A process that leaves statements of every cursor type in every state (see
// leftover_statements.h) and then either disconnects, or ends without
// freeing anything, so that the library's unload frees them.
//   leftover_child <connection string> <table> disconnect|exit
// Prints what it did, or what failed (and exits 1); exits 0 otherwise.
#include <cstdio>
#include <cstring>

#include "leftover_statements.h"

namespace {

std::string Diag(SQLSMALLINT type, SQLHANDLE h)
{
    SQLCHAR state[6] = {}, msg[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
    return std::string((char*)state) + " " + (char*)msg;
}

int Fail(const std::string& why)
{
    printf("%s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) return 2;
    const std::string mode = argv[3];
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)argv[1], SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT)))
        return Fail("connect: " + Diag(SQL_HANDLE_DBC, dbc));
    SQLHSTMT work = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &work);
    for (const std::string& sql : KvtLeftoverTableSql(argv[2])) {
        if (!SQL_SUCCEEDED(SQLExecDirect(work, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            return Fail(sql + ": " + Diag(SQL_HANDLE_STMT, work));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, work);
    KvtLeftovers left;
    if (const std::string why = KvtLeaveStatements(dbc, argv[2], &left); !why.empty()) return Fail(why);
    printf("left %zu statements\n", left.stmts.size());
    fflush(stdout);
    if (mode == "exit") return 0;
    // The driver manager refuses to disconnect while a statement needs data.
    for (SQLHSTMT s : left.needingData) SQLCancel(s);
    if (SQLDisconnect(dbc) != SQL_SUCCESS) return Fail("disconnect: " + Diag(SQL_HANDLE_DBC, dbc));
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    printf("disconnected\n");
    return 0;
}
