// Row-buffer operations: rows, columns, values, narrow conversion and cuts.
#include "util/colbuf_ops.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/utf.h"

namespace {

// ---- Cells and extents -------------------------------------------------------

uint8_t* Cell(const ColBuf& col, int32_t row) { return ColBufCell(&col, static_cast<size_t>(row)); }

bool IsLong(const ColBuf& col)
{
    const ValueKindInfo* k = ValueKindInfoOf(col.kind);
    return k && k->shape == VS_LONG;
}

bool SameLayout(const ColBuf& a, const ColBuf& b) { return a.kind == b.kind && a.width == b.width; }

bool SameSetLayout(const ColBufSet* A, const ColBufSet* B)
{
    if (A->colCount != B->colCount) return false;
    for (uint32_t c = 0; c < A->colCount; ++c)
        if (!SameLayout(A->cols[c], B->cols[c])) return false;
    return true;
}

// The counts agree and every used column holds buffers for the row capacity:
// what every operation below relies on before it touches a cell.
bool Usable(const ColBufSet* s)
{
    if (s->colCount > s->colCapacity || s->rowCount < 0 || s->rowCount > s->rowCapacity) return false;
    if (s->colCount > 0 && !s->cols) return false;
    for (uint32_t c = 0; c < s->colCount; ++c) {
        const ColBuf& col = s->cols[c];
        if (col.width < 0) return false;
        if (s->rowCapacity > 0 && (!col.data || !col.indicators)) return false;
    }
    return true;
}

uint64_t ReadPrefix(const uint8_t* cell, uint8_t bytes)
{
    switch (bytes) {
    case 1: return cell[0];
    case 2: { uint16_t v; std::memcpy(&v, cell, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, cell, 4); return v; }
    }
}

void WritePrefix(uint8_t* cell, uint8_t bytes, uint64_t value)
{
    switch (bytes) {
    case 1: cell[0] = static_cast<uint8_t>(value); break;
    case 2: { const auto v = static_cast<uint16_t>(value); std::memcpy(cell, &v, 2); break; }
    default: { const auto v = static_cast<uint32_t>(value); std::memcpy(cell, &v, 4); break; }
    }
}

char16_t UnitAt(const uint8_t* p, size_t i)
{
    char16_t u;
    std::memcpy(&u, p + 2 * i, 2);
    return u;
}

bool IsHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Units of a NUL-terminated text inside a cell of w bytes (w / unit when the
// cell holds no NUL).
size_t NtsUnits(const uint8_t* cell, size_t w, uint8_t unit)
{
    if (unit == 1) {
        const void* nul = std::memchr(cell, 0, w);
        return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - cell) : w;
    }
    const size_t max = w / 2;
    size_t n = 0;
    while (n < max && UnitAt(cell, n) != 0) ++n;
    return n;
}

// Units after a length prefix, never more than the cell holds (a prefix
// larger than its cell is not trusted).
size_t PrefixUnits(const uint8_t* cell, size_t w, const ValueKindInfo* k)
{
    if (w < k->prefixBytes) return 0;
    const uint64_t stored = ReadPrefix(cell, k->prefixBytes);
    const size_t cap = (w - k->prefixBytes) / k->unitBytes;
    return stored < cap ? static_cast<size_t>(stored) : cap;
}

// The logical extent of a non-NULL value. A long cell whose buffer was handed
// away has bytes NULL and its old length.
struct Extent {
    const uint8_t* bytes;
    size_t size;   // bytes
};

Extent ValueOf(const ColBuf& col, int32_t row)
{
    const uint8_t* cell = Cell(col, row);
    const size_t w = static_cast<size_t>(col.width);
    const ValueKindInfo* k = ValueKindInfoOf(col.kind);
    if (!k) return {cell, w};
    switch (k->shape) {
    case VS_NTS: return {cell, NtsUnits(cell, w, k->unitBytes) * k->unitBytes};
    case VS_PREFIX: return {cell + k->prefixBytes, PrefixUnits(cell, w, k) * k->unitBytes};
    case VS_LONG: {
        const ColBufLongCell c = ColBufGetLong(cell);
        return {static_cast<const uint8_t*>(c.ptr), static_cast<size_t>(c.length) * k->unitBytes};
    }
    default: return {cell, w};
    }
}

// Largest cut point <= m (in units) that does not split a character of the
// text: a UTF-8 sequence (unit 1) or a surrogate pair (unit 2). Unit m must
// exist.
size_t CharBoundary(const uint8_t* text, size_t m, uint8_t unit)
{
    if (unit == 2) return (m > 0 && IsHigh(UnitAt(text, m - 1)) && IsLow(UnitAt(text, m))) ? m - 1 : m;
    // At most three continuation bytes follow a lead byte; more are invalid
    // text, whose bytes stay as they are.
    for (int k = 0; k < 3 && m > 0 && (text[m] & 0xC0) == 0x80; ++k) --m;
    return m;
}

void* DupBytes(const void* p, size_t n)
{
    void* d = std::malloc(n ? n : 1);
    if (d && n) std::memcpy(d, p, n);
    return d;
}

// Duplicates the long value of a cell (NULL pointer: NULL, no allocation).
// Answers false when memory runs out.
bool DupLong(const ColBuf& col, const uint8_t* cell, void** out)
{
    const ColBufLongCell c = ColBufGetLong(cell);
    *out = nullptr;
    if (!c.ptr) return true;
    const size_t unit = ValueKindInfoOf(col.kind)->unitBytes;
    *out = DupBytes(c.ptr, static_cast<size_t>(c.length) * unit);
    return *out != nullptr;
}

void ClearLongPointers(const ColBuf& col, int32_t rows)
{
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* cell = Cell(col, r);
        ColBufPutLong(cell, ColBufGetLong(cell).length, nullptr);
    }
}

