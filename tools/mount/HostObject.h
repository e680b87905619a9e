#pragma once

// A request's path as the host reaches it for an operation on the file
// itself (its attributes, its size, its mode): the whole path walked from the
// host root (or from the covered folder, see CoveredFolder.h) without
// following any link (see HostWalk.h), and the file it names opened as O_PATH,
// a link at its end itself. One walk serves the whole operation.

#include "tools/mount/NamedOnHost.h"

class HostObject final : public NamedOnHost {
 public:
  explicit HostObject(const char* path);
  ~HostObject();
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  // 0, or the errno with which the host refuses the way to the file.
  int error() const { return error_; }
  // The O_PATH descriptor of the file.
  int descriptor() const { return descriptor_; }
  const char* path() const override { return path_; }
  int Stat(struct stat& st) const override;

 private:
  const char* path_;
  int descriptor_ = -1;
  int error_ = 0;
};
