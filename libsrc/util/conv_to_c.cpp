#include "util/conv_to_c.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "util/sqlstate.h"
#include "util/type_helpers.h"
#include "util/utf.h"
#include "util/value_text.h"

namespace {

// ---- Source values -------------------------------------------------------------

// A decoded source value. Text and binary values are the part not yet
// returned; fixed kinds keep their own bytes as well (SQL_C_BINARY).
struct Value {
    ConvFamily family = CF_NONE;
    const uint8_t* ptr = nullptr;  // text / UTF-16 / bytes
    int64_t len = 0;               // bytes at ptr
    int64_t total = 0;             // 0, bytes of the value from ptr on, or SQL_NO_TOTAL
    uint8_t raw[16] = {};
    size_t rawLen = 0;
    int64_t i = 0;                 // integer kinds, exact
    float f = 0;
    double d = 0;                  // float and double kinds (a float widened exactly)
    SQL_DATE_STRUCT date{};
    SQL_TIME_STRUCT time{};
    SQL_TIMESTAMP_STRUCT ts{};
    int decimalDigits = 0;
    bool timeOfDay = false;        // a TIME column's time (IsTimeOfDay): 24:00:00 may come
    bool lowNext = false;          // the text's first character's low surrogate is due (ConvPiece)
    int charSkip = 0;              // bytes of the UTF-8 form of the text's first character already returned
};

struct KindRow {
    ConvFamily family;
    uint8_t size;     // bytes of a fixed kind
    bool isSigned;    // integer kinds
};
constexpr KindRow kKinds[VK_COUNT] = {
    /*  0 VK_NONE          */ {CF_NONE, 0, false},
    /*  1 VK_CHAR          */ {CF_CHAR, 0, false},
    /*  2 VK_BIT           */ {CF_INTEGER, 1, false},
    /*  3 VK_TINYINT       */ {CF_INTEGER, 1, true},
    /*  4 VK_SHORT         */ {CF_INTEGER, 2, true},
    /*  5 VK_LONG          */ {CF_INTEGER, 4, true},
    /*  6 VK_UTINYINT      */ {CF_INTEGER, 1, false},
    /*  7 VK_USHORT        */ {CF_INTEGER, 2, false},
    /*  8 VK_ULONG         */ {CF_INTEGER, 4, false},
    /*  9 VK_FLOAT         */ {CF_FLOAT, 4, false},
    /* 10 VK_DOUBLE        */ {CF_DOUBLE, 8, false},
    /* 11 VK_DATE          */ {CF_DATE, 6, false},
    /* 12 VK_TIME          */ {CF_TIME, 6, false},
    /* 13 VK_TIMESTAMP     */ {CF_TIMESTAMP, 16, false},
    /* 14 VK_BINARY        */ {CF_BINARY, 0, false},
    /* 15 VK_VARCHAR_PTR   */ {CF_CHAR, 0, false},
    /* 16 VK_VARBINARY_PTR */ {CF_BINARY, 0, false},
    /* 17 VK_CHAR_NTS      */ {CF_CHAR, 0, false},
    /* 18 VK_VARCHAR1      */ {CF_CHAR, 0, false},
    /* 19 VK_VARCHAR2      */ {CF_CHAR, 0, false},
    /* 20 VK_VARCHAR4      */ {CF_CHAR, 0, false},
    /* 21 VK_VARBINARY1    */ {CF_BINARY, 0, false},
    /* 22 VK_VARBINARY2    */ {CF_BINARY, 0, false},
    /* 23 VK_VARBINARY4    */ {CF_BINARY, 0, false},
    /* 24 VK_WCHAR         */ {CF_WCHAR, 0, false},
    /* 25 VK_WCHAR_NTS     */ {CF_WCHAR, 0, false},
    /* 26 VK_WVARCHAR_PTR  */ {CF_WCHAR, 0, false},
    /* 27 VK_WVARCHAR4     */ {CF_WCHAR, 0, false},
};

bool IsVarFamily(ConvFamily f) {
    return f == CF_CHAR || f == CF_WCHAR || f == CF_BINARY;
}

// Text or bytes of a cell, never read beyond its width. Fixed-width text
// ends at its first NUL unit (the zero fill of a shorter value is no text).
void ReadVarCell(uint32_t kind, const uint8_t* cell, int64_t width, const uint8_t** ptr, int64_t* len) {
    const ValueKindInfo* info = ValueKindInfoOf(kind);
    const int64_t unit = info->unitBytes;
    *ptr = cell;
    *len = 0;
    if (width < 0) width = 0;
    switch (info->shape) {
    case VS_LONG: {
        if (width < static_cast<int64_t>(sizeof(ColBufLongCell))) return;
        const ColBufLongCell c = ColBufGetLong(cell);
        *ptr = static_cast<const uint8_t*>(c.ptr);
        *len = c.ptr != nullptr ? static_cast<int64_t>(c.length) * unit : 0;
        return;
    }
    case VS_PREFIX: {
        const int64_t pb = info->prefixBytes;
        if (width < pb) return;
        uint32_t n = 0;
        if (pb == 1) n = cell[0];
        if (pb == 2) {
            uint16_t v;
            std::memcpy(&v, cell, 2);
            n = v;
        }
        if (pb == 4) std::memcpy(&n, cell, 4);
        const int64_t room = (width - pb) / unit * unit;
        *ptr = cell + pb;
        *len = static_cast<int64_t>(n) * unit < room ? static_cast<int64_t>(n) * unit : room;
        return;
    }
    default: {  // VS_FIXED, VS_NTS: up to the first NUL unit of text, whole width of bytes
        const int64_t units = width / unit;
        int64_t n = units;
        if (info->text && unit == 1) {
            const void* nul = std::memchr(cell, 0, static_cast<size_t>(units));
            if (nul != nullptr) n = static_cast<const uint8_t*>(nul) - cell;
        } else if (info->text) {  // UTF-16: a NUL unit
            for (int64_t k = 0; k < units; ++k) {
                const uint8_t* u = cell + k * unit;
                if (u[0] == 0 && u[1] == 0) {
                    n = k;
                    break;
                }
            }
        }
        *len = n * unit;
        return;
    }
    }
}

// Whether a column of sqlType is of a floating-point type.
bool IsApproximate(SQLSMALLINT sqlType) {
    return sqlType == SQL_FLOAT || sqlType == SQL_REAL || sqlType == SQL_DOUBLE;
}

// Whether the value is a time of a TIME column kept with its fraction in a
// timestamp cell (its date fields 0).
bool IsTimeOfDay(const ConvSource& s) {
    return s.kind == VK_TIMESTAMP && (s.sqlType == SQL_TYPE_TIME || s.sqlType == SQL_TIME);
}

// Decodes the source; false for a kind no conversion serves.
bool Decode(const ConvSource& s, Value* v) {
    if (s.kind >= VK_COUNT || kKinds[s.kind].family == CF_NONE) return false;
    const KindRow& k = kKinds[s.kind];
    v->family = k.family;
    v->decimalDigits = s.decimalDigits;
    if (IsTimeOfDay(s)) {
        // A time with its fraction, kept in a timestamp cell: a time to every target.
        if (s.cell == nullptr ? s.data == nullptr || s.length < 16 : s.width < 16) return false;
        std::memcpy(&v->ts, s.cell != nullptr ? s.cell : s.data, 16);
        v->family = CF_TIME;
        v->timeOfDay = true;
        v->time = SQL_TIME_STRUCT{v->ts.hour, v->ts.minute, v->ts.second};
        std::memcpy(v->raw, &v->time, 6);
        v->rawLen = 6;
        return true;
    }
    if (IsVarFamily(k.family)) {
        if (s.cell != nullptr) {
            ReadVarCell(s.kind, s.cell, s.width, &v->ptr, &v->len);
        } else {
            v->ptr = static_cast<const uint8_t*>(s.data);
            v->len = s.data != nullptr && s.length > 0 ? s.length : 0;
            v->total = s.total;
        }
        if (k.family == CF_WCHAR) v->len &= ~int64_t{1};  // whole UTF-16 units only
        return true;
    }
    const uint8_t* at = s.cell != nullptr ? s.cell : static_cast<const uint8_t*>(s.data);
    const int64_t avail = s.cell != nullptr ? s.width : s.length;
    if (at == nullptr || avail < k.size) return false;
    std::memcpy(v->raw, at, k.size);
    v->rawLen = k.size;
    switch (k.family) {
    case CF_INTEGER:
        if (k.size == 1) v->i = k.isSigned ? int64_t{static_cast<int8_t>(at[0])} : int64_t{at[0]};
        if (k.size == 2) {
            uint16_t u;
            std::memcpy(&u, at, 2);
            v->i = k.isSigned ? int64_t{static_cast<int16_t>(u)} : int64_t{u};
        }
        if (k.size == 4) {
            uint32_t u;
            std::memcpy(&u, at, 4);
            v->i = k.isSigned ? int64_t{static_cast<int32_t>(u)} : int64_t{u};
        }
        break;
    case CF_FLOAT:
        std::memcpy(&v->f, at, 4);
        v->d = v->f;
        break;
    case CF_DOUBLE:
        std::memcpy(&v->d, at, 8);
        break;
    case CF_DATE:
        std::memcpy(&v->date, at, 6);
        break;
    case CF_TIME:
        std::memcpy(&v->time, at, 6);
        v->ts.hour = v->time.hour;
        v->ts.minute = v->time.minute;
        v->ts.second = v->time.second;
        break;
    default:
        std::memcpy(&v->ts, at, 16);
        break;
    }
    return true;
}

// ---- Targets -------------------------------------------------------------------

enum CGroup : uint8_t {
    CG_CHAR, CG_WCHAR, CG_NUMBER, CG_NUMERIC, CG_BINARY, CG_GUID, CG_DATE, CG_TIME, CG_TIMESTAMP, CG_OTHER,
    CG_COUNT
};

enum NumForm : uint8_t { NF_BIT, NF_INT, NF_REAL };

// Number targets: size, form and the range of the integer ones. hiPlusOne is
// the first value above the range, exact as a double, for floating sources.
struct NumTarget {
    SQLSMALLINT cType;
    uint8_t size;
    NumForm form;
    int64_t lo;
    uint64_t hi;
    double hiPlusOne;
};
// The longest plain form an exact numeric written with an exponent is given.
constexpr size_t kMaxPlainDecimal = 65536;

constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
constexpr NumTarget kNumTargets[] = {
    {SQL_C_BIT, 1, NF_BIT, 0, 1, 2.0},
    {SQL_C_TINYINT, 1, NF_INT, -128, 127, 128.0},
    {SQL_C_STINYINT, 1, NF_INT, -128, 127, 128.0},
    {SQL_C_UTINYINT, 1, NF_INT, 0, 255, 256.0},
    {SQL_C_SHORT, 2, NF_INT, -32768, 32767, 32768.0},
    {SQL_C_SSHORT, 2, NF_INT, -32768, 32767, 32768.0},
    {SQL_C_USHORT, 2, NF_INT, 0, 65535, 65536.0},
    {SQL_C_LONG, 4, NF_INT, INT32_MIN, INT32_MAX, kTwo31},
    {SQL_C_SLONG, 4, NF_INT, INT32_MIN, INT32_MAX, kTwo31},
    {SQL_C_ULONG, 4, NF_INT, 0, UINT32_MAX, kTwo32},
    {SQL_C_SBIGINT, 8, NF_INT, INT64_MIN, INT64_MAX, kTwo63},
    {SQL_C_UBIGINT, 8, NF_INT, 0, UINT64_MAX, kTwo64},
    {SQL_C_FLOAT, 4, NF_REAL, 0, 0, 0},
    {SQL_C_DOUBLE, 8, NF_REAL, 0, 0, 0},
};

// The row of each C type in kNumTargets, found without a search: C type
// codes lie between kLowestCType and 8.
constexpr int kLowestCType = SQL_C_UTINYINT;
constexpr auto kNumTargetRows = [] {
    std::array<int8_t, 8 - kLowestCType + 1> rows{};
    rows.fill(-1);
    for (size_t i = 0; i < std::size(kNumTargets); ++i) rows[kNumTargets[i].cType - kLowestCType] = (int8_t)i;
    return rows;
}();

const NumTarget* NumTargetOf(SQLSMALLINT cType) {
    if (cType < kLowestCType || cType > 8) return nullptr;
    const int8_t row = kNumTargetRows[cType - kLowestCType];
    return row < 0 ? nullptr : &kNumTargets[row];
}

CGroup GroupOf(SQLSMALLINT cType) {
    switch (cType) {
    case SQL_C_CHAR: return CG_CHAR;
    case SQL_C_WCHAR: return CG_WCHAR;
    case SQL_C_NUMERIC: return CG_NUMERIC;
    case SQL_C_BINARY: return CG_BINARY;
    case SQL_C_GUID: return CG_GUID;
    case SQL_C_DATE: case SQL_C_TYPE_DATE: return CG_DATE;
    case SQL_C_TIME: case SQL_C_TYPE_TIME: return CG_TIME;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return CG_TIMESTAMP;
    default: return NumTargetOf(cType) != nullptr ? CG_NUMBER : CG_OTHER;
    }
}

// What one conversion reports besides its result.
struct Outcome {
    StatusCode code = 0;
    int64_t consumed = 0;  // source bytes returned (text and binary to variable targets)
    bool rest = false;     // part of the source remains for the next read
    bool splitHigh = false;  // only the high surrogate of the character at consumed was returned
    int charBytes = 0;       // bytes of the UTF-8 form of the character at consumed that were returned
};

int Failed(Outcome* o, StatusCode c) {
    o->code = c;
    return CONV_ERROR;
}

// Writes a fixed-size result and its length.
int PutFixed(const ConvTarget& t, const void* value, size_t size) {
    std::memcpy(t.buffer, value, size);
    if (t.lengthOut != nullptr) *t.lengthOut = static_cast<SQLLEN>(size);
    return CONV_OK;
}

int PutInteger(const ConvTarget& t, const NumTarget& n, uint64_t bits) {
    switch (n.size) {
    case 1: { const auto v = static_cast<uint8_t>(bits); return PutFixed(t, &v, 1); }
    case 2: { const auto v = static_cast<uint16_t>(bits); return PutFixed(t, &v, 2); }
    case 4: { const auto v = static_cast<uint32_t>(bits); return PutFixed(t, &v, 4); }
    default: return PutFixed(t, &bits, 8);
    }
}

// A double into SQL_C_FLOAT or SQL_C_DOUBLE; a finite value beyond the float
// range is refused rather than turned into an infinity.
int PutReal(const ConvTarget& t, double d, Outcome* o) {
    if (t.cType == SQL_C_DOUBLE) return PutFixed(t, &d, 8);
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return Failed(o, SC_22003_OUT_OF_RANGE);
    const auto f = static_cast<float>(d);
    return PutFixed(t, &f, 4);
}

// Result of a truncating copy (1 cut, 0 whole, SQL_ERROR) as a conversion result.
int FromCopy(int rc, StatusCode pending, Outcome* o) {
    if (rc == SQL_ERROR) return Failed(o, pending != 0 ? pending : SC_S1009_INVALID_ARG);
    if (rc == 1) {
        o->code = pending != 0 ? pending : SC_01004_TRUNCATED;
        return CONV_INFO;
    }
    return CONV_OK;
}

// The UTF-8 form of a text source: narrow text where it lies, UTF-16 text
// converted into *buf.
std::string_view Utf8Of(const Value& v, std::string* buf) {
    if (v.family == CF_CHAR) return {reinterpret_cast<const char*>(v.ptr), static_cast<size_t>(v.len)};
    const size_t units = static_cast<size_t>(v.len) / 2;
    buf->assign(units * UTF8_BYTES_PER_UNIT + 1, '\0');
    const size_t n = utf8_FromWideN(reinterpret_cast<const SQLWCHAR*>(v.ptr), units, buf->data(), buf->size(), nullptr);
    buf->resize(n);
    return *buf;
}

// Formatted ASCII text into a character target. The first minKeep characters
// must fit (the whole digits of a number, a date, the seconds of a
// timestamp): a buffer too small for them is 22003; beyond them the text is
// cut with 01004.
int DeliverText(const char* s, size_t n, size_t minKeep, const ConvTarget& t, Outcome* o) {
    const SQLLEN unit = t.cType == SQL_C_WCHAR ? 2 : 1;
    const SQLLEN bl = t.bufferLength > 0 ? t.bufferLength : 0;
    const SQLLEN room = bl / unit - 1;  // characters besides the terminator
    const bool allowCut = room >= static_cast<SQLLEN>(minKeep);
    StatusCode pending = 0;
    const SQLLEN len = static_cast<SQLLEN>(n);
    int rc;
    if (t.cType == SQL_C_WCHAR) {
        rc = CopyCharToWide(s, len, len, 0, true, allowCut, static_cast<SQLWCHAR*>(t.buffer), t.bufferLength,
                            t.lengthOut, &pending);
    } else {
        rc = CopyCharTrunc(s, len, len, 0, true, allowCut, static_cast<char*>(t.buffer), t.bufferLength,
                           t.lengthOut, &pending);
    }
    return FromCopy(rc, pending, o);
}

// The characters of a formatted number that a cut may not remove: all of
// them, except the fraction digits of a plain decimal text.
size_t NumberMinKeep(const char* s, size_t n) {
    const char* dot = static_cast<const char*>(std::memchr(s, '.', n));
    if (dot == nullptr || std::memchr(s, 'e', n) != nullptr) return n;
    return static_cast<size_t>(dot - s);
}

// ---- Converters ----------------------------------------------------------------

using Converter = int (*)(const Value&, const ConvTarget&, Outcome*);

int RefuseType(const Value&, const ConvTarget&, Outcome* o) {
    return Failed(o, SC_07006_RESTRICTED_TYPE);
}

// UTF-8 text into SQL_C_WCHAR. A character outside the BMP that meets a
// buffer of one unit (and its terminator) is split: its high surrogate now,
// its low surrogate first in the next piece, so every piece moves on.
int CharToWidePiece(const Value& v, const ConvTarget& t, StatusCode* pending, SQLLEN* consumed, bool* splitHigh) {
    const auto* src = reinterpret_cast<const char*>(v.ptr);
    auto* out = static_cast<SQLWCHAR*>(t.buffer);
    const bool roomForOne = out != nullptr && t.bufferLength >= 2 * static_cast<SQLLEN>(sizeof(SQLWCHAR));
    const auto lead = v.len >= 4 ? static_cast<uint8_t>(src[0]) : 0;
    const bool fourBytes = lead >= 0xF0 && lead <= 0xF4;
    // The code point of the four-byte sequence at src, less 0x10000.
    auto pairBits = [&] {
        return ((uint32_t(lead & 0x07) << 18) | (uint32_t(src[1] & 0x3F) << 12) | (uint32_t(src[2] & 0x3F) << 6) |
                uint32_t(src[3] & 0x3F)) - 0x10000;
    };
    if (v.lowNext && roomForOne && fourBytes) {
        out[0] = static_cast<SQLWCHAR>(0xDC00 + (pairBits() & 0x3FF));
        const SQLLEN restTotal = v.total > 4 ? v.total - 4 : v.total == SQL_NO_TOTAL ? SQL_NO_TOTAL : 0;
        SQLLEN restConsumed = 0;
        const int rc = CopyCharToWide(src + 4, v.len - 4, v.len - 4, restTotal, true, true, out + 1,
                                      t.bufferLength - static_cast<SQLLEN>(sizeof(SQLWCHAR)), t.lengthOut, pending,
                                      &restConsumed);
        if (t.lengthOut != nullptr && *t.lengthOut >= 0) *t.lengthOut += sizeof(SQLWCHAR);
        *consumed = 4 + restConsumed;
        return rc;
    }
    const int rc = CopyCharToWide(src, v.len, v.len, v.total, true, true, out, t.bufferLength, t.lengthOut, pending,
                                  consumed);
    if (rc == 1 && *consumed == 0 && roomForOne && fourBytes) {
        out[0] = static_cast<SQLWCHAR>(0xD800 + ((pairBits() >> 10) & 0x3FF));
        out[1] = 0;
        *splitHigh = true;
    }
    return rc;
}

// Units of the character at w (n units left): 2 for a surrogate pair, else 1.
size_t CharUnits(const SQLWCHAR* w, size_t n) {
    return n > 1 && w[0] >= 0xD800 && w[0] <= 0xDBFF && w[1] >= 0xDC00 && w[1] <= 0xDFFF ? 2 : 1;
}

// UTF-16 text into SQL_C_CHAR (UTF-8), as narrow text is cut: every piece
// but the last fills the buffer less its NUL, a character the buffer ends in
// split there; the next piece goes on from that character's next byte.
// v.charSkip: bytes of the first character returned by the previous piece;
// *charBytes: bytes of the character at *consumed (units) returned by this one.
int WideToCharPiece(const Value& v, const ConvTarget& t, StatusCode* pending, SQLLEN* consumed, int* charBytes) {
    const auto* src = reinterpret_cast<const SQLWCHAR*>(v.ptr);
    const size_t units = static_cast<size_t>(v.len / 2);
    const SQLLEN total = v.total > 0 ? v.total / 2 : v.total;
    auto* out = static_cast<char*>(t.buffer);
    const SQLLEN room = out != nullptr && t.bufferLength > 0 ? t.bufferLength - 1 : 0;  // bytes besides the NUL
    char first[4];
    size_t headUnits = 0, tail = 0;
    if (v.charSkip > 0 && units > 0) {
        headUnits = CharUnits(src, units);
        const size_t n = utf8_FromWideN(src, headUnits, first, sizeof first, nullptr);
        tail = n > static_cast<size_t>(v.charSkip) ? n - static_cast<size_t>(v.charSkip) : 0;
        if (static_cast<SQLLEN>(tail) > room) {
            // Not even the rest of the split character fits: as much of it as does.
            const bool whole = v.total == 0 || v.total == v.len;
            if (t.lengthOut != nullptr)
                *t.lengthOut = whole ? static_cast<SQLLEN>(utf8_SqlwLen(src, v.len / 2) - v.charSkip) : SQL_NO_TOTAL;
            if (room > 0) std::memcpy(out, first + v.charSkip, static_cast<size_t>(room));
            if (out != nullptr && t.bufferLength > 0) out[room] = '\0';
            *consumed = 0;
            *charBytes = v.charSkip + static_cast<int>(room);
            if (pending != nullptr) *pending = SC_01004_TRUNCATED;
            return 1;
        }
        if (tail > 0) std::memcpy(out, first + v.charSkip, tail);
    }
    const SQLWCHAR* rest = src + headUnits;
    const size_t restUnits = units - headUnits;
    char* at = out != nullptr ? out + tail : nullptr;
    const SQLLEN size = out != nullptr ? t.bufferLength - static_cast<SQLLEN>(tail) : t.bufferLength;
    const SQLLEN restTotal = total > 0 ? total - static_cast<SQLLEN>(headUnits) : total;
    SQLLEN used = 0;
    const int rc = CopyWideToChar(rest, static_cast<SQLLEN>(restUnits), static_cast<SQLLEN>(restUnits), restTotal, true,
                                  true, at, size, t.lengthOut, pending, &used);
    if (t.lengthOut != nullptr && *t.lengthOut >= 0) *t.lengthOut += static_cast<SQLLEN>(tail);
    *consumed = static_cast<SQLLEN>(headUnits) + used;
    *charBytes = 0;
    if (rc == 1 && at != nullptr && static_cast<size_t>(used) < restUnits && size > 1) {
        // The buffer ends inside the next character: its first bytes fill it.
        const size_t written = utf8_SqlwLen(rest, used);
        const size_t gap = static_cast<size_t>(size - 1) - written;
        const SQLWCHAR* next = rest + used;
        const size_t n = utf8_FromWideN(next, CharUnits(next, restUnits - static_cast<size_t>(used)), first,
                                        sizeof first, nullptr);
        const size_t part = gap < n ? gap : n;
        std::memcpy(at + written, first, part);
        at[written + part] = '\0';
        *charBytes = static_cast<int>(part);
    }
    return rc;
}

// Text into SQL_C_CHAR / SQL_C_WCHAR, cut with 01004, piecewise.
int TextToText(const Value& v, const ConvTarget& t, Outcome* o) {
    StatusCode pending = 0;
    SQLLEN consumed = 0;
    int rc;
    const auto* src = reinterpret_cast<const char*>(v.ptr);
    const auto* wsrc = reinterpret_cast<const SQLWCHAR*>(v.ptr);
    if (v.family == CF_CHAR && t.cType == SQL_C_CHAR) {
        rc = CopyCharTrunc(src, v.len, v.len, v.total, true, true, static_cast<char*>(t.buffer), t.bufferLength,
                           t.lengthOut, &pending, &consumed);
    } else if (v.family == CF_CHAR) {
        rc = CharToWidePiece(v, t, &pending, &consumed, &o->splitHigh);
    } else if (t.cType == SQL_C_CHAR) {
        rc = WideToCharPiece(v, t, &pending, &consumed, &o->charBytes);
        consumed *= 2;
    } else {
        rc = CopyWideTrunc(wsrc, v.len, v.len, v.total, true, true, static_cast<SQLWCHAR*>(t.buffer),
                           t.bufferLength, t.lengthOut, &pending, &consumed);
    }
    o->consumed = consumed;
    o->rest = consumed < v.len || o->splitHigh || o->charBytes > 0;
    return FromCopy(rc, pending, o);
}

// Text or bytes into SQL_C_BINARY, no terminator, cut with 01004, piecewise.
int RawBytes(const Value& v, const ConvTarget& t, Outcome* o) {
    StatusCode pending = 0;
    SQLLEN consumed = 0;
    const int rc = CopyCharTrunc(reinterpret_cast<const char*>(v.ptr), v.len, v.len, v.total, false, true,
                                 static_cast<char*>(t.buffer), t.bufferLength, t.lengthOut, &pending, &consumed);
    o->consumed = consumed;
    o->rest = consumed < v.len;
    return FromCopy(rc, pending, o);
}

// Bytes as upper-case hex digits (two characters per byte), piecewise.
int HexToText(const Value& v, const ConvTarget& t, Outcome* o) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const bool wide = t.cType == SQL_C_WCHAR;
    const int64_t unit = wide ? 2 : 1;
    const int64_t bl = t.bufferLength > 0 && t.buffer != nullptr ? t.bufferLength : 0;
    const int64_t n = v.len;
    const int64_t total = v.total != 0 ? v.total : n;
    if (t.lengthOut != nullptr) *t.lengthOut = total == SQL_NO_TOTAL ? SQL_NO_TOTAL : 2 * unit * total;
    int64_t bytes = n;
    bool cut = false;
    if (bl < (2 * n + 1) * unit) {
        cut = true;
        bytes = bl >= unit ? (bl - unit) / (2 * unit) : 0;
    } else if (total == SQL_NO_TOTAL || n < total) {
        cut = true;  // the value continues beyond this piece
    }
    if (bl >= unit) {
        auto* c = static_cast<char*>(t.buffer);
        auto* w = static_cast<SQLWCHAR*>(t.buffer);
        for (int64_t k = 0; k <= 2 * bytes; ++k) {
            const char ch = k == 2 * bytes ? '\0' : kHex[(v.ptr[k / 2] >> (k % 2 == 0 ? 4 : 0)) & 0xF];
            if (wide) {
                w[k] = static_cast<SQLWCHAR>(ch);
            } else {
                c[k] = ch;
            }
        }
    }
    o->consumed = bytes;
    o->rest = bytes < n;
    if (!cut) return CONV_OK;
    o->code = SC_01004_TRUNCATED;
    return CONV_INFO;
}

