#include "util/type_helpers.h"

#include <cstring>
#include <type_traits>

#include "util/sqlstate.h"
#include "util/utf.h"

static_assert(sizeof(SQLWCHAR) == 2 && std::is_same_v<SQLWCHAR, uint16_t>,
              "wide text is 16-bit UTF-16 (unixODBC without SQL_WCHART_CONVERT)");
static_assert(sizeof(SQLLEN) == 8 && sizeof(SQLULEN) == 8);

namespace {

// SQL_C_DEFAULT: the SQL type, its C type under ODBC 3, and under ODBC 2.
struct DefaultCType {
    SQLSMALLINT sqlType;
    SQLSMALLINT odbc3;
    SQLSMALLINT odbc2;
};
constexpr DefaultCType kDefaultCTypes[] = {
    {SQL_CHAR, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_NUMERIC, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_DECIMAL, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_VARCHAR, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_LONGVARCHAR, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_GUID, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_INTEGER, SQL_C_LONG, SQL_C_LONG},
    {SQL_SMALLINT, SQL_C_SHORT, SQL_C_SHORT},
    {SQL_FLOAT, SQL_C_DOUBLE, SQL_C_DOUBLE},
    {SQL_DOUBLE, SQL_C_DOUBLE, SQL_C_DOUBLE},
    {SQL_REAL, SQL_C_FLOAT, SQL_C_FLOAT},
    {SQL_DATE, SQL_C_TYPE_DATE, SQL_C_DATE},
    {SQL_TIME, SQL_C_TYPE_TIME, SQL_C_TIME},
    {SQL_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, SQL_C_TIMESTAMP},
    {SQL_TYPE_DATE, SQL_C_TYPE_DATE, SQL_C_TYPE_DATE},
    {SQL_TYPE_TIME, SQL_C_TYPE_TIME, SQL_C_TYPE_TIME},
    {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
    {SQL_WCHAR, SQL_C_WCHAR, SQL_C_WCHAR},
    {SQL_WVARCHAR, SQL_C_WCHAR, SQL_C_WCHAR},
    {SQL_WLONGVARCHAR, SQL_C_WCHAR, SQL_C_WCHAR},
    {SQL_BIT, SQL_C_BIT, SQL_C_BIT},
    {SQL_TINYINT, SQL_C_TINYINT, SQL_C_TINYINT},
    {SQL_BIGINT, SQL_C_SBIGINT, SQL_C_CHAR},
    {SQL_BINARY, SQL_C_BINARY, SQL_C_BINARY},
    {SQL_VARBINARY, SQL_C_BINARY, SQL_C_BINARY},
    {SQL_LONGVARBINARY, SQL_C_BINARY, SQL_C_BINARY},
};

struct OctetSize {
    SQLSMALLINT cType;
    SQLLEN size;
};
constexpr OctetSize kOctetSizes[] = {
    {SQL_C_NUMERIC, 19},
    {SQL_C_LONG, 4},
    {SQL_C_FLOAT, 4},
    {SQL_C_ULONG, 4},
    {SQL_C_SLONG, 4},
    {SQL_C_SHORT, 2},
    {SQL_C_USHORT, 2},
    {SQL_C_SSHORT, 2},
    {SQL_C_DOUBLE, 8},
    {SQL_C_UBIGINT, 8},
    {SQL_C_SBIGINT, 8},
    {SQL_C_DATE, 6},
    {SQL_C_TIME, 6},
    {SQL_C_TYPE_DATE, 6},
    {SQL_C_TYPE_TIME, 6},
    {SQL_C_TIMESTAMP, 16},
    {SQL_C_TYPE_TIMESTAMP, 16},
    {SQL_C_GUID, 16},
    {SQL_C_UTINYINT, 1},
    {SQL_C_STINYINT, 1},
    {SQL_C_BIT, 1},
    {SQL_C_TINYINT, 1},
};
// The sizes are those of the structures and integers ODBC writes.
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19);
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6);
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16 && sizeof(SQLGUID) == 16);
static_assert(sizeof(SQLINTEGER) == 4 && sizeof(SQLUINTEGER) == 4 && sizeof(SQLREAL) == 4);
static_assert(sizeof(SQLSMALLINT) == 2 && sizeof(SQLDOUBLE) == 8 && sizeof(SQLBIGINT) == 8);
static_assert(SQL_C_BOOKMARK == SQL_C_UBIGINT, "bookmarks are 8 bytes on this platform");

