#include "ClientFS/AttributeCodecMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "MergeTestSupport.h"
#include "support/DirectoryRecords.h"

namespace merge_test {
namespace {

constexpr time_t NOW = 1700011800;  // the bound is 1700009700
const int64_t BOUND = BoundAt(NOW);
const std::vector<std::string> NAMES = {"f0", "f1", "f2"};

size_t Entries(const MergeResult& m) {
  return m.hashes_to_write.size() / 16;
}

class ConsolidationMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& name : NAMES) dir.Entry(name);
  }
  // A directory consolidation of f0 and f1, made by a merge an hour ago.
  MergeResult Consolidated() {
    dir.Write(Directory::State("f0", BOUND - 4000, 1, 0600));
    dir.Write(Directory::State("f1", BOUND - 4000, 2, 0640));
    MergeResult m = dir.MergeAndCheck(NOW - 3600, NAMES);
    EXPECT_EQ(m.result, uint64_t(BOUND - 3600));
    return m;
  }
  Directory dir;
};

TEST_F(ConsolidationMerge, ALoneCandidateWithoutConsolidationIsNotMerged) {
  const auto files = dir.Write(Directory::State("f0", BOUND - 100, 1));
  const MergeResult m = dir.MergeAndCheck(NOW, NAMES);
  EXPECT_EQ(m.result, 0u);
  EXPECT_TRUE(dir.Listed(files));
}

TEST_F(ConsolidationMerge, TwoObjectsMakeANewConsolidation) {
  for (const bool qb : {true, false}) {
    SCOPED_TRACE(qb ? ".qb" : "legacy");
    Directory d;
    for (const std::string& name : NAMES) d.Entry(name);
    if (!qb) d.writer.folders = AttributeCodec::LegacyFolders;
    const auto a = d.Write(Directory::State("f0", BOUND - 100, 1, 0600));
    const auto b = d.Write(Directory::State("f1", BOUND - 100, 2));
    const MergeResult m = d.MergeAndCheck(NOW, NAMES);
    EXPECT_EQ(m.result, uint64_t(BOUND));
    EXPECT_FALSE(m.to_create.empty());
    EXPECT_EQ(Entries(m), 2u);
    EXPECT_TRUE(AllIn(a, m.if_successful) && AllIn(b, m.if_successful));
    EXPECT_FALSE(d.Listed(a) || d.Listed(b));
  }
}

TEST_F(ConsolidationMerge, AnOlderCandidateLeavesTheEntrysValuesButGoes) {
  Consolidated();
  // Changed before the consolidation was stamped, written only now.
  const auto late = dir.Write(Directory::State("f0", BOUND - 100, 9, std::nullopt, BOUND - 5000));
  const MergeResult m = dir.MergeAndCheck(NOW, NAMES);
  EXPECT_EQ(m.result, uint64_t(BOUND));
  EXPECT_TRUE(AllIn(late, m.if_successful));
  EXPECT_EQ(dir.Read().Of("f0")->attribs.st_uid, 1u);
}

TEST_F(ConsolidationMerge, AConsolidationOfDeletedObjectsIsReplacedByNone) {
  const MergeResult old = Consolidated();
  dir.entries.resize(1);  // only the directory itself is listed
  const MergeResult m = dir.Merge(NOW);
  EXPECT_EQ(m.result, uint64_t(BOUND));
  EXPECT_TRUE(m.to_create.empty());
  for (const std::string& name : old.to_create) {
    EXPECT_TRUE(m.if_successful.contains(sidefile_test::Uri(name)));
  }
}

TEST_F(ConsolidationMerge, AnEntryListedAgainAfterTheStampIsRecoveredAndRestamped) {
  const MergeResult old = Consolidated();
  // f0 is rewritten after the consolidation's stamp: the read path no longer
  // matches its truncated hash until the merge stores the whole one again.
  dir.entries[1] = sidefile_test::Listed(BUCKET + DIR + "f0", uint64_t(BOUND - 1000) * 1000);
  EXPECT_EQ(dir.Read().Of("f0"), nullptr);
  const MergeResult m = dir.Merge(NOW);
  EXPECT_EQ(m.result, uint64_t(BOUND));
  dir.CarryOut(m, NOW);
  ASSERT_NE(dir.Read().Of("f0"), nullptr);
  EXPECT_EQ(dir.Read().Of("f0")->attribs.st_uid, 1u);

  // Without the stored hashes nothing can be restamped.
  Directory again;
  again.writer = dir.writer;
  again.entries = dir.entries;
  again.entries[1] = sidefile_test::Listed(BUCKET + DIR + "f0", uint64_t(NOW - 60) * 1000);
  const MergeResult lost = again.Merge(NOW + 3600);
  EXPECT_EQ(lost.result, 0u);
  EXPECT_TRUE(lost.if_successful.empty());
  (void)old;
}