// Text into an integer, bit or floating target.
int TextToNumber(const Value& v, const ConvTarget& t, Outcome* o) {
    const NumTarget& n = *NumTargetOf(t.cType);
    std::string buf;
    const std::string_view s = Utf8Of(v, &buf);
    StatusCode c = 0;
    if (n.form == NF_REAL) {
        double d = 0;
        if (CharToDecimal(s.data(), s.size(), &d, &c) != 0) return Failed(o, c);
        return PutReal(t, d, o);
    }
    uint64_t bits = 0;
    if (CharToNumber64(s.data(), s.size(), n.lo, n.hi, &bits, &c) != 0)
        return Failed(o, n.form == NF_BIT ? SC_22003_OUT_OF_RANGE : c);
    return PutInteger(t, n, bits);
}

int PutNumeric(int rc, StatusCode c, const SQL_NUMERIC_STRUCT& num, const ConvTarget& t, Outcome* o) {
    if (rc < 0) return Failed(o, c);
    PutFixed(t, &num, sizeof num);
    if (rc == 0) return CONV_OK;
    o->code = c;
    return CONV_INFO;
}

// Text into SQL_C_NUMERIC; without a precision from the descriptor the
// precision is counted from the text.
int TextToNumeric(const Value& v, const ConvTarget& t, Outcome* o) {
    std::string buf;
    const std::string_view s = Utf8Of(v, &buf);
    const int precision = t.precision > 0 ? t.precision : NumericTextPrecision(s.data(), s.size());
    SQL_NUMERIC_STRUCT num{};
    StatusCode c = 0;
    const int rc = CharToNumeric(s.data(), s.size(), &num, t.scale, precision, &c);
    return PutNumeric(rc, c, num, t, o);
}

