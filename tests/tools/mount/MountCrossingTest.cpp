// Requests for paths that cross another mount of the host: each mount met is
// told by what it is, and the walk costs a few system calls more than the
// same walk crossing no mount, however deep the mount lies. The daemon keeps
// where its walks met mounts, and must meet them as they are now when they
// have changed since.

#include <dirent.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "MountTestSupport.h"
#include "UserProcess.h"

namespace {

constexpr int kStats = 40;

// Counts the system calls that the threads of a process make from now on,
// as one of the kernel's tracepoints at their entry sees them (`event`,
// below its events folder): no tracer stops them.
class SystemCallCounter {
 public:
  SystemCallCounter(pid_t process, const std::string& event) {
    std::ifstream id_file("/sys/kernel/tracing/events/" + event + "/id");
    long long id = -1;
    if (!(id_file >> id)) return;
    DIR* tasks = opendir(("/proc/" + std::to_string(process) + "/task").c_str());
    if (tasks == nullptr) return;
    while (const dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      perf_event_attr attributes{};
      attributes.type = PERF_TYPE_TRACEPOINT;
      attributes.size = sizeof attributes;
      attributes.config = static_cast<unsigned long long>(id);
      const long counter = syscall(SYS_perf_event_open, &attributes, std::stoi(task->d_name), -1,
                                   -1, PERF_FLAG_FD_CLOEXEC);
      if (counter != -1) counters_.push_back(static_cast<int>(counter));
    }
    closedir(tasks);
  }
  ~SystemCallCounter() {
    for (int counter : counters_) close(counter);
  }
  SystemCallCounter(const SystemCallCounter&) = delete;
  SystemCallCounter& operator=(const SystemCallCounter&) = delete;

  bool counting() const { return !counters_.empty(); }
  long long Count() const {
    long long total = 0;
    for (int counter : counters_) {
      long long value = 0;
      if (read(counter, &value, sizeof value) == sizeof value) total += value;
    }
    return total;
  }

 private:
  std::vector<int> counters_;
};

std::vector<std::string> Names(const char* stem, int count) {
  std::vector<std::string> names;
  for (int index = 0; index < count; ++index) names.push_back(stem + std::to_string(index));
  return names;
}

struct Layout {
  const char* name;
  // Depths below the test's folder at which a tmpfs is mounted on the way,
  // the deepest last; the files lie in the deepest folder.
  std::vector<int> mounts_at;
  int depth;
};
void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}

class MountCrossingCostTest : public ::testing::TestWithParam<Layout> {
 protected:
  static MountOptions OneThread() {
    MountOptions options;
    options.single_threaded = true;
    return options;
  }
  MountCrossingCostTest() : tree(OneThread()) {}
  void SetUp() override { ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root(); }
  void TearDown() override {
    for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) {
      umount2(mount->c_str(), MNT_DETACH);
    }
  }

  // Makes the folders one by one, mounting a tmpfs where the layout says.
  std::string MakeFolders(const std::string& top, const std::vector<std::string>& names,
                          const std::vector<int>& mounts_at) {
    std::string path = top;
    for (size_t level = 0; level < names.size(); ++level) {
      path += "/" + names[level];
      mkdir(path.c_str(), 0755);
      for (int at : mounts_at) {
        if (static_cast<size_t>(at) == level + 1) {
          EXPECT_EQ(ErrorOf(mount("tamo-test", path.c_str(), "tmpfs", 0, nullptr)), 0) << path;
          mounts_.push_back(path);
        }
      }
    }
    for (int index = 0; index < kStats; ++index) WriteFile(path + "/f" + std::to_string(index), "");
    return path;
  }

  // The daemon's system calls per request for a stat of each file in the
  // folder, made through the mount in the folder held open there. The kernel
  // asks for a file's attributes again only when it has not just had them, so
  // a stat makes one request or two; each request is one read of the device.
  double SystemCallsPerRequest(const std::string& folder) {
    const int held = open((tree.mountpoint() + folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held == -1) {
      ADD_FAILURE() << folder << " through the mount: " << strerror(errno);
      return -1;
    }
    struct stat st {};
    // The first walk below a mount looks for it; later ones know it.
    EXPECT_EQ(ErrorOf(fstatat(held, "f0", &st, AT_SYMLINK_NOFOLLOW)), 0);
    const SystemCallCounter calls(tree.daemon(), "raw_syscalls/sys_enter");
    const SystemCallCounter reads(tree.daemon(), "syscalls/sys_enter_read");
    for (int index = 0; index < kStats && calls.counting() && reads.counting(); ++index) {
      EXPECT_EQ(
          ErrorOf(fstatat(held, ("f" + std::to_string(index)).c_str(), &st, AT_SYMLINK_NOFOLLOW)),
          0);
    }
    close(held);
    if (reads.Count() == 0) return -1;
    return static_cast<double>(calls.Count()) / static_cast<double>(reads.Count());
  }

  MountedTree tree;

 private:
  std::vector<std::string> mounts_;
};

// Each mount crossed costs opening the folder above it and its root, telling
// it by statx and fstatfs, and closing both: six calls a request. The rest is
// room for the daemon's other calls, which come more often on a busy machine
// (a fresh look at its requester's status once its 100 ms are up), so the
// twin's own count varies by a few calls between runs. Looking for the mount
// from the host root name by name costs two calls a folder on the way: 23 or
// more a request at the depths below.
constexpr double kMostCallsPerCrossingAndRequest = 12;

