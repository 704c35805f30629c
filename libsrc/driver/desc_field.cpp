// SQLGetDescField / SQLSetDescField and the record and copy functions built on
// them. Which kind of descriptor may read or write a field, and at what width
// it travels, is one table.
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/desc.h"
#include "driver/diag.h"
#include "driver/env.h"
#include "util/sqlstate.h"
#include "util/str_util.h"
#include "util/type_helpers.h"
#include "util/utf.h"

namespace {

// How a field's value travels through the caller's buffer. S16 travels as SQLSMALLINT, I32 as
// SQLINTEGER, ULen and Len both as SQLLEN, and Ptr as SQLPOINTER. Text is copied by
// CopyNameByWidth. PutValue writes ULen and Len the same way.
enum class Width : uint8_t { S16, I32, ULen, Len, Ptr, Text };

// Kind bits.
constexpr uint8_t K_ARD = 1, K_APD = 2, K_IRD = 4, K_IPD = 8;
// An application descriptor attached nowhere, or attached as both ARD and APD, reads as K_APP. It
// therefore passes every test that either application kind passes.
constexpr uint8_t K_APP = K_ARD | K_APD, K_IMP = K_IRD | K_IPD, K_ALL = K_APP | K_IMP;
// Every kind but the IRD. It marks fields the application may change in an ARD, an APD or an IPD.
constexpr uint8_t K_SETTABLE = K_APP | K_IPD;

// One row per field. header marks fields kept on the descriptor itself, which ignore the record
// number. read and write are kind masks tested with & against KindOf. A write mask of 0 means no
// kind may set the field.
struct DescFieldRule {
    int16_t field;
    Width width;
    bool header;
    uint8_t read;    // kinds that may read it
    uint8_t write;   // kinds that may write it
};

// A field missing from this table answers S1091 on both get and set. DoCopyDesc dereferences
// FindField's result for every field it copies, so each of those fields must stay listed here.
constexpr DescFieldRule kFields[] = {
    {SQL_DESC_ALLOC_TYPE, Width::S16, true, K_ALL, 0},
    {SQL_DESC_ARRAY_SIZE, Width::ULen, true, K_APP, K_APP},
    {SQL_DESC_ARRAY_STATUS_PTR, Width::Ptr, true, K_ALL, K_ALL},
    {SQL_DESC_BIND_OFFSET_PTR, Width::Ptr, true, K_APP, K_APP},
    {SQL_DESC_BIND_TYPE, Width::I32, true, K_APP, K_APP},
    {SQL_DESC_COUNT, Width::S16, true, K_ALL, K_SETTABLE},
    {SQL_DESC_ROWS_PROCESSED_PTR, Width::Ptr, true, K_IMP, K_IMP},
    {SQL_DESC_AUTO_UNIQUE_VALUE, Width::I32, false, K_IRD, 0},
    {SQL_DESC_BASE_COLUMN_NAME, Width::Text, false, K_IRD, 0},
    {SQL_DESC_BASE_TABLE_NAME, Width::Text, false, K_IRD, 0},
    {SQL_DESC_CASE_SENSITIVE, Width::I32, false, K_IMP, 0},
    {SQL_DESC_CATALOG_NAME, Width::Text, false, K_IRD, 0},
    {SQL_DESC_CONCISE_TYPE, Width::S16, false, K_ALL, K_SETTABLE},
    {SQL_DESC_DATA_PTR, Width::Ptr, false, K_APP, K_APP},
    {SQL_DESC_DATETIME_INTERVAL_CODE, Width::S16, false, K_ALL, K_SETTABLE},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, Width::I32, false, K_ALL, K_SETTABLE},
    {SQL_DESC_DISPLAY_SIZE, Width::Len, false, K_IRD, 0},
    {SQL_DESC_FIXED_PREC_SCALE, Width::S16, false, K_IMP, 0},
    {SQL_DESC_INDICATOR_PTR, Width::Ptr, false, K_APP, K_APP},
    {SQL_DESC_LABEL, Width::Text, false, K_IRD, 0},
    {SQL_DESC_LENGTH, Width::ULen, false, K_ALL, K_SETTABLE},
    {SQL_DESC_LITERAL_PREFIX, Width::Text, false, K_IRD, 0},
    {SQL_DESC_LITERAL_SUFFIX, Width::Text, false, K_IRD, 0},
    {SQL_DESC_LOCAL_TYPE_NAME, Width::Text, false, K_IMP, 0},
    {SQL_DESC_NAME, Width::Text, false, K_IMP, K_IPD},
    {SQL_DESC_NULLABLE, Width::S16, false, K_IMP, 0},
    {SQL_DESC_NUM_PREC_RADIX, Width::I32, false, K_ALL, K_SETTABLE},
    {SQL_DESC_OCTET_LENGTH, Width::Len, false, K_ALL, K_SETTABLE},
    {SQL_DESC_OCTET_LENGTH_PTR, Width::Ptr, false, K_APP, K_APP},
    {SQL_DESC_PARAMETER_TYPE, Width::S16, false, K_IPD, K_IPD},
    {SQL_DESC_PRECISION, Width::S16, false, K_ALL, K_SETTABLE},
    {SQL_DESC_ROWVER, Width::S16, false, K_IMP, 0},
    {SQL_DESC_SCALE, Width::S16, false, K_ALL, K_SETTABLE},
    {SQL_DESC_SCHEMA_NAME, Width::Text, false, K_IRD, 0},
    {SQL_DESC_SEARCHABLE, Width::S16, false, K_IRD, 0},
    {SQL_DESC_TABLE_NAME, Width::Text, false, K_IRD, 0},
    {SQL_DESC_TYPE, Width::S16, false, K_ALL, K_SETTABLE},
    {SQL_DESC_TYPE_NAME, Width::Text, false, K_IMP, 0},
    {SQL_DESC_UNNAMED, Width::S16, false, K_IMP, K_IPD},
    {SQL_DESC_UNSIGNED, Width::S16, false, K_IMP, 0},
    {SQL_DESC_UPDATABLE, Width::S16, false, K_IRD, 0},
};

