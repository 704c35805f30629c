/*
 * Keeps a keyset description (KSD) and a cache of key-column lists found by an MD5 digest of the
 * FROM tables, and turns the user's statement into the SQL a keyset cursor runs. Each generated
 * statement comes from successive Rewrite steps that analyse the text, mark one clause and fill
 * the marker. The steps build the keyset select (keys only, ordered by the key), the keyed select
 * (user list plus keys), the refetch select (restricted to n key tuples) and the window select
 * (seeking past a boundary row either way). Parameter sets are one-row ColBufSets whose cells are
 * copied from key or result buffers.
 */
#include "scrs/ks_keyset.h"

#include <md5.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "scrs/scr_analyse.h"
#include "scrs/scs_cols.h"
#include "scrs/ss_rslt.h"
#include "util/colbuf_ops.h"
#include "util/containers.h"
#include "util/log.h"
#include "util/sqlstate.h"

StatusCode KS_CreateKSD(KSD** out)
{
    // calloc leaves every member null, so a failure part way leaves KS_FreeKSD able to release
    // what was made and set *out to null.
    if (!out) return SC_S1000_GENERAL;
    *out = (KSD*)calloc(1, sizeof(KSD));
    if (!*out) return SC_S1001_NO_MEMORY;
    StatusCode st = SS_Create(&(*out)->keys);
    if (st == ST_OK && !((*out)->keyCols = arr_Create(sizeof(SCS_COLDESC)))) st = SC_S1001_NO_MEMORY;
    if (st != ST_OK) KS_FreeKSD(out);
    return st;
}

void KS_ClearKSD(KSD* ks)
{
    // Drops the keys and statuses but keeps the key columns and their types, so the same
    // description can be filled again.
    if (!ks) return;
    SS_Clear(ks->keys);
    free(ks->statuses);
    ks->statuses = nullptr;
    ks->keyCount = 0;
}

void KS_FreeKSD(KSD** ks)
{
    // The caller's pointer is set to null, so a second call does nothing.
    if (!ks || !*ks) return;
    KS_ClearKSD(*ks);
    SS_Destroy(&(*ks)->keys);
    arr_Free(&(*ks)->keyCols, nullptr);
    free((*ks)->keyTypes);
    free(*ks);
    *ks = nullptr;
}

uint32_t KS_KeyColCount(const KSD* ks) { return ks && ks->keyCols ? ks->keyCols->count : 0; }

// ---- key-column cache --------------------------------------------------------------

void KS_CacheKey(const DYNARR* fromTables, uint8_t digest[16])
{
    // Each name part goes in as its 32-bit length in native byte order, then its bytes, so a null
    // and an empty part hash alike and "ab","c" differs from "a","bc". Table order changes the
    // digest, and no tables give the digest of empty input.
    MD5_CTX ctx;
    MD5Init(&ctx);
    for (uint32_t i = 0; fromTables && i < fromTables->count; ++i) {
        const auto* t = (const SCR_TABLEITEM*)arr_Get(fromTables, i);
        for (const char* part : {t->qualifier, t->owner, t->name}) {
            const uint32_t len = part ? (uint32_t)strlen(part) : 0;
            MD5Update(&ctx, (const uint8_t*)&len, sizeof len);
            if (len) MD5Update(&ctx, (const uint8_t*)part, len);
        }
    }
    MD5Final(digest, &ctx);
}

DYNARR* KS_CacheFind(HTAB* cache, const uint8_t digest[16])
{
    // The caller owns the returned copy and must free it; null means either no entry or a failed
    // copy.
    const auto* cols = cache ? (const DYNARR*)htab_Find(cache, digest) : nullptr;
    if (!cols) return nullptr;
    DYNARR* copy = arr_Create(sizeof(SCS_COLDESC));
    if (copy && !arr_AddAll(copy, cols)) arr_Free(&copy, nullptr);
    return copy;
}

StatusCode KS_CacheStore(HTAB* cache, const uint8_t digest[16], const DYNARR* cols)
{
    // Without a cache nothing is stored and the call still succeeds.
    if (!cache) return ST_OK;
    DYNARR* copy = arr_Create(sizeof(SCS_COLDESC));
    if (!copy || !arr_AddAll(copy, cols)) {
        arr_Free(&copy, nullptr);
        return SC_S1001_NO_MEMORY;
    }
    // The list held under this digest is freed before the copy is inserted under the same digest.
    if (auto* old = (DYNARR*)htab_Find(cache, digest)) arr_Free(&old, nullptr);
    if (!htab_Insert(cache, digest, (intptr_t)copy)) {
        arr_Free(&copy, nullptr);
        return SC_S1001_NO_MEMORY;
    }
    return ST_OK;
}

