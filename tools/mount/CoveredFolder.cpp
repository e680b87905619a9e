#include "tools/mount/CoveredFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/mount/DaemonProcessEntries.h"

namespace {

// Written once before serving, read-only afterwards.
std::string mountpoint;
// The folder that holds the mount point, searched on the way to it.
std::string parent;
// The held descriptor's link in /proc, which leads to the covered folder
// itself rather than to what is mounted on it.
std::string covered;

}  // namespace

void HoldCoveredFolder(const std::string& resolved) {
  const int descriptor = open(resolved.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (descriptor == -1) return;
  mountpoint = resolved;
  const size_t last_slash = resolved.rfind('/');
  parent = last_slash == 0 ? "/" : resolved.substr(0, last_slash);
  covered = "/proc/self/fd/" + std::to_string(descriptor);
}

HostPath::HostPath(const char* path) : path_(path) {
  if (IsDaemonProcessEntryRefused(path)) {
    error_ = EACCES;
    return;
  }
  if (path == nullptr || mountpoint.empty() ||
      std::strncmp(path, mountpoint.c_str(), mountpoint.size()) != 0) {
    return;
  }
  const char* rest = path + mountpoint.size();
  if (*rest != '\0' && *rest != '/') return;
  if (faccessat(AT_FDCWD, parent.c_str(), X_OK, AT_EACCESS) != 0) {
    error_ = errno;
    return;
  }
  // The link alone would name the link; "/." follows it to the folder.
  through_ = covered + (*rest == '\0' ? "/." : rest);
}
