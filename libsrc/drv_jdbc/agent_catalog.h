// Catalog results: the eleven catalog slots (25-35) turn an ODBC catalog
// request into one DatabaseMetaData call and leave its ResultSet open on the
// statement with a fixed column template of its kind; after every fetched
// block a row fix-up rewrites JDBC type codes into ODBC SQL types and fills
// what JDBC does not deliver in ODBC form. The type-information cache of a
// connection (type name, literal prefix and suffix per SQL type) is built
// from the same type-information request.
#pragma once
#include <cstdint>

#include "drv_jdbc/agent_records.h"
#include "drv_jdbc/drv_ops.h"

// Catalog kinds beyond those the fetch names (agent_records.h).
constexpr int32_t AGENT_CAT_PROCCOLUMNS = 2;
constexpr int32_t AGENT_CAT_PROCEDURES = 5;
constexpr int32_t AGENT_CAT_SPECIALCOLUMNS = 7;
constexpr int32_t AGENT_CAT_PRIMARYKEYS = 8;
constexpr int32_t AGENT_CAT_FOREIGNKEYS = 9;
constexpr int32_t AGENT_CAT_TABLEPRIVILEGES = 10;
constexpr int32_t AGENT_CAT_COLUMNPRIVILEGES = 11;

StatusCode agentColumnPrivileges(AgentHandle stmt, const DRV_DDARGS* a);   // slot 25
StatusCode agentColumns(AgentHandle stmt, const DRV_DDARGS* a);            // slot 26
StatusCode agentForeignKeys(AgentHandle stmt, const DRV_DDARGS* a);        // slot 27
StatusCode agentPrimaryKeys(AgentHandle stmt, const DRV_DDARGS* a);        // slot 28
StatusCode agentProcedureColumns(AgentHandle stmt, const DRV_DDARGS* a);   // slot 29
StatusCode agentProcedures(AgentHandle stmt, const DRV_DDARGS* a);         // slot 30
StatusCode agentSpecialColumns(AgentHandle stmt, const DRV_DDARGS* a);     // slot 31
StatusCode agentStatistics(AgentHandle stmt, const DRV_DDARGS* a);         // slot 32
StatusCode agentTablePrivileges(AgentHandle stmt, const DRV_DDARGS* a);    // slot 33
StatusCode agentTables(AgentHandle stmt, const DRV_DDARGS* a);             // slot 34
StatusCode agentTypeInfo(AgentHandle stmt, int16_t sqlType);               // slot 35

// The enumeration case of SQLTables: 1 catalogs, 2 schemas, 8 table types,
// 0 an ordinary table search. A missing text counts as an empty one.
int TablesEnumKind(const DRV_DDARGS* a);

// The ODBC SQL type a JDBC type code is reported as in catalog results
// (wide: the W character types; odbc3: date/time types 91-93, else 9-11).
int16_t agentCatalogType(int32_t jdbcType, int32_t wide, int32_t odbc3);
// Whether a type-information row of that JDBC type passes the statement's
// SQL type filter (compared after the mapping; 91-93 count as 9-11).
bool agentTypeFilterMatch(const AgentStatement* s, int16_t jdbcType);

// Leaves out the rows of a fetched catalog block that name another object
// than a name argument asked for (the statement's askedNames).
void agentKeepAskedNames(AgentStatement* s, ColBufSet* b);

// The connection's type-information cache: built from one type-information
// request (NULL when it cannot be), freed with the connection.
HTAB* BuildTypeInfoCache(AgentConnection* c);
void FreeTypeInfoCache(HTAB* cache);
// The connection's type-information rows, in ODBC's terms for its text
// mode, ODBC version and JET option (types ODBC has no use for left out,
// ODBC's sizes and CREATE_PARAMS keywords, ordered by DATA_TYPE and then by
// how closely each row maps to it): read from the data source once, then
// every type-information request is served from them.
void FreeTypeInfoRows(TypeInfoRows* rows);
// The fetch of a type-information result served from the connection's rows:
// the next rows that pass the type filter, at most maxRows.
StatusCode agentFetchTypeInfoRows(AgentStatement* s, int32_t maxRows, ColBufSet* set);
bool agentServesTypeInfoRows(const AgentStatement* s);
// Whether the type the data source names typeName (in catalog rows and
// result descriptions) holds plain values: the type information lists it
// with a JDBC type that is no large object (BLOB, CLOB, NCLOB). The rows are
// read once per connection; a type they do not list, or rows that cannot be
// read, answer false. stmt is any statement of the connection.
bool agentTypeIsPlainValue(AgentHandle stmt, const char* typeName);
void FreePlainTypes(PlainTypes* types);
// The type name (field 14), literal prefix (27) or literal suffix (28) of an
// SQL type from the cache; "" when the cache does not hold the type.
const char* TypeInfoText(const AgentStatement* s, int32_t sqlType, int16_t field);
