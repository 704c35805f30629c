// Environments, connection and descriptor records as far as allocation goes,
// and the handlers of SQLAllocHandle, SQLFreeHandle, SQLSetEnvAttr, SQLGetEnvAttr.
#pragma once
#include "driver/dispatcher.h"

// Returns a new environment in state 1, set to ODBC 2 and already on g_drv.envList; NULL when out
// of memory.
EnvRec* EnvrAlloc();
void EnvrOpen(EnvRec* env);
// Closes and frees every connection of an open environment and returns it to state 1; does nothing
// in any other state.
void EnvrClose(EnvRec* env);
// Unlinks the environment, empties its diagnostics, removes it from the handle table and deletes
// it; the pointer is dead afterwards.
void EnvrFree(EnvRec* env);
// True when any connection of the environment has a call inside, or waiting for, its call lock.
bool EnvHasBusyConn(const EnvRec* env);
void EnvrAddDiag(EnvRec* env, const char* text, int32_t native);
char* EnvrPopDiag(EnvRec* env, int32_t* native);

ConnRec* ConnAlloc(EnvRec* env);
StatusCode ConnClose(ConnRec* conn);
void ConnFree(ConnRec* conn);
void ConnRelease(ConnRec* conn);
void ConnAddDiag(ConnRec* conn, const char* text, int32_t native);
char* ConnPopDiag(ConnRec* conn, int32_t* native);

#include "driver/stmt.h"
void StmtAddDiag(StmtRec* stmt, const char* text, int32_t native);
char* StmtPopDiag(StmtRec* stmt, int32_t* native);

DescRec* DescAlloc(ConnRec* conn, StmtRec* stmt);
void DescFree(DescRec* desc);
void DescAddDiag(DescRec* desc, const char* text, int32_t native);
char* DescPopDiag(DescRec* desc, int32_t* native);

// The ODBC version an environment, or the owner of a record, runs under.
int32_t RecOdbcVersion(const void* rec);

// rec is the record the handle resolved to, which the environment allocators ignore because an
// environment has no parent; a holds the call's arguments with the output pointer in a[0].
SQLRETURN DoAllocHandleEnv(void*, const ArgSlot* a);
SQLRETURN DoAllocEnv(void*, const ArgSlot* a);
SQLRETURN DoAllocHandleConn(void* rec, const ArgSlot* a);
SQLRETURN DoAllocConnect(void* rec, const ArgSlot* a);
SQLRETURN DoAllocHandleStmt(void* rec, const ArgSlot* a);
// Served by the same path as DoAllocHandleStmt.
SQLRETURN DoAllocStmt(void* rec, const ArgSlot* a);
SQLRETURN DoFreeStmt(void* rec, const ArgSlot* a);
SQLRETURN DoAllocHandleDesc(void* rec, const ArgSlot* a);
SQLRETURN DoFreeHandleEnv(void* rec, const ArgSlot* a);
SQLRETURN DoFreeEnv(void* rec, const ArgSlot* a);
SQLRETURN DoFreeHandleConn(void* rec, const ArgSlot* a);
SQLRETURN DoFreeConnect(void* rec, const ArgSlot* a);
SQLRETURN DoFreeHandleStmt(void* rec, const ArgSlot* a);
SQLRETURN DoFreeHandleDesc(void* rec, const ArgSlot* a);
SQLRETURN DoSetEnvAttr(void* rec, const ArgSlot* a);
SQLRETURN DoGetEnvAttr(void* rec, const ArgSlot* a);
