#include "tools/mount/HostName.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/mount/CoveredFolder.h"
#include "tools/mount/DaemonProcessEntries.h"
#include "tools/mount/DescriptorPath.h"

namespace {

// Opens a path below the folder without following a link anywhere on the way,
// magic links in /proc included.
int OpenWithoutLinks(int folder, const char* path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(syscall(SYS_openat2, folder, path, &how, sizeof how));
}

}  // namespace

HostName::HostName(const char* path) : path_(path) {
  if (IsDaemonProcessEntryRefused(path)) {
    error_ = EACCES;
    return;
  }
  const HostStart start = HostStartOf(path);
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

std::string HostName::ThroughFolder() const {
  return DescriptorPath(folder_) + "/" + name_;
}

int HostName::Open(int flags, mode_t mode) const {
  // An O_PATH open with O_NOFOLLOW would take the link itself.
  if ((flags & O_PATH) != 0) return OpenWithoutLinks(folder_, name_, flags);
  // A request's open flags may hold bits that openat2 refuses (the kernel's
  // own for an exec); the name is all there is left to walk.
  return openat(folder_, name_, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}
