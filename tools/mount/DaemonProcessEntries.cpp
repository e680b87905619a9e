#include "tools/mount/DaemonProcessEntries.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "tools/mount/RequesterCredentials.h"
#include "tools/mount/ThreadCapabilities.h"

namespace {

// The thread group in a status file's text, or 0.
pid_t ThreadGroupIn(std::string_view status) {
  constexpr std::string_view kTgid = "\nTgid:";
  const size_t at = status.find(kTgid);
  if (at == std::string_view::npos) return 0;
  status.remove_prefix(at + kTgid.size());
  status.remove_prefix(std::min(status.find_first_not_of(" \t"), status.size()));
  pid_t tgid = 0;
  std::from_chars(status.data(), status.data() + status.size(), tgid);
  return tgid;
}

}  // namespace

bool DaemonProcessEntriesClosed() {
  if (!ActsAsRequester()) return false;
  CapabilitySets capabilities;
  return GetThreadCapabilities(capabilities) != 0 ||
         (capabilities.effective & (uint64_t{1} << CAP_SYS_PTRACE)) == 0;
}

// The thread group comes a few lines into the file.
bool IsDaemonProcessFolder(int folder) {
  const int status = openat(folder, "status", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (status == -1) return false;
  char text[1024];
  const ssize_t length = read(status, text, sizeof text);
  close(status);
  return length > 0 &&
         ThreadGroupIn(std::string_view(text, static_cast<size_t>(length))) == getpid();
}

bool IsOnProcessFileSystem(int descriptor) {
  struct statfs file_system {};
  return fstatfs(descriptor, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC;
}
