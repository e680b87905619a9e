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

  ASSERT_TRUE(ParseMountEntry("50 47 0:21 /1234/fd /x\\011y rw - proc proc rw", entry));
  EXPECT_EQ(entry.root, "/1234/fd");
  EXPECT_EQ(entry.point, "/x\ty");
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
