// The lock manager's sockets live in this process here, so the count of
// sockets it holds is the reference for what the share counts.

#include "tools/mount/CountedLockManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "MountTestSupport.h"

namespace {

constexpr uid_t kUser = 1001;
constexpr size_t kShare = 3;

// Counts this process's descriptors whose link target starts with "socket:". The listing's own
// descriptor and the "." and ".." entries do not match. Gives -1 when /proc/self/fd cannot be
// opened.
int SocketsHeld() {
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return -1;
  int sockets = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string link = "/proc/self/fd/" + std::string(entry->d_name);
    char target[64];
    // readlink adds no terminator, so only length bytes are used. Targets longer than 63 bytes are
    // cut short, but the prefix check still holds.
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, length).rfind("socket:", 0) == 0) ++sockets;
  }
  closedir(listing);
  return sockets;
}

class CountedLockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary file only gives both opens the same path; it is unlinked in TearDown.
    char name[] = "/tmp/counted-locks-XXXXXX";
    const int made = mkstemp(name);
    ASSERT_GE(made, 0);
    path = name;
    close(made);
    // Two opens of the file, as two opens through the mount have.
    for (int& file : files) {
      file = open(path.c_str(), O_RDWR);
      ASSERT_GE(file, 0);
    }
    // The manager's connection to its server stays once made.
    struct flock lock = RecordLock(F_WRLCK, 0, 1);
    ASSERT_EQ(Apply(0, F_SETLK, lock, kPrimer, kUser), 0);
    lock = RecordLock(F_UNLCK, 0, 0);
    ASSERT_EQ(Apply(0, F_SETLK, lock, kPrimer, kUser), 0);
    // The primer's owner is gone after its unlock, so the share starts at zero. base_sockets is
    // read only afterwards, so the manager's lasting connection is left out of OwnerSockets.
    ASSERT_EQ(share.HeldBy(kUser), 0u);
    base_sockets = SocketsHeld();
  }
  void TearDown() override {
    for (int file : files) close(file);
    unlink(path.c_str());
  }

  int Apply(int file, int command, struct flock& lock, uint64_t owner,
            std::optional<uid_t> requester) {
    // file is an index, 0 or 1, into files, so steps can act on the same file through either open.
    return manager.Apply(files[file], command, lock, owner, requester);
  }
  int OwnerSockets() const { return SocketsHeld() - base_sockets; }

  static constexpr uint64_t kPrimer = 99;
  std::string path;
  int files[2] = {-1, -1};
  // share is declared before manager, so it is built first and destroyed after it.
  UserDescriptorShare share{kShare};
  CountedLockManager manager{share};
  int base_sockets = 0;
};

// Not a lock type: the loop turns it into an F_UNLCK of length 0, which covers the whole file,
// where other types cover one byte.
constexpr short kUnlockAll = -1;

// One request on a byte (or the whole file) and what follows it: the
// result, the user's share held and the owners' sockets held.
struct Step {
  const char* what;
  uint64_t owner;
  int file;
  int command;
  short type;
  off_t byte;
  int result;
  size_t held;
  int sockets;
  // Steps that give 0 run as root, whose owners add sockets but not to kUser's share.
  uid_t requester = kUser;
};

