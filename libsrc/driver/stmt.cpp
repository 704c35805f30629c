#include "driver/env.h"
#include "util/sqlstate.h"

StmtRec* StmtAlloc(ConnRec* conn)
{
    auto* stmt = new (std::nothrow) StmtRec{};
    if (!stmt) return nullptr;
    stmt->magic = STMT_MAGIC;
    stmt->state = 1;
    stmt->ownerConn = conn;
    stmt->next = conn->firstStmt;
    conn->firstStmt = stmt;
    return stmt;
}

void StmtCloseCursor(StmtRec*) {}

void StmtFree(StmtRec* stmt)
{
    if (ConnRec* conn = stmt->ownerConn) {
        for (StmtRec** p = &conn->firstStmt; *p; p = &(*p)->next) {
            if (*p == stmt) {
                *p = stmt->next;
                break;
            }
        }
    }
    DiagListFree(&stmt->diagList);
    stmt->magic = FREED_MAGIC;
    if (stmt->handle) HandleTableRemove(&g_drv.stmtTable, stmt->handle);
    delete stmt;
}

void StmtAddDiag(StmtRec* stmt, const char* text, int32_t native) { DiagListAppend(&stmt->diagList, text, native); }
char* StmtPopDiag(StmtRec* stmt, int32_t* native) { return DiagListPop(&stmt->diagList, native); }
