/*
 * Tests how attribute stores are chosen and used. They check that credential modes select one of
 * four shared stores, which are told apart by whether ".qb" is reserved and by the folders their
 * sync-info paths name. They check that SidefileStoreIn makes a new store on each call, and that
 * TakeFolderRecords moves a directory's folder records out of a listing. They check the order of
 * list and remove calls in RemoveAttributeListings, and the cache key of each directory. Test
 * tables spell the legacy folder as "<L>", and Real and Readable convert at the edges.
 */
#include "ClientFS/AttributeStoreSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SidefileTestSupport.h"

namespace {

using sidefile_test::BucketKeyParser;
using sidefile_test::Listed;
using sidefile_test::Uri;
using Mode = Credentials::PosixMode;

const std::string L(AttributeCodec::LEGACY_FOLDER);
const std::string kL = "<L>";  // the legacy name in test tables, for readable failures

// Test texts name the legacy folder "<L>".
std::string Real(std::string text) {
  // Every "<L>" becomes the real legacy folder name, so tables stay readable while the code under
  // test sees real keys.
  for (size_t at = text.find(kL); at != std::string::npos; at = text.find(kL, at)) {
    text.replace(at, kL.size(), L);
  }
  return text;
}
// This is the inverse of Real, applied to outputs so that failures print "<L>" instead of the real
// folder name.
std::string Readable(std::string text) {
  for (size_t at = text.find(L); at != std::string::npos; at = text.find(L, at)) {
    text.replace(at, L.size(), kL);
  }
  return text;
}

// Which of the four stores `store` behaves as: the sync-info objects name the
// folders it reads with the written one last, and only the legacy-only store
// treats ".qb" as an ordinary name.
std::string Behaviour(const AttributeStore& store) {
  // Only the legacy-only store answers false here, which is what the "plain .qb" entry in
  // kBehaviours expects.
  std::string text = store.IsInternalName(".qb") ? "reserves .qb;" : "plain .qb;";
  for (const CloudUri& path : store.SyncInfoPaths(Uri("s3://bk/"))) {
    text += " " + Readable(path.str().substr(8, path.str().find('/', 8) - 8));
  }
  return text;
}
// Sync-info folders are listed in the order the store reports them; rollback reads the legacy
// folder, then .qb, and writes the legacy folder last.
const std::map<std::string, std::string> kBehaviours = {
    {"legacy", "plain .qb; <L>"},
    {"qb", "reserves .qb; .qb"},
    {"migration", "reserves .qb; <L> .qb"},
    {"rollback", "reserves .qb; <L> .qb <L>"},
};

// Only posix and qb_tag are set; every other field keeps its default.
Credentials Modes(int posix, int qb_tag) {
  Credentials creds;
  creds.posix = Mode(posix);
  creds.qb_tag = Mode(qb_tag);
  return creds;
}

const AttributeStore& Canonical(const std::string& name) {
  // The map is built once, on first use. The stored pointers are compared by address in later
  // tests, so "same store" means the same shared instance. at() throws for a name not in this map.
  static const std::map<std::string, const AttributeStore*> stores = {
      {"legacy", &AttributeStoreFor(Modes(Credentials::Disabled, Credentials::Unknown))},
      {"qb", &AttributeStoreFor(Modes(Credentials::SidefilesEnforced, Credentials::Unknown))},
      {"migration",
       &AttributeStoreFor(Modes(Credentials::SidefilesMigrationEnforced, Credentials::Unknown))},
      {"rollback",
       &AttributeStoreFor(Modes(Credentials::SidefilesLegacyEnforced, Credentials::Unknown))},
  };
  return *stores.at(name);
}

// First in the file so that, run alone or first, the threads race to build
// the stores.
TEST(AttributeStoreFor, EveryThreadGetsTheSameStoreOfEachMode) {
  constexpr int kThreads = 16;
  const int modes[] = {Credentials::Refused, Credentials::SidefilesPermissive,
                       Credentials::SidefilesMigrationPermissive,
                       Credentials::SidefilesLegacyPermissive};
  std::vector<std::vector<const AttributeStore*>> seen(kThreads);
  // The latch releases all 16 threads together, so their first calls overlap while the stores may
  // still be under construction.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 100; ++round) {
        // Each thread records 400 pointers in mode order, so call k belongs to modes[k % 4], as
        // checked below.
        for (int mode : modes) seen[t].push_back(&AttributeStoreFor(Modes(mode, 0)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<const AttributeStore*> expected;
  for (int mode : modes) expected.push_back(&AttributeStoreFor(Modes(mode, 0)));
  // The four modes must give four distinct stores; otherwise the per-call check could pass with a
  // single store.
  EXPECT_EQ(std::set<const AttributeStore*>(expected.begin(), expected.end()).size(), 4u);
  for (int t = 0; t < kThreads; ++t) {
    for (size_t k = 0; k < seen[t].size(); ++k) {
      ASSERT_EQ(seen[t][k], expected[k % 4]) << "thread " << t << " call " << k;
    }
  }
}

TEST(AttributeStoreFor, TheFourStoresBehaveAsTheirModesNeed) {
  for (const auto& [name, behaviour] : kBehaviours) {
    EXPECT_EQ(Behaviour(Canonical(name)), behaviour) << name;
  }
}

TEST(AttributeStoreFor, EveryModeSelectsItsStoreFromPosixOrElseTheTag) {
  // Every value that is not a sidefile mode maps to the legacy store, including the out-of-range
  // values 13 and -2.
  const std::map<int, std::string> store_of_mode = {
      {Credentials::Refused, "legacy"},
      {Credentials::Unknown, "legacy"},
      {Credentials::Disabled, "legacy"},
      {Credentials::Enabled, "legacy"},
      {Credentials::GlobalSetting, "legacy"},
      {Credentials::EnabledWithMetadata, "legacy"},
      {Credentials::Permissive, "legacy"},
      {Credentials::PermissiveWithMetadata, "legacy"},
      {Credentials::SidefilesEnforced, "qb"},
      {Credentials::SidefilesPermissive, "qb"},
      {Credentials::SidefilesLegacyEnforced, "rollback"},
      {Credentials::SidefilesLegacyPermissive, "rollback"},
      {Credentials::SidefilesMigrationEnforced, "migration"},
      {Credentials::SidefilesMigrationPermissive, "migration"},
      {13, "legacy"},
      {-2, "legacy"},
  };
  for (const auto& [mode, name] : store_of_mode) {
    // A sidefile mode in `posix` decides; otherwise the tag does.
    EXPECT_EQ(&AttributeStoreFor(Modes(mode, Credentials::Unknown)), &Canonical(name))
        << "posix " << mode;
    EXPECT_EQ(&AttributeStoreFor(Modes(Credentials::GlobalSetting, mode)), &Canonical(name))
        << "qb_tag " << mode;
    EXPECT_EQ(&AttributeStoreFor(Modes(Credentials::Refused, mode)), &Canonical(name))
        << "refused posix, qb_tag " << mode;
  }
  struct Case {
    int posix, qb_tag;
    std::string store;
  };
  // A sidefile mode in posix wins over any tag; 13 in posix is not one, so the tag
  // SidefilesPermissive selects qb.
  const Case precedence[] = {
      {Credentials::SidefilesLegacyEnforced, Credentials::SidefilesMigrationEnforced, "rollback"},
      {Credentials::SidefilesLegacyPermissive, Credentials::SidefilesEnforced, "rollback"},
      {Credentials::SidefilesEnforced, Credentials::SidefilesLegacyEnforced, "qb"},
      {Credentials::SidefilesMigrationPermissive, Credentials::Disabled, "migration"},
      {13, Credentials::SidefilesPermissive, "qb"},
      {Credentials::Refused, Credentials::Refused, "legacy"},
  };
  for (const Case& c : precedence) {
    EXPECT_EQ(&AttributeStoreFor(Modes(c.posix, c.qb_tag)), &Canonical(c.store))
        << c.posix << "/" << c.qb_tag;
  }
  EXPECT_EQ(&AttributeStoreFor(Credentials()), &Canonical("legacy"));
}

// Unlike AttributeStoreFor, each call returns a separately owned store, so two calls give
// different addresses.
TEST(SidefileStoreIn, GivesTheCallerANewStoreOfTheFolder) {
  struct Case {
    AttributeCodec::SidefileFolders folders;
    std::string behaviour, folder_of_entry;
  };
  const Case cases[] = {
      {AttributeCodec::LegacyFolders, "plain .qb; <L>", "a/<L>/"},
      {{AttributeCodec::LEGACY_FOLDER, true}, "reserves .qb; <L>", "a/<L>/"},
      {{AttributeCodec::QB_FOLDER, false}, "reserves .qb; .qb", "a/.qb/"},
  };
  CloudUriParts entry;
  entry.bucket = "bk";
  entry.prefix = "a/";
  entry.key = "f";
  for (const Case& c : cases) {
    const std::unique_ptr<AttributeStore> store = SidefileStoreIn(c.folders);
    const std::unique_ptr<AttributeStore> another = SidefileStoreIn(c.folders);
    ASSERT_NE(store, nullptr);
    EXPECT_NE(store.get(), another.get());
    EXPECT_EQ(Behaviour(*store), c.behaviour);
    // The entry "f" in "a/" has its attribute folder inside "a/", named by the store's folder.
    EXPECT_EQ(store->AttributeFolder(entry)->prefix, Real(c.folder_of_entry));
  }
}

std::vector<std::string> Texts(const CloudList::TransportRecordList& records) {
  std::vector<std::string> texts;
  for (const auto& record : records) texts.push_back(Readable(record->Uri().str()));
  return texts;
}

TEST(TakeFolderRecords, MovesTheDirectorysFolderRecordsOutInListingOrder) {
  struct Case {
    std::string name, store, dir;
    std::vector<std::string> listing, taken;
  };
  // Only records in the directory's own folders that the store reads are taken. For "a/", the qb
  // store leaves "a/<L>/2", "a/.qbx/3", "b/.qb/5" and the nested "a/b/.qb/6" in place, and the
  // legacy store leaves "a/.qb/1".
  const Case cases[] = {
      {"root through both folders",
       "migration",
       "",
       {"f", "<L>/x", "a/.qb/y", ".qb/z", "g", "a/<L>/w", ".qb/S/l"},
       {"<L>/x", ".qb/z", ".qb/S/l"}},
      {"subdirectory through .qb",
       "qb",
       "a/",
       {"a/f", "a/.qb/1", "a/<L>/2", "a/.qbx/3", "a/.qb/S/4", "b/.qb/5", "a/b/.qb/6", ".qb/7"},
       {"a/.qb/1", "a/.qb/S/4"}},
      {"legacy-only store",
       "legacy",
       "a/",
       {"a/.qb/1", "a/<L>/2", "a/f", "a/<L>/M/3"},
       {"a/<L>/2", "a/<L>/M/3"}},
      {"nothing in the folder", "rollback", "a/", {"a/f", "a/g/", "b/<L>/1"}, {}},
      {"only folder records", "rollback", "a/", {"a/.qb/1", "a/<L>/2"}, {"a/.qb/1", "a/<L>/2"}},
      {"empty listing", "migration", "", {}, {}},
  };
  for (const Case& c : cases) {
    CloudList::TransportRecordList records;
    std::vector<std::string> kept;
    for (const std::string& key : c.listing) {
      records.push_back(Listed(Real("s3://bk/" + key)));
      // Keys are unique within each case, so a key absent from `taken` must stay in `records`, in
      // listing order.
      if (std::find(c.taken.begin(), c.taken.end(), key) == c.taken.end()) {
        kept.push_back("s3://bk/" + key);
      }
    }
    // The copy shares the record pointers, so the loop below can check that the taken records are
    // these very objects.
    const CloudList::TransportRecordList listing = records;
    const CloudList::TransportRecordList taken =
        TakeFolderRecords(Canonical(c.store), BucketKeyParser(), records, ObjectKey::Parse(c.dir));

    std::vector<std::string> expected_taken;
    for (const std::string& key : c.taken) expected_taken.push_back("s3://bk/" + key);
    EXPECT_EQ(Texts(taken), expected_taken) << c.name;
    EXPECT_EQ(Texts(records), kept) << c.name;
    // The records themselves move, not copies of them.
    for (const auto& record : taken) {
      EXPECT_NE(std::find(listing.begin(), listing.end(), record), listing.end()) << c.name;
    }
  }
}

// A bucket that lists and removes names, recording each call and failing
// where told.
struct FakeBucket {
  // Names are keyed by the Readable prefix. List still appends its names when it reports a
  // failure. The codes 5 and -3 both come back from RemoveAttributeListings as -1.
  std::map<std::string, std::vector<std::string>> names;  // by folder prefix
  std::set<std::string> failing_lists, failing_removals;
  std::vector<std::string> calls;

  int List(const CloudUriParts& folder, std::vector<std::string>& listed) {
    const std::string prefix = Readable(folder.prefix);
    calls.push_back("list " + prefix);
    for (const std::string& name : names[prefix]) listed.push_back(Real(name));
    return failing_lists.count(prefix) ? 5 : 0;
  }
  int Remove(const CloudUriParts& folder, const std::vector<std::string>& removed) {
    const std::string prefix = Readable(folder.prefix);
    std::string call = "remove " + prefix;
    for (const std::string& name : removed) call += " " + Readable(name);
    calls.push_back(call);
    return failing_removals.count(prefix) ? -3 : 0;
  }
};

// By the cases, every folder is listed before any removal. With a flag given, a record under a
// folder's "S/" sets the flag and ends the work at once. A failed listing also ends it. A failed
// removal does not stop later ones, and an empty folder gets no remove call.
TEST(RemoveAttributeListings, ListsEveryFolderThenRemovesUnlessLinksOrFailuresStopIt) {
  const std::vector<std::string> two_folders = {"a/<L>/", "a/.qb/"};
  const std::map<std::string, std::vector<std::string>> plain = {
      {"a/<L>/", {"a/<L>/x", "a/<L>/P/y"}}, {"a/.qb/", {"a/.qb/z"}}};
  const std::map<std::string, std::vector<std::string>> link_in_second = {
      {"a/<L>/", {"a/<L>/x"}}, {"a/.qb/", {"a/.qb/z", "a/.qb/S/l/k"}}};
  const std::vector<std::string> list_and_remove_both = {
      "list a/<L>/", "list a/.qb/", "remove a/<L>/ a/<L>/x a/<L>/P/y", "remove a/.qb/ a/.qb/z"};
  struct Case {
    std::string name;
    std::vector<std::string> folders;
    std::map<std::string, std::vector<std::string>> names;
    std::set<std::string> failing_lists, failing_removals;
    bool give_flag;
    int result;
    bool flag;
    std::vector<std::string> calls;
  };
  // clang-format off
  const Case cases[] = {
      {"all removed", two_folders, plain, {}, {}, true, 0, false, list_and_remove_both},
      {"a link record in the second folder stops the removal", two_folders, link_in_second,
       {}, {}, true, 0, true, {"list a/<L>/", "list a/.qb/"}},
      {"a link in the first folder stops the listing", {"a/.qb/", "a/<L>/"}, link_in_second,
       {}, {}, true, 0, true, {"list a/.qb/"}},
      {"without a flag links are removed too", two_folders, link_in_second, {}, {}, false, 0, false,
       {"list a/<L>/", "list a/.qb/", "remove a/<L>/ a/<L>/x",
        "remove a/.qb/ a/.qb/z a/.qb/S/l/k"}},
      {"a failed first listing ends at once", two_folders, plain, {"a/<L>/"}, {}, true, -1, false,
       {"list a/<L>/"}},
      {"a failed second listing removes nothing", two_folders, plain, {"a/.qb/"}, {},
       true, -1, false, {"list a/<L>/", "list a/.qb/"}},
      {"a failed removal does not stop the next", two_folders, plain, {}, {"a/<L>/"},
       true, -1, false, list_and_remove_both},
      {"an empty folder is not removed", two_folders, {{"a/.qb/", {"a/.qb/z"}}}, {}, {},
       true, 0, false, {"list a/<L>/", "list a/.qb/", "remove a/.qb/ a/.qb/z"}},
      {"a folder named S is no link folder", {"S/<L>/"}, {{"S/<L>/", {"S/<L>/x"}}}, {}, {},
       true, 0, false, {"list S/<L>/", "remove S/<L>/ S/<L>/x"}},
      {"no folders", {}, {}, {}, {}, true, 0, false, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Aggregate order: names, failing_lists, failing_removals, then an empty call log.
    FakeBucket bucket{c.names, c.failing_lists, c.failing_removals, {}};
    std::vector<CloudUriParts> folders;
    for (const std::string& prefix : c.folders) {
      CloudUriParts folder;
      folder.bucket = "bk";
      folder.prefix = Real(prefix);
      folders.push_back(folder);
    }
    // The flag starts false, and nullptr is passed when a case gives none, so `flag` must stay
    // false then.
    bool flag = false;
    const int result = RemoveAttributeListings(
        Canonical("migration"), folders, c.give_flag ? &flag : nullptr,
        [&](const CloudUriParts& folder, std::vector<std::string>& listed) {
          return bucket.List(folder, listed);
        },
        [&](const CloudUriParts& folder, const std::vector<std::string>& removed) {
          return bucket.Remove(folder, removed);
        });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(flag, c.flag) << c.name;
    EXPECT_EQ(bucket.calls, c.calls) << c.name;
  }
}

// A run with no link records leaves a flag that is already true as it was.
TEST(RemoveAttributeListings, NeverClearsTheLinkFlag) {
  CloudUriParts folder;
  folder.prefix = Real("a/<L>/");
  bool flag = true;
  EXPECT_EQ(RemoveAttributeListings(
                Canonical("legacy"), {folder}, &flag,
                [](const CloudUriParts&, std::vector<std::string>& names) {
                  names.push_back(Real("a/<L>/x"));
                  return 0;
                },
                [](const CloudUriParts&, const std::vector<std::string>&) { return 0; }),
            0);
  EXPECT_TRUE(flag);
}

TEST(AttributeCacheKey, OneKeyPerDirectoryInLegacyTerms) {
  struct Case {
    std::string account, uri, key;
  };
  const Case cases[] = {
      {"", "s3://bkt/a/b/f", "bkt/a/b/<L>/"},
      {"", "s3://bkt/a/b/c/", "bkt/a/b/<L>/"},
      {"", "s3://bkt/f", "bkt/<L>/"},
      {"", "s3://bkt/a/", "bkt/<L>/"},
      {"acct", "s3://bkt/a/f", "acct/bkt/a/<L>/"},
      {"acct", "s3://bkt/f", "acct/bkt/<L>/"},
      // An entry inside ".qb" is still keyed by a legacy folder.
      {"", "s3://bkt/a/.qb/x", "bkt/a/.qb/<L>/"},
  };
  for (const Case& c : cases) {
    CloudUriParts entry = BucketKeyParser().ParseUri(Uri(c.uri));
    entry.account = c.account;
    EXPECT_EQ(Readable(AttributeCacheKey(entry)), c.key) << c.uri;
  }
}

}  // namespace
