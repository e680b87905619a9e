#include "tools/mount/CoveredFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The host root, opened at first use (before serving), never closed.
int HostRoot() {
  static const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return root;
}

// Written once before serving, read-only afterwards.
std::string mountpoint;
// The folder that holds the mount point, searched on the way to it.
std::string parent;
int covered = -1;

// The rest of a path below a folder: what follows its separating slashes.
const char* Below(const char* rest) {
  while (*rest == '/') ++rest;
  return rest;
}

}  // namespace

void HoldCoveredFolder(const std::string& resolved) {
  HostRoot();
  const int descriptor = open(resolved.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (descriptor == -1) return;
  mountpoint = resolved;
  const size_t last_slash = resolved.rfind('/');
  parent = last_slash == 0 ? "/" : resolved.substr(0, last_slash);
  covered = descriptor;
}

HostStart HostStartOf(const char* path) {
  if (path == nullptr || *path != '/') return {.error = ENOENT};
  if (mountpoint.empty() || std::strncmp(path, mountpoint.c_str(), mountpoint.size()) != 0) {
    return {.folder = HostRoot(), .rest = Below(path)};
  }
  const char* rest = path + mountpoint.size();
  if (*rest != '\0' && *rest != '/') return {.folder = HostRoot(), .rest = Below(path)};
  if (faccessat(AT_FDCWD, parent.c_str(), X_OK, AT_EACCESS) != 0) return {.error = errno};
  return {.folder = covered, .rest = Below(rest)};
}
