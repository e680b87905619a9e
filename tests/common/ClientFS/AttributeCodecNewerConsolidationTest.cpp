/*
 * Tests CheckNewerConsolidations, which scans the records listed under a directory's sidefile
 * folder and reports whether a directory consolidation stamped at or after a given second exists.
 * TableAt builds a stamped consolidation table to list, and Newer runs the check over a
 * FolderWriter's records for the directory BUCKET + DIR in the writer's own folder layout. The
 * cases cover both the ".qb" and legacy layouts, partial consolidations that never count, a
 * consolidation missing a part that counts as stamped zero, and names nested below the folder that
 * are ignored.
 */
#include "ClientFS/AttributeCodecNewerConsolidation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecPayload.h"
#include "MergeTestSupport.h"

namespace merge_test {
namespace {

using AttributeCodec::CheckNewerConsolidations;
using AttributeCodec::ConsolidatedAttributes;

// A directory consolidation of `rows` entries stamped `stamp`.
std::shared_ptr<ConsolidatedAttributes> TableAt(time_t stamp, int rows) {
  // Row i is named "f<i>" and carries uid i and mode 0640, all stamped at `stamp`.
  std::vector<Attributes> attrs;
  for (int i = 0; i < rows; ++i) {
    attrs.push_back(Directory::State("f" + std::to_string(i), stamp, uint32_t(i), 0640));
  }
  auto table = AttributeCodec::ConsolidationFromAttributes(attrs);
  // The hashes are cut to a fixed 16 bytes before the stamp is set and the table goes to
  // AddConsolidation.
  table->TruncateHashesFixedBytes(16);
  table->timestamp_sec = stamp;
  return table;
}

bool Newer(const sidefile_test::FolderWriter& writer, uint64_t time) {
  return CheckNewerConsolidations(writer.records, sidefile_test::Uri(BUCKET + DIR), time,
                                  writer.folders);
}

TEST(CheckNewerConsolidations, ComparesTheStampOfEveryDirectoryConsolidation) {
  // The same checks run once with the ".qb" folder and once with the legacy layout.
  for (const auto folders : {AttributeCodec::SidefileFolders{AttributeCodec::QB_FOLDER, true},
                             AttributeCodec::LegacyFolders}) {
    sidefile_test::FolderWriter writer;
    writer.folders = folders;
    EXPECT_FALSE(Newer(writer, 0)) << "no consolidation at all";
    // The partial is stamped far later (90000 s) than any time asked about, yet still gives false.
    writer.AddPartial({Directory::State("f0", 90000, 1)}, 90000000);
    EXPECT_FALSE(Newer(writer, 0)) << "a partial consolidation never counts";
    // Listing times are in milliseconds, here the stamp times 1000.
    writer.AddConsolidation(TableAt(7200, 2), 7200000);
    writer.AddConsolidation(TableAt(10800, 3), 10800000);
    EXPECT_TRUE(Newer(writer, 10800)) << "equal stamps count";
    // 9000 lies between the stamps 7200 and 10800, so only the second table satisfies it; the
    // answer must not depend on which one the scan meets first.
    EXPECT_TRUE(Newer(writer, 9000)) << "whichever comes first in hash order";
    EXPECT_FALSE(Newer(writer, 10801));
  }
}

TEST(CheckNewerConsolidations, AnIncompleteConsolidationCountsAsStampedZero) {
  sidefile_test::FolderWriter writer;
  // With names capped at 300 characters the 40-row table is cut into several parts, which the
  // following assertion checks.
  writer.max_len = 300;  // many parts
  writer.AddConsolidation(TableAt(7200, 40), 7200000);
  ASSERT_GT(writer.records.size(), 2u);
  EXPECT_TRUE(Newer(writer, 7200));
  // Removing a middle part leaves the consolidation incomplete, so it counts as stamped 0: asking
  // for 1 fails and asking for 0 succeeds (0 >= 0).
  writer.records.erase(writer.records.begin() + 1);
  EXPECT_FALSE(Newer(writer, 1));
  EXPECT_TRUE(Newer(writer, 0));
}

TEST(CheckNewerConsolidations, OnlyNamesDirectlyBelowTheFolderCount) {
  sidefile_test::FolderWriter writer;
  writer.AddConsolidation(TableAt(7200, 2), 7200000);
  for (auto& record : writer.records) {
    // "d/.qb/x/M/..." is not the folder's consolidation.
    std::string text = record->Uri().str();
    // Each part's URI gets "/x" inserted before "/M/", moving it one level deeper, and is listed
    // again at the same time.
    text.insert(text.find("/M/"), "/x");
    record = sidefile_test::Listed(text, 7200000);
  }
  // The bare "M/" folder name and an "M/00" name that does not parse are added as well; neither
  // may count.
  writer.List(writer.Folder() + "M/", 7200000);
  writer.List(writer.Folder() + "M/00", 7200000);  // unreadable
  EXPECT_FALSE(Newer(writer, 0));
}

}  // namespace
}  // namespace merge_test
