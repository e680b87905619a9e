/*
 * Passes O_DIRECT transfers through a page-aligned heap buffer. A read lands in it and only the
 * bytes the host returned are copied out; a write copies the caller's data in first. The buffer is
 * freed when the call returns.
 */
#include "tools/mount/DirectHostIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A page is aligned for every block size a host device uses.
constexpr size_t kAlignment = 4096;

struct FreeMemory {
  void operator()(char* memory) const { std::free(memory); }
};
using AlignedBuffer = std::unique_ptr<char, FreeMemory>;

// Null with errno ENOMEM when there is no memory for it.
AlignedBuffer AllocateAligned(size_t size) {
  // aligned_alloc takes a size that is a multiple of the alignment: 5000 rounds to 8192, while
  // 4096 stays 4096.
  const size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
  AlignedBuffer buffer(static_cast<char*>(std::aligned_alloc(kAlignment, rounded)));
  if (!buffer) errno = ENOMEM;
  return buffer;
}

}  // namespace

ssize_t PreadThroughAlignedCopy(int descriptor, char* buf, size_t size, off_t offset) {
  // Nothing to move, so no buffer is made.
  if (size == 0) return pread(descriptor, buf, size, offset);
  const AlignedBuffer aligned = AllocateAligned(size);
  if (!aligned) return -1;
  const ssize_t count = pread(descriptor, aligned.get(), size, offset);
  // A count of 0 at end of file, or -1, leaves buf as it was.
  if (count > 0) std::memcpy(buf, aligned.get(), static_cast<size_t>(count));
  return count;
}

ssize_t PwriteThroughAlignedCopy(int descriptor, const char* buf, size_t size, off_t offset) {
  if (size == 0) return pwrite(descriptor, buf, size, offset);
  const AlignedBuffer aligned = AllocateAligned(size);
  if (!aligned) return -1;
  std::memcpy(aligned.get(), buf, size);
  // Only size bytes are written; the rounded tail is never sent.
  return pwrite(descriptor, aligned.get(), size, offset);
}
