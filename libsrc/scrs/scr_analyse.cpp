// Statement analysis: the parse run, the questions about a SELECT, and the
// markers through which builders put generated text into a statement.
#include "scrs/scr_analyse.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "scrs/scr_parse.h"
#include "util/containers.h"

namespace {

// These are the answer codes the header lists, 15 and 68.
constexpr StatusCode ST_MISSING = 15;
constexpr StatusCode ST_SYNTAX = 68;

char* DupBytes(const char* s, size_t n)
{
    // The copy is always NUL-terminated, so n 0 gives "" and text holding NULs keeps its length in
    // the caller.
    char* p = (char*)malloc(n + 1);
    if (!p) return nullptr;
    if (n) memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

char* DupStr(const std::string& s) { return DupBytes(s.data(), s.size()); }

// Copies text into a fixed name field; false when it does not fit.
bool CopyName(char* dst, size_t size, const std::string& text)
{
    // One byte is kept for the NUL, so a field of size 4 holds at most 3 characters; text that
    // does not fit is refused, not cut.
    if (text.size() >= size) return false;
    memcpy(dst, text.data(), text.size());
    dst[text.size()] = '\0';
    return true;
}

bool HasTemplate(const SCR_NODE* n) { return n && n->tmpl; }

// ---- The parts of a SELECT -------------------------------------------------------------

SCR_NODE* QuerySpec(const SCR_ANALYSIS* a)
{
    // A non-SELECT root has no query specification, so every helper built on this one answers NULL
    // for UPDATE, DELETE and the rest.
    if (!a->tree || a->tree->kind != SCR_KIND_SELECT) return nullptr;
    return SCR_ChildOfKind(a->tree, SCRK_QUERY_SPEC);
}

SCR_NODE* TableExpr(const SCR_ANALYSIS* a) { return SCR_ChildOfKind(QuerySpec(a), SCRK_TABLE_EXPR); }

// The table expression of the last query specification of a UNION chain,
// which holds the statement's ORDER BY.
SCR_NODE* LastTableExpr(const SCR_ANALYSIS* a)
{
    SCR_NODE* te = TableExpr(a);
    // Follows each non-empty UNION option to the next query's table expression; for "SELECT a FROM
    // t UNION SELECT b FROM u ORDER BY 1" it ends at u's, where the ORDER BY is parsed.
    for (;;) {
        SCR_NODE* u = SCR_ChildOfKind(te, SCRK_UNION_OPT);
        if (!HasTemplate(u)) return te;
        SCR_NODE* q = SCR_ChildOfKind(SCR_ChildOfKind(u, SCRK_UNION), SCRK_QUERY_SPEC);
        SCR_NODE* next = SCR_ChildOfKind(q, SCRK_TABLE_EXPR);
        if (!next) return te;
        te = next;
    }
}

SCR_NODE* OrderByOpt(const SCR_ANALYSIS* a) { return SCR_ChildOfKind(LastTableExpr(a), SCRK_ORDER_BY_OPT); }

// The WHERE option of a SELECT's first query specification, or of a searched
// UPDATE or DELETE.
SCR_NODE* WhereOpt(const SCR_ANALYSIS* a)
{
    if (!a->tree) return nullptr;
    if (a->tree->kind == SCR_KIND_SELECT) return SCR_ChildOfKind(TableExpr(a), SCRK_WHERE_OPT);
    if (a->tree->kind == SCR_KIND_DELETE || a->tree->kind == SCR_KIND_UPDATE)
        return SCR_ChildOfKind(a->tree, SCRK_WHERE_OPT);
    return nullptr;
}

// The items of a left-recursive list ("{1}" or "{1}, {2}" over itself), in order.
std::vector<SCR_NODE*> ListItems(SCR_NODE* list)
{
    std::vector<SCR_NODE*> items;
    // For "a, b, c" the outer node's children are the list "a, b" and c, so c is taken and the
    // walk moves into "a, b"; it takes b, then a from the "{1}" node, and the reversal gives a, b,
    // c.
    for (SCR_NODE* n = list; n && n->tmpl;) {
        SCR_NODE* first = n->child;
        if (!first) break;
        if (first->kind == n->kind && first->next) {
            items.push_back(first->next);
            n = first;
        } else {
            items.push_back(first);
            break;
        }
    }
    return std::vector<SCR_NODE*>(items.rbegin(), items.rend());
}

std::vector<SCR_NODE*> Collect(SCR_NODE* below, int32_t kind)
{
    std::vector<SCR_NODE*> out;
    if (!below) return out;
    // Collects every node of the kind found by walking from below's first child, so below itself
    // is never counted.
    SCR_WalkTree(below->child, [](SCR_NODE* n, void* k, void* v) {
        if (n->kind == *(int32_t*)k) ((std::vector<SCR_NODE*>*)v)->push_back(n);
        return 1;
    }, &kind, &out);
    return out;
}

bool TextHoldsMarker(const SCR_ANALYSIS* a)
{
    // Looks at the statement as written, not the regenerated text; memmem also finds the marker
    // past a NUL.
    return a->text && memmem(a->text, a->textLen, SCR_MARKER, SCR_MARKER_LEN) != nullptr;
}

void SetFlag(SCR_ANALYSIS* a, uint16_t flag, bool on)
{
    // Clears the flag when on is false, so each question both sets and resets its flag.
    a->flags = on ? (uint16_t)(a->flags | flag) : (uint16_t)(a->flags & ~flag);
}

void FreeRun(SCR_ANALYSIS* a)
{
    free(a->text);
    free(a->resultText);
    free(a->message);
    free(a->regenText);
    SCR_FreeTree(a->tree);
}

}  // namespace

void SCR_InitAnalysis(SCR_ANALYSIS* a)
{
    // An analysis must go through here before its first use, since SCR_AnalyseSQLN frees whatever
    // pointers it finds.
    memset(a, 0, sizeof(*a));
    a->kind = SCR_KIND_NONE;
}

void SCR_FreeAnalysis(SCR_ANALYSIS* a)
{
    FreeRun(a);
    // Re-initialising after the free leaves a ready to analyse again.
    SCR_InitAnalysis(a);
}

StatusCode SCR_AnalyseSQL(SCR_ANALYSIS* a, const char* text, int skipFlags, int catalog)
{
    return SCR_AnalyseSQLN(a, text, text ? strlen(text) : 0, skipFlags, catalog);
}

StatusCode SCR_AnalyseSQLN(SCR_ANALYSIS* a, const char* text, size_t len, int skipFlags, int catalog)
{
    if (!text) len = 0;
    size_t skip = 0;
    // Only space, tab, CR and LF are skipped; text and textLen describe the trimmed statement.
    while (skip < len && (text[skip] == ' ' || text[skip] == '\t' || text[skip] == '\r' || text[skip] == '\n'))
        ++skip;
    SCR_FreeAnalysis(a);
    if (!(a->text = DupBytes(text ? text + skip : "", len - skip))) return ST_NO_MEMORY;
    a->textLen = len - skip;
    // The kind is set before parsing, so a statement that fails to parse stays kind 0 with a NULL
    // tree.
    a->kind = SCR_KIND_OTHER;

    ScrRun run;
    run.text = a->text;
    run.end = a->textLen;
    if (!scr_p_Parse(&run)) {
        a->resultText = DupStr(run.errEcho);
        a->message = DupStr(run.errMsg);
        // A syntax error answers 68 only when both the echo and the message were copied; a failed
        // copy answers 16.
        return (a->resultText && a->message) ? ST_SYNTAX : ST_NO_MEMORY;
    }
    a->tree = run.root;
    a->kind = a->tree->kind;
    StatusCode st = SCR_Regenerate(a);
    // The flag questions run only for a SELECT with skipFlags 0, in this order, and the first
    // failure is the answer.
    if (st != ST_OK || skipFlags || a->kind != SCR_KIND_SELECT) return st;
    if ((st = SCR_HasOrderBy(a, nullptr)) != ST_OK) return st;
    if ((st = SCR_HasGroupBy(a)) != ST_OK) return st;
    if ((st = SCR_HasUnion(a)) != ST_OK) return st;
    if ((st = SCR_CountTables(a, catalog)) != ST_OK) return st;
    if ((st = SCR_HasAggregate(a)) != ST_OK) return st;
    return SCR_HasOuterJoin(a);
}

StatusCode SCR_Regenerate(SCR_ANALYSIS* a)
{
    std::string text;
    SCR_RegenText(a->tree, &text);
    // The new text is copied before the old one is freed, so on 16 the previous regenerated text
    // stays valid.
    char* copy = DupStr(text);
    if (!copy) return ST_NO_MEMORY;
    free(a->regenText);
    a->regenText = copy;
    a->regenLen = text.size();
    return ST_OK;
}

const char* SCR_Text(const SCR_ANALYSIS* a) { return a->regenText ? a->regenText : ""; }

std::string SCR_NodeTextOf(const SCR_ANALYSIS* a, const SCR_NODE* node)
{
    if (!node) return std::string();
    // A leaf carries its own text; a node with a template is a span of regenText.
    if (!node->tmpl) return node->text ? node->text : "";
    // An out-of-range span, as after a change with no regeneration, gives "" rather than a read
    // past the text.
    if (!a->regenText || node->textPos + node->textLen > a->regenLen) return std::string();
    return std::string(a->regenText + node->textPos, node->textLen);
}

// ---- Tables ---------------------------------------------------------------------------

void SCR_FreeTableItem(void* item)
{
    SCR_TABLEITEM* t = (SCR_TABLEITEM*)item;
    free(t->qualifier);
    free(t->owner);
    free(t->name);
    free(t->alias);
    free(t->link);
    // The item is zeroed, so a second call frees only NULLs.
    memset(t, 0, sizeof(*t));
}

StatusCode SCR_ParseTableRef(const SCR_ANALYSIS* a, const SCR_NODE* ref, SCR_TABLEITEM* item, int catalog)
{
    // The item is zeroed first, so an early 15 leaves nothing to free.
    memset(item, 0, sizeof(*item));
    const SCR_NODE* name = SCR_ChildOfKind(ref, SCRK_QUALIFIED_NAME);
    if (!ref || ref->kind != SCRK_TABLE_REF || !name) return ST_MISSING;
    std::string qualifier, owner, table, link;
    // The names come from the name's parts, never from splitting its text:
    // a quoted name may hold dots, colons or "@".
    for (const SCR_NODE* p = name->child; p; p = p->next) {
        switch (p->kind) {
        case SCRK_TABLE_NAME: table = p->text; break;
        case SCRK_OWNER: owner = p->text; break;
        case SCRK_SERVER: link = p->text; break;
        case SCRK_QUALIFIER:
            if (!p->tmpl) {
                qualifier = p->text;
            } else {
                qualifier = SCR_NodeTextOf(a, SCR_ChildOfKind(p, SCRK_QUALIFIER));
                link = SCR_NodeTextOf(a, SCR_ChildOfKind(p, SCRK_SERVER));
            }
            break;
        default: break;
        }
    }
    // With the catalog switch off the qualifier is dropped, so such a table has no catalog.
    if (!catalog) qualifier.clear();
    const SCR_NODE* corr = SCR_ChildOfKind(ref, SCRK_CORRELATION);
    item->qualifier = DupStr(qualifier);
    item->owner = DupStr(owner);
    item->name = DupStr(table);
    item->alias = DupStr(corr ? corr->text : "");
    item->link = DupStr(link);
    // Every part is allocated, even when empty, so callers may read [0] of each; if any copy
    // fails, all of them are freed.
    if (!item->qualifier || !item->owner || !item->name || !item->alias || !item->link) {
        SCR_FreeTableItem(item);
        return ST_NO_MEMORY;
    }
    return ST_OK;
}

StatusCode SCR_TablesGet(SCR_ANALYSIS* a, DYNARR* out, int catalog)
{
    SCR_NODE* te = TableExpr(a);
    if (!te) return ST_MISSING;
    SCR_NODE* from = SCR_ChildOfKind(te, SCRK_FROM_LIST);
    // A SELECT without FROM answers 0 and adds nothing, but a FROM list with no table reference
    // answers 15.
    if (!from) return ST_OK;
    const std::vector<SCR_NODE*> refs = Collect(from, SCRK_TABLE_REF);
    if (refs.empty()) return ST_MISSING;
    for (SCR_NODE* r : refs) {
        SCR_TABLEITEM item;
        StatusCode st = SCR_ParseTableRef(a, r, &item, catalog);
        if (st != ST_OK) return st;
        // Items added before a failure stay in out, and the caller frees them.
        if (!arr_Add(out, &item)) {
            SCR_FreeTableItem(&item);
            return ST_NO_MEMORY;
        }
    }
    return ST_OK;
}

void SCR_ReadTableParts(SCR_TABLEITEM* item, const SCS_NAMING& naming)
{
    // A name that already has a qualifier, or a source with schemas or without catalogs, is left
    // as parsed.
    if (!naming.catalogs || naming.schemas || item->qualifier[0]) return;
    // The texts change places; an absent part is "" in every place.
    if (item->owner[0]) {
        // For "b.c" with the catalog at the end, parsed as owner b and name c, the two swaps give
        // qualifier c, name b and owner ""; without that setting one swap gives qualifier b, name
        // c.
        if (naming.catalogAtEnd) std::swap(item->qualifier, item->name);
        std::swap(naming.catalogAtEnd ? item->name : item->qualifier, item->owner);
    } else if (item->link[0] && naming.catalogAtEnd && strcmp(naming.separator, "@") == 0) {
        // "t@c" with "@" as the separator moves c from link to qualifier.
        std::swap(item->qualifier, item->link);
    }
}

// ---- Select list and ORDER BY ---------------------------------------------------------

StatusCode SCR_SplitColumnRef(const SCR_NODE* ref, SCR_COLNAMES* out)
{
    memset(out, 0, sizeof(*out));
    if (!ref || ref->kind != SCRK_COLUMN_REF || ref->childCount < 1 || ref->childCount > 3) return ST_MISSING;
    char* fields[3] = {out->owner, out->table, out->column};
    // The names are aligned to the right: with two children the first fills table and the second
    // column, leaving owner "".
    char** dst = fields + (3 - ref->childCount);
    for (const SCR_NODE* p = ref->child; p; p = p->next, ++dst)
        if (!p->text || !CopyName(*dst, SCS_NAME_SIZE, p->text)) return ST_MISSING;
    return ST_OK;
}

namespace {

// The column reference at the end of a plain chain: value expression, term,
// factor and primary, each with one child, no sign, no parentheses.
const SCR_NODE* PlainColumnRef(const SCR_NODE* expr)
{
    static const int32_t kChain[] = {SCRK_VALUE_EXPR, SCRK_TERM, SCRK_FACTOR, SCRK_PRIMARY};
    const SCR_NODE* n = expr;
    for (int32_t kind : kChain) {
        // Each level must be exactly "{1}", so "a + 1", "-a" and "(a)" are not plain references.
        if (!n || n->kind != kind || n->childCount != 1 || !n->tmpl || strcmp(n->tmpl, SCR_TPL("{1}")) != 0)
            return nullptr;
        n = n->child;
    }
    return (n && n->kind == SCRK_COLUMN_REF) ? n : nullptr;
}

}  // namespace

StatusCode SCR_SelectColsGet(SCR_ANALYSIS* a, DYNARR* out)
{
    SCR_NODE* list = SCR_ChildOfKind(QuerySpec(a), SCRK_SELECT_LIST);
    if (!list) return ST_MISSING;
    SCS_COLDESC col;
    if (!list->tmpl) {
        // A select list without a template is a single leaf, and only "*" is accepted there.
        if (strcmp(list->text, "*") != 0) return ST_MISSING;
        memset(&col, 0, sizeof(col));
        col.kind = SCS_COL_STAR;
        strcpy(col.column, "*");
        return arr_Add(out, &col) ? ST_OK : ST_NO_MEMORY;
    }
    const std::vector<SCR_NODE*> items = ListItems(list);
    if (items.empty()) return ST_MISSING;
    // Items are built in a local vector and appended only at the end, so a failure partway adds
    // nothing to out.
    std::vector<SCS_COLDESC> cols(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCS_COLDESC& c = cols[i];
        memset(&c, 0, sizeof(c));
        SCR_NODE* first = items[i]->child;
        // A qualified name as the first child is "t.*", and only its table name is kept.
        if (first && first->kind == SCRK_QUALIFIED_NAME) {
            c.kind = SCS_COL_TABLE_STAR;
            if (!CopyName(c.table, SCS_NAME_SIZE, SCR_NodeTextOf(a, first))) return ST_MISSING;
            continue;
        }
        if (!first || first->kind != SCRK_VALUE_EXPR) return ST_MISSING;
        if (const SCR_NODE* ref = PlainColumnRef(first)) {
            SCR_COLNAMES names;
            StatusCode st = SCR_SplitColumnRef(ref, &names);
            if (st != ST_OK) return st;
            c.kind = SCS_COL_COLUMN;
            strcpy(c.column, names.column);
            strcpy(c.table, names.table);
            strcpy(c.owner, names.owner);
            continue;
        }
        // An expression keeps its text without the item's alias; one that
        // does not fit the field is not cut (a cut expression is other SQL).
        c.kind = SCS_COL_EXPR;
        if (!CopyName(c.column, SCS_NAME_SIZE, SCR_NodeTextOf(a, first))) return ST_MISSING;
    }
    for (const SCS_COLDESC& c : cols)
        if (!arr_Add(out, &c)) return ST_NO_MEMORY;
    return ST_OK;
}

namespace {

std::vector<SCR_NODE*> SortItems(const SCR_ANALYSIS* a)
{
    SCR_NODE* opt = OrderByOpt(a);
    SCR_NODE* clause = HasTemplate(opt) ? SCR_ChildOfKind(opt, SCRK_ORDER_BY) : nullptr;
    return ListItems(SCR_ChildOfKind(clause, SCRK_SORT_LIST));
}

bool IsDesc(const SCR_NODE* item)
{
    const SCR_NODE* o = SCR_ChildOfKind(item, SCRK_ORDERING);
    return o && o->text && strstr(o->text, "DESC");
}

// "table.column" of a select-list item for an ORDER BY position: qualified
// by the alias or the owner and table when the item has them, so that the
// reference stays unambiguous in a join.
bool ItemReference(const SCS_COLDESC& c, std::string* out)
{
    if (c.kind == SCS_COL_EXPR) {
        *out = c.column;
        return true;
    }
    // "*" and "t.*" items have no single column to name, so they answer false.
    if (c.kind != SCS_COL_COLUMN || !c.column[0]) return false;
    out->clear();
    // With alias a, owner o, table t and column c this gives "a.c"; without an alias it gives
    // "o.t.c".
    if (c.alias[0]) {
        *out = std::string(c.alias) + ".";
    } else if (c.table[0]) {
        if (c.owner[0]) *out = std::string(c.owner) + ".";
        *out += std::string(c.table) + ".";
    }
    *out += c.column;
    return true;
}

}  // namespace

StatusCode SCR_OrderColsGet(SCR_ANALYSIS* a, DYNARR* out)
{
    const std::vector<SCR_NODE*> items = SortItems(a);
    if (items.empty()) return ST_MISSING;
    std::vector<SCS_ORDERCOL> cols(items.size());
    bool numbers = false;
    for (size_t i = 0; i < items.size(); ++i) {
        SCS_ORDERCOL& o = cols[i];
        memset(&o, 0, sizeof(o));
        o.desc = IsDesc(items[i]) ? 1 : 0;
        SCR_NODE* first = items[i]->child;
        if (first && first->kind == SCRK_UINT) {
            const unsigned long pos = strtoul(first->text, nullptr, 10);
            // A position must be 1..255 to fit selectPos; the number's text is also kept as the
            // reference.
            if (pos < 1 || pos > 255 || !CopyName(o.reference, SCS_REF_SIZE, first->text)) return ST_MISSING;
            o.selectPos = (uint8_t)pos;
            numbers = true;
            continue;
        }
        SCR_COLNAMES names;
        // An item that is neither a number nor a column reference, such as an expression, answers
        // 15.
        if (!first || first->kind != SCRK_COLUMN_REF || SCR_SplitColumnRef(first, &names) != ST_OK ||
            !CopyName(o.reference, SCS_REF_SIZE, SCR_NodeTextOf(a, first)))
            return ST_MISSING;
        strcpy(o.column, names.column);
        strcpy(o.table, names.table);
        strcpy(o.owner, names.owner);
    }
    for (const SCS_ORDERCOL& o : cols)
        if (!arr_Add(out, &o)) return ST_NO_MEMORY;
    // The flag changes only when every item was read.
    SetFlag(a, SCRF_ORDER_NUMBER, numbers);
    return ST_OK;
}

StatusCode SCR_ResolveOrderNumbers(SCR_ANALYSIS* a, const DYNARR* selectCols)
{
    if (!selectCols || selectCols->count == 0) return ST_OK;
    std::vector<std::pair<SCR_NODE*, std::string>> changes;
    // Every position is checked and its reference found before any node changes, so a bad position
    // leaves the tree as it was.
    for (SCR_NODE* item : SortItems(a)) {
        SCR_NODE* first = item->child;
        if (!first || first->kind != SCRK_UINT) continue;
        char* end = nullptr;
        const unsigned long pos = strtoul(first->text, &end, 10);
        // The number's text must be all digits and within the select list: with select list (a,
        // t.b), "ORDER BY 2" becomes "ORDER BY t.b", and "ORDER BY 3" answers 15.
        if (!first->text[0] || *end || pos < 1 || pos > selectCols->count) return ST_MISSING;
        std::string ref;
        if (!ItemReference(*(const SCS_COLDESC*)arr_Get(selectCols, (uint32_t)(pos - 1)), &ref)) return ST_MISSING;
        changes.emplace_back(first, ref);
    }
    for (auto& [node, ref] : changes)
        if (SCR_SetLeafText(node, ref.c_str()) != ST_OK) return ST_NO_MEMORY;
    // The text is regenerated only once, after all the changes, and only when something changed.
    return changes.empty() ? ST_OK : SCR_Regenerate(a);
}

StatusCode SCR_ReverseOrderBy(SCR_ANALYSIS* a)
{
    const std::vector<SCR_NODE*> items = SortItems(a);
    if (items.empty()) return ST_MISSING;
    for (SCR_NODE* item : items) {
        SCR_NODE* o = SCR_ChildOfKind(item, SCRK_ORDERING);
        if (!o) return ST_MISSING;
        // The ordering leaf becomes "" for DESC and "DESC" for anything else, so an explicit ASC
        // also turns into DESC.
        if (SCR_SetLeafText(o, IsDesc(item) ? "" : "DESC") != ST_OK) return ST_NO_MEMORY;
    }
    return SCR_Regenerate(a);
}

// ---- Markers --------------------------------------------------------------------------

StatusCode SCR_MarkSelectList(SCR_ANALYSIS* a)
{
    SCR_NODE* list = SCR_ChildOfKind(QuerySpec(a), SCRK_SELECT_LIST);
    // Refused when the written text holds the marker bytes, since FillMarker would then also
    // replace them.
    if (!list || TextHoldsMarker(a)) return ST_MISSING;
    if (SCR_SetLeafText(list, SCR_MARKER) != ST_OK) return ST_NO_MEMORY;
    return SCR_Regenerate(a);
}

StatusCode SCR_MarkWhere(SCR_ANALYSIS* a)
{
    SCR_NODE* opt = WhereOpt(a);
    if (!opt || TextHoldsMarker(a)) return ST_MISSING;
    if (HasTemplate(opt)) {
        SCR_NODE* clause = SCR_ChildOfKind(opt, SCRK_WHERE);
        if (!clause) return ST_MISSING;
        // The existing condition goes in parentheses, so "WHERE a=1 OR b=2" becomes "WHERE
        // <marker> AND (a=1 OR b=2)" and the OR cannot escape the generated predicate.
        if (SCR_SetTemplate(clause, SCR_TPL("WHERE \x01\x01\x01 AND ({1})")) != ST_OK) return ST_NO_MEMORY;
        SetFlag(a, SCRF_WHERE, true);
    } else {
        // Without a WHERE, the empty option leaf becomes the marker, and the cleared flag tells
        // the builder that no condition follows its piece.
        if (SCR_SetLeafText(opt, SCR_MARKER) != ST_OK) return ST_NO_MEMORY;
        SetFlag(a, SCRF_WHERE, false);
    }
    return SCR_Regenerate(a);
}

StatusCode SCR_MarkOrderBy(SCR_ANALYSIS* a)
{
    SCR_NODE* opt = OrderByOpt(a);
    if (!opt || TextHoldsMarker(a)) return ST_MISSING;
    if (HasTemplate(opt)) {
        SCR_NODE* clause = SCR_ChildOfKind(opt, SCRK_ORDER_BY);
        if (!clause) return ST_MISSING;
        // The marker goes right after the existing sort list, where the builder's piece is
        // appended.
        if (SCR_SetTemplate(clause, SCR_TPL("ORDER BY {1}\x01\x01\x01")) != ST_OK) return ST_NO_MEMORY;
    } else if (SCR_SetLeafText(opt, SCR_MARKER) != ST_OK) {
        return ST_NO_MEMORY;
    }
    return SCR_Regenerate(a);
}

StatusCode SCR_FillMarker(SCR_ANALYSIS* a, const char* piece)
{
    // regenLen is used rather than strlen, so text past a NUL is kept.
    const std::string text(SCR_Text(a), a->regenLen);
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    // Markers are found from left to right without overlap, and every one is replaced; "SELECT
    // <marker> FROM t" with piece "a, b" gives "SELECT a, b FROM t".
    for (size_t at; (at = text.find(SCR_MARKER, from, SCR_MARKER_LEN)) != std::string::npos;
         from = at + SCR_MARKER_LEN) {
        out.append(text, from, at - from);
        out += piece ? piece : "";
    }
    out.append(text, from, std::string::npos);
    char* copy = DupStr(out);
    if (!copy) return ST_NO_MEMORY;
    free(a->resultText);
    a->resultText = copy;
    return ST_OK;
}

// ---- Flags ----------------------------------------------------------------------------

StatusCode SCR_HasOrderBy(SCR_ANALYSIS* a, SCR_NODE** orderBy)
{
    SCR_NODE* opt = OrderByOpt(a);
    if (!opt) return ST_MISSING;
    // The option node exists even without an ORDER BY; its template tells whether one was written.
    SetFlag(a, SCRF_ORDER_BY, HasTemplate(opt));
    if (orderBy) *orderBy = opt;
    return ST_OK;
}

StatusCode SCR_HasGroupBy(SCR_ANALYSIS* a)
{
    SCR_NODE* g = SCR_ChildOfKind(TableExpr(a), SCRK_GROUP_BY);
    if (!g) return ST_MISSING;
    SetFlag(a, SCRF_GROUP_BY, HasTemplate(g));
    return ST_OK;
}

StatusCode SCR_HasUnion(SCR_ANALYSIS* a)
{
    SCR_NODE* u = SCR_ChildOfKind(TableExpr(a), SCRK_UNION_OPT);
    if (!u) return ST_MISSING;
    SetFlag(a, SCRF_UNION, HasTemplate(u));
    return ST_OK;
}

StatusCode SCR_HasAggregate(SCR_ANALYSIS* a)
{
    SCR_NODE* q = QuerySpec(a);
    if (!q) return ST_MISSING;
    // The set-function search starts below the query specification.
    SetFlag(a, SCRF_AGGREGATE, SCR_FindKind(q->child, SCRK_SET_FUNCTION) != nullptr);
    return ST_OK;
}

StatusCode SCR_HasOuterJoin(SCR_ANALYSIS* a)
{
    if (!a->tree) return ST_MISSING;
    SetFlag(a, SCRF_OUTER_JOIN, SCR_FindKind(a->tree, SCRK_OUTER_SIDE) != nullptr);
    return ST_OK;
}

StatusCode SCR_CountTables(SCR_ANALYSIS* a, int catalog)
{
    DYNARR* tables = arr_Create(sizeof(SCR_TABLEITEM));
    if (!tables) return ST_NO_MEMORY;
    const StatusCode st = SCR_TablesGet(a, tables, catalog);
    // The flag is updated only when the tables were read, but the array is freed in every case.
    if (st == ST_OK) SetFlag(a, SCRF_TABLES, tables->count >= 2);
    arr_Free(&tables, SCR_FreeTableItem);
    return st;
}

namespace {

// A value that is the same for every row: a marker or a constant, signed or not.
bool RowFreeValue(const SCR_NODE* expr)
{
    const SCR_NODE* n = expr;
    for (int32_t kind : {SCRK_VALUE_EXPR, SCRK_TERM, SCRK_FACTOR, SCRK_PRIMARY}) {
        if (!n || n->kind != kind || n->childCount != 1) return false;
        // Only the factor may have its own template, which allows a sign, so "-5" and "?" count
        // while "(5)" does not.
        if (kind != SCRK_FACTOR && (!n->tmpl || strcmp(n->tmpl, SCR_TPL("{1}")) != 0)) return false;
        n = n->child;
    }
    return n && (n->kind == SCRK_PARAM || n->kind == SCRK_CONSTANT);
}

// The column a comparison "column = value" (either way round) sets, or NULL.
const SCR_NODE* EqualityColumn(const SCR_NODE* pred)
{
    const SCR_NODE* cmp = pred && pred->childCount == 1 ? pred->child : nullptr;
    if (!cmp || cmp->kind != SCRK_COMPARISON || cmp->childCount != 3) return nullptr;
    const SCR_NODE* left = cmp->child;
    const SCR_NODE* op = left->next;
    const SCR_NODE* right = op->next;
    // Only "=" counts; the right side is tried first, so "a = ?" and "? = a" both give a, and "a =
    // b" gives NULL.
    if (op->kind != SCRK_COMPOP || !op->text || strcmp(op->text, "=") != 0) return nullptr;
    if (RowFreeValue(right)) return PlainColumnRef(left);
    if (RowFreeValue(left)) return PlainColumnRef(right);
    return nullptr;
}

// The columns of the equalities a condition's top-level conjunction holds;
// other conjuncts (OR, NOT, other predicates) only narrow and are passed by.
bool ConjunctEqualities(const SCR_NODE* cond, const SCR_TABLEITEM& t, std::vector<std::string>* out)
{
    std::vector<const SCR_NODE*> todo{cond};
    while (!todo.empty()) {
        const SCR_NODE* n = todo.back();
        todo.pop_back();
        if (!n || n->kind != SCRK_CONDITION || !n->tmpl) continue;
        if (strcmp(n->tmpl, SCR_TPL("{1} AND {2}")) == 0 || strcmp(n->tmpl, SCR_TPL("( {1} )")) == 0) {
            const size_t at = todo.size();
            // Inserting each child at the same index keeps them in written order, so the leftmost
            // child is popped first.
            for (const SCR_NODE* c = n->child; c; c = c->next) todo.insert(todo.begin() + (ptrdiff_t)at, c);
            continue;
        }
        const SCR_NODE* ref = strcmp(n->tmpl, SCR_TPL("{1}")) == 0 ? EqualityColumn(n->child) : nullptr;
        SCR_COLNAMES names;
        if (!ref || SCR_SplitColumnRef(ref, &names) != ST_OK) continue;
        // A qualifier names the one table (by its alias when it has one).
        const char* by = t.alias && t.alias[0] ? t.alias : t.name;
        if (names.owner[0] && strcmp(names.owner, t.owner ? t.owner : "") != 0) continue;
        if (names.table[0] && strcmp(names.table, by) != 0) continue;
        out->push_back(names.column);
    }
    // The answer is always true; conditions that do not fit are passed over, not failed.
    return true;
}

bool ReadPointQuery(SCR_ANALYSIS* a, SCR_POINT* out)
{
    SCR_NODE* where = SCR_ChildOfKind(WhereOpt(a), SCRK_WHERE);
    if (!QuerySpec(a) || !where) return false;
    // These kinds are looked for in the whole tree, so a subquery anywhere makes the query not
    // plain.
    for (int32_t kind : {SCRK_SUBQUERY, SCRK_DERIVED, SCRK_JOINED, SCRK_SET_FUNCTION})
        if (SCR_FindKind(a->tree, kind)) return false;
    // With no subquery left, these are the query's own (empty when not written).
    for (int32_t kind : {SCRK_GROUP_BY, SCRK_HAVING})
        if (HasTemplate(SCR_FindKind(a->tree, kind))) return false;
    // These flags come from the flag questions SCR_PointQuery has SCR_AnalyseSQL run.
    if (a->flags & (SCRF_UNION | SCRF_TABLES | SCRF_OUTER_JOIN | SCRF_GROUP_BY | SCRF_AGGREGATE)) return false;
    DYNARR* cols = arr_Create(sizeof(SCS_COLDESC));
    DYNARR* tables = arr_Create(sizeof(SCR_TABLEITEM));
    // The catalog switch is on here so that a written qualifier survives and can reject the table
    // below.
    bool ok = cols && tables && SCR_SelectColsGet(a, cols) == ST_OK && SCR_TablesGet(a, tables, 1) == ST_OK &&
              tables->count == 1;
    for (uint32_t i = 0; ok && i < cols->count; ++i)
        ok = ((SCS_COLDESC*)arr_Get(cols, i))->kind != SCS_COL_EXPR;
    if (ok) {
        const SCR_TABLEITEM& t = *(SCR_TABLEITEM*)arr_Get(tables, 0);
        // A catalog- or link-qualified table is refused; only an owner may be written.
        ok = !(t.qualifier && t.qualifier[0]) && !(t.link && t.link[0]) && t.name && t.name[0];
        if (ok) {
            out->owner = t.owner ? t.owner : "";
            out->table = t.name;
            out->columns.clear();
            ok = ConjunctEqualities(where->child, t, &out->columns);
        }
    }
    // Column descriptions own no memory, so no element free is needed; table items own their
    // strings.
    arr_Free(&cols, nullptr);
    arr_Free(&tables, SCR_FreeTableItem);
    return ok;
}

}  // namespace

bool SCR_PointQuery(const char* text, SCR_POINT* out)
{
    SCR_ANALYSIS a;
    SCR_InitAnalysis(&a);
    // Catalog 0 affects only the table count that the flags use.
    const bool ok = SCR_AnalyseSQL(&a, text, 0, 0) == ST_OK && a.kind == SCR_KIND_SELECT && ReadPointQuery(&a, out);
    SCR_FreeAnalysis(&a);
    return ok;
}
