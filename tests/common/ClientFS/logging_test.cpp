/*
 * Tests the free Logging functions that sit in front of CloudLogger. It checks which levels
 * ShouldLogAtLevel passes for given settings, how FormatLogMessage fits fmt output and format
 * errors into a fixed buffer, and that Print formats only messages that will be written and turns
 * fmt errors into message text. PassingLevels collects the names of the passing levels in
 * kAllLevels order, so every expected string lists names in that order.
 */
#include "ClientFS/Logging.h"

#include <gtest/gtest.h>

#include <string>

#include "ClientFS/CloudLogger.h"
#include "common/ClientFS/LoggerTestSupport.h"
#include "support/ThrowingArgument.h"

namespace {

using logger_test::LoggerTest;

std::string PassingLevels() {
  std::string passing;
  for (const logger_test::LevelInfo& info : logger_test::kAllLevels) {
    if (Logging::ShouldLogAtLevel(info.level)) {
      // Names are joined by single spaces, with none before the first, which makes the result
      // comparable as one string.
      passing += std::string(passing.empty() ? "" : " ") + info.name;
    }
  }
  return passing;
}

TEST(ShouldLogAtLevel, NothingPassesWithoutALogger) {
  // Without an instance nothing passes, not even ERROR or FLUSH.
  ASSERT_EQ(Logging::CloudLogger::GetInstance(), nullptr);
  EXPECT_EQ(PassingLevels(), "");
}

struct ThresholdCase {
  const char* settings;
  const char* passing;
};

class ThresholdTest : public LoggerTest, public testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, LevelsPassFromTheThresholdUpAndSpecialLevelsByTheirFlags) {
  Start(GetParam().settings);
  EXPECT_EQ(PassingLevels(), GetParam().passing);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ThresholdTest,
    testing::Values(ThresholdCase{"", "ERROR FLUSH"},
                    ThresholdCase{"warning", "WARNING ERROR FLUSH"},
                    ThresholdCase{"trace,access",
                                  "TRACE DEBUG DEV WARNING ERROR FLUSH ACCESS_PATTERN"},
                    ThresholdCase{"hexdump", "ERROR FLUSH HEX_DUMP"},
                    // Later items win, empty and unknown items are ignored.
                    ThresholdCase{"Debug,,bogus,DEV", "DEV WARNING ERROR FLUSH"}));

TEST_F(LoggerTest, DiagnosticsWindowLetsEveryOrdinaryLevelPass) {
  Start("warning,hexdump").EnableFullDiag(-1);
  // The window opens everything from DIAG up, yet HEX_DUMP passes here only through its flag and
  // ACCESS_PATTERN stays out.
  EXPECT_EQ(PassingLevels(), "DIAG TRACE DEBUG DEV WARNING ERROR FLUSH HEX_DUMP");
}

TEST(FormatLogMessage, CutsTheMessageAt2048Bytes) {
  // Lengths up to 2048 come back whole; 2049 and 5000 are cut to their first 2048 bytes.
  for (size_t length : {0, 2047, 2048, 2049, 5000}) {
    char buffer[Logging::kLogMessageBufferSize];
    const std::string text(length, 'm');
    const std::string_view message = Logging::FormatLogMessage(buffer, "{}", text);
    EXPECT_EQ(message, std::string_view(text).substr(0, 2048)) << length;
  }
}

TEST(FormatLogMessage, RunTimeFormatErrorGivesAMessageThatSaysSo) {
  char buffer[Logging::kLogMessageBufferSize];
  const std::string_view message = Logging::FormatLogMessage(buffer, fmt::runtime("{} {}"), 1);
  // The message names the format string and fmt's reason, so a bad format shows up in the log.
  EXPECT_EQ(message, "invalid log format \"{} {}\": argument not found");
}

TEST(FormatLogMessage, FailingFormatterGivesAMessageThatSaysSo) {
  char buffer[Logging::kLogMessageBufferSize];
  const std::string_view message =
      Logging::FormatLogMessage(buffer, "at {}", tamo_test::ThrowingArgument{});
  EXPECT_EQ(message, "invalid log format \"at {}\": formatter failed");
}

TEST(FormatLogMessage, LongErrorMessageIsCutAt2048Bytes) {
  char buffer[Logging::kLogMessageBufferSize];
  const std::string format = std::string(3000, 'f') + "{} {}";
  const std::string_view message = Logging::FormatLogMessage(buffer, fmt::runtime(format), 1);
  // The error text is held to the same 2048 bytes, so with a 3000-byte format the reason and
  // closing quote are lost.
  EXPECT_EQ(message, ("invalid log format \"" + format).substr(0, 2048));
}

TEST(Print, WithoutALoggerNothingIsFormatted) {
  ASSERT_EQ(Logging::CloudLogger::GetInstance(), nullptr);
  int formatted = 0;
  // With no logger, arguments are never formatted: the counter stays at zero and throwing or
  // mismatched arguments cannot escape.
  Logging::Print(Logging::ERROR, "{}", tamo_test::CountedArgument{&formatted});
  EXPECT_NO_THROW(Logging::Print(Logging::ERROR, "{}", tamo_test::ThrowingArgument{false}));
  EXPECT_NO_THROW(Logging::Print(Logging::ERROR, fmt::runtime("{} {}"), 1));
  EXPECT_EQ(formatted, 0);
}

TEST_F(LoggerTest, PrintFormatsOnlyWhatPasses) {
  Start("warning");
  int formatted = 0;
  // DEBUG is filtered before formatting, so only the WARNING call runs the formatter.
  Logging::Print(Logging::DEBUG, "{}", tamo_test::CountedArgument{&formatted});
  EXPECT_EQ(formatted, 0);
  Logging::Print(Logging::WARNING, "{}", tamo_test::CountedArgument{&formatted});
  EXPECT_EQ(formatted, 1);
}

TEST_F(LoggerTest, PrintWritesFormattedMessagesAndFormatErrors) {
  Start("warning");
  Logging::Print(Logging::WARNING, "{} of {}", 1, std::string("two"));
  Logging::Print(Logging::ERROR, fmt::runtime("{} {}"), 1);
  const std::string out = err_.TakeNew();
  EXPECT_NE(out.find("] 1 of two\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] invalid log format \"{} {}\": argument not found\n"), std::string::npos)
      << out;
}

TEST_F(LoggerTest, PrintLetsExceptionsOfOtherTypesThrough) {
  Start("error");
  // ThrowingArgument{false} throws an int, which Print passes on, unlike the default argument,
  // whose failure becomes "formatter failed" text.
  EXPECT_THROW(Logging::Print(Logging::ERROR, "{}", tamo_test::ThrowingArgument{false}), int);
}

}  // namespace
