#include "tools/mount/PassthroughXattrs.h"

#include <sys/xattr.h>

#include <cerrno>

#include "tools/mount/HostCall.h"
#include "tools/mount/SharedWriteHandle.h"
#include "tools/mount/Trace.h"

// The attribute calls have no *at form: they reach the name through its
// folder's descriptor, and as l-calls do not follow it.

int PassthroughSetxattr(const HostName& file, const char* name, const char* value, size_t size,
                        int flags) {
  return HostResult(lsetxattr(file.ThroughFolder().c_str(), name, value, size, flags));
}

int PassthroughGetxattr(const HostName& file, const char* name, char* value, size_t size) {
  ssize_t result;
  {
    SharedWriteHandle handle(file);
    if (handle) {
      TraceLine("Mapped file {} to handle {} mode {}. fgetxattr {}", file.path(),
                handle.descriptor(), handle.flags(), name);
      result = HostResult(fgetxattr(handle.descriptor(), name, value, size));
    } else {
      TraceLine("Failed to map file {} to an open handle. lgetxattr {}", file.path(), name);
      result = HostResult(lgetxattr(file.ThroughFolder().c_str(), name, value, size));
    }
  }
  if (result == -ENOENT) {
    errno = ENODATA;
    return -ENODATA;
  }
  return static_cast<int>(result);
}

int PassthroughListxattr(const HostName& file, char* list, size_t size) {
  return static_cast<int>(HostResult(llistxattr(file.ThroughFolder().c_str(), list, size)));
}

int PassthroughRemovexattr(const HostName& file, const char* name) {
  return HostResult(lremovexattr(file.ThroughFolder().c_str(), name));
}
