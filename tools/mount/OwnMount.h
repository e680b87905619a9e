#pragma once

// The mount this daemon serves, known by what it is: the file system the
// kernel made for it (its device number), and the folder it covers, opened
// before it was mounted. Its path says nothing once a folder above it is
// renamed or it is bound elsewhere, and the walk (HostWalk.h) must know it
// wherever it meets it without asking it anything.

#include <string>

// Opens the mount point (resolved) and the folder that holds it, while the
// path still leads to the folder the mount is to cover. Called once, before
// mounting; a mount point that cannot be opened leaves the mount unknown.
void HoldCoveredFolder(const std::string& mountpoint);

// Learns which file system is the mount's: the one mounted on the covered
// folder. Called at init, once the mount is made; a walk that meets a mount
// before it is known tries again.
void RecogniseOwnMount();

enum class MountMet {
  kOther,
  // This mount, at its mount point or bound elsewhere.
  kOwnRoot,
  // A bind mount of a folder inside this mount.
  kOwnInside,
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
