/*
 * Allocates, frees and deletes the driver's connection records, which each environment chains
 * through next from firstConn, newest first. ConnFree frees the record's strings, statements,
 * descriptors and diagnostics, unlinks it and marks it freed, but keeps its memory and lock.
 * ConnRelease must come after it to delete the record.
 */
#include "driver/conn.h"
#include "driver/env.h"

#include <algorithm>
#include <new>
#include "util/sqlstate.h"

ConnRec* ConnAlloc(EnvRec* env)
{
    auto* conn = new (std::nothrow) ConnRec{};
    if (!conn) return nullptr;
    conn->magic = CONN_MAGIC;
    conn->state = 1;
    conn->ownerEnv = env;
    conn->cn_flags = CNF_AUTOCOMMIT;
    conn->cn_loginTimeout = 120;
    // ODBC's defaults for the statement options that are not zero.
    conn->cn_stmtDefaults[SQL_CONCURRENCY] = SQL_CONCUR_READ_ONLY;
    conn->cn_stmtDefaults[SQL_ROWSET_SIZE] = 1;
    conn->cn_stmtDefaults[SQL_RETRIEVE_DATA] = SQL_RD_ON;
    CsInit(&conn->cn_dtcLock);
    uint32_t serial = 1;
    // One above the highest serial in the environment's list, starting at 1: with records of
    // serials 1 and 4 present, the new one gets 5.
    for (ConnRec* c = env->firstConn; c; c = c->next) serial = std::max(serial, c->serial + 1);
    conn->serial = serial;
    conn->next = env->firstConn;
    env->firstConn = conn;
    return conn;
}

void ConnFree(ConnRec* conn)
{
    ConnFreeStrings(conn);
    while (conn->firstStmt) StmtFree(conn->firstStmt);
    while (conn->firstDesc) DescFree(conn->firstDesc);
    if (EnvRec* env = conn->ownerEnv) {
        for (ConnRec** p = &env->firstConn; *p; p = &(*p)->next) {
            if (*p == conn) {
                *p = conn->next;
                break;
            }
        }
    }
    DiagListFree(&conn->diagList);
    conn->diagList = nullptr;
    // The freed magic and state 0 stay readable until ConnRelease deletes the record.
    conn->magic = FREED_MAGIC;
    conn->state = 0;
    if (conn->handle) HandleTableRemove(&g_drv.connTable, conn->handle);
}

void ConnRelease(ConnRec* conn)
{
    CsDelete(&conn->cn_dtcLock);
    delete conn;
}

void ConnAddDiag(ConnRec* conn, const char* text, int32_t native) { DiagListAppend(&conn->diagList, text, native); }
char* ConnPopDiag(ConnRec* conn, int32_t* native) { return DiagListPop(&conn->diagList, native); }
