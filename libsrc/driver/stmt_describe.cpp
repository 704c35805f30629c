// SQLDescribeCol, SQLColAttribute and SQLColAttributes: result columns described
// from the agent's column descriptions.
#include <cstring>

#include "driver/catalog.h"
#include "driver/diag.h"
#include "driver/stmt.h"
#include "util/sqlstate.h"

namespace {

SQLRETURN Post(StmtRec* stmt, StatusCode code)
{
    stmt->pendingCode = code;
    return SQL_ERROR;
}

const char* ShownName(const ColDesc* d) { return d->label && *d->label ? d->label : d->name; }

// Bytes a value of the SQL type takes when moved in its default C form.
SQLLEN ColumnLength(const ColDesc* d)
{
    switch (d->sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return d->columnSize;
    case SQL_NUMERIC: case SQL_DECIMAL: return (SQLLEN)d->columnSize + 2;
    case SQL_INTEGER: case SQL_REAL: return 4;
    case SQL_SMALLINT: return 2;
    case SQL_FLOAT: case SQL_DOUBLE: return 8;
    case SQL_DATE: case SQL_TIME: case SQL_TYPE_DATE: case SQL_TYPE_TIME: return 6;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: case SQL_GUID: return 16;
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: return 2 * (SQLLEN)d->columnSize;
    case SQL_BIT: case SQL_TINYINT: return 1;
    case SQL_BIGINT: return 20;
    default: return (d->sqlType >= 101 && d->sqlType <= 113) ? 28 : SQL_NO_TOTAL;
    }
}

SQLLEN Searchable(const ColDesc* d)
{
    switch (d->sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: return SQL_SEARCHABLE;
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: return SQL_LIKE_ONLY;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_PRED_NONE;
    default: return SQL_ALL_EXCEPT_LIKE;
    }
}

// The verbose type of a concise one (datetime types share SQL_DATETIME).
SQLLEN VerboseType(int32_t t)
{
    return (t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_DATE || t == SQL_TIME ||
            t == SQL_TIMESTAMP)
               ? SQL_DATETIME
               : t;
}

SQLRETURN PutText(StmtRec* stmt, void* buf, SQLSMALLINT bufLen, SQLSMALLINT* len, const char* text, ArgSlot width)
{
    SQLRETURN rc = CopyNameByWidth(bufLen, buf, text ? text : "", len, width);
    if (rc == SQL_SUCCESS_WITH_INFO && buf) stmt->pendingCode = SC_01004_TRUNCATED;
    return buf ? rc : SQL_SUCCESS;
}

// A column of the type-information row of the column's SQL type.
SQLRETURN PutTypeInfo(StmtRec* stmt, int column, const ColDesc* d, void* buf, SQLSMALLINT bufLen, SQLSMALLINT* len,
                      ArgSlot width)
{
    char text[256];
    if (GetTypeInfoColumn(stmt->ownerConn, column, d->sqlType, text, sizeof text, nullptr) == SQL_ERROR) *text = 0;
    return PutText(stmt, buf, bufLen, len, text, width);
}

SQLRETURN NumAnswer(SQLLEN* num, SQLLEN v)
{
    if (num) *num = v;
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN StmtColAttribute(StmtRec* stmt, int col, int field, void* buf, SQLSMALLINT bufLen, SQLSMALLINT* len,
                           SQLLEN* num, ArgSlot width)
{
    if (stmt->state != 2) return Post(stmt, SC_S1010_SEQUENCE);
    if (bufLen < 0) return Post(stmt, SC_S1090_INVALID_LENGTH);
    if (field == SQL_COLUMN_COUNT) {
        SQLSMALLINT n = 0;
        StatusCode st = StmtNumResultCols(stmt, &n);
        if (st != ST_OK) return Post(stmt, st);
        return NumAnswer(num, n);
    }
    const ColDesc* d = StmtGetColDesc(stmt, col);
    if (!d) return SQL_ERROR;
    switch (field) {
    case SQL_COLUMN_NAME:
    case SQL_COLUMN_LABEL: return PutText(stmt, buf, bufLen, len, ShownName(d), width);
    case SQL_COLUMN_TYPE: return NumAnswer(num, d->sqlType);
    case SQL_COLUMN_LENGTH: return NumAnswer(num, ColumnLength(d));
    case SQL_COLUMN_PRECISION: return NumAnswer(num, d->columnSize);
    case SQL_COLUMN_SCALE: return NumAnswer(num, d->decimalDigits);
    case SQL_COLUMN_DISPLAY_SIZE: return NumAnswer(num, d->displaySize);
    case SQL_COLUMN_NULLABLE: return NumAnswer(num, d->flags & COLDESC_NULLABILITY_MASK);
    case SQL_COLUMN_UNSIGNED:
        return NumAnswer(num, (d->valueKind == VK_BIT || d->valueKind == VK_UTINYINT || d->valueKind == VK_USHORT ||
                               d->valueKind == VK_ULONG) ? SQL_TRUE : SQL_FALSE);
    case SQL_COLUMN_UPDATABLE: {
        int32_t u = (d->flags & COLDESC_UPDATABLE_MASK) >> COLDESC_UPDATABLE_SHIFT;
        return NumAnswer(num, u ? u - 1 : SQL_ATTR_READWRITE_UNKNOWN);
    }
    case SQL_COLUMN_SEARCHABLE: return NumAnswer(num, Searchable(d));
    case SQL_COLUMN_TABLE_NAME: return PutText(stmt, buf, bufLen, len, d->baseTableName, width);
    case SQL_COLUMN_OWNER_NAME: return PutText(stmt, buf, bufLen, len, d->schemaName, width);
    case SQL_COLUMN_QUALIFIER_NAME: return PutText(stmt, buf, bufLen, len, d->catalogName, width);
    case SQL_COLUMN_TYPE_NAME: return PutTypeInfo(stmt, 1, d, buf, bufLen, len, width);
    default: return NumAnswer(num, 0);
    }
}

SQLRETURN DoColAttributes(void* rec, const ArgSlot* a)
{
    return StmtColAttribute((StmtRec*)rec, (SQLUSMALLINT)a[0], (SQLUSMALLINT)a[1], (void*)a[2], (SQLSMALLINT)a[3],
                            (SQLSMALLINT*)a[4], (SQLLEN*)a[5], a[6]);
}

SQLRETURN DoColAttribute(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    int col = (SQLUSMALLINT)a[0];
    int field = (SQLUSMALLINT)a[1];
    void* buf = (void*)a[2];
    auto bufLen = (SQLSMALLINT)a[3];
    auto* len = (SQLSMALLINT*)a[4];
    auto* num = (SQLLEN*)a[5];
    ArgSlot width = a[6];
    auto attr = [&](int f) { return StmtColAttribute(stmt, col, f, buf, bufLen, len, num, width); };
    switch (field) {
    case 0:
    case SQL_DESC_COUNT: return attr(SQL_COLUMN_COUNT);
    case 1:
    case SQL_DESC_NAME: return attr(SQL_COLUMN_NAME);
    case 7:
    case SQL_DESC_NULLABLE: return attr(SQL_COLUMN_NULLABLE);
    default: break;
    }
    if ((field >= 2 && field <= 6) || (field >= 8 && field <= 18) || field == 35 || field == 1053) return attr(field);
    if (stmt->state != 2) return Post(stmt, SC_S1010_SEQUENCE);
    if (bufLen < 0) return Post(stmt, SC_S1090_INVALID_LENGTH);
    const ColDesc* d = nullptr;
    switch (field) {
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_TYPE:
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE:
    case SQL_DESC_UNNAMED:
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
        if (!(d = StmtGetColDesc(stmt, col))) return SQL_ERROR;
        break;
    default:
        return Post(stmt, SC_S1091_DESCRIPTOR_TYPE);
    }
    switch (field) {
    case SQL_DESC_BASE_COLUMN_NAME: return PutText(stmt, buf, bufLen, len, d->name, width);
    case SQL_DESC_BASE_TABLE_NAME: return PutText(stmt, buf, bufLen, len, d->baseTableName, width);
    case SQL_DESC_LITERAL_PREFIX: return PutTypeInfo(stmt, 4, d, buf, bufLen, len, width);
    case SQL_DESC_LITERAL_SUFFIX: return PutTypeInfo(stmt, 5, d, buf, bufLen, len, width);
    case SQL_DESC_LOCAL_TYPE_NAME: return PutText(stmt, buf, bufLen, len, "", width);
    case SQL_DESC_TYPE: return NumAnswer(num, VerboseType(d->sqlType));
    case SQL_DESC_PRECISION: return NumAnswer(num, d->columnSize);
    case SQL_DESC_SCALE: return NumAnswer(num, d->decimalDigits);
    case SQL_DESC_UNNAMED: return NumAnswer(num, d->name[0] ? SQL_NAMED : SQL_UNNAMED);
    case SQL_DESC_NUM_PREC_RADIX: {
        bool exact = d->sqlType == SQL_NUMERIC || d->sqlType == SQL_DECIMAL || d->sqlType == SQL_INTEGER ||
                     d->sqlType == SQL_SMALLINT || d->sqlType == SQL_TINYINT || d->sqlType == SQL_BIGINT;
        bool approx = d->sqlType == SQL_FLOAT || d->sqlType == SQL_REAL || d->sqlType == SQL_DOUBLE;
        return NumAnswer(num, exact ? 10 : approx ? 2 : 0);
    }
    case SQL_DESC_LENGTH: return NumAnswer(num, d->columnSize);
    default: return NumAnswer(num, ColumnLength(d));  // SQL_DESC_OCTET_LENGTH
    }
}

SQLRETURN DoDescribeCol(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    int col = (SQLUSMALLINT)a[0];
    auto* name = (char*)a[1];
    auto bufLen = (SQLSMALLINT)a[2];
    auto* nameLen = (SQLSMALLINT*)a[3];
    auto* type = (SQLSMALLINT*)a[4];
    auto* size = (SQLULEN*)a[5];
    auto* digits = (SQLSMALLINT*)a[6];
    auto* nullable = (SQLSMALLINT*)a[7];
    if (stmt->state != 2) return Post(stmt, SC_S1010_SEQUENCE);
    if (bufLen < 0) return Post(stmt, SC_S1090_INVALID_LENGTH);
    const ColDesc* d = StmtGetColDesc(stmt, col);
    if (!d) return SQL_ERROR;
    if (type) *type = (SQLSMALLINT)d->sqlType;
    if (size) *size = (SQLULEN)(d->columnSize < 0 ? 0 : d->columnSize);
    if (digits) *digits = d->decimalDigits;
    if (nullable) *nullable = (SQLSMALLINT)(d->flags & COLDESC_NULLABILITY_MASK);
    return PutText(stmt, name, bufLen, nameLen, ShownName(d), WIDTH_NARROW);
}
