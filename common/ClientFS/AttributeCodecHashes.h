#pragma once

// The hash values of consolidated tables: 128-bit record hashes, the same cut
// to a number of leading bits, and 32-bit ACL hashes.

#include <cstdint>
#include <string>
#include <string_view>

namespace AttributeCodec {

struct Hash128 {
  uint64_t first = 0;   // bytes 0 to 7 of the big-endian form
  uint64_t second = 0;  // bytes 8 to 15

  Hash128() = default;
  Hash128(uint64_t first_half, uint64_t second_half) : first(first_half), second(second_half) {}
  // Reads the first 16 bytes of `hash`; missing bytes count as zero.
  explicit Hash128(std::string_view hash);
  Hash128(const std::string& hash) : Hash128(std::string_view(hash)) {}

  std::string to_string() const;

  bool operator==(const Hash128& o) const { return first == o.first && second == o.second; }
  bool operator!=(const Hash128& o) const { return !(*this == o); }
  // Both halves take part: ordered maps keyed by a hash must never merge two
  // hashes that share their first half.
  bool operator<(const Hash128& o) const {
    return first != o.first ? first < o.first : second < o.second;
  }
};

// A hash of which only the leading `size` bits count; the bits after them may
// hold anything and are ignored by the equality tests.
struct TruncatedHash128 : Hash128 {
  static constexpr uint8_t FULL_SIZE = 128;
  uint8_t size = FULL_SIZE;

  TruncatedHash128() = default;
  TruncatedHash128(const Hash128& hash) : Hash128(hash) {}
  // Reads the (size - 1) / 8 + 1 bytes at `bytes`, at most 16, left-aligned.
  TruncatedHash128(uint8_t size, const uint8_t* bytes);

  void ShrinkBits(uint8_t n) { size = n; }

  // Leading `size` bits agree.
  bool LeadingBitsAgree(const Hash128& h) const;
  bool operator==(const Hash128& h) const { return LeadingBitsAgree(h); }
  // Same size and leading `size` bits agree.
  bool operator==(const TruncatedHash128& o) const { return size == o.size && LeadingBitsAgree(o); }
  // A strict weak order on (first, second, size), so that sorting a table
  // read from an untrusted payload is well defined.
  bool operator<(const TruncatedHash128& o) const {
    if (first != o.first) return first < o.first;
    if (second != o.second) return second < o.second;
    return size < o.size;
  }
};

struct Hash32 {
  uint32_t val = 0;

  Hash32() = default;
  Hash32(uint64_t v) : val(static_cast<uint32_t>(v)) {}
  // The big-endian value of the first 4 bytes; missing bytes count as zero.
  Hash32(const std::string& s);

  std::string to_string() const;

  bool operator==(const Hash32& o) const { return val == o.val; }
  bool operator<(const Hash32& o) const { return val < o.val; }
};

}  // namespace AttributeCodec
