#pragma once

// A request's path as the host reaches it for an operation that changes the
// file itself (its mode, owner, size): the name in its folder, reached as
// HostName does, opened as O_PATH without following it, so that a link there
// is acted on itself. Only the folder is walked from the start: a whole path
// can be longer than the host takes in one call.

#include "tools/mount/HostName.h"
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
  const char* path() const override { return name_.path(); }
  int Stat(struct stat& st) const override;

 private:
  HostName name_;
  int descriptor_ = -1;
  int error_ = 0;
};
