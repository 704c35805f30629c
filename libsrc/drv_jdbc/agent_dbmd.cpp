// JDBC DatabaseMetaData catalog wrappers.
#include "drv_jdbc/agent_dbmd.h"

#include <sql.h>
#include <sqlext.h>

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_info.h"
#include "drv_jdbc/agent_watch.h"
#include "drv_jdbc/jni_call.h"
#include "util/log.h"
#include "util/sqlstate.h"

namespace {

JClassRef s_dbmd{"java/sql/DatabaseMetaData"};
JClassRef s_string{"java/lang/String"};
JClassRef s_rs{"java/sql/ResultSet"};
JMethodRef m_rsGetString{&s_rs, "getString", "(I)Ljava/lang/String;"};

constexpr const char* kSig3 = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/sql/ResultSet;";
constexpr const char* kSig4 =
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/sql/ResultSet;";

JMethodRef m_getTables{&s_dbmd, "getTables",
                       "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;[Ljava/lang/String;)Ljava/sql/ResultSet;"};
JMethodRef m_getCatalogs{&s_dbmd, "getCatalogs", "()Ljava/sql/ResultSet;"};
JMethodRef m_getSchemas{&s_dbmd, "getSchemas", "()Ljava/sql/ResultSet;"};
JMethodRef m_getTableTypes{&s_dbmd, "getTableTypes", "()Ljava/sql/ResultSet;"};
JMethodRef m_getTypeInfo{&s_dbmd, "getTypeInfo", "()Ljava/sql/ResultSet;"};
JMethodRef m_getColumns{&s_dbmd, "getColumns", kSig4};
JMethodRef m_getProcedureColumns{&s_dbmd, "getProcedureColumns", kSig4};
JMethodRef m_getFunctionColumns{&s_dbmd, "getFunctionColumns", kSig4};
JMethodRef m_getColumnPrivileges{&s_dbmd, "getColumnPrivileges", kSig4};
JMethodRef m_getProcedures{&s_dbmd, "getProcedures", kSig3};
JMethodRef m_getTablePrivileges{&s_dbmd, "getTablePrivileges", kSig3};
JMethodRef m_getPrimaryKeys{&s_dbmd, "getPrimaryKeys", kSig3};
JMethodRef m_getVersionColumns{&s_dbmd, "getVersionColumns", kSig3};
JMethodRef m_getImportedKeys{&s_dbmd, "getImportedKeys", kSig3};
JMethodRef m_getExportedKeys{&s_dbmd, "getExportedKeys", kSig3};
JMethodRef m_getIndexInfo{&s_dbmd, "getIndexInfo",
                          "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZZ)Ljava/sql/ResultSet;"};
JMethodRef m_getBestRowIdentifier{&s_dbmd, "getBestRowIdentifier",
                                  "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IZ)Ljava/sql/ResultSet;"};
JMethodRef m_getCrossReference{&s_dbmd, "getCrossReference",
                               "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                               "Ljava/lang/String;Ljava/lang/String;)Ljava/sql/ResultSet;"};

// One argument of a call: a text with its rule, or a ready value. col: the
// column of the JDBC result that names the object of a name argument (0 none).
struct Arg {
    const char* text;
    DbmdArgRule rule;
    int col = 0;
};

// The text a rule turns t into; NULL for a Java null.
const char* ApplyRule(const char* t, DbmdArgRule rule)
{
    switch (rule) {
    case DBMD_CATALOG: return (!t || !*t || strcmp(t, "%") == 0) ? nullptr : t;
    case DBMD_SCHEMA: return (!t || !*t) ? nullptr : t;
    case DBMD_SCHEMA_PAT: return t;
    case DBMD_PATTERN: return t ? t : "%";
    default: return t ? t : "";
    }
}

bool PatternRule(DbmdArgRule rule) { return rule == DBMD_PATTERN || rule == DBMD_SCHEMA_PAT; }

// How the connection reads a name the application wrote as an identifier.
struct IdentRules {
    std::string quote;    // the identifier quote; " " when the source has none
    int32_t fold = 0;     // SQL_IC_UPPER or SQL_IC_LOWER: unquoted names are folded
    std::string escape;   // the search-string escape; empty when there is none
    int32_t quotedCase = SQL_IC_SENSITIVE;  // SQL_QUOTED_IDENTIFIER_CASE
};

constexpr DRV_PROPCODE kInfoText = 0x21040000;
constexpr DRV_PROPCODE kInfoNumber = 0x22040000;

// The rules from the connection's own information answers, so that what an
// application reads from SQLGetInfo is what its names are read by.
StatusCode ReadIdentRules(AgentStatement* s, IdentRules* r)
{
    AgentConnection* c = s->owner;
    char text[64] = {};
    uint16_t len = 0;
    StatusCode st = agentGetInfoProperty(c, kInfoText | SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &len);
    r->quote = text;
    if (st == ST_OK) st = agentGetInfoProperty(c, kInfoNumber | SQL_IDENTIFIER_CASE, &r->fold, sizeof r->fold, &len);
    text[0] = 0;
    if (st == ST_OK) st = agentGetInfoProperty(c, kInfoText | SQL_SEARCH_PATTERN_ESCAPE, text, sizeof text, &len);
    r->escape = text;
    if (st == ST_OK)
        st = agentGetInfoProperty(c, kInfoNumber | SQL_QUOTED_IDENTIFIER_CASE, &r->quotedCase, sizeof r->quotedCase, &len);
    // A failure was posted on the connection; the caller reads the statement's.
    if (st != ST_OK) agentErrMove(&s->errs, &c->errs);
    return st;
}

// The object an identifier names: a quoted one without its quotes (doubled
// quotes inside read as one), an unquoted one without surrounding blanks and
// folded to the case the source stores names in. The fold covers ASCII
// letters only, as the engines that fold differently agree on those.
std::string IdentName(const char* t, const IdentRules& r)
{
    const std::string& q = r.quote;
    const size_t n = strlen(t);
    if (!q.empty() && q != " " && n >= 2 * q.size() && strncmp(t, q.c_str(), q.size()) == 0 &&
        strcmp(t + n - q.size(), q.c_str()) == 0) {
        const std::string body(t + q.size(), n - 2 * q.size());
        std::string out;
        for (size_t i = 0; i < body.size();) {
            const bool doubled = body.compare(i, q.size(), q) == 0 && body.compare(i + q.size(), q.size(), q) == 0;
            out += doubled ? q : body.substr(i, 1);
            i += doubled ? 2 * q.size() : 1;
        }
        return out;
    }
    const char* b = t;
    const char* e = t + n;
    while (b < e && isspace((unsigned char)*b)) ++b;
    while (e > b && isspace((unsigned char)e[-1])) --e;
    std::string out(b, e);
    for (char& ch : out) {
        if (r.fold == SQL_IC_UPPER && ch >= 'a' && ch <= 'z') ch = (char)(ch - 'a' + 'A');
        if (r.fold == SQL_IC_LOWER && ch >= 'A' && ch <= 'Z') ch = (char)(ch - 'A' + 'a');
    }
    return out;
}

// A name made into a pattern that matches it: '%' and '_' escaped. Some
// drivers read an escaped escape character by their SQL literal's rules and
// miss it: a '_' stands in for it (the rows are kept to the name after).
std::string EscapePattern(const std::string& name, const std::string& escape)
{
    if (escape.empty()) return name;
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, escape.size(), escape) == 0) {
            out.append(escape.size(), '_');
            i += escape.size() - 1;
            continue;
        }
        if (name[i] == '%' || name[i] == '_') out += escape;
        out += name[i];
    }
    return out;
}

