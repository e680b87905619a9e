// Set-id bits change through the mount on a writer's behalf. While a hostile
// owner swaps names or changes modes at the same moment, nothing the daemon
// does for that may reach another file or undo the owner's change. Run as
// real users against a root-run mount for many rounds, without and with
// default_permissions.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MountTestSupport.h"
#include "UserProcess.h"

namespace {

const User kAlice = PlainUser(23701);
const User kBob = PlainUser(23702);

using Clock = std::chrono::steady_clock;

void MakeOwned(const std::string& path, mode_t mode, const User& owner, bool folder = false) {
  if (folder) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  } else {
    WriteFile(path, "data");
  }
  ASSERT_EQ(chown(path.c_str(), owner.uid, owner.gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void SpinFor(Clock::duration wait) {
  const auto until = Clock::now() + wait;
  while (Clock::now() < until) {
  }
}

mode_t ModeOf(const std::string& path) {
  return HostStat(path).st_mode & 07777;
}

using MountSetIdRacesTest = ParamMountFixture<bool, SharedMountOptions>;

// Alice keeps swapping the name of her set-id file with a symbolic link to
// root's private file, while root opens her file for writing through the
// mount. Root's opens strip the set-id bits of the file they open, and must
// never change root's file.
TEST_P(MountSetIdRacesTest, RootsWriteOpenChangesOnlyTheFileItOpened) {
  constexpr auto kRacing = std::chrono::seconds(2);
  constexpr int kRootOpeners = 4;
  const std::string secret = tree.host("secret");
  MakeOwned(secret, 0600, User{0, 0});
  const std::string folder = tree.host("alice");
  MakeOwned(folder, 0755, kAlice, true);
  const std::string program = folder + "/program";
  const std::string decoy = folder + "/decoy";
  MakeOwned(program, 04666, kAlice);

  const auto deadline = Clock::now() + kRacing;
  const pid_t swapper = StartAsUser(kAlice, [&] {
    const int own = open(program.c_str(), O_RDONLY);
    if (own == -1 || symlink(secret.c_str(), decoy.c_str()) != 0) return 1;
    while (Clock::now() < deadline) {
      // Her file gets its set-id bits back after each strip, wherever its name is.
      if (fchmod(own, 04666) != 0) return 2;
      if (renameat2(AT_FDCWD, program.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE) != 0) {
        return 3;
      }
    }
    return 0;
  });
  std::atomic<long> opens = 0;
  std::vector<std::thread> openers;
  for (int i = 0; i < kRootOpeners; ++i) {
    openers.emplace_back([&] {
      while (Clock::now() < deadline && ModeOf(secret) == 0600) {
        const int fd = open(tree.via("alice/program").c_str(), O_RDWR);
        if (fd != -1) close(fd);
        ++opens;
      }
    });
  }
  for (auto& opener : openers) opener.join();
  EXPECT_EQ(FinishAsUser(swapper), 0);
  EXPECT_EQ(ModeOf(secret), 0600u) << std::oct << "mode 0" << ModeOf(secret) << std::dec
                                   << " after " << opens << " opens by root";
  EXPECT_EQ(HostStat(secret).st_uid, 0u);
}

// Alice takes the others' write access away again and again (04766 to
// 04744) while Bob, who opened the file when he could still write it, keeps
// writing through the mount. Bob's writes clear the set-id bits, as on the
// host, but no revocation may come undone.
TEST_P(MountSetIdRacesTest, AWriterNeverUndoesTheOwnersChmod) {
  constexpr int kRounds = 20000;
  constexpr int kWriters = 3;
  const std::string file = tree.host("shared");
  MakeOwned(file, 04766, kAlice);
  const std::string via = tree.via("shared");

  // Each writer says when it has the file open, before Alice starts.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.push_back(StartAsUser(kBob, [&]() -> int {
      const int fd = open(via.c_str(), O_WRONLY);
      if (fd == -1 || write(ready[1], "r", 1) != 1) return 1;
      close(ready[1]);
      // Each stat lets the kernel see the bits back, so that the next write
      // asks the daemon to clear them.
      struct stat st;
      while (true) {
        fstat(fd, &st);
        pwrite(fd, "w", 1, 0);
      }
    }));
  }
  close(ready[1]);
  int opened = 0;
  char signal;
  while (read(ready[0], &signal, 1) == 1) ++opened;
  close(ready[0]);
  EXPECT_EQ(opened, kWriters) << "Bob could open the file";
  const int reverted = RunAsUser(kAlice, [&] {
    int undone = 0;
    for (int round = 0; round < kRounds && undone < 200; ++round) {
      if (chmod(file.c_str(), 04766) != 0) return 250;
      // Revokes at a different moment of the writers' requests each round.
      SpinFor(std::chrono::microseconds(round % 97));
      if (chmod(file.c_str(), 04744) != 0) return 250;
      SpinFor(std::chrono::microseconds(50));
      struct stat st;
      if (stat(file.c_str(), &st) != 0) return 250;
      if ((st.st_mode & 0022) != 0) ++undone;
    }
    return undone;
  });
  for (pid_t writer : writers) {
    EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0) << "a writer stopped early";
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
  }
  EXPECT_EQ(reverted, 0) << "revocations undone (of " << kRounds << ")";

  // A write alone still clears the bits, as the host's does.
  ASSERT_EQ(chmod(file.c_str(), 04766), 0);
  EXPECT_EQ(RunAsUser(kBob,
                      [&] {
                        const int fd = open(via.c_str(), O_WRONLY);
                        if (fd == -1) return errno;
                        const int error = ErrorOf(pwrite(fd, "w", 1, 0));
                        close(fd);
                        return error;
                      }),
            0);
  EXPECT_EQ(ModeOf(file), 0766u);
}

INSTANTIATE_TEST_SUITE_P(Checks, MountSetIdRacesTest, ::testing::Bool(), CheckerName);

}  // namespace
