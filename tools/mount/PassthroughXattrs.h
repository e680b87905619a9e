#pragma once

// Extended attributes of the file at a path, never following a final link.

#include <fuse.h>

#include "tools/mount/HostObject.h"

int PassthroughSetxattr(const HostObject& file, const char* name, const char* value, size_t size,
                        int flags);
int PassthroughGetxattr(const HostObject& file, const char* name, char* value, size_t size);
int PassthroughListxattr(const HostObject& file, char* list, size_t size);
int PassthroughRemovexattr(const HostObject& file, const char* name);
