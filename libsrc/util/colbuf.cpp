// Row buffers: kind table, width rule, column and set allocation, column
// descriptions.
#include "util/colbuf.h"

#include <sql.h>

#include <climits>
#include <cstdlib>

// These sizes back the fixed widths 6, 6 and 16 that the kind table gives VK_DATE, VK_TIME and
// VK_TIMESTAMP.
static_assert(sizeof(DATE_STRUCT) == 6, "VK_DATE cells hold an ODBC date structure");
static_assert(sizeof(TIME_STRUCT) == 6, "VK_TIME cells hold an ODBC time structure");
static_assert(sizeof(TIMESTAMP_STRUCT) == 16, "VK_TIMESTAMP cells hold an ODBC timestamp structure");

namespace {

// A fixedWidth of kSized makes ValueKindWidth compute the width from the declared size.
constexpr int32_t kSized = -1;   // width follows the declared size

// fixedWidth, shape, unitBytes, prefixBytes, align, text, widenTo
constexpr ValueKindInfo kKinds[VK_COUNT] = {
    /*  0 VK_NONE          */ {1, VS_FIXED, 1, 0, 1, false, 0},
    /*  1 VK_CHAR          */ {kSized, VS_FIXED, 1, 0, 1, true, VK_VARCHAR4},
    /*  2 VK_BIT           */ {1, VS_FIXED, 1, 0, 1, false, 0},
    /*  3 VK_TINYINT       */ {1, VS_FIXED, 1, 0, 1, false, 0},
    /*  4 VK_SHORT         */ {2, VS_FIXED, 1, 0, 1, false, 0},
    /*  5 VK_LONG          */ {4, VS_FIXED, 1, 0, 1, false, 0},
    /*  6 VK_UTINYINT      */ {1, VS_FIXED, 1, 0, 1, false, 0},
    /*  7 VK_USHORT        */ {2, VS_FIXED, 1, 0, 1, false, 0},
    /*  8 VK_ULONG         */ {4, VS_FIXED, 1, 0, 1, false, 0},
    /*  9 VK_FLOAT         */ {4, VS_FIXED, 1, 0, 1, false, 0},
    /* 10 VK_DOUBLE        */ {8, VS_FIXED, 1, 0, 1, false, 0},
    /* 11 VK_DATE          */ {6, VS_FIXED, 1, 0, 1, false, 0},
    /* 12 VK_TIME          */ {6, VS_FIXED, 1, 0, 1, false, 0},
    /* 13 VK_TIMESTAMP     */ {16, VS_FIXED, 1, 0, 1, false, 0},
    /* 14 VK_BINARY        */ {kSized, VS_FIXED, 1, 0, 1, false, VK_VARBINARY4},
    /* 15 VK_VARCHAR_PTR   */ {16, VS_LONG, 1, 0, 8, true, 0},
    /* 16 VK_VARBINARY_PTR */ {16, VS_LONG, 1, 0, 8, false, 0},
    /* 17 VK_CHAR_NTS      */ {kSized, VS_NTS, 1, 0, 1, true, 0},
    /* 18 VK_VARCHAR1      */ {kSized, VS_PREFIX, 1, 1, 1, true, 0},
    /* 19 VK_VARCHAR2      */ {kSized, VS_PREFIX, 1, 2, 2, true, 0},
    /* 20 VK_VARCHAR4      */ {kSized, VS_PREFIX, 1, 4, 4, true, 0},
    /* 21 VK_VARBINARY1    */ {kSized, VS_PREFIX, 1, 1, 1, false, 0},
    /* 22 VK_VARBINARY2    */ {kSized, VS_PREFIX, 1, 2, 2, false, 0},
    /* 23 VK_VARBINARY4    */ {kSized, VS_PREFIX, 1, 4, 4, false, 0},
    /* 24 VK_WCHAR         */ {kSized, VS_FIXED, 2, 0, 1, true, VK_WVARCHAR4},
    /* 25 VK_WCHAR_NTS     */ {kSized, VS_NTS, 2, 0, 1, true, 0},
    /* 26 VK_WVARCHAR_PTR  */ {16, VS_LONG, 2, 0, 8, true, 0},
    /* 27 VK_WVARCHAR4     */ {kSized, VS_PREFIX, 2, 4, 4, true, 0},
};

}  // namespace

