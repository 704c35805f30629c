// Catalog result shapes, row fix-ups and the catalog operations.
#include "drv_jdbc/agent_catalog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_jdbc/agent_dbmd.h"
#include "drv_jdbc/agent_describe.h"
#include "drv_jdbc/agent_exec.h"
#include "drv_jdbc/agent_result.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jni_call.h"
#include "util/colbuf.h"
#include "util/sqlstate.h"
#include "util/type_helpers.h"
#include "util/utf.h"

namespace {

// ---- templates ----------------------------------------------------------------

// One template column: V(n) text, S small integer, I integer; nn: no nulls.
struct CatCol {
    const char* name;
    char shape;
    int16_t size;
    bool nn;
};

constexpr CatCol kTypeInfoCols[] = {
    {"TYPE_NAME", 'V', 128, true}, {"DATA_TYPE", 'S', 0, true}, {"COLUMN_SIZE", 'I', 0, false},
    {"LITERAL_PREFIX", 'V', 128, false}, {"LITERAL_SUFFIX", 'V', 128, false}, {"CREATE_PARAMS", 'V', 128, false},
    {"NULLABLE", 'S', 0, true}, {"CASE_SENSITIVE", 'S', 0, true}, {"SEARCHABLE", 'S', 0, true},
    {"UNSIGNED_ATTRIBUTE", 'S', 0, false}, {"FIXED_PREC_SCALE", 'S', 0, true}, {"AUTO_UNIQUE_VALUE", 'S', 0, false},
    {"LOCAL_TYPE_NAME", 'V', 128, false}, {"MINIMUM_SCALE", 'S', 0, false}, {"MAXIMUM_SCALE", 'S', 0, false},
    {"SQL_DATA_TYPE", 'S', 0, true}, {"SQL_DATETIME_SUB", 'S', 0, false}, {"NUM_PREC_RADIX", 'S', 0, false},
    {"INTERVAL_PRECISION", 'S', 0, false},
};
constexpr CatCol kProcColumnsCols[] = {
    {"PROCEDURE_CAT", 'V', 128, false}, {"PROCEDURE_SCHEM", 'V', 128, false}, {"PROCEDURE_NAME", 'V', 128, true},
    {"COLUMN_NAME", 'V', 128, true}, {"COLUMN_TYPE", 'S', 0, true}, {"DATA_TYPE", 'S', 0, true},
    {"TYPE_NAME", 'V', 128, true}, {"COLUMN_SIZE", 'I', 0, false}, {"BUFFER_LENGTH", 'I', 0, false},
    {"DECIMAL_DIGITS", 'S', 0, false}, {"NUM_PREC_RADIX", 'S', 0, false}, {"NULLABLE", 'S', 0, true},
    {"REMARKS", 'V', 254, false}, {"COLUMN_DEF", 'V', 254, false}, {"SQL_DATA_TYPE", 'S', 0, true},
    {"SQL_DATETIME_SUB", 'S', 0, false}, {"CHAR_OCTET_LENGTH", 'I', 0, false}, {"ORDINAL_POSITION", 'I', 0, true},
    {"IS_NULLABLE", 'V', 128, true},
};
constexpr CatCol kTablesCols[] = {
    {"TABLE_CAT", 'V', 128, false}, {"TABLE_SCHEM", 'V', 128, false}, {"TABLE_NAME", 'V', 128, false},
    {"TABLE_TYPE", 'V', 128, false}, {"REMARKS", 'V', 254, false},
};
constexpr CatCol kStatisticsCols[] = {
    {"TABLE_CAT", 'V', 128, false}, {"TABLE_SCHEM", 'V', 128, false}, {"TABLE_NAME", 'V', 128, true},
    {"NON_UNIQUE", 'S', 0, false}, {"INDEX_QUALIFIER", 'V', 128, false}, {"INDEX_NAME", 'V', 128, false},
    {"TYPE", 'S', 0, true}, {"ORDINAL_POSITION", 'S', 0, false}, {"COLUMN_NAME", 'V', 128, false},
    {"ASC_OR_DESC", 'V', 1, false}, {"CARDINALITY", 'I', 0, false}, {"PAGES", 'I', 0, false},
    {"FILTER_CONDITION", 'V', 128, false},
};
constexpr CatCol kProceduresCols[] = {
    {"PROCEDURE_CAT", 'V', 128, false}, {"PROCEDURE_SCHEM", 'V', 128, false}, {"PROCEDURE_NAME", 'V', 128, true},
    {"NUM_INPUT_PARAMS", 'S', 0, false}, {"NUM_OUTPUT_PARAMS", 'S', 0, false}, {"NUM_RESULT_SETS", 'S', 0, false},
    {"REMARKS", 'V', 254, false}, {"PROCEDURE_TYPE", 'S', 0, false},
};
constexpr CatCol kColumnsCols[] = {
    {"TABLE_CAT", 'V', 128, false}, {"TABLE_SCHEM", 'V', 128, false}, {"TABLE_NAME", 'V', 128, true},
    {"COLUMN_NAME", 'V', 128, true}, {"DATA_TYPE", 'S', 0, true}, {"TYPE_NAME", 'V', 128, true},
    {"COLUMN_SIZE", 'I', 0, false}, {"BUFFER_LENGTH", 'I', 0, false}, {"DECIMAL_DIGITS", 'S', 0, false},
    {"NUM_PREC_RADIX", 'S', 0, false}, {"NULLABLE", 'S', 0, true}, {"REMARKS", 'V', 254, false},
    {"COLUMN_DEF", 'V', 254, false}, {"SQL_DATA_TYPE", 'S', 0, true}, {"SQL_DATETIME_SUB", 'S', 0, false},
    {"CHAR_OCTET_LENGTH", 'I', 0, false}, {"ORDINAL_POSITION", 'I', 0, true}, {"IS_NULLABLE", 'V', 128, true},
};
constexpr CatCol kSpecialColumnsCols[] = {
    {"SCOPE", 'S', 0, false}, {"COLUMN_NAME", 'V', 128, true}, {"DATA_TYPE", 'S', 0, true},
    {"TYPE_NAME", 'V', 128, true}, {"COLUMN_SIZE", 'I', 0, false}, {"BUFFER_LENGTH", 'I', 0, false},
    {"DECIMAL_DIGITS", 'S', 0, false}, {"PSEUDO_COLUMN", 'S', 0, false},
};
constexpr CatCol kPrimaryKeysCols[] = {
    {"TABLE_CAT", 'V', 128, false}, {"TABLE_SCHEM", 'V', 128, false}, {"TABLE_NAME", 'V', 128, true},
    {"COLUMN_NAME", 'V', 128, true}, {"KEY_SEQ", 'S', 0, true}, {"PK_NAME", 'V', 128, false},
};
constexpr CatCol kForeignKeysCols[] = {
    {"PKTABLE_CAT", 'V', 128, false}, {"PKTABLE_SCHEM", 'V', 128, false}, {"PKTABLE_NAME", 'V', 128, true},
    {"PKCOLUMN_NAME", 'V', 128, true}, {"FKTABLE_CAT", 'V', 128, false}, {"FKTABLE_SCHEM", 'V', 128, false},
    {"FKTABLE_NAME", 'V', 128, true}, {"FKCOLUMN_NAME", 'V', 128, true}, {"KEY_SEQ", 'S', 0, true},
    {"UPDATE_RULE", 'S', 0, false}, {"DELETE_RULE", 'S', 0, false}, {"FK_NAME", 'V', 128, false},
    {"PK_NAME", 'V', 128, false}, {"DEFERRABILITY", 'S', 0, false},
};
constexpr CatCol kTablePrivilegesCols[] = {
    {"TABLE_CAT", 'V', 128, false}, {"TABLE_SCHEM", 'V', 128, false}, {"TABLE_NAME", 'V', 128, true},
    {"GRANTOR", 'V', 128, false}, {"GRANTEE", 'V', 128, true}, {"PRIVILEGE", 'V', 128, true},
    {"IS_GRANTABLE", 'V', 128, false},
};
constexpr CatCol kColumnPrivilegesCols[] = {
    {"TABLE_CAT", 'V', 128, false}, {"TABLE_SCHEM", 'V', 128, false}, {"TABLE_NAME", 'V', 128, true},
    {"COLUMN_NAME", 'V', 128, true}, {"GRANTOR", 'V', 128, false}, {"GRANTEE", 'V', 128, true},
    {"PRIVILEGE", 'V', 128, true}, {"IS_GRANTABLE", 'V', 128, false},
};

struct Template {
    const CatCol* cols;
    uint16_t count;
};
template <size_t N>
constexpr Template T(const CatCol (&c)[N]) { return {c, (uint16_t)N}; }

// Indexed by catalog kind.
const Template kTemplates[] = {
    {nullptr, 0}, T(kTypeInfoCols), T(kProcColumnsCols), T(kTablesCols), T(kStatisticsCols), T(kProceduresCols),
    T(kColumnsCols), T(kSpecialColumnsCols), T(kPrimaryKeysCols), T(kForeignKeysCols), T(kTablePrivilegesCols),
    T(kColumnPrivilegesCols),
};

// The names an ODBC 2 application knows the columns by (kind 0: every kind).
struct Odbc2Name {
    int32_t kind;
    const char* odbc3;
    const char* odbc2;
};
constexpr Odbc2Name kOdbc2Names[] = {
    {0, "TABLE_CAT", "TABLE_QUALIFIER"},         {0, "TABLE_SCHEM", "TABLE_OWNER"},
    {0, "PROCEDURE_CAT", "PROCEDURE_QUALIFIER"}, {0, "PROCEDURE_SCHEM", "PROCEDURE_OWNER"},
    {0, "PKTABLE_CAT", "PKTABLE_QUALIFIER"},     {0, "PKTABLE_SCHEM", "PKTABLE_OWNER"},
    {0, "FKTABLE_CAT", "FKTABLE_QUALIFIER"},     {0, "FKTABLE_SCHEM", "FKTABLE_OWNER"},
    {0, "COLUMN_SIZE", "PRECISION"},             {0, "BUFFER_LENGTH", "LENGTH"},
    {0, "DECIMAL_DIGITS", "SCALE"},              {AGENT_CAT_COLUMNS, "NUM_PREC_RADIX", "RADIX"},
    {AGENT_CAT_PROCCOLUMNS, "NUM_PREC_RADIX", "RADIX"},
    {AGENT_CAT_TYPEINFO, "FIXED_PREC_SCALE", "MONEY"}, {AGENT_CAT_TYPEINFO, "AUTO_UNIQUE_VALUE", "AUTO_INCREMENT"},
    {AGENT_CAT_STATISTICS, "ORDINAL_POSITION", "SEQ_IN_INDEX"}, {AGENT_CAT_STATISTICS, "ASC_OR_DESC", "COLLATION"},
};

const char* ColumnName(int32_t kind, const char* name, int32_t odbcVersion)
{
    if (odbcVersion == 3) return name;
    for (const Odbc2Name& r : kOdbc2Names)
        if ((r.kind == 0 || r.kind == kind) && strcmp(r.odbc3, name) == 0) return r.odbc2;
    return name;
}

// Fills the statement's descriptions with the template of its kind. A small
// integer column that JDBC delivers as a boolean is read as one (some
// drivers refuse getShort on their boolean columns) and handed out as 0 or 1.
StatusCode CatalogColumnTemplate(AgentStatement* s, int32_t kind, const std::vector<int32_t>& jdbcTypes)
{
    const Template& t = kTemplates[kind];
    ColDesc* d = ColDescsAlloc(t.count);
    if (!d) return SC_S1001_NO_MEMORY;
    const int32_t version = s->owner ? s->owner->odbcVersion : 3;
    for (uint16_t i = 0; i < t.count; ++i) {
        const CatCol& c = t.cols[i];
        strncpy(d[i].name, ColumnName(kind, c.name, version), COLDESC_NAME_MAX);
        const int32_t nullability = kind == AGENT_CAT_TABLES ? 2 : c.nn ? 0 : 1;
        d[i].flags = nullability | (3 << COLDESC_UPDATABLE_SHIFT);
        if (c.shape == 'V') {
            const bool wide = s->wide && !(kind == AGENT_CAT_STATISTICS && i == 9);
            d[i].sqlType = d[i].reportedType = wide ? -9 : 12;
            d[i].columnSize = d[i].displaySize = c.size;
            d[i].valueKind = wide ? VK_WCHAR_NTS : VK_CHAR_NTS;
            d[i].octetLength = c.size + 1;
        } else if (c.shape == 'S') {
            d[i].sqlType = d[i].reportedType = 5;
            d[i].columnSize = 5;
            d[i].displaySize = 6;
            const bool boolean = i < jdbcTypes.size() && (jdbcTypes[i] == 16 || jdbcTypes[i] == -7);
            d[i].valueKind = boolean ? VK_BIT : VK_SHORT;
            d[i].octetLength = boolean ? 1 : 2;
        } else {
            d[i].sqlType = d[i].reportedType = 4;
            d[i].columnSize = 10;
            d[i].displaySize = 11;
            d[i].valueKind = VK_LONG;
            d[i].octetLength = 4;
        }
    }
    agentFreeCols(s);
    s->cols = d;
    s->colCount = t.count;
    s->state |= AST_DESCRIBED;
    return ST_OK;
}

// Keeps rs (a local reference) as the statement's result, described by the
// template of kind; colLimit -1 reads as many columns as the template has.
StatusCode BuildCatalogDesc(AgentStatement* s, int32_t kind, jobject rs, int32_t colLimit)
{
    JNIEnv* env = s->env;
    std::vector<int32_t> types;
    int32_t jdbcCols = -1;
    if (rs) {
        s->jrs = env->NewGlobalRef(rs);
        env->DeleteLocalRef(rs);
        if (!s->jrs) return SC_S1001_NO_MEMORY;
        agentStmtResultOpened(s);
        jobject md = nullptr;
        StatusCode st = jRsGetMetaData(s, s->jrs, &md);
        if (st != ST_OK) return st;
        if (md) {
            s->jrsmd = env->NewGlobalRef(md);
            env->DeleteLocalRef(md);
            if (!s->jrsmd) return SC_S1001_NO_MEMORY;
            if ((st = jRsmdGetColumnCount(s, s->jrsmd, &jdbcCols)) != ST_OK) return st;
            for (int32_t i = 1; i <= jdbcCols && i <= kTemplates[kind].count; ++i) {
                int32_t t = 0;
                if ((st = jRsmdGetColumnType(s, s->jrsmd, i, &t)) != ST_OK) return st;
                types.push_back(t);
            }
        }
    }
    StatusCode st = CatalogColumnTemplate(s, kind, types);
    if (st != ST_OK) return st;
    // Never read past the columns the driver delivers.
    if (jdbcCols >= 0 && (colLimit < 0 || colLimit > jdbcCols)) colLimit = jdbcCols;
    s->colLimit = colLimit;
    s->catalogKind = kind;
    s->rowsFetched = 0;
    if (!s->paramDescs) s->state &= ~AST_REBIND;
    s->state |= AST_PREPARED | AST_EXECUTED | AST_RESULT_OPEN;
    s->state &= ~AST_END;
    if (!s->jrs) s->state |= AST_END;
    return ST_OK;
}

// ---- cells of a fetched block ----------------------------------------------------

// Columns are 1-based; 0 means "not in this kind".
bool IsNull(const ColBufSet* b, int c, int32_t r) { return b->cols[c - 1].indicators[r] == COLBUF_IND_NULL; }
void SetNull(ColBufSet* b, int c, int32_t r) { b->cols[c - 1].indicators[r] = COLBUF_IND_NULL; }

// A small integer or integer cell (booleans read as 0 or 1); false when NULL.
bool GetNum(const ColBufSet* b, int c, int32_t r, int32_t* out)
{
    if (!c || IsNull(b, c, r)) return false;
    const ColBuf& col = b->cols[c - 1];
    const uint8_t* cell = ColBufCell(&col, (size_t)r);
    if (col.kind == VK_SHORT) {
        int16_t v;
        memcpy(&v, cell, 2);
        *out = v;
    } else if (col.kind == VK_LONG) {
        memcpy(out, cell, 4);
    } else {
        *out = cell[0];
    }
    return true;
}

void SetNum(ColBufSet* b, int c, int32_t r, int32_t v)
{
    if (!c) return;
    ColBuf& col = b->cols[c - 1];
    uint8_t* cell = ColBufCell(&col, (size_t)r);
    if (col.kind == VK_SHORT) {
        const int16_t x = (int16_t)v;
        memcpy(cell, &x, 2);
    } else if (col.kind == VK_LONG) {
        memcpy(cell, &v, 4);
    } else {
        cell[0] = v ? 1 : 0;
    }
    col.indicators[r] = COLBUF_IND_VALUE;
}

// Writes an ASCII text into a text cell in the cell's encoding.
void SetText(ColBufSet* b, int c, int32_t r, const char* text)
{
    if (!c) return;
    ColBuf& col = b->cols[c - 1];
    uint8_t* cell = ColBufCell(&col, (size_t)r);
    const size_t n = strlen(text);
    if (col.kind == VK_WCHAR_NTS) {
        for (size_t i = 0; i <= n && 2 * i + 1 < (size_t)col.width; ++i) {
            const uint16_t u = (uint8_t)text[i];
            memcpy(cell + 2 * i, &u, 2);
        }
    } else {
        memcpy(cell, text, n + 1 <= (size_t)col.width ? n + 1 : 0);
    }
    col.indicators[r] = COLBUF_IND_VALUE;
}

// A text cell as UTF-8.
std::string CellText(const ColBufSet* b, int c, int32_t r)
{
    const ColBuf& col = b->cols[c - 1];
    const uint8_t* cell = ColBufCell(&col, (size_t)r);
    if (col.kind != VK_WCHAR_NTS) return std::string((const char*)cell, strnlen((const char*)cell, (size_t)col.width));
    std::u16string w((size_t)col.width / 2, u'\0');
    memcpy(w.data(), cell, w.size() * 2);
    char* text = utf8_DupFromWide(w.c_str());
    std::string out = text ? text : "";
    free(text);
    return out;
}

bool TextEmpty(const ColBufSet* b, int c, int32_t r)
{
    const uint8_t* cell = ColBufCell(&b->cols[c - 1], (size_t)r);
    return b->cols[c - 1].kind == VK_WCHAR_NTS ? (cell[0] == 0 && cell[1] == 0) : cell[0] == 0;
}

// ---- type mapping -------------------------------------------------------------------

enum : uint8_t {
    TF_CHAR = 2,     // character or binary: SQL_DATA_TYPE is the type, CHAR_OCTET_LENGTH applies
    TF_JET = 4,      // DECIMAL under the JET option
    TF_KIN = 8,      // the ODBC type under another JDBC name (national, large-object and numbered forms)
};

// JDBC type -> ODBC type in catalog results. dataType 0: SQL_DATA_TYPE is
// the new type; sub: SQL_DATETIME_SUB (0 none).
struct CatTypeRow {
    int16_t jdbc;
    int16_t narrow, wide, narrowUnsized, wideUnsized;
    int16_t dataType;
    int8_t sub;
    uint8_t flags;
};
constexpr CatTypeRow kCatTypes[] = {
    {2, 2, 2, 2, 2, 0, 0, TF_JET},                       // NUMERIC
    {3, 3, 3, 3, 3, 0, 0, 0},                            // DECIMAL
    {-5, -5, -5, -5, -5, 0, 0, TF_JET},                  // BIGINT
    {91, 91, 91, 91, 91, 9, 1, 0},                       // DATE
    {9, 91, 91, 91, 91, 9, 1, TF_KIN},
    {92, 92, 92, 92, 92, 9, 2, 0},                       // TIME
    {10, 92, 92, 92, 92, 9, 2, TF_KIN},
    {93, 93, 93, 93, 93, 9, 3, 0},                       // TIMESTAMP
    {11, 93, 93, 93, 93, 9, 3, TF_KIN},
    {2013, 12, -9, 12, -9, 0, 0, TF_CHAR},               // TIME WITH TIME ZONE: its text, as results give it
    {2014, 93, 93, 93, 93, 9, 3, 0},                     // TIMESTAMP WITH TIME ZONE
    {16, -7, -7, -7, -7, 0, 0, TF_KIN},                  // BOOLEAN
    {70, 12, 12, 12, 12, 0, 0, TF_CHAR},                 // DATALINK
    {1111, 12, -9, -1, -10, 0, 0, TF_CHAR},              // OTHER
    {-9, 12, -9, 12, -9, 0, 0, TF_CHAR | TF_KIN},        // NVARCHAR
    {-16, -1, -10, -1, -10, 0, 0, TF_CHAR | TF_KIN},     // LONGNVARCHAR
    {-15, 1, -8, 1, -8, 0, 0, TF_CHAR | TF_KIN},         // NCHAR
    {2005, -1, -10, -1, -10, 0, 0, TF_CHAR | TF_KIN},    // CLOB
    {2009, -1, -10, -1, -10, 0, 0, TF_CHAR},             // SQLXML
    {2011, -1, -10, -1, -10, 0, 0, TF_CHAR | TF_KIN},    // NCLOB
    {2004, -4, -4, -4, -4, 0, 0, TF_CHAR | TF_KIN},      // BLOB
    {-8, -2, -2, -2, -2, 0, 0, TF_CHAR},                 // ROWID
    {-150, -2, -2, -2, -2, 0, 0, TF_CHAR},               // SQL Server VARIANT
    {-155, 12, 12, 12, 12, 0, 0, TF_CHAR},               // SQL Server DATETIMEOFFSET
    {1, 1, 1, 1, 1, 0, 0, TF_CHAR},        {12, 12, 12, 12, 12, 0, 0, TF_CHAR},  {-1, -1, -1, -1, -1, 0, 0, TF_CHAR},
    {-2, -2, -2, -2, -2, 0, 0, TF_CHAR},   {-3, -3, -3, -3, -3, 0, 0, TF_CHAR},  {-4, -4, -4, -4, -4, 0, 0, TF_CHAR},
    {-10, -10, -10, -10, -10, 0, 0, TF_CHAR},
    {-6, -6, -6, -6, -6, 0, 0, 0},         {-7, -7, -7, -7, -7, 0, 0, 0},        {4, 4, 4, 4, 4, 0, 0, 0},
    {5, 5, 5, 5, 5, 0, 0, 0},              {6, 6, 6, 6, 6, 0, 0, 0},             {7, 7, 7, 7, 7, 0, 0, 0},
    {8, 8, 8, 8, 8, 0, 0, 0},
};
// Any other code (NULL, JAVA_OBJECT, DISTINCT, STRUCT, ARRAY, REF, unknown ones).
constexpr CatTypeRow kUnknownType = {0, 0, 0, 0, 0, 0, 0, 0};

const CatTypeRow& FindType(int32_t jdbc)
{
    for (const CatTypeRow& r : kCatTypes)
        if (r.jdbc == jdbc) return r;
    return kUnknownType;
}

int16_t NewType(const CatTypeRow& r, int32_t wide, bool unsized, int32_t odbc3)
{
    int16_t t = wide ? (unsized ? r.wideUnsized : r.wide) : (unsized ? r.narrowUnsized : r.narrow);
    if (!odbc3 && t >= 91 && t <= 93) t = (int16_t)(t - 82);
    return t;
}

// Bytes a value of ODBC type t and column size moves in its default C type:
// fixed types their C size, character and binary data as many as the
// library's text or the bytes can take, exact numerics as text with sign and point.
int32_t TransferOctets(int16_t t, int64_t size, bool hasSize, int32_t odbc3)
{
    const SQLLEN fixed = CTypeOctetSize(SqlToDefaultCType(t, odbc3 ? SQL_OV_ODBC3 : SQL_OV_ODBC2));
    if (fixed > 0) return (int32_t)fixed;
    if (!hasSize || size < 0 || t == 0) return SQL_NO_TOTAL;
    if (const int64_t octets = SqlTypeOctetLength(t, size); octets >= 0) return (int32_t)octets;
    if (t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_BIGINT) size += 2;
    return size > INT32_MAX ? INT32_MAX : (int32_t)size;
}

// The columns of a kind that the type mapping reads and writes (0: absent).
struct FixCols {
    int dataType, typeName, columnSize, bufferLength, sqlDataType, datetimeSub, octetLength, decimalDigits;
};

// A date, time or timestamp column is as long as ODBC's text of it with its
// fraction digits, whatever length the data source prints it in (a year's
// sign, a time's hundreds of hours). Without the digits, a timestamp's
// length beyond the seconds and the point tells them (its date fixes the
// width of the rest); a time is taken to have none.
void DateTimeColumnSize(ColBufSet* b, int32_t r, int32_t t, const FixCols& f)
{
    const int32_t base = agentDateTimeSize(t, 0);
    const bool timestamp = t == SQL_TYPE_TIMESTAMP || t == SQL_TIMESTAMP;
    int32_t size = 0, digits = 0;
    if (!base || !f.columnSize || !GetNum(b, f.columnSize, r, &size)) return;
    if (!f.decimalDigits || !GetNum(b, f.decimalDigits, r, &digits))
        digits = timestamp && size > base + 1 ? std::min(size - base - 1, 9) : 0;
    SetNum(b, f.columnSize, r, agentDateTimeSize(t, digits));
}

// Characters of a zoned time's text without a fraction ("hh:mm:ss+hh:mm").
constexpr int32_t kZonedTimeBase = 14;

// Rewrites one row's JDBC type code and its dependent columns. Values the
// data source does not know stay NULL.
void MapRow(const AgentStatement* s, ColBufSet* b, int32_t r, const FixCols& f)
{
    const AgentConnection* c = s->owner;
    const int32_t odbc3 = c && c->odbcVersion == 3;
    const int32_t jet = c ? c->opts.jet : 0;
    int32_t jdbc = 0, size = 0, buffer = 0, octet = 0;
    GetNum(b, f.dataType, r, &jdbc);
    // A zoned type that the driver reports as plain TIME or TIMESTAMP, by its name (as results are described).
    if ((jdbc == 92 || jdbc == 93) && f.typeName && !IsNull(b, f.typeName, r) &&
        agentZonedTypeName(CellText(b, f.typeName, r).c_str()))
        jdbc = jdbc == 92 ? 2013 : 2014;
    bool hasSize = GetNum(b, f.columnSize, r, &size);
    // A year alone, as results describe it: by its size, or by its name
    // when the driver gives no size (Connector/J's YEAR).
    if (jdbc == 91 && (hasSize ? agentYearAlone(jdbc, size)
                               : f.typeName && !IsNull(b, f.typeName, r) && CellText(b, f.typeName, r) == "YEAR")) {
        jdbc = 5;
        hasSize = true;
        size = 5;
        SetNum(b, f.columnSize, r, size);
        if (f.decimalDigits) SetNum(b, f.decimalDigits, r, 0);
    }
    if (jdbc == 2013) {
        // Sized as the result describes it: the longest text of its fraction
        // digits. A driver that gives no digits tells them by its size beyond
        // "hh:mm:ss+hh:mm" and the point (HSQLDB: 24 for nine digits); one
        // that tells neither (pgjdbc for a routine's parameter) gets room for
        // the nine digits a time may have.
        int32_t digits = 0;
        if (!f.decimalDigits || !GetNum(b, f.decimalDigits, r, &digits))
            digits = !hasSize ? 9 : size > kZonedTimeBase + 1 ? std::min(size - kZonedTimeBase - 1, 9) : 0;
        size = agentZonedTimeSize(digits);
        hasSize = true;
        SetNum(b, f.columnSize, r, size);
        if (f.decimalDigits) SetNull(b, f.decimalDigits, r);
    }
    const CatTypeRow& row = FindType(jdbc);
    int16_t t = NewType(row, s->wide, hasSize && size == 0, odbc3);
    // As the column is described: without a real bound, or longer than a
    // bound column should be, it is long.
    if (hasSize && agentDescribedLong(size)) t = agentLongForm(t);
    if (jet && (row.flags & TF_JET)) {
        t = 3;
        SetText(b, f.typeName, r, "DECIMAL");
    }
    SetNum(b, f.dataType, r, t);
    DateTimeColumnSize(b, r, t, f);
    if (f.sqlDataType) SetNum(b, f.sqlDataType, r, row.dataType ? row.dataType : t);
    if (f.datetimeSub) {
        if (row.sub) SetNum(b, f.datetimeSub, r, row.sub);
        else SetNull(b, f.datetimeSub, r);
    }
    if (f.bufferLength) {
        // ODBC's transfer octet length (JDBC leaves the column unused).
        const int32_t n = TransferOctets(t, size, hasSize, odbc3);
        if (n != SQL_NO_TOTAL || !GetNum(b, f.bufferLength, r, &buffer)) SetNum(b, f.bufferLength, r, n);
    }
    if (f.octetLength) {
        // The bytes the library's text of the column can take, as the
        // description gives them: a driver's own count is of the data
        // source's encoding (or of characters).
        const int64_t octets = hasSize ? SqlTypeOctetLength(t, size) : -1;
        if (!(row.flags & TF_CHAR)) SetNull(b, f.octetLength, r);
        else if (octets >= 0) SetNum(b, f.octetLength, r, (int32_t)octets);
        else if (!GetNum(b, f.octetLength, r, &octet) && GetNum(b, f.bufferLength, r, &buffer))
            SetNum(b, f.octetLength, r, buffer);
    }
}

JClassRef s_sizeConn{"java/sql/Connection"};
JClassRef s_sizeDbmd{"java/sql/DatabaseMetaData"};
JClassRef s_sizePs{"java/sql/PreparedStatement"};
JClassRef s_sizeRsmd{"java/sql/ResultSetMetaData"};
JMethodRef m_sizeConnMeta{&s_sizeConn, "getMetaData", "()Ljava/sql/DatabaseMetaData;"};
JMethodRef m_sizeQuote{&s_sizeDbmd, "getIdentifierQuoteString", "()Ljava/lang/String;"};
JMethodRef m_sizePrepare{&s_sizeConn, "prepareStatement", "(Ljava/lang/String;)Ljava/sql/PreparedStatement;"};
JMethodRef m_sizePsMeta{&s_sizePs, "getMetaData", "()Ljava/sql/ResultSetMetaData;"};
JMethodRef m_sizePsClose{&s_sizePs, "close", "()V"};
JMethodRef m_sizePrecision{&s_sizeRsmd, "getPrecision", "(I)I"};
JMethodRef m_sizeDisplay{&s_sizeRsmd, "getColumnDisplaySize", "(I)I"};

// The character size a query of the column is described with (its result's
// precision and display size, as SQLDescribeCol sizes it); 0 when the
// database refuses the query or its driver cannot describe it unrun.
int32_t DescribedTextSize(AgentStatement* s, int32_t jdbc, const std::string& schema, const std::string& table,
                          const std::string& column)
{
    JNIEnv* env = s->env;
    AgentConnection* c = s->owner;
    JLocalFrame frame(env, 16);
    if (!frame.ok() || !c || !c->jconn) return 0;
    jvalue md{}, quote{}, ps{}, rsmd{}, precision{}, display{};
    if (!jCallQuiet(env, c->jconn, &m_sizeConnMeta, &md) || !md.l || !jCallQuiet(env, md.l, &m_sizeQuote, &quote)) {
        if (env->ExceptionCheck()) env->ExceptionClear();
        return 0;
    }
    char* q = quote.l ? jStringToC(env, (jstring)quote.l, 1) : nullptr;
    const std::string mark = q && strcmp(q, " ") != 0 ? q : "";
    free(q);
    auto quoted = [&](const std::string& name) { return mark + name + mark; };
    const std::string sql = "SELECT " + quoted(column) + " FROM " + (schema.empty() ? "" : quoted(schema) + ".") +
                            quoted(table) + " WHERE 1=0";
    TxnGuard guard(env, c);
    bool ok = jCallQuiet(env, c->jconn, &m_sizePrepare, &ps, jStringFromC(env, sql.c_str(), 1)) && ps.l;
    ok = ok && jCallQuiet(env, ps.l, &m_sizePsMeta, &rsmd) && rsmd.l &&
         jCallQuiet(env, rsmd.l, &m_sizePrecision, &precision, (jint)1) &&
         jCallQuiet(env, rsmd.l, &m_sizeDisplay, &display, (jint)1);
    if (ps.l) jCallQuiet(env, ps.l, &m_sizePsClose, nullptr);
    if (env->ExceptionCheck()) env->ExceptionClear();
    guard.End(!ok);
    if (!ok) return 0;
    JdbcColumnInfo in{};
    in.jdbcType = jdbc;
    in.precision = precision.i;
    in.displaySize = display.i;
    ColDesc d{};
    agentDescribeColumn(&d, in, agentDescribeContext(s));
    return agentLongForm((int16_t)d.sqlType) != d.sqlType ? d.columnSize : 0;   // bounded text only
}

StatusCode FixColumnsRow(AgentStatement* s, ColBufSet* b, int32_t rows)
{
    if (b->colCount < 18) return ST_OK;
    for (int32_t r = 0; r < rows; ++r) {
        // A type the JDBC driver calls OTHER, read as text: its catalog size
        // counts something else (an interval's leading digits), so the row
        // takes the size a query of the column is described with.
        int32_t jdbc = 0, size = 0;
        if (GetNum(b, 5, r, &jdbc) && jdbc == 1111 && GetNum(b, 7, r, &size) && !agentDescribedLong(size)) {
            if (const int32_t text = DescribedTextSize(s, jdbc, CellText(b, 2, r), CellText(b, 3, r), CellText(b, 4, r)))
                SetNum(b, 7, r, text);
        }
        MapRow(s, b, r, {5, 6, 7, 8, 14, 15, 16, 9});
    }
    return ST_OK;
}

StatusCode FixSpecialColumnsRow(AgentStatement* s, ColBufSet* b, int32_t rows)
{
    if (b->colCount < 8) return ST_OK;
    for (int32_t r = 0; r < rows; ++r) MapRow(s, b, r, {3, 4, 5, 6, 0, 0, 0, 7});
    return ST_OK;
}

// The column size of a date/time type is its length as text. Some drivers
// give the digits of the fraction instead (or nothing): the size follows
// from them, else from the largest scale.
void DateTimeSize(ColBufSet* b, int32_t r)
{
    int32_t type = 0, size = 0, maxScale = 0;
    GetNum(b, 2, r, &type);
    const int32_t base = agentDateTimeSize(type, 0);
    if (!base || (GetNum(b, 3, r, &size) && size >= base)) return;
    if (size <= 0 && !(GetNum(b, 15, r, &maxScale) && maxScale > 0)) maxScale = 0;
    SetNum(b, 3, r, agentDateTimeSize(type, size > 0 ? size : maxScale));
}

// ---- type information in ODBC's terms -----------------------------------------------

// Columns of a type-information row (1-based).
enum : int {
    TI_NAME = 1, TI_TYPE = 2, TI_SIZE = 3, TI_PARAMS = 6, TI_AUTO = 12, TI_MAX_SCALE = 15, TI_SQL_TYPE = 16,
};

bool IsCharOrBinary(int32_t t) { return agentLongForm((int16_t)t) != t || t == -1 || t == -10 || t == -4; }

// Bounds measured by MeasuredBound, by type name (UTF-8); 0: none found.
using TypeBounds = std::vector<std::pair<std::string, int32_t>>;

// A value longer than any short bound (16-bit ones included).
constexpr jsize kProbeLength = 70000;

JClassRef s_probeConn{"java/sql/Connection"};
JClassRef s_probePs{"java/sql/PreparedStatement"};
JClassRef s_probeRs{"java/sql/ResultSet"};
JMethodRef m_probePrepare{&s_probeConn, "prepareStatement", "(Ljava/lang/String;)Ljava/sql/PreparedStatement;"};
JMethodRef m_probeSetString{&s_probePs, "setString", "(ILjava/lang/String;)V"};
JMethodRef m_probeSetBytes{&s_probePs, "setBytes", "(I[B)V"};
JMethodRef m_probeQuery{&s_probePs, "executeQuery", "()Ljava/sql/ResultSet;"};
JMethodRef m_probeClose{&s_probePs, "close", "()V"};
JMethodRef m_probeNext{&s_probeRs, "next", "()Z"};
JMethodRef m_probeGetString{&s_probeRs, "getString", "(I)Ljava/lang/String;"};
JMethodRef m_probeGetBytes{&s_probeRs, "getBytes", "(I)[B"};
JMethodRef m_probeRsClose{&s_probeRs, "close", "()V"};

// The length a value of kProbeLength comes back with from a cast to the
// type; -1 when the database refuses the probe. Runs on a statement of its
// own, after a savepoint under manual commit, so that neither a refusal nor
// the probe touches the application's transaction.
int32_t ProbeLength(JNIEnv* env, AgentConnection* c, const std::string& typeName, bool binary)
{
    JLocalFrame frame(env, 16);
    if (!frame.ok() || !c || !c->jconn) return -1;
    TxnGuard guard(env, c);
    const std::string sql = "SELECT CAST(? AS " + typeName + ")";
    jobject value = nullptr;
    if (binary) {
        const std::string bytes((size_t)kProbeLength, 'x');
        jbyteArray a = env->NewByteArray(kProbeLength);
        if (a) env->SetByteArrayRegion(a, 0, kProbeLength, (const jbyte*)bytes.data());
        value = a;
    } else {
        const std::u16string chars((size_t)kProbeLength, u'x');
        value = env->NewString((const jchar*)chars.data(), kProbeLength);
    }
    jvalue ps{}, rs{}, row{}, got{};
    bool ok = value && jCallQuiet(env, c->jconn, &m_probePrepare, &ps, jStringFromC(env, sql.c_str(), 1)) && ps.l;
    ok = ok && jCallQuiet(env, ps.l, binary ? &m_probeSetBytes : &m_probeSetString, nullptr, (jint)1, value);
    ok = ok && jCallQuiet(env, ps.l, &m_probeQuery, &rs) && rs.l && jCallQuiet(env, rs.l, &m_probeNext, &row) &&
         row.z && jCallQuiet(env, rs.l, binary ? &m_probeGetBytes : &m_probeGetString, &got) && got.l;
    const int32_t length =
        !ok ? -1 : binary ? env->GetArrayLength((jarray)got.l) : env->GetStringLength((jstring)got.l);
    if (rs.l) jCallQuiet(env, rs.l, &m_probeRsClose, nullptr);
    if (ps.l) jCallQuiet(env, ps.l, &m_probeClose, nullptr);
    if (env->ExceptionCheck()) env->ExceptionClear();
    guard.End(!ok);
    return length;
}

// The real bound of a character or binary type the JDBC driver gives no
// size for, measured once per connection: a value cut short shows it; 0 when
// the value came back whole (no bound short of it) or the probe was refused.
int32_t MeasuredBound(const AgentStatement* s, const std::string& name, bool binary, TypeBounds* known)
{
    if (name.empty()) return 0;
    for (const auto& k : *known)
        if (k.first == name) return k.second;
    const int32_t length = ProbeLength(s->env, s->owner, name, binary);
    const int32_t bound = length > 0 && length < kProbeLength ? length : 0;
    known->emplace_back(name, bound);
    return bound;
}

// Where a row stands among the rows of its ODBC type.
struct TypeInfoOrder {
    int32_t block, row;   // of the driver's rows
    int16_t type;         // DATA_TYPE as reported
    int rank;             // closeness of the mapping: 0 the JDBC type is the ODBC type
    bool autoUnique;
    int64_t longSize;     // the size of a long type (larger first), else 0
};

// Rewrites one of the driver's rows into ODBC's terms; false for a row no
// application can use to create a column or bind a value: a JDBC type ODBC
// has no type for, OTHER, which tells nothing of the type, SQLXML, whose
// values JDBC binds only as its own objects, never as character data, and a
// zoned time.
// driverParams: the driver fills CREATE_PARAMS (else they follow from the sizes).
bool TypeInfoRowInOdbcTerms(const AgentStatement* s, ColBufSet* b, int32_t r, bool driverParams,
                            TypeInfoOrder* order, TypeBounds* bounds)
{
    int32_t jdbc = 0, size = 0, maxScale = 0, autoUnique = 0;
    GetNum(b, TI_TYPE, r, &jdbc);
    const CatTypeRow& row = FindType(jdbc);
    const int32_t odbc = NewType(row, 0, false, 1);
    if (jdbc == 1111 || jdbc == 2009 || odbc == 0) return false;
    // Nor a zoned time: its values are described as text, yet it is no
    // character type to create a column of.
    if (jdbc == 2013 || (jdbc == 92 && agentZonedTypeName(CellText(b, TI_NAME, r).c_str()))) return false;
    bool hasSize = GetNum(b, TI_SIZE, r, &size);
    // A type without a size may still have a bound (too short for long
    // values): it then has the size measured, takes no length and is a
    // weaker match for its type than the ones the driver sizes.
    bool measured = false;
    if (IsCharOrBinary(odbc) && (!hasSize || size <= 0)) {
        const bool binary = odbc == SQL_BINARY || odbc == SQL_VARBINARY || odbc == SQL_LONGVARBINARY;
        if (const int32_t bound = MeasuredBound(s, CellText(b, TI_NAME, r), binary, bounds)) {
            size = bound;
            hasSize = measured = true;
            SetNum(b, TI_SIZE, r, size);
        }
    }
    GetNum(b, TI_MAX_SCALE, r, &maxScale);
    GetNum(b, TI_AUTO, r, &autoUnique);
    const bool params = !IsNull(b, TI_PARAMS, r) && !TextEmpty(b, TI_PARAMS, r);
    MapRow(s, b, r, {TI_TYPE, TI_NAME, 0, 0, TI_SQL_TYPE, 17, 0, 0});
    int32_t t = 0;
    GetNum(b, TI_TYPE, r, &t);
    const int32_t mapped = NewType(row, s->wide, false, 1);
    // Character and binary types without a known bound, and without a
    // length to give them, are the long types.
    const bool unbounded = !hasSize || size <= 0 || agentNoRealBound(size);
    const bool promoted = agentLongForm((int16_t)t) != t && unbounded && !(driverParams && params);
    if (promoted) {
        t = agentLongForm((int16_t)t);
        SetNum(b, TI_TYPE, r, t);
        SetNum(b, TI_SQL_TYPE, r, t);
    }
    // The column size ODBC gives the types where the driver gives none.
    if (IsCharOrBinary(t) && agentLongForm((int16_t)t) == t && unbounded) SetNum(b, TI_SIZE, r, INT32_MAX);
    // A bounded type's columns are described bounded up to kLongDescribed,
    // long beyond: a column made at the size given here is one of this type.
    if (agentLongForm((int16_t)t) != t && GetNum(b, TI_SIZE, r, &size) && agentDescribedLong(size))
        SetNum(b, TI_SIZE, r, (int32_t)kLongDescribed);
    if (size <= 0 && agentFixedSize((int16_t)t) > 0) SetNum(b, TI_SIZE, r, agentFixedSize((int16_t)t));
    DateTimeSize(b, r);
    // The parameters in ODBC's keywords.
    const bool takesParams = driverParams ? params
                                          : (IsCharOrBinary(t) && !promoted && !measured && agentLongForm((int16_t)t) != t) ||
                                                ((t == SQL_NUMERIC || t == SQL_DECIMAL) && size > 0);
    const char* keywords = nullptr;
    if (takesParams) {
        if (IsCharOrBinary(t)) keywords = "length";
        else if (t == SQL_NUMERIC || t == SQL_DECIMAL) keywords = maxScale > 0 ? "precision,scale" : "precision";
        else if (t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE) keywords = "precision";
        else if ((t >= 91 && t <= 93) || (t >= 9 && t <= 11)) keywords = maxScale > 0 ? "scale" : nullptr;
    }
    if (keywords) SetText(b, TI_PARAMS, r, keywords);
    else SetNull(b, TI_PARAMS, r);

    order->type = (int16_t)t;
    order->autoUnique = autoUnique != 0;
    int32_t finalSize = 0;
    GetNum(b, TI_SIZE, r, &finalSize);
    order->longSize = agentLongForm((int16_t)t) == t && IsCharOrBinary(t) ? finalSize : 0;
    if (measured) order->rank = 2;
    else if (promoted) order->rank = jdbc == 1 || jdbc == -15 || jdbc == -2 ? 2 : 1;
    else if (jdbc == mapped) order->rank = 0;
    else order->rank = (row.flags & TF_KIN) ? 1 : 3;
    return true;
}

// Keeps the rows of the block that keep(r) accepts, in their order; the
// statement's counts follow.
template <typename Keep>
void KeepRows(AgentStatement* s, ColBufSet* b, int32_t rows, Keep keep)
{
    int32_t kept = 0;
    for (int32_t r = 0; r < rows; ++r) {
        if (!keep(r)) continue;
        if (kept != r) {
            for (uint16_t c = 0; c < b->colCount; ++c) {
                ColBuf& col = b->cols[c];
                memcpy(ColBufCell(&col, (size_t)kept), ColBufCell(&col, (size_t)r), (size_t)col.width);
                col.indicators[kept] = col.indicators[r];
            }
        }
        ++kept;
    }
    b->rowCount = kept;
    s->rowCount = kept;
    s->rowsFetched -= rows - kept;
}

// Relations the JDBC driver gives no table type (some system relations) are
// left out: ODBC requires a type, and naming one would be a guess.
StatusCode FixTablesRow(AgentStatement* s, ColBufSet* b, int32_t rows)
{
    if (b->colCount < 4) return ST_OK;
    KeepRows(s, b, rows, [&](int32_t r) { return !IsNull(b, 4, r); });
    return ST_OK;
}

bool SameName(const std::string& a, const std::string& b, bool exactCase)
{
    if (exactCase) return a == b;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return tolower((unsigned char)x) == tolower((unsigned char)y);
           });
}

