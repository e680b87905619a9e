#include "tools/mount/PassthroughOperations.h"

#include <fcntl.h>

#include "tools/mount/AsRequester.h"
#include "tools/mount/MountLifecycle.h"
#include "tools/mount/PassthroughAttributes.h"
#include "tools/mount/PassthroughDirectories.h"
#include "tools/mount/PassthroughFiles.h"
#include "tools/mount/PassthroughNames.h"
#include "tools/mount/PassthroughXattrs.h"

namespace {

// Record locks need no credentials (the kernel checks only the descriptor's
// open mode), but the lock server that a lock by a new owner starts serves
// every user, so it must not start with one user's ids. An unlock, which
// libfuse sends with every flush, only reaches a running server, if any: it
// runs with what the thread holds, so that closing a file costs no switch.
int Lock(const char* path, fuse_file_info* fi, int cmd, struct flock* lock) {
  if (cmd == F_GETLK || lock->l_type != F_UNLCK) HoldDaemonCredentials();
  return PassthroughLock(path, fi, cmd, lock);
}

fuse_operations MakePassthroughOperations() {
  fuse_operations table{};
  table.getattr = AsRequester<PassthroughGetattr>::Call;
  table.readlink = AsRequester<PassthroughReadlink>::Call;
  table.mknod = AsRequester<PassthroughMknod>::Call;
  table.mkdir = AsRequester<PassthroughMkdir>::Call;
  table.unlink = AsRequester<PassthroughUnlink>::Call;
  table.rmdir = AsRequester<PassthroughRmdir>::Call;
  table.symlink = AsRequester<PassthroughSymlink>::Call;
  table.rename = AsRequester<PassthroughRename>::Call;
  table.link = AsRequester<PassthroughLink>::Call;
  table.chmod = AsRequester<PassthroughChmod>::Call;
  table.chown = AsRequester<PassthroughChown>::Call;
  table.truncate = AsRequester<PassthroughTruncate>::Call;
  table.open = AsRequester<PassthroughOpen>::Call;
  table.read = AsRequester<PassthroughRead>::Call;
  table.write = AsRequester<PassthroughWrite>::Call;
  table.statfs = AsRequester<PassthroughStatfs>::Call;
  table.flush = AsRequester<PassthroughFlush>::Call;
  // Releases come from the kernel without a requester and only close
  // descriptors, which no credentials affect: they run with what the thread
  // holds, so that closing a user's file costs no switch to the daemon and back.
  table.release = PassthroughRelease;
  table.fsync = AsRequester<PassthroughFsync>::Call;
  table.setxattr = AsRequester<PassthroughSetxattr>::Call;
  table.getxattr = AsRequester<PassthroughGetxattr>::Call;
  table.listxattr = AsRequester<PassthroughListxattr>::Call;
  table.removexattr = AsRequester<PassthroughRemovexattr>::Call;
  table.opendir = AsRequester<PassthroughOpendir>::Call;
  table.readdir = AsRequester<PassthroughReaddir>::Call;
  table.releasedir = PassthroughReleasedir;  // as release
  // The trace writer that init starts must not begin with a user's ids.
  table.init = AsDaemonItself<PassthroughInit>::Call;
  table.destroy = AsDaemonItself<PassthroughDestroy>::Call;
  table.access = AsRequester<PassthroughAccess>::Call;
  table.create = AsRequester<PassthroughCreate>::Call;
  table.ftruncate = AsRequester<PassthroughFtruncate>::Call;
  table.fgetattr = AsRequester<PassthroughFgetattr>::Call;
  table.lock = Lock;
  table.utimens = AsRequester<PassthroughUtimens>::Call;
  // Operations on open files need no path, so libfuse may pass none for a
  // file removed while open.
  table.flag_nullpath_ok = 1;
  // One-sided time updates reach utimens as UTIME_OMIT instead of being dropped.
  table.flag_utime_omit_ok = 1;
  return table;
}

}  // namespace

const fuse_operations PassthroughOperations = MakePassthroughOperations();
