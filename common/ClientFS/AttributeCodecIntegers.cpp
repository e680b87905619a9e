/*
 * Implements the building blocks that the header declares for the consolidated payload: ITF8 and
 * LTF8 integers, fixed-width big-endian numbers, sort permutations, delta and unique-id tables,
 * and the shortest distinguishing prefixes of record hashes. Permutations tie these pieces
 * together. sort_indexes gives the sorted order, index_deltas and compute_minimal_truncature work
 * in that order, and invert_bijection and compose_bijection map results back to the original
 * positions. All ones stands for an absent value: it sorts last and passes through unindex_unique
 * unchanged. Failures come back as empty results, with a log line.
 */
#include "ClientFS/AttributeCodecIntegers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <utility>

#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace {

// Marks an absent value or position. As the largest uint64_t, it sorts after every present value.
constexpr uint64_t ALL_ONES = ~uint64_t{0};

}  // namespace

// Each longer form has one more leading one bit in its head byte, and the head's remaining bits
// carry the value's top bits. For example, 0x1234 is below 0x4000, so it is written as 0x92 0x34.
int itf8_put(uint8_t* cp, uint32_t val) {
  if (val < 0x80) {
    cp[0] = static_cast<uint8_t>(val);
    return 1;
  }
  if (val < 0x4000) {
    cp[0] = static_cast<uint8_t>(0x80 | val >> 8);
    cp[1] = static_cast<uint8_t>(val);
    return 2;
  }
  if (val < 0x200000) {
    cp[0] = static_cast<uint8_t>(0xC0 | val >> 16);
    cp[1] = static_cast<uint8_t>(val >> 8);
    cp[2] = static_cast<uint8_t>(val);
    return 3;
  }
  if (val < 0x10000000) {
    cp[0] = static_cast<uint8_t>(0xE0 | val >> 24);
    // store_size keeps only the low 24 bits, because each byte is cut from the shifted value.
    store_size(cp + 1, val, 3);
    return 4;
  }
  // Values of 2^28 and up take five bytes. The head keeps bits 31 to 28, three bytes hold the next
  // 24 bits, and the last byte holds only the low four bits, which is how ReadItf8 reads its fifth
  // byte.
  cp[0] = static_cast<uint8_t>(0xF0 | val >> 28);
  cp[1] = static_cast<uint8_t>(val >> 20);
  cp[2] = static_cast<uint8_t>(val >> 12);
  cp[3] = static_cast<uint8_t>(val >> 4);
  cp[4] = static_cast<uint8_t>(val & 0x0F);
  return 5;
}

int itf8_read(const std::function<uint8_t()>& get_byte, uint32_t* val_p) {
  return ReadItf8(get_byte, val_p);
}

