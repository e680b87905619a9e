#include "tools/mount/OwnMount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>

#include "tools/mount/DescriptorPath.h"
#include "tools/mount/MountTable.h"

namespace {

// Written once before mounting, read-only afterwards.
int covered = -1;
// The folder that holds the mount point: a mount point cannot be renamed,
// so it stays that folder, whatever it is called by now.
int coveredParent = -1;

// The mount's device, once known; written at init or by the first walk that
// meets a mount before, read by every walk that meets one.
std::atomic<bool> ownKnown{false};
std::atomic<dev_t> ownDevice{0};
std::mutex recognising;

// More folders above the mount point than any path holds.
constexpr int kDeepest = PATH_MAX / 2;

std::optional<std::string> PathOf(int descriptor) {
  char path[PATH_MAX];
  const ssize_t length = readlink(DescriptorPath(descriptor).c_str(), path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) == sizeof path) return std::nullopt;
  return std::string(path, static_cast<size_t>(length));
}

// The mount on the covered folder: a child of the folder's own mount whose
// mount point is the folder's path. The path is read before and after the
// table, so a rename meanwhile cannot match another mount.
std::optional<dev_t> DeviceMountedOnCoveredFolder() {
  const int parent_mount = MountIdOf(covered);
  const std::optional<std::string> before = PathOf(covered);
  if (parent_mount == -1 || !before) return std::nullopt;
  std::optional<dev_t> device;
  for (const MountEntry& mount : ReadMountTable()) {
    if (mount.parent == parent_mount && mount.point == *before && mount.root == "/") {
      device = mount.device;
    }
  }
  if (PathOf(covered) != before) return std::nullopt;
  return device;
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

void HoldCoveredFolder(const std::string& mountpoint) {
  const int folder = open(mountpoint.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder == -1) return;
  const int parent = openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent == -1) {
    close(folder);
    return;
  }
  covered = folder;
  coveredParent = parent;
}

void RecogniseOwnMount() {
  if (covered == -1 || ownKnown.load(std::memory_order_acquire)) return;
  const std::lock_guard lock(recognising);
  if (ownKnown.load(std::memory_order_relaxed)) return;
  if (const std::optional<dev_t> device = DeviceMountedOnCoveredFolder()) {
    ownDevice.store(*device, std::memory_order_relaxed);
    ownKnown.store(true, std::memory_order_release);
  }
}

MountMet WhichMount(int mount_root) {
  struct statx attributes {};
  // Without DONT_SYNC the kernel would ask a mount of this daemon for the
  // attributes: a request from within a request.
  if (statx(mount_root, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
            STATX_MNT_ID, &attributes) != 0) {
    return MountMet::kOwnInside;
  }
  RecogniseOwnMount();
  if (!ownKnown.load(std::memory_order_acquire) ||
      makedev(attributes.stx_dev_major, attributes.stx_dev_minor) !=
          ownDevice.load(std::memory_order_relaxed)) {
    return MountMet::kOther;
  }
  return MountRoot(static_cast<int>(attributes.stx_mnt_id)) == "/" ? MountMet::kOwnRoot
                                                                  : MountMet::kOwnInside;
}

int CoveredFolder() {
  return covered;
}

// Goes up from the folder that holds the mount point by "..", which needs
// the right to search each folder left, to the host root.
int SearchAboveCoveredFolder() {
  int folder = coveredParent;
  struct stat current {};
  if (fstat(folder, &current) != 0) return errno;
  int error = ELOOP;
  for (int depth = 0; depth < kDeepest; ++depth) {
    if (faccessat(folder, "", X_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) {
      error = errno;
      break;
    }
    const int above = openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat next {};
    if (above == -1 || fstat(above, &next) != 0) {
      error = errno;
      if (above != -1) close(above);
      break;
    }
    if (folder != coveredParent) close(folder);
    folder = above;
    if (SameFile(next, current)) {
      error = 0;
      break;
    }
    current = next;
  }
  if (folder != coveredParent) close(folder);
  return error;
}
