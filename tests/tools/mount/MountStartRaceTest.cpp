// A user who owns a folder above the mount point may, while the mount
// starts, swap that folder again and again with another: an empty one so
// deep that no path to it fits in one call (PATH_MAX), where it is left once
// the mount is made, or a twin that holds a mount point of its own, so that
// the mount may be made on another folder than the one the daemon opened.
// The mount must know itself all the same, or refuse the way into it:
// through the mount, its mount point shows the folder it covers or fails
// with EIO, never another folder, and no walk calls the daemon from within
// its own request (served one request at a time, it would wait on itself
// for good).

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MountTestSupport.h"
#include "UserProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kOwner = 1001;
constexpr const char* kCoveredFile = "covered-by-the-mount";
// Twenty names of 249 bytes: the deep folder's path is longer than PATH_MAX.
constexpr int kDeepNames = 20;
const std::string kDeepName(249, 'n');
constexpr int kRounds = 4;

// Exit codes of the children.
enum Outcome {
  kDone = 0,
  kWrongListing = 1,
  kNotReached = 2,
  kSwapFailed = 3,
  kNeverMounted = 4,
  kRefused = 5,
};

// What the folder that holds the mount point is swapped with.
enum class Partner { kDeep, kTwin };

// The id of the mount that the name in the folder leads to, asking no file
// system; -1 when the kernel refuses (a mount of root's that lets no other
// user in).
long long MountIdAt(int folder, const char* name) {
  struct statx attributes {};
  if (statx(folder, name, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MNT_ID,
            &attributes) != 0) {
    return -1;
  }
  return static_cast<long long>(attributes.stx_mnt_id);
}

std::string DeviceAt(int folder, const char* name) {
  struct statx attributes {};
  if (statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, 0, &attributes) != 0) return "";
  return std::to_string(attributes.stx_dev_major) + ":" + std::to_string(attributes.stx_dev_minor);
}

