/*
 * Checks how AttributeToMetadataPairs turns a cached attribute record into object-metadata
 * key/value pairs for the s3, gs and az schemas. It covers which keys appear and in what order,
 * how uid, gid, mode and times are written as text, when the two ACL hashes are included, and that
 * the process locale leaves the numbers unchanged. Expected values are written out literally.
 * ValueOf and Zip reshape results so each test compares only the pairs it is about.
 */
#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ClientFS/AttributeCodec.h"

namespace AttributeCodec {
namespace {

using Attributes = CommonCacheMetadataMap_Attributes;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A hash equal to this marker is left out, like an empty one. Any near variant of it is published.
const std::string REMOVED_ACL = "\x52\x4D\x56\x44";

// Every field set, mtime later than ctime, and ACL hashes whose bytes include
// a NUL and a high byte that must pass through unchanged.
Attributes FullRecord() {
  Attributes attr;
  attr.attribs.st_uid = 1000;
  attr.attribs.st_gid = 100;
  attr.attribs.st_mode = 0100644;
  // The atime is set apart from both ctime and mtime, so an atime pair equal to the mtime shows
  // that this field is not the one read.
  attr.attribs.st_atim = {1, 1};
  attr.attribs.st_ctim = {1700000000, 5};
  attr.attribs.st_mtim = {1700000001, 123456789};
  attr.acl_hash = std::string("\x01\x00\xFF\x7F", 4);
  attr.default_acl_hash = std::string("\xAB\xCD\xEF\x00", 4);
  return attr;
}

// The keys of each schema, in the order the pairs are produced.
struct SchemaCase {
  AttributeToMetadataPairsSchema schema;
  std::vector<std::string> keys;
};

// The s3 and gs schemas share these keys. The az schema uses its own capitalised names in the same
// order.
const std::vector<std::string> LOWER_CASE_KEYS = {
    "tamo-owner", "tamo-group", "tamo-permissions", "tamo-atime",
    "tamo-ctime", "tamo-mtime", "tamo-posix-acl",   "tamo-posix-acl-default",
};

const SchemaCase SCHEMA_CASES[] = {
    {s3, LOWER_CASE_KEYS},
    {gs, LOWER_CASE_KEYS},
    {az,
     {"TamoOwner", "TamoGroup", "TamoPermissions", "TamoATime", "TamoCTime", "TamoMTime",
      "TamoPosixAcl", "TamoPosixAclDefault"}},
};

// Zips only as many keys as there are values, so the six-value default case uses the first six
// keys. keys must be at least as long as values.
Pairs Zip(const std::vector<std::string>& keys, const std::vector<std::string>& values) {
  Pairs pairs;
  for (size_t i = 0; i < values.size(); ++i) {
    pairs.emplace_back(keys[i], values[i]);
  }
  return pairs;
}

TEST(AttributeToMetadataPairs, FullRecordGivesEveryPairInOrderForEachSchema) {
  const Attributes attr = FullRecord();
  // Times are whole seconds followed by nanoseconds padded to nine digits, then "ns". For example,
  // 1700000000 s and 5 ns give "1700000000" "000000005" "ns". The ACL hashes must come back byte
  // for byte, including the NUL and 0xFF.
  const std::vector<std::string> values = {
      "1000",
      "100",
      "0100644",
      "1700000001123456789ns",
      "1700000000000000005ns",
      "1700000001123456789ns",
      attr.acl_hash,
      attr.default_acl_hash,
  };
  for (const SchemaCase& c : SCHEMA_CASES) {
    EXPECT_EQ(AttributeToMetadataPairs(attr, c.schema), Zip(c.keys, values)) << c.schema;
  }
}

TEST(AttributeToMetadataPairs, DefaultRecordGivesSixZeroPairsForEachSchema) {
  // Zero renders as "0" seconds plus nine zeros. Both ACL hashes are empty, so their pairs are
  // left out and only six remain.
  const std::vector<std::string> values = {
      "0", "0", "00", "0000000000ns", "0000000000ns", "0000000000ns",
  };
  for (const SchemaCase& c : SCHEMA_CASES) {
    EXPECT_EQ(AttributeToMetadataPairs(Attributes{}, c.schema), Zip(c.keys, values)) << c.schema;
  }
}

TEST(AttributeToMetadataPairs, UnknownSchemaGivesNoPairs) {
  // Values past the last known schema give an empty list rather than a fallback schema.
  for (uint32_t value : {3u, 4u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(
        AttributeToMetadataPairs(FullRecord(), AttributeToMetadataPairsSchema(value)).empty())
        << value;
  }
}

std::string ValueOf(const Pairs& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) {
      return v;
    }
  }
  // This sentinel never equals an expected value, so a missing key fails the comparison instead of
  // passing.
  return "<absent>";
}

TEST(AttributeToMetadataPairs, NumbersAreDecimalAndTheWholeModeIsOctal) {
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const char* owner;
    const char* group;
    const char* permissions;
  };
  // The mode is a leading "0" followed by the whole octal value, file-type bits included. So 0
  // gives "00", and all ones give "037777777777". uid and gid print as unsigned decimals.
  const Case cases[] = {
      {0, 0, 0, "0", "0", "00"},
      {1000, 1000, 0644, "1000", "1000", "0644"},
      {1, 2, 0100644, "1", "2", "0100644"},
      {1, 2, 040755, "1", "2", "040755"},
      {1, 2, 0104755, "1", "2", "0104755"},  // set-user-id survives
      {0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, "4294967295", "4294967294", "037777777777"},
  };
  for (const Case& c : cases) {
    Attributes attr;
    attr.attribs.st_uid = c.uid;
    attr.attribs.st_gid = c.gid;
    attr.attribs.st_mode = c.mode;
    const Pairs pairs = AttributeToMetadataPairs(attr, s3);
    EXPECT_EQ(ValueOf(pairs, "tamo-owner"), c.owner);
    EXPECT_EQ(ValueOf(pairs, "tamo-group"), c.group);
    EXPECT_EQ(ValueOf(pairs, "tamo-permissions"), c.permissions);
  }
}

