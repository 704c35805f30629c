// Data-set cache: temporary files, the fill, windows and the row codec.
#include "scrs/dsc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "platform/pf_sys.h"
#include "util/colbuf_ops.h"
#include "util/log.h"

static_assert(std::endian::native == std::endian::little, "the files hold the machine's little-endian integers");
static_assert(sizeof(off_t) == 8, "offsets in the cache's files pass 2 GiB");
static_assert(sizeof(ColBufLongCell) == 16, "a long value's element is the 16-byte long cell");

// Why this thread's last spill failed (the directory missing, read-only or
// full), for the failing call's diagnostic.
static thread_local std::string t_failure;

namespace {

// ---- Layout ------------------------------------------------------------------

constexpr off_t kFileHeaderBytes = 8;   // column count, row count
constexpr off_t kColHeaderBytes = 8;    // kind, width
constexpr off_t kIndexEntryBytes = 8;   // one i64 data-file offset per row
static_assert(sizeof(int64_t) == kIndexEntryBytes && sizeof(uint32_t) + sizeof(int32_t) == kFileHeaderBytes &&
                  sizeof(uint32_t) + sizeof(int32_t) == kColHeaderBytes,
              "file layout widths");

// Wider in-row elements come only from a damaged header (the agent's widest is
// about 120 KB); the bound keeps a window's allocation sane.
constexpr int32_t kMaxElementWidth = 1 << 24;

// Names tried per temporary file before giving up on a directory that is
// somehow full of our names.
constexpr int kTempNameAttempts = 1000;

// The fields of the fixed-layout kinds in memory order: bytes, negative when
// signed; 0 ends the list. Fields narrower than 4 bytes travel in 32-bit slots.
struct FieldList {
    int8_t f[8];
};
constexpr FieldList kFields[VK_COUNT] = {
    /*  0 VK_NONE      */ {{}},
    /*  1              */ {{}},
    /*  2 VK_BIT       */ {{1}},
    /*  3 VK_TINYINT   */ {{-1}},
    /*  4 VK_SHORT     */ {{-2}},
    /*  5 VK_LONG      */ {{4}},
    /*  6 VK_UTINYINT  */ {{1}},
    /*  7 VK_USHORT    */ {{2}},
    /*  8 VK_ULONG     */ {{4}},
    /*  9 VK_FLOAT     */ {{4}},
    /* 10 VK_DOUBLE    */ {{8}},
    /* 11 VK_DATE      */ {{-2, 2, 2}},
    /* 12 VK_TIME      */ {{2, 2, 2}},
    /* 13 VK_TIMESTAMP */ {{-2, 2, 2, 2, 2, 2, 4}},
};

constexpr int FieldBytes(uint32_t kind)
{
    int n = 0;
    for (int8_t f : kFields[kind].f) n += f < 0 ? -f : f;
    return n;
}
static_assert(FieldBytes(VK_DATE) == 6 && FieldBytes(VK_TIME) == 6 && FieldBytes(VK_TIMESTAMP) == 16 &&
                  FieldBytes(VK_DOUBLE) == 8 && FieldBytes(VK_SHORT) == 2,
              "the fields cover the kinds' cells");

// A column header this cache could have written: a known kind with its own
// width for fixed layouts, a sane width for sized ones.
bool SaneColumn(uint32_t kind, int32_t width)
{
    const ValueKindInfo* k = ValueKindInfoOf(kind);
    if (!k) return false;
    if (k->fixedWidth >= 0) return width == k->fixedWidth;
    return width >= ValueKindWidth(kind, 0) && width <= kMaxElementWidth;
}

// A buffer whose rows can be written: columns of sane layout, counts that
// agree, buffers behind them.
bool Writable(const ColBufSet* s)
{
    if (s->colCount == 0 || !s->cols || s->colCount > s->colCapacity || s->rowCount < 0 ||
        s->rowCount > s->rowCapacity)
        return false;
    for (uint32_t c = 0; c < s->colCount; ++c) {
        const ColBuf& col = s->cols[c];
        if (!SaneColumn(col.kind, col.width) || (s->rowCapacity > 0 && (!col.data || !col.indicators))) return false;
    }
    return true;
}

// Size of the file behind the stream, pending writes included.
bool SizeOf(FILE* f, off_t* size)
{
    struct stat st{};
    if (std::fflush(f) != 0 || fstat(fileno(f), &st) != 0) return false;
    *size = st.st_size;
    return true;
}

bool Truncate(FILE* f)
{
    return fseeko(f, 0, SEEK_SET) == 0 && ftruncate(fileno(f), 0) == 0;
}

constexpr size_t DSC_STREAM_BUFFER = 1 << 16;
// In an index entry: the row was rewritten in place, its cells lie elsewhere.
constexpr int64_t kMovedRow = int64_t{1} << 62;

// ---- Codec -------------------------------------------------------------------
// Each step writes the value from memory (XF_WRITE) or reads it into the same
// memory (XF_READ); any other direction fails.

struct XFSTREAM {
    int direction;
    FILE* file;
    off_t size;   // reading: the file's size, which bounds every length read
    off_t pos;    // writing: where the stream stands; reading: the offset the next byte comes from
    // Reading: bytes [bufAt, bufAt + bufLen) of the file, read ahead in one
    // system call into the thread's read-ahead room `slot`, so that a field
    // costs a copy and a random read one seek.
    int slot = 0;   // 0 the data file, 1 the index file
    const uint8_t* buf = nullptr;   // that room's bytes (a thread-local lookup per field costs more than the copy)
    off_t bufAt = 0;
    size_t bufLen = 0;
    size_t chunk = DSC_STREAM_BUFFER;   // bytes read ahead at least
    // Writing: when set, bytes gather here and go to the file a block at a
    // time (Drain), instead of one library call per field.
    struct GatherRoom* gather = nullptr;
};

// The read-ahead room of this thread's reads (a cache is used on its caller's
// thread), kept between reads so that a read neither allocates nor clears it.
struct AheadRoom {
    std::unique_ptr<uint8_t[]> p;
    size_t cap = 0;
};
thread_local AheadRoom t_ahead[2];
// The room written rows gather in before they go to the data and index files:
// a field is appended with a bounds check and a copy.
struct GatherRoom {
    std::unique_ptr<uint8_t[]> p;
    size_t len = 0;
    size_t cap = 0;
};
thread_local GatherRoom t_gather[2];
// More room than this is given back after a read or a write (a long value
// needed it).
constexpr size_t kKeptRoom = size_t{4} << 20;

void TrimRoom()
{
    for (AheadRoom& a : t_ahead)
        if (a.cap > kKeptRoom) a = AheadRoom{};
    for (GatherRoom& g : t_gather) {
        g.len = 0;
        if (g.cap > kKeptRoom) g = GatherRoom{};
    }
}

// Brings at least n bytes from xs->pos into the read-ahead buffer (fewer at
// the file's end: false). The stream must have been flushed (SizeOf).
bool Refill(XFSTREAM* xs, size_t n)
{
    const size_t want = std::max(n, xs->chunk);
    AheadRoom& a = t_ahead[xs->slot];
    xs->bufAt = xs->pos;
    xs->bufLen = 0;
    xs->buf = nullptr;
    if (a.cap < want) {
        a = AheadRoom{};
        a.p.reset(new (std::nothrow) uint8_t[want]);
        if (!a.p) return false;
        a.cap = want;
    }
    xs->buf = a.p.get();
    const int fd = fileno(xs->file);
    while (xs->bufLen < want) {
        const ssize_t got = pread(fd, a.p.get() + xs->bufLen, want - xs->bufLen, xs->pos + (off_t)xs->bufLen);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        xs->bufLen += static_cast<size_t>(got);
    }
    return xs->bufLen >= n;
}

// Copies n bytes; the sizes of slots and numbers are copied inline.
inline void CopyField(void* to, const void* from, size_t n)
{
    if (n == 4) std::memcpy(to, from, 4);
    else if (n == 8) std::memcpy(to, from, 8);
    else std::memcpy(to, from, n);
}

// Room for at least n more bytes behind what the room holds; NULL when memory
// runs out.
uint8_t* RoomFor(GatherRoom* g, size_t n)
{
    if (g->cap - g->len < n) {
        const size_t cap = std::max({g->cap * 2, g->len + n, size_t{1} << 17});
        std::unique_ptr<uint8_t[]> more(new (std::nothrow) uint8_t[cap]);
        if (!more) return nullptr;
        if (g->len) std::memcpy(more.get(), g->p.get(), g->len);
        g->p = std::move(more);
        g->cap = cap;
    }
    return g->p.get() + g->len;
}

bool Gather(GatherRoom* g, const void* p, size_t n)
{
    uint8_t* to = RoomFor(g, n);
    if (!to) return false;
    CopyField(to, p, n);
    g->len += n;
    return true;
}

// The next n bytes of a read, read ahead into the buffer when it does not
// hold them; NULL when the file ends first. The bytes stay valid until the
// next call.
inline const uint8_t* Take(XFSTREAM* xs, size_t n)
{
    if ((xs->pos < xs->bufAt || static_cast<uint64_t>(xs->pos - xs->bufAt) + n > xs->bufLen) && !Refill(xs, n))
        return nullptr;
    const uint8_t* p = xs->buf + (xs->pos - xs->bufAt);
    xs->pos += static_cast<off_t>(n);
    return p;
}

// A cache's streams belong to one cursor on one thread: the unlocked form
// spares a lock per field.
bool xf_io(XFSTREAM* xs, void* p, size_t n)
{
    if (n == 0) return xs->direction == XF_WRITE || xs->direction == XF_READ;
    if (xs->direction == XF_WRITE) {
        if (xs->gather) {
            if (!Gather(xs->gather, p, n)) return false;
        } else if (fwrite_unlocked(p, 1, n, xs->file) != n) {
            return false;
        }
    } else if (xs->direction == XF_READ) {
        const uint8_t* from = Take(xs, n);
        if (!from) return false;
        CopyField(p, from, n);
        return true;
    } else {
        return false;
    }
    xs->pos += (off_t)n;
    return true;
}

// Writes what a gathering stream holds; at least `keep` bytes may stay.
bool Drain(XFSTREAM* xs, size_t keep = 0)
{
    GatherRoom* g = xs->gather;
    if (!g || g->len <= keep) return true;
    const bool ok = fwrite_unlocked(g->p.get(), 1, g->len, xs->file) == g->len;
    g->len = 0;
    return ok;
}

// A 1- or 2-byte field widened to its 32-bit slot.
inline int32_t SlotOf(const uint8_t* field, int bytes, bool isSigned)
{
    if (bytes == 1) return isSigned ? static_cast<int8_t>(field[0]) : field[0];
    uint16_t v;
    std::memcpy(&v, field, 2);
    return isSigned ? static_cast<int16_t>(v) : v;
}

// A field of 1 or 2 bytes in a 32-bit slot: extended on the way out, cut back
// to its width on the way in.
bool xf_slot(XFSTREAM* xs, void* field, int bytes, bool isSigned)
{
    int32_t slot = 0;
    if (xs->direction == XF_WRITE) slot = SlotOf(static_cast<const uint8_t*>(field), bytes, isSigned);
    if (!xf_io(xs, &slot, sizeof slot)) return false;
    if (xs->direction == XF_READ) std::memcpy(field, &slot, static_cast<size_t>(bytes));   // the low bytes
    return true;
}

// Bytes left in the file being read from its current position.
bool Fits(XFSTREAM* xs, uint64_t bytes)
{
    const off_t at = xs->pos;
    return at >= 0 && at <= xs->size && bytes <= static_cast<uint64_t>(xs->size - at);
}

// A length prefix travels in a 32-bit slot, its units behind it. The length
// must fit its prefix and the element whichever side it came from: *bytes
// the units' bytes.
bool PrefixFits(const ValueKindInfo* k, uint32_t units, int32_t width, uint64_t* bytes)
{
    const uint64_t maxUnits = k->prefixBytes >= 4 ? UINT32_MAX : (uint64_t{1} << (8 * k->prefixBytes)) - 1;
    *bytes = static_cast<uint64_t>(units) * k->unitBytes;
    return units <= maxUnits && *bytes + k->prefixBytes <= static_cast<uint64_t>(width);
}

// A long cell's value: i32 length (units), then the bytes. Reading allocates
// the value for the cell (text with a terminating NUL unit, binary exactly).
bool xf_long(XFSTREAM* xs, uint32_t kind, const ValueKindInfo* k, uint8_t* cell)
{
    const ColBufLongCell c = ColBufGetLong(cell);
    int32_t len = 0;
    if (xs->direction == XF_WRITE) {
        if (c.length > INT32_MAX || (c.length > 0 && !c.ptr)) return false;
        len = static_cast<int32_t>(c.length);
    }
    if (!xf_io(xs, &len, sizeof len) || len < 0) return false;
    const size_t bytes = static_cast<size_t>(len) * k->unitBytes;
    if (xs->direction == XF_WRITE) return xf_io(xs, c.ptr, bytes);

    if (!Fits(xs, bytes)) return false;
    const size_t term = kind == VK_VARBINARY_PTR ? 0 : k->unitBytes;
    uint8_t* p = nullptr;
    if (bytes + term > 0 && !(p = static_cast<uint8_t*>(std::malloc(bytes + term)))) return false;
    if (!xf_io(xs, p, bytes)) {
        std::free(p);
        return false;
    }
    if (term) std::memset(p + bytes, 0, term);
    std::free(c.ptr);
    ColBufPutLong(cell, static_cast<uint32_t>(len), p);
    return true;
}

// A cell of any kind but a long value, read at one go: the indicator's slot,
// then (indicator 0) sized text and bytes as the whole element, a prefixed
// value as its length and units, a fixed layout field by field, fields under
// 4 bytes in 32-bit slots. False when the file ends inside the cell or its
// length is out of bounds.
bool ReadCell(XFSTREAM* xs, ColBuf* col, int32_t row, const ValueKindInfo* k)
{
    const uint8_t* p = Take(xs, 4);
    if (!p) return false;
    int16_t* ind = &col->indicators[row];
    std::memcpy(ind, p, 2);   // the slot's low bytes
    if (*ind != COLBUF_IND_VALUE) return true;
    uint8_t* cell = ColBufCell(col, static_cast<size_t>(row));
    if (k->shape == VS_PREFIX) {
        uint32_t units = 0;
        if (!(p = Take(xs, 4))) return false;
        std::memcpy(&units, p, 4);
        uint64_t bytes = 0;
        if (!PrefixFits(k, units, col->width, &bytes)) return false;
        if (!(p = Take(xs, static_cast<size_t>(bytes)))) return false;
        std::memcpy(cell, &units, k->prefixBytes);
        std::memcpy(cell + k->prefixBytes, p, static_cast<size_t>(bytes));
        return true;
    }
    if (k->fixedWidth < 0) {
        if (!(p = Take(xs, static_cast<size_t>(col->width)))) return false;
        std::memcpy(cell, p, static_cast<size_t>(col->width));
        return true;
    }
    for (int8_t f : kFields[col->kind].f) {
        if (f == 0) break;
        const int bytes = f < 0 ? -f : f;
        if (!(p = Take(xs, bytes >= 4 ? static_cast<size_t>(bytes) : 4))) return false;
        CopyField(cell, p, static_cast<size_t>(bytes));
        cell += bytes;
    }
    return true;
}

// A cell of any kind but a long value written into the gathering room at one
// go, laid out as ReadCell reads it. False when memory runs out or a length
// does not fit its element.
bool WriteCell(XFSTREAM* xs, ColBuf* col, int32_t row, const ValueKindInfo* k)
{
    if (!xs->gather) return false;
    const size_t most = 4 + (k->shape == VS_PREFIX    ? 4 + static_cast<size_t>(col->width)
                             : k->fixedWidth < 0 ? static_cast<size_t>(col->width)
                                                      : 4 * sizeof kFields[0].f);
    uint8_t* const start = RoomFor(xs->gather, most);
    if (!start) return false;
    uint8_t* q = start;
    const int16_t ind = col->indicators[row];
    const int32_t indSlot = ind;
    std::memcpy(q, &indSlot, 4);
    q += 4;
    if (ind == COLBUF_IND_VALUE) {
        const uint8_t* cell = ColBufCell(col, static_cast<size_t>(row));
        if (k->shape == VS_PREFIX) {
            uint32_t units = 0;
            std::memcpy(&units, cell, k->prefixBytes);
            uint64_t bytes = 0;
            if (!PrefixFits(k, units, col->width, &bytes)) return false;
            std::memcpy(q, &units, 4);
            std::memcpy(q + 4, cell + k->prefixBytes, static_cast<size_t>(bytes));
            q += 4 + bytes;
        } else if (k->fixedWidth < 0) {
            std::memcpy(q, cell, static_cast<size_t>(col->width));
            q += col->width;
        } else {
            for (int8_t f : kFields[col->kind].f) {
                if (f == 0) break;
                const int bytes = f < 0 ? -f : f;
                if (bytes >= 4) {
                    CopyField(q, cell, static_cast<size_t>(bytes));
                    q += bytes;
                } else {
                    const int32_t slot = SlotOf(cell, bytes, f < 0);
                    std::memcpy(q, &slot, 4);
                    q += 4;
                }
                cell += bytes;
            }
        }
    }
    const size_t n = static_cast<size_t>(q - start);
    xs->gather->len += n;
    xs->pos += static_cast<off_t>(n);
    return true;
}

// One cell: the indicator, then the value when the indicator is 0. Written
// cells gather (xf_rows sets the room); a long value goes step by step.
bool xf_cell(XFSTREAM* xs, ColBuf* col, int32_t row)
{
    const ValueKindInfo* k = ValueKindInfoOf(col->kind);
    if (!k) return false;
    if (k->shape != VS_LONG) {
        if (xs->direction == XF_READ) return ReadCell(xs, col, row, k);
        return xs->direction == XF_WRITE && WriteCell(xs, col, row, k);
    }
    int16_t* ind = &col->indicators[row];
    if (!xf_slot(xs, ind, 2, true)) return false;
    if (*ind != COLBUF_IND_VALUE) return true;
    return xf_long(xs, col->kind, k, ColBufCell(col, static_cast<size_t>(row)));
}

bool xf_header(XFSTREAM* xs, uint32_t* cols, int32_t* rows)
{
    return xf_io(xs, cols, sizeof *cols) && xf_io(xs, rows, sizeof *rows);
}

bool xf_colheader(XFSTREAM* xs, uint32_t* kind, int32_t* width)
{
    return xf_io(xs, kind, sizeof *kind) && xf_io(xs, width, sizeof *width) && SaneColumn(*kind, *width);
}

// The row loop: stored rows [fileRow, fileRow + count) to or from buffer rows
// [bufRow, bufRow + count). Writing appends the cells to the data file, puts
// each row's offset at its index entry, and then names the rows in the header
// (so a write that fails midway leaves the stored count as it was): the
// rows up to the last one written, or stored when given (a row rewritten in
// place: its index entry carries kMovedRow). Reading follows the index: the
// first row and every row rewritten in place or following one lie where
// their entries say, any other row must begin where the row before it ended.
bool xf_rows(XFSTREAM* xs, FILE* index, ColBufSet* rows, int32_t fileRow, int32_t bufRow, int32_t count,
             int32_t stored = -1)
{
    XFSTREAM ix{xs->direction, index, 0, 0};
    FILE* data = xs->file;
    // Written rows gather and go to the files a block at a time.
    constexpr size_t kGatherBytes = size_t{64} << 10;
    struct Gathering {
        XFSTREAM* xs;
        ~Gathering()
        {
            xs->gather = nullptr;
            TrimRoom();
        }
    } gathering{xs};
    if (xs->direction == XF_WRITE) {
        xs->gather = &t_gather[0];
        ix.gather = &t_gather[1];
    }
    // Reading: the entries of the rows asked for, at one go.
    ix.slot = 1;
    ix.chunk = static_cast<size_t>(std::max(count, 1)) * kIndexEntryBytes;
    if (xs->direction == XF_READ) ix.pos = static_cast<off_t>(fileRow) * kIndexEntryBytes;
    else if (fseeko(index, static_cast<off_t>(fileRow) * kIndexEntryBytes, SEEK_SET) != 0) return false;
    if (xs->direction == XF_WRITE) {
        // Where each row starts is counted from here: asking the stream for
        // its position at every row costs a lock and a seek call.
        if (fseeko(data, 0, SEEK_END) != 0 || (xs->pos = ftello(data)) < 0) return false;
    }
    const off_t rowsStart = kFileHeaderBytes + kColHeaderBytes * rows->colCount;
    bool afterMoved = true;
    for (int32_t i = 0; i < count; ++i) {
        if (xs->direction == XF_READ) {
            int64_t at = 0;
            if (!xf_io(&ix, &at, sizeof at)) return false;
            const bool moved = (at & kMovedRow) != 0;
            at &= ~kMovedRow;
            if (at < rowsStart || at >= xs->size) return false;
            if (moved || afterMoved) {
                xs->pos = at;
            } else if (at != xs->pos) {
                return false;
            }
            afterMoved = moved;
        }
        if (xs->direction == XF_WRITE) {
            int64_t at = xs->pos;
            if (stored >= 0) at |= kMovedRow;
            if (!xf_io(&ix, &at, sizeof at)) return false;
        }
        for (uint32_t c = 0; c < rows->colCount; ++c)
            if (!xf_cell(xs, &rows->cols[c], bufRow + i)) return false;
        if (xs->direction == XF_WRITE && !(Drain(xs, kGatherBytes) && Drain(&ix, kGatherBytes))) return false;
    }
    if (xs->direction == XF_READ) return true;
    if (!Drain(xs) || !Drain(&ix)) return false;
    xs->gather = nullptr;
    uint32_t cols = rows->colCount;
    if (stored < 0) stored = fileRow + count;
    return fseeko(data, 0, SEEK_SET) == 0 && xf_header(xs, &cols, &stored) && std::fflush(data) == 0 &&
           std::fflush(index) == 0;
}

// Whether the index file has an entry for each of stored rows.
bool IndexHolds(FILE* index, int32_t stored)
{
    off_t indexSize = 0;
    return SizeOf(index, &indexSize) && stored <= indexSize / kIndexEntryBytes;
}

// Bytes to read ahead for count rows of the buffer's columns: the rows' cells
// (long values aside) with one read when they fit a few MiB.
size_t ReadAheadFor(const ColBufSet* rows, int64_t count)
{
    uint64_t rowBytes = 0;
    for (uint32_t c = 0; c < rows->colCount; ++c) rowBytes += 8 + static_cast<uint64_t>(rows->cols[c].width);
    return static_cast<size_t>(std::clamp<uint64_t>(rowBytes * static_cast<uint64_t>(count), 4096, 4u << 20));
}

// The rows stored in the files when they are laid out as the buffer's columns; -1 when not.
int32_t StoredLike(FILE* data, const ColBufSet* rows)
{
    XFSTREAM rd{XF_READ, data, 0, 0};
    rd.chunk = kFileHeaderBytes + kColHeaderBytes * rows->colCount;
    uint32_t cols = 0;
    int32_t stored = 0;
    if (!SizeOf(data, &rd.size) || !xf_header(&rd, &cols, &stored)) return -1;
    if (cols != rows->colCount || stored < 0) return -1;
    for (uint32_t c = 0; c < cols; ++c) {
        uint32_t kind = 0;
        int32_t width = 0;
        if (!xf_colheader(&rd, &kind, &width) || kind != rows->cols[c].kind || width != rows->cols[c].width)
            return -1;
    }
    return stored;
}

// Makes the loaded window (rows, whose row 0 is stored row oldStart) the
// window of up to window rows from newStart: the rows both share move in
// memory, and only the others are read. A forward pass would otherwise read
// every row a second time. 1 done; 0 when the windows share no rows or the
// buffer cannot serve (long values, too little room), nothing changed; -1
// when a read fails, the buffer then emptied.
int ShiftWindow(FILE* data, FILE* index, ColBufSet* rows, int32_t oldStart, int32_t newStart, int32_t window)
{
    if (oldStart < 0 || rows->rowCount <= 0 || ColBufSetHasLong(rows)) return 0;
    const int64_t oldEnd = static_cast<int64_t>(oldStart) + rows->rowCount;
    // A jump away from the loaded window leaves the files' header to the full read.
    if (std::max<int64_t>(oldStart, newStart) >= std::min<int64_t>(oldEnd, static_cast<int64_t>(newStart) + window))
        return 0;
    const int32_t stored = StoredLike(data, rows);
    if (stored <= newStart || !IndexHolds(index, stored)) return 0;
    const int32_t count = std::min(stored - newStart, window);
    const int64_t newEnd = static_cast<int64_t>(newStart) + count;
    const int64_t keepFrom = std::max<int64_t>(oldStart, newStart), keepTo = std::min(oldEnd, newEnd);
    if (keepFrom >= keepTo || count > rows->rowCapacity) return 0;

    for (uint32_t c = 0; c < rows->colCount; ++c) {
        ColBuf* col = &rows->cols[c];
        const size_t n = static_cast<size_t>(keepTo - keepFrom);
        std::memmove(ColBufCell(col, static_cast<size_t>(keepFrom - newStart)),
                     ColBufCell(col, static_cast<size_t>(keepFrom - oldStart)), n * static_cast<size_t>(col->width));
        std::memmove(col->indicators + (keepFrom - newStart), col->indicators + (keepFrom - oldStart),
                     n * sizeof(int16_t));
    }
    // The rows before and after the shared ones, each read into cells as
    // clean as a new buffer's.
    const int64_t reads[2][2] = {{newStart, keepFrom}, {keepTo, newEnd}};
    for (const auto& r : reads) {
        const int64_t n = r[1] - r[0];
        if (n <= 0) continue;
        for (uint32_t c = 0; c < rows->colCount; ++c) {
            ColBuf* col = &rows->cols[c];
            std::memset(ColBufCell(col, static_cast<size_t>(r[0] - newStart)), 0,
                        static_cast<size_t>(n) * static_cast<size_t>(col->width));
        }
        XFSTREAM xs{XF_READ, data, 0, 0};
        xs.chunk = ReadAheadFor(rows, n);
        if (!SizeOf(data, &xs.size) || !xf_rows(&xs, index, rows, static_cast<int32_t>(r[0]),
                                                 static_cast<int32_t>(r[0] - newStart), static_cast<int32_t>(n))) {
            ColBufSetFree(rows);
            return -1;
        }
    }
    rows->rowCount = count;
    return 1;
}

// Reads stored rows [first, first + most) into the empty buffer; every count
// is checked against what the files can hold before anything is allocated.
bool ReadRows(XFSTREAM* xs, FILE* index, ColBufSet* rows, int32_t first, int32_t most)
{
    uint32_t cols = 0;
    int32_t stored = 0;
    if (!SizeOf(xs->file, &xs->size)) return false;
    xs->pos = 0;
    xs->chunk = 4096;   // the headers
    if (!xf_header(xs, &cols, &stored)) return false;
    if (cols == 0 || cols > UINT16_MAX || stored < 0 || first >= stored || !IndexHolds(index, stored)) return false;
    const int32_t count = most > 0 ? std::min(stored - first, most) : stored - first;
    if (ColBufSetInit(rows, cols) != ST_OK) return false;
    rows->colCount = static_cast<uint16_t>(cols);
    rows->rowCapacity = count;
    for (uint32_t c = 0; c < cols; ++c) {
        ColBuf* col = &rows->cols[c];
        if (!xf_colheader(xs, &col->kind, &col->width) || ColBufAlloc(col, count) != ST_OK) return false;
    }
    xs->chunk = ReadAheadFor(rows, count);
    if (!xf_rows(xs, index, rows, first, 0, count)) return false;
    rows->rowCount = count;
    return true;
}

// ---- Fill --------------------------------------------------------------------

using FetchFn = StatusCode (*)(AgentHandle, uint16_t, ColBufSet*);

// Appends a batch, doubling the room when it runs out, so that many small
// batches (one row per fetch for long values) copy each row only a few times.
StatusCode AppendRows(ColBufSet* rows, ColBufSet* more)
{
    const int64_t need = static_cast<int64_t>(rows->rowCount) + more->rowCount;
    if (need > INT32_MAX) return ST_NO_MEMORY;
    if (need > rows->rowCapacity) {
        const int64_t cap = std::max<int64_t>(need, DSC_SPILL_ROWS + DSC_BATCH_ROWS);
        const int64_t room = std::min(std::max(need, 2 * static_cast<int64_t>(rows->rowCapacity)), cap);
        ColBufSet grown{};
        ColBufSet* g = &grown;
        StatusCode st = ColBufSetMakeLike(&g, rows, static_cast<int32_t>(room));
        if (st == ST_OK && (st = ColBufSetAppend(&grown, rows)) != ST_OK) ColBufSetFree(&grown);
        if (st != ST_OK) return st;
        ColBufSetFree(rows);
        *rows = grown;
    }
    return ColBufSetAppend(rows, more);
}

// One fetch of up to DSC_BATCH_ROWS rows added to rows: straight into rows
// while it has no room, else through a batch buffer whose rows move over. A
// failing fetch adds nothing.
StatusCode FetchBatch(FetchFn fetch, AgentHandle stmt, ColBufSet* rows, int32_t* batch)
{
    *batch = 0;
    if (rows->rowCapacity == 0) {
        const StatusCode st = fetch(stmt, static_cast<uint16_t>(DSC_BATCH_ROWS), rows);
        if (st != ST_OK) ColBufSetFree(rows);
        else *batch = rows->rowCount;
        return st;
    }
    ColBufSet more{};
    StatusCode st = fetch(stmt, static_cast<uint16_t>(DSC_BATCH_ROWS), &more);
    if (st == ST_OK && more.rowCount > 0) st = AppendRows(rows, &more);
    if (st == ST_OK) *batch = more.rowCount;
    ColBufSetFree(&more);
    return st;
}

// Writes the rows in memory to the files (opening them on the first write)
// and empties the buffer; *stored counts the rows the files hold. When the
// write fails the buffer's rows are lost and not counted. With keepRoom the
// buffer keeps its allocation for the next rows, unless long values would
// have to be freed one by one.
StatusCode Spill(DSC* d, ColBufSet* rows, int32_t* stored, bool keepRoom)
{
    StatusCode st = ST_OK;
    if (static_cast<int64_t>(*stored) + rows->rowCount > INT32_MAX)
        st = ST_GENERAL_ERROR;
    else if (d->state == DSC_IN_FILES)
        st = xf_append_rows(d->data, d->index, rows) ? ST_OK : ST_GENERAL_ERROR;
    else if ((st = dsc_Open(d)) == ST_OK) {
        if (xf_rowset(XF_WRITE, d->data, d->index, rows, 0, 0)) d->state = DSC_IN_FILES;
        else st = ST_GENERAL_ERROR;
    }
    if (st != ST_OK && d->data && t_failure.empty())
        t_failure = "Writing the cursor's temporary files in " + pf_TempDir() + " failed: " + std::strerror(errno);
    if (st == ST_OK) *stored += rows->rowCount;
    if (st == ST_OK && keepRoom && !ColBufSetHasLong(rows)) rows->rowCount = 0;
    else ColBufSetFree(rows);
    return st;
}

uint32_t TickMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace

// ---- Temporary files ---------------------------------------------------------

FILE* dsc_OpenTempFile(uint32_t* counter)
{
    if (!counter) return nullptr;
    std::string dir = pf_TempDir();
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "/kvttmp%x-%x-%x", TickMs(), static_cast<unsigned>(pf_ThreadId()),
                      (*counter)++);
        const std::string path = dir + name;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        // Unlinked at once: the file lives only as long as its stream, however
        // the process ends. The umask may only have taken bits away.
        if (unlink(path.c_str()) != 0 || fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
            const int e = errno;
            close(fd);
            errno = e;
            return nullptr;
        }
        FILE* f = fdopen(fd, "w+b");
        if (!f) {
            close(fd);
            return nullptr;
        }
        // Rows move field by field; a larger buffer means fewer system calls.
        setvbuf(f, nullptr, _IOFBF, DSC_STREAM_BUFFER);
        return f;
    }
    errno = EEXIST;
    return nullptr;
}

