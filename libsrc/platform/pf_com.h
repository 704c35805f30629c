// The few COM basics the transaction-coordinator support speaks: result codes,
// interface ids, the reference-counted base interface and the task allocator.
#pragma once
#include <cstdint>
#include <cstring>

using HRESULT = int32_t;
using DWORD = unsigned int;   // as unixODBC declares it on LP64
#ifndef BOOL
#define BOOL int   // as unixODBC defines it
#endif
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = (HRESULT)0x80004001;
constexpr HRESULT E_NOINTERFACE = (HRESULT)0x80004002;
constexpr HRESULT E_ABORT = (HRESULT)0x80004004;
constexpr HRESULT E_FAIL = (HRESULT)0x80004005;
constexpr HRESULT E_UNEXPECTED = (HRESULT)0x8000FFFF;
constexpr HRESULT E_OUTOFMEMORY = (HRESULT)0x8007000E;
constexpr HRESULT E_INVALIDARG = (HRESULT)0x80070057;

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
inline bool operator==(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
static_assert(sizeof(GUID) == 16);

constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
protected:
    ~IUnknown() = default;
};

// Functions the coordinator library exports.
#define PF_DTC_API extern "C" __attribute__((visibility("default")))

// The task allocator.
struct IMalloc : IUnknown {
    virtual void* Alloc(size_t size) = 0;
    virtual void Free(void* p) = 0;
protected:
    ~IMalloc() = default;
};

// The process's task allocator (context 1); E_INVALIDARG for another context
// or a NULL out pointer.
PF_DTC_API HRESULT CoGetMalloc(DWORD context, IMalloc** out);
