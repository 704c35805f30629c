#include "driver/setup.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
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
// 0 the trace setting was not read yet, 1 it was (trace open or not).
std::atomic<int> s_traceSettled{0};

std::mutex& FirstUseLock()
{
    static auto* m = new std::mutex;  // lives for the process, like the trace lock
    return *m;
}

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

// Message boxes become a trace line: the application's stderr is not ours to
// write; quiet mode suppresses them.
void DrvMessageBox(const char* text)
{
    if (QuietWindow == 0) return;
    OdbcTrace("%s: %s", KvtLoadString(IDS_CAPTION), text);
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
    // Log lines go to the trace or nowhere: without a sink the logger would
    // write them to the application's stderr.
    if (!s_sinks[1]) s_sinks[1] = log_AddNullSink(LOGLVL_DEBUG, 0xFFFFFFFFu, 0);
    return 1;
}

// The trace setting (environment or registry file) is read at the first call,
// not while the loader runs the library's constructor under its own lock.
void DrvFirstUse()
{
    if (s_traceSettled.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lk(FirstUseLock());
    if (s_traceSettled.load(std::memory_order_relaxed)) return;
    TraceOpen(TRACE_ODBC);
    if (FILE* f = TraceStream(TRACE_ODBC))
        s_sinks[0] = log_AddStreamSink(f, LOGLVL_DEBUG, 0xFFFFFFFFu, LOGF_DATE | LOGF_TIME);
    s_traceSettled.store(1, std::memory_order_release);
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
    s_traceSettled.store(0, std::memory_order_release);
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
