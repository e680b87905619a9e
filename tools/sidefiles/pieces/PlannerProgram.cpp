/*
 * Finds the planner program to run. It first looks for a file of the planner's name in the folder
 * of the running executable, as the kernel reports it through /proc/self/exe, and then for the
 * first one in a folder of PATH. A candidate counts only when it is a regular file that the
 * process may execute. An empty string means none was found.
 */
#include "tools/sidefiles/pieces/PlannerProgram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

namespace sidefiles {

namespace {

constexpr std::string_view kPlannerName = "tamo-sidefiles";

bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// The folder of the running program's file, links resolved; empty when the
// kernel does not tell.
std::string OwnFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // A length equal to the buffer may mean the path was cut short, so it is treated as unknown.
  if (length <= 0 || static_cast<size_t>(length) == sizeof path) return {};
  const std::string_view program(path, static_cast<size_t>(length));
  const size_t slash = program.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(program.substr(0, slash + 1));
}

// The first executable file called `name` in a folder of PATH.
std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view folders = path;
  for (;;) {
    const size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // An empty PATH entry stands for the current folder, so "a::b" also tries ./tamo-sidefiles.
    std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    folders.remove_prefix(colon + 1);
  }
}

}  // namespace

std::string FindPlanner() {
  if (const std::string folder = OwnFolder(); !folder.empty()) {
    std::string beside = folder + std::string(kPlannerName);
    if (IsExecutableFile(beside)) return beside;
  }
  return FindOnPath(kPlannerName);
}

}  // namespace sidefiles
