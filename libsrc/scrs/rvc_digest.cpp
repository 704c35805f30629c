// Row versions: the row digest, its hexadecimal form, the cursor's names in
// KVTRVC and the statement texts (no data source needed).
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include <md5.h>

#include "platform/pf_process.h"
#include "scrs/rvc.h"
#include "util/colbuf.h"
#include "util/colbuf_ops.h"

namespace {

// Upper-case digits only; Unhex accepts just these, so it reads back exactly what Hex32 and
// RVC_Hex write.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Columns of these kinds hold their values by pointer, and RVC_RowDigest skips them.
bool IsLongKind(uint32_t kind) { return kind == VK_VARCHAR_PTR || kind == VK_VARBINARY_PTR || kind == VK_WVARCHAR_PTR; }

uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Writes eight digits, most significant first and zero-padded, so 0x1A2B becomes "00001A2B".
void Hex32(uint32_t v, char out[RVC_NAME_CHARS + 1])
{
    for (int i = 7; i >= 0; --i, v >>= 4) out[i] = kHexDigits[v & 0xF];
    out[RVC_NAME_CHARS] = '\0';
}

// Upper-case hexadecimal text of exactly 2 * n digits into n bytes.
bool Unhex(const std::string& text, uint8_t* out, size_t n)
{
    if (text.size() != 2 * n) return false;
    for (size_t i = 0; i < 2 * n; ++i) {
        // The NUL test is needed because strchr finds the table's own terminator for '\0', which
        // would give the digit value 16.
        const char* d = text[i] ? strchr(kHexDigits, text[i]) : nullptr;
        if (!d) return false;
        // Each byte takes two shifts, which push out whatever it held before, so out need not be
        // zeroed; "A3" gives 0xA3.
        out[i / 2] = (uint8_t)(out[i / 2] << 4 | (d - kHexDigits));
    }
    return true;
}

// This is the WHERE condition shared by the lookup, update and cleanup texts, with both names
// pasted in as quoted literals.
std::string Names(const char* hconn, const char* hcurs)
{
    return std::string("HCONN = '") + hconn + "' AND HCURS = '" + hcurs + "'";
}

}  // namespace

StatusCode RVC_RowDigest(const ColBufSet* set, int32_t row, uint8_t out[RVC_DIGEST_BYTES])
{
    if (!set || row < 0 || row >= set->rowCount) return ST_GENERAL_ERROR;
    MD5_CTX md;
    MD5Init(&md);
    std::vector<uint8_t> value;
    for (uint16_t c = 0; c < set->colCount; ++c) {
        const ColBuf& col = set->cols[c];
        // Long values are not part of a row's version.
        if (IsLongKind(col.kind)) continue;
        // Every hashed column first adds a presence byte, so a NULL and an empty value give
        // different digests.
        const bool present = col.indicators[row] == COLBUF_IND_VALUE;
        const uint8_t marker = present ? 1 : 0;
        MD5Update(&md, &marker, 1);
        if (!present) continue;
        // The buffer is the column's width and at least one byte, so data() is usable for width 0;
        // len goes in as the capacity and comes back as the value's length.
        value.resize((size_t)std::max(col.width, 1));
        size_t len = value.size();
        if (ColBufSetGetValue(set, row, c, value.data(), &len) != ST_OK) return ST_GENERAL_ERROR;
        // A four-byte little-endian length before each value keeps the boundaries, so "AB","C" and
        // "A","BC" hash differently.
        const uint8_t prefix[4] = {(uint8_t)len, (uint8_t)(len >> 8), (uint8_t)(len >> 16), (uint8_t)(len >> 24)};
        MD5Update(&md, prefix, sizeof prefix);
        MD5Update(&md, value.data(), len);
    }
    MD5Final(out, &md);
    return ST_OK;
}

