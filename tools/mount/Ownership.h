#pragma once

// Gives what a request made to the user who made the request.

// lchown of the path to the requester's uid and gid (the daemon's own ids on
// a thread that serves no request); 0 or -1 with errno, as lchown.
int GiveToRequester(const char* path);
