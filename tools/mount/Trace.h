#pragma once

// The daemon's trace lines on standard output. In the background libfuse
// points standard output at /dev/null, where each line would only cost a
// system call, several per request and most of them made while the handle
// map is locked; so the daemon stops writing them once it sees that.

#include <cstdio>
#include <utility>

#include "utils/io/Print.h"

bool TraceEnabled();
// Looks at standard output as it is now: called when serving starts, after
// libfuse has detached from the terminal.
void DisableTraceIfOutputIsDiscarded();
// Whether the descriptor is the null device.
bool IsNullDevice(int descriptor);

// A line that stays in the stream's buffer until something flushes it.
template <typename... Args>
void TraceLine(tamo::format_string<Args...> format, Args&&... args) {
  if (TraceEnabled()) tamo::println(stdout, format, std::forward<Args>(args)...);
}