// The rows are kept to those naming exactly the object an identifier names,
// as a driver may match a pattern without telling cases apart where the data
// source does. So are the rows of a name argument holding a pattern
// character, as some drivers take a name as a pattern: escaping the name
// instead would break the drivers that take it as it is.
void AskName(AgentStatement* s, int col, bool identifier, const std::string& name, const IdentRules& r)
{
    const bool pattern = name.find_first_of("%_") != std::string::npos ||
                         (!r.escape.empty() && name.find(r.escape) != std::string::npos);
    if (!name.empty() && (identifier || pattern))
        s->askedNames.push_back({col, name, r.quotedCase == SQL_IC_SENSITIVE});
}

void TraceCall(const char* method)
{
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "DatabaseMetaData.%s", method);
}

// Converts the texts into jv[0..n-1] (local references the frame drops) and
// calls m with jv plus the extra values already in jv[n..].
StatusCode CallDbmd(AgentStatement* s, JMethodRef* m, const Arg* args, int n, jvalue* jv, jobject* out)
{
    *out = nullptr;
    JNIEnv* env = s->env;
    TraceCall(m->name);
    const jobject meta = s->owner ? s->owner->jmeta : nullptr;
    if (!meta) {
        jThrowNullPointer(env, "DatabaseMetaData", m->name);
        CheckException(env, s->wide, &s->errs);
        return SC_S1000_GENERAL;
    }
    bool names = false;
    for (int i = 0; i < n; ++i)
        names = names || (args[i].col && !PatternRule(args[i].rule) && ApplyRule(args[i].text, args[i].rule));
    IdentRules rules;
    if ((s->identifierArgs || names) && ReadIdentRules(s, &rules) != ST_OK) return SC_S1000_GENERAL;
    s->askedNames.clear();
    for (int i = 0; i < n; ++i) {
        const char* t = ApplyRule(args[i].text, args[i].rule);
        // An identifier names one object: where JDBC takes a pattern its
        // pattern characters are escaped.
        const bool pattern = PatternRule(args[i].rule);
        const bool identifier = s->identifierArgs && t && t == args[i].text;
        std::string name, passed;
        if (identifier) {
            name = IdentName(t, rules);
            passed = pattern ? EscapePattern(name, rules.escape) : name;
            t = passed.c_str();
        } else if (t && !pattern) {
            name = t;
        }
        if (args[i].col && (identifier || (t && !pattern))) AskName(s, args[i].col, identifier, name, rules);
        // A zero-length pattern matches only an empty name, and drivers read
        // it each their own way (some as no restriction at all): the driver is
        // asked without it, and the rows are kept to objects without a name
        // there (a schema the driver leaves NULL counts as none).
        if (args[i].col && pattern && !identifier && t && !*t) {
            s->askedNames.push_back({args[i].col, std::string(), true});
            t = args[i].rule == DBMD_PATTERN ? "%" : nullptr;
        }
        jv[i].l = t ? jStringFromC(env, t, s->wide) : nullptr;
        if ((t && !jv[i].l) || env->ExceptionCheck()) {
            CheckException(env, s->wide, &s->errs);
            return SC_S1000_GENERAL;
        }
    }
    jmethodID id = jMethod(env, m);
    jobject rs = nullptr;
    if (id) {
        AgentMetaWait waiting;
        rs = env->CallObjectMethodA(meta, id, jv);
    }
    if (!id || env->ExceptionCheck()) {
        StatusCode st = CheckException(env, s->wide, &s->errs);
        return st != ST_OK ? st : SC_S1000_GENERAL;
    }
    *out = rs;
    for (int i = 0; i < n; ++i)
        if (jv[i].l) env->DeleteLocalRef(jv[i].l);
    return ST_OK;
}