// The shape shared by the four copies, in bytes of the target.
struct CopyPlan {
    SQLLEN lengthOut;     // what the length output reports
    std::size_t whole;    // bytes the whole source needs in the target (no NUL)
    std::size_t nulSize;  // bytes of the target's NUL (0 without termination)
};

void SetPending(StatusCode* pending, StatusCode code) {
    if (pending != nullptr) *pending = code;
}

// A total is "known" when it is a real length.
bool TotalKnown(SQLLEN total) {
    return total > 0;
}

// Steps shared by all four copies before anything is written: length output,
// empty and too-small buffers, continuation of a longer value. Answers -2 when
// the caller goes on to copy `room` bytes (excluding the NUL), or the final
// result. *cut tells whether 01004 is pending.
int Prepare(const CopyPlan& plan, SQLLEN delivered, SQLLEN total, bool allowCut, const void* target,
            SQLLEN targetSize, SQLLEN* lengthOut, StatusCode* pending, std::size_t* room, bool* cut) {
    *cut = false;
    *room = 0;
    if (lengthOut != nullptr) *lengthOut = plan.lengthOut;
    // No buffer, or a negative size, is handled as an empty buffer: never as a
    // large one.
    const std::size_t size = (target == nullptr || targetSize < 0) ? 0 : static_cast<std::size_t>(targetSize);
    const std::size_t need = plan.whole + plan.nulSize;
    // A buffer that cannot even hold the terminator receives nothing.
    const bool noRoom = size == 0 || size < plan.nulSize;
    if (need > size || noRoom) {
        if (!allowCut) {
            if (need == 0) return 0;
            // A copy that must be whole and does not fit is a failure, also
            // into an empty buffer.
            SetPending(pending, SC_22003_OUT_OF_RANGE);
            return SQL_ERROR;
        }
        SetPending(pending, SC_01004_TRUNCATED);
        if (noRoom) return 1;
        *cut = true;
        *room = size - plan.nulSize;
        return -2;
    }
    if (TotalKnown(total) && delivered < total) {
        // The value goes on in a later call.
        SetPending(pending, SC_01004_TRUNCATED);
        *cut = true;
    }
    *room = plan.whole;
    return -2;
}

bool BadSource(const void* src, SQLLEN srcLen, StatusCode* pending) {
    if (srcLen < 0 || (src == nullptr && srcLen > 0)) {
        SetPending(pending, SC_S1009_INVALID_ARG);
        return true;
    }
    return false;
}

// The length output of a converting copy: exact when this piece is the whole
// value; unknown when the value goes on (its rest may need another number of
// bytes in the target's encoding than in the source's).
SQLLEN ConvertedLength(SQLLEN srcLen, SQLLEN total, std::size_t wholeBytes) {
    if (total == 0 || total == srcLen) return static_cast<SQLLEN>(wholeBytes);
    if (total == SQL_NO_TOTAL || TotalKnown(total)) return SQL_NO_TOTAL;
    return static_cast<SQLLEN>(wholeBytes);
}

// The length output of a byte-for-byte copy.
SQLLEN PlainLength(SQLLEN srcLen, SQLLEN total) {
    return (total == SQL_NO_TOTAL || TotalKnown(total)) ? total : srcLen;
}

void SetConsumed(SQLLEN* consumed, std::size_t n) {
    if (consumed != nullptr) *consumed = static_cast<SQLLEN>(n);
}

bool IsHighSurrogate(SQLWCHAR u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

}  // namespace

SQLSMALLINT SqlToDefaultCType(SQLSMALLINT sqlType, int32_t odbcVersion) {
    for (const DefaultCType& d : kDefaultCTypes) {
        if (d.sqlType == sqlType) return odbcVersion >= static_cast<int32_t>(SQL_OV_ODBC3) ? d.odbc3 : d.odbc2;
    }
    return sqlType;
}