StatusCode FixStatisticsRow(AgentStatement*, ColBufSet* b, int32_t rows)
{
    if (b->colCount < 7) return ST_OK;
    for (int32_t r = 0; r < rows; ++r)
        if (TextEmpty(b, 5, r)) SetNull(b, 5, r);
    return ST_OK;
}

// The previous row's procedure (catalog, schema and name cells with their
// indicators) and the ordinal counter, kept in the statement's catalog
// buffer (malloc'ed: the cursor's close frees it).
struct ProcState {
    int32_t counter;
    uint32_t len;
    uint8_t key[1];
};

std::vector<uint8_t> ProcKeyOf(const ColBufSet* b, int32_t r)
{
    std::vector<uint8_t> k;
    for (int c = 0; c < 3; ++c) {
        const ColBuf& col = b->cols[c];
        const int16_t ind = col.indicators[r];
        const uint8_t* cell = ColBufCell(&col, (size_t)r);
        k.push_back(ind == COLBUF_IND_NULL ? 0 : 1);
        if (ind != COLBUF_IND_NULL) k.insert(k.end(), cell, cell + col.width);
    }
    return k;
}

// Ordinals count from 1 within each procedure, 0 for a return value; the
// counter restarts whenever catalog, schema or name change.
StatusCode FixProcColumnsRow(AgentStatement* s, ColBufSet* b, int32_t rows)
{
    if (b->colCount < 19) return ST_OK;
    for (int32_t r = 0; r < rows; ++r) {
        const std::vector<uint8_t> k = ProcKeyOf(b, r);
        auto* prev = (ProcState*)s->catalogBuf;
        if (!prev || prev->len != k.size() || memcmp(prev->key, k.data(), k.size()) != 0) {
            auto* next = (ProcState*)realloc(prev, sizeof(ProcState) + k.size());
            if (!next) return SC_S1001_NO_MEMORY;
            next->counter = 0;
            next->len = (uint32_t)k.size();
            memcpy(next->key, k.data(), k.size());
            s->catalogBuf = prev = next;
        }
        int32_t kind = 0, nullable = 2;
        GetNum(b, 5, r, &kind);
        SetNum(b, 18, r, kind == 5 ? 0 : ++prev->counter);
        GetNum(b, 12, r, &nullable);
        SetText(b, 19, r, nullable == 0 ? "NO" : nullable == 1 ? "YES" : "");
        SetNull(b, 14, r);
        MapRow(s, b, r, {6, 7, 8, 9, 15, 16, 17, 10});
    }
    return ST_OK;
}

