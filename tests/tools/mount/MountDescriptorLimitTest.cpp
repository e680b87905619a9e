// The daemon holds a host descriptor for every file open through the mount,
// for all users at once. One user holding many files open (a build, an
// indexer, or on purpose) must leave the other users' opens, creates and
// listings working.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// A process of another user that holds what it opened through the mount
// until it is let go. `take` opens, keeps its descriptors in `held` and
// gives the outcomes the test checks.
class HeldByUser {
 public:
  using Take = std::function<std::vector<int>(std::vector<int>& held)>;

  HeldByUser(const User& user, const Take& take) {
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return;
    child = StartAsUser(user, [&] {
      close(ready[0]);
      close(go[1]);
      std::vector<int> held;
      const std::vector<int> outcomes = take(held);
      const bool told = write(ready[1], outcomes.data(), outcomes.size() * sizeof(int)) ==
                        ssize_t(outcomes.size() * sizeof(int));
      close(ready[1]);
      char byte;
      while (read(go[0], &byte, 1) == -1 && errno == EINTR) {
      }
      for (int fd : held) close(fd);
      return told ? 0 : 1;
    });
    close(ready[1]);
    close(go[0]);
    int outcome;
    while (read(ready[0], &outcome, sizeof outcome) == sizeof outcome) outcomes_.push_back(outcome);
    close(ready[0]);
  }
  ~HeldByUser() { LetGo(); }
  HeldByUser(const HeldByUser&) = delete;
  HeldByUser& operator=(const HeldByUser&) = delete;

  const std::vector<int>& outcomes() const { return outcomes_; }
  // Closes what it holds; its exit status, 0 when it told its outcomes.
  int LetGo() {
    if (go[1] != -1) {
      close(go[1]);
      go[1] = -1;
      status = FinishAsUser(child);
    }
    return status;
  }

 private:
  int ready[2] = {-1, -1};
  int go[2] = {-1, -1};
  pid_t child = -1;
  int status = -1;
  std::vector<int> outcomes_;
};

// Opens until the mount refuses; the errno of that open.
int OpenUntilRefused(const std::function<int(int index)>& open_one, std::vector<int>& held) {
  for (int index = 0;; ++index) {
    const int fd = open_one(index);
    if (fd == -1) return errno;
    held.push_back(fd);
  }
}

// The kernel sends the daemon a closed file's release in the background: an
// open may wait for the part of the share that a close just gave back.
int OpenOnceReleased(const std::string& path, int flags, std::vector<int>& held) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    const int fd = open(path.c_str(), flags);
    if (fd != -1) {
      held.push_back(fd);
      return 0;
    }
    if (errno != EMFILE || std::chrono::steady_clock::now() > deadline) return errno;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int OpenHeld(const std::string& path, int flags, std::vector<int>& held) {
  const int fd = open(path.c_str(), flags, 0644);
  if (fd == -1) return errno;
  held.push_back(fd);
  return 0;
}