int TextToGuid(const Value& v, const ConvTarget& t, Outcome* o) {
    SQLGUID g{};
    StatusCode c = 0;
    if (CharToGuid(reinterpret_cast<const char*>(v.ptr), static_cast<size_t>(v.len), &g, &c) != 0)
        return Failed(o, c);
    return PutFixed(t, &g, sizeof g);
}

// A time becomes a timestamp on today's date (the process's local day).
void OnToday(SQL_TIMESTAMP_STRUCT* ts) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    ts->year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
    ts->month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
    ts->day = static_cast<SQLUSMALLINT>(local.tm_mday);
}

// Text in a date, time or timestamp literal's form into the date, time and
// timestamp structures. A date takes a timestamp's date and reports a time
// that was not midnight; a time takes a timestamp's time and reports a
// dropped fraction; a timestamp takes a date at midnight, or a time on
// today's date. A time is no date and a date no time (22018).
int TextToDateTime(const Value& v, const ConvTarget& t, Outcome* o) {
    std::string buf;
    const std::string_view s = Utf8Of(v, &buf);
    DateTimeText d{};
    StatusCode c = 0;
    if (CharToDateTime(s.data(), s.size(), &d, &c) != 0) return Failed(o, c);
    const CGroup g = GroupOf(t.cType);
    SQL_TIMESTAMP_STRUCT& ts = d.ts;
    bool fractional = d.fractionCut;
    if (g == CG_DATE) {
        if (d.form == DTF_TIME) return Failed(o, SC_22005_ASSIGNMENT);
        const SQL_DATE_STRUCT date{ts.year, ts.month, ts.day};
        PutFixed(t, &date, sizeof date);
        fractional = (ts.hour | ts.minute | ts.second | ts.fraction) != 0 || d.fractionCut;
    } else if (g == CG_TIME) {
        if (d.form == DTF_DATE) return Failed(o, SC_22005_ASSIGNMENT);
        const SQL_TIME_STRUCT time{ts.hour, ts.minute, ts.second};
        PutFixed(t, &time, sizeof time);
        fractional = ts.fraction != 0 || d.fractionCut;
    } else {
        if (d.form == DTF_TIME) OnToday(&ts);
        PutFixed(t, &ts, sizeof ts);
    }
    if (!fractional) return CONV_OK;
    o->code = SC_01S07_FRACTIONAL_TRUNCATION;
    return CONV_INFO;
}

