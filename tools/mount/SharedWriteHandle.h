#pragma once

// The requester's shared write-only descriptor of a path, used in place of
// the path while one is open. The map finds it by path, but the path may
// meanwhile name another file (after a rename or an unlink), so a handle that
// is not the file now at the path is let go and the path is used instead.
// Holds one reference on the handle until it goes out of scope or is handed on.

#include <sys/stat.h>

#include "tools/mount/NamedOnHost.h"

class SharedWriteHandle {
 public:
  explicit SharedWriteHandle(const NamedOnHost& file);
  ~SharedWriteHandle();
  SharedWriteHandle(const SharedWriteHandle&) = delete;
  SharedWriteHandle& operator=(const SharedWriteHandle&) = delete;

  explicit operator bool() const { return handle != -1; }
  int descriptor() const { return handle; }
  // The open flags the descriptor was registered with.
  int flags() const;
  // Whether the calling thread's credentials may write the file now, as an
  // open for writing would check: the descriptor was opened by the same uid,
  // but maybe with other groups, or before the file's mode changed.
  bool MayWrite() const;
  // Hands the reference on to the caller, who gives it back to the map.
  int Take();

 private:
  int handle;
};

// Whether what the path names now (a link not followed) is the file open on
// the descriptor.
bool IsFileNamed(const NamedOnHost& file, int descriptor);
