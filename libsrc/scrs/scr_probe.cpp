/*
 * Turns a parsed SQL statement into probe SELECT statements whose result columns describe its
 * parameter markers. SCR_ParamProbeBuild parses the text and numbers every marker in text order,
 * subqueries included. It then hands the tree to the builder for its root kind. Each builder
 * gathers Describer pairs from WHERE and HAVING predicates, SET items or insert columns, and
 * AddProbe writes them as one "SELECT ... FROM ... WHERE 1=0 " into p->probes. The Builder holds
 * the marker numbering and the per-probe marker lists, which are copied into p only at the end.
 */
#include "scrs/scr_probe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

// A builder returns this when it cannot pair a marker with anything; SCR_ParamProbeBuild keeps the
// probes made before that point and still succeeds.
constexpr StatusCode PROBE_MISSING = 15;   // a part the builder needs is missing
constexpr StatusCode PROBE_SYNTAX = 68;

// One describing entry of a probe: a node whose text becomes a column (NULL:
// the null text), and the marker it stands for.
struct Describer {
    const SCR_NODE* node;
    int32_t marker;
};

struct Builder {
    SCR_PARAMPROBE* p;
    std::unordered_map<const SCR_NODE*, int32_t> ordinal;   // marker node -> 0-based position
    // One entry per written probe column, or per '?' of an INSERT marker map: the ordinal of the
    // marker it describes, -1 when none was found.
    std::vector<int32_t> columnMarkers;
    std::vector<int32_t> starts;                             // per probe: its first entry of columnMarkers
    // Set by UpdateProbe so that ColumnText prefixes bare column names with the target table.
    const SCR_NODE* updateTable = nullptr;                   // inside an UPDATE: its table name
};

// Nodes of a kind below node (node included), in text order, never looking
// into a subquery (or a derived table) below the start.
std::vector<const SCR_NODE*> Collect(const SCR_NODE* node, int32_t kind, bool intoSubqueries = false)
{
    std::vector<const SCR_NODE*> out;
    if (!node) return out;
    // Depth-first with an explicit stack, so deep trees need no recursion. A matching subquery or
    // derived node is still recorded; only the descent into it is skipped, unless it is the start
    // node.
    std::vector<const SCR_NODE*> stack{node};
    while (!stack.empty()) {
        const SCR_NODE* n = stack.back();
        stack.pop_back();
        if (n->kind == kind) out.push_back(n);
        if (n != node && !intoSubqueries && (n->kind == SCRK_SUBQUERY || n->kind == SCRK_DERIVED)) continue;
        size_t mark = stack.size();
        for (const SCR_NODE* c = n->child; c; c = c->next) stack.push_back(c);
        // Children are pushed first to last and then reversed, so the first child is popped next
        // and the output stays in text order.
        std::reverse(stack.begin() + (ptrdiff_t)mark, stack.end());
    }
    return out;
}

// The first marker below node (subqueries included), or NULL.
const SCR_NODE* FirstMarker(const SCR_NODE* node)
{
    if (!node) return nullptr;
    if (node->kind == SCRK_PARAM) return node;
    // SCR_FindKind walks the first child together with its siblings and all their descendants, so
    // every node below node is searched.
    return node->child ? SCR_FindKind(node->child, SCRK_PARAM) : nullptr;
}

bool HoldsMarker(const SCR_NODE* node) { return FirstMarker(node) != nullptr; }

// A value expression without its single-child wrappers (a subquery stays a subquery).
const SCR_NODE* Unwrapped(const SCR_NODE* node)
{
    // For example VALUE_EXPR over TERM over PRIMARY over SUBQUERY yields the SUBQUERY, while a
    // TERM with two children is returned as it is.
    while (node && node->childCount == 1 && node->kind != SCRK_SUBQUERY &&
           (node->kind == SCRK_VALUE_EXPR || node->kind == SCRK_TERM || node->kind == SCRK_FACTOR ||
            node->kind == SCRK_PRIMARY))
        node = node->child;
    return node;
}

