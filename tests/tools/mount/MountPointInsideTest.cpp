// The mount shows the host tree from its root, and so its own mount point.
// Through the mount, that path must show the folder the mount covers, as the
// host has it, and never lead back into the mount: a daemon serving one
// request at a time would wait for itself there forever.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "MountTestSupport.h"
#include "UserProcess.h"

namespace {

constexpr const char* kCoveredFile = "covered-by-the-mount";

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return {"(not listed)"};
  while (dirent* entry = readdir(stream)) names.insert(entry->d_name);
  closedir(stream);
  return names;
}

// Exit codes of the child that looks inside.
enum Finding { kAsCovered = 0, kWrongListing, kWrongLookup, kWrongContents };

MountOptions OverAFile(bool single_threaded) {
  MountOptions options;
  options.single_threaded = single_threaded;
  options.file_in_mountpoint = kCoveredFile;
  return options;
}

using MountPointInsideTest = ParamMountFixture<bool, OverAFile>;

TEST_P(MountPointInsideTest, ShowsTheFolderItCoversWithoutReachingTheMountAgain) {
  const std::string inside = tree.mountpoint() + tree.mountpoint();
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (Listing(inside) != std::set<std::string>{".", "..", kCoveredFile}) _exit(kWrongListing);
    struct stat st;
    if (lstat(inside.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        lstat((inside + "/tmp").c_str(), &st) != -1 || errno != ENOENT) {
      _exit(kWrongLookup);
    }
    if (ReadFile(inside + "/" + kCoveredFile) != "covered") _exit(kWrongContents);
    _exit(kAsCovered);
  }
  // A child that waits on a daemon waiting on itself ends only with the daemon.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done == 0) {
    ADD_FAILURE() << "looking inside the mount point hung";
    tree.Unmount();
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kAsCovered)
      << "1: listing, 2: lookups, 3: contents differ from the covered folder's";
}

INSTANTIATE_TEST_SUITE_P(Threads, MountPointInsideTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "OneRequestAtATime" : "ManyThreads";
});

// The held descriptor leads past the folders above the mount point, which a
// user must still be let through, as on the host.
MountOptions SharedOverAFile(bool default_permissions) {
  MountOptions options = SharedMountOptions(default_permissions);
  options.file_in_mountpoint = kCoveredFile;
  return options;
}

using MountPointBehindAClosedFolderTest = ParamMountFixture<bool, SharedOverAFile>;

TEST_P(MountPointBehindAClosedFolderTest, IsReachedOnlyByWhoMaySearchTheFoldersAboveIt) {
  const User alice = PlainUser(23501);
  // Alice starts from the mount's root, opened while she could still reach it.
  const int mount_root = open(tree.mountpoint().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_NE(mount_root, -1);
  const std::string covered = tree.mountpoint().substr(1) + "/" + kCoveredFile;
  const auto stat_error = [&](const std::string& relative) {
    return [&, relative] {
      struct stat st;
      return ErrorOf(fstatat(mount_root, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW));
    };
  };
  EXPECT_EQ(RunAsUser(alice, stat_error(covered)), 0);
  // Root's folder above the mount point closes: the host refuses alice there.
  ASSERT_EQ(chmod(tree.root().c_str(), 0700), 0);
  EXPECT_EQ(RunAsUser(alice, stat_error(covered)), EACCES);
  EXPECT_EQ(RunAsUser(alice, stat_error(tree.mountpoint().substr(1))), EACCES);
  struct stat st;
  EXPECT_EQ(fstatat(mount_root, covered.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  chmod(tree.root().c_str(), 0755);
  close(mount_root);
}

INSTANTIATE_TEST_SUITE_P(Checks, MountPointBehindAClosedFolderTest, ::testing::Bool(), CheckerName);

}  // namespace
