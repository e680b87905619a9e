// The kernel looks up every folder of a path through the mount and follows
// links itself, in the requester's context. A user may swap a folder that
// the kernel has looked up for a link on the host before the daemon's host
// call; followed there, the link would resolve in the daemon's context: its
// own /proc/self, root's folders, the mount itself. Every such request must
// fail as the host fails a link where a folder must be (ELOOP or ENOTDIR),
// whoever sends it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "MountTestSupport.h"
#include "UserProcess.h"

namespace {

const User kMallory = PlainUser(23511);
constexpr char kSecret[] = "root's secret";

// The kernel keeps what it looked up for a minute, so that a swap made
// right after a lookup comes before the daemon's host call every time.
MountOptions CachingSharedMount(bool default_permissions) {
  MountOptions options = SharedMountOptions(default_permissions);
  options.extra_options = "entry_timeout=60,attr_timeout=60";
  return options;
}

int ReadError(const std::string& path, std::string* contents = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd == -1) return errno;
  char buffer[256];
  const ssize_t count = read(fd, buffer, sizeof buffer);
  const int error = ErrorOf(count);
  if (contents != nullptr && count > 0) contents->assign(buffer, static_cast<size_t>(count));
  close(fd);
  return error;
}

int ListError(const std::string& path) {
  DIR* stream = opendir(path.c_str());
  if (stream == nullptr) return errno;
  closedir(stream);
  return 0;
}

// How the host answers a link where a folder must be.
bool IsLinkRefused(int error) {
  return error == ELOOP || error == ENOTDIR;
}

int DaemonThreads(pid_t daemon) {
  std::ifstream status("/proc/" + std::to_string(daemon) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Root's secret in a folder only root may enter; Mallory's folder "d" with
// her file "f" in a folder of hers.
void PrepareSwapTree(const MountedTree& tree) {
  ASSERT_EQ(mkdir(tree.host("vault").c_str(), 0700), 0);
  WriteFile(tree.host("vault/secret"), kSecret);
  ASSERT_EQ(mkdir(tree.host("mallory").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tree.host("mallory/d").c_str(), 0755), 0);
  WriteFile(tree.host("mallory/d/f"), "mallory's");
  for (const char* path : {"mallory", "mallory/d", "mallory/d/f"}) {
    ASSERT_EQ(chown(tree.host(path).c_str(), kMallory.uid, kMallory.gid), 0);
  }
}

// Lets the kernel look up d through the mount, then puts a link to
// the target in d's place on the host: 0 or the errno that kept it from it.
int SwapForLink(const MountedTree& tree, const std::string& target) {
  struct stat st;
  if (stat(tree.via("mallory/d").c_str(), &st) != 0) return errno;
  if (rename(tree.host("mallory/d").c_str(), tree.host("mallory/d.old").c_str()) != 0 ||
      symlink(target.c_str(), tree.host("mallory/d").c_str()) != 0) {
    return errno;
  }
  return 0;
}

// Where Mallory's link leads, and what she then tries below it.
struct SwapCase {
  const char* name;
  std::function<std::string(const MountedTree&)> target;
  std::vector<std::string> below;
};

void PrintTo(const SwapCase& swap, std::ostream* out) {
  *out << swap.name;
}

std::vector<std::string> DescriptorNames() {
  std::vector<std::string> names;
  for (int n = 0; n < 64; ++n) names.push_back(std::to_string(n));
  return names;
}

const SwapCase kSwaps[] = {
    {"DaemonsDescriptors", [](const MountedTree&) { return "/proc/self/fd"; }, DescriptorNames()},
    {"DaemonsProcess", [](const MountedTree&) { return "/proc/self"; },
     {"maps", "environ", "status"}},
    {"RootsFolder", [](const MountedTree& tree) { return tree.host("vault"); }, {"secret"}},
    // Through the mount to the link itself: served by following it, every
    // request would ask the daemon for the same path again.
    {"TheMountItself", [](const MountedTree& tree) { return tree.via("mallory/d"); }, {"f"}},
};

using SwapParam = std::tuple<bool, SwapCase>;

MountOptions OptionsOf(SwapParam param) {
  return CachingSharedMount(std::get<0>(param));
}

class MountLinkSwapTest : public ParamMountFixture<SwapParam, OptionsOf> {
 protected:
  void SetUp() override {
    ParamMountFixture::SetUp();
    PrepareSwapTree(tree);
  }
};

TEST_P(MountLinkSwapTest, AFolderSwappedForALinkIsNotFollowed) {
  const SwapCase& swap = std::get<1>(GetParam());
  // Root holds the secret open through the mount, so that the daemon holds a
  // descriptor of it.
  const int held = open(tree.via("vault/secret").c_str(), O_RDONLY);
  ASSERT_NE(held, -1);
  const int outcome = RunAsUser(kMallory, [&] {
    if (SwapForLink(tree, swap.target(tree)) != 0) return 201;
    if (!IsLinkRefused(ListError(tree.via("mallory/d")))) return 202;
    for (const std::string& name : swap.below) {
      std::string contents;
      const int error = ReadError(tree.via("mallory/d/" + name), &contents);
      if (contents == kSecret) return 203;
      if (!IsLinkRefused(error)) return 204;
    }
    return 0;
  });
  close(held);
  EXPECT_EQ(outcome, 0) << "201: no swap, 202: the link's target listed, 203: the secret read, "
                           "204: a request below the link was not refused, -1: no answer";
  EXPECT_LT(DaemonThreads(tree.daemon()), 40);
  // The mount still serves everyone.
  struct stat st;
  EXPECT_EQ(stat(tree.via("mallory/d.old/f").c_str(), &st), 0);
}

std::string SwapName(const ::testing::TestParamInfo<SwapParam>& info) {
  return std::string(std::get<1>(info.param).name) + "_" +
         CheckerName({std::get<0>(info.param), info.index});
}

INSTANTIATE_TEST_SUITE_P(Swaps, MountLinkSwapTest,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kSwaps)),
                         SwapName);

