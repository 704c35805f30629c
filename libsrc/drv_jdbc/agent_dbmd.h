// JDBC DatabaseMetaData catalog wrappers: one per catalog method the agent
// calls. Each converts its texts to Java arguments by the rule of its place,
// calls the method on the connection's DatabaseMetaData and hands back the
// ResultSet (a local reference). A failure posts the Java exception on the
// statement and answers its status; a failed argument conversion answers 15.
#pragma once
#include <jni.h>

#include <string>
#include <vector>

#include "drv_jdbc/agent_records.h"

// How a text becomes a Java argument.
enum DbmdArgRule : uint8_t {
    DBMD_CATALOG,   // NULL, "" and "%" become null (any catalog)
    DBMD_SCHEMA,    // NULL and "" become null (any schema)
    DBMD_SCHEMA_PAT,  // NULL becomes null; "" matches objects without a schema
    DBMD_PATTERN,   // NULL becomes "%"; "" matches only an empty name
    DBMD_NAME,      // NULL becomes ""
};

StatusCode jDbmdGetTables(AgentStatement* s, const char* cat, const char* schema, const char* table, char* types,
                          jobject* out);
StatusCode jDbmdGetCatalogs(AgentStatement* s, jobject* out);
StatusCode jDbmdGetSchemas(AgentStatement* s, jobject* out);
StatusCode jDbmdGetTableTypes(AgentStatement* s, jobject* out);
StatusCode jDbmdGetColumns(AgentStatement* s, const char* cat, const char* schema, const char* table,
                           const char* column, jobject* out);
StatusCode jDbmdGetProcedureColumns(AgentStatement* s, const char* cat, const char* schema, const char* proc,
                                    const char* column, jobject* out);
StatusCode jDbmdGetFunctionColumns(AgentStatement* s, const char* cat, const char* schema, const char* fn,
                                   const char* column, jobject* out);
StatusCode jDbmdGetProcedures(AgentStatement* s, const char* cat, const char* schema, const char* proc, jobject* out);
StatusCode jDbmdGetTablePrivileges(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                   jobject* out);
StatusCode jDbmdGetColumnPrivileges(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                    const char* column, jobject* out);
StatusCode jDbmdGetIndexInfo(AgentStatement* s, const char* cat, const char* schema, const char* table, int unique,
                             int approximate, jobject* out);
StatusCode jDbmdGetPrimaryKeys(AgentStatement* s, const char* cat, const char* schema, const char* table,
                               jobject* out);
StatusCode jDbmdGetVersionColumns(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                  jobject* out);
StatusCode jDbmdGetBestRowIdentifier(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                     int32_t scope, int nullable, jobject* out);
StatusCode jDbmdGetTypeInfo(AgentStatement* s, jobject* out);
StatusCode jDbmdGetCrossReference(AgentStatement* s, const char* pkCat, const char* pkSchema, const char* pkTable,
                                  const char* fkCat, const char* fkSchema, const char* fkTable, jobject* out);
StatusCode jDbmdGetImportedKeys(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                jobject* out);
StatusCode jDbmdGetExportedKeys(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                jobject* out);

// A String[] of the comma-separated list (changed in place): each item loses
// one pair of surrounding quotes; an empty list gives a null array.
StatusCode jStringArrayFromList(AgentStatement* s, char* list, jobjectArray* out);

// While it lives, the statement's catalog calls read their names as
// identifiers the application wrote (quoted or folded to the stored case),
// and the statement's own catalog state is kept aside and put back at the end.
struct DbmdIdentifierAsk {
    explicit DbmdIdentifierAsk(AgentStatement* s);
    ~DbmdIdentifierAsk();
    DbmdIdentifierAsk(const DbmdIdentifierAsk&) = delete;
    DbmdIdentifierAsk& operator=(const DbmdIdentifierAsk&) = delete;
    AgentStatement* s;
    int32_t identifierArgs;
    std::vector<AgentAskedName> asked;
};

// The object each identifier names, as the data source stores names.
StatusCode jDbmdIdentNames(AgentStatement* s, std::vector<std::string>* names);

// The text of column col of a catalog result's current row; empty for NULL or a refusal.
std::string jDbmdRowText(JNIEnv* env, jobject rs, jint col);
// The row names the object a call asked for (the statement's askedNames), not
// one its pattern matched.
bool jDbmdRowNamesAsked(JNIEnv* env, jobject rs, const std::vector<AgentAskedName>& asked);
