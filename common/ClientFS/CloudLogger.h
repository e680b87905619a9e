#pragma once

// The process-wide log sink behind Logging::Print. It exists only between
// Init and ShutDown; programs that never call Init log nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "ClientFS/Logging.h"

namespace Logging {

enum LogType { STDERR = 0, FILELOG = 1, STDERRFILELOG = 2 };

class CloudLogger {
 public:
  static void Init();
  static void ShutDown();
  static CloudLogger* GetInstance() { return log_instance_; }

  void SetLoglevel(std::string settings);
  void Write(LogLevel log_level, std::string_view message);
  bool ShoudLogAtLevel(LogLevel log_level) const;

 private:
  CloudLogger();

  LogType log_type_ = STDERR;
  std::atomic<LogLevel> log_filter_{ERROR};
  LogLevel log_filter_bak_ = ERROR;
  bool timestamp_ = true;
  bool threadid_ = true;
  FILE* writeHandle = stderr;
  bool log_access_pattern_ = false;
  bool log_hex_dump_ = false;
  std::mutex mtx_diag_;
  std::chrono::steady_clock::time_point diag_start_time_ = std::chrono::steady_clock::now();
  int64_t diag_duration_ = 300000;

  static CloudLogger* log_instance_;
};

}  // namespace Logging
