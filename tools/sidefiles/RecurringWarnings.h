#pragma once

// Mistakes that may recur on many lines of a listing: the first of each
// kind is shown with its line, the later ones are only counted, and once the
// listing is read one line per kind gives the count and the first line.

#include <array>
#include <cstdint>
#include <string>

namespace sidefiles {

class RecurringWarnings {
 public:
  enum Kind : uint8_t {
    NOT_DECIMAL_TIME,
    EARLY_TIME,
    ENTRY_TYPE,
    LEGACY_READ_AS_NOTHING,
    UNKNOWN_ESCAPE,
    KINDS
  };

  // Appended to the first warning of a kind.
  static constexpr const char* LATER_ONES = " (later ones are only counted)";

  struct Tally {
    uint64_t count = 0;
    uint64_t first_line = 0;
  };

  // Counts a warning of `kind` on line `line`; true for the first of its
  // kind, which the caller then shows.
  bool Count(Kind kind, uint64_t line) {
    Tally& tally = tallies_[kind];
    if (tally.count++ != 0) return false;
    tally.first_line = line;
    return true;
  }

  const Tally& Of(Kind kind) const { return tallies_[kind]; }

  // Adds the tally of a part of the listing that comes after every line
  // counted so far: its first line counts only if none came before.
  void Add(Kind kind, const Tally& later);

  // The count lines, one for each kind that occurred, in the order of the
  // kinds; empty when none did.
  std::string CountLines() const;

 private:
  std::array<Tally, KINDS> tallies_{};
};

}  // namespace sidefiles
