// Changing the rows of a keyed cursor's table through generated UPDATE,
// DELETE and INSERT statements that find each row by its key values.
#include "scrs/scs_rowchange.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

#include <sqlext.h>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_records.h"
#include "scrs/ks_keyset.h"
#include "scrs/scr_analyse.h"
#include "scrs/scs_dynfetch.h"
#include "scrs/scs_keys.h"
#include "scrs/scs_postext.h"
#include "scrs/scs_static.h"
#include "scrs/scs_rowver.h"
#include "scrs/ss_rslt.h"
#include "util/colbuf_ops.h"
#include "util/containers.h"
#include "util/log.h"
#include "util/sqlstate.h"

namespace {

constexpr DRV_PROPCODE PROP_STMT_ROW_COUNT = 0x32010000;

// One column value comparison checks: its place in the compared values,
// its name in SQL text and the signature of its parameter. A value "=" does
// not compare exactly is compared by the driver with the row read again by
// its key (inDriver): a data source may have no "=" for its type (JSON, XML,
// geometry, a large object), one that never matches the value as read back
// (geometry read as bytes), or a collation blind to what another connection
// changed that no exact form tells apart either. Every other value is
// compared in the statement that changes the row, so the check and the
// change are one.
struct ComparedColumn {
    uint32_t col;
    std::string name;
    ParamType type;
    bool inDriver;
    bool text = false;     // character text "=" may compare through a collation (no digest)
    bool padded = false;   // fixed-length text: trailing spaces are no part of the value
    int exact = 0;         // 1-based form of kExactForms compared besides "=", 0 none
    bool tried = false;    // "=" found the row by a fetched value of it (or was refused)
    bool key = false;      // a key column: the key's own "=" compares it (its exact form still counts)
    bool floating = false; // a floating-point value: compared by the driver as a number
};

// Forms that compare a text value byte for byte where the data source's "="
// follows a collation blind to case, accents or trailing spaces: the
// column's side ("%c" the column) and the parameter's ("%n" the column's
// size). The digest's parameter takes the column's character set first (as
// in kProbeValues), so that both digests are of the same bytes. The last is
// for a data source that reads no escape (SQLite). Each is taken only where
// the data source accepts it and it tells apart every pair of kBlindPairs.
struct ExactForm {
    const char* column;
    const char* value;
};
constexpr ExactForm kExactForms[] = {
    {"MD5(%c)", "MD5(COALESCE(NULLIF(%c, %c), ?))"},
    {"{fn CONCAT(%c, '.')}", "{fn CONCAT(CAST(? AS VARCHAR(%n)), '.')}"},
    {"(%c || '.')", "(CAST(? AS VARCHAR(%n)) || '.')"},
};

// Values "=" may take for one another under a collation (UTF-8): case,
// accents, a sharp s, a trailing space (no part of a fixed-length text's
// value). How a column compares is decided from these, whatever its rows
// hold: a pair "=" finds equal makes it blind.
struct BlindPair {
    const char* mine;
    const char* theirs;
    bool space;
};
constexpr BlindPair kBlindPairs[] = {
    {"a", "A", false},
    {"\xc3\xa9", "\xc3\x89", false},          // e acute, E acute
    {"\xc3\x80\xc3\x89", "ae", false},        // A grave, E acute
    {"\xc3\x9f", "s", false},                  // sharp s
    {"a", "a ", true},
};

// A fixed value standing where the column's value would: the column's NULL
// (whatever the row holds) before the value gives the value the column's
// type and collation; the value untyped or, where the data source wants it
// typed, cast to a text of the column's size.
constexpr const char* kProbeValues[] = {
    "COALESCE(NULLIF(%c, %c), ?)",
    "COALESCE(NULLIF(%c, %c), CAST(? AS VARCHAR(%n)))",
};

// text with "%c" replaced by what, "%n" by the column's size.
std::string Expand(const char* text, const ComparedColumn& cc, const std::string& what)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == 'c') out += what;
        else if (p[0] == '%' && p[1] == 'n') out += std::to_string(cc.type.columnSize > 0 ? cc.type.columnSize : 1);
        else {
            out += *p;
            continue;
        }
        ++p;
    }
    return out;
}

// " AND " and the exact form of a compared column, with one marker.
std::string ExactPredicate(const ComparedColumn& cc)
{
    const ExactForm& f = kExactForms[cc.exact - 1];
    return " AND " + Expand(f.column, cc, cc.name) + " = " + Expand(f.value, cc, cc.name);
}

// Whether values of the SQL type are character text, and of fixed length.
bool IsText(int32_t sqlType)
{
    switch (sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: return true;
    default: return false;
    }
}
bool IsPadded(int32_t sqlType) { return sqlType == SQL_CHAR || sqlType == SQL_WCHAR; }
// "=" takes -0 for 0: another connection's change from one to the other
// would be overwritten, so floating-point values are compared by the
// driver, bit for bit.
bool IsFloating(int32_t sqlType) { return sqlType == SQL_REAL || sqlType == SQL_FLOAT || sqlType == SQL_DOUBLE; }

// What a cursor needs to change rows, made at its first change.
struct ChangePlan {
    SCS_POSTARGET target;             // the table, names ready for SQL; keys as SQL references
    std::vector<std::string> base;    // per result column its base column, "" for an expression
    std::vector<ComparedColumn> compared;
    AgentHandle stmt = 0;             // the change statement on the connection below
    std::string prepared;             // the text prepared on it
    AgentHandle probe = 0;            // finds a row by compared values (ProbeEquals)
    std::string probed;               // the text prepared on it
    // The last update or insert text made, and what it was made for: rows
    // changed one call at a time mostly name the same columns.
    uint16_t madeOp = 0;
    bool madeSelf = false;
    bool batchRefused = false;        // a batch of update rows did not run: rows run alone
    std::vector<int16_t> madeFor;
    std::string made;
};

const DRV_OPS* Below(const SCS_CURSOR* c) { return c->lower->table; }

ChangePlan* PlanOf(const SCS_CURSOR* c) { return (ChangePlan*)c->changePlan; }

std::string Quoted(const char* name, char quote) { return name && *name ? KS_Quote(name, quote) : std::string(); }

ParamType ResultParamType(const SCS_CURSOR* c, int32_t column);
ParamType ColumnParamType(int16_t sqlType, int32_t size, int16_t digits);

bool SameColumn(const SCS_CURSOR* c, const std::string& a, const std::string& b);
bool EndsTheCall(StatusCode st);

// Whether the table's columns read behind the keys include the named one.
bool InTail(const SCS_CURSOR* c, const std::string& name)
{
    for (uint32_t i = 0; i < SCS_ComparedCount(c); ++i)
        if (SameColumn(c, ((const SCS_COLDESC*)arr_Get(c->comparedCols, i))->column, name)) return true;
    return false;
}

// Whether the named column is one of the cursor's key columns.
bool IsKey(const SCS_CURSOR* c, const std::string& name)
{
    for (uint32_t i = 0; i < KS_KeyColCount(c->keyset); ++i)
        if (SameColumn(c, KS_ColumnRef(c->keyset, i), name)) return true;
    return false;
}

// The table's columns read behind the keys and the select list's base
// columns that are not among them (a large object, a type the catalog and
// the result describe apart: what an update writes back is compared), or the
// select list's base columns. Their places are those of ComparedLayout.
std::vector<ComparedColumn> ComparedColumns(const SCS_CURSOR* c, const std::vector<std::string>& base)
{
    std::vector<ComparedColumn> out;
    const uint32_t m = SCS_ComparedCount(c);
    // "=" is tried on every column (ProbeEquals): what it cannot compare
    // goes to the driver then.
    for (uint32_t i = 0; i < m; ++i) {
        const auto* d = (const SCS_COLDESC*)arr_Get(c->comparedCols, i);
        ComparedColumn cc{i, SCS_ComparedItem(*d), ColumnParamType(d->sqlType, d->columnSize, d->decimalDigits), false};
        cc.text = d->kind != SCS_COL_DIGEST && IsText(d->sqlType);
        cc.padded = IsPadded(d->sqlType);
        cc.floating = cc.inDriver = d->kind != SCS_COL_DIGEST && IsFloating(d->sqlType);
        cc.key = d->kind != SCS_COL_DIGEST && IsKey(c, d->column);
        out.push_back(cc);
    }
    for (uint16_t i = 0; i < c->resultColCount; ++i) {
        if (base[i].empty() || InTail(c, base[i])) continue;
        ComparedColumn cc{m + i, base[i], ResultParamType(c, (int32_t)i + 1), false};
        cc.text = IsText(c->resultDescs[i].sqlType);
        cc.padded = IsPadded(c->resultDescs[i].sqlType);
        cc.floating = cc.inDriver = IsFloating(c->resultDescs[i].sqlType);
        cc.key = IsKey(c, base[i]);
        out.push_back(cc);
    }
    return out;
}

