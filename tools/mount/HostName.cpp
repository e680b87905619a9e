#include "tools/mount/HostName.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "tools/mount/DescriptorPath.h"

namespace {

// The open flags that openat2 takes: a request's flags may hold others (the
// kernel's own for an exec), which open ignores.
constexpr int kOpenFlags = O_ACCMODE | O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC | O_APPEND |
                           O_NONBLOCK | O_DSYNC | O_SYNC | FASYNC | O_DIRECT | O_DIRECTORY |
                           O_NOFOLLOW | O_NOATIME | O_CLOEXEC | O_TMPFILE;

// openat2 takes a mode only for a file it makes, and only its permission
// bits (a request's mode holds the file type too).
mode_t ModeOfMade(int flags, mode_t mode) {
  const bool makes = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return makes ? mode & 07777 : 0;
}

}  // namespace

HostName::HostName(const char* path) : path_(path) {
  WalkStart start = StartOfWalk(path);
  const size_t last_slash = start.rest.rfind('/');
  if (last_slash == std::string_view::npos) {
    folder_ = std::move(start.folder);
    name_ = start.rest.empty() ? "." : std::string(start.rest);
  } else {
    name_ = std::string(start.rest.substr(last_slash + 1));
    folder_ = WalkBelow(std::move(start.folder), start.rest.substr(0, last_slash),
                        O_PATH | O_DIRECTORY, start.crossings);
  }
  if (folder_.error() == 0 && IsClosedToRequester(folder_)) folder_ = Walked::Failed(EACCES);
}

// Walked as the name's own path is, so that a mount on the name is looked at
// before anything is asked of it.
int HostName::Stat(struct stat& st) const {
  const Walked file =
      WalkBelow(Walked::Lent(folder(), folder_.in_proc()), name_, O_PATH | O_NOFOLLOW);
  if (file.error() != 0) {
    errno = file.error();
    return -1;
  }
  return fstatat(file.descriptor(), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
}

int HostName::Open(int flags, mode_t mode) const {
  const int taken = (flags & kOpenFlags) | O_NOFOLLOW | O_CLOEXEC;
  const int descriptor = OpenWithoutLinks(folder(), name_, taken, ModeOfMade(flags, mode), false);
  if (descriptor != -1 || errno != EXDEV) return descriptor;
  const Walked mounted = CrossMount(folder(), name_, O_PATH | O_NOFOLLOW);
  if (mounted.error() != 0) {
    errno = mounted.error();
    return -1;
  }
  // Reopened through its descriptor's link, which leads to it and nowhere else.
  return open(DescriptorPath(mounted.descriptor()).c_str(), taken & ~O_NOFOLLOW,
              ModeOfMade(flags, mode));
}