// ---- generated SQL -----------------------------------------------------------------

std::string KS_Quote(const char* name, char quote)
{
    // A quote character of 0 leaves the name bare; otherwise each quote inside is doubled, so a"b
    // with '"' becomes "a""b".
    if (!quote) return name;
    std::string out(1, quote);
    for (const char* p = name; *p; ++p) {
        out += *p;
        if (*p == quote) out += quote;
    }
    out += quote;
    return out;
}

std::string KS_ColumnRef(const KSD* ks, uint32_t i)
{
    // An index past the key columns gives an empty string.
    const auto* k = (const SCS_COLDESC*)arr_Get(ks->keyCols, i);
    if (!k) return "";
    // With one table the bare column suffices; otherwise the alias qualifies it, or owner.table:
    // owner S, table T, column C gives S.T.C, alias x gives x.C.
    if (ks->tableCount <= 1) return k->column;
    std::string ref;
    if (k->alias[0]) {
        ref = k->alias;
    } else {
        if (k->owner[0]) ref = std::string(k->owner) + ".";
        ref += k->table;
    }
    return ref + "." + k->column;
}

std::string KS_KeyList(const KSD* ks)
{
    std::string out;
    for (uint32_t i = 0; i < KS_KeyColCount(ks); ++i) {
        if (i) out += ", ";
        out += KS_ColumnRef(ks, i);
    }
    return out;
}

std::string KS_KeyWhere(const KSD* ks, int32_t n)
{
    // One key column: the same rows as "k = ?" n times joined by OR, which a
    // data source may plan and run as n index searches (many times slower).
    if (KS_KeyColCount(ks) == 1 && n > 1) {
        // Three rows give "( k IN ( ?, ?, ? ) )".
        std::string out = "( " + KS_ColumnRef(ks, 0) + " IN ( ?";
        for (int32_t r = 1; r < n; ++r) out += ", ?";
        return out + " ) )";
    }
    // Keys a and b with n = 2 give "( a = ? AND b = ? OR a = ? AND b = ? )", relying on AND
    // binding tighter than OR; placeholders run row by row, columns in key order.
    std::string group;
    for (uint32_t i = 0; i < KS_KeyColCount(ks); ++i) {
        if (i) group += " AND ";
        group += KS_ColumnRef(ks, i) + " = ?";
    }
    std::string out = "( ";
    for (int32_t r = 0; r < n; ++r) {
        if (r) out += " OR ";
        out += group;
    }
    return out + " )";
}

namespace {

void LogParseFailure(const SCR_ANALYSIS& a, const char* text)
{
    // Logs, at debug level, the text that failed, then the analysis's result text and its message.
    log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "SCR_AnalyseSQL failed: %s", text);
    log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "%s", a.resultText ? a.resultText : "");
    log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "%s", a.message ? a.message : "");
}

// One rewriting step: analyse text, mark one part, fill the marker with the
// piece make() builds from the analysis (which may look at the flags the mark
// left), and hand the generated text back in text.
template <typename Make>
StatusCode Rewrite(std::string* text, StatusCode (*mark)(SCR_ANALYSIS*), Make make)
{
    SCR_ANALYSIS a;
    SCR_InitAnalysis(&a);
    StatusCode st = SCR_AnalyseSQL(&a, text->c_str(), 0, 0);
    if (st != ST_OK) LogParseFailure(a, text->c_str());
    // The text regenerated before marking, which Replaced compares with the marked text to recover
    // the clause the marker took over.
    const std::string before = st == ST_OK ? SCR_Text(&a) : "";
    if (st == ST_OK) st = mark(&a);
    if (st == ST_OK) st = SCR_FillMarker(&a, make(a, before).c_str());
    // On any failure text stays as it was.
    if (st == ST_OK) *text = a.resultText;
    SCR_FreeAnalysis(&a);
    return st;
}

