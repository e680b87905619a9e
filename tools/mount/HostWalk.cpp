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

// The mounts that the walks from the host root, and from the working
// folder, met.
MountCrossings crossingsFromRoot;
MountCrossings crossingsFromWorking;

std::string_view WithoutSlashesAround(std::string_view text) {
  const size_t first = text.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// Where the walk from `from` goes next: a step as long as the host takes
// (one name where `one_name`), cut short before a hinted mount, or that
// mount's name itself, to be crossed.
struct Step {
  size_t end;
  bool crosses;
};
Step NextStep(std::string_view rest, size_t from, bool one_name, const MountCrossings* crossings) {
  const size_t end = StepEnd(rest, from, one_name);
  const size_t crossing =
      crossings == nullptr ? std::string_view::npos : crossings->NextCrossing(rest, from);
  if (crossing == std::string_view::npos) return {end, false};
  const size_t slash_before = rest.rfind('/', crossing - 1);
  if (slash_before == std::string_view::npos || slash_before < from) return {crossing, true};
  return {std::min(end, slash_before), false};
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
    return {Walked::Lent(root.descriptor(), root.in_proc()), rest, &crossingsFromRoot};
  }
  const int working = open(".", kFolder | O_CLOEXEC);
  if (working == -1) return {Walked::Failed(errno), {}};
  return {Walked::Opened(working, IsOnProcessFileSystem(working)), rest, &crossingsFromWorking};
}

// One call that crosses no mount walks the whole path, unless it is too
// long for one call or starts in /proc, whose folders are each looked at.
// Otherwise the walk goes in steps as long as the host takes, up to each
// mount the hints know of, and name by name from where a step meets a mount
// they miss until it is crossed.
Walked WalkBelow(Walked start, std::string_view rest, int last_flags, MountCrossings* crossings) {
  if (start.error() != 0 || rest.empty()) return start;
  bool name_by_name = false;
  const bool crosses_as_last = crossings != nullptr && crossings->BelowLastCrossed(rest);
  if (!start.in_proc() && rest.size() <= kLongestStep && !crosses_as_last) {
    const int descriptor = OpenWithoutLinks(start.descriptor(), rest, last_flags, 0, false);
    if (descriptor != -1) return Walked::Opened(descriptor, false);
    if (errno != EXDEV) return Walked::Failed(errno);
    // Some mount lies on the way: where the hints say, else it is looked for.
    name_by_name =
        crossings == nullptr || crossings->NextCrossing(rest, 0) == std::string_view::npos;
  }
  Walked current = std::move(start);
  size_t from = 0;
  while (from < rest.size()) {
    if (rest[from] == '/') {
      ++from;
      continue;
    }
    if (IsClosedToRequester(current)) return Walked::Failed(EACCES);
    const Step step = NextStep(rest, from, name_by_name || current.in_proc(), crossings);
    const std::string_view names = rest.substr(from, step.end - from);
    const int flags = step.end == rest.size() ? last_flags : kFolder;
    const int descriptor =
        step.crosses ? -1 : OpenWithoutLinks(current.descriptor(), names, flags, 0, false);
    if (descriptor != -1) {
      current = Walked::Opened(descriptor, current.in_proc());
    } else if (!step.crosses && errno != EXDEV) {
      return Walked::Failed(errno);
    } else if (names.find('/') != std::string_view::npos) {
      name_by_name = true;
      continue;
    } else {
      if (!step.crosses && crossings != nullptr) crossings->Learn(rest.substr(0, step.end));
      current = CrossMount(current.descriptor(), names, flags);
      if (current.error() != 0) return current;
      if (crossings != nullptr && !crosses_as_last) crossings->Crossed(rest.substr(0, step.end));
      name_by_name = false;
    }
    from = step.end;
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