bool HasInDriver(const ChangePlan& plan)
{
    for (const ComparedColumn& cc : plan.compared)
        if (cc.inDriver) return true;
    return false;
}

StatusCode MakePlan(SCS_CURSOR* c, ChangePlan** out)
{
    if ((*out = PlanOf(c))) return ST_OK;
    const uint32_t k = KS_KeyColCount(c->keyset);
    if (k == 0 || !c->fromTables || c->fromTables->count == 0 || !c->stmtText || !c->resultDescs)
        return SC_S1000_GENERAL;
    auto* plan = new (std::nothrow) ChangePlan{};
    if (!plan) return SC_S1001_NO_MEMORY;
    plan->target = SCS_TargetOf(c);
    for (uint32_t i = 0; i < k; ++i) plan->target.keys.push_back(KS_ColumnRef(c->keyset, i));

    SCR_ANALYSIS an;
    SCR_InitAnalysis(&an);
    DYNARR* items = arr_Create(sizeof(SCS_COLDESC));
    StatusCode st = items ? SCR_AnalyseSQL(&an, c->stmtText, 0, 0) : SC_S1001_NO_MEMORY;
    if (st == ST_OK) st = SCR_SelectColsGet(&an, items);
    if (st == ST_OK)
        st = SCS_BaseColumns((const SCS_COLDESC*)arr_Get(items, 0), items->count, c->resultDescs, c->resultColCount,
                             c->quoteChar, &plan->base);
    SCR_FreeAnalysis(&an);
    arr_Free(&items, nullptr);
    if (st != ST_OK) {
        delete plan;
        return st == SC_S1001_NO_MEMORY ? st : (StatusCode)SC_S1000_GENERAL;
    }
    plan->compared = ComparedColumns(c, plan->base);
    c->changePlan = plan;
    *out = plan;
    return ST_OK;
}

// The C type a generated parameter announces for an SQL type.
int16_t ParamCType(int32_t sqlType)
{
    switch (sqlType) {
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_REAL: case SQL_BIT: case SQL_TINYINT:
    case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: return (int16_t)sqlType;
    case SQL_FLOAT: case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_WLONGVARCHAR: case SQL_WVARCHAR: case SQL_WCHAR: return SQL_C_WCHAR;
    case SQL_LONGVARBINARY: case SQL_VARBINARY: case SQL_BINARY: return SQL_C_BINARY;
    default: return SQL_C_CHAR;
    }
}

ParamType ColumnParamType(int16_t sqlType, int32_t size, int16_t digits)
{
    return ParamType{sqlType, ParamCType(sqlType), (uint32_t)(size > 0 ? size : 0), digits, PARAM_INPUT};
}

ParamType ResultParamType(const SCS_CURSOR* c, int32_t column)
{
    const ColDesc& d = c->resultDescs[column - 1];
    // A number described as its text goes as the number it is, which a data
    // source takes where it may refuse text for a number.
    const bool number = d.reportedType == SQL_NUMERIC || d.reportedType == SQL_DECIMAL;
    return ColumnParamType((int16_t)(number ? d.reportedType : d.sqlType), d.columnSize, d.decimalDigits);
}

// Row r of set as a new one-row set, keeping only the listed columns (0-based; all when NULL).
StatusCode OneRow(const ColBufSet* set, int32_t r, const std::vector<uint32_t>* keep, ColBufSet** out)
{
    *out = nullptr;
    StatusCode st = ColBufSetMakeLike(out, set, 1);
    if (st == ST_OK) st = ColBufSetCopyRow(*out, const_cast<ColBufSet*>(set), 0, r, 0);
    if (st == ST_OK && keep) {
        std::vector<bool> kept(set->colCount, false);
        for (uint32_t i : *keep) kept[i] = true;
        for (uint32_t i = set->colCount; st == ST_OK && i-- > 0;)
            if (!kept[i]) st = ColBufSetDeleteColumn(*out, i);
    }
    if (st != ST_OK) ColBufSetDestroy(out);
    return st;
}

// front takes back's columns behind its own; back is consumed.
StatusCode Append(ColBufSet** front, ColBufSet** back)
{
    if (!*back) return ST_OK;
    if (!*front || (*front)->colCount == 0) {
        ColBufSetDestroy(front);
        *front = *back;
        *back = nullptr;
        return ST_OK;
    }
    if ((*back)->colCount == 0) {
        ColBufSetDestroy(back);
        return ST_OK;
    }
    StatusCode st = ColBufSetJoinColumns(*back, *front);   // back = front's columns, then back's
    ColBufSetDestroy(front);
    *front = *back;
    *back = nullptr;
    return st;
}

// The values compared for rows: the table's columns read behind the keys
// (tail), then the rows' own columns; the rows alone when the cursor
// compares its select list. A new set.
StatusCode ComparedLayout(const SCS_CURSOR* c, const ColBufSet* rows, const ColBufSet* tail, ColBufSet** out)
{
    *out = nullptr;
    ColBufSet* own = nullptr;
    StatusCode st = ColBufSetClone(&own, rows);
    if (st == ST_OK && c->comparedCols && tail) st = ColBufSetClone(out, tail);
    if (st == ST_OK) st = Append(out, &own);
    ColBufSetDestroy(&own);
    if (st != ST_OK) ColBufSetDestroy(out);
    return st;
}

// The compared values of keyset row keyRow: the row of the kept rowset, or
// -1 when the cursor keeps none for it.
int32_t ComparedRow(const SCS_CURSOR* c, int32_t keyRow)
{
    if (c->concurrency != SCS_CONCUR_VALUES || !c->comparedVals) return -1;
    const int32_t r = keyRow - c->comparedFirst;
    return r >= 0 && r < c->comparedVals->rowCount ? r : -1;
}

// One statement's text and parameters for one row.
struct RowStatement {
    std::string text;
    ColBufSet* params = nullptr;
    std::vector<ParamType> types;
};

// The cells of keyset row keyRow's key values, read where the keyset holds
// the row in memory; otherwise from a copy of the row, kept in *held until
// the cells are used.
StatusCode KeyCells(SCS_CURSOR* c, int32_t keyRow, std::vector<KS_PARAMCELL>* cells, ColBufSet** held)
{
    const ColBufSet* set = nullptr;
    int32_t at = 0;
    if (scs_p_IsWindowed(c) || scs_p_StaticKeyed(c) || !SS_RowInMemory(c->keyset->keys, keyRow, &set, &at)) {
        ColBufSetDestroy(held);
        const StatusCode st = SCS_KeysOf(c, {keyRow}, held);
        if (st != ST_OK) return st;
        set = *held;
        at = 0;
    }
    for (uint32_t j = 0; j < set->colCount; ++j) cells->push_back({set, j, at});
    return ST_OK;
}

void KeyTypes(const SCS_CURSOR* c, RowStatement* rs)
{
    const uint32_t k = KS_KeyColCount(c->keyset);
    rs->types.insert(rs->types.end(), c->keyset->keyTypes, c->keyset->keyTypes + k);
}

// Value comparison: " AND c = ?" per listed compared column (places in
// plan.compared) of row r of vals (" AND c IS NULL" for a NULL), then the
// exact forms of the columns that have one, and the values behind the
// parameters so far. A key column's "=" is the key's own, named once.
StatusCode AppendCompared(const ChangePlan& plan, const std::vector<size_t>& which, const ColBufSet* vals, int32_t r,
                          RowStatement* rs)
{
    std::vector<std::string> names;
    std::vector<bool> isNull;
    std::vector<KS_PARAMCELL> cells, exactCells;
    std::vector<ParamType> exactTypes;
    std::string exact;
    for (size_t w : which) {
        const ComparedColumn& cc = plan.compared[w];
        if (cc.col >= vals->colCount) return SC_S1000_GENERAL;
        const bool null = vals->cols[cc.col].indicators[r] == COLBUF_IND_NULL;
        if (!cc.key) {
            names.push_back(cc.name);
            isNull.push_back(null);
        }
        if (null) continue;
        const KS_PARAMCELL cell{vals, cc.col, r};
        if (!cc.key) {
            cells.push_back(cell);
            rs->types.push_back(cc.type);
        }
        if (!cc.exact) continue;
        exact += ExactPredicate(cc);
        exactCells.push_back(cell);
        exactTypes.push_back(cc.type);
    }
    SCS_AppendCompared(&rs->text, names, isNull);
    rs->text += exact;
    cells.insert(cells.end(), exactCells.begin(), exactCells.end());
    rs->types.insert(rs->types.end(), exactTypes.begin(), exactTypes.end());
    if (cells.empty()) return ST_OK;
    ColBufSet* row = nullptr;
    StatusCode st = KS_ParamCells(cells, &row);
    if (st == ST_OK) st = Append(&rs->params, &row);
    ColBufSetDestroy(&row);
    return st;
}

