/*
 * Tests the singleton CloudLogger as seen on standard error and in log files. It covers each
 * level's line prefix, the 2048-byte line buffer and how it trims, in-place cleaning of message
 * bytes, printf-style Log, hex dumps, the timed full-diagnostics window, and where output goes for
 * given file settings. Each LoggerTest case calls Start with a comma-separated settings string,
 * then reads with TakeNew whatever reached standard error since the previous TakeNew, so a case
 * drains earlier output before it checks. Prefix gives a regex for everything on a line before the
 * message.
 */
#include "ClientFS/CloudLogger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "ClientFS/HexDump.h"
#include "common/ClientFS/LoggerTestSupport.h"

namespace {

using logger_test::LoggerTest;
using logger_test::ReadFile;
using logger_test::ScratchDir;
using Logging::LogLevel;

// The two pattern constants hold the same marker texts with the asterisks escaped, for use inside
// std::regex_match; the plain forms serve exact comparisons.
constexpr const char* kEnabling = "tamo: **  Enabling diagnostics  **\n";
constexpr const char* kDisabling = "tamo: **  Disabling diagnostics  **\n";
constexpr const char* kEnablingPattern = "tamo: \\*\\*  Enabling diagnostics  \\*\\*\n";
constexpr const char* kDisablingPattern = "tamo: \\*\\*  Disabling diagnostics  \\*\\*\n";

// Lets a zero-length diagnostics window lapse before the next write; 5 ms is enough because the
// window is only compared against the clock.
void Wait(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// FLUSH, UNDEFINED and unknown levels write no line.
TEST_F(LoggerTest, EachLevelHasItsOwnPrefix) {
  // A negative window never ends, so DIAG passes as well; the TakeNew that follows drops the
  // Enabling marker so that each loop pass sees only its own line.
  Start("trace,access,hexdump").EnableFullDiag(-1);
  err_.TakeNew();
  for (const logger_test::LevelInfo& info : logger_test::kAllLevels) {
    Logging::CloudLogger::GetInstance()->Write(info.level, "hello");
    const std::string line = err_.TakeNew();
    // Levels without a tag, such as FLUSH, must leave standard error untouched.
    if (info.tag == nullptr) {
      EXPECT_EQ(line, "") << info.name;
    } else {
      EXPECT_TRUE(std::regex_match(line, std::regex(Prefix(info.tag) + "hello\n"))) << line;
    }
  }
  // A value cast to LogLevel that matches no listed level is dropped rather than written under
  // some default prefix.
  Logging::CloudLogger::GetInstance()->Write(static_cast<LogLevel>(55), "unknown level");
  EXPECT_EQ(err_.TakeNew(), "");
}

// The line buffer holds 2048 bytes with its NUL: the message gets a newline
// only while prefix, message and newline fit in 2047.
TEST_F(LoggerTest, LineLengthBoundaries) {
  Logging::CloudLogger& logger = Start("debug");
  logger.Write(Logging::DEBUG, "x");
  // The prefix width is measured, not assumed, from a one-character message: the whole line minus
  // the fixed "tamo: x\n" leaves the variable bracketed part. With a prefix of 40, room would be
  // 2007.
  const size_t prefix = err_.TakeNew().size() - std::string("tamo: x\n").size();
  // room is how many message bytes fit before the 2047-byte limit (2048 minus the NUL).
  const size_t room = 2047 - prefix;
  struct Case {
    std::string message;
    std::string written;
  } cases[] = {
      {"", "\n"},
      {std::string(room - 1, 'a'), std::string(room - 1, 'a') + "\n"},
      {std::string(room - 2, 'b') + "\n", std::string(room - 2, 'b') + "\n"},
      {std::string(room, 'c'), std::string(room, 'c')},
      {std::string(room + 100, 'd'), std::string(room, 'd')},
  };
  for (const Case& c : cases) {
    logger.Write(Logging::DEBUG, c.message);
    const std::string line = err_.TakeNew();
    // Guards the substr calls below against a line shorter than its prefix.
    ASSERT_GE(line.size(), 6 + prefix) << line;
    EXPECT_TRUE(std::regex_match(line.substr(0, 6 + prefix), std::regex(Prefix("DEBUG"))));
    EXPECT_EQ(line.substr(6 + prefix), c.written) << c.message.size();
  }
}

// Inside a line there is no room to grow: every byte to clean becomes '?'.
TEST_F(LoggerTest, WriteCleansTheMessageWithoutChangingItsLength) {
  Logging::CloudLogger& logger = Start("debug");
  // Because a line cannot grow, every byte that needs cleaning becomes one '?'. In "ends in
  // \x01\n" the newline follows a control byte, joins its run and becomes '?', and no newline is
  // added because the message already ended in one. A tab and ESC are left as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"a\x01"
       "b",
       "a?b\n"},
      {"ends in \x01\n", "ends in ??"},
      {"caf\xc3\xa9 ok", "caf?? ok\n"},
      {"caf\xc3\xa9", "caf???"},  // the appended newline joins the run
      {"tab\tand \x1b[1mescape", "tab\tand \x1b[1mescape\n"},
  };
  for (const auto& [message, written] : cases) {
    logger.Write(Logging::DEBUG, message);
    const std::string line = err_.TakeNew();
    // The message part starts after the first "] ", which ends the bracketed prefix.
    EXPECT_EQ(line.substr(line.find("] ") + 2), written) << line;
  }
}

