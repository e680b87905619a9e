#pragma once

// The processes that plan the pieces. Each child of the run is a piece
// process: in a session and process group of its own (so that a terminal's
// Ctrl-C reaches the run alone), it starts tamo-sidefiles on a pipe, hands
// it the piece's bytes from the listing's descriptor, which it shares with
// the run, and ends with the planner's status. The run kills each child
// with its whole group: when it no longer wants the piece, when it ends
// early, and from the handler of TERM, INT and HUP. A process whose parent
// dies, however it dies, is killed by the kernel.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sidefiles/pieces/CutFinder.h"
#include "tools/sidefiles/pieces/HeldOutput.h"

namespace sidefiles {

// A reader that goes away must give the run a write error, not kill it
// before it can stop its children. Called first: planners get back the
// disposition and the signal mask that the run started with.
void IgnoreBrokenPipes();

struct PieceJob {
  // The piece's number in listing order, and what holds back its input while
  // too much of its output waits.
  uint64_t number = 0;
  const HeldOutput* held = nullptr;
  // The number that the planner gives its first input line.
  uint64_t first_line = 1;
  // The bytes of the listing that the planner reads, in order.
  std::vector<ByteRange> input;
  // Where the planner writes its plans and its messages, and reports its
  // recurring warnings; `err` must be a file.
  int out = -1;
  int err = -1;
  int report = -1;
};

class PlannerChildren {
 public:
  // `planner` runs with the options "--first-line N --warning-report FD"
  // on the bytes of
  // `listing`; at most `capacity` children are alive (started and not
  // reaped) at once. One instance a process: the signal handler knows it.
  PlannerChildren(int listing, std::string planner, size_t capacity);
  ~PlannerChildren();
  PlannerChildren(const PlannerChildren&) = delete;
  PlannerChildren& operator=(const PlannerChildren&) = delete;

  // The child's pid, or -1 with errno set when it cannot be started. It
  // ends with the planner's status, 128 + the signal that ended the
  // planner, or 2 after saying on `job.err` why the listing could not be
  // read.
  pid_t Start(const PieceJob& job);
  // Kills the child and every process of its group.
  static void Kill(pid_t pid);
  // Waits for a child (killed or ended) and forgets it: its status as a
  // shell gives it, 128 + the signal for one that a signal ended.
  int Reap(pid_t pid);
  // Kills every child and waits for each.
  void StopAll();

  // From now on TERM, INT and HUP, unless they were ignored when the run
  // started, kill every child and then end the run by the same signal.
  void StopOnSignals();

 private:
  const int listing_;
  std::string planner_;
};

}  // namespace sidefiles