// ---- operations ----------------------------------------------------------------------

constexpr jint kCatalogFrame = 64;

// What an operation leaves on the statement for the fetch.
struct CatalogShape {
    int32_t kind;
    AgentRowFixup fixup;
    int32_t colLimit;     // -1: all template columns
    int32_t redirectCol;  // -1: none
};

template <typename Fn>
StatusCode RunCatalog(AgentHandle h, const DRV_DDARGS* a, const CatalogShape& shape, Fn call)
{
    StatusCode st;
    AgentStatement* s = agentStmtEnter(h, &st);
    if (!s) return st;
    AgentStmtReset(s);
    s->identifierArgs = a && a->identifiers;
    JLocalFrame frame(s->env, kCatalogFrame);
    if (!frame.ok()) return CheckException(s->env, s->wide, &s->errs);
    jobject rs = nullptr;
    if ((st = call(s, &rs)) == ST_OK) st = BuildCatalogDesc(s, shape.kind, rs, shape.colLimit);
    if (st != ST_OK) {
        AgentStmtReset(s);
        return st;
    }
    s->rowFixup = shape.fixup;
    s->redirectCol = shape.redirectCol;
    return ST_OK;
}

const char* Text(const DRV_DDARGS* a, int i) { return a ? a->text[i] : nullptr; }

