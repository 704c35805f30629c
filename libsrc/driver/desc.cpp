// Descriptor records: allocation, records, and how an application descriptor's
// records become the bindings of the statements it is attached to.
#include "driver/desc.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

#include "driver/env.h"
#include "util/sqlstate.h"

namespace {

// Character SQL types; the narrow and wide C character types share these codes, so
// DescRecordColumn also uses this test for C types.
bool IsCharType(int t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }

// Interval types with a seconds field, whose fraction digits are kept in PRECISION.
bool IsIntervalWithSeconds(int t)
{
    return t == SQL_INTERVAL_SECOND || t == SQL_INTERVAL_DAY_TO_SECOND || t == SQL_INTERVAL_HOUR_TO_SECOND ||
           t == SQL_INTERVAL_MINUTE_TO_SECOND;
}

// Types a record holds as they are, with no field following from them.
bool IsPlainType(int t)
{
    // Integer, bit, double, binary and GUID SQL types plus the signed and unsigned C integer
    // types; DescSetConciseType accepts these without setting precision, length or scale.
    switch (t) {
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_BIGINT: case SQL_TINYINT: case SQL_BIT: case SQL_DOUBLE:
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: case SQL_GUID:
    case SQL_C_SSHORT: case SQL_C_USHORT: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_SBIGINT: case SQL_C_UBIGINT:
    case SQL_C_STINYINT: case SQL_C_UTINYINT: return true;
    default: return false;
    }
}

// Returns a record to its defaults, freeing its name first, so the name must be null or owned by
// the record. Application records and the USER kind get SQL_C_DEFAULT, IPD records the input
// parameter type, and all others stay zeroed.
void ResetItem(DescItem* item, int16_t descType)
{
    free(item->name);
    *item = DescItem{};
    if (descType == DESC_ARD || descType == DESC_APD || descType == DESC_USER) {
        item->type = item->conciseType = SQL_C_DEFAULT;
    }
    if (descType == DESC_IPD) item->paramType = SQL_PARAM_INPUT;
}

}  // namespace

// Creates a descriptor with room for four records, with only record 0 in use. With a statement it
// is auto-allocated and owned by that statement. Without one it is user-allocated and pushed onto
// the connection's list, which DescFree and ConnClose walk.
DescRec* DescAlloc(ConnRec* conn, StmtRec* stmt)
{
    auto* desc = new (std::nothrow) DescRec{};
    if (!desc) return nullptr;
    desc->items = (DescItem*)calloc(4, sizeof(DescItem));
    if (!desc->items) {
        delete desc;
        return nullptr;
    }
    desc->itemCap = 4;
    desc->magic = DESC_MAGIC;
    desc->state = 1;
    desc->arraySize = 1;
    desc->allocType = stmt ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER;
    desc->ownerStmt = stmt;
    // calloc left the name null, so the free inside ResetItem does nothing here.
    ResetItem(&desc->items[0], DESC_USER);
    if (!stmt) {
        desc->ownerConn = conn;
        desc->next = conn->firstDesc;
        conn->firstDesc = desc;
    }
    return desc;
}

// Retires the handle, sends each statement using the descriptor as ARD or APD back to its own
// descriptor, which rebuilds its bindings, and unlinks it from the connection. Records 0 through
// count are then freed and the magic is overwritten before delete.
void DescFree(DescRec* desc)
{
    HandleRetire(&g_drv.descTable, &desc->handle);
    if (ConnRec* conn = desc->ownerConn) {
        // Statements it was attached to go back to their own descriptors.
        for (StmtRec* s = conn->firstStmt; s; s = s->next) {
            if (s->curARD == desc) StmtAttachAppDesc(s, nullptr, true);
            if (s->curAPD == desc) StmtAttachAppDesc(s, nullptr, false);
        }
        for (DescRec** p = &conn->firstDesc; *p; p = &(*p)->next) {
            if (*p == desc) {
                *p = desc->next;
                break;
            }
        }
    }
    for (int i = 0; i <= desc->count; ++i) free(desc->items[i].name);
    free(desc->items);
    DiagListFree(&desc->diagList);
    desc->magic = FREED_MAGIC;
    delete desc;
}

void DescAddDiag(DescRec* desc, const char* text, int32_t native) { DiagListAppend(&desc->diagList, text, native); }
char* DescPopDiag(DescRec* desc, int32_t* native) { return DiagListPop(&desc->diagList, native); }

