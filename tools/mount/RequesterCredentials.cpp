#include "tools/mount/RequesterCredentials.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "tools/mount/GroupsCache.h"
#include "tools/mount/Requester.h"
#include "tools/mount/RequesterGroups.h"

namespace requester_credentials_detail {
namespace {

// The calls that take 32-bit ids on every architecture.
#ifdef SYS_setresuid32
constexpr long kSetresuid = SYS_setresuid32;
constexpr long kSetresgid = SYS_setresgid32;
constexpr long kSetgroups = SYS_setgroups32;
#else
constexpr long kSetresuid = SYS_setresuid;
constexpr long kSetresgid = SYS_setresgid;
constexpr long kSetgroups = SYS_setgroups;
#endif

constexpr long kUnchanged = -1;

// Written once before libfuse starts its threads, read-only afterwards.
std::optional<Credentials> daemonCredentials;

thread_local std::optional<Credentials> current;

// Long enough to cover a burst of one process's requests, short enough for
// a change of groups to show soon.
constexpr auto kGroupsLifetime = std::chrono::milliseconds(100);
constexpr size_t kGroupsKept = 4096;

std::vector<gid_t> GroupsOf(const fuse_context& request) {
  static GroupsCache cache(RequesterGroups, kGroupsLifetime, kGroupsKept);
  return cache.Get(request.pid, request.uid, request.gid, GroupsCache::Clock::now());
}

}  // namespace

const Credentials* Current() {
  return current ? &*current : nullptr;
}

int Become(const Credentials& credentials) {
  if (syscall(kSetgroups, credentials.groups.size(), credentials.groups.data()) == -1 ||
      syscall(kSetresgid, kUnchanged, credentials.gid, kUnchanged) == -1 ||
      syscall(kSetresuid, kUnchanged, credentials.uid, kUnchanged) == -1) {
    return errno;
  }
  return 0;
}

void BecomeDaemon() {
  const Credentials& daemon = *daemonCredentials;
  // uid 0 first: it brings back the capabilities that changing the groups needs.
  if (syscall(kSetresuid, kUnchanged, daemon.uid, kUnchanged) == -1 ||
      syscall(kSetresgid, kUnchanged, daemon.gid, kUnchanged) == -1 ||
      syscall(kSetgroups, daemon.groups.size(), daemon.groups.data()) == -1) {
    std::abort();
  }
}

}  // namespace requester_credentials_detail

namespace detail = requester_credentials_detail;

void CaptureDaemonCredentials() {
  if (geteuid() != 0) return;
  Credentials daemon{geteuid(), getegid(), {}};
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    daemon.groups.resize(count);
    daemon.groups.resize(std::max(getgroups(count, daemon.groups.data()), 0));
  }
  detail::daemonCredentials = std::move(daemon);
}

bool ActsAsRequester() {
  return detail::daemonCredentials.has_value();
}

RequesterCredentials::RequesterCredentials() {
  const fuse_context* request = CurrentRequest();
  if (!ActsAsRequester() || request == nullptr || detail::current) return;
  const Credentials& daemon = *detail::daemonCredentials;
  if (request->uid == daemon.uid && request->gid == daemon.gid) return;
  Credentials requester{request->uid, request->gid, {}};
  // Root passes every group check, so its groups need no reading.
  requester.groups = request->uid == 0 ? daemon.groups : detail::GroupsOf(*request);
  switched_ = true;
  error_ = detail::Become(requester);
  if (error_ != 0) return;
  detail::current = std::move(requester);
}

RequesterCredentials::~RequesterCredentials() {
  if (!switched_) return;
  detail::current.reset();
  detail::BecomeDaemon();
}
