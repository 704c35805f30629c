// Stand-in for the login-prompt dialog library. No dialog can be shown on
// this platform: every request answers KVT_LOGIN_FAILED, which the connect
// reports as IM008 "Dialog failed".
#pragma once

// Answers of KvtLOGIN.
constexpr int KVT_LOGIN_OK = 1;          // the user confirmed; *newConnStr holds the completed string
constexpr int KVT_LOGIN_CANCELLED = 0;   // the user cancelled
constexpr int KVT_LOGIN_FAILED = -1;     // no dialog could be shown

// Shows the login prompt for driverName over window, filled from connStr (the
// connection string as the application gave it; width 'A' or 'W'). On
// KVT_LOGIN_OK *newConnStr gets a new connection string to release with
// KvtLOGIN_Free; otherwise it is set to NULL.
int KvtLOGIN(void* window, const char* driverName, const char* connStr, char** newConnStr, int width);
void KvtLOGIN_Free(char* connStr);
