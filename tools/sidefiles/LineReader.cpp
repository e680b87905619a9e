/*
 * Keeps one growable buffer in which [begin_, end_) holds bytes read but not yet returned. Next
 * scans it for LF and calls Refill, which compacts or doubles the buffer and reads once, whenever
 * no LF is left. A returned view points into the buffer, so the next Refill may move or free its
 * bytes.
 */
#include "tools/sidefiles/LineReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sidefiles {

LineReader::LineReader(int fd, size_t block_bytes)
    : fd_(fd), capacity_(std::max<size_t>(block_bytes, 1)), buffer_(new char[capacity_]) {}

bool LineReader::Next(std::string_view& line) {
  // Where the LF search resumes, so that bytes scanned before a refill are not scanned again.
  size_t searched = begin_;
  for (;;) {
    const char* start = buffer_.get() + begin_;
    const void* lf = std::memchr(buffer_.get() + searched, '\n', end_ - searched);
    if (lf != nullptr) {
      const size_t length = static_cast<size_t>(static_cast<const char*>(lf) - start);
      line = std::string_view(start, length);
      begin_ += length + 1;
      return true;
    }
    const size_t pending = end_ - begin_;
    if (!Refill()) {
      // Once nothing more can be read, the unfinished bytes become the last line, but after a read
      // error they are dropped and false is returned.
      if (error_ != 0 || pending == 0) return false;
      line = std::string_view(buffer_.get() + begin_, pending);
      begin_ = end_;
      return true;
    }
    // The bytes already searched hold no LF.
    searched = begin_ + pending;
  }
}

bool LineReader::Refill() {
  if (at_end_) return false;
  const size_t pending = end_ - begin_;
  // A single unfinished line filling the whole buffer doubles it, so a line of any length fits.
  if (pending == capacity_) {
    std::unique_ptr<char[]> larger(new char[capacity_ * 2]);
    std::memcpy(larger.get(), buffer_.get() + begin_, pending);
    buffer_ = std::move(larger);
    capacity_ *= 2;
  } else if (begin_ != 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, pending);
  }
  begin_ = 0;
  end_ = pending;
  for (;;) {
    const ssize_t got = read(fd_, buffer_.get() + end_, capacity_ - end_);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error_ = errno;
    // A zero read or an error is final: every later Refill returns false without reading.
    at_end_ = true;
    return false;
  }
}

}  // namespace sidefiles
