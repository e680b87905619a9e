/*
 * Merges and prints the tallies of recurring warnings. Add folds in a tally from a later part of
 * the listing and keeps the earliest first line. CountLines turns each nonzero tally into one
 * message line.
 */
#include "tools/sidefiles/RecurringWarnings.h"

#include <string>

#include "tools/sidefiles/Messages.h"

namespace sidefiles {

namespace {

// What each kind counts, as its count line names it.
constexpr std::array<const char*, RecurringWarnings::KINDS> kCounted = {
    "times that are not decimal digits",
    "times before 1973 in milliseconds",
    "entry types other than F and D",
    "legacy sidefiles that read as nothing",
    "keys and paths with an unknown escape",
};

}  // namespace

void RecurringWarnings::Add(Kind kind, const Tally& later) {
  if (later.count == 0) return;
  Tally& tally = tallies_[kind];
  if (tally.count == 0) tally.first_line = later.first_line;
  tally.count += later.count;
}

std::string RecurringWarnings::CountLines() const {
  std::string lines;
  for (size_t kind = 0; kind < KINDS; ++kind) {
    const Tally& tally = tallies_[kind];
    if (tally.count == 0) continue;
    lines += MessageLine(std::string("warning: ") + kCounted[kind] + ": " +
                         std::to_string(tally.count) + ", the first on line " +
                         std::to_string(tally.first_line));
  }
  return lines;
}

}  // namespace sidefiles
