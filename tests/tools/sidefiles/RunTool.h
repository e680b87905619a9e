#pragma once

// Runs the built tamo-sidefiles as a child process.

#include <string>
#include <vector>

namespace sidefiles_test {

struct ToolRun {
  std::string out;
  std::string err;
  // The exit status, or 128 + the signal that ended the process.
  int status = -1;
};

struct ToolStreams {
  // File descriptors to use as standard input, output and error; -1 gives
  // the child a file holding `input`, and ones whose contents come back in
  // `out` and `err`. CLOSED (error only) runs the child with it closed.
  static constexpr int CLOSED = -2;
  int in = -1;
  int out = -1;
  int err = -1;
};

// A run that outlives `time_limit_sec` (0: no limit) is ended by SIGALRM.
ToolRun RunTool(const std::string& input, const std::vector<std::string>& args = {},
                ToolStreams streams = {}, unsigned time_limit_sec = 0);

// RunTool with the program's real-time clock pinned to one second, so that
// the names salted with the time come out the same in every run and plans
// can be compared byte for byte.
ToolRun RunPinned(const std::string& input, const std::vector<std::string>& args = {},
                  ToolStreams streams = {});

// The sample listing kept in the repository.
std::string SampleListing();

}  // namespace sidefiles_test
