#include "tools/mount/Trace.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> traceEnabled{true};

}  // namespace

bool TraceEnabled() {
  return traceEnabled.load(std::memory_order_relaxed);
}

void DisableTraceIfOutputIsDiscarded() {
  if (IsNullDevice(STDOUT_FILENO)) traceEnabled.store(false, std::memory_order_relaxed);
}

bool IsNullDevice(int descriptor) {
  struct stat device;
  struct stat null;
  return fstat(descriptor, &device) == 0 && S_ISCHR(device.st_mode) &&
         stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && device.st_rdev == null.st_rdev;
}
