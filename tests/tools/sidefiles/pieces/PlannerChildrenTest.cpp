#include "tools/sidefiles/pieces/PlannerChildren.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

// This program is linked with waitpid and kill wrapped (-Wl,--wrap): the
// wrappers pass every call through, but once armed they raise TERM right
// after waitpid has reaped a child, and end the process with status 3 if
// anything then sends a signal to the reaped child's number, which the
// kernel may already have given to another process.

namespace {

std::atomic<bool> armed{false};
std::atomic<pid_t> reaped_child{0};

}  // namespace

extern "C" pid_t __real_waitpid(pid_t pid, int* status, int options);
extern "C" int __real_kill(pid_t pid, int signal_number);

extern "C" pid_t __wrap_waitpid(pid_t pid, int* status, int options) {
  const pid_t reaped = __real_waitpid(pid, status, options);
  if (armed && reaped > 0) {
    reaped_child = reaped;
    raise(SIGTERM);
  }
  return reaped;
}

extern "C" int __wrap_kill(pid_t pid, int signal_number) {
  const pid_t reaped = reaped_child;
  if (reaped != 0 && (pid == reaped || pid == -reaped)) {
    static constexpr char kMessage[] = "a signal sent to a reaped child's number\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    _exit(3);
  }
  return __real_kill(pid, signal_number);
}

namespace sidefiles {
namespace {

// Starts a piece of an empty listing, waits until it has ended, and reaps it
// with TERM arriving just after waitpid: the run must end by TERM having
// killed nothing of the reaped piece.
[[noreturn]] void ReapWhileTermArrives() {
  const int listing = memfd_create("listing", MFD_CLOEXEC);
  const int out = memfd_create("out", MFD_CLOEXEC);
  const int report = memfd_create("report", MFD_CLOEXEC);
  PlannerChildren children(listing, TAMO_SIDEFILES_BIN, 1);
  children.StopOnSignals();
  const pid_t pid =
      children.Start({.first_line = 1, .input = {}, .out = out, .err = out, .report = report});
  if (pid < 0) _exit(4);
  siginfo_t ended{};
  if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0) _exit(5);
  armed = true;
  children.Reap(pid);
  _exit(6);
}

TEST(PlannerChildrenDeathTest, ATermWhileAChildIsReapedSignalsNoFreedNumber) {
  EXPECT_EXIT(ReapWhileTermArrives(), testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace sidefiles
