/*
 * Checks LegacySidefileStore, built from a folder name and a flag. In FolderTests, false makes
 * only the store's own folder internal, and true also makes the other folder name internal. The
 * tests cover classifying URIs and keys (internal, directory marker, symlink record, owning
 * directory), placing directory markers, sync-info files, attribute and marker folders, and which
 * folder attribute names land in. They also check that ACL hashes are salted per folder, that
 * sidefiles the store writes parse back, and that PrintAttributes prints a header and an objects
 * section.
 */
#include "ClientFS/AttributeStoreLegacy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeStoreViews.h"
#include "SidefileTestSupport.h"
#include "StoreTestSupport.h"

namespace {

using sidefile_test::BucketKeyParser;
using sidefile_test::Uri;
using store_test::ListAll;
using store_test::OwnedBy;

const std::string L(AttributeCodec::LEGACY_FOLDER);
// Flag false: a .qb path is not internal to this store.
const LegacySidefileStore kLegacy({AttributeCodec::LEGACY_FOLDER, false});
// Flag true: .qb paths count as this store's too, as the kLegacyBoth case with "a/.qb/D/d" shows.
const LegacySidefileStore kLegacyBoth({AttributeCodec::LEGACY_FOLDER, true});
const LegacySidefileStore kQb({AttributeCodec::QB_FOLDER, true});

// CloudUriParts for an s3 object in bucket "bk"; prefix "/" stands for the bucket root.
CloudUriParts Parts(const std::string& prefix, const std::string& key) {
  CloudUriParts parts;
  parts.bucket = "bk";
  parts.prefix = prefix;
  parts.key = key;
  parts.scheme = "s3";
  return parts;
}

TEST(LegacySidefileStore, FolderTests) {
  struct Case {
    std::string uri;
    const LegacySidefileStore* store;
    bool internal, marker, symlink;
    std::string owner;  // empty: none
  };
  const Case cases[] = {
      {"s3://bk/a/" + L + "/D/d", &kLegacy, true, true, false, "s3://bk/a/"},
      {"s3://bk/" + L + "/D/d", &kLegacy, true, true, false, "s3://bk/"},
      {"s3://bk/a/D/d", &kLegacy, false, false, false, ""},
      {"s3://bk/a/.qb/D/d", &kLegacy, false, false, false, ""},
      {"s3://bk/a/.qb/D/d", &kLegacyBoth, true, true, false, "s3://bk/a/"},
      {"s3://" + L + "/D/d", &kLegacy, true, false, false, "s3://"},
      {"s3://bk/a/" + L + "/S/x/y", &kLegacy, true, false, true, "s3://bk/a/"},
      {"s3://bk/a/.qb/S/x", &kQb, true, false, true, "s3://bk/a/"},
      {"s3://bk/a/" + L + "/S/x", &kQb, true, false, true, "s3://bk/a/"},
      {"s3://bk/a/" + L, &kLegacy, true, false, false, "s3://bk/a/"},
      {"s3://bk/a/" + L + "/S", &kLegacy, true, false, false, "s3://bk/a/"},
      {"s3://bk/a/" + L + "/b/.qb/S/x", &kQb, true, false, false, "s3://bk/a/"},
      {"s3://bk/a/.qb/b/" + L + "/x", &kLegacyBoth, true, false, false, "s3://bk/a/"},
  };
  for (const Case& c : cases) {
    const CloudUri uri = Uri(c.uri);
    // KeyBelow gives nullopt for the URI whose bucket is the folder name, and then the key
    // overloads are skipped.
    const std::optional<ObjectKey> key = uri.KeyBelow(Uri("s3://bk/"));
    EXPECT_EQ(c.store->IsInternal(uri), c.internal) << c.uri;
    if (key) EXPECT_EQ(c.store->IsInternal(*key), c.internal) << c.uri;
    EXPECT_EQ(c.store->IsDirectoryMarker(uri), c.marker) << c.uri;
    EXPECT_EQ(c.store->IsSymlinkRecord(uri), c.symlink) << c.uri;
    if (key) EXPECT_EQ(c.store->IsSymlinkRecord(*key), c.symlink) << c.uri;
    const std::optional<CloudUri> owner = c.store->OwningDirectory(uri);
    EXPECT_EQ(owner ? owner->str() : "", c.owner) << c.uri;
  }
  // The match is on the leading name component: "a/.qb" is not internal to kQb, and ".qb" is not
  // internal to kLegacy.
  EXPECT_TRUE(kLegacy.IsInternalName(L + "/x"));
  EXPECT_FALSE(kLegacy.IsInternalName(".qb"));
  EXPECT_TRUE(kQb.IsInternalName(".qb"));
  EXPECT_FALSE(kQb.IsInternalName("a/.qb"));
}

TEST(LegacySidefileStore, DirectoryMarkerAndSyncInfo) {
  // At the root the marker is ".qb/D/d". For the entry a/ + b it lies in "a/b/" followed by the
  // folder, that is, in the named directory's own folder.
  const CloudUriParts root = kQb.DirectoryMarker(Parts("/", ""));
  EXPECT_EQ(root.prefix, ".qb/");
  EXPECT_EQ(root.key, "D/d");
  const CloudUriParts named = kLegacy.DirectoryMarker(Parts("a/", "b"));
  EXPECT_EQ(named.prefix, "a/b/" + L + "/");
  EXPECT_EQ(named.key, "D/d");
  EXPECT_EQ(named.bucket, "bk");
  EXPECT_EQ(kQb.DirectoryMarker(Parts("a/b/", "")).prefix, "a/b/.qb/");

  // The bucket URI with or without a slash gives the same single sync-info path.
  const auto paths = kQb.SyncInfoPaths(Uri("s3://bk"));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].str(), "s3://bk/.qb/N/.quill.berth.sync");
  EXPECT_EQ(kLegacy.SyncInfoPaths(Uri("s3://bk/"))[0].str(),
            "s3://bk/" + L + "/N/.quill.berth.sync");
}

