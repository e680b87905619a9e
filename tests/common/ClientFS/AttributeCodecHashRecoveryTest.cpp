/*
 * Tests how a table rebuilds its full 128-bit record hashes from the truncated hashes it stores,
 * and how it picks truncation lengths. RecordHash hashes a listed object's prefix and key. Listing
 * searches numbered file names until two hashes share their top 12 bits, so a prefix must grow
 * past the minimum to tell them apart. RecoverCompleteHashes matches each truncated hash against
 * the listed files. TruncateHashes shortens each full hash and reports whether anything changed. A
 * round trip checks that truncation followed by recovery gives back the same hashes.
 */
#include "ClientFS/AttributeCodecHashRecovery.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/AttributeCodecTable.h"
#include "SidefileTestSupport.h"

namespace AttributeCodec {
namespace {

using sidefile_test::BucketKeyParser;
using sidefile_test::Listed;
using Table = ConsolidatedAttributes;
// A .qb store whose folders are skipped during recovery.
constexpr SidefileFolders Qb{QB_FOLDER, true};

const BucketKeyParser parser;

// The full 128-bit record hash of a listed object given as a URI.
Hash128 HashOf(const std::string& uri) {
  return RecordHash(parser, sidefile_test::Uri(uri));
}

// Keeps only the leading `bits` bits of `hash`.
TruncatedHash128 Cut(const Hash128& hash, uint8_t bits) {
  TruncatedHash128 truncated(hash);
  truncated.ShrinkBits(bits);
  return truncated;
}

TEST(RecordHash, IsTheHashOfPrefixAndKeyUpToTheFirstNul) {
  EXPECT_EQ(HashOf("s3://bk/a/b/f").to_string(), Blake3Hasher::Hash("a/b/f", 16));
  // An object at the bucket root hashes with a leading slash in front of its key.
  EXPECT_EQ(HashOf("s3://bk/f").to_string(), Blake3Hasher::Hash("/f", 16));
  CloudUriParts parts;
  parts.prefix = "a/";
  // The embedded NUL ends the key, so "g" is not hashed.
  parts.key = std::string("f\0g", 3);
  EXPECT_EQ(RecordHash(parts).to_string(), Blake3Hasher::Hash("a/f", 16));
}

// Listed files with names f0, f1, ... in directory d/; two of them share
// their first 12 bits.
struct Listing {
  // Listed at 1000 ms, in name order f0, f1, and so on.
  CloudList::TransportRecordList records;
  std::string low, high;  // the pair sharing 12 bits, low < high

  Listing() {
    std::map<uint64_t, std::string> by_top_bits;
    // Stops as soon as two names share their top 12 bits. Since there are only 4096 such values,
    // at most 4097 names are tried.
    for (int i = 0; low.empty(); ++i) {
      const std::string uri = "s3://bk/d/f" + std::to_string(i);
      records.push_back(Listed(uri, 1000));
      // first >> 52 keeps the top 12 of the first half's 64 bits.
      const auto [it, inserted] = by_top_bits.emplace(HashOf(uri).first >> 52, uri);
      if (!inserted) {
        low = it->second;
        high = uri;
        // `low` always ends up with the smaller hash, whichever name was listed first.
        if (HashOf(high) < HashOf(low)) std::swap(low, high);
      }
    }
  }
};

TEST(RecoverCompleteHashes, MatchesEveryTruncationOnAllOfItsBits) {
  const Listing listing;
  const Hash128 low = HashOf(listing.low), high = HashOf(listing.high);
  const Hash128 other = HashOf(listing.records[0]->Uri().str());
  ASSERT_NE(other, low);
  ASSERT_NE(other, high);
  Hash128 second_half_differs = other;
  // Bit 60 of the second half is bit 67 counting from the top, which is inside the 80 bits kept
  // below, so that entry matches nothing listed.
  second_half_differs.second ^= uint64_t(1) << 60;

  Table table;
  table.timestamp_sec = 10;
  // Entries: 12 bits shared by low and high; the bits needed to single out high; cuts of `other`
  // and its altered copy; a full 128-bit hash that is not listed; and 20 bits matching no listed
  // file.
  table.truncated_hashes = {Cut(high, 12),
                            Cut(high, first_different_bit_128(low, high)),
                            Cut(other, 64),
                            Cut(second_half_differs, 80),
                            Cut(other, 100),
                            Cut(Hash128(1, 2), 128),
                            Cut(Hash128(~uint64_t(0), 0), 20)};
  table.RecoverCompleteHashes(parser, listing.records, true, Qb);
  // The ambiguous 12-bit entry gives the smaller hash, low. Unmatched entries give Hash128(). A
  // full 128-bit entry is kept as it is, even though no file is listed for it.
  const std::vector<Hash128> expected = {low,   high,          other,    Hash128(),
                                         other, Hash128(1, 2), Hash128()};
  EXPECT_EQ(table.hashes, expected);
}

TEST(RecoverCompleteHashes, SkipsDirectoriesLaterFilesAndReservedFolders) {
  // A directory, a file listed after the table's second, a file inside .qb, and a file listed
  // within the table's second.
  const CloudList::TransportRecordList records = {
      Listed("s3://bk/d/sub/", 1000, 'D'),
      Listed("s3://bk/d/late", 11000),
      Listed("s3://bk/d/.qb/x", 1000),
      Listed("s3://bk/d/on-time", 10999),
  };
  Table table;
  table.timestamp_sec = 10;
  // The table holds one hash for four truncated ones. Entry 0 keeps its old value, and the added
  // entries start as Hash128() when nothing matches.
  table.hashes = {Hash128(5, 5)};  // kept where nothing matches
  for (const char* name : {"sub/", "late", ".qb/x", "on-time"}) {
    table.truncated_hashes.push_back(Cut(HashOf(std::string("s3://bk/d/") + name), 12));
  }
  Table later = table;
  // With the flag set, a file listed at 11000 ms is too late for a table dated second 10, while
  // 10999 ms still counts.
  table.RecoverCompleteHashes(parser, records, true, Qb);
  EXPECT_EQ(table.hashes, (std::vector<Hash128>{Hash128(5, 5), Hash128(), Hash128(),
                                                HashOf("s3://bk/d/on-time")}));
  // With the flag clear, the late file is matched, so the flag controls the time check.
  later.RecoverCompleteHashes(parser, records, false, Qb);
  EXPECT_EQ(later.hashes[1], HashOf("s3://bk/d/late"));

  // With no truncated hashes there is nothing to match, and the hashes stay as they were.
  Table untouched;
  untouched.hashes = {Hash128(5, 5)};
  untouched.RecoverCompleteHashes(parser, records, true, Qb);
  EXPECT_EQ(untouched.hashes, std::vector<Hash128>{Hash128(5, 5)});
}

TEST(TruncateHashes, KeepsShortestDistinctPrefixesAndWholeDirectoryHashes) {
  const Listing listing;
  CloudList::TransportRecordList records = listing.records;
  // A directory is hashed like a file, but its entry must keep all 128 bits.
  records.push_back(Listed("s3://bk/d/sub/", 0, 'D'));
  Table table;
  for (const auto& record : records) table.hashes.push_back(HashOf(record->Uri().str()));

  // Files get at least 12 bits and fewer than 128, enough to tell them apart from every other
  // listed hash.
  ASSERT_EQ(table.TruncateHashes(parser, records), Table::HASHES_CHANGED);
  ASSERT_EQ(table.truncated_hashes.size(), records.size());
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    EXPECT_GE(table.truncated_hashes[i].size, 12);
    EXPECT_LT(table.truncated_hashes[i].size, 128);
  }
  EXPECT_EQ(table.truncated_hashes.back().size, 128);
  // A second run with the same listing finds the lengths already right.
  EXPECT_EQ(table.TruncateHashes(parser, records), Table::HASHES_DIDNT_CHANGE);

