#pragma once

// The mounts of the daemon's mount namespace, as /proc/self/mountinfo lists
// them at the moment it is read.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
  int id = 0;
  int parent = 0;
  dev_t device = 0;
  // The folder of its file system that the mount shows ("/" for the whole).
  std::string root;
  // Where it is mounted, as the path to it reads now.
  std::string point;
  // The file system's type ("fuse.tamo-mount") and its own options
  // ("rw,user_id=0,group_id=0"); empty on a line that lacks them.
  std::string type;
  std::string super_options;
};

// Empty when the table cannot be read.
std::vector<MountEntry> ReadMountTable();

// The entry of the mount with this id, when the table lists it.
std::optional<MountEntry> MountWithId(int mount_id);

// The folder of its file system that the mount with this id shows, or "".
std::string MountRoot(int mount_id);

// The id of the mount the descriptor lies on, from what the kernel knows of
// it (no request reaches its file system), or -1.
int MountIdOf(int descriptor);

// One line of the table; false when it is malformed.
bool ParseMountEntry(std::string_view line, MountEntry& entry);
