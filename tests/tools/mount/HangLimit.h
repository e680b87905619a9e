#pragma once

// How long the mount's tests let a step run before they take it for a hang:
// a child, a mount or an unmount, a condition polled for. Each such step
// ends in a few seconds or at once on a quiet machine, but beside other
// builds, test suites and mounts the sanitized programs have taken over ten
// times that, so the limit sits far above it. A real hang still ends there.

#include <chrono>
#include <thread>

constexpr int kHangLimitMs = 120000;

// Polls until `holds()` is true, and gives whether it was within the limit.
template <typename Condition>
bool HoldsBeforeHangLimit(Condition holds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangLimitMs);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
