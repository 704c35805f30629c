// Analysis of the cursor library's SQL (scan, parse, regenerate): a 2 KB
// SELECT with joins and a 100 KB INSERT of 5,000 values; prints microseconds
// per analysis and nanoseconds per byte of each, so the cost per byte of the
// two sizes can be compared.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scrs/scr_analyse.h"

namespace {

// Builds a SELECT of about 2 KB. The fixed head holds joins, an outer-join escape in braces, a
// date escape and parameter markers. Numbered AND clauses follow, then a GROUP BY / ORDER BY tail.
std::string Select2k()
{
    std::string s = "SELECT o.id, o.customer_id, c.name AS customer, c.city, SUM(l.quantity * l.price) AS total, "
                    "COUNT(*) AS lines, MAX(l.shipped) FROM orders o INNER JOIN customers c ON o.customer_id = c.id "
                    "LEFT OUTER JOIN order_lines l ON l.order_id = o.id, {oj products p LEFT OUTER JOIN suppliers s "
                    "ON p.supplier_id = s.id} WHERE o.status IN ('open', 'shipped', 'billed') AND o.created >= "
                    "{d '2020-01-01'} AND c.country = ? AND (l.price > 10 OR l.discount BETWEEN 0 AND 5)";
    // The size is tested before each append, so the last clause can take the length past 1900. The
    // numbered column names keep each clause distinct.
    for (int i = 0; s.size() < 1900; ++i)
        s += " AND (o.note" + std::to_string(i) + " LIKE 'pattern%' OR o.flag" + std::to_string(i) +
             " IS NULL OR o.code" + std::to_string(i) + " <> ?)";
    return s + " GROUP BY o.id, o.customer_id, c.name, c.city ORDER BY 5 DESC, o.id";
}

std::string Insert100k()
{
    std::string s = "INSERT INTO measurements (id, station, taken, value, note) VALUES (";
    for (int i = 0; i < 5000; ++i) {
        if (i) s += ", ";
        // Adding 100000 keeps every number six digits for i below 5000, so each literal is 21
        // bytes.
        s += "'value number " + std::to_string(100000 + i) + "'";
    }
    return s + ")";
}

// Reuses one analysis object for every call and returns the mean microseconds per call. The caller
// passes rounds of at least 1.
double MicrosPerAnalysis(const std::string& text, int rounds)
{
    SCR_ANALYSIS a;
    SCR_InitAnalysis(&a);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        // A nonzero result ends the process after printing the analysis's message and result text,
        // so no timing covers a failed analysis.
        if (SCR_AnalyseSQL(&a, text.c_str(), 0, 0) != 0) {
            fprintf(stderr, "analysis failed: %s at %s\n", a.message, a.resultText);
            exit(1);
        }
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / rounds;
    SCR_FreeAnalysis(&a);
    return us;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 2000;
    const std::string sel = Select2k();
    const std::string ins = Insert100k();
    // This run only warms up and its figure is discarded. The +1 keeps at least one round when
    // rounds is under 10.
    MicrosPerAnalysis(sel, rounds / 10 + 1);   // warm up
    const double s = MicrosPerAnalysis(sel, rounds);
    // The insert is about 50 times longer, so it gets about a fiftieth of the rounds. For example,
    // 2000 rounds give 41 inserts.
    const double i = MicrosPerAnalysis(ins, rounds / 50 + 1);
    // The last figure is the insert's nanoseconds per byte over the select's. Above 1 means the
    // longer text costs more per byte.
    printf("select %zu bytes: %.1f us (%.1f ns/byte); insert %zu bytes: %.1f us (%.1f ns/byte); per-byte ratio %.2f\n",
           sel.size(), s, s * 1000 / sel.size(), ins.size(), i, i * 1000 / ins.size(),
           (i / ins.size()) / (s / sel.size()));
    return 0;
}
