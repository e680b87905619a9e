#include "tools/mount/HostName.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tools/mount/CoveredFolder.h"
#include "tools/mount/DaemonProcessEntries.h"
#include "tools/mount/DescriptorPath.h"

namespace {

// Where the walk of a request's path starts and what is left to walk, or the
// errno that refuses it to the requester (the daemon's own /proc entries,
// the folders above the mount point).
HostStart StartOfRequestPath(const char* path) {
  if (IsDaemonProcessEntryRefused(path)) return {.error = EACCES};
  return HostStartOf(path);
}

// Opens a path below the folder without following a link anywhere on the
// way, magic links included.
int OpenWithoutLinks(int folder, const char* path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(syscall(SYS_openat2, folder, path, &how, sizeof how));
}

}  // namespace

HostName::HostName(const char* path) : path_(path) {
  const HostStart start = StartOfRequestPath(path);
  if (start.error != 0) {
    error_ = start.error;
    return;
  }
  folder_ = start.folder;
  const char* last_slash = std::strrchr(start.rest, '/');
  if (last_slash == nullptr) {
    if (*start.rest != '\0') name_ = start.rest;
    return;
  }
  name_ = last_slash + 1;
  const std::string folder_path(start.rest, last_slash);
  folder_ = OpenWithoutLinks(start.folder, folder_path.c_str(), O_PATH | O_DIRECTORY);
  if (folder_ == -1) {
    error_ = errno;
    return;
  }
  owns_folder_ = true;
}

HostName::~HostName() {
  if (owns_folder_) close(folder_);
}

int HostName::Stat(struct stat& st) const {
  return fstatat(folder_, name_, &st, AT_SYMLINK_NOFOLLOW);
}

std::string HostName::ThroughFolder() const {
  return DescriptorPath(folder_) + "/" + name_;
}

// A request's open flags may hold bits that openat2 refuses (the kernel's own
// for an exec), and the name is all there is left to walk: O_NOFOLLOW does.
int HostName::Open(int flags, mode_t mode) const {
  return openat(folder_, name_, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}
