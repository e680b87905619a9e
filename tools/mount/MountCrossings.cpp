#include "tools/mount/MountCrossings.h"

#include <climits>

namespace {

// Mounts come and go (a user may mount on folders of their own), so the
// hints are bounded: when they are full they start over, and the walks
// learn again the mounts they still meet.
constexpr size_t kMostCrossings = 256;
// A longer prefix is not worth keeping: its walk takes several calls anyway.
constexpr size_t kLongestCrossing = PATH_MAX - 1;

// How many walks in a row may take a thread's last crossing as known: the
// mount may have gone, and then the next walk finds out in one call.
constexpr int kWalksTrustingLastCrossed = 64;

// Where the calling thread's last walk crossed a mount, and with which hints.
struct LastCrossed {
  const MountCrossings* crossings = nullptr;
  std::string prefix;
  int walks_left = 0;
};
thread_local LastCrossed lastCrossed;

}  // namespace

size_t MountCrossings::NextCrossing(std::string_view path, size_t from) const {
  const std::shared_lock lock(guard_);
  if (crossings_.empty()) return std::string_view::npos;
  for (size_t end = from; end < path.size() && end <= kLongestCrossing; ++end) {
    end = std::min(path.find('/', end), path.size());
    if (end > from && crossings_.contains(path.substr(0, end))) return end;
  }
  return std::string_view::npos;
}

void MountCrossings::Learn(std::string_view crossing) {
  if (crossing.size() > kLongestCrossing) return;
  const std::unique_lock lock(guard_);
  if (crossings_.size() >= kMostCrossings) crossings_.clear();
  crossings_.emplace(crossing);
}

void MountCrossings::Crossed(std::string_view crossing) const {
  lastCrossed.crossings = this;
  lastCrossed.prefix.assign(crossing);
  lastCrossed.walks_left = kWalksTrustingLastCrossed;
}

bool MountCrossings::BelowLastCrossed(std::string_view path) const {
  const std::string& prefix = lastCrossed.prefix;
  const bool below = lastCrossed.crossings == this && lastCrossed.walks_left > 0 &&
                     path.starts_with(prefix) &&
                     (path.size() == prefix.size() || path[prefix.size()] == '/');
  if (below) --lastCrossed.walks_left;
  return below;
}
