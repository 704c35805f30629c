// Prepare-time work of a keyset-driven cursor: the FROM tables resolved to the
// names the catalog gives them, their key columns (best row identifier, else
// the first unique index, else the primary key; cached per connection and
// FROM list), the keyset SELECT prepared on the cursor's own statement, and
// the fallback to a static read-only cursor for SELECTs that cannot be keyed.
#include "scrs/scs_keys.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sqlext.h>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_describe.h"
#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_records.h"
#include "scrs/ks_keyset.h"
#include "scrs/scr_analyse.h"
#include "scrs/scs_rowchange.h"
#include "scrs/scs_dynfetch.h"
#include "scrs/ss_rslt.h"
#include "util/colbuf_ops.h"
#include "util/containers.h"
#include "util/log.h"
#include "util/sqlstate.h"
#include "util/utf.h"

// A name as the catalog stores it: a quoted name loses its quotes (doubled
// quotes become one) and keeps its case; any other is folded by the data
// source's identifier case.
std::string scs_p_CatalogName(const SCS_CURSOR* c, const char* written)
{
    std::string s = written ? written : "";
    const char q = c->quoteChar ? c->quoteChar : '"';
    if (s.size() >= 2 && s.front() == q && s.back() == q) {
        std::string out;
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            out += s[i];
            if (s[i] == q && s[i + 1] == q) ++i;
        }
        return out;
    }
    if (c->identCase != 1 && c->identCase != 2) return s;
    if (c->wideMode) {
        // Names of a wide application are UTF-8: every character is folded,
        // and a folded character may need more bytes.
        std::string buf = s + std::string(s.size() * 2 + 1, '\0');
        if (c->identCase == 1) utf8_ToUpper(buf.data(), buf.size());
        else utf8_ToLower(buf.data(), buf.size());
        return buf.c_str();
    }
    for (char& ch : s) ch = (char)(c->identCase == 1 ? toupper((unsigned char)ch) : tolower((unsigned char)ch));
    return s;
}

