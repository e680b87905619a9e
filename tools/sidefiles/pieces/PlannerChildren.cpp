#include "tools/sidefiles/pieces/PlannerChildren.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/sidefiles/pieces/PieceFeed.h"
#include "tools/sidefiles/pieces/PiecesOptions.h"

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

std::string ErrorText(int error) { return std::strerror(error); }

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kStopSignals) sigaddset(&set, signal_number);
  return set;
}

// A planner's input pipe: with the default 64 KiB the planner waits for its
// input more often, and far larger pipes measured slower.
constexpr int kPipeBytes = 1 << 20;
constexpr int kFailStatus = 2;
constexpr int kCannotRunStatus = 127;

int ShellStatus(int wait_status) {
  return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
}

// Dies with its parent, however the parent dies; false when the parent has
// died already.
bool DieWithParent(pid_t parent) {
  return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent;
}

// In the planner, between fork and exec.
[[noreturn]] void BecomePlanner(pid_t parent, const char* program, char* const argv[], int in,
                                const PieceJob& job) {
  if (!DieWithParent(parent)) _exit(kCannotRunStatus);
  if (dup2(in, STDIN_FILENO) < 0 || dup2(job.out, STDOUT_FILENO) < 0 ||
      dup2(job.err, STDERR_FILENO) < 0 || fcntl(job.report, F_SETFD, 0) != 0) {
    _exit(kCannotRunStatus);
  }
  sigaction(SIGPIPE, &start_pipe_action, nullptr);
  execv(program, argv);
  static constexpr char kMessage[] = "tamo-sidefiles-pieces: cannot run tamo-sidefiles\n";
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(kCannotRunStatus);
}

// Closes every descriptor but the standard ones and `kept`: the files of
// other pieces go when the run is done with them, not when this piece is.
void KeepOnly(std::vector<int> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned first = STDERR_FILENO + 1;
  for (const int fd : kept) {
    if (fd < static_cast<int>(first)) continue;
    if (fd > static_cast<int>(first)) close_range(first, static_cast<unsigned>(fd) - 1, 0);
    first = static_cast<unsigned>(fd) + 1;
  }
  close_range(first, ~0U, 0);
}

[[noreturn]] void EndPiece(const PieceJob& job, const std::string& message) {
  const std::string line = PiecesMessageLine(message);
  WriteAll(job.err, line.data(), line.size());
  _exit(kFailStatus);
}

// The piece process: starts the planner and hands it its piece. It never
// returns to the run's code.
[[noreturn]] void RunPiece(pid_t parent, int listing, const std::string& planner,
                           const PieceJob& job) {
  if (!DieWithParent(parent)) _exit(kCannotRunStatus);
  // A session of its own, which also makes its process group: no terminal
  // signal reaches it, and the scheduler weighs each piece as it weighs any
  // other session rather than all pieces together as one.
  setsid();
  for (const int signal_number : kStopSignals) std::signal(signal_number, SIG_DFL);
  sigprocmask(SIG_SETMASK, &start_mask, nullptr);
  KeepOnly({listing, job.out, job.err, job.report});

  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) EndPiece(job, "cannot make a pipe: " + ErrorText(errno));
  fcntl(pipe_ends[1], F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe only costs time
  std::string first = std::to_string(job.first_line);
  std::string first_option = "--first-line";
  std::string report = std::to_string(job.report);
  std::string report_option = "--warning-report";
  std::string name = "tamo-sidefiles";
  char* const argv[] = {name.data(),          first_option.data(), first.data(),
                        report_option.data(), report.data(),       nullptr};
  const pid_t piece = getpid();
  const pid_t pid = fork();
  if (pid == 0) BecomePlanner(piece, planner.c_str(), argv, pipe_ends[0], job);
  if (pid < 0) EndPiece(job, "cannot start tamo-sidefiles: " + ErrorText(errno));
  close(pipe_ends[0]);

  const int input = pipe_ends[1];
  const std::string error = FeedPiece(listing, input, job.input, [&job, input] {
    job.held->WaitForRoom(job.number, job.out, job.err, input);
  });
  // Killed before its input ends, the planner cannot take what it got for
  // the whole piece and say more than the reason given below.
  if (!error.empty()) kill(pid, SIGKILL);
  close(pipe_ends[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!error.empty()) EndPiece(job, error);
  _exit(ShellStatus(status));
}

}  // namespace

void IgnoreBrokenPipes() {
  sigprocmask(SIG_SETMASK, nullptr, &start_mask);
  sigaction(SIGPIPE, nullptr, &start_pipe_action);
  std::signal(SIGPIPE, SIG_IGN);
}

PlannerChildren::PlannerChildren(int listing, std::string planner, size_t capacity)
    : listing_(listing), planner_(std::move(planner)) {
  child_slots.reset(new std::atomic<pid_t>[capacity]);
  for (size_t i = 0; i < capacity; ++i) child_slots[i] = 0;
  child_slot_count = capacity;
}

PlannerChildren::~PlannerChildren() {
  StopAll();
  child_slot_count = 0;
}

pid_t PlannerChildren::Start(const PieceJob& job) {
  size_t slot = 0;
  while (slot < child_slot_count && child_slots[slot].load() != 0) ++slot;
  if (slot == child_slot_count) {
    errno = EAGAIN;
    return -1;
  }
  // The handler must know the child before it can act.
  const sigset_t stop_signals = StopSignalSet();
  sigset_t mask;
  sigprocmask(SIG_BLOCK, &stop_signals, &mask);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) RunPiece(parent, listing_, planner_, job);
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
  // Forgotten before it is reaped: once reaped, its number may name another
  // process, which the signal handler must not kill.
  for (size_t i = 0; i < child_slot_count; ++i) {
    pid_t expected = pid;
    if (child_slots[i].compare_exchange_strong(expected, 0)) break;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ShellStatus(status);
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
