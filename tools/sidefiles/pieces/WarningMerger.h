#pragma once

// Makes the recurring warnings of the pieces, taken in listing order, those
// of one process on the whole listing: a piece's first warning of a kind
// that an earlier piece showed is left out, and the count lines, those of
// all the pieces, come where one process writes them: before a failure that
// comes once the last piece is read (an unclosed last directory), or at the
// end of the run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sidefiles/RecurringWarnings.h"
#include "tools/sidefiles/WarningReport.h"
#include "tools/sidefiles/pieces/CutFinder.h"

namespace sidefiles {

// What to change in a piece's messages as they are written.
struct MessageEdits {
  // The byte ranges to leave out, in order.
  std::vector<ByteRange> left_out;
  // Where the count lines go, when they go among the piece's messages.
  std::optional<uint64_t> counts_at;
};

class WarningMerger {
 public:
  // The next piece in listing order, `failed` when it ended with a
  // non-zero status: then no piece follows.
  MessageEdits Next(const PieceWarnings& piece, bool failed);

  // The count lines of the pieces so far.
  std::string CountLines() const { return tallies_.CountLines(); }

 private:
  RecurringWarnings tallies_;
};

}  // namespace sidefiles
