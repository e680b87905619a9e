#include "ClientFS/SanitiseBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// The text a buffer holds: up to its NUL, or all of it when it has none.
std::string TextOf(const std::vector<char>& buffer) {
  return std::string(buffer.begin(), std::find(buffer.begin(), buffer.end(), '\0'));
}

// A buffer of exactly size bytes holding input, NUL-terminated when there is
// room, so that any read beyond it is caught by the address sanitizer.
std::vector<char> BufferWith(const std::string& input, size_t size) {
  std::vector<char> buffer(size, '#');
  std::copy(input.begin(), input.end(), buffer.begin());
  if (input.size() < size) buffer[input.size()] = '\0';
  return buffer;
}

struct SanitiseCase {
  const char* name;
  std::string input;
  size_t buffer_size;
  std::string expected;
};

class SanitiseBufferTest : public testing::TestWithParam<SanitiseCase> {};

TEST_P(SanitiseBufferTest, RewritesTheText) {
  const SanitiseCase& c = GetParam();
  std::vector<char> buffer = BufferWith(c.input, c.buffer_size);
  SanitiseBuffer(buffer.data(), buffer.size());
  EXPECT_EQ(TextOf(buffer), c.expected);
}

const std::string kTwoAccents = "\xc3\xa9 \xc3\xa9";

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitiseBufferTest,
    testing::Values(
        SanitiseCase{"PlainTextWithTabNewlineAndEscapeStays", "tab\there\nand \x1b[0m", 64,
                     "tab\there\nand \x1b[0m"},
        SanitiseCase{"TwoByteUtf8", "caf\xc3\xa9", 64, R"(caf{\xc3\xa9}[U\xe9])"},
        SanitiseCase{"LoneContinuationByte", "\x80", 64, R"({\x80})"},
        SanitiseCase{"Bell", "\x07", 64, R"({\g})"},
        SanitiseCase{"TabNewlineAndEscapeJoinARun",
                     "a\x01\t\n\r\x08\x1b"
                     "b",
                     64, R"(a{\x01\t\n\r\b\E}b)"},
        SanitiseCase{"OtherControlInHex", "\x1f", 64, R"({\x1f})"},
        SanitiseCase{"ThreeByteUtf8", "\xe2\x82\xac", 64, R"({\xe2\x82\xac}[U\x20ac])"},
        SanitiseCase{"FourByteUtf8", "\xf0\x9f\x98\x80", 64, R"({\xf0\x9f\x98\x80}[U\x1f600])"},
        SanitiseCase{"SequenceBrokenByText", "\xe2\x82x", 64, R"({\xe2\x82}x)"},
        SanitiseCase{"SequenceBrokenByAnotherLead", "\xc3\xc3\xa9", 64,
                     R"({\xc3\xc3\xa9}[U?\xe9])"},
        SanitiseCase{"ControlAndUtf8InOneRun", "\x01\xc3\xa9", 64, R"({\x01\xc3\xa9}[U\x01\xe9])"},
        SanitiseCase{"ZeroValueIsNotUtf8", "\xc0\x80", 64, R"({\xc0\x80})"},
        SanitiseCase{"SmallValueHasTwoDigits", "\xc0\x81", 64, R"({\xc0\x81}[U\x01])"},
        SanitiseCase{"LeadByteWithSevenContinuations", "\xff\x80\x80\x80\x80\x80\x80\x81", 64,
                     R"({\xff\x80\x80\x80\x80\x80\x80\x81}[U\x01])"},
        SanitiseCase{"SequenceCutByTheEnd", "ab\xc3", 64, R"(ab{\xc3})"},
        SanitiseCase{"StopsAtTheNul", std::string("a\x01\0\x02", 4), 64, R"(a{\x01})"},
        // Two runs: escapes 10 bytes each, code point texts 7 bytes each.
        SanitiseCase{"EverythingFits", kTwoAccents, 36, R"({\xc3\xa9}[U\xe9] {\xc3\xa9}[U\xe9])"},
        SanitiseCase{"LastCodePointTextDropped", kTwoAccents, 35,
                     R"({\xc3\xa9}[U\xe9] {\xc3\xa9})"},
        SanitiseCase{"FirstCodePointTextStillFits", kTwoAccents, 29,
                     R"({\xc3\xa9}[U\xe9] {\xc3\xa9})"},
        SanitiseCase{"FromTheFirstThatReachesTheSizeAllDropped", kTwoAccents, 28,
                     R"({\xc3\xa9} {\xc3\xa9})"},
        SanitiseCase{"EscapesFitExactly", kTwoAccents, 22, R"({\xc3\xa9} {\xc3\xa9})"},
        SanitiseCase{"LaterEscapesBecomeQuestionMarks", kTwoAccents, 21, R"({\xc3\xa9} ??)"},
        SanitiseCase{"NoRoomAtAll", kTwoAccents, 6, "?? ??"},
        // A buffer that is all text, as a log line hands it over.
        SanitiseCase{"WholeBufferKeepsItsLength",
                     "a\x01"
                     "b",
                     3, "a?b"},
        SanitiseCase{"NewlineAfterAControlJoinsTheRun", "x\x01\n", 3, "x??"},
        SanitiseCase{"WholeBufferOfPlainText", "abc", 3, "abc"},
        SanitiseCase{"EmptyText", "", 1, ""}, SanitiseCase{"EmptyBuffer", "", 0, ""}),
    [](const testing::TestParamInfo<SanitiseCase>& info) { return info.param.name; });

bool IsClean(unsigned char byte) {
  return (byte >= 0x20 && byte < 0x80) || byte == '\t' || byte == '\n' || byte == 0x1b;
}

// Whatever the bytes and the room, the result is clean, stays inside the
// buffer, and keeps its NUL.
TEST(SanitiseBuffer, RandomBytesComeOutCleanAndInsideTheBuffer) {
  std::mt19937 random(20240131);
  for (int round = 0; round < 3000; ++round) {
    const size_t size = 1 + random() % 80;
    std::string input(random() % (size + 1), '\0');
    for (char& c : input) c = static_cast<char>(1 + random() % 255);
    std::vector<char> buffer = BufferWith(input, size);
    SanitiseBuffer(buffer.data(), buffer.size());
    const std::string text = TextOf(buffer);
    EXPECT_EQ(text.size() < size, input.size() < size) << round;
    for (unsigned char byte : text) ASSERT_TRUE(IsClean(byte)) << round << " " << int(byte);
  }
}

}  // namespace
