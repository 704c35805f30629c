// Results known to hold one row at most. A SELECT of one table whose WHERE
// sets every column of the table's primary key, or of a unique index over all
// its rows, equal to a value reads one row at most: its result comes whole
// with its execution and needs no transaction of its own to stream
// (agent_stream.h). A table's keys are asked of DatabaseMetaData once per
// connection; any doubt answers false, and the read streams as any other.
#pragma once
#include "drv_jdbc/agent_records.h"

// Whether s's prepared text reads one row at most; decided once per prepare.
bool agentAtMostOneRow(AgentStatement* s);
