/*
 * Tests how sidefile names listed under a directory's folder are grouped and joined into payloads.
 * ComputePayloadFromRecords sorts the listing into single-attribute, ACL and partial-consolidation
 * payloads keyed by their hashes, joins each payload's parts by index, can also collect
 * merged-consolidation names and removal errors, and ignores names that belong to no kind it
 * reads. GatherSidefileParts and SingleAttributeParts do the grouping of single-attribute parts,
 * and PayloadPartFromFilename and AttributeHashEnd parse a single name. Most cases run for both
 * the ".qb" and legacy layouts, using FolderWriter names listed with millisecond times and part
 * names built by hand or by the real writer.
 */
#include "ClientFS/AttributeCodecPayloadGathering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "SidefileTestSupport.h"

namespace AttributeCodec {
namespace {

using sidefile_test::FixedClock;
using sidefile_test::FolderWriter;
using Attributes = CommonCacheMetadataMap_Attributes;

const std::string L(LEGACY_FOLDER);

Attributes Record(const std::string& name, uint32_t uid) {
  Attributes attr;
  // The record hash is the 16-byte Blake3 hash of the name under "d/", and the time is a whole
  // second expressed in nanoseconds.
  attr.record_hash = Blake3Hasher::Hash(("d/" + name).c_str(), 16);
  attr.attribs.st_mode = 0644;
  attr.attribs.st_uid = uid;
  attr.attribs.st_gid = 0xFFFFFFFF;
  attr.timestamp_nsec = 1700000000LL * 1000000000;
  return attr;
}

// Every field set: a 38-byte payload that small keys split into parts.
Attributes FullRecord(const std::string& name) {
  // Starts from Record and fills the remaining fields, so that no mask bit is left clear.
  Attributes attr = Record(name, 7);
  attr.attribs.st_gid = 8;
  attr.attribs.st_mtim = {1600000000, 5};
  attr.attribs.st_ctim = {1600000001, 6};
  attr.acl_hash = "ACL1";
  attr.default_acl_hash = "ACL2";
  attr.location_id = 3;
  return attr;
}

// Runs ComputePayloadFromRecords once, in the constructor; `removal` and `merges` decide whether
// the to_delete and merged sets are passed or null, so a test sees what each switch adds.
struct Gathered {
  std::map<std::string, PayloadInfo> singles;
  std::map<std::string, AclPayloadInfo> acls;
  std::map<std::string, PayloadInfo> partials;
  std::set<CloudUri> to_delete, merged;
  TraceErrors errors;

