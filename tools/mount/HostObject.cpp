#include "tools/mount/HostObject.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

HostObject::HostObject(const char* path) : name_(path), error_(name_.error()) {
  if (error_ != 0) return;
  descriptor_ = openat(name_.folder(), name_.name(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor_ == -1) error_ = errno;
}

HostObject::~HostObject() {
  if (descriptor_ != -1) close(descriptor_);
}

int HostObject::Stat(struct stat& st) const {
  return fstatat(descriptor_, "", &st, AT_EMPTY_PATH);
}
