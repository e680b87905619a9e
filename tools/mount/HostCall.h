#pragma once

// Turns a host call's result into an operation's result: the negated errno
// on failure, read at once, before anything else can overwrite it.

#include <cerrno>

template <typename Result>
inline Result HostResult(Result result) {
  return result == -1 ? -errno : result;
}
