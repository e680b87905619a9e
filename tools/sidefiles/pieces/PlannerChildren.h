#pragma once

// The tamo-sidefiles processes that plan the pieces. Each runs in a session
// and process group of its own, so that a terminal's Ctrl-C reaches the run
// alone, and the run kills each one with its whole group: when it no longer wants the
// piece, when it ends early, and from the handler of TERM, INT and HUP. A
// run that is killed outright has the kernel kill its children.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sidefiles {

struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// A reader that goes away must give the run a write error, not kill it
// before it can stop its children. Called first: children get back the
// disposition and the signal mask that the run started with.
void IgnoreBrokenPipes();

class PlannerChildren {
 public:
  // `program` runs with the options "--first-line N"; at most `capacity`
  // children are alive (started and not reaped) at once. One instance a
  // process: the signal handler knows it.
  PlannerChildren(std::string program, size_t capacity);
  ~PlannerChildren();
  PlannerChildren(const PlannerChildren&) = delete;
  PlannerChildren& operator=(const PlannerChildren&) = delete;

  // The child's pid, or -1 with errno set when it cannot be started.
  pid_t Start(uint64_t first_line, const ChildStreams& streams);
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
  std::string program_;
};

}  // namespace sidefiles
