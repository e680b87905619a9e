#include "tools/mount/GroupsCache.h"

#include <iterator>

GroupsCache::GroupsCache(Reader read, Clock::duration lifetime, size_t capacity)
    : read(read), lifetime(lifetime), capacity(capacity) {}

// A thread that changes its uid or gid misses its old entry. With a lifetime of one second, an
// entry read at t serves until t plus one second.
std::vector<gid_t> GroupsCache::Get(pid_t tid, uid_t uid, gid_t gid, Clock::time_point now) {
  const Key key(tid, uid, gid);
  {
    std::lock_guard lock(mutex);
    auto found = entries.find(key);
    if (found != entries.end() && now - found->second.read_at < lifetime) {
      return found->second.groups;
    }
  }
  // Read without the lock: other threads' requests need not wait for it.
  std::vector<gid_t> groups = read(tid);
  std::lock_guard lock(mutex);
  // Expired entries go first; if all are still fresh, the whole table is dropped, so it never
  // grows past capacity.
  if (entries.size() >= capacity) {
    std::erase_if(entries,
                  [&](const auto& entry) { return now - entry.second.read_at >= lifetime; });
    if (entries.size() >= capacity) entries.clear();
  }
  entries.insert_or_assign(key, Entry{groups, now});
  return groups;
}
