#pragma once

// Bounds what the planners of the pieces have written and the run has not
// written yet, which waits in memory files: a piece whose files hold
// kHeldBytes or more is handed no more of the listing until the run has
// written enough of them, so its planner, with its input used up, writes no
// more. The piece being written (the front one) counts only the plans that
// the run has not written yet of those it writes as they come: its
// messages, and its plans when they share one file with the messages, wait
// for its end, so they must not hold it back.

#include <atomic>
#include <cstdint>

namespace sidefiles {

class HeldOutput {
 public:
  static constexpr uint64_t kHeldBytes = 20 << 20;

  // Shared with the processes forked afterwards; error() tells why it
  // could not be made.
  HeldOutput();
  ~HeldOutput();
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  int error() const { return error_; }

  // The run's side: the piece, by its number in listing order, that the run
  // now writes, and how many bytes of its plans it has written.
  void SetFront(uint64_t number);
  void SetWritten(uint64_t bytes) { shared_->written.store(bytes); }

  // The piece's side, before each part of its input: waits while the piece
  // `number`, which writes its plans to `out` and its messages to `err`
  // (the same file, or not), holds too much, and its planner still reads
  // `input`, the pipe that it is handed the listing through.
  void WaitForRoom(uint64_t number, int out, int err, int input) const;

  // Frees the memory of the first `bytes` bytes of `file`, which the run
  // has written: its offsets and size stay.
  static void Release(int file, uint64_t bytes);

 private:
  struct Shared {
    std::atomic<uint64_t> front{0};
    std::atomic<uint64_t> written{0};
  };
  Shared* shared_ = nullptr;
  int error_ = 0;
};

}  // namespace sidefiles
