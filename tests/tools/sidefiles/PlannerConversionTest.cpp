// tamo-sidefiles on listings whose sidefiles the project's own writers
// named: the plans it prints, their counts and errors, and that every plan
// it calls "todo" is complete once carried out.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeStoreViews.h"
#include "Convergence.h"
#include "RunTool.h"
#include "SidefileListing.h"

namespace {

using listing_test::BucketLine;
using listing_test::DirectoryListing;
using listing_test::EntryAttributes;
using listing_test::Folder;
using sidefiles_test::ExpectConverges;
using sidefiles_test::ParsePlan;
using sidefiles_test::PlanBlock;
using sidefiles_test::RunTool;

const std::string kBucket = "s3://bk";
const std::string kLegacy(AttributeCodec::LEGACY_FOLDER);

// Written well before the planning time, so listing times never lower them.
constexpr time_t kWritten = 1600000000;

EntryAttributes Owner(uint32_t uid, time_t ctime = 0) {
  EntryAttributes attributes;
  attributes.uid = uid;
  attributes.ctime_sec = ctime;
  return attributes;
}

PlanBlock PlanOf(const std::string& listing, const std::vector<std::string>& args = {}) {
  const sidefiles_test::ToolRun run = RunTool(listing, args);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<PlanBlock> blocks = ParsePlan(run.out);
  EXPECT_EQ(blocks.size(), 1u) << run.out;
  return blocks.empty() ? PlanBlock() : blocks.front();
}

bool AllIn(const std::vector<std::string>& keys, const std::string& folder) {
  for (const std::string& key : keys) {
    if (!key.starts_with(folder)) return false;
  }
  return true;
}

// Every kind of legacy sidefile in one directory.
DirectoryListing EveryKind() {
  DirectoryListing d(kBucket, "projects/");
  for (const char* name : {"a", "b", "c", "d", "e", "f", "link", "hard", "orig"}) {
    d.File(name, 1000);
  }
  d.Subdir("sub+", 1000);
  d.Subdir("sub-", 1000);
  EntryAttributes with_acl = Owner(7, kWritten - 50);
  with_acl.acl = "user::rwx,group::r-x,other::---";
  with_acl.default_acl = with_acl.acl;
  d.Single("a", with_acl, kWritten);
  d.Single("b", Owner(8), kWritten + 1);
  // Entries that share a second are written as one partial consolidation.
  d.Partial({{"c", Owner(9)}, {"d", with_acl}}, kWritten + 2);
  d.Consolidation({{"e", Owner(10)}, {"f", Owner(11)}}, kWritten + 3);
  d.Symlink("link", "../target", kWritten);
  d.Original("orig", 42, {"hard"}, kWritten);
  d.HardLink("hard", "orig", 42, kWritten);
  d.SubdirMarker("sub+", true, 1000);
  d.SubdirMarker("sub-", true, 1000);
  d.SubdirMarker("sub-", false, 2000);  // the newer marker decides
  d.OwnMarker(1000);
  return d;
}

TEST(PlannerConversion, EveryKindOfLegacySidefileIsPlannedAndConverges) {
  const DirectoryListing d = EveryKind();
  const std::vector<PlanBlock> plan = ExpectConverges(BucketLine(kBucket) + d.Text());
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].status, "todo");
  // Six entries, one ACL text, the symbolic link, the hard link and its
  // original with one back link, two subdirectory markers and the own one.
  EXPECT_EQ(plan[0].count, "6\t1\t3\t1\t3");
  EXPECT_TRUE(AllIn(plan[0].create, "projects/.qb/"));
  EXPECT_TRUE(plan[0].copy.empty());
  EXPECT_FALSE(plan[0].legacy.empty());
  EXPECT_TRUE(AllIn(plan[0].legacy, "projects/" + kLegacy + "/"));
}

TEST(PlannerConversion, SplitAtAndMaxPathShapeTheNamesButStillConverge) {
  const DirectoryListing d = EveryKind();
  const std::vector<std::string> args = {"--split-at", "20", "--max-path", "400"};
  const std::vector<PlanBlock> plan = ExpectConverges(BucketLine(kBucket) + d.Text(), args);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].status, "todo");
  for (const std::string& key : plan[0].create) {
    EXPECT_LE(key.size() + kBucket.size() + 1, 400u) << key;
  }
}

