#pragma once

// Small helpers shared by the tests that use a real mount.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MountedTree.h"

// A scratch folder outside any mount, removed with what it holds.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/tamo-scratch-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A folder made at `target` with `source` mounted on it (a bind mount, or a
// file system of `type`); detached and removed when it goes, before anything
// that holds it is removed.
class MountedOnFolder {
 public:
  MountedOnFolder(const std::string& source, const std::string& target, const char* type = nullptr)
      : target_(target) {
    mkdir(target.c_str(), 0755);
    mounted_ = mount(source.c_str(), target.c_str(), type, type == nullptr ? MS_BIND : 0,
                     nullptr) == 0;
  }
  ~MountedOnFolder() {
    if (mounted_) umount2(target_.c_str(), MNT_DETACH);
    rmdir(target_.c_str());
  }
  MountedOnFolder(const MountedOnFolder&) = delete;
  MountedOnFolder& operator=(const MountedOnFolder&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

// Whether the mount table lists a mount at the path.
inline bool IsMountPoint(const std::string& path) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    if (line.find(" " + path + " ") != std::string::npos) return true;
  }
  return false;
}

// The names a folder lists, or "(not listed)".
inline std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  DIR* stream = opendir(folder.c_str());
  if (stream == nullptr) return {"(not listed)"};
  while (dirent* entry = readdir(stream)) names.insert(entry->d_name);
  closedir(stream);
  return names;
}

// A test with a fresh mount; with allow_other for tests that act as other users.
template <bool AllowOther>
class MountFixture : public ::testing::Test {
 protected:
  MountFixture() : tree(Options()) {}
  explicit MountFixture(const MountOptions& options) : tree(options) {}
  void SetUp() override { ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root(); }

  static MountOptions Options() {
    MountOptions options;
    options.allow_other = AllowOther;
    return options;
  }

  MountedTree tree;
};
using MountTest = MountFixture<false>;
using SharedMountTest = MountFixture<true>;

// A test with a fresh mount whose options come from the test's parameter.
template <typename Param, MountOptions (*OptionsFor)(Param)>
class ParamMountFixture : public ::testing::TestWithParam<Param> {
 protected:
  ParamMountFixture() : tree(OptionsFor(this->GetParam())) {}
  void SetUp() override { ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root(); }

  MountedTree tree;
};

// A mount run by root for many users, where the daemon's host calls are the
// only check or the kernel checks the reported modes first.
inline MountOptions SharedMountOptions(bool default_permissions) {
  MountOptions options;
  options.allow_other = true;
  options.default_permissions = default_permissions;
  return options;
}

// Names the cases of a test whose parameter is SharedMountOptions' flag.
inline std::string CheckerName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "WithDefaultPermissions" : "DaemonChecksAlone";
}

// LD_PRELOAD for a daemon that loads the recorder of its control calls and
// syncs (it writes to the file named by TAMO_CTL_RECORD).
inline std::string RecorderPreload() {
  std::string preload = TAMO_CTL_RECORDER_LIB;
#ifdef TAMO_PRELOAD_RUNTIME
  preload = std::string(TAMO_PRELOAD_RUNTIME) + ":" + preload;
#endif
  return preload;
}

// A record lock of the type on `length` bytes from `start` (0: to the end).
inline struct flock RecordLock(short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

// 0 when the call succeeded, else its errno.
inline int ErrorOf(long result) {
  return result == -1 ? errno : 0;
}

inline struct stat HostStat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Files made one by one in a host folder and held open through the mount,
// as many as asked or until the mount refuses one; closed when it goes.
class FilesHeldOpen {
 public:
  FilesHeldOpen(const MountedTree& tree, const std::string& folder, int most) {
    for (int index = 0; index < most && refused_ == 0; ++index) {
      const std::string name = folder + "/" + std::to_string(index);
      WriteFile(tree.host(name), "x");
      const int fd = open(tree.via(name).c_str(), O_RDONLY);
      if (fd == -1) refused_ = errno;
      if (fd != -1) held_.push_back(fd);
    }
  }
  ~FilesHeldOpen() {
    for (int fd : held_) close(fd);
  }
  FilesHeldOpen(const FilesHeldOpen&) = delete;
  FilesHeldOpen& operator=(const FilesHeldOpen&) = delete;

  size_t count() const { return held_.size(); }
  // The errno of the open that the mount refused, or 0.
  int refused() const { return refused_; }

 private:
  std::vector<int> held_;
  int refused_ = 0;
};

// Direct transfers need buffers, offsets and sizes in whole blocks of the host.
constexpr size_t kDirectBlock = 4096;

// A copy of the bytes in memory aligned for direct transfers.
struct FreeMemory {
  void operator()(char* memory) const { std::free(memory); }
};
inline std::unique_ptr<char, FreeMemory> AlignedCopy(const std::string& bytes, size_t capacity) {
  std::unique_ptr<char, FreeMemory> memory(
      static_cast<char*>(std::aligned_alloc(kDirectBlock, capacity)));
  std::memcpy(memory.get(), bytes.data(), bytes.size());
  return memory;
}