int ltf8_put(uint8_t* cp, int64_t signed_val) {
  // Negative values become huge unsigned ones, so they always take the nine-byte form.
  const auto val = static_cast<uint64_t>(signed_val);
  if (val < 0x80) {
    cp[0] = static_cast<uint8_t>(val);
    return 1;
  }
  // Forms with 1 to 6 further bytes keep the value's top bits in the head.
  static constexpr uint8_t kPrefix[7] = {0, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  for (int more = 1; more <= 6; ++more) {
    // With `more` following bytes, the value has 7 * (more + 1) bits of room: 8 * more in those
    // bytes and 7 - more left in the head. For example, 0x1234 fits in 14 bits, so it becomes 0x92
    // 0x34.
    if (val < uint64_t{1} << (7 * (more + 1))) {
      cp[0] = static_cast<uint8_t>(kPrefix[more] | val >> (8 * more));
      store_size(cp + 1, val, more);
      return more + 1;
    }
  }
  // From here on the head carries no value bits: 0xFE is followed by seven bytes, and 0xFF by all
  // eight.
  if (val < uint64_t{1} << 56) {
    cp[0] = 0xFE;
    store_size(cp + 1, val, 7);
    return 8;
  }
  cp[0] = 0xFF;
  store_size(cp + 1, val, 8);
  return 9;
}

int ltf8_read(const std::function<uint8_t()>& get_byte, uint64_t* val_p) {
  return ReadLtf8(get_byte, val_p);
}

size_t store_size(uint8_t* buffer, uint64_t value, uint64_t bytes) {
  for (uint64_t k = 0; k < bytes; ++k) {
    const uint64_t shift = 8 * (bytes - 1 - k);
    // Shifts of 64 or more are undefined in C++, so those leading bytes are written as zero.
    buffer[k] = shift >= 64 ? 0 : static_cast<uint8_t>(value >> shift);
  }
  return bytes;
}

uint64_t load_size(const uint8_t* buffer, int bytes_needed) {
  uint64_t value = 0;
  for (int k = 0; k < bytes_needed; ++k) value = value << 8 | buffer[k];
  return value;
}

uint8_t bytes_req(uint64_t x) {
  if (x <= 1) return 1;
  // For example, 255 has bit width 8 and needs 1 byte, while 256 has bit width 9 and needs 2.
  return static_cast<uint8_t>((std::bit_width(x) - 1) / 8 + 1);
}

uint8_t first_different_bit_64(uint64_t x, uint64_t y) {
  // countl_zero of 0 is 64, so equal inputs give 65.
  return static_cast<uint8_t>(std::countl_zero(x ^ y) + 1);
}

uint8_t first_different_bit_128(const TruncatedHash128& x, const TruncatedHash128& y) {
  const uint8_t in_first = first_different_bit_64(x.first, y.first);
  // The second half is consulted only when the first halves are equal, and the result is 64 plus
  // its bit number.
  if (in_first != 65) return in_first;
  return static_cast<uint8_t>(64 + first_different_bit_64(x.second, y.second));
}

namespace {

// The stable order of numbers by a least-significant-byte-first radix sort:
// a byte that all numbers share costs no pass, so numbers that are all equal
// (entries without a change time) cost one counting pass.
std::vector<uint64_t> RadixOrder(const std::vector<uint64_t>& values) {
  const size_t n = values.size();
  constexpr size_t BYTES = sizeof(uint64_t);
  std::vector<std::array<size_t, 256>> counts(BYTES);
  for (uint64_t value : values) {
    for (size_t b = 0; b < BYTES; ++b) ++counts[b][(value >> (8 * b)) & 0xFF];
  }
  std::vector<std::pair<uint64_t, uint64_t>> current;  // value and index, in the order so far
  std::vector<std::pair<uint64_t, uint64_t>> next;
  for (size_t b = 0; b < BYTES; ++b) {
    std::array<size_t, 256>& starts = counts[b];
    // A bucket holding all n values means every number shares this byte, so a pass would not
    // change the order. With n of 0, every byte is skipped and an empty order comes back.
    if (std::find(starts.begin(), starts.end(), n) != starts.end()) continue;
    // The pairs are built only once some byte actually differs, so all-equal input never allocates
    // them.
    if (current.empty()) {
      current.resize(n);
      next.resize(n);
      for (size_t i = 0; i < n; ++i) current[i] = {values[i], i};
    }
    size_t start = 0;
    // Turns each bucket's count into its starting offset (an exclusive prefix sum). Scattering in
    // the current order keeps the sort stable.
    for (size_t& count : starts) start += std::exchange(count, start);
    for (const auto& entry : current) next[starts[(entry.first >> (8 * b)) & 0xFF]++] = entry;
    current.swap(next);
  }
  next = {};  // given back before the order is built beside the sorted pairs
  std::vector<uint64_t> order(n);
  // Every byte was skipped, so all values are equal and the stable order is the identity.
  if (current.empty()) {
    std::iota(order.begin(), order.end(), uint64_t{0});
    return order;
  }
  for (size_t k = 0; k < n; ++k) order[k] = current[k].second;
  return order;
}

}  // namespace

template <typename T>
std::vector<uint64_t> sort_indexes(const std::vector<T>& original_vector) {
  if constexpr (std::is_same_v<T, uint64_t>) {
    return RadixOrder(original_vector);
  } else {
    std::vector<uint64_t> indexes(original_vector.size());
    std::iota(indexes.begin(), indexes.end(), uint64_t{0});
    // The sort is stable so that equal hashes keep their original order, as the header promises.
    std::stable_sort(indexes.begin(), indexes.end(), [&](uint64_t a, uint64_t b) {
      return original_vector[a] < original_vector[b];
    });
    return indexes;
  }
}
template std::vector<uint64_t> sort_indexes(const std::vector<uint64_t>&);
template std::vector<uint64_t> sort_indexes(const std::vector<TruncatedHash128>&);

// bij must hold each index below its size exactly once. The result maps each value back to the
// position that held it.
std::vector<uint64_t> invert_bijection(const std::vector<uint64_t>& bij) {
  std::vector<uint64_t> res(bij.size());
  for (uint64_t i = 0; i < bij.size(); ++i) res[bij[i]] = i;
  return res;
}

std::vector<uint64_t> compose_bijection(const std::vector<uint64_t>& bij1,
                                        const std::vector<uint64_t>& bij2) {
  std::vector<uint64_t> res(bij1.size());
  for (uint64_t i = 0; i < bij1.size(); ++i) res[i] = bij2[bij1[i]];
  return res;
}

// Deltas are laid out in sorted order, not original order. For example, values {30, absent, 10}
// give the order {2, 0, 1} and deltas {10, 20, 0}; the first delta is the smallest value itself
// because previous starts at 0.
DeltaEncoding index_deltas(const std::vector<uint64_t>& values) {
  DeltaEncoding res;
  res.index_bijection = sort_indexes(values);
  res.deltas.assign(values.size(), 0);
  uint64_t previous = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    const uint64_t value = values[res.index_bijection[k]];
    if (value == ALL_ONES) break;  // absent values sort last
    res.deltas[k] = value - previous;
    previous = value;
  }
  return res;
}

std::pair<uint64_t, std::vector<ByteBuffer>> index_unique(
    const std::vector<uint32_t>& values_position, const std::set<uint32_t>& unique_values) {
  // The width is chosen for the count of uniques, which is above every position. For example, 300
  // uniques give 2 bytes per position.
  const uint8_t width = bytes_req(unique_values.size());
  std::vector<ByteBuffer> buffers;
  buffers.reserve(values_position.size());
  for (uint32_t position : values_position) {
    buffers.emplace_back(new uint8_t[width]);
    store_size(buffers.back().get(), position, width);
  }
  return {unique_values.size(), std::move(buffers)};
}

