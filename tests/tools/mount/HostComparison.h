#pragma once

// Runs the same operation as the same user on a folder of the host and on a
// copy of it reached through the mount, so that the host's own behaviour is
// the reference for what the mount lets users do.

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>

#include "UserProcess.h"

// Where an operation acts: a folder, and the root of the tree it belongs to
// ("" on the host, the mount point through the mount) for absolute paths.
struct Place {
  std::string dir;
  std::string top;
  std::string at(const std::string& name) const { return dir + "/" + name; }
};

// Gives 0 on success, else the errno of the call that failed.
using Operation = std::function<int(const Place&)>;

// Every entry below a host folder by relative name, with its type, mode,
// owner, group, link count and contents (a link's target): what users can
// tell apart, times excepted.
using Snapshot = std::map<std::string, std::string>;
Snapshot SnapshotOf(const std::string& dir);

struct Outcome {
  int error;
  Snapshot after;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Outcome& outcome);

// Builds the same small tree in a host folder, runs the operation as the user
// on it (through `top`, "" or the mount point) and returns what happened.
Outcome RunOn(const std::string& host_dir, const std::string& top, const User& user,
              const std::function<void(const std::string&)>& prepare, const Operation& operation);
