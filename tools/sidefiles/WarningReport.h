#pragma once

// How a planner of one piece of a listing tells the program that runs the
// pieces about its recurring warnings, so that the pieces' messages read as
// one process's: only the first warning of a kind in the whole listing
// shown, and the whole listing's counts once, where one process writes them.
// The planner writes its messages as it does alone, but for the count lines;
// on a descriptor of its own it reports, in records of one size, where in
// its messages each first warning of a kind stands and, once it has read its
// whole piece, its tallies and where its count lines would stand. Offsets
// are those of the file that its messages go to.

#include <array>
#include <cstdint>
#include <optional>

#include "tools/sidefiles/RecurringWarnings.h"

namespace sidefiles {

struct PieceWarnings {
  struct Span {
    uint64_t at = 0;
    uint64_t bytes = 0;
  };
  // The first warning of each kind that the piece showed; no bytes for a
  // kind it did not.
  std::array<Span, RecurringWarnings::KINDS> shown{};
  // Where its count lines would stand; nothing when it stopped before the
  // end of its piece.
  std::optional<uint64_t> counts_at;
  RecurringWarnings tallies;
};

// The planner's side: each record is written in one call; a record that
// cannot be written ends the run through Fail.
class WarningReporter {
 public:
  explicit WarningReporter(int fd) : fd_(fd) {}

  void Shown(RecurringWarnings::Kind kind, uint64_t at, uint64_t bytes) const;
  void Counts(uint64_t at, const RecurringWarnings& tallies) const;

 private:
  const int fd_;
};

// The report in `fd`, read from its start; nothing when it cannot be read or
// is not one that a planner writes.
std::optional<PieceWarnings> ReadPieceWarnings(int fd);

}  // namespace sidefiles