std::vector<uint64_t> unindex_unique(const std::vector<uint64_t>& positions,
                                     const std::set<uint32_t>& uniques) {
  // Indexed once, so that each position is found in constant time.
  const std::vector<uint32_t> ascending(uniques.begin(), uniques.end());
  std::vector<uint64_t> values;
  values.reserve(positions.size());
  for (size_t k = 0; k < positions.size(); ++k) {
    const uint64_t position = positions[k];
    if (position == ALL_ONES) {
      values.push_back(ALL_ONES);
    } else if (position < ascending.size()) {
      values.push_back(ascending[position]);
    } else {
      Logging::Print(Logging::DEBUG,
                     "Encoding failed because index {} has position {} bigger than {}", k, position,
                     ascending.size());
      return {};
    }
  }
  return values;
}

bool verify_hash_integrity(const std::vector<TruncatedHash128>& hashes) {
  std::vector<TruncatedHash128> sorted = hashes;
  std::sort(sorted.begin(), sorted.end());
  const auto twin = std::adjacent_find(sorted.begin(), sorted.end());
  if (twin == sorted.end()) return true;
  const TruncatedHash128& a = *twin;
  const TruncatedHash128& b = *(twin + 1);
  // The index, in the unsorted input, of the first hash equal to the twin; it is used only for the
  // log line.
  const size_t position = std::find(hashes.begin(), hashes.end(), a) - hashes.begin();
  Logging::Print(Logging::WARNING,
                 " hashes found twice in verification {:#018x} ; {:#018x}  vs {:#018x} ; {:#018x} "
                 ", position {}",
                 a.first, a.second, b.first, b.second, position);
  return false;
}

std::vector<TruncatedHash128> compute_minimal_truncature(
    const std::vector<TruncatedHash128>& hashes, uint8_t min_bit_size) {
  const std::vector<uint64_t> bij = sort_indexes(hashes);
  std::vector<TruncatedHash128> ordered;
  ordered.reserve(hashes.size());
  for (uint64_t index : bij) ordered.push_back(hashes[index]);

  // A bit number of 1 stands in for a missing neighbour at either end, so the first and last
  // hashes depend only on their one neighbour.
  unsigned prev = 1;
  for (size_t k = 0; k < ordered.size(); ++k) {
    const unsigned next =
        k + 1 == ordered.size() ? 1 : first_different_bit_128(ordered[k], ordered[k + 1]);
    // The hash must be told apart from both neighbours. If it differs from its predecessor at bit
    // 3 and from its successor at bit 17, it keeps 17 bits. If it differs at bits 1 and 3, it
    // keeps 3, which is then raised to the minimum, for example 12.
    unsigned size = std::max(prev, next);
    size = std::min<unsigned>(size, ordered[k].size);
    // The minimum is applied last, so it wins over a shorter own size.
    size = std::max<unsigned>(size, min_bit_size);
    ordered[k].ShrinkBits(static_cast<uint8_t>(size));
    prev = next;
  }
  // Equal hashes give 129 with each other and are clamped to their own size, so verification finds
  // them and the whole result is empty.
  if (!verify_hash_integrity(ordered)) return {};

  std::vector<TruncatedHash128> res(hashes.size());
  // Puts each truncation back at its hash's original position.
  for (size_t k = 0; k < ordered.size(); ++k) res[bij[k]] = ordered[k];
  return res;
}

std::vector<std::pair<uint8_t, ByteBuffer>> hashes_to_buffers(
    const std::vector<TruncatedHash128>& hashes) {
  std::vector<std::pair<uint8_t, ByteBuffer>> buffers;
  buffers.reserve(hashes.size());
  for (const TruncatedHash128& hash : hashes) {
    // For example, 12 bits need 2 bytes and 17 bits need 3. These are the leading bytes of the
    // 16-byte big-endian form.
    const size_t byte_size = std::min((hash.size - 1) / 8 + 1, 16);
    const std::string bytes = hash.to_string();
    ByteBuffer buffer(new uint8_t[byte_size]);
    std::memcpy(buffer.get(), bytes.data(), byte_size);
    buffers.emplace_back(hash.size, std::move(buffer));
  }
  return buffers;
}

bool compare_hashes_unique(std::pair<uint8_t, const uint8_t*> hash1,
                           std::pair<uint8_t, const uint8_t*> hash2) {
  // Shorter hashes order first. For equal sizes, the leading bytes are compared, including any
  // bits past the size in the last byte.
  if (hash1.first != hash2.first) return hash2.first < hash1.first;
  // Both sizes are zero here, so there are no bytes to compare.
  if (hash1.first == 0) return false;
  const size_t byte_size = (hash1.first - 1) / 8 + 1;
  return std::lexicographical_compare(hash2.second, hash2.second + byte_size, hash1.second,
                                      hash1.second + byte_size);
}

}  // namespace AttributeCodec
