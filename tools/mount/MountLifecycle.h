#pragma once

// What the file system does when libfuse starts and stops serving it.

#include <fuse.h>

// Runs once, at the first request: handles are closed with close(), the
// kernel applies the caller's umask to new modes (the daemon's own is 0),
// standard error may be redirected by VORNAXIS_ERROR_HANDLE, the mount
// learns which mount is its own (OwnMount.h), the trace
// starts unless standard output is discarded, and the outside control entry
// point, when the process has one, learns how to tell who is behind a request.
void* PassthroughInit(fuse_conn_info* conn);
void PassthroughDestroy(void* private_data);