// Records are numbered from 0, the bookmark record, through count inclusive; any other number
// gives null.
DescItem* DescGetItem(DescRec* desc, int n) { return n >= 0 && n <= desc->count ? &desc->items[n] : nullptr; }

// Makes records up to n exist, doubling the capacity until n + 1 fits and capping it at 32768
// records. Example: capacity 4, count 2 and n 9 grow the capacity to 16 and reset records 3
// through 9. An n at or below count changes nothing.
StatusCode DescGrow(DescRec* desc, int n)
{
    if (n > INT16_MAX) return SC_07009_DESCRIPTOR_INDEX;
    if (n <= desc->count) return ST_OK;
    if (n + 1 > desc->itemCap) {
        int cap = desc->itemCap;
        while (cap < n + 1) cap *= 2;
        if (cap > INT16_MAX + 1) cap = INT16_MAX + 1;
        auto* items = (DescItem*)realloc(desc->items, sizeof(DescItem) * (size_t)cap);
        if (!items) return SC_S1001_NO_MEMORY;
        desc->items = items;
        desc->itemCap = (int16_t)std::min(cap, (int)INT16_MAX);
    }
    for (int i = desc->count + 1; i <= n; ++i) {
        // realloc leaves new slots uninitialised, so each is zeroed before ResetItem frees its
        // name.
        desc->items[i] = DescItem{};
        ResetItem(&desc->items[i], desc->descType);
    }
    desc->count = (int16_t)n;
    return ST_OK;
}

// Clears the records above n. The count only ever shrinks here, so an n above count leaves it as
// it is, and a negative n still keeps record 0.
void DescTruncate(DescRec* desc, int n)
{
    if (n < 0) n = 0;
    for (int i = n + 1; i <= desc->count; ++i) {
        free(desc->items[i].name);
        desc->items[i] = DescItem{};
    }
    if (n < desc->count) desc->count = (int16_t)n;
}

// Sets the type fields and the defaults that follow from them. Datetime codes become SQL_DATETIME
// with subcode 1, 2 or 3 and a concise type of 90 plus that subcode: SQL_TYPE_TIMESTAMP gives
// subcode 3, concise 93 and precision 6. Intervals take subcode t - 100, so
// SQL_INTERVAL_DAY_TO_SECOND gives 10. Unknown types return S1092 with the fields already
// overwritten.
StatusCode DescSetConciseType(DescItem* item, int16_t t)
{
    item->conciseType = t;
    item->type = t;
    item->dtCode = 0;
    if (IsCharType(t)) {
        item->length = 1;
        item->precision = 0;
    } else if (t == SQL_NUMERIC || t == SQL_DECIMAL) {
        item->scale = 0;
        item->precision = 38;
    } else if (t == SQL_FLOAT) {
        item->precision = 53;
    } else if (t == SQL_REAL) {
        item->precision = 24;
    } else if (t == SQL_DATE || t == SQL_TYPE_DATE || t == SQL_TIME || t == SQL_TYPE_TIME || t == SQL_TIMESTAMP ||
               t == SQL_TYPE_TIMESTAMP) {
        const int code = t == SQL_DATE || t == SQL_TYPE_DATE ? 1 : t == SQL_TIME || t == SQL_TYPE_TIME ? 2 : 3;
        item->type = SQL_DATETIME;
        item->dtCode = (int16_t)code;
        item->conciseType = (int16_t)(90 + code);
        item->precision = code == 3 ? 6 : 0;
    } else if (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND) {
        item->type = SQL_INTERVAL;
        item->dtCode = (int16_t)(t - 100);
        item->dtPrecision = 2;
        if (IsIntervalWithSeconds(t)) item->precision = 6;
    } else if (t != SQL_C_DEFAULT && !IsPlainType(t)) {
        return SC_S1092_OPTION_TYPE;
    }
    return ST_OK;
}

// Builds the statement binding for column col from the current ARD. A missing, unbound or
// null-target record yields a SQL_C_DEFAULT binding with no buffers, which is still passed to
// StmtSetBinding.
StatusCode StmtApplyColumn(StmtRec* stmt, int col)
{
    const DescItem* item = DescGetItem(stmt->curARD, col);
    ColBinding b{(uint16_t)col, SQL_C_DEFAULT, 0, nullptr, 0, nullptr, nullptr, 0};
    if (item && item->bound && item->dataPtr) {
        b.cType = item->conciseType;
        b.decimalDigits = item->scale;
        b.precision = item->precision;
        b.target = item->dataPtr;
        b.bufferLength = item->octetLength;
        b.octetLengthPtr = item->octetLengthPtr;
        b.indicatorPtr = item->indicatorPtr;
    }
    return StmtSetBinding(stmt, b);
}

