/*
 * Tests where reserved folder names are found in object paths and how a directory maps to its
 * stats folder. FolderPosition finds a name only as a whole '/'-separated component. A
 * SidefileFolders value decides which reserved names count, which of them comes first in a path,
 * and traits such as its write alphabet and dead-marker prefix. Helper functions move between a
 * directory's prefix and its reserved folder, and SplitByFolder divides listing records between
 * the two folders. A brute-force test compares FolderPosition and FirstReserved against a plain
 * split into components over every short path built from a set of pieces.
 */
#include "ClientFS/AttributeCodecFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ClientFS/AttributeStoreSplit.h"

namespace {

using namespace AttributeCodec;

// The legacy name as a std::string, so it can be joined into test paths.
const std::string L(LEGACY_FOLDER);
constexpr size_t npos = std::string_view::npos;
// With the flag set, a legacy-named store (LegacyInQbBucket) also reserves .qb, while
// LegacyFolders does not. A .qb store reserves .qb even with the flag clear, as a test below
// shows.
constexpr SidefileFolders QbFolders{QB_FOLDER, true};
constexpr SidefileFolders LegacyInQbBucket{LEGACY_FOLDER, true};

// value() assumes the text parses; every URI passed here is well formed.
CloudUri Uri(const std::string& text) {
  return CloudUri::Parse(text).value();
}

CloudUriParts Parts(std::string prefix, std::string key) {
  CloudUriParts parts;
  parts.bucket = "bk";
  parts.scheme = "s3";
  parts.prefix = std::move(prefix);
  parts.key = std::move(key);
  return parts;
}

// Pins the exact bytes of both folder names, so a change to either name fails here.
TEST(SidefileFolderNames, LegacyNameIsTheFiveUtf8Bytes) {
  EXPECT_EQ(LEGACY_FOLDER, std::string_view("\x2E\xF3\xBB\xBE\x80", 5));
  EXPECT_EQ(QB_FOLDER, ".qb");
}

TEST(FolderPosition, FindsWholeComponentsOnly) {
  struct Case {
    std::string path, folder;
    size_t position;
  };
  // Near misses such as .qbx or a.qb never match. An empty folder name matches an empty component:
  // at the start of "/a", between the slashes of "a//b" (offset 2) and after the trailing slash of
  // "a/".
  const Case cases[] = {
      {"a/.qbx/.qb/b", ".qb", 7},
      {".qb", ".qb", 0},
      {"a.qb", ".qb", npos},
      {"a/.qb", ".qb", 2},
      {".qb/x", ".qb", 0},
      {"", ".qb", npos},
      {"", "", 0},
      {"/a", "", 0},
      {"a//b", "", 2},
      {"a/", "", 2},
      {"ab", "", npos},
      {"x/" + L + "/y", L, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderPosition(c.path, c.folder), c.position) << c.path << " " << c.folder;
  }
}

// Offset of the first component equal to `folder`, by splitting at every '/'.
size_t ComponentOffset(std::string_view path, std::string_view folder) {
  for (size_t start = 0;;) {
    // When find returns npos, min turns it into the path's end, so the last piece is compared like
    // the others.
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == folder) return start;
    // The last piece did not match, so the folder is not in the path.
    if (end == path.size()) return npos;
    start = end + 1;
  }
}

// Every path of up to five pieces built from names, slashes and near misses.
TEST(FolderPosition, AgreesWithASplitIntoComponentsOnAllShortPaths) {
  // Pieces include "qb" without its dot, a lone "." and the first four bytes of L, so partial
  // matches meet every neighbour.
  const std::vector<std::string> pieces = {"a", ".", "/", ".qb", L, "qb", L.substr(0, 4)};
  std::vector<std::string> paths = {""};
  // Each round extends only the paths added in the previous round. After five rounds there are
  // 1+7+49+343+2401+16807 = 19608 paths, with lengths from zero to five pieces.
  for (size_t begin = 0, length = 0; length < 5; ++length) {
    const size_t end = paths.size();
    for (size_t i = begin; i < end; ++i) {
      for (const std::string& piece : pieces) paths.push_back(paths[i] + piece);
    }
    begin = end;
  }
  for (const std::string& path : paths) {
    // "." is searched too, a name that is also one of the pieces.
    for (const std::string_view folder : {QB_FOLDER, LEGACY_FOLDER, std::string_view(".")}) {
      ASSERT_EQ(FolderPosition(path, folder), ComponentOffset(path, folder)) << path << " " << folder;
    }
    for (const SidefileFolders& folders : {LegacyFolders, LegacyInQbBucket}) {
      const size_t legacy = ComponentOffset(path, LEGACY_FOLDER);
      // .qb is a candidate only for a store that reserves it; otherwise the legacy name alone
      // decides.
      const size_t qb = folders.ReservesQb() ? ComponentOffset(path, QB_FOLDER) : npos;
      const size_t first = std::min(legacy, qb);
      const FolderInPath found = folders.FirstReserved(path);
      // An empty name means no reserved component was found. Otherwise it is whichever reserved
      // component starts earlier.
      ASSERT_EQ(found.name, first == npos ? "" : first == legacy ? LEGACY_FOLDER : QB_FOLDER)
          << path;
      if (first == npos) continue;
      // `below` is what follows the component and its slash, clipped to the path's end. For
      // "a/.qb" it is "", and for "a/.qb/x" it is "x".
      ASSERT_EQ(found.below, std::string_view(path).substr(
                                 std::min(first + found.name.size() + 1, path.size())))
          << path;
    }
  }
}

