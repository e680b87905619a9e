/*
 * Reads the command line as pairs of option and value, applying --split-at and --max-path to the
 * caller's credentials and returning the first line number, the report descriptor, help or version
 * text, or an error message. Line numbers and descriptors go through a strict digit reader with an
 * overflow check, and the other values are read leniently and clamped to int.
 */
#include "tools/sidefiles/Options.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace sidefiles {

int ReadOptionValue(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  // Clamping keeps an out-of-range value from wrapping, e.g. "99999999999" becomes INT_MAX.
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

std::optional<uint64_t> ReadLineNumber(const char* text) {
  // A leading zero is refused, so "0" and "01" give nothing.
  if (*text < '1' || *text > '9') return std::nullopt;
  uint64_t number = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(*text - '0');
    // Refuses a digit that would take number * 10 + digit past UINT64_MAX, checked before the
    // multiplication can wrap.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

ParsedOptions ParseOptions(int argc, const char* const* argv, Credentials& creds) {
  ParsedOptions parsed;
  // Options come in name and value pairs, so --help and --version are recognized only where a name
  // stands.
  for (int i = 1; i < argc; i += 2) {
    if (std::strcmp(argv[i], "--help") == 0) return {.info = USAGE};
    if (std::strcmp(argv[i], "--version") == 0) return {.info = VERSION};
    if (i + 1 == argc) return {.error = USAGE};
    // The lenient value is read for every option but used only by --split-at and --max-path.
    const int value = ReadOptionValue(argv[i + 1]);
    if (std::strcmp(argv[i], "--first-line") == 0) {
      const std::optional<uint64_t> first_line = ReadLineNumber(argv[i + 1]);
      if (!first_line || *first_line > LARGEST_FIRST_LINE) {
        return {.error = "--first-line needs a line number from 1 to " +
                         std::to_string(LARGEST_FIRST_LINE) +
                         ", in digits: the lines after a larger one could not be numbered"};
      }
      parsed.first_line = *first_line;
    } else if (std::strcmp(argv[i], "--warning-report") == 0) {
      const std::optional<uint64_t> fd = ReadLineNumber(argv[i + 1]);
      if (!fd || *fd > INT_MAX) return {.error = "--warning-report needs a descriptor number"};
      parsed.warning_report = static_cast<int>(*fd);
    } else if (std::strcmp(argv[i], "--split-at") == 0) {
      creds.split_at = value;
    } else if (std::strcmp(argv[i], "--max-path") == 0) {
      creds.max_path_size = value;
    } else {
      return {.error = USAGE};
    }
  }
  // Checks the final credentials, whether set here or by the caller before the call.
  if (creds.split_at < ATTR_MIN_PATH_ELEMENT || creds.max_path_size < ATTR_MIN_PATH) {
    return {.error = "--split-at or --max-path too small"};
  }
  return parsed;
}

}  // namespace sidefiles
