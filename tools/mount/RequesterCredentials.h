#pragma once

// Host calls made for a request run with the requester's credentials when
// the daemon runs as root: its uid and gid as the effective (and so file
// system) ids, and its supplementary groups. Only the serving thread
// changes: the ids are set with the raw system calls, which act on the
// calling thread, not with the C library's wrappers, which change every
// thread of the process. Because the real and saved uids stay 0, the thread
// can always change back, and no user may signal the daemon. Leaving uid 0
// for another effective uid clears every effective capability of the thread
// (not only those of the file system, as a change of the file-system uid
// alone would: CAP_SYS_ADMIN would still set "trusted." attributes and
// CAP_SETFCAP file capabilities), so the host kernel checks each call as it
// would check the requester's own; going back to uid 0 restores them.
//
// A daemon that does not run as root cannot take anyone's ids, and acts
// with its own.

#include <sys/types.h>

#include <cstdlib>
#include <vector>

// Records the daemon's own credentials: called once, before serving.
void CaptureDaemonCredentials();

// Whether requests run with their requesters' credentials.
bool ActsAsRequester();

struct Credentials {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// While it lives, the calling thread holds the credentials of the request it
// serves (nothing changes on a thread that serves none, or in a daemon that
// acts as itself). At the end of its scope the thread is the daemon again.
class RequesterCredentials {
 public:
  RequesterCredentials();
  ~RequesterCredentials();
  RequesterCredentials(const RequesterCredentials&) = delete;
  RequesterCredentials& operator=(const RequesterCredentials&) = delete;

  // 0, or the errno that kept the thread from taking the requester's ids
  // (the request must then fail: the thread is still the daemon).
  int error() const { return error_; }

 private:
  bool switched_ = false;
  int error_ = 0;
};

// Within a RequesterCredentials scope: runs `step` as the daemon, then takes
// the requester's credentials again. For the one host call that the host
// makes with its own privilege for a user (clearing set-id bits on write).
template <typename Step>
auto AsDaemon(Step step);

namespace requester_credentials_detail {
// The credentials the thread holds for a requester, or null.
const Credentials* Current();
// A failure to become the daemon again ends the process: the thread must not
// serve anything else with someone's ids.
void BecomeDaemon();
// 0, or errno with the thread's ids partly changed.
int Become(const Credentials& credentials);
}  // namespace requester_credentials_detail

template <typename Step>
auto AsDaemon(Step step) {
  namespace detail = requester_credentials_detail;
  const Credentials* requester = detail::Current();
  if (requester == nullptr) return step();
  detail::BecomeDaemon();
  struct Restore {
    const Credentials& requester;
    ~Restore() {
      if (detail::Become(requester) != 0) std::abort();
    }
  } restore{*requester};
  return step();
}