template <size_t N>
StatusCode Texts(AgentStatement* s, JMethodRef* m, const Arg (&args)[N], jobject* out)
{
    jvalue jv[N + 1] = {};
    return CallDbmd(s, m, args, (int)N, jv, out);
}

StatusCode NoArgs(AgentStatement* s, JMethodRef* m, jobject* out)
{
    jvalue jv[1] = {};
    return CallDbmd(s, m, nullptr, 0, jv, out);
}

}  // namespace

StatusCode jStringArrayFromList(AgentStatement* s, char* list, jobjectArray* out)
{
    *out = nullptr;
    JNIEnv* env = s->env;
    std::vector<std::string> items;
    for (char* p = list; p && *p;) {
        char* end = strchr(p, ',');
        std::string item(p, end ? (size_t)(end - p) : strlen(p));
        size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
        item = a == std::string::npos ? std::string() : item.substr(a, b - a + 1);
        if (item.size() >= 2 && (item[0] == '\'' || item[0] == '"') && item.back() == item[0])
            item = item.substr(1, item.size() - 2);
        // An empty item names no type: it is left out rather than sent.
        if (!item.empty()) items.push_back(item);
        if (!end) break;
        p = end + 1;
    }
    if (items.empty()) return ST_OK;
    jclass cls = jClass(env, &s_string);
    if (!cls) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Can't find java.lang.String");
        CheckException(env, s->wide, &s->errs);
        return SC_S1000_GENERAL;
    }
    jobjectArray arr = env->NewObjectArray((jsize)items.size(), cls, nullptr);
    if (!arr || env->ExceptionCheck()) {
        log_Trace(LOGLVL_ERROR, __FILE__, __LINE__, "Can't create Array of java.lang.String");
        CheckException(env, s->wide, &s->errs);
        return SC_S1000_GENERAL;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        jstring js = jStringFromC(env, items[i].c_str(), s->wide);
        if (js) env->SetObjectArrayElement(arr, (jsize)i, js);
        if (!js || env->ExceptionCheck()) {
            CheckException(env, s->wide, &s->errs);
            return SC_S1000_GENERAL;
        }
        env->DeleteLocalRef(js);
    }
    *out = arr;
    return ST_OK;
}

