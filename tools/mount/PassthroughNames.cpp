#include "tools/mount/PassthroughNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/mount/HostCall.h"
#include "tools/mount/Ownership.h"
#include "tools/mount/RequesterCredentials.h"

int PassthroughReadlink(const HostName& link, char* buf, size_t size) {
  if (size == 0) return -EINVAL;
  const ssize_t length = readlinkat(link.folder(), link.name(), buf, size - 1);
  if (length == -1) return -errno;
  buf[length] = '\0';
  return 0;
}

int PassthroughMknod(const HostName& node, mode_t mode, dev_t rdev) {
  if (S_ISFIFO(mode)) return HostResult(mkfifoat(node.folder(), node.name(), mode));
  return HostResult(mknodat(node.folder(), node.name(), mode, rdev));
}

namespace {

// What a request has just made, opened without following a symbolic link, so
// that what is done to it next reaches it and nothing else.
int OpenMade(const HostName& made, int flags = 0) {
  return openat(made.folder(), made.name(), O_PATH | O_NOFOLLOW | O_CLOEXEC | flags);
}

}  // namespace

// The directory goes to the requester with the mode asked for. Made with the
// requester's credentials it has them already, and a set-gid bit inherited
// from its parent stays. Otherwise, of what fails after it is made, only a
// refusal is reported (the directory stays).
int PassthroughMkdir(const HostName& folder, mode_t mode) {
  if (mkdirat(folder.folder(), folder.name(), mode) == -1) return -errno;
  if (ActsAsRequester()) return 0;
  const int made = OpenMade(folder, O_DIRECTORY);
  if (made == -1) return errno == EPERM ? -EPERM : 0;
  int result = 0;
  if ((GiveToRequester(made) == -1 && errno == EPERM) ||
      (SetModeOf(made, mode) == -1 && errno == EPERM)) {
    result = -EPERM;
  }
  close(made);
  return result;
}

int PassthroughUnlink(const HostName& file) {
  return HostResult(unlinkat(file.folder(), file.name(), 0));
}

int PassthroughRmdir(const HostName& folder) {
  return HostResult(unlinkat(folder.folder(), folder.name(), AT_REMOVEDIR));
}

int PassthroughSymlink(const char* target, const HostName& link) {
  if (symlinkat(target, link.folder(), link.name()) == -1) return -errno;
  if (ActsAsRequester()) return 0;
  const int made = OpenMade(link);
  if (made == -1) return -errno;
  const int result = HostResult(GiveToRequester(made));
  close(made);
  return result;
}

int PassthroughRename(const HostName& from, const HostName& to) {
  return HostResult(renameat(from.folder(), from.name(), to.folder(), to.name()));
}

// Without AT_SYMLINK_FOLLOW a link to a symbolic link is made, as link() does.
int PassthroughLink(const HostName& from, const HostName& to) {
  return HostResult(linkat(from.folder(), from.name(), to.folder(), to.name(), 0));
}