bool IsSubquery(const SCR_NODE* node)
{
    node = Unwrapped(node);
    return node && node->kind == SCRK_SUBQUERY;
}

int32_t OrdinalOf(const Builder& b, const SCR_NODE* operand)
{
    const SCR_NODE* m = FirstMarker(operand);
    auto it = m ? b.ordinal.find(m) : b.ordinal.end();
    return it == b.ordinal.end() ? -1 : it->second;
}

// Describing entries of one predicate (x, y, z its operands in order).
StatusCode PredicateDescribers(const Builder& b, const SCR_NODE* pred, std::vector<Describer>* out)
{
    // Children are numbered from 1. Each case describes every operand that holds a marker by an
    // operand that holds none; when both sides hold markers, nothing can describe them and the
    // predicate adds no entry.
    const SCR_NODE* x = SCR_Child(pred, 1);
    switch (pred->kind) {
    case SCRK_COMPARISON: {
        const SCR_NODE* y = SCR_Child(pred, 3);
        const bool inX = HoldsMarker(x);
        // A marker inside a right-hand subquery is not counted here, and ClauseDescribers does not
        // look into subqueries, so such a marker gets no entry.
        const bool inY = !IsSubquery(y) && HoldsMarker(y);
        if (inX && inY) break;
        // For "? = (SELECT ...)" the entry's node is the subquery itself, which AddProbe leaves
        // out.
        if (inX) out->push_back({IsSubquery(y) ? Unwrapped(y) : y, OrdinalOf(b, x)});
        else if (inY) out->push_back({x, OrdinalOf(b, y)});
        break;
    }
    case SCRK_BETWEEN: {
        // For example "? BETWEEN lo AND ?": d is lo, and both markers get entries described by lo.
        const SCR_NODE* ops[3] = {x, SCR_Child(pred, 2), SCR_Child(pred, 3)};
        const SCR_NODE* d = nullptr;
        for (const SCR_NODE* op : ops)
            if (!HoldsMarker(op)) {
                d = op;
                break;
            }
        if (!d) break;
        for (const SCR_NODE* op : ops)
            if (HoldsMarker(op)) out->push_back({d, OrdinalOf(b, op)});
        break;
    }
    case SCRK_LIKE: {
        const SCR_NODE* pattern = SCR_Child(pred, 2);
        const bool inX = HoldsMarker(x);
        const bool inP = HoldsMarker(pattern);
        if (inX && inP) break;
        if (inX) out->push_back({pattern, OrdinalOf(b, x)});
        else if (inP) out->push_back({x, OrdinalOf(b, pattern)});
        break;
    }
    case SCRK_IN: {
        const SCR_NODE* rhs = SCR_Child(pred, 2);
        std::vector<const SCR_NODE*> values;
        if (rhs && rhs->kind == SCRK_IN_LIST) values = Collect(rhs, SCRK_IN_VALUE);
        if (HoldsMarker(x)) {
            if (rhs && rhs->kind == SCRK_SUBQUERY) {
                out->push_back({rhs, OrdinalOf(b, x)});
                break;
            }
            // "? IN (1, 2)" is described by the first value; "? IN (?, 2)" or an empty list stops
            // the whole build with PROBE_MISSING.
            if (values.empty() || HoldsMarker(values[0])) return PROBE_MISSING;
            out->push_back({values[0], OrdinalOf(b, x)});
            break;
        }
        // "a IN (?, 3, ?)" gives two entries, both described by a.
        for (const SCR_NODE* v : values)
            if (HoldsMarker(v)) out->push_back({x, OrdinalOf(b, v)});
        break;
    }
    case SCRK_QUANTIFIED: {
        const SCR_NODE* sub = SCR_Child(pred, 4);
        const bool inX = HoldsMarker(x);
        const bool inS = HoldsMarker(sub);
        if (inX && inS) break;
        if (inX) out->push_back({sub, OrdinalOf(b, x)});
        else if (inS) out->push_back({x, OrdinalOf(b, sub)});
        break;
    }
    case SCRK_NULL_TEST:
        // The null node makes ColumnText write the null text.
        if (HoldsMarker(x)) out->push_back({nullptr, OrdinalOf(b, x)});
        break;
    default: break;
    }
    return ST_OK;
}

