// A whole listing given to the planner's listing reader, line by line as the
// program reads standard input, the plans and warnings going to /dev/null.
// Any input must end in plans or one fatal error, never in a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ClientFS/CloudClientStructs.h"
#include "tools/sidefiles/Fail.h"
#include "tools/sidefiles/ListingReader.h"

namespace {

// Thrown in place of the program's exit on a fatal error.
struct FatalError {};

[[noreturn]] void ThrowFatal(const std::string&) {
  throw FatalError{};
}

FILE* PlanSink() {
  static FILE* const sink = [] {
    sidefiles::SetFailHandler(ThrowFatal);
    FILE* file = std::fopen("/dev/null", "w");
    if (file == nullptr) std::abort();
    return file;
  }();
  return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* const sink = PlanSink();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Credentials creds;
  sidefiles::ListingReader reader(creds, sink, sink);
  try {
    // As getline reads: every LF ends a line, and a last line without one counts.
    for (size_t start = 0; start < input.size();) {
      const size_t end = std::min(input.find('\n', start), input.size());
      reader.HandleLine(std::string(input.substr(start, end - start)));
      start = end + 1;
    }
    reader.Finish();
  } catch (const FatalError&) {
  }
  return 0;
}
