// Shared inside the transaction-coordinator support.
#pragma once
#include "platform/pf_com.h"

// The coordinator's transaction manager as the interface iid (the helper
// library's function, bound by DtcStartup); E_FAIL before it is bound.
HRESULT DtcGetManager(const IID& iid, void** out);
// Destroys every live resource manager without calling the agent or the
// coordinator (library detach).
void DtcDestroyAll();
// Live resource managers.
int DtcObjCount();
