#pragma once

// Operations that make, remove or rename names in the host tree.

#include <fuse.h>

int PassthroughReadlink(const char* path, char* buf, size_t size);
int PassthroughMknod(const char* path, mode_t mode, dev_t rdev);
int PassthroughMkdir(const char* path, mode_t mode);
int PassthroughUnlink(const char* path);
int PassthroughRmdir(const char* path);
int PassthroughSymlink(const char* target, const char* linkpath);
int PassthroughRename(const char* from, const char* to);
int PassthroughLink(const char* from, const char* to);
