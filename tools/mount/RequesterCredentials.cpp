#include "tools/mount/RequesterCredentials.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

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

int SetEffectiveIds(const Credentials& credentials) {
  if (syscall(kSetgroups, credentials.groups.size(), credentials.groups.data()) == -1 ||
      syscall(kSetresgid, kUnchanged, credentials.gid, kUnchanged) == -1 ||
      syscall(kSetresuid, kUnchanged, credentials.uid, kUnchanged) == -1) {
    return errno;
  }
  return 0;
}

}  // namespace

const Credentials* Current() {
  return current ? &*current : nullptr;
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

int Become(const Credentials& credentials) {
  return SetEffectiveIds(credentials);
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
  requester.groups = request->uid == 0 ? daemon.groups : RequesterGroups(request->pid);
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
