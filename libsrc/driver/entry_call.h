// Packing an entry point's arguments into slots for CallODBC.
#pragma once
#include <type_traits>
#include "driver/calldesc.h"

#define KVT_EXPORT extern "C" __attribute__((visibility("default")))

template <typename T>
inline ArgSlot Slot(T v)
{
    if constexpr (std::is_pointer_v<T>)
        return (ArgSlot)(uintptr_t)v;
    else
        return (ArgSlot)v;  // SQLSMALLINT sign-extends, SQLUSMALLINT zero-extends
}

template <typename... T>
inline SQLRETURN Call(const CallDesc& d, SQLHANDLE h, T... a)
{
    ArgSlot s[] = {Slot(a)..., 0};
    return CallODBC(&d, h, s, (int)sizeof...(T));
}