TEST_F(ConsolidationMerge, NamesThatDoNotFitMakeNoConsolidation) {
  dir.Write(Directory::State("f0", BOUND - 100, 1));
  dir.Write(Directory::State("f1", BOUND - 100, 2));
  dir.writer.max_len = 12;
  const MergeResult m = dir.Merge(NOW);
  EXPECT_EQ(m.result, 0u);
  EXPECT_TRUE(m.to_create.empty());
}

TEST_F(ConsolidationMerge, TheDirectoryAndItsFolderAreNotEntries) {
  dir.entries.push_back(sidefile_test::Listed(BUCKET + DIR + ".qb/", 1000, 'D'));
  dir.Write(Directory::State("f0", BOUND - 100, 1));
  dir.Write(Directory::State("f1", BOUND - 100, 2));
  const MergeResult m = dir.MergeAndCheck(NOW, NAMES);
  EXPECT_EQ(Entries(m), 2u);
}

// A deletion folded into the consolidation must stay a deletion: older
// fields must not come back.
TEST_F(ConsolidationMerge, ADeletionIsMergedAsADeletion) {
  Consolidated();
  dir.Write(Directory::State("f0", BOUND - 200), true);
  const MergeResult m = dir.MergeAndCheck(NOW, NAMES);
  EXPECT_EQ(m.result, uint64_t(BOUND));
  EXPECT_EQ(dir.Read().Of("f0")->mask, 0);
  // A candidate newer than the deletion brings back none of the older fields.
  dir.Write(Directory::State("f0", BOUND + 3400, 5));
  dir.MergeAndCheck(NOW + 3600, NAMES);
  EXPECT_EQ(dir.Read().Of("f0")->mask, AttributeCodec::USER_BIT);
}

// The consolidation is rewritten anyway (its only entry's object is gone):
// the lone new candidate, whose sidefile goes, must be in it.
TEST_F(ConsolidationMerge, ALoneCandidateGoesIntoAConsolidationThatIsRewritten) {
  dir.Write(Directory::State("gone", BOUND - 4000, 1));
  dir.Write(Directory::State("f1", BOUND - 4000, 2));
  dir.entries.push_back(sidefile_test::Listed(BUCKET + DIR + "gone", 1000));
  dir.MergeAndCheck(NOW - 3600, NAMES);
  dir.entries.pop_back();
  dir.entries.erase(dir.entries.begin() + 2);  // f1 goes as well
  const auto files = dir.Write(Directory::State("f0", BOUND - 100, 3));
  const MergeResult m = dir.MergeAndCheck(NOW, {"f0"});
  EXPECT_EQ(m.result, uint64_t(BOUND));
  EXPECT_EQ(Entries(m), 1u);
  EXPECT_FALSE(dir.Listed(files));
  EXPECT_EQ(dir.Read().Of("f0")->attribs.st_uid, 3u);
}

// A new consolidation that comes out exactly as the one it replaces has its
// names: they must not be deleted.
TEST_F(ConsolidationMerge, AConsolidationRewrittenUnchangedKeepsItsParts) {
  dir.Write(Directory::State("f0", BOUND - 200, 1));
  dir.Write(Directory::State("f1", BOUND - 200, 2));
  const MergeResult first = dir.MergeAndCheck(NOW, NAMES);
  dir.Write(Directory::State("f0", BOUND - 100, 1));
  const MergeResult second = dir.MergeAndCheck(NOW + 10, NAMES);
  ASSERT_EQ(second.result, uint64_t(BOUND));
  EXPECT_EQ(second.to_create, first.to_create);
  for (const std::string& name : second.to_create) {
    EXPECT_TRUE(dir.Listed({sidefile_test::Uri(name)}));
  }
}

// An object listed after the new stamp keeps its whole hash, or the read path
// would not find its entry.
TEST_F(ConsolidationMerge, AnObjectListedAfterTheStampKeepsItsWholeHash) {
  dir.entries[1] = sidefile_test::Listed(BUCKET + DIR + "f0", uint64_t(NOW - 100) * 1000);
  dir.Write(Directory::State("f0", BOUND - 100, 1, std::nullopt, BOUND - 100));
  dir.Write(Directory::State("f1", BOUND - 100, 2));
  const MergeResult m = dir.MergeAndCheck(NOW, NAMES);
  EXPECT_EQ(m.result, uint64_t(BOUND));
}

