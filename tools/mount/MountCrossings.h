#pragma once

// Where the walks from one starting folder met mounts: the prefixes of their
// paths that ended at a mount. A walk that cannot take its whole path in one
// call that crosses no mount goes from one such place to the next in single
// calls, instead of looking for the mount name by name from the start on
// every request.
//
// They are hints, never trusted: a walk crosses a hinted name as it crosses
// any mount, telling the mount by what it is, and the name may be no mount
// by now. A mount the hints miss is found as before and added. Learned from
// the walks themselves, they need no look at the mount table.

#include <cstddef>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

class MountCrossings {
 public:
  // Where in `path` the first hinted mount ends that ends after `from`,
  // at a name's end; npos when there is none.
  size_t NextCrossing(std::string_view path, size_t from) const;

  // Notes that `crossing` (a prefix of a walked path ending at a name) ended
  // at a mount.
  void Learn(std::string_view crossing);

  // Notes that the calling thread's walk, which tried its whole path in one
  // call first, crossed a mount at `crossing`.
  void Crossed(std::string_view crossing) const;
  // Whether `path` lies below where the calling thread's last walk with these
  // hints crossed a mount: then it crosses that mount too unless it changed,
  // and the walk need not try the whole path in one call first. Requests for
  // the files of one folder come in a row.
  bool BelowLastCrossed(std::string_view path) const;

 private:
  mutable std::shared_mutex guard_;
  std::set<std::string, std::less<>> crossings_;
};
