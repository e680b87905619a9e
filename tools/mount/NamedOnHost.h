#pragma once

// What a request's path names on the host now, as the operations that look
// for the requester's shared write handle check it (see SharedWriteHandle.h).

#include <sys/stat.h>

class NamedOnHost {
 public:
  // The path as the kernel sent it: what the open-handle map and the trace
  // know the file by.
  virtual const char* path() const = 0;
  // The attributes of what the path names now, a link itself if it is one:
  // 0, or -1 with errno.
  virtual int Stat(struct stat& st) const = 0;

 protected:
  ~NamedOnHost() = default;
};
