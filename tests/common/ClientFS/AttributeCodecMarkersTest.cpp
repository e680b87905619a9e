/*
 * Tests the directory-marker helpers in both the ".qb" and legacy folders. It checks where a
 * directory's marker is placed (its parent's marker folder or its own) and how the "+"/"-" pair of
 * names is built from a hashed, optionally split directory name. It also checks that the name
 * check accepts every written name and refuses malformed ones, that a listing keeps only the
 * newest marker per subdirectory and queues replaced ones for removal, and that legacy names
 * decode.
 */
#include "ClientFS/AttributeCodecMarkers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "SidefileTestSupport.h"

namespace AttributeCodec {
namespace {

using sidefile_test::BucketKeyParser;
using sidefile_test::Listed;
using sidefile_test::Uri;

// Held as a string so expected legacy prefixes can be built by concatenation.
const std::string L(LEGACY_FOLDER);
constexpr SidefileFolders Qb{QB_FOLDER, true};

// Every test URI sits in bucket "bk" under scheme s3; only prefix and key vary.
CloudUriParts Parts(const std::string& prefix, const std::string& key = "") {
  CloudUriParts parts;
  parts.bucket = "bk";
  parts.scheme = "s3";
  parts.prefix = prefix;
  parts.key = key;
  return parts;
}

// With trim_leaf the last component (the key, or else the last prefix segment) is returned and
// removed, and the marker folder goes in the parent: "a/b/" gives "b" and "a/.qb/E/". Without it
// the folder sits inside the directory itself and the key is kept; the root has no leaf either
// way.
TEST(DirMarkerLocation, FindsTheParentFolderOrTheDirectorysOwn) {
  struct Case {
    std::string prefix, key;
    bool trim_leaf;
    std::string leaf, folder;
  } const cases[] = {
      {"a/b/", "", true, "b", "a/.qb/E/"},   {"b/", "", true, "b", ".qb/E/"},
      {"a/", "c", true, "c", "a/.qb/E/"},    {"/", "c", true, "c", ".qb/E/"},
      {"a/b/", "", false, "", "a/b/.qb/E/"}, {"/", "", false, "", ".qb/E/"},
      {"/", "", true, "", ".qb/E/"},
  };
  for (const Case& c : cases) {
    CloudUriParts uri = Parts(c.prefix, c.key);
    EXPECT_EQ(DirMarkerLocation(uri, c.trim_leaf, Qb), c.leaf) << c.prefix << c.key;
    EXPECT_EQ(uri.prefix, c.folder) << c.prefix << c.key;
    // The key is cleared only when the leaf is trimmed.
    EXPECT_EQ(uri.key, c.trim_leaf ? "" : c.key);
  }
  CloudUriParts legacy = Parts("a/b/");
  EXPECT_EQ(DirMarkerLocation(legacy, true, LegacyFolders), "b");
  EXPECT_EQ(legacy.prefix, "a/" + L + "/d/");
}

TEST(EncodedDirMarkers, NamesBothSignsInTheParentsFolder) {
  CloudUriParts positive, negative;
  // 0 means a name was found; the outputs are filled from the parent's marker folder.
  ASSERT_EQ(EncodedDirMarkers(Parts("x/"), positive, negative, 250, Qb), 0);
  EXPECT_EQ(positive.prefix, ".qb/E/");
  // Sign, padding digit, then 26 hash characters in ".qb"; the legacy alphabet gives 20 (see
  // below).
  EXPECT_EQ(positive.key.size(), 2u + 26u);
  EXPECT_EQ(positive.key.substr(0, 2), "+1");
  // The two names differ only in their sign.
  EXPECT_EQ(negative.key, "-" + positive.key.substr(1));
  // The padding digit comes from EncodeDirName, not from the marker builder.
  EXPECT_EQ(positive.key.substr(1), EncodeDirName("x", 250, Base32));

  ASSERT_EQ(EncodedDirMarkers(Parts("a/x/"), positive, negative, 250, LegacyFolders), 0);
  EXPECT_EQ(positive.prefix, "a/" + L + "/d/");
  EXPECT_EQ(positive.key.size(), 2u + 20u);
  EXPECT_EQ(positive.key.substr(0, 2), "+1");

  ASSERT_EQ(EncodedDirMarkers(Parts("a/x/"), positive, negative, 20, Qb), 0);
  // Index 22 is the sign, the digit and 20 encoded characters.
  EXPECT_EQ(positive.key.find('/'), 2u + 20u) << "split after the 20th encoded character";

  // The root has no name: -1, yet both keys still get their bare signs and the prefix is set.
  EXPECT_EQ(EncodedDirMarkers(Parts("/"), positive, negative, 250, Qb), -1);
  EXPECT_EQ(positive.prefix, ".qb/E/");
  EXPECT_EQ(positive.key, "+");
  EXPECT_EQ(negative.key, "-");
}

TEST(EncodeDirName, HashesOnlyUpToTheFirstNul) {
  // The 7-byte string hashes like "abc", so anything after a NUL is ignored.
  EXPECT_EQ(EncodeDirName(std::string("abc\0def", 7), 0, Base32), EncodeDirName("abc", 0, Base32));
  EXPECT_NE(EncodeDirName("abd", 0, Base32), EncodeDirName("abc", 0, Base32));
}

// The read side must accept every name the write side makes, whatever the
// split and the name hashed.
TEST(IsDirMarkerName, AcceptsEveryWrittenMarker) {
  for (const Alphabet alphabet : {Base32, Base91}) {
    // Splits of 0 and 250 and those around the 20- and 26-character hash lengths move the '/' to
    // every kind of place, including none.
    for (const size_t split_at : {0, 2, 7, 20, 21, 26, 27, 250}) {
      for (int i = 0; i < 200; ++i) {
        const std::string name = "dir" + std::to_string(i);
        const std::string encoded = EncodeDirName(name, split_at, alphabet);
        EXPECT_TRUE(IsDirMarkerName("+" + encoded, alphabet)) << name << " split " << split_at;
        EXPECT_TRUE(IsDirMarkerName("-" + encoded, alphabet)) << name << " split " << split_at;
      }
    }
  }
}

TEST(IsDirMarkerName, RefusesWhatNoWriterMakes) {
  const std::string encoded = EncodeDirName("x", 250, Base32);
  // The hash characters without the padding digit, for building names that break one rule each.
  const std::string text = encoded.substr(1);
  const std::string cases[] = {
      "",
      "+",
      "+1",
      "x" + encoded,
      "+2" + text,                      // wrong padding digit
      "+1" + text.substr(0, 24),        // too short for a hash
      "+1" + text + "aa",               // too long
      "+1" + text.substr(0, 25),        // odd length
      "+1" + text.substr(0, 25) + "B",  // outside the alphabet
      "+1" + text.substr(0, 25) + "7",  // fill bits set: not what Encode writes
      "+" + EncodeDirName("x", 250, Base91),
  };
  for (const std::string& name : cases) EXPECT_FALSE(IsDirMarkerName(name, Base32)) << name;
}

struct MarkerFolder {
  std::string dir = "s3://bk/a/";
  SidefileFolders folders = Qb;
  CloudList::TransportRecordList records;
  std::vector<CloudUriParts> to_remove;
  std::map<std::string, MarkerObject> latest;
  std::set<CloudUri> all;