// Every predicate of a WHERE or HAVING clause outside subqueries.
StatusCode ClauseDescribers(const Builder& b, const SCR_NODE* clause, std::vector<Describer>* out)
{
    if (!clause) return ST_OK;
    // Collect skips subqueries, so only this clause's own predicates count. The specific predicate
    // is the first child of each PREDICATE node. The first failing predicate stops the clause.
    for (const SCR_NODE* pred : Collect(clause, SCRK_PREDICATE)) {
        const SCR_NODE* inner = pred->child;
        if (!inner) continue;
        StatusCode st = PredicateDescribers(b, inner, out);
        if (st != ST_OK) return st;
    }
    return ST_OK;
}

// A node that holds nothing but a column reference with one name.
bool IsBareColumn(const SCR_NODE* node)
{
    if (node && node->kind == SCRK_COLUMN_NAME) return true;
    while (node && node->childCount == 1 && node->kind != SCRK_COLUMN_REF) node = node->child;
    // Either a bare name, or a chain of single-child nodes that ends in a column reference with
    // exactly one child, a name; a reference with more children does not count.
    return node && node->kind == SCRK_COLUMN_REF && node->childCount == 1 && node->child->kind == SCRK_COLUMN_NAME;
}

const SCR_NODE* SetFunctionOf(const SCR_NODE* node)
{
    if (!node) return nullptr;
    if (node->kind == SCRK_SET_FUNCTION) return node;
    return node->child ? SCR_FindKind(node->child, SCRK_SET_FUNCTION) : nullptr;
}

std::string ColumnText(const Builder& b, const Describer& d, size_t columns)
{
    const SCR_PARAMPROBE* p = b.p;
    if (!d.node) return p->nullText ? p->nullText : "NULL";
    std::string prefix;
    if (b.updateTable) prefix = SCR_NodeTextOf(&p->an, b.updateTable) + ".";
    // Set functions are reshaped only when the probe has more than one column. "SUM(x)" becomes
    // "(x)", COUNT, or a function without a name, becomes "1", and any other function keeps the
    // whole describer text.
    if (columns > 1) {
        if (const SCR_NODE* fn = SetFunctionOf(d.node)) {
            const SCR_NODE* name = SCR_ChildOfKind(fn, SCRK_SETFN_NAME);
            const std::string fname = name ? SCR_NodeTextOf(&p->an, name) : "COUNT";
            static const char* const kArgFunctions[] = {"SUM", "AVG", "MAX", "MIN"};
            for (const char* f : kArgFunctions)
                if (strcasecmp(fname.c_str(), f) == 0) {
                    // The argument is the node after the name. In an UPDATE of emp, MAX(sal) gives
                    // "(emp.sal)".
                    const SCR_NODE* arg = name ? name->next : nullptr;
                    std::string argText = SCR_NodeTextOf(&p->an, arg);
                    if (b.updateTable && IsBareColumn(arg)) argText = prefix + argText;
                    return "(" + argText + ")";
                }
            if (strcasecmp(fname.c_str(), "COUNT") == 0) return "1";
            return SCR_NodeTextOf(&p->an, d.node);
        }
    }
    std::string text = SCR_NodeTextOf(&p->an, d.node);
    // For example, "UPDATE emp SET sal = ?" describes the marker with "emp.sal".
    if (b.updateTable && IsBareColumn(d.node)) return prefix + text;
    return text;
}

