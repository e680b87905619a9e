#pragma once

// Worker processes that put a mount under load. Each worker runs as a user of
// its own choosing for a bounded time and keeps a model of what it wrote:
// - a folder of files that only it touches: it writes them at offsets,
//   truncates them by path and by descriptor, renames them among its own
//   names while they are open, and reads them back through the mount;
// - files that every worker writes at once, each worker only its own region,
//   with records that name the worker, the slot and a sequence number;
// - one log that every worker appends records of the same kind to.
// At the end it reports what it believes each of them holds, and every
// disagreement with the mount that it saw on the way.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using LoadClock = std::chrono::steady_clock;

// Paths through the mount.
struct LoadLayout {
  int workers = 0;
  std::string own_folder;
  std::vector<std::string> shared_files;
  std::string log_file;
};

inline constexpr size_t kRecordSize = 32;
inline constexpr size_t kRegionRecords = 64;
inline constexpr size_t kRegionSize = kRecordSize * kRegionRecords;

struct LoadReport {
  // The worker's own files by name, as they should stand in its folder.
  std::map<std::string, std::string> files;
  // The worker's region of each shared file.
  std::vector<std::string> regions;
  // Sequence numbers of the records the worker appended to the log.
  std::set<unsigned> appended;
  std::vector<std::string> faults;
};

std::string RegionRecord(int worker, size_t slot, unsigned sequence);
std::string LogRecord(int worker, unsigned sequence);
struct LogEntry {
  int worker;
  unsigned sequence;
};
// A record as LogRecord writes it, or nothing.
std::optional<LogEntry> ParseLogRecord(const std::string& record);

// One worker in a child process with the given uid, as its group too.
class LoadWorkerProcess {
 public:
  LoadWorkerProcess(int worker, uid_t uid, const LoadLayout& layout, LoadClock::time_point until);
  // A worker still running is killed.
  ~LoadWorkerProcess();
  LoadWorkerProcess(const LoadWorkerProcess&) = delete;
  LoadWorkerProcess& operator=(const LoadWorkerProcess&) = delete;

  // Waits for the worker until the given time; its report, or nothing when it
  // did not finish cleanly by then.
  std::optional<LoadReport> Finish(LoadClock::time_point by);

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};