// A file swapped for a link after the kernel looked it up: the daemon's open,
// chmod and truncate of the name must not follow it. Its own descriptors
// would lead past the folders a user may not search, to a readable file
// that root holds open in the vault.
using MountFileSwapTest = ParamMountFixture<bool, CachingSharedMount>;

TEST_P(MountFileSwapTest, AFileSwappedForALinkIsNotFollowed) {
  ASSERT_NO_FATAL_FAILURE(PrepareSwapTree(tree));
  ASSERT_EQ(chmod(tree.host("vault/secret").c_str(), 0644), 0);
  const int held = open(tree.via("vault/secret").c_str(), O_RDONLY);
  ASSERT_NE(held, -1);
  const std::string file = tree.host("mallory/d/f");
  const std::string via = tree.via("mallory/d/f");
  const int outcome = RunAsUser(kMallory, [&] {
    struct stat st;
    if (stat(via.c_str(), &st) != 0) return 201;
    for (const std::string& name : DescriptorNames()) {
      if (unlink(file.c_str()) != 0 || symlink(("/proc/self/fd/" + name).c_str(), file.c_str()) != 0) {
        return 202;
      }
      std::string contents;
      if (ReadError(via, &contents) != ELOOP || contents == kSecret) return 203;
      chmod(via.c_str(), 0666);
      truncate(via.c_str(), 0);
    }
    return 0;
  });
  close(held);
  EXPECT_EQ(outcome, 0) << "201: no lookup, 202: no swap, 203: an open followed the link";
  EXPECT_EQ(ReadFile(tree.host("vault/secret")), kSecret);
  EXPECT_EQ(HostStat(tree.host("vault/secret")).st_mode & 07777, 0644);
}

INSTANTIATE_TEST_SUITE_P(Checks, MountFileSwapTest, ::testing::Bool(), CheckerName);

// A file removed while open is renamed to a hidden name in its folder, and
// removed when its last opener closes it, by the daemon itself: the kernel
// sends the close with no requester. With the folder swapped for a link to
// root's folder before the close, that removal must not reach a file of the
// same name there.
using MountHiddenFileSwapTest = ParamMountFixture<bool, CachingSharedMount>;

