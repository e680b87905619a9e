#pragma once

// Copies what a piece's planner wrote, held in a file, to the run's output.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/sidefiles/pieces/WarningMerger.h"

namespace sidefiles {

// The size of the buffer that the copies take.
inline constexpr size_t kCopyBytes = 1 << 20;

// Copies bytes [begin, end) of the file `from` to `to`, or up to the file's
// end if it is shorter: by the kernel where `to` lets it, else read into
// `buffer` and written. False with errno set when `to` does not take them.
bool CopyRange(int from, int to, uint64_t begin, uint64_t end, char* buffer);

// Copies the file `from` to `to` as `edits` say, with `count_lines` where
// they go; stops at the first write that fails.
bool CopyEdited(int from, int to, const MessageEdits& edits, const std::string& count_lines,
                char* buffer);

}  // namespace sidefiles
