#include "ClientFS/AttributeCodecMergeSelection.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "MergeTestSupport.h"

namespace merge_test {
namespace {

constexpr time_t NOW = 1700011800;  // the bound is 1700009700
const int64_t BOUND = BoundAt(NOW);

// The classification of a directory's sidefiles at NOW.
struct Selection {
  std::set<CloudUri> to_delete, if_consolidated, merged_files;
  AttributeCodec::AclFiles acls;
  std::vector<Attributes> to_merge;

  explicit Selection(const Directory& dir) {
    const sidefile_test::FixedClock clock(NOW);
    AttributeCodec::GetEntriesToDeleteOrMerge(Parser(), dir.entries, dir.writer.records, to_delete,
                                              if_consolidated, acls, to_merge, merged_files,
                                              uint64_t(BOUND), dir.writer.folders);
  }
};

class MergeSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"f0", "f1", "f2"}) dir.Entry(name);
  }
  Directory dir;
};

TEST_F(MergeSelection, SupersededStatesGoAtOnceAndTheNewestIsMerged) {
  const auto a = dir.Write(Directory::State("f0", BOUND - 300, 1, 0600));
  const auto b = dir.Write(Directory::State("f0", BOUND - 200, 2, 0640));
  const auto c = dir.Write(Directory::State("f0", BOUND - 100, 3, 0644));
  const Selection s(dir);
  EXPECT_TRUE(AllIn(a, s.to_delete) && AllIn(b, s.to_delete));
  EXPECT_TRUE(AllIn(c, s.if_consolidated) && NoneIn(c, s.to_delete));
  ASSERT_EQ(s.to_merge.size(), 1u);
  EXPECT_EQ(s.to_merge[0].attribs.st_uid, 3u);
  EXPECT_EQ(s.to_merge[0].record_hash, HashOf("f0"));
}

TEST_F(MergeSelection, RecentStatesStayUntilTheyAreOlderThanTheCleanAge) {
  const auto old = dir.Write(Directory::State("f0", NOW - 60, 1, 0600));
  const auto young = dir.Write(Directory::State("f0", NOW - 8, 2, 0640));
  const auto newest = dir.Write(Directory::State("f0", NOW - 5, 3, 0644));
  const Selection s(dir);
  EXPECT_TRUE(AllIn(old, s.to_delete));
  EXPECT_TRUE(NoneIn(young, s.to_delete) && NoneIn(newest, s.to_delete));
  EXPECT_TRUE(s.if_consolidated.empty());
  EXPECT_TRUE(s.to_merge.empty());
}

// The read path folds field by field: an older state whose field no newer
// state carries still shows, so it must be merged, not deleted.
TEST_F(MergeSelection, AStateWithFieldsNoNewerStateCarriesIsMergedNotDeleted) {
  const auto mode_only = dir.Write(Directory::State("f0", BOUND - 300, std::nullopt, 0600));
  const auto uid_only = dir.Write(Directory::State("f0", BOUND - 200, 7));
  const Selection s(dir);
  EXPECT_TRUE(NoneIn(mode_only, s.to_delete));
  EXPECT_TRUE(AllIn(mode_only, s.if_consolidated) && AllIn(uid_only, s.if_consolidated));
  ASSERT_EQ(s.to_merge.size(), 2u);
  EXPECT_EQ(s.to_merge[0].attribs.st_mode, 0600u);
  EXPECT_EQ(s.to_merge[1].attribs.st_uid, 7u);
}

TEST_F(MergeSelection, ANewerDeletionWipesOlderStatesAndIsItselfMerged) {
  const auto before = dir.Write(Directory::State("f0", BOUND - 300, 1, 0600));
  const auto deletion = dir.Write(Directory::State("f0", BOUND - 200), true);
  const auto after = dir.Write(Directory::State("f0", BOUND - 100, 2));
  const Selection s(dir);
  EXPECT_TRUE(AllIn(before, s.to_delete));
  EXPECT_TRUE(AllIn(deletion, s.if_consolidated) && AllIn(after, s.if_consolidated));
  ASSERT_EQ(s.to_merge.size(), 2u);
  EXPECT_EQ(s.to_merge[0].mask, 0);
  EXPECT_EQ(s.to_merge[1].attribs.st_uid, 2u);
}

