/*
 * Reads and writes the calling thread's effective, permitted and inheritable sets with the raw
 * capget and capset calls. The kernel's two 32-bit halves per set are converted to and from one
 * 64-bit word.
 */
#include "tools/mount/ThreadCapabilities.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Pid 0: the calling thread. Version 3 carries 64 bits in two halves.
__user_cap_header_struct CallingThread() {
  return {_LINUX_CAPABILITY_VERSION_3, 0};
}

}  // namespace

int GetThreadCapabilities(CapabilitySets& sets) {
  __user_cap_header_struct header = CallingThread();
  // Zeroed so that any half not filled in by the kernel joins as no capabilities.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) == -1) return errno;
  // Half 0 holds capabilities 0 to 31 and half 1 holds 32 to 63, so bit 1 of data[1].effective
  // joins to bit 33 of `effective`.
  auto join = [&](auto field) { return uint64_t{data[0].*field} | uint64_t{data[1].*field} << 32; };
  sets.effective = join(&__user_cap_data_struct::effective);
  sets.permitted = join(&__user_cap_data_struct::permitted);
  sets.inheritable = join(&__user_cap_data_struct::inheritable);
  return 0;
}

int SetThreadCapabilities(const CapabilitySets& sets) {
  __user_cap_header_struct header = CallingThread();
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Each half takes 32 bits of each set: the shift brings bits 32 to 63 down for data[1], and the
  // cast keeps only the low 32.
  for (int half = 0; half < _LINUX_CAPABILITY_U32S_3; ++half) {
    const int shift = 32 * half;
    data[half].effective = static_cast<uint32_t>(sets.effective >> shift);
    data[half].permitted = static_cast<uint32_t>(sets.permitted >> shift);
    data[half].inheritable = static_cast<uint32_t>(sets.inheritable >> shift);
  }
  if (syscall(SYS_capset, &header, data) == -1) return errno;
  return 0;
}