StatusCode AddProbe(Builder& b, const std::vector<Describer>& ds, const std::vector<std::string>& tables)
{
    std::vector<const Describer*> written;
    for (const Describer& d : ds)
        if (!d.node || d.node->kind != SCRK_SUBQUERY) written.push_back(&d);
    // With no describable marker or no table, nothing is written and the call still succeeds.
    if (written.empty() || tables.empty()) return ST_OK;
    std::string sql = "SELECT ";
    for (size_t i = 0; i < written.size(); ++i) {
        if (i) sql += ", ";
        sql += ColumnText(b, *written[i], written.size());
    }
    sql += " FROM ";
    for (size_t i = 0; i < tables.size(); ++i) {
        if (i) sql += ", ";
        sql += tables[i];
    }
    // The false condition lets the probe be prepared and described without returning rows: entries
    // a, b over t1, t2 give "SELECT a, b FROM t1, t2 WHERE 1=0 ".
    sql += " WHERE 1=0 ";
    SCR_PARAMPROBE* p = b.p;
    auto** grown = (char**)realloc(p->probes, sizeof(char*) * ((size_t)p->probeCount + 1));
    if (!grown) return ST_NO_MEMORY;
    p->probes = grown;
    if (!(p->probes[p->probeCount] = strdup(sql.c_str()))) return ST_NO_MEMORY;
    ++p->probeCount;
    p->described += (int32_t)written.size();
    // A first probe of two columns and a second of one give starts 0 and 2 over three
    // columnMarkers entries.
    b.starts.push_back((int32_t)b.columnMarkers.size());
    for (const Describer* d : written) b.columnMarkers.push_back(d->marker);
    return ST_OK;
}

// Table references of a FROM list, outside derived tables.
std::vector<std::string> TableTexts(const Builder& b, const SCR_NODE* fromList)
{
    std::vector<std::string> out;
    for (const SCR_NODE* ref : Collect(fromList, SCRK_TABLE_REF)) out.push_back(SCR_NodeTextOf(&b.p->an, ref));
    return out;
}

StatusCode QuerySpecProbe(Builder& b, const SCR_NODE* qs)
{
    const SCR_NODE* te = SCR_ChildOfKind(qs, SCRK_TABLE_EXPR);
    const SCR_NODE* from = SCR_ChildOfKind(te, SCRK_FROM_LIST);
    std::vector<std::string> tables = TableTexts(b, from);
    // A query with no table gets no probe and stops the remaining UNION parts.
    if (tables.empty()) return PROBE_MISSING;
    std::vector<Describer> ds;
    StatusCode st = ClauseDescribers(b, SCR_ChildOfKind(te, SCRK_WHERE_OPT), &ds);
    // WHERE entries come before HAVING entries in the probe's columns.
    if (st == ST_OK) st = ClauseDescribers(b, SCR_ChildOfKind(te, SCRK_HAVING), &ds);
    if (st != ST_OK) return st;
    return AddProbe(b, ds, tables);
}

// The query specifications of a query: the first and each one after a UNION.
StatusCode QueryProbes(Builder& b, const SCR_NODE* qs)
{
    while (qs) {
        StatusCode st = QuerySpecProbe(b, qs);
        if (st != ST_OK) return st;
        const SCR_NODE* te = SCR_ChildOfKind(qs, SCRK_TABLE_EXPR);
        // The next query specification hangs under UNION_OPT, then UNION; a missing link ends the
        // loop because SCR_ChildOfKind returns NULL for a NULL parent.
        const SCR_NODE* u = SCR_ChildOfKind(SCR_ChildOfKind(te, SCRK_UNION_OPT), SCRK_UNION);
        qs = SCR_ChildOfKind(u, SCRK_QUERY_SPEC);
    }
    return ST_OK;
}

