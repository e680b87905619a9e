#include "tools/mount/OwnMount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "tools/mount/MountTable.h"

namespace {

// Written once before mounting, read-only afterwards.
int covered = -1;
// The folder that holds the mount point, and the mount point's name in it:
// a mount point cannot be renamed in a namespace where it is mounted, so the
// name leads to the mount for as long as it lies there.
int coveredParent = -1;
std::string mountpointName;
// The user whose FUSE mounts may be this one (libfuse mounts as the real uid).
uid_t daemonUser = 0;

// Written at init, before any request; read by every walk that meets a mount.
std::atomic<bool> ownKnown{false};
std::atomic<dev_t> ownDevice{0};
std::atomic<uint64_t> ownMountId{0};

std::atomic<bool> untoldSaid{false};
std::atomic<bool> movedSaid{false};

// More folders above the mount point than any path holds.
constexpr int kDeepest = PATH_MAX / 2;

void SayOnce(std::atomic<bool>& said, const char* text) {
  if (!said.exchange(true)) std::fprintf(stderr, "tamo-mount: %s\n", text);
}

// What the kernel knows of what the name in the folder leads to (the
// folder itself for ""), across mounts and following no link. DONT_SYNC
// asks no file system: where it is this daemon's mount, the daemon may not
// be able to answer (its first request, one thread, a request of its own).
// 0, or the errno.
int AttributesAt(int folder, const char* name, struct statx& attributes) {
  if (statx(folder, name,
            AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
            STATX_MNT_ID, &attributes) != 0) {
    return errno;
  }
  return (attributes.stx_mask & STATX_MNT_ID) != 0 ? 0 : ENOTSUP;
}

dev_t DeviceOf(const struct statx& attributes) {
  return makedev(attributes.stx_dev_major, attributes.stx_dev_minor);
}

// A FUSE file system mounted by the daemon's user: no other user can make
// one that claims this user as its owner.
bool IsFuseMountOfDaemonUser(const MountEntry& mount) {
  const bool fuse = mount.type == "fuse" || mount.type.starts_with("fuse.");
  const std::string owner = ",user_id=" + std::to_string(daemonUser) + ",";
  return fuse && ("," + mount.super_options + ",").find(owner) != std::string::npos;
}

// Whether a mount crossed while this one is unknown may be it: one the
// table does not list is taken to be.
bool MayBeThisMount(int mount_id) {
  const std::optional<MountEntry> mount = MountWithId(mount_id);
  return !mount || IsFuseMountOfDaemonUser(*mount);
}

// Whether this mount still lies on the folder it covered at start. A
// requester who may not search the folder that holds the mount point is
// refused further on, as on the host.
bool StillOnCoveredFolder() {
  struct statx attributes {};
  const int error = AttributesAt(coveredParent, mountpointName.c_str(), attributes);
  if (error == EACCES) return true;
  return error == 0 && attributes.stx_mnt_id == ownMountId.load(std::memory_order_relaxed);
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

int HoldCoveredFolder(const std::string& mountpoint) {
  const size_t slash = mountpoint.rfind('/');
  if (slash == std::string::npos || slash + 1 == mountpoint.size()) return EINVAL;
  const std::string above = slash == 0 ? "/" : mountpoint.substr(0, slash);
  const std::string name = mountpoint.substr(slash + 1);
  const int parent = open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent == -1) return errno;
  const int folder = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder == -1) {
    const int error = errno;
    close(parent);
    return error;
  }
  covered = folder;
  coveredParent = parent;
  mountpointName = name;
  daemonUser = getuid();
  return 0;
}

void RecogniseOwnMount() {
  struct statx attributes {};
  std::optional<MountEntry> mount;
  if (covered != -1 && AttributesAt(coveredParent, mountpointName.c_str(), attributes) == 0) {
    mount = MountWithId(static_cast<int>(attributes.stx_mnt_id));
  }
  // Another mount put on top of this one, or on the name after this one
  // went elsewhere, has another parent or owner.
  if (!mount || mount->parent != MountIdOf(covered) || mount->root != "/" ||
      mount->device != DeviceOf(attributes) || !IsFuseMountOfDaemonUser(*mount)) {
    SayOnce(untoldSaid,
            "the mount is not on the mount point it was started on; any way into a FUSE "
            "mount that may be this one fails with EIO");
    return;
  }
  ownDevice.store(mount->device, std::memory_order_relaxed);
  ownMountId.store(attributes.stx_mnt_id, std::memory_order_relaxed);
  ownKnown.store(true, std::memory_order_release);
}

MountMet WhichMount(int mount_root) {
  struct statx attributes {};
  if (AttributesAt(mount_root, "", attributes) != 0) return MountMet::kOwnInside;
  const int mount_id = static_cast<int>(attributes.stx_mnt_id);
  if (!ownKnown.load(std::memory_order_acquire)) {
    if (!MayBeThisMount(mount_id)) return MountMet::kOther;
    SayOnce(untoldSaid,
            "the mount was not found at start; any way into a FUSE mount that may be this one "
            "fails with EIO");
    return MountMet::kUntold;
  }
  if (DeviceOf(attributes) != ownDevice.load(std::memory_order_relaxed)) return MountMet::kOther;
  if (MountRoot(mount_id) != "/") return MountMet::kOwnInside;
  if (StillOnCoveredFolder()) return MountMet::kOwnRoot;
  SayOnce(movedSaid,
          "the mount no longer lies on the folder it was made on (moved?); the way through "
          "its mount point fails with EIO");
  return MountMet::kUntold;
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
