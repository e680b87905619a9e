#pragma once

// When a user who does not own a set-id file writes or truncates it, the host
// kernel clears the file's set-id bits with its own privilege. Through the
// mount, the kernel asks the daemon for that as a mode change by the writer,
// which the writer's credentials may not make (only the owner may change a
// mode), and the write would fail. So that change alone is made with the
// daemon's credentials, exactly where the host's own write would make it.

#include <sys/types.h>

// Called after the requester's chmod(path, mode) was refused with EPERM:
// when the path names a regular file the requester may write and `mode` is
// its mode less what a write clears (set-user-id; set-group-id when group
// execute is set), sets it with the daemon's credentials. 0 or -errno;
// -EPERM for any other change.
int ClearSetIdBitsForWriter(const char* path, mode_t mode);