TEST_F(CountedLockManagerTest, ShareFollowsTheOwnersTheManagerKeeps) {
  // Each scenario ends with nothing held and no owner sockets, so the next one starts clean. In
  // the last scenario, root's owners 5 and 6 raise the sockets from 3 to 5 while kUser's share
  // stays at 3.
  const std::vector<std::vector<Step>> scenarios = {
      {
          {"a test makes no owner", 1, 0, F_GETLK, F_WRLCK, 0, 0, 0, 0},
          {"nor does an unlock", 1, 0, F_SETLK, F_UNLCK, 0, 0, 0, 0},
          {"the first lock makes one", 1, 0, F_SETLK, F_WRLCK, 0, 0, 1, 1},
          {"its further locks", 1, 0, F_SETLKW, F_RDLCK, 5, 0, 1, 1},
          {"an unlock of part of the file", 1, 0, F_SETLK, F_UNLCK, 0, 0, 1, 1},
          {"the whole file unlocked", 1, 0, F_SETLK, kUnlockAll, 0, 0, 0, 0},
      },
      {
          {"locked through one open", 1, 0, F_SETLK, F_WRLCK, 0, 0, 1, 1},
          {"tested through the other", 1, 1, F_GETLK, F_WRLCK, 0, 0, 1, 1},
          {"unlocked through the first", 1, 0, F_SETLK, kUnlockAll, 0, 0, 1, 1},
          {"and through the other", 1, 1, F_SETLK, kUnlockAll, 0, 0, 0, 0},
      },
      {
          {"a holder", 1, 0, F_SETLK, F_WRLCK, 0, 0, 1, 1},
          {"a lock the host refuses makes an owner", 2, 1, F_SETLK, F_WRLCK, 0, -EAGAIN, 2, 2},
          {"unlocked through another open", 2, 0, F_SETLK, kUnlockAll, 0, 0, 2, 2},
          {"then through its own", 2, 1, F_SETLKW, kUnlockAll, 0, 0, 1, 1},
          {"the holder's", 1, 0, F_SETLK, kUnlockAll, 0, 0, 0, 0},
      },
      {
          {"owner 1", 1, 0, F_SETLK, F_WRLCK, 1, 0, 1, 1},
          {"owner 2", 2, 0, F_SETLK, F_WRLCK, 2, 0, 2, 2},
          {"owner 3", 3, 1, F_SETLKW, F_RDLCK, 3, 0, 3, 3},
          {"a fourth is refused", 4, 0, F_SETLK, F_WRLCK, 4, -ENOLCK, 3, 3},
          {"a fourth that would wait too", 4, 0, F_SETLKW, F_RDLCK, 4, -ENOLCK, 3, 3},
          {"yet it may test", 4, 0, F_GETLK, F_WRLCK, 1, 0, 3, 3},
          {"an owner there locks on", 1, 1, F_SETLK, F_RDLCK, 7, 0, 3, 3},
          {"root is neither counted", 5, 0, F_SETLK, F_WRLCK, 5, 0, 3, 4, 0},
          {"nor refused", 6, 0, F_SETLK, F_WRLCK, 6, 0, 3, 5, 0},
          {"one owner goes", 2, 0, F_SETLK, kUnlockAll, 0, 0, 2, 4},
          {"so the fourth may lock", 4, 0, F_SETLK, F_WRLCK, 4, 0, 3, 5},
          {"", 1, 0, F_SETLK, kUnlockAll, 0, 0, 3, 5},
          {"", 1, 1, F_SETLK, kUnlockAll, 0, 0, 2, 4},
          {"", 3, 1, F_SETLK, kUnlockAll, 0, 0, 1, 3},
          {"", 4, 0, F_SETLK, kUnlockAll, 0, 0, 0, 2},
          {"", 5, 0, F_SETLK, kUnlockAll, 0, 0, 0, 1, 0},
          {"", 6, 0, F_SETLK, kUnlockAll, 0, 0, 0, 0, 0},
      },
  };
  for (const std::vector<Step>& steps : scenarios) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.what) + ", owner " + std::to_string(step.owner));
      struct flock lock =
          step.type == kUnlockAll ? RecordLock(F_UNLCK, 0, 0) : RecordLock(step.type, step.byte, 1);
      EXPECT_EQ(Apply(step.file, step.command, lock, step.owner, step.requester), step.result);
      EXPECT_EQ(share.HeldBy(kUser), step.held);
      EXPECT_EQ(OwnerSockets(), step.sockets);
    }
  }
}

// A lock that waits holds a socket of its own, and its descriptor outlives
// its owner's unlock of the whole file, in the manager as in the count.
TEST_F(CountedLockManagerTest, WaitingLockCountsUntilItEndsAndKeepsItsOwner) {
  constexpr uint64_t kHolder = 1;
  constexpr uint64_t kWaiter = 2;
  struct flock held = RecordLock(F_WRLCK, 0, 1);
  ASSERT_EQ(Apply(0, F_SETLK, held, kHolder, kUser), 0);
  int waited = -1;
  std::thread waiter([&] {
    struct flock wanted = RecordLock(F_WRLCK, 0, 1);
    // This blocks on the holder's byte through the other open until the holder unlocks.
    waited = Apply(1, F_SETLKW, wanted, kWaiter, kUser);
  });
  // The holder, the waiter and its wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Polls every 5 ms for up to a minute; if 3 is never reached, the EXPECT below reports it.
  while (share.HeldBy(kUser) < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(share.HeldBy(kUser), 3u);
  struct flock all = RecordLock(F_UNLCK, 0, 0);
  EXPECT_EQ(Apply(1, F_SETLK, all, kWaiter, kUser), 0);
  // The waiter's unlock of the whole file runs while its own request still waits, and both of its
  // descriptors stay counted.
  EXPECT_EQ(share.HeldBy(kUser), 3u) << "the waiter's unlock of the whole file";
  all = RecordLock(F_UNLCK, 0, 0);
  EXPECT_EQ(Apply(0, F_SETLK, all, kHolder, kUser), 0);
  waiter.join();
  EXPECT_EQ(waited, 0);
  EXPECT_EQ(share.HeldBy(kUser), 1u) << "the waiter, holding its lock";
  EXPECT_EQ(OwnerSockets(), 1);
  struct flock conflicting = RecordLock(F_WRLCK, 0, 1);
  // The holder is refused, which shows the waiter kept the lock it got after its earlier unlock of
  // the whole file.
  EXPECT_EQ(Apply(0, F_SETLK, conflicting, kHolder, kUser), -EAGAIN);
  // The waiter unlocks through its own open first, then the holder, leaving no owners.
  for (const auto& [owner, file] : {std::pair{kWaiter, 1}, std::pair{kHolder, 0}}) {
    all = RecordLock(F_UNLCK, 0, 0);
    EXPECT_EQ(Apply(file, F_SETLK, all, owner, kUser), 0);
  }
  EXPECT_EQ(share.HeldBy(kUser), 0u);
  EXPECT_EQ(OwnerSockets(), 0);
}

}  // namespace
