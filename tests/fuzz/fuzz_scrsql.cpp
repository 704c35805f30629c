// libFuzzer target for the cursor library's SQL: scanner, parser,
// regeneration and the analysis questions. Built and run, bounded, by
// scripts/fuzz.sh (clang with -fsanitize=fuzzer,address,undefined).
//
// Properties checked on every input: analysis never crashes or leaks; a
// failed analysis leaves no tree and an echo ending in "^"; a statement that
// parses regenerates to a text that parses again and regenerates to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scrs/scr_analyse.h"
#include "util/containers.h"

namespace {

void Check(bool ok)
{
    if (!ok) abort();
}

void AskEverything(SCR_ANALYSIS* a)
{
    DYNARR* tables = arr_Create(sizeof(SCR_TABLEITEM));
    DYNARR* cols = arr_Create(sizeof(SCS_COLDESC));
    DYNARR* order = arr_Create(sizeof(SCS_ORDERCOL));
    SCR_TablesGet(a, tables, 1);
    SCR_SelectColsGet(a, cols);
    SCR_OrderColsGet(a, order);
    SCR_ResolveOrderNumbers(a, cols);
    SCR_ReverseOrderBy(a);
    if (SCR_MarkWhere(a) == 0) Check(SCR_FillMarker(a, "k = ?") == 0);
    SCR_MarkOrderBy(a);
    SCR_MarkSelectList(a);
    arr_Free(&tables, SCR_FreeTableItem);
    arr_Free(&cols, nullptr);
    arr_Free(&order, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SCR_ANALYSIS a;
    SCR_InitAnalysis(&a);
    const StatusCode st = SCR_AnalyseSQLN(&a, reinterpret_cast<const char*>(data), size, 0, 1);
    if (st == 68) {
        Check(a.tree == nullptr && a.resultText && a.message);
        const size_t n = strlen(a.resultText);
        Check(n > 0 && a.resultText[n - 1] == '^');
    } else if (st == 0 && a.kind != SCR_KIND_OTHER && a.kind != SCR_KIND_CALL) {
        const std::string once(SCR_Text(&a), a.regenLen);
        SCR_ANALYSIS b;
        SCR_InitAnalysis(&b);
        Check(SCR_AnalyseSQLN(&b, once.data(), once.size(), 0, 1) == 0);
        Check(std::string(SCR_Text(&b), b.regenLen) == once);
        Check(b.kind == a.kind && b.flags == a.flags);
        SCR_FreeAnalysis(&b);
        AskEverything(&a);
    }
    SCR_FreeAnalysis(&a);
    return 0;
}