TEST(PlannerConversion, AFolderAlreadyConvertedIsDone) {
  DirectoryListing d(kBucket, "x/");
  d.File("a", 1000);
  d.Single("a", Owner(7), kWritten);
  d.Single("a", Owner(7), kWritten, Folder::Qb);
  d.Symlink("l", "t", kWritten);
  d.Symlink("l", "t", kWritten + 5, Folder::Qb);  // only the time differs
  const PlanBlock plan = PlanOf(BucketLine(kBucket) + d.Text());
  EXPECT_EQ(plan.status, "done");
  EXPECT_EQ(plan.count, "0\t0\t0\t0\t0");
  EXPECT_TRUE(plan.create.empty());
}

TEST(PlannerConversion, PartiallyConvertedDirectoriesPlanOnlyWhatDiffers) {
  DirectoryListing d(kBucket, "x/");
  for (const char* name : {"same", "changed", "orig", "h1", "h2"}) d.File(name, 1000);
  d.Single("same", Owner(7), kWritten, Folder::Qb);
  d.Single("changed", Owner(7), kWritten, Folder::Qb);
  d.Single("changed", Owner(8, kWritten + 10), kWritten + 10);  // newer in the legacy folder
  d.Original("orig", 5, {"h1", "h2"}, kWritten + 1);
  d.Original("orig", 5, {"h1"}, kWritten, Folder::Qb);
  d.HardLink("h1", "orig", 5, kWritten, Folder::Qb);
  d.HardLink("h2", "orig", 5, kWritten);
  // Deleted in the legacy folder after ".qb" got it: deleted in ".qb" too.
  d.Symlink("gone", "t", kWritten, Folder::Qb);
  d.DeletedLink("gone", kWritten + 1);
  d.OwnMarker(1000);
  d.OwnMarker(1000, Folder::Qb);
  const std::vector<PlanBlock> plan = ExpectConverges(BucketLine(kBucket) + d.Text());
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].status, "todo");
  // "changed"; the original again with one back link, "h2", the deletion.
  EXPECT_EQ(plan[0].count, "1\t0\t3\t1\t0");
}

// A deleted back link is one part whose chunk is two characters; with a
// small split_at the writer's '/' falls inside it. Every kind of link, live
// and deleted, with back links live and deleted, in either folder: the
// plan carries them over and ".qb" then reads the same links.
TEST(PlannerConversion, DeletedBackLinksStayDeletedAtEverySplitAt) {
  using namespace AttributeCodec;
  const std::vector<std::string> links = {
      kBucket + "/d/h H [/d/o] inode=7 back=",  kBucket + "/d/hs h [/d/os] inode=8 back=",
      kBucket + "/d/o f [] inode=7 back=/d/h;", kBucket + "/d/os s [../t] inode=8 back=/d/hs;",
      kBucket + "/d/s S [../t] inode=0 back=",
  };
  for (const Folder folder : {Folder::Legacy, Folder::Qb}) {
    for (size_t split_at = 20; split_at <= 40; ++split_at) {
      SCOPED_TRACE((folder == Folder::Qb ? ".qb" : "legacy") + std::string(" split_at ") +
                   std::to_string(split_at));
      Credentials creds;
      creds.split_at = split_at;
      DirectoryListing d(kBucket, "d/", creds);
      const struct {
        std::string name;
        std::string target;
        SymlinkType type;
        uint64_t inode;
      } written[] = {{"s", "../t", simple_symlink, 0},
                     {"h", "/d/o", hardlink_to_file, 7},
                     {"hs", "/d/os", hardlink_to_symlink, 8},
                     {"o", "", hardoriginal_file, 7},
                     {"os", "../t", hardoriginal_symlink, 8}};
      for (const auto& link : written) {
        d.File(link.name, 1000);
        d.Link(link.name, link.target, false, link.type, link.inode, kWritten, folder);
        // The same kind of link written and then deleted reads as nothing.
        d.Link(link.name + "-gone", link.target, false, link.type, link.inode, kWritten, folder);
        d.Link(link.name + "-gone", "", true, link.type, 0, kWritten + 1, folder);
      }
      for (const auto& [original, link] : {std::pair{"o", "h"}, std::pair{"os", "hs"}}) {
        d.BackLink(original, link, false, kWritten, folder);
        d.BackLink(original, "gone", false, kWritten, folder);
        d.BackLink(original, "gone", true, kWritten + 1, folder);
      }
      const std::string listing = BucketLine(kBucket) + d.Text();
      const std::vector<std::string> args = {"--split-at", std::to_string(split_at)};
      EXPECT_EQ(sidefiles_test::LinksRead(listing, "d/"), links);
      const std::vector<PlanBlock> plan = ExpectConverges(listing, args);
      ASSERT_EQ(plan.size(), 1u);
      EXPECT_EQ(plan[0].status, folder == Folder::Qb ? "done" : "todo");
      EXPECT_EQ(sidefiles_test::LinksRead(sidefiles_test::CarryOut(listing, plan), "d/"), links);
    }
  }
}

