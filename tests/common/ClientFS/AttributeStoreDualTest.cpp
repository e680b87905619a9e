/*
 * Checks DualSidefileStore, which reads both the legacy folder and ".qb" but writes only one of
 * them. The store built with false writes ".qb" and the one built with true writes the legacy
 * folder, as ListingsAndTheWrittenFolder shows. Folders writes sidefiles through single-folder
 * LegacySidefileStores into one shared record listing, and Read views that listing through any
 * store with ViewThrough, for one listed object d/f. The tests cover how two attribute records are
 * merged, how links and ACL texts from either folder are read, and where each store lists and
 * writes attributes, markers, sync info and links.
 */
#include "ClientFS/AttributeStoreDual.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientFS/AttributeStoreViews.h"
#include "SidefileTestSupport.h"
#include "StoreTestSupport.h"

namespace {

using sidefile_test::BucketKeyParser;
using sidefile_test::Uri;
using store_test::ListAll;
using store_test::OwnedBy;
using Attributes = CommonCacheMetadataMap_Attributes;

const std::string L(AttributeCodec::LEGACY_FOLDER);
// Migration store: writes ".qb", reads both folders.
const DualSidefileStore kMigration(false);
// Rollback store: writes the legacy folder, reads both folders.
const DualSidefileStore kRollback(true);
// Single-folder writers, used to put records into exactly one folder.
const LegacySidefileStore kLegacy({AttributeCodec::LEGACY_FOLDER, true});
const LegacySidefileStore kQb({AttributeCodec::QB_FOLDER, true});
const CloudUri kDir = Uri("s3://bk/d/");

struct Folders {
  CloudList::TransportRecordList records;
  // Listed after every record time, so listing times never lower them.
  void Write(const LegacySidefileStore& store, const Attributes& attr,
             uint64_t time_ms = 100000000) {
    const CloudUri folder = kDir.Join(std::string(store.Folders().name) + "/");
    ListAll(records, store.AttributeNames(folder, {attr}, {}), time_ms);
  }
  // Only d/f is listed as an object, so the view has at most one attribute record.
  SidefileView Read(const AttributeStore& store) const {
    return ViewThrough(store, BucketKeyParser(), kDir, {sidefile_test::Listed("s3://bk/d/f")},
                       records);
  }
};

// The uid marks which folder's record won the merge. ctime_sec is the change time, and written_sec
// is the record time passed to OwnedBy.
Attributes Timed(uint32_t uid, time_t ctime_sec, time_t written_sec) {
  Attributes attr = OwnedBy("d/f", uid, written_sec);
  attr.attribs.st_ctim = {ctime_sec, 0};
  return attr;
}

TEST(DualSidefileStore, TheLegacyRecordWinsOnlyWhenBothAreSetAndItIsStrictlyNewer) {
  struct Case {
    std::string name;
    Attributes legacy, qb;
    uint32_t uid;  // of the merged record
  };
  // The legacy record wins when its ctime is strictly greater (20 > 10), and .qb wins on equal
  // ctimes. With no ctime on either side the later record time wins (30 > 20, legacy). When only
  // .qb lacks a ctime, .qb still wins although the legacy ctime is 10.
  const Case cases[] = {
      {"legacy newer by ctime", Timed(1, 20, 5), Timed(2, 10, 5), 1},
      {".qb newer by ctime", Timed(1, 10, 5), Timed(2, 20, 5), 2},
      {"equal times", Timed(1, 10, 5), Timed(2, 10, 5), 2},
      {"no ctime: record times decide", Timed(1, 0, 30), Timed(2, 0, 20), 1},
      {"no ctime on .qb only", Timed(1, 10, 5), Timed(2, 0, 20), 2},
  };
  for (const Case& c : cases) {
    Folders folders;
    folders.Write(kLegacy, c.legacy);
    folders.Write(kQb, c.qb);
    const SidefileView view = folders.Read(kMigration);
    ASSERT_EQ(view.attrs.size(), 1u) << c.name;
    EXPECT_EQ(view.attrs.begin()->second.attribs.st_uid, c.uid) << c.name;
  }
}

TEST(DualSidefileStore, LinksComeFromBothFoldersThroughTheLegacyStore) {
  Folders folders;
  // One link is written to each folder. Both the migration and the rollback store read both
  // folders, so each sees two symlinks.
  ListAll(folders.records,
          kLegacy.LinkNames(ObjectKey::Parse("d/l"), "t", AttributeStore::LinkKind::Symlink, 0,
                            false, {}),
          "s3://bk/", 1000);
  ListAll(
      folders.records,
      kQb.LinkNames(ObjectKey::Parse("d/m"), "u", AttributeStore::LinkKind::Symlink, 0, false, {}),
      "s3://bk/", 1000);
  EXPECT_EQ(folders.Read(kMigration).symlinks.size(), 2u);
  EXPECT_EQ(folders.Read(kRollback).symlinks.size(), 2u);
}

TEST(DualSidefileStore, AclTextsOfTheOtherFolderAreFiledUnderTheWrittenFolderHash) {
  const std::string text = "user::r--";
  const auto bytes = reinterpret_cast<const uint8_t*>(text.data());
  CloudUriParts entry;
  entry.bucket = "bk";
  entry.prefix = "d/";
  entry.key = "f";
  entry.scheme = "s3";
  Folders folders;
  // The ACL text is written only to the legacy folder, under the legacy store's hash. kQb hashes
  // the same text differently, because the hash depends on the store's folder.
  const std::string legacy_hash = kLegacy.AclHash(entry, bytes, text.size());
  ListAll(folders.records, kLegacy.AclNames(Uri("s3://bk/d/" + L + "/"), legacy_hash, text, {}),
          1000);
  const std::string qb_hash = kQb.AclHash(entry, bytes, text.size());

  // The migration view files the legacy text under the legacy hash and again under the .qb hash,
  // so a record naming either hash finds it.
  const SidefileView migration = folders.Read(kMigration);
  EXPECT_EQ(migration.acls.at(legacy_hash), text);
  EXPECT_EQ(migration.acls.at(qb_hash), text);
  EXPECT_EQ(kMigration.AclHash(entry, bytes, text.size()), qb_hash);
  // Rolling back writes the legacy folder, whose texts need no second hash.
  EXPECT_EQ(folders.Read(kRollback).acls.size(), 1u);
  EXPECT_EQ(kRollback.AclHash(entry, bytes, text.size()), legacy_hash);
}

TEST(DualSidefileStore, ListingsAndTheWrittenFolder) {
  CloudUriParts entry;
  entry.bucket = "bk";
  entry.prefix = "a/";
  entry.key = "f";
  // Attributes are listed from the legacy folder first and then from .qb. AttributeFolder returns
  // only the folder the store writes.
  const auto listings = kMigration.AttributeListings(entry);
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0].prefix, "a/" + L + "/");
  EXPECT_EQ(listings[1].prefix, "a/.qb/");
  EXPECT_EQ(kMigration.AttributeFolder(entry)->prefix, "a/.qb/");
  EXPECT_EQ(kRollback.AttributeFolder(entry)->prefix, "a/" + L + "/");
  // A directory marker for entry a/f lies in the entry's own .qb folder.
  EXPECT_EQ(kMigration.DirectoryMarker(entry).prefix, "a/f/.qb/");
  EXPECT_EQ(kMigration.DirMarkerListings(entry).size(), 2u);

  // Folders of the two kinds nested in either order both map back to the outermost directory "a/".
  entry.prefix = "a/.qb/b/" + L + "/M/";
  EXPECT_EQ(kMigration.DirMatchingFolder(entry).prefix, "a/");
  entry.prefix = "a/" + L + "/b/.qb/M/";
  EXPECT_EQ(kMigration.DirMatchingFolder(entry).prefix, "a/");

  const CloudUri bucket = Uri("s3://bk");
  const auto migration = kMigration.SyncInfoPaths(bucket);
  const auto rollback = kRollback.SyncInfoPaths(bucket);
  ASSERT_EQ(migration.size(), 2u);
  // Migration returns two sync-info paths, the second under .qb. Rollback returns three, with the
  // legacy path both first and last.
  ASSERT_EQ(rollback.size(), 3u);
  EXPECT_EQ(migration[1].str(), "s3://bk/.qb/N/.quill.berth.sync");
  EXPECT_EQ(rollback[2], rollback[0]);
  EXPECT_EQ(rollback[0].str(), "s3://bk/" + L + "/N/.quill.berth.sync");
}