TEST_F(ConsolidationMerge, ABoundBeforeTheFirstStoredUnitMakesNothing) {
  dir.Write(Directory::State("f0", 100, 1));
  dir.Write(Directory::State("f1", 100, 2));
  EXPECT_EQ(dir.Merge(NOW, 299).result, 0u);
}

// Once its writer is merged, an ACL payload is named by the consolidation
// alone, which keeps it. A payload that no object names any more goes, but
// not while the stored consolidation still names it: no stored sidefile is
// left naming a missing ACL, even when the new consolidation never arrives.
TEST_F(ConsolidationMerge, AnAclPayloadGoesOnceNoObjectOrStoredConsolidationNamesIt) {
  for (const bool qb : {true, false}) {
    SCOPED_TRACE(qb ? ".qb" : "legacy");
    Directory d;
    for (const std::string& name : NAMES) d.Entry(name);
    if (!qb) d.writer.folders = AttributeCodec::LegacyFolders;
    const auto acl = [&d](const std::string& text, time_t listed) {
      const size_t from = d.writer.records.size();
      const std::string hash = d.Acl(text, listed);
      return std::pair{hash, d.FilesSince(from)};
    };
    const auto [kept, kept_files] = acl("user::rwx", BOUND - 4000);
    const auto [replaced, replaced_files] = acl("group::r--", BOUND - 4000);
    d.Write(Directory::State("f0", BOUND - 4000, 1, std::nullopt, std::nullopt, kept));
    d.Write(Directory::State("f1", BOUND - 4000, 2, std::nullopt, std::nullopt, replaced));
    const MergeResult first = d.MergeAndCheck(NOW - 3600, NAMES);
    ASSERT_EQ(first.result, uint64_t(BOUND - 3600));
    EXPECT_TRUE(NoneIn(kept_files, first.to_delete) && NoneIn(replaced_files, first.to_delete));

    // f1 moves to another ACL; f0's is now named by the consolidation only.
    const auto [successor, successor_files] = acl("other::---", BOUND - 100);
    d.Write(Directory::State("f1", BOUND - 100, 2, std::nullopt, std::nullopt, successor));
    const Reading before = d.Read();
    const MergeResult second = d.Merge(NOW);
    ASSERT_EQ(second.result, uint64_t(BOUND));
    EXPECT_TRUE(NoneIn(kept_files, second.to_delete));
    EXPECT_TRUE(NoneIn(successor_files, second.to_delete));
    EXPECT_TRUE(NoneIn(replaced_files, second.to_delete)) << "the stored consolidation names it";
    // What goes at once must not change a reading, stored or not.
    Directory never_stored = d;
    MergeResult deletions_only = second;
    deletions_only.result = 0;
    never_stored.CarryOut(deletions_only, NOW);
    d.CarryOut(second, NOW);
    for (const std::string& name : NAMES) {
      EXPECT_TRUE(SameReading(name, before, never_stored.Read()));
      EXPECT_TRUE(SameReading(name, before, d.Read()));
    }

    d.Write(Directory::State("f2", BOUND + 3500, 3));
    const MergeResult third = d.MergeAndCheck(NOW + 3600, NAMES);
    EXPECT_EQ(third.result, uint64_t(BOUND + 3600));
    EXPECT_TRUE(AllIn(replaced_files, third.to_delete));
    EXPECT_TRUE(NoneIn(kept_files, third.to_delete) && NoneIn(successor_files, third.to_delete));
    EXPECT_TRUE(d.Listed(kept_files) && d.Listed(successor_files));
    EXPECT_FALSE(d.Listed(replaced_files));
  }
}

TEST(CombineWithConsolidated, FoldsCandidatesWithTheEntryOfTheirObject) {
  auto table =
      AttributeCodec::ConsolidationFromAttributes({Directory::State("f0", 1000, 1, 0600, 1000)});
  table->timestamp_sec = 1200;
  std::set<CloudUri> to_delete;
  std::vector<Attributes> to_merge = {Directory::State("f0", 1100, 7, std::nullopt, 900),
                                      Directory::State("f1", 1100, 8)};
  to_merge[0].first_uri = sidefile_test::Uri("s3://bk/d/.qb/x");
  EXPECT_TRUE(AttributeCodec::CombineWithConsolidated(table, to_merge, to_delete));
  ASSERT_EQ(table->masks.size(), 2u);
  // The candidate (ctime 900) comes before the entry (ctime 1000): the
  // entry's uid wins, the fields it lacks come from the candidate.
  EXPECT_EQ(table->GetAttribute(0).attribs.st_uid, 1u);
  EXPECT_EQ(table->GetAttribute(1).attribs.st_uid, 8u);
  EXPECT_EQ(to_merge.size(), 1u) << "only the appended entry";
  EXPECT_TRUE(to_delete.contains(sidefile_test::Uri("s3://bk/d/.qb/x")));

  auto empty = std::make_shared<AttributeCodec::ConsolidatedAttributes>();
  std::vector<Attributes> lone = {Directory::State("f1", 1100, 8)};
  EXPECT_FALSE(AttributeCodec::CombineWithConsolidated(empty, lone, to_delete));
  EXPECT_EQ(lone.size(), 1u);
  EXPECT_TRUE(empty->masks.empty());
}

