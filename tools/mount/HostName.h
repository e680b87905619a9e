#pragma once

// A request's path as the host reaches it for an operation on a name (making,
// removing, renaming, opening it): the folder that holds its last name,
// walked from the host root (or from the covered folder, see CoveredFolder.h)
// without following any link, and that name, on which the operations act
// with the *at calls, following no link there either.
//
// The kernel looked up every folder of the path as a folder and followed any
// link itself, in the requester's context; a link found there now was put
// there after that lookup, and following it here would resolve in the
// daemon's context instead (its /proc/self, a folder of root's, the mount
// itself). So a path with one fails as the host fails a link where a folder
// must be (ELOOP, or ENOTDIR).

#include <sys/types.h>

#include <string>

#include "tools/mount/NamedOnHost.h"

class HostName final : public NamedOnHost {
 public:
  explicit HostName(const char* path);
  ~HostName();
  HostName(const HostName&) = delete;
  HostName& operator=(const HostName&) = delete;

  // 0, or the errno with which the host refuses the way to the name.
  int error() const { return error_; }
  // The folder's descriptor (O_PATH) and the name in it: "." for the folder
  // a walk starts from (the host root, the covered folder) itself.
  int folder() const { return folder_; }
  const char* name() const { return name_; }
  const char* path() const override { return path_; }
  int Stat(struct stat& st) const override;

  // The name through the folder's descriptor link, for host calls without
  // an *at form; only the l-calls, which do not follow the name, may take it.
  std::string ThroughFolder() const;
  // Opens the named file itself with the flags (and the mode, for one it
  // makes; not O_PATH), refusing a link (ELOOP). The descriptor or -1 with
  // errno.
  int Open(int flags, mode_t mode = 0) const;

 private:
  const char* path_;
  int folder_ = -1;
  bool owns_folder_ = false;
  const char* name_ = ".";
  int error_ = 0;
};