// The fetched values of keyset row keyRow compared, laid out as
// ComparedLayout does: a static cursor's copy holds every row as fetched
// (*held takes the row made of it); others keep their last rowset. *vals is
// NULL when the cursor keeps none for the row.
StatusCode KeptValues(SCS_CURSOR* c, int32_t keyRow, const ColBufSet** vals, int32_t* at, ColBufSet** held)
{
    *vals = nullptr;
    *at = 0;
    if (c->concurrency != SCS_CONCUR_VALUES) return ST_OK;
    if (!scs_p_StaticKeyed(c)) {
        *at = ComparedRow(c, keyRow);
        if (*at >= 0) *vals = c->comparedVals;
        return ST_OK;
    }
    ColBufSet* row = nullptr;
    StatusCode st = scs_p_StaticRow(c, keyRow, &row);
    // A stored row: the application's columns, the key, the table's columns.
    const uint32_t m = SCS_ComparedCount(c), behind = KS_KeyColCount(c->keyset) + m;
    std::vector<uint32_t> places;
    for (uint32_t j = 0; st == ST_OK && row->colCount >= behind && j < m; ++j) places.push_back(row->colCount - m + j);
    for (uint32_t j = 0; st == ST_OK && row->colCount >= behind && j < row->colCount - behind; ++j) places.push_back(j);
    if (st == ST_OK) st = KS_PickParams(row, 0, places, held);
    ColBufSetDestroy(&row);
    if (st == ST_OK) *vals = *held;
    return st;
}

StatusCode ComparedParams(SCS_CURSOR* c, const ChangePlan& plan, int32_t keyRow, RowStatement* rs)
{
    const ColBufSet* vals = nullptr;
    ColBufSet* held = nullptr;
    int32_t at = 0;
    StatusCode st = KeptValues(c, keyRow, &vals, &at, &held);
    std::vector<size_t> which;
    for (size_t i = 0; i < plan.compared.size(); ++i)
        if (!plan.compared[i].inDriver) which.push_back(i);
    if (st == ST_OK && vals) st = AppendCompared(plan, which, vals, at, rs);
    ColBufSetDestroy(&held);
    return st;
}

// Keyset row keyRow read again by its key, laid out as ComparedLayout does
// (*now NULL when the row is gone).
StatusCode ReadNow(SCS_CURSOR* c, int32_t keyRow, ColBufSet** now)
{
    *now = nullptr;
    ColBufSet* keys = nullptr;
    ColBufSet* rows = nullptr;
    ColBufSet* tail = nullptr;
    uint8_t found = 0;
    StatusCode st = SCS_KeysOf(c, {keyRow}, &keys);
    if (st == ST_OK) st = scs_p_RefetchKeys(c, keys, &rows, &found, &tail);
    if (st == ST_OK && found) st = ComparedLayout(c, rows, tail, now);
    for (ColBufSet** set : {&keys, &rows, &tail}) ColBufSetDestroy(set);
    return st;
}

// Whether keyset row keyRow is gone: its key no longer reads it. A read
// that fails says nothing (the change's own statement then answers with the
// data source's error, as for a table dropped): its diagnostics are dropped.
StatusCode IsGone(SCS_CURSOR* c, int32_t keyRow, bool* gone)
{
    ColBufSet* now = nullptr;
    const StatusCode st = ReadNow(c, keyRow, &now);
    *gone = st == ST_OK && !now;
    ColBufSetDestroy(&now);
    if (st == ST_OK || st == SC_S1001_NO_MEMORY || EndsTheCall(st)) return st;
    if (AgentStatement* aux = agentStmtFromHandle(c->refetchStmt)) agentErrClear(&aux->errs);
    return ST_OK;
}

// The values compared in the driver: keyset row keyRow is read again by its
// key and each such value must be the one fetched; *conflict when one
// differs or the row is gone.
StatusCode CheckInDriver(SCS_CURSOR* c, const ChangePlan& plan, int32_t keyRow, bool* conflict)
{
    *conflict = false;
    if (!HasInDriver(plan)) return ST_OK;
    const ColBufSet* vals = nullptr;
    ColBufSet* held = nullptr;
    int32_t at = 0;
    StatusCode st = KeptValues(c, keyRow, &vals, &at, &held);
    ColBufSet* now = nullptr;
    if (st == ST_OK && vals) st = ReadNow(c, keyRow, &now);
    if (st == ST_OK && vals) {
        *conflict = !now;
        for (const ComparedColumn& cc : plan.compared) {
            const bool same = cc.floating ? ColBufSetSameNumber(vals, at, cc.col, now, 0, cc.col)
                                          : ColBufSetSameValue(vals, at, cc.col, now, 0, cc.col);
            if (now && cc.inDriver && !same) *conflict = true;
        }
    }
    ColBufSetDestroy(&held);
    ColBufSetDestroy(&now);
    return st;
}

// A column name as written, as the catalog stores it, in lower case where
// the data source's names of that form are blind to case.
std::string ColumnKey(const SCS_CURSOR* c, const std::string& written)
{
    const char q = c->quoteChar ? c->quoteChar : '"';
    const bool quoted = written.size() >= 2 && written.front() == q && written.back() == q;
    std::string name = scs_p_CatalogName(c, written.c_str());
    if ((quoted ? c->quotedIdentCase : c->identCase) == SQL_IC_MIXED)
        for (char& ch : name) ch = (char)tolower((unsigned char)ch);
    return name;
}

// Whether two column names as written (quoted or not; the catalog's names
// come quoted) name one column.
bool SameColumn(const SCS_CURSOR* c, const std::string& a, const std::string& b)
{
    return ColumnKey(c, a) == ColumnKey(c, b);
}

// The places in the new-value block of the listed columns that name a base
// column first: a column the select list names twice is written once, with
// the value of its first place.
std::vector<uint32_t> FirstPlaces(const SCS_CURSOR* c, const ChangePlan& plan, const int16_t* columns, uint16_t count)
{
    std::vector<uint32_t> out;
    const auto base = [&](uint16_t i) -> const std::string* {
        const int n = columns[i];
        return n >= 1 && (size_t)n <= plan.base.size() && !plan.base[(size_t)n - 1].empty() ? &plan.base[(size_t)n - 1]
                                                                                              : nullptr;
    };
    for (uint16_t i = 0; columns && i < count; ++i) {
        bool again = false;
        for (uint32_t j : out)
            again = again || (base(i) && base((uint16_t)j) && SameColumn(c, *base(i), *base((uint16_t)j)));
        if (!again) out.push_back(i);
    }
    return out;
}

// The places of row valueRow's values whose indicator there is not skip: a
// row leaves a column it ignores (SQL_COLUMN_IGNORE) as it is, and an update
// leaves out a value the application left as fetched, so that the data
// source keeps its own.
std::vector<uint32_t> PlacesWithout(const std::vector<uint32_t>& places, const ColBufSet* values, int32_t valueRow,
                                    int16_t skip)
{
    if (!values || valueRow < 0 || valueRow >= values->rowCount) return places;
    std::vector<uint32_t> out;
    for (uint32_t p : places)
        if (p >= values->colCount || values->cols[p].indicators[valueRow] != skip) out.push_back(p);
    return out;
}

// The column numbers of the places.
std::vector<int16_t> NumbersAt(const int16_t* columns, const std::vector<uint32_t>& places)
{
    std::vector<int16_t> out;
    for (uint32_t i : places) out.push_back(columns[i]);
    return out;
}

// The cells of the new values at places of row valueRow of the value block.
StatusCode NewValueCells(SCS_CURSOR* c, const ColBufSet* values, int32_t valueRow, const int16_t* columns,
                         uint16_t count, const std::vector<uint32_t>& places, std::vector<KS_PARAMCELL>* cells,
                         RowStatement* rs)
{
    if (!values || valueRow < 0 || valueRow >= values->rowCount || values->colCount != count)
        return SC_S1000_GENERAL;
    for (uint32_t i : places) {
        rs->types.push_back(ResultParamType(c, columns[i]));
        cells->push_back({values, i, valueRow});
    }
    return ST_OK;
}

