// Parameter probes: for a statement whose JDBC driver cannot describe its
// parameter markers, the cursor library finds for each marker the column or
// expression it is compared with, assigned to or inserted into, and writes
// SELECT statements ending in " WHERE 1=0 " whose result columns stand for
// the markers. Preparing a probe and describing its result describes the
// parameters.
//
// How a caller reads the probes: with a marker map (an INSERT with VALUES and
// no column list) the single probe selects every column of the table, and the
// columns whose map character is '?' describe parameters. Without a map the
// probes' result columns, probe by probe, describe parameters in order.
// columnMarkers tells, for each such describing column (or each '?' of the
// map), which marker it stands for (0-based in text order, -1 unknown), so a
// statement the probes describe only in part still has those parameters
// described; markerCount is the number of markers the parse tree holds.
#pragma once
#include <cstdint>

#include "scrs/scr_analyse.h"
#include "util/ut_status.h"

struct SCR_PARAMPROBE {
    SCR_ANALYSIS an;        // the statement as parsed: text, error echo and message, tree
    int32_t kind;           // the root's kind; -1 before a parse
    char** probes;          // the probe statements, in order (owned)
    int32_t probeCount;
    int32_t described;      // parameters the probes describe in total
    char* markerMap;        // "?"/"X" per VALUES item of an INSERT without columns; else NULL (owned)
    const char* nullText;   // written for a marker that has no column to describe it (not owned)
    int32_t* columnMarkers; // described entries: the marker each stands for (owned)
    int32_t markerCount;    // markers in the parse tree
    int32_t* probeStarts;   // per probe: the index of its first entry in columnMarkers (owned)
};

void SCR_ParamProbeInit(SCR_PARAMPROBE* p, const char* nullText);
void SCR_ParamProbeFree(SCR_PARAMPROBE* p);
// Parses text and builds the probes: 68 when the statement does not parse,
// 16 out of memory, else 0 (a statement whose probes cannot be built gets
// fewer or none).
StatusCode SCR_ParamProbeBuild(SCR_PARAMPROBE* p, const char* text);
