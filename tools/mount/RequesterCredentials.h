#pragma once

// Host calls made for a request run with the requester's credentials when
// the daemon runs as root: its uid and gid as the effective (and so file
// system) ids, its supplementary groups, and its effective capabilities as
// far as the daemon holds them. So the host kernel checks each call as it
// would check the requester's own: a root process without capabilities is
// refused what the host refuses it, and a user's process with a capability
// is allowed what the host allows it.
//
// Only the serving thread changes: ids and capabilities belong to each
// thread on Linux, and they are set with the raw system calls, which act on
// the calling thread, not with the C library's wrappers, which change every
// thread of the process. Because the real and saved uids stay 0, the thread
// keeps the daemon's permitted capabilities and can always change back, and
// no user may signal the daemon. Leaving uid 0 for another effective uid
// clears every effective capability of the thread (not only those of the
// file system, as a change of the file-system uid alone would), and going
// back to uid 0 restores them; a change between two uids of 0 or two others
// does neither, so the effective set is always set explicitly last.
//
// A thread keeps the credentials of the request it served last, and changes
// them only when the next request's differ: while one user works, no request
// costs a system call for its credentials. Everything that is no user's
// request (start and end, locks that may start the lock server, what the
// kernel sends without a requester) takes the daemon's own first, except
// releases, which only close descriptors. A thread that libfuse starts
// inherits the credentials of the thread that started it, whoever's they
// are: it counts as holding unknown ones, and its first request switches it
// fully. An idle thread with a user's ids makes no host call, cannot be
// signalled or traced by that user (its real and saved uids are 0, and the
// process is not dumpable once a thread has changed its ids), and starts no
// other thread, lock server or trace writer with them.
//
// A daemon that does not run as root cannot take anyone's ids, and acts
// with its own.

#include <sys/types.h>

#include <cstdint>
#include <vector>

// Records the daemon's own credentials: called once, before serving.
void CaptureDaemonCredentials();

// Whether requests run with their requesters' credentials.
bool ActsAsRequester();

struct Credentials {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  // Effective capabilities, a bit per capability.
  uint64_t capabilities;
  bool operator==(const Credentials&) const = default;
};

// While it lives, the calling thread holds the credentials of the request it
// serves: the requester's, or the daemon's for a request without one (nothing
// changes in a daemon that acts as itself). The thread keeps them after.
class RequesterCredentials {
 public:
  RequesterCredentials();
  ~RequesterCredentials();
  RequesterCredentials(const RequesterCredentials&) = delete;
  RequesterCredentials& operator=(const RequesterCredentials&) = delete;

  // 0, or the errno that kept the thread from taking the requester's
  // credentials (the request must then fail: the thread is the daemon).
  int error() const { return error_; }

 private:
  Credentials requester_{};
  bool serving_ = false;
  int error_ = 0;
};

// Makes the calling thread hold the daemon's own credentials, for work that
// is no user's request; a failure ends the process.
void HoldDaemonCredentials();
