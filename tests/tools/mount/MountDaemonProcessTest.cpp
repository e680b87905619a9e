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

TEST_P(MountDaemonProcessTest, AUserSeesNoneOfTheDaemonsDescriptors) {
  const User alice = PlainUser(23501);
  const std::string own = "/proc/" + std::to_string(tree.daemon());
  const std::string via = tree.mountpoint() + own;
  // What the host answers alice is the reference.
  ASSERT_EQ(RunAsUser(alice, [&] { return ListError(own + "/fd"); }), EACCES);
  EXPECT_EQ(RunAsUser(alice, [&] { return ListError(via + "/fd"); }), EACCES);
  EXPECT_EQ(RunAsUser(alice, [&] { return LinkError(via + "/fd/0"); }), EACCES);
  EXPECT_EQ(RunAsUser(alice, [&] { return LinkError(via + "/task/" + own.substr(6) + "/fd/0"); }),
            EACCES);
  // The process itself stays in view, and root may look inside.
  EXPECT_EQ(RunAsUser(alice, [&] { return ErrorOf(access(via.c_str(), F_OK)); }), 0);
  EXPECT_EQ(ListError(via + "/fd"), 0);
}

INSTANTIATE_TEST_SUITE_P(Checks, MountDaemonProcessTest, ::testing::Bool(), CheckerName);

}  // namespace