bool Empty(const char* t) { return !t || !*t; }

}  // namespace

void agentKeepAskedNames(AgentStatement* s, ColBufSet* b)
{
    // A cell the driver leaves NULL (a part the source lacks) tells nothing.
    KeepRows(s, b, b->rowCount, [&](int32_t r) {
        for (const AgentAskedName& n : s->askedNames)
            if (n.col <= b->colCount && !IsNull(b, n.col, r) && !SameName(CellText(b, n.col, r), n.name, n.exactCase))
                return false;
        return true;
    });
}

int16_t agentCatalogType(int32_t jdbcType, int32_t wide, int32_t odbc3)
{
    return NewType(FindType(jdbcType), wide, false, odbc3);
}

bool agentTypeFilterMatch(const AgentStatement* s, int16_t jdbcType)
{
    if (s->owner && s->owner->opts.jet && (FindType(jdbcType).flags & TF_JET)) return s->typeFilter == 3;
    // A wide connection reports the W character types, but an application
    // asking for the narrow type still finds them.
    return agentCatalogType(jdbcType, 0, 0) == s->typeFilter ||
           (s->wide && agentCatalogType(jdbcType, 1, 0) == s->typeFilter);
}

int TablesEnumKind(const DRV_DDARGS* a)
{
    const char *cat = Text(a, 0), *sch = Text(a, 1), *tab = Text(a, 2), *typ = Text(a, 3);
    auto isPercent = [](const char* t) { return t && strcmp(t, "%") == 0; };
    if (isPercent(cat) && Empty(sch) && Empty(tab)) return 1;
    if (isPercent(sch) && Empty(cat) && Empty(tab)) return 2;
    if (isPercent(typ) && Empty(cat) && Empty(sch) && Empty(tab)) return 8;
    return 0;
}

