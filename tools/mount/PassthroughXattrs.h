#pragma once

// Extended attributes of the file at a path, never following a final link.

#include <fuse.h>

int PassthroughSetxattr(const char* path, const char* name, const char* value, size_t size,
                        int flags);
int PassthroughGetxattr(const char* path, const char* name, char* value, size_t size);
int PassthroughListxattr(const char* path, char* list, size_t size);
int PassthroughRemovexattr(const char* path, const char* name);
