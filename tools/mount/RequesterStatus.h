#pragma once

// What a request brings beyond its uid and gid: the supplementary groups and
// the effective capabilities of the process behind it. The kernel sends only
// the requester's ids; the rest is read from the status file of the
// requesting thread, which cannot go away (nor its id be reused) while it
// waits for the answer to its request. Its capabilities count only when it
// is in the daemon's own user namespace.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct RequesterPrivileges {
  std::vector<gid_t> groups;
  // A bit per capability, as in the kernel's sets.
  uint64_t capabilities = 0;
  bool operator==(const RequesterPrivileges&) const = default;
};

// The fields of a status file that a request is served with.
struct ThreadStatus {
  // The file-system ids (the last field of "Uid:" and "Gid:"), which the
  // kernel sends along with each request.
  uid_t fs_uid;
  gid_t fs_gid;
  RequesterPrivileges privileges;
};

// The fields of a status file's text; nothing when one of them is missing or
// malformed.
std::optional<ThreadStatus> ParseThreadStatus(std::string_view status);

// Descriptors held for reading status files when the daemon has no other
// left, and the daemon's user namespace. Called once, before serving.
void PrepareStatusReads();

// 0 and the privileges of thread `tid`, whose request came with `uid` and
// `gid`; or the errno that kept the daemon from reading them (EMFILE, ENFILE,
// ENOMEM), when nothing can be said for the requester and its request must
// fail. A thread that has ended, or whose file-system ids are not those of
// the request (its id taken by another thread meanwhile, or its ids changed
// since), gets none; one in another user namespace (or whose namespace cannot
// be told) gets its groups but no capabilities.
int ReadRequesterPrivileges(pid_t tid, uid_t uid, gid_t gid, RequesterPrivileges& privileges);
