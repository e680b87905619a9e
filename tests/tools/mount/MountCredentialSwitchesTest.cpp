// A daemon thread keeps the credentials of the request it served last and
// switches only when the next request's differ: while one user works, its
// requests cost (almost) no credential system calls. Counted with strace
// attached to the daemon, beside the replies it writes (one per request).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "MountTestSupport.h"
#include "UserProcess.h"

namespace {

const User kAlice = PlainUser(23521);
constexpr const char* kCredentialCalls[] = {"setgroups", "setresuid", "setresgid", "capset"};

// strace -c attached to a process, counting some system calls of all its threads.
class SystemCallCount {
 public:
  SystemCallCount(pid_t traced, const std::string& calls, const std::string& summary)
      : traced(traced), summary(summary) {
    tracer = fork();
    if (tracer == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      execlp("strace", "strace", "-f", "-c", "-e", ("trace=" + calls).c_str(), "-o",
             summary.c_str(), "-p", std::to_string(traced).c_str(), nullptr);
      _exit(127);
    }
  }

  // Whether strace has attached to every thread within the hang limit.
  bool Attached() const {
    return HoldsBeforeHangLimit([this] { return AllTraced(); });
  }

  // Detaches and gives the calls by name.
  std::map<std::string, long> Finish() {
    kill(tracer, SIGINT);
    int status = 0;
    WaitForChild(tracer, kHangLimitMs, status);
    std::map<std::string, long> counts;
    std::istringstream lines(ReadFile(summary));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      double percent, seconds;
      long per_call, calls;
      std::string next, name;
      if (!(fields >> percent >> seconds >> per_call >> calls >> next)) continue;
      name = next;
      while (fields >> next) name = next;  // the errors column may come before it
      counts[name] = calls;
    }
    return counts;
  }

 private:
  bool AllTraced() const {
    const std::string tasks = "/proc/" + std::to_string(traced) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      std::istringstream status(ReadFile(task.path() / "status"));
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0 && std::stoi(line.substr(10)) != tracer) return false;
      }
    }
    return true;
  }

  const pid_t traced;
  const std::string summary;
  pid_t tracer = -1;
};

using MountCredentialSwitchesTest = SharedMountTest;

TEST_F(MountCredentialSwitchesTest, OneUsersRequestsCostAlmostNoCredentialSwitches) {
  constexpr int kFiles = 300;
  ASSERT_EQ(mkdir(tree.host("work").c_str(), 0755), 0);
  ASSERT_EQ(chown(tree.host("work").c_str(), kAlice.uid, kAlice.gid), 0);
  ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
  std::string calls = "writev";
  for (const char* call : kCredentialCalls) calls += std::string(",") + call;
  SystemCallCount count(tree.daemon(), calls, tree.root() + "/strace-summary");
  ASSERT_TRUE(count.Attached()) << "strace did not attach";
  EXPECT_EQ(RunAsUser(kAlice,
                      [&] {
                        for (int index = 0; index < kFiles; ++index) {
                          const std::string path = tree.via("work/" + std::to_string(index));
                          WriteFile(path, "text");
                          struct stat st;
                          if (stat(path.c_str(), &st) != 0 || ReadFile(path) != "text" ||
                              unlink(path.c_str()) != 0) {
                            return 1;
                          }
                        }
                        return 0;
                      }),
            0);
  std::map<std::string, long> counts = count.Finish();
  long switches = 0;
  for (const char* call : kCredentialCalls) switches += counts[call];
  const long requests = counts["writev"];
  ASSERT_GE(requests, 5 * kFiles) << "replies counted";
  RecordProperty("credential calls", static_cast<int>(switches));
  RecordProperty("requests", static_cast<int>(requests));
  // Each thread switches once to the user; switching per request took six.
  EXPECT_LE(switches, requests / 10)
      << switches << " credential calls for " << requests << " requests";
}

}  // namespace
