// The model the random walk checks the driver against: the table's rows as
// canonical text, the values the walk draws, and where ODBC puts a scrollable
// cursor's rowset after each fetch orientation.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace walk {

// The table's columns: a key, an integer, an exact numeric, text under the
// source's default collation (case- and accent-blind where the source's
// default is), text under an exact collation, a binary and a timestamp with
// a fraction; from the walk's second edition on also a double, a BIGINT at
// its maxima, an unsigned integer at its maximum, text holding a NUL and a
// large object of text, each where the source has it; from the fourth on
// also a date, a time of day with a fraction and a timestamp with its zone.
enum Col { kId, kInt, kDec, kText, kExact, kBin, kTime, kFloat, kBig, kUns, kNul, kLob, kDay, kClock, kZoned, kCols };
// The columns of the walk's editions (the seeds kept from one make no others).
constexpr int kFirstEditionCols = kFloat;
constexpr int kSecondEditionCols = kDay;
inline int EditionCols(int edition) { return edition >= 3 ? kCols : edition ? kSecondEditionCols : kFirstEditionCols; }
extern const char* const kColNames[kCols];

// A value as canonical text (numbers without trailing zeros, binary as upper
// hex, times without trailing zeros of the fraction, a zoned timestamp as
// the same instant at +00:00); nullopt is NULL.
using Value = std::optional<std::string>;
using Row = std::array<Value, kCols>;
using Table = std::map<int, Row>;

std::string Canonical(Col c, const std::string& text);
std::string Show(const Value& v);
std::string ShowRow(const Row& r);

// A small random source whose draws are the same on every platform.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    uint64_t Next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return n <= 0 ? 0 : (int)(Next() % (uint64_t)n); }
    bool Chance(int percent) { return Below(100) < percent; }
};

// A value for column c drawn from its pool; text near `near` (another member
// of its case, accent or trailing-space family) when asked. kId and kInt are
// never NULL. kUns holds unsigned integers of `bits` bits.
Value DrawValue(Col c, uint64_t draw, const Value& near = std::nullopt, bool variant = false, int bits = 64);
// Whether two texts differ only where a blind comparison does not look (case,
// accents, trailing spaces).
bool BlindSame(const std::string& a, const std::string& b);

// Where a static or keyset-driven cursor's rowset starts: 1-based, or before
// the first row (0) or after the last (-1).
constexpr int kBefore = 0, kAfter = -1;
struct Move {
    int start;      // the new position
    bool noData;    // SQL_NO_DATA
    bool warn;      // SQL_SUCCESS_WITH_INFO 01S06 (moved to the first rowset)
};
// ODBC's cursor positioning rules for SQLFetchScroll.
Move ScrollMove(int orientation, long offset, int start, int rows, int rowset);

}  // namespace walk
