#include "tools/mount/PassthroughXattrs.h"

#include <sys/xattr.h>

#include <cerrno>

#include "tools/mount/DescriptorPath.h"
#include "tools/mount/HostCall.h"
#include "tools/mount/SharedWriteHandle.h"
#include "tools/mount/Trace.h"

// The attribute calls have no *at form and take no O_PATH descriptor: they
// reach the file through its descriptor's link, which leads to the file
// itself, a symbolic link included, and is followed no further.

int PassthroughSetxattr(const HostObject& file, const char* name, const char* value, size_t size,
                        int flags) {
  return HostResult(setxattr(DescriptorPath(file.descriptor()).c_str(), name, value, size, flags));
}

int PassthroughGetxattr(const HostObject& file, const char* name, char* value, size_t size) {
  ssize_t result;
  {
    SharedWriteHandle handle(file);
    if (handle) {
      TraceLine("Mapped file {} to handle {} mode {}. fgetxattr {}", file.path(),
                handle.descriptor(), handle.flags(), name);
      result = HostResult(fgetxattr(handle.descriptor(), name, value, size));
    } else {
      TraceLine("Failed to map file {} to an open handle. lgetxattr {}", file.path(), name);
      result = HostResult(getxattr(DescriptorPath(file.descriptor()).c_str(), name, value, size));
    }
  }
  if (result == -ENOENT) {
    errno = ENODATA;
    return -ENODATA;
  }
  return static_cast<int>(result);
}

int PassthroughListxattr(const HostObject& file, char* list, size_t size) {
  return static_cast<int>(HostResult(listxattr(DescriptorPath(file.descriptor()).c_str(), list, size)));
}

int PassthroughRemovexattr(const HostObject& file, const char* name) {
  return HostResult(removexattr(DescriptorPath(file.descriptor()).c_str(), name));
}
