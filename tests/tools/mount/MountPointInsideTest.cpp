// The mount shows the host tree from its root, and so its own mount point.
// Through the mount, that path must show the folder the mount covers, as the
// host has it, and never lead back into the mount: a daemon serving one
// request at a time would wait for itself there forever.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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
  if (!ChildEndsWithin(child, kHangLimitMs)) {
    ADD_FAILURE() << "held up in the mount";
    tree.AbortConnection();
  }
  return FinishAsUser(child);
}

// A change of the host that is undone when it goes, so that the mount is
// taken down where it was made.
class Undone {
 public:
  Undone(bool done, std::function<void()> undo) : done_(done), undo_(std::move(undo)) {}
  ~Undone() {
    if (done_) undo_();
  }
  Undone(const Undone&) = delete;
  Undone& operator=(const Undone&) = delete;
  bool done() const { return done_; }

 private:
  bool done_;
  std::function<void()> undo_;
};

Undone Renamed(const std::string& from, const std::string& to) {
  return Undone(rename(from.c_str(), to.c_str()) == 0, [=] { rename(to.c_str(), from.c_str()); });
}

// Root's `mount --make-private FROM; mount --move FROM TO`: a mount that
// propagates to others cannot be moved.
Undone MovedMount(const std::string& from, const std::string& to) {
  const bool moved = mount(nullptr, from.c_str(), nullptr, MS_PRIVATE, nullptr) == 0 &&
                     mount(from.c_str(), to.c_str(), nullptr, MS_MOVE, nullptr) == 0;
  return Undone(moved, [=] { mount(to.c_str(), from.c_str(), nullptr, MS_MOVE, nullptr); });
}

int ListsTheCoveredFolder(const std::string& folder) {
  return Listing(folder) == std::set<std::string>{".", "..", kCoveredFile} ? 0 : 1;
}

// Any user who owns a folder above the mount point may rename it: the path
// the mount was made at names nothing then, and the mount point is reached
// by its new path, from within the mount too.
TEST_P(MountPointInsideTest, IsKnownAfterAFolderAboveItIsRenamed) {
  const std::string moved = tree.root() + "-moved";
  const Undone renamed = Renamed(tree.root(), moved);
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
  EXPECT_EQ(
      AsRoot(tree, [&] { return ErrorOf(access((point + tree.mountpoint()).c_str(), F_OK)); }),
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

// Moved onto another folder, the mount covers that one: through the mount,
// its new mount point shows that folder or fails (EIO), and never the
// folder it covered first, which shows where it is, uncovered.
TEST_P(MountPointInsideTest, MovedElsewhereNeverShowsTheFolderItCoveredBefore) {
  const std::string elsewhere = tree.root() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  WriteFile(elsewhere + "/covered-now", "now");
  {
    const Undone moved = MovedMount(tree.mountpoint(), elsewhere);
    ASSERT_TRUE(moved.done()) << strerror(errno);
    const std::string via_first = elsewhere + tree.mountpoint();
    const std::string via_now = elsewhere + elsewhere;
    EXPECT_EQ(AsRoot(tree, [&] { return ListsTheCoveredFolder(via_first); }), 0);
    const int shown_now = AsRoot(tree, [&] {
      DIR* folder = opendir(via_now.c_str());
      if (folder == nullptr) return errno == EIO ? 0 : 1;
      closedir(folder);
      return Listing(via_now) == std::set<std::string>{".", "..", "covered-now"} ? 0 : 2;
    });
    EXPECT_EQ(shown_now, 0) << "1: not refused with EIO, 2: lists another folder";
    if (shown_now == 0 && !Listing(via_now).contains("covered-now")) {
      EXPECT_NE(tree.DaemonErrors().find("tamo-mount: the mount no longer lies on"),
                std::string::npos)
          << tree.DaemonErrors();
    }
    EXPECT_NE(
        AsRoot(tree, [&] { return ErrorOf(access((via_now + "/" + kCoveredFile).c_str(), F_OK)); }),
        0);
  }
  // Back on the folder it covered, it shows it again.
  EXPECT_EQ(
      AsRoot(tree, [&] { return ListsTheCoveredFolder(tree.mountpoint() + tree.mountpoint()); }),
      0);
  unlink((elsewhere + "/covered-now").c_str());
  rmdir(elsewhere.c_str());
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
  EXPECT_EQ(
      RunAsUser(alice, [&] { return ErrorOf(opendir(via_bound.c_str()) == nullptr ? -1 : 0); }),
      EACCES);
  EXPECT_EQ(AsRoot(tree, [&] { return ListsTheCoveredFolder(via_bound); }), 0);
  chmod(tree.root().c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Checks, MountPointBehindAClosedFolderTest, ::testing::Bool(), CheckerName);

}  // namespace
