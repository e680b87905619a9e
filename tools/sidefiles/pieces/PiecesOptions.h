#pragma once

// The command line: tamo-sidefiles-pieces [--jobs N] [--piece-bytes N]
// [--] LISTING, and --help and --version.

#include <cstdint>
#include <string>

namespace sidefiles {

inline constexpr const char* PIECES_NAME = "tamo-sidefiles-pieces";
inline constexpr const char* PIECES_USAGE =
    "usage: tamo-sidefiles-pieces [--jobs N] [--piece-bytes N] [--] LISTING";
inline constexpr const char* PIECES_VERSION = "tamo-sidefiles-pieces " TAMO_VERSION;

// A line of the program's own on standard error.
inline std::string PiecesMessageLine(const std::string& message) {
  return std::string(PIECES_NAME) + ": " + message + "\n";
}

struct PiecesOptions {
  // The message to fail with when the command line is bad.
  std::string error = {};
  // The text that --help or --version asks for, to print instead of a run.
  std::string info = {};
  // 0: one job per CPU.
  uint64_t jobs = 0;
  // 0: a quarter of the listing's share of one job.
  uint64_t piece_bytes = 0;
  std::string listing = {};
};

// A --help or --version where an option may stand ends the scan; "--" ends
// the options, so that a listing may be named "-x".
PiecesOptions ParsePiecesOptions(int argc, const char* const* argv);

}  // namespace sidefiles