StatusCode agentTables(AgentHandle h, const DRV_DDARGS* a)
{
    const int e = TablesEnumKind(a);
    std::string types = Text(a, 3) ? Text(a, 3) : "";
    for (char& ch : types) ch = (char)toupper((unsigned char)ch);
    CatalogShape shape{AGENT_CAT_TABLES, e == 0 ? FixTablesRow : nullptr, -1, -1};
    if (e == 1) shape.colLimit = 1;
    if (e == 2) shape.redirectCol = 2;
    if (e == 8) shape.redirectCol = 4;
    return RunCatalog(h, a, shape, [&](AgentStatement* s, jobject* rs) {
        if (e == 1) return jDbmdGetCatalogs(s, rs);
        if (e == 2) return jDbmdGetSchemas(s, rs);
        if (e == 8) return jDbmdGetTableTypes(s, rs);
        return jDbmdGetTables(s, Text(a, 0), Text(a, 1), Text(a, 2), types.data(), rs);
    });
}

StatusCode agentColumns(AgentHandle h, const DRV_DDARGS* a)
{
    return RunCatalog(h, a, {AGENT_CAT_COLUMNS, FixColumnsRow, -1, -1}, [&](AgentStatement* s, jobject* rs) {
        return jDbmdGetColumns(s, Text(a, 0), Text(a, 1), Text(a, 2), Text(a, 3), rs);
    });
}

