#pragma once

// The capability sets of the calling thread. Capabilities belong to each
// thread on Linux; the system calls are made directly, on the calling thread
// alone.

#include <cstdint>

struct CapabilitySets {
  uint64_t effective = 0;
  uint64_t permitted = 0;
  uint64_t inheritable = 0;
};

// 0 with the calling thread's sets, or errno.
int GetThreadCapabilities(CapabilitySets& sets);

// Sets the calling thread's sets: 0, or errno.
int SetThreadCapabilities(const CapabilitySets& sets);
