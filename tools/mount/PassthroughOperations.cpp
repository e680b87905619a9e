#include "tools/mount/PassthroughOperations.h"

#include "tools/mount/AsRequester.h"
#include "tools/mount/MountLifecycle.h"
#include "tools/mount/PassthroughAttributes.h"
#include "tools/mount/PassthroughDirectories.h"
#include "tools/mount/PassthroughFiles.h"
#include "tools/mount/PassthroughNames.h"
#include "tools/mount/PassthroughXattrs.h"

namespace {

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
  table.release = AsRequester<PassthroughRelease>::Call;
  table.fsync = AsRequester<PassthroughFsync>::Call;
  table.setxattr = AsRequester<PassthroughSetxattr>::Call;
  table.getxattr = AsRequester<PassthroughGetxattr>::Call;
  table.listxattr = AsRequester<PassthroughListxattr>::Call;
  table.removexattr = AsRequester<PassthroughRemovexattr>::Call;
  table.opendir = AsRequester<PassthroughOpendir>::Call;
  table.readdir = AsRequester<PassthroughReaddir>::Call;
  table.releasedir = AsRequester<PassthroughReleasedir>::Call;
  table.init = PassthroughInit;
  table.destroy = PassthroughDestroy;
  table.access = AsRequester<PassthroughAccess>::Call;
  table.create = AsRequester<PassthroughCreate>::Call;
  table.ftruncate = AsRequester<PassthroughFtruncate>::Call;
  table.fgetattr = AsRequester<PassthroughFgetattr>::Call;
  // Record locks need no credentials (the kernel checks only the descriptor's
  // open mode), and the lock server that the first lock starts serves every
  // user, so it must not start with one user's ids.
  table.lock = PassthroughLock;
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
