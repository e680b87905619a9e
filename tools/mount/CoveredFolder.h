#pragma once

// The mount shows the host tree from its root, so its own mount point is in
// it. Served by its path, the mount point would lead back into the mount:
// copies of the tree inside one another, and a daemon serving one request at
// a time waiting on itself for good. So the mount point is opened before it
// is mounted, and requests for its path and everything below it are served
// through that descriptor, which shows the folder the mount covers as the
// host has it.

#include <string>

// Opens the mount point (resolved) before it is mounted. Called once, before
// serving; a mount point that cannot be opened leaves paths as they are.
void HoldCoveredFolder(const std::string& mountpoint);

// A request's path as the host calls take it: the path itself, or for the
// mount point and below, the same place reached through the held descriptor.
// Converts to the path for as long as it lives.
class HostPath {
 public:
  explicit HostPath(const char* path);
  HostPath(const HostPath&) = delete;
  HostPath& operator=(const HostPath&) = delete;
  operator const char*() const { return path_; }

 private:
  std::string through_;
  const char* path_;
};
