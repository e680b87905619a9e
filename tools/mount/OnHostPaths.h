#pragma once

// Wraps an operation so that its path arguments reach it as host paths (see
// CoveredFolder.h). Bit i of `PathArguments` marks argument i as a path of
// the mount; other arguments (a symbolic link's target, an attribute's name)
// pass as they are.

#include <cstddef>
#include <tuple>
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

inline int ErrorOf(const HostPath& path) {
  return path.error();
}
template <typename Arg>
int ErrorOf(const Arg&) {
  return 0;
}

}  // namespace on_host_paths_detail

template <auto Operation, unsigned PathArguments>
struct OnHostPaths;

template <typename... Args, int (*Operation)(Args...), unsigned PathArguments>
struct OnHostPaths<Operation, PathArguments> {
  static int Call(Args... args) { return CallWith(std::index_sequence_for<Args...>{}, args...); }

 private:
  // The host paths live until the operation returns; a path the requester
  // may not reach fails the request as the host would.
  template <size_t... Index>
  static int CallWith(std::index_sequence<Index...>, Args... args) {
    namespace detail = on_host_paths_detail;
    const std::tuple converted{detail::Through<((PathArguments >> Index) & 1U) != 0>(args)...};
    int error = 0;
    ((error = error != 0 ? error : detail::ErrorOf(std::get<Index>(converted))), ...);
    if (error != 0) return -error;
    return std::apply(Operation, converted);
  }
};
