#pragma once

// The open flags of a host descriptor that change what a read or write does
// there: O_DIRECT (past the page cache, in whole blocks only) and O_APPEND
// (every write at the end). A user may change them on an open file with
// fcntl after the open, and the kernel sends each request with the flags its
// open file has at that moment, and the write-back of mapped pages with none.
// Several opens, and so several sets of flags, may share one host descriptor.
// Each transfer therefore holds the descriptor with its own flags set on it;
// transfers that want other flags wait until the holders are done, and then
// one of them sets the flags. Transfers that agree run side by side.

#include <fcntl.h>

constexpr int kTransferFlags = O_DIRECT | O_APPEND;

// Notes the descriptor's flags as the host has them, when it has just been
// opened and no transfer holds it yet.
void NoteTransferFlags(int descriptor);

// Holds the descriptor, for one transfer, with the flags that the mask
// selects set as in `flags` (the other flags as they are).
class TransferFlagsHold {
 public:
  TransferFlagsHold(int descriptor, int flags, int mask);
  ~TransferFlagsHold();
  TransferFlagsHold(const TransferFlagsHold&) = delete;
  TransferFlagsHold& operator=(const TransferFlagsHold&) = delete;

  // 0, or the errno with which the host refused the flags; the descriptor
  // is then not held.
  int error() const { return error_; }

 private:
  int descriptor_;
  int error_ = 0;
};
