/*
 * Checks the codec's integer and hash helpers against fixed expected bytes and reference results:
 * ITF8 and LTF8 variable-length forms at each length boundary, fixed-width big-endian storage,
 * bit-difference positions, index bijections against std::stable_sort, delta and unique-value
 * indexing, and minimal truncation of 128-bit hashes with its integrity check, buffer form and
 * ordering. ReadBack feeds a byte vector through a callback, so each test can check both the
 * decoded value and how many bytes the reader consumed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecIntegers.h"

namespace AttributeCodec {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t ALL_ONES = ~uint64_t{0};

// Past the end the callback yields the filler 0xEE instead of reading out of range, so a reader
// that pulls one byte too many shows up as a wrong value or count.
template <typename Value>
Value ReadBack(int (*read)(const std::function<uint8_t()>&, Value*), const Bytes& bytes,
               int& used) {
  size_t next = 0;
  Value value = 0;
  used = read([&] { return next < bytes.size() ? bytes[next++] : uint8_t{0xEE}; }, &value);
  return value;
}

TEST(Itf8, EveryFormAndBoundaryEncodesAndReadsBack) {
  // Length follows the first byte's leading one bits: 128 is the first two-byte value (0x80, 0x80)
  // and 0x4000 the first three-byte one (0xC0, 0x40, 0x00). In the five-byte form the first byte
  // holds the top 4 bits, so 0x10000000 starts 0xF1, and the last byte holds only the low 4, so
  // 0xFFFFFFFF ends 0x0F.
  const std::vector<std::pair<uint32_t, Bytes>> cases = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {0x3FFF, {0xBF, 0xFF}},
      {0x4000, {0xC0, 0x40, 0x00}},
      {0x1FFFFF, {0xDF, 0xFF, 0xFF}},
      {0x200000, {0xE0, 0x20, 0x00, 0x00}},
      {0xFFFFFFF, {0xEF, 0xFF, 0xFF, 0xFF}},
      {0x10000000, {0xF1, 0x00, 0x00, 0x00, 0x00}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const auto& [value, expected] : cases) {
    uint8_t out[ITF8_MAX_BYTES];
    const int n = itf8_put(out, value);
    EXPECT_EQ(Bytes(out, out + n), expected) << value;
    int used = 0;
    EXPECT_EQ(ReadBack(itf8_read, expected, used), value);
    EXPECT_EQ(used, static_cast<int>(expected.size())) << value;
  }
}

TEST(Itf8, LastByteOfLongestFormKeepsOnlyItsLowBits) {
  int used = 0;
  // Only the low 4 bits of the fifth byte count, so 0xFF there reads as 0x0F, and all five bytes
  // are still consumed.
  EXPECT_EQ(ReadBack(itf8_read, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, used), 0xFFFFFFFFu);
  EXPECT_EQ(used, 5);
}

TEST(Ltf8, EveryFormAndBoundaryEncodesAndReadsBack) {
  // The five-byte form here starts 0xF0 and carries 32 bits, so 1000000000 (0x3B9ACA00) is 0xF0
  // followed by its four bytes. From 1 << 56 on, 0xFF precedes all eight bytes of the value.
  const std::vector<std::pair<uint64_t, Bytes>> cases = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {(1u << 14) - 1, {0xBF, 0xFF}},
      {1u << 14, {0xC0, 0x40, 0x00}},
      {(1u << 21) - 1, {0xDF, 0xFF, 0xFF}},
      {1u << 21, {0xE0, 0x20, 0x00, 0x00}},
      {(1u << 28) - 1, {0xEF, 0xFF, 0xFF, 0xFF}},
      {1u << 28, {0xF0, 0x10, 0x00, 0x00, 0x00}},
      {1000000000, {0xF0, 0x3B, 0x9A, 0xCA, 0x00}},
      {(1ull << 35) - 1, {0xF7, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1ull << 35, {0xF8, 0x08, 0x00, 0x00, 0x00, 0x00}},
      {(1ull << 42) - 1, {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1ull << 42, {0xFC, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {(1ull << 49) - 1, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1ull << 49, {0xFE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {(1ull << 56) - 1, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1ull << 56, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {ALL_ONES, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& [value, expected] : cases) {
    uint8_t out[LTF8_MAX_BYTES];
    // The encoder takes a signed value, so ALL_ONES goes in as -1 and must still give the
    // nine-byte form.
    const int n = ltf8_put(out, static_cast<int64_t>(value));
    EXPECT_EQ(Bytes(out, out + n), expected) << value;
    int used = 0;
    EXPECT_EQ(ReadBack(ltf8_read, expected, used), value);
    EXPECT_EQ(used, static_cast<int>(expected.size())) << value;
  }
}

TEST(FixedWidth, StoreLoadAndBytesRequired) {
  uint8_t buffer[10];
  // Stores are big-endian in the given width: ten bytes pad two leading zeros, and one byte keeps
  // only 0x34 of 0x1234. A zero or negative width loads 0.
  EXPECT_EQ(store_size(buffer, 0x0102030405060708, 10), 10u);
  EXPECT_EQ(Bytes(buffer, buffer + 10), (Bytes{0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(store_size(buffer, 0x1234, 1), 1u);
  EXPECT_EQ(buffer[0], 0x34);
  store_size(buffer, 0xABCDEF, 3);
  EXPECT_EQ(load_size(buffer, 3), 0xABCDEFu);
  EXPECT_EQ(load_size(buffer, 0), 0u);
  EXPECT_EQ(load_size(buffer, -1), 0u);

  const std::vector<std::pair<uint64_t, int>> widths = {
      {0, 1}, {1, 1}, {255, 1}, {256, 2}, {65535, 2}, {65536, 3}, {ALL_ONES, 8}};
  for (const auto& [x, width] : widths) EXPECT_EQ(bytes_req(x), width) << x;
}

TEST(FirstDifferentBit, CountsFromTheTopAndAcrossHalves) {
  // Positions count from 1 at the top bit, and equal inputs give one past the width: 65 here, 129
  // for 128-bit hashes.
  EXPECT_EQ(first_different_bit_64(0, 0), 65);
  EXPECT_EQ(first_different_bit_64(1ull << 63, 0), 1);
  EXPECT_EQ(first_different_bit_64(1, 0), 64);
  // a and b share the first half and differ in the last bit of the second, so the result is 64 +
  // 64 = 128. a and c differ in the lowest bit of the first half, 5 against 4, so the result is
  // 64.
  TruncatedHash128 a(Hash128(5, 0)), b(Hash128(5, 1)), c(Hash128(4, 1));
  b.size = 3;  // sizes play no part
  EXPECT_EQ(first_different_bit_128(a, b), 128);
  EXPECT_EQ(first_different_bit_128(a, a), 129);
  EXPECT_EQ(first_different_bit_128(a, c), 64);
}

TEST(Bijections, StableSortInverseAndComposition) {
  const std::vector<uint64_t> values = {5, 1, 5, 0, 1};
  // The stable order of {5, 1, 5, 0, 1} is index 3, then the 1s at 1 and 4, then the 5s at 0 and
  // 2. This permutation is its own inverse, so composing the two gives the identity.
  const std::vector<uint64_t> bij = sort_indexes(values);
  EXPECT_EQ(bij, (std::vector<uint64_t>{3, 1, 4, 0, 2}));
  const std::vector<uint64_t> inverse = invert_bijection(bij);
  EXPECT_EQ(inverse, (std::vector<uint64_t>{3, 1, 4, 0, 2}));
  EXPECT_EQ(compose_bijection(bij, inverse), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
}

TEST(Bijections, NumbersSortLikeAStableComparisonSort) {
  // Random numbers with ties, all equal, differing in one byte only, and
  // spread over nanosecond times with absent ones among them.
  std::mt19937_64 random(9);
  // std::stable_sort over indexes is the reference, so ties must keep their input order exactly.
  // The fixed seed makes every run see the same values.
  std::vector<std::vector<uint64_t>> cases = {{}, {42}, std::vector<uint64_t>(1000, ALL_ONES)};
  std::vector<uint64_t> ties(5000), one_byte(5000), times(70000);
  for (uint64_t& v : ties) v = random() % 50;
  for (uint64_t& v : one_byte) v = 0x1122334455667700 | (random() & 0xFF) << 24;
  for (uint64_t& v : times) {
    v = random() % 5 == 0 ? ALL_ONES : 1690000000000000000 + random() % 31536000000000000;
  }
  cases.push_back(ties);
  cases.push_back(one_byte);
  cases.push_back(times);
  for (const std::vector<uint64_t>& values : cases) {
    std::vector<uint64_t> expected(values.size());
    std::iota(expected.begin(), expected.end(), uint64_t{0});
    std::stable_sort(expected.begin(), expected.end(),
                     [&](uint64_t a, uint64_t b) { return values[a] < values[b]; });
    EXPECT_EQ(sort_indexes(values), expected) << values.size();
  }
}

TEST(IndexDeltas, AbsentValuesSortLastWithZeroDeltas) {
  // The sorted order is 10, 20, 30 at indexes 2, 3, 0, then the absent value at 1. Deltas start
  // from 0, so each is 10, and the absent entry gets 0.
  const DeltaEncoding encoding = index_deltas({30, ALL_ONES, 10, 20});
  EXPECT_EQ(encoding.index_bijection, (std::vector<uint64_t>{2, 3, 0, 1}));
  EXPECT_EQ(encoding.deltas, (std::vector<uint64_t>{10, 10, 10, 0}));
  EXPECT_TRUE(index_deltas({}).deltas.empty());
}

TEST(IndexUnique, WidthFollowsTheNumberOfDistinctValues) {
  std::set<uint32_t> uniques;
  for (uint32_t id = 0; id < 255; ++id) uniques.insert(id * 3);
  // With 255 distinct values each entry fits in one byte, so the absent 0xFFFFFFFF is cut to 0xFF.
  // A 256th value below pushes entries to two bytes.
  auto [count, narrow] = index_unique({254, 0xFFFFFFFF}, uniques);
  EXPECT_EQ(count, 255u);
  EXPECT_EQ(narrow[0][0], 254);
  EXPECT_EQ(narrow[1][0], 0xFF);  // absent, cut to the width

  uniques.insert(10000);
  auto [count2, wide] = index_unique({255}, uniques);
  EXPECT_EQ(count2, 256u);
  EXPECT_EQ(load_size(wide[0].get(), 2), 255u);
}

TEST(UnindexUnique, MapsPositionsAndRefusesOutOfRange) {
  // Positions pick from the list and ALL_ONES passes through unchanged. One out-of-range position,
  // or any position into an empty list, empties the whole result.
  EXPECT_EQ(unindex_unique({1, ALL_ONES, 0}, {5, 9}), (std::vector<uint64_t>{9, ALL_ONES, 5}));
  EXPECT_TRUE(unindex_unique({0, 2}, {5, 9}).empty());
  EXPECT_TRUE(unindex_unique({0}, {}).empty());
}

TruncatedHash128 Whole(uint64_t first, uint64_t second = 0) {
  return TruncatedHash128(Hash128(first, second));
}

TEST(MinimalTruncature, KeepsJustEnoughBitsWithinBounds) {
  // First difference in bit 4 from the top.
  const std::vector<TruncatedHash128> pair = {Whole(0x1000000000000000), Whole(0)};
  // 0x1000000000000000 first differs from 0 at bit 4 from the top, so both hashes need 4 bits. A
  // second argument of 24 acts as a floor on that size.
  std::vector<TruncatedHash128> cut = compute_minimal_truncature(pair, 0);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].size, 4);
  EXPECT_EQ(cut[1].size, 4);
  EXPECT_EQ(Hash128(cut[0]), Hash128(pair[0]));  // only the size changes

  cut = compute_minimal_truncature(pair, 24);
  EXPECT_EQ(cut[0].size, 24);

  // A middle hash needs the larger of its two neighbours' distances.
  const std::vector<TruncatedHash128> three = {Whole(0x8000000000000000), Whole(0),
                                               Whole(0x8000000000000001)};
  // Neighbours are taken in sorted order. 0 differs from 0x8000000000000000 at bit 1, while that
  // value and 0x8000000000000001 differ only at bit 64, so both of those take 64. Results keep the
  // input order.
  cut = compute_minimal_truncature(three, 0);
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0].size, 64);
  EXPECT_EQ(cut[1].size, 1);
  EXPECT_EQ(cut[2].size, 64);
  EXPECT_TRUE(verify_hash_integrity(cut));

  // Identical hashes cannot be told apart at any size, so the result is empty.
  EXPECT_TRUE(compute_minimal_truncature({Whole(7, 7), Whole(7, 7)}, 0).empty());
  EXPECT_TRUE(compute_minimal_truncature({}, 0).empty());
}

TEST(VerifyHashIntegrity, FindsEqualTruncatedHashes) {
  TruncatedHash128 a = Whole(0x3000000000000000), b = Whole(0x3000000000000000);
  // Equal bits at equal size collide. One more bit on b makes the pair distinct, so size is part
  // of a truncated hash's identity.
  a.size = b.size = 4;
  EXPECT_FALSE(verify_hash_integrity({Whole(1), a, b}));
  b.size = 5;
  EXPECT_TRUE(verify_hash_integrity({Whole(1), a, b}));
  EXPECT_TRUE(verify_hash_integrity({}));
}

TEST(HashesToBuffers, LeadingBytesOfEachSize) {
  TruncatedHash128 nine = Whole(0xABCD000000000000);
  nine.size = 9;
  // Size 9 keeps the two leading bytes 0xAB 0xCD. A whole hash reports 128 and holds its second
  // half big-endian from byte 8.
  const auto buffers = hashes_to_buffers({nine, Whole(1, 2)});
  ASSERT_EQ(buffers.size(), 2u);
  EXPECT_EQ(buffers[0].first, 9);
  EXPECT_EQ(Bytes(buffers[0].second.get(), buffers[0].second.get() + 2), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(buffers[1].first, 128);
  EXPECT_EQ(load_size(buffers[1].second.get() + 8, 8), 2u);
  EXPECT_TRUE(hashes_to_buffers({}).empty());
}

TEST(CompareHashesUnique, ShorterFirstThenBytes) {
  const uint8_t low[2] = {0x10, 0x00}, high[2] = {0x90, 0x00};
  // As asserted here, the larger size orders first, then at equal size the larger leading byte.
  // Size 0 compares no bytes, so neither side is less.
  EXPECT_TRUE(compare_hashes_unique({16, high}, {8, low}));
  EXPECT_FALSE(compare_hashes_unique({8, low}, {16, high}));
  EXPECT_TRUE(compare_hashes_unique({8, high}, {8, low}));
  EXPECT_FALSE(compare_hashes_unique({8, low}, {8, low}));
  EXPECT_FALSE(compare_hashes_unique({0, low}, {0, high}));
}

}  // namespace
}  // namespace AttributeCodec
