// The threads that serve users are the daemon's own, and the kernel lets a
// process into its own /proc entries without the checks it makes for
// others. Through the mount a user must still be refused the daemon's
// descriptors, as on the host, where the daemon is root's and not dumpable.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "MountTestSupport.h"
#include "UserProcess.h"

namespace {

int ListError(const std::string& dir) {
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return errno;
  closedir(stream);
  return 0;
}

int LinkError(const std::string& link) {
  char target[256];
  return ErrorOf(readlink(link.c_str(), target, sizeof target));
}

using MountDaemonProcessTest = ParamMountFixture<bool, SharedMountOptions>;

// Also for a user in a user namespace of its own, which holds every
// capability there, CAP_SYS_PTRACE included, and none over the daemon.
TEST_P(MountDaemonProcessTest, AUserSeesNoneOfTheDaemonsDescriptors) {
  const struct {
    const char* what;
    User user;
  } users[] = {
      {"a user", PlainUser(23501)},
      {"unshare -Ur", InOwnNamespaces(1001)},
      {"unshare -Urm", InOwnNamespaces(1001, CLONE_NEWUSER | CLONE_NEWNS)},
  };
  const std::string own = "/proc/" + std::to_string(tree.daemon());
  const std::string via = tree.mountpoint() + own;
  for (const auto& [what, user] : users) {
    SCOPED_TRACE(what);
    if (user.unshare != 0 && !kChildrenMayMakeUserNamespaces) continue;
    // What the host answers the user is the reference.
    ASSERT_EQ(RunAsUser(user, [&] { return ListError(own + "/fd"); }), EACCES);
    EXPECT_EQ(RunAsUser(user, [&] { return ListError(via + "/fd"); }), EACCES);
    EXPECT_EQ(RunAsUser(user, [&] { return LinkError(via + "/fd/0"); }), EACCES);
    EXPECT_EQ(
        RunAsUser(user, [&] { return LinkError(via + "/task/" + own.substr(6) + "/fd/0"); }),
        EACCES);
    // The process itself stays in view.
    EXPECT_EQ(RunAsUser(user, [&] { return ErrorOf(access(via.c_str(), F_OK)); }), 0);
  }
  // Root may look inside.
  EXPECT_EQ(ListError(via + "/fd"), 0);
}

// The entries are the same reached by another path: a process file system
// mounted elsewhere, or a bind mount of the daemon's own entry or of a
// folder inside it.
TEST_P(MountDaemonProcessTest, EntriesReachedByAnotherPathStayClosed) {
  const User alice = PlainUser(23501);
  const std::string pid = std::to_string(tree.daemon());
  const MountedOnFolder processes("proc", tree.root() + "/processes", "proc");
  const MountedOnFolder own_entry("/proc/" + pid, tree.root() + "/own-entry");
  const MountedOnFolder own_descriptors("/proc/" + pid + "/fd", tree.root() + "/own-descriptors");
  ASSERT_TRUE(processes.mounted() && own_entry.mounted() && own_descriptors.mounted());
  const std::string via_processes = tree.mountpoint() + tree.root() + "/processes/" + pid;
  const std::string via_own_entry = tree.mountpoint() + tree.root() + "/own-entry";
  EXPECT_EQ(RunAsUser(alice, [&] { return ListError(via_processes + "/fd"); }), EACCES);
  EXPECT_EQ(RunAsUser(alice, [&] { return LinkError(via_processes + "/fd/0"); }), EACCES);
  EXPECT_EQ(RunAsUser(alice, [&] { return ListError(via_own_entry + "/fd"); }), EACCES);
  EXPECT_EQ(RunAsUser(alice, [&] { return LinkError(via_own_entry + "/task/" + pid + "/fd/0"); }),
            EACCES);
  const std::string via_own_descriptors = tree.mountpoint() + tree.root() + "/own-descriptors";
  EXPECT_EQ(RunAsUser(alice, [&] { return ListError(via_own_descriptors); }), EACCES);
  EXPECT_EQ(RunAsUser(alice, [&] { return LinkError(via_own_descriptors + "/0"); }), EACCES);
  EXPECT_EQ(RunAsUser(alice, [&] { return ErrorOf(access(via_processes.c_str(), F_OK)); }), 0);
  EXPECT_EQ(ListError(via_processes + "/fd"), 0);
  EXPECT_EQ(ListError(via_own_descriptors), 0);
}

INSTANTIATE_TEST_SUITE_P(Checks, MountDaemonProcessTest, ::testing::Bool(), CheckerName);

}  // namespace