// The update or insert text for the listed columns (a column named twice
// once), kept in the plan: rows changed one call at a time mostly name the
// same columns. Making it checks the columns.
StatusCode MakeChangeText(ChangePlan& plan, uint16_t op, const std::vector<int16_t>& numbers, bool toThemselves = false)
{
    if (plan.madeOp == op && plan.madeFor == numbers && plan.madeSelf == toThemselves) return ST_OK;
    plan.madeOp = 0;
    const auto listed = (uint16_t)numbers.size();
    const StatusCode st =
        op == SCS_RC_UPDATE
            ? SCS_PosUpdateText(plan.target, plan.base, numbers.data(), listed, &plan.made, toThemselves)
            : SCS_PosInsertText(plan.target, plan.base, numbers.data(), listed, &plan.made);
    if (st != ST_OK) return st;
    plan.madeOp = op;
    plan.madeFor = numbers;
    plan.madeSelf = toThemselves;
    return ST_OK;
}

// The statement for one row of op; an update's or insert's text is the one
// MakeChangeText made, its values those at places of the new-value block.
StatusCode BuildRow(SCS_CURSOR* c, const ChangePlan& plan, uint16_t op, const SCS_CHANGEROW& row,
                    const ColBufSet* values, const int16_t* columns, uint16_t count,
                    const std::vector<uint32_t>& places, RowStatement* rs)
{
    // The row's parameters are copied into one block from where they lie.
    std::vector<KS_PARAMCELL> cells;
    ColBufSet* keys = nullptr;
    StatusCode st = ST_OK;
    switch (op) {
    case SCS_RC_UPDATE:
        rs->text = plan.made;
        if ((st = NewValueCells(c, values, row.valueRow, columns, count, places, &cells, rs)) == ST_OK &&
            (st = KeyCells(c, row.keyRow, &cells, &keys)) == ST_OK)
            KeyTypes(c, rs);
        break;
    case SCS_RC_DELETE:
        rs->text = SCS_PosDeleteText(plan.target);
        if ((st = KeyCells(c, row.keyRow, &cells, &keys)) == ST_OK) KeyTypes(c, rs);
        break;
    case SCS_RC_ADD:
        rs->text = plan.made;
        st = NewValueCells(c, values, row.valueRow, columns, count, places, &cells, rs);
        break;
    case SCS_RC_LOCK:
        rs->text = SCS_RowLockText(plan.target);
        if ((st = KeyCells(c, row.keyRow, &cells, &keys)) != ST_OK) break;
        KeyTypes(c, rs);
        cells.reserve(2 * cells.size());
        for (size_t i = 0, k = cells.size(); i < k; ++i) cells.push_back(cells[i]);
        KeyTypes(c, rs);
        break;
    default: return SC_S1C00_NOT_CAPABLE;
    }
    if (st == ST_OK) st = KS_ParamCells(cells, &rs->params);
    ColBufSetDestroy(&keys);
    if (st != ST_OK || op == SCS_RC_ADD || op == SCS_RC_LOCK) return st;
    return ComparedParams(c, plan, row.keyRow, rs);
}

// A statement of the cursor's own on the connection below, allocated at its first use.
StatusCode OpenChangeStmt(SCS_CURSOR* c, AgentHandle* stmt)
{
    if (*stmt) return ST_OK;
    const StatusCode st = Below(c)->AllocStmt(c->connBelow, stmt);
    if (st != ST_OK) {
        *stmt = 0;
        return st;
    }
    scs_p_SetKeepErrs(*stmt, 1);
    return ST_OK;
}

// Runs a statement on *stmt (allocated at its first use), preparing its
// text only when it differs from *prepared. guarded: a failure must not end
// the application's transaction (a probe the data source may refuse).
StatusCode Run(SCS_CURSOR* c, AgentHandle* stmt, std::string* prepared, RowStatement& rs, bool guarded)
{
    const DRV_OPS* ops = Below(c);
    StatusCode st = OpenChangeStmt(c, stmt);
    if (st != ST_OK) {
        ColBufSetDestroy(&rs.params);
        return st;
    }
    if (*prepared != rs.text) {
        prepared->clear();
        if ((st = ops->Prepare(*stmt, rs.text.c_str())) != ST_OK) {
            ColBufSetDestroy(&rs.params);
            return st;
        }
        *prepared = rs.text;
        if (guarded) scs_p_GuardStatement(*stmt);
    }
    if (rs.params) {
        st = ops->SetParams(*stmt, rs.params);   // the block passes to the statement
        rs.params = nullptr;
        if (st != ST_OK) return st;
    }
    if (c->paramsNeedTypes && ops->SetParamTypes && !rs.types.empty() &&
        (st = ops->SetParamTypes(*stmt, (uint16_t)rs.types.size(), rs.types.data())) != ST_OK)
        return st;
    return ops->Execute(*stmt);
}

// Runs one row's statement: the rows it affected, or a failure.
StatusCode RunRow(SCS_CURSOR* c, ChangePlan& plan, RowStatement& rs, int32_t* affected)
{
    *affected = 0;
    StatusCode st = Run(c, &plan.stmt, &plan.prepared, rs, false);
    if (st != ST_OK) return st;
    int32_t n = 0;
    uint16_t len = 0;
    if ((st = Below(c)->GetProperty(plan.stmt, PROP_STMT_ROW_COUNT, &n, sizeof n, &len)) != ST_OK) return st;
    *affected = n;
    return ST_OK;
}

// A failure that says nothing of the row or its values: the call was timed
// out or cancelled, or the connection is lost. It ends the change with its
// own state.
bool EndsTheCall(StatusCode st)
{
    return st == SC_S1T00_TIMEOUT || st == SC_S1008_CANCELLED || st == SC_08S01_LINK_FAILURE;
}

// Runs a probe (a SELECT of the row's key) on the plan's probe statement,
// guarded, and answers whether it found the row; its diagnostics are dropped.
StatusCode RunProbe(SCS_CURSOR* c, ChangePlan& plan, RowStatement& rs, bool* finds)
{
    const DRV_OPS* ops = Below(c);
    ColBufSet rows{};
    StatusCode st = Run(c, &plan.probe, &plan.probed, rs, true);
    if (st == ST_OK) st = ops->Fetch(plan.probe, 1, &rows);
    *finds = st == ST_OK && rows.rowCount > 0;
    ColBufSetFree(&rows);
    if (plan.probe && ops->CloseCursor) ops->CloseCursor(plan.probe);
    if (AgentStatement* aux = plan.probe ? agentStmtFromHandle(plan.probe) : nullptr) agentErrClear(&aux->errs);
    if (st != ST_OK) plan.probed.clear();
    return st;
}

// Whether the data source finds keyset row keyRow by its key and the kept
// values of the listed compared columns (row at of vals). A refusal is no
// failure: it answers false, its diagnostics dropped.
StatusCode FindsRow(SCS_CURSOR* c, ChangePlan& plan, int32_t keyRow, const std::vector<size_t>& which,
                    const ColBufSet* vals, int32_t at, bool* finds)
{
    *finds = false;
    RowStatement rs;
    rs.text = SCS_RowFindText(plan.target);
    std::vector<KS_PARAMCELL> cells;
    ColBufSet* keys = nullptr;
    StatusCode st = KeyCells(c, keyRow, &cells, &keys);
    if (st == ST_OK) st = KS_ParamCells(cells, &rs.params);
    ColBufSetDestroy(&keys);
    if (st == ST_OK) {
        KeyTypes(c, &rs);
        st = AppendCompared(plan, which, vals, at, &rs);
    }
    if (st != ST_OK) {
        ColBufSetDestroy(&rs.params);
        return st;
    }
    st = RunProbe(c, plan, rs, finds);
    return st == SC_S1001_NO_MEMORY || EndsTheCall(st) ? st : (StatusCode)ST_OK;
}