  std::string Marker(char sign, const std::string& subdir) const {
    return dir + std::string(folders.name) + "/" + std::string(folders.DeadDirMarkersPrefix()) +
           sign + EncodeDirName(subdir, 250, folders.WriteAlphabet());
  }
  void Add(const std::string& uri, uint64_t second) {
    // Listing times are in milliseconds; adding 999 keeps them within the given second, which is
    // what timestamp_sec reports back.
    records.push_back(Listed(uri, second * 1000 + 999));
  }
  bool Read() {
    return GetMarkerMapComputeObsolete(Uri(dir), BucketKeyParser(), records, to_remove, latest,
                                       &all, folders);
  }
};

// For "b" the "-" at 20 beats the "+" at 10; for "c" both are at 30, so list order decides.
TEST(GetMarkerMapComputeObsolete, KeepsTheNewestMarkerPerSubdirectory) {
  MarkerFolder folder;
  const std::string b_key = EncodeDirName("b", 250, Base32);
  const std::string c_key = EncodeDirName("c", 250, Base32);
  folder.Add(folder.Marker('-', "b"), 20);
  folder.Add(folder.Marker('+', "b"), 10);
  folder.Add(folder.Marker('+', "c"), 30);
  folder.Add(folder.Marker('-', "c"), 30);  // same second, later in the list: wins
  folder.Add("s3://bk/a/.qb/A/10abc", 5);   // another sub-folder
  folder.Add("s3://bk/a/.qb/E/", 5);        // no name
  folder.Add("s3://bk/a/.qb/E/+1zz", 5);    // not a marker name: skipped in ".qb"
  folder.Add("s3://bk/a/.qb/E/q", 5);

  EXPECT_TRUE(folder.Read());
  ASSERT_EQ(folder.latest.size(), 2u);
  EXPECT_FALSE(folder.latest.at(b_key).is_positive);
  EXPECT_EQ(folder.latest.at(b_key).timestamp_sec, 20);
  EXPECT_EQ(folder.latest.at(b_key).record, folder.records[0]);
  EXPECT_FALSE(folder.latest.at(c_key).is_positive);
  EXPECT_EQ(folder.latest.at(c_key).record, folder.records[3]);
  // Only the older "+b" is queued; the "+c" replaced within its own second leaves the map without
  // being removed.
  ASSERT_EQ(folder.to_remove.size(), 1u) << "the replaced marker of the same second is dropped";
  EXPECT_EQ(folder.to_remove[0], BucketKeyParser().ParseUri(folder.records[1]->Uri()));
  EXPECT_EQ(folder.all.size(), 4u) << "the URI of every valid marker, replaced ones included";
}

// Invalid legacy names make the read return false, but the valid marker is still recorded.
TEST(GetMarkerMapComputeObsolete, InvalidLegacyNamesFailButValidOnesAreRead) {
  MarkerFolder folder;
  folder.folders = LegacyFolders;
  folder.Add(folder.Marker('+', "b"), 10);
  folder.Add(folder.dir + L + "/d/+", 11);
  folder.Add(folder.dir + L + "/d/x0abc", 12);
  EXPECT_FALSE(folder.Read());
  EXPECT_EQ(folder.latest.size(), 1u);
  EXPECT_TRUE(folder.to_remove.empty());
  EXPECT_EQ(folder.all.size(), 1u);

  MarkerFolder empty;
  empty.latest["kept"] = MarkerObject{};
  EXPECT_TRUE(empty.Read());
  EXPECT_EQ(empty.latest.size(), 1u) << "outputs are added to, never cleared";
}

TEST(DecodeDirMarker, DecodesLegacyNamesAndRefusesShortOnes) {
  const std::string bytes("ab\0cd", 5);
  int padding = 0;
  // A legacy marker built by hand: sign, padding digit as a character, then the Base91 text of
  // "ab\0cd".
  const std::string text =
      Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), padding, 0, Base91);
  std::string marker = "+" + std::string(1, char('0' + padding)) + text;
  EXPECT_EQ(DecodeDirMarker(marker), 0);
  // The marker is decoded in place, up to the first NUL of the decoded bytes.
  EXPECT_EQ(marker, "ab");

  for (std::string shortName : {std::string(), std::string("+")}) {
    EXPECT_EQ(DecodeDirMarker(shortName), -1);
  }
  // Bytes outside the Base91 alphabet fail the decode.
  std::string invalid = "+1\x80\x80";
  EXPECT_EQ(DecodeDirMarker(invalid), -1);
}

}  // namespace
}  // namespace AttributeCodec
