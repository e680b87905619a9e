#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "MountTestSupport.h"
#include "tools/mount/MountEnvironment.h"
#include "tools/mount/RequesterPid.h"

namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::string DescriptorTarget(pid_t pid, int descriptor) {
  std::error_code error;
  return std::filesystem::read_symlink(
             "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor), error)
      .string();
}

class ExportMountEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamo-mount-env-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::filesystem::create_directory(dir + "/real");
    std::filesystem::create_directory(dir + "/data");
    std::filesystem::create_directory_symlink(dir + "/real", dir + "/link");
  }
  void TearDown() override {
    unsetenv("QZ_MOUNTPOINT");
    unsetenv("QZ_MOUNTSUBDIR");
    std::filesystem::remove_all(dir);
  }

  std::string dir;
};

TEST_F(ExportMountEnvironmentTest, FindsMountPointAndSubdirAsLibfuseReadsThem) {
  const std::string real = dir + "/real";
  const std::string data = dir + "/data";
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> mountpoint;
    std::optional<std::string> subdir;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt},
      {{dir + "/link/"}, real, std::nullopt},
      {{"-o", "allow_other", real}, real, std::nullopt},
      {{"-oallow_other", real}, real, std::nullopt},
      {{real, "-o", "ro"}, real, std::nullopt},
      {{"-f", "--something", real}, real, std::nullopt},
      {{"--", dir + "/link"}, real, std::nullopt},
      {{dir + "/none"}, std::nullopt, std::nullopt},
      {{"-o", "modules=subdir,subdir=" + dir + "/link/", real}, real, real},
      {{"-o", "ro,modules=iconv:subdir,subdir=" + data, real}, real, data},
      {{"-o", "modules=subdirx,subdir=" + data, real}, real, std::nullopt},
      {{"-o", "xmodules=subdir,subdir=" + data, real}, real, std::nullopt},
      {{"-o", "modules=subdir,xsubdir=" + data, real}, real, std::nullopt},
      {{"-o", "modules=subdir,subdir=", real}, real, std::nullopt},
      {{"-o", "subdir=/nowhere/,ro,modules=subdir", real}, real, "/nowhere"},
      {{"-o", "modules=subdir", "-o", "subdir=/a,subdir=/b", real}, real, "/a"},
      {{"-o", "modules=subdir,subdir=/a", "-o", "subdir=/b", real}, real, "/b"},
  };
  for (const Case& c : cases) {
    std::string shown = "tamo-mount";
    for (const auto& argument : c.arguments) shown += " " + argument;
    SCOPED_TRACE(shown);
    unsetenv("QZ_MOUNTPOINT");
    unsetenv("QZ_MOUNTSUBDIR");
    std::vector<std::string> texts = {"tamo-mount"};
    texts.insert(texts.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    const std::vector<std::string> before = texts;
    ExportMountEnvironment(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(Env("QZ_MOUNTPOINT"), c.mountpoint);
    EXPECT_EQ(Env("QZ_MOUNTSUBDIR"), c.subdir);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end()), before) << "arguments kept";
  }
}

// GetRequesterPid needs a running file system; the daemon test below covers it.
TEST(RequesterPidTest, ThreadGroupOfAThread) {
  EXPECT_EQ(ReadTgid(getpid()), getpid());
  EXPECT_EQ(ReadTgid(-5), -1);
  std::thread([] { EXPECT_EQ(ReadTgid(gettid()), getpid()); }).join();
}