// Both folders show the legacy record when it is newer by its change time
// (its write time when it has none), but ".qb" alone folds a copy of it
// into the records it already has, by each record's own time and keeping
// every field any of them gives. When the copy cannot come out on top with
// exactly its own fields, no plan of new ".qb" objects reads the same, and
// the directory is refused rather than converted wrongly.
TEST(PlannerConversion, EntriesThatQbCannotBeMadeToReadAlikeAreRefused) {
  struct Case {
    const char* what;
    EntryAttributes legacy;
    time_t legacy_written;
    // Written at kWritten, kWritten + 120, ...
    std::vector<EntryAttributes> qb;
  };
  const std::vector<Case> cases = {
      {"a .qb record gives a change time the newer legacy record lacks",
       Owner(8),
       kWritten + 60,
       {Owner(7, kWritten - 100)}},
      {"the newest .qb record has no change time and orders after the copy",
       Owner(8, kWritten - 50),
       kWritten + 60,
       {Owner(7, kWritten - 100), Owner(7)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DirectoryListing d(kBucket, "x/");
    d.File("a", 1000);
    d.Single("a", c.legacy, c.legacy_written);
    for (size_t i = 0; i < c.qb.size(); ++i) {
      d.Single("a", c.qb[i], kWritten + time_t(i) * 120, Folder::Qb);
    }
    const PlanBlock plan = PlanOf(BucketLine(kBucket) + d.Text());
    EXPECT_EQ(plan.status, "error\tconverting " + kBucket + "/x/ would change what it reads: " +
                               "the attributes of the entry with hash " +
                               HashText(d.RecordHash("a")) + " differ");
    EXPECT_EQ(plan.count, "1\t0\t0\t0\t0");
  }
}

TEST(PlannerConversion, MarkersOfSubdirectories) {
  DirectoryListing d(kBucket, "m/");
  d.Subdir("plus", 1000);
  d.Subdir("minus", 1000);
  d.Subdir("in-qb", 1000);
  d.Subdir("unmarked", 1000);
  d.SubdirMarker("plus", true, 1000);
  d.SubdirMarker("minus", false, 1000);
  d.SubdirMarker("in-qb", true, 1000);
  d.SubdirMarker("in-qb", false, 1000, Folder::Qb);  // ".qb" decides, whatever its sign
  d.SubdirMarker("not-listed", true, 1000);
  const std::vector<PlanBlock> plan = ExpectConverges(BucketLine(kBucket) + d.Text());
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].count, "0\t0\t0\t0\t2");
  ASSERT_EQ(plan[0].create.size(), 2u);
  EXPECT_TRUE(plan[0].create[0].starts_with("m/.qb/E/+"));
  EXPECT_TRUE(plan[0].create[1].starts_with("m/.qb/E/-"));
}

TEST(PlannerConversion, EntriesNotDirectlyBelowTheDirectoryGetNoMarker) {
  DirectoryListing d(kBucket, "m/");
  d.SubdirMarker("deep", true, 1000);
  const std::string listing = BucketLine(kBucket) + "dir\tm/\no\tD\t1\tm/a/deep/\no\tD\t1\tm/\n" +
                              d.Text().substr(std::string("dir\tm/\n").size());
  const PlanBlock plan = PlanOf(listing);
  EXPECT_EQ(plan.status, "done");
  EXPECT_TRUE(plan.create.empty());
}

