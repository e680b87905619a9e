#pragma once

// Big-endian field helpers for the packed records that sidefile names carry,
// the Blake3 hashes cut to a few bytes, and the codec's replaceable clock.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace AttributeCodec {

// Readers refuse string fields whose length has either of the top two bits set.
inline constexpr size_t MAX_STRING_FIELD = 0x3FFF;

// True when `width` bytes starting at `offset` lie inside `avail`, written so
// that no sum can wrap.
inline bool FitsAt(size_t offset, size_t width, size_t avail) {
  return offset <= avail && width <= avail - offset;
}

// Unchecked helpers: the caller guarantees the room.
inline void store_32(uint8_t* buffer, uint32_t val) {
  buffer[0] = uint8_t(val >> 24);
  buffer[1] = uint8_t(val >> 16);
  buffer[2] = uint8_t(val >> 8);
  buffer[3] = uint8_t(val);
}
inline void store_24(uint8_t* buffer, uint32_t val) {
  buffer[0] = uint8_t(val >> 16);
  buffer[1] = uint8_t(val >> 8);
  buffer[2] = uint8_t(val);
}
inline void store_16(uint8_t* buffer, uint16_t val) {
  buffer[0] = uint8_t(val >> 8);
  buffer[1] = uint8_t(val);
}
inline void get_32(const uint8_t* buffer, uint32_t& value) {
  value = uint32_t(buffer[0]) << 24 | uint32_t(buffer[1]) << 16 | uint32_t(buffer[2]) << 8 |
          uint32_t(buffer[3]);
}
inline void get_24(const uint8_t* buffer, uint32_t& value) {
  value = uint32_t(buffer[0]) << 16 | uint32_t(buffer[1]) << 8 | uint32_t(buffer[2]);
}
inline void get_16(const uint8_t* buffer, uint16_t& value) {
  value = uint16_t(buffer[0] << 8 | buffer[1]);
}

// Checked helpers: write or read only when the field fits, then advance
// `offset`; otherwise touch nothing and return false.
template <size_t N, typename T>
bool StoreLowBytes(uint8_t* buffer, size_t& offset, T value, size_t avail) {
  static_assert(N <= sizeof(T));
  if (!FitsAt(offset, N, avail)) return false;
  for (size_t i = 0; i < N; ++i) buffer[offset + i] = uint8_t(value >> (8 * (N - 1 - i)));
  offset += N;
  return true;
}
template <size_t N, typename T>
bool GetLowBytes(const uint8_t* buffer, T& value, size_t& offset, size_t avail) {
  static_assert(N <= sizeof(T));
  if (!FitsAt(offset, N, avail)) return false;
  T result = 0;
  for (size_t i = 0; i < N; ++i) result = T(result << 8 | buffer[offset + i]);
  value = result;
  offset += N;
  return true;
}

inline bool store_32(uint8_t* buffer, size_t& offset, uint32_t val, size_t avail) {
  return StoreLowBytes<4>(buffer, offset, val, avail);
}
inline bool store_24(uint8_t* buffer, size_t& offset, uint32_t val, size_t avail) {
  return StoreLowBytes<3>(buffer, offset, val, avail);
}
template <size_t N>
requires(N == 1 || N == 2) bool store_16(uint8_t* buffer, size_t& offset, uint16_t val,
                                         size_t avail) {
  return StoreLowBytes<N>(buffer, offset, val, avail);
}
template <size_t N>
requires(N == 6 || N == 8) bool store_64(uint8_t* buffer, size_t& offset, uint64_t value,
                                         size_t avail) {
  return StoreLowBytes<N>(buffer, offset, value, avail);
}
inline bool get_32(const uint8_t* buffer, uint32_t& value, size_t& offset, size_t avail) {
  return GetLowBytes<4>(buffer, value, offset, avail);
}
inline bool get_24(const uint8_t* buffer, uint32_t& value, size_t& offset, size_t avail) {
  return GetLowBytes<3>(buffer, value, offset, avail);
}
template <size_t N>
requires(N == 1 || N == 2) bool get_16(const uint8_t* buffer, uint16_t& value, size_t& offset,
                                       size_t avail) {
  return GetLowBytes<N>(buffer, value, offset, avail);
}
template <size_t N>
requires(N == 6 || N == 8) bool get_64(const uint8_t* buffer, uint64_t& value, size_t& offset,
                                       size_t avail) {
  return GetLowBytes<N>(buffer, value, offset, avail);
}

// A 2-byte length, then the bytes of the NUL-terminated `val`. Refuses a
// string longer than the readers accept rather than writing a length that
// would read back as something else.
bool store_str(uint8_t* buffer, size_t& offset, const char* val, size_t avail);
// Reads a string field; on a malformed length or a short buffer returns false
// with `offset` past whatever was consumed.
bool get_str(const uint8_t* buffer, std::string& val, size_t& offset, size_t avail);

// Seconds since the epoch in the upper bits, 1/256-second steps in the low 8.
using Time40_8sec = uint64_t;

timespec RealtimeNow();
// Every "now" of the codec, the stores and the conversion; replace it before
// any concurrent use.
inline timespec (*Now)() = RealtimeNow;

Time40_8sec NowTime40_8sec(const char* debugWhere);
inline time_t Time40_8secToTime_t(const Time40_8sec& time40_8) {
  return time_t(time40_8 >> 8);
}

// A time with a 16-bit uniquifier in its low bits.
struct UniqueTime40sec {
  UniqueTime40sec(uint64_t time, bool high) : timeVal(time << 16 | (high ? 0xFFFFu : 0u)) {}
  UniqueTime40sec(uint64_t time, uint16_t uniquifier) : timeVal(time << 16 | uniquifier) {}
  UniqueTime40sec(uint64_t time, uint32_t bigUniquifier)
      : timeVal(time << 16 | (bigUniquifier & 0xFFFF) | (bigUniquifier >> 16)) {}
  UniqueTime40sec(uint64_t time, uint64_t bigUniquifier)
      : timeVal(time << 16 |
                ((bigUniquifier | bigUniquifier >> 16 | bigUniquifier >> 32 | bigUniquifier >> 48) &
                 0xFFFF)) {}

  bool operator==(const UniqueTime40sec& other) const { return timeVal == other.timeVal; }
  bool operator<(const UniqueTime40sec& other) const { return timeVal < other.timeVal; }

  uint64_t timeVal;
};

}  // namespace AttributeCodec

// Blake3 in its plain hash mode, the output cut to `out_size` bytes.
class Blake3Hasher {
 public:
  using ByteRange =
      std::pair<std::vector<uint8_t>::const_iterator, std::vector<uint8_t>::const_iterator>;

  static std::string Hash(const uint8_t* input, size_t input_len, const uint8_t* salt,
                          size_t salt_len, size_t out_size);
  static std::string Hash(const char* input, size_t out_size);
  static std::string Hash(const std::vector<uint8_t>& input, size_t out_size);
  static std::string Hash(const ByteRange& input, size_t out_size);
  // The same hash written to a caller's buffer, for hot paths that need no string.
  static void HashInto(const uint8_t* input, size_t input_len, const uint8_t* salt, size_t salt_len,
                       uint8_t* out, size_t out_size);
};
