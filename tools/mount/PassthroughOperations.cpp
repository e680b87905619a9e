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

// Bits of the arguments that are paths of the mount.
constexpr unsigned kFirstPath = 1U << 0;
constexpr unsigned kSecondPath = 1U << 1;
constexpr unsigned kNoPath = 0;

// An operation run for its requester on the host paths of its path arguments.
template <auto Operation, unsigned PathArguments = kFirstPath>
constexpr auto Serve = AsRequester<OnHostPaths<Operation, PathArguments>::Call>::Call;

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
  table.symlink = Serve<PassthroughSymlink, kSecondPath>;
  table.rename = Serve<PassthroughRename, kFirstPath | kSecondPath>;
  table.link = Serve<PassthroughLink, kFirstPath | kSecondPath>;
  table.chmod = Serve<PassthroughChmod>;
  table.chown = Serve<PassthroughChown>;
  table.truncate = Serve<PassthroughTruncate>;
  table.open = Serve<PassthroughOpen>;
  table.read = Serve<PassthroughRead, kNoPath>;
  table.write = Serve<PassthroughWrite, kNoPath>;
  table.statfs = Serve<PassthroughStatfs>;
  table.flush = Serve<PassthroughFlush, kNoPath>;
  // Releases come from the kernel without a requester and only close
  // descriptors, which no credentials affect: they run with what the thread
  // holds, so that closing a user's file costs no switch to the daemon and back.
  table.release = PassthroughRelease;
  table.fsync = Serve<PassthroughFsync, kNoPath>;
  table.setxattr = Serve<PassthroughSetxattr>;
  table.getxattr = Serve<PassthroughGetxattr>;
  table.listxattr = Serve<PassthroughListxattr>;
  table.removexattr = Serve<PassthroughRemovexattr>;
  table.opendir = Serve<PassthroughOpendir>;
  table.readdir = Serve<PassthroughReaddir, kNoPath>;
  table.releasedir = PassthroughReleasedir;  // as release
  // The trace writer that init starts must not begin with a user's ids.
  table.init = AsDaemonItself<PassthroughInit>::Call;
  table.destroy = AsDaemonItself<PassthroughDestroy>::Call;
  table.access = Serve<PassthroughAccess>;
  table.create = Serve<PassthroughCreate>;
  table.ftruncate = Serve<PassthroughFtruncate, kNoPath>;
  table.fgetattr = Serve<PassthroughFgetattr, kNoPath>;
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
