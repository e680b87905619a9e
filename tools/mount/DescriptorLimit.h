#pragma once

// The daemon holds a host descriptor for every file that any user holds open
// through the mount, so the soft limit it usually starts with (1,024) would
// let one user's open files fail every other user's opens.

// Raises the soft limit on open descriptors to the hard limit; when that
// fails, the daemon keeps the limit it has.
void RaiseDescriptorLimit();
