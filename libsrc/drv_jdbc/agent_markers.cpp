// Quoting and parameter markers as the JDBC driver reads them.
#include "drv_jdbc/agent_markers.h"

#include <cstdlib>
#include <vector>

#include "drv_jdbc/jni_call.h"
#include "util/log.h"
#include "util/sql_analyse.h"

namespace {

JClassRef s_connection{"java/sql/Connection"};
JMethodRef m_nativeSQL{&s_connection, "nativeSQL", "(Ljava/lang/String;)Ljava/lang/String;"};

// The JDBC driver's translation of text; false when it refused it (the
// exception is dropped: these are questions, not the application's work).
bool Native(AgentStatement* s, const std::string& text, std::string* out)
{
    JNIEnv* env = s->env;
    if (jLogCalls()) log_Trace(LOGLVL_DEBUG, __FILE__, __LINE__, "Connection.nativeSQL");
    JLocal in(env, jStringFromC(env, text.c_str(), s->wide));
    jvalue r{};
    bool ok = in.get() && jCallRef(env, *s->jconn, &m_nativeSQL, &r, in.get()) == ST_OK;
    JLocal answer(env, ok ? r.l : nullptr);
    char* c = answer.get() ? jStringToC(env, (jstring)answer.get(), s->wide) : nullptr;
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (!c) return false;
    out->assign(c);
    free(c);
    return true;
}

}  // namespace

bool agentBackslashEscapes(AgentStatement* s)
{
    // A driver skips quoted text while it looks for escapes: the escape below
    // stays untranslated exactly when the first string runs past the
    // backslash's quote to the escape's own.
    static const std::string kControl = "{fn ucase('x')}";
    static const std::string kProbe = "'\\' {fn ucase('x')} '";
    std::string control, probe;
    if (!Native(s, kControl, &control) || control == kControl) return false;
    return Native(s, kProbe, &probe) && probe == kProbe;
}

void agentMapMarkers(AgentStatement* s, bool backslashEscapes, std::string* text)
{
    s->markerMap.clear();
    if (!s->sql.markersInEscapes) return;
    // Each marker becomes a string literal of its own number, under a tag the
    // text does not hold; where the literals land after the translation says
    // which value each of the translated text's markers takes.
    const std::vector<size_t> at = sqlMarkerOffsets(*text, backslashEscapes);
    std::string tag = "kvtmark";
    while (text->find(tag) != std::string::npos) tag += 'x';
    const std::string open = "'" + tag + "_";
    std::string marked;
    size_t from = 0;
    for (size_t k = 0; k < at.size(); ++k) {
        marked.append(*text, from, at[k] - from).append(open).append(std::to_string(k)).append("'");
        from = at[k] + 1;
    }
    marked.append(*text, from, std::string::npos);
    std::string native;
    if (!Native(s, marked, &native)) return;
    std::vector<int32_t> map;
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = native.find(open, pos)) != std::string::npos;) {
        size_t q = hit + open.size();
        size_t k = 0;
        const size_t digits = q;
        while (q < native.size() && native[q] >= '0' && native[q] <= '9' && k <= at.size()) k = k * 10 + (size_t)(native[q++] - '0');
        if (q == digits || q >= native.size() || native[q] != '\'' || k >= at.size()) return;
        out.append(native, pos, hit - pos).append("?");
        map.push_back((int32_t)k);
        pos = q + 1;
    }
    out.append(native, pos, std::string::npos);
    // Markers of the driver's own making would have no value: keep the text.
    if (sqlMarkerOffsets(out, backslashEscapes).size() != map.size()) return;
    bool same = map.size() == at.size();
    for (size_t j = 0; same && j < map.size(); ++j) same = map[j] == (int32_t)j;
    if (same) return;
    *text = std::move(out);
    s->markerMap = std::move(map);
}