void RVC_Hex(const uint8_t digest[RVC_DIGEST_BYTES], char out[RVC_HEX_CHARS + 1])
{
    for (size_t i = 0; i < RVC_DIGEST_BYTES; ++i) {
        out[2 * i] = kHexDigits[digest[i] >> 4];
        out[2 * i + 1] = kHexDigits[digest[i] & 0xF];
    }
    out[RVC_HEX_CHARS] = '\0';
}

uint64_t RVC_ProcessToken()
{
    // Drawn again in a forked child, which must not share its parent's names.
    static std::mutex lock;
    static uint64_t token;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> guard(lock);
    const pid_t pid = getpid();
    // This is true on the first call and in a forked child, where getpid no longer matches, so
    // each process draws its own token once.
    if (owner != pid) {
        uint64_t r = 0;
        // A failed or short read leaves r at 0, and the remaining seeds still make the token vary.
        if (getrandom(&r, sizeof r, GRND_NONBLOCK) != (ssize_t)sizeof r) r = 0;
        // Without the system's randomness: the process id, the time and an address.
        const auto now = (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count();
        token = Mix(r ^ Mix((uint64_t)pid ^ Mix(now ^ (uint64_t)(uintptr_t)&token)));
        owner = pid;
    }
    return token;
}

// The connection name is the high 32 bits of the process token, and so it is the same for every
// cursor of this process.
void RVC_ProcessName(char hconn[RVC_NAME_CHARS + 1]) { Hex32((uint32_t)(RVC_ProcessToken() >> 32), hconn); }

void RVC_CursorNames(AgentHandle stmt, char hconn[RVC_NAME_CHARS + 1], char hcurs[RVC_NAME_CHARS + 1])
{
    // A one-to-one map of the handle.
    RVC_ProcessName(hconn);
    // The cursor name is the token's low 32 bits XOR the handle, so different handles in one
    // process get different names.
    Hex32((uint32_t)RVC_ProcessToken() ^ stmt, hcurs);
}

bool RVC_MarkerOfEndedProcess(const std::string& hconn, const std::string& keyver)
{
    static_assert(PF_PROCESS_ID_BYTES == RVC_DIGEST_BYTES);
    uint8_t name[RVC_NAME_CHARS / 2], id[PF_PROCESS_ID_BYTES];
    // The hconn text is only checked to be well-formed hex; keyver is decoded into the process id
    // whose state decides the answer.
    return Unhex(hconn, name, sizeof name) && Unhex(keyver, id, sizeof id) && pf_ProcessState(id) == PF_PROCESS_GONE;
}

std::string RVC_LookupText(const char* hconn, const char* hcurs)
{
    // The one "?" is bound to KEYVER, which selects a single row of this cursor.
    return "SELECT ROWVER FROM KVTRVC WHERE " + Names(hconn, hcurs) + " AND KEYVER = ?";
}

std::string RVC_UpdateText(const char* hconn, const char* hcurs)
{
    // Bind ROWVER first, then KEYVER.
    return "UPDATE KVTRVC SET ROWVER = ? WHERE " + Names(hconn, hcurs) + " AND KEYVER = ?";
}

std::string RVC_InsertText(const char* hconn, const char* hcurs)
{
    // The values go in column order: the two names, then two bound values.
    return std::string("INSERT INTO KVTRVC VALUES ( '") + hconn + "', '" + hcurs + "', ?, ?)";
}

std::string RVC_CleanupText(const char* hconn, const char* hcurs)
{
    return "DELETE FROM KVTRVC WHERE " + Names(hconn, hcurs);
}

std::string RVC_MarkersText()
{
    // Lists the rows whose HCURS is the marker name, so that RVC_MarkerOfEndedProcess can test
    // each one's process.
    return std::string("SELECT HCONN, KEYVER FROM KVTRVC WHERE HCURS = '") + RVC_MARKER_CURS + "'";
}

// Removes every row of one connection name, which is bound as the parameter.
std::string RVC_SweepText() { return "DELETE FROM KVTRVC WHERE HCONN = ?"; }