TEST(PlannerConversion, SyncInfoAtTheBucketRoot) {
  struct Case {
    std::string name;
    std::vector<uint64_t> legacy_ms;  // listing times, in listing order
    std::vector<uint64_t> qb_ms;
    bool copied;
  };
  // A key listed twice counts with its later record's time, older or not.
  const Case cases[] = {
      {"legacy newer", {2000}, {1000}, true},
      {"equal times", {2000}, {2000}, false},
      {".qb missing", {2000}, {}, true},
      {".qb newer", {1000}, {2000}, false},
      {"legacy listed twice, older last", {3000, 1000}, {2000}, false},
      {".qb listed twice, older last", {2000}, {3000, 1000}, true},
  };
  for (const Case& c : cases) {
    DirectoryListing root(kBucket, "");
    for (const uint64_t ms : c.legacy_ms) root.SyncInfo(ms);
    for (const uint64_t ms : c.qb_ms) root.SyncInfo(ms, Folder::Qb);
    const std::vector<PlanBlock> plan = ExpectConverges(BucketLine(kBucket) + root.Text());
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].status, c.copied ? "todo" : "done") << c.name;
    EXPECT_EQ(plan[0].count, c.copied ? "0\t0\t0\t0\t1" : "0\t0\t0\t0\t0") << c.name;
    if (c.copied) {
      ASSERT_EQ(plan[0].copy.size(), 1u);
      EXPECT_EQ(plan[0].copy[0].second, ".qb/N/.quill.berth.sync");
      EXPECT_EQ(plan[0].copy[0].first, plan[0].legacy.back());
    }
  }
  // Below the root the sync-info object is not looked at.
  DirectoryListing below(kBucket, "a/");
  below.Sidefile("a/" + kLegacy + "/N/.quill.berth.sync", 2000);
  EXPECT_EQ(PlanOf(BucketLine(kBucket) + below.Text()).status, "done");
}

TEST(PlannerConversion, RootWithEverythingConverges) {
  DirectoryListing root(kBucket, "");
  root.File("readme", 1000);
  root.Subdir("projects", 1000);
  root.Single("readme", Owner(3), kWritten);
  root.SubdirMarker("projects", true, 1000);
  root.OwnMarker(1000);
  root.SyncInfo(5000);
  const DirectoryListing projects = EveryKind();
  const std::vector<PlanBlock> plan =
      ExpectConverges(BucketLine(kBucket) + root.Text() + projects.Text());
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].count, "1\t0\t0\t0\t3");
  EXPECT_EQ(plan[0].copy.size(), 1u);
}

// A directory whose path leaves no room for ".qb" names.
std::string LongDirectory() {
  return std::string(150, 'p') + "/" + std::string(60, 'q') + "/";
}

TEST(PlannerConversion, ErrorsAreReportedAndTheRunGoesOn) {
  const std::vector<std::string> args = {"--max-path", "256"};
  const std::string root_text = kBucket + "/";

  DirectoryListing nothing_planned(kBucket, LongDirectory());
  nothing_planned.File("f", 1000);
  nothing_planned.Single("f", Owner(7), kWritten);
  const std::string hash = HashText(nothing_planned.RecordHash("f"));

  DirectoryListing wrapped(kBucket, LongDirectory());
  wrapped.File("f", 1000);
  wrapped.Single("f", Owner(7), kWritten);
  wrapped.OwnMarker(1000);

  DirectoryListing long_link(kBucket, std::string(220, 'l') + "/");
  long_link.Symlink("s", std::string(200, 't'), kWritten);
  long_link.OwnMarker(1000);

  DirectoryListing fine(kBucket, "ok/");
  fine.OwnMarker(1000);

  const sidefiles_test::ToolRun run = RunTool(BucketLine(kBucket) + nothing_planned.Text() +
                                                  wrapped.Text() + long_link.Text() + fine.Text(),
                                              args);
  EXPECT_EQ(run.status, 0);
  const std::vector<PlanBlock> plan = ParsePlan(run.out);
  ASSERT_EQ(plan.size(), 4u) << run.out;
  const std::string differs = "the attributes of the entry with hash " + hash + " differ";
  EXPECT_EQ(plan[0].status, "error\t" + differs);
  EXPECT_EQ(plan[0].count, "1\t0\t0\t0\t0");
  EXPECT_EQ(plan[1].status, "error\tconverting " + root_text + LongDirectory() +
                                " would change what it reads: " + differs);
  EXPECT_EQ(plan[1].create.size(), 1u);  // the own marker is still printed
  EXPECT_EQ(plan[2].status,
            "error\tthe link " + root_text + long_link.dir() + "s can't be written to .qb");
  EXPECT_TRUE(plan[2].create.empty());  // markers come after links
  EXPECT_EQ(plan[3].status, "todo");
}

// A directory of `n` files whose attributes a real directory would have: a
// few owners, groups and modes, change times scattered over a year.
std::vector<listing_test::NamedAttributes> RealDirectory(size_t n) {
  std::mt19937_64 random(n);
  std::vector<listing_test::NamedAttributes> entries;
  for (size_t i = 0; i < n; ++i) {
    EntryAttributes attributes;
    attributes.mode = random() % 2 ? 0644 : 0755;
    attributes.uid = uint32_t(1000 + random() % 3);
    attributes.gid = uint32_t(100 + random() % 3);
    attributes.ctime_sec = time_t(kWritten - 31536000 + random() % 31536000);
    attributes.ctime_nsec = long(random() % 1000000000);
    attributes.mtime_sec = attributes.ctime_sec - time_t(random() % 5000);
    entries.push_back({"file-" + std::to_string(i), attributes});
  }
  return entries;
}

