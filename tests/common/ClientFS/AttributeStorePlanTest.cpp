#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientFS/AttributeStoreConversion.h"
#include "ClientFS/AttributeStorePlan.h"
#include "LoggerTestSupport.h"
#include "SidefileTestSupport.h"
#include "StoreTestSupport.h"

namespace {

using sidefile_test::BucketKeyParser;
using sidefile_test::FixedClock;
using sidefile_test::Listed;
using sidefile_test::Uri;
using store_test::ListAll;
using store_test::OwnedBy;

const std::string L(AttributeCodec::LEGACY_FOLDER);

TEST(ConversionVerification, PlannedKeysMustLieInTheDirectorysOwnQbFolder) {
  const BucketKeyParser parser;
  const Credentials creds;
  const std::string dir = "x/";
  const std::vector<std::string> outside = {"x/" + L + "/a", "y/.qb/a",  "x/y/.qb/a",
                                            ".qb/a",         "x/.qbz/a", "x/" + L + "/.qb/a"};
  for (const std::string& key : outside) {
    ConversionState state(parser, Uri("s3://bk"), dir, creds);
    const std::vector<std::string> planned = {"x/.qb/fine", "x/.qb/also", key, "x/.qb/after"};
    state.plan.to_create = planned;
    VerifyPlan(state);
    EXPECT_EQ(state.plan.error,
              "converting s3://bk/x/ would change what it reads: a record outside .qb: " + key);
    // The plan keeps every key, those checked before the refused one too.
    EXPECT_EQ(state.plan.to_create, planned);
  }
}

// Names that cannot be made leave nothing to create; the sync-info copy
// alone must not hide that ".qb" still reads differently.
TEST(ConversionVerification, NothingToCreateIsAlwaysCompared) {
  Credentials creds;
  CloudList::TransportRecordList records;
  const LegacySidefileStore legacy({AttributeCodec::LEGACY_FOLDER, true});
  ListAll(records, legacy.AttributeNames(Uri("s3://bk/" + L + "/"), {OwnedBy("/f", 7, 100)}, creds),
          1000);
  ListAll(records, legacy.SyncInfoPaths(Uri("s3://bk")), 1000);
  creds.max_path_size = 12;  // no ".qb" name fits
  const SidefileConversion plan = ConvertLegacySidefiles(BucketKeyParser(), Uri("s3://bk"), "",
                                                         {Listed("s3://bk/f")}, records, creds);
  EXPECT_TRUE(plan.to_create.empty());
  EXPECT_EQ(plan.to_copy.size(), 1u);
  EXPECT_EQ(plan.attributes, 1u);
  EXPECT_EQ(plan.error, "the attributes of the entry with hash " +
                            HashText(Blake3Hasher::Hash("/f", 16)) + " differ");
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class ConversionWarnings : public logger_test::LoggerTest {};

// A client that still writes the legacy folder leaves a record there newer
// than every one in ".qb": the reading of today says so, and so does the
// check of the plan unless the planned objects are newer still. The newest
// legacy record is listed neither first nor last.
TEST_F(ConversionWarnings, LegacyFolderWrittenAfterQb) {
  Start("warning");
  struct Case {
    const char* name;
    uint64_t qb_ms;
    time_t now_sec;  // the listing time of the planned objects
    size_t warnings;
  };
  const Case cases[] = {
      {"legacy newest, planned objects older", 2500, 2, 2},
      {"legacy newer than .qb, planned objects newest", 2500, 4, 1},
      {".qb as new as the legacy folder", 3000, 2, 0},
  };
  const Credentials creds;
  const LegacySidefileStore legacy({AttributeCodec::LEGACY_FOLDER, true});
  const LegacySidefileStore qb({AttributeCodec::QB_FOLDER, true});
  for (const Case& c : cases) {
    CloudList::TransportRecordList records;
    const CloudUri legacy_folder = Uri("s3://bk/x/" + L + "/");
    ListAll(records, legacy.AttributeNames(legacy_folder, {OwnedBy("/x/a", 1, 1)}, creds), 1000);
    ListAll(records, legacy.AttributeNames(legacy_folder, {OwnedBy("/x/b", 2, 1)}, creds), 3000);
    ListAll(records, legacy.AttributeNames(legacy_folder, {OwnedBy("/x/c", 3, 1)}, creds), 2000);
    ListAll(records, qb.AttributeNames(Uri("s3://bk/x/.qb/"), {OwnedBy("/x/a", 1, 1)}, creds),
            c.qb_ms);
    const CloudList::TransportRecordList entries = {Listed("s3://bk/x/a"), Listed("s3://bk/x/b"),
                                                    Listed("s3://bk/x/c")};
    err_.TakeNew();
    const FixedClock clock(c.now_sec);
    const SidefileConversion plan =
        ConvertLegacySidefiles(BucketKeyParser(), Uri("s3://bk"), "x/", entries, records, creds);
    EXPECT_EQ(plan.error, "") << c.name;
    EXPECT_FALSE(plan.to_create.empty()) << c.name;
    const std::string logged = err_.TakeNew();
    EXPECT_EQ(Occurrences(logged, "has sidefiles in the legacy folder newer than every one in .qb"),
              c.warnings)
        << c.name << "\n"
        << logged;
  }
}

// Link deletions are stamped by the clock hook, so plans made at one time
// name them alike and plans made at another time do not.
TEST(ConversionLinks, DeletionsTakeTheirStampFromTheClockHook) {
  const LegacySidefileStore legacy({AttributeCodec::LEGACY_FOLDER, true});
  const LegacySidefileStore qb({AttributeCodec::QB_FOLDER, true});
  const ObjectKey link = ObjectKey::Parse("d/l");
  const auto kind = AttributeStore::LinkKind::Symlink;
  CloudList::TransportRecordList records;
  {
    const FixedClock written(1000);
    ListAll(records, qb.LinkNames(link, "t", kind, 0, false, {}), "s3://bk/", 1000000);
  }
  {
    const FixedClock deleted(1500);
    ListAll(records, legacy.LinkNames(link, "", kind, 0, true, {}), "s3://bk/", 1500000);
  }
  const auto plan_at = [&](time_t now) {
    const FixedClock clock(now);
    return ConvertLegacySidefiles(BucketKeyParser(), Uri("s3://bk"), "d/", {}, records, {});
  };
  const SidefileConversion first = plan_at(2000000);
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.links, 1u);
  EXPECT_FALSE(first.to_create.empty());
  EXPECT_EQ(plan_at(2000000).to_create, first.to_create);
  EXPECT_NE(plan_at(3000000).to_create, first.to_create);
}

}  // namespace
