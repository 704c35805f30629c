// Result columns as the implementation row descriptor describes them: one
// answer per field (StmtColumnField) serves SQLGetDescField on the IRD,
// SQLColAttribute, SQLColAttributes and SQLDescribeCol. Fields the agent
// supplies as extended column attributes are answered from those first.
#include <cstring>

#include "driver/desc.h"
#include "driver/diag.h"
#include "driver/stmt.h"
#include "util/colattr.h"
#include "util/sqlstate.h"
#include "util/type_helpers.h"

namespace {

// Listed in FromExtAttrs and in the override switch of StmtColumnField, so its answer of 0 from
// ColumnDescField is replaced whenever the agent supplies an integer for it.
constexpr int FIELD_BASE_COLUMN = 1053;   // the driver's own: the column of a base table
constexpr int FIELD_EXPRESSION = 1055;    // the driver's own: the column is an expression
// The bookmark's length and octet length for both kinds; a variable bookmark also uses it as its
// precision, and twice it, 8, as its display size.
constexpr int32_t BOOKMARK_BYTES = 4;

// Records the code on the statement for the diagnostics that follow and returns SQL_ERROR, so a
// caller can post and return in one statement.
SQLRETURN Post(StmtRec* stmt, StatusCode code)
{
    stmt->pendingCode = code;
    return SQL_ERROR;
}

// A label that is null or empty falls back to the column's name; SQL_DESC_NAME, SQL_DESC_LABEL and
// SQL_DESC_UNNAMED all answer through this, so they agree.
const char* ShownName(const ColDesc* d) { return d->label && *d->label ? d->label : d->name; }

// Narrow and wide character types alike; only these report SQL_DESC_CASE_SENSITIVE as 1 unless the
// agent supplies a value.
bool IsCharType(int t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}
// Exact numerics are the only types with a scale and a radix of 10, and their signedness is read
// from the descriptor.
bool IsExactNumeric(int t)
{
    return t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT ||
           t == SQL_BIGINT;
}
bool IsApproxNumeric(int t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE; }
// For these types SQL_DESC_PRECISION is the seconds fraction (decimalDigits) rather than the
// column size.
bool HasSecondsFraction(int t)
{
    return t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_TIME || t == SQL_TIMESTAMP ||
           t == SQL_INTERVAL_SECOND || t == SQL_INTERVAL_DAY_TO_SECOND || t == SQL_INTERVAL_HOUR_TO_SECOND ||
           t == SQL_INTERVAL_MINUTE_TO_SECOND;
}

// Bytes a value of the SQL type takes when moved in its default C form:
// character data as many as the library's text of the column can take.
SQLLEN ColumnLength(const ColDesc* d)
{
    // The library's answer is used whenever it is not negative; the switch covers only the types
    // it leaves unknown, for example NUMERIC with columnSize 10 gives 12.
    if (const int64_t octets = SqlTypeOctetLength((SQLSMALLINT)d->sqlType, d->columnSize); octets >= 0) return octets;
    switch (d->sqlType) {
    case SQL_NUMERIC: case SQL_DECIMAL: return (SQLLEN)d->columnSize + 2;
    case SQL_INTEGER: case SQL_REAL: return 4;
    case SQL_SMALLINT: return 2;
    case SQL_FLOAT: case SQL_DOUBLE: return 8;
    case SQL_DATE: case SQL_TIME: case SQL_TYPE_DATE: case SQL_TYPE_TIME: return 6;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: case SQL_GUID: return 16;
    case SQL_BIT: case SQL_TINYINT: return 1;
    case SQL_BIGINT: return 20;
    // 101 to 113 are SQL_INTERVAL_YEAR through SQL_INTERVAL_MINUTE_TO_SECOND, which all answer 28;
    // any other type answers SQL_NO_TOTAL.
    default: return (d->sqlType >= 101 && d->sqlType <= 113) ? 28 : SQL_NO_TOTAL;
    }
}

// Long character data answers SQL_LIKE_ONLY, binary answers SQL_PRED_NONE, and every other type,
// including numbers and dates, SQL_ALL_EXCEPT_LIKE.
SQLLEN Searchable(int t)
{
    switch (t) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: return SQL_SEARCHABLE;
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: return SQL_LIKE_ONLY;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_PRED_NONE;
    default: return SQL_ALL_EXCEPT_LIKE;
    }
}

