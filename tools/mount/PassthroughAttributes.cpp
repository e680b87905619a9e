#include "tools/mount/PassthroughAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tools/mount/DescriptorPath.h"
#include "tools/mount/HostCall.h"
#include "tools/mount/RequesterCredentials.h"
#include "tools/mount/SetIdOnWrite.h"
#include "tools/mount/SharedWriteHandle.h"
#include "tools/mount/Trace.h"

namespace {

// Runs a host call on the named file itself (an O_PATH descriptor of it, a
// link refused) and closes it again: the call's result, or -errno.
template <typename HostCall>
int OnFile(const HostName& file, HostCall call) {
  const int descriptor = file.Open(O_PATH);
  if (descriptor == -1) return -errno;
  const int result = call(descriptor);
  close(descriptor);
  return result;
}

}  // namespace

int PassthroughGetattr(const HostName& file, struct stat* st) {
  SharedWriteHandle handle(file);
  if (handle) return HostResult(fstat(handle.descriptor(), st));
  return HostResult(fstatat(file.folder(), file.name(), st, AT_SYMLINK_NOFOLLOW));
}

int PassthroughFgetattr(const char*, struct stat* st, fuse_file_info* fi) {
  return HostResult(fstat(fi->fh, st));
}

// Answers with the credentials in force, so for the requester when the
// daemon acts as it. A daemon acting as itself lets a requester who is
// writing the file reach it whatever its mode says.
int PassthroughAccess(const HostName& file, int mask) {
  if (!ActsAsRequester() && SharedWriteHandle(file)) return 0;
  return OnFile(file, [mask](int descriptor) {
    return HostResult(faccessat(descriptor, "", mask, AT_EMPTY_PATH | AT_EACCESS));
  });
}

int PassthroughChmod(const HostName& file, mode_t mode) {
  return OnFile(file, [mode](int descriptor) {
    const int result = HostResult(chmod(DescriptorPath(descriptor).c_str(), mode));
    if (result != -EPERM || !ActsAsRequester()) return result;
    return AgreeToSetIdClearByWriter(descriptor, mode);
  });
}

int PassthroughChown(const HostName& file, uid_t uid, gid_t gid) {
  return HostResult(fchownat(file.folder(), file.name(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int PassthroughTruncate(const HostName& file, off_t size) {
  SharedWriteHandle handle(file);
  // The descriptor was open for writing; truncating by path needs the right now.
  if (handle && handle.MayWrite()) {
    TraceLine("Mapped file {} to handle {}. ftruncate {}", file.path(), handle.descriptor(),
              static_cast<int32_t>(size));
    return HostResult(ftruncate(handle.descriptor(), size));
  }
  TraceLine("Map file {} failed. truncate {}", file.path(), static_cast<int32_t>(size));
  return OnFile(file, [size](int descriptor) {
    return HostResult(truncate(DescriptorPath(descriptor).c_str(), size));
  });
}

int PassthroughFtruncate(const char*, off_t size, fuse_file_info* fi) {
  return HostResult(ftruncate(fi->fh, size));
}

// The times may be UTIME_NOW or UTIME_OMIT; the host applies them as given.
int PassthroughUtimens(const HostName& file, const struct timespec ts[2]) {
  SharedWriteHandle handle(file);
  if (handle) return HostResult(futimens(handle.descriptor(), ts));
  return HostResult(utimensat(file.folder(), file.name(), ts, AT_SYMLINK_NOFOLLOW));
}

int PassthroughStatfs(const HostName& file, struct statvfs* st) {
  return OnFile(file, [st](int descriptor) { return HostResult(fstatvfs(descriptor, st)); });
}
