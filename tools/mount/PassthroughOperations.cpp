#include "tools/mount/PassthroughOperations.h"

#include <fcntl.h>

#include "tools/mount/AsRequester.h"
#include "tools/mount/MountLifecycle.h"
#include "tools/mount/OnHostPaths.h"
#include "tools/mount/PassthroughAttributes.h"
#include "tools/mount/PassthroughDirectories.h"
#include "tools/mount/PassthroughFiles.h"
#include "tools/mount/PassthroughNames.h"
#include "tools/mount/PassthroughXattrs.h"

namespace {

// An operation run for its requester on the host names of its path arguments.
template <auto Operation>
constexpr auto Serve = AsRequester<OnHostPaths<Operation>::Call>::Call;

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
  table.getattr = Serve<PassthroughGetattr>;
  table.readlink = Serve<PassthroughReadlink>;
  table.mknod = Serve<PassthroughMknod>;
  table.mkdir = Serve<PassthroughMkdir>;
  table.unlink = Serve<PassthroughUnlink>;
  table.rmdir = Serve<PassthroughRmdir>;
  table.symlink = Serve<PassthroughSymlink>;
  table.rename = Serve<PassthroughRename>;
  table.link = Serve<PassthroughLink>;
  table.chmod = Serve<PassthroughChmod>;
  table.chown = Serve<PassthroughChown>;
  table.truncate = Serve<PassthroughTruncate>;
  table.open = Serve<PassthroughOpen>;
  table.read = Serve<PassthroughRead>;
  table.write = Serve<PassthroughWrite>;
  table.statfs = Serve<PassthroughStatfs>;
  table.flush = Serve<PassthroughFlush>;
  // Releases come from the kernel without a requester and only close
  // descriptors, which no credentials affect: they run with what the thread
  // holds, so that closing a user's file costs no switch to the daemon and back.
  table.release = PassthroughRelease;
  table.fsync = Serve<PassthroughFsync>;
  table.setxattr = Serve<PassthroughSetxattr>;
  table.getxattr = Serve<PassthroughGetxattr>;
  table.listxattr = Serve<PassthroughListxattr>;
  table.removexattr = Serve<PassthroughRemovexattr>;
  table.opendir = Serve<PassthroughOpendir>;
  table.readdir = Serve<PassthroughReaddir>;
  table.releasedir = PassthroughReleasedir;  // as release
  // The trace writer that init starts must not begin with a user's ids.
  table.init = AsDaemonItself<PassthroughInit>::Call;
  table.destroy = AsDaemonItself<PassthroughDestroy>::Call;
  table.access = Serve<PassthroughAccess>;
  table.create = Serve<PassthroughCreate>;
  table.ftruncate = Serve<PassthroughFtruncate>;
  table.fgetattr = Serve<PassthroughFgetattr>;
  table.lock = Lock;
  table.utimens = Serve<PassthroughUtimens>;
  // Operations on open files need no path, so libfuse may pass none for a
  // file removed while open.
  table.flag_nullpath_ok = 1;
  // One-sided time updates reach utimens as UTIME_OMIT instead of being dropped.
  table.flag_utime_omit_ok = 1;
  return table;
}

}  // namespace

const fuse_operations PassthroughOperations = MakePassthroughOperations();
