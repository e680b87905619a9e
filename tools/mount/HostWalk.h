#pragma once

// The walk of a request's path on the host: from the host root (or, for a
// relative path, which libfuse's subdir module makes of a relative
// sub-folder, from the daemon's working folder), following no link
// anywhere, in steps the host takes in one call however long the path.
//
// The mount shows the host tree from its root, and so its own mount point,
// wherever that is by now (a folder above it renamed) and any bind mount of
// it. A walk entering the mount would call the daemon from within one of
// its own requests: copies of the tree inside one another, and a daemon
// serving one request at a time waiting on itself for good. So every mount a
// walk meets is looked at before anything below it is: where it is this
// mount, the walk goes on in the folder the mount covers (see OwnMount.h)
// instead, and a bind mount of a folder inside it is refused (ELOOP), as is
// a mount that may be this one while the folder it covers is not known
// (EIO). A path that crosses no mount is walked in one call that refuses to
// cross one, and pays nothing more.
//
// The daemon's own /proc entries are refused to a requester on the way, by
// what the folders opened are (see DaemonProcessEntries.h).

#include <sys/types.h>

#include <string_view>

#include "tools/mount/MountCrossings.h"

// A descriptor the walk reached: opened by it, or lent (the host root, the
// covered folder), or the errno that ended the walk.
class Walked {
 public:
  static Walked Opened(int descriptor, bool in_proc) { return Walked(descriptor, true, in_proc); }
  static Walked Lent(int descriptor, bool in_proc) { return Walked(descriptor, false, in_proc); }
  static Walked Failed(int error) {
    Walked failed(-1, false, false);
    failed.error_ = error;
    return failed;
  }
  Walked() = default;
  ~Walked();
  Walked(Walked&& other) noexcept;
  Walked& operator=(Walked&& other) noexcept;

  int descriptor() const { return descriptor_; }
  // 0, or the errno with which the host refuses the way.
  int error() const { return error_; }
  // Whether the descriptor lies on a process file system (/proc).
  bool in_proc() const { return in_proc_; }

 private:
  Walked(int descriptor, bool owned, bool in_proc)
      : descriptor_(descriptor), owned_(owned), in_proc_(in_proc) {}

  int descriptor_ = -1;
  bool owned_ = false;
  bool in_proc_ = false;
  int error_ = 0;
};

// Where a path's walk starts and what is left of it: the components without
// leading or trailing slashes ("" for the start itself).
struct WalkStart {
  Walked folder;
  std::string_view rest;
  // Where the walks from this folder met mounts.
  MountCrossings* crossings = nullptr;
};
WalkStart StartOfWalk(const char* path);

// Walks `rest` from `start`, each folder on the way opened as O_PATH, the
// last name opened with `last_flags` (O_PATH and others that follow no link).
// A path that crosses mounts goes from one to the next as far as the
// `crossings` of walks from the same folder tell where they are, and teaches
// them the mounts they miss.
Walked WalkBelow(Walked start, std::string_view rest, int last_flags,
                 MountCrossings* crossings = nullptr);

// The folder's name, which the host would cross into a mount at: what the
// walk goes on in there, opened as O_PATH with `flags`.
Walked CrossMount(int folder, std::string_view name, int flags);

// Opens a path below the folder with the flags (and the mode of a file it
// makes), following no link anywhere on the way, magic links included, and
// crossing no mount unless it may. The descriptor, or -1 with errno (EXDEV
// where the path would cross a mount).
int OpenWithoutLinks(int folder, std::string_view path, int flags, mode_t mode, bool may_cross);

// Whether the walk must not go below the folder: one of the daemon's own
// /proc entries, kept from its requester.
bool IsClosedToRequester(const Walked& folder);