  Gathered(const FolderWriter& folder, bool removal = false, bool merges = false) {
    ComputePayloadFromRecords(folder.records, singles, acls, partials,
                              removal ? &to_delete : nullptr, merges ? &merged : nullptr, &errors,
                              folder.folders);
  }
  // to_delete is left out, so a gathering that only marks names for removal still counts as empty.
  bool Empty() const {
    return singles.empty() && acls.empty() && partials.empty() && merged.empty() && errors.empty();
  }
};

// The payload bytes StatsToFilenames writes for a record: mask, then fields.
std::string PayloadOf(const Attributes& attr) {
  // AttributeToMaskedBuffer writes the fields from offset 1 on and advances offset; its return
  // value is the mask, stored in byte 0, and offset then ends the payload.
  uint8_t buffer[64];
  size_t offset = 1;
  buffer[0] = uint8_t(AttributeToMaskedBuffer(attr, buffer, sizeof buffer, offset));
  return std::string(reinterpret_cast<char*>(buffer), offset);
}

TEST(ComputePayloadFromRecords, NamesOfOtherReadersAndForeignNamesAddNothing) {
  for (const bool qb : {true, false}) {
    FolderWriter folder;
    if (!qb) folder.folders = LegacyFolders;
    const std::string f = folder.Folder();
    // None of these is a part this reader joins: other kinds' folders, a sync name, an empty name,
    // a name with no part, and an "M/" name; a further name lies outside the folder.
    for (const char* name : {"S/x/1abc", "D/d", qb ? "E/+1abc" : "d/+1abc", "N/.quill.berth.sync",
                             "E/+0abc", "", "no-part-name", "M/10abc"}) {
      folder.List(f + name, 1000);
    }
    folder.List("d/elsewhere/10abc", 1000);
    // Removal is switched on, so even an error report would make the gathering non-empty.
    const Gathered gathered(folder, true);
    EXPECT_TRUE(gathered.Empty()) << qb;
  }
}

TEST(ComputePayloadFromRecords, JoinsASingleAttributePayloadFromItsParts) {
  // The clock is held at a fixed second, so stamps written now are the same on every run.
  FixedClock clock(1700000500);
  FolderWriter folder;
  // An 80-character cap cuts the full record's payload into several parts.
  folder.max_len = 80;  // several parts
  const Attributes attr = FullRecord("f");
  const std::vector<std::string> keys = folder.SingleKeys(attr);
  ASSERT_GT(keys.size(), 1u);
  // Listed in reverse order with listing times before the stored time: the
  // time is part 0's, lowered to the earliest listing second.
  for (size_t k = keys.size(); k-- > 0;) folder.List(keys[k], 1699999999000 + k * 1000 + 999);
  const Gathered gathered(folder);
  ASSERT_EQ(gathered.singles.size(), 1u);
  const auto& [key, info] = *gathered.singles.begin();
  // Each index gives one entry in payload_parts, and each listed name one entry in filenames.
  EXPECT_TRUE(info.payload_parts.size() == keys.size());
  EXPECT_FALSE(info.failed_to_join);
  EXPECT_EQ(info.payload, PayloadOf(attr));
  // Single-attribute payloads carry no hash of their own here; partial payloads do.
  EXPECT_EQ(info.hash, "");
  EXPECT_EQ(info.filenames.size(), keys.size());
  // Filenames keep listing order, so the first is the part listed first, here the last index.
  EXPECT_EQ(info.filenames.front(), folder.records.front()->Uri());
  EXPECT_EQ(info.timestamp_sec, 0) << "the first listed part is not part 0";

  FolderWriter in_order = folder;
  in_order.records.clear();
  for (size_t k = 0; k < keys.size(); ++k) in_order.List(keys[k], 1699999999000 + k * 1000 + 999);
  const Gathered again(in_order);
  // Listed in order, part 0 comes first at 1699999999999 ms; its whole second, 1699999999, becomes
  // the time.
  EXPECT_EQ(again.singles.begin()->second.timestamp_sec, 1699999999);
  // The key is the hash directory of part 0's name, followed by four more characters, the payload
  // hash.
  const size_t hash_end = AttributeHashEnd(keys[0].substr(folder.Folder().size()));
  EXPECT_EQ(key.substr(0, hash_end), keys[0].substr(folder.Folder().size(), hash_end));
  EXPECT_EQ(key.size(), hash_end + 4);
}

// A single-attribute part name made by hand: payload hash, 2-byte part
// index, the time stamp in part 0, then the chunk.
std::string HandMadePart(const std::string& payload_hash, uint16_t index, const std::string& chunk,
                         Alphabet alphabet) {
  // Layout of the bytes: payload hash, the index as two bytes high byte first (3000 gives 0x0B
  // then 0xB8), four stamp bytes only in part 0, then the chunk.
  std::string bytes = payload_hash;
  bytes += char(index >> 8);
  bytes += char(index & 0xFF);
  if (index == 0) bytes += std::string("\x65\x00\x00\x00", 4);
  bytes += chunk;
  int padding = 0;
  const std::string text = Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                  padding, 250, alphabet);
  // The name is a version character ('1' for Base32, '0' for the other alphabet), the padding
  // count as a digit, then the encoded text.
  return std::string(1, alphabet == Base32 ? '1' : '0') + char('0' + padding) + text;
}

// Two payloads of one object, a few parts and thousands, listed shuffled and
// interleaved, some indexes listed again with another chunk: each payload
// joins its chunks in index order, the last listed chunk of an index
// counting, as a plain map of the listing says.
TEST(ComputePayloadFromRecords, JoinsPartsInIndexOrderTheLastListedChunkCounting) {
  for (const bool qb : {true, false}) {
    FolderWriter folder;
    if (!qb) folder.folders = LegacyFolders;
    const Alphabet alphabet = qb ? Base32 : Base91;
    int padding = 0;
    // Every part goes under one directory, the encoding of this 16-byte record hash in the
    // folder's alphabet.
    const std::string record_hash(16, '\x42');
    const std::string hash_dir = Encode(reinterpret_cast<const uint8_t*>(record_hash.data()),
                                        record_hash.size(), padding, 250, alphabet);
    struct Listed {
      std::string payload_hash;
      uint16_t index;
      std::string chunk;
    };
    std::vector<Listed> listing;
    // Fixed seeds, one per layout, keep the shuffle and the repeated indexes the same on every
    // run.
    std::mt19937 random(qb ? 3 : 4);
    for (const auto& [payload_hash, parts] : {std::pair<std::string, size_t>{"SMAL", 12},
                                              std::pair<std::string, size_t>{"LARG", 3000}}) {
      for (size_t k = 0; k < parts; ++k) {
        listing.push_back({payload_hash, uint16_t(k), std::to_string(k) + "."});
      }
      // A quarter as many again (3 for SMAL, 750 for LARG) are listed at random indexes with
      // different chunks.
      for (size_t k = 0; k < parts / 4; ++k) {
        listing.push_back({payload_hash, uint16_t(random() % parts), "again" + std::to_string(k)});
      }
    }
    std::shuffle(listing.begin(), listing.end(), random);
    std::map<std::string, std::map<uint16_t, std::string>> expected_parts;
    std::map<std::string, size_t> listed;
    for (const Listed& part : listing) {
      folder.List(folder.Folder() + hash_dir + "/" +
                      HandMadePart(part.payload_hash, part.index, part.chunk, alphabet),
                  1000);
      // Assigning in listing order leaves the last chunk listed for each index, the one the
      // payload must hold.
      expected_parts[part.payload_hash][part.index] = part.chunk;
      // Counts every name listed, repeats included, which is what filenames must keep.
      ++listed[part.payload_hash];
    }

    const Gathered gathered(folder);
    ASSERT_EQ(gathered.singles.size(), 2u);
    for (const auto& [payload_hash, chunks] : expected_parts) {
      SCOPED_TRACE(payload_hash);
      // The key of a single payload is its hash directory followed by the raw 4-byte payload hash.
      const auto found = gathered.singles.find(hash_dir + payload_hash);
      ASSERT_NE(found, gathered.singles.end());
      const PayloadInfo& info = found->second;
      std::string expected;
      // The inner map iterates by index, so this concatenation is the join in index order.
      for (const auto& [index, chunk] : chunks) expected += chunk;
      EXPECT_FALSE(info.failed_to_join);
      EXPECT_EQ(info.payload, expected);
      EXPECT_EQ(info.payload_parts.size(), chunks.size());
      EXPECT_EQ(info.filenames.size(), listed[payload_hash]);
    }
  }
}

// Thousands of parts of payloads whose keys share long prefixes (longer
// than any fixed-size head), differ only in length, or end in zero or 0xFF
// bytes, listed shuffled and then in key order: the payloads come in the
// order a stable sort of the listing by the whole key gives, each with its
// records in listing order. Leading characters either few (a handful of
// large buckets of equal heads) or many (nearly a hundred buckets, some above and
// some below the size a bucket is sorted by insertion).
TEST(SingleAttributeParts, PayloadsComeInTheOrderOfAStableSortByTheWholeKey) {
  // All five payload hashes are 4 bytes: all zero, all 0xFF, two sharing three bytes, and one
  // differing only in its last byte.
  const std::vector<std::string> payload_hashes = {
      std::string(4, '\0'), "aaaa", "aaab", std::string(4, '\xFF'), std::string("\0\0\0\x01", 4)};
  // Without the letters that begin the other kinds' folders.
  const std::string many_leading = "0123456789BCFGHIJKLNOQRTUVWXYZabcefghijklmnopqrstuvwxyz";
  for (const std::string& leading : {std::string(), many_leading}) {
    SCOPED_TRACE(leading.empty() ? "few leading characters" : "many leading characters");
    std::mt19937 random(7);
    // Directories mostly of 'a', of 1 to 40 characters.
    std::vector<std::string> hash_dirs;
    for (size_t k = 0; k < 400; ++k) {
      // Directories are 1 to 40 characters of 'a' with about one character in eight changed to 'b'
      // or '~', so keys share long prefixes and often differ only in length.
      std::string dir(1 + random() % 40, 'a');
      for (char& c : dir) {
        if (random() % 8 == 0) c = "b~"[random() % 2];
      }
      // With many leading characters the first character is drawn from the set; otherwise every
      // directory starts with 'a', '~' or 'b'.
      if (!leading.empty()) dir[0] = leading[random() % leading.size()];
      hash_dirs.push_back(dir);
    }
    struct Listed {
      std::string key;
      std::string name;
    };
    std::vector<Listed> listing;
    for (size_t k = 0; k < 3000; ++k) {
      const std::string& dir = hash_dirs[random() % hash_dirs.size()];
      const std::string& payload_hash = payload_hashes[random() % payload_hashes.size()];
      const std::string part =
          HandMadePart(payload_hash, uint16_t(random() % 3), "c" + std::to_string(k), Base91);
      listing.push_back({dir + payload_hash, dir + "/" + part});
    }
    for (const bool key_order : {false, true}) {
      SCOPED_TRACE(key_order ? "listed in key order" : "listed shuffled");
      // The second pass sorts the listing itself by key, so equal keys end up in whatever order
      // std::sort leaves them, and the expected order below follows that.
      if (key_order) {
        std::sort(listing.begin(), listing.end(),
                  [](const Listed& a, const Listed& b) { return a.key < b.key; });
      }
      FolderWriter folder;
      for (const Listed& listed : listing) folder.List(folder.Folder() + listed.name, 1000);
      std::vector<size_t> expected_order(listing.size());
      for (size_t k = 0; k < listing.size(); ++k) expected_order[k] = k;
      // A stable sort of positions by key keeps the records of one key in listing order, which is
      // the order every payload must list them in.
      std::stable_sort(expected_order.begin(), expected_order.end(),
                       [&](size_t a, size_t b) { return listing[a].key < listing[b].key; });

      GatheredSidefiles gathered;
      GatherSidefileParts(folder.records, gathered, false, false, nullptr, folder.folders);
      // Every listed name counts as a part, repeated indexes included.
      ASSERT_EQ(gathered.singles.PartCount(), listing.size());
      size_t next = 0;
      gathered.singles.ForEachPayload(false, nullptr, [&](const SingleAttributeParts::Payload& p) {
        for (const CloudList::TransportRecord* record : p.records) {
          ASSERT_LT(next, expected_order.size());
          const size_t listed = expected_order[next++];
          EXPECT_EQ(p.Key(), listing[listed].key) << next;
          // The record must be the very listed object at that position, not merely one with the
          // same name.
          EXPECT_EQ(record, folder.records[listed].get()) << next;
        }
        // Once a payload has been visited, the next expected record must have another key, so no
        // key is split over two payloads.
        EXPECT_TRUE(next == expected_order.size() || listing[expected_order[next]].key != p.Key())
            << "one payload per key";
      });
      EXPECT_EQ(next, expected_order.size());
    }
  }
}

// The record hash is decoded when a part is gathered, in the alphabet of
// the part listed first for its payload, as decoding the directory of the
// payload afterwards would give it; a text that does not decode says so.
TEST(SingleAttributeParts, RecordHashIsTheDirectoryDecodedInTheFirstListedPartsAlphabet) {
  const uint8_t raw[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  int padding = 0;
  // Only the first directory decodes; "~~~~" is used as a directory that does not.
  const std::string decodable = Encode(raw, sizeof raw, padding, 250, Base91);
  const std::string undecodable = "~~~~";
  struct Listed {
    std::string dir, payload_hash;
    Alphabet alphabet;
  };
  // Payloads of one directory listed with either alphabet first.
  const std::vector<Listed> listing = {
      {decodable, "aaaa", Base91}, {decodable, "aaaa", Base32}, {decodable, "bbbb", Base32},
      {decodable, "bbbb", Base91}, {undecodable, "cccc", Base91}, {undecodable, "dddd", Base32}};
  FolderWriter folder;
  folder.folders = LegacyFolders;
  for (const Listed& listed : listing) {
    folder.List(folder.Folder() + listed.dir + "/" +
                    HandMadePart(listed.payload_hash, 0, "chunk", listed.alphabet),
                1000);
  }
  GatheredSidefiles gathered;
  GatherSidefileParts(folder.records, gathered, false, false, nullptr, folder.folders);
  std::map<std::string, Alphabet> first_alphabet;
  for (const Listed& listed : listing) {
    // emplace keeps the first alphabet listed for each key and ignores later ones.
    first_alphabet.emplace(listed.dir + listed.payload_hash, listed.alphabet);
  }
  size_t undecoded = 0;
  size_t visited = 0;
  gathered.singles.ForEachPayload(false, nullptr, [&](const SingleAttributeParts::Payload& p) {
    ++visited;
    SCOPED_TRACE(p.Key());
    const Alphabet alphabet = first_alphabet.at(p.Key());
    EXPECT_EQ(p.hash_alphabet, alphabet);
    uint8_t expected[16] = {};
    // Decode returns size_t(-1) when the text does not decode in that alphabet; the record hash
    // must be Hash128 of whatever the buffer holds afterwards either way.
    const bool decodes = Decode(p.hash_dir, expected, 0, sizeof expected, alphabet) != size_t(-1);
    EXPECT_EQ(p.record_hash_decoded, decodes);
    EXPECT_EQ(p.record_hash,
              Hash128(std::string_view(reinterpret_cast<const char*>(expected), sizeof expected)));
    undecoded += decodes ? 0 : 1;
  });
  // One payload per directory and payload hash, four in all.
  EXPECT_EQ(visited, first_alphabet.size());
  EXPECT_GT(undecoded, 0u) << "the undecodable directory must reach the check";
}

TEST(ComputePayloadFromRecords, PartsThatDoNotJoinAreReported) {
  for (const bool qb : {true, false}) {
    FolderWriter folder;
    if (!qb) folder.folders = LegacyFolders;
    // The caps differ so that both layouts cut the full record into at least three parts.
    folder.max_len = qb ? 80 : 45;
    const std::vector<std::string> keys = folder.SingleKeys(FullRecord("f"));
    ASSERT_GE(keys.size(), 3u);
    // Index 1 is never listed, so the join must fail; listing index 0 twice keeps both URIs,
    // giving three filenames.
    folder.List(keys[0], 1000);
    folder.List(keys[2], 1000);
    folder.List(keys[0], 2000);  // the same part twice: both URIs kept

    const Gathered quiet(folder);
    ASSERT_EQ(quiet.singles.size(), 1u);
    EXPECT_TRUE(quiet.singles.begin()->second.failed_to_join);
    EXPECT_EQ(quiet.singles.begin()->second.filenames.size(), 3u);
    EXPECT_TRUE(quiet.errors.empty());

    // Removal is reported only outside ".qb".
    const Gathered removal(folder, true);
    // In the legacy layout each of the three listed names gets an error, the first naming the
    // first listed URI.
    EXPECT_EQ(removal.errors.size(), qb ? 0u : 3u);
    if (!qb) {
      EXPECT_EQ(removal.errors[0],
                std::make_pair(folder.records[0]->Uri().str(),
                               std::string("Failed to join parts of single attribute payload")));
    }
  }
}

TEST(ComputePayloadFromRecords, ReadsAclPayloads) {
  FixedClock clock(1700000000);
  FolderWriter folder;
  // A 70-character cap cuts the 100-character ACL text into several parts, which the following
  // assertion checks.
  folder.max_len = 70;
  const std::string text(100, 'u');
  folder.AddAcl(text, "HASH", 1000);
  ASSERT_GT(folder.records.size(), 1u);
  // The single character after "A/" cannot be parsed as a part; the error reports it by that
  // character.
  folder.List(folder.Folder() + "A/1", 1000);  // one character: a failed parse
  const Gathered gathered(folder);
  ASSERT_EQ(gathered.acls.size(), 1u);
  const AclPayloadInfo& acl = gathered.acls.at("HASH");
  EXPECT_FALSE(acl.failed_to_join);
  // The payload opens with four header bytes before the ACL text.
  EXPECT_EQ(acl.payload.substr(4), text);
  EXPECT_FALSE(acl.in_use);
  EXPECT_EQ(gathered.errors, (TraceErrors{{"1", "Failed to parse single file"}}));
}

// Parts are joined by their index, whatever each carries: ACL names written
// before the first part's capacity ran on to the later parts, which then
// carried more than the first, still read.
TEST(ComputePayloadFromRecords, ReadsAclPartsOfAnyLength) {
  FolderWriter folder;
  folder.folders = LegacyFolders;
  const std::string text(40, 'u');
  // Header: four bytes, the first holding the text length (40), then the text, 44 bytes in all.
  std::string payload(4, '\0');
  payload[0] = char(text.size());
  payload += text;
  // Part 0 carries 2 bytes and every later part 7, so part 0 is shorter than the rest.
  const std::vector<size_t> chunks = {2, 7, 7, 7, 7, 7, 7};  // 44 bytes
  size_t offset = 0;
  for (size_t index = 0; index < chunks.size(); ++index) {
    std::string part = "HASH";
    part += char(0);
    part += char(index);
    if (index == 0) part += std::string("\x65\x53\xf1\x00", 4);  // the time stamp
    part += payload.substr(offset, chunks[index]);
    offset += chunks[index];
    int padding = 0;
    const std::string encoded =
        Encode(reinterpret_cast<const uint8_t*>(part.data()), part.size(), padding, 250, Base91);
    // ACL names are "A/", the version character '0', the padding digit, then the encoded part.
    folder.List(folder.Folder() + "A/0" + char('0' + padding) + encoded, 1000);
  }
  ASSERT_EQ(offset, payload.size());
  const Gathered gathered(folder);
  ASSERT_EQ(gathered.acls.size(), 1u);
  const AclPayloadInfo& acl = gathered.acls.at("HASH");
  EXPECT_FALSE(acl.failed_to_join);
  EXPECT_EQ(acl.payload, payload);
}

TEST(ComputePayloadFromRecords, ReadsPartialConsolidationsAndChecksTheirHash) {
  FolderWriter folder;
  folder.AddPartial({Record("f", 1), Record("g", 2)}, 1000);
  // Two short records fit a single partial part.
  ASSERT_EQ(folder.records.size(), 1u);
  // "P/1" does not parse as a partial part; it is reported by the name after "P/".
  folder.List(folder.Folder() + "P/1", 1000);
  const Gathered gathered(folder);
  ASSERT_EQ(gathered.partials.size(), 1u);
  const PayloadInfo& info = gathered.partials.begin()->second;
  EXPECT_FALSE(info.failed_to_join);
  EXPECT_EQ(info.hash.size(), 3u);
  // The map is keyed by the payload's 3-byte hash.
  EXPECT_EQ(gathered.partials.begin()->first, info.hash);
  EXPECT_EQ(DecodeConsolidatedPayload(info.payload, TMP_AGREGATE)->masks.size(), 2u);
  EXPECT_EQ(gathered.errors, (TraceErrors{{"1", "Failed to parse partial consolidation file"}}));

  PayloadInfo corrupted = info;
  // Flipping one bit in part 0's last byte changes the joined payload, so the check against its
  // hash fails and failed_to_join is set.
  corrupted.payload_parts[0].back() ^= 1;
  EXPECT_FALSE(corrupted.JoinAndValidatePayloadParts());
  EXPECT_TRUE(corrupted.failed_to_join);
}

// Two payloads whose 3-byte hashes agree, cut into parts by the real writer.
struct CollidingPayloads {
  std::string a, b;
  CollidingPayloads() {
    std::map<std::string, std::string> by_hash;
    for (int i = 0;; ++i) {
      // Every third payload is 150 'x' characters and the rest 40, so the sizes differ; the
      // appended counter makes each payload distinct.
      const std::string payload = std::string(i % 3 == 0 ? 150 : 40, 'x') + std::to_string(i);
      const std::string hash = Blake3Hasher::Hash(reinterpret_cast<const uint8_t*>(payload.data()),
                                                  payload.size(), nullptr, 0, 3);
      const auto [it, inserted] = by_hash.emplace(hash, payload);
      // The search stops at the first hash already seen for a payload of another length, so the
      // two split into different part sets.
      if (!inserted && it->second.size() != payload.size()) {
        a = it->second;
        b = payload;
        return;
      }
    }
  }
};

TEST(ComputePayloadFromRecords, PayloadsSharingAHashAreBothRead) {
  const CollidingPayloads colliding;
  FolderWriter folder;
  const std::string prefix = folder.Folder() + "P/";
  bool no_room = false;
  for (const std::string& payload : {colliding.a, colliding.b}) {
    for (const std::string& key :
         SplitConsolidatedPayload(payload, prefix, no_room, 1, prefix.size() + 60, 250)) {
      folder.List(key, 1000);
    }
  }
  // A's first part is listed once more under the same name.
  folder.List(folder.records[0]->Uri().str().substr(8), 1000);  // a duplicate of a's part 0
  const Gathered gathered(folder);
  ASSERT_EQ(gathered.partials.size(), 2u);
  std::set<std::string> read;
  for (const auto& [key, info] : gathered.partials) {
    EXPECT_FALSE(info.failed_to_join) << key.size();
    read.insert(info.payload);
  }
  EXPECT_EQ(read, (std::set<std::string>{colliding.a, colliding.b}));
  const std::string hash = gathered.partials.begin()->second.hash;
  EXPECT_EQ(gathered.partials.begin()->first, hash);
  // The second payload with the same hash is keyed with "#1" appended, so neither one replaces the
  // other.
  EXPECT_EQ(std::next(gathered.partials.begin())->first, hash + "#1");
}

TEST(ComputePayloadFromRecords, MergedConsolidations) {
  FolderWriter qb;
  auto table = ConsolidationFromAttributes({Record("f", 1)});
  table->TruncateHashesFixedBytes(16);
  table->timestamp_sec = 1700000000;
  qb.AddConsolidation(table, 1000);
  // Counts the names the consolidation's own parts produced, before an unreadable "M/1abc" is
  // listed.
  const size_t good = qb.records.size();
  qb.List(qb.Folder() + "M/1abc", 1000);
  const Gathered with_merges(qb, false, true);
  EXPECT_EQ(with_merges.merged.size(), good) << "only the parts of a consolidation that reads";
  // Without the merges switch no set is passed and nothing is collected.
  EXPECT_TRUE(Gathered(qb).merged.empty());

  FolderWriter legacy;
  legacy.folders = LegacyFolders;
  legacy.List(legacy.Folder() + "M/anything", 1000);
  legacy.List(legacy.Folder() + "M/", 1000);
  // In the legacy layout every name under "M/", even "M/" itself, is collected without being read.
  EXPECT_EQ(Gathered(legacy, false, true).merged.size(), 2u);
}

TEST(PayloadPartFromFilename, ReadsHeadersAndRefusesShortNames) {
  // Builds a version-1 name: '1', the padding digit, then the bytes in Base32.
  const auto name = [](const std::string& bytes) {
    int padding = 0;
    const std::string text =
        Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), padding, 0, Base32);
    return "1" + std::string(1, char('0' + padding)) + text;
  };
  const PayloadPart first =
      PayloadPartFromFilename(name(std::string("HASH\0\0\x65\x53\xf1\x00Z", 11)));
  EXPECT_EQ(first.payload_hash, "HASH");
  EXPECT_EQ(first.part_idx, 0u);
  EXPECT_EQ(first.timestamp_sec, 0x6553f100u);
  EXPECT_EQ(first.part_content, "Z");
  EXPECT_EQ(first.version, 1);

