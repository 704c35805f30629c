/*
 * Numbers each thread's application calls from one process-wide counter, starting at one.
 */
#include "util/app_call.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_calls{0};
thread_local uint64_t t_call = 0;

}  // namespace

void AppCallBegin() { t_call = g_calls.fetch_add(1, std::memory_order_relaxed) + 1; }

uint64_t AppCallNumber() { return t_call; }
