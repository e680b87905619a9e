// Two users through one root-run mount at the same time: each request must
// act with its own requester's ids and no one else's, whatever the other
// user's requests are doing meanwhile on the daemon's other threads.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "MountTestSupport.h"
#include "UserProcess.h"

namespace {

const User kAlice = PlainUser(23511);
const User kBob = PlainUser(23512);

// Memory shared with forked children, zeroed.
template <typename T>
T* SharedMemory() {
  void* memory =
      mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : new (memory) T{};
}

class MountUsersAtOnceTest : public SharedMountTest {
 protected:
  void SetUp() override {
    SharedMountTest::SetUp();
    ASSERT_EQ(mkdir(tree.host("both").c_str(), 0777), 0);
    ASSERT_EQ(chmod(tree.host("both").c_str(), 01777), 0);
  }
};

// While a create through the mount finds no file yet, another user may make
// it on the host with O_EXCL and mode 0600. The create must then open that
// file with its own ids, which the host refuses, and never make it its own.
TEST_F(MountUsersAtOnceTest, ACreateRacingAnotherUsersExclusiveCreateNeverTakesTheirFile) {
  constexpr int kRounds = 300;
  struct Race {
    std::atomic<int> arrived;
    int through_mount[kRounds];
    int on_host[kRounds];
  };
  Race* race = SharedMemory<Race>();
  ASSERT_NE(race, nullptr);
  // Both start each round together.
  auto meet = [race](int round) {
    race->arrived.fetch_add(1);
    while (race->arrived.load() < 2 * (round + 1)) {
    }
  };
  auto name = [](int round) { return "both/r" + std::to_string(round); };
  const pid_t alice = StartAsUser(kAlice, [&] {
    for (int round = 0; round < kRounds; ++round) {
      meet(round);
      const int fd = open(tree.via(name(round)).c_str(), O_WRONLY | O_CREAT, 0644);
      race->through_mount[round] = fd == -1 ? errno : 0;
      if (fd != -1 && write(fd, "alice", 5) != 5) race->through_mount[round] = EIO;
      if (fd != -1) close(fd);
    }
    return 0;
  });
  const pid_t bob = StartAsUser(kBob, [&] {
    for (int round = 0; round < kRounds; ++round) {
      meet(round);
      const int fd = open(tree.host(name(round)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      race->on_host[round] = fd == -1 ? errno : 0;
      if (fd != -1 && write(fd, "bob", 3) != 3) race->on_host[round] = EIO;
      if (fd != -1) close(fd);
    }
    return 0;
  });
  ASSERT_EQ(FinishAsUser(alice, 120000), 0);
  ASSERT_EQ(FinishAsUser(bob, 120000), 0);

  int bob_first = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const struct stat st = HostStat(tree.host(name(round)));
    if (race->on_host[round] == 0) {
      ++bob_first;
      EXPECT_EQ(race->through_mount[round], EACCES);
      EXPECT_EQ(st.st_uid, kBob.uid);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(ReadFile(tree.host(name(round))), "bob");
    } else {
      EXPECT_EQ(race->on_host[round], EEXIST);
      EXPECT_EQ(race->through_mount[round], 0);
      EXPECT_EQ(st.st_uid, kAlice.uid);
      EXPECT_EQ(ReadFile(tree.host(name(round))), "alice");
    }
  }
  RecordProperty("rounds won by the host's exclusive create", bob_first);
  EXPECT_EQ(tree.Unmount(), 0) << "a sanitizer's report ends the daemon with another status";
}

// Each user's processes create files, write them through two opens that
// share one descriptor, and try the other user's private file, all at once.
TEST_F(MountUsersAtOnceTest, TwoUsersWritingAtOnceNeverActWithEachOthersIds) {
  constexpr int kProcessesPerUser = 2;
  constexpr int kRounds = 150;
  const User users[] = {kAlice, kBob};
  for (const User& user : users) {
    const std::string secret = tree.host("both/secret" + std::to_string(user.uid));
    WriteFile(secret, "secret");
    ASSERT_EQ(chown(secret.c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  }
  auto file = [](const User& user, int process, int round) {
    return "both/" + std::to_string(user.uid) + "-" + std::to_string(process) + "-" +
           std::to_string(round);
  };
  // Each process counts what went wrong, up to 100 (its exit status).
  std::vector<pid_t> processes;
  for (int index = 0; index < 2; ++index) {
    const User& user = users[index];
    const User& other = users[1 - index];
    for (int process = 0; process < kProcessesPerUser; ++process) {
      processes.push_back(StartAsUser(user, [&, process] {
        int faults = 0;
        const std::string others_secret = tree.via("both/secret" + std::to_string(other.uid));
        for (int round = 0; round < kRounds && faults < 100; ++round) {
          const std::string path = tree.via(file(user, process, round));
          const int first = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
          const int second = open(path.c_str(), O_WRONLY);
          struct stat st {};
          if (first == -1 || second == -1 || pwrite(first, "a", 1, 0) != 1 ||
              pwrite(second, "b", 1, 1) != 1 || fstat(second, &st) != 0 || st.st_uid != user.uid ||
              st.st_gid != user.gid) {
            ++faults;
          }
          if (first != -1) close(first);
          if (second != -1) close(second);
          for (int flags : {O_RDONLY, O_WRONLY}) {
            const int fd = open(others_secret.c_str(), flags);
            if (fd != -1 || errno != EACCES) ++faults;
            if (fd != -1) close(fd);
          }
        }
        return faults;
      }));
    }
  }
  for (pid_t process : processes) EXPECT_EQ(FinishAsUser(process, 120000), 0) << "faults";

  for (const User& user : users) {
    for (int process = 0; process < kProcessesPerUser; ++process) {
      for (int round = 0; round < kRounds; ++round) {
        const std::string path = tree.host(file(user, process, round));
        const struct stat st = HostStat(path);
        ASSERT_EQ(st.st_uid, user.uid) << path;
        ASSERT_EQ(st.st_gid, user.gid) << path;
        ASSERT_EQ(st.st_mode & 07777, 0600u) << path;
        ASSERT_EQ(ReadFile(path), "ab") << path;
      }
    }
    EXPECT_EQ(ReadFile(tree.host("both/secret" + std::to_string(user.uid))), "secret");
  }
  EXPECT_EQ(tree.SettledDaemonDescriptorsOn(tree.host(), 0), 0) << "descriptors left open";
  EXPECT_EQ(tree.Unmount(), 0) << "a sanitizer's report ends the daemon with another status";
}

class MountUsersAtOnceWithKernelChecksTest : public MountFixture<true> {
 protected:
  MountUsersAtOnceWithKernelChecksTest() : MountFixture(WithDefaultPermissions()) {}
  static MountOptions WithDefaultPermissions() {
    MountOptions options = Options();
    options.default_permissions = true;
    return options;
  }
};

// The kernel checks a file's attributes before it asks the daemon to open
// the path; meanwhile the user swaps the file on the host for a symbolic
// link to root's secret. The daemon's open must still be refused.
TEST_F(MountUsersAtOnceWithKernelChecksTest, ASwapAfterTheKernelsCheckReachesNothingMore) {
  constexpr int kReads = 3000;
  ASSERT_EQ(mkdir(tree.host("a").c_str(), 0755), 0);
  ASSERT_EQ(chown(tree.host("a").c_str(), kAlice.uid, kAlice.gid), 0);
  WriteFile(tree.host("secret"), "root's secret");
  ASSERT_EQ(chmod(tree.host("secret").c_str(), 0600), 0);
  std::atomic<bool>* done = SharedMemory<std::atomic<bool>>();
  ASSERT_NE(done, nullptr);
  const std::string dir = tree.host("a");
  const pid_t swapper = StartAsUser(kAlice, [&] {
    for (unsigned round = 0; !done->load(); ++round) {
      const std::string next = dir + "/next";
      if (round % 2 == 0) {
        WriteFile(next, "mine");
      } else if (symlink("../secret", next.c_str()) != 0) {
        return 1;
      }
      if (rename(next.c_str(), (dir + "/f").c_str()) != 0) return 2;
    }
    return 0;
  });
  const pid_t reader = StartAsUser(kAlice, [&] {
    int leaks = 0;
    for (int i = 0; i < kReads; ++i) {
      if (ReadFile(tree.via("a/f")) == "root's secret") ++leaks;
    }
    done->store(true);
    return std::min(leaks, 100);
  });
  EXPECT_EQ(FinishAsUser(reader, 120000), 0) << "reads of root's secret";
  done->store(true);
  EXPECT_EQ(FinishAsUser(swapper), 0);
}

}  // namespace
