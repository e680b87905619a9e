/*
 * Checks how ParseConsolidatedRecords picks a directory's consolidation from a listing. A
 * FolderWriter lists consolidation parts under the reserved folder's M/ prefix, and Reader passes
 * those records to the parser with the default period and grace. The tests check which table is
 * returned, which errors are traced for entries that do not read, and when a table dated too early
 * for its listing time is marked. Consolidation builds a one-entry table whose uid shows which
 * table came back. The last test pins the time bound that the anomaly test relies on.
 */
#include "ClientFS/AttributeCodecDirConsolidation.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadNames.h"
#include "SidefileTestSupport.h"

namespace AttributeCodec {
namespace {

using sidefile_test::FolderWriter;
using Table = std::shared_ptr<ConsolidatedAttributes>;

// A one-entry directory consolidation dated `timestamp_sec`; `uid` tells
// tables apart.
Table Consolidation(time_t timestamp_sec, uint32_t uid) {
  CommonCacheMetadataMap_Attributes attr;
  attr.record_hash = Blake3Hasher::Hash("d/f", 16);
  attr.attribs.st_mode = 0xFFFFFFFF;
  attr.attribs.st_uid = uid;
  attr.attribs.st_gid = 0xFFFFFFFF;
  attr.mask = USER_BIT;
  Table table = ConsolidationFromAttributes({attr});
  // Truncating to a fixed two bytes needs no directory listing, and these tests build none for the
  // table's entry.
  table->TruncateHashesFixedBytes(2);
  // Set after the table is built, so this date is the one compared against the listing time.
  table->timestamp_sec = timestamp_sec;
  return table;
}

// Returns 0 for a table with no uids, so an empty result fails the uid checks instead of indexing
// past the end.
uint64_t UidOf(const Table& table) {
  return table->uids.empty() ? 0 : table->uids[0];
}

struct Reader {
  FolderWriter folder;
  TraceErrors errors;
  // Parses the listed records as the directory d/, collecting trace errors in `errors`.
  Table Read() {
    return ParseConsolidatedRecords(folder.records, "d/", DEFAULT_CONSOLIDATION_PERIOD_SEC,
                                    DEFAULT_CONSOLIDATION_GRACE_SEC, &errors, folder.folders);
  }
};

TEST(ParseConsolidatedRecords, WithoutConsolidationGivesAnEmptyTable) {
  Reader reader;
  // Only the bare M/ prefix and a P/ entry are listed, so there is no consolidation part to read.
  reader.folder.List(reader.folder.Folder() + "M/", 1000);
  reader.folder.List(reader.folder.Folder() + "P/10abc", 1000);
  const Table table = reader.Read();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->consolidation_type, DIRECTORY);
  EXPECT_EQ(table->consolidation_status, ConsolidatedAttributes::SUCCESS);
  EXPECT_TRUE(table->masks.empty());
  EXPECT_EQ(table->timestamp_sec, 0);
  EXPECT_TRUE(reader.errors.empty());
}

TEST(ParseConsolidatedRecords, ReturnsTheNewestUsableConsolidation) {
  // Both listing orders are tried, so the newest table must win whichever order it is listed in.
  for (const bool newest_first : {true, false}) {
    Reader reader;
    // Listing times are in milliseconds: this is second 11000, later than both tables' dates.
    const uint64_t listed = 11000 * 1000;
    if (newest_first) reader.folder.AddConsolidation(Consolidation(10800, 2), listed);
    reader.folder.AddConsolidation(Consolidation(7200, 1), listed);
    if (!newest_first) reader.folder.AddConsolidation(Consolidation(10800, 2), listed);
    const Table table = reader.Read();
    EXPECT_EQ(table->timestamp_sec, 10800);
    EXPECT_EQ(UidOf(table), 2u);
    ASSERT_TRUE(table->hash_file_uri);
    // The winner's file sits under d/.qb/M/ and its name begins with '1', as every part name built
    // here does.
    EXPECT_EQ(table->hash_file_uri->str().find("s3://bk/d/.qb/M/1"), 0u);
  }
}

TEST(ParseConsolidatedRecords, SkipsWhatDoesNotReadAndReportsIt) {
  Reader reader;
  FolderWriter& folder = reader.folder;
  // The oldest table, and the only one that reads, so it must be the one returned.
  folder.AddConsolidation(Consolidation(7200, 1), 8000000);
  // Newer, but its bytes, though whole and matching their hash, are no table.
  bool no_room = false;
  const std::vector<std::string> junk =
      SplitConsolidatedPayload("not a table", folder.Folder() + "M/", no_room, 1, 1015, 250);
  folder.List(junk[0], 9000000);
  // Newer still, but one of its two parts is missing.
  folder.max_len = 33;
  const std::vector<std::string> split = folder.ConsolidationKeys(Consolidation(10800, 3));
  ASSERT_GE(split.size(), 2u);
  // Only the second part is listed, so validating the parts fails for this table.
  folder.List(split[1], 11000000);
  // A bare "1" name carries no encoded part, so it fails at the name-parsing step.
  folder.List(folder.Folder() + "M/1", 11000000);

  const Table table = reader.Read();
  EXPECT_EQ(UidOf(table), 1u);
  EXPECT_EQ(table->consolidation_status, ConsolidatedAttributes::SUCCESS);
  const TraceErrors expected = {
      {"s3://bk/d/.qb/M/1", "Failed to parse part of consolidation file"},
      {"s3://bk/" + split[1], "Failed to validate payload parts"},
      {"s3://bk/" + junk[0], "Failed to decode consolidation"},
  };
  using Pairs = std::multiset<std::pair<std::string, std::string>>;
  // Compared as multisets, so the order in which the parser reports errors does not matter.
  EXPECT_EQ(Pairs(reader.errors.begin(), reader.errors.end()),
            Pairs(expected.begin(), expected.end()));
}

TEST(ParseConsolidatedRecords, MarksATableOlderThanItsListingAllows) {
  // Listed at second 40000: the bound is (40000 - 300) rounded down to the
  // hour, less the grace: 39300.
  for (const auto& [timestamp_sec, marked] :
       {std::pair<time_t, bool>{38700, true}, {39000, true}, {39300, false}, {39600, false}}) {
    Reader reader;
    // The extra 999 ms still fall in second 40000, so the bound works out to 39300 as in the
    // comment above.
    reader.folder.AddConsolidation(Consolidation(timestamp_sec, 1), 40000 * 1000 + 999);
    const Table table = reader.Read();
    EXPECT_EQ(table->timestamp_sec, timestamp_sec);
    // An early table is still returned with its own timestamp; only its status is changed.
    EXPECT_EQ(table->consolidation_status,
              marked ? ConsolidatedAttributes::TIMESTAMP_ANOMALY_NEED_TO_DOWNSTREAM_HASHES
                     : ConsolidatedAttributes::SUCCESS)
        << timestamp_sec;
  }
}

// A damaged copy of a part, under the same payload hash and index, must not
// hide the good one, whichever is listed last.
TEST(ParseConsolidatedRecords, ADamagedDuplicatePartDoesNotHideTheGoodOne) {
  Reader reader;
  // With the default max_len the table fits in one key, which the damaged copy below imitates.
  const std::vector<std::string> keys = reader.folder.ConsolidationKeys(Consolidation(7200, 4));
  ASSERT_EQ(keys.size(), 1u);
  const std::string prefix = reader.folder.Folder() + "M/";
  const PayloadPart part = ConsolidatedPayloadPartFromFilename(keys[0].substr(prefix.size()));
  // The copy encodes the part's own payload hash, a NUL and its content, so it claims the same
  // part. Flipping bit 0x40 of the last content byte damages only the content.
  std::string bytes = part.payload_hash + std::string(1, '\0') + part.part_content;
  bytes.back() ^= 0x40;
  int padding = 0;
  // A '0' holds the place of the padding digit, since `padding` is only known once Encode has run.
  const std::string damaged =
      prefix + "1" + "0" +
      Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), padding, 250, Base32);
  reader.folder.List(keys[0], 8000000);
  // Puts the padding count that Encode reported in place of the '0' placeholder after the '1'.
  // Both copies are listed at the same time.
  reader.folder.List(damaged.substr(0, prefix.size() + 1) + char('0' + padding) +
                         damaged.substr(prefix.size() + 2),
                     8000000);
  const Table table = reader.Read();
  // The good copy's table is read in spite of the damaged duplicate.
  EXPECT_EQ(UidOf(table), 4u);
  EXPECT_EQ(table->timestamp_sec, 7200);
}

TEST(ConsolidationTimeFromTimestampSec, RoundsToThePeriodLessTheGrace) {
  // 39700 rounds down to 39600, the start of its hour, and less the 300-second grace gives 39300.
  EXPECT_EQ(ConsolidationTimeFromTimestampSec(39700, 3600, 300), 39300u);
  // A time already on the hour stays at 36000, and less the grace gives 35700.
  EXPECT_EQ(ConsolidationTimeFromTimestampSec(36000, 3600, 300), 35700u);
  EXPECT_EQ(ConsolidationTimeFromTimestampSec(39700, 0, 300), 39400u) << "no period: no rounding";
}

}  // namespace
}  // namespace AttributeCodec
