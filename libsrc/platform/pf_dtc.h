// The in-process transaction coordinator (library kvtdtc): an application
// begins transactions on it and commits or aborts them; resource managers
// register through its XA helper pipe and enlist, and the coordinator runs
// two-phase commit by calling their resource objects on threads of its own.
#pragma once
#include "platform/pf_com.h"
#include "xa/xa_types.h"

constexpr HRESULT XACT_S_ASYNC = 0x0004D000;
constexpr HRESULT XACT_S_READONLY = 0x0004D002;
constexpr HRESULT XACT_S_ABORTING = 0x0004D008;
constexpr HRESULT XACT_S_SINGLEPHASE = 0x0004D009;
constexpr HRESULT XACT_E_COMMITFAILED = (HRESULT)0x8004D002;
constexpr HRESULT XACT_E_NOTRANSACTION = (HRESULT)0x8004D00E;
constexpr HRESULT XACT_E_NOTSUPPORTED = (HRESULT)0x8004D00F;
constexpr HRESULT XACT_E_INDOUBT = (HRESULT)0x8004D016;
constexpr HRESULT XACT_E_ALREADYINPROGRESS = (HRESULT)0x8004D018;
constexpr HRESULT XACT_E_ABORTED = (HRESULT)0x8004D019;
constexpr HRESULT XACT_E_CONNECTION_DENIED = (HRESULT)0x8004D01D;

constexpr IID IID_ITransaction = {0x0FB15084, 0xAF41, 0x11CE, {0xBD, 0x2B, 0x20, 0x4C, 0x4F, 0x4F, 0x50, 0x20}};
constexpr IID IID_ITransactionDispenser = {0x3A6AD9E1, 0x23B9, 0x11CF,
                                           {0xAD, 0x60, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xCD}};
constexpr IID IID_ITransactionResourceAsync = {0x69E971F0, 0x23CE, 0x11CF,
                                               {0xAD, 0x60, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xCD}};
constexpr IID IID_ITransactionEnlistmentAsync = {0x0FB15081, 0xAF41, 0x11CE,
                                                 {0xBD, 0x2B, 0x20, 0x4C, 0x4F, 0x4F, 0x50, 0x20}};
constexpr IID IID_IDtcToXaHelperSinglePipe = {0x47ED4971, 0x53B3, 0x11D1,
                                              {0xBB, 0xB9, 0x00, 0xC0, 0x4F, 0xD6, 0x58, 0xF6}};

// A reason or unit-of-work identifier (16 bytes).
struct BOID {
    uint8_t rgb[16];
};
using XACTUOW = BOID;

struct ITransaction : IUnknown {
    // Two-phase commit of every enlisted resource; answers when it is done:
    // S_OK only when every resource committed; XACT_E_ABORTED when a resource
    // refused (or the transaction was aborted meanwhile) and every resource
    // was rolled back; XACT_E_INDOUBT when a resource failed to commit, or a
    // prepared one failed to roll back: its outcome is unknown.
    virtual HRESULT Commit(BOOL retaining, DWORD grfTC, DWORD grfRM) = 0;
    // Rolls every enlisted resource back. During a commit it only asks the
    // commit to end in an abort.
    virtual HRESULT Abort(BOID* reason, BOOL retaining, BOOL async) = 0;
protected:
    ~ITransaction() = default;
};

struct ITransactionDispenser : IUnknown {
    virtual HRESULT BeginTransaction(IUnknown* outer, int32_t isoLevel, DWORD isoFlags, void* options,
                                     ITransaction** out) = 0;
protected:
    ~ITransactionDispenser() = default;
};

// The coordinator's side of one enlistment: the resource reports each
// request's outcome here.
struct ITransactionEnlistmentAsync : IUnknown {
    virtual HRESULT PrepareRequestDone(HRESULT hr, IUnknown* moniker, BOID* reason) = 0;
    virtual HRESULT CommitRequestDone(HRESULT hr) = 0;
    virtual HRESULT AbortRequestDone(HRESULT hr) = 0;
protected:
    ~ITransactionEnlistmentAsync() = default;
};

// The resource's side: the coordinator's requests.
struct ITransactionResourceAsync : IUnknown {
    virtual HRESULT PrepareRequest(BOOL retaining, DWORD grfRM, BOOL wantMoniker, BOOL singlePhase) = 0;
    virtual HRESULT CommitRequest(DWORD grfRM, XACTUOW* newUow) = 0;
    virtual HRESULT AbortRequest(BOID* reason, BOOL retaining, XACTUOW* newUow) = 0;
    virtual HRESULT TMDown() = 0;
protected:
    ~ITransactionResourceAsync() = default;
};

// The XA helper pipe: registers an XA resource manager (its open string and
// the file of its XA switch) and turns transactions into XIDs of it.
struct IDtcToXaHelperSinglePipe : IUnknown {
    virtual HRESULT XARMCreate(const char* openString, const char* switchFile, DWORD* rmCookie) = 0;
    virtual HRESULT ConvertTridToXID(DWORD* transaction, DWORD rmCookie, XID* xid) = 0;
    virtual HRESULT EnlistWithRM(DWORD rmCookie, ITransaction* transaction, ITransactionResourceAsync* resource,
                                 ITransactionEnlistmentAsync** enlistment) = 0;
    virtual void ReleaseRMCookie(DWORD rmCookie, BOOL normal) = 0;
protected:
    ~IDtcToXaHelperSinglePipe() = default;
};

// The transaction manager, answered as the interface iid (ITransactionDispenser,
// IDtcToXaHelperSinglePipe or IUnknown) with one reference.
PF_DTC_API HRESULT DtcGetTransactionManager(const char* host, const char* tmName, const IID& iid, DWORD reserved1,
                                 uint16_t reserved2, void* reserved3, void** out);

// Phases of a commit that an observer (a test) may watch: every resource has
// been asked to prepare and has answered (1), the outcome has been delivered
// (2). The observer runs on the committing thread; it may call Abort.
enum { DTC_PHASE_PREPARED = 1, DTC_PHASE_DONE = 2 };
PF_DTC_API void pfDtcSetPhaseObserver(void (*observer)(ITransaction* t, int phase, void* arg), void* arg);
// Live transactions, helpers and enlistments of the coordinator (for leak checks).
PF_DTC_API int pfDtcLiveObjects();
