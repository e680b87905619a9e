// The logger as a program that creates it sees it: settings from the real
// environment, lines on the real standard error or in a log file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/ClientFS/LoggerTestSupport.h"

// Declared so RunProgram can copy the parent's environment.
extern char** environ;

namespace {

using logger_test::LinePrefixPattern;
using logger_test::ReadFile;
using logger_test::ScratchDir;

struct ProgramRun {
  // pid and status stay at -1 when the spawn fails, so a status assertion of 0 then fails.
  pid_t pid = -1;
  int status = -1;
  std::string err;
};

// Runs a program in cwd with the logger's variables removed from the
// environment and then the given "NAME=value" entries added, its standard
// input empty and its standard error collected.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& variables, const std::string& cwd) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // Drops the logger variables inherited from the outer shell, so only each case's own settings
    // apply.
    if (!text.starts_with("TAMO_LOG=") && !text.starts_with("TAMO_CLOUD_DEBUG=")) {
      env.emplace_back(text);
    }
  }
  env.insert(env.end(), variables.begin(), variables.end());
  std::vector<char*> envp;
  // envp holds pointers into env's strings, so env must not be changed after this point.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  ScratchDir io;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // stdout is discarded and stderr goes to a truncated file in a scratch folder. That file holds
  // only this run's output.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (io / "stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn_file_actions_addchdir_np is a glibc extension. It runs the child in cwd so
  // relative log folders resolve there.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  ProgramRun run;
  if (posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    // waitpid is reached only after a spawn succeeds. On failure, status keeps its -1.
    waitpid(run.pid, &run.status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.err = ReadFile(io / "stderr");
  return run;
}

// The arguments come in pairs, each a level number followed by a message.
const std::vector<std::string> kOneMessagePerLevel = {"3", "debug message", "5", "warning message",
                                                      "6", "error message"};

// The lines the driver writes for those of kOneMessagePerLevel that pass.
std::string ExpectedLines(pid_t pid, const std::vector<std::string>& tags) {
  std::string pattern;
  for (const std::string& tag : tags) {
    // The message is the tag lowercased, so "WARNING" expects "warning message". Only letters and
    // a space are put into the regex, so nothing needs escaping.
    std::string message = tag + " message";
    for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pattern += LinePrefixPattern(tag, pid, "tamo-log-driver") + message + "\n";
  }
  return pattern;
}

struct EnvironmentCase {
  const char* name;
  std::vector<std::string> variables;
  std::vector<std::string> tags;
};

class LoggerEnvironmentTest : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(LoggerEnvironmentTest, SettingsComeFromTheVariableThatWins) {
  ScratchDir cwd;
  const ProgramRun run =
      RunProgram(TAMO_LOG_DRIVER_BIN, kOneMessagePerLevel, GetParam().variables, cwd.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_match(run.err, std::regex(ExpectedLines(run.pid, GetParam().tags))))
      << run.err;
}

// Apart from the names, these show that an empty TAMO_CLOUD_DEBUG still overrides TAMO_LOG,
// leaving errors only.
INSTANTIATE_TEST_SUITE_P(
    Variables, LoggerEnvironmentTest,
    testing::Values(
        EnvironmentCase{"NoneSetMeansErrors", {}, {"ERROR"}},
        EnvironmentCase{"TamoLogAlone", {"TAMO_LOG=warning"}, {"WARNING", "ERROR"}},
        EnvironmentCase{"CloudDebugWins",
                        {"TAMO_CLOUD_DEBUG=debug", "TAMO_LOG=error"},
                        {"DEBUG", "WARNING", "ERROR"}},
        EnvironmentCase{
            "EmptyCloudDebugStillWins", {"TAMO_CLOUD_DEBUG=", "TAMO_LOG=debug"}, {"ERROR"}},
        EnvironmentCase{"CaseDoesNotMatter", {"TAMO_LOG=WaRnInG"}, {"WARNING", "ERROR"}}),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

TEST(LoggerProgram, LogFolderGetsAFileNamedAfterProgramAndProcess) {
  ScratchDir cwd;
  std::filesystem::create_directory(cwd / "logs");
  const ProgramRun run = RunProgram(TAMO_LOG_DRIVER_BIN, kOneMessagePerLevel,
                                    {"TAMO_CLOUD_DEBUG=Debug,./Logs/"}, cwd.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // With a log folder set, stderr must stay empty because every line goes to the file.
  EXPECT_EQ(run.err, "");
  const std::string file = cwd / ("logs/tamo-log-driver_" + std::to_string(run.pid) + ".cloud.log");
  EXPECT_TRUE(std::regex_match(ReadFile(file),
                               std::regex(ExpectedLines(run.pid, {"DEBUG", "WARNING", "ERROR"}))))
      << ReadFile(file);
}

TEST(LoggerProgram, DiagnosticsWindowOpensAndClosesOnStandardError) {
  ScratchDir cwd;
  // "early" falls in the window unless the program stalls for two seconds
  // between the two, which even a busy machine does not make it do.
  const ProgramRun run = RunProgram(
      TAMO_LOG_DRIVER_BIN,
      {"window", "2000", "1", "early", "sleep", "2100", "1", "late", "1", "after", "6", "error"},
      {"TAMO_LOG=error"}, cwd.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string diag = LinePrefixPattern("DIAG", run.pid, "tamo-log-driver");
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("tamo: \\*\\*  Enabling diagnostics  \\*\\*\n" + diag + "early\n" + diag +
                          "late\n" + "tamo: \\*\\*  Disabling diagnostics  \\*\\*\n" +
                          LinePrefixPattern("ERROR", run.pid, "tamo-log-driver") + "error\n")))
      << run.err;
}

// The planner never creates the logger, whatever its environment says.
TEST(LoggerProgram, PlannerNeverStartsTheLogger) {
  ScratchDir cwd;
  // The scratch folder is given as the log folder, so any log file the planner wrote would make it
  // non-empty.
  const std::string settings = "trace,access,hexdump," + cwd.path() + "/";
  const ProgramRun run = RunProgram(
      TAMO_SIDEFILES_BIN, {}, {"TAMO_CLOUD_DEBUG=" + settings, "TAMO_LOG=" + settings}, cwd.path());
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  // The "tamo: [" prefix would show up in stderr if a logger line had been written there.
  EXPECT_EQ(run.err.find("tamo: ["), std::string::npos) << run.err;
}

}  // namespace