StatusCode agentProcedureColumns(AgentHandle h, const DRV_DDARGS* a)
{
    // The first thirteen columns are the ones every JDBC driver returns.
    return RunCatalog(h, a, {AGENT_CAT_PROCCOLUMNS, FixProcColumnsRow, 13, -1}, [&](AgentStatement* s, jobject* rs) {
        return jDbmdGetProcedureColumns(s, Text(a, 0), Text(a, 1), Text(a, 2), Text(a, 3), rs);
    });
}

StatusCode agentProcedures(AgentHandle h, const DRV_DDARGS* a)
{
    return RunCatalog(h, a, {AGENT_CAT_PROCEDURES, nullptr, -1, -1}, [&](AgentStatement* s, jobject* rs) {
        return jDbmdGetProcedures(s, Text(a, 0), Text(a, 1), Text(a, 2), rs);
    });
}

StatusCode agentTablePrivileges(AgentHandle h, const DRV_DDARGS* a)
{
    return RunCatalog(h, a, {AGENT_CAT_TABLEPRIVILEGES, nullptr, -1, -1}, [&](AgentStatement* s, jobject* rs) {
        return jDbmdGetTablePrivileges(s, Text(a, 0), Text(a, 1), Text(a, 2), rs);
    });
}

StatusCode agentColumnPrivileges(AgentHandle h, const DRV_DDARGS* a)
{
    return RunCatalog(h, a, {AGENT_CAT_COLUMNPRIVILEGES, nullptr, -1, -1}, [&](AgentStatement* s, jobject* rs) {
        return jDbmdGetColumnPrivileges(s, Text(a, 0), Text(a, 1), Text(a, 2), Text(a, 3), rs);
    });
}