TEST_F(LoggerTest, PrintfStyleLogging) {
  Start("warning");
  Logging::Log(Logging::WARNING, "%d-%s", 7, "x");
  // DEBUG is below the warning threshold, so only the WARNING line reaches TakeNew.
  Logging::Log(Logging::DEBUG, "%s", "not written");
  const std::string line = err_.TakeNew();
  EXPECT_TRUE(std::regex_match(line, std::regex(Prefix("WARNING") + "7-x\n"))) << line;

  Logging::Log(Logging::ERROR, "%s", std::string(3000, 'z').c_str());
  // 3000 bytes are cut to the 2047-byte line plus the 6-byte "tamo: ", with no room left for a
  // newline.
  EXPECT_EQ(err_.TakeNew().size(), 6 + 2047u);
}

TEST(Log, DoesNothingWithoutALogger) {
  logger_test::StderrCapture err;
  // With no logger instance, Log must write nothing.
  Logging::Log(Logging::ERROR, "%s", "nobody listens");
  EXPECT_EQ(err.TakeNew(), "");
}

// The message part of each line written since the last call.
std::vector<std::string> MessagesOf(const std::string& output) {
  std::vector<std::string> messages;
  size_t start = 0;
  // Text after the last newline is not collected; each line is expected to hold "] " before its
  // message.
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = output.substr(start, end - start);
    messages.push_back(line.substr(line.find("] ") + 2));
  }
  return messages;
}

TEST_F(LoggerTest, HexDumpWritesTheAddressAndRowsOf16Bytes) {
  Start("error,hexdump");
  std::array<unsigned char, 20> bytes;
  // i*17 gives 00, 11, … ff for the first 16 bytes, then wraps mod 256 to 10, 21, 32, 43 (16*17 =
  // 272 = 0x110).
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 17);
  // This overload has no level and is governed by the hexdump flag; the output starts with the
  // DUMP tag.
  Logging::HexDump(bytes.data(), bytes.size(), 0);
  const std::string output = err_.TakeNew();
  EXPECT_EQ(output.rfind("tamo: [DUMP]", 0), 0u) << output;
  // The first message is the buffer address. Each row has a 12-digit offset and "xx " per byte.
  // The short last row is padded to the 48 characters of a full row: 11 characters plus 37 spaces.
  EXPECT_EQ(MessagesOf(output),
            (std::vector<std::string>{
                fmt::format("[HexDump] buffer address: {}", static_cast<void*>(bytes.data())),
                "[HexDump] 000000000000: 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff ",
                "[HexDump] 000000000010: 10 21 32 43" + std::string(1 + 12 * 3, ' '),
            }));
}

// Offsets that need all 16 hex digits still fit the row.
TEST_F(LoggerTest, HexDumpRowsNumberedFromALargeOffset) {
  Start("debug");
  std::array<unsigned char, 16> bytes{};
  // The offset 0xfffffffffffffff0 needs 16 hex digits instead of the usual 12; messages[0] is the
  // address line.
  Logging::HexDump(Logging::DEBUG, bytes.data(), bytes.size(), 0xfffffffffffffff0u);
  const std::vector<std::string> messages = MessagesOf(err_.TakeNew());
  ASSERT_EQ(messages.size(), 2u);
  std::string zeros;
  for (int i = 0; i < 16; ++i) zeros += "00 ";
  EXPECT_EQ(messages[1], "[HexDump] fffffffffffffff0: " + zeros);
}

TEST_F(LoggerTest, HexDumpWritesNothingForNullOrFilteredDumps) {
  Start("warning");
  std::array<unsigned char, 4> bytes{};
  // Three ways to write nothing: no hexdump flag, a level below the threshold, and a null buffer
  // even at ERROR.
  Logging::HexDump(bytes.data(), bytes.size(), 0);                  // hex dumps not enabled
  Logging::HexDump(Logging::DEBUG, bytes.data(), bytes.size(), 0);  // below the threshold
  Logging::HexDump(Logging::ERROR, nullptr, 16, 0);
  EXPECT_EQ(err_.TakeNew(), "");
}

