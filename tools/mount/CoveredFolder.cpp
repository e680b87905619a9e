#include "tools/mount/CoveredFolder.h"

#include <fcntl.h>

#include <cstring>

namespace {

// Written once before serving, read-only afterwards.
std::string mountpoint;
// The held descriptor's link in /proc, which leads to the covered folder
// itself rather than to what is mounted on it.
std::string covered;

}  // namespace

void HoldCoveredFolder(const std::string& resolved) {
  const int descriptor = open(resolved.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (descriptor == -1) return;
  mountpoint = resolved;
  covered = "/proc/self/fd/" + std::to_string(descriptor);
}

HostPath::HostPath(const char* path) : path_(path) {
  if (path == nullptr || mountpoint.empty() ||
      std::strncmp(path, mountpoint.c_str(), mountpoint.size()) != 0) {
    return;
  }
  const char* rest = path + mountpoint.size();
  if (*rest != '\0' && *rest != '/') return;
  // The link alone would name the link; "/." follows it to the folder.
  through_ = covered + (*rest == '\0' ? "/." : rest);
  path_ = through_.c_str();
}
