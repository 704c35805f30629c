// Answers for the pieces that connecting still lacks: until they exist a
// connect fails with IM001 and the operation table is the agent's own.
#include "driver/conn.h"
#include "util/sqlstate.h"

int DriverConnectCore(ConnRec* conn, const ConnectArgs*)
{
    conn->pendingCode = SC_IM001_NOT_SUPPORTED;
    return -1;
}

