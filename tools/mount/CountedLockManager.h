#pragma once

// Record locks go through libfuse's lock manager, which keeps a socket in the
// daemon for each lock owner (a locking process) from its first lock until
// it unlocks the whole of every file it locked through, and one more for
// each lock while it waits. Both count in the share of the user whose
// request made them, so that one user's lockers cannot take every
// descriptor either; a lock that would need one beyond the share fails with
// ENOLCK, as the host fails a lock it has no room for.
//
// The manager's table of owners cannot be read, so this keeps a copy of it by
// the manager's rules, changed while the manager acts on the same request.
// Where the manager fails inside (no memory, no socket), the copy may count
// an owner that is gone until its next unlock of the whole file, never miss
// one that exists.

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "tools/mount/UserDescriptorShare.h"

class CountedLockManager {
 public:
  explicit CountedLockManager(UserDescriptorShare& share);
  CountedLockManager(const CountedLockManager&) = delete;
  CountedLockManager& operator=(const CountedLockManager&) = delete;

  // The daemon's, counting in the daemon's share.
  static CountedLockManager& Instance();

  // What ulockmgr_op does on the descriptor for the owner, for the requester:
  // root and threads without a request are never refused nor counted.
  int Apply(int descriptor, int command, struct flock& lock, uint64_t owner,
            std::optional<uid_t> requester);

 private:
  struct Owner {
    // The user whose share holds the owner's socket, if any.
    std::optional<uid_t> counted;
    // The descriptors it has locked through, each with its locks that wait:
    // an unlock of the whole file leaves a descriptor with waiting locks.
    std::unordered_map<int, unsigned> waiting;
  };

  // Acts without waiting, with the mutex held.
  int ApplyNow(int descriptor, int command, struct flock& lock, uint64_t owner,
               std::optional<uid_t> counted);

  std::mutex mutex;
  UserDescriptorShare& share;
  std::unordered_map<uint64_t, Owner> owners;
};