// A store must list a link's sidefiles where it writes them: the whole name
// (or the stub of a split one) under the link's name, the parts of a split
// one under the hashed sub-folder. The dual store lists both folders,
// legacy first, and writes one of them.
TEST(SymlinkListings, ListEveryFolderWhereTheStoreWritesTheLink) {
  // One link location: the object's prefix and key, and the directory whose folder is expected to
  // hold its links.
  struct Entry {
    std::string prefix, key;
    std::string link_dir;  // the directory whose folder holds the links
  };
  const Entry entries[] = {
      {"a/b/", "f", "a/b/"},  // a file: its own directory
      {"a/b/", "", "a/"},     // a directory: its parent
      {"c/", "", ""},         // a directory right below the root
      {"/", "f", ""},         // a file at the root
  };
  struct Store {
    const AttributeStore* store;
    std::vector<std::string> folders;  // in listing order
    size_t written;
  };
  // written is the index, in the folders list, of the folder where the store writes links.
  const Store stores[] = {
      {&kLegacy, {L}, 0},
      {&kQb, {".qb"}, 0},
      {&kMigration, {L, ".qb"}, 1},
      {&kRollback, {L, ".qb"}, 0},
  };
  const std::string split_target(3000, 't');  // too long for one name
  for (const Entry& e : entries) {
    for (const Store& s : stores) {
      for (const bool hashed : {false, true}) {
        const std::string label = e.prefix + "|" + e.key + " folders " +
                                  std::to_string(s.folders.size()) + " written " +
                                  std::to_string(s.written) + (hashed ? " hashed" : "");
        CloudUriParts entry;
        entry.scheme = "s3";
        entry.bucket = "bk";
        entry.prefix = e.prefix;
        entry.key = e.key;
        // Listings for the link named "x"; each is expected to be the link directory's folder
        // followed by "S/".
        const auto listings = s.store->SymlinkListings(entry, "x", hashed);
        ASSERT_EQ(listings.size(), s.folders.size()) << label;
        for (size_t i = 0; i < listings.size(); ++i) {
          EXPECT_EQ(listings[i].prefix, e.link_dir + s.folders[i] + "/S/") << label;
          EXPECT_EQ(listings[i].bucket, "bk") << label;
        }
        // The written folder's listing plus "/", a prefix that every written name except a stub
        // must carry.
        const std::string listed = listings[s.written].prefix + listings[s.written].key + "/";
        const auto names = s.store->LinkNames(ObjectKey::Parse(e.link_dir + "x"),
                                              hashed ? split_target.c_str() : "abc",
                                              AttributeStore::LinkKind::Symlink, 0, false, {});
        // The 3000-character target must be split into several names, and "abc" must not be.
        ASSERT_EQ(names.size() > 1, hashed) << label;
        // A split link's stub stays under its name; only the parts are hashed.
        for (size_t i = hashed ? 1 : 0; i < names.size(); ++i) {
          EXPECT_TRUE(names[i].str().starts_with(listed)) << label << ": " << names[i].str();
        }
      }
    }
  }
}