const DescFieldRule* FindField(int field)
{
    // Linear search; the first row whose field matches is returned.
    for (const DescFieldRule& r : kFields)
        if (r.field == field) return &r;
    return nullptr;
}

// The status is only stored, as the descriptor's pendingCode, and the caller gets SQL_ERROR.
// Warnings bypass this: they set pendingCode directly and return SQL_SUCCESS_WITH_INFO.
SQLRETURN Post(DescRec* desc, StatusCode code)
{
    desc->pendingCode = code;
    return SQL_ERROR;
}

// The kind a descriptor acts as: an application-allocated one is the ARD or
// APD of the statements it is attached to, either while attached nowhere.
uint8_t KindOf(DescRec* desc)
{
    switch (desc->descType) {
    case DESC_ARD: return K_ARD;
    case DESC_APD: return K_APD;
    case DESC_IRD: return K_IRD;
    case DESC_IPD: return K_IPD;
    default: break;
    }
    // Example: a user descriptor that is one statement's ARD and another's APD yields K_ARD |
    // K_APD, which is K_APP. That is the same answer it gives while attached nowhere.
    uint8_t k = 0;
    DescForAttached(desc, [&](StmtRec*, bool row) {
        k |= row ? K_ARD : K_APD;
        return ST_OK;
    });
    return k ? k : K_APP;
}

// True for K_APP too, since K_APP contains the K_ARD bit. An unattached user descriptor therefore
// accepts record 0.
bool IsRowKind(uint8_t k) { return k & (K_ARD | K_IRD); }

// The statement's description of parameter n, when it has one.
const ColDesc* ParamDescOf(const StmtRec* stmt, int n)
{
    // Without valid descriptions the caller falls back to the IPD record and to what its type
    // implies.
    if (!stmt || !stmt->paramDescsValid) return nullptr;
    return StmtGetParamDesc(const_cast<StmtRec*>(stmt), n, false);
}

// v carries numbers and p carries pointers. Text fields write nothing here and go through PutText
// instead.
SQLRETURN PutValue(const DescFieldRule& r, void* out, SQLINTEGER* len, SQLLEN v, void* p)
{
    // Integer and pointer fields are written at their width whatever the buffer length says.
    switch (r.width) {
    // Example: SQL_DESC_COUNT of 5 stores a 2-byte 5 and sets *len to 2.
    case Width::S16: *(SQLSMALLINT*)out = (SQLSMALLINT)v; if (len) *len = sizeof(SQLSMALLINT); break;
    case Width::I32: *(SQLINTEGER*)out = (SQLINTEGER)v; if (len) *len = sizeof(SQLINTEGER); break;
    case Width::ULen:
    case Width::Len: *(SQLLEN*)out = v; if (len) *len = sizeof(SQLLEN); break;
    case Width::Ptr: *(SQLPOINTER*)out = p; if (len) *len = sizeof(SQLPOINTER); break;
    case Width::Text: break;
    }
    return SQL_SUCCESS;
}

SQLRETURN PutText(DescRec* desc, const char* text, void* out, SQLINTEGER bufLen, SQLINTEGER* len, ArgSlot width)
{
    // A negative length is refused before anything is copied.
    if (bufLen < 0) return Post(desc, SC_S1090_INVALID_LENGTH);
    SQLSMALLINT n = 0;
    // A null text reads as an empty string.
    SQLRETURN rc = CopyNameByWidth(bufLen, out, text ? text : "", &n, width);
    if (len) *len = n;
    // Truncation is reported as 01004 only when there was a buffer. A call with out null just
    // measures the text and succeeds, with the full length in *len.
    if (rc == SQL_SUCCESS_WITH_INFO && out) {
        desc->pendingCode = SC_01004_TRUNCATED;
        return rc;
    }
    return SQL_SUCCESS;
}

