#include "tools/mount/PassthroughOperations.h"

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
  table.release = Serve<PassthroughRelease, kNoPath>;
  table.fsync = Serve<PassthroughFsync, kNoPath>;
  table.setxattr = Serve<PassthroughSetxattr>;
  table.getxattr = Serve<PassthroughGetxattr>;
  table.listxattr = Serve<PassthroughListxattr>;
  table.removexattr = Serve<PassthroughRemovexattr>;
  table.opendir = Serve<PassthroughOpendir>;
  table.readdir = Serve<PassthroughReaddir, kNoPath>;
  table.releasedir = Serve<PassthroughReleasedir, kNoPath>;
  table.init = PassthroughInit;
  table.destroy = PassthroughDestroy;
  table.access = Serve<PassthroughAccess>;
  table.create = Serve<PassthroughCreate>;
  table.ftruncate = Serve<PassthroughFtruncate, kNoPath>;
  table.fgetattr = Serve<PassthroughFgetattr, kNoPath>;
  // Record locks need no credentials (the kernel checks only the descriptor's
  // open mode), and the lock server that the first lock starts serves every
  // user, so it must not start with one user's ids.
  table.lock = PassthroughLock;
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
