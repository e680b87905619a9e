#include "tools/sidefiles/pieces/WarningMerger.h"

#include <algorithm>

namespace sidefiles {

MessageEdits WarningMerger::Next(const PieceWarnings& piece, bool failed) {
  MessageEdits edits;
  for (uint8_t number = 0; number < RecurringWarnings::KINDS; ++number) {
    const auto kind = static_cast<RecurringWarnings::Kind>(number);
    const PieceWarnings::Span& shown = piece.shown[kind];
    if (shown.bytes != 0 && tallies_.Of(kind).count != 0) {
      edits.left_out.push_back({.offset = shown.at, .bytes = shown.bytes});
    }
    tallies_.Add(kind, piece.tallies.Of(kind));
  }
  std::sort(edits.left_out.begin(), edits.left_out.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  // A piece that ends well leaves the count lines to the end of the run.
  if (failed) edits.counts_at = piece.counts_at;
  return edits;
}

}  // namespace sidefiles
