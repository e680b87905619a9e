// The daemon holds a host descriptor for every file open through the mount,
// for all users at once. One user holding many files open (a build, an
// indexer) must leave the other users' opens, creates and listings working.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "MountTestSupport.h"
#include "UserProcess.h"

namespace {

int OpenAndClose(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags, 0644);
  if (fd == -1) return errno;
  return ErrorOf(close(fd));
}

int List(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return errno;
  return ErrorOf(closedir(listing));
}

// The daemon starts with a soft limit far below the files held, as daemons
// usually start with 1,024, and a hard limit above them.
TEST(MountDescriptorLimitTest, OneUserHoldingManyFilesLeavesOthersTheirOpens) {
  constexpr rlim_t kSoftLimit = 256;
  constexpr rlim_t kHardLimit = 4096;
  constexpr int kHeld = 1000;
  MountOptions options = SharedMountOptions(false);
  options.descriptor_limit = rlimit{kSoftLimit, kHardLimit};
  MountedTree tree(options);
  ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root();
  ASSERT_EQ(mkdir(tree.host("many").c_str(), 0777), 0);
  ASSERT_EQ(chmod(tree.host("many").c_str(), 0777), 0);
  const FilesHeldOpen held(tree, "many", kHeld);
  EXPECT_EQ(held.refused(), 0) << "after " << held.count() << " files held open";

  const User other = PlainUser(23521);
  const std::string existing = tree.via("many/0");
  const std::string made = tree.via("many/other");
  const std::string folder = tree.via("many");
  EXPECT_EQ(RunAsUser(other, [&] { return OpenAndClose(existing, O_RDONLY); }), 0);
  EXPECT_EQ(RunAsUser(other, [&] { return OpenAndClose(made, O_CREAT | O_WRONLY); }), 0);
  EXPECT_EQ(RunAsUser(other, [&] { return List(folder); }), 0);
}

}  // namespace
