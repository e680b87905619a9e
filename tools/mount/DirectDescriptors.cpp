#include "tools/mount/DirectDescriptors.h"

#include <fcntl.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <new>

namespace {

// The host numbers descriptors from 0 and keeps them low, so blocks of flags
// made on first use cover them without a limit fixed in advance. A block
// lives as long as the process; a descriptor's flag is noted again whenever
// its number is opened anew. A flag is noted before the kernel learns the
// descriptor, so reads and writes find it without ordering of their own.
constexpr int kBlockBits = 16;
constexpr size_t kBlockSize = size_t{1} << kBlockBits;
constexpr size_t kBlocks = (size_t{INT_MAX} >> kBlockBits) + 1;

std::atomic<std::atomic<bool>*> blocks[kBlocks];

std::atomic<bool>& FlagOf(int descriptor) {
  std::atomic<std::atomic<bool>*>& slot = blocks[descriptor >> kBlockBits];
  std::atomic<bool>* block = slot.load(std::memory_order_acquire);
  if (block == nullptr) {
    std::atomic<bool>* made = new std::atomic<bool>[kBlockSize]();
    if (slot.compare_exchange_strong(block, made, std::memory_order_acq_rel)) {
      block = made;
    } else {
      delete[] made;
    }
  }
  return block[descriptor & (kBlockSize - 1)];
}

}  // namespace

void NoteWhetherDirect(int descriptor) {
  if (descriptor < 0) return;
  const int flags = fcntl(descriptor, F_GETFL);
  FlagOf(descriptor).store(flags != -1 && (flags & O_DIRECT) != 0, std::memory_order_relaxed);
}

bool IsDirect(int descriptor) {
  if (descriptor < 0) return false;
  const std::atomic<bool>* block = blocks[descriptor >> kBlockBits].load(std::memory_order_acquire);
  return block != nullptr && block[descriptor & (kBlockSize - 1)].load(std::memory_order_relaxed);
}