// A record field of an application descriptor or an IPD as the record holds it.
bool ItemField(const DescItem& it, int field, SQLLEN* v, void** p, const char** t)
{
    // Returns false, leaving v, p and t untouched, for fields the record does not keep, so the
    // caller can answer them elsewhere.
    switch (field) {
    case SQL_DESC_CONCISE_TYPE: *v = it.conciseType; return true;
    case SQL_DESC_TYPE: *v = it.type; return true;
    case SQL_DESC_DATETIME_INTERVAL_CODE: *v = it.dtCode; return true;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: *v = it.dtPrecision; return true;
    case SQL_DESC_LENGTH: *v = it.length; return true;
    case SQL_DESC_OCTET_LENGTH: *v = it.octetLength; return true;
    case SQL_DESC_PRECISION: *v = it.precision; return true;
    case SQL_DESC_SCALE: *v = it.scale; return true;
    case SQL_DESC_NUM_PREC_RADIX: *v = it.radix; return true;
    case SQL_DESC_PARAMETER_TYPE: *v = it.paramType; return true;
    // Any non-empty name reads as SQL_NAMED, whatever unnamed holds.
    case SQL_DESC_UNNAMED: *v = it.name && *it.name ? SQL_NAMED : it.unnamed; return true;
    case SQL_DESC_NAME: *t = it.name ? it.name : ""; return true;
    case SQL_DESC_DATA_PTR: *p = it.dataPtr; return true;
    case SQL_DESC_INDICATOR_PTR: *p = it.indicatorPtr; return true;
    case SQL_DESC_OCTET_LENGTH_PTR: *p = it.octetLengthPtr; return true;
    default: return false;
    }
}

// The IPD's answer for a field its record does not keep: the parameter's
// description where the statement has one, else what follows from the type.
void ParamField(const ColDesc* d, const DescItem& it, int field, SQLLEN* v, const char** t)
{
    // The description's SQL type wins over the record's concise type.
    const int type = d ? d->sqlType : it.conciseType;
    const bool chars = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WCHAR ||
                       type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
    switch (field) {
    // Without a description every parameter reads as SQL_NULLABLE.
    case SQL_DESC_NULLABLE: *v = d ? (d->flags & COLDESC_NULLABILITY_MASK) : SQL_NULLABLE; break;
    case SQL_DESC_CASE_SENSITIVE: *v = chars ? SQL_TRUE : SQL_FALSE; break;
    // SQL_FALSE only for the listed numeric types. Character, binary, date and unknown types all
    // read SQL_TRUE.
    case SQL_DESC_UNSIGNED:
        *v = type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_INTEGER || type == SQL_SMALLINT ||
                     type == SQL_TINYINT || type == SQL_BIGINT || type == SQL_FLOAT || type == SQL_REAL ||
                     type == SQL_DOUBLE
                 ? SQL_FALSE
                 : SQL_TRUE;
        break;
    // Type names are always empty here.
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME: *t = ""; break;
    // Any other field, such as SQL_DESC_ROWVER or SQL_DESC_FIXED_PREC_SCALE, reads 0.
    default: *v = 0; break;
    }
}

SQLRETURN GetRecordField(DescRec* desc, uint8_t kind, const DescFieldRule& r, int rec, void* out, SQLINTEGER bufLen,
                         SQLINTEGER* len, ArgSlot width)
{
    SQLLEN v = 0;
    void* p = nullptr;
    const char* t = nullptr;
    // The IRD keeps no records of its own. Every answer comes from the statement's result columns.
    // A record above the visible count is SQL_NO_DATA, and S1002 is reported as a descriptor index
    // error.
    if (kind == K_IRD) {
        StmtRec* stmt = desc->ownerStmt;
        if (rec > StmtVisibleColumns(stmt)) return SQL_NO_DATA;
        ColFieldAnswer a{};
        StatusCode st = StmtColumnField(stmt, rec, r.field, &a);
        if (st != ST_OK) return Post(desc, st == SC_S1002_INVALID_COLUMN ? SC_07009_DESCRIPTOR_INDEX : st);
        if (a.isText) return PutText(desc, a.text, out, bufLen, len, width);
        return PutValue(r, out, len, a.num, nullptr);
    }
    // An IPD record can be answered from the parameter description, from the record, or from both.
    // If neither exists the record is past the end.
    if (kind == K_IPD) {
        const ColDesc* d = ParamDescOf(desc->ownerStmt, rec);
        const DescItem* it = DescGetItem(desc, rec);
        if (!d && !it) return SQL_NO_DATA;
        const DescItem blank{};
        // A blank record stands in when the server described the parameter but the application
        // never touched it.
        const DescItem& item = it ? *it : blank;
        // The description answers until the application types the record itself.
        const bool typed = it && it->conciseType != 0;
        ColFieldAnswer a{};
        // SQL_DESC_NAME and SQL_DESC_UNNAMED always come from the record. Example: a parameter
        // described as SQL_INTEGER on a record with concise type 0 reads SQL_DESC_TYPE from the
        // description. Once the application sets a concise type, the record answers instead.
        if (d && !typed && r.field != SQL_DESC_NAME && r.field != SQL_DESC_UNNAMED &&
            ColumnDescField(d, r.field, &a) == ST_OK) {
            v = a.num;
            t = a.text;
        } else if (!ItemField(item, r.field, &v, &p, &t)) {
            ParamField(d, item, r.field, &v, &t);
        }
    } else {
        // Every record field the table lets an application kind read is one ItemField keeps, so
        // its result needs no check here.
        const DescItem* it = DescGetItem(desc, rec);
        if (!it) return SQL_NO_DATA;
        ItemField(*it, r.field, &v, &p, &t);
    }
    // A text field with no answer (t still null) goes out as an empty string through PutText.
    if (r.width == Width::Text) return PutText(desc, t, out, bufLen, len, width);
    return PutValue(r, out, len, v, p);
}

