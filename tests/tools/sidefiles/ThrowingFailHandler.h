#pragma once

// Fatal errors made visible to a test: while a test holds the handler, Fail
// throws the message instead of ending the process.

#include <string>

#include "tools/sidefiles/Fail.h"

namespace sidefiles::test_support {

struct Failed {
  std::string message;
};

[[noreturn]] inline void ThrowFailure(const std::string& message) {
  throw Failed{message};
}

// Installs the throwing handler for its lifetime and restores the program's own.
class ThrowingFailHandler {
 public:
  ThrowingFailHandler() { SetFailHandler(ThrowFailure); }
  ~ThrowingFailHandler() { SetFailHandler(nullptr); }
  ThrowingFailHandler(const ThrowingFailHandler&) = delete;
  ThrowingFailHandler& operator=(const ThrowingFailHandler&) = delete;
};

}  // namespace sidefiles::test_support
