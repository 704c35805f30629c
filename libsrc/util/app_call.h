// The application's calls, numbered: the dispatcher starts one at each ODBC
// call, and a layer that serves one call in several steps (SQLExecDirect's
// prepare, then execute) tells its steps from the next call's.
#pragma once
#include <cstdint>

// Starts the calling thread's next application call.
void AppCallBegin();
// The number of the calling thread's application call, unique in the
// process; 0 on a thread that never started one.
uint64_t AppCallNumber();