// Frees a column's buffers, or only its data and indicators when its long
// values have moved elsewhere.
void FreeBlocks(ColBuf* col)
{
    std::free(col->data);
    std::free(col->indicators);
    col->data = nullptr;
    col->indicators = nullptr;
}

// ---- ANSI conversion ---------------------------------------------------------

// Converts n UTF-16 units (stopping at a NUL unit when stopAtNul) with the
// ANSI codec into out (NULL: counts only), whole characters only, while they
// fit in room bytes. Answers the bytes.
size_t WideToAnsi(const uint8_t* w, size_t n, bool stopAtNul, char* out, size_t room)
{
    const AnsiCodec* codec = ansi_Codec();
    size_t i = 0, used = 0;
    while (i < n) {
        char32_t cp = UnitAt(w, i);
        if (cp == 0 && stopAtNul) break;
        size_t take = 1;
        if (IsHigh(cp) && i + 1 < n && IsLow(UnitAt(w, i + 1))) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(UnitAt(w, i + 1)) - 0xDC00);
            take = 2;
        } else if (IsHigh(cp) || IsLow(cp)) {
            cp = UTF_REPLACEMENT;
        }
        char tmp[4];
        const size_t len = codec->encode(cp, tmp);
        if (len > room - used) break;
        if (out) std::memcpy(out + used, tmp, len);
        used += len;
        i += take;
    }
    return used;
}

// In-row wide kinds: each value is converted into a scratch buffer and put
// back into its own cell as narrow text. The scratch is taken before the
// first cell changes, so a failure leaves the column as it was.
StatusCode InRowToAnsi(ColBufSet* set, ColBuf& col)
{
    const size_t w = static_cast<size_t>(col.width);
    auto* scratch = static_cast<char*>(std::calloc(w ? w : 1, 1));
    if (!scratch) return ST_NO_MEMORY;
    const bool prefixed = col.kind == VK_WVARCHAR4;
    for (int32_t r = 0; r < set->rowCount; ++r) {
        if (col.indicators[r] == COLBUF_IND_NULL) continue;
        uint8_t* cell = Cell(col, r);
        size_t bytes = 0;
        if (prefixed) {
            const ValueKindInfo* k = ValueKindInfoOf(col.kind);
            bytes = WideToAnsi(cell + 4, PrefixUnits(cell, w, k), false, scratch, w - 4);
            std::memset(cell, 0, w);
            WritePrefix(cell, 4, bytes);
            std::memcpy(cell + 4, scratch, bytes);
        } else if (w > 0) {
            // Room for the text and its NUL inside the same cell.
            bytes = WideToAnsi(cell, w / 2, true, scratch, w - 1);
            std::memset(cell, 0, w);
            std::memcpy(cell, scratch, bytes);
        }
    }
    std::free(scratch);
    col.kind = prefixed ? VK_VARCHAR4 : VK_CHAR_NTS;
    return ST_OK;
}

// VK_WVARCHAR_PTR: every value gets a new buffer of the size its narrow text
// needs (plus a NUL for readers that want one); all buffers are made before
// the first value changes.
StatusCode LongToAnsi(ColBufSet* set, ColBuf& col)
{
    const int32_t rows = set->rowCount;
    void** fresh = static_cast<void**>(std::calloc(rows > 0 ? static_cast<size_t>(rows) : 1, sizeof(void*)));
    auto* sizes = static_cast<uint32_t*>(std::calloc(rows > 0 ? static_cast<size_t>(rows) : 1, sizeof(uint32_t)));
    if (!fresh || !sizes) {
        std::free(fresh);
        std::free(sizes);
        return ST_NO_MEMORY;
    }
    StatusCode st = ST_OK;
    for (int32_t r = 0; r < rows && st == ST_OK; ++r) {
        const ColBufLongCell c = ColBufGetLong(Cell(col, r));
        if (col.indicators[r] == COLBUF_IND_NULL || !c.ptr) continue;
        const auto* w = static_cast<const uint8_t*>(c.ptr);
        // The length field is 32-bit: a text longer than that in UTF-8 is cut
        // between characters.
        const size_t need = WideToAnsi(w, c.length, false, nullptr, UINT32_MAX);
        auto* buf = static_cast<char*>(std::malloc(need + 1));
        if (!buf) {
            st = ST_NO_MEMORY;
            break;
        }
        WideToAnsi(w, c.length, false, buf, need);
        buf[need] = '\0';
        fresh[r] = buf;
        sizes[r] = static_cast<uint32_t>(need);
    }
    if (st == ST_OK) {
        for (int32_t r = 0; r < rows; ++r) {
            uint8_t* cell = Cell(col, r);
            const ColBufLongCell c = ColBufGetLong(cell);
            if (fresh[r]) {
                std::free(c.ptr);
                ColBufPutLong(cell, sizes[r], fresh[r]);
            } else if (!c.ptr) {
                ColBufPutLong(cell, 0, nullptr);   // a unit count means nothing as bytes
            }
        }
        col.kind = VK_VARCHAR_PTR;
    } else {
        for (int32_t r = 0; r < rows; ++r) std::free(fresh[r]);
    }
    std::free(fresh);
    std::free(sizes);
    return st;
}

