/*
 * Checks consolidation and directory-marker resolution for single-folder stores and for the dual
 * store, using merge_test helpers and a FixedClock that sets the current time. Consolidate runs
 * ConsolidateFolder on kDir and gathers its outputs into a StoreMerge. DualConsolidation runs each
 * case once with the dual store writing ".qb" and once with it writing the legacy folder, through
 * a DualDirectory whose Written and Other sides follow the parameter. DualMarkers lists three
 * subdirectory objects and adds marker records encoded by either single-folder store before each
 * resolution call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeStoreDual.h"
#include "ClientFS/AttributeStoreLegacy.h"
#include "DualMergeTestSupport.h"

namespace merge_test {
namespace {

using sidefile_test::FixedClock;
using sidefile_test::Uri;

const LegacySidefileStore kQb({AttributeCodec::QB_FOLDER, true});
const LegacySidefileStore kLegacy({AttributeCodec::LEGACY_FOLDER, true});
const DualSidefileStore kMigration(false);
const Credentials kCreds;
const CloudUri kDir = Uri(BUCKET + DIR);

// result is the bound ConsolidateFolder returns, 0 when nothing was consolidated. The sets and
// list collect the names it plans to delete, delete on success, or create.
struct StoreMerge {
  uint64_t result = 0;
  std::set<CloudUri> to_delete, if_successful;
  std::vector<CloudUri> to_create;
  std::string hashes;
};

StoreMerge Consolidate(const AttributeStore& store, const Directory& dir,
                       const CloudList::TransportRecordList& records, uint64_t period,
                       uint64_t grace) {
  StoreMerge m;
  m.result =
      store.ConsolidateFolder(kDir, period, grace, Parser(), dir.entries, records, m.to_delete,
                              m.if_successful, m.to_create, nullptr, m.hashes, kCreds);
  return m;
}

TEST(StoreConsolidateFolder, BoundsTheMergeByThePeriodAndTheGrace) {
  Directory dir(1000);
  dir.Entry("f0");
  dir.Entry("f1");
  // Two single-attribute states at time 6000, both older than the bound reached below.
  dir.Single(Directory::State("f0", 6000, 1));
  dir.Single(Directory::State("f1", 6000, 2));
  {
    const FixedClock clock(7300);
    // With the clock at 7300, a period of 3600 and a grace of 300, the bound returned is 6900, and
    // both single records become deletable once the consolidation succeeds.
    const StoreMerge m = Consolidate(kQb, dir, dir.writer.records, 3600, 300);
    EXPECT_EQ(m.result, 6900u);
    ASSERT_FALSE(m.to_create.empty());
    EXPECT_EQ(m.hashes.size(), 32u);
    EXPECT_EQ(m.if_successful.size(), 2u);

    CloudList::TransportRecordList after = dir.writer.records;
    for (const CloudUri& name : m.to_create) after.push_back(sidefile_test::Listed(name.str()));
    // Once the created names are listed, a consolidation counts for a bound of 6900 but not for
    // 6901, and the dual store sees it as well.
    EXPECT_TRUE(kQb.CheckNewerConsolidations(after, kDir, 6900));
    EXPECT_FALSE(kQb.CheckNewerConsolidations(after, kDir, 6901));
    EXPECT_TRUE(kMigration.CheckNewerConsolidations(after, kDir, 6900));
  }
  // No period, or a bound that would lie before the epoch: nothing to do.
  const FixedClock early(100);
  EXPECT_EQ(Consolidate(kQb, dir, dir.writer.records, 0, 300).result, 0u);
  // At clock 100 a period of 3600 gives no valid bound, so the result is 0.
  EXPECT_EQ(Consolidate(kQb, dir, dir.writer.records, 3600, 300).result, 0u);
}

TEST(StoreConsolidateFolder, TheDualStoreTakesTheOtherFoldersDeletionsButNotItsAcls) {
  Directory legacy(1000);
  // This directory's records are written to the legacy folder, while kMigration consolidates only
  // .qb.
  legacy.writer.folders = {AttributeCodec::LEGACY_FOLDER, true};
  legacy.Entry("f0");
  legacy.Acl("user::rwx", 5000);  // named by nothing
  legacy.Single(Directory::State("f0", 5000, 1, 0600));
  const size_t superseded_end = legacy.writer.records.size();
  legacy.Single(Directory::State("f0", 5100, 2, 0640));
  const FixedClock clock(7300);
  const StoreMerge m = Consolidate(kMigration, legacy, legacy.writer.records, 3600, 300);
  EXPECT_EQ(m.result, 0u) << "nothing in the written folder";
  std::set<CloudUri> expected;
  for (size_t i = 0; i < superseded_end; ++i) {
    const CloudUri& uri = legacy.writer.records[i]->Uri();
    // Expected deletions are every record written before the newer f0 state, except ACL names
    // under "/A/". The ACL is named by nothing, yet it is kept.
    if (uri.str().find("/A/") == std::string::npos) expected.insert(uri);
  }
  EXPECT_EQ(m.to_delete, expected);
}

// The dual reader picks between the folders by time when a record has no
// change time, and a consolidation stamps its rows with the bound: both
// stores, the one writing ".qb" and the one writing the legacy folder.
class DualConsolidation : public ::testing::TestWithParam<bool> {
 protected:
  bool WritesLegacy() const { return GetParam(); }
  Directory& Written() { return dir.In(WritesLegacy()); }
  Directory& Other() { return dir.In(!WritesLegacy()); }

  static constexpr time_t NOW = 1700007300;
  // The bound computed from NOW by BoundAt; states are placed before or after it.
  const time_t bound = BoundAt(NOW);
  DualDirectory dir;
};

TEST_P(DualConsolidation, AnObjectTheOtherFolderShowsKeepsItsStatesOutOfTheMerge) {
  for (const char* name : {"f0", "f1", "f2"}) dir.Entry(name);
  // f0 in the written folder is older than f0 in the other folder (bound - 1000 against bound -
  // 500), so the reading of f0 is uid 2. The merge must leave f0's written names in place so that
  // this does not change.
  const std::vector<CloudUri> f0_written = Written().Write(Directory::State("f0", bound - 1000, 1));
  Written().Single(Directory::State("f1", bound - 1000, 3));
  Written().Single(Directory::State("f2", bound - 1000, 4));
  Other().Single(Directory::State("f0", bound - 500, 2));
  ASSERT_EQ(dir.Read().Of("f0")->attribs.st_uid, 2u);

  const MergeResult m = dir.MergeAndCheck(WritesLegacy(), NOW, {"f0", "f1", "f2"});
  EXPECT_EQ(dir.Read().Of("f0")->attribs.st_uid, 2u);
  // The rest of the folder is still consolidated.
  EXPECT_EQ(m.result, uint64_t(bound));
  EXPECT_FALSE(m.to_create.empty());
  EXPECT_TRUE(Written().Listed(f0_written));
}

TEST_P(DualConsolidation, NoConsolidationWhenRestampingAnExistingRowWouldChangeAReading) {
  dir.Entry("f0");
  dir.Entry("f1");
  Written().Single(Directory::State("f0", bound - 1000, 1));
  Written().Single(Directory::State("f1", bound - 1000, 3));
  // The first consolidation must succeed, so that a row for f0 already exists at the old bound.
  ASSERT_NE(dir.MergeAndCheck(WritesLegacy(), NOW, {"f0", "f1"}).result, 0u);
  // Newer than the consolidation just made, older than the next bound.
  Other().Single(Directory::State("f0", bound + 500, 2));
  const std::vector<CloudUri> f1_written = Written().Write(Directory::State("f1", bound + 600, 4));
  ASSERT_EQ(dir.Read().Of("f0")->attribs.st_uid, 2u);

  // At the later bound, restamping the existing f0 row would change what f0 reads as, so nothing
  // is consolidated and f1's newer names stay listed.
  const MergeResult m = dir.MergeAndCheck(WritesLegacy(), NOW + 3600, {"f0", "f1"});
  EXPECT_EQ(dir.Read().Of("f0")->attribs.st_uid, 2u);
  EXPECT_EQ(m.result, 0u);
  EXPECT_TRUE(Written().Listed(f1_written));
}

// false runs the dual store writing ".qb", and true runs it writing the legacy folder.
INSTANTIATE_TEST_SUITE_P(BothWrittenFolders, DualConsolidation, ::testing::Bool());

// The positive or negative marker URI that the given store encodes for subdirectory subdir of DIR.
CloudUri MarkerUri(const LegacySidefileStore& store, const std::string& subdir, bool positive) {
  CloudUriParts plus, minus;
  EXPECT_TRUE(store.EncodedDirMarkers(Parser().ParseUri(Uri(BUCKET + DIR + subdir + "/")), plus,
                                      minus, kCreds));
  const CloudUriParts& marker = positive ? plus : minus;
  return marker.UriOf(marker.Key());
}

class DualMarkers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three subdirectory objects, s1 to s3, each listed at 5000 ms.
    for (const char* name : {"s1", "s2", "s3"}) {
      objects.push_back(CloudList::MakeTransport('D', Uri(BUCKET + DIR + name + "/"), name, "", 0,
                                                 TimestampMs(5000)));
    }
  }
  void Mark(const LegacySidefileStore& store, const std::string& subdir, bool positive,
            uint64_t second) {
    markers.push_back(
        sidefile_test::Listed(MarkerUri(store, subdir, positive).str(), second * 1000));
  }
  CloudList::TransportRecordList objects, markers;
  std::vector<CloudUriParts> to_remove, to_add;
};

TEST_F(DualMarkers, ASubdirectoryIsAmbiguousOnlyWhenNeitherFolderDecidesIt) {
  // s1 is decided by a legacy positive marker and s2 by a .qb negative marker. s3 has no marker,
  // so it is the only ambiguous subdirectory.
  Mark(kLegacy, "s1", true, 100);
  Mark(kQb, "s2", false, 100);
  std::set<CloudUri> ambiguous;
  EXPECT_TRUE(kMigration.AmbiguousMarkerResolution(Parser().ParseUri(kDir), Parser(), objects,
                                                   markers, to_remove, ambiguous, kCreds));
  EXPECT_EQ(ambiguous, std::set<CloudUri>{Uri(BUCKET + DIR + "s3/")});
}

TEST_F(DualMarkers, TheOtherFoldersMarkerDecidesWhenTheWrittenOneHasNone) {
  Mark(kLegacy, "s1", false, 100);  // dead by the legacy folder alone
  Mark(kQb, "s2", true, 100);
  Mark(kLegacy, "s2", false, 200);  // the written folder's marker wins
  EXPECT_TRUE(kMigration.FilterDirectoriesAndGetMarkersToAdd(
      Parser().ParseUri(kDir), Parser(), to_add, objects, markers, {}, {}, kCreds));
  // s1 is filtered out and s2 and s3 remain. The written .qb folder gets a negative marker for s1,
  // copying the legacy folder's decision.
  std::vector<std::string> left;
  for (const auto& record : objects) left.push_back(record->object_name_);
  EXPECT_EQ(left, (std::vector<std::string>{"s2", "s3"}));
  EXPECT_EQ(to_add, std::vector<CloudUriParts>{Parser().ParseUri(MarkerUri(kQb, "s1", false))});
}

TEST_F(DualMarkers, AMarkerOfTheOtherFolderIsSupersededByOneOfTheWrittenFolder) {
  Mark(kLegacy, "s1", true, 100);
  Mark(kQb, "s1", true, 100);
  Mark(kLegacy, "s2", true, 100);
  std::set<CloudUri> if_not_concrete;
  EXPECT_TRUE(kMigration.CompleteMarkerResolution(kDir, Parser(), objects, markers, to_remove,
                                                  to_add, if_not_concrete, kCreds));
  const CloudUriParts legacy_s1 = Parser().ParseUri(MarkerUri(kLegacy, "s1", true));
  // s1 has markers in both folders, so its legacy marker is removed once. s2 has only a legacy
  // marker, which is kept.
  EXPECT_EQ(std::count(to_remove.begin(), to_remove.end(), legacy_s1), 1);
  EXPECT_EQ(std::count(to_remove.begin(), to_remove.end(),
                       Parser().ParseUri(MarkerUri(kLegacy, "s2", true))),
            0);
  // The written folder plans markers for every subdirectory it does not decide.
  EXPECT_EQ(to_add.size(), 2u);
}

}  // namespace
}  // namespace merge_test