int CountOf(DescRec* desc, uint8_t kind)
{
    // The IRD counts the columns the application sees.
    if (kind == K_IRD) return StmtVisibleColumns(desc->ownerStmt);
    if (kind == K_IPD) {
        const StmtRec* s = desc->ownerStmt;
        // The IPD counts the greater of the records it keeps and the parameters described.
        // Example: 2 records and 3 described parameters give 3.
        const int described = s && s->paramDescsValid ? s->paramDescCount : 0;
        return std::max<int>(desc->count, described);
    }
    return desc->count;
}

// ---- writing ------------------------------------------------------------

// Applies a changed array field of an application descriptor to a statement it is attached to.
StatusCode ApplyHeader(StmtRec* stmt, bool row, DescRec* desc, int field)
{
    // Of the header fields, only SQL_DESC_ARRAY_SIZE has an effect on statements.
    if (field != SQL_DESC_ARRAY_SIZE) return ST_OK;
    if (row) {
        // Row descriptors go through the statement's SQL_ROWSET_SIZE option. The option is then
        // read back, so the descriptor holds whatever size the statement actually kept.
        if (StmtSetOption(stmt, SQL_ROWSET_SIZE, (intptr_t)desc->arraySize) == SQL_ERROR) return stmt->pendingCode;
        desc->arraySize = (SQLULEN)stmt->options[SQL_ROWSET_SIZE];
        return ST_OK;
    }
    constexpr uint32_t CAP_PARAM_OP = 0x0004;
    // A parameter array size other than 1 needs the CAP_PARAM_OP bit in the connection's cn_caps.
    if (desc->arraySize != 1 && !(stmt->ownerConn->cn_caps & CAP_PARAM_OP)) return SC_S1C00_NOT_CAPABLE;
    return ST_OK;
}