// Rebinds parameter n from its APD record and its IPD record, reading size and digits from the
// fields DescRecordParam fills. Example: an IPD of SQL_DECIMAL with precision 10 and scale 2 binds
// size 10 and scale 2, and SQL_TYPE_TIMESTAMP with length 23 and precision 3 binds size 23 and
// scale 3.
StatusCode StmtApplyParam(StmtRec* stmt, int n)
{
    const DescItem* app = DescGetItem(stmt->curAPD, n);
    if (!app || !app->bound) {
        StmtUnbindParam(stmt, n);
        return ST_OK;
    }
    // Grown so that the IPD record read below exists.
    if (DescGrow(stmt->IPD, n) != ST_OK) return SC_S1001_NO_MEMORY;
    const DescItem* imp = DescGetItem(stmt->IPD, n);
    const int t = imp->conciseType;
    // Precision-carrying types keep their size in PRECISION, the others in LENGTH;
    // times keep their fraction digits in PRECISION.
    const bool sizeInPrecision = t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_FLOAT || t == SQL_REAL ||
                                 t == SQL_DOUBLE;
    const bool digitsInPrecision = t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_TIME ||
                                   t == SQL_TIMESTAMP || IsIntervalWithSeconds(t);
    const SQLULEN size = sizeInPrecision ? (SQLULEN)imp->precision : (SQLULEN)imp->length;
    const auto scale = (SQLSMALLINT)(digitsInPrecision ? imp->precision : imp->scale);
    SQLRETURN rc = StmtBindParam(stmt, n, imp->paramType ? imp->paramType : SQL_PARAM_INPUT, app->conciseType,
                                 imp->conciseType, size, scale, app->dataPtr, app->octetLength, app->octetLengthPtr,
                                 app->indicatorPtr);
    if (rc != SQL_SUCCESS) return stmt->pendingCode;
    // A scale set on the APD record is the value's: ODBC never reads it from the structure.
    stmt->params[n - 1].appScale = app->scale;
    return ST_OK;
}

// Drops every column binding and rebuilds them from the current ARD, record 0 included. A nonzero
// array size that differs from the rowset size is pushed to the statement, and whatever size the
// statement then holds is stored back, so a value the statement adjusts becomes the ARD's.
StatusCode StmtApplyARD(StmtRec* stmt)
{
    DescRec* d = stmt->curARD;
    StmtFreeBindings(stmt);
    if (d->arraySize && (SQLULEN)stmt->options[SQL_ROWSET_SIZE] != d->arraySize) {
        const SQLULEN wanted = d->arraySize;
        if (StmtSetOption(stmt, SQL_ROWSET_SIZE, (intptr_t)wanted) == SQL_ERROR) return SC_S1000_GENERAL;
        d->arraySize = (SQLULEN)stmt->options[SQL_ROWSET_SIZE];
    }
    for (int i = 0; i <= d->count; ++i) {
        if (!d->items[i].bound) continue;
        if (StatusCode st = StmtApplyColumn(stmt, i)) return st;
    }
    return ST_OK;
}

// Drops all parameters and rebinds each bound APD record from 1 upward, after growing the IPD to
// the APD's count. The first parameter that fails stops the rest.
StatusCode StmtApplyAPD(StmtRec* stmt)
{
    DescRec* d = stmt->curAPD;
    StmtFreeParams(stmt);
    if (DescGrow(stmt->IPD, d->count) != ST_OK) return SC_S1001_NO_MEMORY;
    for (int i = 1; i <= d->count; ++i) {
        if (!d->items[i].bound) continue;
        if (StatusCode st = StmtApplyParam(stmt, i)) return st;
    }
    return ST_OK;
}