TEST(DeleteObsoleteFromConsolidated, KeepsListedObjectsOnceInHashOrder) {
  auto table = AttributeCodec::ConsolidationFromAttributes(
      {Directory::State("f0", 1, 1), Directory::State("gone", 1, 2), Directory::State("f1", 1, 3),
       Directory::State("f0", 1, 4)});
  table->timestamp_sec = 600;
  Directory dir;
  dir.Entry("f0");
  dir.Entry("f1");
  dir.entries.push_back(sidefile_test::Listed(BUCKET + DIR + ".qb/gone", 1000));
  EXPECT_TRUE(AttributeCodec::DeleteObsoleteFromConsolidated(
      Parser(), dir.entries, table, sidefile_test::Uri(BUCKET + DIR), dir.writer.folders));
  ASSERT_EQ(table->hashes.size(), 2u);
  EXPECT_TRUE(table->hashes[0] < table->hashes[1]);
  EXPECT_EQ(table->timestamp_sec, 600);
  for (size_t i = 0; i < 2; ++i) {
    const uint32_t uid = table->GetAttribute(i).attribs.st_uid;
    EXPECT_EQ(uid, table->hashes[i] == AttributeCodec::Hash128(HashOf("f0")) ? 4u : 3u);
  }
  EXPECT_FALSE(AttributeCodec::DeleteObsoleteFromConsolidated(
      Parser(), dir.entries, table, sidefile_test::Uri(BUCKET + DIR), dir.writer.folders));
}

// A merge reads consolidations whose columns span many blocks and writes
// them anew: every entry must come out as it was written, not merely as the
// merge read it.
TEST_F(ConsolidationMerge, ManyBlockConsolidationsAreRewrittenAsWritten) {
  Directory big;
  std::vector<Attributes> written = records_test::DirectoryRecords(23000, 7);
  for (size_t i = 0; i < written.size(); ++i) {
    const std::string name = "e" + std::to_string(i);
    big.Entry(name);
    written[i].record_hash = HashOf(name);
    written[i].timestamp_nsec = (BOUND - 4000 - int64_t(i % 1000)) * NS;  // before the bound
  }
  big.Partial(written, BOUND - 4000);
  // How many entries of `written` do not read as written.
  const auto not_as_written = [&big, &written]() {
    const Reading reading = big.Read();
    size_t wrong = 0;
    for (const Attributes& want : written) {
      const auto found = reading.attributes.find(want.record_hash);
      const Attributes* got = found == reading.attributes.end() ? nullptr : &found->second;
      wrong += got == nullptr || got->attribs.st_uid != want.attribs.st_uid ||
               got->attribs.st_gid != want.attribs.st_gid ||
               got->attribs.st_mode != want.attribs.st_mode ||
               got->attribs.st_ctim.tv_nsec != want.attribs.st_ctim.tv_nsec ||
               got->attribs.st_mtim.tv_sec != want.attribs.st_mtim.tv_sec;
    }
    return wrong;
  };
  // The partial consolidation becomes the directory consolidation...
  MergeResult m = big.Merge(NOW - 3600);
  ASSERT_NE(m.result, 0u);
  big.CarryOut(m, NOW - 3600);
  EXPECT_EQ(not_as_written(), 0u);
  // ...which the next merge reads and writes again with one entry changed
  // (one that changed before the bound, so that the change is merged).
  size_t changed = 0;
  while (written[changed].attribs.st_ctim.tv_sec >= BOUND - 200) ++changed;
  const std::string name = "e" + std::to_string(changed);
  big.Write(Directory::State(name, BOUND - 100, 4242, std::nullopt, BOUND - 150));
  m = big.Merge(NOW);
  ASSERT_NE(m.result, 0u);
  big.CarryOut(m, NOW);
  EXPECT_EQ(big.Read().Of(name)->attribs.st_uid, 4242u);
  written.erase(written.begin() + changed);
  EXPECT_EQ(not_as_written(), 0u);
}

}  // namespace
}  // namespace merge_test
