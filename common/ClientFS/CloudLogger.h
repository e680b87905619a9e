#pragma once

// The process-wide log sink behind Logging::Print. It exists only between
// Init and ShutDown; programs that never call Init log nothing.

#include <atomic>
#include <chrono>
#include <cstdarg>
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
  // Creates the instance, configured from TAMO_CLOUD_DEBUG, else TAMO_LOG.
  static void Init();
  static void ShutDown();
  static CloudLogger* GetInstance() { return log_instance_; }

  // Comma-separated items: a level name, "hexdump", "access", or a log file
  // path starting with '.' or '/' (a path ending in '/' names a folder).
  void SetLoglevel(std::string settings);
  void Write(LogLevel log_level, std::string_view message);
  bool ShoudLogAtLevel(LogLevel log_level) const;
  void Log(LogLevel log_level, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));

  // The diagnostics window: EnableFullDiag lowers the threshold to DIAG for a
  // while (for ever when negative); FullDiagCheck restores it once it is over.
  void FullDiagCheck();
  void EnableFullDiag(int64_t durationMS);

 private:
  CloudLogger();

  void OpenLogFile(std::string path);
  void ReplaceWriteHandle(FILE* handle);

  // Settings that the logger keeps and nothing reads yet.
  [[maybe_unused]] LogType log_type_ = STDERR;
  std::atomic<LogLevel> log_filter_{ERROR};
  LogLevel log_filter_bak_ = ERROR;
  [[maybe_unused]] bool timestamp_ = true;
  [[maybe_unused]] bool threadid_ = true;
  FILE* writeHandle = stderr;
  bool log_access_pattern_ = false;
  bool log_hex_dump_ = false;
  std::mutex mtx_diag_;
  std::chrono::steady_clock::time_point diag_start_time_ = std::chrono::steady_clock::now();
  int64_t diag_duration_ = 300000;

  static CloudLogger* log_instance_;
};

// printf-style logging through the logger instance, when there is one.
void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Logging