namespace {

const DRV_OPS* Below(const SCS_CURSOR* c) { return c->lower->table; }

// ---- catalog results -------------------------------------------------------------------

// The text of a catalog value in UTF-8 (wide kinds converted); "" for NULL.
std::string CellText(const ColBufSet* set, int32_t row, uint32_t col)
{
    if (!set || col >= set->colCount || row >= set->rowCount) return "";
    const ColBuf* cb = &set->cols[col];
    if (cb->indicators[row] == COLBUF_IND_NULL) return "";
    std::string bytes(65536, '\0');
    size_t len = bytes.size();
    if (ColBufSetGetValue(set, row, col, bytes.data(), &len) != ST_OK) return "";
    bytes.resize(len);
    const ValueKindInfo* info = ValueKindInfoOf(cb->kind);
    if (info && info->unitBytes == 2) {
        char* text = utf8_DupFromWideN((const uint16_t*)bytes.data(), (ptrdiff_t)(len / 2));
        std::string out = text ? text : "";
        free(text);
        return out;
    }
    return std::string(bytes.c_str());
}

// A catalog number (the integer kinds); def for NULL or another kind.
int64_t CellInt(const ColBufSet* set, int32_t row, uint32_t col, int64_t def)
{
    if (!set || col >= set->colCount || row >= set->rowCount) return def;
    const ColBuf* cb = &set->cols[col];
    if (cb->indicators[row] == COLBUF_IND_NULL) return def;
    const uint8_t* p = ColBufCell(cb, (size_t)row);
    switch (cb->kind) {
    case VK_TINYINT: return (int8_t)p[0];
    case VK_UTINYINT:
    case VK_BIT: return p[0];
    case VK_SHORT: { int16_t v; memcpy(&v, p, 2); return v; }
    case VK_USHORT: { uint16_t v; memcpy(&v, p, 2); return v; }
    case VK_LONG: { int32_t v; memcpy(&v, p, 4); return v; }
    case VK_ULONG: { uint32_t v; memcpy(&v, p, 4); return v; }
    default: {
        const std::string t = CellText(set, row, col);
        return t.empty() ? def : strtoll(t.c_str(), nullptr, 10);
    }
    }
}

struct CatalogRows {
    SS_RSLT* result = nullptr;
    ColBufSet* rows = nullptr;
    int32_t count = 0;
    ~CatalogRows()
    {
        if (rows) {
            ColBufSetFree(rows);
            free(rows);
        }
        SS_Destroy(&result);
    }
};

using CatalogSlot = StatusCode (*DRV_OPS::*)(AgentHandle, const DRV_DDARGS*);

// Runs one catalog call on the keyset statement and reads its whole result.
StatusCode RunCatalog(SCS_CURSOR* c, CatalogSlot slot, const DRV_DDARGS& args, CatalogRows* out)
{
    ++c->catalogCalls;
    const DRV_OPS* ops = Below(c);
    if (!(ops->*slot)) return SC_S1C00_NOT_CAPABLE;
    StatusCode st = (ops->*slot)(c->keysetStmt, &args);
    if (st == ST_OK) st = SS_Create(&out->result);
    if (st == ST_OK) st = SS_GetRsltSet(out->result, c->lower, c->keysetStmt, &out->count);
    if (st == ST_OK) st = SS_GetRows(out->result, 0, out->count, &out->rows);
    if (ops->CloseCursor) ops->CloseCursor(c->keysetStmt);
    return st;
}

// ---- names -----------------------------------------------------------------------------

char* Dup(const std::string& s) { return strdup(s.c_str()); }

void Replace(char** field, const std::string& value)
{
    free(*field);
    *field = Dup(value);
}

// Where the connection stands: its current catalog and schema ("" when the
// JDBC driver does not tell).
struct Place {
    std::string catalog;
    std::string schema;
};

Place PlaceOf(const SCS_CURSOR* c)
{
    return Place{SCS_ConnText(Below(c), c->connBelow, SCS_PROP_CATALOG),
                 SCS_ConnText(Below(c), c->connBelow, SCS_PROP_SCHEMA)};
}

// Resolves one FROM table to the catalog's qualifier, owner and name, matched
// exactly (a pattern character in a name never picks another table). A
// table named without a catalog is the current catalog's where the data
// source names tables by catalog. One named without a schema that is found
// in several is the current schema's, else the user's.
StatusCode ResolveTable(SCS_CURSOR* c, SCR_TABLEITEM* t, const SCS_NAMING& naming, const Place& place)
{
    const std::string owner = scs_p_CatalogName(c, t->owner), name = scs_p_CatalogName(c, t->name);
    std::string qualifier = scs_p_CatalogName(c, t->qualifier);
    if (qualifier.empty() && naming.catalogs) qualifier = place.catalog;
    DRV_DDARGS args{};
    args.text[0] = qualifier.empty() ? nullptr : qualifier.c_str();
    args.text[1] = owner.empty() ? "%" : owner.c_str();
    args.text[2] = name.c_str();
    CatalogRows rows;
    StatusCode st = RunCatalog(c, &DRV_OPS::DDTables, args, &rows);
    if (st != ST_OK) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "scs_p_GetTblAttribs: DRV_DDTables failed (%s).", t->name);
        return st;
    }
    int32_t found = -1, matches = 0, current = -1, mine = -1;
    for (int32_t r = 0; r < rows.count; ++r) {
        if (CellText(rows.rows, r, 2) != name) continue;
        const std::string schema = CellText(rows.rows, r, 1);
        if (!owner.empty() && schema != owner) continue;
        ++matches;
        found = r;
        if (!place.schema.empty() && schema == place.schema) current = r;
        if (c->userName && schema == c->userName) mine = r;
    }
    if (matches == 0) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "scs_p_GetTblDescs: Table %s does not exist.", t->name);
        return SC_42S02_TABLE_NOT_FOUND;
    }
    if (matches > 1) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__,
                  "scs_p_GetTblDescs: Duplicate table name (%s).\n\tRequire owner qualifier to resolve.", t->name);
        found = current >= 0 ? current : mine;
        if (found < 0) return SC_IM918_DUPLICATE_TABLE;
    }
    Replace(&t->qualifier, CellText(rows.rows, found, 0));
    Replace(&t->owner, CellText(rows.rows, found, 1));
    Replace(&t->name, CellText(rows.rows, found, 2));
    return t->qualifier && t->owner && t->name ? (StatusCode)ST_OK : (StatusCode)SC_S1001_NO_MEMORY;
}

// ---- key columns -----------------------------------------------------------------------

SCS_COLDESC KeyColumn(const SCS_CURSOR* c, const SCR_TABLEITEM* t, const std::string& column, bool quote)
{
    SCS_COLDESC k{};
    const std::string col = quote ? KS_Quote(column.c_str(), c->quoteChar) : column;
    snprintf(k.column, sizeof k.column, "%s", col.c_str());
    snprintf(k.table, sizeof k.table, "%s", KS_Quote(t->name, c->quoteChar).c_str());
    snprintf(k.owner, sizeof k.owner, "%s", t->owner[0] ? KS_Quote(t->owner, c->quoteChar).c_str() : "");
    snprintf(k.qualifier, sizeof k.qualifier, "%s", t->qualifier);
    snprintf(k.alias, sizeof k.alias, "%s", t->alias);
    k.kind = SCS_COL_COLUMN;
    return k;
}

DRV_DDARGS TableArgs(const SCR_TABLEITEM* t)
{
    DRV_DDARGS a{};
    a.text[0] = t->qualifier[0] ? t->qualifier : nullptr;
    a.text[1] = t->owner[0] ? t->owner : nullptr;
    a.text[2] = t->name;
    return a;
}

