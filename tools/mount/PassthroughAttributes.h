#pragma once

// Operations that read or change a file's attributes. On a path the
// requester holds open write-only, they act through that descriptor.

#include <fuse.h>

int PassthroughGetattr(const char* path, struct stat* st);
int PassthroughFgetattr(const char* path, struct stat* st, fuse_file_info* fi);
int PassthroughAccess(const char* path, int mask);
int PassthroughChmod(const char* path, mode_t mode);
int PassthroughChown(const char* path, uid_t uid, gid_t gid);
int PassthroughTruncate(const char* path, off_t size);
int PassthroughFtruncate(const char* path, off_t size, fuse_file_info* fi);
int PassthroughUtimens(const char* path, const struct timespec ts[2]);
int PassthroughStatfs(const char* path, struct statvfs* st);