void SetListDescribers(const Builder& b, const SCR_NODE* setList, std::vector<Describer>* out)
{
    for (const SCR_NODE* item : Collect(setList, SCRK_SET_ITEM)) {
        const SCR_NODE* value = SCR_Child(item, 2);
        // "SET sal = ?" pairs the marker with the name sal; "SET sal = sal + 1" adds nothing.
        if (HoldsMarker(value)) out->push_back({SCR_ChildOfKind(item, SCRK_COLUMN_NAME), OrdinalOf(b, value)});
    }
}

StatusCode DeleteProbe(Builder& b, const SCR_NODE* root)
{
    std::vector<Describer> ds;
    StatusCode st = ClauseDescribers(b, SCR_ChildOfKind(root, SCRK_WHERE_OPT), &ds);
    if (st != ST_OK) return st;
    return AddProbe(b, ds, {SCR_NodeTextOf(&b.p->an, SCR_Child(root, 1))});
}

StatusCode UpdateProbe(Builder& b, const SCR_NODE* root)
{
    const SCR_NODE* table = SCR_Child(root, 1);
    // This must be set before the first ColumnText call, so that bare names from both SET and
    // WHERE get the prefix.
    b.updateTable = table;
    std::vector<std::string> tables{SCR_NodeTextOf(&b.p->an, table)};
    // The target table comes first, then the tables of a FROM list.
    for (const std::string& t : TableTexts(b, SCR_ChildOfKind(root, SCRK_FROM_LIST))) tables.push_back(t);
    std::vector<Describer> ds;
    SetListDescribers(b, SCR_ChildOfKind(root, SCRK_SET_LIST), &ds);
    StatusCode st = ClauseDescribers(b, SCR_ChildOfKind(root, SCRK_WHERE_OPT), &ds);
    if (st != ST_OK) return st;
    return AddProbe(b, ds, tables);
}

StatusCode InsertProbe(Builder& b, const SCR_NODE* root)
{
    const std::string table = SCR_NodeTextOf(&b.p->an, SCR_Child(root, 1));
    const std::vector<const SCR_NODE*> cols = Collect(SCR_ChildOfKind(root, SCRK_INSERT_COLS), SCRK_COLUMN_NAME);
    const SCR_NODE* source = SCR_ChildOfKind(root, SCRK_INSERT_SOURCE);
    const SCR_NODE* qs = SCR_ChildOfKind(source, SCRK_QUERY_SPEC);
    const SCR_NODE* values = SCR_ChildOfKind(source, SCRK_IN_LIST);
    std::vector<const SCR_NODE*> items;
    if (values) items = Collect(values, SCRK_IN_VALUE);
    else if (qs) items = Collect(SCR_ChildOfKind(qs, SCRK_SELECT_LIST), SCRK_SELECT_ITEM);
    else return PROBE_MISSING;
    SCR_PARAMPROBE* p = b.p;
    // Without a column list the values follow the table's columns by position, so the probe
    // selects every column and the map marks which of them describe markers: VALUES (?, 5, ?)
    // gives "?X?" and two columnMarkers entries.
    if (values && cols.empty()) {
        std::string map;
        for (const SCR_NODE* v : items) {
            const bool marker = HoldsMarker(v);
            map += marker ? '?' : 'X';
            if (marker) b.columnMarkers.push_back(OrdinalOf(b, v));
        }
        if (!(p->markerMap = strdup(map.c_str()))) return ST_NO_MEMORY;
        std::string sql = "SELECT * FROM " + table + " WHERE 1=0 ";
        // SCR_ParamProbeFree left probes NULL, so this path allocates its one-slot array directly
        // instead of going through AddProbe.
        if (!(p->probes = (char**)calloc(1, sizeof(char*))) || !(p->probes[0] = strdup(sql.c_str())))
            return ST_NO_MEMORY;
        p->probeCount = 1;
        p->described = (int32_t)b.columnMarkers.size();
        b.starts.push_back(0);
        return ST_OK;
    }
    std::vector<Describer> ds;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!HoldsMarker(items[i])) continue;
        // A marker with no column at its position, as in "INSERT INTO t(a) VALUES (1, ?)", cannot
        // be paired and stops the build.
        if (i >= cols.size()) return PROBE_MISSING;
        ds.push_back({cols[i], OrdinalOf(b, items[i])});
    }
    StatusCode st = AddProbe(b, ds, {table});
    if (st != ST_OK || !qs) return st;
    // For INSERT ... SELECT, the query's own WHERE and HAVING markers get further probes after the
    // column probe.
    return QueryProbes(b, qs);
}

