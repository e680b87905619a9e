#pragma once

// The supplementary groups of the process behind a request. The kernel sends
// only the requester's uid and gid; its groups are read from the status file
// of the requesting thread, which cannot go away (nor its id be reused)
// while it waits for the answer to its request.

#include <sys/types.h>

#include <string_view>
#include <vector>

// The groups of thread `tid`, or none when they cannot be read: a request
// whose groups are unknown gets no access through them.
std::vector<gid_t> RequesterGroups(pid_t tid);

// The groups on the "Groups:" line of a status file's text; none when the
// line is missing or malformed.
std::vector<gid_t> ParseStatusGroups(std::string_view status);