// ---- Cache -------------------------------------------------------------------

void DSC_Init(DSC* d)
{
    if (!d) return;
    d->state = DSC_IN_MEMORY;
    d->data = nullptr;
    d->index = nullptr;
    d->window = DSC_WINDOW_ROWS;
}

StatusCode dsc_Open(DSC* d)
{
    if (!d || d->state != DSC_IN_MEMORY || d->data || d->index) return ST_GENERAL_ERROR;
    uint32_t counter = 0;
    FILE* data = dsc_OpenTempFile(&counter);
    FILE* index = data ? dsc_OpenTempFile(&counter) : nullptr;
    if (!index) {
        const std::string dir = pf_TempDir();
        t_failure = "The cursor's temporary files cannot be created in " + dir + ": " + std::strerror(errno);
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "dsc_Open: Could not create temporary files in %s: %m",
                  dir.c_str());
        if (data) std::fclose(data);
        return ST_GENERAL_ERROR;
    }
    d->data = data;
    d->index = index;
    d->state = DSC_FILES_OPEN;
    log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "dsc_Open: Opened temporary files for pDSC=%p", static_cast<void*>(d));
    return ST_OK;
}

StatusCode DSC_Close(DSC* d)
{
    if (!d) return ST_GENERAL_ERROR;
    if (d->data) {
        std::fclose(d->data);
        d->data = nullptr;
        log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "DSC_Close: Closed temporary files for pDSC=%p",
                  static_cast<void*>(d));
    }
    if (d->index) {
        std::fclose(d->index);
        d->index = nullptr;
    }
    d->state = DSC_IN_MEMORY;
    return ST_OK;
}