TEST(LegacySidefileStore, FolderLocations) {
  // A file's attributes live in its directory's folder, while a directory (empty key, prefix
  // a/b/c/) has them in its parent's folder.
  EXPECT_EQ(kQb.AttributeListings(Parts("a/b/", "f"))[0].prefix, "a/b/.qb/");
  EXPECT_EQ(kQb.AttributeFolder(Parts("a/b/c/", ""))->prefix, "a/b/.qb/");
  EXPECT_EQ(kQb.DirMatchingFolder(Parts("a/.qb/M/", "x")).prefix, "a/");
  // IsWithinFolder is true only for the directory whose folder directly holds the path, not for an
  // ancestor.
  EXPECT_TRUE(kQb.IsWithinFolder(Parts("a/b/.qb/S/x/", "y"), ObjectKey::Parse("a/b/")));
  EXPECT_FALSE(kQb.IsWithinFolder(Parts("a/b/.qb/S/x/", "y"), ObjectKey::Parse("a/")));
  EXPECT_EQ(kQb.DirMarkerListings(Parts("a/b/", ""))[0].prefix, "a/b/.qb/E/");
  CloudUriParts positive, negative;
  Credentials creds;
  // Encoded markers for a/b/ go into the parent's "E/" folder, and the positive one's key starts
  // with '+'. The root has no parent, so the call returns false.
  EXPECT_TRUE(kQb.EncodedDirMarkers(Parts("a/b/", ""), positive, negative, creds));
  EXPECT_EQ(positive.prefix, "a/.qb/E/");
  EXPECT_EQ(positive.key.front(), '+');
  EXPECT_FALSE(kQb.EncodedDirMarkers(Parts("/", ""), positive, negative, creds));
}

TEST(LegacySidefileStore, AttributeNamesLieInTheFolder) {
  const CloudUri folder = Uri("s3://bk/d/.qb/");
  const Credentials creds;
  // A single record is named under a sub-folder: the Base32 encoding of the 16-byte BLAKE3 hash of
  // its key, computed the same way below.
  const auto one = kQb.AttributeNames(folder, {OwnedBy("d/f", 7, 100)}, creds);
  ASSERT_FALSE(one.empty());
  int padding = 0;
  const std::string hash = Blake3Hasher::Hash("d/f", 16);
  const std::string hash_dir = AttributeCodec::Encode(reinterpret_cast<const uint8_t*>(hash.data()),
                                                      16, padding, 250, AttributeCodec::Base32);
  for (const CloudUri& name : one) EXPECT_EQ(name.str().find(folder.str() + hash_dir + "/"), 0u);

  // Two records, or none at all, produce partial-consolidation names under "P/".
  const auto two =
      kQb.AttributeNames(folder, {OwnedBy("d/f", 7, 100), OwnedBy("d/g", 8, 100)}, creds);
  ASSERT_FALSE(two.empty());
  for (const CloudUri& name : two) EXPECT_EQ(name.str().find(folder.str() + "P/"), 0u);
  for (const CloudUri& name : kQb.AttributeNames(folder, {}, creds)) {
    EXPECT_EQ(name.str().find(folder.str() + "P/"), 0u);
  }

  Credentials tight;
  // A maximum path size of 20 leaves room for no name, so nothing is produced.
  tight.max_path_size = 20;
  EXPECT_TRUE(kQb.AttributeNames(folder, {OwnedBy("d/f", 7, 100)}, tight).empty());
}

TEST(LegacySidefileStore, AclHashIsSaltedWithTheFolderPath) {
  const uint8_t* text = reinterpret_cast<const uint8_t*>("u::rwx");
  const std::string a = kQb.AclHash(Parts("d/", "f"), text, 6);
  // The hash has 4 characters. Entries whose attributes share the folder of "d/" (file g, or
  // subdirectory d/sub/) get the same hash, while another folder or another folder name changes
  // it.
  EXPECT_EQ(a.size(), 4u);
  EXPECT_EQ(a, kQb.AclHash(Parts("d/", "g"), text, 6));
  EXPECT_EQ(a, kQb.AclHash(Parts("d/sub/", ""), text, 6));
  EXPECT_NE(a, kQb.AclHash(Parts("e/", "f"), text, 6));
  EXPECT_NE(a, kLegacyBoth.AclHash(Parts("d/", "f"), text, 6));
}

