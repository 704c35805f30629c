/*
 * Answers every login request as failed and hands back no connection string.
 */
#include "platform/pf_login.h"

#include <cstdlib>

int KvtLOGIN(void*, const char*, const char*, char** newConnStr, int)
{
    if (newConnStr) *newConnStr = nullptr;
    return KVT_LOGIN_FAILED;
}

void KvtLOGIN_Free(char* connStr) { free(connStr); }
