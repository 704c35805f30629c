// Output markers matched to the procedure parameters they stand for.
#include "drv_jdbc/agent_callargs.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "drv_jdbc/agent_dbmd.h"
#include "drv_jdbc/agent_err.h"
#include "drv_jdbc/agent_params.h"
#include "drv_jdbc/jni_call.h"
#include "util/sql_analyse.h"

namespace {

JClassRef c_rs{"java/sql/ResultSet"};
JMethodRef m_next{&c_rs, "next", "()Z"};
JMethodRef m_getInt{&c_rs, "getInt", "(I)I"};
JMethodRef m_close{&c_rs, "close", "()V"};

enum class Mode : int8_t { In, Out, None, Unknown };   // Out: output or input/output

// How a catalog method of DatabaseMetaData tells a parameter's mode
// (COLUMN_TYPE, column 5), and where it names the routine's specific name.
struct Catalog {
    StatusCode (*ask)(AgentStatement*, const char*, const char*, const char*, const char*, jobject*);
    int32_t in, inOut, out, result, ret;
    jint specificColumn;
};
constexpr Catalog kCatalogs[] = {
    {jDbmdGetProcedureColumns, 1, 2, 4, 3, 5, 20},
    {jDbmdGetFunctionColumns, 1, 2, 3, 5, 4, 17},
};

Mode ModeOf(const Catalog& k, int32_t code)
{
    if (code == k.in) return Mode::In;
    if (code == k.inOut || code == k.out) return Mode::Out;
    if (code == k.result || code == k.ret) return Mode::None;   // no argument of the call
    return Mode::Unknown;
}

// The modes of the one routine the rows describe, in its parameters' order;
// false when they describe none, several (an overloaded name: which one
// runs is the data source's choice), or a mode that is not told.
bool ReadModes(JNIEnv* env, jobject rs, const Catalog& k, const std::vector<AgentAskedName>& asked,
               std::vector<Mode>* modes)
{
    std::string routine;
    bool any = false;
    for (;;) {
        JLocalFrame frame(env, 8);
        jvalue has{}, code{};
        if (!frame.ok() || !jCallQuiet(env, rs, &m_next, &has)) return false;
        if (!has.z) return any;
        if (!jDbmdRowNamesAsked(env, rs, asked)) continue;
        const std::string id =
            jDbmdRowText(env, rs, 1) + '\n' + jDbmdRowText(env, rs, 2) + '\n' + jDbmdRowText(env, rs, 3) + '\n' +
            jDbmdRowText(env, rs, k.specificColumn);
        if (any && id != routine) return false;
        routine = id;
        any = true;
        if (!jCallQuiet(env, rs, &m_getInt, &code, (jint)5)) return false;
        const Mode m = ModeOf(k, code.i);
        if (m == Mode::Unknown) return false;
        if (m != Mode::None) modes->push_back(m);
    }
}

// The modes of the procedure named by parts (catalog and schema first, as
// the application wrote them), asked as identifiers. *refused: the JDBC
// driver refused a question (which may have spoilt the transaction).
bool AskModes(AgentStatement* s, const std::vector<std::string>& parts, std::vector<Mode>* modes, bool* refused)
{
    const size_t n = parts.size();
    if (n == 0 || n > 3) return false;
    const char* proc = parts[n - 1].c_str();
    const char* schema = n >= 2 ? parts[n - 2].c_str() : nullptr;
    const char* cat = n == 3 ? parts[0].c_str() : nullptr;
    DbmdIdentifierAsk asking(s);
    bool told = false;
    for (const Catalog& k : kCatalogs) {
        JLocalFrame frame(s->env, 8);
        jobject rs = nullptr;
        if (!frame.ok() || k.ask(s, cat, schema, proc, nullptr, &rs) != ST_OK || !rs) {
            *refused = true;
            agentErrClear(&s->errs);
            if (s->env->ExceptionCheck()) s->env->ExceptionClear();
            continue;
        }
        modes->clear();
        told = ReadModes(s->env, rs, k, s->askedNames, modes);
        const bool described = told || !modes->empty();
        jCallQuiet(s->env, rs, &m_close, nullptr);
        // A driver that lists procedures among functions answers the second.
        if (described) break;
    }
    return told;
}

}  // namespace

bool agentMatchCallOutputs(AgentStatement* s, int32_t columns)
{
    s->outputColumns.clear();
    SqlCallArgs call;
    std::vector<Mode> modes;
    bool refused = false;
    if (!sqlCallArguments(s->sql, &call) || !AskModes(s, call.name, &modes, &refused)) return !refused;
    const auto outputs = std::count(modes.begin(), modes.end(), Mode::Out);
    if (outputs != columns || call.arguments > (int32_t)modes.size()) return true;
    std::vector<int32_t> at(call.markerArgument.size(), 0);
    for (size_t m = 0; m < at.size(); ++m) {
        const int32_t arg = call.markerArgument[m];
        if (arg >= 0 && modes[(size_t)arg] == Mode::Out)
            at[m] = 1 + (int32_t)std::count(modes.begin(), modes.begin() + arg, Mode::Out);
    }
    s->outputColumns = std::move(at);
    return true;
}

int32_t agentCallOutputColumn(const AgentStatement* s, int32_t i, int32_t ordinal)
{
    const std::vector<int32_t>& at = s->outputColumns;
    for (size_t k = 0; k < s->paramTypes.size(); ++k) {
        const bool output = s->paramTypes[k].paramType != PARAM_INPUT;
        if (output && (k >= at.size() || at[k] == 0)) return ordinal;
    }
    return i >= 0 && (size_t)i < at.size() && at[(size_t)i] > 0 ? at[(size_t)i] : ordinal;
}
