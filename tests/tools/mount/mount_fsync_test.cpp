/*
 * Checks that fsync and fdatasync on a file opened through the mount reach the daemon as the same
 * kind of sync on the matching host file, and that two write-only opens by one user share one
 * daemon descriptor that both sync through. The fixture has the daemon preload a recorder that
 * appends one line per sync to a temporary file, and SyncsOf filters those lines by host path.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>

#include "MountTestSupport.h"

namespace {

// A mount whose daemon records each fsync and fdatasync it makes, with the
// host file it reaches, so a sync can be seen to arrive where it belongs.
class MountFsyncTest : public MountTest {
 protected:
  // Delegating lets the record file exist before the base class is built, since its mount options
  // need the path.
  MountFsyncTest() : MountFsyncTest(NewRecordFile()) {}
  ~MountFsyncTest() override { unlink(record_.c_str()); }

  // The daemon's recorded syncs of the host file `name`, one line each.
  std::string SyncsOf(const std::string& name) const {
    // Record lines are "<call> <host path>"; keeps the call names of lines whose path is exactly
    // this file's host path, in recorded order.
    const std::string path = tree.host(name);
    std::istringstream record(ReadFile(record_));
    std::string syncs;
    for (std::string line; std::getline(record, line);) {
      const size_t space = line.find(' ');
      if (space != std::string::npos && line.substr(space + 1) == path) {
        syncs += line.substr(0, space) + "\n";
      }
    }
    return syncs;
  }

  int Open(const std::string& name, int flags) { return open(tree.via(name).c_str(), flags); }

 private:
  explicit MountFsyncTest(std::string record)
      : MountTest(Recording(record)), record_(std::move(record)) {}

  static std::string NewRecordFile() {
    char pattern[] = "/tmp/tamo-mount-syncs-XXXXXX";
    // mkstemp fills in the XXXXXX with a unique name and creates the file; only the name is kept.
    const int descriptor = mkstemp(pattern);
    EXPECT_GE(descriptor, 0);
    close(descriptor);
    return pattern;
  }
  static MountOptions Recording(const std::string& record) {
    MountOptions options;
    options.environment = {{"LD_PRELOAD", RecorderPreload()}, {"TAMO_CTL_RECORD", record}};
    return options;
  }

  std::string record_;
};

TEST_F(MountFsyncTest, EachSyncReachesTheHostFileAsTheSameKindOfSync) {
  struct Case {
    const char* name;
    int (*sync)(int);
  };
  const Case cases[] = {{"fsync", fsync}, {"fdatasync", fdatasync}};
  for (const Case& c : cases) {
    const std::string file = std::string(c.name) + ".txt";
    WriteFile(tree.host(file), "");
    const int descriptor = Open(file, O_RDWR);
    ASSERT_GE(descriptor, 0) << c.name;
    ASSERT_EQ(write(descriptor, "data", 4), 4) << c.name;
    EXPECT_EQ(ErrorOf(c.sync(descriptor)), 0) << c.name;
    // Each case uses its own file, so exactly one line of the matching kind is expected.
    EXPECT_EQ(SyncsOf(file), std::string(c.name) + "\n");
    EXPECT_EQ(ReadFile(tree.host(file)), "data") << c.name;
    close(descriptor);
  }
}

// Both of one user's write-only opens sync the one descriptor they share.
TEST_F(MountFsyncTest, SyncsOfSharedWriteOpensGoToTheSharedDescriptor) {
  WriteFile(tree.host("f"), "");
  const int first = Open("f", O_WRONLY);
  const int second = Open("f", O_WRONLY);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // The second write-only open must reuse the daemon's one descriptor on the host file.
  ASSERT_EQ(tree.DaemonDescriptorsOn(tree.host("f")), 1);
  ASSERT_EQ(write(second, "xy", 2), 2);
  EXPECT_EQ(ErrorOf(fsync(second)), 0);
  EXPECT_EQ(ErrorOf(fdatasync(first)), 0);
  EXPECT_EQ(SyncsOf("f"), "fsync\nfdatasync\n");
  close(first);
  EXPECT_EQ(ErrorOf(fsync(second)), 0) << "the shared descriptor stays open for the second";
  EXPECT_EQ(SyncsOf("f"), "fsync\nfdatasync\nfsync\n");
  close(second);
  EXPECT_EQ(ReadFile(tree.host("f")), "xy");
}

}  // namespace
