// Descriptors: the four kinds a statement has (ARD, APD, IRD, IPD) and those
// the application allocates. An application descriptor keeps every record
// field itself; when it is a statement's current ARD or APD its records are
// the statement's column and parameter bindings. The implementation row
// descriptor answers from the result's column descriptions.
#pragma once
#include "driver/dispatcher.h"

constexpr int16_t DESC_USER = 0;
constexpr int16_t DESC_IRD = 1;
constexpr int16_t DESC_ARD = 2;
constexpr int16_t DESC_IPD = 3;
constexpr int16_t DESC_APD = 4;

// Record n (0 = bookmark record), or NULL above the count.
DescItem* DescGetItem(DescRec* desc, int n);
// Appends records until the count is n; 0 or S1001.
StatusCode DescGrow(DescRec* desc, int n);
// Frees the records after record n; the count becomes n.
void DescTruncate(DescRec* desc, int n);
// Sets the concise type and the fields that follow from it; S1092 for a type
// a descriptor cannot hold.
StatusCode DescSetConciseType(DescItem* item, int16_t type);

// Runs fn(statement, asRow) for every statement whose current ARD (asRow) or
// APD the descriptor is; stops at the first non-zero status.
template <class Fn>
StatusCode DescForAttached(DescRec* desc, Fn fn)
{
    ConnRec* conn = desc->ownerConn ? desc->ownerConn : desc->ownerStmt ? desc->ownerStmt->ownerConn : nullptr;
    if (!conn) return ST_OK;
    for (StmtRec* s = conn->firstStmt; s; s = s->next) {
        if (s->curARD == desc)
            if (StatusCode st = fn(s, true)) return st;
        if (s->curAPD == desc)
            if (StatusCode st = fn(s, false)) return st;
    }
    return ST_OK;
}

// Brings the statement's bindings in line with its current ARD or APD:
// every record that binds is bound, nothing else.
StatusCode StmtApplyARD(StmtRec* stmt);
StatusCode StmtApplyAPD(StmtRec* stmt);
// One column or parameter from its record (unbound when the record does not bind).
StatusCode StmtApplyColumn(StmtRec* stmt, int col);
StatusCode StmtApplyParam(StmtRec* stmt, int n);
// Record mirrors of SQLBindCol and SQLBindParameter.
StatusCode DescRecordColumn(StmtRec* stmt, int col, SQLSMALLINT cType, void* target, SQLLEN bufLen, SQLLEN* ind);
StatusCode DescRecordParam(StmtRec* stmt, int n, int paramType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                           SQLULEN columnSize, SQLSMALLINT scale, void* value, SQLLEN bufLen, SQLLEN* octetLen,
                           SQLLEN* ind);
// SQL_ATTR_APP_ROW_DESC / SQL_ATTR_APP_PARAM_DESC: attaches a descriptor (NULL: the implicit one).
SQLRETURN StmtAttachAppDesc(StmtRec* stmt, DescRec* desc, bool rowDesc);

SQLRETURN DescGetField(DescRec* desc, int rec, int field, void* value, SQLINTEGER bufLen, SQLINTEGER* len,
                       ArgSlot width);
SQLRETURN DescSetField(DescRec* desc, int rec, int field, void* value, SQLINTEGER len, ArgSlot width);

// What one field of a result column reads: a number or a text.
struct ColFieldAnswer {
    bool isText;
    SQLLEN num;
    const char* text;
};
// A field of result column col (0 = the bookmark) as the implementation row
// descriptor holds it. 0, or S1091 (not a column field), S1002 / 07009 (no such column).
StatusCode StmtColumnField(StmtRec* stmt, int col, int field, ColFieldAnswer* out);
// The same for a column or parameter description alone (nothing the agent supplied besides).
StatusCode ColumnDescField(const ColDesc* d, int field, ColFieldAnswer* out);
// The number of columns the application sees; 0 without a result.
int StmtVisibleColumns(StmtRec* stmt);

SQLRETURN DoGetDescField(void* rec, const ArgSlot* a);
SQLRETURN DoSetDescField(void* rec, const ArgSlot* a);
SQLRETURN DoGetDescRec(void* rec, const ArgSlot* a);
SQLRETURN DoSetDescRec(void* rec, const ArgSlot* a);
SQLRETURN DoCopyDesc(void* rec, const ArgSlot* a);
