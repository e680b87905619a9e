/*
 * Moves bytes of the listing into a planner's pipe. FeedPiece walks the ranges in order and calls
 * wait_for_room before each chunk of up to 1 MiB. It splices while the file system allows that;
 * otherwise it reads into a buffer and writes the chunk with WriteAll. WriteAll waits on a
 * descriptor that does not block through WaitForRoom.
 */
#include "tools/sidefiles/pieces/PieceFeed.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

namespace sidefiles {

namespace {

constexpr size_t kFeedBytes = 1 << 20;

}  // namespace

void WaitForRoom(int fd) {
  pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
  poll(&room, 1, -1);
}

bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      WaitForRoom(fd);
    } else if (written == 0 || errno != EINTR) {
      // WriteAll is only called with bytes to write, so a result of 0 is turned into EIO to leave
      // errno set for the caller.
      if (written == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

std::string FeedPiece(int listing, int pipe, const std::vector<ByteRange>& ranges,
                      const std::function<void()>& wait_for_room) {
  bool can_splice = true;
  std::unique_ptr<char[]> buffer;
  for (ByteRange range : ranges) {
    while (range.bytes != 0) {
      wait_for_room();
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(range.bytes, kFeedBytes));
      ssize_t moved;
      if (can_splice) {
        loff_t offset = static_cast<loff_t>(range.offset);
        moved = splice(listing, &offset, pipe, nullptr, wanted, 0);
        if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) {
          // Once splice is refused, every later chunk goes through pread and write. The continue
          // retries the same chunk that way.
          can_splice = false;
          continue;
        }
        // EPIPE means the planner stopped reading. The planner reports why itself, so this returns
        // no error.
        if (moved < 0 && errno == EPIPE) return {};
      } else {
        if (!buffer) buffer.reset(new char[kFeedBytes]);
        moved = pread(listing, buffer.get(), wanted, static_cast<off_t>(range.offset));
        // A write that fails is handled like EPIPE: the feed ends with no error of its own.
        if (moved > 0 && !WriteAll(pipe, buffer.get(), static_cast<size_t>(moved))) return {};
      }
      if (moved < 0 && errno == EINTR) continue;
      if (moved < 0) return CannotReadListing(errno);
      // A read of 0 bytes before the range's end means the listing got shorter.
      if (moved == 0) return kListingShortened;
      range.offset += static_cast<uint64_t>(moved);
      range.bytes -= static_cast<uint64_t>(moved);
    }
  }
  return {};
}

}  // namespace sidefiles