// The verbose type and the date/time or interval code of a concise type.
SQLLEN VerboseType(int t)
{
    // The ODBC 2 date/time codes map to SQL_DATETIME just as the ODBC 3 ones do.
    if (t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_DATE || t == SQL_TIME ||
        t == SQL_TIMESTAMP)
        return SQL_DATETIME;
    return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND ? SQL_INTERVAL : t;
}
SQLLEN DateTimeCode(int t)
{
    switch (t) {
    case SQL_DATE: case SQL_TYPE_DATE: return SQL_CODE_DATE;
    case SQL_TIME: case SQL_TYPE_TIME: return SQL_CODE_TIME;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return SQL_CODE_TIMESTAMP;
    // An interval's code is its concise type less 100, for example SQL_INTERVAL_YEAR (101) gives
    // 1; types that are neither date/time nor interval give 0.
    default: return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND ? t - 100 : 0;
    }
}

bool IsUnsignedKind(const ColDesc* d)
{
    // VK_BIT counts as unsigned; the flag marks any other kind the descriptor holds as unsigned.
    return d->valueKind == VK_BIT || d->valueKind == VK_UTINYINT || d->valueKind == VK_USHORT ||
           d->valueKind == VK_ULONG || (d->flags & COLDESC_UNSIGNED);
}

// The bookmark column: a 4-byte row number, an integer for fixed bookmarks
// and binary for variable-length ones.
StatusCode BookmarkField(const StmtRec* stmt, int field, ColFieldAnswer* out)
{
    // Any nonzero setting other than SQL_UB_VARIABLE is taken as a fixed bookmark.
    const bool variable = stmt->options[SQL_USE_BOOKMARKS] == SQL_UB_VARIABLE;
    const SQLLEN type = variable ? SQL_BINARY : SQL_INTEGER;
    // Set before the switch so that the text fields handled at the end answer an empty string and
    // numeric fields never report text.
    out->isText = false;
    out->text = "";
    switch (field) {
    case SQL_DESC_CONCISE_TYPE: case SQL_DESC_TYPE: out->num = type; break;
    case SQL_COLUMN_LENGTH: case SQL_DESC_LENGTH: case SQL_DESC_OCTET_LENGTH: out->num = BOOKMARK_BYTES; break;
    // A fixed bookmark answers 10 digits as an integer; a variable one answers its byte count.
    case SQL_COLUMN_PRECISION: case SQL_DESC_PRECISION: out->num = variable ? BOOKMARK_BYTES : 10; break;
    case SQL_DESC_DISPLAY_SIZE: out->num = variable ? 2 * BOOKMARK_BYTES : 10; break;
    case SQL_DESC_NUM_PREC_RADIX: out->num = variable ? 0 : 10; break;
    case SQL_DESC_UNSIGNED: out->num = SQL_TRUE; break;
    case SQL_DESC_NULLABLE: out->num = SQL_NO_NULLS; break;
    case SQL_DESC_SEARCHABLE: out->num = SQL_PRED_NONE; break;
    case SQL_DESC_UPDATABLE: out->num = SQL_ATTR_READONLY; break;
    case SQL_DESC_UNNAMED: out->num = SQL_NAMED; break;
    case SQL_DESC_NAME: case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME:
        out->isText = true;
        out->text = "BOOKMARK";
        break;
    case SQL_DESC_TYPE_NAME: case SQL_DESC_TABLE_NAME: case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX:
    // These fields answer an empty text for the bookmark column.
    case SQL_DESC_LOCAL_TYPE_NAME: out->isText = true; break;
    // Unknown fields answer 0 with ST_OK, so column 0 never reports S1091 as the other columns do.
    default: out->num = 0; break;
    }
    return ST_OK;
}

