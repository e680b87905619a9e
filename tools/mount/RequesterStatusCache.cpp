/*
 * Privileges are served from a map keyed by thread id, uid and gid. The reader is called only when
 * there is no entry or the entry is stale, and each successful read is stored stamped with the
 * caller's `now`.
 */
#include "tools/mount/RequesterStatusCache.h"

#include <iterator>

RequesterStatusCache::RequesterStatusCache(Reader read, Clock::duration lifetime, size_t capacity)
    : read(read), lifetime(lifetime), capacity(capacity) {}

int RequesterStatusCache::Get(pid_t tid, uid_t uid, gid_t gid, Clock::time_point now,
                              RequesterPrivileges& privileges) {
  const Key key(tid, uid, gid);
  {
    std::lock_guard lock(mutex);
    auto found = entries.find(key);
    // An entry exactly `lifetime` old counts as stale, the same test the sweep below uses to erase
    // entries.
    if (found != entries.end() && now - found->second.read_at < lifetime) {
      privileges = found->second.privileges;
      return 0;
    }
  }
  // Read without the lock: other threads' requests need not wait for it.
  const int error = read(tid, uid, gid, privileges);
  if (error != 0) return error;
  std::lock_guard lock(mutex);
  // When full, stale entries go first; if all are still fresh the whole map is dropped, so with
  // capacity 2 and two fresh entries the new one ends up alone.
  if (entries.size() >= capacity) {
    std::erase_if(entries,
                  [&](const auto& entry) { return now - entry.second.read_at >= lifetime; });
    if (entries.size() >= capacity) entries.clear();
  }
  entries.insert_or_assign(key, Entry{privileges, now});
  return 0;
}