// The key columns of one table, appended to out: 84 when it has none.
StatusCode TableKeys(SCS_CURSOR* c, const SCR_TABLEITEM* t, DYNARR* out)
{
    const uint32_t before = out->count;
    DRV_DDARGS a = TableArgs(t);
    // Best row identifier, valid for the current row, nullable columns left out.
    a.num[0] = 1;
    a.num[1] = 0;
    a.num[2] = 0;
    CatalogRows spcols;
    StatusCode st = RunCatalog(c, &DRV_OPS::DDSpecialColumns, a, &spcols);
    if (st != ST_OK && st != SC_S1C00_NOT_CAPABLE) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "KS_GetKeyColDescs_SpCols: DRV_DDSpecialColumns failed.");
        return st;
    }
    for (int32_t r = 0; st == ST_OK && r < spcols.count; ++r) {
        SCS_COLDESC k = KeyColumn(c, t, CellText(spcols.rows, r, 1), CellInt(spcols.rows, r, 7, 0) != 2);
        k.sqlType = (int16_t)CellInt(spcols.rows, r, 2, 0);
        k.columnSize = (int32_t)CellInt(spcols.rows, r, 4, 0);
        if (!arr_Add(out, &k)) return SC_S1001_NO_MEMORY;
    }
    if (out->count > before) return ST_OK;

    // The first unique index.
    a = TableArgs(t);
    a.num[0] = 0;
    a.num[1] = 1;
    CatalogRows stats;
    st = RunCatalog(c, &DRV_OPS::DDStatistics, a, &stats);
    if (st != ST_OK && st != SC_S1C00_NOT_CAPABLE) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "KS_GetKeyColDescs_Stats: DRV_DDStatistics failed.");
        return st;
    }
    for (int32_t r = 0; st == ST_OK && r < stats.count; ++r) {
        const std::string col = CellText(stats.rows, r, 8);
        if (col.empty()) continue;
        if (CellInt(stats.rows, r, 7, 0) == 1 && out->count > before) break;
        SCS_COLDESC k = KeyColumn(c, t, col, true);
        if (!arr_Add(out, &k)) return SC_S1001_NO_MEMORY;
    }
    if (out->count > before) return ST_OK;

    CatalogRows pkeys;
    st = RunCatalog(c, &DRV_OPS::DDPrimaryKeys, TableArgs(t), &pkeys);
    if (st != ST_OK && st != SC_S1C00_NOT_CAPABLE) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "KS_GetKeyColDescs_PKeys: DRV_DDPrimaryKeys failed.");
        return st;
    }
    for (int32_t r = 0; st == ST_OK && r < pkeys.count; ++r) {
        SCS_COLDESC k = KeyColumn(c, t, CellText(pkeys.rows, r, 3), true);
        if (!arr_Add(out, &k)) return SC_S1001_NO_MEMORY;
    }
    return out->count > before ? (StatusCode)ST_OK : (StatusCode)SC_IM909_NO_KEY_COLUMNS;
}

HTAB* KeyCache(const SCS_CURSOR* c)
{
    AgentStatement* s = agentStmtFromHandle(c->stmtBelow);
    return s && s->owner ? s->owner->keyCache : nullptr;
}

// The FROM tables as written map to the tables the catalog resolved them to,
// kept in the key cache beside the key columns (one entry per resolved table,
// its names in qualifier, owner and table), so that a second prepare over the
// same FROM list from the same place asks the catalog nothing.
void WrittenKey(const DYNARR* tables, const Place& place, uint8_t digest[16])
{
    DYNARR* tagged = arr_Create(sizeof(SCR_TABLEITEM));
    SCR_TABLEITEM tag{(char*)place.catalog.c_str(), (char*)place.schema.c_str(), (char*)"as written", (char*)"",
                      (char*)""};
    if (tagged && arr_Add(tagged, &tag) && arr_AddAll(tagged, tables)) KS_CacheKey(tagged, digest);
    else memset(digest, 0xFF, 16);
    arr_Free(&tagged, nullptr);
}

bool TakeResolved(const SCS_CURSOR* c, const uint8_t digest[16], DYNARR* tables)
{
    DYNARR* names = KS_CacheFind(KeyCache(c), digest);
    const bool ok = names && names->count == tables->count;
    for (uint32_t i = 0; ok && i < tables->count; ++i) {
        auto* t = (SCR_TABLEITEM*)arr_Get(tables, i);
        const auto* n = (const SCS_COLDESC*)arr_Get(names, i);
        Replace(&t->qualifier, n->qualifier);
        Replace(&t->owner, n->owner);
        Replace(&t->name, n->table);
    }
    arr_Free(&names, nullptr);
    return ok;
}

StatusCode KeepResolved(const SCS_CURSOR* c, const uint8_t digest[16], const DYNARR* tables)
{
    DYNARR* names = arr_Create(sizeof(SCS_COLDESC));
    bool ok = names != nullptr;
    for (uint32_t i = 0; ok && i < tables->count; ++i) {
        const auto* t = (const SCR_TABLEITEM*)arr_Get(tables, i);
        SCS_COLDESC n{};
        snprintf(n.qualifier, sizeof n.qualifier, "%s", t->qualifier);
        snprintf(n.owner, sizeof n.owner, "%s", t->owner);
        snprintf(n.table, sizeof n.table, "%s", t->name);
        ok = arr_Add(names, &n);
    }
    StatusCode st = ok ? KS_CacheStore(KeyCache(c), digest, names) : (StatusCode)SC_S1001_NO_MEMORY;
    arr_Free(&names, nullptr);
    return st;
}