// ---- Widening ----------------------------------------------------------------

// Long values: every buffer shorter than the size (twice the size in bytes
// for UTF-16) is replaced by a zeroed one of that size holding the old bytes.
StatusCode WidenLong(ColBufSet* set, ColBuf& col, int64_t size)
{
    const ValueKindInfo* k = ValueKindInfoOf(col.kind);
    const size_t need = static_cast<size_t>(size) * k->unitBytes;   // size < 2^63: no wrap
    const int32_t rows = set->rowCount;
    void** fresh = static_cast<void**>(std::calloc(rows > 0 ? static_cast<size_t>(rows) : 1, sizeof(void*)));
    if (!fresh) return ST_NO_MEMORY;
    for (int32_t r = 0; r < rows; ++r) {
        const ColBufLongCell c = ColBufGetLong(Cell(col, r));
        const size_t have = static_cast<size_t>(c.length) * k->unitBytes;
        if (!c.ptr || have >= need) continue;
        fresh[r] = std::calloc(need, 1);
        if (!fresh[r]) {
            for (int32_t d = 0; d < r; ++d) std::free(fresh[d]);
            std::free(fresh);
            return ST_NO_MEMORY;
        }
        std::memcpy(fresh[r], c.ptr, have);
    }
    for (int32_t r = 0; r < rows; ++r) {
        if (!fresh[r]) continue;
        uint8_t* cell = Cell(col, r);
        const ColBufLongCell c = ColBufGetLong(cell);
        std::free(c.ptr);
        ColBufPutLong(cell, c.length, fresh[r]);
    }
    std::free(fresh);
    return ST_OK;
}

}  // namespace

// ---- Rows --------------------------------------------------------------------

StatusCode ColBufSetInsertNullRow(ColBufSet* set, int32_t p)
{
    if (!set || !Usable(set) || set->colCount == 0 || set->rowCount >= set->rowCapacity || p < 0 ||
        p > set->rowCount)
        return ST_GENERAL_ERROR;
    const size_t moving = static_cast<size_t>(set->rowCount - p);
    for (uint32_t c = 0; c < set->colCount; ++c) {
        ColBuf& col = set->cols[c];
        const size_t w = static_cast<size_t>(col.width);
        std::memmove(Cell(col, p + 1), Cell(col, p), moving * w);
        std::memmove(col.indicators + p + 1, col.indicators + p, moving * sizeof(int16_t));
        std::memset(Cell(col, p), 0, w);
        col.indicators[p] = COLBUF_IND_NULL;
    }
    ++set->rowCount;
    return ST_OK;
}

namespace {

// Whether two cells hold the same value: NULL equals only NULL, values equal
// when their extents hold the same bytes.
bool SameCell(const ColBuf& ca, int32_t a, const ColBuf& cb, int32_t b)
{
    const bool nullA = ca.indicators[a] == COLBUF_IND_NULL;
    const bool nullB = cb.indicators[b] == COLBUF_IND_NULL;
    if (nullA || nullB) return nullA == nullB;
    const Extent ea = ValueOf(ca, a);
    const Extent eb = ValueOf(cb, b);
    if (ea.size != eb.size) return false;
    if (ea.size == 0) return true;
    // A long value whose buffer was handed away equals only another such value.
    if (!ea.bytes || !eb.bytes) return ea.bytes == eb.bytes;
    return std::memcmp(ea.bytes, eb.bytes, ea.size) == 0;
}

}  // namespace

StatusCode ColBufSetCompareRows(const ColBufSet* A, int32_t a, const ColBufSet* B, int32_t b, int* equal)
{
    if (!A || !B || !equal || !Usable(A) || !Usable(B)) return ST_GENERAL_ERROR;
    if (a < 0 || a >= A->rowCount || b < 0 || b >= B->rowCount || !SameSetLayout(A, B))
        return ST_GENERAL_ERROR;
    *equal = 0;
    for (uint32_t c = 0; c < A->colCount; ++c)
        if (!SameCell(A->cols[c], a, B->cols[c], b)) return ST_OK;
    *equal = 1;
    return ST_OK;
}

bool ColBufSetSameValue(const ColBufSet* A, int32_t a, uint32_t ca, const ColBufSet* B, int32_t b, uint32_t cb)
{
    if (!A || !B || !Usable(A) || !Usable(B) || ca >= A->colCount || cb >= B->colCount) return false;
    if (a < 0 || a >= A->rowCount || b < 0 || b >= B->rowCount) return false;
    return SameCell(A->cols[ca], a, B->cols[cb], b);
}

