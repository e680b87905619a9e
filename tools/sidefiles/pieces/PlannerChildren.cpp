#include "tools/sidefiles/pieces/PlannerChildren.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

namespace sidefiles {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The children alive, for the signal handler: one slot each, 0 when free.
std::unique_ptr<std::atomic<pid_t>[]> child_slots;
size_t child_slot_count = 0;

// What the run started with, which each child gets back.
sigset_t start_mask;
struct sigaction start_pipe_action;

void KillEveryChild() {
  for (size_t i = 0; i < child_slot_count; ++i) {
    const pid_t pid = child_slots[i].load();
    if (pid > 0) PlannerChildren::Kill(pid);
  }
}

extern "C" void StopBySignal(int signal_number) {
  KillEveryChild();
  std::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
}

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kStopSignals) sigaddset(&set, signal_number);
  return set;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void BecomePlanner(pid_t parent, const char* program, char* const argv[],
                                const ChildStreams& streams) {
  // Dies with the run, however the run dies.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  // A session of its own, which also makes its process group: it never
  // reads the terminal, and the scheduler weighs each job as it weighs any
  // other session rather than all jobs together as one.
  setsid();
  if (dup2(streams.in, STDIN_FILENO) < 0 || dup2(streams.out, STDOUT_FILENO) < 0 ||
      dup2(streams.err, STDERR_FILENO) < 0) {
    _exit(127);
  }
  for (const int signal_number : kStopSignals) {
    struct sigaction action {};
    if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == StopBySignal) {
      std::signal(signal_number, SIG_DFL);
    }
  }
  sigaction(SIGPIPE, &start_pipe_action, nullptr);
  sigprocmask(SIG_SETMASK, &start_mask, nullptr);
  execv(program, argv);
  static constexpr char kMessage[] = "tamo-sidefiles-pieces: cannot run tamo-sidefiles\n";
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(127);
}

}  // namespace

void IgnoreBrokenPipes() {
  sigprocmask(SIG_SETMASK, nullptr, &start_mask);
  sigaction(SIGPIPE, nullptr, &start_pipe_action);
  std::signal(SIGPIPE, SIG_IGN);
}

PlannerChildren::PlannerChildren(std::string program, size_t capacity)
    : program_(std::move(program)) {
  child_slots.reset(new std::atomic<pid_t>[capacity]);
  for (size_t i = 0; i < capacity; ++i) child_slots[i] = 0;
  child_slot_count = capacity;
}

PlannerChildren::~PlannerChildren() {
  StopAll();
  child_slot_count = 0;
}

pid_t PlannerChildren::Start(uint64_t first_line, const ChildStreams& streams) {
  std::string first = std::to_string(first_line);
  std::string option = "--first-line";
  std::string name = "tamo-sidefiles";
  char* const argv[] = {name.data(), option.data(), first.data(), nullptr};
  size_t slot = 0;
  while (slot < child_slot_count && child_slots[slot].load() != 0) ++slot;
  if (slot == child_slot_count) {
    errno = EAGAIN;
    return -1;
  }

  // The handler must know the child before it can act, in either process.
  const sigset_t stop_signals = StopSignalSet();
  sigset_t mask;
  sigprocmask(SIG_BLOCK, &stop_signals, &mask);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) BecomePlanner(parent, program_.c_str(), argv, streams);
  const int fork_error = errno;
  if (pid > 0) child_slots[slot] = pid;
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  errno = fork_error;
  return pid;
}

void PlannerChildren::Kill(pid_t pid) {
  // The child may not have made its session and group yet.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

int PlannerChildren::Reap(pid_t pid) {
  // The group may outlive its leader; while the leader is not reaped, its
  // number cannot name another group.
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  for (size_t i = 0; i < child_slot_count; ++i) {
    pid_t expected = pid;
    if (child_slots[i].compare_exchange_strong(expected, 0)) break;
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

void PlannerChildren::StopAll() {
  KillEveryChild();
  for (size_t i = 0; i < child_slot_count; ++i) {
    if (const pid_t pid = child_slots[i].load(); pid > 0) Reap(pid);
  }
}

void PlannerChildren::StopOnSignals() {
  for (const int signal_number : kStopSignals) {
    struct sigaction action {};
    sigaction(signal_number, nullptr, &action);
    if (action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = StopBySignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace sidefiles