// Records a column bind or unbind in the current ARD. A null target unbinds. Otherwise the record
// is grown into existence and takes the type, the buffer, and one pointer used as both indicator
// and octet length.
StatusCode DescRecordColumn(StmtRec* stmt, int col, SQLSMALLINT cType, void* target, SQLLEN bufLen, SQLLEN* ind)
{
    DescRec* d = stmt->curARD;
    if (!target) {
        // Unbinding the highest bound column lowers the count to the next bound one.
        if (DescItem* item = DescGetItem(d, col)) {
            item->bound = false;
            item->dataPtr = nullptr;
        }
        // Example: count 5 with columns 2 and 5 bound. Unbinding 5 walks down to 2 and truncates
        // there, and the walk stops at 0 without reading record 0.
        if (col == d->count) {
            int n = col;
            while (n > 0 && !d->items[n].bound) --n;
            DescTruncate(d, n);
        }
        return ST_OK;
    }
    if (StatusCode st = DescGrow(d, col)) return st;
    DescItem* item = &d->items[col];
    if (DescSetConciseType(item, cType) != ST_OK) {
        // A C type the fetch judges later: keep it as given.
        item->conciseType = item->type = cType;
    }
    const bool wide = cType == SQL_C_WCHAR;
    // Length excludes the terminator and counts characters for wide text: SQL_C_WCHAR with 42
    // bytes gives 20, SQL_C_CHAR with 10 bytes gives 9, and a result below 0 becomes 0.
    item->length = IsCharType(cType) || cType == SQL_C_BINARY ? (wide ? bufLen / 2 : bufLen) - 1 : bufLen;
    if (item->length < 0) item->length = 0;
    item->octetLength = bufLen;
    item->dataPtr = target;
    item->indicatorPtr = ind;
    item->octetLengthPtr = ind;
    item->bound = true;
    return ST_OK;
}

// Records a parameter bind in both the APD and the IPD. The IPD grows to at least the APD's count,
// so StmtApplyAPD and StmtApplyParam find a record for each APD entry. The fields that take the
// size and digits mirror what StmtApplyParam reads back, and column sizes above 32767 are clamped
// when stored as precision.
StatusCode DescRecordParam(StmtRec* stmt, int n, int paramType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                           SQLULEN columnSize, SQLSMALLINT scale, void* value, SQLLEN bufLen, SQLLEN* octetLen,
                           SQLLEN* ind)
{
    DescRec* app = stmt->curAPD;
    if (StatusCode st = DescGrow(app, n)) return st;
    if (StatusCode st = DescGrow(stmt->IPD, std::max<int>(n, app->count))) return st;
    DescItem* a = &app->items[n];
    if (DescSetConciseType(a, cType) != ST_OK) a->conciseType = a->type = cType;
    a->dataPtr = value;
    a->octetLength = bufLen;
    a->octetLengthPtr = octetLen;
    a->indicatorPtr = ind;
    a->bound = true;
    DescItem* p = &stmt->IPD->items[n];
    if (DescSetConciseType(p, sqlType) != ST_OK) p->conciseType = p->type = sqlType;
    p->paramType = (int16_t)paramType;
    const int t = sqlType;
    if (t == SQL_NUMERIC || t == SQL_DECIMAL) {
        p->precision = (int16_t)std::min<SQLULEN>(columnSize, INT16_MAX);
        p->scale = scale;
    } else if (t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE) {
        p->precision = (int16_t)std::min<SQLULEN>(columnSize, INT16_MAX);
    } else if (t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_TIME || t == SQL_TIMESTAMP ||
               IsIntervalWithSeconds(t)) {
        p->length = (SQLLEN)columnSize;
        p->precision = scale;
    } else {
        p->length = (SQLLEN)columnSize;
        p->scale = scale;
    }
    return ST_OK;
}

// Makes desc the statement's ARD or APD, with null meaning the statement's own implicit one.
// Another statement's auto descriptor gives S1017, a user descriptor of another connection gives
// S1024, and attaching the current one does nothing. Otherwise all bindings are rebuilt from the
// new descriptor; if that fails the descriptor stays attached and the status goes to pendingCode.
SQLRETURN StmtAttachAppDesc(StmtRec* stmt, DescRec* desc, bool rowDesc)
{
    DescRec* own = rowDesc ? stmt->implARD : stmt->implAPD;
    if (!desc) desc = own;
    if (desc->allocType == SQL_DESC_ALLOC_AUTO && desc != own) {
        stmt->pendingCode = SC_S1017_AUTO_DESCRIPTOR;
        return SQL_ERROR;
    }
    if (desc->allocType == SQL_DESC_ALLOC_USER && desc->ownerConn != stmt->ownerConn) {
        stmt->pendingCode = SC_S1024_ATTRIBUTE_VALUE;
        return SQL_ERROR;
    }
    DescRec*& cur = rowDesc ? stmt->curARD : stmt->curAPD;
    if (cur == desc) return SQL_SUCCESS;
    cur = desc;
    StatusCode st = rowDesc ? StmtApplyARD(stmt) : StmtApplyAPD(stmt);
    if (st != ST_OK) {
        stmt->pendingCode = st;
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}
