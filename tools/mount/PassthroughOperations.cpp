#include "tools/mount/PassthroughOperations.h"

#include "tools/mount/MountLifecycle.h"
#include "tools/mount/PassthroughAttributes.h"
#include "tools/mount/PassthroughDirectories.h"
#include "tools/mount/PassthroughFiles.h"
#include "tools/mount/PassthroughNames.h"
#include "tools/mount/PassthroughXattrs.h"

namespace {

fuse_operations MakePassthroughOperations() {
  fuse_operations table{};
  table.getattr = PassthroughGetattr;
  table.readlink = PassthroughReadlink;
  table.mknod = PassthroughMknod;
  table.mkdir = PassthroughMkdir;
  table.unlink = PassthroughUnlink;
  table.rmdir = PassthroughRmdir;
  table.symlink = PassthroughSymlink;
  table.rename = PassthroughRename;
  table.link = PassthroughLink;
  table.chmod = PassthroughChmod;
  table.chown = PassthroughChown;
  table.truncate = PassthroughTruncate;
  table.open = PassthroughOpen;
  table.read = PassthroughRead;
  table.write = PassthroughWrite;
  table.statfs = PassthroughStatfs;
  table.flush = PassthroughFlush;
  table.release = PassthroughRelease;
  table.fsync = PassthroughFsync;
  table.setxattr = PassthroughSetxattr;
  table.getxattr = PassthroughGetxattr;
  table.listxattr = PassthroughListxattr;
  table.removexattr = PassthroughRemovexattr;
  table.opendir = PassthroughOpendir;
  table.readdir = PassthroughReaddir;
  table.releasedir = PassthroughReleasedir;
  table.init = PassthroughInit;
  table.destroy = PassthroughDestroy;
  table.access = PassthroughAccess;
  table.create = PassthroughCreate;
  table.ftruncate = PassthroughFtruncate;
  table.fgetattr = PassthroughFgetattr;
  table.lock = PassthroughLock;
  table.utimens = PassthroughUtimens;
  // Operations on open files need no path, so libfuse may pass none for a
  // file removed while open.
  table.flag_nullpath_ok = 1;
  // One-sided time updates reach utimens as UTIME_OMIT instead of being dropped.
  table.flag_utime_omit_ok = 1;
  return table;
}

}  // namespace

const fuse_operations PassthroughOperations = MakePassthroughOperations();