// Integer, float and double values as text: 8 significant digits for a
// float, 17 for a double.
int NumberToText(const Value& v, const ConvTarget& t, Outcome* o) {
    char buf[VALUE_TEXT_MAX];
    size_t n;
    if (v.family == CF_INTEGER) {
        n = FormatIntegerText(v.i, buf);
    } else {
        // The shortest text that reads back as the same value: 0.1, not 0.10000000000000001.
        n = FormatDoubleText(v.d, v.family == CF_FLOAT ? -1 : 0, buf);
    }
    return DeliverText(buf, n, NumberMinKeep(buf, n), t, o);
}

// Integer, float and double values into number targets, range-tested.
int NumberToNumber(const Value& v, const ConvTarget& t, Outcome* o) {
    const NumTarget& n = *NumTargetOf(t.cType);
    if (v.family == CF_INTEGER) {
        if (n.form == NF_REAL) return PutReal(t, static_cast<double>(v.i), o);
        const bool inRange = v.i < 0 ? v.i >= n.lo : static_cast<uint64_t>(v.i) <= n.hi;
        if (!inRange) return Failed(o, SC_22003_OUT_OF_RANGE);
        return PutInteger(t, n, static_cast<uint64_t>(v.i));
    }
    if (n.form == NF_REAL) {
        if (v.family == CF_FLOAT && t.cType == SQL_C_FLOAT) return PutFixed(t, &v.f, 4);
        return PutReal(t, v.d, o);
    }
    if (n.form == NF_BIT) {
        if (v.d != 0.0 && v.d != 1.0) return Failed(o, SC_22003_OUT_OF_RANGE);
        return PutInteger(t, n, v.d == 1.0 ? 1u : 0u);
    }
    // The whole part must lie in the range (NaN never does); a dropped
    // fraction is reported.
    const double w = std::trunc(v.d);
    if (!(w >= static_cast<double>(n.lo) && w < n.hiPlusOne)) return Failed(o, SC_22003_OUT_OF_RANGE);
    const uint64_t bits = w < 0 ? static_cast<uint64_t>(static_cast<int64_t>(w)) : static_cast<uint64_t>(w);
    PutInteger(t, n, bits);
    if (w == v.d) return CONV_OK;
    o->code = SC_01S07_FRACTIONAL_TRUNCATION;
    return CONV_INFO;
}

