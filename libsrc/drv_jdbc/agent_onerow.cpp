#include "drv_jdbc/agent_onerow.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "drv_jdbc/agent_dbmd.h"
#include "drv_jdbc/jni_call.h"
#include "scrs/scr_analyse.h"

namespace {

JClassRef c_conn{"java/sql/Connection"};
JMethodRef m_getSchema{&c_conn, "getSchema", "()Ljava/lang/String;"};
JClassRef c_rs{"java/sql/ResultSet"};
JMethodRef m_next{&c_rs, "next", "()Z"};
JMethodRef m_close{&c_rs, "close", "()V"};
JMethodRef m_getBoolean{&c_rs, "getBoolean", "(I)Z"};
JMethodRef m_getShort{&c_rs, "getShort", "(I)S"};

constexpr jint kColSchema = 2;        // TABLE_SCHEM of getPrimaryKeys and getIndexInfo
constexpr jint kColKeyColumn = 4;     // COLUMN_NAME of getPrimaryKeys
constexpr jint kColNonUnique = 4;     // of getIndexInfo
constexpr jint kColIndexName = 6;
constexpr jint kColIndexType = 7;     // 0: the table's statistics, no index
constexpr jint kColIndexColumn = 9;   // NULL or an expression's text for an expression
constexpr jint kColFilter = 13;       // a partial index's condition

// The rows of a catalog question about the table asked for, each handed to
// row; false when the question was refused. Notes each row's schema.
template <typename Ask, typename Row>
bool Rows(AgentStatement* s, Ask ask, std::set<std::string>* schemas, Row row)
{
    JNIEnv* env = s->env;
    JLocalFrame frame(env, 8);
    jobject rs = nullptr;
    if (!frame.ok() || ask(&rs) != ST_OK || !rs) return false;
    bool ok = true;
    for (;;) {
        JLocalFrame rowFrame(env, 8);
        jvalue has{};
        if (!rowFrame.ok() || !jCallQuiet(env, rs, &m_next, &has)) ok = false;
        if (!ok || !has.z) break;
        if (!jDbmdRowNamesAsked(env, rs, s->askedNames)) continue;
        schemas->insert(jDbmdRowText(env, rs, kColSchema));
        row(env, rs);
    }
    jCallQuiet(env, rs, &m_close, nullptr);
    return ok;
}

// The column sets of the table (stored names) that no two rows share: its
// primary key and each unique index over the whole table. None when in doubt.
std::vector<std::vector<std::string>> AskKeys(AgentStatement* s, const SCR_POINT& p)
{
    std::vector<std::vector<std::string>> keys;
    JNIEnv* env = s->env;
    // An unqualified name reads the connection's current schema; a source
    // that names none leaves it unknown which table the name reads.
    std::string schema = p.owner;
    if (schema.empty()) {
        JLocalFrame frame(env, 4);
        jvalue v{};
        if (!frame.ok() || !jCallQuiet(env, *s->jconn, &m_getSchema, &v) || !v.l) return keys;
        char* t = jStringToC(env, (jstring)v.l, 1);
        schema = t ? t : "";
        free(t);
        if (schema.empty()) return keys;
    }
    const char* table = p.table.c_str();
    DbmdIdentifierAsk asking(s);
    std::set<std::string> schemas;
    std::vector<std::string> primary;
    const bool told = Rows(
        s, [&](jobject* rs) { return jDbmdGetPrimaryKeys(s, nullptr, schema.c_str(), table, rs); }, &schemas,
        [&](JNIEnv* e, jobject rs) { primary.push_back(jDbmdRowText(e, rs, kColKeyColumn)); });
    if (!primary.empty()) keys.push_back(primary);
    std::map<std::string, std::vector<std::string>> indexes;
    std::set<std::string> partial;
    const bool toldIndexes = Rows(
        s, [&](jobject* rs) { return jDbmdGetIndexInfo(s, nullptr, schema.c_str(), table, 1, 1, rs); }, &schemas,
        [&](JNIEnv* e, jobject rs) {
            jvalue type{}, nonUnique{};
            if (!jCallQuiet(e, rs, &m_getShort, &type, kColIndexType) || type.s == 0) return;
            const std::string name = jDbmdRowText(e, rs, kColIndexName);
            const std::string column = jDbmdRowText(e, rs, kColIndexColumn);
            if (!jCallQuiet(e, rs, &m_getBoolean, &nonUnique, kColNonUnique) || nonUnique.z || column.empty() ||
                !jDbmdRowText(e, rs, kColFilter).empty())
                partial.insert(name);
            indexes[name].push_back(column);
        });
    for (const auto& [name, columns] : indexes)
        if (toldIndexes && !partial.count(name)) keys.push_back(columns);
    // Rows of two schemas: the name matched more tables than the one read.
    if (!told || schemas.size() > 1) keys.clear();
    if (env->ExceptionCheck()) env->ExceptionClear();
    return keys;
}

bool Decide(AgentStatement* s)
{
    if (s->sql.kind != SQLK_SELECT || (s->sql.bits & SQLA_CALL) || sqlIsList(s->sql) || !*s->jconn) return false;
    SCR_POINT p;
    if (!SCR_PointQuery(sqlBodyText(s->sql).c_str(), &p) || p.columns.empty()) return false;
    AgentConnection* c = s->owner;
    // The questions' refusals are no concern of the application's.
    AgentErrorList kept{};
    agentErrMove(&kept, &s->errs);
    const std::string id = p.owner + '\n' + p.table;
    auto it = c->uniqueKeys.find(id);
    if (it == c->uniqueKeys.end()) it = c->uniqueKeys.emplace(id, AgentConnection::UniqueKeys{AskKeys(s, p), {}}).first;
    AgentConnection::UniqueKeys& t = it->second;
    // Statements that differ in their values alone ask once.
    std::vector<std::string> columns = p.columns;
    std::sort(columns.begin(), columns.end());
    std::string written;
    for (const std::string& col : columns) written += col + '\n';
    auto known = t.covered.find(written);
    const bool ask = known == t.covered.end() && !t.keys.empty();
    const bool named = ask && jDbmdIdentNames(s, &columns) == ST_OK;
    agentErrClear(&s->errs);
    agentErrMove(&s->errs, &kept);
    if (!named) return known != t.covered.end() && known->second;
    const std::set<std::string> set(columns.begin(), columns.end());
    const bool covered = std::any_of(t.keys.begin(), t.keys.end(), [&](const std::vector<std::string>& key) {
        return std::all_of(key.begin(), key.end(), [&](const std::string& k) { return set.count(k) > 0; });
    });
    t.covered[written] = covered;
    return covered;
}

}  // namespace

bool agentAtMostOneRow(AgentStatement* s)
{
    if (s->oneRow == 0) s->oneRow = Decide(s) ? 1 : 2;
    return s->oneRow == 1;
}