StatusCode DSC_Fill(DSC* d, const AgentInterface* lower, AgentHandle stmt, ColBufSet* rows, int32_t* total)
{
    if (!d || !rows || !lower || !lower->table || !lower->table->Fetch) return ST_GENERAL_ERROR;
    DSC_Close(d);   // a fill starts afresh, whatever the owner left
    ColBufSetFree(rows);
    int32_t stored = 0;
    StatusCode st = ST_OK;
    // Rows go to the files a spill's worth at a time: every write also reads
    // and rewrites the files' header, which costs system calls per write.
    // Long values, which may be large, go as soon as the files are in use.
    for (;;) {
        int32_t batch = 0;
        st = FetchBatch(lower->table->Fetch, stmt, rows, &batch);
        if (st != ST_OK || batch == 0) break;
        if (rows->rowCount > DSC_SPILL_ROWS || (d->state == DSC_IN_FILES && ColBufSetHasLong(rows))) {
            st = Spill(d, rows, &stored, true);
            if (st != ST_OK) break;
        }
    }
    // Once in the files, every row fetched goes there, also those before a
    // failing fetch; the buffer's room goes too.
    if (d->state == DSC_IN_FILES) {
        const StatusCode last = Spill(d, rows, &stored, false);
        if (st == ST_OK) st = last;
    }
    if (total) *total = stored + rows->rowCount;
    return st;
}

