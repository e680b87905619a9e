#include "tools/mount/PassthroughFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/mount/CountedLockManager.h"
#include "tools/mount/DirectHostIo.h"
#include "tools/mount/HostCall.h"
#include "tools/mount/OpenFilesMap.h"
#include "tools/mount/Ownership.h"
#include "tools/mount/Requester.h"
#include "tools/mount/SharedWriteHandle.h"
#include "tools/mount/TransferFlags.h"
#include "tools/mount/UserDescriptorShare.h"

namespace {

constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

// Opens that differ in the flags that change what each write does keep
// descriptors of their own, so that their writes need not take turns
// changing the flags of a shared one.
constexpr int kFlagsThatMustAgree = kTransferFlags;

// The requester's open write-only descriptor of the path, when one may serve
// this open too: the flags agree and the requester may write the file now.
// Returns the descriptor with a reference for this open, or -1.
int ShareableWriteHandle(const HostName& file, int flags) {
  SharedWriteHandle handle(file);
  if (handle && (handle.flags() & kFlagsThatMustAgree) == (flags & kFlagsThatMustAgree) &&
      handle.MayWrite()) {
    return handle.Take();
  }
  return -1;
}

// A user who does not own a set-id file loses its set-id bits by opening it
// for writing. Only the file that was opened is read and changed: the path
// may name another file by now. Done with the requester's credentials, this
// is refused (and ignored) unless the requester may change the file's mode.
void StripSetIdForNonOwner(int descriptor) {
  const fuse_context* request = CurrentRequest();
  const uid_t requester = request != nullptr ? request->uid : geteuid();
  struct stat opened;
  if (fstat(descriptor, &opened) == 0 && requester != opened.st_uid &&
      (opened.st_mode & kSetIdBits) != 0) {
    fchmod(descriptor, opened.st_mode & 07777 & ~kSetIdBits);
  }
}

// The descriptor becomes the file handle, counted in the requester's share
// until it is closed; it is shared with the requester's later opens when no
// other descriptor of the path is registered yet.
int Register(const HostName& file, int descriptor, RequesterDescriptor& share,
             fuse_file_info* fi) {
  share.Keep(descriptor);
  NoteTransferFlags(descriptor);
  fi->fh = descriptor;
  OpenFilesMap::Instance().TrackHandle(file.path(), descriptor, fi->flags, 1);
  return 0;
}

}  // namespace

int PassthroughOpen(const HostName& file, fuse_file_info* fi) {
  const int access_mode = fi->flags & O_ACCMODE;
  if (access_mode == O_WRONLY) {
    const int shared = ShareableWriteHandle(file, fi->flags);
    if (shared != -1) {
      fi->fh = shared;
      return 0;
    }
  }
  RequesterDescriptor share;
  if (share.refused()) return -EMFILE;
  const int descriptor = file.Open(fi->flags);
  if (descriptor == -1) return -errno;
  if (access_mode == O_WRONLY || access_mode == O_RDWR) StripSetIdForNonOwner(descriptor);
  return Register(file, descriptor, share, fi);
}

int PassthroughCreate(const HostName& file, mode_t mode, fuse_file_info* fi) {
  RequesterDescriptor share;
  if (share.refused()) return -EMFILE;
  const int descriptor = file.Open(fi->flags, mode);
  if (descriptor == -1) return -errno;
  Register(file, descriptor, share, fi);
  GiveToRequester(descriptor);
  return 0;
}

// Each transfer acts on the host with the flags of the user's open file as
// they are now. Only direct transfers pay for a copy.
int PassthroughRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const TransferFlagsHold hold(fi->fh, fi->flags, O_DIRECT);
  if (hold.error() != 0) return -hold.error();
  const ssize_t count = (fi->flags & O_DIRECT) != 0
                            ? PreadThroughAlignedCopy(fi->fh, buf, size, offset)
                            : pread(fi->fh, buf, size, offset);
  return HostResult(static_cast<int>(count));
}

// The kernel's write-back of mapped pages comes from its page cache: to their
// place in the file and through the host's page cache, as mapped pages of the
// file on the host would go, whatever the flags of the open file.
int PassthroughWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const int flags = fi->writepage ? 0 : fi->flags;
  const TransferFlagsHold hold(fi->fh, flags, kTransferFlags);
  if (hold.error() != 0) return -hold.error();
  const ssize_t count = (flags & O_DIRECT) != 0
                            ? PwriteThroughAlignedCopy(fi->fh, buf, size, offset)
                            : pwrite(fi->fh, buf, size, offset);
  return HostResult(static_cast<int>(count));
}

// Closing a duplicate reports the errors that close would, yet keeps the
// descriptor for the other openers. Without a free descriptor for the
// duplicate there is nothing to close, and so nothing to report.
int PassthroughFlush(const char*, fuse_file_info* fi) {
  const int duplicate = dup(fi->fh);
  if (duplicate == -1) return 0;
  return HostResult(close(duplicate));
}

int PassthroughRelease(const char*, fuse_file_info* fi) {
  const int descriptor = static_cast<int>(fi->fh);
  if (OpenFilesMap::Instance().ReleaseHandle(descriptor) == -1) CloseHeldDescriptor(descriptor);
  return 0;
}

int PassthroughFsync(const char*, int datasync, fuse_file_info* fi) {
  return HostResult(datasync != 0 ? fdatasync(fi->fh) : fsync(fi->fh));
}

int PassthroughLock(const char*, fuse_file_info* fi, int cmd, struct flock* lock) {
  return CountedLockManager::Instance().Apply(static_cast<int>(fi->fh), cmd, *lock, fi->lock_owner,
                                              CurrentRequesterUid());
}