// Whether the daemon has let go of everything below the folder.
bool DaemonLetsGo(const MountedTree& tree) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (tree.DaemonDescriptorsOn(tree.host()) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Files 0 to count - 1 in a new host folder that every user may write.
void MakeFilesForEveryone(const MountedTree& tree, const std::string& folder, int count) {
  ASSERT_EQ(mkdir(tree.host(folder).c_str(), 0777), 0);
  ASSERT_EQ(chmod(tree.host(folder).c_str(), 0777), 0);
  for (int index = 0; index < count; ++index) {
    const std::string file = tree.host(folder + "/" + std::to_string(index));
    WriteFile(file, "x");
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  }
}

constexpr uid_t kHolder = 1001;
constexpr uid_t kOther = 1002;

// Raising the daemon's limit to the hard one does not stop one user from
// reaching it. Under a limit of 200, each user other than root may hold 100.
TEST(MountDescriptorShareTest, OneUserAtItsShareLeavesOthersAndRootTheirOpens) {
  constexpr int kLimit = 200;
  constexpr int kShare = kLimit / 2;
  MountOptions options = SharedMountOptions(false);
  options.descriptor_limit = rlimit{kLimit, kLimit};
  MountedTree tree(options);
  ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root();
  MakeFilesForEveryone(tree, "many", kLimit);
  const auto open_file = [&](int index) {
    return open(tree.via("many/" + std::to_string(index)).c_str(), O_RDONLY);
  };
  // A path the user does not hold open for reading: its write-only opens share.
  const std::string written = tree.via("many/" + std::to_string(kLimit - 1));

  HeldByUser holder(PlainUser(kHolder), [&](std::vector<int>& held) {
    const int refused = OpenUntilRefused(open_file, held);
    const int at_share = int(held.size());
    close(held.back());
    held.pop_back();
    // Write-only opens of one path share a descriptor: one part of the share.
    int shared_refused = OpenOnceReleased(written, O_WRONLY, held);
    for (int more = 0; more < 2 && shared_refused == 0; ++more) {
      shared_refused = OpenHeld(written, O_WRONLY, held);
    }
    return std::vector<int>{at_share, refused, shared_refused,
                            OpenHeld(tree.via("many/1"), O_RDONLY, held),
                            OpenHeld(tree.via("many"), O_RDONLY | O_DIRECTORY, held)};
  });
  EXPECT_EQ(holder.outcomes(), (std::vector<int>{kShare, EMFILE, 0, EMFILE, EMFILE}))
      << "held, why the next open failed, the shared write-only opens, then a read and a folder";

  EXPECT_EQ(RunAs(kOther, {"cmp", "-s", tree.via("many/1"), tree.host("many/1")}), 0);
  const User other = PlainUser(kOther);
  EXPECT_EQ(RunAsUser(other, [&] { return OpenAndClose(tree.via("many/made"), O_CREAT | O_WRONLY); }),
            0);
  EXPECT_EQ(RunAsUser(other, [&] { return List(tree.via("many")); }), 0);
  EXPECT_EQ(OpenAndClose(tree.via("many/2"), O_RDONLY), 0) << "root";

  // Closing gives the whole share back, the shared descriptor's part too.
  ASSERT_EQ(holder.LetGo(), 0);
  ASSERT_TRUE(DaemonLetsGo(tree));
  HeldByUser again(PlainUser(kHolder), [&](std::vector<int>& held) {
    const int refused = OpenUntilRefused(open_file, held);
    return std::vector<int>{int(held.size()), refused};
  });
  EXPECT_EQ(again.outcomes(), (std::vector<int>{kShare, EMFILE}));
}

// Every open that holds a host descriptor after its request counts, and a
// refused one has done nothing on the host: no file made, none truncated.
TEST(MountDescriptorShareTest, ShareSetAtStartRefusesEveryKindOfOpenBeforeItActs) {
  constexpr int kShare = 4;
  MountOptions options = SharedMountOptions(false);
  options.extra_options = "max_user_descriptors=" + std::to_string(kShare);
  MountedTree tree(options);
  ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root() << tree.DaemonErrors();
  MakeFilesForEveryone(tree, "files", kShare + 1);
  MakeFilesForEveryone(tree, "folders", 0);
  for (int index = 0; index <= kShare; ++index) {
    ASSERT_EQ(mkdir(tree.host("folders/" + std::to_string(index)).c_str(), 0755), 0);
  }
  const struct {
    const char* kind;
    const char* folder;
    int flags;
    bool one_path = false;
  } cases[] = {
      {"read", "files", O_RDONLY},
      // Only the first is kept in the table of shared descriptors.
      {"read, one path", "files", O_RDONLY, true},
      {"write-only, each its own path", "files", O_WRONLY},
      {"truncating", "files", O_RDWR | O_TRUNC},
      {"create", "files", O_WRONLY | O_CREAT | O_EXCL},
      {"folder", "folders", O_RDONLY | O_DIRECTORY},
  };
  // Each case begins with the whole share, given back by the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string prefix = std::string(c.folder) + "/" + ((c.flags & O_CREAT) ? "new" : "");
    const auto open_one = [&](int index) {
      const int file = c.one_path ? 0 : index;
      return open(tree.via(prefix + std::to_string(file)).c_str(), c.flags, 0644);
    };
    HeldByUser holder(PlainUser(kHolder), [&](std::vector<int>& held) {
      const int refused = OpenUntilRefused(open_one, held);
      return std::vector<int>{int(held.size()), refused};
    });
    EXPECT_EQ(holder.outcomes(), (std::vector<int>{kShare, EMFILE}));
    const std::string refused = tree.host(prefix + std::to_string(kShare));
    if (c.flags & O_CREAT) {
      EXPECT_NE(access(refused.c_str(), F_OK), 0) << "made";
    }
    if (c.flags & O_TRUNC) {
      EXPECT_EQ(ReadFile(refused), "x") << "truncated";
    }
    {
      const FilesHeldOpen by_root(tree, "files", 3 * kShare);
      EXPECT_EQ(by_root.refused(), 0) << "root refused after " << by_root.count();
    }
    ASSERT_EQ(holder.LetGo(), 0);
    ASSERT_TRUE(DaemonLetsGo(tree));
  }
}

TEST(MountDescriptorShareTest, ShareThatIsNoCountIsRefusedAtStart) {
  for (const char* value : {"0", "-1", "5x", "abc", ""}) {
    SCOPED_TRACE(value);
    MountOptions options = SharedMountOptions(false);
    options.extra_options = std::string("max_user_descriptors=") + value;
    MountedTree tree(options);
    EXPECT_FALSE(tree.mounted());
    EXPECT_EQ(tree.DaemonErrors(), "tamo-mount: max_user_descriptors=" + std::string(value) +
                                       ": the most descriptors a user may hold open must be a "
                                       "whole number above 0\n");
  }
}

}  // namespace
