#include "tools/mount/DaemonProcessEntries.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include "tools/mount/RequesterCredentials.h"
#include "tools/mount/ThreadCapabilities.h"

namespace {

// The process id below "/proc/" when something follows it, or 0.
pid_t ProcessBelowProc(std::string_view path) {
  constexpr std::string_view kProc = "/proc/";
  if (!path.starts_with(kProc)) return 0;
  path.remove_prefix(kProc.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), pid);
  if (error != std::errc() || end == path.data() || end == path.data() + path.size() ||
      *end != '/') {
    return 0;
  }
  return pid;
}

bool IsDaemonThread(pid_t pid) {
  if (pid == getpid()) return true;
  const std::string task = "/proc/self/task/" + std::to_string(pid);
  return faccessat(AT_FDCWD, task.c_str(), F_OK, 0) == 0;
}

}  // namespace

bool IsDaemonProcessEntryRefused(const char* path) {
  if (!ActsAsRequester() || path == nullptr) return false;
  const pid_t pid = ProcessBelowProc(path);
  if (pid <= 0 || !IsDaemonThread(pid)) return false;
  CapabilitySets capabilities;
  return GetThreadCapabilities(capabilities) != 0 ||
         (capabilities.effective & (uint64_t{1} << CAP_SYS_PTRACE)) == 0;
}