StatusCode agentStatistics(AgentHandle h, const DRV_DDARGS* a)
{
    const int unique = a && a->num[0] == 0;   // SQL_INDEX_UNIQUE
    const int quick = a && a->num[1] == 0;    // SQL_QUICK
    return RunCatalog(h, a, {AGENT_CAT_STATISTICS, FixStatisticsRow, -1, -1}, [&](AgentStatement* s, jobject* rs) {
        return jDbmdGetIndexInfo(s, Text(a, 0), Text(a, 1), Text(a, 2), unique, quick, rs);
    });
}

StatusCode agentPrimaryKeys(AgentHandle h, const DRV_DDARGS* a)
{
    return RunCatalog(h, a, {AGENT_CAT_PRIMARYKEYS, nullptr, -1, -1}, [&](AgentStatement* s, jobject* rs) {
        return jDbmdGetPrimaryKeys(s, Text(a, 0), Text(a, 1), Text(a, 2), rs);
    });
}

StatusCode agentSpecialColumns(AgentHandle h, const DRV_DDARGS* a)
{
    const int16_t idType = a ? a->num[0] : 1, scope = a ? a->num[1] : 0, nullable = a ? a->num[2] : 0;
    return RunCatalog(h, a, {AGENT_CAT_SPECIALCOLUMNS, FixSpecialColumnsRow, -1, -1}, [&](AgentStatement* s, jobject* rs) {
        if (idType == 2) return jDbmdGetVersionColumns(s, Text(a, 0), Text(a, 1), Text(a, 2), rs);
        return jDbmdGetBestRowIdentifier(s, Text(a, 0), Text(a, 1), Text(a, 2), scope, nullable != 0, rs);
    });
}

StatusCode agentForeignKeys(AgentHandle h, const DRV_DDARGS* a)
{
    const bool pk = !Empty(Text(a, 2)), fk = !Empty(Text(a, 5));
    return RunCatalog(h, a, {AGENT_CAT_FOREIGNKEYS, nullptr, -1, -1}, [&](AgentStatement* s, jobject* rs) {
        if (pk && !fk) return jDbmdGetExportedKeys(s, Text(a, 0), Text(a, 1), Text(a, 2), rs);
        if (fk && !pk) return jDbmdGetImportedKeys(s, Text(a, 3), Text(a, 4), Text(a, 5), rs);
        return jDbmdGetCrossReference(s, Text(a, 0), Text(a, 1), Text(a, 2), Text(a, 3), Text(a, 4), Text(a, 5), rs);
    });
}

