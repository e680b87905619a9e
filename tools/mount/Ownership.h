#pragma once

// Gives what a request made to the user who made the request. With the
// requester's credentials in force the host kernel does that itself (set-gid
// folders included); a daemon acting as itself gives it afterwards.

// Nothing when requests run with their requesters' credentials (0);
// otherwise lchown of the path to the requester's uid and gid (the daemon's
// own ids on a thread that serves no request), 0 or -1 with errno.
int GiveToRequester(const char* path);
