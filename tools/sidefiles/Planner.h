#pragma once

namespace sidefiles {

// The whole program: options, the listing on standard input, the plans on
// standard output. Returns the exit status of a good run; every failure
// ends the process with status 2.
int RunPlanner(int argc, const char* const* argv);

}  // namespace sidefiles