StatusCode DSC_EnsureWindow(DSC* d, int32_t first, int32_t count, int32_t* windowStart, ColBufSet* rows)
{
    if (!d || !windowStart || first < 0 || count < 0) return ST_GENERAL_ERROR;
    const int64_t need = std::min<int64_t>(2 * static_cast<int64_t>(count), INT32_MAX);
    if (d->window < need) {
        d->window = static_cast<int32_t>(need);   // and read again
    } else if (*windowStart >= 0 && first >= *windowStart &&
               static_cast<int64_t>(first) + count <= static_cast<int64_t>(*windowStart) + d->window) {
        return ST_OK;
    }
    // The rows asked for lie in the middle of the new window.
    const int64_t start = std::max<int64_t>(0, first - static_cast<int64_t>(d->window - count) / 2);
    if (d->state != DSC_IN_FILES || !rows) return ST_GENERAL_ERROR;
    const int shifted = ShiftWindow(d->data, d->index, rows, *windowStart, static_cast<int32_t>(start), d->window);
    *windowStart = -1;
    if (shifted < 0 ||
        (shifted == 0 && !xf_rowset(XF_READ, d->data, d->index, rows, static_cast<int32_t>(start), d->window)))
        return ST_GENERAL_ERROR;
    *windowStart = static_cast<int32_t>(start);
    return ST_OK;
}

