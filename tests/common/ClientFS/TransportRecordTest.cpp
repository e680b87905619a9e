/*
 * Checks the CloudList listing records: plain records, symlinks and hard links, and how each
 * reports its type, stat mode, size and inode. It also checks how hard-link back references
 * flatten into NUL-separated bytes and read back. Records are built only through the MakeTransport
 * factories. Protected fields are read through small subclasses that inherit the constructors. The
 * inode case pins the layout: the top two bytes come from the entry's last name, and the low 48
 * bits from std::hash of the URI text XORed with the timestamp.
 */
#include "ClientFS/TransportRecord.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace CloudList;

// Unwraps the parse result with value(), so every literal given here must parse.
CloudUri Uri(const std::string& text) {
  return CloudUri::Parse(text).value();
}

// The URI keeps its trailing slash, and only the separate name argument is trimmed. A record made
// with no stat fields has null stats() and a hard inode of 0.
TEST(TransportRecord, MakeTransportKeepsTheFieldsAndDropsOneTrailingSlash) {
  const auto record = MakeTransport('D', Uri("s3://bk/a/"), "dir/", "", 0, TimestampMs(12));
  EXPECT_EQ(record->GetType(), 'D');
  EXPECT_TRUE(record->IsDir());
  EXPECT_EQ(record->Uri().str(), "s3://bk/a/");
  EXPECT_EQ(record->GetTimestampMs(), TimestampMs(12));
  EXPECT_EQ(record->stats(), nullptr);
  EXPECT_EQ(record->GetHardInode(), 0u);
}

// The name is protected state; check the one-slash rule through a subclass.
struct NameProbe : TransportRecord {
  using TransportRecord::TransportRecord;
  // Exposes the protected object_name_ so the trimming rule can be seen without a public getter.
  const std::string& Name() const { return object_name_; }
};

// "a//" becoming "a/" shows that one slash is removed, not all of them. "/" becomes empty, and an
// empty name stays empty.
TEST(TransportRecord, NameLosesOnlyOneTrailingSlash) {
  for (auto [given, kept] : {std::pair<std::string, std::string>{"dir/", "dir"},
                             {"a//", "a/"},
                             {"", ""},
                             {"/", ""},
                             {"f", "f"}}) {
    EXPECT_EQ(NameProbe('F', Uri("s3://bk/x"), given, "", 0, TimestampMs()).Name(), kept);
  }
}

// A StatFields whose st_mode is unset gives no stats() and the default mode 0x81FF (regular file,
// 0777). Once st_mode is set, the whole field set is kept, including st_size.
TEST(TransportRecord, StatRecordsAndSymlinks) {
  StatFields fields;
  fields.st_size = 77;
  const auto no_mode = MakeTransport('F', Uri("s3://bk/f"), "f", "", TimestampMs(), fields);
  EXPECT_EQ(no_mode->stats(), nullptr);
  EXPECT_EQ(no_mode->GetStatMode(), 0x81FF);
  fields.st_mode = 0x81A4;
  const auto with_mode = MakeTransport('F', Uri("s3://bk/f"), "f", "", TimestampMs(), fields);
  ASSERT_NE(with_mode->stats(), nullptr);
  EXPECT_EQ(with_mode->stats()->st_size, 77);
  EXPECT_EQ(with_mode->GetStatMode(), 0x81A4);
  // SetSize writes through to the kept stat fields.
  with_mode->SetSize(5);
  EXPECT_EQ(with_mode->stats()->st_size, 5);

  // A symlink built without stat fields reports type 'S' and the symlink mode 0xA1FF.
  const auto link = MakeTransportSymLink(Uri("s3://bk/l"), "l", "", TimestampMs(), "../x");
  EXPECT_EQ(link->GetType(), 'S');
  EXPECT_EQ(link->stats(), nullptr);
  EXPECT_TRUE(link->IsSymlink());
  EXPECT_EQ(dynamic_cast<const TransportRecordSymlink&>(*link).target(), "../x");
  EXPECT_EQ(link->GetStatMode(), 0xA1FF);

  // The symlink factory that takes StatFields keeps them, so st_size is 9 here, not the target's
  // length.
  fields.st_mode = 0xA1FF;
  fields.st_size = 9;
  const auto statted = MakeTransportSymLink(Uri("s3://bk/l"), "l", "", TimestampMs(), fields, "t");
  ASSERT_NE(statted->stats(), nullptr);
  EXPECT_EQ(statted->stats()->st_size, 9);
}

// object_size_ is protected, so a local subclass reads it. Without stats the size is the length of
// "../x", which is 4.
TEST(TransportRecord, SymlinkWithoutStatsTakesTheTargetLengthAsSize) {
  struct SizeProbe : TransportRecordSymlink {
    using TransportRecordSymlink::TransportRecordSymlink;
    uint64_t Size() const { return object_size_; }
  };
  EXPECT_EQ(SizeProbe(Uri("s3://bk/l"), "l", "", "../x", TimestampMs()).Size(), 4u);
}

