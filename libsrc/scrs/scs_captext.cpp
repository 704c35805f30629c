#include "scrs/scs_captext.h"

#include <cstdio>
#include <cstring>

#include "util/sqlstate.h"

namespace {

constexpr DRV_PROPCODE PROP_CAPS = 0x22010011;
constexpr DRV_PROPCODE PROP_COMMIT_BEHAVIOR = 0x22040017;   // SQL_CURSOR_COMMIT_BEHAVIOR
constexpr DRV_PROPCODE PROP_G1 = 0x22010014;
constexpr DRV_PROPCODE PROP_G2 = 0x22010015;

// The digits A to E, H, I and J: the bit of the capability word, or (when the
// word is refused) the property asked instead; H, I and J have none.
struct CapDigit {
    int bit;
    DRV_PROPCODE fallback;
};
constexpr CapDigit kBefore[] = {{3, 0x22010006}, {7, 0x2201000E}, {2, 0x22010004}, {4, 0x22010008}, {6, 0x22010005}};
constexpr CapDigit kAfter[] = {{10, 0}, {13, 0}, {14, 0}};

bool Ask(const DRV_OPS* below, AgentHandle conn, DRV_PROPCODE code, int32_t* v)
{
    *v = 0;
    uint16_t len = 0;
    return below->GetProperty(conn, code, v, sizeof *v, &len) == ST_OK;
}

int Digit(const DRV_OPS* below, AgentHandle conn, bool haveWord, int32_t word, const CapDigit& d)
{
    if (haveWord) return (word >> d.bit) & 1;
    int32_t v = 0;
    return d.fallback && Ask(below, conn, d.fallback, &v) && v != 0 ? 1 : 0;
}

}  // namespace

StatusCode SCS_CapabilityText(const DRV_OPS* below, AgentHandle conn, void* out, int32_t bufLen, uint16_t* outLen)
{
    // The capability word does not depend on the application's ODBC version,
    // so the connection's version is left as the application set it.
    int32_t word = 0;
    const bool haveWord = Ask(below, conn, PROP_CAPS, &word);
    int d[5], h[3];
    for (int i = 0; i < 5; ++i) d[i] = Digit(below, conn, haveWord, word, kBefore[i]);
    for (int i = 0; i < 3; ++i) h[i] = Digit(below, conn, haveWord, word, kAfter[i]);
    int32_t commit = 0, g1 = 0, g2 = 0;
    if (!Ask(below, conn, PROP_COMMIT_BEHAVIOR, &commit)) commit = 0;
    Ask(below, conn, PROP_G1, &g1);
    Ask(below, conn, PROP_G2, &g2);
    char text[64];
    const int n = snprintf(text, sizeof text, "%.3d.%.3d:%d%d%d%d%d%d%d%d%d%d%d%d", 1, 5, d[0], d[1], d[2], d[3], d[4],
                           1, (int)commit, g1 != 0, g2 != 0, h[0], h[1], h[2]);
    if (outLen) *outLen = (uint16_t)n;
    if (!out || bufLen <= 0) return ST_OK;
    if (n < bufLen) {
        memcpy(out, text, (size_t)n + 1);
        return ST_OK;
    }
    memcpy(out, text, (size_t)bufLen - 1);
    ((char*)out)[bufLen - 1] = '\0';
    return SC_01004_TRUNCATED;
}