// The text the marker replaced: the regenerated texts before and after the
// mark differ only there.
std::string Replaced(const std::string& before, const char* marked)
{
    const std::string after = marked;
    size_t pre = 0;
    while (pre < before.size() && pre < after.size() && before[pre] == after[pre]) ++pre;
    size_t post = 0;
    // Bounding by the lengths left after the prefix keeps the two unsigned subtractions from
    // wrapping.
    while (post < before.size() - pre && post < after.size() - pre &&
           before[before.size() - 1 - post] == after[after.size() - 1 - post])
        ++post;
    return before.substr(pre, before.size() - pre - post);
}

}  // namespace

StatusCode KS_BuildKeysetSelect(const KSD* ks, const char* userText, std::string* out,
                                const std::vector<bool>& keyOrdered)
{
    std::string text = userText, rest;
    for (uint32_t i = 0; i < KS_KeyColCount(ks); ++i)
        if (i >= keyOrdered.size() || !keyOrdered[i]) rest += (rest.empty() ? "" : ", ") + KS_ColumnRef(ks, i);
    StatusCode st = ST_OK;
    if (!rest.empty())
        st = Rewrite(&text, SCR_MarkOrderBy, [&](const SCR_ANALYSIS& a, const std::string&) {
            // With an ORDER BY already present the keys continue its list after a comma; otherwise
            // a new clause starts.
            return ((a.flags & SCRF_ORDER_BY) ? ", " : " ORDER BY ") + rest;
        });
    if (st == ST_OK)
        st = Rewrite(&text, SCR_MarkSelectList, [&](const SCR_ANALYSIS&, const std::string&) { return KS_KeyList(ks); });
    if (st == ST_OK) *out = text;
    return st;
}

StatusCode KS_BuildKeyedSelect(const KSD* ks, const char* userText, const std::string& starAs, std::string* out,
                               const std::string& behind)
{
    std::string text = userText;
    StatusCode st = Rewrite(&text, SCR_MarkSelectList, [&](const SCR_ANALYSIS& a, const std::string& before) {
        // The user's select list, recovered by comparing the texts before and after marking.
        std::string list = Replaced(before, SCR_Text(&a));
        size_t b = list.find_first_not_of(" \t\r\n"), e = list.find_last_not_of(" \t\r\n");
        // A list that is only "*" (whitespace aside) becomes starAs; "SELECT a FROM t" with key id
        // and empty behind gets the list "a, id".
        if (b != std::string::npos && list.substr(b, e - b + 1) == "*") list = starAs;
        return list + ", " + KS_KeyList(ks) + behind;
    });
    if (st == ST_OK) *out = text;
    return st;
}

StatusCode KS_BuildRefetchSelect(const KSD* ks, const char* userText, int32_t n, const std::string& starAs,
                                 std::string* out, const std::string& behind)
{
    std::string text;
    StatusCode st = KS_BuildKeyedSelect(ks, userText, starAs, &text, behind);
    if (st == ST_OK)
        st = Rewrite(&text, SCR_MarkWhere, [&](const SCR_ANALYSIS& a, const std::string&) {
            // The key condition needs k times n parameters, which KS_RowToParams supplies in the
            // same row-then-column order.
            return ((a.flags & SCRF_WHERE) ? "" : " WHERE ") + KS_KeyWhere(ks, n);
        });
    if (st == ST_OK) *out = text;
    return st;
}

// ---- key parameters ------------------------------------------------------------------

namespace {

// Copies the value of row r of src into row 0 of dst (same kind and width);
// a long value gets a buffer of its own.
StatusCode CopyCell(ColBuf* dst, const ColBuf* src, int32_t r)
{
    dst->indicators[0] = src->indicators[r];
    // The element copy also copies a long cell's pointer, which the steps below replace with a
    // buffer of dst's own.
    memcpy(dst->data, ColBufCell(src, (size_t)r), (size_t)src->width);
    const ValueKindInfo* info = ValueKindInfoOf(src->kind);
    if (!info || info->shape != VS_LONG) return ST_OK;
    const ColBufLongCell cell = ColBufGetLong(dst->data);
    if (!cell.ptr) return ST_OK;
    const size_t bytes = (size_t)cell.length * info->unitBytes;
    // At least one byte, so a zero-length value still gets a buffer; length 3 with 2-byte units
    // takes 6 bytes.
    void* copy = malloc(std::max<size_t>(bytes, 1));
    if (!copy) {
        // On failure dst keeps no pointer from src and its cell reads as NULL.
        ColBufPutLong(dst->data, 0, nullptr);
        dst->indicators[0] = COLBUF_IND_NULL;
        return SC_S1001_NO_MEMORY;
    }
    memcpy(copy, cell.ptr, bytes);
    ColBufPutLong(dst->data, cell.length, copy);
    return ST_OK;
}

}  // namespace

