#include "UserProcess.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "MountedTree.h"
#include "tools/mount/ThreadCapabilities.h"

namespace {

constexpr int kCouldNotBecomeUser = 250;

// As `unshare -r`: the process's ids become root in the new user namespace.
// Its /proc entries, where the maps are written, are its own only while it
// is dumpable, as a program that it runs would be after the change of ids.
bool MapIdsToRoot(const User& user) {
  if (prctl(PR_SET_DUMPABLE, 1) != 0) return false;
  const std::string self = "/proc/self/";
  WriteFile(self + "setgroups", "deny");
  WriteFile(self + "uid_map", "0 " + std::to_string(user.uid) + " 1");
  WriteFile(self + "gid_map", "0 " + std::to_string(user.gid) + " 1");
  return geteuid() == 0 && getegid() == 0;
}

}  // namespace

bool BecomeUser(const User& user) {
  // Leaving uid 0 keeps the permitted capabilities, to be made effective after.
  if (user.capabilities && prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
  if (setgroups(user.supplementary.size(), user.supplementary.data()) != 0 ||
      setresgid(user.gid, user.gid, user.gid) != 0 ||
      setresuid(user.uid, user.uid, user.uid) != 0) {
    return false;
  }
  if (user.capabilities) {
    const uint64_t held = *user.capabilities;
    if (SetThreadCapabilities(CapabilitySets{held, held, 0}) != 0) return false;
  }
  return user.unshare == 0 || (unshare(user.unshare) == 0 && MapIdsToRoot(user));
}

pid_t StartAsUser(const User& user, const std::function<int()>& operation) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (!BecomeUser(user)) _exit(kCouldNotBecomeUser);
  umask(0);
  _exit(operation());
}

int FinishAsUser(pid_t child, int timeout_ms) {
  int status = 0;
  if (child <= 0 || WaitForChild(child, timeout_ms, status) == -1 || !WIFEXITED(status) ||
      WEXITSTATUS(status) == kCouldNotBecomeUser) {
    return -1;
  }
  return WEXITSTATUS(status);
}

int RunAsUser(const User& user, const std::function<int()>& operation, int timeout_ms) {
  return FinishAsUser(StartAsUser(user, operation), timeout_ms);
}
