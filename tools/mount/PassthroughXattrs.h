#pragma once

// Extended attributes of the file at a path, never following a final link.

#include <fuse.h>

#include "tools/mount/HostName.h"

int PassthroughSetxattr(const HostName& file, const char* name, const char* value, size_t size,
                        int flags);
int PassthroughGetxattr(const HostName& file, const char* name, char* value, size_t size);
int PassthroughListxattr(const HostName& file, char* list, size_t size);
int PassthroughRemovexattr(const HostName& file, const char* name);