TEST_P(MountHiddenFileSwapTest, TheHiddenFileIsNotRemovedThroughALink) {
  ASSERT_NO_FATAL_FAILURE(PrepareSwapTree(tree));
  int pipe_to_mallory[2], pipe_to_root[2];
  ASSERT_EQ(pipe(pipe_to_mallory), 0);
  ASSERT_EQ(pipe(pipe_to_root), 0);
  // Mallory opens f, removes it (libfuse hides it), says so, waits for root
  // to put a file of the hidden name into the vault, swaps d and closes.
  const pid_t mallory = StartAsUser(kMallory, [&] {
    const int fd = open(tree.via("mallory/d/f").c_str(), O_RDONLY);
    if (fd == -1 || unlink(tree.via("mallory/d/f").c_str()) != 0) return 201;
    if (write(pipe_to_root[1], "h", 1) != 1) return 202;
    char go;
    if (read(pipe_to_mallory[0], &go, 1) != 1) return 203;
    if (SwapForLink(tree, tree.host("vault")) != 0) return 204;
    close(fd);
    return 0;
  });
  ASSERT_NE(mallory, -1);
  char hidden_ready;
  ASSERT_EQ(read(pipe_to_root[0], &hidden_ready, 1), 1);
  std::string hidden;
  DIR* folder = opendir(tree.host("mallory/d").c_str());
  ASSERT_NE(folder, nullptr);
  while (dirent* entry = readdir(folder)) {
    if (std::string(entry->d_name).starts_with(".fuse_hidden")) hidden = entry->d_name;
  }
  closedir(folder);
  ASSERT_FALSE(hidden.empty()) << "the removed file was not hidden";
  WriteFile(tree.host("vault/" + hidden), kSecret);
  ASSERT_EQ(write(pipe_to_mallory[1], "g", 1), 1);
  EXPECT_EQ(FinishAsUser(mallory), 0);
  // The kernel sends the close on after Mallory's close has returned.
  usleep(1000 * 1000);
  struct stat st;
  EXPECT_EQ(lstat(tree.host("vault/" + hidden).c_str(), &st), 0)
      << "root's file of the hidden name was removed";
  for (int fd : {pipe_to_mallory[0], pipe_to_mallory[1], pipe_to_root[0], pipe_to_root[1]}) {
    close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(Checks, MountHiddenFileSwapTest, ::testing::Bool(), CheckerName);

// Served one request at a time, a daemon that followed a link back into the
// mount would wait on itself for good, and every later request with it.
MountOptions CachingSingleThreadedMount() {
  MountOptions options;
  options.single_threaded = true;
  options.extra_options = "entry_timeout=60,attr_timeout=60";
  return options;
}

class MountSingleThreadedSwapTest : public MountFixture<false> {
 protected:
  MountSingleThreadedSwapTest() : MountFixture(CachingSingleThreadedMount()) {}
};

// The request's result, or ENOTCONN when it has none within the hang limit: the
// connection is aborted then, the one way to end a request that waits on a
// daemon waiting on itself.
int AnswerOrAbort(const MountedTree& tree, const std::function<int()>& request) {
  const pid_t child = StartAsUser(PlainUser(0), request);
  if (!ChildEndsWithin(child, kHangLimitMs)) tree.AbortConnection();
  return FinishAsUser(child);
}

TEST_F(MountSingleThreadedSwapTest, ALinkBackIntoTheMountDoesNotStopIt) {
  ASSERT_NO_FATAL_FAILURE(PrepareSwapTree(tree));
  ASSERT_EQ(SwapForLink(tree, tree.via("mallory/d")), 0);
  EXPECT_TRUE(IsLinkRefused(AnswerOrAbort(tree, [&] { return ReadError(tree.via("mallory/d/f")); })));
  EXPECT_EQ(AnswerOrAbort(tree, [&] { return ListError(tree.via("mallory")); }), 0);
}

}  // namespace
