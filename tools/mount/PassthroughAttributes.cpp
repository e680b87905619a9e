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

// The operations on a file's attributes act on the file its whole path
// names, reached without following a link (a link at its end is acted on
// itself).

int PassthroughGetattr(const HostObject& file, struct stat* st) {
  SharedWriteHandle handle(file);
  if (handle) return HostResult(fstat(handle.descriptor(), st));
  return HostResult(file.Stat(*st));
}

int PassthroughFgetattr(const char*, struct stat* st, fuse_file_info* fi) {
  return HostResult(fstat(fi->fh, st));
}

// Answers with the credentials in force, so for the requester when the
// daemon acts as it. A daemon acting as itself lets a requester who is
// writing the file reach it whatever its mode says.
int PassthroughAccess(const HostObject& file, int mask) {
  if (!ActsAsRequester() && SharedWriteHandle(file)) return 0;
  return HostResult(faccessat(file.descriptor(), "", mask, AT_EMPTY_PATH | AT_EACCESS));
}

// fchmod refuses O_PATH descriptors; the descriptor's link leads to the file.
int PassthroughChmod(const HostObject& file, mode_t mode) {
  const int result = HostResult(chmod(DescriptorPath(file.descriptor()).c_str(), mode));
  if (result != -EPERM || !ActsAsRequester()) return result;
  return AgreeToSetIdClearByWriter(file.descriptor(), mode);
}

int PassthroughChown(const HostObject& file, uid_t uid, gid_t gid) {
  return HostResult(fchownat(file.descriptor(), "", uid, gid, AT_EMPTY_PATH));
}

int PassthroughTruncate(const HostObject& file, off_t size) {
  SharedWriteHandle handle(file);
  // The descriptor was open for writing; truncating by path needs the right now.
  if (handle && handle.MayWrite()) {
    TraceLine("Mapped file {} to handle {}. ftruncate {}", file.path(), handle.descriptor(),
              static_cast<int32_t>(size));
    return HostResult(ftruncate(handle.descriptor(), size));
  }
  TraceLine("Map file {} failed. truncate {}", file.path(), static_cast<int32_t>(size));
  return HostResult(truncate(DescriptorPath(file.descriptor()).c_str(), size));
}

int PassthroughFtruncate(const char*, off_t size, fuse_file_info* fi) {
  return HostResult(ftruncate(fi->fh, size));
}

// The times may be UTIME_NOW or UTIME_OMIT; the host applies them as given.
int PassthroughUtimens(const HostObject& file, const struct timespec ts[2]) {
  SharedWriteHandle handle(file);
  if (handle) return HostResult(futimens(handle.descriptor(), ts));
  return HostResult(utimensat(file.descriptor(), "", ts, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW));
}

int PassthroughStatfs(const HostObject& file, struct statvfs* st) {
  return HostResult(fstatvfs(file.descriptor(), st));
}
