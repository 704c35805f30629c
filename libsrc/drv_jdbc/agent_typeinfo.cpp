// The connection's type-information cache: type name, literal prefix and
// literal suffix per SQL type, read once from the type-information request
// when a column's type name or literal affixes are first asked for.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_exec.h"
#include "drv_jdbc/agent_result.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jni_call.h"
#include "util/colbuf.h"
#include "util/containers.h"

struct PlainTypes {
    std::vector<std::string> names;
};

namespace {

struct TypeInfoEntry {
    char name[129];
    char prefix[33];
    char suffix[33];
};

// Date/time types are kept under their ODBC 2 numbers, so both numberings
// find them; the wide character types under their narrow forms.
int16_t CacheKey(int32_t t)
{
    if (t >= 91 && t <= 93) return (int16_t)(t - 82);
    return (int16_t)(t == -8 ? 1 : t == -9 ? 12 : t == -10 ? -1 : t);
}

void CopyCell(char* dst, size_t cap, const ColBuf& col, int32_t r)
{
    dst[0] = 0;
    if (col.indicators[r] == COLBUF_IND_NULL || col.kind != VK_CHAR_NTS) return;
    const char* cell = (const char*)ColBufCell(&col, (size_t)r);
    size_t n = strnlen(cell, (size_t)col.width);
    if (n >= cap) n = cap - 1;
    memcpy(dst, cell, n);
    dst[n] = 0;
}

void FreeEntry(intptr_t value, const void*, void*) { free((void*)value); }

// JDBC's large-object types: their values are no plain values to compare.
constexpr int32_t kLargeObjectTypes[] = {2004, 2005, 2011};   // BLOB, CLOB, NCLOB

bool IsLargeObject(int32_t jdbcType)
{
    for (int32_t t : kLargeObjectTypes)
        if (t == jdbcType) return true;
    return false;
}

JClassRef s_ctMeta{"java/sql/DatabaseMetaData"};
JClassRef s_ctRs{"java/sql/ResultSet"};
JMethodRef m_ctTypeInfo{&s_ctMeta, "getTypeInfo", "()Ljava/sql/ResultSet;"};
JMethodRef m_ctNext{&s_ctRs, "next", "()Z"};
JMethodRef m_ctGetString{&s_ctRs, "getString", "(I)Ljava/lang/String;"};
JMethodRef m_ctGetInt{&s_ctRs, "getInt", "(I)I"};
JMethodRef m_ctClose{&s_ctRs, "close", "()V"};

// The names of the types of plain values, from the JDBC driver's own rows of
// the type information (before any mapping to ODBC's types: a large object
// and a long character type map alike). Runs after a savepoint under manual
// commit, so that a refusal leaves the application's transaction as it was.
PlainTypes* ReadPlainTypes(JNIEnv* env, AgentConnection* c)
{
    auto* out = new (std::nothrow) PlainTypes{};
    if (!out || !c->jmeta) return out;
    JLocalFrame frame(env, 16);
    if (!frame.ok()) {
        env->ExceptionClear();
        return out;
    }
    TxnGuard guard(env, c);
    jvalue rs{}, more{};
    bool ok = jCallQuiet(env, c->jmeta, &m_ctTypeInfo, &rs) && rs.l;
    while (ok && (ok = jCallQuiet(env, rs.l, &m_ctNext, &more)) && more.z) {
        jvalue name{}, type{};
        ok = jCallQuiet(env, rs.l, &m_ctGetString, &name, (jint)1) &&
             jCallQuiet(env, rs.l, &m_ctGetInt, &type, (jint)2);
        if (ok && name.l && !IsLargeObject(type.i)) {
            if (char* text = jStringToC(env, (jstring)name.l, 1)) {
                out->names.emplace_back(text);
                free(text);
            }
        }
        if (name.l) env->DeleteLocalRef(name.l);
    }
    if (rs.l) jCallQuiet(env, rs.l, &m_ctClose, nullptr);
    if (env->ExceptionCheck()) env->ExceptionClear();
    guard.End(!ok);
    return out;
}

}  // namespace