TEST(SymlinkListings, TheSubFolderIsTheLinkNameInTheFolderAlphabet) {
  CloudUriParts entry;
  entry.prefix = "a/";
  entry.key = "f";
  // Unhashed, the legacy listing keeps the name "x", while .qb spells it "pa" in its own alphabet.
  const auto plain = kMigration.SymlinkListings(entry, "x", false);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].key, "x");
  EXPECT_EQ(plain[1].key, "pa");
  const auto hashed = kMigration.SymlinkListings(entry, "x", true);
  ASSERT_EQ(hashed.size(), 2u);
  // Hashed keys have a fixed length per folder (8 for legacy, 12 for .qb) and differ between the
  // names "x" and "y".
  EXPECT_EQ(hashed[0].key.size(), 8u);
  EXPECT_EQ(hashed[1].key.size(), 12u);
  EXPECT_EQ(kMigration.SymlinkListings(entry, "y", true)[1].key.size(), 12u);
  EXPECT_NE(kMigration.SymlinkListings(entry, "y", true)[1].key, hashed[1].key);
  // No name: the whole link folder, hashed or not.
  for (const bool as_hash : {false, true}) {
    for (const CloudUriParts& listing : kMigration.SymlinkListings(entry, "", as_hash)) {
      EXPECT_EQ(listing.key, "");
    }
  }
}

}  // namespace
