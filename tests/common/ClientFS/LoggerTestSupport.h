#pragma once

// Shared pieces of the logger tests: environment and scratch folders that
// clean up after themselves, and the expected shape of a log line's prefix.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "ClientFS/CloudLogger.h"

namespace logger_test {

// Every level, with its name and the tag of its lines (none for levels that
// write no line).
struct LevelInfo {
  Logging::LogLevel level;
  const char* name;
  const char* tag;
};

inline constexpr LevelInfo kAllLevels[] = {
    {Logging::UNDEFINED, "UNDEFINED", nullptr},
    {Logging::DIAG, "DIAG", "DIAG"},
    {Logging::TRACE, "TRACE", "TRACE"},
    {Logging::DEBUG, "DEBUG", "DEBUG"},
    {Logging::DEV, "DEV", "DEV"},
    {Logging::WARNING, "WARNING", "WARNING"},
    {Logging::ERROR, "ERROR", "ERROR"},
    {Logging::FLUSH, "FLUSH", nullptr},
    {Logging::ACCESS_PATTERN, "ACCESS_PATTERN", "ACCESS"},
    {Logging::HEX_DUMP, "HEX_DUMP", "DUMP"},
};

// Sets (or, with no value, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh folder with an all-lower-case path, because the logger lower-cases
// log file paths; removed with its contents at the end of the scope.
class ScratchDir {
 public:
  ScratchDir() {
    static int counter = 0;
    path_ = "/tmp/tamo-logger-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// A regular expression for the start of a line at the level tag, written by
// the given process and thread.
inline std::string LinePrefixPattern(const std::string& tag, pid_t pid,
                                     const std::string& thread_name,
                                     const std::string& thread_number = "[0-9]+") {
  return "tamo: \\[" + tag +
         "\\]\\[[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\]" +
         "\\[P/T: " + std::to_string(pid) + ":" + thread_name + "\\(" + thread_number + "\\)\\] ";
}

// Sends standard error to a temporary file for one scope.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // What was written since the last call.
  std::string TakeNew() {
    std::fflush(stderr);
    struct stat info {};
    fstat(fileno(file_), &info);
    std::string text(static_cast<size_t>(info.st_size) - taken_, '\0');
    const ssize_t read = pread(fileno(file_), text.data(), text.size(), taken_);
    text.resize(read > 0 ? static_cast<size_t>(read) : 0);
    taken_ += text.size();
    return text;
  }

 private:
  FILE* file_;
  int saved_ = -1;
  size_t taken_ = 0;
};

// Runs each test with a logger created from the given settings, writing to a
// captured standard error, on a thread with a known name.
class LoggerTest : public testing::Test {
 protected:
  static constexpr const char* kThreadName = "logger-test";

  void SetUp() override { pthread_setname_np(pthread_self(), kThreadName); }
  void TearDown() override { Logging::CloudLogger::ShutDown(); }

  Logging::CloudLogger& Start(const std::string& settings) {
    setenv("TAMO_CLOUD_DEBUG", settings.c_str(), 1);
    Logging::CloudLogger::Init();
    return *Logging::CloudLogger::GetInstance();
  }

  std::string Prefix(const std::string& tag) const {
    return LinePrefixPattern(tag, getpid(), kThreadName,
                             std::to_string(static_cast<uint32_t>(pthread_self())));
  }

  ScopedEnv cloud_debug_{"TAMO_CLOUD_DEBUG", std::nullopt};
  ScopedEnv log_{"TAMO_LOG", std::nullopt};
  StderrCapture err_;
};

}  // namespace logger_test
