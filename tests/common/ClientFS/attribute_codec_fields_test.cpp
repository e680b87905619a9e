/*
 * Checks the big-endian field helpers of the attribute codec. The checked stores and reads move an
 * offset forward only when the whole field ends at or before an absolute limit. The file also
 * covers their unchecked forms and the two-byte length-prefixed string field with its
 * MAX_STRING_FIELD cap. It then pins the replaceable clock Now and the Time40_8sec values, how
 * UniqueTime40sec folds its uniquifier, and Blake3Hasher's digests cut to a requested length. The
 * ClockHook fixture swaps Now in SetUp and restores it in TearDown, so each clock test must run
 * through it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodec.h"

namespace AttributeCodec {
namespace {

using Bytes = std::vector<uint8_t>;

// One store helper bound to a fixed value, with the exact bytes it must write.
struct CheckedStore {
  const char* name;
  std::function<bool(uint8_t*, size_t&, size_t)> store;
  Bytes expected;
};

const std::vector<CheckedStore>& CheckedStores() {
  // Narrow widths keep the low bytes: store_24 drops the 0xAA of 0xAA010203, store_16<1> writes
  // only 0x02, and store_64<6> drops the top two bytes. store_str writes a two-byte length and
  // then the characters, with no NUL.
  static const std::vector<CheckedStore> cases = {
      {"store_32",
       [](uint8_t* b, size_t& o, size_t a) { return store_32(b, o, 0x01020304u, a); },
       {0x01, 0x02, 0x03, 0x04}},
      {"store_24",
       [](uint8_t* b, size_t& o, size_t a) { return store_24(b, o, 0xAA010203u, a); },
       {0x01, 0x02, 0x03}},
      {"store_16<1>",
       [](uint8_t* b, size_t& o, size_t a) { return store_16<1>(b, o, 0x0102, a); },
       {0x02}},
      {"store_16<2>",
       [](uint8_t* b, size_t& o, size_t a) { return store_16<2>(b, o, 0x0102, a); },
       {0x01, 0x02}},
      {"store_64<6>",
       [](uint8_t* b, size_t& o, size_t a) { return store_64<6>(b, o, 0x0102030405060708u, a); },
       {0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {"store_64<8>",
       [](uint8_t* b, size_t& o, size_t a) { return store_64<8>(b, o, 0x0102030405060708u, a); },
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {"store_str",
       [](uint8_t* b, size_t& o, size_t a) { return store_str(b, o, "xyz", a); },
       {0x00, 0x03, 'x', 'y', 'z'}},
  };
  return cases;
}

// The buffer is filled with 0xEE and writing starts at 3, so a byte written on either side of the
// field would show.
TEST(FieldHelpers, CheckedStoresWriteBigEndianExactlyWhenTheFieldFits) {
  for (const CheckedStore& c : CheckedStores()) {
    SCOPED_TRACE(c.name);
    const size_t width = c.expected.size();
    std::array<uint8_t, 16> buffer{};
    buffer.fill(0xEE);

    size_t offset = 3;
    // The third argument is the end position, not the room left: 3 + width is an exact fit.
    ASSERT_TRUE(c.store(buffer.data(), offset, 3 + width));  // exact fit
    EXPECT_EQ(offset, 3 + width);
    EXPECT_EQ(Bytes(buffer.begin() + 3, buffer.begin() + 3 + width), c.expected);
    EXPECT_EQ(buffer[2], 0xEE);
    EXPECT_EQ(buffer[3 + width], 0xEE);

    buffer.fill(0xEE);
    offset = 3;
    // A failed store must leave both the offset and every byte untouched.
    EXPECT_FALSE(c.store(buffer.data(), offset, 3 + width - 1));  // one byte short
    EXPECT_EQ(offset, 3u);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0xEE);

    // A cursor past the end must not wrap into a "fit".
    offset = std::numeric_limits<size_t>::max() - 1;
    EXPECT_FALSE(c.store(buffer.data(), offset, buffer.size()));
    // An offset already past a 16-byte limit fails and stays at 20.
    offset = 20;
    EXPECT_FALSE(c.store(buffer.data(), offset, buffer.size()));
    EXPECT_EQ(offset, 20u);
  }
}

// A checked read into a narrower type, its result widened; the target starts
// with every bit set so that bytes a read must clear are seen.
template <typename T, typename Get>
std::function<bool(size_t&, size_t, uint64_t&)> Widened(const Bytes& data, Get get) {
  // Captures data by reference, so the returned function may only be called while that vector
  // lives. Here both live inside one test.
  return [&data, get](size_t& offset, size_t avail, uint64_t& value) {
    T narrow = T(~T(0));
    const bool ok = get(data.data(), narrow, offset, avail);
    value = narrow;
    return ok;
  };
}

// The reads use the same rule as the stores: from offset 1, the limit 1 + width fits and width
// alone is one byte short.
TEST(FieldHelpers, CheckedReadsFollowTheSameRoomRule) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  struct Read {
    const char* name;
    size_t width;
    std::function<bool(size_t&, size_t, uint64_t&)> read;
    uint64_t expected;  // read at offset 1
  };
  // get_64 fills a uint64_t directly, so those entries need no Widened wrapper.
  const std::vector<Read> reads = {
      {"get_32", 4, Widened<uint32_t>(data, [](auto&&... a) { return get_32(a...); }), 0x02030405},
      {"get_24", 3, Widened<uint32_t>(data, [](auto&&... a) { return get_24(a...); }), 0x020304},
      {"get_16<1>", 1, Widened<uint16_t>(data, [](auto&&... a) { return get_16<1>(a...); }), 0x02},
      {"get_16<2>", 2, Widened<uint16_t>(data, [](auto&&... a) { return get_16<2>(a...); }),
       0x0203},
      {"get_64<6>", 6,
       [&](size_t& o, size_t a, uint64_t& v) { return get_64<6>(data.data(), v, o, a); },
       0x020304050607},
      {"get_64<8>", 8,
       [&](size_t& o, size_t a, uint64_t& v) { return get_64<8>(data.data(), v, o, a); },
       0x0203040506070809},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    size_t offset = 1;
    uint64_t value = ~0ull;
    ASSERT_TRUE(r.read(offset, 1 + r.width, value));
    EXPECT_EQ(value, r.expected);
    EXPECT_EQ(offset, 1 + r.width);

    offset = 1;
    EXPECT_FALSE(r.read(offset, r.width, value));
    EXPECT_EQ(offset, 1u);
    // With the offset at the largest size_t, offset + width would wrap. The read must still
    // refuse.
    offset = std::numeric_limits<size_t>::max();
    EXPECT_FALSE(r.read(offset, data.size(), value));
  }
}

// The unchecked forms take no offset or limit.
TEST(FieldHelpers, UncheckedHelpersAreBigEndian) {
  uint8_t buffer[4];
  store_32(buffer, 0xA1B2C3D4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
  uint32_t v32 = 0;
  get_32(buffer, v32);
  EXPECT_EQ(v32, 0xA1B2C3D4u);
  // store_24 drops the top byte 0xFF. get_24 then yields 0x123456 even though v32 held 0xA1B2C3D4,
  // so the read also clears the high byte.
  store_24(buffer, 0xFF123456);
  EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x12, 0x34, 0x56}));
  get_24(buffer, v32);
  EXPECT_EQ(v32, 0x123456u);
  store_16(buffer, 0xBEEF);
  uint16_t v16 = 0;
  get_16(buffer, v16);
  EXPECT_EQ(v16, 0xBEEF);
  EXPECT_EQ(buffer[0], 0xBE);
}

// The longest string writes the length prefix 0x3F 0xFF, the largest value whose top two bits are
// clear, which get_str requires.
TEST(FieldHelpers, StringFieldsRoundTripUpToTheReadableLimit) {
  // Two bytes hold the length, followed by the text and 8 spare bytes.
  std::vector<uint8_t> buffer(2 + MAX_STRING_FIELD + 8);
  const std::string longest(MAX_STRING_FIELD, 'q');
  size_t offset = 0;
  ASSERT_TRUE(store_str(buffer.data(), offset, longest.c_str(), buffer.size()));
  EXPECT_EQ(buffer[0], 0x3F);
  EXPECT_EQ(buffer[1], 0xFF);
  std::string read;
  size_t read_offset = 0;
  ASSERT_TRUE(get_str(buffer.data(), read, read_offset, buffer.size()));
  EXPECT_EQ(read, longest);
  // The reader ends exactly where the writer stopped.
  EXPECT_EQ(read_offset, offset);
}

// A refused string writes nothing and leaves the offset at 0. One character over MAX_STRING_FIELD
// is refused even when the buffer has room for it.
TEST(FieldHelpers, StoreStrRefusesWhatTheReaderCouldNotReadBack) {
  const std::string too_long(20000, 'x');
  std::vector<uint8_t> buffer(30000, 0xEE);
  size_t offset = 0;
  EXPECT_FALSE(store_str(buffer.data(), offset, too_long.c_str(), buffer.size()));
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(buffer[0], 0xEE);
  const std::string one_over(MAX_STRING_FIELD + 1, 'x');
  EXPECT_FALSE(store_str(buffer.data(), offset, one_over.c_str(), buffer.size()));
}

// On failure the value is unchanged, but the offset may have moved: it passes the two-byte length
// in the first two cases, and stays at 0 only when the length itself does not fit.
TEST(FieldHelpers, GetStrRejectsMalformedFields) {
  struct Case {
    const char* name;
    Bytes bytes;
    size_t avail;
    size_t offset_after;
  };
  const std::vector<Case> cases = {
      {"top bits set", {0x40, 0x00}, 2, 2},
      {"length beyond the buffer", {0x00, 0x03, 'a', 'b'}, 4, 2},
      {"no room for the length", {0x00}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string val = "unchanged";
    size_t offset = 0;
    EXPECT_FALSE(get_str(c.bytes.data(), val, offset, c.avail));
    EXPECT_EQ(offset, c.offset_after);
    EXPECT_EQ(val, "unchanged");
  }
}

// Now is a plain function pointer, so the replacement lambda cannot capture anything. It reads the
// static fake_now instead.
class ClockHook : public ::testing::Test {
 protected:
  static timespec fake_now;
  void SetUp() override {
    saved_ = Now;
    Now = [] { return fake_now; };
  }
  void TearDown() override { Now = saved_; }

 private:
  timespec (*saved_)();
};
timespec ClockHook::fake_now{};

// The value is the seconds shifted left by 8, plus the fraction in 1/256 s steps: 999999999 ns is
// step 255, so 256 + 255 = 511, and 3906250 ns is exactly 1/256 s. A tv_sec of -1 gives the
// two's-complement -256, and the largest time_t shifted left by 8 gives the same bits.
TEST_F(ClockHook, Time40_8secCarriesSecondsAndSteps) {
  struct Case {
    timespec now;
    Time40_8sec expected;
  };
  const std::vector<Case> cases = {
      {{1, 999999999}, 511},
      {{1, 0}, 256},
      {{0, 3906250}, 1},
      {{1700000000, 500000000}, (1700000000ull << 8) + 128},
      {{-1, 0}, 0xFFFFFFFFFFFFFF00ull},  // same bits as the signed formula
      {{std::numeric_limits<time_t>::max(), 0}, 0xFFFFFFFFFFFFFF00ull},
  };
  for (const Case& c : cases) {
    fake_now = c.now;
    EXPECT_EQ(NowTime40_8sec("test"), c.expected) << c.now.tv_sec << "," << c.now.tv_nsec;
  }
  // Converting back drops the 1/256 s steps: 511 gives 1 second.
  EXPECT_EQ(Time40_8secToTime_t(511), 1);
}

// Outside the fixture, Now must be RealtimeNow, and it must return a real clock reading.
TEST(ClockHookDefault, StartsAtTheRealtimeClock) {
  EXPECT_EQ(Now, &RealtimeNow);
  const timespec now = Now();
  EXPECT_GT(now.tv_sec, 1600000000);
}

// The seconds sit above bit 16 and the uniquifier fills the low 16 bits. true gives 0xFFFF, and
// wider integers fold their 16-bit pieces together: 0x0002 and 0x0001 give 3. Values compare by
// those 64 bits, so a uint16_t 3 and a uint32_t 3 are equal.
TEST(UniqueTime40sec, FoldsUniquifiersIntoTheLow16Bits) {
  EXPECT_EQ(UniqueTime40sec(5, true).timeVal, (5ull << 16) | 0xFFFF);
  EXPECT_EQ(UniqueTime40sec(5, false).timeVal, 5ull << 16);
  EXPECT_EQ(UniqueTime40sec(5, uint16_t(7)).timeVal, (5ull << 16) | 7);
  EXPECT_EQ(UniqueTime40sec(5, uint32_t(0x00020001)).timeVal, (5ull << 16) | 3);
  EXPECT_EQ(UniqueTime40sec(5, uint64_t(0x0008000400020001)).timeVal, (5ull << 16) | 0xF);
  EXPECT_TRUE(UniqueTime40sec(1, true) < UniqueTime40sec(2, false));
  EXPECT_TRUE(UniqueTime40sec(1, uint16_t(3)) == UniqueTime40sec(1, uint32_t(3)));
}

// Lower-case hex, two digits per byte, for readable digest comparisons.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A shorter requested length yields a prefix of the longer digest, as 6437b3 is of the 16-byte
// result.
TEST(Blake3Hasher, MatchesKnownVectorsCutToTheAskedLength) {
  EXPECT_EQ(Hex(Blake3Hasher::Hash("", 4)), "af1349b9");
  EXPECT_EQ(Hex(Blake3Hasher::Hash("abc", 16)), "6437b3ac38465133ffb63b75273a8db5");
  EXPECT_EQ(Hex(Blake3Hasher::Hash("abc", 3)), "6437b3");
}

// The two-buffer overload hashes the two buffers in sequence, so "ab" followed by "c" equals
// "abc", and an empty second buffer changes nothing. The char-pointer form stops at the first NUL,
// so "abc\0def" hashes as "abc".
TEST(Blake3Hasher, OverloadsAgreeAndSaltFollowsTheInput) {
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  const std::string expected = Blake3Hasher::Hash("abc", 8);
  EXPECT_EQ(Blake3Hasher::Hash(abc, 8), expected);
  EXPECT_EQ(Blake3Hasher::Hash(Blake3Hasher::ByteRange(abc.begin(), abc.end()), 8), expected);
  const uint8_t c = 'c';
  EXPECT_EQ(Blake3Hasher::Hash(abc.data(), 2, &c, 1, 8), expected);
  EXPECT_EQ(Blake3Hasher::Hash(abc.data(), 3, &c, 0, 8), expected);
  EXPECT_EQ(Blake3Hasher::Hash("abc\0def", 8), expected);
  EXPECT_EQ(Blake3Hasher::Hash(std::vector<uint8_t>{}, 4), Blake3Hasher::Hash("", 4));
}

}  // namespace
}  // namespace AttributeCodec
