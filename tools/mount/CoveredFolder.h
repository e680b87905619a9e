#pragma once

// Where the host walk of a request's path starts. The mount shows the host
// tree from its root, so its own mount point is in it. Served by its path,
// the mount point would lead back into the mount: copies of the tree inside
// one another, and a daemon serving one request at a time waiting on itself
// for good. So the host root and the mount point are opened before the mount
// is made, and a path at the mount point or below it is walked from the
// mount point's descriptor, which shows the folder the mount covers as the
// host has it.

#include <string>

// Opens the host root and the mount point (resolved) before it is mounted.
// Called once, before serving; a mount point that cannot be opened leaves
// its paths walked from the root.
void HoldCoveredFolder(const std::string& mountpoint);

// The folder to walk a path from and the rest of the path relative to it
// ("" for that folder itself).
struct HostStart {
  int folder = -1;
  const char* rest = "";
  // 0, or the errno with which the host refuses the way to the path.
  int error = 0;
};

// For a path at the mount point or below it the descriptor skips the folders
// above the mount point, so it is taken only for a requester who may search
// them, as the host would check on the way there.
HostStart HostStartOf(const char* path);
