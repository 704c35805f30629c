// Dynamic and mixed cursors at fetch: where the next rowset lies, the window
// of keys read there, and the rowset's rows fetched again by their keys.
#include "scrs/scs_dynfetch.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <sqlext.h>

#include "driver/rowset.h"
#include "scrs/scs_keys.h"
#include "scrs/scs_rowchange.h"
#include "scrs/scs_rowver.h"
#include "util/colbuf_ops.h"
#include "util/sqlstate.h"

namespace {

constexpr int16_t ROW_DELETED = 1;
// Reads of a dynamic rowset whose rows vanish between the key read and the
// row read before the cursor gives up.
constexpr int kPasses = 3;

const DRV_OPS* Below(const SCS_CURSOR* c) { return c->lower->table; }

int32_t RowsOf(const ColBufSet* s) { return s ? s->rowCount : 0; }

// count rows of src from row first, with its first cols columns, into a new set.
StatusCode Slice(const ColBufSet* src, int32_t first, int32_t count, uint32_t cols, ColBufSet** out)
{
    *out = nullptr;
    StatusCode st = ColBufSetMakeLike(out, src, std::max(count, 1));
    for (int32_t i = 0; st == ST_OK && i < count; ++i)
        st = ColBufSetCopyRow(*out, const_cast<ColBufSet*>(src), i, first + i, 0);
    while (st == ST_OK && (*out)->colCount > cols) st = ColBufSetDeleteColumn(*out, (*out)->colCount - 1u);
    if (st != ST_OK) ColBufSetDestroy(out);
    return st;
}

// The signatures of the window SELECT's columns, kept for the seek parameters.
StatusCode DescribeWindow(SCS_CURSOR* c)
{
    SCS_WINDOW* w = c->window;
    if (!w->colTypes.empty() || !Below(c)->DescribeCols) return ST_OK;
    uint16_t n = 0;
    ColDesc* d = nullptr;
    StatusCode st = Below(c)->DescribeCols(c->keysetStmt, &n, &d);
    for (uint16_t i = 0; st == ST_OK && i < n; ++i)
        w->colTypes.push_back(
            ParamType{(int16_t)d[i].sqlType, 1, (uint32_t)std::max(d[i].columnSize, 0), d[i].decimalDigits, 1});
    ColDescsFree(d, n);
    return st;
}

// Removes the rows of *rows whose key columns (the first k) hold a NULL.
StatusCode DropNullKeys(uint32_t k, ColBufSet** rows, int32_t* dropped)
{
    *dropped = 0;
    std::vector<int32_t> keep;
    for (int32_t i = 0; i < RowsOf(*rows); ++i) {
        bool nullKey = false;
        for (uint32_t j = 0; j < k && j < (*rows)->colCount; ++j)
            nullKey = nullKey || (*rows)->cols[j].indicators[i] == COLBUF_IND_NULL;
        if (nullKey) ++*dropped;
        else keep.push_back(i);
    }
    if (!*dropped) return ST_OK;
    ColBufSet* kept = nullptr;
    StatusCode st = ColBufSetMakeLike(&kept, *rows, std::max((*rows)->rowCount, 1));
    for (size_t j = 0; st == ST_OK && j < keep.size(); ++j) st = ColBufSetCopyRow(kept, *rows, (int32_t)j, keep[j], 1);
    ColBufSetDestroy(rows);
    *rows = kept;
    return st;
}

// Reads up to skip + take rows of the window SELECT in direction dir (from
// row b of from for NEXT and PRIOR, that row too when inclusive) and keeps
// the last take of them, in the cursor's order, in *out (NULL for none).
StatusCode ReadWindow(SCS_CURSOR* c, int dir, const ColBufSet* from, int32_t b, bool inclusive, int32_t skip,
                      int32_t take, ColBufSet** out)
{
    SCS_WINDOW* w = c->window;
    *out = nullptr;
    std::string seek;
    std::vector<uint32_t> paramCols;
    if (dir == KS_DIR_NEXT || dir == KS_DIR_PRIOR) {
        std::vector<bool> isNull;
        for (const KS_SEEKCOL& s : w->seek) isNull.push_back(from->cols[s.column].indicators[b] == COLBUF_IND_NULL);
        if (w->collation < 0) w->collation = scs_p_NullOrder(c);
        seek = KS_SeekWhere(w->seek, isNull, dir, inclusive, w->collation, &paramCols);
        if (seek.empty()) return ST_OK;   // nothing sorts beyond the boundary
    }
    const bool backward = dir == KS_DIR_PRIOR || dir == KS_DIR_LAST;
    std::string text;
    StatusCode st = KS_BuildWindowSelect(c->keyset, w->base.c_str(), w->extras, w->keyOrdered, seek, backward, &text);
    // The data source reads no more rows than the window needs (a JDBC
    // driver may otherwise read the whole rest of the result); only when
    // rows with a NULL key took places is the read repeated without a limit.
    ColBufSet* rows = nullptr;
    for (int32_t limit = skip + take; st == ST_OK; limit = 0) {
        if (text != w->prepared || limit != w->preparedLimit) {
            w->prepared.clear();
            st = Below(c)->SetProperty(c->keysetStmt, SCS_PROP_MAX_ROWS, &limit);
            if (st == SC_01S02_OPTION_CHANGED) st = ST_OK;
            if (st == ST_OK) st = Below(c)->Prepare(c->keysetStmt, text.c_str());
            if (st == ST_OK && (c->flags & SCSF_KEYS_UNTRIED)) scs_p_GuardStatement(c->keysetStmt);
            if (st == ST_OK) {
                w->prepared = text;
                w->preparedLimit = limit;
            }
        }
        // The window SELECT is described by its execution; only seek
        // parameters before any window was read need its description first.
        if (st == ST_OK && !paramCols.empty()) st = DescribeWindow(c);
        ColBufSet* params = nullptr;
        std::vector<ParamType> types;
        if (st == ST_OK && !paramCols.empty()) {
            std::vector<uint32_t> cols;
            for (uint32_t p : paramCols) {
                cols.push_back(w->seek[p].column);
                if (w->seek[p].column < w->colTypes.size()) types.push_back(w->colTypes[w->seek[p].column]);
            }
            st = KS_PickParams(from, b, cols, &params);
        }
        if (st == ST_OK) st = scs_p_SendParams(c, c->keysetStmt, params, types);
        if (st == ST_OK) st = Below(c)->Execute(c->keysetStmt);
        if (st == ST_OK) st = DescribeWindow(c);
        if (st == ST_OK) st = scs_p_TakeKeyTypes(c, c->keysetStmt, 0);
        // A row whose key became NULL cannot be reached by its key: it is no
        // member of the window, and the rows after it take its place.
        int32_t droppedAll = 0;
        while (st == ST_OK) {
            int32_t dropped = 0;
            st = scs_p_FetchRows(c, c->keysetStmt, skip + take, &rows);
            const bool full = RowsOf(rows) >= skip + take;
            if (st == ST_OK) st = DropNullKeys(KS_KeyColCount(c->keyset), &rows, &dropped);
            droppedAll += dropped;
            if (!dropped || !full) break;
        }
        if (Below(c)->CloseCursor) Below(c)->CloseCursor(c->keysetStmt);
        if (st != ST_OK || limit == 0 || !droppedAll || RowsOf(rows) >= skip + take) break;
        ColBufSetDestroy(&rows);
    }
    if (st == ST_OK && RowsOf(rows) > skip) {
        st = Slice(rows, skip, rows->rowCount - skip, rows->colCount, out);
        if (st == ST_OK && backward) st = ColBufSetReverse(out);
    }
    ColBufSetDestroy(&rows);
    if (st != ST_OK) ColBufSetDestroy(out);
    return st;
}

// Where the next rowset lies: in the current window (rows NULL) from row
// start, or in a new window read for it.
struct Placement {
    ColBufSet* rows = nullptr;
    int32_t start = 0;
    bool atStart = false;
    bool atEnd = false;
    bool clipped = false;   // the first rowset, for one that began before row 1
};

class Placer {
public:
    Placer(SCS_CURSOR* c, int32_t r, int32_t K) : c_(c), w_(c->window), r_(r), K_(K)
    {
        dyn_ = c->cursorType == SCS_DYNAMIC;
        cur_ = RowsOf(w_->rows) > 0 ? w_->rows : nullptr;
        k_ = RowsOf(cur_);
    }

