/*
 * Name operations on the host tree; each hands a HostName's folder() and name() to the matching
 * *at call, and the operations table runs every one for the requester.
 */
#pragma once

// Operations that make, remove or rename names in the host tree.

#include <sys/types.h>

#include <cstddef>

#include "tools/mount/HostName.h"

// A size of 0 is refused; otherwise the target is cut to size-1 bytes to leave room for the NUL.
int PassthroughReadlink(const HostName& link, char* buf, size_t size);
int PassthroughMknod(const HostName& node, mode_t mode, dev_t rdev);
int PassthroughMkdir(const HostName& folder, mode_t mode);
int PassthroughUnlink(const HostName& file);
int PassthroughRmdir(const HostName& folder);
int PassthroughSymlink(const char* target, const HostName& link);
int PassthroughRename(const HostName& from, const HostName& to);
int PassthroughLink(const HostName& from, const HostName& to);