StatusCode KS_ParamCells(const std::vector<KS_PARAMCELL>& cells, ColBufSet** out)
{
    // The column count is 16-bit, hence the 65535 cap; every cell is checked before anything is
    // allocated.
    if (!out || cells.size() > 65535) return SC_S1000_GENERAL;
    for (const KS_PARAMCELL& c : cells)
        if (!c.src || c.col >= c.src->colCount || c.row < 0 || c.row >= c.src->rowCount) return SC_S1000_GENERAL;
    auto* p = (ColBufSet*)calloc(1, sizeof(ColBufSet));
    if (!p) return SC_S1001_NO_MEMORY;
    // At least one column slot even for no cells, in which case the set has no columns and one
    // row.
    StatusCode st = ColBufSetInit(p, (uint32_t)std::max<size_t>(cells.size(), 1));
    if (st == ST_OK) {
        p->colCount = (uint16_t)cells.size();
        for (uint32_t i = 0; i < p->colCount; ++i) {
            p->cols[i].kind = cells[i].src->cols[cells[i].col].kind;
            p->cols[i].width = cells[i].src->cols[cells[i].col].width;
        }
        st = ColBufSetAlloc(p, 1);
    }
    for (uint32_t i = 0; st == ST_OK && i < p->colCount; ++i)
        st = CopyCell(&p->cols[i], &cells[i].src->cols[cells[i].col], cells[i].row);
    // A failed copy frees the whole partly filled set and leaves *out untouched.
    if (st != ST_OK) {
        ColBufSetFree(p);
        free(p);
        return st;
    }
    p->rowCount = 1;
    *out = p;
    return ST_OK;
}

StatusCode KS_RowToParams(const ColBufSet* keys, int32_t first, int32_t sets, int32_t distinct, ColBufSet** out)
{
    if (!keys || !out || sets < 1 || distinct < 1 || distinct > sets || first < 0 || first >= keys->rowCount)
        return SC_S1000_GENERAL;
    const uint32_t k = keys->colCount;
    if ((int64_t)k * sets > 65535) return SC_S1000_GENERAL;
    // Rows past first + distinct, or past the stored keys, reuse the last one: first 10, sets 4,
    // distinct 2 over 100 keys takes rows 10, 11, 11, 11.
    const int32_t last = std::min(first + distinct, keys->rowCount) - 1;
    std::vector<KS_PARAMCELL> cells;
    cells.reserve((size_t)k * (size_t)sets);
    for (int32_t s = 0; s < sets; ++s)
        for (uint32_t j = 0; j < k; ++j) cells.push_back({keys, j, std::min(first + s, last)});
    return KS_ParamCells(cells, out);
}

StatusCode KS_PickParams(const ColBufSet* rows, int32_t row, const std::vector<uint32_t>& cols, ColBufSet** out)
{
    // The cells come in the order cols lists them; a column may appear twice.
    if (!rows || !out || row < 0 || row >= rows->rowCount || cols.size() > 65535) return SC_S1000_GENERAL;
    std::vector<KS_PARAMCELL> cells;
    for (uint32_t col : cols) {
        if (col >= rows->colCount) return SC_S1000_GENERAL;
        cells.push_back({rows, col, row});
    }
    return KS_ParamCells(cells, out);
}

// ---- windows of keys -----------------------------------------------------------------

bool KS_NullsAfterValues(int32_t collation, bool desc, bool backward)
{
    // A backward read runs the order turned around: a descending item reads
    // ascending. Where NULLs sort high or low they move with the direction;
    // at the start or the end they stay there.
    const bool down = desc != backward;
    // Forward over an ascending item with the default collation, down is false, so NULLs come
    // after values.
    switch (collation) {
    case 1: return down;        // low
    case 2: return false;       // at the start
    case 4: return true;        // at the end
    default: return !down;      // high
    }
}