// U (the owner's) holds d (the owner's), which holds the mount point m
// (root's, with a file in it). The partner is the owner's too: the empty
// U/deep/<names>/dd, or U/twin, which holds its own m (root's, with another
// file). Made by root, taken apart by descriptors (the deep paths are too
// long), and never across a mount.
class SwapSite {
 public:
  explicit SwapSite(Partner partner) : partner_(partner) {
    char pattern[] = "/tmp/tamo-start-race-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    top_ = pattern;
    chmod(top_.c_str(), 0755);
    const std::string owned = top_ + "/U";
    mkdir(owned.c_str(), 0755);
    chown(owned.c_str(), kOwner, kOwner);
    owned_ = open(owned.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    d_ = MakeFolderWithMountPoint("d", kCoveredFile);
    if (partner_ == Partner::kTwin) {
      twin_ = MakeFolderWithMountPoint("twin", kTwinFile);
      return;
    }
    mkdirat(owned_, "deep", 0755);
    deep_.push_back(openat(owned_, "deep", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < kDeepNames; ++level) {
      mkdirat(deep_.back(), kDeepName.c_str(), 0755);
      deep_.push_back(openat(deep_.back(), kDeepName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    mkdirat(deep_.back(), "dd", 0755);
    fchownat(deep_.back(), "", kOwner, kOwner, AT_EMPTY_PATH);
    fchownat(deep_.back(), "dd", kOwner, kOwner, AT_SYMLINK_NOFOLLOW);
  }
  ~SwapSite() {
    if (top_.empty()) return;
    if (partner_ == Partner::kDeep && !AtTop(d_)) Swap();
    // A mount left on m would show the host's whole tree.
    if (MountedFolder() != -1) return;
    if (!deep_.empty()) {
      unlinkat(deep_.back(), "dd", AT_REMOVEDIR);
      for (size_t level = deep_.size() - 1; level > 0; --level) {
        close(deep_[level]);
        unlinkat(deep_[level - 1], kDeepName.c_str(), AT_REMOVEDIR);
      }
      close(deep_[0]);
      unlinkat(owned_, "deep", AT_REMOVEDIR);
    }
    RemoveFolderWithMountPoint(d_, kCoveredFile);
    RemoveFolderWithMountPoint(twin_, kTwinFile);
    close(owned_);
    rmdir((top_ + "/U").c_str());
    unlink(output().c_str());
    rmdir(top_.c_str());
  }
  SwapSite(const SwapSite&) = delete;
  SwapSite& operator=(const SwapSite&) = delete;

  bool made() const {
    return d_ != -1 && (partner_ == Partner::kTwin
                            ? twin_ != -1
                            : deep_.size() == size_t{kDeepNames} + 1 && deep_.back() != -1);
  }
  // As the daemon is started, and where the mount is now.
  std::string mountpoint() const { return top_ + "/U/d/m"; }
  std::string MountedPath() const {
    const int folder = MountedFolder();
    if (partner_ == Partner::kDeep || folder == -1) return mountpoint();
    return top_ + "/U/" + (AtTop(folder) ? "d" : "twin") + "/m";
  }
  std::string output() const { return top_ + "/daemon.out"; }
  bool Swap() const {
    return partner_ == Partner::kTwin
               ? renameat2(owned_, "d", owned_, "twin", RENAME_EXCHANGE) == 0
               : renameat2(owned_, "d", deep_.back(), "dd", RENAME_EXCHANGE) == 0;
  }
  // Whether the folder is U/d now.
  bool AtTop(int folder) const {
    struct stat at_top {};
    struct stat held {};
    return fstatat(owned_, "d", &at_top, AT_SYMLINK_NOFOLLOW) == 0 && fstat(folder, &held) == 0 &&
           at_top.st_ino == held.st_ino;
  }
  bool LeftDeep() const { return partner_ == Partner::kTwin || !AtTop(d_); }
  // The folder whose m the mount lies on, or -1.
  int MountedFolder() const {
    for (const int folder : {d_, twin_}) {
      if (folder != -1 && MountIdAt(folder, "m") != MountIdAt(folder, "")) return folder;
    }
    return -1;
  }
  std::string Device() const { return DeviceAt(MountedFolder(), "m"); }

  // As the owner: swaps until the mount lies on an m, then leaves d at the
  // deep place.
  int SwapUntilMounted() const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHangLimitMs);
    bool at_top = true;
    while (MountedFolder() == -1) {
      if (Clock::now() > deadline) return kNeverMounted;
      if (!Swap()) return kSwapFailed;
      at_top = !at_top;
    }
    return partner_ == Partner::kDeep && at_top && !Swap() ? kSwapFailed : kDone;
  }

  // As root: from the mount's root down through the mount, name by name, to
  // the mount point (whose host path may be too long for one call), and
  // what it lists: the file of the folder the mount covers, or EIO.
  int ListTheMountPointThroughTheMount() const {
    const int mounted = MountedFolder();
    std::vector<std::string> steps;
    if (partner_ == Partner::kDeep) {
      steps = {top_.substr(1) + "/U/deep"};
      steps.insert(steps.end(), kDeepNames, kDeepName);
      steps.insert(steps.end(), {"dd", "m"});
    } else {
      steps = {MountedPath().substr(1)};
    }
    int folder = openat(mounted, "m", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& step : steps) {
      const int below = openat(folder, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(folder);
      if (below == -1) return errno == EIO ? kRefused : kNotReached;
      folder = below;
    }
    DIR* listed = fdopendir(folder);
    std::set<std::string> names;
    while (dirent* entry = listed == nullptr ? nullptr : readdir(listed)) {
      names.insert(entry->d_name);
    }
    if (listed != nullptr) closedir(listed);
    const char* covered = mounted == d_ ? kCoveredFile : kTwinFile;
    return names == std::set<std::string>{".", "..", covered} ? kDone : kWrongListing;
  }

 private:
  static constexpr const char* kTwinFile = "in-the-twin";

  int MakeFolderWithMountPoint(const char* name, const char* file) const {
    const std::string folder = top_ + "/U/" + name;
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/m").c_str(), 0755);
    WriteFile(folder + "/m/" + file, "covered");
    chown(folder.c_str(), kOwner, kOwner);
    return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  void RemoveFolderWithMountPoint(int folder, const char* file) const {
    if (folder == -1) return;
    unlinkat(folder, (std::string("m/") + file).c_str(), 0);
    unlinkat(folder, "m", AT_REMOVEDIR);
    unlinkat(owned_, AtTop(folder) ? "d" : "twin", AT_REMOVEDIR);
    close(folder);
  }

  Partner partner_;
  std::string top_;
  int owned_ = -1;
  int d_ = -1;
  int twin_ = -1;
  std::vector<int> deep_;
};

// A daemon in the foreground, as a service starts it, its output kept.
pid_t StartDaemon(const SwapSite& site, bool single_threaded) {
  std::vector<std::string> argv = {TAMO_MOUNT_BIN, "-f", "-o",
                                   single_threaded ? "nonempty" : "nonempty,allow_other"};
  if (single_threaded) argv.push_back("-s");
  argv.push_back(site.mountpoint());
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const pid_t daemon = fork();
  if (daemon == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int output = open(site.output().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  return daemon;
}

// Starts daemons one after another while the owner swaps, until one has
// mounted and the owner has stopped: gives the last daemon started, and the
// owner's outcome.
pid_t MountWhileSwapped(const SwapSite& site, bool single_threaded, int& swapped) {
  const pid_t swapper = StartAsUser(PlainUser(kOwner), [&] { return site.SwapUntilMounted(); });
  pid_t daemon = -1;
  while (!ChildEndsWithin(swapper, 0)) {
    if (daemon != -1) {
      int status = 0;
      WaitForChild(daemon, 1000, status);
    }
    daemon = StartDaemon(site, single_threaded);
    while (!ChildEndsWithin(daemon, 0) && !ChildEndsWithin(swapper, 0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  swapped = FinishAsUser(swapper);
  return daemon;
}

// Takes the mount down from where it was made; a daemon that waits on
// itself is let go by ending its requests.
void TakeDown(const SwapSite& site, pid_t daemon) {
  const std::string device = site.Device();
  if (site.LeftDeep()) site.Swap();
  umount2(site.MountedPath().c_str(), MNT_DETACH);
  if (!ChildEndsWithin(daemon, kHangLimitMs)) AbortFuseConnection(device);
  int status = 0;
  WaitForChild(daemon, kHangLimitMs, status);
}

struct RaceCase {
  const char* name;
  Partner partner;
  bool single_threaded;
};

void PrintTo(const RaceCase& race, std::ostream* out) {
  *out << race.name;
}

class MountStartRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(MountStartRaceTest, KnowsItselfOrRefusesTheWayInWhenAFolderAboveIsSwappedWhileItStarts) {
  const RaceCase& race = GetParam();
  SwapSite site(race.partner);
  ASSERT_TRUE(site.made());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int swapped = -1;
    const pid_t daemon = MountWhileSwapped(site, race.single_threaded, swapped);
    if (swapped != kDone || !site.LeftDeep()) {
      ADD_FAILURE() << "the owner's swaps: " << swapped << " (3: a swap failed, 4: never mounted)";
      TakeDown(site, daemon);
      break;
    }
    const pid_t walker =
        StartAsUser(User{0, 0}, [&] { return site.ListTheMountPointThroughTheMount(); });
    // Far above the time it takes; a walker stuck on a daemon waiting on
    // itself is let go when the daemon's requests are ended.
    const bool ended = ChildEndsWithin(walker, kHangLimitMs);
    EXPECT_TRUE(ended) << "the walk through the mount hung";
    if (!ended) AbortFuseConnection(site.Device());
    const int found = FinishAsUser(walker);
    // Where the daemon opened the folder the mount was made on, it knows it.
    const bool may_refuse = race.partner == Partner::kTwin;
    EXPECT_TRUE(found == kDone || (may_refuse && found == kRefused))
        << found << " (1: the mount point lists another folder, 2: not reached, 5: EIO)\n"
        << ReadFile(site.output());
    if (found == kRefused) {
      EXPECT_NE(ReadFile(site.output()).find("tamo-mount: the mount is not on the mount point"),
                std::string::npos);
    }
    TakeDown(site, daemon);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Races, MountStartRaceTest,
                         ::testing::Values(RaceCase{"DeepManyThreads", Partner::kDeep, false},
                                           RaceCase{"DeepOneRequestAtATime", Partner::kDeep, true},
                                           RaceCase{"TwinManyThreads", Partner::kTwin, false},
                                           RaceCase{"TwinOneRequestAtATime", Partner::kTwin, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
