#pragma once

// Who is behind the request that the calling thread serves.

#include <fuse.h>
#include <sys/types.h>

#include <optional>

// The request context of the calling thread, or null on a thread that serves
// no request. libfuse hands such threads a zeroed context rather than none, so
// a context without its file system counts as none (else it would read as root).
const fuse_context* CurrentRequest();

// The requesting user's uid, or nothing on a thread that serves no request.
std::optional<uid_t> CurrentRequesterUid();