std::string KS_SeekWhere(const std::vector<KS_SEEKCOL>& seek, const std::vector<bool>& isNull, int dir,
                         bool inclusive, int32_t collation, std::vector<uint32_t>* paramCols)
{
    // Items j before k match the boundary row and item k lies beyond it: items a, b ascending
    // forward, exclusive, give "( a > ? OR a = ? AND b > ? )" with paramCols 0, 0, 1.
    const bool back = dir == KS_DIR_PRIOR;
    std::string out;
    paramCols->clear();
    for (size_t k = 0; k < seek.size(); ++k) {
        std::string term;
        std::vector<uint32_t> params;
        for (size_t j = 0; j < k; ++j) {
            // A NULL boundary value needs IS NULL, since "= ?" never matches NULL.
            if (j < isNull.size() && isNull[j]) {
                term += seek[j].ref + " IS NULL AND ";
            } else {
                term += seek[j].ref + " = ? AND ";
                params.push_back((uint32_t)j);
            }
        }
        const KS_SEEKCOL& s = seek[k];
        const bool nullsAfter = KS_NullsAfterValues(collation, s.desc, back);
        // Only the whole boundary row is taken again: the last term alone
        // admits equality.
        const bool equalToo = inclusive && k + 1 == seek.size();
        if (k < isNull.size() && isNull[k]) {
            if (equalToo)
                term += nullsAfter ? s.ref + " IS NULL" : "(" + s.ref + " IS NULL OR " + s.ref + " IS NOT NULL)";
            else if (nullsAfter)
                continue;   // nothing sorts beyond a NULL here
            else
                term += s.ref + " IS NOT NULL";
        } else {
            // The comparison flips when a descending item is read forward or an ascending one
            // backward.
            const std::string op = std::string((s.desc != back) ? "<" : ">") + (equalToo ? "=" : "");
            std::string piece = s.ref + " " + op + " ?";
            params.push_back((uint32_t)k);
            // Items not flagged key also admit NULL rows, which lie beyond every value when NULLs
            // come after.
            if (nullsAfter && !s.key) piece = "(" + piece + " OR " + s.ref + " IS NULL)";
            term += piece;
        }
        out += (out.empty() ? "( " : " OR ") + term;
        paramCols->insert(paramCols->end(), params.begin(), params.end());
    }
    // No items, or every term skipped, gives an empty string, which KS_BuildWindowSelect treats as
    // no seek.
    return out.empty() ? out : out + " )";
}

StatusCode KS_BuildWindowSelect(const KSD* ks, const char* userText, const std::vector<std::string>& extras,
                                const std::vector<bool>& keyOrdered, const std::string& seek, bool backward,
                                std::string* out)
{
    std::string text = userText, keys, list = KS_KeyList(ks);
    for (uint32_t i = 0; i < KS_KeyColCount(ks); ++i) {
        if (i < keyOrdered.size() && keyOrdered[i]) continue;
        keys += (keys.empty() ? "" : ", ") + KS_ColumnRef(ks, i);
    }
    for (const std::string& e : extras) list += ", " + e;
    StatusCode st = ST_OK;
    // The keys join the ORDER BY before any reversal, so a backward read reverses them with the
    // user's items.
    if (!keys.empty())
        st = Rewrite(&text, SCR_MarkOrderBy, [&](const SCR_ANALYSIS& a, const std::string&) {
            return ((a.flags & SCRF_ORDER_BY) ? ", " : " ORDER BY ") + keys;
        });
    // Reversal goes straight through the analysis, since it fills no marker.
    if (st == ST_OK && backward) {
        SCR_ANALYSIS a;
        SCR_InitAnalysis(&a);
        st = SCR_AnalyseSQL(&a, text.c_str(), 0, 0);
        if (st != ST_OK) LogParseFailure(a, text.c_str());
        if (st == ST_OK) st = SCR_ReverseOrderBy(&a);
        if (st == ST_OK) text = SCR_Text(&a);
        SCR_FreeAnalysis(&a);
    }
    if (st == ST_OK)
        st = Rewrite(&text, SCR_MarkSelectList, [&](const SCR_ANALYSIS&, const std::string&) { return list; });
    // The seek condition goes in last, after the select list has become the keys plus extras.
    if (st == ST_OK && !seek.empty())
        st = Rewrite(&text, SCR_MarkWhere, [&](const SCR_ANALYSIS& a, const std::string&) {
            return ((a.flags & SCRF_WHERE) ? "" : " WHERE ") + seek;
        });
    if (st == ST_OK) *out = text;
    return st;
}