// Integer, float and double values into SQL_C_NUMERIC through their exact
// decimal text. Without a descriptor precision: the digits of the source
// type (3, 5, 10; 7 for a float, 15 for a double).
int NumberToNumeric(const Value& v, const ConvTarget& t, Outcome* o) {
    char buf[VALUE_TEXT_MAX];
    size_t n;
    int precision;
    if (v.family == CF_INTEGER) {
        n = FormatIntegerText(v.i, buf);
        precision = v.rawLen == 1 ? 3 : v.rawLen == 2 ? 5 : 10;
    } else if (!std::isfinite(v.d)) {
        return Failed(o, SC_22003_OUT_OF_RANGE);
    } else if (v.family == CF_FLOAT) {
        n = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v.f).ptr - buf);  // the float's own digits
        precision = 7;
    } else {
        n = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v.d).ptr - buf);
        precision = 15;
    }
    if (t.precision > 0) precision = t.precision;
    SQL_NUMERIC_STRUCT num{};
    StatusCode c = 0;
    const int rc = CharToNumeric(buf, n, &num, t.scale, precision, &c);
    return PutNumeric(rc, c, num, t, o);
}

// The source's own bytes into SQL_C_BINARY: all of them or 22003.
int FixedToBytes(const Value& v, const ConvTarget& t, Outcome* o) {
    StatusCode pending = 0;
    const auto len = static_cast<SQLLEN>(v.rawLen);
    const int rc = CopyCharTrunc(reinterpret_cast<const char*>(v.raw), len, len, 0, false, false,
                                 static_cast<char*>(t.buffer), t.bufferLength, t.lengthOut, &pending);
    return FromCopy(rc, pending, o);
}

