/*
 * Tells whether a walk has come into the daemon's own /proc entries by what an opened folder or
 * mount is, not by the path's text. IsDaemonProcessFolder reads a folder's status and compares its
 * Tgid with the daemon's pid. IsInBoundDaemonProcessEntry reads the PID from the root of the
 * descriptor's mount and asks whether that thread is the daemon's. DaemonProcessEntriesClosed
 * decides whether the calling thread is kept out at all, so callers pair it with one of the two.
 */
#include "tools/mount/DaemonProcessEntries.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/mount/MountTable.h"
#include "tools/mount/RequesterCredentials.h"
#include "tools/mount/ThreadCapabilities.h"

namespace {

// The thread group in a status file's text, or 0.
pid_t ThreadGroupIn(std::string_view status) {
  // Searched with its leading newline, the name matches only at the start of a line.
  constexpr std::string_view kTgid = "\nTgid:";
  const size_t at = status.find(kTgid);
  if (at == std::string_view::npos) return 0;
  status.remove_prefix(at + kTgid.size());
  // Skips the blanks after the colon; for "\nTgid:\t1234\n" parsing starts at 1234. With nothing
  // but blanks, the min drops the whole rest, from_chars fails and 0 stays.
  status.remove_prefix(std::min(status.find_first_not_of(" \t"), status.size()));
  pid_t tgid = 0;
  std::from_chars(status.data(), status.data() + status.size(), tgid);
  return tgid;
}

bool IsDaemonThread(pid_t pid) {
  // Other threads are found under /proc/self/task, which lists only this process's threads.
  if (pid == getpid()) return true;
  const std::string task = "/proc/self/task/" + std::to_string(pid);
  return faccessat(AT_FDCWD, task.c_str(), F_OK, 0) == 0;
}

}  // namespace

bool DaemonProcessEntriesClosed() {
  // A thread that acts for no requester is the daemon's own and is never kept out.
  if (!ActsAsRequester()) return false;
  CapabilitySets capabilities;
  // Capabilities that cannot be read keep the thread out.
  return GetThreadCapabilities(capabilities) != 0 ||
         (capabilities.effective & (uint64_t{1} << CAP_SYS_PTRACE)) == 0;
}

// The thread group comes a few lines into the file.
bool IsDaemonProcessFolder(int folder) {
  const int status = openat(folder, "status", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (status == -1) return false;
  char text[1024];
  const ssize_t length = read(status, text, sizeof text);
  close(status);
  // A failed or empty read counts as not the daemon's.
  return length > 0 &&
         ThreadGroupIn(std::string_view(text, static_cast<size_t>(length))) == getpid();
}

bool IsInBoundDaemonProcessEntry(int descriptor) {
  // For a bind of /proc/1234/fd the root is "/1234/fd": 1234 is read and ends at '/'; "/self/fd"
  // fails to parse.
  const std::string mount_root = MountRoot(MountIdOf(descriptor));
  std::string_view root = mount_root;
  if (!root.starts_with('/')) return false;
  root.remove_prefix(1);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(root.data(), root.data() + root.size(), pid);
  // The entry's own folder is looked at as a walk goes below it.
  return error == std::errc() && end != root.data() && end != root.data() + root.size() &&
         *end == '/' && IsDaemonThread(pid);
}

bool IsOnProcessFileSystem(int descriptor) {
  struct statfs file_system {};
  // PROC_SUPER_MAGIC is the kernel's type number for a process file system.
  return fstatfs(descriptor, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC;
}
