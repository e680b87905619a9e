/*
 * Checks how a binary payload is cut into a sequence of names under a prefix, and how each name,
 * with the prefix stripped, is read back into a part holding a payload hash, a part index, a
 * version and a slice of content. Split and ReadAll wrap the two directions. Split turns a room
 * size into a whole-name limit, and ReadAll checks each name's prefix before reading the rest,
 * keeping name order. The splitting tests join the parts back and compare them with the payload,
 * and the reading tests feed hand-built, unreadable, very long and random names.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/AttributeCodecPayloadNames.h"

namespace AttributeCodec {
namespace {

// Passed as split_at both to the splitter and to Encode; the long-name test checks that encoding a
// long chunk with it puts '/' into the text.
constexpr size_t SPLIT_AT = 250;

std::string Payload(size_t size) {
  // Seeding with the size makes the bytes depend only on the size, so each test sees the same
  // payload on every run; size 0 gives an empty string.
  std::mt19937_64 random(size);
  std::string payload(size, '\0');
  for (char& c : payload) c = static_cast<char>(random());
  return payload;
}

// Names for a part budget of `available` characters after the prefix.
std::vector<std::string> Split(const std::string& payload, const std::string& prefix,
                               size_t available, Alphabet alphabet, bool& no_room) {
  // The whole-name limit is the prefix length plus one plus the room, e.g. a 10-character prefix
  // with room 954 gives 965. VersionFor decides the version digit each name starts with: 0 for
  // Base91 and 1 for Base32, as the join test checks.
  return SplitConsolidatedPayload(payload, prefix, no_room, VersionFor(alphabet, 0),
                                  prefix.size() + 1 + available, SPLIT_AT);
}

std::vector<PayloadPart> ReadAll(const std::vector<std::string>& names, const std::string& prefix) {
  // Parts come out in name order, so parts[k] is read from names[k]; a prefix mismatch is reported
  // but the name is still read.
  std::vector<PayloadPart> parts;
  for (const std::string& name : names) {
    EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    parts.push_back(ConsolidatedPayloadPartFromFilename(name.substr(prefix.size())));
  }
  return parts;
}

TEST(SplitConsolidatedPayload, CapacityPerPartAtTheRoomBoundaries) {
  struct Case {
    size_t available;
    Alphabet alphabet;
    size_t capacity;  // 0: no room
  };
  const std::vector<Case> cases = {
      // 11 characters of name: 2, then 8 for 4 pairs of 13 bits, 6 bytes.
      {9, Base91, 0},  {9, Base32, 0},     {10, Base91, 2},    {10, Base32, 0},
      {11, Base32, 1}, {954, Base91, 673}, {954, Base32, 588},
  };
  for (const Case& c : cases) {
    bool no_room = false;
    // One part's worth and a little more, within part indexes of 1 byte.
    const std::string payload = Payload(c.capacity * 3 / 2 + 1);
    const auto names = Split(payload, "dir/.qb/M/", c.available, c.alphabet, no_room);
    // no_room must be set exactly for the cases the table marks with capacity 0, and then no names
    // may come back.
    EXPECT_EQ(no_room, c.capacity == 0) << c.available << " " << int(c.alphabet);
    if (c.capacity == 0) {
      EXPECT_TRUE(names.empty());
      continue;
    }
    ASSERT_FALSE(names.empty());
    // Because the payload overflows one part, the first part's content size equals the greatest
    // number of bytes a part can hold at this room.
    EXPECT_EQ(ReadAll(names, "dir/.qb/M/")[0].part_content.size(), c.capacity);
  }
}

TEST(SplitConsolidatedPayload, PartsJoinBackWithOneHashAndCountingIndexes) {
  for (Alphabet alphabet : {Base91, Base32}) {
    const std::string prefix(60, 'p');
    bool no_room = true;
    // 120000 bytes under a 1015-character limit need more than 129 parts, so part indexes cross
    // from 127 to 128.
    const std::string payload = Payload(200 * 600);  // past part 128
    const auto names =
        SplitConsolidatedPayload(payload, prefix, no_room, VersionFor(alphabet, 0), 1015, SPLIT_AT);
    EXPECT_FALSE(no_room);
    ASSERT_GT(names.size(), 129u);
    for (const auto& name : names) EXPECT_LE(name.size(), 1015u);
    // Every part must carry this hash of the whole payload, made with output length 3, so parts of
    // different payloads can be told apart.
    const std::string hash = Blake3Hasher::Hash(reinterpret_cast<const uint8_t*>(payload.data()),
                                                payload.size(), nullptr, 0, 3);
    const std::vector<PayloadPart> parts = ReadAll(names, prefix);
    std::string joined;
    for (size_t k = 0; k < parts.size(); ++k) {
      EXPECT_EQ(parts[k].part_idx, k);
      EXPECT_EQ(parts[k].payload_hash, hash);
      EXPECT_EQ(parts[k].version, alphabet == Base32 ? 1 : 0);
      // The character right after the prefix is the version digit.
      EXPECT_EQ(names[k][prefix.size()], alphabet == Base32 ? '1' : '0');
      joined += parts[k].part_content;
    }
    EXPECT_EQ(joined, payload);
    // A 5-byte header from part 128 on leaves room for fewer payload bytes.
    EXPECT_LT(parts[128].part_content.size(), parts[127].part_content.size());
    // Up to part 127 every part is filled equally, so only the index header size makes part 128
    // shorter.
    EXPECT_EQ(parts[127].part_content.size(), parts[0].part_content.size());
  }
}

// Every name fits the limit whatever the payload, prefix, split_at and
// limit, and the parts join back to the payload in index order.
TEST(SplitConsolidatedPayload, EveryNameFitsTheLimit) {
  size_t made = 0;
  for (const Alphabet alphabet : {Base91, Base32}) {
    for (const size_t payload_size : {1, 7, 100, 500, 3000}) {
      const std::string payload = Payload(payload_size);
      for (const size_t prefix_len : {1, 60, 700}) {
        const std::string prefix(prefix_len, 'p');
        for (const size_t split_at : {20, 21, 33, 250}) {
          // Rooms go up by 1 from 8 to 89 and then by 45 from 90 to 495, covering each small size
          // near the no-room edge and a spread of larger ones.
          for (size_t room = 8; room <= 500; room += room < 90 ? 1 : 45) {
            SCOPED_TRACE("alphabet " + std::to_string(int(alphabet)) + " payload " +
                         std::to_string(payload_size) + " prefix " + std::to_string(prefix_len) +
                         " split_at " + std::to_string(split_at) + " room " + std::to_string(room));
            const size_t limit = prefix_len + room;
            bool no_room = false;
            const std::vector<std::string> names = SplitConsolidatedPayload(
                payload, prefix, no_room, VersionFor(alphabet, 0), limit, split_at);
            if (no_room) {
              EXPECT_TRUE(names.empty());
              // No room may be reported only for rooms under 14 characters; a larger room must
              // always produce names.
              EXPECT_LT(room, 14u);
              continue;
            }
            ++made;
            // ASSERT stops this case at the first name over the limit instead of reporting every
            // one.
            for (const std::string& name : names) ASSERT_LE(name.size(), limit) << name;
            std::string joined;
            const std::vector<PayloadPart> parts = ReadAll(names, prefix);
            for (size_t k = 0; k < parts.size(); ++k) {
              ASSERT_EQ(parts[k].part_idx, k);
              joined += parts[k].part_content;
            }
            EXPECT_EQ(joined, payload);
          }
        }
      }
    }
  }
  EXPECT_GT(made, 0u);
}

TEST(SplitConsolidatedPayload, OneByteOverCapacityMakesASecondPart) {
  bool no_room = false;
  const size_t capacity = 588;  // Base32, 954 characters
  // A payload of exactly the capacity fits in one part; one byte more must produce a second part
  // with index 1 holding only that byte.
  EXPECT_EQ(Split(Payload(capacity), "x/", 954, Base32, no_room).size(), 1u);
  const auto names = Split(Payload(capacity + 1), "x/", 954, Base32, no_room);
  ASSERT_EQ(names.size(), 2u);
  const PayloadPart second = ReadAll(names, "x/")[1];
  EXPECT_EQ(second.part_idx, 1u);
  EXPECT_EQ(second.part_content.size(), 1u);
}

TEST(SplitConsolidatedPayload, NoRoomForLongPrefixesAndNoNamesForEmptyPayloads) {
  bool no_room = false;
  const std::string long_prefix(2000, 'd');
  // A prefix longer than the limit leaves no room, and so does a limit of 0.
  EXPECT_TRUE(SplitConsolidatedPayload("abc", long_prefix, no_room, 1, 1015, SPLIT_AT).empty());
  EXPECT_TRUE(no_room);
  EXPECT_TRUE(SplitConsolidatedPayload("abc", "", no_room, 1, 0, SPLIT_AT).empty());
  EXPECT_TRUE(no_room);
  // An empty payload gives no names, but no_room is cleared because the lack of names is not a
  // lack of room.
  EXPECT_TRUE(SplitConsolidatedPayload("", "x/", no_room, 1, 1015, SPLIT_AT).empty());
  EXPECT_FALSE(no_room);
}

// Builds a name by hand the way the splitter lays it out: the version digit, the padding count as
// a digit, then the encoded bytes with no '/' splitting.
std::string NameOf(const std::string& bytes, Alphabet alphabet) {
  int padding = 0;
  const std::string text =
      Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), padding, 0, alphabet);
  return std::string(1, alphabet == Base32 ? '1' : '0') + char('0' + padding) + text;
}

TEST(ConsolidatedPayloadPartFromFilename, UnreadableNamesGiveTheFailurePart) {
  // Each of these fails at a different step: too few characters, too few bytes for the hash, no
  // index, an index cut off, and characters outside the alphabet.
  const std::vector<std::string> unreadable = {
      "",
      "1",
      NameOf("ab", Base32),                       // too short for the hash
      NameOf("abc", Base32),                      // no part index
      NameOf(std::string("abc\xC0", 4), Base91),  // part index cut short
      "10\x80\x81\x82\x83\x84\x85",               // not the alphabet
  };
  for (const std::string& name : unreadable) {
    const PayloadPart part = ConsolidatedPayloadPartFromFilename(name);
    // Any failure returns the same part: UNREADABLE_PART as index, empty hash and content, version
    // 0.
    EXPECT_EQ(part.part_idx, UNREADABLE_PART) << name;
    EXPECT_TRUE(part.payload_hash.empty());
    EXPECT_TRUE(part.part_content.empty());
    EXPECT_EQ(part.version, 0);
  }
  // A readable name: the first 3 bytes are the hash, the one-byte index 5 follows, and the
  // remaining bytes are the content.
  const PayloadPart part = ConsolidatedPayloadPartFromFilename(NameOf("abc\x05xyz", Base32));
  EXPECT_EQ(part.payload_hash, "abc");
  EXPECT_EQ(part.part_idx, 5u);
  EXPECT_EQ(part.part_content, "xyz");
  EXPECT_EQ(part.version, 1);
}

// Names far longer than any object key, cut into components and read as
// views into a longer key, give back the exact header and chunk bytes.
TEST(ConsolidatedPayloadPartFromFilename, ReadsNamesOfThousandsOfCharacters) {
  for (Alphabet alphabet : {Base91, Base32}) {
    for (size_t chunk_size : {1000, 2400, 3000, 9000}) {
      for (uint32_t index : {0u, 300u, 0x12345678u}) {
        SCOPED_TRACE(std::to_string(int(alphabet)) + " " + std::to_string(chunk_size) + " " +
                     std::to_string(index));
        const std::string chunk = Payload(chunk_size);
        // A hash with a NUL and a 0xFF byte checks that the hash is read as raw bytes.
        std::string bytes("h\x00\xFF", 3);
        uint8_t itf8[ITF8_MAX_BYTES];
        // itf8_put returns how many bytes it wrote, so large indexes such as 0x12345678 take
        // several bytes.
        bytes.append(reinterpret_cast<const char*>(itf8), itf8_put(itf8, index));
        bytes += chunk;
        int padding = 0;
        const std::string text = Encode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size(), padding, SPLIT_AT, alphabet);
        ASSERT_GT(text.size(), chunk_size);
        ASSERT_NE(text.find('/'), std::string::npos);
        const std::string key = "dir/.qb/M/" +
                                std::string(1, alphabet == Base32 ? '1' : '0') +
                                char('0' + padding) + text + "/trailing";
        // The view leaves out the 10-character prefix and "/trailing", so the reader must stop at
        // the view's end and not run on into the rest of the key.
        const std::string_view name =
            std::string_view(key).substr(10, key.size() - 10 - std::string("/trailing").size());
        const PayloadPart part = ConsolidatedPayloadPartFromFilename(name);
        EXPECT_EQ(part.payload_hash, std::string("h\x00\xFF", 3));
        EXPECT_EQ(part.part_idx, index);
        EXPECT_EQ(part.part_content, chunk);
        EXPECT_EQ(part.version, alphabet == Base32 ? 1 : 0);
      }
    }
  }
}

TEST(ConsolidatedPayloadPartFromFilename, RandomNamesNeverCrash) {
  std::mt19937_64 random(11);
  for (int k = 0; k < 3000; ++k) {
    std::string name(random() % 40, '\0');
    // About one character in three is a digit from 0 to 3, so version and padding digits come up
    // often enough for some names to pass the first checks.
    for (char& c : name) c = static_cast<char>(random() % 3 == 0 ? '0' + random() % 4 : random());
    const PayloadPart part = ConsolidatedPayloadPartFromFilename(name);
    if (part.part_idx != UNREADABLE_PART) {
      // Whatever random name happens to read successfully must still give a hash of 3 bytes.
      EXPECT_EQ(part.payload_hash.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace AttributeCodec