// UTF-8 text in the units of a text column: as it is, or UTF-16
// (little-endian) for a wide one. The probe values lie in the BMP.
std::string InUnits(const char* utf8, size_t unit)
{
    if (unit == 1) return utf8;
    std::string out;
    for (const auto* p = (const unsigned char*)utf8; *p;) {
        uint32_t cp = *p++;
        if (cp >= 0xE0) {
            cp = (cp & 0x0Fu) << 12;
            cp |= (uint32_t)(*p++ & 0x3F) << 6;
            cp |= (uint32_t)(*p++ & 0x3F);
        } else if (cp >= 0xC0) {
            cp = (cp & 0x1Fu) << 6;
            cp |= (uint32_t)(*p++ & 0x3F);
        }
        out += (char)(cp & 0xFF);
        out += (char)(cp >> 8);
    }
    return out;
}

// The characters of UTF-8 text.
size_t Characters(const char* utf8)
{
    size_t n = 0;
    for (const char* p = utf8; *p; ++p) n += ((unsigned char)*p & 0xC0) != 0x80;
    return n;
}

// A new one-row, one-column set like column col of vals holding the UTF-8
// text; NULL (and 0) when the column holds no text.
StatusCode TextValue(const ColBufSet* vals, int32_t r, uint32_t col, const char* utf8, ColBufSet** out)
{
    *out = nullptr;
    const ValueKindInfo* k = ValueKindInfoOf(vals->cols[col].kind);
    if (!k || !k->text) return ST_OK;
    const size_t unit = k->unitBytes;
    const std::string text = InUnits(utf8, unit);
    const std::vector<uint32_t> keep{col};
    StatusCode st = OneRow(vals, r, &keep, out);
    if (st == ST_OK) st = ColBufSetWidenColumn(*out, 0, (int64_t)std::max<size_t>(text.size() / unit, 1), 1);
    if (st != ST_OK) {
        ColBufSetDestroy(out);
        return st;
    }
    // Widened, the column keeps its text in a long cell, after a length
    // prefix, or up to a NUL unit.
    ColBuf& c0 = (*out)->cols[0];
    const ValueKindInfo* w = ValueKindInfoOf(c0.kind);
    uint8_t* to = ColBufCell(&c0, 0);
    if (w->shape == VS_LONG) {
        void* buf = malloc(std::max<size_t>(text.size(), 1));
        if (!buf) {
            ColBufSetDestroy(out);
            return SC_S1001_NO_MEMORY;
        }
        memcpy(buf, text.data(), text.size());
        if (c0.indicators[0] != COLBUF_IND_NULL) free(ColBufGetLong(to).ptr);
        ColBufPutLong(to, (uint32_t)(text.size() / (w->unitBytes == 2 ? 2 : 1)), buf);
    } else {
        memset(to, 0, (size_t)c0.width);
        uint64_t units = text.size() / w->unitBytes;
        for (uint8_t b = 0; b < w->prefixBytes; ++b) to[b] = (uint8_t)(units >> (8 * b));
        memcpy(to + w->prefixBytes, text.data(), text.size());
    }
    c0.indicators[0] = COLBUF_IND_VALUE;
    return ST_OK;
}

// Whether the data source finds keyset row keyRow by its key and, for each
// pair of values (first, second), compared column w's fixed probe value
// (kProbeValues) holding the first equal to the second, with "=" (form NULL)
// or an exact form: every pair (all) or some pair. *refused when the data
// source refused the probe.
StatusCode FindsPairs(SCS_CURSOR* c, ChangePlan& plan, int32_t keyRow, size_t w, const char* value,
                      const ExactForm* form, const std::vector<std::pair<const char*, const char*>>& pairs, bool all,
                      const ColBufSet* vals, int32_t at, bool* finds, bool* refused)
{
    *finds = false;
    *refused = true;
    const ComparedColumn& cc = plan.compared[w];
    const std::string probe = Expand(value, cc, cc.name);
    const std::string one = (form ? Expand(form->column, cc, probe) : probe) + " = " +
                            (form ? Expand(form->value, cc, cc.name) : std::string("?"));
    RowStatement rs;
    rs.text = SCS_RowFindText(plan.target) + " AND (";
    std::vector<KS_PARAMCELL> cells;
    std::vector<ColBufSet*> texts;
    ColBufSet* keys = nullptr;
    StatusCode st = KeyCells(c, keyRow, &cells, &keys);
    KeyTypes(c, &rs);
    for (size_t i = 0; st == ST_OK && i < pairs.size(); ++i) {
        rs.text += (i ? (all ? " AND " : " OR ") : "") + one;
        for (const char* text : {pairs[i].first, pairs[i].second}) {
            ColBufSet* cell = nullptr;
            if (st == ST_OK) st = TextValue(vals, at, cc.col, text, &cell);
            if (!cell) continue;
            texts.push_back(cell);
            cells.push_back({cell, 0, 0});
            rs.types.push_back(cc.type);
        }
    }
    rs.text += ")";
    const bool ready = st == ST_OK && !pairs.empty() && texts.size() == 2 * pairs.size();
    if (ready) st = KS_ParamCells(cells, &rs.params);
    ColBufSetDestroy(&keys);
    for (ColBufSet*& t : texts) ColBufSetDestroy(&t);
    if (!ready || st != ST_OK) {
        ColBufSetDestroy(&rs.params);
        return st;
    }
    st = RunProbe(c, plan, rs, finds);
    *refused = st != ST_OK;
    return st == SC_S1001_NO_MEMORY || EndsTheCall(st) ? st : (StatusCode)ST_OK;
}

// Whether "=" (form NULL) or an exact form tells the values of every pair of
// kBlindPairs the column can hold apart, each found equal to itself, with
// the probe value form value; *refused when the data source refused a probe
// (or found a value unequal to itself: then the probe says nothing).
StatusCode TellsPairs(SCS_CURSOR* c, ChangePlan& plan, int32_t keyRow, size_t w, const char* value,
                      const ExactForm* form, const ColBufSet* vals, int32_t at, bool* tells, bool* refused)
{
    *tells = true;
    *refused = false;
    const ComparedColumn& cc = plan.compared[w];
    const auto fits = [&](const char* t) { return cc.type.columnSize == 0 || Characters(t) <= cc.type.columnSize; };
    std::vector<std::pair<const char*, const char*>> selves, others;
    for (const BlindPair& pair : kBlindPairs) {
        if ((pair.space && cc.padded) || !fits(pair.mine) || !fits(pair.theirs)) continue;
        selves.emplace_back(pair.mine, pair.mine);
        others.emplace_back(pair.mine, pair.theirs);
    }
    if (selves.empty()) return ST_OK;
    bool self = false, other = false;
    StatusCode st = FindsPairs(c, plan, keyRow, w, value, form, selves, true, vals, at, &self, refused);
    if (st == ST_OK && !*refused && self)
        st = FindsPairs(c, plan, keyRow, w, value, form, others, false, vals, at, &other, refused);
    if (st != ST_OK) return st;
    *refused = *refused || !self;
    *tells = !*refused && !other;
    return ST_OK;
}

// How a text column is compared, decided from fixed values rather than from
// what the row changed first holds, so that it is exact for every value the
// column may hold: besides "=" through the first exact form that tells every
// pair of kBlindPairs apart; else with "=" alone where "=" tells them apart;
// else (or when the data source refuses every probe) by the driver. "=" that
// tells the probe values apart proves nothing of the column itself where a
// collation belongs to the column and not to an expression of it (SQLite's
// NOCASE), so an exact form is taken wherever the data source has one.
StatusCode MakeExact(SCS_CURSOR* c, ChangePlan& plan, int32_t keyRow, size_t w, const ColBufSet* vals, int32_t at)
{
    ComparedColumn& cc = plan.compared[w];
    bool blind = true;
    for (const char* value : kProbeValues) {
        bool tells = false, refused = false;
        const StatusCode st = TellsPairs(c, plan, keyRow, w, value, nullptr, vals, at, &tells, &refused);
        if (st != ST_OK) return st;
        if (refused) continue;
        blind = !tells;
        break;
    }
    for (cc.exact = 1; cc.exact <= (int)std::size(kExactForms); ++cc.exact)
        for (const char* value : kProbeValues) {
            bool tells = false, refused = false;
            const StatusCode st =
                TellsPairs(c, plan, keyRow, w, value, &kExactForms[cc.exact - 1], vals, at, &tells, &refused);
            if (st != ST_OK) {
                cc.exact = 0;
                return st;
            }
            if (tells) return ST_OK;
            if (!refused) break;
        }
    cc.exact = 0;
    if (!blind) return ST_OK;
    cc.inDriver = true;
    log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "compared by the driver (no exact form): %s", cc.name.c_str());
    return ST_OK;
}

