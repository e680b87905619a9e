#pragma once

// The command line: tamo-sidefiles [--split-at N] [--max-path N]
// [--first-line N], and --help and --version; --warning-report FD is for
// tamo-sidefiles-pieces, which plans a listing in pieces.

#include <cstdint>
#include <optional>
#include <string>

#include "ClientFS/CloudClientStructs.h"

namespace sidefiles {

inline constexpr const char* USAGE =
    "usage: tamo-sidefiles [--split-at N] [--max-path N] [--first-line N] < listing";
inline constexpr const char* VERSION = "tamo-sidefiles " TAMO_VERSION;

// Read as atoi would, but a value beyond the range of int is clamped to it.
int ReadOptionValue(const char* text);

// A line number: decimal digits alone, from 1 up to the largest 64-bit
// value; nothing otherwise.
std::optional<uint64_t> ReadLineNumber(const char* text);

// The largest --first-line: a listing holds fewer than 2^63 bytes, so fewer
// lines, and numbered from here on none of them passes the largest 64-bit
// value, while a larger start could leave lines that no number is left for.
inline constexpr uint64_t LARGEST_FIRST_LINE = uint64_t{1} << 63;

struct ParsedOptions {
  // The message to fail with when the command line is bad.
  std::string error = {};
  // The text that --help or --version asks for, to print instead of a run.
  std::string info = {};
  // The number that messages give the listing's first line: a piece of a
  // longer listing is planned with its lines numbered as in the whole.
  uint64_t first_line = 1;
  // The descriptor that a piece's recurring warnings are reported on.
  std::optional<int> warning_report = std::nullopt;
};

// Applies the options to `creds`. A --help or --version where an option may
// stand ends the scan: the options before it are not checked.
ParsedOptions ParseOptions(int argc, const char* const* argv, Credentials& creds);

}  // namespace sidefiles
