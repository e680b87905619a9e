/*
 * Tests the consolidated payload: tables of attributes, built by hand or from records, are written
 * as names, the names' parts are joined back into a payload, and DecodeConsolidatedPayload turns
 * that payload into a table again for a directory or a partial (TMP_AGREGATE) consolidation.
 * Writing orders entries by change time and reorders the caller's whole hashes to match, so checks
 * look entries up by hash or copy whole hashes back after writing. Other tests pin the bytes of a
 * small payload, refuse bad tables and payloads, cut and flip payload bytes, and compare the
 * decompressed columns with a reference written field by field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadNames.h"
#include "ClientFS/AttributeCodecStreams.h"
#include "support/DirectoryRecords.h"

namespace AttributeCodec {
namespace {

using Bytes = std::vector<uint8_t>;
using Table = std::shared_ptr<ConsolidatedAttributes>;
// Filler for fields an entry does not have; a change time equal to it counts as absent.
constexpr uint64_t ALL_ONES = ~uint64_t{0};
constexpr size_t SPLIT_AT = 250;
// Ten characters; part names are read from what follows it.
const std::string PREFIX = "dir/.qb/M/";

std::string AsString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Writes the table and joins its part names back into the payload.
std::string PayloadOf(Table table, Alphabet alphabet = Base32) {
  // Expects writing to succeed with a 1015-character limit, then joins the part contents in name
  // order. The table is shared, so the reordering that writing does is seen by the caller.
  std::vector<std::string> names;
  EXPECT_TRUE(AppendConsolidationFiles(PREFIX, table, names, SPLIT_AT, 1015, alphabet));
  std::string payload;
  for (const std::string& name : names) {
    payload += ConsolidatedPayloadPartFromFilename(name.substr(PREFIX.size())).part_content;
  }
  return payload;
}

// An entry of a hand-made table: only the fields its mask marks are set,
// the others hold the fillers of tables made from records.
void AddEntry(ConsolidatedAttributes& t, TruncatedHash128 hash, uint8_t mask,
              uint16_t mode = 0xFFFF, uint64_t ctime = ALL_ONES, uint64_t mtime = ALL_ONES) {
  // The same hash goes into both the truncated and the whole hash columns, so every column grows
  // by one and all stay the same length.
  t.truncated_hashes.push_back(hash);
  t.hashes.push_back(hash);
  t.masks.push_back(mask);
  t.modes.push_back(mode);
  t.ctimes.push_back(ctime);
  t.mtimes.push_back(mtime);
  t.uids.push_back(0xFFFFFFFF);
  t.gids.push_back(0xFFFFFFFF);
  t.acl_hashes.emplace_back(0xFFFF);
  t.default_acl_hashes.emplace_back(0xFFFF);
  t.location_ids.push_back(0xFFFF);
  t.single_attr_timestamps_sec.push_back(1700000000);
}

TruncatedHash128 ShortHash(uint8_t first_byte, uint8_t bits) {
  // Only the top byte is set before the hash is cut to `bits` bits.
  TruncatedHash128 hash(Hash128(uint64_t{first_byte} << 56, 0));
  hash.ShrinkBits(bits);
  return hash;
}

Table TwoEntryDirectory() {
  // Two entries: the first has no fields, the second a mode of 0644 and a change time of
  // 5000000000.
  auto t = std::make_shared<ConsolidatedAttributes>();
  t->timestamp_sec = 1700000100;
  AddEntry(*t, ShortHash(0xA0, 4), 0);
  AddEntry(*t, ShortHash(0x30, 4), MODE_BIT | CTIME_BIT, 0644, 5000000000);
  return t;
}

TEST(ConsolidatedPayload, WholePayloadBytesArePinned) {
  // Too short for zstd to shrink: the compressed section is one stored block.
  const Bytes expected = {0x02, 0x56, 0x77, 0x6B, 0x06, 0x60, 0xE8,  // plain section
                          0x00, 0x0B,                                // stored, 11 bytes
                          0x00, 0x00, 0x30, 0x00, 0x01, 0xA4, 0xF1, 0x2A, 0x05, 0xF2, 0x00};
  // Any change in how the payload is laid out or compressed changes these bytes and fails here.
  Table t = TwoEntryDirectory();
  EXPECT_EQ(PayloadOf(t), AsString(expected));
  // Whole hashes now follow the payload order: the entry with a change time first.
  EXPECT_EQ(t->hashes[0], Hash128(ShortHash(0x30, 4)));

  const Table decoded = DecodeConsolidatedPayload(AsString(expected), DIRECTORY);
  ASSERT_EQ(decoded->consolidation_status, ConsolidatedAttributes::SUCCESS);
  EXPECT_EQ(decoded->timestamp_sec, 1700000100);
  // The decoded order puts the entry with a change time first and the one without last.
  EXPECT_EQ(decoded->truncated_hashes,
            (std::vector<TruncatedHash128>{ShortHash(0x30, 4), ShortHash(0xA0, 4)}));
  EXPECT_EQ(decoded->masks, (Bytes{0x30, 0}));
  EXPECT_EQ(decoded->modes, (std::vector<uint16_t>{0644, 0xFFFF}));
  EXPECT_EQ(decoded->ctimes, (std::vector<uint64_t>{5000000000, ALL_ONES}));
  EXPECT_EQ(decoded->mtimes, (std::vector<uint64_t>{ALL_ONES, ALL_ONES}));
  // Unset fields come back as all ones at the decoded width, whatever filler the table held, e.g.
  // the ACL filler 0xFFFF reads as 0xFFFFFFFF.
  EXPECT_EQ(decoded->gids, (std::vector<uint64_t>{ALL_ONES, ALL_ONES}));
  EXPECT_EQ(decoded->acl_hashes[1].val, 0xFFFFFFFFu);
  EXPECT_EQ(decoded->location_ids, (std::vector<uint16_t>{0xFFFF, 0xFFFF}));
  // A directory payload carries truncated hashes only, so no whole hashes are decoded.
  EXPECT_TRUE(decoded->hashes.empty());
}

std::string RandomHash(std::mt19937_64& random) {
  std::string hash(16, '\0');
  for (char& c : hash) c = static_cast<char>(random());
  return hash;
}

// Random records with every mix of fields, a few owners and groups.
std::vector<CommonCacheMetadataMap_Attributes> RandomRecords(size_t n, size_t groups,
                                                             uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<CommonCacheMetadataMap_Attributes> records(n);
  for (auto& record : records) {
    const std::string hash = RandomHash(random);
    record.record_hash = hash;
    // A random byte as mask gives every mix of fields across enough records.
    record.mask = static_cast<uint8_t>(random());
    record.attribs.st_mode = static_cast<mode_t>(random());
    // Owners range over 5 values and groups over `groups` values from 70000, so owner and group
    // lists stay short.
    record.attribs.st_uid = static_cast<uid_t>(random() % 5);
    record.attribs.st_gid = static_cast<gid_t>(70000 + random() % groups);
    record.attribs.st_ctim = {static_cast<time_t>(random() % 2000000000),
                              static_cast<long>(random() % 1000000000)};
    record.attribs.st_mtim = {static_cast<time_t>(random() % 2000000000),
                              static_cast<long>(random() % 1000000000)};
    // ACL hashes are cut from the record hash, so each record gets its own bytes.
    record.acl_hash = hash.substr(0, 4);
    record.default_acl_hash = hash.substr(4, 4);
    record.location_id = static_cast<uint16_t>(random());
    record.timestamp_nsec = static_cast<time_t>(1600000000 + random() % 100000) * 1000000000;
  }
  return records;
}

// Every decoded entry, found by its hash, gives back the record's fields.
void ExpectSameEntries(const std::vector<CommonCacheMetadataMap_Attributes>& records,
                       const ConsolidatedAttributes& decoded, bool with_times) {
  // map::at throws for a decoded hash no record has, which fails the test.
  std::map<std::string, const CommonCacheMetadataMap_Attributes*> by_hash;
  for (const auto& record : records) by_hash[record.record_hash] = &record;
  ASSERT_EQ(decoded.masks.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const CommonCacheMetadataMap_Attributes got = decoded.GetAttribute(i);
    const auto& want = *by_hash.at(got.record_hash);
    ASSERT_EQ(got.mask, want.mask) << i;
    const uint8_t m = want.mask;
    if (m & MODE_BIT) {
      // Only the low 12 bits of the mode are kept by the payload.
      EXPECT_EQ(got.attribs.st_mode, want.attribs.st_mode & 0xFFF);
    }
    if (m & USER_BIT) {
      EXPECT_EQ(got.attribs.st_uid, want.attribs.st_uid);
    }
    if (m & GROUP_BIT) {
      EXPECT_EQ(got.attribs.st_gid, want.attribs.st_gid);
    }
    if (m & CTIME_BIT) {
      EXPECT_EQ(ToNanoseconds(got.attribs.st_ctim), ToNanoseconds(want.attribs.st_ctim));
    }
    if (m & MTIME_BIT) {
      EXPECT_EQ(ToNanoseconds(got.attribs.st_mtim), ToNanoseconds(want.attribs.st_mtim));
    }
    if (m & FILE_ACL_BIT) {
      EXPECT_EQ(got.acl_hash, want.acl_hash);
    }
    if (m & DEFAULT_ACL_BIT) {
      EXPECT_EQ(got.default_acl_hash, want.default_acl_hash);
    }
    if (m & LOCATION_BIT) {
      EXPECT_EQ(got.location_id, want.location_id);
    }
    if (with_times) {
      // Per-entry timestamps are kept in whole seconds, so the record's nanoseconds are truncated
      // before comparing.
      EXPECT_EQ(decoded.single_attr_timestamps_sec[i], want.timestamp_nsec / 1000000000);
    }
  }
  // Payload order: ascending change times, entries without one last.
  for (size_t i = 1; i < decoded.ctimes.size(); ++i)
    EXPECT_LE(decoded.ctimes[i - 1], decoded.ctimes[i]);
}

TEST(ConsolidatedPayload, PartialConsolidationRoundTripsThroughItsNames) {
  // 300 groups make 2-byte group indexes; 20000 entries take several blocks.
  for (size_t n : {size_t{1}, size_t{300}, size_t{20000}}) {
    const auto records = RandomRecords(n, 300, n);
    for (Alphabet alphabet : {Base91, Base32}) {
      const std::vector<std::string> names = StatsToPartialConsolidationFilenames(
          records, "b/dir/.qb/", SPLIT_AT, 1015, false, alphabet);
      ASSERT_FALSE(names.empty());
      std::string payload;
      for (const std::string& name : names) {
        ASSERT_EQ(name.rfind("b/dir/.qb/P/", 0), 0u) << name;
        // 12 is the length of "b/dir/.qb/P/", the prefix the partial names start with.
        payload += ConsolidatedPayloadPartFromFilename(name.substr(12)).part_content;
      }
      const Table decoded = DecodeConsolidatedPayload(payload, TMP_AGREGATE);
      ASSERT_EQ(decoded->consolidation_status, ConsolidatedAttributes::SUCCESS) << n;
      // A partial payload carries the whole hashes, one per record.
      EXPECT_EQ(decoded->hashes.size(), n);
      ExpectSameEntries(records, *decoded, true);
    }
  }
}

// The same record as a folded one, field by field.
FoldedRecord Folded(const CommonCacheMetadataMap_Attributes& record) {
  FoldedRecord folded;
  folded.hash = Hash128(record.record_hash);
  folded.timestamp_nsec = record.timestamp_nsec;
  folded.mtime = record.attribs.st_mtim;
  folded.ctime = record.attribs.st_ctim;
  folded.mode = record.attribs.st_mode;
  folded.uid = record.attribs.st_uid;
  folded.gid = record.attribs.st_gid;
  // Copies as many ACL bytes as the folded array holds from the start of the record's ACL hash.
  std::copy_n(record.acl_hash.begin(), folded.acl.size(), folded.acl.begin());
  std::copy_n(record.default_acl_hash.begin(), folded.default_acl.size(),
              folded.default_acl.begin());
  folded.location_id = record.location_id;
  folded.mask = record.mask;
  return folded;
}

TEST(ConsolidatedPayload, RecordsTakenOneAtATimeWriteWhatTheirListWrites) {
  // 20000 entries take several blocks; tied change times keep record order.
  for (size_t n : {size_t{2}, size_t{300}, size_t{20000}}) {
    auto records = RandomRecords(n, 300, n + 5);
    // Each fifth record shares its change time with the one before, so the order of tied entries
    // is checked too.
    for (size_t i = 1; i < n; i += 5) records[i].attribs.st_ctim = records[i - 1].attribs.st_ctim;
    for (Alphabet alphabet : {Base91, Base32}) {
      // The table built one record at a time must give the very same names as the list of records.
      const Table table = ConsolidationFromRecords(n, [&](size_t i) { return Folded(records[i]); });
      EXPECT_EQ(PartialConsolidationFilenames(table, "b/dir/.qb/", SPLIT_AT, 1015, alphabet),
                StatsToPartialConsolidationFilenames(records, "b/dir/.qb/", SPLIT_AT, 1015, false,
                                                     alphabet))
          << n;
    }
  }
}

TEST(ConsolidatedPayload, DirectoryConsolidationRoundTripsAtMinimalHashLengths) {
  const auto records = RandomRecords(5000, 3, 1);
  Table t = ConsolidationFromAttributes(records);
  // Each whole hash is first copied to a full-length truncated hash, then cut to the shortest
  // lengths compute_minimal_truncature gives.
  for (const Hash128& hash : t->hashes) t->truncated_hashes.emplace_back(hash);
  t->truncated_hashes = compute_minimal_truncature(t->truncated_hashes, 0);
  t->timestamp_sec = 1700000100;
  const Table decoded = DecodeConsolidatedPayload(PayloadOf(t, Base91), DIRECTORY);
  ASSERT_EQ(decoded->consolidation_status, ConsolidatedAttributes::SUCCESS);
  // Writing reordered t->hashes into payload order, so copying them lines each decoded entry up
  // with its whole hash.
  decoded->hashes = t->hashes;  // whole hashes come back in payload order
  ExpectSameEntries(records, *decoded, false);
  for (size_t i = 0; i < t->hashes.size(); ++i)
    EXPECT_TRUE(decoded->truncated_hashes[i] == t->hashes[i]);
}

using records_test::DirectoryRecords;

// The first decoded entry that differs from the record of its hash, and how
// many do; empty when all read back exactly.
std::string EntryDifferences(const std::vector<CommonCacheMetadataMap_Attributes>& records,
                             const ConsolidatedAttributes& decoded, bool partial) {
  if (decoded.masks.size() != records.size()) {
    return "entries: " + std::to_string(decoded.masks.size());
  }
  std::vector<const CommonCacheMetadataMap_Attributes*> by_hash;
  for (const auto& record : records) by_hash.push_back(&record);
  const auto hash_less = [](const auto* a, const auto* b) { return a->record_hash < b->record_hash; };
  std::sort(by_hash.begin(), by_hash.end(), hash_less);
  size_t wrong = 0;
  std::string first;
  for (size_t i = 0; i < decoded.masks.size(); ++i) {
    const CommonCacheMetadataMap_Attributes got = decoded.GetAttribute(i);
    const auto found = std::lower_bound(
        by_hash.begin(), by_hash.end(), &got, hash_less);
    bool same = found != by_hash.end() && (*found)->record_hash == got.record_hash;
    if (same) {
      const auto& want = **found;
      same = got.mask == want.mask && got.attribs.st_mode == want.attribs.st_mode &&
             got.attribs.st_uid == want.attribs.st_uid &&
             got.attribs.st_gid == want.attribs.st_gid &&
             ToNanoseconds(got.attribs.st_ctim) == ToNanoseconds(want.attribs.st_ctim) &&
             ToNanoseconds(got.attribs.st_mtim) == ToNanoseconds(want.attribs.st_mtim) &&
             (!partial ||
              decoded.single_attr_timestamps_sec[i] == want.timestamp_nsec / 1000000000);
    }
    // Only the first wrong entry is named; the rest are just counted.
    if (!same && wrong++ == 0) first = "entry " + std::to_string(i);
  }
  return wrong == 0 ? "" : first + " and " + std::to_string(wrong - 1) + " more differ";
}

std::string JoinedPayload(const std::vector<std::string>& names, size_t prefix_size) {
  std::string payload;
  for (const std::string& name : names) {
    payload += ConsolidatedPayloadPartFromFilename(name.substr(prefix_size)).part_content;
  }
  return payload;
}

TEST(ConsolidatedPayload, ManyBlockConsolidationsOfARealDirectoryReadBackExactly) {
  // Whether a stream's last block refers back into the one before depends on
  // where the columns end: sizes around 20,000 entries end them differently.
  std::vector<size_t> sizes = {20000, 21000, 22500, 100000};
#ifndef __SANITIZE_ADDRESS__
  // A million entries take too long under the address sanitizer.
  sizes.push_back(1000000);  // slow under the sanitizers: the plain build runs it
#endif
  for (size_t n : sizes) {
    const auto records = DirectoryRecords(n, n);

    const std::vector<std::string> partial_names = StatsToPartialConsolidationFilenames(
        records, "b/dir/", SPLIT_AT, 1015, false, Base32);
    // Partial names here start with "b/dir/P/", so its length is stripped.
    const std::string partial_payload = JoinedPayload(partial_names, std::string("b/dir/P/").size());
    const Table partial = DecodeConsolidatedPayload(partial_payload, TMP_AGREGATE);
    ASSERT_EQ(partial->consolidation_status, ConsolidatedAttributes::SUCCESS) << n;
    EXPECT_EQ(EntryDifferences(records, *partial, true), "") << "partial, " << n;

    Table t = ConsolidationFromAttributes(records);
    for (const Hash128& hash : t->hashes) t->truncated_hashes.emplace_back(hash);
    t->truncated_hashes = compute_minimal_truncature(t->truncated_hashes, 0);
    t->timestamp_sec = 1700000100;
    const Table directory = DecodeConsolidatedPayload(PayloadOf(t), DIRECTORY);
    ASSERT_EQ(directory->consolidation_status, ConsolidatedAttributes::SUCCESS) << n;
    directory->hashes = t->hashes;  // whole hashes come back in payload order
    EXPECT_EQ(EntryDifferences(records, *directory, false), "") << "directory, " << n;
  }
}

TEST(ConsolidatedPayload, ChangeTimeEdgeCases) {
  auto t = std::make_shared<ConsolidatedAttributes>();
  t->consolidation_type = TMP_AGREGATE;
  // A modification time without a change time is stored against all ones.
  AddEntry(*t, Hash128(1, 1), MTIME_BIT, 0xFFFF, ALL_ONES, 1234567890123456789);
  // A change time of all ones cannot be told from none: its bit is dropped.
  AddEntry(*t, Hash128(2, 2), CTIME_BIT | MODE_BIT, 0755, ALL_ONES);
  // A stale change time without its bit plays no part in the order.
  AddEntry(*t, Hash128(3, 3), MODE_BIT, 0700, 5);
  // Change times 900 and 1000 sort before the three entries without one, which stay in insertion
  // order.
  AddEntry(*t, Hash128(4, 4), CTIME_BIT | MTIME_BIT, 0xFFFF, 900, 100);
  AddEntry(*t, Hash128(5, 5), CTIME_BIT, 0xFFFF, 1000);
  const Table decoded = DecodeConsolidatedPayload(PayloadOf(t), TMP_AGREGATE);
  ASSERT_EQ(decoded->consolidation_status, ConsolidatedAttributes::SUCCESS);
  EXPECT_EQ(decoded->hashes, (std::vector<Hash128>{Hash128(4, 4), Hash128(5, 5), Hash128(1, 1),
                                                   Hash128(2, 2), Hash128(3, 3)}));
  EXPECT_EQ(decoded->ctimes, (std::vector<uint64_t>{900, 1000, ALL_ONES, ALL_ONES, ALL_ONES}));
  EXPECT_EQ(decoded->mtimes[0], 100u);
  EXPECT_EQ(decoded->mtimes[2], 1234567890123456789u);
  // Entry 2's change-time bit is gone while its mode and mode bit remain.
  EXPECT_EQ(decoded->masks[3], MODE_BIT);
  EXPECT_EQ(decoded->modes[3], 0755);
  // Entry 3's change time of 5, without its bit, did not move it ahead of the others.
  EXPECT_EQ(decoded->modes[4], 0700);
}

TEST(AppendConsolidationFiles, RefusesTablesItCannotWrite) {
  std::vector<std::string> names = {"kept"};
  Table empty = std::make_shared<ConsolidatedAttributes>();
  // An empty table and a null table are refused.
  EXPECT_FALSE(AppendConsolidationFiles(PREFIX, empty, names, SPLIT_AT, 1015, Base32));
  Table none;
  EXPECT_FALSE(AppendConsolidationFiles(PREFIX, none, names, SPLIT_AT, 1015, Base32));

  Table short_column = TwoEntryDirectory();
  short_column->location_ids.pop_back();
  EXPECT_FALSE(AppendConsolidationFiles(PREFIX, short_column, names, SPLIT_AT, 1015, Base32));
  Table no_hashes = TwoEntryDirectory();
  no_hashes->hashes.clear();
  EXPECT_FALSE(AppendConsolidationFiles(PREFIX, no_hashes, names, SPLIT_AT, 1015, Base32));
  Table zero_bits = TwoEntryDirectory();
  zero_bits->truncated_hashes[0].ShrinkBits(0);
  EXPECT_FALSE(AppendConsolidationFiles(PREFIX, zero_bits, names, SPLIT_AT, 1015, Base32));
  // Each refusal so far leaves the caller's names as they were.
  EXPECT_EQ(names, (std::vector<std::string>{"kept"}));

  Table fits = TwoEntryDirectory();
  // A 12-character limit leaves no room for any part, which is refused and, unlike the other
  // refusals, empties the names.
  EXPECT_FALSE(AppendConsolidationFiles(PREFIX, fits, names, SPLIT_AT, 12, Base32));
  EXPECT_TRUE(names.empty());  // no room clears what the caller had
}

TEST(StatsToPartialConsolidationFilenames, NoRecordsWithHashGiveNoNames) {
  // No records, or only records without a record hash, write nothing.
  EXPECT_TRUE(
      StatsToPartialConsolidationFilenames({}, "d/", SPLIT_AT, 1015, false, Base32).empty());
  CommonCacheMetadataMap_Attributes no_hash;
  no_hash.mask = MODE_BIT;
  EXPECT_TRUE(
      StatsToPartialConsolidationFilenames({no_hash}, "d/", SPLIT_AT, 1015, false, Base32).empty());
}

TEST(DecodeConsolidatedPayload, RefusesInconsistentPayloads) {
  // Two equal truncated hashes in a directory consolidation.
  Table twins = TwoEntryDirectory();
  // Equal truncated hashes cannot tell the two entries apart, so decoding refuses the table.
  twins->truncated_hashes[0] = twins->truncated_hashes[1];
  const std::string twin_payload = PayloadOf(twins);
  EXPECT_EQ(DecodeConsolidatedPayload(twin_payload, DIRECTORY)->consolidation_status,
            ConsolidatedAttributes::FAILURE);

  // More distinct group ids than entries.
  Bytes payload = {0x02, 0x56, 0x77, 0x6B, 0x06, 0x60, 0xE8, 0x00, 0x0B, 0x03,
                   0x00, 0x30, 0x00, 0x01, 0xA4, 0xF1, 0x2A, 0x05, 0xF2, 0x00};
  EXPECT_EQ(DecodeConsolidatedPayload(AsString(payload), DIRECTORY)->consolidation_status,
            ConsolidatedAttributes::FAILURE);
  // A group index past the distinct ids.
  payload = {0x01, 0x56, 0x77, 0x6B, 0x06, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x07, 0x09};
  EXPECT_EQ(DecodeConsolidatedPayload(AsString(payload), DIRECTORY)->consolidation_status,
            ConsolidatedAttributes::FAILURE);
  // Changing this one byte makes the same payload decode, with a single group id of 9.
  payload[11] = 0x00;
  const Table ok = DecodeConsolidatedPayload(AsString(payload), DIRECTORY);
  ASSERT_EQ(ok->consolidation_status, ConsolidatedAttributes::SUCCESS);
  EXPECT_EQ(ok->gids, (std::vector<uint64_t>{9}));
}

TEST(DecodeConsolidatedPayload, EveryPrefixFailsAndFlippedBytesNeverCrash) {
  const auto records = RandomRecords(40, 3, 2);
  // The 100000-character limit puts the whole payload in one name; substr(4) strips "d/P/".
  const std::vector<std::string> names =
      StatsToPartialConsolidationFilenames(records, "d/", SPLIT_AT, 100000, false, Base32);
  ASSERT_EQ(names.size(), 1u);
  const std::string payload = ConsolidatedPayloadPartFromFilename(names[0].substr(4)).part_content;
  ASSERT_EQ(DecodeConsolidatedPayload(payload, TMP_AGREGATE)->consolidation_status,
            ConsolidatedAttributes::SUCCESS);
  // Captured output is thrown away afterwards; it only keeps zstd's messages off the test log.
  testing::internal::CaptureStdout();  // zstd reports its errors there
  // Every strict prefix of a valid payload must fail for both types, up to and including the empty
  // payload.
  for (size_t cut = 0; cut < payload.size(); ++cut) {
    for (auto type : {DIRECTORY, TMP_AGREGATE}) {
      EXPECT_EQ(DecodeConsolidatedPayload(payload.substr(0, cut), type)->consolidation_status,
                ConsolidatedAttributes::FAILURE)
          << cut;
    }
  }
  std::mt19937_64 random(3);
  for (int k = 0; k < 3000; ++k) {
    std::string flipped = payload;
    for (int f = 0; f < 1 + k % 3; ++f)
      flipped[random() % flipped.size()] ^= static_cast<char>(1 + random() % 255);
    const Table t = DecodeConsolidatedPayload(flipped, k % 2 ? DIRECTORY : TMP_AGREGATE);
    // A payload that still decodes must have columns of equal length; a failed one must leave the
    // columns empty.
    if (t->consolidation_status == ConsolidatedAttributes::SUCCESS) {
      EXPECT_EQ(t->gids.size(), t->masks.size());
      EXPECT_EQ(t->location_ids.size(), t->masks.size());
    } else {
      EXPECT_TRUE(t->masks.empty());
    }
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace AttributeCodec

namespace AttributeCodec {
namespace {

// The decompressed columns of a partial consolidation of records that all
// have a record hash, written out field by field.
Bytes ReferenceColumns(const std::vector<CommonCacheMetadataMap_Attributes>& records) {
  const size_t n = records.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  const auto ctime_of = [&](size_t i) {
    return records[i].mask & CTIME_BIT ? ToNanoseconds(records[i].attribs.st_ctim) : ALL_ONES;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return ctime_of(a) < ctime_of(b); });
  std::set<uint32_t> gids, uids;
  uint64_t earliest = ALL_ONES;
  for (const auto& record : records) {
    if (record.mask & GROUP_BIT) gids.insert(record.attribs.st_gid);
    if (record.mask & USER_BIT) uids.insert(record.attribs.st_uid);
    earliest = std::min<uint64_t>(earliest, record.timestamp_nsec / 1000000000);
  }
  Bytes out;
  const auto put = [&](const uint8_t* bytes, size_t count) {
    out.insert(out.end(), bytes, bytes + count);
  };
  const auto itf8 = [&](uint32_t value) {
    uint8_t bytes[ITF8_MAX_BYTES];
    put(bytes, itf8_put(bytes, value));
  };
  const auto ltf8 = [&](uint64_t value) {
    uint8_t bytes[LTF8_MAX_BYTES];
    put(bytes, ltf8_put(bytes, static_cast<int64_t>(value)));
  };
  const auto fixed = [&](uint64_t value, size_t count) {
    // Writes the most significant byte first, e.g. 0x01A4 in 2 bytes gives 0x01 then 0xA4.
    for (size_t k = count; k-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
  };
  const auto position = [](const std::set<uint32_t>& set, uint32_t value) {
    return static_cast<uint64_t>(std::distance(set.begin(), set.find(value)));
  };
  const auto each = [&](uint8_t bit, const auto& write) {
    for (size_t i : order) {
      if (records[i].mask & bit) write(records[i]);
    }
  };
  for (size_t i : order) {
    itf8(static_cast<uint32_t>(records[i].timestamp_nsec / 1000000000 - earliest));
  }
  itf8(static_cast<uint32_t>(gids.size()));
  itf8(static_cast<uint32_t>(uids.size()));
  for (size_t i : order) out.push_back(records[i].mask);
  each(MODE_BIT, [&](const auto& r) { fixed(r.attribs.st_mode & 0xFFF, 2); });
  each(GROUP_BIT,
       [&](const auto& r) { fixed(position(gids, r.attribs.st_gid), bytes_req(gids.size())); });
  each(USER_BIT,
       [&](const auto& r) { fixed(position(uids, r.attribs.st_uid), bytes_req(uids.size())); });
  uint64_t previous = 0;
  each(CTIME_BIT, [&](const auto& r) {
    // Each change time is the difference from the one before; ascending order keeps the
    // differences non-negative.
    ltf8(ToNanoseconds(r.attribs.st_ctim) - previous);
    previous = ToNanoseconds(r.attribs.st_ctim);
  });
  each(MTIME_BIT, [&](const auto& r) {
    const uint64_t ctime = r.mask & CTIME_BIT ? ToNanoseconds(r.attribs.st_ctim) : ALL_ONES;
    const uint64_t mtime = ToNanoseconds(r.attribs.st_mtim);
    // A flag byte gives the direction and the value is the distance from the change time, e.g.
    // change time 900 and modification time 100 give 0 then 800. Without a change time the
    // distance is from ALL_ONES.
    out.push_back(ctime < mtime ? 1 : 0);
    ltf8(ctime < mtime ? mtime - ctime : ctime - mtime);
  });
  each(FILE_ACL_BIT, [&](const auto& r) { fixed(Hash32(r.acl_hash).val, 4); });
  each(DEFAULT_ACL_BIT, [&](const auto& r) { fixed(Hash32(r.default_acl_hash).val, 4); });
  each(LOCATION_BIT, [&](const auto& r) { fixed(r.location_id, 2); });
  // The distinct group ids, then owner ids, ascending as the sets hold them, so their positions
  // match the indexes written above.
  for (uint32_t gid : gids) itf8(gid);
  for (uint32_t uid : uids) itf8(uid);
  return out;
}

TEST(ConsolidatedPayload, ColumnsMatchAFieldByFieldReferenceOverManyBlocks) {
  // 300 groups make 2-byte group indexes; 30000 entries fill several
  // compression blocks; equal change times must keep their record order.
  for (size_t n : {size_t{1}, size_t{30000}}) {
    auto records = RandomRecords(n, 300, n + 3);
    // Each seventh record takes the change time of the one before, so the stable order of ties is
    // checked.
    for (size_t i = 1; i < n; i += 7) records[i].attribs.st_ctim = records[i - 1].attribs.st_ctim;
    const Bytes expected = ReferenceColumns(records);
    const std::string payload = JoinedPayload(
        StatsToPartialConsolidationFilenames(records, "b/", SPLIT_AT, 1015, false, Base32),
        std::string("b/P/").size());
    StdStringReader reader(payload);
    uint32_t count = 0, earliest = 0;
    // The uncompressed header holds the count and the earliest second, then the whole hashes, then
    // the compressed columns.
    reader.Itf8Read(count);
    reader.Itf8Read(earliest);
    ASSERT_EQ(count, n);
    // n entries of 7 + 128 bits each, rounded up to whole bytes; one entry takes 17.
    Bytes hashes((n * (7 + 128) + 7) / 8);  // whole hashes in a partial consolidation
    reader.Read(hashes.data(), hashes.size());
    DecompressReader columns(reader);
    Bytes got(expected.size());
    // The columns must yield at least as many bytes as the reference.
    ASSERT_EQ(columns.Read(got.data(), got.size()), got.size());
    if (n > 1) {
      // With more than 3 compression blocks the stream crosses several block boundaries.
      ASSERT_GT(got.size(), 3 * COMPRESSION_BLOCK_SIZE);
    }
    EXPECT_TRUE(got == expected) << n;
  }
}

}  // namespace
}  // namespace AttributeCodec
