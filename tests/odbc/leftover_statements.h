// Statements an application leaves to SQLDisconnect or to the end of the
// process: on one connection, every cursor type (forward-only, static,
// keyset-driven, dynamic, mixed) in every state a statement can be left in.
// Shared by the tests and the child process they start (no test framework
// here).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

struct KvtLeftoverKind {
    const char* name;
    SQLULEN type;
    SQLULEN keyset;
    SQLULEN concurrency;
};
inline const KvtLeftoverKind kKvtLeftoverKinds[] = {
    {"forward-only", SQL_CURSOR_FORWARD_ONLY, 0, SQL_CONCUR_READ_ONLY},
    {"static", SQL_CURSOR_STATIC, 0, SQL_CONCUR_VALUES},
    {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, 0, SQL_CONCUR_VALUES},
    {"dynamic", SQL_CURSOR_DYNAMIC, 0, SQL_CONCUR_VALUES},
    {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 2, SQL_CONCUR_VALUES},
};

// The states a statement is left in.
enum class KvtLeftAs { Allocated, Prepared, Executed, Fetched, Closed, Cancelled, Changed, NeedingData };
inline const KvtLeftAs kKvtLeftStates[] = {KvtLeftAs::Allocated, KvtLeftAs::Prepared,  KvtLeftAs::Executed,
                                           KvtLeftAs::Fetched,   KvtLeftAs::Closed,    KvtLeftAs::Cancelled,
                                           KvtLeftAs::Changed,   KvtLeftAs::NeedingData};

// The bound buffers of the statements, which must outlive them.
struct KvtLeftovers {
    struct Bound {
        SQLINTEGER ids[2] = {};
        SQLLEN idInd[2] = {};
        char names[2][21] = {};
        SQLLEN nameInd[2] = {};
        SQLINTEGER param = 1;
        SQLLEN paramInd = 0;
        SQLUSMALLINT statuses[2] = {};
    };
    std::deque<Bound> bound;
    std::vector<SQLHSTMT> stmts;
    std::vector<SQLHSTMT> needingData;
};

// The SQL to make the table the statements read: ids 1..6, names "n<id>".
inline std::vector<std::string> KvtLeftoverTableSql(const std::string& table)
{
    std::vector<std::string> sql = {"DROP TABLE IF EXISTS " + table,
                                    "CREATE TABLE " + table + " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))"};
    for (int i = 1; i <= 6; ++i)
        sql.push_back("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    return sql;
}

// Leaves on dbc one statement of each cursor type in each state, reading
// table. Answers "" or the step that failed with its first diagnostic.
inline std::string KvtLeaveStatements(SQLHDBC dbc, const std::string& table, KvtLeftovers* out)
{
    const auto why = [](const std::string& step, SQLHSTMT s) {
        SQLCHAR state[6] = {}, msg[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, msg, sizeof msg, &len);
        return step + ": " + (char*)state + " " + (char*)msg;
    };
    const std::string select = "SELECT id, name FROM " + table + " WHERE id >= ? ORDER BY id";
    for (const KvtLeftoverKind& k : kKvtLeftoverKinds) {
        for (KvtLeftAs as : kKvtLeftStates) {
            const bool scrolls = k.type != SQL_CURSOR_FORWARD_ONLY;
            const std::string step = std::string(k.name) + " left as " + std::to_string((int)as);
            SQLHSTMT s = nullptr;
            if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s))) return step + ": no statement";
            out->stmts.push_back(s);
            KvtLeftovers::Bound& b = out->bound.emplace_back();
            if (SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.type, 0) != SQL_SUCCESS ||
                SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)k.keyset, 0) != SQL_SUCCESS ||
                SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)k.concurrency, 0) != SQL_SUCCESS ||
                SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)(scrolls ? 2 : 1), 0) != SQL_SUCCESS ||
                SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, b.statuses, 0) != SQL_SUCCESS ||
                SQLBindCol(s, 1, SQL_C_SLONG, b.ids, 0, b.idInd) != SQL_SUCCESS ||
                SQLBindCol(s, 2, SQL_C_CHAR, b.names, sizeof b.names[0], b.nameInd) != SQL_SUCCESS ||
                SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b.param, 0, &b.paramInd) !=
                    SQL_SUCCESS)
                return why(step + ": attributes", s);
            if (as == KvtLeftAs::Allocated) continue;
            if (!SQL_SUCCEEDED(SQLPrepare(s, (SQLCHAR*)select.c_str(), SQL_NTS))) return why(step + ": prepare", s);
            if (as == KvtLeftAs::Prepared) continue;
            if (!SQL_SUCCEEDED(SQLExecute(s))) return why(step + ": execute", s);
            if (as == KvtLeftAs::Executed) continue;
            if (!SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) return why(step + ": fetch", s);
            if (as == KvtLeftAs::Fetched) continue;
            if (as == KvtLeftAs::Closed) {
                if (!SQL_SUCCEEDED(SQLFreeStmt(s, SQL_CLOSE))) return why(step + ": close", s);
                continue;
            }
            if (as == KvtLeftAs::Cancelled) {
                if (!SQL_SUCCEEDED(SQLCancel(s))) return why(step + ": cancel", s);
                continue;
            }
            if (as == KvtLeftAs::Changed) {
                // The rows as fetched, written back (a forward-only cursor changes by a statement).
                if (scrolls && !SQL_SUCCEEDED(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)))
                    return why(step + ": update", s);
                continue;
            }
            // A positioned update, or (forward-only) a statement, waiting for its value.
            SQLRETURN rc;
            if (scrolls) {
                b.nameInd[0] = SQL_LEN_DATA_AT_EXEC(0);
                rc = SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
            } else {
                SQLFreeStmt(s, SQL_CLOSE);
                SQLFreeStmt(s, SQL_RESET_PARAMS);
                b.paramInd = SQL_LEN_DATA_AT_EXEC(0);
                SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, (SQLPOINTER)1, 0, &b.paramInd);
                const std::string update = "UPDATE " + table + " SET name = ? WHERE id = 1";
                rc = SQLExecDirect(s, (SQLCHAR*)update.c_str(), SQL_NTS);
            }
            if (rc != SQL_NEED_DATA) return why(step + ": data at execution", s);
            out->needingData.push_back(s);
        }
    }
    return "";
}
