#include "tools/mount/TransferFlags.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace {

// A descriptor's state in one word: the flags set on it now, whether one
// transfer is changing them, whether a transfer waits to change them (which
// keeps new transfers that agree with the flags now from starving it), and
// how many transfers hold it.
constexpr uint32_t kDirectNow = 1;
constexpr uint32_t kAppendNow = 2;
constexpr uint32_t kFlagsNow = kDirectNow | kAppendNow;
constexpr uint32_t kSwitching = 4;
constexpr uint32_t kSwitchWanted = 8;
constexpr uint32_t kOneHolder = 16;

uint32_t Encoded(int flags) {
  return ((flags & O_DIRECT) != 0 ? kDirectNow : 0) | ((flags & O_APPEND) != 0 ? kAppendNow : 0);
}

uint32_t Holders(uint32_t state) {
  return state / kOneHolder;
}

// The host numbers descriptors from 0 and keeps them low, so blocks of states
// made on first use cover them without a limit fixed in advance. A block
// lives as long as the process.
constexpr int kBlockBits = 16;
constexpr size_t kBlockSize = size_t{1} << kBlockBits;
constexpr size_t kBlocks = (size_t{INT_MAX} >> kBlockBits) + 1;

std::atomic<std::atomic<uint32_t>*> blocks[kBlocks];

std::atomic<uint32_t>& StateOf(int descriptor) {
  std::atomic<std::atomic<uint32_t>*>& slot = blocks[descriptor >> kBlockBits];
  std::atomic<uint32_t>* block = slot.load(std::memory_order_acquire);
  if (block == nullptr) {
    std::atomic<uint32_t>* made = new std::atomic<uint32_t>[kBlockSize]();
    if (slot.compare_exchange_strong(block, made, std::memory_order_acq_rel)) {
      block = made;
    } else {
      delete[] made;
    }
  }
  return block[descriptor & (kBlockSize - 1)];
}

// Sets the flags on the descriptor while its state says so and nobody else
// holds it; ends the switch with the caller as its one holder, or with no
// holder when the host refuses. Returns 0 or that errno.
int Switch(int descriptor, std::atomic<uint32_t>& state, uint32_t before, int flags, int mask) {
  const int now = fcntl(descriptor, F_GETFL);
  const int wanted = (now & ~mask) | (flags & mask);
  int error = 0;
  if (now == -1 || (wanted != now && fcntl(descriptor, F_SETFL, wanted) == -1)) error = errno;
  if (error == 0) {
    state.store(Encoded(wanted) | kOneHolder);
  } else {
    state.store(now == -1 ? before : Encoded(now));
  }
  state.notify_all();
  return error;
}

}  // namespace

void NoteTransferFlags(int descriptor) {
  if (descriptor < 0) return;
  const int flags = fcntl(descriptor, F_GETFL);
  StateOf(descriptor).store(flags == -1 ? 0 : Encoded(flags));
}

TransferFlagsHold::TransferFlagsHold(int descriptor, int flags, int mask)
    : descriptor_(descriptor) {
  if (descriptor < 0) return;  // The transfer fails by itself.
  std::atomic<uint32_t>& state = StateOf(descriptor);
  const uint32_t wanted = Encoded(flags & mask);
  const uint32_t selected = Encoded(mask);
  uint32_t seen = state.load();
  for (;;) {
    if ((seen & kSwitching) == 0) {
      const bool agrees = ((seen ^ wanted) & selected) == 0;
      if (agrees && (seen & kSwitchWanted) == 0) {
        if (state.compare_exchange_weak(seen, seen + kOneHolder)) return;
        continue;
      }
      if (!agrees && Holders(seen) == 0) {
        if (state.compare_exchange_weak(seen, (seen & kFlagsNow) | kSwitching)) {
          error_ = Switch(descriptor, state, seen & kFlagsNow, flags, mask);
          return;
        }
        continue;
      }
      if (!agrees && (seen & kSwitchWanted) == 0) {
        if (!state.compare_exchange_weak(seen, seen | kSwitchWanted)) continue;
        seen |= kSwitchWanted;
      }
    }
    state.wait(seen);
    seen = state.load();
  }
}

TransferFlagsHold::~TransferFlagsHold() {
  if (descriptor_ < 0 || error_ != 0) return;
  std::atomic<uint32_t>& state = StateOf(descriptor_);
  const uint32_t before = state.fetch_sub(kOneHolder);
  if (Holders(before) == 1 && (before & kSwitchWanted) != 0) state.notify_all();
}
