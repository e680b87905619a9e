/*
 * Records what an operation leaves in a host folder, so that a run on the host and a run through
 * the mount can be compared as Outcome values. RunOn prepares the folder, runs the operation as a
 * user, and snapshots every entry below it with lstat.
 */
#include "HostComparison.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>

#include "MountedTree.h"

namespace {

std::string Describe(const std::filesystem::path& path) {
  struct stat st {};
  // lstat describes a link itself, not its target.
  if (lstat(path.c_str(), &st) != 0) return "unreadable";
  // The type bits and the permission bits are printed as decimal numbers; regular files add their
  // contents and links add their target.
  std::string text = std::to_string(st.st_mode & S_IFMT) + " mode " +
                     std::to_string(st.st_mode & 07777) + " uid " + std::to_string(st.st_uid) +
                     " gid " + std::to_string(st.st_gid) + " links " + std::to_string(st.st_nlink);
  if (S_ISREG(st.st_mode)) text += " \"" + ReadFile(path) + "\"";
  if (S_ISLNK(st.st_mode)) text += " -> " + std::filesystem::read_symlink(path).string();
  return text;
}

}  // namespace

Snapshot SnapshotOf(const std::string& dir) {
  Snapshot snapshot;
  snapshot["."] = Describe(dir);
  std::error_code error;
  // An iteration error ends the walk and keeps what was gathered.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    snapshot[std::filesystem::relative(it->path(), dir).string()] = Describe(it->path());
  }
  return snapshot;
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  out << "errno " << outcome.error << ", then:";
  for (const auto& [name, description] : outcome.after)
    out << "\n  " << name << ": " << description;
  return out;
}

Outcome RunOn(const std::string& host_dir, const std::string& top, const User& user,
              const std::function<void(const std::string&)>& prepare, const Operation& operation) {
  prepare(host_dir);
  // With top "" the operation acts on host_dir itself; with the mount point it reaches the same
  // folder through the mount.
  const Place place{top + host_dir, top};
  // prepare runs as the calling process, and only the operation runs as the user.
  const int error = RunAsUser(user, [&] { return operation(place); });
  // The snapshot is always read from the host folder directly, not through top.
  return Outcome{error, SnapshotOf(host_dir)};
}