// ctime and mtime each as written, and atime as the later of the two; the
// record's own atime is never read.
TEST(AttributeToMetadataPairs, TimesAreNanosecondsAndAtimeIsTheLaterOfCtimeAndMtime) {
  struct Case {
    timespec ctime;
    timespec mtime;
    const char* ctime_text;
    const char* mtime_text;
    const char* atime_text;
  };
  const Case cases[] = {
      {{1700000000, 5}, {0, 0}, "1700000000000000005ns", "0000000000ns", "1700000000000000005ns"},
      {{0, 0}, {1700000000, 5}, "0000000000ns", "1700000000000000005ns", "1700000000000000005ns"},
      // Equal seconds: the nanoseconds decide, both ways.
      {{10, 2}, {10, 1}, "10000000002ns", "10000000001ns", "10000000002ns"},
      {{10, 1}, {10, 2}, "10000000001ns", "10000000002ns", "10000000002ns"},
      {{10, 999999999}, {11, 0}, "10999999999ns", "11000000000ns", "11000000000ns"},
      {{0, 123}, {0, 0}, "0000000123ns", "0000000000ns", "0000000123ns"},
      {{INT64_MAX, 999999999},
       {0, 0},
       "9223372036854775807999999999ns",
       "0000000000ns",
       "9223372036854775807999999999ns"},
  };
  for (const Case& c : cases) {
    Attributes attr;
    attr.attribs.st_ctim = c.ctime;
    attr.attribs.st_mtim = c.mtime;
    // This atime is later than every case, so it would show up if it were read.
    attr.attribs.st_atim = {2000000000, 7};
    const Pairs pairs = AttributeToMetadataPairs(attr, s3);
    EXPECT_EQ(ValueOf(pairs, "tamo-ctime"), c.ctime_text);
    EXPECT_EQ(ValueOf(pairs, "tamo-mtime"), c.mtime_text);
    EXPECT_EQ(ValueOf(pairs, "tamo-atime"), c.atime_text);
  }
}