// Dates and times as text: a date or time whole, a timestamp cut only
// within a fraction that ends it (a year before the first ends in its era).
int DateTimeToText(const Value& v, const ConvTarget& t, Outcome* o) {
    char buf[VALUE_TEXT_MAX];
    size_t n;
    size_t keep;
    bool later = false;
    const SQL_TIMESTAMP_STRUCT beyond{v.date.year, v.date.month, v.date.day, 0, 0, 0, 0};
    if (DateBeyondCell(v.family == CF_DATE ? beyond : v.ts, &later) && v.family != CF_TIME) {
        // A value beyond the years of a cell reads as the data source prints it.
        const char* text = later ? "infinity" : "-infinity";
        return DeliverText(text, std::strlen(text), std::strlen(text), t, o);
    }
    if (v.family == CF_DATE) {
        n = keep = FormatDateText(v.date, buf);
    } else {
        // A time as data sources print one: its fraction's digits, trailing
        // zeros dropped, and its sign when it is before zero.
        const bool minus = v.timeOfDay && v.ts.year == TIME_BEFORE_ZERO_YEAR;
        if (minus) buf[0] = '-';
        n = keep = v.family == CF_TIME ? FormatTimeFractionText(v.ts, -1, buf + minus) + minus
                                       : FormatTimestampText(v.ts, v.decimalDigits, buf);
        const char* dot = static_cast<const char*>(std::memchr(buf, '.', n));
        if (dot != nullptr && (v.family == CF_TIME || v.ts.year >= 1)) keep = static_cast<size_t>(dot - buf);
    }
    return DeliverText(buf, n, keep, t, o);
}

