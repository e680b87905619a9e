#pragma once

// Acting as another user in a child process, with the ids that
// `setpriv --reuid --regid --clear-groups` (or `--groups`) would give it,
// the capabilities `--inh-caps` and `--ambient-caps` would, and the
// namespaces `unshare -Ur` (or `-Urm`) would make for it after.

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "HangLimit.h"

struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> supplementary = {};
  // The capabilities the process holds, a bit per capability; without them,
  // those the ids bring (all for uid 0, none for others).
  std::optional<uint64_t> capabilities = std::nullopt;
  // Namespaces made after taking the ids (CLONE_NEWUSER, with CLONE_NEWNS or
  // not): in its own user namespace the process is root, its ids mapped to
  // 0 there, and holds every capability within it.
  int unshare = 0;
};

// A process with more than one thread cannot make a user namespace, and
// ThreadSanitizer keeps a thread of its own in every forked child.
#ifdef __SANITIZE_THREAD__
constexpr bool kChildrenMayMakeUserNamespaces = false;
#else
constexpr bool kChildrenMayMakeUserNamespaces = true;
#endif

// A user whose gid is its uid, without supplementary groups.
inline User PlainUser(uid_t uid) {
  return User{uid, static_cast<gid_t>(uid)};
}

// A plain user who has then made namespaces of its own: `unshare -Ur` by
// default, `unshare -Urm` with CLONE_NEWNS added.
inline User InOwnNamespaces(uid_t uid, int unshare = CLONE_NEWUSER) {
  User user = PlainUser(uid);
  user.unshare = unshare;
  return user;
}

// Sets the calling process's groups, gid, uid (real, effective, saved) and
// capabilities, then makes its namespaces.
bool BecomeUser(const User& user);

// Runs `operation` as the user in a child process with umask 0, and gives
// what it returns (meant to be an errno, 0 for success, below 250), or -1
// when the child could not become the user or did not finish in time.
int RunAsUser(const User& user, const std::function<int()>& operation,
              int timeout_ms = kHangLimitMs);

// The same, started in the background: Start gives the child's pid, Finish
// its result as above.
pid_t StartAsUser(const User& user, const std::function<int()>& operation);
int FinishAsUser(pid_t child, int timeout_ms = kHangLimitMs);