  // What was written reads back to the same objects.
  Table read;
  read.truncated_hashes = table.truncated_hashes;
  // The time check is off because this table has no timestamp set.
  read.RecoverCompleteHashes(parser, records, false, Qb);
  EXPECT_EQ(read.hashes, table.hashes);
}

TEST(TruncateHashes, GrowsWhenANewFileSharesAPrefix) {
  const Listing listing;
  const CloudList::TransportRecordList one = {Listed(listing.low)};
  Table table;
  table.hashes = {HashOf(listing.low)};
  // Alone, the file needs only the 12-bit minimum.
  ASSERT_EQ(table.TruncateHashes(parser, one), Table::HASHES_CHANGED);
  EXPECT_EQ(table.truncated_hashes[0].size, 12);
  const CloudList::TransportRecordList two = {Listed(listing.low), Listed(listing.high)};
  // The newcomer shares those 12 bits, so the old entry must grow to stay distinct.
  EXPECT_EQ(table.TruncateHashes(parser, two), Table::HASHES_CHANGED);
  EXPECT_GT(table.truncated_hashes[0].size, 12);
}

TEST(TruncateHashes, Failures) {
  const auto file = Listed("s3://bk/d/f");
  Table twice;
  twice.hashes = {HashOf("s3://bk/d/f")};
  // A file listed twice makes truncation fail.
  EXPECT_EQ(twice.TruncateHashes(parser, {file, file}), Table::TRUNCATE_FAILED);

  Table nothing_listed = twice;
  // An empty listing fails while there are hashes to truncate.
  EXPECT_EQ(nothing_listed.TruncateHashes(parser, {}), Table::TRUNCATE_FAILED);

  Table unlisted_entry;
  unlisted_entry.hashes = {HashOf("s3://bk/d/f"), HashOf("s3://bk/d/gone")};
  // A hash with no listed file also fails. The truncated vector is still resized to match, but its
  // entries are left at size 0.
  EXPECT_EQ(unlisted_entry.TruncateHashes(parser, {file}), Table::TRUNCATE_FAILED);
  EXPECT_EQ(unlisted_entry.truncated_hashes.size(), 2u);
  EXPECT_EQ(unlisted_entry.truncated_hashes[0].size, 0) << "left as it was, resized";

  // An empty table succeeds with nothing to change, whatever is listed.
  Table empty;
  EXPECT_EQ(empty.TruncateHashes(parser, {file}), Table::HASHES_DIDNT_CHANGE);
  EXPECT_TRUE(empty.truncated_hashes.empty());
}

}  // namespace
}  // namespace AttributeCodec
