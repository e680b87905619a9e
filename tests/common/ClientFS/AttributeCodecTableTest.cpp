/*
 * Tests for turning attribute records into a column table and back. Records are built by Record,
 * consolidated through ConsolidationFromAttributes, then read with GetAttribute and operator[],
 * changed with ApplyAttributes and +=, and summarised by ComputeIndexes,
 * ComputePartialTimestampDeltas and TruncateHashesFixedBytes. Fields a record's mask leaves out
 * are expected as all-ones fillers in the columns, and as zero or empty values in the records
 * given back.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecTable.h"

namespace AttributeCodec {
namespace {

constexpr uint64_t ALL_ONES = ~uint64_t{0};

// A hash_byte of 0 leaves record_hash empty; such records modify the entry before them instead of
// adding one.
CommonCacheMetadataMap_Attributes Record(char hash_byte, uint8_t mask) {
  CommonCacheMetadataMap_Attributes record;
  if (hash_byte != 0) record.record_hash = std::string(16, hash_byte);
  record.mask = mask;
  record.attribs.st_mode = 0100644;
  record.attribs.st_uid = 7;
  record.attribs.st_gid = 8;
  record.attribs.st_mtim = {1700000000, 5};
  record.attribs.st_ctim = {1700000001, 6};
  record.acl_hash = "\x01\x02\x03\x04";
  record.default_acl_hash = "\x05\x06\x07\x08";
  record.location_id = 9;
  record.timestamp_nsec = 1700000002LL * 1000000000 + 3;
  return record;
}

// The result is dereferenced directly, so every call here passes records that the consolidation
// accepts.
ConsolidatedAttributes TableOf(const std::vector<CommonCacheMetadataMap_Attributes>& records) {
  return *ConsolidationFromAttributes(records);
}

TEST(ConsolidatedAttributes, RecordsBecomeColumnsWithFillers) {
  const ConsolidatedAttributes t = TableOf({Record('a', 0xFF), Record('b', 0)});
  ASSERT_EQ(t.masks.size(), 2u);
  // Only the permission bits are kept: 0100644 becomes 0644. The entry with mask 0 gets the filler
  // 0xFFFF.
  EXPECT_EQ(t.modes, (std::vector<uint16_t>{0644, 0xFFFF}));
  EXPECT_EQ(t.uids, (std::vector<uint64_t>{7, 0xFFFFFFFF}));
  // Times are nanoseconds since the epoch: 1700000001 * 10^9 + 6 gives 1700000001000000006.
  EXPECT_EQ(t.ctimes, (std::vector<uint64_t>{1700000001000000006, ALL_ONES}));
  EXPECT_EQ(t.mtimes, (std::vector<uint64_t>{1700000000000000005, ALL_ONES}));
  // The four acl bytes 01 02 03 04 are read most significant first, giving 0x01020304.
  EXPECT_EQ(t.acl_hashes[0].val, 0x01020304u);
  EXPECT_EQ(t.acl_hashes[1].val, 0xFFFFu);
  EXPECT_EQ(t.location_ids, (std::vector<uint16_t>{9, 0xFFFF}));
  // Filled from timestamp_nsec whatever the mask: 1700000002000000003 ns truncates to 1700000002 s
  // for both entries.
  EXPECT_EQ(t.single_attr_timestamps_sec, (std::vector<long>{1700000002, 1700000002}));
  EXPECT_TRUE(t.truncated_hashes.empty());
}

TEST(ConsolidatedAttributes, RecordsWithoutHashChangeTheEntryBeforeThem) {
  CommonCacheMetadataMap_Attributes change = Record(0, MODE_BIT);
  change.attribs.st_mode = 0100700;
  // The first record has no entry to change and is skipped.
  const ConsolidatedAttributes t = TableOf({change, Record('a', USER_BIT), change});
  ASSERT_EQ(t.masks.size(), 1u);
  // The second change merges into the entry from 'a', so the mask gains MODE_BIT beside USER_BIT.
  EXPECT_EQ(t.masks[0], USER_BIT | MODE_BIT);
  EXPECT_EQ(t.modes[0], 0700);
}

TEST(ConsolidatedAttributes, GetAttributeGivesMarkedFieldsOnly) {
  ConsolidatedAttributes t = TableOf({Record('a', 0xFF), Record('b', 0)});
  t.timestamp_sec = 1700000100;
  const CommonCacheMetadataMap_Attributes full = t.GetAttribute(0);
  EXPECT_EQ(full.mask, 0xFF);
  EXPECT_EQ(full.attribs.st_mode, 0644u);
  EXPECT_EQ(full.attribs.st_uid, 7u);
  EXPECT_EQ(full.attribs.st_gid, 8u);
  EXPECT_EQ(full.attribs.st_ctim.tv_sec, 1700000001);
  EXPECT_EQ(full.attribs.st_ctim.tv_nsec, 6);
  EXPECT_EQ(full.attribs.st_mtim.tv_nsec, 5);
  EXPECT_EQ(full.acl_hash, "\x01\x02\x03\x04");
  EXPECT_EQ(full.default_acl_hash, "\x05\x06\x07\x08");
  EXPECT_EQ(full.location_id, 9);
  // The nanosecond timestamp comes from the table's timestamp_sec (1700000100 * 10^9), not from
  // the record's own.
  EXPECT_EQ(full.timestamp_nsec, 1700000100LL * 1000000000);

  const CommonCacheMetadataMap_Attributes bare = t.GetAttribute(1);
  EXPECT_EQ(bare.mask, 0);
  EXPECT_EQ(bare.attribs.st_mode, 0u);
  EXPECT_TRUE(bare.acl_hash.empty());
  EXPECT_EQ(bare.stored_uid, 0xFFFFFFFFu);
  EXPECT_EQ(bare.stored_gid, 0xFFFFFFFFu);
  EXPECT_EQ(bare.record_hash, std::string(16, 'b'));

  // An index past the end gives an empty record, with no hash and a zero mask.
  const CommonCacheMetadataMap_Attributes outside = t.GetAttribute(5);
  EXPECT_EQ(outside.mask, 0);
  EXPECT_TRUE(outside.record_hash.empty());
}

TEST(ConsolidatedAttributes, ApplyAttributesAddsBitsAndStaysInside) {
  ConsolidatedAttributes t = TableOf({Record('a', USER_BIT)});
  CommonCacheMetadataMap_Attributes change = Record(0, MODE_BIT);
  EXPECT_EQ(t.ApplyAttributes(0, change), USER_BIT | MODE_BIT);
  EXPECT_EQ(t.modes[0], 0644);
  change.attribs.st_ctim = {-1, 0};  // arithmetic stays unsigned
  change.mask = CTIME_BIT;
  t.ApplyAttributes(0, change);
  // -1 s times 10^9 wraps around as an unsigned 64-bit value.
  EXPECT_EQ(t.ctimes[0], static_cast<uint64_t>(-1000000000LL));
  // Index 1 lies outside a one-entry table: nothing is applied, 0 is returned and no entry is
  // added.
  EXPECT_EQ(t.ApplyAttributes(1, change), 0);
  EXPECT_EQ(t.masks.size(), 1u);
}

TEST(ConsolidatedAttributes, AppendAndSingleEntry) {
  ConsolidatedAttributes three = TableOf({Record('a', 0xFF), Record('b', 0), Record('c', 1)});
  three.timestamp_sec = 100;
  ConsolidatedAttributes two = TableOf({Record('d', 2), Record('e', 4)});
  two.timestamp_sec = 200;
  three += two;
  EXPECT_EQ(three.masks.size(), 5u);
  EXPECT_EQ(three.location_ids.size(), 5u);
  EXPECT_EQ(three.hashes[4], Hash128(std::string(16, 'e')));
  // The left table keeps its own timestamp_sec (100) after the append.
  EXPECT_EQ(three.timestamp_sec, 100);
  // Appending a table to itself doubles it from 5 to 10 entries; entry 9 is a copy of entry 4.
  three += three;
  EXPECT_EQ(three.masks.size(), 10u);
  EXPECT_EQ(three.hashes[9], Hash128(std::string(16, 'e')));

  const ConsolidatedAttributes one = three[3];
  EXPECT_EQ(one.masks, (std::vector<uint8_t>{2}));
  EXPECT_EQ(one.hashes, (std::vector<Hash128>{Hash128(std::string(16, 'd'))}));
  // Column copies follow the source table, so a table without truncated hashes yields none here.
  EXPECT_TRUE(one.truncated_hashes.empty());  // the column this table lacks
  EXPECT_EQ(one.timestamp_sec, 100);
  EXPECT_TRUE(three[99].masks.empty());
}

TEST(ConsolidatedAttributes, IndexesOfDistinctIds) {
  std::vector<CommonCacheMetadataMap_Attributes> records;
  for (uid_t uid : {7u, 3u, 7u}) {
    records.push_back(Record('a', USER_BIT));
    records.back().attribs.st_uid = uid;
  }
  records.push_back(Record('b', 0));
  ConsolidatedAttributes t = TableOf(records);
  t.ComputeIndexes();
  t.ComputeIndexes();  // a second call starts afresh
  EXPECT_EQ(t.unique_uid, (std::set<uint32_t>{3, 7}));
  // Each position is the id's rank in the sorted set {3, 7}: 7 gives 1 and 3 gives 0. The entry
  // without USER_BIT gets 0xFFFFFFFF.
  EXPECT_EQ(t.uid_pos, (std::vector<uint32_t>{1, 0, 1, 0xFFFFFFFF}));
  EXPECT_TRUE(t.unique_gid.empty());
  EXPECT_EQ(t.gid_pos, (std::vector<uint32_t>(4, 0xFFFFFFFF)));
}

TEST(ConsolidatedAttributes, IndexesMatchATreeOfDistinctIdsForRunsOfOwners) {
  // Runs of one owner broken by entries without the bit, id 0 first and the
  // largest id among them; a few distinct owners, and more than the few.
  for (uint32_t owners : {40u, 700u}) {
    SCOPED_TRACE(owners);
    std::mt19937_64 random(owners);
    std::vector<CommonCacheMetadataMap_Attributes> records;
    uint32_t id = 0;
    for (size_t i = 0; i < 5000; ++i) {
      // About one record in four starts a new run. About one new id in nine is 0xFFFFFFFF, the
      // largest 32-bit id.
      if (i > 0 && random() % 4 == 0) id = random() % 9 == 0 ? 0xFFFFFFFF : random() % owners;
      records.push_back(Record('a', random() % 5 == 0 ? 0 : USER_BIT | GROUP_BIT));
      records.back().attribs.st_uid = id;
      // Dividing by 3 makes several uids share a gid, so the gid set is smaller than the uid set.
      records.back().attribs.st_gid = id / 3;
    }
    ConsolidatedAttributes t = TableOf(records);
    t.ComputeIndexes();
    std::set<uint32_t> uids, gids;
    for (const auto& record : records) {
      if (record.mask & USER_BIT) uids.insert(record.attribs.st_uid);
      if (record.mask & GROUP_BIT) gids.insert(record.attribs.st_gid);
    }
    EXPECT_EQ(t.unique_uid, uids);
    EXPECT_EQ(t.unique_gid, gids);
    // The expected index is the value's rank within the sorted set, or 0xFFFFFFFF when the bit is
    // absent.
    const auto position = [](const std::set<uint32_t>& set, bool has, uint32_t value) {
      return has ? static_cast<uint32_t>(std::distance(set.begin(), set.find(value))) : 0xFFFFFFFF;
    };
    for (size_t i = 0; i < records.size(); ++i) {
      // Masks here are either 0 or USER_BIT | GROUP_BIT, so a nonzero mask means both ids are
      // present.
      const bool has = records[i].mask != 0;
      ASSERT_EQ(t.uid_pos[i], position(uids, has, records[i].attribs.st_uid)) << i;
      ASSERT_EQ(t.gid_pos[i], position(gids, has, records[i].attribs.st_gid)) << i;
    }
  }
}

TEST(ConsolidatedAttributes, TimestampDeltasAndFixedTruncation) {
  ConsolidatedAttributes t = TableOf({Record('a', 0), Record('b', 0)});
  t.single_attr_timestamps_sec = {50, 20};
  const auto deltas = t.ComputePartialTimestampDeltas();
  EXPECT_EQ(deltas.min, 20);
  // The minimum is 20, so the deltas are 50 - 20 = 30 and 20 - 20 = 0.
  EXPECT_EQ(deltas.deltas_to_min, (std::vector<long>{30, 0}));
  EXPECT_TRUE(ConsolidatedAttributes().ComputePartialTimestampDeltas().deltas_to_min.empty());

  t.TruncateHashesFixedBytes(16);
  t.TruncateHashesFixedBytes(16);
  // Each call appends one truncated hash per entry: two calls over two entries give four, and
  // entry 3 is the second entry's full 128 bits.
  ASSERT_EQ(t.truncated_hashes.size(), 4u);
  EXPECT_EQ(t.truncated_hashes[3].size, 128);
  EXPECT_TRUE(t.truncated_hashes[3] == t.hashes[1]);
}

}  // namespace
}  // namespace AttributeCodec