// Dates and times into the date, time and timestamp structures.
int DateTimeToStruct(const Value& v, const ConvTarget& t, Outcome* o) {
    SQL_TIMESTAMP_STRUCT ts{};
    if (v.family == CF_DATE) {
        ts.year = v.date.year;
        ts.month = v.date.month;
        ts.day = v.date.day;
    } else {
        ts = v.ts;
    }
    // The structures count years from the first on: an earlier one has no
    // place in them; nor has a time beyond the day (24:00:00, MariaDB's
    // 838:59:59) or before zero in a time.
    if (v.family != CF_TIME && ts.year < 1) return Failed(o, SC_22008_DATE_OVERFLOW);
    if (v.timeOfDay && (ts.hour > 23 || ts.year == TIME_BEFORE_ZERO_YEAR)) return Failed(o, SC_22008_DATE_OVERFLOW);
    const CGroup g = GroupOf(t.cType);
    bool fractional = false;
    if (g == CG_DATE) {
        const SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
        PutFixed(t, &d, sizeof d);
        fractional = v.family == CF_TIMESTAMP && (ts.hour | ts.minute | ts.second | ts.fraction) != 0;
    } else if (g == CG_TIME) {
        const SQL_TIME_STRUCT tm{ts.hour, ts.minute, ts.second};
        PutFixed(t, &tm, sizeof tm);
        fractional = ts.fraction != 0;
    } else {
        if (v.family == CF_TIME) OnToday(&ts);
        PutFixed(t, &ts, sizeof ts);
    }
    if (!fractional) return CONV_OK;
    o->code = SC_01S07_FRACTIONAL_TRUNCATION;
    return CONV_INFO;
}

// Text of a date, time or timestamp with a zone offset (a zoned column's
// values travel as their text) into the structures: the wall-clock time as
// written, with 01S07 for the offset the structure drops. Any other text is
// read as a date/time literal.
int ZonedTextToStruct(const Value& v, const ConvTarget& t, Outcome* o) {
    char text[64];
    size_t n = 0;
    const size_t unit = v.family == CF_WCHAR ? 2 : 1;
    for (int64_t k = 0; k + static_cast<int64_t>(unit) <= v.len && n < sizeof text; k += static_cast<int64_t>(unit)) {
        const unsigned c = unit == 2 ? v.ptr[k] | v.ptr[k + 1] << 8 : v.ptr[k];
        if (c >= 0x80) return TextToDateTime(v, t, o);
        text[n++] = static_cast<char>(c);
    }
    SQL_TIMESTAMP_STRUCT ts{};
    bool hasDate = false;
    // A zoned value beyond the years (PostgreSQL's infinity) is no date a structure holds.
    if (n < sizeof text && DateBeyondText(text, n) >= 0) return Failed(o, SC_22008_DATE_OVERFLOW);
    if (n == sizeof text || !ZonedDateTimeText(text, n, &ts, &hasDate)) return TextToDateTime(v, t, o);
    const CGroup g = GroupOf(t.cType);
    if (g == CG_DATE && !hasDate) return RefuseType(v, t, o);
    // Years before the first and the end of a day (PostgreSQL's zoned
    // 24:00:00) have no place in the structures, as for plain times.
    if ((hasDate && ts.year < 1) || ts.hour > 23) return Failed(o, SC_22008_DATE_OVERFLOW);
    if (g == CG_DATE) {
        const SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
        PutFixed(t, &d, sizeof d);
    } else if (g == CG_TIME) {
        const SQL_TIME_STRUCT tm{ts.hour, ts.minute, ts.second};
        PutFixed(t, &tm, sizeof tm);
    } else {
        if (!hasDate) OnToday(&ts);
        PutFixed(t, &ts, sizeof ts);
    }
    o->code = SC_01S07_FRACTIONAL_TRUNCATION;
    return CONV_INFO;
}

// ---- The conversion matrix -----------------------------------------------------

constexpr Converter R49 = RefuseType;

// Rows: source families; columns: C type groups
//   CHAR          WCHAR         NUMBER          NUMERIC          BINARY        GUID        DATE              TIME              TIMESTAMP         OTHER
constexpr Converter kMatrix[CF_COUNT][CG_COUNT] = {
    /* CF_CHAR      */ {TextToText, TextToText, TextToNumber, TextToNumeric, RawBytes, TextToGuid, ZonedTextToStruct,
                        ZonedTextToStruct, ZonedTextToStruct, R49},
    /* CF_WCHAR     */ {TextToText, TextToText, TextToNumber, TextToNumeric, RawBytes, R49, ZonedTextToStruct,
                        ZonedTextToStruct, ZonedTextToStruct, R49},
    /* CF_BINARY    */ {HexToText, HexToText, R49, R49, RawBytes, R49, R49, R49, R49, R49},
    /* CF_INTEGER   */ {NumberToText, NumberToText, NumberToNumber, NumberToNumeric, FixedToBytes, R49, R49, R49, R49, R49},
    /* CF_FLOAT     */ {NumberToText, NumberToText, NumberToNumber, NumberToNumeric, FixedToBytes, R49, R49, R49, R49, R49},
    /* CF_DOUBLE    */ {NumberToText, NumberToText, NumberToNumber, NumberToNumeric, FixedToBytes, R49, R49, R49, R49, R49},
    /* CF_DATE      */ {DateTimeToText, DateTimeToText, R49, R49, FixedToBytes, R49, DateTimeToStruct, R49, DateTimeToStruct, R49},
    /* CF_TIME      */ {DateTimeToText, DateTimeToText, R49, R49, FixedToBytes, R49, R49, DateTimeToStruct, DateTimeToStruct, R49},
    /* CF_TIMESTAMP */ {DateTimeToText, DateTimeToText, R49, R49, FixedToBytes, R49, DateTimeToStruct, DateTimeToStruct, DateTimeToStruct, R49},
};

// The pairs of the matrix whose converter copies the cell unchanged: integers
// into C integers of their own size and sign, float and double into their own
// C type, times into their own structure. Dates and timestamps are checked
// for years before the first.
struct SameLayout {
    uint32_t kind;
    SQLSMALLINT cType;
    uint8_t size;
};
constexpr SameLayout kSameLayout[] = {
    {VK_TINYINT, SQL_C_STINYINT, 1}, {VK_TINYINT, SQL_C_TINYINT, 1},   {VK_UTINYINT, SQL_C_UTINYINT, 1},
    {VK_SHORT, SQL_C_SSHORT, 2},     {VK_SHORT, SQL_C_SHORT, 2},       {VK_USHORT, SQL_C_USHORT, 2},
    {VK_LONG, SQL_C_SLONG, 4},       {VK_LONG, SQL_C_LONG, 4},         {VK_ULONG, SQL_C_ULONG, 4},
    {VK_FLOAT, SQL_C_FLOAT, 4},      {VK_DOUBLE, SQL_C_DOUBLE, 8},     {VK_TIME, SQL_C_TYPE_TIME, 6},
    {VK_TIME, SQL_C_TIME, 6},
};

