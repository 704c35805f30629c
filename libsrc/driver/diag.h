// Reading a handle's diagnostics: SQLError, SQLGetDiagRec, SQLGetDiagField.
#pragma once
#include "driver/dispatcher.h"

enum DiagMode { DIAG_TAKE = 1, DIAG_RECORD = 2 };

// The retrieval core: rec is any handle record. DIAG_RECORD reads the record
// numbered by its diagRecNo; DIAG_TAKE takes the first message off the list.
SQLRETURN GetDiagMessage(void* rec, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* msg, SQLINTEGER bufLen,
                         SQLSMALLINT* textLen, int mode);

// Narrow: bounded copy with the full length reported; wide: UTF-16 into
// bufLen / 2 characters, the length in bytes.
SQLRETURN CopyNameByWidth(SQLINTEGER bufLen, void* buf, const char* text, SQLSMALLINT* len, ArgSlot width);

SQLRETURN DoErrorEnv(void* rec, const ArgSlot* a);
SQLRETURN DoErrorConn(void* rec, const ArgSlot* a);
SQLRETURN DoErrorStmt(void* rec, const ArgSlot* a);
