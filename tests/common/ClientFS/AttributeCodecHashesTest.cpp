/*
 * Tests the hash value types. Hash128 reads up to 16 bytes big-endian into two 64-bit halves,
 * treats missing bytes as zero, and orders by both halves. TruncatedHash128 adds a bit count:
 * comparing it with a full hash looks only at its leading bits, while its own ordering also takes
 * the count into account. Hash32 reads four big-endian bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecHashes.h"

namespace AttributeCodec {
namespace {

TEST(Hash128, BytesRoundTripBigEndian) {
  const std::string bytes = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10";
  const Hash128 hash(bytes);
  EXPECT_EQ(hash.first, 0x0102030405060708u);
  EXPECT_EQ(hash.second, 0x090a0b0c0d0e0f10u);
  EXPECT_EQ(hash.to_string(), bytes);
  // A single byte lands in the top byte of the first half, and the bytes it lacks read as zero.
  EXPECT_EQ(Hash128(std::string("\xff", 1)).first, 0xff00000000000000u);  // short input
}

// Every length around the two halves, against a value built a byte at a time.
TEST(Hash128, ReadsTheFirstSixteenBytesOfAnyLengthMissingOnesAsZero) {
  std::string bytes;
  // Twenty distinct bytes, four more than a hash holds, so bytes past the sixteenth must be
  // ignored.
  for (int k = 0; k < 20; ++k) bytes.push_back(static_cast<char>(0xF1 - 7 * k));
  for (size_t length = 0; length <= bytes.size(); ++length) {
    SCOPED_TRACE(length);
    uint64_t halves[2] = {};
    // Reference value: each half is built by shifting in its eight bytes, using zero past
    // `length`.
    for (size_t k = 0; k < 16; ++k) {
      const uint8_t byte = k < length ? static_cast<uint8_t>(bytes[k]) : 0;
      halves[k / 8] = halves[k / 8] << 8 | byte;
    }
    const std::string_view view(bytes.data(), length);
    const Hash128 from_view(view);
    EXPECT_EQ(from_view.first, halves[0]);
    EXPECT_EQ(from_view.second, halves[1]);
    EXPECT_EQ(Hash128(std::string(view)), from_view);
    // to_string always gives 16 bytes: the bytes read, then NULs.
    std::string padded(view.substr(0, 16));
    padded.resize(16, '\0');
    EXPECT_EQ(from_view.to_string(), padded);
  }
}

// Equal first halves must not make two hashes compare equal, or a map would merge them into one
// key.
TEST(Hash128, HashesSharingTheirFirstHalfStayDistinctInOrderedMaps) {
  const Hash128 a(7, 1), b(7, 2);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  std::map<Hash128, int> by_hash{{a, 1}, {b, 2}};
  EXPECT_EQ(by_hash.size(), 2u);
  EXPECT_EQ(by_hash.at(b), 2);
}

TEST(TruncatedHash128, EqualityCountsOnlyLeadingBits) {
  TruncatedHash128 none(Hash128(0x1234, 0x5678));
  none.ShrinkBits(0);
  // With zero bits kept, it equals any hash.
  EXPECT_TRUE(none == Hash128(0, 0));
  EXPECT_TRUE(none == Hash128(~0ull, ~0ull));

  TruncatedHash128 twelve(Hash128(0xABC0000000000000, 0)), thirteen(twelve);
  twelve.ShrinkBits(12);
  thirteen.ShrinkBits(13);
  // The same bits cut to different lengths are unequal, so the count is part of equality.
  EXPECT_FALSE(twelve == thirteen);
  EXPECT_TRUE(twelve == Hash128(0xABCFFFFFFFFFFFFF, 99));
  EXPECT_FALSE(twelve == Hash128(0xABD0000000000000, 0));

  // Keeps the whole first half plus the top 6 bits of the second, all of which are set in 0xFC.
  TruncatedHash128 seventy(Hash128(5, 0xFC00000000000000));
  seventy.ShrinkBits(70);
  EXPECT_TRUE(seventy == Hash128(5, 0xFFFFFFFFFFFFFFFF));
  // 0xF8 clears the sixth bit from the top of the second half, which is one of the kept bits.
  EXPECT_FALSE(seventy == Hash128(5, 0xF800000000000000));
  EXPECT_FALSE(seventy == Hash128(6, 0xFC00000000000000));
  // Without ShrinkBits all 128 bits are compared.
  EXPECT_FALSE(TruncatedHash128(Hash128(5, 1)) == Hash128(5, 0));
}

TEST(TruncatedHash128, BuildsFromLeftAlignedBytes) {
  const uint8_t bytes[16] = {0xAB, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0x11, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Bits past `size` are zeroed: 9 bits keep 0xAB and the top bit of 0x80.
  const TruncatedHash128 nine(9, bytes);
  EXPECT_EQ(nine.first, 0xAB80000000000000u);
  EXPECT_EQ(nine.second, 0u);
  EXPECT_EQ(nine.size, 9);
  // 80 bits keep all eight bytes of the first half and the first two bytes of the second.
  const TruncatedHash128 eighty(80, bytes);
  EXPECT_EQ(eighty.first, 0xAB80FFFFFFFFFFFFu);
  EXPECT_EQ(eighty.second, 0x1122000000000000u);
}

TEST(TruncatedHash128, OrderIsStrictWeakOverCraftedValues) {
  // Hashes that share halves and differ in size, as a crafted payload gives.
  std::vector<TruncatedHash128> hashes;
  std::mt19937_64 random(7);
  for (int k = 0; k < 400; ++k) {
    // Halves from 0 to 2 and sizes from 0 to 3 give many exact ties, so equivalence is tested as
    // much as order.
    TruncatedHash128 h(Hash128(random() % 3, random() % 3));
    h.ShrinkBits(static_cast<uint8_t>(random() % 4));
    hashes.push_back(h);
  }
  for (const auto& a : hashes) {
    EXPECT_FALSE(a < a);
    for (const auto& b : hashes) {
      if (a < b) {
        EXPECT_FALSE(b < a);
      }
      // Two values must count as equivalent exactly when both halves and the size match.
      const bool equivalent = !(a < b) && !(b < a);
      EXPECT_EQ(equivalent, Hash128(a) == Hash128(b) && a.size == b.size);
    }
  }
  std::sort(hashes.begin(), hashes.end());
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
}

TEST(Hash32, BigEndianBytes) {
  const Hash32 hash(std::string("\x12\x34\x56\x78\x9a", 5));
  EXPECT_EQ(hash.val, 0x12345678u);
  EXPECT_EQ(hash.to_string(), std::string("\x12\x34\x56\x78"));
  // A 33-bit input yields 0xFFFFFFFF.
  EXPECT_EQ(Hash32(uint64_t{0x1FFFFFFFF}).val, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace AttributeCodec
