// Creates the logger from the environment, as a program would, then logs
// what its arguments say, in pairs:
//   LEVEL TEXT   logs TEXT at the numeric level
//   window MS    opens the diagnostics window for MS milliseconds
//   sleep MS     waits MS milliseconds
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "ClientFS/CloudLogger.h"

int main(int argc, char** argv) {
  Logging::CloudLogger::Init();
  Logging::CloudLogger* logger = Logging::CloudLogger::GetInstance();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view command = argv[i];
    const char* value = argv[i + 1];
    if (command == "window") {
      logger->EnableFullDiag(std::atoll(value));
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(value)));
    } else {
      Logging::Print(static_cast<Logging::LogLevel>(std::atoi(argv[i])), "{}", value);
    }
  }
  Logging::CloudLogger::ShutDown();
  return 0;
}
