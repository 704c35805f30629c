// A library that hands out an XA switch, as a resource manager's file does:
// what the coordinator loads when a resource manager registers.
#include <cstdint>

#include "xa/xa_types.h"

namespace {
xa_switch_t s_switch = {"FAKE", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr};
}

extern "C" __attribute__((visibility("default"))) int32_t GetXaSwitch(uint32_t, xa_switch_t** out)
{
    if (out) *out = &s_switch;
    return 0;
}
