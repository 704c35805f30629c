// The agent's connections: opening a java.sql.Connection through the
// configured Driver or DataSource class, closing it, transactions, the initial
// SQL file, and the connection properties the driver core reads and sets.
#pragma once
#include <jni.h>
#include <string>
#include <vector>

#include "drv_jdbc/agent_records.h"

StatusCode agentConnect(AgentHandle server, DRV_CONNPARMS* parms, AgentHandle* outConn);
StatusCode agentDisconnect(AgentHandle conn);
StatusCode agentCommit(AgentHandle conn);
StatusCode agentRollback(AgentHandle conn);
StatusCode agentGetProperty(AgentHandle h, DRV_PROPCODE code, void* out, int32_t bufLen, uint16_t* outLen);
StatusCode agentSetProperty(AgentHandle h, DRV_PROPCODE code, const void* value);

// Connection paths.
struct KeyValuePair {
    std::string key;
    std::string value;
    bool hasValue;
};
// A value written as {text}, with blanks around it allowed, stands for text.
std::string stripBraces(const std::string& text);
// key=value items separated by ';' (braces protect ';'); at most 100 items.
std::vector<KeyValuePair> parseKeyValueList(const std::string& text);
StatusCode _getConnection(AgentConnection* c, jobject* out, const char* className, const char* url,
                          const char* user, const char* password, std::string* xaClassName);
// Opens an XAConnection through an XA data-source class configured from the
// bean-property list; hands back its Connection, the XAConnection and its
// XAResource as local references. 0, 3, 15, 16 or 50 as the other paths.
StatusCode jXADataSourceConnect(AgentConnection* c, const char* xaClass, const char* list, const char* user,
                                const char* password, jobject* outConn, jobject* outXaConn, jobject* outXaRes);

// Closes the data sources kept for the process (those with a close(), such
// as connection pools) on the calling thread. Skipped when a connect holds them.
void agentCloseKeptDataSources();

// Runs the statements of an initial SQL file; -1 when it could not be read or
// its last statement was not terminated.
int runInitialSql(AgentConnection* c, jobject jconn, const char* path);
// Splits the text of an initial SQL file into statements: '#' comments, ';' at
// a line's end ends a statement, continuation lines joined with one blank.
// *unterminated is set when text remains after the last ';'.
std::vector<std::string> splitInitialSql(const std::string& text, bool* unterminated);