// Indexing by code works because the table lists the kinds in code order 0..27.
const ValueKindInfo* ValueKindInfoOf(uint32_t kind)
{
    return kind < VK_COUNT ? &kKinds[kind] : nullptr;
}

int32_t ValueKindWidth(uint32_t kind, int64_t size)
{
    const ValueKindInfo* k = ValueKindInfoOf(kind);
    // Fixed kinds ignore the size, even a negative one.
    if (k && k->fixedWidth >= 0) return k->fixedWidth;
    if (size < 0 || size > INT32_MAX) return VK_WIDTH_REFUSED;
    // An unknown kind takes the size itself as its width, after the same range check.
    if (!k) return static_cast<int32_t>(size);
    // size <= 2^31 keeps every step below far inside int64.
    const int64_t terminator = k->shape == VS_NTS ? k->unitBytes : 0;
    int64_t bytes = k->unitBytes * size + k->prefixBytes + terminator;
    // For VK_VARCHAR4 with size 10: 1 x 10 + 4 = 14, rounded up to 4 gives 16. For VK_WCHAR_NTS
    // with size 5: 2 x 5 + 2 = 12, kept by align 1.
    bytes = (bytes + k->align - 1) / k->align * k->align;
    // Only sizes near INT32_MAX with 2-byte units or a prefix can exceed the i32 width here.
    return bytes > INT32_MAX ? VK_WIDTH_REFUSED : static_cast<int32_t>(bytes);
}

// ---- Columns -----------------------------------------------------------------

StatusCode ColBufAlloc(ColBuf* col, int32_t rows)
{
    if (!col || rows < 0 || col->width < 0) return ST_GENERAL_ERROR;
    // A cell narrower than the kind's smallest value would be read past (its
    // length prefix or long cell does not fit).
    const ValueKindInfo* k = ValueKindInfoOf(col->kind);
    // The smallest width is the width for size 0: 4 for VK_VARCHAR4, 16 for a long kind, and the
    // fixed width for fixed kinds. An unknown kind skips this check.
    if (k && col->width < ValueKindWidth(col->kind, 0)) return ST_GENERAL_ERROR;
    if (rows == 0) {
        col->data = nullptr;
        col->indicators = nullptr;
        return ST_OK;
    }
    // The block is one byte longer than rows x width, so 3 rows of width 16 allocate 49 bytes; an
    // overflow answers ST_NO_MEMORY.
    size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(rows), static_cast<size_t>(col->width), &bytes) ||
        __builtin_add_overflow(bytes, size_t{1}, &bytes))
        return ST_NO_MEMORY;
    // Zeroed data makes every long cell start with length 0 and a NULL pointer, which ColBufFree
    // depends on.
    auto* data = static_cast<uint8_t*>(std::calloc(bytes, 1));
    auto* ind = static_cast<int16_t*>(std::malloc(static_cast<size_t>(rows) * sizeof(int16_t)));
    // Either failure frees both, so the column keeps its earlier NULL buffers.
    if (!data || !ind) {
        std::free(data);
        std::free(ind);
        return ST_NO_MEMORY;
    }
    for (int32_t r = 0; r < rows; ++r) ind[r] = COLBUF_IND_NULL;
    col->data = data;
    col->indicators = ind;
    return ST_OK;
}

void ColBufFree(ColBuf* col, int32_t rows)
{
    if (!col) return;
    const ValueKindInfo* k = ValueKindInfoOf(col->kind);
    // Only long kinds own memory inside their cells; the caller passes the row count because the
    // column does not record it.
    if (k && k->shape == VS_LONG && col->data) {
        for (int32_t r = 0; r < rows; ++r) {
            uint8_t* cell = ColBufCell(col, static_cast<size_t>(r));
            const ColBufLongCell c = ColBufGetLong(cell);
            if (c.ptr) {
                std::free(c.ptr);
                // The cell keeps its length but stops pointing at the freed buffer.
                ColBufPutLong(cell, c.length, nullptr);
            }
        }
    }
    std::free(col->data);
    std::free(col->indicators);
    col->data = nullptr;
    col->indicators = nullptr;
}

ColBuf* ColBufsAlloc(size_t n)
{
    // n = 0 still allocates one entry, so NULL means only that memory ran out.
    return static_cast<ColBuf*>(std::calloc(n ? n : 1, sizeof(ColBuf)));
}

// ---- Sets --------------------------------------------------------------------

