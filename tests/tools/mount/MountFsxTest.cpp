// fsx, the file system exerciser, through the mount: random reads, writes,
// truncations, copies and mapped I/O checked against its own model of the
// file, and the same with O_DIRECT transfers of whole 4 KiB blocks, with and
// without mapped I/O beside them. It is
// built from its source in a scratch folder, found in TAMO_TEST_TOOLS or
// beside the source tree.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "MountTestSupport.h"

namespace {

std::string ToolsFolder() {
  const char* folder = getenv("TAMO_TEST_TOOLS");
  if (folder != nullptr && *folder != '\0') return folder;
  return std::string(TAMO_SOURCE_DIR) + "/../shared/tools";
}

std::optional<std::filesystem::path> FsxSource(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("fsx-") && name.ends_with(".tar.gz")) return entry.path();
  }
  return std::nullopt;
}

// The built program, or why there is none.
struct Fsx {
  std::string program;
  std::string problem;
};

Fsx BuildFsx(const ScratchFolder& scratch) {
  const std::string folder = ToolsFolder();
  const auto source = FsxSource(folder);
  if (!source) return {"", "no fsx-*.tar.gz in " + folder + " (set TAMO_TEST_TOOLS)"};
  const std::string unpacked = source->filename().string();
  const std::string log = scratch / "build.log";
  const std::string program = scratch / "fsx";
  if (RunProgramInto({"tar", "-xzf", source->string(), "-C", scratch / ""}, log) != 0 ||
      RunProgramInto(
          {"sh", scratch / (unpacked.substr(0, unpacked.size() - 7) + "/build.sh"), program}, log,
          kHangLimitMs) != 0) {
    return {"", "building fsx from " + source->string() + " failed:\n" + ReadFile(log)};
  }
  return {program, ""};
}

class MountFsxTest : public MountTest {
 protected:
  void SetUp() override {
    MountTest::SetUp();
    if (!fsx.problem.empty()) {
      const char* ci = getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << fsx.problem;
      GTEST_SKIP() << fsx.problem;
    }
  }

  ScratchFolder scratch;
  Fsx fsx = BuildFsx(scratch);
};

TEST_F(MountFsxTest, PlainAndDirectRunsFindNoDifference) {
  const struct {
    const char* name;
    std::vector<std::string> options;
  } runs[] = {
      {"plain", {"-N", "5000", "-S", "1"}},
      {"direct",
       {"-Z", "-R", "-W", "-r", "4096", "-w", "4096", "-t", "4096", "-N", "5000", "-S", "1"}},
      {"direct-mapped",
       {"-Z", "-r", "4096", "-w", "4096", "-t", "4096", "-N", "5000", "-S", "1"}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    std::vector<std::string> command = {fsx.program};
    command.insert(command.end(), run.options.begin(), run.options.end());
    command.push_back(tree.via(run.name));
    const std::string output = scratch / (std::string(run.name) + ".out");
    EXPECT_EQ(RunProgramInto(command, output), 0) << ReadFile(output);
  }
}

}  // namespace
