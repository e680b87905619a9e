/*
 * Formats a memory dump row by row into a stack buffer sized for the widest row, and passes each
 * row to Print as one message.
 */
#include "ClientFS/HexDump.h"

#include <cstdio>

namespace Logging {

namespace {

constexpr size_t kBytesPerRow = 16;
// "[HexDump] ", an offset of up to 16 hex digits, ": ", three characters
// per byte and the NUL.
constexpr size_t kRowBufferSize = 10 + 16 + 2 + 3 * kBytesPerRow + 1;

}  // namespace

void HexDump(LogLevel log_level, void* ptr, size_t buflen, size_t offset) {
  if (ptr == nullptr || !ShouldLogAtLevel(log_level)) return;
  Print(log_level, "[HexDump] buffer address: {}", ptr);
  const auto* bytes = static_cast<const unsigned char*>(ptr);
  for (size_t row = 0; row < buflen; row += kBytesPerRow) {
    char line[kRowBufferSize];
    // Example: buflen 20 with offset 0x100 gives rows at 0 and 16; the second is labelled
    // 000000000110 and holds 4 bytes, then 12 three-space pads, so every row has the same width.
    size_t length = std::snprintf(line, sizeof line, "[HexDump] %012zx: ", row + offset);
    for (size_t i = row; i < row + kBytesPerRow; ++i) {
      if (i < buflen) {
        length += std::snprintf(line + length, sizeof line - length, "%02x ", bytes[i]);
      } else {
        length += std::snprintf(line + length, sizeof line - length, "   ");
      }
    }
    Print(log_level, "{}", static_cast<const char*>(line));
  }
}

void HexDump(void* ptr, size_t buflen, size_t offset) {
  HexDump(HEX_DUMP, ptr, buflen, offset);
}

}  // namespace Logging
