#pragma once

#include <string>

namespace sidefiles {

// Writes "tamo-sidefiles: " and the message to standard error and ends the
// process with status 2.
[[noreturn]] void Fail(const std::string& message);

}  // namespace sidefiles