StatusCode DSC_ReadRows(DSC* d, ColBufSet* rows, int32_t first, int32_t most)
{
    if (!d || !rows || d->state != DSC_IN_FILES) return ST_GENERAL_ERROR;
    ColBufSetFree(rows);
    return xf_rowset(XF_READ, d->data, d->index, rows, first, most) ? ST_OK : ST_GENERAL_ERROR;
}

StatusCode DSC_ReadBlock(DSC* d, ColBufSet* rows, int32_t first)
{
    return d ? DSC_ReadRows(d, rows, first, d->window) : ST_GENERAL_ERROR;
}

// ---- Codec entry points ------------------------------------------------------

int xf_rowset(int direction, FILE* data, FILE* index, ColBufSet* rows, int32_t first, int32_t most)
{
    if (!data || !index || !rows || first < 0) return 0;
    XFSTREAM xs{direction, data, 0, 0};
    if (direction == XF_WRITE) {
        if (!Writable(rows) || first >= rows->rowCount) return 0;
        const int32_t count = most > 0 ? std::min(rows->rowCount - first, most) : rows->rowCount - first;
        // A new content: whatever the files held goes, and the header names no
        // rows until they are all written.
        uint32_t cols = rows->colCount;
        int32_t none = 0;
        if (!Truncate(data) || !Truncate(index) || !xf_header(&xs, &cols, &none)) return 0;
        for (uint32_t c = 0; c < rows->colCount; ++c)
            if (!xf_colheader(&xs, &rows->cols[c].kind, &rows->cols[c].width)) return 0;
        return xf_rows(&xs, index, rows, 0, first, count) ? 1 : 0;
    }
    if (direction != XF_READ) return 0;
    ColBufSetFree(rows);
    const bool ok = ReadRows(&xs, index, rows, first, most);
    if (ok) return 1;
    ColBufSetFree(rows);
    return 0;
}

