#pragma once

// How a request's path is walked on the host. The kernel looked up every
// folder of the path as a folder and followed any link itself, in the
// requester's context; a link found there now was put there after that
// lookup, and following it here would resolve in the daemon's context
// instead (its /proc/self, a folder of root's, the mount itself). So the
// walk follows no link: a path with one fails as the host fails a link where
// a folder must be (ELOOP, or ENOTDIR).

#include "tools/mount/CoveredFolder.h"

// Where the walk of a request's path starts and what is left to walk, or the
// errno that refuses it to the requester (the daemon's own /proc entries,
// the folders above the mount point).
HostStart StartOfRequestPath(const char* path);

// Opens a path below the folder without following a link anywhere on the
// way, magic links included. The descriptor, or -1 with errno.
int OpenWithoutLinks(int folder, const char* path, int flags);
