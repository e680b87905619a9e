/*
 * Checks that ConvertLegacySidefiles picks out a directory's legacy-folder records, or refuses the
 * directory, and checks the ConversionState and KeyOf helpers it relies on. Each Listing holds a
 * bucket URI, a directory key, an object listing and a record listing, and Convert() passes them
 * to the converter. A plan that converts normally lists the legacy keys relative to the bucket and
 * has all its counters at zero. A refused plan carries an error naming the offending URI or key,
 * has an empty legacy list and still reports Done().
 */
#include "ClientFS/AttributeStoreConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeStoreConversionState.h"

#include "BucketKeyParser.h"

namespace {

// The legacy folder name as a std::string, so it can be joined with + into URIs and keys.
const std::string L(AttributeCodec::LEGACY_FOLDER);

using sidefile_test::BucketKeyParser;

// .value() throws std::bad_optional_access if the text does not parse, so a malformed literal
// fails the test at once.
CloudUri Uri(const std::string& text) {
  return CloudUri::Parse(text).value();
}

// A file ('F') transport record with its time in milliseconds; the default of 0 leaves records
// with equal times.
CloudList::TransportRecordPtr Record(const std::string& uri, uint64_t time = 0) {
  return CloudList::MakeTransport('F', Uri(uri), "", "", 0, TimestampMs(time));
}

// Inputs to one conversion. dir is relative to the bucket and must end in "/" (or be empty for the
// root), and only records, not objects, are looked at.
struct Listing {
  std::string bucket = "s3://bk";
  std::string dir;
  CloudList::TransportRecordList objects;
  CloudList::TransportRecordList records;

