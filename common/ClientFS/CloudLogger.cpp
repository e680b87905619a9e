#include "ClientFS/CloudLogger.h"

#include <cstdlib>

namespace Logging {

CloudLogger* CloudLogger::log_instance_ = nullptr;

void CloudLogger::Init() { log_instance_ = new CloudLogger; }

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
  if (log_level == HEX_DUMP) return log_hex_dump_;
  const LogLevel threshold = log_filter_.load();
  if (threshold == UNDEFINED) return false;
  if (log_level == ACCESS_PATTERN) return log_access_pattern_;
  return static_cast<int32_t>(log_level) >= static_cast<int32_t>(threshold);
}

void CloudLogger::SetLoglevel(std::string) {}

void CloudLogger::Write(LogLevel, std::string_view message) {
  tamo::detail::print(writeHandle, true, "{}", message);
}

}  // namespace Logging