// The fields whose answer comes from the agent's extended attributes or
// the column's origin, read only when one of them is asked for.
bool FromExtAttrs(int field)
{
    // Every field the override switch in StmtColumnField reads is listed here, so the descriptor
    // is fetched with the flag set whenever an agent attribute may be consulted.
    switch (field) {
    case SQL_DESC_UPDATABLE: case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_ROWVER: case FIELD_BASE_COLUMN:
    case SQL_DESC_CASE_SENSITIVE: case SQL_DESC_SEARCHABLE: case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX: case SQL_DESC_TABLE_NAME: case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME: return true;
    default: return false;
    }
}

// An attribute the agent supplied for the column.
bool ExtInt(const StmtRec* stmt, int field, int col, SQLLEN* out)
{
    int32_t v = 0;
    // When the attribute is missing, out is left untouched, so the caller's default answer stays;
    // a found value is widened from 32 bits.
    if (!ColAttrFind(stmt->colAttrs, stmt->colAttrCount, (int16_t)field, (uint16_t)col, &v, nullptr, nullptr))
        return false;
    *out = v;
    return true;
}
// A missing attribute or a null text both give "", so callers can test the first character without
// a null check.
const char* ExtText(const StmtRec* stmt, int field, int col)
{
    const char* t = nullptr;
    if (!ColAttrFind(stmt->colAttrs, stmt->colAttrCount, (int16_t)field, (uint16_t)col, nullptr, &t, nullptr))
        return "";
    return t ? t : "";
}

SQLRETURN PutText(StmtRec* stmt, void* buf, SQLSMALLINT bufLen, SQLSMALLINT* len, const char* text, ArgSlot width)
{
    // A null text is written as an empty string; truncation posts 01004 only when there is a
    // buffer to cut.
    SQLRETURN rc = CopyNameByWidth(bufLen, buf, text ? text : "", len, width);
    if (rc == SQL_SUCCESS_WITH_INFO && buf) stmt->pendingCode = SC_01004_TRUNCATED;
    // Without a buffer only the length is reported, and the call then always succeeds.
    return buf ? rc : SQL_SUCCESS;
}

// One answer of SQLColAttribute(s): a text into the buffer or a number.
SQLRETURN Answer(StmtRec* stmt, const ColFieldAnswer& a, void* buf, SQLSMALLINT bufLen, SQLSMALLINT* len, SQLLEN* num,
                 ArgSlot width)
{
    if (!a.isText) {
        // Numeric answers ignore the buffer length (applications pass SQL_IS_INTEGER and the like).
        if (num) *num = a.num;
        return SQL_SUCCESS;
    }
    // A negative buffer length is refused only for text answers, since numeric answers never read
    // it.
    if (bufLen < 0) return Post(stmt, SC_S1090_INVALID_LENGTH);
    return PutText(stmt, buf, bufLen, len, a.text, width);
}

}  // namespace

// Answers 0 when the statement is not in state 2 or the count fails; any error is not posted.
int StmtVisibleColumns(StmtRec* stmt)
{
    SQLSMALLINT n = 0;
    if (stmt->state != 2 || StmtNumResultCols(stmt, &n) != ST_OK) return 0;
    return n;
}

