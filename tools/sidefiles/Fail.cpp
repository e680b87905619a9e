#include "tools/sidefiles/Fail.h"

#include <cstdio>
#include <cstdlib>

namespace sidefiles {
namespace {

void ReportAndExit(const std::string& message) {
  // The line may hold NUL bytes from the input, so write it by length.
  const std::string line = "tamo-sidefiles: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::exit(2);
}

FailHandler fail_handler = ReportAndExit;

}  // namespace

void Fail(const std::string& message) {
  fail_handler(message);
  std::abort();  // a handler that returned would let the reader run on
}

void SetFailHandler(FailHandler handler) {
  fail_handler = handler ? handler : ReportAndExit;
}

}  // namespace sidefiles
