#pragma once

// Reading directories through a host directory stream per open directory.

#include <fuse.h>

#include "tools/mount/HostName.h"

int PassthroughOpendir(const HostName& folder, fuse_file_info* fi);
int PassthroughReaddir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset,
                       fuse_file_info* fi);
int PassthroughReleasedir(const char* path, fuse_file_info* fi);