// Before a column is compared with "=", the data source must find the row
// by its fetched value: a column whose comparison it refuses (no "=" for the
// type of the parameter sent) or whose value as fetched and sent back does
// not match itself is compared by the driver from then on. The columns not
// tried yet whose kept values for keyset row keyRow are no NULL are tried
// together, and one by one when together they do not find the row but the
// key alone does (another connection's change then sends the column it
// changed to the driver, which compares as well). *undecided when the key
// alone does not find the row either: its columns decide nothing.
StatusCode ProbeEquals(SCS_CURSOR* c, ChangePlan& plan, int32_t keyRow, bool* undecided)
{
    *undecided = false;
    // Once every column was tried (after a cursor's first change) there is
    // nothing to read.
    bool anyUntried = false;
    for (const ComparedColumn& cc : plan.compared) anyUntried = anyUntried || (!cc.inDriver && !cc.tried);
    if (!anyUntried) return ST_OK;
    const ColBufSet* vals = nullptr;
    ColBufSet* held = nullptr;
    int32_t at = 0;
    StatusCode st = KeptValues(c, keyRow, &vals, &at, &held);
    std::vector<size_t> untried;
    for (size_t i = 0; st == ST_OK && vals && i < plan.compared.size(); ++i) {
        const ComparedColumn& cc = plan.compared[i];
        if (!cc.inDriver && !cc.tried && cc.col < vals->colCount &&
            vals->cols[cc.col].indicators[at] != COLBUF_IND_NULL)
            untried.push_back(i);
    }
    bool finds = untried.empty();
    if (!finds) st = FindsRow(c, plan, keyRow, untried, vals, at, &finds);
    // Without them the key alone must find the row: a row gone, a table
    // dropped or a lost connection say nothing of the columns.
    bool byKey = finds;
    if (st == ST_OK && !finds) st = FindsRow(c, plan, keyRow, {}, vals, at, &byKey);
    *undecided = st == ST_OK && !byKey;
    if (!byKey) untried.clear();
    for (size_t i = 0; st == ST_OK && !finds && i < untried.size(); ++i) {
        bool one = false;
        st = FindsRow(c, plan, keyRow, {untried[i]}, vals, at, &one);
        plan.compared[untried[i]].inDriver = !one;
        if (!one)
            log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "compared by the driver: %s",
                      plan.compared[untried[i]].name.c_str());
    }
    for (size_t i = 0; st == ST_OK && i < untried.size(); ++i)
        if (plan.compared[untried[i]].text && !plan.compared[untried[i]].inDriver)
            st = MakeExact(c, plan, keyRow, untried[i], vals, at);
    for (size_t i : untried) plan.compared[i].tried = st == ST_OK;
    ColBufSetDestroy(&held);
    return st;
}

// The rows an update changed (key rows), read again by their keys: what the
// data source holds now becomes the values a later change compares, and the
// rows' new versions are stored. A row that does not come back (its key
// changed too) keeps what the cursor had.
StatusCode ReadChangedAgain(SCS_CURSOR* c, const std::vector<int32_t>& keyRows)
{
    bool compared = false;
    for (int32_t r : keyRows) compared = compared || ComparedRow(c, r) >= 0;
    if (keyRows.empty() || (!compared && !scs_p_KeepsRowVersions(c))) return ST_OK;
    const int32_t n = (int32_t)keyRows.size();
    ColBufSet* keys = nullptr;
    StatusCode st = SCS_KeysOf(c, keyRows, &keys);
    ColBufSet* rows = nullptr;
    ColBufSet* tail = nullptr;
    std::vector<uint8_t> found((size_t)n, 0);
    if (st == ST_OK) st = scs_p_RefetchKeys(c, keys, &rows, found.data(), &tail);
    ColBufSet* values = nullptr;
    if (st == ST_OK && compared) st = ComparedLayout(c, rows, tail, &values);
    if (st == ST_OK && values) st = ColBufSetFitFloating(c->comparedVals, values);
    for (int32_t i = 0; st == ST_OK && i < n; ++i) {
        const int32_t r = ComparedRow(c, keyRows[(size_t)i]);
        if (found[(size_t)i] && r >= 0 && values) st = ColBufSetCopyRow(c->comparedVals, values, r, i, 0);
    }
    ColBufSetDestroy(&values);
    ColBufSetDestroy(&tail);
    if (st == ST_OK) st = scs_p_RowVersionsOwnChange(c, keys, rows, found.data());
    ColBufSetDestroy(&keys);
    ColBufSetDestroy(&rows);
    return st;
}

// The statement of one row's change (update, delete, add, lock), made after
// the checks that come before it; *differs when the driver found a compared
// value changed (a conflict: there is nothing to run).
StatusCode MakeRowStatement(SCS_CURSOR* c, ChangePlan& plan, uint16_t op, const SCS_CHANGEROW& row,
                            const ColBufSet* values, const int16_t* columns, uint16_t count,
                            const std::vector<uint32_t>& own, RowStatement* rs, bool* differs)
{
    *differs = false;
    StatusCode st = ST_OK;
    if (op == SCS_RC_UPDATE || op == SCS_RC_DELETE) {
        bool undecided = false;
        st = ProbeEquals(c, plan, row.keyRow, &undecided);
        if (st == ST_OK) st = CheckInDriver(c, plan, row.keyRow, differs);
        // A row that decided nothing may hold a column "=" is refused for (a
        // large object): when its key no longer finds it, the change is a
        // conflict and no statement comparing that column is sent.
        if (st == ST_OK && undecided && !*differs) st = IsGone(c, row.keyRow, differs);
    }
    // An update sets the columns whose values this row changes; a row
    // that changes none is still updated (its first column set to
    // itself), so that a conflict or a row gone shows as for any update.
    const std::vector<uint32_t> written =
        op == SCS_RC_UPDATE ? PlacesWithout(own, values, row.valueRow, COLBUF_IND_UNCHANGED) : own;
    const bool none = written.empty() && !own.empty();
    if (st == ST_OK && !*differs && (op == SCS_RC_UPDATE || op == SCS_RC_ADD))
        st = MakeChangeText(plan, op, NumbersAt(columns, none ? std::vector<uint32_t>{own[0]} : written), none);
    if (st == ST_OK && !*differs) st = BuildRow(c, plan, op, row, values, columns, count, written, rs);
    return st;
}

// Changes one row (update, delete, add, lock): the rows its statement
// affected; *ran when the statement ran (not a conflict the driver found
// first), *text its text.
StatusCode ChangeRow(SCS_CURSOR* c, ChangePlan& plan, uint16_t op, const SCS_CHANGEROW& row, const ColBufSet* values,
                     const int16_t* columns, uint16_t count, const std::vector<uint32_t>& own, int32_t* affected,
                     bool* ran, std::string* text)
{
    RowStatement rs;
    *affected = 0;
    *ran = false;
    bool differs = false;
    StatusCode st = MakeRowStatement(c, plan, op, row, values, columns, count, own, &rs, &differs);
    *text = rs.text;
    if (st == ST_OK && differs) return ST_OK;   // a conflict: nothing is written
    if (st != ST_OK) {
        ColBufSetDestroy(&rs.params);
        return st;
    }
    *ran = true;
    return RunRow(c, plan, rs, affected);
}

