#pragma once

// The one call through which the library reports what it skips, repairs or
// distrusts. It formats nothing unless a logger exists and wants the level.

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>

#include "utils/io/Print.h"

namespace Logging {

enum LogLevel : uint32_t {
  UNDEFINED = 0,
  DIAG = 1,
  TRACE = 2,
  DEBUG = 3,
  DEV = 4,
  WARNING = 5,
  ERROR = 6,
  FLUSH = 7,
  ACCESS_PATTERN = 100,
  HEX_DUMP = 101,
};

inline constexpr size_t kLogMessageBufferSize = 2048;

bool ShouldLogAtLevel(LogLevel log_level);
void LogMessage(LogLevel log_level, std::string_view message);

// Formats a log message into the caller's buffer, dropping what does not fit;
// a format that fails at run time gives a message that says so instead.
// Exceptions not derived from std::exception reach the caller.
template <typename... Args>
std::string_view FormatLogMessage(char (&buffer)[kLogMessageBufferSize],
                                  tamo::format_string<Args...> format, Args&&... args) {
  size_t length;
  try {
    length = fmt::format_to_n(buffer, sizeof buffer, format.str, std::forward<Args>(args)...).size;
  } catch (const std::exception& e) {
    const fmt::string_view text = format.str;
    length = fmt::format_to_n(buffer, sizeof buffer, "invalid log format \"{}\": {}",
                              std::string_view(text.data(), text.size()), e.what())
                 .size;
  }
  return std::string_view(buffer, length < sizeof buffer ? length : sizeof buffer);
}

template <typename... Args>
void Print(LogLevel log_level, tamo::format_string<Args...> format, Args&&... args) {
  if (!ShouldLogAtLevel(log_level)) return;
  char buffer[kLogMessageBufferSize];
  LogMessage(log_level, FormatLogMessage(buffer, format, std::forward<Args>(args)...));
}

}  // namespace Logging
