#pragma once

// Reads and writes of host descriptors opened with O_DIRECT. The host takes
// such transfers only into and out of memory aligned to its blocks, and
// libfuse's request buffers are not: the data passes through an aligned copy.

#include <sys/types.h>

#include <cstddef>

// pread and pwrite through an aligned buffer of the same size, with their
// results and errno.
ssize_t PreadThroughAlignedCopy(int descriptor, char* buf, size_t size, off_t offset);
ssize_t PwriteThroughAlignedCopy(int descriptor, const char* buf, size_t size, off_t offset);

// The kernel's write-back of a mapped file's pages, which on the host would
// not be direct at all: through an aligned copy, or, where the host refuses
// that as a direct write (the last page of a file that does not end on a
// block boundary), through the host's page cache.
ssize_t PwriteWriteBack(int descriptor, const char* buf, size_t size, off_t offset);
