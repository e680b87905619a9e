#pragma once

// One open host descriptor per (requesting user, path), shared by reference
// count, so that a user's later write-only opens of a path and the operations
// that act on a path can reach the descriptor already open. One mutex guards
// it; every change and every successful lookup is logged. Neither the log
// lines nor the closing of a released descriptor happen while the mutex is
// held, so a slow output or a slow close never holds up another lookup.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/mount/Trace.h"

class OpenFilesMap {
 public:
  using CloseFunction = int (*)(int);
  // The uid of the request the calling thread serves, or nothing.
  using RequesterFunction = std::optional<uid_t> (*)();
  using Key = std::pair<int, std::string>;
  // Takes one log line, without its newline.
  using LogFunction = void (*)(std::string_view line);

  OpenFilesMap(RequesterFunction requester, LogFunction log);
  OpenFilesMap();
  OpenFilesMap(const OpenFilesMap&) = delete;
  OpenFilesMap& operator=(const OpenFilesMap&) = delete;

  // The process-wide map, keyed by the libfuse requester, logging to the trace.
  static OpenFilesMap& Instance();

  // A null function restores close().
  void SetCloseFunction(CloseFunction fn);

  bool AddMapping(const char* path, int handle, int mode, bool closeOnRemove);
  // Drops one reference; the last one erases the entry and then, once the
  // mutex is released, closes the handle when it was registered so. Until
  // that close returns the descriptor number cannot be handed out again.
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

  // Log lines gathered while the mutex is held, handed to the log function
  // when this goes out of scope: declare it before the lock.
  class PendingLog {
   public:
    explicit PendingLog(LogFunction log) : log(log) {}
    ~PendingLog() {
      for (const std::string& line : lines) log(line);
    }
    PendingLog(const PendingLog&) = delete;
    PendingLog& operator=(const PendingLog&) = delete;

    template <typename... Args>
    void Add(tamo::format_string<Args...> format, Args&&... args) {
      if (TraceEnabled()) lines.push_back(fmt::format(format.str, std::forward<Args>(args)...));
    }

   private:
    LogFunction log;
    std::vector<std::string> lines;
  };

  Key MakeKey(const char* path, PendingLog& pending);

  RequesterFunction requester;
  LogFunction log;
  std::mutex mutex;
  std::map<Key, int> byName;
  std::map<int, MappingEntry> byHandle;
  // The size of byHandle, changed under the mutex and read without it: a
  // lookup in an empty map that logs nothing needs neither the lock nor a
  // key (the attributes of every path are looked up here).
  std::atomic<size_t> handleCount{0};
  CloseFunction closeFunction;
};