SQLRETURN SetHeaderField(DescRec* desc, uint8_t kind, int field, void* value)
{
    const auto v = (intptr_t)value;
    switch (field) {
    case SQL_DESC_ARRAY_SIZE: {
        // A zero array size is accepted and changes nothing.
        if (v == 0) return SQL_SUCCESS;
        const SQLULEN old = desc->arraySize;
        desc->arraySize = (SQLULEN)v;
        // The walk stops at the first statement that fails. On failure only the descriptor's own
        // size is put back; statements visited earlier keep what they applied.
        StatusCode st = DescForAttached(desc, [&](StmtRec* s, bool row) -> StatusCode { return ApplyHeader(s, row, desc, field); });
        if (st != ST_OK) {
            desc->arraySize = old;
            return Post(desc, st);
        }
        // A statement that keeps another size for now says so.
        if (desc->arraySize != (SQLULEN)v) {
            desc->pendingCode = SC_01S02_OPTION_CHANGED;
            return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
    }
    case SQL_DESC_ARRAY_STATUS_PTR: desc->arrayStatusPtr = (SQLUSMALLINT*)value; return SQL_SUCCESS;
    case SQL_DESC_BIND_OFFSET_PTR: desc->bindOffsetPtr = (SQLULEN*)value; return SQL_SUCCESS;
    case SQL_DESC_BIND_TYPE: desc->bindType = v; return SQL_SUCCESS;
    case SQL_DESC_ROWS_PROCESSED_PTR: desc->rowsProcessedPtr = (SQLULEN*)value; return SQL_SUCCESS;
    case SQL_DESC_COUNT: {
        // The count must fit in 0..INT16_MAX.
        if (v < 0 || v > INT16_MAX) return Post(desc, SC_07009_DESCRIPTOR_INDEX);
        if (v > desc->count) {
            if (StatusCode st = DescGrow(desc, (int)v)) return Post(desc, st);
        } else {
            // Records above the count are gone, and with them their bindings.
            DescTruncate(desc, (int)v);
        }
        // Every attached statement rebinds to the new count. For an APD, the statement's IPD is
        // first grown to the APD's count.
        StatusCode st = DescForAttached(desc, [&](StmtRec* s, bool row) -> StatusCode {
            if (row) return StmtApplyARD(s);
            return DescGrow(s->IPD, desc->count) == ST_OK ? StmtApplyAPD(s) : SC_S1001_NO_MEMORY;
        });
        // A change to an IPD's count makes its own statement reapply its parameter bindings.
        if (kind == K_IPD && desc->ownerStmt) st = StmtApplyAPD(desc->ownerStmt);
        return st == ST_OK ? SQL_SUCCESS : Post(desc, st);
    }
    // Header fields with no case here are refused as S1091.
    default: return Post(desc, SC_S1091_DESCRIPTOR_TYPE);
    }
}

StatusCode SetName(DescItem* item, void* value, SQLINTEGER len, ArgSlot width)
{
    char* copy = nullptr;
    if (value) {
        // A wide length counts bytes, so it is halved to characters. SQL_NTS maps to each
        // duplicator's own terminator marker.
        if (width == WIDTH_WIDE) {
            copy = utf8_DupFromWideN((const uint16_t*)value, len == SQL_NTS ? UTF_NTS : len / 2);
        } else if (str_DupN(&copy, (const char*)value, len == SQL_NTS ? -1 : len) != ST_OK) {
            copy = nullptr;
        }
        // If the copy cannot be allocated, the old name is kept and S1001 is returned.
        if (!copy) return SC_S1001_NO_MEMORY;
    }
    free(item->name);
    item->name = copy;
    // A non-empty name marks the record SQL_NAMED. Clearing the name leaves unnamed as it was.
    if (copy && *copy) item->unnamed = SQL_NAMED;
    return ST_OK;
}

StatusCode SetItemField(DescItem* item, uint8_t kind, int field, void* value, SQLINTEGER len, ArgSlot width)
{
    const auto v = (intptr_t)value;
    // Any field but the deferred pointers leaves an application record unbound.
    const bool deferred =
        field == SQL_DESC_DATA_PTR || field == SQL_DESC_INDICATOR_PTR || field == SQL_DESC_OCTET_LENGTH_PTR;
    // On an application record, any field except the three deferred pointers drops the binding and
    // clears dataPtr. After such a change the record binds again only when SQL_DESC_DATA_PTR is
    // set. DoSetDescRec relies on this by setting the data pointer last.
    if ((kind & K_APP) && !deferred) {
        item->bound = false;
        item->dataPtr = nullptr;
    }
    switch (field) {
    case SQL_DESC_CONCISE_TYPE: return DescSetConciseType(item, (int16_t)v);
    case SQL_DESC_TYPE:
        // The concise type is built from an interval code stored earlier. Example: code 3 on
        // SQL_DATETIME gives 93. Without a code, the concise type equals v.
        if (v == SQL_DATETIME || v == SQL_INTERVAL) {
            item->type = (int16_t)v;
            item->conciseType = (int16_t)(item->dtCode ? (v == SQL_DATETIME ? 90 : 100) + item->dtCode : v);
            return ST_OK;
        }
        return DescSetConciseType(item, (int16_t)v);
    case SQL_DESC_DATETIME_INTERVAL_CODE:
        // On a datetime record the code must be 1 to 3; on an interval record, 1 to 13. On any
        // other type the code is only stored, for a later SQL_DESC_TYPE. Example: code 2, then
        // type SQL_INTERVAL, gives concise type 102.
        if (item->type == SQL_DATETIME) {
            if (v < 1 || v > 3) return SC_S1092_OPTION_TYPE;
            return DescSetConciseType(item, (int16_t)(90 + v));
        }
        if (item->type == SQL_INTERVAL) {
            if (v < 1 || v > 13) return SC_S1092_OPTION_TYPE;
            return DescSetConciseType(item, (int16_t)(100 + v));
        }
        item->dtCode = (int16_t)v;
        return ST_OK;
    // These numeric fields are stored as given, without range checks.
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: item->dtPrecision = (int32_t)v; return ST_OK;
    case SQL_DESC_LENGTH: item->length = (SQLLEN)v; return ST_OK;
    case SQL_DESC_OCTET_LENGTH: item->octetLength = (SQLLEN)v; return ST_OK;
    case SQL_DESC_PRECISION: item->precision = (int16_t)v; return ST_OK;
    case SQL_DESC_SCALE: item->scale = (int16_t)v; return ST_OK;
    case SQL_DESC_NUM_PREC_RADIX: item->radix = (int32_t)v; return ST_OK;
    case SQL_DESC_PARAMETER_TYPE:
        if (v != SQL_PARAM_INPUT && v != SQL_PARAM_INPUT_OUTPUT && v != SQL_PARAM_OUTPUT)
            return SC_S1092_OPTION_TYPE;
        item->paramType = (int16_t)v;
        return ST_OK;
    case SQL_DESC_UNNAMED:
        // SQL_NAMED is accepted only when a non-empty name exists. SQL_UNNAMED also clears the
        // name; SetName with a null value only frees, so it cannot fail.
        if (v == SQL_NAMED && !(item->name && *item->name)) return SC_S1092_OPTION_TYPE;
        item->unnamed = (int16_t)v;
        if (v == SQL_UNNAMED) SetName(item, nullptr, 0, width);
        return ST_OK;
    case SQL_DESC_NAME: return SetName(item, value, len, width);
    case SQL_DESC_INDICATOR_PTR: item->indicatorPtr = (SQLLEN*)value; return ST_OK;
    case SQL_DESC_OCTET_LENGTH_PTR: item->octetLengthPtr = (SQLLEN*)value; return ST_OK;
    // A null data pointer leaves the record unbound.
    case SQL_DESC_DATA_PTR:
        item->dataPtr = value;
        item->bound = value != nullptr;
        return ST_OK;
    // Every record field the table lets a kind write has a case above.
    default: return SC_S1091_DESCRIPTOR_TYPE;
    }
}

}  // namespace

