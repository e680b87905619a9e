#pragma once

// A request's path as the host reaches it: the folder that holds its last
// name, walked from the host root (or from the covered folder, see
// CoveredFolder.h) without following any link, and that name. The kernel
// looked up every folder of the path as a folder and followed any link
// itself, in the requester's context; a link found there now was put there
// after that lookup, and following it here would resolve in the daemon's
// context instead (its /proc/self, the mount itself). So such a path fails
// as the host fails a link where a folder must be (ELOOP), and the
// operations act on the name in that folder with the *at calls, following
// no link at the name either.

#include <sys/types.h>

#include <string>

class HostName {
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
  // The path as the kernel sent it: what the open-handle map and the trace
  // know the file by.
  const char* path() const { return path_; }

  // The name through the folder's descriptor link, for host calls without
  // an *at form; only the l-calls, which do not follow the name, may take it.
  std::string ThroughFolder() const;
  // Opens the named file itself with the flags (and the mode, for one it
  // makes), refusing a link (ELOOP). The descriptor or -1 with errno.
  int Open(int flags, mode_t mode = 0) const;

 private:
  const char* path_;
  int folder_ = -1;
  bool owns_folder_ = false;
  const char* name_ = ".";
  int error_ = 0;
};
