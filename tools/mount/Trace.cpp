#include "tools/mount/Trace.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>

#include "tools/mount/TraceQueue.h"

namespace {

// Room for a few seconds of tracing at full speed while nobody reads.
constexpr size_t kBacklogLimit = 8 << 20;

std::atomic<bool> traceEnabled{true};
// Never destroyed: at exit its writer may still be blocked on the output.
std::atomic<TraceQueue*> queue{nullptr};

}  // namespace

bool TraceEnabled() {
  return traceEnabled.load(std::memory_order_relaxed);
}

void StartTrace() {
  if (IsNullDevice(STDOUT_FILENO)) {
    traceEnabled.store(false, std::memory_order_relaxed);
    return;
  }
  if (queue.load(std::memory_order_acquire) == nullptr) {
    queue.store(new TraceQueue(STDOUT_FILENO, kBacklogLimit), std::memory_order_release);
  }
}

void EmitTraceLine(std::string_view line) {
  if (TraceQueue* writer = queue.load(std::memory_order_acquire)) writer->Add(line);
}

void FlushTrace(std::chrono::milliseconds patience) {
  if (TraceQueue* writer = queue.load(std::memory_order_acquire)) writer->Flush(patience);
}

bool IsNullDevice(int descriptor) {
  struct stat device;
  struct stat null;
  return fstat(descriptor, &device) == 0 && S_ISCHR(device.st_mode) &&
         stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && device.st_rdev == null.st_rdev;
}
