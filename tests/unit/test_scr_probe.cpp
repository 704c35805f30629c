// Parameter probes: the SELECT statements that stand for a statement's
// parameter markers, and which marker each probe column describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include "scrs/scr_probe.h"

namespace {

// Owns one SCR_PARAMPROBE: it is set up with "NULL" on construction and freed on destruction.
// Copying is deleted so the probe is freed exactly once.
struct Probe {
    SCR_PARAMPROBE p;
    Probe() { SCR_ParamProbeInit(&p, "NULL"); }
    ~Probe() { SCR_ParamProbeFree(&p); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    std::vector<std::string> probes() const { return {p.probes, p.probes + p.probeCount}; }
    std::vector<int> markers() const
    {
        std::vector<int> out;
        // With a markerMap, the number of describing columns is the count of '?' in the map;
        // without one, it is described. For example, the map "X?X?" gives 2, so columnMarkers[0]
        // and [1] are read.
        const int n = p.markerMap ? (int)std::count(p.markerMap, p.markerMap + strlen(p.markerMap), '?') : p.described;
        for (int i = 0; i < n; ++i) out.push_back(p.columnMarkers[i]);
        return out;
    }
};

struct ProbeCase {
    const char* name;
    const char* sql;
    std::vector<std::string> probes;
    std::vector<int> markers;   // the marker each describing column stands for
    // nullptr means no map is expected; the test then checks instead that described equals the
    // number of markers.
    const char* map = nullptr;
};

class ScrProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ScrProbe, Builds)
{
    const ProbeCase& c = GetParam();
    Probe pr;
    ASSERT_EQ(0, SCR_ParamProbeBuild(&pr.p, c.sql));
    EXPECT_EQ(pr.probes(), c.probes);
    EXPECT_EQ(pr.markers(), c.markers);
    if (c.map) {
        ASSERT_NE(nullptr, pr.p.markerMap);
        EXPECT_STREQ(c.map, pr.p.markerMap);
    } else {
        EXPECT_EQ(nullptr, pr.p.markerMap);
        EXPECT_EQ((int)c.markers.size(), pr.p.described);
    }
}

// Each probe is "SELECT <columns> FROM <from list> WHERE 1=0 ", which returns no rows. For
// example, UpdateSetWhereQualifiesByTheTable turns the markers at a, b and c into t.a, t.b and
// t.c, describing markers 0, 1 and 2. InsertValuesWithoutColumns instead gets SELECT * with the
// map "X?X?", where each ? is a value position that holds a marker.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrProbe,
    ::testing::Values(
        ProbeCase{"UpdateSetWhereQualifiesByTheTable", "UPDATE t SET a = ?, b = ? WHERE c = ?",
                  {"SELECT t.a, t.b, t.c FROM t WHERE 1=0 "}, {0, 1, 2}},
        ProbeCase{"UpdateWithFromList", "UPDATE t SET a = ? FROM u WHERE t.k = u.k AND u.v = ?",
                  {"SELECT t.a, u.v FROM t, u WHERE 1=0 "}, {0, 1}},
        ProbeCase{"BetweenTwice", "SELECT * FROM t WHERE a BETWEEN ? AND ?", {"SELECT a, a FROM t WHERE 1=0 "}, {0, 1}},
        ProbeCase{"BetweenMarkerFirst", "SELECT * FROM t WHERE ? BETWEEN a AND b", {"SELECT a FROM t WHERE 1=0 "}, {0}},
        ProbeCase{"InsertValuesWithoutColumns", "INSERT INTO t VALUES (1, ?, 'x', ?)",
                  {"SELECT * FROM t WHERE 1=0 "}, {1 - 1, 1}, "X?X?"},
        ProbeCase{"InsertValuesWithColumns", "INSERT INTO t (a, b, c) VALUES (?, 5, ?)",
                  {"SELECT a, c FROM t WHERE 1=0 "}, {0, 1}},
        ProbeCase{"InsertSelect", "INSERT INTO t (a, b) SELECT ?, x FROM s WHERE y = ?",
                  {"SELECT a FROM t WHERE 1=0 ", "SELECT y FROM s WHERE 1=0 "}, {0, 1}},
        ProbeCase{"NullTest", "SELECT * FROM t WHERE ? IS NULL", {"SELECT NULL FROM t WHERE 1=0 "}, {0}},
        ProbeCase{"ComparisonEitherSide", "SELECT a FROM t WHERE a = ? AND ? < b",
                  {"SELECT a, b FROM t WHERE 1=0 "}, {0, 1}},
        ProbeCase{"MarkersOnBothSidesDescribeNothing", "SELECT a FROM t WHERE ? = ?", {}, {}},
        ProbeCase{"InListOfMarkers", "SELECT a FROM t WHERE k IN (?, 3, ?)", {"SELECT k, k FROM t WHERE 1=0 "}, {0, 1}},
        ProbeCase{"MarkerInFrontOfAnInList", "SELECT a FROM t WHERE ? IN (3, 4)", {"SELECT 3 FROM t WHERE 1=0 "}, {0}},
        ProbeCase{"MarkerInFrontOfAMarkerList", "SELECT a FROM t WHERE ? IN (?, 4)", {}, {}},
        ProbeCase{"Like", "SELECT a FROM t WHERE name LIKE ?", {"SELECT name FROM t WHERE 1=0 "}, {0}},
        ProbeCase{"LikeMarkerSubject", "SELECT a FROM t WHERE ? LIKE 'a%'", {"SELECT 'a%' FROM t WHERE 1=0 "}, {0}},
        ProbeCase{"DeleteWhere", "DELETE FROM t WHERE k = ?", {"SELECT k FROM t WHERE 1=0 "}, {0}},
        ProbeCase{"DeleteWithoutWhere", "DELETE FROM t", {}, {}},
        ProbeCase{"UnionBranches", "SELECT a FROM t WHERE a = ? UNION SELECT b FROM u WHERE b > ?",
                  {"SELECT a FROM t WHERE 1=0 ", "SELECT b FROM u WHERE 1=0 "}, {0, 1}},
        ProbeCase{"HavingSetFunctionsWithOtherColumns",
                  "SELECT g FROM t WHERE a = ? GROUP BY g HAVING SUM(x) > ? AND COUNT(*) > ?",
                  {"SELECT a, (x), 1 FROM t WHERE 1=0 "}, {0, 1, 2}},
        ProbeCase{"SetFunctionAlone", "SELECT g FROM t GROUP BY g HAVING MAX(x) > ?",
                  {"SELECT MAX( x ) FROM t WHERE 1=0 "}, {0}},
        ProbeCase{"MarkerInTheSelectListIsLeftOut", "SELECT ?, a FROM t WHERE b = ?", {"SELECT b FROM t WHERE 1=0 "},
                  {1}},
        ProbeCase{"MarkerInsideASubqueryIsLeftOut", "SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?)",
                  {"SELECT a FROM t WHERE 1=0 "}, {0}},
        ProbeCase{"ComparisonWithASubqueryWritesNothing", "SELECT a FROM t WHERE ? = (SELECT MAX(c) FROM u)", {}, {}},
        ProbeCase{"QuantifiedComparison", "SELECT a FROM t WHERE a > ALL (SELECT c FROM u WHERE d = ?)",
                  {"SELECT a FROM t WHERE 1=0 "}, {0}},
        ProbeCase{"MarkersInLiteralsAreNotMarkers", "SELECT a FROM t WHERE b = '?' AND c = ?",
                  {"SELECT c FROM t WHERE 1=0 "}, {0}},
        ProbeCase{"AliasesAndJoins", "SELECT x.a FROM t x, u y WHERE x.k = y.k AND y.v = ?",
                  {"SELECT y.v FROM t  x, u  y WHERE 1=0 "}, {0}},
        ProbeCase{"NoFromListNoProbe", "SELECT ?", {}, {}},
        ProbeCase{"OtherStatementsNoProbe", "CREATE TABLE t (a INT)", {}, {}},
        ProbeCase{"CallNoProbe", "{call p(?, ?)}", {}, {}}),
    [](const ::testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

TEST(ScrProbeBuild, StatementThatDoesNotParseAnswers68WithoutProbes)
{
    Probe pr;
    // The missing = after a makes the statement fail to parse. The build returns 68 and writes no
    // probes, but still sets resultText.
    EXPECT_EQ(68, SCR_ParamProbeBuild(&pr.p, "UPDATE t SET a ? WHERE b = ?"));
    EXPECT_EQ(0, pr.p.probeCount);
    EXPECT_EQ(0, pr.p.described);
    EXPECT_NE(nullptr, pr.p.an.resultText);   // the echo of the consumed text
}

TEST(ScrProbeBuild, ManyMarkersEachDescribed)
{
    // Counts on both sides of 256. Each marker in the IN list gets its own k column, so the last
    // column describes marker n-1.
    for (int n : {255, 256, 1000}) {
        std::string sql = "SELECT a FROM t WHERE k IN (";
        std::string probe = "SELECT ";
        for (int i = 0; i < n; ++i) {
            sql += i ? ", ?" : "?";
            probe += i ? ", k" : "k";
        }
        sql += ")";
        probe += " FROM t WHERE 1=0 ";
        Probe pr;
        ASSERT_EQ(0, SCR_ParamProbeBuild(&pr.p, sql.c_str())) << n;
        ASSERT_EQ(1, pr.p.probeCount);
        EXPECT_EQ(probe, pr.p.probes[0]);
        EXPECT_EQ(n, pr.p.described);
        EXPECT_EQ(n, pr.p.markerCount);
        EXPECT_EQ(n - 1, pr.p.columnMarkers[n - 1]);
    }
}

// The second build on the same probe replaces the first completely: the map from the INSERT is
// cleared, and the probe text and kind come from the DELETE.
TEST(ScrProbeBuild, ABuildAgainReplacesTheFirst)
{
    Probe pr;
    ASSERT_EQ(0, SCR_ParamProbeBuild(&pr.p, "INSERT INTO t VALUES (?)"));
    ASSERT_EQ(0, SCR_ParamProbeBuild(&pr.p, "DELETE FROM t WHERE a = ?"));
    EXPECT_EQ(nullptr, pr.p.markerMap);
    EXPECT_EQ(std::vector<std::string>{"SELECT a FROM t WHERE 1=0 "}, pr.probes());
    EXPECT_EQ(SCR_KIND_DELETE, pr.p.kind);
}

}  // namespace