// Times before the epoch keep their sign rather than wrapping to a huge
// unsigned number, and nanoseconds outside one second carry into the seconds,
// so the text is always the true count of nanoseconds since the epoch.
TEST(AttributeToMetadataPairs, TimesBeforeTheEpochOrWithUnnormalisedNanosecondsStayTrue) {
  struct Case {
    timespec time;
    const char* text;
  };
  // For example, {-1, 500000000} is -0.5 s, giving "-0500000000ns". {-2, 999999999} is
  // -1.000000001 s. {1, -1} is 0.999999999 s.
  const Case cases[] = {
      {{-1, 0}, "-1000000000ns"},         {{-1, 500000000}, "-0500000000ns"},
      {{-2, 999999999}, "-1000000001ns"}, {{INT64_MIN, 0}, "-9223372036854775808000000000ns"},
      {{1, 1500000000}, "2500000000ns"},  {{1, -1}, "0999999999ns"},
  };
  for (const Case& c : cases) {
    Attributes attr;
    attr.attribs.st_mtim = c.time;
    // ctime is fixed and only the mtime pair is checked here.
    attr.attribs.st_ctim = {-5, 0};
    EXPECT_EQ(ValueOf(AttributeToMetadataPairs(attr, s3), "tamo-mtime"), c.text)
        << c.time.tv_sec << " " << c.time.tv_nsec;
  }
  // The later time is picked on the true totals: 1 s + 1.5 s beats 2 s.
  Attributes attr;
  attr.attribs.st_ctim = {1, 1500000000};
  attr.attribs.st_mtim = {2, 0};
  EXPECT_EQ(ValueOf(AttributeToMetadataPairs(attr, s3), "tamo-atime"), "2500000000ns");
}

TEST(AttributeToMetadataPairs, AclHashesArePublishedUnlessEmptyOrTheRemovalMarker) {
  struct Case {
    std::string hash;
    bool published;
  };
  const Case cases[] = {
      {"", false},    {REMOVED_ACL, false}, {"RMVE", true},  {"SMVD", true},
      {"rmvd", true}, {"RMV", true},        {"RMVDX", true}, {std::string("\0\0\0\0", 4), true},
  };
  for (const Case& c : cases) {
    for (bool is_default : {false, true}) {
      Attributes attr;
      (is_default ? attr.default_acl_hash : attr.acl_hash) = c.hash;
      const Pairs pairs = AttributeToMetadataPairs(attr, s3);
      const std::string key = is_default ? "tamo-posix-acl-default" : "tamo-posix-acl";
      // Only one hash is set, so a published hash makes seven pairs and appears last.
      ASSERT_EQ(pairs.size(), c.published ? 7u : 6u) << c.hash << " " << is_default;
      if (c.published) {
        EXPECT_EQ(pairs.back(), std::make_pair(key, c.hash));
      }
    }
  }
}

// A process locale that groups digits and uses other separators, built here
// so the test needs no installed locale.
struct GroupingPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // A grouping of "\1" puts a separator after every digit, so any number formatted through the
  // locale would visibly change.
  std::string do_grouping() const override { return "\1"; }
};

class UnderGroupingLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // std::locale::global returns the previous locale. Keeping it lets TearDown restore it so
    // later tests are not affected. The locale takes ownership of the new facet.
    saved_ = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
  }
  void TearDown() override { std::locale::global(saved_); }

 private:
  std::locale saved_;
};

TEST_F(UnderGroupingLocale, NumbersStayInTheClassicForm) {
  // The global locale is in effect: a fresh stream groups the digits.
  std::ostringstream grouped;
  grouped << 4294967295u;
  // Confirms the grouping locale is really active. Without this, the checks below would pass even
  // if the locale were ignored.
  ASSERT_EQ(grouped.str(), "4.2.9.4.9.6.7.2.9.5");

  Attributes attr = FullRecord();
  attr.attribs.st_uid = 4294967295u;
  const Pairs pairs = AttributeToMetadataPairs(attr, az);
  EXPECT_EQ(ValueOf(pairs, "TamoOwner"), "4294967295");
  EXPECT_EQ(ValueOf(pairs, "TamoGroup"), "100");
  EXPECT_EQ(ValueOf(pairs, "TamoPermissions"), "0100644");
  EXPECT_EQ(ValueOf(pairs, "TamoCTime"), "1700000000000000005ns");
  EXPECT_EQ(ValueOf(pairs, "TamoMTime"), "1700000001123456789ns");
}

}  // namespace
}  // namespace AttributeCodec
