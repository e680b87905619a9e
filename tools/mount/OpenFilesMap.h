#pragma once

// One open host descriptor per (requesting user, path), shared by reference
// count, so that a user's later write-only opens of a path and the operations
// that act on a path can reach the descriptor already open. One mutex guards
// it; every change and every successful lookup is logged to standard output
// (unless that is the null device).

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tools/mount/Trace.h"

class OpenFilesMap {
 public:
  using CloseFunction = int (*)(int);
  // The uid of the request the calling thread serves, or nothing.
  using RequesterFunction = std::optional<uid_t> (*)();
  using Key = std::pair<int, std::string>;

  explicit OpenFilesMap(RequesterFunction requester);
  OpenFilesMap();
  OpenFilesMap(const OpenFilesMap&) = delete;
  OpenFilesMap& operator=(const OpenFilesMap&) = delete;

  // The process-wide map, keyed by the libfuse requester.
  static OpenFilesMap& Instance();

  // A null function restores close().
  void SetCloseFunction(CloseFunction fn);

  bool AddMapping(const char* path, int handle, int mode, bool closeOnRemove);
  // Drops one reference; the last one erases the entry (closing the handle
  // when it was registered so).
  bool RemoveMapping(int handle);
  // The requester's handle for the path with one more reference, or -1.
  int GetMapping(const char* path);
  int GetMode(int handle);
  bool CloseMapping(int handle);
  bool RemoveMappingByPath(const char* path);

  int TrackHandle(const char* path, int handle, int mode, int closeOnRemove);
  int ReleaseHandle(int handle);
  int ReleasePath(const char* path);
  int FindHandle(const char* path) { return GetMapping(path); }
  // The requester's handle for the path when (its mode & mask) == wanted, with
  // a reference the caller gives back; otherwise -1 and no reference kept.
  int FindHandleWithMode(const char* path, int mask, int wanted);

 private:
  struct MappingEntry {
    std::map<Key, int>::iterator nameEntry;
    int mode;
    int refcount;
    bool closeOnRemove;
  };

  Key MakeKey(const char* path);

  template <typename... Args>
  static void Log(tamo::format_string<Args...> format, Args&&... args) {
    if (!TraceEnabled()) return;
    tamo::println(stdout, format, std::forward<Args>(args)...);
    std::fflush(stdout);
  }

  RequesterFunction requester;
  std::mutex mutex;
  std::map<Key, int> byName;
  std::map<int, MappingEntry> byHandle;
  CloseFunction closeFunction;
};
