#pragma once

// Finds where a listing may be cut into pieces that are planned apart: at a
// "dir" line that opens a directory after an "end" line, never inside a
// block (a directory abandoned by a second "dir" line stays with the one
// that follows it), once the piece holds at least the given number of
// bytes. Each piece is planned after the "bucket" line in force where it
// starts. The listing is read by offset from one descriptor, in blocks, so
// a line may be of any length and offsets of any size. It may grow while it
// is read, as a listing read by one process may, but it must not get
// shorter: its pieces would be those of a part of it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace sidefiles {

// Why a run stops when the listing ends before the size that it had.
inline constexpr const char* kListingShortened = "the listing got shorter while it was read";
// Why a run stops when reading the listing fails with `error`.
inline std::string CannotReadListing(int error) {
  return std::string("cannot read the listing: ") + std::strerror(error);
}

struct ByteRange {
  uint64_t offset = 0;
  uint64_t bytes = 0;
};

struct Piece {
  // The piece's bytes of the listing.
  ByteRange range;
  // The listing's number of the piece's first line.
  uint64_t first_line = 1;
  // The "bucket" line in force where the piece starts, with its LF; no
  // bytes when there is none.
  ByteRange bucket;
};

class CutFinder {
 public:
  static constexpr size_t kBlockBytes = 1 << 20;

  // The listing must be read to at least the size it has now.
  CutFinder(int fd, uint64_t piece_bytes, size_t block_bytes = kBlockBytes);

  // The next piece in listing order; nothing after the last one, which ends
  // where reading the listing ended, or when the listing cannot be read or
  // ends before its size at the start (then error() says so). An empty
  // listing is one empty piece.
  std::optional<Piece> Next();
  const std::string& error() const { return error_; }

 private:
  enum class Kind { kOther, kDir, kEnd, kBucket };

  bool Fill();
  void AddToLine(const char* bytes, size_t count);
  // Ends the current line, which takes `bytes` bytes with its LF: a piece
  // when the listing is cut before it.
  std::optional<Piece> EndLine(uint64_t bytes);
  Kind LineKind() const;

  const int fd_;
  const uint64_t piece_bytes_;
  const size_t block_bytes_;
  std::unique_ptr<char[]> block_;
  size_t block_used_ = 0;
  size_t block_size_ = 0;
  uint64_t read_offset_ = 0;
  uint64_t size_at_start_ = 0;
  std::string error_;
  bool done_ = false;

  // The line being read: where it starts, its number, whether its first
  // byte may begin a line looked for, its first bytes, its length without LF
  // and how many TABs it has (counted up to 2 only while it may be a "dir"
  // or "bucket" line).
  static constexpr size_t kHeadBytes = 7;
  uint64_t line_start_ = 0;
  uint64_t line_number_ = 1;
  bool candidate_ = false;
  char head_[kHeadBytes] = {};
  size_t head_size_ = 0;
  uint64_t line_bytes_ = 0;
  unsigned tabs_ = 0;

  // Whether a directory is open, and the piece being gathered.
  bool open_ = false;
  ByteRange bucket_in_force_;
  Piece piece_;
};

}  // namespace sidefiles