TEST(SidefileFolders, ReservedNamesAndFolderTraits) {
  // A store with legacy folders treats .qb as reserved only when it is also in a .qb bucket.
  EXPECT_FALSE(LegacyFolders.IsReserved(".qb"));
  EXPECT_TRUE(LegacyInQbBucket.IsReserved(".qb"));
  EXPECT_TRUE(QbFolders.IsReserved(L));
  EXPECT_TRUE((SidefileFolders{QB_FOLDER, false}.ReservesQb()));

  const std::string both = "a/" + L + "/.qb/x";
  const std::string qb_first = "a/.qb/" + L + "/x";
  // With both names in the path, the earlier component wins: the legacy one in `both` and .qb in
  // `qb_first`.
  EXPECT_EQ(LegacyInQbBucket.ReservedIn(both), LEGACY_FOLDER);
  EXPECT_EQ(LegacyInQbBucket.ReservedIn(qb_first), QB_FOLDER);
  // LegacyFolders ignores the leading .qb and finds the legacy component behind it.
  EXPECT_EQ(LegacyFolders.ReservedIn(qb_first), LEGACY_FOLDER);
  EXPECT_TRUE(LegacyFolders.ReservedIn("a/.qb/x").empty());
  EXPECT_TRUE(LegacyInQbBucket.ReservedIn("a/.qbx/b").empty());
  EXPECT_TRUE(LegacyInQbBucket.InReserved(Uri("s3://bk/a/.qb/x")));
  EXPECT_FALSE(LegacyInQbBucket.InReserved(Uri("s3://bk/a/b")));

  // Each folder kind has its own encoding alphabet and dead-directory-marker prefix. Only the
  // legacy kind deletes what it cannot parse.
  EXPECT_EQ(QbFolders.WriteAlphabet(), Base32);
  EXPECT_EQ(LegacyInQbBucket.WriteAlphabet(), Base91);
  EXPECT_EQ(QbFolders.DeadDirMarkersPrefix(), "E/");
  EXPECT_EQ(LegacyFolders.DeadDirMarkersPrefix(), "d/");
  EXPECT_FALSE(QbFolders.DeletesUnparsed());
  EXPECT_TRUE(LegacyFolders.DeletesUnparsed());
}

// Checked against the two searches by FolderPosition that it replaces:
// the reserved name found first, and what follows its component.
TEST(SidefileFolders, FirstReservedIsTheEarliestWholeComponent) {
  // Includes doubled slashes, names as prefixes or suffixes of components, and Sx, which must not
  // count as the link subfolder S/.
  const std::vector<std::string> paths = {
      "",           "/",           ".qb",          L,                "a/.qb",
      "a/.qb/",     "a/.qbx/.qb/b", "a.qb/" + L + "/S/x", "a/" + L + "x/.qb/S/y",
      "x" + L + "/b", "a/.qb/" + L + "/S/x", "a/" + L + "/.qb/S/x", "a//.qb//S/",
      "bk/d/" + L + "/S/link/b", "bk/d/.qb/S", "bk/d/.qb/Sx/y", ".qb/S/" + L + "/x",
      "a/" + std::string(LEGACY_FOLDER.substr(0, 4)) + "/.qb/x",
  };
  for (const SidefileFolders& folders : {LegacyFolders, LegacyInQbBucket, QbFolders}) {
    for (const std::string& path : paths) {
      const size_t legacy = FolderPosition(path, LEGACY_FOLDER);
      const size_t qb = folders.ReservesQb() ? FolderPosition(path, QB_FOLDER) : npos;
      const std::string_view want =
          legacy == npos && qb == npos ? "" : legacy < qb ? LEGACY_FOLDER : QB_FOLDER;
      const FolderInPath found = folders.FirstReserved(path);
      EXPECT_EQ(found.name, want) << path;
      EXPECT_EQ(folders.ReservedIn(path), want) << path;
      if (want.empty()) continue;
      // With an empty prefix, NameInFolder gives everything below the folder, which must equal
      // `found.below`.
      const std::string_view below = *NameInFolder(path, want, "");
      EXPECT_EQ(found.below, below) << path;
      // A path counts as in the link subfolder only when the part below the folder starts with
      // "S/". For "a//.qb//S/" the part below is "/S/", so it does not.
      EXPECT_EQ(InLinkSubfolder(found), below.starts_with("S/")) << path;
    }
  }
}

