#include "tools/mount/PassthroughAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tools/mount/HostCall.h"
#include "tools/mount/RequesterCredentials.h"
#include "tools/mount/SetIdOnWrite.h"
#include "tools/mount/SharedWriteHandle.h"
#include "tools/mount/Trace.h"

int PassthroughGetattr(const char* path, struct stat* st) {
  SharedWriteHandle handle(path);
  if (handle) return HostResult(fstat(handle.descriptor(), st));
  return HostResult(lstat(path, st));
}

int PassthroughFgetattr(const char*, struct stat* st, fuse_file_info* fi) {
  return HostResult(fstat(fi->fh, st));
}

// Answers with the credentials in force, so for the requester when the
// daemon acts as it. A daemon acting as itself lets a requester who is
// writing the file reach it whatever its mode says.
int PassthroughAccess(const char* path, int mask) {
  if (!ActsAsRequester() && SharedWriteHandle(path)) return 0;
  return HostResult(faccessat(AT_FDCWD, path, mask, AT_EACCESS));
}

int PassthroughChmod(const char* path, mode_t mode) {
  const int result = HostResult(chmod(path, mode));
  if (result != -EPERM || !ActsAsRequester()) return result;
  return AgreeToSetIdClearByWriter(path, mode);
}

int PassthroughChown(const char* path, uid_t uid, gid_t gid) {
  return HostResult(lchown(path, uid, gid));
}

int PassthroughTruncate(const char* path, off_t size) {
  SharedWriteHandle handle(path);
  // The descriptor was open for writing; truncating by path needs the right now.
  if (handle && handle.MayWrite()) {
    TraceLine("Mapped file {} to handle {}. ftruncate {}", path, handle.descriptor(),
              static_cast<int32_t>(size));
    return HostResult(ftruncate(handle.descriptor(), size));
  }
  TraceLine("Map file {} failed. truncate {}", path, static_cast<int32_t>(size));
  return HostResult(truncate(path, size));
}

int PassthroughFtruncate(const char*, off_t size, fuse_file_info* fi) {
  return HostResult(ftruncate(fi->fh, size));
}

// The times may be UTIME_NOW or UTIME_OMIT; the host applies them as given.
int PassthroughUtimens(const char* path, const struct timespec ts[2]) {
  SharedWriteHandle handle(path);
  if (handle) return HostResult(futimens(handle.descriptor(), ts));
  return HostResult(utimensat(AT_FDCWD, path, ts, AT_SYMLINK_NOFOLLOW));
}

int PassthroughStatfs(const char* path, struct statvfs* st) {
  return HostResult(statvfs(path, st));
}
