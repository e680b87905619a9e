#include "tools/mount/RequesterCredentials.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "tools/mount/Requester.h"
#include "tools/mount/RequesterStatusCache.h"
#include "tools/mount/ThreadCapabilities.h"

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

// What changing ids and groups needs in the effective set.
constexpr uint64_t kChangeIds = uint64_t{1} << CAP_SETUID | uint64_t{1} << CAP_SETGID;

// Written once before libfuse starts its threads, read-only afterwards.
std::optional<Credentials> daemonCredentials;
CapabilitySets daemonCapabilities;

// What the thread holds; nothing when unknown (a thread that has not switched
// yet, or whose last switch failed half-way).
thread_local std::optional<Credentials> held;
// The credentials of the request the thread serves.
thread_local const Credentials* serving = nullptr;

// Long enough to cover a burst of one process's requests, short enough for
// a change of groups or capabilities to show soon.
constexpr auto kStatusLifetime = std::chrono::milliseconds(100);
constexpr size_t kStatusesKept = 4096;

int PrivilegesOf(const fuse_context& request, RequesterPrivileges& privileges) {
  static RequesterStatusCache cache(ReadRequesterPrivileges, kStatusLifetime, kStatusesKept);
  return cache.Get(request.pid, request.uid, request.gid, RequesterStatusCache::Clock::now(),
                   privileges);
}

int SetEffective(uint64_t effective) {
  CapabilitySets sets = daemonCapabilities;
  sets.effective = effective;
  return SetThreadCapabilities(sets);
}

int Switch(const std::optional<Credentials>& from, const Credentials& to) {
  auto differs = [&](auto field) { return !from || (*from).*field != to.*field; };
  const bool ids =
      differs(&Credentials::uid) || differs(&Credentials::gid) || differs(&Credentials::groups);
  if (ids && (!from || (from->capabilities & kChangeIds) != kChangeIds)) {
    if (const int error = SetEffective(daemonCapabilities.permitted); error != 0) return error;
  }
  if ((differs(&Credentials::groups) &&
       syscall(kSetgroups, to.groups.size(), to.groups.data()) == -1) ||
      (differs(&Credentials::gid) && syscall(kSetresgid, kUnchanged, to.gid, kUnchanged) == -1) ||
      (differs(&Credentials::uid) && syscall(kSetresuid, kUnchanged, to.uid, kUnchanged) == -1)) {
    return errno;
  }
  return SetEffective(to.capabilities);
}

}  // namespace

const Credentials& Daemon() {
  return *daemonCredentials;
}

int Hold(const Credentials& credentials) {
  if (held && *held == credentials) return 0;
  const std::optional<Credentials> before = std::exchange(held, std::nullopt);
  const int error = Switch(before, credentials);
  if (error == 0) held = credentials;
  return error;
}

void HoldOrEnd(const Credentials& credentials) {
  if (Hold(credentials) != 0) std::abort();
}

}  // namespace requester_credentials_detail

namespace detail = requester_credentials_detail;

void CaptureDaemonCredentials() {
  if (geteuid() != 0) return;
  CapabilitySets capabilities;
  if (GetThreadCapabilities(capabilities) != 0) return;
  Credentials daemon{geteuid(), getegid(), {}, capabilities.effective};
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    daemon.groups.resize(count);
    daemon.groups.resize(std::max(getgroups(count, daemon.groups.data()), 0));
  }
  PrepareStatusReads();
  detail::daemonCapabilities = capabilities;
  detail::daemonCredentials = std::move(daemon);
}

bool ActsAsRequester() {
  return detail::daemonCredentials.has_value();
}

RequesterCredentials::RequesterCredentials() {
  if (!ActsAsRequester() || detail::serving != nullptr) return;
  const fuse_context* request = CurrentRequest();
  // A request without a requester (pid 0) comes from the kernel itself.
  if (request == nullptr || request->pid == 0) {
    requester_ = detail::Daemon();
  } else {
    RequesterPrivileges privileges;
    error_ = detail::PrivilegesOf(*request, privileges);
    if (error_ != 0) return;
    requester_ = Credentials{request->uid, request->gid, std::move(privileges.groups),
                             privileges.capabilities & detail::daemonCapabilities.permitted};
  }
  error_ = detail::Hold(requester_);
  if (error_ != 0) {
    // Half switched, the thread must not wait for its next request so.
    HoldDaemonCredentials();
    return;
  }
  serving_ = true;
  detail::serving = &requester_;
}

RequesterCredentials::~RequesterCredentials() {
  if (serving_) detail::serving = nullptr;
}

void HoldDaemonCredentials() {
  if (ActsAsRequester()) detail::HoldOrEnd(detail::Daemon());
}
