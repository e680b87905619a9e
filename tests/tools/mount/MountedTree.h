#pragma once

// A temporary host folder and a real mount of tamo-mount beside it, served by
// a daemon in the foreground. The mount shows the host's whole tree, so the
// folder is reached through the mount point followed by its host path. The
// mount is always taken down again: lazily unmounted, and the daemon killed
// when it does not exit.

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Ends every request of the FUSE mount with this device number ("0:44"),
// as fusectl's abort does; false when there is no such connection.
bool AbortFuseConnection(const std::string& device);

#include "HangLimit.h"

struct MountOptions {
  bool allow_other = false;
  // The kernel checks permissions itself before asking the daemon.
  bool default_permissions = false;
  // Extra environment of the daemon.
  std::vector<std::pair<std::string, std::string>> environment;
  // When not empty, the daemon starts with descriptor 7 open on this file.
  std::string descriptor7_file;
  // Written with a trailing '/' when set, as a user might.
  bool mountpoint_trailing_slash = false;
  // Standard output on /dev/null, as libfuse leaves it for a daemon in the background.
  bool discard_output = false;
  // When not -1, the daemon's standard output goes to this descriptor.
  int output_descriptor = -1;
  // Appended to the option list, e.g. "max_write=4096".
  std::string extra_options;
  // Serves one request at a time (-s).
  bool single_threaded = false;
  // When not empty, a file of this name is made in the mount point before
  // mounting, which the mount then covers.
  std::string file_in_mountpoint;
  // The limit on open descriptors that the daemon starts with.
  std::optional<rlimit> descriptor_limit;
};

class MountedTree {
 public:
  explicit MountedTree(const MountOptions& options = {});
  ~MountedTree();
  MountedTree(const MountedTree&) = delete;
  MountedTree& operator=(const MountedTree&) = delete;

  // Mounted, and the daemon's start-up has run.
  bool mounted() const { return mounted_; }
  const std::string& root() const { return root_; }
  const std::string& mountpoint() const { return mountpoint_; }
  pid_t daemon() const { return daemon_; }
  // A path of the host folder, and the same file reached through the mount.
  std::string host(const std::string& relative = "") const;
  std::string via(const std::string& relative = "") const;
  // What the daemon wrote to standard output and standard error so far.
  std::string DaemonOutput() const;
  std::string DaemonErrors() const;
  // How many descriptors the daemon holds open on host paths that begin with
  // the prefix, and the same once it settles on the expected count: the kernel
  // sends releases in the background.
  int DaemonDescriptorsOn(const std::string& prefix) const;
  int SettledDaemonDescriptorsOn(const std::string& prefix, int expected) const;
  // Unmounts with fusermount -u and gives the daemon's exit status, or -1 when
  // it had to be killed.
  int Unmount();
  // Ends every request of the mount at once, as fusectl's abort does: the one
  // way out for requests that wait on a daemon that waits on them. Found by
  // the device it was mounted with, also once a folder above it is renamed.
  bool AbortConnection() const { return AbortFuseConnection(device_); }

 private:
  bool WaitForMount() const;
  bool IsMounted() const;
  // The mount's device number as mountinfo gives it ("0:44"), or "".
  std::string MountDevice() const;
  int WaitForDaemon(int timeout_ms);

  std::string root_;
  std::string mountpoint_;
  std::string covered_file_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
  std::string device_;
};

// Waits for a child up to the timeout and gives 0 with its status, or -1 when
// it cannot be waited for or outlasts the timeout (it is killed then).
int WaitForChild(pid_t child, int timeout_ms, int& status);
// Whether the child ends within the timeout; it is left to be waited for.
bool ChildEndsWithin(pid_t child, int timeout_ms);
// Runs a program and gives its exit status, or -1 when it cannot run, dies
// of a signal or outlasts the timeout (it is killed then).
int RunProgram(const std::vector<std::string>& argv, int timeout_ms = kHangLimitMs);
// The same, with its standard output and standard error written to the file.
int RunProgramInto(const std::vector<std::string>& argv, const std::string& output,
                   int timeout_ms = kHangLimitMs);
// Runs it as another user and group.
int RunAs(uid_t uid, const std::vector<std::string>& argv);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
