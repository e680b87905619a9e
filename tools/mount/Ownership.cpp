/*
 * Changes owner and mode through a descriptor of the opened file rather than through its name.
 */
#include "tools/mount/Ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/mount/DescriptorPath.h"

#include "tools/mount/Requester.h"
#include "tools/mount/RequesterCredentials.h"

int GiveToRequester(int descriptor) {
  if (ActsAsRequester()) return 0;
  const fuse_context* request = CurrentRequest();
  const uid_t uid = request != nullptr ? request->uid : geteuid();
  const gid_t gid = request != nullptr ? request->gid : getegid();
  // The empty path with AT_EMPTY_PATH acts on the descriptor's own file, a symbolic link included.
  return fchownat(descriptor, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
}

int SetModeOf(int descriptor, mode_t mode) {
  // fchmod refuses O_PATH descriptors.
  return chmod(DescriptorPath(descriptor).c_str(), mode);
}
