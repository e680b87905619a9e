#pragma once

// Format arguments whose formatters fail or count their calls, for checking
// how printing and logging treat formatting at run time.

#include <fmt/format.h>

#include <stdexcept>

namespace tamo_test {

// Formatting throws std::runtime_error("formatter failed"), or the int 42
// when std_exception is false.
struct ThrowingArgument {
  bool std_exception = true;
};

// Counts how often it is formatted.
struct CountedArgument {
  int* formatted;
};

}  // namespace tamo_test

template <>
struct fmt::formatter<tamo_test::ThrowingArgument> : fmt::formatter<int> {
  auto format(const tamo_test::ThrowingArgument& argument, fmt::format_context& ctx) const
      -> decltype(ctx.out()) {
    if (argument.std_exception) throw std::runtime_error("formatter failed");
    throw 42;
  }
};

template <>
struct fmt::formatter<tamo_test::CountedArgument> : fmt::formatter<int> {
  auto format(const tamo_test::CountedArgument& argument, fmt::format_context& ctx) const
      -> decltype(ctx.out()) {
    ++*argument.formatted;
    return fmt::format_to(ctx.out(), "counted");
  }
};