StatusCode GetKeyColumns(SCS_CURSOR* c, DYNARR* tables)
{
    KSD* ks = c->keyset;
    ks->tableCount = (uint8_t)std::min<uint32_t>(tables->count, 255);
    uint8_t digest[16];
    KS_CacheKey(tables, digest);
    HTAB* cache = KeyCache(c);
    arr_Free(&ks->keyCols, nullptr);
    if ((ks->keyCols = KS_CacheFind(cache, digest))) return ST_OK;
    if (!(ks->keyCols = arr_Create(sizeof(SCS_COLDESC)))) return SC_S1001_NO_MEMORY;
    for (uint32_t i = 0; i < tables->count; ++i) {
        StatusCode st = TableKeys(c, (SCR_TABLEITEM*)arr_Get(tables, i), ks->keyCols);
        if (st != ST_OK) return st;
    }
    return KS_CacheStore(cache, digest, ks->keyCols);
}

// The select list "*" as written in front of the hidden key columns.
std::string StarAs(const SCS_CURSOR* c, const DYNARR* tables)
{
    if (tables->count != 1) return "*";
    const auto* t = (const SCR_TABLEITEM*)arr_Get(tables, 0);
    if (t->alias[0]) return std::string(t->alias) + ".*";
    std::string ref = t->owner[0] ? KS_Quote(t->owner, c->quoteChar) + "." : "";
    return ref + KS_Quote(t->name, c->quoteChar) + ".*";
}

bool IsDistinct(const char* text)
{
    const char* p = text;
    while (*p && isspace((unsigned char)*p)) ++p;
    if (strncasecmp(p, "SELECT", 6) != 0) return false;
    p += 6;
    while (*p && isspace((unsigned char)*p)) ++p;
    return strncasecmp(p, "DISTINCT", 8) == 0 && !isalnum((unsigned char)p[8]) && p[8] != '_';
}

// Whether the data source computes the digest of each listed column of the
// cursor's table: one SELECT that reads no row, behind a savepoint.
bool DigestsServed(SCS_CURSOR* c, const std::vector<const SCS_COLDESC*>& cols)
{
    std::string text = "SELECT ";
    for (size_t i = 0; i < cols.size(); ++i) text += (i ? ", " : "") + SCS_Digest(cols[i]->column);
    text += " FROM " + SCS_TableText(SCS_TargetOf(c)) + " WHERE 1 = 0";
    const DRV_OPS* ops = Below(c);
    AgentHandle h = 0;
    if (ops->AllocStmt(c->connBelow, &h) != ST_OK) return false;
    StatusCode st = ops->Prepare(h, text.c_str());
    if (st == ST_OK) {
        scs_p_GuardStatement(h);
        st = ops->Execute(h);
    }
    if (ops->CloseCursor) ops->CloseCursor(h);
    ops->FreeStmt(h);
    return st == ST_OK;
}

// The long columns of the comparison are compared by their digests where the
// data source computes them (all together, else each alone), so that the
// keys' refetch and the static copy do not carry their values.
void UseDigests(SCS_CURSOR* c)
{
    std::vector<SCS_COLDESC*> longs;
    for (uint32_t i = 0; i < c->comparedCols->count; ++i) {
        auto* d = (SCS_COLDESC*)arr_Get(c->comparedCols, i);
        if (!SCS_ComparableType(d->sqlType)) longs.push_back(d);
    }
    if (longs.empty()) return;
    const bool all = DigestsServed(c, {longs.begin(), longs.end()});
    for (SCS_COLDESC* d : longs) {
        if (!all && (longs.size() == 1 || !DigestsServed(c, {d}))) continue;
        d->kind = SCS_COL_DIGEST;
        d->sqlType = SQL_VARCHAR;
        d->columnSize = 32;
        d->decimalDigits = 0;
    }
}

