/*
 * Runs the built tamo-sidefiles binary as a forked child and collects what it did. The input goes
 * into a temporary file that becomes standard input, and standard output and error go to temporary
 * files that are read back after waitpid, unless the caller passes its own descriptors in
 * ToolStreams. The child gets this process's environment, with the extra settings replacing
 * variables of the same name, and an optional alarm ends it if it runs too long.
 */
#include "RunTool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace sidefiles_test {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File TempFile() {
  File file(std::tmpfile(), &std::fclose);
  if (!file) throw std::runtime_error("no temporary file");
  return file;
}

// The child writes through a descriptor that shares this file's offset, which leaves the offset at
// the end; rewind moves it back to 0 and also drops anything the FILE had buffered.
std::string ReadAll(FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// Whether the "NAME=value" entry `variable` names a variable that one of
// `settings` sets: the setting replaces it.
bool SetByOneOf(std::string_view variable, const std::vector<std::string>& settings) {
  // The name keeps its '=', so "PATH=" matches "PATH=..." but not "PATHX=...". An entry without
  // '=' gives npos + 1, which is 0: an empty name that every setting starts with.
  const std::string_view name = variable.substr(0, variable.find('=') + 1);
  for (const std::string& setting : settings) {
    if (setting.starts_with(name)) return true;
  }
  return false;
}

// The program run with this process's environment and the settings of
// `extra_env` ("NAME=value") in it.
ToolRun Run(const std::string& input, const std::vector<std::string>& args, ToolStreams streams,
            unsigned time_limit_sec, const std::vector<std::string>& extra_env) {
  const File in = TempFile();
  const File out = TempFile();
  const File err = TempFile();
  // Flushed so that the bytes are in the file before the child reads them, and rewound because the
  // child's standard input shares this offset.
  std::fwrite(input.data(), 1, input.size(), in.get());
  std::fflush(in.get());
  std::rewind(in.get());
  const int in_fd = streams.in >= 0 ? streams.in : fileno(in.get());
  const int out_fd = streams.out >= 0 ? streams.out : fileno(out.get());

  std::vector<char*> argv{const_cast<char*>(TAMO_SIDEFILES_BIN)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!SetByOneOf(*variable, extra_env)) envp.push_back(*variable);
  }
  for (const std::string& variable : extra_env) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int err_fd = streams.err >= 0 ? streams.err : fileno(err.get());
    // 126 when the streams cannot be set up and 127 when execve returns; both arrive in run.status
    // as ordinary exit statuses.
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0) _exit(126);
    if (streams.err == ToolStreams::CLOSED ? close(2) < 0 : dup2(err_fd, 2) < 0) _exit(126);
    // The alarm outlives execv, so a program that hangs is ended.
    if (time_limit_sec > 0) alarm(time_limit_sec);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) != pid) throw std::runtime_error("waitpid failed");

  ToolRun run;
  // When the caller passed its own output or error descriptor, the matching temporary file stays
  // empty, and so does the string.
  run.out = ReadAll(out.get());
  run.err = ReadAll(err.get());
  // A child ended by SIGALRM, signal 14, gives 142.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return run;
}

}  // namespace

ToolRun RunTool(const std::string& input, const std::vector<std::string>& args, ToolStreams streams,
                unsigned time_limit_sec) {
  return Run(input, args, streams, time_limit_sec, {});
}

ToolRun RunPinned(const std::string& input, const std::vector<std::string>& args,
                  ToolStreams streams) {
  // The two settings are added to the child's environment, so the library named by LD_PRELOAD is
  // loaded into the program before it starts; no time limit is set.
  return Run(input, args, streams, 0,
             {"LD_PRELOAD=" TAMO_PINNED_CLOCK_PRELOAD, "TAMO_PINNED_CLOCK_SEC=1717300000"});
}

std::string SampleListing() {
  std::ifstream file(std::string(TAMO_SOURCE_DIR) + "/examples/listing.tsv", std::ios::binary);
  if (!file) throw std::runtime_error("no sample listing");
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace sidefiles_test
