#pragma once

// Wraps an operation so that its path arguments reach it as host paths (see
// CoveredFolder.h). Bit i of `PathArguments` marks argument i as a path of
// the mount; other arguments (a symbolic link's target, an attribute's name)
// pass as they are.

#include <cstddef>
#include <utility>

#include "tools/mount/CoveredFolder.h"

namespace on_host_paths_detail {

template <bool IsPath, typename Arg>
auto Through(Arg arg) {
  if constexpr (IsPath) {
    return HostPath(arg);
  } else {
    return arg;
  }
}

}  // namespace on_host_paths_detail

template <auto Operation, unsigned PathArguments>
struct OnHostPaths;

template <typename... Args, int (*Operation)(Args...), unsigned PathArguments>
struct OnHostPaths<Operation, PathArguments> {
  static int Call(Args... args) { return CallWith(std::index_sequence_for<Args...>{}, args...); }

 private:
  // The host paths live until the operation returns.
  template <size_t... Index>
  static int CallWith(std::index_sequence<Index...>, Args... args) {
    return Operation(on_host_paths_detail::Through<((PathArguments >> Index) & 1U) != 0>(args)...);
  }
};