// The update rows from row i on that share one statement text with it (rows
// left out aside), as one batch of parameter rows where the JDBC driver runs
// a batch and tells each row's count: (*counts)[j] and (*texts)[j] of each
// row j of it. A row of no batch (alone, or the driver does not batch so)
// keeps -1 and runs alone, its statement made again then; once a batch did
// not run, the cursor asks for none again. *upTo: the row after those made.
StatusCode BatchFrom(SCS_CURSOR* c, ChangePlan& plan, const SCS_CHANGEROW* rows, int32_t i, int32_t n,
                     const ColBufSet* values, const int16_t* columns, uint16_t count,
                     const std::vector<uint32_t>& places, std::vector<int32_t>* counts,
                     std::vector<std::string>* texts, int32_t* upTo)
{
    std::vector<int32_t> members;
    RowStatement all;
    StatusCode st = ST_OK;
    const int32_t keyCount = SCS_KeyRowCount(c);
    for (int32_t j = i; st == ST_OK && j < n && !plan.batchRefused; ++j) {
        const SCS_CHANGEROW& row = rows[j];
        if (row.skip) continue;
        if (row.keyRow < 0 || row.keyRow >= keyCount || SCS_KeyStatuses(c)[row.keyRow] == SCS_ROW_DELETED) break;
        const std::vector<uint32_t> own = PlacesWithout(places, values, row.valueRow, COLBUF_IND_COLUMN_IGNORE);
        if (own.empty()) break;
        RowStatement rs;
        bool differs = false;
        st = MakeRowStatement(c, plan, SCS_RC_UPDATE, row, values, columns, count, own, &rs, &differs);
        bool joins = st == ST_OK && !differs && (members.empty() || (rs.text == all.text && rs.types.size() == all.types.size()));
        if (joins && members.empty()) {
            all = std::move(rs);
            rs.params = nullptr;
        } else if (joins) {
            joins = ColBufSetAppend(all.params, rs.params) == ST_OK;
        }
        ColBufSetDestroy(&rs.params);
        if (!joins) break;
        members.push_back(j);
    }
    *upTo = members.empty() ? i + 1 : members.back() + 1;
    if (st == SC_S1001_NO_MEMORY || members.size() < 2) {
        ColBufSetDestroy(&all.params);
        return st == SC_S1001_NO_MEMORY ? st : (StatusCode)ST_OK;
    }
    st = OpenChangeStmt(c, &plan.stmt);
    AgentStatement* aux = st == ST_OK ? agentStmtFromHandle(plan.stmt) : nullptr;
    if (!aux) {
        ColBufSetDestroy(&all.params);
        return st == SC_S1001_NO_MEMORY ? st : (StatusCode)ST_OK;
    }
    aux->batchOnly = true;
    st = Run(c, &plan.stmt, &plan.prepared, all, false);
    aux->batchOnly = false;
    const std::vector<int32_t> got = std::move(aux->batchCounts);
    aux->batchCounts.clear();
    if (st != ST_OK || got.size() != members.size()) {
        // Nothing of the batch is done: its rows run alone, each with its own answer.
        plan.batchRefused = true;
        agentErrClear(&aux->errs);
        return st == SC_S1001_NO_MEMORY ? st : (StatusCode)ST_OK;
    }
    for (size_t k = 0; k < members.size(); ++k) {
        (*counts)[(size_t)members[k]] = got[k];
        (*texts)[(size_t)members[k]] = all.text;
    }
    return ST_OK;
}

// After keyset row keyRow's statement found no row or was refused: each
// compared column "=" (or its exact form) does not find the row by, whose
// value as read again is still the one fetched, goes to the driver (*moved).
// Nothing moves when the key alone does not find the row (it is gone).
StatusCode Recheck(SCS_CURSOR* c, ChangePlan& plan, int32_t keyRow, bool* moved)
{
    *moved = false;
    const ColBufSet* vals = nullptr;
    ColBufSet* held = nullptr;
    int32_t at = 0;
    StatusCode st = KeptValues(c, keyRow, &vals, &at, &held);
    bool byKey = false;
    if (st == ST_OK && vals) st = FindsRow(c, plan, keyRow, {}, vals, at, &byKey);
    ColBufSet* now = nullptr;
    if (st == ST_OK && byKey) st = ReadNow(c, keyRow, &now);
    for (size_t i = 0; st == ST_OK && now && i < plan.compared.size(); ++i) {
        ComparedColumn& cc = plan.compared[i];
        if (cc.inDriver || cc.col >= vals->colCount || vals->cols[cc.col].indicators[at] == COLBUF_IND_NULL) continue;
        bool one = false;
        st = FindsRow(c, plan, keyRow, {i}, vals, at, &one);
        if (st != ST_OK || one || !ColBufSetSameValue(vals, at, cc.col, now, 0, cc.col)) continue;
        cc.inDriver = true;
        cc.exact = 0;
        *moved = true;
        log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "compared by the driver (a value \"=\" does not find): %s",
                  cc.name.c_str());
    }
    ColBufSetDestroy(&now);
    ColBufSetDestroy(&held);
    return st;
}

int16_t DoneStatus(uint16_t op)
{
    switch (op) {
    case SCS_RC_UPDATE: return SCS_ROW_UPDATED;
    case SCS_RC_DELETE: return SCS_ROW_DELETED;
    case SCS_RC_ADD: return SCS_ROW_ADDED;
    default: return SCS_ROW_SUCCESS;
    }
}

}  // namespace

SCS_POSTARGET SCS_TargetOf(const SCS_CURSOR* c)
{
    // The table as the catalog resolved it, with the parts the data source
    // uses in data manipulation.
    SCS_POSTARGET target;
    const auto* t = (const SCR_TABLEITEM*)arr_Get(c->fromTables, 0);
    const SCS_NAMING naming = scs_p_TableNaming(c);
    if (naming.catalogs) target.qualifier = Quoted(t->qualifier, c->quoteChar);
    if (naming.schemas) target.owner = Quoted(t->owner, c->quoteChar);
    target.name = Quoted(t->name, c->quoteChar);
    target.catalogSeparator = naming.separator;
    target.catalogAtEnd = naming.catalogAtEnd;
    target.quote = '\0';   // key references come quoted already
    return target;
}

int32_t SCS_KeyRowCount(const SCS_CURSOR* c)
{
    if (scs_p_IsWindowed(c)) return c->window->rows ? c->window->rows->rowCount : 0;
    return c->keyset->keyCount;
}

int16_t* SCS_KeyStatuses(SCS_CURSOR* c)
{
    return scs_p_IsWindowed(c) ? c->window->statuses.data() : c->keyset->statuses;
}

StatusCode SCS_KeysOf(SCS_CURSOR* c, const std::vector<int32_t>& keyRows, ColBufSet** out)
{
    *out = nullptr;
    const int32_t n = (int32_t)keyRows.size();
    StatusCode st = ST_OK;
    for (int32_t i = 0; st == ST_OK && i < n; ++i) {
        const int32_t r = keyRows[(size_t)i];
        ColBufSet* one = nullptr;
        // A static cursor's rows carry their keys.
        if (scs_p_IsWindowed(c)) st = scs_p_WindowKeys(c, r, 1, &one);
        else if (scs_p_StaticKeyed(c)) st = scs_p_StaticKeys(c, r, &one);
        else st = SS_GetRows(c->keyset->keys, r, 1, &one);
        if (st == ST_OK && one->rowCount != 1) st = SC_S1000_GENERAL;
        if (st == ST_OK && !*out) st = ColBufSetMakeLike(out, one, n);
        if (st == ST_OK) st = ColBufSetCopyRow(*out, one, i, 0, 0);
        ColBufSetDestroy(&one);
    }
    if (st != ST_OK) ColBufSetDestroy(out);
    return st;
}