// What a store writes, its own reading gives back.
TEST(LegacySidefileStore, ReadsWhatItWrites) {
  for (const LegacySidefileStore* store : {&kLegacyBoth, &kQb}) {
    const std::string folder_name(store->Folders().name);
    const CloudUri folder = Uri("s3://bk/d/" + folder_name + "/");
    const Credentials creds;
    CloudList::TransportRecordList records;
    CommonCacheMetadataMap_Attributes attr = OwnedBy("d/f", 7, 100);
    const CloudUriParts entry = Parts("d/", "f");
    // The empty text becomes the default ACL and the other becomes the access ACL. Both hashes are
    // set on attr before its attribute names are written below.
    for (const std::string text : {"", "user::rwx,group::---"}) {
      const std::string hash =
          store->AclHash(entry, reinterpret_cast<const uint8_t*>(text.data()), text.size());
      ListAll(records, store->AclNames(folder, hash, text, creds), 1000);
      (text.empty() ? attr.default_acl_hash : attr.acl_hash) = hash;
    }
    ListAll(records, store->AttributeNames(folder, {attr}, creds), 1000);
    ListAll(records,
            store->LinkNames(ObjectKey::Parse("d/l"), "target", AttributeStore::LinkKind(17), 0,
                             false, creds),
            "s3://bk/", 1000);
    ListAll(records,
            store->LinkNames(ObjectKey::Parse("d/o"), "", AttributeStore::LinkKind::OriginalFile, 5,
                             false, creds),
            "s3://bk/", 1000);
    ListAll(records,
            store->BacklinkNames(ObjectKey::Parse("d/o"), ObjectKey::Parse("d/h"), false, creds),
            "s3://bk/", 1000);

    std::map<std::string, std::string> acls;
    CloudList::TransportRecordList symlinks;
    // Besides returning the attributes keyed by object, ParseAttributes fills acls with the texts
    // by hash and symlinks with the link records.
    const auto attrs =
        store->ParseAttributes(BucketKeyParser(), records, {sidefile_test::Listed("s3://bk/d/f")},
                               acls, symlinks, Uri("s3://bk/d/"));
    ASSERT_EQ(attrs.size(), 1u) << folder_name;
    const CommonCacheMetadataMap_Attributes& read = attrs.begin()->second;
    EXPECT_EQ(read.attribs.st_uid, 7u);
    EXPECT_EQ(acls.at(read.acl_hash), "user::rwx,group::---");
    EXPECT_EQ(acls.at(read.default_acl_hash), "");
    const auto links = LinksOf(symlinks);
    ASSERT_EQ(links.size(), 2u);
    // The link written with the symlink kind reads back as type 'S' with its target.
    EXPECT_EQ(links.at(Uri("s3://bk/d/l")).type, 'S');
    EXPECT_EQ(links.at(Uri("s3://bk/d/l")).target, "target");
    // The original-file link of d/o reads back as type 'f', with the backlink to d/h as "/d/h".
    EXPECT_EQ(links.at(Uri("s3://bk/d/o")).type, 'f');
    EXPECT_EQ(links.at(Uri("s3://bk/d/o")).backrefs, std::vector<std::string>{"/d/h"});

    CloudList::TransportRecordList again;
    // Parsing only the link records returns false here and yields the same two records.
    EXPECT_FALSE(store->ParseSymlinks(records, again, Uri("s3://bk/d/"), false));
    EXPECT_EQ(again.size(), 2u);
  }
}

TEST(LegacySidefileStore, PrintAttributesWithNothingTracedPrintsTheHeader) {
  testing::internal::CaptureStdout();
  // With no sidefile records the output is just the header with the directory and counts.
  kQb.PrintAttributes(BucketKeyParser(), {}, {sidefile_test::Listed("s3://bk/d/f")}, "d/");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "posix_mappings:\n  directory: d/\n  records: 1\n  attribute_records: 0\n");
}

TEST(LegacySidefileStore, PrintAttributesReportsObjectsAndErrors) {
  CloudList::TransportRecordList records;
  ListAll(records, kQb.AttributeNames(Uri("s3://bk/d/.qb/"), {OwnedBy("d/f", 7, 100)}, {}), 1000);
  // A malformed name is added to a valid listing, and the output must still include the objects
  // section and d/f.
  records.push_back(sidefile_test::Listed("s3://bk/d/.qb/P/1\"bad"));
  testing::internal::CaptureStdout();
  kQb.PrintAttributes(BucketKeyParser(), records, {sidefile_test::Listed("s3://bk/d/f")}, "d/");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("  objects:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("d/f"), std::string::npos) << out;
}

}  // namespace
