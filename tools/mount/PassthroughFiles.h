#pragma once

// Opening, reading, writing and locking files. A requester's write-only
// opens of one path share one descriptor through the open-handle map.

#include <fuse.h>

#include "tools/mount/HostName.h"

int PassthroughOpen(const HostName& file, fuse_file_info* fi);
int PassthroughCreate(const HostName& file, mode_t mode, fuse_file_info* fi);
int PassthroughRead(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi);
int PassthroughWrite(const char* path, const char* buf, size_t size, off_t offset,
                     fuse_file_info* fi);
int PassthroughFlush(const char* path, fuse_file_info* fi);
int PassthroughRelease(const char* path, fuse_file_info* fi);
int PassthroughFsync(const char* path, int datasync, fuse_file_info* fi);
int PassthroughLock(const char* path, fuse_file_info* fi, int cmd, struct flock* lock);