StatusCode SCS_ChangeRows(SCS_CURSOR* c, uint16_t op, const SCS_CHANGEROW* rows, int32_t n, const ColBufSet* values,
                          const int16_t* columns, uint16_t count, int16_t* statuses)
{
    c->rowsAffected = 0;
    ChangePlan* plan = nullptr;
    StatusCode st = MakePlan(c, &plan);
    if (st != ST_OK) return st;
    // The columns are checked once, before any row is tried.
    const std::vector<uint32_t> places = FirstPlaces(c, *plan, columns, count);
    if ((op == SCS_RC_UPDATE || op == SCS_RC_ADD) &&
        (st = MakeChangeText(*plan, op, NumbersAt(columns, places))) != ST_OK)
        return st;
    if (AgentStatement* aux = plan->stmt ? agentStmtFromHandle(plan->stmt) : nullptr) agentErrClear(&aux->errs);
    int32_t tried = 0, changed = 0, conflicts = 0, failures = 0, gone = 0;
    StatusCode refused = ST_OK;   // the first row the data source refused
    const int32_t keyCount = SCS_KeyRowCount(c);
    std::vector<int32_t> updated;
    // An update's rows that share one statement run as one batch: each one's
    // count from it, -1 for a row that runs alone.
    std::vector<int32_t> batched((size_t)n, -1);
    std::vector<std::string> batchedText((size_t)n);
    int32_t batchedUpTo = 0;
    for (int32_t i = 0; i < n; ++i) {
        const SCS_CHANGEROW& row = rows[i];
        if (row.skip) continue;
        ++tried;
        // After a timeout, a cancel or a lost connection no further row is
        // tried: each would end the same way.
        if (EndsTheCall(refused)) {
            ++failures;
            if (statuses) statuses[i] = SCS_ROW_ERROR;
            continue;
        }
        const bool keyed = op != SCS_RC_ADD;
        if (keyed && (row.keyRow < 0 || row.keyRow >= keyCount)) {
            ++failures;
            if (statuses) statuses[i] = SCS_ROW_ERROR;
            continue;
        }
        // A row the cursor knows deleted is not looked for again by its key:
        // another connection may have inserted a row under that key since.
        if (keyed && op != SCS_RC_LOCK && SCS_KeyStatuses(c)[row.keyRow] == SCS_ROW_DELETED) {
            ++conflicts;
            ++gone;
            if (statuses) statuses[i] = SCS_ROW_ERROR;
            continue;
        }
        // Each row sets the columns it does not leave as they are.
        const std::vector<uint32_t> own = PlacesWithout(places, values, row.valueRow, COLBUF_IND_COLUMN_IGNORE);
        if ((op == SCS_RC_UPDATE || op == SCS_RC_ADD) && own.empty()) {
            ++changed;   // nothing of the row to change
            if (statuses) statuses[i] = SCS_ROW_SUCCESS;
            continue;
        }
        int32_t affected = 0;
        bool ran = false;
        std::string text;
        if (op == SCS_RC_UPDATE && i >= batchedUpTo && !plan->batchRefused &&
            (st = BatchFrom(c, *plan, rows, i, n, values, columns, count, places, &batched, &batchedText,
                            &batchedUpTo)) == SC_S1001_NO_MEMORY)
            return st;
        if (batched[(size_t)i] >= 0) {
            affected = batched[(size_t)i];
            ran = true;
            text = batchedText[(size_t)i];
            st = ST_OK;
        } else {
            st = ChangeRow(c, *plan, op, row, values, columns, count, own, &affected, &ran, &text);
        }
        // A statement that found no row, or was refused, under value
        // comparison: a compared value that "=" cannot match as this row
        // holds it (what the rows before it held decided nothing for it) is
        // compared by the driver from now on, and the row tried again.
        bool moved = false;
        if (ran && (op == SCS_RC_UPDATE || op == SCS_RC_DELETE) && c->concurrency == SCS_CONCUR_VALUES &&
            (st == ST_OK ? affected == 0 : st != SC_S1001_NO_MEMORY && !EndsTheCall(st))) {
            const StatusCode again = Recheck(c, *plan, row.keyRow, &moved);
            if (again != ST_OK) st = again;
        }
        if (moved) {
            if (AgentStatement* aux = plan->stmt ? agentStmtFromHandle(plan->stmt) : nullptr) agentErrClear(&aux->errs);
            st = ChangeRow(c, *plan, op, row, values, columns, count, own, &affected, &ran, &text);
        }
        if (st == SC_S1001_NO_MEMORY) return st;
        int16_t status = SCS_ROW_ERROR;
        if (st != ST_OK) {
            ++failures;
            if (refused == ST_OK || EndsTheCall(st)) refused = st;
        } else if (affected > 0) {
            ++changed;
            status = DoneStatus(op);
            if (op == SCS_RC_UPDATE) updated.push_back(row.keyRow);
        } else {
            ++conflicts;
            log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "no row matched: %s", text.c_str());
        }
        if (statuses) statuses[i] = status;
        if (keyed && op != SCS_RC_LOCK) SCS_KeyStatuses(c)[row.keyRow] = status;
    }
    c->rowsAffected = changed;
    // A static cursor's copy shows its own updates from the next fetch on.
    if (scs_p_StaticKeyed(c) && scs_p_StaticTakeUpdates(c, updated) == SC_S1001_NO_MEMORY) return SC_S1001_NO_MEMORY;
    // The rows are changed whatever the reading again answers: a failure
    // there only leaves the values compared and the versions as they were.
    st = ReadChangedAgain(c, updated);
    if (st == SC_S1001_NO_MEMORY) return st;
    if (st != ST_OK) {
        log_Trace(LOGLVL_WARNING, __FILE__, __LINE__, "rows updated but not read again (%d)", (int)st);
        if (AgentStatement* aux = agentStmtFromHandle(c->refetchStmt)) agentErrClear(&aux->errs);
    }
    if (changed == tried) return ST_OK;
    // A lock the data source refused is no row gone: the rows are not locked.
    if (op == SCS_RC_LOCK && refused != ST_OK) return refused;
    // A statement that failed says why, in its own state: no row was found
    // changed or gone by it.
    if (changed == 0 && refused != ST_OK) return refused;
    if (conflicts > 0 && failures == 0 && (c->concurrency == SCS_CONCUR_VALUES || gone > 0) && op != SCS_RC_ADD)
        return SC_01001_CURSOR_CONFLICT;
    if (op == SCS_RC_ADD || op == SCS_RC_LOCK) return SC_01S01_ROW_ERROR;
    return changed == 0 ? SC_01S03_NO_ROWS_CHANGED : SC_01S04_MANY_ROWS_CHANGED;
}

StatusCode SCS_KeepCompared(SCS_CURSOR* c, const ColBufSet* rows, const ColBufSet* compared, int32_t first)
{
    ColBufSetDestroy(&c->comparedBefore);
    c->comparedBefore = c->comparedVals;
    c->comparedBeforeFirst = c->comparedFirst;
    c->comparedVals = nullptr;
    c->comparedFirst = 0;
    if (!rows || (c->comparedCols && !compared) || c->concurrency != SCS_CONCUR_VALUES) return ST_OK;
    c->comparedFirst = first;
    return ComparedLayout(c, rows, compared, &c->comparedVals);
}

void SCS_KeepComparedOf(SCS_CURSOR* c, int32_t r)
{
    ColBufSet* before = c->comparedBefore;
    const ColBufSet* now = c->comparedVals;
    if (!before || !now || c->comparedBeforeFirst != c->comparedFirst || before->colCount != now->colCount) return;
    // Without the row before, or when it cannot be copied, the fresh values stay.
    if (r < 1 || r > before->rowCount || r > now->rowCount ||
        ColBufSetCopyRow(before, const_cast<ColBufSet*>(now), r - 1, r - 1, 0) != ST_OK)
        return;
    c->comparedBefore = c->comparedVals;
    c->comparedVals = before;
}

bool SCS_ComparableType(int32_t sqlType)
{
    // Long values cannot be compared with "="; a type the data source names
    // only by itself may have no "=" with the parameter sent for it.
    static constexpr int16_t kComparable[] = {
        SQL_CHAR,     SQL_VARCHAR,   SQL_WCHAR,     SQL_WVARCHAR,  SQL_NUMERIC,   SQL_DECIMAL,        SQL_INTEGER,
        SQL_SMALLINT, SQL_TINYINT,   SQL_BIGINT,    SQL_BIT,       SQL_FLOAT,     SQL_REAL,           SQL_DOUBLE,
        SQL_DATE,     SQL_TIME,      SQL_TIMESTAMP, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_BINARY,
        SQL_VARBINARY, SQL_GUID,
    };
    for (int16_t t : kComparable)
        if (t == sqlType) return true;
    return false;
}

std::string SCS_Digest(const std::string& column) { return "MD5(" + column + ")"; }

std::string SCS_ComparedItem(const SCS_COLDESC& d)
{
    return d.kind == SCS_COL_DIGEST ? SCS_Digest(d.column) : std::string(d.column);
}

uint32_t SCS_ComparedCount(const SCS_CURSOR* c) { return c->comparedCols ? c->comparedCols->count : 0; }

std::string SCS_ComparedBehind(const SCS_CURSOR* c)
{
    std::string out;
    for (uint32_t i = 0; i < SCS_ComparedCount(c); ++i)
        out += ", " + SCS_ComparedItem(*(const SCS_COLDESC*)arr_Get(c->comparedCols, i));
    return out;
}

void SCS_PullChangeErrs(SCS_CURSOR* c)
{
    ChangePlan* plan = PlanOf(c);
    AgentStatement* user = agentStmtFromHandle(c->stmtBelow);
    AgentStatement* aux = plan && plan->stmt ? agentStmtFromHandle(plan->stmt) : nullptr;
    if (user && aux) agentErrMove(&user->errs, &aux->errs);
}

void SCS_FreeChangePlan(SCS_CURSOR* c)
{
    ColBufSetDestroy(&c->comparedVals);
    ColBufSetDestroy(&c->comparedBefore);
    ChangePlan* plan = PlanOf(c);
    c->changePlan = nullptr;
    if (!plan) return;
    if (plan->stmt && c->lower && Below(c)->FreeStmt) Below(c)->FreeStmt(plan->stmt);
    if (plan->probe && c->lower && Below(c)->FreeStmt) Below(c)->FreeStmt(plan->probe);
    delete plan;
}

SCS_OwnedChange::~SCS_OwnedChange()
{
    ColBufSetDestroy(&values);
    free(columns);
}
