#pragma once

// Splits what a file descriptor delivers into LF-ended lines, reading it in
// large blocks: one system call per block rather than a library call per
// line. A last line without LF still counts; CR and every other byte stay.

#include <cstddef>
#include <memory>
#include <string_view>

namespace sidefiles {

class LineReader {
 public:
  static constexpr size_t kBlockBytes = 256 << 10;

  explicit LineReader(int fd, size_t block_bytes = kBlockBytes);

  // The next line without its LF, valid until the next call; false at the
  // end of the input or after a read error (then error() is its errno).
  bool Next(std::string_view& line);
  int error() const { return error_; }

 private:
  // Moves the unfinished line to the front, growing the buffer when that
  // line fills it, and reads behind it. False when nothing more came.
  bool Refill();

  const int fd_;
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;  // start of the first line not yet returned
  size_t end_ = 0;    // end of the bytes read
  bool at_end_ = false;
  int error_ = 0;
};

}  // namespace sidefiles
