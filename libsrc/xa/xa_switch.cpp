// The XA switch "KORVANTA" and the XA exports. Until connections can be opened
// for XA, every switch call refuses with XAER_RMERR and no thread holds an
// association, so the handle exports answer SQL_ERROR with a NULL handle.
#include <sql.h>

#include <cstring>

#include "driver/entry_call.h"
#include "xa/xa_types.h"

namespace {

int XaRefuseOpen(char*, int, long) { return XAER_RMERR; }
int XaRefuseXid(XID*, int, long) { return XAER_RMERR; }
int XaRefuseRecover(XID*, long, int, long) { return XAER_RMERR; }
int XaRefuseComplete(int*, int*, int, long) { return XAER_PROTO; }

xa_switch_t MakeSwitch()
{
    xa_switch_t s{};
    strncpy(s.name, "KORVANTA", RMNAMESZ - 1);
    s.xa_open_entry = XaRefuseOpen;
    s.xa_close_entry = XaRefuseOpen;
    s.xa_start_entry = XaRefuseXid;
    s.xa_end_entry = XaRefuseXid;
    s.xa_rollback_entry = XaRefuseXid;
    s.xa_prepare_entry = XaRefuseXid;
    s.xa_commit_entry = XaRefuseXid;
    s.xa_recover_entry = XaRefuseRecover;
    s.xa_forget_entry = XaRefuseXid;
    s.xa_complete_entry = XaRefuseComplete;
    return s;
}

xa_switch_t s_switch = MakeSwitch();

constexpr int32_t E_FAIL_HRESULT = (int32_t)0x80004005;

}  // namespace

KVT_EXPORT xa_switch_t* kvt_xa_switch() { return &s_switch; }

KVT_EXPORT int32_t GetXaSwitch(uint32_t, xa_switch_t** out)
{
    // The transaction-coordinator support cannot start yet.
    if (out) *out = nullptr;
    return E_FAIL_HRESULT;
}

KVT_EXPORT SQLRETURN SQLGetXaEnv(SQLHENV* out)
{
    if (!out) return SQL_ERROR;
    *out = SQL_NULL_HENV;
    return SQL_ERROR;
}

KVT_EXPORT SQLRETURN SQLGetXaConnect(SQLHDBC* out)
{
    if (!out) return SQL_ERROR;
    *out = SQL_NULL_HDBC;
    return SQL_ERROR;
}
