// libfuse's subdir module shows a host folder at the mount's root: it puts
// the folder's path before every path, so the root itself reaches the daemon
// as the folder with a slash at its end, and a relative folder as a relative
// path. However the folder is written, the mount's root must be that folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "MountTestSupport.h"

namespace {

// How a user writes the folder in the option.
struct Spelling {
  const char* name;
  std::string (*written)(const std::string& folder);
};

const Spelling kSpellings[] = {
    {"Absolute", [](const std::string& folder) { return folder; }},
    {"WithTrailingSlash", [](const std::string& folder) { return folder + "/"; }},
    // The daemon in the foreground keeps the working folder it starts in.
    {"Relative",
     [](const std::string& folder) {
       return std::filesystem::relative(folder, std::filesystem::current_path()).string();
     }},
};

class MountSubdirModuleTest : public ::testing::TestWithParam<Spelling> {
 protected:
  MountSubdirModuleTest() : tree(Options()) {}
  void SetUp() override { ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root(); }

  MountOptions Options() const {
    MountOptions options;
    options.extra_options = "modules=subdir,subdir=" + GetParam().written(shown.path());
    return options;
  }

  ScratchFolder shown;
  MountedTree tree;
};

TEST_P(MountSubdirModuleTest, TheMountsRootIsTheFolder) {
  WriteFile(shown / "f", "hi");
  const std::string root = tree.mountpoint();
  EXPECT_EQ(Listing(root), (std::set<std::string>{".", "..", "f"}));
  struct stat via {}, host {};
  ASSERT_EQ(stat(root.c_str(), &via), 0) << strerror(errno);
  ASSERT_EQ(stat(shown.path().c_str(), &host), 0);
  EXPECT_EQ(via.st_ino, host.st_ino);
  EXPECT_EQ(via.st_mode, host.st_mode);
  EXPECT_EQ(ReadFile(root + "/f"), "hi");

  const int made = open((root + "/new").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0640);
  ASSERT_NE(made, -1) << strerror(errno);
  close(made);
  EXPECT_EQ(HostStat(shown / "new").st_mode & 07777, 0640);
  ASSERT_EQ(rename((root + "/new").c_str(), (root + "/renamed").c_str()), 0) << strerror(errno);
  EXPECT_EQ(access((shown / "renamed").c_str(), F_OK), 0);
  EXPECT_EQ(access((shown / "new").c_str(), F_OK), -1);
  EXPECT_EQ(Listing(root), (std::set<std::string>{".", "..", "f", "renamed"}));
}

INSTANTIATE_TEST_SUITE_P(Spellings, MountSubdirModuleTest, ::testing::ValuesIn(kSpellings),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that no request could reach would make a mount whose every
// access fails: it is refused before mounting, as a missing mount point is.
// The module takes the last "subdir=", and a relative folder from the
// daemon's working folder, which is "/" once it runs in the background.
TEST(MountSubdirModuleStartTest, RefusesAFolderNoRequestCouldReach) {
  ScratchFolder scratch;
  const std::string mountpoint = scratch / "point";
  const std::string output = scratch / "output";
  ASSERT_EQ(mkdir(mountpoint.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((scratch / "shown").c_str(), 0755), 0);
  ASSERT_EQ(symlink("shown", (scratch / "link").c_str()), 0);
  WriteFile(scratch / "file", "x");
  const std::string shown = scratch / "shown";
  const std::string shown_from_root = shown.substr(1);
  const struct {
    const char* name;
    std::string options;
    bool foreground;
    const char* reason;  // nullptr: mounted
  } cases[] = {
      {"Missing", "modules=subdir,subdir=" + (scratch / "missing"), false, "No such file"},
      {"MissingBehindIconv", "modules=iconv:subdir,subdir=" + (scratch / "missing"), false,
       "No such file"},
      {"AFile", "modules=subdir,subdir=" + (scratch / "file"), false, "Not a directory"},
      {"BehindALink", "modules=subdir,subdir=" + (scratch / "link"), false,
       "follows no symbolic link"},
      {"MissingLast", "modules=subdir,subdir=" + shown + ",subdir=" + (scratch / "missing"), false,
       "No such file"},
      {"MissingFromTheWorkingFolder", "modules=subdir,subdir=missing", true, "No such file"},
      {"RelativeInTheBackgroundIsFromTheRoot", "modules=subdir,subdir=shown", false,
       "No such file"},
      {"ThereLast", "modules=subdir,subdir=" + (scratch / "missing") + ",subdir=" + shown, false,
       nullptr},
      {"RelativeFromTheRootInTheBackground", "modules=subdir,subdir=" + shown_from_root, false,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Started in the scratch folder, where a relative "shown" is.
    std::vector<std::string> command = {"sh", "-c", "cd \"$0\" && exec \"$@\""};
    command.insert(command.end(), {scratch.path(), TAMO_MOUNT_BIN, mountpoint, "-o", c.options});
    if (c.foreground) command.push_back("-f");
    const int status = RunProgramInto(command, output);
    const bool mounted = IsMountPoint(mountpoint);
    if (mounted) RunProgram({"fusermount", "-u", "-z", mountpoint});
    if (c.reason == nullptr) {
      EXPECT_EQ(status, 0) << ReadFile(output);
      EXPECT_TRUE(mounted);
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(mounted);
    const std::string errors = ReadFile(output);
    EXPECT_TRUE(errors.starts_with("tamo-mount: subdir=")) << errors;
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
  }
}

}  // namespace
