#pragma once

// Operations that read or change a file's attributes. On a path the
// requester holds open write-only, they act through that descriptor.

#include <fuse.h>

#include "tools/mount/HostObject.h"

int PassthroughGetattr(const HostObject& file, struct stat* st);
int PassthroughFgetattr(const char* path, struct stat* st, fuse_file_info* fi);
int PassthroughAccess(const HostObject& file, int mask);
int PassthroughChmod(const HostObject& file, mode_t mode);
int PassthroughChown(const HostObject& file, uid_t uid, gid_t gid);
int PassthroughTruncate(const HostObject& file, off_t size);
int PassthroughFtruncate(const char* path, off_t size, fuse_file_info* fi);
int PassthroughUtimens(const HostObject& file, const struct timespec ts[2]);
int PassthroughStatfs(const HostObject& file, struct statvfs* st);