TEST_F(LoggerTest, DiagnosticsWindowEndsAtTheFirstLineAfterItsTime) {
  Logging::CloudLogger& logger = Start("error");
  // A zero-length window opens and writes the Enabling marker at once, but closes only when a
  // later written line finds its time past.
  logger.EnableFullDiag(0);
  EXPECT_EQ(err_.TakeNew(), kEnabling);
  Wait(5);
  // The line that finds the window expired is still written; the Disabling marker follows it, and
  // then the threshold is back to error.
  logger.Write(Logging::DIAG, "last");
  const std::string output = err_.TakeNew();
  EXPECT_TRUE(std::regex_match(output, std::regex(Prefix("DIAG") + "last\n" + kDisablingPattern)))
      << output;
  EXPECT_FALSE(logger.ShoudLogAtLevel(Logging::WARNING));
  EXPECT_TRUE(logger.ShoudLogAtLevel(Logging::ERROR));
}

TEST_F(LoggerTest, NegativeDiagnosticsWindowNeverEndsAndCannotBeRestarted) {
  Logging::CloudLogger& logger = Start("warning");
  logger.EnableFullDiag(-1);
  // A second EnableFullDiag while the window is open writes no second marker and does not shorten
  // the endless window.
  logger.EnableFullDiag(0);  // already open: changes nothing
  Wait(5);
  logger.Write(Logging::DIAG, "still");
  // FullDiagCheck does not close a negative window either, so no Disabling marker appears.
  logger.FullDiagCheck();
  const std::string output = err_.TakeNew();
  EXPECT_TRUE(std::regex_match(
      output, std::regex(std::string(kEnablingPattern) + Prefix("DIAG") + "still\n")))
      << output;
  EXPECT_TRUE(logger.ShoudLogAtLevel(Logging::DIAG));
}

// Only lines that pass check the window.
TEST_F(LoggerTest, FilteredMessageDoesNotEndTheWindow) {
  Logging::CloudLogger& logger = Start("error");
  logger.EnableFullDiag(0);
  Wait(5);
  // ACCESS_PATTERN without its flag is filtered before the window is checked, so the expired
  // window stays open until FullDiagCheck closes it explicitly.
  logger.Write(Logging::ACCESS_PATTERN, "filtered");
  EXPECT_TRUE(logger.ShoudLogAtLevel(Logging::DIAG));
  logger.FullDiagCheck();
  EXPECT_FALSE(logger.ShoudLogAtLevel(Logging::DIAG));
  EXPECT_EQ(err_.TakeNew(), std::string(kEnabling) + kDisabling);
}

bool ProcessHoldsOpen(const std::string& path) {
  // Reads each /proc/self/fd link; a failed read_symlink sets error and yields an empty path,
  // which matches no real path.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
  }
  return false;
}

// The logger lower-cases its settings, paths included.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return text;
}

TEST_F(LoggerTest, LaterLogFileReplacesAndClosesTheEarlierOne) {
  ScratchDir dir;
  // Two file paths are given and the later one wins. The first is upper-cased to show that the
  // logger lower-cases it back before opening it. The replaced file must end up closed and without
  // lines, and standard error gets nothing.
  Logging::CloudLogger& logger =
      Start("error," + Upper(dir / "first.log") + "," + (dir / "second.log"));
  logger.Write(Logging::ERROR, "to the second file");
  EXPECT_FALSE(ProcessHoldsOpen(dir / "first.log"));
  EXPECT_EQ(ReadFile(dir / "first.log"), "");
  EXPECT_TRUE(std::regex_match(ReadFile(dir / "second.log"),
                               std::regex(Prefix("ERROR") + "to the second file\n")));
  EXPECT_EQ(err_.TakeNew(), "");
}

TEST_F(LoggerTest, FolderPathGetsAFileNamedAfterProgramAndProcess) {
  ScratchDir dir;
  // A path ending in "/" names a folder; the logger makes the file name from the test program's
  // name and its process id.
  Logging::CloudLogger& logger = Start(dir.path() + "/");
  logger.Write(Logging::ERROR, "into the folder");
  const std::string file = dir / ("test_clientfs_" + std::to_string(getpid()) + ".cloud.log");
  EXPECT_NE(ReadFile(file).find("] into the folder\n"), std::string::npos);
}

TEST_F(LoggerTest, LogFileThatCannotBeOpenedLeavesStandardError) {
  ScratchDir dir;
  // The parent folder does not exist and the logger does not create it, so output stays on
  // standard error.
  Logging::CloudLogger& logger = Start(dir / "missing/x.log");
  logger.Write(Logging::ERROR, "still on stderr");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_NE(err_.TakeNew().find("] still on stderr\n"), std::string::npos);
}

}  // namespace
