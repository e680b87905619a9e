/*
 * Tests of the attribute record's defaults, construction and copy and move assignment. Assignment
 * copies every member whole except the mode, which follows its own rule. Helpers build a record
 * with a given mode, or one with nearly every member set, and compare all members except the mode.
 */
#include "ClientFS/CommonCacheAttributes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using Attributes = CommonCacheMetadataMap_Attributes;

Attributes WithMode(mode_t mode) {
  Attributes record;
  record.attribs.st_mode = mode;
  return record;
}

// Most members get values unlike the defaults checked below, so a member that assignment leaves
// out shows up as a mismatch.
Attributes Filled() {
  Attributes record = WithMode(0x81A4);
  record.first_uri = CloudUri::Parse("s3://bk/first");
  record.object_path = CloudUri::Parse("s3://bk/object");
  record.timestamp_nsec = 7;
  record.attribs.st_uid = 1000;
  record.attribs.st_mtim.tv_sec = 99;
  record.stored_uid = 3;
  record.record_hash = std::string(16, '\x01');
  record.acl_hash = "abcd";
  record.default_acl_hash = "efgh";
  record.mask = 5;
  record.location_id = 9;
  record.persisted = Attributes::LOADED;
  return record;
}

// The mode is left out because assignment merges it rather than copying it.
void ExpectSameExceptMode(const Attributes& a, const Attributes& b) {
  EXPECT_EQ(a.first_uri, b.first_uri);
  EXPECT_EQ(a.object_path, b.object_path);
  EXPECT_EQ(a.timestamp_nsec, b.timestamp_nsec);
  EXPECT_EQ(a.attribs.st_uid, b.attribs.st_uid);
  EXPECT_EQ(a.attribs.st_mtim.tv_sec, b.attribs.st_mtim.tv_sec);
  EXPECT_EQ(a.stored_uid, b.stored_uid);
  EXPECT_EQ(a.record_hash, b.record_hash);
  EXPECT_EQ(a.acl_hash, b.acl_hash);
  EXPECT_EQ(a.default_acl_hash, b.default_acl_hash);
  EXPECT_EQ(a.mask, b.mask);
  EXPECT_EQ(a.location_id, b.location_id);
  EXPECT_EQ(a.persisted, b.persisted);
}

TEST(AttributeRecord, Defaults) {
  const Attributes record;
  // Unset owner ids default to all ones, not zero.
  EXPECT_EQ(record.stored_uid, 0xFFFFFFFFu);
  EXPECT_EQ(record.stored_gid, 0xFFFFFFFFu);
  EXPECT_EQ(record.timestamp_nsec, 0);
  EXPECT_EQ(record.attribs.st_mode, 0u);
  EXPECT_EQ(record.attribs.st_ctim.tv_nsec, 0);
  EXPECT_FALSE(record.first_uri.has_value());
  EXPECT_FALSE(record.object_path.has_value());
  EXPECT_TRUE(record.record_hash.empty());
  EXPECT_EQ(record.mask, 0);
  EXPECT_EQ(record.location_id, 0);
  EXPECT_EQ(record.persisted, Attributes::NEED_WRITE);
  EXPECT_FALSE(record.debugMe);
}

TEST(AttributeRecord, AssignmentCarriesOnlyPermissionBitsOfTheMode) {
  struct Case {
    mode_t source, destination, result;
  };
  // Assignment keeps the destination's bits above the low twelve and takes the source's low
  // twelve. For example, 0x81A4 assigned onto 0x41ED gives 0x4000 | 0x1A4 = 0x41A4, while an
  // all-ones source mode is copied whole.
  const Case cases[] = {
      {0x81A4, 0x41ED, 0x41A4},
      {0x81A4, 0, 0x01A4},
      {0xFFFFFFFF, 0x41ED, 0xFFFFFFFF},
      {0x8FFF, 0x4000, 0x4FFF},
  };
  for (const Case& c : cases) {
    Attributes copied = WithMode(c.destination);
    copied = WithMode(c.source);  // move assignment
    EXPECT_EQ(copied.attribs.st_mode, c.result);
    Attributes assigned = WithMode(c.destination);
    const Attributes source = WithMode(c.source);
    assigned = source;  // copy assignment
    EXPECT_EQ(assigned.attribs.st_mode, c.result);
  }
  // Construction, unlike assignment, copies the mode unchanged.
  EXPECT_EQ(Attributes(WithMode(0x81A4)).attribs.st_mode, 0x81A4u);
  const Attributes source = WithMode(0x81A4);
  EXPECT_EQ(Attributes(source).attribs.st_mode, 0x81A4u);
}

TEST(AttributeRecord, AssignmentCopiesEveryOtherMember) {
  const Attributes source = Filled();
  Attributes copied;
  copied = source;
  ExpectSameExceptMode(copied, source);
  Attributes moved;
  moved = Filled();
  ExpectSameExceptMode(moved, source);
  // An empty source empties the optionals of the destination.
  copied = Attributes();
  EXPECT_FALSE(copied.first_uri.has_value());
  EXPECT_FALSE(copied.object_path.has_value());
}

TEST(AttributeRecord, SelfAssignmentKeepsTheRecord) {
  Attributes record = Filled();
  Attributes& alias = record;
  // Through the alias this is self-assignment, so the record, mode included, must stay exactly as
  // Filled built it.
  record = alias;
  ExpectSameExceptMode(record, Filled());
  record = std::move(alias);
  ExpectSameExceptMode(record, Filled());
  EXPECT_EQ(record.attribs.st_mode, 0x81A4u);
}

}  // namespace