SQLLEN CTypeOctetSize(SQLSMALLINT cType) {
    for (const OctetSize& o : kOctetSizes) {
        if (o.cType == cType) return o.size;
    }
    return 0;
}

int64_t SqlTypeOctetLength(SQLSMALLINT sqlType, int64_t size) {
    int64_t perUnit = 0;
    switch (sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: perUnit = 4; break;
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: perUnit = 2; break;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: perUnit = 1; break;
    default: return -1;
    }
    if (size < 0) return -1;
    return size > INT32_MAX / perUnit ? INT32_MAX : size * perUnit;
}

bool CTypeIsDefined(SQLSMALLINT cType) {
    // The variable-length and interval types; the fixed-size ones are the table's.
    constexpr SQLSMALLINT kOthers[] = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY, SQL_C_DEFAULT};
    for (SQLSMALLINT t : kOthers) {
        if (t == cType) return true;
    }
    if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND) return true;
    return CTypeOctetSize(cType) > 0;
}

bool SqlTypeIsDefined(SQLSMALLINT sqlType) {
    // Every type but the intervals has a default C type.
    if (sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND) return true;
    for (const DefaultCType& d : kDefaultCTypes) {
        if (d.sqlType == sqlType) return true;
    }
    return false;
}

namespace {
struct DeclaredWidth {
    SQLINTEGER bufLen;
    int width;
    SQLULEN largest;
};
constexpr DeclaredWidth kDeclaredWidths[] = {
    {SQL_IS_UINTEGER, 4, UINT32_MAX},
    {SQL_IS_INTEGER, 4, INT32_MAX},
    {SQL_IS_USMALLINT, 2, UINT16_MAX},
    {SQL_IS_SMALLINT, 2, INT16_MAX},
};
const DeclaredWidth* FindDeclaredWidth(SQLINTEGER bufLen) {
    for (const DeclaredWidth& d : kDeclaredWidths) {
        if (d.bufLen == bufLen) return &d;
    }
    return nullptr;
}
}  // namespace

bool AttrWidthDeclared(SQLINTEGER bufLen) { return FindDeclaredWidth(bufLen) != nullptr; }

