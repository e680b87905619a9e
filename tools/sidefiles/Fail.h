#pragma once

#include <string>

namespace sidefiles {

// Ends the run after a fatal error. The program writes "tamo-sidefiles: " and
// the message to standard error and exits with status 2; a harness that reads
// many listings in one process installs a handler that throws instead.
[[noreturn]] void Fail(const std::string& message);

// A handler must not return. Passing nullptr restores the program's own.
using FailHandler = void (*)(const std::string& message);
void SetFailHandler(FailHandler handler);

}  // namespace sidefiles