// Answers purely from the column's descriptor; StmtColumnField lays the agent's attributes over
// this result afterwards.
StatusCode ColumnDescField(const ColDesc* d, int field, ColFieldAnswer* out)
{
    *out = ColFieldAnswer{false, 0, ""};
    const int t = d->sqlType;
    // A null descriptor string is answered as "", so text answers never carry a null pointer.
    auto text = [out](const char* s) {
        out->isText = true;
        out->text = s ? s : "";
        return ST_OK;
    };
    auto num = [out](SQLLEN v) {
        out->num = v;
        return ST_OK;
    };
    switch (field) {
    case SQL_DESC_CONCISE_TYPE: return num(t);
    case SQL_DESC_TYPE: return num(VerboseType(t));
    case SQL_DESC_DATETIME_INTERVAL_CODE: return num(DateTimeCode(t));
    // 101 to 113 are the interval types, for which the column size is the leading precision; every
    // other type gives 0.
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: return num(t >= SQL_INTERVAL_YEAR && t <= 113 ? d->columnSize : 0);
    // The ODBC 2 length is the transfer size from ColumnLength, while SQL_DESC_LENGTH is the
    // column size, with a negative size reported as 0.
    case SQL_COLUMN_LENGTH: return num(ColumnLength(d));
    case SQL_COLUMN_PRECISION: return num(d->columnSize);
    case SQL_COLUMN_SCALE: return num(d->decimalDigits);
    case SQL_DESC_LENGTH: return num(d->columnSize < 0 ? 0 : d->columnSize);
    // A BIGINT moves as 8 bytes in ODBC 3 (SQL_C_SBIGINT); ODBC 2 moved it as its 20 characters.
    case SQL_DESC_OCTET_LENGTH: return num(t == SQL_BIGINT ? 8 : ColumnLength(d));
    case SQL_DESC_PRECISION:
        // A TIMESTAMP with decimalDigits 3 answers 3; a VARCHAR of size -1 answers 0.
        return num(HasSecondsFraction(t) ? d->decimalDigits : d->columnSize < 0 ? 0 : d->columnSize);
    case SQL_DESC_SCALE: return num(IsExactNumeric(t) ? d->decimalDigits : 0);
    // FLOAT, REAL and DOUBLE answer 2, the exact numerics 10, and every other type 0.
    case SQL_DESC_NUM_PREC_RADIX: return num(IsExactNumeric(t) ? 10 : IsApproxNumeric(t) ? 2 : 0);
    case SQL_DESC_DISPLAY_SIZE: return num(d->displaySize);
    // Nullability is held in the low bits of flags under the mask, as SQL_NO_NULLS, SQL_NULLABLE
    // or SQL_NULLABLE_UNKNOWN.
    case SQL_DESC_NULLABLE: return num(d->flags & COLDESC_NULLABILITY_MASK);
    case SQL_DESC_UNSIGNED:
        // Types that are not numeric answer SQL_TRUE; numbers answer by their value kind, for
        // example SQL_CHAR gives SQL_TRUE and a plain SQL_INTEGER gives SQL_FALSE.
        return num(IsExactNumeric(t) || IsApproxNumeric(t) ? (IsUnsignedKind(d) ? SQL_TRUE : SQL_FALSE) : SQL_TRUE);
    case SQL_DESC_FIXED_PREC_SCALE: return num(SQL_FALSE);
    case SQL_DESC_UPDATABLE: {
        // The stored value is one above the ODBC answer, so 0 means not known: 1 gives
        // SQL_ATTR_READONLY, 2 SQL_ATTR_WRITE, and 0 SQL_ATTR_READWRITE_UNKNOWN.
        int32_t u = (d->flags & COLDESC_UPDATABLE_MASK) >> COLDESC_UPDATABLE_SHIFT;
        return num(u ? u - 1 : SQL_ATTR_READWRITE_UNKNOWN);
    }
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_ROWVER:
    // 0 here is only a default; StmtColumnField replaces it with the agent's value when one
    // exists.
    case FIELD_BASE_COLUMN: return num(0);
    case SQL_DESC_CASE_SENSITIVE: return num(IsCharType(t) ? 1 : 0);
    case SQL_DESC_SEARCHABLE: return num(Searchable(t));
    case SQL_DESC_UNNAMED: return num(ShownName(d)[0] ? SQL_NAMED : SQL_UNNAMED);
    case SQL_DESC_NAME:
    case SQL_DESC_LABEL: return text(ShownName(d));
    case SQL_DESC_BASE_COLUMN_NAME: return text(d->name);
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME: return text(d->baseTableName);
    case SQL_DESC_SCHEMA_NAME: return text(d->schemaName);
    case SQL_DESC_CATALOG_NAME: return text(d->catalogName);
    // The type's name and quoting come with the agent's attributes, which read
    // them from the connection's type information; without it they are empty.
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME: return text("");
    // StmtColAttribute turns this into an answer of 0 for the ODBC 2 numbers below SQL_DESC_COUNT;
    // for descriptor fields it stays an error.
    default: return SC_S1091_DESCRIPTOR_TYPE;
    }
}