TEST_P(MountCrossingCostTest, RequestBelowMountsCostsAFewCallsMoreThanOnItsTwin) {
  const Layout& layout = GetParam();
  const std::string crossing = MakeFolders(tree.host(), Names("d", layout.depth), layout.mounts_at);
  const std::string twin = MakeFolders(tree.host(), Names("t", layout.depth), {});
  const double on_twin = SystemCallsPerRequest(twin);
  if (HasFailure()) return;
  if (on_twin == -1) GTEST_SKIP() << "the kernel's system call tracepoints cannot be counted";
  const double most =
      on_twin + kMostCallsPerCrossingAndRequest * static_cast<double>(layout.mounts_at.size());
  EXPECT_LE(SystemCallsPerRequest(crossing), most) << "on the twin folder: " << on_twin;
}

INSTANTIATE_TEST_SUITE_P(Layouts, MountCrossingCostTest,
                         ::testing::Values(Layout{"OneMountDeep", {14}, 14},
                                           Layout{"OneMountHalfWay", {7}, 14},
                                           Layout{"AMountInsideAnother", {3, 12}, 14}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr const char* kCoveredFile = "covered-by-the-mount";

// What is made of the mount's place once requests below it have been served.
struct Change {
  const char* name;
  // Given the mount's place on the host and the test's mount.
  void (*make)(const std::string& place, const MountedTree& tree);
  // A name asked for below the place afterwards, and the errno expected.
  const char* probe;
  int expected;
};
void PrintTo(const Change& change, std::ostream* out) {
  *out << change.name;
}

void Unmount(const std::string& place, const MountedTree&) {
  umount2(place.c_str(), MNT_DETACH);
}
void MountAnother(const std::string& place, const MountedTree& tree) {
  Unmount(place, tree);
  mount("tamo-test", place.c_str(), "tmpfs", 0, nullptr);
  WriteFile(place + "/in-the-second", "");
}
void BindOwnMountPoint(const std::string& place, const MountedTree& tree) {
  Unmount(place, tree);
  mount(tree.mountpoint().c_str(), place.c_str(), nullptr, MS_BIND, nullptr);
}
void BindFolderInsideOwnMount(const std::string& place, const MountedTree& tree) {
  Unmount(place, tree);
  mount(tree.via().c_str(), place.c_str(), nullptr, MS_BIND, nullptr);
}
void ReplaceByLink(const std::string& place, const MountedTree& tree) {
  Unmount(place, tree);
  std::filesystem::remove_all(place);
  symlink(tree.host("elsewhere").c_str(), place.c_str());
}

class MountCrossingChangedTest : public ::testing::TestWithParam<Change> {
 protected:
  static MountOptions OverAFile() {
    MountOptions options;
    options.single_threaded = true;
    options.file_in_mountpoint = kCoveredFile;
    return options;
  }
  MountCrossingChangedTest() : tree(OverAFile()) {}
  void SetUp() override { ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root(); }
  ~MountCrossingChangedTest() override {
    while (umount2(place_.c_str(), MNT_DETACH) == 0) {
    }
    unlink(place_.c_str());
  }

  // The errno of a stat of the name in the folder, made by a child that is
  // let go when the daemon waits on itself.
  int StatError(int folder, const std::string& name) {
    const pid_t child = StartAsUser(User{0, 0}, [&] {
      struct stat st {};
      return ErrorOf(fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW));
    });
    if (!ChildEndsWithin(child, kHangLimitMs)) {
      ADD_FAILURE() << "held up in the mount";
      tree.AbortConnection();
    }
    return FinishAsUser(child);
  }

  MountedTree tree;
  const std::string place_ = tree.host("d0/d1/d2/d3/d4/d5/d6/d7");
};

// The daemon keeps where its walks met mounts, as hints; a mount met again
// is told by what it is now, whatever was there before.
TEST_P(MountCrossingChangedTest, IsMetAsItIsNow) {
  const Change& change = GetParam();
  std::filesystem::create_directories(place_);
  std::filesystem::create_directories(tree.host("elsewhere"));
  WriteFile(place_ + "/beneath", "");
  WriteFile(tree.host("elsewhere/in-the-first"), "");
  ASSERT_EQ(ErrorOf(mount("tamo-test", place_.c_str(), "tmpfs", 0, nullptr)), 0);
  WriteFile(place_ + "/in-the-first", "");
  const int held = open((tree.mountpoint() + place_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_NE(held, -1) << strerror(errno);
  for (int round = 0; round < 3; ++round) EXPECT_EQ(StatError(held, "in-the-first"), 0);
  change.make(place_, tree);
  EXPECT_EQ(StatError(held, change.probe), change.expected);
  if (change.expected == 0) {
    EXPECT_EQ(StatError(held, "in-the-first"), ENOENT);
  }
  close(held);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MountCrossingChangedTest,
    ::testing::Values(Change{"Unmounted", Unmount, "beneath", 0},
                      Change{"AnotherMounted", MountAnother, "in-the-second", 0},
                      Change{"OwnMountPointBound", BindOwnMountPoint, kCoveredFile, 0},
                      Change{"FolderInsideOwnMountBound", BindFolderInsideOwnMount, "x", ELOOP},
                      Change{"ReplacedByALink", ReplaceByLink, "in-the-first", ELOOP}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