int xf_append_rows(FILE* data, FILE* index, ColBufSet* rows)
{
    if (!data || !index || !rows) return 0;
    if (rows->rowCount == 0) return 1;
    if (!Writable(rows)) return 0;
    // The rows must extend what is stored: the same columns, a count that fits.
    const int32_t stored = StoredLike(data, rows);
    if (stored < 0 || static_cast<int64_t>(stored) + rows->rowCount > INT32_MAX) return 0;
    XFSTREAM wr{XF_WRITE, data, 0, 0};
    return xf_rows(&wr, index, rows, stored, 0, rows->rowCount) ? 1 : 0;
}

int xf_replace_row(FILE* data, FILE* index, ColBufSet* rows, int32_t bufRow, int32_t fileRow)
{
    if (!data || !index || !rows || bufRow < 0 || bufRow >= rows->rowCount || fileRow < 0 || !Writable(rows))
        return 0;
    const int32_t stored = StoredLike(data, rows);
    if (fileRow >= stored) return 0;
    // The new cells go to the end of the data file and the row's index entry
    // points at them; the old cells stay unreferenced.
    XFSTREAM wr{XF_WRITE, data, 0, 0};
    return xf_rows(&wr, index, rows, fileRow, bufRow, 1, stored) ? 1 : 0;
}

std::string DSC_TakeFailure()
{
    std::string why;
    why.swap(t_failure);
    return why;
}
