#include "tools/mount/HostWalk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tools/mount/DaemonProcessEntries.h"

HostStart StartOfRequestPath(const char* path) {
  if (IsDaemonProcessEntryRefused(path)) return {.error = EACCES};
  return HostStartOf(path);
}

int OpenWithoutLinks(int folder, const char* path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(syscall(SYS_openat2, folder, path, &how, sizeof how));
}