// The columns value comparison checks when it checks the table's: every
// column of the one table (as the catalog lists them) whose values "="
// compares, and every other one that is no large object (by its digest where
// the data source computes one, else the driver compares its values).
// Nothing for a cursor that changes no rows or checks its select list only.
StatusCode GetComparedColumns(SCS_CURSOR* c)
{
    arr_Free(&c->comparedCols, nullptr);
    if (c->concurrency != SCS_CONCUR_VALUES || c->comparedColumns != SCS_COMPARE_TABLE || c->fromTables->count != 1)
        return ST_OK;
    const auto* t = (const SCR_TABLEITEM*)arr_Get(c->fromTables, 0);
    DRV_DDARGS a = TableArgs(t);
    a.text[3] = "%";
    CatalogRows cols;
    StatusCode st = RunCatalog(c, &DRV_OPS::DDColumns, a, &cols);
    if (st != ST_OK) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "scs_p_GetTblColDescs failed (%s).", t->name);
        return st;
    }
    if (!(c->comparedCols = arr_Create(sizeof(SCS_COLDESC)))) return SC_S1001_NO_MEMORY;
    for (int32_t r = 0; r < cols.count; ++r) {
        // The names are patterns to the catalog: only the table's own rows count.
        if (CellText(cols.rows, r, 2) != t->name || CellText(cols.rows, r, 1) != t->owner) continue;
        const auto type = (int16_t)CellInt(cols.rows, r, 4, 0);
        const std::string typeName = CellText(cols.rows, r, 5);
        if (!SCS_ComparableType(type) && !agentTypeIsPlainValue(c->stmtBelow, typeName.c_str()))
            continue;
        SCS_COLDESC d{};
        snprintf(d.column, sizeof d.column, "%s", KS_Quote(CellText(cols.rows, r, 3).c_str(), c->quoteChar).c_str());
        // An unsigned integer is compared as the wider type its values are
        // read as: its signed type does not hold its upper half.
        const int16_t widened = agentTypeNameUnsigned(typeName.c_str()) ? agentUnsignedWidened(type) : 0;
        d.sqlType = widened ? widened : type;
        d.columnSize = (int32_t)CellInt(cols.rows, r, 6, 0);
        // A number of no real size (SQLite's INTEGER) holds the widest of its
        // kind, as its results describe it: values beyond the narrow type's
        // range are compared, never refused.
        if (agentNoRealBound(d.columnSize)) d.sqlType = agentWidestOfKind(d.sqlType);
        d.decimalDigits = (int16_t)CellInt(cols.rows, r, 8, 0);
        d.kind = SCS_COL_COLUMN;
        if (!arr_Add(c->comparedCols, &d)) return SC_S1001_NO_MEMORY;
    }
    UseDigests(c);
    return ST_OK;
}

void ClearAnalysis(SCS_CURSOR* c)
{
    SCS_FreeChangePlan(c);
    arr_Free(&c->comparedCols, nullptr);
    arr_Free(&c->fromTables, SCR_FreeTableItem);
    free(c->keysetText);
    c->keysetText = nullptr;
    free(c->refetchText);
    c->refetchText = nullptr;
    c->refetchKeys = 0;
    free(c->starAs);
    c->starAs = nullptr;
    // The keyset statement serves the next analysis without the window's row limit.
    if (c->window && c->window->preparedLimit != 0 && c->keysetStmt) {
        const int32_t none = 0;
        Below(c)->SetProperty(c->keysetStmt, SCS_PROP_MAX_ROWS, &none);
    }
    scs_p_FreeWindow(&c->window);
}

// The key column an ORDER BY item names (names folded as the data source
// stores them), or -1.
int32_t OrderedKey(const SCS_CURSOR* c, const SCS_ORDERCOL& o)
{
    const std::string col = scs_p_CatalogName(c, o.column);
    const std::string table = o.table[0] ? KS_Quote(scs_p_CatalogName(c, o.table).c_str(), c->quoteChar) : "";
    const std::string owner = o.owner[0] ? KS_Quote(scs_p_CatalogName(c, o.owner).c_str(), c->quoteChar) : "";
    const KSD* ks = c->keyset;
    for (uint32_t i = 0; i < KS_KeyColCount(ks); ++i) {
        const auto* k = (const SCS_COLDESC*)arr_Get(ks->keyCols, i);
        if (KS_Quote(col.c_str(), c->quoteChar) != k->column && col != k->column) continue;
        if (o.table[0] && strcmp(o.table, k->alias) != 0 && table != k->table) continue;
        if (o.owner[0] && owner != k->owner) continue;
        return (int32_t)i;
    }
    return -1;
}

// The order a dynamic or mixed cursor reads its windows in: the ORDER BY
// items up to the one that completes the key, then the key columns the
// ORDER BY leaves out. An item that cannot be placed (an expression, a
// position of an expression) leaves the cursor without windows.
StatusCode AnalyseWindow(SCS_CURSOR* c, const char* text)
{
    scs_p_FreeWindow(&c->window);
    auto* w = new (std::nothrow) SCS_WINDOW;
    if (!w) return SC_S1001_NO_MEMORY;
    SCR_ANALYSIS a;
    SCR_InitAnalysis(&a);
    DYNARR* order = arr_Create(sizeof(SCS_ORDERCOL));
    DYNARR* select = arr_Create(sizeof(SCS_COLDESC));
    StatusCode st = order && select ? SCR_AnalyseSQL(&a, text, 0, 0) : SC_S1001_NO_MEMORY;
    if (st == ST_OK && (a.flags & SCRF_ORDER_BY)) {
        st = SCR_OrderColsGet(&a, order);
        if (st == ST_OK && (a.flags & SCRF_ORDER_NUMBER)) {
            order->count = 0;
            st = SCR_SelectColsGet(&a, select);
            if (st == ST_OK) st = SCR_ResolveOrderNumbers(&a, select);
            if (st == ST_OK) st = SCR_OrderColsGet(&a, order);
        }
    }
    if (st == ST_OK) w->base = SCR_Text(&a);
    SCR_FreeAnalysis(&a);
    const uint32_t nk = KS_KeyColCount(c->keyset);
    w->keyOrdered.assign(nk, false);
    uint32_t matched = 0;
    for (uint32_t i = 0; st == ST_OK && i < order->count && matched < nk; ++i) {
        const auto* o = (const SCS_ORDERCOL*)arr_Get(order, i);
        const int32_t key = OrderedKey(c, *o);
        if (key >= 0) {
            if (!w->keyOrdered[(size_t)key]) ++matched;
            w->keyOrdered[(size_t)key] = true;
            w->seek.push_back({o->reference, o->desc != 0, true, (uint32_t)key});
        } else {
            w->seek.push_back({o->reference, o->desc != 0, false, nk + (uint32_t)w->extras.size()});
            w->extras.push_back(o->reference);
        }
    }
    for (uint32_t i = 0; st == ST_OK && i < nk; ++i)
        if (!w->keyOrdered[i]) w->seek.push_back({KS_ColumnRef(c->keyset, i), false, true, i});
    // A window SELECT the cursor cannot write (an ORDER BY, positions
    // resolved, beyond its grammar) leaves it without windows.
    std::string backward;
    if (st == ST_OK) st = KS_BuildWindowSelect(c->keyset, w->base.c_str(), w->extras, w->keyOrdered, "", true, &backward);
    arr_Free(&order, nullptr);
    arr_Free(&select, nullptr);
    if (st == ST_OK) c->window = w;
    else delete w;
    return st;
}

