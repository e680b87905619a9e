// The mount table's lines, as the kernel writes them: a path with a space,
// tab, newline or backslash has them as '\' and three octal digits.

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "tools/mount/MountTable.h"

namespace {

TEST(MountTableTest, ReadsIdsDeviceRootAndMountPointOfALine) {
  MountEntry entry;
  ASSERT_TRUE(ParseMountEntry(
      "47 28 0:42 / /tmp/a\\040b/m\\134nt rw,nosuid - fuse.tamo-mount tamo-mount rw", entry));
  EXPECT_EQ(entry.id, 47);
  EXPECT_EQ(entry.parent, 28);
  EXPECT_EQ(entry.device, makedev(0, 42));
  EXPECT_EQ(entry.root, "/");
  EXPECT_EQ(entry.point, "/tmp/a b/m\\nt");
  EXPECT_EQ(entry.type, "fuse.tamo-mount");
  EXPECT_EQ(entry.super_options, "rw");

  ASSERT_TRUE(ParseMountEntry("50 47 0:21 /1234/fd /x\\011y rw - proc proc rw", entry));
  EXPECT_EQ(entry.root, "/1234/fd");
  EXPECT_EQ(entry.point, "/x\ty");
  // Any number of optional fields come before the type.
  ASSERT_TRUE(ParseMountEntry(
      "52 28 0:44 / /m rw shared:1 master:2 - fuse fuse\\040x rw,user_id=0,group_id=0", entry));
  EXPECT_EQ(entry.type, "fuse");
  EXPECT_EQ(entry.super_options, "rw,user_id=0,group_id=0");
  ASSERT_TRUE(ParseMountEntry("53 28 0:44 / /m rw", entry));
  EXPECT_EQ(entry.type, "");
  // A backslash without three octal digits after it stays as it is.
  ASSERT_TRUE(ParseMountEntry("51 47 0:21 / /a\\04 rw - proc proc rw", entry));
  EXPECT_EQ(entry.point, "/a\\04");
}

TEST(MountTableTest, RefusesAMalformedLine) {
  MountEntry entry;
  for (const char* line : {"", "47", "47 28 0:42 /", "x 28 0:42 / /m", "47 28 042 / /m",
                           "47 28 0:x / /m", "47 28 :42 / /m"}) {
    EXPECT_FALSE(ParseMountEntry(line, entry)) << line;
  }
}

}  // namespace