// The daemon as it starts: its environment, the outside control entry point
// (a preloaded stand-in that records what it is given), standard error moved
// to the descriptor named by VORNAXIS_ERROR_HANDLE, and a clean exit.
TEST(MountStartupTest, DaemonExportsAnnouncesAndRedirects) {
  char pattern[] = "/tmp/tamo-mount-record-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string scratch = pattern;
  const std::string record = scratch + "/ctl.record";
  const std::string errors = scratch + "/errors";
  MountOptions options;
  options.environment = {{"LD_PRELOAD", RecorderPreload()},
                         {"TAMO_CTL_RECORD", record},
                         {"VORNAXIS_ERROR_HANDLE", "7"}};
  options.descriptor7_file = errors;
  options.mountpoint_trailing_slash = true;
  {
    MountedTree tree(options);
    ASSERT_TRUE(tree.mounted());
    const pid_t daemon = tree.daemon();
    EXPECT_EQ(DescriptorTarget(daemon, 2), errors);

    pid_t requester_thread = 0;
    std::thread([&] {
      requester_thread = gettid();
      struct statvfs st;
      EXPECT_EQ(statvfs(tree.via().c_str(), &st), 0);
    }).join();
    const std::string expected =
        "ctl 32768 daemon " + std::to_string(daemon) + " mountpoint " + tree.mountpoint() + "\n" +
        "thread " + std::to_string(daemon) + " " + std::to_string(daemon) + "\n" + "statfs " +
        std::to_string(requester_thread) + " " + std::to_string(getpid()) + "\n";
    EXPECT_EQ(ReadFile(record), expected);
    EXPECT_EQ(tree.Unmount(), 0);
  }
  std::filesystem::remove_all(scratch);
}

TEST(MountStartupTest, ErrorHandleThatIsNoDescriptorLeavesStandardError) {
  for (const char* value : {"0", "abc"}) {
    SCOPED_TRACE(value);
    MountOptions options;
    options.environment = {{"VORNAXIS_ERROR_HANDLE", value}};
    MountedTree tree(options);
    ASSERT_TRUE(tree.mounted());
    struct stat st;
    ASSERT_EQ(stat(tree.via().c_str(), &st), 0);
    EXPECT_EQ(DescriptorTarget(tree.daemon(), 2), tree.root() + "/daemon.err");
  }
}

TEST(MountStartupTest, HelpAndVersionSayWhatTamoMountIsThenLibfuse) {
  ScratchFolder scratch;
  const std::string output = scratch / "output";
  const std::string first_line = std::string("tamo-mount ") + TAMO_VERSION + ": ";
  const struct {
    const char* option;
    const char* libfuse_text;
    bool help;
  } cases[] = {{"--help", "usage: ", true},
               {"-h", "usage: ", true},
               {"-ho", "-o allow_other", true},
               {"--version", "FUSE library version", false},
               {"-V", "FUSE library version", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(RunProgramInto({TAMO_MOUNT_BIN, c.option}, output), 0);
    const std::string text = ReadFile(output);
    EXPECT_TRUE(text.starts_with(first_line)) << text;
    EXPECT_NE(text.find(c.libfuse_text, first_line.size()), std::string::npos) << text;
    // The help says what -s risks in a shared mount.
    EXPECT_EQ(text.find("-s is refused") != std::string::npos, c.help) << text;
    // And the option of tamo-mount's own, which libfuse does not know.
    EXPECT_EQ(text.find("-o max_user_descriptors=N") != std::string::npos, c.help) << text;
  }
}

// A help or version text that did not reach its reader is a failure, as a
// failed write of any program's output is.
TEST(MountStartupTest, HelpAndVersionFailWhenTheTextCannotBeWritten) {
  ScratchFolder scratch;
  const std::string errors = scratch / "errors";
  for (const char* option : {"--help", "--version"}) {
    for (const char* output : {">/dev/full", ">&-"}) {
      SCOPED_TRACE(std::string(option) + " " + output);
      EXPECT_EQ(RunProgramInto({"sh", "-c", std::string("exec \"$0\" \"$1\" ") + output,
                                TAMO_MOUNT_BIN, option},
                               errors),
                1);
      EXPECT_TRUE(ReadFile(errors).starts_with("tamo-mount: cannot write to standard output: "))
          << ReadFile(errors);
    }
  }
}

// A daemon that is not root serves every user of an allow_other mount with
// its own rights; it says so before mounting. This host may refuse the user
// the mount itself, which comes after the warning.
TEST(MountStartupTest, WarnsWhenNotRootWithAllowOther) {
  ScratchFolder scratch;
  const std::string mountpoint = scratch / "point";
  const std::string output = scratch / "output";
  std::filesystem::create_directory(mountpoint);
  std::filesystem::permissions(std::filesystem::path(mountpoint).parent_path(),
                               std::filesystem::perms::all);
  std::filesystem::permissions(mountpoint, std::filesystem::perms::all);
  const std::string warning =
      "tamo-mount: warning: allow_other without root: every user is served with the rights of "
      "uid 1001\n";
  const struct {
    std::vector<std::string> options;
    bool warned;
  } cases[] = {{{"-o", "allow_other"}, true},
               {{"-oro,allow_other"}, true},
               {{"-o", "ro"}, false},
               {{}, false}};
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"setpriv",       "--reuid=1001", "--regid=1001",
                                     "--clear-groups", TAMO_MOUNT_BIN, mountpoint};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(argv.back());
    RunProgramInto(argv, output);
    if (IsMountPoint(mountpoint)) RunProgram({"fusermount", "-u", "-z", mountpoint});
    EXPECT_EQ(ReadFile(output).starts_with(warning), c.warned) << ReadFile(output);
  }
  // Run as root, the daemon serves each user with the user's own ids.
  MountedTree tree(SharedMountOptions(false));
  ASSERT_TRUE(tree.mounted());
  EXPECT_EQ(tree.DaemonErrors().find("warning"), std::string::npos) << tree.DaemonErrors();
}