bool ColBufSetHasLong(const ColBufSet* set)
{
    if (!set || !set->cols) return false;
    for (uint32_t c = 0; c < set->colCount; ++c)
        if (IsLong(set->cols[c])) return true;
    return false;
}

StatusCode ColBufSetCopyRow(ColBufSet* target, ColBufSet* source, int32_t a, int32_t b, int move)
{
    if (!target || !source || !Usable(target) || !Usable(source)) return ST_GENERAL_ERROR;
    if (source->rowCount <= 0 || b < 0 || b >= source->rowCount || a < 0 || !SameSetLayout(target, source))
        return ST_GENERAL_ERROR;
    if (a >= target->rowCount) {
        if (target->rowCapacity < 1 || a >= target->rowCapacity) return ST_GENERAL_ERROR;
        a = target->rowCount;
    }
    if (target == source && a == b) return ST_OK;

    // Copies of the long values are made first, so that running out of memory
    // leaves the target row as it was.
    const uint32_t n = target->colCount;
    void** dups = nullptr;
    // Rows without long values copy in place: most rows copied are such.
    if (!move && ColBufSetHasLong(source)) {
        dups = static_cast<void**>(std::calloc(n, sizeof(void*)));
        if (!dups) return ST_NO_MEMORY;
        for (uint32_t c = 0; c < n; ++c) {
            if (IsLong(source->cols[c]) && !DupLong(source->cols[c], Cell(source->cols[c], b), &dups[c])) {
                for (uint32_t d = 0; d < c; ++d) std::free(dups[d]);
                std::free(dups);
                return ST_NO_MEMORY;
            }
        }
    }
    for (uint32_t c = 0; c < n; ++c) {
        ColBuf& tc = target->cols[c];
        ColBuf& sc = source->cols[c];
        uint8_t* tcell = Cell(tc, a);
        uint8_t* scell = Cell(sc, b);
        const bool isLong = IsLong(tc);
        if (isLong) std::free(ColBufGetLong(tcell).ptr);
        std::memcpy(tcell, scell, static_cast<size_t>(tc.width));
        tc.indicators[a] = sc.indicators[b];
        if (isLong) {
            const ColBufLongCell s = ColBufGetLong(scell);
            if (move)
                ColBufPutLong(scell, s.length, nullptr);   // the target owns it now
            else
                ColBufPutLong(tcell, s.length, dups[c]);
        }
    }
    std::free(dups);
    if (a == target->rowCount) ++target->rowCount;
    return ST_OK;
}

StatusCode ColBufSetAppend(ColBufSet* target, ColBufSet* source)
{
    if (!target || !source || target == source || !Usable(target) || !Usable(source) ||
        !SameSetLayout(target, source))
        return ST_GENERAL_ERROR;
    if (source->rowCount == 0) return ST_OK;
    const int64_t sum = static_cast<int64_t>(target->rowCount) + source->rowCount;
    if (sum > INT32_MAX) return ST_NO_MEMORY;
    const uint32_t n = target->colCount;
    const int32_t old = target->rowCount;

    if (sum > target->rowCapacity) {
        // Every column grows, or none does.
        ColBuf* grown = ColBufsAlloc(n);
        if (!grown) return ST_NO_MEMORY;
        for (uint32_t c = 0; c < n; ++c) {
            grown[c].kind = target->cols[c].kind;
            grown[c].width = target->cols[c].width;
            const StatusCode st = ColBufAlloc(&grown[c], static_cast<int32_t>(sum));
            if (st != ST_OK) {
                for (uint32_t d = 0; d < c; ++d) ColBufFree(&grown[d], 0);
                std::free(grown);
                return st;
            }
        }
        for (uint32_t c = 0; c < n; ++c) {
            ColBuf& col = target->cols[c];
            // The long values of the old rows move with their cells.
            std::memcpy(grown[c].data, col.data, static_cast<size_t>(old) * static_cast<size_t>(col.width));
            std::memcpy(grown[c].indicators, col.indicators, static_cast<size_t>(old) * sizeof(int16_t));
            FreeBlocks(&col);
            col.data = grown[c].data;
            col.indicators = grown[c].indicators;
        }
        std::free(grown);
        target->rowCapacity = static_cast<int32_t>(sum);
    }
    for (uint32_t c = 0; c < n; ++c) {
        ColBuf& tc = target->cols[c];
        ColBuf& sc = source->cols[c];
        std::memcpy(Cell(tc, old), sc.data, static_cast<size_t>(source->rowCount) * static_cast<size_t>(tc.width));
        std::memcpy(tc.indicators + old, sc.indicators, static_cast<size_t>(source->rowCount) * sizeof(int16_t));
        if (IsLong(sc)) ClearLongPointers(sc, source->rowCount);
    }
    target->rowCount = static_cast<int32_t>(sum);
    return ST_OK;
}

// ---- Whole sets --------------------------------------------------------------

