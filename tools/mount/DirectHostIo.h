#pragma once

// Reads and writes of host descriptors while O_DIRECT is set on them. The
// host takes such transfers only into and out of memory aligned to its
// blocks, and libfuse's request buffers are not: the data passes through an
// aligned copy.

#include <sys/types.h>

#include <cstddef>

// pread and pwrite through an aligned buffer of the same size, with their
// results and errno.
ssize_t PreadThroughAlignedCopy(int descriptor, char* buf, size_t size, off_t offset);
ssize_t PwriteThroughAlignedCopy(int descriptor, const char* buf, size_t size, off_t offset);
