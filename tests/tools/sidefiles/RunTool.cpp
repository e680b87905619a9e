#include "RunTool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace sidefiles_test {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File TempFile() {
  File file(std::tmpfile(), &std::fclose);
  if (!file) throw std::runtime_error("no temporary file");
  return file;
}

std::string ReadAll(FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

}  // namespace

ToolRun RunTool(const std::string& input, const std::vector<std::string>& args, ToolStreams streams,
                unsigned time_limit_sec) {
  const File in = TempFile();
  const File out = TempFile();
  const File err = TempFile();
  std::fwrite(input.data(), 1, input.size(), in.get());
  std::fflush(in.get());
  std::rewind(in.get());
  const int in_fd = streams.in >= 0 ? streams.in : fileno(in.get());
  const int out_fd = streams.out >= 0 ? streams.out : fileno(out.get());

  std::vector<char*> argv{const_cast<char*>(TAMO_SIDEFILES_BIN)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(fileno(err.get()), 2) < 0) _exit(126);
    // The alarm outlives execv, so a program that hangs is ended.
    if (time_limit_sec > 0) alarm(time_limit_sec);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) != pid) throw std::runtime_error("waitpid failed");

  ToolRun run;
  run.out = ReadAll(out.get());
  run.err = ReadAll(err.get());
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return run;
}

}  // namespace sidefiles_test
