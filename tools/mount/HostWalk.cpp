#include "tools/mount/HostWalk.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "tools/mount/DaemonProcessEntries.h"
#include "tools/mount/OwnMount.h"

namespace {

// The longest path the host takes in one call, its terminating zero aside.
constexpr size_t kLongestStep = PATH_MAX - 1;
constexpr uint64_t kNoLinks = RESOLVE_NO_SYMLINKS;
constexpr int kFolder = O_PATH | O_DIRECTORY;

// The host root, opened by the first walk, never closed.
const Walked& HostRoot() {
  static const Walked root = [] {
    const int descriptor = open("/", kFolder | O_CLOEXEC);
    return Walked::Lent(descriptor, IsOnProcessFileSystem(descriptor));
  }();
  return root;
}

// Where the next step from `from` ends: after one name, or after as many
// whole names as the host takes in one call.
size_t StepEnd(std::string_view rest, size_t from, bool one_name) {
  size_t end = std::min(rest.find('/', from), rest.size());
  while (!one_name && end < rest.size()) {
    const size_t next = std::min(rest.find('/', end + 1), rest.size());
    if (next - from > kLongestStep) break;
    end = next;
  }
  return end;
}

std::string_view WithoutSlashesAround(std::string_view text) {
  const size_t first = text.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('/') - first + 1);
}

}  // namespace

int OpenWithoutLinks(int folder, std::string_view path, int flags, mode_t mode, bool may_cross) {
  const std::string text(path);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = mode;
  how.resolve = kNoLinks | (may_cross ? 0 : RESOLVE_NO_XDEV);
  return static_cast<int>(syscall(SYS_openat2, folder, text.c_str(), &how, sizeof how));
}

Walked::~Walked() {
  if (owned_) close(descriptor_);
}

Walked::Walked(Walked&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      owned_(std::exchange(other.owned_, false)),
      in_proc_(other.in_proc_),
      error_(other.error_) {}

Walked& Walked::operator=(Walked&& other) noexcept {
  if (this != &other) {
    if (owned_) close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    owned_ = std::exchange(other.owned_, false);
    in_proc_ = other.in_proc_;
    error_ = other.error_;
  }
  return *this;
}

WalkStart StartOfWalk(const char* path) {
  if (path == nullptr || *path == '\0') return {Walked::Failed(ENOENT), {}};
  const std::string_view rest = WithoutSlashesAround(path);
  if (*path == '/') {
    const Walked& root = HostRoot();
    if (root.descriptor() == -1) return {Walked::Failed(ENOENT), {}};
    return {Walked::Lent(root.descriptor(), root.in_proc()), rest};
  }
  const int working = open(".", kFolder | O_CLOEXEC);
  if (working == -1) return {Walked::Failed(errno), {}};
  return {Walked::Opened(working, IsOnProcessFileSystem(working)), rest};
}

// One call that crosses no mount walks the whole path, unless it is too
// long for one call or starts in /proc, whose folders are each looked at.
// Otherwise the walk goes in steps as long as the host takes, name by name
// from where a step meets a mount until it is crossed.
Walked WalkBelow(Walked start, std::string_view rest, int last_flags) {
  if (start.error() != 0 || rest.empty()) return start;
  bool name_by_name = false;
  if (!start.in_proc() && rest.size() <= kLongestStep) {
    const int descriptor =
        OpenWithoutLinks(start.descriptor(), rest, last_flags, 0, false);
    if (descriptor != -1) return Walked::Opened(descriptor, false);
    if (errno != EXDEV) return Walked::Failed(errno);
    name_by_name = true;
  }
  Walked current = std::move(start);
  size_t from = 0;
  while (from < rest.size()) {
    if (rest[from] == '/') {
      ++from;
      continue;
    }
    if (IsClosedToRequester(current)) return Walked::Failed(EACCES);
    const size_t end = StepEnd(rest, from, name_by_name || current.in_proc());
    const std::string_view step = rest.substr(from, end - from);
    const int flags = end == rest.size() ? last_flags : kFolder;
    const int descriptor =
        OpenWithoutLinks(current.descriptor(), step, flags, 0, false);
    if (descriptor != -1) {
      current = Walked::Opened(descriptor, current.in_proc());
    } else if (errno != EXDEV) {
      return Walked::Failed(errno);
    } else if (step.find('/') != std::string_view::npos) {
      name_by_name = true;
      continue;
    } else {
      current = CrossMount(current.descriptor(), step, flags);
      if (current.error() != 0) return current;
      name_by_name = false;
    }
    from = end;
  }
  return current;
}

// Opening the mount's root as O_PATH asks nothing of its file system, and
// neither does telling which mount it is.
Walked CrossMount(int folder, std::string_view name, int flags) {
  const int descriptor = OpenWithoutLinks(folder, name, flags | O_PATH, 0, true);
  if (descriptor == -1) return Walked::Failed(errno);
  const MountMet met = WhichMount(descriptor);
  if (met == MountMet::kOther) {
    const bool in_proc = IsOnProcessFileSystem(descriptor);
    if (in_proc && DaemonProcessEntriesClosed() && IsInBoundDaemonProcessEntry(descriptor)) {
      close(descriptor);
      return Walked::Failed(EACCES);
    }
    return Walked::Opened(descriptor, in_proc);
  }
  close(descriptor);
  if (met == MountMet::kOwnInside) return Walked::Failed(ELOOP);
  if (met == MountMet::kUntold) return Walked::Failed(EIO);
  if (const int error = SearchAboveCoveredFolder(); error != 0) return Walked::Failed(error);
  return Walked::Lent(CoveredFolder(), false);
}

bool IsClosedToRequester(const Walked& folder) {
  return folder.in_proc() && DaemonProcessEntriesClosed() &&
         IsDaemonProcessFolder(folder.descriptor());
}
