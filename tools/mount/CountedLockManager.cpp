#include "tools/mount/CountedLockManager.h"

#include <cerrno>

extern "C" {
#include <ulockmgr.h>
}

namespace {

// The uid whose share a request's sockets count in: none for root, who could
// raise the daemon's limit anyway, nor for a thread without a request.
std::optional<uid_t> CountedUid(std::optional<uid_t> requester) {
  if (requester && *requester == 0) return std::nullopt;
  return requester;
}

bool UnlocksWholeFile(int command, const struct flock& lock) {
  return command == F_SETLK && lock.l_type == F_UNLCK && lock.l_whence == SEEK_SET &&
         lock.l_start == 0 && lock.l_len == 0;
}

}  // namespace

CountedLockManager::CountedLockManager(UserDescriptorShare& share) : share(share) {}

CountedLockManager& CountedLockManager::Instance() {
  static CountedLockManager instance(UserDescriptorShare::Instance());
  return instance;
}

int CountedLockManager::Apply(int descriptor, int command, struct flock& lock, uint64_t owner,
                              std::optional<uid_t> requester) {
  const std::optional<uid_t> counted = CountedUid(requester);
  // An unlock never waits: the manager takes it as F_SETLK.
  if (command == F_SETLKW && lock.l_type == F_UNLCK) command = F_SETLK;
  std::unique_lock guard(mutex);
  if (command != F_SETLKW) return ApplyNow(descriptor, command, lock, owner, counted);

  // The manager lets other requests in while a lock waits, so its owner is
  // made, and the share taken for it, by trying the lock first without
  // waiting, as the manager itself does first.
  struct flock attempt = lock;
  const int tried = ApplyNow(descriptor, F_SETLK, attempt, owner, counted);
  if (tried != -EAGAIN && tried != -EACCES) return tried;
  // The host refused the lock, so the manager holds the owner and descriptor.
  if (counted && !share.Take(*counted)) return -ENOLCK;
  unsigned& waits = owners.at(owner).waiting.at(descriptor);
  ++waits;
  guard.unlock();
  const int result = ulockmgr_op(descriptor, F_SETLKW, &lock, &owner, sizeof owner);
  guard.lock();
  // Still there: an unlock of the whole file keeps a descriptor that waits.
  --waits;
  if (counted) share.GiveBack(*counted);
  return result;
}

int CountedLockManager::ApplyNow(int descriptor, int command, struct flock& lock, uint64_t owner,
                                 std::optional<uid_t> counted) {
  auto found = owners.find(owner);
  const bool makes_owner = found == owners.end() && command != F_GETLK && lock.l_type != F_UNLCK;
  if (makes_owner && counted && !share.Take(*counted)) return -ENOLCK;
  const bool unlocks_all = UnlocksWholeFile(command, lock);
  const int result = ulockmgr_op(descriptor, command, &lock, &owner, sizeof owner);
  if (makes_owner) found = owners.emplace(owner, Owner{counted, {}}).first;
  if (found == owners.end()) return result;
  std::unordered_map<int, unsigned>& waiting = found->second.waiting;
  if (!unlocks_all) {
    waiting.try_emplace(descriptor, 0);
    return result;
  }
  const auto entry = waiting.find(descriptor);
  if (entry != waiting.end() && entry->second == 0) waiting.erase(entry);
  if (waiting.empty()) {
    // The manager has closed the owner's socket.
    if (found->second.counted) share.GiveBack(*found->second.counted);
    owners.erase(found);
  }
  return result;
}
