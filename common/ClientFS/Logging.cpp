/*
 * Routes Logging calls to the CloudLogger instance; with none, ShouldLogAtLevel is false and
 * LogMessage drops the message.
 */
#include "ClientFS/Logging.h"

#include "ClientFS/CloudLogger.h"

namespace Logging {

bool ShouldLogAtLevel(LogLevel log_level) {
  const CloudLogger* logger = CloudLogger::GetInstance();
  return logger != nullptr && logger->ShoudLogAtLevel(log_level);
}

void LogMessage(LogLevel log_level, std::string_view message) {
  if (CloudLogger* logger = CloudLogger::GetInstance()) logger->Write(log_level, message);
}

}  // namespace Logging