// Shared by SQLColAttribute(s) and SQLDescribeCol; it builds the descriptor answer first and then
// replaces fields the agent supplied.
StatusCode StmtColumnField(StmtRec* stmt, int col, int field, ColFieldAnswer* out)
{
    *out = ColFieldAnswer{false, 0, ""};
    if (col == 0) {
        // Column 0 exists only while bookmarks are switched on; otherwise it is an invalid index,
        // 07009.
        if (!stmt->options[SQL_USE_BOOKMARKS]) return SC_07009_DESCRIPTOR_INDEX;
        return BookmarkField(stmt, field, out);
    }
    const ColDesc* d = StmtGetColDesc(stmt, col, FromExtAttrs(field));
    // A code the lookup left on the statement wins over the generic 07009.
    if (!d) return stmt->pendingCode ? stmt->pendingCode : SC_07009_DESCRIPTOR_INDEX;
    StatusCode st = ColumnDescField(d, field, out);
    // Only an unknown field fails here, and then nothing is overlaid.
    if (st != ST_OK) return st;
    // What the agent supplied for the column comes first.
    SQLLEN ext = 0;
    switch (field) {
    case SQL_DESC_UPDATABLE:
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_ROWVER:
    case FIELD_BASE_COLUMN:
    case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_SEARCHABLE:
        // The descriptor's default stays when the agent gave no integer for this column.
        if (ExtInt(stmt, field, col, &ext)) out->num = ext;
        break;
    case SQL_DESC_BASE_COLUMN_NAME:
        // The column's own name where the data source gives it, not its label.
        if (*ExtText(stmt, field, col)) out->text = ExtText(stmt, field, col);
        // A column the agent marks as an expression answers an empty base name, even after the
        // replacement above.
        if (ExtInt(stmt, FIELD_EXPRESSION, col, &ext) && ext == 1) out->text = "";
        break;
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    // These are replaced unconditionally, so without agent attributes they answer "".
    case SQL_DESC_LITERAL_SUFFIX: out->text = ExtText(stmt, field, col); break;
    default: break;
    }
    return ST_OK;
}

SQLRETURN StmtColAttribute(StmtRec* stmt, int col, int field, void* buf, SQLSMALLINT bufLen, SQLSMALLINT* len,
                           SQLLEN* num, ArgSlot width)
{
    // State 2 is set by StmtPrepare and StmtExecute; any other state is a sequence error, S1010.
    if (stmt->state != 2) return Post(stmt, SC_S1010_SEQUENCE);
    // The count needs no column number and answers only through num; the text buffer is untouched.
    if (field == SQL_COLUMN_COUNT || field == SQL_DESC_COUNT) {
        SQLSMALLINT n = 0;
        StatusCode st = StmtNumResultCols(stmt, &n);
        if (st != ST_OK) return Post(stmt, st);
        if (num) *num = n;
        return SQL_SUCCESS;
    }
    // The ODBC 2 numbers that name the same field as a descriptor field.
    switch (field) {
    case SQL_COLUMN_NAME: field = SQL_DESC_NAME; break;
    case SQL_COLUMN_NULLABLE: field = SQL_DESC_NULLABLE; break;
    default: break;
    }
    ColFieldAnswer a{};
    StatusCode st = StmtColumnField(stmt, col, field, &a);
    // SQL_DESC_COUNT (1001) is the first descriptor-only number, so this fallback covers only the
    // ODBC 2 range.
    if (st == SC_S1091_DESCRIPTOR_TYPE && field < SQL_DESC_COUNT) {
        // Other ODBC 2 numbers answer 0.
        a = ColFieldAnswer{false, 0, ""};
        st = ST_OK;
    }
    if (st != ST_OK) return Post(stmt, st);
    return Answer(stmt, a, buf, bufLen, len, num, width);
}