    StatusCode Place(uint16_t orientation, int32_t offset, Placement* p)
    {
        p_ = p;
        const int32_t c0 = w_->start;
        switch (orientation) {
        case SQL_FETCH_NEXT: {
            // A rowset cut short by the end of the window ends on its last
            // row: the rows after that row come next, rows added since too.
            int64_t s = (int64_t)c0 + (w_->lastRows > 0 ? w_->lastRows : r_);
            if (cur_) s = std::min<int64_t>(s, k_);
            return Within(s) ? Keep((int32_t)s) : Forward(s);
        }
        case SQL_FETCH_FIRST: return First();
        case SQL_FETCH_LAST: return Last();
        case SQL_FETCH_PRIOR: {
            const int64_t s = (int64_t)c0 - r_;
            return Within(s) ? Keep((int32_t)s) : Back(r_, true);
        }
        case SQL_FETCH_RELATIVE: {
            // The rowset held, read again by its keys.
            if (offset == 0 && cur_) return Keep(c0);
            const int64_t s = (int64_t)c0 + offset;
            if (Within(s)) return Keep((int32_t)s);
            if (s >= 0) return Forward(s);
            return Back(-(int64_t)offset, false);
        }
        // A relative step from before the start (offset rows on) or from
        // after the end (back -offset rows from it).
        case SQL_FETCH_ABSOLUTE: return offset > 0 ? FromStart(offset) : FromEnd(-(int64_t)offset);
        default: return SC_S1106_FETCH_TYPE;
        }
    }

private:
    // A mixed cursor's window serves a rowset that lies wholly in it (or
    // reaches the result's end in it); a dynamic cursor reads every rowset.
    bool Within(int64_t s) const { return cur_ && !dyn_ && s >= 0 && s < k_ && (s + r_ <= k_ || w_->atEnd); }

