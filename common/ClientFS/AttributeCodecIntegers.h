#pragma once

// Building blocks of the consolidated payload: ITF8 and LTF8 integers,
// big-endian numbers of a chosen width, sort permutations, tables of distinct
// ids, sorted differences, and record hashes cut to their shortest distinct
// prefixes.

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "ClientFS/AttributeCodecHashes.h"

namespace AttributeCodec {

// An owned byte array; the receiver of one frees it by letting it go.
using ByteBuffer = std::unique_ptr<uint8_t[]>;

inline constexpr size_t ITF8_MAX_BYTES = 5;
inline constexpr size_t LTF8_MAX_BYTES = 9;

// Writes val at cp (room for ITF8_MAX_BYTES), returns the byte count 1-5.
int itf8_put(uint8_t* cp, uint32_t val);
// Pulls 1 to 5 bytes from get_byte, stores the value, returns the byte count.
int itf8_read(const std::function<uint8_t()>& get_byte, uint32_t* val_p);
// Writes val, compared as unsigned, at cp (room for LTF8_MAX_BYTES); 1-9.
int ltf8_put(uint8_t* cp, int64_t val);
int ltf8_read(const std::function<uint8_t()>& get_byte, uint64_t* val_p);

// The readers above for any callable byte source: a payload's readers call
// them for every number, where a std::function call per byte shows.
template <typename GetByte>
int ReadItf8(GetByte&& get_byte, uint32_t* val_p) {
  static constexpr int kMoreBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4};
  static constexpr uint8_t kTopBits[16] = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
                                           0x3F, 0x3F, 0x3F, 0x3F, 0x1F, 0x1F, 0x0F, 0x0F};
  const uint8_t head = get_byte();
  const int more = kMoreBytes[head >> 4];
  uint32_t value = head & kTopBits[head >> 4];
  for (int k = 1; k <= more; ++k) {
    const uint8_t byte = get_byte();
    // The fifth byte of the longest form carries only four bits.
    value = k == 4 ? value << 4 | (byte & 0x0F) : value << 8 | byte;
  }
  *val_p = value;
  return more + 1;
}

template <typename GetByte>
int ReadLtf8(GetByte&& get_byte, uint64_t* val_p) {
  // The head's leading one bits count the bytes that follow; its remaining
  // low bits (none for 0xFE and 0xFF) are the top of the value.
  const uint8_t head = get_byte();
  const int more = std::countl_one(head);
  uint64_t value = head & (0x7Fu >> more);
  for (int k = 0; k < more; ++k) value = value << 8 | get_byte();
  *val_p = value;
  return more + 1;
}

// Big-endian `value` in `bytes` bytes (leading zero bytes beyond 8).
size_t store_size(uint8_t* buffer, uint64_t value, uint64_t bytes);
// Eight bytes big-endian, without regard to alignment.
inline uint64_t LoadBigEndian64(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return std::endian::native == std::endian::little ? __builtin_bswap64(value) : value;
}
inline void StoreBigEndian64(uint8_t* bytes, uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  std::memcpy(bytes, &value, sizeof value);
}
// The big-endian number in the first bytes_needed bytes; 0 for none.
uint64_t load_size(const uint8_t* buffer, int bytes_needed);
// Bytes that hold x: 1 for 0 and 1, else floor(log2 x) / 8 + 1.
uint8_t bytes_req(uint64_t x);

// Number (1 = most significant) of the first bit in which x and y differ;
// 65 when equal.
uint8_t first_different_bit_64(uint64_t x, uint64_t y);
// The same over 128 bits (129 when equal); sizes play no part.
uint8_t first_different_bit_128(const TruncatedHash128& x, const TruncatedHash128& y);

// Entry k is the original index of the value that comes k-th in ascending
// order; ties keep their original order.
template <typename T>
std::vector<uint64_t> sort_indexes(const std::vector<T>& original_vector);
extern template std::vector<uint64_t> sort_indexes(const std::vector<uint64_t>&);
extern template std::vector<uint64_t> sort_indexes(const std::vector<TruncatedHash128>&);

std::vector<uint64_t> invert_bijection(const std::vector<uint64_t>& bij);
// res[i] = bij2[bij1[i]].
std::vector<uint64_t> compose_bijection(const std::vector<uint64_t>& bij1,
                                        const std::vector<uint64_t>& bij2);

struct DeltaEncoding {
  std::vector<uint64_t> deltas;
  std::vector<uint64_t> index_bijection;
};

// Sorts values (all ones meaning absent, sorted last) and gives the first
// kept value and the differences of the rest; entries of absent values are 0.
DeltaEncoding index_deltas(const std::vector<uint64_t>& values);

// Per position a buffer of bytes_req(number of uniques) bytes holding it
// big-endian; first the number of uniques.
std::pair<uint64_t, std::vector<ByteBuffer>> index_unique(
    const std::vector<uint32_t>& values_position, const std::set<uint32_t>& unique_values);
// Positions back to values of the ascending set; all ones stays all ones. Any
// position outside the set makes the whole result empty.
std::vector<uint64_t> unindex_unique(const std::vector<uint64_t>& positions,
                                     const std::set<uint32_t>& uniques);

// False, with a warning, when two of the hashes are equal.
bool verify_hash_integrity(const std::vector<TruncatedHash128>& hashes);
// Each hash keeps just enough leading bits to differ from its sorted
// neighbours, within [min_bit_size, its own size]; empty when two are equal.
std::vector<TruncatedHash128> compute_minimal_truncature(
    const std::vector<TruncatedHash128>& hashes, uint8_t min_bit_size);
// Per hash its size in bits and its leading (size - 1) / 8 + 1 bytes.
std::vector<std::pair<uint8_t, ByteBuffer>> hashes_to_buffers(
    const std::vector<TruncatedHash128>& hashes);
// True when hash2 orders before hash1: shorter first, then by bytes.
bool compare_hashes_unique(std::pair<uint8_t, const uint8_t*> hash1,
                           std::pair<uint8_t, const uint8_t*> hash2);

}  // namespace AttributeCodec