TEST(TransportRecord, HardLinkTypesAndStatModes) {
  // Each of the four flag pairs maps to its own type letter.
  EXPECT_EQ(TransportRecordHardLink::translateHardLinkMode(true, true), 's');
  EXPECT_EQ(TransportRecordHardLink::translateHardLinkMode(true, false), 'f');
  EXPECT_EQ(TransportRecordHardLink::translateHardLinkMode(false, true), 'h');
  EXPECT_EQ(TransportRecordHardLink::translateHardLinkMode(false, false), 'H');

  const StatFields none;
  // An empty StatFields with an inode of 42: both GetInode and GetHardInode return 42, and the
  // back references come back in the order given.
  const auto hard = MakeTransportHardLink(Uri("s3://bk/h"), "h", "", TimestampMs(), none, "", false,
                                          false, 42, {"a", "bc"});
  EXPECT_EQ(hard->GetType(), 'H');
  EXPECT_TRUE(hard->IsHardLink());
  EXPECT_FALSE(hard->IsSymlink());
  EXPECT_EQ(hard->GetStatMode(), 0x81FF);
  EXPECT_EQ(hard->GetInode(), 42u);
  EXPECT_EQ(hard->GetHardInode(), 42u);
  EXPECT_EQ(dynamic_cast<const TransportRecordHardLink&>(*hard).GetBackRefs(),
            (std::vector<std::string>{"a", "bc"}));

  // A hard link with a target and type 'h' reports both IsHardLink and IsSymlink and takes the
  // symlink mode.
  const auto soft = MakeTransportHardLink(Uri("s3://bk/h"), "h", "", TimestampMs(), none, "t", true,
                                          false, 0, {});
  EXPECT_EQ(soft->GetType(), 'h');
  EXPECT_TRUE(soft->IsHardLink());
  EXPECT_TRUE(soft->IsSymlink());
  EXPECT_EQ(soft->GetStatMode(), 0xA1FF);
  // Without an inode number the base rule applies.
  EXPECT_EQ(soft->GetInode(),
            MakeTransport('h', Uri("s3://bk/h"), "h", "", 0, TimestampMs())->GetInode());

  // A 'D' record takes the directory mode 0x41FF (0040777).
  EXPECT_EQ(MakeTransport('D', Uri("s3://bk/d/"), "d", "", 0, TimestampMs())->GetStatMode(),
            0x41FF);
}

// Cases cover a bucket-only URI, a directory whose trailing slash is dropped ("x/" gives 'x' then
// a zero byte), and bytes above 0x7F. Those bytes must land as 0xff and 0xfe without sign
// extension.
TEST(TransportRecord, InodeTakesTheNamesFirstBytesAndAHashOfUriAndTime) {
  // Selects the low 48 bits, which hold the hash part of the inode.
  const uint64_t mask48 = (uint64_t{1} << 48) - 1;
  struct Case {
    std::string uri;
    uint64_t first, second;
  };
  const Case cases[] = {
      {"s3://b", 'b', 0},
      {"s3://b/dir/", 'd', 'i'},
      {"s3://b/x/", 'x', 0},
      {"s3://b/\xff\xfe", 0xff, 0xfe},
  };
  for (const Case& c : cases) {
    const uint64_t inode = MakeTransport('F', Uri(c.uri), "", "", 0, TimestampMs(1234))->GetInode();
    EXPECT_EQ(inode >> 56, c.first) << c.uri;
    EXPECT_EQ((inode >> 48) & 0xff, c.second) << c.uri;
    EXPECT_EQ(inode & mask48, (std::hash<std::string>{}(c.uri) ^ 1234) & mask48) << c.uri;
  }
}

// The flat form writes each reference followed by a NUL, then one more NUL. {"a","bc"} becomes the
// 6 bytes a\0bc\0\0, and an empty list becomes a single NUL.
TEST(TransportRecord, FlatBackReferencesRoundTrip) {
  const std::vector<std::string> refs{"a", "bc"};
  const std::vector<char> flat = TransportRecordHardLink::GetBackRefsFlat(refs);
  EXPECT_EQ(flat, (std::vector<char>{'a', '\0', 'b', 'c', '\0', '\0'}));
  EXPECT_EQ(TransportRecordHardLink::GetBackRefsFlatSize(refs), flat.size());
  EXPECT_EQ(TransportRecordHardLink::GetBackRefsFlat(flat), refs);
  EXPECT_EQ(TransportRecordHardLink::GetBackRefsFlat(std::vector<std::string>{}),
            std::vector<char>{'\0'});
  // Bytes without the final NULs are read up to their end, never past it.
  EXPECT_EQ(TransportRecordHardLink::GetBackRefsFlat(std::vector<char>{'a', '\0', 'b'}),
            (std::vector<std::string>{"a", "b"}));
  // Empty input gives no references.
  EXPECT_TRUE(TransportRecordHardLink::GetBackRefsFlat(std::vector<char>{}).empty());
}

}  // namespace