    StatusCode Keep(int32_t s)
    {
        p_->rows = nullptr;
        p_->start = s;
        p_->atStart = w_->atStart;
        p_->atEnd = w_->atEnd;
        return ST_OK;
    }

    StatusCode Read(int dir, int32_t b, bool inclusive, int32_t skip, int32_t take)
    {
        ColBufSetDestroy(&p_->rows);
        return ReadWindow(c_, dir, cur_, b, inclusive, skip, take, &p_->rows);
    }

    StatusCode First()
    {
        if (cur_ && !dyn_ && w_->atStart) return Keep(0);
        StatusCode st = Read(KS_DIR_FIRST, 0, false, 0, K_);
        if (st != ST_OK) return st;
        const int32_t n = RowsOf(p_->rows);
        if (n == 0) return After();
        p_->start = 0;
        p_->atStart = true;
        p_->atEnd = n < K_;
        return ST_OK;
    }

    StatusCode Last()
    {
        if (cur_ && !dyn_ && w_->atEnd) return Keep(std::max(k_ - r_, 0));
        StatusCode st = Read(KS_DIR_LAST, 0, false, 0, K_);
        if (st != ST_OK) return st;
        const int32_t n = RowsOf(p_->rows);
        if (n == 0) return After();
        p_->start = std::max(n - r_, 0);
        p_->atEnd = true;
        p_->atStart = n < K_;
        return ST_OK;
    }

    // A rowset from window row s on: a new window from that row, or after
    // the window's last row when s lies beyond it.
    StatusCode Forward(int64_t s)
    {
        if (!cur_) return First();
        StatusCode st = s < k_ ? Read(KS_DIR_NEXT, (int32_t)s, true, 0, K_)
                               : Read(KS_DIR_NEXT, k_ - 1, false, (int32_t)std::min<int64_t>(s - k_, INT32_MAX - K_), K_);
        if (st != ST_OK) return st;
        const int32_t n = RowsOf(p_->rows);
        if (n == 0) return After();
        p_->start = 0;
        p_->atStart = false;
        p_->atEnd = n < K_;
        return ST_OK;
    }

