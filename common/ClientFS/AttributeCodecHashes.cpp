#include "ClientFS/AttributeCodecHashes.h"

#include <algorithm>
#include <cstring>

#include "ClientFS/AttributeCodecIntegers.h"

namespace AttributeCodec {
namespace {

// Big-endian value of up to `count` bytes at `bytes`, left-aligned in 64 bits.
uint64_t LoadLeftAligned(const uint8_t* bytes, size_t count) {
  if (count >= 8) return LoadBigEndian64(bytes);
  uint8_t padded[8] = {};
  std::memcpy(padded, bytes, count);
  return LoadBigEndian64(padded);
}

// The two 64-bit halves of up to 16 bytes at `bytes`; missing bytes count as zero.
void LoadHalves(const uint8_t* bytes, size_t count, uint64_t& first, uint64_t& second) {
  count = std::min<size_t>(count, 16);
  first = LoadLeftAligned(bytes, std::min<size_t>(count, 8));
  if (count > 8) second = LoadLeftAligned(bytes + 8, count - 8);
}

// Whether the top `bits` bits of a and b agree (bits of 64 or more: all).
bool TopBitsAgree(uint64_t a, uint64_t b, unsigned bits) {
  if (bits == 0) return true;
  if (bits >= 64) return a == b;
  return (a ^ b) >> (64 - bits) == 0;
}

}  // namespace

Hash128::Hash128(std::string_view hash) {
  LoadHalves(reinterpret_cast<const uint8_t*>(hash.data()), hash.size(), first, second);
}

std::string Hash128::to_string() const {
  uint8_t bytes[16];
  StoreBigEndian64(bytes, first);
  StoreBigEndian64(bytes + 8, second);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TruncatedHash128::TruncatedHash128(uint8_t bit_size, const uint8_t* bytes) : size(bit_size) {
  LoadHalves(bytes, size_t((bit_size - 1) / 8 + 1), first, second);
}

bool TruncatedHash128::LeadingBitsAgree(const Hash128& h) const {
  if (size < 64) return TopBitsAgree(first, h.first, size);
  return first == h.first && TopBitsAgree(second, h.second, size - 64u);
}

Hash32::Hash32(const std::string& s) {
  for (size_t k = 0; k < 4; ++k) val = val << 8 | (k < s.size() ? static_cast<uint8_t>(s[k]) : 0);
}

std::string Hash32::to_string() const {
  uint8_t bytes[8];
  StoreBigEndian64(bytes, uint64_t{val} << 32);
  return std::string(reinterpret_cast<const char*>(bytes), 4);
}

}  // namespace AttributeCodec
