#include "tools/mount/HostObject.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tools/mount/HostWalk.h"

HostObject::HostObject(const char* path) : path_(path) {
  const HostStart start = StartOfRequestPath(path);
  if (start.error != 0) {
    error_ = start.error;
    return;
  }
  // The start folder itself is opened anew: the descriptor is this object's.
  descriptor_ = OpenWithoutLinks(start.folder, *start.rest != '\0' ? start.rest : ".",
                                 O_PATH | O_NOFOLLOW);
  if (descriptor_ == -1) error_ = errno;
}

HostObject::~HostObject() {
  if (descriptor_ != -1) close(descriptor_);
}

int HostObject::Stat(struct stat& st) const {
  return fstatat(descriptor_, "", &st, AT_EMPTY_PATH);
}
