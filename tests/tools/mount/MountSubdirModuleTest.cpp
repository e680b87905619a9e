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

}  // namespace