  SidefileConversion Convert() const {
    return ConvertLegacySidefiles(BucketKeyParser(), Uri(bucket), dir, objects, records,
                                  Credentials());
  }
};

TEST(ConvertLegacySidefiles, ListsLegacySidefilesInListingOrderAndIsDone) {
  Listing listing;
  listing.dir = "a/";
  // An object under the legacy folder must still be ignored, because only the record listing is
  // converted.
  listing.objects = {Record("s3://bk/a/f"), Record("s3://bk/a/" + L + "/objects-are-ignored")};
  listing.records = {
      Record("s3://bk/a/" + L + "/z"),         Record("s3://bk/a/.qb/q"),
      Record("s3://bk/a/plain-is-ignored"),    Record("s3://bk/a/" + L + "/b/c"),
      Record("s3://bk/a/" + L + "/z", 9),  // listed twice: kept twice
      Record("s3://bk/a/.qb/" + L + "/in-qb"),
  };
  const SidefileConversion plan = listing.Convert();
  EXPECT_EQ(plan.error, "");
  // Keys come back relative to the bucket and in listing order, and the twice-listed z appears
  // twice. The .qb, plain and .qb-nested records are dropped.
  EXPECT_EQ(plan.legacy,
            (std::vector<std::string>{"a/" + L + "/z", "a/" + L + "/b/c", "a/" + L + "/z"}));
  EXPECT_TRUE(plan.Done());
  // Listing legacy sidefiles converts nothing, so every per-kind counter stays at zero.
  EXPECT_EQ(plan.attributes + plan.acls + plan.links + plan.backlinks + plan.markers, 0u);
}

TEST(ConvertLegacySidefiles, BucketRootAndABucketWithoutSlash) {
  Listing listing;
  // A bucket given without a trailing slash, with the empty root directory, still yields the
  // legacy key; the root's .qb record is dropped.
  listing.records = {Record("s3://bk/" + L + "/x"), Record("s3://bk/.qb/y")};
  const SidefileConversion plan = listing.Convert();
  EXPECT_EQ(plan.error, "");
  EXPECT_EQ(plan.legacy, std::vector<std::string>{L + "/x"});
}

TEST(ConvertLegacySidefiles, RefusesTheDirectoryWithNothingPlanned) {
  struct Case {
    std::string name;
    Listing listing;
    std::string error;
  };
  // A bucket that has a path is reported with a trailing slash added. A record whose bucket name
  // only shares a prefix with the listed bucket, in either direction, is outside the bucket. A
  // folder of a subdirectory or of a sibling counts as another directory's.
  const Case cases[] = {
      {"bucket with a path, whose keys the parser would read from the bucket",
       {"s3://bk/pre", "x/", {}, {Record("s3://bk/pre/x/" + L + "/D/d")}},
       "not a bucket: s3://bk/pre/"},
      {"bucket URI without a bucket",
       {"s3://", "x/", {}, {Record("s3://x/" + L + "/D/d")}},
       "not a bucket: s3://"},
      {"dir without slash",
       {"s3://bk", "a", {}, {Record("s3://bk/a/" + L + "/x")}},
       "not a directory: s3://bk/a"},
      {"record under a longer bucket",
       {"s3://bk", "a/", {}, {Record("s3://bk/a/" + L + "/x"), Record("s3://bkxyz/a/" + L + "/y")}},
       "a record outside the bucket: s3://bkxyz/a/" + L + "/y"},
      {"record under a shorter bucket",
       {"s3://bkxyz", "a/", {}, {Record("s3://bk/a/" + L + "/y")}},
       "a record outside the bucket: s3://bk/a/" + L + "/y"},
      {"record under a bucket too short to cut",
       {"s3://bkxyz", "", {}, {Record("s3://b/" + L)}},
       "a record outside the bucket: s3://b/" + L},
      {"folder of a subdirectory",
       {"s3://bk", "a/", {}, {Record("s3://bk/a/" + L + "/x"), Record("s3://bk/a/b/.qb/y")}},
       "a record of another directory: a/b/.qb/y"},
      {"folder of another directory",
       {"s3://bk", "a/", {}, {Record("s3://bk/c/" + L + "/x")}},
       "a record of another directory: c/" + L + "/x"},
      {"subdirectory's folder seen from the root",
       {"s3://bk", "", {}, {Record("s3://bk/a/" + L + "/x")}},
       "a record of another directory: a/" + L + "/x"},
      {"folder name without the folder",
       {"s3://bk", "a/", {}, {Record("s3://bk/a/.qb")}},
       "a record of another directory: a/.qb"},
  };
  for (const Case& c : cases) {
    const SidefileConversion plan = c.listing.Convert();
    EXPECT_EQ(plan.error, c.error) << c.name;
    // A refusal empties the plan even when earlier records qualified, as in the longer-bucket case
    // whose first record is valid.
    EXPECT_TRUE(plan.legacy.empty()) << c.name;
    EXPECT_TRUE(plan.Done()) << c.name;
  }
}

TEST(ConversionState, KeysAreCutAtTheRootOnlyBelowIt) {
  const BucketKeyParser parser;
  const std::string dir = "d/";
  const Credentials creds;
  // A bucket URI without a slash gives a root with one, and the folder is dir followed by ".qb/".
  const ConversionState state(parser, Uri("s3://bk"), dir, creds);
  EXPECT_EQ(state.root.str(), "s3://bk/");
  EXPECT_EQ(state.folder->str(), "s3://bk/d/.qb/");
  EXPECT_EQ(state.key_of(Uri("s3://bk/d/x")), "d/x");
  EXPECT_EQ(state.key_of(Uri("s3://bk/")), "");
  // key_of returns nullopt for a bucket that merely starts with "bk", and for the bare bucket URI
  // without its slash.
  EXPECT_EQ(state.key_of(Uri("s3://bkk/d/x")), std::nullopt);
  EXPECT_EQ(state.key_of(Uri("s3://bk")), std::nullopt);
}

TEST(ConversionState, KeyOfPartsDropsTheTopPrefix) {
  // A prefix of "/" marks the top level and is dropped. Any other prefix is kept in front of the
  // key, so an empty key leaves the prefix itself.
  CloudUriParts parts;
  parts.prefix = "/";
  parts.key = "c";
  EXPECT_EQ(KeyOf(parts), "c");
  parts.prefix = "a/b/";
  EXPECT_EQ(KeyOf(parts), "a/b/c");
  parts.key = "";
  EXPECT_EQ(KeyOf(parts), "a/b/");
}

}  // namespace
