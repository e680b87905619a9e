/*
 * Scans the arguments once. --help and --version return at once with their text. --jobs and
 * --piece-bytes take the next word as a count, "--" ends the options, and exactly one listing name
 * must be given.
 */
#include "tools/sidefiles/pieces/PiecesOptions.h"

#include <optional>
#include <string_view>

#include "tools/sidefiles/Options.h"

namespace sidefiles {

PiecesOptions ParsePiecesOptions(int argc, const char* const* argv) {
  PiecesOptions parsed;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (!options_end && word == "--help") return {.info = PIECES_USAGE};
    if (!options_end && word == "--version") return {.info = PIECES_VERSION};
    if (!options_end && word == "--") {
      options_end = true;
    } else if (!options_end && (word == "--jobs" || word == "--piece-bytes")) {
      if (i + 1 == argc) return {.error = PIECES_USAGE};
      // The next word is taken as the count whatever it is, even "--" or a word that starts with
      // '-'.
      const std::optional<uint64_t> count = ReadLineNumber(argv[++i]);
      if (!count) {
        return {.error = std::string(word) + " needs a whole number of 1 or more: '" + argv[i] +
                         "'"};
      }
      (word == "--jobs" ? parsed.jobs : parsed.piece_bytes) = *count;
    } else if ((!options_end && word.starts_with('-')) || !parsed.listing.empty() ||
               word.empty()) {
      return {.error = PIECES_USAGE};
    } else {
      parsed.listing = word;
    }
  }
  // With no listing named, for example only "--jobs 4", the usage becomes the error.
  if (parsed.listing.empty()) return {.error = PIECES_USAGE};
  return parsed;
}

}  // namespace sidefiles
