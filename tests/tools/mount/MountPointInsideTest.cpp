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
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "MountTestSupport.h"
#include "UserProcess.h"

namespace {

constexpr const char* kCoveredFile = "covered-by-the-mount";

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
  if (!HoldsBeforeHangLimit([&] { return waitpid(child, &status, WNOHANG) != 0; })) {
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

const User kRoot{0, 0};

// Runs the operation as root in a child, and gives what it returns; a child
// held up by a daemon that waits on itself fails the test and is let go.
int AsRoot(const MountedTree& tree, const std::function<int()>& operation) {
  const pid_t child = StartAsUser(kRoot, operation);
  if (!ChildEndsWithin(child, 10000)) {
    ADD_FAILURE() << "held up in the mount";
    tree.AbortConnection();
  }
  return FinishAsUser(child);
}

// A rename that is undone when it goes, so that the mount is taken down
// where it was made.
class Renamed {
 public:
  Renamed(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {
    done_ = rename(from_.c_str(), to_.c_str()) == 0;
  }
  ~Renamed() {
    if (done_) rename(to_.c_str(), from_.c_str());
  }
  Renamed(const Renamed&) = delete;
  Renamed& operator=(const Renamed&) = delete;
  bool done() const { return done_; }

 private:
  std::string from_, to_;
  bool done_ = false;
};

int ListsTheCoveredFolder(const std::string& folder) {
  return Listing(folder) == std::set<std::string>{".", "..", kCoveredFile} ? 0 : 1;
}

// Any user who owns a folder above the mount point may rename it: the path
// the mount was made at names nothing then, and the mount point is reached
// by its new path, from within the mount too.
TEST_P(MountPointInsideTest, IsKnownAfterAFolderAboveItIsRenamed) {
  const std::string moved = tree.root() + "-moved";
  const Renamed renamed(tree.root(), moved);
  ASSERT_TRUE(renamed.done());
  const std::string point = moved + "/mnt";
  const std::string inside = point + point;
  const std::string made = "made-" + std::to_string(getpid());
  EXPECT_EQ(AsRoot(tree, [&] { return ListsTheCoveredFolder(inside); }), 0);
  EXPECT_EQ(AsRoot(tree, [&] { return ErrorOf(mkdir((inside + "/" + made).c_str(), 0755)); }), 0);
  // Made in the covered folder, not in the host's root, which the mount
  // shows at its own.
  const bool made_in_host_root = rmdir(("/" + made).c_str()) == 0;
  EXPECT_FALSE(made_in_host_root);
  if (!made_in_host_root) {
    EXPECT_EQ(AsRoot(tree, [&] { return ErrorOf(rmdir((inside + "/" + made).c_str())); }), 0);
  }
  EXPECT_EQ(AsRoot(tree, [&] { return ErrorOf(access((point + tree.mountpoint()).c_str(), F_OK)); }),
            ENOENT);
}

// A bind mount of the mount point is the mount itself; one of a folder
// inside the mount would lead back into it, and is refused.
TEST_P(MountPointInsideTest, IsKnownWhereverItIsBound) {
  const MountedOnFolder bound(tree.mountpoint(), tree.root() + "/bound");
  const MountedOnFolder inner(tree.via(), tree.root() + "/inner");
  ASSERT_TRUE(bound.mounted() && inner.mounted());
  const std::string via_bound = tree.mountpoint() + tree.root() + "/bound";
  const std::string via_inner = tree.mountpoint() + tree.root() + "/inner";
  EXPECT_EQ(AsRoot(tree, [&] { return ListsTheCoveredFolder(via_bound); }), 0);
  EXPECT_EQ(AsRoot(tree, [&] { return ErrorOf(access((via_bound + "/tmp").c_str(), F_OK)); }),
            ENOENT);
  EXPECT_EQ(AsRoot(tree, [&] { return ErrorOf(access((via_inner + "/x").c_str(), F_OK)); }), ELOOP);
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

// Bound elsewhere, the mount point still lies behind the folders above it.
TEST_P(MountPointBehindAClosedFolderTest, BoundElsewhereIsReachedOnlyByWhoMaySearchAboveIt) {
  const User alice = PlainUser(23501);
  ScratchFolder open_folder;
  chmod(open_folder.path().c_str(), 0755);
  const MountedOnFolder bound(tree.mountpoint(), open_folder / "bound");
  ASSERT_TRUE(bound.mounted());
  const std::string via_bound = tree.mountpoint() + (open_folder / "bound");
  EXPECT_EQ(RunAsUser(alice, [&] { return ListsTheCoveredFolder(via_bound); }), 0);
  ASSERT_EQ(chmod(tree.root().c_str(), 0700), 0);
  EXPECT_EQ(RunAsUser(alice, [&] { return ErrorOf(opendir(via_bound.c_str()) == nullptr ? -1 : 0); }),
            EACCES);
  EXPECT_EQ(AsRoot(tree, [&] { return ListsTheCoveredFolder(via_bound); }), 0);
  chmod(tree.root().c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Checks, MountPointBehindAClosedFolderTest, ::testing::Bool(), CheckerName);

}  // namespace
