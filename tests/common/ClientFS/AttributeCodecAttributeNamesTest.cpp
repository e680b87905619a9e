/*
 * Tests how AttributeCodec turns a file's attribute record into part names and back.
 * AttributeToMaskedBuffer packs the present fields behind a mask and StatsFromMaskedBuffer and
 * StatsFromPayload read them back. SplitPayload cuts a payload into part names under a key-length
 * limit, each with a hash, a big-endian part index and, in the first part, a time stamp.
 * StatsToFilenames and ACLToFilenames build on it. PartBytes decodes a name again for checks.
 * Tests that need the current time use FixedClock, which swaps the codec's Now function for a
 * fixed second and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ClientFS/AttributeCodec.h"

namespace AttributeCodec {
namespace {

using Bytes = std::vector<uint8_t>;
using Attributes = CommonCacheMetadataMap_Attributes;

// Two hex digits per byte; a trailing odd digit is dropped.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Copies every byte, zeros included, into the string the hash and payload fields hold.
std::string AsString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The bytes a part name carries: version digit, padding digit, encoded text.
Bytes PartBytes(const std::string& name) {
  EXPECT_GE(name.size(), 2u);
  // The name's first digit picks the alphabet ('1' gives Base32 and '0' Base91 in the ACL test
  // below) and its second digit is the padding.
  const Alphabet alphabet = AlphabetOf(uint8_t(name[0] - '0'));
  // No character carries a whole byte, so name.size() + 8 lies above any count the text can decode
  // to and Decode stops only at the text's end.
  Bytes buffer(name.size() + 8);
  const size_t n = Decode(name.substr(2), buffer.data(), name[1] - '0', buffer.size(), alphabet);
  EXPECT_NE(n, size_t(-1)) << name;
  // A failed decode gives an empty vector instead of a huge resize.
  buffer.resize(n == size_t(-1) ? 0 : n);
  return buffer;
}

// Every field present; mode with a file type that must not travel.
Attributes FullRecord() {
  Attributes attr;
  // 0100644 carries file-type bits above the permissions; only the permission bits are written.
  attr.attribs.st_mode = 0100644;
  attr.attribs.st_uid = 1000;
  attr.attribs.st_gid = 1000;
  attr.attribs.st_mtim = {1700000000, 123456789};
  attr.attribs.st_ctim = {1700000001, 0};
  attr.acl_hash = AsString({1, 2, 3, 4});
  attr.location_id = 7;
  attr.record_hash = AsString(FromHex("000102030405060708090a0b0c0d0e0f"));
  // In nanoseconds; the stamp keeps only whole seconds, 1700000002 here.
  attr.timestamp_nsec = 1700000002'000000005;
  return attr;
}

class FixedClock : public ::testing::Test {
 protected:
  // 1800000000 is 0x6B49D200, the "6b49d200" that tests expect as the stamp for now.
  static constexpr time_t kNow = 1800000000;
  // The lambda captures nothing, so it converts to Now's plain function-pointer type.
  void SetUp() override {
    saved_ = Now;
    Now = [] { return timespec{kNow, 0}; };
  }
  // Restoring Now keeps the fixed second out of tests that use the real clock.
  void TearDown() override { Now = saved_; }

 private:
  timespec (*saved_)();
};

TEST(MaskedRecord, WritesPresentFieldsInOrder) {
  struct Case {
    const char* name;
    Attributes attr;
    int32_t mask;
    std::string fields_hex;
  };
  // All-ones mode, uid and gid mark those fields absent, so each case adds only the field it
  // changes.
  auto with = [](auto change) {
    Attributes attr;
    attr.attribs.st_mode = 0xFFFFFFFF;
    attr.attribs.st_uid = 0xFFFFFFFF;
    attr.attribs.st_gid = 0xFFFFFFFF;
    change(attr);
    return attr;
  };
  Attributes every = FullRecord();
  every.default_acl_hash = AsString({0xB1, 0xB2, 0xB3, 0xB4});
  every.attribs.st_mode = 0104755;
  // Field widths in order: mode 3, uid 4, gid 4, mtime 8, ctime 8, ACL hash 4, default ACL hash 4,
  // location 2; 0104755 loses its file type and is written as 0009ed.
  const std::vector<Case> cases = {
      {"every field", every, 0xFF,
       "0009ed000003e8000003e86553f100075bcd156553f10100000000"
       "01020304b1b2b3b40007"},
      {"defaults: ids and mode 0 are present", Attributes(), MODE_BIT | USER_BIT | GROUP_BIT,
       "0000000000000000000000"},
      {"nothing present", with([](Attributes&) {}), 0, ""},
      {"mtime (0, 5) counts", with([](Attributes& a) {
         a.attribs.st_mtim = {0, 5};
       }),
       MTIME_BIT, "0000000000000005"},
      {"mtime (-1, 5) does not", with([](Attributes& a) {
         a.attribs.st_mtim = {-1, 5};
       }),
       0, ""},
      {"ctime (0, 0) does not", with([](Attributes& a) {
         a.attribs.st_ctim = {0, 0};
       }),
       0, ""},
      {"times keep their low 32 bits", with([](Attributes& a) {
         a.attribs.st_ctim = {0x123456789, 1};
       }),
       CTIME_BIT, "2345678900000001"},
      {"short ACL hash is zero-filled", with([](Attributes& a) { a.acl_hash = "\x01\x02"; }),
       FILE_ACL_BIT, "01020000"},
      {"long ACL hash keeps 4 bytes",
       with([](Attributes& a) { a.default_acl_hash = "\x01\x02\x03\x04\x05\x06"; }),
       DEFAULT_ACL_BIT, "01020304"},
      {"location", with([](Attributes& a) { a.location_id = 0xABCD; }), LOCATION_BIT, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer(64, 0xEE);
    // Writing starts at the given offset; the 0xEE guards at buffer[0] and buffer[offset] show
    // nothing is written before or after.
    size_t offset = 1;
    EXPECT_EQ(AttributeToMaskedBuffer(c.attr, buffer.data(), buffer.size(), offset), c.mask);
    const Bytes expected = FromHex(c.fields_hex);
    EXPECT_EQ(offset, 1 + expected.size());
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + offset), expected);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[offset], 0xEE);
  }
}

TEST(MaskedRecord, StopsAtTheFirstFieldThatDoesNotFit) {
  const Attributes attr = FullRecord();
  struct Case {
    size_t max_len;
    size_t offset_after;  // fields before the one that failed stay written
  };
  // mode 1..4, uid 4..8, gid 8..12, mtime 12..20 in two halves.
  const std::vector<Case> cases = {{3, 1}, {4, 4}, {11, 8}, {16, 16}, {19, 16}, {20, 20}};
  // The function returns -1 and the offset stops after the last whole field; with max 16 the mtime
  // seconds (12..16) stay written even though its nanoseconds do not fit.
  for (const Case& c : cases) {
    Bytes buffer(c.max_len + 8, 0xEE);
    size_t offset = 1;
    EXPECT_EQ(AttributeToMaskedBuffer(attr, buffer.data(), c.max_len, offset), -1) << c.max_len;
    EXPECT_EQ(offset, c.offset_after) << c.max_len;
    // Nothing is written at or past max_len.
    EXPECT_EQ(buffer[c.max_len], 0xEE) << c.max_len;
  }
}

TEST(MaskedRecord, ReadsBackWhatWasWritten) {
  Attributes attr = FullRecord();
  attr.default_acl_hash = "\xB1\xB2\xB3\xB4";
  Bytes buffer(MAX_ATTRIBUTE_PAYLOAD);
  size_t offset = 0;
  const int32_t mask = AttributeToMaskedBuffer(attr, buffer.data(), buffer.size(), offset);
  ASSERT_EQ(mask, 0xFF);
  // Every field present fills the sum of the widths, 37 bytes.
  ASSERT_EQ(offset, MAX_MASKED_FIELDS);

  Attributes read;
  // The mask says which fields follow, so the reader takes them in the writer's order.
  ASSERT_TRUE(StatsFromMaskedBuffer(uint8_t(mask), buffer.data(), offset, read));
  EXPECT_EQ(read.mask, 0xFF);
  EXPECT_EQ(read.attribs.st_mode, 0644u);  // the file type does not travel
  EXPECT_EQ(read.attribs.st_uid, 1000u);
  EXPECT_EQ(read.attribs.st_gid, 1000u);
  EXPECT_EQ(read.attribs.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(read.attribs.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(read.attribs.st_ctim.tv_sec, 1700000001);
  EXPECT_EQ(read.acl_hash, attr.acl_hash);
  EXPECT_EQ(read.default_acl_hash, attr.default_acl_hash);
  EXPECT_EQ(read.location_id, 7);
  // A full read marks the record LOADED; a short read leaves NEED_WRITE, as the next test shows.
  EXPECT_EQ(read.persisted, Attributes::LOADED);

  // Times are read zero-extended.
  const Bytes high_time = FromHex(
      "ffffffff"
      "ffffffff");
  // Seconds and nanoseconds read as unsigned 32-bit values, so all-ones becomes 0xFFFFFFFF, not
  // -1.
  ASSERT_TRUE(StatsFromMaskedBuffer(MTIME_BIT, high_time.data(), high_time.size(), read));
  EXPECT_EQ(read.attribs.st_mtim.tv_sec, 0xFFFFFFFF);
  EXPECT_EQ(read.attribs.st_mtim.tv_nsec, 0xFFFFFFFF);
}

TEST(MaskedRecord, ShortBufferKeepsTheFieldsReadBefore) {
  const Bytes fields = FromHex(
      "0001ed"
      "000003e8"
      "0000");  // mode, uid, half a gid
  Attributes read;
  // The buffer ends halfway through gid, so reading fails after mode and uid are taken.
  EXPECT_FALSE(
      StatsFromMaskedBuffer(MODE_BIT | USER_BIT | GROUP_BIT, fields.data(), fields.size(), read));
  EXPECT_EQ(read.attribs.st_mode, 0755u);
  EXPECT_EQ(read.attribs.st_uid, 1000u);
  EXPECT_EQ(read.attribs.st_gid, 0u);
  EXPECT_EQ(read.persisted, Attributes::NEED_WRITE);

  // An empty payload fails, while a single zero byte reads as an empty mask.
  EXPECT_FALSE(StatsFromPayload("", read));
  EXPECT_TRUE(StatsFromPayload(std::string(1, '\0'), read));
  EXPECT_EQ(read.mask, 0);
}

TEST_F(FixedClock, SplitPayloadSinglePartLayout) {
  Bytes payload(38);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i);
  struct Case {
    uint8_t version;
    std::string name;
  };
  const std::vector<Case> cases = {
      {1, "1132w353yaaaisem2eaaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dypsaijcemscka"},
      {0, R"(01r>d_f* !&EG%  "p!%P7(NQIUr'j!-JU%_,$=p#dE;2z;lp;*7htP3V!3a=")"},
  };
  for (const Case& c : cases) {
    // Starts true so the test proves SplitPayload clears it.
    bool no_room = true;
    const std::vector<std::string> names =
        SplitPayload(payload.data(), payload.size(), 40, no_room, c.version, 250, 1015, true,
                     "\xDE\xAD\xBE\xEF", 0x11223344);
    EXPECT_FALSE(no_room);
    EXPECT_EQ(names, std::vector<std::string>{c.name});
  }
}

TEST_F(FixedClock, SplitPayloadRoomLimits) {
  const Bytes payload(64, 0x5A);
  struct Case {
    const char* name;
    uint8_t version;
    size_t split_at;
    size_t prefix_len;
    size_t limit;
    bool no_room;
    size_t first_chunk;  // payload bytes in the first part
  };
  // As named here, available is limit - prefix_len + 1, one more than a name may use.
  const std::vector<Case> cases = {
      {"available 14", 0, 250, 100, 113, true, 0},
      // A first Base91 part takes 16 characters for its header and one byte.
      {"available 15, Base91", 0, 250, 100, 114, true, 0},
      {"available 17, Base91", 0, 250, 100, 116, false, 1},
      {"available 15, Base32", 1, 250, 100, 114, true, 0},
      {"no prefix counts as no room", 0, 250, 0, 1015, true, 0},
      {"limit below the prefix", 0, 250, 50, 40, true, 0},
      {"Base32, one character short of a payload byte", 1, 250, 100, 100 + 23, true, 0},
      {"Base32, room for one payload byte", 1, 250, 100, 100 + 24, false, 1},
      {"Base32, split at 250", 1, 250, 100, 100 + 99, false, 47},
      {"Base32, split at 20", 1, 20, 100, 100 + 99, false, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set opposite to the expected value, so the flag is proven written either way.
    bool no_room = !c.no_room;
    const std::vector<std::string> names =
        SplitPayload(payload.data(), payload.size(), c.prefix_len, no_room, c.version, c.split_at,
                     c.limit, false, "abcd", 7);
    EXPECT_EQ(no_room, c.no_room);
    if (c.no_room) {
      EXPECT_TRUE(names.empty());
      continue;
    }
    ASSERT_FALSE(names.empty());
    // The first part holds 10 header bytes (hash, index, stamp) before its payload.
    EXPECT_EQ(PartBytes(names[0]).size(), 10 + c.first_chunk);
    for (const std::string& name : names) EXPECT_LE(name.size(), c.limit - c.prefix_len) << name;
  }

  bool no_room = true;
  // An empty payload gives no names and is not a lack of room.
  EXPECT_TRUE(SplitPayload(payload.data(), 0, 10, no_room, 1, 250, 1015, false, "abcd", 7).empty());
  EXPECT_FALSE(no_room);
}

// A Base32 part has its own capacity: the first part's reduction for its
// time stamp does not carry over. Base91 keeps one running capacity, cut
// for the first part's time stamp and then by one byte in 256 at every part,
// and held to what fits the first part's name.
TEST_F(FixedClock, SplitPayloadCapacityPerPart) {
  struct Case {
    const char* name;
    uint8_t version;
    size_t limit;  // prefix_len is 1, so available = limit
    size_t payload_size;
    std::vector<size_t> chunks;
  };
  const std::vector<Case> cases = {
      // Base91 cap = 91 * (426 - 4) >> 7 = 300: first 295 - 1, then 294 - 1, 293 - 1.
      {"Base91, cap 300", 0, 426, 1000, {294, 293, 292, 121}},
      // Base91 cap = 91 * (40 - 4) >> 7 = 25, first 20; but 39 characters
      // of room take 2 + 36 characters, 18 pairs of 13 bits: 29 bytes.
      {"Base91, cap 25", 0, 40, 60, {19, 19, 19, 3}},
      // Base32 cap = Base32Capacity(37, 250) - 6 = 15: first 10, later 15.
      {"Base32, cap 15", 1, 40, 50, {10, 15, 15, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes payload(c.payload_size);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
    bool no_room = true;
    const std::vector<std::string> names =
        SplitPayload(payload.data(), payload.size(), 1, no_room, c.version, 250, c.limit, false,
                     "\x01\x02\x03\x04", 0);
    ASSERT_FALSE(no_room);
    ASSERT_EQ(names.size(), c.chunks.size());
    Bytes joined;
    for (size_t i = 0; i < names.size(); ++i) {
      const Bytes part = PartBytes(names[i]);
      // Later parts drop the 4-byte stamp.
      const size_t header = i == 0 ? 10 : 6;
      ASSERT_EQ(part.size(), header + c.chunks[i]) << "part " << i;
      EXPECT_EQ(Bytes(part.begin(), part.begin() + 6),
                (Bytes{1, 2, 3, 4, uint8_t(i >> 8), uint8_t(i)}));
      if (i == 0) {
        // Time stamp 0 gives the current second, which FixedClock pins to kNow.
        EXPECT_EQ(Bytes(part.begin() + 6, part.begin() + 10), FromHex("6b49d200"));
      }
      joined.insert(joined.end(), part.begin() + header, part.end());
      // With prefix_len 1, a name may use at most limit - 1 characters.
      EXPECT_LE(names[i].size() + 1, c.limit);
    }
    EXPECT_EQ(joined, payload);
  }
}

// Every part name fits the key limit, whatever the payload, the prefix,
// split_at and the limit, and the parts, decoded here one by one, join back
// to the payload.
TEST_F(FixedClock, SplitPayloadNamesFitTheLimit) {
  size_t made = 0;
  for (const uint8_t version : {0, 1}) {
    for (const size_t payload_size : {1, 2, 38, 100, 257, 1000}) {
      Bytes payload(payload_size);
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 13 + 5);
      for (const size_t prefix_len : {1, 100, 900}) {
        for (const size_t split_at : {20, 21, 33, 250}) {
          // Every room from 10 to 89, then steps of 40, so the edges where a part gains or loses a
          // byte are all met.
          for (size_t room = 10; room <= 450; room += room < 90 ? 1 : 40) {
            SCOPED_TRACE("version " + std::to_string(version) + " payload " +
                         std::to_string(payload_size) + " prefix " + std::to_string(prefix_len) +
                         " split_at " + std::to_string(split_at) + " room " + std::to_string(room));
            const size_t limit = prefix_len + room;
            bool no_room = false;
            const std::vector<std::string> names =
                SplitPayload(payload.data(), payload.size(), prefix_len, no_room, version, split_at,
                             limit, false, "abcd", 7);
            if (no_room) {
              EXPECT_TRUE(names.empty());
              // Every room that holds a part's header and a byte is used.
              EXPECT_LT(room, version == 1 ? 26u : 18u);
              continue;
            }
            ++made;
            Bytes joined;
            for (size_t i = 0; i < names.size(); ++i) {
              ASSERT_LE(prefix_len + names[i].size(), limit) << names[i];
              const Bytes part = PartBytes(names[i]);
              const size_t header = i == 0 ? 10 : 6;
              ASSERT_GT(part.size(), header);
              // Parts come out in index order, numbered from 0.
              ASSERT_EQ(part[4] * 256 + part[5], int(i));
              joined.insert(joined.end(), part.begin() + header, part.end());
            }
            EXPECT_EQ(joined, payload);
          }
        }
      }
    }
  }
  // Guards against every combination reporting no room, which would let the loop above check
  // nothing.
  EXPECT_GT(made, 0u);
}

TEST_F(FixedClock, SplitPayloadGivesNoNamesPast65536Parts) {
  // Base91 with 17 characters of room: one byte in every part.
  const size_t most = 65536;
  Bytes payload(most + 1, 0x33);
  bool no_room = false;
  // 65537 one-byte parts need an index past two bytes, so no names come back and no_room is set.
  EXPECT_TRUE(SplitPayload(payload.data(), payload.size(), 1, no_room, 0, 250, 18, false, "abcd", 0)
                  .empty());
  EXPECT_TRUE(no_room);

  const std::vector<std::string> names =
      SplitPayload(payload.data(), most, 1, no_room, 0, 250, 18, false, "abcd", 0);
  EXPECT_FALSE(no_room);
  ASSERT_EQ(names.size(), 65536u);
  const Bytes last = PartBytes(names.back());
  // The last of 65536 parts has index 0xFFFF, the largest two bytes hold.
  EXPECT_EQ(last[4], 0xFF);
  EXPECT_EQ(last[5], 0xFF);
  EXPECT_EQ(last.size(), 6u + 1u);
}

TEST_F(FixedClock, SplitPayloadHashesAndStamps) {
  const Bytes payload = {9, 8, 7};
  bool no_room = false;
  // A short given hash is zero-filled; a longer one keeps its first 4 bytes.
  const Bytes short_hash = PartBytes(
      SplitPayload(payload.data(), 3, 1, no_room, 1, 250, 1015, false, "\x01\x02", 5).at(0));
  EXPECT_EQ(Bytes(short_hash.begin(), short_hash.begin() + 4), (Bytes{1, 2, 0, 0}));
  const Bytes long_hash = PartBytes(
      SplitPayload(payload.data(), 3, 1, no_room, 1, 250, 1015, false, "\x01\x02\x03\x04\x05", 5)
          .at(0));
  // Hash 01020304, index 0000, then stamp 5 as four big-endian bytes.
  EXPECT_EQ(Bytes(long_hash.begin(), long_hash.begin() + 10), FromHex("01020304000000000005"));

  // No hash given and no salt: the plain Blake3 hash; time stamp 0 means now.
  const Bytes computed =
      PartBytes(SplitPayload(payload.data(), 3, 1, no_room, 1, 250, 1015, false, "", 0).at(0));
  // With no salt, the hash is Blake3 over the payload alone, cut to 4 bytes.
  const std::string expected_hash = Blake3Hasher::Hash(payload, 4);
  EXPECT_EQ(AsString(Bytes(computed.begin(), computed.begin() + 4)), expected_hash);
  EXPECT_EQ(Bytes(computed.begin() + 6, computed.begin() + 10), FromHex("6b49d200"));

  // The stamp keeps its low 32 bits.
  const Bytes wide = PartBytes(
      SplitPayload(payload.data(), 3, 1, no_room, 1, 250, 1015, false, "abcd", 0x123456789L).at(0));
  // 0x123456789 keeps its low 32 bits, 0x23456789.
  EXPECT_EQ(Bytes(wide.begin() + 6, wide.begin() + 10), FromHex("23456789"));
}

TEST_F(FixedClock, StatsToFilenamesPinnedNames) {
  struct Case {
    Alphabet alphabet;
    std::string directory;
    std::string name;
  };
  // The directory is the record_hash bytes 00..0f encoded as Encode gives them, then a '/'; the
  // part name carries the salted record.
  const std::vector<Case> cases = {
      {Base32, "aaaqeayeaudaocajbifqydiob4/",
       "12ga7dmeqaabsvh4ic7yaadjaaaab6qaaaapugku7raadvxtivmvj7caiaaaaaaaicamcaabya"},
      {Base91, R"(  +B$8 tDw%_9FB'$Xh2/)",
       R"(022{iu<@ &@|sNgB !]a  %P   'mI@tRo"XMjA(_j%_     ! dDy #P!)"},
  };
  for (const Case& c : cases) {
    // The last argument is the salt, fixed here so the names are pinned.
    const auto names = detail::StatsToFilenamesSalted(FullRecord(), 40, 250, 1015, false,
                                                      c.alphabet, 1700000003123);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].first, c.directory);
    EXPECT_EQ(names[0].second, c.name);
  }
}

TEST_F(FixedClock, StatsToFilenamesPayloads) {
  struct Case {
    const char* name;
    bool deleted;
    time_t timestamp_nsec;
    std::string payload_hex;
    std::string stamp_hex;
  };
  // A deleted entry's payload is a single zero byte and its stamp keeps the record time's whole
  // seconds; 1700000002 is 0x6553f102, and no record time gives kNow.
  const std::vector<Case> cases = {
      {"deleted entry", true, 5'000000000, "00", "00000005"},
      {"record time in whole seconds", false, 1700000002'999999999,
       "fe0001a4000003e8000003e86553f100075bcd156553f10100000000010203040007", "6553f102"},
      {"no record time: now", false, 0,
       "fe0001a4000003e8000003e86553f100075bcd156553f10100000000010203040007", "6b49d200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attributes attr = FullRecord();
    attr.timestamp_nsec = c.timestamp_nsec;
    const auto names = detail::StatsToFilenamesSalted(attr, 40, 250, 1015, c.deleted, Base32, 1);
    ASSERT_EQ(names.size(), 1u);
    const Bytes part = PartBytes(names[0].second);
    EXPECT_EQ(Bytes(part.begin() + 6, part.begin() + 10), FromHex(c.stamp_hex));
    EXPECT_EQ(Bytes(part.begin() + 10, part.end()), FromHex(c.payload_hex));
    const Bytes payload = FromHex(c.payload_hex);
    // Salt 1 spread over 8 little-endian bytes; the part's first 4 bytes are Blake3 of the payload
    // with that salt.
    const uint8_t salt[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(AsString(Bytes(part.begin(), part.begin() + 4)),
              Blake3Hasher::Hash(payload.data(), payload.size(), salt, 8, 4));
  }
}

TEST_F(FixedClock, StatsToFilenamesLimits) {
  const Attributes attr = FullRecord();
  struct Case {
    const char* name;
    size_t max_len;
    bool names;
  };
  // Limit 0 gives nothing, and 30 leaves less than the record needs after a prefix of 10.
  const std::vector<Case> cases = {
      {"no limit at all", 0, false},
      {"record longer than the limit", 30, false},
      {"a huge limit needs no huge buffer", std::numeric_limits<size_t>::max(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!detail::StatsToFilenamesSalted(attr, 10, 250, c.max_len, false, Base32, 1).empty(),
              c.names);
    // A deleted entry's tiny payload follows the same limits.
    EXPECT_EQ(!detail::StatsToFilenamesSalted(attr, 10, 250, c.max_len, true, Base32, 1).empty(),
              c.names);
  }
}

// The whole key (folder, hash directory and part) fits the limit in both
// alphabets, deleted or not, whatever the folder's length, split_at and the
// limit.
TEST_F(FixedClock, StatsToFilenamesKeysFitTheLimit) {
  const Attributes attr = FullRecord();
  size_t made = 0;
  for (const Alphabet alphabet : {Base32, Base91}) {
    for (const bool deleted : {false, true}) {
      for (const size_t prefix_size : {1, 100, 900}) {
        for (const size_t split_at : {20, 33, 250}) {
          for (size_t room = 20; room <= 140; ++room) {
            const size_t max_len = prefix_size + room;
            for (const auto& [directory, part] : detail::StatsToFilenamesSalted(
                     attr, prefix_size, split_at, max_len, deleted, alphabet, 1)) {
              ++made;
              // Prefix, hash directory and part together stay within max_len.
              ASSERT_LE(prefix_size + directory.size() + part.size(), max_len)
                  << int(alphabet) << " deleted " << deleted << " prefix " << prefix_size
                  << " split_at " << split_at << " room " << room;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(made, 0u);
}

TEST(StatsToFilenames, SaltsWithTheSystemClock) {
  const Attributes attr = FullRecord();
  const auto first = StatsToFilenames(attr, 10, 250, 1015, false, Base32);
  // Sleeping 3 ms gives the second call a different clock-based salt.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  const auto second = StatsToFilenames(attr, 10, 250, 1015, false, Base32);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].first, second[0].first);
  const Bytes a = PartBytes(first[0].second), b = PartBytes(second[0].second);
  // Only the salted hash changes; index, stamp and payload come from the record, not the clock.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 4), Bytes(b.begin(), b.begin() + 4));
  // The stamp comes from the record's own time, so everything after the hash is equal.
  EXPECT_EQ(Bytes(a.begin() + 4, a.end()), Bytes(b.begin() + 4, b.end()));
}

TEST_F(FixedClock, ACLNamesCarryTheGivenHashAndTheCurrentSecond) {
  const std::string acl = "user::rw-\ngroup::r--\nother::r--\n";
  const std::vector<std::string> names =
      ACLToFilenames(acl, 40, "\xA1\xA2\xA3\xA4", 250, 1015, Base32);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0][0], '1');
  const Bytes part = PartBytes(names[0]);
  // Header is the given hash, part index 0 and the stamp kNow; the payload is the ACL text as is.
  EXPECT_EQ(Bytes(part.begin(), part.begin() + 10), FromHex("a1a2a3a400006b49d200"));
  EXPECT_EQ(AsString(Bytes(part.begin() + 10, part.end())), acl);
  // Base91 names start with the version digit '0'.
  EXPECT_EQ(ACLToFilenames(acl, 40, "\xA1\xA2\xA3\xA4", 250, 1015, Base91)[0][0], '0');

  // An empty ACL gives no names.
  EXPECT_TRUE(ACLToFilenames("", 40, "abcd", 250, 1015, Base32).empty());
  // Prefix 1010 of a 1015 limit leaves too little room for a part, so no names come back.
  EXPECT_TRUE(ACLToFilenames(acl, 1010, "abcd", 250, 1015, Base32).empty());
}

}  // namespace
}  // namespace AttributeCodec
