#pragma once

// A time in milliseconds since the epoch.

#include <compare>
#include <cstdint>

struct TimestampMs {
  constexpr TimestampMs() = default;
  constexpr explicit TimestampMs(uint64_t value) : value_(value) {}

  constexpr uint64_t count() const { return value_; }

  constexpr auto operator<=>(const TimestampMs&) const = default;

  uint64_t value_ = 0;
};
