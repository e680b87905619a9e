#pragma once

// The table of operations that libfuse calls for the mount's requests.

#include <fuse.h>

extern const fuse_operations PassthroughOperations;