bool CopyOut(const std::vector<int32_t>& v, int32_t** out)
{
    // An empty list leaves *out NULL, as SCR_ParamProbeFree left it, and counts as success.
    if (v.empty()) return true;
    if (!(*out = (int32_t*)malloc(sizeof(int32_t) * v.size()))) return false;
    memcpy(*out, v.data(), sizeof(int32_t) * v.size());
    return true;
}

}  // namespace

void SCR_ParamProbeInit(SCR_PARAMPROBE* p, const char* nullText)
{
    *p = SCR_PARAMPROBE{};
    SCR_InitAnalysis(&p->an);
    p->kind = -1;
    // The null text is borrowed and must outlive every build that writes it.
    p->nullText = nullText;
}

void SCR_ParamProbeFree(SCR_PARAMPROBE* p)
{
    // Every owned array and string is freed and the fields reset, so the structure can be built
    // again or freed a second time.
    for (int32_t i = 0; i < p->probeCount; ++i) free(p->probes[i]);
    free(p->probes);
    free(p->markerMap);
    free(p->columnMarkers);
    free(p->probeStarts);
    SCR_FreeAnalysis(&p->an);
    p->probes = nullptr;
    p->markerMap = nullptr;
    p->columnMarkers = nullptr;
    p->probeStarts = nullptr;
    p->probeCount = p->described = p->markerCount = 0;
    p->kind = -1;
}

StatusCode SCR_ParamProbeBuild(SCR_PARAMPROBE* p, const char* text)
{
    SCR_ParamProbeFree(p);
    // kind stays 0 after a failed parse or an empty tree.
    p->kind = 0;
    StatusCode st = SCR_AnalyseSQL(&p->an, text, 1, 0);
    if (st != ST_OK) return st == ST_NO_MEMORY ? st : PROBE_SYNTAX;
    const SCR_NODE* root = p->an.tree;
    if (!root) return ST_OK;
    p->kind = root->kind;
    Builder b{p, {}, {}, {}, nullptr};
    // Markers are numbered 0, 1, 2 and so on in text order over the whole statement, so a marker
    // that no probe reaches still keeps its position.
    for (const SCR_NODE* m : Collect(root, SCRK_PARAM, true)) b.ordinal.emplace(m, (int32_t)b.ordinal.size());
    p->markerCount = (int32_t)b.ordinal.size();
    switch (p->kind) {
    case SCRK_SELECT: st = QueryProbes(b, SCR_ChildOfKind(root, SCRK_QUERY_SPEC)); break;
    case SCRK_DELETE: st = DeleteProbe(b, root); break;
    case SCRK_POS_UPDATE:
    case SCRK_UPDATE: st = UpdateProbe(b, root); break;
    case SCRK_INSERT: st = InsertProbe(b, root); break;
    default: break;
    }
    // A builder that cannot go on leaves the probes it made; only memory fails the call.
    if (st == ST_NO_MEMORY) {
        SCR_ParamProbeFree(p);
        return st;
    }
    // On any allocation failure here everything is freed, so no partial result is left.
    if (!CopyOut(b.columnMarkers, &p->columnMarkers) || !CopyOut(b.starts, &p->probeStarts)) {
        SCR_ParamProbeFree(p);
        return ST_NO_MEMORY;
    }
    return ST_OK;
}
