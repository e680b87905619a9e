/*
 * Reports a format failure as one newline-ended line written in a single fwrite.
 */
#include "utils/io/Print.h"

namespace tamo::detail {

void WriteFormatError(FILE* f, std::string_view format, const char* what) noexcept {
  try {
    char buffer[kPrintBufferSize];
    constexpr size_t kTextCapacity = kPrintBufferSize - 1;
    auto result = fmt::format_to_n(buffer, kTextCapacity, "invalid format \"{}\": {}", format, what);
    // format_to_n reports the full size, so clamp it; the spare byte takes the newline.
    size_t length = result.size < kTextCapacity ? result.size : kTextCapacity;
    buffer[length++] = '\n';
    std::fwrite(buffer, 1, length, f);
  } catch (...) {
    // Nothing sensible can be written for this line.
  }
}

}  // namespace tamo::detail