bool PutIntegerAttr(void* out, SQLINTEGER bufLen, SQLULEN value, int ownWidth) {
    const DeclaredWidth* d = FindDeclaredWidth(bufLen);
    const int width = d ? d->width : ownWidth;
    const bool fits = !d || value <= d->largest;
    if (!fits) value = d->largest;
    if (out == nullptr) return fits;
    switch (width) {
    case 2: {
        const auto v = static_cast<SQLUSMALLINT>(value);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case 4: {
        const auto v = static_cast<SQLUINTEGER>(value);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    default: std::memcpy(out, &value, sizeof value); break;
    }
    return fits;
}

int CopyCharTrunc(const char* src, SQLLEN srcLen, SQLLEN delivered, SQLLEN total, bool terminate,
                  bool allowCut, char* target, SQLLEN targetSize, SQLLEN* lengthOut, StatusCode* pending,
                  SQLLEN* consumed) {
    SetConsumed(consumed, 0);
    if (BadSource(src, srcLen, pending)) return SQL_ERROR;
    const CopyPlan plan{PlainLength(srcLen, total), static_cast<std::size_t>(srcLen), terminate ? 1u : 0u};
    std::size_t room;
    bool cut;
    const int rc = Prepare(plan, delivered, total, allowCut, target, targetSize, lengthOut, pending, &room, &cut);
    if (rc != -2) return rc;
    if (room > 0) std::memcpy(target, src, room);
    if (terminate) target[room] = '\0';
    SetConsumed(consumed, room);
    return cut ? 1 : 0;
}

int CopyWideToChar(const SQLWCHAR* src, SQLLEN srcLen, SQLLEN delivered, SQLLEN total, bool terminate,
                   bool allowCut, char* target, SQLLEN targetSize, SQLLEN* lengthOut, StatusCode* pending,
                   SQLLEN* consumed) {
    SetConsumed(consumed, 0);
    if (BadSource(src, srcLen, pending)) return SQL_ERROR;
    const std::size_t units = static_cast<std::size_t>(srcLen);
    const std::size_t whole = units == 0 ? 0 : utf8_SqlwLen(src, srcLen);
    const CopyPlan plan{ConvertedLength(srcLen, total, whole), whole, terminate ? 1u : 0u};
    std::size_t room;
    bool cut;
    const int rc = Prepare(plan, delivered, total, allowCut, target, targetSize, lengthOut, pending, &room, &cut);
    if (rc != -2) return rc;
    std::size_t used = 0;
    std::size_t written = 0;
    if (units > 0 && room > 0) written = utf8_FromWideN(src, units, target, room, &used);
    if (terminate) target[written] = '\0';
    SetConsumed(consumed, used);
    return cut ? 1 : 0;
}

int CopyCharToWide(const char* src, SQLLEN srcLen, SQLLEN delivered, SQLLEN total, bool terminate,
                   bool allowCut, SQLWCHAR* target, SQLLEN targetSize, SQLLEN* lengthOut, StatusCode* pending,
                   SQLLEN* consumed) {
    SetConsumed(consumed, 0);
    if (BadSource(src, srcLen, pending)) return SQL_ERROR;
    const std::size_t bytes = static_cast<std::size_t>(srcLen);
    const std::size_t units = bytes == 0 ? 0 : utf8_WideUnitCount(src, srcLen);
    const CopyPlan plan{ConvertedLength(srcLen, total, 2 * units), 2 * units,
                        terminate ? sizeof(SQLWCHAR) : 0u};
    std::size_t room;
    bool cut;
    const int rc = Prepare(plan, delivered, total, allowCut, target, targetSize, lengthOut, pending, &room, &cut);
    if (rc != -2) return rc;
    std::size_t used = 0;
    std::size_t written = 0;
    if (bytes > 0 && room >= sizeof(SQLWCHAR))
        written = utf8_ToWideN(src, bytes, target, room / sizeof(SQLWCHAR), &used);
    if (terminate) target[written] = 0;
    SetConsumed(consumed, used);
    return cut ? 1 : 0;
}

int CopyWideTrunc(const SQLWCHAR* src, SQLLEN srcLen, SQLLEN delivered, SQLLEN total, bool terminate,
                  bool allowCut, SQLWCHAR* target, SQLLEN targetSize, SQLLEN* lengthOut, StatusCode* pending,
                  SQLLEN* consumed) {
    SetConsumed(consumed, 0);
    if (BadSource(src, srcLen, pending)) return SQL_ERROR;
    // Whole units only: an odd last byte is no character.
    const std::size_t whole = static_cast<std::size_t>(srcLen) & ~std::size_t{1};
    const CopyPlan plan{PlainLength(srcLen, total), whole, terminate ? sizeof(SQLWCHAR) : 0u};
    std::size_t room;
    bool cut;
    const int rc = Prepare(plan, delivered, total, allowCut, target, targetSize, lengthOut, pending, &room, &cut);
    if (rc != -2) return rc;
    std::size_t n = room;
    if (n < plan.whole) {
        // Cut to whole units, and keep a surrogate pair together unless the
        // buffer holds only one unit: then the pair is split over two pieces,
        // or a piecewise read would never move on.
        std::size_t units = n / sizeof(SQLWCHAR);
        if (units > 1 && IsHighSurrogate(src[units - 1])) --units;
        n = units * sizeof(SQLWCHAR);
    }
    if (n > 0) std::memcpy(target, src, n);
    if (terminate) target[n / sizeof(SQLWCHAR)] = 0;
    SetConsumed(consumed, n);
    return cut ? 1 : 0;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

std::size_t HexToBinary(unsigned char* target, const char* hex, std::size_t textLen) {
    if (target == nullptr || hex == nullptr) return 0;
    auto isHex = [](char c) { return HexDigitValue(c) != 0 || c == '0'; };
    const std::size_t pairs = textLen / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        // "zz" is no byte: stop, so the short count tells the caller.
        if (!isHex(hex[2 * i]) || !isHex(hex[2 * i + 1])) return i;
        target[i] = static_cast<unsigned char>(HexDigitValue(hex[2 * i]) << 4 | HexDigitValue(hex[2 * i + 1]));
    }
    return pairs;
}
