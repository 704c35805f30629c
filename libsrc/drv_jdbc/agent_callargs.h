// Which value of the row a call returns is each output marker's: a data
// source that gives a procedure's outputs as one row (PostgreSQL's CALL)
// gives a value for every output parameter, also those whose argument is a
// literal or left to its default, so a marker's value sits where its
// parameter sits among the procedure's outputs, not where the marker sits
// among the markers.
#pragma once
#include "drv_jdbc/agent_records.h"

// For a call whose outputs come as a row of `columns` values: sets
// s->outputColumns to the row's column (1-based) of each application marker
// that is an output parameter's whole argument (0 for any other marker).
// The parameters' modes come from the JDBC driver's database metadata
// (getProcedureColumns, else getFunctionColumns), the argument of each
// marker from the call's text. Left empty where either cannot say (a named
// argument, an overloaded name, modes that do not add up to the row), and
// the outputs are then read in their order. Never fails the call: false
// only when the JDBC driver refused a question (the caller's transaction
// guard then rolls back what the refusal spoilt).
bool agentMatchCallOutputs(AgentStatement* s, int32_t columns);

// The row column of application marker i when every output marker has one
// (agentMatchCallOutputs), else `ordinal`, its place among the outputs.
int32_t agentCallOutputColumn(const AgentStatement* s, int32_t i, int32_t ordinal);
