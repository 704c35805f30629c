// Start and stop of the transaction-coordinator support, the coordinator
// library bound at run time, and the texts the enlistment hands over.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "drv_jdbc/conn_options.h"
#include "platform/pf_dtc.h"
#include "platform/pf_sys.h"
#include "util/connstr.h"
#include "xa/dtc_internal.h"
#include "xa/dtc_trace.h"
#include "xa/xa_dtc.h"
#include "xa/xa_layer.h"

namespace {

constexpr const char* DTC_LIBRARY = "libkvtdtc.so";

using GetManagerFn = HRESULT (*)(const char*, const char*, const IID&, DWORD, uint16_t, void*, void**);
using GetMallocFn = HRESULT (*)(DWORD, IMalloc**);

std::mutex s_startLock;
std::atomic<bool> s_started{false};
GetManagerFn s_getManager = nullptr;
IMalloc* s_malloc = nullptr;

// The coordinator library: the one the process holds already, else the one
// beside this library.
void* OpenCoordinator()
{
    if (void* dl = dlopen(DTC_LIBRARY, RTLD_NOW | RTLD_GLOBAL)) return dl;
    std::string self;
    if (!pf_ModulePath((const void*)&DtcStartup, &self)) return nullptr;
    std::string dir = self.substr(0, self.rfind('/') + 1);
    return dlopen((dir + DTC_LIBRARY).c_str(), RTLD_NOW | RTLD_GLOBAL);
}

// A configured value read whole (the buffer grows while the answer fills it).
std::string ProfileValue(const std::string& section, const char* key, const char* file)
{
    for (size_t size = 4096; size <= (size_t(1) << 20); size *= 2) {
        std::string buf(size, '\0');
        SQLGetPrivateProfileString(section.c_str(), key, "", buf.data(), (int)size, file);
        size_t len = strnlen(buf.data(), size);
        if (len + 1 < size) {
            buf.resize(len);
            return buf;
        }
    }
    return std::string();
}

}  // namespace

HRESULT DtcGetManager(const IID& iid, void** out)
{
    if (!s_getManager) return E_FAIL;
    return s_getManager(nullptr, nullptr, iid, 0, 0, nullptr, out);
}

int DtcStartup()
{
    std::lock_guard<std::mutex> lk(s_startLock);
    if (s_started) return 1;
    void* dl = OpenCoordinator();
    if (!dl) return 0;
    auto getManager = reinterpret_cast<GetManagerFn>(dlsym(dl, "DtcGetTransactionManager"));
    auto getMalloc = reinterpret_cast<GetMallocFn>(dlsym(dl, "CoGetMalloc"));
    IMalloc* m = nullptr;
    if (!getManager || !getMalloc || getMalloc(1, &m) != S_OK || !m) return 0;
    s_getManager = getManager;
    s_malloc = m;
    OtxTraceOpen();
    s_started = true;
    return 1;
}

void DtcShutdown()
{
    std::lock_guard<std::mutex> lk(s_startLock);
    if (!s_started) return;
    DtcDestroyAll();
    OtxTraceClose();
    XaNoop();
    s_malloc->Release();
    s_malloc = nullptr;
    s_started = false;
}

std::string DtcOpenString(const char* dsn, const char* uid, const char* pwd)
{
    std::string s = "DSN=";
    if (dsn) s += connStrQuote(dsn);
    s += ";UID=";
    if (uid) s += connStrQuote(uid);
    s += ";PWD=";
    if (pwd) s += connStrQuote(pwd);
    return s + ";";
}

std::string DtcDriverFile(const std::string& dsn)
{
    std::string driver = ProfileValue(dsn, "Driver", "odbc.ini");
    if (driver.empty() || driver.find('/') != std::string::npos) return driver;
    // A driver's name: the file is the one odbcinst.ini gives for it.
    std::string file = ProfileValue(driver, "Driver", "odbcinst.ini");
    return file.empty() ? driver : file;
}