SQLRETURN DescGetField(DescRec* desc, int rec, int field, void* value, SQLINTEGER bufLen, SQLINTEGER* len,
                       ArgSlot width)
{
    const DescFieldRule* r = FindField(field);
    // An unknown field and a field this kind may not read both answer S1091.
    if (!r) return Post(desc, SC_S1091_DESCRIPTOR_TYPE);
    const uint8_t kind = KindOf(desc);
    if (!(r->read & kind)) return Post(desc, SC_S1091_DESCRIPTOR_TYPE);
    // A number or pointer field with no buffer succeeds without any index check. A text field goes
    // on, so its length can still be measured.
    if (!value && r->width != Width::Text) return SQL_SUCCESS;
    // Header fields ignore the record number.
    if (r->header) {
        SQLLEN v = 0;
        void* p = nullptr;
        switch (field) {
        case SQL_DESC_ALLOC_TYPE: v = desc->allocType; break;
        case SQL_DESC_ARRAY_SIZE: v = (SQLLEN)desc->arraySize; break;
        case SQL_DESC_ARRAY_STATUS_PTR: p = desc->arrayStatusPtr; break;
        case SQL_DESC_BIND_OFFSET_PTR: p = desc->bindOffsetPtr; break;
        case SQL_DESC_BIND_TYPE: v = desc->bindType; break;
        case SQL_DESC_ROWS_PROCESSED_PTR: p = desc->rowsProcessedPtr; break;
        // The one header field left here is SQL_DESC_COUNT.
        default: v = CountOf(desc, kind); break;
        }
        return PutValue(*r, value, len, v, p);
    }
    // Record 0 exists only in row descriptors.
    if (rec < 0 || (rec == 0 && !IsRowKind(kind))) return Post(desc, SC_07009_DESCRIPTOR_INDEX);
    // The IRD's record 0 exists only while the statement's SQL_USE_BOOKMARKS option is on.
    if (rec == 0 && kind == K_IRD && !desc->ownerStmt->options[SQL_USE_BOOKMARKS])
        return Post(desc, SC_07009_DESCRIPTOR_INDEX);
    return GetRecordField(desc, kind, *r, rec, value, bufLen, len, width);
}

SQLRETURN DescSetField(DescRec* desc, int rec, int field, void* value, SQLINTEGER len, ArgSlot width)
{
    const DescFieldRule* r = FindField(field);
    if (!r) return Post(desc, SC_S1091_DESCRIPTOR_TYPE);
    const uint8_t kind = KindOf(desc);
    if (!(r->write & kind)) {
        const bool readable = r->read & kind;
        // A field the IRD may read but not write gets S1016; any other refused write gets S1091.
        return Post(desc, kind == K_IRD && readable ? SC_S1016_IRD_MODIFY : SC_S1091_DESCRIPTOR_TYPE);
    }
    // Header fields are handled before any record number check.
    if (r->header) return SetHeaderField(desc, kind, field, value);
    if (rec < 0 || (rec == 0 && !IsRowKind(kind))) return Post(desc, SC_07009_DESCRIPTOR_INDEX);
    // Writing a field of a record beyond the count first appends records up to it, so items[rec]
    // exists on the next line.
    if (StatusCode st = DescGrow(desc, rec)) return Post(desc, st);
    StatusCode st = SetItemField(&desc->items[rec], kind, field, value, len, width);
    if (st != ST_OK) return Post(desc, st);
    // The statements that bind through this record follow it.
    st = DescForAttached(desc, [&](StmtRec* s, bool row) -> StatusCode {
        if (row) return StmtApplyColumn(s, rec);
        if (rec == 0) return ST_OK;
        if (DescGrow(s->IPD, desc->count) != ST_OK) return SC_S1001_NO_MEMORY;
        return StmtApplyParam(s, rec);
    });
    // A change to an IPD record reapplies that parameter on the IPD's own statement, but only when
    // the statement's current APD has that record bound.
    if (kind == K_IPD && desc->ownerStmt && DescGetItem(desc->ownerStmt->curAPD, rec) &&
        desc->ownerStmt->curAPD->items[rec].bound)
        st = StmtApplyParam(desc->ownerStmt, rec);
    return st == ST_OK ? SQL_SUCCESS : Post(desc, st);
}

SQLRETURN DoGetDescField(void* rec, const ArgSlot* a)
{
    // Slots: record, field, buffer, buffer length, length out, character width. The record and
    // field are narrowed to SQLSMALLINT.
    return DescGetField((DescRec*)rec, (SQLSMALLINT)a[0], (SQLSMALLINT)a[1], (void*)a[2], (SQLINTEGER)a[3],
                        (SQLINTEGER*)a[4], a[5]);
}

SQLRETURN DoSetDescField(void* rec, const ArgSlot* a)
{
    return DescSetField((DescRec*)rec, (SQLSMALLINT)a[0], (SQLSMALLINT)a[1], (void*)a[2], (SQLINTEGER)a[3], a[4]);
}

