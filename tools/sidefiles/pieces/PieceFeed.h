#pragma once

// Hands a planner its piece of the listing through a pipe, and writes
// whatever the run writes.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/sidefiles/pieces/CutFinder.h"

namespace sidefiles {

// Waits until `fd`, which does not block, takes more.
void WaitForRoom(int fd);

// Writes all the bytes, waiting for room when `fd` does not block. False
// with errno set when they cannot be written.
bool WriteAll(int fd, const char* bytes, size_t size);

// Writes the bytes of `listing` in `ranges` to `pipe`, in order: moved from
// the listing's pages where its file system can do that, else read and
// written, calling `wait_for_room` before each part. Empty when all went, or
// when the reader stopped reading (it says itself why); else why the listing
// could not be read.
std::string FeedPiece(int listing, int pipe, const std::vector<ByteRange>& ranges,
                      const std::function<void()>& wait_for_room);

}  // namespace sidefiles
