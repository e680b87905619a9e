#include "tools/mount/PassthroughNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/mount/HostCall.h"
#include "tools/mount/Ownership.h"
#include "tools/mount/RequesterCredentials.h"

int PassthroughReadlink(const char* path, char* buf, size_t size) {
  if (size == 0) return -EINVAL;
  const ssize_t length = readlink(path, buf, size - 1);
  if (length == -1) return -errno;
  buf[length] = '\0';
  return 0;
}

int PassthroughMknod(const char* path, mode_t mode, dev_t rdev) {
  if (S_ISFIFO(mode)) return HostResult(mkfifo(path, mode));
  return HostResult(mknod(path, mode, rdev));
}

// The directory goes to the requester with the mode asked for. Made with the
// requester's credentials it has them already, and a set-gid bit inherited
// from its parent stays. Otherwise, of what fails after it is made, only a
// refusal is reported (the directory stays).
int PassthroughMkdir(const char* path, mode_t mode) {
  if (mkdir(path, mode) == -1) return -errno;
  if (ActsAsRequester()) return 0;
  if (GiveToRequester(path) == -1 && errno == EPERM) return -EPERM;
  if (chmod(path, mode) == -1 && errno == EPERM) return -EPERM;
  return 0;
}

int PassthroughUnlink(const char* path) {
  return HostResult(unlink(path));
}

int PassthroughRmdir(const char* path) {
  return HostResult(rmdir(path));
}

int PassthroughSymlink(const char* target, const char* linkpath) {
  if (symlink(target, linkpath) == -1) return -errno;
  return HostResult(GiveToRequester(linkpath));
}

int PassthroughRename(const char* from, const char* to) {
  return HostResult(rename(from, to));
}

int PassthroughLink(const char* from, const char* to) {
  return HostResult(link(from, to));
}
