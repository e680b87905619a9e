#pragma once

// The mount shows the host tree from its root, so its own mount point is in
// it. Served by its path, the mount point would lead back into the mount:
// copies of the tree inside one another, and a daemon serving one request at
// a time waiting on itself for good. So the mount point is opened before it
// is mounted, and requests for its path and everything below it are served
// through that descriptor, which shows the folder the mount covers as the
// host has it.

#include <optional>
#include <string>

// Opens the mount point (resolved) before it is mounted. Called once, before
// serving; a mount point that cannot be opened leaves paths as they are.
void HoldCoveredFolder(const std::string& mountpoint);

// A request's path as the host calls take it: the path itself, or for the
// mount point and below, the same place reached through the held descriptor.
// The descriptor skips the folders above the mount point, so it is taken
// only for a requester who may search them, as the host would check on the
// way to the mount point; for any other, error() tells why not. Nor does
// it lead into the daemon's own /proc entries (DaemonProcessEntries.h).
class HostPath {
 public:
  explicit HostPath(const char* path);
  operator const char*() const { return through_ ? through_->c_str() : path_; }
  // 0, or the errno with which the host refuses the way to the path.
  int error() const { return error_; }

 private:
  const char* path_;
  std::optional<std::string> through_;
  int error_ = 0;
};
