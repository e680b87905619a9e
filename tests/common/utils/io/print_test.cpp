/*
 * Tests tamo's print and println on a memory-backed stdio stream. It covers writing the whole
 * text, with an optional newline, on both sides of the 512-byte stack buffer, and turning format
 * failures into one "invalid format" line. MemoryStream gathers writes through open_memstream,
 * whose data_ and size_ are only brought up to date when the stream is flushed or closed, so
 * Contents flushes before reading them.
 */
#include "utils/io/Print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/ThrowingArgument.h"

namespace {

// A stdio stream that collects what is written to it.
class MemoryStream {
 public:
  MemoryStream() : stream_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    // fclose comes first because the stream may still write into data_; only then is the buffer
    // freed.
    std::fclose(stream_);
    std::free(data_);
  }
  FILE* get() const { return stream_; }
  std::string Contents() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

// fmt's own message for a format string that a call cannot satisfy.
std::string FmtError(const std::string& format, int argument) {
  // Returns fmt's own exception text, so the expectations follow whatever fmt reports; it is empty
  // if the format succeeds.
  try {
    (void)fmt::format(fmt::runtime(format), argument);
  } catch (const fmt::format_error& e) {
    return e.what();
  }
  return "";
}

struct LineCase {
  size_t text_length;
  bool newline;
};

class PrintLengthTest : public testing::TestWithParam<LineCase> {};

// 511 characters and the newline fill the stack buffer exactly; from 512 on
// the line is formatted again into a string.
TEST_P(PrintLengthTest, WritesTheWholeTextAndNewlineOnlyWhenAsked) {
  const LineCase& c = GetParam();
  const std::string text(c.text_length, 'x');
  MemoryStream out;
  tamo::detail::print(out.get(), c.newline, "{}", text);
  EXPECT_EQ(out.Contents(), c.newline ? text + "\n" : text);
}

INSTANTIATE_TEST_SUITE_P(BufferBoundaries, PrintLengthTest,
                         testing::Values(LineCase{0, true}, LineCase{510, true},
                                         LineCase{511, true}, LineCase{512, true},
                                         LineCase{511, false}, LineCase{512, false},
                                         LineCase{5000, true}));

TEST(Println, FormatsArgumentsAndEndsTheLine) {
  MemoryStream out;
  tamo::println(out.get(), "{} of {} at {:#x}", 3, std::string("seven"), 255u);
  tamo::println(out.get(), "second");
  EXPECT_EQ(out.Contents(), "3 of seven at 0xff\nsecond\n");
}

TEST(Println, RunTimeFormatErrorWritesTheErrorLineOnly) {
  MemoryStream out;
  tamo::println(out.get(), fmt::runtime("{} and {}"), 1);
  EXPECT_EQ(out.Contents(), "invalid format \"{} and {}\": " + FmtError("{} and {}", 1) + "\n");
}

TEST(Print, ErrorLineEndsWithNewlineEvenWithoutOne) {
  MemoryStream out;
  // Even when no newline was asked for, the error line ends with one.
  tamo::detail::print(out.get(), false, fmt::runtime("{} and {}"), 1);
  const std::string contents = out.Contents();
  EXPECT_EQ(contents.rfind("invalid format \"{} and {}\": ", 0), 0u) << contents;
  EXPECT_EQ(contents.back(), '\n');
}

TEST(Println, LongErrorLineIsCutTo511Characters) {
  const std::string format = std::string(600, 'f') + "{} {}";
  MemoryStream out;
  tamo::println(out.get(), fmt::runtime(format), 1);
  // 16 is the length of the text "invalid format \"", so the prefix plus the cut format fill 511
  // characters and the newline follows.
  const std::string expected = "invalid format \"" + format.substr(0, 511 - 16);
  EXPECT_EQ(out.Contents(), expected + "\n");
}

TEST(Println, FormatterThrowingStdExceptionGivesTheErrorLine) {
  MemoryStream out;
  tamo::println(out.get(), "value {}", tamo_test::ThrowingArgument{});
  EXPECT_EQ(out.Contents(), "invalid format \"value {}\": formatter failed\n");
}

TEST(Println, OtherExceptionsAreSwallowedAndNothingIsWritten) {
  MemoryStream out;
  // A thrown int is caught and dropped without writing even an error line.
  EXPECT_NO_THROW(tamo::println(out.get(), "value {}", tamo_test::ThrowingArgument{false}));
  EXPECT_EQ(out.Contents(), "");
}

}  // namespace
