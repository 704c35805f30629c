// Harness pieces that go through unixODBC (linked only into the tests that use it).
#include "odbc_harness.h"

std::string KvtDiagState(SQLSMALLINT type, SQLHANDLE h, std::string* msg)
{
    SQLCHAR st[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, st, &native, text, sizeof text, &len);
    if (msg) *msg = (char*)text;
    return (char*)st;
}