// A consolidation whose compressed columns span many blocks is carried into
// ".qb" entry by entry as it was written, not merely as the planner reads it.
TEST(PlannerConversion, ALargeLegacyConsolidationIsCarriedIntoQbAsWritten) {
  DirectoryListing d(kBucket, "big/");
  const std::vector<listing_test::NamedAttributes> entries = RealDirectory(60000);
  for (const auto& entry : entries) d.File(entry.name, 1000);
  d.Consolidation(entries, kWritten);
  const std::string listing = BucketLine(kBucket) + d.Text();
  const sidefiles_test::ToolRun run = RunTool(listing);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<PlanBlock> plan = ParsePlan(run.out);
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_EQ(plan[0].status, "todo");
  EXPECT_EQ(plan[0].count, std::to_string(entries.size()) + "\t0\t0\t0\t0");

  const SidefileView qb = sidefiles_test::QbViewAfter(listing, plan, "big/");
  size_t wrong = 0;
  std::string first;
  for (const auto& [name, want] : entries) {
    const auto found = qb.attrs.find(d.RecordHash(name));
    const bool same = found != qb.attrs.end() &&
                      (found->second.attribs.st_mode & 07777) == want.mode &&
                      found->second.attribs.st_uid == want.uid &&
                      found->second.attribs.st_gid == want.gid &&
                      found->second.attribs.st_ctim.tv_sec == want.ctime_sec &&
                      found->second.attribs.st_ctim.tv_nsec == want.ctime_nsec &&
                      found->second.attribs.st_mtim.tv_sec == want.mtime_sec &&
                      found->second.attribs.st_mtim.tv_nsec == want.mtime_nsec;
    if (!same && wrong++ == 0) first = name;
  }
  EXPECT_EQ(wrong, 0u) << "first: " << first;
}

// A legacy consolidation whose parts are all there but whose payload does
// not decode must not be planned as if its entries had no attributes: the
// caller would delete the only copy of them. One that lacks a part (its
// writer stopped half way) is read as it always was.
TEST(PlannerConversion, AWholeLegacyConsolidationThatDoesNotDecodeEndsInError) {
  const std::vector<listing_test::NamedAttributes> entries = RealDirectory(300);
  DirectoryListing whole(kBucket, "whole/");
  DirectoryListing partial(kBucket, "partial/");
  for (DirectoryListing* d : {&whole, &partial}) {
    for (const auto& entry : entries) d->File(entry.name, 1000);
    d->Single(entries[0].name, entries[0].attributes, kWritten - 10);
  }
  const std::vector<std::string> whole_keys = whole.CutConsolidation(entries, kWritten, 5);
  partial.CutConsolidation(entries, kWritten, 5, false);
  ASSERT_GT(whole_keys.size(), 1u);

  const sidefiles_test::ToolRun run =
      RunTool(BucketLine(kBucket) + whole.Text() + partial.Text());
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<PlanBlock> plan = ParsePlan(run.out);
  ASSERT_EQ(plan.size(), 2u) << run.out;
  EXPECT_EQ(plan[0].status, "error\ta legacy payload that does not decode: " + whole_keys[0]);
  EXPECT_TRUE(plan[0].create.empty());
  EXPECT_EQ(plan[1].status, "todo");  // the single-attribute entry alone
  EXPECT_EQ(plan[1].count, "1\t0\t0\t0\t0");
}

// The sample listing of the README shows every kind of line, and its
// plans are complete.
TEST(PlannerConversion, SampleListingConverges) {
  std::ifstream file(std::string(TAMO_SOURCE_DIR) + "/examples/listing.tsv", std::ios::binary);
  ASSERT_TRUE(file);
  const std::string listing((std::istreambuf_iterator<char>(file)), {});
  size_t creates = 0, copies = 0, todo = 0;
  for (const PlanBlock& block : ExpectConverges(listing)) {
    creates += block.create.size();
    copies += block.copy.size();
    todo += block.status == "todo";
  }
  EXPECT_GT(creates, 0u);
  EXPECT_EQ(copies, 1u);
  EXPECT_EQ(todo, 3u);
}

}  // namespace