StatusCode ColBufSetInit(ColBufSet* set, uint32_t n)
{
    if (!set || n > UINT16_MAX) return ST_GENERAL_ERROR;
    ColBuf* cols = nullptr;
    if (n > 0) {
        cols = static_cast<ColBuf*>(std::calloc(n, sizeof(ColBuf)));
        if (!cols) return ST_NO_MEMORY;
    }
    // Any earlier column array is overwritten, not freed: the set must be freed or fresh
    // beforehand.
    set->cols = cols;
    set->colCapacity = static_cast<uint16_t>(n);
    set->colCount = 0;
    set->rowCapacity = 0;
    set->rowCount = 0;
    return ST_OK;
}

StatusCode ColBufSetAlloc(ColBufSet* set, int32_t rows)
{
    if (!set || rows < 0 || set->colCount > set->colCapacity) return ST_GENERAL_ERROR;
    // A used column that already holds buffers makes the whole call refuse before anything is
    // allocated.
    for (uint32_t c = 0; c < set->colCount; ++c)
        if (set->cols[c].data || set->cols[c].indicators) return ST_GENERAL_ERROR;
    // Zero rows allocate nothing but still set the row capacity to 0.
    if (rows > 0) {
        for (uint32_t c = 0; c < set->colCount; ++c) {
            const StatusCode st = ColBufAlloc(&set->cols[c], rows);
            if (st != ST_OK) {
                // Leave no half-sized set behind.
                for (uint32_t d = 0; d < c; ++d) ColBufFree(&set->cols[d], 0);
                return st;
            }
        }
    }
    // The row count is left as it was; only the capacity reflects the allocation.
    set->rowCapacity = rows;
    return ST_OK;
}

void ColBufSetFree(ColBufSet* set)
{
    if (!set) return;
    // All colCapacity entries are walked, not just colCount; unused entries from calloc hold NULL
    // buffers and free nothing.
    if (set->cols)
        for (uint32_t c = 0; c < set->colCapacity; ++c) ColBufFree(&set->cols[c], set->rowCapacity);
    std::free(set->cols);
    set->cols = nullptr;
    set->colCapacity = 0;
    set->colCount = 0;
    set->rowCapacity = 0;
    set->rowCount = 0;
}

// ---- Column descriptions -----------------------------------------------------

ColDesc* ColDescsAlloc(size_t n)
{
    // The zeroed array starts every text pointer as NULL, so ColDescsFree can free any of them.
    return static_cast<ColDesc*>(std::calloc(n ? n : 1, sizeof(ColDesc)));
}

void ColDescsFree(ColDesc* descs, size_t n)
{
    if (!descs) return;
    for (size_t i = 0; i < n; ++i) {
        // Only the four pointer texts are heap-owned; name is stored inline.
        std::free(descs[i].catalogName);
        std::free(descs[i].schemaName);
        std::free(descs[i].baseTableName);
        std::free(descs[i].label);
    }
    std::free(descs);
}

StatusCode ColBufSetFromDescs(const ColDesc* descs, uint32_t n, int32_t rows, ColBufSet* set)
{
    if (!set || (n > 0 && !descs) || rows < 0 || n > UINT16_MAX) return ST_GENERAL_ERROR;
    // Every width is checked before any allocation, so a refused width leaves the set untouched.
    for (uint32_t i = 0; i < n; ++i) {
        if (descs[i].octetLength < 0) return ST_GENERAL_ERROR;
        // A width that does not fit is reported as ST_NO_MEMORY, not as a bad argument.
        if (ValueKindWidth(static_cast<uint32_t>(descs[i].valueKind), descs[i].octetLength) < 0)
            return ST_NO_MEMORY;
    }
    const StatusCode st = ColBufSetInit(set, n);
    if (st != ST_OK) return st;
    for (uint32_t i = 0; i < n; ++i) {
        ColBuf& col = set->cols[i];
        col.kind = static_cast<uint32_t>(descs[i].valueKind);
        // The same inputs passed the check above, so this width cannot be refused.
        col.width = ValueKindWidth(col.kind, descs[i].octetLength);
    }
    // colCount must be set before ColBufSetAlloc, which allocates only the used columns.
    set->colCount = static_cast<uint16_t>(n);
    const StatusCode ast = ColBufSetAlloc(set, rows);
    // On allocation failure the whole set is freed, leaving it cleared.
    if (ast != ST_OK) ColBufSetFree(set);
    return ast;
}
