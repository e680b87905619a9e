/*
 * Tests that LineReader returns exactly the lines of a plain LF split, for block sizes from one
 * byte up to its own default. The inputs include CR, NUL, empty lines and lines longer than a
 * block. It also tests that a failed read ends the lines and keeps the errno.
 */
#include "tools/sidefiles/LineReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using sidefiles::LineReader;
using namespace std::string_literals;

// The lines the input holds, split the plain way: at every LF, with no line
// after a final LF.
std::vector<std::string> ExpectedLines(const std::string& input) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\n\nb\n\n" gives "a", "", "b", "": each LF closes a line, and CR bytes stay in the line.
  for (size_t lf; (lf = input.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(input.substr(start, lf - start));
  }
  if (start < input.size()) lines.push_back(input.substr(start));
  return lines;
}

// The reader works on the descriptor rather than the FILE. The data is therefore flushed so the
// bytes reach the file, and the descriptor is moved back to offset 0 before reading.
std::vector<std::string> ReadAll(const std::string& input, size_t block_bytes) {
  FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
  EXPECT_EQ(std::fflush(file), 0);
  EXPECT_EQ(lseek(fileno(file), 0, SEEK_SET), 0);
  LineReader reader(fileno(file), block_bytes);
  std::vector<std::string> lines;
  for (std::string_view line; reader.Next(line);) lines.emplace_back(line);
  EXPECT_EQ(reader.error(), 0);
  std::fclose(file);
  return lines;
}

TEST(LineReader, SameLinesAsASplitAtEveryLfForEveryBlockSize) {
  const std::string long_line(1000, 'x');
  const std::string inputs[] = {
      "",
      "\n",
      "\n\n\n",
      "a",
      "a\n",
      "a\nb",
      "a\n\nb\n\n",
      "end\r\nx\r\n\r",
      "\r\r\n\n\r",
      "nul\0inside\n\0\n"s,
      "bucket\ts3://bk\ndir\td/\no\tF\t1717200000000\td/f\nend\n",
      long_line,
      long_line + "\n" + long_line,
      "a\n" + long_line + "\nb\n" + long_line + "\n",
  };
  // Blocks of 1 to 7 bytes split almost every line across reads, and the 1000-byte lines are
  // longer than a 64-byte block.
  for (const size_t block_bytes : {1, 2, 3, 7, 64, 4096, int(LineReader::kBlockBytes)}) {
    for (const std::string& input : inputs) {
      EXPECT_EQ(ReadAll(input, block_bytes), ExpectedLines(input))
          << "block " << block_bytes << ", input " << input.substr(0, 40);
    }
  }
}

TEST(LineReader, LinesAcrossManyDefaultBlocks) {
  std::string input;
  // Grows the input to at least three default blocks. The final 'z' line is longer than a block
  // and has no LF after it.
  for (int i = 0; input.size() < 3 * LineReader::kBlockBytes; ++i) {
    input += "o\tF\t" + std::to_string(i) + "\tdir/" + std::string(i % 300, 'k') + "\n";
  }
  input += std::string(LineReader::kBlockBytes + 5, 'z');
  EXPECT_EQ(ReadAll(input, LineReader::kBlockBytes), ExpectedLines(input));
}

TEST(LineReader, AReadErrorEndsTheLinesWithItsErrno) {
  // Descriptor -1 makes the first read fail with EBADF, so Next returns false before any line.
  LineReader reader(-1);
  std::string_view line;
  EXPECT_FALSE(reader.Next(line));
  EXPECT_EQ(reader.error(), EBADF);
}

}  // namespace