StatusCode ColBufSetClone(ColBufSet** out, const ColBufSet* source)
{
    if (!out || !source || !Usable(source)) return ST_GENERAL_ERROR;
    auto* s = static_cast<ColBufSet*>(std::calloc(1, sizeof(ColBufSet)));
    if (!s) return ST_NO_MEMORY;
    StatusCode st = ColBufSetInit(s, source->colCapacity);
    if (st != ST_OK) {
        std::free(s);
        return st;
    }
    s->colCount = source->colCount;
    for (uint32_t c = 0; c < s->colCount; ++c) {
        s->cols[c].kind = source->cols[c].kind;
        s->cols[c].width = source->cols[c].width;
    }
    st = ColBufSetAlloc(s, source->rowCapacity);
    const size_t cap = static_cast<size_t>(source->rowCapacity);
    if (st == ST_OK && cap > 0) {
        // Cells first with every long pointer cleared, so that a failure
        // below frees only the values already copied.
        for (uint32_t c = 0; c < s->colCount; ++c) {
            ColBuf& col = s->cols[c];
            std::memcpy(col.data, source->cols[c].data, cap * static_cast<size_t>(col.width));
            std::memcpy(col.indicators, source->cols[c].indicators, cap * sizeof(int16_t));
            if (IsLong(col)) ClearLongPointers(col, source->rowCapacity);
        }
        for (uint32_t c = 0; c < s->colCount && st == ST_OK; ++c) {
            ColBuf& col = s->cols[c];
            if (!IsLong(col)) continue;
            for (int32_t r = 0; r < source->rowCapacity; ++r) {
                void* dup = nullptr;
                if (!DupLong(source->cols[c], Cell(source->cols[c], r), &dup)) {
                    st = ST_NO_MEMORY;
                    break;
                }
                ColBufPutLong(Cell(col, r), ColBufGetLong(Cell(col, r)).length, dup);
            }
        }
    }
    if (st != ST_OK) {
        ColBufSetFree(s);
        std::free(s);
        return st;
    }
    s->rowCount = source->rowCount;
    *out = s;
    return ST_OK;
}

StatusCode ColBufSetMakeLike(ColBufSet** pset, const ColBufSet* model, int32_t rows)
{
    if (!pset || !model || *pset == model || rows < 0 || model->colCount > model->colCapacity ||
        (model->colCount > 0 && !model->cols))
        return ST_GENERAL_ERROR;
    ColBufSet* s = *pset;
    const bool made = !s;
    if (made) {
        s = static_cast<ColBufSet*>(std::calloc(1, sizeof(ColBufSet)));
        if (!s) return ST_NO_MEMORY;
    } else {
        ColBufSetFree(s);
    }
    StatusCode st = ColBufSetInit(s, model->colCapacity);
    if (st == ST_OK) {
        s->colCount = model->colCount;
        for (uint32_t c = 0; c < s->colCount; ++c) {
            s->cols[c].kind = model->cols[c].kind;
            s->cols[c].width = model->cols[c].width;
        }
        st = ColBufSetAlloc(s, rows);
    }
    if (st != ST_OK) {
        ColBufSetFree(s);
        if (made) std::free(s);
        return st;
    }
    *pset = s;
    return ST_OK;
}

StatusCode ColBufSetReverse(ColBufSet** pset)
{
    if (!pset || !*pset || !Usable(*pset)) return ST_GENERAL_ERROR;
    ColBufSet* old = *pset;
    ColBufSet* rev = nullptr;
    StatusCode st = ColBufSetMakeLike(&rev, old, old->rowCapacity);
    if (st != ST_OK) return st;
    for (int32_t i = 0; i < old->rowCount && st == ST_OK; ++i)
        st = ColBufSetCopyRow(rev, old, i, old->rowCount - 1 - i, 0);
    if (st != ST_OK) {
        ColBufSetFree(rev);
        std::free(rev);
        return st;
    }
    ColBufSetFree(old);
    std::free(old);
    *pset = rev;
    return ST_OK;
}

StatusCode ColBufSetJoinColumns(ColBufSet* A, ColBufSet* B)
{
    if (!A || !B || A == B || !A->cols || !B->cols || !Usable(A) || !Usable(B) || A->rowCount != B->rowCount)
        return ST_GENERAL_ERROR;
    const uint32_t total = static_cast<uint32_t>(A->colCount) + B->colCount;
    if (total > UINT16_MAX) return ST_GENERAL_ERROR;
    ColBuf* cols = ColBufsAlloc(total);
    if (!cols) return ST_NO_MEMORY;
    // B's columns may have been allocated for fewer rows than A's: the joined
    // set may only claim what every column holds.
    const int32_t rowCapacity = A->rowCapacity < B->rowCapacity ? A->rowCapacity : B->rowCapacity;
    std::memcpy(cols, B->cols, B->colCount * sizeof(ColBuf));
    std::memcpy(cols + B->colCount, A->cols, A->colCount * sizeof(ColBuf));
    for (uint32_t c = 0; c < B->colCount; ++c) {
        B->cols[c].data = nullptr;
        B->cols[c].indicators = nullptr;
    }
    // B now has columns without buffers: no rows may be read from it.
    B->rowCount = 0;
    B->rowCapacity = 0;
    for (uint32_t c = A->colCount; c < A->colCapacity; ++c) ColBufFree(&A->cols[c], A->rowCapacity);
    std::free(A->cols);
    A->cols = cols;
    A->colCapacity = static_cast<uint16_t>(total);
    A->colCount = static_cast<uint16_t>(total);
    A->rowCapacity = rowCapacity;
    return ST_OK;
}

