// The daemon holds a host descriptor for every file open through the mount,
// for all users at once. One user holding many files open (a build, an
// indexer, or on purpose) must leave the other users' opens, creates and
// listings working.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangLimitMs);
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangLimitMs);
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

// A mount for many users, each of whom other than root may hold `share`
// descriptors.
MountOptions WithUserShare(int share) {
  MountOptions options = SharedMountOptions(false);
  options.extra_options = "max_user_descriptors=" + std::to_string(share);
  return options;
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
  EXPECT_EQ(
      RunAsUser(other, [&] { return OpenAndClose(tree.via("many/made"), O_CREAT | O_WRONLY); }), 0);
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
  MountedTree tree(WithUserShare(kShare));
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

// Opens the file, write-locks one byte with the command and closes it again:
// 0 or the errno of what failed.
int LockByteOnce(const std::string& path, int command, off_t byte) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd == -1) return errno;
  struct flock lock = RecordLock(F_WRLCK, byte, 1);
  const int error = ErrorOf(fcntl(fd, command, &lock));
  close(fd);
  return error;
}

// Closes every descriptor but standard input, output, error and the kept
// ones: a forked process that kept another process's pipes open would keep
// it from seeing their end.
void CloseAllBut(std::vector<int> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned from = 3;
  for (int fd : kept) {
    if (unsigned(fd) < from) continue;
    if (unsigned(fd) > from) close_range(from, fd - 1, 0);
    from = fd + 1;
  }
  close_range(from, ~0U, 0);
}

// Forks processes that share the open file and write-lock a byte of it each
// (first, first + 1, ...) with the command, one after another, until a lock
// is refused or `most` are held: each process is a lock owner of its own.
// They keep their locks until the pipe whose write end is put into `held` is
// closed. Gives how many hold a lock and the errno of the refused one, or 0.
std::vector<int> LockBytesFromProcesses(int file, int command, off_t first, int most,
                                        std::vector<int>& held) {
  int report[2], hold[2];
  if (pipe(report) != 0 || pipe(hold) != 0) return {-1, errno};
  held.push_back(hold[1]);
  int locked = 0;
  int refused = 0;
  while (locked < most && refused == 0) {
    const pid_t locker = fork();
    if (locker == 0) {
      CloseAllBut({file, report[1], hold[0]});
      struct flock lock = RecordLock(F_WRLCK, first + locked, 1);
      const int error = ErrorOf(fcntl(file, command, &lock));
      if (write(report[1], &error, sizeof error) != sizeof error) _exit(1);
      char byte;
      while (error == 0 && read(hold[0], &byte, 1) == -1 && errno == EINTR) {
      }
      _exit(0);
    }
    if (locker == -1 || read(report[0], &refused, sizeof refused) != sizeof refused) {
      refused = -1;
    }
    if (refused == 0) ++locked;
  }
  close(report[0]);
  close(report[1]);
  close(hold[0]);
  return {locked, refused};
}

// Reads `count` errnos that the threads of another process write, each as
// they end, or fewer once a minute has passed.
std::vector<int> ReadOutcomes(int pipe_end, int count) {
  std::vector<int> outcomes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (int(outcomes.size()) < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{pipe_end, POLLIN, 0};
    int outcome;
    if (left.count() <= 0 || poll(&ready, 1, int(left.count())) != 1 ||
        read(pipe_end, &outcome, sizeof outcome) != sizeof outcome) {
      break;
    }
    outcomes.push_back(outcome);
  }
  return outcomes;
}

