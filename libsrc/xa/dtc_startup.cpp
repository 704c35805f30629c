// The transaction-coordinator support is not part of this build: it never
// starts, so GetXaSwitch answers E_FAIL and there is nothing to stop.
#include "xa/xa_dtc.h"

int DtcStartup() { return 0; }

void DtcShutdown() {}
