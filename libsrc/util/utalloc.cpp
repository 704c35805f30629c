/*
 * Allocation helpers that never hand back NULL: on failure they log one error line and call
 * fatal_exit, which pauses the console, flushes stdio and ends the process through _exit.
 * sys_errtext turns an error number into text, and str_CopyEnd copies a text so that copies can be
 * chained.
 */
#include "util/utalloc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "util/log.h"
#include "util/str_util.h"

void* s_alloc(size_t count, size_t size)
{
    // calloc of zero bytes may answer NULL, which would look like running out of memory.
    if (count == 0 || size == 0) {
        count = 1;
        size = 1;
    }
    size_t bytes = 0;
    void* p = nullptr;
    // On overflow p stays NULL, so the request takes the out-of-memory path.
    if (!__builtin_mul_overflow(count, size, &bytes))
        p = calloc(1, bytes);
    if (p == nullptr) {
        log_Trace(LOGLVL_ERROR, "utalloc", 44, "s_alloc: out of memory");
        fatal_exit(1);
    }
    return p;
}

void* s_realloc(void* ptr, size_t size)
{
    // realloc(ptr, 0) may free the block and answer NULL, which would be taken for a failure.
    if (size == 0)
        size = 1;
    void* p = realloc(ptr, size);
    if (p == nullptr) {
        log_Trace(LOGLVL_ERROR, "utalloc", 58, "s_realloc: out of memory");
        fatal_exit(1);
    }
    return p;
}

char* s_strdup(const char* text)
{
    if (text == nullptr)
        text = "";
    size_t len = strlen(text);
    // len + 1 cannot overflow: the text occupies len + 1 bytes already.
    char* p = static_cast<char*>(calloc(1, len + 1));
    if (p == nullptr) {
        log_Trace(LOGLVL_ERROR, "utalloc", 44, "s_alloc: out of memory");
        fatal_exit(1);
    }
    memcpy(p, text, len);
    return p;
}

void fatal_exit(int status)
{
    console_pause();
    // _exit flushes no stdio buffers, so pending output is written here first.
    fflush(nullptr);
    _exit(status);
}

const char* sys_errtext(int errnum)
{
    thread_local char unknown[48];
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    // strerrordesc_np: the untranslated message, NULL for an unknown number;
    // static storage, so no buffer and no locale dependence.
    if (const char* s = strerrordesc_np(errnum))
        return s;
#else
    {
        thread_local char buf[256];
        // errno is cleared to spot EINVAL and restored afterwards, so the caller's errno survives.
        int saved = errno;
        errno = 0;
        const char* s = strerror_r(errnum, buf, sizeof buf);   // GNU form
        bool unknown_number = errno == EINVAL || s == nullptr || strncmp(s, "Unknown error", 13) == 0;
        errno = saved;
        if (!unknown_number)
            return s;
    }
#endif
    snprintf(unknown, sizeof unknown, "Unknown error %u", static_cast<unsigned>(errnum));
    return unknown;
}

char* str_CopyEnd(char* dest, const char* src)
{
    while ((*dest = *src++) != '\0')
        ++dest;
    return dest;
}