// The daemon keeps a socket for every process that locks through it, from
// its first lock until it unlocks the whole file or closes it: one user's
// lockers must not take every descriptor either. Each counts in the user's
// share, and a lock that would need one more is refused as the host refuses
// a lock it has no room for.
TEST(MountDescriptorShareTest, LockOwnersCountInTheShareUntilTheyLetGo) {
  constexpr int kShare = 6;
  // The open file that the lockers share takes one part of the share.
  constexpr int kLockers = kShare - 1;
  MountedTree tree(WithUserShare(kShare));
  ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root() << tree.DaemonErrors();
  MakeFilesForEveryone(tree, "files", 1);
  const std::string file = tree.via("files/0");

  for (int command : {F_SETLK, F_SETLKW}) {
    SCOPED_TRACE(command == F_SETLK ? "F_SETLK" : "F_SETLKW");
    // Beyond the bytes that the user's lockers take.
    const off_t root_bytes = 100;
    const off_t other_byte = 50;
    const auto lock_until_refused = [&](off_t first, int most) {
      return [&, first, most](std::vector<int>& held) {
        const int fd = open(file.c_str(), O_RDWR);
        if (fd == -1) return std::vector<int>{-1, errno};
        held.push_back(fd);
        return LockBytesFromProcesses(fd, command, first, most, held);
      };
    };
    HeldByUser holder(PlainUser(kHolder), lock_until_refused(0, 4 * kShare));
    EXPECT_EQ(holder.outcomes(), (std::vector<int>{kLockers, ENOLCK}))
        << "locks held, then why the next failed";

    const User other = PlainUser(kOther);
    const int conflict = RunAsUser(other, [&] { return LockByteOnce(file, F_SETLK, 0); });
    EXPECT_TRUE(conflict == EAGAIN || conflict == EACCES) << "the held locks hold: " << conflict;
    EXPECT_EQ(RunAsUser(other, [&] { return LockByteOnce(file, command, other_byte); }), 0);
    {
      HeldByUser root(PlainUser(0), lock_until_refused(root_bytes, 3 * kShare));
      EXPECT_EQ(root.outcomes(), (std::vector<int>{3 * kShare, 0})) << "root";
    }

    // The lockers' exits give the share back.
    ASSERT_EQ(holder.LetGo(), 0);
    ASSERT_TRUE(DaemonLetsGo(tree));
    HeldByUser again(PlainUser(kHolder), lock_until_refused(0, 4 * kShare));
    EXPECT_EQ(again.outcomes(), (std::vector<int>{kLockers, ENOLCK}));
    ASSERT_EQ(again.LetGo(), 0);
    ASSERT_TRUE(DaemonLetsGo(tree));
  }
}

// A lock that waits for another holds a socket of the daemon while it waits:
// it counts in the share too, beyond which it fails at once.
TEST(MountDescriptorShareTest, WaitingLocksCountInTheShareWhileTheyWait) {
  constexpr int kShare = 6;
  // The open file and the process's own lock leave four waits in the share.
  constexpr int kWaits = kShare - 2;
  constexpr int kWaiters = kWaits + 2;
  MountedTree tree(WithUserShare(kShare));
  ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root() << tree.DaemonErrors();
  MakeFilesForEveryone(tree, "files", 1);
  const std::string file = tree.via("files/0");
  const int by_root = open(file.c_str(), O_RDWR);
  ASSERT_GE(by_root, 0);
  struct flock blocking = RecordLock(F_WRLCK, 0, 1);
  ASSERT_EQ(fcntl(by_root, F_SETLK, &blocking), 0);

  int outcomes[2];
  ASSERT_EQ(pipe(outcomes), 0);
  const pid_t waiter = StartAsUser(PlainUser(kHolder), [&] {
    close(outcomes[0]);
    const int fd = open(file.c_str(), O_RDWR);
    struct flock own = RecordLock(F_WRLCK, 100, 1);
    if (fd == -1 || fcntl(fd, F_SETLK, &own) != 0) return 1;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kWaiters; ++thread) {
      threads.emplace_back([&] {
        struct flock wanted = RecordLock(F_RDLCK, 0, 1);
        const int error = ErrorOf(fcntl(fd, F_SETLKW, &wanted));
        if (write(outcomes[1], &error, sizeof error) != sizeof error) _exit(1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    return 0;
  });
  close(outcomes[1]);
  EXPECT_EQ(ReadOutcomes(outcomes[0], kWaiters - kWaits),
            std::vector<int>(kWaiters - kWaits, ENOLCK))
      << "the waits beyond the share";
  EXPECT_EQ(RunAsUser(PlainUser(kOther), [&] { return LockByteOnce(file, F_SETLKW, 200); }), 0);

  close(by_root);
  EXPECT_EQ(ReadOutcomes(outcomes[0], kWaits), std::vector<int>(kWaits, 0)) << "the waits let in";
  EXPECT_EQ(FinishAsUser(waiter), 0);
  close(outcomes[0]);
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
