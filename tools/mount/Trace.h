#pragma once

// The daemon's trace lines on standard output. They pass through a queue
// with a writer thread of its own, so that a standard output nobody reads
// never holds up a request (lines beyond a bound are dropped and counted).
// In the background libfuse points standard output at /dev/null, where each
// line would only cost work; so the daemon stops tracing once it sees that.

#include <fmt/format.h>

#include <chrono>
#include <string_view>
#include <utility>

#include "utils/io/Print.h"

bool TraceEnabled();
// Looks at standard output as it is now and starts the writer when it is
// worth writing to: called when serving starts, after libfuse has detached
// from the terminal, on a thread that holds the daemon's own credentials.
void StartTrace();
// Whether the descriptor is the null device.
bool IsNullDevice(int descriptor);
// Hands a line (without its newline) to the writer; dropped before StartTrace.
void EmitTraceLine(std::string_view line);
// Waits up to `patience` for the lines handed over to be written: at exit.
void FlushTrace(std::chrono::milliseconds patience);

template <typename... Args>
void TraceLine(tamo::format_string<Args...> format, Args&&... args) {
  if (TraceEnabled()) EmitTraceLine(fmt::format(format.str, std::forward<Args>(args)...));
}
