// Guarded allocation of the common library.
//
// These services never return failure: when memory runs out they write one log
// line (log_Trace, LOGLVL_ERROR) and end the process with status 1 through
// fatal_exit. Everything else in the driver reports S1001 (StatusCode 16)
// instead; only s_alloc, s_realloc, s_strdup and the MPL pools end the process.
#pragma once
#include <cstddef>

// Zeroed block of count x size bytes; a count or size of 0 asks for one zeroed
// byte. count x size is overflow-checked: an overflow is out of memory.
// Never returns NULL. Free with free().
void* s_alloc(size_t count, size_t size);

// Resizes a block as realloc does (bytes past the old size are not zeroed); a
// size of 0 asks for one byte. Never returns NULL.
void* s_realloc(void* ptr, size_t size);

// Copy of a NUL-terminated text in a zeroed block of length + 1 bytes. A NULL
// text is copied as the empty text (the design leaves it undefined). Never NULL.
char* s_strdup(const char* text);

// Runs console_pause and ends the process with the status. The
// C stdio streams are flushed, then the process ends through _exit: static
// destructors and the library's detach work do not run on this fatal path.
[[noreturn]] void fatal_exit(int status);

// The C library's message for an error number, or "Unknown error %u" for one
// out of range. Deviation from the design (one static buffer): the unknown
// case is formatted into a thread_local buffer, so the function is thread-safe;
// the result stays valid until the same thread's next call.
const char* sys_errtext(int errnum);

// Copies a NUL-terminated text including its NUL; answers the address of the
// copied NUL in the destination. Unbounded: the caller sizes the destination.
char* str_CopyEnd(char* dest, const char* src);
