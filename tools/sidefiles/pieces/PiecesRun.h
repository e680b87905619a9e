#pragma once

namespace sidefiles {

// The whole program: plans the listing in pieces, several at once, each by
// its own tamo-sidefiles, and writes on standard output and error what one
// tamo-sidefiles process writes for the whole listing. Returns 0 after a
// good run; a failure ends the process with the failed piece's status, or
// with 2 for one of its own (127 without tamo-sidefiles on PATH).
int RunPieces(int argc, const char* const* argv);

}  // namespace sidefiles
