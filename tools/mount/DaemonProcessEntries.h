#pragma once

// The daemon's own entries in /proc. A thread that serves a request with a
// user's ids is still one of the daemon's threads, and the kernel lets any
// thread of a process into the descriptors, maps and similar entries of its
// own process without the checks it makes for others. Through the mount, a
// user would so list the files the daemon holds open for other users, which
// the host refuses them (the daemon is root's and not dumpable).
//
// The entries are known by what the folder a walk opened is, not by the
// path's text: a thread started after a look at the text, a process file
// system mounted elsewhere, or a bind mount of an entry changes nothing.

// Whether the calling thread must be kept out of the daemon's entries: it
// acts for a requester and lacks CAP_SYS_PTRACE, which the host asks of
// anyone who looks into another user's undumpable process. The thread holds
// its requester's capabilities only when they are of the daemon's own user
// namespace: root of a namespace of its own is refused.
bool DaemonProcessEntriesClosed();

// Whether the folder (open, any mode) is the /proc entry of one of the
// daemon's threads: its status names the daemon as the thread group.
bool IsDaemonProcessFolder(int folder);

// Whether the descriptor, on a process file system, lies on a bind mount of a
// folder inside the /proc entry of one of the daemon's threads: the mount's
// root (/PID/...) names a thread that was there when it was bound, and so is
// one of the daemon's now if it ever was.
bool IsInBoundDaemonProcessEntry(int descriptor);

// Whether the descriptor lies on a process file system.
bool IsOnProcessFileSystem(int descriptor);