// The NULL order the data source shows on a query over the cursor's table
// (SQL_NC_*), -1 when it refuses the query. Three one-row aggregates, so the
// table's rows do not matter: g NULL, v NULL, neither; ordered by g
// ascending, then v descending: the place of each NULL row tells both.
int32_t ProbeNullOrder(SCS_CURSOR* c)
{
    const auto* k = (const SCS_COLDESC*)arr_Get(c->keyset->keyCols, 0);
    if (!k) return -1;
    // The key column's table as written (quoted already); the probe runs
    // under a savepoint, so a refusal leaves the application's transaction
    // usable.
    const std::string table = (k->owner[0] ? std::string(k->owner) + "." : std::string()) + k->table;
    const std::string none = "CASE WHEN 1=0 THEN 0 END", from = ", COUNT(*) FROM " + table + " WHERE 1=0";
    const std::string text = "SELECT g, v FROM (SELECT " + none + " AS g, 0 AS v, COUNT(*) AS n FROM " + table +
                             " WHERE 1=0 UNION ALL SELECT 0, " + none + from + " UNION ALL SELECT 0, 1" + from +
                             ") p ORDER BY g, v DESC";
    AgentHandle h = 0;
    if (Below(c)->AllocStmt(c->connBelow, &h) != ST_OK) return -1;
    ColBufSet* rows = nullptr;
    StatusCode st = Below(c)->Prepare(h, text.c_str());
    if (st == ST_OK) {
        scs_p_GuardStatement(h);
        st = Below(c)->Execute(h);
    }
    if (st == ST_OK) st = scs_p_FetchRows(c, h, 3, &rows);
    Below(c)->FreeStmt(h);
    int32_t order = -1;
    if (st == ST_OK && rows && rows->rowCount == 3 && rows->colCount == 2) {
        int32_t gNull = -1, vNull = -1, neither = -1;
        for (int32_t r = 0; r < 3; ++r) {
            if (rows->cols[0].indicators[r] == COLBUF_IND_NULL) gNull = r;
            else if (rows->cols[1].indicators[r] == COLBUF_IND_NULL) vNull = r;
            else neither = r;
        }
        const bool firstUp = gNull == 0, firstDown = vNull < neither;
        if (gNull >= 0 && vNull >= 0 && neither >= 0)
            order = firstUp ? (firstDown ? SQL_NC_START : SQL_NC_LOW) : (firstDown ? SQL_NC_HIGH : SQL_NC_END);
    }
    ColBufSetDestroy(&rows);
    if (order < 0) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "NULL order probe refused: %s", text.c_str());
    return order;
}

}  // namespace

int32_t scs_p_NullOrder(SCS_CURSOR* c)
{
    AgentStatement* s = agentStmtFromHandle(c->stmtBelow);
    AgentConnection* conn = s ? s->owner : nullptr;
    if (conn && conn->nullOrder) return conn->nullOrder - 1;
    int32_t order = ProbeNullOrder(c);
    if (order >= 0) {
        if (conn) conn->nullOrder = order + 1;
        return order;
    }
    int16_t len = 0;
    order = SQL_NC_HIGH;
    SCS_GetInfo(c->lower, c->connBelow, SQL_NULL_COLLATION, &order, sizeof order, &len);
    return order;
}

