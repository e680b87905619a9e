#pragma once

// One formatted line to a stdio stream, in a single write, never throwing.

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace tamo {
namespace detail {

// fmt's checked format string, wrapped so that the arguments alone decide the
// template's types. String literals are checked when the program is built;
// fmt::runtime() strings are checked when used.
template <typename... Args>
struct checked_format_string {
  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval checked_format_string(const S& s) : str(s) {}
  checked_format_string(fmt::basic_runtime<char> s) : str(s) {}

  fmt::format_string<Args...> str;
};

inline constexpr size_t kPrintBufferSize = 512;

// Writes "invalid format ..." in place of a line that could not be formatted;
// always ends it with a newline.
void WriteFormatError(FILE* f, std::string_view format, const char* what) noexcept;

template <typename... Args>
void print(FILE* f, bool newline, fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    char buffer[kPrintBufferSize];
    constexpr size_t kTextCapacity = kPrintBufferSize - 1;
    size_t length;
    std::string long_text;
    try {
      length = fmt::format_to_n(buffer, kTextCapacity, format, std::forward<Args>(args)...).size;
      if (length > kTextCapacity) long_text = fmt::format(format, std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      const fmt::string_view text = format;
      WriteFormatError(f, std::string_view(text.data(), text.size()), e.what());
      return;
    }
    if (length <= kTextCapacity) {
      // The last byte of the buffer is kept free for the newline.
      if (newline) buffer[length++] = '\n';
      std::fwrite(buffer, 1, length, f);
      return;
    }
    if (newline) long_text.push_back('\n');
    std::fwrite(long_text.data(), 1, long_text.size(), f);
  } catch (...) {
    // Nothing sensible can be written for this line.
  }
}

}  // namespace detail

template <typename... Args>
using format_string = detail::checked_format_string<std::type_identity_t<Args>...>;

template <typename... Args>
void println(FILE* f, format_string<Args...> format, Args&&... args) noexcept {
  detail::print(f, true, format.str, std::forward<Args>(args)...);
}

}  // namespace tamo