  // After index 0 only three bytes remain, too few for a stamp, so the stamp is 0 and all three
  // are content.
  const PayloadPart short_first = PayloadPartFromFilename(name(std::string("HASH\0\0xyz", 9)));
  EXPECT_EQ(short_first.timestamp_sec, 0u);
  EXPECT_EQ(short_first.part_content, "xyz");
  // A part other than 0 has no stamp: all seven bytes after the index are content.
  const PayloadPart later = PayloadPartFromFilename(name(std::string("HASH\0\x02xyzabcd", 13)));
  EXPECT_EQ(later.part_idx, 2u);
  EXPECT_EQ(later.part_content, "xyzabcd");

  for (const std::string& bad :
       {std::string(), std::string("1"), std::string("00"), name("HASH\0\0"), std::string("11ABC"),
        "10" + std::string(4000, 'a')}) {
    EXPECT_EQ(PayloadPartFromFilename(bad).part_idx, UNREADABLE_PART) << bad.size();
  }
}

TEST(AttributeHashEnd, FindsTheSlashBeforeAVersionDigit) {
  // The result is the position of the last slash followed by '0' or '1'; a slash followed by '2'
  // or by nothing gives npos.
  EXPECT_EQ(AttributeHashEnd("abc/def/1xy"), 7u);
  EXPECT_EQ(AttributeHashEnd("A/0xy"), 1u);
  EXPECT_EQ(AttributeHashEnd("abc/2x"), std::string_view::npos);
  EXPECT_EQ(AttributeHashEnd("abc/"), std::string_view::npos);
}

}  // namespace
}  // namespace AttributeCodec