StatusCode jDbmdGetTables(AgentStatement* s, const char* cat, const char* schema, const char* table, char* types,
                          jobject* out)
{
    jvalue jv[4] = {};
    jobjectArray arr = nullptr;
    StatusCode st = jStringArrayFromList(s, types, &arr);
    if (st != ST_OK) return st;
    jv[3].l = arr;
    // The catalog of SQLTables is a pattern in ODBC: its rows are not kept to it.
    const Arg args[] = {{cat, DBMD_CATALOG}, {schema, DBMD_SCHEMA_PAT, 2}, {table, DBMD_PATTERN, 3}};
    return CallDbmd(s, &m_getTables, args, 3, jv, out);
}

StatusCode jDbmdGetCatalogs(AgentStatement* s, jobject* out) { return NoArgs(s, &m_getCatalogs, out); }
StatusCode jDbmdGetSchemas(AgentStatement* s, jobject* out) { return NoArgs(s, &m_getSchemas, out); }
StatusCode jDbmdGetTableTypes(AgentStatement* s, jobject* out) { return NoArgs(s, &m_getTableTypes, out); }
StatusCode jDbmdGetTypeInfo(AgentStatement* s, jobject* out) { return NoArgs(s, &m_getTypeInfo, out); }

StatusCode jDbmdGetColumns(AgentStatement* s, const char* cat, const char* schema, const char* table,
                           const char* column, jobject* out)
{
    const Arg args[] = {{cat, DBMD_CATALOG, 1}, {schema, DBMD_SCHEMA_PAT, 2}, {table, DBMD_PATTERN, 3},
                        {column, DBMD_PATTERN, 4}};
    return Texts(s, &m_getColumns, args, out);
}

StatusCode jDbmdGetProcedureColumns(AgentStatement* s, const char* cat, const char* schema, const char* proc,
                                    const char* column, jobject* out)
{
    const Arg args[] = {{cat, DBMD_CATALOG, 1}, {schema, DBMD_SCHEMA_PAT, 2}, {proc, DBMD_PATTERN, 3},
                        {column, DBMD_PATTERN, 4}};
    return Texts(s, &m_getProcedureColumns, args, out);
}

StatusCode jDbmdGetFunctionColumns(AgentStatement* s, const char* cat, const char* schema, const char* fn,
                                   const char* column, jobject* out)
{
    const Arg args[] = {{cat, DBMD_CATALOG, 1}, {schema, DBMD_SCHEMA_PAT, 2}, {fn, DBMD_PATTERN, 3},
                        {column, DBMD_PATTERN, 4}};
    return Texts(s, &m_getFunctionColumns, args, out);
}

StatusCode jDbmdGetProcedures(AgentStatement* s, const char* cat, const char* schema, const char* proc, jobject* out)
{
    const Arg args[] = {{cat, DBMD_CATALOG, 1}, {schema, DBMD_SCHEMA_PAT, 2}, {proc, DBMD_PATTERN, 3}};
    return Texts(s, &m_getProcedures, args, out);
}

StatusCode jDbmdGetTablePrivileges(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                   jobject* out)
{
    const Arg args[] = {{cat, DBMD_CATALOG, 1}, {schema, DBMD_SCHEMA_PAT, 2}, {table, DBMD_PATTERN, 3}};
    return Texts(s, &m_getTablePrivileges, args, out);
}

StatusCode jDbmdGetColumnPrivileges(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                    const char* column, jobject* out)
{
    const Arg args[] = {{cat, DBMD_CATALOG, 1}, {schema, DBMD_SCHEMA, 2}, {table, DBMD_NAME, 3},
                        {column, DBMD_PATTERN, 4}};
    return Texts(s, &m_getColumnPrivileges, args, out);
}