    // A rowset m rows before the current one (PRIOR, or RELATIVE -m). When
    // fewer than m rows lie before it: no rows if the current rowset is the
    // first, or m exceeds a rowset (unless PRIOR), else the first rowset.
    StatusCode Back(int64_t m, bool prior)
    {
        const int32_t c0 = w_->start;
        auto startReached = [&](int64_t before) -> StatusCode {
            if (before == 0 || (!prior && m > r_)) return Before();
            p_->clipped = true;
            return First();
        };
        if (!cur_) return Before();
        if (!dyn_ && w_->atStart) return c0 - m >= 0 ? Keep((int32_t)(c0 - m)) : startReached(c0);
        const int32_t take = (int32_t)std::clamp<int64_t>(m, K_, INT32_MAX / 2);
        StatusCode st = Read(KS_DIR_PRIOR, c0, false, 0, take);
        if (st != ST_OK) return st;
        const int32_t n = RowsOf(p_->rows);
        if (n < m) {
            ColBufSetDestroy(&p_->rows);
            return startReached(n);
        }
        p_->start = n - (int32_t)m;
        p_->atStart = n < take;
        p_->atEnd = false;
        if (p_->start + r_ <= n) return ST_OK;
        // The rowset reaches past the rows read back: a window from its first row on.
        ColBufSet* back = p_->rows;
        p_->rows = nullptr;
        st = ReadWindow(c_, KS_DIR_NEXT, back, p_->start, true, 0, K_, &p_->rows);
        ColBufSetDestroy(&back);
        if (st != ST_OK) return st;
        p_->start = 0;
        p_->atStart = false;
        p_->atEnd = RowsOf(p_->rows) < K_;
        return RowsOf(p_->rows) ? (StatusCode)ST_OK : After();
    }

    // The rowset from row m of the result on.
    StatusCode FromStart(int64_t m)
    {
        StatusCode st = Read(KS_DIR_FIRST, 0, false, (int32_t)std::min<int64_t>(m - 1, INT32_MAX - K_), K_);
        if (st != ST_OK) return st;
        const int32_t n = RowsOf(p_->rows);
        if (n == 0) return After();
        p_->start = 0;
        p_->atStart = m == 1;
        p_->atEnd = n < K_;
        return ST_OK;
    }

    // The rowset from the m-th last row of the result on. A window of the
    // last rows holds it when m fits in one; otherwise the window is read
    // back past the m - K rows nearest the end.
    StatusCode FromEnd(int64_t m)
    {
        const int32_t skip = (int32_t)std::clamp<int64_t>(m - K_, 0, INT32_MAX - K_);
        StatusCode st = Read(KS_DIR_LAST, 0, false, skip, K_);
        if (st != ST_OK) return st;
        const int32_t n = RowsOf(p_->rows);
        if ((int64_t)n + skip < m) {
            // Fewer rows than m: before the start, or the first rowset when
            // m reaches back no further than a rowset.
            ColBufSetDestroy(&p_->rows);
            if (m > r_) return Before();
            p_->clipped = true;
            return First();
        }
        p_->start = (int32_t)(n + skip - m);
        p_->atEnd = skip == 0;
        p_->atStart = skip == 0 && n < K_;
        return ST_OK;
    }

    StatusCode Before()
    {
        c_->position = SCS_POS_BEFORE;
        return SC_IM910_BEFORE_START;
    }
    StatusCode After()
    {
        ColBufSetDestroy(&p_->rows);
        c_->position = SCS_POS_AFTER;
        return SC_IM911_BEYOND_END;
    }

    SCS_CURSOR* c_;
    SCS_WINDOW* w_;
    int32_t r_, K_;
    bool dyn_ = false;
    const ColBufSet* cur_ = nullptr;
    int32_t k_ = 0;
    Placement* p_ = nullptr;
};

}  // namespace

void scs_p_DropWindow(SCS_WINDOW* w)
{
    if (!w) return;
    ColBufSetDestroy(&w->rows);
    w->statuses.clear();
    w->start = w->size = w->lastRows = 0;
    w->atStart = w->atEnd = false;
}

void scs_p_FreeWindow(SCS_WINDOW** w)
{
    if (!w || !*w) return;
    scs_p_DropWindow(*w);
    delete *w;
    *w = nullptr;
}

bool scs_p_IsWindowed(const SCS_CURSOR* c)
{
    return c->window && c->keysetText &&
           (c->cursorType == SCS_DYNAMIC || (c->cursorType == SCS_KEYSET && c->keysetSize > 0));
}

