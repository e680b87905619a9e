#include "tools/sidefiles/pieces/HeldOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace sidefiles {

namespace {

// How often a piece that waits looks again: its planner has megabytes of
// plans to write before it notices.
constexpr int kLookAgainMilliseconds = 10;

uint64_t FileBytes(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return 0;
  return static_cast<uint64_t>(status.st_size);
}

}  // namespace

HeldOutput::HeldOutput() {
  static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared between processes");
  void* shared =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    error_ = errno;
    return;
  }
  shared_ = new (shared) Shared;
}

HeldOutput::~HeldOutput() {
  if (shared_ != nullptr) munmap(shared_, sizeof(Shared));
}

void HeldOutput::SetFront(uint64_t number) {
  // Its piece must not take the bytes written of the one before for its own.
  shared_->written.store(0);
  shared_->front.store(number);
}

void HeldOutput::WaitForRoom(uint64_t number, int out, int err, int input) const {
  for (;;) {
    uint64_t held;
    if (number != shared_->front.load()) {
      held = FileBytes(out) + (err != out ? FileBytes(err) : 0);
    } else if (err != out) {
      const uint64_t size = FileBytes(out), written = shared_->written.load();
      held = size > written ? size - written : 0;
    } else {
      held = 0;
    }
    if (held < kHeldBytes) return;
    // A planner that ended reads no more: its piece ends now, not in its turn.
    pollfd reader_gone{.fd = input, .events = 0, .revents = 0};
    if (poll(&reader_gone, 1, kLookAgainMilliseconds) > 0) return;
  }
}

void HeldOutput::Release(int file, uint64_t bytes) {
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t whole_pages = bytes / page * page;
  // Bytes that cannot be freed stay held until the piece is written.
  if (whole_pages != 0) {
    fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(whole_pages));
  }
}

}  // namespace sidefiles