// ---- the type-information rows of a connection ---------------------------------------

struct TypeInfoRows {
    int32_t wide, odbcVersion, jet;   // the settings the rows were fixed up for
    std::vector<int32_t> jdbcTypes;   // of the template's columns, as the rows were read
    std::vector<ColBufSet> blocks;
    TypeBounds bounds;                // kept for the next reading of the rows
};

namespace {

bool RowsFit(const TypeInfoRows* r, const AgentStatement* s)
{
    const AgentConnection* c = s->owner;
    return r && r->wide == s->wide && r->odbcVersion == c->odbcVersion && r->jet == c->opts.jet;
}

// Turns the driver's rows into ODBC's: each row translated (or left out),
// ordered by DATA_TYPE and then by how closely the row maps to it, so that
// the first row of each type is the one a user would pick.
StatusCode InOdbcTerms(const AgentStatement* s, TypeInfoRows* rows)
{
    bool driverParams = false;
    for (ColBufSet& b : rows->blocks)
        for (int32_t r = 0; r < b.rowCount && b.colCount >= 18; ++r)
            driverParams = driverParams || (!IsNull(&b, TI_PARAMS, r) && !TextEmpty(&b, TI_PARAMS, r));
    std::vector<TypeInfoOrder> kept;
    for (size_t i = 0; i < rows->blocks.size(); ++i) {
        ColBufSet& b = rows->blocks[i];
        for (int32_t r = 0; r < b.rowCount && b.colCount >= 18; ++r) {
            TypeInfoOrder o{(int32_t)i, r, 0, 0, false, 0};
            if (TypeInfoRowInOdbcTerms(s, &b, r, driverParams, &o, &rows->bounds)) kept.push_back(o);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const TypeInfoOrder& a, const TypeInfoOrder& b) {
        if (a.type != b.type) return a.type < b.type;
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.autoUnique != b.autoUnique) return !a.autoUnique;
        return a.longSize > b.longSize;
    });
    ColBufSet out{};
    if (!kept.empty()) {
        StatusCode st = ColBufSetFromDescs(s->cols, s->colCount, (int32_t)kept.size(), &out);
        if (st != ST_OK) return st;
        for (size_t k = 0; k < kept.size(); ++k) {
            const ColBufSet& from = rows->blocks[(size_t)kept[k].block];
            for (uint16_t c = 0; c < out.colCount && c < from.colCount; ++c) {
                memcpy(ColBufCell(&out.cols[c], k), ColBufCell(&from.cols[c], (size_t)kept[k].row),
                       (size_t)out.cols[c].width);
                out.cols[c].indicators[k] = from.cols[c].indicators[kept[k].row];
            }
        }
        out.rowCount = (int32_t)kept.size();
    }
    for (ColBufSet& b : rows->blocks) ColBufSetFree(&b);
    rows->blocks.clear();
    if (!kept.empty()) rows->blocks.push_back(out);
    return ST_OK;
}

// Reads the whole open type-information result into the connection's rows.
StatusCode FillTypeInfoRows(AgentStatement* s)
{
    auto* rows = new (std::nothrow) TypeInfoRows{s->wide, s->owner->odbcVersion, s->owner->opts.jet, {}, {}, {}};
    if (!rows) return SC_S1001_NO_MEMORY;
    if (s->owner->typeInfoRows) rows->bounds = s->owner->typeInfoRows->bounds;
    for (uint16_t i = 0; i < s->colCount; ++i) rows->jdbcTypes.push_back(s->cols[i].valueKind == VK_BIT ? 16 : 0);
    // Every row, whatever the statement's row limit.
    const int32_t maxRows = s->maxRows;
    s->maxRows = 0;
    StatusCode st = ST_OK;
    for (;;) {
        ColBufSet block{};
        if ((st = agentFetch(s->handle, 100, &block)) != ST_OK || block.rowCount == 0) {
            ColBufSetFree(&block);
            break;
        }
        rows->blocks.push_back(block);
    }
    s->maxRows = maxRows;
    if (st == ST_OK) st = InOdbcTerms(s, rows);
    if (st != ST_OK) {
        FreeTypeInfoRows(rows);
        return st;
    }
    FreeTypeInfoRows(s->owner->typeInfoRows);
    s->owner->typeInfoRows = rows;
    return ST_OK;
}

}  // namespace

void FreeTypeInfoRows(TypeInfoRows* rows)
{
    if (!rows) return;
    for (ColBufSet& b : rows->blocks) ColBufSetFree(&b);
    delete rows;
}

bool agentServesTypeInfoRows(const AgentStatement* s)
{
    return s->catalogKind == AGENT_CAT_TYPEINFO && !s->jrs && s->catalogBuf && s->owner &&
           RowsFit(s->owner->typeInfoRows, s);
}

StatusCode agentFetchTypeInfoRows(AgentStatement* s, int32_t maxRows, ColBufSet* set)
{
    StatusCode st = ColBufSetFromDescs(s->cols, s->colCount, maxRows, set);
    if (st != ST_OK) return st;
    const TypeInfoRows* src = s->owner->typeInfoRows;
    auto* pos = (int64_t*)s->catalogBuf;   // rows of the connection's result already looked at
    int64_t seen = 0;
    int32_t rows = 0;
    for (const ColBufSet& b : src->blocks) {
        for (int32_t r = 0; r < b.rowCount && rows < maxRows; ++r, ++seen) {
            if (seen < *pos) continue;
            int32_t t = 0;
            GetNum(&b, 2, r, &t);
            const int32_t narrow = t == -8 ? 1 : t == -9 ? 12 : t == -10 ? -1 : t;
            const int32_t f = s->typeFilter;
            if (f && (t >= 91 && t <= 93 ? t - 82 : t) != f && narrow != f) {
                ++*pos;
                continue;
            }
            for (uint16_t k = 0; k < set->colCount && k < b.colCount; ++k) {
                const ColBuf& from = b.cols[k];
                ColBuf& to = set->cols[k];
                memcpy(ColBufCell(&to, (size_t)rows), ColBufCell(&from, (size_t)r), (size_t)to.width);
                to.indicators[rows] = from.indicators[r];
            }
            ++rows;
            ++*pos;
        }
    }
    int64_t total = 0;
    for (const ColBufSet& b : src->blocks) total += b.rowCount;
    if (*pos >= total) s->state |= AST_END;
    set->rowCount = rows;
    s->rowCount = rows;
    s->rowsFetched += rows;
    return ST_OK;
}

StatusCode agentTypeInfo(AgentHandle h, int16_t sqlType)
{
    StatusCode st;
    AgentStatement* s = agentStmtEnter(h, &st);
    if (!s) return st;
    if (!RowsFit(s->owner->typeInfoRows, s)) {
        // The first request of the connection (or of other settings) reads
        // the data source's catalogue; later ones cost no round trip.
        st = RunCatalog(h, nullptr, {AGENT_CAT_TYPEINFO, nullptr, 18, -1},
                        [&](AgentStatement* st2, jobject* rs) { return jDbmdGetTypeInfo(st2, rs); });
        if (st == ST_OK) st = FillTypeInfoRows(s);
        if (st != ST_OK) {
            AgentStmtReset(s);
            return st;
        }
    }
    AgentStmtReset(s);
    s->catalogBuf = calloc(1, sizeof(int64_t));
    if (!s->catalogBuf ||
        (st = CatalogColumnTemplate(s, AGENT_CAT_TYPEINFO, s->owner->typeInfoRows->jdbcTypes)) != ST_OK) {
        AgentStmtReset(s);
        return s->catalogBuf ? st : SC_S1001_NO_MEMORY;
    }
    s->catalogKind = AGENT_CAT_TYPEINFO;
    s->colLimit = 18;
    if (!s->paramDescs) s->state &= ~AST_REBIND;
    s->state |= AST_PREPARED | AST_EXECUTED | AST_RESULT_OPEN;
    s->state &= ~AST_END;
    s->typeFilter = (sqlType >= 91 && sqlType <= 93) ? (int16_t)(sqlType - 82) : sqlType;
    return ST_OK;
}
