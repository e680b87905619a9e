/*
 * Tests command-line parsing for the sidefiles tool: a value reader that works like atoi but
 * clamps to int, a strict line-number reader, and ParseOptions with its defaults, repeated
 * options, error texts and help/version requests. Parse adds a program name in front of the test's
 * arguments and gathers what the test compares into one struct. Errors and requests come back as
 * strings in the returned options, so each case just compares the error and info fields.
 */
#include "tools/sidefiles/Options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace sidefiles;

// creds is filled through the reference that ParseOptions takes; the other fields are copied from
// the options it returns.
struct Parsed {
  std::string error;
  std::string info;
  Credentials creds;
  uint64_t first_line = 0;
  std::optional<int> warning_report;
};

Parsed Parse(std::vector<const char*> args) {
  // argv[0] is the program name, so the tested arguments start at index 1, as on a real command
  // line.
  args.insert(args.begin(), "tamo-sidefiles");
  Parsed parsed;
  const ParsedOptions options =
      ParseOptions(static_cast<int>(args.size()), args.data(), parsed.creds);
  parsed.error = options.error;
  parsed.info = options.info;
  parsed.first_line = options.first_line;
  parsed.warning_report = options.warning_report;
  return parsed;
}

TEST(ReadOptionValue, AtoiLikeButClampedToInt) {
  struct Case {
    const char* text;
    int value;
  };
  // Text after the digits is ignored, a leading space is accepted, and no digits gives 0; values
  // outside int clamp, so 2147483648 gives INT_MAX instead of wrapping to a negative.
  const Case cases[] = {
      {"30", 30},
      {"30x", 30},
      {" -5", -5},
      {"abc", 0},
      {"", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999999", INT_MAX},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999999", INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadOptionValue(c.text), c.value) << c.text;
}

TEST(ReadLineNumber, DigitsFromOneToTheLargest64BitValue) {
  struct Case {
    const char* text;
    std::optional<uint64_t> number;
  };
  // Only plain digits from 1 to UINT64_MAX are accepted, with no sign, space or leading zero;
  // 18446744073709551616 is one more than UINT64_MAX and gives nullopt.
  const Case cases[] = {
      {"1", 1},
      {"4294967297", 4294967297},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"0", std::nullopt},
      {"012", std::nullopt},
      {"", std::nullopt},
      {"12x", std::nullopt},
      {" 12", std::nullopt},
      {"+12", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadLineNumber(c.text), c.number) << c.text;
}

TEST(ParseOptions, SetsTheTwoLimitsLastValueWinning) {
  // With no arguments the defaults are split_at 250, max_path_size 1015, first_line 1 and no
  // warning report.
  const Parsed none = Parse({});
  EXPECT_EQ(none.error, "");
  EXPECT_EQ(none.creds.split_at, 250);
  EXPECT_EQ(none.creds.max_path_size, 1015);

  const Parsed minimal = Parse({"--split-at", "20", "--max-path", "256"});
  EXPECT_EQ(minimal.error, "");
  EXPECT_EQ(minimal.creds.split_at, 20);
  EXPECT_EQ(minimal.creds.max_path_size, 256);

  // A repeated option keeps its last value: 30 and then 40 gives 40.
  EXPECT_EQ(Parse({"--split-at", "30", "--split-at", "40"}).creds.split_at, 40);
  EXPECT_EQ(none.first_line, 1u);
  EXPECT_EQ(Parse({"--first-line", "7", "--first-line", "1450"}).first_line, 1450u);
  EXPECT_EQ(none.warning_report, std::nullopt);
  EXPECT_EQ(Parse({"--warning-report", "7"}).warning_report, 7);
  // A value too large for int is clamped, and there is no upper bound.
  EXPECT_EQ(Parse({"--max-path", "4294967552"}).creds.max_path_size, INT_MAX);
  EXPECT_EQ(Parse({"--max-path", "4294967552"}).error, "");
}

// Bad command lines, and --help and --version, which stand where an option
// may: what comes after them is not read, and an option value of that text
// is only a value.
TEST(ParseOptions, FailuresAndRequests) {
  const std::string too_small = "--split-at or --max-path too small";
  // The upper bound is inclusive: the cases below accept 9223372036854775808 and reject
  // 9223372036854775809.
  const std::string first_line =
      "--first-line needs a line number from 1 to 9223372036854775808, in digits: the lines "
      "after a larger one could not be numbered";
  const std::string warning_report = "--warning-report needs a descriptor number";
  struct Case {
    std::vector<const char*> args;
    std::string error;
    std::string info;
  };
  // A missing value, an "=" form or an unknown option gives USAGE as the error. --help and
  // --version give an empty error and set info, and the first one wins. An unknown option before
  // --help still fails. "--split-at --help" takes "--help" as the value, which reads as 0 and is
  // too small.
  const Case cases[] = {
      {{"--split-at"}, USAGE},
      {{"--split-at=30"}, USAGE},
      {{"--split-at", "30", "--max-path"}, USAGE},
      {{"--other", "30"}, USAGE},
      {{"-h"}, USAGE},
      {{"--split-at", "19"}, too_small},
      {{"--max-path", "255"}, too_small},
      {{"--split-at", "abc"}, too_small},
      // Without clamping, 2^32 + 30 would wrap round to an accepted 30.
      {{"--split-at", "4294967326", "--max-path", "-4294967040"}, too_small},
      {{"--help"}, "", USAGE},
      {{"--version"}, "", VERSION},
      {{"--split-at", "19", "--help"}, "", USAGE},
      {{"--version", "--help"}, "", VERSION},
      {{"--help", "--split-at"}, "", USAGE},
      {{"--other", "1", "--help"}, USAGE},
      {{"--split-at", "--help"}, too_small},
      {{"--first-line"}, USAGE},
      {{"--first-line", "0"}, first_line},
      {{"--first-line", "-3"}, first_line},
      // Lines after it would pass the largest number and be numbered from 0.
      {{"--first-line", "9223372036854775809"}, first_line},
      {{"--first-line", "18446744073709551615"}, first_line},
      {{"--first-line", "9223372036854775808"}, ""},
      {{"--warning-report"}, USAGE},
      {{"--warning-report", "0"}, warning_report},
      {{"--warning-report", "3x"}, warning_report},
      {{"--warning-report", "2147483648"}, warning_report},
      {{"--warning-report", "2147483647"}, ""},
  };
  // The last argument is printed so that a failing case can be told apart.
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.error, c.error) << c.args.back();
    EXPECT_EQ(parsed.info, c.info) << c.args.back();
  }
}

}  // namespace
