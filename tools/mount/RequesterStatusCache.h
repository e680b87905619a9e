#pragma once

// The groups and capabilities of requesting threads, remembered briefly.
// Reading a thread's status file costs about as much as the rest of
// switching to its credentials, and a process makes its requests in bursts.
// An entry is kept for one thread id with the uid and gid the kernel sent
// along, and only for a short lifetime: a thread that keeps its uid and gid
// but changes its groups or capabilities (which needs privilege) may be
// served with its former ones for at most that long, and a thread id is not
// reused by the kernel within it. A failed read is not kept.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <tuple>

#include "tools/mount/RequesterStatus.h"

class RequesterStatusCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Reader = int (*)(pid_t tid, uid_t uid, gid_t gid, RequesterPrivileges& privileges);

  RequesterStatusCache(Reader read, Clock::duration lifetime, size_t capacity);

  // 0 and the privileges of the thread, read again when none are kept for it
  // (with this uid and gid) from less than `lifetime` before `now`; or the
  // reader's error.
  int Get(pid_t tid, uid_t uid, gid_t gid, Clock::time_point now, RequesterPrivileges& privileges);

 private:
  using Key = std::tuple<pid_t, uid_t, gid_t>;
  struct Entry {
    RequesterPrivileges privileges;
    Clock::time_point read_at;
  };

  const Reader read;
  const Clock::duration lifetime;
  const size_t capacity;
  std::mutex mutex;
  std::map<Key, Entry> entries;
};
