#include "tools/sidefiles/Fail.h"

#include <cstdio>
#include <cstdlib>

#include "tools/sidefiles/Messages.h"

namespace sidefiles {
namespace {

void ReportAndExit(const std::string& message) {
  WriteMessage(stderr, message);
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