StatusCode scs_p_FetchWindowed(SCS_CURSOR* c, uint16_t orientation, int32_t offset, Rowset* rs)
{
    SCS_WINDOW* w = c->window;
    const bool dyn = c->cursorType == SCS_DYNAMIC;
    const int32_t r = std::max(c->rowsetSize, 1);
    // A window holds at least a whole rowset.
    const int32_t K = dyn ? r : std::max(c->keysetSize, r);
    if (w->size != K) scs_p_DropWindow(w);
    const uint32_t k = KS_KeyColCount(c->keyset);
    for (int pass = 0; pass < kPasses; ++pass) {
        Placement p;
        Placer placer(c, r, K);
        StatusCode st = placer.Place(orientation, offset, &p);
        if (st != ST_OK) return st;
        const ColBufSet* win = p.rows ? p.rows : w->rows;
        std::vector<int16_t> fresh(p.rows ? (size_t)p.rows->rowCount : 0, 0);
        int16_t* statuses = p.rows ? fresh.data() : w->statuses.data();
        const int32_t count = std::min(r, win->rowCount - p.start);
        ColBufSet* keys = nullptr;
        st = Slice(win, p.start, count, k, &keys);
        if (st == ST_OK) st = scs_p_RefetchRowset(c, keys, statuses + p.start, rs, p.start);
        if (st != ST_OK) {
            ColBufSetDestroy(&keys);
            ColBufSetDestroy(&p.rows);
            return st;
        }
        // A row of a dynamic rowset that vanished between the two reads: the
        // window is read again.
        const bool vanished = dyn && p.rows && std::any_of(statuses + p.start, statuses + p.start + count,
                                                 [](int16_t s) { return s == ROW_DELETED; });
        if (vanished) {
            ColBufSetDestroy(&keys);
            ColBufSetDestroy(&p.rows);
            continue;
        }
        // Rows others changed since this cursor last saw them (highly
        // sensitive dynamic cursors keep their versions).
        st = scs_p_RowVersionStatuses(c, keys, rs);
        ColBufSetDestroy(&keys);
        if (st != ST_OK) {
            ColBufSetDestroy(&p.rows);
            return st;
        }
        if (p.rows) {
            ColBufSetDestroy(&w->rows);
            w->rows = p.rows;
            w->statuses = std::move(fresh);
        }
        w->start = p.start;
        w->size = K;
        w->lastRows = r;
        w->atStart = p.atStart;
        w->atEnd = p.atEnd;
        c->firstRow = dyn ? (count < r ? -4 : -1) : p.start + 1;
        c->rowCount = w->atStart && w->atEnd ? w->rows->rowCount : -1;
        // The locks locking concurrency takes where the data source cannot
        // lock what it selects.
        if (c->concurrency == SCS_CONCUR_LOCK && c->lockByUpdate) st = scs_p_LockRows(c, p.start, count);
        if (st == ST_OK && p.clipped) st = SC_01S06_FETCH_BEFORE_FIRST;
        return st;
    }
    return SC_IM920_KEYSET_CHANGED;
}

StatusCode scs_p_TryWindow(SCS_CURSOR* c)
{
    ColBufSet* rows = nullptr;
    const StatusCode st = ReadWindow(c, KS_DIR_FIRST, nullptr, 0, false, 0, 1, &rows);
    ColBufSetDestroy(&rows);
    return st;
}

StatusCode scs_p_WindowKeys(const SCS_CURSOR* c, int32_t first, int32_t count, ColBufSet** out)
{
    *out = nullptr;
    const ColBufSet* win = c->window ? c->window->rows : nullptr;
    if (!win || first < 0 || count < 0 || first + count > win->rowCount) return SC_S1000_GENERAL;
    return Slice(win, first, count, KS_KeyColCount(c->keyset), out);
}

StatusCode scs_p_FetchWindowBlock(SCS_CURSOR* c, uint16_t maxRows, ColBufSet* rows)
{
    ColBufSetFree(rows);
    int32_t n = maxRows;
    if (c->cursorType != SCS_DYNAMIC) n = std::min(n, c->keysetSize);
    Rowset* rs = nullptr;
    StatusCode st = RowsetCreate(&rs, std::max(n, 1));
    if (st != ST_OK) return st;
    const int32_t rowset = c->rowsetSize;
    c->rowsetSize = std::max(n, 1);
    const bool started = c->window->rows != nullptr;
    st = scs_p_FetchWindowed(c, started ? SQL_FETCH_NEXT : SQL_FETCH_FIRST, 0, rs);
    c->rowsetSize = rowset;
    if (st == SC_IM911_BEYOND_END) st = ST_OK;
    if (st == ST_OK && rs->rows) {
        *rows = *rs->rows;   // the buffers move over
        *rs->rows = ColBufSet{};
    }
    RowsetFree(&rs);
    return st;
}