// Served one request at a time, a mount for many users would stop for all of
// them while one user's request waits on the host (a lease of theirs holds an
// open of their file for most of a minute).
TEST(MountStartupTest, RefusesOneRequestAtATimeForOtherUsers) {
  ScratchFolder scratch;
  const std::string mountpoint = scratch / "point";
  const std::string output = scratch / "output";
  std::filesystem::create_directory(mountpoint);
  const std::vector<std::string> refused[] = {{"-s", "-o", "allow_other"},
                                              {"-oro,allow_other", "-s"}};
  for (const auto& options : refused) {
    std::vector<std::string> argv = {TAMO_MOUNT_BIN, mountpoint};
    argv.insert(argv.end(), options.begin(), options.end());
    SCOPED_TRACE(options.front());
    EXPECT_EQ(RunProgramInto(argv, output), 1);
    EXPECT_TRUE(ReadFile(output).starts_with("tamo-mount: -s cannot serve other users"))
        << ReadFile(output);
    EXPECT_FALSE(IsMountPoint(mountpoint));
    if (IsMountPoint(mountpoint)) RunProgram({"fusermount", "-u", "-z", mountpoint});
  }
}

// Without a mount point there is nothing to do: the usage says what is
// missing, and the status says it failed.
TEST(MountStartupTest, WithoutAMountPointPrintsTheUsage) {
  ScratchFolder scratch;
  const std::string output = scratch / "output";
  const std::vector<std::string> no_mount_point[] = {{}, {"-f"}, {"-o", "ro"}};
  for (const auto& options : no_mount_point) {
    std::vector<std::string> argv = {TAMO_MOUNT_BIN};
    argv.insert(argv.end(), options.begin(), options.end());
    SCOPED_TRACE(testing::PrintToString(options));
    EXPECT_EQ(RunProgramInto(argv, output), 1);
    EXPECT_EQ(ReadFile(output),
              "usage: tamo-mount MOUNTPOINT [-f] [-o OPTION,...]\n"
              "tamo-mount --help lists the options\n");
  }
}

// Mounted on a file, the mount would answer every request with EIO.
TEST(MountStartupTest, RefusesAMountPointThatIsNoFolder) {
  ScratchFolder scratch;
  const std::string file = scratch / "file";
  WriteFile(file, "kept");
  ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink(file, scratch / "link");
  const std::string output = scratch / "output";
  for (const std::string& mountpoint : {file, scratch / "fifo", scratch / "link"}) {
    SCOPED_TRACE(mountpoint);
    // In the background, as a user starts it.
    EXPECT_NE(RunProgramInto({TAMO_MOUNT_BIN, mountpoint}, output), 0);
    const std::string errors = ReadFile(output);
    EXPECT_TRUE(errors.starts_with("tamo-mount: ")) << errors;
    const std::string resolved = std::filesystem::canonical(mountpoint);
    EXPECT_FALSE(IsMountPoint(resolved));
    if (IsMountPoint(resolved)) RunProgram({"fusermount", "-u", "-z", resolved});
  }
  EXPECT_EQ(ReadFile(file), "kept");
}

}  // namespace
