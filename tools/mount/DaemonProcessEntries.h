#pragma once

// The daemon's own entries in /proc. A thread that serves a request with a
// user's ids is still one of the daemon's threads, and the kernel lets any
// thread of a process into the descriptors, maps and similar entries of its
// own process without the checks it makes for others. Through the mount, a
// user would so list the files the daemon holds open for other users, which
// the host refuses them (the daemon is root's and not dumpable).

// Whether the path lies below the /proc entry of the daemon or one of its
// threads and the calling thread lacks CAP_SYS_PTRACE, which the host asks
// of anyone who looks into another user's undumpable process. The thread
// holds its requester's capabilities only when they are of the daemon's own
// user namespace: root of a namespace of its own is refused.
bool IsDaemonProcessEntryRefused(const char* path);