// ---- Columns -----------------------------------------------------------------

StatusCode ColBufSetDeleteColumn(ColBufSet* set, uint32_t n)
{
    if (!set || !Usable(set) || n >= set->colCount) return ST_GENERAL_ERROR;
    ColBufFree(&set->cols[n], set->rowCapacity);
    std::memmove(set->cols + n, set->cols + n + 1, (set->colCount - n - 1) * sizeof(ColBuf));
    std::memset(&set->cols[set->colCount - 1], 0, sizeof(ColBuf));
    --set->colCount;
    return ST_OK;
}

StatusCode ColBufSetColumnKind(const ColBufSet* set, uint32_t n, uint32_t* kind, int32_t* width)
{
    if (!set || !kind || !width || n >= set->colCount || !set->cols) return ST_GENERAL_ERROR;
    *kind = set->cols[n].kind;
    *width = set->cols[n].width;
    return ST_OK;
}

StatusCode ColBufSetInsertColumn(ColBufSet* set, uint32_t n, uint32_t kind, int32_t width)
{
    if (!set || !Usable(set) || n > set->colCount || width < 0 || set->colCapacity == UINT16_MAX)
        return ST_GENERAL_ERROR;
    // Room for the row capacity, not just the rows in use: later appends and
    // inserted rows reach every column alike.
    ColBuf fresh{kind, width, nullptr, nullptr};
    StatusCode st = ColBufAlloc(&fresh, set->rowCapacity);
    if (st != ST_OK) return st;
    const uint32_t cap = set->colCapacity;
    ColBuf* cols = ColBufsAlloc(cap + 1);
    if (!cols) {
        ColBufFree(&fresh, 0);
        return ST_NO_MEMORY;
    }
    if (set->cols) {
        std::memcpy(cols, set->cols, n * sizeof(ColBuf));
        std::memcpy(cols + n + 1, set->cols + n, (cap - n) * sizeof(ColBuf));
    }
    cols[n] = fresh;
    std::free(set->cols);
    set->cols = cols;
    set->colCapacity = static_cast<uint16_t>(cap + 1);
    ++set->colCount;
    return ST_OK;
}

StatusCode ColBufSetCopyColumn(ColBufSet* target, const ColBufSet* source, uint32_t i, uint32_t j)
{
    if (!target || !source || !Usable(target) || !Usable(source)) return ST_GENERAL_ERROR;
    if ((target == source && i == j) || i >= target->colCount || j >= source->colCount) return ST_GENERAL_ERROR;
    if (target->rowCount > 0 && target->rowCount != source->rowCount) return ST_GENERAL_ERROR;
    const ColBuf& sc = source->cols[j];
    if (!SameLayout(target->cols[i], sc)) return ST_GENERAL_ERROR;
    const int32_t rows = source->rowCount;
    if (rows == 0) return ST_OK;

    // The target keeps its capacity; an empty target too small for the
    // source's rows grows every column, since all of them must hold the
    // capacity the set claims.
    const bool grow = rows > target->rowCapacity;
    const int32_t cap = grow ? rows : target->rowCapacity;
    const uint32_t n = target->colCount;
    ColBuf* fresh = ColBufsAlloc(n);
    if (!fresh) return ST_NO_MEMORY;
    StatusCode st = ST_OK;
    for (uint32_t c = 0; c < n && st == ST_OK; ++c) {
        if (c != i && !grow) continue;
        fresh[c].kind = target->cols[c].kind;
        fresh[c].width = target->cols[c].width;
        st = ColBufAlloc(&fresh[c], cap);
    }
    ColBuf& nc = fresh[i];
    if (st == ST_OK) {
        std::memcpy(nc.data, sc.data, static_cast<size_t>(rows) * static_cast<size_t>(nc.width));
        std::memcpy(nc.indicators, sc.indicators, static_cast<size_t>(rows) * sizeof(int16_t));
        if (IsLong(nc)) {
            ClearLongPointers(nc, rows);
            for (int32_t r = 0; r < rows && st == ST_OK; ++r) {
                void* dup = nullptr;
                if (!DupLong(sc, Cell(sc, r), &dup))
                    st = ST_NO_MEMORY;
                else
                    ColBufPutLong(Cell(nc, r), ColBufGetLong(Cell(nc, r)).length, dup);
            }
        }
    }
    if (st != ST_OK) {
        for (uint32_t c = 0; c < n; ++c) ColBufFree(&fresh[c], cap);
        std::free(fresh);
        return st;
    }
    for (uint32_t c = 0; c < n; ++c) {
        if (c != i && !grow) continue;
        ColBufFree(&target->cols[c], target->rowCapacity);
        target->cols[c].data = fresh[c].data;
        target->cols[c].indicators = fresh[c].indicators;
    }
    std::free(fresh);
    target->rowCapacity = cap;
    if (target->rowCount == 0) target->rowCount = rows;
    return ST_OK;
}

