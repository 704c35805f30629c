/*
 * Writes the transaction-coordinator trace into the XA trace stream and turns result codes and
 * interface ids into readable names. OtxTraceOpen opens the stream when needed and sets a
 * process-wide flag that every trace call checks before formatting. OtxTraceClose clears that flag
 * and closes the stream. Each message is indented two spaces per nesting level of the calling
 * thread.
 */
#include "xa/dtc_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "driver/trace.h"
#include "platform/pf_registry.h"

namespace {

// Set only once the XA stream exists; OtxTraceClose's exchange lets just one caller close the
// stream.
std::atomic<bool> s_on{false};
// Nothing raises the nesting level yet; lines deeper than 30 are dropped.
thread_local int t_depth = 0;
constexpr int MAX_DEPTH = 30;
// One byte less than the buffer, leaving room for the terminating null.
constexpr size_t MAX_MESSAGE = 2047;

struct NamedCode {
    uint32_t code;
    const char* name;
};
// Searched in order by XactName, so the first entry with a matching code wins.
constexpr NamedCode kXactNames[] = {
    {0x00000000, "S_OK"},
    {0x0004D000, "XACT_S_ASYNC"},
    {0x0004D002, "XACT_S_READONLY"},
    {0x0004D008, "XACT_S_ABORTING"},
    {0x0004D009, "XACT_S_SINGLEPHASE"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004004, "E_ABORT"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80044002, "E_KVT_DSN2HNDL_FAIL"},
    {0x8004D001, "XACT_E_CANTRETAIN"},
    {0x8004D002, "XACT_E_COMMITFAILED"},
    {0x8004D008, "XACT_E_ISOLATIONLEVEL"},
    {0x8004D00B, "XACT_E_NOISORETAIN"},
    {0x8004D00E, "XACT_E_NOTRANSACTION"},
    {0x8004D00F, "XACT_E_NOTSUPPORTED"},
    {0x8004D013, "XACT_E_XTIONEXISTS"},
    {0x8004D016, "XACT_E_INDOUBT"},
    {0x8004D017, "XACT_E_NOTIMEOUT"},
    {0x8004D018, "XACT_E_ALREADYINPROGRESS"},
    {0x8004D019, "XACT_E_ABORTED"},
    {0x8004D01A, "XACT_E_LOGFULL"},
    {0x8004D01B, "XACT_E_TMNOTAVAILABLE"},
    {0x8004D01C, "XACT_E_CONNECTION_DOWN"},
    {0x8004D01D, "XACT_E_CONNECTION_DENIED"},
    {0x8004D103, "XACT_E_NOTSINGLEPHASE"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
};

}  // namespace

void OtxTraceOpen()
{
    // A stream that is already open is used as it is, not reopened.
    if (!TraceStream(TRACE_XA)) TraceOpen(TRACE_XA);
    if (!TraceStream(TRACE_XA)) return;
    s_on = true;
    char when[64] = "";
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(when, sizeof when, "** Started on %a %b %d, %H:%M **", &tmv);
    XaTrace(0, "** Korvanta OLE Transactions Interface: Trace file **");
    XaTrace(0, "%s\n", when);
}

void OtxTraceClose()
{
    // A second close, or a close after a failed open, finds the flag false and does nothing.
    if (!s_on.exchange(false)) return;
    if (TraceStream(TRACE_XA)) TraceClose(TRACE_XA);
}

bool OtxTraceOn() { return s_on && TraceStream(TRACE_XA); }

void OtxTrace(const char* fmt, ...)
{
    // Returns before any formatting when the trace is off or the thread is nested past 30 levels.
    if (!OtxTraceOn() || t_depth > MAX_DEPTH) return;
    char msg[MAX_MESSAGE + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // The trace writer ends each line itself, as one write under its lock.
    size_t n = strlen(msg);
    if (n && msg[n - 1] == '\n') msg[--n] = '\0';
    // The width is the indent: at depth 3 the message gets six leading spaces.
    XaTrace(1, "%*s%s", 2 * t_depth, "", msg);
}

HRESULT OtxTraceResult(HRESULT hr)
{
    // The sign bit marks failure, so 0x0004D002 counts as success and 0x8004D002 as failure.
    if (hr >= 0)
        OtxTrace("Call success    : Returned HRESULT: %#.8lx(%s)\n", (unsigned long)(uint32_t)hr, XactName(hr));
    else
        OtxTrace("Call failure >>>: Returned HRESULT: %#.8lx(%s)\n", (unsigned long)(uint32_t)hr, XactName(hr));
    return hr;
}

const char* XactName(HRESULT hr)
{
    for (const auto& c : kXactNames)
        if (c.code == (uint32_t)hr) return c.name;
    return "Unknown!";
}

std::string IidName(const IID& iid)
{
    if (iid == IID_IUnknown) return "IID_IUnknown";
    char text[64];
    snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)iid.Data1,
             iid.Data2, iid.Data3, iid.Data4[0], iid.Data4[1], iid.Data4[2], iid.Data4[3], iid.Data4[4],
             iid.Data4[5], iid.Data4[6], iid.Data4[7]);
    std::string name;
    // The Interface key is tried before the CLSID key; an empty registry value counts as no name.
    for (const char* root : {"Interface\\", "CLSID\\"})
        if (pf_RegQueryString("HKEY_CLASSES_ROOT", (std::string(root) + text).c_str(), "@", &name) && !name.empty())
            return name;
    return text;
}
