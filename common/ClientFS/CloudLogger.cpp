/*
 * Writes the process's log lines. Init creates the single logger and ShutDown destroys it; the
 * free Log forwards to it and drops messages when there is none. Settings come from
 * TAMO_CLOUD_DEBUG, else TAMO_LOG, as comma-separated items. Each message that passes the filter
 * gets a prefix of tag, time, process and thread, and is clipped, sanitised, written and flushed.
 * EnableFullDiag switches the filter to DIAG for a while, and FullDiagCheck, run after each write,
 * restores the saved filter once that time has passed.
 */
#include "ClientFS/CloudLogger.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "ClientFS/SanitiseBuffer.h"
#include "utils/io/Print.h"

namespace Logging {

namespace {

constexpr size_t kLineBufferSize = 2048;

// The tag in a line's prefix; null for levels that write no line.
const char* LevelTag(LogLevel log_level) {
  switch (log_level) {
    case DIAG:
      return "DIAG";
    case TRACE:
      return "TRACE";
    case DEBUG:
      return "DEBUG";
    case DEV:
      return "DEV";
    case WARNING:
      return "WARNING";
    case ERROR:
      return "ERROR";
    case ACCESS_PATTERN:
      return "ACCESS";
    case HEX_DUMP:
      return "DUMP";
    default:
      return nullptr;
  }
}

void FormatLogTime(char (&out)[20], time_t seconds) {
  tm local{};
  localtime_r(&seconds, &local);
  // strftime returns 0 when the text does not fit; the time is then left empty rather than
  // undefined.
  if (std::strftime(out, sizeof out, "%D %H:%M:%S", &local) == 0) out[0] = '\0';
}

// The thread's name (at most 15 characters) and the low 32 bits of its id.
void FormatThreadText(char (&out)[32]) {
  char name[16] = "";
  // A 16-byte buffer holds a name of up to 15 characters and its terminator.
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::snprintf(out, sizeof out, "%s(%u)", name, static_cast<uint32_t>(pthread_self()));
}

// Formats the prefix of a line into line; returns its length, or -1 when it
// does not fit.
int FormatLinePrefix(char (&line)[kLineBufferSize], const char* tag) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char time_text[20];
  FormatLogTime(time_text, now.tv_sec);
  char thread_text[32];
  FormatThreadText(thread_text);
  // Milliseconds from nanoseconds: 123456789 ns prints as 123.
  const int length = std::snprintf(line, sizeof line, "[%s][%s.%03ld][P/T: %d:%s] ", tag, time_text,
                                   now.tv_nsec / 1000000, getpid(), thread_text);
  // snprintf returns the length it would have written, so a value at or over the buffer size means
  // the prefix was cut; Write then writes no line.
  return length >= 0 && static_cast<size_t>(length) < sizeof line ? length : -1;
}

LogLevel LevelNamed(const std::string& item) {
  static constexpr struct {
    const char* name;
    LogLevel level;
  } kLevels[] = {
      {"trace", TRACE}, {"debug", DEBUG}, {"dev", DEV}, {"warning", WARNING}, {"error", ERROR},
  };
  for (const auto& entry : kLevels) {
    if (item == entry.name) return entry.level;
  }
  return UNDEFINED;
}

}  // namespace

CloudLogger* CloudLogger::log_instance_ = nullptr;

void CloudLogger::Init() {
  log_instance_ = new CloudLogger;
}

void CloudLogger::ShutDown() {
  delete log_instance_;
  log_instance_ = nullptr;
}

CloudLogger::CloudLogger() {
  const char* settings = std::getenv("TAMO_CLOUD_DEBUG");
  if (settings == nullptr) settings = std::getenv("TAMO_LOG");
  SetLoglevel(settings != nullptr ? settings : "");
}

bool CloudLogger::ShoudLogAtLevel(LogLevel log_level) const {
  // Hex dumps are checked before the UNDEFINED test, so they are logged even with no level set;
  // access lines need a level.
  if (log_level == HEX_DUMP) return log_hex_dump_;
  const LogLevel threshold = log_filter_.load();
  if (threshold == UNDEFINED) return false;
  if (log_level == ACCESS_PATTERN) return log_access_pattern_;
  return static_cast<int32_t>(log_level) >= static_cast<int32_t>(threshold);
}