StatusCode jDbmdGetIndexInfo(AgentStatement* s, const char* cat, const char* schema, const char* table, int unique,
                             int approximate, jobject* out)
{
    jvalue jv[5] = {};
    jv[3].z = unique ? JNI_TRUE : JNI_FALSE;
    jv[4].z = approximate ? JNI_TRUE : JNI_FALSE;
    const Arg args[] = {{cat, DBMD_CATALOG, 1}, {schema, DBMD_SCHEMA, 2}, {table, DBMD_NAME, 3}};
    return CallDbmd(s, &m_getIndexInfo, args, 3, jv, out);
}

StatusCode jDbmdGetPrimaryKeys(AgentStatement* s, const char* cat, const char* schema, const char* table,
                               jobject* out)
{
    const Arg args[] = {{cat, DBMD_CATALOG, 1}, {schema, DBMD_SCHEMA, 2}, {table, DBMD_NAME, 3}};
    return Texts(s, &m_getPrimaryKeys, args, out);
}

StatusCode jDbmdGetVersionColumns(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                  jobject* out)
{
    const Arg args[] = {{cat, DBMD_CATALOG}, {schema, DBMD_SCHEMA}, {table, DBMD_NAME}};
    return Texts(s, &m_getVersionColumns, args, out);
}

StatusCode jDbmdGetBestRowIdentifier(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                     int32_t scope, int nullable, jobject* out)
{
    jvalue jv[5] = {};
    jv[3].i = scope;
    jv[4].z = nullable ? JNI_TRUE : JNI_FALSE;
    const Arg args[] = {{cat, DBMD_CATALOG}, {schema, DBMD_SCHEMA}, {table, DBMD_NAME}};
    return CallDbmd(s, &m_getBestRowIdentifier, args, 3, jv, out);
}

StatusCode jDbmdGetCrossReference(AgentStatement* s, const char* pkCat, const char* pkSchema, const char* pkTable,
                                  const char* fkCat, const char* fkSchema, const char* fkTable, jobject* out)
{
    const Arg args[] = {{pkCat, DBMD_CATALOG, 1}, {pkSchema, DBMD_SCHEMA, 2}, {pkTable, DBMD_NAME, 3},
                        {fkCat, DBMD_CATALOG, 5}, {fkSchema, DBMD_SCHEMA, 6}, {fkTable, DBMD_NAME, 7}};
    return Texts(s, &m_getCrossReference, args, out);
}

StatusCode jDbmdGetImportedKeys(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                jobject* out)
{
    const Arg args[] = {{cat, DBMD_CATALOG, 5}, {schema, DBMD_SCHEMA, 6}, {table, DBMD_NAME, 7}};
    return Texts(s, &m_getImportedKeys, args, out);
}

StatusCode jDbmdGetExportedKeys(AgentStatement* s, const char* cat, const char* schema, const char* table,
                                jobject* out)
{
    const Arg args[] = {{cat, DBMD_CATALOG, 1}, {schema, DBMD_SCHEMA, 2}, {table, DBMD_NAME, 3}};
    return Texts(s, &m_getExportedKeys, args, out);
}

DbmdIdentifierAsk::DbmdIdentifierAsk(AgentStatement* st) : s(st), identifierArgs(st->identifierArgs)
{
    asked.swap(s->askedNames);
    s->identifierArgs = 1;
}

DbmdIdentifierAsk::~DbmdIdentifierAsk()
{
    s->identifierArgs = identifierArgs;
    asked.swap(s->askedNames);
}

StatusCode jDbmdIdentNames(AgentStatement* s, std::vector<std::string>* names)
{
    IdentRules rules;
    const StatusCode st = ReadIdentRules(s, &rules);
    if (st != ST_OK) return st;
    for (std::string& n : *names) n = IdentName(n.c_str(), rules);
    return ST_OK;
}

std::string jDbmdRowText(JNIEnv* env, jobject rs, jint col)
{
    jvalue v{};
    if (!jCallQuiet(env, rs, &m_rsGetString, &v, col) || !v.l) return std::string();
    char* t = jStringToC(env, (jstring)v.l, 1);
    std::string out = t ? t : "";
    free(t);
    env->DeleteLocalRef(v.l);
    return out;
}

bool jDbmdRowNamesAsked(JNIEnv* env, jobject rs, const std::vector<AgentAskedName>& asked)
{
    for (const AgentAskedName& a : asked) {
        const std::string t = jDbmdRowText(env, rs, a.col);
        if (a.exactCase ? t != a.name : strcasecmp(t.c_str(), a.name.c_str()) != 0) return false;
    }
    return true;
}
