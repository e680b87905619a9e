#pragma once

// Operations that read or change a file's attributes. On a path the
// requester holds open write-only, they act through that descriptor.

#include <fuse.h>

#include "tools/mount/HostName.h"

int PassthroughGetattr(const HostName& file, struct stat* st);
int PassthroughFgetattr(const char* path, struct stat* st, fuse_file_info* fi);
int PassthroughAccess(const HostName& file, int mask);
int PassthroughChmod(const HostName& file, mode_t mode);
int PassthroughChown(const HostName& file, uid_t uid, gid_t gid);
int PassthroughTruncate(const HostName& file, off_t size);
int PassthroughFtruncate(const char* path, off_t size, fuse_file_info* fi);
int PassthroughUtimens(const HostName& file, const struct timespec ts[2]);
int PassthroughStatfs(const HostName& file, struct statvfs* st);
