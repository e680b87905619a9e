#pragma once

// The mount this daemon serves, known by what it is: the mount the kernel
// put on the mount point (its id and device number), and the folder it
// covers, opened before it was mounted. Its path says nothing once a folder
// above it is renamed or it is bound elsewhere, and the walk (HostWalk.h)
// must know it wherever it meets it without asking it anything.

#include <string>

// Opens the folder that holds the mount point and, in it, the mount point
// (resolved, as libfuse mounts it), while the path still leads to the folder
// the mount is to cover. Called once, before mounting: 0, or the errno with
// which the mount point cannot be opened, and then nothing is held.
int HoldCoveredFolder(const std::string& mountpoint);

// Learns which mount is this one: the one that lies on the mount point's
// name in the folder that holds it, a FUSE mount of the daemon's user, told
// by what the kernel knows and no path's text. Called at init, once the
// mount is made and before any request; a mount it cannot find there stays
// unknown, which it says on standard error.
void RecogniseOwnMount();

enum class MountMet {
  kOther,
  // This mount, at its mount point or bound elsewhere.
  kOwnRoot,
  // A bind mount of a folder inside this mount.
  kOwnInside,
  // This mount, or one that may be it, where the folder it covers is not
  // known: it was not found at start, or it no longer lies on the folder it
  // was made on (moved). Said on standard error the first time.
  kUntold,
};

// Which mount the descriptor (O_PATH, the root of the mount a walk crossed
// into) belongs to, from what the kernel knows of it: no request reaches the
// mount's file system.
MountMet WhichMount(int mount_root);

// The folder the mount covers, as the host has it under the mount (O_PATH).
int CoveredFolder();

// 0, or the errno with which the host refuses the calling thread the way to
// the covered folder: every folder above it, as they are now, whatever their
// names, must be searchable by the thread's credentials.
int SearchAboveCoveredFolder();
