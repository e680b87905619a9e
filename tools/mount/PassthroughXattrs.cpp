#include "tools/mount/PassthroughXattrs.h"

#include <sys/xattr.h>

#include <cerrno>

#include "tools/mount/HostCall.h"
#include "tools/mount/SharedWriteHandle.h"
#include "tools/mount/Trace.h"

int PassthroughSetxattr(const char* path, const char* name, const char* value, size_t size,
                        int flags) {
  return HostResult(lsetxattr(path, name, value, size, flags));
}

int PassthroughGetxattr(const char* path, const char* name, char* value, size_t size) {
  ssize_t result;
  {
    SharedWriteHandle handle(path);
    if (handle) {
      TraceLine("Mapped file {} to handle {} mode {}. fgetxattr {}", path, handle.descriptor(),
                handle.flags(), name);
      result = HostResult(fgetxattr(handle.descriptor(), name, value, size));
    } else {
      TraceLine("Failed to map file {} to an open handle. lgetxattr {}", path, name);
      result = HostResult(lgetxattr(path, name, value, size));
    }
  }
  if (result == -ENOENT) {
    errno = ENODATA;
    return -ENODATA;
  }
  return static_cast<int>(result);
}

int PassthroughListxattr(const char* path, char* list, size_t size) {
  return static_cast<int>(HostResult(llistxattr(path, list, size)));
}

int PassthroughRemovexattr(const char* path, const char* name) {
  return HostResult(lremovexattr(path, name));
}
