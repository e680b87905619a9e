/*
 * Scans the listing block by block for cut points. Next pulls blocks in through Fill and splits
 * them at LF. AddToLine receives each line's bytes and keeps only the first seven bytes and a TAB
 * count. EndLine classifies the finished line through LineKind, tracks whether a directory is open
 * and which "bucket" line is in force, and closes a piece at a "dir" line once the piece is large
 * enough.
 */
#include "tools/sidefiles/pieces/CutFinder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace sidefiles {

namespace {

constexpr std::string_view kDirHead = "dir\t";
constexpr std::string_view kBucketHead = "bucket\t";
constexpr std::string_view kEndHead = "end\t";
constexpr std::string_view kEnd = "end";

// Whether a line whose first bytes are `head` may begin with `start`.
bool MayStartWith(std::string_view head, std::string_view start) {
  // Compares only as many bytes as `head` holds. A head of "di" may still begin "dir\t", while
  // "dx" may not.
  return start.starts_with(head.substr(0, start.size()));
}

}  // namespace

CutFinder::CutFinder(int fd, uint64_t piece_bytes, size_t block_bytes)
    : fd_(fd),
      piece_bytes_(std::max<uint64_t>(piece_bytes, 1)),
      block_bytes_(std::max<size_t>(block_bytes, 1)),
      block_(new char[block_bytes_]) {
  struct stat status {};
  if (fstat(fd_, &status) != 0) {
    error_ = CannotReadListing(errno);
    done_ = true;
  }
  // When fstat fails, status stays zeroed, but done_ already makes Next return nothing.
  size_at_start_ = static_cast<uint64_t>(status.st_size);
}

std::optional<Piece> CutFinder::Next() {
  if (done_) return std::nullopt;
  for (;;) {
    if (block_used_ == block_size_ && !Fill()) break;
    const char* bytes = block_.get() + block_used_;
    const size_t left = block_size_ - block_used_;
    const void* lf = std::memchr(bytes, '\n', left);
    const size_t taken = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes) : left;
    AddToLine(bytes, taken);
    block_used_ += taken;
    if (lf == nullptr) continue;
    ++block_used_;
    // The LF is counted in the line's length, so the next line starts just after it.
    if (std::optional<Piece> piece = EndLine(line_bytes_ + 1)) return piece;
  }
  done_ = true;
  if (!error_.empty()) return std::nullopt;
  // A last line without LF may still be a "dir" line to cut at.
  if (line_bytes_ != 0) {
    if (std::optional<Piece> piece = EndLine(line_bytes_)) {
      // The last piece, from this line to the end, is still owed. The next call finds Fill at the
      // end again and returns it.
      done_ = false;
      return piece;
    }
  }
  piece_.range.bytes = line_start_ - piece_.range.offset;
  return piece_;
}

bool CutFinder::Fill() {
  for (;;) {
    const ssize_t got = pread(fd_, block_.get(), block_bytes_, static_cast<off_t>(read_offset_));
    if (got > 0) {
      read_offset_ += static_cast<uint64_t>(got);
      block_used_ = 0;
      block_size_ = static_cast<size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = CannotReadListing(errno);
    } else if (read_offset_ < size_at_start_) {
      error_ = kListingShortened;
    }
    return false;
  }
}

void CutFinder::AddToLine(const char* bytes, size_t count) {
  // Most lines are known from their first byte to be none of those looked
  // for.
  if (line_bytes_ == 0 && count != 0) {
    // Every line looked for begins with 'd', 'e' or 'b'. Other lines skip copying the head and
    // counting TABs.
    candidate_ = bytes[0] == kDirHead[0] || bytes[0] == kEndHead[0] || bytes[0] == kBucketHead[0];
  }
  line_bytes_ += count;
  if (!candidate_) return;
  // Only the first kHeadBytes bytes are kept, across however many blocks the line spans.
  // kHeadBytes is 7, the length of "bucket\t".
  const size_t head_bytes = std::min(kHeadBytes - head_size_, count);
  std::memcpy(head_ + head_size_, bytes, head_bytes);
  head_size_ += head_bytes;
  const std::string_view head(head_, head_size_);
  // Only "dir" and "bucket" lines need their TABs counted: the others are
  // known from their first bytes.
  if (tabs_ < 2 && (MayStartWith(head, kDirHead) || MayStartWith(head, kBucketHead))) {
    // Counting stops at two TABs, since a line with two or more is neither a "dir" nor a "bucket"
    // line.
    for (const char* at = bytes; tabs_ < 2;) {
      at = static_cast<const char*>(std::memchr(at, '\t', static_cast<size_t>(bytes + count - at)));
      if (at == nullptr) break;
      ++tabs_;
      ++at;
    }
  }
}

CutFinder::Kind CutFinder::LineKind() const {
  if (!candidate_) return Kind::kOther;
  const std::string_view head(head_, head_size_);
  // An "end" line is "end" followed by a TAB, or the whole line "end". line_bytes_ leaves out the
  // LF.
  if (head.starts_with(kEndHead) || (line_bytes_ == kEnd.size() && head == kEnd)) {
    return Kind::kEnd;
  }
  // A "dir" or "bucket" line needs exactly one TAB: "dir\tphotos" counts, but "dir\tphotos\tx"
  // does not.
  if (tabs_ != 1) return Kind::kOther;
  if (head.starts_with(kDirHead)) return Kind::kDir;
  if (head.starts_with(kBucketHead)) return Kind::kBucket;
  return Kind::kOther;
}

std::optional<Piece> CutFinder::EndLine(uint64_t bytes) {
  const Kind kind = LineKind();
  const uint64_t start = line_start_;
  const uint64_t number = line_number_;
  line_start_ += bytes;
  ++line_number_;
  candidate_ = false;
  head_size_ = 0;
  line_bytes_ = 0;
  tabs_ = 0;

  std::optional<Piece> piece;
  switch (kind) {
    case Kind::kEnd:
      open_ = false;
      break;
    case Kind::kBucket:
      bucket_in_force_ = {.offset = start, .bytes = bytes};
      break;
    case Kind::kDir:
      // A cut needs two things: no directory may be open, and the piece must hold at least
      // piece_bytes_ bytes. A "dir" line that abandons an open directory therefore stays in the
      // current piece. The new piece starts at this line, with this line's number and the "bucket"
      // line in force here.
      if (!open_ && start - piece_.range.offset >= piece_bytes_) {
        piece_.range.bytes = start - piece_.range.offset;
        piece = piece_;
        piece_ = {.range = {.offset = start}, .first_line = number, .bucket = bucket_in_force_};
      }
      open_ = true;
      break;
    case Kind::kOther:
      break;
  }
  return piece;
}

}  // namespace sidefiles