SQLRETURN DoColAttributes(void* rec, const ArgSlot* a)
{
    // Column and field pass through SQLUSMALLINT, so a negative argument arrives as a large number
    // and is rejected as an index or field.
    return StmtColAttribute((StmtRec*)rec, (SQLUSMALLINT)a[0], (SQLUSMALLINT)a[1], (void*)a[2], (SQLSMALLINT)a[3],
                            (SQLSMALLINT*)a[4], (SQLLEN*)a[5], a[6]);
}

SQLRETURN DoColAttribute(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    const int field = (SQLUSMALLINT)a[1];
    // 0 to 18 are also the ODBC 2 numbers; above them only descriptor fields.
    if (field > SQL_COLUMN_LABEL && field != SQL_DESC_COUNT) {
        if (stmt->state != 2) return Post(stmt, SC_S1010_SEQUENCE);
        ColFieldAnswer ans{};
        StatusCode st = StmtColumnField(stmt, (SQLUSMALLINT)a[0], field, &ans);
        if (st != ST_OK) return Post(stmt, st);
        return Answer(stmt, ans, (void*)a[2], (SQLSMALLINT)a[3], (SQLSMALLINT*)a[4], (SQLLEN*)a[5], a[6]);
    }
    return DoColAttributes(rec, a);
}

SQLRETURN DoDescribeCol(void* rec, const ArgSlot* a)
{
    auto* stmt = (StmtRec*)rec;
    const int col = (SQLUSMALLINT)a[0];
    auto* name = (char*)a[1];
    auto bufLen = (SQLSMALLINT)a[2];
    auto* nameLen = (SQLSMALLINT*)a[3];
    auto* type = (SQLSMALLINT*)a[4];
    auto* size = (SQLULEN*)a[5];
    auto* digits = (SQLSMALLINT*)a[6];
    auto* nullable = (SQLSMALLINT*)a[7];
    if (stmt->state != 2) return Post(stmt, SC_S1010_SEQUENCE);
    // The buffer length is checked before any field is read, even when no name buffer is given.
    if (bufLen < 0) return Post(stmt, SC_S1090_INVALID_LENGTH);
    ColFieldAnswer t{}, s{}, dd{}, n{}, nm{};
    // The five fields are read in turn and the first failure stops the chain; on failure no output
    // argument is written.
    StatusCode st = StmtColumnField(stmt, col, SQL_DESC_CONCISE_TYPE, &t);
    // SQL_COLUMN_PRECISION answers the raw column size, which can be negative; the size below
    // clamps it, so -1 becomes 0.
    if (st == ST_OK) st = StmtColumnField(stmt, col, SQL_COLUMN_PRECISION, &s);
    if (st == ST_OK) st = StmtColumnField(stmt, col, SQL_COLUMN_SCALE, &dd);
    if (st == ST_OK) st = StmtColumnField(stmt, col, SQL_DESC_NULLABLE, &n);
    if (st == ST_OK) st = StmtColumnField(stmt, col, SQL_DESC_NAME, &nm);
    if (st != ST_OK) return Post(stmt, st);
    if (type) *type = (SQLSMALLINT)t.num;
    if (size) *size = (SQLULEN)(s.num < 0 ? 0 : s.num);
    if (digits) *digits = (SQLSMALLINT)dd.num;
    if (nullable) *nullable = (SQLSMALLINT)n.num;
    // The name is always written narrow; a cut name posts 01004 and returns SQL_SUCCESS_WITH_INFO.
    return PutText(stmt, name, bufLen, nameLen, nm.text, WIDTH_NARROW);
}
