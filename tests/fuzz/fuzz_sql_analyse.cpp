// libFuzzer target for the SQL analysis the agent runs on every statement
// before it reaches the JDBC driver: kinds, markers, escapes and their
// nesting. Built and run, bounded, by scripts/fuzz.sh.
//
// Properties checked on every input: analysis never crashes, overflows the
// stack or takes more than linear time (the run's timeout); a failed analysis
// leaves nothing but its message; a text that is analysed has as many markers
// as the marker scan finds, and a marker outside escapes shows in the
// analysed text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/sql_analyse.h"

namespace {

void Check(bool ok)
{
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses the server's quoting; SQL text ends at a NUL.
    const bool backslash = data[0] & 1;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    SqlAnalysis a;
    const StatusCode st = analyseSql(&a, text.c_str(), backslash);
    if (st != ST_OK) {
        Check(a.analysed.empty() && a.prepareText.empty() && a.markers == 0);
        return 0;
    }
    Check(a.error.empty());
    Check(a.markers >= 0);
    Check(sqlMarkerOffsets(a.prepareText, backslash).size() == (size_t)a.markers);
    if (a.bits & SQLA_MARKERS) Check(a.analysed.find(':') != std::string::npos);
    (void)sqlStatementKind(text.c_str());
    return 0;
}