// Of two states at one time the read path keeps the first inserted; the
// merge must take over the same one.
TEST_F(MergeSelection, AtEqualTimesTheStateTheReadPathKeepsIsMerged) {
  dir.Write(Directory::State("f0", BOUND - 100, 1, std::nullopt, BOUND - 500));
  dir.Write(Directory::State("f0", BOUND - 90, 2, std::nullopt, BOUND - 500));
  const Selection s(dir);
  ASSERT_EQ(s.to_merge.size(), 1u);
  EXPECT_EQ(s.to_merge[0].attribs.st_uid, dir.Read().Of("f0")->attribs.st_uid);
}

TEST_F(MergeSelection, PartialConsolidationsGoWholeOrNotAtAll) {
  // No listed object: goes at once.
  size_t from = dir.writer.records.size();
  dir.Partial({Directory::State("gone", BOUND - 900, 1), Directory::State("gone2", BOUND - 900, 2)},
              BOUND - 900);
  const auto unlisted = dir.FilesSince(from);
  // One entry at the bound: stays, and so does the ACL it names.
  const std::string acl = dir.Acl("user::rwx", BOUND - 900);
  from = dir.writer.records.size();
  dir.Partial({Directory::State("f0", BOUND - 900, 1, std::nullopt, std::nullopt, acl),
               Directory::State("f1", BOUND, 2)},
              BOUND);
  const auto recent = dir.FilesSince(from);
  const Selection s(dir);
  EXPECT_TRUE(AllIn(unlisted, s.to_delete));
  EXPECT_TRUE(NoneIn(recent, s.to_delete) && NoneIn(recent, s.if_consolidated));
  EXPECT_TRUE(s.to_merge.empty());
  EXPECT_TRUE(s.acls.empty());
}

// A partial consolidation before the bound holds an entry of f1 that comes
// after a state of f1 which stays: deleting it would lose that entry.
TEST_F(MergeSelection, APartialConsolidationWithAnEntryThatCannotBeMergedStays) {
  size_t from = dir.writer.records.size();
  dir.Partial({Directory::State("f0", BOUND - 400, 1, std::nullopt, BOUND - 400),
               Directory::State("f1", BOUND - 400, 2, std::nullopt, BOUND - 400)},
              BOUND - 400);
  const auto old_partial = dir.FilesSince(from);
  from = dir.writer.records.size();
  dir.Partial({Directory::State("f1", NOW - 60, 3, std::nullopt, BOUND - 450),
               Directory::State("f2", NOW - 60, 4)},
              NOW - 60);
  const Selection s(dir);
  EXPECT_TRUE(NoneIn(old_partial, s.if_consolidated) && NoneIn(old_partial, s.to_delete));
  EXPECT_TRUE(s.to_merge.empty());
}

TEST_F(MergeSelection, UnusedAclsGoUnlessQbCannotTellThemApart) {
  for (const bool qb : {true, false}) {
    SCOPED_TRACE(qb ? ".qb" : "legacy");
    Directory d;
    d.Entry("f0");
    if (!qb) d.writer.folders = AttributeCodec::LegacyFolders;
    const std::string used = d.Acl("user::rwx", BOUND - 900);
    const std::string unused = d.Acl("group::r--", BOUND - 900);
    // A payload without the length prefix that the stores write.
    const std::string raw_hash = "\x01\x02\x03\x04";
    const std::string prefix = d.writer.Folder() + "A/";
    for (const std::string& part : AttributeCodec::ACLToFilenames(
             "no prefix", prefix.size(), raw_hash, 250, 1015, d.writer.alphabet())) {
      d.writer.List(prefix + part, uint64_t(BOUND - 900) * 1000);
    }
    // In ".qb" the record hash of a single-attribute name has 26 characters:
    // it must still be read as the listed object's.
    d.Write(Directory::State("f0", BOUND - 100, 1, std::nullopt, std::nullopt, used));
    const Selection s(d);
    EXPECT_FALSE(s.acls.contains(used));
    EXPECT_TRUE(s.acls.contains(unused));
    EXPECT_EQ(s.acls.contains(raw_hash), !qb);
    EXPECT_EQ(s.to_merge.size(), 1u);
  }
}

TEST_F(MergeSelection, SingleAttributesOfObjectsNotListedGoAtOnce) {
  const auto gone = dir.Write(Directory::State("gone", NOW - 5, 1));
  const auto sub = dir.Write(Directory::State("sub/", BOUND - 100, 1));
  dir.Entry("sub/");
  const Selection s(dir);
  EXPECT_TRUE(AllIn(gone, s.to_delete));
  EXPECT_TRUE(AllIn(sub, s.if_consolidated)) << "a listed directory is like any listed object";
}

}  // namespace
}  // namespace merge_test
