// A program working in a deep folder reaches, by relative paths, names whose
// whole host path is longer than the host takes in one call (PATH_MAX). The
// daemon gets the whole path, and must reach the name as the host does.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "MountTestSupport.h"

namespace {

constexpr size_t kFolderBytes = 400;
constexpr size_t kBytesBelow = 4000;
constexpr size_t kNameBytes = 200;

// Descriptors of a chain of folders, the deepest last, closed when it goes.
class FolderChain {
 public:
  explicit FolderChain(int top) { folders_.push_back(top); }
  ~FolderChain() {
    for (int folder : folders_) close(folder);
  }
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;
  int deepest() const { return folders_.back(); }
  size_t depth() const { return folders_.size() - 1; }
  // Makes the folder (unless it exists) and goes into it: 0, or the errno.
  int Descend(const std::string& name, bool make) {
    if (make && mkdirat(deepest(), name.c_str(), 0755) != 0) return errno;
    const int folder = openat(deepest(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder == -1) return errno;
    folders_.push_back(folder);
    return 0;
  }
  // Removes the folders below the top, the deepest first.
  void RemoveAll(const std::string& name) {
    while (folders_.size() > 1) {
      close(folders_.back());
      folders_.pop_back();
      unlinkat(deepest(), name.c_str(), AT_REMOVEDIR);
    }
  }

 private:
  std::vector<int> folders_;
};

std::string ReadAt(int folder, const char* name) {
  const int file = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (file == -1) return "(not opened)";
  char text[64];
  const ssize_t length = read(file, text, sizeof text);
  close(file);
  return length < 0 ? "(not read)" : std::string(text, static_cast<size_t>(length));
}

TEST_F(MountTest, AFileFarBelowALongFolderIsMadeRenamedReadAndRemoved) {
  // The work folder's host path is at least kFolderBytes long.
  std::string work = tree.host();
  while (work.size() < kFolderBytes) {
    work += "/" + std::string(100, 'w');
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  }
  const std::string name(kNameBytes - 1, 'd');
  const int top = open(tree.via(work.substr(tree.host().size() + 1)).c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_NE(top, -1) << strerror(errno);
  FolderChain via(top);
  while (via.depth() * kNameBytes < kBytesBelow) {
    ASSERT_EQ(via.Descend(name, true), 0) << "at depth " << via.depth();
  }
  ASSERT_GT(work.size() + via.depth() * kNameBytes, size_t{PATH_MAX});

  const int file = openat(via.deepest(), "file", O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_NE(file, -1) << strerror(errno);
  EXPECT_EQ(write(file, "deep", 4), 4);
  close(file);
  ASSERT_EQ(renameat(via.deepest(), "file", via.deepest(), "moved"), 0) << strerror(errno);
  struct stat st {};
  ASSERT_EQ(fstatat(via.deepest(), "moved", &st, AT_SYMLINK_NOFOLLOW), 0) << strerror(errno);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(ReadAt(via.deepest(), "moved"), "deep");

  // The host has it where the mount made it.
  FolderChain host(open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (host.depth() < via.depth()) ASSERT_EQ(host.Descend(name, false), 0);
  EXPECT_EQ(ReadAt(host.deepest(), "moved"), "deep");

  EXPECT_EQ(unlinkat(via.deepest(), "moved", 0), 0) << strerror(errno);
  EXPECT_EQ(faccessat(host.deepest(), "moved", F_OK, AT_SYMLINK_NOFOLLOW), -1);
  host.RemoveAll(name);
}

}  // namespace