void CloudLogger::SetLoglevel(std::string settings) {
  // The whole string is lowered first, path items included. "Debug,./logs/" sets the level to
  // debug and opens a file in ./logs/. Unknown items are ignored, and a later level item overrides
  // an earlier one.
  for (char& c : settings) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t start = 0;
  while (true) {
    const size_t end = settings.find(',', start);
    const std::string item = settings.substr(start, end - start);
    if (!item.empty() && (item[0] == '.' || item[0] == '/')) {
      OpenLogFile(item);
    } else if (item == "hexdump") {
      log_hex_dump_ = true;
    } else if (item == "access") {
      log_access_pattern_ = true;
    } else if (const LogLevel level = LevelNamed(item); level != UNDEFINED) {
      log_filter_.store(level);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void CloudLogger::OpenLogFile(std::string path) {
  if (path.back() == '/') {
    // A path ending in '/' is taken as a directory, and the file in it is named <program short
    // name>_<pid>.cloud.log.
    path += fmt::format("{}_{}.cloud.log", program_invocation_short_name, getpid());
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
  if (fd < 0) return;
  FILE* stream = fdopen(fd, "w");
  if (stream == nullptr) {
    close(fd);
    // When no stream can be made, logging falls back to standard error.
    ReplaceWriteHandle(stderr);
    return;
  }
  ReplaceWriteHandle(stream);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

// A log file that is given up is closed; standard error never is.
void CloudLogger::ReplaceWriteHandle(FILE* handle) {
  if (writeHandle != stderr && writeHandle != handle) std::fclose(writeHandle);
  writeHandle = handle;
}

void CloudLogger::Write(LogLevel log_level, std::string_view message) {
  if (!ShoudLogAtLevel(log_level)) return;
  char line[kLineBufferSize];
  const char* tag = LevelTag(log_level);
  const int prefix_length = tag != nullptr ? FormatLinePrefix(line, tag) : -1;
  if (prefix_length >= 0) {
    const size_t prefix = static_cast<size_t>(prefix_length);
    // Copies at most the room after the prefix, less the terminator: with a 60-byte prefix, a
    // 3000-byte message keeps 1987 bytes and gets no newline.
    size_t length = std::min(message.size(), kLineBufferSize - 1 - prefix);
    std::copy_n(message.data(), length, line + prefix);
    // A newline is added only when the whole message fits with room for it and the terminator, and
    // it does not end in one already.
    if (prefix + message.size() <= kLineBufferSize - 2 &&
        (message.empty() || message.back() != '\n')) {
      line[prefix + length++] = '\n';
    }
    line[prefix + length] = '\0';
    SanitiseBuffer(line + prefix, length);
    tamo::detail::print(writeHandle, false, "tamo: {}", static_cast<const char*>(line));
    std::fflush(writeHandle);
  }
  // Runs even when the level has no tag and no line is written, so the diagnostics window still
  // ends.
  FullDiagCheck();
}

void CloudLogger::Log(LogLevel log_level, const char* format, va_list args) {
  if (!ShoudLogAtLevel(log_level)) return;
  char buffer[kLogMessageBufferSize];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  // vsnprintf returns the untruncated length, or a negative value on error; the view is clipped to
  // what the buffer holds, or left empty.
  const size_t kept = length <= 0 ? 0 : std::min(static_cast<size_t>(length), sizeof buffer - 1);
  Write(log_level, std::string_view(buffer, kept));
}

void CloudLogger::FullDiagCheck() {
  // Checked once without the lock, so normal logging never takes it.
  if (log_filter_.load() != DIAG) return;
  std::lock_guard lock(mtx_diag_);
  // Another thread may have ended the window while this one waited.
  if (log_filter_.load() != DIAG || diag_duration_ < 0) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - diag_start_time_)
                           .count();
  if (elapsed <= diag_duration_) return;
  log_filter_.store(log_filter_bak_);
  tamo::println(stderr, "tamo: **  Disabling diagnostics  **");
}

void CloudLogger::EnableFullDiag(int64_t durationMS) {
  if (log_filter_.load() == DIAG) return;
  std::lock_guard lock(mtx_diag_);
  // Checked again under the lock, since another thread may have enabled the window in the
  // meantime.
  if (log_filter_.load() == DIAG) return;
  tamo::println(stderr, "tamo: **  Enabling diagnostics  **");
  diag_start_time_ = std::chrono::steady_clock::now();
  diag_duration_ = durationMS;
  // The filter in force before is saved so FullDiagCheck can restore it.
  log_filter_bak_ = log_filter_.load();
  log_filter_.store(DIAG);
}

void Log(LogLevel level, const char* format, ...) {
  CloudLogger* logger = CloudLogger::GetInstance();
  if (logger == nullptr) return;
  va_list args;
  va_start(args, format);
  logger->Log(level, format, args);
  va_end(args);
}

}  // namespace Logging
