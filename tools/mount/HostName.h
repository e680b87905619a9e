#pragma once

// A request's path as the host reaches it for an operation on a name (making,
// removing, renaming, opening it): the folder that holds its last name,
// walked without following any link (HostWalk.h), and that name, on which
// the operations act with the *at calls, following no link there either.
// A path with slashes at its end (libfuse's subdir module ends the root of
// its sub-folder with one) names what it would name without them.
//
// The kernel looked up every folder of the path as a folder and followed any
// link itself, in the requester's context; a link found there now was put
// there after that lookup, and following it here would resolve in the
// daemon's context instead (its /proc/self, a folder of root's, the mount
// itself). So a path with one fails as the host fails a link where a folder
// must be (ELOOP, or ENOTDIR).

#include <sys/types.h>

#include <string>

#include "tools/mount/HostWalk.h"
#include "tools/mount/NamedOnHost.h"

class HostName final : public NamedOnHost {
 public:
  explicit HostName(const char* path);
  HostName(const HostName&) = delete;
  HostName& operator=(const HostName&) = delete;

  // 0, or the errno with which the host refuses the way to the name.
  int error() const { return folder_.error(); }
  // The folder's descriptor (O_PATH) and the name in it: "." for the folder
  // a walk starts from (the host root) itself.
  int folder() const { return folder_.descriptor(); }
  const char* name() const { return name_.c_str(); }
  const char* path() const override { return path_; }
  int Stat(struct stat& st) const override;

  // Opens the named file itself with the flags (and the mode, for one it
  // makes; not O_PATH), refusing a link (ELOOP). Where a mount is mounted on
  // the name, what the walk goes on in there is opened. The descriptor or -1
  // with errno.
  int Open(int flags, mode_t mode = 0) const;

 private:
  const char* path_;
  Walked folder_;
  std::string name_;
};