SQLRETURN DoGetDescRec(void* rec, const ArgSlot* a)
{
    auto* desc = (DescRec*)rec;
    const int n = (SQLSMALLINT)a[0];
    void* name = (void*)a[1];
    const auto bufLen = (SQLSMALLINT)a[2];
    auto* nameLen = (SQLSMALLINT*)a[3];
    // Slots 4 to 9 are the out-pointers for type, subtype, octet length, precision, scale and
    // nullable; slot 10 is the width.
    const ArgSlot width = a[10];
    SQLSMALLINT type = 0, sub = 0, prec = 0, scale = 0, nullable = 0;
    SQLLEN length = 0;
    // Numeric reads need no buffer length, because PutValue writes at the field's own width.
    auto get = [&](int field, void* out) { return DescGetField(desc, n, field, out, 0, nullptr, width); };
    SQLRETURN rc = get(SQL_DESC_TYPE, &type);
    // Any result other than SQL_SUCCESS, SQL_NO_DATA included, returns before a single out-pointer
    // is written.
    if (rc != SQL_SUCCESS) return rc;
    if (type == SQL_DATETIME || type == SQL_INTERVAL) rc = get(SQL_DESC_DATETIME_INTERVAL_CODE, &sub);
    if (rc == SQL_SUCCESS) rc = get(SQL_DESC_OCTET_LENGTH, &length);
    if (rc == SQL_SUCCESS) rc = get(SQL_DESC_PRECISION, &prec);
    if (rc == SQL_SUCCESS) rc = get(SQL_DESC_SCALE, &scale);
    const uint8_t kind = KindOf(desc);
    // SQL_DESC_NULLABLE and the name are readable only from implementation descriptors.
    // Application descriptors report nullable 0 and a name length of 0.
    if (rc == SQL_SUCCESS && (kind & K_IMP)) rc = get(SQL_DESC_NULLABLE, &nullable);
    if (rc != SQL_SUCCESS) return rc;
    if ((kind & K_IMP) && (name || nameLen)) {
        // The wide name buffer counts characters.
        const SQLINTEGER bytes = width == WIDTH_WIDE ? 2 * (SQLINTEGER)bufLen : bufLen;
        SQLINTEGER got = 0;
        rc = DescGetField(desc, n, SQL_DESC_NAME, name, bytes, &got, width);
        if (nameLen) *nameLen = (SQLSMALLINT)(width == WIDTH_WIDE ? got / 2 : got);
        // A truncation warning stays in rc and is returned after the outputs are written.
        if (rc == SQL_ERROR) return rc;
    } else if (nameLen) {
        *nameLen = 0;
    }
    if (auto* p = (SQLSMALLINT*)a[4]) *p = type;
    if (auto* p = (SQLSMALLINT*)a[5]) *p = sub;
    if (auto* p = (SQLLEN*)a[6]) *p = length;
    if (auto* p = (SQLSMALLINT*)a[7]) *p = prec;
    if (auto* p = (SQLSMALLINT*)a[8]) *p = scale;
    if (auto* p = (SQLSMALLINT*)a[9]) *p = nullable;
    return rc;
}

SQLRETURN DoSetDescRec(void* rec, const ArgSlot* a)
{
    auto* desc = (DescRec*)rec;
    // Slots: 1 type, 2 subtype, 3 octet length, 4 precision, 5 scale, 6 data pointer, 7 octet
    // length pointer, 8 indicator pointer.
    const int n = (SQLSMALLINT)a[0];
    const auto type = (SQLSMALLINT)a[1];
    const uint8_t kind = KindOf(desc);
    // The IRD is refused before any field is touched.
    if (kind == K_IRD) return Post(desc, SC_S1016_IRD_MODIFY);
    // Each step goes through DescSetField, so attached statements follow after every step. A
    // failure stops the sequence with the earlier fields already set.
    auto set = [&](int field, intptr_t v) { return DescSetField(desc, n, field, (void*)v, 0, WIDTH_NARROW); };
    SQLRETURN rc = set(SQL_DESC_TYPE, type);
    if (rc == SQL_SUCCESS && (type == SQL_DATETIME || type == SQL_INTERVAL))
        rc = set(SQL_DESC_DATETIME_INTERVAL_CODE, (SQLSMALLINT)a[2]);
    if (rc == SQL_SUCCESS) rc = set(SQL_DESC_OCTET_LENGTH, (SQLLEN)a[3]);
    if (rc == SQL_SUCCESS) rc = set(SQL_DESC_PRECISION, (SQLSMALLINT)a[4]);
    if (rc == SQL_SUCCESS) rc = set(SQL_DESC_SCALE, (SQLSMALLINT)a[5]);
    // Only application descriptors take the pointers; an IPD gets the type fields alone.
    if (rc == SQL_SUCCESS && (kind & K_APP)) rc = set(SQL_DESC_OCTET_LENGTH_PTR, a[7]);
    if (rc == SQL_SUCCESS && (kind & K_APP)) rc = set(SQL_DESC_INDICATOR_PTR, a[8]);
    // The data pointer last: setting it binds the record as it now stands.
    if (rc == SQL_SUCCESS && (kind & K_APP)) rc = set(SQL_DESC_DATA_PTR, a[6]);
    return rc;
}

