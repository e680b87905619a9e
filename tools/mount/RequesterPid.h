#pragma once

// Which process is behind the current request. Handed to the outside control
// entry point, which may call it on any thread at any time; keeps no state.

#include <sys/types.h>

// flag 0: the pid of the requesting thread (the daemon's own pid on a thread
// that serves no request); otherwise its thread-group id, or its process
// group when the thread group cannot be read.
pid_t GetRequesterPid(int flag);

// The "Tgid:" of /proc/<pid>/status, or -1.
pid_t ReadTgid(int pid);
