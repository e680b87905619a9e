#pragma once

// Gives what a request made to the user who made the request. With the
// requester's credentials in force the host kernel does that itself (set-gid
// folders included); a daemon acting as itself gives it afterwards, acting on
// the object it opened rather than on its name, which may meanwhile name
// something else.

#include <sys/types.h>

// Nothing when requests run with their requesters' credentials (0);
// otherwise changes the owner of the file open on the descriptor (an O_PATH
// one too, also of a symbolic link) to the requester's uid and gid (the
// daemon's own ids on a thread that serves no request), 0 or -1 with errno.
int GiveToRequester(int descriptor);

// Sets the mode of the file open on the descriptor, an O_PATH one too.
// 0 or -1 with errno.
int SetModeOf(int descriptor, mode_t mode);
