// Parameter binding: the driver core's parameter block (a ColBufSet with one
// column per parameter marker and one row per parameter set) and parameter
// signatures (ParamType) are kept by the agent statement; before each
// execution of a parameter row the row is bound to the JDBC PreparedStatement
// with the setter that the pair (value family of the column's kind, SQL type)
// selects, and the output parameters of a CALL are registered.
//
// Ownership: a block handed to agentSetParams belongs to the statement from
// that call on (also when the call fails); the statement frees it (the
// ColBufSet's buffers, then the record with free()) when a new block arrives
// or the statement is freed. The signatures are copied.
//
// Column i of the block is parameter i + 1. A parameter beyond the copied
// signatures is an input of SQL type CHAR.
#pragma once
#include <vector>
#include <cstddef>
#include <cstdint>

#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/param_types.h"

struct ColBuf;

StatusCode agentSetParams(AgentHandle stmt, ColBufSet* params);                           // slot 12
StatusCode agentSetParamTypes(AgentHandle stmt, uint16_t count, const ParamType* types);  // slot 18

// Binds parameter row `row` of the statement's block to its JDBC statement.
// 0, 43 (S1C00) for a value kind that cannot be bound as the parameter's SQL
// type, 58 (22003) for a number out of the SQL type's range, 59 (22005) for a
// text that is not a number, or binary data shorter than the number it must
// hold, 119 (22007) for a text that is no date or time, 60 (22008) for date
// or time fields out of range; a Java failure with its own status.
StatusCode bindParamRow(AgentStatement* s, int32_t row);

// Rows [first, first + rows) of a statement that is no CALL, each value
// converted by the rules bindParamRow applies, into *out in the layout of
// korvanta/support/BatchWriter (*markers slots a row). A value those rules
// refuse answers (and posts) as bindParamRow would; a block too large for
// Java's int offsets answers S1000 unposted. *allSet (when given) tells
// whether every marker got a value.
StatusCode stageParamRows(AgentStatement* s, int32_t first, int32_t rows, std::vector<uint8_t>* out, int32_t* markers,
                          bool* allSet = nullptr);

// The value kind an output parameter of ODBC SQL type sqlType, bound in a
// column of boundKind, is read into with the getter of its registered type
// (text: VK_VARCHAR_PTR or VK_WVARCHAR_PTR as bound; an exact numeric bound
// as a number: VK_DOUBLE), 0 for a type without a rule; *jdbcType gets the
// java.sql.Types code it is registered with.
uint32_t agentOutputKind(int16_t sqlType, uint32_t boundKind, int32_t* jdbcType);

// What the JDBC driver's ParameterMetaData tells of JDBC marker `index`
// (1-based), asked once per prepare; NULL when it cannot tell the marker's type.
const AgentMarkerInfo* agentMarkerInfo(AgentStatement* s, int32_t index);

// The signature of parameter i (0-based): the copied one, or an input of
// SQL type CHAR beyond the copied count.
ParamType agentParamSignature(const AgentStatement* s, int32_t i);

// The date/time value of a parameter; fraction in billionths of a second.
struct ParamDateTime {
    int16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction;
};

// Parses a date, time or timestamp text of len bytes into *out (zeroed
// first): "YYYY-MM-DD[ hh:mm[:ss[.fffffffff]]]" when the fifth character is
// '-', else "DD.MM.YYYY[ hh:mm[:ss[.f...]]]", else "hh:mm[:ss]". Fields take
// at most their width of digits; blanks and NULs may follow. False when the
// text matches none of the forms (the value then stays zeroed).
bool parseDateTimeText(const char* text, size_t len, ParamDateTime* out);

// The bytes of a text, wide-text or binary value of a block cell: the text
// without its length prefix or terminator, cut to what the cell can hold (a
// fixed-width text ends at its first NUL). Wide text is counted in bytes.
// False for any other value kind.
bool agentValueBytes(const ColBuf* col, int32_t row, const uint8_t** data, size_t* bytes);
