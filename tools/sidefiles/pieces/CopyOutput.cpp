/*
 * Copies a piece's output file to the run's output. CopyRange uses sendfile where the kernel
 * allows it and pread and write otherwise. CopyEdited builds on CopyRange to drop the spans that
 * MessageEdits leaves out and to write the count lines at counts_at.
 */
#include "tools/sidefiles/pieces/CopyOutput.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/sidefiles/pieces/PieceFeed.h"

namespace sidefiles {

bool CopyRange(int from, int to, uint64_t begin, uint64_t end, char* buffer) {
  auto at = static_cast<off_t>(begin);
  // Clamping to INT64_MAX lets UINT64_MAX stand for the file's end without the off_t turning
  // negative.
  const auto until = static_cast<off_t>(std::min<uint64_t>(end, INT64_MAX));
  while (at < until) {
    const ssize_t sent = sendfile(to, from, &at, std::min<uint64_t>(until - at, kCopyBytes));
    // sendfile returns 0 when the file ends before `end`.
    if (sent == 0) return true;
    if (sent > 0 || errno == EINTR) continue;
    if (errno == EAGAIN) {
      WaitForRoom(to);
    } else if (errno == EINVAL || errno == ENOSYS) {
      break;  // an output opened for appending, for one
    } else {
      return false;
    }
  }
  // This loop resumes from `at`, which sendfile has already moved past the bytes it sent.
  while (at < until) {
    const ssize_t got = pread(from, buffer, std::min<uint64_t>(until - at, kCopyBytes), at);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || !WriteAll(to, buffer, static_cast<size_t>(got))) return false;
    at += got;
  }
  return true;
}

bool CopyEdited(int from, int to, const MessageEdits& edits, const std::string& count_lines,
                char* buffer) {
  uint64_t at = 0;
  for (const ByteRange& left_out : edits.left_out) {
    if (!CopyRange(from, to, at, left_out.offset, buffer)) return false;
    // max keeps `at` from moving back when ranges overlap, so no byte is written twice.
    at = std::max(at, left_out.offset + left_out.bytes);
  }
  if (edits.counts_at) {
    if (!CopyRange(from, to, at, *edits.counts_at, buffer) ||
        !WriteAll(to, count_lines.data(), count_lines.size())) {
      return false;
    }
    // If a left-out range ends past counts_at, copying resumes after that range and not at
    // counts_at.
    at = std::max(at, *edits.counts_at);
  }
  return CopyRange(from, to, at, UINT64_MAX, buffer);
}

}  // namespace sidefiles
