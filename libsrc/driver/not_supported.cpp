// Handlers of calls this driver does not serve yet: each answers IM001.
#include "driver/handlers.h"
#include "util/sqlstate.h"

SQLRETURN DoNotSupported(void* rec, const ArgSlot*)
{
    if (rec) ((RecHead*)rec)->pendingCode = SC_IM001_NOT_SUPPORTED;
    return SQL_ERROR;
}
