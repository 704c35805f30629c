#include "driver/setup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/dispatcher.h"
#include "driver/trace.h"
#include "drv_jdbc/agent_server.h"
#include "drv_jdbc/agent_xa.h"
#include "kvt_strings.h"
#include "platform/pf_registry.h"
#include "util/log.h"

long QuietWindow = -2;

namespace {

LOGSINK* s_sinks[2] = {nullptr, nullptr};
// The process-wide registration record; each connection fills its own again.
AgentInterface s_agentIface{};
int s_attached = 0;

void CopyCut(char* out, size_t size, const char* text)
{
    if (!out || size == 0) return;
    size_t n = strlen(text);
    if (n >= size) n = size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

std::string ProductRegistryKey()
{
    return std::string("SOFTWARE\\Korvanta Software\\") + KvtLoadString(IDS_SETUP_NAME);
}

size_t RegGetProductValue(const char* subKey, const char* valueName, const char* dflt, char* out, size_t size)
{
    std::string value;
    std::string key = ProductRegistryKey() + "\\" + subKey;
    if (pf_RegQueryString("HKEY_LOCAL_MACHINE", key.c_str(), valueName, &value) && value.size() < size) {
        CopyCut(out, size, value.c_str());
        return value.size() + 1;
    }
    CopyCut(out, size, dflt);
    return size ? strlen(out) : 0;
}

// Message boxes become a line on stderr; quiet mode suppresses them.
void DrvMessageBox(const char* text)
{
    if (QuietWindow == 0) return;
    fprintf(stderr, "%s: %s\n", KvtLoadString(IDS_CAPTION), text);
}

int DrvProcessAttach(void*)
{
    // Attach may run from the constructor and again from LibMain: once is enough.
    if (s_attached) return 1;
    agentSetReady();
    if (DriverInit() == -1) {
        DrvMessageBox(KvtLoadString(IDS_INIT_FAILED));
        return 0;
    }
    s_attached = 1;
    jdbcAgentInit(&s_agentIface);
    TraceOpen(TRACE_ODBC);
    if (FILE* f = TraceStream(TRACE_ODBC))
        s_sinks[0] = log_AddStreamSink(f, LOGLVL_DEBUG, 0xFFFFFFFFu, LOGF_DATE | LOGF_TIME);
    return 1;
}

void DrvProcessDetach()
{
    if (!s_attached) return;
    s_attached = 0;
    DriverTerm();
    for (auto& s : s_sinks) {
        if (s) {
            log_RemoveSink(s);
            log_FreeSink(s);
            s = nullptr;
        }
    }
    TraceClose(TRACE_ODBC);
    // Ends what needs no Java call: this may run while the process exits.
    jdbcAgentTerm();
}

// The loader's attach and detach: a constructor and destructor of the library.
__attribute__((constructor)) static void KvtLibraryLoad() { DrvProcessAttach(nullptr); }
__attribute__((destructor)) static void KvtLibraryUnload() { DrvProcessDetach(); }

extern "C" {

__attribute__((visibility("default"))) int LibMain(void* module, unsigned short, unsigned short, char*)
{
    return DrvProcessAttach(module) ? 1 : 0;
}

__attribute__((visibility("default"))) int WEP(int)
{
    DrvProcessDetach();
    return 1;
}

__attribute__((visibility("default"))) int GetSetupDatabase(char* buf, int size)
{
    if (size > 0) CopyCut(buf, (size_t)size, KvtLoadString(IDS_SETUP_NAME));
    return 1;
}

__attribute__((visibility("default"))) int GetSetupRegistry(char* buf, int size)
{
    if (size > 0) CopyCut(buf, (size_t)size, ProductRegistryKey().c_str());
    return 1;
}

}  // extern "C"
