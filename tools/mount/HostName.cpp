#include "tools/mount/HostName.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/mount/DescriptorPath.h"
#include "tools/mount/HostWalk.h"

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