SQLRETURN DoCopyDesc(void* rec, const ArgSlot* a)
{
    auto* src = (DescRec*)rec;
    DescRec* dst;
    {
        // The lock covers the handle lookup only.
        CsLock lk(&g_drv.handleLock);  // lookups never race a free's removal
        dst = DescFromHandle((SQLHANDLE)a[0]);
    }
    if (!dst) return SQL_INVALID_HANDLE;
    const uint8_t from = KindOf(src);
    const uint8_t to = KindOf(dst);
    // Both refusals are posted on the target descriptor.
    if (to == K_IRD) return Post(dst, SC_S1016_IRD_MODIFY);
    // An IRD can be a source only while its statement's state is 2.
    if (from == K_IRD && (!src->ownerStmt || src->ownerStmt->state != 2)) return Post(dst, SC_S1010_SEQUENCE);
    // A failed read leaves its status on the source; the target reports it.
    auto fail = [&](SQLRETURN rc) {
        if (rc == SQL_ERROR && src->pendingCode) dst->pendingCode = src->pendingCode;
        return rc;
    };
    auto copyField = [&](int recNo, int field) -> SQLRETURN {
        const DescFieldRule* r = FindField(field);
        // Fields the source cannot read or the target cannot write are skipped silently. Example:
        // copying an IPD into an ARD drops SQL_DESC_NAME.
        if (!(r->read & from) || !(r->write & to)) return SQL_SUCCESS;
        if (r->width == Width::Text) {
            // Text is read into 256 bytes. A longer text arrives truncated with a warning, not an
            // error, and is copied as it arrived.
            char text[256] = {};
            SQLINTEGER n = 0;
            SQLRETURN rc = DescGetField(src, recNo, field, text, sizeof text, &n, WIDTH_NARROW);
            // SQL_NO_DATA means the source has no such record, so there is nothing to copy.
            if (rc == SQL_ERROR || rc == SQL_NO_DATA) return rc == SQL_NO_DATA ? SQL_SUCCESS : fail(rc);
            return DescSetField(dst, recNo, field, text, SQL_NTS, WIDTH_NARROW);
        }
        union {
            SQLSMALLINT s;
            SQLINTEGER i;
            SQLLEN l;
            SQLPOINTER p;
        } u{};
        u.l = 0;
        SQLRETURN rc = DescGetField(src, recNo, field, &u, sizeof u, nullptr, WIDTH_NARROW);
        if (rc == SQL_NO_DATA) return SQL_SUCCESS;
        if (rc != SQL_SUCCESS) return fail(rc);
        // The value is taken back out of the union at the field's width.
        intptr_t v = r->width == Width::S16 ? u.s : r->width == Width::I32 ? u.i : r->width == Width::Ptr ? (intptr_t)u.p : u.l;
        // A zero type of an untyped implementation record has nothing to give.
        if ((field == SQL_DESC_TYPE || field == SQL_DESC_CONCISE_TYPE) && v == 0) return SQL_SUCCESS;
        // An application record gets the C type that holds the described SQL type.
        if ((from & K_IMP) && !(to & K_IMP)) {
            if (field == SQL_DESC_TYPE) return SQL_SUCCESS;
            if (field == SQL_DESC_CONCISE_TYPE) v = SqlToDefaultCType((SQLSMALLINT)v, SQL_OV_ODBC3);
        }
        // On a datetime or interval target record a zero code would fall outside 1..3 or 1..13 and
        // fail, so it is not written.
        if (field == SQL_DESC_DATETIME_INTERVAL_CODE && v == 0) return SQL_SUCCESS;
        return DescSetField(dst, recNo, field, (void*)v, 0, WIDTH_NARROW);
    };
    // The target's records are replaced by the source's.
    SQLSMALLINT count = 0;
    SQLRETURN rc = DescGetField(src, 0, SQL_DESC_COUNT, &count, 0, nullptr, WIDTH_NARROW);
    if (rc != SQL_SUCCESS) return fail(rc);
    // The header fields go first; kinds that cannot take one skip it in copyField.
    for (int field : {SQL_DESC_ARRAY_SIZE, SQL_DESC_ARRAY_STATUS_PTR, SQL_DESC_BIND_OFFSET_PTR, SQL_DESC_BIND_TYPE,
                      SQL_DESC_ROWS_PROCESSED_PTR}) {
        if ((rc = copyField(0, field)) != SQL_SUCCESS) return rc;
    }
    // Setting the count to 0 frees every target record, and their bindings with them. Setting it
    // to the source's count then appends fresh records, so no old field survives.
    if ((rc = DescSetField(dst, 0, SQL_DESC_COUNT, (void*)(intptr_t)0, 0, WIDTH_NARROW)) != SQL_SUCCESS) return rc;
    if ((rc = DescSetField(dst, 0, SQL_DESC_COUNT, (void*)(intptr_t)count, 0, WIDTH_NARROW)) != SQL_SUCCESS) return rc;
    // The bookmark record goes along between row descriptors that both have it.
    const bool bookmark = IsRowKind(from) && IsRowKind(to) && DescGetItem(dst, 0) &&
                          (from != K_IRD || src->ownerStmt->options[SQL_USE_BOOKMARKS]);
    // SQL_DESC_DATA_PTR comes last, so each target record binds only once its other fields are in
    // place, as in DoSetDescRec.
    constexpr int kRecordFields[] = {SQL_DESC_TYPE, SQL_DESC_CONCISE_TYPE, SQL_DESC_DATETIME_INTERVAL_CODE,
                                     SQL_DESC_DATETIME_INTERVAL_PRECISION, SQL_DESC_LENGTH, SQL_DESC_NAME,
                                     SQL_DESC_NUM_PREC_RADIX, SQL_DESC_OCTET_LENGTH, SQL_DESC_PARAMETER_TYPE,
                                     SQL_DESC_PRECISION, SQL_DESC_SCALE, SQL_DESC_UNNAMED, SQL_DESC_OCTET_LENGTH_PTR,
                                     SQL_DESC_INDICATOR_PTR, SQL_DESC_DATA_PTR};
    // Record 0 is copied only when both descriptors are row kinds and an IRD source has bookmarks
    // on.
    for (int n = bookmark ? 0 : 1; n <= count; ++n) {
        for (int field : kRecordFields) {
            // Setting a non-empty name already marks the record SQL_NAMED.
            if (field == SQL_DESC_UNNAMED) continue;   // follows from the name
            if ((rc = copyField(n, field)) != SQL_SUCCESS) return rc;
        }
    }
    return SQL_SUCCESS;
}
