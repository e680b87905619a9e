#include "tools/sidefiles/Fail.h"

#include <cstdio>
#include <cstdlib>

namespace sidefiles {

void Fail(const std::string& message) {
  // The line may hold NUL bytes from the input, so write it by length.
  const std::string line = "tamo-sidefiles: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::exit(2);
}

}  // namespace sidefiles
