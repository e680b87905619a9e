#pragma once

// The link in /proc that leads to the file open on a descriptor of this
// process, for host calls that take no descriptor (or refuse an O_PATH one).
// It is a link the kernel follows to the open file itself, whatever its name
// now names: no other link is followed on the way.

#include <string>

inline std::string DescriptorPath(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}