SCS_NAMING scs_p_TableNaming(const SCS_CURSOR* c)
{
    SCS_NAMING n{false, false, false, "."};
    int32_t v = 0;
    int16_t len = 0;
    if (SCS_GetInfo(c->lower, c->connBelow, SQL_CATALOG_USAGE, &v, sizeof v, &len) == ST_OK)
        n.catalogs = (v & SQL_CU_DML_STATEMENTS) != 0;
    if (SCS_GetInfo(c->lower, c->connBelow, SQL_SCHEMA_USAGE, &v, sizeof v, &len) == ST_OK)
        n.schemas = (v & SQL_SU_DML_STATEMENTS) != 0;
    if (n.catalogs && SCS_GetInfo(c->lower, c->connBelow, SQL_CATALOG_LOCATION, &v, sizeof v, &len) == ST_OK)
        n.catalogAtEnd = v == SQL_CL_END;
    char sep[sizeof n.separator] = {};
    if (n.catalogs && SCS_GetInfo(c->lower, c->connBelow, SQL_CATALOG_NAME_SEPARATOR, sep, sizeof sep, &len) == ST_OK &&
        sep[0])
        memcpy(n.separator, sep, sizeof sep);
    return n;
}

StatusCode scs_p_ChangeCursorType(SCS_CURSOR* c)
{
    log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "scs_p_ChangeCursorType: Switched to static cursor");
    c->cursorType = SCS_STATIC;
    c->concurrency = SCS_CONCUR_READ_ONLY;
    c->flags |= SCSF_FALLBACK;
    c->flags &= (uint16_t)~SCSF_KEYS_UNTRIED;
    ClearAnalysis(c);
    return ST_OK;
}

namespace {

// A SELECT the cursor cannot key: static instead, and the application is told.
StatusCode FallBack(SCS_CURSOR* c)
{
    scs_p_ChangeCursorType(c);
    return SC_01S02_OPTION_CHANGED;
}

// A keyed SELECT of the cursor's own (on stmt) that the data source refused:
// what it said is no failure of the application's statement.
StatusCode FallBackRefused(SCS_CURSOR* c, AgentHandle stmt, StatusCode st)
{
    log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "keyset cursor not possible (%d): %s", (int)st,
              c->stmtText ? c->stmtText : "");
    if (AgentStatement* aux = agentStmtFromHandle(stmt)) agentErrClear(&aux->errs);
    arr_Free(&c->keyset->keyCols, nullptr);
    c->keyset->keyCols = arr_Create(sizeof(SCS_COLDESC));
    return FallBack(c);
}

// SQLSTATEs of a statement stopped rather than refused: cancelled (by the
// application or by its query timeout), timed out, or cut off with its
// connection (class 08).
constexpr const char* kStoppedStates[] = {"57014", "08"};

}  // namespace

StatusCode scs_p_TakeKeyTypes(SCS_CURSOR* c, AgentHandle stmt, int32_t first)
{
    KSD* ks = c->keyset;
    const uint32_t k = KS_KeyColCount(ks);
    if (ks->keyTypes || k == 0 || !Below(c)->DescribeCols) return ST_OK;
    uint16_t n = 0;
    ColDesc* d = nullptr;
    StatusCode st = Below(c)->DescribeCols(stmt, &n, &d);
    if (first < 0) first += n;
    if (st == ST_OK && (first < 0 || (uint32_t)first + k > n)) st = SC_S1000_GENERAL;
    if (st == ST_OK && !(ks->keyTypes = (ParamType*)calloc(k, sizeof(ParamType)))) st = SC_S1001_NO_MEMORY;
    for (uint32_t i = 0; st == ST_OK && i < k; ++i) {
        const ColDesc& col = d[(uint32_t)first + i];
        ks->keyTypes[i] =
            ParamType{(int16_t)col.sqlType, 1, (uint32_t)std::max(col.columnSize, 0), col.decimalDigits, 1};
    }
    ColDescsFree(d, n);
    return st;
}

StatusCode scs_p_KeyedRunOutcome(SCS_CURSOR* c, StatusCode st)
{
    if (!(c->flags & SCSF_KEYS_UNTRIED)) return st;
    if (st == ST_OK) {
        c->flags &= (uint16_t)~SCSF_KEYS_UNTRIED;
        scs_p_GuardStatement(c->keysetStmt, false);
        return st;
    }
    if (scs_p_SetUpStopped(c, st) || !scs_p_FormRefused(c->keysetStmt)) return st;
    return FallBackRefused(c, c->keysetStmt, st);
}

bool scs_p_SetUpStopped(const SCS_CURSOR* c, StatusCode st)
{
    if (st == SC_S1008_CANCELLED || st == SC_S1T00_TIMEOUT || st == SC_S1001_NO_MEMORY || st == SC_08S01_LINK_FAILURE)
        return true;
    const AgentStatement* user = agentStmtFromHandle(c->stmtBelow);
    if (user && user->cancelRequested.load()) return true;
    const AgentStatement* aux = c->keysetStmt ? agentStmtFromHandle(c->keysetStmt) : nullptr;
    for (const AgentError* e = aux ? aux->errs.first : nullptr; e; e = e->next) {
        if (!e->sqlState) continue;
        for (StatusCode own : {SC_S1T00_TIMEOUT, SC_S1008_CANCELLED})
            if (!strcmp(e->sqlState, SqlStateText(own))) return true;
        for (const char* stopped : kStoppedStates)
            if (!strncmp(e->sqlState, stopped, strlen(stopped))) return true;
    }
    return false;
}

