/*
 * Builds the program's standard-error lines and the escaped form in which quoted input appears in
 * them. Echo makes control and non-ASCII bytes visible and cuts long text, and EchoLine adds a
 * hint about space-separated fields.
 */
#include "tools/sidefiles/Messages.h"

#include <fmt/format.h>

#include <iterator>

namespace sidefiles {

std::string MessageLine(const std::string& message) {
  return "tamo-sidefiles: " + message + "\n";
}

void WriteMessage(FILE* stream, const std::string& message) {
  const std::string line = MessageLine(message);
  std::fwrite(line.data(), 1, line.size(), stream);
}

std::string Echo(std::string_view text) {
  // Only the first kEchoBytes bytes are shown, and the full length is added after them.
  const std::string_view shown = text.substr(0, kEchoBytes);
  std::string echo;
  echo.reserve(shown.size());
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      echo += "\\t";
    } else if (c == '\\') {
      echo += "\\\\";
    } else if (c == '\r') {
      echo += "\\r";
    } else if (byte < 0x20 || byte >= 0x7f) {
      // Each byte of this range shows as two lowercase hex digits, e.g. byte 0xc3 as "\xc3".
      fmt::format_to(std::back_inserter(echo), "\\x{:02x}", byte);
    } else {
      echo += c;
    }
  }
  if (shown.size() < text.size()) {
    fmt::format_to(std::back_inserter(echo), "... ({} bytes)", text.size());
  }
  return echo;
}

std::string EchoLine(std::string_view line) {
  std::string echo = Echo(line);
  // Hints only when there is no TAB but there is a space.
  if (line.find('\t') == std::string_view::npos && line.find(' ') != std::string_view::npos) {
    echo += " (fields are separated by TAB, not by spaces)";
  }
  return echo;
}

}  // namespace sidefiles
