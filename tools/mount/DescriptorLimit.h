#pragma once

// The daemon holds a host descriptor for every file that any user holds open
// through the mount, so the soft limit it usually starts with (1,024) would
// let one user's open files fail every other user's opens. Raising it to the
// hard limit is not enough either: one user could still reach that, so each
// user other than root gets a share of it (UserDescriptorShare.h).

#include <cstddef>
#include <optional>
#include <vector>

// Raises the soft limit on open descriptors to the hard limit; when that
// fails, the daemon keeps the limit it has.
void RaiseDescriptorLimit();

// Takes "-o max_user_descriptors=N" out of libfuse's arguments (a null
// pointer ends them), which libfuse would refuse as unknown, and gives N in
// `most` (left alone without the option). False, with the reason on standard
// error, when N is not a whole number above 0.
bool TakeUserDescriptorsOption(std::vector<char*>& arguments, std::optional<size_t>& most);

// Sets each user's share: `most`, or half the daemon's limit on open
// descriptors as it is now.
void ShareDescriptorsAmongUsers(std::optional<size_t> most);
