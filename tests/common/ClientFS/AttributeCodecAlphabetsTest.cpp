/*
 * Tests AttributeCodec's byte-to-text coding in its Base32 and Base91 alphabets, the '/' marks
 * that split the text into components, the moving aside of a reserved last component, and the size
 * estimates built on them. Pinned cases fix the exact text, the padding count and Decode's result
 * and writes. Two spelled-out references are compared with the real functions over seeded random
 * inputs: BitByBitDecode for Decode and ReferenceEncode for Encode and EncodeAppend. A round-trip
 * test then feeds Encode's text and padding straight back into Decode. FromHex builds inputs and
 * NameOf labels traces; fixed seeds make every run repeat the same inputs.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodec.h"

namespace AttributeCodec {
namespace {

// Decode's all-ones result for rejected text; tests compare it against size_t results.
constexpr size_t kInvalid = size_t(-1);

// Reads two hex digits per byte; a lone trailing digit is dropped because the loop needs i + 1 <
// size, an empty string gives no bytes, and std::stoi throws on a pair with no hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Used only in trace labels; any value other than Base32 is labelled Base91.
const char* NameOf(Alphabet alphabet) {
  return alphabet == Alphabet::Base32 ? "Base32" : "Base91";
}

TEST(Encode, ProducesTheExactTextAndPadding) {
  struct Case {
    Alphabet alphabet;
    std::string input_hex;
    size_t split_at;
    std::string text;
    int padding;
  };
  // Base32 rows equal lower-case RFC 4648 base32 without '=', plus an 'a' when
  // odd; the last rows show a reserved last component moved aside.
  const std::vector<Case> cases = {
      {Alphabet::Base91, "", 0, R"()", 0},
      {Alphabet::Base91, "ff", 0, R"(}a)", 1},
      {Alphabet::Base91, "00010203", 4, R"(  +B/$6)", 1},
      {Alphabet::Base91, "00010203040506", 4, R"(  +B/$8 /tDi)", 2},
      {Alphabet::Base91, "000102030405060708090a0b0c0d0e0f", 0, R"(  +B$8 tDw%_9FB'$Xh2)", 1},
      {Alphabet::Base91, "000102030405060708090a0b0c0d0e0f", 8, R"(  +B$8 t/Dw%_9FB/'$Xh2)", 1},
      {Alphabet::Base91, "68656c6c6f", 0, R"(Gda"bPP!)", 2},
      {Alphabet::Base91, "ffffff", 0, R"(~!}})", 1},
      {Alphabet::Base32, "", 0, R"()", 0},
      {Alphabet::Base32, "66", 0, R"(my)", 1},
      {Alphabet::Base32, "666f", 0, R"(mzxq)", 1},
      {Alphabet::Base32, "666f6f", 0, R"(mzxw6a)", 1},
      {Alphabet::Base32, "666f6f62", 0, R"(mzxw6yqa)", 2},
      {Alphabet::Base32, "666f6f6261", 0, R"(mzxw6ytb)", 1},
      {Alphabet::Base32, "666f6f626172", 0, R"(mzxw6ytboi)", 1},
      {Alphabet::Base32, "000102030405060708090a0b0c0d0e0f", 0, R"(aaaqeayeaudaocajbifqydiob4)", 1},
      {Alphabet::Base32, "000102030405060708090a0b0c0d0e0f", 10, R"(aaaqeayeau/daocajbif/qydiob4)",
       1},
      {Alphabet::Base32, "0044320297", 5, R"(abcd/eaux)", 1},
      {Alphabet::Base32, "004432144e67", 6, R"(abcde/fcom4)", 1},
      {Alphabet::Base32, "004432144e67", 0, R"(abcdefcom4)", 1},
  };
  // Each case fixes the text and the padding count Encode reports, the count Decode later
  // subtracts from what it produced.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.alphabet)) + " " + c.input_hex + " split " +
                 std::to_string(c.split_at));
    const std::vector<uint8_t> input = FromHex(c.input_hex);
    // Starts at -7 so the test proves Encode sets padding on every path, including empty input
    // where 0 is expected.
    int padding = -7;
    EXPECT_EQ(Encode(input.data(), input.size(), padding, c.split_at, c.alphabet), c.text);
    EXPECT_EQ(padding, c.padding);
  }
}

TEST(Decode, FollowsItsResultAndStoppingRules) {
  struct Case {
    Alphabet alphabet;
    std::string text;
    int padding;
    size_t maxDecoded;
    size_t result;
    std::string written_hex;  // the buffer's first bytes; empty: nothing written
  };
  // Fields of each case: the text, the padding, maxDecoded, Decode's result and the buffer prefix
  // it must write.
  const std::vector<Case> cases = {
      {Alphabet::Base91, R"()", 0, 4, 1, "00"},
      {Alphabet::Base91, R"()", 1, 4, 0, "00"},
      {Alphabet::Base91, R"()", 2, 4, kInvalid, "00"},
      {Alphabet::Base32, R"(//)", 0, 4, 1, "00"},
      {Alphabet::Base91, R"(abc)", 0, 4, 0, ""},
      {Alphabet::Base32, R"(a/bc)", 1, 4, 0, ""},
      {Alphabet::Base91, R"(}a)", 1, 2, 1, "ff00"},
      {Alphabet::Base91, R"(}a)", 1, 1, 1, "ff"},
      {Alphabet::Base91, R"(~~)", 1, 2, 1, "02c0"},
      {Alphabet::Base91, R"(.a)", 1, 2, 1, "6de8"},
      {Alphabet::Base32, R"(.a)", 1, 2, kInvalid, ""},
      {Alphabet::Base32, R"(Aa)", 1, 2, kInvalid, ""},
      {Alphabet::Base32, R"(ma)", 1, 2, 1, "6000"},
      {Alphabet::Base91, R"(}a)", 1, 0, 0, "00"},
      {Alphabet::Base91, R"(}a)", 0, 0, 1, "00"},
      {Alphabet::Base91, R"(}a)", -1, 4, kInvalid, "ff00"},
      {Alphabet::Base32, R"(aaaqeayeaudaocajbifqydiob4)", 1, 16, 16,
       "000102030405060708090a0b0c0d0e0f"},
      {Alphabet::Base32, R"(aaaqeayeaudaocajbifqydiob4)", 1, 17, 16,
       "000102030405060708090a0b0c0d0e0f00"},
      {Alphabet::Base32, R"(aaaqeayeaudaocajbifqydiob4)", 0, 16, 17,
       "000102030405060708090a0b0c0d0e0f"},
      {Alphabet::Base32, R"(aaaqeayeaudaocajbifqydiob4)", 1, 15, 15,
       "000102030405060708090a0b0c0d0e"},
      {Alphabet::Base32, R"(aaaqeayeaudaocajbifqydiob4)", 2, 16, 15,
       "000102030405060708090a0b0c0d0e0f"},
      {Alphabet::Base91, R"(  +B$8 tDw%_9FB'$Xh2)", 1, 16, 16, "000102030405060708090a0b0c0d0e0f"},
      {Alphabet::Base91, R"(  +B$8 tDw%_9FB'$Xh2)", 1, 17, 16,
       "000102030405060708090a0b0c0d0e0f00"},
      {Alphabet::Base91, R"(  +B$8 tDw%_9FB'$Xh2)", 0, 16, 16, "000102030405060708090a0b0c0d0e0f"},
      {Alphabet::Base91, R"(  +B$8 tDw%_9FB'$Xh2)", 1, 15, 15, "000102030405060708090a0b0c0d0e"},
      {Alphabet::Base32, R"(mzxw6yqa)", 2, 4, 3, "666f6f62"},
      {Alphabet::Base32, R"(mzxw6yqa)", 2, 5, 5, "666f6f6200"},
      {Alphabet::Base32, R"(mzxw6yqa)", 2, 6, 4, "666f6f620000"},
      {Alphabet::Base91, R"(Gda"bPP!)", 2, 5, 4, "68656c6c6f"},
      {Alphabet::Base91, R"(Gda"bPP!)", 2, 6, 6, "68656c6c6f00"},
      {Alphabet::Base91, R"(Gda"bPP!)", 2, 7, 5, "68656c6c6f0000"},
      {Alphabet::Base32, R"(aaaqeayeau/daocajbif/qydiob4)", 1, 16, 16,
       "000102030405060708090a0b0c0d0e0f"},
      {Alphabet::Base91, "a\xff", 1, 2, kInvalid, ""},
      {Alphabet::Base32, "a\xff", 1, 2, kInvalid, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.alphabet)) + " '" + c.text + "' padding " +
                 std::to_string(c.padding) + " max " + std::to_string(c.maxDecoded));
    // At least one byte, because the decoder clears decoded[0] even when maxDecoded is 0, as the
    // "}a" case with max 0 shows.
    const size_t capacity = std::max<size_t>(c.maxDecoded, 1);
    // Four guard bytes of 0xEE sit past the capacity; the loop below fails on any byte changed
    // after the expected prefix.
    std::vector<uint8_t> buffer(capacity + 4, 0xEE);
    EXPECT_EQ(Decode(c.text, buffer.data(), c.padding, c.maxDecoded, c.alphabet), c.result);
    const std::vector<uint8_t> written = FromHex(c.written_hex);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + written.size()), written);
    for (size_t i = written.size(); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xEE) << "byte " << i << " written";
    }
  }
}

// The decoder's rules taken one bit at a time, over a buffer of guard bytes:
// a pair's bits fill the byte under way and move on to the next byte, a
// byte completed at the end of a pair clears the next one, and a move that
// would reach decoded[maxDecoded] stops decoding.
size_t BitByBitDecode(const std::string& input, std::vector<uint8_t>& decoded, int padding,
                      size_t maxDecoded, Alphabet alphabet) {
  const bool base32 = alphabet == Alphabet::Base32;
  const std::string letters =
      base32 ? "abcdefghijklmnopqrstuvwxyz234567"
             : " !\"#$%&'()*+,-0123456789;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstu"
               "vwxyz{|}~";
  std::string text;
  // '/' marks are removed before pairing, so split points carry no data.
  for (char c : input) {
    if (c != '/') text += c;
  }
  // An odd count of data characters returns 0 before any character is checked or any byte written,
  // so "a/bc" in Base32 gives 0, not kInvalid.
  if (text.size() % 2 != 0) return 0;
  std::vector<uint32_t> values;
  for (char c : text) {
    const size_t at = letters.find(c);
    // Bytes of 0x80 and up are rejected in both alphabets; Base32 also rejects anything outside
    // its 32 letters, such as '.' or an upper-case 'A'.
    if (static_cast<unsigned char>(c) >= 0x80 || (base32 && at == std::string::npos)) {
      return kInvalid;
    }
    // Base91 reads an unknown ASCII character as 128; the pair's value may then pass 2^13, and
    // only its low 13 bits reach the buffer.
    values.push_back(at == std::string::npos ? 128 : uint32_t(at));
  }
  const uint32_t radix = base32 ? 32 : 91;
  // 32 * 32 = 1024 = 2^10, and 91 * 91 = 8281 is at least 2^13 = 8192, so a pair holds 10 or 13
  // bits.
  const int bits = base32 ? 10 : 13;
  decoded[0] = 0;
  size_t current = 0;
  int used = 0;
  // current is the byte being filled and used its bit count; produced stays 1 when nothing is
  // decoded, which counts the cleared decoded[0].
  size_t produced = 1;
  // False when decoding stops; `first` tells whether the pair had moved on before.
  auto move_on = [&](bool first) -> std::optional<size_t> {
    if (current + 1 >= maxDecoded) return first ? maxDecoded + 1 : maxDecoded;
    decoded[++current] = 0;
    used = 0;
    return std::nullopt;
  };
  if (maxDecoded != 0 && !text.empty()) {
    std::optional<size_t> stopped;
    for (size_t i = 0; i < values.size() && !stopped; i += 2) {
      const uint32_t value = values[i] * radix + values[i + 1];
      bool first_move = true;
      for (int b = bits - 1; b >= 0 && !stopped; --b) {
        if (used == 8) {
          stopped = move_on(first_move);
          first_move = false;
          if (stopped) break;
        }
        // Bits go in most significant first, so the pair's top bit lands in the byte's highest
        // free bit.
        if ((value >> b) & 1) decoded[current] |= uint8_t(0x80 >> used);
        ++used;
      }
      if (!stopped && used == 8) stopped = move_on(first_move);
    }
    // Trace "mzxw6yqa" (40 bits), padding 2: with max 4 the move at bit 32 is the pair's first, so
    // 5 - 2 = 3; with max 5 the end-of-pair move is its second, giving 5 as is; with max 6 it
    // clears decoded[5], and 6 - 2 = 4.
    if (stopped && *stopped == maxDecoded) return maxDecoded;
    produced = stopped ? *stopped : current + 1;
  }
  // Padding goes through int64 so a negative value becomes a huge unsigned one and gives kInvalid,
  // like a produced count smaller than the padding.
  if (uint64_t(produced) >= uint64_t(int64_t(padding))) return produced - size_t(padding);
  return kInvalid;
}

TEST(Decode, AgreesWithABitByBitDecoderForEveryBufferSize) {
  // Fixed seed, so every run tries the same texts.
  std::mt19937 random(11);
  for (Alphabet alphabet : {Alphabet::Base91, Alphabet::Base32}) {
    // Base91 also meets characters outside its alphabet, which it decodes.
    const std::string characters = alphabet == Alphabet::Base32
                                       ? "abcdefghijklmnopqrstuvwxyz234567/"
                                       : "abz27 !#019;<AZ[]^_`{|}~.:\\/";
    // Every length up to 48 meets every padding from -1 to 2 and every maxDecoded from 0 to two
    // past the length, covering stops before, at and after the end.
    for (size_t length = 0; length <= 48; ++length) {
      std::string text;
      for (size_t k = 0; k < length; ++k) text += characters[random() % characters.size()];
      for (int padding = -1; padding <= 2; ++padding) {
        for (size_t maxDecoded = 0; maxDecoded <= length + 2; ++maxDecoded) {
          SCOPED_TRACE(std::string(NameOf(alphabet)) + " '" + text + "' padding " +
                       std::to_string(padding) + " max " + std::to_string(maxDecoded));
          // Four guard bytes past the largest capacity Decode may write.
          const size_t capacity = std::max<size_t>(maxDecoded, 1) + 4;
          std::vector<uint8_t> expected(capacity, 0xEE), actual(capacity, 0xEE);
          ASSERT_EQ(Decode(text, actual.data(), padding, maxDecoded, alphabet),
                    BitByBitDecode(text, expected, padding, maxDecoded, alphabet));
          // Whole buffers are compared, guard bytes included, so a stray write by either decoder
          // fails.
          ASSERT_EQ(actual, expected);
        }
      }
    }
  }
}

// Every text Encode makes from at least one byte reads back through Decode, within the split and
// reserved-name rules, for both buffer sizes that readers use.
TEST(EncodeDecode, RoundTripsRandomInputs) {
  std::mt19937 random(7);
  for (Alphabet alphabet : {Alphabet::Base91, Alphabet::Base32}) {
    // Split sizes from 1, where every character is a component, to one longer than any text here.
    for (size_t split_at : {0, 1, 2, 4, 20, 250}) {
      for (size_t length = 1; length <= 64; ++length) {
        SCOPED_TRACE(std::string(NameOf(alphabet)) + " split " + std::to_string(split_at) +
                     " length " + std::to_string(length));
        std::vector<uint8_t> input(length);
        for (uint8_t& b : input) b = uint8_t(random());
        int padding = 0;
        const std::string text = Encode(input.data(), length, padding, split_at, alphabet);
        // The last character of the last pair never splits, so a text never ends in '/'.
        ASSERT_TRUE(text.empty() || text.back() != '/');
        if (split_at != 0) {
          // Walks each component between '/' marks; find returns npos at the end, min turns that
          // into the text's size, and end + 1 then ends the loop.
          for (size_t start = 0; start <= text.size();) {
            size_t end = std::min(text.find('/', start), text.size());
            ASSERT_LE(end - start, split_at + 1);  // a reserved-name move may add one
            start = end + 1;
          }
        }
        const size_t last = text.rfind('/');
        // A reserved name is only moved aside in Base32, and only when a '/' separates a last
        // component.
        if (alphabet == Alphabet::Base32 && last != std::string::npos) {
          ASSERT_FALSE(IsWindowsReservedName(std::string_view(text).substr(last + 1)));
        }

        std::vector<uint8_t> decoded(length + 2, 0xEE);
        // maxDecoded = length + padding lets every encoded bit in, and the produced count minus
        // the padding gives back exactly length.
        ASSERT_EQ(Decode(text, decoded.data(), padding, length + padding, alphabet), length);
        ASSERT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.begin() + length), input);
        // With padding 1, maxDecoded = length stops one byte short of the padded end, yet still
        // returns length and leaves decoded[length] untouched.
        if (padding == 1) {
          std::fill(decoded.begin(), decoded.end(), 0xEE);
          ASSERT_EQ(Decode(text, decoded.data(), padding, length, alphabet), length);
          ASSERT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.begin() + length), input);
          ASSERT_EQ(decoded[length], 0xEE);
        }
      }
    }
  }
}

TEST(ReservedNames, MatchDeviceNamesOnly) {
  // Matches ignore case and anything from the first '.', and need a single digit after COM and
  // LPT, 0 included.
  for (const char* name : {"COM7.txt", "Nul", "aux.", "lpt0", "con", "prn", "LpT9.a.b"}) {
    EXPECT_TRUE(IsWindowsReservedName(name)) << name;
  }
  for (const char* name : {"com", "con1", "lpt10", "conx", "", ".con", "co", "comx", "aux2"}) {
    EXPECT_FALSE(IsWindowsReservedName(name)) << name;
  }
}

TEST(ReservedNames, LastComponentMovesAside) {
  struct Case {
    std::string name;
    size_t first;
    std::string expected;
  };
  // When the last component is reserved, one character crosses the '/': the previous component's
  // last character moves onto its front, or the reserved component's first character moves back.
  const std::vector<Case> cases = {
      {"abcd/aux", 1, "abc/daux"},  // left: the previous component spares a character
      {"ab/c/con", 1, "ab/cc/on"},  // right: a one-character previous component
      {"a/con", 1, "ac/on"},        // right: the '/' is not past `first`
      {"abc/con", 3, "abcc/on"},    // right: the '/' is not past `first`
      {"con", 1, "con"},           {"", 1, ""},
      {"con/abc", 1, "con/abc"},   {"ab/nul.x", 1, "a/bnul.x"},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    // Changes name in place; only the last component is looked at, so "con/abc" stays.
    AvoidReservedLastComponent(name, c.first);
    EXPECT_EQ(name, c.expected) << c.name;
  }
}

TEST(SizeEstimates, BoundTheEncodedLength) {
  struct Case {
    size_t bytes;
    size_t split_at;
    Alphabet alphabet;
    size_t chars;
  };
  // 16 bytes are 128 bits: 13 Base32 pairs of 10 bits give 26 characters, 10 Base91 pairs of 13
  // bits give 20, and splitting every 10 or 8 adds two '/'.
  const std::vector<Case> cases = {
      {16, 0, Alphabet::Base32, 26}, {16, 10, Alphabet::Base32, 28},
      {16, 0, Alphabet::Base91, 20}, {16, 8, Alphabet::Base91, 22},
      {1, 0, Alphabet::Base91, 2},   {2, 0, Alphabet::Base91, 4},
      {0, 0, Alphabet::Base91, 0},   {16, 2, Alphabet::Base32, 52},
      {16, 1, Alphabet::Base32, 52},  // every character its own component
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EstEncodedSizeChars(c.bytes, c.split_at, c.alphabet), c.chars)
        << c.bytes << " bytes, split " << c.split_at;
    int padding = 0;
    const std::vector<uint8_t> data(c.bytes);
    // The estimate is an upper bound; zero bytes are enough here because the text's length depends
    // only on the byte count.
    EXPECT_LE(Encode(data.data(), data.size(), padding, c.split_at, c.alphabet).size(), c.chars);
  }
}

// The exact length is what part names are held to, so it is compared with
// Encode's own text, and the bytes found to fit with that length.
TEST(SizeEstimates, ExactLengthAndTheBytesThatFit) {
  const std::vector<uint8_t> data(400, 0xA5);
  for (const Alphabet alphabet : {Alphabet::Base32, Alphabet::Base91}) {
    for (const size_t split_at : {0, 1, 2, 3, 20, 21, 250}) {
      for (size_t bytes = 0; bytes <= data.size(); ++bytes) {
        int padding = 0;
        const size_t length = Encode(data.data(), bytes, padding, split_at, alphabet).size();
        // EncodedSize must equal the length of Encode's own text for every count from 0 to 400
        // bytes.
        ASSERT_EQ(EncodedSize(bytes, split_at, alphabet), length)
            << bytes << " bytes, split " << split_at << ", alphabet " << int(alphabet);
        // Four header bytes, then as much payload as a text of that length holds.
        if (bytes < 4) continue;
        const std::optional<size_t> fitting =
            PayloadBytesFitting(4, data.size(), length, split_at, alphabet);
        ASSERT_TRUE(fitting.has_value());
        // The bytes that made this length fit it, so at least bytes - 4 payload bytes must be
        // reported.
        EXPECT_GE(*fitting, bytes - 4);
        EXPECT_LE(EncodedSize(4 + *fitting, split_at, alphabet), length);
        // One more payload byte must overflow the length, so the reported count is the largest
        // that fits.
        EXPECT_GT(EncodedSize(5 + *fitting, split_at, alphabet), length);
      }
    }
  }
  // 10 and 11 bytes take 7 pairs of 13 bits, 12 bytes take 8.
  EXPECT_EQ(PayloadBytesFitting(10, 100, 13, 0, Alphabet::Base91), std::nullopt);
  // 14 characters are 7 pairs of 13 bits, 91 bits, 11 whole bytes: 10 header bytes and one payload
  // byte.
  EXPECT_EQ(PayloadBytesFitting(10, 100, 14, 0, Alphabet::Base91), 1u);
  // 400 characters hold far more, but the result never passes the given most of 3.
  EXPECT_EQ(PayloadBytesFitting(10, 3, 400, 0, Alphabet::Base91), 3u);  // at most `most`
}

TEST(SizeEstimates, DataSizeOfABase91Text) {
  // 20 characters are 10 pairs of 13 bits, 130 bits, 16 whole bytes.
  EXPECT_EQ(EstDataSizeBytes(20, 0), 16u);  // no split: every character carries data
  // Split at 8, two of the 22 characters are '/' marks, leaving 20 data characters and 16 bytes.
  EXPECT_EQ(EstDataSizeBytes(22, 8), 16u);
  // With a split larger than the text no '/' is assumed, so 22 characters are 11 pairs, 143 bits,
  // 17 bytes.
  EXPECT_EQ(EstDataSizeBytes(22, std::numeric_limits<size_t>::max()), 17u);
  EXPECT_EQ(EstDataSizeBytes(0, 250), 0u);
}

}  // namespace
}  // namespace AttributeCodec

namespace AttributeCodec {
namespace {

// Encode spelled out a bit and a character at a time.
std::string ReferenceEncode(const std::vector<uint8_t>& input, size_t split_at, Alphabet alphabet,
                            int& padding) {
  const bool base32 = alphabet == Alphabet::Base32;
  const std::string characters =
      base32 ? "abcdefghijklmnopqrstuvwxyz234567"
             : " !\"#$%&'()*+,-0123456789;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrst"
               "uvwxyz{|}~";
  // The radix is the alphabet's size, so each character is one digit of a two-digit pair.
  const size_t radix = characters.size();
  const size_t bits = base32 ? 10 : 13;
  // Pairs round up, so 16 bytes in Base91 take ceil(128 / 13) = 10 pairs.
  const size_t pairs = (8 * input.size() + bits - 1) / bits;
  std::string text;
  const auto append = [&](size_t index, bool may_split) {
    text += characters[index];
    // The count includes earlier '/' marks, so later components are one shorter: split at 10,
    // Base32 gives components of 10, 9 and 7 characters.
    if (split_at != 0 && may_split && text.size() % split_at == 0) text += '/';
  };
  for (size_t pair = 0; pair < pairs; ++pair) {
    size_t block = 0;
    for (size_t k = 0; k < bits; ++k) {
      const size_t bit = pair * bits + k;
      // Bits past the input's end read as 0, filling the last pair.
      const bool set = bit / 8 < input.size() && (input[bit / 8] >> (7 - bit % 8) & 1);
      block = block << 1 | set;
    }
    // The high digit may end a component; the final low digit never does, so no '/' trails.
    append(block / radix, true);
    append(block % radix, pair + 1 < pairs);
  }
  // Base32 "666f6f62": 4 pairs of 10 bits are 80 bits, 80 / 16 = 5, and 5 - 4 + 1 = 2; Base91
  // "ff": 1 pair, 26 / 16 = 1, and 1 - 1 + 1 = 1.
  padding = input.empty() ? 0 : int(bits * 2 * pairs / 16 - input.size() + 1);
  if (base32) AvoidReservedLastComponent(text, 1);
  return text;
}

TEST(Encode, MatchesABitAtATimeReferenceAroundWordBoundaries) {
  std::mt19937 random(17);
  std::vector<size_t> lengths;
  // Every length up to 80, then lengths around 256 and larger odd ones, cross the pair and byte
  // boundaries at every offset.
  for (size_t length = 0; length <= 80; ++length) lengths.push_back(length);
  for (size_t length : {255, 256, 257, 1000, 4099}) lengths.push_back(length);
  for (Alphabet alphabet : {Alphabet::Base91, Alphabet::Base32}) {
    for (size_t split_at : {0, 1, 2, 3, 4, 7, 250}) {
      for (size_t length : lengths) {
        SCOPED_TRACE(std::string(NameOf(alphabet)) + " split " + std::to_string(split_at) +
                     " length " + std::to_string(length));
        std::vector<uint8_t> input(length);
        for (uint8_t& b : input) b = uint8_t(random());
        // Long runs of set bits reach the largest block values.
        if (length % 3 == 0) std::fill(input.begin(), input.end(), 0xFF);
        int expected_padding = 0;
        const std::string expected = ReferenceEncode(input, split_at, alphabet, expected_padding);
        // Reset so EncodeAppend must also set padding itself.
        int padding = -7;
        ASSERT_EQ(Encode(input.data(), input.size(), padding, split_at, alphabet), expected);
        ASSERT_EQ(padding, expected_padding);

        // Appended behind a name, only the appended text is encoded and
        // moved aside from a reserved name.
        std::string name = "x/aux/";
        padding = -7;
        EncodeAppend(name, input.data(), input.size(), padding, split_at, alphabet);
        // "aux" in the existing prefix stays as it is, and the split count starts from the
        // appended text, not the name.
        ASSERT_EQ(name, "x/aux/" + expected);
        ASSERT_EQ(padding, expected_padding);
      }
    }
  }
}

}  // namespace
}  // namespace AttributeCodec