bool IsVarTarget(CGroup g) {
    return g == CG_CHAR || g == CG_WCHAR || g == CG_BINARY;
}

}  // namespace

ConvFamily ConvFamilyOf(uint32_t kind) {
    return kind < VK_COUNT ? kKinds[kind].family : CF_NONE;
}

size_t ConvSameLayout(uint32_t kind, SQLSMALLINT cType) {
    for (const SameLayout& e : kSameLayout) {
        if (e.kind == kind && e.cType == cType) return e.size;
    }
    return 0;
}

bool ConvTextCopies(uint32_t kind, SQLSMALLINT cType, SQLSMALLINT sqlType) {
    const ConvFamily f = ConvFamilyOf(kind);
    return cType == SQL_C_CHAR && (f == CF_CHAR || f == CF_WCHAR) && sqlType != SQL_NUMERIC && sqlType != SQL_DECIMAL;
}

int64_t ConvTextWhole(uint32_t kind, const uint8_t* cell, int64_t width, char* out, int64_t size) {
    const uint8_t* text;
    int64_t len;
    ReadVarCell(kind, cell, width, &text, &len);
    if (ConvFamilyOf(kind) == CF_WCHAR) {
        // UTF-16 of ASCII characters is a byte each in UTF-8; any other
        // character, written or not, is left to the conversion.
        const int64_t units = len / 2;
        if (units >= size) return -1;
        for (int64_t k = 0; k < units; ++k) {
            uint16_t u;
            std::memcpy(&u, text + 2 * k, 2);
            if (u >= 0x80) return -1;
            out[k] = static_cast<char>(u);
        }
        out[units] = '\0';
        return units;
    }
    if (len >= size) return -1;
    if (len > 0) std::memcpy(out, text, static_cast<size_t>(len));
    out[len] = '\0';
    return len;
}

bool ConvTextDouble(uint32_t kind, const uint8_t* cell, int64_t width, void* out) {
    if (ConvFamilyOf(kind) != CF_CHAR) return false;
    const uint8_t* text;
    int64_t len;
    ReadVarCell(kind, cell, width, &text, &len);
    double d;
    StatusCode c = 0;
    if (CharToDecimal(reinterpret_cast<const char*>(text), static_cast<size_t>(len), &d, &c) != 0) return false;
    std::memcpy(out, &d, sizeof d);
    return true;
}

ConvDirect ConvDirectOf(uint32_t kind, SQLSMALLINT cType, SQLSMALLINT sqlType) {
    return {static_cast<uint32_t>(ConvSameLayout(kind, cType)), ConvTextCopies(kind, cType, sqlType),
            cType == SQL_C_DOUBLE && ConvFamilyOf(kind) == CF_CHAR};
}

void ConvPieceReset(ConvPiece* piece) {
    if (piece != nullptr) *piece = ConvPiece{};
}

bool ConvPieceUnread(const ConvPiece& piece) {
    return !piece.done && piece.offset == 0 && !piece.lowNext && piece.charBytes == 0;
}

int ConvToC(const ConvSource& src, const ConvTarget& tgt, ConvPiece* piece, StatusCode* code) {
    if (piece != nullptr && piece->done) return CONV_NO_DATA;
    Outcome o;
    int rc;
    Value v;
    const CGroup g = GroupOf(tgt.cType);
    if (!Decode(src, &v)) {
        rc = Failed(&o, ConvFamilyOf(src.kind) == CF_NONE ? SC_07006_RESTRICTED_TYPE : SC_S1009_INVALID_ARG);
    } else if (piece != nullptr && !ConvPieceUnread(*piece) && tgt.cType != piece->cType) {
        // Another C type than the one the rest was left for: the value is over.
        piece->done = true;
        return CONV_NO_DATA;
    } else if (tgt.buffer == nullptr && !IsVarTarget(g)) {
        rc = Failed(&o, SC_S1009_INVALID_ARG);
    } else {
        // Exact numerics read as text come in plain notation, whatever form
        // the data source printed them in ("7.70E-48").
        std::string plain;
        if (v.family == CF_CHAR && v.total == 0 && (src.sqlType == SQL_NUMERIC || src.sqlType == SQL_DECIMAL) &&
            (g == CG_CHAR || g == CG_WCHAR) &&
            DecimalPlainText(reinterpret_cast<const char*>(v.ptr), static_cast<size_t>(v.len), kMaxPlainDecimal, &plain)) {
            v.ptr = reinterpret_cast<const uint8_t*>(plain.data());
            v.len = static_cast<int64_t>(plain.size());
        }
        if (piece != nullptr && piece->offset > 0 && IsVarFamily(v.family)) {
            const int64_t off = piece->offset < v.len ? piece->offset : v.len;
            v.ptr += off;
            v.len -= off;
            if (v.total > 0) v.total = v.total > off ? v.total - off : 0;
        }
        if (piece != nullptr) {
            v.lowNext = piece->lowNext;
            v.charSkip = piece->charBytes;
        }
        if (g == CG_NUMBER && v.family == CF_CHAR && IsApproximate(src.sqlType)) {
            // A floating-point column's text into a number: as its double would go.
            double d = 0;
            StatusCode c = 0;
            if (CharToDecimal(reinterpret_cast<const char*>(v.ptr), static_cast<size_t>(v.len), &d, &c) != 0) {
                rc = Failed(&o, c);
            } else {
                v.family = CF_DOUBLE;
                v.d = d;
                rc = NumberToNumber(v, tgt, &o);
            }
        } else {
            rc = kMatrix[v.family][g](v, tgt, &o);
        }
    }
    if (piece != nullptr) {
        if (rc == CONV_INFO && o.rest) {
            piece->offset += o.consumed;
            piece->cType = tgt.cType;
            piece->lowNext = o.splitHigh;
            piece->charBytes = o.charBytes;
        } else if (rc != CONV_ERROR) {
            piece->done = true;
        }
        // A failed conversion returned nothing: the value stays where it was,
        // to be read again (with another C type, or a larger buffer).
    }
    if (code != nullptr && o.code != 0) *code = o.code;
    return rc;
}