StatusCode ColBufSetWidenColumn(ColBufSet* set, uint32_t n, int64_t size, int trim)
{
    if (!set || !Usable(set) || n >= set->colCount || size < 0) return ST_GENERAL_ERROR;
    ColBuf& col = set->cols[n];
    const ValueKindInfo* k = ValueKindInfoOf(col.kind);
    if (!k) return ST_OK;
    if (k->shape == VS_LONG) return WidenLong(set, col, size);
    if (k->fixedWidth >= 0) return ST_OK;   // numbers, dates and times keep their layout

    const size_t oldWidth = static_cast<size_t>(col.width);
    const uint32_t newKind = k->widenTo ? k->widenTo : col.kind;
    // Fixed-width text and bytes change layout only when their values do not
    // fit already (for UTF-16, counted in units).
    if (k->widenTo && static_cast<int64_t>(oldWidth / k->unitBytes) >= size) return ST_OK;
    const int32_t newWidth = ValueKindWidth(newKind, size);
    if (newWidth < 0) return ST_NO_MEMORY;
    if (col.width >= newWidth) return ST_OK;

    ColBuf wide{newKind, newWidth, nullptr, nullptr};
    const StatusCode st = ColBufAlloc(&wide, set->rowCapacity);
    if (st != ST_OK) return st;
    if (set->rowCapacity > 0)
        std::memcpy(wide.indicators, col.indicators, static_cast<size_t>(set->rowCapacity) * sizeof(int16_t));
    for (int32_t r = 0; r < set->rowCount; ++r) {
        if (col.indicators[r] == COLBUF_IND_NULL) continue;
        const uint8_t* from = Cell(col, r);
        uint8_t* to = Cell(wide, r);
        if (!k->widenTo) {
            std::memcpy(to, from, oldWidth);
            continue;
        }
        size_t units = oldWidth / k->unitBytes;
        if (trim && k->text) units = NtsUnits(from, oldWidth, k->unitBytes);
        WritePrefix(to, 4, units);
        std::memcpy(to + 4, from, units * k->unitBytes);
    }
    ColBufFree(&col, set->rowCapacity);
    col = wide;
    return ST_OK;
}

StatusCode ColBufSetGetValue(const ColBufSet* set, int32_t row, uint32_t column, void* buffer, size_t* length)
{
    if (!set || !buffer || !length || !Usable(set) || column >= set->colCount || row < 0 || row >= set->rowCount)
        return ST_GENERAL_ERROR;
    if (*length == 0) return ST_OK;
    const ColBuf& col = set->cols[column];
    if (col.indicators[row] == COLBUF_IND_NULL) {
        *length = 0;
        return ST_OK;
    }
    const Extent e = ValueOf(col, row);
    const size_t n = e.bytes ? (e.size < *length ? e.size : *length) : 0;
    if (n) std::memcpy(buffer, e.bytes, n);
    *length = n;
    return ST_OK;
}

// ---- Narrow text and cuts ----------------------------------------------------

StatusCode ColBufSetToAnsi(ColBufSet* set)
{
    if (!set || !Usable(set)) return ST_GENERAL_ERROR;
    for (uint32_t c = 0; c < set->colCount; ++c) {
        ColBuf& col = set->cols[c];
        StatusCode st = ST_OK;
        switch (col.kind) {
        case VK_WCHAR:
        case VK_WCHAR_NTS:
        case VK_WVARCHAR4: st = InRowToAnsi(set, col); break;
        case VK_WVARCHAR_PTR: st = LongToAnsi(set, col); break;
        default: break;
        }
        if (st != ST_OK) return st;
    }
    return ST_OK;
}

StatusCode ColBufSetCutValues(ColBufSet* set, int64_t n)
{
    if (!set || !Usable(set) || n < 0) return ST_GENERAL_ERROR;
    const uint64_t max = static_cast<uint64_t>(n);
    for (uint32_t c = 0; c < set->colCount; ++c) {
        const ColBuf& before = set->cols[c];
        const ValueKindInfo* k0 = ValueKindInfoOf(before.kind);
        if (!k0) continue;
        if (k0->widenTo) {
            // Fixed-width text cannot be shorter than its cell: it becomes
            // length-prefixed, keeping every value whole, and is then cut.
            const int64_t units = before.width / k0->unitBytes;
            if (units <= n) continue;
            const StatusCode st = ColBufSetWidenColumn(set, c, units + 1, 0);
            if (st != ST_OK) return st;
        }
        ColBuf& col = set->cols[c];
        const ValueKindInfo* k = ValueKindInfoOf(col.kind);
        const uint8_t unit = k->unitBytes;
        const size_t w = static_cast<size_t>(col.width);
        if (k->shape == VS_FIXED) continue;
        if (k->shape == VS_NTS && !(max + 1 < w / unit)) continue;
        for (int32_t r = 0; r < set->rowCount; ++r) {
            if (col.indicators[r] == COLBUF_IND_NULL) continue;
            uint8_t* cell = Cell(col, r);
            switch (k->shape) {
            case VS_PREFIX: {
                const uint64_t stored = ReadPrefix(cell, k->prefixBytes);
                if (stored <= max) break;
                size_t cut = static_cast<size_t>(max);
                if (k->text && cut < PrefixUnits(cell, w, k)) cut = CharBoundary(cell + k->prefixBytes, cut, unit);
                WritePrefix(cell, k->prefixBytes, cut);
                break;
            }
            case VS_LONG: {
                const ColBufLongCell v = ColBufGetLong(cell);
                if (v.length <= max) break;
                size_t cut = static_cast<size_t>(max);
                if (k->text && v.ptr) cut = CharBoundary(static_cast<const uint8_t*>(v.ptr), cut, unit);
                ColBufPutLong(cell, static_cast<uint32_t>(cut), v.ptr);
                break;
            }
            case VS_NTS: {
                if (NtsUnits(cell, w, unit) <= max) break;
                const size_t cut = CharBoundary(cell, static_cast<size_t>(max), unit);
                std::memset(cell + cut * unit, 0, unit);
                break;
            }
            default: break;
            }
        }
    }
    return ST_OK;
}