void scs_p_FreeKeysetAnalysis(SCS_CURSOR* c)
{
    ClearAnalysis(c);
    const DRV_OPS* ops = c->lower ? c->lower->table : nullptr;
    if (ops && ops->FreeStmt) {
        if (c->keysetStmt) ops->FreeStmt(c->keysetStmt);
        if (c->refetchStmt) ops->FreeStmt(c->refetchStmt);
    }
    c->keysetStmt = c->refetchStmt = 0;
}

StatusCode scs_p_AnalyseKeyset(SCS_CURSOR* c, uint16_t flags, const char* text)
{
    ClearAnalysis(c);
    KS_ClearKSD(c->keyset);
    // Results the cursor cannot reach row by row through keys become static.
    if (flags & (SCSA_GROUP_BY | SCSA_UNION | SCSA_SCALAR_AGGREGATE | SCSA_NOT_SELECT) || IsDistinct(text))
        return FallBack(c);
    if (flags & SCRF_OUTER_JOIN) return SC_IM928_OUTER_JOIN_STATIC;
    const DRV_OPS* ops = Below(c);
    StatusCode st = ST_OK;
    if (!c->keysetStmt && (st = ops->AllocStmt(c->connBelow, &c->keysetStmt)) != ST_OK) return SC_S1000_GENERAL;
    if (!c->refetchStmt && (st = ops->AllocStmt(c->connBelow, &c->refetchStmt)) != ST_OK) return SC_S1000_GENERAL;

    SCR_ANALYSIS an;
    SCR_InitAnalysis(&an);
    if (!(c->fromTables = arr_Create(sizeof(SCR_TABLEITEM)))) st = SC_S1001_NO_MEMORY;
    if (st == ST_OK && SCR_AnalyseSQL(&an, text, 0, 0) == ST_OK) st = SCR_TablesGet(&an, c->fromTables, 1);
    SCR_FreeAnalysis(&an);
    if (st == SC_S1001_NO_MEMORY) return st;
    // A SELECT of no table (literals, functions) has no rows to key.
    if (st == ST_OK && c->fromTables->count == 0) return FallBack(c);
    const SCS_NAMING naming = scs_p_TableNaming(c);
    for (uint32_t i = 0; st == ST_OK && i < c->fromTables->count; ++i)
        SCR_ReadTableParts((SCR_TABLEITEM*)arr_Get(c->fromTables, i), naming);
    const Place place = PlaceOf(c);
    uint8_t written[16];
    if (st == ST_OK) WrittenKey(c->fromTables, place, written);
    if (st == ST_OK && !TakeResolved(c, written, c->fromTables)) {
        for (uint32_t i = 0; st == ST_OK && i < c->fromTables->count; ++i) {
            auto* t = (SCR_TABLEITEM*)arr_Get(c->fromTables, i);
            st = t->link[0] ? SC_IM909_NO_KEY_COLUMNS : ResolveTable(c, t, naming, place);
        }
        if (st == ST_OK) st = KeepResolved(c, written, c->fromTables);
    }
    if (st == ST_OK) st = GetKeyColumns(c, c->fromTables);
    if (st == ST_OK) st = GetComparedColumns(c);
    // The order of windows, and which keys the ORDER BY already names.
    if (st == ST_OK && AnalyseWindow(c, text) != ST_OK)
        log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "no window order for a dynamic or mixed cursor: %s", text);
    std::string keysetText;
    if (st == ST_OK)
        st = KS_BuildKeysetSelect(c->keyset, text, &keysetText, c->window ? c->window->keyOrdered : std::vector<bool>{});
    // The keyset SELECT is tried now, so that a SELECT the cursor cannot key
    // falls back before the application fetches where the JDBC driver checks
    // a statement as it prepares it. It is described by its execution: the
    // key columns' parameter signatures come from the first statement run.
    free(c->keyset->keyTypes);
    c->keyset->keyTypes = nullptr;
    if (st == ST_OK) st = ops->Prepare(c->keysetStmt, keysetText.c_str());
    // A set-up that was stopped (a cancel, the timeout, a lost connection)
    // tells nothing of the SELECT: the call answers why, the cursor unchanged.
    if (st != ST_OK && scs_p_SetUpStopped(c, st)) return st;
    if (st != ST_OK) return FallBackRefused(c, c->keysetStmt, st);
    // Most JDBC drivers check a statement only when it first runs: that run
    // may still refuse the keyed SELECTs (scs_p_KeyedRunOutcome), and leaves
    // the application's transaction usable when it does.
    c->flags |= SCSF_KEYS_UNTRIED;
    scs_p_GuardStatement(c->keysetStmt);
    c->keysetText = Dup(keysetText);
    c->starAs = Dup(StarAs(c, c->fromTables));
    return c->keysetText && c->starAs ? (StatusCode)ST_OK : (StatusCode)SC_S1001_NO_MEMORY;
}
