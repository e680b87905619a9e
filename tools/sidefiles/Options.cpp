#include "tools/sidefiles/Options.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace sidefiles {

int ReadOptionValue(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

ParsedOptions ParseOptions(int argc, const char* const* argv, Credentials& creds) {
  for (int i = 1; i < argc; i += 2) {
    if (std::strcmp(argv[i], "--help") == 0) return {.info = USAGE};
    if (std::strcmp(argv[i], "--version") == 0) return {.info = VERSION};
    if (i + 1 == argc) return {.error = USAGE};
    const int value = ReadOptionValue(argv[i + 1]);
    if (std::strcmp(argv[i], "--split-at") == 0) {
      creds.split_at = value;
    } else if (std::strcmp(argv[i], "--max-path") == 0) {
      creds.max_path_size = value;
    } else {
      return {.error = USAGE};
    }
  }
  if (creds.split_at < ATTR_MIN_PATH_ELEMENT || creds.max_path_size < ATTR_MIN_PATH) {
    return {.error = "--split-at or --max-path too small"};
  }
  return {};
}

}  // namespace sidefiles
