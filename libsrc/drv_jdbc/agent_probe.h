// Parameter descriptions by probing: the cursor library writes SELECT
// statements whose result columns stand for the statement's markers; an
// auxiliary statement on the same connection prepares each one and its
// result descriptions describe the parameters. Parameters no probe reaches,
// and those of a probe the database cannot run, keep their default
// description: probing never fails the application's statement.
#pragma once
#include "drv_jdbc/agent_records.h"

// Statement property 15 set to a non-zero value: describes the parameters
// of a prepared, not yet executed statement once. 22 when the statement is
// not prepared; otherwise 0.
StatusCode agentDescribeParamsByProbes(AgentStatement* s);
