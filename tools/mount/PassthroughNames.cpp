#include "tools/mount/PassthroughNames.h"

#include <fcntl.h>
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

namespace {

// What a request has just made, opened without following a symbolic link, so
// that what is done to it next reaches it and nothing else.
int OpenMade(const char* path, int flags = 0) {
  return open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC | flags);
}

}  // namespace

// The directory goes to the requester with the mode asked for. Made with the
// requester's credentials it has them already, and a set-gid bit inherited
// from its parent stays. Otherwise, of what fails after it is made, only a
// refusal is reported (the directory stays).
int PassthroughMkdir(const char* path, mode_t mode) {
  if (mkdir(path, mode) == -1) return -errno;
  if (ActsAsRequester()) return 0;
  const int made = OpenMade(path, O_DIRECTORY);
  if (made == -1) return errno == EPERM ? -EPERM : 0;
  int result = 0;
  if ((GiveToRequester(made) == -1 && errno == EPERM) ||
      (SetModeOf(made, mode) == -1 && errno == EPERM)) {
    result = -EPERM;
  }
  close(made);
  return result;
}

int PassthroughUnlink(const char* path) {
  return HostResult(unlink(path));
}

int PassthroughRmdir(const char* path) {
  return HostResult(rmdir(path));
}

int PassthroughSymlink(const char* target, const char* linkpath) {
  if (symlink(target, linkpath) == -1) return -errno;
  if (ActsAsRequester()) return 0;
  const int made = OpenMade(linkpath);
  if (made == -1) return -errno;
  const int result = HostResult(GiveToRequester(made));
  close(made);
  return result;
}

int PassthroughRename(const char* from, const char* to) {
  return HostResult(rename(from, to));
}

int PassthroughLink(const char* from, const char* to) {
  return HostResult(link(from, to));
}
