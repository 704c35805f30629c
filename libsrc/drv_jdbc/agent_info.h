// The agent's SQLGetInfo answers (connection-class property codes of group 4,
// id = ODBC information type) and the scalar-function names behind the
// SQL_*_FUNCTIONS bit masks.
#pragma once
#include <cstdint>

#include "drv_jdbc/agent_records.h"

// Answers one information type: fixed values, the connection's options, or
// DatabaseMetaData calls. Text kinds (0x21......) are copied cut to bufLen
// with a NUL, integer kinds (0x22......) write 4 bytes; *outLen (may be NULL)
// gets the length written. 0; 1 for a type this agent does not answer or a
// kind that does not fit the type; 15 when the thread cannot be attached; the
// status of a failing JDBC call (posted on the connection).
// A property answer: a 4-byte integer, or a text cut to bufLen with a NUL
// (NULL answers the empty text); *outLen (may be NULL) gets the length written.
StatusCode agentAnswerInt(void* out, uint16_t* outLen, int32_t v);
StatusCode agentAnswerText(void* out, int32_t bufLen, uint16_t* outLen, const char* text);

StatusCode agentGetInfoProperty(AgentConnection* c, DRV_PROPCODE code, void* out, int32_t bufLen,
                                uint16_t* outLen);

// Whether the data source is read-only (DatabaseMetaData.isReadOnly), asked
// once per connection; a JDBC driver that cannot tell counts as writable.
bool agentReadOnlySource(AgentConnection* c);

// One row of the scalar-function table: the ODBC bit of the function in the
// mask of its group (1 numeric, 2 string, 3 system, 4 time and date).
struct ScalarFunction {
    uint32_t bit;
    int32_t group;
    const char* name;  // upper case
};
extern const ScalarFunction ScalarFunctionTable[65];

// The OR of the bits of the names in a comma-separated list (as the JDBC
// getXxxFunctions calls give it) that the table holds in that group; names are
// compared without case, blanks around them ignored, unknown names skipped.
uint32_t functionBits(const char* list, int32_t group);
