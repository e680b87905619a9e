// Two users through one root-run mount at the same time: each request must
// act with its own requester's ids and no one else's, whatever the other
// user's requests are doing meanwhile on the daemon's other threads.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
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

// Requesters of every kind take turns on the daemon's threads, which keep the
// credentials of the request they served last: two users, root, and root
// without capabilities. Each makes files that must be its own, and tries
// every other one's private file, through the mount and on the host alike.
TEST_F(MountUsersAtOnceTest, RequestersTakingTurnsOnTheSameThreadsActAsThemselves) {
  constexpr int kProcessesEach = 3;
  constexpr int kRounds = 60;
  const User kRoot{0, 0};
  const User kBareRoot{0, 0, {}, 0};
  const User requesters[] = {kAlice, kBob, kRoot, kBareRoot};
  const std::string owners[] = {"alice", "bob", "root"};
  const uid_t owner_ids[] = {kAlice.uid, kBob.uid, 0};
  for (size_t index = 0; index < std::size(owners); ++index) {
    const std::string secret = tree.host("both/secret-" + owners[index]);
    WriteFile(secret, "secret");
    ASSERT_EQ(chown(secret.c_str(), owner_ids[index], owner_ids[index]), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  }
  auto file = [](size_t requester, int process, int round) {
    return "both/" + std::to_string(requester) + "-" + std::to_string(process) + "-" +
           std::to_string(round);
  };
  // Each process counts what went wrong, up to 100 (its exit status).
  std::vector<pid_t> processes;
  for (size_t requester = 0; requester < std::size(requesters); ++requester) {
    const User& user = requesters[requester];
    for (int process = 0; process < kProcessesEach; ++process) {
      processes.push_back(StartAsUser(user, [&, requester, process] {
        int faults = 0;
        for (int round = 0; round < kRounds && faults < 100; ++round) {
          const int fd = open(tree.via(file(requester, process, round)).c_str(),
                              O_CREAT | O_EXCL | O_WRONLY, 0600);
          struct stat st {};
          if (fd == -1 || fstat(fd, &st) != 0 || st.st_uid != user.uid || st.st_gid != user.gid) {
            ++faults;
          }
          if (fd != -1) close(fd);
          for (const std::string& owner : owners) {
            const std::string secret = "both/secret-" + owner;
            const int through_mount = ErrorOf(access(tree.via(secret).c_str(), R_OK | W_OK));
            const int on_host = ErrorOf(access(tree.host(secret).c_str(), R_OK | W_OK));
            if (through_mount != on_host) ++faults;
          }
        }
        return faults;
      }));
    }
  }
  for (pid_t process : processes) EXPECT_EQ(FinishAsUser(process, 120000), 0) << "faults";
  for (size_t requester = 0; requester < std::size(requesters); ++requester) {
    for (int process = 0; process < kProcessesEach; ++process) {
      for (int round = 0; round < kRounds; ++round) {
        const std::string path = tree.host(file(requester, process, round));
        ASSERT_EQ(HostStat(path).st_uid, requesters[requester].uid) << path;
      }
    }
  }
  EXPECT_EQ(tree.Unmount(), 0) << "a sanitizer's report ends the daemon with another status";
}

// A worker thread that libfuse starts while the others are busy inherits the
// credentials of the worker that started it, which may be a user's. Root's
// requests that such new threads serve must still act as root: files made
// are root's, and root's private file can be read.
TEST_F(MountUsersAtOnceTest, ThreadsStartedUnderLoadServeRootAsRoot) {
  constexpr int kBursts = 12;
  constexpr int kRootProcesses = 16;
  constexpr int kFilesEach = 8;
  WriteFile(tree.host("rootonly"), "root's");
  ASSERT_EQ(chmod(tree.host("rootonly").c_str(), 0600), 0);
  ASSERT_EQ(chmod(tree.host().c_str(), 0755), 0);
  std::atomic<bool>* done = SharedMemory<std::atomic<bool>>();
  ASSERT_NE(done, nullptr);
  // Alice keeps threads busy, and so holding her ids, all along.
  std::vector<pid_t> alices;
  for (int process = 0; process < 4; ++process) {
    alices.push_back(StartAsUser(kAlice, [&] {
      struct stat st;
      while (!done->load()) stat(tree.via("both").c_str(), &st);
      return 0;
    }));
  }
  std::set<pid_t> threads;
  for (int burst = 0; burst < kBursts; ++burst) {
    std::vector<pid_t> roots;
    for (int process = 0; process < kRootProcesses; ++process) {
      roots.push_back(StartAsUser(User{0, 0}, [&, burst, process] {
        int faults = 0;
        for (int index = 0; index < kFilesEach; ++index) {
          const std::string name = "both/r" + std::to_string(burst) + "-" +
                                   std::to_string(process) + "-" + std::to_string(index);
          const int fd = open(tree.via(name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
          if (fd == -1) ++faults;
          if (fd != -1) close(fd);
          if (ReadFile(tree.via("rootonly")) != "root's") ++faults;
        }
        return faults;
      }));
    }
    for (pid_t root : roots) EXPECT_EQ(FinishAsUser(root), 0) << "root's failed requests";
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(tree.daemon()) + "/task")) {
      threads.insert(std::stoi(task.path().filename().string()));
    }
    // Idle threads beyond libfuse's limit end, and the next burst starts new ones.
    usleep(20000);
  }
  done->store(true);
  for (pid_t alice : alices) EXPECT_EQ(FinishAsUser(alice), 0);
  RecordProperty("daemon threads seen", static_cast<int>(threads.size()));
  for (int burst = 0; burst < kBursts; ++burst) {
    for (int process = 0; process < kRootProcesses; ++process) {
      for (int index = 0; index < kFilesEach; ++index) {
        const std::string path = tree.host("both/r" + std::to_string(burst) + "-" +
                                           std::to_string(process) + "-" + std::to_string(index));
        ASSERT_EQ(HostStat(path).st_uid, 0u) << path;
      }
    }
  }
  EXPECT_EQ(tree.Unmount(), 0) << "a sanitizer's report ends the daemon with another status";
}

// Root and root of a user namespace of its own read root's file at once, on
// the same threads, so that a thread that served root with every capability
// serves the other next, and back. Only root ever reads it. (A mount for
// other users is never served by one thread: -s is refused with allow_other.)
TEST(MountUserNamespaceRaceTest, RootOfAUserNamespaceNeverReadsRootsFileWhileRootDoes) {
  if (!kChildrenMayMakeUserNamespaces) GTEST_SKIP() << "no user namespaces in this build";
  constexpr int kReads = 2000;
  constexpr int kEach = 3;
  MountedTree tree(SharedMountOptions(false));
  ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root();
  WriteFile(tree.host("rootonly"), "root's");
  ASSERT_EQ(chmod(tree.host("rootonly").c_str(), 0600), 0);
  const std::string via = tree.via("rootonly");
  std::vector<pid_t> roots, others;
  for (int process = 0; process < kEach; ++process) {
    roots.push_back(StartAsUser(User{0, 0}, [&] {
      int refused = 0;
      for (int read = 0; read < kReads; ++read) refused += ReadFile(via) != "root's";
      return std::min(refused, 1);
    }));
    others.push_back(StartAsUser(InOwnNamespaces(1001), [&] {
      int leaks = 0;
      for (int read = 0; read < kReads; ++read) leaks += ReadFile(via) == "root's";
      return std::min(leaks, 1);
    }));
  }
  for (pid_t root : roots) EXPECT_EQ(FinishAsUser(root), 0) << "root was refused its file";
  for (pid_t other : others) EXPECT_EQ(FinishAsUser(other), 0) << "root's file was read";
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