void FreePlainTypes(PlainTypes* types) { delete types; }

bool agentTypeIsPlainValue(AgentHandle stmt, const char* typeName)
{
    StatusCode st;
    AgentStatement* s = agentStmtEnter(stmt, &st);
    AgentConnection* c = s ? s->owner : nullptr;
    if (!c || !typeName || !*typeName) return false;
    if (!c->plainTypes) c->plainTypes = ReadPlainTypes(s->env, c);
    if (!c->plainTypes) return false;
    for (const std::string& n : c->plainTypes->names)
        if (strcasecmp(n.c_str(), typeName) == 0) return true;
    return false;
}

HTAB* BuildTypeInfoCache(AgentConnection* c)
{
    HTAB* cache = htab_Create(100, (int32_t)sizeof(int16_t));
    if (!cache) return nullptr;
    // The rows read here are narrow and may be for other settings than the
    // application's: its own rows (a statement may be serving them) stay.
    TypeInfoRows* appRows = c->typeInfoRows;
    c->typeInfoRows = nullptr;
    AgentHandle h = 0;
    if (agentAllocStmt(c->handle, &h) != ST_OK) {
        c->typeInfoRows = appRows;
        return cache;
    }
    AgentStatement* s = agentStmtFromHandle(h);
    s->wide = 0;
    if (agentTypeInfo(h, 0) == ST_OK) {
        ColBufSet rows{};
        bool full = false;
        while (!full && agentFetch(h, 100, &rows) == ST_OK && rows.rowCount > 0 && rows.colCount >= 5) {
            for (int32_t r = 0; r < rows.rowCount; ++r) {
                int16_t type = 0;
                memcpy(&type, ColBufCell(&rows.cols[1], (size_t)r), sizeof type);
                const int16_t key = CacheKey(type);
                // The first row of a type is the data source's best match for it.
                if (htab_Find(cache, &key)) continue;
                auto* e = (TypeInfoEntry*)calloc(1, sizeof(TypeInfoEntry));
                if (!e || !htab_Insert(cache, &key, (intptr_t)e)) {
                    free(e);
                    full = true;
                    break;
                }
                CopyCell(e->name, sizeof e->name, rows.cols[0], r);
                CopyCell(e->prefix, sizeof e->prefix, rows.cols[3], r);
                CopyCell(e->suffix, sizeof e->suffix, rows.cols[4], r);
            }
        }
        ColBufSetFree(&rows);
    }
    agentFreeStmt(h);
    if (appRows) {
        // The application's own rows stay (they carry what was measured then).
        FreeTypeInfoRows(c->typeInfoRows);
        c->typeInfoRows = appRows;
    }
    // Otherwise the rows read here stay: they were read narrow and for an
    // ODBC 2 application, and an application's request for other settings
    // reads them again, taking over what this reading measured.
    return cache;
}

void FreeTypeInfoCache(HTAB* cache)
{
    if (!cache) return;
    htab_ForEach(cache, FreeEntry, nullptr);
    htab_Free(cache);
}

const char* TypeInfoText(const AgentStatement* s, int32_t sqlType, int16_t field)
{
    AgentConnection* c = s->owner;
    if (!c) return "";
    // Read at the first need rather than at connect, which stays as quick as
    // the JDBC driver's own.
    if (!c->typeInfo) c->typeInfo = BuildTypeInfoCache(c);
    const HTAB* cache = c->typeInfo;
    if (!cache) return "";
    const int16_t key = CacheKey(sqlType);
    auto* e = (const TypeInfoEntry*)htab_Find(cache, &key);
    if (!e) return "";
    return field == 14 ? e->name : field == 27 ? e->prefix : field == 28 ? e->suffix : "";
}