TEST(NameInFolder, RestAfterFolderAndPrefix) {
  EXPECT_EQ(NameInFolder("bkt/x/.qb/A/0abc", ".qb", "A/"), "0abc");
  const CloudUri legacy_acl = Uri("s3://bkt/x/" + L + "/A/0abc");
  EXPECT_EQ(NameInFolder(legacy_acl, L, "A/"), "0abc");
  // The folder is present but the rest does not start with the prefix, so there is no name.
  EXPECT_EQ(NameInFolder("bkt/x/.qb/M/0abc", ".qb", "A/"), std::nullopt);
  EXPECT_EQ(NameInFolder("bkt/x/y", ".qb", ""), std::nullopt);
  // The folder as last component: only an empty prefix matches, giving "".
  EXPECT_EQ(NameInFolder("bkt/x/.qb", ".qb", ""), "");
  EXPECT_EQ(NameInFolder("bkt/x/.qb", ".qb", "A/"), std::nullopt);
}

// An object is held by the folder in its own directory, and a directory by the folder in its
// parent. A prefix without a trailing slash is treated as ending in one.
TEST(GetStatsSubdir, AnEntryIsHeldByItsParentsFolder) {
  struct Case {
    std::string prefix, key, folder_prefix;
  };
  // Both a/b/c/ and top-level c/ have empty keys, so they are directories held by their parents:
  // a/b/ and the root.
  const Case cases[] = {
      {"a/b/", "f", "a/b/.qb/"}, {"a/b/c/", "", "a/b/.qb/"}, {"/", "f", ".qb/"},
      {"c/", "", ".qb/"},        {"a/b", "f", "a/b/.qb/"},
  };
  for (const Case& c : cases) {
    const CloudUriParts folder = GetStatsSubdir(Parts(c.prefix, c.key), QbFolders);
    EXPECT_EQ(folder.prefix, c.folder_prefix) << c.prefix << c.key;
    EXPECT_TRUE(folder.key.empty());
    EXPECT_EQ(folder.bucket, "bk");
  }
  // The legacy store puts the same folder under its own name.
  EXPECT_EQ(GetStatsSubdir(Parts("a/", "f"), LegacyFolders).prefix, "a/" + L + "/");
}

// Cuts a prefix back to the part in front of the folder component; at the bucket root this leaves
// "/".
TEST(GetDirMatchingStatSubdir, CutsBackToTheOwningDirectory) {
  EXPECT_EQ(GetDirMatchingStatSubdir(Parts("a/b/.qb/M/", "x"), QbFolders).prefix, "a/b/");
  EXPECT_EQ(GetDirMatchingStatSubdir(Parts(".qb/P/", "x"), QbFolders).prefix, "/");
  const CloudUriParts plain = GetDirMatchingStatSubdir(Parts("a/b/", "x"), QbFolders);
  EXPECT_EQ(plain.prefix, "a/b/");
  // The key is cleared even when the prefix has no folder to cut.
  EXPECT_TRUE(plain.key.empty());
  // Only the store's own folder name is searched.
  EXPECT_EQ(GetDirMatchingStatSubdir(Parts("a/" + L + "/M/", "x"), QbFolders).prefix,
            "a/" + L + "/M/");
}

// True only when the folder sits right under the given directory prefix, not under a deeper one.
TEST(IsWithinStatSubdir, OnlyTheDirectorysOwnFolder) {
  const CloudUriParts link = Parts("a/b/.qb/S/x/", "n");
  EXPECT_FALSE(IsWithinStatSubdir(link, "a/", QbFolders));
  EXPECT_TRUE(IsWithinStatSubdir(link, "a/b/", QbFolders));
  EXPECT_TRUE(IsWithinStatSubdir(Parts(".qb/A/", "n"), "", QbFolders));
  // The legacy store does not treat .qb as its folder, so the same path is outside it.
  EXPECT_FALSE(IsWithinStatSubdir(link, "a/b/", LegacyFolders));
}

TEST(SplitByFolder, QbOnlyWhenNoLegacyComponentComesFirst) {
  const auto record = [](const std::string& key) {
    return CloudList::MakeTransport('F', Uri("s3://bk/" + key), "", "", 0, TimestampMs());
  };
  // Records of type 'F' with empty fields and size 0; only their keys matter to the split.
  const CloudList::TransportRecordList records{
      record("d/.qb/" + L + "/x"),
      record("d/" + L + "/.qb/x"),
      record("d/plain"),
      record("d/.qb/y"),
      record(L + "/z"),
  };
  // A record goes to .qb only when .qb appears and no legacy component comes before it. Everything
  // else, plain keys included, stays with legacy, in listing order.
  const auto [legacy, qb] = SplitByFolder(records);
  ASSERT_EQ(legacy.size(), 3u);
  EXPECT_EQ(legacy[0], records[1]);
  EXPECT_EQ(legacy[1], records[2]);
  EXPECT_EQ(legacy[2], records[4]);
  ASSERT_EQ(qb.size(), 2u);
  EXPECT_EQ(qb[0], records[0]);
  EXPECT_EQ(qb[1], records[3]);
}

}  // namespace
