#pragma once

// A request's path as the host reaches it for an operation on the file
// itself (its attributes, mode, owner, size, times, extended attributes):
// the file its whole path names, walked as HostWalk.h says and opened as
// O_PATH without following it, so that a link there is acted on itself and
// a mount on it is looked at before anything is asked of it.

#include "tools/mount/HostWalk.h"
#include "tools/mount/NamedOnHost.h"

class HostObject final : public NamedOnHost {
 public:
  explicit HostObject(const char* path);
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  // 0, or the errno with which the host refuses the way to the file.
  int error() const { return file_.error(); }
  // The O_PATH descriptor of the file.
  int descriptor() const { return file_.descriptor(); }
  const char* path() const override { return path_; }
  int Stat(struct stat& st) const override;

 private:
  const char* path_;
  Walked file_;
};
