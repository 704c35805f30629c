// Who a process is on its host, and whether it still runs: an identity that
// another process of the same host (and pid namespace) can judge later.
#pragma once
#include <cstddef>
#include <cstdint>

// 6 bytes naming the host and the pid namespace, 4 bytes the pid (big-endian),
// 6 bytes naming the boot and the process's start time (so a pid used again,
// or one of an earlier boot, is another process).
constexpr size_t PF_PROCESS_ID_BYTES = 16;
constexpr size_t PF_PROCESS_HOST_BYTES = 6;

// The calling process's identity; false when /proc cannot tell it.
bool pf_ProcessIdentity(uint8_t out[PF_PROCESS_ID_BYTES]);

enum PfProcessState {
    PF_PROCESS_ALIVE,
    PF_PROCESS_GONE,
    PF_PROCESS_NOT_JUDGED,   // another host or pid namespace, or /proc will not say
};
// Whether the process of an identity still runs, judged from this process.
PfProcessState pf_ProcessState(const uint8_t id[PF_PROCESS_ID_BYTES]);
