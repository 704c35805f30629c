// The ODBC trace and the XA trace, named by KVT_DEBUGFILE or the registry value
// DebugFile; the XA trace's name is the ODBC trace's with "-xa" appended.
#pragma once
#include <cstdio>
#include <string>

enum TraceType { TRACE_ODBC = 0, TRACE_XA = 1 };

// 0 no trace, 1 traces go to stderr, 2 traces go to files.
extern int TraceLevel;

void TraceOpen(int type);
void TraceClose(int type);
int OdbcTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int XaTrace(int withThreadId, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
FILE* TraceStream(int type);

// Expands the "$" escapes of a trace-file setting ($$ $H $P $T $U).
std::string TraceExpandName(const char* setting);