void ColBufSetDestroy(ColBufSet** set)
{
    if (!set || !*set) return;
    ColBufSetFree(*set);
    free(*set);
    *set = nullptr;
}

namespace {

bool IsFloating(uint32_t kind) { return kind == VK_DOUBLE || kind == VK_FLOAT; }

// Row r of a floating-point column as a double (a float widened), or of a
// text column as the number its whole text spells.
bool NumberOf(const ColBuf& c, int32_t r, double* d)
{
    const uint8_t* cell = ColBufCell(&c, (size_t)r);
    if (c.kind == VK_FLOAT) {
        float f = 0;
        std::memcpy(&f, cell, sizeof f);
        *d = f;
        return true;
    }
    if (c.kind == VK_DOUBLE) {
        std::memcpy(d, cell, sizeof *d);
        return true;
    }
    if (c.kind != VK_CHAR_NTS) return false;
    const char* text = (const char*)cell;
    char* end = nullptr;
    *d = strtod(text, &end);
    return end != text && *end == '\0';
}

// The value of row r of a floating-point column as text, or of a text
// column as a number, in row r of to.
bool ToCopyForm(const ColBuf& from, int32_t r, ColBuf* to)
{
    const uint8_t* cell = ColBufCell(&from, (size_t)r);
    uint8_t* out = ColBufCell(to, (size_t)r);
    if (to->kind == VK_CHAR_NTS) {
        char* text = (char*)out;
        float f = 0;
        double d = 0;
        if (from.kind == VK_FLOAT) std::memcpy(&f, cell, sizeof f);
        else std::memcpy(&d, cell, sizeof d);
        const auto done = from.kind == VK_FLOAT ? std::to_chars(text, text + to->width - 1, f)
                                                : std::to_chars(text, text + to->width - 1, d);
        if (done.ec != std::errc()) return false;
        *done.ptr = '\0';
        return true;
    }
    double d = 0;
    if (!NumberOf(from, r, &d)) return false;
    const float f = (float)d;
    if (to->kind == VK_FLOAT) std::memcpy(out, &f, sizeof f);
    else std::memcpy(out, &d, sizeof d);
    return true;
}

}  // namespace

bool ColBufSetSameNumber(const ColBufSet* A, int32_t a, uint32_t ca, const ColBufSet* B, int32_t b, uint32_t cb)
{
    if (ColBufSetSameValue(A, a, ca, B, b, cb)) return true;
    if (!A || !B || !Usable(A) || !Usable(B) || ca >= A->colCount || cb >= B->colCount) return false;
    if (a < 0 || a >= A->rowCount || b < 0 || b >= B->rowCount) return false;
    const ColBuf& x = A->cols[ca];
    const ColBuf& y = B->cols[cb];
    if (x.indicators[a] == COLBUF_IND_NULL || y.indicators[b] == COLBUF_IND_NULL) return false;
    double dx = 0, dy = 0;
    // Bit for bit: -0 is not 0.
    return NumberOf(x, a, &dx) && NumberOf(y, b, &dy) && std::memcmp(&dx, &dy, sizeof dx) == 0;
}

StatusCode ColBufSetFitFloating(const ColBufSet* copy, ColBufSet* row)
{
    if (!copy || copy->colCount != row->colCount) return ST_OK;
    for (uint32_t col = 0; col < row->colCount; ++col) {
        ColBuf& from = row->cols[col];
        const ColBuf& to = copy->cols[col];
        const bool text = to.kind == VK_CHAR_NTS && IsFloating(from.kind);
        const bool number = IsFloating(to.kind) && from.kind == VK_CHAR_NTS;
        if (!text && !number) continue;
        ColBuf fitted{to.kind, to.width, nullptr, nullptr};
        const StatusCode st = ColBufAlloc(&fitted, row->rowCapacity);
        if (st != ST_OK) return st;
        for (int32_t r = 0; r < row->rowCount; ++r) {
            fitted.indicators[r] = from.indicators[r];
            if (from.indicators[r] == COLBUF_IND_NULL || ToCopyForm(from, r, &fitted)) continue;
            ColBufFree(&fitted, row->rowCapacity);
            return ST_GENERAL_ERROR;
        }
        ColBufFree(&from, row->rowCapacity);
        from = fitted;
    }
    return ST_OK;
}
