#pragma once

// Mistakes that may recur on many lines of a listing: the first of each
// kind is shown with its line, the later ones are only counted, and once the
// listing is read one line per kind gives the count and the first line.

#include <array>
#include <cstdint>
#include <cstdio>

namespace sidefiles {

class RecurringWarnings {
 public:
  enum Kind : uint8_t { NOT_DECIMAL_TIME, EARLY_TIME, ENTRY_TYPE, LEGACY_READ_AS_NOTHING, KINDS };

  // Appended to the first warning of a kind.
  static constexpr const char* LATER_ONES = " (later ones are only counted)";

  // Counts a warning of `kind` on line `line`; true for the first of its
  // kind, which the caller then shows.
  bool Count(Kind kind, uint64_t line) {
    Tally& tally = tallies_[kind];
    if (tally.count++ != 0) return false;
    tally.first_line = line;
    return true;
  }

  // One line for each kind that occurred, in the order of the kinds.
  void WriteCounts(FILE* stream) const;

 private:
  struct Tally {
    uint64_t count = 0;
    uint64_t first_line = 0;
  };
  std::array<Tally, KINDS> tallies_{};
};

}  // namespace sidefiles
